/*
 * Tests the block-list client from four sides: map files read by the file mapper, a helper program
 * run by the slave mapper, maps built in memory by a fake protocol, and the map parser on its own.
 * The fixture supplies a temporary directory and a log; UseSlave adds preferences and environment
 * variables, which TearDown takes back. The mappers keep their parameter process-wide, so a test
 * has to disconnect what it connected before another parameter can be used. Seeded mutations at
 * the end feed damaged text to the fuzz bodies.
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockList/blockList.h"
#include "blockList/blockListInt.h"
#include "blockList/tests/buildFuzzBody.h"
#include "blockList/tests/mapFuzzBody.h"
#include "dict/preference.h"
#include "file/tests/fileTestUtil.h"
#include "misc/commonState.h"
#include "user/log.h"
#include "user/msg.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"

namespace {

// The section wanted by most tests comes second, so finding it means passing over the extents and
// properties of "other". The two extents of disk1 add up to its size, 524288 + 524288 = 1048576,
// and lie on different LUNs.
const char kExample[] =
   "Mapping for file other (512 bytes in Size):\n"
   "[0:512] --> [lunX/1:(0 --> 512)]\n"
   "NUM_PROPERTIES: 0\n"
   "Mapping for file disk1 (1048576 bytes in Size):\n"
   "[0:524288] --> [lunA/3:(4096 --> 528384)]\n"
   "[524288:524288] --> [lunB/0:(0 --> 524288)]\n"
   "NUM_PROPERTIES: 1\n"
   "PROPERTY: owner --- host7\n";

class BlockListTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "blocklist");
   }
   void TearDown() override
   {
      // Only UseSlave sets prefs_, so tests without the helper leave HOME and the preferences
      // alone.
      if (prefs_) {
         Preference_Exit();
         Msg_Reset(FALSE);
         Msg_Exit();
         CommonState_Exit();
         Preference_SetHostDefaultsFile(NULL);
         setenv("HOME", home_.c_str(), 1);
         for (const char *v : { "RPCSLAVE_RECORD", "RPCSLAVE_FIRST", "RPCSLAVE_MAP",
                                "RPCSLAVE_LEASE", "RPCSLAVE_HANDLE" }) {
            unsetenv(v);
         }
      }
      // The log lies at a Path() of the fixture, so it is closed before the base class tears down.
      Log_Exit();
      TempDirTest::TearDown();
   }
   std::string LogText() const { return ReadFile(log_); }

   // A failed connect is recorded but does not stop the test, and the return value is then NULL;
   // callers assert on it. The same maps.txt is rewritten on each call.
   BlockListConnection *ConnectFile(const std::string &text)
   {
      WriteFile(Path("maps.txt"), text);
      BlockListConnection *c = nullptr;
      EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, Path("maps.txt").c_str(), NULL, NULL,
                                  &c), 0);
      return c;
   }

   /* The helper stand-in as the "slave" program, serving text. */
   void UseSlave(const std::string &program, const std::string &text)
   {
      // Set before anything is changed, so TearDown undoes the rest even if the assertion below
      // ends this function early. That assertion returns from UseSlave only; the calling test goes
      // on.
      prefs_ = true;
      const char *h = getenv("HOME");
      home_ = h != nullptr ? h : "";
      mkdir(Path("home").c_str(), 0700);
      // The helper's path reaches SlaveProgram through this file, which therefore has to be
      // written and named before Preference_Init.
      WriteFile(Path("host.config"),
                std::string(MAPPER_SLAVE_PROGRAM_SETTING) + " = \"" + program + "\"\n");
      setenv("HOME", Path("home").c_str(), 1);
      Preference_SetHostDefaultsFile(Path("host.config").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      WriteFile(Path("map.txt"), text);
      // execv hands on the environment, so the helper sees these variables, and a test can change
      // its answers between two requests.
      setenv("RPCSLAVE_MAP", Path("map.txt").c_str(), 1);
      setenv("RPCSLAVE_RECORD", Path("args.txt").c_str(), 1);
   }
   static std::string StubPath()
   {
      // SlaveRun refuses a program path that is not absolute, so the helper tests need this
      // variable to hold an absolute directory; the "." fallback is not enough for them.
      const char *d = getenv("QARSEN_TEST_BINDIR");
      return std::string(d != nullptr ? d : ".") + "/tests/peers/rpcslave";
   }
   /* Each run's arguments. */
   std::vector<std::vector<std::string>> Runs() const
   {
      // A "--" line ends each run, so the list starts with one open run and opens another at every
      // "--". The text "h", "Renew", "--" gives one run of two arguments plus an empty one, which
      // the final pop_back removes.
      std::vector<std::vector<std::string>> runs(1);
      std::string text = ReadFile(Path("args.txt"));
      size_t p = 0, nl;
      while ((nl = text.find('\n', p)) != std::string::npos) {
         std::string line = text.substr(p, nl - p);
         p = nl + 1;
         if (line == "--") {
            runs.emplace_back();
         } else {
            runs.back().push_back(line);
         }
      }
      runs.pop_back();
      return runs;
   }

   std::string log_;
   // True while the preferences set up by UseSlave still have to be taken down.
   bool prefs_ = false;
   std::string home_;
};

