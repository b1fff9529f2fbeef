/*
 * Free device nodes of a VM with 60 SCSI nodes (4 controllers of 15
 * units) and n device entries, n - 1 of them on SCSI nodes in order and
 * one serial port, so the only free nodes lie past the used ones:
 *
 * - ZELIGtkTarn_GetFreeNodes and ZELITarn_FindFreeNode against one pass
 *   over the entries into a set of used nodes: at most 2x at 60 devices
 *   (a question per node would walk the entries 60 times);
 * - both growing linearly in the devices: 60 against 30 about 2x.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// Ends in a slash because paths are built by appending to it directly, both here and in the format
// strings below.
const char kVal[] = "/vm/#1/ryx/cfgState/val/";
// Serves both as the host's unit limit and as the divisor that places the devices, so the two
// cannot drift apart.
const int kPerCtlr = 15;

// A database of its own for each benchmark run, holding one host's SCSI limits and one VM's device
// entries.
struct Vm {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   // Entries are numbered from 1 while nodes are counted from 0. With 60 devices, i runs to 58 for
   // the disks: the last one gets controller 58 / 15 = 3 and unit 58 % 15 = 13, which leaves 3:14
   // as the one free node of the 60. A count above 60 would fill every node, and FindFreeNode
   // would have nothing to find.
   explicit Vm(int devices)
   {
      int level = 0;
      // The chain stops at the first failure. The two tuples must be declared before currentHost
      // can be set below.
      if (Tarn_AllocDb(&db) < 0 || VmhsSchema_DeclProvider(db, &level) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "currentHost", 1, TARN_TYPE_STR, nullptr) < 0 ||
          Tarn_AllocCtx(db, &ctx) < 0) {
         abort();
      }
      Set("/appdata/Qarsen/zeli/currentHost/", "/host2/#1/");
      Set("/host2/#1/cfgLimits/dev/scsiDev/maxCtlr/", "4");
      Set("/host2/#1/cfgLimits/dev/scsiDev/maxPerCtlr/", std::to_string(kPerCtlr));
      for (int i = 0; i < devices; i++) {
         std::string d = std::string(kVal) + "dev/#" + std::to_string(i + 1) + "/";
         Set(d + "present/", "1");
         // The last entry takes no SCSI node, so n entries use n - 1 nodes, and a walk also has to
         // pass over an entry of another class.
         if (i == devices - 1) {
            Set(d + "class/", "serial");
            continue;
         }
         Set(d + "class/", "scsiDev");
         Set(d + "class/scsiDev/subclass/", "disk");
         Set(d + "class/scsiDev/ctlrIx/", std::to_string(i / kPerCtlr));
         Set(d + "class/scsiDev/ix/", std::to_string(i % kPerCtlr));
      }
   }
   ~Vm()
   {
      // The context belongs to the database, so it goes first.
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
   void Set(const std::string &path, const std::string &value)
   {
      if (Tarn_Set(ctx, path.c_str(), value.c_str()) < 0) {
         fprintf(stderr, "cannot set %s\n", path.c_str());
         abort();
      }
   }
};

/* The baseline: one walk reading what the routines read of each entry, into a set. */
size_t UsedNodes(TarnCtx *ctx)
{
   std::set<std::pair<int, int>> used;
   char at[TARN_PATH_SIZE], elem[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
   ZELITarn_FormatPath(at, "%sdev/#/", kVal);
   while (Tarn_GetNextSibling(ctx, at, elem) == TARN_S_OK) {
      // Reset for each entry, so that a value missing from one is not carried over from the entry
      // before.
      char cls[256] = "";
      Bool present = FALSE;
      int32_t ctlr = -1, unit = -1;
      ZELITarn_FormatPath(path, "%sclass/", elem);
      Tarn_Get(ctx, path, cls, sizeof cls);
      ZELITarn_FormatPath(path, "%spresent/", elem);
      Tarn_GetBool(ctx, path, &present);
      if (present && std::string(cls) == "scsiDev") {
         ZELITarn_FormatPath(path, "%skey/", elem);
         // The answers of the IsSet calls are dropped; they are made only so that the baseline
         // pays for the same lookups.
         Tarn_IsSet(ctx, path);
         ZELITarn_FormatPath(path, "%sclass/scsiDev/ctlrIx/", elem);
         Tarn_IsSet(ctx, path);
         Tarn_GetInt(ctx, path, &ctlr);
         ZELITarn_FormatPath(path, "%sclass/scsiDev/ix/", elem);
         Tarn_IsSet(ctx, path);
         Tarn_GetInt(ctx, path, &unit);
         used.insert({ctlr, unit});
      }
      // Moves the walk on; without it the same sibling would be returned forever.
      memcpy(at, elem, sizeof at);
   }
   return used.size();
}

void BM_OnePass(benchmark::State &state)
{
   // Built before the loop, so filling the database is not timed.
   Vm vm((int)state.range(0));
   for (auto _ : state) {
      benchmark::DoNotOptimize(UsedNodes(vm.ctx));
   }
}

void BM_GetFreeNodes(benchmark::State &state)
{
   Vm vm((int)state.range(0));
   for (auto _ : state) {
      GList *nodes = nullptr;
      if (!ZELIGtkTarn_GetFreeNodes(vm.ctx, kVal, ZELITARN_BUS_SCSI, &nodes)) {
         state.SkipWithError("GetFreeNodes failed");
         // SkipWithError does not leave the loop by itself.
         break;
      }
      benchmark::DoNotOptimize(nodes);
      // Freeing the list is part of the timed round.
      g_list_free_full(nodes, g_free);
   }
}

void BM_FindFreeNode(benchmark::State &state)
{
   Vm vm((int)state.range(0));
   for (auto _ : state) {
      // Made afresh each round, so that every search starts from the same input and not from the
      // node found last.
      ZELIDevNode node = {-1, -1, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_DISK};
      if (!ZELITarn_FindFreeNode(vm.ctx, kVal, &node)) {
         state.SkipWithError("FindFreeNode found none");
         break;
      }
      benchmark::DoNotOptimize(node);
   }
}

BENCHMARK(BM_OnePass)->Arg(30)->Arg(60)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_GetFreeNodes)->Arg(30)->Arg(60)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FindFreeNode)->Arg(30)->Arg(60)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 40;
   Ratio("free nodes, 60 devices, against one pass", "BM_GetFreeNodes/60", "BM_OnePass/60", w, 2);
   Ratio("free node, 60 devices, against one pass", "BM_FindFreeNode/60", "BM_OnePass/60", w, 2);
   // Twice the devices should cost about 2x; quadratic growth would show as about 4x and exceed
   // the limit.
   Ratio("free nodes, 60 against 30 devices", "BM_GetFreeNodes/60", "BM_GetFreeNodes/30", w, 2.5);
   Ratio("free node, 60 against 30 devices", "BM_FindFreeNode/60", "BM_FindFreeNode/30", w, 2.5);
   // Given no limit: it shows how the baseline itself grows, for comparison with the two ratios
   // above.
   Ratio("one pass, 60 against 30 devices", "BM_OnePass/60", "BM_OnePass/30", w);
   return RequireMeasured({"BM_OnePass/60", "BM_GetFreeNodes/60", "BM_FindFreeNode/60", "BM_GetFreeNodes/30"}, w);
}
