/*
 * The model's own costs against what they stand on, measured in one run:
 *
 *  - GetGuestOSInfoByKey of the last key of a guest table (100 and 200
 *    rows in families of 20) against the same lookup made of plain Tarn
 *    calls on a context at the host: the walk over families and guests
 *    (next-sibling steps), one compare per row and one get per field of
 *    the found row.  The object layer should add at most half of that
 *    (1.5x), and twice the rows should cost twice as much.  Also printed,
 *    without a goal: the lookup against its compares and gets alone, on
 *    paths known beforehand; Tarn's sibling steps of the walk cost more
 *    than its compares, so that ratio is near 3.
 *  - FilePath::Normalize of a path of 10,000 components against one of
 *    1,000: linear, so about 10x (at most 12x).  The longer path no
 *    longer fits the first-level cache, which costs a little per byte.
 *  - Constructing 200 cui::VM objects against 20 (destroyed untimed): each
 *    VM has its own contexts, so linear, about 10x (at most 12x); and per
 *    VM against what it costs at the least, its context cloned and its 27
 *    watches made as raw Tarn registrations on it: at most 2x.  The VM
 *    goes through the object layer's registration, which resolves each
 *    relative path (cross-references included) and keeps a record and a
 *    slot per watch, and reads its state; its snapshot tree and the
 *    contexts of its status watch and message managers wait for their
 *    first use.  Most of what it costs beyond the raw calls is
 *    allocation, so the 200 VMs, whose blocks no longer fit the caches,
 *    pay more per VM.
 *  - HasRawDisk plus CanClone (a linked clone of the current state) of a
 *    VM with 60 configured devices against one with 6: both walk the
 *    device list (CanClone twice), reading each entry's class and a
 *    disk's subclass and backing once, so linear, about 10x less the fixed
 *    cost of the other reads (at most 12x).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchDlgMgr.h"
#include "benchUtil.h"
#include "cuiBenchUtil.h"
#include "cui/dlg.h"
#include "cui/filePath.h"
#include "cui/host.h"
#include "cui/hostGuestOS.h"
#include "cui/vm.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace {

const char kBenchHost[] = "/host2/#1/";
const int kGuestsPerFamily = 20;
const char *const kRowFields[] = {
   "key/", "name/", "supported/", "defaultScsiDisk/", "defaultLsiAdapter/", "defaultUsb/",
   "defaultAudio/", "is64Bit/", "defaultDiskSize/", "defaultColorDepth/", "memory/minMb/",
   "memory/maxMb/", "memory/defaultMb/", "memory/minHostMb/", "memory/warning/"};

/* One database per table size, filled once. */
struct GuestDb {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;
   tarn::CtxRef host;
   TarnCtx *atHost = nullptr;           /* plain, current path the host's */
   std::vector<std::string> keyPaths;   /* absolute, in walk order */
   std::string lastKey;                 /* of the last row in walk order */
   std::string lastFamily;
};

std::map<int, GuestDb> &
AllGuestDbs()
{
   static std::map<int, GuestDb> all;
   return all;
}

GuestDb &
GuestDbOf(int rows)
{
   GuestDb &g = AllGuestDbs()[rows];
   if (g.db != nullptr) {
      return g;
   }
   int level = 0;
   Tarn_AllocDb(&g.db);
   VmhsSchema_DeclProvider(g.db, &level);
   Tarn_AllocCtx(g.db, &g.plain);
   Tarn_BeginTransaction(g.plain);
   for (int i = 0; i < rows; i++) {
      int fam = i / kGuestsPerFamily + 1;
      char f[128], p[160];
      snprintf(f, sizeof f, "%scfgLimits/gosinfos/#8/families/#%d/", kBenchHost, fam);
      snprintf(p, sizeof p, "%sguests/#%d/", f, i % kGuestsPerFamily + 1);
      std::string key = "guest" + std::to_string(i);
      Tarn_Set(g.plain, (std::string(f) + "key/").c_str(), ("family" + std::to_string(fam)).c_str());
      Tarn_Set(g.plain, (std::string(p) + "key/").c_str(), key.c_str());
      Tarn_Set(g.plain, (std::string(p) + "name/").c_str(), ("Guest " + key).c_str());
      Tarn_Set(g.plain, (std::string(p) + "supported/").c_str(), "1");
      Tarn_Set(g.plain, (std::string(p) + "memory/maxMb/").c_str(), "3600");
   }
   Tarn_EndTransaction(g.plain, TRUE);
   /* Elements walk in the order of their names ("#10" before "#2"). */
   char f[TARN_PATH_SIZE], r[TARN_PATH_SIZE];
   std::string fam = std::string(kBenchHost) + "cfgLimits/gosinfos/#8/families/#/";
   while (Tarn_GetNextSibling(g.plain, fam.c_str(), f) == TARN_S_OK) {
      fam = f;
      std::string row = fam + "guests/#/";
      while (Tarn_GetNextSibling(g.plain, row.c_str(), r) == TARN_S_OK) {
         row = r;
         g.keyPaths.push_back(row + "key/");
         g.lastFamily = fam;
      }
   }
   char key[64] = "";
   Tarn_Get(g.plain, g.keyPaths.back().c_str(), key, sizeof key);
   g.lastKey = key;
   Tarn_AllocCtx(g.db, &g.atHost);
   Tarn_SetCurrentPath(g.atHost, kBenchHost);
   g.host = tarn::CtxRef(new tarn::Context(g.db, nullptr, nullptr));
   g.host->SetCurrentPath(kBenchHost);
   return g;
}