TEST_F(BlockListTest, ExampleMapThroughFileMapper)
{
   BlockListConnection *c = ConnectFile(kExample);
   ASSERT_NE(c, nullptr);
   BlockList *bl = nullptr;
   ASSERT_EQ(BlockList_GetBlockList(c, "disk1", BLOCKLIST_MAPTYPE_VIRTDISK, (void *)this, NULL,
                                    NULL, &bl), 0);
   EXPECT_EQ(BlockList_GetSize(bl), 1048576u);
   EXPECT_EQ(BlockList_GetBlockSize(bl), 512);
   EXPECT_EQ(BlockList_GetClientData(bl), (void *)this);
   EXPECT_NE(BlockList_GetMapperHandle(bl), 0u);
   ASSERT_EQ(bl->lunCount, 2);
   std::vector<std::string> luns = { bl->luns[0].name, bl->luns[1].name };
   // Sorted because the mapper lists LUNs in reverse of the map text, and this test does not
   // depend on the order.
   std::sort(luns.begin(), luns.end());
   EXPECT_EQ(luns, (std::vector<std::string>{ "lunA/3", "lunB/0" }));

   // The offsets sit on both sides of each border. At 524287, the last byte of the first extent,
   // the LUN offset is 4096 + 524287 = 528383 and one byte is left. The size itself is the first
   // offset beyond the end.
   struct {
      uint64_t offset;
      BlockListError err;
      const char *lun;
      uint64_t lunOffset, length;
   } cases[] = {
      { 0, 0, "lunA/3", 4096, 524288 },
      { 524287, 0, "lunA/3", 4096 + 524287, 1 },
      { 524288, 0, "lunB/0", 0, 524288 },
      { 1048575, 0, "lunB/0", 524287, 1 },
      { 1048576, BLOCKLIST_BEYOND_END, nullptr, 0, 0 },
      { UINT64_MAX, BLOCKLIST_BEYOND_END, nullptr, 0, 0 },
   };
   // No open callback was given, so the handles are filled in by hand to let BlockList_Map show
   // which LUN it chose.
   for (int i = 0; i < bl->lunCount; i++) {
      bl->luns[i].handle = (void *)bl->luns[i].name;  // as an openLun would
   }
   for (const auto &k : cases) {
      void *h = nullptr;
      uint64_t at = 0, len = 0;
      ASSERT_EQ(BlockList_Map(bl, k.offset, &h, &at, &len), k.err) << k.offset;
      if (k.err == 0) {
         EXPECT_STREQ((const char *)h, k.lun) << k.offset;
         EXPECT_EQ(at, k.lunOffset) << k.offset;
         EXPECT_EQ(len, k.length) << k.offset;
      }
   }
   // Each output of the lookup may be left out.
   EXPECT_EQ(BlockList_Map(bl, 7, NULL, NULL, NULL), 0);

   char **names = BlockList_GetPropertyNames(bl);
   ASSERT_NE(names, nullptr);
   EXPECT_STREQ(names[0], "owner");
   EXPECT_EQ(names[1], nullptr);
   // The names come back as copies owned by the caller: each string is freed, then the array.
   // There is just one here.
   free(names[0]);
   free(names);
   char *v = BlockList_GetProperty(bl, "owner");
   EXPECT_STREQ(v, "host7");
   free(v);
   // A prefix of a known name must not match.
   EXPECT_EQ(BlockList_GetProperty(bl, "owne"), nullptr);

   // The other section of the same file serves its own map.
   BlockList *other = nullptr;
   ASSERT_EQ(BlockList_GetBlockList(c, "other", BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &other),
             0);
   EXPECT_EQ(BlockList_GetSize(other), 512u);
   EXPECT_EQ(other->propCount, 0);
   // Finishing one map must leave the other usable, since each has its own handle and stream; the
   // renewal of bl right after shows it.
   EXPECT_EQ(BlockList_Done(c, other), 0);
   EXPECT_EQ(BlockList_Renew(c, bl), 0);
   EXPECT_EQ(BlockList_Done(c, bl), 0);
   BlockList_Disconnect(c);
}

TEST_F(BlockListTest, MissingSectionAndBadRequests)
{
   BlockListConnection *c = ConnectFile(kExample);
   ASSERT_NE(c, nullptr);
   // Counted after the connect, which only stores the file's name, so the number can be compared
   // both after a failed request and at the end.
   int fds = peers::OpenFdCount();
   BlockList *bl = nullptr;
   // "disk" is only the start of "disk1". The search opens the map file and reads it to its end,
   // and the descriptor count proves that the failure closed it again.
   EXPECT_EQ(BlockList_GetBlockList(c, "disk", BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &bl),
             BLOCKLIST_NO_SUCH_FILE);
   EXPECT_EQ(peers::OpenFdCount(), fds);
   EXPECT_EQ(BlockList_GetBlockList(c, "disk1", 3, NULL, NULL, NULL, &bl),
             BLOCKLIST_INVALID_MAP_TYPE);
   EXPECT_EQ(bl, nullptr);
   // One map file per process until disconnected.
   BlockListConnection *c2 = nullptr;
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, "x", NULL, NULL, &c2),
             BLOCKLIST_ALREADY_INITIALIZED);
   BlockList_Disconnect(c);
   // The refusal is now about the missing name, which shows that the disconnect gave the file
   // mapper free again.
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, NULL, NULL, NULL, &c2),
             BLOCKLIST_INVALID_INIT_ARG);

   WriteFile(Path("gone.txt"), kExample);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, Path("gone.txt").c_str(), NULL, NULL, &c),
             0);
   // Connecting does not open the file, so deleting it afterwards shows up only at the next
   // request.
   unlink(Path("gone.txt").c_str());
   EXPECT_EQ(BlockList_GetBlockList(c, "disk1", BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &bl),
             BLOCKLIST_RPC_FAILURE);
   BlockList_Disconnect(c);
   EXPECT_EQ(peers::OpenFdCount(), fds);
}

