/*
 * The host information population (info/ below the host root) from
 * fixtures: a cpuinfo file with one section per core, cpuid figures, a
 * fixed uname, no resolver answer and no firmware tables, so the time is
 * the population's own.
 *
 * Target: 256 cores cost about 32 times 8 cores (the work grows with the
 * cores, not with their square).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "benchUtil.h"
#include "vmhsBenchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhsHostInt.h"
#include "vmhostsvcs/vmhsInt.h"

namespace {

uint32_t cores;

int
FakeUname(struct utsname *u)
{
   memset(u, 0, sizeof *u);
   snprintf(u->nodename, sizeof u->nodename, "benchhost");
   snprintf(u->release, sizeof u->release, "6.1.0-18-amd64");
   return 0;
}

char *
NoCanonicalName(const char *)
{
   return nullptr;
}

Bool
FakeCpuid(HostinfoCpuIdInfo *info)
{
   memset(info, 0, sizeof *info);
   info->vendor = CPUID_VENDOR_INTEL;
   info->numCores = cores;
   info->numLogCPUs = cores;
   info->numPhysCPUs = 1;
   info->family = 6;
   return TRUE;
}

Bool
NoDevices(Bool, HostDeviceInfo **list)
{
   *list = nullptr;
   return TRUE;
}

long
NoFirmware(void *, const char *, uint64_t, void *, size_t)
{
   return -1;
}

void
BM_HostInfo(benchmark::State &state)
{
   char dir[] = "/tmp/vmhsbenchXXXXXX";
   if (mkdtemp(dir) == nullptr) {
      state.SkipWithError("no temporary directory");
      return;
   }
   std::string tmp = dir;
   cores = (uint32_t)state.range(0);
   FILE *f = fopen((tmp + "/cpuinfo").c_str(), "w");
   for (uint32_t i = 0; f != nullptr && i < cores; i++) {
      fprintf(f, "processor\t: %u\nvendor_id\t: GenuineIntel\nmodel name\t: Bench CPU @ 3.00GHz\n"
                 "cpu MHz\t\t: 2993.%03u\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic\n\n",
              i, i % 1000);
   }
   if (f != nullptr) {
      fclose(f);
   }
   f = fopen((tmp + "/meminfo").c_str(), "w");
   if (f != nullptr) {
      fputs("MemTotal:       16384000 kB\nMemFree:         8192000 kB\n", f);
      fclose(f);
   }
   VmhsHostPlatform platform = { tmp.c_str(), FakeUname, NoCanonicalName, FakeCpuid };
   VmhsHostDevFinders finders = { NoDevices, NoDevices, NoDevices, NoDevices,
                                  NoDevices, NoDevices, NoDevices };
   VmhsHost_SetPlatform(&platform);
   VmhsHostDev_SetFinders(&finders);
   UUID_SetSmbiosReader(NoFirmware, nullptr);

   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   if (Tarn_AllocDb(&db) < 0 || (poll = TarnPollPlain_Create()) == nullptr ||
       VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, NULL) < 0) {
      state.SkipWithError("set-up failed");
   } else {
      for (auto _ : state) {
         if (Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath) < 0 ||
             VmhsHostInfo_Populate(vmhs->ctx) < 0) {
            state.SkipWithError("population failed");
            break;
         }
         TarnPollPlain_RunOnce(poll, 0);
      }
   }
   VmhsBenchEnd(vmhs, poll, db);
   VmhsHost_SetPlatform(nullptr);
   VmhsHostDev_SetFinders(nullptr);
   UUID_SetSmbiosReader(nullptr, nullptr);
   std::string cmd = "rm -rf '" + tmp + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", tmp.c_str());
   }
}

BENCHMARK(BM_HostInfo)->Arg(8)->Arg(256)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   Ratio("256 cores against 8 (about 32x)", "BM_HostInfo/256", "BM_HostInfo/8", 34, 40.0);
   return 0;
}
