// The data cache tests' fixture: a one-link disk of the LATE kind (see
// dataCacheLateExtent.h) opened through DiskLib_Open, and requests issued
// straight into its cache.
#ifndef DISKLIB_TESTS_DATACACHEFIXTURE_H
#define DISKLIB_TESTS_DATACACHEFIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "disklib/tests/dataCacheLateExtent.h"
#include "disklib/tests/diskLibTestUtil.h"

/* A one-link disk of LATE sectors opened through DiskLib_Open with the cache options in force. */
class DataCacheTest : public DiskLibTest {
public:
   /* One request straight into the cache, with its own buffer and record. */
   struct Req {
      std::vector<uint8_t> buf;
      struct iovec entry;
      VMIOVec iov;
      CompletionRecord cr;
      DiskLibError err = DISKLIBERR_ASYNC;
      int calls = 0;
      DiskLibError ret = DISKLIBERR_SUCCESS;
      static void Done(void *data, DiskLibError e)
      {
         Req *r = (Req *)data;
         r->err = e;
         r->calls++;
      }
   };

protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      AIOMgr_Cleanup();
      ASSERT_TRUE(DiskLib_Init());
      DiskLibExtentRegisterTestKind("LATE", LateIface());
   }
   void TearDown() override
   {
      if (handle_ != NULL) {
         Late().defer = false;
         EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);
         handle_ = NULL;
      }
      DiskLib_Exit();
      DiskLibExtentRegisterTestKind("LATE", NULL);
      Late().pending.clear();
      DiskLibTest::TearDown();
   }

   /* Opens a fresh disk of sectors sectors; the cache follows diskLibMiscOptions. */
   void Open(SectorType sectors)
   {
      Late().Reset(sectors);
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=11111111\nparentCID=ffffffff\n"
                         "createType=\"custom\"\n\n# Extent description\nRW " +
                         std::to_string(sectors) +
                         " LATE \"x\"\n\n# The Disk Data Base\nddb.adapterType = \"ide\"\n";
      std::string path = Path("late.rydk");
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &handle_), DISKLIBERR_SUCCESS);
   }
   DataCache *Cache() const { return handle_->dataCache; }

   std::unique_ptr<Req> Issue(Bool read, SectorType start, SectorType n, uint8_t fill = 0)
   {
      std::unique_ptr<Req> r(new Req);
      r->buf.assign(n * DISKLIB_SECTOR_SIZE, fill);
      IOV_MakeSingleIOV(&r->iov, &r->entry, start, n, DISKLIB_SECTOR_SIZE, r->buf.data(), read);
      r->iov.allocEntries = NULL;
      memset(&r->cr, 0, sizeof r->cr);
      r->cr.numBytes = r->iov.numBytes;
      r->cr.cb = Req::Done;
      r->cr.cbData = r.get();
      r->ret = DataCache_RWv(handle_, &r->iov, &r->cr);
      return r;
   }
   /* What the store holds (or held) for sectors start..start+n-1. */
   std::vector<uint8_t> Stored(SectorType start, SectorType n) const
   {
      const std::vector<uint8_t> &d = Late().data;
      return std::vector<uint8_t>(d.begin() + start * DISKLIB_SECTOR_SIZE,
                                  d.begin() + (start + n) * DISKLIB_SECTOR_SIZE);
   }

   DiskHandle handle_ = NULL;
};

#endif
