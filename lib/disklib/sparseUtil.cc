/*
 * Sparse extent metadata helpers: sizes, placement, synchronous table I/O,
 * the table walk and the dumps.
 */
#include "disklib/sparseUtil.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "disklib/sparseCache.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Works out the size and place of a sparse extent's grain directory and grain tables, moves them
// between memory and file, walks the tables and logs their contents. The size functions all reduce
// to one rounding-up division, with thin wrappers that take their inputs from an open extent or
// from create parameters. Transfers funnel into one vectored read/write routine that turns an AIO
// status into a DiskLibError. An extent carries either a sparse header or a legacy header, and
// most branches here turn on which one is set. The walk needs the extent's grain directory cache
// to be loaded first, while the dumps read the directory from the file themselves.
#define SPUTIL "DISKLIB-SPUTIL: "

/* Tables per request of the walk. */
#define SCAN_MAX_GTS 32

// Returns a zeroed buffer aligned to SPARSE_BUFFER_ALIGN, which the caller releases with free(). A
// size of 0 still yields a valid one-byte allocation, so an extent with no directory entries needs
// no special case.
void *
SparseUtil_AlignedCalloc(size_t size)
{
   void *p = NULL;
   // posix_memalign need not leave p defined on failure, so p is reset to NULL for the check below
   // to catch it.
   if (posix_memalign(&p, SPARSE_BUFFER_ALIGN, size == 0 ? 1 : size) != 0) {
      p = NULL;
   }
   ASSERT_MEM_ALLOC(p);
   memset(p, 0, size);
   return p;
}

// Rounds up by testing the remainder instead of computing (a + b - 1) / b, whose sum could wrap
// for a large a. For example 1025 / 512 gives 2 + 1 = 3, 1024 / 512 gives 2, and a = 0 gives 0.
SectorType
SparseUtilCeilDiv(SectorType a, SectorType b)
{
   ASSERT(b != 0);
   return a / b + (a % b != 0);
}

// One directory entry covers grainSize * numGTEsPerGT sectors. With grains of 128 sectors and 512
// entries per table that is 65536 sectors, so a capacity of 65537 needs 2 entries. A zero grain
// size or table size trips the divisor assertion.
SectorType
SparseUtilNumGDEs(SectorType capacity, SectorType grainSize, uint32_t numGTEsPerGT)
{
   return SparseUtilCeilDiv(capacity, grainSize * numGTEsPerGT);
}

// One table entry stands for one grain, and a partial grain at the end of the capacity counts as a
// full one.
SectorType
SparseUtil_NumGTEs(SectorType capacity, SectorType grainSize)
{
   return SparseUtilCeilDiv(capacity, grainSize);
}

// An entry takes 4 bytes and a table is rounded up to whole sectors: 512 entries make 2048 bytes
// or 4 sectors, 128 entries make exactly 1. The cast keeps the multiplication in SectorType.
SectorType
SparseUtil_GTSizeInSectors(uint32_t numGTEsPerGT)
{
   return SparseUtilCeilDiv((SectorType)numGTEsPerGT * 4, DISKLIB_SECTOR_SIZE);
}

// The directory is rounded up to whole sectors too: 200 entries are 800 bytes, hence 2 sectors.
SectorType
SparseUtilGDSizeInSectors(SectorType capacity, SectorType grainSize, uint32_t numGTEsPerGT)
{
   return SparseUtilCeilDiv(SparseUtilNumGDEs(capacity, grainSize, numGTEsPerGT) * 4,
                            DISKLIB_SECTOR_SIZE);
}

// Counts one directory plus, unless tables are allocated on demand, all of its tables. With 200
// tables of 512 entries this is 2 + 200 * 4 = 802 sectors, or just 2 with dynamicAllocGT. A
// redundant copy is not included, so a caller that wants both must count it separately.
SectorType
SparseUtilGrainMetadataSizeInSectors(SectorType capacity, SectorType grainSize,
                                     uint32_t numGTEsPerGT, Bool dynamicAllocGT)
{
   SectorType size = SparseUtilGDSizeInSectors(capacity, grainSize, numGTEsPerGT);
   if (!dynamicAllocGT) {
      size += SparseUtilNumGDEs(capacity, grainSize, numGTEsPerGT) *
              SparseUtil_GTSizeInSectors(numGTEsPerGT);
   }
   return size;
}

