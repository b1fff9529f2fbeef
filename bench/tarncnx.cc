/*
 * Tarn connection benchmarks.
 *  - RemoteCommit: Tarn_Set of one value under a mount, the publisher in a
 *    child process over a socketpair; baseline RawEcho: the same number of
 *    bytes written to a child that echoes them back.
 *  - Subscribe/K: mounting a subtree of K values over an in-memory pipe;
 *    the time per value must stay flat from K = 1e3 to 1e5.
 * Ratios are printed at the end.
 */

#include <benchmark/benchmark.h>

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"

namespace {


void
Decl(TarnDb *db, const char *path, TarnDataType type)
{
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   si.dataType = type;
   (void)Tarn_AddSchema(db, path, &si);
}

void
Schema(TarnDb *db)
{
   Decl(db, "/a/", TARN_TYPE_NONE);
   Decl(db, "/a/s/", TARN_TYPE_STR);
   Decl(db, "/arr/", TARN_TYPE_NONE);
   Decl(db, "/arr/#/", TARN_TYPE_NONE);
   Decl(db, "/arr/#/name/", TARN_TYPE_STR);
}

[[noreturn]] void
Publisher(int fd)
{
   TarnDb *db;
   (void)Tarn_AllocDb(&db);
   Schema(db);
   ITarnPoll *poll = TarnPollPlain_Create();
   char path[TARN_PATH_SIZE];
   if (Tarn_AddConnection(db, TARN_CNX_PUB, TarnPipe_AllocOnFd(fd), poll, path) != 0) {
      _exit(1);
   }
   for (;;) {
      TarnPollPlain_RunOnce(poll, 1000);
   }
}

[[noreturn]] void
Echo(int fd)
{
   char buf[4096];
   for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0 || write(fd, buf, (size_t)n) != n) {
         _exit(0);
      }
   }
}

/* Bytes of the TUPLES section and the STATUS reply of one commit. */
const size_t kCommitBytes = 48;

void
RawEcho(benchmark::State &state)
{
   int sv[2];
   socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      Echo(sv[1]);
   }
   close(sv[1]);
   char buf[kCommitBytes];
   memset(buf, 'x', sizeof buf);
   for (auto _ : state) {
      if (write(sv[0], buf, sizeof buf) != (ssize_t)sizeof buf) {
         state.SkipWithError("write");
         break;
      }
      size_t got = 0;
      while (got < sizeof buf) {
         ssize_t n = read(sv[0], buf + got, sizeof buf - got);
         if (n <= 0) {
            break;
         }
         got += (size_t)n;
      }
   }
   close(sv[0]);
   kill(pid, SIGKILL);
   waitpid(pid, NULL, 0);
}

void
RemoteCommit(benchmark::State &state)
{
   int sv[2];
   socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      Publisher(sv[1]);
   }
   close(sv[1]);
   TarnDb *db;
   TarnCtx *ctx;
   (void)Tarn_AllocDb(&db);
   (void)Tarn_AllocCtx(db, &ctx);
   ITarnPoll *poll = TarnPollPlain_Create();
   char path[TARN_PATH_SIZE];
   if (Tarn_AddConnection(db, TARN_CNX_SUB, TarnPipe_AllocOnFd(sv[0]), poll, path) != 0 ||
       TarnCnx_Subscribe(db, path, "/a/", "/a/") != 0) {
      state.SkipWithError("connect");
   } else {
      int i = 0;
      for (auto _ : state) {
         if (Tarn_Set(ctx, "/a/s/", (i++ & 1) ? "one" : "two") != 0) {
            state.SkipWithError("commit");
            break;
         }
      }
   }
   (void)Tarn_RemoveConnection(db, NULL);
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
   poll->Release(poll);
   kill(pid, SIGKILL);
   waitpid(pid, NULL, 0);
}

struct MemPeers {
   TarnDb *pubDb, *subDb;
   char pubPath[TARN_PATH_SIZE], subPath[TARN_PATH_SIZE];
   ITarnPipe2 *a, *b;
};

