/*
 * The listening side: socket directories, descriptor hand-over from the
 * client's Unix-socket connect (the form the daemon sends), refused
 * senders and control data, and configuration-file registration.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <fstream>
#include <thread>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnxInt.h"
#include "misc/url.h"
#include "user/hostinfo.h"

namespace {

// Gives the name of the per-user directory below the run directory: the passwd name of the real
// uid, or the uid in decimal when it has no passwd entry, so uid 1234 without one gives "1234".
// The tests build their expected paths from it, so it has to agree with the name the library
// picks.
std::string
UserName()
{
   struct passwd *pw = getpwuid(getuid());
   return pw != nullptr ? pw->pw_name : std::to_string(getuid());
}

// Fixture with a fresh run directory and at most one listening connection per test. A test calls
// Listen, lets a peer connect to the socket below ProcDir, and takes the connection with Accept,
// which returns a new record that the test frees itself. gtest builds a new object for each test,
// but the Cnx_Set calls take no object, so their values outlast it.
class CnxListen : public ::testing::Test {
protected:
   peers::TempDir dir;
   // A path that does not exist yet: SetUp names it without creating it, so the modes checked in
   // DirectoriesAndSocketModes are those the library gave.
   std::string base;
   // Null until Listen or TcpListener sets it. TearDown frees it either way, so in a test that
   // does not listen Cnx_FreeConnection is called with null.
   VMConnection listener = nullptr;

   void SetUp() override
   {
      base = dir / "run";
      // The directories come before Cnx_ListenInit because the init already creates the user's
      // directory: UserDirectoryWithWrongModeIsRefused changes its mode without having listened.
      Cnx_SetRunDir(base.c_str());
      Cnx_SetLockDir(dir.path.c_str());
      // The tests send from this same process, so its own uid has to be the accepted sender;
      // TearDown puts back 0.
      Cnx_SetHandOverSenderUid(getuid());
      ASSERT_TRUE(Cnx_ListenInit(0));
   }
   void TearDown() override
   {
      // The listener goes while the listening side is still initialised; the exit after it pairs
      // with the init in SetUp.
      Cnx_FreeConnection(listener);
      EXPECT_TRUE(Cnx_ListenExit());
      Cnx_SetHandOverSenderUid(0);
   }

   // With user alice and process 4321 this is base/alice/4321; a listener named "vm" has its
   // socket there as "vm-fd".
   std::string ProcDir() { return base + "/" + UserName() + "/" + std::to_string(getpid()); }

   void Listen(const char *name)
   {
      VMConnectParams p = Cnx_NewConnectParams();
      Cnx_SetLocalConnectionParams(p, name, NULL, NULL);
      // Stored in the fixture before the assertion, so TearDown frees the record even when
      // preparing it fails.
      listener = Cnx_NewConnection();
      ASSERT_TRUE(Cnx_PrepareToListen(p, listener));
      Cnx_FreeConnectParams(p);
   }

   /* Connects to the listener's socket as the daemon does; the descriptor. */
   int DaemonConnect(const char *name)
   {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un a;
      memset(&a, 0, sizeof a);
      a.sun_family = AF_UNIX;
      snprintf(a.sun_path, sizeof a.sun_path, "%s/%s-fd", ProcDir().c_str(), name);
      // A Unix stream connect returns once it is queued, without waiting for an accept, so a test
      // can call this and then Accept on one thread.
      EXPECT_EQ(0, connect(s, (struct sockaddr *)&a, sizeof a));
      return s;
   }

   /* Waits for the pending connection and accepts it into a new record. */
   VMConnection Accept(bool expectOk)
   {
      // The five seconds keep a missing peer from blocking the test. The completing call does the
      // whole exchange, sending this process's pid and reading the hand-over, so a peer that
      // answers has to run on another thread. The new record is returned on failure too, for the
      // caller to free.
      struct pollfd pfd = { Cnx_GetWaitFD(listener, FALSE), POLLIN, 0 };
      EXPECT_EQ(1, poll(&pfd, 1, 5000));
      VMConnection nc = Cnx_NewConnection();
      EXPECT_EQ(expectOk, (bool)Cnx_CompleteAsyncOperation(listener, nc));
      return nc;
   }
};