void BM_GuestOSByKey(benchmark::State &state)
{
   GuestDb &g = GuestDbOf((int)state.range(0));
   cui::GuestOSTables tables(g.host, kBenchHost);
   for (auto _ : state) {
      cui::GuestOSInfo row = tables.GetGuestOSInfoByKey(g.lastKey, 8);
      if (row.memMaxMb != 3600) {
         state.SkipWithError("wrong row");
         break;
      }
      benchmark::DoNotOptimize(row);
   }
}

/* The same lookup in plain Tarn calls, on relative paths as the object's. */
void BM_PlainTarnLookup(benchmark::State &state)
{
   GuestDb &g = GuestDbOf((int)state.range(0));
   const std::string families = "cfgLimits/gosinfos/#8/families/#/";
   for (auto _ : state) {
      char f[TARN_PATH_SIZE], r[TARN_PATH_SIZE], buf[256];
      std::string fam = families, found, foundFam;
      while (found.empty() && Tarn_GetNextSibling(g.atHost, fam.c_str(), f) == TARN_S_OK) {
         fam = f;
         std::string row = fam + "guests/#/";
         while (Tarn_GetNextSibling(g.atHost, row.c_str(), r) == TARN_S_OK) {
            row = r;
            if (Tarn_TestEqual(g.atHost, (row + "key/").c_str(), g.lastKey.c_str()) == TARN_S_OK) {
               found = row;
               foundFam = fam;
               break;
            }
         }
      }
      Tarn_Get(g.atHost, (foundFam + "key/").c_str(), buf, sizeof buf);
      long sum = 0;
      for (const char *field : kRowFields) {
         Tarn_Get(g.atHost, (found + field).c_str(), buf, sizeof buf);
         sum += atol(buf);
      }
      if (found.empty() || sum != 3601) {
         state.SkipWithError("wrong row");
         break;
      }
   }
}

/* Only the compares and gets of the lookup, on absolute paths known beforehand. */
void BM_RawTarnCompareGet(benchmark::State &state)
{
   GuestDb &g = GuestDbOf((int)state.range(0));
   std::string found = g.keyPaths.back();
   found.erase(found.size() - 4);
   for (auto _ : state) {
      int equal = 0;
      for (const std::string &p : g.keyPaths) {
         equal += Tarn_TestEqual(g.plain, p.c_str(), g.lastKey.c_str()) == TARN_S_OK;
      }
      char buf[256];
      Tarn_Get(g.plain, (g.lastFamily + "key/").c_str(), buf, sizeof buf);
      for (const char *field : kRowFields) {
         Tarn_Get(g.plain, (found + field).c_str(), buf, sizeof buf);
         benchmark::DoNotOptimize(buf);
      }
      if (equal != 1) {
         state.SkipWithError("wrong compare count");
         break;
      }
   }
}

BENCHMARK(BM_GuestOSByKey)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_PlainTarnLookup)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_RawTarnCompareGet)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

/* "/" and n components of every kind, the ".." ones undoing names. */
std::string
ComponentPath(int n, unsigned seed = 7)
{
   std::mt19937 rng(seed);
   const char *const kinds[] = {"vm", "disk.rydk", ".", "", "..", "snapshots"};
   std::string p = "/";
   for (int i = 0; i < n; i++) {
      p += kinds[rng() % 6];
      p += '/';
   }
   return p;
}

/*
 * Each size normalizes 10,000 components in turn, as paths of its size of
 * different components: the processor's branch history learns one short
 * path by heart, which would make the short paths look quicker per
 * component than the code is.
 */
void BM_Normalize(benchmark::State &state)
{
   cui::FilePathPosix fp;
   const int n = (int)state.range(0);
   std::vector<std::string> paths;
   for (int k = 0; k < std::max(1, 10000 / n); k++) {
      paths.push_back(ComponentPath(n, 7 + k));
   }
   size_t next = 0;
   for (auto _ : state) {
      std::string out = fp.Normalize(paths[next]);
      benchmark::DoNotOptimize(out);
      next = next + 1 == paths.size() ? 0 : next + 1;
   }
}

