/*
 * Connecting against the daemon stand-in: login and hand-over with and
 * without TLS, through tinyproxy, certificate checks, the ticket redirect,
 * replies that fail, the local pipe mode and process starts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnxInt.h"
#include "ssl/ssl.h"

namespace {

// Fixture for connects to a daemon stub. The certificates are made once per suite, while trust and
// time-outs are set again before each test because tests change them. The usual path is: start a
// stub, build parameters, connect into a new record, look at the socket or the error, then free
// both and read the stub's record of what it received.
class CnxPeer : public ::testing::Test {
protected:
   // Created and deleted with the suite. CnxPipe inherits the suite functions, so they run again
   // for it and have to start from a fresh directory.
   static peers::TempDir *certs;
   static std::string cert, key, otherCert, otherKey;

   static void SetUpTestSuite()
   {
      certs = new peers::TempDir();
      ASSERT_TRUE(peers::MakeCert(certs->path, "daemon", "localhost", "DNS:localhost,IP:127.0.0.1"));
      ASSERT_TRUE(peers::MakeCert(certs->path, "other", "other.example", "DNS:other.example"));
      cert = *certs / "daemon.crt";
      key = *certs / "daemon.key";
      otherCert = *certs / "other.crt";
      otherKey = *certs / "other.key";
      SSL_Init(NULL, "/usr/lib/qarsen-console", NULL);
   }
   static void TearDownTestSuite()
   {
      delete certs;
      certs = nullptr;
   }
   void SetUp() override
   {
      // The stub's own certificate is trusted directly and nothing is pinned. Without this, the
      // trust set by ServerCertificateIsVerified would reach later tests.
      SSL_SetTrust(cert.c_str(), NULL);
      Cnx_SetReplyTimeout(10000);
      Cnx_SetConnectTimeout(10000);
   }

   std::vector<std::string> TlsOpts() { return { "--ssl", "--cert", cert, "--key", key }; }

   /* Runs one connect; the code, and the message through msg. */
   static int Connect(VMConnectParams p, VMConnection c, std::string *msg = nullptr)
   {
      // Success gives 0 and leaves msg as it was, so a message from an earlier failure can still
      // be in it. On failure the library hands out an allocated message, which is freed here after
      // copying.
      if (Cnx_Connect(p, c)) {
         return 0;
      }
      char *m = NULL;
      int code = Cnx_GetLastError(c, &m);
      if (msg != nullptr) {
         *msg = m != NULL ? m : "";
      }
      free(m);
      EXPECT_NE(0, code) << "a failure carries its code";
      return code;
   }

   /* Sends a line over a handed-over socket and reads the echo. */
   static std::string Echo(SSLSock s, const std::string &text)
   {
      EXPECT_EQ((int)text.size(), SSL_Write(s, text.data(), text.size()));
      std::string got;
      // The handed-over socket does not block, so a read may find nothing yet. The five seconds
      // bound the whole echo, and whatever arrived by then is returned for the caller to compare.
      int64_t end = peers::NowMs() + 5000;
      while (got.size() < text.size() && peers::NowMs() < end) {
         char buf[256];
         int r = SSL_Read(s, buf, sizeof buf);
         if (r > 0) {
            got.append(buf, r);
         } else if (r == 0) {
            break;
         } else {
            // A negative result counts as "nothing yet": wait up to 100 ms and read again. A
            // lasting error therefore ends at the deadline, while end of file ends the loop at
            // once.
            struct pollfd pfd = { SSL_GetFd(s), POLLIN, 0 };
            poll(&pfd, 1, 100);
         }
      }
      return got;
   }
};

peers::TempDir *CnxPeer::certs;
std::string CnxPeer::cert, CnxPeer::key, CnxPeer::otherCert, CnxPeer::otherKey;

TEST_F(CnxPeer, LoginAndHandOverInTheClear)
{
   peers::TempDir d;
   peers::Process stub;
   int port = peers::StartStub(stub, { "--record", d / "rec" });
   ASSERT_GT(port, 0);
   VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "secret", NULL, NULL);
   // TLS is required unless this is switched off, and the stub, started without a certificate,
   // offers none.
   Cnx_SetTLSRequired(p, FALSE);
   VMConnection c = Cnx_NewConnection();
   SSLSock s = NULL;
   ASSERT_EQ(0, CnxUtil_Connect(p, c, &s));
   EXPECT_FALSE(Cnx_IsSSLRequired(c));
   EXPECT_EQ(MKS_DISPLAY_VNC, Cnx_GetMKSDisplayProtocol(c));
   EXPECT_STREQ("127.0.0.1", Cnx_GetHostId(c));
   EXPECT_TRUE(fcntl(SSL_GetFd(s), F_GETFL) & O_NONBLOCK);
   EXPECT_EQ("ping\n", Echo(s, "ping\n"));
   // The number is noted before the shutdown, which ends the life of s. Afterwards fcntl must fail
   // on it, since the socket closed the descriptor too.
   int fd = SSL_GetFd(s);
   EXPECT_EQ(0, SSL_Shutdown(s));
   EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the socket owns the descriptor";
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   std::string rec = peers::ReadFile(d / "rec");
   EXPECT_NE(std::string::npos, rec.find("CLEAR USER alice\n"));
   EXPECT_NE(std::string::npos, rec.find("CLEAR XPAS "));
   EXPECT_EQ(std::string::npos, rec.find("secret")) << "the password travels munged";
   // With no configuration path in the parameters the client asks for the global service; with a
   // path it sends CONNECT, as the next test shows.
   EXPECT_NE(std::string::npos, rec.find("CLEAR GLOBAL server-tarn\n"));
}

TEST_F(CnxPeer, LoginAndHandOverUnderTls)
{
   peers::TempDir d;
   peers::Process stub;
   std::vector<std::string> o = TlsOpts();
   // The stub marks each recorded command with CLEAR or TLS, so a search for CLEAR finds anything
   // sent before the handshake.
   o.insert(o.end(), { "--record", d / "rec" });
   int port = peers::StartStub(stub, o);
   ASSERT_GT(port, 0);
   SSLSock s = NULL;
   ASSERT_EQ(0, CnxUtil_ConnectAuth("localhost", port, "alice", "secret", "/vm/a b.ryx", NULL, &s));
   EXPECT_TRUE(SSL_IsEncrypted(s)) << "a fresh handshake after the hand-over";
   EXPECT_EQ("over tls\n", Echo(s, "over tls\n"));
   SSL_Shutdown(s);
   std::string rec = peers::ReadFile(d / "rec");
   EXPECT_NE(std::string::npos, rec.find("TLS USER alice\n"));
   EXPECT_NE(std::string::npos, rec.find("TLS CONNECT /vm/a b.ryx ryx-tarn\n"));
   EXPECT_EQ(std::string::npos, rec.find("CLEAR")) << "nothing before the handshake";
}

