/*
 * The sparse extent's I/O path: classifying a request's grains into runs
 * that one transfer can serve.
 */
#include <algorithm>

#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "misc/panic.h"

SectorType
SparseExtentCoalesceGrains(SectorType s, SectorType n, GrainMetaData *md, Bool coalesce,
                           CompletionRecord *cr)
{
   ASSERT(n > 0 && md->grainSize > 0);
   SectorType g = md->grainSize;
   SectorType span = g * md->numGTEsPerGT;
   uint32_t gdIndex = (uint32_t)(s / span);
   uint32_t gtIndex = (uint32_t)(s % span / g);
   SectorType first = g - s % g;
   if (!coalesce || first >= n) {
      return std::min(first, n);
   }
   uint32_t e0 = SparseGTCacheGetGTE(md->gtCache, gdIndex, gtIndex);
   uint32_t maxGrains = (uint32_t)std::max(diskLibMiscOptions.maxNumGrainsCoalesced, 1);
   SectorType len = first;
   uint32_t count = 1;
   while (len < n) {
      if (count >= maxGrains || gtIndex + count >= md->numGTEsPerGT) {
         return len;
      }
      uint32_t e = SparseGTCacheGetGTE(md->gtCache, gdIndex, gtIndex + count);
      Bool joins = e0 < 2 ? e == e0 : (SectorType)e == e0 + count * g;
      if (!joins) {
         /* The next grain is stored elsewhere: the request is served in pieces. */
         if (e0 >= 2 && e >= 2) {
            cr->splitIO = TRUE;
         }
         return len;
      }
      len += g;
      count++;
   }
   if (e0 >= 2) {
      cr->mergedIO = TRUE;   /* one contiguous run covers the request past its first grain */
   }
   return n;
}
