// Disk creation: the create-type table and keywords, extent naming, the
// split builders, parameter refusals, each buildable create type made with
// DiskLib_Create and then opened, read and written, the free-space test,
// encrypted disks and a redo log reading its parent through the chain.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "diskgeo/diskgeo.h"
#include "disklib/sparseExtent.h"
#include "file/file.h"

namespace {

// One cylinder of every adapter fits: the geometry of a new disk needs it.
const SectorType kCreateCap = 4096;

// The fixture builds creation parameters and then judges the result from outside. The builders
// return structs that hold raw char pointers into names_, so a parameter may be used as long as
// the fixture lives. ExpectIdentity and ExpectRoundTrip take a path, not a handle, and open the
// disk anew, so they see what reached the files and not what a creating handle still had in
// memory.
class DiskCreateTest : public DiskStackTest {
protected:
   void TearDown() override
   {
      // One test covers both members: Ring() sets ring_ and userKey_ in the same call, so a test
      // that never asked for a ring leaves both NULL and skips this block.
      if (ring_ != NULL) {
         KeySafeUserRing_Destroy(ring_);
         CryptoKey_Free(userKey_);
      }
      DiskStackTest::TearDown();
   }

   // Zeroing the struct gives each field a test does not name a defined value. In particular
   // cryptoType is NULL, so the disk is unencrypted until a test points it at a
   // DiskLibCryptoCreateParam.
   static DiskLibCreateParam Param(DiskLibCreateType type, int adapter = ADAPTER_LSILOGIC)
   {
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = type;
      p.adapterType = adapter;
      return p;
   }
   DiskLibCreateParam MonoFlat(const std::string &path, SectorType cap = kCreateCap,
                               Bool allocate = FALSE)
   {
      // The path is copied first because callers pass temporaries such as Path("m.rydk"). A
      // pointer into the argument itself would dangle as soon as the caller's statement ended.
      names_.push_back(path);
      DiskLibCreateParam p = Param(CREATETYPE_MONOLITHICFLAT);
      p.u.monoFlat.descriptorFile = names_.back().c_str();
      p.u.monoFlat.capacity = cap;
      p.u.monoFlat.allocate = allocate;
      return p;
   }
   DiskLibCreateParam MonoSparse(const std::string &path, SectorType cap = kCreateCap)
   {
      names_.push_back(path);
      DiskLibCreateParam p = Param(CREATETYPE_MONOLITHICSPARSE);
      p.u.monoSparse.fileName = names_.back().c_str();
      p.u.monoSparse.capacity = cap;
      // Counted in sectors: 128 sectors of 512 bytes make grains of 64 KB.
      p.u.monoSparse.grainSize = 128;
      return p;
   }
   /* Creates ss.rydk, split sparse in members of 2048, 2048 and 904 sectors. */
   void CreateSplitSparse()
   {
      // The member size is lowered so that a tiny disk still splits: 5000 sectors give 2048 + 2048
      // + 904. The option has to be set before DiskLib_Create, which does the cutting.
      diskLibMiscOptions.twoGBSparseExtentSize = 2048;
      names_.push_back(Path("ss.rydk"));
      DiskLibCreateParam p = Param(CREATETYPE_2GBMAXEXTENTSPARSE, ADAPTER_IDE);
      p.u.twoGBSparse.descriptorFile = names_.back().c_str();
      p.u.twoGBSparse.capacity = 5000;
      p.u.twoGBSparse.grainSize = 64;
      // A failed ASSERT only leaves this helper, not the test that called it. Callers therefore
      // wrap the call in ASSERT_NO_FATAL_FAILURE to stop there as well.
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   }

