/*
 * Sparse extent checker: the header, both directories, and the
 * classification of every table entry pair.
 *
 * The header is judged before anything is computed from it: a grain size,
 * table size or overhead that would divide by zero, overflow, run past the
 * end of the file or let the repair write over other metadata is a fatal
 * header error, and the deeper checks then do not run.
 *
 * Entry pairs are classified in one pass that also marks the grains they
 * reference.  A grain's first reference is seen before the grain is known
 * to be shared, so when the pass found shared grains every pair is
 * classified again with all of them known: every reference of a shared
 * grain then competes for it, and the repair leaves exactly one.
 */
#include "disklib/sparseChecker.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Examines a sparse extent and records what a repair would have to do, using reads alone.
// SparseChecker_Check drives the stages in order: file size, header, directories, entry pairs,
// then grains that no entry refers to. Each stage relies on the ones before it, since the header's
// values are used for division and for placing reads. Findings go two ways: cErr receives the
// verdict flags for the caller, while SparseCheckState collects the lists handed back through
// extentPrivate. The two bitmaps link the stages: presentBM records referenced grains and finds
// the orphans, and duplicateBM turns a good entry into a shared one.
#define SPCHK "DISKLIB-SPARSECHK: "

/* Tables read per request, from each copy. */
#define CHECK_MAX_GTS 32

// The row is the class of the table entry and the column that of the redundant entry, both in the
// order G, Z, E, D, X. The sixth column is for two entries of the same class with different
// values. ED is thus at 6 * 2 + 3 = 15. Names must stay in step with the GTECompareResult values.
static const char *const compareNames[GTECOMPARE_SAFETYCHECK] = {
   "GG", "GZ", "GE", "GD", "GX", "GG2",
   "ZG", "ZZ", "ZE", "ZD", "ZX", "INVALID",
   "EG", "EZ", "EE", "ED", "EX", "EE2",
   "DG", "DZ", "DE", "DD", "DX", "DD2",
   "XG", "XZ", "XE", "XD", "XX", "XX2",
};

const char *
SparseChecker_CompareName(GTECompareResult r)
{
   ASSERT(r >= 0 && r < GTECOMPARE_SAFETYCHECK);
   return compareNames[r];
}

// The empty string stands in for a missing name so that the log calls get a valid %s argument.
static const char *
FileName(const SparseExtent *extent)
{
   return extent->backingFile != NULL ? extent->backingFile : "";
}

// tooManyErrors is the flag that stops the check: SparseCheckerAnalyzeHeader returns FALSE once it
// is set.
static void
SetFatal(SparseCheckState *state)
{
   state->cErr->needsRepair = TRUE;
   state->cErr->scary = TRUE;
   state->cErr->unrepairable = TRUE;
   state->cErr->tooManyErrors = TRUE;
}

static Bool
IsPowerOfTwo(uint64_t v)
{
   // Zero needs its own test, because 0 & (0 - 1) is 0 and would pass.
   return v != 0 && (v & (v - 1)) == 0;
}

/* A grain size the checker can compute with: grain bytes must fit in 64 bits. */
static Bool
GrainSizeIsValid(SectorType g)
{
   // A size of 128 sectors passes; 4 is too small and 96 is no power of two. The upper bound
   // matters to SparseChecker_Check, which multiplies the size by DISKLIB_SECTOR_SIZE.
   return g >= 8 && IsPowerOfTwo(g) && g <= UINT64_MAX / DISKLIB_SECTOR_SIZE;
}

/* 1 <= offset < lastSector and offset + size < lastSector, without wrapping. */
static Bool
RegionInFile(SectorType offset, SectorType size, SectorType lastSector)
{
   // Subtracting instead of adding avoids overflow, and the test before it keeps the subtraction
   // from wrapping. With offset 10 and lastSector 100, a size of 89 fits and 90 does not.
   return offset >= 1 && offset < lastSector && size < lastSector - offset;
}

/* Whether [a, a + na) and [b, b + nb) share a sector; the ends lie inside the file. */
static Bool
Overlaps(SectorType a, SectorType na, SectorType b, SectorType nb)
{
   // Regions that merely touch do not overlap: for [20, 30) and [30, 40) the second comparison is
   // 30 < 30.
   return a < b + nb && b < a + na;
}