TEST_F(BlockListTest, ProtocolKinds)
{
   BlockListConnection *c = nullptr;
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_ONC, "h", NULL, NULL, &c),
             BLOCKLIST_VERSION_MISMATCH);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_VMODL, "h", NULL, NULL, &c),
             BLOCKLIST_VERSION_MISMATCH);
   // This kind does reach the mapper, which finds no back end registered under its name; the log
   // line checked below comes from there.
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_HBZ, "h", NULL, NULL, &c),
             BLOCKLIST_INVALID_INIT_ARG);
   EXPECT_NE(LogText().find("No backend known with name hbz"), std::string::npos);
   EXPECT_EQ(BlockList_Connect(7, "h", NULL, NULL, &c), BLOCKLIST_INVALID_REQUEST);
   EXPECT_EQ(c, nullptr);
   EXPECT_EQ(BlockList_RegisterProtocol(BLOCKLIST_PROTOCOL_FILE, &mapperProtocolOps),
             BLOCKLIST_VERSION_MISMATCH);
   EXPECT_NE(LogText().find("Protocol file is already registered"), std::string::npos);

   // The default kind is the slave mapper, which counts its users of one host.
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, NULL, NULL, NULL, &c),
             BLOCKLIST_INVALID_INIT_ARG);
   BlockListConnection *a = nullptr, *b = nullptr;
   // Two users of hostA bring the count to 2. The first disconnect leaves 1, so hostB is still
   // refused; the second brings it to 0 and frees the host, and hostB is accepted.
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_DEFAULT, "hostA", NULL, NULL, &a), 0);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "hostA", NULL, NULL, &b), 0);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "hostB", NULL, NULL, &c),
             BLOCKLIST_ALREADY_INITIALIZED);
   BlockList_Disconnect(a);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "hostB", NULL, NULL, &c),
             BLOCKLIST_ALREADY_INITIALIZED);
   BlockList_Disconnect(b);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "hostB", NULL, NULL, &c), 0);
   BlockList_Disconnect(c);
}

TEST_F(BlockListTest, BrokenMapsAreRefused)
{
   const std::string head = "Mapping for file d (3000 bytes in Size):\n";
   const std::string props = "NUM_PROPERTIES: 0\n";
   // Code 11 means that the map does not cover all blocks, 10 that it has no LUN at all. In "gap"
   // the second line starts at 1500 where 1000 is expected, so the walk stops with 1000 of 3000
   // bytes mapped. In "short" the third read meets the property line instead of an extent. The
   // mapper passes on what it has in each case, and the client does the refusing.
   struct {
      const char *what;
      std::string lines;
      BlockListError err;
   } cases[] = {
      { "gap", "[0:1000] --> [l/1:(0 --> 1000)]\n[1500:1500] --> [l/1:(0 --> 1500)]\n", 11 },
      { "overlap", "[0:1000] --> [l/1:(0 --> 1000)]\n[500:2500] --> [l/1:(0 --> 2500)]\n", 11 },
      { "short", "[0:1000] --> [l/1:(0 --> 1000)]\n[1000:1000] --> [m/1:(0 --> 1000)]\n", 11 },
      { "past the size", "[0:1000] --> [l/1:(0 --> 1000)]\n[1000:5000] --> [l/1:(0 --> 1)]\n", 11 },
      { "zero length", "[0:1000] --> [l/1:(0 --> 1000)]\n[1000:0] --> [l/1:(0 --> 0)]\n"
                       "[1000:2000] --> [l/1:(0 --> 2000)]\n", 11 },
      { "huge length", "[0:1000] --> [l/1:(0 --> 1000)]\n"
                       "[1000:18446744073709551615] --> [l/1:(0 --> 1)]\n", 11 },
      { "no extent", "", 10 },
      { "complete over three LUNs",
        "[0:1000] --> [ \tl/1:(0 --> 1000)]\n[1000:1000] --> [l/2:(0 --> 1000)]\n"
        "[2000:1000] --> [m/1:(9 --> 1009)]\n", 0 },
   };
   for (const auto &k : cases) {
      // Each case connects anew and disconnects at its end, as the file mapper holds one map file
      // at a time.
      BlockListConnection *c = ConnectFile(head + k.lines + props);
      ASSERT_NE(c, nullptr);
      BlockList *bl = nullptr;
      int fds = peers::OpenFdCount();
      EXPECT_EQ(BlockList_GetBlockList(c, "d", BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &bl),
                k.err)
         << k.what;
      if (bl != nullptr) {
         // The keys are l/1, l/2 and m/1: the same name with another id is another LUN, and the
         // blanks before the first name are dropped.
         ASSERT_EQ(bl->lunCount, 3);
         EXPECT_EQ(bl->extentCount, 3);
         void *h;
         uint64_t at, len;
         ASSERT_EQ(BlockList_Map(bl, 2500, &h, &at, &len), 0);
         // Offset 2500 lies 500 bytes into the third extent, which starts at 9 on its LUN: 9 + 500
         // = 509, with 500 of its 1000 bytes left.
         EXPECT_EQ(at, 509u);
         EXPECT_EQ(len, 500u);
         EXPECT_EQ(BlockList_Done(c, bl), 0);
      }
      EXPECT_EQ(peers::OpenFdCount(), fds) << k.what;
      BlockList_Disconnect(c);
   }
}

