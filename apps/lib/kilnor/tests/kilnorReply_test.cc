/*
 * The control-socket reply reader on a socket pair whose other end writes
 * raw bytes: cookie lookup, replies for no running operation, damaged
 * headers, an oversize body, error replies with a body, giving the socket
 * up on the hook's request, and seeded mutations through the fuzz body.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "asyncsocket/asyncsocket.h"
#include "kilnor/kilnorReply.h"
#include "kilnorReplyFuzzBody.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"

namespace {

// One call of the reply hook, copied out so that it can be checked after the receive buffer is
// gone.
struct Seen {
   uint32_t cookie;
   KilnorError code;
   std::string body;   /* what the hook saw in the receive state */
};

// Plays the table of running operations. The hooks are plain functions without a context argument,
// so they reach it through the global pointer below.
struct Fake {
   std::map<uint32_t, int> running;   /* cookie -> slot; the slot's address is the op */
   // Only the addresses matter; the values are never read. Slot numbers in running must stay
   // within 0 to 7, and no two cookies may share one.
   int slots[8] = {};
   std::vector<Seen> replies;          /* hook calls */
   std::vector<std::pair<uint32_t, KilnorError>> completed;
   // With 0 no reply closes the socket, as the tests give no operation cookie 0.
   uint32_t closeOnCookie = 0;
   KilnorReplyState *copyState = nullptr;
};
// Valid from SetUp to TearDown; the hooks must not run outside that time.
Fake *fake;

// Goes from an operation's address back to its cookie. An operation that has already completed is
// no longer in the map, so using it again fails the test here.
uint32_t CookieOf(struct KilnorAsyncOp *op)
{
   for (auto &kv : fake->running) {
      if ((void *)&fake->slots[kv.second] == (void *)op) {
         return kv.first;
      }
   }
   ADD_FAILURE() << "unknown operation";
   return 0;
}

// A null result tells the reader that nobody waits for this cookie.
struct KilnorAsyncOp *Find(uint32_t cookie)
{
   auto it = fake->running.find(cookie);
   return it == fake->running.end() ? nullptr
                                    : (struct KilnorAsyncOp *)&fake->slots[it->second];
}

// The cookie is looked up before the entry is erased. After that a second reply with the same
// cookie finds nothing.
void Complete(KilnorError code, struct KilnorAsyncOp *op)
{
   uint32_t cookie = CookieOf(op);
   fake->completed.emplace_back(cookie, code);
   fake->running.erase(cookie);
}

// CookieOf needs the operation to be still running, so the reader has to call this hook before
// Complete. The body is copied because the reader frees its buffer once the reply is handed on.
void OnReply(KilnorReplyState *state, struct KilnorAsyncOp *op, const uint8_t *reply,
             Bool *outClose)
{
   EXPECT_EQ(CookieOf(op), KilnorMsg_Get32(reply, KILNOR_MSG_REP_OFF_COOKIE));
   fake->replies.push_back({CookieOf(op), (KilnorError)KilnorMsg_Get32(reply, KILNOR_MSG_REP_OFF_ERROR),
                            state->replyBody == nullptr
                               ? std::string()
                               : std::string((char *)state->replyBody, state->replyBodyLength)});
   *outClose = CookieOf(op) == fake->closeOnCookie;
}

KilnorReplyState *StateOf(KilnorHandleRecord *)
{
   return fake->copyState;
}

// Packs a reply as raw bytes. The body goes by length, so it may contain NULs or even a whole
// reply.
std::string Reply(uint32_t cookie, KilnorError code, const std::string &body = "")
{
   uint8_t req[KILNOR_MSG_REQUEST_HEADER_SIZE];
   KilnorMsg_Put32(req, KILNOR_MSG_REQ_OFF_COOKIE, cookie);
   KilnorMsg_Put32(req, KILNOR_MSG_REQ_OFF_ARGUMENT, 0);
   uint32_t size = 0;
   uint8_t *msg = KilnorMsg_NewReply(req, code, 0, 0, (uint32_t)body.size(), body.data(), &size);
   std::string out((char *)msg, size);
   free(msg);
   return out;
}

struct KilnorReplyTest : ::testing::Test {
   Fake f;
   int sv[2] = {-1, -1};
   KilnorReplyState state = {};
   KilnorReplyHooks saved = {};   /* the library's own, put back after */

