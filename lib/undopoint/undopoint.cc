/*
 * The undo-point record: loading it from a VM configuration, the
 * configuration accessors, the walk over the VM's hard disks with their
 * modes, redo logs and key rings, and the names of every file an undo
 * point uses.
 */
#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/file.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "undopoint/undopointInt.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmencryptor/vmencryptor.h"

// One switch for the whole process, off by default. Undopoint_Init reads it to decide whether to
// load a dictionary, and ConfigDict reads it again at each access. Set it before Undopoint_Init
// and keep it on while the record is used: a record made with the switch off has no dictionary, so
// turning it on later trips the ASSERT in ConfigDict.
static Bool useConfigDict = FALSE;

// Indexed by UndopointDiskMode, so the order must follow the enum. The lookup starts at
// UNDOPOINT_DISK_PERSISTENT and does not touch the NULL in slot 0.
static const char *const modeNames[] = {
   NULL, "persistent", "nonpersistent", "undoable", "independent-persistent",
   "independent-nonpersistent",
};

void
Undopoint_SetUseConfigDict(Bool use)
{
   useConfigDict = use;
}

/* The dictionary behind the accessors, or NULL when there is none. */
static Dictionary *
ConfigDict(UndopointInfo *info)
{
   // The switch is tested before info is looked at, so with it off the accessors fall back to
   // their defaults even for a record without a dictionary.
   if (!useConfigDict) {
      return NULL;
   }
   ASSERT(info != NULL && info->dict != NULL);
   return info->dict;
}

// Formats the variable arguments into a local array called name. It has to expand directly inside
// the variadic function, since va_start needs that function's own last named parameter, and within
// braces, since it declares a variable. Keys over 1023 bytes are cut. Callers pass the result on
// through "%s", so a percent sign in a finished key is not read as a format.
#define UNDOPOINT_KEY(name, fmt)                        \
   char name[1024];                                     \
   do {                                                 \
      va_list args_;                                    \
      va_start(args_, fmt);                             \
      vsnprintf(name, sizeof name, fmt, args_);         \
      va_end(args_);                                    \
   } while (0)

int
UndopointGetInt(UndopointInfo *info, int def, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict == NULL) {
      return def;
   }
   UNDOPOINT_KEY(name, fmt);
   return Dict_GetLong(dict, def, "%s", name);
}

Bool
UndopointGetBool(UndopointInfo *info, Bool def, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict == NULL) {
      return def;
   }
   UNDOPOINT_KEY(name, fmt);
   return Dict_GetBool(dict, def, "%s", name);
}

// The caller frees the result. Without a dictionary the default is duplicated for that reason, and
// a NULL default gives NULL.
char *
UndopointGetString(UndopointInfo *info, const char *def, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict == NULL) {
      return def != NULL ? Util_SafeStrdup(def) : NULL;
   }
   UNDOPOINT_KEY(name, fmt);
   return Dict_GetString(dict, def, "%s", name);
}

void
UndopointSetInt(UndopointInfo *info, int value, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict != NULL) {
      UNDOPOINT_KEY(name, fmt);
      Dict_SetLong(dict, value, "%s", name);
   }
}

void
UndopointSetBool(UndopointInfo *info, Bool value, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict != NULL) {
      UNDOPOINT_KEY(name, fmt);
      Dict_SetBool(dict, value, "%s", name);
   }
}

// Like the other setters, this drops the value silently when there is no dictionary.
// WriteConfigForUndopoint is the step that writes the dictionary to a file.
void
UndopointSetString(UndopointInfo *info, const char *value, const char *fmt, ...)
{
   Dictionary *dict = ConfigDict(info);
   if (dict != NULL) {
      UNDOPOINT_KEY(name, fmt);
      Dict_SetString(dict, value, "%s", name);
   }
}

// The caller owns the ring and releases it with KeySafeUserRing_Destroy. A lookup error is logged
// and then looks the same to the caller as having no ring: NULL.
KeySafeUserRing *
UndopointGetKeyRing(UndopointInfo *info, const char *device)
{
   Dictionary *dict = ConfigDict(info);
   KeySafeUserRing *ring = NULL;
   if (dict == NULL) {
      return NULL;
   }
   VMEncryptorError err = VMEncryptor_GetDataFileKey(dict, device, NULL, &ring);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("Undo: No key for '%s': %s\n", device, VMEncryptor_Err2String(err));
      return NULL;
   }
   return ring;
}

