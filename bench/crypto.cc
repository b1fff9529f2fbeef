/*
 * Crypto library against OpenSSL, measured in the same run: PBKDF2-HMAC-SHA-1
 * with 1000 rounds (the cost of one password attempt; goal at most 2x
 * OpenSSL's PKCS5_PBKDF2_HMAC_SHA1) and AES-128-CBC against EVP, both ways:
 * 64 KiB runs chained from call to call, and the encrypted disk's pattern of
 * 512-byte sectors each with its own IV (the sector number enciphered under
 * the key, as the disk layer makes it).  The AES goal, at most 1.3x EVP,
 * holds where the processor has AES instructions; elsewhere the ratio is
 * only recorded, since EVP then runs its own software code.
 */
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "benchUtil.h"
#include "crypto/crypto.h"
#include "crypto/cryptoAES.h"

namespace {

// The array holds a terminating NUL that both PBKDF2 calls drop with sizeof kPassword - 1, so each
// side hashes the same 28 bytes.
const char kPassword[] = "correct horse battery staple";
const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const int kRounds = 1000;

void OursPbkdf2()
{
   // Sixteen bytes fit within one 20-byte SHA-1 output block, so PBKDF2 runs its 1000 rounds once;
   // a key over 20 bytes would double the work.
   uint8_t key[16];
   CryptoPass2Key_PBKDF2_HMAC_SHA_1->Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, kRounds,
                                             kPassword, sizeof kPassword - 1, kSalt,
                                             sizeof kSalt, key, sizeof key);
   benchmark::DoNotOptimize(key);
}

void OpensslPbkdf2()
{
   uint8_t key[16];
   PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kRounds,
                          sizeof key, key);
   benchmark::DoNotOptimize(key);
}

// Must stay a multiple of kSector, and kSector of the 16-byte AES block: 65536 / 512 gives 128
// sectors, and no call leaves a partial block.
const size_t kCbcSize = 64 * 1024;
const size_t kSector = 512;

/* One AES-128 key on both sides, and a 64 KiB buffer worked in place. */
struct Cbc {
   std::vector<uint8_t> buf;
   uint8_t keyData[16] = {9, 8, 7};
   uint8_t iv[16] = {0};
   CryptoKey *key = NULL;
   // Separate contexts for the two directions, because an EVP context carries its own chaining
   // value between updates.
   EVP_CIPHER_CTX *enc = NULL, *dec = NULL, *ecb = NULL;

   Cbc() : buf(kCbcSize, 0x5a)
   {
      CryptoKey_Create(CryptoCipherAES_128, keyData, sizeof keyData, &key);
      enc = NewCtx(EVP_aes_128_cbc(), 1);
      dec = NewCtx(EVP_aes_128_cbc(), 0);
      ecb = NewCtx(EVP_aes_128_ecb(), 1);
   }
   // The object owns the key and the three contexts, so it is used in place or by reference; a
   // copy would free them a second time.
   ~Cbc()
   {
      CryptoKey_Free(key);
      EVP_CIPHER_CTX_free(enc);
      EVP_CIPHER_CTX_free(dec);
      EVP_CIPHER_CTX_free(ecb);
   }
   EVP_CIPHER_CTX *NewCtx(const EVP_CIPHER *type, int encrypt)
   {
      EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
      EVP_CipherInit_ex(ctx, type, NULL, keyData, iv, encrypt);
      // With padding on, a decrypting context holds back the last block of each update, so a
      // 512-byte sector would yield only 496 bytes. With it off, whole blocks come out at once and
      // no final call is needed.
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      return ctx;
   }

   void OursRun(bool encrypt)
   {
      (encrypt ? CryptoKey_CBCEncrypt : CryptoKey_CBCDecrypt)(key, iv, sizeof iv, buf.data(),
                                                              buf.data(), buf.size());
      benchmark::DoNotOptimize(buf.data());
   }
   void OpensslRun(bool encrypt)
   {
      int n = 0;
      EVP_CipherUpdate(encrypt ? enc : dec, buf.data(), &n, buf.data(), (int)buf.size());
      benchmark::DoNotOptimize(buf.data());
   }

   // Big-endian sector number in the first eight bytes, zeros after: sector 258 gives seed[6] = 1
   // and seed[7] = 2.
   static void SectorSeed(uint64_t sector, uint8_t seed[16])
   {
      memset(seed, 0, 16);
      for (int i = 0; i < 8; i++) {
         seed[i] = (uint8_t)(sector >> (56 - 8 * i));
      }
   }
   void OursSectors(bool encrypt)
   {
      for (size_t s = 0; s < kCbcSize / kSector; s++) {
         uint8_t sectorIv[16];
         SectorSeed(s, sectorIv);
         CryptoKey_ECBEncrypt(key, sectorIv, sectorIv, sizeof sectorIv);
         uint8_t *p = buf.data() + s * kSector;
         (encrypt ? CryptoKey_CBCEncrypt : CryptoKey_CBCDecrypt)(key, sectorIv,
                                                                 sizeof sectorIv, p, p, kSector);
      }
      benchmark::DoNotOptimize(buf.data());
   }
   void OpensslSectors(bool encrypt)
   {
      EVP_CIPHER_CTX *ctx = encrypt ? enc : dec;
      for (size_t s = 0; s < kCbcSize / kSector; s++) {
         uint8_t seed[16], sectorIv[16];
         int n = 0;
         SectorSeed(s, seed);
         EVP_EncryptUpdate(ecb, sectorIv, &n, seed, sizeof seed);
         // The NULL cipher and key keep the expanded key, and -1 keeps the direction, so only the
         // IV changes. Without this call a sector would chain from the last block of the one
         // before it.
         EVP_CipherInit_ex(ctx, NULL, NULL, NULL, sectorIv, -1);
         uint8_t *p = buf.data() + s * kSector;
         EVP_CipherUpdate(ctx, p, &n, p, (int)kSector);
      }
      benchmark::DoNotOptimize(buf.data());
   }
};

