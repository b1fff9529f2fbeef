/*
 * Kilnor object files against plain file I/O measured in the same run:
 * KilnorFile_Open of 1 MB and 10 MB team files against reading the same
 * bytes (target within 10x, and 10 MB about 10x of 1 MB), and KilnorFile_Save
 * against fwrite of the bytes it writes (target within 3x).  The save syncs
 * and renames a temporary, so the baseline does the same after its fwrite.
 * Two more baselines split the time between the oru loader and writer and
 * this file's own work: the oru load of the same bytes with the plain node
 * factory (tree freed in the loop, as KilnorFile_Release frees it; the 1 MB
 * open targets within 1.05x of it), and the oru writer putting the same
 * tree into memory.  Prints ratios.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kilnor/kilnorFile.h"
#include "objutil/oruIO.h"
#include "objutil/oruNode.h"
#include "objutil/oruXml.h"

namespace {

const std::string &
Dir()
{
   static std::string dir = [] {
      char tmpl[] = "/tmp/benchKilnorFileXXXXXX";
      return std::string(mkdtemp(tmpl) != nullptr ? tmpl : "/tmp");
   }();
   return dir;
}

/* A team file of about mb megabytes: one VM group of five values per member. */
const std::string &
TeamFile(int mb)
{
   static std::string paths[11];
   std::string &p = paths[mb];
   if (!p.empty()) {
      return p;
   }
   p = Dir() + "/team" + std::to_string(mb) + ".rytm";
   KilnorFile *f = nullptr;
   if (KilnorFile_Create(nullptr, p.c_str(), KILNOR_HANDLETYPE_VMTEAM, &f) != KILNOR_OK) {
      abort();
   }
   oru::NodeLib::Node *team, *list;
   KilnorFile_AddGroup(f, nullptr, "VMTeam", -1, &team);
   KilnorFile_SetString(f, team, "name", 0, "bench <team> & co");
   KilnorFile_AddGroup(f, team, "VMList", -1, &list);
   // About 200 bytes per member.
   int members = mb * 1024 * 1024 / 200;
   for (int i = 0; i < members; i++) {
      oru::NodeLib::Node *vm;
      KilnorFile_AddGroup(f, list, "VM", -1, &vm);
      std::string id = "564d" + std::to_string(1000000 + i) + "-aaaa-bbbb-cccc";
      KilnorFile_SetString(f, vm, "VMId", 0, id.c_str());
      KilnorFile_SetString(f, vm, "URL", 0, ("vm" + std::to_string(i) + "/a.ryx").c_str());
      KilnorFile_SetInteger(f, vm, "StartGroup", nullptr, 0, i % 7);
      KilnorFile_SetInteger(f, vm, "StartCompletion", nullptr, 0, 1);
      KilnorFile_SetInteger(f, vm, "StartDelay", nullptr, 0, i);
   }
   if (KilnorFile_Save(f) != KILNOR_OK) {
      abort();
   }
   KilnorFile_Release(f);
   return p;
}

std::string
ReadAll(const std::string &path)
{
   std::string out;
   int fd = open(path.c_str(), O_RDONLY);
   char buf[65536];
   ssize_t n;
   while ((n = read(fd, buf, sizeof buf)) > 0) {
      out.append(buf, (size_t)n);
   }
   close(fd);
   return out;
}

void
BM_RawRead(benchmark::State &state)
{
   const std::string &path = TeamFile((int)state.range(0));
   std::vector<char> buf(65536);
   for (auto _ : state) {
      int fd = open(path.c_str(), O_RDONLY);
      ssize_t total = 0, n;
      while ((n = read(fd, buf.data(), buf.size())) > 0) {
         total += n;
      }
      close(fd);
      benchmark::DoNotOptimize(total);
   }
}

void
BM_Open(benchmark::State &state)
{
   const std::string &path = TeamFile((int)state.range(0));
   for (auto _ : state) {
      KilnorFile *f = nullptr;
      if (KilnorFile_Open(nullptr, path.c_str(), &f, nullptr) != KILNOR_OK) {
         state.SkipWithError("open failed");
         break;
      }
      KilnorFile_Release(f);
   }
}