   /* Files in the test directory other than the log. */
   std::set<std::string> Files()
   {
      // A sorted set makes the comparison independent of the order in which readdir returns the
      // names.
      std::set<std::string> out;
      DIR *d = opendir(Path("").c_str());
      for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
         std::string n = e->d_name;
         if (n != "." && n != ".." && n != "test.log" && n != "fixture-commands") {
            out.insert(n);
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      return out;
   }

   // The check is an EXPECT because the ASSERT macros can only be used in functions returning
   // void. Callers test the returned handle for NULL themselves before they use it.
   DiskHandle Open(const std::string &path, uint32_t flags = 0, KeySafeUserRing *ring = NULL)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, ring, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }
   // A failed lookup and a NULL value both come back as "(none)", so a test can check that a key
   // is absent with the same EXPECT_EQ it uses for values. The string from DiskLib_DBGet belongs
   // to the caller and is freed after it is copied.
   std::string DB(DiskHandle h, const char *key)
   {
      char *v = NULL;
      if (!DiskLib_IsSuccess(DiskLib_DBGet(h, key, &v)) || v == NULL) {
         return "(none)";
      }
      std::string out = v;
      free(v);
      return out;
   }
   /*
    * The identity a creation leaves: create type, a content ID, no parent,
    * the geometry of the adapter and capacity, the adapter keyword.
    */
   void ExpectIdentity(const std::string &path, DiskLibCreateType type, SectorType cap,
                       int adapter, KeySafeUserRing *ring = NULL)
   {
      // Opened read-only, so checking the identity does not itself need write access to the disk.
      DiskHandle h = Open(path, DISKLIB_OPEN_RDONLY, ring);
      ASSERT_NE(h, nullptr);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->capacity, cap);
      EXPECT_EQ(info->createType, (int)type);
      EXPECT_EQ(info->parentCID, DISKLIB_CID_NOPARENT);
      EXPECT_NE(info->CID, 0u);
      // The no-parent value is reserved: a disk carrying it as its own ID could not be named as a
      // parent, because a child's parentCID with that value means there is none.
      EXPECT_NE(info->CID, DISKLIB_CID_NOPARENT);
      EXPECT_EQ(info->parentFileNameHint, nullptr);
      // A disk without a parent is a chain of one link.
      EXPECT_EQ(info->numLinks, 1);
      DiskLib_FreeInfo(info);
      DiskGeometry geo;
      // The expected geometry comes from the library's own conversion. This checks that creation
      // stored the result for this adapter and capacity, not that the conversion formula is right.
      ASSERT_TRUE(Geometry_Capacity2CHS((DiskLibAdapterType)adapter, cap, &geo));
      EXPECT_EQ(DB(h, "geometry.cylinders"), std::to_string(geo.cylinders));
      EXPECT_EQ(DB(h, "geometry.heads"), std::to_string(geo.heads));
      EXPECT_EQ(DB(h, "geometry.sectors"), std::to_string(geo.sectors));
      // BIOS geometry is optional. Since none was given, the key has to be missing altogether, not
      // present with a zero.
      EXPECT_EQ(DB(h, "geometry.biosCylinders"), "(none)");
      char *kw = DiskLibAdapterType2Str(adapter);
      EXPECT_EQ(DB(h, "adapterType"), kw);
      free(kw);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }
   /* Writes a pattern at sector start, closes, reads it back through a fresh open. */
   void ExpectRoundTrip(const std::string &path, SectorType start, SectorType n,
                        KeySafeUserRing *ring = NULL, uint32_t flags = 0)
   {
      // The seed is the low byte of start + 3, so writes at different places usually carry
      // different data. Start 10 gives seed 13, which EncryptedFlatDisk relies on to rebuild the
      // same plaintext.
      std::vector<uint8_t> data = Pattern(n * DISKLIB_SECTOR_SIZE, (uint8_t)(start + 3));
      DiskHandle h = Open(path, flags, ring);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(DiskLib_Write(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      // The second open repeats the caller's flags and adds read-only. Closing first matters:
      // reading through the writing handle could succeed on data that was never stored.
      h = Open(path, DISKLIB_OPEN_RDONLY | flags, ring);
      ASSERT_NE(h, nullptr);
      std::vector<uint8_t> back(data.size());
      EXPECT_EQ(DiskLib_Read(h, start, n, back.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(back, data);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }

   // A file that cannot be examined counts as size 0, so a missing file fails a size comparison
   // without a separate check.
   static uint64_t Size(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
   }

   /* A user ring with one fresh key. */
   KeySafeUserRing *Ring()
   {
      // The ring is made on first use and then kept, so a disk created with Ring() can be opened
      // with a later Ring() in the same test. The fixture owns it; callers must not destroy it.
      if (ring_ == NULL) {
         EXPECT_EQ(KeySafeUserRing_Create(&ring_), KEYSAFE_ERROR_SUCCESS);
         EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &userKey_), CRYPTO_ERROR_SUCCESS);
         EXPECT_EQ(KeySafeUserRing_AddKey(ring_, userKey_), KEYSAFE_ERROR_SUCCESS);
      }
      return ring_;
   }

   /* The python reader's verdict on a sparse extent. */
   static std::string Verify(const std::string &path)
   {
      // The path is put in single quotes for the shell, so spaces in it do no harm. Error output
      // is merged into the result: if the script stops with a traceback, the text shows up in the
      // failed comparison.
      std::string cmd = "'" QARSEN_TEST_PYTHON "' '" QARSEN_SOURCE_ROOT "/lib/disklib/tests/sparseFixture.py' verify '" + path + "' 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      std::string out;
      char buf[512];
      // Reads until fread returns 0, so output longer than the 512-byte buffer is collected in
      // pieces. The callers compare the text with "CONSISTENT\n" exactly, so any extra line counts
      // as a failure.
      for (size_t n; p != NULL && (n = fread(buf, 1, sizeof buf, p)) > 0;) {
         out.append(buf, n);
      }
      if (p != NULL) {
         pclose(p);
      }
      return out;
   }
   static SparseExtentHeader Header(const std::string &path)
   {
      SparseExtentHeader h;
      memset(&h, 0, sizeof h);
      std::vector<uint8_t> raw = ReadFile(path);
      // The copy is limited to the shorter of file and header. A truncated file leaves the rest of
      // the header zero, and the test then fails on a field value instead of reading past the
      // buffer.
      memcpy(h.bytes, raw.data(), std::min(raw.size(), sizeof h.bytes));
      return h;
   }

   // Appending to a std::deque leaves references to older elements valid. A vector would move its
   // strings when it grows, and a short string keeps its characters inside the object, so pointers
   // from c_str() would go stale.
   std::deque<std::string> names_;   // parameters point into it: never moved
   KeySafeUserRing *ring_ = NULL;
   CryptoKey *userKey_ = NULL;
};

TEST_F(DiskCreateTest, CreateTypeTableAndKeywords)
{
   // Flag columns in the order of the accessors.
   Bool (*const accessors[])(DiskLibCreateType) = {
      DiskLibCreateTypeIsLegacy,        DiskLibCreateTypeCanBeChild,
      DiskLibCreateTypeIsGrainSparse,   DiskLibCreateTypeCanGrow,
      DiskLibCreateTypeOwnsExtentFiles, DiskLibCreateTypeIsMonolithic,
      DiskLibCreateTypeIsPreallocatedFlat, DiskLibCreateTypeIsZolt,
      DiskLibCreateTypeHasNoContentID,
   };
   // Character i of flags is the answer expected from accessors[i]. For monolithicSparse,
   // "011111000" reads: not legacy, can be a child, is grain sparse, can grow, owns its extent
   // files, is monolithic, and no to the remaining three. Adding or moving an accessor means
   // changing the strings in the same way.
   const struct {
      DiskLibCreateType type;
      const char *keyword;
      const char *flags;
   } rows[] = {
      { CREATETYPE_CUSTOM, "custom", "000000000" },
      { CREATETYPE_MONOLITHICSPARSE, "monolithicSparse", "011111000" },
      { CREATETYPE_MONOLITHICFLAT, "monolithicFlat", "000111100" },
      { CREATETYPE_LEGACYSPARSE, "legacySparse", "111010000" },
      { CREATETYPE_LEGACYPLAIN, "legacyPlain", "100010101" },
      { CREATETYPE_LEGACYSAFERAW, "legacySafeRaw", "100000001" },
      { CREATETYPE_2GBMAXEXTENTSPARSE, "twoGbMaxExtentSparse", "011110000" },
      { CREATETYPE_2GBMAXEXTENTFLAT, "twoGbMaxExtentFlat", "000110100" },
      { CREATETYPE_FULLDEVICE, "fullDevice", "000000000" },
      { CREATETYPE_PARTITIONEDDEVICE, "partitionedDevice", "000000000" },
      { CREATETYPE_ZOLT, "zolt", "000010010" },
      { CREATETYPE_ZOLTSPARSE, "zoltSparse", "010010010" },
      { CREATETYPE_ZOLTLEGACY, "zoltLegacy", "100010010" },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.keyword);
      for (size_t i = 0; i < ARRAYSIZE(accessors); i++) {
         // Comparing with FALSE first turns any nonzero Bool into true, so an accessor may return
         // a masked bit.
         EXPECT_EQ(accessors[i](r.type) != FALSE, r.flags[i] == '1') << "column " << i;
      }
      char *kw = DiskLibCreateType2Str(r.type);
      EXPECT_STREQ(kw, r.keyword);
      free(kw);
      std::string upper = r.keyword;
      // Parsing has to ignore case although printing uses one fixed spelling, so the keyword is
      // read back in upper case.
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      EXPECT_EQ(DiskLibStr2CreateType(upper.c_str()), r.type);
   }
   // Unknown keywords give values every caller refuses; nothing stops.
   EXPECT_EQ(DiskLibStr2CreateType("monolithic"), CREATETYPE_FIRST);
   // "monolithic" is the beginning of two real keywords, so this also shows that a mere prefix
   // does not match.
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Unknown type of disk 'monolithic'\n"),
             std::string::npos);
   EXPECT_EQ(DiskLibStr2CreateType(""), CREATETYPE_FIRST);

   // The mixed spellings show that adapter keywords ignore case too. Unknown words give 0, a value
   // DiskLib_Create refuses as an adapter type.
   const struct {
      const char *keyword;
      int value;
   } adapters[] = { { "IDE", 1 }, { "busLogic", 2 }, { "lsilogic", 3 }, { "LEGACYhbz", 4 },
                    { "scsi", 0 }, { "", 0 } };
   for (const auto &a : adapters) {
      EXPECT_EQ(DiskLibStr2AdapterType(a.keyword), a.value) << a.keyword;
   }
   const char *canonical[] = { "ide", "buslogic", "lsilogic", "legacyHBZ" };
   // Adapter values run from 1 to 4, hence the v - 1 index. Output uses one spelling whatever was
   // read: "LEGACYhbz" parses to 4, and 4 prints as "legacyHBZ".
   for (int v = 1; v <= 4; v++) {
      char *kw = DiskLibAdapterType2Str(v);
      EXPECT_STREQ(kw, canonical[v - 1]);
      free(kw);
   }
}

