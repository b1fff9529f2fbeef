/*
 * Managing VMs on a single-user console: VMHS_ManageVM of n small
 * configurations (entry, context, registry, per-VM callbacks, file lock,
 * configuration load) against TarnVmCfg_LoadConfigFile of the same files
 * into the same VM paths, and the removal of the n entries (unmanage each,
 * then one run of the removal worker).
 *
 * Targets: managing has at least half the baseline's throughput (at most
 * 2x its time) at 100 VMs, and both managing and removing 1000 VMs cost
 * about 10x 100 VMs (no walk of the table per entry).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "vmhsBenchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

namespace {

/* A private HOME and n configurations in a fresh directory, removed at the end. */
struct Files {
   std::string dir;
   std::vector<std::string> cfgs;

   explicit Files(int n)
   {
      char tmpl[] = "/tmp/qarsen-bench-vmhs-XXXXXX";
      char *p = mkdtemp(tmpl);
      dir = p != nullptr ? p : "";
      if (dir.empty()) {
         return;
      }
      setenv("HOME", dir.c_str(), 1);
      for (int i = 0; i < n; i++) {
         std::string cfg = dir + "/vm" + std::to_string(i) + ".ryx";
         std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                               "displayName = \"vm " << i << "\"\nguestOS = \"other\"\n"
                               "memsize = \"256\"\nscsi0.present = \"TRUE\"\n";
         cfgs.push_back(cfg);
      }
   }
   ~Files()
   {
      if (!dir.empty()) {
         std::string cmd = "rm -rf '" + dir + "'";
         if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", dir.c_str());
         }
      }
   }
};

struct Host {
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *ctx = nullptr;

   bool Start()
   {
      return Tarn_AllocDb(&db) >= 0 && (poll = TarnPollPlain_Create()) != nullptr &&
             VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, NULL) >= 0 &&
             Tarn_AllocCtx(db, &ctx) >= 0;
   }
   ~Host()
   {
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      VmhsBenchEnd(vmhs, poll, db);
   }

   bool ManageAll(const Files &f, std::vector<std::string> *paths)
   {
      paths->clear();
      for (const std::string &cfg : f.cfgs) {
         char path[TARN_PATH_SIZE];
         if (VMHS_ManageVM(vmhs, cfg.c_str(), 0, 0, path) != TARN_S_OK) {
            return false;
         }
         paths->push_back(path);
      }
      return true;
   }
   bool RemoveAll(const std::vector<std::string> &paths)
   {
      for (const std::string &p : paths) {
         if (VMHS_UnmanageVM(vmhs, p.c_str(), TRUE) != TARN_S_OK) {
            return false;
         }
      }
      VMHSProcessRemovals(vmhs);
      return vmhs->vms.empty();
   }
};

/* n configurations and a started instance for one benchmark; false after reporting why not. */
struct Run {
   Files files;
   Host host;
   std::vector<std::string> paths;

   explicit Run(benchmark::State &state) : files((int)state.range(0))
   {
      Log_SetQuietWarnings(TRUE);
   }
   bool Start(benchmark::State &state)
   {
      if (files.dir.empty() || !host.Start()) {
         state.SkipWithError("set-up failed");
         return false;
      }
      return true;
   }
};

void
BM_LoadConfigFile(benchmark::State &state)
{
   Run r(state);
   if (!r.Start(state)) {
      return;
   }
   for (const std::string &cfg : r.files.cfgs) {
      char path[TARN_PATH_SIZE];
      TarnVmCfg_GetVmPath(cfg.c_str(), r.host.vmhs->hostId, path);
      r.paths.push_back(path);
   }
   for (auto _ : state) {
      for (size_t i = 0; i < r.paths.size(); i++) {
         if (TarnVmCfg_LoadConfigFile(r.host.ctx, r.paths[i].c_str(), r.files.cfgs[i].c_str(),
                                      NULL, NULL, NULL) < 0) {
            state.SkipWithError("load failed");
            return;
         }
      }
      state.PauseTiming();
      for (const std::string &p : r.paths) {
         Tarn_Unset(r.host.ctx, p.c_str());
      }
      state.ResumeTiming();
   }
}

/* Managing timed, removal not (timeManage), or the other way round. */
void
ManageAndRemove(benchmark::State &state, bool timeManage)
{
   Run r(state);
   if (!r.Start(state)) {
      return;
   }
   for (auto _ : state) {
      if (!timeManage) {
         state.PauseTiming();
      }
      bool managed = r.host.ManageAll(r.files, &r.paths);
      if (timeManage) {
         state.PauseTiming();
      } else {
         state.ResumeTiming();
      }
      bool removed = managed && r.host.RemoveAll(r.paths);
      if (timeManage) {
         state.ResumeTiming();
      }
      if (!removed) {
         state.SkipWithError(managed ? "removal failed" : "manage failed");
         return;
      }
   }
}

void
BM_ManageVM(benchmark::State &state)
{
   ManageAndRemove(state, true);
}

void
BM_Removal(benchmark::State &state)
{
   ManageAndRemove(state, false);
}

/*
 * The share at 100 VMs is judged on the medians of many short repetitions,
 * interleaved: the file-system work of both sides swings with the machine's
 * load, and a ratio of two fastest runs swung with it.
 */
const int kShareRepeats = 15;
const double kShareMinTime = SmokeOr(1e-6, 0.2);

BENCHMARK(BM_LoadConfigFile)->Arg(100)->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, kShareRepeats))->MinTime(kShareMinTime);
BENCHMARK(BM_ManageVM)->Arg(100)->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, kShareRepeats))->MinTime(kShareMinTime);
BENCHMARK(BM_ManageVM)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Removal)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 30;
   auto &med = Medians();
   double base = med["BM_LoadConfigFile/100/min_time:0.200"];
   double ours = med["BM_ManageVM/100/min_time:0.200"];
   if (base > 0 && ours > 0) {
      printf("%-*s %6.2f of the baseline's throughput, medians (target >= 0.5)%s\n", w,
             "managing, 100 VMs", base / ours, base / ours >= 0.5 ? "" : "  UNDER TARGET");
   }
   Ratio("managing, 1000 against 100", "BM_ManageVM/1000", "BM_ManageVM/100/min_time:0.200", w,
         12.0);
   Ratio("removal, 1000 against 100", "BM_Removal/1000", "BM_Removal/100", w, 12.0);
   return 0;
}
