/*
 * Private state of the VM client, shared by its files.
 *
 * Tables are keyed by absolute Tarn paths; std::map keeps them in key
 * order, which is the order connections are searched for reuse.
 * Record states: 0 under way (binding, mounting), 1 done, 2 releasing; a
 * record in 0 or 2 makes a second bind or mount answer -50.
 */
#ifndef QARSEN_VMCLIENT_VMCLIENTINT_H
#define QARSEN_VMCLIENT_VMCLIENTINT_H

#include <string.h>

#include <map>
#include <string>

#include "vmclient/vmclient.h"
#include "vmhostsvcs/vmhostsvcs.h"

/* One server connection, keyed by its Tarn connection path. */
struct VMClientHost {
   std::string cnxPath;
   bool hasUrl = false;          /* false for the local server */
   std::string url;
   std::string hostArg;
   bool hasUser = false;
   std::string user;
   std::string password;         /* wiped when the record goes */
   VMClientHostItem *hostList = nullptr;
   VMClientVMItem *vmList = nullptr;
   bool legacy = false;
   bool ssl = false;
   ~VMClientHost();
};

struct VMClientVM {
   int state = 0;
   uint32_t flags = 0;
   std::string hostCnxPath;      /* "" for a local VM */
};

struct VMClientHostMount {
   int state = 0;
   std::string cnxPath;
};

struct VMClient {
   uint32_t flags = 0;
   ITarnPoll *poll = nullptr;
   TarnCtx *ctx = nullptr;
   VMHS *hostSvc = nullptr;
   char *lastError = nullptr;
   uint32_t waitMs = VMCLIENT_WAIT_MS;
   std::string rootPath;         /* the local host-services root */
   std::map<std::string, VMClientHost *> hosts;
   std::map<std::string, VMClientHostMount> hostMounts;
   std::map<std::string, VMClientVM> vms;
};

/* The canonical URL of a host text; -6 bad or missing host, -44 other protocol (*errText). */
TarnRet VMClientCanonURL(const char *text, char *url, size_t urlSize, char **errText);

void VMClientSetError(VMClient *client, const char *fmt, ...) PRINTF_DECL(2, 3);
void VMClientClearError(VMClient *client);
/* The text naming a server in messages: its URL, or "the local server". */
std::string VMClientServerName(const VMClientHost *host);
/* A bounded wait's time-out (1 or -41) as -44 with a text naming the server; else ret. */
TarnRet VMClientWaitFailed(VMClient *client, const VMClientHost *host, TarnRet ret);
/* Joins a directory path ending with "/" and a key into "dir/key/". */
std::string VMClientJoin(const std::string &dir, const std::string &key);
/* A clone of the client's context (user and callback parameters); NULL when out of memory. */
TarnCtx *VMClientCloneCtx(VMClient *client);
/* The connection record, or NULL. */
VMClientHost *VMClientFindHost(VMClient *client, const char *cnxPath);
void VMClientFreeVMItems(VMClientVMItem *list);

/*
 * Calls fn with the absolute path of every element below dir, in key order
 * (schema placeholders skipped); stops at fn's first negative result.
 */
template <typename Fn>
inline TarnRet
VMClientWalk(TarnCtx *ctx, const std::string &dir, Fn fn)
{
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   TarnRet ret = Tarn_SetCurrentPath(ctx, "/");
   if (ret >= 0) {
      ret = Tarn_GetFirstChild(ctx, dir.c_str(), child);
   }
   while (ret == TARN_S_OK) {
      std::string abs = VMClientJoin(child, "");
      size_t n = abs.size();
      bool placeholder = abs.compare(n - 3, 3, "/#/") == 0 ||
                         (n >= 4 && abs.compare(n - 4, 4, "/##/") == 0);
      if (!placeholder && (ret = fn(abs)) < 0) {
         return ret;
      }
      ret = Tarn_GetNextSibling(ctx, abs.c_str(), next);
      memcpy(child, next, sizeof child);
   }
   return ret < 0 && ret != TARN_E_NOT_FOUND ? ret : TARN_S_OK;
}

/* Mounts (vmclientMount.cc). */
TarnRet VMClientMountHost(VMClient *client, const char *cnxPath, const char *hostPath);
TarnRet VMClientUnmountHost(VMClient *client, const char *hostPath);
TarnRet VMClientReadRegisteredVMs(VMClient *client, VMClientHost *host, const char *hostPath);
TarnRet VMClientRequestUnmount(VMClient *client, const char *cnxPath, const char *prefix,
                               Bool unsetLocal);
TarnRet VMClientRemoveHost(VMClient *client, const char *cnxPath);

#endif
