/*
 * The disk chain: the link a caller names (the top, which takes writes)
 * and its parents down to the root.  The chain opens the parents through
 * their hints while checking content IDs, starts every request on the top
 * link, and decides for every piece an extent reports where its data is:
 * in this link, further down, or zeros.
 *
 * A parent path already open in the chain being built is refused, so a
 * cycle of parent hints of any length ends the open instead of looping.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Checked downcast used by the chain functions here. The cast back to Chain works because the
// object handed out by DiskChainOpen is the address of the Chain's hdr, so hdr must stay the first
// member.
static Chain *
ChainOf(DiskLibObject *obj)
{
   DiskChainCheckObj(obj);
   return (Chain *)obj;
}

// The ChainLink lives in the client data area of its link object, which DiskChainOpen sizes by
// passing sizeof(ChainLink) to DiskLinkOpen. It is therefore not allocated or freed on its own.
static ChainLink *
ChainLinkOf(DiskLibObject *linkObj)
{
   return (ChainLink *)linkObj->clientData;
}

static const LinkInterface *
LinkIface(const ChainLink *cl)
{
   DiskLinkCheckObj(cl->hdr);
   return (const LinkInterface *)cl->hdr->iface;
}

// Besides the type tag, the interface pointer must be the address of chainInterface itself, so an
// object with a copied table would fail the check.
void
DiskChainCheckObj(const DiskLibObject *obj)
{
   ASSERT(obj != NULL);
   ASSERT(obj->type == DISKLIB_OBJECT_CHAIN);
   ASSERT(obj->iface == &chainInterface);
}

int
DiskChainLength(DiskLibObject *chainObj)
{
   int n = 0;
   for (ChainLink *cl = ChainOf(chainObj)->chainLinkList; cl != NULL; cl = cl->next) {
      n++;
   }
   return n;
}

// Closes a list from the given link downward, dropping the results of Close. It serves the failed
// open, where an earlier error is already being reported.
static void
CloseLinks(ChainLink *cl)
{
   while (cl != NULL) {
      // The next pointer is read first because the ChainLink sits in the client data of the link
      // being closed.
      ChainLink *next = cl->next;
      LinkIface(cl)->Close(cl->hdr);
      cl = next;
   }
}

/* The full path of a link's parent from its hint, or "" when it has none. */
static std::string
ParentPath(const std::string &linkPath, const char *hint)
{
   if (hint == NULL || *hint == '\0') {
      return std::string();
   }
   // An absolute hint is used as it stands. A relative one is resolved against the directory of
   // the child link, not the current directory: link "/vm/child.vmdk" with hint "base.vmdk" gives
   // "/vm/base.vmdk".
   if (File_IsFullPath(hint)) {
      return hint;
   }
   char *full = File_FullPath(linkPath.c_str());
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(full != NULL ? full : linkPath.c_str(), &dir, &base);
   std::string path = std::string(dir != NULL ? dir : "") + "/" + hint;
   free(full);
   free(dir);
   free(base);
   return path;
}

// Gives the form in which paths are compared for the cycle check. When no full path can be
// obtained, the path is kept as given, so the result is never missing.
static std::string
FullPathOf(const std::string &path)
{
   char *full = File_FullPath(path.c_str());
   std::string s = full != NULL ? full : path;
   free(full);
   return s;
}

