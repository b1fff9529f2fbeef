// String lists, name and search-path rules, whole files and the data items
// of checkpoint files.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checkpointdumper/checkpointdumper.h"
#include "disklib/descriptor.h"
#include "disklib/tests/diskParamUtil.h"
#include "snapshotTestUtil.h"

namespace {

using UtilTest = SnapshotTest;

// Copies a malloc'd result into a std::string and frees it, so a comparison neither leaks nor
// dereferences NULL: a NULL result becomes "(null)" and shows up as a plain mismatch.
std::string
Take(char *s)
{
   std::string r = s != nullptr ? s : "(null)";
   free(s);
   return r;
}

TEST(SnapshotPathList, PrependRemovesOnlyTheFirstLaterDuplicate)
{
   // Prepending moves a name to the front and drops one older copy. In the first case the entry
   // after "a" goes and the one after "b" stays. Whole entries are compared, so "xa" and "ax"
   // survive a prepend of "x", and a list holding just the name comes back unchanged, without a
   // stray separator.
   struct { const char *list, *name, *want; } cases[] = {
      { "a;/vm/snap;b;/vm/snap", "/vm/snap", "/vm/snap;a;b;/vm/snap" },
      { "a;x", "x", "x;a" },
      { ".", "/w", "/w;." },
      { "x", "x", "x" },
      { "xa;ax;x;b", "x", "x;xa;ax;b" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take(SnapshotUtil_PathListPrepend(c.list, c.name)), c.want) << c.list;
   }
   // A prefix is no match ("bcd" does not contain "bc"), and the empty entry after a trailing ';'
   // does not hide "a".
   EXPECT_TRUE(SnapshotUtil_PathListContains("a;bc;d", "bc"));
   EXPECT_FALSE(SnapshotUtil_PathListContains("a;bcd", "bc"));
   EXPECT_TRUE(SnapshotUtil_PathListContains("a;", "a"));
}

TEST(SnapshotNames, ExtensionsAndMemoryFiles)
{
   // cfg is the text expected from the configuration stripper, disk the one from the disk
   // stripper. The first cuts an extension only at the very end, so "myvm.ryx.bak" stays whole.
   // The second also cuts in the middle: "disk-000001.rydk.old" loses everything from ".rydk" on.
   struct { const char *in, *cfg, *disk; } strip[] = {
      { "myvm.ryx", "myvm", "myvm.ryx" },
      { "myvm.cfg", "myvm", "myvm.cfg" },
      { "myvm.ryx.bak", "myvm.ryx.bak", "myvm.ryx.bak" },
      { "disk.rydk", "disk.rydk", "disk" },
      { "disk-000001.rydk.old", "disk-000001.rydk.old", "disk-000001" },
   };
   for (const auto &c : strip) {
      std::string a = c.in, b = c.in;
      // Both strippers shorten the text in place, so each gets its own copy. The std::string keeps
      // its old size afterwards, which is why the results are compared as C strings up to the
      // first NUL.
      SnapshotUtil_StripConfigExtension(&a[0]);
      SnapshotUtil_StripDiskExtension(&b[0]);
      EXPECT_STREQ(a.c_str(), c.cfg);
      EXPECT_STREQ(b.c_str(), c.disk);
   }
   // The snapshot and suspend extensions are replaced; an unknown one such as ".bin" is kept and
   // the memory extension is added behind it.
   EXPECT_EQ(Take(SnapshotUtil_GetMemoryFileName("vm-Snapshot1.rysn")), "vm-Snapshot1.ryem");
   EXPECT_EQ(Take(SnapshotUtil_GetMemoryFileName("vm.ryss")), "vm.ryem");
   EXPECT_EQ(Take(SnapshotUtil_GetMemoryFileName("state.bin")), "state.bin.ryem");
}

TEST(SnapshotNames, MakePathByWorkingDirectory)
{
   // NULL, "" and "." all select the VM's own directory. An absolute working directory replaces
   // it, and a relative one is joined below it.
   struct { const char *wd, *want; } cases[] = {
      { nullptr, "/vms/a/f.rysn" },
      { "", "/vms/a/f.rysn" },
      { ".", "/vms/a/f.rysn" },
      { "/work", "/work/f.rysn" },
      { "snaps", "/vms/a/snaps/f.rysn" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take(SnapshotUtil_MakePath(c.wd, "/vms/a", "f.rysn")), c.want)
         << (c.wd ? c.wd : "NULL");
   }
}

TEST(SnapshotStringList, HeadInsertContainsRemove)
{
   SnapshotStringList *l = nullptr;
   // Add puts entries at the head, so the list reads b, a after these two calls.
   SnapshotStringList_Add(&l, "a");
   SnapshotStringList_Add(&l, "b");
   // A NULL string is a valid entry and lands at the tail. The failing lookup of "c" and the
   // second removal of "a" both walk past it, so comparisons in the list code must tolerate NULL.
   SnapshotStringListAppend(&l, nullptr);
   EXPECT_STREQ(l->string, "b");
   EXPECT_TRUE(SnapshotStringList_Contains(l, "a"));
   EXPECT_FALSE(SnapshotStringList_Contains(l, "c"));
   EXPECT_TRUE(SnapshotStringList_Remove(&l, "a"));
   EXPECT_FALSE(SnapshotStringList_Remove(&l, "a"));
   EXPECT_STREQ(l->string, "b");
   EXPECT_EQ(l->next->string, nullptr);
   SnapshotStringList_Free(l);
}

TEST_F(UtilTest, WholeFilesAndAbsentFiles)
{
   std::string p = Path("data.bin");
   // No data together with SNAPSHOT_NO_SIZE asks for the file to be absent. That already holds
   // here, and it still counts as success.
   EXPECT_EQ(SnapshotUtil_WriteFile(p.c_str(), nullptr, SNAPSHOT_NO_SIZE).type, SSTERR_SUCCESS);
   // The NUL inside the five bytes shows that the given size decides the length, not the end of a
   // string.
   ASSERT_EQ(SnapshotUtil_WriteFile(p.c_str(), "abc\0d", 5).type, SSTERR_SUCCESS);
   void *data = nullptr;
   uint64_t size = 0;
   ASSERT_EQ(SnapshotUtil_ReadFile(p.c_str(), &data, &size).type, SSTERR_SUCCESS);
   ASSERT_EQ(size, 5u);
   EXPECT_EQ(memcmp(data, "abc\0d", 5), 0);
   free(data);

   // The same call now has a file to delete. Reading it afterwards yields NULL and
   // SNAPSHOT_NO_SIZE, the very pair that stands for an absent file when writing. It also replaces
   // the pointer freed above.
   EXPECT_EQ(SnapshotUtil_WriteFile(p.c_str(), nullptr, SNAPSHOT_NO_SIZE).type, SSTERR_SUCCESS);
   EXPECT_FALSE(Exists(p));
   SnapshotError err = SnapshotUtil_ReadFile(p.c_str(), &data, &size);
   EXPECT_EQ(err.type, SSTERR_NOTFOUND);
   EXPECT_EQ(size, SNAPSHOT_NO_SIZE);
   EXPECT_EQ(data, nullptr);

   // A missing parent directory is an I/O error, not SSTERR_NOTFOUND.
   err = SnapshotUtil_WriteFile(Path("no/such/dir").c_str(), "x", 1);
   EXPECT_EQ(err.type, SSTERR_FILEIO);
}

TEST_F(UtilTest, CloneParameterFollowsTheSourceType)
{
   DiskParams params;
   // Each of these source types is expected to map to itself.
   struct { DiskLibCreateType src; int want; } cases[] = {
      { CREATETYPE_MONOLITHICSPARSE, CREATETYPE_MONOLITHICSPARSE },
      { CREATETYPE_MONOLITHICFLAT, CREATETYPE_MONOLITHICFLAT },
      { CREATETYPE_2GBMAXEXTENTFLAT, CREATETYPE_2GBMAXEXTENTFLAT },
      { CREATETYPE_2GBMAXEXTENTSPARSE, CREATETYPE_2GBMAXEXTENTSPARSE },
   };
   int i = 0;
   for (const auto &c : cases) {
      std::string src = Path("src" + std::to_string(i++) + ".rydk");
      DiskLibCreateParam p = params.Param(c.src, src, 2048);
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << c.src;
      DiskHandle h = NULL;
      ASSERT_EQ(DiskLib_Open(src.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS);
      DiskLibCreateParam out;
      std::string dest = Path("dest.rydk");
      EXPECT_EQ(SnapshotUtil_GetCloneCreateParam(h, dest.c_str(), &out), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      EXPECT_EQ(out.type, c.want) << c.src;
      // The capacity sits in a union, so the member to read has to follow the returned type.
      uint64_t cap = out.type == CREATETYPE_MONOLITHICSPARSE ? out.u.monoSparse.capacity
                   : out.type == CREATETYPE_MONOLITHICFLAT   ? out.u.monoFlat.capacity
                   : out.type == CREATETYPE_2GBMAXEXTENTFLAT ? out.u.twoGBFlat.capacity
                                                             : out.u.twoGBSparse.capacity;
      EXPECT_EQ(cap, 2048u) << c.src;
      EXPECT_EQ(out.cryptoType, nullptr);
   }
}

// Keeps one dumper for the whole test and runs it repeatedly over the same file. A test calls Save
// once, then any number of Open, Read or overwrite, Close rounds; each Open needs its Close before
// the next. An ASSERT failing inside a helper leaves only that helper, not the test.
class DataItemTest : public SnapshotTest {
protected:
   void SetUp() override
   {
      SnapshotTest::SetUp();
      // The base SetUp comes first because the path lies in the directory it prepares. TearDown
      // runs in reverse, destroying the dumper while the log and disk library are still up.
      d_ = Dumper_Create();
      path_ = Path("s.rysn");
   }
   void TearDown() override
   {
      Dumper_Destroy(d_);
      SnapshotTest::TearDown();
   }
   /* One group with an item "small" (text + reserve) and "big" (compressed: above the minimum). */
   void Save(const std::string &small, uint64_t reserve)
   {
      ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 6, nullptr));
      ASSERT_TRUE(Dumper_BeginGroup(d_, "Snapshot"));
      // One function both saves and restores, chosen by its second argument, so it takes a void **
      // and the const has to be cast away.
      void *p = (void *)small.data();
      uint64_t size = small.size();
      ASSERT_TRUE(SnapshotUtil_DataItem(d_, TRUE, "small", &p, &size, reserve));
      std::string big(DUMPER_COMPRESS_MIN + 100, 'z');
      p = (void *)big.data();
      size = big.size();
      ASSERT_TRUE(SnapshotUtil_DataItem(d_, TRUE, "big", &p, &size, 0));
      int32_t v = -7;
      ASSERT_TRUE(SnapshotUtil_Int32Item(d_, TRUE, "int", &v));
      ASSERT_TRUE(Dumper_EndGroup(d_));
      ASSERT_TRUE(Dumper_EndSave(d_, 1));
   }
   void Open(Bool forUpdate)
   {
      ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), forUpdate, FALSE, nullptr), DUMPER_SUCCESS);
      ASSERT_TRUE(Dumper_BeginReadGroup(d_, "Snapshot"));
   }
   std::string Read(const char *name)
   {
      void *p = nullptr;
      uint64_t size = 0;
      EXPECT_TRUE(SnapshotUtil_DataItem(d_, FALSE, name, &p, &size, 0)) << name;
      // The returned size includes the reserve. With a NULL pointer the length is forced to 0, so
      // a failed read gives an empty string.
      std::string r(static_cast<char *>(p), p != nullptr ? size : 0);
      free(p);
      return r;
   }
   void Close()
   {
      Dumper_EndReadGroup(d_, "Snapshot");
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }

   Dumper *d_ = nullptr;
   std::string path_;
};

