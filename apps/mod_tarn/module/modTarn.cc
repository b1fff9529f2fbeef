/*
 * The module's hooks as the HTTP server calls them, and its module record.
 *
 * Three kinds of process run this code: the server's parent (builds the
 * database and the shared area, forks the persistent child), the
 * persistent child tarn_child (server connection and poll loop) and the
 * request children (attach in child-init, detach in child-exit).
 */
#include <errno.h>
#include <execinfo.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "mempool/mempool.h"
#include "misc/panic.h"
#include "mod_tarn/httpdModule.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/modTarnMain.h"
#include "mod_tarn/services.h"
#include "mod_tarn/session.h"
#include "mod_tarn/sharedArea.h"
#include "tarn/tarn.h"
#include "tarnsecure/zirSecPolicy.h"

extern "C" {
extern __attribute__((visibility("default"))) module tarn_module;
}

/* The server reads the record by word position: keep it where it looks. */
static_assert(sizeof(module) == 30 * sizeof(void *), "the module record is 30 words");
static_assert(offsetof(module, magic) == 6 * sizeof(void *), "magic cookie slot");
static_assert(offsetof(module, init) == 7 * sizeof(void *), "init slot");
static_assert(offsetof(module, fixer_upper) == 19 * sizeof(void *), "fixer-upper slot");
static_assert(offsetof(module, child_init) == 22 * sizeof(void *), "child-init slot");
static_assert(offsetof(module, child_exit) == 23 * sizeof(void *), "child-exit slot");

static Bool gTarnDisabled;
static char *gNamedPipeDir;
static int mmapHandle = -1;
static int gChildPid = -1;
/* The server restarts or stops: a death of the persistent child is no longer rebuilt for. */
static Bool gStopping;

/* A debugger attached to the waiting process sets this to 0. */
static volatile int gWaitForDebugger = 1;

static void WaitForDebugger(const char *what)
{
   ModTarn_Log(2, "++++ %s waiting for debugger to connect. Attach to process %d.\n", what,
               (int)getpid());
   while (gWaitForDebugger) {
      struct timespec t = {0, 10 * 1000 * 1000};
      nanosleep(&t, NULL);
   }
}

/* Sleeps up to ms; a sleep cut short by a signal counts what was slept. */
static int SleepMs(int ms)
{
   struct timespec want = {ms / 1000, (long)(ms % 1000) * 1000000L};
   struct timespec left = {0, 0};
   if (nanosleep(&want, &left) == 0) {
      return ms;
   }
   return ms - (int)(left.tv_sec * 1000 + left.tv_nsec / 1000000L);
}

/* The parent is its group's leader, once the daemon has detached. */
static Bool isApacheParent(void)
{
   if (getpid() != getpgrp()) {
      return FALSE;
   }
   for (int waited = 0; waited < 5000; waited += SleepMs(10)) {
      if (getppid() == 1) {
         return TRUE;
      }
   }
   if (getppid() == 1) {
      return TRUE;
   }
   Panic("Could not determine if the process is Apache parent.\n");
   return FALSE;
}

static Bool ModTarnBecomeUser(const char *user, uid_t *uid, gid_t *gid)
{
   if (getuid() != 0 || getgid() != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }
   struct passwd *pw = getpwnam(user);
   if (pw == NULL) {
      ModTarn_Log(3, "Could not get passwd entry for user %s \n", user);
      return FALSE;
   }
   if (setegid(pw->pw_gid) != 0) {
      ModTarn_Log(3, "Could not set group id for user %s to gid %d \n", user, (int)pw->pw_gid);
      return FALSE;
   }
   if (seteuid(pw->pw_uid) != 0) {
      ModTarn_Log(3, "Could not set effective user for user %s to uid %d \n", user,
                  (int)pw->pw_uid);
      setegid(0);
      return FALSE;
   }
   *uid = 0;
   *gid = 0;
   return TRUE;
}

