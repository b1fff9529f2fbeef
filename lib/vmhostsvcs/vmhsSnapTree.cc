/*
 * A VM's snapshot tree and MRU list published into its "snapshot/"
 * subtree from the snapshot descriptor, and the six per-VM utility
 * commands the snapshot editor and the wizards use.
 *
 * Publication rewrites the whole subtree in one transaction, so a client
 * never sees half a tree: every element is created first, keeping its
 * absolute path, so the parent, sibling and first-child references can
 * be written in one pass afterwards.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "file/file.h"
#include "snapshot/snapshotInt.h"
#include "string/str.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Largest MRU capacity a client may ask for (the array is allocated). */
#define VMHS_SNAPSHOT_MRU_MAX 1024

static std::atomic<VMHSSnapshotCloneFn> gCloneFn{NULL};

void
VMHSSnapshot_SetCloneFn(VMHSSnapshotCloneFn fn)
{
   gCloneFn.store(fn);
}


static const char *
SnapshotTypeName(int type)
{
   switch (type) {
   case SNAPSHOT_POWEREDOFF: return "poweredOff";
   case SNAPSHOT_POWEREDON: return "poweredOn";
   case SNAPSHOT_SUSPENDED: return "suspended";
   default: return "undefined";
   }
}


/* The library's lists are head-inserted: returns them in list order. */
static std::vector<const char *>
ListStrings(const SnapshotStringList *l)
{
   std::vector<const char *> v;
   for (; l != NULL; l = l->next) {
      v.push_back(l->string);
   }
   return v;
}


/* Adds "<array>#N/cfgFile" = file for each file. */
static TarnRet
PublishFiles(TarnCtx *ctx, const std::string &array, const SnapshotStringList *files)
{
   TarnRet ret = TARN_S_OK;
   for (const char *f : ListStrings(files)) {
      std::string elem;
      if ((ret = VMHSNewElement(ctx, array + "#", &elem)) < 0 ||
          (ret = Tarn_Set(ctx, (elem + "cfgFile").c_str(), f != NULL ? f : "")) < 0) {
         break;
      }
   }
   return ret;
}


