/*
 * Creation of sparse extent files, their descriptor text, and the empty
 * copy of an open extent that defragmentation and shrinking fill.
 *
 * A new file holds the header, the zeroed descriptor area, the redundant
 * and the primary metadata copy with every table allocated, and zero fill
 * up to overHead; it ends exactly there.  A file of the older format holds
 * its four-sector header, the directory and, unless tables are made on
 * first write, every table, rounded to nothing.
 */
#include "disklib/sparseExtent.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseUtil.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

// Lays out new, empty sparse extent files and rebuilds creation parameters from an open extent, so
// that a defragmenting or shrinking copy starts with the same shape. SparseExtentCreate drives the
// layout through one running sector position: the static writers take a pointer to it, write at it
// and move it on, so their order is the on-disk order. The header is written first and already
// records where the later pieces will land, so its offsets, the write order and
// SparseExtentOverheadInSectors must change together. SparseExtentCreateExtentFromExtent chains
// the rest: SparseExtentGetEcp, SparseExtentCreate, an open of the result, then a copy of the
// descriptor text.
#define LOGPREFIX "DISKLIB-SPARSE: "

/* Largest zero block written at once while laying out the metadata. */
#define SPARSE_CREATE_CHUNK (1u << 20)

// v & (v - 1) clears the lowest set bit, so nothing remains when there was just one: 8 & 7 is 0,
// but 12 & 11 is 8. Zero would pass that test too and is excluded first.
static Bool
IsPowerOfTwo(uint64_t v)
{
   return v != 0 && (v & (v - 1)) == 0;
}

// Checks parameters without touching a file. Each branch ands its own rule into ok, so a bad
// length or grain size found first cannot be undone later. The two formats exclude each other's
// fields: the older one needs a magic and has no embedded descriptor, the newer one takes neither
// a magic nor tables made on first write.
DiskLibError
SparseExtentIsCreateParamValid(const DiskLibExtentCreateParam *ecp)
{
   ASSERT(ecp != NULL && ecp->type == TYPE_SPARSE);
   const Bool hasMagic = ecp->u.sparse.legacyMagic != NULL;
   Bool ok = ecp->length < ((uint64_t)1 << 32) && ecp->u.sparse.grainSize >= 8 &&
             IsPowerOfTwo(ecp->u.sparse.grainSize);
   if (ecp->u.sparse.slt == SLTYPE_NOLEGACY) {
      if (hasMagic) {
         NOT_TESTED();
      }
      ok = ok && !hasMagic && !ecp->u.sparse.dynamicAllocGT;
   } else if (ecp->u.sparse.slt == SLTYPE_LEGACY) {
      if (!hasMagic || ecp->u.sparse.embeddedDescSize != 0) {
         NOT_TESTED();
      }
      ok = ok && hasMagic && ecp->u.sparse.embeddedDescSize == 0;
   } else {
      ok = FALSE;
   }
   return DiskLib_MakeError(ok ? DISKLIBERR_SUCCESS : DISKLIBERR_INVAL, 0);
}

// Sectors in front of the first grain. The newer format counts the metadata twice, whether or not
// the redundant flag is set, because both copies are written in either case. It then rounds up to
// a whole grain: header 1, descriptor 20 and metadata 100 with grain 128 give 221, hence 256. The
// older format has one copy and no rounding.
SectorType
SparseExtentOverheadInSectors(const DiskLibExtentCreateParam *ecp)
{
   SectorType meta = SparseUtil_GrainMetadataSizeInSectorsFromEcp(ecp);
   if (ecp->u.sparse.slt == SLTYPE_LEGACY) {
      return SparseUtil_LegacyHdrNumSectors() + meta;
   }
   ASSERT(!ecp->u.sparse.dynamicAllocGT);
   SectorType g = ecp->u.sparse.grainSize;
   return SparseUtilCeilDiv(SparseUtil_HdrNumSectors() + ecp->u.sparse.embeddedDescSize +
                               2 * meta,
                            g) *
          g;
}

