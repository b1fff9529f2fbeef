/*
 * The remote proxy against its stand-in (tests/peers/remoteProxyStub on a
 * free loopback port): connect, open with the state word, power requests,
 * what the receive loop skips and what makes it close, request layouts
 * unpacked by python3 struct, and seeded mutations through the fuzz body.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorProxy.h"
#include "kilnorLibFixture.h"
#include "kilnorProxyFuzzBody.h"

namespace {

using kilnortest::LibFixture;

/* The stand-in, started with its options; stopped when this goes. */
struct Stub {
   // Stays -1 when the pipe or the fork fails. The destructor acts only on values above 0, as kill
   // with -1 would signal every process the user may signal.
   pid_t pid = -1;
   // Stays 0 until the child has printed its port line, so 0 means that it did not start.
   int port = 0;

   explicit Stub(const std::vector<std::string> &args)
   {
      std::string path = peers::BinDir() + "/apps/lib/kilnor/tests/peers/remoteProxyStub";
      int out[2];
      if (pipe(out) != 0) {
         return;
      }
      pid = fork();
      if (pid == 0) {
         // Descriptor 1 becomes the child's only hold on the pipe once both originals are closed,
         // so the parent sees the end of the pipe when the child dies.
         dup2(out[1], 1);
         close(out[0]);
         close(out[1]);
         // These pointers refer to the strings in path and args, which stay alive until execv
         // replaces the process. The list must end with a null pointer.
         std::vector<char *> argv = {(char *)path.c_str()};
         for (const std::string &a : args) {
            argv.push_back((char *)a.c_str());
         }
         argv.push_back(nullptr);
         execv(path.c_str(), argv.data());
         // Reached only if execv fails. _exit leaves out the exit handlers and buffered output
         // that the fork copied from the test process.
         _exit(127);
      }
      // With this end still open in the parent, a child that died early would give no end of file,
      // and the loop below would sit out its whole timeout.
      close(out[1]);
      std::string line;
      struct pollfd p = {out[0], POLLIN, 0};
      char c;
      // Reads byte by byte up to the newline. It also ends when the pipe closes or when no byte
      // comes for 10 seconds; the limit applies to each byte, not to the line.
      while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 &&
             read(out[0], &c, 1) == 1) {
         line += c;
      }
      close(out[0]);
      sscanf(line.c_str(), "PORT %d", &port);
   }
   // Waits for the child to be gone, not just signalled. ConnectFailures counts on this: the port
   // has no listener once the object is destroyed.
   ~Stub()
   {
      if (pid > 0) {
         kill(pid, SIGTERM);
         waitpid(pid, nullptr, 0);
      }
   }
};

// The outcome of a finished job. The handle stays 0 unless err is KILNOR_OK.
struct Result {
   KilnorError err = -1;
   KilnorHandle handle = 0;   /* referenced; released by the test */
};

// Sets up the proxy on top of the running library for each test. The helpers turn the asynchronous
// calls into blocking ones: each makes a job, starts the call with it and lets Collect wait for
// the end.
struct ProxyTest : LibFixture {
   void SetUp() override
   {
      LibFixture::SetUp();
      KilnorProxy_Setup();
   }

   /* Waits without blocking for ever; false on timeout. */
   static bool Wait(KilnorHandle job, int ms = 10000)
   {
      // Asks every 2 ms until the deadline. A failing query counts as not done, so a bad job
      // handle ends as a timeout.
      for (int64_t end = peers::NowMs() + ms; peers::NowMs() < end; usleep(2000)) {
         Bool done = FALSE;
         if (KilnorJob_IsDone(job, &done) == KILNOR_OK && done) {
            return true;
         }
      }
      return false;
   }

