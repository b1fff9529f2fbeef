/*
 * Remote devices with the test as the VM's side: over a socket pair (plain
 * and TLS, method 2) and over TCP on 127.0.0.1 (method 0).  The test's own
 * writer and reader of the header and records below go by the byte offsets
 * of the protocol, independent of the module's.  Images: a CD-ROM image
 * whose block b is filled with b, and a 1.44 MB floppy image whose sector s
 * is filled with s.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "aiomgr/aioMgr.h"
#include "floppylib/floppyLib.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "cnxFuzzBody.h"
#include "recordFuzzBody.h"
#include "remoteDevice/remoteDevice.h"
#include "ssl/ssl.h"
#include "user/log.h"
#include "user/msg.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const int kCdBlocks = 64;
const uint32_t kFloppyBytes = 1474560;

// Little-endian, low byte first. The casts drop what lies above bit 15, so Put32 can hand over its
// two halves. The vector must already reach past the last byte written; nothing here grows it.
void Put16(Bytes &b, size_t at, uint32_t v)
{
   b[at] = (uint8_t)v;
   b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v)
{
   Put16(b, at, v & 0xFFFF);
   Put16(b, at + 2, v >> 16);
}
uint32_t Get32(const Bytes &b, size_t at)
{
   // The bytes promote to int, so only the top one needs the cast: a value of 0x80 or more shifted
   // by 24 would otherwise land in the sign bit.
   return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
// For the data of SCSI answers, which is big-endian, unlike the record fields around it.
uint32_t GetBE32(const Bytes &b, size_t at)
{
   return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The defaults make a valid header, and a malformed case overrides magic or version. The length is
// whatever the caller says, so a test can announce a payload that never follows. Bytes 6 and 7
// stay zero.
Bytes Header(uint32_t type, uint32_t value, uint32_t length, uint32_t magic = 0xFEEDF00D,
             uint32_t version = 1)
{
   Bytes h(20);
   Put32(h, 0, magic);
   Put16(h, 4, version);
   Put32(h, 8, type);
   Put32(h, 12, value);
   Put32(h, 16, length);
   return h;
}

// Takes the length from the payload itself, so header and body agree; what a test makes wrong here
// lies inside the payload.
Bytes Message(uint32_t type, uint32_t value, const Bytes &payload)
{
   Bytes m = Header(type, value, (uint32_t)payload.size());
   m.insert(m.end(), payload.begin(), payload.end());
   return m;
}

/* A CD-ROM request: 304 fixed bytes, version 1, direction in. */
Bytes CdRequest(std::initializer_list<uint8_t> packet, uint32_t dataLength, uint32_t version = 1)
{
   // The vector starts as zeros, so a short packet is zero-padded: the 10-byte READ(10) fills
   // bytes 8 to 17. The word at 300 is the size of the data area offered for the answer, not of
   // anything sent along.
   Bytes r(304);
   Put32(r, 0, version);
   Put32(r, 4, 0xC0FFEE01);
   std::copy(packet.begin(), packet.end(), r.begin() + 8);
   Put32(r, 28, 1);
   Put32(r, 300, dataLength);
   return r;
}

// One floppy request, kept as fields so that a test can change a single one before Encode lays out
// the record. Sector r starts at 1 because floppy sectors count from 1, and index -1 names no
// command.
struct FloppyReq {
   uint32_t op = 0;
   bool state = true;
   uint32_t status = 0;
   uint32_t mode = 0, length = 0;
   uint8_t code = 0, unit = 0, c = 0, h = 0, r = 1;
   int32_t index = -1;
   Bytes data;

   /* READ DATA (multi-track) of length bytes into the data buffer, from C0 H0 R1. */
   static FloppyReq Read(uint32_t length)
   {
      FloppyReq r;
      r.op = 0;
      r.status = FLOPPY_STATUS_READ;
      r.mode = FLOPPY_MODE_TO_BUFFER;
      r.length = length;
      r.code = 0xC6;
      return r;
   }

