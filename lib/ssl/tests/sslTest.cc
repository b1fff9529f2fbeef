/*
 * SSL sockets over socket pairs: plain pass-through, client and server
 * handshakes with verification by trust file, host name or pin, failed
 * sockets, non-blocking reads, a peer that drops TLS without close_notify,
 * and buffered records on non-blocking sockets that fill up.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "../../../tests/peers/peerUtil.h"
#include "ssl/ssl.h"

namespace {

// Exercises both ends of the SSL socket layer over local socket pairs, with real certificates made
// once for the whole suite. Each test gets a fresh pair in sv, where sv[0] is the client's end and
// sv[1] the server's, and wraps one or both in an SSLSock that does not own its descriptor, so the
// fixture can close them afterwards. Certificate paths and client trust belong to the process
// rather than to a socket, so they are set again before each test. Most encrypted tests go through
// Handshake, which runs the two sides at once and passes one byte to prove the session works.
class SSLSockTest : public ::testing::Test {
protected:
   // Shared by all tests of the suite. The files are only read after creation; tests that need
   // other inputs pass different paths to the library instead of changing these.
   static peers::TempDir *dir;
   static std::string cert, key, other, otherKey;

   static void SetUpTestSuite()
   {
      dir = new peers::TempDir();
      ASSERT_TRUE(peers::MakeCert(dir->path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1"));
      ASSERT_TRUE(peers::MakeCert(dir->path, "other", "other.example", "DNS:other.example"));
      cert = *dir / "srv.crt";
      key = *dir / "srv.key";
      other = *dir / "other.crt";
      otherKey = *dir / "other.key";
      // Has to run before SetUp: each SSL_Init call puts the certificate and key paths back to
      // their defaults and would undo SSL_SetCertFiles.
      SSL_Init(NULL, NULL, NULL);
   }
   static void TearDownTestSuite() { delete dir; }

   void SetUp() override
   {
      // Undoes what an earlier test left behind, such as a missing certificate path or a pin. The
      // server certificate is its own trust file here, so a client accepts it without the system's
      // store.
      SSL_SetCertFiles(cert.c_str(), key.c_str());
      SSL_SetTrust(cert.c_str(), NULL);
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   }
   void TearDown() override
   {
      // Closes both ends whatever the test did, so a test that closes or replaces one must leave a
      // valid descriptor in its place.
      for (int fd : sv) {
         close(fd);
      }
   }

   /* Runs the server handshake on sv[1] in a thread; TRUE when both sides succeed. */
   bool Handshake(SSLSock client, SSLSock server)
   {
      bool accepted = false;
      // The server needs its own thread because each side blocks until the other answers. accepted
      // is written there and read only after the join.
      std::thread t([&] {
         accepted = SSL_Accept(server);
         if (accepted) {
            char c;
            /* The handshake completes inside the first read. */
            accepted = SSL_Read(server, &c, 1) == 1 && c == 'x';
         }
      });
      // SSL_Accept can succeed before any handshake data is exchanged, so the client's result
      // alone is not enough. The byte 'x' forces the server through the handshake, and its arrival
      // is what counts as success.
      bool connected = SSL_Connect(client);
      if (connected) {
         connected = SSL_Write(client, "x", 1) == 1;
      } else {
         shutdown(sv[0], SHUT_WR);   /* lets a waiting server see the end */
      }
      t.join();
      return connected && accepted;
   }

   int sv[2];
};

peers::TempDir *SSLSockTest::dir;
std::string SSLSockTest::cert, SSLSockTest::key, SSLSockTest::other, SSLSockTest::otherKey;

