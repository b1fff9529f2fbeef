/*
 * VM deletion (util/vm/cmd/##/op/deleteVM) and the list of a VM's host
 * files.  VMs of configuration version 8 or later are deleted by the
 * snapshot library; older ones by walking their configuration, loaded into
 * a private database that lives for one command and is never committed.
 *
 * A configuration may name files anywhere (logs, nvram, disks): deletion
 * removes only what lies in the VM's own directory or below it and keeps
 * the rest with a warning, as the snapshot library does for newer VMs.
 */
#include <errno.h>
#include <limits.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/file.h"
#include "misc/util.h"
#include "snapshot/snapshot.h"
#include "string/str.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "tarnsecure/zirSecPolicy.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHS_DELETE_PATH_MAX 4095
#define VMHS_LOG_SIBLINGS    1000


static void
VMHSFileListAddNamed(VMHSFileList *list, const char *path, int attributes, const char *name)
{
   list->entries = (VMHSFileListEntry *)Util_SafeRealloc(
      list->entries, (size_t)(list->count + 1) * sizeof *list->entries);
   VMHSFileListEntry *e = &list->entries[list->count++];
   e->path = Util_SafeStrdup(path);
   e->attributes = attributes;
   e->name = name != NULL ? Util_SafeStrdup(name) : NULL;
}


static void
VMHSFileListAdd(VMHSFileList *list, const char *path, int attributes)
{
   VMHSFileListAddNamed(list, path, attributes, NULL);
}


/* Index of path, or -1.  Linux names that differ in case are different files. */
static int
VMHSFileListFind(const VMHSFileList *list, const char *path)
{
   for (int i = 0; i < list->count; i++) {
      if (strcmp(list->entries[i].path, path) == 0) {
         return i;
      }
   }
   return -1;
}


void
VMHSFileListClear(VMHSFileList *list)
{
   for (int i = 0; i < list->count; i++) {
      free(list->entries[i].path);
      free(list->entries[i].name);
   }
   free(list->entries);
   list->entries = NULL;
   list->count = 0;
}


/* 0 when deleted or nothing to delete (missing, a directory), else -1. */
static int
VMHSDeleteFile(const char *path, char **errText)
{
   struct stat st;
   if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
      return 0;
   }
   Log("VMHS: Deleting file: %s\n", path);
   if (File_Unlink(path) != 0) {
      Warning("VMHS: Couldnt delete file: %s\n", path);
      if (errText != NULL) {
         *errText = Str_Asprintf(NULL, "Could not delete file '%s'", path);
      }
      return -1;
   }
   return 0;
}


/*
 * Deletes every entry that is not removable, in order.  With errText the
 * first failure ends the walk; without, failures are skipped.
 */
static int
VMHSFileListDelete(const VMHSFileList *list, char **errText)
{
   for (int i = 0; i < list->count; i++) {
      if ((list->entries[i].attributes & VMHS_FILE_REMOVABLE) == 0 &&
          VMHSDeleteFile(list->entries[i].path, errText) != 0 && errText != NULL) {
         return -1;
      }
   }
   return 0;
}


/* path with everything after its last "." replaced by ext, or ".ext" appended. */
static std::string
VMHSReplaceExtension(const std::string &path, const char *ext)
{
   size_t dot = path.rfind('.');
   size_t slash = path.rfind('/');
   std::string r = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                      ? path.substr(0, dot + 1) + ext
                      : path + "." + ext;
   if (r.size() > VMHS_DELETE_PATH_MAX) {
      r.resize(VMHS_DELETE_PATH_MAX);
   }
   return r;
}


TarnRet
VMHS_DeleteDisk(const char *diskPath, struct KeySafeUserRing *userRing, char **errText)
{
   if (diskPath == NULL || *diskPath == '\0') {
      return TARN_E_INVALID_ARG;
   }
   DiskLibError err = DiskLib_UnlinkIfThere(diskPath, userRing);
   if (DiskLib_IsSuccess(err)) {
      return TARN_S_OK;
   }
   Warning("VMHS_DeleteDisk: Failed to remove disk: '%s'. Reason: %s.\n", diskPath,
           DiskLib_Err2String(err));
   if (errText != NULL) {
      char *reason = Msg_GetStringOrCopy(DiskLib_Err2String(err));
      *errText = Str_Asprintf(NULL, "Could not delete disk '%s': %s", diskPath,
                              reason != NULL ? reason : "");
      free(reason);
   }
   return TARN_E_FAIL;
}


