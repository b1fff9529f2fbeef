/*
 * Asynchronous sockets on 127.0.0.1, driven by iterating the GLib main
 * context: connect, listen and accept, exact-length receives, queued sends,
 * closing from inside callbacks, peer close and refused connections, the
 * blocking operations and SSL records holding more than was asked for.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "asyncsocket/asyncsocket.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"

namespace {

// Iterates the GLib main context until pred holds or ms have passed. Each pass is non-blocking
// (FALSE), so an idle loop cannot hold the test beyond its deadline; the 200 microsecond sleep is
// taken only when nothing was dispatched, to spare the CPU. pred is tested before the first pass,
// so a condition already true runs no callback at all, and once more at the end, so one that came
// true in the last pass still counts.
template <class Pred> bool RunUntil(Pred pred, int ms = 5000)
{
   for (int64_t end = peers::NowMs() + ms; !pred() && peers::NowMs() < end;) {
      if (!g_main_context_iteration(NULL, FALSE)) {
         usleep(200);
      }
   }
   return pred();
}

// Keeps the loop going for the whole time, since its condition cannot come true. Tests use it to
// give an unwanted callback the chance to run before they check that it did not.
void RunFor(int ms)
{
   RunUntil([] { return false; }, ms);
}

// F_GETFD fails on a closed descriptor. Ask before anything else opens a descriptor: the kernel
// hands out the lowest free number again, and the answer would then be about the new one.
bool FdOpen(int fd)
{
   return fcntl(fd, F_GETFD) != -1;
}

// Returns the port in host byte order. Needed because the tests bind to port 0, where the kernel
// picks a free port that can only be learned from the bound socket.
int LocalPort(int fd)
{
   struct sockaddr_in a;
   socklen_t l = sizeof a;
   getsockname(fd, (struct sockaddr *)&a, &l);
   return ntohs(a.sin_port);
}

/* A plain blocking client connected to 127.0.0.1:port, -1 on failure. */
int PlainConnect(int port)
{
   int s = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a;
   memset(&a, 0, sizeof a);
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   a.sin_port = htons(port);
   // The kernel completes a loopback connection as soon as there is room in the listen queue, so
   // this blocking call returns although the listener's accept handler, which needs the loop on
   // this same thread, has not run yet.
   if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
      close(s);
      return -1;
   }
   return s;
}

/* Everything a test's callbacks record. */
struct Events {
   std::vector<AsyncSocket *> accepted;
   int connected = 0;
   std::vector<std::string> recvd;
   std::vector<std::pair<int, int>> sent;   /* (tag, len) */
   std::vector<int> errors;
   // Optional hooks, called after the event was recorded: inside the first receive's hook
   // recvd.size() is already 1. Several tests use that count to choose the next step.
   std::function<void(AsyncSocket *, void *, int)> onRecv;
   std::function<void(AsyncSocket *, int)> onSend;
   std::function<void(AsyncSocket *, int)> onError;
};

void OnAccept(AsyncSocket *asock, void *cd)
{
   ((Events *)cd)->accepted.push_back(asock);
}

void OnConnect(AsyncSocket *, void *cd)
{
   ((Events *)cd)->connected++;
}

void OnRecv(void *buf, int len, AsyncSocket *asock, void *cd)
{
   // The bytes are copied out before the hook runs, because the hook may arm the same buffer for
   // the next receive or close the socket.
   Events *ev = (Events *)cd;
   ev->recvd.emplace_back((char *)buf, len);
   if (ev->onRecv) {
      ev->onRecv(asock, buf, len);
   }
}

// Client data of one send: where to record it and which buffer it was. It has to live as long as
// its buffer, until the send callback ran.
struct SendTag {
   Events *ev;
   int tag;
};

void OnSend(void *, int len, AsyncSocket *asock, void *cd)
{
   // Recording comes first so that the order holds even when the hook closes the socket and the
   // remaining buffers are reported from within that close: tag 0 is already in the list when tags
   // 1 and 2 arrive.
   SendTag *t = (SendTag *)cd;
   t->ev->sent.emplace_back(t->tag, len);
   if (t->ev->onSend) {
      t->ev->onSend(asock, t->tag);
   }
}

void OnError(int err, AsyncSocket *asock, void *cd)
{
   // asock is not used after the hook, which may have closed it.
   Events *ev = (Events *)cd;
   ev->errors.push_back(err);
   if (ev->onError) {
      ev->onError(asock, err);
   }
}

// Common fixture. Accepted sockets collect in ev and are closed by TearDown; a test that lets one
// be closed earlier must name it in closedByTest or take it out of ev.accepted. Client sockets are
// in neither place, so each test closes its own.
struct AsyncSocketTest : ::testing::Test {
   Events ev;
   AsyncSocket *listener = nullptr;
   int port = 0;

