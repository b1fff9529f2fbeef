/*
 * Per-user security policy: sessions, the session commands under
 * /access/vmuser/cmd/ (posted by a remote instance, executed by the local
 * one), and the remote instance's copy of the published /access/vmuser/ tree.
 *
 * Passwords posted with a createSession command are removed from the tree
 * once the command has been handled, on both sides, and never logged.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicyInt.h"
#include "user/hostinfo.h"
#include "user/log.h"

#define ZIR_CMD_ARRAY "/access/vmuser/cmd/##"
#define ZIR_CMD_OP_SCHEMA "/access/vmuser/cmd/##/op/"

static std::string
UserEntry(int32_t id)
{
   char buf[TARN_PATH_SIZE];
   Str_Sprintf(buf, sizeof buf, "/access/vmuser/user/#%d/", id);
   return buf;
}

std::string
ZirSPUserVmEntry(int32_t session, int32_t pos)
{
   char buf[TARN_PATH_SIZE];
   Str_Sprintf(buf, sizeof buf, "/access/vmuser/user/#%d/vmList/#%d/", session, pos);
   return buf;
}

TarnRet
ZirSPPublishVmRights(TarnCtx *ctx, int32_t session, int32_t pos, int32_t rights, Bool getsAdmin)
{
   std::string e = ZirSPUserVmEntry(session, pos);
   TarnRet ret = Tarn_SetInt(ctx, (e + "pos").c_str(), pos);
   if (ret >= 0) ret = Tarn_SetInt(ctx, (e + "vmRights").c_str(), rights);
   if (ret >= 0) ret = Tarn_SetBool(ctx, (e + "getsAdmin").c_str(), getsAdmin);
   return ret;
}

/* ---- sessions ---- */

UserRightsTable *
ZirSPCreateSessionInt(ZirSecPolicy *sp, Bool isLocal, int32_t hostRights, const char *user)
{
   MemPool *mp = &sp->mp;
   UserRightsTable *u = (UserRightsTable *)mp->Calloc(mp, 1, sizeof *u);
   ASSERT_MEM_ALLOC(u);
   u->username = ZirSPStrDup(sp, user);
   u->hostRights = hostRights;
   u->isLocal = isLocal ? TRUE : FALSE;
   LookupTableAlloc(&u->table, sp->_sp->vmInfoTable.currSize + 50, mp);
   return u;
}

void
ZirSPFreeSession(ZirSecPolicy *sp, UserRightsTable *u)
{
   MemPool *mp = &sp->mp;
   int32_t i;
   LookupTableStartIter(&u->table);
   for (LookupData *d; (d = LookupTableGetNext(&u->table, &i, mp)) != NULL;) {
      ASSERT(d->data != 0);
      mp->Free(mp, MEMPOOL_H2P(mp, VmRights, d->data));
   }
   LookupTableFree(&u->table, mp);
   ZirSPStrFree(sp, u->username);
   mp->Free(mp, u);
}

void
ZirSPStoreVmRights(ZirSecPolicy *sp, UserRightsTable *u, int32_t pos, int32_t rights,
                   Bool getsAdmin)
{
   MemPool *mp = &sp->mp;
   VmRights *r = (VmRights *)mp->Calloc(mp, 1, sizeof *r);
   ASSERT_MEM_ALLOC(r);
   r->vmId = pos;
   r->accessLevel = rights;
   r->getsAdmin = getsAdmin ? TRUE : FALSE;
   LookupTableInsertLoc(&u->table, pos, MEMPOOL_P2H(mp, r), mp);
}

void
ZirSPDropVmRights(ZirSecPolicy *sp, UserRightsTable *u, int32_t pos)
{
   MemPool *mp = &sp->mp;
   mp->Free(mp, MEMPOOL_H2P(mp, VmRights, LookupTableGet(&u->table, pos, mp)->data));
   LookupTableDelete(&u->table, pos, mp);
}

