/*
 * Kilnor library start and shut-down, and the library-wide calls that hang
 * off the library state.
 *
 * Ownership: the state holds exactly one reference on its poll interface
 * and database (the creation reference of its own ones, an added one on the
 * caller's), and a shut-down only undoes what its start-up brought up, so
 * the lower libraries an embedding program runs itself are left alone.  The
 * process's common state and poll layer stay for the process's lifetime: a
 * start-up makes them only when there are none, and a later start reuses
 * them.
 */
#include "kilnor/kilnorInit.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "disklib/diskLib.h"
#include "kilnor/kilnorBatch.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorProxy.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorSnapshot.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorTeamPower.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnor/kilnorVMMsg.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "mksinterface/mksinterface.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "vmhostsvcs/vmhostsvcs.h"

static void
KilnorScreenExit(void)
{
   (void)MKSInterface_Exit();
}

KilnorScreenHooks kilnorScreenHooks = {MKSInterface_Init, KilnorScreenExit};

/* What the running start-up brought up, for its shut-down. */
enum {
   KILNOR_UP_PREFERENCES = 0x1,
   KILNOR_UP_SSL = 0x2,
   KILNOR_UP_CNX = 0x4,
   KILNOR_UP_DISKLIB = 0x8,
   KILNOR_UP_SCREEN = 0x10,
   KILNOR_UP_QUEUE = 0x20,
};

static std::atomic<KilnorLibrary *> kilnorLibrary{nullptr};
static unsigned kilnorUp;
static char *kilnorLeakReportPath;

static void
KilnorHost_Free(void *object)
{
   KilnorLibrary *lib = (KilnorLibrary *)object;
   if (lib == NULL) {
      return;
   }
   free(lib->installDir);
   free(lib);
}

static const KilnorTypeOps kilnorHostOps = [] {
   KilnorTypeOps ops = {};
   ops.FreeObject = KilnorHost_Free;
   return ops;
}();

KilnorLibrary *
Kilnor_GetLibrary(void)
{
   return kilnorLibrary.load();
}

Bool
Kilnor_IsEmbedded(void)
{
   KilnorLibrary *lib = kilnorLibrary.load();
   return lib != NULL && (lib->initFlags & KILNOR_INITFLAG_EMBEDDED) != 0;
}

/*
 * Undoes the start-up steps recorded in the state and in kilnorUp, in the
 * reverse order, and frees the state.  The state is no record's object.
 */
static void
KilnorLibraryTeardown(KilnorLibrary *lib)
{
   unsigned up = kilnorUp;
   kilnorUp = 0;
   if (up & KILNOR_UP_QUEUE) {
      KilnorAsyncOps_Exit();
   }
   if (lib->hostServices != NULL) {
      VMHS_Exit(lib->hostServices);
      lib->hostServices = NULL;
   }
   if (lib->tarnCtx != NULL) {
      Tarn_FreeCtx(lib->tarnCtx);
      lib->tarnCtx = NULL;
   }
   if (lib->tarnDb != NULL) {
      Tarn_ReleaseDb(lib->tarnDb);
      lib->tarnDb = NULL;
   }
   if ((up & KILNOR_UP_SCREEN) && kilnorScreenHooks.exit != NULL) {
      kilnorScreenHooks.exit();
   }
   if (lib->poll != NULL) {
      lib->poll->Release(lib->poll);
      lib->poll = NULL;
   }
   if (up & KILNOR_UP_DISKLIB) {
      DiskLib_Exit();
   }
   if (kilnorLibrary.load() == lib) {
      kilnorLibrary.store(NULL);
   }
   KilnorHost_Free(lib);
   if (up & KILNOR_UP_CNX) {
      Cnx_Exit();
   }
   if (up & KILNOR_UP_SSL) {
      SSL_Exit();
   }
   if (up & KILNOR_UP_PREFERENCES) {
      Preference_Exit();
   }
}