   void SetUp() override
   {
      CommonState_Init();
      Poll_InitGtk(NULL);
      // The pointer and the hooks must be in place before KilnorReply_Start, since replies are
      // handled through them from then on.
      fake = &f;
      saved = KilnorReply_GetHooks();
      KilnorReplyHooks hooks = {Find, Complete, OnReply, StateOf, NULL};
      KilnorReply_SetHooks(&hooks);
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      state.controlSocket = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
      ASSERT_NE(nullptr, state.controlSocket);
      ASSERT_TRUE(KilnorReply_Start(&state));
   }
   void TearDown() override
   {
      // The reader sets this to null when it gives the socket up, and then there is nothing left
      // to close.
      if (state.controlSocket != nullptr) {
         AsyncSocket_Close(state.controlSocket);
      }
      KilnorReply_FreeBuffer(&state);
      close(sv[1]);
      // Put back only after the socket is closed, so no reply can reach the library's own hooks.
      KilnorReply_SetHooks(&saved);
      fake = nullptr;
      Poll_ExitGtk();
      CommonState_Exit();
   }

   // Only queues the bytes; nothing is read until RunUntil turns the loop on this same thread. The
   // input therefore has to fit into the socket buffer, or the write would block for ever.
   void Run(const std::string &bytes)
   {
      ASSERT_EQ((ssize_t)bytes.size(), write(sv[1], bytes.data(), bytes.size()));
   }
   // Turns the loop without blocking, so the deadline holds even when no event comes. The
   // condition is tested once more at the end and decides the result.
   template <class Pred> bool RunUntil(Pred pred, int ms = 3000)
   {
      for (int64_t end = peers::NowMs() + ms; !pred() && peers::NowMs() < end;) {
         if (!g_main_context_iteration(NULL, FALSE)) {
            usleep(200);
         }
      }
      return pred();
   }
   // A recv of 0 means that the other end is closed; while it is open and silent, recv returns -1.
   bool PeerSeesEof()
   {
      char c;
      /* The descriptor itself may close only once the callback has returned. */
      return RunUntil([&] {
         return state.controlSocket == nullptr && recv(sv[1], &c, 1, MSG_DONTWAIT) == 0;
      });
   }
};

TEST_F(KilnorReplyTest, RepliesCompleteTheirOperationByCookie)
{
   // The replies arrive in another order than the map's, and one cookie has its top bit set, so
   // neither order nor sign may matter for the lookup.
   f.running = {{7, 0}, {9, 1}, {0x80000001u, 2}};
   Run(Reply(9, KILNOR_OK) + Reply(0x80000001u, KILNOR_OK, "0123456789") + Reply(7, 3006));
   ASSERT_TRUE(RunUntil([&] { return f.completed.size() == 3; }));
   std::vector<std::pair<uint32_t, KilnorError>> want = {{9, 0}, {0x80000001u, 0}, {7, 3006}};
   EXPECT_EQ(want, f.completed);
   ASSERT_EQ(3u, f.replies.size());
   EXPECT_EQ("", f.replies[0].body);
   EXPECT_EQ("0123456789", f.replies[1].body);
   EXPECT_EQ(nullptr, state.replyBuffer);   /* freed once handed on */
   EXPECT_NE(nullptr, state.controlSocket);
}

TEST_F(KilnorReplyTest, UnknownCookiesAndBadHeadersAreSkipped)
{
   f.running = {{5, 0}};
   std::string notReply = Reply(5, 0);
   // This reply and the next damaged one carry the cookie of the running operation with code 0.
   // Were either accepted, operation 5 would complete with 0 and not with 14.
   notReply[KILNOR_MSG_OFF_FLAGS] = KILNOR_MSG_FLAG_REQUEST;
   std::string badMagic = Reply(5, 0);
   badMagic[0] ^= 0xff;
   Run(Reply(99, 0, std::string(300, 'x')) +      /* nobody waits: read and dropped */
       std::string(43, '\0') + notReply + badMagic + /* skipped, 43 bytes each */
       Reply(5, 14, "e"));
   ASSERT_TRUE(RunUntil([&] { return !f.completed.empty(); }));
   std::vector<std::pair<uint32_t, KilnorError>> want = {{5, 14}};
   EXPECT_EQ(want, f.completed);
   EXPECT_EQ(1u, f.replies.size());
}

TEST_F(KilnorReplyTest, ErrorReplyBodyIsReadAndDropped)
{
   f.running = {{1, 0}, {2, 1}};
   /* Would the body stay unread, it would be taken for the next header. */
   Run(Reply(1, 3006, Reply(2, 0)) + Reply(2, 0, "ok"));
   ASSERT_TRUE(RunUntil([&] { return f.completed.size() == 2; }));
   std::vector<std::pair<uint32_t, KilnorError>> want = {{1, 3006}, {2, 0}};
   EXPECT_EQ(want, f.completed);
   EXPECT_EQ("", f.replies[0].body);
   // Tells the two possible readings apart. The dropped body is itself a reply for cookie 2
   // without a body; taken as a header, it would complete operation 2 with an empty string here.
   EXPECT_EQ("ok", f.replies[1].body);
}

