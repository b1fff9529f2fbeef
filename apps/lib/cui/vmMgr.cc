/*
 * The VM manager.
 */
#include "cui/vmMgr.h"

#include "cui/host.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

VMMgr::VMMgr(VMClient *c, DlgMgr *dlgs) : ctx(NewCtx()), client(c), dlgMgr(dlgs) {}

VMMgr::~VMMgr()
{
   while (!open.empty()) {
      auto it = open.begin();
      Warning("VMMgr: Item %s has a positive open count (%u)\n", it->first.c_str(), it->second.uses);
      VM *vm = it->second.vm;
      it->second.destroyed.disconnect();
      open.erase(it);
      delete vm;
   }
}

void
VMMgr::ValidateVM(const std::string &)
{
}

VM *
VMMgr::CreateVM(const std::string &vmPath, Host *host)
{
   return new VM(ctx, vmPath, dlgMgr, host);
}

void
VMMgr::OpenVM(Host *host, const std::string &vmPath, const OpenDoneSlot &done, const ErrorSlot &error)
{
   auto it = open.find(vmPath);
   if (it != open.end()) {
      it->second.uses++;
      if (!done.empty() && !done.blocked()) {
         done(it->second.vm, false);
      }
      return;
   }
   VM *vm = nullptr;
   try {
      ValidateVM(vmPath);
      if (!ctx[vmPath + "ryx/cfgVersion/"].IsSet()) {
         throw tarn::Error(TARN_E_FAIL, Localize("@&!*@*@(msg.cui.VMMgr.error.notRegistered)The "
                                                 "virtual machine is not in the inventory"));
      }
      vm = CreateVM(vmPath, host);
   } catch (const tarn::Error &e) {
      AdaptTarnError(error)(e);
      return;
   }
   Item &item = open[vmPath];
   item.vm = vm;
   item.uses = 1;
   item.destroyed = vm->destroyedSignal.connect(
      sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMDestroyed), vmPath));
   vmCreatedSignal.emit(vm);
   if (!done.empty() && !done.blocked()) {
      done(vm, true);
   }
}

VMMgr::Item &
VMMgr::ItemOf(VM *vm)
{
   ASSERT(vm != nullptr);
   auto it = open.find(vm->GetPath());
   ASSERT(it != open.end() && it->second.vm == vm);
   return it->second;
}

void
VMMgr::RetainVM(VM *vm)
{
   Item &item = ItemOf(vm);
   ASSERT(item.uses > 0);
   item.uses++;
}

void
VMMgr::CloseVM(VM *vm, const sigc::slot<void> &done, const ErrorSlot &)
{
   Item &item = ItemOf(vm);
   ASSERT(item.uses > 0);
   if (--item.uses == 0) {
      item.destroyed.disconnect();
      open.erase(vm->GetPath());
      delete vm;
   }
   if (!done.empty() && !done.blocked()) {
      done();
   }
}

VM *
VMMgr::FindVM(const std::string &vmPath)
{
   auto it = open.find(vmPath);
   return it != open.end() ? it->second.vm : nullptr;
}

VM *
VMMgr::FindVMByCanonicalPath(const std::string &cfgPath)
{
   for (auto &e : open) {
      VM *vm = e.second.vm;
      if (vm->GetCfgPath() != cfgPath) {
         continue;
      }
      if (vm->GetHost()->GetCnx() != nullptr) {
         Warning("VMMgr: Server VM %s looked up by canonical configuration file path!\n",
                 e.first.c_str());
      }
      return vm;
   }
   return nullptr;
}

std::list<VM *>
VMMgr::GetVMs()
{
   std::list<VM *> vms;
   for (auto &e : open) {
      vms.push_back(e.second.vm);
   }
   return vms;
}

unsigned
VMMgr::GetUseCount(VM *vm)
{
   for (auto &e : open) {
      if (e.second.vm == vm) {
         return e.second.uses;
      }
   }
   return 0;
}

void
VMMgr::OnVMDestroyed(std::string vmPath)
{
   open.erase(vmPath);
}

}  // namespace cui
