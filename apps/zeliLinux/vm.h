/*
 * ui::VM: the console's object for one open VM, the model (cui::VM) and,
 * as the views grow, its view side.  The VM manager makes every VM the
 * console opens as one, so a cui::VM of the manager is always a ui::VM.
 */
#ifndef QARSEN_ZELILINUX_VM_H
#define QARSEN_ZELILINUX_VM_H

#include <string>

#include "lui/vm.h"

namespace ui {

class VM : public lui::VM {
public:
   /* As cui::VM: the manager's context, the VM path, the VM's dialog manager and host. */
   VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host);
   ~VM() override;
};

} // namespace ui

#endif