// Number 0 writes the configuration itself; 2 writes "02_vm.ryx" beside "vm.ryx". Without a
// dictionary there is nothing to write, and that counts as success.
Bool
WriteConfigForUndopoint(UndopointInfo *info, int n)
{
   Dictionary *dict = ConfigDict(info);
   if (dict == NULL) {
      return TRUE;
   }
   return Dictionary_Write(dict, UndopointNumberedName(info->cfgPath, n).c_str());
}

Bool
UndopointFileExists(const std::string &path)
{
   return File_Exists(path.c_str());
}

// Versions below 7 are legacy. A missing version counts as "1", and text without leading digits
// parses as 0, so both are legacy; "10" is compared as a number and is not. The answer selects
// where redo logs are looked for and whether nonpersistent disks set the record's flags.
Bool
UndopointIsLegacy(UndopointInfo *info)
{
   char *version = UndopointGetString(info, "1", "config.version");
   long v = version != NULL ? strtol(version, NULL, 10) : 1;
   free(version);
   return v < 7;
}

// Case is ignored, so "Undoable" matches. Unknown text gives UNDOPOINT_DISK_INVALID; text must not
// be NULL.
UndopointDiskMode
UndopointModeFromString(const char *text)
{
   for (int m = UNDOPOINT_DISK_PERSISTENT; m <= UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT; m++) {
      if (strcasecmp(text, modeNames[m]) == 0) {
         return (UndopointDiskMode)m;
      }
   }
   return UNDOPOINT_DISK_INVALID;
}

Bool
UndopointIsIndependent(const char *modeText)
{
   UndopointDiskMode m = UndopointModeFromString(modeText);
   return m == UNDOPOINT_DISK_INDEPENDENT_PERSISTENT ||
          m == UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT;
}

// An empty path stays empty, so callers can still test for a missing value afterwards. Relative
// paths are joined to the configuration's directory without being normalised: "./vm.png" becomes
// "<cfgDir>/./vm.png".
std::string
UndopointMakeAbsolute(UndopointInfo *info, const std::string &path)
{
   if (path.empty() || path[0] == '/') {
      return path;
   }
   return std::string(info->cfgDir) + "/" + path;
}

// The number goes in front of the base name, not the whole path: "/vms/w/w.ryx" with 3 gives
// "/vms/w/03_w.ryx". Two digits are the minimum width, so 123 gives "123_w.ryx". Number 0 stands
// for the current state and leaves the path unchanged.
std::string
UndopointNumberedName(const std::string &path, int n)
{
   if (n == 0) {
      return path;
   }
   char *volume, *dir, *base;
   File_SplitName(path.c_str(), &volume, &dir, &base);
   char prefix[16];
   snprintf(prefix, sizeof prefix, "%2.2d_", n);
   std::string out = std::string(volume) + dir + prefix + base;
   free(volume);
   free(dir);
   free(base);
   return out;
}

/* The configuration's base name without a final ".cfg" or ".ryx". */
static std::string
ConfigBase(UndopointInfo *info)
{
   char *base;
   File_GetPathName(info->cfgPath, NULL, &base);
   std::string b = base;
   free(base);
   // Only the last extension is considered, and with exact case: "vm.old.ryx" gives "vm.old",
   // while "vm.txt" and "vm.RYX" stay whole.
   size_t dot = b.rfind('.');
   if (dot != std::string::npos && (b.compare(dot, std::string::npos, ".cfg") == 0 ||
                                    b.compare(dot, std::string::npos, ".ryx") == 0)) {
      b.erase(dot);
   }
   return b;
}

/* <workingDir>/<name>, absolute. */
static std::string
InWorkingDir(UndopointInfo *info, const std::string &name)
{
   char *wd = Undopoint_GetWorkingDir(info);
   std::string path = UndopointMakeAbsolute(info, std::string(wd) + "/" + name);
   free(wd);
   return path;
}

std::string
UndopointBackupName(UndopointInfo *info)
{
   return std::string(info->cfgPath) + ".sav";
}

std::string
UndopointNvramName(UndopointInfo *info)
{
   char *nvram = UndopointGetString(info, "nvram", "nvram");
   std::string path = UndopointMakeAbsolute(info, nvram != NULL ? nvram : "nvram");
   free(nvram);
   return path;
}

