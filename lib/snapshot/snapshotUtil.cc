/*
 * Small stateless helpers of the snapshot library: string lists, file-name
 * and search-path rules, whole-file I/O, data items of checkpoint files and
 * the disk type of a full clone.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "checkpointdumper/checkpointdumper.h"
#include "disklib/descriptor.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

// Builds and edits lists that own their strings, turns a VM's directory settings and file names
// into paths, and moves whole buffers between memory, plain files and named checkpoint items.
// SNAPSHOT_NO_SIZE marks an absent file throughout, so what SnapshotUtil_ReadFile reports for a
// missing file makes SnapshotUtil_WriteFile delete it. SnapshotUtil_DataItem can pad an item with
// zeros, and SnapshotUtil_OverwriteDataItem later grows into that room. The last function picks
// the layout of a cloned disk from the source's type and what the destination can hold.
void
SnapshotStringList_Add(SnapshotStringList **list, const char *string)
{
   ASSERT(list != NULL && string != NULL);
   SnapshotStringList *n = (SnapshotStringList *)Util_SafeMalloc(sizeof *n);
   n->string = Util_SafeStrdup(string);
   n->next = *list;
   *list = n;
}

void
SnapshotStringListAppend(SnapshotStringList **list, const char *string)
{
   ASSERT(list != NULL);
   // list walks from link to link and ends at the one holding NULL, so an empty list needs no case
   // of its own.
   while (*list != NULL) {
      list = &(*list)->next;
   }
   SnapshotStringList *n = (SnapshotStringList *)Util_SafeMalloc(sizeof *n);
   // Unlike SnapshotStringList_Add, this accepts NULL and stores it as an entry, which is why the
   // search functions test string before comparing.
   n->string = string != NULL ? Util_SafeStrdup(string) : NULL;
   n->next = NULL;
   *list = n;
}

void
SnapshotStringList_Free(SnapshotStringList *list)
{
   while (list != NULL) {
      // Read before the node is freed, since list->next is gone afterwards.
      SnapshotStringList *next = list->next;
      free(list->string);
      free(list);
      list = next;
   }
}

Bool
SnapshotStringList_Contains(const SnapshotStringList *list, const char *string)
{
   ASSERT(string != NULL);
   for (; list != NULL; list = list->next) {
      if (list->string != NULL && strcmp(list->string, string) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

// Removes the first match only; a duplicate further on stays. TRUE tells that an entry was
// removed.
Bool
SnapshotStringList_Remove(SnapshotStringList **list, const char *string)
{
   ASSERT(list != NULL && string != NULL);
   // list is the address of the link that leads to the node, so removing the head updates the
   // caller's pointer in the same way as any other link.
   for (; *list != NULL; list = &(*list)->next) {
      SnapshotStringList *n = *list;
      if (n->string != NULL && strcmp(n->string, string) == 0) {
         *list = n->next;
         free(n->string);
         free(n);
         return TRUE;
      }
   }
   return FALSE;
}

void
SnapshotUtil_StripConfigExtension(char *name)
{
   ASSERT(name != NULL);
   // Only the last extension counts: "a.b.cfg" becomes "a.b", and "a.cfg.old" is left alone.
   char *dot = strrchr(name, '.');
   if (dot != NULL && (strcmp(dot, ".cfg") == 0 || strcmp(dot, ".ryx") == 0)) {
      *dot = '\0';
   }
}

// Shortens name in place. The result points at the new end inside name and must not be freed; NULL
// means that nothing was cut.
char *
SnapshotUtil_StripDiskExtension(char *name)
{
   ASSERT(name != NULL);
   char *ext = strstr(name, ".rydk");
   if (ext != NULL) {
      *ext = '\0';
   }
   return ext;
}

// An unset or "." working directory means the VM's own directory, and a relative one is taken from
// there: vmPath "/vms/a" with "snap" and "d.rydk" gives "/vms/a/snap/d.rydk". The caller frees the
// result.
char *
SnapshotUtil_MakePath(const char *workingDir, const char *vmPath, const char *fileName)
{
   ASSERT(vmPath != NULL && fileName != NULL);
   std::string path;
   if (workingDir == NULL || *workingDir == '\0' || strcmp(workingDir, ".") == 0) {
      path = std::string(vmPath) + "/" + fileName;
   } else if (File_IsFullPath(workingDir)) {
      path = std::string(workingDir) + "/" + fileName;
   } else {
      path = std::string(vmPath) + "/" + workingDir + "/" + fileName;
   }
   char *full = File_FullPath(path.c_str());
   // When no full path can be formed, the joined path is returned as it is.
   return full != NULL ? full : Util_SafeStrdup(path.c_str());
}

char *
SnapshotUtil_GetMemoryFileName(const char *stateFileName)
{
   ASSERT(stateFileName != NULL);
   // The 2 is the count of the extensions that follow and has to change with them.
   // "vm-Snapshot5.rysn" gives "vm-Snapshot5.ryem".
   return File_ReplaceExtension(stateFileName, ".ryem", 2, ".rysn", ".ryss");
}

// Searches the VM's search path, or just "." when none is set, with vmPath as the base. A found
// path goes to the caller to free when fullPath is given; when nothing is found, *fullPath is not
// written.
Bool
SnapshotUtil_FindFile(const SnapshotConfigInfo *info, const char *name, char **fullPath)
{
   ASSERT(info != NULL && name != NULL && info->vmPath != NULL);
   char *found = NULL;
   const char *searchPath = info->fileSearchPath != NULL ? info->fileSearchPath : ".";
   if (!File_FindFileInSearchPath(name, searchPath, info->vmPath, &found)) {
      return FALSE;
   }
   if (fullPath != NULL) {
      *fullPath = found;
   } else {
      free(found);
   }
   return TRUE;
}

/* Position and length of the first element equal to name at or after from, or npos. */
static size_t
PathListFind(const std::string &list, const std::string &name, size_t from)
{
   size_t pos = from;
   // The bound includes list.size(), so the empty element after a trailing ';' is looked at too.
   // Past it the loop must end, because compare throws for a position beyond the end.
   while (pos <= list.size()) {
      size_t end = list.find(';', pos);
      if (end == std::string::npos) {
         end = list.size();
      }
      // Compares a whole element, so "a" does not match "ab". This relies on from being the start
      // of an element.
      if (list.compare(pos, end - pos, name) == 0) {
         return pos;
      }
      pos = end + 1;
   }
   return std::string::npos;
}

