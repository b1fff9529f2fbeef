/*
 * Command framework: the registry that binds operation names to handlers,
 * the change callback that runs them, and the status writer.
 *
 * The registry holds one handler table per command array, keyed by the
 * array path (".../cmd/"); each table is keyed by operation name.  An
 * array is watched (one Tarn callback on ".../cmd/##/op/") exactly while
 * its table is not empty, so a change reaches the registry once, however
 * many operations the array serves.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "impersonate/impersonate.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicy.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

/* Tarn callback flags of an array watch: updates, suppressible. */
#define VMHSCMD_CB_FLAGS (TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE)

struct VMHSCmdHandler {
   VMHSCmdFn fn;
   VMHSCmdDataFn dataFn;
   Bool async;
   Bool needsIdentity;
   std::string name;          /* as given at registration */
   void *data;                /* not owned */
};

typedef std::map<std::string, VMHSCmdHandler> VMHSCmdTable;

struct VMHSCmd {
   TarnCtx *ctx;
   VMHS *vmhs;
   std::map<std::string, VMHSCmdTable> arrays;   /* array path -> operations */
};

/* The three names a registration's path yields. */
struct VMHSCmdNames {
   char opName[TARN_PATH_SIZE];
   char cbPath[TARN_PATH_SIZE];    /* ".../cmd/##/op/" */
   char arrayKey[TARN_PATH_SIZE];  /* ".../cmd/" */
};

static void VMHSCmdCb(void *cbCtx, void *cbData, TarnUpdate *updates);


TarnRet
VMHSCmd_Alloc(TarnCtx *ctx, VMHS *vmhs, VMHSCmd **out)
{
   *out = NULL;
   VMHSCmd *cmd = new (std::nothrow) VMHSCmd();
   if (cmd == NULL) {
      return TARN_E_NO_MEMORY;
   }
   cmd->vmhs = vmhs;
   TarnRet ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH |
                                   TARN_CLONE_POLL, &cmd->ctx);
   if (ret >= 0 &&
       (ret = Tarn_SetCtxParam(cmd->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VMHSCmdCb)) >= 0 &&
       (ret = Tarn_SetCtxParam(cmd->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)cmd)) >= 0) {
      ret = Tarn_SetCtxParam(cmd->ctx, TARN_P_NO_CB_FEEDBACK, 1);
   }
   if (ret < 0) {
      VMHSCmd_Free(cmd);
      return ret;
   }
   *out = cmd;
   return TARN_S_OK;
}


void
VMHSCmd_Free(VMHSCmd *cmd)
{
   if (cmd == NULL) {
      return;
   }
   if (cmd->ctx != NULL) {
      Tarn_FreeCtx(cmd->ctx);
   }
   delete cmd;
}


TarnRet
VMHSCmd_SetCurrentPath(VMHSCmd *cmd, const char *path)
{
   if (cmd == NULL) {
      return TARN_E_NULL;
   }
   return Tarn_SetCurrentPath(cmd->ctx, path);
}


static TarnRet
VMHSCmdResolve(VMHSCmd *cmd, const char *name, VMHSCmdNames *n)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(cmd->ctx, name, abs);
   if (ret >= 0) {
      ret = TarnUtil_GetTupleKey(abs, n->opName);
   }
   if (ret >= 0) {
      ret = TarnUtil_GetParentPath(abs, n->cbPath);
   }
   if (ret >= 0) {
      ret = TarnUtil_GetAbsPath(abs, "../../../", n->arrayKey);
   }
   return ret;
}


