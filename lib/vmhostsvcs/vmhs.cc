/*
 * The host-services instance: start-up in the order the host tree's
 * readers rely on (schema, identity and set-up values first, then the
 * security policy, the populations and the user's files that read them,
 * the command registries last), shut-down, the small accessors, and the
 * identity check of work done for a configuration's owner.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "file/file.h"
#include "impersonate/impersonate.h"
#include "keyLocator/keyLocator.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarn/tarnPipe.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnsecure/tarnStdSecPolicy.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHS_DEFAULT_MAX_WORKERS 10
#define VMHS_LAST_ERROR_SIZE 4096
#define VMHS_USER_DIR "~/.qarsen"
#define VMHS_ACCESS_ROOT "/access/"
#define VMHS_SELINUX_NO_POLICY \
   "VMHSInitSecPolicy FAIL we need a security file on SELinux.\nThis file is use by the " \
   "SELinux policy to set TARN path access permission.\n"
#define VMHS_POLICY_EXISTS \
   "VMHSInitSecPolicy: the database already has a security policy; a second " \
   "host-services instance with a policy file cannot share it.\n"


void
VMHSCtxCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   VMHSCbFn fn = reinterpret_cast<VMHSCbFn>(cbData);
   if (fn != NULL) {
      fn(static_cast<VMHS *>(cbCtx), updates);
   }
}


void
VMHSClearLastError(VMHS *vmhs)
{
   free(vmhs->lastError);
   vmhs->lastError = NULL;
}


void
VMHSSetLastError(VMHS *vmhs, const char *fmt, ...)
{
   VMHSClearLastError(vmhs);
   if (fmt == NULL) {
      return;
   }
   char buf[VMHS_LAST_ERROR_SIZE];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   vmhs->lastError = strdup(buf);
}


/*
 * The provider's trees: user, application data with the host tree, access
 * and VM trees, the team and hot-fix trees unless in daemon mode, and the
 * staging copy below /appdata/Qarsen/vmhs/.
 */
static TarnRet
VMHSDeclareSchema(TarnDb *db, Bool daemon)
{
   int level = 0;
   TarnRet ret = VmhsSchema_DeclProviderEx(db, daemon, &level);
   return ret < 0 ? ret : TARN_S_OK;
}


/*
 * Installs the standard security policy and fills "/access/" from the host's
 * policy file (setup/secpolicyPath).  1 when no file is named and SELinux is
 * not asked for.  SELinux without a file fails with -44 and the last error
 * text (serving the tree without the rules SELinux is meant to enforce
 * would open it to everyone), and so does a database with a policy already.
 */
static TarnRet
VMHSInitSecPolicy(VMHS *vmhs, TarnDb *db)
{
   Bool selinux = (vmhs->flags & VMHS_FLAG_SELINUX) != 0;
   TarnCtx *ctx = NULL;
   char *path = NULL;
   TarnStdSecPolicy *policy = NULL;
   TarnRet ret = Tarn_AllocCtx_Secure(db, vmhs->userName, &ctx);
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, vmhs->rootPath)) >= 0) {
      ret = Tarn_AllocGet(ctx, NULL, "setup/secpolicyPath", &path);
   }
   if (ret >= 0 && path == NULL) {
      if (selinux) {
         Warning("%s", VMHS_SELINUX_NO_POLICY);
         VMHSSetLastError(vmhs, "%s", VMHS_SELINUX_NO_POLICY);
         ret = TARN_E_MESSAGE;
      } else {
         ret = TARN_S_FALSE;
      }
      goto out;
   }
   if (ret < 0) {
      goto out;
   }
   /* The first rules cannot come through a context the new policy judges. */
   if ((ret = Tarn_SetCtxParam(ctx, TARN_P_PRIV, 1)) < 0) {
      goto out;
   }
   if ((policy = TarnStdSecPolicy_AllocStdSecPolicy(db, vmhs->userName)) == NULL) {
      ret = TARN_E_NO_MEMORY;
      goto out;
   }
   policy->_vtbl.AddRef(&policy->_vtbl);
   TarnStdSecPolicy_SetSELinuxMode(policy, selinux);
   if ((ret = TarnStdSecPolicy_AddSubPolicy(policy, VMHS_ACCESS_ROOT)) < 0 ||
       (ret = TarnStdSecPolicy_AddMountPt(policy, VMHS_ACCESS_ROOT, "/", "/")) < 0) {
      goto out;
   }
   /* Another instance's policy already guards this database; ours cannot replace it. */
   if ((ret = Tarn_SetSecPolicy(db, &policy->_vtbl)) == TARN_E_EXISTS) {
      Warning("%s", VMHS_POLICY_EXISTS);
      VMHSSetLastError(vmhs, "%s", VMHS_POLICY_EXISTS);
      ret = TARN_E_MESSAGE;
   }
   if (ret < 0 || (ret = TarnStdSecPolicy_PollRegister(policy, vmhs->poll)) < 0) {
      goto out;
   }
   {
      Warning("VMHSInitSecPolicy: open and parse security policy '%s'\n", path);
      FILE *file = fopen(path, "r");
      if (file == NULL) {
         Warning("VMHSInitSecPolicy: could not open security policy file: %s\n", path);
         ret = TARN_E_FAIL;
         goto out;
      }
      if ((ret = Tarn_BeginTransaction(ctx)) >= 0) {
         ret = selinux ? TarnStdSecPolicySELinux_ParseSecPolicy(ctx, file, VMHS_ACCESS_ROOT)
                       : TarnStdSecPolicy_ParseSecPolicyFile(ctx, file, VMHS_ACCESS_ROOT);
         TarnRet endRet = Tarn_EndTransaction(ctx, ret >= 0);
         if (ret >= 0) {
            ret = endRet;
         }
      }
      fclose(file);
   }

