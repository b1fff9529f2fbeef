/*
 * The module's shared database, its named-pipe directory and shared-memory
 * file, the poll object and the module's log routines.
 *
 * Every process of the server holds the same theDB/gMemMap values: the
 * parent builds them before it forks, and the children use the inherited
 * mapping.  Only the persistent child releases them (the map's last user
 * tears the shared data down), so a request child never calls MMDB_Exit.
 * A rebuild (MMDB_Replace) gives each process objects of its own.
 */
#include "mod_tarn/mmdb.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "connect/cnx.h"
#include "dict/dictionary.h"
#include "mempool/mempool.h"
#include "misc/panic.h"
#include "pollGtk/poll.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicy.h"
#include "user/hostDef.h"

#define MODTARN_PATH_SIZE 4096
#define MODTARN_RUN_DIR "/var/run/qarsen"
#define MODTARN_POLL_CLASS_SET 0x80000001u

server_rec *gServerRec;

static TarnDb *theDB;
static TarnMemMap *gMemMap;

/* The host configuration's readers all take the file's name from HostDef. */
void ModTarn_SetRootPrefix(const char *prefix)
{
   std::string root = prefix != NULL ? prefix : "";
   HostDef_SetPrefix(root.c_str());
   Cnx_SetRunDir((root + MODTARN_RUN_DIR).c_str());
}


void LogLevel(int level, const char *message)
{
   int apLevel = level == 1 ? APLOG_DEBUG : level == 2 ? APLOG_WARNING : APLOG_ERR;
   ap_log_error(APLOG_MARK, apLevel | APLOG_NOERRNO, gServerRec, "%s", message);
}


void ModTarn_Log(int level, const char *fmt, ...)
{
   char buf[1024];
   va_list args;

   memset(buf, 0, sizeof buf);
   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   LogLevel(level, buf);
}


Bool MMDB_TarnDisabled(void)
{
   char *path = HostDef_GetFileName();
   Dictionary *dict = path != NULL ? Dictionary_Create() : NULL;
   Bool disabled = FALSE;
   if (dict != NULL && Dictionary_Load(dict, path, 18)) {
      Bool def = FALSE;
      disabled = Dictionary_Get(dict, &def, DICT_BOOL, "tarn.disabled")->boolValue;
   }
   if (dict != NULL) {
      Dictionary_Free(dict);
   }
   free(path);
   return disabled;
}


Bool MMDB_Init(const char *namedPipeDir, int fd, int32_t size)
{
   ASSERT(theDB == NULL);
   if (fd == -1) {
      MemPool mp;
      MemPool_InitOnStdHeap(&mp);
      TarnRet ret = Tarn_AllocDbEx(&mp, namedPipeDir, &theDB);
      if (ret < 0) {
         ModTarn_Log(3, "Could not allocate TARN. Error code = %d.", ret);
         theDB = NULL;
         return FALSE;
      }
      return TRUE;
   }

   /* From here the descriptor is ours: the map closes it, or we do. */
   if (size <= 0) {
      ModTarn_Log(3, "Invalid shmsize in MMDB_Init");
      close(fd);
      return FALSE;
   }
   TarnRet ret = Tarn_AllocMemMap(fd, TRUE, (uint32_t)size, namedPipeDir, &gMemMap);
   if (ret < 0) {
      ModTarn_Log(3, "Tarn_AllocMemMap failed. ret = %d \n", ret);
      close(fd);
      gMemMap = NULL;
      return FALSE;
   }
   ret = Tarn_AllocDbFromMemMap(gMemMap, &theDB);
   if (ret < 0) {
      ModTarn_Log(3, "Tarn_InitDbInterfaceFromMemMap failed. ret = %d \n", ret);
      Tarn_FreeMemMap(gMemMap);
      gMemMap = NULL;
      theDB = NULL;
      return FALSE;
   }
   return TRUE;
}