TEST_F(SSLSockTest, PlainSocketPassesThrough)
{
   SSLSock s = SSL_New(sv[0], FALSE);
   EXPECT_EQ(sv[0], SSL_GetFd(s));
   ASSERT_EQ(3, write(sv[1], "abc", 3));
   char buf[8];
   EXPECT_EQ(3, SSL_Read(s, buf, sizeof buf));
   EXPECT_EQ(0, SSL_Pending(s));
   EXPECT_EQ(2, SSL_Write(s, "de", 2));
   EXPECT_EQ(2, read(sv[1], buf, sizeof buf));
   EXPECT_EQ(0, SSL_Shutdown(s));
   EXPECT_NE(-1, fcntl(sv[0], F_GETFD)) << "left open";

   // A duplicate is handed over, so that the closing shutdown takes only the copy and sv[0] stays
   // usable for the next step.
   int fd = dup(sv[0]);
   s = SSL_New(fd, TRUE);
   EXPECT_EQ(0, SSL_Shutdown(s));
   EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "closed on shutdown";

   close(sv[1]);
   // Puts an open descriptor back in sv[1] for TearDown to close. The new socket is not connected
   // to sv[0], whose peer stays gone.
   sv[1] = socket(AF_UNIX, SOCK_STREAM, 0);
   s = SSL_New(sv[0], FALSE);
   errno = 0;
   EXPECT_EQ(-1, SSL_Write(s, "x", 1)) << "no SIGPIPE from a closed peer";
   EXPECT_EQ(EPIPE, errno);
   SSL_Shutdown(s);
}

TEST_F(SSLSockTest, HandshakeAndDataBothWays)
{
   SSLSock c = SSL_New(sv[0], FALSE);
   SSLSock s = SSL_New(sv[1], FALSE);
   SSL_SetPeerVerify(c, TRUE, "localhost");
   ASSERT_TRUE(Handshake(c, s));
   EXPECT_TRUE(SSL_IsEncrypted(c));
   // One record of 5 bytes: reading 1 leaves 4 decrypted inside the client, which SSL_Pending
   // reports and the next read returns without needing the descriptor.
   EXPECT_EQ(5, SSL_Write(s, "hello", 5));
   char buf[16];
   EXPECT_EQ(1, SSL_Read(c, buf, 1));
   EXPECT_EQ(4, SSL_Pending(c)) << "the rest of the record waits decrypted";
   EXPECT_EQ(4, SSL_Read(c, buf, sizeof buf));

   /* A peer that drops its session without close_notify reads as a close. */
   SSL_Shutdown(s);
   // SSL_Shutdown left sv[1] open because the socket was made with FALSE, so the stream below TLS
   // has to be ended here for the client to see its end.
   shutdown(sv[1], SHUT_RDWR);
   EXPECT_EQ(0, SSL_Read(c, buf, sizeof buf));
   SSL_Shutdown(c);
}

TEST_F(SSLSockTest, VerificationCases)
{
   // One server identity against one client policy. ok is the result expected of the whole
   // handshake. The two pin cases show that a pin decides alone: "pinned" passes with a
   // certificate the trust file does not hold, and "pin mismatch" fails with one that the trust
   // file and the host name would both accept.
   struct Case {
      const char *name;
      std::string serverCert, serverKey, trust, pin, host;
      bool verify, ok;
   } cases[] = {
      { "trusted by name", cert, key, cert, "", "localhost", true, true },
      { "trusted by address", cert, key, cert, "", "127.0.0.1", true, true },
      { "name mismatch", cert, key, cert, "", "elsewhere.example", true, false },
      { "untrusted", other, otherKey, cert, "", "other.example", true, false },
      { "pinned", other, otherKey, cert, peers::CertFingerprint(other), "", true, true },
      { "pin mismatch", cert, key, cert, peers::CertFingerprint(other), "localhost", true, false },
      { "no verification asked", other, otherKey, cert, "", "", false, true },
   };
   for (const Case &k : cases) {
      // These settings are process-wide, so every case sets all of them before its sockets exist.
      // The expected results hold only if new paths and trust reach the next handshake rather than
      // values loaded for an earlier case.
      SSL_SetCertFiles(k.serverCert.c_str(), k.serverKey.c_str());
      SSL_SetTrust(k.trust.c_str(), k.pin.c_str());
      int p[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, p));
      // Handshake works on sv, so the new pair is swapped in and the previous one, now in p, is
      // closed. A pair is not reused because a failed handshake leaves stray bytes and a
      // half-closed stream. TearDown closes the last pair.
      std::swap(p[0], sv[0]);
      std::swap(p[1], sv[1]);
      close(p[0]);
      close(p[1]);
      SSLSock c = SSL_New(sv[0], FALSE);
      SSLSock s = SSL_New(sv[1], FALSE);
      // NULL asks for no name check and no SNI, which the pinned case needs because its
      // certificate names another host.
      SSL_SetPeerVerify(c, k.verify, k.host.empty() ? NULL : k.host.c_str());
      EXPECT_EQ(k.ok, Handshake(c, s)) << k.name;
      if (!k.ok) {
         /* A failed socket refuses reads without touching the descriptor. */
         ASSERT_EQ(1, write(sv[1], "z", 1));
         char b;
         errno = 0;
         EXPECT_EQ(-1, SSL_Read(c, &b, 1));
         EXPECT_EQ(EPERM, errno);
         EXPECT_EQ(1, read(sv[0], &b, 1));
      }
      SSL_Shutdown(c);
      SSL_Shutdown(s);
   }
}

