/*
 * Web sessions in the shared database.
 *
 * Every operation reads and writes the session tree with absolute paths
 * through this process's plain context, so the context's current path is
 * never changed.  A session's user context lives on in the database after
 * the creating process lets its object go: only its data handle is stored,
 * and whoever needs the context binds an object to that handle.
 */
#include "mod_tarn/session.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "mempool/mempool.h"
#include "misc/panic.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/schemaDecl.h"
#include "mod_tarn/sessionKey.h"
#include "mod_tarn/sharedArea.h"
#include "poll/poll.h"
#include "tarn/tarnCnx.h"
#include "tarnsecure/zirSecPolicy.h"
#include "user/hostDef.h"
#include "user/hostinfo.h"

int32_t gSessionDuration = 3600;

namespace {

const char kSessions[] = "/sessionMgr/sessions/#";
const int64_t kCleanupIntervalUs = 3000000;
const int64_t kCleanupSlack = 10;
const uint32_t kUserCbFlags = TARN_CB_RECURSIVE | TARN_CB_UPDATES;
const char *const kWatchedTrees[] = { "/host2/#_wbc", "/vm" };
/* Below the web server's usual request time-out (300 s), with room to answer. */
const int32_t kLoginWaitMaxMs = 60000;
/* A posted command's answer is looked for this often while it waits. */
const int32_t kWaitSliceMs = 5;

TarnDb *gModTarnSessionDB;
TarnCtx *gModTarnSessionCtx;
char *gNamedPipeDir;
ModTarnSessionClockFn gClock;

void ModTarnSessionDeleteSession(const std::string &elem);

/* The list a delivery collects. */
TarnUpdateInfo *gUpdates;
TarnUpdateInfo *gUpdatesTail;

int64_t
Now(void)
{
   return gClock != NULL ? gClock() : (int64_t)time(NULL);
}

/* Secrets leave memory when their holder goes. */
void
ZeroFree(char *s)
{
   if (s != NULL) {
      explicit_bzero(s, strlen(s));
      free(s);
   }
}

struct Secret {
   char *s = nullptr;
   ~Secret() { ZeroFree(s); }
};

std::string
Field(const std::string &elem, const char *key)
{
   return elem + key;
}

bool
GetInt(const std::string &elem, const char *key, int32_t *value, TarnRet *ret = nullptr)
{
   TarnRet r = Tarn_GetInt(gModTarnSessionCtx, Field(elem, key).c_str(), value);
   if (ret != nullptr) {
      *ret = r;
   }
   return r >= 0;
}

/*
 * Whether a session element went since it was found: another process may
 * delete it at any time (an expiry seen at two lookups at once, the
 * clean-up), and a field of a gone element reads as its default.
 */
bool
Gone(const std::string &elem)
{
   return Tarn_IsSet(gModTarnSessionCtx, elem.c_str()) != TARN_S_OK;
}

/* The absolute path of a session element, with its "/". */
bool
AbsElement(const char *rel, std::string *elem)
{
   char abs[TARN_PATH_SIZE];
   if (Tarn_GetAbsPath(gModTarnSessionCtx, rel, abs) < 0) {
      return false;
   }
   *elem = abs;
   if (elem->empty() || elem->back() != '/') {
      *elem += '/';
   }
   return true;
}

/* Calls fn with each session element in key order until it returns false. */
template <class Fn>
void
ForEachSession(Fn fn)
{
   char rel[TARN_PATH_SIZE];
   std::string elem;
   TarnRet r = Tarn_GetNextSibling(gModTarnSessionCtx, kSessions, rel);
   while (r == TARN_S_OK && AbsElement(rel, &elem)) {
      /* The next one first: fn may remove this one. */
      r = Tarn_GetNextSibling(gModTarnSessionCtx, elem.c_str(), rel);
      if (!fn(elem)) {
         return;
      }
   }
}

/* The name of a session's lock: a digest of its key, which holds the user's name. */
std::string
LockName(const char *key)
{
   uint64_t h = 1469598103934665603ull;
   for (const char *p = key; *p != '\0'; p++) {
      h = (h ^ (uint8_t)*p) * 1099511628211ull;
   }
   char name[4096];
   if (snprintf(name, sizeof name, "%s/session-%016llx", gNamedPipeDir != NULL ? gNamedPipeDir : "",
                (unsigned long long)h) >= (int)sizeof name) {
      return "";
   }
   return name;
}

/* The scrambling key from its private file into key (13 bytes). */
bool
ReadScrambleKey(char *key)
{
   char *config = HostDef_GetFileName();
   std::string def = MODTARN_SESSION_KEY_FILE_DEFAULT;
   if (config != NULL && strrchr(config, '/') != NULL) {
      def = std::string(config, (size_t)(strrchr(config, '/') - config)) + "/webSessionKey";
   }
   free(config);
   char *path = LocalConfig_GetPathName(def.c_str(), MODTARN_SESSION_KEY_FILE_PREF);
   bool ok = path != NULL && ModTarnSession_ReadScrambleKey(path, key);
   if (!ok) {
      ModTarn_Log(3, "Could not read the password scrambling key from %s\n",
                  path != NULL ? path : def.c_str());
   }
   free(path);
   return ok;
}

/* How long a login waits for the server's answer: the setting, at least 1 ms. */
int32_t
LoginWaitMs(void)
{
   int32_t ms = Preference_GetLong(MODTARN_LOGIN_WAIT_MS_DEFAULT, MODTARN_LOGIN_WAIT_MS_PREF);
   return ms < 1 ? 1 : ms > kLoginWaitMaxMs ? kLoginWaitMaxMs : ms;
}

/* The module's policy pumps this process's loop while its commands wait. */
void
ModTarnSessionWait(int32_t *timeout)
{
   int32_t slice = *timeout < kWaitSliceMs ? *timeout : kWaitSliceMs;
   int64_t t0 = Hostinfo_MonotonicUs();
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, (int64_t)slice * 1000);
   int64_t used = (Hostinfo_MonotonicUs() - t0) / 1000;
   if (used < slice) {
      struct timespec rest = { 0, (long)(slice - used) * 1000000L };
      nanosleep(&rest, NULL);
      used = slice;
   }
   *timeout = used >= *timeout ? 0 : *timeout - (int32_t)used;
}