// Two different sizes matter here. The space request covers the overhead alone, since grains take
// space when they are first written. The file system limit is checked against the fully grown
// file: with an overhead of 256, a length of 4194047 passes at once, and one sector more depends
// on large file support.
void
SparseExtentCreateSpaceRequired(const DiskLibExtentCreateParam *ecp, SpaceReqNode **srlist,
                                Bool *fitsOnFileSystem)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL && fitsOnFileSystem != NULL);
   SectorType overhead = SparseExtentOverheadInSectors(ecp);
   DiskLibInternal_AddToSpaceReqList(srlist, ecp->backingFile, overhead);
   /* 0x400000 sectors: 2 GB, the largest file every file system takes. */
   *fitsOnFileSystem =
      overhead + ecp->length < 0x400000 || File_SupportsLargeFiles(ecp->backingFile);
}

/* Zeros from sector pos on, numSectors long, in bounded blocks. */
static DiskLibError
SparseCreateWriteZeros(AIOHandle h, SectorType pos, SectorType numSectors)
{
   uint64_t left = numSectors * DISKLIB_SECTOR_SIZE;
   uint64_t off = pos * DISKLIB_SECTOR_SIZE;
   // One zero buffer serves all the writes, so memory stays bounded however large the area is.
   // With 512-byte sectors, 5120 sectors go out as 1 MB, 1 MB and 512 KB. For a length of zero
   // nothing is allocated or written and the result is success.
   size_t chunk = (size_t)std::min<uint64_t>(left, SPARSE_CREATE_CHUNK);
   void *zeros = chunk > 0 ? SparseUtil_AlignedCalloc(chunk) : NULL;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   while (left > 0 && DiskLib_IsSuccess(err)) {
      uint64_t n = std::min<uint64_t>(left, chunk);
      err = SparseUtil_RWBlock(h, n, OP_WRITE, zeros, off);
      off += n;
      left -= n;
   }
   free(zeros);
   return err;
}

/*
 * One metadata copy at sector p: the directory listing every table, all
 * tables zero; with tables made on first write, the directory of zeros alone.
 */
