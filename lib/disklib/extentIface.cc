/*
 * The extent kinds known to the library, the checks every extent operation
 * makes on its object, and the shared default operations that kinds put in
 * the slots they have no use for.
 *
 * To add a kind, add its table to extentTables (by type code); that is the
 * only place that lists them.  Codes whose kind is not built here hold
 * NULL.
 */
#include "disklib/diskLib.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "disklib/blklstExtent.h"
#include "disklib/diskLibInt.h"
#include "disklib/nbdExtent.h"
#include "disklib/sparseExtent.h"
#include "disklib/vpcExtent.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Maps an extent type code to its table of functions, vets extent objects against those tables,
// and supplies default slots, a stub kind and helpers for names and file opening.
// DiskLibExtentGetInterface indexes the array with the type code itself, so the entries must stay
// in code order. One test kind may be registered beside the array, and lookups consult it first.
// The defaults for defragment, check and repair answer in the way the link's loops expect: a
// credited share, or NULL for no findings.
static const ExtentInterface *const extentTables[] = {
   /* TYPE_SPARSE */      &sparseExtentInterface,
   /* TYPE_FLAT */        &flatExtentInterface,
   /* TYPE_ZERO */        &zeroExtentInterface,
   /* TYPE_ZOLT */        &zoltExtentInterface,
   /* TYPE_VPCSPARSE */   &vpcSparseExtentInterface,
   /* TYPE_NBD */         &nbdExtentInterface,
   /* TYPE_VPCFLAT */     &vpcFlatExtentInterface,
   /* TYPE_LEGACYZOLT */  NULL,
   /* TYPE_ZOLTSPARSE */  &zoltExtentInterface,
   /* TYPE_BLKLST */      &blklstExtentInterface,
};

/* The tests' in-memory kind; nothing outside tests registers one. */
static const ExtentInterface *testKindIface;
// An own copy of the keyword, set whenever testKindIface is set and NULL otherwise.
static char *testKindKeyword;

// A new registration replaces the earlier one, and a NULL iface only removes it. keyword must not
// be the string DiskLibExtentTestKindKeyword returned, since that is freed before the copy is
// made.
void
DiskLibExtentRegisterTestKind(const char *keyword, const ExtentInterface *iface)
{
   free(testKindKeyword);
   testKindKeyword = NULL;
   testKindIface = NULL;
   if (iface != NULL) {
      ASSERT(keyword != NULL && *keyword != '\0');
      testKindKeyword = Util_SafeStrdup(keyword);
      testKindIface = iface;
   }
}

const ExtentInterface *
DiskLibExtentFindTestKind(const char *keyword)
{
   if (testKindIface == NULL || keyword == NULL || strcasecmp(keyword, testKindKeyword) != 0) {
      return NULL;
   }
   return testKindIface;
}

// The string belongs to this module and lasts until the next registration; it is NULL when no kind
// is registered.
const char *
DiskLibExtentTestKindKeyword(void)
{
   return testKindKeyword;
}

const ExtentInterface *
DiskLibExtentGetInterface(DiskLibExtentType type)
{
   if (type == TYPE_TESTKIND && testKindIface != NULL) {
      return testKindIface;
   }
   switch (type) {
   case TYPE_LEGACYZOLT:
   case TYPE_HESK:
      NOT_REACHED();
   default:
      break;
   }
   // The cast turns a negative code into a huge number, so one test covers both ends. With ten
   // entries, 9 passes while 10 and -1 do not.
   if ((unsigned)type >= ARRAYSIZE(extentTables)) {
      NOT_REACHED();
   }
   if (extentTables[type] == NULL) {
      NOT_IMPLEMENTED();
   }
   return extentTables[type];
}

Bool
DiskLibExtentIsKnownInterface(const void *iface)
{
   // NULL has to go first: the array holds a NULL for TYPE_LEGACYZOLT and testKindIface is NULL
   // without a test kind, so either would match.
   if (iface == NULL) {
      return FALSE;
   }
   if (iface == testKindIface) {
      return TRUE;
   }
   for (size_t i = 0; i < ARRAYSIZE(extentTables); i++) {
      if (extentTables[i] == iface) {
         return TRUE;
      }
   }
   return FALSE;
}

