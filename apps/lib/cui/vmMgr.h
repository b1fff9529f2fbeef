/*
 * cui::VMMgr: the VMs the console has open, one cui::VM per VM, each with
 * an open count.  A VM of the local machine is opened synchronously by its
 * configuration file path through the VM client; a VM of a server host
 * asynchronously by its Tarn path, mounting its subtrees through the
 * host's connection.  A second open of an open VM only adds a use; an open
 * that meets a VM still being opened waits for it and then retries.  The
 * last close releases the VM from the VM client or unmounts its subtrees.
 *
 * The manager does not own the VM objects: their owners delete them (a VM
 * also deletes itself when its subtree or host goes), and the manager
 * forgets a VM when its destroyedSignal says so, whatever its count.
 *
 * Each VM has one item, from the start of its open to the end of its
 * close: opening (no VM, count 0), open (VM, count 1 or more), closing (no
 * VM, count 0).  An item is never reused.  One instance per process,
 * published with cui::SetVMMgr.  Main loop only.
 */
#ifndef QARSEN_CUI_VMMGR_H
#define QARSEN_CUI_VMMGR_H

#include <list>
#include <map>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/loopWait.h"
#include "cui/cui.h"
#include "tarnxx/tarn.h"

struct VMClient;

namespace cui {

class DlgMgr;
class Host;
class VM;

class VMMgr : public sigc::trackable {
public:
   /* (vm, first): first for the open that created the VM object. */
   typedef sigc::slot<void, VM *, bool> OpenDoneSlot;

   /* client is kept for the opens of local VMs; dlgMgr goes to every VM made. */
   VMMgr(VMClient *client, DlgMgr *dlgMgr);
   /* A VM still in use is a programming error: each is warned about, then it fails. */
   virtual ~VMMgr();
   VMMgr(const VMMgr &) = delete;
   VMMgr &operator=(const VMMgr &) = delete;

   /* The VM client it was made with (may be null); the screens of hosts without a connection use it. */
   VMClient *GetVMClient() const { return client; }

   /*
    * Opens a VM of the local machine: a new use of the open VM with that
    * configuration path, or the VM client's management of it and a new VM
    * object (*created true).  Throws tarn::Error with the client's text.
    */
   VM *OpenVMByPath(const std::string &cfgPath, bool *created);
   /*
    * Opens the VM at the Tarn path vmPath of host, which must have a
    * connection: a new use of an open VM (done at once), or a mount of its
    * subtrees, which needs ryx/cfgVersion/ set there.  Exactly one of the
    * slots runs, once.
    */
   void OpenVM(Host *host, const std::string &vmPath, const OpenDoneSlot &done, const ErrorSlot &error);
   /* One more use of an open VM. */
   void RetainVM(VM *vm);
   /*
    * One use less; the last releases the VM (the VM object stays its
    * owner's).  done at once while uses remain, else once released; a
    * failure of the release goes to error and the VM is forgotten all the
    * same.
    */
   void CloseVM(VM *vm, const sigc::slot<void> &done, const ErrorSlot &error);
   /* The open VM at a Tarn path, or null (also while opening or closing). */
   VM *FindVM(const std::string &vmPath);
   /* The open VM with that configuration path, or null. */
   VM *FindVMByCanonicalPath(const std::string &cfgPath);
   /* In the order of their Tarn paths. */
   std::list<VM *> GetVMs();
   /* Uses of an open VM; 0 for one that is not open. */
   unsigned GetUseCount(VM *vm);

   sigc::signal<void, VM *> vmCreatedSignal;

   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   const tarn::CtxRef &GetCtx() const { return ctx; }

protected:
   /* Called before the VM object for vmPath is made; a tarn::Error refuses the open. */
   virtual void ValidateVM(const std::string &vmPath);
   /* The factory: the console's view layer makes its own VM class here. */
   virtual VM *CreateVM(const std::string &vmPath, Host *host);

private:
   /* A host held weakly: null once the host object is destroyed. */
   struct HostRef {
      explicit HostRef(Host *host);
      ~HostRef();
      HostRef(const HostRef &) = delete;
      HostRef &operator=(const HostRef &) = delete;
      Host *host;
      /* The host went with its connection lost (or given up on): the loss's message says so. */
      bool lost = false;
      sigc::connection gone;
   };

   struct Item {
      Item(Host *host, const std::string &path);
      Host *GetHost() const { return host->host; }

      std::shared_ptr<HostRef> host;
      sigc::signal<void, VM *, bool> done;
      sigc::signal<void, const tarn::Error &> error;
      std::string path;
      VM *vm = nullptr;
      unsigned openCount = 0;
      sigc::connection destroyed;
      /* Released through the host's connection, not the VM client; kept should the host go first. */
      bool server;
      /* What a wait for the server says the console is doing, while it opens. */
      std::unique_ptr<tarnLayout::CommandWait::Activity> doing;
   };

   Item *FindItem(const std::string &vmPath);
   Item *FindItemOfVM(VM *vm);
   Item *FindItemByCfgPath(const std::string &cfgPath);
   void AddVM(Item *item);
   /*
    * Whether the console's tree holds any of the subtrees a VM of host's at
    * vmPath would be mounted at, other than through host's own connection.
    */
   bool IsHeldLocally(Host *host, const std::string &vmPath);
   void RetryOpenVM(const std::shared_ptr<HostRef> &host, const std::string &vmPath,
                    const OpenDoneSlot &done, const ErrorSlot &error);
   void OnVMMounted(Item *item);
   void OnOpenError(const tarn::Error &error, Item *item);
   void OnClosed(Item *item);
   void OnVMDestroyed(Item *item);
   void UnsetHostOf(const std::string &vmPath);

   tarn::CtxRef ctx;
   VMClient *client;
   DlgMgr *dlgMgr;
   std::map<std::string, Item *> open;
   std::map<std::string, Item *> byCfgPath;
};

}  // namespace cui

#endif