/* What the open asks of the oru loader alone: the same bytes, from memory, tree freed. */
void
BM_OruLoad(benchmark::State &state)
{
   std::string bytes = ReadAll(TeamFile((int)state.range(0)));
   for (auto _ : state) {
      oru::IO::Reader *r = oru::IO::NewStringReader(bytes.data(), (int)bytes.size());
      oru::XMLParseLib::Evaluator *factory = oru::XMLParseLib::NewNodeFactory();
      oru::XMLParseLib::Loader *loader = oru::XMLParseLib::NewLoader(r, factory);
      oru::NodeLib::Node *doc = loader->Load();
      delete loader;
      delete factory;
      delete r;
      doc->DeleteTree();
   }
}

/* What the save asks of the oru writer alone: the same tree into memory. */
void
BM_OruWrite(benchmark::State &state)
{
   KilnorFile *f = nullptr;
   if (KilnorFile_Open(nullptr, TeamFile(1).c_str(), &f, nullptr) != KILNOR_OK) {
      state.SkipWithError("open failed");
      return;
   }
   oru::IO::StringWriter *w = oru::IO::NewStringWriter(2 << 20);
   for (auto _ : state) {
      w->Reset();
      oru::NodeLib::WriteNode(w, KilnorFile_GetRoot(f), false);
      benchmark::DoNotOptimize(w->GetLength());
   }
   delete w;
   KilnorFile_Release(f);
}

void
BM_Fwrite(benchmark::State &state)
{
   std::string bytes = ReadAll(TeamFile(1));
   std::string path = Dir() + "/fwrite.rytm";
   std::string tmp = path + ".tmp";
   for (auto _ : state) {
      FILE *fp = fopen(tmp.c_str(), "w");
      fwrite(bytes.data(), 1, bytes.size(), fp);
      fflush(fp);
      fsync(fileno(fp));
      fclose(fp);
      rename(tmp.c_str(), path.c_str());
   }
}

void
BM_Save(benchmark::State &state)
{
   std::string path = Dir() + "/save.rytm";
   std::string bytes = ReadAll(TeamFile(1));
   FILE *fp = fopen(path.c_str(), "w");
   fwrite(bytes.data(), 1, bytes.size(), fp);
   fclose(fp);
   KilnorFile *f = nullptr;
   if (KilnorFile_Open(nullptr, path.c_str(), &f, nullptr) != KILNOR_OK) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      if (KilnorFile_Save(f) != KILNOR_OK) {
         state.SkipWithError("save failed");
         break;
      }
   }
   KilnorFile_Release(f);
}

BENCHMARK(BM_RawRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruLoad)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

}  // namespace

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("KilnorFile_Open, 1 MB", "BM_Open/1", "BM_RawRead/1", 38, 10);
   Ratio("KilnorFile_Open, 10 MB", "BM_Open/10", "BM_RawRead/10", 38, 10);
   Ratio("KilnorFile_Open, 10 MB against 1 MB", "BM_Open/10", "BM_Open/1", 38);
   Ratio("KilnorFile_Save, 1 MB", "BM_Save", "BM_Fwrite", 38, 3);
   Ratio("oru Load alone, 1 MB", "BM_OruLoad/1", "BM_RawRead/1", 38);
   Ratio("oru Load alone, 10 MB", "BM_OruLoad/10", "BM_RawRead/10", 38);
   Ratio("KilnorFile_Open over oru Load, 1 MB", "BM_Open/1", "BM_OruLoad/1", 38, 1.05);
   Ratio("KilnorFile_Open over oru Load, 10 MB", "BM_Open/10", "BM_OruLoad/10", 38);
   Ratio("oru write to memory alone, 1 MB", "BM_OruWrite", "BM_Fwrite", 38);
   Ratio("KilnorFile_Save over oru write", "BM_Save", "BM_OruWrite", 38);
   std::string cmd = "rm -rf '" + Dir() + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
   benchmark::Shutdown();
   return 0;
}
