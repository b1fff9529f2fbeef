/*
 * Managing VMs, teams and hot fixes: the entries of the instance's three
 * tables, from the manage operation that inserts one to the removal
 * worker that frees it, and the instance's shut-down.
 *
 * Invariant: an entry that was ever published in a table is freed only by
 * the removal worker (VMHSRemoveMarked), on the poll loop, with the
 * table's lock held.  Unmanaging only marks it, so managing it again
 * before the worker ran takes the mark back and keeps the entry, its
 * context and its tree.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "err/err.h"
#include "file/file.h"
#include "file/fileLock.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

/* What differs between a team and a hot fix. */
struct ProjKind {
   const char *opName;
   Bool isHotFix;
   TarnRet (*getPath)(const char *file, const char *hostId, char *path);
   TarnRet (*registerCbs)(VMHSManagedProj *proj);
   TarnRet (*load)(VMHSManagedProj *proj, char **errText);
};

const ProjKind kProj = { "VMHS_ManageProj", FALSE, TarnVmCfg_GetProjPath,
                         VMHSPROJCb_RegisterCallbacks, VMHSPROJLoadConfig };
const ProjKind kHotFix = { "VMHS_ManageHotFix", TRUE, TarnVmCfg_GetHotfixPath,
                           VMHSHOTFIXCb_RegisterCallbacks, VMHSHOTFIXLoadHotFix };

typedef std::map<std::string, VMHSManagedProj *> ProjTable;

std::recursive_mutex &
ProjLock(VMHS *vmhs, const ProjKind &kind)
{
   return kind.isHotFix ? vmhs->hotfixLock : vmhs->projLock;
}

ProjTable &
Projs(VMHS *vmhs, const ProjKind &kind)
{
   return kind.isHotFix ? vmhs->hotfixes : vmhs->projs;
}

/* Configuration files are write-locked while managed by a single-user console. */
Bool
LocksVMFiles(const VMHS *vmhs)
{
   return (vmhs->flags & VMHS_FLAG_SINGLE_USER) != 0 && (vmhs->flags & VMHS_FLAG_DAEMON) == 0;
}

/* Keeps a formatted message as the last error text when it is not empty. */
void
KeepMessage(VMHS *vmhs, char *msg)
{
   if (msg != NULL && msg[0] != '\0') {
      VMHSSetLastError(vmhs, "%s", msg);
   }
   free(msg);
}

/* The refusal of a configuration file held by someone else, naming the path as given. */
TarnRet
InUse(VMHS *vmhs, const char *given, const ProjKind *kind)
{
   char *msg;
   if (kind == NULL) {
      msg = Msg_Format("@&!*@*@(msg.vmhs.vmAlreadyInUse)Failed to obtain a write lock on the "
                       "virtual machine's configuration file:\n%s\n\nThis virtual machine may "
                       "already be in use.\n", given);
   } else if (!kind->isHotFix) {
      msg = Msg_Format("@&!*@*@(msg.vmhs.projAlreadyInUse)Failed to obtain a write lock on the "
                       "package's configuration file:\n%s\n\nThis package may already be in "
                       "use.\n", given);
   } else {
      msg = Msg_Format("@&!*@*@(msg.vmhs.hotfixAlreadyInUse)Failed to obtain a write lock on "
                       "the hot fix's configuration file:\n%s\n\nThis hot fix may already be "
                       "in use.\n", given);
   }
   KeepMessage(vmhs, msg);
   return TARN_E_MESSAGE;
}

std::string
Text(const char *format, ...) PRINTF_DECL(1, 2);

/* printf into a string: the parts of a message put together before the message formats them. */
std::string
Text(const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *s = Str_Vasprintf(NULL, format, ap);
   va_end(ap);
   std::string text = s != NULL ? s : "";
   free(s);
   return text;
}

/*
 * A configuration file that could not be locked for a reason of the
 * system's (FileLock_Lock's -1), naming the path as given: that reason,
 * not "in use".  The file is tried first, as loading it would (no right to
 * read it), then the directory its lock files go in (no right to write
 * there, a read-only file system); the message names the lock file, and
 * who left it when one is there that cannot be removed.
 */
