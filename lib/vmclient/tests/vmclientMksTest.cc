/*
 * VM client: display programs, remote devices, legacy servers and local VMs
 * against the stand-in server and the vmcStub stand-in, which records every
 * start (arguments, open descriptors, the hand-over it received).
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "remoteDevice/remoteDevice.h"
#include "tarnpoll/tarnpoll.h"
#include "vmclient/tests/vmclientFixture.h"

namespace {

using vmclienttest::ClientEnv;
using vmclienttest::Server;

/* One recorded start of the stand-in. */
struct Launch {
   std::string name;
   // The first entry is the path the program was started by, so the start string after "-@" is
   // args[2] and the descriptor number after "-H" is args[4].
   std::vector<std::string> args;
   // The fds string lists open descriptor numbers joined by commas, as in "0,1,2,5,6". The
   // handOver string is compared with a server's port in DisplayProgram.
   std::string fds, handOver;
};

// Keeps empty pieces, which the start records need because some arguments are empty strings:
// "a,,b" gives "a", "", "b". Empty input gives one empty piece, so the result is never empty.
std::vector<std::string>
SplitOn(const std::string &s, char sep)
{
   std::vector<std::string> out;
   size_t from = 0;
   for (;;) {
      size_t at = s.find(sep, from);
      // On the last piece at is npos, and substr cuts the huge count down to the rest of the
      // string.
      out.push_back(s.substr(from, at - from));
      if (at == std::string::npos) {
         return out;
      }
      from = at + 1;
   }
}

// Looks a key up in a start string of "key=value" pairs parted by semicolons. For
// "tarnPipeHandle=5; vm=1; gui=true" the key "vm" gives "1". A missing key and an empty value both
// give "", so a test for "" cannot tell them apart.
std::string
Field(const std::string &start, const std::string &key)
{
   for (std::string f : SplitOn(start, ';')) {
      // For an empty or all-blank piece find_first_not_of returns npos, and erase then empties the
      // piece, which matches no key.
      f.erase(0, f.find_first_not_of(' '));
      // The "=" is part of the comparison, so "vm" does not match a longer key that merely begins
      // with it.
      if (f.compare(0, key.size() + 1, key + "=") == 0) {
         return f.substr(key.size() + 1);
      }
   }
   return "";
}

struct StubEnv : ClientEnv {
   peers::TempDir tmp;
   std::string bin;

   bool Init()
   {
      // The base goes first because the settings at the end of this method need its client and
      // ctx.
      if (!ClientEnv::Init()) {
         return false;
      }
      bin = tmp / "bin";
      mkdir(bin.c_str(), 0700);
      // Three program names lead to the same stub binary, so the name in a start record tells
      // which program the client chose.
      for (const char *n : { "qarsen-remotemks", "qarsen-mksCompat", "qarsen-compat" }) {
         if (symlink(VMCLIENT_STUB_PATH, (bin + "/" + n).c_str()) != 0) {
            return false;
         }
      }
      // The variables are set in the test process itself, and the programs it starts inherit them.
      setenv("QARSEN_VMCSTUB_DIR", tmp.path.c_str(), 1);
      setenv("QARSEN_VMCSTUB_SERVER", (peers::BinDir() + "/tests/peers/authdStubServer").c_str(),
             1);
      // The environment outlives a single test. A mode left by an earlier one, such as "silent",
      // would otherwise change the stub's behaviour here.
      unsetenv("QARSEN_VMCSTUB_MODE");
      char root[TARN_PATH_SIZE];
      // The release path points into bin, where the symlinks are, and DisplayProgram expects the
      // display program to be started from there. Init creates no qarsen-ryx itself.
      return VMClient_GetHostRootPath(client, root) == 0 &&
             Tarn_Set(ctx, (std::string(root) + "setup/ryxFilePath/release").c_str(),
                      (bin + "/qarsen-ryx").c_str()) == 0;
   }

   // Reads the whole record again on every call, so the result covers all starts since Init and
   // the tests compare running totals. While nothing has started, the file cannot be opened and
   // the list is empty.
   std::vector<Launch> Starts()
   {
      std::vector<Launch> out;
      std::ifstream in(tmp / "starts");
      std::string line;
      while (std::getline(in, line)) {
         std::vector<std::string> f = SplitOn(line, '\t');
         // A line without exactly four tab-separated fields, such as one still being written, is
         // skipped.
         if (f.size() == 4) {
            // The arguments are joined by the control character 0x1f, so blanks and semicolons
            // inside one of them survive the split.
            out.push_back({ f[0], SplitOn(f[1], '\x1f'), f[2], f[3] });
         }
      }
      return out;
   }

