/*
 * The window of every console dialog: a VmDlg with one content cell and a
 * button row below a separator.  The row has a left part, which holds only
 * a help button, and a right part for the others; the cancel button sits
 * just left of the default button, which is rightmost.  Buttons are named
 * by plain English labels ("OK", "Cancel", "_Next") that the button table
 * turns into GTK stock buttons with their icons and translated labels.
 *
 * lui::Dlg is a virtual base of every concrete dialog, so a dialog that
 * mixes several behaviours (one button, a text body) has one window.
 * DlgNoChoice is a one-button dialog; DlgChoice answers with the index of
 * the pressed button.
 */
#ifndef QARSEN_LUI_DLG_H
#define QARSEN_LUI_DLG_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "cui/dlg.h"
#include "lui/dlgMgr.h"
#include "lui/vmDlg.h"

namespace lui {

/* Buttons side by side, pushed to the right of the space it is given. */
class ButtonBox : public Gtk::Alignment {
public:
   ButtonBox();
   void AddButton(Gtk::Button &button);

private:
   Gtk::HBox hbox;
};

class Dlg : public ManageableDlg, public Gtk::Window {
public:
   ~Dlg() override;

   Gtk::Window *GetWindow() override;
   VmDlg *GetVmDlg() { return VM_DLG(Gtk::Window::gobj()); }

   /*
    * One button per label, then PlaceButtons; cancel and dflt are label
    * indexes or -1.  A "Help" label goes to the left.
    */
   void SetButtons(const std::vector<Glib::ustring> &labels, int cancel, int dflt);
   virtual void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt,
                             int help);

   /*
    * The stock item a button label stands for: its id and its label in the
    * user's language.  False for a label the table does not hold.
    */
   static bool GetButtonInfo(const Glib::ustring &label, Glib::ustring &stockId,
                             Glib::ustring &stockLabel);
   /* What a mnemonic label shows, lower-cased: "_Next" is "next". */
   static Glib::ustring GetButtonKey(const Glib::ustring &label);

protected:
   Dlg();
   void PackButton(Gtk::Button &button, int index, bool left);

private:
   Gtk::HBox buttonRow;
   ButtonBox rightBox, leftBox;
   bool hasDefault = false;
   Gtk::Button *firstRight = nullptr;
   Gtk::Button *firstLeft = nullptr;
};

/* A dialog with one button, which is its cancel and its default. */
class DlgNoChoice : public virtual Dlg {
public:
   void SetButtonLabel(const Glib::ustring &label);
   void Finish(int button) override;

protected:
   virtual void OnButton(int index);
};

/* A dialog whose answer is the index of the pressed button. */
class DlgChoice : public virtual cui::DlgChoice, public virtual Dlg {
public:
   /* Only inside an answer. */
   int GetChoice() override;
   void Finish(int button) override;

protected:
   virtual void SetChoice(int index);

private:
   int choice = -1;
};

} // namespace lui

#endif