   /* The job's error and the handle in property id. */
   static Result Collect(KilnorHandle job, int id)
   {
      // Takes over the job: it is released here and must not be used by the caller afterwards.
      Result r;
      // An expectation, not an assertion, because gtest assertions can't be used in a function
      // that returns a value. After a timeout the code below still runs.
      EXPECT_TRUE(Wait(job));
      // Starts as an error, so a property read that leaves it alone is not taken for KILNOR_OK.
      int32_t code = -1;
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &code, 0);
      r.err = code;
      if (code == KILNOR_OK) {
         Kilnor_GetProperties(job, id, &r.handle, 0);
      }
      Kilnor_ReleaseHandle(job);
      return r;
   }

   // The call's own return value is not looked at; the error is expected to come through the job,
   // even for a bad argument such as a null name.
   Result Connect(const char *name, int port)
   {
      KilnorHandle job = NewJob();
      Kilnor_ConnectRemoteProxy(name, (uint16_t)port, job);
      return Collect(job, KILNOR_PROPERTY_JOB_PROXY_HOST);
   }

   Result OpenVM(KilnorHandle proxyHost, const char *objectFile, const char *cfg,
                 uint32_t options = 0)
   {
      KilnorHandle job = NewJob();
      KilnorVM_Open(proxyHost, objectFile, cfg, options, nullptr, job);
      return Collect(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE);
   }

   /* Connects to the stand-in and opens one VM through it. */
   Result ConnectAndOpen(Stub &stub, const char *objectFile = "/vms/a/a.ryxf",
                         const char *cfg = "/vms/a/a.ryx", uint32_t options = 0)
   {
      Result h = Connect("127.0.0.1", stub.port);
      EXPECT_EQ(h.err, KILNOR_OK);
      Result v = OpenVM(h.handle, objectFile, cfg, options);
      // The caller gets only the VM. The tests go on sending requests through it, so an open VM
      // has to work without the caller's reference to the proxy host.
      Kilnor_ReleaseHandle(h.handle);
      return v;
   }

   static KilnorVM *VM(KilnorHandle h)
   {
      KilnorVM *vm = nullptr;
      KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM, (void **)&vm);
      return vm;
   }

   // Reads the word under the record's lock, since replies are handled while the test thread
   // merely sleeps in Wait, that is, on other threads.
   static uint32_t State(KilnorHandle h)
   {
      KilnorHandleRecord *rec = KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM, nullptr);
      KilnorRecordLock lock(rec);
      return VM(h)->state;
   }

   /* The requests the stand-in recorded, as bytes. */
   static std::vector<std::string> Recorded(const std::string &path)
   {
      // Each line of the file is one request in hex, two digits a byte: "0100d0" gives the three
      // bytes 01 00 d0. A single digit left at the end is dropped, and a file that can't be opened
      // gives an empty list.
      std::vector<std::string> out;
      std::ifstream f(path);
      std::string hex;
      while (std::getline(f, hex)) {
         std::string bytes;
         for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += (char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
         }
         out.push_back(bytes);
      }
      return out;
   }

   /* Runs a python3 program with argument arg; its standard output. */
   std::string Python(const std::string &program, const std::string &arg)
   {
      // Script path and argument are put between single quotes for the shell, so neither may
      // contain one. Only standard output is collected: when an assert in the program fails, its
      // message goes to standard error and the caller's comparison fails on the missing output.
      std::string script = Write("check.py", program);
      std::string cmd = "python3 '" + script + "' '" + arg + "'";
      FILE *p = popen(cmd.c_str(), "r");
      std::string out;
      char buf[256];
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
         out += buf;
      }
      if (p != nullptr) {
         pclose(p);
      }
      return out;
   }
};

/* A power operation as the power side queues it: options in word 0, sent through the proxy. */
struct PowerCall {
   KilnorAsyncOwner owner = {};
   KilnorHandle job = 0;
};

// The run step of an operation. It only sends; the job ends later, through the completion
// function, when the reply comes or the connection is lost.
int
SendThroughProxy(KilnorAsyncOp *op)
{
   KilnorProxy_SendPowerOp(op);
   return 0;
}

// Queues one power operation on the VM and blocks until its job has ended.
Result
RunPowerOp(KilnorHandle vm, int type, uint32_t options)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr);
   // The operation is given this object's address, so it is static and still exists if the wait
   // times out first. All calls share it, so two calls must not overlap.
   static KilnorAsyncOwner owner;
   owner.record = rec;
   KilnorHandle job = 0;
   EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
   KilnorAsyncOp *op =
      KilnorAsyncOp_Create(type, SendThroughProxy, KilnorAsyncOp_CompleteJob, &owner, job);
   // Set before the start, because the operation may run on another thread from then on.
   op->words[0] = (intptr_t)options;
   KilnorAsyncOp_Start(op);
   return ProxyTest::Collect(job, KILNOR_PROPERTY_JOB_HANDLE);
}

