/*
 * The module's libraries, its own tree and the persistent child's main loop
 * with the fixed mount sequence over the local connection.
 */
#include "mod_tarn/modTarnMain.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/preference.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/mmdbCnx.h"
#include "mod_tarn/schemaDecl.h"
#include "mod_tarn/session.h"
#include "mod_tarn/sharedArea.h"
#include "poll/poll.h"
#include "ssl/ssl.h"
#include "tarnsecure/zirSecPolicy.h"
#include "tiller/tiller.h"
#include "user/hostinfo.h"

namespace {

const uint32_t kShutdownCbFlags = 6;
const int32_t kQueryTimeoutMs = 40000;

ModTarnPoll *gPoll;
TarnCtx *gCtx;
Bool gTerminate;
Bool gConnected;
Bool gMounted;
Bool gFirstConnect = TRUE;
Bool gSpPollRegistered;
char gProductName[MODTARN_PRODUCT_SIZE];
/*
 * The /rmtDb element the server's /db/info is mounted below, kept for every
 * run of the sequence: a rerun after a loss then meets the mount point it
 * recorded before (mounted again by it or by the connection layer, never
 * both) instead of adding a second one for the same remote path.
 */
std::string gRmtDb;
IPCMessageFreeList gIpcFreeList;

void ModTarnMountRmtDbCB(void);
void ModTarnMountHostCB(void);
void ModTarnMountAllCB(void);


/*
 * Every mount of the sequence must stand: the later steps read through them.
 * One lost with the connection is no refusal: the next connection runs the
 * sequence again (the points already recorded are not mounted twice).
 */
bool
MountOrStop(const char *localPath, const char *remotePath)
{
   if (MMDB_Mount(NULL, localPath, remotePath)) {
      return true;
   }
   TarnConnection *local = MMDB_GetConnection(NULL);
   if (local != NULL && !MMDB_IsConnected(local)) {
      ModTarn_Log(2, "Mount sequence: the connection went away while mounting %s\n", remotePath);
      gFirstConnect = TRUE;
      return false;
   }
   Panic("Mount sequence: the server refused the mount of %s at %s.\n", remotePath, localPath);
}

void
ContinueWhenMounted(MMDBCnxCallback next)
{
   if (MMDB_AllMounted(NULL)) {
      next();
   } else if (!MMDB_SetMountCB(NULL, next)) {
      Panic("Mount sequence: could not register the mount callback.\n");
   }
}

/* path with one "/" at its end. */
std::string
Dir(const char *path)
{
   size_t n = strlen(path);
   return n > 0 && path[n - 1] == '/' ? path : std::string(path) + "/";
}

std::string
CnxPath(void)
{
   char path[TARN_PATH_SIZE];
   if (!MMDB_GetCnxPath(NULL, path)) {
      Panic("Mount sequence: the local connection has no path.\n");
   }
   return path;
}

void
ModTarnConnectionCB(void)
{
   gConnected = !gConnected;
   ModTarn_Log(2, "Changed connection state with serverd: %s\n",
               gConnected ? "Connected" : "Not connected");
   if (!gConnected) {
      gMounted = FALSE;
   }
   /* After a reconnect the connection layer mounts the recorded points again. */
   if (!gFirstConnect || !gConnected) {
      return;
   }
   std::string cnx = CnxPath();
   TarnRet ret = TARN_S_OK;
   if (gRmtDb.empty()) {
      char idx[TARN_PATH_SIZE], elem[TARN_PATH_SIZE] = "";
      ret = Tarn_SetCurrentPath(gCtx, "/");
      if (ret >= 0) {
         ret = Tarn_NewArrayIndex(gCtx, "/rmtDb/#", idx);
      }
      if (ret >= 0) {
         ret = Tarn_GetAbsPath(gCtx, idx, elem);
      }
      if (ret >= 0) {
         gRmtDb = Dir(elem);
      }
   }
   const std::string &p = gRmtDb;
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(gCtx, cnx.c_str());
   }
   if (ret >= 0) {
      ret = Tarn_Set(gCtx, "rmtDb", p.c_str());
   }
   if (ret < 0) {
      ModTarn_Log(2, "Failed to start the mount of /db/info properly: %s\n",
                  Tarn_GetErrorText(ret));
      return;
   }
   if (MountOrStop((p + "info/").c_str(), "/db/info/")) {
      ContinueWhenMounted(ModTarnMountRmtDbCB);
   }
}

