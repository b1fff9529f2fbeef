/*
 * Mounts of a server's host and VM subtrees, and the VMs bound through a
 * server connection.  Remote subtrees are mounted at the path they have on
 * the server.  A host mount lives while its connection does; unmounting it
 * unsets the local copy, except for the local host-services root, whose
 * data belongs to the console's own host services.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

// Binds VMs and hosts to the console and releases them, with a record per path in client->vms and
// client->hostMounts. A server's VM needs its host mounted first and then its own subtrees; a
// local VM goes to the host services and has no connection path in its record, which is how later
// calls tell the two apart. State 1 means usable, 2 that a release is running, and a repeated call
// during either change backs off. Unmounts are requests written into the connection's mount state
// and waited for. Removing a host therefore releases VMs, then host mounts, and the connection
// last.
#define MOUNT_STATE "type/sub/mountState/"

/* Frees a clone of the client's context on every way out. */
struct VMClientCtx {
   TarnCtx *ctx;
   explicit VMClientCtx(VMClient *client) : ctx(VMClientCloneCtx(client))
   {
      // The current path is set to the root, so the absolute paths used with this context do not
      // depend on where the client's own context stands.
      ASSERT_MEM_ALLOC(ctx);
      (void)Tarn_SetCurrentPath(ctx, "/");
   }
   ~VMClientCtx() { Tarn_FreeCtx(ctx); }
};


// A missing value and an empty one both come back as "", so callers cannot tell them apart.
static std::string
VMClientGet(TarnCtx *ctx, const std::string &path)
{
   char *v = NULL;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &v) < 0 || v == NULL) {
      return "";
   }
   std::string s = v;
   free(v);
   return s;
}


// The copy is malloc'ed because the C list items hold plain char pointers; NULL stands for missing
// or empty.
static char *
VMClientGetOwned(TarnCtx *ctx, const std::string &path)
{
   std::string v = VMClientGet(ctx, path);
   if (v.empty()) {
      return NULL;
   }
   char *d = strdup(v.c_str());
   ASSERT_MEM_ALLOC(d);
   return d;
}


/* Removes the connection's items of a host from its VM list. */
static void
VMClientDropHostVMs(VMClientHost *host, const std::string &hostPath)
{
   // p points at the link that leads to the current item, so removing the first item needs no
   // special case.
   VMClientVMItem **p = &host->vmList;
   while (*p != NULL) {
      VMClientVMItem *it = *p;
      if (it->hostPath != NULL && hostPath == it->hostPath) {
         *p = it->next;
         // Cut off from the rest first, because VMClientFreeVMItems is also used on whole lists
         // and would otherwise take the following items along.
         it->next = NULL;
         VMClientFreeVMItems(it);
      } else {
         p = &it->next;
      }
   }
}


// Builds the new list aside and swaps it in after the walk has succeeded, so a failed read leaves
// the earlier items as they were. Success is TARN_S_FALSE here, so callers must test for ret < 0
// and not compare with TARN_S_OK.
TarnRet
VMClientReadRegisteredVMs(VMClient *client, VMClientHost *host, const char *hostPath)
{
   if (host->legacy) {
      return TARN_S_FALSE;
   }
   VMClientCtx c(client);
   std::string hp = VMClientJoin(hostPath, "");
   std::string hostName = VMClientGet(c.ctx, hp + "info/hostname");
   VMClientVMItem *fresh = NULL;
   TarnRet ret = VMClientWalk(c.ctx, hp + "vms/registeredvms/", [&](const std::string &el) {
      VMClientVMItem *it = (VMClientVMItem *)calloc(1, sizeof *it);
      ASSERT_MEM_ALLOC(it);
      it->hostPath = strdup(hp.c_str());
      it->hostName = hostName.empty() ? NULL : strdup(hostName.c_str());
      it->vmPath = VMClientGetOwned(c.ctx, el + "vm");
      it->displayName = VMClientGetOwned(c.ctx, el + "name");
      it->cfgPath = VMClientGetOwned(c.ctx, el + "canonicalCfgPath");
      it->execState = VMClientGetOwned(c.ctx, el + "execState");
      // Items are put in front, so the entries a, b, c end up in the list as c, b, a.
      it->next = fresh;
      fresh = it;
      return TARN_S_OK;
   });
   if (ret < 0) {
      VMClientFreeVMItems(fresh);
      return ret;
   }
   /* The host's earlier items go; the new ones follow the remaining items. */
   VMClientDropHostVMs(host, hp);
   VMClientVMItem **tail = &host->vmList;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = fresh;
   return TARN_S_FALSE;
}