int32_t
ZirSPCreateUserSession(ZirSecPolicy *sp, const char *user, void *token, Bool isLocal)
{
   (void)token;
   ASSERT(user != NULL);
   int32_t s;
   {
      ZirSPLock lock(sp);
      _ZirSecPolicy *shared = sp->_sp;
      MemPool *mp = &sp->mp;
      ASSERT(shared->localInstance);
      int32_t hostRights = ZirSPHostUserRights(sp, user) | ZirSPCreateRights(sp, user);
      UserRightsTable *u = ZirSPCreateSessionInt(sp, isLocal, hostRights, user);
      s = LookupTableInsert(&shared->userInfoTable, MEMPOOL_P2H(mp, u), mp);
      u->id = s;
      Log("SP: New user session for user: %s, pos: %d\n", user, s);
      std::string e = UserEntry(s);
      TarnRet ret = ZirSPInTransaction(sp->ctx, [&]() -> TarnRet {
         ASSERT(Tarn_IsSet(sp->ctx, (e + "username").c_str()) == TARN_S_FALSE);
         TarnRet r = Tarn_Set(sp->ctx, (e + "username").c_str(), user);
         if (r >= 0) r = Tarn_SetInt(sp->ctx, (e + "hostRights").c_str(), hostRights);
         if (r >= 0) r = Tarn_SetInt(sp->ctx, (e + "userId").c_str(), s);
         if (r >= 0) r = Tarn_SetBool(sp->ctx, (e + "isLocalUser").c_str(), isLocal);
         for (int32_t p = 0; r >= 0 && p < shared->vmInfoTable.currSize; p++) {
            VmInfo *vi = ZirSPGetVmInfo(sp, p);
            if (vi == NULL) {
               continue;
            }
            Bool getsAdmin = FALSE;
            int32_t rights = ZirSPGetUserRights(sp, user, ZirSPStr(sp, vi->cfgH), &getsAdmin);
            r = ZirSPPublishVmRights(sp->ctx, s, p, rights, getsAdmin);
            ZirSPStoreVmRights(sp, u, p, rights, getsAdmin);
         }
         return r;
      });
      if (ret < 0) {
         NOT_IMPLEMENTED();
      }
   }
   if (sp->createCb != NULL) {
      sp->createCb(s, sp->createData);
   }
   return s;
}

int32_t
Zir_SPCreateUserSession(ITarnSecPolicy *iSp, const char *user, void *token)
{
   return ZirSPCreateUserSession(ZirSPView(iSp), user, token, TRUE);
}

TarnRet
Zir_SPDestroyUserSession(ITarnSecPolicy *iSp, int32_t sessionId)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   {
      ZirSPLock lock(sp);
      if (ZirSPGetSession(sp, sessionId) == NULL) {
         Log("SP: Refusing to delete unknown user session: %d\n", sessionId);
         return TARN_E_INVALID_ARG;
      }
   }
   if (sp->_sp->localInstance && sp->deleteCb != NULL) {
      sp->deleteCb(sessionId, sp->deleteData);
   }
   ZirSPLock lock(sp);
   UserRightsTable *u = ZirSPGetSession(sp, sessionId);
   if (u == NULL) {
      /* The delete callback ended it already. */
      return TARN_E_INVALID_ARG;
   }
   Log("SP: Deleting user session: %d username: %s\n", sessionId, ZirSPStr(sp, u->username));
   LookupTableDelete(&sp->_sp->userInfoTable, sessionId, &sp->mp);
   ZirSPFreeSession(sp, u);
   if (sp->_sp->localInstance && Tarn_Unset(sp->ctx, UserEntry(sessionId).c_str()) < 0) {
      NOT_IMPLEMENTED();
   }
   return TARN_S_OK;
}

char *
Zir_SPGetUsername(ITarnSecPolicy *iSp, const char *sessionId)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   int32_t id = ZirSPParseSessionId(sessionId);
   ZirSPLock lock(sp);
   UserRightsTable *u = ZirSPGetSession(sp, id);
   if (u == NULL || u->username == 0) {
      Log("SP: No user session: %s\n", sessionId != NULL ? sessionId : "(null)");
      return NULL;
   }
   char *copy = strdup(ZirSPStr(sp, u->username));
   ASSERT_MEM_ALLOC(copy);
   Log("SP: Retrieved username: %s\n", copy);
   return copy;
}

Bool
Zir_SPIsPrivUser(ITarnSecPolicy *iSp, const char *username, void *token)
{
   (void)token;
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(username != NULL);
   ZirSPLock lock(sp);
   return ZirSPHostUserRights(sp, username) == ZIR_HOST_PRIVILEGED;
}

void
Zir_SPSetSessionCreateCb(ITarnSecPolicy *iSp, SessionCreateCb createCb, void *data)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(sp->_sp->localInstance);
   sp->createCb = createCb;
   sp->createData = data;
}

void
Zir_SPSetSessionDeleteCb(ITarnSecPolicy *iSp, SessionDeleteCb deleteCb, void *data)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(sp->_sp->localInstance);
   sp->deleteCb = deleteCb;
   sp->deleteData = data;
}

/* ---- requester ---- */

