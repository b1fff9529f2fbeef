/*
 * Snapshots and the run-as user over the server's Tarn tree: a VM handle
 * connected to the stand-in VM (ryxStub's "control"), and for each call a
 * fresh server-tarn stand-in (authdStubServer) holding VM 1, whose record
 * shows the commands it saw and the end of the connection.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mempool/mempool.h"
#include "poll/poll.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"
#include "tillerTestProcess.h"

namespace {

const char kConfig[] = "/vms/vm1/vm1.ryx";   /* VM 1 of the stand-in's tree */

struct TarnOpsTest : ::testing::Test {
   peers::TempDir tmp;
   TillerConnectParams *cp = nullptr;
   TillerVM *vm = nullptr;
   int calls = 0;

   static void SetUpTestSuite() { TillerTestProcessStart(); }

   void TearDown() override
   {
      Tiller_VMDestroy(vm);
      Tiller_ConnectParamsDestroy(cp);
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
      unsetenv("QARSEN_RYXSTUB_VM");
   }

   std::string Record() { return tmp / ("server" + std::to_string(calls)); }

   /* The server-tarn stand-in that the next call meets, with VM 1 and these options. */
   void Serve(const std::vector<std::string> &args)
   {
      calls++;
      std::vector<std::string> all = { "--vms", "1", "--vm-commands", "--cmd-record", Record() };
      all.insert(all.end(), args.begin(), args.end());
      TillerServe({ { "control", "lib/vmhostsvcs/tests/peers/ryxStub" },
                    { "server-tarn", "tests/peers/authdStubServer" } },
                  all);
   }

   /* A VM handle on VM 1 (or config), its product as given, with the handle's time-out. */
   bool Connect(const char *product = "Qarsen Host", int timeoutMs = 5000, const char *config = kConfig)
   {
      peers::WriteFile(tmp / "vm", std::string("product ") + product + "\nprodversion 1.0.0\n");
      setenv("QARSEN_RYXSTUB_VM", (tmp / "vm").c_str(), 1);
      Serve({});
      cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
      vm = Tiller_VMNewEx();
      Tiller_VMSetTimeout(vm, 10000);
      if (!Tiller_VMConnectEx(vm, cp, config, FALSE)) {
         return false;
      }
      Tiller_VMSetTimeout(vm, timeoutMs);
      return true;
   }

   std::string LastError(int *code = nullptr) { return TillerLastError(Tiller_VMGetLastError, vm, code); }

   /* What the stand-in recorded, once it saw the connection end (the private database gone). */
   std::string RecordAtClose()
   {
      std::string r;
      for (int64_t end = peers::NowMs() + 3000; peers::NowMs() < end;) {
         r = peers::ReadFile(Record());
         if (r.size() >= 7 && r.compare(r.size() - 7, 7, "closed\n") == 0) {
            break;
         }
         usleep(5000);
      }
      return r;
   }
};

/* The sockets this process holds (the VM handle's, and a server stream while one is open). */
std::set<std::string> Sockets()
{
   std::set<std::string> s;
   DIR *d = opendir("/proc/self/fd");
   for (struct dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
      char target[64] = "";
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "socket:", 7) == 0) {
         s.insert(target);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   return s;
}

/* Runs one call of the Tarn operations and checks that it leaves nothing behind. */
struct Call {
   const char *what;
   std::vector<std::string> server;
   std::function<bool(TillerVM *)> run;
   int code;
   const char *text;     /* the last error's text */
   const char *record;   /* what the server saw */
};

void ExpectCall(TarnOpsTest &t, const Call &c)
{
   SCOPED_TRACE(c.what);
   t.Serve(c.server);
   std::set<std::string> sockets = Sockets();
   EXPECT_EQ(c.run(t.vm), c.code == 0);
   int code = 1;
   EXPECT_EQ(t.LastError(&code), c.text);
   EXPECT_EQ(code, c.code);
   EXPECT_EQ(t.vm->currentState, nullptr);
   EXPECT_EQ(t.RecordAtClose(), c.record);
   EXPECT_EQ(Sockets(), sockets) << "the private database's stream is gone";
}

