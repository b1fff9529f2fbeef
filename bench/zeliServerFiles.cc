/*
 * The server file browser showing one listing of 1k and 10k entries (half
 * directories, half files, in the server's order, which is no order), on
 * a shown dialog, against appending the same rows to bare list stores of
 * the same columns, in one run:
 *
 *  - Listing against the bare stores, 10k entries: the rows are sorted
 *    once by collation keys and filled while the views are away from
 *    their stores, so the browser adds only n log n comparisons of short
 *    keys to the appends (at most 3x); a store sorted with views attached
 *    re-sorts and re-lays out the view row by row.
 *  - Listing, 10k entries against 1k: n log n, about 13x.
 *
 * Needs a display and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "pixmapPrefs.h"
#include "cui/prefs.h"
#include "zeliLinux/inventory/serverHost.h"
#include "zeliLinux/inventory/serverHostFileDlg.h"

namespace {

const char kDir[] = "/srv/vms";

/* The browser with its listing's way in. */
struct BenchBrowser : ui::ServerHostFileDlg {
   BenchBrowser(ui::ServerHost &host) : ServerHostFileDlg(host, kDir, "", 0) {}
   using ServerHostFileDlg::OnListDone;
};

struct World {
   BenchVMWorld world;
   cui::Prefs *prefs = nullptr;
   ui::ServerHost *host = nullptr;
   BenchBrowser *browser = nullptr;
};

World *gWorld = nullptr;

World &TheWorld()
{
   if (gWorld == nullptr) {
      gWorld = new World;
      gWorld->world.Open(0, [](TarnCtx *) {});
      gWorld->prefs = new cui::Prefs;
      cui::SetPrefs(gWorld->prefs);
      gWorld->host = new ui::ServerHost(&gWorld->world.dlgs, nullptr, gWorld->world.app, "/host2/#1/");
      gWorld->browser = new BenchBrowser(*gWorld->host);
      gWorld->browser->OnFirstShow();
      gWorld->browser->show();
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
   }
   return *gWorld;
}

/* n entries in no order: every other one a directory, names of a disk full of VMs. */
std::list<cui::Host::DirEntry> Entries(int n)
{
   std::vector<cui::Host::DirEntry> v;
   v.push_back({cui::Host::DirEntry::TYPE_DIR, "."});
   v.push_back({cui::Host::DirEntry::TYPE_DIR, ".."});
   for (int i = 0; i < n; i++) {
      bool dir = i % 2 == 0;
      std::string name = (i % 3 == 0 ? "Windows Server " : i % 3 == 1 ? "ubuntu-" : "Test VM ") + std::to_string(i * 7919 % 100003);
      v.push_back({dir ? cui::Host::DirEntry::TYPE_DIR : cui::Host::DirEntry::TYPE_FILE, dir ? name : name + ".ryx"});
   }
   std::shuffle(v.begin() + 2, v.end(), std::mt19937(42));
   return std::list<cui::Host::DirEntry>(v.begin(), v.end());
}

void BM_Listing(benchmark::State &state)
{
   World &w = TheWorld();
   std::list<cui::Host::DirEntry> entries = Entries(static_cast<int>(state.range(0)));
   for (auto _ : state) {
      w.browser->OnListDone(entries, kDir);
   }
}
BENCHMARK(BM_Listing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));

/* The same rows, in the listing's order, into stores of the browser's columns that nothing shows. */
void BM_BareListStore(benchmark::State &state)
{
   TheWorld();
   Gtk::TreeModelColumnRecord dirRecord, fileRecord;
   Gtk::TreeModelColumn<Glib::ustring> dirIcon, dirName, fileName;
   Gtk::TreeModelColumn<Pango::AttrList> dirAttributes;
   dirRecord.add(dirIcon);
   dirRecord.add(dirName);
   dirRecord.add(dirAttributes);
   fileRecord.add(fileName);
   Glib::RefPtr<Gtk::ListStore> dirs = Gtk::ListStore::create(dirRecord);
   Glib::RefPtr<Gtk::ListStore> files = Gtk::ListStore::create(fileRecord);
   std::list<cui::Host::DirEntry> entries = Entries(static_cast<int>(state.range(0)));
   for (auto _ : state) {
      dirs->clear();
      files->clear();
      for (const cui::Host::DirEntry &e : entries) {
         if (e.type == cui::Host::DirEntry::TYPE_FILE) {
            (*files->append())[fileName] = e.path;
         } else {
            Gtk::TreeRow row = *dirs->append();
            row[dirIcon] = "zeli_small_folder";
            row[dirName] = e.path;
         }
      }
   }
}
BENCHMARK(BM_BareListStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));

} // namespace

int main(int argc, char **argv)
{
   peers::TempDir home;
   if (int status = StartGtkWithDrawnPixmaps("bench_zeliServerFiles", home, ZELI_BENCH_LIBDIR)) {
      return status;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 52;
   Ratio("Listing against a bare list store, 10k entries", "BM_Listing/10000", "BM_BareListStore/10000", w, 3);
   Ratio("Listing against a bare list store, 1k entries", "BM_Listing/1000", "BM_BareListStore/1000", w);
   Ratio("Listing, 10k entries against 1k", "BM_Listing/10000", "BM_Listing/1000", w, 15);
   if (gWorld != nullptr) {
      delete gWorld->browser;
      delete gWorld->host;
      gWorld->world.Close();
      delete gWorld->prefs;
      delete gWorld;
   }
   Preference_Exit();
   return 0;
}