// Opens the named link, then follows parent hints downward, appending each link to the list. Only
// after the whole walk succeeds is the Chain built and returned. On failure the links opened so
// far are closed and *newChainObj stays NULL. topSize is the number of client bytes the caller
// wants behind the Chain.
DiskLibError
DiskChainOpen(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
              KeySafeUserRing *userRing, DiskLibObject **newChainObj)
{
   ASSERT(fileName != NULL && newChainObj != NULL);
   // The start of the client area receives a pointer back to the chain, so it must hold at least
   // one pointer.
   ASSERT(topSize >= (int32_t)sizeof(void *));
   *newChainObj = NULL;

   // One key collection is shared by the opening of all links and destroyed on both ways out of
   // this function.
   DiskLibDataKeys *dataKeys = DiskLibDataKeysCreate();
   std::string path = fileName;
   std::vector<std::string> opened;   /* full paths of the links opened so far */
   ChainLink *top = NULL;
   ChainLink *bottom = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;

   for (;;) {
      DiskLibObject *linkObj = NULL;
      // Parents are opened read-only whatever the caller asked for, since new data goes to the top
      // link alone.
      uint32_t flags = top == NULL ? diskOpenFlags : diskOpenFlags | DISKLIB_OPEN_RDONLY;
      err = DiskLinkOpen(path.c_str(), flags, (int32_t)sizeof(ChainLink), userRing, dataKeys,
                         &linkObj);
      if (!DiskLib_IsSuccess(err)) {
         // A missing key is passed on unchanged, even from a parent, so the caller can tell it
         // from other failures. Any other failure of a parent becomes DISKLIBERR_OPENPARENT, while
         // a failure of the top link keeps its own code.
         if (DiskLib_ErrorType(err) != DISKLIBERR_NEEDKEY && top != NULL) {
            Log("DISKLIB-CHAIN :\"%s\": Failed to open parent \"%s\": %s.\n", fileName,
                path.c_str(), DiskLib_Err2StringEnglish(err));
            err = DISKLIBERR_OPENPARENT;
         }
         break;
      }
      ChainLink *cl = ChainLinkOf(linkObj);
      cl->hdr = linkObj;
      cl->next = NULL;
      opened.push_back(FullPathOf(path));
      if (top == NULL) {
         top = cl;
      } else {
         // The parent is linked in before it is checked, so that CloseLinks(top) also closes it
         // when the content IDs don't match.
         bottom->next = cl;
         if (!LinkIface(cl)->IsAttachPossible(linkObj, bottom->hdr)) {
            bottom = cl;
            err = DISKLIBERR_CID_MISMATCH;
            break;
         }
      }
      bottom = cl;

      // Without DISKLIB_OPEN_PARENTS the chain has just the named link. If that link has a parent,
      // the chain is then marked incomplete below.
      if ((diskOpenFlags & DISKLIB_OPEN_PARENTS) == 0) {
         break;
      }
      DiskLinkInfo *info = NULL;
      err = LinkIface(cl)->GetInfo(linkObj, &info);
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
      // The parent path is built as a string of its own before FreeInfo releases the hint it comes
      // from.
      std::string parent = ParentPath(opened.back(), info->parentFileNameHint);
      LinkIface(cl)->FreeInfo(info);
      if (parent.empty()) {
         break;
      }
      std::string parentFull = FullPathOf(parent);
      if (parentFull == opened.back()) {
         Log("DISKLIB-CHAIN : Disk %s points to itself as parent\n", opened.back().c_str());
         err = DISKLIBERR_INVALIDDISK;
         break;
      }
      Bool seen = FALSE;
      // Compares the parent with each link opened so far. For a naming b and b naming a, opened
      // holds a and b when a turns up again, and the open ends with DISKLIBERR_INVALIDDISK.
      for (const std::string &p : opened) {
         seen = seen || p == parentFull;
      }
      if (seen) {
         Log("DISKLIB-CHAIN : Disk %s names %s as parent, which is already in its chain\n",
             opened.back().c_str(), parentFull.c_str());
         err = DISKLIBERR_INVALIDDISK;
         break;
      }
      path = parent;
   }

   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-CHAIN : \"%s\" : failed to open (%s).\n", path.c_str(),
          DiskLib_Err2StringEnglish(err));
      /* Nothing stays open, also when only the named link was asked for. */
      CloseLinks(top);
      DiskLibDataKeysDestroy(dataKeys);
      return err;
   }

   // The Chain and its client area share one zeroed block: with topSize 16 it is sizeof(Chain) +
   // 16 bytes and clientData starts at offset sizeof(Chain). A single free of the chain releases
   // both.
   size_t total = sizeof(Chain) + (size_t)topSize;
   Chain *chain = (Chain *)Util_SafeCalloc(1, total);
   chain->hdr.type = DISKLIB_OBJECT_CHAIN;
   chain->hdr.size = (int32_t)total;
   chain->hdr.iface = &chainInterface;
   chain->hdr.clientData = (char *)chain + sizeof(Chain);
   *(void **)chain->hdr.clientData = chain;
   chain->chainLinkList = top;
   // The chain is as large as its top link, whatever the sizes of the parents.
   chain->capacity = ((Link *)top->hdr)->capacity;
   // Complete means that the lowest opened link names no parent content ID. DiskChainDBSet, and
   // DiskChainDBGet when checkPartial is set, refuse a chain that isn't.
   chain->complete = ((Link *)bottom->hdr)->descriptor->parentCID == DISKLIB_CID_NOPARENT;
   DiskLibDataKeysDestroy(dataKeys);
   *newChainObj = &chain->hdr;
   return DISKLIBERR_SUCCESS;
}

