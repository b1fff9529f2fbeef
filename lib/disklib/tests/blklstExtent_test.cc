// Block-list extents against the helper stand-in (tests/peers/rpcslave)
// serving map text, with the host's LUN lookup and lease timer replaced by
// a test platform whose LUNs are files of the test directory.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "diskLibTestUtil.h"
#include "dict/preference.h"
#include "disklib/blklstExtent.h"
#include "disklib/descriptorInt.h"
#include "disklib/diskLibDB.h"
#include "disklib/tests/blockListDiskFuzzBody.h"
#include "misc/commonState.h"
#include "user/msg.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"

namespace {

/* The helper program's setting (the block-list module's own name for it). */
const char kSlaveSetting[] = "blockList.rpcslave";

/* LUN names to files; timers kept for the test to fire. */
struct TestPlatform {
   // Keys carry the "/0" suffix that Lun adds and Run writes into the map, so "lunA" is found as
   // "lunA/0". Values are the paths of the files that stand for the devices.
   std::map<std::string, std::string> luns;
   // Begin and End count into this pair, Get and Release into the next one. Tests compare the two
   // halves of a pair to show that every open gave back what it took.
   int begun = 0, ended = 0;
   int lent = 0, released = 0;
   // Holds every name asked for, including unknown ones, in call order. Tests use it to show that
   // a LUN is looked up once however many runs use it, and that the zero LUN is not looked up.
   std::vector<std::string> asked;
   bool refuseTimer = false;
   int32_t nextId = 7;
   // Keyed by timer id. Ids only grow and the map is ordered, so Fire calls the timers in the
   // order they were added. An empty map after a close or a failed open means no lease timer
   // stayed behind.
   std::map<int32_t, std::pair<BlkLstLeaseFn, void *>> timers;
   std::vector<uint32_t> periods;

   // The context is the last member of ops_, which SetUp points at platform_.
   static TestPlatform *Of(void *ctx) { return static_cast<TestPlatform *>(ctx); }
   static Bool Begin(void *ctx) { Of(ctx)->begun++; return TRUE; }
   static void End(void *ctx) { Of(ctx)->ended++; }
   // An unknown name returns NULL and is not counted as lent, so a refused lookup needs no
   // matching Release. The name is recorded before the lookup for that reason too: asked shows
   // refusals, lent does not.
   static char *Get(void *ctx, const char *name)
   {
      TestPlatform *p = Of(ctx);
      p->asked.push_back(name);
      auto it = p->luns.find(name);
      if (it == p->luns.end()) {
         return NULL;
      }
      p->lent++;
      // The caller gets its own heap copy, which Release frees. Each string must therefore come
      // back through Release exactly once.
      return strdup(it->second.c_str());
   }
   static void Release(void *ctx, char *device)
   {
      Of(ctx)->released++;
      free(device);
   }
   // Returns the new timer's id, or -1 when refuseTimer is set. The period is recorded in both
   // cases, but a refused timer leaves no entry in timers.
   static int32_t Add(void *ctx, uint32_t period, BlkLstLeaseFn fn, void *data)
   {
      TestPlatform *p = Of(ctx);
      p->periods.push_back(period);
      if (p->refuseTimer) {
         return -1;
      }
      p->timers[p->nextId] = { fn, data };
      return p->nextId++;
   }
   static void Remove(void *ctx, int32_t id) { Of(ctx)->timers.erase(id); }
   // Stands in for the passing of one lease period: each registered callback runs once, on the
   // caller's thread. A callback must not remove its own timer from here, because erasing the
   // entry being visited would invalidate the loop's iterator.
   void Fire()
   {
      for (auto &t : timers) {
         t.second.first(t.second.second);
      }
   }
};

// Fixture that joins three replacements: platform_ for the host, the helper program named in a
// private host.config, and map.txt as that helper's answer. A test writes LUN files with Lun,
// describes the disk with Map and Run, opens it through Open, and then checks the platform's
// counters and the helper's recorded requests.
class BlkLstTest : public DiskLibTest {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      // The block-list module keeps the pointer it is given (a later BlkLstExtent_SetPlatformOps
      // returns it), so the table is a member and not a local, and TearDown takes it out before
      // the fixture goes away.
      ops_ = { TestPlatform::Begin, TestPlatform::End, TestPlatform::Get, TestPlatform::Release,
               TestPlatform::Add,   TestPlatform::Remove, &platform_ };
      BlkLstExtent_SetPlatformOps(&ops_);

