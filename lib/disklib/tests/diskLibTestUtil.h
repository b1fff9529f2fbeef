// Per test (on top of the AIO tests' registry and temporary directory): a
// clean link double, default options, and a log file a test can read back.
#ifndef DISKLIB_TESTS_DISKLIBTESTUTIL_H
#define DISKLIB_TESTS_DISKLIBTESTUTIL_H

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/tests/aioTestUtil.h"
#include "disklib/diskLib.h"
#include "disklib/tests/linkDouble.h"
#include "user/log.h"

const size_t kSector = DISKLIB_SECTOR_SIZE;

/* Parameters of a flat extent over file (which must outlive them). */
inline DiskLibExtentCreateParam
FlatExtentParam(const char *file, SectorType length, bool create, bool allocate)
{
   DiskLibExtentCreateParam e;
   memset(&e, 0, sizeof e);
   e.backingFile = file;
   e.perm = PERM_RW;
   e.length = length;
   e.type = TYPE_FLAT;
   e.u.flat.create = create;
   e.u.flat.allocate = allocate;
   return e;
}

class DiskLibTest : public AIOTest {
protected:
   void SetUp() override
   {
      AIOTest::SetUp();
      diskLibMiscOptions = defaultDiskLibMiscOptions;
      LinkDouble_Reset();
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "disklib");
   }
   void TearDown() override
   {
      Log_Exit();
      diskLibMiscOptions = defaultDiskLibMiscOptions;
      AIOTest::TearDown();
   }

   /* Everything logged so far. */
   std::string LogText() const
   {
      Log_Flush();
      std::vector<uint8_t> raw = ReadFile(log_);
      return std::string(raw.begin(), raw.end());
   }

   static bool Exists(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0;
   }
   static const ExtentInterface *Iface(const DiskLibObject *obj)
   {
      return static_cast<const ExtentInterface *>(obj->iface);
   }
   /* A request over n entries of whole sectors in total. */
   static VMIOVec Vec(Bool read, SectorType startSector, struct iovec *entries, int n)
   {
      VMIOVec v = {};
      v.read = read;
      v.startSector = startSector;
      v.numEntries = n;
      v.entries = entries;
      for (int i = 0; i < n; i++) {
         v.numBytes += entries[i].iov_len;
      }
      v.numSectors = v.numBytes / DISKLIB_SECTOR_SIZE;
      return v;
   }
   /* Opens a flat extent through its table (simple manager by default). */
   DiskLibError OpenFlat(const std::string &line, const std::string &base, SectorType size,
                         DiskLibObject **obj, uint32_t flags = DISKLIB_OPEN_BUFFERED,
                         SectorType linkOffset = 0, DiskLibCipherCtx *ctx = NULL)
   {
      *obj = NULL;
      return flatExtentInterface.Open(flags, PERM_RW, line.c_str(), base.c_str(),
                                      LINKDOUBLE_TOPSIZE, linkOffset, size, ctx, obj);
   }

   std::string log_;
};

#endif