// Closes every link even after one fails and frees the chain in any case, so the object is gone
// also when an error is returned. With several failures the one from the lowest failing link is
// reported.
DiskLibError
DiskChainClose(DiskLibObject *chainObj)
{
   Chain *chain = ChainOf(chainObj);
   DiskLibError err = DISKLIBERR_SUCCESS;
   ChainLink *cl = chain->chainLinkList;
   while (cl != NULL) {
      ChainLink *next = cl->next;
      DiskLibError e = LinkIface(cl)->Close(cl->hdr);
      if (!DiskLib_IsSuccess(e)) {
         err = e;
      }
      cl = next;
   }
   free(chain);
   return err;
}

static DiskLibError
DiskChainRWv(DiskLibObject *chainObj, VMIOVec *iov, CompletionRecord *cr)
{
   Chain *chain = ChainOf(chainObj);
   ASSERT(DiskLibIOVIsValid(iov) && cr != NULL);
   ChainLink *top = chain->chainLinkList;
   return LinkIface(top)->RWv(top->hdr, chainObj, iov, cr, NULL, TRUE);
}

// Entries with the DISKLIB_NODATA_BASE marker have no buffer behind them and must be skipped, as
// the marker is not an address to write to.
void
DiskChainReadZeros(VMIOVec *iov)
{
   for (int i = 0; i < iov->numEntries; i++) {
      if (iov->entries[i].iov_base != DISKLIB_NODATA_BASE) {
         memset(iov->entries[i].iov_base, 0, iov->entries[i].iov_len);
      }
   }
}

/* Points the piece's entries at the zero buffer, at most its size each. */
static void
PointAtZeroBuffer(VMIOVec *iov)
{
   // The byte count stays as it was; only the entries change. It must not be zero, because n - 1
   // below would wrap around.
   uint64_t n = iov->numBytes;
   ASSERT(n > 0);
   // Rounds up. With a zero buffer of Z bytes, where Z is above 5, a piece of 2Z + 5 bytes needs 3
   // entries and one of exactly 2Z needs 2.
   int count = (int)((n + DISKLIB_ZERO_BUFFER_SIZE - 1) / DISKLIB_ZERO_BUFFER_SIZE);
   // The present entry array is reused when it has room; a new one is allocated only when more
   // entries are needed.
   if (count > iov->numEntries) {
      struct iovec *entries = (struct iovec *)Util_SafeCalloc((size_t)count, sizeof *entries);
      /* Entries in the vector's own block are freed with it; a separate array is not. */
      free(iov->allocEntries);
      iov->allocEntries = entries;
      iov->entries = entries;
   }
   iov->numEntries = count;
   uint8_t *zero = (uint8_t *)DiskLib_ZeroBuffer();
   iov->entries[0].iov_base = zero;
   // The odd-sized part goes into the first entry, the rest are full. For 2Z + 5 bytes this gives
   // 5, Z, Z; for 2Z it gives Z, Z, since subtracting 1 before the remainder and adding it after
   // avoids an empty entry.
   iov->entries[0].iov_len = (size_t)((n - 1) % DISKLIB_ZERO_BUFFER_SIZE + 1);
   for (int i = 1; i < count; i++) {
      iov->entries[i].iov_base = zero;
      iov->entries[i].iov_len = DISKLIB_ZERO_BUFFER_SIZE;
   }
}