// Mounts a host once and reads its VM list. A second call returns at once: TARN_S_OK for a
// finished mount, TARN_E_IN_PROGRESS for one that is still being made or released.
TarnRet
VMClientMountHost(VMClient *client, const char *cnxPath, const char *hostPath)
{
   std::string hp = VMClientJoin(hostPath, "");
   auto m = client->hostMounts.find(hp);
   if (m != client->hostMounts.end()) {
      return m->second.state == 1 ? TARN_S_OK : TARN_E_IN_PROGRESS;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return TARN_E_INVALID_ARG;
   }
   // Entered before the mount, with the state not yet 1, so that a call for the same host during
   // the wait is turned away instead of mounting it twice.
   VMClientHostMount &rec = client->hostMounts[hp];
   rec.cnxPath = cnxPath;
   TarnRet ret;
   {
      VMClientCtx c(client);
      ret = Tarn_Mount(c.ctx, cnxPath, hp.c_str(), hp.c_str(), client->waitMs);
   }
   if (ret < 0) {
      // Without this a failed attempt would leave a record behind that answers later calls with
      // TARN_E_IN_PROGRESS.
      client->hostMounts.erase(hp);
      return VMClientWaitFailed(client, VMClientFindHost(client, cnxPath), ret);
   }
   client->hostMounts[hp].state = 1;
   ret = VMClientReadRegisteredVMs(client, host, hp.c_str());
   return ret < 0 ? ret : TARN_S_OK;
}


/* True when the connection reported its loss (its "lastError" is not 0). */
static bool
VMClientCnxLost(TarnCtx *ctx, const std::string &cnxPath)
{
   int32_t err = 0;
   // An unreadable "lastError" counts as lost too, since the connection's entry may be gone
   // altogether.
   return Tarn_GetInt(ctx, (cnxPath + "lastError").c_str(), &err) < 0 || err != 0;
}


/*
 * Waits for a mount request's status, at most the client's bound and no
 * longer than the connection lives: 0 "done", the server's code for "error".
 */
static TarnRet
VMClientWaitRequest(VMClient *client, TarnCtx *ctx, const std::string &cnxPath,
                    const std::string &req)
{
   std::string status = req + "status";
   const VMClientHost *host = VMClientFindHost(client, cnxPath.c_str());
   // Waits in slices of at most 200 ms so that a lost connection is noticed between them: a bound
   // of 500 ms gives slices of 200, 200 and 100. A bound of 0 still looks once before it times
   // out.
   for (int64_t left = client->waitMs; ; ) {
      int32_t slice = left > 200 ? 200 : (int32_t)left;
      TarnRet ret = Tarn_WaitForChange(ctx, status.c_str(), "", FALSE, slice);
      if (ret == TARN_S_OK) {
         break;
      }
      if (ret < 0) {
         return ret;
      }
      if (VMClientCnxLost(ctx, cnxPath)) {
         return TARN_E_PIPE_BROKEN;
      }
      left -= slice;
      if (left <= 0) {
         return VMClientWaitFailed(client, host, TARN_E_TIMEOUT);
      }
   }
   char text[64] = "";
   TarnRet ret = Tarn_Get(ctx, status.c_str(), text, sizeof text);
   if (ret >= 0 && strcmp(text, "error") == 0) {
      int32_t code = TARN_E_FAIL;
      (void)Tarn_GetInt(ctx, (status + "/error").c_str(), &code);
      // A code of 0 or above would read as success, so it is replaced: -5 is passed on, 0 or 5
      // becomes TARN_E_FAIL.
      ret = code < 0 ? code : TARN_E_FAIL;
   }
   return ret < 0 ? ret : TARN_S_OK;
}


