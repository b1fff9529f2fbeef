/*
 * IPC: a RYXfer call with a small payload (one integer each way) round trip
 * over a socket pair to a child process, against a raw ping-pong of the
 * same number of bytes (28 each way) on the same socket pair.  Goal: at
 * most 1.2x the raw exchange.
 *
 * The raw exchange's own time moves by half between runs here (where the
 * scheduler places the two processes), so the exchanges are alternated
 * many times within one run, in short repetitions in random order, and
 * their medians compared.  The raw exchange is also measured with each side
 * waiting in poll before its read, as an event loop waits: the floor of
 * any exchange served from one, which the call is shown against as well.
 *
 * The child echoes raw bytes until it reads an all-ones marker, then serves
 * IPC on the same socket; a call with kGoRaw or kGoPolled turns it back to
 * echoing.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "benchUtil.h"
#include "ipc/ipcTest.h"
#include "ipc/tests/ipcTestSupport.h"

using namespace ipctest;

namespace {

const size_t kBytes = 24 + 4;
const int32_t kGoRaw = INT32_MIN;
const int32_t kGoPolled = INT32_MIN + 1;
const int kRepetitions = 41;

enum Mode { RAW, POLLED, SERVING };

int parentEnd = -1;
IPCThread *child;
Mode mode = RAW;      // what the child does now (in the child: what it was asked)
bool childGoesRaw;    // in the child: its last call asked it to echo again

bool ReadFull(int fd, uint8_t *buf, size_t n)
{
   if (mode == POLLED) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, -1) != 1) {
         return false;
      }
   }
   size_t got = 0;
   while (got < n) {
      ssize_t r = read(fd, buf + got, n - got);
      if (r <= 0) {
         return false;
      }
      got += (size_t)r;
   }
   return true;
}

/* The test handler's answer, and the switch back to raw echoing. */
int32_t ReturnIntOrGoRaw(int32_t i, int32_t *result)
{
   childGoesRaw = i == kGoRaw || i == kGoPolled;
   mode = i == kGoPolled ? POLLED : childGoesRaw ? RAW : SERVING;
   return IPCTest_ReturnInt(i, result);
}

/*
 * Sets fd blocking (the IPC layer keeps its sockets non-blocking), so raw
 * exchanges wait as the ones before IPC started; returns the flags to put
 * back.
 */
int Blocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
   return flags;
}

/* Echoes raw exchanges until the marker; false when the socket failed. */
bool Echo(int fd)
{
   uint8_t buf[kBytes];
   for (;;) {
      if (!ReadFull(fd, buf, kBytes)) {
         return false;
      }
      bool marker = true;
      for (uint8_t b : buf) {
         marker = marker && b == 0xff;
      }
      if (marker) {
         return true;
      }
      if (write(fd, buf, kBytes) != (ssize_t)kBytes) {
         return false;
      }
   }
}

int ChildMain(int fd)
{
   if (!Echo(fd)) {
      return 1;
   }
   StartIPC("UI", 6, 0x20000);
   IPCTest_RegisterHandlers();
   RYXfer_RegisterReturnHandler(177, 6, RYXFER_RETURN_HANDLER(ReturnIntOrGoRaw));
   IPCThread *parent = DeclarePeer(fd, "parent", 1, 0x10000, FALSE);
   LossLog loss;
   IPC_SetDisconnectHandler(parent, RecordLoss, &loss);
   while (loss.count == 0) {
      // One dispatch a turn: the answer to kGoRaw is sent before the parent's
      // raw bytes can arrive, and none of them reaches the IPC reader.
      g_main_context_iteration(NULL, TRUE);
      if (childGoesRaw) {
         childGoesRaw = false;
         int flags = Blocking(fd);
         if (!Echo(fd)) {
            return 1;
         }
         fcntl(fd, F_SETFL, flags);
         mode = SERVING;
      }
   }
   StopIPC();
   return 0;
}