TEST_F(CnxPeer, TlsRequiredRefusesACleartextDaemonBeforeUser)
{
   peers::TempDir d;
   peers::Process stub;
   int port = peers::StartStub(stub, { "--record", d / "rec" });
   ASSERT_GT(port, 0);
   VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "secret", NULL, NULL);
   // TLS stays required here while the stub's greeting offers none. The client has to give up on
   // reading the greeting, before it names the user.
   VMConnection c = Cnx_NewConnection();
   EXPECT_EQ(CNX_ERR_NETWORK, Connect(p, c));
   EXPECT_EQ(-1, c->fd);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
   // Stopped before its record is read, so nothing can still be added to it. An empty record means
   // that not even USER was sent.
   stub.Stop();
   EXPECT_EQ("", peers::ReadFile(d / "rec"));
}

TEST_F(CnxPeer, ServerCertificateIsVerified)
{
   struct Case {
      const char *name;
      std::string crt, key, host, trust, pin;
      bool ok;
   } cases[] = {
      { "trusted, name matches", cert, key, "localhost", cert, "", true },
      { "trusted, address matches", cert, key, "127.0.0.1", cert, "", true },
      { "untrusted certificate", otherCert, otherKey, "localhost", cert, "", false },
      { "trusted, wrong name", otherCert, otherKey, "localhost", otherCert, "", false },
      { "pinned fingerprint", otherCert, otherKey, "localhost", cert,
        peers::CertFingerprint(otherCert), true },
      { "wrong pin", cert, key, "localhost", cert, peers::CertFingerprint(otherCert), false },
   };
   // A pin replaces the other two checks in both directions. The fifth case is accepted although
   // its certificate is untrusted and carries another host name; the last is refused although
   // trust and name both fit.
   for (const Case &k : cases) {
      SSL_SetTrust(k.trust.c_str(), k.pin.c_str());
      peers::Process stub;
      int port = peers::StartStub(stub, { "--ssl", "--cert", k.crt, "--key", k.key });
      ASSERT_GT(port, 0);
      SSLSock s = NULL;
      int r = CnxUtil_ConnectAuth(k.host.c_str(), port, "alice", "secret", NULL, NULL, &s);
      EXPECT_EQ(k.ok ? 0 : CNX_ERR_NETWORK, r) << k.name;
      // A refused connect leaves s null, so there is nothing to shut down.
      if (s != NULL) {
         SSL_Shutdown(s);
      }
   }
}

TEST_F(CnxPeer, LoginOutcomes)
{
   struct Case {
      std::vector<std::string> opts;
      const char *password;
      int code;
      const char *message;
   } cases[] = {
      { {}, "wrong", CNX_ERR_PERMISSION, "Login (username/password) incorrect" },
      { { "--no-pass" }, "ignored", 0, nullptr },
      { { "--reply", "USER=421 Go away" }, "secret", CNX_ERR_UNEXPECTED_REPLY, "421 Go away" },
      { { "--greeting", "220 Qarsen Authentication Daemon Version 1.11" }, "secret",
        CNX_ERR_VERSION, "qarsen-authd version (1.11 SSL) does not match that of client (1.10)" },
   };
   // The case's options go last, after the TLS and record options. A wrong password and an
   // unexpected reply to USER end in different codes, and the second keeps the server's line, "421
   // Go away", as its message.
   for (const Case &k : cases) {
      peers::TempDir d;
      std::vector<std::string> o = TlsOpts();
      o.insert(o.end(), { "--record", d / "rec" });
      o.insert(o.end(), k.opts.begin(), k.opts.end());
      peers::Process stub;
      int port = peers::StartStub(stub, o);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("localhost", port, "alice", k.password, NULL, NULL);
      VMConnection c = Cnx_NewConnection();
      std::string msg;
      EXPECT_EQ(k.code, Connect(p, c, &msg)) << k.opts.size();
      if (k.message != nullptr) {
         EXPECT_EQ(k.message, msg);
      }
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
      if (k.code == 0) {
         stub.Stop();
         EXPECT_EQ(std::string::npos, peers::ReadFile(d / "rec").find("PASS"))
            << "230 after USER sends no password";
      }
   }
}

