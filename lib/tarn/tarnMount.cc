/*
 * Client side of mounts: Tarn_Mount and Tarn_Unmount write a mount request
 * below the connection's mount-state nodes, point "new" at it and wait for
 * the connection's home to write the request's status.  Any context of the
 * database can do this, in any process sharing it.
 */

#include <string.h>

#include <string>

#include "misc/panic.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "user/log.h"

#define MOUNT_STATE "type/sub/mountState/"

/* Restores the context's current path on every way out. */
struct SavedPath {
   TarnCtx *ctx;
   char path[TARN_PATH_SIZE];
   bool ok;
   explicit SavedPath(TarnCtx *c) : ctx(c) { ok = Tarn_GetCurrentPath(c, path) == TARN_S_OK; }
   ~SavedPath()
   {
      if (ok) {
         (void)Tarn_SetCurrentPath(ctx, path);
      }
   }
};


/*
 * Waits for the request at reqPath to be handled: 0 "done", the stored code
 * for "error", -41 when timeoutMs passes first.
 */
static TarnRet
WaitRequest(TarnCtx *ctx, const char *reqPath, uint32_t timeoutMs)
{
   std::string status = std::string(reqPath) + "status/";
   TarnRet r = Tarn_WaitForChange(ctx, status.c_str(), "", FALSE, (int32_t)timeoutMs);
   if (r == TARN_S_FALSE) {
      return TARN_E_TIMEOUT;
   }
   if (r < 0) {
      return r;
   }
   char text[64];
   if ((r = Tarn_Get(ctx, status.c_str(), text, sizeof text)) < 0) {
      return r;
   }
   if (strcmp(text, "done") == 0) {
      return TARN_S_OK;
   }
   if (strcmp(text, "error") == 0) {
      int32_t code = TARN_E_FAIL;
      (void)Tarn_GetInt(ctx, (status + "error/").c_str(), &code);
      /* An "error" is never success, whatever code came with it. */
      return code < 0 ? code : TARN_E_FAIL;
   }
   /* Only the connection layer writes the status; anything else is a peer-free bug. */
   Warning("Mount request %s has unknown status %s\n", reqPath, text);
   return TARN_E_FAIL;
}


/* Makes a new request element; reqPath receives its absolute path. */
static TarnRet
NewRequest(TarnCtx *ctx, char *reqPath)
{
   char idx[TARN_PATH_SIZE];
   TarnRet r = Tarn_NewArrayIndex(ctx, MOUNT_STATE "req/#/", idx);
   if (r < 0) {
      return r;
   }
   r = Tarn_GetAbsPath(ctx, idx, reqPath);
   size_t n = strlen(reqPath);
   if (r >= 0 && n > 0 && reqPath[n - 1] != '/') {
      if (n + 1 >= TARN_PATH_SIZE) {
         return TARN_E_INVALID_PATH;
      }
      reqPath[n] = '/';
      reqPath[n + 1] = '\0';
   }
   return r;
}


TarnRet
Tarn_Mount(TarnCtx *ctx, const char *cnxPath, const char *remotePath, const char *localPath,
           uint32_t timeoutMs)
{
   SavedPath saved(ctx);
   if (!saved.ok || Tarn_SetCurrentPath(ctx, cnxPath) != TARN_S_OK) {
      Warning("TarnMnt_Mount: Could not get current path.\n");
      return TARN_E_FAIL;
   }

   char elem[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   char local[TARN_PATH_SIZE], remote[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(ctx, MOUNT_STATE "val/path/", elem);
   while (r == TARN_S_OK && Tarn_GetNextSibling(ctx, elem, next) == TARN_S_OK) {
      strcpy(elem, next);
      std::string e(elem);
      if (Tarn_Get(ctx, (e + "local/").c_str(), local, sizeof local) < 0) {
         local[0] = '\0';
      }
      if (Tarn_Get(ctx, (e + "remote/").c_str(), remote, sizeof remote) < 0) {
         remote[0] = '\0';
      }
      if (strcmp(local, localPath) == 0) {
         Warning("The local path %s is busy. Remote path %s is already mounted there.\n",
                 localPath, remote);
         return TARN_E_FAIL;
      }
      if (strcmp(remote, remotePath) == 0) {
         Warning("Remote path %s is already mounted at %s. Multiple mounts not supported.\n",
                 remotePath, local);
         return TARN_E_FAIL;
      }
   }

   char req[TARN_PATH_SIZE];
   if ((r = NewRequest(ctx, req)) < 0) {
      return r;
   }
   std::string rq(req);
   char item[TARN_PATH_SIZE];
   if ((r = Tarn_NewArrayIndex(ctx, (rq + "val/path/#/").c_str(), item)) >= 0) {
      char absItem[TARN_PATH_SIZE];
      r = Tarn_GetAbsPath(ctx, item, absItem);
      std::string it = absItem;
      if (!it.empty() && it.back() != '/') {
         it += '/';
      }
      if (r >= 0 && (r = Tarn_Set(ctx, (it + "local/").c_str(), localPath)) >= 0 &&
          (r = Tarn_Set(ctx, (it + "remote/").c_str(), remotePath)) >= 0) {
         r = Tarn_Set(ctx, MOUNT_STATE "new/", req);
      }
   }
   if (r >= 0) {
      r = WaitRequest(ctx, req, timeoutMs);
   }
   (void)Tarn_Unset(ctx, req);
   return r;
}


TarnRet
Tarn_Unmount(TarnCtx *ctx, const char *cnxPath, const char *localPath, Bool doUnset)
{
   SavedPath saved(ctx);
   char absLocal[TARN_PATH_SIZE] = "";
   if (!saved.ok || (localPath != NULL && Tarn_GetAbsPath(ctx, localPath, absLocal) < 0) ||
       Tarn_SetCurrentPath(ctx, cnxPath) != TARN_S_OK) {
      Warning("TarnMnt_Mount: Could not get current path.\n");
      return TARN_E_FAIL;
   }
   char req[TARN_PATH_SIZE];
   TarnRet r = NewRequest(ctx, req);
   if (r < 0) {
      return r;
   }
   std::string rq(req);
   char elem[TARN_PATH_SIZE], next[TARN_PATH_SIZE], local[TARN_PATH_SIZE];
   /* The request's list derives from the current mounts. */
   r = Tarn_GetFirstChild(ctx, (rq + "val/path/").c_str(), elem);
   while (r == TARN_S_OK && Tarn_GetNextSibling(ctx, elem, next) == TARN_S_OK) {
      strcpy(elem, next);
      std::string e(elem);
      if (Tarn_Get(ctx, (e + "local/").c_str(), local, sizeof local) < 0) {
         continue;
      }
      if (localPath == NULL || strcmp(local, absLocal) == 0) {
         if ((r = Tarn_SetBool(ctx, (e + "present/").c_str(), FALSE)) < 0 ||
             (r = Tarn_SetBool(ctx, (e + "doUnset/").c_str(), doUnset)) < 0) {
            return r;
         }
      }
   }
   if ((r = Tarn_Set(ctx, MOUNT_STATE "new/", req)) >= 0) {
      r = WaitRequest(ctx, req, 10000);
   }
   if (doUnset) {
      (void)Tarn_Unset(ctx, req);
   }
   return r;
}
