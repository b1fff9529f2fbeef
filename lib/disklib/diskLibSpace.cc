/*
 * Space requirement lists of disk creation: one node per file system, so
 * extents on one file system are tested against its free space together.
 * The estimates of combine and clone count grains in bitmaps of one bit
 * per grain of the smallest grain size involved.
 */
#include <stdlib.h>
#include <string.h>

#include "disklib/diskLibInt.h"
#include "misc/bitvector.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Keeps the list of space needed per file system and estimates what a combine or a clone will
// write. List entries add up sectors, while both estimates return bytes. An estimate takes the
// chain information, picks the smallest grain size in the links concerned, has the chain interface
// mark allocated grains in bitmaps of that size, and counts the bits. A safety margin is added to
// each grain-based result. The list owns its strings, and its user must release it with the
// matching delete function.
void
DiskLibInternal_AddToSpaceReqList(SpaceReqNode **list, const char *fileName, uint64_t sectors)
{
   ASSERT(list != NULL && fileName != NULL);
   char *fsID = File_GetUniqueFileSystemID(fileName);
   if (fsID == NULL) {
      /* A file still to be created lives on its directory's file system. */
      char *dir = NULL;
      File_GetPathName(fileName, &dir, NULL);
      // When no directory part is found, "disk" is looked up in "." and a name starting with a
      // slash in "/".
      const char *where = dir != NULL && *dir != '\0' ? dir : *fileName == '/' ? "/" : ".";
      fsID = File_GetUniqueFileSystemID(where);
      free(dir);
   }
   // Such a file adds nothing to the list, so its sectors are not part of any later total.
   if (fsID == NULL) {
      Warning("DISKLIB-LIB   : Unable to get file system ID for filename \"%s\"\n", fileName);
      return;
   }
   for (SpaceReqNode *node = *list; node != NULL; node = node->next) {
      if (strcmp(node->fsID, fsID) == 0) {
         ASSERT(node->sampleFileName != NULL);
         node->spaceNeeded += sectors;
         // The node already has an equal string; only a new node takes ownership of the looked-up
         // one.
         free(fsID);
         return;
      }
      NOT_TESTED();
   }
   SpaceReqNode *node = (SpaceReqNode *)Util_SafeCalloc(1, sizeof *node);
   node->fsID = fsID;
   node->sampleFileName = Util_SafeStrdup(fileName);
   node->spaceNeeded = sectors;
   node->next = *list;
   *list = node;
}

// Frees the nodes with both of their strings. An empty list is fine; the caller's pointer is stale
// afterwards.
void
DiskLibInternal_DeleteSpaceReqList(SpaceReqNode *list)
{
   while (list != NULL) {
      // Read before the node is freed, as it cannot be read after.
      SpaceReqNode *next = list->next;
      free((void *)list->fsID);
      free((void *)list->sampleFileName);
      free(list);
      list = next;
   }
}

// Smallest grain size in links first to last, with last the lower link in the chain, hence the
// higher index. That link must be grain sparse.
uint32_t
DiskLibGetMinGrainSize(const DiskChainInfo *info, int last, int first)
{
   ASSERT(info != NULL && last < info->numLinks && first >= 0 && first <= last);
   ASSERT(DiskLibCreateTypeIsGrainSparse(info->linkInfo[last]->createType));
   uint32_t grain = 0;
   for (int i = first; i <= last; i++) {
      const DiskLinkInfo *li = info->linkInfo[i];
      for (int e = 0; e < li->numExtents; e++) {
         uint32_t g = li->extentInfo[e]->grainSize;
         // Extents with grain size 0 have no grains and are skipped: sizes 128, 0 and 16 give 16.
         // Powers of two ensure that a larger grain covers a whole number of the smallest ones.
         if (g != 0 && (grain == 0 || g < grain)) {
            ASSERT((g & (g - 1)) == 0);
            grain = g;
         }
      }
   }
   ASSERT(grain != 0);
   return grain;
}

/* A bitmap of one bit per grain of capacity; NULL when the count does not fit. */
static BitVector *
GrainBitmap(SectorType capacity, uint32_t grain, uint32_t *numGrains)
{
   // A partial grain at the end needs its own bit: 1000 sectors at grain 128 are 7 full grains and
   // 104 sectors, so 8 bits.
   uint64_t n = capacity / grain + (capacity % grain != 0);
   if (n > UINT32_MAX - 32) {
      return NULL;
   }
   *numGrains = (uint32_t)n;
   return BitVector_Alloc((uint32_t)n);
}

/* The chain information behind an estimate; INVAL without a handle or an out pointer. */
static DiskLibError
EstimateInfo(DiskHandle handle, const uint64_t *bytes, DiskChainInfo **info)
{
   if (!DiskLibHandleIsValid(handle) || bytes == NULL) {
      return DISKLIBERR_INVAL;
   }
   // On success the caller owns the information and must free it.
   return chainInterface.GetInfo(handle->hdr, info);
}