Bool
SnapshotUtil_PathListContains(const char *list, const char *name)
{
   // A name holding ';' could never equal one element, and an empty name would match a stray
   // separator.
   ASSERT(list != NULL && name != NULL && *name != '\0' && strchr(name, ';') == NULL);
   return PathListFind(list, name, 0) != std::string::npos;
}

// Puts name first and drops its older entry: adding "b" to "a;b;c" makes "b;a;b;c", then "b;a;c".
// One later copy at most is removed, which suffices for a list that held no name twice. The caller
// frees the result.
char *
SnapshotUtil_PathListPrepend(const char *list, const char *name)
{
   ASSERT(list != NULL && name != NULL);
   std::string s = std::string(name) + ";" + list;
   size_t first = PathListFind(s, name, 0);
   size_t firstEnd = s.find(';', first);
   if (firstEnd != std::string::npos) {
      size_t dup = PathListFind(s, name, firstEnd + 1);
      if (dup != std::string::npos) {
         size_t end = dup + strlen(name);
         if (end < s.size()) {
            s.erase(dup, end - dup + 1);     /* with the ';' after it */
         } else {
            // dup lies after the first ';', so dup - 1 is in range: "b;a;b" is cut at index 3 and
            // leaves "b;a".
            s.erase(dup - 1);                /* last element: the ';' before it */
         }
      }
   }
   return Util_SafeStrdup(s.c_str());
}