   /* Runs the loop until pred holds or ms pass. */
   template <class Pred> bool RunUntil(Pred pred, int ms = 5000)
   {
      // The condition is tested before each turn, so one that already holds runs no turn at all.
      // The deadline is looked at between turns, so a slow turn can overrun it.
      for (int64_t end = peers::NowMs() + ms; !pred() && peers::NowMs() < end;) {
         TarnPollPlain_RunOnce(poll, 10);
      }
      // Asked once more so that something the last turn brought about still counts after the
      // deadline. The predicate must therefore bear repeated calls.
      return pred();
   }

   // Returns "" both for a failed read and for an empty value.
   std::string Get(const std::string &path)
   {
      char buf[TARN_PATH_SIZE] = "";
      return Tarn_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }

   /* A stand-in server with VM /vm/#1/ bound through it. */
   bool BindVM(Server &s, char *cnx, const std::vector<std::string> &stubArgs)
   {
      // The VMs are left unregistered, and the one needed is entered in the host's list by hand
      // below.
      if (!Start(s, { "--vms", "2", "--unregistered" }, stubArgs)) {
         return false;
      }
      TarnRet r = Connect(s.host(), "alice", cnx);
      if (r != 0) {
         ADD_FAILURE() << "connect " << r;
         return false;
      }
      // The item is linked into the host's list before VMClient_ConnectVM is asked for the same
      // path. It is built with calloc and strdup, and once linked it belongs to that list; nothing
      // here frees it.
      VMClientVMItem *it = (VMClientVMItem *)calloc(1, sizeof *it);
      it->vmPath = strdup("/vm/#1/");
      it->hostPath = strdup("/host2/#1/");
      VMClientHost *h = client->hosts.at(cnx);
      it->next = h->vmList;
      h->vmList = it;
      r = VMClient_ConnectVM(client, cnx, "/vm/#1/");
      EXPECT_EQ(0, r) << "bind";
      return r == 0;
   }
};

// Google Test builds a new fixture for each test, so the temporary directory, the start record and
// the client are not shared between tests. It also calls TearDown after a failed SetUp, so Fini
// has to cope with a half-built environment.
struct VMClientStub : ::testing::Test {
   StubEnv env;
   void SetUp() override { ASSERT_TRUE(env.Init()); }
   void TearDown() override { env.Fini(); }
};

// Counts the calls instead of setting a mark, so a test can see that an owner was told exactly
// once. The data must point to an int that outlives the attachment.
void
Flag(void *data)
{
   ++*(int *)data;
}

