/*
 * Sparse extent checker: who keeps a shared grain, what becomes of orphaned
 * grains, and the repair that writes the findings into the file.
 *
 * The repair order matters: the directories are rewritten before any entry
 * is written through them, unused redundant tables are cleared before the
 * resolutions (which then touch only the primary tables), grains move only
 * once every entry is consistent, and the file is cut last.  A failure
 * stops the repair where it happened; a later check finds what is left.
 */
#include <inttypes.h>
#include <stdlib.h>

#include "disklib/sparseChecker.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "user/log.h"

#define SPCHK "DISKLIB-SPARSECHK: "

static const char *
FileName(const SparseExtent *extent)
{
   return extent->backingFile != NULL ? extent->backingFile : "";
}

/* r with its shared side (both for DD and DD2, as the two nodes say) replaced by class to. */
static GTECompareResult
ReplaceShared(GTECompareResult r, Bool isDupGTE, GTEClass to)
{
   // A result is 6 x class(GTE) + class(RGTE), so each side can be swapped without touching the
   // other. DZ is 19: a = 3 (D), b = 1 (Z); replacing the GTE side with G gives 6 * 0 + 1 = GZ.
   GTEClass a = SparseCheckerGTEClass(r);
   GTEClass b = SparseCheckerRGTEClass(r);
   if (r == GTECOMPARE_DD) {
      // Both entries name the same shared grain, so both change together: 7 * to is 6 * to + to,
      // which gives 0 (GG) for G and 28 (XX) for X.
      return (GTECompareResult)(7 * to);
   }
   if (r == GTECOMPARE_DD2) {
      NOT_TESTED();
      // The two entries name different shared grains, so only the side this node stands for is
      // settled and the other stays D. With to = G and isDupGTE set the result is 3, GD.
      return isDupGTE ? (GTECompareResult)(6 * to + GTECLASS_D)
                      : (GTECompareResult)(6 * GTECLASS_D + to);
   }
   // Exactly one side may be D from here on, and isDupGTE must name that side, since it alone
   // selects which class is replaced.
   ASSERT((a == GTECLASS_D) != (b == GTECLASS_D));
   return isDupGTE ? (GTECompareResult)(6 * to + b) : (GTECompareResult)(6 * a + to);
}

/* The loser gives the grain up. */
GTECompareResult
SparseCheckerD2X(GTECompareResult r, Bool isDupGTE)
{
   if (r == GTECOMPARE_DD) {
      NOT_TESTED();
   }
   return ReplaceShared(r, isDupGTE, GTECLASS_X);
}

/* The winner keeps it. */
GTECompareResult
SparseCheckerD2G(GTECompareResult r, Bool isDupGTE)
{
   return ReplaceShared(r, isDupGTE, GTECLASS_G);
}

static void
Reclassify(SparseExtent *extent, SparseCheckState *state, const DuplicateNode *node,
           GTECompareResult r)
{
   // The pair goes back through the check's own handler with its D side settled, so it is treated
   // like a pair that had that result from the start. The entry values themselves are unchanged.
   SparseCheckerCompareHandlerClassify(extent, state, node->gdIndex, node->gtIndex, node->gte,
                                       node->rgte, r);
}

/* Every node after those sharing the head's priority gives the grain up. */
static void
DemoteDuplicateLosers(SparseExtent *extent, SparseCheckState *state, DuplicateNode *head)
{
   // The list ascends by priority, so the nodes tied with the head form its front part. For
   // priorities 1, 1, 2, 3 the walk stops at the node with 2; the two 1s stay with the caller, and
   // 2 and 3 lose.
   DuplicateNode **link = &head->next;
   while (*link != NULL && (*link)->resolvePriority == head->resolvePriority) {
      link = &(*link)->next;
   }
   DuplicateNode *loser = *link;
   *link = NULL;
   while (loser != NULL) {
      DuplicateNode *next = loser->next;
      // The other entry of such a pair names a second shared grain, so giving up this one does not
      // settle the pair. The loop still goes on, so that the remaining losers are handled and
      // freed.
      if (loser->cmpResult == GTECOMPARE_DD2) {
         SparseCheckerGiveUp(extent, state);
      } else {
         Reclassify(extent, state, loser, SparseCheckerD2X(loser->cmpResult, loser->isDupGTE));
      }
      free(loser);
      loser = next;
   }
}

