/*
 * Legacy sparse extent checker and repair.
 *
 * Header fields that the checks divide by or index with (grainSize,
 * numRootEntries) come from the file, so values the checks cannot work with
 * are header errors: such an extent is corrupt and not repaired.
 */
#include "disklib/legacyChecker.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Verifies the grain directory, tables and grains of a legacy sparse extent against the file's
// size, and repairs damage that has a single cure. The check judges the header first, then files
// the nonzero entries as blocks: impossible offsets go to a stray list, the rest to a main list,
// sorted so that gaps and overlaps show between neighbours. The findings travel in a state object
// handed to the caller. Repair takes that same state, clears the stray entries, cuts off a loose
// tail and resets the free sector. It may follow only a check that did not call the extent
// unrepairable.
#define LEGCHK "DISKLIB-LEGCHK: "

// Counted in entries, not bytes.
#define BACKMAP_GROWTH 32768u
#define LEGACY_LEAF_BLOCK_SECTORS 4u
// The highest index is then 65534, so the casts to uint16_t in LegacyCheckerCheckUnAmbErrs lose
// nothing.
#define LEGACY_MAX_ROOT_ENTRIES 65535u   /* indices are kept in 16 bits */
#define LEGACY_MAX_GRAIN_SIZE 128u

/* ---- block maps ---- */

void
BackMap_Init(backMap *bm)
{
   // All zeros is a valid empty map: its NULL storage is allocated by the first append.
   memset(bm, 0, sizeof *bm);
}

// The entry is copied in. Growing may move the storage, so a pointer from BackMap_Get must not be
// kept across an append.
void
BackMap_Append(backMap *bm, const backMapEntry *entry)
{
   if (bm->used == bm->allocated) {
      bm->allocated += BACKMAP_GROWTH;
      bm->map = (backMapEntry *)Util_SafeRealloc(bm->map, (size_t)bm->allocated * sizeof *bm->map);
   }
   bm->map[bm->used++] = *entry;
}

// Compares instead of subtracting, because the difference of two 32-bit offsets does not fit an
// int: 0 and 3000000000 would come out in the wrong order.
int
BackMapOrderFunction(const void *a, const void *b)
{
   uint32_t x = ((const backMapEntry *)a)->off;
   uint32_t y = ((const backMapEntry *)b)->off;
   return x < y ? -1 : x > y ? 1 : 0;
}

/*
 * Ascending offset, stable (blocks at one offset keep the order in which they
 * were found): a radix sort on the 32-bit offset, linear in the map, with a
 * pass skipped when every offset has the same digit there.  Blocks are often
 * allocated in file order, so a sorted map is left as it is.
 */
void
BackMap_Sort(backMap *bm)
{
   auto before = [](const backMapEntry &a, const backMapEntry &b) {
      return BackMapOrderFunction(&a, &b) < 0;
   };
   uint32_t n = bm->used;
   // This also deals with the empty map; the passes below read src[0] and need at least one entry.
   if (std::is_sorted(bm->map, bm->map + n, before)) {
      return;
   }
   // The passes alternate between the map's storage and one extra buffer. src and dst trade
   // places, so spare remembers which one to free.
   backMapEntry *src = bm->map;
   backMapEntry *dst = (backMapEntry *)Util_SafeCalloc(n, sizeof *dst);
   backMapEntry *spare = dst;
   for (int shift = 0; shift < 32; shift += 8) {
      // Counts sit one slot higher than their digit, so that the running sum turns count[d] into
      // the first position for digit d. The digits 2, 0, 2 give count[1] = 1 and count[3] = 2;
      // after summing, digit 0 starts at 0 and digit 2 at 1.
      uint32_t count[257] = {0};
      for (uint32_t i = 0; i < n; i++) {
         count[((src[i].off >> shift) & 0xFF) + 1]++;
      }
      if (count[((src[0].off >> shift) & 0xFF) + 1] == n) {
         continue;   /* one digit throughout: this pass would move nothing */
      }
      for (int d = 0; d < 256; d++) {
         count[d + 1] += count[d];
      }
      // Going forward through src keeps entries with the same digit in their order. Each pass
      // relies on that to preserve the work of the passes before it.
      for (uint32_t i = 0; i < n; i++) {
         dst[count[(src[i].off >> shift) & 0xFF]++] = src[i];
      }
      std::swap(src, dst);
   }
   // After an odd number of passes that moved entries, the result lies in the extra buffer and has
   // to be copied back, as bm->map stays the storage the map owns.
   if (src != bm->map) {
      memcpy(bm->map, src, (size_t)n * sizeof *src);
   }
   free(spare);
}

