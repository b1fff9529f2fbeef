/*
 * The screen widget, two costs:
 *
 * - n windowSize/ updates, each written and delivered through the main
 *   loop to the widget, which reads both values and resizes its guest,
 *   against the same n writes with nobody watching, and against the same
 *   writes delivered to a watcher that does nothing: the delivery alone
 *   costs some 6x a bare write here, so the widget's share is judged
 *   against the second, at most 3x; O(1) each (10000 against 1000 about 10x);
 * - present/ "1" to view/val/ for a widget's first publication in the
 *   process against a later one: the later costs no more, since the
 *   authority file (here 400 records, most for other displays) is read once.
 *
 * Needs an X server (DISPLAY); without one nothing is measured.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "benchUtil.h"
#include "gtkmks/vmMks.h"
#include "gtkmks/xauthTarnInt.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

namespace {

ITarnPoll *GtkPoll()
{
   static ITarnPoll *poll = TarnPoll_GetGtkPoll();
   return poll;
}

void RunIdle()
{
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
}

/* A database with one VM's mks/ node and a writer's context on it. */
struct Vm {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;

   Vm()
   {
      _TarnDeclBlock b;
      if (Tarn_AllocDb(&db) != 0 || TarnSchema_InitDeclBlock(&b, db, "/", 1) < 0) {
         abort();
      }
      VmSchema_DeclVMHS(&b);
      if (b.ret < 0 || Tarn_AllocCtx(db, &writer) != 0 || Tarn_SetCurrentPath(writer, "/vm/#1/mks/") != 0 ||
          Tarn_SetInt(writer, "windowSize/width", 640) != 0 || Tarn_SetInt(writer, "windowSize/height", 480) != 0) {
         abort();
      }
   }
   ~Vm()
   {
      Tarn_FreeCtx(writer);
      Tarn_ReleaseDb(db);
   }

   TarnCtx *WidgetCtx()
   {
      TarnCtx *c = nullptr;
      if (Tarn_AllocCtx(db, &c) != 0 || Tarn_SetCurrentPath(c, "/vm/#1/mks/") != 0 ||
          Tarn_PollRegister(c, GtkPoll()) != 0) {
         abort();
      }
      return c;
   }
};

void WriteSizes(Vm &vm, int64_t n)
{
   for (int64_t i = 0; i < n; i++) {
      Tarn_SetInt(vm.writer, "windowSize/width", 640 + (int32_t)(i & 1));
      RunIdle();
   }
}

void BM_BareWrites(benchmark::State &state)
{
   Vm vm;
   for (auto _ : state) {
      WriteSizes(vm, state.range(0));
   }
}

/* The same writes delivered to a watcher that does nothing: what the delivery costs. */
void BM_WatchedWrites(benchmark::State &state)
{
   Vm vm;
   TarnCtx *c = vm.WidgetCtx();
   Tarn_SetCtxParam(c, TARN_P_CALLBACK_FN, (uintptr_t)+[](void *, void *, TarnUpdate *) {});
   Tarn_RegisterCallback(c, "windowSize", TARN_CB_RECURSIVE, nullptr);
   for (auto _ : state) {
      WriteSizes(vm, state.range(0));
   }
   Tarn_FreeCtx(c);
}

void BM_WidgetUpdates(benchmark::State &state)
{
   Vm vm;
   GtkWidget *mks = VmMks_New(vm.WidgetCtx());
   g_object_ref_sink(mks);
   for (auto _ : state) {
      WriteSizes(vm, state.range(0));
   }
   if (VmMks_GetHAdjustment(mks)->upper < 640) {
      state.SkipWithError("the widget did not follow");
   }
   g_object_unref(mks);
}

/* present/ "1" until view/val/ is written, for a realized widget; forget: as the process's first. */
void Publish(benchmark::State &state, bool first)
{
   for (auto _ : state) {
      state.PauseTiming();
      Vm vm;
      if (first) {
         XAuthTarnForget();
      }
      GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget *mks = VmMks_New(vm.WidgetCtx());
      gtk_container_add(GTK_CONTAINER(window), mks);
      gtk_widget_realize(mks);
      RunIdle();
      state.ResumeTiming();
      Tarn_Set(vm.writer, "present", "1");
      while (!VmMks_IsPublished(mks)) {
         g_main_context_iteration(nullptr, TRUE);
      }
      state.PauseTiming();
      gtk_widget_destroy(window);
      RunIdle();
      state.ResumeTiming();
   }
}

void BM_PublishFirst(benchmark::State &state)
{
   Publish(state, true);
}

void BM_PublishLater(benchmark::State &state)
{
   Publish(state, false);
}

BENCHMARK(BM_BareWrites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_WatchedWrites)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_WidgetUpdates)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_PublishFirst)->Unit(benchmark::kMicrosecond)->Iterations(50)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_PublishLater)->Unit(benchmark::kMicrosecond)->Iterations(50)->Repetitions(SmokeOr(1, 3));

/* An authority file of 400 records, 20 for this display, in a fresh directory. */
std::string MakeAuthority()
{
   char dir[] = "/var/tmp/qarsen-bench-xauth-XXXXXX";
   if (mkdtemp(dir) == nullptr) {
      abort();
   }
   std::string file = std::string(dir) + "/Xauthority";
   std::string script = std::string(dir) + "/cmds";
   FILE *f = fopen(script.c_str(), "w");
   char host[256] = "";
   gethostname(host, sizeof host - 1);
   const char *display = getenv("DISPLAY");
   std::string own = display != nullptr ? display : ":0";
   own = own.substr(own.find(':'));
   for (int i = 0; i < 400; i++) {
      std::string d = i % 20 == 0 ? std::string(host) + "/unix" + own : "other" + std::to_string(i) + "/unix:0";
      fprintf(f, "add %s MIT-MAGIC-COOKIE-1 %032x\n", d.c_str(), i + 1);
   }
   fclose(f);
   if (system(("xauth -q -f " + file + " source " + script + " 2>/dev/null").c_str()) != 0) {
      abort();
   }
   return file;
}

}  // namespace

int main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   if (!gtk_init_check(nullptr, nullptr)) {
      printf("no display: nothing measured\n");
      return 0;
   }
   std::string auth = MakeAuthority();
   setenv("XAUTHORITY", auth.c_str(), 1);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 44;
   Ratio("1000 windowSize/ updates, widget against bare", "BM_WidgetUpdates/1000", "BM_BareWrites/1000", w);
   Ratio("10000 windowSize/ updates, widget against bare", "BM_WidgetUpdates/10000", "BM_BareWrites/10000", w);
   Ratio("1000 delivered to a watcher doing nothing", "BM_WatchedWrites/1000", "BM_BareWrites/1000", w);
   Ratio("1000 updates, widget against a bare watcher", "BM_WidgetUpdates/1000", "BM_WatchedWrites/1000", w, 3);
   Ratio("widget updates, 10000 against 1000", "BM_WidgetUpdates/10000", "BM_WidgetUpdates/1000", w, 12);
   Ratio("later publication against the first", "BM_PublishLater/iterations:50", "BM_PublishFirst/iterations:50", w, 1);
   unlink(auth.c_str());
   rmdir(auth.substr(0, auth.rfind('/')).c_str());
   return RequireMeasured({"BM_WidgetUpdates/1000", "BM_BareWrites/1000", "BM_PublishFirst/iterations:50",
                           "BM_PublishLater/iterations:50"},
                          w);
}
