/*
 * The disk link: one descriptor and the extents it lists, laid end to end
 * as one sector space.  The link cuts requests at extent boundaries, keeps
 * the link's content ID current (a new one at the first write of each
 * open, stored before any data of that write reaches an extent), answers
 * the attach check that keeps chains consistent, and reaches the
 * descriptor's disk database.
 *
 * Accounting invariant: every byte of a request is credited to its
 * completion record exactly once, by the extent that transferred it or by
 * the link when it refuses the bytes it has not handed on.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <utility>

#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// The longest I/O vector DiskLinkRWv can copy into its own stack frame. A longer one gets heap
// entries in copy.allocEntries, so each way out after the copy frees that pointer.
#define LINK_STATIC_ENTRIES 128

// The cast relies on hdr being the first member of Link, as DiskLinkOpen returns the address of
// hdr as the object.
static Link *
LinkOf(DiskLibObject *obj)
{
   DiskLinkCheckObj(obj);
   return (Link *)obj;
}

static const ExtentInterface *
ExtentIface(const LinkExtent *le)
{
   DiskLibExtentCheckObj(le->hdr, NULL);
   return (const ExtentInterface *)le->hdr->iface;
}

static DiskLibObject *
FirstExtentObj(const Link *link)
{
   return link->linkExtentList != NULL ? link->linkExtentList->hdr : NULL;
}

void
DiskLinkCheckObj(const DiskLibObject *obj)
{
   ASSERT(obj != NULL);
   ASSERT(obj->type == DISKLIB_OBJECT_LINK);
   ASSERT(obj->iface == &linkInterface);
}

/*
 * TRUE when the file of a sparse extent is also another extent's.  Two
 * extents over one sparse file would each append grains and rewrite
 * tables the other knows nothing of, and a check of the link would
 * repair the file once per extent from stale findings.  Flat extents may
 * share a file (partitions of one device).
 */
static Bool
LinkSharesSparseFile(LinkExtent *first)
{
   // Keyed by device and inode rather than by name, so two paths or hard links to one file land on
   // the same entry.
   std::map<std::pair<dev_t, ino_t>, std::pair<int, Bool>> files;   // uses, any sparse
   for (LinkExtent *le = first; le != NULL; le = le->next) {
      ExtentInfo *info = NULL;
      struct stat st;
      // An extent with no name, or whose name cannot be examined, is left out of the comparison
      // and does not fail the open here.
      if (!DiskLib_IsSuccess(ExtentIface(le)->GetInfo(le->hdr, &info)) || info == NULL ||
          info->fileName == NULL || stat(info->fileName, &st) != 0) {
         DiskLibExtentFreeInfo(info);
         continue;
      }
      // The sparse flag is sticky, so the order of extents does not matter: two flat extents on
      // one file give (2, FALSE) and pass, while one flat and one sparse give (2, TRUE) and are
      // refused.
      std::pair<int, Bool> &f = files[std::make_pair(st.st_dev, st.st_ino)];
      f.first++;
      f.second = f.second || info->extentType == TYPE_SPARSE;
      DiskLibExtentFreeInfo(info);
      if (f.first > 1 && f.second) {
         return TRUE;
      }
   }
   return FALSE;
}