// own is the table of the kind making the check; NULL accepts any known kind, as the shared
// defaults need. An extent of a test kind fails once that kind is unregistered.
void
DiskLibExtentCheckObj(const DiskLibObject *obj, const ExtentInterface *own)
{
   ASSERT(obj != NULL);
   ASSERT(obj->type == DISKLIB_OBJECT_EXTENT);
   ASSERT(DiskLibExtentIsKnownInterface(obj->iface));
   ASSERT(own == NULL || obj->iface == own);
}

// Record and tail are one zeroed block, so a single free releases both. With recordSize 64 and
// topSize 16 the block has 80 bytes, clientData points at offset 64, and the word there holds the
// object's address.
DiskLibObject *
DiskLibExtentAllocObj(const ExtentInterface *iface, size_t recordSize, int32_t topSize)
{
   /* The tail's first word points back at the object, so it holds at least a pointer. */
   ASSERT(topSize >= (int32_t)sizeof(void *));
   // A multiple of the pointer size keeps the back pointer at the start of the tail aligned.
   ASSERT(recordSize >= sizeof(DiskLibObject) && recordSize % sizeof(void *) == 0);
   // Tested by subtraction so the sum cannot overflow; the total must fit the int32_t size field.
   ASSERT(recordSize <= (size_t)INT32_MAX - (size_t)topSize);

   size_t total = recordSize + (size_t)topSize;
   DiskLibObject *obj = (DiskLibObject *)Util_SafeCalloc(1, total);
   obj->type = DISKLIB_OBJECT_EXTENT;
   obj->size = (int32_t)total;
   obj->iface = iface;
   obj->clientData = (char *)obj + recordSize;
   *(void **)obj->clientData = obj;
   return obj;
}

void
DiskLibExtentFreeInfo(ExtentInfo *info)
{
   if (info != NULL) {
      free(info->fileName);
      free(info);
   }
}

// The name is copied, and the caller releases the result with DiskLibExtentFreeInfo.
ExtentInfo *
DiskLibExtentNewInfo(const char *fileName, SectorType length, uint64_t spaceUsed,
                     DiskLibExtentType type)
{
   ExtentInfo *info = (ExtentInfo *)Util_SafeCalloc(1, sizeof *info);
   info->fileName = Util_SafeStrdup(fileName);
   info->length = length;
   info->spaceUsed = spaceUsed;
   info->extentType = type;
   return info;
}

// *fileName must be NULL or a heap string, because it is freed and replaced by a copy. info keeps
// its own name.
void
DiskLibExtentTakeInfoName(char **fileName, const ExtentInfo *info)
{
   ASSERT(info != NULL && info->fileName != NULL);
   char *name = Util_SafeStrdup(info->fileName);
   free(*fileName);
   *fileName = name;
}

DiskLibError
DoNothingExtentIsCreateParamValid(const DiskLibExtentCreateParam *)
{
   return DISKLIBERR_SUCCESS;
}

void
DoNothingExtentCreateSpaceRequired(const DiskLibExtentCreateParam *, SpaceReqNode **,
                                   Bool *fitsOnFileSystem)
{
   ASSERT(fitsOnFileSystem != NULL);
   *fitsOnFileSystem = TRUE;
}

DiskLibError
DoNothingExtentCreate(const DiskLibExtentCreateParam *ecp, DiskLibCipherCtx *, SectorType,
                      ProgressRecord *)
{
   ASSERT(ecp != NULL);
   return DISKLIBERR_SUCCESS;
}

void
DoNothingExtentWriteDescriptorLine(const DiskLibExtentCreateParam *, const char *, char **)
{
   NOT_REACHED();
}

char *
DoNothingExtentGetExtentLine(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   return Util_SafeStrdup("");
}

SectorType
DoNothingExtentEmbeddedDescriptorOffset(const DiskLibExtentCreateParam *)
{
   NOT_REACHED();
}