std::string
UndopointScreenshotName(UndopointInfo *info)
{
   return InWorkingDir(info, ConfigBase(info) + ".png");
}

std::string
UndopointCheckpointName(UndopointInfo *info)
{
   return InWorkingDir(info, ConfigBase(info) + ".rysn");
}

std::string
UndopointOutdatedCheckpointName(UndopointInfo *info)
{
   return InWorkingDir(info, ConfigBase(info) + ".cpt");
}

std::string
UndopointSuspendName(UndopointInfo *info)
{
   char *name = UndopointGetString(info, "RYSN", "checkpoint.cptConfigName");
   // "RYSN" doubles as the default and as a marker for "use the configuration's base name".
   // Another value is used as it stands, so "other" gives "other.ryss".
   std::string base = name == NULL || strcmp(name, "RYSN") == 0 ? ConfigBase(info) : name;
   free(name);
   return InWorkingDir(info, base + ".ryss");
}

/* A directory value of the configuration, absolute, or "" when unusable. */
static std::string
ExistingDir(UndopointInfo *info, const char *key, std::string *value)
{
   char *v = UndopointGetString(info, NULL, "%s", key);
   std::string dir;
   // The absolute form serves just for the directory check; the result and *value both keep the
   // text as configured. *value is left alone on failure, which lets the caller try a second key
   // with the same variable.
   if (v != NULL && *v != '\0' && File_IsDirectory(UndopointMakeAbsolute(info, v).c_str())) {
      *value = v;
      dir = v;
   }
   free(v);
   return dir;
}

// The caller frees the copy. Undopoint_Init calls this while info->workingDir is still NULL, which
// makes it read the configuration; later calls return the stored value and do not see changed
// settings.
char *
Undopoint_GetWorkingDir(UndopointInfo *info)
{
   if (info == NULL) {
      return Util_SafeStrdup(".");
   }
   if (info->workingDir != NULL) {
      return Util_SafeStrdup(info->workingDir);
   }
   std::string value;
   // workingDir wins if it names an existing directory, then redoLogDir, then ".". With workingDir
   // "missing" and redoLogDir "w", the result is "w".
   if (ExistingDir(info, "workingDir", &value).empty() &&
       ExistingDir(info, "redoLogDir", &value).empty()) {
      value = ".";
   }
   return Util_SafeStrdup(value.c_str());
}

