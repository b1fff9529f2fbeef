/*
 * Base-library buffers and encoders against plain baselines measured in the
 * same run: DynBuf appends against std::string, Base64 and escaping against
 * a memcpy of the same bytes, CRC-32 against zlib.  Prints the ratios.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "misc/base64.h"
#include "misc/dynbuf.h"
#include "misc/escape.h"
#include "misc/util.h"

namespace {

const std::vector<uint8_t> &Data()
{
   static std::vector<uint8_t> d = [] {
      std::vector<uint8_t> v(64 * 1024);
      std::mt19937 rng(5);
      for (auto &b : v) {
         b = (uint8_t)rng();
      }
      return v;
   }();
   return d;
}

void Record(benchmark::State &state, size_t bytes)
{
   state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

void BM_StringAppend(benchmark::State &state)
{
   for (auto _ : state) {
      std::string s;
      for (int i = 0; i < 1000; i++) {
         s.append("0123456789abcdef", 16);
      }
      benchmark::DoNotOptimize(s.data());
   }
   Record(state, 16000);
}

void BM_DynBufAppend(benchmark::State &state)
{
   for (auto _ : state) {
      DynBuf b;
      DynBuf_Init(&b);
      for (int i = 0; i < 1000; i++) {
         DynBuf_Append(&b, "0123456789abcdef", 16);
      }
      benchmark::DoNotOptimize(DynBuf_Get(&b));
      DynBuf_Destroy(&b);
   }
   Record(state, 16000);
}

void BM_Memcpy(benchmark::State &state)
{
   const auto &d = Data();
   std::vector<uint8_t> out(d.size());
   for (auto _ : state) {
      memcpy(out.data(), d.data(), d.size());
      benchmark::ClobberMemory();
   }
   Record(state, d.size());
}

void BM_Base64Encode(benchmark::State &state)
{
   const auto &d = Data();
   std::vector<char> out(Base64_EncodedLength(d.data(), d.size()));
   size_t len;
   for (auto _ : state) {
      Base64_Encode(d.data(), d.size(), out.data(), out.size(), &len);
      benchmark::ClobberMemory();
   }
   Record(state, d.size());
}

void BM_Base64Decode(benchmark::State &state)
{
   const auto &d = Data();
   char *enc;
   Base64_EncodeAlloc(d.data(), d.size(), &enc);
   std::vector<uint8_t> out(d.size());
   size_t len;
   for (auto _ : state) {
      Base64_Decode(enc, out.data(), out.size(), &len);
      benchmark::ClobberMemory();
   }
   free(enc);
   Record(state, d.size());
}

void BM_EscapeDo(benchmark::State &state)
{
   const auto &d = Data();
   int table[256] = {0};
   for (int c = 0; c < 256; c++) {
      table[c] = c < 32 || c == '%' || c >= 127;
   }
   for (auto _ : state) {
      void *p = Escape_Do('%', table, d.data(), d.size(), NULL);
      benchmark::DoNotOptimize(p);
      free(p);
   }
   Record(state, d.size());
}

void BM_ZlibCrc(benchmark::State &state)
{
   const auto &d = Data();
   for (auto _ : state) {
      benchmark::DoNotOptimize(crc32(0, d.data(), (uInt)d.size()));
   }
   Record(state, d.size());
}

void BM_CrcCompute(benchmark::State &state)
{
   const auto &d = Data();
   for (auto _ : state) {
      benchmark::DoNotOptimize(CRC_Compute(d.data(), d.size()));
   }
   Record(state, d.size());
}

}  // namespace

BENCHMARK(BM_StringAppend);
BENCHMARK(BM_DynBufAppend);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_EscapeDo);
BENCHMARK(BM_ZlibCrc);
BENCHMARK(BM_CrcCompute);

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("DynBuf append", "BM_DynBufAppend", "BM_StringAppend", 28);
   Ratio("Base64 encode 64 KiB", "BM_Base64Encode", "BM_Memcpy", 28);
   Ratio("Base64 decode 64 KiB", "BM_Base64Decode", "BM_Memcpy", 28);
   Ratio("Escape 64 KiB", "BM_EscapeDo", "BM_Memcpy", 28);
   Ratio("CRC-32 64 KiB", "BM_CrcCompute", "BM_ZlibCrc", 28);
   benchmark::Shutdown();
   return 0;
}
