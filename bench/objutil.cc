/*
 * The oru XML loader on generated 1 MB and 10 MB documents against a plain
 * read of the same file (read(2) in 64 KB pieces into one buffer, warm, as
 * bench_kilnorFile reads its files; target within 10x), and against
 * libxml2's xmlReadMemory (target within 0.7x); writing the
 * 10 MB tree against fwrite of the same output (target within 3x) through
 * a 64 KB buffered writer, as the Kilnor object file save (the system's
 * only XML document written to a file) hands it its file; through an 8 KB
 * one, for information only: there the kernel's 8 KB write(2)s alone cost
 * well over twice fwrite's time (the page cache takes folios the size of
 * each write, so small writes cost more per byte), a cost of the buffer
 * size the caller picks, not of the writer; into memory, which splits the
 * writer's own time from its write calls; and the same bytes through
 * write(2) in 8 KB and 64 KB pieces, the kernel's part at each size.  And
 * StringMap Put and Get of 10k and 100k keys against std::unordered_map.
 * Prints the ratios against their targets.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef ORU_BENCH_LIBXML2
#include <libxml/parser.h>
#endif

#include "objutil/oru.h"
#include "objutil/oruIO.h"
#include "objutil/oruNode.h"
#include "objutil/oruXml.h"

namespace {

/* A document of VM records, about `bytes` long. */
std::string
MakeDocument(size_t bytes)
{
   std::string s = "<?xml version=\"1.0\"?>\n<inventory>\n";
   char buf[512];
   for (int i = 0; s.size() < bytes; i++) {
      snprintf(buf, sizeof buf,
               " <vm id=\"%d\" name=\"machine-%d.ryx\" state=\"off\">\n"
               "  <cfg key=\"memsize\">%d</cfg>\n"
               "  <cfg key=\"note\">disk &amp; snapshot %d &lt;ok&gt;</cfg>\n"
               "  <!-- record %d -->\n"
               " </vm>\n",
               i, i, 256 + i % 4096, i, i);
      s += buf;
   }
   return s + "</inventory>\n";
}

const std::string &
Doc(int mb)
{
   static std::string one = MakeDocument(1 << 20);
   // A smoke run makes no larger document.
   static std::string ten = MakeDocument(SmokeOr<size_t>(1 << 20, 10 << 20));
   return mb == 1 ? one : ten;
}

std::string
TempPath(const char *name)
{
   const char *t = getenv("TMPDIR");
   return std::string(t != nullptr ? t : "/tmp") + "/" + name + std::to_string(getpid());
}

/* The document in a file, for the plain read. */
const std::string &
DocFile(int mb)
{
   static std::string paths[2];
   std::string &p = paths[mb == 1 ? 0 : 1];
   if (p.empty()) {
      p = TempPath(mb == 1 ? "oruBench1." : "oruBench10.");
      FILE *f = fopen(p.c_str(), "wb");
      fwrite(Doc(mb).data(), 1, Doc(mb).size(), f);
      fclose(f);
   }
   return p;
}

oru::NodeLib::Node *
LoadDoc(const std::string &text)
{
   oru::IO::Reader *r = oru::IO::NewStringReader(text.data(), (int)text.size());
   oru::XMLParseLib::Evaluator *f = oru::XMLParseLib::NewNodeFactory();
   oru::XMLParseLib::Loader *l = oru::XMLParseLib::NewLoader(r, f);
   oru::NodeLib::Node *doc = l->Load();
   delete l;
   delete f;
   delete r;
   return doc;
}

/*
 * The whole file read with read(2) in 64 KB pieces into one buffer, as
 * bench_kilnorFile's baseline reads a file: the cost of getting the bytes
 * from the page cache, once read untimed, not of filling a buffer the size
 * of the file, which no cache holds (it made the 10 MB read cost many times
 * ten 1 MB reads).
 */