out:
   if (ret < 0) {
      Warning("VMHSInitSecPolicy failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   if (policy != NULL) {
      policy->_vtbl.Release(&policy->_vtbl);
   }
   free(path);
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
   return ret;
}


/*
 * The single user's default VM folder: the preference when it names a
 * path, else "$HOME/qarsen" written as the default.  The folder is created
 * when it can be; a folder that cannot be made is not a start-up failure.
 */
static TarnRet
VMHSInitDefaultVMPath(VMHS *vmhs)
{
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(vmhs->ctx, 0, &ctx);
   if (ret < 0) {
      return ret;
   }
   char kind[TARN_PATH_SIZE] = "";
   if ((ret = Tarn_SetCurrentPath(ctx, vmhs->userRoot)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "prefState/val/zeli/")) >= 0) {
      ret = Tarn_Get(ctx, "defaultVMPath", kind, sizeof kind);
   }
   if (ret >= 0 && strcmp(kind, "path") != 0) {
      const char *home = getenv("HOME");
      char *folder = home != NULL ? Str_Asprintf(NULL, "%s/qarsen", home) : strdup("/");
      if (folder == NULL) {
         ret = TARN_E_NO_MEMORY;
      } else {
         if (home != NULL) {
            File_CreateDirectory(folder);
         }
         if ((ret = Tarn_BeginTransaction(ctx)) >= 0) {
            if ((ret = Tarn_Set(ctx, "defaultVMPath", "default")) >= 0) {
               ret = Tarn_Set(ctx, "defaultVMPath/default", folder);
            }
            TarnRet endRet = Tarn_EndTransaction(ctx, ret >= 0);
            if (ret >= 0) {
               ret = endRet;
            }
         }
         free(folder);
      }
   } else if (ret >= 0) {
      char *folder = NULL;
      if ((ret = Tarn_AllocGet(ctx, NULL, "defaultVMPath/path", &folder)) >= 0 &&
          folder != NULL) {
         File_CreateDirectory(folder);
      }
      free(folder);
   }
   Tarn_FreeCtx(ctx);
   return ret;
}


/*
 * A multi-user host's default VM folder is whatever its settings name: the
 * platform has no default-folder lookup to fall back on, so an unset value
 * stays unset (clients then offer no default).
 */
static TarnRet
VMHSInitHostDefaultVMPath(VMHS *vmhs)
{
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(vmhs->ctx, 0, &ctx);
   if (ret < 0) {
      return ret;
   }
   char *folder = NULL;
   if ((ret = Tarn_SetCurrentPath(ctx, vmhs->rootPath)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "settingsState/val")) >= 0) {
      ret = Tarn_AllocGet(ctx, NULL, "defaultVMPath", &folder);
   }
   if (ret >= 0 && folder != NULL) {
      ret = Tarn_Set(ctx, "defaultVMPath", folder);
   }
   free(folder);
   Tarn_FreeCtx(ctx);
   return ret;
}


