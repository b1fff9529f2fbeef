/*
 * The VM manager.
 *
 * Invariant: an item is in the open map from the start of its open to the
 * end of its close, and in the configuration-path map exactly while it
 * holds a VM.  Slots other objects keep on an item are bound to the
 * manager (a trackable), so they go with it.
 */
#include "cui/vmMgr.h"

#include <iterator>

#include "cui/host.h"
#include "cui/localHost.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "user/log.h"
#include "vmclient/vmclient.h"

namespace cui {

namespace {

const char kHostGone[] =
   "@&!*@*@(msg.cui.VMMgr.error.hostGone)The host of the virtual machine is gone";
const char kNotRegistered[] =
   "@&!*@*@(msg.cui.VMMgr.error.notRegistered)The virtual machine is not in the inventory";

}  // namespace

VMMgr::HostRef::HostRef(Host *h) : host(h)
{
   // A null host is accepted: nothing is watched then, and lost stays false.
   if (host != nullptr) {
      gone = host->destroyedSignal.connect([this]() {
         tarnLayout::Cnx *cnx = host->GetCnx();
         // Asked before the pointer is cleared, as the connection can't be reached through this
         // object afterwards; OnOpenError reads the answer later.
         lost = cnx != nullptr && cnx->IsLost();
         host = nullptr;
      });
   }
}

VMMgr::HostRef::~HostRef()
{
   // The lambda holds a bare this that sigc++ does not track, so a host outliving this object
   // would otherwise write into freed memory.
   gone.disconnect();
}

VMMgr::Item::Item(Host *h, const std::string &p)
   : host(std::make_shared<HostRef>(h)), path(p), server(h != nullptr && h->GetCnx() != nullptr)
{
}

VMMgr::VMMgr(VMClient *c, DlgMgr *dlgs) : ctx(NewCtx()), client(c), dlgMgr(dlgs) {}

VMMgr::~VMMgr()
{
   // Every item in use is logged before the assertion fails, so the log names them all and not
   // just the first.
   bool inUse = false;
   for (auto &e : open) {
      if (e.second->openCount > 0) {
         Warning("VMMgr: Item %s has a positive open count (%u)\n", e.first.c_str(), e.second->openCount);
         inUse = true;
      }
   }
   ASSERT(!inUse);
   // What is left has a count of 0: items whose open or close has not ended yet.
   for (auto &e : open) {
      e.second->destroyed.disconnect();
      delete e.second;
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

bool
VMMgr::IsHeldLocally(Host *host, const std::string &vmPath)
{
   ASSERT(host != nullptr && host->GetCnx() != nullptr);
   std::vector<std::string> paths = tarnLayout::Cnx::GetVMSubtreePaths(vmPath);
   try {
      // What the host's own connection mounted before (for a host object made again on it) is its own.
      std::vector<std::string> own = host->GetCnx()->FindMountEntries(paths);
      // own runs parallel to paths, and an empty entry means the host's connection has no mount
      // there. With own = {"x", ""}, the first path is skipped and the second counts as held if
      // the tree has a value at it.
      for (size_t i = 0; i < paths.size(); i++) {
         if (own[i].empty() && ctx[paths[i]].IsSet()) {
            return true;
         }
      }
   } catch (const tarn::Error &) {
      // A tree that cannot be read counts as held, so the open is refused rather than mounted over
      // something unknown.
      return true;
   }
   return false;
}

VMMgr::Item *
VMMgr::FindItem(const std::string &vmPath)
{
   auto it = open.find(vmPath);
   if (it == open.end()) {
      return nullptr;
   }
   ASSERT(it->second->path == vmPath);
   return it->second;
}

VMMgr::Item *
VMMgr::FindItemOfVM(VM *vm)
{
   ASSERT(vm != nullptr);
   Item *item = FindItem(vm->GetPath());
   // Fails for a VM the manager does not know and for one whose last use was already closed, since
   // its item is gone or holds no VM.
   ASSERT(item != nullptr && item->vm == vm);
   return item;
}

VMMgr::Item *
VMMgr::FindItemByCfgPath(const std::string &cfgPath)
{
   auto it = byCfgPath.find(cfgPath);
   if (it == byCfgPath.end()) {
      return nullptr;
   }
   // The map is keyed by the path the VM had when it was added, and the erasures ask the VM for it
   // again, so that path must not change while the VM is open.
   ASSERT(it->second->vm != nullptr && it->second->vm->GetCfgPath() == cfgPath);
   return it->second;
}

VM *
VMMgr::OpenVMByPath(const std::string &cfgPath, bool *created)
{
   Item *item = FindItemByCfgPath(cfgPath);
   if (item == nullptr) {
      char buf[TARN_PATH_SIZE] = "";
      TarnRet r = VMClient_ManageVM(client, cfgPath.c_str(), 0, 0, buf);
      if (r < 0) {
         const char *text = VMClient_GetLastError(client);
         if (text != nullptr) {
            throw tarn::Error(TARN_E_FAIL, text);
         }
         throw tarn::Error(r);
      }
      std::string vmPath = buf;
      // The map's keys end in a slash, so "/vm/a" becomes "/vm/a/" before the lookup.
      if (vmPath.empty() || vmPath.back() != '/') {
         vmPath += '/';
      }
      /*
       * The same VM reached before under another form of its path: the
       * client has it once, so it is one more use of that item.
       */
      item = FindItem(vmPath);
      if (item == nullptr) {
         try {
            ValidateVM(vmPath);
         } catch (const tarn::Error &) {
            // No item exists yet, so nothing else would undo the VMClient_ManageVM call above.
            VMClient_DisconnectVM(client, vmPath.c_str(), 1);
            throw;
         }
         Host *local = GetLocalHost();
         item = new Item(local, vmPath);
         // Entered before AddVM, whose vmCreatedSignal listeners may already look the VM up by its
         // path.
         open[vmPath] = item;
         AddVM(item);
         if (created != nullptr) {
            *created = true;
         }
         return item->vm;
      }
      // The item is still opening or closing. This call is synchronous and cannot wait for it as
      // OpenVM does, so the caller gets an error.
      if (item->vm == nullptr) {
         throw tarn::Error(TARN_E_IN_PROGRESS);
      }
   }
   ASSERT(item->openCount > 0 && item->vm != nullptr);
   item->openCount++;
   if (created != nullptr) {
      *created = false;
   }
   return item->vm;
}

void
VMMgr::AddVM(Item *item)
{
   VM *vm = CreateVM(item->path, item->GetHost());
   item->vm = vm;
   ASSERT(item->openCount == 0);
   item->openCount = 1;
   item->destroyed = vm->destroyedSignal.connect(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMDestroyed), item));
   byCfgPath[vm->GetCfgPath()] = item;
   // Emitted last, so that listeners find the VM in both maps with a count of 1 and its
   // destruction already watched.
   vmCreatedSignal.emit(vm);
}

void
VMMgr::OpenVM(Host *host, const std::string &vmPath, const OpenDoneSlot &done, const ErrorSlot &error)
{
   Item *item = FindItem(vmPath);
   /*
    * The path comes from the server's inventory and is mounted as given: it
    * must be a VM of the console's tree that is not already another host's
    * (or the console's own).
    */
   bool otherHosts = item != nullptr && item->GetHost() != nullptr && item->GetHost() != host;
   // The order matters: the tree is searched only for a well-formed path without an item, because
   // an item of this host may already have its own mounts there. An item whose host object is gone
   // does not count as another host's.
   if (!IsArrayElement(vmPath, "/vm/") || otherHosts || (item == nullptr && IsHeldLocally(host, vmPath))) {
      ReportError(error, false,
                  cui::Error(Format("The server named a path that is not its own for a virtual "
                                    "machine: %s",
                                    vmPath.c_str())));
      return;
   }
   if (item != nullptr && item->vm != nullptr) {
      ASSERT(item->openCount > 0);
      item->openCount++;
      done(item->vm, false);
      return;
   }
   if (item != nullptr) {
      // The item is opening or closing. Either outcome leads to a fresh OpenVM, which judges the
      // state anew; the host is held weakly because it may go during the wait.
      sigc::slot<void> retry = sigc::bind(sigc::mem_fun(*this, &VMMgr::RetryOpenVM),
                                          std::make_shared<HostRef>(host), vmPath, done, error);
      item->done.connect(sigc::hide(sigc::hide(retry)));
      item->error.connect(sigc::hide(retry));
      return;
   }
   item = new Item(host, vmPath);
   // Connected before any waiting open can add its slot: OnVMMounted takes the first slot in the
   // list for the requester that created the VM.
   item->done.connect(done);
   item->error.connect(AdaptTarnError(error));
   open[vmPath] = item;
   ASSERT(host != nullptr && host->GetCnx() != nullptr);
   if (host->GetCnx()->IsConnected()) {
      item->doing.reset(new tarnLayout::CommandWait::Activity(host->GetCnx()->GetCnxPath(),
                                                              "opening a virtual machine"));
   }
   // Both callbacks carry the bare item pointer, so the item has to stay alive until one of them
   // has run.
   host->GetCnx()->MountVM(vmPath, sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMMounted), item),
                           sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenError), item));
}