static void
DetermineDuplicateWinner(SparseExtent *extent, SparseCheckState *state, DuplicateNode *list)
{
   // Expects a list already trimmed by DemoteDuplicateLosers: a second node still present then
   // means a tie, not a weaker reference.
   if (list == NULL) {
      NOT_TESTED();
      return;
   }
   if (list->next != NULL || list->cmpResult == GTECOMPARE_DD2) {
      /* Tied best references, or a winner whose both entries are shared. */
      SparseCheckerGiveUp(extent, state);
   } else {
      Reclassify(extent, state, list, SparseCheckerD2G(list->cmpResult, list->isDupGTE));
   }
   // The nodes are consumed whatever the outcome; a tie leaves several to free.
   while (list != NULL) {
      DuplicateNode *next = list->next;
      free(list);
      list = next;
   }
}

void
SparseCheckerResolveDuplicates(SparseExtent *extent, SparseCheckState *state)
{
   for (int32_t k = 0; k < state->numDupLists; k++) {
      DuplicateNode *list = state->dupLists[k];
      // The list leaves the state before its nodes are freed, so the state never keeps a pointer
      // to a freed node.
      state->dupLists[k] = NULL;
      if (list != NULL) {
         DemoteDuplicateLosers(extent, state, list);
      }
      DetermineDuplicateWinner(extent, state, list);
   }
   for (int32_t k = 0; k < state->numDupLists; k++) {
      ASSERT(state->dupLists[k] == NULL);
   }
   free(state->dupLists);
   free(state->dupListGrainNr);
   state->dupLists = NULL;
   state->dupListGrainNr = NULL;
   // SparseChecker_Repair asserts that this count is zero, so duplicates must be resolved before a
   // state can be repaired.
   state->numDupLists = 0;
}

void
SparseCheckerResolveOrphans(SparseExtent *extent, SparseCheckState *state)
{
   // Nothing is written here; the outcome is only a count for the repair. The corrupt list must be
   // complete by now, because one entry on it rules out deleting any orphan.
   uint8_t unclean = SparseHdr_UncleanShutdown(extent->header);
   if (state->corruptList != NULL) {
      /* Corrupt entries may be the references these grains lost. */
      SparseCheckerGiveUp(extent, state);
      Log(SPCHK " uncleanShutdown: %d\n", unclean);
      return;
   }
   if (!unclean) {
      NOT_TESTED();
   }
   Log(SPCHK "[%s] %d orphan(s) detected\n", FileName(extent), (int)state->numOrphans);
   // A separate copy is needed because numOrphans drops as the repair fills holes, while this
   // count must stay fixed to keep the cut position the same throughout.
   state->numOrphansToDelete = state->numOrphans;
}