TEST_F(TarnOpsTest, SnapshotCommandsEndAsTheServerSays)
{
   ASSERT_TRUE(Connect()) << LastError();
   const Call calls[] = {
      { "create", {}, Tiller_VMCreateSnapshot, 0, "Success", "/vm/#1/ createSnapshot\nclosed\n" },
      { "revert", {}, Tiller_VMRevertSnapshot, 0, "Success", "/vm/#1/ revertToSnapshot\nclosed\n" },
      { "delete", {}, Tiller_VMDeleteSnapshot, 0, "Success", "/vm/#1/ removeSnapshot\nclosed\n" },
   };
   for (const Call &c : calls) {
      ExpectCall(*this, c);
   }
}

TEST_F(TarnOpsTest, ASnapshotCommandsErrorKeepsTheServersMessage)
{
   ASSERT_TRUE(Connect()) << LastError();
   ExpectCall(*this, { "error", { "--snapshot-error", "-5:disk is full" }, Tiller_VMCreateSnapshot,
                       -999, "Unknown error: disk is full", "/vm/#1/ createSnapshot\nclosed\n" });
}

TEST_F(TarnOpsTest, ASnapshotCommandNeverAnsweredTimesOut)
{
   /* The time-out covers the server's start, the mounts and the command. */
   ASSERT_TRUE(Connect("Qarsen Host", 2000)) << LastError();
   int64_t start = peers::NowMs();
   ExpectCall(*this, { "never", { "--snapshot-never" }, Tiller_VMDeleteSnapshot, -7,
                       "Timeout: Timeout waiting for command to complete\n",
                       "/vm/#1/ removeSnapshot\nclosed\n" });
   EXPECT_LT(peers::NowMs() - start, 4500);
}

TEST_F(TarnOpsTest, SnapshotItemsAreCounted)
{
   ASSERT_TRUE(Connect()) << LastError();
   for (int items : { 0, 2 }) {
      Bool has = items == 0;
      ExpectCall(*this, { "has", { "--snapshots", std::to_string(items) },
                          [&has](TillerVM *vm) { return Tiller_VMHasSnapshot(vm, &has) != 0; }, 0,
                          "Success", "closed\n" });
      EXPECT_EQ(has != 0, items > 0);
   }
}

TEST_F(TarnOpsTest, TheRunAsUserIsRead)
{
   ASSERT_TRUE(Connect()) << LastError();
   for (const char *user : { "bob", "" }) {
      char *name = nullptr;
      std::vector<std::string> server;
      if (user[0] != '\0') {
         server = { "--runas", user };
      }
      ExpectCall(*this, { "run-as", server,
                          [&name](TillerVM *vm) { return Tiller_VMGetRunAsUser(vm, &name) != 0; }, 0,
                          "Success", "closed\n" });
      EXPECT_STREQ(name, user[0] != '\0' ? user : nullptr);
      Tiller_Free(name);
   }
}

TEST_F(TarnOpsTest, TheRunAsUserIsSetAndUnset)
{
   ASSERT_TRUE(Connect()) << LastError();
   ExpectCall(*this, { "set", { "--runas", "bob" },
                       [](TillerVM *vm) { return Tiller_VMSetRunAsUser(vm, "carol", "s3cret", TRUE) != 0; },
                       0, "Success", "/vm/#1/ set carol check 1 with password\nclosed\n" });
   ExpectCall(*this, { "unset", { "--runas", "bob" },
                       [](TillerVM *vm) { return Tiller_VMSetRunAsUser(vm, nullptr, nullptr, FALSE) != 0; },
                       0, "Success", "/vm/#1/ unset\nclosed\n" });
}

/*
 * Looks through the pool's free blocks for a secret on every pass of the
 * loop that the call's waits run: a pipe that always has a byte to read
 * wakes the main and IPC loops each time.
 */
struct TtFreedSecretWatch {
   static constexpr PollClassSet kClasses = 0x80000003u;
   std::string secret;
   int fds[2] = { -1, -1 };
   int scans = 0;
   bool foundFreed = false;