   Bytes Encode() const
   {
      Bytes b(112);
      Put32(b, 0, 1);
      Put32(b, 4, 0xF10F0001);
      Put32(b, 8, op);
      b[12] = state;
      // Without state the bytes from 28 to 72 stay zero; only the operation, the index and any
      // data still go out.
      if (state) {
         Put32(b, 28, status);
         Put32(b, 48, mode);
         Put32(b, 60, length);
         // The head goes in twice: as bit 2 beside the unit in the second byte, and as a byte of
         // its own. Unit 1 with head 0 gives 1; unit 0 with head 1 gives 4.
         const uint8_t cmd[] = {code, (uint8_t)(unit | h << 2), c, h, r, 2, 18, 27, 255};
         std::copy(cmd, cmd + sizeof cmd, b.begin() + 64);
      }
      // Written with or without state, so a test can send the forbidden pair of an index and no
      // state. -1 travels as 0xFFFFFFFF, and the tests cast it back to int32_t.
      Put32(b, 96, (uint32_t)index);
      // The data starts at byte 112, and its size is not checked against length, so the two can be
      // made to disagree.
      b.insert(b.end(), data.begin(), data.end());
      return b;
   }
};

// Finds the index by code, so the tests depend on no particular order of the table. A code that is
// not there gives -1, the same as a request without a command.
int CommandIndex(uint8_t code)
{
   for (int i = 0; i < FLOPPY_NUM_COMMANDS; i++) {
      if (floppyCommandTable[i].code == code) {
         return i;
      }
   }
   return -1;
}

/* TCP_NODELAY of this process's socket connected to peer's local address; -1 if none is. */
int NodelayOfPeerOf(int peer)
{
   struct sockaddr_in want = {}, got = {};
   socklen_t len = sizeof want;
   if (getsockname(peer, (struct sockaddr *)&want, &len) != 0) {
      return -1;
   }
   // The device's descriptor is not handed out, so it is searched for: of this process's sockets,
   // it is the one whose remote address is the local address of peer. Numbers 0 to 2 are the
   // standard streams.
   for (int fd = 3; fd < 1024; fd++) {
      // getpeername overwrites len with the size it stored, so it is set anew for each descriptor.
      len = sizeof got;
      if (fd != peer && getpeername(fd, (struct sockaddr *)&got, &len) == 0 &&
          got.sin_family == AF_INET && got.sin_port == want.sin_port &&
          got.sin_addr.s_addr == want.sin_addr.s_addr) {
         int v = 0;
         len = sizeof v;
         return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 ? v : -1;
      }
   }
   return -1;
}

/* A TCP socket bound to a free port of 127.0.0.1; -1 on failure. */
int LoopbackSocket(int *port)
{
   int s = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof a;
   // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket does not
   // listen yet: one test calls listen on it, another closes it to get a port that refuses.
   if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof a) != 0 ||
       getsockname(s, (struct sockaddr *)&a, &len) != 0) {
      if (s >= 0) {
         close(s);
      }
      return -1;
   }
   *port = ntohs(a.sin_port);
   return s;
}

// One turn of the default main loop without blocking. It tells whether anything was dispatched, so
// that waiting callers sleep only when idle.
bool Pump()
{
   return g_main_context_iteration(NULL, FALSE);
}

template <class Pred> bool RunUntil(Pred pred, int ms = 5000)
{
   // The predicate runs before each turn and once more at the end, so what the last turn brought
   // still counts. It may therefore run again after it was true and must stay true. With one that
   // is always false, this simply turns the loop for ms milliseconds.
   for (int64_t end = peers::NowMs() + ms; !pred() && peers::NowMs() < end;) {
      if (!Pump()) {
         usleep(200);
      }
   }
   return pred();
}

/* The VM's end of a connection: non-blocking, the main loop turns while it waits. */
struct Peer {
   SSLSock ssl = nullptr;

