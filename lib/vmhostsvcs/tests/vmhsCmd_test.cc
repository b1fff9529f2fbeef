/*
 * Command framework and worker threads: watches per array, which changes
 * run a handler, status writes inside and outside a handler's transaction,
 * the asynchronous limit and the shut-down wait.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disklib/diskLib.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "../../../tests/peers/seedMutation.h"
#include "cmdFuzzBody.h"
#include "vmhsTestUtil.h"

namespace {

// Posts commands into an instance's command arrays through a client context, then checks which
// handlers ran and what status the entries end with. Handlers append the operation path to the
// global run list, which worker threads also reach, so additions go through its lock and the
// fixture empties it before a test. A test registers handlers at an array's path, posts entries
// and turns the poll loop until a status appears, or for a fixed number of rounds when nothing
// should happen. A gate can park worker handlers to hold the instance at a known load. The last
// fixtures feed seeded mutations to the fuzz body instead.
struct Runs {
   std::mutex m;
   std::vector<std::string> opPaths;
   void Add(const char *p)
   {
      std::lock_guard<std::mutex> l(m);
      opPaths.push_back(p);
   }
   size_t Count()
   {
      std::lock_guard<std::mutex> l(m);
      return opPaths.size();
   }
};

Runs gRuns;

void
DoneCb(TarnCtx *ctx, const char *opPath)
{
   // Recorded before the status is written, so a test that has waited for the status also finds
   // the run in the list.
   gRuns.Add(opPath);
   VMHSCmd_SetDone(ctx, opPath);
}

void
DataCb(TarnCtx *ctx, const char *opPath, void *data)
{
   gRuns.Add(opPath);
   // The text goes in as an argument of "%s", so a percent sign in it would not be read as a
   // format.
   VMHSCmd_SetError(ctx, opPath, TARN_E_FAIL, "%s", static_cast<const char *>(data));
}

/* Parks asynchronous handlers until released. */
struct Gate {
   std::mutex m;
   std::condition_variable cv;
   // Stays true once set: a handler that arrives later passes straight through, as the last
   // command of the limit test does.
   bool open = false;
   // Counts arrivals and is never lowered, so a test can wait for an exact number of parked
   // handlers.
   int waiting = 0;
   void Open()
   {
      std::lock_guard<std::mutex> l(m);
      open = true;
      cv.notify_all();
   }
};

// A handler gets only a context and a path, so it finds the gate here. It points at a local of the
// running test and must be set before a gated command is posted.
Gate *gGate;

void
GatedCb(TarnCtx *ctx, const char *opPath)
{
   {
      std::unique_lock<std::mutex> l(gGate->m);
      gGate->waiting++;
      gGate->cv.notify_all();
      // Waiting gives up the mutex, which lets further handlers and the test's own check get in.
      // The notify above also wakes handlers already parked; the predicate sends them back to
      // sleep while the gate is shut.
      gGate->cv.wait(l, [] { return gGate->open; });
   }
   gRuns.Add(opPath);
   VMHSCmd_SetDone(ctx, opPath);
}

struct CmdTest : vmhstest::VmhsFixture {
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON; }
   void SetUp() override
   {
      VmhsFixture::SetUp();
      std::lock_guard<std::mutex> l(gRuns.m);
      gRuns.opPaths.clear();
   }

   void At(const char *rel)
   {
      // The absolute root comes first because the second path is relative to it.
      ASSERT_EQ(VMHSCmd_SetCurrentPath(vmhs->cmds, root.c_str()), TARN_S_OK);
      ASSERT_EQ(VMHSCmd_SetCurrentPath(vmhs->cmds, rel), TARN_S_OK);
   }
   // Registration applies to the current path, so the move comes first. The path stays there
   // afterwards, and later calls in a test may build on that.
   void Serve(const char *rel, const char *name, VMHSCmdFn fn, Bool async = FALSE,
              Bool needsIdentity = FALSE)
   {
      At(rel);
      ASSERT_EQ(VMHSCmd_RegisterCb(vmhs->cmds, name, fn, needsIdentity, async), TARN_S_OK);
   }

   /* Tarn's own count of callback registrations in the database. */
   int Watches()
   {
      Bool quiet = Log_GetQuietWarnings();
      // The count is read from what Tarn prints to stderr, so quiet mode is lifted for the call
      // and the earlier setting put back.
      Log_SetQuietWarnings(FALSE);
      testing::internal::CaptureStderr();
      Tarn_PrintDbCallbacks(db);
      std::string out = testing::internal::GetCapturedStderr();
      Log_SetQuietWarnings(quiet);
      const char *tag = "Total number of callbacks = ";
      // Takes the last total in the output: for a line ending in "callbacks = 7" the number is
      // read just behind the tag. Without a total the result is -1, which the caller checks for.
      size_t at = out.rfind(tag);
      return at == std::string::npos ? -1 : atoi(out.c_str() + at + strlen(tag));
   }

   /* Gives the loop time to deliver anything pending. */
   void Settle()
   {
      // A fixed number of rounds, as callers use this to show that something did not happen and
      // have no condition to wait for.
      for (int i = 0; i < 20; i++) {
         TarnPollPlain_RunOnce(poll, 5);
      }
   }
};