/* Unpacks a recorded request with struct and prints its fields. */
const char *kUnpackRequest = R"PY(
import struct, sys
b = bytes.fromhex(sys.argv[1])
magic, version, hlen, blen, flags, opcode, hopts, mark, cookie, arg = \
    struct.unpack_from('<IHIIBIIIII', b, 0)
assert magic == 0xd00d0001 and version == 2 and hlen == 35 and flags == 1, b[:15]
assert hlen + blen == len(b) and mark == 0xffffffff and hopts == 0 and arg == 0
(options,) = struct.unpack_from('<I', b, 35)
out = ['op=%d' % opcode, 'size=%d' % len(b), 'options=%#x' % options, 'cookie=%d' % (cookie != 0)]
if opcode == 46:
    paths = b[39:]
    assert paths.endswith(b'\0') and paths.count(b'\0') == 2, paths
    obj, cfg, _ = paths.split(b'\0')
    out += ['obj=' + obj.decode(), 'cfg=' + cfg.decode()]
print(' '.join(out))
)PY";

// Turns a recorded request into an argument for the python program. The loop variable is unsigned
// so that a byte such as 0xd0 prints as "d0" and is not sign-extended to ffffffd0, which the
// three-byte buffer would cut to "ff".
std::string
Hex(const std::string &bytes)
{
   std::string out;
   char buf[3];
   for (unsigned char c : bytes) {
      snprintf(buf, sizeof buf, "%02x", c);
      out += buf;
   }
   return out;
}

TEST_F(ProxyTest, OpenSendsBothPathsAndTakesTheStateWord)
{
   std::string record = Path("requests");
   // The sizes follow from the layout: 35 bytes of header, 4 of options, then both paths with
   // their NULs. The first case gives 35 + 4 + 14 + 13 = 66, the second 35 + 4 + 1 + 11 = 51.
   struct Case {
      const char *obj;
      const char *cfg;
      uint32_t options;
      uint32_t state;
      std::string expected;
   } cases[] = {
      {"/vms/a/a.ryxf", "/vms/a/a.ryx", 0x20, 0x8,
       "op=46 size=66 options=0x20 cookie=1 obj=/vms/a/a.ryxf cfg=/vms/a/a.ryx\n"},
      /* A missing path goes as an empty one. */
      {nullptr, "/vms/b.ryx", 0x0, 0x22,
       "op=46 size=51 options=0x0 cookie=1 obj= cfg=/vms/b.ryx\n"},
   };
   for (const Case &c : cases) {
      // Both cases name the same record file and each expects exactly one request in it, so the
      // earlier one has to go first.
      unlink(record.c_str());
      Stub stub({"--state", std::to_string(c.state), "--record", record});
      ASSERT_GT(stub.port, 0);
      Result v = ConnectAndOpen(stub, c.obj, c.cfg, c.options);
      ASSERT_EQ(v.err, KILNOR_OK) << c.cfg;
      ASSERT_NE(v.handle, 0);
      EXPECT_EQ(State(v.handle), c.state);
      std::vector<std::string> requests = Recorded(record);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(Python(kUnpackRequest, Hex(requests[0])), c.expected);
      Kilnor_ReleaseHandle(v.handle);
   }
}