   ~Peer() { Close(); }
   // Clearing the pointer makes a second call harmless: TearDown closes the peer, and the
   // destructor does so again.
   void Close()
   {
      if (ssl != nullptr) {
         SSL_Shutdown(ssl);
         ssl = nullptr;
      }
   }
   void Attach(int fd, SSLSock s = nullptr)
   {
      // The device under test is served from the main loop on this same thread. A blocking read
      // here would wait for bytes that only this thread can produce, hence EAGAIN and Pump in Read
      // and Write.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      ssl = s != nullptr ? s : SSL_New(fd, TRUE);
   }
   bool Write(const Bytes &b)
   {
      size_t put = 0;
      // A write may take only part of the bytes. When the socket is full, a turn of the loop lets
      // the device read some of them; the deadline ends the wait if it never does.
      for (int64_t end = peers::NowMs() + 5000; put < b.size() && peers::NowMs() < end;) {
         int n = SSL_Write(ssl, b.data() + put, b.size() - put);
         if (n > 0) {
            put += (size_t)n;
         } else if (n < 0 && errno == EAGAIN) {
            Pump();
         } else {
            return false;
         }
      }
      return put == b.size();
   }
   /* n bytes; fewer when the other end closed or nothing came in time. */
   Bytes Read(size_t n, int ms = 5000)
   {
      Bytes b(n);
      size_t got = 0;
      // With n = 0 the loop is not entered and the result is empty at once, which is how a message
      // without payload is read.
      for (int64_t end = peers::NowMs() + ms; got < n && peers::NowMs() < end;) {
         int r = SSL_Read(ssl, b.data() + got, n - got);
         if (r > 0) {
            got += (size_t)r;
         } else if (r < 0 && errno == EAGAIN) {
            if (!Pump()) {
               usleep(100);
            }
         } else {
            break;
         }
      }
      b.resize(got);
      return b;
   }
   /* One message: (type, value, payload); type -1 when none came. */
   bool ReadMessage(uint32_t *type, uint32_t *value, Bytes *payload)
   {
      // On a short header or a wrong magic the outputs keep what the caller put there; the tests
      // preset 99, which is none of the types they expect. The header's version is not looked at.
      Bytes h = Read(20);
      if (h.size() != 20 || Get32(h, 0) != 0xFEEDF00D) {
         return false;
      }
      *type = Get32(h, 8);
      *value = Get32(h, 12);
      *payload = Read(Get32(h, 16));
      return payload->size() == Get32(h, 16);
   }
   /* Sends a data message and reads the answer's payload. */
   Bytes Ask(const Bytes &request)
   {
      // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
      // failed exchange shows up as an answer of the wrong size, too.
      uint32_t type = 99, value = 99;
      Bytes answer;
      EXPECT_TRUE(Write(Message(3, 0, request)));
      EXPECT_TRUE(ReadMessage(&type, &value, &answer));
      EXPECT_EQ(type, 3u);
      EXPECT_EQ(value, 0u);
      return answer;
   }
   bool AtEof()
   {
      return Read(1, 2000).empty();
   }
};

// The starting values differ from any state the tests expect, and calls is a count rather than a
// flag, so that a second report of the same end is noticed.
struct EndSeen {
   int calls = 0;
   int state = -1;
   int code = -1;
};

void OnEnd(void *data, int state, int code)
{
   EndSeen *e = (EndSeen *)data;
   e->calls++;
   e->state = state;
   e->code = code;
}

class RemoteDeviceTest : public ::testing::Test {
protected:
   static peers::TempDir *certs;

   static void SetUpTestSuite()
   {
      // gtest runs this once per suite, so again for the derived RemoteCdromTest. The directory is
      // made anew each time, while the common state is created only if it is not there yet.
      certs = new peers::TempDir();
      ASSERT_TRUE(peers::MakeCert(certs->path, "vm", "localhost", "DNS:localhost"));
      SSL_Init(NULL, NULL, NULL);
      /* One for the process: the message state kept in it lives as long. */
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
   }
   static void TearDownTestSuite()
   {
      delete certs;
      certs = nullptr;
   }

   void SetUp() override
   {
      ASSERT_TRUE(AIOMgr_Init());
      Poll_InitGtk(NULL);
      Log_Init((dir_ / "remote.log").c_str(), NULL, "remoteDevice");
      Msg_GetCallback(&savedHooks_);
      // A copy of the present hooks with two replaced: posts are dropped and questions get their
      // default answer, so no test waits for a user. TearDown puts the saved set back.
      MsgCallback hooks = savedHooks_;
      hooks.post = [](MsgSeverity, const char *, const char *) {};
      hooks.question = [](int def, const char *const *, const char *, const char *) {
         return def;
      };
      Msg_SetCallback(&hooks);
      // The same certificate is presented by the test's end and trusted by the device's, so the
      // TLS handshake can verify it.
      SSL_SetCertFiles((*certs / "vm.crt").c_str(), (*certs / "vm.key").c_str());
      SSL_SetTrust((*certs / "vm.crt").c_str(), NULL);

      Bytes cd((size_t)kCdBlocks * 2048);
      for (size_t i = 0; i < cd.size(); i++) {
         // 64 blocks fit in a byte, so each block has its own value: byte 6144 is the first of
         // block 3 and holds 3.
         cd[i] = (uint8_t)(i / 2048);
      }
      cdImage_ = WriteFile("disc.iso", cd);
      Bytes fl(kFloppyBytes);
      for (size_t i = 0; i < fl.size(); i++) {
         // The image has 1474560 / 512 = 2880 sectors, so the value wraps: sector 256 holds 0
         // again. The 18 sectors read back by the test all differ.
         fl[i] = (uint8_t)(i / 512);
      }
      floppyImage_ = WriteFile("floppy.img", fl);
   }

