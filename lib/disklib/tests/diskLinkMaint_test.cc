// Link and chain maintenance: rekeying and descriptor key safes of encrypted
// disks, check and repair of a damaged sparse disk, and the fan-out over
// flat links.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "disklib/sparseExtent.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

const SectorType kMaintGrain = 16;
const SectorType kMaintCap = 2048;
const size_t kMaintGrainBytes = kMaintGrain * DISKLIB_SECTOR_SIZE;

class LinkMaintTest : public SparseTestBase<DiskStackTest> {
protected:
   void TearDown() override
   {
      for (KeySafeUserRing *r : rings_) {
         KeySafeUserRing_Destroy(r);
      }
      for (CryptoKey *k : keys_) {
         CryptoKey_Free(k);
      }
      SparseTestBase<DiskStackTest>::TearDown();
   }

   KeySafeUserRing *NewRing()
   {
      KeySafeUserRing *ring = NULL;
      CryptoKey *key = NULL;
      EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
      EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_ERROR_SUCCESS);
      rings_.push_back(ring);
      keys_.push_back(key);
      return ring;
   }

   std::string Create(const std::string &name, KeySafeUserRing *ring = NULL)
   {
      std::string path = Path(name);
      DiskLibCryptoCreateParam crypto = {TRUE, NULL, ring, NULL};
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = CREATETYPE_MONOLITHICSPARSE;
      p.adapterType = ADAPTER_LSILOGIC;
      p.cryptoType = ring != NULL ? &crypto : NULL;
      p.u.monoSparse.fileName = path.c_str();
      p.u.monoSparse.capacity = kMaintCap;
      p.u.monoSparse.grainSize = kMaintGrain;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      return path;
   }

   static DiskLibError OpenErr(const std::string &path, uint32_t flags, KeySafeUserRing *ring,
                               DiskHandle *h)
   {
      *h = NULL;
      return DiskLib_Open(path.c_str(), flags, ring, h);
   }

   DiskHandle Open(const std::string &path, uint32_t flags = 0, KeySafeUserRing *ring = NULL)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(OpenErr(path, flags, ring, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }

   // Reads the first grain back through a fresh open with ring.
   std::vector<uint8_t> ReadBack(const std::string &path, KeySafeUserRing *ring)
   {
      std::vector<uint8_t> out(kMaintGrainBytes);
      DiskHandle h = Open(path, DISKLIB_OPEN_RDONLY, ring);
      if (h == NULL) {
         return {};
      }
      EXPECT_EQ(DiskLib_Read(h, 0, kMaintGrain, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      return out;
   }

   std::vector<KeySafeUserRing *> rings_;
   std::vector<CryptoKey *> keys_;
};

// A rekeyed disk opens with the new ring only; the data key stays the same.
TEST_F(LinkMaintTest, RekeyMovesTheDiskToTheNewRing)
{
   KeySafeUserRing *oldRing = NewRing();
   KeySafeUserRing *newRing = NewRing();
   std::string path = Create("e.rydk", oldRing);
   std::vector<uint8_t> data = Pattern(kMaintGrainBytes, 31);
   DiskHandle h = Open(path, 0, oldRing);
   ASSERT_EQ(DiskLib_Write(h, 0, kMaintGrain, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Rekey(h, newRing), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   EXPECT_TRUE(ReadBack(path, newRing) == data);
   DiskHandle none = NULL;
   EXPECT_EQ(DiskLib_ErrorType(OpenErr(path, 0, oldRing, &none)), DISKLIBERR_NEEDKEY);
   EXPECT_EQ(none, nullptr);
}

// Refusals change nothing: a plain disk, a read-only open and a link whose
// key was not unlocked.
TEST_F(LinkMaintTest, RekeyRefusals)
{
   KeySafeUserRing *ring = NewRing();
   std::string plain = Create("p.rydk");
   std::string enc = Create("e.rydk", ring);
   struct Case {
      const char *name;
      std::string path;
      uint32_t flags;
      KeySafeUserRing *openRing;
      DiskLibErrorType expect;
   } cases[] = {
      {"not encrypted", plain, 0, NULL, DISKLIBERR_NOTENCRYPTED},
      {"read-only", enc, DISKLIB_OPEN_RDONLY, ring, DISKLIBERR_RDONLY},
      {"key not unlocked", enc, DISKLIB_OPEN_NOIO, NULL, DISKLIBERR_NEEDKEY},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> before = ReadFile(c.path);
      DiskHandle h = NULL;
      DiskLibError err = OpenErr(c.path, c.flags, c.openRing, &h);
      if (!DiskLib_IsSuccess(err)) {
         // An encrypted descriptor area may refuse the keyless open itself.
         EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_NEEDKEY);
         continue;
      }
      EXPECT_EQ(DiskLib_ErrorType(DiskLib_Rekey(h, NewRing())), c.expect);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      EXPECT_TRUE(ReadFile(c.path) == before);
   }
}

// A rekey whose descriptor write fails reports it and keeps the old key
// safe, so the disk still opens with the old ring.
TEST_F(LinkMaintTest, RekeyWriteFailureKeepsOldKeySafe)
{
   KeySafeUserRing *oldRing = NewRing();
   std::string path = Create("e.rydk", oldRing);
   std::vector<uint8_t> data = Pattern(kMaintGrainBytes, 5);
   DiskHandle h = Open(path, 0, oldRing);
   ASSERT_EQ(DiskLib_Write(h, 0, kMaintGrain, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   DescriptorInfo *desc = TopLink(h)->descriptor;
   KeySafe *oldSafe = desc->dataKeySafe;
   desc->type = DESCRIPTOR_INVALID;   // its writer fails
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Rekey(h, NewRing())), DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(desc->dataKeySafe, oldSafe);
   desc->type = DESCRIPTOR_NORMAL;
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(ReadBack(path, oldRing) == data);
}

// The descriptor text is sealed under a new key for a ring, and a NULL ring
// turns it back into plain text.
TEST_F(LinkMaintTest, DescriptorKeySafeRoundTrip)
{
   KeySafeUserRing *ring = NewRing();
   std::string path = Create("d.rydk");
   DiskHandle h = Open(path);
   EXPECT_EQ(DiskLib_SetEncDescKeySafe(h, ring), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> raw = ReadFile(path);
   EXPECT_EQ(std::string(raw.begin(), raw.end()).find("createType"), std::string::npos);

   DiskHandle none = NULL;
   EXPECT_EQ(DiskLib_ErrorType(OpenErr(path, 0, NULL, &none)), DISKLIBERR_NEEDKEY);
   h = Open(path, 0, ring);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(DiskLib_SetEncDescKeySafe(h, NULL), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   raw = ReadFile(path);
   EXPECT_NE(std::string(raw.begin(), raw.end()).find("createType"), std::string::npos);
   h = Open(path);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// A grain appended behind the tables' back is found by the check, repaired,
// and the data stays readable.
TEST_F(LinkMaintTest, CheckAndRepairDamagedDisk)
{
   std::string path = Create("r.rydk");
   std::vector<uint8_t> data = Pattern(2 * kMaintGrainBytes, 12);
   DiskHandle h = Open(path);
   ASSERT_EQ(DiskLib_Write(h, 0, 2 * kMaintGrain, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   DiskLibConsistencyError *ce = NULL;
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(ce->needsRepair);
   EXPECT_EQ(ce->internal, nullptr);
   EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);

   std::vector<uint8_t> raw = ReadFile(path);
   std::vector<uint8_t> orphan = Pattern(kMaintGrainBytes, 99);
   raw.insert(raw.end(), orphan.begin(), orphan.end());
   WriteFile(path, raw);

   ce = NULL;
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
   ASSERT_NE(ce, nullptr);
   EXPECT_TRUE(ce->needsRepair);
   EXPECT_NE(ce->internal, nullptr);
   EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, ce), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);

   ce = NULL;
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(ce->needsRepair);
   EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
   h = Open(path, DISKLIB_OPEN_RDONLY);
   std::vector<uint8_t> got(data.size());
   EXPECT_EQ(DiskLib_Read(h, 0, 2 * kMaintGrain, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(got == data);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// Over flat links every extent answers at once: no fragmentation, nothing to
// defragment or shrink, and the allocation walk reports no metadata.
TEST_F(LinkMaintTest, FlatLinksAnswerAtOnce)
{
   WriteFile(Path("f.img"), Pattern(64 * DISKLIB_SECTOR_SIZE, 3));
   std::string path = Desc("f.rydk", {"RW 32 FLAT \"f.img\" 0", "RW 32 FLAT \"f.img\" 32"});
   Handle *h = OpenHandle(path, 0);
   ASSERT_NE(h, nullptr);
   DiskLibObject *link = &TopLink(h)->hdr;
   uint32_t fragmented = 1;
   uint32_t allocated = 1;
   EXPECT_EQ(linkInterface.GetFragmentation(link, &fragmented, &allocated), DISKLIBERR_SUCCESS);
   EXPECT_EQ(fragmented, 0u);
   EXPECT_EQ(allocated, 0u);
   uint64_t work = 7;
   EXPECT_TRUE(linkInterface.GetWorkNeeded(OP_SHRINK, link, &work));
   EXPECT_EQ(work, 0u);

   Outcome defrag;
   EXPECT_EQ(linkInterface.Defragment(link, NULL, Outcome::Done, &defrag), DISKLIBERR_ASYNC);
   EXPECT_EQ(defrag.calls, 1);
   EXPECT_EQ(defrag.err, DISKLIBERR_SUCCESS);
   Outcome shrink;
   EXPECT_EQ(linkInterface.Shrink(link, NULL, NULL, Outcome::Done, &shrink, 0),
             DISKLIBERR_ASYNC);
   EXPECT_EQ(shrink.calls, 1);
   EXPECT_EQ(shrink.err, DISKLIBERR_SUCCESS);

   void *results = NULL;
   DiskLibConsistencyError ce = {};
   EXPECT_EQ(linkInterface.Check(link, &ce, &results), DISKLIBERR_SUCCESS);
   EXPECT_EQ(results, nullptr);
}

// The copy and the in-place shrink both move grains of an encrypted disk
// under their own logical sectors: the data reads back with the ring.
TEST_F(LinkMaintTest, EncryptedDiskDefragmentsAndShrinks)
{
   KeySafeUserRing *ring = NewRing();
   std::string path = Create("e.rydk", ring);
   std::vector<uint8_t> image(kMaintCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(path, 0, ring);
   for (int g = 4; g >= 0; g--) {
      std::vector<uint8_t> data = Pattern(kMaintGrainBytes, (uint8_t)(g + 40));
      ASSERT_EQ(DiskLib_Write(h, g * kMaintGrain, kMaintGrain, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      std::copy(data.begin(), data.end(), image.begin() + g * kMaintGrainBytes);
   }
   std::vector<uint8_t> zeros(kMaintGrainBytes, 0);
   ASSERT_EQ(DiskLib_Write(h, 4 * kMaintGrain, kMaintGrain, zeros.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::fill(image.begin() + 4 * kMaintGrainBytes, image.begin() + 5 * kMaintGrainBytes, 0);

   EXPECT_EQ(DiskLib_Defragment(h, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, 1), DISKLIBERR_SUCCESS);
   uint32_t percent = 1;
   EXPECT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
   EXPECT_EQ(percent, 0u);
   EXPECT_TRUE(LogHas("nga=4\n"));

   // One bit per grain: the four grains that hold data.
   BitVector *bits = BitVector_Alloc((uint32_t)(kMaintCap / kMaintGrain));
   SectorType meta = 0;
   EXPECT_EQ(chainInterface.GetAllocatedSize(h->hdr, 0, 1, (uint32_t)kMaintGrain, bits, &meta),
             DISKLIBERR_SUCCESS);
   for (uint32_t g = 0; g < 6; g++) {
      EXPECT_EQ(BitVector_Test(bits, g) != FALSE, g < 4) << g;
   }
   EXPECT_GT(meta, 0u);
   BitVector_Free(bits);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   h = Open(path, DISKLIB_OPEN_RDONLY, ring);
   std::vector<uint8_t> got(image.size());
   EXPECT_EQ(DiskLib_Read(h, 0, kMaintCap, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(got == image);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
}

}  // namespace