TarnRet
VMHSCmd_Register(VMHSCmd *cmd, const char *name, VMHSCmdFn fn, VMHSCmdDataFn dataFn,
                 Bool needsIdentity, Bool async, void *data)
{
   ASSERT(cmd != NULL && cmd->ctx != NULL);
   ASSERT((fn == NULL) != (dataFn == NULL));
   ASSERT(dataFn == NULL || !async);
   ASSERT(data == NULL || dataFn != NULL);

   VMHSCmdNames n;
   TarnRet ret = VMHSCmdResolve(cmd, name, &n);
   if (ret < 0) {
      Warning("VMHSCmd_Register: failed %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VMHSCmdTable &table = cmd->arrays[n.arrayKey];
   Bool existed = table.count(n.opName) != 0;
   VMHSCmdHandler &h = table[n.opName];
   h = VMHSCmdHandler{ fn, dataFn, async, needsIdentity, name, data };
   if (table.size() == 1 && !existed) {
      ret = Tarn_RegisterCallback(cmd->ctx, n.cbPath, VMHSCMD_CB_FLAGS, NULL);
      if (ret < 0) {
         Warning("VMHSCmd_Register: failed %s\n", Tarn_GetErrorText(ret));
         cmd->arrays.erase(n.arrayKey);
         return ret;
      }
   }
   return TARN_S_OK;
}


TarnRet
VMHSCmd_RegisterCb(VMHSCmd *cmd, const char *name, VMHSCmdFn fn, Bool needsIdentity, Bool async)
{
   return VMHSCmd_Register(cmd, name, fn, NULL, needsIdentity, async, NULL);
}


TarnRet
VMHSCmd_RegisterDataCb(VMHSCmd *cmd, const char *name, VMHSCmdDataFn dataFn,
                       Bool needsIdentity, void *data)
{
   return VMHSCmd_Register(cmd, name, NULL, dataFn, needsIdentity, FALSE, data);
}


TarnRet
VMHSCmd_Unregister(VMHSCmd *cmd, const char *name)
{
   ASSERT(cmd != NULL);
   VMHSCmdNames n;
   TarnRet ret = VMHSCmdResolve(cmd, name, &n);
   if (ret < 0) {
      Warning("VMHSCmd_Unregister: failed %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   auto array = cmd->arrays.find(n.arrayKey);
   if (array == cmd->arrays.end() || array->second.erase(n.opName) == 0) {
      return TARN_S_FALSE;
   }
   if (array->second.empty()) {
      cmd->arrays.erase(array);
      ret = Tarn_UnregisterCallback(cmd->ctx, n.cbPath, NULL);
      if (ret < 0) {
         Warning("VMHSCmd_Unregister: failed %s\n", Tarn_GetErrorText(ret));
         return ret;
      }
   }
   return TARN_S_OK;
}


/*
 * Whether the requester may have a needs-identity command run.  Acting for
 * another user is not possible in this process, so only the process's own
 * user is served; a requester that cannot be told is refused too.
 */
static TarnRet
VMHSCmdCheckRequester(TarnCtx *ctx, const char *opPath, char **user)
{
   TarnRet ret = VMHSCmd_GetCmdUser(ctx, opPath, user);
   if (ret < 0) {
      return ret;
   }
   char *self = UtilGetUserName(geteuid());
   Bool same = self != NULL && *user != NULL && strcmp(self, *user) == 0;
   free(self);
   if (!same) {
      Warning("VMHS: command %s of user %s refused: not this process's user\n", opPath,
              *user != NULL ? *user : "(unknown)");
      free(*user);
      *user = NULL;
      return TARN_E_PERMISSION;
   }
   return TARN_S_OK;
}


/*
 * Fails a command its handler never saw.  A password among its inputs would
 * otherwise stay in the tree, as only the handler takes it away.
 */
static void
VMHSCmdFail(TarnCtx *ctx, const char *opPath, TarnRet ret, const char *text)
{
   Warning("Cmd %s failed: %s\n", opPath, text);
   std::string password = opPath;
   password += password.empty() || password.back() != '/' ? "/in/password" : "in/password";
   if (Tarn_IsSet(ctx, password.c_str()) == TARN_S_OK) {
      (void)Tarn_Unset(ctx, password.c_str());
   }
   VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
}


static void
VMHSCmdRun(VMHSCmd *cmd, const VMHSCmdHandler &h, const char *opPath)
{
   char *user = NULL;
   if (h.needsIdentity) {
      TarnRet ret = VMHSCmdCheckRequester(cmd->ctx, opPath, &user);
      if (ret < 0) {
         VMHSCmdFail(cmd->ctx, opPath, ret, Tarn_GetErrorText(ret));
         return;
      }
   }
   if (h.async) {
      TarnRet ret = VMHSWorker_StartCmd(cmd->vmhs, opPath, user, h.fn);
      if (ret < 0) {
         VMHSCmdFail(cmd->ctx, opPath, ret,
                     ret == TARN_E_BAD_STATE
                        ? "Too many concurrent operations in progress. Please try again later"
                        : Tarn_GetErrorText(ret));
      }
      return;
   }

   Bool impersonated = user != NULL && Impersonate_Do(user, NULL);
   TarnCtx *clone = NULL;
   TarnRet ret = Tarn_CloneCtx(cmd->ctx, TARN_CLONE_USER, &clone);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(clone, opPath);
   }
   if (ret < 0) {
      VMHSCmdFail(cmd->ctx, opPath, ret, Tarn_GetErrorText(ret));
   } else {
      /* Commands the handler itself posts into a served array run after it. */
      Tarn_SuppressCallbacks(cmd->ctx, TRUE);
      if (h.dataFn != NULL) {
         h.dataFn(clone, opPath, h.data);
      } else {
         h.fn(clone, opPath);
      }
      Tarn_SuppressCallbacks(cmd->ctx, FALSE);
   }
   if (clone != NULL) {
      Tarn_FreeCtx(clone);
   }
   if (impersonated && !Impersonate_Undo()) {
      Panic("Unable to revert from impersonation\n");
   }
   free(user);
}


static void
VMHSCmdCb(void *cbCtx, void *, TarnUpdate *updates)
{
   VMHSCmd *cmd = static_cast<VMHSCmd *>(cbCtx);
   TarnDb *db = Tarn_GetDb(cmd->ctx);
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->value == NULL || u->value[0] == '\0') {
         continue;
      }
      /* A tree mounted from another database: its owner runs the command. */
      char cnxPath[TARN_PATH_SIZE];
      if (Tarn_GetPubConnection(db, u->path, cnxPath) == TARN_S_OK) {
         continue;
      }
      char opPath[TARN_PATH_SIZE];
      char arrayKey[TARN_PATH_SIZE];
      if (TarnUtil_GetAbsPath(u->path, u->value, opPath) < 0 ||
          TarnUtil_GetAbsPath(u->path, "../..", arrayKey) < 0) {
         continue;
      }
      auto array = cmd->arrays.find(arrayKey);
      if (array == cmd->arrays.end()) {
         continue;
      }
      auto op = array->second.find(u->value);
      if (op == array->second.end()) {
         continue;
      }
      /*
       * Changes are delivered later than they were made: an entry the
       * requester removed (or re-used) meanwhile is no longer this command.
       */
      if (Tarn_TestEqual(cmd->ctx, u->path, u->value) != TARN_S_OK) {
         continue;
      }
      /* A copy: the handler may unregister its own operation. */
      VMHSCmdHandler h = op->second;
      VMHSCmdRun(cmd, h, opPath);
   }
}


TarnRet
VMHSCmdSetStatus(TarnCtx *ctx, const char *opPath, int kind, TarnRet errCode,
                 const char *errText, int percent)
{
   Bool ownTrans = Tarn_InTransaction(ctx) != TARN_S_OK;
   TarnRet ret = TARN_S_OK;
   if (ownTrans && (ret = Tarn_BeginTransaction(ctx)) < 0) {
      Warning("VMHSCmdSetStatus: failed. TARN error = %d.\n", ret);
      return ret;
   }
   char saved[TARN_PATH_SIZE];
   char entry[TARN_PATH_SIZE];
   Bool restore = Tarn_GetAbsPath(ctx, "", saved) >= 0;
   ret = TarnUtil_GetAbsPath(opPath, "../..", entry);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(ctx, entry);
   }
   if (ret >= 0) {
      switch (kind) {
      case VMHSCMD_STATUS_PROGRESS:
         if ((ret = Tarn_Set(ctx, "status", "inProgress")) >= 0) {
            ret = Tarn_SetInt(ctx, "status/inProgress/percentDone", percent);
         }
         break;
      case VMHSCMD_STATUS_ERROR:
         if ((ret = Tarn_Set(ctx, "status", "error")) >= 0 &&
             (ret = Tarn_SetInt(ctx, "status/error/errCode", errCode)) >= 0 &&
             (ret = Tarn_Set(ctx, "status/error/errMsg", errText != NULL ? errText : "")) >= 0) {
            ret = Tarn_LocalArrayUnset(ctx, entry, FALSE);
         }
         break;
      case VMHSCMD_STATUS_DONE:
         if ((ret = Tarn_Set(ctx, "status", "done")) >= 0) {
            ret = Tarn_LocalArrayUnset(ctx, entry, FALSE);
         }
         break;
      default:
         NOT_REACHED();
      }
   }
   if (ret < 0) {
      Warning("VMHSCmdSetStatus: failed. TARN error = %d.\n", ret);
   }
   if (ownTrans) {
      TarnRet endRet = Tarn_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = endRet;
      }
   }
   if (restore) {
      Tarn_SetCurrentPath(ctx, saved);
   }
   return ret;
}