   void SetUp() override
   {
      CommonState_Init();
      Poll_InitGtk(NULL);
      RunFor(5);
   }
   void TearDown() override
   {
      for (AsyncSocket *a : ev.accepted) {
         // The pointer comparison has to stand first: for a freed socket the && stops there, and
         // AsyncSocket_GetState is not called on released memory.
         if (a != closedByTest && AsyncSocket_GetState(a) != ASOCK_STATE_CLOSED) {
            AsyncSocket_Close(a);
         }
      }
      if (listener != nullptr) {
         AsyncSocket_Close(listener);
      }
      // The sockets are closed before this point, while the poll layer they are registered with
      // still exists; then the layers go down in the reverse order of SetUp.
      Poll_ExitGtk();
      CommonState_Exit();
   }

   void StartListener()
   {
      int err = 0;
      listener = AsyncSocket_Listen(0, OnAccept, &ev, NULL, &err);
      ASSERT_NE(listener, nullptr) << err;
      port = LocalPort(AsyncSocket_GetFd(listener));
   }

   /* An accepted asynchronous socket with a plain blocking peer. */
   AsyncSocket *AcceptPlain(int *peer)
   {
      // The first call in a test starts the listener and later calls share it.
      if (listener == nullptr) {
         StartListener();
      }
      // Taken before connecting so that a second call waits for its own connection: with one
      // socket already recorded, before is 1 and the wait ends when the size reaches 2. The checks
      // are EXPECTs because an ASSERT cannot return from a function with a result; callers test
      // for nullptr instead.
      size_t before = ev.accepted.size();
      *peer = PlainConnect(port);
      EXPECT_GE(*peer, 0);
      EXPECT_TRUE(RunUntil([&] { return ev.accepted.size() > before; }));
      return ev.accepted.size() > before ? ev.accepted.back() : nullptr;
   }

   AsyncSocket *closedByTest = nullptr;   /* freed: TearDown must not touch it */
};

// The queries and Close answer for NULL, while Send, Flush and SetErrorFn end the program (see
// MisuseEndsTheProgram).
TEST_F(AsyncSocketTest, NullSocketAnswers)
{
   EXPECT_EQ(AsyncSocket_GetID(NULL), -1);
   EXPECT_EQ(AsyncSocket_GetState(NULL), -1);
   EXPECT_EQ(AsyncSocket_GetError(NULL), EINVAL);
   EXPECT_EQ(AsyncSocket_Close(NULL), -1);
   EXPECT_EQ(AsyncSocket_Init(), 0);
}

