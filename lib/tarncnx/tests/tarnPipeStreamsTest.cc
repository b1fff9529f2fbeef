/* Stream pipes over socket pairs, the pipe adapter, overlapped I/O and sockets. */

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"

namespace {

// Exercises the stream pipe, the pipe adapter, the overlapped layer and the socket helpers on real
// descriptors. The peer is another pipe, plain reads and writes on the other end of a socket pair,
// or a forked child whose exit code tells the parent which step failed. A pipe takes over the
// descriptor it is built on, so the tests close only the ends they did not give to a pipe.
// Messages read with ReadMessage have to end with the string ".", because that is what stops its
// loop.
void
SocketPair(int fds[2])
{
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
   for (int i = 0; i < 2; i++) {
      fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
   }
}

// A new pipe has reference count 0; the AddRef makes the test its owner, so one Release at the end
// frees it and closes the descriptor.
ITarnPipe *
NewPipe(int fd)
{
   ITarnPipe *p = TarnPipe_AllocOnFd(fd);
   if (p != NULL) {
      p->AddRef(p);
   }
   return p;
}

// Collects strings up to and including ".". A read error is added as an "error" entry and ends the
// loop, so a failed read shows up in the caller's comparison. The result therefore has at least
// one entry.
std::vector<std::string>
ReadMessage(ITarnPipe *p)
{
   std::vector<std::string> strs;
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   for (;;) {
      char *s = NULL;
      TarnRet r = p->AllocReadStr(p, &mp, &s);
      if (r < 0) {
         strs.push_back("error " + std::to_string(r));
         return strs;
      }
      strs.push_back(s != NULL ? s : "");
      // The string was copied into strs just before, so the pool's copy can go.
      mp.Free(&mp, s);
      // A message of this test ends with the string "."
      if (strs.back() == ".") {
         return strs;
      }
   }
}

/*
 * The child echoes every message back with "echo:" in front of each string
 * until it gets "quit".
 */
int
EchoChild(int fd)
{
   // The return values 2, 3 and 4 become the child's exit code and name the step that failed:
   // waiting, writing or flushing.
   ITarnPipe *p = NewPipe(fd);
   for (;;) {
      if (p->BlockTimeout(p, TARN_PIPE_WAIT_RECV, 10000) < 0) {
         return 2;
      }
      std::vector<std::string> m = ReadMessage(p);
      // m[0] exists even after a failed read, since ReadMessage then returns its error entry.
      if (m[0] == "quit") {
         break;
      }
      for (const std::string &s : m) {
         // The end mark goes back without the prefix, or the parent's ReadMessage would not find
         // the end of the reply.
         if (p->WriteStr(p, s == "." ? "." : ("echo:" + s).c_str()) < 0) {
            return 3;
         }
      }
      if (p->Flush(p, TARN_PIPE_WAIT_SEND) < 0) {
         return 4;
      }
   }
   p->Release(p);
   return 0;
}

TEST(TarnPipeStreams, TwoProcessesBothWays)
{
   int fds[2];
   SocketPair(fds);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      close(fds[0]);
      // _exit leaves the child without running the exit handlers and stream flushes inherited from
      // the test program.
      _exit(EchoChild(fds[1]));
   }
   close(fds[1]);
   ITarnPipe *p = NewPipe(fds[0]);
   ASSERT_NE(nullptr, p);
   // Compared for equality, so a new pipe must be neither readable nor broken.
   EXPECT_EQ((uint32_t)TARN_PIPE_WRITE_READY, p->GetIoState(p));
   char buf[8];
   EXPECT_EQ(TARN_E_PIPE_WOULD_BLOCK, p->ReadStr(p, buf, sizeof buf));
   EXPECT_EQ(0, p->Flush(p, TARN_PIPE_WAIT_RECV));  // nothing written: at once
   EXPECT_EQ(TARN_E_TIMEOUT, p->BlockTimeout(p, TARN_PIPE_WAIT_RECV, 50));