TEST_F(CnxPeer, ServiceRepliesGiveTheirCodes)
{
   struct Case {
      const char *reply;   /* stand-in's answer to CONNECT */
      int code;
      const char *message;
   } cases[] = {
      { "CONNECT=550-not|    allowed|550 here", CNX_ERR_PERMISSION, "not\nallowed\nhere" },
      { "CONNECT=551 No such VM", CNX_ERR_NO_SUCH_VM, "No such VM" },
      { "CONNECT=552 Busy", CNX_ERR_VM_UNAVAILABLE, "Check to see if it is running in a Local Console." },
      { "CONNECT=553 Gone", CNX_ERR_NO_SUCH_VM, "Virtual machine config file does not exist." },
      { "CONNECT=513 No ticket", CNX_ERR_VERSION, "Error creating ticket." },
      { "CONNECT=200 OK but odd", CNX_ERR_UNEXPECTED_REPLY, "200 OK but odd" },
      { "CONNECT=630 Ticket s3cr3t,localhost", CNX_ERR_UNEXPECTED_REPLY, "Malformed ticket reply" },
      { "CONNECT=777 What", CNX_ERR_UNEXPECTED_REPLY, "What" },
   };
   // The stub breaks a reply into lines at each bar. "550-not", "    allowed" and "550 here" form
   // one reply: the dash after the code opens it, the same code with a space closes it, and code
   // and indentation are stripped, which gives "not", "allowed" and "here" on three lines. Some
   // codes keep the server's text, as 551 does, while 552 and 553 get a fixed one. The ticket
   // reply lacks its port, and the message must not repeat the ticket.
   for (const Case &k : cases) {
      peers::Process stub;
      std::vector<std::string> o = TlsOpts();
      o.insert(o.end(), { "--reply", k.reply });
      int port = peers::StartStub(stub, o);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("localhost", port, "alice", "secret", "/vm/x.ryx", NULL);
      VMConnection c = Cnx_NewConnection();
      std::string msg;
      EXPECT_EQ(k.code, Connect(p, c, &msg)) << k.reply;
      EXPECT_EQ(k.message, msg) << k.reply;
      // A failure after login must close both the daemon connection and the descriptor meant for
      // the caller.
      EXPECT_EQ(-1, c->fd);
      EXPECT_EQ(-1, c->connectionfd);
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }

   /* Malformed replies from the daemon itself. */
   struct Raw {
      const char *reply;
      int code;
   } raws[] = {
      { "GLOBAL=200 Connect ok\\n", CNX_ERR_PROTOCOL },
      { "GLOBAL=200-Connect ok\\r\\n201 more\\r\\n", CNX_ERR_PROTOCOL },
      /* A greeting must begin "220 Qarsen...": a continued first line does not. */
      { "GREETING=220-Qarsen Authentication Daemon Version 1.10\\r\\n    SSL\\r\\n220 end\\r\\n",
        CNX_ERR_VERSION },
   };
   // These replies reach the client byte for byte, without the stub's own line ends; the doubled
   // backslashes leave the escapes for the stub to turn into bytes. The first line ends in a bare
   // newline instead of CR LF. The second reply opens with 200 and goes on with 201, so its
   // closing line does not match.
   for (const Raw &k : raws) {
      peers::Process stub;
      std::vector<std::string> o = TlsOpts();
      o.insert(o.end(), { "--raw-reply", k.reply });
      int port = peers::StartStub(stub, o);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("localhost", port, "alice", "secret", NULL, NULL);
      VMConnection c = Cnx_NewConnection();
      EXPECT_EQ(k.code, Connect(p, c)) << k.reply;
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }

   /* A named service needs no login and takes any 200 reply. */
   peers::Process stub;
   std::vector<std::string> o = TlsOpts();
   o.insert(o.end(), { "--reply", "PROXY=200 whatever" });
   int port = peers::StartStub(stub, o);
   VMConnectParams p = Cnx_NewConnectParams();
   // No user and no password: asking for a service by name skips the login.
   Cnx_SetRemoteConnectionParams(p, "localhost", port, NULL, NULL);
   Cnx_SetProxyServiceConnectParams(p, "svc");
   VMConnection c = Cnx_NewConnection();
   EXPECT_EQ(0, Connect(p, c));
   EXPECT_GE(Cnx_GetConnectionFD(c, FALSE), 0);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
}

TEST_F(CnxPeer, LineEndsAndOverlongValuesAreRefused)
{
   // The protocol is made of lines, so a line end inside a value would start a command of its own:
   // the first user name would send "GLOBAL x" as a second line. The other cases do the same
   // through the password and the path, and the last path is 1204 characters long. All have to be
   // refused by the client itself as invalid arguments.
   struct Case {
      const char *user, *pass, *vm;
   } cases[] = {
      { "alice\r\nGLOBAL x", "secret", NULL },
      { "alice", "pw\nUSER root", NULL },
      { "alice", "secret", "/vm/a.ryx\r\nSTART /bin/sh" },
      { "alice", "secret", nullptr },
   };
   std::string longPath = "/vm/" + std::string(1200, 'p');
   // Set after the array because the pointer needs longPath to exist; the string lives to the end
   // of the test.
   cases[3].vm = longPath.c_str();
   for (const Case &k : cases) {
      peers::TempDir d;
      std::vector<std::string> o = TlsOpts();
      o.insert(o.end(), { "--record", d / "rec" });
      peers::Process stub;
      int port = peers::StartStub(stub, o);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("localhost", port, k.user, k.pass, k.vm, NULL);
      VMConnection c = Cnx_NewConnection();
      EXPECT_EQ(CNX_ERR_INVALID_ARGS, Connect(p, c));
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
      stub.Stop();
      std::string rec = peers::ReadFile(d / "rec");
      // None of the smuggled text may reach the daemon, whether as a command or as part of one.
      EXPECT_EQ(std::string::npos, rec.find("START")) << rec;
      EXPECT_EQ(std::string::npos, rec.find("root")) << rec;
      EXPECT_EQ(std::string::npos, rec.find("GLOBAL x")) << rec;
   }
}

TEST_F(CnxPeer, TicketRedirectReconnectsOnce)
{
   peers::TempDir d;
   peers::Process second;
   std::vector<std::string> o2 = TlsOpts();
   o2.insert(o2.end(), { "--user", "T1ck", "--pass", "T1ck", "--record", d / "rec2" });
   // Started first, because the reply of the first daemon has to carry this port. The ticket
   // serves as both user name and password in the second login, hence the same value twice.
   int port2 = peers::StartStub(second, o2);
   ASSERT_GT(port2, 0);
   peers::Process first;
   std::vector<std::string> o1 = TlsOpts();
   o1.insert(o1.end(), { "--reply", "CONNECT=630 Ticket T1ck,localhost," + std::to_string(port2) });
   int port1 = peers::StartStub(first, o1);
   ASSERT_GT(port1, 0);

   VMConnectParams p = CnxUtil_NewAuthParams("localhost", port1, "alice", "secret", "/vm/t.ryx", NULL);
   VMConnection c = Cnx_NewConnection();
   SSLSock s = NULL;
   // The path is: alice logs in at port1, CONNECT is answered with 630, the client connects to
   // localhost at port2, logs in as T1ck and repeats the CONNECT for the same path.
   ASSERT_EQ(0, CnxUtil_Connect(p, c, &s));
   EXPECT_STREQ("localhost", Cnx_GetHostId(c));
   EXPECT_EQ("after ticket\n", Echo(s, "after ticket\n"));
   SSL_Shutdown(s);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
   second.Stop();
   std::string rec = peers::ReadFile(d / "rec2");
   EXPECT_NE(std::string::npos, rec.find("TLS USER T1ck\n"));
   EXPECT_NE(std::string::npos, rec.find("TLS XPAS "));
   EXPECT_NE(std::string::npos, rec.find("TLS CONNECT /vm/t.ryx ryx-tarn\n"));

   /* A second ticket from the redirected daemon is refused. */
   peers::Process loop;
   // This daemon redirects to itself, so its port has to be known before it starts and is passed
   // in, where other tests let the stub pick one.
   int port3 = peers::FreePort();
   std::vector<std::string> o3 = TlsOpts();
   o3.insert(o3.end(), { "--port", std::to_string(port3), "--user", "T1ck", "--pass", "T1ck",
                         "--reply", "CONNECT=630 Ticket T1ck,localhost," + std::to_string(port3) });
   ASSERT_EQ(port3, peers::StartStub(loop, o3));
   p = CnxUtil_NewAuthParams("localhost", port3, "T1ck", "T1ck", "/vm/t.ryx", NULL);
   c = Cnx_NewConnection();
   std::string msg;
   EXPECT_EQ(CNX_ERR_UNEXPECTED_REPLY, Connect(p, c, &msg));
   // The ticket works as a password, so it must not show up in the error text.
   EXPECT_EQ(std::string::npos, msg.find("T1ck"));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
}