void
VMMgr::RetryOpenVM(const std::shared_ptr<HostRef> &host, const std::string &vmPath, const OpenDoneSlot &done,
                   const ErrorSlot &error)
{
   if (host->host != nullptr) {
      OpenVM(host->host, vmPath, done, error);
      return;
   }
   ReportError(error, false, cui::Error(Localize(kHostGone)));
}

void
VMMgr::OnVMMounted(Item *item)
{
   Host *host = item->GetHost();
   // Without the host there is no connection left to unmount through, so the open just ends.
   if (host == nullptr) {
      OnOpenError(tarn::Error(TARN_E_FAIL, Localize(kHostGone)), item);
      return;
   }
   try {
      ValidateVM(item->path);
      if (!ctx[item->path + "ryx/cfgVersion/"].IsSet()) {
         throw tarn::Error(TARN_E_FAIL, Localize(kNotRegistered));
      }
      ctx[item->path + "host/"] = host->GetName();
   } catch (const tarn::Error &e) {
      // Bound to the original error, which is what the requester hears whether the unmount
      // succeeds or fails.
      sigc::slot<void> fail = sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenError), e, item);
      host->GetCnx()->UnmountVM(item->path, fail, sigc::hide(fail));
      return;
   }
   AddVM(item);

   /* The first requester created it; the others were waiting and now retry, each adding a use. */
   auto slots = item->done.slots();
   ASSERT(slots.begin() != slots.end());
   OpenDoneSlot first = *slots.begin();
   sigc::signal<void, VM *, bool> waiting;
   for (auto it = std::next(slots.begin()); it != slots.end(); ++it) {
      waiting.connect(*it);
   }
   // Emptied before any slot is called: CloseVM asserts that both signals are empty, and first may
   // call it. The copies above keep the slots callable even if the item is deleted meanwhile.
   item->done.clear();
   item->error.clear();
   VM *vm = item->vm;
   // Held here: what first() does may close the VM and its item.
   std::unique_ptr<tarnLayout::CommandWait::Activity> doing = std::move(item->doing);
   first(vm, true);
   // The waiting slots ignore these arguments and run OpenVM again. With two of them and the VM
   // still open, the count goes from 1 to 3.
   waiting.emit(vm, false);
}

