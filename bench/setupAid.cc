/*
 * Search and replace in a text file (the installer actions' fix of their
 * command scripts) against a plain line-by-line copy of the same bytes,
 * both through the in-memory system in the same run, at 1 MB and 10 MB.
 * Prints the ratios: the replace within about 3x of the copy, and 10 MB at
 * about 10x of 1 MB.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>

#include <string>

#include "memsys/memSys.h"
#include "util/setupUtil.h"

const SetupAidInfo gSetupAidInfo = { "Qarsen Host", { nullptr, 0 } };

namespace {

const char kFile[] = "C:\\Api\\qarsen-cmd.bat";
const char kCopy[] = "C:\\Api\\copy.bat";

/* A script of about mb megabytes, with a placeholder on every tenth line. */
std::string
Script(int mb)
{
   std::string s;
   size_t want = (size_t)mb << 20;
   for (int i = 0; s.size() < want; i++) {
      s += i % 10 == 0 ? "set PERL5LIB=%perldir%\\lib;%perldir%\\site\\lib\r\n"
                       : "rem line " + std::to_string(i) + " of the generated command script\r\n";
   }
   return s;
}

void
BM_PlainCopy(benchmark::State &state)
{
   MemSys sys;
   SetupSys_Set(&sys);
   sys.WriteFile(kFile, Script((int)state.range(0)));
   for (auto _ : state) {
      SetupFile *in = sys.FileOpen(kFile, "rt");
      SetupFile *out = sys.FileOpen(kCopy, "wt");
      std::string line;
      int c;
      while ((c = sys.FileGetc(in)) != EOF) {
         line.push_back((char)c);
         if (c == '\n' || c == '\r') {
            sys.FileWrite(out, line.data(), line.size());
            line.clear();
         }
      }
      sys.FileWrite(out, line.data(), line.size());
      sys.FileClose(in);
      sys.FileClose(out);
      sys.DeleteFile(kCopy);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (state.range(0) << 20));
   SetupSys_Set(nullptr);
}

void
BM_ReplaceInFile(benchmark::State &state)
{
   MemSys sys;
   SetupSys_Set(&sys);
   sys.WriteFile(kFile, Script((int)state.range(0)));
   // Each round swaps the placeholder's spelling, so every one has work.
   bool lower = true;
   for (auto _ : state) {
      bool ok = Util_ReplaceInFile(kFile, lower ? "%perldir%" : "%PERLDIR%",
                                   lower ? "%PERLDIR%" : "%perldir%");
      benchmark::DoNotOptimize(ok);
      lower = !lower;
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (state.range(0) << 20));
   SetupSys_Set(nullptr);
}

BENCHMARK(BM_PlainCopy)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceInFile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("Replace in file, 1 MB", "BM_ReplaceInFile/1", "BM_PlainCopy/1", 40, 3.0);
   Ratio("Replace in file, 10 MB", "BM_ReplaceInFile/10", "BM_PlainCopy/10", 40, 3.0);
   Ratio("Replace in file, 10 MB against 1 MB", "BM_ReplaceInFile/10", "BM_ReplaceInFile/1", 40,
         12.0);
   Ratio("Plain copy, 10 MB against 1 MB", "BM_PlainCopy/10", "BM_PlainCopy/1", 40);
   return RequireMeasured({ "BM_PlainCopy/1", "BM_PlainCopy/10", "BM_ReplaceInFile/1",
                            "BM_ReplaceInFile/10" },
                          40);
}