TarnRet
VMHSSnapshotPublishMRU(TarnCtx *ctx, const char *vmRoot, int capacity, const uint32_t *uids)
{
   std::string mru = std::string(vmRoot) + "snapshot/mru/";
   Bool began;
   TarnRet ret = VMHSBeginUnlessOpen(ctx, &began);
   if (ret >= 0 && (ret = Tarn_Unset(ctx, mru.c_str())) >= 0) {
      ret = Tarn_SetInt(ctx, (mru + "maxItems").c_str(), capacity);
   }
   for (int i = 0; ret >= 0 && uids != NULL && i < capacity && uids[i] != 0; i++) {
      std::string item;
      if ((ret = VMHSNewElement(ctx, mru + "item/#", &item)) < 0) {
         break;
      }
      if ((ret = Tarn_SetInt(ctx, (item + "index").c_str(), i)) >= 0) {
         ret = Tarn_SetInt64(ctx, (item + "snapshotUID").c_str(), uids[i]);
      }
   }
   ret = VMHSEndIfBegun(ctx, began, ret);
   if (ret < 0) {
      Warning("VMHSSnapshotPublishMRU failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
VMHSSnapshotPublishTreeInfo(TarnCtx *ctx, const char *vmRoot, const SnapshotTreeInfo *tree,
                            Bool running)
{
   const std::string root = vmRoot;
   TarnRet ret = TARN_S_OK;
   if (!running &&
       ((ret = Tarn_Set(ctx, "ryx/execState/val",
                        tree->isSuspended ? "suspended" : "poweredOff")) < 0 ||
        (ret = Tarn_SetBool(ctx, "ryx/caps/hasIndependentDisks", tree->hasIndependentDisks)) <
           0)) {
      return ret;
   }
   if ((ret = Tarn_Unset(ctx, "snapshot")) < 0) {
      return ret;
   }
   std::vector<std::string> paths(tree->numSnapshots);
   for (int i = 0; i < tree->numSnapshots; i++) {
      if ((ret = VMHSNewElement(ctx, "snapshot/tree/#", &paths[i], vmRoot)) < 0 ||
          (ret = Tarn_SetInt64(ctx, (paths[i] + "snapshotUID").c_str(),
                               tree->entries[i].uid)) < 0) {
         return ret;
      }
   }
   auto related = [&](int ix) { return ix >= 0 && ix < tree->numSnapshots; };
   for (int i = 0; i < tree->numSnapshots; i++) {
      const SnapshotTreeEntry *e = &tree->entries[i];
      const std::string &p = paths[i];
      const char *name = e->displayName != NULL ? e->displayName : "";
      const char *desc = e->description != NULL ? e->description : "";
      if ((ret = Tarn_Set(ctx, (p + "displayName").c_str(), name)) < 0 ||
          (ret = Tarn_Set(ctx, (p + "description").c_str(), desc)) < 0 ||
          (ret = Tarn_Set(ctx, (p + "type").c_str(), SnapshotTypeName(e->type))) < 0 ||
          (ret = Tarn_SetInt64(ctx, (p + "createTime").c_str(), e->createTime)) < 0 ||
          (ret = Tarn_SetBool(ctx, (p + "hasIndependentDisks").c_str(),
                              e->hasIndependentDisks)) < 0 ||
          (related(e->parent) &&
           (ret = Tarn_Set(ctx, (p + "parent").c_str(), paths[e->parent].c_str())) < 0) ||
          (related(e->nextSibling) &&
           (ret = Tarn_Set(ctx, (p + "sibling").c_str(), paths[e->nextSibling].c_str())) < 0) ||
          (related(e->firstChild) &&
           (ret = Tarn_Set(ctx, (p + "firstChild").c_str(), paths[e->firstChild].c_str())) <
              0) ||
          (ret = PublishFiles(ctx, p + "clones/", e->clones)) < 0) {
         return ret;
      }
   }
   if ((related(tree->current) &&
        (ret = Tarn_Set(ctx, "snapshot/current", paths[tree->current].c_str())) < 0) ||
       (tree->numSnapshots > 0 && (ret = Tarn_Set(ctx, "snapshot/top", paths[0].c_str())) < 0) ||
       (ret = PublishFiles(ctx, root + "snapshot/cloneOf/", tree->cloneOf)) < 0) {
      return ret;
   }
   return VMHSSnapshotPublishMRU(ctx, root.c_str(), tree->mruCount, tree->mru);
}


TarnRet
VMHSSnapshotPublishTree(TarnCtx *ctx, const char *vmRoot, char **errText)
{
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   char *cfgPath = NULL;
   char exec[32] = "";
   Bool began = FALSE;
   SnapshotTreeInfo *tree = NULL;
   if ((ret = Tarn_SetCurrentPath(ctx, vmRoot)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "cfgPath", &cfgPath)) >= 0 &&
       (ret = Tarn_Get(ctx, "ryx/execState/val", exec, sizeof exec)) >= 0 &&
       (ret = VMHSBeginUnlessOpen(ctx, &began)) >= 0) {
      SnapshotError err = Snapshot_GetTree(cfgPath != NULL ? cfgPath : "", &tree);
      if (!Snapshot_IsSuccess(err)) {
         if (errText != NULL) {
            *errText = Msg_GetStringOrCopy(Snapshot_Err2String(err));
         }
         Warning("Snapshot_GetTree(%s) failed: %s.\n", cfgPath != NULL ? cfgPath : "",
                 Snapshot_Err2StringEnglish(err));
         ret = TARN_E_MESSAGE;
      } else {
         ret = VMHSSnapshotPublishTreeInfo(ctx, vmRoot, tree,
                                           strcasecmp(exec, "poweredOn") == 0);
         if (ret < 0) {
            Warning("VMHSSnapshotPublishTree failed: ret = %s\n", Tarn_GetErrorText(ret));
         }
      }
      ret = VMHSEndIfBegun(ctx, began, ret);
   }
   Snapshot_FreeTree(tree);
   free(cfgPath);
   Tarn_SetCurrentPath(ctx, saved);
   return ret;
}


TarnRet
VMHSVMLoadSnapshot(TarnCtx *ctx, VMHSManagedVM *vm, char **errText)
{
   if (!VMHSSnapshotCfgVersionOk(ctx, vm->vmPath)) {
      return TARN_S_OK;
   }
   char *text = NULL;
   TarnRet ret = VMHSSnapshotPublishTree(ctx, vm->vmPath, &text);
   if (ret < 0) {
      Warning("VMHSVMLoadSnapshot failed: %s\n", text != NULL ? text : Tarn_GetErrorText(ret));
   }
   if (errText != NULL) {
      *errText = text;
   } else {
      free(text);
   }
   return ret;
}


Bool
VMHSSnapshotProgress(void *data, int percent)
{
   TarnCtx *ctx = static_cast<TarnCtx *>(data);
   char opPath[TARN_PATH_SIZE];
   Bool cancel = FALSE;
   TarnRet ret;
   if ((ret = Tarn_GetCurrentPath(ctx, opPath)) >= 0 &&
       (ret = VMHSCmd_SetProgress(ctx, opPath, percent)) >= 0) {
      ret = Tarn_GetBool(ctx, "../../cancel", &cancel);
   }
   if (ret < 0) {
      Warning("VMHSSnapshotProgress failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return !cancel;
}


/* Ends a utility command with a library result folded in. */
static void
EndWithSnapshotError(TarnCtx *ctx, const char *opPath, SnapshotError err, TarnRet ret,
                     const char *prefix)
{
   VMHSSnapshotEndWithResult(ctx, opPath, NULL, err, ret, prefix);
}


static Bool
IsRunning(const VMHSSnapshotVMInfo *info)
{
   return info->execState != NULL && strcasecmp(info->execState, "poweredOn") == 0;
}


static void
VMHSSnapshotCbGetScreenshot(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   char type[32] = "";
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret >= 0 && (ret = Tarn_Get(ctx, "in/type", type, sizeof type)) >= 0) {
      void *data = NULL;
      uint64_t size = 0;
      int64_t uid = 0;
      if (strcmp(type, "suspend") == 0) {
         err = Snapshot_GetSuspendedScreenshot(info.cfgPath, &data, &size);
      } else if (strcmp(type, "snapshot") != 0) {
         ret = TARN_E_NOT_IMPLEMENTED;
      } else if ((ret = Tarn_GetInt64(ctx, "in/type/snapshot/snapshotUID", &uid)) >= 0) {
         err = Snapshot_GetSnapshotScreenshot(info.cfgPath, (uint32_t)uid, &data, &size);
      }
      if (ret >= 0 && Snapshot_IsSuccess(err)) {
         ret = Tarn_SetBinary(ctx, "out/data", static_cast<const uint8_t *>(data), size);
      }
      free(data);
   }
   VMHSSnapshotFreeVMInfo(&info);
   EndWithSnapshotError(ctx, opPath, err, ret,
                        "@&!*@*@(msg.snapshot.error.screenshot)Error retrieving screenshot: ");
}


static const char *
MissingKindName(int kind)
{
   switch (kind) {
   case SNAPSHOT_MISSING_DISK: return "disk";
   case SNAPSHOT_MISSING_STATE: return "snapshot";
   case SNAPSHOT_MISSING_CLONEOF: return "config";
   default: return "unknown";
   }
}


static void
CheckMissing(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret == TARN_E_NOT_IMPLEMENTED) {
      /* Older VMs have no snapshot files to miss. */
      VMHSSnapshotFreeVMInfo(&info);
      VMHSSnapshotFinish(ctx, opPath, TARN_S_OK, NULL);
      return;
   }
   Bool disksRW = FALSE;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   SnapshotMissingFile *missing = NULL;
   char *msg = NULL;
   if (ret >= 0 && (ret = Tarn_GetBool(ctx, "in/disksRW", &disksRW)) >= 0) {
      err = Snapshot_FindMissingFile(info.cfgPath, disksRW || !info.readOnlyCfg, &missing);
   }
   if (ret < 0 || Snapshot_IsSuccess(err) || missing == NULL) {
      VMHSSnapshotFreeVMInfo(&info);
      EndWithSnapshotError(ctx, opPath, err, ret,
                           "@&!*@*@(msg.snapshot.error.check)Check for missing files failed: ");
      return;
   }
   const char *file = missing->fileName != NULL ? missing->fileName : "";
   const char *kind = MissingKindName(missing->kind);
   if ((ret = Tarn_Set(ctx, "out/filename", file)) >= 0 &&
       (ret = Tarn_Set(ctx, "out/fileType", kind)) >= 0) {
      if (err.type == SSTERR_NOTFOUND) {
         /* The missing file is the answer. */
         Log("Missing virtual disk %s of type %s\n", file, kind);
      } else if (err.type == SSTERR_DISKLIB || err.type == SSTERR_NOPERM ||
                 err.type == SSTERR_DUPLICATEDISK) {
         Log("Cannot open %s of type %s: %s.\n", file, kind, Snapshot_Err2StringEnglish(err));
         ret = VMHSSnapshotErrorMsg(err, ret, &msg, "@&!*@*@(msg.snapshot.error.noperm)"
                                    "Unable to open file \"%s\": ", file);
      } else {
         Log("CheckMissing: Error on file %s, type %s (%d,%s).\n", file, kind, err.type,
             Snapshot_Err2StringEnglish(err));
         ret = VMHSSnapshotErrorMsg(err, ret, &msg, "@&!*@*@(msg.snapshot.error.unknown)"
                                    "Unable to open file \"%s\": ", file);
      }
   }
   VMHSSnapshotFinish(ctx, opPath, ret, msg);
   free(msg);
   Snapshot_FreeMissingFile(missing);
   VMHSSnapshotFreeVMInfo(&info);
}


static void
VMHSSnapshotCbSupplyMissingFile(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   char *file = NULL;
   char *newFile = NULL;
   char type[32] = "";
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret >= 0 && IsRunning(&info)) {
      ret = TARN_E_BAD_STATE;
   }
   if (ret >= 0 && (ret = Tarn_AllocGet(ctx, NULL, "in/filename", &file)) >= 0 &&
       (ret = Tarn_Get(ctx, "in/fileType", type, sizeof type)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/newFilename", &newFile)) >= 0) {
      SnapshotMissingFile missing;
      missing.fileName = file != NULL ? file : const_cast<char *>("");
      if (strcmp(type, "config") == 0) {
         missing.kind = SNAPSHOT_MISSING_CLONEOF;
      } else if (strcmp(type, "snapshot") == 0 || strcmp(type, "disk") == 0) {
         missing.kind = SNAPSHOT_MISSING_STATE;
      } else {
         ret = TARN_E_INVALID_ARG;
      }
      if (ret >= 0) {
         err = Snapshot_SupplyMissingFile(info.cfgPath, &missing,
                                          newFile != NULL ? newFile : "");
      }
   }
   char *msg = NULL;
   ret = VMHSSnapshotErrorMsgId(err, ret, &msg,
                                "@&!*@*@(msg.snapshot.error.supplyFile)"
                              "Cannot update snapshot data: ");
   if (ret >= 0 && Snapshot_IsSuccess(err)) {
      VMHSSnapshotBumpGenerationNo(ctx, info.vmRoot);
      /* Ends once the VM tree shows the new file. */
      VMHSSnapshotReloadCfgAndEnd(ctx, opPath, ret, msg);
   } else {
      VMHSSnapshotFinish(ctx, opPath, ret, msg);
   }
   free(msg);
   free(file);
   free(newFile);
   VMHSSnapshotFreeVMInfo(&info);
}


static void
VMHSSnapshotCbSetMRU(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   int32_t capacity = 0;
   std::vector<uint32_t> uids;
   std::vector<std::string> items;
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret >= 0 && (ret = Tarn_GetInt(ctx, "in/maxItems", &capacity)) >= 0 &&
       capacity > VMHS_SNAPSHOT_MRU_MAX) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && capacity > 0) {
      uids.assign(capacity, 0);
      ret = VMHSArrayElements(ctx, std::string(opPath) + "in/item/#", &items);
      for (size_t i = 0; ret >= 0 && i < items.size(); i++) {
         int32_t index = 0;
         int64_t uid = 0;
         if ((ret = Tarn_GetInt(ctx, (items[i] + "index").c_str(), &index)) >= 0 &&
             (ret = Tarn_GetInt64(ctx, (items[i] + "snapshotUID").c_str(), &uid)) >= 0 &&
             index >= 0 && index < capacity) {
            uids[index] = (uint32_t)uid;
         }
      }
   }
   if (ret >= 0) {
      uint32_t *array = capacity > 0 ? uids.data() : NULL;
      err = Snapshot_SetMRU(info.cfgPath, capacity, array);
      ret = VMHSSnapshotPublishMRU(ctx, info.vmRoot, capacity, array);
   }
   VMHSSnapshotFreeVMInfo(&info);
   EndWithSnapshotError(ctx, opPath, err, ret,
                        "@&!*@*@(msg.snapshot.error.setinfoMRU)"
                        "Error setting snapshot MRU entries: ");
}