TEST_F(ProxyTest, PowerRequestsReachTheProxyAndSetTheState)
{
   std::string record = Path("requests");
   Stub stub({"--state", "0", "--record", record});
   Result v = ConnectAndOpen(stub);
   ASSERT_EQ(v.err, KILNOR_OK);
   KilnorVM *vm = VM(v.handle);
   // An assertion, since the power-on below is called through this pointer.
   ASSERT_NE(vm->proxyOps, nullptr);

   KilnorHandle job = NewJob();
   KilnorHandleRecord *rec = KilnorHandle_Find(v.handle, KILNOR_HANDLETYPE_VM, nullptr);
   // The power-on goes through the VM's own table of operations, while the later steps queue
   // theirs with RunPowerOp. Both ways have to give the same request layout.
   ASSERT_EQ(vm->proxyOps->powerOn(v.handle, rec, KILNOR_POWERON_HEADLESS, 7, 0, 0, job),
             KILNOR_OK);
   EXPECT_EQ(Collect(job, KILNOR_PROPERTY_JOB_HANDLE).err, KILNOR_OK);
   // Masking both bits and comparing with one checks two things at once: powered on is set and
   // powering on is cleared.
   EXPECT_EQ(State(v.handle) & (KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_POWERING_ON),
             (uint32_t)KILNOR_VMSTATE_POWERED_ON);

   // The steps run in this order, and the list of expected requests below follows it: operation 2,
   // then 3, then 1.
   struct Step {
      int type;
      uint32_t options;
      uint32_t setBit;
   } steps[] = {
      {KILNOR_VMPOWER_RESET, KILNOR_POWEROP_HARD, KILNOR_VMSTATE_POWERED_ON},
      {KILNOR_VMPOWER_SUSPEND, KILNOR_POWEROP_SOFT, KILNOR_VMSTATE_SUSPENDED},
      {KILNOR_VMPOWER_OFF, KILNOR_POWEROP_HARD, KILNOR_VMSTATE_POWERED_OFF},
   };
   for (const Step &s : steps) {
      EXPECT_EQ(RunPowerOp(v.handle, s.type, s.options).err, KILNOR_OK) << s.type;
      EXPECT_NE(State(v.handle) & s.setBit, 0u) << s.type;
   }

   std::vector<std::string> requests = Recorded(record);
   // One open, one power-on and the three steps.
   ASSERT_EQ(requests.size(), 5u);
   const char *expected[] = {
      "op=0 size=39 options=0x80 cookie=1\n", "op=2 size=39 options=0x2 cookie=1\n",
      "op=3 size=39 options=0x1 cookie=1\n", "op=1 size=39 options=0x2 cookie=1\n"};
   // Request 0 is the open, which the previous test checks, hence the i + 1. Each power request is
   // 35 bytes of header and 4 of options, 39 in all.
   for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(Python(kUnpackRequest, Hex(requests[i + 1])), expected[i]);
   }
   Kilnor_ReleaseHandle(v.handle);
}

TEST_F(ProxyTest, FailedPowerOnClearsThePendingBit)
{
   Stub stub({"--state", "0x2", "--power-error", "3006"});
   Result v = ConnectAndOpen(stub);
   ASSERT_EQ(v.err, KILNOR_OK);
   KilnorHandle job = NewJob();
   KilnorHandleRecord *rec = KilnorHandle_Find(v.handle, KILNOR_HANDLETYPE_VM, nullptr);
   VM(v.handle)->proxyOps->powerOn(v.handle, rec, 0, 0, 0, 0, job);
   EXPECT_EQ(Collect(job, KILNOR_PROPERTY_JOB_HANDLE).err, KILNOR_VM_NOT_RUNNING);
   // Compares the whole word: the powering-on bit must be gone again and the powered-off state
   // from the open (0x2) must be as before.
   EXPECT_EQ(State(v.handle), (uint32_t)KILNOR_VMSTATE_POWERED_OFF);
   Kilnor_ReleaseHandle(v.handle);
}

TEST_F(ProxyTest, NoiseBeforeTheReplyIsSkipped)
{
   std::vector<std::vector<std::string>> noises = {
      {"--garbage"}, {"--request"}, {"--unknown-cookie"},
      {"--garbage", "--request", "--unknown-cookie"}};
   for (std::vector<std::string> args : noises) {
      args.insert(args.end(), {"--state", "0x8"});
      Stub stub(args);
      Result v = ConnectAndOpen(stub);
      ASSERT_EQ(v.err, KILNOR_OK) << args[0];
      EXPECT_EQ(State(v.handle), (uint32_t)KILNOR_VMSTATE_POWERED_ON) << args[0];
      /* The loop is still in step: a power request after the noise completes too. */
      EXPECT_EQ(RunPowerOp(v.handle, KILNOR_VMPOWER_RESET, 0).err, KILNOR_OK) << args[0];
      EXPECT_TRUE(KilnorProxy_IsConnected(v.handle));
      Kilnor_ReleaseHandle(v.handle);
   }
}

