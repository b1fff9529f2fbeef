/*
 * IPC: a RYXfer call with a small payload (one integer each way) round trip
 * over a socket pair to a child process, against a raw ping-pong of the
 * same number of bytes (28 each way) on the same socket pair.  Goal: at
 * most 1.2x the raw exchange.
 *
 * The child first echoes raw bytes until it reads an all-ones marker, then
 * serves IPC on the same socket until the parent goes.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "benchUtil.h"
#include "ipc/ipcTest.h"
#include "ipc/tests/ipcTestSupport.h"

using namespace ipctest;

namespace {

const size_t kBytes = 24 + 4;
int parentEnd = -1;
IPCThread *child;

bool ReadFull(int fd, uint8_t *buf, size_t n)
{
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

int ChildMain(int fd)
{
   uint8_t buf[kBytes];
   for (;;) {
      if (!ReadFull(fd, buf, kBytes)) {
         return 1;
      }
      bool marker = true;
      for (uint8_t b : buf) {
         marker = marker && b == 0xff;
      }
      if (marker) {
         break;
      }
      if (write(fd, buf, kBytes) != (ssize_t)kBytes) {
         return 1;
      }
   }
   StartIPC("UI", 6, 0x20000);
   IPCTest_RegisterHandlers();
   IPCThread *parent = DeclarePeer(fd, "parent", 1, 0x10000, FALSE);
   LossLog loss;
   IPC_SetDisconnectHandler(parent, RecordLoss, &loss);
   while (loss.count == 0) {
      g_main_context_iteration(NULL, TRUE);
   }
   StopIPC();
   return 0;
}

void BM_RawPingPong(benchmark::State &state)
{
   uint8_t out[kBytes];
   uint8_t in[kBytes];
   memset(out, 1, sizeof out);
   for (auto _ : state) {
      if (write(parentEnd, out, kBytes) != (ssize_t)kBytes || !ReadFull(parentEnd, in, kBytes)) {
         state.SkipWithError("raw exchange failed");
         break;
      }
   }
}

void BM_RYXferCall(benchmark::State &state)
{
   if (child == NULL) {
      uint8_t marker[kBytes];
      memset(marker, 0xff, sizeof marker);
      if (write(parentEnd, marker, kBytes) != (ssize_t)kBytes) {
         state.SkipWithError("switch failed");
         return;
      }
      StartIPC("RYX", 1, 0x10000);
      child = DeclarePeer(parentEnd, "child", 6, 0x20000, FALSE);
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

BENCHMARK(BM_RawPingPong)->Repetitions(3);
BENCHMARK(BM_RYXferCall)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
   pid_t pid = ForkPeer(ChildMain, &parentEnd);
   if (pid < 0) {
      return 1;
   }
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   benchmark::RunSpecifiedBenchmarks(&rep);
   benchmark::Shutdown();
   double ratio = rep.Ratio("BM_RYXferCall", "BM_RawPingPong");
   printf("ipc: RYXfer call round trip %.0f ns, raw ping-pong of the same bytes %.0f ns "
          "(%.2fx; goal at most 1.2x): %s\n",
          rep.Ns("BM_RYXferCall"), rep.Ns("BM_RawPingPong"), ratio,
          ratio <= 1.2 ? "met" : "NOT MET");
   if (child != NULL) {
      IPC_Disconnect(child);
      StopIPC();
   } else {
      close(parentEnd);
   }
   WaitChild(pid);
   return 0;
}
