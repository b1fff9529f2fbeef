/*
 * A peer that sends what cannot be taken is logged, dropped and
 * disconnected, and the process carries on.  The peer here is the raw end
 * of a socket pair written by the test; the IPC side runs in this process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "ipc/ipcTest.h"
#include "ipcTestSupport.h"

using namespace ipctest;

namespace {

std::vector<uint8_t> Raw(uint32_t magic, uint32_t length, uint32_t seq, uint16_t type,
                         uint16_t prio, const std::vector<uint8_t> &payload)
{
   IPCMessageHdr h;
   memset(&h, 0, sizeof h);
   h.magic = magic;
   h.length = length;
   h.sequence = seq;
   h.type = type;
   h.priority = prio;
   const uint8_t *hb = reinterpret_cast<const uint8_t *>(&h);
   std::vector<uint8_t> out(hb, hb + sizeof h);
   out.reserve(sizeof h + payload.size());
   for (uint8_t byte : payload) {
      out.push_back(byte);
   }
   return out;
}

std::vector<uint8_t> Msg(uint16_t type, uint16_t prio, const std::vector<uint8_t> &payload,
                         uint32_t seq = 1)
{
   return Raw(IPC_MSG_MAGIC, (uint32_t)payload.size(), seq, type, prio, payload);
}

std::vector<uint8_t> Int(int32_t v)
{
   std::vector<uint8_t> b(4);
   memcpy(b.data(), &v, 4);
   return b;
}

void WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
   size_t off = 0;
   while (off < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EAGAIN) {
         MainLoopTurn();
         continue;
      }
      ASSERT_GT(n, 0);
      off += (size_t)n;
   }
}

class IpcBadInput : public ::testing::Test {
protected:
   void SetUp() override
   {
      StartIPC("UI", 6, 0x20000);
      IPCTest_RegisterHandlers();
   }
   void TearDown() override
   {
      if (raw >= 0) {
         close(raw);
      }
      StopIPC();
   }

   /* A fresh peer "RAW" of every module; the test writes its bytes to raw. */
   IPCThread *NewPeer(uint32_t roles = 0x10000, Bool client = FALSE)
   {
      if (raw >= 0) {
         close(raw);
      }
      int sv[2];
      EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      raw = sv[0];
      loss = LossLog();
      IPCThread *t = DeclarePeer(sv[1], "RAW", 0xffffffffu, roles, client);
      IPC_SetDisconnectHandler(t, RecordLoss, &loss);
      return t;
   }

   /* Reads what the IPC side wrote until n bytes came or the peer closed. */
   std::vector<uint8_t> ReadRaw(size_t n, int ms = 3000)
   {
      std::vector<uint8_t> got;
      fcntl(raw, F_SETFL, fcntl(raw, F_GETFL) | O_NONBLOCK);
      RunUntil([&] {
         uint8_t buf[65536];
         ssize_t r = read(raw, buf, sizeof buf);
         if (r > 0) {
            got.insert(got.end(), buf, buf + r);
         }
         return got.size() >= n || r == 0;
      }, ms);
      return got;
   }

   int raw = -1;
   LossLog loss;
};

TEST_F(IpcBadInput, EachMalformationDisconnectsThePeer)
{
   struct Case {
      const char *what;
      std::vector<uint8_t> bytes;
      uint32_t roles;
      Bool client;
   } cases[] = {
      {"wrong magic", Raw(0x1234, 0, 1, 200, 9, {}), 0x10000, FALSE},
      {"length over the limit", Raw(IPC_MSG_MAGIC, IPC_MAX_MSG_LENGTH + 1, 1, 200, 9, {}),
       0x10000, FALSE},
      {"no handler", Msg(4, 9, {}), 0x10000, FALSE},
      {"undefined type", Msg(7, 9, {}), 0x10000, FALSE},
      {"type beyond the map", Msg(2000, 9, {}), 0x10000, FALSE},
      {"short payload", Msg(177, 9, {1, 2, 3}), 0x10000, FALSE},
      {"extra byte", Msg(202, 9, {0}), 0x10000, FALSE},
      {"priority not above ours", Msg(177, 2, Int(5)), 0x10000, FALSE},
      {"role not allowed", Msg(177, 9, Int(5)), 0x800000, FALSE},
      {"string without NUL", Msg(179, 9, {3, 0, 0, 0, 'a', 'b', 'c'}), 0x10000, FALSE},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      NewPeer(c.roles, c.client);
      WriteAll(raw, c.bytes);
      ASSERT_TRUE(RunUntil([&] { return loss.count > 0; }, 3000));
      /* Our own decision: an expected loss, and the peer sees the close. */
      EXPECT_FALSE(loss.lastUnexpected);
      ReadRaw(1 << 20);
      char one;
      EXPECT_EQ(0, read(raw, &one, 1)) << "peer not closed";
      RYXfer_DrainQueue();
      EXPECT_EQ(0, IPC_GetState()->numThreads - 1) << "vanished peer was not disposed";
   }
}