BENCHMARK(BM_Normalize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

const int kMaxBenchVMs = 200;
/*
 * The paths a VM watches, relative to its VM path, and whether below them
 * too (as cui::VM's own list has them); the host's subtree is the 27th.
 */
const struct {
   const char *path;
   bool subtree;
} kVMWatches[] = {
   {"ryx/cfgVersion/", false}, {"ryx/cfgState/val/name/", false},
   {"ryx/cfgState/val/annotation/", false}, {"ryx/cfgState/val/powerType/", true},
   {"ryx/execState/val/", false}, {"ryx/cfgState/val/guestOS/", false},
   {"guest/caps/openUrl/", false}, {"guest/caps/resolutionSet/", false},
   {"ryx/guestTools/installState/val/", false}, {"ryx/cfgState/val/inVMTeam/", false},
   {"ryx/remDev/", true}, {"ryx/cfgState/val/dev/", true}, {"ryx/connections/", true},
   {"ryx/localMksOwner/", false}, {"ryx/usbDev/", true}, {"mks/present/", false},
   {"ryx/execState/new/", false}, {"ryx/chkptState/new/", false}, {"ryx/cfgState/new/", false},
   {"ryx/cfgState/val/", true}, {"ryx/upgradeJob/", false}, {"status/", false},
   {"ryx/cfgVersion/", false}, {"ryxDisconnectError/", false}, {"snapshot/current/", false},
   {"ryx/hwVersion/", false}};

/* The model's world: a Linux host and its 200 registered VMs, made once. */
typedef ModelDb ModelWorld;

ModelWorld *gModelWorld = nullptr;

ModelWorld &
TheModelWorld()
{
   if (gModelWorld == nullptr) {
      gModelWorld = new ModelWorld;
      gModelWorld->Open(kMaxBenchVMs);
   }
   return *gModelWorld;
}

void BM_ConstructVMs(benchmark::State &state)
{
   ModelWorld &v = TheModelWorld();
   int n = (int)state.range(0);
   std::vector<std::string> paths;
   for (int k = 1; k <= n; k++) {
      paths.push_back("/vm/#" + std::to_string(k) + "/");
   }
   std::vector<cui::VM *> vms(n);
   for (auto _ : state) {
      for (int k = 0; k < n; k++) {
         vms[k] = new cui::VM(v.ctx, paths[k], &v.dlgs, v.host);
      }
      state.PauseTiming();
      for (int k = 0; k < n; k++) {
         delete vms[k];
      }
      state.ResumeTiming();
   }
}

/*
 * The same watches as raw registrations, each VM's on a plain context of
 * its own cloned from the manager's as the VM's is; removed untimed.
 */
void BM_RawVMRegistrations(benchmark::State &state)
{
   ModelWorld &v = TheModelWorld();
   int n = (int)state.range(0);
   std::vector<std::pair<std::string, uint32_t>> abs;
   for (int k = 1; k <= n; k++) {
      std::string vm = "/vm/#" + std::to_string(k) + "/";
      for (const auto &w : kVMWatches) {
         abs.emplace_back(vm + w.path, w.subtree ? TARN_CB_RECURSIVE : 0);
      }
      abs.emplace_back("/host2/#1/", 0);
   }
   std::vector<int> data(abs.size());
   std::vector<TarnCtx *> ctxs(n);
   const size_t per = abs.size() / n;
   for (auto _ : state) {
      for (int k = 0; k < n; k++) {
         Tarn_CloneCtx(v.ctx.GetTarnCtx(), 9, &ctxs[k]);
         for (size_t i = k * per; i < (k + 1) * per; i++) {
            Tarn_RegisterCallback(ctxs[k], abs[i].first.c_str(), abs[i].second, &data[i]);
         }
      }
      state.PauseTiming();
      for (TarnCtx *c : ctxs) {
         Tarn_FreeCtx(c);
      }
      state.ResumeTiming();
   }
}

BENCHMARK(BM_ConstructVMs)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_RawVMRegistrations)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

/*
 * Two more VMs of the same database, powered off and snapshots allowed,
 * with 6 and 60 devices: groups of an IDE disk, a SCSI disk, a CD-ROM, a
 * network adapter, a floppy and a sound card, every disk kept in files.
 */
const char *const kDeviceVMs[] = {"/vm/#201/", "/vm/#202/"};
cui::VM *gDeviceVMs[2] = {nullptr, nullptr};

