/*
 * cui::VMMgr: the VMs the console has open, one cui::VM per VM path, each
 * with a use count.  A second open of an open VM only adds a use; the last
 * close deletes the VM object, whose destroyedSignal tells everybody who
 * holds it.  A VM object that deletes itself (its subtree or host went) is
 * forgotten, whatever its count.
 *
 * The VM's subtree is not mounted or released here yet: OpenVM opens a VM
 * whose subtree is already in the console's tree, at once, and CloseVM's
 * release always succeeds.  One instance per process, published with
 * cui::SetVMMgr.  Main loop only.
 */
#ifndef QARSEN_CUI_VMMGR_H
#define QARSEN_CUI_VMMGR_H

#include <list>
#include <map>
#include <string>

#include <sigc++/sigc++.h>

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
   /* Logs each VM still in use and deletes the VM objects left. */
   virtual ~VMMgr();
   VMMgr(const VMMgr &) = delete;
   VMMgr &operator=(const VMMgr &) = delete;

   /*
    * Opens the VM at the Tarn path vmPath of host: a new use of an open
    * VM, or a new VM object, which needs ryx/cfgVersion/ set there.
    * done runs before this returns; a failure goes to error.
    */
   void OpenVM(Host *host, const std::string &vmPath, const OpenDoneSlot &done,
               const ErrorSlot &error);
   /* One more use of an open VM. */
   void RetainVM(VM *vm);
   /* One use less; the last deletes the VM.  done runs at the end, empty slots allowed. */
   void CloseVM(VM *vm, const sigc::slot<void> &done, const ErrorSlot &error);
   /* The open VM at a Tarn path, or null. */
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
   struct Item {
      VM *vm = nullptr;
      unsigned uses = 0;
      sigc::connection destroyed;
   };

   Item &ItemOf(VM *vm);
   void OnVMDestroyed(std::string vmPath);

   tarn::CtxRef ctx;
   VMClient *client;
   DlgMgr *dlgMgr;
   std::map<std::string, Item> open;
};

}  // namespace cui

#endif