void
ModTarnSessionProcessUpdates(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   (void)cbCtx;
   (void)cbData;
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      TarnUpdateInfo *n = (TarnUpdateInfo *)calloc(1, sizeof *n);
      ASSERT_MEM_ALLOC(n);
      n->action = u->action;
      n->isLocalArrayUnset = u->isLocalArrayUnset;
      n->testAndSet = u->testAndSet;
      n->path = u->path != NULL ? strdup(u->path) : NULL;
      n->value = u->value != NULL ? strdup(u->value) : NULL;
      if ((u->path != NULL && n->path == NULL) || (u->value != NULL && n->value == NULL)) {
         Panic("ModTarnSessionProcessUpdates: out of memory\n");
      }
      if (gUpdatesTail == NULL) {
         gUpdates = n;
      } else {
         gUpdatesTail->next = (TarnUpdate *)n;
      }
      gUpdatesTail = n;
   }
}

/*
 * Moves this process to the database the parent rebuilt: the objects of
 * the old one are dropped, not released (they lived in the old map), and
 * its sessions are gone with it.  false, and the process stays where it
 * was, when the new map is not there (yet another rebuild replaced it).
 */
bool
MoveToRebuiltDatabase(void)
{
   int32_t gen = SharedAreaGetGeneration();
   uint32_t policyH = SharedAreaGetPolicyHandle();
   char name[64];
   MMDB_MapFileName(gen, name, sizeof name);
   std::string dir = gNamedPipeDir != NULL ? gNamedPipeDir : "";
   int fd = open((dir + "/" + name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0 || SharedAreaGetGeneration() != gen) {
      if (fd >= 0) {
         close(fd);
      }
      return false;
   }
   ModTarn_Log(2, "Process %d moves to the rebuilt database (generation %d)\n", (int)getpid(),
               (int)gen);
   gModTarnSessionCtx = NULL;
   gModTarnSessionDB = NULL;
   ModTarnSessionFreeUpdates(gUpdates);
   gUpdates = gUpdatesTail = NULL;
   if (!MMDB_Replace(dir.c_str(), fd, FALSE, policyH)) {
      return false;   /* without a database every call now fails: the error page */
   }
   sharedAreaGeneration = gen;
   return ModTarnSession_Init(MMDB_GetDB(), dir.c_str()) != FALSE;
}

/*
 * Whether this process may serve a session call now.  A database that
 * is to be rebuilt, or found damaged (a process died changing it), is not
 * touched: the call fails at once, the caller shows its error page, and
 * the calls after the rebuild run on the new database.
 */
bool
Usable(void)
{
   if (gModTarnSessionCtx == NULL) {
      return false;
   }
   if (sharedArea == NULL) {
      return true;
   }
   if (SharedAreaRebuildRequested()) {
      return false;
   }
   if (SharedAreaGetGeneration() != sharedAreaGeneration && !MoveToRebuiltDatabase()) {
      return false;
   }
   /* Within a login's wait, also when a stopped process holds the database's lock. */
   TarnDbState state = Tarn_GetDbState(gModTarnSessionDB, (uint32_t)LoginWaitMs());
   if (state != TARN_DB_SOUND) {
      ModTarn_Log(3, "The shared database was %s: it is rebuilt\n", ModTarnDbStateText(state));
      SharedAreaRequestRebuild();
      return false;
   }
   return true;
}

/*
 * The element of the live session of sessionId.  An expired one is
 * deleted on the way.
 */
bool
ModTarnSessionGetSessionPath(const char *sessionId, std::string *elem)
{
   if (sessionId == NULL || !Usable()) {
      return false;
   }
   char key[MODTARN_SESSION_KEY_SIZE];
   switch (ModTarnSession_ParseId(sessionId, key)) {
   case 0:
      break;
   case 1:
      ModTarn_Log(2, "Invalid session key (1) <%s>.\n", ModTarnSession_LogId(sessionId).c_str());
      return false;
   default:
      ModTarn_Log(2, "Invalid session key (2) <%s>.\n", ModTarnSession_LogId(sessionId).c_str());
      return false;
   }
   bool found = false;
   ForEachSession([&](const std::string &e) {
      char stored[MODTARN_SESSION_KEY_SIZE];
      if (Tarn_Get(gModTarnSessionCtx, Field(e, "sessionkey").c_str(), stored, sizeof stored) >= 0 &&
          ModTarnSession_SameKey(stored, key)) {
         *elem = e;
         found = true;
      }
      return !found;
   });
   if (!found) {
      return false;
   }
   int32_t expiry;
   if (!GetInt(*elem, "expirationTime", &expiry)) {
      ModTarn_Log(2, "Could not get expirationTime from the session\n");
      return false;
   }
   if (!ModTarnSession_IsLive(Now(), expiry)) {
      ModTarnSessionDeleteSession(*elem);
      return false;
   }
   return true;
}

/*
 * Also run by expiry and the clean-up, possibly in two processes for one
 * session: whoever holds the session's lock second finds it gone.
 */
void
ModTarnSessionDeleteSession(const std::string &elem)
{
   int32_t lockid;
   TarnRet r;
   if (!GetInt(elem, "userContextLockid", &lockid, &r)) {
      ModTarn_Log(2, "Could not get userContextLockid from session. ret = %d.\n", r);
      return;
   }
   if (lockid <= 0 || lockid >= SHARED_AREA_NUM_LOCKS) {
      if (Gone(elem)) {
         return;   /* deleted meanwhile */
      }
      Panic("Session %s has lock id %d\n", elem.c_str(), lockid);
   }
   char key[MODTARN_SESSION_KEY_SIZE];
   if (Tarn_Get(gModTarnSessionCtx, Field(elem, "sessionkey").c_str(), key, sizeof key) < 0 ||
       !SharedAreaLockIfInUse(lockid)) {
      return;
   }
   char again[MODTARN_SESSION_KEY_SIZE];
   int32_t lockAgain = 0;
   if (Tarn_Get(gModTarnSessionCtx, Field(elem, "sessionkey").c_str(), again, sizeof again) < 0 ||
       strcmp(again, key) != 0 || !GetInt(elem, "userContextLockid", &lockAgain) ||
       lockAgain != lockid) {
      SharedAreaUnlock(lockid);   /* deleted meanwhile; the lock is someone else's now */
      return;
   }
   int32_t token;
   if (!GetInt(elem, "usertoken", &token, &r)) {
      ModTarn_Log(2, "Could not get the usertoken from session. Ret = %s\n", Tarn_GetErrorText(r));
   } else if (token >= 0 && Tarn_GetSecPolicy(gModTarnSessionDB) != NULL) {
      if (!Zir_SPDestroyRemoteUserSession(Tarn_GetSecPolicy(gModTarnSessionDB), token)) {
         ModTarn_Log(2, "Could not close the server's user session %d: the server cannot be reached\n",
                     (int)token);
      }
   }
   int32_t handle = 0;
   if (!GetInt(elem, "userContextHandle", &handle, &r)) {
      ModTarn_Log(2, "Could not get userContext from session. ret = %d.\n", r);
   } else if (handle != 0) {
      TarnCtx *uctx = NULL;
      if ((r = Tarn_BindCtx(gModTarnSessionDB, (uint32_t)handle, NULL, NULL, &uctx)) < 0) {
         ModTarn_Log(2, "Could not get userContext from session. ret = %d.\n", r);
      } else {
         Tarn_FreeCtx(uctx);
      }
   }
   (void)Tarn_Unset(gModTarnSessionCtx, elem.c_str());
   SharedAreaFreeLock(lockid);
}

/* The decimal user token of the live session of sessionId (16 bytes): its contexts' user. */
bool
SessionToken(const char *sessionId, char *text)
{
   std::string elem;
   int32_t token;
   if (!ModTarnSessionGetSessionPath(sessionId, &elem) || !GetInt(elem, "usertoken", &token) ||
       (token < 0 && Gone(elem))) {
      return false;
   }
   snprintf(text, 16, "%d", (int)token);
   return true;
}

}  // namespace

