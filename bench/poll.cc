/*
 * Poll layer: cost of one timer registration plus its removal while 0,
 * 1,000 and 10,000 other timers are registered.  The cost must not grow with
 * the number registered; the summary prints it against the empty case.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <vector>

#include <glib.h>

#include "benchUtil.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"

namespace {

void Nop(void *)
{
}

const int64_t kHourUs = 3600LL * 1000 * 1000;

void BM_TimerRegisterRemove(benchmark::State &state)
{
   const int others = (int)state.range(0);
   std::vector<char> tags((size_t)others + 1);
   for (int i = 0; i < others; i++) {
      Poll_CB_RTime(Nop, &tags[(size_t)i], kHourUs, FALSE, NULL);
   }
   void *mine = &tags[(size_t)others];
   for (auto _ : state) {
      Poll_CB_RTime(Nop, mine, kHourUs, FALSE, NULL);
      benchmark::DoNotOptimize(Poll_CB_RTimeRemove(Nop, mine, FALSE));
   }
   for (int i = 0; i < others; i++) {
      Poll_CB_RTimeRemove(Nop, &tags[(size_t)i], FALSE);
   }
}

/* Same callback and data for all: removal still finds the newest at once. */
void BM_SameKeyRegisterRemove(benchmark::State &state)
{
   const int others = (int)state.range(0);
   char tag;
   for (int i = 0; i < others; i++) {
      Poll_CB_RTime(Nop, &tag, kHourUs, TRUE, NULL);
   }
   for (auto _ : state) {
      Poll_CB_RTime(Nop, &tag, kHourUs, FALSE, NULL);
      benchmark::DoNotOptimize(Poll_CB_RTimeRemove(Nop, &tag, FALSE));
   }
   for (int i = 0; i < others; i++) {
      Poll_CB_RTimeRemove(Nop, &tag, TRUE);
   }
}

/* The GLib source alone, for the layer's own share of the cost. */
gboolean NopSource(gpointer)
{
   return G_SOURCE_REMOVE;
}

void BM_GlibTimeoutAddRemove(benchmark::State &state)
{
   for (auto _ : state) {
      guint id = g_timeout_add(3600 * 1000, NopSource, NULL);
      benchmark::DoNotOptimize(g_source_remove(id));
   }
}

BENCHMARK(BM_GlibTimeoutAddRemove)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_TimerRegisterRemove)->Arg(0)->Arg(1000)->Arg(10000)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_SameKeyRegisterRemove)->Arg(0)->Arg(10000)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   CommonState_Init();
   Poll_InitGtk(NULL);
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   printf("poll register+remove: %.0f ns with none registered, %.0f ns with 10,000 "
          "(%.2fx; target ~1x, no growth)\n",
          rep.Ns("BM_TimerRegisterRemove/0"), rep.Ns("BM_TimerRegisterRemove/10000"),
          rep.Ratio("BM_TimerRegisterRemove/10000", "BM_TimerRegisterRemove/0"));
   printf("poll register+remove, same callback and data as 10,000 others: %.2fx the empty case\n",
          rep.Ratio("BM_SameKeyRegisterRemove/10000", "BM_SameKeyRegisterRemove/0"));
   printf("poll register+remove: %.2fx a bare GLib timeout add+remove\n",
          rep.Ratio("BM_TimerRegisterRemove/0", "BM_GlibTimeoutAddRemove"));
   Poll_ExitGtk();
   CommonState_Exit();
   return 0;
}
