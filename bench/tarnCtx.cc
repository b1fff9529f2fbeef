/*
 * Tarn values by path against plain baselines measured in the same run:
 *
 *  - Get and Set of one value by path in a tree of 1e3 ... 1e6 values,
 *    against std::map<std::string, std::string> holding the same paths.
 *    Both are O(log N) lookups, so the printed ratio should stay flat as
 *    the tree grows; a rising ratio means some step scales with N.
 *  - one transaction of 1000 sets against SQLite :memory: doing the same
 *    1000 inserts in one transaction (prepared statement).
 */
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "tarn/tarn.h"

namespace {

// Compares Tarn with std::map for single lookups and writes, and with in-memory SQLite for a
// transaction of 1000 writes. FilledOf builds a Tarn database and a map with identical paths the
// first time a size is asked for, and the Get and Set benchmarks of that size then share them
// along with one list of probe paths. The transaction benchmarks instead start from an empty store
// in every iteration, with setup and teardown outside the timing. main prints the ratios from the
// collected times and frees the shared databases at the end.
const int kProbes = 4096;

// Indexes are one-based and in hexadecimal: i = 0 gives /bench/#1/v/ and i = 255 gives
// /bench/#100/v/.
std::string
ElemPath(int64_t i)
{
   char buf[64];
   snprintf(buf, sizeof buf, "/bench/#%llx/v/", (unsigned long long)i + 1);
   return buf;
}

// Run on a new database before any value is set. One struct serves all three calls, so the order
// matters: the two inner nodes are added while dataType is still zero, and only the leaf is added
// as a string.
void
Declare(TarnDb *db)
{
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   Tarn_AddSchema(db, "/bench/", &si);
   Tarn_AddSchema(db, "/bench/#/", &si);
   si.dataType = TARN_TYPE_STR;
   Tarn_AddSchema(db, "/bench/#/v/", &si);
}

/* One database per size, filled once and kept for the Get and Set runs. */
struct Filled {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   std::map<std::string, std::string> map;
   std::vector<std::string> probes;
};

// A std::map does not move its elements when it grows, so the references FilledOf hands out stay
// valid while other sizes are added.
std::map<int64_t, Filled> &
AllFilled()
{
   static std::map<int64_t, Filled> all;
   return all;
}

Filled &
FilledOf(int64_t n)
{
   Filled &f = AllFilled()[n];
   // A non-null db marks a size as already built. The Set runs overwrite existing paths only, so
   // the tree keeps its n values for whichever benchmark comes next.
   if (f.db != nullptr) {
      return f;
   }
   Tarn_AllocDb(&f.db);
   Declare(f.db);
   Tarn_AllocCtx(f.db, &f.ctx);
   // Filling commits every 10000 values, so 1000 values take one transaction and 1000000 take 100.
   const int64_t batch = 10000;
   for (int64_t i = 0; i < n; i += batch) {
      Tarn_BeginTransaction(f.ctx);
      for (int64_t j = i; j < n && j < i + batch; j++) {
         std::string p = ElemPath(j);
         Tarn_Set(f.ctx, p.c_str(), "value");
         f.map[p] = "value";
      }
      Tarn_EndTransaction(f.ctx, TRUE);
   }
   // The fixed seed gives the same probes in every run. The remainder keeps each index below n, so
   // every probe names a stored path; with n = 1000 many of the 4096 probes repeat.
   std::mt19937_64 rng(42);
   for (int i = 0; i < kProbes; i++) {
      f.probes.push_back(ElemPath((int64_t)(rng() % (uint64_t)n)));
   }
   return f;
}

void BM_TarnGet(benchmark::State &state)
{
   Filled &f = FilledOf(state.range(0));
   char buf[64];
   size_t i = 0;
   for (auto _ : state) {
      if (Tarn_Get(f.ctx, f.probes[i++ % kProbes].c_str(), buf, sizeof buf) != TARN_S_OK) {
         state.SkipWithError("Tarn_Get failed");
         break;
      }
      benchmark::DoNotOptimize(buf);
   }
}

void BM_MapGet(benchmark::State &state)
{
   Filled &f = FilledOf(state.range(0));
   size_t i = 0;
   for (auto _ : state) {
      // Only finds the element, whereas BM_TarnGet also has the value written into a buffer.
      auto it = f.map.find(f.probes[i++ % kProbes]);
      benchmark::DoNotOptimize(it);
   }
}

void BM_TarnSet(benchmark::State &state)
{
   Filled &f = FilledOf(state.range(0));
   size_t i = 0;
   for (auto _ : state) {
      if (Tarn_Set(f.ctx, f.probes[i % kProbes].c_str(), (i & 1) ? "odd" : "even") != TARN_S_OK) {
         state.SkipWithError("Tarn_Set failed");
         break;
      }
      // Advanced on its own line because the call above uses i twice, and the order in which
      // arguments are evaluated is not fixed.
      i++;
   }
}

void BM_MapSet(benchmark::State &state)
{
   Filled &f = FilledOf(state.range(0));
   size_t i = 0;
   for (auto _ : state) {
      f.map[f.probes[i % kProbes]] = (i & 1) ? "odd" : "even";
      i++;
   }
}

// Gives the sizes 1000, 10000, 100000 and 1000000, the same steps as the loop in main that looks
// up the results.
BENCHMARK(BM_TarnGet)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_MapGet)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_TarnSet)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_MapSet)->RangeMultiplier(10)->Range(1000, 1000000);

