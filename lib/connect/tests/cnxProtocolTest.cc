/*
 * The daemon protocol without a daemon: greetings, replies fed through a
 * socket pair, display-protocol tokens, password munging, HTTP status lines,
 * proxy exclusion, tickets and the records' setters.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "connect/cnxInt.h"
#include "misc/util.h"
#include "ssl/ssl.h"

namespace {

int64_t
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

struct PairConnection {
   VMConnection c;
   int peer;
   PairConnection()
   {
      int sv[2];
      EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      c = Cnx_NewConnection();
      c->fd = sv[0];
      c->ssl = SSL_New(sv[0], FALSE);
      peer = sv[1];
   }
   ~PairConnection()
   {
      Cnx_FreeConnection(c);
      if (peer >= 0) {
         close(peer);
      }
   }
   void Send(const std::string &s) { ASSERT_EQ((ssize_t)s.size(), write(peer, s.data(), s.size())); }
};

TEST(CnxVersion, GreetingsAcceptedAndRefused)
{
   struct Case {
      const char *greeting;
      bool ok;
      const char *version;
   } cases[] = {
      { "220 Qarsen Authentication Daemon Version 1.10", true, "" },
      { "220 Qarsen Authentication Daemon Version 1.10 SSL MKSDisplayProtocol:VNC", true, "" },
      { "220 Qarsen Authentication Daemon Version 1.0", true, "" },
      { "220 Qarsen Authentication Daemon Version 1.11", false, "1.11" },
      { "220 Qarsen Authentication Daemon Version 2.0", false, "2.0" },
      { "220 Qarsen Authentication Daemon Version 0.9", false, "0.9" },
      { "220 Qarsen Authentication Daemon", false, "" },
      { "220 Other Daemon Version 1.10", false, "1.10" },
   };
   for (const Case &k : cases) {
      VMConnection c = Cnx_NewConnection();
      EXPECT_EQ(k.ok, (bool)CnxAuthdCheckAuthdVersion(c, k.greeting)) << k.greeting;
      char *msg = NULL;
      int code = Cnx_GetLastError(c, &msg);
      if (k.ok) {
         EXPECT_EQ(0, code);
         EXPECT_EQ(nullptr, msg);
      } else {
         EXPECT_EQ(CNX_ERR_VERSION, code);
         std::string want = std::string("qarsen-authd version (") + k.version +
                            ") does not match that of client (1.10)";
         EXPECT_EQ(want, msg != NULL ? msg : "") << k.greeting;
      }
      free(msg);
      Cnx_FreeConnection(c);
   }
}

TEST(CnxVersion, CapabilityTokens)
{
   EXPECT_EQ(MKS_DISPLAY_IPC, CnxUtil_StringToMKSDisplayProtocol("220 x"));
   EXPECT_EQ(MKS_DISPLAY_VNC, CnxUtil_StringToMKSDisplayProtocol("MKSDisplayProtocol:VNC"));
   EXPECT_EQ(3, CnxUtil_StringToMKSDisplayProtocol("IPC MKSDisplayProtocol:VNC IPC"));
   EXPECT_EQ(MKS_DISPLAY_IPC, CnxUtil_StringToMKSDisplayProtocol("VNC MKSDisplayProtocol:none"));
   char buf[64];
   CnxUtil_MKSDisplayProtocolToString(3, buf, sizeof buf);
   EXPECT_STREQ("MKSDisplayProtocol:IPC VNC ", buf);
   EXPECT_TRUE(CnxAuthdSecureCapable("220 ... SSL"));
   EXPECT_FALSE(CnxAuthdSecureCapable("220 ... ssl"));
   EXPECT_TRUE(CnxAuthdServerdSOAPCapable("x ServerDaemonProtocol:SOAP y"));
}

TEST(CnxReply, MultiLineReplyAndClip)
{
   PairConnection p;
   p.Send("550-a\r\n    b\r\n550 c\r\n");
   char buf[1024];
   EXPECT_EQ(550, CnxAuthdProtoReadResponse(p.c, buf, sizeof buf));
   EXPECT_STREQ("550-a\n    b\n550 c", buf);
   CnxAuthdProtoClipString(buf);
   EXPECT_STREQ("a\nb\nc", buf);
   EXPECT_EQ(0, Cnx_GetLastError(p.c, NULL));
}

TEST(CnxReply, MalformedRepliesGiveTheirCodes)
{
   struct Case {
      std::string bytes;
      int code;
      const char *message;
   } cases[] = {
      { "550-a\r\n551 b\r\n", CNX_ERR_PROTOCOL,
        "Error code mismatch in multi-line qarsen-authd response. First line error code 550, "
        "next line 551." },
      { "220 ok\n", CNX_ERR_PROTOCOL, "Malformed response from server" },
      { "\n", CNX_ERR_PROTOCOL, "Malformed response from server" },
      { "22\r\n", CNX_ERR_PROTOCOL, "Badly formed response from qarsen-authd: '22'" },
      { "abc hello\r\n", CNX_ERR_PROTOCOL, "Badly formed response from qarsen-authd: 'abc hello'" },
      { "099 low\r\n", CNX_ERR_PROTOCOL, "Badly formed response from qarsen-authd: '099 low'" },
      { "220+x\r\n", CNX_ERR_PROTOCOL, "Badly formed response from qarsen-authd: '220+x'" },
      { "    first line indented\r\n", CNX_ERR_PROTOCOL,
        "Badly formed response from qarsen-authd: '    first line indented'" },
      { "220 " + std::string(1017, 'x') + "\r\n", 0, nullptr },   /* 1021 + CR LF fits */
      { "220 " + std::string(1018, 'x') + "\r\n", CNX_ERR_PROTOCOL,
        "Buffer overrun while reading from network connection" },
   };
   for (const Case &k : cases) {
      PairConnection p;
      p.Send(k.bytes);
      char buf[1200];
      int code = CnxAuthdProtoReadResponse(p.c, buf, sizeof buf);
      char *msg = NULL;
      if (k.code == 0) {
         EXPECT_EQ(220, code);
         continue;
      }
      EXPECT_EQ(0, code) << k.bytes;
      EXPECT_EQ(k.code, Cnx_GetLastError(p.c, &msg)) << k.bytes;
      EXPECT_STREQ(k.message, msg) << k.bytes;
      EXPECT_EQ(-1, p.c->fd) << "a failed read closes the working socket";
      free(msg);
   }
}

