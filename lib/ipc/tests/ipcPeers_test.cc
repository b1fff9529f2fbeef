/*
 * Two processes over a socket pair: version negotiation to the newest
 * common table and to an older one (so the translation maps run both
 * ways), the self-test exchange of every format letter, safe calls inside
 * a nested wait, call and negotiation time-outs, and the priority rule.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "ipc/ipcTest.h"
#include "ipcTestSupport.h"

using namespace ipctest;

namespace {

/* The parent's peer as the child sees it: a VM-process role, allowed to send the tests. */
struct ChildSpec {
   const char *myName = "UI";
   std::function<void(IPCThread *parent)> setup;
};

/*
 * Child body: IPC as myName with the self-test handlers; runs its main loop
 * until the parent goes.  Exits 0 when the loss was expected (a farewell,
 * or its own decision), 10 when it was not, and carried on either way.
 */
int RunChild(int fd, const ChildSpec &peerSpec)
{
   StartIPC(peerSpec.myName, 6, 0x20000);
   IPCTest_RegisterHandlers();
   IPCThread *parent = DeclarePeer(fd, "parent", 1, 0x10000, TRUE);
   LossLog loss;
   IPC_SetDisconnectHandler(parent, RecordLoss, &loss);
   if (peerSpec.setup) {
      peerSpec.setup(parent);
   }
   RunUntil([&] { return loss.count > 0; }, 20000);
   int rc = loss.count == 0 ? 3 : (loss.lastUnexpected ? 10 : 0);
   StopIPC();
   return rc;
}

class IpcPeers : public ::testing::Test {
protected:
   void Start(const char *myName, const ChildSpec &peerSpec)
   {
      pid = ForkPeer([peerSpec](int fd) { return RunChild(fd, peerSpec); }, &fd);
      ASSERT_GT(pid, 0);
      StartIPC(myName, 1, 0x10000);
      child = DeclarePeer(fd, "child", 6, 0x20000, TRUE);
      ASSERT_NE(nullptr, child);
      IPC_SetDisconnectHandler(child, RecordLoss, &loss);
      IPC_SetThreadTimeout(child, 10000000);
   }

   /* Says farewell, disconnects, and answers the child's exit status. */
   int Finish()
   {
      if (child != NULL && IPCThreadCheckQuiet(child) && !child->vanished) {
         RYXfer_SendMsg(3, child);
         IPC_Disconnect(child);
      }
      StopIPC();
      return WaitChild(pid);
   }

   static bool IPCThreadCheckQuiet(IPCThread *t) { return t->inUse; }

   void TearDown() override
   {
      if (pid > 0 && IPC_GetState() != NULL) {
         Finish();
      }
   }

   pid_t pid = -1;
   int fd = -1;
   IPCThread *child = NULL;
   LossLog loss;
};