// Opens the descriptor and its extents, lays them end to end and builds the link around them. The
// steps share err, so a failure skips the later ones and reaches a single cleanup block.
// *newLinkObj stays NULL on failure.
DiskLibError
DiskLinkOpen(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
             KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys, DiskLibObject **newLinkObj)
{
   ASSERT(fileName != NULL && newLinkObj != NULL);
   // The client area must have room for the back pointer stored at its start below.
   ASSERT(topSize >= (int32_t)sizeof(void *));
   *newLinkObj = NULL;

   const char *extra = "";
   DiskLibError err;
   DescriptorInfo *desc = NULL;
   DiskLibObject *extentList = NULL;
   DiskLibCipherCtx *cipherCtx = NULL;
   struct stat st;

   if (stat(fileName, &st) == 0 && S_ISCHR(st.st_mode)) {
      err = DISKLIBERR_INVAL;
      extra = " Target fileName is a character device.";
   } else {
      err = DescriptorOpen(fileName, &desc, diskOpenFlags, userRing, dataKeys, &extentList,
                           &cipherCtx);
   }
   // Later code counts on at least one extent: DiskLinkClose asserts a non-empty list and
   // DiskLinkGetInfo a non-zero capacity.
   if (DiskLib_IsSuccess(err) && extentList == NULL) {
      err = DISKLIBERR_INVALIDDISK;
   }

   SectorType capacity = 0;
   if (DiskLib_IsSuccess(err)) {
      for (LinkExtent *le = DescriptorLinkExtent(extentList); le != NULL; le = le->next) {
         ASSERT(le->length != 0);
         if (le->length > UINT64_MAX - capacity) {
            err = DISKLIBERR_INVALIDDISK;
            break;
         }
         // Offsets are running sums: extents of 100, 50 and 30 sectors get offsets 0, 100 and 150,
         // and the capacity ends at 180. DiskLinkRWv needs the list in this order and without
         // gaps.
         le->offset = capacity;
         capacity += le->length;
      }
   }
   if (DiskLib_IsSuccess(err) && LinkSharesSparseFile(DescriptorLinkExtent(extentList))) {
      err = DISKLIBERR_INVALIDDISK;
      extra = " A sparse extent's file is named by another extent too.";
   }

   if (!DiskLib_IsSuccess(err)) {
      if (desc != NULL) {
         /* The extents must not outlive the record that listed them. */
         LinkExtent *le = extentList != NULL ? DescriptorLinkExtent(extentList) : NULL;
         // The record lies in the extent's own tail, so next must be read before Close ends the
         // extent.
         while (le != NULL) {
            LinkExtent *next = le->next;
            ExtentIface(le)->Close(le->hdr);
            le = next;
         }
         DescriptorFree(desc);
      }
      DiskLibCipherCtxRelease(cipherCtx);
      Log("DISKLIB-LINK  : \"%s\" : failed to open (%s).  %s\n", fileName,
          DiskLib_Err2StringEnglish(err), extra);
      return err;
   }

   // The link and its topSize bytes of client data are one zeroed block, ended by one free.
   // Zeroing also starts cidHasChanged at FALSE, so the first write of this open renews the
   // content ID.
   size_t total = sizeof(Link) + (size_t)topSize;
   Link *link = (Link *)Util_SafeCalloc(1, total);
   link->hdr.type = DISKLIB_OBJECT_LINK;
   link->hdr.size = (int32_t)total;
   link->hdr.iface = &linkInterface;
   link->hdr.clientData = (char *)link + sizeof(Link);
   *(void **)link->hdr.clientData = link;
   link->linkExtentList = DescriptorLinkExtent(extentList);
   link->capacity = capacity;
   link->descriptor = desc;
   link->openFlags = diskOpenFlags;
   link->cipherCtx = cipherCtx;

   if ((diskOpenFlags & DISKLIB_OPEN_NOIO) == 0) {
      // Both units round up: 2049 sectors log as (2049 + 2047) >> 11 = 2 Mb, while exactly 2048
      // stay in the smaller unit as 1024 Kb.
      Bool mb = capacity > 2048;
      Log("DISKLIB-LINK  : Opened '%s' (%#x): %s, %" PRIu64 " sectors / %" PRIu64 " %s.\n",
          fileName, diskOpenFlags, DiskLibCreateTypeKeyword(desc->createType), capacity,
          mb ? (capacity + 2047) >> 11 : (capacity + 1) >> 1, mb ? "Mb" : "Kb");
   }
   *newLinkObj = &link->hdr;
   return DISKLIBERR_SUCCESS;
}