Bool
ModTarnSessionDeclSchema(TarnDb *db)
{
   ModTarnDecl d(db);
   d.Push("sessionMgr", __LINE__);
   d.Push("sessions", __LINE__);
   d.Push("#", __LINE__);
   d.Key("sessionkey", TARN_TYPE_STR, NULL, __LINE__);
   d.Key("username", TARN_TYPE_STR, NULL, __LINE__);
   d.Key("password", TARN_TYPE_STR, NULL, __LINE__);
   d.Key("usertoken", TARN_TYPE_INT, "-1", __LINE__);
   d.Key("startTime", TARN_TYPE_INT, "0", __LINE__);
   d.Key("expirationTime", TARN_TYPE_INT, "0", __LINE__);
   d.Key("sessionLength", TARN_TYPE_INT, "-2", __LINE__);
   d.Key("userContextHandle", TARN_TYPE_INT, "0", __LINE__);
   d.Key("userContextLockid", TARN_TYPE_INT, "0", __LINE__);
   d.Push("remoteLogins", __LINE__);
   d.Push("#", __LINE__);
   d.Key("hostname", TARN_TYPE_STR, NULL, __LINE__);
   d.Key("authToken", TARN_TYPE_STR, NULL, __LINE__);
   for (int i = 0; i < 5; i++) {
      d.Pop(__LINE__);
   }
   return d.ret >= 0 && d.AtRoot();
}