// Relative to the instance's root. The ## element stands for any entry of the array, where a
// posted path has a concrete one such as ##1.
const char *const kFile = "util/file/cmd/##/op";
const char *const kDisk = "util/disk/cmd/##/op";

}  // namespace


TEST_F(CmdTest, OneWatchPerArrayAndEachOperationRunsOnce)
{
   // These six are already served once the fixture is up. With them gone the disk array has no
   // operation left, so the registration further down has to add a watch of its own.
   At(kDisk);
   for (const char *op : { "getDiskInfo", "createDisk", "getDiskPartitions", "defragmentDisk",
                           "reparentDisk", "deleteDisk" }) {
      ASSERT_EQ(VMHSCmd_Unregister(vmhs->cmds, op), TARN_S_OK) << op;
   }
   int base = Watches();
   ASSERT_GE(base, 0);
   Serve(kFile, "ls", DoneCb);
   Serve(kFile, "mkdir", DoneCb);
   Serve(kFile, "getWritablePath", DoneCb);
   // Three operations in one array cost one watch, not three.
   EXPECT_EQ(Watches(), base + 1);
   At(kDisk);
   // Static, so the pointer given at registration is still good whenever the handler runs.
   static char text[] = "from the data";
   ASSERT_EQ(VMHSCmd_RegisterDataCb(vmhs->cmds, "getDiskInfo", DataCb, FALSE, text), TARN_S_OK);
   EXPECT_EQ(Watches(), base + 2);

   std::string ls = PostCmd("util/file/cmd/", "ls");
   std::string mk = PostCmd("util/file/cmd/", "mkdir");
   std::string di = PostCmd("util/disk/cmd/", "getDiskInfo");
   ASSERT_TRUE(WaitStatus(ls) && WaitStatus(mk) && WaitStatus(di));
   Settle();
   // Sorting removes the order of execution from the comparison; util/disk sorts before util/file,
   // so the getDiskInfo path comes first.
   std::sort(gRuns.opPaths.begin(), gRuns.opPaths.end());
   EXPECT_EQ(gRuns.opPaths, (std::vector<std::string>{ di + "op/getDiskInfo/", ls + "op/ls/",
                                                       mk + "op/mkdir/" }));
   EXPECT_EQ(Get(di + "status"), "error");
   EXPECT_EQ(Get(di + "status/error/errMsg"), text);
   EXPECT_EQ(Get(di + "status/error/errCode"), "-1");

   /* The watch stays until the array's last operation goes. */
   At(kFile);
   EXPECT_EQ(VMHSCmd_Unregister(vmhs->cmds, "ls"), TARN_S_OK);
   // Removing an operation twice, or one that was never registered, is reported as S_FALSE and
   // changes nothing.
   EXPECT_EQ(VMHSCmd_Unregister(vmhs->cmds, "ls"), TARN_S_FALSE);
   EXPECT_EQ(VMHSCmd_Unregister(vmhs->cmds, "mv"), TARN_S_FALSE);
   EXPECT_EQ(VMHSCmd_Unregister(vmhs->cmds, "mkdir"), TARN_S_OK);
   // Still two above the base: getWritablePath holds the file array's watch and getDiskInfo the
   // disk array's.
   EXPECT_EQ(Watches(), base + 2);
   EXPECT_EQ(VMHSCmd_Unregister(vmhs->cmds, "getWritablePath"), TARN_S_OK);
   EXPECT_EQ(Watches(), base + 1);
   EXPECT_EQ(VMHSCmd_SetCurrentPath(NULL, "/"), TARN_E_NULL);
}