TEST_F(AsyncSocketTest, FirstSocketOfAProcessHasIdOne)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");   /* a fresh process, counter unused */
   // The block runs in a child process, so the IDs are passed out through the exit status: 7 when
   // they were 1 and 2, otherwise 1. _exit leaves at once, without TearDown.
   EXPECT_EXIT(
      {
         int sv[2];
         socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
         AsyncSocket *a = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
         AsyncSocket *b = AsyncSocket_AttachToFd(sv[1], NULL, NULL);
         _exit(AsyncSocket_GetID(a) == 1 && AsyncSocket_GetID(b) == 2 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(AsyncSocketTest, ListensOnLoopbackByDefault)
{
   StartListener();
   struct sockaddr_in a;
   socklen_t l = sizeof a;
   ASSERT_EQ(getsockname(AsyncSocket_GetFd(listener), (struct sockaddr *)&a, &l), 0);
   EXPECT_EQ(ntohl(a.sin_addr.s_addr), (uint32_t)INADDR_LOOPBACK);
   EXPECT_EQ(AsyncSocket_GetState(listener), ASOCK_STATE_LISTENING);

   /* Receives and sends need a connected socket. */
   char buf[4];
   EXPECT_EQ(AsyncSocket_Recv(listener, buf, 4, OnRecv, &ev), -1);
   EXPECT_EQ(AsyncSocket_GetError(listener), ENOTCONN);
   EXPECT_EQ(AsyncSocket_Send(listener, buf, 4, NULL, NULL), -1);
   // Flush reports the missing connection as -3 directly, where Recv and Send return -1 and leave
   // the cause to AsyncSocket_GetError.
   EXPECT_EQ(AsyncSocket_Flush(listener, 0), -3);

   int err = 0;
   EXPECT_EQ(AsyncSocket_Listen(0, NULL, NULL, NULL, &err), nullptr);
   EXPECT_EQ(err, EINVAL);
   /* The port is taken now. */
   EXPECT_EQ(AsyncSocket_Listen(port, OnAccept, &ev, NULL, &err), nullptr);
   EXPECT_EQ(err, EADDRINUSE);
}

TEST_F(AsyncSocketTest, ConnectByNameAcceptAndExchange)
{
   StartListener();
   int err = 0;
   AsyncSocket *client = AsyncSocket_Connect("localhost", port, OnConnect, &ev, NULL, &err);
   ASSERT_NE(client, nullptr) << err;
   // Both ends live in this process and one loop serves them. Connect and accept are separate
   // events that may come in either order, so the wait covers both.
   ASSERT_TRUE(RunUntil([&] { return ev.connected == 1 && ev.accepted.size() == 1; }));
   EXPECT_EQ(AsyncSocket_GetState(client), ASOCK_STATE_CONNECTED);
   EXPECT_EQ(AsyncSocket_GetState(ev.accepted[0]), ASOCK_STATE_CONNECTED);
   EXPECT_NE(AsyncSocket_GetID(client), AsyncSocket_GetID(ev.accepted[0]));
   struct sockaddr_in peer;
   socklen_t l = sizeof peer;
   getpeername(AsyncSocket_GetFd(client), (struct sockaddr *)&peer, &l);
   EXPECT_EQ(ntohs(peer.sin_port), port);
   EXPECT_EQ(AsyncSocket_UseNodelay(client, TRUE), 0);

   char in[5];
   ASSERT_EQ(AsyncSocket_Recv(ev.accepted[0], in, 5, OnRecv, &ev), 0);
   char out[] = "hello";
   SendTag t{&ev, 1};
   ASSERT_EQ(AsyncSocket_Send(client, out, 5, OnSend, &t), 0);
   // The hook can still be set after the receive was armed, because the receive callback runs out
   // of the loop, which is next iterated in the wait below.
   ev.onRecv = [&](AsyncSocket *a, void *, int) { AsyncSocket_Close(a); };
   ASSERT_TRUE(RunUntil([&] { return ev.recvd.size() == 1 && ev.sent.size() == 1; }));
   EXPECT_EQ(ev.recvd[0], "hello");
   EXPECT_EQ(ev.sent[0], std::make_pair(1, 5));
   closedByTest = ev.accepted[0];
   EXPECT_EQ(AsyncSocket_Close(client), 0);
}

// A missing name or callback must give exactly EINVAL. For the unresolvable name only a non-zero
// error is required, since the value depends on the resolver; names under .invalid are reserved
// and do not resolve.
TEST_F(AsyncSocketTest, BadArgumentsAndUnknownHost)
{
   struct Case {
      const char *host;
      AsyncSocketConnectFn fn;
      bool einval;
   } cases[] = {
      {NULL, OnConnect, true},
      {"127.0.0.1", NULL, true},
      {"no-such-host.invalid", OnConnect, false},
   };
   for (const Case &c : cases) {
      int err = 0;
      EXPECT_EQ(AsyncSocket_Connect(c.host, 1, c.fn, &ev, NULL, &err), nullptr);
      if (c.einval) {
         EXPECT_EQ(err, EINVAL);
      } else {
         EXPECT_NE(err, 0);
      }
   }
   int err = 0;
   EXPECT_EQ(AsyncSocket_ConnectIP(INADDR_LOOPBACK, 1, NULL, NULL, NULL, &err), nullptr);
   EXPECT_EQ(err, EINVAL);
}

TEST_F(AsyncSocketTest, RefusedConnectionReachesErrorCallback)
{
   int freePort = peers::FreePort();
   int err = 0;
   AsyncSocket *a = AsyncSocket_ConnectIP(INADDR_LOOPBACK, freePort, OnConnect, &ev, NULL, &err);
   if (a == nullptr) {
      EXPECT_EQ(err, ECONNREFUSED);   /* refused within connect itself */
      return;
   }
   // Setting the callback after the connect call is early enough: a refusal not returned by that
   // call is delivered from the loop.
   AsyncSocket_SetErrorFn(a, OnError, &ev);
   ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
   EXPECT_EQ(ev.errors[0], ECONNREFUSED);
   EXPECT_EQ(ev.connected, 0);
   // A failed connection does not change the state by itself; the socket stays in CONNECTING until
   // its owner closes it.
   EXPECT_EQ(AsyncSocket_GetState(a), ASOCK_STATE_CONNECTING);
   /* The failure was already reported: a wait must not call it a success. */
   EXPECT_EQ(AsyncSocket_WaitForConnection(a, 0), -1);
   EXPECT_EQ(AsyncSocket_Close(a), 0);

   // Second round, with no error callback and no loop pass in between: here the wait itself has to
   // discover the refusal and store it for AsyncSocket_GetError.
   a = AsyncSocket_ConnectIP(INADDR_LOOPBACK, freePort, OnConnect, &ev, NULL, &err);
   if (a != nullptr) {
      EXPECT_EQ(AsyncSocket_WaitForConnection(a, 2000), -1);
      EXPECT_EQ(AsyncSocket_GetError(a), ECONNREFUSED);
      RunFor(50);   /* the wait read the failure: the handler must not take it for a success */
      EXPECT_EQ(AsyncSocket_Close(a), 0);
   }
   EXPECT_EQ(ev.connected, 0);
}

TEST_F(AsyncSocketTest, ClosingBeforeTheConnectHandlerRanCancelsIt)
{
   StartListener();
   int err = 0;
   AsyncSocket *a = AsyncSocket_ConnectIP(INADDR_LOOPBACK, port, OnConnect, &ev, NULL, &err);
   ASSERT_NE(a, nullptr);
   // The kernel may have finished the loopback connection already, but the state changes only when
   // the connect handler runs, and the loop has not been iterated since.
   EXPECT_EQ(AsyncSocket_GetState(a), ASOCK_STATE_CONNECTING);
   EXPECT_EQ(AsyncSocket_Close(a), 0);
   RunFor(50);
   EXPECT_EQ(ev.connected, 0);
}

TEST_F(AsyncSocketTest, WaitForConnectionBothSides)
{
   StartListener();
   EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 0), -2);   /* nobody there yet */
   int err = 0;
   AsyncSocket *a = AsyncSocket_ConnectIP(INADDR_LOOPBACK, port, OnConnect, &ev, NULL, &err);
   ASSERT_NE(a, nullptr);
   // The wait runs the connect callback itself, which is why connected is 1 without a pass of
   // RunUntil. Waiting again on a socket that is already connected is an error, not a second
   // success.
   EXPECT_EQ(AsyncSocket_WaitForConnection(a, 2000), 0);
   EXPECT_EQ(ev.connected, 1);
   EXPECT_EQ(AsyncSocket_WaitForConnection(a, 0), -1);   /* connected now */
   // The connection made above has been sitting in the listen queue; the wait accepts it and calls
   // OnAccept.
   EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 2000), 0);
   EXPECT_EQ(ev.accepted.size(), 1u);
   RunFor(30);   /* neither handler runs again */
   EXPECT_EQ(ev.connected, 1);
   EXPECT_EQ(ev.accepted.size(), 1u);
   AsyncSocket_Close(a);
}

