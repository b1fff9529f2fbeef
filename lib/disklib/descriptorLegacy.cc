/*
 * The legacy text descriptor of older disks: a plain disk (files, a drive
 * type and a geometry) or a raw disk (partitions of a host device).  It is
 * turned into the normal record of flat extents at open; of a change only
 * the two version lines go back into the file, every other line is kept.
 *
 * The file is replaced whole on write (a new file beside it, synced,
 * renamed over), so a failed write leaves the old text in place.
 */
#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "diskgeo/diskgeo.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Recognises the legacy text descriptor, turns it into the normal descriptor record and writes
// version changes back. An open scans the first lines to tell a plain disk from a raw one, rewinds
// and parses line by line, putting settings into the disk database and extents into a
// LegacyExtents. Only when the whole text has been accepted do the extents move into the record
// and get opened. A write reads the file again, drops its version lines and appends new ones from
// the database.
#define LGPFX "DISKLIB-DSCPTR: "

#define LEGACY_DETECT_LINES 22
#define LEGACY_DETECT_LINE_MAX 1024
#define LEGACY_MAX_EXTENTS 10000
#define LEGACY_MAX_DEVICE_NAME 64
#define LEGACY_MAX_FILE_NAME 4096

// A DEVICE line marks a raw disk and a DRIVETYPE line a plain one; a file with both or neither
// within the first 22 lines is not legacy. The words must be in capitals at the start of a line.
// The scan moves the file position, so callers seek back before reading. plain may be NULL and is
// set only on TRUE.
Bool
DescriptorIsLegacy(FILE *f, Bool *plain)
{
   rewind(f);
   Bool device = FALSE;
   Bool driveType = FALSE;
   for (int i = 0; i < LEGACY_DETECT_LINES; i++) {
      char *line = NULL;
      if (StdIO_ReadNextLine(f, &line, LEGACY_DETECT_LINE_MAX, NULL) != StdIO_Success) {
         break;
      }
      device = device || strncmp(line, "DEVICE", 6) == 0;
      driveType = driveType || strncmp(line, "DRIVETYPE", 9) == 0;
      free(line);
   }
   if (device == driveType) {
      return FALSE;
   }
   if (plain != NULL) {
      *plain = driveType;
   }
   return TRUE;
}

// Returns FALSE so that the parser can log and fail in one statement.
static Bool
LineFail(const char *line, const char *reason)
{
   Log(LGPFX "Failed to parse descriptor line in legacy %s:%s\n", line, reason);
   return FALSE;
}

// Splits an access word, a file name for a plain disk, and two numbers. On a plain disk, ACCESS
// "disk 1.dat" 0 4096 gives ACCESS, disk 1.dat, 0 and 4096. The caller frees the strings. They are
// built in std::string and duplicated only after the last check, so an early return has nothing to
// free.
Bool
DescriptorParseLineLegacy(const char *line, Bool diskIsPlain, char **outPerm, char **outFileStr,
                          uint64_t *outFirst, uint64_t *outSecond)
{
   *outPerm = NULL;
   if (outFileStr != NULL) {
      *outFileStr = NULL;
   }
   const char *blank = strpbrk(line, " \t");
   if (blank == NULL || blank == line) {
      return LineFail(line, "Perm Line Error");
   }
   std::string perm(line, (size_t)(blank - line));
   const char *p = blank + strspn(blank, " \t");
   std::string file;
   if (diskIsPlain) {
      const char *end;
      // Quotes allow blanks in a name; without them the name ends at the first blank.
      if (*p == '"') {
         end = strchr(p + 1, '"');
         if (end == NULL) {
            return LineFail(line, "FileName error");
         }
         file.assign(p + 1, (size_t)(end - p - 1));
         end++;
      } else {
         end = strpbrk(p, " \t");
         if (end == NULL || end == p) {
            return LineFail(line, "FileName error");
         }
         file.assign(p, (size_t)(end - p));
      }
      // A name that ends the line leaves no room for the numbers.
      if (file.empty() || *end == '\0') {
         return LineFail(line, "FileName error");
      }
      if (file.size() > LEGACY_MAX_FILE_NAME) {
         return LineFail(line, "MaxPath error");
      }
      p = end;
   }
   /* A line with one number is refused: its second would be undefined. */
   unsigned long long first = 0;
   unsigned long long second = 0;
   // The minus sign needs its own test because %llu accepts it and wraps, turning -1 into
   // 18446744073709551615. The search starts after the file name, so a hyphen in the name does no
   // harm.
   if (sscanf(p, "%llu %llu", &first, &second) != 2 || strchr(p, '-') != NULL) {
      return LineFail(line, "FirstSecond error");
   }
   *outPerm = Util_SafeStrdup(perm.c_str());
   if (outFileStr != NULL && diskIsPlain) {
      *outFileStr = Util_SafeStrdup(file.c_str());
   }
   *outFirst = first;
   *outSecond = second;
   return TRUE;
}