TarnRet
LockFailed(VMHS *vmhs, const char *given, const char *full, const ProjKind *kind)
{
   int lockErr = errno;
   char *msg;
   int fd = open(full, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      msg = Msg_Format("@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n", given,
                       Err_ErrString());
      KeepMessage(vmhs, msg);
      return TARN_E_MESSAGE;
   }
   close(fd);
   std::string dir = full;
   size_t slash = dir.rfind('/');
   dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
   /* As the lock files are made: with the effective ids and rights. */
   std::string why = faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0
                        ? Text("the folder %s cannot be written to (%s)", dir.c_str(), Err_ErrString())
                        : lockErr != 0 ? std::string(Err_Errno2String(lockErr))
                                       : std::string("see the log for its cause");
   /* A lock file left behind (by this console, or by one that ended) is the user's to remove. */
   std::string lockFile = std::string(full) + ".WRITELOCK";
   int pid = -1;
   Bool ended = FALSE;
   std::string cause;
   if (FileLock_GetWriter(full, &pid, &ended) == 1) {
      std::string holder = pid == (int)getpid() ? std::string("this console")
                           : ended ? Text("process %d, which has ended", pid)
                                   : Text("process %d", pid);
      cause = Text("Its lock file %s, left by %s, cannot be removed: %s", lockFile.c_str(),
                   holder.c_str(), why.c_str());
   } else {
      cause = Text("Its lock file %s cannot be made: %s", lockFile.c_str(), why.c_str());
   }
   if (kind == NULL) {
      msg = Msg_Format("@&!*@*@(msg.vmhs.vmLockFailed)Failed to obtain a write lock on the virtual "
                       "machine's configuration file:\n%s\n\n%s.\n", given, cause.c_str());
   } else if (!kind->isHotFix) {
      msg = Msg_Format("@&!*@*@(msg.vmhs.projLockFailed)Failed to obtain a write lock on the "
                       "package's configuration file:\n%s\n\n%s.\n", given, cause.c_str());
   } else {
      msg = Msg_Format("@&!*@*@(msg.vmhs.hotfixLockFailed)Failed to obtain a write lock on the "
                       "hot fix's configuration file:\n%s\n\n%s.\n", given, cause.c_str());
   }
   KeepMessage(vmhs, msg);
   return TARN_E_MESSAGE;
}

void
LogFailure(VMHS *vmhs, const char *opName, TarnRet ret)
{
   if (ret == TARN_E_MESSAGE) {
      Log("%s failed: %s\n", opName, vmhs->lastError != NULL ? vmhs->lastError : "");
   } else {
      Log("%s failed: ret = %s\n", opName, Tarn_GetErrorText(ret));
   }
}

/* Drops the database connection of an entry (connPath owned, forgotten here). */
void
RemoveConnection(VMHS *vmhs, char **connPath, Bool unsetPath)
{
   if (*connPath == NULL) {
      return;
   }
   TarnRet ret = Tarn_RemoveConnection(Tarn_GetDb(vmhs->ctx), *connPath);
   if (ret < 0) {
      Warning("Failed to remove connection: %s\n", Tarn_GetErrorText(ret));
   }
   if (unsetPath) {
      Tarn_Unset(vmhs->ctx, *connPath);
   }
   free(*connPath);
   *connPath = NULL;
}

/*
 * An entry of the table under path already exists (lock held): a pending
 * removal is taken back (0), else it is simply managed already (1).
 */
template <typename Entry>
Bool
Reclaim(VMHS *vmhs, std::map<std::string, Entry *> &table, const std::string &path,
        TarnRet *ret)
{
   auto it = table.find(path);
   if (it == table.end()) {
      return FALSE;
   }
   Entry *e = it->second;
   if (!e->removePending) {
      *ret = TARN_S_FALSE;
      return TRUE;
   }
   /* The old process's tree must not come back with the entry. */
   RemoveConnection(vmhs, &e->connPath, FALSE);
   e->removePending = FALSE;
   *ret = TARN_S_OK;
   return TRUE;
}