TEST_F(CnxListen, DirectoriesAndSocketModes)
{
   Listen("a");
   VMConnection second = Cnx_NewConnection();
   VMConnectParams p = Cnx_NewConnectParams();
   Cnx_SetLocalConnectionParams(p, "b", NULL, NULL);
   ASSERT_TRUE(Cnx_PrepareToListen(p, second));
   struct stat st;
   ASSERT_EQ(0, stat(base.c_str(), &st));
   // The run directory can be entered by other users, the user's own directory below it cannot.
   // The mask 07777 takes in setuid, setgid and sticky, so an extra bit there fails the test as
   // well.
   EXPECT_EQ(0755u, st.st_mode & 07777);
   ASSERT_EQ(0, stat((base + "/" + UserName()).c_str(), &st));
   EXPECT_EQ(0700u, st.st_mode & 07777);
   for (const char *n : { "a-fd", "b-fd" }) {
      // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
      ASSERT_EQ(0, lstat((ProcDir() + "/" + n).c_str(), &st)) << n;
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_EQ(0600u, st.st_mode & 0777);
   }

   /* A name that cannot fit the socket address is refused, not cut. */
   free(p->connection.pipe.pipeName);
   // The parameters own the name, hence free and strdup. The 90 characters and "-fd" take 93 of
   // the 108 bytes Linux has in sun_path, leaving 15 for the directory, the slash and the
   // terminator.
   p->connection.pipe.pipeName = strdup(std::string(90, 'n').c_str());
   VMConnection third = Cnx_NewConnection();
   EXPECT_FALSE(Cnx_PrepareToListen(p, third));
   Cnx_FreeConnection(third);
   Cnx_FreeConnectParams(p);
   Cnx_FreeConnection(second);

   /* Init twice, exit once: the directory stays until the last exit. */
   ASSERT_TRUE(Cnx_ListenInit(0));
   // SetUp made the first init, so this exit takes the count from two to one and the directory
   // must stay; the exit in TearDown takes it to zero.
   EXPECT_TRUE(Cnx_ListenExit());
   EXPECT_EQ(0, stat(ProcDir().c_str(), &st));
}

TEST_F(CnxListen, UserDirectoryWithWrongModeIsRefused)
{
   std::string user = base + "/" + UserName();
   // Mode 0755 opens the user's directory to others and must make the creation fail. The same call
   // works once the mode is 0700 again, which shows that the mode alone was the reason.
   ASSERT_EQ(0, chmod(user.c_str(), 0755));
   char *d = Cnx_CreateSocketDir("other");
   EXPECT_EQ(nullptr, d);
   free(d);
   ASSERT_EQ(0, chmod(user.c_str(), 0700));
   d = Cnx_CreateSocketDir("other");
   ASSERT_NE(nullptr, d);
   // The name and the pid are joined into one component, as in other_4321, next to the pid
   // directory of ProcDir and not inside it.
   EXPECT_EQ(base + "/" + UserName() + "/other_" + std::to_string(getpid()), d);
   free(d);
   EXPECT_TRUE(Cnx_RemoveSocketDir("other"));
}

TEST_F(CnxListen, HandOverFromTheUnixClient)
{
   Listen("server-tarn");
   // Registered after Listen, because a link to a directory without a listening socket counts as
   // stale. The call with FALSE at the end of the test undoes it.
   ASSERT_TRUE(Cnx_UseConfigFile("qarsen-serverd", TRUE, "server-tarn", FALSE));

   SSLSock clientSock = NULL;
   int result = -1;
   // The client call returns after the hand-over, in which Accept has to take part, so the two
   // need separate threads. The join must come before result and clientSock are read.
   std::thread client([&] { result = CnxUtil_ConnectUnixServerd("server-tarn", &clientSock); });
   VMConnection nc = Accept(true);
   client.join();
   ASSERT_EQ(0, result);

   char *user = Hostinfo_GetUser();
   EXPECT_STREQ(user, Cnx_GetUsername(nc));
   free(user);
   EXPECT_STREQ("local", Cnx_GetIPAddress(nc));
   EXPECT_FALSE(Cnx_IsSSLRequired(nc));
   // TRUE passes the descriptor to the caller, which is why the test closes it itself; with FALSE
   // it would stay with the record.
   int served = Cnx_GetConnectionFD(nc, TRUE);
   ASSERT_GE(served, 0);
   EXPECT_TRUE(fcntl(served, F_GETFD) & FD_CLOEXEC);
   EXPECT_EQ(4, SSL_Write(clientSock, "ping", 4));
   // Eight zeroed bytes: a read of four leaves a terminator behind "ping" for the string
   // comparison.
   char buf[8] = "";
   EXPECT_EQ(4, read(served, buf, sizeof buf));
   EXPECT_STREQ("ping", buf);
   close(served);
   SSL_Shutdown(clientSock);
   Cnx_FreeConnection(nc);
   EXPECT_TRUE(Cnx_UseConfigFile("qarsen-serverd", FALSE, "server-tarn", FALSE));
}