// Handles one piece of a request on one link, by location, direction and whether there is a
// buffer. It consumes iov, so the caller must not use it afterwards.
DiskLibError
DiskChainProcessWork(DiskLibObject *chainObj, DiskLibObject *linkObj, DiskLibObject *extentObj,
                     VMIOVec *iov, CompletionRecord *cr, DiskLibDataLocation location,
                     Token *token)
{
   ChainLink *cl = ChainLinkOf(linkObj);
   const LinkInterface *iface = LinkIface(cl);
   ChainLink *parent = cl->next;
   // This value is returned by the branches that finish the piece themselves: they report the
   // outcome through the completion record, not through the return value.
   DiskLibError result = DISKLIBERR_ASYNC;

   // The first entry speaks for the whole piece: a marker there means that no entry is treated as
   // having data.
   Bool noData = iov->entries[0].iov_base == DISKLIB_NODATA_BASE;
   if (location == HERE && noData) {
      /*
       * No buffer to move data through: a read has nothing to deliver, a
       * write stores zeros as it does over a parent.
       */
      if (iov->read) {
         DiskLinkCompletionRecordUpdate(cr, iov->numBytes, DISKLIBERR_SUCCESS);
      } else {
         PointAtZeroBuffer(iov);
         result = iface->DoRWv(linkObj, chainObj, extentObj, iov, cr);
      }
   } else if (location == HERE) {
      result = iface->DoRWv(linkObj, chainObj, extentObj, iov, cr);
   } else if (iov->read) {
      // The same completion record and token travel to the parent, so its part still counts toward
      // the original request. The parent may in turn pass pieces further down.
      if (location == NOT_HERE && parent != NULL) {
         result = LinkIface(parent)->RWv(parent->hdr, chainObj, iov, cr, token, TRUE);
      } else {
         DiskChainReadZeros(iov);
         DiskLinkCompletionRecordUpdate(cr, iov->numBytes, DISKLIBERR_SUCCESS);
      }
   } else {
      // The marker is tested first, so IOV_IsZero is not run over a piece that has no buffer.
      Bool zeroData = noData || IOV_IsZero(iov);
      // Real data is stored in this link even if the area was so far held by a parent, which is
      // left untouched.
      if (!zeroData) {
         result = iface->DoRWv(linkObj, chainObj, extentObj, iov, cr);
      } else if (parent == NULL || location == ZEROED) {
         DiskLinkCompletionRecordUpdate(cr, iov->numBytes, DISKLIBERR_SUCCESS);
      } else if (location == NOT_HERE) {
         /* Zeros must be stored here to hide what the parent holds. */
         PointAtZeroBuffer(iov);
         result = iface->DoRWv(linkObj, chainObj, extentObj, iov, cr);
      } else {
         NOT_REACHED();
      }
   }
   // Runs on every path, including those that passed the piece to another link.
   IOV_Free(iov);
   return result;
}

// Entry point for a piece whose location is known. A token takes the piece over through its own
// Process function, which receives the same arguments; without one the piece is handled at once.
DiskLibError
DiskChainProcessRWv(DiskLibObject *chainObj, DiskLibObject *linkObj, DiskLibObject *extentObj,
                    VMIOVec *iov, CompletionRecord *cr, DiskLibDataLocation location,
                    Token *token)
{
   // Called only for its check of the object; the result is not needed.
   ChainOf(chainObj);
   DiskLinkCheckObj(linkObj);
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(iov != NULL && cr != NULL);
   if (token != NULL) {
      return token->Process(chainObj, linkObj, extentObj, iov, cr, location, token);
   }
   return DiskChainProcessWork(chainObj, linkObj, extentObj, iov, cr, location, token);
}

// Puts the parent chain's links below the child's: child C1, C2 and parent P1, P2 become C1, C2,
// P1, P2. On success the parent chain object is freed and its links belong to the child, so
// parentChainObj must not be used or closed again. On a mismatch both chains stay as they were.
static DiskLibError
DiskChainAttach(DiskLibObject *parentChainObj, DiskLibObject *childChainObj)
{
   Chain *parent = ChainOf(parentChainObj);
   Chain *child = ChainOf(childChainObj);
   ChainLink *bottom = child->chainLinkList;
   while (bottom->next != NULL) {
      bottom = bottom->next;
   }
   ChainLink *ptop = parent->chainLinkList;
   if (!LinkIface(ptop)->IsAttachPossible(ptop->hdr, bottom->hdr)) {
      Log("DISKLIB-CHAIN : failed to attach \n");
      return DISKLIBERR_CID_MISMATCH;
   }
   bottom->next = ptop;
   // The joined chain ends where the parent's did, so it is complete exactly when the parent was.
   // Its capacity remains that of the child's top link.
   child->complete = parent->complete;
   parent->chainLinkList = NULL;
   free(parent);
   return DISKLIBERR_SUCCESS;
}

// Accepts NULL and a partly filled info, since numLinks counts just the entries already stored.
// DiskChainGetInfo relies on this when a link fails midway.
static void
DiskChainFreeInfo(DiskChainInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (int i = 0; i < info->numLinks; i++) {
      linkInterface.FreeInfo(info->linkInfo[i]);
   }
   free(info->linkInfo);
   free(info);
}