   void TearDown() override
   {
      // The peer goes first, and the loop turns for 20 ms so that the device can notice and clean
      // up while polling and asynchronous I/O still exist. Those are taken down last, in the
      // reverse order of SetUp.
      peer_.Close();
      RunUntil([] { return false; }, 20);
      Msg_Reset(FALSE);
      Msg_SetCallback(&savedHooks_);
      Log_Exit();
      Poll_ExitGtk();
      AIOMgr_Cleanup();
   }

   std::string WriteFile(const std::string &name, const Bytes &b)
   {
      std::string path = dir_ / name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
      close(fd);
      return path;
   }

   std::string LogText() { return peers::ReadFile(dir_ / "remote.log"); }

   RemoteDevice *OpenCdrom() { return Open(1, cdImage_.c_str()); }
   RemoteDevice *OpenFloppy() { return Open(4, floppyImage_.c_str(), "file", 0); }
   RemoteDevice *Open(uint32_t type, const char *file, const char *fileType = nullptr,
                      uint32_t unit = 0)
   {
      RemoteDeviceDesc d = {type, file, fileType, unit};
      return RemoteDevice_Open(&d);
   }

   /* Serves dev over a socket pair and reads the hello. */
   void Serve(RemoteDevice *dev, bool tls = false)
   {
      ASSERT_NE(dev, nullptr);
      int sv[2];
      // sv[0] goes to the device and sv[1] to the test.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      RemoteDeviceConnectParams p = {};
      p.method = REMOTEDEVICE_CONNECT_FD;
      p.deviceName = "ide1:0";
      p.fd.fd = sv[0];
      p.fd.sslHandshake = tls;
      if (tls) {
         SSLSock s = SSL_New(sv[1], TRUE);
         bool accepted = false;
         // Both sides of a handshake must run at the same time, and RemoteDevice_Connect occupies
         // this thread, so the accepting side gets its own. The socket is still blocking here;
         // Attach changes that afterwards. accepted is read only after the join.
         std::thread t([&] { accepted = SSL_Accept(s); });
         RemoteDevice_Connect(&p, dev, OnEnd, &end_);
         t.join();
         ASSERT_TRUE(accepted);
         peer_.Attach(sv[1], s);
      } else {
         RemoteDevice_Connect(&p, dev, OnEnd, &end_);
         peer_.Attach(sv[1]);
      }
      ExpectHello();
   }

   void ExpectHello()
   {
      uint32_t type = 99, value = 99;
      Bytes name;
      ASSERT_TRUE(peer_.ReadMessage(&type, &value, &name));
      EXPECT_EQ(type, 0u);
      EXPECT_EQ(value, 0u);
      // The device name travels with its terminating NUL, so "ide1:0" is 7 bytes.
      EXPECT_EQ(name, Bytes({'i', 'd', 'e', '1', ':', '0', 0}));
   }

   /* The connection ends once with (state, code); the console's end is closed. */
   void ExpectEnd(int state, int code)
   {
      // First the callback, then the closed socket, then 20 ms more of the loop: a second callback
      // arriving late would raise calls to 2 and fail the check.
      EXPECT_TRUE(RunUntil([&] { return end_.calls > 0; }));
      EXPECT_TRUE(peer_.AtEof());
      RunUntil([] { return false; }, 20);
      EXPECT_EQ(end_.calls, 1);
      EXPECT_EQ(end_.state, state);
      EXPECT_EQ(end_.code, code);
   }

   peers::TempDir dir_;
   std::string cdImage_, floppyImage_;
   Peer peer_;
   EndSeen end_;
   MsgCallback savedHooks_ = {};
};

peers::TempDir *RemoteDeviceTest::certs;