TEST_F(CnxPeer, ThroughTinyproxy)
{
   peers::TempDir d;
   peers::Process proxy;
   int proxyPort = peers::StartTinyproxy(proxy, d.path);
   ASSERT_GT(proxyPort, 0);

   // The same tunnel in the clear and under TLS. The TLS handshake runs inside the tunnel, with
   // the daemon and not with the proxy.
   for (bool tls : { false, true }) {
      peers::Process stub;
      std::vector<std::string> o = tls ? TlsOpts() : std::vector<std::string>();
      int port = peers::StartStub(stub, o);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "secret", NULL, NULL);
      Cnx_SetTLSRequired(p, tls);
      Cnx_SetProxyParams(p, "127.0.0.1", proxyPort, "example.org");
      VMConnection c = Cnx_NewConnection();
      SSLSock s = NULL;
      ASSERT_EQ(0, CnxUtil_Connect(p, c, &s)) << tls;
      EXPECT_EQ(tls, (bool)Cnx_IsSSLRequired(c));
      EXPECT_EQ("proxied\n", Echo(s, "proxied\n"));
      SSL_Shutdown(s);
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }

   /* The ticket's reconnect goes through the proxy too. */
   peers::Process second;
   std::vector<std::string> o2 = TlsOpts();
   o2.insert(o2.end(), { "--user", "TK", "--pass", "TK" });
   int port2 = peers::StartStub(second, o2);
   peers::Process first;
   std::vector<std::string> o1 = TlsOpts();
   // The ticket names port2, which the client has not seen before; finding that port in the
   // proxy's log at the end proves that the reconnect used the tunnel.
   o1.insert(o1.end(), { "--reply", "CONNECT=630 Ticket TK,127.0.0.1," + std::to_string(port2) });
   int port1 = peers::StartStub(first, o1);
   VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port1, "alice", "secret", "/vm/p.ryx", NULL);
   Cnx_SetProxyParams(p, "127.0.0.1", proxyPort, NULL);
   VMConnection c = Cnx_NewConnection();
   EXPECT_EQ(0, Connect(p, c));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   /* A tunnel the proxy cannot open. */
   p = CnxUtil_NewAuthParams("127.0.0.1", peers::FreePort(), "alice", "secret", NULL, NULL);
   Cnx_SetProxyParams(p, "127.0.0.1", proxyPort, NULL);
   c = Cnx_NewConnection();
   std::string msg;
   // Nothing listens on the target port, so the proxy is reached and answers with an error of its
   // own. What follows "Error 500: " is the proxy's wording, so the beginning alone is compared.
   EXPECT_EQ(CNX_ERR_PROXY, Connect(p, c, &msg));
   EXPECT_EQ(0u, msg.find("Failed to connect to proxy 127.0.0.1:" + std::to_string(proxyPort) +
                          ".  Error 500: ")) << msg;
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   /* No proxy there at all. */
   p = CnxUtil_NewAuthParams("127.0.0.1", port1, "alice", "secret", NULL, NULL);
   // Here the proxy's own port has no listener, which gives the same code as a failed tunnel but a
   // different message.
   Cnx_SetProxyParams(p, "127.0.0.1", peers::FreePort(), NULL);
   c = Cnx_NewConnection();
   EXPECT_EQ(CNX_ERR_PROXY, Connect(p, c, &msg));
   EXPECT_EQ("Could not establish a connection to the proxy.", msg);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   // Stopped first, so that the log is complete when it is read.
   proxy.Stop();
   std::string log = peers::ReadFile(d / "tinyproxy.log");
   EXPECT_NE(std::string::npos, log.find("CONNECT 127.0.0.1:" + std::to_string(port2)))
      << "reconnect through the proxy";
}

/*
 * A server on 127.0.0.1 that takes one connection at most (its queue holds
 * one), writes greeting to it (when not empty) and then says nothing more.
 * Without Serve, a second connection finds the queue full: its SYN goes
 * unanswered, as a busy server's.
 */