static void ModTarnRevertUser(uid_t uid, gid_t gid)
{
   if (seteuid(uid) != 0) {
      Panic("Could not revert back to uid %d.\n", (int)uid);
   }
   if (setegid(gid) != 0) {
      Panic("Could not revert back to gid %d.\n", (int)gid);
   }
}

/*
 * The persistent child talks to peers for the life of the server: it
 * gives up root for good (groups, real, effective and saved ids), which
 * the parent's effective switch alone would not.
 */
static void ModTarnDropToUser(const char *user)
{
   struct passwd *pw = user != NULL ? getpwnam(user) : NULL;
   if (pw == NULL) {
      Panic("Could not get passwd entry for user %s \n", user != NULL ? user : "(none)");
   }
   uid_t uid = pw->pw_uid;
   gid_t gid = pw->pw_gid;
   if (seteuid(0) != 0 || initgroups(pw->pw_name, gid) != 0 ||
       setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
      Panic("Could not drop to user %s (uid %d, gid %d): %s\n", user, (int)uid, (int)gid,
            strerror(errno));
   }
   if (uid != 0 && setuid(0) == 0) {
      Panic("tarn_child could regain root after dropping to user %s.\n", user);
   }
}

static void ModTarnBacktrace(void)
{
   void *frames[32];
   int n = backtrace(frames, 32);
   for (int i = 0; i < n; i++) {
      ModTarn_Log(3, "Backtrace[%d] %p \n", i, frames[i]);
   }
}

static void ModTarn_QuitHandler(int)
{
   ap_unregister_other_child((void *)(intptr_t)gChildPid);
   ModTarn_Terminate();
}

static void ModTarn_SegvHandler(int)
{
   ap_unregister_other_child((void *)(intptr_t)gChildPid);
   ModTarn_Log(3, "Segmentation fault in WBC TARN process. Backtrace: \n");
   ModTarnBacktrace();
   Panic("Segmentation fault in WBC TARN process.\n");
}

static void ModTarn_ChildSegvHandler(int)
{
   ModTarn_Log(3, "Segmentation fault in WBC TARN children : %d. Backtrace: \n", (int)getpid());
   ModTarnBacktrace();
   Panic("Segmentation fault in WBC TARN process.\n");
}

/* Lets the request children finish their detach before the database goes. */
static void ModTarnWaitForAllProcessesToExit(void)
{
   for (int waited = 0; waited < 3000; waited += SleepMs(100)) {
      int32_t count = 0;
      if (!SharedAreaGetNumProcesses(&count)) {
         ModTarn_Log(3, "Could not lock shared area.\n");
         return;
      }
      if (count < 0) {
         ModTarn_Log(3, "NumProcesses is less than zero! \n");
         return;
      }
      if (count == 0) {
         return;
      }
   }
}

static void ModTarn_ChildMain(void) __attribute__((noreturn));
static void ModTarn_ChildMain(void)
{
   if (getenv("MODTARN_DEBUGV") != NULL) {
      WaitForDebugger("tarn_child");
   }
   ap_signal(SIGTERM, ModTarn_QuitHandler);
   ap_signal(SIGSEGV, ModTarn_SegvHandler);
   ap_signal(SIGPIPE, SIG_IGN);
   if (gNamedPipeDir == NULL) {
      Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
   }
   ModTarnDropToUser(ap_user_name);
   MemPool_SetSharedHeapDamagedFn(ModTarn_DamagedHeap);
   Tarn_SetDbUnusableFn(ModTarn_UnusableDb);
   int status = ModTarn_Main(gNamedPipeDir);
   ModTarnWaitForAllProcessesToExit();
   /* A rebuilt database's file keeps its name for the children's move: not past the server's end. */
   if (sharedAreaGeneration > 0) {
      char name[64];
      MMDB_MapFileName(sharedAreaGeneration, name, sizeof name);
      unlink((std::string(gNamedPipeDir) + "/" + name).c_str());
   }
   ModTarn_Exit();
   ModTarn_ModulesExit();
   exit(status);
}

static Bool ModTarn_CreateChild(void);