Bool
ModTarnSession_Init(TarnDb *db, const char *namedPipeDir)
{
   if (db == NULL) {
      return FALSE;
   }
   Tarn_AddRefDb(db);
   if (!ModTarnSessionDeclSchema(db) || Tarn_AllocCtx(db, &gModTarnSessionCtx) < 0) {
      gModTarnSessionCtx = NULL;
      Tarn_ReleaseDb(db);
      return FALSE;
   }
   gModTarnSessionDB = db;
   free(gNamedPipeDir);
   gNamedPipeDir = NULL;
   if (namedPipeDir != NULL) {
      gNamedPipeDir = strdup(namedPipeDir);
      ASSERT_MEM_ALLOC(gNamedPipeDir);
   }
   ITarnSecPolicy *sp = Tarn_GetSecPolicy(db);
   if (sp != NULL) {
      Zir_SPSetWaitCB(sp, ModTarnSessionWait);
   }
   /*
    * A request never waits longer than a login for the persistent child,
    * which serves the server connection: it may be gone, or busy; nor for
    * the database's lock held by a process that is stopped.
    */
   (void)Tarn_SetCallWait(db, (uint32_t)LoginWaitMs());
   (void)Tarn_SetLockWait(db, (uint32_t)LoginWaitMs());
   return TRUE;
}