// Problems are gathered in groups, so one run can log several before it stops. The result is FALSE
// once any of them has set tooManyErrors. A bad descriptor marks the extent unrepairable but lets
// the remaining checks go on.
Bool
SparseCheckerAnalyzeHeader(SparseExtent *extent, SparseCheckState *state)
{
   const SparseExtentHeader *h = extent->header;
   const char *name = FileName(extent);

   // Magic number and version are preconditions that the caller has to establish; they are not
   // reported as findings.
   ASSERT(SparseHdr_MagicNumber(h) == SPARSE_MAGICNUMBER);
   ASSERT(SparseHdr_Version(h) <= SPARSE_VERSION_INCOMPAT_FLAGS);

   uint32_t flags = SparseHdr_Flags(h);
   // Newline conversion can alter or shift bytes anywhere in the file, so the function returns at
   // once without judging the other fields.
   if ((flags & SPARSEFLAG_VALID_NEWLINE_DETECTOR) &&
       (SparseHdr_NewlineChar(h, 0) != SPARSE_NEWLINE_SINGLE ||
        SparseHdr_NewlineChar(h, 1) != SPARSE_NEWLINE_NONEND ||
        SparseHdr_NewlineChar(h, 2) != SPARSE_NEWLINE_DOUBLE1 ||
        SparseHdr_NewlineChar(h, 3) != SPARSE_NEWLINE_DOUBLE2)) {
      Log(SPCHK "[%s] The file appears to have been copied in text mode, with newline "
          "conversion.\n", name);
      state->invalidNewline = TRUE;
      state->cErr->needsRepair = TRUE;
      state->cErr->unrepairable = TRUE;
      state->cErr->tooManyErrors = TRUE;
      return FALSE;
   }
   if (flags & ~SPARSEFLAG_KNOWN_FLAGS) {
      Log(SPCHK "[%s] Unknown flags: %08x -ok\n", name, flags);
   }

   SectorType capacity = SparseHdr_Capacity(h);
   if (capacity >= ((SectorType)1 << 32)) {
      Log(SPCHK "[%s] Invalid capacity: %" PRId64 "\n", name, (int64_t)capacity);
      state->invalidCapacity = TRUE;
      SetFatal(state);
   }

   SectorType grainSize = SparseHdr_GrainSize(h);
   if (!GrainSizeIsValid(grainSize)) {
      Log(SPCHK "[%s] Invalid grainsize: %" PRId64 "\n", name, (int64_t)grainSize);
      state->invalidGrainSize = TRUE;
      SetFatal(state);
   }

   SectorType descOffset = SparseHdr_DescriptorOffset(h);
   SectorType descSize = SparseHdr_DescriptorSize(h);
   // Offset and size both zero mean there is no embedded descriptor. Just one of them being zero
   // is an error.
   if (!(descOffset == 0 && descSize == 0) &&
       !(descOffset != 0 && descSize != 0 && RegionInFile(descOffset, descSize,
                                                          extent->lastSector))) {
      Log(SPCHK "[%s] Invalid descriptor offset (%" PRId64 ") or size (%" PRId64 ")\n", name,
          (int64_t)descOffset, (int64_t)descSize);
      state->invalidDescOffsetOrSize = TRUE;
      state->cErr->needsRepair = TRUE;
      state->cErr->scary = TRUE;
      state->cErr->unrepairable = TRUE;
   }

   /*
    * Tables must be whole sectors (a power of two of at least 128 entries),
    * and one table's span of sectors must be computable.
    */
   uint32_t perGT = SparseHdr_NumGTEsPerGT(h);
   // 128 entries of 4 bytes fill one 512-byte sector. The power-of-two test comes first and rules
   // out zero, so the division is defined. A grain size already found invalid is left out of the
   // overflow test.
   if (!IsPowerOfTwo(perGT) || perGT < DISKLIB_SECTOR_SIZE / 4 ||
       (!state->invalidGrainSize && grainSize > UINT64_MAX / perGT)) {
      Log(SPCHK "[%s] Invalid numGTEsPerGT %d\n", name, (int)perGT);
      state->invalidNumGTEsPerGT = TRUE;
      SetFatal(state);
   }

   if (state->cErr->tooManyErrors) {
      /* The metadata size cannot be computed from this header. */
      return FALSE;
   }

   // Both copies of the directory with its tables take up this same number of sectors. It can be
   // computed here because grain size and table size have passed.
   SectorType meta = SparseUtil_GrainMetadataSizeInSectorsFromExtent(extent);
   SectorType rgdOffset = SparseHdr_RgdOffset(h);
   if (!RegionInFile(rgdOffset, meta, extent->lastSector)) {
      Log(SPCHK "[%s] Invalid rgdOffset %" PRId64 "\n", name, (int64_t)rgdOffset);
      state->invalidRGDOffset = TRUE;
      SetFatal(state);
   }
   SectorType gdOffset = SparseHdr_GdOffset(h);
   if (!RegionInFile(gdOffset, meta, extent->lastSector)) {
      Log(SPCHK "[%s] Invalid gdOffset %" PRId64 "\n", name, (int64_t)gdOffset);
      state->invalidGDOffset = TRUE;
      SetFatal(state);
   }
   // Overlaps adds offsets and sizes without an overflow check, so both regions must be known to
   // lie inside the file before going on.
   if (state->cErr->tooManyErrors) {
      return FALSE;
   }

   /*
    * The repair writes directories over their regions and moves grains
    * into holes above overHead, so the regions must not overlap each other
    * or the descriptor, and grains start past all of them.
    */
   Bool haveDesc = descOffset != 0 && !state->invalidDescOffsetOrSize;
   // A descriptor already found invalid is left out, as its end may lie outside the file. A clash
   // between the two directories is recorded against gdOffset.
   if (Overlaps(rgdOffset, meta, gdOffset, meta) ||
       (haveDesc && Overlaps(gdOffset, meta, descOffset, descSize))) {
      Log(SPCHK "[%s] Invalid gdOffset %" PRId64 "\n", name, (int64_t)gdOffset);
      state->invalidGDOffset = TRUE;
      SetFatal(state);
   } else if (haveDesc && Overlaps(rgdOffset, meta, descOffset, descSize)) {
      Log(SPCHK "[%s] Invalid rgdOffset %" PRId64 "\n", name, (int64_t)rgdOffset);
      state->invalidRGDOffset = TRUE;
      SetFatal(state);
   }
   // With rgdOffset 21, gdOffset 200 and 150 sectors of metadata each, the metadata ends at 350.
   // An overHead of 384 is then accepted and 349 is not.
   SectorType metaEnd = (rgdOffset > gdOffset ? rgdOffset : gdOffset) + meta;
   if (haveDesc && descOffset + descSize > metaEnd) {
      metaEnd = descOffset + descSize;
   }
   SectorType overHead = SparseHdr_OverHead(h);
   // overHead may equal lastSector, which describes an extent that holds no grains yet.
   if (overHead < metaEnd || overHead > extent->lastSector) {
      Log(SPCHK "[%s] Invalid overHead %" PRId64 "\n", name, (int64_t)overHead);
      state->invalidOverHead = TRUE;
      SetFatal(state);
   }
   return !state->cErr->tooManyErrors;
}