void
VMMgr::OnOpenError(const tarn::Error &error, Item *item)
{
   if (!item->path.empty()) {
      // Also reached when a close fails. The item leaves the map before the error is emitted, so a
      // waiting open that retries from that signal starts a new item instead of joining this one,
      // deleted below.
      open.erase(item->path);
   }
   ASSERT(item->vm == nullptr);
   /* An open that ends with its host's connection: the message of the loss says it, and no other. */
   Host *host = item->GetHost();
   tarnLayout::Cnx *cnx = host != nullptr ? host->GetCnx() : nullptr;
   // If the host object is gone, the flag saved at its destruction decides; if it is still there,
   // a missing or lost connection does. An item not opened through a connection is never taken as
   // lost.
   bool lost = item->server && (host == nullptr ? item->host->lost : cnx == nullptr || cnx->IsLost());
   if (lost && error.GetCode() != TARN_E_CANCELLED) {
      Log("VMMgr: the open of %s ended with its host's connection: %s\n", item->path.c_str(), error.what());
      item->error.emit(tarn::Error(TARN_E_CANCELLED));
   } else {
      item->error.emit(error);
   }
   item->done.clear();
   item->error.clear();
   item->destroyed.disconnect();
   delete item;
}

void
VMMgr::RetainVM(VM *vm)
{
   Item *item = FindItemOfVM(vm);
   ASSERT(item->openCount > 0);
   item->openCount++;
}