/* The value at path (absolute), "" when unset; FALSE when it cannot be read. */
static Bool
GetValue(TarnCtx *ctx, const std::string &path, std::string *value)
{
   char *v = NULL;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &v) < 0) {
      value->clear();
      return FALSE;
   }
   value->assign(v != NULL ? v : "");
   free(v);
   return TRUE;
}


/* The VM's cfgPath and its directory ("." for a bare name). */
struct VMHSVMFiles {
   std::string cfgPath;
   std::string dir;
   std::string canonicalDir;   /* "" when the directory has none */
};


static TarnRet
VMHSGetVMFiles(TarnCtx *ctx, const std::string &vmPath, VMHSVMFiles *f)
{
   if (!GetValue(ctx, vmPath + "cfgPath", &f->cfgPath)) {
      return TARN_E_FAIL;
   }
   if (f->cfgPath.empty() || f->cfgPath.size() > VMHS_DELETE_PATH_MAX) {
      return TARN_E_INVALID_ARG;
   }
   char *dir = NULL;
   File_GetPathName(f->cfgPath.c_str(), &dir, NULL);
   f->dir = dir != NULL && *dir != '\0' ? dir : ".";
   free(dir);
   char *canon = Util_GetCanonicalPath(f->dir.c_str());
   f->canonicalDir = canon != NULL ? canon : "";
   free(canon);
   return TARN_S_OK;
}


/* A configured file name: as given when absolute, else below the VM directory. */
static std::string
JoinToDir(const VMHSVMFiles &f, const std::string &value, Bool colonAsIs)
{
   if (File_IsFullPath(value.c_str()) || (colonAsIs && value.find(':') != std::string::npos)) {
      return value;
   }
   return f.dir + "/" + value;
}


/* The file's directory, made canonical, is the VM's directory or lies below it. */
static Bool
IsInVMDir(const VMHSVMFiles &f, const std::string &path)
{
   if (f.canonicalDir.empty()) {
      return FALSE;
   }
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(path.c_str(), &dir, &base);
   Bool inside = FALSE;
   if (base != NULL && *base != '\0' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0) {
      char *canon = Util_GetCanonicalPath(dir != NULL && *dir != '\0' ? dir : ".");
      if (canon != NULL) {
         std::string c = canon;
         inside = c == f.canonicalDir ||
                  (c.compare(0, f.canonicalDir.size(), f.canonicalDir) == 0 &&
                   (f.canonicalDir == "/" || c[f.canonicalDir.size()] == '/'));
      }
      free(canon);
   }
   free(dir);
   free(base);
   return inside;
}


/* The elements of the VM's dev/# array. */
static TarnRet
VMHSDevElements(TarnCtx *ctx, const std::string &vmPath, std::vector<std::string> *out)
{
   return VMHSArrayElements(ctx, vmPath + "ryx/cfgState/val/dev/#", out);
}


static Bool
IsPresent(TarnCtx *ctx, const std::string &elem)
{
   Bool present = FALSE;
   return Tarn_GetBool(ctx, (elem + "present").c_str(), &present) >= 0 && present;
}


/* The hard disk of an IDE or SCSI element, or FALSE. */
static Bool
VMHSDevDiskFile(TarnCtx *ctx, const std::string &elem, std::string *file)
{
   std::string cls, sub;
   if (!IsPresent(ctx, elem) || !GetValue(ctx, elem + "class", &cls) ||
       (cls != "ideDev" && cls != "scsiDev")) {
      return FALSE;
   }
   std::string base = elem + "class/" + cls + "/subclass";
   return GetValue(ctx, base, &sub) && sub == "disk" &&
          GetValue(ctx, base + "/disk/file", file) && !file->empty();
}


/*
 * Deletes the VM's hard disks, their redo logs and their state files; the
 * first disk left ends the walk with -1 and *errText naming it.
 */
