/*
 * Sequential writes and reads of a 64 MiB stream through EncFile, against a
 * hand-written loop that does the format's work (a random IV per block, CBC
 * encipherment, the keyed hash over block number, data and IV, one FileIO
 * transfer per block) and against plain FileIO.  Prints EncFile's time as a
 * multiple of the hand loop's (target <= 1.25, i.e. >= 0.8 of its
 * throughput) and of plain FileIO's, and the read calls made while writing
 * whole blocks (target 0).  Random bytes come from getrandom(2) here so the
 * read count sees file reads only.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "encFile/encFile.h"
#include "file/fileIO.h"

namespace {

// A smoke run streams 1 MiB.
const size_t kTotal = SmokeOr<size_t>(1 << 20, 64 << 20);
// 64 KiB divides both stream sizes, giving 1024 chunks in 64 MiB and 16 in 1 MiB, so the chunked
// loops need no short last transfer.
const size_t kChunk = 64 << 10;
// A block is kD bytes of data, the IV at offset 4064 and the MAC at 4080. The parts must add up to
// kS (4064 + 16 + 16 = 4096), since HandBlock's offsets are built from them.
const uint32_t kD = 4064, kI = 16, kM = 16, kS = 4096;

// getrandom(2) may return fewer bytes than asked, so buf advances by each count until size reaches
// 0. A failure gives up at once and leaves the buffer partly filled; a size of 0 succeeds without
// a call.
CryptoError GetRandom(CryptoPRNG *, uint8_t *buf, size_t size)
{
   while (size > 0) {
      ssize_t n = getrandom(buf, size, 0);
      if (n <= 0) {
         return CRYPTO_ERROR_RANDOM_DEVICE;
      }
      buf += n;
      size -= (size_t)n;
   }
   return CRYPTO_ERROR_SUCCESS;
}

void NoDestroy(CryptoPRNG *) {}

// Both fill slots share one function, and there is no state to release. The object has static
// storage because the fixture hands its address to CryptoRandom_SetPRNG.
CryptoPRNG getrandomPRNG = {GetRandom, GetRandom, NoDestroy};

/* read(2)-family calls of this process so far. */
uint64_t ReadCalls()
{
   // The kernel's syscr counter includes the reads spent on this very file, so a caller comparing
   // two samples has to take off the cost of a probe. The result is 0 when the file cannot be
   // opened or has no such line.
   FILE *f = fopen("/proc/self/io", "r");
   unsigned long long v = 0;
   char line[128];
   while (f != NULL && fgets(line, sizeof line, f) != NULL) {
      if (sscanf(line, "syscr: %llu", &v) == 1) {
         break;
      }
   }
   if (f != NULL) {
      fclose(f);
   }
   return v;
}

struct Fixture {
   std::string dir;
   CryptoKey *key = NULL;
   std::vector<uint8_t> data;
   uint64_t writeReads = 0;
   uint64_t probeReads = 0;   // the reads ReadCalls makes itself

   Fixture() : data(kTotal)
   {
      CryptoRandom_SetPRNG(&getrandomPRNG);
      // mkdtemp replaces the X's in place, so this has to be a writable array, and dir is copied
      // from it only afterwards.
      char tmpl[] = "/var/tmp/qarsen-bench-encfile-XXXXXX";
      if (mkdtemp(tmpl) == NULL ||
          CryptoKey_Generate(CryptoCipherAES_128, &key) != CRYPTO_ERROR_SUCCESS) {
         abort();
      }
      dir = tmpl;
      uint64_t a = ReadCalls();
      // Two samples with nothing between them differ by just what one probe adds; BM_EncFileWrite
      // subtracts this.
      probeReads = ReadCalls() - a;
      for (size_t i = 0; i < data.size(); i++) {
         // i * 131 alone repeats every 256 bytes, which would make all 4096-byte pages alike.
         // Adding i >> 12 shifts each page by one: byte 0 is 0, while byte 4096 is 536576 + 1,
         // truncated to 1.
         data[i] = (uint8_t)(i * 131 + (i >> 12));
      }
   }
   ~Fixture()
   {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "could not remove %s\n", dir.c_str());
      }
   }
   std::string Path(const char *name) const { return dir + "/" + name; }
};

/* An open descriptor, or an invalid one when the open failed. */
FileIODescriptor OpenFile(const std::string &path, int access, FileIOOpenAction action)
{
   // The result of the open is dropped; a caller that cares tests the descriptor with
   // FileIO_IsValid.
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   FileIO_Open(&fd, path.c_str(), access, action);
   return fd;
}