void
ModTarnSession_Exit(void)
{
   if (gModTarnSessionCtx != NULL) {
      Tarn_FreeCtx(gModTarnSessionCtx);
      gModTarnSessionCtx = NULL;
   }
   if (gModTarnSessionDB != NULL) {
      Tarn_ReleaseDb(gModTarnSessionDB);
      gModTarnSessionDB = NULL;
   }
   free(gNamedPipeDir);
   gNamedPipeDir = NULL;
   ModTarnSessionFreeUpdates(gUpdates);
   gUpdates = gUpdatesTail = NULL;
}

int32_t
ModTarnSessionLoginWaitMs(void)
{
   return LoginWaitMs();
}

void
ModTarnSession_RegisterPeriodicCleanup(void)
{
   if (Poll_CB_RTime(ModTarnSessionPeriodicCleanup, NULL, kCleanupIntervalUs, TRUE, NULL) !=
       QARSEN_STATUS_SUCCESS) {
      Panic("Could not register the web sessions' clean-up\n");
   }
}

void
ModTarnSessionPeriodicCleanup(void *unused)
{
   (void)unused;
   /* A database to be rebuilt is left alone: the persistent child ends for it. */
   if (gModTarnSessionCtx == NULL || SharedAreaRebuildRequested()) {
      return;
   }
   int64_t now = Now();
   ForEachSession([&](const std::string &e) {
      char key[MODTARN_SESSION_KEY_SIZE];
      int32_t expiry;
      if (Tarn_Get(gModTarnSessionCtx, Field(e, "sessionkey").c_str(), key, sizeof key) >= 0 &&
          GetInt(e, "expirationTime", &expiry) && expiry != MODTARN_SESSION_NEVER &&
          now > (int64_t)(uint32_t)expiry + kCleanupSlack) {
         ModTarnSessionDeleteSession(e);
      }
      return true;
   });
}