/* Calls fn with every element path (ending in "/") of the array at arrayMark ("x/#"). */
template <typename Fn>
static TarnRet
ForEachElement(TarnCtx *ctx, const char *arrayMark, Fn fn)
{
   char cursor[TARN_PATH_SIZE];
   Str_Strcpy(cursor, arrayMark, sizeof cursor);
   for (;;) {
      char rel[TARN_PATH_SIZE];
      TarnRet ret = Tarn_GetNextSibling(ctx, cursor, rel);
      if (ret == TARN_S_FALSE) {
         return TARN_S_OK;
      }
      if (ret < 0) {
         return ret;
      }
      ret = Tarn_GetAbsPath(ctx, rel, cursor);
      if (ret < 0) {
         return ret;
      }
      std::string e = cursor;
      if (e.back() != '/') {
         e += '/';
      }
      fn(e);
   }
}


TarnRet
ZirSPWaitForCmdStatus(TarnCtx *ctx, uint32_t timeoutUs)
{
   int64_t start;
   Hostinfo_GetTimeOfDay(&start);
   for (;;) {
      char status[32] = "";
      TarnRet ret = Tarn_Get(ctx, "status", status, sizeof status);
      if (ret < 0) {
         return ret;
      }
      if (strcmp(status, "done") == 0) {
         return TARN_S_OK;
      }
      if (strcmp(status, "error") == 0) {
         Log("SP: Cmd failed\n");
         return TARN_S_FALSE;
      }
      int64_t now;
      Hostinfo_GetTimeOfDay(&now);
      int64_t passed = now - start;
      if (passed > (int64_t)timeoutUs) {
         Log("SP: Cmd timed out: %u\n", timeoutUs);
         return TARN_E_TIMEOUT;
      }
      int64_t leftMs = ((int64_t)timeoutUs - passed) / 1000;
      ret = Tarn_WaitForChange(ctx, "status/", status, FALSE, (int32_t)(leftMs > 0 ? leftMs : 0));
      if (ret < 0) {
         return ret;
      }
   }
}

/*
 * A clone of the policy context inside a transaction at a new command
 * element, whose absolute path goes to elem.
 */
static TarnCtx *
ZirSPBeginCommand(ZirSecPolicy *sp, std::string *elem)
{
   TarnCtx *clone = NULL;
   TarnRet ret = Tarn_CloneCtx(sp->ctx, TARN_CLONE_CALLBACKS, &clone);
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(clone);
   }
   if (ret < 0) {
      Log("SP: Failed with error code: %s\n", Tarn_GetErrorText(ret));
      if (clone != NULL) {
         Tarn_FreeCtx(clone);
      }
      return NULL;
   }
   char rel[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   ret = Tarn_NewArrayIndex(clone, ZIR_CMD_ARRAY, rel);
   if (ret >= 0) ret = Tarn_GetAbsPath(clone, rel, abs);
   if (ret >= 0) ret = Tarn_SetCurrentPath(clone, abs);
   if (ret < 0) {
      Tarn_EndTransaction(clone, FALSE);
      Tarn_FreeCtx(clone);
      return NULL;
   }
   *elem = abs;
   if (elem->back() != '/') {
      *elem += '/';
   }
   return clone;
}

/*
 * The executor releases only its own side of a command element; the
 * requester's copy stays until the requester releases it, which it does
 * once it is done with the command (the password goes with it).  Released
 * before the executor took it, the command is withdrawn: the release
 * reaches the executor's side too.
 */
static TarnRet
ZirSPReleaseCommand(TarnCtx *ctx, const std::string &elem)
{
   return Tarn_LocalArrayUnset(ctx, elem.c_str(), TRUE);
}

/*
 * A destroySession is not waited for, and it must not be withdrawn: its
 * element is released here, by the next command of any process, once it
 * has its answer.
 */
static void
ZirSPReleaseAnsweredDestroys(TarnCtx *ctx)
{
   std::vector<std::string> answered;
   if (Tarn_SetCurrentPath(ctx, "/") < 0) {
      return;
   }
   (void)ForEachElement(ctx, ZIR_CMD_ARRAY, [&](const std::string &e) {
      char op[32] = "";
      if (Tarn_IsSet(ctx, (e + "status").c_str()) == TARN_S_OK &&
          Tarn_Get(ctx, (e + "op").c_str(), op, sizeof op) == TARN_S_OK &&
          strcmp(op, "destroySession") == 0) {
         answered.push_back(e);
      }
   });
   /* A server connection that takes no call now takes none for the next either. */
   for (size_t i = 0; i < answered.size() && ZirSPReleaseCommand(ctx, answered[i]) >= 0; i++) {
   }
}

/*
 * A login command's release that its connection took no call for is kept
 * and tried again by the process's next command: the command, and the
 * password in it, would otherwise stay in the database for good.
 */
static void
ZirSPReleaseLoginCommand(ZirSecPolicy *sp, TarnCtx *ctx, const std::string &elem, Bool tryNow)
{
   if (tryNow && ZirSPReleaseCommand(ctx, elem) >= 0) {
      return;
   }
   if (sp->unreleased == NULL) {
      sp->unreleased = new std::vector<std::string>;
   }
   sp->unreleased->push_back(elem);
}

