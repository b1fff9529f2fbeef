/*
 * The image sources' caches: Get of an image somebody holds against its
 * first decode from the file, and a GetAtSize cache hit against scaling
 * afresh.  Needs a display (GTK) and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <gtkmm/iconfactory.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/main.h>

#include <stdio.h>
#include <stdlib.h>


#include "benchUtil.h"
#include "pixmapPrefs.h"
#include "lui/pixbuf.h"
#include "lui/utils.h"

namespace {

// A wide picture, so decoding is a real cost.
const char kBenchPicture[] = "console_banner.png";

void
BM_FirstDecode(benchmark::State &state)
{
   for (auto _ : state) {
      lui::pixbuf::RasterFile src(kBenchPicture);
      benchmark::DoNotOptimize(src.Get());
   }
}

void
BM_HeldGet(benchmark::State &state)
{
   lui::pixbuf::RasterFile src(kBenchPicture);
   Glib::RefPtr<Gdk::Pixbuf> held = src.Get();
   for (auto _ : state) {
      benchmark::DoNotOptimize(src.Get());
   }
}

void
BM_FreshScale(benchmark::State &state)
{
   lui::pixbuf::RasterFile src(kBenchPicture);
   Glib::RefPtr<Gdk::Pixbuf> natural = src.Get();
   for (auto _ : state) {
      benchmark::DoNotOptimize(natural->scale_simple(200, 20, Gdk::INTERP_BILINEAR));
   }
}

void
BM_SizedCacheHit(benchmark::State &state)
{
   lui::pixbuf::RasterFile src(kBenchPicture);
   Glib::RefPtr<Gdk::Pixbuf> held = src.GetAtSize(200, 20);
   for (auto _ : state) {
      benchmark::DoNotOptimize(src.GetAtSize(200, 20));
   }
}

BENCHMARK(BM_FirstDecode)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_HeldGet)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_FreshScale)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_SizedCacheHit)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      fprintf(stderr, "bench_luiImages needs a display\n");
      return 77;
   }
   Gtk::Main::init_gtkmm_internals();
   Glib::RefPtr<Gtk::IconFactory> factory = Gtk::IconFactory::create();
   factory->add_default();
   lui::SetIconFactory(factory);
   lui::SetIconTheme(Gtk::IconTheme::get_default());
   // Preferences of a fresh home whose library directory holds the drawn pixmaps.
   peers::TempDir home;
   if (!UseDrawnPixmaps(home, LUI_BENCH_LIBDIR)) {
      return 1;
   }
   if (lui::pixbuf::GetMissingImage() == lui::pixbuf::RasterFile(kBenchPicture).Get()) {
      fprintf(stderr, "%s is not drawn under %s\n", kBenchPicture, LUI_BENCH_LIBDIR);
      return 1;
   }

   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Share("Get of a held image", "BM_HeldGet", "BM_FirstDecode", 100);
   Share("GetAtSize cache hit", "BM_SizedCacheHit", "BM_FreshScale", 10);
   Preference_Exit();
   return 0;
}