/* Normalised configuration path (newly allocated) and the entry's Tarn path. */
TarnRet
EntryPath(VMHS *vmhs, const char *cfgPath, TarnRet (*getPath)(const char *, const char *, char *),
          char **full, char *path)
{
   *full = File_FullPath(cfgPath);
   if (*full == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = getPath(*full, vmhs->hostId, path);
   if (ret < 0) {
      free(*full);
      *full = NULL;
   }
   return ret;
}

void
VMHSRemoveVM(VMHS *vmhs, VMHSManagedVM *vm)
{
   if (vm->fileLocked && vm->cfgPath != NULL) {
      FileLock_Unlock(vm->cfgPath, FALSE);
   }
   RemoveConnection(vmhs, &vm->connPath, TRUE);
   std::string vmPath = vm->vmPath;
   TarnRet ret = vm->removeTree ? Tarn_Unset(vmhs->ctx, vmPath.c_str())
                                : Tarn_Set(vmhs->ctx, (vmPath + "cfgStatus").c_str(), "unmanaged");
   if (ret < 0) {
      Warning("VMHS: could not mark %s unmanaged: %s\n", vmPath.c_str(), Tarn_GetErrorText(ret));
   }
   VMHSVM_Free(vm);
}

void
VMHSRemoveProj(VMHS *vmhs, VMHSManagedProj *proj)
{
   if (proj->fileLocked && proj->cfgPath != NULL) {
      FileLock_Unlock(proj->cfgPath, FALSE);
   }
   RemoveConnection(vmhs, &proj->connPath, TRUE);
   Tarn_Unset(vmhs->ctx, proj->tarnPath);
   VMHSProj_Free(proj);
}

/* Removes and frees every entry marked for removal, each table under its lock. */
void
VMHSRemoveMarked(VMHS *vmhs)
{
   /* One commit for the whole run: each commit costs the watchers of every entry left. */
   Bool began = Tarn_InTransaction(vmhs->ctx) != TARN_S_OK &&
                Tarn_BeginTransaction(vmhs->ctx) >= 0;
   {
      std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
      for (auto it = vmhs->vms.begin(); it != vmhs->vms.end();) {
         VMHSManagedVM *vm = it->second;
         if (!vm->removePending) {
            ++it;
            continue;
         }
         it = vmhs->vms.erase(it);
         VMHSRemoveVM(vmhs, vm);
      }
   }
   for (const ProjKind *kind : { &kProj, &kHotFix }) {
      std::lock_guard<std::recursive_mutex> lock(ProjLock(vmhs, *kind));
      ProjTable &table = Projs(vmhs, *kind);
      for (auto it = table.begin(); it != table.end();) {
         VMHSManagedProj *proj = it->second;
         if (!proj->removePending) {
            ++it;
            continue;
         }
         it = table.erase(it);
         VMHSRemoveProj(vmhs, proj);
      }
   }
   if (began) {
      TarnRet ret = Tarn_EndTransaction(vmhs->ctx, TRUE);
      if (ret < 0) {
         Warning("VMHS: removal of managed entries failed: %s\n", Tarn_GetErrorText(ret));
      }
   }
}

/* Marks every entry of the three tables for removal (a VM keeps its removeTree). */
void
VMHSMarkAll(VMHS *vmhs)
{
   {
      std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
      for (auto &e : vmhs->vms) {
         e.second->removePending = TRUE;
      }
   }
   for (const ProjKind *kind : { &kProj, &kHotFix }) {
      std::lock_guard<std::recursive_mutex> lock(ProjLock(vmhs, *kind));
      for (auto &e : Projs(vmhs, *kind)) {
         e.second->removePending = TRUE;
      }
   }
}

/* Stops watching wakeFd and hands the waiter back. */
void
VMHSDisarm(VMHS *vmhs)
{
   vmhs->poll->Unregister(vmhs->poll, TARN_POLL_READ, VMHSProcessRemovals, vmhs);
   if (vmhs->wakeFd >= 0) {
      SyncWaitQ_Remove(&vmhs->wakeQ, vmhs->wakeFd);
   }
   vmhs->wakeFd = -1;
}

/* Routes a change on a team or hot-fix context to the VMHSProjCbFn given as callback data. */
void
VMHSProjCtxCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   VMHSProjCbFn fn = reinterpret_cast<VMHSProjCbFn>(cbData);
   if (fn != NULL) {
      fn(static_cast<VMHSManagedProj *>(cbCtx), updates);
   }
}