TEST(CnxReply, EndOfStreamFailsAtOnceAndSilenceTimesOut)
{
   {
      PairConnection p;
      close(p.peer);
      p.peer = -1;
      int64_t t0 = NowMs();
      char buf[64];
      EXPECT_EQ(0, CnxAuthdProtoReadResponse(p.c, buf, sizeof buf));
      EXPECT_LT(NowMs() - t0, 1000);
      char *msg = NULL;
      EXPECT_EQ(CNX_ERR_CONNECTION_LOST, Cnx_GetLastError(p.c, &msg));
      EXPECT_STREQ("Connection terminated by server", msg);
      free(msg);
   }
   {
      Cnx_SetReplyTimeout(200);
      PairConnection p;
      int64_t t0 = NowMs();
      char buf[64];
      EXPECT_EQ(0, CnxAuthdProtoReadResponse(p.c, buf, sizeof buf));
      int64_t took = NowMs() - t0;
      EXPECT_GE(took, 150);
      EXPECT_LT(took, 3000);
      EXPECT_EQ(CNX_ERR_CONNECTION_LOST, Cnx_GetLastError(p.c, NULL));
      Cnx_SetReplyTimeout(600 * 1000);
   }
}

TEST(CnxReply, LongReplyIsKeptWhileItFits)
{
   PairConnection p;
   std::string body;
   for (int i = 0; i < 5; i++) {
      p.Send("220-" + std::string(100, 'a' + i) + "\r\n");
   }
   p.Send("220 end\r\n");
   char buf[256];
   EXPECT_EQ(220, CnxAuthdProtoReadResponse(p.c, buf, sizeof buf));
   EXPECT_EQ(2u * 105u, strlen(buf)) << "two lines fit, the rest is discarded";
}