DiskLibError
DoNothingExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DoNothingExtentGetFragmentation(DiskLibObject *extentObj, uint32_t *numFragmented,
                                uint32_t *numAllocated)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(numFragmented != NULL && numAllocated != NULL);
   *numFragmented = 0;
   *numAllocated = 0;
   return DISKLIBERR_SUCCESS;
}

/*
 * Nothing to reorder: credit the extent's whole share of the link's record
 * at once.  An extent of no length has no share; touching the record then
 * could reach a record the other extents already completed and freed.
 */
DiskLibError
DoNothingExtentDefragment(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                          ProgressRecord *)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(completionRecord != NULL);

   ExtentInfo *info = NULL;
   const ExtentInterface *iface = (const ExtentInterface *)extentObj->iface;
   DiskLibError err = iface->GetInfo(extentObj, &info);
   uint64_t bytes = DiskLib_IsSuccess(err) ? info->length * DISKLIB_SECTOR_SIZE : 0;
   DiskLibExtentFreeInfo(info);
   // A failed GetInfo is reported with 0 bytes, so its error still reaches the record; only a
   // successful length of 0 skips the update.
   if (bytes != 0 || !DiskLib_IsSuccess(err)) {
      DiskLinkCompletionRecordUpdate(completionRecord, bytes, err);
   }
   return DISKLIBERR_ASYNC;
}

// Shrinking has nothing to do either, so the whole share is credited in the same way; the parent
// flag and the mode play no part.
DiskLibError
DoNothingExtentShrink(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                      ProgressRecord *progressRecord, Bool, int)
{
   return DoNothingExtentDefragment(extentObj, completionRecord, progressRecord);
}

Bool
DoNothingExtentGetWorkNeeded(WorkOperation op, DiskLibObject *extentObj, SectorType *outWork)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(op == OP_DEFRAGMENT || op == OP_SHRINK);
   ASSERT(outWork != NULL);
   *outWork = 0;
   return TRUE;
}

// *extentPrivate stays NULL, which DiskLinkCheck takes as no findings and DiskLinkRepair skips.
DiskLibError
DoNothingExtentCheck(DiskLibObject *extentObj, DiskLibConsistencyError *, void **extentPrivate)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(extentPrivate != NULL && *extentPrivate == NULL);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DoNothingExtentRepair(DiskLibObject *extentObj, void *)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   return DISKLIBERR_SUCCESS;
}

void
DoNothingExtentCheckResultsFree(void *)
{
}

DiskLibError
DoNothingExtentGetLegacyInfo(DiskLibObject *, LegacyInfo **)
{
   NOT_REACHED();
}

DiskLibError
DoNothingExtentSetLegacyInfo(DiskLibObject *, const LegacyInfo *)
{
   NOT_REACHED();
}

DiskLibError
DoNothingExtentSetPerformanceHint(DiskLibObject *extentObj, DiskLibPerformanceHint)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   return DISKLIBERR_SUCCESS;
}

void
DoNothingExtentFlushMetadata(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, NULL);
}

// The bitmap and the size are left as they were. DiskLinkGetAllocatedSize starts each size at 0,
// so this extent adds nothing to its sum.
DiskLibError
DoNothingExtentGetAllocatedSize(DiskLibObject *extentObj, uint32_t, BitVector *, SectorType *)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   NOT_TESTED();
   return DISKLIBERR_SUCCESS;
}

DiskLibError
ZoltExtentStubOpen(uint32_t, DiskLibPermission, const char *, const char *, int32_t,
                   SectorType, SectorType, DiskLibCipherCtx *, DiskLibObject **)
{
   Warning("ZoltExtentOpen: Zolt not supported on this product.\n");
   return DISKLIBERR_NOTSUPPORTED;
}

// The refusal has to come from here: the Create slot of the same table is DoNothingExtentCreate,
// which reports success without creating anything.
DiskLibError
ZoltExtentStubIsCreateParamValid(const DiskLibExtentCreateParam *ecp)
{
   /* The table serves both cluster types, so either may be asked about. */
   ASSERT(ecp != NULL);
   ASSERT(ecp->type == TYPE_ZOLT || ecp->type == TYPE_ZOLTSPARSE);
   return DISKLIBERR_NOTSUPPORTED;
}