TEST_F(CmdTest, ChangesThatRunNothing)
{
   Serve(kFile, "ls", DoneCb);
   Serve(kFile, "mkdir", DoneCb);

   /* An operation the array does not serve leaves the entry alone. */
   std::string mv = PostCmd("util/file/cmd/", "mv");
   /* Removing op, or the entry before the command was served, is no command. */
   std::string e = PostCmd("util/file/cmd/", "ls");
   // The command must have been served before its op is removed; its run is the only one counted
   // below.
   ASSERT_TRUE(WaitStatus(e));
   ASSERT_EQ(Tarn_Unset(client, (e + "op").c_str()), TARN_S_OK);
   std::string gone = PostCmd("util/file/cmd/", "mkdir");
   ASSERT_EQ(Tarn_Unset(client, gone.c_str()), TARN_S_OK);
   /* An empty operation name. */
   ASSERT_EQ(Tarn_Set(client, (mv + "op").c_str(), ""), TARN_S_OK);
   Settle();

   // Neither the unserved name nor the empty one that replaced it gave the entry a status.
   EXPECT_EQ(Get(mv + "status"), "");
   EXPECT_EQ(gRuns.Count(), 1u);
   EXPECT_EQ(gRuns.opPaths[0], e + "op/ls/");
}


TEST_F(CmdTest, CommandsInAMountedTreeAreLeftToTheirOwner)
{
   Serve(kFile, "ls", DoneCb);

   /* A second database owns the host's util/file tree; ours mounts it. */
   TarnDb *owner = nullptr;
   ASSERT_EQ(Tarn_AllocDb(&owner), TARN_S_OK);
   _TarnDeclBlock b;
   // The owner needs the same schema declared before it can hold the tree that is mounted from it.
   ASSERT_EQ(TarnSchema_InitDeclBlock(&b, owner, "/", 1), TARN_S_OK);
   VmhsSchema_DeclAppDataHost(&b);
   ASSERT_GE(b.ret, 0);
   struct Peer {
      TarnDb *db;
      // Filled in when the connection is added; the pump needs it to drain the right one.
      char cnx[TARN_PATH_SIZE];
   } peer = { owner, "" };
   ITarnPipe2 *ours = nullptr, *theirs = nullptr;
   TarnWire_AllocMemPipePair(&ours, &theirs);
   char ourCnx[TARN_PATH_SIZE];
   ASSERT_EQ(TarnCnx_AddOnPipe2(owner, TARN_CNX_PUB, theirs, NULL, NULL, 0, peer.cnx), 0);
   /* The owner answers whenever our side waits for it. */
   TarnWire_MemPipeSetPump(ours, [](void *data) {
      Peer *p = static_cast<Peer *>(data);
      (void)TarnCnx_Drain(p->db, p->cnx);
   }, &peer);
   ASSERT_EQ(TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, ours, NULL, NULL, 0, ourCnx), 0);
   std::string arr = root + "util/file/cmd/";
   // Both sides use the same absolute path, so an entry posted here has the same name in the
   // owner's database.
   ASSERT_EQ(TarnCnx_Subscribe(db, ourCnx, arr.c_str(), arr.c_str()), 0);
   /* A requester here writes into the mounted array: the owner serves it. */
   std::string e = PostCmd(arr, "ls");
   // Drains both ends in turn, so that the write reaches the owner and its answer comes back, and
   // lets our loop deliver whatever change that causes.
   for (int i = 0; i < 10; i++) {
      (void)TarnCnx_Drain(owner, peer.cnx);
      (void)TarnCnx_Drain(db, ourCnx);
      TarnPollPlain_RunOnce(poll, 5);
   }
   Settle();
   EXPECT_EQ(Get(e + "op"), "ls");
   // The handler for ls is registered on this very array, yet the mounted entry must not start it.
   EXPECT_EQ(gRuns.Count(), 0u);
   EXPECT_EQ(Get(e + "status"), "");

   (void)Tarn_RemoveConnection(db, NULL);
   (void)Tarn_RemoveConnection(owner, NULL);
   ours->Release(ours);
   theirs->Release(theirs);
   Tarn_ReleaseDb(owner);
}


