/*
 * Tiller's VM side against the stand-in VM process (ryxStub's IPC side
 * behind authdStub):
 *  - a 2 s wait on a VM that sends nothing, in CPU time, against a bare
 *    2 s poll(2) sleep: the wait must sleep in poll, not spin (a few
 *    milliseconds apart at most);
 *  - Tiller_VMGetAsString of "Status.id" against the raw RYXfer call of the
 *    same message; the target is about 1.5x.
 */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"

namespace {

double
CpuSeconds()
{
   struct timespec ts;
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
   return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

TillerVM *vm;
// The wait on a silent VM and its baseline; short in a smoke run.
const int kWaitMs = SmokeOr(200, 2000);

void BM_TillerWaitSilentVM(benchmark::State &state)
{
   for (auto _ : state) {
      int32_t never = 0;
      double start = CpuSeconds();
      TillerIPCWaitForMessage(vm, &never, kWaitMs * 1000);
      state.SetIterationTime(CpuSeconds() - start);
      if (Tiller_VMGetLastError(vm, nullptr) != TILLER_E_TIMEOUT) {
         state.SkipWithError("the wait did not time out");
         break;
      }
   }
}
BENCHMARK(BM_TillerWaitSilentVM)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BaselinePollSleep(benchmark::State &state)
{
   for (auto _ : state) {
      double start = CpuSeconds();
      poll(nullptr, 0, kWaitMs);
      state.SetIterationTime(CpuSeconds() - start);
   }
}
BENCHMARK(BM_BaselinePollSleep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TillerGetStatusId(benchmark::State &state)
{
   for (auto _ : state) {
      char *v = Tiller_VMGetAsString(vm, "Status.id");
      if (v == nullptr) {
         state.SkipWithError("Tiller_VMGetAsString failed");
         break;
      }
      Tiller_Free(v);
   }
}
BENCHMARK(BM_TillerGetStatusId)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BaselineRawGetVMID(benchmark::State &state)
{
   for (auto _ : state) {
      int32_t id = 0;
      RYXfer_SendMsg(537, TillerVMGetThread(vm), &id);   /* "RYX_GetVMID" */
      benchmark::DoNotOptimize(id);
   }
}
BENCHMARK(BM_BaselineRawGetVMID)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int
main(int argc, char **argv)
{
   peers::TempDir dir;
   peers::WriteFile(dir / "config", "");
   peers::WriteFile(dir / "vm", "state 0 1872\n");
   setenv("QARSEN_HOST_CONFIG", (dir / "config").c_str(), 1);
   setenv("QARSEN_RYXSTUB_VM", (dir / "vm").c_str(), 1);
   std::string bin = peers::BinDir();
   std::string opts = "--serve\x1f" "control=" + bin + "/lib/vmhostsvcs/tests/peers/ryxStub\x1f";
   setenv("QARSEN_AUTHD_STUB_OPTS", opts.c_str(), 1);
   Tiller_Init();
   Cnx_SetAuthdPath(peers::StubPath().c_str());
   TillerConnectParams *cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
   vm = Tiller_VMNewEx();
   if (!Tiller_VMConnectEx(vm, cp, "bench.ryx", FALSE)) {
      char *text = nullptr;
      Tiller_VMGetLastError(vm, &text);
      fprintf(stderr, "bench_tillerVM: the VM stand-in did not connect: %s\n", text);
      return 1;
   }

   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   benchmark::Shutdown();
   const char *wait = "BM_TillerWaitSilentVM/iterations:1/manual_time";
   const char *sleep = "BM_BaselinePollSleep/iterations:1/manual_time";
   const char *ours = "BM_TillerGetStatusId/real_time";
   const char *base = "BM_BaselineRawGetVMID/real_time";
   if (Times().count(wait) && Times().count(sleep)) {
      double d = Times()[wait] - Times()[sleep];
      printf("%-32s %8.2f ms CPU more than a bare 2 s poll sleep (target <= 5 ms)%s\n",
             "2 s wait on a silent VM", d, d <= 5.0 ? "" : "  OVER TARGET");
   }
   Ratio("Tiller_VMGetAsString Status.id", ours, base, 32, 1.5);
   fflush(stdout);
   Tiller_VMDestroy(vm);
   Tiller_ConnectParamsDestroy(cp);
   return RequireMeasured({ wait, sleep, ours, base }, 32);
}