TEST_F(IpcBadInput, EarlyMessagesAreCapped)
{
   NewPeer(0x10000, TRUE);   /* a client over an untrusted connection: not negotiated */
   std::vector<uint8_t> flood;
   for (int i = 0; i < IPC_MAX_EARLY_MESSAGES + 10; i++) {
      std::vector<uint8_t> m = Msg(200, 9, {});
      flood.insert(flood.end(), m.begin(), m.end());
   }
   WriteAll(raw, flood);
   EXPECT_TRUE(RunUntil([&] { return loss.count > 0; }, 3000));
}

TEST_F(IpcBadInput, StrayReplyIsDroppedAndThePeerStays)
{
   IPCThread *t = NewPeer();
   WriteAll(raw, Msg(0x8000 | 177, 9, Int(1), 4242));
   /* Then a good call: its reply proves the peer is still served. */
   WriteAll(raw, Msg(177, 9, Int(41), 7));
   std::vector<uint8_t> got = ReadRaw(28);
   ASSERT_EQ(28u, got.size());
   IPCMessageHdr h;
   memcpy(&h, got.data(), sizeof h);
   EXPECT_EQ(IPC_MSG_MAGIC, h.magic);
   EXPECT_EQ(0x8000 | 177, h.type);
   EXPECT_EQ(7u, h.sequence);
   EXPECT_EQ(4u, h.length);
   int32_t v;
   memcpy(&v, got.data() + 24, 4);
   EXPECT_EQ(41, v);
   EXPECT_EQ(0, loss.count);
   EXPECT_EQ(0, t->numQueuedMessages);
}

/* A reply beyond the one a call takes, or one sent before negotiating, is not kept. */
TEST_F(IpcBadInput, OnlyOneAwaitedReplyIsKeptPerCall)
{
   IPCThread *t = NewPeer();
   uint32_t seq = IPC_GetState()->sequence;   /* the next call's */
   WriteAll(raw, Msg(0x8000 | 177, 9, Int(5), seq));
   WriteAll(raw, Msg(0x8000 | 177, 9, Int(6), seq));
   int32_t result = 0;
   RYXfer_SendMsg(177, t, 41, &result);
   EXPECT_EQ(5, result);
   EXPECT_EQ(0, t->numQueuedMessages) << "second reply kept";

   t = NewPeer(0x10000, TRUE);   /* not negotiated: replies of translated types are stray */
   WriteAll(raw, Msg(0x8000 | 177, 9, Int(1), 4242));
   WriteAll(raw, Msg(1, 9, {}, 8));   /* then a call that needs no negotiation */
   ASSERT_EQ(32u, ReadRaw(32).size());
   EXPECT_EQ(0, t->numQueuedMessages) << "stray reply kept";

   /* Nothing held back: both peers are disposed once gone. */
   close(raw);
   raw = -1;
   EXPECT_TRUE(RunUntil([&] {
      RYXfer_DrainQueue();
      return IPC_GetState()->numThreads - 1 == 0;
   }, 3000)) << "vanished peers were not disposed";
}

TEST_F(IpcBadInput, SplitHeaderAndGrowingPayloadAreReassembled)
{
   NewPeer();
   /* A 40000-byte string for ReturnString arrives in pieces. */
   std::string big(40000 - 1, 'q');
   std::vector<uint8_t> payload = Int((int32_t)big.size() + 1);
   payload.insert(payload.end(), big.begin(), big.end());
   payload.push_back(0);
   std::vector<uint8_t> m = Msg(179, 9, payload, 11);
   for (size_t off = 0; off < m.size(); off += 7001) {
      size_t n = std::min<size_t>(7001, m.size() - off);
      WriteAll(raw, std::vector<uint8_t>(m.begin() + (long)off, m.begin() + (long)(off + n)));
      MainLoopTurn();
   }
   std::vector<uint8_t> got = ReadRaw(24 + payload.size());
   ASSERT_EQ(24 + payload.size(), got.size());
   EXPECT_EQ(0, memcmp(got.data() + 24, payload.data(), payload.size()));
   EXPECT_EQ(0, loss.count);
}