/* A protocol whose map the test lays out directly, with LUN callbacks that can fail. */
struct FakeLun {
   const char *key;
   std::vector<BlockListMapExtent> extents;
};
// What the fake serves and what it saw. Counters and calls live here, so each test, or each case
// of a loop, starts with a fresh one.
struct Fake {
   uint64_t size;
   std::vector<FakeLun> luns;
   int releases = 0;
   int renewResult = 0;
   int failOpen = -1;  // index of the LUN whose open fails
   std::vector<std::string> calls;
};

BlockListError
FakeGetMap(void *data, const BlockListRequest *, BlockListMapResult *r)
{
   // The lists are built on the heap with the same allocator the mapper uses, because FakeRelease
   // frees them through MapperFreeLists. LUNs and extents are added at the head, so the client
   // receives them in reverse of the order written in the test.
   Fake *f = (Fake *)data;
   memset(r, 0, sizeof *r);
   r->size = f->size;
   r->blockSize = 512;
   r->handle = 42;
   for (const FakeLun &l : f->luns) {
      BlockListMapLun *n = (BlockListMapLun *)calloc(1, sizeof *n);
      n->key = strdup(l.key);
      n->type = 1;
      for (const BlockListMapExtent &x : l.extents) {
         BlockListMapExtent *e = (BlockListMapExtent *)calloc(1, sizeof *e);
         *e = x;
         // The struct copy has just overwritten next as well, so the link must be set after it.
         e->next = n->extents;
         n->extents = e;
      }
      n->next = r->luns;
      r->luns = n;
   }
   return 0;
}

BlockListError
FakeRelease(void *data, BlockListMapResult *r)
{
   ((Fake *)data)->releases++;
   MapperFreeLists(r);
   return 0;
}

BlockListError
FakeRenew(void *data, BlockListMapResult *)
{
   return ((Fake *)data)->renewResult;
}

// Open, close and error printing stay NULL because the tests build the connection themselves and
// never go through connect or disconnect with it.
const BlockListProtocolOps fakeOps = { NULL, NULL, NULL, FakeGetMap, FakeRelease, FakeRenew };

BlockListError
FakeOpenLun(BlockList *bl, int32_t, const char *name, void **handle)
{
   // The callbacks get no pointer of their own; they find the fake through the client data, so a
   // test must pass &f to BlockList_GetBlockList.
   Fake *f = (Fake *)BlockList_GetClientData(bl);
   f->calls.push_back(std::string("open ") + name);
   // The failing LUN is chosen by name, since the order in which the client opens them is not the
   // order in f->luns. The call is logged before it fails, and *handle stays unwritten.
   if (f->failOpen >= 0 && strcmp(name, f->luns[f->failOpen].key) == 0) {
      return 5;
   }
   *handle = (void *)name;
   return 0;
}

BlockListError
FakeCloseLun(BlockList *bl, int32_t, const char *name, void **handle)
{
   Fake *f = (Fake *)BlockList_GetClientData(bl);
   f->calls.push_back(std::string("close ") + name);
   // Compares addresses, not text: the close must get the very handle that the open stored for
   // this LUN.
   EXPECT_EQ(*handle, (void *)name);
   return 0;
}

TEST_F(BlockListTest, ClientChecksCoverageWithoutTrustingOrder)
{
   const uint64_t M = UINT64_MAX;
   // Only the first case covers the size exactly, and it does so with extents given out of order
   // and split over two LUNs. In "wraps", 100 + (M - 50) comes to 49 in 64 bits, so a check that
   // adds offset and length could take the second extent for one inside the file. "same offset
   // twice" has bytes 0 to 99 mapped twice.
   struct {
      const char *what;
      uint64_t size;
      std::vector<FakeLun> luns;
      BlockListError err;
   } cases[] = {
      { "out of order across LUNs", 300,
        { { "a/1", { { 200, 0, 100, NULL }, { 0, 0, 100, NULL } } }, { "b/1", { { 100, 7, 100, NULL } } } },
        0 },
      { "overlap", 300, { { "a/1", { { 0, 0, 200, NULL }, { 100, 0, 200, NULL } } } }, 11 },
      { "same offset twice", 200, { { "a/1", { { 0, 0, 100, NULL }, { 0, 0, 100, NULL }, { 100, 0, 100, NULL } } } }, 11 },
      { "zero length", 100, { { "a/1", { { 0, 0, 0, NULL }, { 0, 0, 100, NULL } } } }, 11 },
      { "not from 0", 100, { { "a/1", { { 1, 0, 99, NULL } } } }, 11 },
      { "wraps", 100, { { "a/1", { { 0, 0, 100, NULL }, { 100, 0, M - 50, NULL } } } }, 11 },
      { "no LUN", 100, {}, 10 },
   };
   for (const auto &k : cases) {
      Fake f;
      f.size = k.size;
      f.luns = k.luns;
      // The connection is just the operations and their data, so no registered protocol is
      // involved.
      BlockListConnection c = { &fakeOps, &f };
      BlockList *bl = nullptr;
      ASSERT_EQ(BlockList_GetBlockList(&c, "x", 1, &f, NULL, NULL, &bl), k.err) << k.what;
      if (k.err == 11) {
         EXPECT_EQ(f.releases, 1) << k.what;  // the granted lease goes back
      }
      if (bl != nullptr) {
         // Starts as a non-NULL value, so the NULL seen afterwards proves that the lookup wrote
         // it; without an open callback the LUN has no handle.
         void *h = (void *)1;
         uint64_t at, len;
         ASSERT_EQ(BlockList_Map(bl, 150, &h, &at, &len), 0);
         EXPECT_EQ(h, nullptr);
         // Offset 150 is 50 bytes into the extent at 100, which begins at 7 on b/1: 7 + 50 = 57,
         // and 50 bytes are left.
         EXPECT_EQ(at, 57u);
         EXPECT_EQ(len, 50u);
         EXPECT_EQ(BlockList_Done(&c, bl), 0);
      }
   }
}