TEST_F(IpcPeers, NewestVersionAndEveryFormatLetter)
{
   Start("RYX", ChildSpec());
   ASSERT_TRUE(IPC_CheckInitial(child));
   int32_t major = 0, minor = 0;
   ASSERT_TRUE(IPC_VersionNegotiateThread(child, "tiller-temp", &major, &minor));
   EXPECT_EQ(11, major);
   EXPECT_EQ(4, minor);
   EXPECT_EQ(&ryxferMsgTypeTable[0], child->threadMap);
   EXPECT_STREQ("tiller-temp", child->threadIFName);

   Bool b = 0;
   int32_t i = 0, bufLen = 0;
   double f = 0;
   int64_t l = 0;
   char *s = NULL;
   void *buf = NULL;
   Bool *ba = NULL;
   int32_t *ia = NULL;
   double *fa = NULL;
   int64_t *la = NULL;
   char **sa = NULL;
   int32_t n1 = 0, n2 = 0, n3 = 0;

   RYXfer_SendMsg(170, child, (int)boolTest, intTest, doubleTest, int64Test, stringTest,
                  bufferTest, bufferTestSize);

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);
   RYXfer_SendMsg(171, child, &b, &i, &f, &l, &s, &buf, &bufLen);
   EXPECT_EQ(boolTest, b);
   EXPECT_EQ(intTest, i);
   EXPECT_EQ(doubleTest, f);
   EXPECT_EQ(int64Test, l);
   EXPECT_STREQ(stringTest, s);
   ASSERT_EQ(bufferTestSize, bufLen);
   EXPECT_EQ(0, memcmp(buf, bufferTest, (size_t)bufLen));

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);
   int32_t r = 0;
   RYXfer_SendMsg(172, child, intTest, stringTest, int64Test, &f, &b, &buf, &bufLen, &r);
   EXPECT_EQ(doubleTest, f);
   EXPECT_EQ(boolTest, b);
   EXPECT_EQ(bufferTestSize, bufLen);
   EXPECT_EQ(intTest, r);

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);
   double fr = 0;
   RYXfer_SendMsg(173, child, doubleTest, (int)boolTest, bufferTest, bufferTestSize, &i, &l,
                  &s, &fr);
   EXPECT_EQ(intTest, i);
   EXPECT_EQ(int64Test, l);
   EXPECT_STREQ(stringTest, s);
   EXPECT_EQ(doubleTest, fr);

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);
   RYXfer_SendMsg(174, child, doubleArrayTest, doubleArrayTestSize, boolArrayTest,
                  boolArrayTestSize, bufferTest, bufferTestSize, &i, &l, &s, &fr);
   EXPECT_EQ(intTest, i);
   EXPECT_EQ(doubleArrayTest[0], fr);

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);
   RYXfer_SendMsg(175, child, doubleTest, stringArrayTest, stringArrayTestSize, (int)boolTest,
                  bufferTest, bufferTestSize, &ia, &n1, &la, &n2, &sa, &n3, &fr);
   ASSERT_EQ(intArrayTestSize, n1);
   EXPECT_EQ(0, memcmp(ia, intArrayTest, sizeof intArrayTest));
   ASSERT_EQ(int64ArrayTestSize, n2);
   EXPECT_EQ(0, memcmp(la, int64ArrayTest, sizeof int64ArrayTest));
   ASSERT_EQ(stringArrayTestSize, n3);
   EXPECT_STREQ("s1", sa[0]);
   EXPECT_STREQ("s2", sa[1]);
   EXPECT_EQ(nullptr, sa[2]);   /* the NULL element arrives as NULL */
   EXPECT_EQ(doubleTest, fr);

   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, n3);
   r = 0;
   RYXfer_SendMsg(176, child, bufferTest, bufferTestSize, intTest, int64ArrayTest,
                  int64ArrayTestSize, &fa, &n1, &ba, &n2, &s, &r);
   ASSERT_EQ(doubleArrayTestSize, n1);
   EXPECT_EQ(0, memcmp(fa, doubleArrayTest, sizeof doubleArrayTest));
   ASSERT_EQ(boolArrayTestSize, n2);
   EXPECT_EQ(0, memcmp(ba, boolArrayTest, (size_t)boolArrayTestSize));
   EXPECT_STREQ(stringTest, s);
   EXPECT_EQ(intTest, r);

   RYXfer_SendMsg(177, child, 12345, &r);
   EXPECT_EQ(12345, r);
   RYXfer_SendMsg(178, child, -2.5, &fr);
   EXPECT_EQ(-2.5, fr);
   char *echo = NULL;
   RYXfer_SendMsg(179, child, "echo me", &echo);
   EXPECT_STREQ("echo me", echo);
   free(echo);
   IPCTestInit(&b, &i, &f, &l, &s, &buf, &bufLen, &ba, &ia, &fa, &la, &sa, 0);

   /* An unknown interface is declined in every version and leaves no map. */
   EXPECT_FALSE(IPC_VersionNegotiateThread(child, "tiller-tempx", &major, &minor));
   EXPECT_EQ(nullptr, child->threadMap);
   EXPECT_EQ(0, loss.count);
   EXPECT_EQ(0, Finish());
}

/* The child answers as an older peer: it accepts only table 10.34. */
int32_t OldQueryInterface(const char *ifName, int32_t major, int32_t minor, int32_t *hMajor,
                          int32_t *hMinor, int32_t *info)
{
   *hMajor = 10;
   *hMinor = 34;
   *info = 0;
   if (ifName == NULL || strcmp(ifName, "tiller-temp") != 0 || major != 10 || minor != 34) {
      return FALSE;
   }
   IPC_CallerThread()->threadMap = &ryxferMsgTypeTable[1];
   return TRUE;
}

TEST_F(IpcPeers, OlderPeerIsSpokenToThroughTheMaps)
{
   ChildSpec peerSpec;
   peerSpec.setup = [](IPCThread *) {
      RYXfer_ReRegisterReturnHandler(2, 0, RYXFER_RETURN_HANDLER(OldQueryInterface));
   };
   Start("RYX", peerSpec);
   ASSERT_TRUE(IPC_CheckInitial(child));
   int32_t major = 0, minor = 0;
   ASSERT_TRUE(IPC_VersionNegotiateThread(child, "tiller-temp", &major, &minor));
   EXPECT_EQ(10, major);
   EXPECT_EQ(34, minor);
   EXPECT_EQ(&ryxferMsgTypeTable[1], child->threadMap);
   int32_t v = 0;
   IPC_GetThreadVersion(child, &v);
   EXPECT_EQ(34, v);

   /* 177 travels as 267 and back; the child's handler only runs if both maps agree. */
   int32_t r = 0;
   RYXfer_SendMsg(177, child, 99, &r);
   EXPECT_EQ(99, r);
   char *echo = NULL;
   RYXfer_SendMsg(179, child, "old", &echo);
   EXPECT_STREQ("old", echo);
   free(echo);
   int32_t idSeen = 0;
   RYXfer_SendMsg(201, child, &idSeen);   /* 201 travels as 291 */
   EXPECT_GT(idSeen, 0);
   EXPECT_EQ(0, loss.count);
   EXPECT_EQ(0, Finish());
}