// Releases what DiskLinkOpen gave the link. A failed step does not stop the later ones, so linkObj
// is gone even when an error is returned. The last failing extent's error replaces an earlier one,
// including that of the descriptor write.
DiskLibError
DiskLinkClose(DiskLibObject *linkObj)
{
   Link *link = LinkOf(linkObj);
   DiskLibError err = DISKLIBERR_SUCCESS;

   // The descriptor is written while the extents are still open, because DescriptorWrite is given
   // the first of them.
   if ((link->openFlags & DISKLIB_OPEN_RDONLY) == 0) {
      err = DescriptorWrite(link->descriptor, FirstExtentObj(link));
   }
   ASSERT(link->linkExtentList != NULL);
   LinkExtent *le = link->linkExtentList;
   while (le != NULL) {
      LinkExtent *next = le->next;
      DiskLibError e = ExtentIface(le)->Close(le->hdr);
      if (!DiskLib_IsSuccess(e)) {
         err = e;
      }
      le = next;
   }
   DiskLibCipherCtxRelease(link->cipherCtx);
   DescriptorFree(link->descriptor);
   free(link);
   return err;
}

// A refusal reaches the caller through the completion record, like any transfer error, and may run
// its callback before this returns. The return value is therefore DISKLIBERR_ASYNC, not the error.
static DiskLibError
LinkRefuse(CompletionRecord *cr, uint64_t bytes, DiskLibError err)
{
   Log("DISKLIB-LINK  : RWv failed : %s (%u).\n", DiskLib_Err2StringEnglish(err), err);
   DiskLinkCompletionRecordUpdate(cr, bytes, err);
   return DISKLIBERR_ASYNC;
}

DiskLibError
DiskLinkRWv(DiskLibObject *linkObj, DiskLibObject *chainObj, VMIOVec *iov,
            CompletionRecord *cr, Token *token, Bool updateCID)
{
   Link *link = LinkOf(linkObj);
   DiskChainCheckObj(chainObj);
   ASSERT(DiskLibIOVIsValid(iov));
   ASSERT(cr != NULL);

   if ((link->openFlags & DISKLIB_OPEN_NOIO) != 0) {
      return LinkRefuse(cr, iov->numBytes, DISKLIBERR_NOIO);
   }
   if (!iov->read && (link->openFlags & DISKLIB_OPEN_RDONLY) != 0) {
      return LinkRefuse(cr, iov->numBytes, DISKLIBERR_RDONLY);
   }
   // With a capacity of 100, a request for 10 sectors at 90 passes and one at 91 is refused. A
   // start equal to the capacity is refused whatever the length.
   if (!(iov->startSector < link->capacity && iov->numSectors <= link->capacity &&
         iov->startSector + iov->numSectors <= link->capacity)) {
      return LinkRefuse(cr, iov->numBytes, DISKLIBERR_OUTOFRANGE);
   }

   // A child attaches by matching its stored parentCID with this link's ID, so changed data needs
   // a new ID. Once per open is enough, and the flag is set after the ID is stored, so a failed
   // store is retried.
   if (!iov->read && updateCID && !link->cidHasChanged) {
      link->descriptor->CID = DiskLib_GenerateID();
      link->descriptor->hasChanged = TRUE;
      DiskLibError err = DescriptorWrite(link->descriptor, FirstExtentObj(link));
      if (!DiskLib_IsSuccess(err)) {
         /*
          * Data written under a CID that is not stored would let a stale
          * child still attach: refuse before any extent sees the data.  The
          * next write tries again.
          */
         return LinkRefuse(cr, iov->numBytes, err);
      }
      link->cidHasChanged = TRUE;
   }

   struct iovec staticEntries[LINK_STATIC_ENTRIES];
   VMIOVec copy;
   IOV_DuplicateStatic(iov, LINK_STATIC_ENTRIES, staticEntries, &copy);

   uint64_t left = copy.numSectors;
   for (LinkExtent *le = link->linkExtentList; le != NULL && left > 0; le = le->next) {
      ASSERT(copy.startSector >= le->offset);
      if (copy.startSector >= le->offset + le->length) {
         continue;
      }
      if (!diskLibMiscOptions.ignorePermissions &&
          (le->perm == PERM_NOACCESS || (le->perm == PERM_RDONLY && !copy.read))) {
         /* Earlier pieces are the extents' to credit; only the rest is refused. */
         uint64_t bytes = copy.numBytes;
         free(copy.allocEntries);
         // The record is still alive here: the refused bytes have not been credited, so its count
         // cannot have reached zero even if the earlier pieces are done.
         return LinkRefuse(cr, bytes, DISKLIBERR_PERMISSIONS);
      }
      // With extents of 100 and 50 sectors, a request for 20 at sector 90 first gives n = 100 - 90
      // = 10, a piece at sector 90 of the first extent. The copy then starts at 100, where 50
      // sectors remain but 10 are left, giving a piece at sector 0 of the second.
      uint64_t n = le->offset + le->length - copy.startSector;
      n = n < left ? n : left;
      VMIOVec *piece = IOV_Split(&copy, n, DISKLIB_SECTOR_SIZE);
      piece->startSector -= le->offset;
      left -= n;
      // The extent may complete its piece before returning, and the last piece can end the record.
      // Nothing after this call may touch cr unless bytes are still uncredited.
      DiskLibError err = ExtentIface(le)->RWv(le->hdr, linkObj, chainObj, piece, cr, token);
      ASSERT(err == DISKLIBERR_ASYNC);
   }
   ASSERT(left == 0);
   free(copy.allocEntries);
   return DISKLIBERR_ASYNC;
}