// Members are counted from 0 but named from 1, and -1 means no number at all. Member 11 of kind
// "f" turns disk.rydk into disk-f012.rydk. The older names use two digits and leave member 0 with
// the plain name, so numbering in the files starts at -02. There the suffix goes before .dsk even
// when .REDO follows it.
TEST_F(DiskCreateTest, ExtentFileNames)
{
   const struct {
      const char *name;
      int member;
      const char *kind;   // NULL: the older format's member names
      const char *expect;
   } cases[] = {
      { "disk.rydk", -1, "flat", "disk-flat.rydk" },
      { "d/disk.rydk", 0, "s", "d/disk-s001.rydk" },
      { "disk.rydk", 11, "f", "disk-f012.rydk" },
      { "disk.rydk", -1, "pt", "disk-pt.rydk" },
      { "dir.x/disk", 0, "s", "dir.x/disk-s001" },   // only the last component's dot counts
      { "a.b.rydk", -1, "rdm", "a.b-rdm.rydk" },
      { "disk.dsk", 0, NULL, "disk.dsk" },
      { "disk.dsk", 1, NULL, "disk-02.dsk" },
      { "disk.dsk.REDO", 1, NULL, "disk-02.dsk.REDO" },
      { "disk.REDO", 2, NULL, "disk-03.REDO" },
      { "dir.x/disk", 1, NULL, "dir.x/disk-02" },
   };
   for (const auto &c : cases) {
      char *got = c.kind != NULL ? DiskLibName(c.name, c.member, c.kind)
                                 : DiskLibLegacyExtentName(c.name, c.member);
      EXPECT_STREQ(got, c.expect) << c.name << " " << c.member;
      // Both naming functions return a heap string that the caller frees.
      free(got);
   }
}

TEST_F(DiskCreateTest, SplitBuildersCutMembers)
{
   // The default member sizes differ by kind. Sparse: 10000000 - 2 * 4192256 = 1615488 sectors are
   // left for the third member. Flat: 10000000 - 2 * 4193792 = 1612416. A capacity of exactly one
   // member must not produce an empty second one, and with 2 members already existing the
   // numbering goes on at f003.
   struct Case {
      uint64_t capacity;
      int existing;
      bool sparse;
      std::vector<uint64_t> lengths;
      const char *firstName;
   } cases[] = {
      { 10000000, 0, true, { 4192256, 4192256, 1615488 }, "d/x-s001.rydk" },
      { 10000000, 0, false, { 4193792, 4193792, 1612416 }, "d/x-f001.rydk" },
      { 4192256, 0, true, { 4192256 }, "d/x-s001.rydk" },
      { 5000, 2, false, { 5000 }, "d/x-f003.rydk" },
   };
   for (const Case &c : cases) {
      DiskLibExtentCreateParam *ext = NULL;
      int count = 0;
      if (c.sparse) {
         DiskLibCreateTwoGbSparseCreateParam(c.capacity, "d/x.rydk", c.existing, 64, &ext, &count);
      } else {
         DiskLibCreateTwoGbFlatCreateParam(c.capacity, "d/x.rydk", c.existing, TRUE, &ext,
                                           &count);
      }
      // This has to be an ASSERT: the loop below uses count to index c.lengths, and a larger count
      // would run past its end.
      ASSERT_EQ(count, (int)c.lengths.size()) << c.capacity;
      EXPECT_STREQ(ext[0].backingFile, c.firstName);
      for (int i = 0; i < count; i++) {
         EXPECT_EQ(ext[i].length, c.lengths[i]) << c.capacity << " " << i;
         EXPECT_EQ(ext[i].perm, PERM_RW);
         if (c.sparse) {
            EXPECT_EQ(ext[i].type, TYPE_SPARSE);
            EXPECT_EQ(ext[i].u.sparse.grainSize, 64u);
            // Split members carry no descriptor inside them; the disk's descriptor is a file of
            // its own.
            EXPECT_EQ(ext[i].u.sparse.embeddedDescSize, 0u);
            EXPECT_EQ(ext[i].u.sparse.slt, SLTYPE_NOLEGACY);
         } else {
            EXPECT_EQ(ext[i].type, TYPE_FLAT);
            EXPECT_TRUE(ext[i].u.flat.create);
            EXPECT_TRUE(ext[i].u.flat.allocate);
            EXPECT_EQ(ext[i].u.flat.backingFileOffset, 0u);
         }
      }
      // The builders allocate the array, and this call releases it. It needs the same count that
      // the builder returned.
      DiskLibFreeExtentCreateParams(ext, count);
   }
}

