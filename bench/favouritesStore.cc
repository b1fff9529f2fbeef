/*
 * The favourites store on the favourites list manager.  Reload (into an
 * empty store, as at start-up) of a nested tree (ten to a folder, folders
 * inside folders) of 200, 2000 and 4000 items against a plain read of the same items' keys through the
 * same context: the load adds a constant cost per item, so it grows as
 * the read does (the database's own lookups grow a little faster than
 * the items), about 10x from 200 to 2000 and 2x from 2000 to 4000, and
 * stays within 3x the read.  A commit (one request, timeout to answer,
 * that changes nothing) of N rows against one transaction writing the
 * same keys of N items into new elements; shown beside it, a commit after
 * a rename (the manager rewrites the file) and the removal of the N items
 * in one transaction, which the request layer does with the request's
 * entry once it is answered.  Needs a display.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "benchDlgMgr.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/prefs.h"
#include "cui/team.h"
#include "cui/vmMgr.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "vmlist/vmlist.h"
#include "vmlistmgr/vmlistmgr.h"
#include "zeliLinux/inventory/favouritesStore.h"
#include "zeliLinux/inventory/host.h"
#include "../tests/peers/serverTrees.h"

namespace {

const int kFanOut = 10;
const char kRoot[] = "/host2/#1/";

/* One for the process: each call of TarnPoll_GetGtkPoll starts its registrations afresh. */
ITarnPoll *Poll()
{
   static ITarnPoll *poll = TarnPoll_GetGtkPoll();
   return poll;
}

/* A host that opens nothing. */
class BenchHost : public ui::Host {
public:
   BenchHost(cui::DlgMgr *dlgs, const tarn::CtxRef &ctx)
      : cui::Host(nullptr, ctx, kRoot), ui::Host(dlgs, nullptr, ctx, kRoot)
   {
   }
   void OpenVM(const std::string &, const std::string &, const cui::ErrorSlot &, const VMSlot &,
               const TeamSlot &, const ui::OpenOptions &) override
   {
   }
   void ShowOpenDlg() override {}
};

/*
 * Item i (from 1) stands in item (i - 1) / 10 (0: the top level), so the
 * first n / 10 items are folders and the rest VMs.
 */
std::string Content(int n)
{
   std::string s;
   char line[512];
   for (int i = 1; i <= n; i++) {
      int parent = (i - 1) / kFanOut;
      int ix = (i - 1) % kFanOut;
      if (i * kFanOut + 1 <= n) {
         snprintf(line, sizeof line,
                  "vmlist%d.config = \"folder%d\"\nvmlist%d.Type = \"2\"\nvmlist%d.DisplayName = \"Folder %d\"\n"
                  "vmlist%d.ItemID = \"%d\"\nvmlist%d.ParentID = \"%d\"\nvmlist%d.SeqID = \"%d\"\n",
                  i, i, i, i, i, i, i, i, parent, i, ix);
      } else {
         snprintf(line, sizeof line,
                  "vmlist%d.config = \"/vms/vm%d/vm%d.ryx\"\nvmlist%d.DisplayName = \"Machine %d\"\n"
                  "vmlist%d.ItemID = \"%d\"\nvmlist%d.ParentID = \"%d\"\nvmlist%d.SeqID = \"%d\"\n"
                  "vmlist%d.VmPath = \"/vm/#x%d/\"\nvmlist%d.CfgVersion = \"8\"\n",
                  i, i, i, i, i, i, i, i, parent, i, ix, i, i, i);
      }
      s += line;
   }
   return s;
}

struct World {
   std::string home;
   TarnDb *db = nullptr;
   tarn::CtxRef ctx;
   tarnLayout::rpc::Mgr *rpc = nullptr;
   cui::Prefs *prefs = nullptr;
   NoDlgMgr dlgs;
   cui::VMMgr *vms = nullptr;
   cui::TeamMgr *teams = nullptr;
   BenchHost *host = nullptr;
   VmListMgr *mgr = nullptr;
   Glib::RefPtr<ui::FavouritesStore> store;
   int items = 0;

