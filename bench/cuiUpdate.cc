/*
 * The update check's download never blocks the main loop: the largest gap
 * between the ticks of a 10 ms timer while a forced check runs against a
 * server that answers after 2 s, against the largest gap of the same loop
 * with no check running (at most 5x).  The server is a small python3
 * handler on a free loopback port, named in a temporary HOME's
 * configuration; each measurement is one manual-time iteration of about
 * two seconds.
 */
#include <benchmark/benchmark.h>

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/webUpdate.h"
#include "dict/preference.h"
#include "http/http.h"
#include "misc/commonState.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

namespace {

const int kTickMs = 10;
// The server's delay; a smoke run's is short.
const int kServerWaitMs = SmokeOr(200, 2000);

// Binding to port 0 lets the system pick a free port, and the socket is already listening when
// PORT is printed. The flush matters because Python buffers output that goes to a pipe, and
// WaitPort needs that line. The same body answers a GET of whatever path, after the sleep.
const char kSlowServer[] =
   "import http.server, sys, time\n"
   "class H(http.server.BaseHTTPRequestHandler):\n"
   "    def do_GET(self):\n"
   "        time.sleep(float(sys.argv[1]))\n"
   "        body = b'update = true\\ninfo = \"bench\"\\n'\n"
   "        self.send_response(200)\n"
   "        self.send_header('Content-Length', str(len(body)))\n"
   "        self.end_headers()\n"
   "        self.wfile.write(body)\n"
   "    def log_message(self, *args):\n"
   "        pass\n"
   "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
   "print('PORT %d' % s.server_address[1], flush=True)\n"
   "s.serve_forever()\n";

// Keeps no state: the period is manual, the last check is at time 0 and both setters drop their
// arguments, so one repetition leaves nothing here for the next.
struct Schedule : cui::WebUpdateSchedule {
   void GetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod *p, unsigned *) override { *p = cui::Prefs::PERIOD_MANUAL; }
   void SetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod, int) override {}
   time_t GetWebUpdateLastCheckTime() override { return 0; }
   void SetWebUpdateLastCheck(time_t, cui::Prefs::WebUpdateResult) override {}
};

// The constructor returns at the first step that fails and leaves ok false, which
// BM_GapDuringCheck tests before it starts a check.
struct UpdateWorld {
   peers::TempDir home;
   peers::Process server;
   TarnDb *db = nullptr;
   tarn::CtxRef app;
   Schedule schedule;
   bool ok = false;

   UpdateWorld()
   {
      Log_SetQuietWarnings(TRUE);
      // The temporary stream is closed at the end of the statement, so the script is complete on
      // disk before python3 opens it. The delay is passed in seconds: 2000 ms becomes 2.000000.
      std::ofstream(home / "slow.py") << kSlowServer;
      if (!server.Start({"/usr/bin/python3", home / "slow.py", std::to_string(kServerWaitMs / 1000.0)})) {
         return;
      }
      int port = server.WaitPort();
      if (port <= 0) {
         return;
      }
      // An ofstream creates no directories, so this one must exist before the configuration is
      // written into it.
      if (system(("mkdir -p '" + home.path + "/.qarsen'").c_str()) != 0) {
         return;
      }
      std::ofstream(home / ".qarsen/config")
         << "webUpdate.url.info = \"http://127.0.0.1:" << port << "/answer.txt\"\n"
         << "webUpdate.url.download = \"http://127.0.0.1:" << port << "/get\"\n";
      // The environment is set before Preference_Init, so that the preferences come from the
      // temporary directory and not from the user's own.
      setenv("HOME", home.path.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home / "host-config").c_str(), 1);
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
      Preference_IDontWantPoll();
      Preference_Init();
      int level = 0;
      Tarn_AllocDb(&db);
      VmhsSchema_DeclProvider(db, &level);
      app = tarn::CtxRef(new tarn::Context(db, TarnPoll_GetGtkPoll(), nullptr));
      cui::SetCtx(&app);
      cui::SetWebUpdateSchedule(&schedule);
      ok = true;
   }

   ~UpdateWorld()
   {
      cui::WebUpdate::Shutdown();
      cui::SetWebUpdateSchedule(nullptr);
      app = tarn::CtxRef();
      // Dispatches what is already pending, without blocking, while the database still exists.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
      Preference_Exit();
      server.Stop();
   }
};