void
BM_PlainRead(benchmark::State &state)
{
   const std::string &path = DocFile((int)state.range(0));
   std::vector<char> buf(65536);
   auto readAll = [&] {
      int fd = open(path.c_str(), O_RDONLY);
      ssize_t total = 0, n;
      while ((n = read(fd, buf.data(), buf.size())) > 0) {
         total += n;
      }
      close(fd);
      return total;
   };
   if (readAll() != (ssize_t)Doc((int)state.range(0)).size()) {
      state.SkipWithError("the document file is short");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(readAll());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Doc((int)state.range(0)).size());
}

/*
 * One untimed load first, on both sides of the libxml2 comparison: the
 * 10 MB runs take one iteration each, so without it their time would be
 * the first touch of the tree's fresh pages, which the 1 MB runs (many
 * iterations reusing freed memory) do not pay, and which on a virtual
 * machine can cost more than the parse itself.
 */
void
BM_OruLoad(benchmark::State &state)
{
   const std::string &text = Doc((int)state.range(0));
   LoadDoc(text)->DeleteTree();
   for (auto _ : state) {
      oru::NodeLib::Node *doc = LoadDoc(text);
      state.PauseTiming();
      doc->DeleteTree();
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

#ifdef ORU_BENCH_LIBXML2
void
BM_Libxml2Read(benchmark::State &state)
{
   const std::string &text = Doc((int)state.range(0));
   xmlFreeDoc(xmlReadMemory(text.data(), (int)text.size(), "bench.xml", nullptr, 0));
   for (auto _ : state) {
      xmlDocPtr d = xmlReadMemory(text.data(), (int)text.size(), "bench.xml", nullptr, 0);
      state.PauseTiming();
      xmlFreeDoc(d);
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Libxml2Read)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
#endif

oru::NodeLib::Node *
TenMbTree()
{
   static oru::NodeLib::Node *doc = LoadDoc(Doc(10));
   return doc;
}

const std::string &
TenMbOutput()
{
   static std::string out = [] {
      oru::IO::StringWriter *w = oru::IO::NewStringWriter(12 << 20);
      oru::NodeLib::WriteNode(w, TenMbTree(), false);
      oru::String s;
      w->GetString(oru::String::COPY, s);
      delete w;
      return std::string(s.Chars(), s.Length());
   }();
   return out;
}

/* Through a buffered writer of range(0) bytes: 64 KB as object files are saved, and 8 KB. */
void
BM_OruWrite(benchmark::State &state)
{
   std::string path = TempPath("oruBenchOut.");
   for (auto _ : state) {
      oru::IO::Writer *w = oru::IO::NewBufferedWriter(oru::IO::OpenFileWriter(path.c_str()),
                                                      (int)state.range(0));
      oru::NodeLib::WriteNode(w, TenMbTree(), false);
      w->Close();
      delete w;
   }
   unlink(path.c_str());
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TenMbOutput().size());
}

/* The same tree into memory: the writer's own part of BM_OruWrite, without its write calls. */
void
BM_OruWriteMemory(benchmark::State &state)
{
   oru::IO::StringWriter *w = oru::IO::NewStringWriter(12 << 20);
   for (auto _ : state) {
      w->Reset();
      oru::NodeLib::WriteNode(w, TenMbTree(), false);
      benchmark::DoNotOptimize(w->GetLength());
   }
   delete w;
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TenMbOutput().size());
}

void
BM_Fwrite(benchmark::State &state)
{
   std::string path = TempPath("oruBenchOut.");
   const std::string &out = TenMbOutput();
   for (auto _ : state) {
      FILE *f = fopen(path.c_str(), "wb");
      fwrite(out.data(), 1, out.size(), f);
      fclose(f);
   }
   unlink(path.c_str());
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}

/*
 * The same bytes through write(2) in pieces of range(0) bytes, as a buffered
 * writer of that size hands them to its file: the floor of BM_OruWrite at
 * that size, the kernel's share of it without the writer's.
 */
void
BM_RawWrite(benchmark::State &state)
{
   std::string path = TempPath("oruBenchOut.");
   const std::string &out = TenMbOutput();
   size_t piece = (size_t)state.range(0);
   for (auto _ : state) {
      oru::IO::Writer *w = oru::IO::OpenFileWriter(path.c_str());
      for (size_t at = 0; at < out.size(); at += piece) {
         w->Write(out.data() + at, (int)std::min(piece, out.size() - at));
      }
      w->Close();
      delete w;
   }
   unlink(path.c_str());
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}

const std::vector<std::string> &
Keys()
{
   static std::vector<std::string> keys = [] {
      std::vector<std::string> k;
      for (int i = 0; i < 100000; i++) {
         k.push_back("vm/" + std::to_string(i * 7919) + "/cfg");
      }
      return k;
   }();
   return keys;
}

void
BM_StringMap(benchmark::State &state)
{
   int n = (int)state.range(0);
   const auto &keys = Keys();
   for (auto _ : state) {
      oru::StringLib::_StringMap *m = oru::StringLib::NewStringMap(4, 20, 0.75f);
      for (int i = 0; i < n; i++) {
         oru::String k(oru::String::BORROW, keys[i].data(), (int)keys[i].size());
         m->Put(k, &i, nullptr);
      }
      int64_t sum = 0;
      for (int i = 0; i < n; i++) {
         oru::String k(oru::String::BORROW, keys[i].data(), (int)keys[i].size());
         int v;
         m->Get(k, &v);
         sum += v;
      }
      benchmark::DoNotOptimize(sum);
      delete m;
   }
}

void
BM_UnorderedMap(benchmark::State &state)
{
   int n = (int)state.range(0);
   const auto &keys = Keys();
   for (auto _ : state) {
      std::unordered_map<std::string, int> m;
      for (int i = 0; i < n; i++) {
         m[keys[i]] = i;
      }
      int64_t sum = 0;
      for (int i = 0; i < n; i++) {
         sum += m.find(keys[i])->second;
      }
      benchmark::DoNotOptimize(sum);
   }
}

}  // namespace