/* Whether the persistent child's death is one to rebuild for, and not too soon again. */
static Bool RebuildWanted(int status)
{
   if (!(WIFSIGNALED(status) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == MODTARN_EXIT_REBUILD))) {
      return FALSE;   /* a clean stop, or a start that failed: rebuilding would not help */
   }
   static int64_t recent[MODTARN_REBUILDS_MAX];
   static int next;
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   int64_t now = (int64_t)t.tv_sec;
   int inWindow = 0;
   for (int64_t when : recent) {
      inWindow += when != 0 && now - when < MODTARN_REBUILD_WINDOW_S;
   }
   if (inWindow >= MODTARN_REBUILDS_MAX) {
      ModTarn_Log(3, "tarn_child died %d times within %d s: not rebuilding again\n",
                  inWindow, MODTARN_REBUILD_WINDOW_S);
      return FALSE;
   }
   recent[next] = now > 0 ? now : 1;
   next = (next + 1) % MODTARN_REBUILDS_MAX;
   return TRUE;
}

/*
 * A new, empty database of the same size at the old one's address, in the
 * next generation's map file, with the module's schema and policy; then
 * published, so that the children move to it.
 */
static Bool ModTarnRebuildAsUser(void)
{
   int32_t gen = SharedAreaGetGeneration() + 1;
   char name[64];
   MMDB_MapFileName(gen, name, sizeof name);
   int fd = ModTarnInitializeSharedMemory(gNamedPipeDir, name, (int32_t)MMDB_MapSize(), FALSE);
   if (fd == -1) {
      ModTarn_Log(3, "Could not make the rebuilt database's file %s\n", name);
      return FALSE;
   }
   if (!MMDB_Replace(gNamedPipeDir, fd, TRUE, 0)) {
      return FALSE;
   }
   TarnDb *db = MMDB_GetDB();
   ModTarn_DeclareSchema(db);
   if (!ModTarnInstallSecPolicy(db, gNamedPipeDir)) {
      ModTarn_Log(3, "Could not install the rebuilt database's security policy\n");
      return FALSE;
   }
   /* The previous rebuild's file: a child still on it moves to this one at its next call. */
   if (gen > 1) {
      char old[64];
      MMDB_MapFileName(gen - 1, old, sizeof old);
      unlink((std::string(gNamedPipeDir) + "/" + old).c_str());
   }
   SharedAreaPublishGeneration(gen, Zir_SPGetDataHandle(Tarn_GetSecPolicy(db)));
   ModTarn_Log(3, "The shared database was rebuilt (generation %d)\n", (int)gen);
   return TRUE;
}

static Bool ModTarnRebuild(void)
{
   uid_t uid;
   gid_t gid;
   if (MMDB_MapSize() == 0 || !ModTarnBecomeUser(ap_user_name, &uid, &gid)) {
      return FALSE;
   }
   Bool ok = ModTarnRebuildAsUser();
   ModTarnRevertUser(uid, gid);
   return ok && ModTarn_CreateChild();
}