uint32_t
BackMap_Size(const backMap *bm)
{
   return bm->used;
}

// Returns a pointer into the map itself, so marks set through it, such as processed, last. Past
// the end it is NULL.
backMapEntry *
BackMap_Get(backMap *bm, uint32_t index)
{
   return index < bm->used ? &bm->map[index] : NULL;
}

void
BackMap_Terminate(backMap *bm)
{
   // Left as an empty map, which can be filled or terminated again.
   free(bm->map);
   BackMap_Init(bm);
}

/* ---- state ---- */

void
LegacyChecker_CheckResultsFree(void *p)
{
   // Accepts a state from any stage: it starts out zeroed, so after a header error there is no
   // root block and both maps are empty. NULL, which the check leaves for a clean extent, is
   // accepted as well.
   LegacyCheckerState *state = (LegacyCheckerState *)p;
   if (state == NULL) {
      return;
   }
   free(state->rootBlock);
   BackMap_Terminate(&state->bm);
   BackMap_Terminate(&state->straybm);
   free(state);
}

// An entry without a leaf index stands for a grain table, named by its directory index alone; any
// other stands for a grain.
static bool
IsTable(const backMapEntry *e)
{
   return e->ptr.leafIndex == BACKMAP_NO_LEAF;
}

static uint32_t
GrainSize(const SparseExtent *extent)
{
   return LegacyHdr_GrainSize(extent->legacyHeader);
}

/* ---- header ---- */

static bool
TextIsNothing(const LegacySparseHeader *h, int off, size_t size)
{
   // The extra byte leaves room for a terminator; size must not exceed LEGACY_DESCRIPTION_SIZE.
   char buf[LEGACY_DESCRIPTION_SIZE + 1];
   LegacyHdr_GetText(h, off, size, buf);
   return strcasecmp(buf, "nothing") == 0;
}

