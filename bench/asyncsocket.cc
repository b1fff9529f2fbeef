/*
 * Asynchronous sockets: 1 MB over a loopback TCP connection, sent with a
 * queued send and received with one exact-length receive, each driven by
 * the GLib main loop, against the same transfer between two plain blocking
 * sockets.  Target: at least half the blocking throughput.
 *
 * The other end of every transfer is a plain blocking socket served by a
 * thread, so only the measured side differs.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "benchUtil.h"
#include "asyncsocket/asyncsocket.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"

namespace {

const size_t kBytes = 1 << 20;

std::vector<char> outBuf(kBytes, 'a');
std::vector<char> inBuf(kBytes);
int plainA = -1, plainB = -1;      /* blocking pair for the baseline */
int asyncPeer = -1;                /* blocking end facing the asynchronous socket */
AsyncSocket *asock = NULL;
bool done = false;

bool ReadFull(int fd, char *buf, size_t n)
{
   for (size_t got = 0; got < n;) {
      ssize_t r = read(fd, buf + got, n - got);
      if (r <= 0) {
         return false;
      }
      got += (size_t)r;
   }
   return true;
}

bool WriteFull(int fd, const char *buf, size_t n)
{
   for (size_t put = 0; put < n;) {
      ssize_t r = write(fd, buf + put, n - put);
      if (r <= 0) {
         return false;
      }
      put += (size_t)r;
   }
   return true;
}

/* A loopback TCP pair: *client connected, *server accepted. */
bool TcpPair(int *client, int *server)
{
   int l = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a;
   memset(&a, 0, sizeof a);
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof a;
   if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0 ||
       getsockname(l, (struct sockaddr *)&a, &len) != 0) {
      close(l);
      return false;
   }
   *client = socket(AF_INET, SOCK_STREAM, 0);
   bool ok = connect(*client, (struct sockaddr *)&a, sizeof a) == 0;
   *server = ok ? accept(l, NULL, NULL) : -1;
   close(l);
   return ok && *server >= 0;
}

void OnSent(void *, int, AsyncSocket *, void *)
{
   done = true;
}

/* A receive callback arms the next receive: the same buffer again. */
void OnRecv(void *buf, int len, AsyncSocket *s, void *)
{
   AsyncSocket_Recv(s, buf, len, OnRecv, NULL);
   done = true;
}

void RunUntilDone()
{
   while (!done) {
      g_main_context_iteration(NULL, TRUE);
   }
   done = false;
}

void BM_BlockingSocket(benchmark::State &state)
{
   for (auto _ : state) {
      bool ok = true;
      std::thread reader([&] { ok = ReadFull(plainB, inBuf.data(), kBytes); });
      bool wrote = WriteFull(plainA, outBuf.data(), kBytes);
      reader.join();
      if (!ok || !wrote) {
         state.SkipWithError("blocking transfer failed");
         break;
      }
   }
   state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_AsyncSocketSend(benchmark::State &state)
{
   for (auto _ : state) {
      bool ok = true;
      std::thread reader([&] { ok = ReadFull(asyncPeer, inBuf.data(), kBytes); });
      if (AsyncSocket_Send(asock, outBuf.data(), (int)kBytes, OnSent, NULL) != 0) {
         reader.detach();
         state.SkipWithError("send failed");
         break;
      }
      RunUntilDone();
      reader.join();
      if (!ok) {
         state.SkipWithError("peer read failed");
         break;
      }
   }
   state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_AsyncSocketRecv(benchmark::State &state)
{
   static std::vector<char> recvBuf(kBytes);
   static bool armed = false;
   if (!armed) {
      if (AsyncSocket_Recv(asock, recvBuf.data(), (int)kBytes, OnRecv, NULL) != 0) {
         state.SkipWithError("recv failed");
         return;
      }
      armed = true;
   }
   for (auto _ : state) {
      bool ok = true;
      std::thread writer([&] { ok = WriteFull(asyncPeer, outBuf.data(), kBytes); });
      RunUntilDone();
      writer.join();
      if (!ok) {
         state.SkipWithError("peer write failed");
         break;
      }
   }
   state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_BlockingSocket)->Repetitions(SmokeOr(1, 3))->UseRealTime();
BENCHMARK(BM_AsyncSocketSend)->Repetitions(SmokeOr(1, 3))->UseRealTime();
BENCHMARK(BM_AsyncSocketRecv)->Repetitions(SmokeOr(1, 3))->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
   CommonState_Init();
   Poll_InitGtk(NULL);
   int asyncFd = -1;
   if (!TcpPair(&plainA, &plainB) || !TcpPair(&asyncPeer, &asyncFd)) {
      fprintf(stderr, "asyncsocket: no loopback connection\n");
      return 1;
   }
   asock = AsyncSocket_AttachToFd(asyncFd, NULL, NULL);
   if (asock == NULL) {
      fprintf(stderr, "asyncsocket: attach failed\n");
      return 1;
   }
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   double base = rep.Ns("BM_BlockingSocket");
   double send = rep.Ns("BM_AsyncSocketSend");
   double recv = rep.Ns("BM_AsyncSocketRecv");
   printf("asyncsocket: 1 MB on loopback, throughput against a blocking socket: "
          "send %.2fx, receive %.2fx (target at least 0.5x)\n",
          send > 0 ? base / send : 0.0, recv > 0 ? base / recv : 0.0);
   AsyncSocket_Close(asock);
   close(plainA);
   close(plainB);
   close(asyncPeer);
   Poll_ExitGtk();
   CommonState_Exit();
   return 0;
}