// Every refusal comes before a file is written.
TEST_F(DiskCreateTest, BadParametersAreRefusedWithoutFiles)
{
   EXPECT_EQ(DiskLib_Create(NULL, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   EXPECT_NE(LogText().find("NOT_TESTED "), std::string::npos);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Invalid create param\n"), std::string::npos);

   // Two kinds of refusal share one error code and differ only in the log: 14 is reported as an
   // invalid create type, 5 as a known type that cannot be created. The type is overwritten after
   // MonoFlat filled in the flat parameters, so the type check has to come before any other field
   // is read.
   for (int type : { 0, 5, 6, 13, 14, -1 }) {
      DiskLibCreateParam p = MonoFlat(Path("t.rydk"));
      p.type = type;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0)) << type;
   }
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Invalid create type (14)\n"), std::string::npos);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Unsupported create type (5)\n"), std::string::npos);
   // 0 and 5 lie just outside the adapter values 1 to 4.
   for (int adapter : { 0, 5 }) {
      DiskLibCreateParam p = MonoFlat(Path("a.rydk"));
      p.adapterType = adapter;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   }
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Invalid adapter type (5)\n"), std::string::npos);

   // Below one cylinder there is no geometry.
   DiskLibCreateParam p = MonoFlat(Path("small.rydk"), 10);
   EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Invalid disk size of 10 sectors specified\n"),
             std::string::npos);

   // The older sparse format's limits.
   names_.push_back(Path("old.dsk"));
   const struct {
      int adapter;
      uint64_t capacity;
      DiskLibError err;
   } legacy[] = {
      { ADAPTER_LSILOGIC, kCreateCap, DISKLIBERR_INVAL },
      { ADAPTER_IDE, 300000000, DISKLIBERR_INVAL },
      { ADAPTER_BUSLOGIC, 0x20000001, DISKLIBERR_INVAL },
   };
   // All three cases use the one path pushed above, since nothing is added to names_ inside the
   // loop. The first is refused for its adapter at a capacity as small as 4096 sectors, the other
   // two for their size.
   for (const auto &l : legacy) {
      DiskLibCreateParam lp = Param(CREATETYPE_LEGACYSPARSE, l.adapter);
      lp.u.legacySparse.fileName = names_.back().c_str();
      lp.u.legacySparse.capacity = l.capacity;
      EXPECT_EQ(DiskLib_Create(&lp, NULL, NULL), DiskLib_MakeError((DiskLibErrorType)l.err, 0))
         << l.adapter << " " << l.capacity;
   }
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Too big a disk for legacy use (300000000)\n"),
             std::string::npos);

   // Device-backed disks: the device's facts are checked before the builder.
   names_.push_back(Path("dev.rydk"));
   DiskLibCreateParam dp = Param(CREATETYPE_FULLDEVICE);
   dp.u.fullDevice.descriptorFile = names_.back().c_str();
   // A missing device name is a bad parameter (INVAL), while a name whose device gives no usable
   // facts is a bad device (INVALIDDEVICE) in the next call.
   EXPECT_EQ(DiskLib_Create(&dp, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   dp.u.fullDevice.deviceName = "/dev/double";
   EXPECT_EQ(DiskLib_Create(&dp, NULL, NULL), (DiskLibError)DISKLIBERR_INVALIDDEVICE);
   // The size limit is exclusive: 2^32 sectors are refused although the log names the same figure
   // as the maximum. One sector less passes the size check and fails on the next one, an IDE
   // device behind an LSI Logic adapter. The opposite mismatch, a SCSI device behind an IDE
   // adapter, is refused in the same way.
   const struct {
      uint64_t capacity;
      Bool isIde;
      int adapter;
      DiskLibErrorType err;
   } devices[] = {
      { 1ull << 32, FALSE, ADAPTER_LSILOGIC, DISKLIBERR_RAWTOOBIG },
      { (1ull << 32) - 1, TRUE, ADAPTER_LSILOGIC, DISKLIBERR_INVALIDDEVICE },
      { kCreateCap, FALSE, ADAPTER_IDE, DISKLIBERR_INVALIDDEVICE },
      // Facts that fit reach the builder, whose extent finds no such device.
      { kCreateCap, TRUE, ADAPTER_IDE, DISKLIBERR_FILENOTFOUND },
      { kCreateCap, FALSE, ADAPTER_BUSLOGIC, DISKLIBERR_FILENOTFOUND },
   };
   for (const auto &d : devices) {
      // Sets what the device query will report, so no real disk is needed. It has to be in place
      // before each DiskLib_Create.
      linkDoubleDevice = { TRUE, d.capacity, d.isIde };
      dp.adapterType = d.adapter;
      EXPECT_EQ(DiskLib_Create(&dp, NULL, NULL), DiskLib_MakeError(d.err, 0))
         << d.capacity << " " << d.adapter;
   }
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Full device disk too big (4294967296, max: "
                            "4294967296)\n"),
             std::string::npos);
   DiskLibCreateParam pp = Param(CREATETYPE_PARTITIONEDDEVICE);
   pp.u.partitionedDevice.descriptorFile = names_.back().c_str();
   EXPECT_EQ(DiskLib_Create(&pp, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));

   // Cluster disks: a device name that does not fit the kind, then the stub's refusal.
   names_.push_back(Path("c.rydk"));
   DiskLibCreateParam zp = Param(CREATETYPE_ZOLT);
   zp.u.zolt.fileName = names_.back().c_str();
   zp.u.zolt.capacity = kCreateCap;
   zp.u.zolt.rdm = TRUE;
   EXPECT_EQ(DiskLib_Create(&zp, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   zp.u.zolt.rdm = FALSE;
   // Only the error type is compared here; any further detail packed into the code is left out of
   // the test.
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Create(&zp, NULL, NULL)), DISKLIBERR_NOTSUPPORTED);
   zp.type = CREATETYPE_ZOLTSPARSE;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Create(&zp, NULL, NULL)), DISKLIBERR_NOTSUPPORTED);

   // An encrypted disk needs a ring with a key.
   DiskLibCryptoCreateParam crypto = { TRUE, NULL, NULL, NULL };
   DiskLibCreateParam ep = MonoFlat(Path("e.rydk"));
   ep.cryptoType = &crypto;
   // A missing ring and, further down, a ring without keys give the same error.
   EXPECT_EQ(DiskLib_Create(&ep, NULL, NULL), (DiskLibError)DISKLIBERR_NOKEY);
   // The failed call has still written the chosen cipher into the caller's struct.
   EXPECT_EQ(crypto.cipher, CryptoCipherAES_128);   // the options' default
   KeySafeUserRing *empty = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&empty), KEYSAFE_ERROR_SUCCESS);
   crypto.userRing = empty;
   EXPECT_EQ(DiskLib_Create(&ep, NULL, NULL), (DiskLibError)DISKLIBERR_NOKEY);
   KeySafeUserRing_Destroy(empty);
   // The whole struct is assigned anew, which clears the cipher filled in by the earlier call.
   // With no cipher set and a usable ring, creation now depends on the default cipher name, and
   // the unknown name gives a crypto error.
   crypto = { TRUE, NULL, Ring(), NULL };
   diskLibMiscOptions.defaultCipherName = (char *)"NO-SUCH-CIPHER";
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Create(&ep, NULL, NULL)), DISKLIBERR_CRYPTO);

   // One check for all the refusals above: a single file left behind by any of them would appear
   // here.
   EXPECT_EQ(Files(), std::set<std::string>());

   // Even valid parameters are refused once the library is shut down. It is started again so that
   // what runs after this test finds it initialised.
   DiskLib_Exit();
   p = MonoFlat(Path("n.rydk"));
   EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DiskLib_MakeError(DISKLIBERR_NOINIT, 0));
   ASSERT_TRUE(DiskLib_Init());
}

TEST_F(DiskCreateTest, MonolithicFlatDisk)
{
   struct Progress {
      uint64_t last = 0, total = 0;
      int calls = 0;
      // Keeps only the latest figures and a call count. It returns TRUE, under which the creation
      // runs to its end.
      static Bool Fn(void *data, uint64_t done, uint64_t total)
      {
         Progress *p = (Progress *)data;
         p->last = done;
         p->total = total;
         p->calls++;
         return TRUE;
      }
   } progress;
   // Sets the size of one preallocation write. 4096 sectors in pieces of 1024 take four writes,
   // which is where the lower bound of 4 progress calls below comes from.
   diskLibMiscOptions.flatAllocWriteSize = 1024;
   DiskLibCreateParam p = MonoFlat(Path("m.rydk"), kCreateCap, TRUE);
   ASSERT_EQ(DiskLib_Create(&p, Progress::Fn, &progress), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), (std::set<std::string>{ "m.rydk", "m-flat.rydk" }));
   EXPECT_EQ(Size(Path("m-flat.rydk")), kCreateCap * DISKLIB_SECTOR_SIZE);
   // Progress is counted in sectors, and the last report has to equal the total.
   EXPECT_EQ(progress.last, kCreateCap);
   EXPECT_EQ(progress.total, kCreateCap);
   EXPECT_GE(progress.calls, 4);

   std::string text = FileText(Path("m.rydk"));
   EXPECT_NE(text.find("createType=\"monolithicFlat\""), std::string::npos) << text;
   EXPECT_NE(text.find("parentCID=ffffffff"), std::string::npos) << text;
   // The extent is recorded by its bare file name, without the directory.
   EXPECT_NE(text.find("RW 4096 FLAT \"m-flat.rydk\" 0"), std::string::npos) << text;
   EXPECT_NE(text.find("ddb.adapterType = \"lsilogic\""), std::string::npos) << text;
   ExpectIdentity(Path("m.rydk"), CREATETYPE_MONOLITHICFLAT, kCreateCap, ADAPTER_LSILOGIC);
   // Sectors 4093 to 4095, the last three of the disk, so an error of one in the capacity would
   // show up as a failed write.
   ExpectRoundTrip(Path("m.rydk"), kCreateCap - 3, 3);

   // A second creation on the same name fails and leaves the disk alone.
   std::vector<uint8_t> before = ReadFile(Path("m-flat.rydk"));
   // p can be used again because names_ still holds its path. The data file is compared as well as
   // the result, since a create that truncated the file before failing would destroy the disk.
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Create(&p, NULL, NULL)));
   EXPECT_EQ(ReadFile(Path("m-flat.rydk")), before);
}