TEST_F(AsyncSocketTest, ListenerClosedInsideItsAcceptCallback)
{
   // This test keeps its own listener instead of the fixture's, which TearDown would close a
   // second time. rc starts at 1, a value Close does not return, so 0 proves that the call was
   // made and succeeded.
   struct Ctx {
      AsyncSocket *conn = nullptr;
      int rc = 1;
      AsyncSocket *listener = nullptr;
   } ctx;
   int err = 0;
   ctx.listener = AsyncSocket_Listen(
      0,
      [](AsyncSocket *conn, void *cd) {
         Ctx *c = (Ctx *)cd;
         c->conn = conn;
         c->rc = AsyncSocket_Close(c->listener);
      },
      &ctx, NULL, &err);
   ASSERT_NE(ctx.listener, nullptr);
   // Descriptor and port are read now, since the listener must not be touched once its callback
   // has closed it. The accepted socket was opened while this descriptor was still in use, so it
   // cannot have taken over the same number.
   int lfd = AsyncSocket_GetFd(ctx.listener);
   int p = LocalPort(lfd);
   int peer = PlainConnect(p);
   ASSERT_GE(peer, 0);
   ASSERT_TRUE(RunUntil([&] { return ctx.conn != nullptr; }));
   EXPECT_EQ(ctx.rc, 0);
   EXPECT_FALSE(FdOpen(lfd));
   int accFd = AsyncSocket_GetFd(ctx.conn);
   EXPECT_NE(fcntl(accFd, F_GETFL) & O_NONBLOCK, 0);   /* attached sockets never block */
   EXPECT_EQ(AsyncSocket_GetState(ctx.conn), ASOCK_STATE_CONNECTED);
   EXPECT_LT(PlainConnect(p), 0);   /* nobody listens any more */
   AsyncSocket_Close(ctx.conn);
   close(peer);
}

TEST_F(AsyncSocketTest, ReceiveCompletesOnlyWhenAllBytesArrived)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   char buf[10];
   ASSERT_EQ(AsyncSocket_Recv(a, buf, 10, OnRecv, &ev), 0);
   ASSERT_EQ(write(peer, "0123", 4), 4);
   RunFor(50);
   EXPECT_TRUE(ev.recvd.empty());
   /* The callback arms the next receive; the rest of the second write fills it at once. */
   char next[3];
   ev.onRecv = [&](AsyncSocket *s, void *, int) {
      if (ev.recvd.size() == 1) {
         AsyncSocket_Recv(s, next, 3, OnRecv, &ev);
      } else {
         AsyncSocket_Recv(s, buf, 10, OnRecv, &ev);
      }
   };
   // The 4 bytes from before plus the first 6 of these 9 complete the receive of 10; the remaining
   // "abc" exactly fills the receive of 3 armed in the callback. The hook then arms another 10,
   // which stays open until TearDown.
   ASSERT_EQ(write(peer, "456789abc", 9), 9);
   ASSERT_TRUE(RunUntil([&] { return ev.recvd.size() == 2; }));
   EXPECT_EQ(ev.recvd[0], "0123456789");
   EXPECT_EQ(ev.recvd[1], "abc");
   // The loop is not iterated after this. If it were, the handler would see the end of the stream
   // and, with no error callback set, close the socket that TearDown still closes.
   close(peer);
}