static TarnRet
VMHSDeleteVMDisks(TarnCtx *ctx, const std::string &vmPath, char **errText)
{
   VMHSVMFiles f;
   TarnRet ret = VMHSGetVMFiles(ctx, vmPath, &f);
   if (ret < 0) {
      return TARN_E_FAIL;
   }
   UndopointInfo *undo = Undopoint_Init(f.cfgPath.c_str(), NULL);
   if (undo == NULL) {
      Log("Unable to initialize undopoint info for %s\n", f.cfgPath.c_str());
   }
   std::vector<std::string> elems;
   ret = VMHSDevElements(ctx, vmPath, &elems) < 0 ? TARN_E_FAIL : TARN_S_OK;
   for (size_t i = 0; ret >= 0 && i < elems.size(); i++) {
      std::string value, key;
      if (!VMHSDevDiskFile(ctx, elems[i], &value) || !GetValue(ctx, elems[i] + "key", &key) ||
          key.empty()) {
         continue;
      }
      std::string disk = JoinToDir(f, value, TRUE);
      if (!IsInVMDir(f, disk)) {
         Warning("Not deleting disk %s because it's outside %s.\n", disk.c_str(), f.dir.c_str());
         continue;
      }
      char *redo = NULL;
      if (undo != NULL &&
          Undopoint_GetDiskParameters(undo, key.c_str(), NULL, &redo, NULL, NULL) &&
          redo != NULL) {
         if (IsInVMDir(f, redo)) {
            Log("Deleting disk file: %s\n", redo);
            VMHS_DeleteDisk(redo, NULL);
         } else {
            Warning("Not deleting disk %s because it's outside %s.\n", redo, f.dir.c_str());
         }
      }
      free(redo);
      VMHSDeleteFile(VMHSReplaceExtension(disk, "ryss").c_str(), NULL);
      Log("Deleting disk file: %s\n", disk.c_str());
      if (VMHS_DeleteDisk(disk.c_str(), NULL, errText) < 0) {
         ret = TARN_E_FAIL;
      }
   }
   Undopoint_Free(undo);
   return ret;
}


/* logFileName (default "qarsen.log") and its numbered siblings that exist. */
static void
VMHSAddLogFiles(TarnCtx *ctx, const std::string &vmPath, const VMHSVMFiles &f,
                VMHSFileList *list)
{
   std::string name;
   GetValue(ctx, vmPath + "ryx/cfgState/val/logFileName", &name);
   std::string log = JoinToDir(f, name.empty() ? "qarsen.log" : name, FALSE);
   VMHSFileListAddNamed(list, log.c_str(), 0, "logFileName");
   size_t dot = log.rfind('.');
   size_t slash = log.rfind('/');
   Bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
   std::string stem = hasExt ? log.substr(0, dot) : log;
   std::string ext = hasExt ? log.substr(dot) : "";
   for (int i = 0; i < VMHS_LOG_SIBLINGS; i++) {
      std::string sib = stem + "-" + std::to_string(i) + ext;
      if (File_Exists(sib.c_str())) {
         VMHSFileListAdd(list, sib.c_str(), 0);
      }
   }
}


static void
VMHSAddCoreFiles(const VMHSVMFiles &f, VMHSFileList *list)
{
   static const char *const patterns[] = {
      "core", "qarsen-core", "qarsen-core.gz", "core.*", "qarsen-core?", "qarsen-core?.gz",
   };
   for (const char *p : patterns) {
      glob_t g;
      memset(&g, 0, sizeof g);
      if (glob((f.dir + "/" + p).c_str(), 0, NULL, &g) == 0) {
         for (size_t i = 0; i < g.gl_pathc; i++) {
            VMHSFileListAdd(list, g.gl_pathv[i], 0);
         }
      }
      globfree(&g);
   }
}


/* The nvram file and its ".sav", when configured. */
static void
VMHSAddNvramFiles(TarnCtx *ctx, const std::string &vmPath, const VMHSVMFiles &f,
                  VMHSFileList *list)
{
   std::string name;
   if (!GetValue(ctx, vmPath + "ryx/cfgState/val/nvramFileName", &name) || name.empty()) {
      return;
   }
   std::string nvram = JoinToDir(f, name, FALSE);
   VMHSFileListAddNamed(list, nvram.c_str(), 0, "nvramFileName");
   VMHSFileListAdd(list, (nvram + ".sav").c_str(), 0);
}