cui::VM *
DeviceVM(int devices)
{
   int which = devices == 6 ? 0 : 1;
   if (gDeviceVMs[which] != nullptr) {
      return gDeviceVMs[which];
   }
   ModelWorld &v = TheModelWorld();
   const std::string vm = kDeviceVMs[which];
   const char *const kGroup[][3] = {
      {"ideDev", "disk", "file"}, {"scsiDev", "disk", "file"}, {"ideDev", "cdrom", "device"},
      {"nic", nullptr, "nat"},    {"floppy", nullptr, "image"}, {"audio", nullptr, nullptr}};
   Tarn_BeginTransaction(v.plain);
   Tarn_Set(v.plain, (vm + "cfgPath/").c_str(), ("/vms/devices" + std::to_string(devices) + ".ryx").c_str());
   Tarn_Set(v.plain, (vm + "host/").c_str(), "/host2/#1/");
   Tarn_Set(v.plain, (vm + "ryx/cfgVersion/").c_str(), "8");
   Tarn_Set(v.plain, (vm + "ryx/cfgState/val/name/").c_str(), "devices");
   Tarn_Set(v.plain, (vm + "ryx/execState/val/").c_str(), "poweredOff");
   Tarn_Set(v.plain, (vm + "status/").c_str(), "stopped");
   for (int i = 0; i < devices; i++) {
      const auto &g = kGroup[i % 6];
      std::string d = vm + "ryx/cfgState/val/dev/#" + std::to_string(i + 1) + "/";
      std::string cls = d + "class/" + g[0] + "/";
      Tarn_Set(v.plain, (d + "key/").c_str(), ("dev" + std::to_string(i)).c_str());
      Tarn_Set(v.plain, (d + "class/").c_str(), g[0]);
      if (g[1] != nullptr) {
         Tarn_Set(v.plain, (cls + "subclass/").c_str(), g[1]);
         Tarn_Set(v.plain, (cls + "subclass/" + g[1] + "/hostif/").c_str(), g[2]);
      } else if (g[2] != nullptr) {
         Tarn_Set(v.plain, (cls + "hostif/").c_str(), g[2]);
      }
   }
   Tarn_EndTransaction(v.plain, TRUE);
   gDeviceVMs[which] = new cui::VM(v.ctx, vm, &v.dlgs, v.host);
   return gDeviceVMs[which];
}

void BM_DeviceChecks(benchmark::State &state)
{
   cui::VM *vm = DeviceVM((int)state.range(0));
   if (vm->GetDevicesOfType(15).size() != (size_t)state.range(0) / 3) {
      state.SkipWithError("wrong disks");
      return;
   }
   for (auto _ : state) {
      int code = -1;
      bool raw = vm->HasRawDisk();
      bool clone = vm->CanClone(0, 0, &code);
      if (raw || !clone || code != 0) {
         state.SkipWithError("wrong answer");
         break;
      }
   }
}

BENCHMARK(BM_DeviceChecks)->Arg(6)->Arg(60)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 50;
   for (const char *rows : {"100", "200"}) {
      std::string ours = std::string("BM_GuestOSByKey/") + rows;
      std::string what = std::string("GetGuestOSInfoByKey, last of ") + rows + " rows";
      Ratio(what.c_str(), ours.c_str(), ("BM_PlainTarnLookup/" + std::string(rows)).c_str(), w, 1.5);
      Ratio((what + ", no walk").c_str(), ours.c_str(),
            ("BM_RawTarnCompareGet/" + std::string(rows)).c_str(), w);
   }
   Ratio("GetGuestOSInfoByKey, 200 rows against 100", "BM_GuestOSByKey/200", "BM_GuestOSByKey/100",
         w, 2.5);
   Ratio("Normalize, 10,000 components against 1,000", "BM_Normalize/10000", "BM_Normalize/1000",
         w, 12);
   Ratio("200 VMs constructed against 20", "BM_ConstructVMs/200", "BM_ConstructVMs/20", w, 12);
   Ratio("200 VMs against their raw registrations", "BM_ConstructVMs/200",
         "BM_RawVMRegistrations/200", w, 2);
   Ratio("20 VMs against their raw registrations", "BM_ConstructVMs/20",
         "BM_RawVMRegistrations/20", w, 2);
   Ratio("HasRawDisk and CanClone, 60 devices against 6", "BM_DeviceChecks/60", "BM_DeviceChecks/6", w,
         12);
   /* A leak report at exit would end the process before stdout is flushed. */
   for (cui::VM *&vm : gDeviceVMs) {
      delete vm;
      vm = nullptr;
   }
   if (gModelWorld != nullptr) {
      gModelWorld->Close();
      delete gModelWorld;
   }
   for (auto &kv : AllGuestDbs()) {
      kv.second.host = tarn::CtxRef();
      Tarn_FreeCtx(kv.second.atHost);
      Tarn_FreeCtx(kv.second.plain);
      Tarn_ReleaseDb(kv.second.db);
   }
   benchmark::Shutdown();
   return 0;
}