/* Sends head, then line again and again until the reader hangs up or cap bytes went out. */
void
Flood(int fd, const std::string &head, const std::string &line, size_t cap)
{
   size_t sent = 0;
   for (const std::string *s = &head; sent < cap; s = &line) {
      ssize_t w = send(fd, s->data(), s->size(), MSG_NOSIGNAL);
      if (w <= 0) {
         return;
      }
      sent += (size_t)w;
   }
   shutdown(fd, SHUT_WR);
}

TEST(CnxReply, EndlessRepliesAreCut)
{
   Cnx_SetReplyTimeout(5000);
   {
      PairConnection p;
      std::thread daemon(Flood, p.peer, "220-start\r\n", "    " + std::string(100, 'x') + "\r\n",
                         (size_t)1 << 20);
      char buf[256];
      EXPECT_EQ(0, CnxAuthdProtoReadResponse(p.c, buf, sizeof buf));
      daemon.join();
      char *msg = NULL;
      EXPECT_EQ(CNX_ERR_PROTOCOL, Cnx_GetLastError(p.c, &msg));
      EXPECT_STREQ("Reply from qarsen-authd is too long", msg);
      free(msg);
   }
   {
      int ls = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      ASSERT_EQ(0, bind(ls, (struct sockaddr *)&addr, sizeof addr));
      ASSERT_EQ(0, listen(ls, 1));
      ASSERT_EQ(0, getsockname(ls, (struct sockaddr *)&addr, &len));
      std::thread proxy([ls] {
         int s = accept(ls, NULL, NULL);
         std::string req;
         char c;
         while (req.find("\r\n\r\n") == std::string::npos && read(s, &c, 1) == 1) {
            req += c;
         }
         Flood(s, "HTTP/1.0 200 OK\r\n", "X-Filler: " + std::string(100, 'x') + "\r\n",
               (size_t)1 << 20);
         close(s);
      });
      VMConnectParams prm = Cnx_NewConnectParams();
      Cnx_SetRemoteConnectionParams(prm, "target.example", 902, "u", "p");
      Cnx_SetProxyParams(prm, "127.0.0.1", ntohs(addr.sin_port), NULL);
      VMConnection c = Cnx_NewConnection();
      EXPECT_FALSE(CnxAuthdConnectProxy(prm, c));
      proxy.join();
      char *msg = NULL;
      EXPECT_EQ(CNX_ERR_PROXY, Cnx_GetLastError(c, &msg));
      EXPECT_STREQ("Response headers from proxy are too long.", msg);
      EXPECT_EQ(-1, c->fd);
      free(msg);
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(prm);
      close(ls);
   }
   Cnx_SetReplyTimeout(600 * 1000);
}

TEST(CnxMunge, LengthsAndRoundTrip)
{
   const char *key = CNX_DEFAULT_MUNGE_KEY;
   struct Case {
      const char *pass;
      size_t len;
   } cases[] = { { "", 0 }, { "a", 4 }, { "ab", 4 }, { "abc", 4 }, { "abcd", 8 },
                 { "p\xc3\xa4ss w0rd!", 16 } };
   for (const Case &k : cases) {
      char *m = CnxUtil_MungePassword(k.pass, key);
      ASSERT_NE(nullptr, m);
      EXPECT_EQ(k.len, strlen(m)) << k.pass;
      EXPECT_EQ(nullptr, strchr(m, '='));
      char *u = CnxUtil_UnmungePassword(m, key);
      ASSERT_NE(nullptr, u);
      EXPECT_STREQ(k.pass, u);
      free(m);
      free(u);
   }
   char *m = CnxUtil_MungePassword("secret", key);
   EXPECT_STRNE("secret", m);
   char *other = CnxUtil_UnmungePassword(m, "ZZZZZZZZ");
   EXPECT_STRNE("secret", other);
   free(m);
   free(other);
   EXPECT_EQ(nullptr, CnxUtil_UnmungePassword("abc", key));
   EXPECT_EQ(nullptr, CnxUtil_UnmungePassword("ab=c", key));
   EXPECT_EQ(nullptr, CnxUtil_UnmungePassword("ab-c", key));
}

