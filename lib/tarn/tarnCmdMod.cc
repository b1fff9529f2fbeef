/*
 * The command module: executes the commands clients put in the database's
 * own command array "/db/info/cmd/##/".  A client fills an element's inputs
 * and then writes the operation's name to its "op" node; the module runs
 * it on its poll loop with the rights of the command's user, writes the
 * outputs and "status", and removes the element.  Failures, including
 * failures of the database calls themselves, end up in the element, never
 * in the poll loop.
 */

#include <ctype.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/panic.h"
#include "tarn/tarn.h"
#include "user/log.h"

#define CMD_OP_PATH "/db/info/cmd/##/op/"
#define CMD_ENABLED_PATH "/db/info/cmdEnabled"

struct TarnCmdMod {
   TarnCtx *ctx;
};

/* Frees strings handed out by the database on the process heap. */
struct HeapStr {
   char *s = NULL;
   ~HeapStr() { free(s); }
};

/*
 * The context a command's reads go through.  A command that came over a
 * connection acts for that connection's user and fails when the connection
 * is gone; a command written inside this process (no connection in its
 * key) acts for the module's own user.
 */
static TarnRet
CmdModUserCtx(TarnCmdMod *mod, const char *elem, TarnCtx **userCtx)
{
   TarnAuthInfo info = { NULL, NULL };
   HeapStr user;
   TarnRet ret = Tarn_HasConnection(elem);
   if (ret < 0) {
      return ret;
   }
   if (ret == TARN_S_OK) {
      ret = Tarn_GetCmdAuthInfo(mod->ctx, NULL, elem, &info);
      free(info.cmdUser);
      user.s = info.user;
      if (ret < 0) {
         return ret;
      }
      if (ret == TARN_S_NOT_FOUND) {
         return TARN_E_PERMISSION;
      }
   } else {
      ret = Tarn_GetUser(mod->ctx, NULL, &user.s);
      if (ret < 0) {
         return ret;
      }
   }
   return Tarn_AllocCtxEx(Tarn_GetDb(mod->ctx), 0, user.s, userCtx);
}

/* Whitespace in the search path would change the query's structure. */
static Bool
CmdModIsPlainPath(const char *path)
{
   if (path[0] == '\0') {
      return FALSE;
   }
   for (const char *p = path; *p != '\0'; p++) {
      if (isspace((unsigned char)*p) || *p == '"' || *p == '\'' || *p == '(' || *p == ')') {
         return FALSE;
      }
   }
   return TRUE;
}

static TarnRet
CmdModWriteTuples(TarnCmdMod *mod, TarnCtx *userCtx, const char *matchPath)
{
   char child[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetFirstChild(mod->ctx, "in/tuplePath", child);
   while (ret == TARN_S_OK) {
      char rel[TARN_PATH_SIZE];
      char key[TARN_PATH_SIZE];
      HeapStr value;
      ret = Tarn_Get(mod->ctx, child, rel, sizeof rel);
      if (ret < 0) {
         return ret;
      }
      ret = Tarn_AllocGet(userCtx, NULL, rel, &value.s);
      if (ret < 0) {
         return ret;
      }
      ret = TarnUtil_GetTupleKey(child, key);
      if (ret < 0) {
         return ret;
      }
      std::string out = std::string(matchPath) + "tupleValue/" + key;
      ret = Tarn_Set(mod->ctx, out.c_str(), value.s != NULL ? value.s : "");
      if (ret < 0) {
         return ret;
      }
      char next[TARN_PATH_SIZE];
      ret = Tarn_GetNextSibling(mod->ctx, child, next);
      memcpy(child, next, sizeof child);
   }
   return ret < 0 && ret != TARN_E_NOT_FOUND ? ret : 0;
}

static TarnRet
CmdModQuery(TarnCmdMod *mod, const char *elem)
{
   TarnCtx *userCtx = NULL;
   TarnRet ret = CmdModUserCtx(mod, elem, &userCtx);
   if (ret < 0) {
      return ret;
   }
   std::string base = std::string(elem) + "op/query/";
   char searchPath[TARN_PATH_SIZE];
   HeapStr filter;
   Tarn_Query *query = NULL;

   ret = Tarn_SetCurrentPath(mod->ctx, base.c_str());
   if (ret >= 0) {
      ret = Tarn_Get(mod->ctx, "in/searchPath", searchPath, sizeof searchPath);
   }
   if (ret >= 0) {
      ret = Tarn_IsSet(mod->ctx, "in/filter");
      ret = ret == TARN_S_OK ? Tarn_AllocGet(mod->ctx, NULL, "in/filter", &filter.s)
                             : (ret < 0 ? ret : 0);
   }
   if (ret >= 0 && !CmdModIsPlainPath(searchPath)) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      std::string text = std::string("SELECT FROM $") + searchPath + " WHERE " +
                         (filter.s != NULL && filter.s[0] != '\0' ? filter.s : "$/ = $/");
      Tarn_ParseError perr;
      Tarn_ExecuteError xerr;
      query = Tarn_AllocQuery();
      if (query == NULL) {
         ret = TARN_E_NO_MEMORY;
      } else if (Tarn_ParseQuery(query, text.c_str(), &perr) != 0) {
         ret = TARN_E_INVALID_ARG;
      } else {
         ret = Tarn_ExecuteQuery(query, userCtx, &xerr);
      }
   }
   uint64_t m = 0;
   while (ret >= 0) {
      char result[TARN_PATH_SIZE];
      if (Tarn_NextResult(query, result) != 0) {
         ret = 0;
         break;
      }
      char match[64];
      snprintf(match, sizeof match, "out/match/#%" PRIx64 "/", ++m);
      ret = Tarn_Set(mod->ctx, (std::string(match) + "path").c_str(), result);
      if (ret >= 0) {
         ret = Tarn_SetCurrentPath(userCtx, result);
      }
      if (ret >= 0) {
         ret = CmdModWriteTuples(mod, userCtx, match);
      }
   }
   if (query != NULL) {
      Tarn_FreeQuery(query);
   }
   Tarn_FreeCtx(userCtx);
   Tarn_SetCurrentPath(mod->ctx, "/");
   return ret < 0 ? ret : 0;
}