char *
ModTarnSession_NewSession(const char *username, const char *passwd, int32_t sessionLength)
{
   if (username == NULL || passwd == NULL || !Usable()) {
      return NULL;
   }
   if (sessionLength < -1) {
      sessionLength = gSessionDuration;
   }
   if (sessionLength < -1) {
      Panic("ModTarnSession_NewSession: session length %d\n", sessionLength);
   }
   int64_t now = Now();
   int32_t expiry = ModTarnSession_Expiry(now, sessionLength);
   char key[MODTARN_SESSION_KEY_SIZE];
   char id[MODTARN_SESSION_KEY_SIZE + 16];
   if (!ModTarnSession_BuildKey(username, now, key) ||
       !ModTarnSession_FormatId(key, expiry, id, sizeof id)) {
      ModTarn_Log(2, "Failed to create a key for the session.\n");
      return NULL;
   }

   ITarnSecPolicy *sp = Tarn_GetSecPolicy(gModTarnSessionDB);
   char scrambleKey[MODTARN_SCRAMBLE_KEY_LEN + 1];
   Secret scrambled;
   bool ok = sp != NULL && ReadScrambleKey(scrambleKey);
   if (ok) {
      scrambled.s = CnxUtil_MungePassword(passwd, scrambleKey);
      explicit_bzero(scrambleKey, sizeof scrambleKey);
      if (scrambled.s == NULL) {
         Panic("ModTarnSession_NewSession: could not scramble the password\n");
      }
   }
   /*
    * The server checks the credentials, also for a login that keeps nothing.
    * A server that does not answer holds this process only as long as a
    * login may take, not for the policy's whole command wait.
    */
   int32_t waitMs = LoginWaitMs();
   (void)Tarn_SetCallWait(gModTarnSessionDB, (uint32_t)waitMs);
   (void)Tarn_SetLockWait(gModTarnSessionDB, (uint32_t)waitMs);
   TarnRet why = TARN_S_OK;
   int32_t token = ok ? Zir_SPCreateRemoteUserSessionEx(sp, username, scrambled.s,
                                                        (uint32_t)waitMs * 1000u, &why)
                      : -1;
   if (token < 0 && why == TARN_E_TIMEOUT) {
      ModTarn_Log(3, "Login of user %s failed: the server did not answer within %d ms\n",
                  ModTarnSession_LogText(username).c_str(), (int)waitMs);
   } else if (token < 0 && why < 0) {
      ModTarn_Log(3, "Login of user %s failed: %s%s\n", ModTarnSession_LogText(username).c_str(),
                  why == TARN_E_PIPE_BROKEN ? "the server cannot be reached: " : "",
                  Tarn_GetErrorText(why));
   }
   if (token < 0) {
      ModTarn_Log(3, "Failed to create a new user session for user: %s\n",
               ModTarnSession_LogText(username).c_str());
      return NULL;
   }
   if (sessionLength == 0) {
      (void)Zir_SPDestroyRemoteUserSession(sp, token);
      char *copy = strdup(id);
      ASSERT_MEM_ALLOC(copy);
      return copy;
   }

   TarnCtx *ctx = gModTarnSessionCtx;
   TarnCtx *uctx = NULL;
   int lockid = -1;
   bool inTransaction = false, committed = false;
   std::string elem;
   char rel[TARN_PATH_SIZE], tokenText[16];
   snprintf(tokenText, sizeof tokenText, "%d", (int)token);
   ok = Tarn_BeginTransaction(ctx) >= 0;
   inTransaction = ok;
   ok = ok && Tarn_NewArrayIndex(ctx, kSessions, rel) >= 0 && AbsElement(rel, &elem);
   ok = ok && Tarn_Set(ctx, Field(elem, "sessionkey").c_str(), key) >= 0 &&
        Tarn_Set(ctx, Field(elem, "username").c_str(), username) >= 0 &&
        Tarn_SetInt64(ctx, Field(elem, "startTime").c_str(), now) >= 0 &&
        Tarn_SetInt(ctx, Field(elem, "expirationTime").c_str(), expiry) >= 0 &&
        Tarn_SetInt(ctx, Field(elem, "sessionLength").c_str(), sessionLength) >= 0 &&
        Tarn_SetInt(ctx, Field(elem, "usertoken").c_str(), token) >= 0 &&
        Tarn_Set(ctx, Field(elem, "password").c_str(), scrambled.s) >= 0;
   if (ok) {
      ok = Tarn_AllocCtxEx(gModTarnSessionDB, 0, tokenText, &uctx) >= 0;
      if (!ok) {
         uctx = NULL;
      }
   }
   if (ok) {
      uint32_t handle = Tarn_GetCtxDataHandle(uctx);
      ok = Tarn_SetCtxParam(uctx, TARN_P_CALLBACK_FN, (uintptr_t)ModTarnSessionProcessUpdates) >= 0 &&
           Tarn_SetCtxParam(uctx, TARN_P_CALLBACK_CTX, (uintptr_t)uctx) >= 0 &&
           handle != 0 && handle <= INT32_MAX &&
           Tarn_SetInt(ctx, Field(elem, "userContextHandle").c_str(), (int32_t)handle) >= 0;
   }
   if (ok) {
      std::string name = LockName(key);
      lockid = name.empty() ? -1 : SharedAreaAllocLock(name.c_str());
      if (lockid < 0) {
         ModTarn_Log(2, "Failed to allocate a lock for the user context.\n");
         ok = false;
      }
   }
   ok = ok && Tarn_SetInt(ctx, Field(elem, "userContextLockid").c_str(), lockid) >= 0;
   if (ok) {
      inTransaction = false;
      ok = Tarn_EndTransaction(ctx, TRUE) >= 0;
      committed = ok;
   }
   for (const char *tree : kWatchedTrees) {
      if (ok && Tarn_RegisterCallback(uctx, tree, kUserCbFlags, NULL) < 0) {
         ModTarn_Log(2, "Failed to register callback for user context on path %s\n", tree);
         ok = false;
      }
   }
   if (ok) {
      Tarn_UnbindCtx(uctx);
      char *copy = strdup(id);
      ASSERT_MEM_ALLOC(copy);
      return copy;
   }

   /* A refused creation leaves nothing behind. */
   if (inTransaction) {
      (void)Tarn_EndTransaction(ctx, FALSE);
   }
   if (committed) {
      (void)Tarn_Unset(ctx, elem.c_str());
   }
   if (uctx != NULL) {
      Tarn_FreeCtx(uctx);
   }
   if (lockid > 0) {
      SharedAreaFreeLock(lockid);
   }
   (void)Zir_SPDestroyRemoteUserSession(sp, token);
   ModTarn_Log(3, "Failed to create a new user session for user: %s\n",
               ModTarnSession_LogText(username).c_str());
   return NULL;
}