TEST_F(RemoteDeviceTest, OpenRefusesWhatItCannotServe)
{
   struct {
      uint32_t type;
      const char *file, *fileType;
      const char *logged;
   } cases[] = {
      {5, "/dev/null", nullptr, "Invalid remoteDeviceType 5"},
      {0, "/dev/sr0", nullptr, "Unable to open remoteDevice"},
      {2, "/dev/sr0", nullptr, "Unable to open remoteDevice"},
      {3, "/dev/sr0", nullptr, "Unable to open remoteDevice"},
      {1, "/nonexistent/disc.iso", nullptr, "Unable to open remoteDevice"},
      {4, "/dev/fd0", "cdrom", "fileType for floppy0 must be 'device' or 'file'."},
      {4, "/dev/fd0", "device", "Unable to open remoteDevice"},
      {4, "/nonexistent/floppy.img", "file", "Unable to open remoteDevice"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Open(c.type, c.file, c.fileType), nullptr) << c.type << " " << c.file;
      EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.logged;
   }
}

// The parameter chooses TLS, so the same commands must give the same answers on a plain and on an
// encrypted connection.
class RemoteCdromTest : public RemoteDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteCdromTest, AnswersCommandsInTheRecordLayout)
{
   Serve(OpenCdrom(), GetParam());

   /* INQUIRY for 36 bytes into a 96-byte area: both lengths 36, payload 304 + 36 + 36. */
   Bytes a = peer_.Ask(CdRequest({0x12, 0, 0, 0, 36, 0}, 96));
   ASSERT_EQ(a.size(), 376u);
   EXPECT_EQ(Get32(a, 0), 1u);
   EXPECT_EQ(Get32(a, 4), 0xC0FFEE01u);
   EXPECT_EQ(a[8], 0x12);
   EXPECT_EQ(a[24] | a[25] << 8, 36);
   EXPECT_EQ(Get32(a, 288), 1975u);
   EXPECT_EQ(Get32(a, 300), 36u);
   EXPECT_EQ(a[304] & 0x1F, 5);   /* CD-ROM device type */

