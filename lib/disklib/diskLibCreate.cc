/*
 * Disk creation.  Every create type is reduced to the custom form (an
 * explicit extent list, with or without a stand-alone descriptor); the link
 * validates and writes that list after the free space was checked, and the
 * new disk is then reopened once without I/O to receive its identity: create
 * type, a fresh content ID, no parent, geometry and adapter type.
 *
 * Also here: the create-type table with its property flags, the adapter
 * keywords, the naming of extent files, the progress record, the log dump
 * of create parameters and the create parameter of a redo log.
 *
 * A failure before the link's creation leaves no file; one after it leaves
 * what the link wrote (the caller may DiskLib_Unlink it).
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <utility>

#include "diskgeo/diskgeo.h"
#include "disklib/diskLibDevice.h"
#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

#define LGPFX "DISKLIB-LIB   : "

/* Largest device a device-backed disk maps: its extents count in 32 bits. */
#define DEVICE_DISK_MAX_SECTORS ((uint64_t)1 << 32)
/* Files above 2 GB do not fit every file system. */
#define LARGE_FILE_SECTORS 4194304u

// One bit for each property; a type's entry in createTypeFlags is the union of its bits. CT_LEGACY
// and CT_ZOLT do not exclude each other: CREATETYPE_ZOLTLEGACY carries both.
enum {
   CT_LEGACY = 1 << 0,
   CT_CANBECHILD = 1 << 1,
   CT_GRAINSPARSE = 1 << 2,
   CT_CANGROW = 1 << 3,
   CT_OWNSEXTENTFILES = 1 << 4,
   CT_MONOLITHIC = 1 << 5,
   CT_PREALLOCATEDFLAT = 1 << 6,
   CT_ZOLT = 1 << 7,
   CT_NOCONTENTID = 1 << 8,
};

/* Property flags by create type; the keywords live with the descriptor text. */
static const unsigned createTypeFlags[CREATETYPE_LAST + 1] = {
   /* FIRST */ 0,
   /* CUSTOM */ 0,
   /* MONOLITHICSPARSE */
   CT_CANBECHILD | CT_GRAINSPARSE | CT_CANGROW | CT_OWNSEXTENTFILES | CT_MONOLITHIC,
   /* MONOLITHICFLAT */
   CT_CANGROW | CT_OWNSEXTENTFILES | CT_MONOLITHIC | CT_PREALLOCATEDFLAT,
   /* LEGACYSPARSE */ CT_LEGACY | CT_CANBECHILD | CT_GRAINSPARSE | CT_OWNSEXTENTFILES,
   /* LEGACYPLAIN */ CT_LEGACY | CT_OWNSEXTENTFILES | CT_PREALLOCATEDFLAT | CT_NOCONTENTID,
   /* LEGACYSAFERAW */ CT_LEGACY | CT_NOCONTENTID,
   /* 2GBMAXEXTENTSPARSE */ CT_CANBECHILD | CT_GRAINSPARSE | CT_CANGROW | CT_OWNSEXTENTFILES,
   /* 2GBMAXEXTENTFLAT */ CT_CANGROW | CT_OWNSEXTENTFILES | CT_PREALLOCATEDFLAT,
   /* FULLDEVICE */ 0,
   /* PARTITIONEDDEVICE */ 0,
   /* ZOLT */ CT_OWNSEXTENTFILES | CT_ZOLT,
   /* ZOLTSPARSE */ CT_CANBECHILD | CT_OWNSEXTENTFILES | CT_ZOLT,
   /* ZOLTLEGACY */ CT_LEGACY | CT_OWNSEXTENTFILES | CT_ZOLT,
};

// The type's value is the index into the table, so the rows must stay in the order of the
// enumeration. The cast turns a negative type into a large number that fails the assertion too.
// Code with an unchecked value has to test it first, as DiskLib_CreateCreateParam does.
static Bool
CreateTypeHas(DiskLibCreateType type, unsigned flag)
{
   ASSERT((unsigned)type <= CREATETYPE_LAST);
   return (createTypeFlags[type] & flag) != 0;
}

// Defines one exported query per flag; they share the range assertion in CreateTypeHas.
#define CREATETYPE_ACCESSOR(name, flag)                                        \
   Bool name(DiskLibCreateType type)                                           \
   {                                                                           \
      return CreateTypeHas(type, flag);                                        \
   }

CREATETYPE_ACCESSOR(DiskLibCreateTypeIsLegacy, CT_LEGACY)
CREATETYPE_ACCESSOR(DiskLibCreateTypeCanBeChild, CT_CANBECHILD)
CREATETYPE_ACCESSOR(DiskLibCreateTypeIsGrainSparse, CT_GRAINSPARSE)
CREATETYPE_ACCESSOR(DiskLibCreateTypeCanGrow, CT_CANGROW)
CREATETYPE_ACCESSOR(DiskLibCreateTypeOwnsExtentFiles, CT_OWNSEXTENTFILES)
CREATETYPE_ACCESSOR(DiskLibCreateTypeIsMonolithic, CT_MONOLITHIC)
CREATETYPE_ACCESSOR(DiskLibCreateTypeIsPreallocatedFlat, CT_PREALLOCATEDFLAT)
CREATETYPE_ACCESSOR(DiskLibCreateTypeIsZolt, CT_ZOLT)
CREATETYPE_ACCESSOR(DiskLibCreateTypeHasNoContentID, CT_NOCONTENTID)

DiskLibCreateType
DiskLibStr2CreateType(const char *keyword)
{
   // CREATETYPE_FIRST doubles as the answer for an unknown keyword, and NULL gives it without a
   // lookup. Callers have to compare with it, as no error code is returned.
   DiskLibCreateType type =
      keyword != NULL ? DiskLibCreateTypeFromKeyword(keyword) : CREATETYPE_FIRST;
   if (type == CREATETYPE_FIRST) {
      Log(LGPFX "Unknown type of disk '%s'\n", keyword != NULL ? keyword : "(null)");
   }
   return type;
}

// Returns a heap copy that the caller frees.
char *
DiskLibCreateType2Str(DiskLibCreateType type)
{
   return Util_SafeStrdup(DiskLibCreateTypeKeyword(type));
}

/* In the order they are searched. */
static const struct {
   int value;
   const char *keyword;
} adapterKeywords[] = {
   { ADAPTER_IDE, "ide" },
   { ADAPTER_LSILOGIC, "lsilogic" },
   { ADAPTER_BUSLOGIC, "buslogic" },
   { ADAPTER_LEGACYHBZ, "legacyHBZ" },
};

// Relies on the adapter constants lying in one unbroken range from ADAPTER_IDE to
// ADAPTER_LEGACYHBZ. A constant added to that range also needs a keyword, or
// DiskLibAdapterType2Str stops on it.
static Bool
AdapterTypeIsValid(int value)
{
   return value >= ADAPTER_IDE && value <= ADAPTER_LEGACYHBZ;
}

// Case does not matter: "IDE" matches "ide". An unknown keyword gives a warning and the value 0,
// not an error.
int
DiskLibStr2AdapterType(const char *keyword)
{
   ASSERT(keyword != NULL);
   for (size_t i = 0; i < ARRAYSIZE(adapterKeywords); i++) {
      if (strcasecmp(keyword, adapterKeywords[i].keyword) == 0) {
         return adapterKeywords[i].value;
      }
   }
   Warning("%s\n", keyword);
   return 0;
}

// Returns the table's own string, which must not be freed, or NULL for a value without an entry.
static const char *
AdapterKeyword(int value)
{
   for (size_t i = 0; i < ARRAYSIZE(adapterKeywords); i++) {
      if (adapterKeywords[i].value == value) {
         return adapterKeywords[i].keyword;
      }
   }
   return NULL;
}

