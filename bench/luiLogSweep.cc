/*
 * lui::RemoveStaleLogFilesIn over 10 and 1000 log files of consoles that
 * still run (a helper process holds every file's lock, so each pass finds
 * and keeps them all), against a plain readdir of the same directory.
 * Prints the sweep's time as a multiple of the readdir's, and the
 * 1000/10 ratio, which should be near 100 (linear in the files).
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/fileLock.h"
#include "lui/utils.h"

namespace {

struct SweepDir {
   std::string dir;
   pid_t holder = -1;
   int release = -1;

   explicit SweepDir(int files)
   {
      char tmpl[] = "/tmp/bench-luisweep-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         perror("mkdtemp");
         exit(1);
      }
      dir = tmpl;
      std::vector<std::string> paths;
      for (int i = 0; i < files; i++) {
         paths.push_back(dir + "/ui-" + std::to_string(10000 + i) + ".log");
         std::ofstream(paths.back()) << "log\n";
      }
      int ready[2], go[2];
      if (pipe(ready) != 0 || pipe(go) != 0) {
         exit(1);
      }
      holder = fork();
      if (holder == 0) {
         close(go[1]);
         for (const std::string &p : paths) {
            FileLock_Lock(p.c_str(), FALSE);
         }
         char c = 'y';
         (void)!write(ready[1], &c, 1);
         (void)!read(go[0], &c, 1);
         _exit(0);
      }
      close(go[0]);
      close(ready[1]);
      char c;
      if (read(ready[0], &c, 1) != 1) {
         exit(1);
      }
      close(ready[0]);
      release = go[1];
   }
   ~SweepDir()
   {
      close(release);
      int st;
      waitpid(holder, &st, 0);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
   }
};

void BM_Readdir(benchmark::State &state)
{
   SweepDir d((int)state.range(0));
   for (auto _ : state) {
      DIR *dp = opendir(d.dir.c_str());
      int n = 0;
      while (readdir(dp) != nullptr) {
         n++;
      }
      closedir(dp);
      benchmark::DoNotOptimize(n);
   }
}

void BM_Sweep(benchmark::State &state)
{
   SweepDir d((int)state.range(0));
   for (auto _ : state) {
      lui::RemoveStaleLogFilesIn(d.dir, "ui");
   }
}

BENCHMARK(BM_Readdir)->Arg(10)->Arg(1000)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Sweep)->Arg(10)->Arg(1000)->Repetitions(SmokeOr(1, 3));

} // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   printf("sweep of 10 files: %.1fx a readdir\n", rep.Ratio("BM_Sweep/10", "BM_Readdir/10"));
   printf("sweep of 1000 files: %.1fx a readdir\n", rep.Ratio("BM_Sweep/1000", "BM_Readdir/1000"));
   printf("sweep 1000/10: %.1f (linear: about 100)\n", rep.Ratio("BM_Sweep/1000", "BM_Sweep/10"));
   return 0;
}