/* A team or hot-fix entry with its context and registry; takes over full. */
TarnRet
VMHSProjAlloc(VMHS *vmhs, const ProjKind &kind, char *full, const char *path, int flags,
              const char *unlockKey, VMHSManagedProj **out)
{
   *out = NULL;
   VMHSManagedProj *proj = static_cast<VMHSManagedProj *>(calloc(1, sizeof *proj));
   if (proj == NULL) {
      free(full);
      return TARN_E_NO_MEMORY;
   }
   proj->owner = vmhs;
   proj->flags = flags;
   proj->isHotFix = kind.isHotFix;
   proj->cfgPath = full;
   TarnRet ret = TARN_S_OK;
   if ((proj->tarnPath = strdup(path)) == NULL ||
       (vmhs->userName != NULL && (proj->userName = strdup(vmhs->userName)) == NULL) ||
       (unlockKey != NULL && (proj->unlockKey = strdup(unlockKey)) == NULL)) {
      ret = TARN_E_NO_MEMORY;
   }
   if (ret >= 0 &&
       (ret = Tarn_AllocCtx_Secure(Tarn_GetDb(vmhs->ctx), proj->userName, &proj->ctx)) >= 0 &&
       (ret = Tarn_SetCtxParam(proj->ctx, TARN_P_CALLBACK_FN,
                               (uintptr_t)VMHSProjCtxCallback)) >= 0 &&
       (ret = Tarn_SetCtxParam(proj->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)proj)) >= 0 &&
       (ret = Tarn_SetCtxParam(proj->ctx, TARN_P_NO_CB_FEEDBACK, 1)) >= 0 &&
       (ret = Tarn_PollRegister(proj->ctx, vmhs->poll)) >= 0 &&
       (ret = VMHSCmd_Alloc(proj->ctx, vmhs, &proj->cmds)) >= 0) {
      ret = kind.registerCbs(proj);
   }
   if (ret < 0) {
      VMHSProj_Free(proj);
      return ret;
   }
   *out = proj;
   return TARN_S_OK;
}

/* Gives a managed hot fix a copy of unlockKey (NULL leaves its own); lock held. */
TarnRet
ReplaceUnlockKey(ProjTable &table, const std::string &path, const char *unlockKey)
{
   auto it = table.find(path);
   if (unlockKey == NULL || it == table.end()) {
      return TARN_S_OK;
   }
   char *copy = strdup(unlockKey);
   if (copy == NULL) {
      return TARN_E_NO_MEMORY;
   }
   VMHSManagedProj *proj = it->second;
   if (proj->unlockKey != NULL) {
      memset(proj->unlockKey, 0, strlen(proj->unlockKey));
      free(proj->unlockKey);
   }
   proj->unlockKey = copy;
   return TARN_S_OK;
}