Fixture &F()
{
   // Built on the first call and destroyed at normal exit, which is when the directory and the
   // files in it go.
   static Fixture f;
   return f;
}

void BM_EncFileWrite(benchmark::State &state)
{
   std::string path = F().Path("enc.ryss");
   for (auto _ : state) {
      EncFile *f = NULL;
      if (EncFile_Open(&f, path.c_str(), FILEIO_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY,
                       F().key) != 0) {
         // SkipWithError only marks the run as failed; the break is what leaves the timing loop.
         state.SkipWithError("open failed");
         break;
      }
      // The count spans the writes alone, while the open and the close are timed but not counted.
      // A chunk is 16 payloads of 4064 bytes plus 512, so the first one ends inside a block.
      uint64_t before = ReadCalls();
      for (size_t off = 0; off < kTotal; off += kChunk) {
         EncFile_Write(f, F().data.data() + off, kChunk, NULL);
      }
      // Each iteration overwrites the count, so main prints that of the last one.
      F().writeReads = ReadCalls() - before - F().probeReads;
      if (EncFile_Close(f) != 0) {
         state.SkipWithError("close failed");
         break;
      }
   }
   state.counters["reads"] = (double)F().writeReads;
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

/* The format's per-block work by hand: IVs drawn 64 at a time as EncFile does. */
struct HandBlock {
   uint8_t block[kS];
   uint8_t ivs[64 * kI];
   // 64 means the batch is spent, so the first Seal fills ivs before anything is taken from it.
   unsigned used = 64;

   // Fills block for number k from kD bytes at plain. The MAC covers the enciphered data and the
   // IV, so both must be in place before Mac runs.
   void Seal(uint64_t k, const uint8_t *plain)
   {
      if (used == 64) {
         CryptoRandom_GetPrettyGoodRandomBytes(ivs, sizeof ivs);
         used = 0;
      }
      uint8_t iv[kI];
      memcpy(block + kD, ivs + used++ * kI, kI);
      // The cipher call gets a scratch copy, so the IV stored in the block stays as drawn whatever
      // the call does with its argument.
      memcpy(iv, block + kD, kI);
      CryptoKey_CBCEncrypt(F().key, iv, kI, plain, block, kD);
      Mac(k, block + kD + kI);
   }
   // Hashes the block number and the first 4080 bytes of block into out. Seal points out just past
   // that range, inside the block, while BM_HandRead passes a separate buffer to compare with the
   // stored MAC.
   void Mac(uint64_t k, uint8_t *out)
   {
      const uint8_t *kd;
      size_t kn;
      CryptoKey_GetKeyData(F().key, &kd, &kn);
      CryptoKeyedHashState *st = CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1_128, kd, kn);
      uint8_t num[8];
      for (int i = 0; i < 8; i++) {
         // Lowest byte first: k = 258 gives 2, 1, then six zeros.
         num[i] = (uint8_t)(k >> (8 * i));
      }
      CryptoKeyedHashState_Process(st, num, 8);
      CryptoKeyedHashState_Process(st, block, kD + kI);
      CryptoKeyedHashState_Finish(st, out, kM);
   }
};