// For values that were checked before: one without a keyword ends in NOT_REACHED. DiskLib_Create
// checks the adapter type before DiskLibPostCreate gets here. The caller frees the result.
char *
DiskLibAdapterType2Str(int value)
{
   const char *keyword = AdapterKeyword(value);
   if (keyword == NULL) {
      NOT_REACHED();
   }
   return Util_SafeStrdup(keyword);
}

/*
 * Splits name at the last "." of its final component: (stem, extension).
 * redoAware: a name ending in exactly ".REDO" splits at the dot before it.
 */
static std::pair<std::string, std::string>
SplitExtension(const std::string &name, Bool redoAware)
{
   size_t slash = name.rfind('/');
   // The first character after the last slash. A dot before it belongs to a directory:
   // "dir.d/disk" has no extension, and the whole name is the stem.
   size_t start = slash == std::string::npos ? 0 : slash + 1;
   size_t dot = name.rfind('.');
   if (dot == std::string::npos || dot < start) {
      return std::make_pair(name, std::string());
   }
   // "disk.vmdk.REDO" splits into "disk" and ".vmdk.REDO", so a member number goes before both.
   // Without an earlier dot in the component, ".REDO" stays the extension. The test dot > start
   // also keeps dot - 1 from wrapping when the name begins with the dot.
   if (redoAware && name.compare(dot, std::string::npos, ".REDO") == 0 && dot > start) {
      size_t prev = name.rfind('.', dot - 1);
      if (prev != std::string::npos && prev >= start) {
         dot = prev;
      }
   }
   return std::make_pair(name.substr(0, dot), name.substr(dot));
}

// Puts kind and a member number before the extension. From "disk.vmdk", member -1 and "flat" make
// "disk-flat.vmdk", while member 0 and "s" make "disk-s001.vmdk": members count from 0, names from
// 1. The caller frees the result.
char *
DiskLibName(const char *name, int member, const char *kind)
{
   ASSERT(name != NULL && kind != NULL);
   std::pair<std::string, std::string> parts = SplitExtension(name, FALSE);
   char *out = member == -1
                  ? Str_Asprintf(NULL, "%s-%s%s", parts.first.c_str(), kind, parts.second.c_str())
                  : Str_Asprintf(NULL, "%s-%s%03d%s", parts.first.c_str(), kind, member + 1,
                                 parts.second.c_str());
   ASSERT_MEM_ALLOC(out);
   return out;
}

// The first member keeps the disk's own name, so the disk is opened by it. Later ones get a number
// without a kind: member 1 of "disk.vmdk" is "disk-02.vmdk", and of "disk.vmdk.REDO" it is
// "disk-02.vmdk.REDO". The caller frees the result.
char *
DiskLibLegacyExtentName(const char *name, int member)
{
   ASSERT(name != NULL);
   if (member == 0) {
      return Util_SafeStrdup(name);
   }
   std::pair<std::string, std::string> parts = SplitExtension(name, TRUE);
   char *out = Str_Asprintf(NULL, "%s-%02d%s", parts.first.c_str(), member + 1,
                            parts.second.c_str());
   ASSERT_MEM_ALLOC(out);
   return out;
}

// Adds up finished bytes and calls back once a step boundary is crossed, so that many small writes
// do not each cause a call. With a step of 10, going from 8 to 12 sectors moves the quotient from
// 0 to 1 and reports; going from 12 to 15 does not.
void
DiskLibProgressRecordUpdate(ProgressRecord *record, uint64_t numBytes)
{
   // After the callback has asked to stop, later updates neither count nor call back. Nothing is
   // returned, so the code doing the work has to look at cancelled itself. A NULL record means
   // that no progress is wanted.
   if (record == NULL || record->cancelled) {
      return;
   }
   // step is a divisor and must not be 0. numBytes has to be whole sectors, because the division
   // below would drop a remainder from the count.
   ASSERT(numBytes % DISKLIB_SECTOR_SIZE == 0 && record->step != 0 && record->max != 0);
   uint64_t sectors = numBytes / DISKLIB_SECTOR_SIZE;
   uint64_t before = record->cur / record->step;
   record->cur += sectors;
   // Reaching max reports even in the middle of a step, so the end of the work is shown.
   if (sectors >= record->step || record->cur / record->step > before ||
       record->cur == record->max) {
      record->cancelled = !record->progress(record->progData, record->cur, record->max);
   }
}

// For log lines, so the figure is rounded. 1610612736 bytes print as "1.5 Gb", and 1073741823
// bytes, one below the limit, as "1023 Mb". Below 1048576 bytes the unit is Kb.
void
DiskLibPrintSize(int64_t bytes, char *out, int outSize)
{
   ASSERT(out != NULL);
   if (bytes >= ((int64_t)1 << 30)) {
      Str_Snprintf(out, (size_t)outSize, "%.1f Gb", (double)bytes / (double)(1 << 30));
   } else if (bytes >= ((int64_t)1 << 20)) {
      Str_Snprintf(out, (size_t)outSize, "%" PRId64 " Mb", bytes >> 20);
   } else {
      Str_Snprintf(out, (size_t)outSize, "%" PRId64 " Kb", bytes / 1024);
   }
}

static const char *
BoolText(Bool b)
{
   return b ? "TRUE" : "FALSE";
}

static const char *
PermText(DiskLibPermission perm)
{
   switch (perm) {
   case PERM_RW:
      return "Read/Write";
   case PERM_RDONLY:
      return "Read Only";
   case PERM_NOACCESS:
      return "No Access";
   default:
      return "*INVALID*";
   }
}

static const char *
ExtentTypeText(DiskLibExtentType type)
{
   switch (type) {
   case TYPE_FLAT:
      return "FLAT";
   case TYPE_SPARSE:
      return "SPARSE";
   case TYPE_ZOLT:
   case TYPE_ZOLTSPARSE:
      return "ZOLT";
   default:
      return "*INVALID*";
   }
}

