/*
 * Following the current tab: each page switch takes the old tab's action
 * and UI groups out of the UI manager and puts the new one's in.  The
 * switches 181 to 200 between two tabs against the first 20: merge ids,
 * groups and handlers must not pile up, so about 1x.  The console runs
 * whole (desktop mode, the local host) with the benchmark inside its loop.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "dict/preference.h"
#include "ipc/ipc.h"
#include "lui/sig_zeli.h"
#include "lui/utils.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "thread/vthread.h"
#include "user/log.h"
#include "zeliLinux/app.h"
#include "zeliLinux/tabManager.h"

namespace {

const int kBatch = 20;
int switches = 0;

void Switch(ui::App &app)
{
   ui::TabManager *tabs = app.GetTabManager();
   tabs->set_current_page(tabs->get_current_page() == 0 ? 1 : 0);
   switches++;
}

void BM_FirstSwitches(benchmark::State &state)
{
   for (auto _ : state) {
      Switch(*ui::App::Get());
   }
}

void BM_LaterSwitches(benchmark::State &state)
{
   while (switches < 200 - kBatch) {
      Switch(*ui::App::Get());
   }
   for (auto _ : state) {
      Switch(*ui::App::Get());
   }
}

BENCHMARK(BM_FirstSwitches)->Iterations(kBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterSwitches)->Iterations(kBatch)->Unit(benchmark::kMicrosecond);

gboolean RunBenchmarks(gpointer)
{
   ui::App *app = ui::App::Get();
   if (app == nullptr || Gtk::Main::level() < 1 || app->GetTabManager() == nullptr) {
      return TRUE;
   }
   // A second tab to switch to.
   app->GetTabManager()->AddHostTab(nullptr, false);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   Ratio("tab switches 181-200 against 1-20", "BM_LaterSwitches/iterations:20",
         "BM_FirstSwitches/iterations:20", 40, 1.5);
   app->Quit();
   return FALSE;
}

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_zeliShell needs a display\n");
      return 77;
   }
   peers::TempDir dir;
   std::string home = dir.path + "/home";
   mkdir(home.c_str(), 0700);
   mkdir((home + "/.qarsen").c_str(), 0700);
   std::ofstream(dir.path + "/config") << "libdir = \"" << ZELI_BENCH_LIBDIR << "\"\n";
   std::ofstream(home + "/.qarsen/preferences") << "gui.dravelMode = \"TRUE\"\n";
   setenv("HOME", home.c_str(), 1);
   setenv("TMPDIR", dir.path.c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (dir.path + "/config").c_str(), 1);

   ui::InitProcess();

   benchmark::Initialize(&argc, argv);
   g_idle_add(RunBenchmarks, nullptr);
   char name[] = "qarsen-console";
   char *args[] = {name, nullptr};
   int appArgc = 1;
   char **appArgv = args;
   {
      ui::App app(appArgc, appArgv);
      Sig_StopTimer();
   }
   return 0;
}