/* The first output line of a shell command. */
std::string
Shell(const std::string &cmd)
{
   FILE *f = popen(cmd.c_str(), "r");
   char buf[256] = "";
   if (f == nullptr) {
      return "";
   }
   if (fgets(buf, sizeof buf, f) == nullptr) {
      // After a read error the buffer's contents are indeterminate, so it is emptied before use.
      buf[0] = '\0';
   }
   pclose(f);
   std::string out = buf;
   while (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

// True when the process is no longer a child of this one, which means its exit status has been
// collected already. A child still running gives 0 and so false. A child that has ended but was
// not collected also gives false, yet this very call collects it, so a second call would return
// true.
bool
Reaped(pid_t pid)
{
   return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(VMClientStub, DisplayProgram)
{
   Server s;
   char cnx[TARN_PATH_SIZE];
   ASSERT_TRUE(env.BindVM(s, cnx, { "--hand-over", "mks" })) << env.LastError();
   /* A descriptor the console leaves open must not reach the program. */
   int stray = open("/dev/null", O_RDONLY);
   ASSERT_GE(stray, 0);

   int lost = 0;
   ASSERT_EQ(0, VMClient_AttachMKS(env.client, "/vm/#1/", Flag, &lost)) << env.LastError();
   std::vector<Launch> st = env.Starts();
   ASSERT_EQ(1u, st.size());
   const Launch &a = st[0];
   EXPECT_EQ("qarsen-remotemks", a.name);
   ASSERT_EQ(10u, a.args.size());
   std::string pipeFd = Field(a.args[2], "tarnPipeHandle");
   // The two descriptor numbers differ from run to run and are taken from the record itself, while
   // everything else is fixed. With a pipe on 5, args[2] has to read "tarnPipeHandle=5; vm=1;
   // gui=true".
   EXPECT_EQ((std::vector<std::string>{ env.bin + "/qarsen-remotemks", "-@",
                                        "tarnPipeHandle=" + pipeFd + "; vm=1; gui=true", "-H",
                                        a.args[4], "-R", "", "", "-P", "2" }), a.args);
   std::vector<int> fds = { atoi(pipeFd.c_str()), atoi(a.args[4].c_str()) };
   // Sorted as numbers, because as text 10 would come before 9 and the joined list would not match
   // the record.
   std::sort(fds.begin(), fds.end());
   // The standard three and the two handed-over descriptors must be the whole list; the stray one
   // would show up here as a sixth number.
   EXPECT_EQ("0,1,2," + std::to_string(fds[0]) + "," + std::to_string(fds[1]), a.fds);
   EXPECT_EQ(std::to_string(s.port), a.handOver);   /* the daemon connection itself */
   EXPECT_EQ("7", env.Get("/vm/#1/mks/vtNumber"));
   close(stray);

   /* Healthy: nothing new starts. */
   EXPECT_EQ(0, VMClient_AttachMKS(env.client, "/vm/#1/", Flag, &lost));
   EXPECT_EQ(1u, env.Starts().size());

   /* The program goes away: the owner hears it once and the record goes. */
   pid_t pid = env.client->mks.at("/vm/#1/").pid;
   // The pid was read beforehand because the record in mks goes away with the program, while
   // Reaped still needs the number afterwards.
   kill(pid, SIGTERM);
   EXPECT_TRUE(env.RunUntil([&] { return lost > 0; }));
   EXPECT_EQ(1, lost);
   EXPECT_TRUE(env.client->mks.empty());
   EXPECT_TRUE(Reaped(pid));

   /* One that ignores the close is ended within the bound. */
   setenv("QARSEN_VMCSTUB_MODE", "ignore-close", 1);
   // The mode is in the environment before this attach, so the new program inherits it.
   ASSERT_EQ(0, VMClient_AttachMKS(env.client, "/vm/#1/", Flag, &lost)) << env.LastError();
   EXPECT_EQ(2u, env.Starts().size());
   pid = env.client->mks.at("/vm/#1/").pid;
   // Lowered after the attach, so that the short limit bears on the detach and not on the start.
   VMClient_SetWaitLimit(env.client, 300);
   int64_t t0 = peers::NowMs();
   EXPECT_EQ(0, VMClient_DetachMKS(env.client, "/vm/#1/"));
   EXPECT_LT(peers::NowMs() - t0, 3000);
   EXPECT_TRUE(Reaped(pid));
   // A detach the owner asked for is not reported as a loss, so the count stays where the first
   // program left it.
   EXPECT_EQ(1, lost);

   /* A missing program fails before anything starts. */
   std::string nope = env.tmp / "nope";
   VMClient_SetRemoteMKSPath(env.client, nope.c_str());
   EXPECT_EQ(TARN_E_MESSAGE, VMClient_AttachMKS(env.client, "/vm/#1/", Flag, &lost));
   EXPECT_EQ("Cannot find executable file \"" + nope + "\"", env.LastError());
   // The total is unchanged from the previous step, so the failed attach started nothing.
   EXPECT_EQ(2u, env.Starts().size());
   EXPECT_TRUE(env.client->mks.empty());
}

TEST_F(VMClientStub, SilentProgramsFailWithinTheBound)
{
   Server s;
   char cnx[TARN_PATH_SIZE];
   ASSERT_TRUE(env.BindVM(s, cnx, { "--hand-over", "mks" })) << env.LastError();
   setenv("QARSEN_VMCSTUB_MODE", "silent", 1);
   // The limit of 500 ms shows up as "1 seconds" in the messages below, since it is rounded up to
   // whole seconds.
   VMClient_SetWaitLimit(env.client, 500);
   int lost = 0;
   int64_t t0 = peers::NowMs();
   EXPECT_EQ(TARN_E_MESSAGE, VMClient_AttachMKS(env.client, "/vm/#1/", Flag, &lost));
   EXPECT_LT(peers::NowMs() - t0, 10000);
   EXPECT_EQ("The display program " + env.bin + "/qarsen-remotemks did not answer within 1 seconds",
             env.LastError());
   // An attach that fails leaves no record behind, so a later one is not mistaken for a healthy
   // attachment.
   EXPECT_TRUE(env.client->mks.empty());

   // The query error makes the client treat this server as a legacy one, which takes it through a
   // helper program. The silent mode and the short limit set above still apply to that helper.
   Server legacy;
   ASSERT_TRUE(env.Start(legacy, { "--query-error", "-2" }, { "--hand-over", "server" }));
   char lcnx[TARN_PATH_SIZE] = "";
   t0 = peers::NowMs();
   EXPECT_EQ(TARN_E_MESSAGE, env.Connect(legacy.host(), "alice", lcnx));
   EXPECT_LT(peers::NowMs() - t0, 10000);
   EXPECT_NE(std::string::npos, env.LastError().find("did not answer within 1 seconds"))
      << env.LastError();
   EXPECT_EQ(1u, env.client->hosts.size());   /* only the first server's */
}

TEST_F(VMClientStub, StartStringTakesOnlyPlainVMKeys)
{
   /* A key with separators would add fields to the start string: refused before any start. */
   for (const char *vm : { "/vm/#1;gui=false/", "/vm/#a=b/", "/vm/1/", "/vm/#/" }) {
      char cnx[TARN_PATH_SIZE] = "";
      pid_t pid = 0;
      char *err = nullptr;
      // The first two keys carry ";" and "=", the third lacks the "#" and the last has nothing
      // after it. Taken as it stands, the first would put "vm=1;gui=false" into the start string,
      // and Field would read that as two fields.
      EXPECT_EQ(TARN_E_INVALID_ARG,
                VMClient_ExecRemoteMKS("127.0.0.1", 1, "/vms/vm1/vm1.ryx", "alice", "secret",
                                       (env.bin + "/qarsen-remotemks").c_str(), vm, cnx, &pid,
                                       nullptr, FALSE, env.ctx, env.poll, nullptr, &err))
         << vm;
      free(err);
      // The pid was set to 0 before the call, so an unchanged value shows that no process was
      // reported.
      EXPECT_EQ(0, pid) << vm;
   }
   EXPECT_TRUE(env.Starts().empty());
}

TEST_F(VMClientStub, NoDisplayAnswer)
{
   Server s;
   char cnx[TARN_PATH_SIZE];
   ASSERT_TRUE(env.BindVM(s, cnx, { "--hand-over", "mks" })) << env.LastError();
   ASSERT_EQ(0, VMClient_AttachMKS(env.client, "/vm/#1/", nullptr, nullptr)) << env.LastError();

   /*
    * Without a display the console answers; with one it leaves the request
    * to it.  The console answers within a few turns of its loop: a wait of
    * many times the first answer's shows that no answer comes.
    */
   int64_t answerMs = 0;
   // The order matters: /vm/#5/ has no display attached and is answered, which yields the time
   // that sets the wait for /vm/#1/, whose display program is running.
   for (const char *vm : { "/vm/#5/", "/vm/#1/" }) {
      std::string ws = std::string(vm) + "mks/windowState/";
      char idx[TARN_PATH_SIZE], req[TARN_PATH_SIZE];
      ASSERT_EQ(0, Tarn_NewArrayIndex(env.ctx, (ws + "req/#").c_str(), idx)) << vm;
      ASSERT_EQ(0, Tarn_GetAbsPath(env.ctx, idx, req));
      // The request is announced by writing its absolute path to "new"; making the array entry
      // alone does not do that.
      ASSERT_EQ(0, Tarn_Set(env.ctx, (ws + "new").c_str(), req)) << vm;
      std::string r = req;
      // The status keys are appended to this path as plain text, so it must end in a slash.
      if (r.back() != '/') {
         r += '/';
      }
      const bool first = std::string(vm) == "/vm/#5/";
      int64_t t0 = peers::NowMs();
      bool answered = env.RunUntil([&] { return env.Get(r + "status") == "error"; },
                                   first ? 5000 : (int)std::max<int64_t>(200, 10 * answerMs));
      if (first) {
         answerMs = peers::NowMs() - t0;
         EXPECT_TRUE(answered);
         EXPECT_EQ("-43", env.Get(r + "status/error/id"));
         EXPECT_EQ("Unable to acccess the mouse, keyboard and screen of the virtual machine",
                   env.Get(r + "status/error/text"));
         // Answering also clears the announcement, so the request is not pending any more.
         EXPECT_EQ("", env.Get(ws + "new"));
      } else {
         EXPECT_FALSE(answered);
      }
   }
}

/* The VM's side of a remote device, on a Unix socket the stub relays to. */
struct VMSide {
   // The value -1 means that nothing is open. Code that closes the descriptor itself must put -1
   // back, or the destructor closes the same number a second time.
   int fd = -1;
   ~VMSide()
   {
      if (fd >= 0) {
         close(fd);
      }
   }
   // Writes the lowest byte first whatever the host's own order, so 0xFEEDF00D is stored as 0D F0
   // ED FE.
   static void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
   {
      for (int i = 0; i < 4; i++) {
         b[at + i] = (uint8_t)(v >> (8 * i));
      }
   }
   static uint32_t Get32(const std::vector<uint8_t> &b, size_t at)
   {
      // The top byte is widened to unsigned before the shift, since a value such as 0xFE moved up
      // 24 bits does not fit a signed int. The other three do fit.
      return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
   }
   // Collects up to n bytes and returns fewer when the peer closes, on an error or after five
   // seconds, so callers must check the size. The descriptor has to be non-blocking: the device
   // code runs on this process's GLib loop, and a blocking read would keep that loop from turning.
   std::vector<uint8_t> Read(size_t n)
   {
      std::vector<uint8_t> b(n);
      size_t got = 0;
      for (int64_t end = peers::NowMs() + 5000; got < n && peers::NowMs() < end;) {
         ssize_t r = read(fd, b.data() + got, n - got);
         if (r > 0) {
            got += (size_t)r;
         } else if (r == 0 || errno != EAGAIN) {
            // With no data yet, one turn of the loop lets the device side make progress. The short
            // sleep follows when the loop had nothing to do, which avoids spinning.
            break;
         } else if (!g_main_context_iteration(NULL, FALSE)) {
            usleep(200);
         }
      }
      b.resize(got);
      return b;
   }
   /* One message's (type, payload). */
   bool Message(uint32_t *type, std::vector<uint8_t> *payload)
   {
      std::vector<uint8_t> h = Read(20);
      // A message starts with a 20-byte header: the marker at offset 0, the type at 8 and the
      // payload length at 16. A short header or another marker means the stream is out of step,
      // and nothing further is read.
      if (h.size() != 20 || Get32(h, 0) != 0xFEEDF00Du) {
         return false;
      }
      *type = Get32(h, 8);
      *payload = Read(Get32(h, 16));
      return payload->size() == Get32(h, 16);
   }
   /* A CD-ROM request with the packet, its answer's payload. */
   std::vector<uint8_t> Ask(std::initializer_list<uint8_t> packet, uint32_t dataLength)
   {
      // A 20-byte header and a 304-byte body, 324 bytes together. Offsets from 20 on belong to the
      // body, so the packet at 28 sits at body offset 8 and the data length at 320 fills the
      // body's last four bytes.
      std::vector<uint8_t> m(20 + 304);
      Put32(m, 0, 0xFEEDF00Du);
      m[4] = 1;
      Put32(m, 8, 3);
      Put32(m, 16, 304);
      Put32(m, 20, 1);
      std::copy(packet.begin(), packet.end(), m.begin() + 28);
      Put32(m, 48, 1);
      Put32(m, 320, dataLength);
      EXPECT_EQ((ssize_t)m.size(), write(fd, m.data(), m.size()));
      uint32_t type = 99;
      std::vector<uint8_t> answer;
      EXPECT_TRUE(Message(&type, &answer));
      EXPECT_EQ(3u, type);
      return answer;
   }
};

TEST_F(VMClientStub, RemoteDevice)
{
   if (CommonState_Get() == nullptr) {
      CommonState_Init();   /* kept for the process, as the device code expects */
   }
   // The device code needs the asynchronous I/O manager and the GLib-driven poll before it is
   // used; both are taken down in reverse order at the end.
   ASSERT_TRUE(AIOMgr_Init());
   Poll_InitGtk(NULL);
   std::string sock = env.tmp / "vm.sock";
   int ls = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sa = {};
   sa.sun_family = AF_UNIX;
   snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
   ASSERT_EQ(0, bind(ls, (struct sockaddr *)&sa, sizeof sa));
   // The socket has to be listening before the stub is told to relay to it.
   ASSERT_EQ(0, listen(ls, 1));

   Server s;
   char cnx[TARN_PATH_SIZE];
   ASSERT_TRUE(env.BindVM(s, cnx, { "--relay", "remoteDevice=" + sock })) << env.LastError();
   // Sixteen blocks of 2048 bytes, 32768 in all; the capacity answer further down is derived from
   // these two numbers.
   std::vector<uint8_t> iso(16 * 2048, 0);
   std::string image = env.tmp / "disc.iso";
   std::ofstream(image, std::ios::binary).write((const char *)iso.data(), iso.size());
   RemoteDeviceDesc d = { REMOTEDEVICE_CDROM_IMAGE, image.c_str(), nullptr, 0 };

   /* The VM is not running. */
   EXPECT_EQ(TARN_E_BAD_STATE, VMClient_ConnectRemoteDevice(env.client, "/vm/#1/", "ide1:0", &d));

   char *err = nullptr;
   // Goes straight to the server's port, not through the client object, whose call above refuses
   // while the VM is not running.
   ASSERT_EQ(0, VMClient_AttachRemoteDevice("127.0.0.1", s.port, "/vms/vm1/vm1.ryx", "alice",
                                            "secret", "/vm/#1/", "ide1:0", &d, nullptr, &err))
      << (err ? err : "");
   free(err);
   VMSide vm;
   struct pollfd pfd = { ls, POLLIN, 0 };
   // Waiting with poll first bounds the wait to five seconds; a bare accept would hang the test if
   // no connection came.
   ASSERT_EQ(1, ::poll(&pfd, 1, 5000));
   vm.fd = accept(ls, nullptr, nullptr);
   close(ls);
   ASSERT_GE(vm.fd, 0);
   // VMSide::Read depends on this to get EAGAIN instead of blocking.
   fcntl(vm.fd, F_SETFL, O_NONBLOCK);
   uint32_t type = 99;
   std::vector<uint8_t> hello;
   ASSERT_TRUE(vm.Message(&type, &hello));
   EXPECT_EQ(0u, type);
   // The length of 7 takes in the terminating zero after the six characters of "ide1:0".
   EXPECT_EQ(std::string("ide1:0", 7), std::string(hello.begin(), hello.end()));

   // SCSI INQUIRY with an allocation length of 36. The returned data follows 304 bytes of answer
   // header, so at least 304 + 36 = 340 bytes are needed.
   std::vector<uint8_t> a = vm.Ask({ 0x12, 0, 0, 0, 36, 0 }, 96);
   ASSERT_GE(a.size(), 340u);
   // The low five bits of the first data byte hold the device type; the upper three are masked
   // off.
   EXPECT_EQ(5, a[304] & 0x1F);   /* CD-ROM device type */
   // SCSI READ CAPACITY answers with eight bytes, the last block's number and then the block size,
   // so at least 304 + 8 = 312 bytes are needed.
   a = vm.Ask({ 0x25 }, 8);
   ASSERT_GE(a.size(), 312u);
   // The device reports the last block and not the count, so 16 blocks give 15. SCSI numbers have
   // the highest byte first, unlike the message header, so Get32 does not fit here.
   EXPECT_EQ(15u, (uint32_t)a[304] << 24 | a[305] << 16 | a[306] << 8 | a[307]);
   EXPECT_EQ(2048u, (uint32_t)a[308] << 24 | a[309] << 16 | a[310] << 8 | a[311]);

   close(vm.fd);
   vm.fd = -1;
   // These turns give the device code a chance to notice the closed connection and finish before
   // the poll and I/O layers go away beneath it.
   for (int i = 0; i < 50; i++) {
      g_main_context_iteration(NULL, FALSE);
      usleep(1000);
   }
   Poll_ExitGtk();
   AIOMgr_Cleanup();
}

TEST_F(VMClientStub, HostUUID)
{
   // SHA-1 of "abc" begins with the bytes a9 99 3e 36 47 06 81 6a. Read as a little-endian 64-bit
   // number, they print as 6a810647363e99a9.
   EXPECT_EQ("6a810647363e99a9", VMClientHostUUID("abc"));
}

TEST_F(VMClientStub, LegacyServer)
{
   // The literal is broken after the first \x1f because a hex escape takes in every hex digit that
   // follows, and the "2" would become part of it.
   setenv("QARSEN_VMCSTUB_SERVER_ARGS", "--vms\x1f" "2\x1f--unregistered", 1);
   Server s;
   ASSERT_TRUE(env.Start(s, { "--query-error", "-2" },
                         { "--hand-over", "server", "--hand-over", "ui" }));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect(s.host(), "alice", cnx)) << env.LastError();
   VMClientHost *h = env.client->hosts.at(cnx);
   EXPECT_TRUE(h->legacy);
   /* The first VM of the stored list (the query puts each match at its head) carries it. */
   ASSERT_EQ("/vm/#2/", h->carrierVM);
   const std::string carrier = "2", other = "1";

   /* The server-level program, then the carrier VM's. */
   std::vector<Launch> st = env.Starts();
   ASSERT_EQ(2u, st.size());
   // The host string includes the port, so the UUID differs between servers on one address, while
   // the hostName field below is the bare address.
   std::string url = "vmcnx://" + s.host() + "/";
   // Worked out by Python, independently of the client's code: the first eight SHA-1 bytes of the
   // URL as a little-endian number, padded to 16 digits. If the command fails, Shell returns ""
   // and the length check stops the test.
   std::string uuid = Shell("'" QARSEN_TEST_PYTHON "' -c \"import hashlib,struct;print('%016x' % "
                                 "struct.unpack('<Q', hashlib.sha1(b'" + url +
                                 "').digest()[:8])[0])\"");
   ASSERT_EQ(16u, uuid.size()) << uuid;
   for (const Launch &x : st) {
      EXPECT_EQ("qarsen-compat", x.name);
      ASSERT_GE(x.args.size(), 7u);
      EXPECT_EQ(uuid, Field(x.args[2], "hostUUID"));
      EXPECT_EQ("127.0.0.1", Field(x.args[2], "hostName"));
      std::vector<int> fds = { atoi(Field(x.args[2], "tarnPipeHandle").c_str()),
                               atoi(x.args[4].c_str()) };
      std::sort(fds.begin(), fds.end());
      EXPECT_EQ("0,1,2," + std::to_string(fds[0]) + "," + std::to_string(fds[1]), x.fds);
   }
   EXPECT_EQ(7u, st[0].args.size());
   // The server-level program serves no single VM, so its start string has no vm field and Field
   // returns "".
   EXPECT_EQ("", Field(st[0].args[2], "vm"));
   ASSERT_EQ(9u, st[1].args.size());
   EXPECT_EQ(carrier, Field(st[1].args[2], "vm"));
   // The carrier's start has two more arguments than the server's, "-c" and the VM's configuration
   // path, which makes nine instead of seven.
   EXPECT_EQ((std::vector<std::string>{ "-H", st[1].args[4], "", "", "-c",
                                        "/vms/vm" + carrier + "/vm" + carrier + ".ryx" }),
             std::vector<std::string>(st[1].args.begin() + 3, st[1].args.end()));

   /* The carrier VM binds over the server's connection; another VM starts one more. */
   const std::string carrierVM = "/vm/#" + carrier + "/", otherVM = "/vm/#" + other + "/";
   ASSERT_EQ(0, VMClient_ConnectVM(env.client, cnx, carrierVM.c_str())) << env.LastError();
   // The count stays at two because the carrier's program is already running and its connection is
   // shared.
   EXPECT_EQ(2u, env.Starts().size());
   EXPECT_EQ("/vms/vm" + carrier + "/vm" + carrier + ".ryx", env.Get(carrierVM + "cfgPath"));
   EXPECT_EQ(std::string(cnx), env.client->vms.at(carrierVM).vmCnxPath);
   ASSERT_EQ(0, VMClient_ConnectVM(env.client, cnx, otherVM.c_str())) << env.LastError();
   st = env.Starts();
   ASSERT_EQ(3u, st.size());
   EXPECT_EQ(other, Field(st[2].args[2], "vm"));
   EXPECT_EQ(uuid, Field(st[2].args[2], "hostUUID"));
   EXPECT_EQ("/vms/vm" + other + "/vm" + other + ".ryx", env.Get(otherVM + "cfgPath"));
   // Copied before the disconnect, since the record it comes from may be gone afterwards and the
   // path is still needed for the check.
   std::string vmCnx = env.client->vms.at(otherVM).vmCnxPath;
   EXPECT_NE(std::string(cnx), vmCnx);
   EXPECT_EQ(0, VMClient_DisconnectVM(env.client, otherVM.c_str(), 0));
   EXPECT_FALSE(env.IsSet(vmCnx));
   EXPECT_EQ(0, VMClient_Disconnect(env.client, cnx));
}

TEST_F(VMClientStub, LegacyServerSkipsAVMWithoutConnection)
{
   setenv("QARSEN_VMCSTUB_SERVER_ARGS", "--vms\x1f" "2\x1f--unregistered", 1);
   // VM 2 stands at the head of the stored list and is tried first. Its failure must move the
   // client on to VM 1 instead of failing the whole connection.
   setenv("QARSEN_VMCSTUB_MODE", "fail-vm=2", 1);
   Server s;
   ASSERT_TRUE(env.Start(s, { "--query-error", "-2" },
                         { "--hand-over", "server", "--hand-over", "ui" }));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect(s.host(), "alice", cnx)) << env.LastError();
   EXPECT_EQ("/vm/#1/", env.client->hosts.at(cnx)->carrierVM);
   std::vector<Launch> st = env.Starts();
   ASSERT_EQ(3u, st.size());   /* the server's, the failing VM's, the carrier's */
   EXPECT_EQ("2", Field(st[1].args[2], "vm"));
   EXPECT_EQ("1", Field(st[2].args[2], "vm"));
}

TEST_F(VMClientStub, LegacyServerWithoutVMs)
{
   setenv("QARSEN_VMCSTUB_SERVER_ARGS", "--vms\x1f" "0", 1);
   Server s;
   ASSERT_TRUE(env.Start(s, { "--query-error", "-2" }, { "--hand-over", "server" }));
   char cnx[TARN_PATH_SIZE] = "";
   EXPECT_EQ(TARN_E_MESSAGE, env.Connect(s.host(), "alice", cnx));
   EXPECT_EQ("The remote host does not have any suitable registered VMs", env.LastError());
   EXPECT_TRUE(env.client->hosts.empty());
   // The one start is the server-level program; without a VM there is no second one, and the host
   // entry is dropped again.
   EXPECT_EQ(1u, env.Starts().size());
}

TEST_F(VMClientStub, LocalVMs)
{
   std::string cfg = env.tmp / "vm.ryx";
   std::ofstream(cfg) << "config.version = \"8\"\ndisplayName = \"local\"\n";
   char vmPath[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, VMClient_ManageVM(env.client, cfg.c_str(), 0x80000001u, 0, vmPath))
      << env.LastError();
   ASSERT_EQ(1u, env.client->vms.count(vmPath));
   EXPECT_EQ(0x80000001u, env.client->vms.at(vmPath).flags);
   char again[TARN_PATH_SIZE];
   ASSERT_EQ(0, VMClient_GetLocalVMPath(env.client, cfg.c_str(), again));
   // Looking up the same configuration file leads to the VM already managed, not to a new path.
   EXPECT_STREQ(vmPath, again);
   EXPECT_EQ(1, VMClient_UnlockVM(env.client, vmPath, "pw", nullptr, nullptr));   /* not locked */
   EXPECT_EQ(0, VMClient_DisconnectVM(env.client, vmPath, 0));
   EXPECT_TRUE(env.client->vms.empty());
   // A VM the client no longer holds gives the same result as one that is not locked.
   EXPECT_EQ(1, VMClient_UnlockVM(env.client, vmPath, "pw", nullptr, nullptr));

   EXPECT_GT(0, VMClient_ManageVM(env.client, (env.tmp / "missing.ryx").c_str(), 0, 0, vmPath));
   // A failed call must leave no half-made entry behind.
   EXPECT_TRUE(env.client->vms.empty());
}

}  // namespace