TEST_F(BlockListTest, MapAgreesWithALinearScan)
{
   // A fixed seed gives the same maps on every run, so a failure can be repeated.
   std::mt19937_64 rng(249);
   // Uneven maps, and even ones (the lookup's first guess) with a short last
   // extent, odd lengths, 1-byte extents, a huge first extent, and offsets
   // near the top of the range.
   enum Shape { UNEVEN, EVEN, ODD, BYTES, HUGE_FIRST, TOP };
   const struct {
      Shape shape;
      int count;
   } cases[] = { { UNEVEN, 1 }, { UNEVEN, 2 }, { UNEVEN, 3 }, { UNEVEN, 7 }, { UNEVEN, 64 },
                 { UNEVEN, 1000 }, { EVEN, 1 }, { EVEN, 5 }, { EVEN, 1000 }, { ODD, 777 },
                 { BYTES, 300 }, { HUGE_FIRST, 500 }, { TOP, 3 }, { TOP, 9 } };
   for (const auto &k : cases) {
      const int count = k.count;
      Fake f;
      const char *keys[] = { "a/1", "b/1", "c/2" };
      std::vector<BlockListMapExtent> all;
      f.luns = { { keys[0], {} }, { keys[1], {} }, { keys[2], {} } };
      uint64_t at = 0;
      for (int i = 0; i < count; i++) {
         bool lastOne = i == count - 1;
         // In the uneven shape every fifth extent is a single byte, since rng() % 1 is 0. In the
         // top shape all extents but the last are UINT64_MAX / count long; with 3 extents, two
         // thirds of the range are used before the last 12345 bytes, so the total does not wrap.
         uint64_t length = k.shape == UNEVEN ? 1 + rng() % (i % 5 == 0 ? 1 : 5000)
                         : k.shape == EVEN   ? (lastOne ? 1000 : 4096)
                         : k.shape == ODD    ? 3
                         : k.shape == BYTES  ? 1
                         : k.shape == TOP    ? (lastOne ? 12345 : UINT64_MAX / count)
                         : i == 0            ? 1ull << 40
                                             : 1 + rng() % 700;
         BlockListMapExtent x = { at, rng() % 100000, length, NULL };
         // Scattering the extents over three LUNs breaks up their order in the map, while all
         // keeps them in file order as the reference.
         f.luns[rng() % 3].extents.push_back(x);
         all.push_back(x);
         at += x.length;
      }
      f.size = at;
      // With few extents some LUNs stay empty. They are removed because the mapper makes a LUN
      // only when it has an extent to put in it.
      f.luns.erase(std::remove_if(f.luns.begin(), f.luns.end(),
                                  [](const FakeLun &l) { return l.extents.empty(); }),
                   f.luns.end());
      BlockListConnection c = { &fakeOps, &f };
      BlockList *bl = nullptr;
      ASSERT_EQ(BlockList_GetBlockList(&c, "x", 1, &f, NULL, NULL, &bl), 0) << k.shape << count;
      // Mistakes are likeliest at the borders, so the first and last byte of each extent are
      // probed in addition to 200 random offsets.
      std::vector<uint64_t> probes = { 0, f.size - 1 };
      for (const BlockListMapExtent &x : all) {
         probes.push_back(x.offset);
         probes.push_back(x.offset + x.length - 1);
      }
      for (int i = 0; i < 200; i++) {
         probes.push_back(rng() % f.size);
      }
      for (uint64_t p : probes) {
         const BlockListMapExtent *want = nullptr;
         for (const BlockListMapExtent &x : all) {
            // Written as a difference so that it also holds for extents near the top of the range,
            // where offset plus length could wrap.
            if (p >= x.offset && p - x.offset < x.length) {
               want = &x;
            }
         }
         ASSERT_NE(want, nullptr);
         uint64_t lunOffset, len;
         ASSERT_EQ(BlockList_Map(bl, p, NULL, &lunOffset, &len), 0);
         // Both expected values follow from the distance into the extent: the start moves up by
         // it, and the remaining length shrinks by it.
         EXPECT_EQ(lunOffset, want->start + (p - want->offset)) << k.shape << count << " at " << p;
         EXPECT_EQ(len, want->length - (p - want->offset)) << k.shape << count << " at " << p;
      }
      EXPECT_EQ(BlockList_Map(bl, f.size, NULL, NULL, NULL), BLOCKLIST_BEYOND_END);
      EXPECT_EQ(BlockList_Done(&c, bl), 0);
   }
}