   // A large message cannot leave at once: the write goes on in ProcessIO.
   std::string big(4000000, 'b');
   // The large message goes in the middle round, so the last round shows that the pipe still works
   // after a write in several parts.
   for (int round = 0; round < 3; round++) {
      ASSERT_EQ(0, p->WriteStr(p, "hi"));
      // An empty string must arrive as a string of its own; it comes back as "echo:".
      ASSERT_EQ(0, p->WriteStr(p, ""));
      ASSERT_EQ(0, p->WriteStr(p, round == 1 ? big.c_str() : "x"));
      ASSERT_EQ(0, p->WriteStr(p, "."));
      ASSERT_EQ(0, p->Flush(p, TARN_PIPE_WAIT_NONE));
      if (round == 1 && !(p->GetIoState(p) & TARN_PIPE_WRITE_READY)) {
         // Usually so with this size; the peer may drain it fast enough.
         EXPECT_EQ(TARN_E_PIPE_WOULD_BLOCK, p->WriteStr(p, "more"));
      }
      // The child answers only after it has the whole message, so this wait for a reply must also
      // push out whatever the flush left unsent.
      ASSERT_EQ(0, p->BlockTimeout(p, TARN_PIPE_WAIT_RECV, 5000));
      std::vector<std::string> m = ReadMessage(p);
      std::vector<std::string> want = { "echo:hi", "echo:", round == 1 ? "echo:" + big : "echo:x", "." };
      EXPECT_EQ(want, m);
      // The child sends one reply for each message, so nothing further can be buffered once the
      // reply has been read.
      EXPECT_EQ(0u, p->GetIoState(p) & TARN_PIPE_READ_READY);
   }
   ASSERT_EQ(0, p->WriteStr(p, "quit"));
   ASSERT_EQ(0, p->WriteStr(p, "."));
   ASSERT_EQ(0, p->Flush(p, TARN_PIPE_WAIT_SEND));
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
   p->Release(p);
}

TEST(TarnPipeStreams, PeerCloseBreaksThePipe)
{
   int fds[2];
   SocketPair(fds);
   ITarnPipe *p = NewPipe(fds[0]);
   // Two messages in one write are both readable after one ProcessIO.
   const char bytes[] = "1 a1 .\0" "1 b1 .\0";
   // Each string is framed as its length, a space and its bytes, and a zero byte ends the message.
   // That makes 7 bytes for each message and 14 in all; the - 1 drops the terminator the compiler
   // adds. The literal is split because "\01" would be read as one octal escape.
   ASSERT_EQ((ssize_t)sizeof bytes - 1, write(fds[1], bytes, sizeof bytes - 1));
   // Bytes already written stay readable after the close; end of file comes only behind them.
   close(fds[1]);
   ASSERT_EQ(0, p->BlockTimeout(p, TARN_PIPE_WAIT_RECV, 1000));
   std::vector<std::string> first = { "a", "." }, second = { "b", "." };
   EXPECT_EQ(first, ReadMessage(p));
   // Still set after the first message, because the same read also brought in the second one.
   EXPECT_NE(0u, p->GetIoState(p) & TARN_PIPE_READ_READY);
   EXPECT_EQ(second, ReadMessage(p));
   // The first read stopped with messages buffered, so only this call goes back to the socket and
   // meets the end of file.
   EXPECT_EQ(TARN_E_PIPE_READ_FAILED, p->ProcessIO(p));
   EXPECT_NE(0u, p->GetIoState(p) & TARN_PIPE_BROKEN);
   // The second call is answered from the broken flag without touching the socket.
   EXPECT_EQ(TARN_E_PIPE_BROKEN, p->ProcessIO(p));
   p->Release(p);
}

/*
 * On a blocking socketpair: the pipe makes the descriptor non-blocking, so
 * an idle read returns at once, and a write to a closed peer fails with
 * EPIPE instead of killing the process (run in a child with SIGPIPE at its
 * default action).
 */
