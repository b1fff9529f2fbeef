/*
 * The cost of the standard security policy on the hot path: a get on a
 * secure context against the same get on a plain context of the same
 * database, with 200 path rules loaded and the caches warm.  The target is
 * at most 1.5 times the plain get; the summary prints the ratio.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>

#include <map>
#include <string>

#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnsecure/tarnStdSecPolicy.h"
#include "user/log.h"

namespace {

struct Setup {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;
   TarnCtx *secure = nullptr;
   TarnStdSecPolicy *policy = nullptr;
   bool ok = false;

   Setup()
   {
      Log_SetQuietWarnings(TRUE);
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         return;
      }
      _TarnDeclBlock b;
      TarnSchema_InitDeclBlock(&b, db, "/", 1);
      VmSchema_DeclVMHS(&b);
      TarnSchemaInfo none = {};
      none.flags = 1;
      TarnSchemaInfo str = none;
      str.dataType = TARN_TYPE_STR;
      Tarn_AddSchema(db, "/data/", &none);
      Tarn_AddSchema(db, "/data/#/", &none);
      Tarn_AddSchema(db, "/data/#/value/", &str);
      /* The plain context is privileged: no policy judges it. */
      if (b.ret < 0 || Tarn_AllocCtx(db, &plain) != TARN_S_OK ||
          Tarn_SetCtxParam(plain, TARN_P_PRIV, 1) != TARN_S_OK ||
          Tarn_Set(plain, "/data/#c7/value", "some value of a node") != TARN_S_OK) {
         return;
      }
      policy = TarnStdSecPolicy_AllocStdSecPolicy(db, "U:policy");
      policy->_vtbl.AddRef(&policy->_vtbl);
      TarnStdSecPolicy_AddSubPolicy(policy, "/access/");
      TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/");
      Tarn_SetSecPolicy(db, &policy->_vtbl);

      Tarn_BeginTransaction(plain);
      TarnStdSecPolicy_AddRule(plain, "users", "U:bench", "/access/");
      for (int i = 0; i < 200; i++) {
         char group[32];
         char rule[64];
         char allow[96];
         snprintf(group, sizeof group, "g%d", i);
         snprintf(rule, sizeof rule, "/data/#c%d/", i);
         snprintf(allow, sizeof allow, "users, %s, %s", group, i % 2 ? "W" : "R");
         TarnStdSecPolicy_AddRule(plain, group, rule, "/access/");
         TarnStdSecPolicy_AddRule(plain, nullptr, allow, "/access/");
      }
      if (Tarn_EndTransaction(plain, TRUE) != TARN_S_OK) {
         return;
      }
      TarnStdSecPolicy_ProcessCallbacks(policy);
      ok = Tarn_AllocCtx_Secure(db, "U:bench", &secure) == TARN_S_OK &&
           policy->subPolicies[0]->numKeyRules == 200;
   }
};

Setup &Db()
{
   static Setup s;
   return s;
}

void Get(benchmark::State &state, TarnCtx *ctx)
{
   char buf[TARN_PATH_SIZE];
   if (!Db().ok || Tarn_Get(ctx, "/data/#c7/value", buf, sizeof buf) != TARN_S_OK) {
      state.SkipWithError("setup failed");
      return;
   }
   for (auto _ : state) {
      TarnRet ret = Tarn_Get(ctx, "/data/#c7/value", buf, sizeof buf);
      benchmark::DoNotOptimize(ret);
      benchmark::DoNotOptimize(buf);
   }
}

void BM_PlainGet(benchmark::State &state)
{
   Get(state, Db().plain);
}
BENCHMARK(BM_PlainGet);

void BM_SecureGet(benchmark::State &state)
{
   Get(state, Db().secure);
}
BENCHMARK(BM_SecureGet);

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   auto &t = Times();
   if (t.count("BM_PlainGet") && t.count("BM_SecureGet") && t["BM_PlainGet"] > 0) {
      double ratio = t["BM_SecureGet"] / t["BM_PlainGet"];
      printf("secure get, 200 path rules  %6.2fx of a plain get (target at most 1.50x): %s\n",
             ratio, ratio <= 1.5 ? "met" : "NOT met");
   }
   /* A leak report at exit would end the process before stdout is flushed. */
   Setup &s = Db();
   Tarn_FreeCtx(s.secure);
   Tarn_FreeCtx(s.plain);
   if (s.policy != nullptr) {
      s.policy->_vtbl.Release(&s.policy->_vtbl);
   }
   if (s.db != nullptr) {
      Tarn_ReleaseDb(s.db);
   }
   benchmark::Shutdown();
   return 0;
}