   static void Scan(void *data)
   {
      TtFreedSecretWatch *w = (TtFreedSecretWatch *)data;
      w->scans++;
      w->foundFreed = w->foundFreed || MemPool_StdHeapHolds(w->secret.data(), w->secret.size(), TRUE);
   }
   bool Start()
   {
      if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) {
         return false;
      }
      return Poll_Callback(kClasses, POLL_FLAG_PERIODIC | POLL_FLAG_READ, Scan, this, POLL_DEVICE, fds[0],
                           NULL) == QARSEN_STATUS_SUCCESS;
   }
   ~TtFreedSecretWatch()
   {
      if (fds[0] >= 0) {
         Poll_CallbackRemove(kClasses, POLL_FLAG_PERIODIC | POLL_FLAG_READ, Scan, this, POLL_DEVICE);
         close(fds[0]);
         close(fds[1]);
      }
   }
};

/*
 * The password passes through the private database's values and updates:
 * no copy of it that the database let go of keeps it, while the call runs
 * or after it.
 */
TEST_F(TarnOpsTest, TheRunAsPasswordLeavesNoCopyInThePool)
{
   ASSERT_TRUE(Connect()) << LastError();
   TtFreedSecretWatch watch;
   watch.secret = "run-as pw " + std::to_string(getpid());
   ASSERT_TRUE(watch.Start());
   ExpectCall(*this, { "set", { "--runas", "bob" },
                       [&](TillerVM *vm) { return Tiller_VMSetRunAsUser(vm, "carol", watch.secret.c_str(), FALSE) != 0; },
                       0, "Success", "/vm/#1/ set carol check 0 with password\nclosed\n" });
   EXPECT_GT(watch.scans, 0);
   EXPECT_FALSE(watch.foundFreed);
   EXPECT_FALSE(MemPool_StdHeapHolds(watch.secret.data(), watch.secret.size(), FALSE));
}

TEST_F(TarnOpsTest, OnlyARegisteredVMOfTheHostProductIsServed)
{
   ASSERT_TRUE(Connect()) << LastError();
   ExpectCall(*this, { "unregistered", { "--unregistered" }, Tiller_VMCreateSnapshot, -11,
                       "No such virtual machine: VM is not registered", "closed\n" });

   Tiller_VMDestroy(vm);
   Tiller_ConnectParamsDestroy(cp);
   ASSERT_TRUE(Connect("Qarsen KTV Server")) << LastError();
   std::set<std::string> sockets = Sockets();
   Bool has = FALSE;
   EXPECT_FALSE(Tiller_VMHasSnapshot(vm, &has));
   EXPECT_EQ(LastError(), "Version mismatch: The requested operation could not be completed "
                          "because it is not supported for Qarsen KTV Server 1.0.0\n");
   EXPECT_EQ(Sockets(), sockets) << "no server connection was made";

   Tiller_VMDisconnect(vm);
   EXPECT_FALSE(Tiller_VMSetRunAsUser(vm, "carol", "s3cret", FALSE));
   int code = 0;
   LastError(&code);
   EXPECT_EQ(code, -5);
}

TEST_F(TarnOpsTest, AVMRegisteredAfterOthersIsFound)
{
   ASSERT_TRUE(Connect("Qarsen Host", 5000, "/vms/vm3/vm3.ryx")) << LastError();
   ExpectCall(*this, { "third", { "--vms", "3" }, Tiller_VMCreateSnapshot, 0, "Success",
                       "/vm/#3/ createSnapshot\nclosed\n" });
}

TEST_F(TarnOpsTest, ARefusedServerConnectionKeepsTheDaemonsText)
{
   ASSERT_TRUE(Connect()) << LastError();
   /* The daemon now refuses the server's service; the VM's session stays. */
   setenv("QARSEN_AUTHD_STUB_OPTS", "--reply\x1fGLOBAL=550 No such service\x1f", 1);
   std::set<std::string> sockets = Sockets();
   EXPECT_FALSE(Tiller_VMCreateSnapshot(vm));
   int code = 0;
   EXPECT_EQ(LastError(&code), "Permission denied: 550 No such service");
   EXPECT_EQ(code, -4);
   EXPECT_EQ(vm->currentState, nullptr);
   EXPECT_EQ(Sockets(), sockets);
   EXPECT_TRUE(Tiller_VMIsConnected(vm));
}

}  // namespace
