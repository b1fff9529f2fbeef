/*
 * Following the current tab: each page switch takes the old tab's action
 * and UI groups out of the UI manager and puts the new one's in, and
 * rebuilds the "Tabs" menu.  The switches 181 to 200 between two tabs
 * against the first 20: merge ids, groups and handlers must not pile up,
 * so about 1x.  A switch with 50 tabs against one with 2: the menu's
 * rebuild is linear in the tabs (at most about 60x).
 *
 * Then the idle cost: how often the main loop wakes while nothing blinks
 * (only the signal layer's 100 ms dispatch timer), and how many more
 * wakes a blinking power action and a tab's name blinking for its
 * waiting dialog cost (at most two a second each: one timer of 500 ms,
 * nothing polling).
 *
 * The console runs whole (desktop mode, the local host) with the
 * benchmark inside its loop.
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
#include "zeliLinux/shell/app.h"
#include "zeliLinux/views/dlgMgrTab.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/shell/window.h"

namespace {

// A smoke run switches a few times, with few tabs, and watches the loop briefly.
const int kBatch = SmokeOr(1, 20);
const int kSwitches = SmokeOr(2, 200);
const int kTabs = SmokeOr(3, 50);
const int kIdleMs = SmokeOr(100, 3000);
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
   while (switches < kSwitches - kBatch) {
      Switch(*ui::App::Get());
   }
   for (auto _ : state) {
      Switch(*ui::App::Get());
   }
}

void BM_SwitchesWith50Tabs(benchmark::State &state)
{
   ui::TabManager *tabs = ui::App::Get()->GetTabManager();
   while (tabs->get_n_pages() < kTabs) {
      tabs->AddHostTab(nullptr, false);
   }
   for (auto _ : state) {
      Switch(*ui::App::Get());
   }
}

BENCHMARK(BM_FirstSwitches)->Iterations(kBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterSwitches)->Iterations(kBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchesWith50Tabs)->Iterations(kBatch)->Unit(benchmark::kMicrosecond);

/* The main loop's wake-ups: every poll that slept; a poll that may not sleep continues the last wake. */
GPollFunc realPoll = nullptr;
int wakes = 0;

gint CountingPoll(GPollFD *fds, guint n, gint timeout)
{
   gint r = realPoll(fds, n, timeout);
   wakes += timeout != 0;
   return r;
}

/* Wake-ups per second of the main loop left to itself for ms. */
double WakesPerSecond(int ms)
{
   GMainContext *ctx = g_main_context_default();
   while (g_main_context_iteration(ctx, FALSE)) {
   }
   wakes = 0;
   bool over = false;
   g_timeout_add(ms, [](gpointer p) -> gboolean {
      *static_cast<bool *>(p) = true;
      return FALSE;
   }, &over);
   gint64 start = g_get_monotonic_time();
   while (!over) {
      g_main_context_iteration(ctx, TRUE);
   }
   double secs = (g_get_monotonic_time() - start) / 1e6;
   return (wakes - 1) / secs;   // the end of the measurement wakes it once
}

/* A tab whose dialog waits while another tab is current: its name blinks. */
struct WaitingTab : ui::DlgMgrTab {
   explicit WaitingTab(Gtk::Window &window) : DlgMgrTab(window, new ui::TabLabel, "/HostTabPopup", false) {}
   void Close(bool, const cui::ErrorSlot &) override {}
};

void IdleCost(ui::App &app)
{
   realPoll = g_main_context_get_poll_func(g_main_context_default());
   g_main_context_set_poll_func(g_main_context_default(), CountingPoll);
   const int ms = kIdleMs;
   double quiet = WakesPerSecond(ms);

   Glib::RefPtr<ui::PowerAction> power =
      ui::PowerAction::create("BenchPowerAction", "zeli_power-on_", "", "a", "b", "c", "d", "e");
   power->SetState(2);
   double blinkingPower = WakesPerSecond(ms);
   power->SetState(3);
   power.reset();

   ui::TabManager *tabs = app.GetTabManager();
   WaitingTab *tab = Gtk::manage(new WaitingTab(*app.GetMainWindow()));
   tab->show();
   tabs->append_page(*tab, *tab->GetLabel());
   tabs->set_current_page(0);
   tab->NewInfo("Waiting", "");
   double blinkingLabel = WakesPerSecond(ms);

   g_main_context_set_poll_func(g_main_context_default(), realPoll);
   // The signal layer's 100 ms dispatch timer wakes the loop whatever else happens.
   printf("%-44s %6.2f per second (the signal layer's timer: 10)\n", "main loop wakes, nothing blinking", quiet);
   printf("%-44s %6.2f more per second (target at most 2)%s\n", "main loop wakes, a power action blinking",
          blinkingPower - quiet, blinkingPower - quiet > 2.2 ? "  OVER" : "");
   printf("%-44s %6.2f more per second (target at most 2)%s\n", "main loop wakes, a tab name blinking",
          blinkingLabel - quiet, blinkingLabel - quiet > 2.2 ? "  OVER" : "");
}

gboolean RunBenchmarks(gpointer)
{
   ui::App *app = ui::App::Get();
   if (app == nullptr || Gtk::Main::level() < 1 || app->GetTabManager() == nullptr) {
      return TRUE;
   }
   // A second tab to switch to.
   app->GetTabManager()->AddHostTab(nullptr, false);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("tab switches 181-200 against 1-20", "BM_LaterSwitches/iterations:20",
         "BM_FirstSwitches/iterations:20", 44, 1.5);
   Ratio("a tab switch with 50 tabs against 2", "BM_SwitchesWith50Tabs/iterations:20",
         "BM_LaterSwitches/iterations:20", 44, 60);
   IdleCost(*app);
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