TEST(CnxProxy, StatusLines)
{
   struct Case {
      const char *line;
      int result;
      int code;
      const char *reason;
      const char *error;
   } cases[] = {
      { "HTTP/1.0 200 Connection established", 0, 200, "Connection established", nullptr },
      { "HTTP/1.1 407 Proxy Authentication Required\r\n", 0, 407,
        "Proxy Authentication Required", nullptr },
      { "HTTP/1.1 200 ", 0, 200, "", nullptr },
      { "FTP/1.0 200 OK", 11, 0, nullptr, "Response status line did not begin with 'HTTP/'." },
      { "HTTP/1.0", 11, 0, nullptr, "Premature end of status line while getting version number." },
      { "HTTP/1.0 20", 11, 0, nullptr, "Premature end of status line while getting status code." },
      { "HTTP/1.0 2000 OK", 11, 0, nullptr, "Invalid data read while getting status code." },
      { "HTTP/1.0 2x0 OK", 11, 0, nullptr, "Invalid data read while getting status code." },
   };
   for (const Case &k : cases) {
      char *version = NULL, *reason = NULL, *err = NULL;
      int code = 0;
      EXPECT_EQ(k.result, CnxAuthdParseHTTPStatusLine(k.line, &version, &code, &reason, &err))
         << k.line;
      if (k.result == 0) {
         EXPECT_EQ(k.code, code);
         EXPECT_STREQ(k.reason, reason);
         EXPECT_EQ(nullptr, err);
      } else {
         EXPECT_STREQ(k.error, err) << k.line;
         EXPECT_EQ(nullptr, version);
         EXPECT_EQ(nullptr, reason);
      }
      free(version);
      free(reason);
      free(err);
   }
}

TEST(CnxProxy, ExclusionList)
{
   VMConnectParams p = Cnx_NewConnectParams();
   Cnx_SetRemoteConnectionParams(p, "h", 902, "u", "p");
   Cnx_SetProxyParams(p, "proxy", 3128, " .corp.example , ,LOCAL ,lab.test");
   struct Case {
      const char *host;
      bool useProxy;
   } cases[] = { { "srv.corp.example", false }, { "SRV.CORP.EXAMPLE", false },
                 { "box.local", false }, { "mylab.test", false }, { "example.org", true },
                 { "corp.example.org", true } };
   for (const Case &k : cases) {
      free(p->connection.inetsock.hostname);
      p->connection.inetsock.hostname = Util_SafeStrdup(k.host);
      EXPECT_EQ(k.useProxy, (bool)CnxAuthUseProxy(p)) << k.host;
   }
   Cnx_FreeConnectParams(p);

   const char *rest = NULL;
   char *t = CnxAuthEnumStrings("  a b ,c", ',', &rest);
   EXPECT_STREQ("a b", t);
   EXPECT_STREQ("c", rest);
   free(t);
   EXPECT_EQ(nullptr, CnxAuthEnumStrings("", ',', &rest));
   EXPECT_EQ(nullptr, rest);
}

TEST(CnxTicket, ParsedOrRefusedWithoutShowingTheTicket)
{
   {
      VMConnection c = Cnx_NewConnection();
      EXPECT_TRUE(CnxAuthdProtoParseTicket(NULL, c, "630 Ticket t0k3n,host.example,9020"));
      ASSERT_TRUE(c->hasTicket);
      EXPECT_STREQ("t0k3n", c->ticket->ticket);
      EXPECT_STREQ("host.example", c->ticket->hostname);
      EXPECT_EQ(9020, c->ticket->port);
      Cnx_FreeConnection(c);
   }
   const char *bad[] = { "630 Ticket t0k3n,host.example", "630 Ticket t0k3n,h,99999999999999999999",
                         "630 Ticket t0k3n,h,0", "630 Ticket ,h,902" };
   for (const char *line : bad) {
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      VMConnection c = Cnx_NewConnection();
      c->fd = sv[0];
      c->ssl = SSL_New(sv[0], FALSE);
      EXPECT_FALSE(CnxAuthdProtoParseTicket(NULL, c, line)) << line;
      EXPECT_FALSE(c->hasTicket);
      char *msg = NULL;
      EXPECT_EQ(CNX_ERR_UNEXPECTED_REPLY, Cnx_GetLastError(c, &msg));
      EXPECT_EQ(nullptr, strstr(msg, "t0k3n"));
      free(msg);
      Cnx_FreeConnection(c);
      close(sv[1]);
   }
}

