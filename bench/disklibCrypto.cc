/*
 * Sequential reads of an encrypted disk file against plain reads of the same
 * file in the same run.  Both read the first 64 MiB, then the whole 512 MiB,
 * of a page-cached file through "Simple" in 64 KiB requests; the enciphered
 * side sends every request through DiskLibCipherCtxRWv with one data key
 * (one request context and bounce buffer per request) and deciphers every
 * sector.  Prints the enciphered throughput as a share of the plain one
 * (target >= 0.7) and how each side scales from 64 to 512 MiB (about 8x).
 *
 * QARSEN_BENCH_CRYPT_MIB sets the larger size (default 512) where the
 * machine has too little memory or time for it.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "crypto/crypto.h"
#include "disklib/diskLib.h"

namespace {

const uint64_t kRequest = 64 << 10;
// A smoke run reads 1 MiB of a 1 MiB file.
const int64_t kSmallMiB = SmokeOr<int64_t>(1, 64);

int64_t LargeMiB()
{
   const char *s = getenv("QARSEN_BENCH_CRYPT_MIB");
   int64_t v = s != NULL ? atoll(s) : 512;
   return v >= kSmallMiB ? v : 512;
}

struct Fixture {
   std::string dir;
   std::string file;
   DiskLibCipherCtx *ctx = NULL;

   Fixture()
   {
      AIOMgr_Init();
      char tmpl[] = "/var/tmp/qarsen-bench-crypt-XXXXXX";
      if (mkdtemp(tmpl) == NULL ||
          DiskLibCipherCtxGenerate(CryptoCipherAES_128, &ctx) != DISKLIBERR_SUCCESS) {
         abort();
      }
      dir = tmpl;
      file = dir + "/bench-enc.rydk";
      /* A genuinely enciphered file, written through the path under test. */
      AIOHandle h = NULL;
      if (!AIOMgr_IsSuccess(AIOMgr_Open(&h, file.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                                        AIO_OPEN_CREATE_EMPTY, "Simple"))) {
         abort();
      }
      std::vector<uint8_t> chunk(1 << 20, 0x5a);
      const uint64_t size = (uint64_t)SmokeOr(kSmallMiB, LargeMiB()) << 20;
      for (uint64_t pos = 0; pos < size; pos += chunk.size()) {
         struct iovec v = { chunk.data(), chunk.size() };
         if (!AIOMgr_IsSuccess(DiskLibCipherCtxRWv(ctx, h, &v, 1, OP_WRITE, pos, chunk.size(),
                                                   NULL, NULL, pos / DISKLIB_SECTOR_SIZE))) {
            abort();
         }
      }
      AIOMgr_Close(h);
   }
   ~Fixture()
   {
      DiskLibCipherCtxRelease(ctx);
      unlink(file.c_str());
      rmdir(dir.c_str());
      AIOMgr_Cleanup();
   }
};

Fixture &F()
{
   static Fixture f;
   return f;
}

/* Reads the first range(0) MiB, deciphered with ctx unless it is NULL. */
void ReadFile(benchmark::State &state, DiskLibCipherCtx *ctx)
{
   const uint64_t total = (uint64_t)state.range(0) << 20;
   AIOHandle h = NULL;
   if (!AIOMgr_IsSuccess(AIOMgr_Open(&h, F().file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN,
                                     "Simple"))) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(kRequest);
   for (auto _ : state) {
      for (uint64_t pos = 0; pos < total; pos += kRequest) {
         struct iovec v = { buf.data(), (size_t)kRequest };
         AIOMgrError err = DiskLibCipherCtxRWv(ctx, h, &v, 1, OP_READ, pos, kRequest, NULL,
                                               NULL, pos / DISKLIB_SECTOR_SIZE);
         if (!AIOMgr_IsSuccess(err)) {
            state.SkipWithError("read failed");
            break;
         }
      }
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)total);
   AIOMgr_Close(h);
}

void BM_PlainRead(benchmark::State &state)
{
   ReadFile(state, NULL);
}

void BM_EncryptedRead(benchmark::State &state)
{
   ReadFile(state, F().ctx);
}

/* How the time of a run grows from the small size to the large one. */
void Scale(const char *what, const std::string &large, const std::string &small, double expect)
{
   auto &t = Times();
   if (t.count(large) && t.count(small) && t[small] > 0) {
      double r = t[large] / t[small];
      printf("%-36s %6.2fx of %s (expected about %.0fx)\n", what, r, small.c_str(), expect);
   }
}

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   const int64_t large = LargeMiB();
   for (auto *b : {benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead),
                   benchmark::RegisterBenchmark("BM_EncryptedRead", BM_EncryptedRead)}) {
      b->Arg(kSmallMiB)->Arg(large)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   }
   RatioReporter reporter;
   F();
   RunBench(&reporter);

   const std::string s = std::to_string(kSmallMiB), l = std::to_string(large);
   Share(("Encrypted reads, " + s + " MiB").c_str(), "BM_EncryptedRead/" + s,
         "BM_PlainRead/" + s, 0.7);
   Share(("Encrypted reads, " + l + " MiB").c_str(), "BM_EncryptedRead/" + l,
         "BM_PlainRead/" + l, 0.7);
   Scale("Encrypted reads, size scaling", "BM_EncryptedRead/" + l, "BM_EncryptedRead/" + s,
         (double)large / kSmallMiB);
   Scale("Plain reads, size scaling", "BM_PlainRead/" + l, "BM_PlainRead/" + s,
         (double)large / kSmallMiB);
   benchmark::Shutdown();
   return 0;
}
