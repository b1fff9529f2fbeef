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

#include <string>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

#define MOUNT_STATE "type/sub/mountState/"

/* Frees a clone of the client's context on every way out. */
struct VMClientCtx {
   TarnCtx *ctx;
   explicit VMClientCtx(VMClient *client) : ctx(VMClientCloneCtx(client))
   {
      ASSERT_MEM_ALLOC(ctx);
      (void)Tarn_SetCurrentPath(ctx, "/");
   }
   ~VMClientCtx() { Tarn_FreeCtx(ctx); }
};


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
   VMClientVMItem **p = &host->vmList;
   while (*p != NULL) {
      VMClientVMItem *it = *p;
      if (it->hostPath != NULL && hostPath == it->hostPath) {
         *p = it->next;
         it->next = NULL;
         VMClientFreeVMItems(it);
      } else {
         p = &it->next;
      }
   }
}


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
   VMClientHostMount &rec = client->hostMounts[hp];
   rec.cnxPath = cnxPath;
   TarnRet ret;
   {
      VMClientCtx c(client);
      ret = Tarn_Mount(c.ctx, cnxPath, hp.c_str(), hp.c_str(), client->waitMs);
   }
   if (ret < 0) {
      client->hostMounts.erase(hp);
      return VMClientWaitFailed(client, VMClientFindHost(client, cnxPath), ret);
   }
   client->hostMounts[hp].state = 1;
   ret = VMClientReadRegisteredVMs(client, host, hp.c_str());
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMClientRequestUnmount(VMClient *client, const char *cnxPath, const char *prefix,
                       Bool unsetLocal)
{
   VMClientCtx c(client);
   std::string pre = VMClientJoin(prefix, "");
   std::vector<std::string> locals;
   TarnRet ret = VMClientWalk(c.ctx, std::string(cnxPath) + MOUNT_STATE "val/path/",
                              [&](const std::string &el) {
      std::string local = VMClientGet(c.ctx, el + "local");
      if (!local.empty() && local.compare(0, pre.size(), pre) == 0) {
         locals.push_back(local);
      }
      return TARN_S_OK;
   });
   if (ret < 0) {
      return ret;
   }
   if (locals.empty()) {
      /* Nothing is mounted there: the callers still expect the copy gone. */
      if (unsetLocal) {
         (void)Tarn_Unset(c.ctx, pre.c_str());
      }
      return TARN_S_FALSE;
   }
   ret = TARN_S_OK;
   for (const std::string &local : locals) {
      TarnRet r = VMClientWaitFailed(client, VMClientFindHost(client, cnxPath),
                                     Tarn_Unmount(c.ctx, cnxPath, local.c_str(), unsetLocal));
      if (r < 0 && ret >= 0) {
         ret = r;
      }
   }
   if (ret >= 0 && unsetLocal) {
      (void)Tarn_Unset(c.ctx, pre.c_str());
   }
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMClientUnmountHost(VMClient *client, const char *hostPath)
{
   std::string hp = VMClientJoin(hostPath, "");
   auto m = client->hostMounts.find(hp);
   if (m == client->hostMounts.end() || m->second.state != 1) {
      return TARN_S_FALSE;
   }
   m->second.state = 2;
   std::string cnx = m->second.cnxPath;
   VMClientHost *host = VMClientFindHost(client, cnx.c_str());
   ASSERT(host != NULL);
   TarnRet ret = TARN_S_OK;
   if (hp != client->rootPath) {
      ret = VMClientRequestUnmount(client, cnx.c_str(), hp.c_str(), TRUE);
      VMClientCtx c(client);
      (void)Tarn_Unset(c.ctx, (hp + "vms/").c_str());
   }
   client->hostMounts.erase(hp);
   VMClientDropHostVMs(host, hp);
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMClientRemoveHost(VMClient *client, const char *cnxPath)
{
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return TARN_S_FALSE;
   }
   std::string cnx = host->cnxPath;
   /* Every bound VM goes, whichever connection it came through. */
   while (!client->vms.empty()) {
      auto it = client->vms.begin();
      std::string vm = it->first;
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
   VMClientVM &rec = client->vms[vm];
   rec.hostCnxPath = cnxPath;
   TarnRet ret = VMClientMountHost(client, cnxPath, hostPath.c_str());
   bool mounted = false;
   static const char *const keys[] = { "cfgPath", "ryx", "msg", "led", "guest", "status",
                                       "user", "cmd", "snapshot" };
   for (size_t i = 0; ret >= 0 && i < sizeof keys / sizeof keys[0]; i++) {
      VMClientCtx c(client);
      std::string p = VMClientJoin(vm, keys[i]);
      ret = Tarn_Mount(c.ctx, cnxPath, p.c_str(), p.c_str(), client->waitMs);
      if (ret == TARN_E_NOT_FOUND) {
         ret = TARN_S_OK;   /* the server's VM has no such subtree yet */
      }
      mounted = mounted || ret >= 0;
      ret = VMClientWaitFailed(client, host, ret);
   }
   if (ret >= 0) {
      VMClientCtx c(client);
      ret = Tarn_Set(c.ctx, (vm + "host").c_str(), VMClientJoin(hostPath, "").c_str());
      if (ret >= 0) {
         ret = Tarn_SetBool(c.ctx, (vm + "present").c_str(), TRUE);
      }
   }
   if (ret < 0) {
      if (mounted) {
         VMClientRequestUnmount(client, cnxPath, vm.c_str(), TRUE);
      }
      client->vms.erase(vm);
      return ret;
   }
   client->vms[vm].state = 1;
   return TARN_S_OK;
}


TarnRet
VMClient_DisconnectVM(VMClient *client, const char *vmPath, int reason)
{
   (void)reason;   /* only the host services take a reason, for local VMs */
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   auto v = client->vms.find(vm);
   if (v == client->vms.end() || v->second.state != 1) {
      return TARN_S_FALSE;
   }
   v->second.state = 2;
   std::string cnx = v->second.hostCnxPath;
   TarnRet ret = TARN_S_OK;
   if (!cnx.empty()) {
      ret = VMClientRequestUnmount(client, cnx.c_str(), vm.c_str(), TRUE);
   }
   client->vms.erase(vm);
   return ret < 0 ? ret : TARN_S_OK;
}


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
   if (v == client->vms.end() || v->second.hostCnxPath.empty()) {
      return TARN_S_FALSE;
   }
   snprintf(buf, TARN_PATH_SIZE, "%s", v->second.hostCnxPath.c_str());
   return TARN_S_OK;
}