static void
VMHSAddMigrateAndGmon(TarnCtx *ctx, const std::string &vmPath, const VMHSVMFiles &f,
                      VMHSFileList *list)
{
   std::string name;
   if (GetValue(ctx, vmPath + "ryx/cfgState/val/migrateHostlog", &name) && !name.empty()) {
      VMHSFileListAddNamed(list, JoinToDir(f, name, FALSE).c_str(), 0, "migrateHostlog");
   }
   for (const char *g : {"gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats"}) {
      VMHSFileListAdd(list, (f.dir + "/" + g).c_str(), 0);
   }
}


/*
 * Deletes the VM's files (its disks first when deleteDisks): 0, or -1 with
 * *errText (may stay NULL) when a disk or the configuration file could not
 * be deleted.  ctx's current path is restored.
 */
static TarnRet
VMHSDeleteVMFiles(TarnCtx *ctx, const std::string &vmPath, Bool deleteDisks, char **errText)
{
   VMHSVMFiles f;
   TarnRet ret = VMHSGetVMFiles(ctx, vmPath, &f);
   if (ret < 0) {
      return ret;
   }
   if (deleteDisks && (ret = VMHSDeleteVMDisks(ctx, vmPath, errText)) < 0) {
      return ret;
   }
   VMHSFileList all = {0, NULL};
   VMHSFileListAdd(&all, (f.cfgPath + ".bak").c_str(), 0);
   VMHSFileListAdd(&all, (f.cfgPath + ".sav").c_str(), 0);
   VMHSAddLogFiles(ctx, vmPath, f, &all);
   VMHSFileListAdd(&all, VMHSReplaceExtension(f.cfgPath, "ryem").c_str(), 0);
   VMHSAddCoreFiles(f, &all);
   VMHSAddNvramFiles(ctx, vmPath, f, &all);

   std::string base = f.cfgPath.substr(f.cfgPath.rfind('/') == std::string::npos
                                          ? 0 : f.cfgPath.rfind('/') + 1);
   std::string p = f.cfgPath;
   UndopointInfo *undo = Undopoint_Init(f.cfgPath.c_str(), NULL);
   if (undo != NULL) {
      char *wd = Undopoint_GetWorkingDir(undo);
      p = File_IsFullPath(wd) ? std::string(wd) + "/" + base : f.dir + "/" + wd + "/" + base;
      free(wd);
      Undopoint_Free(undo);
   }
   std::string png = VMHSReplaceExtension(p, "png");
   VMHSFileListAdd(&all, png.c_str(), 0);
   VMHSFileListAdd(&all, (png + ".sav").c_str(), 0);
   VMHSFileListAdd(&all, VMHSReplaceExtension(p, "rysn").c_str(), 0);
   VMHSFileListAdd(&all, VMHSReplaceExtension(p, "ryss").c_str(), 0);
   VMHSAddMigrateAndGmon(ctx, vmPath, f, &all);

   VMHSFileList mine = {0, NULL};
   for (int i = 0; i < all.count; i++) {
      const VMHSFileListEntry &e = all.entries[i];
      struct stat st;
      if (lstat(e.path, &st) != 0) {
         continue;
      }
      if (IsInVMDir(f, e.path)) {
         VMHSFileListAddNamed(&mine, e.path, e.attributes, e.name);
      } else {
         Warning("Not deleting file %s because it's outside %s.\n", e.path, f.dir.c_str());
      }
   }
   VMHSFileListDelete(&mine, NULL);
   VMHSFileListClear(&mine);
   VMHSFileListClear(&all);

   VMHSFileList cfg = {0, NULL};
   VMHSFileListAdd(&cfg, f.cfgPath.c_str(), 0);
   ret = VMHSFileListDelete(&cfg, errText) < 0 ? TARN_E_FAIL : TARN_S_OK;
   VMHSFileListClear(&cfg);
   if (ret < 0) {
      return ret;
   }
   if (File_DeleteEmptyDirectory(f.dir.c_str())) {
      Log("Deleted directory: '%s'\n", f.dir.c_str());
   } else {
      Warning("Failed to delete Virtual Machine directory '%s'\n", f.dir.c_str());
   }
   return TARN_S_OK;
}