void MMDB_Exit(void)
{
   if (theDB != NULL) {
      uint32_t left = Tarn_ReleaseDb(theDB);
      /* In a map, the map itself keeps one reference until its last detach. */
      if (left > (gMemMap != NULL ? 1u : 0u)) {
         ModTarn_Log(3, "*** MMDB_Exit: Not all references to TARN were released.\n");
      }
      if (gMemMap != NULL) {
         Tarn_FreeDbFromMemMap(theDB);
      }
      theDB = NULL;
   }
   Tarn_FreeMemMap(gMemMap);
   gMemMap = NULL;
}


TarnDb *MMDB_GetDB(void)
{
   return theDB;
}


Bool MMDB_Replace(const char *namedPipeDir, int fd, Bool format, uint32_t policyH)
{
   if (gMemMap == NULL) {
      Panic("MMDB_Replace: the database is not in a map\n");
   }
   uint32_t size = Tarn_MemMapGetSize(gMemMap);
   void *at = format ? Tarn_MemMapGetAddress(gMemMap) : NULL;
   Tarn_ForgetMemMap(gMemMap);
   gMemMap = NULL;
   theDB = NULL;
   TarnRet ret = Tarn_AllocMemMapAt(fd, format, size, namedPipeDir, at, &gMemMap);
   if (ret < 0) {
      ModTarn_Log(3, "Could not map the rebuilt database: %s\n", Tarn_GetErrorText(ret));
      close(fd);
      gMemMap = NULL;
      return FALSE;
   }
   ret = Tarn_AllocDbFromMemMap(gMemMap, &theDB);
   if (ret < 0 || (!format && ret != TARN_S_FALSE)) {
      ModTarn_Log(3, "The rebuilt database cannot be opened: %s\n", Tarn_GetErrorText(ret));
      /* A child's attach that made a database would have made a second one: drop it. */
      theDB = NULL;
      Tarn_ForgetMemMap(gMemMap);
      gMemMap = NULL;
      return FALSE;
   }
   if (format) {
      return TRUE;
   }
   ITarnSecPolicy *sp = Zir_SPInitFromMemPool(theDB, Tarn_GetDbPool(theDB), policyH);
   if (sp == NULL || Tarn_SetSecPolicy(theDB, sp) < 0) {
      ModTarn_Log(3, "The rebuilt database's security policy cannot be bound\n");
      return FALSE;
   }
   return TRUE;
}


const char *ModTarnDbStateText(TarnDbState state)
{
   switch (state) {
   case TARN_DB_SOUND:
      return "sound";
   case TARN_DB_STUCK:
      return "held by a stopped process";
   default:
      return "left damaged";
   }
}


void MMDB_MapFileName(int32_t generation, char *name, size_t size)
{
   if ((generation == 0 ? Str_Snprintf(name, size, "%s", MMDB_MAP_FILE_NAME)
                        : Str_Snprintf(name, size, "%s.%d", MMDB_MAP_FILE_NAME, (int)generation)) < 0) {
      Panic("MMDB_MapFileName: no room\n");
   }
}


uint32_t MMDB_MapSize(void)
{
   return gMemMap != NULL ? Tarn_MemMapGetSize(gMemMap) : 0;
}


Bool ModTarnInstallSecPolicy(TarnDb *db, const char *namedPipeDir)
{
   char lockPath[MODTARN_PATH_SIZE];
   if (Str_Snprintf(lockPath, sizeof lockPath, "%s/%s", namedPipeDir, "splock") < 0) {
      return FALSE;
   }
   /* In the shared pool, so that every process sees the sessions the child mirrors. */
   ITarnSecPolicy *policy = Zir_SPAlloc(db, Tarn_GetDbPool(db), lockPath);
   if (policy == NULL || Tarn_SetSecPolicy(db, policy) < 0) {
      return FALSE;
   }
   // A new policy holds no reference of its own: the database's is the only one.
   Zir_SPSetPolicyLoc(policy, FALSE);
   Zir_SPSetHostId(policy, "/host2/#_wbc/");
   return TRUE;
}


/* The one change callback of the module's contexts: cbData is the handler. */
static void MMDBCtxCallbackFunc(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   MMDBCallbackFn handler = (MMDBCallbackFn)cbData;
   if (handler != NULL) {
      handler((TarnCtx *)cbCtx, updates);
   }
}