static DiskLibError
SparseCreateGD(AIOHandle h, const DiskLibExtentCreateParam *ecp, SectorType *p)
{
   // Entries are computed from the incoming *p, so calling this twice gives two directories that
   // differ, one for each position. *p moves past the copy even when a write fails; callers must
   // check the error before they use it again.
   SectorType numGDEs = SparseUtil_NumGDEsFromEcp(ecp);
   SectorType gdSectors = SparseUtil_GDSizeInSectorsFromEcp(ecp);
   // The header stores this same option as its entries per table. The option must not change
   // between writing the header and this call, or the tables would be laid out for a different
   // size than the header states.
   SectorType gtSectors = SparseUtil_GTSizeInSectors(ecp->u.sparse.slt == SLTYPE_LEGACY
                                                        ? LEGACY_NUMGTESPERGT
                                                        : diskLibMiscOptions.defaultGTEsPerGT);
   SectorType meta = SparseUtil_GrainMetadataSizeInSectorsFromEcp(ecp);
   if (gdSectors == 0) {
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   GDE *gd = (GDE *)SparseUtil_AlignedCalloc((size_t)(gdSectors * DISKLIB_SECTOR_SIZE));
   // With dynamicAllocGT the loop body never runs and the entries stay 0, which
   // SparseLegacyHasMissingTable later reads as a table not made yet.
   for (SectorType i = 0; i < numGDEs && !ecp->u.sparse.dynamicAllocGT; i++) {
      SparseEntrySet(gd, (uint32_t)i, SparseUtil_ComputeGDE(*p, gdSectors, gtSectors, i));
   }
   DiskLibError err = SparseUtil_RWBlock(h, gdSectors * DISKLIB_SECTOR_SIZE, OP_WRITE, gd,
                                         *p * DISKLIB_SECTOR_SIZE);
   free(gd);
   if (DiskLib_IsSuccess(err)) {
      err = SparseCreateWriteZeros(h, *p + gdSectors, meta - gdSectors);
   }
   *p += meta;
   return err;
}

// Fills in the header before anything it points to exists. With *p = 0, a descriptor of 20 and
// metadata of 100 sectors, the descriptor is at 1, the redundant directory at 21 and the primary
// one at 121. The buffer starts zeroed, so fields not set here are written as zero.
static DiskLibError
SparseCreateSparseHeader(AIOHandle h, const DiskLibExtentCreateParam *ecp, SectorType *p)
{
   SectorType meta = SparseUtil_GrainMetadataSizeInSectorsFromEcp(ecp);
   SectorType descSize = ecp->u.sparse.embeddedDescSize;
   SparseExtentHeader *hdr = (SparseExtentHeader *)SparseUtil_AlignedCalloc(sizeof *hdr);
   SparseHdr_SetMagicNumber(hdr, SPARSE_MAGICNUMBER);
   SparseHdr_SetVersion(hdr, 1);
   SparseHdr_SetFlags(hdr, SPARSEFLAG_VALID_NEWLINE_DETECTOR |
                              (diskLibMiscOptions.redundantGrainMetadata
                                  ? SPARSEFLAG_USE_REDUNDANT
                                  : 0));
   SparseHdr_SetCapacity(hdr, ecp->length);
   SparseHdr_SetGrainSize(hdr, ecp->u.sparse.grainSize);
   SparseHdr_SetNumGTEsPerGT(hdr, diskLibMiscOptions.defaultGTEsPerGT);
   SparseHdr_SetOverHead(hdr, SparseExtentOverheadInSectors(ecp));
   SparseHdr_SetNewlineChars(hdr);
   // Without an embedded descriptor both fields stay 0, and SparseExtentCreateExtentFromExtent
   // takes a size of 0 to mean there is no text to copy.
   if (descSize != 0) {
      SparseHdr_SetDescriptorOffset(hdr, *p + 1);
      SparseHdr_SetDescriptorSize(hdr, descSize);
   }
   SparseHdr_SetRgdOffset(hdr, *p + 1 + descSize);
   SparseHdr_SetGdOffset(hdr, *p + 1 + descSize + meta);
   DiskLibError err =
      SparseUtil_RWBlock(h, sizeof hdr->bytes, OP_WRITE, hdr->bytes, *p * DISKLIB_SECTOR_SIZE);
   free(hdr);
   *p += 1;
   return err;
}

/* Header, directory and tables of an older-format file; it ends where they do. */
static DiskLibError
SparseCreateLegacy(AIOHandle h, const DiskLibExtentCreateParam *ecp, SectorType *p)
{
   DiskLibError err = SparseExtentCreateLegacyHeader(h, ecp, SparseExtentOverheadInSectors(ecp), p);
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "Failed to create legacy header: %d\n", (int)err);
      return err;
   }
   err = SparseCreateGD(h, ecp, p);
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "Failed to create GD: %d\n", (int)err);
   }
   return err;
}

