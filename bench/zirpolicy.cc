/*
 * Per-user security policy: the cost of one access decision as the number of
 * known VMs grows.  Each VM adds four prefixes, so the prefix table holds
 * 41 entries with 10 VMs and 801 with 200; a decision is one binary search
 * per depth group, so the printed ratio 200/10 should stay near 1 (at most 2).
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnsecure/zirSecPolicy.h"

namespace {

// One prepared query. The strings are built before timing starts, so the loop only passes
// pointers; value is a literal, or null for the GET entries.
struct Decision {
   std::string subject;
   std::string path;
   TarnAction action;
   const char *value;
};

void
BM_Decision(benchmark::State &state)
{
   const int nVms = (int)state.range(0);
   TarnDb *db = nullptr;
   if (Tarn_AllocDb(&db) != TARN_S_OK) {
      state.SkipWithError("no database");
      return;
   }
   _TarnDeclBlock b;
   TarnSchema_InitDeclBlock(&b, db, "/", 1);
   VmSchema_DeclVMHS(&b);
   ITarnSecPolicy *sp = Zir_SPAlloc(db, NULL, NULL);
   // Release gives up the reference taken here, so the later calls through sp rely on the database
   // keeping the policy alive and must come before Tarn_ReleaseDb.
   sp->AddRef(sp);
   Tarn_SetSecPolicy(db, sp);
   sp->Release(sp);
   Zir_SPSetHostId(sp, "/host2/#h/");
   int32_t priv = Zir_SPCreateUserSession(sp, "root", NULL);
   int32_t user = Zir_SPCreateUserSession(sp, "nobody", NULL);
   std::vector<Decision> decisions;
   for (int i = 0; i < nVms; i++) {
      char key[32], cfg[64], vmPath[64], list[16], reg[16];
      // The unsigned product wraps at 32 bits, and the odd multiplier keeps keys distinct. They
      // don't arrive in sorted order: i = 0 gives 000000009e3779b9, i = 1 gives 000000003c6ef372.
      snprintf(key, sizeof key, "%016x", 0x9e3779b9u * (unsigned)(i + 1));
      snprintf(cfg, sizeof cfg, "/nonexistent/vm%d/vm.ryx", i);
      snprintf(vmPath, sizeof vmPath, "/vm/#%s", key);
      snprintf(list, sizeof list, "%d", i + 1);
      snprintf(reg, sizeof reg, "%d", i + 100);
      Zir_SPAddVM(sp, cfg, vmPath, reg, list);
      // Samples ten VMs at either size: the step is 1 with 10 VMs and 20 with 200 (VMs 0, 20, ...
      // 180). Five queries each make 50 decisions both times, so the two runs differ in table
      // size, not in mix. nVms must be at least 10, or the step is zero and the modulo divides by
      // zero.
      if (i % (nVms / 10) == 0) {
         std::string p = std::to_string(priv);
         std::string u = std::to_string(user);
         decisions.push_back({p, std::string(vmPath) + "/ryx/cfgState/val/x/", TARN_ACTION_GET, nullptr});
         decisions.push_back({p, std::string(vmPath) + "/cmd/##5/op/", TARN_ACTION_SET, "powerOn"});
         decisions.push_back({u, std::string(vmPath) + "/ryx/cfgState/val/x/", TARN_ACTION_GET, nullptr});
         decisions.push_back({p, std::string("/host2/#h/vms/list/#") + list + "/name/", TARN_ACTION_GET, nullptr});
         decisions.push_back({u, "/host2/#h/setup/sslSettings/port/", TARN_ACTION_GET, nullptr});
      }
   }
   size_t k = 0;
   for (auto _ : state) {
      // Cycles through the list, so each kind of query gets an almost equal share of the
      // iterations.
      const Decision &d = decisions[k++ % decisions.size()];
      TarnSecId a = 0, c = 0;
      benchmark::DoNotOptimize(
         sp->GetSecAccess(sp, d.subject.c_str(), d.path.c_str(), d.action, d.value, &a, &c));
   }
   state.SetItemsProcessed(state.iterations());
   Tarn_ReleaseDb(db);
}

BENCHMARK(BM_Decision)->Arg(10)->Arg(200)->Unit(benchmark::kNanosecond);

}  // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const char *ten = "BM_Decision/10";
   const char *twoHundred = "BM_Decision/200";
   // The limit is only printed; the exit status stays 0 whatever the ratio.
   if (reporter.Ratio(twoHundred, ten) > 0) {
      printf("Per-user policy decision: %.0f ns with 10 VMs, %.0f ns with 200; ratio 200/10 = %.2f "
             "(limit 2)\n", reporter.Ns(ten), reporter.Ns(twoHundred),
             reporter.Ratio(twoHundred, ten));
   }
   benchmark::Shutdown();
   return 0;
}