/* The access of a legacy access word; FALSE for a word the mode does not know. */
static Bool
LegacyPerm(const char *word, Bool plain, DiskLibPermission *perm)
{
   // Case is ignored. NO_ACCESS is compared on its first nine characters only, and is known for
   // raw disks alone.
   if (strcasecmp(word, "RDONLY") == 0) {
      *perm = PERM_RDONLY;
   } else if (strcasecmp(word, "ACCESS") == 0) {
      *perm = PERM_RW;
   } else if (!plain && strncasecmp(word, "NO_ACCESS", 9) == 0) {
      *perm = PERM_NOACCESS;
   } else {
      return FALSE;
   }
   return TRUE;
}

/* The record's extents as they are parsed. */
struct LegacyExtents {
   // Each entry owns its extentLine until that pointer is cleared. The struct is passed by
   // pointer, since a copy would free the same lines twice.
   std::vector<ExtentDescriptor> list;
   // Sum of the sizes so far, and so the first sector not yet covered. It stays correct only if
   // extents are added through Add.
   SectorType end = 0;

   void Add(DiskLibPermission perm, SectorType size, const std::string &line)
   {
      ExtentDescriptor ed;
      ed.type = TYPE_FLAT;
      ed.perm = perm;
      ed.size = size;
      ed.extentLine = Util_SafeStrdup(line.c_str());
      list.push_back(ed);
      end += size;
   }
   ~LegacyExtents()
   {
      for (ExtentDescriptor &ed : list) {
         free(ed.extentLine);
      }
   }
};

// Builds the text of a flat extent on the device: its quoted name, then the start sector, as in
// "/dev/sda" 63 with a trailing space.
static std::string
DeviceLine(const std::string &device, SectorType first)
{
   return "\"" + device + "\" " + std::to_string((unsigned long long)first) + " ";
}

