/*
 * The AES-instruction path and the table path give the same bytes, and both
 * match OpenSSL: every key size, CBC and ECB runs that cover the block
 * groups and the tail, in place and not, and single blocks; runs of CBC
 * chains each under its own IV.
 */
#include <gtest/gtest.h>

#include "crypto/cryptoAES.h"
#include "cryptoTestUtil.h"

namespace {

// Feeds the same key, IV and random data to both AES paths and compares the results. RunAll takes
// one key through the CBC and ECB calls on whichever path is in use and collects what they give in
// Outputs. The first test switches paths around two such runs, then holds the table results
// against OpenSSL and the instruction results against the table's. The second builds its expected
// bytes chain by chain with OpenSSL and compares both paths with them directly. CryptoAESHW_Use
// chooses the path without reference to a key, so each test puts back the setting it found.
struct Outputs {
   Bytes cbcEnc, cbcDec, cbcInPlace, ecb, ecbBlocks, ecbBlocksInPlace, ivAfter;
};

Outputs RunAll(CryptoKey *key, const Bytes &iv, const Bytes &data)
{
   Outputs o;
   o.cbcEnc.resize(data.size());
   // The CBC calls write the next chaining value back over the IV, so they get a copy, which is
   // reset to iv before each later run.
   Bytes chain(iv);
   EXPECT_TRUE(IsSuccess(CryptoKey_CBCEncrypt(key, chain.data(), chain.size(), data.data(),
                                              o.cbcEnc.data(), data.size())));
   o.cbcDec.resize(data.size());
   chain = iv;
   // The random data is decrypted as if it were ciphertext, not the output of the encryption
   // above; without padding, any whole number of blocks is valid CBC input.
   EXPECT_TRUE(IsSuccess(CryptoKey_CBCDecrypt(key, chain.data(), chain.size(), data.data(),
                                              o.cbcDec.data(), data.size())));
   o.ivAfter = chain;
   o.cbcInPlace = data;
   chain = iv;
   // In place, each ciphertext block is overwritten by plaintext although the following block
   // still needs it for its XOR, so a path that fails to keep it goes wrong here.
   EXPECT_TRUE(IsSuccess(CryptoKey_CBCDecrypt(key, chain.data(), chain.size(),
                                              o.cbcInPlace.data(), o.cbcInPlace.data(),
                                              data.size())));
   o.ecb.resize(16);
   EXPECT_TRUE(IsSuccess(CryptoKey_ECBEncrypt(key, data.data(), o.ecb.data(), 16)));
   o.ecbBlocks.resize(data.size());
   EXPECT_TRUE(IsSuccess(CryptoKey_ECBEncryptBlocks(key, data.data(), o.ecbBlocks.data(),
                                                    data.size())));
   o.ecbBlocksInPlace = data;
   EXPECT_TRUE(IsSuccess(CryptoKey_ECBEncryptBlocks(key, o.ecbBlocksInPlace.data(),
                                                    o.ecbBlocksInPlace.data(), data.size())));
   return o;
}

TEST(AESHardware, BothPathsMatchOpenSSL)
{
   // Of the block counts below, split into groups of sixteen, then eight, then a tail, 25 is 16 +
   // 8 + 1, 37 is 16 + 16 + 5, and 7 is all tail.
   for (size_t keyBytes : {16, 24, 32}) {
      // Past the sixteen-block groups, the eight-block groups and the tail.
      for (size_t blocks : {1, 7, 8, 9, 16, 25, 32, 37}) {
         SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, " << blocks << " blocks");
         const CryptoCipher *cipher = keyBytes == 16   ? CryptoCipherAES_128
                                      : keyBytes == 24 ? CryptoCipherAES_192
                                                       : CryptoCipherAES_256;
         Bytes keyData = RandomBytes(keyBytes), iv = RandomBytes(16);
         Bytes data = RandomBytes(16 * blocks);
         CryptoKey *key = NULL;
         ASSERT_TRUE(IsSuccess(CryptoKey_Create(cipher, keyData.data(), keyBytes, &key)));

         // One key object serves both runs, so its schedule must work on either path, whichever
         // was in use when CryptoKey_Create ran.
         Bool was = CryptoAESHW_Use(FALSE);
         Outputs table = RunAll(key, iv, data);
         CryptoAESHW_Use(TRUE);
         Outputs hw = RunAll(key, iv, data);
         CryptoAESHW_Use(was);
         CryptoKey_Free(key);

         EXPECT_EQ(table.cbcEnc, EvpCrypt(EvpAesCbc(keyBytes), keyData, iv, data, true));
         EXPECT_EQ(table.cbcDec, EvpCrypt(EvpAesCbc(keyBytes), keyData, iv, data, false));
         EXPECT_EQ(table.ecb, EvpCrypt(EvpAesEcb(keyBytes), keyData, Bytes(),
                                       Bytes(data.begin(), data.begin() + 16), true));
         EXPECT_EQ(hw.cbcEnc, table.cbcEnc);
         EXPECT_EQ(hw.cbcDec, table.cbcDec);
         EXPECT_EQ(hw.cbcInPlace, table.cbcDec);
         EXPECT_EQ(hw.ecb, table.ecb);
         EXPECT_EQ(table.ecbBlocks, EvpCrypt(EvpAesEcb(keyBytes), keyData, Bytes(), data, true));
         EXPECT_EQ(hw.ecbBlocks, table.ecbBlocks);
         EXPECT_EQ(hw.ecbBlocksInPlace, table.ecbBlocks);
         EXPECT_EQ(table.ecbBlocksInPlace, table.ecbBlocks);
         // CBC decryption chains on ciphertext, so the IV left behind is the last input block,
         // here the final 16 bytes of data. This needs at least one block, which every count in
         // the loop gives.
         EXPECT_EQ(hw.ivAfter, Bytes(data.end() - 16, data.end()));
         EXPECT_EQ(table.ivAfter, hw.ivAfter);
      }
   }
}

/*
 * Chains of whole groups and of groups with a tail, one and several, each
 * chain OpenSSL's CBC decryption under its own IV, on both paths and in place.
 */
TEST(AESHardware, ChainsEachTakeTheirOwnIV)
{
   for (size_t keyBytes : {16, 24, 32}) {
      const CryptoCipher *cipher = keyBytes == 16   ? CryptoCipherAES_128
                                   : keyBytes == 24 ? CryptoCipherAES_192
                                                    : CryptoCipherAES_256;
      Bytes keyData = RandomBytes(keyBytes);
      CryptoKey *key = NULL;
      ASSERT_TRUE(IsSuccess(CryptoKey_Create(cipher, keyData.data(), keyBytes, &key)));
      for (size_t chainBlocks : {1, 3, 16, 32, 37}) {
         for (size_t nChains : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, " << nChains
                                            << " chains of " << chainBlocks << " blocks");
            const size_t chainSize = 16 * chainBlocks;
            Bytes data = RandomBytes(chainSize * nChains), ivs = RandomBytes(16 * nChains);
            Bytes expected;
            for (size_t k = 0; k < nChains; k++) {
               // With 37-block chains chainSize is 592, so chain k = 2 takes IV bytes 32 to 47 and
               // data bytes 1184 to 1775.
               Bytes one = EvpCrypt(EvpAesCbc(keyBytes), keyData,
                                    Bytes(ivs.begin() + 16 * k, ivs.begin() + 16 * k + 16),
                                    Bytes(data.begin() + chainSize * k,
                                          data.begin() + chainSize * (k + 1)),
                                    false);
               expected.insert(expected.end(), one.begin(), one.end());
            }
            // Unlike CryptoKey_CBCDecrypt, the chains call must leave its IVs unchanged; the four
            // calls made in the loop below all share ivs.
            const Bytes ivsBefore = ivs;
            for (Bool hw : {FALSE, TRUE}) {
               Bool was = CryptoAESHW_Use(hw);
               Bytes out(data.size()), inPlace(data);
               EXPECT_TRUE(IsSuccess(CryptoKey_CBCDecryptChains(
                  key, ivs.data(), ivs.size(), data.data(), out.data(), data.size(), chainSize)));
               EXPECT_TRUE(IsSuccess(CryptoKey_CBCDecryptChains(key, ivs.data(), ivs.size(),
                                                                inPlace.data(), inPlace.data(),
                                                                data.size(), chainSize)));
               CryptoAESHW_Use(was);
               // In CBC decryption a wrong IV spoils just the first block of its chain, so a chain
               // that carried on from its predecessor's last ciphertext block would differ from
               // expected in those 16 bytes alone.
               EXPECT_EQ(out, expected) << (hw ? "instructions" : "tables");
               EXPECT_EQ(inPlace, expected) << (hw ? "instructions" : "tables");
               EXPECT_EQ(ivs, ivsBefore);
            }
         }
      }
      CryptoKey_Free(key);
   }
}

}  // namespace