static DiskLibError
Success(void)
{
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

static DiskLibError
Truncate(SparseExtent *extent, uint64_t newSize)
{
   AIOMgrError aioErr = AIOMgr_Truncate(extent->aioHandle, newSize);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // newSize is in bytes, lastSector in sectors. It is updated only once the file has really been
   // cut, because the orphan step measures back from it.
   extent->lastSector = newSize / DISKLIB_SECTOR_SIZE;
   return Success();
}

static DiskLibError
RepairExcess(SparseExtent *extent, SparseCheckState *state)
{
   if (state->bytesToTruncate == 0) {
      return Success();
   }
   uint64_t size = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(extent->aioHandle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   ASSERT(size >= state->bytesToTruncate);
   uint64_t newSize = size - state->bytesToTruncate;
   Log(SPCHK "[%s] Truncating %" PRId64 " bytes from EOF (newsize: %" PRId64 ")\n",
       FileName(extent), (int64_t)state->bytesToTruncate, (int64_t)newSize);
   // The file must end on a grain boundary, since the orphan step counts whole grains back from
   // the end. With 512-byte sectors and 128-sector grains, the new size is a multiple of 65536.
   ASSERT(newSize % (SparseHdr_GrainSize(extent->header) * DISKLIB_SECTOR_SIZE) == 0);
   return Truncate(extent, newSize);
}

static void
RepairHeader(const SparseCheckState *s)
{
   /* Header errors are unrepairable and never reach the repair. */
   ASSERT(!s->invalidCapacity && !s->invalidGrainSize && !s->invalidDescOffsetOrSize &&
          !s->invalidNumGTEsPerGT && !s->invalidRGDOffset && !s->invalidGDOffset &&
          !s->invalidNewline && !s->invalidOverHead);
}

static DiskLibError
RepairGD(SparseExtent *extent, SparseCheckState *state)
{
   if (!state->gdErrors) {
      return Success();
   }
   const SparseExtentHeader *h = extent->header;
   const char *name = FileName(extent);
   Log(SPCHK "[%s] Rewriting GD/RGD to pregenerated values\n", name);
   uint32_t n = (uint32_t)SparseUtil_NumGDEsFromExtent(extent);
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(extent);
   SectorType gtSize = SparseUtil_GTSizeInSectors(SparseHdr_NumGTEsPerGT(h));
   GDE *gd = (GDE *)SparseUtil_AlignedCalloc((size_t)n * 4);
   DiskLibError err = Success();

   // Pass 0 writes the GD and pass 1 the RGD, refilling the same buffer from the other offset.
   // Values come only from the header and the index, so nothing is taken from the damaged
   // directories. A failed first pass skips the second.
   for (int redundant = 0; redundant < 2 && DiskLib_IsSuccess(err); redundant++) {
      SectorType d = redundant ? SparseHdr_RgdOffset(h) : SparseHdr_GdOffset(h);
      for (uint32_t i = 0; i < n; i++) {
         SparseEntrySet(gd, i, SparseUtil_ComputeGDE(d, gdSize, gtSize, i));
      }
      err = SparseUtil_RWGD(extent, OP_WRITE, (Bool)redundant, gd);
      if (!DiskLib_IsSuccess(err)) {
         Warning(SPCHK "[%s] Unable to write out corrected %s\n", name,
                 redundant ? "RGD" : "GD");
      }
   }
   free(gd);
   return err;
}

static DiskLibError
RepairUnusedRGT(SparseExtent *extent, SparseCheckState *state)
{
   if (!state->rgtNotZero) {
      return Success();
   }
   const SparseExtentHeader *h = extent->header;
   const uint32_t chunkGTs = 32;
   uint32_t n = (uint32_t)SparseUtil_NumGDEsFromExtent(extent);
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(extent);
   SectorType gtSize = SparseUtil_GTSizeInSectors(SparseHdr_NumGTEsPerGT(h));
   GTE *zeros = (GTE *)SparseUtil_AlignedCalloc((size_t)chunkGTs * gtSize * DISKLIB_SECTOR_SIZE);
   DiskLibError err = Success();

   /* The redundant tables lie end to end: clear them 32 at a time. */
   for (uint32_t i = 0; i < n; i += chunkGTs) {
      // The last chunk may be short: 70 tables are cleared as 32, 32 and 6. The zero buffer is
      // sized for a full chunk, so it covers each case.
      uint32_t count = n - i < chunkGTs ? n - i : chunkGTs;
      err = SparseUtil_RWGT(extent, OP_WRITE,
                            SparseUtil_ComputeGDE(SparseHdr_RgdOffset(h), gdSize, gtSize, i),
                            count, zeros);
      if (!DiskLib_IsSuccess(err)) {
         Warning(SPCHK "[%s] Unable to write out corrected RGT\n", FileName(extent));
         break;
      }
   }
   free(zeros);
   return err;
}

static DiskLibError
RepairResolutionList(SparseExtent *extent, SparseCheckState *state)
{
   // Stops at the first failed write, leaving the earlier ones in place. The nodes stay on the
   // list and are freed with the state.
   for (ResolutionNode *n = state->resolutionList; n != NULL; n = n->next) {
      DiskLibError err = SparseUtil_WriteGTE(extent, n->gdIndex, n->gtIndex, n->newValue);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   return Success();
}

static SectorType
OrphanSector(const SparseExtent *extent, const OrphanNode *o)
{
   // Grain numbers count from the end of the metadata. With an overhead of 128 and 128-sector
   // grains, grain 3 starts at sector 3 * 128 + 128 = 512.
   return (SectorType)o->grainNr * SparseHdr_GrainSize(extent->header) +
          SparseHdr_OverHead(extent->header);
}

static void
PopOrphan(SparseCheckState *state)
{
   OrphanNode *o = state->orphanList;
   state->orphanList = o->next;
   // The tail must not outlive the last node. The list must not be empty on entry.
   if (state->orphanList == NULL) {
      state->orphanListTail = NULL;
   }
   state->numOrphans--;
   free(o);
}

/* Moves a grain of the tail that is still in use into the first hole. */
static DiskLibError
InternalOrphansHandler(SparseExtent *extent, SparseCheckState *state, uint32_t gdIndex,
                       uint32_t gtIndex, uint32_t gte, uint32_t rgte, GTECompareResult r)
{
   const SparseExtentHeader *h = extent->header;
   Bool redundant = (SparseHdr_Flags(h) & SPARSEFLAG_USE_REDUNDANT) != 0;
   SectorType g = SparseHdr_GrainSize(h);
   // Gives the same value on each call, as neither operand changes during the walk. With
   // lastSector 1280, three orphans and 128-sector grains, cut is 1280 - 384 = 896: a grain at
   // 1024 moves, one at 512 stays.
   SectorType cut = extent->lastSector - (SectorType)state->numOrphansToDelete * g;
   (void)rgte;

   // The earlier steps have made the pairs consistent; a good GTE beside a zero RGTE is normal
   // only without redundancy.
   ASSERT(r == GTECOMPARE_GG || r == GTECOMPARE_ZZ || (r == GTECOMPARE_GZ && !redundant));
   if (gte < cut) {
      return Success();
   }
   // The tail has as many grain slots as there are orphans, so each one still in use is matched by
   // a hole below the cut. In the example above, with orphans at 256, 512 and 1152, the grains at
   // 896 and 1024 go to 256 and 512. Ascending list order offers the holes first.
   ASSERT(state->orphanList != NULL);
   SectorType to = OrphanSector(extent, state->orphanList);
   ASSERT(to < cut);
   Log(SPCHK "[%s] Moving grain [%d][%d] @%d to @%" PRId64 " to fill hole\n", FileName(extent),
       (int)gdIndex, (int)gtIndex, (int)gte, (int64_t)to);

   uint64_t bytes = g * DISKLIB_SECTOR_SIZE;
   void *buf = SparseUtil_AlignedCalloc(bytes);
   // The data is copied before the entry is switched. If the copy fails, the entry still points at
   // the old grain, which has not been touched, and the hole held nothing in use.
   DiskLibError err = SparseUtil_RWBlock(extent->aioHandle, bytes, OP_READ, buf,
                                         (uint64_t)gte * DISKLIB_SECTOR_SIZE);
   if (DiskLib_IsSuccess(err)) {
      err = SparseUtil_RWBlock(extent->aioHandle, bytes, OP_WRITE, buf,
                               to * DISKLIB_SECTOR_SIZE);
   }
   free(buf);
   if (DiskLib_IsSuccess(err)) {
      err = SparseUtil_WriteGTE(extent, gdIndex, gtIndex, (uint32_t)to);
   }
   if (DiskLib_IsSuccess(err)) {
      // The hole is now occupied, so it must leave the list before the next grain looks for a
      // place.
      PopOrphan(state);
   }
   return err;
}

static DiskLibError
RepairInternalOrphans(SparseExtent *extent, SparseCheckState *state)
{
   int32_t n = state->numOrphansToDelete;
   if (n == 0) {
      ASSERT(state->orphanList == NULL);
      return Success();
   }
   // Taken before Truncate, which changes lastSector; computed afterwards it would lie too low.
   SectorType cut = extent->lastSector - (SectorType)n * SparseHdr_GrainSize(extent->header);
   DiskLibError err = SparseCheckerProcessGTECompare(extent, state, InternalOrphansHandler);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   Log(SPCHK "[%s] Truncating %d grain(s) for orphan removal\n", FileName(extent), (int)n);
   // The cut must follow the complete walk, because until then the tail may hold grains that
   // entries still refer to.
   err = Truncate(extent, cut * DISKLIB_SECTOR_SIZE);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // The orphans left over are those that already lay in the tail, such as 1152 in the example,
   // and they went with the cut.
   while (state->orphanList != NULL) {
      ASSERT(OrphanSector(extent, state->orphanList) >= cut);
      PopOrphan(state);
   }
   state->numOrphansToDelete = 0;
   return Success();
}

DiskLibError
SparseChecker_Repair(SparseExtent *extent, void *extentPrivate)
{
   SparseCheckState *state = (SparseCheckState *)extentPrivate;
   ASSERT(extent->header != NULL && state != NULL);
   // These conditions mean the check has finished and settled its findings. The state is not freed
   // here; the caller does that with SparseChecker_CheckResultsFree.
   ASSERT(!state->unrepairable && state->corruptList == NULL && state->numDupLists == 0);
   ASSERT(state->duplicateBM == NULL && state->presentBM == NULL);

   // Comes first because it brings lastSector in line with the trimmed file, and the orphan step
   // derives its cut from that. Steps with nothing to do return success, so the chain simply
   // passes through them.
   DiskLibError err = RepairExcess(extent, state);
   if (DiskLib_IsSuccess(err)) {
      RepairHeader(state);
      err = RepairGD(extent, state);
   }
   if (DiskLib_IsSuccess(err)) {
      err = RepairUnusedRGT(extent, state);
   }
   if (DiskLib_IsSuccess(err)) {
      err = RepairResolutionList(extent, state);
   }
   if (DiskLib_IsSuccess(err)) {
      err = RepairInternalOrphans(extent, state);
   }
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
   }
   return err;
}