      const char *h = getenv("HOME");
      // Copied into a string before setenv replaces HOME, since the pointer from getenv may not
      // survive that call.
      home_ = h != nullptr ? h : "";
      mkdir(Path("home").c_str(), 0700);
      // The settings file has to exist before Preference_Init below, which is what makes the
      // helper's path known to the code under test.
      Text(Path("host.config"), std::string(kSlaveSetting) + " = \"" + StubPath() + "\"\n");
      setenv("HOME", Path("home").c_str(), 1);
      Preference_SetHostDefaultsFile(Path("host.config").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      // The helper inherits these variables: the first names the map it serves, the second the
      // file in which it records its arguments. Both are set before any open can start it.
      setenv("RPCSLAVE_MAP", Path("map.txt").c_str(), 1);
      setenv("RPCSLAVE_RECORD", Path("args.txt").c_str(), 1);
   }
   void TearDown() override
   {
      // Disks left open by a test that stopped early are closed first, while the platform is still
      // installed, because closing hands back devices, timers and the lookup through it.
      for (DiskLibObject *obj : open_) {
         Iface(obj)->Close(obj);
      }
      BlkLstExtent_SetPlatformOps(NULL);
      Preference_Exit();
      Msg_Reset(FALSE);
      Msg_Exit();
      CommonState_Exit();
      Preference_SetHostDefaultsFile(NULL);
      setenv("HOME", home_.c_str(), 1);
      for (const char *v : { "RPCSLAVE_RECORD", "RPCSLAVE_FIRST", "RPCSLAVE_MAP",
                             "RPCSLAVE_LEASE" }) {
         unsetenv(v);
      }
      DiskLibTest::TearDown();
   }

