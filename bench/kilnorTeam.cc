/*
 * Team handles of the Kilnor library: opening a team file of 100 member VMs
 * against one of 10, waiting for every member's open and releasing the team
 * (which closes its members) each time.  Every member open looks the handle
 * table over for a handle on the same file, so ten times the members may
 * cost up to 100x, never more: at most quadratic.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMOpen.h"

namespace {

const int kSizes[] = { 10, 100 };

std::string root;
KilnorHandle host = 0;
std::string teamPath[2];

std::string
WriteCfg(const std::string &name)
{
   std::string path = root + "/" + name;
   std::ofstream(path) << "config.version = \"8\"\ndisplayName = \"" << name
                       << "\"\nguestOS = \"other\"\nvirtualHW.version = \"4\"\n";
   return path;
}

/* Waits for job; its error, or 1 when it is not a job. */
KilnorError
Wait(KilnorHandle job)
{
   return job != 0 ? KilnorJob_Wait(job) : KILNOR_FAIL;
}

/* Opens cfg through the host services and waits; the VM handle (referenced) or 0. */
KilnorHandle
OpenVM(const std::string &cfg)
{
   KilnorHandle job = 0;
   if (KilnorJob_Create(&job) != KILNOR_OK) {
      return 0;
   }
   KilnorVM_Open(host, NULL, cfg.c_str(), 0, NULL, job);
   KilnorHandle vm = 0;
   if (Wait(job) == KILNOR_OK) {
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
   }
   Kilnor_ReleaseHandle(job);
   return vm;
}

/* A team file with n fresh member VMs, committed; every handle released after. */
bool
MakeTeam(int slot, int n)
{
   std::string path = root + "/team" + std::to_string(n) + ".rytm";
   KilnorHandle team = 0, copy = 0, job = 0;
   if (Kilnor_CreateTeam(host, path.c_str(), &team) != KILNOR_OK) {
      return false;
   }
   bool ok = KilnorHandle_BeginEdit(team, 0, &copy) == KILNOR_OK;
   std::vector<KilnorHandle> vms;
   for (int i = 0; ok && i < n; i++) {
      KilnorHandle vm = OpenVM(WriteCfg("t" + std::to_string(n) + "m" + std::to_string(i) + ".ryx"));
      ok = vm != 0 && Kilnor_AddVMToTeam(copy, vm) == KILNOR_OK;
      if (vm != 0) {
         vms.push_back(vm);
      }
   }
   ok = ok && KilnorJob_Create(&job) == KILNOR_OK && KilnorHandle_CommitEdit(copy, 0, job) == KILNOR_OK &&
        Wait(job) == KILNOR_OK;
   int count = 0;
   ok = ok && Kilnor_GetTeamNumVMs(team, &count) == KILNOR_OK && count == n;
   if (!ok && copy != 0) {
      KilnorHandle_AbortEdit(copy);
   }
   Kilnor_ReleaseHandle(job);
   Kilnor_ReleaseHandle(copy);
   Kilnor_ReleaseHandle(team);
   for (KilnorHandle vm : vms) {
      Kilnor_ReleaseHandle(vm);
   }
   teamPath[slot] = path;
   return ok;
}

void
BM_OpenTeam(benchmark::State &state)
{
   int slot = state.range(0) == kSizes[0] ? 0 : 1;
   for (auto _ : state) {
      KilnorHandle team = 0;
      if (teamPath[slot].empty() ||
          KilnorTeam_Open(host, teamPath[slot].c_str(), KILNOR_TEAMOPEN_WAIT_MEMBERS, &team) !=
             KILNOR_OK) {
         state.SkipWithError("team open failed");
         break;
      }
      int count = 0;
      if (Kilnor_GetTeamNumVMs(team, &count) != KILNOR_OK || count != state.range(0)) {
         state.SkipWithError("members missing");
      }
      Kilnor_ReleaseHandle(team);
   }
}

BENCHMARK(BM_OpenTeam)->Arg(kSizes[0])->Arg(kSizes[1])->Iterations(SmokeOr(1, 3))->Repetitions(SmokeOr(1, 3))
   ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   char tmpl[] = "/tmp/bench-kilnorTeam-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   root = tmpl;
   mkdir((root + "/home").c_str(), 0700);
   mkdir((root + "/home/.qarsen").c_str(), 0700);
   std::ofstream(root + "/home/.qarsen/preferences") << "";
   setenv("HOME", (root + "/home").c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (root + "/hostconfig").c_str(), 1);
   if (Kilnor_Init(0, &host) != KILNOR_OK) {
      return 1;
   }
   KilnorVM_Setup();
   KilnorTeam_Setup();
   // The smoke mode opens the smaller team only.
   for (int i = 0; i < SmokeOr(1, 2); i++) {
      if (!MakeTeam(i, kSizes[i])) {
         fprintf(stderr, "could not make the team of %d members\n", kSizes[i]);
      }
   }

   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("team open, 100 against 10 members (quadratic at most)",
         "BM_OpenTeam/100/iterations:3", "BM_OpenTeam/10/iterations:3", 60, 100);
   fflush(stdout);
   Kilnor_Exit(host);
   Kilnor_ReleaseHandle(host);
   std::string rm = "rm -rf '" + root + "'";
   if (system(rm.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", root.c_str());
   }
   return 0;
}
