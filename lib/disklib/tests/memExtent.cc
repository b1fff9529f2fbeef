// The in-memory extent kind (see memExtent.h).
#include "disklib/tests/memExtent.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"

namespace {

// Implements an extent kind over named stores in memory, so that a test decides where sectors lie,
// which ones fail and what Open answers. MemOpen finds the store by the quoted name in the extent
// line. MemRWv cuts a request into runs of one location for the link, and MemDoRWv moves the bytes
// of the pieces it is given. Extents point straight into the map, whose elements stay in place
// when others are added. Registering and unregistering both clear the map, so extents have to be
// closed before either.
std::map<std::string, MemStore> &Stores()
{
   static std::map<std::string, MemStore> stores;
   return stores;
}

struct MemExtent {
   // Must stay the first member, because Mem casts the object pointer to the whole struct.
   DiskLibObject hdr;
   MemStore *store;
   // Can be less than the store holds, since MemOpen refuses only a larger size. Requests are
   // checked against this length.
   SectorType length;
};

MemExtent *Mem(DiskLibObject *obj)
{
   DiskLibExtentCheckObj(obj, &memExtentInterface);
   return (MemExtent *)obj;
}

DiskLibError MemOpen(uint32_t, DiskLibPermission, const char *extentLine, const char *,
                     int32_t topSize, SectorType, SectorType size, DiskLibCipherCtx *,
                     DiskLibObject **newExtentObj)
{
   *newExtentObj = NULL;
   std::string line = extentLine != NULL ? extentLine : "";
   size_t a = line.find('"');
   // Without a first quote, a + 1 would wrap to 0, so the second search is skipped and b becomes
   // npos too. For a line that starts with "disk0" in quotes, a is 0, b is 6 and the name is the 5
   // characters from 1.
   size_t b = a == std::string::npos ? a : line.find('"', a + 1);
   if (b == std::string::npos) {
      return DISKLIBERR_INVALIDDISK;
   }
   auto it = Stores().find(line.substr(a + 1, b - a - 1));
   if (it == Stores().end()) {
      return DISKLIBERR_FILENOTFOUND;
   }
   // Tested before the size, so a scripted error wins over a size that does not fit. Refused opens
   // are not counted in opens.
   if (!DiskLib_IsSuccess(it->second.openErr)) {
      return it->second.openErr;
   }
   if (size > it->second.loc.size()) {
      return DISKLIBERR_INVALIDDISK;
   }
   MemExtent *me = (MemExtent *)DiskLibExtentAllocObj(&memExtentInterface, sizeof(MemExtent),
                                                      topSize);
   me->store = &it->second;
   me->length = size;
   me->store->opens++;
   *newExtentObj = &me->hdr;
   return DISKLIBERR_SUCCESS;
}

DiskLibError MemClose(DiskLibObject *obj)
{
   MemStore *store = Mem(obj)->store;
   store->closes++;
   free(obj);
   // Runs after the extent is freed and the close is counted, so the callback can look at the
   // store but no longer at the extent.
   if (store->onClose) {
      store->onClose();
   }
   return DISKLIBERR_SUCCESS;
}

/* Hands each run of one location to the link. */
DiskLibError MemRWv(DiskLibObject *obj, DiskLibObject *linkObj, DiskLibObject *chainObj,
                    VMIOVec *iov, CompletionRecord *cr, Token *token)
{
   MemExtent *me = Mem(obj);
   ASSERT(iov->startSector + iov->numSectors <= me->length);
   // IOV_Split takes the piece off the front of iov, so start and count are read anew each round.
   // Four sectors at HERE, HERE, ZEROED, HERE go out as pieces of 2, 1 and 1.
   while (iov->numSectors > 0) {
      SectorType s = iov->startSector;
      DiskLibDataLocation l = me->store->loc[s];
      SectorType n = 1;
      while (n < iov->numSectors && me->store->loc[s + n] == l) {
         n++;
      }
      VMIOVec *piece = IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
      DiskLibError err = DiskLinkProcessRWv(linkObj, chainObj, obj, piece, cr, l, token);
      ASSERT(err == DISKLIBERR_ASYNC);
   }
   // Every sector has been split off by now; only the emptied vector is left to free.
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

DiskLibError MemDoRWv(DiskLibObject *obj, DiskLibObject *, VMIOVec *iov, CompletionRecord *cr)
{
   MemStore *st = Mem(obj)->store;
   SectorType s = iov->startSector;
   ASSERT(s + iov->numSectors <= Mem(obj)->length);
   // All sectors are checked before any byte moves, so a failing write changes nothing. The first
   // bad sector's error completes the whole piece, with its full byte count.
   for (SectorType i = s; i < s + iov->numSectors; i++) {
      if (!DiskLib_IsSuccess(st->err[i])) {
         DiskLinkCompletionRecordUpdate(cr, iov->numBytes, st->err[i]);
         return DISKLIBERR_ASYNC;
      }
   }
   uint8_t *at = st->data.data() + s * DISKLIB_SECTOR_SIZE;
   // This base marks a request without a buffer: a write stores zeros and a read has nothing to
   // fill. It is tested before the copies, which would use the marker as an address.
   if (iov->entries[0].iov_base == DISKLIB_NODATA_BASE) {
      if (!iov->read) {
         memset(at, 0, iov->numBytes);
      }
   } else if (iov->read) {
      IOV_WriteBufToIov(at, iov->numBytes, iov->entries, iov->numEntries);
   } else {
      IOV_WriteIovToBuf(iov->entries, iov->numEntries, at, iov->numBytes);
      for (int i = 0; i < iov->numEntries; i++) {
         st->longestEntry = std::max(st->longestEntry, iov->entries[i].iov_len);
         st->wroteFromZeroBuffer = st->wroteFromZeroBuffer ||
                                   iov->entries[i].iov_base == DiskLib_ZeroBuffer();
      }
   }
   if (!iov->read) {
      // Counts writes without a buffer as well, unlike longestEntry, which sees only copied
      // entries.
      st->bytesWritten += iov->numBytes;
      st->Set(s, iov->numSectors, HERE);
   }
   DiskLinkCompletionRecordUpdate(cr, iov->numBytes, DISKLIBERR_SUCCESS);
   return DISKLIBERR_ASYNC;
}

DiskLibError MemGetInfo(DiskLibObject *obj, ExtentInfo **info)
{
   MemExtent *me = Mem(obj);
   *info = (ExtentInfo *)Util_SafeCalloc(1, sizeof **info);
   (*info)->length = me->length;
   (*info)->spaceUsed = me->length * DISKLIB_SECTOR_SIZE;
   (*info)->extentType = TYPE_TESTKIND;
   return DISKLIBERR_SUCCESS;
}

char *MemGetExtentLine(DiskLibObject *obj)
{
   // An extent does not keep its name, so the store is looked up by address. The result has the
   // quoted form that MemOpen parses.
   for (auto &kv : Stores()) {
      if (&kv.second == Mem(obj)->store) {
         return Util_SafeStrdup(("\"" + kv.first + "\"\n").c_str());
      }
   }
   NOT_REACHED();
}

Bool MemWait(DiskLibObject *obj)
{
   // Called for its check of the object's kind. MemDoRWv completes its record before it returns,
   // so nothing is left to wait for.
   Mem(obj);
   return FALSE;
}

void MemFlushMetadata(DiskLibObject *obj)
{
   Mem(obj)->store->flushes++;
}

}  // namespace

// The entries are matched by position, so their order has to follow ExtentInterface; one macro
// fills several slots.
const ExtentInterface memExtentInterface = {
   "mem",
   MemOpen,
   MemClose,
   MemRWv,
   MemDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   MemGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   MemGetInfo,
   DoNothingExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   DoNothingExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   MemWait,
   DoNothingExtentSetPerformanceHint,
   MemFlushMetadata,
   DoNothingExtentGetAllocatedSize,
};

void
MemExtent_Register()
{
   Stores().clear();
   DiskLibExtentRegisterTestKind("MEM", &memExtentInterface);
}

void
MemExtent_Unregister()
{
   DiskLibExtentRegisterTestKind(NULL, NULL);
   Stores().clear();
}

MemStore &
MemExtent_Store(const std::string &name, SectorType n, uint8_t seed)
{
   MemStore &st = Stores()[name];
   // A name used before gets fresh counters, errors and callback, at the same address.
   st = MemStore();
   st.data.resize(n * DISKLIB_SECTOR_SIZE);
   // Seed 0 skips the loop and leaves the zeros from resize. The i * 7 part repeats every 256
   // bytes; i >> 9 adds one per 512 bytes so that neighbouring blocks differ. With seed 1, byte 0
   // is 1 and byte 512 is 3586, stored as 2.
   for (size_t i = 0; seed != 0 && i < st.data.size(); i++) {
      st.data[i] = (uint8_t)(i * 7 + seed + (i >> 9));
   }
   st.loc.assign(n, HERE);
   st.err.assign(n, DISKLIBERR_SUCCESS);
   return st;
}

MemStore &
MemExtent_Get(const std::string &name)
{
   // Throws on an unknown name, where [] would quietly add an empty store.
   return Stores().at(name);
}
