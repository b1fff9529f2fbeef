/*
 * Cost of a log line (time-stamped, through the throttle check) against a
 * bare write() of the same bytes, and of appending a message-ID text to the
 * pending buffer against formatting it with snprintf.  Prints the ratios.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchUtil.h"
#include "user/log.h"
#include "user/msg.h"

namespace {

std::string benchDir;

void BM_WriteBaseline(benchmark::State &state)
{
   std::string path = benchDir + "/raw.log";
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
   char line[128];
   int i = 0;
   for (auto _ : state) {
      int n = snprintf(line, sizeof line, "Dec 15 03:45:08: VM: device %d state changed\n", i++);
      benchmark::DoNotOptimize(write(fd, line, (size_t)n));
      if ((i & 0xFFFF) == 0) {
         benchmark::DoNotOptimize(ftruncate(fd, 0));
      }
   }
   close(fd);
}

void BM_Log(benchmark::State &state)
{
   int i = 0;
   for (auto _ : state) {
      Log("VM: device %d state changed\n", i++);
   }
}

void BM_SnprintfBaseline(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      snprintf(buf, sizeof buf, "Cannot open file \"%s\": %d.\n", "/vm/disk.img", i++);
      benchmark::DoNotOptimize(buf);
   }
}

void BM_MsgAppend(benchmark::State &state)
{
   int i = 0;
   for (auto _ : state) {
      Msg_Append("@&!*@*@(msg.bench.open)Cannot open file \"%s\": %d.\n", "/vm/disk.img", i++);
      Msg_Reset(FALSE);
   }
}

BENCHMARK(BM_WriteBaseline)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Log)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_SnprintfBaseline)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_MsgAppend)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   char tmpl[] = "/tmp/bench-logmsg-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   benchDir = tmpl;
   std::string logPath = benchDir + "/bench.log";
   Log_InitEx(logPath.c_str(), NULL, NULL, "bench", "1.0", TRUE, FALSE, 0, 1000000, 0, FALSE,
              64 * 1024 * 1024);

   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   printf("log line: %.2fx a bare write of the same line\n",
          rep.Ratio("BM_Log", "BM_WriteBaseline"));
   printf("Msg_Append+Msg_Reset: %.2fx snprintf of the same text\n",
          rep.Ratio("BM_MsgAppend", "BM_SnprintfBaseline"));

   Log_RemoveFile(TRUE);
   Log_Exit();
   std::error_code ec;
   std::filesystem::remove_all(benchDir, ec);
   return 0;
}
