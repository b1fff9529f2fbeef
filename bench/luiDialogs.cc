/*
 * The message dialogs' best size: the search for texts of 100, 1000 and
 * 10000 characters against one Pango layout of the same text at a fixed
 * width (the search lays the text out about a dozen times, each growing
 * with the text).  And the button table: its first lookup builds it from
 * every GTK stock item, later ones are one map search.  Needs a display.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "benchUtil.h"
#include "lui/dlg.h"
#include "lui/dlgMessages.h"

namespace {

std::string Text(int chars)
{
   static const std::string words = "The virtual machine reports that its disk is almost full. ";
   std::string s;
   while ((int)s.size() < chars) {
      s += words;
   }
   s.resize(chars);
   return s;
}

void BM_BestSize(benchmark::State &state)
{
   std::string text = Text((int)state.range(0));
   lui::DlgInfo dlg(text);
   int w = 0, h = 0;
   dlg.GetBestSize(w, h);   // realizes the window once
   for (auto _ : state) {
      // A new text drops the label's layout, as a new dialog starts without one.
      dlg.SetText(text);
      dlg.GetBestSize(w, h);
      benchmark::DoNotOptimize(w);
   }
}

void BM_OneLayout(benchmark::State &state)
{
   Gtk::Label label;
   std::string text = Text((int)state.range(0));
   for (auto _ : state) {
      Glib::RefPtr<Pango::Layout> layout = label.create_pango_layout(text);
      layout->set_wrap(Pango::WRAP_WORD_CHAR);
      layout->set_width(400 * PANGO_SCALE);
      int lw = 0, lh = 0;
      layout->get_pixel_size(lw, lh);
      benchmark::DoNotOptimize(lh);
   }
}

void BM_ButtonLookup(benchmark::State &state)
{
   Glib::ustring id, label;
   for (auto _ : state) {
      benchmark::DoNotOptimize(lui::Dlg::GetButtonInfo("Cancel", id, label));
   }
}

BENCHMARK(BM_BestSize)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
   ->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_OneLayout)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
   ->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ButtonLookup)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      fprintf(stderr, "bench_luiDialogs needs a display\n");
      return 77;
   }
   Gtk::Main::init_gtkmm_internals();

   // The table is built once per process: its first lookup is timed alone.
   auto start = std::chrono::steady_clock::now();
   Glib::ustring id, label;
   lui::Dlg::GetButtonInfo("OK", id, label);
   double firstUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();

   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   for (const char *n : {"100", "1000", "10000"}) {
      std::string what = std::string("best size, ") + n + " characters";
      std::string ours = std::string("BM_BestSize/") + n, base = std::string("BM_OneLayout/") + n;
      Ratio(what.c_str(), ours.c_str(), base.c_str(), 42, 15);
   }
   Ratio("best size, 10000 against 100 characters", "BM_BestSize/10000", "BM_BestSize/100", 42);
   Ratio("one layout, 10000 against 100 characters", "BM_OneLayout/10000", "BM_OneLayout/100",
         42);
   double laterUs = reporter.Ns("BM_ButtonLookup");
   if (laterUs > 0) {
      printf("%-42s %8.1f us, later lookups %.3f us: %.0fx, once per process\n",
             "first button lookup (builds table)", firstUs, laterUs, firstUs / laterUs);
   }
   return 0;
}