TarnCtx *MMDB_AllocateCtx(ITarnPoll *poll, TarnWaitCbFn waitFunc)
{
   if (theDB == NULL) {
      Panic("MMDB_AllocateCtx: no database\n");
   }
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_AllocCtxEx(theDB, 0, NULL, &ctx);
   if (ret < 0) {
      ModTarn_Log(3, "Could not create a context. Error code = %d.", ret);
      return NULL;
   }
   ret = Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)MMDBCtxCallbackFunc);
   if (ret < 0) {
      ModTarn_Log(3, "Could not set CALLBACK_FN context param. Error code = %d.", ret);
      goto fail;
   }
   ret = Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)ctx);
   if (ret < 0) {
      ModTarn_Log(3, "Could not set CALLBACK_CTX context param. Error code = %d.", ret);
      goto fail;
   }
   if (poll != NULL) {
      ret = Tarn_PollRegister(ctx, poll);
      if (ret < 0) {
         ModTarn_Log(3, "Could not register context with the poll loop. Error code = %d\n", ret);
         goto fail;
      }
   }
   if (waitFunc != NULL) {
      ret = Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)waitFunc);
      if (ret < 0) {
         ModTarn_Log(3, "Could not set WAIT_CB_FN context param. Error code = %d.", ret);
         goto fail;
      }
   }
   return ctx;

fail:
   Tarn_FreeCtx(ctx);
   return NULL;
}


/* The poll object: the database's registrations on the module's loop. */

static void ModTarnPollAddRef(ITarnPoll *poll)
{
   ((ModTarnPoll *)poll)->refCount++;
}

static void ModTarnPollRelease(ITarnPoll *poll)
{
   ModTarnPoll *p = (ModTarnPoll *)poll;
   if (--p->refCount == 0) {
      memset(p, 0, sizeof *p);
      free(p);
   }
}

/* The interface's read (1) and write (2) become the loop's flags; always periodic. */
static uint32_t DeviceFlags(int flags)
{
   return (uint32_t)(flags & 3) * 4 + POLL_FLAG_PERIODIC;
}

static TarnRet ModTarnPollRegister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData,
                                   int fd)
{
   (void)poll;
   QarsenStatus st = Poll_Callback(MODTARN_POLL_CLASS_SET, DeviceFlags(flags), cb, cbData,
                                   POLL_DEVICE, fd, NULL);
   /* A descriptor the loop cannot watch would leave the database deaf. */
   return st == QARSEN_STATUS_SUCCESS ? TARN_S_OK : TARN_E_INVALID_ARG;
}

static void ModTarnPollUnregister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData)
{
   (void)poll;
   Poll_CallbackRemove(MODTARN_POLL_CLASS_SET, DeviceFlags(flags), cb, cbData, POLL_DEVICE);
}

static TarnRet ModTarnPollRegisterTimer(ITarnPoll *poll, TarnPollCbFn cb, void *cbData,
                                        uint32_t us)
{
   (void)poll;
   /* A periodic timer without a delay would spin the loop; the loop refuses it fatally. */
   if (us == 0) {
      return TARN_E_INVALID_ARG;
   }
   QarsenStatus st = Poll_Callback(MODTARN_POLL_CLASS_SET, POLL_FLAG_PERIODIC, cb, cbData,
                                   POLL_REALTIME, us, NULL);
   return st == QARSEN_STATUS_SUCCESS ? TARN_S_OK : TARN_E_INVALID_ARG;
}

static void ModTarnPollUnregisterTimer(ITarnPoll *poll, TarnPollCbFn cb, void *cbData)
{
   (void)poll;
   Poll_CallbackRemove(MODTARN_POLL_CLASS_SET, POLL_FLAG_PERIODIC, cb, cbData, POLL_REALTIME);
}


ModTarnPoll *ModTarn_NewPoll(void)
{
   ModTarnPoll *p = (ModTarnPoll *)calloc(1, sizeof *p);
   ASSERT_MEM_ALLOC(p);
   p->ops.AddRef = ModTarnPollAddRef;
   p->ops.Release = ModTarnPollRelease;
   p->ops.Register = ModTarnPollRegister;
   p->ops.Unregister = ModTarnPollUnregister;
   p->ops.RegisterTimer = ModTarnPollRegisterTimer;
   p->ops.UnregisterTimer = ModTarnPollUnregisterTimer;
   p->refCount = 1;
   return p;
}


