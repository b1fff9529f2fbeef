/*
 * BlockList_Map over maps of 1e3 and 1e5 extents, each map read through the
 * file mapper from a map file of its own, at random offsets.  A lookup costs
 * the same steps at either size; what the large map adds is the cache miss
 * on a 3 MiB extent table against a 32 KiB one (goal: at most 1.5x).
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "blockList/blockList.h"

namespace {

const uint64_t kExtent = 64 * 1024;
const int kLuns = 16;

std::string mapPath;

void
WriteMaps(const std::vector<int> &counts)
{
   char dir[] = "/tmp/qarsen-bench-blocklist-XXXXXX";
   if (mkdtemp(dir) == NULL) {
      abort();
   }
   mapPath = std::string(dir) + "/maps.txt";
   FILE *f = fopen(mapPath.c_str(), "w");
   for (int n : counts) {
      fprintf(f, "Mapping for file disk%d (%llu bytes in Size):\n", n,
              (unsigned long long)(n * kExtent));
      for (int i = 0; i < n; i++) {
         // Extents spread over the LUNs the way a striped datastore places them.
         fprintf(f, "[%llu:%llu] --> [lun%d/%d:(%llu --> %llu)]\n",
                 (unsigned long long)(i * kExtent), (unsigned long long)kExtent, i % kLuns, 0,
                 (unsigned long long)(i / kLuns * kExtent),
                 (unsigned long long)((i / kLuns + 1) * kExtent));
      }
      fprintf(f, "NUM_PROPERTIES: 0\n");
   }
   fclose(f);
}

void
BM_Map(benchmark::State &state)
{
   int n = (int)state.range(0);
   BlockListConnection *c = NULL;
   BlockList *bl = NULL;
   if (BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, mapPath.c_str(), NULL, NULL, &c) != 0 ||
       BlockList_GetBlockList(c, ("disk" + std::to_string(n)).c_str(), BLOCKLIST_MAPTYPE_FILE, NULL,
                              NULL, NULL, &bl) != 0) {
      state.SkipWithError("map not loaded");
      return;
   }
   std::mt19937_64 rng(n);
   std::vector<uint64_t> offsets(1 << 14);
   for (uint64_t &o : offsets) {
      o = rng() % BlockList_GetSize(bl);
   }
   size_t i = 0;
   uint64_t sum = 0;
   for (auto _ : state) {
      uint64_t at, len;
      BlockList_Map(bl, offsets[i++ & (offsets.size() - 1)], NULL, &at, &len);
      sum += at + len;
   }
   benchmark::DoNotOptimize(sum);
   BlockList_Done(c, bl);
   BlockList_Disconnect(c);
}

}  // namespace

BENCHMARK(BM_Map)->Name("BlockList_Map")->Arg(1000)->Arg(100000)->Repetitions(SmokeOr(1, 5));

int
main(int argc, char **argv)
{
   WriteMaps({ 1000, 100000 });
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("lookup in 1e5 extents", "BlockList_Map/100000", "BlockList_Map/1000", 24, 1.5);
   unlink(mapPath.c_str());
   rmdir(mapPath.substr(0, mapPath.rfind('/')).c_str());
   return 0;
}