class QuietServer {
public:
   // Binding to port 0 lets the kernel choose, and getsockname tells which port it was. On Linux a
   // backlog of 0 still holds one finished connection, which Fill relies on. The checks are EXPECT
   // because gtest's ASSERT macros cannot be used in a constructor.
   QuietServer()
   {
      ls = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in a = Loopback(0);
      socklen_t l = sizeof a;
      EXPECT_EQ(0, bind(ls, (struct sockaddr *)&a, sizeof a));
      EXPECT_EQ(0, listen(ls, 0));
      EXPECT_EQ(0, getsockname(ls, (struct sockaddr *)&a, &l));
      port = ntohs(a.sin_port);
   }
   ~QuietServer()
   {
      if (server.joinable()) {
         // On Linux the shutdown wakes an accept that is still waiting, and the thread returns.
         // The join comes before held is walked, which is why no lock is taken there, and before
         // ls is closed, so the thread cannot meet a reused descriptor.
         shutdown(ls, SHUT_RDWR);
         server.join();
      }
      for (int fd : held) {
         close(fd);
      }
      close(ls);
   }
   /*
    * Accepts one connection in a thread of its own and greets it, afterMs
    * later: a slow server; with dripMs, a byte of the greeting every dripMs.
    * With hangUpMs it then reads and never answers, and hangs up that long
    * after the greeting unless the client did first: the bound of a client
    * that would wait longer.
    */
   void Serve(const std::string &greeting, int afterMs = 0, int dripMs = 0, int hangUpMs = -1)
   {
      // The greeting is captured by value because the thread outlives this call; the object itself
      // is kept alive for the thread by the join in the destructor.
      server = std::thread([this, greeting, afterMs, dripMs, hangUpMs] {
         int s = accept(ls, nullptr, nullptr);
         if (s < 0) {
            return;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
         std::string line = greeting.empty() ? "" : greeting + "\r\n";
         for (size_t at = 0; at < line.size();) {
            // Without a drip the whole line goes out at once; with one, a single byte goes per
            // round and no pause follows the last.
            size_t n = dripMs > 0 ? 1 : line.size();
            if (send(s, line.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n) {
               break;   /* the client gave up */
            }
            at += n;
            if (dripMs > 0 && at < line.size()) {
               std::this_thread::sleep_for(std::chrono::milliseconds(dripMs));
            }
         }
         if (hangUpMs >= 0) {
            int64_t end = peers::NowMs() + hangUpMs;
            char buf[512];
            for (int64_t left; (left = end - peers::NowMs()) > 0;) {
               struct pollfd pfd = { s, POLLIN, 0 };
               // Whatever the client sends, such as the start of a TLS handshake, is read and
               // dropped. The loop ends when the client closes or the time is up, and left shrinks
               // with each round, so incoming data does not extend it.
               if (poll(&pfd, 1, (int)left) > 0 && read(s, buf, sizeof buf) <= 0) {
                  break;
               }
            }
            close(s);
            return;
         }
         std::lock_guard<std::mutex> g(lock);
         // The socket is kept open until the destructor runs: a close here would show the client
         // an end of file instead of silence.
         held.push_back(s);
      });
   }
   /* Fills the queue with a connection nobody accepts. */
   void Fill()
   {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in a = Loopback(port);
      // The kernel completes the connect although nobody accepts. The socket is kept in held, so
      // the place in the queue stays taken.
      EXPECT_EQ(0, connect(c, (struct sockaddr *)&a, sizeof a));
      std::lock_guard<std::mutex> g(lock);
      held.push_back(c);
   }

   // Chosen by the kernel in the constructor and kept in host byte order.
   int port = 0;

private:
   static struct sockaddr_in Loopback(int port)
   {
      struct sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      return a;
   }

   int ls = -1;
   std::thread server;
   // Guards held, which both the serving thread and the test's thread may add to.
   std::mutex lock;
   std::vector<int> held;
};

TEST_F(CnxPeer, SilentDaemonTimesOut)
{
   /* The server's first answer waits the connect time-out; later replies the reply time-out. */
   struct Case {
      const char *what;
      std::vector<std::string> stub;
      int connectMs, replyMs;
      int code;
      const char *message;   /* %d: the stand-in's port */
   } cases[] = {
      { "no greeting", { "--silent" }, 300, 60000, CNX_ERR_TIMEOUT,
        "The server 127.0.0.1:%d did not answer within 1 second" },
      { "no greeting, a slow link's setting", { "--silent" }, 2300, 60000, CNX_ERR_TIMEOUT,
        "The server 127.0.0.1:%d did not answer within 3 seconds" },
      { "no answer to the service request", { "--no-reply", "GLOBAL" }, 60000, 300,
        CNX_ERR_CONNECTION_LOST, "Timed out waiting for a reply from qarsen-authd" },
   };
   // In each case one limit is short and the other a minute, so the smaller is the one that must
   // strike; ending near it shows that the right limit was used. The message gives seconds rounded
   // up: 300 ms reads "1 second" and 2300 ms "3 seconds".
   for (const Case &k : cases) {
      Cnx_SetConnectTimeout(k.connectMs);
      Cnx_SetReplyTimeout(k.replyMs);
      peers::Process stub;
      int port = peers::StartStub(stub, k.stub);
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "secret", NULL, NULL);
      Cnx_SetTLSRequired(p, FALSE);
      VMConnection c = Cnx_NewConnection();
      int64_t t0 = peers::NowMs();
      std::string msg;
      EXPECT_EQ(k.code, Connect(p, c, &msg)) << k.what;
      int64_t waited = peers::NowMs() - t0;
      // The 50 ms allow for coarse timers, and the three seconds for a slow machine while staying
      // far below the minute of the other limit.
      EXPECT_GE(waited, std::min(k.connectMs, k.replyMs) - 50) << k.what;
      EXPECT_LT(waited, std::min(k.connectMs, k.replyMs) + 3000) << k.what;
      char want[256];
      // The last message has no place for the port; snprintf evaluates the extra argument and
      // ignores it.
      snprintf(want, sizeof want, k.message, port);
      EXPECT_EQ(want, msg) << k.what;
      EXPECT_EQ(-1, c->fd) << k.what << ": the socket is closed";
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }
   Cnx_SetConnectTimeout(10000);
}

TEST_F(CnxPeer, FirstAnswerAndHandshakeHaveOneDeadline)
{
   /*
    * From the start of the attempt: a greeting that trickles in does not
    * stretch it, the TLS handshake the greeting asks for gets what is left
    * of it, and a proxy that never answers the tunnel's request is named;
    * waited for through the caller's wait or not.
    */
   const std::string greeting = "220 Qarsen Authentication Daemon Version 1.10";
   struct Case {
      const char *what;
      std::string greeting;
      int afterMs, dripMs;
      int limitMs;
      int maxMs;   /* below the end of the greeting, or of two bounds one after the other */
      bool proxy;  /* the quiet server is the proxy */
   } cases[] = {
      { "a greeting a byte at a time", greeting, 0, 40, 300, 1500, false },
      { "a greeting, then a stalled handshake", greeting + " SSL", 0, 0, 300, 1500, false },
      { "a late greeting, then a stalled handshake", greeting + " SSL", 700, 0, 1000, 1600, false },
      { "a proxy silent after the tunnel's request", "", 0, 0, 300, 1500, true },
   };
   // Worked out for the trickle: the greeting is 45 characters and a line end, so 47 bytes with 46
   // pauses of 40 ms last about 1840 ms. Restarting the limit at each byte would run past 1500 ms;
   // one deadline ends at 300. With the late greeting, 700 ms and a new full second for the
   // handshake would make 1700, above the allowed 1600.
   for (const Case &k : cases) {
      for (bool callersWait : { false, true }) {
         std::string what = std::string(k.what) + (callersWait ? ", the caller's wait" : "");
         Cnx_SetConnectTimeout(k.limitMs);
         QuietServer q;
         // The server hangs up after five seconds, so a client that waits too long fails the test
         // instead of blocking it.
         q.Serve(k.greeting, k.afterMs, k.dripMs, 5000);
         // In the proxy case the daemon's port 902 is never contacted, because the quiet proxy
         // does not answer the request for the tunnel. No login is given since the greeting alone
         // is asked for.
         VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", k.proxy ? 902 : q.port, NULL, NULL,
                                                   NULL, NULL);
         Cnx_SetAuthdConnectParams(p);
         if (k.proxy) {
            Cnx_SetProxyParams(p, "127.0.0.1", q.port, NULL);
         }
         VMConnection c = Cnx_NewConnection();
         peers::CallersWait wait;
         if (callersWait) {
            Cnx_SetWaitFunc(c, &peers::CallersWait::Fn, &wait);
         }
         int64_t t0 = peers::NowMs();
         std::string msg;
         EXPECT_EQ(CNX_ERR_TIMEOUT, Connect(p, c, &msg)) << what;
         int64_t waited = peers::NowMs() - t0;
         EXPECT_GE(waited, k.limitMs - 20) << what;
         EXPECT_LT(waited, k.maxMs) << what << ": one deadline for all";
         // The port is that of the quiet server in every case, so with a proxy the message has to
         // name the proxy and not the daemon behind it.
         EXPECT_EQ("The server 127.0.0.1:" + std::to_string(q.port) + " did not answer within 1 second",
                   msg) << what;
         EXPECT_EQ(-1, c->fd) << what << ": the socket is closed";
         if (callersWait) {
            EXPECT_GT(wait.calls, 0) << what << ": waited through the caller";
         }
         Cnx_FreeConnection(c);
         Cnx_FreeConnectParams(p);
      }
   }
   Cnx_SetConnectTimeout(10000);
}