   bool Open()
   {
      char tmpl[] = "/var/tmp/qarsen-favouritesStore-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         return false;
      }
      home = tmpl;
      setenv("HOME", home.c_str(), 1);
      mkdir((home + "/.qarsen").c_str(), 0700);
      int level = 0;
      TarnCtx *plain = nullptr;
      if (Tarn_AllocDb(&db) != TARN_S_OK || VmhsSchema_DeclProvider(db, &level) < 0 ||
          Tarn_AllocCtx(db, &plain) != TARN_S_OK) {
         return false;
      }
      Tarn_BeginTransaction(plain);
      peers::ServerTrees trees;
      trees.vms = 0;
      peers::FillServerTrees(plain, trees);
      peers::FillHostDetails(plain, trees);
      Tarn_EndTransaction(plain, TRUE);
      Tarn_FreeCtx(plain);
      ctx = tarn::CtxRef(new tarn::Context(db, Poll(), nullptr));
      cui::SetCtx(&ctx);
      rpc = new tarnLayout::rpc::Mgr(ctx);
      cui::SetRpcMgr(rpc);
      prefs = new cui::Prefs;
      cui::SetPrefs(prefs);
      vms = new cui::VMMgr(nullptr, &dlgs);
      cui::SetVMMgr(vms);
      teams = new cui::TeamMgr(&dlgs);
      cui::SetTeamMgr(teams);
      host = new BenchHost(&dlgs, ctx);
      return true;
   }

   /* The manager started again on a file of n items, and a store made on it. */
   bool Use(int n)
   {
      if (items == n) {
         return true;
      }
      store.reset();
      VmListMgr_Free(mgr);
      mgr = nullptr;
      items = 0;
      try {
         ctx["/user/vmlistState/val/"].Unset();
      } catch (const tarn::Error &) {
         // Not declared before the first start.
      }
      std::string file = home + "/.qarsen/favorites.ryls";
      FILE *f = fopen(file.c_str(), "w");
      if (f == nullptr) {
         return false;
      }
      std::string text = Content(n);
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
      if (VmListMgr_Init(db, Poll(), &mgr) != TARN_S_OK) {
         return false;
      }
      store = ui::FavouritesStore::create(host);
      // The load's write-back, which renumbers nothing here.
      Settle();
      items = n;
      return true;
   }

   /* Runs the loop until no request of the store is out and nothing else is ready. */
   void Settle()
   {
      for (;;) {
         while (g_main_context_iteration(nullptr, FALSE)) {
         }
         if (!ctx->IsSet("/user/vmlistState/new/") || (std::string)ctx["/user/vmlistState/new/"] == "") {
            bool more = g_main_context_iteration(nullptr, FALSE);
            if (!more) {
               return;
            }
         } else {
            g_main_context_iteration(nullptr, TRUE);
         }
      }
   }

   void Close()
   {
      store.reset();
      VmListMgr_Free(mgr);
      delete host;
      delete teams;
      delete vms;
      delete prefs;
      delete rpc;
      ctx = tarn::CtxRef();
      Tarn_ReleaseDb(db);
      std::string cmd = "rm -rf '" + home + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "could not remove %s\n", home.c_str());
      }
   }
};

World *gWorld = nullptr;

World &TheWorld()
{
   if (gWorld == nullptr) {
      gWorld = new World;
      if (!gWorld->Open()) {
         fprintf(stderr, "bench: the world did not open\n");
      }
   }
   return *gWorld;
}

/* The keys of an item of type that a load reads, type/ aside. */
std::vector<const char *> ItemKeys(const std::string &type)
{
   std::vector<const char *> keys = {"present/", "id/", "ix/", "parentID/"};
   if (type == "folder") {
      keys.insert(keys.end(), {"type/folder/name/", "type/folder/expanded/"});
   } else {
      keys.insert(keys.end(), {"type/vm/name/", "type/vm/cfgPath/", "type/vm/dest/", "type/vm/user/",
                               "type/vm/vmPath/", "type/vm/isClone/", "type/vm/cfgVersion/"});
   }
   return keys;
}

bool Ready(benchmark::State &state)
{
   if (!TheWorld().Use((int)state.range(0))) {
      state.SkipWithError("set-up failed");
      return false;
   }
   return true;
}

/* Reload of an empty store, as at start-up; the rows of the last one are cleared untimed. */
void BM_Reload(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   for (auto _ : state) {
      state.PauseTiming();
      TheWorld().store->clear();
      state.ResumeTiming();
      TheWorld().store->Reload();
   }
   // The write-back the last load scheduled.
   TheWorld().Settle();
}

/* Every key a load reads, through the same context, in array order. */
void BM_PlainRead(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   tarn::CtxRef ctx = cui::NewCtx();
   ctx->SetCurrentPath("/user/vmlistState/");
   const std::vector<const char *> folderKeys = ItemKeys("folder"), vmKeys = ItemKeys("vm");
   size_t got = 0;
   for (auto _ : state) {
      for (tarn::ArrayIterator it = ctx["val/item/#/"].Begin(); it; ++it) {
         std::string el = *it;
         std::string type = ctx[el + "type/"];
         for (const char *k : type == "folder" ? folderKeys : vmKeys) {
            got += ((std::string)ctx[el + k]).size();
         }
      }
   }
   benchmark::DoNotOptimize(got);
}