/* One of the start-up file loads; a text the loader gives becomes the last error. */
static TarnRet
VMHSLoadResult(VMHS *vmhs, const char *what, TarnRet ret, char *errMsg)
{
   if (ret < 0) {
      Warning("VMHS_Init: could not load the %s: %s\n", what,
              errMsg != NULL ? errMsg : Tarn_GetErrorText(ret));
      if (errMsg != NULL) {
         VMHSSetLastError(vmhs, "%s", errMsg);
      }
   }
   free(errMsg);
   return ret;
}


/*
 * Everything daemon mode leaves out: policy, host populations, host-device
 * events, the user's and the host's files and the default VM folder.  The
 * context is at the host root.
 */
static TarnRet
VMHSInitHost(VMHS *vmhs, TarnDb *db)
{
   TarnRet ret = VMHSInitSecPolicy(vmhs, db);
   if (ret < 0 ||
       ((vmhs->flags & VMHS_FLAG_DEVICES_APART) == 0 &&
        (ret = VmhsHostDev_Populate(vmhs->ctx)) < 0) ||
       (ret = (vmhs->flags & VMHS_FLAG_HARDWARE_APART) != 0
                 ? VmhsHostInfo_PopulateIdentity(vmhs->ctx)
                 : VmhsHostInfo_Populate(vmhs->ctx)) < 0 ||
       ((vmhs->flags & VMHS_FLAG_LIMITS_APART) == 0 &&
        (ret = VMHSCfgLimits_Populate(vmhs->ctx)) < 0)) {
      return ret;
   }
   vmhs->hostDevs = VmhsHostDev_RegisterHAL(vmhs->ctx, vmhs->rootPath);

   /*
    * The user defaults load the user's preferences over themselves: every
    * preference is set by each read, so a read of the preferences alone
    * before them would be overwritten whole.
    */
   static const struct {
      const char *val;
      TarnVmCfgFileType kind;
      const char *what;
   } userFiles[] = {
      { NULL, TARNVMCFG_FILE_SETTINGS, "host settings" },   /* below the host root */
      { "/user/prefState/val", TARNVMCFG_FILE_DEFAULTS, "preferences" },
      { "/user/hintsState/val", TARNVMCFG_FILE_HINTS, "hints" },
   };
   for (const auto &f : userFiles) {
      char *errMsg = NULL;
      ret = f.val != NULL
         ? TarnVmCfg_LoadUserFile(vmhs->ctx, f.val, vmhs->keyLocator, NULL, f.kind, &errMsg)
         : TarnVmCfg_LoadSettingsFile(vmhs->ctx, vmhs->rootPath, vmhs->keyLocator, NULL,
                                      &errMsg);
      if ((ret = VMHSLoadResult(vmhs, f.what, ret, errMsg)) < 0) {
         return ret;
      }
   }
   return (vmhs->flags & VMHS_FLAG_SINGLE_USER) ? VMHSInitDefaultVMPath(vmhs)
                                                : VMHSInitHostDefaultVMPath(vmhs);
}


/* The removal worker's wake-up descriptor, watched on the poll loop. */
static TarnRet
VMHSInitWakeQ(VMHS *vmhs)
{
   if (!SyncWaitQ_Init(&vmhs->wakeQ, NULL)) {
      return TARN_E_FAIL;
   }
   vmhs->wakeQInit = TRUE;
   int fd = SyncWaitQ_Add(&vmhs->wakeQ);
   if (fd < 0) {
      return TARN_E_FAIL;
   }
   TarnRet ret = vmhs->poll->Register(vmhs->poll, TARN_POLL_READ, VMHSProcessRemovals, vmhs, fd);
   if (ret < 0) {
      SyncWaitQ_Remove(&vmhs->wakeQ, fd);
      return ret;
   }
   vmhs->wakeFd = fd;
   return TARN_S_OK;
}