// Each row drives both the registered benchmarks and the summary in main; the shared member
// signature lets one call expression run either library.
struct AesCase {
   const char *name;   // benchmark name
   const char *text;   // summary line
   void (Cbc::*ours)(bool);
   void (Cbc::*ref)(bool);
   bool encrypt;
};

const AesCase kAesCases[] = {
   {"AesCbc", "encrypt, 64 KiB", &Cbc::OursRun, &Cbc::OpensslRun, true},
   {"AesCbcDecrypt", "decrypt, 64 KiB", &Cbc::OursRun, &Cbc::OpensslRun, false},
   {"AesCbcSectors", "encrypt, 512-byte sectors", &Cbc::OursSectors, &Cbc::OpensslSectors,
    true},
   {"AesCbcSectorsDecrypt", "decrypt, 512-byte sectors", &Cbc::OursSectors,
    &Cbc::OpensslSectors, false},
};
const double kAesGoal = 1.3;

void BM_Pbkdf2_Ours(benchmark::State &state)
{
   for (auto _ : state) {
      OursPbkdf2();
   }
}
BENCHMARK(BM_Pbkdf2_Ours);

void BM_Pbkdf2_OpenSSL(benchmark::State &state)
{
   for (auto _ : state) {
      OpensslPbkdf2();
   }
}
BENCHMARK(BM_Pbkdf2_OpenSSL);

void RegisterAes()
{
   for (const AesCase &c : kAesCases) {
      for (bool ours : {true, false}) {
         std::string name = std::string("BM_") + c.name + (ours ? "_Ours" : "_OpenSSL");
         // c may be captured by reference because it names an element of the static table, while
         // ours is a loop variable and must be copied: the lambda runs after the loops have ended.
         benchmark::RegisterBenchmark(name.c_str(), [&c, ours](benchmark::State &state) {
            // Built before the timed loop, so key expansion and context creation stay out of the
            // result.
            Cbc cbc;
            for (auto _ : state) {
               (cbc.*(ours ? c.ours : c.ref))(c.encrypt);
            }
            state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kCbcSize);
         });
      }
   }
}

/* Best of several timed batches, in nanoseconds per call. */
template <typename F>
double BestNs(F f, int batch)
{
   // Larger than a real timing, so the first batch replaces it. The minimum is kept because
   // interruptions only add time.
   double best = 1e300;
   for (int rep = 0; rep < SmokeOr(1, 7); rep++) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; i++) {
         f();
      }
      auto t1 = std::chrono::steady_clock::now();
      // batch must be above zero; 50 calls in 5,000,000 ns count as 100,000 ns each.
      double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / batch;
      best = ns < best ? ns : best;
   }
   return best;
}

} // namespace

int main(int argc, char **argv)
{
   // Has to come before RunBench, since the AES cases, unlike the PBKDF2 ones, are not registered
   // by a static macro.
   RegisterAes();
   benchmark::Initialize(&argc, argv);
   RunBench();
   benchmark::Shutdown();

   const int batch = SmokeOr(1, 50);
   double ours = BestNs(OursPbkdf2, batch), ref = BestNs(OpensslPbkdf2, batch);
   printf("PBKDF2-HMAC-SHA-1 x%d: ours %.1f us, OpenSSL %.1f us, ratio %.2f (goal <= 2.00): %s\n",
          kRounds, ours / 1e3, ref / 1e3, ours / ref, ours / ref <= 2.0 ? "met" : "NOT MET");

   // Decides only how the ratio is reported; the measurements are the same either way.
   bool hw = CryptoAESHW_Available();
   for (const AesCase &c : kAesCases) {
      Cbc cbc;
      double tOurs = BestNs([&] { (cbc.*c.ours)(c.encrypt); }, batch);
      double tRef = BestNs([&] { (cbc.*c.ref)(c.encrypt); }, batch);
      double ratio = tOurs / tRef;
      // Bytes per nanosecond times 1000 is MB/s in units of 10^6 bytes: 65536 bytes in 32768 ns
      // print as 2000. A ratio above 1 means OpenSSL was faster.
      printf("AES-128-CBC %s: ours %.0f MB/s, OpenSSL EVP %.0f MB/s, ratio %.2f ", c.text,
             kCbcSize / tOurs * 1e3, kCbcSize / tRef * 1e3, ratio);
      if (hw) {
         printf("(goal <= %.2f): %s\n", kAesGoal, ratio <= kAesGoal ? "met" : "NOT MET");
      } else {
         printf("(goal <= %.2f with AES instructions, table path here): recorded\n", kAesGoal);
      }
   }
   // A missed goal shows only in the printed text, not in the exit status.
   return 0;
}