/* Parses the text of f into descFile; reason names the failure. */
static DiskLibError
ParseLegacy(FILE *f, Bool plain, DescriptorInfo *descFile, LegacyExtents *ext,
            const char **reason)
{
   const DiskLibError invalid = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   Bool sawDriveType = FALSE;
   Bool haveDevice = FALSE;
   std::string device;
   SectorType deviceCapacity = 0;
   char *line = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;

   // The order of the tests matters. The #vm| lines must come before the skipped-line test, which
   // would drop them as comments, and extent lines come last because they have no keyword of their
   // own. An error ends the loop at its next check, after the current line has been freed.
   while (DiskLib_IsSuccess(err) && StdIO_ReadNextLine(f, &line, 0, NULL) == StdIO_Success) {
      int n = 0;
      char word[257];
      if (sscanf(line, "#vm|VERSION %d", &n) == 1) {
         DDBSet(descFile->ddb, "virtualHWVersion", "%d", n);
      } else if (sscanf(line, "#vm|TOOLSVERSION %d", &n) == 1) {
         DDBSet(descFile->ddb, "toolsVersion", "%d", n);
      } else if (plain && (sscanf(line, "#vm|CAPACITY %d", &n) == 1 ||
                           sscanf(line, "CAPACITY %d", &n) == 1)) {
         // The capacity is tested for zero but not stored; the disk's size comes from its extents.
         if (n == 0) {
            *reason = "Capacity of 0 sectors.";
            err = invalid;
         }
      } else if (DescriptorIsSkippedLine(line)) {
         /* nothing */
      } else if (plain && sscanf(line, "CYLINDERS %d", &n) == 1) {
         DDBSet(descFile->ddb, "geometry.cylinders", "%d", n);
      } else if (plain && sscanf(line, "HEADS %d", &n) == 1) {
         DDBSet(descFile->ddb, "geometry.heads", "%d", n);
      } else if (plain && sscanf(line, "SECTORS %d", &n) == 1) {
         DDBSet(descFile->ddb, "geometry.sectors", "%d", n);
      } else if (plain && sscanf(line, "DRIVETYPE %16s", word) == 1) {
         // A drive type of scsi, in either case, becomes buslogic; any other word becomes ide.
         DDBEntryAdd(descFile->ddb, "adapterType",
                     strcasecmp(word, "scsi") == 0 ? "buslogic" : "ide");
         sawDriveType = TRUE;
      } else if (!plain && sscanf(line, "DEVICE %256s", word) == 1) {
         // Up to 256 characters are read although only 64 are allowed, so an overlong name is
         // noticed instead of being cut to fit.
         if (strlen(word) > LEGACY_MAX_DEVICE_NAME) {
            *reason = "Extent name too long.";
            err = invalid;
         } else {
            DiskGeometry phys;
            DiskGeometry bios;
            Bool isIde = FALSE;
            err = DeviceCreateHost_GetDeviceFacts(word, &deviceCapacity, &phys, &bios, &isIde);
            if (!DiskLib_IsSuccess(err)) {
               *reason = "Couldn't get Device Facts";
            } else {
               device = word;
               haveDevice = TRUE;
               DDBSet(descFile->ddb, "geometry.cylinders", "%u", phys.cylinders);
               DDBSet(descFile->ddb, "geometry.heads", "%u", phys.heads);
               DDBSet(descFile->ddb, "geometry.sectors", "%u", phys.sectors);
               DDBSet(descFile->ddb, "geometry.biosCylinders", "%u", bios.cylinders);
               DDBSet(descFile->ddb, "geometry.biosHeads", "%u", bios.heads);
               DDBSet(descFile->ddb, "geometry.biosSectors", "%u", bios.sectors);
               DDBEntryAdd(descFile->ddb, "adapterType", isIde ? "ide" : "buslogic");
            }
         }
      } else if (!plain && !haveDevice) {
         *reason = "Device not found.";
         // Extent lines of a raw disk need the device name, so DEVICE has to come before them.
         err = invalid;
      } else {
         char *perm = NULL;
         char *file = NULL;
         uint64_t first = 0;
         uint64_t second = 0;
         DiskLibPermission access = PERM_RW;
         // The two numbers differ by mode. On a plain disk they are start and size, and the start
         // must equal the current end: 0 1000 and then 1000 500 gives 1500 sectors, with gaps and
         // overlaps refused. On a raw disk they are the first and last sector, both included, and
         // a gap is allowed.
         if (!DescriptorParseLineLegacy(line, plain, &perm, plain ? &file : NULL, &first,
                                        &second)) {
            *reason = "Wrong format in descriptor line.";
            err = invalid;
         } else if (plain && (second == 0 || first != ext->end)) {
            *reason = "Bad format in descriptor line.";
            err = invalid;
         } else if (!plain && first < ext->end) {
            *reason = "Bad offset in descriptor line.";
            err = invalid;
         } else if (!plain && second < first) {
            *reason = "Bad format in descriptor line.";
            err = invalid;
         } else if (!LegacyPerm(perm, plain, &access)) {
            *reason = "Unknown permStr.";
            err = invalid;
         } else if (plain) {
            ext->Add(access, second, "\"" + std::string(file) + "\" 0 ");
         } else {
            // Sectors skipped by a raw disk's lines become an extent without access, so the list
            // has no holes. With nothing before it, 63 1062 adds 63 such sectors and then 1000
            // usable ones, leaving end at 1063.
            if (first > ext->end) {
               ext->Add(PERM_NOACCESS, first - ext->end, DeviceLine(device, ext->end));
            }
            ext->Add(access, second - first + 1, DeviceLine(device, first));
         }
         free(perm);
         free(file);
         // Tested after each addition: 10000 extents pass, the next one fails.
         if (DiskLib_IsSuccess(err) && plain && ext->list.size() > LEGACY_MAX_EXTENTS) {
            *reason = "Too many extents.";
            err = invalid;
         }
      }
      free(line);
      line = NULL;
   }
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // The rest of the device is covered in the same way: a capacity of 2000 with end at 1063 adds
   // 937 sectors without access. A raw text with only a DEVICE line thus still yields an extent.
   if (!plain && haveDevice && deviceCapacity > ext->end) {
      ext->Add(PERM_NOACCESS, deviceCapacity - ext->end, DeviceLine(device, ext->end));
   }
   if (plain && !sawDriveType) {
      *reason = "No driveType.";
      return invalid;
   }
   if (ext->list.empty()) {
      *reason = "No extent.";
      return invalid;
   }
   return DISKLIBERR_SUCCESS;
}