TEST_F(IpcBadInput, WriteLimitDisconnectsAndLargeWritesFinishInOrder)
{
   /* Without a limit, a message larger than the socket takes is finished later, in order. */
   IPCThread *t = NewPeer();
   int small = 4096;
   setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
   std::vector<uint8_t> blob(300000, 0x5a);
   RYXfer_SendMsg(170, t, 1, 6, 0.35, (int64_t)1, "a", blob.data(), (int32_t)blob.size());
   EXPECT_GT(t->numBufferedPackets, 0u);
   RYXfer_SendMsg(200, t);
   size_t first = 24 + 4 + 4 + 8 + 8 + 4 + 2 + 4 + blob.size();
   std::vector<uint8_t> got = ReadRaw(first + 24);
   ASSERT_EQ(first + 24, got.size());
   IPCMessageHdr h;
   memcpy(&h, got.data() + first, sizeof h);
   EXPECT_EQ(200, h.type);
   EXPECT_EQ(0u, t->numBufferedPackets);

   /* With a limit of one packet, a second message queued behind an unsent one is too many. */
   t = NewPeer();
   setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
   IPC_SetMaxWriteBuffer(1, 0);
   RYXfer_SendMsg(170, t, 1, 6, 0.35, (int64_t)1, "a", blob.data(), (int32_t)blob.size());
   EXPECT_EQ(0, loss.count);
   RYXfer_SendMsg(200, t);
   EXPECT_EQ(1, loss.count);
   EXPECT_FALSE(loss.lastUnexpected);
   IPC_SetMaxWriteBuffer(0, 0);
}

TEST_F(IpcBadInput, PoolAndTableLimits)
{
   std::vector<int> ends;
   std::vector<IPCThread *> peers;
   for (;;) {
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      IPCThread *t = DeclarePeer(sv[1], "P", 1, 0x10000, FALSE);
      if (t == NULL) {
         close(sv[0]);
         break;
      }
      ends.push_back(sv[0]);
      peers.push_back(t);
   }
   EXPECT_EQ(IPC_MAX_PEERS, (int)peers.size());
   EXPECT_EQ(peers[0], IPC_GetThread(0));

   /* Removing a middle peer shifts the later ones down. */
   IPCThread *third = IPC_GetThread(2);
   IPCThread *held = peers[1];
   IPCPushThreadHandle(&held);
   IPC_Disconnect(peers[1]);
   IPC_DestroyThread(peers[1]);
   IPCPopThreadHandle(&held);
   EXPECT_EQ(nullptr, held);   /* the pushed handle was cleared */
   EXPECT_EQ(third, IPC_GetThread(1));
   for (int fd : ends) {
      close(fd);
   }
   for (size_t i = 0; i < peers.size(); i++) {
      if (i != 1) {
         IPC_SetDisconnectHandler(peers[i], RecordLoss, &loss);
      }
   }
}

}  // namespace

namespace {

TEST_F(IpcBadInput, OlderPeerGetsTranslatedTypesAbove127Only)
{
   IPCThread *t = NewPeer();
   t->threadMap = &ryxferMsgTypeTable[6];   /* as if it had negotiated 2.0 */
   RYXfer_SendMsg(127, t, "redo");          /* below 128: as it is */
   RYXfer_SendMsg(170, t, 1, 6, 0.35, (int64_t)1, "a", "b", 1);   /* 170 is 240 in 2.0 */
   std::vector<uint8_t> got = ReadRaw(24 + 9 + 24 + 4 + 4 + 8 + 8 + 6 + 5);
   ASSERT_GE(got.size(), 24u + 9 + 24);
   IPCMessageHdr h;
   memcpy(&h, got.data(), sizeof h);
   EXPECT_EQ(127, h.type);
   memcpy(&h, got.data() + 24 + 9, sizeof h);
   EXPECT_EQ(240, h.type);
}

TEST_F(IpcBadInput, VanishedPeerIsDisposedAfterItsQueuedMessages)
{
   IPCThread *t = NewPeer();
   int32_t id = t->id;
   RYXfer_Unsafe(TRUE);   /* as inside a nested wait: sends stay queued */
   WriteAll(raw, Msg(200, 9, {}));
   close(raw);
   raw = -1;
   ASSERT_TRUE(RunUntil([&] { return loss.count > 0; }));
   EXPECT_TRUE(loss.lastUnexpected);   /* it left without a farewell */
   RYXfer_DrainQueue();
   ASSERT_NE(nullptr, IPC_FindThreadByID(id)) << "disposed with a message still queued";
   EXPECT_EQ(1, t->numQueuedMessages);
   RYXfer_Unsafe(FALSE);
   RYXfer_DrainQueue();
   EXPECT_EQ(nullptr, IPC_FindThreadByID(id));
}

}  // namespace