   static std::string StubPath()
   {
      const char *d = getenv("QARSEN_TEST_BINDIR");
      return std::string(d != nullptr ? d : ".") + "/tests/peers/rpcslave";
   }
   void Text(const std::string &path, const std::string &text)
   {
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
   }
   /* A LUN file of n bytes, byte i = (i * 7 + seed) & 0xFF. */
   std::vector<uint8_t> Lun(const std::string &name, size_t n, int seed)
   {
      // With seed 1 the file starts 1, 8, 15. The pattern repeats only every 256 bytes, so a read
      // shifted by less than that shows, and files with different seeds differ at every equal
      // index.
      std::vector<uint8_t> data(n);
      for (size_t i = 0; i < n; i++) {
         data[i] = (uint8_t)(i * 7 + seed);
      }
      WriteFile(Path(name), data);
      platform_.luns[name + "/0"] = Path(name);
      return data;
   }
   /* The map section of disk1 with these extent lines and properties. */
   void Map(uint64_t size, const std::vector<std::string> &lines,
            const std::vector<std::string> &props = {})
   {
      std::string t = "Mapping for file disk1 (" + std::to_string(size) + " bytes in Size):\n";
      // One element may hold several map lines joined by newlines, as the variable good in
      // OpenFailuresReleaseEverything does.
      for (const std::string &l : lines) {
         t += l + "\n";
      }
      // The count line is written even without properties, as "NUM_PROPERTIES: 0".
      t += "NUM_PROPERTIES: " + std::to_string(props.size()) + "\n";
      for (const std::string &p : props) {
         t += "PROPERTY: " + p + "\n";
      }
      Text(Path("map.txt"), t);
   }
   // One map line, all numbers in bytes: Run(1000, 2100, "lunB", 17) gives "[1000:2100] -->
   // [lunB/0:(17 --> 2117)]", so disk byte 1000 is byte 17 of lunB and the end of the range is
   // exclusive.
   static std::string Run(uint64_t offset, uint64_t length, const std::string &lun,
                          uint64_t start)
   {
      return "[" + std::to_string(offset) + ":" + std::to_string(length) + "] --> [" + lun +
             "/0:(" + std::to_string(start) + " --> " + std::to_string(start + length) + ")]";
   }
   DiskLibError Open(DiskLibObject **obj, uint32_t flags = DISKLIB_OPEN_RDONLY,
                     const char *path = "blklst://disk1@host7?p/n")
   {
      *obj = NULL;
      DiskLibError err = blklstExtentInterface.Open(flags, PERM_RDONLY, path, "",
                                                    LINKDOUBLE_TOPSIZE, 0, 0, NULL, obj);
      // Only a disk that was really returned is tracked, so tests of failing opens need no cleanup
      // of their own.
      if (*obj != NULL) {
         open_.push_back(*obj);
      }
      return err;
   }
   // For disks that came from Open and are still tracked; erasing an object that is not in open_
   // would be undefined.
   void Close(DiskLibObject *obj)
   {
      // Taken off the list before the close, so that TearDown does not close it a second time.
      open_.erase(std::find(open_.begin(), open_.end(), obj));
      EXPECT_EQ(Iface(obj)->Close(obj), DISKLIBERR_SUCCESS);
   }
   /* The helper's requests so far (its second argument). */
   std::vector<std::string> Requests()
   {
      // The record holds one argument per line, and a line "--" ends each call of the helper. Text
      // after the last newline, or a call without its "--", is left out of the result.
      std::vector<uint8_t> raw = ReadFile(Path("args.txt"));
      std::string text(raw.begin(), raw.end());
      std::vector<std::string> out;
      std::vector<std::string> run;
      size_t p = 0, nl;
      while ((nl = text.find('\n', p)) != std::string::npos) {
         std::string line = text.substr(p, nl - p);
         p = nl + 1;
         if (line == "--") {
            // A call with fewer than two arguments still counts, as an empty string, so the length
            // of the result is the number of finished calls.
            out.push_back(run.size() > 1 ? run[1] : "");
            run.clear();
         } else {
            run.push_back(line);
         }
      }
      return out;
   }
   TestPlatform platform_;
   BlkLstPlatformOps ops_;
   std::vector<DiskLibObject *> open_;
   std::string home_;
};

TEST_F(BlkLstTest, PathsNeedThePrefixInAnyCaseAndAnAt)
{
   struct { const char *path; bool blklst; } cases[] = {
      { "blklst://disk@server?x/y", true }, { "BLKLST://disk@server?x/y", true },
      { "BlkLst://d@s", true }, { "blklst://disk", false }, { "blklst:/disk@s", false },
      { "xblklst://d@s", false }, { "disk@server:902", false }, { "", false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(BlkLstExtent_IsBlkLstPath(c.path) != FALSE, c.blklst) << c.path;
   }
   EXPECT_FALSE(BlkLstExtent_IsBlkLstPath(NULL));
   EXPECT_STREQ(BlkLstExtent_Err2String(BLOCKLIST_RENEW_FAILED), "Lease renewal failed");
   EXPECT_STREQ(BlkLstExtent_Err2String(BLOCKLIST_INVALID_SCSI_ID),
                "Invalid SCSI disk ID specified");
}

/* This host finds no LUN: nothing is asked of any server. */
TEST_F(BlkLstTest, DefaultPlatformRefusesBeforeConnecting)
{
   // LUN and map are both good here, so the refusal can only come from the missing platform.
   Lun("lunA", 4096, 1);
   Map(4096, { Run(0, 4096, "lunA", 0) });
   // The call returns the table it replaces. The same property is used at the end of the test,
   // where NULL comes back and the fixture's table is in place again.
   EXPECT_EQ(BlkLstExtent_SetPlatformOps(NULL), &ops_);
   DiskLibObject *obj;
   EXPECT_EQ(Open(&obj), DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0));
   EXPECT_EQ(obj, nullptr);
   // The helper creates this file when it runs; its absence shows that no request was made.
   EXPECT_FALSE(Exists(Path("args.txt")));
   EXPECT_EQ(BlkLstExtent_SetPlatformOps(&ops_), nullptr);
}

/*
 * Runs that end off sector boundaries, a request of odd-sized entries
 * crossing three of them: every piece lands in its own buffers, one record
 * completes once.
 */
TEST_F(BlkLstTest, ReadsAcrossRunsCompleteOneRecord)
{
   std::vector<uint8_t> a = Lun("lunA", 8192, 3);
   std::vector<uint8_t> b = Lun("lunB", 8192, 101);
   const uint64_t size = 8192;
   Map(size, { Run(0, 1000, "lunA", 4096), Run(1000, 2100, "lunB", 17),
               Run(3100, 5092, "lunA", 0) });
   std::vector<uint8_t> want(size);
   for (uint64_t i = 0; i < size; i++) {
      // The expected disk, built byte by byte from the map: byte 999 is a[5095], byte 1000 is
      // b[17], byte 3099 is b[2116] and byte 3100 is a[0].
      want[i] = i < 1000 ? a[4096 + i] : i < 3100 ? b[17 + i - 1000] : a[i - 3100];
   }
   int fds = peers::OpenFdCount();
   DiskLibObject *obj;
   ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << LogText();
   // Three runs but two devices: lunA serves the first and the last run and is lent once.
   EXPECT_EQ(platform_.lent, 2);
   EXPECT_EQ(platform_.begun, 1);

   std::vector<uint8_t> got(size, 0xEE);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, size / 512, got.data()), DISKLIBERR_SUCCESS);
   EXPECT_EQ(got, want);

   std::vector<uint8_t> part(3 * 512, 0xEE);
   // The entries add up to 1536 bytes, three sectors from sector 1, which is disk bytes 512 to
   // 2047. The second entry covers bytes 612 to 1611, so the run boundary at 1000 splits it after
   // 388 bytes.
   struct iovec e[3] = { { &part[0], 100 }, { &part[100], 1000 }, { &part[1100], 436 } };
   VMIOVec v = Vec(TRUE, 1, e, 3);
   EXPECT_EQ(LinkDouble_Submit(obj, &v), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 512));
   EXPECT_FALSE(Iface(obj)->Wait(obj));

   Close(obj);
   EXPECT_EQ(platform_.released, 2);
   EXPECT_EQ(platform_.ended, 1);
   EXPECT_EQ(Requests(), (std::vector<std::string>{ "GetBlockList", "Release" }));
   EXPECT_EQ(peers::OpenFdCount(), fds);
}

