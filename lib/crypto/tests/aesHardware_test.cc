/*
 * The AES-instruction path and the table path give the same bytes, and both
 * match OpenSSL: every key size, CBC and ECB runs that cover the block
 * groups and the tail, in place and not, and single blocks.
 */
#include <gtest/gtest.h>

#include "crypto/cryptoAES.h"
#include "cryptoTestUtil.h"

namespace {

struct Outputs {
   Bytes cbcEnc, cbcDec, cbcInPlace, ecb, ecbBlocks, ecbBlocksInPlace, ivAfter;
};

Outputs RunAll(CryptoKey *key, const Bytes &iv, const Bytes &data)
{
   Outputs o;
   o.cbcEnc.resize(data.size());
   Bytes chain(iv);
   EXPECT_TRUE(IsSuccess(CryptoKey_CBCEncrypt(key, chain.data(), chain.size(), data.data(),
                                              o.cbcEnc.data(), data.size())));
   o.cbcDec.resize(data.size());
   chain = iv;
   EXPECT_TRUE(IsSuccess(CryptoKey_CBCDecrypt(key, chain.data(), chain.size(), data.data(),
                                              o.cbcDec.data(), data.size())));
   o.ivAfter = chain;
   o.cbcInPlace = data;
   chain = iv;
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
         EXPECT_EQ(hw.ivAfter, Bytes(data.end() - 16, data.end()));
         EXPECT_EQ(table.ivAfter, hw.ivAfter);
      }
   }
}

}  // namespace