SnapshotError
SnapshotUtil_WriteFile(const char *path, const void *data, uint64_t size)
{
   ASSERT(path != NULL);
   // This size asks for the file to be absent; a file that does not exist already is fine.
   if (size == SNAPSHOT_NO_SIZE) {
      if (File_UnlinkIfExists(path) != 0) {
         return SnapshotMakeError(SSTERR_FILEIO, FILEIO_ERROR);
      }
      return SnapshotMakeError(SSTERR_SUCCESS, 0);
   }
   // The limit matches the one in SnapshotUtil_ReadFile, so a file written here can be read back,
   // and the cast to size_t keeps the full value. NULL data is allowed only with size 0.
   ASSERT(size < (1ULL << 32) && (data != NULL || size == 0));
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   FileIOResult r = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY);
   if (r != FILEIO_SUCCESS) {
      return SnapshotMakeError(SSTERR_FILEIO, r);
   }
   size_t written = 0;
   r = FileIO_Write(&fd, data, (size_t)size, &written);
   // Closed before the result is examined, so a failed write does not leave the descriptor open.
   FileIO_Close(&fd);
   if (r != FILEIO_SUCCESS) {
      return SnapshotMakeError(SSTERR_FILEIO, r);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

// A missing file gives SSTERR_NOTFOUND with NULL data and SNAPSHOT_NO_SIZE. A failure while
// reading leaves the buffer in *data, so the caller frees it after an error as well.
SnapshotError
SnapshotUtil_ReadFile(const char *path, void **data, uint64_t *size)
{
   ASSERT(path != NULL && data != NULL && size != NULL);
   *data = NULL;
   *size = SNAPSHOT_NO_SIZE;
   int64_t fileSize = File_Exists(path) ? File_GetSize(path) : -1;
   if (fileSize < 0) {
      return SnapshotMakeError(SSTERR_NOTFOUND, 0);
   }
   *size = (uint64_t)fileSize;
   if (*size >= (1ULL << 32)) {
      // FILEIO_SUCCESS as the inner code tells that the size was refused and no I/O call failed.
      return SnapshotMakeError(SSTERR_FILEIO, FILEIO_SUCCESS);
   }
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   FileIOResult r = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (r != FILEIO_SUCCESS) {
      return SnapshotMakeError(SSTERR_FILEIO, r);
   }
   *data = Util_SafeMalloc(*size > 0 ? (size_t)*size : 1);
   size_t got = 0;
   r = FileIO_Read(&fd, *data, (size_t)*size, &got);
   FileIO_Close(&fd);
   // Reaching the end of the file is an error only if bytes are missing; with all of them read, it
   // is accepted.
   if (r != FILEIO_SUCCESS && !(r == FILEIO_READ_ERROR_EOF && got == *size)) {
      return SnapshotMakeError(SSTERR_FILEIO, r == FILEIO_READ_ERROR_EOF ? 0 : r);
   }
   // Catches a read that reports success but delivers fewer bytes than the size found earlier.
   if (got != *size) {
      return SnapshotMakeError(SSTERR_FILEIO, FILEIO_SUCCESS);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

/* Writes count zero bytes through fn (a block write or an overwrite); TRUE when all went. */
static Bool
WriteZeros(Dumper *d, uint64_t count, size_t (*fn)(Dumper *, const void *, size_t))
{
   static const uint8_t zeros[4096] = { 0 };
   while (count > 0) {
      // Sends at most one buffer per round: 10000 bytes go out as 4096, 4096 and 1808. A count of
      // 0 calls fn not at all and succeeds.
      size_t n = count < sizeof zeros ? (size_t)count : sizeof zeros;
      if (fn(d, zeros, n) != n) {
         return FALSE;
      }
      count -= n;
   }
   return TRUE;
}

// Writes or reads one named item, depending on write. With a reserve of 28, an item of 100 bytes
// is stored as 128, and a reader gets all 128 with the zeros at the end. After a failed read *data
// may hold a buffer, which the caller still has to free.
Bool
SnapshotUtil_DataItem(Dumper *dumper, Bool write, const char *name, void **data,
                      uint64_t *size, uint64_t reserve)
{
   ASSERT(dumper != NULL && name != NULL && data != NULL && size != NULL);
   if (write) {
      ASSERT(*size != SNAPSHOT_NO_SIZE && (*data != NULL || *size == 0));
      if (!Dumper_BeginWriteBlock(dumper, name, DUMPER_NO_INDEX, DUMPER_NO_INDEX,
                                  *size + reserve, 0)) {
         return FALSE;
      }
      Bool ok = Dumper_WriteBlock(dumper, *data, (size_t)*size) == *size &&
                WriteZeros(dumper, reserve, Dumper_WriteBlock);
      // The end call comes first in the expression so that the block is closed even when writing
      // failed.
      return Dumper_EndWriteBlock(dumper) && ok;
   }

   *data = NULL;
   *size = SNAPSHOT_NO_SIZE;
   if (!Dumper_BeginReadBlock(dumper, name, DUMPER_NO_INDEX, DUMPER_NO_INDEX, size, 0)) {
      return FALSE;
   }
   /* The dumper bounds stored sizes by the file, but not inflated ones. */
   void *buf = *size < SIZE_MAX ? malloc(*size > 0 ? (size_t)*size : 1) : NULL;
   // A size from the file may be too large to allocate, so this fails the read and closes the
   // block instead of ending the program. The SIZE_MAX test above keeps the cast from cutting a
   // 64-bit size where size_t is smaller.
   if (buf == NULL) {
      Log("SNAPSHOT: no memory for item %s of %llu bytes\n", name, (unsigned long long)*size);
      Dumper_EndReadBlock(dumper);
      return FALSE;
   }
   *data = buf;
   Bool ok = Dumper_ReadBlock(dumper, buf, (size_t)*size) == *size;
   return Dumper_EndReadBlock(dumper) && ok;
}

// Replaces an item's bytes without changing its stored length: 100 new bytes in a block of 128 are
// followed by 28 zeros. Data longer than the stored length is refused before anything is written.
Bool
SnapshotUtil_OverwriteDataItem(Dumper *dumper, const char *name, const void *data,
                               uint64_t size)
{
   ASSERT(dumper != NULL && name != NULL && (data != NULL || size == 0));
   uint64_t stored = SNAPSHOT_NO_SIZE;
   // The read call is used to find the block and learn its stored length, although the block is
   // then written.
   if (!Dumper_BeginReadBlock(dumper, name, DUMPER_NO_INDEX, DUMPER_NO_INDEX, &stored, 0)) {
      return FALSE;
   }
   /*
    * The dumper refuses to overwrite a compressed block before writing a
    * byte, and the first overwrite below is never empty unless there is
    * nothing to write, so a compressed item is left unchanged.
    */
   Bool ok = stored >= size &&
             Dumper_OverwriteBlock(dumper, data, (size_t)size) == size &&
             WriteZeros(dumper, stored - size, Dumper_OverwriteBlock);
   // Called on its own line so that the block is closed whatever ok holds.
   Bool ended = Dumper_EndReadBlock(dumper);
   return ok && ended;
}

// The four bytes go through in the machine's own byte order; no conversion is done here.
Bool
SnapshotUtil_Int32Item(Dumper *dumper, Bool write, const char *name, int32_t *value)
{
   ASSERT(dumper != NULL && name != NULL && value != NULL);
   if (write) {
      return Dumper_WriteItem(dumper, name, DUMPER_NO_INDEX, DUMPER_NO_INDEX, value,
                              sizeof *value);
   }
   return Dumper_ReadItem(dumper, name, DUMPER_NO_INDEX, DUMPER_NO_INDEX, value, sizeof *value);
}

// Fills param for a full clone with the source's capacity. param keeps the destPath pointer
// itself, so that string must outlive it. If the disk's information cannot be read, param is left
// untouched.
DiskLibError
SnapshotUtil_GetCloneCreateParam(DiskHandle disk, const char *destPath,
                                 DiskLibCreateParam *param)
{
   ASSERT(disk != NULL && destPath != NULL && param != NULL);
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(disk, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   uint64_t capacity = info->capacity;
   int srcType = info->createType;
   DiskLib_FreeInfo(info);

   // Up to this capacity the destination is not asked about large files; above it, a single-file
   // layout is used only if the destination supports them.
   Bool large = capacity <= 0x400000 || File_SupportsLargeFiles(destPath);
   memset(param, 0, sizeof *param);
   switch (srcType) {
   case CREATETYPE_MONOLITHICSPARSE:
      if (large) {
         param->type = CREATETYPE_MONOLITHICSPARSE;
         param->u.monoSparse.fileName = destPath;
         param->u.monoSparse.capacity = capacity;
         param->u.monoSparse.grainSize = 128;
         return err;
      }
      // A sparse disk that cannot be one large file leaves the switch and becomes a split sparse
      // disk below, as does any type not listed.
      break;
   case CREATETYPE_MONOLITHICFLAT:
      if (large) {
         param->type = CREATETYPE_MONOLITHICFLAT;
         param->u.monoFlat.descriptorFile = destPath;
         param->u.monoFlat.capacity = capacity;
         param->u.monoFlat.allocate = FALSE;
         return err;
      }
      /* fall through */
   case CREATETYPE_2GBMAXEXTENTFLAT:
      // A flat disk too large for one file also arrives here, so it stays flat and is merely
      // split.
      Log("SnapshotClone: cloned \"%s\" as a 2 GB plain disk\n", destPath);
      param->type = CREATETYPE_2GBMAXEXTENTFLAT;
      param->u.twoGBFlat.descriptorFile = destPath;
      param->u.twoGBFlat.capacity = capacity;
      param->u.twoGBFlat.allocate = FALSE;
      return err;
   case CREATETYPE_LEGACYSPARSE:
   case CREATETYPE_LEGACYPLAIN:
   case CREATETYPE_LEGACYSAFERAW:
      // The three legacy types all become legacy sparse, whatever the destination supports.
      param->type = CREATETYPE_LEGACYSPARSE;
      param->u.legacySparse.fileName = destPath;
      param->u.legacySparse.capacity = capacity;
      param->u.legacySparse.dynamicAllocGT = FALSE;
      return err;
   default:
      break;
   }
   Log("SnapshotClone: cloned \"%s\" as a 2 GB sparse disk\n", destPath);
   param->type = CREATETYPE_2GBMAXEXTENTSPARSE;
   param->u.twoGBSparse.descriptorFile = destPath;
   param->u.twoGBSparse.capacity = capacity;
   param->u.twoGBSparse.grainSize = 128;
   return err;
}