static void ModTarn_ChildMaintenanceFunction(int reason, void *data, int status)
{
   switch (reason) {
   case OC_REASON_DEATH: {
      Bool pending = TRUE;
      TarnCtx *ctx = NULL;
      TarnDb *db = MMDB_GetDB();
      /*
       * A database that cannot be used is not read: the parent must not end
       * on it, nor wait for good on a lock a stopped process holds.
       */
      TarnDbState state = TARN_DB_SOUND;
      if (db != NULL && (SharedAreaRebuildRequested() ||
                         (state = Tarn_GetDbState(db, (uint32_t)ModTarnSessionLoginWaitMs())) !=
                            TARN_DB_SOUND)) {
         ModTarn_Log(3, "The shared database was %s.\n",
                     state == TARN_DB_SOUND ? "to be rebuilt" : ModTarnDbStateText(state));
         pending = FALSE;
      } else if (db == NULL || Tarn_AllocCtx(db, &ctx) < 0) {
         ModTarn_Log(3, "Failed to allocate a temporary context in Maint. func. \n");
      } else {
         if (Tarn_GetBool(ctx, "/appdata/Qarsen/httpd/shutdownpending", &pending) < 0) {
            ModTarn_Log(3, "Failed to get value of shutdownpending.\n");
            pending = TRUE;
         }
         Tarn_FreeCtx(ctx);
      }
      /* Not while the server stops: the child's end is then part of it. */
      if (!pending && !gStopping && RebuildWanted(status)) {
         ModTarn_Log(3, "tarn_child process died (status %d): rebuilding the shared database\n",
                     status);
         ap_unregister_other_child(data);
         if (ModTarnRebuild()) {
            break;
         }
         ModTarn_Log(3, "The rebuild of the shared database failed. Shutting down Apache.\n");
         kill(0, SIGTERM);
         break;
      }
      if (pending) {
         ModTarn_Log(3, "----- Shutting down Apache -----\n");
      } else {
         ModTarn_Log(3, "tarn_child process died on its own. Shutting down Apache. \n");
      }
      kill(0, SIGTERM);
      ap_unregister_other_child(data);
      break;
   }
   case OC_REASON_RESTART:
      gStopping = TRUE;
      if (status == 0) {
         kill((pid_t)(intptr_t)data, SIGTERM);
      } else {
         ModTarn_Log(3, "Tarn child process died with exit status %d.\n", status);
         ap_unregister_other_child(data);
      }
      break;
   case OC_REASON_UNREGISTER:
      break;
   default:
      ModTarn_Log(3, "Got OC_REASON_UNWRITABLE or OC_REASON_LOST. Should not happen!\n");
      ap_unregister_other_child(data);
      break;
   }
}

static Bool ModTarn_CreateChild(void)
{
   pid_t pid = fork();
   if (pid < 0) {
      ModTarn_Log(3, "Error while forking persistent thread. errno = %d \n", errno);
      return FALSE;
   }
   if (pid == 0) {
      ModTarn_ChildMain();
   }
   gChildPid = pid;
   ModTarn_Log(1, "TARN Child process started. PID = %d.\n", (int)pid);
   ap_register_other_child(pid, ModTarn_ChildMaintenanceFunction, (void *)(intptr_t)pid, -1);
   return TRUE;
}

static void ModTarnCleanup(void)
{
   if (mmapHandle != -1) {
      ModTarnDestroySharedMemory(mmapHandle);
      mmapHandle = -1;
   }
   SharedAreaExit();
   ModTarnDestroyNamedPipeDir(gNamedPipeDir);
   free(gNamedPipeDir);
   gNamedPipeDir = NULL;
}

/* What the parent builds once its user is the server's. */
static void ModTarnBuild(void)
{
   gNamedPipeDir = ModTarnInitializeNamedPipeDir("/httpd");
   if (gNamedPipeDir == NULL) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }
   int32_t size = Config_GetLong(0x1800000, "wbc.tarn.shmSize");
   Bool deleteMmap = Config_GetBool(TRUE, "wbc.tarn.deleteMmap");

   mmapHandle = ModTarnInitializeSharedMemory(gNamedPipeDir, "mmap_file", size, deleteMmap);
   if (mmapHandle == -1) {
      ModTarn_Log(3, "Failed to initialize shared memory handle");
      ModTarnCleanup();
      return;
   }
   Bool ok = MMDB_Init(gNamedPipeDir, mmapHandle, size);
   mmapHandle = -1;   // the database owns it now, also on failure
   if (!ok) {
      ModTarn_Log(3, "Failed to initialize MMDB module");
      ModTarnCleanup();
      return;
   }
   TarnDb *db = MMDB_GetDB();
   ModTarn_DeclareSchema(db);

   if (!ModTarnInstallSecPolicy(db, gNamedPipeDir)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }

   if (!SharedAreaInit(gNamedPipeDir)) {
      ModTarn_Log(3, "Failed to initialize shared area");
      MMDB_Exit();
      ModTarnCleanup();
      return;
   }
   if (!ModTarn_CreateChild()) {
      ModTarn_Log(3, "Failed to create the persistent process");
      MMDB_Exit();
      ModTarnCleanup();
   }
}