void BM_HandWrite(benchmark::State &state)
{
   std::string path = F().Path("hand.ryss");
   HandBlock hb;
   for (auto _ : state) {
      FileIODescriptor fd = OpenFile(path, FILEIO_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY);
      // Block 0 carries no stream data: zeros, with a MAC made for number 0. Data blocks therefore
      // count from 1.
      memset(hb.block, 0, kS);
      hb.Mac(0, hb.block + kD + kI);
      FileIO_Write(&fd, hb.block, kS, NULL);
      uint64_t k = 1;
      for (size_t off = 0; off < kTotal; off += kD, k++) {
         uint8_t last[kD] = {};
         const uint8_t *plain = F().data.data() + off;
         // The stream is no multiple of kD, so the tail is copied into a zero-filled buffer to
         // keep Seal from reading past the data. At 64 MiB the last block starts at 67108832 and
         // holds 32 bytes.
         if (off + kD > kTotal) {
            memcpy(last, plain, kTotal - off);
            plain = last;
         }
         hb.Seal(k, plain);
         FileIO_Write(&fd, hb.block, kS, NULL);
      }
      FileIO_Close(&fd);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void BM_PlainWrite(benchmark::State &state)
{
   std::string path = F().Path("plain.bin");
   for (auto _ : state) {
      FileIODescriptor fd = OpenFile(path, FILEIO_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY);
      for (size_t off = 0; off < kTotal; off += kChunk) {
         FileIO_Write(&fd, F().data.data() + off, kChunk, NULL);
      }
      FileIO_Close(&fd);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void BM_EncFileRead(benchmark::State &state)
{
   std::string path = F().Path("enc.ryss");
   std::vector<uint8_t> buf(kChunk);
   for (auto _ : state) {
      EncFile *f = NULL;
      if (EncFile_Open(&f, path.c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN, F().key) != 0) {
         state.SkipWithError("open failed (run the writes first)");
         break;
      }
      for (size_t off = 0; off < kTotal; off += kChunk) {
         if (EncFile_Read(f, buf.data(), kChunk, NULL) != 0) {
            state.SkipWithError("read failed");
            break;
         }
      }
      EncFile_Close(f);
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void BM_HandRead(benchmark::State &state)
{
   // Reads what BM_EncFileWrite left, not hand.ryss, so both read benchmarks work on the same file
   // and EncFile's layout has to match HandBlock's.
   std::string path = F().Path("enc.ryss");
   HandBlock hb;
   std::vector<uint8_t> plain(kD);
   for (auto _ : state) {
      FileIODescriptor fd = OpenFile(path, FILEIO_ACCESS_READ, FILEIO_OPEN);
      if (!FileIO_IsValid(&fd)) {
         state.SkipWithError("open failed");
         break;
      }
      // Steps over block 0, whose content is not looked at.
      FileIO_Read(&fd, hb.block, kS, NULL);
      // Rounded up to take in the partial last block: 64 MiB gives 16514 blocks, 1 MiB gives 259.
      uint64_t blocks = (kTotal + kD - 1) / kD;
      for (uint64_t k = 1; k <= blocks; k++) {
         FileIO_Read(&fd, hb.block, kS, NULL);
         uint8_t mac[kM];
         hb.Mac(k, mac);
         // Checked over the data as stored, so it comes before the decipherment.
         if (memcmp(mac, hb.block + kD + kI, kM) != 0) {
            state.SkipWithError("MAC mismatch");
            break;
         }
         uint8_t iv[kI];
         memcpy(iv, hb.block + kD, kI);
         CryptoKey_CBCDecrypt(F().key, iv, kI, hb.block, plain.data(), kD);
      }
      FileIO_Close(&fd);
      benchmark::DoNotOptimize(plain.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void BM_PlainRead(benchmark::State &state)
{
   std::string path = F().Path("plain.bin");
   std::vector<uint8_t> buf(kChunk);
   for (auto _ : state) {
      FileIODescriptor fd = OpenFile(path, FILEIO_ACCESS_READ, FILEIO_OPEN);
      if (!FileIO_IsValid(&fd)) {
         state.SkipWithError("open failed");
         break;
      }
      for (size_t off = 0; off < kTotal; off += kChunk) {
         FileIO_Read(&fd, buf.data(), kChunk, NULL);
      }
      FileIO_Close(&fd);
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   // Writes first (they make the files the reads use), each side repeated.
   for (auto *b : {benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite),
                   benchmark::RegisterBenchmark("BM_HandWrite", BM_HandWrite),
                   benchmark::RegisterBenchmark("BM_EncFileWrite", BM_EncFileWrite),
                   benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead),
                   benchmark::RegisterBenchmark("BM_HandRead", BM_HandRead),
                   benchmark::RegisterBenchmark("BM_EncFileRead", BM_EncFileRead)}) {
      b->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   }
   RatioReporter reporter;
   // Builds the fixture now, so that key generation and filling the data fall outside the timings.
   F();
   RunBench(&reporter);
   // The names must match those registered above. A time ratio of 1.25 is 1 / 1.25 = 0.8 of the
   // throughput.
   Ratio("EncFile writes", "BM_EncFileWrite", "BM_HandWrite", 30, 1.25);
   Ratio("EncFile writes", "BM_EncFileWrite", "BM_PlainWrite", 30);
   Ratio("EncFile reads", "BM_EncFileRead", "BM_HandRead", 30, 1.25);
   Ratio("EncFile reads", "BM_EncFileRead", "BM_PlainRead", 30);
   printf("(targets: EncFile at >= 0.8 of the hand loop's throughput)\n");
   printf("%-30s %6llu (target 0)\n", "Reads while writing blocks",
          (unsigned long long)F().writeReads);
   benchmark::Shutdown();
   return 0;
}