TEST_F(KilnorReplyTest, OversizeBodyGivesTheSocketUp)
{
   f.running = {{4, 0}};
   std::string header = Reply(4, 0);
   // The header claims one byte more than allowed while only 64 bytes follow, so the refusal must
   // come from the length alone, without waiting for the body.
   KilnorMsg_Put32(&header[0], KILNOR_MSG_OFF_BODY_LENGTH, KILNOR_REPLY_MAX_BODY + 1);
   Run(header + std::string(64, 'b'));
   EXPECT_TRUE(PeerSeesEof());
   std::vector<std::pair<uint32_t, KilnorError>> want = {{4, KILNOR_INVALID_MESSAGE_BODY}};
   EXPECT_EQ(want, f.completed);
   // The operation ends through Complete only; the reply hook is not called for a body that was
   // refused.
   EXPECT_TRUE(f.replies.empty());
   EXPECT_EQ(nullptr, state.replyBuffer);
}

TEST_F(KilnorReplyTest, HookClosesTheSocketAndTheWorkingCopysToo)
{
   ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
   KilnorHandle vm = 0, copy = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, NULL, NULL, &vm);
   KilnorHandleRecord *copyRec = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, NULL, NULL, &copy);
   KilnorReplyState copyState = {};
   // Both states hold the same socket, so closing it through one must clear the pointer in the
   // other as well.
   copyState.controlSocket = state.controlSocket;
   rec->workingCopy = copyRec;
   state.record = rec;
   f.copyState = &copyState;

   f.running = {{3, 0}, {6, 1}};
   f.closeOnCookie = 3;
   // Both replies go out in one write, so the second is already waiting in the socket when the
   // hook asks for the close.
   Run(Reply(3, 0) + Reply(6, 0));
   EXPECT_TRUE(PeerSeesEof());
   std::vector<std::pair<uint32_t, KilnorError>> want = {{3, 0}};
   EXPECT_EQ(want, f.completed);   /* nothing read after the close */
   EXPECT_EQ(nullptr, copyState.controlSocket);

   // The test set this link without taking a reference, so it is removed before the handles are
   // released.
   rec->workingCopy = nullptr;
   KILNOR_RELEASE(copy);
   KILNOR_RELEASE(vm);
}

TEST(KilnorReplyMutation, SeededInputsKeepTheReaderSound)
{
   // Remembered so that the end of the test undoes only what the fuzz body has set up itself.
   Bool hadCommonState = CommonState_Get() != NULL;
   std::vector<std::string> seeds = {
      Reply(1, 0) + Reply(2, 3006, "body") + Reply(3, 0, "xyz"),
      Reply(9, 0, std::string(100, 'q')) + Reply(1, 0),
   };
   std::string closing = Reply(2, 0);
   // The value for which the fuzz body's hook asks to close the socket. The reply added behind it
   // tests that a reader which has given up stays quiet.
   KilnorMsg_Put32(&closing[0], KILNOR_MSG_REP_OFF_VALUE, 0xc105e);
   seeds.push_back(closing + Reply(1, 0));
   // A fixed start for the xorshift generator below, so every run gives the same inputs. It must
   // not be 0, because the shifts would then yield 0 for ever.
   uint64_t s = 0x9e3779b97f4a7c15ULL;
   auto next = [&s]() {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return s;
   };
   for (const std::string &seed : seeds) {
      KilnorReplyFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int round = 0; round < 100; round++) {
         std::string m = seed;
         for (int e = 1 + (int)(next() % 3); e > 0; e--) {
            size_t pos = next() % m.size();
            if (next() % 3 == 0) {
               // About one edit in three removes one to four bytes, fewer at the end of the
               // string. This moves everything behind it, so the reader meets headers at shifted
               // offsets.
               m.erase(pos, 1 + next() % 4);
            } else {
               m[pos] = (char)next();
            }
            // Keeps at least one byte, as the next edit takes a remainder by the size.
            if (m.empty()) {
               m = "x";
            }
         }
         KilnorReplyFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
   /* The fuzz body sets up the process state it needs; later tests set up their own. */
   if (!hadCommonState && CommonState_Get() != NULL) {
      // Taken down in the reverse order of the setup, poll loop first.
      Poll_ExitGtk();
      CommonState_Exit();
   }
}

}  // namespace