TEST_F(CnxPeer, ServiceHandshakeHasTheConnectTimeout)
{
   /* The daemon logs in and hands over; the service behind it never starts its handshake. */
   peers::Process stub;
   std::vector<std::string> o = TlsOpts();
   // Login and hand-over succeed; the descriptor then leads to a service that stays quiet when the
   // client begins the second handshake.
   o.insert(o.end(), { "--hand-over", "server-tarn" });
   int port = peers::StartStub(stub, o);
   ASSERT_GT(port, 0);
   Cnx_SetConnectTimeout(300);
   VMConnectParams p = CnxUtil_NewAuthParams("localhost", port, "alice", "secret", NULL, NULL);
   VMConnection c = Cnx_NewConnection();
   SSLSock s = NULL;
   int64_t t0 = peers::NowMs();
   // The error comes from CnxUtil_Connect, which does this handshake after the connect itself. It
   // still has to be stored in c, and s has to stay null.
   EXPECT_EQ(CNX_ERR_TIMEOUT, CnxUtil_Connect(p, c, &s));
   // There is just an upper bound, far below the ten seconds that the other tests allow.
   EXPECT_LT(peers::NowMs() - t0, 3000);
   EXPECT_EQ(nullptr, s);
   char *msg = NULL;
   EXPECT_EQ(CNX_ERR_TIMEOUT, Cnx_GetLastError(c, &msg));
   EXPECT_STREQ(("The server localhost:" + std::to_string(port) + " did not answer within 1 second").c_str(),
                msg);
   free(msg);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
   Cnx_SetConnectTimeout(10000);
}

TEST_F(CnxPeer, BusyServerTimesOut)
{
   /* Its queue full, the server leaves the TCP connect unanswered. */
   QuietServer busy;
   // Takes the one place in the queue, so the connect below is neither accepted nor refused and
   // nothing but the time-out can end it.
   busy.Fill();
   Cnx_SetConnectTimeout(400);
   VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", busy.port, "alice", "secret", NULL, NULL);
   VMConnection c = Cnx_NewConnection();
   int64_t t0 = peers::NowMs();
   std::string msg;
   EXPECT_EQ(CNX_ERR_TIMEOUT, Connect(p, c, &msg));
   EXPECT_LT(peers::NowMs() - t0, 3000);
   EXPECT_EQ("The server 127.0.0.1:" + std::to_string(busy.port) + " did not answer within 1 second",
             msg);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
   Cnx_SetConnectTimeout(10000);
}

TEST_F(CnxPeer, WaitsGoThroughTheCallersWait)
{
   /* A greeting that takes a moment is waited for through the caller. */
   QuietServer slow;
   // The 150 ms make sure that the greeting is not there yet when the client first looks, so at
   // least one wait has to happen.
   slow.Serve("220 Qarsen Authentication Daemon Version 1.10", 150);
   VMConnectParams greetingOnly = CnxUtil_NewAuthParams("127.0.0.1", slow.port, NULL, NULL, NULL, NULL);
   Cnx_SetAuthdConnectParams(greetingOnly);
   VMConnection g = Cnx_NewConnection();
   peers::CallersWait waited;
   // The connection keeps a pointer to waited, so that object has to live until the connect is
   // over.
   Cnx_SetWaitFunc(g, &peers::CallersWait::Fn, &waited);
   EXPECT_EQ(0, Connect(greetingOnly, g));
   EXPECT_GT(waited.calls, 0) << "the greeting was waited for through the caller";
   Cnx_FreeConnection(g);
   Cnx_FreeConnectParams(greetingOnly);

   /* A connect in the clear and one under TLS go through it, and hand over a blocking socket. */
   for (bool tls : { false, true }) {
      peers::Process stub;
      int port = peers::StartStub(stub, tls ? TlsOpts() : std::vector<std::string>{});
      ASSERT_GT(port, 0);
      VMConnectParams p = CnxUtil_NewAuthParams(tls ? "localhost" : "127.0.0.1", port, "alice",
                                                "secret", NULL, NULL);
      Cnx_SetTLSRequired(p, tls);
      VMConnection c = Cnx_NewConnection();
      peers::CallersWait wait;
      Cnx_SetWaitFunc(c, &peers::CallersWait::Fn, &wait);
      ASSERT_EQ(0, Connect(p, c)) << (tls ? "TLS" : "clear");
      EXPECT_EQ(tls, (bool)Cnx_IsSSLRequired(c));
      int fd = Cnx_GetConnectionFD(c, TRUE);
      // The waits in between must leave no trace in the descriptor's flags. This is the plain
      // Cnx_Connect; CnxUtil_Connect hands out a socket that does not block, as
      // LoginAndHandOverInTheClear checks.
      EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "handed over as it was made: blocking";
      close(fd);
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }
}