// Edits a request element so that the mounts below prefix are no longer present, submits it and
// waits for the status. TARN_S_OK means that something was unmounted, TARN_S_FALSE that nothing
// matched or the connection was lost. On failure the local copy stays.
TarnRet
VMClientRequestUnmount(VMClient *client, const char *cnxPath, const char *prefix,
                       Bool unsetLocal)
{
   VMClientCtx c(client);
   std::string pre = VMClientJoin(prefix, "");
   std::string cnx = VMClientJoin(cnxPath, "");
   std::string ms = cnx + MOUNT_STATE;
   /* A lost connection answers nothing: only the local copy can go. */
   bool lost = VMClientCnxLost(c.ctx, cnx);
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   std::string req;
   bool matched = false;
   TarnRet ret = TARN_S_OK;
   /* The new request element starts as a copy of the current mounts. */
   if (!lost && (ret = Tarn_NewArrayIndex(c.ctx, (ms + "req/#").c_str(), idx)) >= 0 &&
       (ret = Tarn_GetAbsPath(c.ctx, idx, abs)) >= 0) {
      req = VMClientJoin(abs, "");
      ret = VMClientWalk(c.ctx, req + "val/path/", [&](const std::string &el) -> TarnRet {
         std::string local = VMClientGet(c.ctx, el + "local");
         // Both sides end in a slash, so the prefix "/vm/1/" matches "/vm/1/mks/" but not
         // "/vm/12/".
         if (local.empty() || VMClientJoin(local, "").compare(0, pre.size(), pre) != 0) {
            return TARN_S_OK;
         }
         matched = true;
         TarnRet r = Tarn_SetBool(c.ctx, (el + "present").c_str(), FALSE);
         // The request leaves the local data alone; whether it goes is decided by unsetLocal
         // below.
         return r < 0 ? r : Tarn_SetBool(c.ctx, (el + "doUnset").c_str(), FALSE);
      });
      if (ret >= 0 && matched) {
         // Writing the request's path into "new" is what submits it, so this has to come after the
         // edits.
         ret = Tarn_Set(c.ctx, (ms + "new").c_str(), req.c_str());
      }
      if (ret < 0 || !matched) {
         (void)Tarn_Unset(c.ctx, req.c_str());   /* nothing is submitted */
      }
   }
   if (ret >= 0 && matched) {
      ret = VMClientWaitRequest(client, c.ctx, cnx, req);
      (void)Tarn_Unset(c.ctx, req.c_str());
   }
   if (ret < 0) {
      return ret;
   }
   /* Also when nothing matched: the callers expect the local copy gone. */
   if (unsetLocal) {
      (void)Tarn_Unset(c.ctx, pre.c_str());
   }
   return matched ? TARN_S_OK : TARN_S_FALSE;
}


TarnRet
VMClientUnmountHost(VMClient *client, const char *hostPath)
{
   std::string hp = VMClientJoin(hostPath, "");
   auto m = client->hostMounts.find(hp);
   if (m == client->hostMounts.end() || m->second.state != 1) {
      return TARN_S_FALSE;
   }
   // From here a nested unmount returns TARN_S_FALSE and a mount TARN_E_IN_PROGRESS, until the
   // record is erased.
   m->second.state = 2;
   std::string cnx = m->second.cnxPath;
   VMClientHost *host = VMClientFindHost(client, cnx.c_str());
   // The connection's host record has to outlive its mounts; VMClientRemoveHost unmounts before it
   // deletes the host.
   ASSERT(host != NULL);
   TarnRet ret = TARN_S_OK;
   // The root of the local host services has just its record and list items dropped; its data
   // stays in the tree.
   if (hp != client->rootPath) {
      ret = VMClientRequestUnmount(client, cnx.c_str(), hp.c_str(), TRUE);
      // Also needed when the request failed, because VMClientRequestUnmount then returns before it
      // has unset anything, and the VM list would stay visible.
      VMClientCtx c(client);
      (void)Tarn_Unset(c.ctx, (hp + "vms/").c_str());
   }
   client->hostMounts.erase(hp);
   VMClientDropHostVMs(host, hp);
   return ret < 0 ? ret : TARN_S_OK;
}


// Releases what hangs on the connection before the connection itself, since the unmount requests
// still travel over it. Failures along the way do not stop the removal.
TarnRet
VMClientRemoveHost(VMClient *client, const char *cnxPath)
{
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return TARN_S_FALSE;
   }
   // Copied because the host is deleted before the name is used for the last time.
   std::string cnx = host->cnxPath;
   /* Every bound VM goes, whichever connection it came through. */
   while (!client->vms.empty()) {
      auto it = client->vms.begin();
      std::string vm = it->first;
      // A VM that is not in state 1, or whose release did not return TARN_S_OK, is erased here by
      // hand; otherwise the loop could meet the same entry forever.
      if (it->second.state != 1 || VMClient_DisconnectVM(client, vm.c_str(), 1) != TARN_S_OK) {
         client->vms.erase(vm);
      }
   }
   for (VMClientHostItem *it = host->hostList; it != NULL; it = it->next) {
      if (it->path != NULL) {
         VMClientUnmountHost(client, it->path);
      }
   }
   client->hosts.erase(cnx);
   delete host;
   Tarn_RemoveConnection(Tarn_GetDb(client->ctx), cnx.c_str());
   return TARN_S_OK;
}


