// An in-memory extent kind whose transfers can complete late, for the data
// cache tests, named "LATE" in descriptors:
//
//    RW 64 LATE "x"
//
// A read takes its bytes when it is issued and delivers them when it
// completes; a write stores its bytes when it is issued.  With defer set,
// completions wait in pending until the test runs them (or the chain's
// Wait does); otherwise they run inside the call.  Each read is logged.
// Register it with DiskLibExtentRegisterTestKind("LATE", LateIface()).
#ifndef DISKLIB_TESTS_DATACACHELATEEXTENT_H
#define DISKLIB_TESTS_DATACACHELATEEXTENT_H

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disklib/dataCache.h"
#include "misc/util.h"

struct LateStore {
   std::vector<uint8_t> data;
   std::vector<DiskLibError> err;            /* per sector, reported by any transfer over it */
   bool defer = false;
   std::deque<std::function<void()>> pending;
   std::vector<std::pair<SectorType, SectorType>> reads;   /* (start, sectors) */
   int writes = 0;

   void Reset(SectorType sectors)
   {
      data.assign(sectors * DISKLIB_SECTOR_SIZE, 0);
      for (size_t i = 0; i < data.size(); i++) {
         data[i] = (uint8_t)(i / DISKLIB_SECTOR_SIZE * 7 + i % 251);
      }
      err.assign(sectors, DISKLIBERR_SUCCESS);
      defer = false;
      pending.clear();
      reads.clear();
      writes = 0;
   }
   bool RunOne()
   {
      if (pending.empty()) {
         return false;
      }
      std::function<void()> f = std::move(pending.front());
      pending.pop_front();
      f();
      return true;
   }
   /* Completes the i-th pending transfer (completions need not come in order). */
   void RunAt(size_t i)
   {
      std::function<void()> f = std::move(pending[i]);
      pending.erase(pending.begin() + (long)i);
      f();
   }
   void RunAll()
   {
      while (RunOne()) {
      }
   }
};

inline LateStore &
Late()
{
   static LateStore store;
   return store;
}

const ExtentInterface *LateIface();

struct LateExtent {
   DiskLibObject hdr;
   SectorType length;
};

inline DiskLibError
LateOpen(uint32_t, DiskLibPermission, const char *, const char *, int32_t topSize, SectorType,
         SectorType size, DiskLibCipherCtx *, DiskLibObject **newExtentObj)
{
   if (size * DISKLIB_SECTOR_SIZE > Late().data.size()) {
      *newExtentObj = NULL;
      return DISKLIBERR_INVALIDDISK;
   }
   LateExtent *le =
      (LateExtent *)DiskLibExtentAllocObj(LateIface(), sizeof(LateExtent), topSize);
   le->length = size;
   *newExtentObj = &le->hdr;
   return DISKLIBERR_SUCCESS;
}

inline DiskLibError
LateClose(DiskLibObject *obj)
{
   DiskLibExtentCheckObj(obj, LateIface());
   free(obj);
   return DISKLIBERR_SUCCESS;
}

inline DiskLibError
LateRWv(DiskLibObject *obj, DiskLibObject *linkObj, DiskLibObject *chainObj, VMIOVec *iov,
        CompletionRecord *cr, Token *token)
{
   return DiskLinkProcessRWv(linkObj, chainObj, obj, iov, cr, HERE, token);
}

inline DiskLibError
LateDoRWv(DiskLibObject *obj, DiskLibObject *, VMIOVec *iov, CompletionRecord *cr)
{
   LateStore &st = Late();
   SectorType s = iov->startSector;
   ASSERT(s + iov->numSectors <= ((LateExtent *)obj)->length);
   DiskLibError result = DISKLIBERR_SUCCESS;
   for (SectorType i = s; i < s + iov->numSectors; i++) {
      if (!DiskLib_IsSuccess(st.err[i])) {
         result = st.err[i];
      }
   }
   uint64_t n = iov->numBytes;
   std::vector<struct iovec> entries(iov->entries, iov->entries + iov->numEntries);
   std::vector<uint8_t> snapshot;
   if (iov->read) {
      st.reads.push_back({s, iov->numSectors});
      snapshot.assign(st.data.begin() + s * DISKLIB_SECTOR_SIZE,
                      st.data.begin() + s * DISKLIB_SECTOR_SIZE + n);
   } else if (DiskLib_IsSuccess(result)) {
      st.writes++;
      IOV_WriteIovToBuf(iov->entries, iov->numEntries, st.data.data() + s * DISKLIB_SECTOR_SIZE,
                        n);
   }
   Bool read = iov->read;
   // Moved, not copied, on their way to the completion: a read-ahead's snapshot is large.
   auto done = [cr, n, result, read, entries = std::move(entries),
                snapshot = std::move(snapshot)]() {
      if (read && DiskLib_IsSuccess(result)) {
         IOV_WriteBufToIov(snapshot.data(), snapshot.size(), (struct iovec *)entries.data(),
                           (int)entries.size());
      }
      DiskLinkCompletionRecordUpdate(cr, n, result);
   };
   if (st.defer) {
      st.pending.push_back(std::move(done));
   } else {
      done();
   }
   return DISKLIBERR_ASYNC;
}

inline DiskLibError
LateGetInfo(DiskLibObject *obj, ExtentInfo **info)
{
   *info = (ExtentInfo *)Util_SafeCalloc(1, sizeof **info);
   (*info)->length = ((LateExtent *)obj)->length;
   (*info)->extentType = TYPE_TESTKIND;
   return DISKLIBERR_SUCCESS;
}

inline char *
LateGetExtentLine(DiskLibObject *)
{
   return Util_SafeStrdup("\"x\"\n");
}

inline Bool
LateWait(DiskLibObject *)
{
   bool ran = !Late().pending.empty();
   Late().RunAll();
   return ran;
}

inline const ExtentInterface *
LateIface()
{
   static const ExtentInterface iface = {
   "LATE",
   LateOpen,
   LateClose,
   LateRWv,
   LateDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   LateGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   LateGetInfo,
   DoNothingExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   DoNothingExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   LateWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   DoNothingExtentGetAllocatedSize,
   };
   return &iface;
}

#endif