/* Whether none is left: a connection that takes no call now takes none for the next either. */
static Bool
ZirSPReleaseUnreleased(ZirSecPolicy *sp, TarnCtx *ctx)
{
   std::vector<std::string> *left = sp->unreleased;
   while (left != NULL && !left->empty()) {
      const std::string &e = left->front();
      /* Gone already: the database was rebuilt, say. */
      if (Tarn_IsSet(ctx, e.c_str()) == TARN_S_OK && ZirSPReleaseCommand(ctx, e) < 0) {
         return FALSE;
      }
      left->erase(left->begin());
   }
   return TRUE;
}

int32_t
Zir_SPUnreleasedCommands(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   return sp->unreleased != NULL ? (int32_t)sp->unreleased->size() : 0;
}

int32_t
Zir_SPCreateRemoteUserSession(ITarnSecPolicy *iSp, const char *user, const char *passwd)
{
   return Zir_SPCreateRemoteUserSessionEx(iSp, user, passwd, gZirSPCmdTimeoutUs, NULL);
}

int32_t
Zir_SPCreateRemoteUserSessionEx(ITarnSecPolicy *iSp, const char *user, const char *passwd,
                                uint32_t waitUs, TarnRet *why)
{
   TarnRet unused;
   if (why == NULL) {
      why = &unused;
   }
   *why = TARN_E_FAIL;
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(!sp->_sp->localInstance);
   ASSERT(user != NULL);
   std::string elem;
   TarnCtx *clone = ZirSPBeginCommand(sp, &elem);
   if (clone == NULL) {
      return -1;
   }
   TarnRet ret = Tarn_Set(clone, "op", "createSession");
   if (ret >= 0) ret = Tarn_Set(clone, "op/createSession/in/username", user);
   if (ret >= 0 && passwd != NULL) ret = Tarn_Set(clone, "op/createSession/in/passwd", passwd);
   if (ret < 0) {
      Tarn_EndTransaction(clone, FALSE);
      Tarn_FreeCtx(clone);
      return -1;
   }
   ret = Tarn_EndTransaction(clone, TRUE);
   if (ret < 0) {
      Log("SP: Failed with error code: %s\n", Tarn_GetErrorText(ret));
      Tarn_FreeCtx(clone);
      *why = ret;
      return -1;
   }
   ret = ZirSPWaitForCmdStatus(clone, waitUs);
   *why = ret >= 0 ? TARN_S_OK : ret;
   int32_t id = -1;
   if (ret != TARN_S_OK) {
      Log("SP: Create remote session failed\n");
      if (ret < 0) {
         Log("SP: Failed with error code: %s\n", Tarn_GetErrorText(ret));
      }
   } else {
      ret = Tarn_GetInt(clone, "op/createSession/out/id", &id);
      if (ret != TARN_S_OK || id < 0) {
         Log("SP: Failed with error code: %s\n", Tarn_GetErrorText(ret < 0 ? ret : TARN_E_NOT_FOUND));
         id = -1;
      } else {
         Log("SP: Created new remote session: %d\n", id);
      }
   }
   /*
    * The command, and the password with it, has served its purpose,
    * whatever the outcome; a login that gave up withdraws it.
    */
   ZirSPReleaseLoginCommand(sp, clone, elem, ZirSPReleaseUnreleased(sp, clone));
   ZirSPReleaseAnsweredDestroys(clone);
   Tarn_FreeCtx(clone);
   return id;
}

Bool
Zir_SPDestroyRemoteUserSession(ITarnSecPolicy *iSp, int32_t sessionId)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(!sp->_sp->localInstance);
   std::string elem;
   TarnCtx *clone = ZirSPBeginCommand(sp, &elem);
   if (clone == NULL) {
      return FALSE;
   }
   TarnRet ret = Tarn_Set(clone, "op", "destroySession");
   if (ret >= 0) ret = Tarn_SetInt(clone, "op/destroySession/in/id", sessionId);
   ret = Tarn_EndTransaction(clone, ret >= 0);
   (void)ZirSPReleaseUnreleased(sp, clone);
   ZirSPReleaseAnsweredDestroys(clone);
   Tarn_FreeCtx(clone);
   return ret >= 0;
}

/* ---- executor (local instance) ---- */