// Finds the VM in the connection's list, mounts its host if needed and then the VM's subtrees. If
// a later step fails the VM record goes, but the host mount stays for other VMs.
TarnRet
VMClient_ConnectVM(VMClient *client, const char *cnxPath, const char *vmPath)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   auto v = client->vms.find(vm);
   if (v != client->vms.end()) {
      return v->second.state == 1 ? TARN_S_OK : TARN_E_IN_PROGRESS;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return TARN_E_INVALID_ARG;
   }
   std::string hostPath;
   bool found = false;
   for (VMClientVMItem *it = host->vmList; it != NULL && !found; it = it->next) {
      if (it->vmPath != NULL && VMClientJoin(it->vmPath, "") == vm) {
         found = true;
         hostPath = it->hostPath != NULL ? it->hostPath : "";
      }
   }
   /* A server's item without a host cannot be bound. */
   if (!found || hostPath.empty()) {
      return TARN_E_INVALID_ARG;
   }
   // Entered before the waits below, so a second connect for this VM gets TARN_E_IN_PROGRESS. The
   // connection path in it marks the VM as a server's.
   VMClientVM &rec = client->vms[vm];
   rec.hostCnxPath = cnxPath;
   TarnRet ret = VMClientMountHost(client, cnxPath, hostPath.c_str());
   if (ret >= 0 && host->legacy) {
      ret = VMClientConnectLegacyVM(client, host, vm);
   } else if (ret >= 0) {
      // The "mks" subtree is not among these; the display is mounted separately by
      // VMClient_AttachMKS.
      static const char *const keys[] = { "cfgPath", "ryx", "msg", "led", "guest", "status",
                                          "user", "cmd", "snapshot" };
      ret = VMClientRequestMounts(client, cnxPath, vm, keys, sizeof keys / sizeof keys[0]);
      if (ret >= 0) {
         VMClientCtx c(client);
         ret = Tarn_Set(c.ctx, (vm + "host").c_str(), VMClientJoin(hostPath, "").c_str());
         if (ret >= 0) {
            ret = Tarn_SetBool(c.ctx, (vm + "present").c_str(), TRUE);
         }
      }
      if (ret < 0) {
         // Takes back the subtrees that were mounted before the failure, together with their local
         // copy.
         VMClientRequestUnmount(client, cnxPath, vm.c_str(), TRUE);
      }
   }
   if (ret < 0) {
      client->vms.erase(vm);
      return ret;
   }
   client->vms[vm].state = 1;
   return TARN_S_OK;
}


// Mounts one subtree after the other and stops at the first real failure. Earlier mounts are left
// in place, so undoing them is the caller's part.
TarnRet
VMClientRequestMounts(VMClient *client, const char *cnxPath, const std::string &vm,
                      const char *const *keys, size_t count)
{
   TarnRet ret = TARN_S_OK;
   for (size_t i = 0; ret >= 0 && i < count; i++) {
      VMClientCtx c(client);
      std::string p = VMClientJoin(vm, keys[i]);
      ret = Tarn_Mount(c.ctx, cnxPath, p.c_str(), p.c_str(), client->waitMs);
      if (ret == TARN_E_NOT_FOUND) {
         ret = TARN_S_OK;   /* the server's VM has no such subtree yet */
      }
      ret = VMClientWaitFailed(client, VMClientFindHost(client, cnxPath), ret);
   }
   return ret;
}