TEST_F(AsyncSocketTest, LargeQueuedSendsGoOutInOrder)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   // 3 MiB, 1 byte and 1 MiB, 4194305 bytes together, each buffer filled with its own letter so
   // that any mix-up of the order shows in the comparison.
   const size_t sizes[] = {3 << 20, 1, 1 << 20};
   std::vector<std::string> bufs;
   std::string all;
   for (size_t i = 0; i < 3; i++) {
      bufs.emplace_back(sizes[i], (char)('a' + i));
      all += bufs.back();
   }
   bufs.emplace_back();   /* an empty buffer completes without being taken for a close */
   SendTag tags[4] = {{&ev, 0}, {&ev, 1}, {&ev, 2}, {&ev, 3}};
   // Sending starts only after bufs has its final size. The queue refers to the strings' bytes
   // without copying them, and a growing vector may move its strings, which for a short one such
   // as the single "b" can move the bytes as well.
   for (int i = 0; i < 4; i++) {
      ASSERT_EQ(AsyncSocket_Send(a, &bufs[i][0] + 0, (int)bufs[i].size(), OnSend, &tags[i]), 0);
   }
   std::string got;
   std::thread reader([&] {
      char chunk[65536];
      while (got.size() < all.size()) {
         ssize_t n = read(peer, chunk, sizeof chunk);
         if (n <= 0) {
            break;
         }
         got.append(chunk, n);
      }
   });
   bool done = RunUntil([&] { return ev.sent.size() == 4; }, 20000);
   // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
   // std::thread that is still joinable ends the program. The join also makes it valid to read got
   // here.
   reader.join();
   ASSERT_TRUE(done);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(ev.sent[i], std::make_pair(i, (int)bufs[i].size()));
   }
   EXPECT_TRUE(got == all);
   EXPECT_TRUE(ev.errors.empty());
   close(peer);
}

TEST_F(AsyncSocketTest, CloseReportsPartialAndUnsentBuffers)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   std::string big(8 << 20, 'x'), second(100, 'y');
   SendTag t0{&ev, 0}, t1{&ev, 1};
   ASSERT_EQ(AsyncSocket_Send(a, &big[0], (int)big.size(), OnSend, &t0), 0);
   ASSERT_EQ(AsyncSocket_Send(a, &second[0], (int)second.size(), OnSend, &t1), 0);
   RunFor(100);   /* the peer does not read: the first buffer stays partly written */
   ASSERT_TRUE(ev.sent.empty());
   int fd = AsyncSocket_GetFd(a);
   closedByTest = a;
   // Close calls the callbacks of both queued buffers before it returns; no loop pass lies between
   // it and the checks. The first reports what was written so far, the second 0.
   ASSERT_EQ(AsyncSocket_Close(a), 0);
   ASSERT_EQ(ev.sent.size(), 2u);
   EXPECT_EQ(ev.sent[0].first, 0);
   EXPECT_GT(ev.sent[0].second, 0);
   EXPECT_LT(ev.sent[0].second, (int)big.size());
   EXPECT_EQ(ev.sent[1], std::make_pair(1, 0));
   EXPECT_FALSE(FdOpen(fd));
   /* The partial count is exactly what reached the peer. */
   size_t total = 0;
   char chunk[65536];
   ssize_t n;
   // Bytes the kernel had taken before the close are still delivered, followed by the end of the
   // stream, so the loop ends with n equal to 0 and total can be held against the reported count.
   while ((n = read(peer, chunk, sizeof chunk)) > 0) {
      total += n;
   }
   EXPECT_EQ(total, (size_t)ev.sent[0].second);
   close(peer);
}

TEST_F(AsyncSocketTest, SendCallbackClosingTheSocketEndsThePass)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   char b[3][4] = {"one", "two", "six"};
   SendTag t[3] = {{&ev, 0}, {&ev, 1}, {&ev, 2}};
   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(AsyncSocket_Send(a, b[i], 3, OnSend, &t[i]), 0);
   }
   // The hook also runs for tags 1 and 2, which the close reports, hence the test for tag 0. The
   // second Close is valid only in here, while the handler keeps the record alive; once the
   // callback has returned the pointer is dead.
   ev.onSend = [&](AsyncSocket *s, int tag) {
      if (tag == 0) {
         EXPECT_EQ(AsyncSocket_Close(s), 0);
         EXPECT_EQ(AsyncSocket_Close(s), -3);   /* the handler still holds it */
      }
   };
   closedByTest = a;
   ASSERT_TRUE(RunUntil([&] { return ev.sent.size() == 3; }));
   RunFor(20);
   // Only the first buffer went out whole. The other two were still queued at the close and are
   // reported with 0 bytes, though the peer could have taken them.
   EXPECT_EQ(ev.sent[0], std::make_pair(0, 3));
   EXPECT_EQ(ev.sent[1], std::make_pair(1, 0));
   EXPECT_EQ(ev.sent[2], std::make_pair(2, 0));
   close(peer);
}

TEST_F(AsyncSocketTest, ClosingInsideTheReceiveCallback)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   AsyncSocket_SetErrorFn(a, OnError, &ev);
   char buf[2];
   ASSERT_EQ(AsyncSocket_Recv(a, buf, 2, OnRecv, &ev), 0);
   ev.onRecv = [&](AsyncSocket *s, void *, int) { EXPECT_EQ(AsyncSocket_Close(s), 0); };
   closedByTest = a;
   ASSERT_EQ(write(peer, "abcdef", 6), 6);   /* more than one receive's worth */
   ASSERT_TRUE(RunUntil([&] { return !ev.recvd.empty(); }));
   // 4 of the 6 bytes are still unread. A handler that went on after the close would deliver two
   // more of them, or report an error, during this time.
   RunFor(30);
   EXPECT_EQ(ev.recvd.size(), 1u);
   EXPECT_TRUE(ev.errors.empty());   /* a socket its owner closed reports nothing more */
   char c;
   EXPECT_LE(read(peer, &c, 1), 0);   /* closed on our side (reset: bytes were left unread) */
   close(peer);
}