/* Puts the child in the mode a benchmark needs; false when that failed. */
bool ChildMode(Mode want)
{
   static int ipcFlags;
   if (want == mode) {
      return true;
   }
   if (mode != SERVING) {
      uint8_t marker[kBytes];
      memset(marker, 0xff, sizeof marker);
      if (write(parentEnd, marker, kBytes) != (ssize_t)kBytes) {
         return false;
      }
      if (child == NULL) {
         StartIPC("RYX", 1, 0x10000);
         child = DeclarePeer(parentEnd, "child", 6, 0x20000, FALSE);
      } else {
         fcntl(parentEnd, F_SETFL, ipcFlags);
      }
      mode = SERVING;
   }
   if (want != SERVING) {
      int32_t ask = want == POLLED ? kGoPolled : kGoRaw;
      int32_t r = 0;
      RYXfer_SendMsg(177, child, ask, &r);
      if (r != ask) {
         return false;
      }
      ipcFlags = Blocking(parentEnd);
      mode = want;
   }
   return true;
}

void RawExchanges(benchmark::State &state, Mode m)
{
   uint8_t out[kBytes];
   uint8_t in[kBytes];
   memset(out, 1, sizeof out);
   if (!ChildMode(m)) {
      state.SkipWithError("switch to raw failed");
      return;
   }
   for (auto _ : state) {
      if (write(parentEnd, out, kBytes) != (ssize_t)kBytes || !ReadFull(parentEnd, in, kBytes)) {
         state.SkipWithError("raw exchange failed");
         break;
      }
   }
}

void BM_RawPingPong(benchmark::State &state)
{
   RawExchanges(state, RAW);
}

void BM_RawPolled(benchmark::State &state)
{
   RawExchanges(state, POLLED);
}

void BM_RYXferCall(benchmark::State &state)
{
   if (!ChildMode(SERVING)) {
      state.SkipWithError("switch to IPC failed");
      return;
   }
   int32_t v = 0;
   int32_t r = 0;
   for (auto _ : state) {
      RYXfer_SendMsg(177, child, ++v, &r);
      if (r != v) {
         state.SkipWithError("wrong answer");
         break;
      }
   }
}

BENCHMARK(BM_RawPingPong)->Repetitions(SmokeOr(1, kRepetitions));
BENCHMARK(BM_RawPolled)->Repetitions(SmokeOr(1, kRepetitions));
BENCHMARK(BM_RYXferCall)->Repetitions(SmokeOr(1, kRepetitions));

}  // namespace

int main(int argc, char **argv)
{
   pid_t pid = ForkPeer(ChildMain, &parentEnd);
   if (pid < 0) {
      return 1;
   }
   // Short repetitions (some 2,000 round trips), so the exchanges alternate often.
   static char minTime[] = "--benchmark_min_time=0.04";
   std::vector<char *> args(argv, argv + argc);
   args.insert(args.begin() + 1, minTime);
   InitializeInterleaved((int)args.size(), args.data());
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   double call = Medians()["BM_RYXferCall"];
   double raw = Medians()["BM_RawPingPong"];
   double polled = Medians()["BM_RawPolled"];
   double ratio = raw > 0 ? call / raw : 0;
   if (ratio == 0) {
      printf("ipc: the call or the raw ping-pong was not measured\n");
   } else {
      printf("ipc: RYXfer call round trip %.0f ns, raw ping-pong of the same bytes %.0f ns, "
             "medians of %d alternated repetitions (%.2fx; goal at most 1.2x): %s\n",
             call, raw, kRepetitions, ratio, ratio <= 1.2 ? "met" : "NOT MET");
   }
   if (polled > 0 && raw > 0) {
      printf("ipc: raw ping-pong waited in poll %.0f ns (%.2fx the raw one); the call is %.2fx "
             "of it\n", polled, polled / raw, call / polled);
   }
   if (rep.Ns("BM_RawPingPong") > 0) {  // not with aggregates only
      printf("ipc: fastest repetitions %.0f and %.0f ns (%.2fx)\n", rep.Ns("BM_RYXferCall"),
             rep.Ns("BM_RawPingPong"), rep.Ratio("BM_RYXferCall", "BM_RawPingPong"));
   }
   if (child != NULL) {
      ChildMode(SERVING);
      IPC_Disconnect(child);
      StopIPC();
   } else {
      close(parentEnd);
   }
   WaitChild(pid);
   return 0;
}