/* Directory of standard values from directory sector d. */
static void
StandardDirectory(const SparseExtent *extent, SectorType d, GDE *gd, uint32_t numGDEs)
{
   // The values follow from d, the sizes and the index alone, so they can be compared with what
   // the file holds.
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(extent);
   SectorType gtSize = SparseUtil_GTSizeInSectors(SparseHdr_NumGTEsPerGT(extent->header));
   for (uint32_t i = 0; i < numGDEs; i++) {
      SparseEntrySet(gd, i, SparseUtil_ComputeGDE(d, gdSize, gtSize, i));
   }
}

// A wrong entry is flagged, not returned as an error; the return value reports read failures. The
// check can go on after a mismatch because the later table reads use computed positions and not
// the stored entries.
DiskLibError
SparseCheckerAnalyzeGDs(SparseExtent *extent, SparseCheckState *state)
{
   const SparseExtentHeader *h = extent->header;
   const char *name = FileName(extent);
   uint32_t n = (uint32_t)SparseUtil_NumGDEsFromExtent(extent);
   size_t bytes = (size_t)n * 4;
   // gd and rgd are read from the file and so get aligned buffers; the two computed directories
   // are never used for I/O. All four exist before the first jump to out, which frees them
   // together.
   GDE *gd = (GDE *)SparseUtil_AlignedCalloc(bytes);
   GDE *rgd = (GDE *)SparseUtil_AlignedCalloc(bytes);
   GDE *sgd = (GDE *)Util_SafeMalloc(bytes);
   GDE *srgd = (GDE *)Util_SafeMalloc(bytes);

   DiskLibError err = SparseUtil_RWGD(extent, OP_READ, FALSE, gd);
   if (!DiskLib_IsSuccess(err)) {
      Warning(SPCHK "[%s] Couldn't read GD\n", name);
      goto out;
   }
   err = SparseUtil_RWGD(extent, OP_READ, TRUE, rgd);
   if (!DiskLib_IsSuccess(err)) {
      Warning(SPCHK "[%s] Couldn't read RGD\n", name);
      goto out;
   }
   StandardDirectory(extent, SparseHdr_GdOffset(h), sgd, n);
   StandardDirectory(extent, SparseHdr_RgdOffset(h), srgd, n);
   for (uint32_t i = 0; i < n; i++) {
      uint32_t a = SparseEntryGet(gd, i), b = SparseEntryGet(rgd, i);
      uint32_t sa = SparseEntryGet(sgd, i), sb = SparseEntryGet(srgd, i);
      if (a != sa || b != sb) {
         Log(SPCHK "[%s] Invalid GD or RGD [%d]: %d,%d vs. %d,%d\n", name, (int)i, (int)a,
             (int)b, (int)sa, (int)sb);
         state->gdErrors = TRUE;
         state->cErr->needsRepair = TRUE;
         state->cErr->scary = TRUE;
      }
   }
out:
   free(gd);
   free(rgd);
   free(sgd);
   free(srgd);
   return err;
}

// Grain 0 starts at overHead. With overHead 384 and 128-sector grains, sector 640 is grain (640 -
// 384) / 128 = 2. The value must not be below overHead, or the subtraction wraps.
static uint32_t
GrainNumber(const SparseExtent *extent, uint32_t v)
{
   return (uint32_t)((v - SparseHdr_OverHead(extent->header)) /
                     SparseHdr_GrainSize(extent->header));
}

// The order of the tests matters. Misaligned values and values inside the metadata are sorted out
// before GrainNumber is called. The end-of-file test precedes the shared test, so an entry past
// the end stays E even if its grain has several references.
GTEClass
SparseCheckerClassify(const SparseExtent *extent, const Bitmap *dupBM, uint32_t v)
{
   const SparseExtentHeader *h = extent->header;
   SectorType g = SparseHdr_GrainSize(h);
   if (v <= SPARSE_GTE_ZEROED) {
      return GTECLASS_Z;
   }
   if (v % g != 0 || v < SparseHdr_OverHead(h)) {
      return GTECLASS_X;
   }
   // The limit is the start of the last whole grain. With lastSector 1280 and 128-sector grains it
   // is 128 * (10 - 1) = 1152, so 1152 can be good and 1280 is E.
   if (v > g * (extent->lastSector / g - 1)) {
      return GTECLASS_E;
   }
   // Without a duplicate bitmap no entry is classed as D.
   if (dupBM != NULL && Bitmap_Get(dupBM, GrainNumber(extent, v))) {
      return GTECLASS_D;
   }
   return GTECLASS_G;
}

