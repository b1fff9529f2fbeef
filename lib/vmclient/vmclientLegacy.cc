/*
 * Older servers, reached through the compatibility program
 * "qarsen-compat": it speaks the server's own protocol over the daemon
 * connection handed to it and serves the server's data as a Tarn database
 * on a socket pair, like a server connection.  One program runs per
 * connection: the server's record is carried by the connection of one of
 * its VMs (the carrier), and every other bound VM gets one of its own.
 */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "misc/panic.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

/* The buffer the start string must fit. */
#define COMPAT_START_SIZE 510
#define COMPAT_EXIT_WAIT_MS 3000u


std::string
VMClientHostUUID(const char *url)
{
   uint8_t digest[20];
   CryptoError err = CryptoHash_Compute(CryptoHash_SHA_1, url, strlen(url), digest,
                                        sizeof digest);
   ASSERT(err == CRYPTO_ERROR_SUCCESS);
   unsigned long long v = 0;
   for (int i = 7; i >= 0; i--) {
      v = v << 8 | digest[i];
   }
   char text[17];
   snprintf(text, sizeof text, "%.16llx", v);
   return text;
}


/*
 * One compatibility connection: for the VM (service "ui" with its
 * configuration) or, without one, for the server (service "server").
 */
static TarnRet
VMClientCompatConnect(VMClient *client, const char *url, const char *user, const char *password,
                      const char *vmPath, const char *cfgPath, char *cnxPath, Bool *ssl)
{
   std::string program, host, key;
   int port = 0;
   if (VMClientProgramBeside(client, "qarsen-compat", &program) < 0) {
      VMClientSetError(client, "Cannot find the compatibility program");
      return TARN_E_MESSAGE;
   }
   /* Checked before any connection or fork, so that the reason is plain. */
   if (access(program.c_str(), X_OK) != 0) {
      VMClientSetError(client, "Cannot find executable file \"%s\"", program.c_str());
      return TARN_E_MESSAGE;
   }
   TarnRet ret = VMClientSplitHostPort(url, &host, &port);
   if (ret >= 0 && vmPath != NULL) {
      ret = VMClientVMKey(vmPath, &key);
      if (ret >= 0 && (cfgPath == NULL || cfgPath[0] == '\0')) {
         ret = TARN_E_INVALID_ARG;
      }
   }
   if (ret < 0) {
      return ret;
   }
   std::string uuid = VMClientHostUUID(url);
   int daemonFd = -1, db[2] = { -1, -1 };
   char *text = NULL;
   ret = VMClientCnxConnect(host.c_str(), port, vmPath != NULL ? "ui" : "server",
                            vmPath != NULL ? cfgPath : NULL, user, password, &daemonFd, ssl, NULL,
                            NULL, &text);
   if (ret >= 0) {
      ret = VMClientSocketPair(db, true, &text);
   }
   pid_t pid = 0;
   if (ret >= 0) {
      char start[COMPAT_START_SIZE];
      int n = vmPath != NULL
         ? snprintf(start, sizeof start, "tarnPipeHandle=%d; hostUUID=%s; hostName=%s; vm=%s",
                    db[1], uuid.c_str(), host.c_str(), key.c_str())
         : snprintf(start, sizeof start, "tarnPipeHandle=%d; hostUUID=%s; hostName=%s", db[1],
                    uuid.c_str(), host.c_str());
      if (n < 0 || (size_t)n >= sizeof start) {
         ret = TARN_E_INVALID_ARG;
      } else {
         std::vector<std::string> args = { program, "-@", start, "-H", std::to_string(daemonFd),
                                           *ssl ? "" : "-I",
                                           (client->flags & VMCLIENT_FLAG_COMPAT_U) ? "-U" : "" };
         if (vmPath != NULL) {
            args.push_back("-c");
            args.push_back(cfgPath);
         }
         Log("VMClient: starting the compatibility program for %s\n", url);
         ret = VMClientSpawn(args, { db[1], daemonFd }, &pid, &text);
      }
   }
   if (db[1] >= 0) {
      close(db[1]);
   }
   if (daemonFd >= 0) {
      close(daemonFd);
   }
   if (ret >= 0) {
      int fd = db[0];
      db[0] = -1;
      std::string what = std::string("The compatibility program for ") + url;
      ret = VMClientAddPipe(client->ctx, client->poll, fd, client->waitMs, what.c_str(), cnxPath,
                            &text);
   }
   if (db[0] >= 0) {
      close(db[0]);
   }
   if (ret < 0 && pid > 0) {
      kill(pid, SIGTERM);
      VMClientReap(pid, std::min<uint32_t>(COMPAT_EXIT_WAIT_MS, client->waitMs),
                   "VMClientCompatConnect");
   }
   VMClientTakeError(client, text);
   return ret;
}