void
Pump(void *data)
{
   MemPeers *m = (MemPeers *)data;
   (void)TarnCnx_Drain(m->pubDb, m->pubPath);
}

void
Subscribe(benchmark::State &state)
{
   int64_t k = state.range(0);
   MemPeers m;
   (void)Tarn_AllocDb(&m.pubDb);
   Schema(m.pubDb);
   TarnCtx *pc;
   (void)Tarn_AllocCtx(m.pubDb, &pc);
   (void)Tarn_BeginTransaction(pc);
   for (int64_t i = 1; i <= k; i++) {
      char p[64];
      snprintf(p, sizeof p, "/arr/#%llx/name/", (unsigned long long)i);
      (void)Tarn_Set(pc, p, "v");
   }
   (void)Tarn_EndTransaction(pc, TRUE);
   for (auto _ : state) {
      state.PauseTiming();
      (void)Tarn_AllocDb(&m.subDb);
      TarnWire_AllocMemPipePair(&m.a, &m.b);
      TarnWire_MemPipeSetPump(m.a, Pump, &m);
      (void)TarnCnx_AddOnPipe2(m.pubDb, TARN_CNX_PUB, m.b, NULL, NULL, 0, m.pubPath);
      (void)TarnCnx_AddOnPipe2(m.subDb, TARN_CNX_SUB, m.a, NULL, NULL, 0, m.subPath);
      state.ResumeTiming();
      if (TarnCnx_Subscribe(m.subDb, m.subPath, "/arr/", "/arr/") != 0) {
         state.SkipWithError("subscribe");
      }
      state.PauseTiming();
      (void)Tarn_RemoveConnection(m.subDb, NULL);
      (void)Tarn_RemoveConnection(m.pubDb, NULL);
      m.a->Release(m.a);
      m.b->Release(m.b);
      Tarn_ReleaseDb(m.subDb);
      state.ResumeTiming();
   }
   state.counters["ns_per_value"] =
      benchmark::Counter((double)k * (double)state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
   Tarn_FreeCtx(pc);
   Tarn_ReleaseDb(m.pubDb);
}

BENCHMARK(RawEcho);
BENCHMARK(RemoteCommit);
BENCHMARK(Subscribe)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

/* Prints the ratios once all runs are in. */
struct Summary : benchmark::ConsoleReporter {
   std::map<std::string, double> t;
   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
         double v = r.GetAdjustedRealTime();
         auto it = r.counters.find("ns_per_value");
         if (it != r.counters.end()) {
            v = it->second.value * 1e9;
         }
         /* Of repeated runs the fastest, the least disturbed by the rest of the machine. */
         std::string name = r.benchmark_name();
         size_t rep = name.find("/repeats:");
         if (rep != std::string::npos) {
            name.erase(rep);
         }
         if (r.run_type == Run::RT_Iteration && (!t.count(name) || v < t[name])) {
            t[name] = v;
         }
      }
   }
   void Finalize() override
   {
      ConsoleReporter::Finalize();
      if (t.count("RawEcho") && t.count("RemoteCommit") && t["RawEcho"] > 0) {
         printf("remote commit / raw echo: %.1fx\n", t["RemoteCommit"] / t["RawEcho"]);
      }
      if (t.count("Subscribe/1000") && t.count("Subscribe/100000") && t["Subscribe/1000"] > 0) {
         double perValue = t["Subscribe/100000"], rate = perValue > 0 ? 1e9 / perValue : 0;
         double flat = perValue / t["Subscribe/1000"];
         printf("subscribe at K=1e5: %.3g values/s (goal >= 1.5e6): %s\n", rate,
                rate >= 1.5e6 ? "met" : "NOT MET");
         printf("subscribe per value, K=1e4 / K=1e3: %.2fx, K=1e5 / K=1e3: %.2fx (goal <= 1.2x): %s\n",
                t["Subscribe/10000"] / t["Subscribe/1000"], flat, flat <= 1.2 ? "met" : "NOT MET");
      }
   }
};

} // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   Log_SetQuietWarnings(TRUE);
   benchmark::Initialize(&argc, argv);
   Summary rep;
   RunBench(&rep);
   return 0;
}