static void
ZirSPSetStatus(TarnCtx *ctx, const char *opPath)
{
   std::string elem = std::string(opPath, strlen(opPath) - strlen("op/"));
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      std::string pw = elem + "op/createSession/in/passwd";
      if (Tarn_IsSet(ctx, pw.c_str()) == TARN_S_OK) {
         ret = Tarn_Unset(ctx, pw.c_str());
      }
      if (ret >= 0) ret = Tarn_Set(ctx, (elem + "status").c_str(), "done");
      if (ret >= 0) ret = Tarn_LocalArrayUnset(ctx, elem.c_str(), FALSE);
      if (ret < 0) {
         Log("SP: SetStatus failed. TARN error = %s.\n", Tarn_GetErrorText(ret));
      }
      if (Tarn_EndTransaction(ctx, ret >= 0) < 0) {
         NOT_IMPLEMENTED();
      }
   } else {
      Log("SP: SetStatus failed. TARN error = %s.\n", Tarn_GetErrorText(ret));
   }
}

static void
ZirSPCreateSession(ZirSecPolicy *sp, const std::string &opPath)
{
   ASSERT(sp->_sp->localInstance);
   char *user = NULL;
   TarnRet ret = Tarn_AllocGet(sp->ctx, NULL, (opPath + "createSession/in/username").c_str(), &user);
   if (ret == TARN_S_OK && user != NULL && user[0] != '\0') {
      int32_t s = ZirSPCreateUserSession(sp, user, NULL, FALSE);
      Tarn_SetInt(sp->ctx, (opPath + "createSession/out/id").c_str(), s);
   }
   free(user);
}

static void
ZirSPDestroySession(ZirSecPolicy *sp, const std::string &opPath)
{
   ASSERT(sp->_sp->localInstance);
   int32_t id = -1;
   TarnRet ret = Tarn_GetInt(sp->ctx, (opPath + "destroySession/in/id").c_str(), &id);
   if (ret == TARN_S_OK && id >= 0) {
      Zir_SPDestroyUserSession(&sp->_vtbl, id);
   }
}

static void
ZirSPCmdCb(ZirSecPolicy *sp, TarnUpdate *updates)
{
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      if (up->action != TARN_ACTION_SET || up->path == NULL ||
          !Tarn_CheckPath(NULL, up->path, ZIR_CMD_OP_SCHEMA)) {
         continue;
      }
      std::string opPath = up->path;
      char op[64] = "";
      if (Tarn_Get(sp->ctx, opPath.c_str(), op, sizeof op) < 0) {
         continue;  /* the element went away meanwhile */
      }
      if (strcmp(op, "createSession") == 0) {
         ZirSPCreateSession(sp, opPath);
      } else if (strcmp(op, "destroySession") == 0) {
         ZirSPDestroySession(sp, opPath);
      } else {
         continue;
      }
      ZirSPSetStatus(sp->ctx, opPath.c_str());
   }
}

/* ---- remote copy ---- */

static std::string
ParentOf(const char *path)
{
   char parent[TARN_PATH_SIZE];
   if (TarnUtil_GetParentPath(path, parent) != TARN_S_OK) {
      return "";
   }
   std::string p = parent;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* The number of the "#"-key at depth (1-based count of keys) of path, or -1. */
static int32_t
KeyNumber(const char *path, int keyIndex)
{
   const char *s = path;
   for (int i = 0; i < keyIndex && s != NULL; i++) {
      s = strchr(s + 1, '/');
   }
   if (s == NULL || s[1] != '#') {
      return -1;
   }
   std::string key(s + 2, strcspn(s + 2, "/"));
   return ZirSPParseSessionId(key.c_str());
}

static char *
GetCopy(TarnCtx *ctx, const std::string &path)
{
   char *v = NULL;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &v) < 0) {
      return NULL;
   }
   return v;
}

/*
 * What a mirror takes of the publisher's records.  A local instance hands
 * out the lowest free positions and session ids and publishes rights of
 * the three bits, so a sound tree stays far inside these; a record outside
 * them, or one without a value it needs, is logged as a failed read and
 * left out (an id of millions would size the shared pool's tables after
 * it, and an unset number reads as its declared -1: every right).
 */
#define ZIR_MIRROR_ID_LIMIT 4096
#define ZIR_MIRROR_RIGHTS 7

/* The number at path when set and within [0, limit]; -1 otherwise. */
static int32_t
GetBounded(TarnCtx *ctx, const std::string &path, int32_t limit)
{
   int32_t v = -1;
   if (Tarn_IsSet(ctx, path.c_str()) != TARN_S_OK || Tarn_GetInt(ctx, path.c_str(), &v) != TARN_S_OK ||
       v < 0 || v > limit) {
      return -1;
   }
   return v;
}

/* Rights as published: unset none, else the three bits; -1 for anything else. */
static int32_t
GetRights(TarnCtx *ctx, const std::string &path)
{
   return Tarn_IsSet(ctx, path.c_str()) == TARN_S_OK ? GetBounded(ctx, path, ZIR_MIRROR_RIGHTS) : 0;
}