/* What every client reads about a host served here. */
static TarnRet
VMHSPublishCaps(VMHS *vmhs)
{
   TarnRet ret = Tarn_SetBool(vmhs->ctx, "/appdata/Qarsen/VMHS/singleUser",
                              (vmhs->flags & VMHS_FLAG_SINGLE_USER) != 0);
   if (ret < 0 || (ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) < 0 ||
       (ret = Tarn_SetCurrentPath(vmhs->ctx, "remoteCaps")) < 0) {
      return ret;
   }
   static const char *const caps[] = {
      "editSettings", "newVM", "snapshot", "remoteCDROM", "defaultCDROMRaw", "deleteVM",
   };
   for (const char *cap : caps) {
      if ((ret = Tarn_SetBool(vmhs->ctx, cap, TRUE)) < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}


static TarnRet
VMHSStart(VMHS *vmhs, TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
          uint32_t flags)
{
   Bool daemon = (flags & VMHS_FLAG_DAEMON) != 0;
   if (userName != NULL && (vmhs->userName = strdup(userName)) == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!KeyLocator_AllocState(VMHSKeyLocatorCallback, NULL, &vmhs->keyLocator)) {
      return TARN_E_NO_MEMORY;
   }
   KeyLocatorCache_Enable(vmhs->keyLocator);
   poll->AddRef(poll);
   vmhs->poll = poll;
   vmhs->flags = flags;

   if (!daemon && !Util_MakeSureDirExistsAndAccessible(VMHS_USER_DIR, 0755)) {
      Msg_Reset(TRUE);
      Warning("Cannot create or access directory \"%s\". It is needed to store user "
              "preferences and other information.\n", VMHS_USER_DIR);
   }

   if ((flags & VMHS_FLAG_SCHEMA_DECLARED) == 0) {
      TarnRet ret = VMHSDeclareSchema(db, daemon);
      if (ret < 0) {
         return ret;
      }
   }
   vmhs->userRoot = strdup("/user/");
   vmhs->appdataRoot = strdup("/appdata/");

   TarnRet ret = Tarn_AllocCtx_Secure(db, vmhs->userName, &vmhs->ctx);
   if (ret < 0) {
      return ret;
   }
   if ((ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VMHSCtxCallback)) < 0 ||
       (ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)vmhs)) < 0 ||
       (ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_NO_CB_FEEDBACK, 1)) < 0 ||
       (ret = Tarn_PollRegister(vmhs->ctx, poll)) < 0) {
      return ret;
   }
   vmhs->launcher = launcher != NULL ? launcher : VMHSLaunchVM;

   if ((ret = VmhsHostSetup_Populate(vmhs)) < 0) {
      return ret;
   }
   if (vmhs->rootPath == NULL || vmhs->userRoot == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if ((ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) < 0) {
      return ret;
   }
   if (!daemon && (ret = VMHSInitHost(vmhs, db)) < 0) {
      return ret;
   }
   if ((ret = VMHSInitWakeQ(vmhs)) < 0) {
      return ret;
   }
   if ((ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) < 0 ||
       (ret = VMHSCmd_Alloc(vmhs->ctx, vmhs, &vmhs->cmds)) < 0 ||
       (ret = VMHSCb_RegisterCallbacks(vmhs)) < 0) {
      return ret;
   }
   if (!daemon && (ret = VMHSUtilFile_RegisterCallbacks(vmhs)) < 0) {
      return ret;
   }
   if ((ret = VMHSPublishCaps(vmhs)) < 0) {
      return ret;
   }
   ret = TarnCmdMod_AllocCmdMod(vmhs->ctx, poll, &vmhs->cmdMod);
   if (ret < 0 && ret != TARN_E_EXISTS) {
      return ret;
   }
   return Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath);
}