// Creates the file and leaves it closed; on success it is ready to be opened. The caller keeps
// ownership of ecp. The unnamed parameters have no effect here.
DiskLibError
SparseExtentCreate(const DiskLibExtentCreateParam *ecp, DiskLibCipherCtx *, SectorType,
                   ProgressRecord *)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL && ecp->type == TYPE_SPARSE);
   const Bool legacy = ecp->u.sparse.slt == SLTYPE_LEGACY;
   // The older format needs its magic; any type other than the two known ones is refused. This and
   // the next check come before the open, so a refusal leaves nothing on disk.
   if (legacy ? ecp->u.sparse.legacyMagic == NULL : ecp->u.sparse.slt != SLTYPE_NOLEGACY) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   ASSERT(legacy || !ecp->u.sparse.dynamicAllocGT);
   // The older format skips this check because its tables have the fixed size LEGACY_NUMGTESPERGT
   // and do not depend on the option.
   if (!legacy &&
       !DiskLib_IsSuccess(SparseExtentCheckNumGTEsPerGT(diskLibMiscOptions.defaultGTEsPerGT))) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }

   /* Exclusive create: never opens, follows or truncates what is already there. */
   AIOHandle h = NULL;
   AIOMgrError aioErr = AIOMgr_Open(&h, ecp->backingFile,
                                    FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                    AIO_OPEN_CREATE_SAFE, diskLibMiscOptions.defaultSimpleAioMgr);
   // Returns without the unlink at the end: when the exclusive create failed because the name was
   // taken, that file belongs to someone else and must stay.
   if (!AIOMgr_IsSuccess(aioErr)) {
      DiskLibError err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      Log(LOGPREFIX "failed to create backing file \"%s\" (%d)\n", ecp->backingFile, (int)err);
      return err;
   }

   SectorType p = 0;
   DiskLibError err = legacy ? SparseCreateLegacy(h, ecp, &p) : SparseCreateSparseHeader(h, ecp, &p);
   if (!legacy && !DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "Failed to create sparse header: %d\n", (int)err);
   }
   if (DiskLib_IsSuccess(err) && !legacy && ecp->u.sparse.embeddedDescSize != 0) {
      err = SparseCreateWriteZeros(h, p, ecp->u.sparse.embeddedDescSize);
      p += ecp->u.sparse.embeddedDescSize;
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "Failed to create embedded descriptor: %d\n", (int)err);
      }
   }
   // The position is now 1 + descriptor size, the redundant offset in the header. The second call
   // below starts one metadata copy further on, at the primary offset.
   if (DiskLib_IsSuccess(err) && !legacy) {
      err = SparseCreateGD(h, ecp, &p);
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "Failed to create primary GD: %d\n", (int)err);
      }
   }
   if (DiskLib_IsSuccess(err) && !legacy) {
      err = SparseCreateGD(h, ecp, &p);
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "Failed to create secondary GD: %d\n", (int)err);
      }
   }
   // Writing the last byte of the rounded area extends the file, and the gap before it reads as
   // zeros. With p = 221 and grain 128, p becomes 256 and the byte goes to offset 131071, so the
   // file ends at the recorded overHead. If p is already a multiple, the byte hits metadata that
   // is zero anyway.
   if (DiskLib_IsSuccess(err) && !legacy) {
      SectorType g = ecp->u.sparse.grainSize;
      p = SparseUtilCeilDiv(p, g) * g;
      uint8_t zero = 0;
      err = SparseUtil_RWBlock(h, 1, OP_WRITE, &zero, p * DISKLIB_SECTOR_SIZE - 1);
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "Failed to grow file: %d\n", (int)err);
      }
   }
   AIOMgr_Close(h);
   // A partly laid out file is removed once its handle is closed. A failing unlink is just logged,
   // so the caller still gets the error that stopped the creation.
   if (!DiskLib_IsSuccess(err) && File_Unlink(ecp->backingFile) != 0) {
      Log(LOGPREFIX "line %d\n", __LINE__);
      Log(LOGPREFIX "failed to unlink '%s'\n", ecp->backingFile);
   }
   return err;
}

// The caller owns the string returned in *line and must free it. The temporary name lives until
// the end of the full expression, so its c_str() stays valid during the formatting.
void
SparseExtentWriteDescriptorLine(const DiskLibExtentCreateParam *ecp, const char *basePath,
                                char **line)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL && line != NULL);
   *line = Str_Asprintf(NULL, "SPARSE \"%s\"\n",
                        DiskLibExtentLineName(ecp->backingFile, basePath).c_str());
   ASSERT_MEM_ALLOC(*line);
}

// Returns the quoted name alone, without the SPARSE keyword or a newline. That is the same form in
// which SparseExtentCreateExtentFromExtent passes a file name to Open. The caller frees the
// result.
char *
SparseExtentGetExtentLine(DiskLibObject *extentObj)
{
   ASSERT(extentObj != NULL && extentObj->iface == &sparseExtentInterface);
   const SparseExtent *se = (const SparseExtent *)extentObj;
   char *line =
      Str_Asprintf(NULL, "\"%s\"", DiskLibExtentLineName(se->backingFile, se->basePath).c_str());
   ASSERT_MEM_ALLOC(line);
   return line;
}

