/*
 * Crypto library against OpenSSL, measured in the same run: PBKDF2-HMAC-SHA-1
 * with 1000 rounds (the cost of one password attempt; goal at most 2x
 * OpenSSL's PKCS5_PBKDF2_HMAC_SHA1) and AES-128-CBC throughput against EVP
 * (recorded only: EVP uses the processor's AES instructions).
 */
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/crypto.h"

namespace {

const char kPassword[] = "correct horse battery staple";
const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const int kRounds = 1000;

void OursPbkdf2()
{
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

struct Cbc {
   std::vector<uint8_t> in, out;
   uint8_t keyData[16] = {9, 8, 7};
   uint8_t iv[16] = {0};
   CryptoKey *key = NULL;
   EVP_CIPHER_CTX *ctx = NULL;
   explicit Cbc(size_t size) : in(size, 0x5a), out(size)
   {
      CryptoKey_Create(CryptoCipherAES_128, keyData, sizeof keyData, &key);
      ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), NULL, keyData, iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
   }
   ~Cbc()
   {
      CryptoKey_Free(key);
      EVP_CIPHER_CTX_free(ctx);
   }
   void Ours()
   {
      CryptoKey_CBCEncrypt(key, iv, sizeof iv, in.data(), out.data(), in.size());
      benchmark::DoNotOptimize(out.data());
   }
   void Openssl()
   {
      int n = 0;
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
      benchmark::DoNotOptimize(out.data());
   }
};

const size_t kCbcSize = 64 * 1024;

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

void BM_AesCbc_Ours(benchmark::State &state)
{
   Cbc cbc(kCbcSize);
   for (auto _ : state) {
      cbc.Ours();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kCbcSize);
}
BENCHMARK(BM_AesCbc_Ours);

void BM_AesCbc_OpenSSL(benchmark::State &state)
{
   Cbc cbc(kCbcSize);
   for (auto _ : state) {
      cbc.Openssl();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kCbcSize);
}
BENCHMARK(BM_AesCbc_OpenSSL);

/* Best of several timed batches, in nanoseconds per call. */
template <typename F>
double BestNs(F f, int batch)
{
   double best = 1e300;
   for (int rep = 0; rep < 7; rep++) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; i++) {
         f();
      }
      auto t1 = std::chrono::steady_clock::now();
      double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / batch;
      best = ns < best ? ns : best;
   }
   return best;
}

} // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();

   double ours = BestNs(OursPbkdf2, 50), ref = BestNs(OpensslPbkdf2, 50);
   Cbc cbc(kCbcSize);
   double cbcOurs = BestNs([&] { cbc.Ours(); }, 50);
   double cbcRef = BestNs([&] { cbc.Openssl(); }, 50);
   double mbOurs = kCbcSize / cbcOurs * 1e3, mbRef = kCbcSize / cbcRef * 1e3;
   printf("PBKDF2-HMAC-SHA-1 x%d: ours %.1f us, OpenSSL %.1f us, ratio %.2f (goal <= 2.00): %s\n",
          kRounds, ours / 1e3, ref / 1e3, ours / ref, ours / ref <= 2.0 ? "met" : "NOT MET");
   printf("AES-128-CBC: ours %.0f MB/s, OpenSSL EVP %.0f MB/s, ratio %.2f (recorded)\n", mbOurs,
          mbRef, cbcOurs / cbcRef);
   return 0;
}