char *
ModTarnSession_ValidateSession(const char *sessionId)
{
   std::string elem;
   if (!ModTarnSessionGetSessionPath(sessionId, &elem)) {
      ModTarn_Log(2, "No such session in ValidateSession (id = %s)\n",
                  sessionId != NULL ? ModTarnSession_LogId(sessionId).c_str() : "(null)");
      return NULL;
   }
   int32_t length;
   if (!GetInt(elem, "sessionLength", &length)) {
      ModTarn_Log(2, "Failed to get the sessionLength for session.\n");
      return NULL;
   }
   if (length != MODTARN_SESSION_NEVER && length <= 0) {
      if (Gone(elem)) {
         return NULL;   /* deleted meanwhile */
      }
      Panic("ModTarnSession_ValidateSession: session length %d\n", length);
   }
   char *result = NULL;
   if (length == MODTARN_SESSION_NEVER) {
      result = strdup(sessionId);
      ASSERT_MEM_ALLOC(result);
      return result;
   }
   int32_t expiry = ModTarnSession_Expiry(Now(), length);
   char key[MODTARN_SESSION_KEY_SIZE];
   char id[MODTARN_SESSION_KEY_SIZE + 16];
   if (Tarn_SetInt(gModTarnSessionCtx, Field(elem, "expirationTime").c_str(), expiry) < 0 ||
       Tarn_Get(gModTarnSessionCtx, Field(elem, "sessionkey").c_str(), key, sizeof key) < 0 ||
       !ModTarnSession_FormatId(key, expiry, id, sizeof id)) {
      ModTarn_Log(2, "Could not set expirationTime for the session\n");
      return NULL;
   }
   result = strdup(id);
   ASSERT_MEM_ALLOC(result);
   return result;
}

Bool
ModTarnSession_IsSessionValid(const char *sessionId)
{
   std::string elem;
   return ModTarnSessionGetSessionPath(sessionId, &elem) ? TRUE : FALSE;
}

void
ModTarnSession_DeleteSession(const char *sessionId)
{
   std::string elem;
   if (ModTarnSessionGetSessionPath(sessionId, &elem)) {
      ModTarnSessionDeleteSession(elem);
   }
}

TarnCtx *
ModTarnSession_GetTempContext(const char *sessionId)
{
   char token[16];
   TarnCtx *ctx = NULL;
   if (!SessionToken(sessionId, token) ||
       Tarn_AllocCtxEx(gModTarnSessionDB, 0, token, &ctx) < 0) {
      return NULL;
   }
   return ctx;
}

