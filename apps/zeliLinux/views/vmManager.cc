/*
 * Makes the model's registry create ui::VM objects, passing on the manager's context and dialog
 * manager with the host.
 */
#include "zeliLinux/views/vmManager.h"

#include "zeliLinux/views/vm.h"

namespace ui {

VMManager::VMManager(VMClient *client, cui::DlgMgr *dlgMgr)
   : cui::VMMgr(client, dlgMgr)
{
}

VMManager::~VMManager() = default;

cui::VM *VMManager::CreateVM(const std::string &vmPath, cui::Host *host)
{
   return new VM(GetCtx(), vmPath, GetDlgMgr(), host);
}

} // namespace ui