GTECompareResult
SparseCheckerCompareGTEtoRGTE(const SparseExtent *extent, const Bitmap *dupBM, uint32_t gte,
                              uint32_t rgte)
{
   GTEClass a = SparseCheckerClassify(extent, dupBM, gte);
   GTEClass b = SparseCheckerClassify(extent, dupBM, rgte);
   // Equal classes do not mean equal entries: good grains at 1024 and 1152 give 6 * 0 + 5, GG2.
   // Class Z is exempt, so 0 against 1 is an ordinary ZZ.
   if (a == b && a != GTECLASS_Z && gte != rgte) {
      return (GTECompareResult)(6 * a + 5);
   }
   return (GTECompareResult)(6 * a + b);
}

/* Entries looked at together: four cache lines of each table. */
#define CHECK_BLOCK_GTES 64

/*
 * Whether entries [0, CHECK_BLOCK_GTES) of both tables are all 0 or 1 (all
 * pairs ZZ), as most entries of a checked extent are: the raw words ORed
 * and masked, eight bytes of each table a lane, so it holds for either byte
 * order of the host.
 */
static inline Bool
BlockNamesNoGrain(const GTE *a, const GTE *b)
{
   typedef uint64_t Words __attribute__((vector_size(16)));   // four entries
   static const uint8_t maskBytes[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
   uint64_t mask;
   memcpy(&mask, maskBytes, sizeof mask);
   Words acc[4] = {};   // four chains, so the loads are not held up by the ORs
#pragma GCC unroll 4
   // Each outer turn covers 16 entries, four per chain, so four turns cover the block.
   for (int i = 0; i < CHECK_BLOCK_GTES; i += 16) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
         Words x, y;
         // memcpy loads the vectors without alignment or aliasing demands on the table pointers.
         memcpy(&x, a + i + 4 * k, sizeof x);
         memcpy(&y, b + i + 4 * k, sizeof y);
         acc[k] |= x | y;
      }
   }
   // A bit set in any entry survives the ORs, so one masked test at the end decides for the whole
   // block.
   Words all = (acc[0] | acc[1]) | (acc[2] | acc[3]);
   return ((all[0] | all[1]) & mask) == 0;
}

// Reads both copies of the tables in step and calls handler, in ascending index order, for pairs
// in which at least one entry is above 1. The first read or handler error ends the walk and is
// returned.
DiskLibError
SparseCheckerProcessGTECompare(SparseExtent *extent, SparseCheckState *state,
                               SparseCheckerCompareHandler handler)
{
   const SparseExtentHeader *h = extent->header;
   const char *name = FileName(extent);
   uint32_t n = (uint32_t)SparseUtil_NumGDEsFromExtent(extent);
   uint32_t perGT = SparseHdr_NumGTEsPerGT(h);
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(extent);
   SectorType gtSize = SparseUtil_GTSizeInSectors(perGT);
   // For tables of 512 entries this is 32 * 512 * 4 = 65536 bytes for each copy.
   size_t chunk = (size_t)CHECK_MAX_GTS * perGT * 4;
   GTE *gt = (GTE *)SparseUtil_AlignedCalloc(chunk);
   GTE *rgt = (GTE *)SparseUtil_AlignedCalloc(chunk);
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

   for (uint32_t i = 0; i < n && DiskLib_IsSuccess(err); i += CHECK_MAX_GTS) {
      // The last request may be shorter: 70 tables are read as 32, 32 and 6.
      uint32_t count = n - i < CHECK_MAX_GTS ? n - i : CHECK_MAX_GTS;
      // The start comes from the standard layout and not from the stored directory, so a damaged
      // directory entry cannot misdirect the read.
      err = SparseUtil_RWGT(extent, OP_READ,
                            SparseUtil_ComputeGDE(SparseHdr_GdOffset(h), gdSize, gtSize, i),
                            count, gt);
      if (!DiskLib_IsSuccess(err)) {
         Warning(SPCHK "[%s] Couldn't read GT\n", name);
         break;
      }
      err = SparseUtil_RWGT(extent, OP_READ,
                            SparseUtil_ComputeGDE(SparseHdr_RgdOffset(h), gdSize, gtSize, i),
                            count, rgt);
      if (!DiskLib_IsSuccess(err)) {
         Warning(SPCHK "[%s] Couldn't read RGT\n", name);
         break;
      }
      /* Tables are a power of two of at least 128 entries: whole blocks each. */
      size_t total = (size_t)count * perGT;
      for (size_t e = 0; e < total && DiskLib_IsSuccess(err); e += CHECK_BLOCK_GTES) {
         if (BlockNamesNoGrain(gt + e, rgt + e)) {
            continue;
         }
         // A block never spans two tables. With 512 entries per table, e = 1088 gives t = 2 and j
         // = 64.
         uint32_t t = (uint32_t)(e / perGT), j = (uint32_t)(e % perGT);
         for (uint32_t k = 0; k < CHECK_BLOCK_GTES; k++) {
            uint32_t gte = SparseEntryGet(gt + e, k);
            uint32_t rgte = SparseEntryGet(rgt + e, k);
            /* Both zero (ZZ): no handler has anything to do, and most pairs are such. */
            if ((gte | rgte) <= SPARSE_GTE_ZEROED) {
               continue;
            }
            // The bitmap is consulted anew for each pair because the handler may have added shared
            // grains since the last one.
            GTECompareResult r = SparseCheckerCompareGTEtoRGTE(extent, state->duplicateBM, gte,
                                                               rgte);
            err = handler(extent, state, i + t, j + k, gte, rgte, r);
            if (!DiskLib_IsSuccess(err)) {
               // This leaves just the innermost loop; the two outer loops stop because their
               // conditions test err.
               break;
            }
         }
      }
   }
   free(gt);
   free(rgt);
   return err;
}