TEST_F(AsyncSocketTest, PeerCloseWithAndWithoutErrorCallback)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   AsyncSocket_SetErrorFn(a, OnError, &ev);
   char buf[8];
   // Asks for 8 bytes, of which only 3 will come before the end: the receive callback must not run
   // for a partly filled buffer.
   ASSERT_EQ(AsyncSocket_Recv(a, buf, 8, OnRecv, &ev), 0);
   int calls = 0;
   // The first call leaves the socket open, so the end of the stream is still there to be found
   // and is reported again; the second call closes.
   ev.onError = [&](AsyncSocket *s, int) {
      /* Still open in the first call: closing is the callback's decision. */
      if (++calls == 2) {
         EXPECT_EQ(AsyncSocket_GetState(s), ASOCK_STATE_CONNECTED);
         AsyncSocket_Close(s);
      }
   };
   ASSERT_EQ(write(peer, "abc", 3), 3);
   close(peer);
   ASSERT_TRUE(RunUntil([&] { return calls == 2; }));
   EXPECT_TRUE(ev.recvd.empty());
   closedByTest = a;

   /* Without an error callback the handler closes the socket itself. */
   AsyncSocket *b = AcceptPlain(&peer);
   ASSERT_NE(b, nullptr);
   int fd = AsyncSocket_GetFd(b);
   ASSERT_EQ(AsyncSocket_Recv(b, buf, 8, OnRecv, &ev), 0);
   close(peer);
   // The handler frees the socket, so its state cannot be asked for; the closed descriptor is the
   // only sign left to watch.
   ASSERT_TRUE(RunUntil([&] { return !FdOpen(fd); }));
   // closedByTest already holds the first socket and has room for just one, so this one is taken
   // off the list instead.
   ev.accepted.pop_back();   /* freed by its handler */
}

TEST_F(AsyncSocketTest, SendToAGonePeerReportsTheError)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   AsyncSocket_SetErrorFn(a, OnError, &ev);
   struct linger lg = {1, 0};   /* reset instead of a clean end */
   setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
   close(peer);
   RunFor(20);
   std::string data(1 << 20, 'z');
   // Returns 0 although the connection is gone, because Send only queues; the failure appears when
   // the loop tries to write. Either errno is possible, depending on whether the pending reset or
   // the broken pipe is noticed first.
   ASSERT_EQ(AsyncSocket_Send(a, &data[0], (int)data.size(), NULL, NULL), 0);
   ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
   EXPECT_TRUE(ev.errors[0] == ECONNRESET || ev.errors[0] == EPIPE) << ev.errors[0];
}

TEST_F(AsyncSocketTest, BlockingReceive)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   char buf[6];
   // Starts at -1 so that the 0 after a timeout shows the count was written, not left as it was.
   int got = -1;
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 6, &got, 0), -2);
   EXPECT_EQ(got, 0);

   ASSERT_EQ(write(peer, "ab", 2), 2);
   // The call times out with 2 of 6 bytes, and those 2 are used up: the next call starts at the
   // beginning of buf and needs 6 new bytes, which is why it ends with "cdefgh".
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 6, &got, 50), -2);
   EXPECT_EQ(got, 2);

   // Writes after 30 ms from another thread, so that the call without a time limit really has to
   // wait.
   std::thread w([&] {
      usleep(30000);
      (void)!write(peer, "cdefgh", 6);
   });
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 6, &got, -1), 0);
   w.join();
   EXPECT_EQ(got, 6);
   EXPECT_EQ(std::string(buf, 6), "cdefgh");

   close(peer);
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 6, &got, -1), -3);
}

TEST_F(AsyncSocketTest, FlushAndDoOneMsg)
{
   int peer;
   AsyncSocket *a = AcceptPlain(&peer);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(AsyncSocket_Flush(a, 0), 0);

   std::string data(16 << 20, 'q');
   SendTag t{&ev, 0};
   ASSERT_EQ(AsyncSocket_Send(a, &data[0], (int)data.size(), OnSend, &t), 0);
   // The reader thread starts only after this, so the single pass cannot empty a queue of 16 MiB.
   // The buffer stays queued and the next Flush carries on where this one stopped.
   EXPECT_EQ(AsyncSocket_Flush(a, 0), -2);   /* nobody reads */
   size_t total = 0;
   std::thread reader([&] {
      char chunk[65536];
      ssize_t n;
      while (total < data.size() && (n = read(peer, chunk, sizeof chunk)) > 0) {
         total += n;
      }
   });
   EXPECT_EQ(AsyncSocket_Flush(a, 10000), 0);
   reader.join();
   EXPECT_EQ(total, data.size());
   // Flush ran the send callback itself; the loop has not been iterated since the buffer was
   // queued.
   ASSERT_EQ(ev.sent.size(), 1u);
   RunFor(20);   /* the real-time send handler finds nothing left */
   EXPECT_EQ(ev.sent.size(), 1u);

   char buf[3];
   ASSERT_EQ(AsyncSocket_Recv(a, buf, 3, OnRecv, &ev), 0);
   ev.onRecv = [&](AsyncSocket *s, void *, int) { AsyncSocket_Recv(s, buf, 3, OnRecv, &ev); };
   EXPECT_EQ(AsyncSocket_DoOneMsg(a, TRUE, 0), -2);
   ASSERT_EQ(write(peer, "xyz", 3), 3);
   // Completes the receive armed above and calls its callback, again without the loop. The hook
   // arms the next receive, as a receive callback must unless it closes the socket.
   EXPECT_EQ(AsyncSocket_DoOneMsg(a, TRUE, 2000), 0);
   ASSERT_EQ(ev.recvd.size(), 1u);
   EXPECT_EQ(ev.recvd[0], "xyz");

   char w[] = "out";
   ASSERT_EQ(AsyncSocket_Send(a, w, 3, OnSend, &t), 0);
   EXPECT_EQ(AsyncSocket_DoOneMsg(a, FALSE, 2000), 0);
   EXPECT_EQ(ev.sent.size(), 2u);
   char in[3];
   EXPECT_EQ(read(peer, in, 3), 3);
   close(peer);
}