// A sparse header yields the count by calculation, whereas a legacy header stores it and the
// stored number is used as it is.
SectorType
SparseUtil_NumGDEsFromExtent(const SparseExtent *extent)
{
   if (extent->header != NULL) {
      const SparseExtentHeader *h = extent->header;
      return SparseUtilNumGDEs(SparseHdr_Capacity(h), SparseHdr_GrainSize(h),
                               SparseHdr_NumGTEsPerGT(h));
   }
   ASSERT(extent->legacyHeader != NULL);
   return LegacyHdr_NumRootEntries(extent->legacyHeader);
}

// Needs a sparse header; a legacy extent trips the assertion.
SectorType
SparseUtil_GDSizeInSectorsFromExtent(const SparseExtent *extent)
{
   const SparseExtentHeader *h = extent->header;
   ASSERT(h != NULL);
   return SparseUtilGDSizeInSectors(SparseHdr_Capacity(h), SparseHdr_GrainSize(h),
                                    SparseHdr_NumGTEsPerGT(h));
}

// Sparse extents have all tables in place from the start, so tables are counted. Legacy extents
// gain tables as they grow, so only their directory is counted.
SectorType
SparseUtil_GrainMetadataSizeInSectorsFromExtent(const SparseExtent *extent)
{
   if (extent->header != NULL) {
      const SparseExtentHeader *h = extent->header;
      return SparseUtilGrainMetadataSizeInSectors(SparseHdr_Capacity(h), SparseHdr_GrainSize(h),
                                                  SparseHdr_NumGTEsPerGT(h), FALSE);
   }
   const LegacySparseHeader *l = extent->legacyHeader;
   ASSERT(l != NULL);
   return SparseUtilGrainMetadataSizeInSectors(LegacyHdr_TotalSectors(l), LegacyHdr_GrainSize(l),
                                               LEGACY_NUMGTESPERGT, TRUE);
}

// Gives the capacity the directory must span. A legacy extent that is not the root is sized by
// totalCapacity from its magic, not by its own length; every other case, including a legacy extent
// without magic, uses the length.
SectorType
SparseUtilGDCapacityFromEcp(const DiskLibExtentCreateParam *ecp)
{
   const LegacyCreateMagic *magic = ecp->u.sparse.legacyMagic;
   if (ecp->u.sparse.slt == SLTYPE_LEGACY && magic != NULL && !magic->isRoot) {
      return magic->totalCapacity;
   }
   return ecp->length;
}

static uint32_t
EcpNumGTEsPerGT(const DiskLibExtentCreateParam *ecp)
{
   // Only SLTYPE_NOLEGACY follows the configurable default; other types have a fixed table size.
   // The three create-parameter functions below share this choice and the capacity rule above, so
   // their results agree with one another.
   return ecp->u.sparse.slt == SLTYPE_NOLEGACY ? diskLibMiscOptions.defaultGTEsPerGT
                                               : LEGACY_NUMGTESPERGT;
}

SectorType
SparseUtil_NumGDEsFromEcp(const DiskLibExtentCreateParam *ecp)
{
   return SparseUtilNumGDEs(SparseUtilGDCapacityFromEcp(ecp), ecp->u.sparse.grainSize,
                            EcpNumGTEsPerGT(ecp));
}

SectorType
SparseUtil_GDSizeInSectorsFromEcp(const DiskLibExtentCreateParam *ecp)
{
   return SparseUtilGDSizeInSectors(SparseUtilGDCapacityFromEcp(ecp), ecp->u.sparse.grainSize,
                                    EcpNumGTEsPerGT(ecp));
}

// Unlike the variant for an open extent, this one takes the allocation mode from the create
// parameters.
SectorType
SparseUtil_GrainMetadataSizeInSectorsFromEcp(const DiskLibExtentCreateParam *ecp)
{
   return SparseUtilGrainMetadataSizeInSectors(SparseUtilGDCapacityFromEcp(ecp),
                                               ecp->u.sparse.grainSize, EcpNumGTEsPerGT(ecp),
                                               ecp->u.sparse.dynamicAllocGT);
}

