/*
 * Flat-extent reads against direct AIO manager reads of the same file in the
 * same run: the extent's path (RWv, the link's hand-back, DoRWv, the queue
 * parameter and the completion record) must cost little beside the copy.
 * Both read a page-cached 64 MiB file through "Simple", sequentially,
 * wrapping at the end.  Prints throughput ratios (target >= 0.85).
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

#include "aiomgr/aioMgr.h"
#include "disklib/diskLib.h"
#include "disklib/tests/linkDouble.h"

namespace {

const uint64_t kFileBytes = 64ull << 20;

struct Fixture {
   std::string dir;
   std::string file;

   Fixture()
   {
      AIOMgr_Init();
      char tmpl[] = "/var/tmp/qarsen-bench-disklib-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      dir = tmpl;
      file = dir + "/bench-flat.rydk";
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::vector<uint8_t> chunk(1 << 20);
      for (size_t i = 0; i < chunk.size(); i++) {
         chunk[i] = (uint8_t)(i * 131);
      }
      for (uint64_t done = 0; done < kFileBytes; done += chunk.size()) {
         if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) {
            abort();
         }
      }
      close(fd);
   }
   ~Fixture()
   {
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

void BM_DirectQueue(benchmark::State &state)
{
   const uint64_t len = (uint64_t)state.range(0);
   AIOHandle h = NULL;
   if (!AIOMgr_IsSuccess(AIOMgr_Open(&h, F().file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN,
                                     "Simple"))) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(len);
   uint64_t pos = 0;
   for (auto _ : state) {
      struct iovec v = { buf.data(), (size_t)len };
      AIOMgrError err = AIOMgr_Queue(h, &v, 1, OP_READ, pos, len, 0, NULL, NULL);
      if (!AIOMgr_IsSuccess(err)) {
         state.SkipWithError("read failed");
         break;
      }
      pos = (pos + len) % kFileBytes;
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
   AIOMgr_Close(h);
}

void BM_FlatExtentRead(benchmark::State &state)
{
   const uint64_t len = (uint64_t)state.range(0);
   const SectorType sectors = kFileBytes / DISKLIB_SECTOR_SIZE;
   DiskLibObject *obj = NULL;
   std::string base = F().dir;
   if (flatExtentInterface.Open(DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY, PERM_RDONLY,
                                "\"bench-flat.rydk\" 0", base.c_str(), LINKDOUBLE_TOPSIZE, 0,
                                sectors, NULL, &obj) != DISKLIBERR_SUCCESS) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(len);
   const SectorType n = len / DISKLIB_SECTOR_SIZE;
   SectorType start = 0;
   for (auto _ : state) {
      if (LinkDouble_RW(obj, TRUE, start, n, buf.data()) != DISKLIBERR_SUCCESS) {
         state.SkipWithError("read failed");
         break;
      }
      start = (start + n) % sectors;
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
   flatExtentInterface.Close(obj);
}

BENCHMARK(BM_DirectQueue)->Arg(4096)->Arg(65536)->Repetitions(SmokeOr(1, 6));
BENCHMARK(BM_FlatExtentRead)->Arg(4096)->Arg(65536)->Repetitions(SmokeOr(1, 6));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   F();
   RunBench(&reporter);
   Share("Flat extent reads, 4 KiB", "BM_FlatExtentRead/4096", "BM_DirectQueue/4096", 0.85);
   Share("Flat extent reads, 64 KiB", "BM_FlatExtentRead/65536", "BM_DirectQueue/65536", 0.85);
   benchmark::Shutdown();
   return 0;
}
