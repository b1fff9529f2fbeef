/*
 * ui::wizard::Wizard: the window of a wizard, a toolkit dialog with a
 * tabless notebook holding one view per page and the row of the five
 * wizard buttons, each answering the dialog with its button id.  It
 * implements what the wizard model leaves to the window; a concrete wizard
 * view derives from it and from its model and calls Init as the last step
 * of its constructor.
 *
 * The window ends the wizard from inside its own answer (Finish that
 * succeeds at once): Close therefore hides the window and deletes the
 * whole object from idle, once the answer has unwound.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_WIZARD_H
#define QARSEN_ZELILINUX_WIZARD_WIZARD_H

#include <gtkmm.h>

#include <sigc++/sigc++.h>

#include <string>
#include <vector>

#include "cui/wizard/new.h"
#include "cui/wizard/wizard.h"
#include "lui/dlg.h"

namespace cui {
class Host;
class VM;
}

namespace ui {
namespace wizard {

class Page;

class Wizard : public virtual cui::wizard::Wizard, public virtual lui::DlgChoice {
public:
   ~Wizard() override;

   /* Hides the window now and deletes the wizard from idle. */
   void Close() override;

   // The model's final operation and the dialog's answer share a name; both stay callable.
   using cui::wizard::Wizard::Finish;
   using lui::DlgChoice::Finish;

protected:
   /* title is a message string with an ID. */
   explicit Wizard(const std::string &title);

   void ShowPage(cui::wizard::Page *page) override;
   void AddPageView(cui::wizard::Page *page) override;
   void SetButtonSensitive(int id, bool sensitive) override;
   void SetButtonVisible(int id, bool visible) override;
   void CreateButtons(const std::vector<std::string> &labels) override;
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt,
                     int help) override;

private:
   static gboolean DeleteFromIdle(gpointer self);
   bool IsForwardButton(const Gtk::Widget *w) const;
   static Page *ViewOf(cui::wizard::Page *page);
   /* Now, or once the answer that made the window insensitive is over. */
   void FocusSoon(Gtk::Button *button);
   void OnForwardStateChanged(Gtk::StateType previous, Gtk::Button *button);

   Gtk::Notebook notebook;
   std::vector<Gtk::Button *> buttons;
   Glib::RefPtr<Gtk::SizeGroup> forwardGroup;
   guint closeIdle = 0;
   /* The forward button to focus once the window is sensitive again. */
   Gtk::Button *pendingFocus = nullptr;
};

} // namespace wizard
} // namespace ui

#endif
