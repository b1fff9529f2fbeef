/*
 * The host's utility commands below <host root>util/<area>/cmd/##/ and
 * setHostSettings, and the watches on the preference, hint and host
 * settings requests.
 *
 * The printer operations are not served: they end with -3 "Not implemented".
 */
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Settings and user-state requests: updates, suppressible. */
#define VMHSCB_STATE_CB_FLAGS (TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE)


// Shared ending of the commands that are not served: the Tarn text of TARN_E_NOT_IMPLEMENTED is
// logged with the path and stored as the command's error, so the command ends with a result the
// client can read.
static void
VMHSCbFailNotImplemented(TarnCtx *ctx, const char *opPath)
{
   const char *text = Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED);
   Warning("Cmd %s failed: %s\n", opPath, text);
   // The text is passed as an argument of "%s" and not as the format itself, so a percent sign in
   // it would not be taken for a conversion.
   VMHSCmd_SetError(ctx, opPath, TARN_E_NOT_IMPLEMENTED, "%s", text);
}


void
VMHSCbNotImplemented(TarnCtx *ctx, const char *opPath)
{
   VMHSCbFailNotImplemented(ctx, opPath);
}


/* The same for the rows that are handed the instance. */
void
VMHSCbNotImplementedData(TarnCtx *ctx, const char *opPath, void *)
{
   VMHSCbFailNotImplemented(ctx, opPath);
}


static void
VMHSCbUtilPrinterEnumPrinters(TarnCtx *ctx, const char *opPath)
{
   VMHSCbFailNotImplemented(ctx, opPath);
}


static void
VMHSCbUtilPrinterGetDefaultPrinter(TarnCtx *ctx, const char *opPath)
{
   VMHSCbFailNotImplemented(ctx, opPath);
}


static void
VMHSCbUtilPrinterSharePrinter(TarnCtx *ctx, const char *opPath)
{
   VMHSCbFailNotImplemented(ctx, opPath);
}


