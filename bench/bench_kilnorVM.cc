/*
 * VM handles of the Kilnor library.
 *
 * Open: a fresh VM open (and its release) with 10 and with 1000 other VM
 * handles alive, and a second open of a VM already open (the lookup by
 * object file alone).  The lookup scans every record, so 1000 live handles
 * may cost up to 100x of 10, never more: at most linear.
 *
 * Waiting: the share of one core the process burns while a local launch's
 * control connection waits 2 s for the stand-in VM process to make its
 * socket, against the same process sleeping 2 s.  The attempt pauses
 * between tries, so the share stays under 5%.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMOpen.h"
#include "kilnor/kilnorVMPower.h"

namespace {

/* A fresh open writes its object file: tens of milliseconds each. */
// A smoke run opens once each and waits briefly for the late socket.
const int kOpenIterations = SmokeOr(1, 100);
const int kReopenIterations = SmokeOr(1, 1000);
const int kRepeats = SmokeOr(1, 3);
const int kLateMs = SmokeOr(200, 2000);

std::string root;
KilnorHandle host = 0;
std::vector<KilnorHandle> live;
std::vector<std::string> fresh;   /* configurations never opened yet */
size_t nextFresh = 0;
std::string kept;                 /* a VM kept open for the second-open case */
double waitShare = -1, sleepShare = -1;

std::string
WriteCfg(const std::string &name)
{
   std::string path = root + "/" + name;
   std::ofstream(path) << "config.version = \"8\"\ndisplayName = \"" << name
                       << "\"\nguestOS = \"other\"\n";
   return path;
}

/* Opens cfg and waits; the VM handle (referenced) or 0. */
KilnorHandle
OpenVM(const std::string &cfg)
{
   KilnorHandle job = 0;
   if (KilnorJob_Create(&job) != KILNOR_OK) {
      return 0;
   }
   KilnorVM_Open(host, NULL, cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_NO_WAIT_CONNECT,
                 NULL, job);
   KilnorHandle vm = 0;
   if (KilnorJob_Wait(job) == KILNOR_OK) {
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
   }
   Kilnor_ReleaseHandle(job);
   return vm;
}

void
SetLive(size_t n)
{
   while (live.size() > n) {
      Kilnor_ReleaseHandle(live.back());
      live.pop_back();
   }
   while (live.size() < n) {
      KilnorHandle vm = OpenVM(WriteCfg("live" + std::to_string(live.size()) + ".ryx"));
      if (vm == 0) {
         return;
      }
      live.push_back(vm);
   }
}

void
BM_OpenVM(benchmark::State &state)
{
   SetLive((size_t)state.range(0));
   if (live.size() != (size_t)state.range(0)) {
      state.SkipWithError("live VMs could not be opened");
      return;
   }
   for (auto _ : state) {
      if (nextFresh >= fresh.size()) {
         state.SkipWithError("out of fresh configurations");
         break;
      }
      KilnorHandle vm = OpenVM(fresh[nextFresh++]);
      if (vm == 0) {
         state.SkipWithError("open failed");
         break;
      }
      Kilnor_ReleaseHandle(vm);
   }
}

void
BM_OpenOpenVM(benchmark::State &state)
{
   SetLive((size_t)state.range(0));
   KilnorHandle first = OpenVM(kept);
   if (first == 0) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      KilnorHandle vm = OpenVM(kept);
      benchmark::DoNotOptimize(vm);
      Kilnor_ReleaseHandle(vm);
   }
   Kilnor_ReleaseHandle(first);
}