void
SparseCheckerGiveUp(SparseExtent *extent, SparseCheckState *state)
{
   // The dump is written once per check. FreeClassification clears unrepairable but not dumped, so
   // a second classification pass does not repeat it.
   if (!state->dumped) {
      state->dumped = TRUE;
      SparseUtil_DumpExtent(extent);
   }
   state->unrepairable = TRUE;
}

static void
AddToResolutionList(SparseExtent *extent, SparseCheckState *state, uint32_t gdIndex,
                    uint32_t gtIndex, uint32_t newValue)
{
   Log(SPCHK "[%s] Resolving [%d][%d] = %d\n", FileName(extent), (int)gdIndex, (int)gtIndex,
       (int)newValue);
   ResolutionNode *node = (ResolutionNode *)Util_SafeMalloc(sizeof *node);
   node->gdIndex = gdIndex;
   node->gtIndex = gtIndex;
   node->newValue = newValue;
   node->next = state->resolutionList;
   state->resolutionList = node;
}

// Unlike a resolution, this node has no new value: neither entry of such a pair names a grain that
// could be kept.
static void
AddToCorruptList(SparseCheckState *state, uint32_t gdIndex, uint32_t gtIndex,
                 Bool lowHoleMatchProbability)
{
   CorruptNode *node = (CorruptNode *)Util_SafeMalloc(sizeof *node);
   node->gdIndex = gdIndex;
   node->gtIndex = gtIndex;
   node->lowHoleMatchProbability = lowHoleMatchProbability;
   node->next = state->corruptList;
   state->corruptList = node;
}

// Lower values go nearer the head of a grain's list. Pairs of a shared and a good entry have no
// rank here, since they are settled in favour of the good one.
static uint32_t
ResolvePriority(GTECompareResult r)
{
   switch (r) {
   case GTECOMPARE_DD:
      return 0;
   case GTECOMPARE_ZD:
   case GTECOMPARE_DZ:
      return 1;
   case GTECOMPARE_DX:
   case GTECOMPARE_XD:
      return 2;
   case GTECOMPARE_ED:
   case GTECOMPARE_DE:
      return 3;
   case GTECOMPARE_DD2:
      return 4;
   default:
      NOT_REACHED();
   }
}

static void
AddToDupList(SparseExtent *extent, SparseCheckState *state, GTECompareResult r,
             uint32_t gdIndex, uint32_t gtIndex, uint32_t gte, uint32_t rgte, Bool isDupGTE)
{
   uint32_t grain = GrainNumber(extent, isDupGTE ? gte : rgte);
   ASSERT(state->duplicateBM != NULL && Bitmap_Get(state->duplicateBM, grain));

   int32_t k = 0;
   // The slot k ties together dupListGrainNr[k], the grain's number, and dupLists[k], its
   // references. Both arrays must grow together.
   while (k < state->numDupLists && state->dupListGrainNr[k] != grain) {
      k++;
   }
   if (k == state->numDupLists) {
      state->numDupLists++;
      state->dupListGrainNr = (uint32_t *)Util_SafeRealloc(
         state->dupListGrainNr, state->numDupLists * sizeof *state->dupListGrainNr);
      state->dupLists = (DuplicateNode **)Util_SafeRealloc(
         state->dupLists, state->numDupLists * sizeof *state->dupLists);
      state->dupListGrainNr[k] = grain;
      state->dupLists[k] = NULL;
   }

   DuplicateNode *node = (DuplicateNode *)Util_SafeMalloc(sizeof *node);
   node->gdIndex = gdIndex;
   node->gtIndex = gtIndex;
   node->gte = gte;
   node->rgte = rgte;
   node->isDupGTE = isDupGTE;
   node->resolvePriority = ResolvePriority(r);
   node->cmpResult = r;
   DuplicateNode **link = &state->dupLists[k];
   // The strict comparison puts a new node before others of equal priority. Adding priority 1 to a
   // list of 0, 1, 3 places it directly after the 0.
   while (*link != NULL && (*link)->resolvePriority < node->resolvePriority) {
      link = &(*link)->next;
   }
   node->next = *link;
   *link = node;
}