TEST_F(ProxyTest, BrokenConnectionsFailTheOpen)
{
   // Three kinds of failure are told apart: a lost or unusable connection gives the cannot-connect
   // error, an open reply with too short a body gives the message-body error, and an error code
   // sent by the proxy (4000) is passed on unchanged.
   struct Case {
      std::vector<std::string> args;
      KilnorError expected;
   } cases[] = {
      {{"--oversize", "43:0x1000000"}, KILNOR_ERROR_CANNOT_CONNECT_TO_VM},
      /* 0xffffffff + 0x20 wraps to 31 in 32 bits. */
      {{"--oversize", "0xffffffff:0x20"}, KILNOR_ERROR_CANNOT_CONNECT_TO_VM},
      {{"--hangup", "46"}, KILNOR_ERROR_CANNOT_CONNECT_TO_VM},
      {{"--short-open"}, KILNOR_INVALID_MESSAGE_BODY},
      {{"--open-error", "4000"}, 4000},
   };
   for (const Case &c : cases) {
      Stub stub(c.args);
      Result v = ConnectAndOpen(stub);
      EXPECT_EQ(v.err, c.expected) << c.args[0];
      EXPECT_EQ(v.handle, 0) << c.args[0];
   }
}

TEST_F(ProxyTest, ConnectFailures)
{
   // Without a job the error can only be the return value; the next line expects the same error
   // through a job.
   EXPECT_EQ(Kilnor_ConnectRemoteProxy(nullptr, 1, 0), KILNOR_INVALID_ARG);
   EXPECT_EQ(Connect(nullptr, 1).err, KILNOR_INVALID_ARG);

   int port;
   {
      Stub gone({});
      port = gone.port;
   }
   Result r = Connect("127.0.0.1", port);
   EXPECT_EQ(r.err, KILNOR_ERROR_CANNOT_CONNECT_TO_HOST);
   EXPECT_EQ(r.handle, 0);

   /* The library's own host is no proxy host. */
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, nullptr);
   EXPECT_EQ(KilnorProxy_OpenVM(hostRec, "/a.ryxf", "/a.ryx", 0, 0), KILNOR_INVALID_ARG);
}