// A custom disk over one new and one existing file: the capacity is the sum.
TEST_F(DiskCreateTest, CustomDiskOverNewAndExistingFiles)
{
   std::string a = Path("a.img"), b = Path("b.img");
   WriteFile(b, Pattern(2000 * DISKLIB_SECTOR_SIZE, 4));
   // The extents hold pointers into a and b, so both strings have to live until DiskLib_Create
   // returns. The third argument says whether the file is to be created: yes for a.img, no for
   // b.img, which must already be there.
   std::vector<DiskLibExtentCreateParam> e = { FlatExtentParam(a.c_str(), 3000, true, false),
                                               FlatExtentParam(b.c_str(), 2000, false, false) };
   std::string desc = Path("c.rydk");
   DiskLibCreateParam p = Param(CREATETYPE_CUSTOM, ADAPTER_IDE);
   p.u.custom.descriptorFile = desc.c_str();
   p.u.custom.numExtents = 2;
   p.u.custom.extent = e.data();
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   ExpectIdentity(desc, CREATETYPE_CUSTOM, 5000, ADAPTER_IDE);
   DiskHandle h = Open(desc, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(2000 * DISKLIB_SECTOR_SIZE);
   // The second extent starts where the first ends, so disk sectors 3000 to 4999 are sectors 0 to
   // 1999 of b.img. Finding the pattern there shows that creation left the existing file's
   // contents alone.
   EXPECT_EQ(DiskLib_Read(h, 3000, 2000, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, Pattern(2000 * DISKLIB_SECTOR_SIZE, 4));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// A split flat disk through its life: members, enumeration, a refused and a
// done rename, and deletion that leaves files the disk does not name.
TEST_F(DiskCreateTest, SplitFlatDiskLifecycle)
{
   // 4096 sectors in members of at most 1500 give 1500 + 1500 + 1096, a last member shorter than
   // the others.
   diskLibMiscOptions.twoGBFlatExtentSize = 1500;
   names_.push_back(Path("s.rydk"));
   DiskLibCreateParam p = Param(CREATETYPE_2GBMAXEXTENTFLAT, ADAPTER_BUSLOGIC);
   p.u.twoGBFlat.descriptorFile = names_.back().c_str();
   p.u.twoGBFlat.capacity = kCreateCap;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), (std::set<std::string>{ "s.rydk", "s-f001.rydk", "s-f002.rydk",
                                              "s-f003.rydk" }));
   EXPECT_EQ(Size(Path("s-f003.rydk")), (kCreateCap - 3000) * DISKLIB_SECTOR_SIZE);
   EXPECT_NE(FileText(Path("s.rydk"))
                .find("RW 1500 FLAT \"s-f001.rydk\" 0\nRW 1500 FLAT \"s-f002.rydk\" 0\n"
                      "RW 1096 FLAT \"s-f003.rydk\" 0\n"),
             std::string::npos);
   ExpectIdentity(Path("s.rydk"), CREATETYPE_2GBMAXEXTENTFLAT, kCreateCap, ADAPTER_BUSLOGIC);
   ExpectRoundTrip(Path("s.rydk"), 1499, 2);   // across the first member boundary

   std::vector<std::string> seen;
   // The lambda captures nothing so that it converts to the plain function pointer the library
   // takes. The vector travels through the state argument instead.
   auto cb = [](void *state, const char *fileName, int, int) {
      ((std::vector<std::string> *)state)->push_back(fileName);
   };
   // Enumeration reports full paths in member order, although the descriptor stores bare names,
   // and it does not report the descriptor itself.
   ASSERT_EQ(DiskLib_EnumExtents(Path("s.rydk").c_str(), NULL, cb, &seen), DISKLIBERR_SUCCESS);
   EXPECT_EQ(seen, (std::vector<std::string>{ Path("s-f001.rydk"), Path("s-f002.rydk"),
                                              Path("s-f003.rydk") }));

   std::string before = FileText(Path("s.rydk"));
   // The name taken is that of the last member. A rename that checked each target only when it got
   // there would already have moved two members before failing. The disk has to be untouched
   // instead, and so does the file in the way.
   WriteFile(Path("t-f003.rydk"), Pattern(10, 1));
   EXPECT_EQ(DiskLib_Rename(Path("s.rydk").c_str(), Path("t.rydk").c_str(), NULL),
             DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 0));
   EXPECT_EQ(FileText(Path("s.rydk")), before);
   EXPECT_EQ(ReadFile(Path("t-f003.rydk")), Pattern(10, 1));
   ASSERT_EQ(unlink(Path("t-f003.rydk").c_str()), 0);
   ASSERT_EQ(DiskLib_Rename(Path("s.rydk").c_str(), Path("t.rydk").c_str(), NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), (std::set<std::string>{ "t.rydk", "t-f001.rydk", "t-f002.rydk",
                                              "t-f003.rydk" }));
   // Opening under the new name only works if the descriptor was rewritten to name the t- members.
   ExpectIdentity(Path("t.rydk"), CREATETYPE_2GBMAXEXTENTFLAT, kCreateCap, ADAPTER_BUSLOGIC);

   // This file fits the naming pattern but is not listed in the descriptor. Deletion has to follow
   // the list; going by pattern would remove a file that is not part of the disk.
   WriteFile(Path("t-f004.rydk"), Pattern(10, 2));
   ASSERT_EQ(DiskLib_Unlink(Path("t.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), (std::set<std::string>{ "t-f004.rydk" }));
}

// The margin is kept exactly: free sectors equal to need plus margin pass,
// one more sector of margin fails.  The extent and the descriptor share one
// file system, so their needs (2048 + 1 sectors) are tested together,
// against a given figure of free space: what other programs write to the
// file system meanwhile does not move it.
TEST_F(DiskCreateTest, FreeSpaceMarginIsExact)
{
   std::string a = Path("a.img"), desc = Path("d.rydk");
   std::vector<DiskLibExtentCreateParam> e = { FlatExtentParam(a.c_str(), 2048, true, true) };
   DiskLibCreateParam p = Param(CREATETYPE_CUSTOM);
   p.u.custom.descriptorFile = desc.c_str();
   p.u.custom.numExtents = 1;
   p.u.custom.extent = e.data();

   // Both are static so that the lambda below can use them without capturing anything, which it
   // must not do to be assigned as a plain function.
   static int64_t freeBytes;
   static std::vector<std::string> asked;
   struct Seam {
      Seam()
      {
         diskLibFreeSpaceQuery = [](const char *fileName) {
            asked.push_back(fileName);
            return freeBytes;
         };
      }
      // Restoring the real query in a destructor also covers an ASSERT that leaves the test early.
      // Otherwise later tests would go on getting the invented figure.
      ~Seam() { diskLibFreeSpaceQuery = File_GetFreeSpace; }
   } seam;
   const uint64_t freeSectors = 1 << 21;   // 1 GiB
   const DiskLibError noSpace = DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   // Traced for the first two rows: 2097152 sectors are free and 2049 are needed. A margin of
   // 2095103 adds up to exactly 2097152 and passes; 2095104 makes it one too many. The third row
   // adds 511 bytes, which still round down to 2097152 sectors.
   const struct {
      int64_t freeBytes;
      uint64_t margin;
      DiskLibError expected;
   } cases[] = {
      { (int64_t)freeSectors * DISKLIB_SECTOR_SIZE, freeSectors - 2049, DISKLIBERR_SUCCESS },
      { (int64_t)freeSectors * DISKLIB_SECTOR_SIZE, freeSectors - 2048, noSpace },
      // A part of a sector is no sector.
      { (int64_t)freeSectors * DISKLIB_SECTOR_SIZE + 511, freeSectors - 2048, noSpace },
      // Free space that cannot be read is never enough.
      { -1, 0, noSpace },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.freeBytes << " bytes free, margin " << c.margin);
      freeBytes = c.freeBytes;
      asked.clear();
      diskLibMiscOptions.createSpaceSafetyMargin = c.margin;
      // The check is called directly, so each case can run with the same parameters without
      // creating the disk.
      EXPECT_EQ(DiskLibCheckFreeSpace(&p), c.expected);
      // One question for the one file system, about a file of the disk.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_TRUE(asked[0] == a || asked[0] == desc) << asked[0];
   }
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   // With the default options the margin is 8192 sectors: a need of 2048 plus 8192 is exactly the
   // 10240 available. One byte less leaves 10239 whole sectors, and the next line has to fail.
   EXPECT_TRUE(DiskLibSpaceSuffices(10240 * DISKLIB_SECTOR_SIZE, 10240 - 8192));
   EXPECT_FALSE(DiskLibSpaceSuffices(10240 * DISKLIB_SECTOR_SIZE - 1, 10240 - 8192));
   EXPECT_FALSE(DiskLibSpaceSuffices(-1, 0));
   // Guards against overflow: UINT64_MAX - 1 plus the margin of 8192 would wrap around to 8190 and
   // look like a tiny need.
   EXPECT_FALSE(DiskLibSpaceSuffices(INT64_MAX, UINT64_MAX - 1));

   // Through DiskLib_Create: no file is written when the space is short.
   diskLibMiscOptions.createSpaceSafetyMargin = UINT64_MAX / 2;
   // The same parameters now go through the public entry, which has to run the space check before
   // it makes the extent or the descriptor.
   EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DiskLib_MakeError(DISKLIBERR_NOSPACE, 0));
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Not enough space for '"), std::string::npos);
   EXPECT_EQ(Files(), std::set<std::string>());

   // A flat file over 2 GB where the file system takes no such file.
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   // Runs only where the test directory's file system lacks large files. 4194304 sectors are 2^31
   // bytes, one more than a signed 32-bit file offset can express.
   if (!File_SupportsLargeFiles(desc.c_str())) {
      DiskLibCreateParam big = MonoFlat(Path("big.rydk"), 4194304);
      EXPECT_EQ(DiskLib_Create(&big, NULL, NULL), DiskLib_MakeError(DISKLIBERR_TOOBIGFORFS, 0));
      EXPECT_EQ(Files(), std::set<std::string>());
   }
}

TEST_F(DiskCreateTest, EncryptedFlatDisk)
{
   // The caller hands in its own key list to show that creation puts the pointer back as it was.
   // The list stays the caller's and is destroyed here, not by the library.
   DiskLibDataKeys *callerKeys = DiskLibDataKeysCreate();
   DiskLibCryptoCreateParam crypto = { TRUE, NULL, Ring(), callerKeys };
   DiskLibCreateParam p = MonoFlat(Path("e.rydk"), kCreateCap, TRUE);
   p.cryptoType = &crypto;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(crypto.dataKeys, callerKeys);   // the creation's own list is gone again
   DiskLibDataKeysDestroy(callerKeys);

   DiskHandle h = NULL;
   // Without a ring the open must say that a key is needed, which a caller can tell apart from a
   // damaged disk.
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Open(Path("e.rydk").c_str(), 0, NULL, &h)),
             DISKLIBERR_NEEDKEY);
   ExpectIdentity(Path("e.rydk"), CREATETYPE_MONOLITHICFLAT, kCreateCap, ADAPTER_LSILOGIC, Ring());
   h = Open(Path("e.rydk"), DISKLIB_OPEN_RDONLY, Ring());
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(DiskLib_GetCipher(h), CryptoCipherAES_128);
   EXPECT_NE(DiskLib_GetKeyID(h), DISKLIB_KEYID_NONE);
   // The buffer starts filled with ones, so a read that reports success but stores nothing does
   // not pass for zeros.
   std::vector<uint8_t> zeros(8 * DISKLIB_SECTOR_SIZE, 0), buf(zeros.size(), 1);
   EXPECT_EQ(DiskLib_Read(h, 100, 8, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   // For this to hold, the zeros have to be encrypted when they are preallocated; plain zeros in
   // the file would decrypt to something else.
   EXPECT_EQ(buf, zeros);   // the preallocated data reads as zeros
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   ExpectRoundTrip(Path("e.rydk"), 10, 4, Ring());
   // Reads the data file directly, without the library. The flat extent starts at file offset 0,
   // so disk sector 10 lies at byte 10 * 512, and finding the plaintext there would mean that it
   // was stored unencrypted.
   std::vector<uint8_t> raw = ReadFile(Path("e-flat.rydk"));
   std::vector<uint8_t> plain = Pattern(4 * DISKLIB_SECTOR_SIZE, 13);
   EXPECT_FALSE(std::equal(plain.begin(), plain.end(), raw.begin() + 10 * DISKLIB_SECTOR_SIZE));
}

// The redo-log parameter follows the parent's create type.
TEST_F(DiskCreateTest, RedoLogParameterFollowsParentType)
{
   // Decides the expected result of the 8388608-sector case. Such a disk is 4 GiB, and a redo log
   // in one file could outgrow a file system without large files, so it has to be split there.
   const bool large = File_SupportsLargeFiles(Path("x").c_str());
   const struct {
      const char *createType;
      SectorType capacity;
      DiskLibCreateType expect;
   } cases[] = {
      { "monolithicFlat", 2048, CREATETYPE_MONOLITHICSPARSE },
      { "monolithicFlat", 8388608,
        large ? CREATETYPE_MONOLITHICSPARSE : CREATETYPE_2GBMAXEXTENTSPARSE },
      { "twoGbMaxExtentFlat", 2048, CREATETYPE_2GBMAXEXTENTSPARSE },
      { "custom", 2048, CREATETYPE_2GBMAXEXTENTSPARSE },
      { "fullDevice", 2048, CREATETYPE_2GBMAXEXTENTSPARSE },
      { "legacySparse", 2048, CREATETYPE_LEGACYSPARSE },
      { "zolt", 2048, CREATETYPE_ZOLTSPARSE },
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.createType) + " " + std::to_string(c.capacity));
      std::string data = "p" + std::to_string(n) + ".img";
      WriteFile(Path(data), {});
      // truncate extends the empty file to full size without writing data, so even the 4 GiB case
      // is quick and takes little space where the file system supports holes.
      ASSERT_EQ(truncate(Path(data).c_str(), (off_t)(c.capacity * DISKLIB_SECTOR_SIZE)), 0);
      std::string text = std::string("# Disk DescriptorFile\nversion=1\nCID=12345678\n"
                                     "parentCID=ffffffff\ncreateType=\"") +
                         c.createType + "\"\n\n# Extent description\nRW " +
                         std::to_string(c.capacity) + " FLAT \"" + data + "\" 0\n";
      // n is raised only here, after the data file's name has been built, so the descriptor and
      // data file of one case share a number.
      std::string desc = Path("p" + std::to_string(n++) + ".rydk");
      WriteFile(desc, std::vector<uint8_t>(text.begin(), text.end()));
      // Each descriptor is a FLAT extent over an ordinary file under a different create type. Only
      // the recorded type and capacity matter, so the disk is opened without data access.
      DiskHandle h = Open(desc, DISKLIB_OPEN_NOIO);
      ASSERT_NE(h, nullptr);
      DiskLibCreateParam out;
      // Filled with a nonzero byte so that the zero and NULL fields checked below must have been
      // set by the call and not left over from a cleared struct.
      memset(&out, 0xA5, sizeof out);
      ASSERT_EQ(DiskLib_CreateCreateParam(h, "child.rydk", &out), DISKLIBERR_SUCCESS);
      EXPECT_EQ(out.type, (int)c.expect);
      // The result is not ready for DiskLib_Create, which refuses adapter type 0. The caller has
      // to fill in the adapter and, for a monolithic sparse log, the capacity, as
      // ChildReadsParentThroughChain does.
      EXPECT_EQ(out.adapterType, 0);
      EXPECT_EQ(out.cryptoType, nullptr);
      EXPECT_STREQ(out.u.monoSparse.fileName, "child.rydk");   // every member's first field
      if (c.expect == CREATETYPE_MONOLITHICSPARSE) {
         EXPECT_EQ(out.u.monoSparse.grainSize, 128u);
         EXPECT_EQ(out.u.monoSparse.capacity, 0u);
      } else if (c.expect == CREATETYPE_2GBMAXEXTENTSPARSE) {
         EXPECT_EQ(out.u.twoGBSparse.grainSize, 128u);
      } else if (c.expect == CREATETYPE_LEGACYSPARSE) {
         EXPECT_FALSE(out.u.legacySparse.dynamicAllocGT);
      }
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }
}

