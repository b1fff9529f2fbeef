/*
 * The network editor's canvas on the sample configuration (4 networks,
 * 2 host adapters) and on 5 and 10 networks with 20 host adapters, each
 * drawing up to the canvas's own update, in one run:
 *
 *  - A rebuild by a style change (the theme's colours swapped on the
 *    widget, every item made again, the device metrics measured once)
 *    against Clear and Populate alone on the same canvas: the measuring
 *    is a handful of texts for all networks, so within about 2x.
 *  - The rebuild on 10 networks against 5: every network makes its items
 *    once and nothing is measured per network, so linear: about 2x (at
 *    most 2.5x).
 *
 * Needs a display and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>

#include <map>
#include <memory>
#include <string>

#include "benchUtil.h"
#include "pixmapPrefs.h"
#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfigViewer.h"

namespace {

/* 0: the sample; else that many networks over 20 host adapters, with every kind of device. */
cui::KoblaEditable *
NetBenchConfig(int networks)
{
   static std::map<int, std::unique_ptr<cui::KoblaEditable>> made;
   std::unique_ptr<cui::KoblaEditable> &e = made[networks];
   if (e) {
      return e.get();
   }
   e.reset(new cui::KoblaEditable);
   if (networks == 0) {
      e->LoadSampleData();
      return e.get();
   }
   for (int i = 0; i < cui::KoblaEditable::kMaxHostAdapters; i++) {
      e->hostAdapters[e->hostAdapterCount++] = {"NIC " + std::to_string(i), i % 2 == 0};
   }
   for (int i = 0; i < networks; i++) {
      cui::KoblaNetwork *n = e->AddNetwork("Network " + std::to_string(i));
      if (i % 3 == 0) {
         n->AddBridge();
      } else {
         n->AddNAT();
         n->AddVA();
         n->AddDHCP()->SetEnabled(i % 2 == 0);
      }
   }
   return e.get();
}

/*
 * The canvas in a shown window, its style switched between two themes
 * that differ in their colours, so every switch is a real style change.
 */
struct NetBenchShown {
   Gtk::Window window;
   ui::NetConfig::Viewer *viewer;
   bool second = false;

   explicit NetBenchShown(int networks)
   {
      static bool parsed = false;
      if (!parsed) {
         gtk_rc_parse_string("style \"netBenchA\" { base[NORMAL] = \"#ffffff\" bg[NORMAL] = \"#dcdad5\" }\n"
                             "style \"netBenchB\" { base[NORMAL] = \"#f8f8f0\" bg[NORMAL] = \"#d0d0c8\" }\n"
                             "widget \"*.netBenchA\" style \"netBenchA\"\n"
                             "widget \"*.netBenchB\" style \"netBenchB\"\n");
         parsed = true;
      }
      window.set_default_size(600, 400);
      viewer = Gtk::manage(new ui::NetConfig::Viewer(NetBenchConfig(networks)));
      viewer->set_name("netBenchA");
      window.add(*viewer);
      window.show_all();
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
      viewer->update_now();
   }

   void Restyle()
   {
      second = !second;
      viewer->set_name(second ? "netBenchB" : "netBenchA");
   }
};

void
BM_StyleRebuild(benchmark::State &state)
{
   NetBenchShown s((int)state.range(0));
   for (auto _ : state) {
      s.Restyle();
      s.viewer->update_now();
   }
   if (s.viewer->GetNetworks().size() != (size_t)NetBenchConfig((int)state.range(0))->networkCount) {
      state.SkipWithError("not drawn");
   }
}

void
BM_Populate(benchmark::State &state)
{
   NetBenchShown s((int)state.range(0));
   for (auto _ : state) {
      s.viewer->Clear();
      s.viewer->Populate();
      s.viewer->update_now();
   }
}

BENCHMARK(BM_StyleRebuild)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_Populate)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

} // namespace

int
main(int argc, char **argv)
{
   peers::TempDir home;
   if (int status = StartGtkWithDrawnPixmaps("bench_zeliNetConfig", home, ZELI_BENCH_LIBDIR)) {
      return status;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 56;
   Ratio("style rebuild against Populate, the sample", "BM_StyleRebuild/0", "BM_Populate/0", w, 2);
   Ratio("style rebuild against Populate, 10 networks", "BM_StyleRebuild/10", "BM_Populate/10", w, 2);
   Ratio("style rebuild, 10 networks against 5", "BM_StyleRebuild/10", "BM_StyleRebuild/5", w, 2.5);
   Ratio("Populate, 10 networks against 5", "BM_Populate/10", "BM_Populate/5", w, 2.5);
   Preference_Exit();
   return 0;
}