TEST_F(ProxyTest, ProxyGoingAwayEndsWaitingOperations)
{
   Stub stub({"--state", "0x8", "--hangup", "1", "--silent", "2"});
   Result v = ConnectAndOpen(stub);
   ASSERT_EQ(v.err, KILNOR_OK);
   KilnorHandle resetJob = NewJob();
   KilnorHandleRecord *rec = KilnorHandle_Find(v.handle, KILNOR_HANDLETYPE_VM, nullptr);
   // Separate from the owner in RunPowerOp, which is filled in again while the reset is still
   // waiting.
   static KilnorAsyncOwner owner;
   owner.record = rec;
   KilnorAsyncOp *reset = KilnorAsyncOp_Create(KILNOR_VMPOWER_RESET, SendThroughProxy,
                                               KilnorAsyncOp_CompleteJob, &owner, resetJob);
   // Started by hand because RunPowerOp would block on a reply that never comes.
   KilnorAsyncOp_Start(reset);
   /* The reset waits unanswered; the power-off makes the proxy hang up. */
   EXPECT_EQ(RunPowerOp(v.handle, KILNOR_VMPOWER_OFF, 0).err, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   // No reply ever names the reset, so its job can end only through the loss of the connection.
   EXPECT_EQ(Collect(resetJob, KILNOR_PROPERTY_JOB_HANDLE).err,
             KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   EXPECT_FALSE(KilnorProxy_IsConnected(v.handle));
   /* Without a connection nothing is sent. */
   EXPECT_EQ(RunPowerOp(v.handle, KILNOR_VMPOWER_OFF, 0).err, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   Kilnor_ReleaseHandle(v.handle);
}

TEST_F(ProxyTest, MessageLengthIsBoundedWithoutWrapAround)
{
   // The rows sit on the limits: 15 is the shortest header and 14 is malformed; a sum equal to the
   // maximum passes and one byte more is too long. 0x80000000 twice would wrap to 0 in 32 bits and
   // look short.
   struct Case {
      uint32_t magic;
      uint16_t version;
      uint32_t header;
      uint32_t body;
      int expected;
      uint32_t total;
   } cases[] = {
      {KILNOR_MSG_MAGIC, 2, 43, 4, KILNOR_PROXY_PREFIX_OK, 47},
      {KILNOR_MSG_MAGIC, 2, 15, 0, KILNOR_PROXY_PREFIX_OK, 15},
      {KILNOR_MSG_MAGIC, 2, 43, KILNOR_PROXY_MAX_MESSAGE - 43, KILNOR_PROXY_PREFIX_OK,
       KILNOR_PROXY_MAX_MESSAGE},
      {KILNOR_MSG_MAGIC, 2, 43, KILNOR_PROXY_MAX_MESSAGE - 42, KILNOR_PROXY_PREFIX_TOO_LONG, 0},
      {KILNOR_MSG_MAGIC, 2, 0xffffffffu, 0x20, KILNOR_PROXY_PREFIX_TOO_LONG, 0},
      {KILNOR_MSG_MAGIC, 2, 0x80000000u, 0x80000000u, KILNOR_PROXY_PREFIX_TOO_LONG, 0},
      {KILNOR_MSG_MAGIC, 2, 14, 0, KILNOR_PROXY_PREFIX_MALFORMED, 0},
      {KILNOR_MSG_MAGIC, 1, 43, 0, KILNOR_PROXY_PREFIX_MALFORMED, 0},
      {0xd00d0002u, 2, 43, 0, KILNOR_PROXY_PREFIX_MALFORMED, 0},
   };
   for (const Case &c : cases) {
      uint8_t p[KILNOR_MSG_PREFIX_SIZE] = {};
      KilnorMsg_Put32(p, KILNOR_MSG_OFF_MAGIC, c.magic);
      KilnorMsg_Put16(p, KILNOR_MSG_OFF_VERSION, c.version);
      KilnorMsg_Put32(p, KILNOR_MSG_OFF_HEADER_LENGTH, c.header);
      KilnorMsg_Put32(p, KILNOR_MSG_OFF_BODY_LENGTH, c.body);
      // Starts at 1 to show that a refused prefix sets the total to 0 instead of leaving it alone.
      uint32_t total = 1;
      EXPECT_EQ(KilnorProxy_MessageLength(p, &total), c.expected) << c.header << "+" << c.body;
      EXPECT_EQ(total, c.total) << c.header << "+" << c.body;
   }
}

/* Replies packed by python3 struct, fed straight into an attached VM. */
TEST_F(ProxyTest, RepliesPackedByStructAreRead)
{
   std::string bytesPath = Path("replies");
   Python(R"PY(
import struct, sys
def prefix(hlen, blen, flags):
    return struct.pack('<IHIIB', 0xd00d0001, 2, hlen, blen, flags)
def reply(cookie, error, body=b''):
    return (prefix(43, len(body), 0) +
            struct.pack('<IIIIIII', cookie, 0, 0, 0xffffffff, error, 0, 0) + body)
out = bytes(range(15))                                       # garbage prefix
out += prefix(35, 3, 1) + struct.pack('<IIIII', 7, 0, 0xffffffff, 1, 0) + b'abc'   # a request
out += reply(99, 0, struct.pack('<I', 0x8))                  # no such operation
out += reply(1, 0, struct.pack('<I', 0x28))                  # the open's state word
open(sys.argv[1], 'wb').write(out)
)PY",
          bytesPath);
   std::string bytes = peers::ReadFile(bytesPath);
   // 15 bytes of garbage, a request of 35 + 3, and two replies of 43 + 4. This also stops the test
   // here if the python program wrote nothing.
   ASSERT_EQ(bytes.size(), 15u + 38 + 47 + 47);

   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   KilnorHandle vm = 0;
   KilnorHandleRecord *rec = KilnorVM_New(nullptr, nullptr, &vm, nullptr);
   ASSERT_EQ(KilnorProxy_AttachVM(vm, sv[0]), KILNOR_OK);
   /* A second attach is refused. */
   int spare[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, spare), 0);
   EXPECT_EQ(KilnorProxy_AttachVM(vm, spare[0]), KILNOR_INVALID_ARG);
   close(spare[1]);

   KilnorHandle job = NewJob();
   static KilnorAsyncOwner owner;
   // Static because a lambda used as a plain function pointer can't capture anything.
   static std::atomic<bool> tracked;
   owner.record = rec;
   // Set on every run, since the initialisation of a static happens only once per process.
   tracked = false;
   KilnorAsyncOp *op = KilnorAsyncOp_Create(
      KILNOR_PROXY_OPEN_VM,
      [](KilnorAsyncOp *o) {
         // The first operation tracked on a connection gets cookie 1, the one that the last packed
         // reply names.
         EXPECT_EQ(KilnorProxy_TrackOperation(o), 1u);
         tracked = true;
         return 0;
      },
      KilnorAsyncOp_CompleteJob, &owner, job);
   KilnorAsyncOp_Start(op);
   // The operation must be tracked before the bytes are written. Otherwise the reply for cookie 1
   // would find no operation and be skipped, and the job would never end.
   for (int64_t end = peers::NowMs() + 10000; !tracked && peers::NowMs() < end;) {
      usleep(1000);
   }
   ASSERT_TRUE(tracked);
   ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
   EXPECT_EQ(Collect(job, KILNOR_PROPERTY_JOB_HANDLE).err, KILNOR_OK);
   // 0x28 comes from the reply for cookie 1. A state of 0x8 would mean that the reply for cookie
   // 99 had been applied.
   EXPECT_EQ(State(vm), 0x28u);
   EXPECT_TRUE(KilnorProxy_IsConnected(vm));
   close(sv[1]);
   Kilnor_ReleaseHandle(vm);
}

TEST_F(ProxyTest, SeededMutationsKeepTheLoopSound)
{
   // Builds a reply without a request to answer, so the cookie is written in afterwards. The
   // message is copied into the string and freed here.
   auto reply = [](uint32_t cookie, uint32_t error, const std::string &body) {
      uint8_t *m = KilnorMsg_NewReply(nullptr, error, 0, 0, (uint32_t)body.size(),
                                      body.data(), nullptr);
      KilnorMsg_Put32(m, KILNOR_MSG_REP_OFF_COOKIE, cookie);
      std::string s((char *)m, KILNOR_MSG_REPLY_HEADER_SIZE + body.size());
      free(m);
      return s;
   };
   // The length is given because the constructor would otherwise stop at the first NUL and keep
   // one byte of the four.
   std::string state("\x08\x00\x00\x00", 4);
   // Cookies 1 to 4 are the four operations waiting in the fuzz body, 1 being the open. The seeds
   // cover all replies in order, garbage first, an open reply without its state word, errors out
   // of order, and a reply cut off after its 15-byte prefix.
   std::vector<std::string> seeds = {
      reply(1, 0, state) + reply(2, 0, "") + reply(3, 0, "") + reply(4, 0, ""),
      std::string(15, 'x') + reply(1, 0, state),
      reply(1, 0, ""),
      reply(2, 3006, "oops") + reply(1, 4000, state),
      reply(1, 0, state).substr(0, 15),
   };
   // A fixed seed gives the same mutations on every run, so a failure can be repeated.
   std::mt19937 rng(36);
   for (const std::string &seed : seeds) {
      // The seed runs unchanged first. There is nothing to compare afterwards: the fuzz body
      // panics when one of its rules is broken.
      KilnorProxyFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 40; i++) {
         std::string m = seed;
         // One to four bytes are overwritten and the length never changes, so damage stays within
         // the message it hits.
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits && !m.empty(); e++) {
            m[rng() % m.size()] = (char)rng();
         }
         KilnorProxyFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

}  // namespace