/*
 * A VM's path as the host services make it: absolute, its last key a "#"
 * key, no "/" at the end (its prefixes are stored with one appended).
 */
static Bool
ZirSPIsVmPath(const char *vmPath)
{
   const char *key = strrchr(vmPath, '/');
   return vmPath[0] == '/' && key != NULL && key[1] == '#' && key[2] != '\0' &&
          strchr(key, '#') == key + 1 ? TRUE : FALSE;
}

/* An array index of the host's lists: one key of letters and digits. */
static Bool
ZirSPIsIndex(const char *index)
{
   if (index == NULL || index[0] == '\0') {
      return FALSE;
   }
   for (const char *c = index; *c != '\0'; c++) {
      if (!isalnum((unsigned char)*c)) {
         return FALSE;
      }
   }
   return TRUE;
}

static void
ZirSPAddVMFromTarn(ZirSecPolicy *sp, const std::string &elem)
{
   ASSERT(!sp->_sp->localInstance);
   TarnCtx *ctx = sp->ctx;
   char *cfg = GetCopy(ctx, elem + "cfg");
   char *priv = GetCopy(ctx, elem + "privateUser");
   char *vmPath = GetCopy(ctx, elem + "vmPath");
   char *regIndex = Tarn_IsSet(ctx, (elem + "regIndex").c_str()) == TARN_S_OK
                       ? GetCopy(ctx, elem + "regIndex") : NULL;
   char *listIndex = GetCopy(ctx, elem + "listIndex");
   int32_t pos = GetBounded(ctx, elem + "pos", ZIR_MIRROR_ID_LIMIT);
   if (cfg == NULL || cfg[0] == '\0' || vmPath == NULL || !ZirSPIsVmPath(vmPath) || pos < 0 ||
       (regIndex != NULL && !ZirSPIsIndex(regIndex)) ||
       (listIndex != NULL && listIndex[0] != '\0' && !ZirSPIsIndex(listIndex))) {
      Log("SP: Failed to load VM: %s\n", Tarn_GetErrorText(TARN_E_INVALID_ARG));
   } else {
      ZirSPLock lock(sp);
      MemPool *mp = &sp->mp;
      if (LookupTableIsValidLoc(&sp->_sp->vmInfoTable, pos, mp)) {
         Log("SP: VM already loaded: %s, %d\n", cfg, pos);
      } else {
         VmInfo *vi = (VmInfo *)mp->Calloc(mp, 1, sizeof *vi);
         ASSERT_MEM_ALLOC(vi);
         vi->cfgH = ZirSPStrDup(sp, cfg);
         vi->privateUserH = ZirSPStrDup(sp, priv);
         LookupTableInsertLoc(&sp->_sp->vmInfoTable, pos, MEMPOOL_P2H(mp, vi), mp);
         ZirSPAddVMInt(sp, cfg, vmPath, regIndex, listIndex, pos);
      }
   }
   free(cfg);
   free(priv);
   free(vmPath);
   free(regIndex);
   free(listIndex);
}

/* A session's rights on one VM as published below v ("vmList/#k/"); FALSE to leave them out. */
static Bool
ZirSPReadVmRights(TarnCtx *ctx, const std::string &v, int32_t *pos, int32_t *rights, Bool *getsAdmin)
{
   *pos = GetBounded(ctx, v + "pos", ZIR_MIRROR_ID_LIMIT);
   *rights = GetRights(ctx, v + "vmRights");
   *getsAdmin = FALSE;
   if (*pos < 0 || *rights < 0 || Tarn_GetBool(ctx, (v + "getsAdmin").c_str(), getsAdmin) < 0) {
      Log("SP: Failed to create session from tarn: %s\n", Tarn_GetErrorText(TARN_E_INVALID_ARG));
      return FALSE;
   }
   return TRUE;
}