/* The number of header errors; other findings are only logged. */
static int
LegacyCheckerAnalyzeHeader(const SparseExtent *extent, uint32_t size)
{
   // size is the file's length in whole sectors. A finding counts as an error when later steps
   // could not work with the value; unknown flags, large head or sector numbers and the lines
   // marked -ok do not.
   const LegacySparseHeader *h = extent->legacyHeader;
   int errors = 0;
   uint32_t version = LegacyHdr_Version(h);
   uint32_t flags = LegacyHdr_Flags(h);
   uint32_t grainSize = LegacyHdr_GrainSize(h);
   uint32_t numRootEntries = LegacyHdr_NumRootEntries(h);

   if (version < 1 || version > 3) {
      Log(LEGCHK "Invalid header version %d\n", (int)version);
      errors++;
   }
   if (flags > 31) {
      Log(LEGCHK "Invalid flags %d found during virtual disk header analysis.\n", (int)flags);
   }
   if (grainSize == 0 || grainSize > LEGACY_MAX_GRAIN_SIZE) {
      Log(LEGCHK "Cannot handle grainSize: %d\n", (int)grainSize);
      errors++;
   }
   if (numRootEntries > LEGACY_MAX_ROOT_ENTRIES) {
      Log(LEGCHK "Invalid number of root entries: %d\n", (int)numRootEntries);
      errors++;
   }
   if (flags & LEGACYFLAG_ROOT) {
      uint32_t cylinders = LegacyHdr_Cylinders(h);
      uint32_t heads = LegacyHdr_Heads(h);
      uint32_t sectors = LegacyHdr_Sectors(h);
      uint32_t numSectors = LegacyHdr_NumSectors(h);
      if (heads > 255) {
         Log(LEGCHK "Number of heads too large: %d\n", (int)heads);
      }
      if (sectors > 63) {
         Log(LEGCHK "Number of sectors too large: %d\n", (int)sectors);
      }
      // Multiplied in 64 bits, so a product beyond 2^32 cannot wrap round and match numSectors.
      if ((uint64_t)numSectors != (uint64_t)cylinders * heads * sectors) {
         Log(LEGCHK "Capacity/Geometry mismatch %d vs. %d (%d/%d/%d)\n", (int)numSectors,
             (int)(cylinders * heads * sectors), (int)cylinders, (int)heads, (int)sectors);
         errors++;
      }
      // Avoids a division by zero, and avoids counting a directory twice that was already reported
      // as too large.
      if (grainSize != 0 && numRootEntries <= LEGACY_MAX_ROOT_ENTRIES) {
         uint64_t perTable = (uint64_t)grainSize * LEGACY_NUMGTESPERGT;
         // Rounded up, so a partly used last table counts: if perTable is 65536, then 65537
         // sectors need two entries.
         if (numRootEntries != (numSectors + perTable - 1) / perTable) {
            Log(LEGCHK "Invalid number of root entries: %d\n", (int)numRootEntries);
            errors++;
         }
      }
   }
   if (LegacyHdr_RootOffset(h) != 4) {
      Log(LEGCHK "Non-default offset to the grain directory: %d -ok\n",
          (int)LegacyHdr_RootOffset(h));
   }
   /*
    * New tables and grains go to the end of the file: a directory over the
    * header or past the end would be overwritten by them.
    */
   uint64_t rootEnd = (uint64_t)LegacyHdr_RootOffset(h) +
                      ((uint64_t)numRootEntries * 4 + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   // The directory's size is rounded up to sectors. 129 entries take 516 bytes, hence two sectors;
   // starting at sector 4 they give a rootEnd of 6, and the file must have at least 6 sectors.
   if (LegacyHdr_RootOffset(h) < LEGACY_HEADER_SIZE / DISKLIB_SECTOR_SIZE || rootEnd > size) {
      Log(LEGCHK "The grain directory at %d lies outside the file's metadata area\n",
          (int)LegacyHdr_RootOffset(h));
      errors++;
   }
   uint32_t freeSector = LegacyHdr_FreeSector(h);
   // A stale value does not by itself make the extent count as damaged.
   if (freeSector != size) {
      Log(LEGCHK "Invalid offset of next sector to allocate: %d (should be %d) -ok\n",
          (int)freeSector, (int)size);
   }
   if (freeSector == 0 && (!TextIsNothing(h, LEGACYHDR_NAME, LEGACY_NAME_SIZE) ||
                           !TextIsNothing(h, LEGACYHDR_DESCRIPTION, LEGACY_DESCRIPTION_SIZE))) {
      Log(LEGCHK "Invalid freeSector, non-default node file name and\n"
                 "node description in header -ok\n");
   }
   return errors;
}

/* ---- block map ---- */

static DiskLibError
LegacyCheckerCheckUnAmbErrs(SparseExtent *extent, LegacyCheckerState *s)
{
   // Walks the directory and each table it can reach. An entry that fails here is wrong by itself,
   // whatever the others say, so clearing it is the only cure; that is what makes the error
   // unambiguous. An entry of 0 means not allocated and is skipped.
   const LegacySparseHeader *h = extent->legacyHeader;
   uint32_t numRootEntries = LegacyHdr_NumRootEntries(h);
   uint32_t rootOffset = LegacyHdr_RootOffset(h);
   uint32_t grainSize = GrainSize(extent);
   ASSERT(numRootEntries <= LEGACY_MAX_ROOT_ENTRIES);   /* the header check refuses more */

   s->leafBlockSize = LEGACY_LEAF_BLOCK_SECTORS;
   s->rootBlockSize = (numRootEntries * 4 + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   // Belongs to the state and is not freed here, because the repair edits this copy and writes it
   // back. An empty directory still gets a byte, so the size passed is never 0.
   s->rootBlock = (GDE *)SparseUtil_AlignedCalloc(
      std::max<size_t>(1, (size_t)s->rootBlockSize * DISKLIB_SECTOR_SIZE));
   DiskLibError err = SparseUtil_RWGD(extent, OP_READ, FALSE, s->rootBlock);
   if (!DiskLib_IsSuccess(err)) {
      Warning("Unable to read the grain directory.\n");
      return err;
   }

   GTE *table = (GTE *)SparseUtil_AlignedCalloc(LEGACY_NUMGTESPERGT * sizeof(GTE));
   uint32_t badTables = 0, badGDEs = 0;
   for (uint32_t i = 0; i < numRootEntries; i++) {
      uint32_t gde = SparseEntryGet(s->rootBlock, i);
      if (gde == 0) {
         continue;
      }
      backMapEntry e = {gde, {(uint16_t)i, (uint16_t)BACKMAP_NO_LEAF}, false, false, false};
      // A 64-bit sum: an entry of 4294967294 ends at 4294967298 and is seen as beyond the end,
      // where 32 bits would wrap to 2.
      uint64_t end = (uint64_t)gde + s->leafBlockSize;
      if (gde < (uint64_t)rootOffset + s->rootBlockSize || end > s->size) {
         if (end > s->size) {
            Log(LEGCHK " The root offset [%u] points to a block of sectors beyond EOF\n", i);
         } else {
            Log(LEGCHK " The root offset [%u] points to an invalid block of sectors\n", i);
         }
         Log(LEGCHK "The GDE [%u] is invalid (%u)\n", i, gde);
         // The table behind a stray entry is not read, so its grains appear in neither map.
         e.stray = true;
         BackMap_Append(&s->straybm, &e);
         s->unambiguousErr++;
         badGDEs++;
         continue;
      }
      BackMap_Append(&s->bm, &e);

      // On failure only the local table is freed; the state with its root block is left to
      // LegacyChecker_Check.
      err = SparseUtil_RWGT(extent, OP_READ, gde, 1, table);
      if (!DiskLib_IsSuccess(err)) {
         Warning("Unable to read a GT.\n");
         free(table);
         return err;
      }
      uint32_t badInTable = 0;
      for (uint32_t j = 0; j < LEGACY_NUMGTESPERGT; j++) {
         uint32_t gte = SparseEntryGet(table, j);
         if (gte == 0) {
            continue;
         }
         backMapEntry g = {gte, {(uint16_t)i, (uint16_t)j}, false, false, false};
         uint64_t grainEnd = (uint64_t)gte + grainSize;
         // A grain has to lie behind its own table, not merely behind the directory. With a table
         // at 100, so that end is 104, a grain size of 128 and a file of 1000 sectors, entries
         // from 104 to 872 are valid.
         if (gte < end || grainEnd > s->size) {
            if (grainEnd > s->size) {
               Log(LEGCHK " The leaf offset [%u] points to a block of sectors beyond EOF\n", j);
            } else {
               Log(LEGCHK " The leaf offset [%u] points to an invalid block of sectors\n", j);
            }
            Log(LEGCHK "The GTE [%u] in GT [%u] is invalid (%u)\n", j, i, gte);
            g.stray = true;
            BackMap_Append(&s->straybm, &g);
            s->unambiguousErr++;
            badInTable++;
            continue;
         }
         BackMap_Append(&s->bm, &g);
      }
      if (badInTable > 0) {
         Log(LEGCHK "Found %d unambiguous errors in GT [%u]\n", (int)badInTable, i);
         badTables++;
      }
   }
   free(table);
   if (badTables > 0) {
      Log(LEGCHK "Found unambiguous errors in %d leafBlocks\n", (int)badTables);
   }
   if (badGDEs > 0) {
      Log(LEGCHK "Found %d unambiguous errors in grain directory\n", (int)badGDEs);
   }
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

// An overlap depends on the length of the earlier block, and tables and grains differ in theirs.
static uint32_t
BlockSize(const LegacyCheckerState *s, const backMapEntry *e, uint32_t grainSize)
{
   return IsTable(e) ? s->leafBlockSize : grainSize;
}

// Compares neighbours only, so the map has to be sorted by offset.
static void
LegacyCheckerHoles(LegacyCheckerState *s, uint32_t grainSize)
{
   uint32_t n = BackMap_Size(&s->bm);
   for (uint32_t k = 1; k < n; k++) {
      const backMapEntry *p = &s->bm.map[k - 1];
      const backMapEntry *q = &s->bm.map[k];
      if (p->deleted || q->deleted || p->off == 0 || q->off == 0) {
         continue;
      }
      // The next block is expected right behind this one: at 104 after a table of 4 sectors at
      // 100, at 232 after a grain of 128 sectors at 104.
      if (IsTable(p)) {
         if (q->off != p->off + s->leafBlockSize) {
            Log(LEGCHK "There is a hole of %d sectors after GT [%u]\n",
                (int)(q->off - s->leafBlockSize - p->off), p->ptr.rootIndex);
            s->holes++;
         }
      } else if (q->off != p->off + grainSize) {
         // Two claims to one offset leave no gap; LegacyCheckerCheckAmbErrs does the counting for
         // them.
         if (q->off == p->off) {
            Log(LEGCHK "Block [%u][%u] and [%u][%u] point to same offset (%u)\n",
                p->ptr.rootIndex, p->ptr.leafIndex, q->ptr.rootIndex, q->ptr.leafIndex, p->off);
         } else {
            Log(LEGCHK "There is a hole of %d sectors after grain [%u][%u]\n",
                (int)(q->off - grainSize - p->off), p->ptr.rootIndex, p->ptr.leafIndex);
            s->holes++;
         }
      }
   }
   s->eofHoleSize = 0;
   const backMapEntry *last = n > 0 ? BackMap_Get(&s->bm, n - 1) : NULL;
   // Each block in the map ends within the file, so the difference cannot go below zero. A last
   // grain at 1000 with a size of 128 in a file of 1200 sectors leaves a tail of 72. It counts as
   // an unambiguous error because truncating the file cures it. No tail is recorded when the last
   // block is a table.
   if (last != NULL && !IsTable(last) && last->off + grainSize != s->size) {
      s->eofHoleSize = s->size - (last->off + grainSize);
      Log(LEGCHK "Repairable hole of %d sectors after the last block.\n", (int)s->eofHoleSize);
      s->unambiguousErr++;
   }
   if (s->holes > 0) {
      Log(LEGCHK "Found %d hole%s\n", (int)s->holes, s->holes == 1 ? "" : "s");
   }
}

// Where two blocks claim the same sectors, nothing here tells which claim is right, so both are
// marked deleted and both are counted.
static void
LegacyCheckerCheckAmbErrs(LegacyCheckerState *s, uint32_t grainSize)
{
   uint32_t n = BackMap_Size(&s->bm);
   for (uint32_t k = 1; k < n; k++) {
      backMapEntry *p = &s->bm.map[k - 1];
      backMapEntry *q = &s->bm.map[k];
      if (q->deleted || (uint64_t)q->off >= (uint64_t)p->off + BlockSize(s, p, grainSize)) {
         continue;
      }
      if (IsTable(p) && IsTable(q)) {
         Log(LEGCHK "The GDEs [%u] and [%u] overlap with the same GT (%u and %u)\n",
             p->ptr.rootIndex, q->ptr.rootIndex, p->off, q->off);
         // Changes the copy in memory only. LegacyChecker_Repair, which writes the root block,
         // requires that there are no ambiguous errors.
         SparseEntrySet(s->rootBlock, p->ptr.rootIndex, 0);
         SparseEntrySet(s->rootBlock, q->ptr.rootIndex, 0);
      } else if (IsTable(p)) {
         Log(LEGCHK "The GDE [%u] and the GTE [%u] of block [%u] overlap (%u and %u)\n",
             p->ptr.rootIndex, q->ptr.leafIndex, q->ptr.rootIndex, p->off, q->off);
         SparseEntrySet(s->rootBlock, p->ptr.rootIndex, 0);
      } else if (IsTable(q)) {
         Log(LEGCHK "The GTE [%u] of block [%u] and the GDE [%u] overlap (%u and %u)\n",
             p->ptr.leafIndex, p->ptr.rootIndex, q->ptr.rootIndex, p->off, q->off);
         SparseEntrySet(s->rootBlock, q->ptr.rootIndex, 0);
      } else {
         Log(LEGCHK "The GTE [%u] of block [%u] and GTE [%u] of block [%u] overlap (%u and %u)\n",
             p->ptr.leafIndex, p->ptr.rootIndex, q->ptr.leafIndex, q->ptr.rootIndex, p->off,
             q->off);
      }
      // p may have been counted already as the q of the previous pair: three blocks that each
      // overlap the next make 3 errors, not 4.
      if (!p->deleted) {
         p->deleted = true;
         s->ambiguousErr++;
      }
      q->deleted = true;
      s->ambiguousErr++;
   }
}

static DiskLibError
LegacyCheckerCheckBlockMap(SparseExtent *extent, LegacyCheckerState *s)
{
   // The order is fixed: both maps are filled, then sorted, then compared. Holes are looked for
   // before overlaps, because the overlap pass marks entries deleted and the hole pass skips
   // those.
   BackMap_Init(&s->bm);
   BackMap_Init(&s->straybm);
   DiskLibError err = LegacyCheckerCheckUnAmbErrs(extent, s);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   BackMap_Sort(&s->bm);
   BackMap_Sort(&s->straybm);
   LegacyCheckerHoles(s, GrainSize(extent));
   LegacyCheckerCheckAmbErrs(s, GrainSize(extent));
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

// Damage is not an error return: the call succeeds, sets the flags and hands over the state, which
// the caller releases with LegacyChecker_CheckResultsFree. A clean extent leaves *extentPrivate
// NULL, and an error return means the check could not be completed. Flags are only set here and
// numSectorsLost is added to, so *consistencyErr must arrive initialised.
DiskLibError
LegacyChecker_Check(SparseExtent *extent, DiskLibConsistencyError *consistencyErr,
                    void **extentPrivate)
{
   ASSERT(extent->legacyHeader != NULL && consistencyErr != NULL && extentPrivate != NULL);
   *extentPrivate = NULL;

   uint64_t bytes = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(extent->aioHandle, &bytes);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // A part sector at the end is not counted.
   uint64_t sectors = bytes / DISKLIB_SECTOR_SIZE;
   if (sectors > UINT32_MAX) {
      /* Every offset of the format is 32 bits of sectors. */
      Log(LEGCHK "Cannot check a file of %" PRIu64 " sectors\n", sectors);
      return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
   }

   LegacyCheckerState *s = (LegacyCheckerState *)Util_SafeCalloc(1, sizeof *s);
   s->size = (uint32_t)sectors;
   if (LegacyCheckerAnalyzeHeader(extent, s->size) > 0) {
      Log(LEGCHK "Corrupt legacy header\n");
      SparseUtil_DumpLegacyHeader(extent->backingFile, extent->legacyHeader);
      consistencyErr->needsRepair = TRUE;
      consistencyErr->unrepairable = TRUE;
      consistencyErr->scary = TRUE;
      // The state is handed over before any map is built, and LegacyChecker_Repair refuses it.
      s->headerErrors = true;
      *extentPrivate = s;
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }

   DiskLibError err = LegacyCheckerCheckBlockMap(extent, s);
   if (!DiskLib_IsSuccess(err)) {
      LegacyChecker_CheckResultsFree(s);
      return err;
   }
   // Has to come before the tests below: once holes is 0, gaps neither count as damage nor make
   // other errors unrepairable.
   if (s->holes > 0 && diskLibMiscOptions.legacyCheckerTolerateHoles) {
      Warning(LEGCHK " Ignoring holes in extent. --Ok\n");
      s->holes = 0;
   }
   if (s->unambiguousErr == 0 && s->ambiguousErr == 0 && s->eofHoleSize == 0 && s->holes == 0) {
      LegacyChecker_CheckResultsFree(s);
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   consistencyErr->needsRepair = TRUE;
   bool dumped = false;
   // Holes alone set needsRepair but not unrepairable; together with unambiguous errors they rule
   // out a repair.
   if (s->unambiguousErr != 0 && s->holes != 0) {
      Log(LEGCHK "Unrepairable disk due to unambiguous errors with holes\n");
      consistencyErr->unrepairable = TRUE;
      SparseUtil_DumpExtent(extent);
      dumped = true;
   }
   if (s->ambiguousErr != 0) {
      Log(LEGCHK "Unrepairable disk due to ambiguous errors\n");
      consistencyErr->unrepairable = TRUE;
      // One dump is enough when both conditions hold.
      if (!dumped) {
         SparseUtil_DumpExtent(extent);
      }
   }
   consistencyErr->numSectorsLost +=
      s->eofHoleSize + (uint64_t)s->unambiguousErr * GrainSize(extent);
   *extentPrivate = s;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

/* Clears stray entry e and every later unprocessed stray entry of its table. */
static DiskLibError
RepairTable(SparseExtent *extent, LegacyCheckerState *s, uint32_t from, GTE *table)
{
   // Starts at from, since earlier entries of this table were dealt with when the first of them
   // was met. However many stray entries a table has, it is read and written just once.
   backMapEntry *e = BackMap_Get(&s->straybm, from);
   uint32_t root = e->ptr.rootIndex;
   // This directory entry is sound: grains are recorded as stray only for tables whose own entry
   // passed the check.
   uint32_t gde = SparseEntryGet(s->rootBlock, root);
   DiskLibError err = SparseUtil_RWGT(extent, OP_READ, gde, 1, table);
   if (!DiskLib_IsSuccess(err)) {
      Warning(LEGCHK "Unable to read a GT.\n");
      return err;
   }
   for (uint32_t k = from; k < BackMap_Size(&s->straybm); k++) {
      backMapEntry *o = BackMap_Get(&s->straybm, k);
      if (o->processed || IsTable(o) || o->ptr.rootIndex != root) {
         continue;
      }
      Log(LEGCHK "Clearing GTE [%u] in GT [%u]\n", o->ptr.leafIndex, root);
      SparseEntrySet(table, o->ptr.leafIndex, 0);
      // Lets the loop in LegacyChecker_Repair pass over this entry when it gets there.
      o->processed = true;
   }
   err = SparseUtil_RWGT(extent, OP_WRITE, gde, 1, table);
   if (!DiskLib_IsSuccess(err)) {
      Warning(LEGCHK "Unable to write GT after repairing it.\n");
   }
   return err;
}

DiskLibError
LegacyChecker_Repair(SparseExtent *extent, void *p)
{
   // The state stays the caller's and is not freed here, on failure either. An error can leave
   // some tables already rewritten while the directory and the header are still as they were.
   LegacyCheckerState *s = (LegacyCheckerState *)p;
   ASSERT(s != NULL && extent->legacyHeader != NULL);
   ASSERT((extent->openFlags & DISKLIB_OPEN_RDONLY) == 0);
   // Admits just the states for which LegacyChecker_Check did not set unrepairable.
   ASSERT(!s->headerErrors && s->ambiguousErr == 0 && (s->unambiguousErr == 0 || s->holes == 0));
   if (s->unambiguousErr == 0 && s->holes != 0) {
      Log(LEGCHK "Unable to fix internal holes.  Please run defragment.\n");
   }

   uint32_t clearedGDEs = 0;
   GTE *table = (GTE *)SparseUtil_AlignedCalloc(LEGACY_NUMGTESPERGT * sizeof(GTE));
   // Tables are written back as the loop reaches them, while cleared directory entries gather in
   // rootBlock and are written once after it.
   for (uint32_t k = 0; k < BackMap_Size(&s->straybm); k++) {
      backMapEntry *e = BackMap_Get(&s->straybm, k);
      if (e->processed) {
         continue;
      }
      if (IsTable(e)) {
         Log(LEGCHK "Clearing GDE [%u]\n", e->ptr.rootIndex);
         SparseEntrySet(s->rootBlock, e->ptr.rootIndex, 0);
         e->processed = true;
         clearedGDEs++;
         continue;
      }
      DiskLibError err = RepairTable(extent, s, k, table);
      if (!DiskLib_IsSuccess(err)) {
         free(table);
         return err;
      }
   }
   free(table);

   if (clearedGDEs > 0) {
      Log(LEGCHK "Repaired %d unambiguous errors in the grain directory.\n", (int)clearedGDEs);
      DiskLibError err = SparseUtil_RWGD(extent, OP_WRITE, FALSE, s->rootBlock);
      if (!DiskLib_IsSuccess(err)) {
         Warning(LEGCHK "Unable to write grain directory after repairing it.\n");
         return err;
      }
   }
   // Cuts the file right behind its last grain: 1200 sectors with a tail of 72 leave 1128, or
   // 577536 bytes.
   if (s->eofHoleSize != 0) {
      AIOMgrError aioErr = AIOMgr_Truncate(
         extent->aioHandle, (uint64_t)(s->size - s->eofHoleSize) * DISKLIB_SECTOR_SIZE);
      if (!AIOMgr_IsSuccess(aioErr)) {
         return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      }
   }
   // The size is read again instead of computed, so the free sector matches the file whether or
   // not it was truncated.
   uint64_t bytes = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(extent->aioHandle, &bytes);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   /* The header is written with lastSector as its free sector. */
   extent->lastSector = bytes / DISKLIB_SECTOR_SIZE;
   // The cast loses nothing: the check refuses files of more than UINT32_MAX sectors, and the
   // repair only shortens the file.
   LegacyHdr_SetFreeSector(extent->legacyHeader, (uint32_t)extent->lastSector);
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}