namespace {

/* Inside a handler: what a requester sees before and after the status. */
struct Seen {
   std::string outBefore, statusAfterDone, outAfterDone;
};

// Handlers take no user data, so the test and the handler exchange their settings and findings
// through these globals.
Seen gSeen;
TarnCtx *gObserver;
std::string gEntry;
Bool gOwnTrans;

void
OutputsThenDoneCb(TarnCtx *ctx, const char *opPath)
{
   std::string op = opPath;
   char buf[64];
   auto peek = [&](const std::string &p) {
      // Emptied first, so that an earlier value cannot be mistaken for this one; a failed read
      // shows as "?".
      buf[0] = '\0';
      return Tarn_Get(gObserver, p.c_str(), buf, sizeof buf) >= 0 ? std::string(buf) : "?";
   };
   if (gOwnTrans) {
      ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   }
   // A relative path works because the handler starts with its operation as the current path.
   ASSERT_EQ(Tarn_Set(ctx, "out/existingPath", "/x"), TARN_S_OK);
   gSeen.outBefore = peek(op + "out/existingPath");
   ASSERT_EQ(VMHSCmd_SetDone(ctx, opPath), TARN_S_OK);
   gSeen.statusAfterDone = peek(gEntry + "status");
   gSeen.outAfterDone = peek(op + "out/existingPath");
   /* The status write puts the current path back. */
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetAbsPath(ctx, "", cur), TARN_S_OK);
   EXPECT_EQ(std::string(cur), op);
   if (gOwnTrans) {
      ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   }
}

}  // namespace


TEST_F(CmdTest, StatusJoinsTheHandlersTransactionElseFollowsTheOutputs)
{
   Serve(kFile, "getWritablePath", OutputsThenDoneCb);
   gObserver = client;
   struct Case {
      Bool ownTrans;
      Seen want;
   } cases[] = {
      { FALSE, { "/x", "done", "/x" } },
      { TRUE, { "", "", "" } },
   };
   for (const Case &c : cases) {
      gOwnTrans = c.ownTrans;
      gSeen = Seen();
      std::string e = PostCmd("util/file/cmd/", "getWritablePath");
      // The handler reads this to find the status, so it must be set before the wait below turns
      // the loop.
      gEntry = e;
      ASSERT_TRUE(WaitStatus(e));
      // Without a transaction of its own, each write of the handler is visible to the client at
      // once. Inside one, all three looks find nothing, because outputs and status appear together
      // at the commit.
      EXPECT_EQ(gSeen.outBefore, c.want.outBefore) << (int)c.ownTrans;
      EXPECT_EQ(gSeen.statusAfterDone, c.want.statusAfterDone) << (int)c.ownTrans;
      EXPECT_EQ(gSeen.outAfterDone, c.want.outAfterDone) << (int)c.ownTrans;
      EXPECT_EQ(Get(e + "op/getWritablePath/out/existingPath"), "/x");
   }
}


TEST_F(CmdTest, StatusWrites)
{
   // No handler is registered for this operation here, so the test writes the statuses itself
   // through the client.
   std::string e = PostCmd("util/file/cmd/", "mv");
   std::string op = e + "op/mv/";
   EXPECT_EQ(VMHSCmd_SetProgress(client, op.c_str(), 40), TARN_S_OK);
   EXPECT_EQ(Get(e + "status"), "inProgress");
   EXPECT_EQ(Get(e + "status/inProgress/percentDone"), "40");

   std::string longText(2000, 'x');
   EXPECT_EQ(VMHSCmd_SetError(client, op.c_str(), TARN_E_PERMISSION, "%s!", longText.c_str()),
             TARN_S_OK);
   EXPECT_EQ(Get(e + "status"), "error");
   EXPECT_EQ(Get(e + "status/error/errCode"), "-37");
   // The formatted text is 2001 characters, longer than the buffer. It is cut to one less than the
   // buffer size, which loses the final exclamation mark, and the write still succeeds.
   EXPECT_EQ(Get(e + "status/error/errMsg"), std::string(VMHSCMD_ERRMSG_SIZE - 1, 'x'));

   /* A failed write leaves the status as it was. */
   EXPECT_LT(VMHSCmd_SetDone(client, "/nowhere/cmd/##1/op/mv/"), 0);
   // A failed write must also close any transaction it began, or the caller's next writes would
   // stay inside it.
   EXPECT_EQ(Tarn_InTransaction(client), TARN_S_FALSE);
}