/*
 * A private database holding the host-services tree with the configuration
 * at cfgPath loaded into one VM element, inside an open transaction that is
 * never committed.
 */
struct VMHSPrivateVM {
   TarnDb *db = NULL;
   TarnCtx *ctx = NULL;
   std::string vmPath;

   ~VMHSPrivateVM()
   {
      if (ctx != NULL) {
         if (Tarn_InTransaction(ctx) == TARN_S_OK) {
            Tarn_EndTransaction(ctx, FALSE);
         }
         Tarn_FreeCtx(ctx);
      }
      if (db != NULL) {
         Tarn_ReleaseDb(db);
      }
   }
};


/* -58/-54 with *errMsg from the loader, or another negative code. */
static TarnRet
VMHSLoadPrivateVM(const char *cfgPath, VMHSPrivateVM *p, char **errMsg)
{
   TarnRet ret = Tarn_AllocDb(&p->db);
   if (ret < 0) {
      return ret;
   }
   _TarnDeclBlock b;
   if ((ret = TarnSchema_InitDeclBlock(&b, p->db, "/", 1)) < 0) {
      return ret;
   }
   VmSchema_DeclVMHS(&b);
   if (b.ret < 0) {
      return b.ret;
   }
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   if ((ret = Tarn_AllocCtx(p->db, &p->ctx)) < 0 ||
       (ret = Tarn_BeginTransaction(p->ctx)) < 0 ||
       (ret = Tarn_NewArrayIndex(p->ctx, "/vm/#", idx)) < 0 ||
       (ret = Tarn_GetAbsPath(p->ctx, idx, abs)) < 0) {
      return ret;
   }
   p->vmPath = abs;
   if (p->vmPath.back() != '/') {
      p->vmPath += "/";
   }
   int32_t cfgVersion = 0, hwVersion = 0;
   if ((ret = TarnVmCfg_LoadConfigFileEx(p->ctx, cfgPath, NULL, NULL,
                                         (p->vmPath + "ryx/cfgState/val").c_str(), NULL,
                                         &cfgVersion, &hwVersion, errMsg)) < 0) {
      return ret;
   }
   return Tarn_Set(p->ctx, (p->vmPath + "cfgPath").c_str(), cfgPath);
}


static void
VMHSDeleteSnapshotVM(TarnCtx *ctx, const char *opPath, VMHS *vmhs, const char *cfgPath)
{
   char *parentCfg = NULL;
   char *left = NULL;
   SnapshotError err = Snapshot_DeleteVM(cfgPath, &parentCfg, &left);
   if (!Snapshot_IsSuccess(err)) {
      free(parentCfg);
      /* A disk that stays is named, as deleteDisk names it. */
      char *failed = Msg_GetString("@&!*@*@(msg.deleteVM.failed)Cannot delete virtual machine: ");
      std::string prefix = failed != NULL ? failed : "";
      free(failed);
      if (left != NULL) {
         prefix += std::string("Could not delete disk '") + left + "': ";
      }
      char *msg = NULL;
      TarnRet code = VMHSSnapshotErrorMsgText(err, TARN_S_OK, &msg, prefix.c_str());
      VMHSSnapshotFinish(ctx, opPath, code, msg);
      free(msg);
      free(left);
      return;
   }
   char vmPath[TARN_PATH_SIZE];
   if (parentCfg != NULL && vmhs != NULL && VMHS_GetVMPath(vmhs, parentCfg, vmPath) == TARN_S_OK) {
      VMHSSnapshotPublishTree(ctx, vmPath, NULL);
   }
   free(parentCfg);
   VMHSSnapshotFinish(ctx, opPath, TARN_S_OK, NULL);
}


