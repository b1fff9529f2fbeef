/*
 * The table path and the AES-instruction path against OpenSSL on random
 * keys, IVs, lengths and buffer alignments, with runs split across calls (the
 * IV carries the chain) and worked in place.  The lengths cover the sixteen-
 * and eight-block groups of the instruction path and every tail.  ctest also
 * runs the AES tests with QARSEN_AES_PORTABLE set, so the table path is
 * what the descriptors use there even where the processor has instructions.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "crypto/cryptoAES.h"
#include "cryptoTestUtil.h"

namespace {

bool PortableRequested()
{
   const char *v = getenv("QARSEN_AES_PORTABLE");
   return v != NULL && *v != '\0' && strcmp(v, "0") != 0;
}

/* Puts one path in use for a scope; FALSE from Use(TRUE) means no instructions here. */
class PathScope {
public:
   explicit PathScope(bool hardware)
   {
      was_ = CryptoAESHW_Use(hardware ? TRUE : FALSE);
      inUse_ = CryptoAESHW_Available() != FALSE;
   }
   ~PathScope() { CryptoAESHW_Use(was_); }
   bool InUse() const { return inUse_; }

private:
   Bool was_;
   bool inUse_;
};

const CryptoCipher *Aes(size_t keyBytes)
{
   return keyBytes == 16 ? CryptoCipherAES_128 : keyBytes == 24 ? CryptoCipherAES_192
                                                                : CryptoCipherAES_256;
}

struct CbcRun {
   size_t keyBytes, blocks, split, inOfs, outOfs;
   bool inPlace;
};

struct Result {
   Bytes cipher, plain, ivAfterEncrypt, ivAfterDecrypt;
};

/*
 * CBC one way through the public calls, the run cut in two at split, from a
 * buffer at inOfs into one at outOfs (or in place); *ivAfter gets the IV
 * the calls leave.
 */
Bytes CBC(CryptoKey *key, bool encrypt, const CbcRun &r, const Bytes &iv, const Bytes &in,
          Bytes *ivAfter)
{
   size_t n = in.size();
   Bytes src(n + 16), dst(n + 16);
   if (n != 0) {
      memcpy(src.data() + r.inOfs, in.data(), n);
   }
   uint8_t *from = src.data() + r.inOfs;
   uint8_t *to = r.inPlace ? from : dst.data() + r.outOfs;
   Bytes chain(iv);
   auto call = encrypt ? CryptoKey_CBCEncrypt : CryptoKey_CBCDecrypt;
   size_t cut = 16 * r.split;
   EXPECT_TRUE(IsSuccess(call(key, chain.data(), 16, from, to, cut)));
   EXPECT_TRUE(IsSuccess(call(key, chain.data(), 16, from + cut, to + cut, n - cut)));
   *ivAfter = chain;
   return Bytes(to, to + n);
}

/* Encrypts data, then decrypts what that gave. */
Result RunPath(const CbcRun &r, const Bytes &keyData, const Bytes &iv, const Bytes &data)
{
   CryptoKey *key = NULL;
   Result out;
   EXPECT_TRUE(IsSuccess(CryptoKey_Create(Aes(r.keyBytes), keyData.data(), r.keyBytes, &key)));
   out.cipher = CBC(key, true, r, iv, data, &out.ivAfterEncrypt);
   out.plain = CBC(key, false, r, iv, out.cipher, &out.ivAfterDecrypt);
   CryptoKey_Free(key);
   return out;
}

