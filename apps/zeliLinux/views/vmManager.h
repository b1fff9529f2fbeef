/*
 * ui::VMManager: the console's VM manager, the model's registry of open
 * VMs whose factory makes ui::VM objects.  One per run, installed with
 * cui::SetVMMgr.
 */
#ifndef QARSEN_ZELILINUX_VMMANAGER_H
#define QARSEN_ZELILINUX_VMMANAGER_H

#include <string>

#include "cui/vmMgr.h"

struct VMClient;

namespace ui {

class VMManager : public cui::VMMgr {
public:
   /* dlgMgr: where the VMs report until a tab takes them over (the main window). */
   VMManager(VMClient *client, cui::DlgMgr *dlgMgr);
   ~VMManager() override;

protected:
   cui::VM *CreateVM(const std::string &vmPath, cui::Host *host) override;
};

} // namespace ui

#endif