TEST_F(DiskCreateTest, PrintSizeAndDump)
{
   // Sizes are cut off, not rounded: 1048575 bytes are just short of 1024 Kb and print as 1023.
   // The unit changes at exactly 2^20 and 2^30 bytes, and only Gb has a decimal: 3758096384 / 2^30
   // = 3.5.
   const struct {
      int64_t bytes;
      const char *text;
   } sizes[] = {
      { 0, "0 Kb" },          { 1023, "0 Kb" },           { 1048575, "1023 Kb" },
      { 1048576, "1 Mb" },    { 1073741823, "1023 Mb" },  { 1073741824, "1.0 Gb" },
      { 3758096384, "3.5 Gb" },
   };
   for (const auto &s : sizes) {
      char out[32];
      DiskLibPrintSize(s.bytes, out, sizeof out);
      EXPECT_STREQ(out, s.text) << s.bytes;
   }

   DiskLibExtentCreateParam e = FlatExtentParam("x.img", 77, true, false);
   // Adapter 9 does not exist. The dump is a diagnostic and has to print bad values, and further
   // down a NULL parameter, instead of failing on them.
   DiskLibCreateParam p = Param(CREATETYPE_CUSTOM, 9);
   p.u.custom.descriptorFile = "x.rydk";
   p.u.custom.numExtents = 1;
   p.u.custom.extent = &e;
   DiskLib_DumpCreateParam(&p);
   DiskLibCreateParam s = Param(CREATETYPE_2GBMAXEXTENTSPARSE, ADAPTER_IDE);
   s.u.twoGBSparse.descriptorFile = "y.rydk";
   s.u.twoGBSparse.capacity = 5000;
   s.u.twoGBSparse.grainSize = 64;
   DiskLib_DumpCreateParam(&s);
   DiskLib_DumpCreateParam(NULL);
   std::string log = LogText();
   // The log is read once after all three dumps, so this checks that each line appears somewhere,
   // not in which order.
   for (const char *line :
        { "AdapterType: *INVALID* (9)\n", "CreateType: custom\n", "descriptorFile: x.rydk\n",
          "numExtents: 1\n", "backingFile: x.img\n", "perm: Read/Write\n", "length: 77\n",
          "type: FLAT", "create: TRUE\n", "backingFileOffset: 0\n", "AdapterType: ide\n",
          "CreateType: twoGbMaxExtentSparse\n", "descriptorFile: y.rydk\n", "capacity: 5000\n",
          "grainSize: 64\n", "DiskLibCreateParam: (nil)\n" }) {
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
   }
}