void
VMHSCbUtilVMDeleteVM(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHS *vmhs = static_cast<VMHS *>(data);
   char *cfgPath = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && (ret = Tarn_AllocGet(ctx, NULL, "in/cfgPath", &cfgPath)) >= 0 &&
       (cfgPath == NULL || *cfgPath == '\0')) {
      ret = TARN_E_INVALID_ARG;
   }
   /*
    * The policy checked the requester's right to configure the file the
    * peer named when it was written; links may have been turned since.
    * Resolve it once, check that very file again, and use only it.
    */
   if (ret >= 0) {
      char *canon = realpath(cfgPath, NULL);
      struct stat st;
      if (canon == NULL) {
         canon = cfgPath;   /* nothing there: the load below says so */
         cfgPath = NULL;
      } else if (lstat(canon, &st) != 0 || !S_ISREG(st.st_mode)) {
         ret = TARN_E_INVALID_PATH;
      } else {
         ITarnSecPolicy *sp = Tarn_GetSecPolicy(Tarn_GetDb(ctx));
         char *user = NULL;
         if (sp != NULL && VMHSCmd_GetCmdUser(ctx, opPath, &user) >= 0 && user != NULL &&
             !Zir_SPIsPrivUser(sp, user, NULL) &&
             (Zir_SPGetVMRights(sp, user, canon) & ZIR_VM_RIGHT_CONFIGURE) == 0) {
            Log("VMHSCbUtilVMDeleteVM: %s may not configure %s\n", user, canon);
            ret = TARN_E_PERMISSION;
         }
         free(user);
      }
      free(cfgPath);
      cfgPath = canon;
   }
   if (ret < 0) {
      free(cfgPath);
      VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      return;
   }

   Dictionary *dict = Dictionary_Create();
   if (!Dictionary_Load(dict, cfgPath, 18)) {
      Dictionary_Free(dict);
      /* The loader's own reason is replaced by the command's text. */
      Msg_GetMessagesAndReset();
      char *text = Str_Asprintf(NULL, "DeleteVM couldn't open `%s'.", cfgPath);
      VMHSSnapshotFinish(ctx, opPath, TARN_E_MESSAGE, text);
      free(text);
      free(cfgPath);
      return;
   }
   const char *v = Dictionary_GetAsString(dict, "config.version");
   long version = strtol(v != NULL ? v : "1", NULL, 10);
   Dictionary_Free(dict);

   if (version >= 8) {
      VMHSDeleteSnapshotVM(ctx, opPath, vmhs, cfgPath);
      free(cfgPath);
      return;
   }

   Log("VMHSCbUtilVMDeleteVM: Allocating TARN\n");
   char *text = NULL;
   {
      VMHSPrivateVM p;
      ret = VMHSLoadPrivateVM(cfgPath, &p, &text);
      if (ret >= 0) {
         ret = VMHSDeleteVMFiles(p.ctx, p.vmPath, TRUE, &text);
      }
   }
   VMHSSnapshotFinish(ctx, opPath, ret, text);
   free(text);
   free(cfgPath);
}


/* A disk and its extent files. */
static int
VMHSEnumDisk(const std::string &path, const std::string &name, VMHSFileList *list)
{
   VMHSFileListAddNamed(list, path.c_str(), VMHS_FILE_DISK, name.c_str());
   struct Walk {
      static void Extent(void *state, const char *fileName, int, int)
      {
         if (fileName != NULL) {
            VMHSFileListAdd(static_cast<VMHSFileList *>(state), fileName, VMHS_FILE_EXTENT);
         }
      }
   };
   DiskLibError err = DiskLib_EnumExtents(path.c_str(), NULL, Walk::Extent, list);
   if (!DiskLib_IsSuccess(err)) {
      Warning("VMHSEnumDisk: Failed to enumerate disk: '%s'. Reason: %s.\n", path.c_str(),
              DiskLib_Err2String(err));
      return -1;
   }
   return 0;
}