static void ModTarn_InitCore(void)
{
   if (!isApacheParent()) {
      return;
   }
   ModTarn_Log(3, "ModTarn load: Address of ModTarn_InitCore: %p\n", (void *)ModTarn_InitCore);
   if (getenv("MODTARN_DEBUGP") != NULL) {
      WaitForDebugger("Parent");
   }
   if (!ModTarn_ModulesInit()) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }
   if (MMDB_TarnDisabled()) {
      gTarnDisabled = TRUE;
      ModTarn_Log(3, "TARN is disabled. \n");
      return;
   }
   uid_t uid;
   gid_t gid;
   if (!ModTarnBecomeUser(ap_user_name, &uid, &gid)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }
   ModTarnBuild();
   ModTarnRevertUser(uid, gid);
}

static void ModTarn_ChildInitCore(void)
{
   if (gTarnDisabled) {
      return;
   }
   if (getenv("MODTARN_DEBUGC") != NULL) {
      WaitForDebugger("Child");
   }
   ap_signal(SIGSEGV, ModTarn_ChildSegvHandler);
   MemPool_SetSharedHeapDamagedFn(ModTarn_DamagedHeap);
   Tarn_SetDbUnusableFn(ModTarn_UnusableDb);
   ModTarn_Log(1, "Child process %d calling ChildInit.\n", (int)getpid());
   TarnDb *db = MMDB_GetDB();
   if (db == NULL) {
      Panic("tarnDB is uninitialized in child_init ");
   }
   ModTarn_Log(1, "Child says tarnDB is at 0x%lx \n", (unsigned long)(uintptr_t)db);
   if (!ModTarnSession_Init(db, gNamedPipeDir)) {
      Panic("Could not initialize session module in child_init. PID = %d\n", (int)getpid());
   }
   if (!SharedAreaIncNumProcesses()) {
      ModTarn_Log(3, "Child Init: Could not lock shared area.\n");
   }
}

static void ModTarn_ChildExitCore(void)
{
   if (gTarnDisabled) {
      return;
   }
   ModTarn_Log(1, "Child process %d calling ChildExit.\n", (int)getpid());
   if (MMDB_GetDB() == NULL) {
      Panic("Could not get database handle in child_exit");
   }
   /* A database that is damaged, or was replaced meanwhile, is left alone. */
   if (!SharedAreaRebuildRequested() && SharedAreaGetGeneration() == sharedAreaGeneration) {
      ModTarnSession_Exit();
   }
   if (!SharedAreaDecNumProcesses()) {
      ModTarn_Log(3, "Child Exit: Could not lock shared area.\n");
   }
   ModTarn_ModulesExit();
}

static void ModTarn_Init(server_rec *server, pool *)
{
   gServerRec = server;
   ModTarn_InitCore();
}

static void ModTarn_ChildInit(server_rec *server, pool *)
{
   gServerRec = server;
   ModTarn_ChildInitCore();
}

static void ModTarn_ChildExit(server_rec *server, pool *)
{
   gServerRec = server;
   ModTarn_ChildExitCore();
}

static int ModTarn_Fixup(request_rec *request)
{
   if (gTarnDisabled) {
      ap_table_mergen(request->subprocess_env, "qarsen_NO_TARN", "1");
   }
   return 0;
}

module tarn_module = {
   MODULE_MAGIC_NUMBER_MAJOR,
   MODULE_MAGIC_NUMBER_MINOR,
   -1,
   __FILE__,
   nullptr,
   nullptr,
   MODULE_MAGIC_COOKIE,
   ModTarn_Init,
   {},
   {},
   ModTarn_Fixup,
   nullptr,
   nullptr,
   ModTarn_ChildInit,
   ModTarn_ChildExit,
   nullptr,
   {},
};