UpdateWorld *gWorld = nullptr;

struct Ticks {
   int64_t last = 0;
   int64_t maxGap = 0;
};

gboolean
OnTick(gpointer data)
{
   // The first tick only sets the starting point, as last is still 0. Ticks at 1000, 1010 and 1150
   // ms give gaps of 10 and 140, so maxGap ends as 140.
   Ticks *t = static_cast<Ticks *>(data);
   int64_t now = peers::NowMs();
   if (t->last != 0 && now - t->last > t->maxGap) {
      t->maxGap = now - t->last;
   }
   t->last = now;
   return G_SOURCE_CONTINUE;
}

/* Runs the loop with the timer until done() or forMs passed; the largest gap in ms. */
template <class Done>
int64_t
LargestGap(int forMs, Done done)
{
   Ticks t;
   guint tick = g_timeout_add(kTickMs, OnTick, &t);
   int64_t end = peers::NowMs() + forMs;
   while (!done() && peers::NowMs() < end) {
      // Blocks until some source is ready; the timer wakes it about every 10 ms, so done() and the
      // deadline are tested again even when nothing else happens.
      g_main_context_iteration(nullptr, TRUE);
   }
   // The timer holds a pointer to the local t, so it must go before the function returns.
   g_source_remove(tick);
   return t.maxGap;
}

void
BM_GapNoCheck(benchmark::State &state)
{
   for (auto _ : state) {
      int64_t gap = LargestGap(kServerWaitMs, [] { return false; });
      // The reported time is the gap, not the length of the run; it is given in seconds, so 12 ms
      // is passed as 0.012.
      state.SetIterationTime(gap / 1000.0);
   }
}
BENCHMARK(BM_GapNoCheck)->UseManualTime()->Iterations(1)->Repetitions(SmokeOr(1, 2))->Unit(benchmark::kMillisecond);

void
BM_GapDuringCheck(benchmark::State &state)
{
   // Made once, outside the measured loop, and kept for later repetitions, even if its setup
   // failed.
   if (gWorld == nullptr) {
      gWorld = new UpdateWorld;
   }
   if (!gWorld->ok) {
      state.SkipWithError("the slow server or the tree did not start");
      return;
   }
   for (auto _ : state) {
      bool over = false;
      bool update = false;
      // Either callback ends the loop, but only the second can set update, so an error leaves it
      // false.
      cui::WebUpdate::Check(1, true, [&over](bool, const cui::Error &) { over = true; },
                            [&over, &update](bool u, const std::string &, const std::string &,
                                             const std::string &) {
                               over = true;
                               update = u;
                            });
      // The deadline, 10 s for a 2 s server, only bounds a check that never calls back.
      int64_t gap = LargestGap(kServerWaitMs * 5, [&over] { return over; });
      if (!update) {
         state.SkipWithError("the check did not report the update");
         return;
      }
      state.SetIterationTime(gap / 1000.0);
   }
}
BENCHMARK(BM_GapDuringCheck)->UseManualTime()->Iterations(1)->Repetitions(SmokeOr(1, 2))->Unit(benchmark::kMillisecond);

}  // namespace

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   // A download that held the loop for the full 2 s would show a gap near 2000 ms against about
   // 10, roughly 200x, far beyond the limit of 5.
   Ratio("Largest 10 ms timer gap during a 2 s check", "BM_GapDuringCheck/iterations:1",
         "BM_GapNoCheck/iterations:1", 50, 5);
   delete gWorld;
   return 0;
}