/* The link's record in an extent's tail. */
static LinkExtent *
LinkExtentOf(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   LinkExtent *le = DescriptorLinkExtent(extentObj);
   ASSERT(le->hdr == extentObj);
   return le;
}

// The way up from an extent to the chain: the start sector, relative to the extent, is made
// relative to the link in place. DiskLinkDoRWv takes the same offset off again on the way down, so
// the two must stay exact opposites.
DiskLibError
DiskLinkProcessRWv(DiskLibObject *linkObj, DiskLibObject *chainObj, DiskLibObject *extentObj,
                   VMIOVec *iov, CompletionRecord *cr, DiskLibDataLocation location,
                   Token *token)
{
   LinkOf(linkObj);
   DiskChainCheckObj(chainObj);
   LinkExtent *le = LinkExtentOf(extentObj);
   ASSERT(iov != NULL && cr != NULL);
   iov->startSector += le->offset;
   return DiskChainProcessRWv(chainObj, linkObj, extentObj, iov, cr, location, token);
}

DiskLibError
DiskLinkDoRWv(DiskLibObject *linkObj, DiskLibObject *chainObj, DiskLibObject *extentObj,
              VMIOVec *iov, CompletionRecord *cr)
{
   LinkOf(linkObj);
   LinkExtent *le = LinkExtentOf(extentObj);
   ASSERT(iov != NULL && cr != NULL);
   iov->startSector -= le->offset;
   return ExtentIface(le)->DoRWv(extentObj, chainObj, iov, cr);
}

// Counts the request down and runs the callback when no bytes are left. An error is kept through
// later successes, and a later error replaces it: 4096 bytes failing and then 4096 succeeding
// complete an 8192-byte record with the error. No caller may use cr after crediting its last
// bytes.
void
DiskLinkCompletionRecordUpdate(CompletionRecord *cr, uint64_t bytesProcessed, DiskLibError err)
{
   ASSERT(cr != NULL);
   ASSERT(bytesProcessed <= cr->numBytes);
   if (!DiskLib_IsSuccess(err)) {
      cr->currentError = err;
   }
   cr->numBytes -= bytesProcessed;
   if (cr->numBytes == 0) {
      // Read before the callback, which may dispose of a record that is not marked alloced.
      Bool alloced = cr->alloced;
      cr->cb(cr->cbData, cr->currentError);
      if (alloced) {
         free(cr);
      }
   }
}

SafeQueueParam *
DiskLinkAllocSafeQueueParam(CompletionRecord *cr, uint64_t numBytesRequested)
{
   ASSERT(cr != NULL && numBytesRequested != 0);
   SafeQueueParam *p = (SafeQueueParam *)Util_SafeMalloc(sizeof *p);
   p->numBytesRequested = numBytesRequested;
   p->cr = cr;
   return p;
}

