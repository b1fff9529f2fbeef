/*
 * The Tarn tree viewer's fill (TarnViewer_SetActive true) on trees of
 * about 1000, 10000 and 50000 nodes against a plain walk of the same tree
 * through Tarn's navigation (first child, next sibling), which the fill
 * cannot beat: the ratio must stay flat as the tree grows.  And one node
 * with 1000 against 10000 children: a wide array must cost ten times, not
 * a hundred.  Needs a display.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnviewer/tarnViewer.h"

namespace {

/*
 * /g/#i/ holds an array e/ of 50 elements with a string v/ each, so a
 * group is about a hundred nodes; /w/#k/ is one flat array of strings.
 */
struct Tree {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
};

void Check(TarnRet ret, const char *what)
{
   if (ret < 0) {
      fprintf(stderr, "%s: %s\n", what, Tarn_GetErrorText(ret));
      exit(1);
   }
}

Tree *MakeTree(int groups, int wide)
{
   Tree *t = new Tree;
   Check(Tarn_AllocDb(&t->db), "Tarn_AllocDb");
   Check(_TarndeclTuple(t->db, "/", "g", 7, TARN_TYPE_NONE, nullptr), "decl g");
   Check(_TarndeclTuple(t->db, "/g/", "#", 7, TARN_TYPE_NONE, nullptr), "decl g/#");
   Check(_TarndeclTuple(t->db, "/g/#/", "e", 7, TARN_TYPE_NONE, nullptr), "decl e");
   Check(_TarndeclTuple(t->db, "/g/#/e/", "#", 7, TARN_TYPE_NONE, nullptr), "decl e/#");
   Check(_TarndeclTuple(t->db, "/g/#/e/#/", "v", 7, TARN_TYPE_STR, nullptr), "decl v");
   Check(_TarndeclTuple(t->db, "/", "w", 7, TARN_TYPE_NONE, nullptr), "decl w");
   Check(_TarndeclTuple(t->db, "/w/", "#", 7, TARN_TYPE_STR, nullptr), "decl w/#");
   Check(Tarn_AllocCtx(t->db, &t->ctx), "Tarn_AllocCtx");
   Check(Tarn_BeginTransaction(t->ctx), "begin");
   char path[TARN_PATH_SIZE];
   for (int g = 1; g <= groups; g++) {
      for (int e = 1; e <= 50; e++) {
         snprintf(path, sizeof path, "/g/#%x/e/#%x/v/", g, e);
         Check(Tarn_Set(t->ctx, path, "value"), "set v");
      }
   }
   for (int k = 1; k <= wide; k++) {
      snprintf(path, sizeof path, "/w/#%x/", k);
      Check(Tarn_Set(t->ctx, path, "value"), "set w");
   }
   Check(Tarn_EndTransaction(t->ctx, TRUE), "commit");
   return t;
}

/* One tree per shape for the whole run; building the big one takes a while. */
std::map<std::pair<int, int>, Tree *> gTrees;

Tree *TreeOf(int groups, int wide)
{
   Tree *&t = gTrees[{groups, wide}];
   if (t == nullptr) {
      t = MakeTree(groups, wide);
   }
   return t;
}

int Walk(TarnCtx *ctx, const char *parent)
{
   char child[TARN_PATH_SIZE];
   int n = 0;
   TarnRet ret = Tarn_GetFirstChild(ctx, parent, child);
   while (ret == TARN_S_OK) {
      n += 1 + Walk(ctx, child);
      ret = Tarn_GetNextSibling(ctx, child, child);
   }
   return n;
}

void Pump()
{
   while (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
   }
}

/* The viewer in a shown window, as the shell places it; filled and cleared per iteration. */
void Fill(benchmark::State &state, Tree *t)
{
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_window_set_default_size(GTK_WINDOW(window), 480, 540);
   GtkWidget *viewer = TarnViewer_New(10, t->db, TarnPoll_GetGtkPoll(), nullptr);
   gtk_container_add(GTK_CONTAINER(window), viewer);
   gtk_widget_show_all(window);
   Pump();
   for (auto _ : state) {
      TarnViewer_SetActive(viewer, TRUE);
      state.PauseTiming();
      state.counters["nodes"] = (double)g_hash_table_size(TARN_VIEWER(viewer)->nodes);
      Pump();
      TarnViewer_SetActive(viewer, FALSE);
      Pump();
      state.ResumeTiming();
   }
   gtk_widget_destroy(window);
   Pump();
}

void BM_Fill(benchmark::State &state)
{
   Fill(state, TreeOf((int)state.range(0), 0));
}

void BM_Walk(benchmark::State &state)
{
   Tree *t = TreeOf((int)state.range(0), 0);
   for (auto _ : state) {
      state.counters["nodes"] = Walk(t->ctx, "/");
   }
}

void BM_FillWide(benchmark::State &state)
{
   Fill(state, TreeOf(0, (int)state.range(0)));
}

// 10, 100 and 500 groups: about 1000, 10000 and 50000 nodes.
BENCHMARK(BM_Fill)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Walk)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FillWide)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      fprintf(stderr, "bench_tarnviewer needs a display\n");
      return 77;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const char *sizes[][2] = {{"10", "1000"}, {"100", "10000"}, {"500", "50000"}};
   for (const auto &s : sizes) {
      std::string what = std::string("fill, about ") + s[1] + " nodes";
      std::string ours = std::string("BM_Fill/") + s[0], base = std::string("BM_Walk/") + s[0];
      Ratio(what.c_str(), ours.c_str(), base.c_str(), 42);
   }
   Ratio("fill, 50000 against 1000 nodes", "BM_Fill/500", "BM_Fill/10", 42, 75);
   Ratio("walk, 50000 against 1000 nodes", "BM_Walk/500", "BM_Walk/10", 42);
   Ratio("fill, 10000 against 1000 children", "BM_FillWide/10000", "BM_FillWide/1000", 42, 15);
   for (auto &shape : gTrees) {
      Tarn_FreeCtx(shape.second->ctx);
      Tarn_ReleaseDb(shape.second->db);
      delete shape.second;
   }
   return 0;
}