TEST(TarnPipeStreams, BlockingSocketAndDeadPeer)
{
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      // If a call blocks after all, SIGALRM ends the child and the parent sees a signal instead of
      // hanging in waitpid.
      alarm(10);
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
         _exit(10);
      }
      ITarnPipe *p = NewPipe(fds[0]);
      if (p == NULL || (fcntl(fds[0], F_GETFL) & O_NONBLOCK) == 0) {
         _exit(11);
      }
      // 1 means no bytes moved, the expected answer on an idle connection.
      if (p->ProcessIO(p) != 1) {
         _exit(12);
      }
      close(fds[1]);
      TarnRet r = p->WriteStr(p, "x");
      // The error may come from either call; the test only asks that the pair fails and leaves the
      // pipe broken.
      if (r >= 0) {
         r = p->Flush(p, TARN_PIPE_WAIT_NONE);
      }
      if (r >= 0 || (p->GetIoState(p) & TARN_PIPE_BROKEN) == 0) {
         _exit(13);
      }
      p->Release(p);
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   // Checked first, since WEXITSTATUS has a meaning only for a child that exited by itself.
   ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
   EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(TarnPipeStreams, BadFramingBreaksThePipe)
{
   Log_SetQuietWarnings(TRUE);
   int fds[2];
   SocketPair(fds);
   ITarnPipe *p = NewPipe(fds[0]);
   const char bytes[] = "-1 a\0";
   ASSERT_EQ((ssize_t)sizeof bytes - 1, write(fds[1], bytes, sizeof bytes - 1));
   // The wait succeeds despite the negative length: the zero byte completes a message, and the
   // length is rejected only when the string is read.
   ASSERT_EQ(0, p->BlockTimeout(p, TARN_PIPE_WAIT_RECV, 1000));
   char buf[8];
   EXPECT_EQ(TARN_E_PIPE_READ_FAILED, p->ReadStr(p, buf, sizeof buf));
   EXPECT_NE(0u, p->GetIoState(p) & TARN_PIPE_BROKEN);
   EXPECT_EQ(TARN_E_PIPE_BROKEN, p->ProcessIO(p));
   p->Release(p);
   close(fds[1]);
   Log_SetQuietWarnings(FALSE);
}

int readyCalls;
void
CountReady(void *)
{
   readyCalls++;
}

TEST(TarnPipe2, AdapterStateAndCallbacks)
{
   int fds[2];
   SocketPair(fds);
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *a = NewPipe(fds[0]);
   ITarnPipe *b = NewPipe(fds[1]);
   ITarnPipe2 *a2 = TarnPipe2_AllocOnPipe(a, poll);
   ITarnPipe2 *b2 = TarnPipe2_AllocOnPipe(b, poll);
   a2->AddRef(a2);
   b2->AddRef(b2);
   // The adapters go on using the pipes after this, so they must hold references of their own.
   a->Release(a);
   b->Release(b);

   EXPECT_EQ(TARN_E_INVALID_ARG, b2->RegisterReadReady(b2, NULL, NULL));
   EXPECT_EQ(1, b2->RegisterReadReady(b2, CountReady, NULL));
   // One read callback can be outstanding at a time; a second registration is refused, not queued.
   EXPECT_EQ(TARN_E_IN_PROGRESS, b2->RegisterReadReady(b2, CountReady, NULL));
   EXPECT_NE(0u, b2->GetState(b2) & TARN_PIPE2_READ_CB);
   // Only a read callback is registered here, and event 0 belongs to the write side, as
   // WriteInTheBackground uses it.
   EXPECT_EQ(TARN_E_BAD_STATE, b2->ProcessEvent(b2, 0));

   ASSERT_EQ(0, a2->WriteStr(a2, "ping"));
   EXPECT_NE(0u, a2->GetState(a2) & TARN_PIPE2_UNFLUSHED);
   ASSERT_EQ(0, a2->FlushWait(a2, 1000));
   EXPECT_EQ(0u, a2->GetState(a2) & TARN_PIPE2_UNFLUSHED);

   // Turns the poll loop until the callback has run, but at most 20 times, so a lost event fails
   // the check below instead of looping for ever.
   for (int i = 0; i < 20 && readyCalls == 0; i++) {
      TarnPollPlain_RunOnce(poll, 100);
   }
   EXPECT_GE(readyCalls, 1);
   EXPECT_EQ(0, b2->ProcessEvent(b2, 1));
   EXPECT_EQ(0u, b2->GetState(b2) & TARN_PIPE2_READ_CB);  // dropped once ready
   // 0 instead of 1: with a message already buffered there is nothing to wait for and no callback
   // stays registered.
   EXPECT_EQ(0, b2->RegisterReadReady(b2, CountReady, NULL));  // a message is there
   char buf[8];
   // 1 because "ping" is the only string of the only message, so nothing readable is left.
   EXPECT_EQ(1, b2->ReadStr(b2, buf, sizeof buf));
   EXPECT_STREQ("ping", buf);

   EXPECT_EQ(0, a2->FinishWrite(a2, 100));  // nothing in flight
   EXPECT_EQ(TARN_E_TIMEOUT, b2->WaitRecv(b2, 50));
   // Drops the last reference to the first pipe and closes its descriptor, which the other side
   // then meets as end of file.
   a2->Release(a2);
   EXPECT_EQ(TARN_E_PIPE_READ_FAILED, b2->WaitRecv(b2, 1000));
   EXPECT_NE(0u, b2->GetState(b2) & TARN_PIPE_BROKEN);
   b2->Release(b2);
   // Neither adapter may leave a registration behind, as the poll object outlives both.
   EXPECT_EQ(0, TarnPollPlain_GetNumRegistrations(poll));
   poll->Release(poll);
}