/*
 * Records the outcome in the element: "done", or "error" with the code
 * (the query's writes are then dropped).  FALSE when even that failed.
 */
static Bool
CmdModFinish(TarnCmdMod *mod, const char *elem, TarnRet result)
{
   TarnRet ret = 0;
   if (result >= 0) {
      ret = Tarn_SetCurrentPath(mod->ctx, elem);
      if (ret >= 0) {
         ret = Tarn_Set(mod->ctx, "status", "done");
      }
      if (ret >= 0) {
         ret = Tarn_EndTransaction(mod->ctx, TRUE);
         if (ret >= 0) {
            return TRUE;
         }
      } else {
         Tarn_EndTransaction(mod->ctx, FALSE);
      }
      result = ret;
   } else {
      Tarn_EndTransaction(mod->ctx, FALSE);
   }
   ret = Tarn_BeginTransaction(mod->ctx);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(mod->ctx, elem);
   }
   if (ret >= 0) {
      ret = Tarn_Set(mod->ctx, "status", "error");
   }
   if (ret >= 0) {
      ret = Tarn_SetInt(mod->ctx, "status/error/errCode", result);
   }
   if (ret >= 0) {
      ret = Tarn_EndTransaction(mod->ctx, TRUE);
   } else if (Tarn_InTransaction(mod->ctx) == TARN_S_OK) {
      Tarn_EndTransaction(mod->ctx, FALSE);
   }
   if (ret < 0) {
      Warning("Tarn command %s: could not record its result %d: %d\n", elem, result, ret);
      return FALSE;
   }
   return TRUE;
}

static void
CmdModCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   TarnCmdMod *mod = (TarnCmdMod *)(cbData != NULL ? cbData : cbCtx);
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->path == NULL || u->value == NULL) {
         continue;   /* an unset of the element, or of its op */
      }
      char elem[TARN_PATH_SIZE];
      TarnRet ret = TarnUtil_GetAbsPath(u->path, "..", elem);
      if (ret < 0) {
         Warning("Tarn command: bad command path %s: %d\n", u->path, ret);
         continue;
      }
      ret = Tarn_BeginTransaction(mod->ctx);
      if (ret < 0) {
         Warning("Tarn command %s: no transaction: %d\n", elem, ret);
         continue;
      }
      ret = strcmp(u->value, "query") == 0 ? CmdModQuery(mod, elem) : TARN_E_INVALID_ARG;
      if (CmdModFinish(mod, elem, ret)) {
         ret = Tarn_LocalArrayUnset(mod->ctx, elem, FALSE);
         if (ret < 0) {
            Warning("Tarn command %s: could not remove it: %d\n", elem, ret);
         }
      }
      Tarn_SetCurrentPath(mod->ctx, "/");
   }
}

TarnRet
TarnCmdMod_AllocCmdMod(TarnCtx *ctx, ITarnPoll *poll, TarnCmdMod **out)
{
   TarnCmdMod *mod = (TarnCmdMod *)calloc(1, sizeof *mod);
   if (mod == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER, &mod->ctx);
   if (ret >= 0) {
      ret = Tarn_PollRegister(mod->ctx, poll);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(mod->ctx, TARN_P_CALLBACK_FN, (uintptr_t)CmdModCallback);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(mod->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)mod);
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(mod->ctx, CMD_OP_PATH, TARN_CB_UPDATES, mod);
   }
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(mod->ctx);
      if (ret >= 0) {
         Bool enabled = FALSE;
         ret = Tarn_GetBool(mod->ctx, CMD_ENABLED_PATH, &enabled);
         if (ret >= 0 && enabled) {
            ret = TARN_E_EXISTS;
         }
         if (ret >= 0) {
            ret = Tarn_SetBool(mod->ctx, CMD_ENABLED_PATH, TRUE);
         }
         if (ret >= 0) {
            ret = Tarn_EndTransaction(mod->ctx, TRUE);
            if (ret == TARN_E_STALE) {
               ret = TARN_E_EXISTS;   /* another module won the race */
            }
         } else {
            Tarn_EndTransaction(mod->ctx, FALSE);
         }
      }
   }
   if (ret < 0) {
      if (mod->ctx != NULL) {
         Tarn_FreeCtx(mod->ctx);
      }
      free(mod);
      return ret;
   }
   *out = mod;
   return 0;
}

void
TarnCmdMod_FreeCmdMod(TarnCmdMod *mod)
{
   if (mod == NULL) {
      return;
   }
   Tarn_FreeCtx(mod->ctx);
   free(mod);
}