/* One commit to its answer; the rows are what is stored, so the file stays. */
void BM_Commit(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   for (auto _ : state) {
      TheWorld().store->ScheduleCommit();
      TheWorld().Settle();
   }
}

/* The same after a rename of one folder: the manager rewrites its entry in the file. */
void BM_CommitRename(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Glib::RefPtr<ui::favouritesTypes::Record> first = TheWorld().store->GetRecord(TheWorld().store->children().begin());
   int n = 0;
   for (auto _ : state) {
      first->Rename("Renamed " + std::to_string(++n));
      TheWorld().Settle();
   }
}

/*
 * The keys of every item written, in one transaction of the same
 * context, into new elements (taken out again untimed).
 */
void BM_Transaction(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   tarn::CtxRef ctx = cui::NewCtx();
   ctx->SetCurrentPath("/user/vmlistState/");
   struct Item {
      std::string type;
      std::vector<std::pair<std::string, std::string>> keys;
   };
   std::vector<Item> items;
   for (tarn::ArrayIterator it = ctx["val/item/#/"].Begin(); it; ++it) {
      std::string el = *it;
      Item item;
      item.type = (std::string)ctx[el + "type/"];
      for (const char *k : ItemKeys(item.type)) {
         item.keys.emplace_back(k, ctx[el + k]);
      }
      items.push_back(item);
   }
   bool timeUnset = state.range(1) != 0;
   for (auto _ : state) {
      if (timeUnset) {
         state.PauseTiming();
      }
      ctx->BeginTransaction();
      for (size_t i = 0; i < items.size(); i++) {
         std::string el = "val/item/#b" + std::to_string(i + 1) + "/";
         ctx[el + "type/"] = items[i].type;
         for (const auto &k : items[i].keys) {
            ctx[el + k.first] = k.second;
         }
      }
      ctx->EndTransaction(true);
      if (timeUnset) {
         state.ResumeTiming();
      } else {
         state.PauseTiming();
      }
      ctx->BeginTransaction();
      for (size_t i = 0; i < items.size(); i++) {
         ctx["val/item/#b" + std::to_string(i + 1) + "/"].Unset();
      }
      ctx->EndTransaction(true);
      if (!timeUnset) {
         state.ResumeTiming();
      }
   }
}

BENCHMARK(BM_Reload)->Arg(200)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_PlainRead)->Arg(200)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Commit)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CommitRename)->Arg(SmokeOr(200, 2000))->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Transaction)->Args({200, 0})->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_favouritesStore needs a display\n");
      return 77;
   }
   Gtk::Main kit(argc, argv);
   InitializeInterleaved(argc, argv);
   Log_SetQuietWarnings(TRUE);
   VmList_Init();
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 52;
   Ratio("Reload, 2000 against 200 items (about 10x)", "BM_Reload/2000", "BM_Reload/200", w, 10 * 1.25);
   Ratio("Reload against the plain read, 200 items", "BM_Reload/200", "BM_PlainRead/200", w, 3);
   Ratio("Reload against the plain read, 2000 items", "BM_Reload/2000", "BM_PlainRead/2000", w, 3);
   Ratio("Plain read, 2000 against 200 items", "BM_PlainRead/2000", "BM_PlainRead/200", w);
   {
      auto &t = Times();
      const char *r2 = "BM_Reload/2000", *r1 = "BM_Reload/200", *p2 = "BM_PlainRead/2000", *p1 = "BM_PlainRead/200";
      if (t.count(r2) && t.count(r1) && t.count(p2) && t.count(p1) && t[r1] > 0 && t[p1] > 0 && t[p2] > 0) {
         double g = (t[r2] / t[r1]) / (t[p2] / t[p1]);
         printf("%-*s %6.2fx of the plain read's growth (target <= 1.25x)%s\n", w,
                "Reload's growth, 2000 against 200 items", g, g <= 1.25 ? "" : "  OVER TARGET");
      }
   }
   Ratio("Reload, 4000 against 2000 items (about 2x)", "BM_Reload/4000", "BM_Reload/2000", w, 2 * 1.25);
   Ratio("Plain read, 4000 against 2000 items", "BM_PlainRead/4000", "BM_PlainRead/2000", w);
   Ratio("Commit against one transaction, 200 items", "BM_Commit/200", "BM_Transaction/200/0", w, 3);
   Ratio("Commit against one transaction, 2000 items", "BM_Commit/2000", "BM_Transaction/2000/0", w, 3);
   Ratio("Commit after a rename, 2000 items", "BM_CommitRename/2000", "BM_Transaction/2000/0", w);
   Ratio("Taking the 2000 items out again, in one transaction", "BM_Transaction/2000/1", "BM_Transaction/2000/0", w);
   if (gWorld != nullptr) {
      gWorld->Close();
      delete gWorld;
   }
   return 0;
}
