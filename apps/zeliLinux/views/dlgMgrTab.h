/*
 * ui::DlgMgrTab: a tab that owns the dialogs of its object.  They are on
 * screen exactly while the main window is visible and the tab is current
 * (its visibility count: +1 for the window shown, +1 for the tab
 * current, from -1), hidden but kept while the user is on another tab,
 * and make the tab's name blink meanwhile.
 */
#ifndef QARSEN_ZELILINUX_DLGMGRTAB_H
#define QARSEN_ZELILINUX_DLGMGRTAB_H

#include "lui/dlgMgr.h"
#include "zeliLinux/views/tab.h"

namespace cui {
class VM;
}

namespace ui {

class DlgMgrTab : public Tab, public lui::DlgMgr {
public:
   ~DlgMgrTab() override;

   /* The main window: the dialogs are transient for it and follow it. */
   Gtk::Widget *GetParentWindow() override;
   void OnDlgsChanged(int delta) override;
   void Activate() override;
   void Deactivate() override;

protected:
   /* mainWindow outlives the tab (the tab lives inside it). */
   DlgMgrTab(Gtk::Window &mainWindow, TabLabel *label, const Glib::ustring &popupPath,
             bool objectTab);

   /* The tab's dialogs count as users of the VM's screen: delta as in OnDlgsChanged. */
   static void CountScreenUsers(cui::VM *vm, int delta);
   /*
    * For a VM that stays open past the tab: its dialogs go to the VM
    * manager's window again, unless another manager has taken them.
    */
   void HandBackDlgs(cui::VM *vm);

private:
   void UpdateLabelState();
   void Blink(bool shown, bool rearm);
   bool OnBlinkTimer();

   Gtk::Window &mainWindow;
   bool labelShown = true;
   sigc::connection blinkTimer;
};

} // namespace ui

#endif