TEST_F(CnxPeer, CallerGivesUpWhereverTheConnectWaits)
{
   // With both limits at a minute, an end within three seconds can come from nothing but the
   // caller.
   Cnx_SetConnectTimeout(60000);
   Cnx_SetReplyTimeout(60000);
   struct Case {
      const char *what;
      // Is given both servers, sets up the one its case needs and returns the port to connect to.
      // The other stays idle for that round.
      std::function<int(QuietServer &, peers::Process &)> start;   /* the port */
   } cases[] = {
      { "the TCP connect to a busy server",
        [](QuietServer &q, peers::Process &) { q.Fill(); return q.port; } },
      { "the greeting of a silent daemon",
        [](QuietServer &, peers::Process &stub) { return peers::StartStub(stub, { "--silent" }); } },
      { "the TLS handshake the greeting asked for",
        [](QuietServer &q, peers::Process &) {
           q.Serve("220 Qarsen Authentication Daemon Version 1.10 SSL");
           return q.port;
        } },
      { "the reply to the service request",
        [](QuietServer &, peers::Process &stub) {
           return peers::StartStub(stub, { "--no-reply", "GLOBAL" });
        } },
   };
   for (const Case &k : cases) {
      QuietServer q;
      peers::Process stub;
      int port = k.start(q, stub);
      ASSERT_GT(port, 0) << k.what;
      VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "secret", NULL, NULL);
      // Lets the stubs without TLS be used. The handshake case still gets its handshake, because
      // the greeting asks for one.
      Cnx_SetTLSRequired(p, FALSE);
      VMConnection c = Cnx_NewConnection();
      // The caller gives up 300 ms into the connect, by which time the client is stuck at the
      // point the case is about.
      peers::CallersWait wait(300);
      Cnx_SetWaitFunc(c, &peers::CallersWait::Fn, &wait);
      int64_t t0 = peers::NowMs();
      std::string msg;
      EXPECT_EQ(CNX_ERR_CANCELLED, Connect(p, c, &msg)) << k.what;
      EXPECT_EQ("Connect cancelled", msg) << k.what;
      EXPECT_LT(peers::NowMs() - t0, 3000) << k.what << ": ended when the caller gave up";
      EXPECT_EQ(-1, c->fd) << k.what << ": the socket is closed";
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
   }
   Cnx_SetConnectTimeout(10000);
   Cnx_SetReplyTimeout(10000);
}

TEST_F(CnxPeer, TransportFailures)
{
   VMConnectParams p = CnxUtil_NewAuthParams("127.0.0.1", peers::FreePort(), "alice", "x", NULL, NULL);
   VMConnection c = Cnx_NewConnection();
   std::string msg;
   EXPECT_EQ(CNX_ERR_NETWORK, Connect(p, c, &msg));
   // The system's own error text follows, so the beginning alone is compared.
   EXPECT_EQ(0u, msg.find("Cannot connect to host 127.0.0.1: "));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   // The top-level name "invalid" is reserved and does not resolve, so the lookup fails on any
   // machine.
   p = CnxUtil_NewAuthParams("no-such-host.invalid", 902, "alice", "x", NULL, NULL);
   c = Cnx_NewConnection();
   EXPECT_EQ(CNX_ERR_NETWORK, Connect(p, c, &msg));
   EXPECT_EQ(0u, msg.find("Host address lookup for server no-such-host.invalid failed: "));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   p = Cnx_NewConnectParams();
   Cnx_SetRemoteConnectionParams(p, "127.0.0.1", 902, NULL, NULL);
   // This target needs a login. The missing user name is found before anything is sent, so the
   // test needs no server on port 902.
   Cnx_SetServerdConnectParams(p, "server-tarn");
   c = Cnx_NewConnection();
   EXPECT_EQ(CNX_ERR_INVALID_ARGS, Connect(p, c, &msg));
   EXPECT_EQ("Must specify username and password", msg);
   // The same parameters and record give another code here, and it replaces the one stored by the
   // connect.
   EXPECT_FALSE(Cnx_StartProcess(p, TRUE, c));
   EXPECT_EQ(CNX_ERR_PERMISSION, Cnx_GetLastError(c, NULL));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   p = CnxUtil_NewUnixServerdParams("x");
   Cnx_SetKrodConnectParams(p);
   c = Cnx_NewConnection();
   // Calls the library directly: this combination fails with code 0, which the Connect helper
   // would report as a failure without a code.
   EXPECT_FALSE(Cnx_Connect(p, c));
   EXPECT_EQ(0, Cnx_GetLastError(c, NULL));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
}

TEST_F(CnxPeer, KrodGetsTheRawSocket)
{
   peers::Process stub;
   int port = peers::StartStub(stub, { "--raw-echo" });
   ASSERT_GT(port, 0);
   SSLSock s = NULL;
   // No greeting, login or TLS takes place on this path, so the stub just sends back what it gets.
   ASSERT_EQ(0, CnxUtil_ConnectKrod("127.0.0.1", port, &s));
   EXPECT_FALSE(SSL_IsEncrypted(s));
   EXPECT_EQ("raw\n", Echo(s, "raw\n"));
   SSL_Shutdown(s);
   // The last argument, where the socket would be stored, is null, and the call is refused for
   // that.
   EXPECT_EQ(CNX_ERR_INVALID_ARGS, CnxUtil_ConnectAuth("h", 1, "u", "p", NULL, NULL, NULL));
}