namespace {

/* A remote-device service that takes the hand-over and never starts its handshake. */
TEST_F(VMClientStub, RemoteDeviceOfASilentServiceEndsAtTheBound)
{
   Server s;
   ASSERT_TRUE(env.Start(s, {}, { "--hand-over", "remoteDevice" }));
   std::string image = env.tmp / "disc.iso";
   std::ofstream(image, std::ios::binary) << std::string(16 * 2048, '\0');
   RemoteDeviceDesc d = { REMOTEDEVICE_CDROM_IMAGE, image.c_str(), nullptr, 0 };
   // Both cases meet the same silent service and differ in which limit runs out first. Without a
   // caller's wait the 600 ms connect timeout ends the attempt and is reported as 1 second,
   // rounded up. With one, 300 ms pass first and the result is a cancellation.
   struct Case {
      const char *what;
      int giveUpMs;   /* the caller's wait gives up then; -1: no wait of the caller's */
      TarnRet ret;
      const char *text;   /* %s: the server's host and port */
   } cases[] = {
      { "waited for", -1, TARN_E_MESSAGE, "The server %s did not answer within 1 second" },
      { "given up on", 300, TARN_E_CANCELLED, "Connect cancelled" },
   };
   // This setting holds for the whole process, so it is set to 20000 after the loop for the tests
   // that follow.
   Cnx_SetConnectTimeout(600);
   for (const Case &c : cases) {
      // A new wait for each case, so that its time starts afresh. It lives on the stack and must
      // outlast the call that is given its address.
      peers::CallersWait w(c.giveUpMs);
      VMClientWait wait = { &peers::CallersWait::Fn, &w, nullptr };
      char *err = nullptr;
      int64_t start = peers::NowMs();
      EXPECT_EQ(c.ret, VMClient_AttachRemoteDevice("127.0.0.1", s.port, "/vms/vm1/vm1.ryx", "alice",
                                                   "secret", "/vm/#1/", "ide1:0", &d,
                                                   c.giveUpMs >= 0 ? &wait : nullptr, &err))
         << c.what;
      EXPECT_LT(peers::NowMs() - start, 5000) << c.what;
      char want[256];
      // The cancellation text has no %s; printf-style functions ignore a surplus argument, so one
      // call serves both cases.
      snprintf(want, sizeof want, c.text, s.host().c_str());
      EXPECT_STREQ(want, err != nullptr ? err : "") << c.what;
      free(err);
   }
   Cnx_SetConnectTimeout(20000);
}

}  // namespace