TEST_F(CmdTest, AsyncLimitRefusesAtOnceAndTheCountReturnsToZero)
{
   Gate gate;
   gGate = &gate;
   Serve(kFile, "mkdir", GatedCb, TRUE);
   std::vector<std::string> entries;
   for (int i = 0; i < 10; i++) {
      entries.push_back(PostCmd("util/file/cmd/", "mkdir"));
   }
   // All ten must be parked before the next post, so that it is certain to meet a full house.
   ASSERT_TRUE(RunUntil([&] {
      std::lock_guard<std::mutex> l(gate.m);
      return gate.waiting == 10;
   }));
   std::string refused = PostCmd("util/file/cmd/", "mkdir");
   // The gate is still shut, so this status can only come from an immediate refusal, not from a
   // freed worker.
   ASSERT_TRUE(WaitStatus(refused));
   EXPECT_EQ(Get(refused + "status"), "error");
   EXPECT_EQ(Get(refused + "status/error/errCode"), "-43");
   EXPECT_EQ(Get(refused + "status/error/errMsg"),
             "Too many concurrent operations in progress. Please try again later");
   EXPECT_EQ(Get(entries[0] + "status"), "");

   gate.Open();
   for (const std::string &e : entries) {
      ASSERT_TRUE(WaitStatus(e));
      EXPECT_EQ(Get(e + "status"), "done");
   }
   // A handler writes its status before its worker is finished, so ten done entries do not yet
   // mean ten free places. The count itself is awaited, under the lock that guards it.
   ASSERT_TRUE(RunUntil([&] {
      std::lock_guard<std::mutex> l(vmhs->workerLock);
      return vmhs->workers == 0;
   }));
   std::string again = PostCmd("util/file/cmd/", "mkdir");
   ASSERT_TRUE(WaitStatus(again));
   EXPECT_EQ(Get(again + "status"), "done");
   // Ten parked runs and the one afterwards; the refused command never reached the handler.
   EXPECT_EQ(gRuns.Count(), 11u);
}


TEST_F(CmdTest, ExitWaitsForRunningWorkers)
{
   Gate gate;
   gGate = &gate;
   Serve(kFile, "mkdir", GatedCb, TRUE);
   std::string e = PostCmd("util/file/cmd/", "mkdir");
   ASSERT_TRUE(RunUntil([&] {
      std::lock_guard<std::mutex> l(gate.m);
      return gate.waiting == 1;
   }));
   // The exit blocks this thread, so another one has to open the gate. The delay lets the exit
   // begin while the worker is still parked.
   std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.Open();
   });
   VMHS_Exit(vmhs);
   // Keeps the fixture from using the instance again after this exit.
   vmhs = nullptr;
   // Checked before the join: the run is already recorded when the exit returns, which shows that
   // it waited.
   EXPECT_EQ(gRuns.Count(), 1u);
   opener.join();
   EXPECT_EQ(Get(e + "status"), "done");
}


namespace {

// The same fixture without the single-user flag, so a requester's identity matters.
struct MultiUserTest : CmdTest {
   uint32_t Flags() const override { return VMHS_FLAG_DAEMON; }
};

}  // namespace


