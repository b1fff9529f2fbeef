/*
 * Checker and repair of legacy sparse extents: the header, the root block
 * (grain directory) and its leaf blocks (grain tables), and the layout of
 * every allocated block in the file.  Every allocated block is one entry of
 * a map sorted by offset, so holes and overlaps come from one sort instead
 * of pairwise comparisons.
 */
#ifndef QARSEN_DISKLIB_LEGACYCHECKER_H
#define QARSEN_DISKLIB_LEGACYCHECKER_H

#include <stdint.h>

#include "disklib/diskLib.h"
#include "disklib/sparseExtent.h"

#define BACKMAP_NO_LEAF 0xFFFFu   /* leafIndex of a block that is a table */

/* One allocated block of the file. */
typedef struct backMapEntry {
   uint32_t off;                  /* first sector */
   struct {
      uint16_t rootIndex;
      uint16_t leafIndex;         /* BACKMAP_NO_LEAF: the table itself */
   } ptr;
   bool deleted;
   bool processed;
   bool stray;                    /* the entry naming the block is invalid */
} backMapEntry;

static_assert(sizeof(backMapEntry) == 12, "one block costs 12 bytes");

typedef struct backMap {
   backMapEntry *map;
   uint32_t allocated;
   uint32_t used;
} backMap;

void BackMap_Init(backMap *bm);
void BackMap_Append(backMap *bm, const backMapEntry *entry);
void BackMap_Sort(backMap *bm);
uint32_t BackMap_Size(const backMap *bm);
backMapEntry *BackMap_Get(backMap *bm, uint32_t index);
void BackMap_Terminate(backMap *bm);
int BackMapOrderFunction(const void *a, const void *b);

typedef struct LegacyCheckerState {
   GDE *rootBlock;                /* the directory as read, changed by the checks */
   uint32_t rootBlockSize;        /* sectors */
   uint32_t leafBlockSize;        /* sectors per table */
   uint32_t size;                 /* file size in sectors */
   backMap bm;                    /* blocks named by valid entries */
   backMap straybm;               /* entries found invalid */
   bool headerErrors;
   uint32_t unambiguousErr;
   uint32_t ambiguousErr;
   uint32_t eofHoleSize;          /* sectors */
   uint32_t holes;
} LegacyCheckerState;

/*
 * Checks an open legacy extent.  When something needs repair the state is
 * returned in *extentPrivate (freed with LegacyChecker_CheckResultsFree),
 * else *extentPrivate is NULL.  Files of 2^32 sectors or more are
 * NOTSUPPORTED.
 */
DiskLibError LegacyChecker_Check(SparseExtent *extent, DiskLibConsistencyError *consistencyErr,
                                 void **extentPrivate);
/* Repairs what a check found repairable; the extent must be open for writing. */
DiskLibError LegacyChecker_Repair(SparseExtent *extent, void *state);
void LegacyChecker_CheckResultsFree(void *state);

#endif