/* Bits below numGrains set in set and clear in unless (when given), a word at a time. */
static uint64_t
CountGrains(const BitVector *set, const BitVector *unless, uint32_t numGrains)
{
   uint64_t n = 0;
   uint32_t words = numGrains / 32;
   // For 70 grains, words 0 and 1 count in full and word 2 is masked to its low 6 bits. With a
   // multiple of 32 the last mask is 0, and the numWords test avoids reading past the end. The
   // second bitmap must be at least as long as the first.
   for (uint32_t w = 0; w <= words && w < set->numWords; w++) {
      uint32_t bits = set->words[w] & (unless != NULL ? ~unless->words[w] : ~0u);
      if (w == words) {
         bits &= (1u << (numGrains % 32)) - 1;
      }
      n += (uint64_t)__builtin_popcount(bits);
   }
   return n;
}

// Bytes needed to merge a run into its lowest link; numLinks 0 means the chain's full length. Only
// grains that the upper links hold and the lowest lacks take new space. If the lowest link is not
// grain sparse, the answer is 0.
DiskLibError
DiskLibGetCombineSpaceRequired(DiskHandle handle, uint32_t linkOffset, uint32_t numLinks,
                               uint64_t *bytes)
{
   DiskChainInfo *info = NULL;
   DiskLibError err = EstimateInfo(handle, bytes, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   uint32_t length = (uint32_t)info->numLinks;
   uint32_t n = numLinks == 0 ? length : numLinks;
   // Comparing with the remaining length avoids the wrap that adding offset and count could cause.
   // With 4 links and offset 1, up to 3 links are accepted.
   if (linkOffset >= length || n > length - linkOffset) {
      chainInterface.FreeInfo(info);
      return DISKLIBERR_INVAL;
   }
   int last = (int)(linkOffset + n - 1);
   *bytes = 0;
   if (DiskLibCreateTypeIsGrainSparse(info->linkInfo[last]->createType)) {
      uint32_t grain = DiskLibGetMinGrainSize(info, last, (int)linkOffset);
      uint32_t numGrains = 0;
      BitVector *above = GrainBitmap(info->linkInfo[0]->capacity, grain, &numGrains);
      BitVector *below = GrainBitmap(info->linkInfo[0]->capacity, grain, &numGrains);
      if (above == NULL || below == NULL) {
         err = DISKLIBERR_INVAL;
      }
      if (DiskLib_IsSuccess(err) && n > 1) {
         err = chainInterface.GetAllocatedSize(handle->hdr, (int)linkOffset, (int)n - 1, grain,
                                               above, NULL);
      }
      if (DiskLib_IsSuccess(err)) {
         err = chainInterface.GetAllocatedSize(handle->hdr, last, 1, grain, below, NULL);
      }
      if (DiskLib_IsSuccess(err)) {
         // If the upper links hold grains 1, 2 and 5 and the lowest holds 2, two grains are
         // copied: at grain 128 with the default margin that is 256 + 8192 = 8448 sectors.
         uint64_t copied = CountGrains(above, below, numGrains);
         *bytes = (copied * grain + diskLibMiscOptions.createSpaceSafetyMargin) *
                  DISKLIB_SECTOR_SIZE;
      }
      BitVector_Free(above);
      BitVector_Free(below);
   }
   chainInterface.FreeInfo(info);
   return err;
}

// Bytes needed for a full copy of the chain, decided by the type of the bottom link. Without
// grains to count, the whole capacity is charged.
DiskLibError
DiskLib_GetCloneSpaceRequired(DiskHandle handle, uint64_t *bytes)
{
   DiskChainInfo *info = NULL;
   DiskLibError err = EstimateInfo(handle, bytes, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   SectorType capacity = info->linkInfo[0]->capacity;
   int bottom = info->numLinks - 1;
   DiskLibCreateType type = info->linkInfo[bottom]->createType;
   if (type == CREATETYPE_ZOLTSPARSE) {
      Log("DISKLIB-LIB   : Unexpected parent type zoltSparse found when cloning.\n");
      *bytes = 0;
   } else if (DiskLibCreateTypeIsGrainSparse(type)) {
      uint32_t grain = DiskLibGetMinGrainSize(info, bottom, 0);
      uint32_t numGrains = 0;
      BitVector *allocated = GrainBitmap(capacity, grain, &numGrains);
      SectorType metadata = 0;
      // Stands as the result if the bitmap could not be made.
      err = DISKLIBERR_INVAL;
      if (allocated != NULL) {
         err = chainInterface.GetAllocatedSize(handle->hdr, 0, info->numLinks, grain, allocated,
                                               &metadata);
      }
      if (DiskLib_IsSuccess(err)) {
         // A grain held by several links sets one bit and is counted once. Unlike the combine
         // estimate, metadata is added: 10 grains of 128, 300 metadata sectors and the default
         // margin make 9772 sectors.
         uint64_t count = CountGrains(allocated, NULL, numGrains);
         *bytes = (count * grain + metadata + diskLibMiscOptions.createSpaceSafetyMargin) *
                  DISKLIB_SECTOR_SIZE;
      }
      BitVector_Free(allocated);
   } else {
      *bytes = capacity * DISKLIB_SECTOR_SIZE;
   }
   chainInterface.FreeInfo(info);
   return err;
}