// Collects one entry per link, top first, so index 0 is the top and the last index the root-most
// link. The caller releases the result with DiskChainFreeInfo.
static DiskLibError
DiskChainGetInfo(DiskLibObject *chainObj, DiskChainInfo **infoOut)
{
   Chain *chain = ChainOf(chainObj);
   ASSERT(infoOut != NULL);
   DiskChainInfo *info = (DiskChainInfo *)Util_SafeCalloc(1, sizeof *info);
   for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next) {
      DiskLinkInfo *li = NULL;
      DiskLibError err = LinkIface(cl)->GetInfo(cl->hdr, &li);
      if (!DiskLib_IsSuccess(err)) {
         DiskChainFreeInfo(info);
         *infoOut = NULL;
         return err;
      }
      info->linkInfo = (DiskLinkInfo **)Util_SafeRealloc(
         info->linkInfo, (size_t)(info->numLinks + 1) * sizeof *info->linkInfo);
      info->linkInfo[info->numLinks++] = li;
   }
   *infoOut = info;
   return DISKLIBERR_SUCCESS;
}

// Expects the order and length that DiskChainGetInfo produces. It stops at the first link that
// fails; links above it then keep their new settings, while the chain's own fields are unchanged.
static DiskLibError
DiskChainSetInfo(DiskLibObject *chainObj, const DiskChainInfo *info)
{
   Chain *chain = ChainOf(chainObj);
   ASSERT(info != NULL && info->numLinks == DiskChainLength(chainObj));
   int i = 0;
   for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next, i++) {
      ASSERT(info->linkInfo[i] != NULL);
      DiskLibError err = LinkIface(cl)->SetInfo(cl->hdr, info->linkInfo[i]);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   // Both fields are derived again from the top and bottom entries, as in DiskChainOpen, because
   // the links may just have changed them.
   chain->capacity = info->linkInfo[0]->capacity;
   chain->complete = info->linkInfo[info->numLinks - 1]->parentCID == DISKLIB_CID_NOPARENT;
   return DISKLIBERR_SUCCESS;
}

// Searches from the top down and returns the first value found, so a child's entry hides the same
// one in its parents. A link that fails or lacks the entry doesn't end the search. If none has it,
// *value may be NULL although the status, taken from the last link, is success.
static DiskLibError
DiskChainDBGet(DiskLibObject *chainObj, const char *id, char **value, Bool checkPartial)
{
   Chain *chain = ChainOf(chainObj);
   ASSERT(id != NULL && value != NULL);
   // Skipping the completeness check is allowed for "adapterType" alone.
   if (!checkPartial) {
      ASSERT(strcmp(id, "adapterType") == 0);
   } else if (!chain->complete) {
      return DISKLIBERR_PARTIALCHAIN;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   *value = NULL;
   for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next) {
      err = LinkIface(cl)->DBGet(cl->hdr, id, value);
      if (DiskLib_IsSuccess(err) && *value != NULL) {
         return err;
      }
   }
   return err;
}

static DiskLibError
DiskChainDBSet(DiskLibObject *chainObj, const char *id, const char *value)
{
   Chain *chain = ChainOf(chainObj);
   ASSERT(id != NULL && value != NULL);
   if (!chain->complete) {
      return DISKLIBERR_PARTIALCHAIN;
   }
   ChainLink *top = chain->chainLinkList;
   // Only the top link is changed; since DiskChainDBGet searches from there, the new value takes
   // precedence over the parents'.
   return LinkIface(top)->DBSet(top->hdr, id, value);
}

// Joins the keys of all links, top first, without removing duplicates: a, b in the top and b in
// its parent give a, b, b.
static char **
DiskChainDBEnumerate(DiskLibObject *chainObj)
{
   std::vector<char *> keys;
   for (ChainLink *cl = ChainOf(chainObj)->chainLinkList; cl != NULL; cl = cl->next) {
      char **linkKeys = LinkIface(cl)->DBEnum(cl->hdr);
      for (char **k = linkKeys; k != NULL && *k != NULL; k++) {
         keys.push_back(*k);
      }
      // Frees just the link's array; the strings themselves move into the result and pass to the
      // caller.
      free(linkKeys);
   }
   // The extra zeroed slot is the terminating NULL, so an empty chain database still yields a
   // valid, empty list.
   char **out = (char **)Util_SafeCalloc(keys.size() + 1, sizeof *out);
   for (size_t i = 0; i < keys.size(); i++) {
      out[i] = keys[i];
   }
   return out;
}

