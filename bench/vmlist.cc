/*
 * VmList_GetAll of lists with 100 and 1000 entries of four properties: the
 * cost should follow the entries (about 10x), and stay within 2x of loading
 * the same file as a plain dictionary, which every read does first.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dict/dictionary.h"
#include "vmlist/vmlist.h"

namespace {

std::string &Dir()
{
   static std::string dir;
   return dir;
}

std::string ListPath(int n)
{
   return Dir() + "/list" + std::to_string(n) + ".ryls";
}

bool WriteList(int n)
{
   FILE *f = fopen(ListPath(n).c_str(), "w");
   if (f == NULL) {
      return false;
   }
   for (int i = 1; i <= n; i++) {
      fprintf(f, "vmlist%d.config = \"/vms/vm%d/vm%d.ryx\"\n", i, i, i);
      fprintf(f, "vmlist%d.DisplayName = \"Machine %d\"\n", i, i);
      fprintf(f, "vmlist%d.ItemID = \"%d\"\n", i, i);
      fprintf(f, "vmlist%d.ParentID = \"0\"\n", i);
      fprintf(f, "vmlist%d.Type = \"vm\"\n", i);
   }
   return fclose(f) == 0;
}

void BM_GetAll(benchmark::State &state)
{
   int slot = VmList_OpenSlot(ListPath((int)state.range(0)).c_str(), FALSE);
   if (slot < 0) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      VmListEntry *e = NULL;
      int n = VmList_GetAll(slot, &e);
      if (n != state.range(0)) {
         state.SkipWithError("wrong entry count");
      }
      VmList_FreeEntries(e, n);
   }
   VmList_CloseSlot(slot);
}

void BM_DictionaryLoad(benchmark::State &state)
{
   std::string path = ListPath((int)state.range(0));
   for (auto _ : state) {
      Dictionary *d = Dictionary_Create();
      if (!Dictionary_Load(d, path.c_str(), 18)) {
         state.SkipWithError("load failed");
      }
      Dictionary_Free(d);
   }
}

BENCHMARK(BM_GetAll)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_DictionaryLoad)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
   ->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   char tmpl[] = "/var/tmp/qarsen-vmlist-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   Dir() = tmpl;
   VmList_Init();
   if (!WriteList(100) || !WriteList(1000)) {
      fprintf(stderr, "could not write the lists\n");
      return 1;
   }
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("GetAll, 1000 against 100 entries (about 10x)", "BM_GetAll/1000", "BM_GetAll/100", 52);
   Ratio("GetAll against a dictionary load, 1000 entries", "BM_GetAll/1000",
         "BM_DictionaryLoad/1000", 52, 2);
   std::string cmd = "rm -rf '" + Dir() + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
   return 0;
}
