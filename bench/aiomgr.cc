/*
 * The "Simple" AIO manager against a raw preadv/pwritev loop over the same
 * file, measured in the same run: one pass of 64 KiB requests over 64 and
 * 256 MiB, reads and writes.  The file sits in the page cache, so the
 * manager's own cost (the front end's checks, the call through the table)
 * is what the ratio shows.  Prints the manager's speed as a fraction of the
 * raw loop's and the 256/64 MiB time ratio, which should be near 4.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "file/fileIO.h"

namespace {

const size_t kChunk = 64 * 1024;
const uint64_t kMiB = 1024 * 1024;

struct BenchFile {
   std::string dir;
   std::string path;
   BenchFile()
   {
      const char *base = getenv("TMPDIR");
      std::string tmpl = std::string(base != NULL ? base : "/var/tmp") + "/qarsen-aiobench-XXXXXX";
      if (mkdtemp(&tmpl[0]) == NULL) {
         perror("mkdtemp");
         exit(1);
      }
      dir = tmpl;
      path = dir + "/bench.rydk";
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      std::vector<char> buf(kChunk, 'q');
      for (uint64_t off = 0; fd >= 0 && off < 256 * kMiB; off += kChunk) {
         if (pwrite(fd, buf.data(), kChunk, (off_t)off) != (ssize_t)kChunk) {
            perror("pwrite");
            exit(1);
         }
      }
      if (fd < 0) {
         perror("open");
         exit(1);
      }
      close(fd);
   }
   ~BenchFile()
   {
      unlink(path.c_str());
      rmdir(dir.c_str());
   }
};

BenchFile &File()
{
   static BenchFile f;
   return f;
}

void Raw(benchmark::State &state, bool write)
{
   int fd = open(File().path.c_str(), O_RDWR);
   std::vector<char> buf(kChunk, 'r');
   uint64_t total = (uint64_t)state.range(0) * kMiB;
   for (auto _ : state) {
      for (uint64_t off = 0; off < total; off += kChunk) {
         struct iovec v = { buf.data(), kChunk };
         ssize_t n = write ? pwritev(fd, &v, 1, (off_t)off) : preadv(fd, &v, 1, (off_t)off);
         if (n != (ssize_t)kChunk) {
            state.SkipWithError("short transfer");
            break;
         }
      }
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * total));
   close(fd);
}

void Simple(benchmark::State &state, bool write)
{
   AIOHandle h = NULL;
   if (AIOMgr_Open(&h, File().path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                   AIO_OPEN, "Simple") != 0) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<char> buf(kChunk, 's');
   uint64_t total = (uint64_t)state.range(0) * kMiB;
   for (auto _ : state) {
      for (uint64_t off = 0; off < total; off += kChunk) {
         struct iovec v = { buf.data(), kChunk };
         if (AIOMgr_Queue(h, &v, 1, write ? OP_WRITE : OP_READ, off, kChunk, 0, NULL, NULL) != 0) {
            state.SkipWithError("transfer failed");
            break;
         }
      }
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * total));
   AIOMgr_Close(h);
}

void BM_RawRead(benchmark::State &state) { Raw(state, false); }
void BM_SimpleRead(benchmark::State &state) { Simple(state, false); }
void BM_RawWrite(benchmark::State &state) { Raw(state, true); }
void BM_SimpleWrite(benchmark::State &state) { Simple(state, true); }

#define AIO_BENCH(fn) \
   BENCHMARK(fn)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(SmokeOr(1, 5))

AIO_BENCH(BM_RawRead);
AIO_BENCH(BM_SimpleRead);
AIO_BENCH(BM_RawWrite);
AIO_BENCH(BM_SimpleWrite);

/* Speed of ours as a fraction of base's (base time / our time). */
void Speed(const char *what, const std::string &ours, const std::string &base, double target)
{
   auto &t = Times();
   if (t.count(ours) && t.count(base) && t[ours] > 0) {
      double r = t[base] / t[ours];
      printf("%-40s %5.2f of %s speed (target >= %.2f)%s\n", what, r, base.c_str(), target,
             r >= target ? "" : "  UNDER TARGET");
   }
}

void Scale(const char *what, const std::string &big, const std::string &small)
{
   auto &t = Times();
   if (t.count(big) && t.count(small) && t[small] > 0) {
      printf("%-40s %5.2fx of %s (about 4x expected)\n", what, t[big] / t[small], small.c_str());
   }
}

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   AIOMgr_Init();
   File();
   RatioReporter reporter;
   RunBench(&reporter);
   Speed("Simple read, 64 KiB over 256 MiB", "BM_SimpleRead/256", "BM_RawRead/256", 0.9);
   Speed("Simple write, 64 KiB over 256 MiB", "BM_SimpleWrite/256", "BM_RawWrite/256", 0.9);
   Speed("Simple read, 64 KiB over 64 MiB", "BM_SimpleRead/64", "BM_RawRead/64", 0.9);
   Speed("Simple write, 64 KiB over 64 MiB", "BM_SimpleWrite/64", "BM_RawWrite/64", 0.9);
   Scale("Simple read, 256 vs 64 MiB", "BM_SimpleRead/256", "BM_SimpleRead/64");
   Scale("Simple write, 256 vs 64 MiB", "BM_SimpleWrite/256", "BM_SimpleWrite/64");
   AIOMgr_Cleanup();
   benchmark::Shutdown();
   return 0;
}
