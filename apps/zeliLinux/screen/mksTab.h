/*
 * ui::MksTab: a tab page holding one VM's screen frame, for a member of a
 * team's multi-screen view.  It behaves as a VM tab does for dialogs and
 * fitting: it is the VM's dialog manager (its dialogs count as users of
 * the VM's screen), shows the VM's tab label, and forwards window fitting
 * to the frame's scrolled screen, which the owner may place anywhere
 * (GetScrolledMks).  Closing detaches the screen, then ends the tab.
 */
#ifndef QARSEN_ZELILINUX_MKSTAB_H
#define QARSEN_ZELILINUX_MKSTAB_H

#include "lui/mks.h"
#include "zeliLinux/views/dlgMgrTab.h"

namespace ui {

class VM;
class VMTabLabel;

class MksTab : public DlgMgrTab {
public:
   /* vm (not null, not owned) may go first: the tab then forgets it. */
   MksTab(Gtk::Window &mainWindow, VM *vm);
   ~MksTab() override;

   /* Null once the VM has gone. */
   VM *GetVM() const { return vm; }
   VMTabLabel *GetVMLabel();
   /* The screen in the frame's scaled (thumbnail) form, or back in its scrolled screen. */
   void SetScaled(bool scaled) { screen.SetScaled(scaled); }
   lui::ScrolledMks &GetScrolledMks() { return screen.GetScrolledMks(); }
   lui::MKS &GetScreen() { return screen; }
   void StartWatermark(int delay) { screen.StartWatermark(delay); }

   /* Detaches the screen, then ends the tab; both arguments are ignored. */
   void Close(bool release, const cui::ErrorSlot &done) override;
   /* Only while active; always true. */
   bool CanFitWindow() override;
   void FitWindow(bool fit) override;
   /* The tab's dialogs count as users of the VM's screen. */
   void OnDlgsChanged(int delta) override;

   /* The scrolled screen's "vm_fit_guest_changed". */
   sigc::signal<void> fitGuestChanged;

private:
   void OnVMDestroyed();

   VM *vm;
   lui::MKS screen;
   std::vector<sigc::connection> vmConnections;
};

} // namespace ui

#endif