TarnCtx *
ModTarnSession_GetNoUserContext(void)
{
   TarnCtx *ctx = NULL;
   if (!Usable() || Tarn_AllocCtx(gModTarnSessionDB, &ctx) < 0) {
      return NULL;
   }
   return ctx;
}

TarnUpdateInfo *
ModTarnSession_GetUpdates(const char *sessionId)
{
   std::string elem;
   if (!ModTarnSessionGetSessionPath(sessionId, &elem)) {
      return NULL;
   }
   int32_t lockid;
   if (!GetInt(elem, "userContextLockid", &lockid)) {
      ModTarn_Log(2, "Failed to retrieve lockid in GetUpdates.\n");
      return NULL;
   }
   if (lockid <= 0) {
      if (Gone(elem)) {
         return NULL;   /* deleted meanwhile */
      }
      Panic("Session %s has lock id %d\n", elem.c_str(), lockid);
   }
   if (!SharedAreaLockIfInUse(lockid)) {
      ModTarn_Log(2, "Failed to acquire lock (id %d). \n", lockid);
      return NULL;
   }
   int32_t handle = 0;
   TarnCtx *uctx = NULL;
   if (GetInt(elem, "userContextHandle", &handle) && handle != 0 &&
       Tarn_BindCtx(gModTarnSessionDB, (uint32_t)handle, ModTarnSessionProcessUpdates, NULL,
                    &uctx) >= 0) {
      (void)Tarn_SetCtxParam(uctx, TARN_P_CALLBACK_CTX, (uintptr_t)uctx);
      if (Tarn_ProcessCallbacks(uctx)) {
         Tarn_UnbindCtx(uctx);
      }
   }
   TarnUpdateInfo *list = gUpdates;
   gUpdates = gUpdatesTail = NULL;
   SharedAreaUnlock(lockid);
   return list;
}

char *
ModTarnSession_GetUsername(const char *sessionId)
{
   std::string elem;
   char *name = NULL;
   if (!ModTarnSessionGetSessionPath(sessionId, &elem) ||
       Tarn_AllocGet(gModTarnSessionCtx, NULL, Field(elem, "username").c_str(), &name) < 0) {
      return NULL;
   }
   if (name == NULL || name[0] == '\0') {
      free(name);
      if (Gone(elem)) {
         return NULL;   /* deleted meanwhile */
      }
      Panic("Session %s has no user name\n", elem.c_str());
   }
   return name;
}

char *
ModTarnSession_GetUserToken(const char *sessionId)
{
   char token[16];
   if (!SessionToken(sessionId, token)) {
      return NULL;
   }
   char *copy = strdup(token);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}

char *
ModTarnSession_GetPassword(const char *sessionId)
{
   std::string elem;
   Secret scrambled;
   if (!ModTarnSessionGetSessionPath(sessionId, &elem) ||
       Tarn_AllocGet(gModTarnSessionCtx, NULL, Field(elem, "password").c_str(), &scrambled.s) < 0) {
      return NULL;
   }
   char scrambleKey[MODTARN_SCRAMBLE_KEY_LEN + 1];
   if (!ReadScrambleKey(scrambleKey)) {
      return NULL;
   }
   if (Gone(elem)) {
      explicit_bzero(scrambleKey, sizeof scrambleKey);
      return NULL;   /* deleted meanwhile: what was read is the field's default */
   }
   char *clear = CnxUtil_UnmungePassword(scrambled.s != NULL ? scrambled.s : "", scrambleKey);
   explicit_bzero(scrambleKey, sizeof scrambleKey);
   if (clear == NULL) {
      Panic("Session %s: its password cannot be unscrambled\n", elem.c_str());
   }
   return clear;
}

void
ModTarnSessionFreeUpdates(TarnUpdateInfo *list)
{
   while (list != NULL) {
      TarnUpdateInfo *next = (TarnUpdateInfo *)list->next;
      free((void *)list->path);
      free((void *)list->value);
      free(list);
      list = next;
   }
}

void
ModTarnSessionSetClock(ModTarnSessionClockFn now)
{
   gClock = now;
}