// Logs one extent. NULL pointers and unknown values are printed as markers instead of being
// followed. The type decides which arm of the union is read, as the arms share their storage.
void
DiskLibDumpExtentCreateParam(const DiskLibExtentCreateParam *ext)
{
   Log("DiskLibExtentCreateParam: %p\n", (const void *)ext);
   Log("----------------------------------\n");
   if (ext == NULL) {
      return;
   }
   Log("backingFile: %s\n", ext->backingFile != NULL ? ext->backingFile : "(null)");
   Log("perm: %s\n", PermText(ext->perm));
   Log("length: %" PRIu64 "\n", ext->length);
   Log("type: %s", ExtentTypeText(ext->type));
   switch (ext->type) {
   case TYPE_FLAT:
      Log("allocate: %s\n", BoolText(ext->u.flat.allocate));
      Log("create: %s\n", BoolText(ext->u.flat.create));
      Log("backingFileOffset: %" PRIu64 "\n", ext->u.flat.backingFileOffset);
      break;
   case TYPE_SPARSE: {
      Log("grainSize: %" PRIu64 "\n", ext->u.sparse.grainSize);
      Log("embeddedDescSize: %" PRIu64 "\n", ext->u.sparse.embeddedDescSize);
      Log("sparseLegacyType: %s\n", ext->u.sparse.slt == SLTYPE_NOLEGACY ? "NEW"
                                    : ext->u.sparse.slt == SLTYPE_LEGACY ? "LEGACY"
                                                                         : "*INVALID*");
      Log("dynamicAllocGT: %s\n", BoolText(ext->u.sparse.dynamicAllocGT));
      const LegacyCreateMagic *m = ext->u.sparse.legacyMagic;
      // Extents that are not of the older format carry no magic, so the dump ends here before
      // following the pointer.
      if (m == NULL) {
         Log("legacyMagic: (NULL)\n");
         break;
      }
      Log("legacyMagic.isRoot: %s\n", BoolText(m->isRoot));
      Log("legacyMagic.generation: %d\n", (int)m->generation);
      Log("legacyMagic.driveType: %s\n", m->driveType != NULL ? m->driveType : "(null)");
      Log("legacyMagic.virtualHWVersion: %d\n", (int)m->virtualHWVersion);
      Log("legacyMagic.toolsVersion: %d\n", (int)m->toolsVersion);
      Log("legacyMagic.diskNum: %d\n", (int)m->diskNum);
      Log("legacyMagic.numDisks: %d\n", (int)m->numDisks);
      // The root and child facts share one union; isRoot says which of them is valid.
      if (m->isRoot) {
         Log("legacyMagic.totalCylinders: %d\n", (int)m->u.root.cylinders);
         Log("legacyMagic.totalHeads: %d\n", (int)m->u.root.heads);
         Log("legacyMagic.totalSectors: %d\n", (int)m->u.root.sectors);
      } else {
         Log("legacyMagic.parentGeneration: %d\n", (int)m->u.child.parentGeneration);
         // The precision bounds the print to the size of the field, so a name that fills it
         // without a terminating NUL is not read past its end.
         Log("legacyMagic.parentFileName: %.*s\n", (int)sizeof m->u.child.parentFileName,
             m->u.child.parentFileName);
      }
      Log("legacyMagic.totalCapacity: %d\n", (int)m->totalCapacity);
      Log("legacyMagic.singleCOWDiskSize: %d\n", (int)m->singleCOWDiskSize);
      break;
   }
   case TYPE_ZOLT:
   case TYPE_ZOLTSPARSE:
      Log("No ZOLT Fields Yet\n");
      break;
   default:
      break;
   }
}

static const char *
OrNull(const char *s)
{
   return s != NULL ? s : "(null)";
}

// Logs a parameter as it was handed in, possibly before it was checked. It therefore tests the
// pointer, the adapter type and the create type itself and marks bad values as invalid.
void
DiskLib_DumpCreateParam(const DiskLibCreateParam *param)
{
   Log("DiskLibCreateParam: %p\n", (const void *)param);
   Log("----------------------------\n");
   if (param == NULL) {
      return;
   }
   if (AdapterTypeIsValid(param->adapterType)) {
      Log("AdapterType: %s\n", AdapterKeyword(param->adapterType));
   } else {
      Log("AdapterType: *INVALID* (%d)\n", param->adapterType);
   }
   // A log line must not stop the program over a bad type.
   if (param->type < CREATETYPE_FIRST || param->type > CREATETYPE_LAST) {
      Log("CreateType: *INVALID* (%d)\n", param->type);
      return;
   }
   Log("CreateType: %s\n", DiskLibCreateTypeKeyword((DiskLibCreateType)param->type));
   switch (param->type) {
   case CREATETYPE_CUSTOM:
      Log("descriptorFile: %s\n", OrNull(param->u.custom.descriptorFile));
      Log("numExtents: %d\n", param->u.custom.numExtents);
      Log("extent: %p\n", (const void *)param->u.custom.extent);
      // Pointer and count are both tested, since an unchecked parameter may have a count but no
      // list.
      for (int i = 0; param->u.custom.extent != NULL && i < param->u.custom.numExtents; i++) {
         DiskLibDumpExtentCreateParam(&param->u.custom.extent[i]);
      }
      break;
   case CREATETYPE_MONOLITHICSPARSE:
      Log("fileName: %s\n", OrNull(param->u.monoSparse.fileName));
      Log("capacity: %" PRIu64 "\n", param->u.monoSparse.capacity);
      Log("grainSize: %" PRIu64 "\n", param->u.monoSparse.grainSize);
      break;
   case CREATETYPE_MONOLITHICFLAT:
   case CREATETYPE_2GBMAXEXTENTFLAT:
      // The two flat members share one layout.
      Log("descriptorFile: %s\n", OrNull(param->u.monoFlat.descriptorFile));
      Log("capacity: %" PRIu64 "\n", param->u.monoFlat.capacity);
      Log("allocate: %s\n", BoolText(param->u.monoFlat.allocate));
      break;
   case CREATETYPE_LEGACYSPARSE:
      Log("fileName: %s\n", OrNull(param->u.legacySparse.fileName));
      Log("capacity: %" PRIu64 "\n", param->u.legacySparse.capacity);
      Log("dynamicAllocGT: %s\n", BoolText(param->u.legacySparse.dynamicAllocGT));
      break;
   case CREATETYPE_2GBMAXEXTENTSPARSE:
      Log("descriptorFile: %s\n", OrNull(param->u.twoGBSparse.descriptorFile));
      Log("capacity: %" PRIu64 "\n", param->u.twoGBSparse.capacity);
      Log("grainSize: %" PRIu64 "\n", param->u.twoGBSparse.grainSize);
      break;
   case CREATETYPE_ZOLT:
   case CREATETYPE_ZOLTSPARSE:
      Log("descriptorFile: %s\n", OrNull(param->u.zolt.fileName));
      Log("cpacity: %" PRIu64 "\n", param->u.zolt.capacity);
      break;
   // The device, older plain and cluster legacy types log their adapter type and keyword but no
   // fields.
   default:
      break;
   }
}

/* A custom parameter carrying param's adapter type and encryption. */
static DiskLibCreateParam
CustomFrom(const DiskLibCreateParam *param, const char *descriptorFile)
{
   // A shallow start for the builders: descriptorFile and cryptoType are shared with the caller,
   // not copied. The sharing is needed for cryptoType, because the key list that the link fills
   // must be the one DiskLib_Create prepared. Zeroing leaves an empty extent list for the builder
   // to fill.
   DiskLibCreateParam custom;
   memset(&custom, 0, sizeof custom);
   custom.adapterType = param->adapterType;
   custom.type = CREATETYPE_CUSTOM;
   custom.cryptoType = param->cryptoType;
   custom.u.custom.descriptorFile = descriptorFile;
   return custom;
}

// Frees the names as well as the array, so it fits lists whose backingFile strings were allocated
// for them. A NULL list is accepted.
void
DiskLibFreeExtentCreateParams(DiskLibExtentCreateParam *extents, int count)
{
   for (int i = 0; extents != NULL && i < count; i++) {
      free((char *)extents[i].backingFile);
   }
   free(extents);
}

// Clearing the fields makes a second call free nothing. Parameters whose extent lies on the stack,
// as in DiskLibCreateMonoSparse and DiskLibCreateZOLT, must not be passed here.
void
DiskLibFreeCustomExtents(DiskLibCreateParam *custom)
{
   ASSERT(custom->type == CREATETYPE_CUSTOM);
   DiskLibFreeExtentCreateParams(custom->u.custom.extent, custom->u.custom.numExtents);
   custom->u.custom.extent = NULL;
   custom->u.custom.numExtents = 0;
}

// Describes the data file of a monolithic flat disk, "disk-flat.vmdk" for "disk.vmdk". Creation
// passes create TRUE and offset 0; a grow passes create FALSE and the old size in bytes. The
// result is a list of one for DiskLibFreeExtentCreateParams.
DiskLibExtentCreateParam *
DiskLibCreateMonoFlatCreateParam(const char *fileName, Bool allocate, Bool create,
                                 uint64_t capacity, uint64_t offset)
{
   DiskLibExtentCreateParam *ext =
      (DiskLibExtentCreateParam *)Util_SafeCalloc(1, sizeof *ext);
   ext->backingFile = DiskLibName(fileName, -1, "flat");
   ext->perm = PERM_RW;
   ext->type = TYPE_FLAT;
   ext->length = capacity;
   ext->u.flat.allocate = allocate;
   ext->u.flat.create = create;
   ext->u.flat.backingFileOffset = offset;
   return ext;
}