// Ends one queued transfer and frees its parameter block. If 65536 bytes were asked for and 61440
// moved, all 65536 are credited, but with an end-of-file error; crediting 61440 would leave the
// record waiting for ever.
void
DiskLinkSafeQueueCB(void *clientData, uint32_t, uint64_t bytesProcessed, AIOMgrError aioErr)
{
   SafeQueueParam *p = (SafeQueueParam *)clientData;
   CompletionRecord *cr = p->cr;
   uint64_t bytes = p->numBytesRequested;
   free(p);

   DiskLibError err = DiskLib_MakeErrorFromAIOMgr(aioErr);
   if (DiskLib_IsSuccess(err) && bytesProcessed < bytes) {
      /* Bytes the manager did not move must not pass for data. */
      err = DiskLib_MakeErrorFromAIOMgr(AIOMgr_MakeError(AIOERR_ENDOFFILE, 0));
   }
   /* The bytes asked for, so the record reaches zero exactly once. */
   DiskLinkCompletionRecordUpdate(cr, bytes, err);
}

static void
DiskLinkPrint(DiskLibObject *linkObj)
{
   Log("%s", LinkOf(linkObj)->descriptor->fileName);
}

Bool
DiskLinkIsAttachPossible(DiskLibObject *linkObj, DiskLibObject *childLinkObj)
{
   Link *parent = LinkOf(linkObj);
   Link *child = LinkOf(childLinkObj);

   if (parent->capacity != child->capacity) {
      Log("DISKLIB-LINK  : Attach: the capacity of each link is different (%" PRIu64
          " != %" PRIu64 ").\n", parent->capacity, child->capacity);
      return FALSE;
   }
   DiskLinkInfo *info = NULL;
   if (!DiskLib_IsSuccess(DiskLinkGetInfo(linkObj, &info))) {
      Log("DISKLIB-LINK  : Attach: failed to get parent CID\n");
      return FALSE;
   }
   // Taken from DiskLinkGetInfo, not the descriptor, because for some create types the ID comes
   // from elsewhere. It is copied out before the info is freed.
   DiskContentID parentCID = info->CID;
   DiskLinkFreeInfo(info);

   // Tested before the comparison, so a child without a parent is refused whatever the parent's ID
   // is.
   if (child->descriptor->parentCID == DISKLIB_CID_NOPARENT) {
      Log("DISKLIB-LINK  : Attach: can't attach 2 root links.\n");
      return FALSE;
   }
   if (child->descriptor->parentCID == parentCID) {
      return TRUE;
   }
   Log("DISKLIB-LINK  : Attach: Content ID mismatch (%08x != %08x).\n",
       child->descriptor->parentCID, parent->descriptor->CID);
   return FALSE;
}

DiskLibError
DiskLinkGetInfo(DiskLibObject *linkObj, DiskLinkInfo **infoOut)
{
   Link *link = LinkOf(linkObj);
   ASSERT(infoOut != NULL);
   DiskLinkInfo *info = (DiskLinkInfo *)Util_SafeCalloc(1, sizeof *info);

   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      ExtentInfo *ei = NULL;
      DiskLibError err = ExtentIface(le)->GetInfo(le->hdr, &ei);
      if (!DiskLib_IsSuccess(err)) {
         // The zeroed info holds just the extents gathered so far, which DiskLinkFreeInfo can
         // release in that state.
         DiskLinkFreeInfo(info);
         *infoOut = NULL;
         return err;
      }
      // The link's own view of length and permission replaces what the extent reported.
      // DiskLinkSetInfo later asserts that the permission still matches.
      ei->length = le->length;
      ei->permission = le->perm;
      info->extentInfo = (ExtentInfo **)Util_SafeRealloc(
         info->extentInfo, (size_t)(info->numExtents + 1) * sizeof *info->extentInfo);
      info->extentInfo[info->numExtents++] = ei;
      info->spaceUsed += ei->spaceUsed;
   }

   DescriptorInfo *desc = link->descriptor;
   ASSERT(link->capacity != 0);
   info->capacity = link->capacity;
   info->descriptorFileName = Util_SafeStrdup(desc->fileName);
   info->createType = desc->createType;
   if (desc->parentFileNameHint != NULL && strcasecmp(desc->parentFileNameHint, "") != 0) {
      info->parentFileNameHint = Util_SafeStrdup(desc->parentFileNameHint);
   }
   switch (desc->createType) {
   case CREATETYPE_LEGACYPLAIN:
   case CREATETYPE_LEGACYSAFERAW:
      info->CID = 0;
      break;
   case CREATETYPE_ZOLTLEGACY:
      info->CID = info->numExtents > 0 ? info->extentInfo[0]->contentID : 0;
      break;
   default:
      info->CID = desc->CID;
      break;
   }
   info->parentCID = desc->parentCID;
   info->keyID = desc->keyID;
   // This reference belongs to the info and is given back by DiskLinkFreeInfo, so the info can
   // outlive the link's own reference.
   info->cipherCtx = DiskLibCipherCtxGrab(link->cipherCtx);
   info->isEncrypted = desc->dataKeySafe != NULL;
   info->hasEncryptedDescriptor = desc->type == DESCRIPTOR_ENCRYPTED;
   *infoOut = info;
   return DISKLIBERR_SUCCESS;
}