// Must agree with the descriptor offset that SparseCreateSparseHeader stores for a header at
// sector 0. Asking for it without an embedded descriptor is a caller error.
SectorType
SparseExtentEmbeddedDescriptorOffset(const DiskLibExtentCreateParam *ecp)
{
   ASSERT(ecp != NULL && ecp->type == TYPE_SPARSE && ecp->u.sparse.embeddedDescSize != 0);
   return SparseUtil_HdrNumSectors();
}

// Builds parameters that own their strings, to be released with SparseExtentFreeEcp. The zeroed
// allocation supplies what each branch leaves out: no magic for the newer format, no descriptor
// size for the older one, and dynamicAllocGT off for both until the caller decides. The number of
// entries per table is not carried over; SparseExtentCreate takes it from the options.
DiskLibExtentCreateParam *
SparseExtentGetEcp(const SparseExtent *se)
{
   DiskLibExtentCreateParam *ecp = (DiskLibExtentCreateParam *)Util_SafeCalloc(1, sizeof *ecp);
   ecp->backingFile = Util_SafeStrdup(se->backingFile);
   ecp->type = TYPE_SPARSE;
   ecp->perm = PERM_FIRST;
   if (se->header != NULL) {
      ecp->length = SparseHdr_Capacity(se->header);
      ecp->u.sparse.grainSize = SparseHdr_GrainSize(se->header);
      ecp->u.sparse.embeddedDescSize = SparseHdr_DescriptorSize(se->header);
      ecp->u.sparse.slt = SLTYPE_NOLEGACY;
   } else {
      ASSERT(se->legacyHeader != NULL);
      ecp->length = SparseExtentGetExtentCapacity(se);
      ecp->u.sparse.grainSize = LegacyHdr_GrainSize(se->legacyHeader);
      ecp->u.sparse.slt = SLTYPE_LEGACY;
      ecp->u.sparse.legacyMagic = SparseExtentLegacyCreateMagic(se);
   }
   return ecp;
}