TEST(TarnPipe2, WriteInTheBackground)
{
   int fds[2];
   SocketPair(fds);
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *a = NewPipe(fds[0]);
   ITarnPipe2 *a2 = TarnPipe2_AllocOnPipe(a, poll);
   a2->AddRef(a2);
   a->Release(a);

   EXPECT_EQ(0, a2->RegisterWriteReady(a2, CountReady, NULL));  // nothing to send
   // Large enough to fill the socket's buffer while nobody reads, which keeps the write pending
   // through the checks below.
   std::string big(400000, 'w');
   ASSERT_EQ(0, a2->WriteStr(a2, big.c_str()));
   // Registering also flushes: the unflushed flag is gone afterwards, and 1 says that the write is
   // still going on.
   EXPECT_EQ(1, a2->RegisterWriteReady(a2, CountReady, NULL));
   EXPECT_EQ(TARN_E_IN_PROGRESS, a2->RegisterWriteReady(a2, CountReady, NULL));
   uint32_t st = a2->GetState(a2);
   EXPECT_NE(0u, st & TARN_PIPE2_WRITE_CB);
   EXPECT_EQ(0u, st & (TARN_PIPE2_UNFLUSHED | TARN_PIPE_WRITE_READY));
   EXPECT_EQ(1, a2->ProcessEvent(a2, 0));   // the peer has not read yet
   EXPECT_EQ(TARN_E_TIMEOUT, a2->FinishWrite(a2, 50));

   // Forked only now, so that the checks above ran without a reader.
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      // Drain the whole message, then leave.
      size_t got = 0;
      char buf[65536];
      // The message is "400000 " with 7 bytes, the 400000 bytes of text and the closing zero byte:
      // 400008, which is big.size() + 8.
      while (got < big.size() + 8) {
         struct pollfd pfd = { fds[1], POLLIN, 0 };
         // The :: is needed because the local variable poll hides the function of that name.
         if (::poll(&pfd, 1, 5000) <= 0) {
            _exit(2);
         }
         ssize_t n = read(fds[1], buf, sizeof buf);
         if (n <= 0) {
            _exit(n == 0 ? 0 : 3);
         }
         got += (size_t)n;
         // The text contains no zero byte, so one at the end of a read marks the end of the
         // message.
         if (buf[n - 1] == '\0') {
            _exit(0);
         }
      }
      _exit(0);
   }
   EXPECT_EQ(0, a2->FinishWrite(a2, 5000));
   EXPECT_EQ(0u, a2->GetState(a2) & TARN_PIPE2_WRITE_CB);
   EXPECT_NE(0u, a2->GetState(a2) & TARN_PIPE_WRITE_READY);
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_EQ(0, WEXITSTATUS(status));
   a2->Release(a2);
   EXPECT_EQ(0, TarnPollPlain_GetNumRegistrations(poll));
   poll->Release(poll);
   close(fds[1]);
}