static void
ZirSPCreateSessionFromTarn(ZirSecPolicy *sp, const std::string &elem)
{
   ASSERT(!sp->_sp->localInstance);
   TarnCtx *ctx = sp->ctx;
   char *user = GetCopy(ctx, elem + "username");
   int32_t hostRights = GetRights(ctx, elem + "hostRights");
   int32_t id = GetBounded(ctx, elem + "userId", ZIR_MIRROR_ID_LIMIT);
   Bool isLocal = FALSE;
   if (user == NULL || hostRights < 0 || id < 0 ||
       Tarn_GetBool(ctx, (elem + "isLocalUser").c_str(), &isLocal) < 0) {
      Log("SP: Failed to create session from tarn: %s\n", Tarn_GetErrorText(TARN_E_INVALID_ARG));
      free(user);
      return;
   }
   ZirSPLock lock(sp);
   MemPool *mp = &sp->mp;
   if (LookupTableIsValidLoc(&sp->_sp->userInfoTable, id, mp)) {
      free(user);
      return;
   }
   UserRightsTable *u = ZirSPCreateSessionInt(sp, isLocal, hostRights, user);
   u->id = id;
   LookupTableInsertLoc(&sp->_sp->userInfoTable, id, MEMPOOL_P2H(mp, u), mp);
   Log("SP: New user session for user: %s, pos: %d\n", user, id);
   free(user);

   TarnCtx *walk = NULL;
   if (Tarn_AllocCtx(sp->db, &walk) != TARN_S_OK) {
      NOT_IMPLEMENTED();
   }
   char cursor[TARN_PATH_SIZE];
   Str_Sprintf(cursor, sizeof cursor, "/access/vmuser/user/#%d/vmList/#/", id);
   for (;;) {
      char rel[TARN_PATH_SIZE];
      TarnRet ret = Tarn_GetNextSibling(walk, cursor, rel);
      if (ret == TARN_S_FALSE) {
         break;
      }
      if (ret < 0 || Tarn_GetAbsPath(walk, rel, cursor) != TARN_S_OK) {
         Log("SP: Failed to create session from tarn: %s\n", Tarn_GetErrorText(ret));
         break;
      }
      std::string v = cursor;
      if (v.back() != '/') {
         v += '/';
      }
      int32_t pos, rights;
      Bool getsAdmin;
      if (ZirSPReadVmRights(walk, v, &pos, &rights, &getsAdmin) &&
          !LookupTableIsValidLoc(&u->table, pos, mp)) {
         ZirSPStoreVmRights(sp, u, pos, rights, getsAdmin);
      }
   }
   Tarn_FreeCtx(walk);
}

static void
ZirSPChangeHostId(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      if (up->action == TARN_ACTION_SET) {
         Log("SP: Publisher sec policy set host id to : %s\n", up->value != NULL ? up->value : "");
      }
   }
}

static void
ZirSPChangeKroUser(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      if (up->action == TARN_ACTION_SET && up->value != NULL) {
         Zir_SPSetKroUser(&sp->_vtbl, up->value);
      }
   }
}

static void
ZirSPChangeVmPrivateUser(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      std::string elem = ParentOf(up->path);
      char *cfg = elem.empty() ? NULL : GetCopy(sp->ctx, elem + "cfg");
      if (cfg == NULL) {
         Log("SP: Failed to change VM private user: %s\n", Tarn_GetErrorText(TARN_E_NOT_FOUND));
         continue;
      }
      ZirSPSetVMPrivateUserInt(sp, cfg, up->action == TARN_ACTION_SET ? up->value : NULL);
      free(cfg);
   }
}

static void
ZirSPChangeVm(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      if (up->action == TARN_ACTION_UNSET) {
         std::string cfg;
         if (up->value != NULL) {
            cfg = up->value;
         } else {
            ZirSPLock lock(sp);
            VmInfo *vi = ZirSPGetVmInfo(sp, KeyNumber(up->path, 3));
            if (vi != NULL) {
               cfg = ZirSPStr(sp, vi->cfgH);
            }
         }
         if (!cfg.empty()) {
            Zir_SPRemoveVM(&sp->_vtbl, cfg.c_str());
         }
      } else if (up->action == TARN_ACTION_SET) {
         std::string elem = ParentOf(up->path);
         if (elem.empty()) {
            Log("SP: Failed to load VM: %s\n", Tarn_GetErrorText(TARN_E_INVALID_PATH));
            continue;
         }
         ZirSPAddVMFromTarn(sp, elem);
      }
   }
}

static void
ZirSPChangeUserSession(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      std::string elem = ParentOf(up->path);
      if (elem.empty()) {
         Log("SP: Failed to create session from tarn: %s\n", Tarn_GetErrorText(TARN_E_INVALID_PATH));
         continue;
      }
      if (up->action == TARN_ACTION_UNSET) {
         int32_t id = up->value != NULL ? ZirSPParseSessionId(up->value) : KeyNumber(up->path, 3);
         if (id >= 0) {
            Zir_SPDestroyUserSession(&sp->_vtbl, id);
         }
      } else if (up->action == TARN_ACTION_SET) {
         ZirSPCreateSessionFromTarn(sp, elem);
      }
   }
}