/* The zero LUN has no device: its runs read as zeros and cannot be written. */
TEST_F(BlkLstTest, ZeroLunReadsZerosAndRefusesWrites)
{
   std::vector<uint8_t> a = Lun("lunA", 4096, 9);
   Map(3072, { Run(0, 1024, "lunA", 0), Run(1024, 1024, "<ZERO>", 0),
               Run(2048, 1024, "lunA", 1024) });
   DiskLibObject *obj;
   ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(platform_.asked, (std::vector<std::string>{ "lunA/0" }));

   std::vector<uint8_t> got(3072, 0xEE);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 6, got.data()), DISKLIBERR_SUCCESS);
   // The two lunA runs are adjacent on the LUN, bytes 0 to 1023 and 1024 to 2047, so the expected
   // data is its first 2048 bytes with 1024 zeros put in the middle.
   std::vector<uint8_t> want(a.begin(), a.begin() + 2048);
   want.insert(want.begin() + 1024, 1024, 0);
   EXPECT_EQ(got, want);

   // A write touching the zero run is refused whole: no byte reaches the LUN.
   std::vector<uint8_t> buf(1024, 0x55);
   // Sector 1 is the last of the first lunA run and sector 2 the first of the zero run, so the
   // write straddles the boundary at byte 1024.
   EXPECT_EQ(LinkDouble_RW(obj, FALSE, 1, 2, buf.data()), DiskLib_MakeError(DISKLIBERR_RDONLY, 0));
   EXPECT_EQ(ReadFile(Path("lunA")), a);
}