TEST_F(BlockListTest, LunOpenFailureAndIoStates)
{
   Fake f;
   f.size = 300;
   f.luns = { { "a/1", { { 0, 0, 100, NULL } } }, { "b/1", { { 100, 0, 100, NULL } } },
              { "c/1", { { 200, 0, 100, NULL } } } };
   BlockListConnection c = { &fakeOps, &f };
   BlockList *bl = nullptr;
   ASSERT_EQ(BlockList_GetBlockList(&c, "x", 2, &f, FakeOpenLun, FakeCloseLun, &bl), 0);
   // Ending I/O that was never started is an error.
   EXPECT_EQ(BlockList_EndIO(bl), -1);
   // The client's own LUN order decides which open comes second, so the names are read from bl and
   // the matching index in f is looked up for failOpen.
   std::string first = bl->luns[0].name, second = bl->luns[1].name;
   f.failOpen = -1;
   for (int i = 0; i < 3; i++) {
      if (second == f.luns[i].key) {
         f.failOpen = i;
      }
   }
   EXPECT_EQ(BlockList_StartIO(bl), BLOCKLIST_LUN_OPEN_FAILED);
   // The LUN opened before the failure is closed again, the failed one is not closed, and the
   // third is never tried.
   EXPECT_EQ(f.calls, (std::vector<std::string>{ "open " + first, "open " + second,
                                                 "close " + first }));
   EXPECT_EQ(bl->state, BLOCKLIST_STATE_FAILED);
   // A failed start still has to be ended before I/O can be started again.
   EXPECT_EQ(BlockList_StartIO(bl), BLOCKLIST_IO_STARTED);
   // Nothing is left open, so ending closes nothing twice.
   EXPECT_EQ(BlockList_EndIO(bl), 0);
   EXPECT_EQ(f.calls.size(), 3u);

   f.failOpen = -1;
   f.calls.clear();
   ASSERT_EQ(BlockList_StartIO(bl), 0);
   EXPECT_EQ(f.calls.size(), 3u);
   void *h = nullptr;
   ASSERT_EQ(BlockList_Map(bl, 299, &h, NULL, NULL), 0);
   // FakeOpenLun hands out the LUN's name as its handle, so the handle shows that offset 299 was
   // mapped to c/1.
   EXPECT_STREQ((const char *)h, "c/1");
   // While LUNs are open the map can't be given up: the call is refused, the lease is not
   // released, and bl stays usable for the steps below.
   EXPECT_EQ(BlockList_Done(&c, bl), BLOCKLIST_IO_NOT_ENDED);
   EXPECT_EQ(f.releases, 0);
   EXPECT_NE(LogText().find("Call close first before calling done."), std::string::npos);
   // A failed renewal during I/O still lets the LUNs be closed.
   f.renewResult = BLOCKLIST_LEASE_EXPIRED;
   EXPECT_EQ(BlockList_Renew(&c, bl), BLOCKLIST_LEASE_EXPIRED);
   EXPECT_EQ(bl->state, BLOCKLIST_STATE_FAILED);
   EXPECT_EQ(BlockList_EndIO(bl), 0);
   // Three opens and three closes since the list was cleared.
   EXPECT_EQ(f.calls.size(), 6u);
   EXPECT_EQ(BlockList_Done(&c, bl), 0);
   EXPECT_EQ(f.releases, 1);
}