void
DiskLinkFreeInfo(DiskLinkInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (int i = 0; i < info->numExtents; i++) {
      DiskLibExtentFreeInfo(info->extentInfo[i]);
   }
   free(info->extentInfo);
   free(info->descriptorFileName);
   free(info->parentFileNameHint);
   DiskLibCipherCtxRelease(info->cipherCtx);
   free(info);
}

// Stores an info whose extents match this link in number, order and permission, as one from
// DiskLinkGetInfo does. Extents are updated first and the descriptor last; if an extent fails,
// those before it keep their new values and the descriptor is not written.
static DiskLibError
DiskLinkSetInfo(DiskLibObject *linkObj, const DiskLinkInfo *info)
{
   Link *link = LinkOf(linkObj);
   DescriptorInfo *desc = link->descriptor;
   ASSERT(info != NULL);

   int i = 0;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next, i++) {
      ASSERT(i < info->numExtents && info->extentInfo[i] != NULL);
      ExtentInfo *ei = info->extentInfo[i];
      ASSERT(ei->permission == le->perm);
      ei->contentID = info->CID;
      DiskLibError err = ExtentIface(le)->SetInfo(le->hdr, ei);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
      ASSERT(i < desc->numExtents);
      // The extent's line may depend on what SetInfo just changed, so it is fetched again before
      // the descriptor is written.
      free(desc->extentDescriptor[i].extentLine);
      desc->extentDescriptor[i].extentLine = ExtentIface(le)->GetExtentLine(le->hdr);
   }
   ASSERT(i == info->numExtents);
   ASSERT(info->capacity == link->capacity && info->capacity != 0);
   ASSERT(strcasecmp(info->descriptorFileName, desc->fileName) == 0);

   free(desc->parentFileNameHint);
   desc->parentFileNameHint =
      info->parentFileNameHint != NULL ? Util_SafeStrdup(info->parentFileNameHint) : NULL;
   desc->createType = info->createType;
   desc->CID = info->CID;
   desc->parentCID = info->parentCID;
   desc->keyID = info->keyID;
   desc->hasChanged = TRUE;
   return DescriptorWrite(desc, FirstExtentObj(link));
}