TEST_F(SSLSockTest, NonBlockingSockets)
{
   // With no client data yet, a blocking server could not show that SSL_Accept returns at once.
   // The handshake itself is then driven by the reads in the thread below.
   ASSERT_EQ(0, fcntl(sv[1], F_SETFL, O_NONBLOCK));
   SSLSock s = SSL_New(sv[1], FALSE);
   EXPECT_TRUE(SSL_Accept(s)) << "set up before the peer starts";
   ASSERT_EQ(0, fcntl(sv[0], F_SETFL, O_NONBLOCK));
   SSLSock c = SSL_New(sv[0], FALSE);
   std::thread t([&] {
      char b;
      // Each EAGAIN means the handshake, or the byte after it, needs more from the client. Poll
      // waits up to a second for input between tries, so the loop does not spin.
      while (SSL_Read(s, &b, 1) < 0 && errno == EAGAIN) {
         struct pollfd pfd = { sv[1], POLLIN, 0 };
         poll(&pfd, 1, 1000);
      }
   });
   EXPECT_TRUE(SSL_Connect(c)) << "waits with poll on a non-blocking socket";
   char b;
   errno = 0;
   EXPECT_EQ(-1, SSL_Read(c, &b, 1));
   EXPECT_EQ(EAGAIN, errno);
   // This byte is what ends the server thread's loop, so it must be sent before the join.
   EXPECT_EQ(1, SSL_Write(c, "q", 1));
   t.join();
   SSL_Shutdown(c);
   SSL_Shutdown(s);
}

TEST_F(SSLSockTest, HandshakeWaitsThroughTheCallersWait)
{
   ASSERT_EQ(0, fcntl(sv[0], F_SETFL, O_NONBLOCK));
   SSLSock c = SSL_New(sv[0], FALSE);
   SSLSock s = SSL_New(sv[1], FALSE);
   // Holds the call count that Fn updates through the data pointer, so it has to outlive the
   // handshake that uses it.
   peers::CallersWait wait;
   SSL_SetWaitFn(c, &peers::CallersWait::Fn, &wait);
   EXPECT_TRUE(Handshake(c, s));
   EXPECT_GT(wait.calls, 0) << "the handshake waited for the server through the caller's wait";
   SSL_Shutdown(c);
   SSL_Shutdown(s);
}