TEST_F(BlockListTest, ParserRefusesOverlongAndBrokenFields)
{
   const std::string head = "Mapping for file d (100 bytes in Size):\n";
   const std::string map = "[0:100] --> [l/1:(0 --> 100)]\n";
   // The two codes are the results of reading one extent and then the properties; 14 is the RPC
   // failure and 1 the refusal of a wrong offset. A name of 108 stops matching because the width
   // ends at 107 and the next character is not a slash. "PROPERTY: a --- " is 16 characters, so
   // with 2040 more the line has 2056 and is refused for its length.
   struct {
      const char *what;
      std::string text;
      BlockListError mapErr, propErr;
   } cases[] = {
      { "fine", map + "NUM_PROPERTIES: 2\nPROPERTY: a --- 1\nPROPERTY: b --- 2\n", 0, 0 },
      { "LUN name of 108", "[0:100] --> [" + std::string(108, 'n') + "/1:(0 --> 100)]\n", 14, 14 },
      { "LUN name of 107", "[0:100] --> [" + std::string(107, 'n') + "/1:(0 --> 100)]\n"
                           "NUM_PROPERTIES: 0\n", 0, 0 },
      { "line over 2047", "[0:100] --> [l/1:(0 --> 100)]" + std::string(2100, ' ') + "\n", 14, 14 },
      { "skipping ahead", "[50:100] --> [l/1:(0 --> 100)]\n", 1, 14 },
      { "five fields", "[0:100] --> [l/1:(0 --> )]\n", 14, 14 },
      { "value over 2047", map + "NUM_PROPERTIES: 1\nPROPERTY: a --- " + std::string(2040, 'v') +
                           "\n", 0, 14 },
      { "two announced, one given", map + "NUM_PROPERTIES: 2\nPROPERTY: a --- 1\n", 0, 14 },
      { "negative count", map + "NUM_PROPERTIES: -1\n", 0, 14 },
      { "count over the cap", map + "NUM_PROPERTIES: 4097\n", 0, 14 },
      { "no count", map, 0, 14 },
   };
   for (const auto &k : cases) {
      // The section "dd" in front must be passed over, although its name begins with the one asked
      // for.
      std::string text = "Mapping for file dd (1 bytes in Size):\n" + head + k.text;
      // The stream reads straight from text, which must therefore live until the fclose at the end
      // of the loop body.
      FILE *f = fmemopen((void *)text.data(), text.size(), "r");
      ASSERT_NE(f, nullptr);
      MapperHandle h;
      memset(&h, 0, sizeof h);
      // Set before the open to show that the parser leaves the lease id alone, as SlaveOpen relies
      // on.
      h.id = 9;
      ASSERT_EQ(FileParserOpen(f, "d", &h), 0) << k.what;
      EXPECT_EQ(h.size, 100u);
      EXPECT_EQ(h.id, 9u);
      MapperExtent x;
      EXPECT_EQ(FileParserGetNextMapping(&h, 0, &x), k.mapErr) << k.what;
      if (k.mapErr == 0) {
         EXPECT_EQ(x.lunId, 1);
         EXPECT_EQ(x.length, 100u);
      }
      char **names = nullptr;
      EXPECT_EQ(FileParserGetProperties(&h, &names), k.propErr) << k.what;
      if (k.propErr == 0) {
         // The list handed out is the handle's own, not a copy, so nothing is freed here;
         // FileParserReset does it.
         EXPECT_EQ(names, h.propNames);
         if (names[0] != nullptr) {
            EXPECT_STREQ(FileParserGetProperty(&h, "b"), "2");
         }
      } else {
         // Even when some property lines were good, as in "two announced, one given", nothing
         // half-read may stay in the handle.
         EXPECT_EQ(h.propNames, nullptr) << k.what;
         EXPECT_EQ(h.propValues, nullptr) << k.what;
      }
      FileParserReset(&h);
      // The reset only forgets the stream, so the test closes it.
      fclose(f);
   }
}

TEST_F(BlockListTest, SlaveHelperMapAndLease)
{
   UseSlave(StubPath(), kExample);
   setenv("RPCSLAVE_HANDLE", "abc", 1);
   BlockListConnection *c = nullptr;
   // The space in the host name checks that it reaches the helper as one argument.
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_DEFAULT, "san host", NULL, NULL, &c), 0);
   BlockList *bl = nullptr;
   ASSERT_EQ(BlockList_GetBlockList(c, "disk1", BLOCKLIST_MAPTYPE_VIRTDISK, NULL, NULL, NULL, &bl),
             0);
   EXPECT_EQ(bl->lunCount, 2);
   char *v = BlockList_GetProperty(bl, "owner");
   EXPECT_STREQ(v, "host7");
   free(v);
   EXPECT_EQ(BlockList_Renew(c, bl), 0);
   // The new answer applies from the next helper run on. Code 9 comes back as an expired lease and
   // marks the list as failed, yet the Done below still sends its release.
   setenv("RPCSLAVE_LEASE", "*RESULT* 9", 1);
   EXPECT_EQ(BlockList_Renew(c, bl), BLOCKLIST_LEASE_EXPIRED);
   EXPECT_EQ(bl->state, BLOCKLIST_STATE_FAILED);
   setenv("RPCSLAVE_LEASE", "*RESULT* 0", 1);
   EXPECT_EQ(BlockList_Done(c, bl), 0);

   std::vector<std::vector<std::string>> runs = Runs();
   // One run each for the map, the two renewals and the release.
   ASSERT_EQ(runs.size(), 4u);
   EXPECT_EQ(runs[0], (std::vector<std::string>{ "san host", "GetBlockList", "disk1", "VirtDisk",
                                                 "-" }));
   // The handle "abc" is sent back padded to eight digits.
   EXPECT_EQ(runs[1], (std::vector<std::string>{ "san host", "Renew", "0x0", "0x00000abc", "-" }));
   EXPECT_EQ(runs[3], (std::vector<std::string>{ "san host", "Release", "0x0", "0x00000abc",
                                                 "-" }));
   BlockList_Disconnect(c);
}

