/*
 * A VM's background jobs in its tab's status bar: a small progress bar
 * with the jobs' average, their texts one per line as its tooltip, hidden
 * while no job reports progress.  The VM view makes one per VM, managed
 * by GTK, and packs it among its status widgets.
 */
#ifndef QARSEN_LUI_VMBACKGROUNDJOBMGR_H
#define QARSEN_LUI_VMBACKGROUNDJOBMGR_H

#include <gtkmm.h>

#include "cui/vmBackgroundJobMgr.h"

namespace lui {

class VMBackgroundJobMgr : public cui::VMBackgroundJobMgr, public Gtk::EventBox {
public:
   explicit VMBackgroundJobMgr(cui::VM *vm);
   ~VMBackgroundJobMgr() override;

   /* Shows the model's current progress and texts. */
   void Update();

   Gtk::ProgressBar &GetProgressBar() { return bar; }

private:
   Gtk::ProgressBar bar;
};

} // namespace lui

#endif
