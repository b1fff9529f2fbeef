/*
 * Configuration files and vectored I/O against plain baselines measured in
 * the same run: parsing a dictionary text against splitting the same lines
 * into a std::map, typed lookups against std::map lookups, and a coalesced
 * vector write of many small entries against one flat write.  Prints ratios.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "file/fileIO.h"
#include "user/msg.h"

namespace {

const std::string &Text()
{
   // Built once, on the first call. Entry 40 reads group3.name40 = "value 280", from 40 % 37 and
   // 40 * 7. Every line ends in a newline, which BM_MapParse relies on when it searches for the
   // next one.
   static std::string text = [] {
      std::string s = "# generated\n\n";
      for (int i = 0; i < 2000; i++) {
         s += "group" + std::to_string(i % 37) + ".name" + std::to_string(i) + " = \"value " +
              std::to_string(i * 7) + "\"\n";
      }
      return s;
   }();
   return text;
}

void BM_MapParse(benchmark::State &state)
{
   for (auto _ : state) {
      std::map<std::string, std::string> m;
      const std::string &t = Text();
      size_t pos = 0;
      while (pos < t.size()) {
         size_t nl = t.find('\n', pos);
         std::string line = t.substr(pos, nl - pos);
         pos = nl + 1;
         size_t eq = line.find(" = ");
         // Passes over the comment and the blank line at the top, which have no separator.
         if (eq != std::string::npos) {
            // Skips the four characters of the separator and opening quote, and drops the closing
            // quote. For group3.name40 = "value 280", eq is 13 and the length 27, so 9 characters
            // are taken from 17.
            m[line.substr(0, eq)] = line.substr(eq + 4, line.size() - eq - 5);
         }
      }
      benchmark::DoNotOptimize(m.size());
   }
}

void BM_DictionaryParse(benchmark::State &state)
{
   for (auto _ : state) {
      // Creating and freeing are timed too, as the map's construction and destruction are in
      // BM_MapParse.
      Dictionary *d = Dictionary_Create();
      Dictionary_LoadFromString(d, Text().c_str(), 0, FALSE);
      Dictionary_Free(d);
      Msg_Reset(FALSE);
   }
}

void BM_MapLookup(benchmark::State &state)
{
   std::map<std::string, int> m;
   for (int i = 0; i < 2000; i++) {
      m["group" + std::to_string(i % 37) + ".name" + std::to_string(i)] = i;
   }
   int i = 0;
   for (auto _ : state) {
      // The key is put together inside the loop here and in BM_DictionaryLookup, so both sides
      // carry that cost. Names follow the same formula as the entries, so each lookup finds one.
      auto it = m.find("group" + std::to_string(i % 37) + ".name" + std::to_string(i));
      benchmark::DoNotOptimize(it);
      i = (i + 1) % 2000;
   }
}

void BM_DictionaryLookup(benchmark::State &state)
{
   Dictionary *d = Dictionary_Create();
   // Loaded before the loop, leaving only name building and lookup in the time.
   Dictionary_LoadFromString(d, Text().c_str(), 0, FALSE);
   int i = 0;
   for (auto _ : state) {
      std::string name = "group" + std::to_string(i % 37) + ".name" + std::to_string(i);
      benchmark::DoNotOptimize(Dictionary_GetAsString(d, name.c_str()));
      i = (i + 1) % 2000;
   }
   Dictionary_Free(d);
}

// /dev/null discards the data, so the write benchmarks measure the call and its preparation rather
// than storage.
struct Sink {
   FileIODescriptor fd;
   Sink()
   {
      FileIO_Invalidate(&fd);
      FileIO_Open(&fd, "/dev/null", FILEIO_ACCESS_WRITE, FILEIO_OPEN);
   }
   ~Sink() { FileIO_Close(&fd); }
};

void BM_FlatWrite(benchmark::State &state)
{
   Sink s;
   std::vector<char> buf(64 * 64, 'x');
   for (auto _ : state) {
      FileIO_Write(&s.fd, buf.data(), buf.size(), NULL);
   }
}

void BM_CoalescedWritev(benchmark::State &state)
{
   Sink s;
   std::vector<char> buf(64 * 64, 'x');
   std::vector<struct iovec> v(64);
   for (int i = 0; i < 64; i++) {
      // The entries cut one buffer into adjacent pieces, the last at offset 4032. They add up to
      // 4096 bytes, the total handed to FileIO_Writev and the size BM_FlatWrite sends in one
      // piece.
      v[i] = { &buf[i * 64], 64 };
   }
   for (auto _ : state) {
      FileIO_Writev(&s.fd, v.data(), 64, buf.size(), NULL);
   }
}

// The function names become the benchmark names that main looks up, so a rename has to be made in
// both places.
BENCHMARK(BM_MapParse);
BENCHMARK(BM_DictionaryParse);
BENCHMARK(BM_MapLookup);
BENCHMARK(BM_DictionaryLookup);
BENCHMARK(BM_FlatWrite);
BENCHMARK(BM_CoalescedWritev);

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   // The second name is the baseline that the first is measured against.
   Ratio("Dictionary parse, 2000 lines", "BM_DictionaryParse", "BM_MapParse", 32);
   Ratio("Dictionary lookup", "BM_DictionaryLookup", "BM_MapLookup", 32);
   Ratio("Coalesced writev, 64 x 64 B", "BM_CoalescedWritev", "BM_FlatWrite", 32);
   benchmark::Shutdown();
   return 0;
}