TEST_F(DataItemTest, ItemsRoundTripWithReserve)
{
   // 4 bytes of text plus 6 of reserve read back as 10 bytes, the reserve as zeros. The expected
   // string needs its explicit length, or it would end at the first NUL.
   Save("text", 6);
   Open(FALSE);
   EXPECT_EQ(Read("small"), std::string("text\0\0\0\0\0\0", 10));
   EXPECT_EQ(Read("big"), std::string(DUMPER_COMPRESS_MIN + 100, 'z'));
   int32_t v = 0;
   EXPECT_TRUE(SnapshotUtil_Int32Item(d_, FALSE, "int", &v));
   EXPECT_EQ(v, -7);
   // Starts as a non-NULL dummy, so the check below proves that a missing item clears the pointer.
   void *p = (void *)1;
   uint64_t size = 0;
   EXPECT_FALSE(SnapshotUtil_DataItem(d_, FALSE, "absent", &p, &size, 0));
   EXPECT_EQ(p, nullptr);
   Close();
}

TEST_F(DataItemTest, OverwriteInPlaceOnlyWhenItFits)
{
   // Without a reserve the item has room for exactly 10 bytes.
   Save("0123456789", 0);
   std::string before = ReadText(path_);

   Open(TRUE);
   EXPECT_FALSE(SnapshotUtil_OverwriteDataItem(d_, "small", "ABCDEFGHIJK", 11));   // one too long
   EXPECT_FALSE(SnapshotUtil_OverwriteDataItem(d_, "big", "x", 1));               // compressed
   Close();
   // A refused overwrite must leave every byte of the file alone, even though it was opened for
   // update.
   EXPECT_EQ(ReadText(path_), before);

   Open(TRUE);
   EXPECT_TRUE(SnapshotUtil_OverwriteDataItem(d_, "small", "ABCDEFGHIJ", 10));    // exact: no zeros
   Close();
   Open(FALSE);
   EXPECT_EQ(Read("small"), "ABCDEFGHIJ");
   Close();
   Open(TRUE);
   // The 2 new bytes are followed by 8 zeros: the item keeps its length of 10 and nothing of
   // "CDEFGHIJ" remains.
   EXPECT_TRUE(SnapshotUtil_OverwriteDataItem(d_, "small", "xy", 2));
   Close();
   Open(FALSE);
   EXPECT_EQ(Read("small"), std::string("xy\0\0\0\0\0\0\0\0", 10));
   Close();
   // Overwriting never grows or shrinks the file.
   EXPECT_EQ(ReadText(path_).size(), before.size());
}

}  // namespace