TEST_F(AsyncSocketTest, Datagrams)
{
   int err = 0;
   AsyncSocket *d = AsyncSocket_OpenDgram(0, &ev, NULL, &err);
   ASSERT_NE(d, nullptr) << err;
   int dport = LocalPort(AsyncSocket_GetFd(d));
   struct Got {
      std::vector<std::string> data;
   } got;
   // Datagram callbacks get the sender's address as two extra arguments, so OnRecv cannot serve
   // here. The lambda captures nothing, which lets it convert to a plain function pointer; its
   // state comes in through cd.
   auto onDgram = [](void *buf, int len, AsyncSocket *, void *cd, void *addr, int addrLen) {
      EXPECT_EQ(addrLen, (int)sizeof(struct sockaddr_in));
      EXPECT_EQ(((struct sockaddr_in *)addr)->sin_family, AF_INET);
      ((Got *)cd)->data.emplace_back((char *)buf, len);
   };
   AsyncSocketRecvFromFn fn = onDgram;
   char buf[64];
   // The function type is changed in two steps, through void (*)(void), which compilers accept as
   // a neutral type for such casts. The socket calls the pointer with the AsyncSocketRecvFromFn
   // signature.
   ASSERT_EQ(AsyncSocket_Recv(d, buf, sizeof buf,
                              reinterpret_cast<AsyncSocketRecvFn>(
                                 reinterpret_cast<void (*)(void)>(fn)),
                              &got),
             0);
   uint32_t lo = INADDR_LOOPBACK;
   EXPECT_EQ(AsyncSocket_SendTo(d, (void *)"first", 5, ASOCK_ADDR_IP, &lo, dport), 0);
   EXPECT_EQ(AsyncSocket_SendTo(d, (void *)"second", 6, ASOCK_ADDR_HOSTNAME,
                                (void *)"127.0.0.1", dport),
             0);
   // One Recv call serves both datagrams, as buf stays armed. len is the size of the datagram, 5
   // and then 6, not the 64 asked for, and the second overwrites the first in buf, so the callback
   // has to copy.
   ASSERT_TRUE(RunUntil([&] { return got.data.size() == 2; }));
   EXPECT_EQ(got.data[0], "first");
   EXPECT_EQ(got.data[1], "second");
   EXPECT_EQ(AsyncSocket_SendTo(d, (void *)"x", 1, ASOCK_ADDR_HOSTNAME,
                                (void *)"no-such-host.invalid", dport),
             -1);
   EXPECT_EQ(AsyncSocket_Close(d), 0);
}

TEST_F(AsyncSocketTest, MisuseEndsTheProgram)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *a = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
   ASSERT_NE(a, nullptr);
   char buf[1];
   // Each death check runs its statement in a child process, so a is still intact in this one and
   // is closed normally at the end.
   EXPECT_DEATH(AsyncSocket_Recv(a, buf, 0, OnRecv, &ev), "Recv called with invalid arguments");
   EXPECT_DEATH(AsyncSocket_Recv(a, buf, 1, NULL, &ev), "Recv called with invalid arguments");
   EXPECT_DEATH(AsyncSocket_Send(NULL, buf, 1, NULL, NULL), "Send called with invalid arguments");
   EXPECT_DEATH(AsyncSocket_Flush(NULL, 0), "Flush called with invalid arguments");
   EXPECT_DEATH(AsyncSocket_SetErrorFn(NULL, NULL, NULL), "SetErrorFn called with invalid");
   AsyncSocket_Close(a);
   close(sv[1]);
}

/* SSL between an accepted asynchronous socket (server) and a blocking client thread. */
struct AsyncSocketSSLTest : AsyncSocketTest {
   // One certificate directory for the whole suite, made before its first test and deleted after
   // its last; making a certificate for each test would only cost time.
   static peers::TempDir *dir;