/* Steps 4 to 10 of the start-up; on failure the caller tears down. */
static KilnorError
KilnorLibraryStart(KilnorLibrary *lib, ITarnPoll *poll, TarnDb *tarnDb)
{
   Bool embedded = (lib->initFlags & KILNOR_INITFLAG_EMBEDDED) != 0;
   if (!embedded) {
      /* Keep a common state and poll layer the program already runs. */
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      if (CommonState_Get()->poll == NULL) {
         Poll_InitGtk(NULL);
      }
      if (lib->initFlags & KILNOR_INITFLAG_NO_PREF_RELOAD) {
         Preference_IDontWantPoll();
      }
      Preference_Init();
      kilnorUp |= KILNOR_UP_PREFERENCES;
      SSL_Init(LocalConfig_GetPathName, PREFERENCE_DEFAULT_LIBDIR, "libdir");
      kilnorUp |= KILNOR_UP_SSL;
      Cnx_Init();
      kilnorUp |= KILNOR_UP_CNX;
   }
   if (!DiskLib_Init()) {
      return KILNOR_OUT_OF_MEMORY;
   }
   kilnorUp |= KILNOR_UP_DISKLIB;

   if (embedded) {
      poll->AddRef(poll);
      lib->poll = poll;
   } else if ((lib->poll = KilnorPoll_Create()) == NULL) {
      return KILNOR_OUT_OF_MEMORY;
   }

   if (tarnDb != NULL) {
      Tarn_AddRefDb(tarnDb);
      lib->tarnDb = tarnDb;
   } else if (Tarn_AllocDb(&lib->tarnDb) < 0) {
      lib->tarnDb = NULL;
      return KILNOR_TARN_ERROR;
   }

   if (Tarn_AllocCtx(lib->tarnDb, &lib->tarnCtx) < 0) {
      lib->tarnCtx = NULL;
      return KILNOR_TARN_ERROR;
   }
   if (Tarn_SetCtxParam(lib->tarnCtx, TARN_P_WAIT_CB_FN, (uintptr_t)KilnorAsyncOps_TarnWait) < 0 ||
       Tarn_PollRegister(lib->tarnCtx, lib->poll) < 0) {
      return KILNOR_TARN_ERROR;
   }

   if (!(lib->initFlags & KILNOR_INITFLAG_NO_HOST_SERVICES)) {
      uint32_t mode = VMHS_FLAG_SINGLE_USER;
      if (lib->initFlags & KILNOR_INITFLAG_NO_PREF_RELOAD) {
         mode |= VMHS_FLAG_DAEMON;
      }
      if (VMHS_Init(lib->tarnDb, lib->poll, NULL, NULL, mode, &lib->hostServices, NULL) < 0) {
         lib->hostServices = NULL;
         return KILNOR_TARN_ERROR;
      }
   }

   if (!embedded && kilnorScreenHooks.init != NULL) {
      if (!kilnorScreenHooks.init(lib->tarnDb, lib->poll)) {
         return KILNOR_TARN_ERROR;
      }
      kilnorUp |= KILNOR_UP_SCREEN;
   }
   return KILNOR_OK;
}

/*
 * Every handle type and property table, before the first call: a property
 * list finds an id's type in the tables, so a table registered only by its
 * type's first call would leave its ids unknown until then.
 */
static void
SetUpTypes(void)
{
   KilnorJob_Setup();
   KilnorVM_Setup();
   KilnorVMMsg_Setup();
   KilnorDevice_Setup();   /* and the backings */
   KilnorHostDisk_Setup();
   KilnorSnapshot_Setup();
   KilnorGuest_Setup();
   KilnorTeam_Setup();     /* and the LAN segments */
   KilnorBatch_Setup();
   KilnorScript_Setup();   /* and the client metadata */
   KilnorProxy_Setup();
   KilnorVMDelete_Setup();
   KilnorTeamPower_Setup();
}

KilnorError
Kilnor_Init(int flags, KilnorHandle *outHostHandle)
{
   return Kilnor_InitEx(flags, NULL, NULL, 0, outHostHandle);
}