// The identity write failing (here the descriptor outgrowing the file-size
// limit) is reported, and the program goes on.
TEST_F(DiskCreateTest, FailedIdentityWriteIsReturned)
{
   // Two directories let both disks use the same file names. Their finished descriptors should
   // then be equally long, so the size of the first can serve as the limit for the second.
   ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(Path("b").c_str(), 0755), 0);
   DiskLibCreateParam p = MonoFlat(Path("a/d.rydk"));
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   const uint64_t finalSize = Size(Path("a/d.rydk"));

   // The same disk elsewhere, up to its skeleton descriptor.
   std::string desc = Path("b/d.rydk");
   // Does by hand what DiskLib_Create did for the first disk, but stops before the step that
   // writes the identity. DiskLibPostCreate can then be called alone, under the limit.
   DiskLibExtentCreateParam *e = DiskLibCreateMonoFlatCreateParam(desc.c_str(), FALSE, TRUE,
                                                                  kCreateCap, 0);
   DiskLibCreateParam custom = Param(CREATETYPE_CUSTOM);
   custom.u.custom.descriptorFile = desc.c_str();
   custom.u.custom.numExtents = 1;
   custom.u.custom.extent = e;
   ASSERT_EQ(DiskLibCreateCustom(&custom, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskLibFreeCustomExtents(&custom);
   // The rest of the test depends on this: the identity write must have to lengthen the
   // descriptor, or the file-size limit would never be reached.
   ASSERT_LT(Size(desc), finalSize);

   DiskGeometry geo;
   ASSERT_TRUE(Geometry_Capacity2CHS(ADAPTER_LSILOGIC, kCreateCap, &geo));
   DiskGeometry none = { 0, 0, 0 };
   struct rlimit old;
   ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
   // By default SIGXFSZ ends the process when a write exceeds the limit. With the signal ignored,
   // the write fails with EFBIG instead and the library gets to report it.
   void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
   struct rlimit lim = old;
   // One byte less than the finished descriptor needs. Only the soft limit is lowered, because an
   // unprivileged process may raise that again but not a lowered hard limit.
   lim.rlim_cur = finalSize - 1;
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
   DiskLibError err = DiskLibPostCreate(desc.c_str(), ADAPTER_LSILOGIC, kCreateCap, &geo, &none,
                                        CREATETYPE_MONOLITHICFLAT, NULL);
   // The limit applies to all files the process writes, so it is lifted right after the one call,
   // before any check can fail and print.
   setrlimit(RLIMIT_FSIZE, &old);
   signal(SIGXFSZ, oldHandler);
   EXPECT_FALSE(DiskLib_IsSuccess(err));
   EXPECT_LT(Size(desc), finalSize);
}

TEST_F(DiskCreateTest, MonolithicSparseDisk)
{
   DiskLibCreateParam p = MonoSparse(Path("ms.rydk"));
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), std::set<std::string>{ "ms.rydk" });
   SparseExtentHeader h = Header(Path("ms.rydk"));
   EXPECT_EQ(SparseHdr_Capacity(&h), kCreateCap);
   EXPECT_EQ(SparseHdr_GrainSize(&h), 128u);
   EXPECT_EQ(SparseHdr_DescriptorOffset(&h), 1u);
   // One header sector and then 20 sectors of descriptor, which is why the text is taken below
   // from byte 512 with a length of 20 * 512.
   EXPECT_EQ(SparseHdr_DescriptorSize(&h), 20u);
   EXPECT_EQ(Verify(Path("ms.rydk")), "CONSISTENT\n");
   std::string text = FileText(Path("ms.rydk")).substr(512, 20 * 512);
   EXPECT_NE(text.find("createType=\"monolithicSparse\""), std::string::npos) << text;
   EXPECT_NE(text.find("RW 4096 SPARSE \"ms.rydk\""), std::string::npos) << text;
   ExpectIdentity(Path("ms.rydk"), CREATETYPE_MONOLITHICSPARSE, kCreateCap, ADAPTER_LSILOGIC);
   // With grains of 128 sectors, sectors 200 to 329 cover the end of one grain (200 to 255) and
   // the start of the next (256 to 329). Both are new and only partly written.
   ExpectRoundTrip(Path("ms.rydk"), 200, 130);
   EXPECT_EQ(Verify(Path("ms.rydk")), "CONSISTENT\n");

   // The descriptor lies inside the file and names that same file as its extent, so a rename has
   // to rewrite it as well. The identity check under the new name would fail on a stale entry.
   ASSERT_EQ(DiskLib_Rename(Path("ms.rydk").c_str(), Path("mt.rydk").c_str(), NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), std::set<std::string>{ "mt.rydk" });
   ExpectIdentity(Path("mt.rydk"), CREATETYPE_MONOLITHICSPARSE, kCreateCap, ADAPTER_LSILOGIC);
   ASSERT_EQ(DiskLib_Unlink(Path("mt.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), std::set<std::string>());
}

TEST_F(DiskCreateTest, SplitSparseDisk)
{
   ASSERT_NO_FATAL_FAILURE(CreateSplitSparse());
   EXPECT_EQ(Files(), (std::set<std::string>{ "ss.rydk", "ss-s001.rydk", "ss-s002.rydk",
                                              "ss-s003.rydk" }));
   const SectorType lengths[] = { 2048, 2048, 904 };
   for (int i = 0; i < 3; i++) {
      std::string member = Path("ss-s00" + std::to_string(i + 1) + ".rydk");
      SparseExtentHeader h = Header(member);
      // Each member's header records its own length, not the capacity of the whole disk.
      EXPECT_EQ(SparseHdr_Capacity(&h), lengths[i]) << member;
      EXPECT_EQ(SparseHdr_GrainSize(&h), 64u);
      EXPECT_EQ(SparseHdr_DescriptorSize(&h), 0u);
      EXPECT_EQ(Verify(member), "CONSISTENT\n") << member;
   }
   ExpectIdentity(Path("ss.rydk"), CREATETYPE_2GBMAXEXTENTSPARSE, 5000, ADAPTER_IDE);
   // Sectors 2040 to 2055: eight go to the first member and eight to the second. These two are
   // verified again afterwards because the write allocated grains in both.
   ExpectRoundTrip(Path("ss.rydk"), 2040, 16);   // across the first member boundary
   EXPECT_EQ(Verify(Path("ss-s001.rydk")), "CONSISTENT\n");
   EXPECT_EQ(Verify(Path("ss-s002.rydk")), "CONSISTENT\n");
   ASSERT_EQ(DiskLib_Unlink(Path("ss.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), std::set<std::string>());
}

TEST_F(DiskCreateTest, SplitSparseDiskMissingAMemberIsDeletedAsFarAsItIsThere)
{
   ASSERT_NO_FATAL_FAILURE(CreateSplitSparse());
   ASSERT_EQ(unlink(Path("ss-s002.rydk").c_str()), 0);
   // A listed member that is already gone is no error. Deletion has to carry on and remove the
   // remaining members and the descriptor, or a damaged disk could not be deleted.
   ASSERT_EQ(DiskLib_Unlink(Path("ss.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Files(), std::set<std::string>());
}

TEST_F(DiskCreateTest, EncryptedSparseDisk)
{
   DiskLibCryptoCreateParam crypto = { TRUE, NULL, Ring(), NULL };
   DiskLibCreateParam p = MonoSparse(Path("es.rydk"));
   p.cryptoType = &crypto;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskHandle h = NULL;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Open(Path("es.rydk").c_str(), 0, NULL, &h)),
             DISKLIBERR_NEEDKEY);
   ExpectIdentity(Path("es.rydk"), CREATETYPE_MONOLITHICSPARSE, kCreateCap, ADAPTER_LSILOGIC, Ring());
   ExpectRoundTrip(Path("es.rydk"), 0, 8, Ring());
   // The reader is given no key, so the header and grain tables have to be readable without one
   // even though the disk is encrypted.
   EXPECT_EQ(Verify(Path("es.rydk")), "CONSISTENT\n");
}

// A redo log made with DiskLib_Create and pointed at its parent reads the
// parent's data where it has none of its own.
TEST_F(DiskCreateTest, ChildReadsParentThroughChain)
{
   DiskLibCreateParam pp = MonoFlat(Path("base.rydk"), kCreateCap, TRUE);
   ASSERT_EQ(DiskLib_Create(&pp, NULL, NULL), DISKLIBERR_SUCCESS);
   // The parent is filled from end to end, so any sector the child fails to pass through would
   // show as wrong data instead of matching an empty area.
   std::vector<uint8_t> base = Pattern(kCreateCap * DISKLIB_SECTOR_SIZE, 21);
   DiskHandle parent = Open(Path("base.rydk"));
   ASSERT_NE(parent, nullptr);
   ASSERT_EQ(DiskLib_Write(parent, 0, kCreateCap, base.data(), NULL, NULL), DISKLIBERR_SUCCESS);

   std::string childPath = Path("child.rydk");
   DiskLibCreateParam cp;
   ASSERT_EQ(DiskLib_CreateCreateParam(parent, childPath.c_str(), &cp), DISKLIBERR_SUCCESS);
   // Must hold before going on, since the code below fills in the monoSparse member of the union.
   ASSERT_EQ(cp.type, CREATETYPE_MONOLITHICSPARSE);
   cp.adapterType = ADAPTER_LSILOGIC;
   cp.u.monoSparse.capacity = kCreateCap;
   DiskLibInfo *pinfo = NULL;
   // Taken after the write above, so the child records the ID the parent has with its final
   // contents.
   ASSERT_EQ(DiskLib_GetInfo(parent, &pinfo), DISKLIBERR_SUCCESS);
   DiskContentID parentCID = pinfo->CID;
   DiskLib_FreeInfo(pinfo);
   EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Create(&cp, NULL, NULL), DISKLIBERR_SUCCESS);

   // Only the descriptor is to be changed, so the child is opened without data access and without
   // its parent, which it does not name yet.
   DiskHandle child = Open(childPath, DISKLIB_OPEN_NOIO);
   ASSERT_NE(child, nullptr);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(child, &info), DISKLIBERR_SUCCESS);
   // strdup gives info a heap string of its own, because info is handed to DiskLib_FreeInfo below.
   // The bare name works since parent and child share a directory.
   info->parentFileNameHint = strdup("base.rydk");
   info->parentCID = parentCID;
   ASSERT_EQ(DiskLibSetInfo(child, info), DISKLIBERR_SUCCESS);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(child), DISKLIBERR_SUCCESS);

   // Grain 128: a write inside the second grain keeps the parent's head and tail.
   child = Open(childPath, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(child, nullptr);
   EXPECT_EQ(DiskChainLength(child->hdr), 2);
   std::vector<uint8_t> mine = Pattern(10 * DISKLIB_SECTOR_SIZE, 99);
   // Sectors 130 to 139 lie in the grain from 128 to 255. Writing there allocates the whole grain
   // in the child, so 128, 129 and 140 to 255 have to be copied from the parent, or the later read
   // would return something else for them.
   ASSERT_EQ(DiskLib_Write(child, 130, 10, mine.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> expect = base;
   std::copy(mine.begin(), mine.end(), expect.begin() + 130 * DISKLIB_SECTOR_SIZE);
   std::vector<uint8_t> got(expect.size());
   ASSERT_EQ(DiskLib_Read(child, 0, kCreateCap, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print the contents of two 2 MB
   // vectors on failure.
   EXPECT_TRUE(got == expect);
   EXPECT_EQ(DiskLib_Close(child), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Verify(childPath), "CONSISTENT\n");

   // The parent itself is unchanged.
   parent = Open(Path("base.rydk"), DISKLIB_OPEN_RDONLY);
   ASSERT_NE(parent, nullptr);
   ASSERT_EQ(DiskLib_Read(parent, 0, kCreateCap, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   // got still held the child's view before this read. It differs from base in sectors 130 to 139,
   // so a child write that had gone through to the parent would show here.
   EXPECT_TRUE(got == base);
   EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);
}

} // namespace