static void
VMHSSnapshotCbPoweredOffConsolidate(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret >= 0 && IsRunning(&info)) {
      /* The VM process consolidates its own open disks. */
      ret = TARN_E_BAD_STATE;
   }
   if (ret < 0) {
      VMHSSnapshotFreeVMInfo(&info);
      VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      return;
   }
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   if ((ret = Tarn_SetBool(ctx, "../../allowCancel", TRUE)) >= 0) {
      err = Snapshot_Consolidate(info.cfgPath, VMHSSnapshotProgress, ctx);
   }
   char *msg = NULL;
   ret = VMHSSnapshotErrorMsgId(err, ret, &msg,
                                "@&!*@*@(msg.snapshot.error.consolidate)"
                              "Unable to clean up deleted files: ");
   VMHSSnapshotBumpGenerationNo(ctx, info.vmRoot);
   VMHSSnapshotReloadCfgAndEnd(ctx, opPath, ret, msg);
   free(msg);
   VMHSSnapshotFreeVMInfo(&info);
}


static Bool
DirExists(const std::string &dir)
{
   struct stat st;
   return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


static void
VMHSSnapshotCbClone(TarnCtx *ctx, const char *opPath)
{
   VMHSSnapshotVMInfo info;
   TarnRet ret = VMHSSnapshotGetVMInfo(ctx, opPath, &info);
   if (ret < 0) {
      VMHSSnapshotFreeVMInfo(&info);
      VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      return;
   }
   VMHSSetBusy(ctx, info.vmRoot, opPath, TRUE);
   char *newCfg = NULL;
   char *newName = NULL;
   int64_t uid = 0;
   Bool linked = FALSE;
   Bool createDir = FALSE;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   std::string madeDir;
   if ((ret = Tarn_AllocGet(ctx, NULL, "in/newCfgFilename", &newCfg)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/newDisplayname", &newName)) >= 0 &&
       (ret = Tarn_GetInt64(ctx, "in/snapshotUID", &uid)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/linked", &linked)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/createDir", &createDir)) >= 0 &&
       (newCfg == NULL || newCfg[0] == '\0')) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && createDir) {
      char *dir = NULL;
      File_GetPathName(newCfg, &dir, NULL);
      /* Only a directory made here is removed again on failure. */
      if (*dir != '\0' && !DirExists(dir)) {
         madeDir = dir;
      }
      free(dir);
      ret = VMHSUtilFileMkdirForFile(newCfg);
   }
   if (ret >= 0 && (ret = Tarn_SetBool(ctx, "../../allowCancel", TRUE)) >= 0) {
      VMHSSnapshotCloneFn fn = gCloneFn.load();
      if (fn == NULL ||
          !fn(info.cfgPath, (uint32_t)uid, linked, newCfg, newName != NULL ? newName : "",
              VMHSSnapshotProgress, ctx, &err)) {
         if (Snapshot_IsSuccess(err)) {
            err = SnapshotMakeError(SSTERR_KILNORFILE, 0);
         }
         if (!madeDir.empty()) {
            File_DeleteEmptyDirectory(madeDir.c_str());
         }
      } else {
         ret = VMHSSnapshotPublishTree(ctx, info.vmRoot, NULL);
      }
   }
   VMHSSetBusy(ctx, info.vmRoot, opPath, FALSE);
   EndWithSnapshotError(ctx, opPath, err, ret,
                        "@&!*@*@(msg.snapshot.error.clone)Cloning failed: ");
   free(newCfg);
   free(newName);
   VMHSSnapshotFreeVMInfo(&info);
}