TEST_F(CnxListen, HandOverBlockFields)
{
   Listen("vm");
   // The two cases set ssl and proxy the opposite way round, so swapped flags would show. A null
   // peer must arrive as "local", while a null extra must stay null, since EXPECT_STREQ takes null
   // as equal to null alone.
   struct Case {
      const char *peer;
      bool ssl, proxy;
      const char *extra;
   } cases[] = { { "10.0.0.1", true, false, NULL }, { NULL, false, true, "x=1" } };
   for (const Case &k : cases) {
      int s = DaemonConnect("vm");
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      int res = -1;
      // Plays the daemon. The listener speaks first with its pid as four bytes, which have to be
      // read off before the descriptor is passed; here both ends are one process, so the pid is
      // our own.
      std::thread daemon([&] {
         int32_t pid = 0;
         ssize_t n = read(s, &pid, sizeof pid);
         EXPECT_EQ(4, n);
         EXPECT_EQ(getpid(), pid);
         res = CnxUnix_PassFd(s, sv[1], k.peer, k.ssl, k.proxy, k.extra);
         close(s);
      });
      VMConnection nc = Accept(true);
      daemon.join();
      EXPECT_EQ(0, res);
      EXPECT_STREQ(k.peer != NULL ? k.peer : "local", Cnx_GetIPAddress(nc));
      EXPECT_EQ(k.ssl, (bool)Cnx_IsSSLRequired(nc));
      EXPECT_EQ(k.proxy, (bool)Cnx_IsViaProxy(nc));
      EXPECT_STREQ(k.extra, Cnx_GetExtra(nc));
      Cnx_FreeConnection(nc);
      // Passing a descriptor gives the receiver a duplicate, so both ends of the pair still belong
      // to the test.
      close(sv[0]);
      close(sv[1]);
   }
}

/* Sends one byte with the given descriptors and the block text. */
void
SendRaw(int s, const std::vector<int> &fds, const std::string &block)
{
   int32_t pid;
   ASSERT_EQ(4, read(s, &pid, sizeof pid));
   // Control data on a stream socket needs at least one byte of ordinary data to travel with.
   char byte = 0;
   struct iovec iov = { &byte, 1 };
   // The union gives the buffer the alignment of a cmsghdr. It has room for four descriptors, so
   // callers must not pass more.
   union {
      char buf[CMSG_SPACE(sizeof(int) * 4)];
      struct cmsghdr align;
   } control;
   memset(&control, 0, sizeof control);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   // Without descriptors msg_control stays null and the byte goes out alone, which is the case of
   // a marker with nothing attached.
   if (!fds.empty()) {
      msg.msg_control = control.buf;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      // CMSG_LEN leaves out the padding that CMSG_SPACE counts. For one descriptor on 64-bit Linux
      // that is 20 against 24 bytes, and with 24 here the kernel would look for two descriptors.
      cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
   }
   ASSERT_EQ(1, sendmsg(s, &msg, MSG_NOSIGNAL));
   /* The listener may have closed already: no SIGPIPE, no check. */
   (void)send(s, block.data(), block.size(), MSG_NOSIGNAL);
}