const int kTxSets = 1000;

void BM_TarnTransaction1000(benchmark::State &state)
{
   std::vector<std::string> paths;
   for (int i = 0; i < kTxSets; i++) {
      paths.push_back(ElemPath(i));
   }
   for (auto _ : state) {
      // Each iteration gets its own database, so the sets always create new values instead of
      // overwriting those of the last pass. Only begin, the sets and the commit are timed.
      state.PauseTiming();
      TarnDb *db;
      TarnCtx *ctx;
      Tarn_AllocDb(&db);
      Declare(db);
      Tarn_AllocCtx(db, &ctx);
      state.ResumeTiming();
      Tarn_BeginTransaction(ctx);
      for (const std::string &p : paths) {
         Tarn_Set(ctx, p.c_str(), "value");
      }
      if (Tarn_EndTransaction(ctx, TRUE) != TARN_S_OK) {
         state.SkipWithError("commit failed");
      }
      state.PauseTiming();
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
      state.ResumeTiming();
   }
}

void BM_SqliteTransaction1000(benchmark::State &state)
{
   std::vector<std::string> paths;
   for (int i = 0; i < kTxSets; i++) {
      paths.push_back(ElemPath(i));
   }
   for (auto _ : state) {
      state.PauseTiming();
      sqlite3 *db;
      sqlite3_open(":memory:", &db);
      sqlite3_exec(db, "CREATE TABLE kv (path TEXT PRIMARY KEY, value TEXT)", NULL, NULL, NULL);
      sqlite3_stmt *ins;
      // Prepared once per database and outside the timing, so the loop pays for binding and
      // stepping but not for parsing SQL.
      sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES (?1, ?2)", -1, &ins, NULL);
      state.ResumeTiming();
      sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);
      for (const std::string &p : paths) {
         // SQLITE_STATIC makes SQLite keep the pointer without copying the text. That holds here
         // because paths outlives the statement and is not changed.
         sqlite3_bind_text(ins, 1, p.c_str(), -1, SQLITE_STATIC);
         sqlite3_bind_text(ins, 2, "value", -1, SQLITE_STATIC);
         if (sqlite3_step(ins) != SQLITE_DONE) {
            state.SkipWithError("insert failed");
         }
         // A statement that has been stepped must be reset before it can take new bindings for the
         // next row.
         sqlite3_reset(ins);
      }
      sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
      state.PauseTiming();
      // Finalized first, since sqlite3_close refuses to close a connection that still has open
      // statements.
      sqlite3_finalize(ins);
      sqlite3_close(db);
      state.ResumeTiming();
   }
}

BENCHMARK(BM_TarnTransaction1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteTransaction1000)->Unit(benchmark::kMicrosecond);

}  // namespace


int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   auto &t = Times();
   for (const char *op : { "Get", "Set" }) {
      for (int n = 1000; n <= 1000000; n *= 10) {
         std::string tarn = std::string("BM_Tarn") + op + "/" + std::to_string(n);
         std::string map = std::string("BM_Map") + op + "/" + std::to_string(n);
         // Both results must be present, as a filtered run may leave some out. Testing with count
         // first also keeps operator[] from adding empty entries.
         if (t.count(tarn) && t.count(map) && t[map] > 0) {
            double r = t[tarn] / t[map];
            printf("Tarn %s by path, %7d values: %8.1f ns, std::map %6.1f ns, ratio %.2fx", op, n,
                   t[tarn], t[map], r);
            /* Sets: at most 4x std::map in a small tree, 1.5x in a large one. */
            double goal = strcmp(op, "Set") != 0 ? 0 : n == 1000 ? 4.0 : n == 1000000 ? 1.5 : 0;
            // A goal of 0 means none is printed, which is the case for every Get and for Sets at
            // 10000 and 100000 values. A Set ratio of 3.0 is met at 1000 values but not at
            // 1000000.
            if (goal > 0) {
               printf(" (goal <= %.1fx): %s", goal, r <= goal ? "met" : "NOT MET");
            }
            printf("\n");
         }
      }
   }
   const char *tx = "BM_TarnTransaction1000";
   const char *sq = "BM_SqliteTransaction1000";
   if (t.count(tx) && t.count(sq) && t[sq] > 0) {
      double r = t[tx] / t[sq];
      printf("Transaction of 1000 sets: Tarn %.0f us, SQLite :memory: %.0f us, ratio %.2fx "
             "(goal <= 1.00x, aim 0.50x): %s\n", t[tx], t[sq], r, r <= 1.0 ? "met" : "NOT MET");
   }
   /* A leak report at exit would end the process before stdout is flushed. */
   for (auto &kv : AllFilled()) {
      // The context goes before the database it was allocated on, the same order as in
      // BM_TarnTransaction1000.
      Tarn_FreeCtx(kv.second.ctx);
      if (kv.second.db != nullptr) {
         Tarn_ReleaseDb(kv.second.db);
      }
   }
   benchmark::Shutdown();
   return 0;
}