static void
ZirSPChangeUserVmRights(ZirSecPolicy *sp, TarnUpdate *updates)
{
   ASSERT(!sp->_sp->localInstance);
   ZirSPLock lock(sp);
   MemPool *mp = &sp->mp;
   for (TarnUpdate *up = updates; up != NULL; up = up->next) {
      int32_t pos = up->value != NULL ? ZirSPParseSessionId(up->value) : KeyNumber(up->path, 5);
      int32_t userId = KeyNumber(up->path, 3);
      std::string vmElem = ParentOf(up->path);
      if (up->action == TARN_ACTION_UNSET) {
         Log("SP: Received unset for user-vm rights: %d, %d\n", userId, pos);
         UserRightsTable *u = ZirSPGetSession(sp, userId);
         if (u == NULL || pos < 0) {
            continue;
         }
         Log("SP: Fetching user id: %d\n", userId);
         if (LookupTableIsValidLoc(&u->table, pos, mp)) {
            ZirSPDropVmRights(sp, u, pos);
            Log("SP: Deleted user vm combo: %d, %d\n", userId, pos);
         }
      } else if (up->action == TARN_ACTION_SET) {
         Log("SP: Received set for user-vm rights: %d, %d\n", userId, pos);
         UserRightsTable *u = ZirSPGetSession(sp, userId);
         int32_t rights;
         Bool getsAdmin;
         if (u == NULL || !ZirSPReadVmRights(sp->ctx, vmElem, &pos, &rights, &getsAdmin) ||
             LookupTableIsValidLoc(&u->table, pos, mp)) {
            continue;
         }
         ZirSPStoreVmRights(sp, u, pos, rights, getsAdmin);
         Log("SP: Added user vm combo: %d, %d\n", userId, pos);
      }
   }
}

typedef struct Watch {
   const char *path;
   ZirSPHandler handler;
} Watch;

static const Watch kLocalWatches[] = {
   {ZIR_CMD_OP_SCHEMA, ZirSPCmdCb},
};

static const Watch kRemoteWatches[] = {
   {"/access/vmuser/hostId/", ZirSPChangeHostId},
   {"/access/vmuser/krouser/", ZirSPChangeKroUser},
   {"/access/vmuser/vm/#/privateUser/", ZirSPChangeVmPrivateUser},
   {"/access/vmuser/vm/#/cfg/", ZirSPChangeVm},
   {"/access/vmuser/user/#/userId/", ZirSPChangeUserSession},
   {"/access/vmuser/user/#/vmList/#/pos/", ZirSPChangeUserVmRights},
};

TarnRet
Zir_SPPollRegister(ITarnSecPolicy *iSp, ITarnPoll *poll)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   sp->poll = poll;
   TarnRet ret = Tarn_PollRegister(sp->ctx, poll);
   const Watch *w = sp->_sp->localInstance ? kLocalWatches : kRemoteWatches;
   size_t n = sp->_sp->localInstance ? sizeof kLocalWatches / sizeof kLocalWatches[0]
                                     : sizeof kRemoteWatches / sizeof kRemoteWatches[0];
   for (size_t i = 0; ret >= 0 && i < n; i++) {
      ret = Tarn_RegisterCallback(sp->ctx, w[i].path, TARN_CB_UPDATES, (void *)w[i].handler);
   }
   if (ret < 0) {
      Panic("SP: Failed to register with poll loop: %s\n", Tarn_GetErrorText(ret));
   }
   Log("SP: Registered with poll loop\n");
   return TARN_S_OK;
}

void
Zir_SPPollUnregister(ITarnSecPolicy *iSp, ITarnPoll *poll)
{
   (void)poll;
   ZirSecPolicy *sp = ZirSPView(iSp);
   const Watch *w = sp->_sp->localInstance ? kLocalWatches : kRemoteWatches;
   size_t n = sp->_sp->localInstance ? sizeof kLocalWatches / sizeof kLocalWatches[0]
                                     : sizeof kRemoteWatches / sizeof kRemoteWatches[0];
   for (size_t i = 0; i < n; i++) {
      Tarn_UnregisterCallback(sp->ctx, w[i].path, (void *)w[i].handler);
   }
   Tarn_PollUnregister(sp->ctx, NULL);
   sp->poll = NULL;
   Log("SP: Unregistered from the poll loop\n");
}

void
Zir_SPLoadAccessRules(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(!sp->_sp->localInstance);
   TarnRet ret = TARN_S_OK;
   if (Tarn_IsSet(sp->ctx, "/access/vmuser/krouser") == TARN_S_OK) {
      char *kro = GetCopy(sp->ctx, "/access/vmuser/krouser");
      if (kro != NULL) {
         Zir_SPSetKroUser(iSp, kro);
         free(kro);
      }
   }
   ret = ForEachElement(sp->ctx, "/access/vmuser/vm/#",
                        [&](const std::string &e) { ZirSPAddVMFromTarn(sp, e); });
   if (ret >= 0) {
      ret = ForEachElement(sp->ctx, "/access/vmuser/user/#",
                           [&](const std::string &e) { ZirSPCreateSessionFromTarn(sp, e); });
   }
   if (ret < 0) {
      Log("SP: Failed to load access rules: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   Log("SP: Access rules loaded\n");
}
