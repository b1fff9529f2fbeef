/*
 * IPC processes on POSIX: a forked child's inherited sockets, a child's
 * start-up that adopts the parent's thread numbering, and a listener whose
 * accepted hand-over becomes a peer that must negotiate.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/un.h>

#include <string>
#include <thread>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "ipc/ipcProcess.h"
#include "ipcTestSupport.h"
#include "user/hostinfo.h"

using namespace ipctest;

namespace {

TEST(IpcProcess, ForkedChildGetsItsSockets)
{
   StartIPC("RYX", 1, 0x10000);
   IPCThreadParams cp;
   IPC_InitParams(&cp, "child", 6, 0x20000, TRUE);
   int lockFd = -1, parentFd = -1;
   char name[] = "child";
   char *args[] = { name, NULL };
   IPCThread *t = IPC_CreateProcess(&cp, NULL, NULL, args, FALSE, &lockFd, &parentFd);
   if (t == (IPCThread *)-1) {
      /* The child: both ends open, the lock end non-blocking. */
      int ok = fcntl(parentFd, F_GETFD) >= 0 && (fcntl(lockFd, F_GETFL) & O_NONBLOCK) &&
               write(lockFd, "L", 1) == 1;
      _exit(ok ? 0 : 1);
   }
   ASSERT_NE(nullptr, t);
   EXPECT_GE(IPC_GetFD(t), 0);
   EXPECT_GT(IPC_GetConnectionSocket(t->connection), 2);
   EXPECT_GT(IPC_GetThread(0) != NULL ? IPC_GetThread(0)->connection->connectTime : 0, 0)
      << "a console child records its connect time";
   char *user = Hostinfo_GetUser();
   EXPECT_STREQ(user, IPC_GetThreadUsername(t));
   free(user);
   int pid = IPC_GetChildPID(t);
   EXPECT_EQ(0, WaitChild(pid));
   char c = 0;
   EXPECT_EQ(1, read(lockFd, &c, 1));
   EXPECT_EQ('L', c);
   close(lockFd);
   StopIPC();
}

#ifndef QARSEN_WEB
/* The web module starts no child peers; its build of the start-up is not run here. */
TEST(IpcProcess, SlaveAdoptsTheParentsNumbering)
{
   int fd = -1;
   pid_t pid = ForkPeer([](int parentFd) {
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      if (vthreadCurIDKey == VTHREAD_INVALID_KEY) {
         VThread_Init(VTHREAD_MAIN_ID, "main");
      }
      Poll_InitGtk(NULL);
      IPC_Init(NULL);
      IPCThreadParams self;
      IPC_InitParams(&self, "helper", 6, 0x20000, FALSE);
      IPCThread *ryx = NULL;
      IPC_SlaveInit(&self, NULL, parentFd, -1, &ryx, NULL);
      int rc = ryx != NULL && IPC_GetRYXFD() == parentFd && ryx->id == 77 &&
               IPC_GetCurrentThreadID() > 0 ? 0 : 1;
      return rc;
   }, &fd);
   ASSERT_GT(pid, 0);
   StartIPC("RYX", 1, 0x10000);
   IPC_GetState()->myThread->id = 77;   /* the numbering the child must adopt */
   IPCThread *child = DeclarePeer(fd, "helper", 6, 0x20000, TRUE, TRUE);
   ASSERT_NE(nullptr, child);
   /* The child's exit may be read before its status: losing it must not end this process. */
   LossLog loss;
   IPC_SetDisconnectHandler(child, RecordLoss, &loss);
   int status = -1;
   RunUntil([&] {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
         status = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
         return true;
      }
      return false;
   }, 10000);
   EXPECT_EQ(0, status);
   StopIPC();
}
#endif

TEST(IpcProcess, ListenerTurnsHandOversIntoPeers)
{
   peers::TempDir dir;
   Cnx_SetRunDir((dir / "run").c_str());
   Cnx_SetLockDir(dir.path.c_str());
   Cnx_SetHandOverSenderUid(getuid());
   StartIPC("RYX", 1, 0x10000);
   ASSERT_TRUE(IPC_ConnectInit());
   IPCThreadParams lp;
   IPC_InitParams(&lp, "remote", 6, 0x20000, TRUE);
   IPCThread *accepted = NULL;
   ASSERT_TRUE(IPC_PrepareToListen(&lp, [](IPCThread *t, void *data) {
      *(IPCThread **)data = t;
   }, &accepted, NULL));
   ASSERT_TRUE(IPC_UseConfigFile((dir / "a.ryx").c_str(), TRUE, "remote"));

   struct passwd *pw = getpwuid(getuid());
   std::string sock = dir / "run" + "/" + (pw != NULL ? pw->pw_name : std::to_string(getuid())) +
                      "/" + std::to_string(getpid()) + "/remote-fd";
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   int res = -1;
   std::thread daemon([&] {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un a;
      memset(&a, 0, sizeof a);
      a.sun_family = AF_UNIX;
      snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
      int32_t marker = 0;
      if (connect(s, (struct sockaddr *)&a, sizeof a) == 0 &&
          read(s, &marker, sizeof marker) == 4) {
         res = CnxUnix_PassFd(s, sv[1], "10.1.2.3", FALSE, FALSE, NULL);
      }
      close(s);
   });
   RunUntil([&] { return accepted != NULL; }, 10000);
   daemon.join();
   EXPECT_EQ(0, res);
   ASSERT_NE(nullptr, accepted);
   EXPECT_STREQ("remote", IPC_GetThreadName(accepted));
   EXPECT_STREQ("10.1.2.3", IPC_GetThreadIpAddress(accepted));
   EXPECT_EQ(nullptr, accepted->threadMap) << "an accepted peer must negotiate";
   EXPECT_TRUE(IPC_UseConfigFile((dir / "a.ryx").c_str(), FALSE, "remote"));
   IPC_ConnectExit();
   StopIPC();
   close(sv[0]);
   close(sv[1]);
   Cnx_SetHandOverSenderUid(0);
}

}  // namespace