/* Finds the server's own host entry, whose tree is mounted at /host2/#_wbc. */
void
ModTarnMountRmtDbCB(void)
{
   ModTarn_Log(2, "Trying to determine host2 id\n");
   std::string cnx = CnxPath();
   char idx[TARN_PATH_SIZE], elem[TARN_PATH_SIZE] = "";
   TarnRet ret = Tarn_SetCurrentPath(gCtx, cnx.c_str());
   if (ret >= 0) {
      ret = Tarn_NewArrayIndex(gCtx, "rmtDb/info/cmd/##", idx);
   }
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(gCtx, idx, elem);
   }
   std::string e = Dir(elem);
   if (ret >= 0 && (ret = Tarn_BeginTransaction(gCtx)) >= 0) {
      ret = Tarn_Set(gCtx, (e + "op").c_str(), "query");
      if (ret >= 0) {
         ret = Tarn_Set(gCtx, (e + "op/query/in/searchPath").c_str(), "/host2/#");
      }
      if (ret >= 0) {
         ret = Tarn_Set(gCtx, (e + "op/query/in/tuplePath/#1").c_str(), "info/hostname");
      }
      TarnRet end = Tarn_EndTransaction(gCtx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret >= 0) {
      ret = Tarn_WaitForChange(gCtx, (e + "status").c_str(), "", FALSE, kQueryTimeoutMs);
      if (ret == 1) {
         ret = TARN_E_TIMEOUT;
      }
   }
   char status[32] = "";
   if (ret >= 0) {
      ret = Tarn_Get(gCtx, (e + "status").c_str(), status, sizeof status);
   }
   std::string hostPath, hostName;
   if (ret >= 0 && strcmp(status, "error") == 0) {
      int32_t code = 0;
      (void)Tarn_GetInt(gCtx, (e + "status/error/errCode").c_str(), &code);
      ModTarn_Log(2, "Failed to run a query on the host2 schema: %d\n", code);
   } else if (ret >= 0) {
      /* The array's children hold its placeholder entries besides the matches. */
      std::vector<std::string> matches;
      char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
      ret = Tarn_GetFirstChild(gCtx, (e + "op/query/out/match/").c_str(), child);
      while (ret == TARN_S_OK) {
         std::string m = Dir(child);
         size_t n = m.size();
         if (m.compare(n - 3, 3, "/#/") != 0 && (n < 4 || m.compare(n - 4, 4, "/##/") != 0)) {
            matches.push_back(m);
         }
         ret = Tarn_GetNextSibling(gCtx, m.c_str(), next);
         memcpy(child, next, sizeof child);
      }
      ret = ret < 0 && ret != TARN_E_NOT_FOUND ? ret : TARN_S_OK;
      if (ret >= 0 && matches.size() != 1) {
         (void)Tarn_LocalArrayUnset(gCtx, e.c_str(), TRUE);
         Panic("Mount sequence: the host query found %d entries instead of one.\n",
               (int)matches.size());
      }
      char value[TARN_PATH_SIZE];
      if (ret >= 0 &&
          (ret = Tarn_Get(gCtx, (matches[0] + "path").c_str(), value, sizeof value)) >= 0) {
         hostPath = value;
         ret = Tarn_Get(gCtx, (matches[0] + "tupleValue/#1").c_str(), value, sizeof value);
         hostName = value;
      }
   }
   if (elem[0] != '\0') {
      (void)Tarn_LocalArrayUnset(gCtx, e.c_str(), TRUE);
   }
   if (ret < 0) {
      ModTarn_Log(2, "Failed to determine host2 location. Query failed: %s\n",
                  Tarn_GetErrorText(ret));
      return;
   }
   if (hostPath.empty()) {
      return;   /* the query's error is logged above */
   }
   ModTarn_Log(2, "host2 id, path: %s, %s\n", hostName.c_str(), hostPath.c_str());
   gFirstConnect = FALSE;
   if (MountOrStop("/host2/#_wbc/", Dir(hostPath.c_str()).c_str())) {
      ContinueWhenMounted(ModTarnMountHostCB);
   }
}