double
Seconds(clockid_t clock)
{
   struct timespec ts;
   clock_gettime(clock, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Every stand-in that recorded its start. */
void
KillStubs(const std::string &record)
{
   std::ifstream f(record);
   for (std::string line; std::getline(f, line);) {
      if (line.compare(0, 12, "started pid=") == 0) {
         kill(atoi(line.c_str() + 12), SIGKILL);
      }
   }
}

/* CPU share of one core while a local launch waits for a late socket. */
void
BM_WaitLateSocket(benchmark::State &state)
{
   static int n = 0;
   for (auto _ : state) {
      std::string cfg = WriteCfg("late" + std::to_string(n) + ".ryx");
      std::string record = root + "/ctl" + std::to_string(n++) + ".record";
      setenv("QARSEN_RYXSTUB_CTLRECORD", record.c_str(), 1);
      KilnorHandle vm = OpenVM(cfg);
      KilnorHandle job = 0;
      if (vm == 0 || KilnorJob_Create(&job) != KILNOR_OK) {
         state.SkipWithError("open failed");
         break;
      }
      double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job);
      KilnorError err = KilnorJob_Wait(job);
      wall = Seconds(CLOCK_MONOTONIC) - wall;
      cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
      Kilnor_ReleaseHandle(job);
      state.SetIterationTime(wall);
      if (err != KILNOR_OK || wall < kLateMs / 1000.0) {
         std::string why = "the power-on did not wait for the late socket: error " +
                           std::to_string(err) + " after " + std::to_string(wall) + " s";
         state.SkipWithError(why.c_str());
      } else if (waitShare < 0 || cpu / wall < waitShare) {
         waitShare = cpu / wall;
      }
      KillStubs(record);
      Kilnor_ReleaseHandle(vm);
   }
}

void
BM_Sleep(benchmark::State &state)
{
   for (auto _ : state) {
      double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      usleep(kLateMs * 1000);
      wall = Seconds(CLOCK_MONOTONIC) - wall;
      cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
      state.SetIterationTime(wall);
      if (sleepShare < 0 || cpu / wall < sleepShare) {
         sleepShare = cpu / wall;
      }
   }
}

BENCHMARK(BM_OpenVM)->Arg(10)->Arg(1000)->Iterations(kOpenIterations)->Repetitions(kRepeats);
BENCHMARK(BM_OpenOpenVM)->Arg(10)->Arg(1000)->Iterations(kReopenIterations)->Repetitions(kRepeats);
BENCHMARK(BM_WaitLateSocket)->Iterations(1)->Repetitions(SmokeOr(1, 2))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sleep)->Iterations(1)->Repetitions(SmokeOr(1, 2))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   char tmpl[] = "/tmp/bench-kilnorVM-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   root = tmpl;
   mkdir((root + "/home").c_str(), 0700);
   mkdir((root + "/home/.qarsen").c_str(), 0700);
   std::ofstream(root + "/home/.qarsen/preferences") << "";
   mkdir((root + "/run").c_str(), 0700);
   mkdir((root + "/bin").c_str(), 0700);
   if (symlink(RYXSTUB_PATH, (root + "/bin/qarsen").c_str()) != 0) {
      return 1;
   }
   setenv("HOME", (root + "/home").c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (root + "/hostconfig").c_str(), 1);
   setenv("QARSEN_BINDIR", (root + "/bin/").c_str(), 1);
   setenv("QARSEN_RYXSTUB_RUNDIR", (root + "/run").c_str(), 1);
   setenv("QARSEN_RYXSTUB_CTL", ("late=" + std::to_string(kLateMs)).c_str(), 1);
   Cnx_SetRunDir((root + "/run").c_str());
   if (Kilnor_Init(0, &host) != KILNOR_OK) {
      return 1;
   }
   KilnorVM_Setup();
   for (int i = 0; i < 2 * kRepeats * kOpenIterations; i++) {
      fresh.push_back(WriteCfg("fresh" + std::to_string(i) + ".ryx"));
   }
   kept = WriteCfg("kept.ryx");

   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("open, 1000 against 10 live VMs (linear at most)", "BM_OpenVM/1000/iterations:100",
         "BM_OpenVM/10/iterations:100", 60, 100);
   Ratio("second open, 1000 against 10 live VMs (linear at most)",
         "BM_OpenOpenVM/1000/iterations:1000", "BM_OpenOpenVM/10/iterations:1000", 60, 100);
   if (waitShare >= 0 && sleepShare >= 0) {
      printf("%-60s %6.2f%% of a core (sleeping: %.2f%%; target < 5%%)%s\n",
             "CPU while waiting 2 s for a late socket", waitShare * 100, sleepShare * 100,
             waitShare < 0.05 ? "" : "  OVER TARGET");
   }
   fflush(stdout);
   SetLive(0);
   Kilnor_Exit(host);
   Kilnor_ReleaseHandle(host);
   std::string rm = "rm -rf '" + root + "'";
   if (system(rm.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", root.c_str());
   }
   return 0;
}