TEST_F(BlkLstTest, OnlyZeroLunDiskReadsZeros)
{
   Map(1 << 20, { Run(0, 1 << 20, "<ZERO>", 0) });
   DiskLibObject *obj;
   ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << LogText();
   std::vector<uint8_t> got(1 << 20, 0xEE);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 2048, got.data()), DISKLIBERR_SUCCESS);
   EXPECT_EQ(got, std::vector<uint8_t>(1 << 20, 0));
   EXPECT_TRUE(platform_.asked.empty());
}

/* Every failed open gives back what it took: LUN devices, the lease, the lookup. */
TEST_F(BlkLstTest, OpenFailuresReleaseEverything)
{
   Lun("lunA", 4096, 1);
   Lun("lunB", 4096, 2);
   // Two lines in one string, together covering all 4096 bytes. Cases that use it must fail for a
   // reason other than the map.
   const std::string good = Run(0, 2048, "lunA", 0) + "\n" + Run(2048, 2048, "lunB", 0);
   struct Case {
      const char *what;
      std::vector<std::string> lines;
      uint32_t flags;
      const char *first;       /* the helper's first line, NULL: a handle */
      bool refuseTimer;
      uint32_t code;
      std::vector<std::string> requests;
   } cases[] = {
      { "not read-only", { good }, 0, NULL, false, BLOCKLIST_LUN_OPEN_FAILED,
        { "GetBlockList", "Release" } },
      { "unknown LUN", { Run(0, 2048, "lunA", 0), Run(2048, 2048, "lunC", 0) },
        DISKLIB_OPEN_RDONLY, NULL, false, BLOCKLIST_LUN_OPEN_FAILED,
        { "GetBlockList", "Release" } },
      { "gap", { Run(0, 1024, "lunA", 0), Run(2048, 2048, "lunB", 0) }, DISKLIB_OPEN_RDONLY,
        NULL, false, BLOCKLIST_INCOMPLETE_MAP, { "GetBlockList", "Release" } },
      { "locked", { good }, DISKLIB_OPEN_RDONLY, "*RESULT* 5", false, BLOCKLIST_LOCKED,
        { "GetBlockList" } },
      { "code out of range", { good }, DISKLIB_OPEN_RDONLY, "*RESULT* 99", false,
        BLOCKLIST_INVALID_REPLY, { "GetBlockList" } },
      { "no timer", { good }, DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_LOCKED, NULL, true,
        BLOCKLIST_RENEW_FAILED, { "GetBlockList", "Release" } },
   };
   for (const Case &c : cases) {
      Map(4096, c.lines);
      // The record grows with each call of the helper, so it is removed to leave only this case's
      // requests.
      unlink(Path("args.txt").c_str());
      if (c.first != NULL) {
         setenv("RPCSLAVE_FIRST", c.first, 1);
      } else {
         unsetenv("RPCSLAVE_FIRST");
      }
      platform_.refuseTimer = c.refuseTimer;
      platform_.lent = platform_.released = platform_.begun = platform_.ended = 0;
      int fds = peers::OpenFdCount();
      DiskLibObject *obj;
      EXPECT_EQ(Open(&obj, c.flags), DiskLib_MakeError(DISKLIBERR_BLKLST, c.code)) << c.what;
      EXPECT_EQ(obj, nullptr) << c.what;
      EXPECT_EQ(platform_.released, platform_.lent) << c.what;
      EXPECT_EQ(platform_.ended, platform_.begun) << c.what;
      EXPECT_TRUE(platform_.timers.empty()) << c.what;
      // When the helper answers with an error there is no lease to give back and GetBlockList
      // stands alone. Failures after a good answer must be followed by Release.
      EXPECT_EQ(Requests(), c.requests) << c.what;
      EXPECT_EQ(peers::OpenFdCount(), fds) << c.what;
   }
   // The disk named in the path is asked of the server named in it.
   Map(4096, { good });
   unsetenv("RPCSLAVE_FIRST");
   DiskLibObject *obj;
   // The served map has a section for disk1 only, so asking for another name must fail even though
   // the map itself is good.
   EXPECT_EQ(Open(&obj, DISKLIB_OPEN_RDONLY, "blklst://nosuch@host7"),
             DiskLib_MakeError(DISKLIBERR_BLKLST, BLOCKLIST_NO_SUCH_FILE));
}