TEST_F(CnxListen, BadHandOversCloseEverythingReceived)
{
   Listen("vm");
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   // Counted with the pair open and before the first connection. Each round closes its socket and
   // frees its record, so a higher count afterwards means that a received descriptor was left
   // open.
   int before = peers::OpenFdCount();
   for (int fdsCount : { 0, 2 }) {
      int s = DaemonConnect("vm");
      // A good hand-over carries exactly one descriptor, so none and two are both refused. The two
      // are the same descriptor twice, yet they reach the receiver as two new ones.
      std::vector<int> fds(fdsCount, sv[1]);
      // The length is given because the text holds zero bytes: converted from the bare literal the
      // string would end after "u", not after all ten bytes.
      std::thread daemon([&] { SendRaw(s, fds, std::string("u\0local\0\0\0", 10)); });
      VMConnection nc = Accept(false);
      daemon.join();
      EXPECT_EQ(-1, Cnx_GetConnectionFD(nc, FALSE));
      Cnx_FreeConnection(nc);
      close(s);
   }
   EXPECT_EQ(before, peers::OpenFdCount()) << "received descriptors were closed";

   /* A sender other than the configured user. */
   Cnx_SetHandOverSenderUid(getuid() + 4242);
   int s = DaemonConnect("vm");
   // No sending thread is needed: the uid is refused before the listener writes its pid or waits
   // for data.
   VMConnection nc = Accept(false);
   Cnx_FreeConnection(nc);
   char c;
   // Zero is end of file. Had the pid been sent first, this read would return 1.
   EXPECT_EQ(0, read(s, &c, 1)) << "refused before the marker";
   close(s);
   close(sv[0]);
   close(sv[1]);
}

TEST_F(CnxListen, ConfigFileRegistration)
{
   // The space and the dot in the name have to be encoded in the link's name.
   std::string cfg = dir / "my vm.ryx";
   Listen("ryx-tarn");
   ASSERT_TRUE(Cnx_UseConfigFile(cfg.c_str(), TRUE, "ryx-tarn", FALSE));
   char encoded[4096];
   URL_EncodeURL(cfg.c_str(), encoded, sizeof encoded);
   std::string link = base + "/" + encoded;
   // readlink writes no terminator, so the buffer is zeroed and one byte is held back.
   char target[4096] = "";
   ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
   EXPECT_EQ(ProcDir(), target);
   // The link now leads to a directory where "ryx-tarn" is listening, so a second registration is
   // refused even from the same process.
   EXPECT_FALSE(Cnx_UseConfigFile(cfg.c_str(), TRUE, "ryx-tarn", FALSE)) << "live owner";

   /* A link to a directory without a listening socket is stale. */
   ASSERT_EQ(0, unlink(link.c_str()));
   // symlink does not need its target to exist. Nothing creates "gone", so no socket can answer
   // there and the registration may replace the link.
   ASSERT_EQ(0, symlink((dir / "gone/1234").c_str(), link.c_str()));
   EXPECT_TRUE(Cnx_UseConfigFile(cfg.c_str(), TRUE, "ryx-tarn", FALSE));

   /* Another process's link is left alone on unregistering. */
   ASSERT_EQ(0, unlink(link.c_str()));
   ASSERT_EQ(0, symlink((dir / "gone/1234").c_str(), link.c_str()));
   // Succeeds although it removes nothing: finding another owner's link is no error.
   EXPECT_TRUE(Cnx_UseConfigFile(cfg.c_str(), FALSE, "ryx-tarn", FALSE));
   struct stat st;
   // The link dangles, so stat would fail even with the link in place; lstat tests the link
   // itself.
   EXPECT_EQ(0, lstat(link.c_str(), &st));
   ASSERT_EQ(0, unlink(link.c_str()));
   ASSERT_TRUE(Cnx_UseConfigFile(cfg.c_str(), TRUE, "ryx-tarn", FALSE));
   EXPECT_TRUE(Cnx_UseConfigFile(cfg.c_str(), FALSE, "ryx-tarn", FALSE));
   EXPECT_NE(0, lstat(link.c_str(), &st));
}

TEST_F(CnxListen, TcpListener)
{
   VMConnectParams p = Cnx_NewConnectParams();
   int port = peers::FreePort();
   Cnx_SetRemoteConnectionParams(p, NULL, port, NULL, NULL);
   listener = Cnx_NewConnection();
   ASSERT_TRUE(Cnx_PrepareToListen(p, listener));
   Cnx_FreeConnectParams(p);
   // No client is started in this test: the connection Accept takes is the one WaitListening made
   // to find out whether the port answers.
   ASSERT_TRUE(peers::WaitListening(port));
   VMConnection nc = Accept(true);
   EXPECT_GE(Cnx_GetConnectionFD(nc, FALSE), 0);
   Cnx_FreeConnection(nc);
}

}  // namespace