TEST(Ovl, PendingAndEof)
{
   int fds[2];
   SocketPair(fds);
   OvlPipe *op = NULL;
   OvlHandle h;
   h.fd = fds[0];
   char buf[16];
   uint32_t n = 0;
   // Undoes every Ovl_Init still counted from earlier tests, so that the next check meets an
   // uninitialised layer.
   while (Ovl_Shutdown() > 0) {
   }
   EXPECT_EQ(OVL_STATUS_LIBRARY_NOT_INITIALIZED, Ovl_CreatePipe(h, OVL_DEVTYPE_PIPE, &op));
   Ovl_Init();
   // 2 lies just past the two device types of OvlDevType.
   EXPECT_EQ(OVL_STATUS_INVALID_PARAM, Ovl_CreatePipe(h, (OvlDevType)2, &op));
   ASSERT_EQ(OVL_STATUS_SUCCESS, Ovl_CreatePipe(h, OVL_DEVTYPE_PIPE, &op));
   EXPECT_EQ(OVL_STATUS_IO_PENDING, Ovl_StartIo(op, OVL_IOTYPE_READ, buf, sizeof buf, &n));
   EXPECT_EQ(OVL_STATUS_IO_PENDING, Ovl_CheckIoCompletion(op, OVL_IOTYPE_READ, &n));
   ASSERT_EQ(3, write(fds[1], "abc", 3));
   // Completes the read begun above: the three bytes land in the buffer given to Ovl_StartIo, as
   // this call takes none.
   EXPECT_EQ(OVL_STATUS_SUCCESS, Ovl_CheckIoCompletion(op, OVL_IOTYPE_READ, &n));
   EXPECT_EQ(3u, n);
   close(fds[1]);
   EXPECT_EQ(OVL_STATUS_EOF, Ovl_StartIo(op, OVL_IOTYPE_READ, buf, sizeof buf, &n));
   EXPECT_EQ(OVL_STATUS_SUCCESS, Ovl_DestroyPipe(op));
   Ovl_Shutdown();
}

TEST(Sockets, ListenConnectAndRefused)
{
   int port = 0, lsock = -1, csock = -1, asock = -1;
   const char *what = NULL;
   ASSERT_EQ(0, Sockets_Listen(&port, &what, &lsock));
   EXPECT_GT(port, 0);
   // Succeeds before Sockets_Accept is called, because the kernel completes the connection and
   // queues it on the listening socket.
   ASSERT_EQ(0, Sockets_Connect("127.0.0.1", port, &what, &csock));
   ASSERT_EQ(0, Sockets_Accept(lsock, &asock));
   ASSERT_EQ(1, write(csock, "z", 1));
   char c = 0;
   struct pollfd pfd = { asock, POLLIN, 0 };
   ASSERT_EQ(1, poll(&pfd, 1, 1000));
   ASSERT_EQ(1, read(asock, &c, 1));
   EXPECT_EQ('z', c);
   Sockets_Close(asock);
   Sockets_Close(csock);
   Sockets_Close(lsock);

   // The port is free again: a connect there fails instead of looking connected.
   int s = -1;
   what = NULL;
   EXPECT_NE(0, Sockets_Connect("127.0.0.1", port, &what, &s));
   EXPECT_STREQ("Failed to connect", what);
   // Names under .invalid are reserved and do not resolve, so this reaches the lookup error and
   // not the connect error.
   EXPECT_NE(0, Sockets_Connect("no-such-host.invalid", port, &what, &s));
   EXPECT_STREQ("Host address lookup failed", what);
}

}  // namespace