TEST_F(MultiUserTest, NeedsIdentityNeverRunsForAnUnknownRequester)
{
   // One operation is synchronous and one asynchronous, so the refusal is checked on both routes.
   Serve(kFile, "ls", DoneCb, FALSE, TRUE);
   Serve(kFile, "mkdir", DoneCb, TRUE, TRUE);
   for (const char *op : { "ls", "mkdir" }) {
      std::string e = PostCmd("util/file/cmd/", op);
      ASSERT_TRUE(WaitStatus(e)) << op;
      EXPECT_EQ(Get(e + "status"), "error") << op;
      EXPECT_EQ(Get(e + "status/error/errCode"), std::to_string(TARN_E_INVALID_ARG)) << op;
   }
   EXPECT_EQ(gRuns.Count(), 0u);
}


TEST_F(CmdTest, RyxArgsAndRootPath)
{
   std::vector<std::string> words(101, "-s");
   std::vector<char *> args;
   for (std::string &w : words) {
      args.push_back(&w[0]);
   }
   args.push_back(nullptr);
   // Starting at the second element passes 100 words, the most accepted; the whole list has 101
   // and is refused.
   EXPECT_EQ(VMHS_SetRyxArgs(vmhs, &args[1]), TARN_S_OK);
   int n = 0;
   while (vmhs->ryxArgs[n] != NULL) {
      n++;
   }
   EXPECT_EQ(n, 100);
   EXPECT_EQ(VMHS_SetRyxArgs(vmhs, &args[0]), TARN_E_INVALID_ARG);
   // A refused list also drops the one stored before, and an empty list is accepted but kept as
   // NULL.
   EXPECT_EQ(vmhs->ryxArgs, nullptr);
   char *none[] = { nullptr };
   EXPECT_EQ(VMHS_SetRyxArgs(vmhs, none), TARN_S_OK);
   EXPECT_EQ(vmhs->ryxArgs, nullptr);
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(VMHS_GetRootPath(NULL, buf), TARN_E_INVALID_POINTER);
}

/*
 * Seeded mutations of commands and their inputs through the entry's fuzz
 * body, in four slices of the seeds so that none is a long test.
 */
struct CmdFuzzFixture : vmhstest::VmhsFixture {
   VMHSLaunchFn Launcher() const override { return VmhsCmdFuzzNoLaunch; }
   /* The disk library is the console's to start, before the host services. */
   void SetUp() override
   {
      ASSERT_TRUE(DiskLib_Init());
      VmhsFixture::SetUp();
   }
   void TearDown() override
   {
      // The reverse of the start: host services end while the disk library is still up.
      VmhsFixture::TearDown();
      DiskLib_Exit();
   }
};

struct CmdFuzzTest : CmdFuzzFixture, ::testing::WithParamInterface<size_t> {};

TEST_P(CmdFuzzTest, EveryPostedCommandEnds)
{
   std::string sandbox = home + "/sandbox";
   ASSERT_EQ(mkdir(sandbox.c_str(), 0700), 0);
   peers::Mutator m = {0xD1B54A32D192ED03ULL, 0, "/=\n#.ab01"};
   // The parameter picks one of four slices, so the four instances together cover the run.
   peers::RunSeededMutationsSlice(VmhsCmdFuzzSeeds(), 12, m, GetParam(), 4, [&](const std::string &in) {
      VmhsCmdFuzzOne(vmhs, poll, client, sandbox, (const uint8_t *)in.data(), in.size());
   });
}

// The end of the range is exclusive, giving slices 0 to 3. It must match the slice count passed in
// the test body.
INSTANTIATE_TEST_SUITE_P(Slices, CmdFuzzTest, ::testing::Range<size_t>(0, 4));

/* The same over the version-4 VM with its undo point (the older roads). */
struct LegacyCmdFuzzTest : CmdFuzzFixture {};

TEST_F(LegacyCmdFuzzTest, EveryPostedCommandEnds)
{
   std::string sandbox = home + "/sandbox";
   ASSERT_EQ(mkdir(sandbox.c_str(), 0700), 0);
   peers::Mutator m = {0x9E3779B97F4A7C15ULL, 0, "/=\n#.ab01"};
   peers::RunSeededMutations(VmhsCmdFuzzLegacySeeds(), 6, m, [&](const std::string &in) {
      // The final argument selects the legacy VM for the body; the other fuzz test leaves it at
      // its default.
      VmhsCmdFuzzOne(vmhs, poll, client, sandbox, (const uint8_t *)in.data(), in.size(), true);
   });
}