TarnRet
VMClientConnectLegacy(VMClient *client, const char *hostText, const char *user,
                      const char *password, char *cnxPath)
{
   ASSERT(hostText != NULL);
   char url[TARN_PATH_SIZE];
   char *text = NULL;
   TarnRet ret = VMClientCanonURL(hostText, url, sizeof url, &text);
   if (ret < 0) {
      VMClientTakeError(client, text);
      return ret;
   }
   VMClientHost *h = new VMClientHost;
   h->hasUrl = true;
   h->url = url;
   h->hostArg = hostText;
   h->hasUser = user != NULL;
   h->user = user != NULL ? user : "";
   h->password = password != NULL ? password : "";
   h->legacy = true;

   /* The server-level connection only reads the lists. */
   char serverCnx[TARN_PATH_SIZE];
   Bool ssl = FALSE;
   ret = VMClientCompatConnect(client, url, user, password, NULL, NULL, serverCnx, &ssl);
   if (ret >= 0) {
      h->cnxPath = serverCnx;
      ret = VMClientMountRmtDbInfo(client, h);
      if (ret >= 0) {
         ret = VMClientQuery(client, h, VMCLIENT_QUERY_HOSTS);
      }
      if (ret >= 0) {
         ret = VMClientQuery(client, h, VMCLIENT_QUERY_VMS);
      }
      Tarn_RemoveConnection(Tarn_GetDb(client->ctx), serverCnx);
      h->cnxPath.clear();
   }
   if (ret == TARN_S_FALSE) {
      VMClientSetError(client, "Failed to query for the list of hosts. errCode = %s",
                       Tarn_GetErrorText(TARN_E_NOT_FOUND));
      ret = TARN_E_MESSAGE;
   }
   for (VMClientVMItem *it = h->vmList; ret >= 0 && it != NULL && h->cnxPath.empty();
        it = it->next) {
      if (it->vmPath == NULL) {
         continue;
      }
      char vmCnx[TARN_PATH_SIZE];
      Bool vmSsl = FALSE;
      if (VMClientCompatConnect(client, url, user, password, it->vmPath, it->cfgPath, vmCnx,
                                &vmSsl) >= 0) {
         h->cnxPath = vmCnx;
         h->ssl = vmSsl;
         h->carrierVM = VMClientJoin(it->vmPath, "");
      }
   }
   if (ret >= 0 && h->cnxPath.empty()) {
      VMClientSetError(client, "The remote host does not have any suitable registered VMs");
      ret = TARN_E_MESSAGE;
   }
   if (ret < 0) {
      delete h;
      return ret;
   }
   VMClientClearError(client);
   client->hosts[h->cnxPath] = h;
   snprintf(cnxPath, TARN_PATH_SIZE, "%s", h->cnxPath.c_str());
   return TARN_S_OK;
}


TarnRet
VMClientConnectLegacyVM(VMClient *client, VMClientHost *host, const std::string &vm)
{
   ASSERT(host->legacy);
   std::string cnx = host->cnxPath;
   if (vm != host->carrierVM) {
      const char *cfg = NULL;
      for (VMClientVMItem *it = host->vmList; it != NULL && cfg == NULL; it = it->next) {
         if (it->vmPath != NULL && VMClientJoin(it->vmPath, "") == vm) {
            cfg = it->cfgPath;
         }
      }
      char vmCnx[TARN_PATH_SIZE];
      Bool ssl = FALSE;
      TarnRet ret = VMClientCompatConnect(client, host->url.c_str(),
                                          host->hasUser ? host->user.c_str() : NULL,
                                          host->password.c_str(), vm.c_str(), cfg, vmCnx, &ssl);
      if (ret < 0) {
         return ret;
      }
      cnx = vmCnx;
   }
   static const char *const keys[] = { "cfgPath", "ryx", "msg", "led", "guest", "status",
                                       "cmd" };
   TarnRet ret = VMClientRequestMounts(client, cnx.c_str(), vm, keys, sizeof keys / sizeof *keys);
   bool mounted = ret >= 0;
   if (ret >= 0) {
      TarnCtx *ctx = VMClientCloneCtx(client);
      ASSERT_MEM_ALLOC(ctx);
      std::string hostPath;
      for (VMClientVMItem *it = host->vmList; it != NULL; it = it->next) {
         if (it->vmPath != NULL && it->hostPath != NULL && VMClientJoin(it->vmPath, "") == vm) {
            hostPath = VMClientJoin(it->hostPath, "");
         }
      }
      (void)Tarn_SetCurrentPath(ctx, "/");
      ret = Tarn_Set(ctx, (vm + "host").c_str(), hostPath.c_str());
      if (ret >= 0) {
         ret = Tarn_SetBool(ctx, (vm + "present").c_str(), TRUE);
      }
      Tarn_FreeCtx(ctx);
   }
   auto v = client->vms.find(vm);
   ASSERT(v != client->vms.end() && v->second.state == 0);
   if (ret < 0) {
      if (mounted) {
         VMClientRequestUnmount(client, cnx.c_str(), vm.c_str(), TRUE);
      }
      if (cnx != host->cnxPath) {
         Tarn_RemoveConnection(Tarn_GetDb(client->ctx), cnx.c_str());
      }
      return ret;
   }
   v->second.vmCnxPath = cnx;
   return TARN_S_OK;
}