/*
 * The lease is renewed through the helper while the disk is open; once a
 * renewal fails every transfer fails with its code and completes nothing.
 */
TEST_F(BlkLstTest, FailedRenewalFailsLaterTransfers)
{
   Lun("lunA", 4096, 1);
   Map(4096, { Run(0, 4096, "lunA", 0) });
   // Set only around the open. The renewals made later must then take the handle from what the
   // open received, which the last check of this test confirms.
   setenv("RPCSLAVE_HANDLE", "00c0ffee", 1);
   DiskLibObject *obj;
   ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << LogText();
   unsetenv("RPCSLAVE_HANDLE");
   EXPECT_EQ(platform_.periods, (std::vector<uint32_t>{ BLKLST_LEASE_PERIOD }));
   ASSERT_EQ(platform_.timers.size(), 1u);

   platform_.Fire();
   std::vector<uint8_t> buf(512, 0xEE);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 1, buf.data()), DISKLIBERR_SUCCESS);

   setenv("RPCSLAVE_LEASE", "*RESULT* 9", 1);
   // The callback has no result to check here; the failed renewal becomes visible in the next
   // transfer.
   platform_.Fire();
   std::vector<uint8_t> after(512, 0xEE);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 1, after.data()),
             DiskLib_MakeError(DISKLIBERR_BLKLST, BLOCKLIST_LEASE_EXPIRED));
   EXPECT_EQ(after, std::vector<uint8_t>(512, 0xEE));

   // Closing still succeeds after the lease is lost, and still sends Release, as the request list
   // below shows.
   Close(obj);
   EXPECT_TRUE(platform_.timers.empty());
   EXPECT_EQ(platform_.released, platform_.lent);
   EXPECT_EQ(platform_.ended, platform_.begun);
   EXPECT_EQ(Requests(), (std::vector<std::string>{ "GetBlockList", "Renew", "Renew", "Release" }));
   std::vector<uint8_t> raw = ReadFile(Path("args.txt"));
   EXPECT_NE(std::string(raw.begin(), raw.end()).find("Renew\n0x0\n0x00c0ffee\n-\n"),
             std::string::npos);
}

/*
 * Lookups past the map's end, first or midway, fail the whole request
 * through its record before anything is read.
 */
TEST_F(BlkLstTest, RequestsPastTheMapAreInvalid)
{
   // The LUN file is twice as long as the mapped 2048 bytes, so the limit that is tested is the
   // map's four sectors and not the end of the file.
   Lun("lunA", 4096, 1);
   Map(2048, { Run(0, 2048, "lunA", 0) });
   DiskLibObject *obj;
   ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << LogText();
   // Start 4 lies wholly past the map. Start 3 has one valid sector followed by one outside, and
   // even the valid one must not be read into the buffer.
   for (SectorType start : { 4, 3 }) {
      std::vector<uint8_t> buf(1024, 0xEE);
      EXPECT_EQ(LinkDouble_RW(obj, TRUE, start, 2, buf.data()),
                DiskLib_MakeError(DISKLIBERR_INVAL, 0))
         << start;
      EXPECT_EQ(buf, std::vector<uint8_t>(1024, 0xEE)) << start;
   }
}