   static void SetUpTestSuite()
   {
      dir = new peers::TempDir();
      ASSERT_TRUE(peers::MakeCert(dir->path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1"));
      SSL_Init(NULL, NULL, NULL);
   }
   static void TearDownTestSuite() { delete dir; }

   void SetUp() override
   {
      AsyncSocketTest::SetUp();
      // The same certificate is presented by the server and trusted by the client, so the client's
      // check for "localhost" passes without a separate authority.
      SSL_SetCertFiles((*dir / "srv.crt").c_str(), (*dir / "srv.key").c_str());
      SSL_SetTrust((*dir / "srv.crt").c_str(), NULL);
   }

   /* A TLS pair: the server side attached as an asynchronous socket. */
   AsyncSocket *Pair(SSLSock *client, int *clientFd, Bool closeFdOnShutdown = FALSE,
                     SSLSock *server = nullptr)
   {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      *clientFd = sv[0];
      // The client side is created with FALSE, which leaves its descriptor to the test: callers
      // close clientFd themselves after SSL_Shutdown.
      SSLSock srv = SSL_New(sv[1], closeFdOnShutdown);
      *client = SSL_New(sv[0], FALSE);
      SSL_SetPeerVerify(*client, TRUE, "localhost");
      bool ok = false;
      // Each side of the handshake waits for the other, so the client needs its own thread while
      // this one accepts. The "!" it writes is read below; left in the stream, it would be the
      // first byte of the test's own data.
      std::thread t([&] {
         ok = SSL_Connect(*client);
         if (ok) {
            ok = SSL_Write(*client, "!", 1) == 1;
         }
      });
      EXPECT_TRUE(SSL_Accept(srv));
      char c;
      EXPECT_EQ(SSL_Read(srv, &c, 1), 1);   /* the handshake ends inside the first read */
      t.join();
      EXPECT_TRUE(ok);
      if (server != nullptr) {
         *server = srv;
      }
      // Attached only now, after the blocking handshake and first read are done, because attaching
      // makes the descriptor non-blocking.
      return AsyncSocket_AttachToSSLSock(srv, NULL, NULL);
   }
};

peers::TempDir *AsyncSocketSSLTest::dir;

TEST_F(AsyncSocketSSLTest, DecryptedBytesInTheRecordServeLaterReceives)
{
   SSLSock client, server;
   int cfd;
   AsyncSocket *a = Pair(&client, &cfd, FALSE, &server);
   ASSERT_NE(a, nullptr);
   ASSERT_EQ(SSL_Write(client, "0123456789abcdefghij", 20), 20);
   ASSERT_EQ(SSL_Write(client, "ABCDEFGHIJklmnopqrst", 20), 20);

   /* Half of the first record is read blocking; the rest waits in the SSL layer. */
   char first[10];
   ASSERT_EQ(AsyncSocket_RecvBlocking(a, first, 10, NULL, 2000), 0);
   EXPECT_EQ(std::string(first, 10), "0123456789");
   // These 10 bytes are already decrypted and no longer in the socket, so polling the descriptor
   // says nothing about them.
   ASSERT_EQ(SSL_Pending(server), 10);

   /* Each callback arms the next receive; all three are served from what SSL holds. */
   char buf[10];
   // The first receive takes the 10 bytes left over from record one, the second the first half of
   // record two. For the third the descriptor is empty and "klmnopqrst" exists only in the SSL
   // layer: a handler waiting for the descriptor to become readable would hang there.
   ev.onRecv = [&](AsyncSocket *s, void *, int) {
      if (ev.recvd.size() < 3) {
         AsyncSocket_Recv(s, buf, 10, OnRecv, &ev);
      } else {
         AsyncSocket_Close(s);
      }
   };
   ASSERT_EQ(AsyncSocket_Recv(a, buf, 10, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.recvd.size() == 3; }));
   EXPECT_EQ(ev.recvd[0], "abcdefghij");
   EXPECT_EQ(ev.recvd[1], "ABCDEFGHIJ");
   EXPECT_EQ(ev.recvd[2], "klmnopqrst");

   SSL_Shutdown(client);
   close(cfd);
}

TEST_F(AsyncSocketSSLTest, SendsAreEncryptedAndCloseOwnsTheDescriptorOnce)
{
   SSLSock client;
   int cfd;
   AsyncSocket *a = Pair(&client, &cfd, TRUE);
   ASSERT_NE(a, nullptr);
   int fd = AsyncSocket_GetFd(a);
   // A TLS record carries at most 16384 bytes, so this takes at least 19 records, yet the send
   // callback must run once, for the whole buffer.
   std::string data(300000, 'e');
   SendTag t{&ev, 0};
   ASSERT_EQ(AsyncSocket_Send(a, &data[0], (int)data.size(), OnSend, &t), 0);
   std::string got;
   std::thread reader([&] {
      char chunk[16384];
      while (got.size() < data.size()) {
         int n = SSL_Read(client, chunk, sizeof chunk);
         if (n <= 0) {
            break;
         }
         got.append(chunk, n);
      }
   });
   bool sent = RunUntil([&] { return ev.sent.size() == 1; }, 10000);
   reader.join();
   ASSERT_TRUE(sent);
   EXPECT_TRUE(got == data);

   EXPECT_EQ(AsyncSocket_Close(a), 0);
   EXPECT_FALSE(FdOpen(fd));
   SSL_Shutdown(client);
   close(cfd);
}

}  // namespace
