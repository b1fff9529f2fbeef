/*
 * Which files belong to a VM besides its configuration: the snapshot
 * metadata, the logs, the suspended state, and one snapshot's state and
 * disks, as full paths for a caller that copies, moves or shows them.
 * Each reads the configuration read-locked and expanded, and only looks.
 */
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"

// Gathers paths into a SnapshotStringList and a matching count. The four public functions share
// one path: take the library lock, read the record, pick names from it and free it. AddIfExists
// filters the optional files by probing the disk. Entries go in at the head, so a finished list
// runs in reverse order of adding. The functions differ in whether they extend the caller's list
// or replace it.
static void
AddIfExists(SnapshotStringList **list, uint32_t *count, const char *path)
{
   if (path != NULL && File_Exists(path)) {
      SnapshotStringList_Add(list, path);
      (*count)++;
   }
}

// Extends *list, which must therefore be NULL or a valid list on entry. *count is overwritten with
// the number added here, and stays untouched when the read fails.
SnapshotError
SnapshotFileEnum_MetadataFiles(const char *cfgPath, SnapshotStringList **list, uint32_t *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && list != NULL && count != NULL);
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (Snapshot_IsSuccess(err)) {
      uint32_t n = 0;
      AddIfExists(list, &n, info->nvramFile);
      AddIfExists(list, &n, info->rysdFilename);
      *count = n;
   }
   SnapshotConfig_Free(info);
   return err;
}

/*
 * The rotation numbers below keepold that exist beside the log, from one
 * listing of its directory: a count from the configuration may be huge, and
 * probing every number would not end.
 */
static std::set<long>
RotatedNumbers(const std::string &dir, const std::string &prefix, const std::string &suffix,
               int32_t keepOld)
{
   std::set<long> found;
   char **names = NULL;
   int n = File_ListDirectory(dir.c_str(), &names);
   // A failed listing with a negative n skips the loop and gives an empty set.
   for (int i = 0; i < n; i++) {
      std::string name = names[i];
      free(names[i]);
      // The size test leaves at least one character between prefix and suffix, so the two cannot
      // overlap. With "qarsen-" and ".log", "qarsen-2.log" yields "2".
      if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
         continue;
      }
      std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
         continue;
      }
      long v = strtol(digits.c_str(), NULL, 10);
      // With keepOld 3 the numbers 0 to 2 pass. "02" is dropped, because the caller rebuilds the
      // name from the number and would look for "2".
      if (v < keepOld && std::to_string(v) == digits) {   /* as "%d" writes it */
         found.insert(v);
      }
   }
   free(names);
   return found;
}

// Extends *list but restarts *count at 0. The highest rotation number ends up first and the live
// log behind the rotated ones.
SnapshotError
SnapshotFileEnum_LogFiles(const char *cfgPath, SnapshotStringList **list, uint32_t *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && list != NULL && count != NULL);
   *count = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   char *name = SnapshotDictGetString(&info->cfgDict, "qarsen.log", "log.filename");
   int32_t keepOld = SnapshotDictGetLong(&info->cfgDict, 3, "log.keepold");
   std::string path = File_IsFullPath(name) ? std::string(name)
                                            : std::string(info->vmPath) + "/" + name;
   free(name);
   SnapshotConfig_Free(info);

   AddIfExists(list, count, path.c_str());
   /* Only the last component has an extension; without one the number goes at the end. */
   size_t slash = path.rfind('/');
   // "/vm/qarsen.log" splits into base "/vm/qarsen" and suffix ".log"; in "/vm.d/qarsen" the dot
   // precedes the last slash, so the suffix is empty.
   size_t dot = path.rfind('.');
   bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
   std::string base = hasExt ? path.substr(0, dot) : path;
   std::string suffix = hasExt ? path.substr(dot) : "";
   size_t baseSlash = base.rfind('/');
   std::string dir = baseSlash == std::string::npos ? "." : base.substr(0, baseSlash + 1);
   std::string prefix = (baseSlash == std::string::npos ? base : base.substr(baseSlash + 1)) + "-";
   // Drops the trailing slash, "/vm/" becoming "/vm", but leaves "/" and "." whole.
   if (dir.size() > 1) {
      dir.pop_back();
   }
   for (long i : RotatedNumbers(dir, prefix, suffix, keepOld)) {
      AddIfExists(list, count, (base + "-" + std::to_string(i) + suffix).c_str());
   }
   return err;
}

// Gives both files or none. A VM without a suspended state succeeds with an empty list; a state
// file lacking its memory file gives NOTFOUND.
SnapshotError
SnapshotFileEnum_SuspendFiles(const char *cfgPath, SnapshotStringList **list, uint32_t *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && list != NULL && count != NULL);
   *list = NULL;
   *count = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (Snapshot_IsSuccess(err) && info->vmState != NULL && File_Exists(info->vmState)) {
      char *memory = SnapshotUtil_GetMemoryFileName(info->vmState);
      if (File_Exists(memory)) {
         SnapshotStringList_Add(list, info->vmState);
         SnapshotStringList_Add(list, memory);
         *count = 2;
      } else {
         err = SnapshotErr(SSTERR_NOTFOUND);
      }
      free(memory);
   }
   SnapshotConfig_Free(info);
   return err;
}

// Replaces *list and *count on success only. uid must not be 0, which marks the root and the
// current state.
SnapshotError
SnapshotFileEnum_SnapshotFiles(const char *cfgPath, uint32_t uid, SnapshotStringList **list,
                               uint32_t *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && uid != 0 && list != NULL && count != NULL);
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   SnapshotTreeNode *snap = SnapshotTree_Find(info->tree, uid);
   char *state = NULL;
   if (snap == NULL || snap->fileName == NULL ||
       !SnapshotUtil_FindFile(info, snap->fileName, &state)) {
      SnapshotConfig_Free(info);
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   // Built locally so that the caller's list is not extended.
   SnapshotStringList *files = NULL;
   uint32_t n = 0;
   SnapshotStringList_Add(&files, state);
   n++;
   char *memory = SnapshotUtil_GetMemoryFileName(state);
   AddIfExists(&files, &n, memory);
   free(memory);
   free(state);
   for (int i = 0; i < snap->numDisks; i++) {
      // Disk names are added without probing, so a missing disk is still listed. State, memory and
      // two named disks give a count of 4.
      if (snap->disks[i].fileName != NULL) {
         SnapshotStringList_Add(&files, snap->disks[i].fileName);
         n++;
      }
   }
   // snap points into info's tree, so the record can go only after the disk loop.
   SnapshotConfig_Free(info);
   *list = files;
   *count = n;
   return err;
}