// Repeats full passes until one in which no link's Wait asks for another. One pass is not enough,
// because links already visited may have work again by its end.
static DiskLibError
DiskChainWait(DiskLibObject *chainObj)
{
   Chain *chain = ChainOf(chainObj);
   Bool again;
   do {
      again = FALSE;
      for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next) {
         if (LinkIface(cl)->Wait(cl->hdr)) {
            again = TRUE;
         }
      }
   } while (again);
   return DISKLIBERR_SUCCESS;
}

// Stops at the first failure, leaving the hint set on the links above the failing one.
static DiskLibError
DiskChainSetPerformanceHint(DiskLibObject *chainObj, DiskLibPerformanceHint hint)
{
   for (ChainLink *cl = ChainOf(chainObj)->chainLinkList; cl != NULL; cl = cl->next) {
      DiskLibError err = LinkIface(cl)->SetPerformanceHint(cl->hdr, hint);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

static void
DiskChainFlushMetadata(DiskLibObject *chainObj)
{
   for (ChainLink *cl = ChainOf(chainObj)->chainLinkList; cl != NULL; cl = cl->next) {
      LinkIface(cl)->FlushMetadata(cl->hdr);
   }
}

void
DiskChainPrint(DiskLibObject *chainObj)
{
   std::vector<ChainLink *> links;
   for (ChainLink *cl = ChainOf(chainObj)->chainLinkList; cl != NULL; cl = cl->next) {
      links.push_back(cl);
   }
   /* Bottom link first; each box says whether a parent is below and a child above. */
   for (size_t i = links.size(); i-- > 0;) {
      ChainLink *cl = links[i];
      Log("DISKLIB-CHAIN : %s/----------------------------------------\n",
          cl->next != NULL ? "`" : " ");
      Log("DISKLIB-CHAIN :  |  ");
      LinkIface(cl)->Print(cl->hdr);
      Log("\nDISKLIB-CHAIN : %s\\----------------------------------------\n",
          i > 0 ? "," : " ");
      if (i > 0) {
         Log("DISKLIB-CHAIN : |\n");
      }
   }
}

/* Creation goes to the link layer; growth to the top link. */
static DiskLibError
DiskChainIsCreateParamValid(const DiskLibCreateParam *param)
{
   ASSERT(param != NULL);
   return linkInterface.IsCreateParamValid(param);
}

// No chain object exists before creation, so this and its neighbours call linkInterface directly
// instead of going through a link.
static void
DiskChainCreateSpaceRequired(const DiskLibCreateParam *param, SpaceReqNode **srlist,
                             Bool *fitsOnFileSystem)
{
   ASSERT(param != NULL);
   linkInterface.CreateSpaceRequired(param, srlist, fitsOnFileSystem);
}

static DiskLibError
DiskChainCreate(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                void *progressData)
{
   ASSERT(param != NULL);
   return linkInterface.Create(param, progress, progressData);
}

static DiskLibError
DiskChainGrow(DiskLibObject *chainObj, const DiskLibExtentCreateParam *extents, int numExtents,
              int adapterType, Bool growExtent, DiskLibProgressFunc progress, void *progressData)
{
   ChainLink *top = ChainOf(chainObj)->chainLinkList;
   return LinkIface(top)->Grow(top->hdr, extents, numExtents, adapterType, growExtent, progress,
                               progressData);
}

// The entries are matched to the members of ChainInterface by position, so their order must follow
// that type. The table's address also identifies chain objects in DiskChainCheckObj.
const ChainInterface chainInterface = {
   "chain",
   DiskChainOpen,
   DiskChainClose,
   DiskChainRWv,
   DiskChainProcessRWv,
   DiskChainIsCreateParamValid,
   DiskChainCreateSpaceRequired,
   DiskChainCreate,
   DiskChainGrow,
   DiskChainAttach,
   DiskChainCombine,
   DiskChainClone,
   DiskChainGetInfo,
   DiskChainSetInfo,
   DiskChainFreeInfo,
   DiskChainDBGet,
   DiskChainDBSet,
   DiskChainGetFragmentation,
   DiskChainDefragment,
   DiskChainShrink,
   DiskChainRekey,
   DiskChainSetEncDescKeySafe,
   DiskChainDBEnumerate,
   DiskChainCheck,
   DiskChainRepair,
   DiskChainCheckResultsFree,
   DiskChainWait,
   DiskChainSetPerformanceHint,
   DiskChainFlushMetadata,
   DiskChainGetAllocatedSize,
};