// Expects a record without extents. A failed parse leaves the extent fields untouched, as the
// extents are gathered in ext, whose destructor frees them; database entries set along the way
// remain.
DiskLibError
DescriptorOpenLegacy(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                     DiskLibObject **newExtentObjList)
{
   ASSERT(descFile != NULL && newExtentObjList != NULL && descFile->numExtents == 0);
   *newExtentObjList = NULL;
   const char *reason = "";
   DiskLibError err = DISKLIBERR_SUCCESS;
   Bool plain = FALSE;
   LegacyExtents ext;
   FILE *f = fopen(descFile->fileName, "r");
   if (f == NULL) {
      // EIO stands in when errno is zero, so a failure is not turned into an error code of 0.
      err = DiskLib_MakeErrorFromErrno(errno != 0 ? errno : EIO);
      reason = "Couldn't open file";
   } else if (!DescriptorIsLegacy(f, &plain)) {
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      reason = "Not a legacy descriptor.";
   } else if (fseek(f, 0, SEEK_SET) != 0) {
      err = DiskLib_MakeErrorFromErrno(errno != 0 ? errno : EIO);
      reason = "Couldn't seek";
   } else {
      err = ParseLegacy(f, plain, descFile, &ext, &reason);
   }
   if (f != NULL) {
      fclose(f);
   }
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to parse in legacy mode : %s\n", reason);
      return err;
   }
   // The legacy text is not read for a content ID or a parent, so fixed values are used.
   descFile->CID = 0;
   descFile->parentCID = DISKLIB_CID_NOPARENT;
   descFile->createType = plain ? CREATETYPE_LEGACYPLAIN : CREATETYPE_LEGACYSAFERAW;
   descFile->version = 0;
   descFile->numExtents = (int32_t)ext.list.size();
   descFile->extentDescriptor =
      (ExtentDescriptor *)Util_SafeCalloc(ext.list.size(), sizeof *descFile->extentDescriptor);
   // The structs are copied along with their line pointers. Clearing the pointer in ext keeps its
   // destructor from freeing text the record now uses.
   for (size_t i = 0; i < ext.list.size(); i++) {
      descFile->extentDescriptor[i] = ext.list[i];
      ext.list[i].extentLine = NULL;   /* the record owns it now */
   }
   return DescriptorOpenExtents(descFile, diskOpenFlags, NULL, newExtentObjList);
}

// Uses the same patterns as ParseLegacy, so a write drops just the lines whose values an open
// takes over. A version line without a number does not match and is kept.
static Bool
IsVersionLine(const char *line)
{
   int n;
   return sscanf(line, "#vm|VERSION %d", &n) == 1 || sscanf(line, "#vm|TOOLSVERSION %d", &n) == 1;
}

// The extent list is not used, so changes to extents do not reach the file. Version lines are
// removed wherever they stand and written again at the end, so repeated writes do not pile them
// up: with 8 in the file and 10 in the database, only 10 remains. A version missing from the
// database disappears from the file.
DiskLibError
DescriptorWriteLegacy(DescriptorInfo *descFile, DiskLibObject *)
{
   ASSERT(descFile != NULL);
   FILE *f = fopen(descFile->fileName, "r");
   if (f == NULL) {
      return DiskLib_MakeErrorFromErrno(errno != 0 ? errno : EIO);
   }
   /* A file no longer in the legacy form is not ours to rewrite. */
   if (!DescriptorIsLegacy(f, NULL)) {
      fclose(f);
      Log(LGPFX "\"%s\" is no longer a legacy descriptor.\n", descFile->fileName);
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   if (fseek(f, 0, SEEK_SET) != 0) {
      // Saved first because fclose may change errno.
      int e = errno;
      fclose(f);
      return DiskLib_MakeErrorFromErrno(e != 0 ? e : EIO);
   }
   std::string text;
   char *line = NULL;
   StdIO_Status st;
   while ((st = StdIO_ReadNextLine(f, &line, 0, NULL)) == StdIO_Success) {
      if (!IsVersionLine(line)) {
         text += line;
         text += "\n";
      }
      free(line);
   }
   int readErrno = errno;
   fclose(f);
   // A read error stops here, before the write; otherwise the file would be replaced by the part
   // read so far.
   if (st == StdIO_Error) {
      return DiskLib_MakeErrorFromErrno(readErrno != 0 ? readErrno : EIO);
   }
   char *v = DDBGet(descFile->ddb, "virtualHWVersion");
   if (v != NULL) {
      text += std::string("#vm|VERSION ") + v + "\n";
      free(v);
   }
   v = DDBGet(descFile->ddb, "toolsVersion");
   if (v != NULL) {
      text += std::string("#vm|TOOLSVERSION ") + v + "\n";
      free(v);
   }
   return DescriptorWriteBytes(descFile->fileName, 0, 0, text.data(), text.size());
}