TEST_F(BlkLstTest, InfoAndLegacyFactsComeFromTheMap)
{
   // Covers no properties, a full set, and values that cannot be used and fall back to the
   // defaults. CID is read as hexadecimal. Without a usable geometry, 8 heads and 64 sectors are
   // taken: 512 MiB is 1048576 sectors, divided by 512 gives 2048 cylinders, and 1 MiB gives 4. A
   // head count of 0 discards the whole geometry, including the valid 100 cylinders.
   struct Case {
      const char *what;
      uint64_t size;
      std::vector<std::string> props;
      uint32_t generation, tools, hw;
      DiskLibAdapterType adapter;
      uint32_t cylinders, heads, sectors;
   } cases[] = {
      { "none", 512ull << 20, {}, 1, 0, 0, ADAPTER_BUSLOGIC, 2048, 8, 64 },
      { "all",
        1 << 20,
        { "CID --- fffffffe", "ddb.toolsVersion --- 7", "ddb.virtualHWVersion --- 4",
          "ddb.adapterType --- lsilogic", "ddb.geometry.cylinders --- 100",
          "ddb.geometry.heads --- 16", "ddb.geometry.sectors --- 63" },
        0xfffffffe, 7, 4, ADAPTER_LSILOGIC, 100, 16, 63 },
      { "unusable",
        1 << 20,
        { "CID --- xyz", "ddb.toolsVersion --- -3", "ddb.adapterType --- floppy9",
          "ddb.geometry.cylinders --- 100", "ddb.geometry.heads --- 0",
          "ddb.geometry.sectors --- 63" },
        1, 0, 0, ADAPTER_BUSLOGIC, 4, 8, 64 },
   };
   for (const Case &c : cases) {
      // The single run lies on the zero LUN, so any size can be tested without a LUN file.
      Map(c.size, { Run(0, c.size, "<ZERO>", 0) }, c.props);
      DiskLibObject *obj;
      ASSERT_EQ(Open(&obj), DISKLIBERR_SUCCESS) << c.what << LogText();
      EXPECT_NE(BlkLstExtent_GetMap(obj), nullptr);
      ExtentInfo *info = NULL;
      ASSERT_EQ(Iface(obj)->GetInfo(obj, &info), DISKLIBERR_SUCCESS);
      EXPECT_STREQ(info->fileName, "blklst://disk1@host7?p/n");
      // length counts sectors while spaceUsed counts bytes; a block-list disk reports its full
      // size as used.
      EXPECT_EQ(info->length, c.size / 512) << c.what;
      EXPECT_EQ(info->spaceUsed, c.size) << c.what;
      EXPECT_EQ(info->extentType, TYPE_BLKLST);
      DiskLibExtentFreeInfo(info);

      LegacyInfo *li = NULL;
      ASSERT_EQ(Iface(obj)->GetLegacyInfo(obj, &li), DISKLIBERR_SUCCESS);
      EXPECT_EQ(li->numDisks, 1u);
      EXPECT_EQ(li->diskNum, 0u);
      EXPECT_FALSE(li->isChild);
      EXPECT_EQ(li->totalCapacity, c.size / 512) << c.what;
      EXPECT_EQ(li->singleDiskSize, c.size / 512) << c.what;
      EXPECT_EQ(li->generation, c.generation) << c.what;
      EXPECT_EQ(li->toolsVersion, c.tools) << c.what;
      EXPECT_EQ(li->virtualHWVersion, c.hw) << c.what;
      EXPECT_EQ(li->adapterType, c.adapter) << c.what;
      EXPECT_EQ(li->u.root.cylinders, c.cylinders) << c.what;
      EXPECT_EQ(li->u.root.heads, c.heads) << c.what;
      EXPECT_EQ(li->u.root.sectors, c.sectors) << c.what;
      DiskLibFreeLegacyInfo(li);

      // All other fields are zero; the test looks only at the new name, which a second GetInfo has
      // to return.
      ExtentInfo set = {};
      set.fileName = const_cast<char *>("blklst://renamed@h");
      EXPECT_EQ(Iface(obj)->SetInfo(obj, &set), DISKLIBERR_SUCCESS);
      ASSERT_EQ(Iface(obj)->GetInfo(obj, &info), DISKLIBERR_SUCCESS);
      EXPECT_STREQ(info->fileName, "blklst://renamed@h");
      DiskLibExtentFreeInfo(info);
      Close(obj);
   }
}