TarnRet
VMHSManageProjEntry(VMHS *vmhs, const ProjKind &kind, const char *cfgPath, int flags,
                    const char *unlockKey, char *pathOut)
{
   ASSERT(vmhs != NULL);
   VMHSClearLastError(vmhs);
   if (cfgPath == NULL || cfgPath[0] == '\0') {
      return TARN_E_INVALID_ARG;
   }
   char *full = NULL;
   char path[TARN_PATH_SIZE];
   TarnRet ret = EntryPath(vmhs, cfgPath, kind.getPath, &full, path);
   if (ret < 0) {
      LogFailure(vmhs, kind.opName, ret);
      return ret;
   }
   if (pathOut != NULL) {
      memcpy(pathOut, path, strlen(path) + 1);
   }
   std::recursive_mutex &tableLock = ProjLock(vmhs, kind);
   ProjTable &table = Projs(vmhs, kind);
   {
      std::lock_guard<std::recursive_mutex> lock(tableLock);
      if (Reclaim(vmhs, table, path, &ret)) {
         free(full);
         TarnRet keyRet = ReplaceUnlockKey(table, path, unlockKey);
         return keyRet < 0 ? keyRet : ret;
      }
   }
   /* Team files are locked in every single-user console, daemon or not. */
   Bool locked = FALSE;
   if ((vmhs->flags & VMHS_FLAG_SINGLE_USER) != 0) {
      int lock = FileLock_Lock(full, FALSE);
      if (lock != 1) {
         ret = lock == 0 ? InUse(vmhs, cfgPath, &kind) : LockFailed(vmhs, cfgPath, full, &kind);
         LogFailure(vmhs, kind.opName, ret);
         free(full);
         return ret;
      }
      locked = TRUE;
   }
   std::string lockedPath = full;
   VMHSManagedProj *proj = NULL;
   if ((ret = VMHSProjAlloc(vmhs, kind, full, path, flags, unlockKey, &proj)) >= 0) {
      proj->fileLocked = locked;
      std::lock_guard<std::recursive_mutex> lock(tableLock);
      if (Reclaim(vmhs, table, path, &ret)) {
         VMHSProj_Free(proj);
         TarnRet keyRet = ReplaceUnlockKey(table, path, unlockKey);
         ret = keyRet < 0 ? keyRet : ret;
         if (locked) {
            FileLock_Unlock(lockedPath.c_str(), FALSE);
         }
         return ret;
      }
      table[path] = proj;
      char *text = NULL;
      ret = kind.load(proj, &text);
      if (ret == TARN_E_FILE_NOT_FOUND && !kind.isHotFix) {
         free(text);
         text = Msg_Format("@&!*@*@(msg.vmhs.projNotFound)The project file could not be "
                           "found.\n");
         ret = TARN_E_MESSAGE;
      }
      if (ret < 0) {
         KeepMessage(vmhs, text);
         table.erase(path);
         VMHSProj_Free(proj);
      } else {
         free(text);
      }
   }
   if (ret < 0) {
      LogFailure(vmhs, kind.opName, ret);
      if (locked) {
         FileLock_Unlock(lockedPath.c_str(), FALSE);
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
VMHSUnmanageProjEntry(VMHS *vmhs, const ProjKind &kind, const char *path)
{
   ASSERT(vmhs != NULL);
   if (path == NULL) {
      return TARN_S_FALSE;
   }
   std::lock_guard<std::recursive_mutex> lock(ProjLock(vmhs, kind));
   ProjTable &table = Projs(vmhs, kind);
   auto it = table.find(path);
   if (it == table.end()) {
      return TARN_S_FALSE;
   }
   it->second->removePending = TRUE;
   VMHSWakeRemovals(vmhs);
   return TARN_S_OK;
}

/*
 * Inserts vm and loads its configuration (vmLock held).  A configuration
 * that needs a key nobody gave stays "locked" with the minimal tree.
 */
TarnRet
VMHSPublishVM(VMHS *vmhs, VMHSManagedVM *vm)
{
   std::string status = std::string(vm->vmPath) + "cfgStatus";
   vmhs->vms[vm->vmPath] = vm;
   TarnRet ret = Tarn_Set(vmhs->ctx, status.c_str(), "locked");
   if (ret < 0) {
      return ret;
   }
   char *text = NULL;
   ret = VMHSVMLoadConfig(vm, NULL, &text);
   if (ret == TARN_E_KEY_NEEDED) {
      free(text);
      text = NULL;
      if ((ret = VMHSVMLoadConfigDefaults(vm)) >= 0 && vm->lockReason != NULL) {
         ret = Tarn_Set(vmhs->ctx, (status + "/locked/reason").c_str(), vm->lockReason);
      }
   } else if (ret < 0) {
      KeepMessage(vmhs, text);
      text = NULL;
      Tarn_Unset(vmhs->ctx, status.c_str());
   }
   free(text);
   return ret;
}

}  // namespace


TarnRet
VMHS_ManageVM(VMHS *vmhs, const char *cfgPath, uint32_t manageFlags, int value, char *vmPathOut)
{
   ASSERT(vmhs != NULL);
   VMHSClearLastError(vmhs);
   if (cfgPath == NULL || cfgPath[0] == '\0') {
      return TARN_E_INVALID_ARG;
   }
   char *full = NULL;
   char path[TARN_PATH_SIZE];
   TarnRet ret = EntryPath(vmhs, cfgPath, TarnVmCfg_GetVmPath, &full, path);
   if (ret < 0) {
      LogFailure(vmhs, "VMHS_ManageVM", ret);
      return ret;
   }
   if (vmPathOut != NULL) {
      memcpy(vmPathOut, path, strlen(path) + 1);
   }
   {
      std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
      if (Reclaim(vmhs, vmhs->vms, path, &ret)) {
         free(full);
         return ret;
      }
   }
   Bool locked = FALSE;
   if (LocksVMFiles(vmhs)) {
      int lock = FileLock_Lock(full, FALSE);
      if (lock != 1) {
         ret = lock == 0 ? InUse(vmhs, cfgPath, NULL) : LockFailed(vmhs, cfgPath, full, NULL);
         LogFailure(vmhs, "VMHS_ManageVM", ret);
         free(full);
         return ret;
      }
      locked = TRUE;
   }
   VMHSManagedVM *vm = NULL;
   Bool published = FALSE;
   if ((ret = VMHSVM_Alloc(vmhs, full, manageFlags, &vm)) >= 0) {
      vm->value = value;
      vm->fileLocked = locked;
      ret = VMHSVMCb_RegisterCallbacks(vm);
   }
   if (ret >= 0) {
      std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
      if (Reclaim(vmhs, vmhs->vms, path, &ret)) {
         /* Someone else managed it meanwhile: theirs stays, and holds the lock if any. */
         VMHSVM_Free(vm);
         if (locked) {
            FileLock_Unlock(full, FALSE);
         }
         free(full);
         return ret;
      }
      ret = VMHSPublishVM(vmhs, vm);
      if (ret < 0) {
         vmhs->vms.erase(path);
      } else {
         published = TRUE;
      }
   }
   if (ret < 0) {
      LogFailure(vmhs, "VMHS_ManageVM", ret);
      VMHSVM_Free(vm);
      if (locked) {
         FileLock_Unlock(full, FALSE);
      }
      free(full);
      return ret;
   }
   /* A failed launch is reported and cleaned up by the launcher itself. */
   if (published && (manageFlags & VMHS_MANAGE_LAUNCH) != 0 && vmhs->launcher != NULL) {
      vmhs->launcher(vmhs, path, full, value);
   }
   free(full);
   return TARN_S_OK;
}


TarnRet
VMHS_UnmanageVM(VMHS *vmhs, const char *vmPath, Bool removeTree)
{
   ASSERT(vmhs != NULL);
   if (vmPath == NULL) {
      return TARN_S_FALSE;
   }
   std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
   auto it = vmhs->vms.find(vmPath);
   if (it == vmhs->vms.end()) {
      return TARN_S_FALSE;
   }
   it->second->removePending = TRUE;
   it->second->removeTree = removeTree;
   VMHSWakeRemovals(vmhs);
   return TARN_S_OK;
}


TarnRet
VMHS_ManageProj(VMHS *vmhs, const char *cfgPath, int flags, char *projPath)
{
   return VMHSManageProjEntry(vmhs, kProj, cfgPath, flags, NULL, projPath);
}


TarnRet
VMHS_UnmanageProj(VMHS *vmhs, const char *projPath)
{
   return VMHSUnmanageProjEntry(vmhs, kProj, projPath);
}


TarnRet
VMHS_ManageHotFix(VMHS *vmhs, const char *cfgPath, int flags, const char *unlockKey,
                  char *hotfixPath)
{
   return VMHSManageProjEntry(vmhs, kHotFix, cfgPath, flags, unlockKey, hotfixPath);
}


TarnRet
VMHS_UnmanageHotFix(VMHS *vmhs, const char *hotfixPath)
{
   return VMHSUnmanageProjEntry(vmhs, kHotFix, hotfixPath);
}


TarnRet
VMHS_UnlockVM(VMHS *vmhs, const char *vmPath, const char *password, void *, void *)
{
   ASSERT(vmhs != NULL);
   VMHSClearLastError(vmhs);
   if (vmPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
   /* The removal worker may have freed the entry since the caller looked. */
   auto it = vmhs->vms.find(vmPath);
   if (it == vmhs->vms.end()) {
      return TARN_E_INVALID_ARG;
   }
   VMHSManagedVM *vm = it->second;
   std::string status = std::string(vm->vmPath) + "cfgStatus";
   char *value = NULL;
   TarnRet ret = Tarn_AllocGet(vmhs->ctx, NULL, status.c_str(), &value);
   if (ret < 0) {
      return ret;
   }
   Bool isLocked = value != NULL && strcmp(value, "locked") == 0;
   free(value);
   if (!isLocked) {
      return TARN_S_FALSE;
   }
   if (password == NULL) {
      return TARN_E_INVALID_ARG;
   }
   KeySafeUserRing *ring = NULL;
   if (KeySafeUserRing_Create(&ring) != KEYSAFE_ERROR_SUCCESS ||
       KeySafeUserRing_AddPasswordWithState(ring, password, vm->keyLocator) !=
          KEYSAFE_ERROR_SUCCESS) {
      if (ring != NULL) {
         KeySafeUserRing_Destroy(ring);
      }
      return TARN_E_NO_MEMORY;
   }
   char *text = NULL;
   ret = VMHSVMLoadConfig(vm, ring, &text);
   KeySafeUserRing_Destroy(ring);
   if (ret < 0) {
      KeepMessage(vmhs, text);
      return ret;
   }
   free(text);
   ret = Tarn_Set(vmhs->ctx, status.c_str(), "ok");
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMHS_GetVMPath(VMHS *vmhs, const char *cfgPath, char *vmPath)
{
   if (cfgPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   if (vmhs == NULL) {
      return TARN_S_FALSE;
   }
   char *full = NULL;
   char path[TARN_PATH_SIZE];
   TarnRet ret = EntryPath(vmhs, cfgPath, TarnVmCfg_GetVmPath, &full, path);
   if (ret >= 0 && vmPath != NULL) {
      memcpy(vmPath, path, strlen(path) + 1);
   }
   free(full);
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMHS_ReloadConfigState(VMHS *vmhs, const char *cfgPath)
{
   ASSERT(vmhs != NULL);
   char path[TARN_PATH_SIZE];
   TarnRet ret = VMHS_GetVMPath(vmhs, cfgPath, path);
   if (ret < 0) {
      return ret;
   }
   std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
   auto it = vmhs->vms.find(path);
   if (it == vmhs->vms.end()) {
      return TARN_E_INVALID_ARG;
   }
   VMHSManagedVM *vm = it->second;
   /* While the process is there its own tree is what counts. */
   if (vm->state == VMHSVM_MOUNTING || vm->state == VMHSVM_MOUNTED ||
       vm->state == VMHSVM_UNMOUNTING) {
      return TARN_S_OK;
   }
   char *text = NULL;
   ret = VMHSVMLoadConfig(vm, NULL, &text);
   if (ret < 0) {
      Warning("VMHS: Failed to reload config state for: %s, %s, %s\n", cfgPath,
              Tarn_GetErrorText(ret), text != NULL ? text : "");
   }
   free(text);
   return ret;
}


void
VMHSWakeRemovals(VMHS *vmhs)
{
   if (vmhs->wakeQInit) {
      SyncWaitQ_WakeUp(&vmhs->wakeQ);
   }
}


void
VMHSProcessRemovals(void *data)
{
   VMHS *vmhs = static_cast<VMHS *>(data);
   ASSERT(vmhs != NULL);
   /* A waiter is good for one wake-up: take a fresh one before working. */
   if (vmhs->wakeQInit && vmhs->poll != NULL) {
      VMHSDisarm(vmhs);
      vmhs->wakeFd = SyncWaitQ_Add(&vmhs->wakeQ);
      if (vmhs->wakeFd < 0 ||
          vmhs->poll->Register(vmhs->poll, TARN_POLL_READ, VMHSProcessRemovals, vmhs,
                               vmhs->wakeFd) < 0) {
         Warning("VMHS: removal worker could not re-arm\n");
      }
   }
   VMHSRemoveMarked(vmhs);
   Bool exiting;
   {
      std::lock_guard<std::mutex> lock(vmhs->workerLock);
      exiting = vmhs->exitRequested;
   }
   if (exiting) {
      if (vmhs->wakeQInit && vmhs->poll != NULL) {
         VMHSDisarm(vmhs);
      }
      VMHS_Exit(vmhs);
   }
}


void
VMHSRemoveAllEntries(VMHS *vmhs)
{
   ASSERT(vmhs != NULL);
   VMHSMarkAll(vmhs);
   VMHSRemoveMarked(vmhs);
}


void
VMHS_UnmanageAll(VMHS *vmhs)
{
   if (vmhs == NULL) {
      return;
   }
   VMHSMarkAll(vmhs);
   {
      std::lock_guard<std::mutex> lock(vmhs->workerLock);
      vmhs->exitRequested = TRUE;
   }
   VMHSWakeRemovals(vmhs);
   /*
    * No table lock is held while waiting: a worker that looks an entry up
    * must be able to finish.
    */
   std::unique_lock<std::mutex> lock(vmhs->workerLock);
   vmhs->workersIdle.wait(lock, [vmhs] { return vmhs->workers == 0; });
}