BENCHMARK(BM_PlainRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruLoad)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruWrite)->Arg(65536)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruWriteMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringMap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   // Inputs are made before timing starts.
   DocFile(1);
   DocFile(10);
   TenMbOutput();
   Keys();
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("Load 1 MB", "BM_OruLoad/1", "BM_PlainRead/1", 32, 10);
   Ratio("Load 10 MB", "BM_OruLoad/10", "BM_PlainRead/10", 32, 10);
   Ratio("Load 1 MB vs libxml2", "BM_OruLoad/1", "BM_Libxml2Read/1", 32, 0.7);
   Ratio("Load 10 MB vs libxml2", "BM_OruLoad/10", "BM_Libxml2Read/10", 32, 0.7);
   Ratio("Load 10 MB vs 1 MB (about 10x)", "BM_OruLoad/10", "BM_OruLoad/1", 32);
   Ratio("Write 10 MB tree (64 KB writes)", "BM_OruWrite/65536", "BM_Fwrite", 32, 3);
   // Not the goal's: object files are saved through 64 KB; 8 KB write(2)s
   // alone cost well over twice fwrite here (the line below it).
   Ratio("Write 10 MB tree, 8 KB writes", "BM_OruWrite/8192", "BM_Fwrite", 32);
   Ratio("Write 10 MB tree to memory", "BM_OruWriteMemory", "BM_Fwrite", 32);
   Ratio("Same bytes, 8 KB write(2)s", "BM_RawWrite/8192", "BM_Fwrite", 32);
   Ratio("Same bytes, 64 KB write(2)s", "BM_RawWrite/65536", "BM_Fwrite", 32);
   Ratio("StringMap 100k", "BM_StringMap/100000", "BM_UnorderedMap/100000", 32, 3);
   Ratio("StringMap 10k", "BM_StringMap/10000", "BM_UnorderedMap/10000", 32, 3);
   Ratio("StringMap 100k vs 10k (about 10x)", "BM_StringMap/100000", "BM_StringMap/10000", 32);
   for (const char *p : {"oruBench1.", "oruBench10."}) {
      unlink(TempPath(p).c_str());
   }
   benchmark::Shutdown();
   return 0;
}