/* The split of capacity into members of at most memberSize sectors. */
static void
SplitIntoMembers(uint64_t capacity, uint64_t memberSize, const char *fileName,
                 int existing, const char *kind, DiskLibExtentCreateParam **out, int *count)
{
   ASSERT(memberSize != 0 && fileName != NULL && out != NULL && count != NULL);
   // Rounds up: 10 sectors in members of 4 make (10 + 3) / 4 = 3 members of 4, 4 and 2 sectors. A
   // capacity of 0 gives no members, though one spare element is still allocated.
   int n = (int)((capacity + memberSize - 1) / memberSize);
   DiskLibExtentCreateParam *extents =
      (DiskLibExtentCreateParam *)Util_SafeCalloc(n > 0 ? (size_t)n : 1, sizeof *extents);
   uint64_t left = capacity;
   for (int i = 0; i < n; i++) {
      // existing is the number of members the disk already has. A new disk passes 0; a grow passes
      // its extent count, so that new members do not take the names of old ones.
      extents[i].backingFile = DiskLibName(fileName, existing + i, kind);
      extents[i].perm = PERM_RW;
      extents[i].length = left < memberSize ? left : memberSize;
      left -= extents[i].length;
   }
   ASSERT(left == 0);
   *out = extents;
   *count = n;
}

// SplitIntoMembers sets names, lengths and permission; the loop adds what the members have in
// common. No room for an embedded descriptor is set aside, because a split disk has a descriptor
// file of its own. The caller frees the list.
void
DiskLibCreateTwoGbSparseCreateParam(uint64_t capacity, const char *fileName, int existing,
                                    uint64_t grainSize, DiskLibExtentCreateParam **out,
                                    int *count)
{
   SplitIntoMembers(capacity, diskLibMiscOptions.twoGBSparseExtentSize, fileName, existing, "s",
                    out, count);
   for (int i = 0; i < *count; i++) {
      DiskLibExtentCreateParam *e = &(*out)[i];
      e->type = TYPE_SPARSE;
      e->u.sparse.grainSize = grainSize;
      e->u.sparse.embeddedDescSize = 0;
      e->u.sparse.slt = SLTYPE_NOLEGACY;
      e->u.sparse.legacyMagic = NULL;
      e->u.sparse.dynamicAllocGT = FALSE;
   }
}

// The flat counterpart. create is TRUE even for a grow, because the added members are new files,
// and the data starts at offset 0 in each of them. allocate is the caller's choice when creating
// and TRUE when growing.
void
DiskLibCreateTwoGbFlatCreateParam(uint64_t capacity, const char *fileName, int existing,
                                  Bool allocate, DiskLibExtentCreateParam **out, int *count)
{
   SplitIntoMembers(capacity, diskLibMiscOptions.twoGBFlatExtentSize, fileName, existing, "f",
                    out, count);
   for (int i = 0; i < *count; i++) {
      DiskLibExtentCreateParam *e = &(*out)[i];
      e->type = TYPE_FLAT;
      e->u.flat.create = TRUE;
      e->u.flat.allocate = allocate;
      e->u.flat.backingFileOffset = 0;
   }
}

void
DiskLibCreate2GBSparseCreateParam(const DiskLibCreateParam *param, DiskLibCreateParam *custom)
{
   // The extents in custom are allocated and go back through DiskLibFreeCustomExtents. The
   // descriptor name is still param's, so param must outlive custom.
   ASSERT(param->type == CREATETYPE_2GBMAXEXTENTSPARSE);
   *custom = CustomFrom(param, param->u.twoGBSparse.descriptorFile);
   DiskLibCreateTwoGbSparseCreateParam(param->u.twoGBSparse.capacity,
                                       param->u.twoGBSparse.descriptorFile, 0,
                                       param->u.twoGBSparse.grainSize, &custom->u.custom.extent,
                                       &custom->u.custom.numExtents);
}

void
DiskLibCreate2GBFlatCreateParam(const DiskLibCreateParam *param, DiskLibCreateParam *custom)
{
   // Ownership is the same as for the sparse form: the extent list is custom's, the descriptor
   // name param's.
   ASSERT(param->type == CREATETYPE_2GBMAXEXTENTFLAT);
   *custom = CustomFrom(param, param->u.twoGBFlat.descriptorFile);
   DiskLibCreateTwoGbFlatCreateParam(param->u.twoGBFlat.capacity,
                                     param->u.twoGBFlat.descriptorFile, 0,
                                     param->u.twoGBFlat.allocate, &custom->u.custom.extent,
                                     &custom->u.custom.numExtents);
}

// The free space check asks through this pointer, so another source of the figure can be put in
// its place. It takes a file name and gives bytes; DiskLibSpaceSuffices treats a negative answer
// as no space.
int64_t (*diskLibFreeSpaceQuery)(const char *fileName) = File_GetFreeSpace;

/* Whether freeBytes hold needed sectors plus the safety margin. */
Bool
DiskLibSpaceSuffices(int64_t freeBytes, uint64_t neededSectors)
{
   if (freeBytes < 0) {
      return FALSE;
   }
   // Rounds down, so a partial sector does not count. With a margin of 100, a need of 1000 and
   // 512-byte sectors, 563200 free bytes (1100 sectors) suffice and 563199 do not.
   uint64_t freeSectors = (uint64_t)freeBytes / DISKLIB_SECTOR_SIZE;
   uint64_t margin = diskLibMiscOptions.createSpaceSafetyMargin;
   // Needs near the top of the range never fit; they must not wrap to small ones.
   if (neededSectors > UINT64_MAX - margin) {
      return FALSE;
   }
   return freeSectors >= neededSectors + margin;
}

// Lets the link work out what the new files need, then compares each need with the free space at
// its sample file. A file too large for its file system gets an error of its own, since freeing
// space would not help. GrowThroughChain uses the same check for its extents.
DiskLibError
DiskLibCheckFreeSpace(const DiskLibCreateParam *custom)
{
   ASSERT(custom != NULL && custom->type == CREATETYPE_CUSTOM);
   SpaceReqNode *list = NULL;
   Bool fits = TRUE;
   linkInterface.CreateSpaceRequired(custom, &list, &fits);
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (!fits) {
      Log(LGPFX "A file of the new disk is too large for its file system.\n");
      err = DiskLib_MakeError(DISKLIBERR_TOOBIGFORFS, 0);
   }
   // Stops at the first shortage and is skipped when a file is too large; the list is freed below
   // in either case.
   for (SpaceReqNode *n = list; DiskLib_IsSuccess(err) && n != NULL; n = n->next) {
      int64_t freeBytes = diskLibFreeSpaceQuery(n->sampleFileName);
      if (!DiskLibSpaceSuffices(freeBytes, n->spaceNeeded)) {
         char need[32];
         char have[32];
         DiskLibPrintSize((int64_t)(n->spaceNeeded * DISKLIB_SECTOR_SIZE), need, sizeof need);
         DiskLibPrintSize(freeBytes, have, sizeof have);
         Log(LGPFX "Not enough space for '%s': %s needed, %s free.\n", n->sampleFileName, need,
             have);
         err = DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
      }
   }
   DiskLibInternal_DeleteSpaceReqList(list);
   return err;
}