// Registers in three stages: the disk commands, the other host commands, then the state watches.
// Every stage is skipped once ret is negative, so the first failure is the one logged and
// returned. What was registered before it is not taken back here.
TarnRet
VMHSCb_RegisterCallbacks(VMHS *vmhs)
{
   ASSERT(vmhs != NULL && vmhs->cmds != NULL && vmhs->rootPath != NULL &&
          vmhs->userRoot != NULL);
   /* A single user's commands all run as that user. */
   Bool imp = (vmhs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   // The names are relative to util/disk/cmd/##/op. The two rows with worker set are the ones
   // whose handlers report progress.
   static const struct {
      const char *name;
      VMHSCmdFn fn;
      Bool impersonate;
      Bool worker;
   } diskOps[] = {
      { "getDiskInfo", VMHSCbUtilDiskGetDiskInfo, TRUE, FALSE },
      { "createDisk", VMHSCbUtilDiskCreateDisk, TRUE, TRUE },
      { "getDiskPartitions", VMHSCbUtilDiskGetDiskPartitions, TRUE, FALSE },
      { "defragmentDisk", VMHSCbUtilDiskDefragmentDisk, TRUE, TRUE },
      { "reparentDisk", VMHSCbUtilDiskReparentDisk, TRUE, FALSE },
      { "deleteDisk", VMHSCbUtilDiskDeleteDisk, TRUE, FALSE },
   };
   // Each row sets exactly one of fn and dataFn. The worker field counts for fn rows only, because
   // the registration of a dataFn takes no such argument.
   static const struct {
      const char *path;
      VMHSCmdFn fn;             /* NULL: dataFn, handed the instance */
      VMHSCmdDataFn dataFn;
      Bool impersonate;
      Bool worker;
   } hostOps[] = {
      { "util/vm/cmd/##/op/deleteVM", NULL, VMHSCbUtilVMDeleteVM, TRUE, FALSE },
      { "util/vm/cmd/##/op/createVMCfg", VMHSCbUtilVMCreateVMCfg, NULL, TRUE, FALSE },
      { "util/floppy/cmd/##/op/createFloppy", VMHSCbUtilFloppyCreateFloppy, NULL, TRUE, TRUE },
      { "util/cdrom/cmd/##/op/getRawSupport", VMHSCbUtilCdromGetRawSupport, NULL, FALSE, TRUE },
      { "util/tip/cmd/##/op/getNextTip", VMHSCbUtilTipGetNextTip, NULL, FALSE, FALSE },
      { "util/access/cmd/##/op/getVmAccess", VMHSCbUtilAccessGetVmAccess, NULL, FALSE, FALSE },
      { "util/access/cmd/##/op/setVmAccess", NULL, VMHSCbUtilAccessSetVmAccess, FALSE, FALSE },
      { "util/access/cmd/##/op/hasAdminPriv", VMHSCbUtilAccessHasAdminPriv, NULL, TRUE, FALSE },
      { "util/memory/cmd/##/op/getVmMaxMb", VMHSCbUtilMemoryGetVmMaxMb, NULL, FALSE, FALSE },
      { "util/printer/cmd/##/op/enumPrinters", VMHSCbUtilPrinterEnumPrinters, NULL, FALSE,
        FALSE },
      { "util/printer/cmd/##/op/getDefaultPrinter", VMHSCbUtilPrinterGetDefaultPrinter, NULL,
        FALSE, FALSE },
      { "util/printer/cmd/##/op/sharePrinter", VMHSCbUtilPrinterSharePrinter, NULL, FALSE,
        FALSE },
      { "util/proj/cmd/##/op/createProj", NULL, VMHSCbUtilProjCreateProj, FALSE, FALSE },
      { "cmd/##/op/setHostSettings", NULL, VMHSCbSetHostSettings, FALSE, FALSE },
   };

   TarnRet ret = VMHSCmd_SetCurrentPath(vmhs->cmds, vmhs->rootPath);
   if (ret >= 0) {
      ret = VMHSCmd_SetCurrentPath(vmhs->cmds, "util/disk/cmd/##/op");
   }
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(diskOps); i++) {
      ret = VMHSCmd_RegisterCb(vmhs->cmds, diskOps[i].name, diskOps[i].fn,
                               diskOps[i].impersonate && imp, diskOps[i].worker);
   }
   if (ret >= 0) {
      // Back to the root, because the paths in hostOps start there and not below util/disk.
      ret = VMHSCmd_SetCurrentPath(vmhs->cmds, vmhs->rootPath);
   }
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(hostOps); i++) {
      // deleteVM asks for impersonation, yet in a single-user instance imp is FALSE and so is
      // needsIdentity. Elsewhere the row's own value holds.
      Bool needsIdentity = hostOps[i].impersonate && imp;
      ret = hostOps[i].fn != NULL
         ? VMHSCmd_RegisterCb(vmhs->cmds, hostOps[i].path, hostOps[i].fn, needsIdentity,
                              hostOps[i].worker)
         : VMHSCmd_RegisterDataCb(vmhs->cmds, hostOps[i].path, hostOps[i].dataFn,
                                  needsIdentity, vmhs);
   }
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) >= 0) {
      // The handler is passed as an untyped pointer, so the compiler cannot check its signature; a
      // change to the flags or to the handler must keep the two in step.
      ret = Tarn_RegisterCallback(vmhs->ctx, "settingsState/new", VMHSCB_STATE_CB_FLAGS,
                                  reinterpret_cast<void *>(VMHSCbHostSettingsNew));
   }
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->userRoot)) >= 0 &&
       (ret = Tarn_RegisterCallback(vmhs->ctx, "prefState/new", VMHSCB_STATE_CB_FLAGS,
                                    reinterpret_cast<void *>(VMHSCbUserStateNew))) >= 0) {
      // Preference and hint requests share one handler, both below the user root.
      ret = Tarn_RegisterCallback(vmhs->ctx, "hintsState/new", VMHSCB_STATE_CB_FLAGS,
                                  reinterpret_cast<void *>(VMHSCbUserStateNew));
   }
   if (ret < 0) {
      Warning("VMHSCb_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}


// data must be a TarnCtx whose current path is the running command's op/<name>/ entry, since the
// entry and the cancel flag are both found from that path. Returns TRUE to go on and FALSE to
// stop.
Bool
VMHSDiskLibProgressFunc(void *data, uint64_t done, uint64_t total)
{
   TarnCtx *ctx = static_cast<TarnCtx *>(data);
   /* Nothing to measure yet: report the start. */
   int percent = total != 0 ? (int)(done * 100 / total) : 0;
   // Starts FALSE, so when the path lookup or the progress write fails the operation goes on with
   // a warning.
   Bool cancel = FALSE;
   char opPath[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, "", opPath);
   if (ret >= 0) {
      // With done 512 and total 2048 this writes 25. Fractions are dropped, so 100 appears once
      // done reaches total.
      ret = VMHSCmd_SetProgress(ctx, opPath, percent);
   }
   if (ret >= 0) {
      // Two levels up from op/<name>/ is the command's own ## entry.
      ret = Tarn_GetBool(ctx, "../../cancel", &cancel);
   }
   if (ret < 0) {
      Warning("VMHSDiskLibProgressFunc failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return !cancel;
}
