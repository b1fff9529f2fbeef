/*
 * The web module's poll loop: one timer registered and fired per loop
 * iteration, and one registered behind the queue and removed, with 10, 100
 * and 1000 other timers queued.  The baseline is a bare poll(2) of the same
 * descriptor with no wait, which every iteration of the loop also makes.
 * A registration behind the queue walks it, so that cost may grow linearly;
 * one that falls due ahead of the queue must not grow at all.
 */
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "benchUtil.h"
#include "misc/commonState.h"
#include "poll/poll.h"

namespace {

const int64_t kHourUs = 3600LL * 1000 * 1000;

int pipeFds[2];

void Nop(void *)
{
}

/* One descriptor that never becomes ready, so each iteration polls it. */
void WatchIdleDescriptor()
{
   Poll_CB_Device(Nop, NULL, pipeFds[0], TRUE);
}

void QueueOthers(std::vector<char> &tags)
{
   for (char &t : tags) {
      Poll_CB_RTime(Nop, &t, kHourUs, FALSE, NULL);
   }
}

void RemoveOthers(std::vector<char> &tags)
{
   for (char &t : tags) {
      Poll_CB_RTimeRemove(Nop, &t, FALSE);
   }
}

void BM_BarePoll(benchmark::State &state)
{
   struct pollfd p = {pipeFds[0], POLLIN, 0};
   for (auto _ : state) {
      benchmark::DoNotOptimize(poll(&p, 1, 0));
   }
}

void BM_RegisterFire(benchmark::State &state)
{
   std::vector<char> others((size_t)state.range(0));
   QueueOthers(others);
   WatchIdleDescriptor();
   int fired = 0;
   for (auto _ : state) {
      Poll_CB_RTime([](void *n) { ++*(int *)n; }, &fired, 0, FALSE, NULL);
      Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   }
   if (fired != (int)state.iterations()) {
      state.SkipWithError("a timer did not fire");
   }
   Poll_CB_DeviceRemove(Nop, NULL, TRUE);
   RemoveOthers(others);
}

void BM_RegisterRemoveBehind(benchmark::State &state)
{
   std::vector<char> others((size_t)state.range(0));
   QueueOthers(others);
   char mine;
   for (auto _ : state) {
      Poll_CB_RTime(Nop, &mine, 2 * kHourUs, FALSE, NULL);
      benchmark::DoNotOptimize(Poll_CB_RTimeRemove(Nop, &mine, FALSE));
   }
   RemoveOthers(others);
}

BENCHMARK(BM_BarePoll)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_RegisterFire)->Arg(10)->Arg(100)->Arg(1000)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_RegisterRemoveBehind)->Arg(10)->Arg(100)->Arg(1000)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   if (pipe(pipeFds) != 0) {
      return 1;
   }
   CommonState_Init();
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   for (const char *n : {"10", "100", "1000"}) {
      std::string fire = std::string("BM_RegisterFire/") + n;
      std::string behind = std::string("BM_RegisterRemoveBehind/") + n;
      printf("web poll, %4s queued: register+fire %.0f ns (%.2fx a bare poll(0)); "
             "register+remove behind the queue %.0f ns (%.2fx a bare poll(0))\n",
             n, rep.Ns(fire), rep.Ratio(fire, "BM_BarePoll"), rep.Ns(behind),
             rep.Ratio(behind, "BM_BarePoll"));
   }
   printf("web poll register+fire, 1000 queued against 10: %.2fx (target ~1x); "
          "behind the queue: %.2fx (a queue 100x as long)\n",
          rep.Ratio("BM_RegisterFire/1000", "BM_RegisterFire/10"),
          rep.Ratio("BM_RegisterRemoveBehind/1000", "BM_RegisterRemoveBehind/10"));
   Poll_Exit();
   CommonState_Exit();
   return 0;
}