TarnRet
VMHS_Init(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
          uint32_t flags, VMHS **out, char **errText)
{
   if (errText != NULL) {
      *errText = NULL;
   }
   Undopoint_SetUseConfigDict(TRUE);
   if (out == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   *out = NULL;
   if (db == NULL || poll == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   VMHS *vmhs = new (std::nothrow) VMHS();
   if (vmhs == NULL) {
      return TARN_E_NO_MEMORY;
   }
   vmhs->wakeFd = -1;
   vmhs->maxWorkers = VMHS_DEFAULT_MAX_WORKERS;
   TarnRet ret = VMHSStart(vmhs, db, poll, launcher, userName, flags);
   if (ret < 0) {
      Warning("VMHS_Init: %s\n", Tarn_GetErrorText(ret));
      if (ret == TARN_E_MESSAGE && errText != NULL && vmhs->lastError != NULL) {
         *errText = strdup(vmhs->lastError);
      }
      VMHS_Exit(vmhs);
      return ret;
   }
   *out = vmhs;
   return TARN_S_OK;
}


TarnRet
VMHS_DeclareSchema(TarnDb *db, uint32_t flags)
{
   if (db == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   return VMHSDeclareSchema(db, (flags & VMHS_FLAG_DAEMON) != 0);
}


/* A population of the host tree on any thread: through a context of its own at the root. */
static TarnRet
VMHSPopulateApart(VMHS *vmhs, TarnRet (*populate)(TarnCtx *ctx, const char *rootPath))
{
   if (vmhs == NULL || vmhs->rootPath == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_AllocCtx_Secure(Tarn_GetDb(vmhs->ctx), vmhs->userName, &ctx);
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, vmhs->rootPath)) >= 0) {
      ret = populate(ctx, vmhs->rootPath);
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
   return ret;
}


TarnRet
VMHS_PopulateLimits(VMHS *vmhs)
{
   return VMHSPopulateApart(vmhs, [](TarnCtx *ctx, const char *) { return VMHSCfgLimits_Populate(ctx); });
}


TarnRet
VMHS_PopulateHardware(VMHS *vmhs)
{
   return VMHSPopulateApart(vmhs, [](TarnCtx *ctx, const char *) {
      /* One commit: a reader sees all of it or none. */
      TarnRet ret = Tarn_BeginTransaction(ctx);
      if (ret < 0) {
         return ret;
      }
      ret = VmhsHostInfo_PopulateHardware(ctx);
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      return ret < 0 ? ret : end;
   });
}


TarnRet
VMHS_PopulateDevices(VMHS *vmhs)
{
   return VMHSPopulateApart(vmhs, [](TarnCtx *ctx, const char *root) {
      TarnRet ret = VmhsHostDev_Populate(ctx);
      /* The instance's watch on the NIC list hears of this commit on its own loop only. */
      return ret < 0 ? ret : VmhsHostInfo_CountNicsAt(ctx, root);
   });
}


TarnRet
VMHS_InitNoUser(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, uint32_t flags,
                VMHS **out, char **errText)
{
   return VMHS_Init(db, poll, launcher, NULL, flags, out, errText);
}


void
VMHS_Exit(VMHS *vmhs)
{
   if (vmhs == NULL) {
      return;
   }
   /* An instance nobody unmanaged still lets go of its files, connections and trees. */
   if (vmhs->ctx != NULL) {
      VMHSRemoveAllEntries(vmhs);
   }
   VMHSReapChildren(vmhs);
   {
      /* Workers are detached: their count reaching 0 is the only join. */
      std::unique_lock<std::mutex> lock(vmhs->workerLock);
      vmhs->exitRequested = TRUE;
      vmhs->workersIdle.wait(lock, [vmhs] { return vmhs->workers == 0; });
   }
   TarnCmdMod_FreeCmdMod(vmhs->cmdMod);
   VMHS_SetRyxArgs(vmhs, NULL);
   if (vmhs->poll != NULL && vmhs->wakeFd >= 0) {
      vmhs->poll->Unregister(vmhs->poll, TARN_POLL_READ, VMHSProcessRemovals, vmhs);
      SyncWaitQ_Remove(&vmhs->wakeQ, vmhs->wakeFd);
      vmhs->wakeFd = -1;
   }
   ASSERT(vmhs->vms.empty() && vmhs->projs.empty() && vmhs->hotfixes.empty());
   if (vmhs->hostDevs != NULL) {
      VmhsHostDev_UnregisterHAL(vmhs->hostDevs);
   }
   VMHSCmd_Free(vmhs->cmds);
   if (vmhs->ctx != NULL) {
      Tarn_FreeCtx(vmhs->ctx);
   }
   if (vmhs->poll != NULL) {
      vmhs->poll->Release(vmhs->poll);
   }
   if (vmhs->keyLocator != NULL) {
      KeyLocator_FreeState(vmhs->keyLocator);
   }
   free(vmhs->hostId);
   free(vmhs->rootPath);
   free(vmhs->userRoot);
   free(vmhs->appdataRoot);
   free(vmhs->userName);
   free(vmhs->lastError);
   if (vmhs->wakeQInit) {
      SyncWaitQ_Destroy(&vmhs->wakeQ);
   }
   delete vmhs;
}


char *
VMHS_GetHostId(VMHS *vmhs)
{
   return vmhs != NULL && vmhs->hostId != NULL ? strdup(vmhs->hostId) : NULL;
}


const char *
VMHS_GetLastErrorMsg(VMHS *vmhs)
{
   return vmhs != NULL ? vmhs->lastError : NULL;
}


TarnRet
VMHS_PopulateSetup(VMHS *vmhs)
{
   ASSERT(vmhs != NULL);
   return VmhsHostSetup_Populate(vmhs);
}


/* A host-tree population again, with the instance context at the root. */
static TarnRet
VMHSRepopulate(VMHS *vmhs, TarnRet (*populate)(TarnCtx *ctx))
{
   ASSERT(vmhs != NULL);
   TarnRet ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath);
   return ret < 0 ? ret : populate(vmhs->ctx);
}


TarnRet
VMHS_PopulateHostInfo(VMHS *vmhs)
{
   return VMHSRepopulate(vmhs, VmhsHostInfo_Populate);
}


TarnRet
VMHS_PopulateHostDevices(VMHS *vmhs)
{
   TarnRet ret = VMHSRepopulate(vmhs, VmhsHostDev_Populate);
   /* The instance's own commits do not reach its watch on the NIC list. */
   if (ret >= 0 && (vmhs->flags & VMHS_FLAG_DAEMON) == 0) {
      ret = VmhsHostInfo_CountNics(vmhs);
   }
   return ret;
}


int
VMHS_HotFixOp(VMHS *, const char *, const char *)
{
   return -1;
}


/*
 * Identity switches do nothing in this process (Impersonate_Runas answers
 * TRUE without changing anything), so work for a configuration another
 * user owns would run with this process's rights: it is refused instead.
 */
Bool
VMHSImpersonate(VMHS *vmhs, const char *cfgPath)
{
   if (vmhs->flags & VMHS_FLAG_SINGLE_USER) {
      return TRUE;
   }
   struct stat st;
   if (cfgPath == NULL || stat(cfgPath, &st) != 0 || st.st_uid != geteuid()) {
      Log("VMHS: Couldnt impersonate for: %s\n", cfgPath != NULL ? cfgPath : "(none)");
      Log("VMHS: the configuration is not owned by this process's user\n");
      return FALSE;
   }
   if (!Impersonate_Runas(cfgPath, NULL, NULL)) {
      Log("VMHS: Couldnt impersonate for: %s\n", cfgPath);
      return FALSE;
   }
   return TRUE;
}


void
VMHSUnimpersonate(VMHS *vmhs)
{
   if ((vmhs->flags & VMHS_FLAG_SINGLE_USER) == 0) {
      Impersonate_Undo();
   }
}


TarnRet
VMHS_GetRootPath(VMHS *vmhs, char *buf)
{
   if (vmhs == NULL || vmhs->rootPath == NULL || buf == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   snprintf(buf, TARN_PATH_SIZE, "%s", vmhs->rootPath);
   return TARN_S_OK;
}


static void
VMHSFreeArgs(char **args)
{
   if (args != NULL) {
      for (char **a = args; *a != NULL; a++) {
         free(*a);
      }
      free(args);
   }
}


TarnRet
VMHS_SetRyxArgs(VMHS *vmhs, char **args)
{
   VMHSFreeArgs(vmhs->ryxArgs);
   vmhs->ryxArgs = NULL;
   size_t n = 0;
   while (args != NULL && args[n] != NULL) {
      if (++n > VMHS_MAX_RYX_ARGS) {
         return TARN_E_INVALID_ARG;
      }
   }
   if (n == 0) {
      return TARN_S_OK;
   }
   char **copy = static_cast<char **>(calloc(n + 1, sizeof *copy));
   if (copy == NULL) {
      return TARN_E_NO_MEMORY;
   }
   for (size_t i = 0; i < n; i++) {
      if ((copy[i] = strdup(args[i])) == NULL) {
         VMHSFreeArgs(copy);
         return TARN_E_NO_MEMORY;
      }
   }
   vmhs->ryxArgs = copy;
   return TARN_S_OK;
}


void
VMHS_SetAddConnection(VMHS *vmhs, VMHSAddConnectionFn fn)
{
   vmhs->addConnection = fn;
}


void
VMHS_SetIdleCallback(VMHS *vmhs, VMHSIdleFn fn)
{
   vmhs->idleFn = fn;
}


void
VMHS_SetMaxWorkers(VMHS *vmhs, int count)
{
   std::lock_guard<std::mutex> lock(vmhs->workerLock);
   vmhs->maxWorkers = count;
}