TEST_F(CnxPeer, GreetingOnlyTargetAndSoapProbe)
{
   peers::TempDir d;
   peers::Process stub;
   std::vector<std::string> o = TlsOpts();
   o.insert(o.end(), { "--record", d / "rec", "--greeting",
                       "220 Qarsen Authentication Daemon Version 1.10 ServerDaemonProtocol:SOAP "
                       "MKSDisplayProtocol:IPC VNC" });
   int port = peers::StartStub(stub, o);
   ASSERT_GT(port, 0);
   VMConnectParams p = Cnx_NewConnectParams();
   Cnx_SetRemoteConnectionParams(p, "localhost", port, NULL, NULL);
   // Asks for the greeting alone: the connect ends after reading it, with the TLS handshake done
   // and the announced protocols noted in the record.
   Cnx_SetAuthdConnectParams(p);
   VMConnection c = Cnx_NewConnection();
   ASSERT_EQ(0, Connect(p, c));
   EXPECT_TRUE(Cnx_IsSSLRequired(c));
   EXPECT_EQ(3, Cnx_GetMKSDisplayProtocol(c));
   EXPECT_TRUE(c->serverdSOAP);
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);

   p = CnxUtil_NewAuthParams("localhost", port, "alice", "secret", NULL, NULL);
   c = Cnx_NewConnection();
   EXPECT_TRUE(Cnx_IsServerdSOAP(p, c));
   Cnx_FreeConnection(c);
   Cnx_FreeConnectParams(p);
   stub.Stop();
   // Position 0 means that the record starts with the probe's USER line, so the connect before it
   // sent no command.
   EXPECT_EQ(0u, peers::ReadFile(d / "rec").find("TLS USER alice\n")) << "only the probe logs in";
}

// The same tests' setting for the local mode, where the library starts the daemon itself and talks
// to it over a socket pair. The stub takes the place of the daemon's program, and its options
// travel through the environment because the test does not build the command line.
class CnxPipe : public CnxPeer {
protected:
   void SetUp() override
   {
      CnxPeer::SetUp();
      // The path found earlier is cached, so the cache has to be emptied for a new path to take
      // effect, here and again in TearDown.
      CnxResetAuthdPathCache();
      Cnx_SetAuthdPath(peers::StubPath().c_str());
   }
   void TearDown() override
   {
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
      CnxResetAuthdPathCache();
      Cnx_SetAuthdPath(NULL);
   }
   static void Opts(const std::vector<std::string> &o)
   {
      std::string s;
      for (const std::string &x : o) {
         // Each option is followed by the byte 0x1f. A space would not do as separator, since
         // options such as "START=553 missing" contain one.
         s += x + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
   }
};

TEST_F(CnxPipe, LocalDaemonOnASocketPair)
{
   for (bool tls : { false, true }) {
      peers::TempDir d;
      std::vector<std::string> o = tls ? TlsOpts() : std::vector<std::string>();
      o.insert(o.end(), { "--record", d / "rec" });
      Opts(o);
      SSLSock s = NULL;
      // A null host and port 0 select the local daemon. Opts has to run before this, because the
      // started process gets the environment as it is at that moment.
      ASSERT_EQ(0, CnxUtil_ConnectAuth(NULL, 0, "alice", "secret", NULL, NULL, &s)) << tls;
      EXPECT_EQ(tls, (bool)SSL_IsEncrypted(s));
      EXPECT_EQ("local\n", Echo(s, "local\n"));
      SSL_Shutdown(s);
      EXPECT_NE(std::string::npos, peers::ReadFile(d / "rec").find("USER alice"));
   }
   EXPECT_TRUE(Cnx_CanConnectLocally());
   CnxResetAuthdPathCache();
   // A path that does not exist is passed over, and the search ends at the built-in default.
   Cnx_SetAuthdPath("/nonexistent/authd");
   char path[4096];
   CnxFindQsnAuthd(path, sizeof path);
   EXPECT_STREQ(CNX_DEFAULT_AUTHD_PATH, path);
}

/* Frees what it holds when a failed assertion leaves the test early. */
struct HeldConnection {
   VMConnectParams p = NULL;
   VMConnection c = NULL;
   // Replaces the record, freeing the old one, so that a new attempt does not start with the error
   // or the sockets of the last.
   void NewConnection()
   {
      if (c != NULL) {
         Cnx_FreeConnection(c);
      }
      c = Cnx_NewConnection();
   }
   // Takes ownership of np; the caller must not free it.
   void NewParams(VMConnectParams np)
   {
      if (p != NULL) {
         Cnx_FreeConnectParams(p);
      }
      p = np;
   }
   ~HeldConnection()
   {
      if (c != NULL) {
         Cnx_FreeConnection(c);
      }
      if (p != NULL) {
         Cnx_FreeConnectParams(p);
      }
   }
};

TEST_F(CnxPipe, StartProcessWaitingAndAsync)
{
   Opts({});
   HeldConnection h;
   h.NewParams(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", "/vm/s.ryx", NULL));
   h.NewConnection();
   EXPECT_TRUE(Cnx_StartProcess(h.p, TRUE, h.c));

   h.NewConnection();
   // With FALSE the call returns before the daemon's answer is in. The caller then waits on the
   // descriptor, checks that it can be read, and finishes the operation on the same record.
   ASSERT_TRUE(Cnx_StartProcess(h.p, FALSE, h.c));
   int fd = Cnx_GetWaitFD(h.c, FALSE);
   struct pollfd pfd = { fd, POLLIN, 0 };
   ASSERT_EQ(1, poll(&pfd, 1, 5000));
   EXPECT_TRUE(Cnx_IsReadReady(h.c));
   // Null, because no new connection comes out of this, unlike in the listening case where the
   // accepted one needs a record.
   EXPECT_TRUE(Cnx_CompleteAsyncOperation(h.c, NULL));

   // Shows that START maps its replies as CONNECT does: 553 means that there is no such virtual
   // machine.
   Opts({ "--reply", "START=553 missing" });
   h.NewParams(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", "/vm/s.ryx", NULL));
   h.NewConnection();
   EXPECT_FALSE(Cnx_StartProcess(h.p, TRUE, h.c));
   EXPECT_EQ(CNX_ERR_NO_SUCH_VM, Cnx_GetLastError(h.c, NULL));
}

}  // namespace