// The layouts all end here as an explicit extent list. The order matters: validation first,
// because the space check works from the extents, and the link's Create last, because it is the
// step that writes. A refusal by the first two leaves the directory as it was.
DiskLibError
DiskLibCreateCustom(const DiskLibCreateParam *custom, DiskLibProgressFunc progress,
                    void *progressData)
{
   ASSERT(custom != NULL && custom->type == CREATETYPE_CUSTOM);
   // The chain of a new disk is its one link.
   DiskLibError err = linkInterface.IsCreateParamValid(custom);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLibCheckFreeSpace(custom);
   }
   if (DiskLib_IsSuccess(err)) {
      err = linkInterface.Create(custom, progress, progressData);
   }
   return err;
}

// One sparse file holds data and descriptor together: the NULL descriptor name goes with the space
// set aside by embeddedDescSize. The extent is on the stack and borrows the caller's file name, so
// nothing is freed here.
DiskLibError
DiskLibCreateMonoSparse(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                        void *progressData)
{
   ASSERT(param->type == CREATETYPE_MONOLITHICSPARSE);
   DiskLibExtentCreateParam ext;
   memset(&ext, 0, sizeof ext);
   ext.backingFile = param->u.monoSparse.fileName;
   ext.perm = PERM_RW;
   ext.length = param->u.monoSparse.capacity;
   ext.type = TYPE_SPARSE;
   ext.u.sparse.grainSize = param->u.monoSparse.grainSize;
   ext.u.sparse.embeddedDescSize = diskLibMiscOptions.defaultEmbeddedDescSize;
   ext.u.sparse.slt = SLTYPE_NOLEGACY;
   DiskLibCreateParam custom = CustomFrom(param, NULL);
   custom.u.custom.numExtents = 1;
   custom.u.custom.extent = &ext;
   return DiskLibCreateCustom(&custom, progress, progressData);
}

/* Creates a custom parameter built here, then frees its extent list. */
static DiskLibError
CreateBuiltCustom(DiskLibCreateParam *custom, DiskLibProgressFunc progress, void *progressData)
{
   DiskLibError err = DiskLibCreateCustom(custom, progress, progressData);
   // Freed whether the creation worked or not, so custom has no extents afterwards.
   DiskLibFreeCustomExtents(custom);
   return err;
}

// Makes two files: the descriptor under the caller's name and a data file whose name is derived
// from it. The extent list is allocated, so the creation goes through CreateBuiltCustom.
DiskLibError
DiskLibCreateMonoFlat(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                      void *progressData)
{
   ASSERT(param->type == CREATETYPE_MONOLITHICFLAT);
   DiskLibCreateParam custom = CustomFrom(param, param->u.monoFlat.descriptorFile);
   custom.u.custom.numExtents = 1;
   custom.u.custom.extent =
      DiskLibCreateMonoFlatCreateParam(param->u.monoFlat.descriptorFile,
                                       param->u.monoFlat.allocate, TRUE,
                                       param->u.monoFlat.capacity, 0);
   return CreateBuiltCustom(&custom, progress, progressData);
}

DiskLibError
DiskLibCreate2GBSparse(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                       void *progressData)
{
   DiskLibCreateParam custom;
   // Assigns the whole structure, so custom needs no clearing before; its list is freed by
   // CreateBuiltCustom.
   DiskLibCreate2GBSparseCreateParam(param, &custom);
   return CreateBuiltCustom(&custom, progress, progressData);
}

DiskLibError
DiskLibCreate2GBFlat(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                     void *progressData)
{
   DiskLibCreateParam custom;
   // As in the sparse form, this call sets every field of custom and CreateBuiltCustom frees the
   // list.
   DiskLibCreate2GBFlatCreateParam(param, &custom);
   return CreateBuiltCustom(&custom, progress, progressData);
}

/* Sectors of every member of an older-format disk but its last. */
#define LEGACY_MEMBER_SECTORS 4192256u

/*
 * An older-format sparse disk: members of a fixed size, each carrying the
 * disk's facts in its header; a root's capacity is first rounded to whole
 * legacy cylinders.
 */