KilnorError
Kilnor_InitEx(int flags, ITarnPoll *poll, TarnDb *tarnDb, int threads,
              KilnorHandle *outHostHandle)
{
   if (outHostHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorLibrary *current = kilnorLibrary.load();
   if (current != NULL) {
      KILNOR_ADDREF(current->hostHandle);
      *outHostHandle = current->hostHandle;
      return KILNOR_OK;
   }
   if ((flags & KILNOR_INITFLAG_EMBEDDED) && poll == NULL) {
      return KILNOR_INVALID_ARG;
   }

   KilnorLibrary *lib = (KilnorLibrary *)calloc(1, sizeof *lib);
   if (lib == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   KilnorError err = KilnorHandles_Init();
   if (err != KILNOR_OK) {
      free(lib);
      return err;
   }
   KilnorHandleType_Register(KILNOR_HANDLETYPE_HOST, &kilnorHostOps, NULL);
   SetUpTypes();
   lib->initFlags = (uint8_t)flags;

   kilnorUp = 0;
   err = KilnorLibraryStart(lib, poll, tarnDb);
   KilnorHandleRecord *rec = NULL;
   if (err == KILNOR_OK) {
      KilnorHandle unused;
      rec = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, NULL, NULL, &unused);
      if (rec == NULL) {
         err = KILNOR_TOO_MANY_HANDLES;
      }
   }
   if (err != KILNOR_OK) {
      KilnorLibraryTeardown(lib);
      return err;
   }
   KilnorHandle host = rec->id;

   rec->object = lib;
   lib->hostHandle = host;
   KILNOR_ADDREF(host);
   *outHostHandle = host;
   kilnorLibrary.store(lib);

   err = KilnorAsyncOps_Init(threads, (flags & KILNOR_INITFLAG_EMBEDDED) != 0);
   if (err != KILNOR_OK) {
      Kilnor_Exit(host);
      KILNOR_RELEASE(host);
      *outHostHandle = 0;
      return err;
   }
   kilnorUp |= KILNOR_UP_QUEUE;

   free(kilnorLeakReportPath);
   kilnorLeakReportPath = LocalConfig_GetPathName(NULL, "KilnorHandleLeakReportFile");
   return KILNOR_OK;
}

void
Kilnor_Exit(KilnorHandle hostHandle)
{
   if (kilnorUp & KILNOR_UP_QUEUE) {
      (void)KilnorAsyncOps_WaitIdle(KILNOR_EXIT_IDLE_WAIT_MS);
   }
   if (kilnorLeakReportPath != NULL) {
      KilnorHandles_WriteLeakReport(kilnorLeakReportPath);
      free(kilnorLeakReportPath);
      kilnorLeakReportPath = NULL;
   }
   KilnorLibrary *lib = NULL;
   KilnorHandleRecord *rec =
      KilnorHandle_Find(hostHandle, KILNOR_HANDLETYPE_HOST, (void **)&lib);
   /* A remote-proxy host is a host handle too, but not the library's state. */
   if (rec == NULL || lib == NULL || lib != kilnorLibrary.load()) {
      return;
   }
   /* An attempt outliving the library would come back to freed records. */
   KilnorVM_EndConnectAttempts();
   /* Off the record first: its FreeObject must not free the state again. */
   KILNOR_LOCK(rec);
   rec->object = NULL;
   KILNOR_UNLOCK(rec);
   KilnorLibraryTeardown(lib);
   /* The record's own creation reference; the caller still holds its own. */
   KILNOR_RELEASE(hostHandle);
}

KilnorHandle
Kilnor_GetHostHandle(void)
{
   KilnorLibrary *lib = kilnorLibrary.load();
   if (lib == NULL) {
      return 0;
   }
   KILNOR_ADDREF(lib->hostHandle);
   return lib->hostHandle;
}

KilnorError
Kilnor_CreateHandle(int type, KilnorHandle *outHandle)
{
   if (outHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   switch (type) {
   case KILNOR_HANDLETYPE_CALLBACK:
      return KilnorJob_Create(outHandle);
   case KILNOR_HANDLETYPE_PROPERTY_LIST:
      return KilnorPropertyList_CreateWithValues(outHandle, 0);
   default:
      return KILNOR_FAIL;
   }
}

KilnorLibrary *
Kilnor_SetInstallDir(const char *path)
{
   KilnorLibrary *lib = kilnorLibrary.load();
   if (lib != NULL && path != NULL) {
      char *copy = strdup(path);
      if (copy == NULL) {
         Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
      }
      free(lib->installDir);
      lib->installDir = copy;
   }
   return lib;
}

int
Kilnor_NormalizePath(char *path)
{
   if (path == NULL) {
      return 0;
   }
   char *out = path;
   for (const char *in = path; *in != '\0';) {
      *out++ = *in;
      in += (in[0] == '/' && in[1] == '/') ? 2 : 1;
   }
   *out = '\0';
   int len = (int)(out - path);
   if (len > 1 && path[len - 1] == '/') {
      path[len - 1] = '\0';
   }
   return len;
}