/* The descriptor of a block-list path: one read-only extent with the map's facts. */
TEST_F(BlkLstTest, DescriptorHoldsOneReadOnlyExtent)
{
   Lun("lunA", 1 << 20, 1);
   Map(1 << 20, { Run(0, 1 << 20, "lunA", 0) },
       { "ddb.adapterType --- ide", "ddb.virtualHWVersion --- 4" });
   DescriptorInfo *desc = (DescriptorInfo *)calloc(1, sizeof *desc);
   desc->fileName = strdup("blklst://disk1@host7");
   desc->ddb = DDBCreate();
   desc->type = DESCRIPTOR_BLKLST;
   FileIO_Invalidate(&desc->lockfd);
   DiskLibObject *list = NULL;
   ASSERT_EQ(DescriptorOpenBlklst(desc, DISKLIB_OPEN_RDONLY, &list), DISKLIBERR_SUCCESS)
      << LogText();
   ASSERT_EQ(desc->numExtents, 1);
   EXPECT_EQ(desc->extentDescriptor[0].type, TYPE_BLKLST);
   EXPECT_EQ(desc->extentDescriptor[0].perm, PERM_RDONLY);
   // 1 MiB in 512-byte sectors.
   EXPECT_EQ(desc->extentDescriptor[0].size, 2048u);
   EXPECT_EQ(DescriptorLinkExtent(list)->length, 2048u);
   EXPECT_EQ(desc->parentCID, DISKLIB_CID_NOPARENT);
   // The keys appear without the "ddb." prefix they have in the map. The geometry is not in the
   // map at all: 2048 sectors over 8 heads and 64 sectors give 4 cylinders.
   for (auto kv : { std::make_pair("adapterType", "ide"), std::make_pair("virtualHWVersion", "4"),
                    std::make_pair("geometry.cylinders", "4"),
                    std::make_pair("geometry.heads", "8") }) {
      char *v = DDBGet(desc->ddb, kv.first);
      EXPECT_STREQ(v, kv.second) << kv.first;
      free(v);
   }
   // This list was not opened through Open, so TearDown does not know it and the test has to close
   // it. The close returns the one LUN device, which the next check counts.
   DescriptorCloseExtentList(list);
   EXPECT_EQ(platform_.released, 1);
   DescriptorFree(desc);
}

/*
 * The block-list disk fuzz body over its seeds and seeded mutations: a
 * disk opens only over LUNs this host has and reads what its map says,
 * and every open gives back what it took.
 */
class BlkLstDiskFuzzTest : public DiskStackTest {};

TEST_F(BlkLstDiskFuzzTest, DisksReadTheirMapAndGiveBackWhatTheyTook)
{
   Log_SetQuietWarnings(TRUE);
   for (const auto &seed : blklstFuzz::Seeds()) {
      // FuzzOne reports whether the disk opened. These two seeds are the ones that must be
      // refused; every other seed has to open, so a seed that stops working is noticed.
      bool opens = seed.first != "unknown-lun" && seed.first != "network";
      EXPECT_EQ(blklstFuzz::FuzzOne((const uint8_t *)seed.second.data(), seed.second.size()),
                opens)
         << seed.first;
   }
   peers::Mutator m = {0x2545F4914F6CDD1DULL, 0, "\n[]:>-/@0123<ZERO>lun"};
   peers::RunSeededMutations(blklstFuzz::Seeds(), 150, m, [](const std::string &in) {
      // The result is ignored because a mutated map may or may not still open.
      blklstFuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
   Log_SetQuietWarnings(FALSE);
}

}  // namespace