void
ModTarnMountHostCB(void)
{
   if (Tarn_Get(gCtx, "/host2/#_wbc/productinfo/id", gProductName, sizeof gProductName) < 0) {
      gProductName[0] = '\0';
      Panic("Mount sequence: could not read the server's product identifier.\n");
   }
   ModTarn_Log(2, "Product type: %s\n", gProductName);
   MMDB_SetMountCB(NULL, NULL);
   for (const char *tree : { "/access/", "/vm/", "/stats/" }) {
      if (!MountOrStop(tree, tree)) {
         return;
      }
   }
   if (strcmp(gProductName, "hbz") == 0 && !MountOrStop("/ziriviro/", "/ziriviro/")) {
      return;
   }
   /*
    * Kept as the mount callback, so that the connection layer's re-mounts
    * after a reconnect mark the trees mounted again.
    */
   MMDB_SetMountCB(NULL, ModTarnMountAllCB);
   if (MMDB_AllMounted(NULL)) {
      ModTarnMountAllCB();
   }
}

void
ModTarnMountAllCB(void)
{
   ModTarn_Log(2, "All mount paths successfully mounted\n");
   ITarnSecPolicy *sp = Tarn_GetSecPolicy(MMDB_GetDB());
   if (sp != NULL) {
      Zir_SPLoadAccessRules(sp);
      if (!gSpPollRegistered && Zir_SPPollRegister(sp, &gPoll->ops) >= 0) {
         gSpPollRegistered = TRUE;
      }
   }
   gMounted = TRUE;
}

/* A rebuild asked for by any process: the database is the parent's to replace. */
void
ModTarnRebuildCheck(void *unused)
{
   (void)unused;
   if (SharedAreaRebuildRequested()) {
      ModTarn_Log(3, "tarn_child ends for the rebuild of the shared database\n");
      _exit(MODTARN_EXIT_REBUILD);
   }
}

void
ModTarnShutdownHandler(TarnCtx *ctx, TarnUpdate *updates)
{
   Tarn_SuppressCallbacks(ctx, TRUE);
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->path == NULL || strstr(u->path, "/shutdownpending/") == NULL) {
         continue;
      }
      ModTarn_Log(1, "ShutdownHandler: Value = %s\n", u->value != NULL ? u->value : "");
      if (u->action == TARN_ACTION_SET && u->value != NULL && strcmp(u->value, "1") == 0) {
         ModTarn_Log(3, "tarn_child process is terminating\n");
         gTerminate = TRUE;
      }
   }
   if (!gTerminate) {
      Panic("ModTarnShutdownHandler: the shutdown flag changed to something else\n");
   }
}

}  // namespace

Bool
ModTarn_ModulesInit(void)
{
   CommonState_Init();
   Poll_Init(POLL_BEHAVIOR_DEFAULT);

   IPCInitParams initParams;
   IPC_InitInitParams(&initParams, &gIpcFreeList, TRUE);
   if (!IPC_Init(&initParams)) {
      ModTarn_Log(3, "IPC_Init failed.\n");
      return FALSE;
   }
   IPCThreadParams params;
   IPC_InitParams(&params, "Tiller", 34, 0x800000, FALSE);
   IPC_RemoteInit(&params);

   TillerIDLInitRegister();
   if (!RYXfer_Init()) {
      ModTarn_Log(3, "RYXfer_Init failed.\n");
      return FALSE;
   }
   Preference_IDontWantPoll();
   Preference_Init();
   SSL_Init(LocalConfig_GetPathName, "/usr/lib/qarsen", "libdir");
   // A server encrypts its connections: the libraries now, once, not at the first one.
   SSL_Preload();
   return TRUE;
}

void
ModTarn_ModulesExit(void)
{
   SSL_Exit();
   IPC_Exit();
   RYXfer_Exit();
}

Bool
ModTarn_DeclareSchema(TarnDb *db)
{
   ModTarnDecl d(db);
   d.Push("appdata", __LINE__);
   d.Push("Qarsen", __LINE__);
   d.Push("httpd", __LINE__);
   d.Key("sharedarea", TARN_TYPE_INT, "0", __LINE__);
   d.Key("shutdownpending", TARN_TYPE_BOOL, "0", __LINE__);
   d.Push("access", __LINE__);
   d.Push("vmuser", __LINE__);
   d.Key("handle", TARN_TYPE_INT, "-1", __LINE__);
   for (int i = 0; i < 5; i++) {
      d.Pop(__LINE__);
   }
   d.Key("host2", TARN_TYPE_NONE, NULL, __LINE__);
   if (d.ret >= 0 && !d.AtRoot()) {
      Panic("ModTarn_DeclareSchema: the declaration ends at %s\n", d.path);
   }
   return TRUE;
}