void
VMMgr::CloseVM(VM *vm, const sigc::slot<void> &done, const ErrorSlot &error)
{
   Item *item = FindItemOfVM(vm);
   ASSERT(item->openCount > 0);
   // With a count of 2 the caller is done at once; with 1 the release below begins.
   if (--item->openCount > 0) {
      done();
      return;
   }
   // Taken out while the VM can still be asked for its path; its owner may delete it once done has
   // run.
   byCfgPath.erase(vm->GetCfgPath());
   item->vm = nullptr;
   // From here the VM may be destroyed while the close is under way, and OnVMDestroyed would fail
   // its assertion on the cleared pointer.
   item->destroyed.disconnect();
   ASSERT(item->done.empty());
   item->done.connect(sigc::hide(sigc::hide(done)));
   ASSERT(item->error.empty());
   item->error.connect(AdaptTarnError(error));

   if (item->server) {
      Host *host = item->GetHost();
      if (host == nullptr || host->GetCnx() == nullptr || host->GetCnx()->IsClosing()) {
         /* The connection went with the host and took the VM's mounts with it. */
         OnClosed(item);
         return;
      }
      try {
         ctx[item->path + "host/"].Unset();
      } catch (const tarn::Error &e) {
         OnOpenError(e, item);
         return;
      }
      // The item stays in the open map until the unmount ends, so an open of the same path
      // meanwhile waits and retries.
      host->GetCnx()->UnmountVM(item->path, sigc::bind(sigc::mem_fun(*this, &VMMgr::OnClosed), item),
                                sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenError), item));
      return;
   }
   // This release is synchronous: done or error has run by the time CloseVM returns.
   TarnRet r = VMClient_DisconnectVM(client, item->path.c_str(), 1);
   if (r < 0) {
      OnOpenError(tarn::Error(r), item);
      return;
   }
   OnClosed(item);
}

void
VMMgr::OnClosed(Item *item)
{
   ASSERT(!item->path.empty());
   // Erased before done is emitted, because an open waiting for this close retries from that
   // signal and must find the path free.
   open.erase(item->path);
   item->done.emit(nullptr, false);
   item->done.clear();
   item->error.clear();
   delete item;
}

void
VMMgr::UnsetHostOf(const std::string &vmPath)
{
   try {
      // A failure is dropped: the VM object is going and no caller waits for a result.
      ctx[vmPath + "host/"].Unset();
   } catch (const tarn::Error &) {
   }
}

void
VMMgr::OnVMDestroyed(Item *item)
{
   ASSERT(item->vm != nullptr);
   // Relies on the VM still answering for its path while its destroyedSignal runs.
   byCfgPath.erase(item->vm->GetCfgPath());
   item->vm = nullptr;
   item->openCount = 0;
   item->destroyed.disconnect();
   ASSERT(item->done.empty() && item->error.empty());
   Host *host = item->GetHost();
   if (host != nullptr && host->GetCnx() != nullptr) {
      UnsetHostOf(item->path);
      if (!host->GetCnx()->IsClosing()) {
         sigc::slot<void> closed = sigc::bind(sigc::mem_fun(*this, &VMMgr::OnClosed), item);
         // Nobody asked for this close, so a failed unmount ends the item just as a successful one
         // does.
         host->GetCnx()->UnmountVM(item->path, closed, sigc::hide(closed));
         return;
      }
   }
   OnClosed(item);
}

VM *
VMMgr::FindVM(const std::string &vmPath)
{
   Item *item = FindItem(vmPath);
   return item != nullptr ? item->vm : nullptr;
}

VM *
VMMgr::FindVMByCanonicalPath(const std::string &cfgPath)
{
   Item *item = FindItemByCfgPath(cfgPath);
   if (item == nullptr) {
      return nullptr;
   }
   if (item->server) {
      // The lookup is only warned about; the VM is returned all the same.
      Warning("VMMgr: Server VM %s looked up by canonical configuration file path!\n", item->path.c_str());
   }
   return item->vm;
}

std::list<VM *>
VMMgr::GetVMs()
{
   std::list<VM *> vms;
   // Items opening or closing are left out. The list is a copy, so a caller may close VMs while
   // walking it.
   for (auto &e : open) {
      if (e.second->vm != nullptr) {
         vms.push_back(e.second->vm);
      }
   }
   return vms;
}

unsigned
VMMgr::GetUseCount(VM *vm)
{
   if (vm == nullptr) {
      return 0;
   }
   // Compares pointers without touching the VM, so an unknown or already deleted one gives 0,
   // where FindItemOfVM would fail an assertion.
   for (auto &e : open) {
      if (e.second->vm == vm) {
         return e.second->openCount;
      }
   }
   return 0;
}

}  // namespace cui