/* 177 in the child: asks the waiting parent (a safe call) for its own thread ID. */
int32_t AskBack(int32_t, int32_t *)
{
   int32_t id = -1;
   RYXfer_SendMsg(202, IPC_CallerThread(), &id);
   return id;
}

TEST_F(IpcPeers, SafeCallIsHandledInsideTheCallersWait)
{
   ChildSpec peerSpec;
   peerSpec.setup = [](IPCThread *) {
      RYXfer_ReRegisterReturnHandler(177, 6, RYXFER_RETURN_HANDLER(AskBack));
   };
   Start("RYX", peerSpec);
   int32_t major, minor;
   ASSERT_TRUE(IPC_VersionNegotiateThread(child, "tiller-temp", &major, &minor));
   int32_t r = 0;
   RYXfer_SendMsg(177, child, 1, &r);
   EXPECT_EQ(IPC_GetCurrentThreadID(), r);
   EXPECT_EQ(0, Finish());
}

int32_t Slow(int32_t v, int32_t *)
{
   usleep(1500 * 1000);
   return v;
}

TEST_F(IpcPeers, CallTimeoutDisconnectsAndKeepsOutputs)
{
   ChildSpec peerSpec;
   peerSpec.setup = [](IPCThread *) {
      RYXfer_ReRegisterReturnHandler(177, 6, RYXFER_RETURN_HANDLER(Slow));
   };
   Start("RYX", peerSpec);
   int32_t major, minor;
   ASSERT_TRUE(IPC_VersionNegotiateThread(child, "tiller-temp", &major, &minor));
   IPC_SetThreadTimeout(child, 200000);
   int32_t r = -7;
   int64_t t0 = NowMs();
   RYXfer_SendMsg(177, child, 5, &r);
   int64_t took = NowMs() - t0;
   EXPECT_EQ(-7, r);
   EXPECT_EQ(1, loss.count);
   EXPECT_FALSE(loss.lastUnexpected);
   EXPECT_GE(took, 190);
   EXPECT_LT(took, 1200);
   EXPECT_EQ(10, Finish());   /* no farewell reached the child: unexpected there */
}

TEST_F(IpcPeers, SendWaitsForNegotiationByThePeer)
{
   ChildSpec peerSpec;
   peerSpec.setup = [](IPCThread *parent) {
      /* Here the child is the asking side; the parent's send waits meanwhile. */
      usleep(100 * 1000);
      int32_t major, minor;
      IPC_VersionNegotiateThread(parent, "tiller-temp", &major, &minor);
   };
   Start("RYX", peerSpec);
   int32_t r = 0;
   RYXfer_SendMsg(177, child, 31, &r);
   EXPECT_EQ(31, r);
   EXPECT_EQ(&ryxferMsgTypeTable[0], child->threadMap);
   EXPECT_EQ(0, Finish());
}

TEST_F(IpcPeers, NegotiationWaitHasALimit)
{
   Start("RYX", ChildSpec());
#ifdef QARSEN_WEB
   IPC_SetThreadTimeout(child, 300000);
#else
   IPC_SetVersionNegotiationTimeout(300000);
#endif
   int32_t r = -1;
   int64_t t0 = NowMs();
   RYXfer_SendMsg(177, child, 31, &r);
   EXPECT_LT(NowMs() - t0, 2000);
   EXPECT_EQ(-1, r);
   EXPECT_EQ(1, loss.count);
   EXPECT_EQ(10, Finish());
}

TEST_F(IpcPeers, UnsafeCallsFlowDownInPriorityOnly)
{
   struct Case {
      const char *parent;
      const char *child;
      bool accepted;
   } cases[] = {
      {"RYX", "UI", true},      /* 4 calls 2 */
      {"zeli", "RYX", true},    /* unknown name: travels as 65535 */
      {"UI", "RYX", false},     /* 2 may not call 4 */
      {"RYX", "RYX", false},    /* equal is not higher */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.parent) + " -> " + c.child);
      ChildSpec peerSpec;
      peerSpec.myName = c.child;
      Start(c.parent, peerSpec);
      int32_t major, minor;
      ASSERT_TRUE(IPC_VersionNegotiateThread(child, "tiller-temp", &major, &minor));
      int32_t r = 0;
      RYXfer_SendMsg(177, child, 8, &r);
      EXPECT_EQ(c.accepted ? 8 : 0, r);
      EXPECT_EQ(c.accepted ? 0 : 1, loss.count);
      /* Either way the receiving child carried on and exits normally. */
      EXPECT_EQ(0, Finish());
      loss = LossLog();
      child = NULL;
      pid = -1;
   }
}

TEST(IpcDefaultHandler, UnexpectedLossEndsTheProcess)
{
   int end = -1;
   pid_t pid = ForkPeer([](int fd) {
      StartIPC("UI", 6, 0x20000);
      DeclarePeer(fd, "gone", 1, 0x10000, FALSE);
      RunUntil([] { return false; }, 5000);
      return 0;   /* not reached when the default handler works */
   }, &end);
   ASSERT_GT(pid, 0);
   close(end);
   EXPECT_EQ(1, WaitChild(pid));
}

}  // namespace