// Takes the display down, then unmounts a server's VM or hands a local one back to the host
// services. The record is erased whatever the result, so a failed release is reported but cannot
// be repeated; a second call returns TARN_S_FALSE.
TarnRet
VMClient_DisconnectVM(VMClient *client, const char *vmPath, int reason)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   auto v = client->vms.find(vm);
   if (v == client->vms.end() || v->second.state != 1) {
      return TARN_S_FALSE;
   }
   v->second.state = 2;
   // Must come first: detaching a claimed display looks up this VM's connection in client->vms.
   VMClient_DetachMKS(client, vm.c_str());
   std::string cnx = v->second.hostCnxPath;
   std::string vmCnx = v->second.vmCnxPath;
   TarnRet ret = TARN_S_OK;
   if (!cnx.empty()) {
      ret = VMClientRequestUnmount(client, vmCnx.empty() ? cnx.c_str() : vmCnx.c_str(),
                                   vm.c_str(), TRUE);
      // Removes a connection that belongs to this VM alone. The host's shared one stays, since
      // other VMs may be using it.
      if (!vmCnx.empty() && vmCnx != cnx) {
         Tarn_RemoveConnection(Tarn_GetDb(client->ctx), vmCnx.c_str());
      }
   } else {
      ret = VMHS_UnmanageVM(client->hostSvc, vm.c_str(), reason != 0);
   }
   client->vms.erase(vm);
   return ret < 0 ? ret : TARN_S_OK;
}


// buf must hold TARN_PATH_SIZE bytes and stays untouched on TARN_S_FALSE. The path is given even
// while the mount is still being made.
TarnRet
VMClient_GetHostMountCnx(VMClient *client, const char *hostPath, char *buf)
{
   auto m = client->hostMounts.find(VMClientJoin(hostPath, ""));
   if (m == client->hostMounts.end()) {
      return TARN_S_FALSE;
   }
   snprintf(buf, TARN_PATH_SIZE, "%s", m->second.cnxPath.c_str());
   return TARN_S_OK;
}


TarnRet
VMClient_GetVMCnx(VMClient *client, const char *vmPath, char *buf)
{
   auto v = client->vms.find(VMClientJoin(vmPath, ""));
   // A local VM has a record without a connection and so gives TARN_S_FALSE, just like an unknown
   // one.
   if (v == client->vms.end() || v->second.hostCnxPath.empty()) {
      return TARN_S_FALSE;
   }
   snprintf(buf, TARN_PATH_SIZE, "%s", v->second.hostCnxPath.c_str());
   return TARN_S_OK;
}


/* Local VMs, teams and hot fixes, through the host services. */

/* A host-services failure's text as the client's. */
static TarnRet
VMClientHostSvcFailed(VMClient *client, TarnRet ret)
{
   const char *msg = VMHS_GetLastErrorMsg(client->hostSvc);
   if (ret < 0 && msg != NULL) {
      VMClientSetError(client, "%s", msg);
   }
   return ret;
}


// vmPath must have room for TARN_PATH_SIZE bytes and is written on success only; it ends in a
// slash, the form used as key in client->vms.
TarnRet
VMClient_ManageVM(VMClient *client, const char *cfgPath, uint32_t flags, int arg, char *vmPath)
{
   VMClientClearError(client);
   char path[TARN_PATH_SIZE];
   TarnRet ret = VMHS_ManageVM(client->hostSvc, cfgPath,
                               flags & (VMHS_MANAGE_LAUNCH | VMHS_MANAGE_NO_MKS), arg, path);
   if (ret < 0) {
      return VMClientHostSvcFailed(client, ret);
   }
   std::string vm = VMClientJoin(path, "");
   VMClientVM &rec = client->vms[vm];
   rec.state = 1;
   // The full flags are kept although the host services get just two of them: VMClient_AttachMKS
   // later reads the top bit from here.
   rec.flags = flags;
   snprintf(vmPath, TARN_PATH_SIZE, "%s", vm.c_str());
   return TARN_S_OK;
}


// VMClient_DisconnectVM only starts the release of a local VM; this call also waits until
// "cfgStatus" reads "unmanaged". A VM that was not bound gives TARN_S_FALSE there, and the wait is
// still made.
TarnRet
VMClient_UnmanageVMAndWait(VMClient *client, const char *vmPath)
{
   std::string vm = VMClientJoin(vmPath, "");
   TarnRet ret = VMClient_DisconnectVM(client, vm.c_str(), 0);
   if (ret < 0) {
      return ret;
   }
   VMClientCtx c(client);
   (void)Tarn_SetCurrentPath(c.ctx, vm.c_str());
   ret = Tarn_WaitForChange(c.ctx, "cfgStatus", "unmanaged", TRUE, (int32_t)client->waitMs);
   if (ret == TARN_S_FALSE || ret == TARN_E_TIMEOUT) {
      VMClientSetError(client, "The virtual machine %s was not released within %u seconds",
                       vm.c_str(), (client->waitMs + 999) / 1000);
      return TARN_E_MESSAGE;
   }
   return ret < 0 ? ret : TARN_S_OK;
}