Bool
ZoltExtentIsZolt(const char *)
{
   return FALSE;
}

DiskLibError
ZoltStubCombine(void *, uint32_t, uint32_t)
{
   return DISKLIBERR_NOTSUPPORTED;
}

DiskLibError
ZoltStubOnOpen(void)
{
   return DISKLIBERR_SUCCESS;
}

DiskLibError
ZoltStubOnClose(void)
{
   return DISKLIBERR_SUCCESS;
}

/*
 * Open always fails, so the slots behind it are never reached; the ones the
 * creation path asks without an object keep their defaults.
 */
const ExtentInterface zoltExtentInterface = {
   "zolt",
   ZoltExtentStubOpen,
   NULL,                                      /* Close */
   NULL,                                      /* RWv */
   NULL,                                      /* DoRWv */
   ZoltExtentStubIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   NULL,                                      /* WriteDescriptorLine */
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   NULL,                                      /* GetInfo */
   NULL,                                      /* SetInfo */
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   DoNothingExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   NULL,                                      /* Wait */
   DoNothingExtentSetPerformanceHint,
   NULL,                                      /* FlushMetadata */
   NULL,                                      /* GetAllocatedSize */
};

// A full path, or a missing or empty base, leaves name as it is. Base "/vm" and name "a.vmdk" give
// "/vm/a.vmdk".
std::string
DiskLibExtentJoinPath(const char *base, const std::string &name)
{
   return base == NULL || base[0] == '\0' || File_IsFullPath(name.c_str())
             ? name
             : std::string(base) + "/" + name;
}

// *mgrUsed is set on failure too and names the manager tried last, whose error is returned. It
// points at an option string that is not copied, so the caller must not free it.
AIOMgrError
DiskLibExtentOpenFile(const char *path, uint32_t diskOpenFlags, const char *logPrefix,
                      AIOHandle *handle, const char **mgrUsed)
{
   const char *simpleMgr = diskLibMiscOptions.defaultSimpleAioMgr;
   int access = FILEIO_OPEN_ACCESS_READ;
   if ((diskOpenFlags & DISKLIB_OPEN_RDONLY) == 0) {
      access |= FILEIO_OPEN_ACCESS_WRITE;
   }
   if ((diskOpenFlags & DISKLIB_OPEN_SYNC) != 0) {
      access |= FILEIO_ACCESS_SYNC;
   }
   const char *mgr = (diskOpenFlags & DISKLIB_OPEN_BUFFERED) != 0
                        ? simpleMgr
                        : diskLibMiscOptions.defaultUnbufAioMgr;
   AIOMgrError aioErr = AIOMgr_Open(handle, path, access, AIO_OPEN, mgr);
   // A retry makes sense only with a different manager, so a buffered open, which already used
   // simpleMgr, is not tried twice. The names are compared without regard to case.
   if (!AIOMgr_IsSuccess(aioErr) && strcasecmp(mgr, simpleMgr) != 0) {
      Warning("%sOpening unbuffered failed; trying Simple\n", logPrefix);
      mgr = simpleMgr;
      aioErr = AIOMgr_Open(handle, path, access, AIO_OPEN, mgr);
   }
   *mgrUsed = mgr;
   return aioErr;
}

// Gives the bare file name when the file lies in dir, else the whole path: "/vm/a.vmdk" with dir
// "/vm" becomes "a.vmdk", and with "/other" or NULL it stays. Directories are compared as text, so
// another spelling of the same one keeps the path.
std::string
DiskLibExtentLineName(const char *path, const char *dir)
{
   char *fileDir = NULL;
   char *base = NULL;
   File_GetPathName(path, &fileDir, &base);
   // std::string takes its own copy here, so base can be freed before the return.
   std::string name = dir != NULL && strcmp(fileDir, dir) == 0 ? base : path;
   free(fileDir);
   free(base);
   return name;
}