Bool
VMHSSnapshotDefragment(TarnCtx *ctx, const char *opPath)
{
   char *vmPath = NULL;
   if (Tarn_AllocGet(ctx, NULL, "in/vmPath", &vmPath) < 0 || vmPath == NULL ||
       !VMHSSnapshotCfgVersionOk(ctx, vmPath)) {
      /* Older VMs are defragmented by the caller. */
      free(vmPath);
      return FALSE;
   }
   std::string root = vmPath;
   free(vmPath);
   if (root.back() != '/') {
      root += '/';
   }
   char *node = NULL;
   char *cfgPath = NULL;
   char exec[32] = "";
   int32_t threshold = 0;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   TarnRet ret;
   if ((ret = Tarn_AllocGet(ctx, NULL, "in/node", &node)) >= 0 &&
       (ret = Tarn_GetInt(ctx, "in/threshold", &threshold)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, (root + "cfgPath").c_str(), &cfgPath)) >= 0 &&
       (ret = Tarn_Get(ctx, (root + "ryx/execState/val").c_str(), exec, sizeof exec)) >= 0) {
      if (node == NULL || node[0] == '\0') {
         ret = TARN_E_INVALID_ARG;
      } else if (strcasecmp(exec, "poweredOn") == 0) {
         ret = TARN_E_BAD_STATE;
      } else if ((ret = Tarn_SetBool(ctx, "../../allowCancel", TRUE)) >= 0) {
         err = Snapshot_Defragment(cfgPath != NULL ? cfgPath : "", node,
                                   threshold < 0 ? 0 : (uint32_t)threshold,
                                   VMHSSnapshotProgress, ctx);
      }
   }
   free(node);
   free(cfgPath);
   EndWithSnapshotError(ctx, opPath, err, ret,
                        "@&!*@*@(msg.snapshot.error.defrag)Defragmentation failed: ");
   return TRUE;
}


TarnRet
VMHSSnapshot_RegisterCallbacks(VMHSManagedVM *vm)
{
   static const struct {
      const char *name;
      VMHSCmdFn fn;
      Bool async;
   } kCmds[] = {
      { "getScreenshot", VMHSSnapshotCbGetScreenshot, FALSE },
      { "checkMissingFiles", CheckMissing, FALSE },
      { "supplyMissingFile", VMHSSnapshotCbSupplyMissingFile, FALSE },
      { "snapshotSetMRU", VMHSSnapshotCbSetMRU, FALSE },
      { "poweredOffConsolidate", VMHSSnapshotCbPoweredOffConsolidate, TRUE },
      { "snapshotClone", VMHSSnapshotCbClone, TRUE },
   };
   Bool needsIdentity = (vm->owner->flags & VMHS_FLAG_SINGLE_USER) == 0;
   for (const auto &c : kCmds) {
      TarnRet ret = VMHSCmd_RegisterCb(vm->cmds, c.name, c.fn, needsIdentity, c.async);
      if (ret < 0) {
         Warning("VMHSSnapshot_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
         return ret;
      }
   }
   return TARN_S_OK;
}