// Manages a VM again from the configuration path still in the tree. If the status is anything but
// "unmanaged", even empty, there is nothing to do and TARN_S_OK is returned.
TarnRet
VMClient_RemanageVM(VMClient *client, const char *vmPath)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   std::string cfg, status;
   {
      VMClientCtx c(client);
      cfg = VMClientGet(c.ctx, vm + "cfgPath");
      status = VMClientGet(c.ctx, vm + "cfgStatus");
   }
   if (cfg.empty()) {
      return TARN_E_INVALID_ARG;
   }
   if (strcasecmp(status.c_str(), "unmanaged") != 0) {
      return TARN_S_OK;
   }
   char path[TARN_PATH_SIZE];
   // The VM is managed with flags 0, so flags given to an earlier VMClient_ManageVM are not
   // carried over.
   return VMClient_ManageVM(client, cfg.c_str(), 0, 0, path);
}


TarnRet
VMClient_UnlockVM(VMClient *client, const char *vmPath, const char *password, void *a, void *b)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   auto v = client->vms.find(vm);
   if (v == client->vms.end() || v->second.state != 1) {
      return TARN_S_FALSE;
   }
   return VMClientHostSvcFailed(client, VMHS_UnlockVM(client->hostSvc, vm.c_str(), password, a,
                                                      b));
}


static TarnRet
VMClientRecordManaged(VMClient *client, std::map<std::string, VMClientManaged> &table,
                      TarnRet ret, const char *path, int value)
{
   if (ret < 0) {
      return VMClientHostSvcFailed(client, ret);
   }
   // Managing the same path again keeps the first entry along with its value; the new value is not
   // stored.
   if (table.find(path) == table.end()) {
      VMClientManaged &rec = table[path];
      rec.state = 1;
      rec.value = value;
   }
   return TARN_S_OK;
}


// Shared by projects and hot fixes, which differ in their table and the host-services call. The
// entry goes even if that call fails, and the failure's text becomes the client's.
static TarnRet
VMClientUnmanage(VMClient *client, std::map<std::string, VMClientManaged> &table,
                 const char *path, TarnRet (*unmanage)(VMHS *, const char *))
{
   VMClientClearError(client);
   auto m = table.find(path != NULL ? path : "");
   if (m == table.end() || m->second.state != 1) {
      return TARN_S_FALSE;
   }
   m->second.state = 2;
   TarnRet ret = unmanage(client->hostSvc, path);
   table.erase(m);
   return VMClientHostSvcFailed(client, ret);
}


// path is filled in by the host services and serves as the table key, so VMClient_UnmanageProj
// must be given that same path and not cfgPath.
TarnRet
VMClient_ManageProj(VMClient *client, const char *cfgPath, int value, char *path)
{
   VMClientClearError(client);
   TarnRet ret = VMHS_ManageProj(client->hostSvc, cfgPath, 0, path);
   return VMClientRecordManaged(client, client->projects, ret, path, value);
}


TarnRet
VMClient_UnmanageProj(VMClient *client, const char *path)
{
   return VMClientUnmanage(client, client->projects, path, VMHS_UnmanageProj);
}


TarnRet
VMClient_ManageHotFix(VMClient *client, const char *cfgPath, int value, char *path)
{
   VMClientClearError(client);
   TarnRet ret = VMHS_ManageHotFix(client->hostSvc, cfgPath, 0, NULL, path);
   return VMClientRecordManaged(client, client->hotFixes, ret, path, value);
}


TarnRet
VMClient_UnmanageHotFix(VMClient *client, const char *path)
{
   return VMClientUnmanage(client, client->hotFixes, path, VMHS_UnmanageHotFix);
}


// Needs a hot fix that VMClient_ManageHotFix has recorded; an unknown path or one being released
// gives TARN_S_FALSE without reaching the host services.
TarnRet
VMClient_HotFixOp(VMClient *client, const char *path, const char *value)
{
   auto m = client->hotFixes.find(path != NULL ? path : "");
   if (m == client->hotFixes.end() || m->second.state != 1) {
      return TARN_S_FALSE;
   }
   return VMHS_HotFixOp(client->hostSvc, path, value);
}
