/*
 * SHA-1 against the system's libcrypto, UTF-8 to UTF-16LE conversion
 * against a bare iconv call, and the never-decreasing clock against
 * gettimeofday.  Prints the ratios at the end.
 */
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "benchUtil.h"
#include "user/codeset.h"
#include "user/hostinfo.h"
#include "user/sha1.h"

namespace {

// Times three routines, each next to a system counterpart. The hashing pair and the conversion
// pair each share an input that a function-local static builds on first use, before the timed loop
// starts, so its construction is not measured. main runs all benchmarks and prints each routine's
// time as a multiple of its counterpart's.
const std::vector<unsigned char> &Data()
{
   static std::vector<unsigned char> d = [] {
      std::vector<unsigned char> v(64 * 1024);
      for (size_t i = 0; i < v.size(); i++) {
         // 131 is odd, so every run of 256 bytes holds each value once; index 2 gives 269, stored
         // as 13.
         v[i] = (unsigned char)(i * 131 + 7);
      }
      return v;
   }();
   return d;
}

void BM_Sha1(benchmark::State &state)
{
   const auto &d = Data();
   unsigned char out[SHA1_HASH_LEN];
   for (auto _ : state) {
      SHA1_CTX ctx;
      SHA1Init(&ctx);
      SHA1Update(&ctx, d.data(), d.size());
      SHA1Final(out, &ctx);
      benchmark::DoNotOptimize(out);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

void BM_Sha1Libcrypto(benchmark::State &state)
{
   const auto &d = Data();
   unsigned char out[SHA_DIGEST_LENGTH];
   for (auto _ : state) {
      SHA1(d.data(), d.size(), out);
      benchmark::DoNotOptimize(out);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

const std::string &Text()
{
   static std::string t = [] {
      std::string s;
      // Each piece is 28 bytes, so the loop stops after 586 pieces at 16408 bytes, at the end of a
      // whole character.
      while (s.size() < 16 * 1024) {
         // The literal is split after \x9C because a hex escape takes in all hex digits that
         // follow, and c, a and f are such digits.
         s += "Virtual machine \xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D ";
      }
      return s;
   }();
   return t;
}

void BM_Utf8ToUtf16le(benchmark::State &state)
{
   const std::string &t = Text();
   for (auto _ : state) {
      char *out;
      size_t n;
      if (!CodeSet_Utf8ToUtf16le(t.data(), t.size(), &out, &n)) {
         abort();
      }
      benchmark::DoNotOptimize(out);
      // The result is freed in every pass, so its release is timed too; the bare iconv loop reuses
      // one buffer.
      free(out);
   }
}

void BM_IconvBare(benchmark::State &state)
{
   const std::string &t = Text();
   // Two output bytes per input byte are enough: one to three UTF-8 bytes become one 2-byte unit,
   // and four become a 4-byte pair.
   std::vector<char> buf(t.size() * 2 + 4);
   for (auto _ : state) {
      iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
      // iconv advances both pointers and lowers both counts, so all four are set again for each
      // pass.
      char *in = const_cast<char *>(t.data());
      size_t inLeft = t.size();
      char *out = buf.data();
      size_t outLeft = buf.size();
      iconv(cd, &in, &inLeft, &out, &outLeft);
      iconv_close(cd);
      benchmark::DoNotOptimize(out);
   }
}

void BM_ReadRealTime(benchmark::State &state)
{
   for (auto _ : state) {
      benchmark::DoNotOptimize(Hostinfo_ReadRealTime());
   }
}

void BM_GetTimeOfDay(benchmark::State &state)
{
   for (auto _ : state) {
      struct timeval tv;
      gettimeofday(&tv, NULL);
      benchmark::DoNotOptimize(tv);
   }
}

BENCHMARK(BM_Sha1)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Sha1Libcrypto)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Utf8ToUtf16le)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_IconvBare)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ReadRealTime)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_GetTimeOfDay)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   printf("SHA-1 of 64 KiB: %.2fx libcrypto (portable code against tuned assembly)\n",
          rep.Ratio("BM_Sha1", "BM_Sha1Libcrypto"));
   // The target is only part of the printed text; nothing here compares the ratio with it.
   printf("UTF-8 to UTF-16LE, 16 KiB: %.2fx one bare iconv call (target <= 1.5x)\n",
          rep.Ratio("BM_Utf8ToUtf16le", "BM_IconvBare"));
   printf("never-decreasing clock: %.2fx gettimeofday (target <= 2x)\n",
          rep.Ratio("BM_ReadRealTime", "BM_GetTimeOfDay"));
   return 0;
}