TarnRet
VMHSCmd_SetDone(TarnCtx *ctx, const char *opPath)
{
   return VMHSCmdSetStatus(ctx, opPath, VMHSCMD_STATUS_DONE, 0, NULL, 0);
}


TarnRet
VMHSCmd_SetProgress(TarnCtx *ctx, const char *opPath, int percent)
{
   return VMHSCmdSetStatus(ctx, opPath, VMHSCMD_STATUS_PROGRESS, 0, NULL, percent);
}


TarnRet
VMHSCmd_SetError(TarnCtx *ctx, const char *opPath, TarnRet errCode, const char *fmt, ...)
{
   char text[VMHSCMD_ERRMSG_SIZE];
   memset(text, 0, sizeof text);
   va_list ap;
   va_start(ap, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, ap);
   va_end(ap);
   Log("VMHSCmd Command error: %s\n", text);
   return VMHSCmdSetStatus(ctx, opPath, VMHSCMD_STATUS_ERROR, errCode, text, 0);
}


/*
 * The recorded session of the entry and its "user" value: the session, or
 * the named user when the session's user is privileged.  asName gives the
 * user name rather than the session id.
 */
static TarnRet
VMHSCmdRequester(TarnCtx *ctx, const char *opPath, Bool asName, const char *what, char **out)
{
   *out = NULL;
   TarnAuthInfo info = { NULL, NULL };
   TarnRet ret = Tarn_GetCmdAuthInfo(ctx, NULL, opPath, &info);
   if (ret < 0) {
      return ret;
   }
   ITarnSecPolicy *sp = Tarn_GetSecPolicy(Tarn_GetDb(ctx));
   char *sessionUser = NULL;
   if (info.user != NULL && sp != NULL) {
      sessionUser = Zir_SPGetUsername(sp, info.user);
   }
   if (sessionUser == NULL) {
      Log("VMHS: %sCommand auth info failed on: %s\n", what, opPath);
      free(info.user);
      free(info.cmdUser);
      return TARN_E_INVALID_ARG;
   }
   Bool named = info.cmdUser != NULL && info.cmdUser[0] != '\0' &&
                Zir_SPIsPrivUser(sp, sessionUser, NULL);
   if (asName) {
      *out = named ? info.cmdUser : sessionUser;
      free(named ? sessionUser : info.cmdUser);
      free(info.user);
   } else {
      *out = named ? info.cmdUser : info.user;
      free(named ? info.user : info.cmdUser);
      free(sessionUser);
   }
   return TARN_S_OK;
}


TarnRet
VMHSCmd_GetCmdUser(TarnCtx *ctx, const char *opPath, char **user)
{
   return VMHSCmdRequester(ctx, opPath, TRUE, "", user);
}


TarnRet
GetCmdSession(TarnCtx *ctx, const char *opPath, char **session)
{
   return VMHSCmdRequester(ctx, opPath, FALSE, "GetCmdSession: ", session);
}