   /* READ(10) of blocks 3 and 4: 304 + 4096 bytes, transferred length 0. */
   a = peer_.Ask(CdRequest({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 4096));
   ASSERT_EQ(a.size(), 4400u);
   EXPECT_EQ(Get32(a, 288), 1975u);
   EXPECT_EQ(a[24] | a[25] << 8, 0);
   EXPECT_EQ(Bytes(a.begin() + 304, a.begin() + 304 + 2048), Bytes(2048, 3));
   EXPECT_EQ(Bytes(a.begin() + 304 + 2048, a.end()), Bytes(2048, 4));

   /* Two blocks into one block's area: refused by sense, nothing written past it. */
   a = peer_.Ask(CdRequest({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 2048));
   // The answer has the full area even when the command is refused: 304 + 2048 = 2352 bytes.
   ASSERT_EQ(a.size(), 304u + 2048u);
   EXPECT_EQ(a[20], 5);
   EXPECT_EQ(a[21], 0x24);

   /* The guest locks the medium; the device is freed all the same once the VM goes (ASan). */
   a = peer_.Ask(CdRequest({0x1E, 0, 0, 0, 1, 0}, 0));
   EXPECT_EQ(Get32(a, 288), 1975u);

   /* The VM ends the connection: the device is closed, the owner hears state 1. */
   ASSERT_TRUE(peer_.Write(Header(1, 0, 0)));
   ExpectEnd(1, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, RemoteCdromTest, ::testing::Bool());

TEST_F(RemoteDeviceTest, ServesOverTCPAndClosesOnANewerRecord)
{
   int port = 0;
   int ls = LoopbackSocket(&port);
   ASSERT_GE(ls, 0);
   ASSERT_EQ(listen(ls, 1), 0);
   fcntl(ls, F_SETFL, O_NONBLOCK);

   RemoteDevice *dev = OpenCdrom();
   ASSERT_NE(dev, nullptr);
   RemoteDeviceConnectParams p = {};
   p.method = REMOTEDEVICE_CONNECT_TCP;
   p.deviceName = "ide1:0";
   p.tcp.host = "127.0.0.1";
   p.tcp.port = (unsigned short)port;
   RemoteDevice_Connect(&p, dev, OnEnd, &end_);
   int fd = -1;
   // The listener does not block, so accept gives -1 until the device's connect arrives, with the
   // loop turning in between. The test of fd first keeps the predicate's last run from accepting
   // again and losing the descriptor.
   ASSERT_TRUE(RunUntil([&] { return fd >= 0 || (fd = accept(ls, NULL, NULL)) >= 0; }));
   close(ls);
   peer_.Attach(fd);
   ExpectHello();
   /* Nagle must not hold the short tail of an answer. */
   EXPECT_EQ(NodelayOfPeerOf(fd), 1);

   /* READ CAPACITY: last block and block size, big-endian. */
   Bytes r = peer_.Ask(CdRequest({0x25}, 8));
   ASSERT_GE(r.size(), 312u);
   // The command reports the last block's address, not the count: 63 for 64 blocks.
   EXPECT_EQ(GetBE32(r, 304), (uint32_t)kCdBlocks - 1);
   EXPECT_EQ(GetBE32(r, 308), 2048u);

   /* A record of version 2: close goes out, then the owner hears state 0. */
   uint32_t type = 99, value = 99;
   Bytes payload;
   // Only the record's version is 2; the header around it keeps version 1, so the message gets
   // past the header checks and is turned down by the record reader.
   ASSERT_TRUE(peer_.Write(Message(3, 0, CdRequest({0x00}, 0, 2))));
   ASSERT_TRUE(peer_.ReadMessage(&type, &value, &payload));
   EXPECT_EQ(type, 1u);
   EXPECT_TRUE(payload.empty());
   ExpectEnd(0, 0);
   EXPECT_NE(LogText().find("version mismatch (2 > 1)"), std::string::npos);
}

TEST_F(RemoteDeviceTest, FloppyTransfersAndDiskChange)
{
   Serve(OpenFloppy());

   /* Write sector 2 of cylinder 0: 112 + 512 bytes out, 112 back. */
   FloppyReq w;
   w.op = 1;
   w.mode = FLOPPY_MODE_FROM_BUFFER;
   w.length = 512;
   w.code = 0xC5;
   // Sectors count from 1, so this is sector 1 of the image, the one expected to hold 0xA5 in the
   // read below.
   w.r = 2;
   w.index = CommandIndex(0xC5);
   w.data = Bytes(512, 0xA5);
   Bytes req = w.Encode();
   ASSERT_EQ(req.size(), 624u);
   Bytes a = peer_.Ask(req);
   ASSERT_EQ(a.size(), 112u);
   EXPECT_EQ(Get32(a, 4), 0xF10F0001u);
   EXPECT_EQ((int32_t)Get32(a, 16), 512);
   EXPECT_EQ((int32_t)Get32(a, 96), w.index);

   /* Read the first 18 sectors: 112 + 9,216 bytes back, the written sector among them. */
   FloppyReq rd = FloppyReq::Read(9216);
   rd.index = CommandIndex(0xC6);
   a = peer_.Ask(rd.Encode());
   ASSERT_EQ(a.size(), 9328u);
   EXPECT_EQ(Get32(a, 108), 9216u);
   EXPECT_EQ(Get32(a, 28), (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER);
   for (uint32_t s = 0; s < 18; s++) {
      Bytes want(512, s == 1 ? 0xA5 : (uint8_t)s);
      EXPECT_EQ(Bytes(a.begin() + 112 + s * 512, a.begin() + 112 + (s + 1) * 512), want) << s;
   }

   /* Disk change carries no state; after the connect's new disk it reports no change. */
   FloppyReq dc;
   dc.op = 4;
   dc.state = false;
   a = peer_.Ask(dc.Encode());
   ASSERT_EQ(a.size(), 112u);
   EXPECT_EQ(a[24], FLOPPY_DISK_UNCHANGED);
   EXPECT_EQ((int32_t)Get32(a, 96), -1);

   // An error message from the VM: its code 9 reaches the owner with state 4, whereas errors the
   // device itself finds end in state 3.
   ASSERT_TRUE(peer_.Write(Header(2, 9, 0)));
   ExpectEnd(4, 9);
}

/* Each malformed message gets the error message and ends the connection once. */
TEST_F(RemoteDeviceTest, MalformedInputEndsInAnError)
{
   // Starts from a valid 512-byte read and applies one edit, so the refusal can only come from
   // that edit.
   auto floppy = [](std::function<void(FloppyReq &)> edit) {
      FloppyReq r = FloppyReq::Read(512);
      edit(r);
      return Message(3, 0, r.Encode());
   };
   Bytes longCd = CdRequest({0x00}, 0);
   // The request offers no data area, and 325 is one more than the 324 bytes that the cap below
   // allows besides the data.
   longCd.resize(325);
   // length stays 512 from the read it starts from, while only 100 bytes follow.
   Bytes badWrite = floppy([](FloppyReq &r) {
      r.op = 1;
      r.mode = FLOPPY_MODE_FROM_BUFFER;
      r.data = Bytes(100, 1);
   });
   // The two cases above the cap send a header alone, so the device must refuse on the announced
   // length without waiting for the payload. The floppy transfer of 36865 gives 8 and not 7: its
   // message is only 112 bytes long, and the wrong value is inside the record.
   struct {
      const char *what;
      bool cdrom;
      Bytes bytes;
      int code;
   } cases[] = {
      {"bad magic", true, Header(3, 0, 0, 0x12345678), 3},
      {"header version 2", true, Header(3, 0, 0, 0xFEEDF00D, 2), 4},
      {"hello from the peer", true, Header(0, 0, 0), 8},
      {"unknown type", false, Header(7, 0, 0), 8},
      {"empty data message", true, Header(3, 0, 0), 8},
      {"CD-ROM payload above the cap", true, Header(3, 0, 324 + (1u << 20) + 1), 7},
      {"floppy payload above the cap", false, Header(3, 0, 112 + 36864 + 1), 7},
      {"CD-ROM record short", true, Message(3, 0, Bytes(303, 0)), 8},
      {"CD-ROM record beyond its data area", true, Message(3, 0, longCd), 8},
      {"CD-ROM data area above 1 MiB", true,
       Message(3, 0, CdRequest({0x28}, (1u << 20) + 1)), 7},
      {"floppy record short", false, Message(3, 0, Bytes(111, 0)), 8},
      {"floppy operation 6", false, floppy([](FloppyReq &r) { r.op = 6; }), 8},
      {"disk change with state", false, floppy([](FloppyReq &r) { r.op = 4; }), 8},
      {"command index past the table", false,
       floppy([](FloppyReq &r) { r.index = FLOPPY_NUM_COMMANDS; }), 8},
      {"command index without state", false, floppy([](FloppyReq &r) {
          r.state = false;
          r.index = 0;
       }), 8},
      {"transfer above 36,864", false, floppy([](FloppyReq &r) { r.length = 36865; }), 8},
      {"write data not in the message", false, badWrite, 8},
      {"drive other than the served unit", false, floppy([](FloppyReq &r) { r.unit = 1; }), 8},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // All cases share one fixture, so the last end is forgotten before a new device and a new
      // socket pair take over. The peer is closed at the bottom of the loop because Attach
      // overwrites the old connection.
      end_ = EndSeen();
      Serve(c.cdrom ? OpenCdrom() : OpenFloppy());
      ASSERT_TRUE(peer_.Write(c.bytes));
      uint32_t type = 99, value = 99;
      Bytes payload;
      ASSERT_TRUE(peer_.ReadMessage(&type, &value, &payload));
      EXPECT_EQ(type, 2u);
      EXPECT_EQ(value, (uint32_t)c.code);
      EXPECT_TRUE(payload.empty());
      ExpectEnd(3, c.code);
      peer_.Close();
   }
}

TEST_F(RemoteDeviceTest, LostSocketEndsTheConnection)
{
   Serve(OpenFloppy());
   // The socket goes away with no close message before it, which the owner hears as state 2
   // instead of 1.
   peer_.Close();
   EXPECT_TRUE(RunUntil([&] { return end_.calls > 0; }));
   RunUntil([] { return false; }, 20);
   EXPECT_EQ(end_.calls, 1);
   EXPECT_EQ(end_.state, 2);
}

TEST_F(RemoteDeviceTest, ConnectFailuresReachTheOwnerOnce)
{
   /* A port nobody listens on. */
   int port = 0;
   int s = LoopbackSocket(&port);
   ASSERT_GE(s, 0);
   close(s);

   RemoteDeviceConnectParams tcp = {};
   tcp.method = REMOTEDEVICE_CONNECT_TCP;
   tcp.deviceName = "ide1:0";
   tcp.tcp.host = "127.0.0.1";
   tcp.tcp.port = (unsigned short)port;
   // The test keeps no pointer to the device and does not close it, here or in the failures below:
   // it is handed over even when the connection never comes up. The refusal is reported from the
   // main loop, so the test has to wait for it.
   RemoteDevice_Connect(&tcp, OpenCdrom(), OnEnd, &end_);
   EXPECT_TRUE(RunUntil([&] { return end_.calls > 0; }));
   EXPECT_EQ(end_.state, 2);
   EXPECT_EQ(end_.code, ECONNREFUSED);

   end_ = EndSeen();
   RemoteDeviceConnectParams authd = {};
   authd.method = REMOTEDEVICE_CONNECT_AUTHD;
   authd.deviceName = "floppy0";
   authd.authd.host = "127.0.0.1";
   authd.authd.port = port;
   authd.authd.user = "user";
   authd.authd.password = "secret";
   authd.authd.config = "/vm/test.ryx";
   RemoteDevice_Connect(&authd, OpenFloppy(), OnEnd, &end_);
   // Checked without turning the loop: this failure is reported before RemoteDevice_Connect
   // returns.
   EXPECT_EQ(end_.calls, 1);
   EXPECT_EQ(end_.state, 2);
   EXPECT_EQ(end_.code, 0);

   /* A TLS handshake with a peer that hangs up. */
   end_ = EndSeen();
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   close(sv[1]);
   RemoteDeviceConnectParams fd = {};
   fd.method = REMOTEDEVICE_CONNECT_FD;
   fd.deviceName = "ide1:0";
   fd.fd.fd = sv[0];
   fd.fd.sslHandshake = TRUE;
   RemoteDevice_Connect(&fd, OpenCdrom(), OnEnd, &end_);
   EXPECT_EQ(end_.calls, 1);
   EXPECT_EQ(end_.state, 2);
   EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);   /* the descriptor was closed */
}

/* Seeded mutations through the fuzz target's body, so this build checks its invariants. */
TEST(RemoteDeviceRecordMutation, ReadersKeepTheirLimits)
{
   FloppyReq w;
   w.op = 1;
   w.mode = FLOPPY_MODE_FROM_BUFFER;
   w.length = 512;
   w.data = Bytes(512, 0xA5);
   std::vector<Bytes> seeds = {Header(3, 0, 304), CdRequest({0x12, 0, 0, 0, 36}, 96), w.Encode()};
   uint64_t state = 0x9e3779b97f4a7c15ULL;
   // A xorshift generator. The fixed start makes every run use the same mutations, and it must not
   // be zero, since zero would yield only zeros.
   auto next = [&state]() {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
   };
   for (size_t kind = 0; kind < seeds.size(); kind++) {
      for (int round = 0; round < 2000; round++) {
         Bytes m = seeds[kind];
         // The first byte tells the fuzz body which of the three seeds this is. Edits choose
         // positions from 1 on, so they leave it as it is.
         m.insert(m.begin(), (uint8_t)kind);
         for (int e = 1 + (int)(next() % 4); e > 0; e--) {
            size_t pos = 1 + next() % (m.size() - 1);
            switch (next() % 3) {
            case 0:
               m[pos] = (uint8_t)next();
               break;
            case 1:
               // The new size runs from 1 to 600 more than the old one, with zeros in the added
               // part, so records get both cut short and stretched.
               m.resize(1 + next() % (m.size() + 600), 0);
               break;
            default:
               m[pos] = (uint8_t)(m[pos] ^ (1u << (next() % 8)));
               break;
            }
            // A cut to 1 byte would leave only the kind, and the next edit would take a remainder
            // by m.size() - 1 = 0.
            if (m.size() < 2) {
               m.resize(2);
            }
         }
         RemoteDeviceRecordFuzzOne(m.data(), m.size());
      }
   }
}

/* Seeded mutations of whole conversations through the connection's fuzz body. */
TEST_F(RemoteDeviceTest, ConnectionKeepsItsWordUnderMutations)
{
   // Runs in the fixture, so the main loop, asynchronous I/O, log and message hooks are up while
   // the body runs. The start value is fixed here as well.
   peers::Mutator m = {0x2545F4914F6CDD1DULL, 1, ""};
   peers::RunSeededMutations(RemoteDeviceCnxFuzzSeeds(), 30, m, [](const std::string &in) {
      RemoteDeviceCnxFuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