static DiskLibError
DiskLinkDDBGet(DiskLibObject *linkObj, const char *id, char **value)
{
   Link *link = LinkOf(linkObj);
   ASSERT(id != NULL && value != NULL);
   *value = DDBGet(link->descriptor->ddb, id);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
DiskLinkDDBSet(DiskLibObject *linkObj, const char *id, const char *value)
{
   Link *link = LinkOf(linkObj);
   ASSERT(id != NULL && value != NULL);
   if ((link->openFlags & DISKLIB_OPEN_RDONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   /* Each entry is one "id = value" line of the descriptor: no line of its own may follow. */
   if (strpbrk(id, "\r\n=") != NULL || strpbrk(value, "\r\n") != NULL) {
      Log("DISKLIB-LINK  : DB: refused an entry with a line break (or '=' in its name).\n");
      return DISKLIBERR_INVAL;
   }
   // The value goes through "%s" so that a percent sign in it is not taken as a format.
   DDBSet(link->descriptor->ddb, id, "%s", value);
   link->descriptor->hasChanged = TRUE;
   return DescriptorWrite(link->descriptor, FirstExtentObj(link));
}

// Changes the database in memory without writing the descriptor, so several entries can share the
// one write of DiskLinkDDBCommit. A read-only link trips the assertion here, where DiskLinkDDBSet
// returns an error.
void
DiskLinkDDBStage(DiskLibObject *linkObj, const char *id, const char *value)
{
   Link *link = LinkOf(linkObj);
   ASSERT(id != NULL && value != NULL && (link->openFlags & DISKLIB_OPEN_RDONLY) == 0);
   DDBSet(link->descriptor->ddb, id, "%s", value);
   link->descriptor->hasChanged = TRUE;
}

DiskLibError
DiskLinkDDBCommit(DiskLibObject *linkObj)
{
   Link *link = LinkOf(linkObj);
   if ((link->openFlags & DISKLIB_OPEN_RDONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   link->descriptor->hasChanged = TRUE;
   return DescriptorWrite(link->descriptor, FirstExtentObj(link));
}

static char **
DiskLinkDDBEnumerate(DiskLibObject *linkObj)
{
   return DDBEnumerate(LinkOf(linkObj)->descriptor->ddb);
}

// Asks each extent that has the hook, without stopping at the first that waited. TRUE means at
// least one did.
static Bool
DiskLinkWait(DiskLibObject *linkObj)
{
   Bool waited = FALSE;
   for (LinkExtent *le = LinkOf(linkObj)->linkExtentList; le != NULL; le = le->next) {
      const ExtentInterface *iface = ExtentIface(le);
      if (iface->Wait != NULL && iface->Wait(le->hdr)) {
         waited = TRUE;
      }
   }
   return waited;
}

// Stops at the first extent that fails; those before it keep the new hint. Extents without the
// hook are skipped.
static DiskLibError
DiskLinkSetPerformanceHint(DiskLibObject *linkObj, DiskLibPerformanceHint hint)
{
   for (LinkExtent *le = LinkOf(linkObj)->linkExtentList; le != NULL; le = le->next) {
      const ExtentInterface *iface = ExtentIface(le);
      if (iface->SetPerformanceHint != NULL) {
         DiskLibError err = iface->SetPerformanceHint(le->hdr, hint);
         if (!DiskLib_IsSuccess(err)) {
            return err;
         }
      }
   }
   return DISKLIBERR_SUCCESS;
}

static void
DiskLinkFlushMetadata(DiskLibObject *linkObj)
{
   for (LinkExtent *le = LinkOf(linkObj)->linkExtentList; le != NULL; le = le->next) {
      const ExtentInterface *iface = ExtentIface(le);
      if (iface->FlushMetadata != NULL) {
         iface->FlushMetadata(le->hdr);
      }
   }
}

// The entries are matched to the fields of LinkInterface by position, so their order must follow
// that declaration. The table's address also identifies a link in DiskLinkCheckObj.
const LinkInterface linkInterface = {
   "link",
   DiskLinkOpen,
   DiskLinkClose,
   DiskLinkProcessRWv,
   DiskLinkRWv,
   DiskLinkDoRWv,
   DiskLinkIsCreateParamValid,
   DiskLinkCreateSpaceRequired,
   DiskLinkCreate,
   DiskLinkGrow,
   DiskLinkPrint,
   DiskLinkIsAttachPossible,
   DiskLinkGetInfo,
   DiskLinkSetInfo,
   DiskLinkFreeInfo,
   DiskLinkDDBGet,
   DiskLinkDDBSet,
   DiskLinkGetFragmentation,
   DiskLinkDefragment,
   DiskLinkShrink,
   DiskLinkRekey,
   DiskLinkSetEncDescKeySafe,
   DiskLinkGetWorkNeeded,
   DiskLinkDDBEnumerate,
   DiskLinkCheck,
   DiskLinkRepair,
   DiskLinkCheckResultsFree,
   DiskLinkWait,
   DiskLinkSetPerformanceHint,
   DiskLinkFlushMetadata,
   DiskLinkGetAllocatedSize,
};