DiskLibError
DiskLibCreateLegacySparse(DiskLibCreateParam *param, DiskLibProgressFunc progress,
                          void *progressData, Bool isRoot)
{
   ASSERT(param->type == CREATETYPE_LEGACYSPARSE);
   // Just IDE and BusLogic are accepted for this format, a narrower choice than the check in
   // DiskLib_Create.
   if (param->adapterType != ADAPTER_IDE && param->adapterType != ADAPTER_BUSLOGIC) {
      Log(LGPFX "Invalid adapter type (%d)\n", param->adapterType);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   uint64_t capacity = param->u.legacySparse.capacity;
   // The limits are inclusive: an IDE disk of exactly 0x10000000 sectors passes, one sector more
   // does not. Both lie below 2^32, so the later casts of capacity to uint32_t lose nothing.
   uint64_t limit = param->adapterType == ADAPTER_IDE ? 0x10000000u : 0x20000000u;
   if (capacity >= ((uint64_t)1 << 32) || capacity > limit) {
      NOT_TESTED();
      Log(LGPFX "Too big a disk for legacy use (%" PRId64 ")\n", (int64_t)capacity);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   DiskGeometry geo;
   memset(&geo, 0, sizeof geo);
   // Only a root gets a geometry; for a child geo stays zero and the capacity is taken as given. A
   // size that rounds to nothing is refused as too small.
   if (isRoot) {
      uint32_t newCap = 0;
      if (!Geometry_LegacyCapacity2CapCHS((DiskLibAdapterType)param->adapterType, capacity,
                                          &newCap, &geo) ||
          newCap == 0) {
         Log(LGPFX "Disk is too small\n");
         return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      }
      // Written back to the parameter because CreateDisk reads the capacity again after this call
      // and records that value.
      param->u.legacySparse.capacity = newCap;
      capacity = newCap;
   }
   // Stops a child with capacity 0, whose member count would be 0, and a missing name before
   // DiskLibLegacyExtentName would assert on it.
   if (capacity == 0 || param->u.legacySparse.fileName == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }

   // Rounds up: 10000000 sectors make 3 members, two of 4192256 sectors and a last one of 1615488.
   int count = (int)((capacity + LEGACY_MEMBER_SECTORS - 1) / LEGACY_MEMBER_SECTORS);
   DiskLibExtentCreateParam *extents =
      (DiskLibExtentCreateParam *)Util_SafeCalloc((size_t)count, sizeof *extents);
   // The extents point into this array, so it is allocated in full beforehand and freed only after
   // the creation has returned.
   LegacyCreateMagic *magics = (LegacyCreateMagic *)Util_SafeCalloc((size_t)count, sizeof *magics);
   uint64_t left = capacity;
   for (int i = 0; i < count; i++) {
      LegacyCreateMagic *m = &magics[i];
      m->isRoot = isRoot;
      m->driveType = param->adapterType == ADAPTER_IDE ? "ide" : "scsi";
      // Counts from 0, while the file names number the second member 02. totalCapacity below is
      // the size of the whole disk, not of this member.
      m->diskNum = (uint32_t)i;
      m->numDisks = (uint32_t)count;
      m->totalCapacity = (uint32_t)capacity;
      // The geometry lies in the root arm of a union. For a child the same storage holds the facts
      // about the parent, which stay zero here.
      if (isRoot) {
         m->u.root.cylinders = geo.cylinders;
         m->u.root.heads = geo.heads;
         m->u.root.sectors = geo.sectors;
      }
      DiskLibExtentCreateParam *e = &extents[i];
      e->backingFile = DiskLibLegacyExtentName(param->u.legacySparse.fileName, i);
      e->perm = PERM_RW;
      e->type = TYPE_SPARSE;
      e->length = std::min<uint64_t>(left, LEGACY_MEMBER_SECTORS);
      // Fixed for this format; the grain size is not read from the parameter.
      e->u.sparse.grainSize = 128;
      e->u.sparse.embeddedDescSize = 0;
      e->u.sparse.slt = SLTYPE_LEGACY;
      e->u.sparse.legacyMagic = m;
      e->u.sparse.dynamicAllocGT = param->u.legacySparse.dynamicAllocGT;
      left -= e->length;
   }
   // No descriptor file: the members' headers carry the facts, and the disk is known by its first
   // member, which has the caller's file name.
   DiskLibCreateParam custom = CustomFrom(param, NULL);
   custom.u.custom.numExtents = count;
   custom.u.custom.extent = extents;
   DiskLibError err = CreateBuiltCustom(&custom, progress, progressData);
   free(magics);
   return err;
}

/* A full-device disk: one flat extent over the whole device. */
DiskLibError
DiskLibCreateFullDevice(const DiskLibCreateParam *param, uint64_t capacity,
                        DiskLibProgressFunc progress, void *progressData)
{
   // capacity is what CreateDisk learned from the device, not a field of the caller's parameter.
   // The built extents are released after the creation, whatever its result.
   DiskLibCreateParam custom;
   DiskLibFullDeviceCreateParam(param, capacity, &custom);
   DiskLibError err = DiskLibCreateCustom(&custom, progress, progressData);
   DiskLibDeviceFreeCreateParam(&custom);
   return err;
}

/*
 * A partitioned-device disk: the chosen partitions on the device, the rest
 * zeros, the tables from a file of the disk's own beside its descriptor.
 */
DiskLibError
DiskLibCreatePartitionedDevice(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                               void *progressData)
{
   // For "disk.vmdk" this is "disk-pt.vmdk". It is freed after the creation, so it outlives
   // custom, which was built with it.
   char *pt = DiskLibName(param->u.partitionedDevice.descriptorFile, -1, "pt");
   DiskLibCreateParam custom;
   DiskLibError err = DiskLibPartitionedDeviceCreateParam(param, pt, &custom);
   // custom is used and released only if it was built.
   if (DiskLib_IsSuccess(err)) {
      err = DiskLibCreateCustom(&custom, progress, progressData);
      DiskLibDeviceFreeCreateParam(&custom);
   }
   free(pt);
   return err;
}

/*
 * A cluster disk's one extent.  Whether it can be made is the cluster
 * extent's answer (this product has no cluster file system).
 */
DiskLibError
DiskLibCreateZOLT(const DiskLibCreateParam *param, DiskLibExtentType extentType,
                  DiskLibProgressFunc progress, void *progressData)
{
   // extentType must go with the create type: CreateDisk passes TYPE_ZOLT for CREATETYPE_ZOLT and
   // TYPE_ZOLTSPARSE for the sparse one.
   ASSERT(param->type == CREATETYPE_ZOLT || param->type == CREATETYPE_ZOLTSPARSE);
   const char *fileName = param->u.zolt.fileName;
   const char *deviceName = param->u.zolt.deviceName;
   DiskLibExtentCreateParam ext;
   memset(&ext, 0, sizeof ext);
   ext.perm = PERM_RW;
   ext.type = extentType;
   ext.length = param->u.zolt.capacity;
   ext.u.zolt.zoltFlag = param->u.zolt.zoltFlag;
   ext.u.zolt.zoltValue = param->u.zolt.zoltValue;
   char *backing = NULL;
   Bool wantsDevice = FALSE;
   // The order is the precedence: the sparse type ignores the flags, and of several set flags the
   // first one tested wins. For "disk.vmdk" the backing names are "disk-s.vmdk",
   // "disk-flatr.vmdk", "disk-rdm.vmdk" and, without a flag, "disk-flat.vmdk"; a raw device backs
   // the disk under its own name.
   if (param->type == CREATETYPE_ZOLTSPARSE) {
      backing = DiskLibName(fileName, -1, "s");
   } else if (param->u.zolt.flatR) {
      backing = DiskLibName(fileName, -1, "flatr");
      ext.u.zolt.flatR = TRUE;
   } else if (param->u.zolt.rdm) {
      backing = DiskLibName(fileName, -1, "rdm");
      ext.u.zolt.rdm = TRUE;
      wantsDevice = TRUE;
   } else if (param->u.zolt.rawDevice) {
      // A missing device name passes here with backing NULL and is refused by the check below,
      // where freeing NULL does nothing.
      backing = deviceName != NULL ? Util_SafeStrdup(deviceName) : NULL;
      ext.u.zolt.rawDevice = TRUE;
      wantsDevice = TRUE;
   } else {
      backing = DiskLibName(fileName, -1, "flat");
   }
   // The caller's device name must match the kind of cluster disk.
   if (wantsDevice != (deviceName != NULL)) {
      free(backing);
      Log(LGPFX "Invalid device name for a cluster disk\n");
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   ext.backingFile = backing;
   ext.u.zolt.deviceName = wantsDevice ? deviceName : NULL;
   DiskLibCreateParam custom = CustomFrom(param, fileName);
   custom.u.custom.numExtents = 1;
   custom.u.custom.extent = &ext;
   DiskLibError err = DiskLibCreateCustom(&custom, progress, progressData);
   // ext borrowed this string, so it is freed only after the creation; ext itself is on the stack.
   free(backing);
   return err;
}

/* The three database entries of a geometry: keys and decimal values. */
struct GeometryEntries {
   // keys[i] goes with values[i]. The keys point to string literals and need no freeing.
   const char *keys[3];
   // Room for the largest 32-bit value: 4294967295 has 10 digits, plus the terminating NUL.
   char values[3][16];
};

// bios changes just the key names; the values keep the order cylinders, heads, sectors in both
// sets. Returned by value, so the texts travel with the result.
static GeometryEntries
GeometryEntriesOf(const DiskGeometry *geo, Bool bios)
{
   GeometryEntries e = { { "geometry.cylinders", "geometry.heads", "geometry.sectors" }, {} };
   if (bios) {
      e.keys[0] = "geometry.biosCylinders";
      e.keys[1] = "geometry.biosHeads";
      e.keys[2] = "geometry.biosSectors";
   }
   const uint32_t values[3] = { geo->cylinders, geo->heads, geo->sectors };
   for (int i = 0; i < 3; i++) {
      Str_Snprintf(e.values[i], sizeof e.values[i], "%u", values[i]);
   }
   return e;
}

// Sets the entries one at a time on an open disk and stops at the first failure, leaving those
// already set in place. RestoreAfterGrow uses it on an existing disk; a new one goes through
// StageGeometry.
DiskLibError
DiskLibSetGeometry(DiskHandle disk, const DiskGeometry *geo, Bool bios)
{
   ASSERT(disk != NULL && geo != NULL);
   GeometryEntries e = GeometryEntriesOf(geo, bios);
   for (int i = 0; i < 3; i++) {
      DiskLibError err = DiskLib_DBSet(disk, e.keys[i], e.values[i]);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

/* Stages a geometry's entries in the new disk's only link. */
static void
StageGeometry(DiskLibObject *linkObj, const DiskGeometry *geo, Bool bios)
{
   // Nothing reaches the file here: DiskLibPostCreate writes the staged entries together with the
   // identity.
   GeometryEntries e = GeometryEntriesOf(geo, bios);
   for (int i = 0; i < 3; i++) {
      DiskLinkDDBStage(linkObj, e.keys[i], e.values[i]);
   }
}

// Gives the files just made their geometry, adapter type and identity, through the ring they were
// created with. capacity must not be 0. After a failure the files stay, and removing them is the
// caller's decision.
DiskLibError
DiskLibPostCreate(const char *fileName, int adapterType, uint64_t capacity,
                  const DiskGeometry *physGeo, const DiskGeometry *biosGeo,
                  DiskLibCreateType createType, KeySafeUserRing *userRing)
{
   ASSERT(fileName != NULL && capacity != 0 && physGeo != NULL && biosGeo != NULL);
   DiskHandle disk = NULL;
   DiskLibError err = DiskLib_Open(fileName, DISKLIB_OPEN_NOIO, userRing, &disk);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   /*
    * A disk without its identity, geometry or adapter is not a usable disk.
    * The entries wait in the descriptor and reach the file with the
    * identity, in one write: each write is a synced replacement.
    */
   Chain *chain = (Chain *)disk->hdr;
   // The staging below goes to the first link's descriptor, so a chain with more links would be a
   // mistake.
   ASSERT(chain->chainLinkList->next == NULL);
   DiskLibObject *link = chain->chainLinkList->hdr;
   StageGeometry(link, physGeo, FALSE);
   // Zero cylinders mean that no BIOS geometry is known, and no BIOS keys are written. CreateDisk
   // clears the structure and fills it for the device-backed types alone.
   if (biosGeo->cylinders != 0) {
      StageGeometry(link, biosGeo, TRUE);
   }
   char *adapter = DiskLibAdapterType2Str(adapterType);
   DiskLinkDDBStage(link, "adapterType", adapter);
   free(adapter);
   DiskLibInfo *info = NULL;
   // The info is read first so that the fields not replaced below go back as they were.
   err = DiskLib_GetInfo(disk, &info);
   if (DiskLib_IsSuccess(err)) {
      ASSERT(info->parentFileNameHint == NULL);
      info->createType = createType;
      // A new ID marks the content as belonging to no other disk; a clone later replaces it with
      // the source's.
      info->CID = DiskLib_GenerateID();
      info->parentCID = DISKLIB_CID_NOPARENT;
      err = DiskLibSetInfo(disk, info);
      DiskLib_FreeInfo(info);
   }
   // Closed on success and failure alike. Its error is returned only when the recording worked;
   // otherwise the earlier error is the one to report.
   DiskLibError closeErr = DiskLib_Close(disk);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to record the identity of '%s': %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   return closeErr;
}

/* Rejects a parameter with the not-tested marker and its log line. */
#define CREATE_REFUSE(...)                                                     \
   do {                                                                        \
      NOT_TESTED();                                                            \
      Log(__VA_ARGS__);                                                        \
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);                           \
   } while (0)

/* Capacity limit and adapter match of a device-backed disk. */
static DiskLibError
CheckDeviceFacts(const char *what, int adapterType, uint64_t capacity, Bool isIde)
{
   // The limit is exclusive: 4294967296 sectors are refused, 4294967295 pass.
   if (capacity >= DEVICE_DISK_MAX_SECTORS) {
      Log(LGPFX "%s disk too big (%" PRId64 ", max: %" PRId64 ")\n", what, (int64_t)capacity,
          (int64_t)DEVICE_DISK_MAX_SECTORS);
      return DiskLib_MakeError(DISKLIBERR_RAWTOOBIG, 0);
   }
   // An IDE adapter needs an IDE device, and any other adapter a device that is not IDE. Comparing
   // with FALSE makes a nonzero flag other than 1 count as true.
   if ((adapterType == ADAPTER_IDE) != (isIde != FALSE)) {
      NOT_TESTED();
      Log(LGPFX "Mismatched adapter type (%d vs %d)\n", adapterType, (int)isIde);
      return DiskLib_MakeError(DISKLIBERR_INVALIDDEVICE, 0);
   }
   return DISKLIBERR_SUCCESS;
}

/* Steps 3 to 6 of a creation, once the parameter and its keys are checked. */
static DiskLibError
CreateDisk(DiskLibCreateParam *param, DiskLibProgressFunc progress, void *progressData)
{
   // Finds the name, capacity and geometry for the type, runs its builder and finishes with
   // DiskLibPostCreate. Device-backed types take their geometry from the device or the partition
   // list; the others compute it from the capacity. The early returns have nothing to release,
   // since no memory is owned here.
   DiskGeometry physGeo;
   DiskGeometry biosGeo;
   memset(&physGeo, 0, sizeof physGeo);
   memset(&biosGeo, 0, sizeof biosGeo);
   uint64_t capacity = 0;
   const char *name = NULL;
   DiskLibError err;

   switch (param->type) {
   case CREATETYPE_FULLDEVICE: {
      name = param->u.fullDevice.descriptorFile;
      if (param->u.fullDevice.deviceName == NULL) {
         return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      }
      Bool isIde = FALSE;
      // Capacity, geometries and bus kind come from the device itself, and they are checked before
      // the descriptor is written.
      err = DeviceCreateHost_GetDeviceFacts(param->u.fullDevice.deviceName, &capacity,
                                            &physGeo, &biosGeo, &isIde);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
      err = CheckDeviceFacts("Full device", param->adapterType, capacity, isIde);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
      err = DiskLibCreateFullDevice(param, capacity, progress, progressData);
      break;
   }
   case CREATETYPE_PARTITIONEDDEVICE: {
      const DiskLibPartitionList *list = param->u.partitionedDevice.partitionList;
      if (list == NULL || list->magic == NULL || param->u.partitionedDevice.descriptorFile == NULL) {
         return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      }
      name = param->u.partitionedDevice.descriptorFile;
      // The facts were gathered with the partition list, so the device is not asked for them here.
      capacity = list->magic->capacity;
      physGeo = list->magic->physGeo;
      biosGeo = list->magic->biosGeo;
      err = CheckDeviceFacts("Partitioned device", param->adapterType, capacity,
                             list->magic->isIde);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
      err = DiskLibCreatePartitionedDevice(param, progress, progressData);
      break;
   }
   default: {
      // The first of two passes over the type collects just name and capacity. That lets the name
      // and geometry checks stand once for these types, before the second pass makes a file.
      switch (param->type) {
      case CREATETYPE_CUSTOM:
         name = param->u.custom.descriptorFile;
         // A custom disk without a descriptor file is known by its first extent, and that name is
         // what DiskLibPostCreate opens. CreatedName in the clone code follows the same rule.
         if (name == NULL && param->u.custom.numExtents > 0 && param->u.custom.extent != NULL) {
            name = param->u.custom.extent[0].backingFile;
         }
         for (int i = 0; param->u.custom.extent != NULL && i < param->u.custom.numExtents; i++) {
            capacity += param->u.custom.extent[i].length;
         }
         break;
      case CREATETYPE_MONOLITHICSPARSE:
         name = param->u.monoSparse.fileName;
         capacity = param->u.monoSparse.capacity;
         break;
      case CREATETYPE_MONOLITHICFLAT:
         name = param->u.monoFlat.descriptorFile;
         capacity = param->u.monoFlat.capacity;
         break;
      case CREATETYPE_LEGACYSPARSE:
         name = param->u.legacySparse.fileName;
         capacity = param->u.legacySparse.capacity;
         break;
      case CREATETYPE_2GBMAXEXTENTSPARSE:
         name = param->u.twoGBSparse.descriptorFile;
         capacity = param->u.twoGBSparse.capacity;
         break;
      case CREATETYPE_2GBMAXEXTENTFLAT:
         name = param->u.twoGBFlat.descriptorFile;
         capacity = param->u.twoGBFlat.capacity;
         break;
      default:   // the cluster types
         name = param->u.zolt.fileName;
         // For a raw device the caller's capacity is replaced by the size of the device in whole
         // sectors, rounded down. A size of zero or less gives 0.
         if (param->u.zolt.rawDevice && param->u.zolt.deviceName != NULL) {
            int64_t size = File_GetSize(param->u.zolt.deviceName);
            param->u.zolt.capacity = size > 0 ? (uint64_t)size / DISKLIB_SECTOR_SIZE : 0;
         }
         capacity = param->u.zolt.capacity;
         break;
      }
      if (name == NULL) {
         CREATE_REFUSE(LGPFX "Invalid create param\n");
      }
      // The geometry depends on the adapter type as well as on the capacity. physGeo is kept and
      // recorded at the end.
      if (!Geometry_Capacity2CHS((DiskLibAdapterType)param->adapterType, capacity, &physGeo)) {
         Log(LGPFX "Invalid disk size of %" PRId64 " sectors specified\n", (int64_t)capacity);
         return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      }
      switch (param->type) {
      case CREATETYPE_CUSTOM:
         err = DiskLibCreateCustom(param, progress, progressData);
         break;
      case CREATETYPE_MONOLITHICSPARSE:
         err = DiskLibCreateMonoSparse(param, progress, progressData);
         break;
      case CREATETYPE_MONOLITHICFLAT:
         err = DiskLibCreateMonoFlat(param, progress, progressData);
         break;
      case CREATETYPE_LEGACYSPARSE:
         err = DiskLibCreateLegacySparse(param, progress, progressData, TRUE);
         // The builder may have rounded the size to whole cylinders, and the value passed on must
         // be that of the disk as made.
         capacity = param->u.legacySparse.capacity;
         break;
      case CREATETYPE_2GBMAXEXTENTSPARSE:
         err = DiskLibCreate2GBSparse(param, progress, progressData);
         break;
      case CREATETYPE_2GBMAXEXTENTFLAT:
         err = DiskLibCreate2GBFlat(param, progress, progressData);
         break;
      default:
         err = DiskLibCreateZOLT(param, param->type == CREATETYPE_ZOLT ? TYPE_ZOLT
                                                                      : TYPE_ZOLTSPARSE,
                                 progress, progressData);
         break;
      }
      break;
   }
   }
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // DiskLibPostCreate opens the new disk again, and an encrypted one has to be opened with its
   // ring. Without encryption parameters the ring is NULL.
   KeySafeUserRing *ring = param->cryptoType != NULL ? param->cryptoType->userRing : NULL;
   return DiskLibPostCreate(name, param->adapterType, capacity, &physGeo, &biosGeo,
                            (DiskLibCreateType)param->type, ring);
}

// Checks the request, prepares the encryption and leaves the rest to CreateDisk. param is not left
// untouched: a default cipher stays filled in, and the capacity may be rounded for the older
// sparse type or taken from a raw device. The key list is put back as it was.
DiskLibError
DiskLib_Create(DiskLibCreateParam *param, DiskLibProgressFunc progress, void *progressData)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (param == NULL) {
      CREATE_REFUSE(LGPFX "Invalid create param\n");
   }
   // CREATETYPE_FIRST is the value for an unknown type, so it is refused together with those out
   // of range.
   if (param->type <= CREATETYPE_FIRST || param->type > CREATETYPE_LAST) {
      CREATE_REFUSE(LGPFX "Invalid create type (%d)\n", param->type);
   }
   // The older plain kinds and the cluster legacy kind have no builder.
   if (param->type == CREATETYPE_LEGACYPLAIN || param->type == CREATETYPE_LEGACYSAFERAW ||
       param->type == CREATETYPE_ZOLTLEGACY) {
      CREATE_REFUSE(LGPFX "Unsupported create type (%d)\n", param->type);
   }
   // Also protects DiskLibPostCreate, where a value without a keyword would end in NOT_REACHED
   // after the files were written.
   if (!AdapterTypeIsValid(param->adapterType)) {
      CREATE_REFUSE(LGPFX "Invalid adapter type (%d)\n", param->adapterType);
   }

   DiskLibCryptoCreateParam *crypto = param->cryptoType;
   DiskLibDataKeys *callerKeys = NULL;
   Bool madeKeys = FALSE;
   if (crypto != NULL && crypto->encrypt) {
      // Without a chosen cipher the configured default is looked up by name; if no name is
      // configured, that counts as an unknown algorithm. The crypto library's own code travels in
      // the second part of the error.
      if (crypto->cipher == NULL) {
         const CryptoCipher *cipher = NULL;
         const char *cipherName = diskLibMiscOptions.defaultCipherName;
         CryptoError cErr = cipherName != NULL ? CryptoCipher_FromString(cipherName, &cipher)
                                               : CRYPTO_ERROR_UNKNOWN_ALGORITHM;
         if (cErr != CRYPTO_ERROR_SUCCESS) {
            return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
         }
         crypto->cipher = cipher;
      }
      // A missing ring and an empty one get the same error, before a file is made.
      if (crypto->userRing == NULL || KeySafeUserRing_IsEmpty(crypto->userRing)) {
         return DiskLib_MakeError(DISKLIBERR_NOKEY, 0);
      }
      // The link fills the list while it creates; the caller's own list is put back.
      callerKeys = crypto->dataKeys;
      crypto->dataKeys = DiskLibDataKeysCreate();
      // A separate flag, because callerKeys may be NULL and so cannot tell whether the list was
      // swapped.
      madeKeys = TRUE;
   }

   DiskLibError err = CreateDisk(param, progress, progressData);

   // Reached on success and failure alike, since CreateDisk returns to this one place. The
   // temporary list is destroyed before the caller's pointer takes its field back.
   if (madeKeys) {
      DiskLibDataKeysDestroy(crypto->dataKeys);
      crypto->dataKeys = callerKeys;
   }
   return err;
}

// Chooses the layout of a redo log from its parent's. It sets the type, the file name and, for the
// two newer sparse layouts, the grain size; capacity and adapter type stay zero for the caller to
// fill in. fileName is borrowed and must outlive out. If the parent's info cannot be read, out is
// left untouched.
DiskLibError
DiskLib_CreateCreateParam(DiskHandle parent, const char *fileName, DiskLibCreateParam *out)
{
   ASSERT(fileName != NULL && out != NULL);
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(parent, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   memset(out, 0, sizeof *out);
   DiskLibCreateType type = (DiskLibCreateType)info->createType;
   // A value outside the table would trip the assertion in CreateTypeHas. CREATETYPE_FIRST has no
   // flags, so it passes the queries below and ends in the last branch.
   if ((unsigned)type > CREATETYPE_LAST) {
      type = CREATETYPE_FIRST;
   }
   // Tested before the older formats because CREATETYPE_ZOLTLEGACY carries both flags and would
   // otherwise get an older sparse file.
   if (DiskLibCreateTypeIsZolt(type)) {
      out->type = CREATETYPE_ZOLTSPARSE;
      out->u.zolt.fileName = fileName;
   } else if (DiskLibCreateTypeIsLegacy(type)) {
      out->type = CREATETYPE_LEGACYSPARSE;
      out->u.legacySparse.fileName = fileName;
      out->u.legacySparse.dynamicAllocGT = FALSE;
   } else if (DiskLibCreateTypeIsMonolithic(type) &&
              !(info->capacity > LARGE_FILE_SECTORS && !File_SupportsLargeFiles(fileName))) {
      // A monolithic parent, sparse or flat, gets a single sparse file if the file system can hold
      // it. Up to 4194304 sectors no support for large files is needed; a parent of 8388608
      // sectors on a file system without it takes the split layout below.
      out->type = CREATETYPE_MONOLITHICSPARSE;
      out->u.monoSparse.fileName = fileName;
      out->u.monoSparse.grainSize = (uint64_t)diskLibMiscOptions.redoGrainSize;
   } else {
      // Split, custom and device-backed parents end here too, as does one of unknown type.
      out->type = CREATETYPE_2GBMAXEXTENTSPARSE;
      out->u.twoGBSparse.descriptorFile = fileName;
      out->u.twoGBSparse.grainSize = (uint64_t)diskLibMiscOptions.redoGrainSize;
   }
   DiskLib_FreeInfo(info);
   return DISKLIBERR_SUCCESS;
}