TEST(AESPaths, RandomRunsMatchOpenSSL)
{
   unsigned seed = std::random_device()();
   std::mt19937 rng(seed);
   auto pick = [&rng](size_t lo, size_t hi) {
      return std::uniform_int_distribution<size_t>(lo, hi)(rng);
   };
   bool sawHardware = false;
   for (int i = 0; i < 150; i++) {
      CbcRun r;
      r.keyBytes = 16 + 8 * pick(0, 2);
      r.blocks = pick(0, 3) == 0 ? pick(0, 3) : pick(1, 70);
      r.split = pick(0, r.blocks);
      r.inOfs = pick(0, 15);
      r.outOfs = pick(0, 15);
      r.inPlace = pick(0, 1) == 1;
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << ": " << r.keyBytes << "-byte key, " << r.blocks
                   << " blocks split at " << r.split << ", offsets " << r.inOfs << "/"
                   << r.outOfs << (r.inPlace ? ", in place" : ""));
      Bytes keyData = RandomBytes(r.keyBytes), iv = RandomBytes(16);
      Bytes data = RandomBytes(16 * r.blocks);
      Bytes want = EvpCrypt(EvpAesCbc(r.keyBytes), keyData, iv, data, true);
      Bytes wantIv = r.blocks == 0 ? iv : Bytes(want.end() - 16, want.end());

      for (bool hardware : {false, true}) {
         PathScope path(hardware);
         if (hardware && !path.InUse()) {
            continue;
         }
         sawHardware |= hardware;
         SCOPED_TRACE(hardware ? "instruction path" : "table path");
         Result got = RunPath(r, keyData, iv, data);
         EXPECT_EQ(ToHex(got.cipher), ToHex(want));
         EXPECT_EQ(ToHex(got.plain), ToHex(data));
         EXPECT_EQ(ToHex(got.ivAfterEncrypt), ToHex(wantIv));
         EXPECT_EQ(ToHex(got.ivAfterDecrypt), ToHex(wantIv));
      }
   }
   if (!sawHardware) {
      std::cout << "no AES instructions here: table path only\n";
   }
}

/* Single blocks, as the disk layer enciphers its sector IVs. */
TEST(AESPaths, SingleBlocksMatchOpenSSL)
{
   for (size_t keyBytes : {16, 24, 32}) {
      Bytes keyData = RandomBytes(keyBytes), block = RandomBytes(16);
      Bytes wantEnc = EvpCrypt(EvpAesEcb(keyBytes), keyData, Bytes(), block, true);
      Bytes wantDec = EvpCrypt(EvpAesEcb(keyBytes), keyData, Bytes(), block, false);
      CryptoKey *key = NULL;
      ASSERT_TRUE(IsSuccess(CryptoKey_Create(Aes(keyBytes), keyData.data(), keyBytes, &key)));
      for (bool hardware : {false, true}) {
         PathScope path(hardware);
         if (hardware && !path.InUse()) {
            continue;
         }
         SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, "
                                         << (hardware ? "instruction path" : "table path"));
         Bytes enc(16), dec(16);
         EXPECT_TRUE(IsSuccess(CryptoKey_ECBEncrypt(key, block.data(), enc.data(), 16)));
         EXPECT_TRUE(IsSuccess(CryptoKey_ECBDecrypt(key, block.data(), dec.data(), 16)));
         EXPECT_EQ(ToHex(enc), ToHex(wantEnc));
         EXPECT_EQ(ToHex(dec), ToHex(wantDec));
      }
      CryptoKey_Free(key);
   }
}

/*
 * Under QARSEN_AES_PORTABLE the table path is in use from start-up; run
 * without it, the test runs itself again in a child with the variable set.
 */
TEST(AESPaths, EnvironmentKeepsTablePath)
{
   if (PortableRequested()) {
      EXPECT_FALSE(CryptoAESHW_Available());
      return;
   }
   pid_t pid = fork();
   ASSERT_NE(pid, -1);
   if (pid == 0) {
      setenv("QARSEN_AES_PORTABLE", "1", 1);
      char self[] = "/proc/self/exe";
      char filter[] = "--gtest_filter=AESPaths.EnvironmentKeepsTablePath";
      char *argv[] = {self, filter, NULL};
      execv(self, argv);
      _exit(127);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

} // namespace
