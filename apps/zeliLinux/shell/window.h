/*
 * ui::Window: the console's top-level window, and the dialog manager of
 * every dialog that belongs to no tab: the application hands it to the
 * VM, team and host managers for their questions, errors and progress.
 * Its dialogs follow its visibility.  While it holds dialogs, every open
 * VM counts them as users of its console, which keeps the console from
 * grabbing keyboard and mouse under a dialog.
 */
#ifndef QARSEN_ZELILINUX_WINDOW_H
#define QARSEN_ZELILINUX_WINDOW_H

#include <gtkmm.h>

#include "lui/dlgMgr.h"

namespace cui {
class VM;
class VMMgr;
}

namespace ui {

class Window : public Gtk::Window, public lui::DlgMgr {
public:
   Window();
   /* Deletes the dialogs still held; the open VMs see each go. */
   ~Window() override;

   /*
    * Follows the VM manager (cui::GetVMMgr), which is made after the
    * window: VMs opened from now on start with the window's dialog count.
    * Until then, and after the manager is gone, no VM is told of dialogs.
    */
   void ConnectVMMgr();

   /* The window itself: its dialogs are transient for it. */
   Gtk::Widget *GetParentWindow() override;
   /* Passes the change on to every open VM. */
   void OnDlgsChanged(int delta) override;
   /* A new VM starts counting the dialogs the window holds now. */
   void OnVMOpened(cui::VM *vm);

private:
   static void *OnVMMgrGone(void *data);

   cui::VMMgr *vmMgr = nullptr;
   sigc::connection vmCreated;
};

} // namespace ui

#endif