void
ModTarnWaitFunc(int32_t *timeout)
{
   int64_t t0 = Hostinfo_MonotonicUs();
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, (int64_t)*timeout * 1000);
   int64_t used = (Hostinfo_MonotonicUs() - t0) / 1000;
   *timeout = used >= *timeout ? 0 : *timeout - (int32_t)used;
}

int
ModTarn_Main(const char *namedPipeDir)
{
   int result = 1;
   Bool watching = FALSE, sessions = FALSE, cnx = FALSE;
   gPoll = ModTarn_NewPoll();
   if (gPoll == NULL) {
      ModTarn_Log(3, "Child: Could not allocate a Poll object.");
      return 1;
   }
   gCtx = MMDB_AllocateCtx(&gPoll->ops, ModTarnWaitFunc);
   if (gCtx == NULL) {
      ModTarn_Log(3, "Child: Could not allocate context.\n");
   } else if (Tarn_RegisterCallback(gCtx, MODTARN_SHUTDOWN_PATH, kShutdownCbFlags,
                                    (void *)ModTarnShutdownHandler) < 0) {
      ModTarn_Log(3, "Failed to register callback on shutdownpending. \n");
   } else if (watching = TRUE, !(sessions = ModTarnSession_Init(MMDB_GetDB(), namedPipeDir))) {
      ModTarn_Log(3, "Failed to initialize sessions module.\n");
   } else if ((cnx = MMDB_CnxInit(&gPoll->ops, ModTarnWaitFunc)) == FALSE) {
      ModTarn_Log(3, "Failed to initialize MMDBCnx module.\n");
   } else {
      TarnConnection *local = MMDB_NewConnection(NULL, 0, NULL, NULL, NULL);
      if (local == NULL) {
         Panic("ModTarn_Main: no local connection\n");
      }
      MMDB_SetConnectionCB(local, ModTarnConnectionCB);
      if (MMDB_TryConnect(NULL, 0, NULL, NULL, TRUE, NULL) == NULL) {
         Panic("ModTarn_Main: the local connection could not be started\n");
      }
      ModTarnSession_RegisterPeriodicCleanup();
      if (Poll_CB_RTime(ModTarnRebuildCheck, NULL, MODTARN_REBUILD_CHECK_MS * 1000, TRUE, NULL) !=
          QARSEN_STATUS_SUCCESS) {
         Panic("ModTarn_Main: could not register the rebuild check\n");
      }
      if (!gTerminate) {
         Poll_Loop(TRUE, &gTerminate, POLL_LOOP_MAIN);
      }
      (void)Poll_CB_RTimeRemove(ModTarnRebuildCheck, NULL, TRUE);
      result = 0;
   }

   if (watching) {
      (void)Tarn_UnregisterCallback(gCtx, MODTARN_SHUTDOWN_PATH, (void *)ModTarnShutdownHandler);
   }
   ITarnSecPolicy *sp = MMDB_GetDB() != NULL ? Tarn_GetSecPolicy(MMDB_GetDB()) : NULL;
   if (sp != NULL && gSpPollRegistered) {
      Zir_SPPollUnregister(sp, &gPoll->ops);
      gSpPollRegistered = FALSE;
   }
   if (gCtx != NULL) {
      Tarn_FreeCtx(gCtx);
      gCtx = NULL;
   }
   if (sessions) {
      ModTarnSession_Exit();
   }
   if (cnx) {
      MMDB_CnxExit();
   }
   return result;
}

namespace {

[[noreturn]] void
EndForRebuild(const char *what)
{
   SharedAreaRequestRebuild();
   ModTarn_Log(3, "Process %d met the shared database %s and ends for its rebuild\n",
               (int)getpid(), what);
   _exit(MODTARN_EXIT_REBUILD);
}

}  // namespace

void
ModTarn_DamagedHeap(MemPool *mp, MemPoolHeapTrouble trouble)
{
   (void)mp;
   EndForRebuild(trouble == MEMPOOL_HEAP_FULL ? "full" : ModTarnDbStateText(TARN_DB_DAMAGED));
}

void
ModTarn_UnusableDb(TarnDb *db, TarnDbState state)
{
   (void)db;
   EndForRebuild(ModTarnDbStateText(state));
}

void
ModTarn_Terminate(void)
{
   gTerminate = TRUE;
}

void
ModTarn_Exit(void)
{
   MMDB_Exit();
   SharedAreaExit();
}

const char *
ModTarn_GetProductType(void)
{
   return gProductName;
}