TEST(CnxRecords, ReadReadyOnADescriptorAboveTheSelectLimit)
{
   struct rlimit rl;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
   struct rlimit raised = rl;
   if (raised.rlim_cur < 2048 && raised.rlim_max >= 2048) {
      raised.rlim_cur = 2048;
      setrlimit(RLIMIT_NOFILE, &raised);
   }
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   int high = dup2(sv[0], 1500);
   close(sv[0]);
   if (high < 0) {
      close(sv[1]);
      setrlimit(RLIMIT_NOFILE, &rl);
      GTEST_SKIP() << "no descriptor 1500 here";
   }
   VMConnection c = Cnx_NewConnection();
   c->fd = high;
   EXPECT_FALSE(Cnx_IsReadReady(c));
   ASSERT_EQ(1, write(sv[1], "x", 1));
   EXPECT_TRUE(Cnx_IsReadReady(c));
   Cnx_FreeConnection(c);
   close(sv[1]);
   setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(CnxRecords, SettersGettersAndErrors)
{
   VMConnectParams p = CnxUtil_NewAuthParams("host", 0, "u", NULL, NULL, NULL);
   EXPECT_EQ(CONNECTION_TYPE_INET, p->connectionType);
   EXPECT_EQ(902, p->connection.inetsock.port);
   EXPECT_STREQ("", p->credentials.userpass.password);
   EXPECT_TRUE(p->credentials.userpass.munged);
   EXPECT_TRUE(p->requireTLS);
   EXPECT_EQ(CONNECTEE_TYPE_SERVERD, p->connecteeType);
   EXPECT_STREQ("server-tarn", p->socketName);
   Cnx_FreeConnectParams(p);

   p = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, "/vm/a.ryx", NULL);
   EXPECT_EQ(CONNECTION_TYPE_PIPE, p->connectionType);
   EXPECT_EQ(CRED_TYPE_SELF, p->credentialsType);
   EXPECT_FALSE(p->requireTLS);
   EXPECT_EQ(CONNECTEE_TYPE_RYX, p->connecteeType);
   EXPECT_STREQ("ryx-tarn", p->socketName);
   EXPECT_TRUE(p->autoStart);
   Cnx_SetProxyParams(p, "proxy", 1, NULL);
   EXPECT_EQ(nullptr, p->connection.pipe.pipeName) << "proxy settings only for INET";
   Cnx_FreeConnectParams(p);

   VMConnection c = Cnx_NewConnection();
   char *msg = (char *)"untouched";
   EXPECT_EQ(0, Cnx_GetLastError(c, &msg));
   EXPECT_STREQ("untouched", msg);
   CnxSetError(c, CNX_ERR_NETWORK, "%s", std::string(2000, 'm').c_str());
   msg = NULL;
   EXPECT_EQ(CNX_ERR_NETWORK, Cnx_GetLastError(c, &msg));
   EXPECT_EQ(1023u, strlen(msg));
   free(msg);
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   c->connectionfd = sv[0];
   EXPECT_EQ(sv[0], Cnx_GetConnectionFD(c, TRUE));
   EXPECT_EQ(-1, Cnx_GetConnectionFD(c, TRUE));
   Cnx_FreeConnection(c);
   EXPECT_EQ(0, close(sv[0])) << "the caller's descriptor stays open";
   close(sv[1]);
   EXPECT_STREQ("NULL connection handle", CnxGetLastErrorMsg(NULL));
}

}  // namespace