// Accepts the bus's own hard disk type or one of the three common names, ignoring case. "cdrom"
// fails, and so does "ata-hardDisk" on a SCSI node.
static Bool
IsDiskType(const char *type, const char *busDisk)
{
   static const char *const others[] = { "disk", "plainDisk", "rawDisk" };
   if (strcasecmp(type, busDisk) == 0) {
      return TRUE;
   }
   for (const char *o : others) {
      if (strcasecmp(type, o) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

/* One device of the walk; *result keeps the previous value without a file. */
static void
WalkDevice(UndopointInfo *info, const char *device, const char *busDisk, UndopointDiskFunc fn,
           void *data, Bool *result)
{
   // A device without a deviceType counts as a disk.
   char *type = UndopointGetString(info, "disk", "%s.deviceType", device);
   if (type != NULL && IsDiskType(type, busDisk)) {
      char *file = UndopointGetString(info, NULL, "%s.fileName", device);
      /* An empty name is no file, as a missing one: the other disks still count. */
      if (file != NULL && file[0] != '\0') {
         *result = fn(info, device, file, data);
      }
      free(file);
   }
   free(type);
}

// Visits the IDE nodes first, then SCSI, in ascending order, which fixes the order of info->disks.
// The first FALSE from fn ends the walk and is returned; a walk that finds no disks returns TRUE.
Bool
UndopointForEachDisk(UndopointInfo *info, UndopointDiskFunc fn, void *data)
{
   Bool result = TRUE;
   char device[32];
   for (int i = 0; i < 2; i++) {
      for (int j = 0; j < 2; j++) {
         snprintf(device, sizeof device, "ide%d:%d", i, j);
         if (!UndopointGetBool(info, FALSE, "%s.present", device)) {
            continue;
         }
         WalkDevice(info, device, "ata-hardDisk", fn, data, &result);
         if (!result) {
            return FALSE;
         }
      }
   }
   for (int i = 0; i < 4; i++) {
      // SCSI nodes count only if their adapter is present too: scsi1:3 is skipped when
      // scsi1.present is missing. The IDE loop has no such adapter check.
      if (!UndopointGetBool(info, FALSE, "scsi%d.present", i)) {
         continue;
      }
      for (int j = 0; j < 16; j++) {
         snprintf(device, sizeof device, "scsi%d:%d", i, j);
         if (!UndopointGetBool(info, FALSE, "%s.present", device)) {
            continue;
         }
         WalkDevice(info, device, "scsi-hardDisk", fn, data, &result);
         if (!result) {
            return FALSE;
         }
      }
   }
   return TRUE;
}

// Text that does not fit is cut to size - 1 characters; with size 0 nothing is written.
static void
CopyOut(char *path, size_t size, const std::string &value)
{
   if (size > 0) {
      snprintf(path, size, "%s", value.c_str());
   }
}

// Finds the log by content ID, not by name alone: its parentCID must equal the disk's CID. FALSE
// means the disk or the directory could not be read. TRUE with *found FALSE means the search ran
// without a match, and path is then left unwritten.
Bool
DiskUtil_FindRedoLog(const char *diskFile, const char *directory, char *path, size_t size,
                     KeySafeUserRing *keyRing, Bool *found)
{
   *found = FALSE;
   DiskHandle disk = NULL;
   DiskLibError err = DiskLib_Open(diskFile, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY, keyRing,
                                   &disk);
   if (!DiskLib_IsSuccess(err)) {
      Log("Undo: Could not open disk '%s': %s\n", diskFile, DiskLib_Err2StringEnglish(err));
      return FALSE;
   }
   DiskLibInfo *diskInfo = NULL;
   err = DiskLib_GetInfo(disk, &diskInfo);
   // The ID is copied before the info is freed, and err is checked after the cleanup, so the
   // failure path releases the handle as well. The 0 used when there is no info never reaches the
   // comparison if the call failed.
   DiskContentID cid = diskInfo != NULL ? diskInfo->CID : 0;
   DiskLib_FreeInfo(diskInfo);
   DiskLib_Close(disk);
   if (!DiskLib_IsSuccess(err)) {
      return FALSE;
   }

   DIR *d = opendir(directory);
   if (d == NULL) {
      Msg_Append("@&!*@*@(msg.disk.badredodir)Cannot open redo log directory \"%s\": %s.\n",
                 directory, strerror(errno));
      return FALSE;
   }
   char *base;
   File_GetPathName(diskFile, NULL, &base);
   std::string prefix = std::string(base) + ".REDO";
   free(base);
   struct dirent *e;
   // *found is tested before readdir, so the first match ends the search. Directory order decides
   // between several matching logs.
   while (!*found && (e = readdir(d)) != NULL) {
      // For "a.rydk" the prefix "a.rydk.REDO" lets through both "a.rydk.REDO" and
      // "a.rydk.REDO_real". An entry that cannot be opened as a disk is passed over below rather
      // than failing the search.
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) {
         continue;
      }
      std::string candidate = std::string(directory) + "/" + e->d_name;
      DiskHandle redo = NULL;
      if (!DiskLib_IsSuccess(DiskLib_Open(candidate.c_str(), DISKLIB_OPEN_NOIO, keyRing,
                                          &redo))) {
         continue;
      }
      DiskLibInfo *redoInfo = NULL;
      if (DiskLib_IsSuccess(DiskLib_GetInfo(redo, &redoInfo)) && redoInfo->parentCID == cid) {
         CopyOut(path, size, candidate);
         *found = TRUE;
      }
      DiskLib_FreeInfo(redoInfo);
      DiskLib_Close(redo);
   }
   closedir(d);
   return TRUE;
}

// Legacy configurations look in redoLogDir, or beside the disk if that is unset; newer ones look
// in the working directory, which is never empty because it falls back to ".". Beside the disk,
// path receives "<disk>.REDO" even when no such file exists and *found is FALSE.
// Undopoint_GetDiskParameters relies on this.
Bool
UndopointFindRedoLog(UndopointInfo *info, const char *diskFile, char *path, size_t size,
                     KeySafeUserRing *keyRing, Bool *found)
{
   std::string dir;
   if (UndopointIsLegacy(info)) {
      char *v = UndopointGetString(info, "", "redoLogDir");
      dir = v != NULL ? v : "";
      free(v);
   } else {
      char *wd = Undopoint_GetWorkingDir(info);
      dir = wd;
      free(wd);
   }
   std::string disk = UndopointMakeAbsolute(info, diskFile);
   *found = FALSE;
   if (dir.empty()) {
      std::string redo = disk + ".REDO";
      CopyOut(path, size, redo);
      *found = UndopointFileExists(redo);
      return TRUE;
   }
   Bool ok = DiskUtil_FindRedoLog(disk.c_str(), UndopointMakeAbsolute(info, dir).c_str(), path,
                                  size, keyRing, found);
   // The directory search does not write path without a match, so it is cleared here; otherwise
   // the caller could take old buffer contents for a log name.
   if (!*found) {
      CopyOut(path, size, "");
   }
   return ok;
}

// Each output pointer may be NULL, and none is written when the result is FALSE. The caller frees
// the strings and destroys the ring. For a legacy VM *redoPath may name a log that does not exist
// yet.
Bool
Undopoint_GetDiskParameters(UndopointInfo *info, const char *device, char **file,
                            char **redoPath, UndopointDiskMode *mode, KeySafeUserRing **keyRing)
{
   char *name = UndopointGetString(info, NULL, "%s.fileName", device);
   if (name == NULL) {
      return FALSE;
   }
   /* An empty name is no file: its redo log would be ".REDO" wherever the process runs. */
   if (name[0] == '\0') {
      Warning("Undo: No file name for disk '%s'\n", device);
      free(name);
      return FALSE;
   }
   std::string path = UndopointMakeAbsolute(info, name);
   free(name);

   char *modeText = UndopointGetString(info, "persistent", "%s.mode", device);
   if (modeText == NULL) {
      Warning("Undo: Could not get mode for '%s'\n", device);
      return FALSE;
   }
   UndopointDiskMode m = UndopointModeFromString(modeText);
   if (m == UNDOPOINT_DISK_INVALID) {
      Warning("Undo: Got invalid disk mode '%s' for '%s'\n", modeText, device);
      free(modeText);
      return FALSE;
   }
   free(modeText);

   // Fetched after the last failure return, so the earlier returns have no ring to release.
   KeySafeUserRing *ring = UndopointGetKeyRing(info, device);
   if (redoPath != NULL) {
      *redoPath = NULL;
      // An explicit "<device>.redo" setting wins if its file exists; otherwise the log is searched
      // for.
      char *redo = UndopointGetString(info, NULL, "%s.redo", device);
      std::string abs = redo != NULL ? UndopointMakeAbsolute(info, redo) : "";
      free(redo);
      if (!abs.empty() && UndopointFileExists(abs)) {
         *redoPath = Util_SafeStrdup(abs.c_str());
      } else {
         char found[4096] = "";
         Bool isFound = FALSE;
         UndopointFindRedoLog(info, path.c_str(), found, sizeof found, ring, &isFound);
         if (isFound || (UndopointIsLegacy(info) && found[0] != '\0')) {
            *redoPath = Util_SafeStrdup(found);
         }
      }
   }
   if (file != NULL) {
      *file = Util_SafeStrdup(path.c_str());
   }
   if (mode != NULL) {
      *mode = m;
   }
   // The ring goes to the caller if asked for; if not, it was needed just for the redo log search
   // and is destroyed here.
   if (keyRing != NULL) {
      *keyRing = ring;
   } else if (ring != NULL) {
      KeySafeUserRing_Destroy(ring);
   }
   return TRUE;
}

static Bool
AddDisk(UndopointInfo *info, const char *device, const char *fileName, void *)
{
   // The walk can reach 4 IDE and 4 * 16 = 64 SCSI nodes, so up to 68 disks may be added to the
   // array.
   ASSERT(info->numDisks < UNDOPOINT_MAX_DISKS);
   UndopointDisk *disk = &info->disks[info->numDisks];
   char *redo = NULL;
   if (!Undopoint_GetDiskParameters(info, device, NULL, &redo, &disk->mode, &disk->keyRing)) {
      return FALSE;
   }
   // The name is stored as configured, possibly relative, unlike redoPath, which is absolute.
   disk->device = Util_SafeStrdup(device);
   disk->fileName = Util_SafeStrdup(fileName);
   // Legacy lookups can return a name without a file. Dropping those here means a redoPath that is
   // not NULL named an existing file at load time.
   if (redo != NULL && UndopointFileExists(redo)) {
      disk->redoPath = redo;
   } else {
      free(redo);
   }
   // Counted last, so a slot whose parameters could not be read stays outside the list that
   // Undopoint_Free walks.
   info->numDisks++;
   return TRUE;
}

// Returning FALSE stops the walk, so the walk's own result tells whether all disks are
// nonpersistent. "independent-nonpersistent" does not match.
static Bool
IsNonpersistent(UndopointInfo *info, const char *device, const char *, void *)
{
   char *mode = UndopointGetString(info, "persistent", "%s.mode", device);
   Bool is = mode != NULL && strcasecmp(mode, "nonpersistent") == 0;
   free(mode);
   return is;
}

UndopointInfo *
Undopoint_Init(const char *cfgPath, KeyLocatorState *keyLocator)
{
   if (cfgPath == NULL) {
      Warning("Undo: Unable to init undopoint info: config file is NULL\n");
      return NULL;
   }
   // Zeroed memory lets the error paths below hand a half-built record to Undopoint_Free.
   UndopointInfo *info = (UndopointInfo *)calloc(1, sizeof *info);
   ASSERT_MEM_ALLOC(info);
   info->cfgPath = Util_SafeStrdup(cfgPath);
   char *full = File_FullPath(cfgPath);
   // cfgDir has to be set before the working directory and the disks are read, since relative
   // paths are resolved against it.
   File_GetPathName(full != NULL ? full : cfgPath, &info->cfgDir, NULL);
   free(full);
   info->keyLocator = keyLocator;

   if (useConfigDict) {
      info->dict = Dictionary_Create();
      if (!Dictionary_LoadAndUnlock(info->dict, cfgPath, keyLocator, NULL, 18)) {
         Warning("Undo:Could not open config file %s: %s\n", cfgPath,
                 Msg_GetMessagesAndReset());
         Undopoint_Free(info);
         return NULL;
      }
   }
   info->workingDir = Undopoint_GetWorkingDir(info);
   info->seqNum = UndopointGetInt(info, 0, "undopoints.seqNum");
   /* The listing and a revert walk every number up to it. */
   if (info->seqNum < 0 || info->seqNum > UNDOPOINT_MAX_LIST) {
      Warning("Undo: Invalid sequence number %d in %s\n", info->seqNum, cfgPath);
      Undopoint_Free(info);
      return NULL;
   }

   if (!UndopointForEachDisk(info, AddDisk, NULL)) {
      Undopoint_Free(info);
      return NULL;
   }

   // A version "6" VM with two nonpersistent disks gets both flags below; the same disks under
   // version "7" set neither. Explicit settings can set the flags separately for either form.
   Bool allNonpersistent = UndopointIsLegacy(info) &&
                           UndopointForEachDisk(info, IsNonpersistent, NULL);
   char *action = UndopointGetString(info, NULL, "undopoint.action");
   if ((action != NULL && strcasecmp(action, "autoRevert") == 0) || allNonpersistent) {
      info->flags |= UNDOPOINT_FLAG_AUTOREVERT;
   }
   free(action);
   if (UndopointGetBool(info, FALSE, "undopoint.protected") || allNonpersistent) {
      info->flags |= UNDOPOINT_FLAG_PROTECTED;
   }
   return info;
}

// Accepts NULL and partly built records. The key locator is not released here, so it stays with
// the caller of Undopoint_Init.
void
Undopoint_Free(UndopointInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (int i = 0; i < info->numDisks; i++) {
      UndopointDisk *d = &info->disks[i];
      free(d->device);
      free(d->fileName);
      free(d->redoPath);
      if (d->keyRing != NULL) {
         KeySafeUserRing_Destroy(d->keyRing);
      }
   }
   if (info->dict != NULL) {
      Dictionary_Free(info->dict);
   }
   free(info->cfgPath);
   free(info->cfgDir);
   free(info->workingDir);
   free(info);
}

Bool
Undopoint_IsCheckpointedOnline(UndopointInfo *info)
{
   // Reads the dictionary at the time of the call; a missing key or no dictionary gives FALSE.
   return UndopointGetBool(info, FALSE, "undopoint.checkpointedOnline");
}