/* Hard disks and CD-ROMs of the IDE and SCSI elements. */
static int
VMHSEnumVMDisks(TarnCtx *ctx, const std::string &vmPath, const VMHSVMFiles &f,
                VMHSFileList *list)
{
   std::vector<std::string> elems;
   if (VMHSDevElements(ctx, vmPath, &elems) < 0) {
      return -1;
   }
   for (const std::string &elem : elems) {
      std::string cls, sub, key, value, hostif;
      if (!IsPresent(ctx, elem)) {
         Warning("not present: '%s'\n", elem.c_str());
         continue;
      }
      if (!GetValue(ctx, elem + "class", &cls) || (cls != "ideDev" && cls != "scsiDev")) {
         continue;
      }
      const char *bus = cls == "ideDev" ? "ide" : "scsi";
      std::string base = elem + "class/" + cls + "/subclass";
      GetValue(ctx, elem + "key", &key);
      GetValue(ctx, base, &sub);
      if (sub == "disk") {
         if (GetValue(ctx, base + "/disk/file", &value) && !value.empty()) {
            VMHSEnumDisk(JoinToDir(f, value, TRUE), key, list);
         }
      } else if (sub == "cdrom") {
         GetValue(ctx, base + "/cdrom/hostif", &hostif);
         if (hostif == "image") {
            if (GetValue(ctx, base + "/cdrom/hostif/image/filePath", &value) && !value.empty()) {
               VMHSFileListAddNamed(list, JoinToDir(f, value, TRUE).c_str(),
                                    VMHS_FILE_REMOVABLE | VMHS_FILE_IMAGE, key.c_str());
            }
         } else if (hostif == "device") {
            if (GetValue(ctx, base + "/cdrom/hostif/device/hostdev", &value) && !value.empty() &&
                strcasecmp(value.c_str(), "auto detect") != 0) {
               VMHSFileListAddNamed(list, JoinToDir(f, value, TRUE).c_str(),
                                    VMHS_FILE_REMOVABLE | VMHS_FILE_DEVICE, "");
            }
         } else {
            Warning("unhandled %s cd-rom type: %s\n", bus, hostif.c_str());
         }
      } else {
         Warning("unhandled %s disk type: %s\n", bus, sub.c_str());
      }
   }
   return 0;
}


/* Floppy, serial, parallel and sound devices; paths as written. */
static int
VMHSEnumVMDevices(TarnCtx *ctx, const std::string &vmPath, VMHSFileList *list)
{
   struct Row {
      const char *cls, *selKey, *sel, *valueKey;
      int attributes;
      Bool named;
   };
   static const Row rows[] = {
      {"floppy", "hostif", "image", "hostif/image/filePath", 0x46, TRUE},
      {"floppy", "hostif", "device", "hostif/device/hostdev", 0x4A, FALSE},
      {"serial", "hostif", "file", "hostif/file/filePath", 0x40, TRUE},
      {"serial", "hostif", "pipe", "hostif/pipe/filePath", 0x4A, TRUE},
      {"serial", "hostif", "device", "hostif/device/hostdev", 0x4A, FALSE},
      {"parallel", "hostif", "file", "hostif/file/filePath", 0x40, TRUE},
      {"parallel", "hostif", "device", "hostif/device/hostdev", 0x4A, FALSE},
      {"audio", "emulation", "sb16", "emulation/sb16/hostdev", 0x4A, FALSE},
      {"audio", "emulation", "es1371", "emulation/es1371/hostdev", 0x4A, FALSE},
   };
   std::vector<std::string> elems;
   if (VMHSDevElements(ctx, vmPath, &elems) < 0) {
      return -1;
   }
   for (const std::string &elem : elems) {
      std::string cls, sel, key, value;
      if (!IsPresent(ctx, elem) || !GetValue(ctx, elem + "class", &cls)) {
         continue;
      }
      Bool known = FALSE, matched = FALSE;
      for (const Row &r : rows) {
         if (cls != r.cls) {
            continue;
         }
         if (!known) {
            known = TRUE;
            GetValue(ctx, elem + "class/" + cls + "/" + r.selKey, &sel);
            GetValue(ctx, elem + "key", &key);
         }
         if (sel != r.sel) {
            continue;
         }
         matched = TRUE;
         if (GetValue(ctx, elem + "class/" + cls + "/" + r.valueKey, &value) && !value.empty()) {
            VMHSFileListAddNamed(list, value.c_str(), r.attributes, r.named ? key.c_str() : "");
         }
         break;
      }
      if (known && !matched) {
         Warning("unhandled %s type: %s\n", cls.c_str(), sel.c_str());
      }
   }
   return 0;
}