/* TRUE when some grain table of an older-format extent was never made. */
static Bool
SparseLegacyHasMissingTable(const SparseExtent *se)
{
   // Without a loaded directory the loop does not run and the answer is FALSE, which makes a copy
   // with its tables allocated.
   const GDCache *gd = se->metaData != NULL ? se->metaData->gdCache : NULL;
   for (int32_t i = 0; gd != NULL && i < gd->numGDEs; i++) {
      if (SparseGDCacheGetGDE(gd, (uint32_t)i) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

// Accepts NULL. It reads the sparse member of the union and frees the magic, so it suits
// parameters whose strings were allocated, as SparseExtentGetEcp does, not ones pointing at
// literals.
void
SparseExtentFreeEcp(DiskLibExtentCreateParam *ecp)
{
   if (ecp != NULL) {
      free((char *)ecp->backingFile);
      free(ecp->u.sparse.legacyMagic);
      free(ecp);
   }
}

/* Room for size bytes next to path. */
static Bool
SparseHasRoom(const std::string &path, uint64_t size)
{
   int64_t avail = File_GetFreeSpace(path.c_str());
   // A negative value means the free space is unknown and counts as no room. The sign has to be
   // tested before the cast, since -1 would turn into the largest unsigned value and pass.
   return avail >= 0 && (uint64_t)avail >= size;
}

// Returns an open, empty extent shaped like se, with the descriptor text copied but no grains.
// *newExtent stays NULL unless every step succeeds.
DiskLibError
SparseExtentCreateExtentFromExtent(SparseExtent *se, SparseExtent **newExtent)
{
   ASSERT(newExtent != NULL);
   *newExtent = NULL;
   const char *ext = diskLibMiscOptions.tmpShrinkDefragExtension;
   std::string target = std::string(se->backingFile) + ext;

   uint64_t size = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(se->aioHandle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // The room asked for is the present length of the old file, not its capacity. If it is lacking
   // next to the extent, the same file name is tried in the alternative directory, when one is
   // configured.
   if (!SparseHasRoom(target, size)) {
      Log(LOGPREFIX "Not enough space for '%s'\n", target.c_str());
      const char *alt = diskLibMiscOptions.altShrinkDefragDirectory;
      if (alt == NULL || *alt == '\0') {
         return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
      }
      char *dir = NULL;
      char *base = NULL;
      File_GetPathName(se->backingFile, &dir, &base);
      free(dir);
      size_t n = strlen(alt);
      // alt is known to be non-empty here, so alt[n - 1] exists. "/scratch" gains a slash before
      // the name, "/scratch/" does not.
      target = std::string(alt) + (alt[n - 1] == '/' ? "" : "/") + base + ext;
      free(base);
      if (!SparseHasRoom(target, size)) {
         Log(LOGPREFIX "Not enough space.  You need %llu bytes free.\n",
             (unsigned long long)size);
         return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
      }
   }

   /* A leftover copy goes; a link, directory or device at that name is not ours to remove. */
   struct stat st;
   // lstat looks at the name itself, so a link is seen as a link and left alone. A name that could
   // not be cleared is just logged here, because the exclusive create below then fails on it.
   if (lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || unlink(target.c_str()) != 0) {
         Log(LOGPREFIX "failed to unlink '%s'\n", target.c_str());
      }
   }

   DiskLibExtentCreateParam *ecp = SparseExtentGetEcp(se);
   free((char *)ecp->backingFile);
   ecp->backingFile = Util_SafeStrdup(target.c_str());
   /* Tables made on first use stay so: a copy never grows by tables nobody needed. */
   ecp->u.sparse.dynamicAllocGT = se->legacyHeader != NULL && SparseLegacyHasMissingTable(se);
   DiskLibError err = SparseExtentCreate(ecp, NULL, 0, NULL);
   // Released before the result is checked, so success and failure both free it.
   SparseExtentFreeEcp(ecp);
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
      return err;
   }

   DiskLibObject *obj = NULL;
   std::string line = "\"" + target + "\"";
   err = sparseExtentInterface.Open(se->openFlags, PERM_RW,
                                    line.c_str(), "", (int32_t)sizeof(void *), se->offset, 0,
                                    se->cipherCtx, &obj);
   // The new file holds no data yet, so it is deleted when it cannot be opened.
   if (!DiskLib_IsSuccess(err)) {
      if (File_Unlink(target.c_str()) != 0) {
         Log(LOGPREFIX "line %d\n", __LINE__);
         Log(LOGPREFIX "failed to unlink '%s'\n", target.c_str());
      }
      return err;
   }
   SparseExtent *copy = (SparseExtent *)obj;
   copy->needsSync = TRUE;   /* it is to be filled */

   // SparseExtentCreate left the descriptor area zeroed, so the text is brought over here. The
   // sizes match because the parameters came from the old header, while each side's offset is read
   // from its own header. An older-format extent yields 0 and skips this.
   SectorType descSize = se->header != NULL ? SparseHdr_DescriptorSize(se->header) : 0;
   if (descSize != 0) {
      uint64_t bytes = descSize * DISKLIB_SECTOR_SIZE;
      void *buf = SparseUtil_AlignedCalloc((size_t)bytes);
      err = SparseUtil_RWBlock(se->aioHandle, bytes, OP_READ, buf,
                               SparseHdr_DescriptorOffset(se->header) * DISKLIB_SECTOR_SIZE);
      if (DiskLib_IsSuccess(err)) {
         err = SparseUtil_RWBlock(copy->aioHandle, bytes, OP_WRITE, buf,
                                  SparseHdr_DescriptorOffset(copy->header) * DISKLIB_SECTOR_SIZE);
      }
      free(buf);
      if (!DiskLib_IsSuccess(err)) {
         sparseExtentInterface.Close(obj);
         NOT_TESTED();
         return err;
      }
   }
   *newExtent = copy;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}
