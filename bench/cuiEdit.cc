/*
 * Loading a device list (DeviceListBase::LoadEntries) against what it
 * stands on, measured in one run:
 *
 *  - 600 serial-port entries against 60 in a list whose maximum holds
 *    them: one device per entry, so linear, about 10x (at most 12x);
 *  - each size against the raw Tarn calls of the same work on a plain
 *    context at the configuration root: the two parent steps from the
 *    class subtree to the entry, and the reads of class/, key/, ix/,
 *    media/, the start-connected flag (by the list and again by the
 *    removable mixin), hostif/ once per backend and the pipe's three
 *    keys: at most 2x.  Beyond the raw reads the list makes and destroys
 *    one device object per entry, with its signal and display name.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "../tests/peers/serverTrees.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vmEditable.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace {

const char kCfgRoot[] = "/vm/#1/ryx/cfgState/val/";
const int kMaxEntries = 600;

struct BenchEditable : cui::VMEditable {
   explicit BenchEditable(cui::Host *h) : cui::VMEditable(h) {}
   void Load() override { powerState = POWERED_OFF; }
   void Save(const sigc::slot<void> &done, const cui::ErrorSlot &) override { done(); }
   bool IsOutOfDate() override { return false; }
};

struct EditDb {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;   /* current path the configuration root */
   tarn::CtxRef app;
   tarn::CtxRef cfg;
   cui::Host *host = nullptr;
   BenchEditable *edit = nullptr;
   std::vector<std::string> classPaths;   /* in table order */
};

EditDb *gEditDb = nullptr;

EditDb &
TheEditDb()
{
   if (gEditDb != nullptr) {
      return *gEditDb;
   }
   gEditDb = new EditDb;
   EditDb &e = *gEditDb;
   int level = 0;
   Tarn_AllocDb(&e.db);
   VmhsSchema_DeclProvider(e.db, &level);
   Tarn_AllocCtx(e.db, &e.plain);
   Tarn_BeginTransaction(e.plain);
   peers::FillHostDetails(e.plain, peers::ServerTrees());
   for (int i = 1; i <= kMaxEntries; i++) {
      std::string d = std::string(kCfgRoot) + "dev/#" + std::to_string(i) + "/";
      std::string s = d + "class/serial/";
      Tarn_Set(e.plain, (d + "present/").c_str(), "1");
      Tarn_Set(e.plain, (d + "class/").c_str(), "serial");
      Tarn_Set(e.plain, (d + "key/").c_str(), ("serial" + std::to_string(i - 1)).c_str());
      Tarn_Set(e.plain, (d + "media/").c_str(), "removable");
      Tarn_Set(e.plain, (d + "media/removable/startConnected/").c_str(), i % 2 ? "1" : "0");
      Tarn_Set(e.plain, (s + "ix/").c_str(), std::to_string(i - 1).c_str());
      Tarn_Set(e.plain, (s + "hostif/").c_str(), "pipe");
      Tarn_Set(e.plain, (s + "hostif/pipe/filePath/").c_str(), ("/tmp/com" + std::to_string(i)).c_str());
      Tarn_Set(e.plain, (s + "hostif/pipe/endPoint/").c_str(), i % 2 ? "client" : "server");
      Tarn_Set(e.plain, (s + "hostif/pipe/tryNoRxLoss/").c_str(), "1");
   }
   Tarn_EndTransaction(e.plain, TRUE);
   Tarn_SetCurrentPath(e.plain, kCfgRoot);
   e.app = tarn::CtxRef(new tarn::Context(e.db, nullptr, nullptr));
   cui::SetCtx(&e.app);
   e.host = new cui::Host(nullptr, e.app, "/host2/#1/");
   e.edit = new BenchEditable(e.host);
   e.edit->Load();
   e.cfg = e.app->Clone(9);
   e.cfg->SetCurrentPath(kCfgRoot);
   /* Elements walk in the order of their names ("#10" before "#2"), as a listing gives them. */
   for (tarn::ArrayIterator it = e.cfg["dev/#/"].Begin(); it; ++it) {
      e.classPaths.push_back(*it + "class/serial/");
   }
   return e;
}

void BM_LoadEntries(benchmark::State &state)
{
   EditDb &e = TheEditDb();
   int n = (int)state.range(0);
   std::vector<std::string> paths(e.classPaths.begin(), e.classPaths.begin() + n);
   cui::vmdevice::DeviceList<cui::vmdevice::Serial> list(e.edit, cui::vmdevice::DEVICE_SERIAL, kMaxEntries);
   for (auto _ : state) {
      list.LoadEntries(e.cfg, paths);
      benchmark::DoNotOptimize(list.GetDevices().data());
   }
   if (list.GetDevices().size() != (size_t)n) {
      state.SkipWithError("entries were not loaded");
   }
}

void BM_RawEntryReads(benchmark::State &state)
{
   EditDb &e = TheEditDb();
   int n = (int)state.range(0);
   std::vector<std::string> paths(e.classPaths.begin(), e.classPaths.begin() + n);
   static const char *const kEntryKeys[] = {"key/", "media/", "media/removable/startConnected/",
                                            "media/removable/startConnected/"};
   static const char *const kClassKeys[] = {"ix/", "hostif/", "hostif/", "hostif/", "hostif/pipe/filePath/",
                                            "hostif/pipe/endPoint/", "hostif/pipe/tryNoRxLoss/"};
   char parent[TARN_PATH_SIZE], entry[TARN_PATH_SIZE], buf[256];
   for (auto _ : state) {
      for (const std::string &c : paths) {
         Tarn_GetParent(e.plain, c.c_str(), parent);
         Tarn_GetParent(e.plain, parent, entry);
         std::string en = entry;
         Tarn_Get(e.plain, (en + "class/").c_str(), buf, sizeof buf);
         std::string cl = en + "class/" + buf + "/";
         for (const char *k : kEntryKeys) {
            Tarn_Get(e.plain, (en + k).c_str(), buf, sizeof buf);
         }
         for (const char *k : kClassKeys) {
            Tarn_Get(e.plain, (cl + k).c_str(), buf, sizeof buf);
            benchmark::DoNotOptimize(buf[0]);
         }
      }
   }
}

}  // namespace

BENCHMARK(BM_LoadEntries)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_RawEntryReads)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 50;
   Ratio("LoadEntries, 600 entries against 60", "BM_LoadEntries/600", "BM_LoadEntries/60", w, 12);
   Ratio("LoadEntries of 60 against its raw Tarn reads", "BM_LoadEntries/60", "BM_RawEntryReads/60", w, 2);
   Ratio("LoadEntries of 600 against its raw Tarn reads", "BM_LoadEntries/600", "BM_RawEntryReads/600", w, 2);
   /* A leak report at exit would end the process before stdout is flushed. */
   if (gEditDb != nullptr) {
      delete gEditDb->edit;
      delete gEditDb->host;
      gEditDb->cfg = tarn::CtxRef();
      gEditDb->app = tarn::CtxRef();
      Tarn_FreeCtx(gEditDb->plain);
      Tarn_ReleaseDb(gEditDb->db);
      delete gEditDb;
   }
   return 0;
}