Bool ModTarnDestroyNamedPipeDir(const char *path)
{
   if (path == NULL) {
      return TRUE;
   }
   /* Never through a symbolic link: its target is not ours to empty. */
   int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   DIR *dir = dfd >= 0 ? fdopendir(dfd) : NULL;
   if (dir == NULL) {
      ModTarn_Log(3, "opendir failed. errno = %d.\n", errno);
      if (dfd >= 0) {
         close(dfd);
      }
      return FALSE;
   }
   Bool removedAll = TRUE;
   struct dirent *ent;
   while ((ent = readdir(dir)) != NULL) {
      if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) {
         continue;
      }
      char entry[MODTARN_PATH_SIZE];
      /* Entries are removed by name and not descended into: a sub-directory stays. */
      if (Str_Snprintf(entry, sizeof entry, "%s/%s", path, ent->d_name) < 0 ||
          unlinkat(dfd, ent->d_name, 0) != 0) {
         removedAll = FALSE;
      }
   }
   closedir(dir);
   return removedAll && rmdir(path) == 0;
}


char *ModTarnInitializeNamedPipeDir(const char *name)
{
   if (name == NULL || name[0] != '/') {
      Panic("ModTarnInitializeNamedPipeDir: bad name\n");
   }
   char path[MODTARN_PATH_SIZE];
   if (Str_Snprintf(path, sizeof path, "%s/%s/%d", Cnx_GetRunDir(), name, (int)getpid()) <= 0) {
      Panic("ModTarnInitializeNamedPipeDir: path does not fit\n");
   }

   struct stat st;
   if (lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode) || !ModTarnDestroyNamedPipeDir(path)) {
         ModTarn_Log(3, "Could not destroy the stale named pipe directory: %s\n", path);
         return NULL;
      }
   }
   if (mkdir(path, 0754) != 0) {
      ModTarn_Log(3, "Failed to create named-pipe directory: %s: %s\n", path, strerror(errno));
      return NULL;
   }
   char *result = strdup(path);
   ASSERT_MEM_ALLOC(result);
   return result;
}


int ModTarnInitializeSharedMemory(const char *dir, const char *fileName, int32_t size,
                                  Bool deleteFile)
{
   if (dir == NULL || fileName == NULL) {
      Panic("ModTarnInitializeSharedMemory: no file name\n");
   }
   char path[MODTARN_PATH_SIZE];
   if (Str_Snprintf(path, sizeof path, "%s/%s", dir, fileName) < 0) {
      ModTarn_Log(3, "Could not create TARN shared memory file \n");
      return -1;
   }
   ModTarn_Log(1, "----- Using <%s> as name of mmap file\n", path);
   /* Always a new file: an existing one (or a link planted in its place) is refused. */
   int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      ModTarn_Log(3, "Could not create TARN shared memory file \n");
      return -1;
   }
   ModTarn_Log(1, "open of tarnfile (%s) successful (fd = %d) \n", path, fd);

   Bool ok = FALSE;
   if (size < 0 || lseek(fd, (off_t)size + 1, SEEK_SET) == (off_t)-1) {
      ModTarn_Log(3, "lseek to increase size of file %s failed. errno = %d \n", path, errno);
   } else if (write(fd, "", 1) != 1) {
      ModTarn_Log(3, "write to file %s failed. errno = %d \n", path, errno);
   } else if (lseek(fd, 0, SEEK_SET) == (off_t)-1) {
      ModTarn_Log(3, "lseek back to begining of file %s failed. errno = %d \n", path, errno);
   } else {
      ok = TRUE;
   }
   if (!ok) {
      close(fd);
      fd = -1;
   }
   if (deleteFile || !ok) {
      unlink(path);
   }
   return fd;
}


void ModTarnDestroySharedMemory(int fd)
{
   if (fd != -1) {
      close(fd);
   }
}
