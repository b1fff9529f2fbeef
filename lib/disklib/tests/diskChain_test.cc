// Chains of in-memory links: parents through hints, content-ID checks,
// where each piece's data comes from, zero writes, and the disk database.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"

namespace {

// These tests write small text descriptors whose extents live in named in-memory stores, then open
// them as a parent and child chain and compare what comes back with the stores. A store is set up
// before the open, and the reference to it stays in use afterwards, so a test can read its write
// counters or change where a sector's data is. Failure cases look at three things together: the
// error code, the log text, and matching open and close counts on the stores.
const uint32_t kParentCID = 0x22222222;

class DiskChainTest : public DiskStackTest {
protected:
   // parent.rydk (store "p") below child.rydk (store "c"), n sectors each.
   Handle *OpenPair(SectorType n, uint32_t flags = DISKLIB_OPEN_PARENTS,
                    DiskLibError *err = nullptr)
   {
      // The store name is appended in quotes, so with n = 8 the parent's extent line is RW 8 MEM
      // "p".
      std::string ext = "RW " + std::to_string(n) + " MEM ";
      Desc("parent.rydk", { ext + "\"p\"" }, kParentCID);
      // The child records kParentCID, the CID just given to the parent, so the content-ID check
      // passes unless a test rewrites the parent. The hint is a bare file name.
      std::string child = Desc("child.rydk", { ext + "\"c\"" }, 0x33333333, kParentCID,
                               "parent.rydk");
      return OpenHandle(child, flags, err);
   }
   // A failed open must release each link it got as far as opening. A store that was never opened
   // passes too, with 0 opens and 0 closes.
   bool AllClosed()
   {
      for (const char *s : { "p", "c" }) {
         if (MemExtent_Get(s).opens != MemExtent_Get(s).closes) {
            return false;
         }
      }
      return true;
   }
};

// With these maps the child supplies sectors 0, 1, 5 and 7, the parent supplies 2 and 3, and
// sectors 4 and 6 read as zeros: 4 is in neither link, while 6 is zeroed in the child and so hides
// the parent's data.
TEST_F(DiskChainTest, ReadsFallThroughToTheParentOrZeros)
{
   MemStore &p = MemExtent_Store("p", 8, 1);
   MemStore &c = MemExtent_Store("c", 8, 2);
   c.Set(2, 3, NOT_HERE);
   c.Set(6, 1, ZEROED);
   p.Set(4, 1, NOT_HERE);     // nothing at the bottom either: zeros
   Handle *h = OpenPair(8);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(DiskChainLength(h->hdr), 2);
   EXPECT_TRUE(((Chain *)h->hdr)->complete);

   std::vector<uint8_t> buf(8 * kSector);
   ASSERT_EQ(DiskLib_Read(h, 0, 8, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   // Starts from the child's bytes and overlays the sectors that must come from elsewhere.
   std::vector<uint8_t> want = c.data;
   memcpy(want.data() + 2 * kSector, p.data.data() + 2 * kSector, 2 * kSector);
   memset(want.data() + 4 * kSector, 0, kSector);
   memset(want.data() + 6 * kSector, 0, kSector);
   EXPECT_EQ(buf, want);
}

TEST_F(DiskChainTest, ZeroWritesHideTheParentFromTheZeroBuffer)
{
   // 3 MiB: more than four zero-buffer entries.
   const SectorType n = 6144;
   MemExtent_Store("p", n, 1);
   MemStore &c = MemExtent_Store("c", n, 0);
   c.Set(0, n, NOT_HERE);
   Handle *h = OpenPair(n);
   ASSERT_NE(h, nullptr);

   // The write starts at sector 1, which leaves sector 0 as a hole that must still show the
   // parent's data afterwards.
   std::vector<uint8_t> zeros((n - 1) * kSector, 0);
   ASSERT_EQ(DiskLib_Write(h, 1, n - 1, zeros.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // The zeros cannot be skipped here: the parent holds data below, and a hole left in the child
   // would let it show through.
   EXPECT_EQ(c.bytesWritten, zeros.size());
   EXPECT_TRUE(c.wroteFromZeroBuffer);
   EXPECT_LE(c.longestEntry, (size_t)DISKLIB_ZERO_BUFFER_SIZE);
   std::vector<uint8_t> buf(n * kSector);
   ASSERT_EQ(DiskLib_Read(h, 0, n, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(0, memcmp(buf.data(), MemExtent_Get("p").data.data(), kSector));
   EXPECT_TRUE(Util_BufferIsEmpty(buf.data() + kSector, zeros.size()));

   // A no-data entry over the parent also stores zeros.
   c.Set(0, 1, NOT_HERE);
   // Restarts the count so that the check below sees this one write alone.
   c.bytesWritten = 0;
   struct iovec nd = { DISKLIB_NODATA_BASE, 0 };
   VMIOVec v = Vec(FALSE, 0, &nd, 1);
   // The entry has length 0, so the size of the request is set by hand to one sector.
   v.numSectors = 1;
   v.numBytes = kSector;
   EXPECT_EQ(DiskLib_RWv(h, &v, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(c.bytesWritten, kSector);
}

// With no parent below, a hole and a zeroed sector both read as zeros already, so writing zeros
// over them changes nothing and must not reach the store.
TEST_F(DiskChainTest, ZeroWritesAtTheRootNeedNoIO)
{
   MemStore &r = MemExtent_Store("r", 8, 1);
   r.Set(0, 4, NOT_HERE);
   r.Set(4, 4, ZEROED);
   Handle *h = OpenHandle(Desc("root.rydk", { "RW 8 MEM \"r\"" }), 0);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> zeros(8 * kSector, 0);
   ASSERT_EQ(DiskLib_Write(h, 0, 8, zeros.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(r.bytesWritten, 0u);
   // Other data is written, and allocates.
   std::vector<uint8_t> data = Pattern(kSector, 5);
   ASSERT_EQ(DiskLib_Write(h, 5, 1, data.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(r.bytesWritten, kSector);
   EXPECT_EQ(r.loc[5], HERE);
}

TEST_F(DiskChainTest, ParentOpenFailures)
{
   MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   struct Case {
      const char *what;
      std::function<void()> setup;
      // The capacity case also expects DISKLIBERR_CID_MISMATCH although its CIDs agree, so only
      // the log text tells it from the first case. A missing parent gives DISKLIBERR_OPENPARENT,
      // but the parent's DISKLIBERR_NEEDKEY comes through unchanged.
      DiskLibError want;
      const char *log;
   } cases[] = {
      { "CID mismatch",
        [&] { Desc("parent.rydk", { "RW 8 MEM \"p\"" }, kParentCID + 1); },
        DISKLIBERR_CID_MISMATCH, "Attach: Content ID mismatch (22222222 != 22222223)" },
      { "capacity differs",
        [&] { Desc("parent.rydk", { "RW 4 MEM \"p\"" }, kParentCID); },
        DISKLIBERR_CID_MISMATCH, "the capacity of each link is different" },
      { "parent missing", [&] { unlink(Path("parent.rydk").c_str()); },
        DISKLIBERR_OPENPARENT, "Failed to open parent" },
      { "parent needs a key", [&] { MemExtent_Get("p").openErr = DISKLIBERR_NEEDKEY; },
        DISKLIBERR_NEEDKEY, "failed to open" },
   };
   for (const Case &c : cases) {
      std::string ext = "RW 8 MEM ";
      Desc("parent.rydk", { ext + "\"p\"" }, kParentCID);
      std::string child = Desc("child.rydk", { ext + "\"c\"" }, 0x33333333, kParentCID,
                               "parent.rydk");
      // Clears an open error set by another case, so the cases do not depend on their order.
      MemExtent_Get("p").openErr = DISKLIBERR_SUCCESS;
      // Runs after the good descriptors are written, because each setup spoils one thing about a
      // working pair.
      c.setup();
      std::string before = LogText();
      DiskLibError err;
      EXPECT_EQ(OpenHandle(child, DISKLIB_OPEN_PARENTS, &err), nullptr) << c.what;
      EXPECT_EQ(err, c.want) << c.what;
      // The search starts where the log ended before this open, so a message from an earlier case
      // cannot satisfy it.
      EXPECT_NE(LogText().find(c.log, before.size()), std::string::npos) << c.what;
      EXPECT_TRUE(AllClosed()) << c.what;
   }
}

TEST_F(DiskChainTest, ParentCyclesAreRefused)
{
   MemExtent_Store("a", 8, 1);
   MemExtent_Store("b", 8, 2);
   // A names B, B names A, and the CIDs agree both ways.
   std::string a = Desc("a.rydk", { "RW 8 MEM \"a\"" }, 0xA, 0xB, "b.rydk");
   // Since the CIDs match in both directions, the content-ID check cannot stop the loop a, b, a;
   // the open has to notice the repeated disk itself.
   Desc("b.rydk", { "RW 8 MEM \"b\"" }, 0xB, 0xA, "a.rydk");
   DiskLibError err;
   EXPECT_EQ(OpenHandle(a, DISKLIB_OPEN_PARENTS, &err), nullptr);
   EXPECT_EQ(err, (DiskLibError)DISKLIBERR_INVALIDDISK);
   EXPECT_NE(LogText().find("already in its chain"), std::string::npos);
   EXPECT_EQ(MemExtent_Get("a").opens, MemExtent_Get("a").closes);
   EXPECT_EQ(MemExtent_Get("b").opens, MemExtent_Get("b").closes);

   // A disk naming itself, relative or absolute.
   for (const std::string &hint : { std::string("self.rydk"), Path("self.rydk") }) {
      MemExtent_Store("s", 8, 3);
      // The disk's CID and parent CID are both 0xC, so again only the name gives the loop away.
      std::string self = Desc("self.rydk", { "RW 8 MEM \"s\"" }, 0xC, 0xC, hint);
      EXPECT_EQ(OpenHandle(self, DISKLIB_OPEN_PARENTS, &err), nullptr) << hint;
      EXPECT_EQ(err, (DiskLibError)DISKLIBERR_INVALIDDISK) << hint;
      EXPECT_NE(LogText().find("points to itself as parent"), std::string::npos);
   }
}

TEST_F(DiskChainTest, PartialChainAndDatabase)
{
   MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   // Without DISKLIB_OPEN_PARENTS only the child is opened, and the chain stays incomplete. A
   // lookup through the whole chain and a set are then refused, while a lookup with FALSE still
   // answers.
   Handle *partial = OpenPair(8, 0);
   ASSERT_NE(partial, nullptr);
   const ChainInterface *ci = &chainInterface;
   EXPECT_EQ(DiskChainLength(partial->hdr), 1);
   EXPECT_FALSE(((Chain *)partial->hdr)->complete);
   char *value = nullptr;
   EXPECT_EQ(ci->DBGet(partial->hdr, "geometry.heads", &value, TRUE),
             (DiskLibError)DISKLIBERR_PARTIALCHAIN);
   EXPECT_EQ(ci->DBSet(partial->hdr, "k", "v"), (DiskLibError)DISKLIBERR_PARTIALCHAIN);
   ASSERT_EQ(ci->DBGet(partial->hdr, "adapterType", &value, FALSE),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "ide");
   free(value);
   ASSERT_EQ(Close(partial), (DiskLibError)DISKLIBERR_SUCCESS);

   Handle *h = OpenPair(8);
   ASSERT_NE(h, nullptr);
   Link *parent = (Link *)((Chain *)h->hdr)->chainLinkList->next->hdr;
   // Goes straight into the parent's descriptor, because DBSet on the chain writes to the top
   // link.
   DDBSet(parent->descriptor->ddb, "onlyParent", "%s", "p");
   DDBSet(parent->descriptor->ddb, "both", "%s", "parent");
   ASSERT_EQ(ci->DBSet(h->hdr, "both", "child"), (DiskLibError)DISKLIBERR_SUCCESS);
   ASSERT_EQ(ci->DBGet(h->hdr, "both", &value, TRUE), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "child");
   free(value);
   ASSERT_EQ(ci->DBGet(h->hdr, "onlyParent", &value, TRUE), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "p");
   free(value);
   // An absent key is a success with a null value, so a caller must test the value as well as the
   // code.
   ASSERT_EQ(ci->DBGet(h->hdr, "absent", &value, TRUE), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(value, nullptr);
   // The array ends with a null pointer, and the caller frees each string and then the array.
   char **keys = ci->DBEnum(h->hdr);
   int both = 0;
   for (char **k = keys; *k != nullptr; k++) {
      both += strcmp(*k, "both") == 0;
      free(*k);
   }
   free(keys);
   // Keys are not merged across links: one set in both child and parent is listed twice.
   EXPECT_EQ(both, 2);
   // Written through to the top link's descriptor.
   EXPECT_NE(FileText(Path("child.rydk")).find("ddb.both = \"child\""), std::string::npos);
}

TEST_F(DiskChainTest, InfoAndAttach)
{
   MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   Handle *h = OpenPair(8, 0);
   ASSERT_NE(h, nullptr);
   DiskLibObject *parentChain = nullptr;
   ASSERT_EQ(chainInterface.Open(Path("parent.rydk").c_str(), DISKLIB_OPEN_RDONLY,
                                 (int32_t)sizeof(void *), NULL, &parentChain),
             (DiskLibError)DISKLIBERR_SUCCESS);
   ASSERT_EQ(chainInterface.Attach(parentChain, h->hdr), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskChainLength(h->hdr), 2);
   EXPECT_TRUE(((Chain *)h->hdr)->complete);
   size_t before = LogText().size();
   DiskChainPrint(h->hdr);
   std::string diagram = LogText().substr(before);
   // The diagram runs from the bottom link down to the top one, so the parent's line comes first.
   size_t p = diagram.find("|  " + Path("parent.rydk"));
   size_t c = diagram.find("|  " + Path("child.rydk"));
   EXPECT_NE(p, std::string::npos);
   EXPECT_NE(c, std::string::npos);
   EXPECT_LT(p, c);

   DiskChainInfo *info = nullptr;
   ASSERT_EQ(chainInterface.GetInfo(h->hdr, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   // Must stop the test on a mismatch, as both entries are indexed below. Entry 0 is the top link
   // and entry 1 its parent, the reverse of the diagram.
   ASSERT_EQ(info->numLinks, 2);
   EXPECT_EQ(info->linkInfo[0]->parentCID, kParentCID);
   EXPECT_STREQ(info->linkInfo[0]->parentFileNameHint, "parent.rydk");
   EXPECT_EQ(info->linkInfo[1]->CID, kParentCID);
   EXPECT_EQ(info->linkInfo[1]->capacity, 8u);
   EXPECT_EQ(info->linkInfo[1]->numExtents, 1);
   EXPECT_EQ(info->linkInfo[1]->extentInfo[0]->extentType, TYPE_TESTKIND);
   chainInterface.FreeInfo(info);

   // A run reaching below the bottom link is refused before any I/O.
   EXPECT_EQ(chainInterface.Combine(h->hdr, 1, 2, 0, nullptr, nullptr, nullptr, nullptr),
             (DiskLibError)DISKLIBERR_INVAL);
   // Takes no handle, yet must reach both links once, including the parent that was attached after
   // its own open.
   DiskLib_FlushAllMetadata();
   EXPECT_EQ(MemExtent_Get("p").flushes, 1);
   EXPECT_EQ(MemExtent_Get("c").flushes, 1);
}

}  // namespace