TEST_F(BlockListTest, SlaveHelperAnswersAndArguments)
{
   // Full of characters that a shell would act on. The name must arrive as one unchanged argument,
   // and the file "pwned" must not appear.
   const std::string odd = "my disk; $(touch pwned) `x` 'q\" *.rydk";
   UseSlave(StubPath(), std::string("Mapping for file ") + "x" +
                           " (512 bytes in Size):\n[0:512] --> [l/1:(0 --> 512)]\n");
   BlockListConnection *c = nullptr;
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "h", NULL, NULL, &c), 0);
   // Code 26 is the last one in the table, so 27 and -4 are invalid replies. Of 99999999999 only
   // nine digits are read, giving 999999999, which is outside the table too. The odd name gets a
   // valid handle line, but the map text holds no section for it.
   struct {
      const char *first;  // nullptr: the handle line
      const char *name;
      BlockListError err;
   } cases[] = {
      { "*RESULT* 5", "x", 5 },
      { "*RESULT* 26", "x", 26 },
      { "*RESULT* 27", "x", BLOCKLIST_INVALID_REPLY },
      { "*RESULT* -4", "x", BLOCKLIST_INVALID_REPLY },
      { "*RESULT* 99999999999", "x", BLOCKLIST_INVALID_REPLY },
      { "", "x", BLOCKLIST_RPC_FAILURE },
      { "Handle: nothing", "x", BLOCKLIST_RPC_FAILURE },
      { nullptr, odd.c_str(), BLOCKLIST_NO_SUCH_FILE },
      { nullptr, "x", 0 },
   };
   int fds = peers::OpenFdCount();
   for (const auto &k : cases) {
      if (k.first != nullptr) {
         setenv("RPCSLAVE_FIRST", k.first, 1);
      } else {
         unsetenv("RPCSLAVE_FIRST");
      }
      BlockList *bl = nullptr;
      EXPECT_EQ(BlockList_GetBlockList(c, k.name, BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &bl),
                k.err)
         << (k.first ? k.first : k.name);
      if (bl != nullptr) {
         EXPECT_EQ(BlockList_GetSize(bl), 512u);
         EXPECT_EQ(BlockList_Done(c, bl), 0);
      }
      // Checked after every case, because each way of failing must close the helper's output.
      EXPECT_EQ(peers::OpenFdCount(), fds);
   }
   std::vector<std::vector<std::string>> runs = Runs();
   ASSERT_GE(runs.size(), 8u);
   // Index 7 is the case with the odd name: each case before it failed at its one GetBlockList
   // run, and none of them started a release.
   EXPECT_EQ(runs[7], (std::vector<std::string>{ "h", "GetBlockList", odd, "File", "-" }));
   struct stat st;
   EXPECT_NE(stat("pwned", &st), 0);
   BlockList_Disconnect(c);
}

TEST_F(BlockListTest, SlaveProgramMustStartFromAnAbsolutePath)
{
   // The two paths fail at different points. The relative one is refused before any process is
   // started; the absolute one is started, execv fails, and its errno comes back through the pipe.
   // The caller sees an RPC failure for both.
   for (const std::string &program : { std::string("rpcslave"), Path("missing/rpcslave") }) {
      UseSlave(program, kExample);
      BlockListConnection *c = nullptr;
      // Connecting works with either path, as the program is not looked up until the first
      // request.
      ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, "h", NULL, NULL, &c), 0);
      BlockList *bl = nullptr;
      EXPECT_EQ(BlockList_GetBlockList(c, "disk1", 1, NULL, NULL, NULL, &bl),
                BLOCKLIST_RPC_FAILURE)
         << program;
      BlockList_Disconnect(c);
      // UseSlave initializes these modules again on the next pass, so they are shut down within
      // the loop.
      Preference_Exit();
      Msg_Reset(FALSE);
      Msg_Exit();
      CommonState_Exit();
   }
   // The modules are already shut down, so TearDown must not do it a second time.
   prefs_ = false;
   Preference_SetHostDefaultsFile(NULL);
   setenv("HOME", home_.c_str(), 1);
}

TEST(BlockListErrors, Texts)
{
   EXPECT_STREQ(BlockList_Err2String(0), "Success.");
   EXPECT_STREQ(BlockList_Err2String(11), "Block map does not describe all blocks");
   EXPECT_STREQ(BlockList_Err2String(26), "Invalid SCSI disk ID specified");
   // A code outside the table still gets a text rather than NULL.
   EXPECT_STREQ(BlockList_Err2String(-1), "Unspecified error");
}

TEST(BlockListMapFuzz, SeededMutations)
{
   std::string seed(kExample);
   std::mt19937 rng(38);
   const char alphabet[] = "0123456789[]:/()-> \n\t-xPROPERTY:NUM_";
   for (int i = 0; i < 3000; i++) {
      std::string s = seed;
      // One to eight edits are stacked on a fresh copy of the example, so much of its structure
      // usually survives and the damage reaches beyond the header line. The loop stops if the text
      // becomes empty, which also keeps the modulo below from dividing by zero.
      int edits = 1 + (int)(rng() % 8);
      for (int e = 0; e < edits && !s.empty(); e++) {
         size_t at = rng() % s.size();
         switch (rng() % 4) {
         // One less than the array size keeps the terminating NUL out of the choice.
         case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
         // Erasing past the end is cut off at the end of the string, as is the substr in the
         // default case, so no length check is needed.
         case 1: s.erase(at, 1 + rng() % 16); break;
         case 2: s.insert(at, std::string(1 + rng() % 300, alphabet[rng() % (sizeof alphabet - 1)])); break;
         default: s.insert(at, s.substr(rng() % s.size(), 40)); break;
         }
      }
      BlockListMapFuzzOne((const uint8_t *)s.data(), s.size());
   }
}

/* Seeded mutations of both paths through the build's fuzz body. */
TEST(BlockListBuildFuzz, SeededMutations)
{
   peers::Mutator m = {41, 1, ""};
   peers::RunSeededMutations(BlockListBuildFuzzSeeds(), 400, m, [](const std::string &in) {
      BlockListBuildFuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