// Common end point of the transfers in this code. Size must be nonzero and is passed separately
// from the vector, so callers have to keep it equal to the sum of the iov lengths.
DiskLibError
SparseUtil_RWBlockv(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op, struct iovec *iov,
                    int numIov, uint64_t byteOffset)
{
   ASSERT(size > 0);
   ASSERT(op == OP_READ || op == OP_WRITE);
   ASSERT(iov != NULL);
   // No completion callback is given, so the returned status is the only report of the outcome.
   AIOMgrError aioErr = AIOMgr_Queue(aioHandle, iov, numIov, op, byteOffset, size, 0, NULL,
                                     NULL);
   if (!AIOMgr_IsSuccess(aioErr)) {
      // The AIO status is kept as the detail of the error, so the caller can still tell the
      // underlying cause.
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

DiskLibError
SparseUtil_RWBlock(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op, void *buf,
                   uint64_t byteOffset)
{
   // This one-element vector lives in the stack frame, which relies on the transfer being over
   // when the call returns.
   struct iovec v = {buf, (size_t)size};
   return SparseUtil_RWBlockv(aioHandle, size, op, &v, 1, byteOffset);
}

// Moves the directory in one transfer between gd and the place named in the header. Only the
// entries are moved, without padding to a sector: 200 entries take 800 bytes, and gd must hold at
// least that much. Legacy extents have a single directory, so asking for the redundant one is an
// error of the caller.
DiskLibError
SparseUtil_RWGD(SparseExtent *extent, AIOMgrOpType op, Bool redundant, GDE *gd)
{
   uint64_t bytes;
   SectorType at;
   if (extent->header != NULL) {
      bytes = SparseUtil_NumGDEsFromExtent(extent) * 4;
      at = redundant ? SparseHdr_RgdOffset(extent->header) : SparseHdr_GdOffset(extent->header);
   } else {
      ASSERT(extent->legacyHeader != NULL);
      ASSERT(!redundant);
      bytes = (uint64_t)LegacyHdr_NumRootEntries(extent->legacyHeader) * 4;
      at = LegacyHdr_RootOffset(extent->legacyHeader);
   }
   // The block routine asserts a nonzero size, so the empty directory has to be answered here.
   if (bytes == 0) {
      /* An extent of no capacity has no directory entries to move. */
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   return SparseUtil_RWBlock(extent->aioHandle, bytes, op, gd, at * DISKLIB_SECTOR_SIZE);
}

// Here gde is the sector where the first table starts, not an index into the directory. With a
// sparse header numGTs tables are moved as one contiguous block, so they must follow each other in
// the file and buf must hold them all. Legacy extents are limited to one table per call.
DiskLibError
SparseUtil_RWGT(SparseExtent *extent, AIOMgrOpType op, uint32_t gde, uint32_t numGTs, GTE *buf)
{
   uint64_t bytes;
   if (extent->header != NULL) {
      bytes = (uint64_t)numGTs * SparseHdr_NumGTEsPerGT(extent->header) * 4;
   } else {
      ASSERT(extent->legacyHeader != NULL);
      ASSERT(numGTs == 1);
      bytes = LEGACY_NUMGTESPERGT * 4;
   }
   return SparseUtil_RWBlock(extent->aioHandle, bytes, op, buf,
                             (uint64_t)gde * DISKLIB_SECTOR_SIZE);
}

// Writes the in-memory header to the start of the file, whichever kind the extent has.
DiskLibError
SparseUtil_WriteHeader(SparseExtent *extent)
{
   if (extent->header != NULL) {
      return SparseUtil_RWBlock(extent->aioHandle, SPARSE_HEADER_SIZE, OP_WRITE,
                                extent->header->bytes, 0);
   }
   ASSERT(extent->legacyHeader != NULL);
   // The legacy header has its own free-sector field, which is brought up to date from lastSector
   // just before writing.
   LegacyHdr_SetFreeSector(extent->legacyHeader, (uint32_t)extent->lastSector);
   return SparseUtil_RWBlock(extent->aioHandle, LEGACY_HEADER_SIZE, OP_WRITE,
                             extent->legacyHeader->bytes, 0);
}

/* Reads table sector gtSector, sets entry gtIndex and writes it back. */
static DiskLibError
WriteOneGTE(SparseExtent *extent, uint32_t gtSector, uint32_t gtIndex, uint32_t newGTE,
            GTE *buf, const char *what)
{
   // Tables are transferred whole, so the current contents are read first to keep the other
   // entries unchanged. This also overwrites whatever an earlier call left in buf.
   DiskLibError err = SparseUtil_RWGT(extent, OP_READ, gtSector, 1, buf);
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
      Warning(SPUTIL "[%s] Unable to read in %s.\n", extent->backingFile, what);
      return err;
   }
   SparseEntrySet(buf, gtIndex, newGTE);
   err = SparseUtil_RWGT(extent, OP_WRITE, gtSector, 1, buf);
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
      Warning(SPUTIL "[%s] Unable to write out %s.\n", extent->backingFile, what);
   }
   return err;
}

// Changes a single entry directly in the file, in the primary table and, if the header flag asks
// for it, in the redundant one. It works for sparse headers only and does not update a copy of the
// table held in the grain table cache.
DiskLibError
SparseUtil_WriteGTE(SparseExtent *extent, uint32_t gdIndex, uint32_t gtIndex, uint32_t newGTE)
{
   const SparseExtentHeader *h = extent->header;
   ASSERT(h != NULL);
   ASSERT(gtIndex < SparseHdr_NumGTEsPerGT(h));
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(extent);
   SectorType gtSize = SparseUtil_GTSizeInSectors(SparseHdr_NumGTEsPerGT(h));
   GTE *buf = (GTE *)SparseUtil_AlignedCalloc(gtSize * DISKLIB_SECTOR_SIZE);

   // The table's sector is computed from the directory offset and the sizes, so the directory
   // itself need not be read.
   DiskLibError err = WriteOneGTE(extent,
                                  SparseUtil_ComputeGDE(SparseHdr_GdOffset(h), gdSize, gtSize,
                                                        gdIndex),
                                  gtIndex, newGTE, buf, "GT");
   if (DiskLib_IsSuccess(err) && (SparseHdr_Flags(h) & SPARSEFLAG_USE_REDUNDANT)) {
      // The redundant table goes through its own read, change and write, so its other entries keep
      // their own values instead of being replaced by those of the primary.
      err = WriteOneGTE(extent,
                        SparseUtil_ComputeGDE(SparseHdr_RgdOffset(h), gdSize, gtSize, gdIndex),
                        gtIndex, newGTE, buf, "RGT");
   }
   free(buf);
   return err;
}

// Finds the directory entry that covers a sector counted from the start of the extent. With
// 128-sector grains and 512 entries per table, sector 70000 gives 70000 / 65536 = 1. A sector
// beyond the directory trips the assertion.
uint32_t
SparseUtil_GetGDIndex(SectorType sector, const GrainMetaData *metaData)
{
   SectorType span = metaData->grainSize * metaData->numGTEsPerGT;
   ASSERT(span != 0);
   SectorType index = sector / span;
   ASSERT(metaData->gdCache != NULL && index < (SectorType)metaData->gdCache->numGDEs);
   return (uint32_t)index;
}

// Finds the entry within its table: for sector 70000 in the same layout, 70000 / 128 = 546 and 546
// % 512 = 34.
uint32_t
SparseUtil_GetGTIndex(SectorType sector, const GrainMetaData *metaData)
{
   ASSERT(metaData->grainSize != 0 && metaData->numGTEsPerGT != 0);
   return (uint32_t)((sector / metaData->grainSize) % metaData->numGTEsPerGT);
}

// Reverses the two lookups above, but yields the first sector of the grain and adds the extent's
// own offset. Entry 34 of table 1 gives offset + 65536 + 4352 = offset + 69888. The casts keep the
// products from being computed in 32 bits.
SectorType
SparseUtil_IndexToSector(const SparseExtent *extent, uint32_t gdIndex, uint32_t gtIndex)
{
   const GrainMetaData *md = extent->metaData;
   ASSERT(md != NULL && md->grainSize != 0);
   ASSERT(md->gdCache != NULL && gdIndex < (uint32_t)md->gdCache->numGDEs);
   ASSERT(gtIndex < md->numGTEsPerGT);
   return extent->offset + (SectorType)gdIndex * md->numGTEsPerGT * md->grainSize +
          (SectorType)gtIndex * md->grainSize;
}

/* Calls fn for every entry of table i at gt, or with nonZeroOnly for its nonzero ones. */
static void
ScanTable(SparseExtent *extent, uint32_t i, const GTE *gt, uint32_t numEntries,
          Bool nonZeroOnly, SparseUtilScanFn fn, void *clientData)
{
   // The callback gets the whole table along with the index, so it can look at neighbouring
   // entries. Nothing it returns is looked at, so it cannot end the walk early.
   for (uint32_t x = 0; x < numEntries; x++) {
      if (!nonZeroOnly || SparseEntryGet(gt, x) != 0) {
         fn(extent, i, x, gt, clientData);
      }
   }
}

// Visits the tables in directory order, reading neighbours in the file with one request. The
// callback runs as soon as each run is read, so when an error is returned it may already have seen
// the earlier tables. An empty directory succeeds without any callback.
static DiskLibError
ScanGTs(SparseExtent *extent, Bool intoCache, Bool nonZeroOnly, SparseUtilScanFn fn,
        void *clientData)
{
   GrainMetaData *md = extent->metaData;
   ASSERT(md != NULL && md->gdCache != NULL);
   uint32_t n = (uint32_t)md->gdCache->numGDEs;
   uint32_t e = md->numGTEsPerGT;
   SectorType tsz = SparseUtil_GTSizeInSectors(e);
   size_t tableBytes = (size_t)tsz * DISKLIB_SECTOR_SIZE;
   // Only extents with a sparse header can fill the cache; for a legacy extent the request is
   // ignored and the private buffer is used.
   Bool useCache = intoCache && extent->header != NULL;
   struct iovec iov[SCAN_MAX_GTS];
   uint8_t *buf = NULL;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

   if (useCache) {
      /* Cache slots are exactly one table; tables here are whole sectors. */
      ASSERT(md->gtCache != NULL && tableBytes == md->gtSizeBytes);
   } else {
      buf = (uint8_t *)SparseUtil_AlignedCalloc(SCAN_MAX_GTS * tableBytes);
   }

   uint32_t i = 0;
   while (i < n) {
      uint32_t g = SparseGDCacheGetGDE(md->gdCache, i);
      if (g == 0) {
         if (extent->header != NULL) {
            /* Sparse files have every table from the start: the directory is broken. */
            Log(SPUTIL "[%s] GDE %u is 0\n", extent->backingFile, i);
            err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
            break;
         }
         // An absent legacy table is presented as all zeros. The buffer is cleared each time
         // because earlier reads leave entries in it, and it is never NULL here since the cache is
         // used only with a sparse header.
         memset(buf, 0, (size_t)e * 4);
         ScanTable(extent, i, (const GTE *)buf, e, nonZeroOnly, fn, clientData);
         i++;
         continue;
      }

      // Extends the run while the next table starts exactly where the previous one ends. With
      // 4-sector tables and g = 100, places 104 and 108 join, but 116 after them starts a new run.
      // The 64-bit sum cannot wrap round to a small entry, so a zero entry always ends the run.
      uint32_t k = 1;
      uint32_t maxRun = n - i < SCAN_MAX_GTS ? n - i : SCAN_MAX_GTS;
      while (k < maxRun &&
             (uint64_t)SparseGDCacheGetGDE(md->gdCache, i + k) == (uint64_t)g + tsz * k) {
         k++;
      }
      // Each table gets its own vector element, so one read can scatter into cache slots that need
      // not be adjacent in memory.
      for (uint32_t j = 0; j < k; j++) {
         iov[j].iov_base = useCache ? SparseGTCacheAllocateSlot(md->gtCache, i + j)
                                    : buf + j * tableBytes;
         iov[j].iov_len = tableBytes;
      }
      err = SparseUtil_RWBlockv(extent->aioHandle, (uint64_t)k * tableBytes, OP_READ, iov,
                                (int)k, (uint64_t)g * DISKLIB_SECTOR_SIZE);
      // On failure the slots just allocated are not marked loaded, and no callback is made for any
      // table of this run.
      if (!DiskLib_IsSuccess(err)) {
         Log(SPUTIL " failed to read %d GTs, starting from #%d\n", (int)k, (int)i);
         break;
      }
      for (uint32_t j = 0; j < k; j++) {
         if (useCache) {
            // Marked only after the read succeeded, and before the callback sees the table.
            SparseGTCacheSetLoaded(md->gtCache, i + j);
         }
         ScanTable(extent, i + j, (const GTE *)iov[j].iov_base, e, nonZeroOnly, fn,
                   clientData);
      }
      i += k;
   }
   // With the cache in use buf is still NULL, which free() accepts.
   free(buf);
   return err;
}

// Reports zero entries too, including those of absent legacy tables, so the callback sees every
// entry of each table reached.
DiskLibError
SparseUtil_ScanGTs(SparseExtent *extent, Bool intoCache, SparseUtilScanFn fn, void *clientData)
{
   return ScanGTs(extent, intoCache, FALSE, fn, clientData);
}

// Leaves the cache alone, and absent legacy tables produce no callbacks because their entries are
// all zero.
DiskLibError
SparseUtil_ScanNonZeroGTEs(SparseExtent *extent, SparseUtilScanFn fn, void *clientData)
{
   return ScanGTs(extent, FALSE, TRUE, fn, clientData);
}

void
SparseUtil_DumpSparseHeader(const char *fileName, const SparseExtentHeader *h)
{
   Log(SPUTIL "****** Dumping sparse header of \"%s\" ******\n", fileName);
   Log(SPUTIL "\tmagicNumber:      %#x\n", SparseHdr_MagicNumber(h));
   Log(SPUTIL "\tversion:          %#x\n", SparseHdr_Version(h));
   Log(SPUTIL "\tflags:            %#x\n", SparseHdr_Flags(h));
   Log(SPUTIL "\tcapacity:         %" PRId64 "\n", (int64_t)SparseHdr_Capacity(h));
   Log(SPUTIL "\tgrainSize:        %" PRId64 "\n", (int64_t)SparseHdr_GrainSize(h));
   Log(SPUTIL "\tdescriptorOffset: %" PRId64 "\n", (int64_t)SparseHdr_DescriptorOffset(h));
   Log(SPUTIL "\tdescriptorSize:   %" PRId64 "\n", (int64_t)SparseHdr_DescriptorSize(h));
   Log(SPUTIL "\tnumGTEsPerGT:     %d\n", (int)SparseHdr_NumGTEsPerGT(h));
   Log(SPUTIL "\trgdOffset:        %" PRId64 "\n", (int64_t)SparseHdr_RgdOffset(h));
   Log(SPUTIL "\tgdOffset:         %" PRId64 "\n", (int64_t)SparseHdr_GdOffset(h));
   Log(SPUTIL "\toverHead:         %" PRId64 "\n", (int64_t)SparseHdr_OverHead(h));
   Log(SPUTIL "****** end of sparse header dump ******\n");
}

// Logs through Warning, unlike the other dumps here, which use Log.
void
SparseUtil_DumpLegacyHeader(const char *fileName, const LegacySparseHeader *h)
{
   uint32_t magic = LegacyHdr_MagicNumber(h);
   uint32_t flags = LegacyHdr_Flags(h);
   // Shared by the name, description and drive type, so it must stay large enough for the longest
   // of them plus a terminator.
   char text[LEGACY_DESCRIPTION_SIZE + 1];

   Warning("****** Dumping legacy header of \"%s\" ******\n", fileName);
   // Also shows the magic as four characters, lowest byte first: 0x44434241 would print as ABCD.
   Warning("\tmagicNumber: %#x (%c%c%c%c)\n", magic, (char)(magic & 0xFF),
           (char)((magic >> 8) & 0xFF), (char)((magic >> 16) & 0xFF), (char)(magic >> 24));
   Warning("\tversion: %u\n", LegacyHdr_Version(h));
   Warning("\tflags: %#x : %s%s%s%s%s\n", flags, (flags & LEGACYFLAG_ROOT) ? "ROOT " : "",
           (flags & LEGACYFLAG_BIG) ? "BIG " : "",
           (flags & LEGACYFLAG_VERSIONED) ? "VERSIONED " : "",
           (flags & LEGACYFLAG_CHECKCAPABLE) ? "CHECKCAPABLE " : "",
           (flags & LEGACYFLAG_INCONSISTENT) ? "INCONSISTENT" : "");
   Warning("\tnumSectors: %u\n", LegacyHdr_NumSectors(h));
   Warning("\tgrainSize: %u\n", LegacyHdr_GrainSize(h));
   Warning("\trootOffset: %u\n", LegacyHdr_RootOffset(h));
   Warning("\tnumRootEntries: %u\n", LegacyHdr_NumRootEntries(h));
   Warning("\tfreeSector (useless): %u\n", LegacyHdr_FreeSector(h));
   // A root extent is described by its disk geometry and any other by its parent, so only one of
   // the two groups is printed.
   if (flags & LEGACYFLAG_ROOT) {
      Warning("\t  cylinders: %u\n", LegacyHdr_Cylinders(h));
      Warning("\t  heads: %u\n", LegacyHdr_Heads(h));
      Warning("\t  sectors: %u\n", LegacyHdr_Sectors(h));
   } else {
      char parent[LEGACY_PARENTNAME_SIZE + 1];
      LegacyHdr_GetText(h, LEGACYHDR_PARENTFILENAME, LEGACY_PARENTNAME_SIZE, parent);
      Warning("\t  parentFileName: %s\n", parent);
      Warning("\t  parentGeneration: %u\n", LegacyHdr_ParentGeneration(h));
   }
   Warning("\tgeneration: %u\n", LegacyHdr_Generation(h));
   LegacyHdr_GetText(h, LEGACYHDR_NAME, LEGACY_NAME_SIZE, text);
   Warning("\tname: %s\n", text);
   LegacyHdr_GetText(h, LEGACYHDR_DESCRIPTION, LEGACY_DESCRIPTION_SIZE, text);
   Warning("\tdescription: %s\n", text);
   Warning("\tsavedGeneration: %u\n", LegacyHdr_SavedGeneration(h));
   LegacyHdr_GetText(h, LEGACYHDR_DRIVETYPE, LEGACY_DRIVETYPE_SIZE, text);
   Warning("\tdriveType: %s\n", text);
   Warning("\tdiskNum: %u\n", LegacyHdr_DiskNum(h));
   Warning("\tnumDisks: %u\n", LegacyHdr_NumDisks(h));
   Warning("\ttotalCylinders: %u\n", LegacyHdr_TotalCylinders(h));
   Warning("\ttotalHeads: %u\n", LegacyHdr_TotalHeads(h));
   Warning("\ttotalSectors: %u\n", LegacyHdr_TotalSectors(h));
   Warning("\ttotalCapacity: %u\n", LegacyHdr_TotalCapacity(h));
   Warning("\tsequenceNumber: %u\n", LegacyHdr_SequenceNumber(h));
   Warning("\tsingleCOWDiskSize: %u\n", LegacyHdr_SingleCOWDiskSize(h));
   Warning("\tvirtualHWVersion: %u\n", LegacyHdr_VirtualHWVersion(h));
   Warning("\ttoolsVersion: %u\n", LegacyHdr_ToolsVersion(h));
   Warning("****** end of legacy header dump ******\n");
}

/* Eight entries per log line, each line led by the index of its first entry. */
static void
DumpEntries(const uint32_t *entries, uint32_t count)
{
   // Collects a row before logging it, so that each row is a single log call. Ten entries give two
   // rows, led by 0 and 8; a count of 0 logs nothing.
   std::string line;
   for (uint32_t i = 0; i < count; i++) {
      char cell[32];
      if (i % 8 == 0) {
         snprintf(cell, sizeof cell, "%4d: ", (int)i);
         line = cell;
      }
      snprintf(cell, sizeof cell, " %8u", SparseEntryGet(entries, i));
      line += cell;
      // The second condition flushes a last row of fewer than eight entries.
      if (i % 8 == 7 || i + 1 == count) {
         Log("%s\n", line.c_str());
      }
   }
}

void
SparseUtil_DumpGD(const GDE *gd, uint32_t numGDEs)
{
   Log(SPUTIL "****** Dumping Grain Directory ******\n");
   DumpEntries(gd, numGDEs);
   Log(SPUTIL "****** End of grain directory dump ******\n");
}

// The table is taken from gt; gdIndex and gde appear only in the heading, as the table's number
// and its sector.
void
SparseUtil_DumpGT(uint32_t gdIndex, uint32_t gde, const GTE *gt, uint32_t numEntries)
{
   Log(SPUTIL "****** Dumping Grain Table (%d @ %d)******\n", (int)gdIndex, (int)gde);
   DumpEntries(gt, numEntries);
   Log(SPUTIL "****** End of grain table dump ******\n");
}

/* The directory and every table it names; FALSE when the directory cannot be read. */
static Bool
DumpDirectory(SparseExtent *extent, Bool redundant, uint32_t numGDEs, uint32_t numGTEsPerGT)
{
   // Matches the entry count that the directory read derives from the same header, so the transfer
   // fits the buffer.
   GDE *gd = (GDE *)SparseUtil_AlignedCalloc((size_t)numGDEs * 4);
   if (!DiskLib_IsSuccess(SparseUtil_RWGD(extent, OP_READ, redundant, gd))) {
      Log(SPUTIL " Unable to read the %s.\n", redundant ? "RGD" : "GD");
      free(gd);
      return FALSE;
   }
   SparseUtil_DumpGD(gd, numGDEs);
   // One buffer serves all the tables in turn. A failed read skips the dump below, so contents
   // left from an earlier table are not shown under the wrong number.
   GTE *gt = (GTE *)SparseUtil_AlignedCalloc((size_t)numGTEsPerGT * 4);
   for (uint32_t i = 0; i < numGDEs; i++) {
      uint32_t gde = SparseEntryGet(gd, i);
      // A zero entry names no table, so there is nothing to read.
      if (gde == 0) {
         continue;
      }
      if (!DiskLib_IsSuccess(SparseUtil_RWGT(extent, OP_READ, gde, 1, gt))) {
         Log(SPUTIL " Unable to read %s %u!\n", redundant ? "RGT" : "GT", i);
         // One unreadable table does not end the dump, and the function still returns TRUE.
         continue;
      }
      SparseUtil_DumpGT(i, gde, gt, numGTEsPerGT);
   }
   free(gt);
   free(gd);
   return TRUE;
}

// Logs what the file holds rather than what the caches hold, since directories and tables are read
// afresh. Read failures are logged and not returned.
void
SparseUtil_DumpExtent(SparseExtent *extent)
{
   uint64_t size = 0;
   uint32_t numGDEs = (uint32_t)SparseUtil_NumGDEsFromExtent(extent);
   uint32_t perGT = extent->header != NULL ? SparseHdr_NumGTEsPerGT(extent->header)
                                           : LEGACY_NUMGTESPERGT;

   Log(SPUTIL "===== Extent dump (%s) =====\n", extent->backingFile);
   if (AIOMgr_IsSuccess(AIOMgr_GetSize(extent->aioHandle, &size))) {
      Log(SPUTIL " Filesize=%" PRId64 "\n", (int64_t)size);
   } else {
      Log(SPUTIL " Unable to get filesize.\n");
   }
   // The redundant side is dumped only if the primary directory could be read and the header says
   // there is a redundant copy. The header test also keeps legacy extents away from the redundant
   // read, which asserts against them.
   if (DumpDirectory(extent, FALSE, numGDEs, perGT) && extent->header != NULL &&
       (SparseHdr_Flags(extent->header) & SPARSEFLAG_USE_REDUNDANT)) {
      Log(SPUTIL "= Redundant =\n");
      DumpDirectory(extent, TRUE, numGDEs, perGT);
   }
   Log(SPUTIL "===== End of extent dump =====\n");
}