TEST_F(SSLSockTest, HandshakeWithASilentServerEndsAtItsLimitOrWhenGivenUp)
{
   // limitMs 0 means SSL_SetHandshakeLimit is not called, which leaves the 120 s default; a prompt
   // end in that case can only come from the wait function giving up.
   struct Case {
      const char *what;
      int limitMs;     /* 0: the default's */
      int giveUpMs;    /* the caller's wait gives up this long after its first call; -1: never, -2: no wait */
      int cause;
   } cases[] = {
      { "no caller's wait, the limit set", 300, -2, ETIMEDOUT },
      { "the caller's wait, the limit set", 300, -1, ETIMEDOUT },
      { "the caller gives up first", 0, 0, ECANCELED },
   };
   for (const Case &k : cases) {
      int pair[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
      ASSERT_EQ(0, fcntl(pair[0], F_SETFL, O_NONBLOCK));
      // Its 5 s bound is longer than the 4 s allowed below, so a handshake that ends only because
      // this thread shut the stream down still fails the test instead of hanging it.
      std::thread silence([&] {
         /* Reads and never answers until the client's end; bounds a handshake that ignores its limit. */
         int64_t end = peers::NowMs() + 5000;
         char buf[512];
         for (int64_t left; (left = end - peers::NowMs()) > 0;) {
            struct pollfd pfd = { pair[1], POLLIN, 0 };
            if (poll(&pfd, 1, (int)left) > 0 && read(pair[1], buf, sizeof buf) <= 0) {
               return;
            }
         }
         shutdown(pair[1], SHUT_RDWR);
      });
      SSLSock quiet = SSL_New(pair[0], FALSE);
      if (k.limitMs > 0) {
         SSL_SetHandshakeLimit(quiet, k.limitMs);
      }
      peers::CallersWait wait(k.giveUpMs);
      if (k.giveUpMs != -2) {
         SSL_SetWaitFn(quiet, &peers::CallersWait::Fn, &wait);
      }
      int64_t t0 = peers::NowMs();
      errno = 0;
      EXPECT_FALSE(SSL_Connect(quiet)) << k.what;
      EXPECT_EQ(k.cause, errno) << k.what << ": the failure says why";
      int64_t waited = peers::NowMs() - t0;
      // The 20 ms allow for clock rounding: a 300 ms limit must last at least 280 ms. Without a
      // limit the bound is -20 and always holds.
      EXPECT_GE(waited, k.limitMs - 20) << k.what;
      EXPECT_LT(waited, 4000) << k.what << ": the handshake ended at its limit or when given up";
      if (k.giveUpMs == 0) {
         EXPECT_EQ(1, wait.calls) << k.what << ": given up, the handshake ends at once";
      } else if (k.giveUpMs != -2) {
         EXPECT_GT(wait.calls, 0) << k.what << ": it waited through the caller";
      }
      char b;
      EXPECT_EQ(-1, SSL_Read(quiet, &b, 1)) << k.what << ": the socket is left failed";
      SSL_Shutdown(quiet);
      // The quiet server's read returns 0 only after this, since SSL_Shutdown leaves pair[0] open.
      // Without it the join would last until the thread's own 5 s bound. Both ends are closed
      // after the join because the thread still uses pair[1].
      shutdown(pair[0], SHUT_WR);
      silence.join();
      close(pair[0]);
      close(pair[1]);
   }
}

/* Message i of the buffered test: its bytes say where they belong. */
std::vector<unsigned char> BufferedMessage(int i, size_t size)
{
   std::vector<unsigned char> m(size);
   for (size_t k = 0; k < size; k++) {
      // k * 13 alone repeats every 256 bytes, so k >> 9 shifts the pattern by one every 512 bytes
      // and exposes a displaced block. For message 1, byte 0 is 7 while byte 512 is 7 + 6656 + 1 =
      // 6664, which is 8 modulo 256.
      m[k] = (unsigned char)(i * 7 + k * 13 + (k >> 9));
   }
   return m;
}

TEST_F(SSLSockTest, BufferedRecordsOnFullSockets)
{
   SSLSock c = SSL_New(sv[0], FALSE);
   SSLSock s = SSL_New(sv[1], FALSE);
   EXPECT_FALSE(SSL_SetBuffering(c, 4096)) << "nothing to buffer on a plain socket";
   ASSERT_TRUE(Handshake(c, s));
   /* Writes of messages larger than the writer's buffer, and of smaller ones. */
   ASSERT_TRUE(SSL_SetBuffering(s, 48 * 1024));
   ASSERT_TRUE(SSL_SetBuffering(c, 96 * 1024));
   EXPECT_FALSE(SSL_SetBuffering(c, 4096)) << "once";
   // Only now, because the server's first read inside Handshake expects the byte at once and would
   // take EAGAIN for a failure.
   for (int fd : sv) {
      ASSERT_EQ(0, fcntl(fd, F_SETFL, O_NONBLOCK));
   }
   // A small send buffer makes the 65,836-byte messages fill the socket, so that writes stall
   // partway and the retry path runs.
   int small = 16 * 1024;
   ASSERT_EQ(0, setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small));

   const int kMessages = 24;
   std::vector<unsigned char> sent, got;
   std::vector<unsigned char> buf(200 * 1024);
   int i = 0;
   size_t at = 0;   /* within message i */
   std::vector<unsigned char> m = BufferedMessage(0, 64 * 1024 + 300);
   int writeStalls = 0;
   bool readerSawPendingFail = false;
   // sent grows only when a write returns its count, while some records of a stalled write may
   // already have reached the reader, so got can run ahead for a while. The loop therefore also
   // waits for the last message to be accepted, and the contents are compared only at the end.
   while (got.size() < sent.size() || i < kMessages) {
      /* The writer: retries a stalled write with the same bytes at the same address. */
      while (i < kMessages) {
         int n = SSL_Write(s, m.data() + at, m.size() - at);
         if (n < 0) {
            ASSERT_EQ(EAGAIN, errno);
            writeStalls++;
            // Leaves the message and its offset as they are and lets the reader drain the socket,
            // which is what makes room for the retry.
            break;
         }
         ASSERT_GT(n, 0);
         ASSERT_LE((size_t)n, m.size() - at);
         sent.insert(sent.end(), m.begin() + at, m.begin() + at + n);
         at += (size_t)n;
         if (at == m.size()) {
            i++;
            at = 0;
            // Every third message, starting with 0, is 65,836 bytes and exceeds the writer's 48
            // KiB buffer; the others are about 700 bytes, such as 701 for message 1. A new message
            // replaces m only once the old one was accepted whole.
            m = BufferedMessage(i, i % 3 == 0 ? 64 * 1024 + 300 : 700 + i);
         }
      }
      /* The reader: whatever SSL_Pending promises reads without the descriptor. */
      for (;;) {
         // Asked before the read, so that a positive answer followed by EAGAIN is caught as a
         // broken promise.
         int pending = SSL_Pending(c);
         int n = SSL_Read(c, buf.data(), buf.size());
         if (n < 0) {
            ASSERT_EQ(EAGAIN, errno);
            readerSawPendingFail |= pending > 0;
            break;
         }
         ASSERT_GT(n, 0);
         got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(0, SSL_Pending(c)) << "nothing readable is left behind a read that would block";
      struct pollfd p[2] = {{sv[0], POLLIN, 0}, {sv[1], POLLOUT, 0}};
      if (got.size() < sent.size() || i < kMessages) {
         // The writer's entry comes second so that it can be left out once all messages are sent;
         // a writable socket would otherwise wake the poll over and over. A timeout means data is
         // stuck on one side and fails the test.
         ASSERT_GT(poll(p, i < kMessages ? 2 : 1, 5000), 0);
      }
   }
   EXPECT_FALSE(readerSawPendingFail);
   EXPECT_GT(writeStalls, 0) << "the writer never met a full socket";
   EXPECT_TRUE(sent == got) << "bytes lost, doubled or reordered";

   /* Several small records wait whole in the reader's buffer. */
   for (const char *m : {"a", "bb", "ccc"}) {
      ASSERT_EQ((int)strlen(m), SSL_Write(s, m, strlen(m)));
   }
   struct pollfd in = {sv[0], POLLIN, 0};
   ASSERT_EQ(1, poll(&in, 1, 5000));
   // This read takes the waiting records into the buffer but decrypts only the first. SSL_Pending
   // then answers 1 for the whole record "bb", not its length 2, and each later read stops at the
   // end of one record although b has room for more.
   char b[8];
   ASSERT_EQ(1, SSL_Read(c, b, 1));
   EXPECT_EQ(1, SSL_Pending(c)) << "the next record is in the buffer";
   ASSERT_EQ(2, SSL_Read(c, b, sizeof b));
   ASSERT_EQ(3, SSL_Read(c, b, sizeof b));
   EXPECT_EQ(0, memcmp(b, "ccc", 3));
   EXPECT_EQ(0, SSL_Pending(c));

   /* A peer gone without close_notify still reads as a close. */
   SSL_Shutdown(s);
   shutdown(sv[1], SHUT_RDWR);
   ASSERT_EQ(1, poll(&in, 1, 5000));
   EXPECT_EQ(0, SSL_Read(c, b, sizeof b));
   SSL_Shutdown(c);
}

TEST_F(SSLSockTest, UnusableServerCertificate)
{
   SSL_SetCertFiles((*dir / "missing.crt").c_str(), key.c_str());
   SSLSock s = SSL_New(sv[1], FALSE);
   EXPECT_FALSE(SSL_Accept(s));
   errno = 0;
   char b;
   EXPECT_EQ(-1, SSL_Read(s, &b, 1));
   EXPECT_EQ(EPERM, errno);
   SSL_Shutdown(s);

   // The first socket is marked failed, so the mismatch needs a new one. It can wrap the same
   // descriptor, which the shutdown left open.
   SSL_SetCertFiles(cert.c_str(), otherKey.c_str());
   s = SSL_New(sv[1], FALSE);
   EXPECT_FALSE(SSL_Accept(s)) << "key does not match the certificate";
   SSL_Shutdown(s);
}

TEST_F(SSLSockTest, ProtectedKeyFileIsRefused)
{
   /* The server's key written again under a pass phrase. */
   std::string protectedKey = *dir / "protected.key";
   FILE *in = fopen(key.c_str(), "r");
   ASSERT_NE(in, nullptr);
   EVP_PKEY *pkey = PEM_read_PrivateKey(in, NULL, NULL, NULL);
   fclose(in);
   ASSERT_NE(pkey, nullptr);
   FILE *out = fopen(protectedKey.c_str(), "w");
   ASSERT_NE(out, nullptr);
   // The phrase is given by pointer and length, here the 2 bytes "pw".
   ASSERT_EQ(1, PEM_write_PrivateKey(out, pkey, EVP_aes_128_cbc(), (unsigned char *)"pw", 2,
                                     NULL, NULL));
   fclose(out);
   EVP_PKEY_free(pkey);

   int p[2];
   // Standard input is made to hold the correct phrase, so a key load that prompts there would
   // succeed and be noticed. Closing the write end lets such a reader see the end of input instead
   // of blocking.
   ASSERT_EQ(0, pipe(p));
   ASSERT_EQ(3, write(p[1], "pw\n", 3));
   close(p[1]);
   int savedStdin = dup(STDIN_FILENO);
   dup2(p[0], STDIN_FILENO);
   close(p[0]);
   SSL_SetCertFiles(cert.c_str(), protectedKey.c_str());
   shutdown(sv[0], SHUT_RDWR);   /* no client: a loaded key must not wait for one */
   SSLSock s = SSL_New(sv[1], FALSE);
   Bool accepted = SSL_Accept(s);
   char left[4];
   // Room for 4 bytes, so an untouched pipe gives exactly 3 and a consumed one gives 0.
   ssize_t unread = read(STDIN_FILENO, left, sizeof left);
   // Standard input is restored before the checks, so a failing one cannot leave the pipe in place
   // for later tests.
   dup2(savedStdin, STDIN_FILENO);
   close(savedStdin);
   SSL_Shutdown(s);

   EXPECT_FALSE(accepted);
   EXPECT_EQ(3, unread) << "the pass phrase on stdin was not read";
}

}  // namespace