namespace {

TEST(CnxUnix, LinksLocksAndSockets)
{
   peers::TempDir dir;
   Cnx_SetRunDir("/var/run/qarsen");
   std::string cfg = dir / "a b.c";
   { std::ofstream(cfg) << "x"; }
   char *link = QsnAuthdHashCfg(cfg.c_str());
   ASSERT_NE(nullptr, link);
   std::string want = "/var/run/qarsen/";
   // Builds the expected name independently: letters and digits stay, any other byte becomes a
   // percent sign and two upper-case hex digits, so a slash gives %2F and a space %20. The casts
   // keep bytes above 127 from reaching isalnum as negative values.
   for (char c : cfg) {
      char buf[4];
      if (isalnum((unsigned char)c)) {
         want += c;
      } else {
         snprintf(buf, sizeof buf, "%%%02X", (unsigned char)c);
         want += buf;
      }
   }
   EXPECT_EQ(want, link);
   EXPECT_NE(std::string::npos, want.find("a%20b%2Ec"));
   free(link);

   /* Socket connects through the link in a temporary run directory. */
   Cnx_SetRunDir((dir / "run").c_str());
   ASSERT_EQ(0, mkdir((dir / "run").c_str(), 0755));
   ASSERT_EQ(0, mkdir((dir / "target").c_str(), 0755));
   char *l2 = QsnAuthdHashCfg("vmproc");
   // run/vmproc now leads to the target directory; the connects below name the link and a socket,
   // and the library joins the two.
   ASSERT_EQ(0, symlink((dir / "target").c_str(), l2));
   free(l2);
   EXPECT_EQ(-1, CnxUnix_StartConnectToVMSocket("vmproc", "missing-fd"));
   // 120 characters cannot fit the 108 bytes of sun_path, which gives -2; a missing socket or a
   // name without a link gives -1.
   EXPECT_EQ(-2, CnxUnix_StartConnectToVMSocket("vmproc", std::string(120, 's').c_str()));
   EXPECT_EQ(-1, CnxUnix_StartConnectToVMSocket("not-registered", "x"));

   int ls = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un a;
   memset(&a, 0, sizeof a);
   a.sun_family = AF_UNIX;
   snprintf(a.sun_path, sizeof a.sun_path, "%s/live-fd", (dir / "target").c_str());
   ASSERT_EQ(0, bind(ls, (struct sockaddr *)&a, sizeof a));
   // Nothing accepts here. The connects succeed by being queued, and the first keeps its place in
   // the queue after its client has closed.
   ASSERT_EQ(0, listen(ls, 1));
   int s = CnxUnix_StartConnectToVMSocket("vmproc", "live-fd");
   ASSERT_GE(s, 0);
   EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
   close(s);
   /* A peer that never sends its pid makes the reading connect fail. */
   EXPECT_EQ(-2, CnxUnix_ConnectToVMSocket("vmproc", "live-fd", 1));
   close(ls);

   int f1, f2;
   ASSERT_TRUE(CnxUnix_NonBlockingSocketPair(&f1, &f2));
   EXPECT_TRUE(fcntl(f1, F_GETFL) & O_NONBLOCK);
   EXPECT_TRUE(fcntl(f2, F_GETFL) & O_NONBLOCK);
   close(f1);
   close(f2);

   Cnx_SetLockDir(dir.path.c_str());
   ASSERT_TRUE(QsnAuthdLockConfig("/vm/l.ryx", 2));
   EXPECT_TRUE(QsnAuthdUnlockConfig("/vm/l.ryx"));
   char *lp = QsnAuthdConfigLockPath("/vm/l.ryx");
   // The whole path is encoded into one file name, so configurations of the same name in different
   // directories get different locks.
   EXPECT_EQ(dir.path + "/authd_%2Fvm%2Fl%2Eryx", lp);
   free(lp);
   EXPECT_EQ(nullptr, QsnAuthdConfigLockPath(std::string(2000, 'p').c_str()));
}

}  // namespace