// Turns one pair into an entry on the resolution, duplicate or corrupt list, or into a verdict
// that the extent cannot be repaired. These are all findings and not errors, so the return value
// is success.
DiskLibError
SparseCheckerCompareHandlerClassify(SparseExtent *extent, SparseCheckState *state,
                                    uint32_t gdIndex, uint32_t gtIndex, uint32_t gte,
                                    uint32_t rgte, GTECompareResult r)
{
   static Bool eeNoted = FALSE;
   const SparseExtentHeader *h = extent->header;
   const char *name = FileName(extent);
   Bool unclean = SparseHdr_UncleanShutdown(h) != 0;

   if (!(SparseHdr_Flags(h) & SPARSEFLAG_USE_REDUNDANT)) {
      /*
       * The redundant copy is unused.  The stored value is tested, not the
       * RGTE class of r, which a resolution may have rewritten.
       */
      if (rgte > SPARSE_GTE_ZEROED) {
         Log(SPCHK "[%s] Non-zero RGTE[%d][%d]=%d\n", name, (int)gdIndex, (int)gtIndex,
             (int)rgte);
         state->rgtNotZero = TRUE;
         state->cErr->needsRepair = TRUE;
         state->cErr->scary = TRUE;
      }
      // Seven times the class is 6 * a + a, the result for two equal entries, so the redundant
      // class drops out: GX becomes GG and ED becomes EE.
      r = (GTECompareResult)(7 * SparseCheckerGTEClass(r));
   }

   if (r != GTECOMPARE_GG && r != GTECOMPARE_ZZ) {
      Log(SPCHK "[%s] GT Error (%s): [%d][%d] %d/%d\n", name, SparseChecker_CompareName(r),
          (int)gdIndex, (int)gtIndex, (int)gte, (int)rgte);
      state->cErr->needsRepair = TRUE;
      // These pairs are what an interrupted update can leave behind. After an unclean shutdown
      // they still need repair but are not counted as scary; in a cleanly closed extent they are.
      Bool trace = r == GTECOMPARE_GZ || r == GTECOMPARE_ZG || r == GTECOMPARE_ZE ||
                   r == GTECOMPARE_EZ || r == GTECOMPARE_EE;
      if (!(unclean && trace)) {
         state->cErr->scary = TRUE;
      }
   }

   switch (r) {
   case GTECOMPARE_GG:
   case GTECOMPARE_ZZ:
      break;
   // The table's own entry wins in this group. In ZE and ZX that means dropping a redundant entry
   // that names no usable grain.
   case GTECOMPARE_GZ:
   case GTECOMPARE_GE:
   case GTECOMPARE_GD:
   case GTECOMPARE_GX:
   case GTECOMPARE_ZE:
   case GTECOMPARE_ZX:
      AddToResolutionList(extent, state, gdIndex, gtIndex, gte);
      break;
   // The redundant entry wins here. For ZG with entries 0 and 1152 the new value is 1152, so an
   // allocated grain is preferred to a missing one.
   case GTECOMPARE_ZG:
   case GTECOMPARE_EG:
   case GTECOMPARE_EZ:
   case GTECOMPARE_DG:
   case GTECOMPARE_XG:
   case GTECOMPARE_XZ:
      AddToResolutionList(extent, state, gdIndex, gtIndex, rgte);
      break;
   case GTECOMPARE_EE:
      if (!eeNoted) {
         eeNoted = TRUE;
         NOT_TESTED();
      }
      // Both copies agree on a grain past the end of the file, so there is no data to keep and the
      // entry becomes unallocated.
      AddToResolutionList(extent, state, gdIndex, gtIndex, 0);
      break;
   case GTECOMPARE_DZ:
   case GTECOMPARE_DE:
   case GTECOMPARE_DD:
   case GTECOMPARE_DX:
      AddToDupList(extent, state, r, gdIndex, gtIndex, gte, rgte, TRUE);
      break;
   case GTECOMPARE_ZD:
   case GTECOMPARE_ED:
   case GTECOMPARE_XD:
      AddToDupList(extent, state, r, gdIndex, gtIndex, gte, rgte, FALSE);
      break;
   // The two entries name different shared grains, so the pair joins the list of each grain, with
   // isDupGTE telling which side the node stands for.
   case GTECOMPARE_DD2:
      AddToDupList(extent, state, r, gdIndex, gtIndex, gte, rgte, TRUE);
      AddToDupList(extent, state, r, gdIndex, gtIndex, gte, rgte, FALSE);
      break;
   case GTECOMPARE_EX:
   case GTECOMPARE_EE2:
   case GTECOMPARE_XE:
      AddToCorruptList(state, gdIndex, gtIndex, !unclean);
      break;
   case GTECOMPARE_XX:
   case GTECOMPARE_XX2:
      AddToCorruptList(state, gdIndex, gtIndex, FALSE);
      break;
   case GTECOMPARE_GG2:
      /* Two different good grains and no way to tell which is right. */
      SparseCheckerGiveUp(extent, state);
      break;
   default:
      NOT_REACHED();
   }
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

// The first reference sets the bit in presentBM and a later one sets it in duplicateBM. It can
// take an entry past the end too, since GrainNumber needs just a value at or above overHead.
static void
MarkGrain(SparseExtent *extent, SparseCheckState *state, uint32_t v)
{
   uint32_t g = GrainNumber(extent, v);
   if (Bitmap_Get(state->presentBM, g)) {
      Log(SPCHK "[%s] Grain #%d @%d is pointed to by multiple GTEs\n", FileName(extent),
          (int)g, (int)v);
      Bitmap_Set(state->duplicateBM, g, TRUE);
   } else {
      Bitmap_Set(state->presentBM, g, TRUE);
   }
}

static DiskLibError
MarkAndClassifyHandler(SparseExtent *extent, SparseCheckState *state, uint32_t gdIndex,
                       uint32_t gtIndex, uint32_t gte, uint32_t rgte, GTECompareResult r)
{
   GTEClass a = SparseCheckerGTEClass(r);
   GTEClass b = SparseCheckerRGTEClass(r);
   // An entry already classed D is not marked again, as both of its bits are set.
   if (a == GTECLASS_G || a == GTECLASS_E) {
      MarkGrain(extent, state, gte);
   }
   // Two agreeing copies count as one reference; marking both would make each normal grain look
   // shared. A GG2 pair with 640 and 768 does mark both grains.
   if ((b == GTECLASS_G || b == GTECLASS_E) && r != GTECOMPARE_GG && r != GTECOMPARE_EE) {
      MarkGrain(extent, state, rgte);
   }
   // The marks just made may have turned an entry into D, so the pair is compared again before it
   // is recorded.
   r = SparseCheckerCompareGTEtoRGTE(extent, state->duplicateBM, gte, rgte);
   return SparseCheckerCompareHandlerClassify(extent, state, gdIndex, gtIndex, gte, rgte, r);
}

// Empties the three lists and resets their heads, so the state can take a second pass or be freed.
// Flags such as gdErrors and rgtNotZero stay.
static void
FreeClassification(SparseCheckState *state)
{
   while (state->resolutionList != NULL) {
      ResolutionNode *n = state->resolutionList;
      state->resolutionList = n->next;
      free(n);
   }
   for (int32_t k = 0; k < state->numDupLists; k++) {
      while (state->dupLists[k] != NULL) {
         DuplicateNode *n = state->dupLists[k];
         state->dupLists[k] = n->next;
         free(n);
      }
   }
   free(state->dupLists);
   free(state->dupListGrainNr);
   state->dupLists = NULL;
   state->dupListGrainNr = NULL;
   state->numDupLists = 0;
   while (state->corruptList != NULL) {
      CorruptNode *n = state->corruptList;
      state->corruptList = n->next;
      free(n);
   }
   // The verdict is withdrawn along with the lists: a GG2 pair may turn into GD or DD2 once the
   // shared grains are known.
   state->unrepairable = FALSE;
}

static DiskLibError
GenerateBitmaps(SparseExtent *extent, SparseCheckState *state)
{
   state->presentBM = Bitmap_CreateEmpty();
   state->duplicateBM = Bitmap_CreateEmpty();
   DiskLibError err = SparseCheckerProcessGTECompare(extent, state, MarkAndClassifyHandler);
   // An answer of 0 from Bitmap_Next is read as none found, so bit 0 needs its own test.
   Bool shared = Bitmap_Get(state->duplicateBM, 0) ||
                 Bitmap_Next(state->duplicateBM, 0, TRUE) != 0;
   if (DiskLib_IsSuccess(err) && shared) {
      Log(SPCHK "[%s] Shared grains found: classifying every entry again\n",
          FileName(extent));
      FreeClassification(state);
      // The second pass uses the handler that does not mark. Marking again would find each grain
      // already present and declare it shared.
      err = SparseCheckerProcessGTECompare(extent, state, SparseCheckerCompareHandlerClassify);
   }
   return err;
}

static void
GenerateOrphanList(SparseExtent *extent, SparseCheckState *state)
{
   const SparseExtentHeader *h = extent->header;
   SectorType g = SparseHdr_GrainSize(h);
   SectorType overHead = SparseHdr_OverHead(h);
   // Counts the whole grains after the metadata: with lastSector 1280, overHead 384 and 128-sector
   // grains there are 7, numbered 0 to 6.
   SectorType n = (extent->lastSector - overHead) / g;
   Bool unclean = SparseHdr_UncleanShutdown(h) != 0;

   for (SectorType nr = 0; nr < n; nr++) {
      if (nr <= UINT32_MAX && Bitmap_Get(state->presentBM, (uint32_t)nr)) {
         continue;
      }
      Log(SPCHK "[%s] Grain #%d @%" PRId64 " is orphaned.\n", FileName(extent), (int)nr,
          (int64_t)(nr * g + overHead));
      state->cErr->needsRepair = TRUE;
      // An unclean shutdown explains a grain that was added but not yet entered in a table, so it
      // is not scary then.
      if (!unclean) {
         state->cErr->scary = TRUE;
      }
      OrphanNode *node = (OrphanNode *)Util_SafeMalloc(sizeof *node);
      node->grainNr = (uint32_t)nr;
      node->next = NULL;
      // Nodes are appended at the tail, which keeps the list in ascending grain order.
      if (state->orphanListTail != NULL) {
         state->orphanListTail->next = node;
      } else {
         state->orphanList = node;
      }
      state->orphanListTail = node;
      state->numOrphans++;
   }
   // The bitmap has no further use here, and StateIsEmpty expects it to be gone.
   Bitmap_Free(&state->presentBM);
}

// Decides whether the state is worth handing to the caller. Excess bytes at the end of the file
// are enough on their own to keep it.
static Bool
StateIsEmpty(const SparseCheckState *s)
{
   return s->bytesToTruncate == 0 && !s->invalidCapacity && !s->invalidGrainSize &&
          !s->invalidDescOffsetOrSize && !s->invalidNumGTEsPerGT && !s->invalidRGDOffset &&
          !s->invalidGDOffset && !s->invalidNewline && !s->invalidOverHead && !s->gdErrors &&
          s->resolutionList == NULL && !s->rgtNotZero && s->numOrphansToDelete == 0 &&
          s->presentBM == NULL && s->duplicateBM == NULL && s->orphanList == NULL &&
          s->numOrphans == 0 && s->numDupLists == 0 && s->corruptList == NULL &&
          !s->unrepairable;
}

// Success means that the check ran, not that the extent is sound; the verdict is in
// consistencyErr. *extentPrivate is set when there are findings, and otherwise stays as the caller
// left it.
DiskLibError
SparseChecker_Check(SparseExtent *extent, DiskLibConsistencyError *consistencyErr,
                    void **extentPrivate)
{
   ASSERT(extent->header != NULL && consistencyErr != NULL && extentPrivate != NULL);
   if (diskLibMiscOptions.disableSparseChecker) {
      Warning(SPCHK " Sparse checker has been disabled\n");
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }

   const char *name = FileName(extent);
   SparseCheckState *state = (SparseCheckState *)Util_SafeCalloc(1, sizeof *state);
   state->cErr = consistencyErr;
   // lastSector is replaced by the file's size in sectors during the check. Each exit below puts
   // the old value back.
   SectorType savedLastSector = extent->lastSector;
   DiskLibError err;

   uint64_t size = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(extent->aioHandle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      goto fail;
   }

   /* The header judges a grain size this cannot divide by. */
   if (GrainSizeIsValid(SparseHdr_GrainSize(extent->header))) {
      uint64_t grainBytes = SparseHdr_GrainSize(extent->header) * DISKLIB_SECTOR_SIZE;
      // With 65536-byte grains, a file of 655872 bytes has 512 excess bytes, and lastSector
      // becomes 655360 / 512 = 1280.
      uint64_t excess = size % grainBytes;
      state->bytesToTruncate = excess;
      extent->lastSector = (size - excess) / DISKLIB_SECTOR_SIZE;
      if (excess != 0) {
         Log(SPCHK "[%s] %" PRId64 " excess bytes at end of file\n", name, (int64_t)excess);
         consistencyErr->needsRepair = TRUE;
      }
   } else {
      extent->lastSector = size / DISKLIB_SECTOR_SIZE;
   }

   if (!SparseCheckerAnalyzeHeader(extent, state)) {
      ASSERT(consistencyErr->tooManyErrors);
      // consistencyErr belongs to the caller and the state may outlive this call, so the pointer
      // is dropped before the state is handed over.
      state->cErr = NULL;
      extent->lastSector = savedLastSector;
      *extentPrivate = state;
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }

   err = SparseCheckerAnalyzeGDs(extent, state);
   if (!DiskLib_IsSuccess(err)) {
      goto fail;
   }
   err = GenerateBitmaps(extent, state);
   if (!DiskLib_IsSuccess(err)) {
      Warning(SPCHK "[%s] Unable to generate bitmaps and classify\n", name);
      goto fail;
   }
   GenerateOrphanList(extent, state);

   if (state->numDupLists > 0) {
      // This holds because a pair with a D entry is not among those excused after an unclean
      // shutdown, so the handler set both flags.
      ASSERT(consistencyErr->needsRepair && consistencyErr->scary);
      SparseCheckerResolveDuplicates(extent, state);
   }
   if (state->numOrphans > 0) {
      SparseCheckerResolveOrphans(extent, state);
   }

   Bitmap_Free(&state->duplicateBM);
   if (state->corruptList != NULL) {
      Log(SPCHK " This is bug 34624.\n");
      state->unrepairable = TRUE;
   }
   // The verdict is copied this late because the first classification pass can set it and
   // FreeClassification can take it back.
   if (state->unrepairable) {
      consistencyErr->unrepairable = TRUE;
   }

   state->cErr = NULL;
   extent->lastSector = savedLastSector;
   if (StateIsEmpty(state)) {
      free(state);
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   ASSERT(consistencyErr->needsRepair);
   *extentPrivate = state;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

// The lists found so far are freed and *extentPrivate is not set, so the caller has no results to
// release.
fail:
   state->cErr = NULL;
   extent->lastSector = savedLastSector;
   SparseChecker_CheckResultsFree(state);
   return err;
}

// Takes the pointer handed out by SparseChecker_Check, or NULL. A partly built state is fine as
// well, because the state starts zero-filled and its lists are then empty.
void
SparseChecker_CheckResultsFree(void *extentPrivate)
{
   SparseCheckState *state = (SparseCheckState *)extentPrivate;
   if (state == NULL) {
      return;
   }
   FreeClassification(state);
   while (state->orphanList != NULL) {
      OrphanNode *n = state->orphanList;
      state->orphanList = n->next;
      free(n);
   }
   Bitmap_Free(&state->presentBM);
   Bitmap_Free(&state->duplicateBM);
   free(state);
}