/* The VM's files that exist, canonical unless host devices. */
static TarnRet
EnumVmFilesOnHost(TarnCtx *ctx, const std::string &vmPath, VMHSFileList *out)
{
   VMHSFileListClear(out);
   VMHSVMFiles f;
   TarnRet ret = VMHSGetVMFiles(ctx, vmPath, &f);
   if (ret < 0) {
      return ret;
   }
   VMHSFileList work = {0, NULL};
   VMHSFileListAdd(&work, f.cfgPath.c_str(), 0);
   int disks = VMHSEnumVMDisks(ctx, vmPath, f, &work);
   int devices = VMHSEnumVMDevices(ctx, vmPath, &work);
   VMHSFileListAdd(&work, (f.cfgPath + ".bak").c_str(), 0);
   VMHSAddLogFiles(ctx, vmPath, f, &work);
   VMHSAddCoreFiles(f, &work);
   VMHSAddNvramFiles(ctx, vmPath, f, &work);
   VMHSAddMigrateAndGmon(ctx, vmPath, f, &work);

   if (disks == 0 && devices == 0) {
      for (int i = 0; i < work.count; i++) {
         const VMHSFileListEntry &e = work.entries[i];
         if (e.attributes & VMHS_FILE_DEVICE) {
            VMHSFileListAddNamed(out, e.path, e.attributes, e.name);
            continue;
         }
         char *canon = Util_GetCanonicalPath(e.path);
         if (canon == NULL) {
            Warning("EnumVmFilesOnHost: got NULL from GetCanonicalPath: '%s'\n", e.path);
         } else if (!File_Exists(canon)) {
            Warning("File doesn't exist: '%s'\n", canon);
         } else {
            VMHSFileListAddNamed(out, canon, e.attributes, e.name);
         }
         free(canon);
      }
   } else {
      ret = TARN_E_FAIL;
   }
   VMHSFileListClear(&work);
   return ret;
}


/* Files of the VM's disk chains, parents marked. */
static void
CallbackForEachHostDiskFile(void *data, const char *path, Bool parent, int, int)
{
   VMHSFileList *list = static_cast<VMHSFileList *>(data);
   if (!File_Exists(path)) {
      Warning("CallbackForEachHostDiskFile: file '%s' doesn't exist\n", path);
      return;
   }
   char *canon = Util_GetCanonicalPath(path);
   if (canon == NULL) {
      Warning("Util_GetCanonicalPath returned NULL\n");
   }
   const char *p = canon != NULL ? canon : path;
   int i = VMHSFileListFind(list, p);
   if (i < 0) {
      VMHSFileListAdd(list, p, parent ? VMHS_FILE_PARENT : 0);
   } else if (parent) {
      if (canon != NULL) {
         list->entries[i].attributes |= VMHS_FILE_PARENT | VMHS_FILE_OTHERDEV;
      } else {
         list->entries[i].attributes |= VMHS_FILE_PARENT;
         Warning("adding parent disk attribute -- what if disk is both parent and "
                 "non-parent?\n");
      }
   }
   free(canon);
}


int
VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list)
{
   if (cfgPath == NULL || !File_Exists(cfgPath)) {
      Warning("VMHS_EnumVmFilesForCfgFile can't open config file: '%s'\n",
              cfgPath != NULL ? cfgPath : "<NULL>");
      return -1;
   }
   VMHSPrivateVM p;
   char *errMsg = NULL;
   TarnRet ret = VMHSLoadPrivateVM(cfgPath, &p, &errMsg);
   free(errMsg);
   if (ret < 0) {
      Warning("VMHS_EnumVmFilesForCfgFile: cannot load '%s': %s\n", cfgPath,
              Tarn_GetErrorText(ret));
      return -1;
   }
   if (EnumVmFilesOnHost(p.ctx, p.vmPath, list) < 0) {
      return -1;
   }
   if (!VMHSEnumHostFilesForVm(cfgPath, NULL, NULL, CallbackForEachHostDiskFile, list)) {
      Warning("VMHSEnumHostFilesForVm failed\n");
      return -1;
   }
   return 0;
}
