/*
 * The preferences' getters read Tarn on every call and cache nothing, so
 * a getter should cost no more than the read it makes: Prefs::GetKvm
 * against a raw tarn::ProxyContext read of the same key on a context at
 * /user/prefState/, in one run.  The getter adds a guard against Tarn
 * failures and nothing else: at most 1.5x.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/prefs.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace {

struct PrefsDb {
   TarnDb *db = nullptr;
   tarn::CtxRef app;
   tarn::CtxRef raw;
   cui::Prefs *prefs = nullptr;
};

PrefsDb &
ThePrefsDb()
{
   static PrefsDb *d = nullptr;
   if (d != nullptr) {
      return *d;
   }
   d = new PrefsDb;
   int level = 0;
   Tarn_AllocDb(&d->db);
   VmhsSchema_DeclProvider(d->db, &level);
   d->app = tarn::CtxRef(new tarn::Context(d->db, nullptr, nullptr));
   cui::SetCtx(&d->app);
   d->app["/user/prefState/val/zeli/kvm/"] = "1";
   d->raw = d->app->Clone(9);
   d->raw->SetCurrentPath("/user/prefState/");
   d->prefs = new cui::Prefs;
   return *d;
}

void BM_PrefsGetKvm(benchmark::State &state)
{
   cui::Prefs &prefs = *ThePrefsDb().prefs;
   for (auto _ : state) {
      bool kvm = prefs.GetKvm();
      benchmark::DoNotOptimize(kvm);
   }
}

void BM_RawProxyRead(benchmark::State &state)
{
   const tarn::CtxRef &ctx = ThePrefsDb().raw;
   for (auto _ : state) {
      bool kvm = ctx["val/zeli/kvm/"];
      benchmark::DoNotOptimize(kvm);
   }
}

BENCHMARK(BM_PrefsGetKvm)->Unit(benchmark::kNanosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_RawProxyRead)->Unit(benchmark::kNanosecond)->Repetitions(SmokeOr(1, 9));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("Prefs::GetKvm against its raw proxy read", "BM_PrefsGetKvm", "BM_RawProxyRead", 50, 1.5);
   return 0;
}
