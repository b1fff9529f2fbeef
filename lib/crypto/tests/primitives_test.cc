/*
 * Errors, descriptor lookups, AES, SHA-1, HMAC-SHA-1 and PBKDF2, checked
 * against published vectors and against OpenSSL.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/cryptoAES.h"
#include "crypto/cryptoInt.h"
#include "cryptoTestUtil.h"

TEST(CryptoError, TextsAndIntegers)
{
   EXPECT_EQ(CryptoError_FromInteger(13), CRYPTO_ERROR_UNKNOWN_ERROR);
   EXPECT_EQ(CryptoError_FromInteger(-1), CRYPTO_ERROR_UNKNOWN_ERROR);
   for (int i = 0; i < 13; i++) {
      EXPECT_EQ(CryptoError_ToInteger(CryptoError_FromInteger(i)), i);
   }
   EXPECT_EQ(CryptoError_ToInteger(CRYPTO_ERROR_NAME_NOT_FOUND), 11);
#ifndef QARSEN_WEB
   EXPECT_STREQ(CryptoError_ToMsgString(CRYPTO_ERROR_BAD_PASSWORD),
                "@&!*@*@(msg.crypto.badPass)Wrong password supplied");
   EXPECT_STREQ(CryptoError_ToString(CRYPTO_ERROR_BAD_PASSWORD), "Wrong password supplied");
   EXPECT_STREQ(CryptoError_ToMsgString(13),
                "@&!*@*@(msg.crypto.crypto.unknown)Unknown cryptographic error");
   EXPECT_STREQ(CryptoError_ToString(13), "Unknown cryptographic error");
#else
   EXPECT_STREQ(CryptoError_ToString(CRYPTO_ERROR_SUCCESS),
                "The operation completed successfully.");
   EXPECT_STREQ(CryptoError_ToString(CRYPTO_ERROR_NO_CRYPTO), "Cryptography not supported.");
   EXPECT_STREQ(CryptoError_ToString(CryptoError_FromInteger(12)),
                "Cryptography not supported.");
#endif
}

TEST(CryptoLookup, NamesAreExactAndFlavourSpecific)
{
   const CryptoCipher *c = CryptoCipherAES_192;
   EXPECT_EQ(CryptoCipher_FromString("aes-128", &c), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
   EXPECT_EQ(c, nullptr);
   ASSERT_EQ(CryptoCipher_FromString("AES-256", &c), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(c, CryptoCipherAES_256);
   EXPECT_EQ(CryptoCipher_GetIVSize(c), 16);
   EXPECT_STREQ(CryptoCipher_ToString(c), "AES-256");
   EXPECT_EQ(CryptoCipher_FromString("RSA-2048", &c), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoCipher_GetType(c), CRYPTO_CIPHER_PUBLIC);
   EXPECT_EQ(CryptoCipher_FromString("rsa-2048", &c), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
#ifndef QARSEN_WEB
   const CryptoHash *h128 = NULL;
   EXPECT_EQ(CryptoHash_FromString("SHA-1-128", &h128), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoHash_GetOutputSize(h128), 16u);
#endif
   const CryptoHash *h = NULL;
   ASSERT_EQ(CryptoHash_FromString("SHA-1", &h), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoHash_GetBlockSize(h), 64u);
   const CryptoKeyedHash *kh = NULL;
   EXPECT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &kh), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKeyedHash_GetOutputSize(kh), 20u);
   const CryptoPass2Key *p = NULL;
   EXPECT_EQ(CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &p), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoPass2Key_FromString("PBKDF2", &p), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
   EXPECT_EQ(p, nullptr);
}

static CryptoKey *MakeKey(const Bytes &data)
{
   const CryptoCipher *c = data.size() == 16 ? CryptoCipherAES_128
                           : data.size() == 24 ? CryptoCipherAES_192
                                               : CryptoCipherAES_256;
   CryptoKey *key = NULL;
   EXPECT_EQ(CryptoKey_Create(c, data.data(), data.size(), &key), CRYPTO_ERROR_SUCCESS);
   return key;
}

TEST(CryptoAES, Fips197Vectors)
{
   struct {
      const char *key, *cipher;
   } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
   };
   Bytes plain = FromHex("00112233445566778899aabbccddeeff");
   EXPECT_EQ(CryptoAEStFN[0][0], 0xa56363c6u);
   for (auto &c : cases) {
      CryptoKey *key = MakeKey(FromHex(c.key));
      ASSERT_NE(key, nullptr);
      uint8_t out[16], back[16];
      ASSERT_EQ(CryptoKey_ECBEncrypt(key, plain.data(), out, 16), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(out, 16), c.cipher);
      ASSERT_EQ(CryptoKey_ECBDecrypt(key, out, back, 16), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(back, 16), ToHex(plain));
      CryptoKey_Free(key);
   }
}

TEST(CryptoAES, EcbAndCbcMatchOpenSSL)
{
   for (size_t keyBytes : {16, 24, 32}) {
      Bytes k = RandomBytes(keyBytes), iv = RandomBytes(16), plain = RandomBytes(16 * 37);
      CryptoKey *key = MakeKey(k);
      ASSERT_NE(key, nullptr);

      Bytes ecb(16);
      ASSERT_EQ(CryptoKey_ECBEncrypt(key, plain.data(), ecb.data(), 16), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(ecb), ToHex(EvpCrypt(EvpAesEcb(keyBytes), k, Bytes(),
                                           Bytes(plain.begin(), plain.begin() + 16), true)));

      // Two calls continue one chain through the updated IV.
      Bytes cbc(plain.size()), chain = iv;
      ASSERT_EQ(CryptoKey_CBCEncrypt(key, chain.data(), 16, plain.data(), cbc.data(), 16 * 5),
                CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(CryptoKey_CBCEncrypt(key, chain.data(), 16, plain.data() + 80,
                                     cbc.data() + 80, plain.size() - 80),
                CRYPTO_ERROR_SUCCESS);
      Bytes ref = EvpCrypt(EvpAesCbc(keyBytes), k, iv, plain, true);
      EXPECT_EQ(ToHex(cbc), ToHex(ref));
      EXPECT_EQ(ToHex(chain), ToHex(Bytes(ref.end() - 16, ref.end())));

      // In place.
      Bytes buf = ref;
      chain = iv;
      ASSERT_EQ(CryptoKey_CBCDecrypt(key, chain.data(), 16, buf.data(), buf.data(), buf.size()),
                CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(buf), ToHex(plain));
      CryptoKey_Free(key);
   }
}

TEST(CryptoAES, SizeErrors)
{
   TestLog::Get().Take();
   CryptoKey *key = NULL;
   Bytes k16 = RandomBytes(16);
   EXPECT_EQ(CryptoKey_Create(CryptoCipherAES_256, k16.data(), 16, &key),
             CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(key, nullptr);
   EXPECT_NE(TestLog::Get().Take().find("can't use 128-bit key with 256-bit cipher"),
             std::string::npos);

   key = MakeKey(k16);
   uint8_t buf[48] = {1}, out[48];
   memset(out, 0x77, sizeof out);
   EXPECT_EQ(CryptoKey_ECBEncrypt(key, buf, out, 0), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(out[0], 0x77);
   EXPECT_EQ(CryptoKey_ECBEncrypt(key, buf, out, 32), CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_EQ(CryptoKey_ECBEncryptBlocks(key, buf, out, 0), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(out[0], 0x77);
   EXPECT_EQ(CryptoKey_ECBEncryptBlocks(key, buf, out, 40), CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_EQ(out[0], 0x77);

   uint8_t iv[16] = {0};
   EXPECT_EQ(CryptoKey_CBCEncrypt(key, iv, 8, buf, out, 32), CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_NE(TestLog::Get().Take().find(
                "CryptoKey_CBCEncrypt: wrong IV size (expected 16 bytes, got 8)"),
             std::string::npos);
   EXPECT_EQ(CryptoKey_CBCDecrypt(key, iv, 16, buf, out, 40), CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_NE(TestLog::Get().Take().find("CryptoKey_CBCDecrypt: text size (40 bytes) not a "
                                        "multiple of block size (16 bytes)"),
             std::string::npos);
   for (int i = 0; i < 40; i++) {
      EXPECT_EQ(out[i], 0) << "output zeroed on error";
   }

   // Chains: whole blocks each, whole chains, one IV per chain.
   uint8_t ivs[48] = {0};
   struct {
      size_t ivsSize, textSize, chainSize;
   } bad[] = {{16, 32, 0}, {16, 24, 24}, {32, 48, 32}, {16, 32, 16}, {48, 32, 16}};
   for (const auto &b : bad) {
      memset(out, 0x77, sizeof out);
      EXPECT_EQ(CryptoKey_CBCDecryptChains(key, ivs, b.ivsSize, buf, out, b.textSize,
                                           b.chainSize),
                CRYPTO_ERROR_BAD_BUFFER_SIZE)
         << b.ivsSize << " " << b.textSize << " " << b.chainSize;
      EXPECT_EQ(out[0], 0) << "output zeroed on error";
   }
   EXPECT_NE(TestLog::Get().Take().find("CryptoKey_CBCDecryptChains: 32 bytes in chains of 16 "
                                        "bytes under 48 bytes of IVs (block size 16 bytes)"),
             std::string::npos);
   memset(out, 0x77, sizeof out);
   EXPECT_EQ(CryptoKey_CBCDecryptChains(key, ivs, 0, buf, out, 0, 16), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(out[0], 0x77);
   CryptoKey_Free(key);
}

/* The counter blocks built by hand: index as 64-bit little endian, then zeros. */
static Bytes HandCtr(CryptoKey *key, uint64_t offset, const Bytes &in)
{
   Bytes out(in.size());
   for (size_t j = 0; j < in.size(); j++) {
      uint64_t pos = offset + j;
      uint8_t ctr[16] = {0}, ks[16];
      for (int b = 0; b < 8; b++) {
         ctr[b] = (uint8_t)((pos / 16) >> (8 * b));
      }
      CryptoKey_ECBEncrypt(key, ctr, ks, 16);
      out[j] = in[j] ^ ks[pos % 16];
   }
   return out;
}

TEST(CryptoAES, CounterModeLayout)
{
   CryptoKey *key = MakeKey(RandomBytes(16));
   Bytes in = RandomBytes(100);
   const uint64_t offsets[] = {0, 5, 16, 31, (1ull << 32) * 16, (1ull << 32) * 16 - 7,
                               0xFFFFFFFFFFFFFF00ull};
   for (uint64_t off : offsets) {
      for (size_t len : {0, 1, 11, 16, 37, 100}) {
         Bytes part(in.begin(), in.begin() + len), out(len);
         ASSERT_EQ(CryptoKey_CTREncrypt(key, off, part.data(), out.data(), len),
                   CRYPTO_ERROR_SUCCESS);
         EXPECT_EQ(ToHex(out), ToHex(HandCtr(key, off, part))) << off << " " << len;
         Bytes back(len);
         CryptoKey_CTRDecrypt(key, off, out.data(), back.data(), len);
         EXPECT_EQ(ToHex(back), ToHex(part));
      }
   }
   // Bytes 5..41 at offset 5 equal the same bytes of a stream from 0.
   Bytes zeros(48, 0), full(48), mid(37);
   CryptoKey_CTREncrypt(key, 0, zeros.data(), full.data(), 48);
   CryptoKey_CTREncrypt(key, 5, zeros.data(), mid.data(), 37);
   EXPECT_EQ(ToHex(mid), ToHex(Bytes(full.begin() + 5, full.begin() + 42)));

   // Block index 2^32: counter block 00 00 00 00 01 00 00 00 then zeros.
   uint8_t ctr[16] = {0, 0, 0, 0, 1}, ks[16], out[16];
   CryptoKey_ECBEncrypt(key, ctr, ks, 16);
   CryptoKey_CTREncrypt(key, (1ull << 32) * 16, zeros.data(), out, 16);
   EXPECT_EQ(ToHex(out, 16), ToHex(ks, 16));
   CryptoKey_Free(key);
}

TEST(CryptoHash, Sha1Vectors)
{
   struct {
      std::string in;
      const char *digest;
   } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
   };
   for (auto &c : cases) {
      uint8_t out[20];
      ASSERT_EQ(CryptoHash_Compute(CryptoHash_SHA_1, c.in.data(), c.in.size(), out, 20),
                CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(out, 20), c.digest);
   }
   // Incremental in odd pieces equals one shot.
   Bytes data = RandomBytes(1000);
   CryptoHashState *st = CryptoHashState_Create(CryptoHash_SHA_1);
   ASSERT_NE(st, nullptr);
   for (size_t off = 0; off < data.size(); off += 77) {
      CryptoHashState_Process(st, data.data() + off, std::min<size_t>(77, data.size() - off));
   }
   uint8_t a[20], b[20];
   ASSERT_EQ(CryptoHashState_Finish(st, a, 20), CRYPTO_ERROR_SUCCESS);
   unsigned n = 0;
   EVP_Digest(data.data(), data.size(), b, &n, EVP_sha1(), NULL);
   EXPECT_EQ(ToHex(a, 20), ToHex(b, 20));

   TestLog::Get().Take();
   uint8_t small[16];
   memset(small, 0x55, sizeof small);
   EXPECT_EQ(CryptoHash_Compute(CryptoHash_SHA_1, "abc", 3, small, 16),
             CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_EQ(small[0], 0x55);
   EXPECT_NE(TestLog::Get().Take().find("hash outputs 20 bytes but buffer is 16 bytes"),
             std::string::npos);
}

TEST(CryptoHash, HmacSha1Rfc2202)
{
   struct {
      Bytes key, data;
      const char *mac;
   } cases[] = {
      {Bytes(20, 0x0b), FromHex("4869205468657265"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes({'J', 'e', 'f', 'e'}),
       Bytes((const uint8_t *)"what do ya want for nothing?",
             (const uint8_t *)"what do ya want for nothing?" + 28),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c),
       Bytes((const uint8_t *)"Test With Truncation", (const uint8_t *)"Test With Truncation" + 20),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa),
       Bytes((const uint8_t *)"Test Using Larger Than Block-Size Key - Hash Key First",
             (const uint8_t *)"Test Using Larger Than Block-Size Key - Hash Key First" + 54),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa),
       Bytes((const uint8_t *)"Test Using Larger Than Block-Size Key and Larger Than One "
                              "Block-Size Data",
             (const uint8_t *)"Test Using Larger Than Block-Size Key and Larger Than One "
                              "Block-Size Data" + 73),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // Exactly one block of key is used as is (checked against OpenSSL below).
      {Bytes(64, 0x42), Bytes(10, 0x01), NULL},
      {Bytes(65, 0x42), Bytes(0), NULL},
      {Bytes(0), Bytes(200, 0x99), NULL},
   };
   for (auto &c : cases) {
      uint8_t out[20];
      ASSERT_EQ(CryptoKeyedHash_Compute(CryptoKeyedHash_HMAC_SHA_1, c.key.data(), c.key.size(),
                                        c.data.data(), c.data.size(), out, 20),
                CRYPTO_ERROR_SUCCESS);
      if (c.mac != NULL) {
         EXPECT_EQ(ToHex(out, 20), c.mac);
      }
      EXPECT_EQ(ToHex(out, 20), ToHex(EvpHmacSha1(c.key, c.data)));
#ifndef QARSEN_WEB
      uint8_t out16[16];
      ASSERT_EQ(CryptoKeyedHash_Compute(CryptoKeyedHash_HMAC_SHA_1_128, c.key.data(),
                                        c.key.size(), c.data.data(), c.data.size(), out16, 16),
                CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(out16, 16), ToHex(out, 16));
#endif
   }

   TestLog::Get().Take();
   uint8_t small[16];
   memset(small, 0x55, sizeof small);
   EXPECT_EQ(CryptoKeyedHash_Compute(CryptoKeyedHash_HMAC_SHA_1, "k", 1, "d", 1, small, 16),
             CRYPTO_ERROR_OPERATION_FAILED);
   for (uint8_t b : small) {
      EXPECT_EQ(b, 0);
   }
   EXPECT_NE(TestLog::Get().Take().find(
                "CryptoKeyedHash_Compute: output size (16 bytes) not what expected (20 bytes)"),
             std::string::npos);
}

#ifndef QARSEN_WEB
TEST(CryptoHash, Sha1_128IsTheDigestPrefix)
{
   uint8_t full[20], part[16];
   CryptoHash_Compute(CryptoHash_SHA_1, "abc", 3, full, 20);
   ASSERT_EQ(CryptoHash_Compute(CryptoHash_SHA_1_128, "abc", 3, part, 16), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(part, 16), ToHex(full, 16));
}
#endif

static Bytes Pbkdf2(const std::string &pw, const Bytes &salt, int rounds, size_t len)
{
   Bytes out(len);
   CryptoError err = CryptoPass2Key_PBKDF2_HMAC_SHA_1->Compute(
      CryptoPass2Key_PBKDF2_HMAC_SHA_1, rounds, pw.data(), pw.size(), salt.data(), salt.size(),
      out.data(), len);
   EXPECT_EQ(err, CRYPTO_ERROR_SUCCESS);
   return out;
}

TEST(CryptoPass2Key, Rfc6070AndOpenSSL)
{
   struct {
      std::string pw, salt;
      int rounds;
      const char *dk;   // 20 bytes; also checked at 16
   } cases[] = {
      {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
   };
   for (auto &c : cases) {
      Bytes salt(c.salt.begin(), c.salt.end());
      std::string expect = c.dk;
      EXPECT_EQ(ToHex(Pbkdf2(c.pw, salt, c.rounds, expect.size() / 2)), expect);
      EXPECT_EQ(ToHex(Pbkdf2(c.pw, salt, c.rounds, 16)), expect.substr(0, 32));
   }
   // Passwords across the block boundary, lengths spanning several blocks.
   for (size_t pwLen : {0, 63, 64, 65, 200}) {
      std::string pw(pwLen, 'x');
      Bytes salt = RandomBytes(8), ref(45);
      PKCS5_PBKDF2_HMAC_SHA1(pw.data(), (int)pw.size(), salt.data(), (int)salt.size(), 3,
                             (int)ref.size(), ref.data());
      EXPECT_EQ(ToHex(Pbkdf2(pw, salt, 3, 45)), ToHex(ref)) << pwLen;
   }
}

TEST(CryptoPass2Key, RoundsAndSalt)
{
   uint8_t *salt = NULL, *key = NULL;
   size_t saltSize = 0, keySize = 0;
   TestLog::Get().Take();
   EXPECT_EQ(CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, CryptoCipherAES_128, 0,
                                    "pw", 2, &salt, &saltSize, &key, &keySize),
             CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(salt, nullptr);
   EXPECT_EQ(key, nullptr);
   EXPECT_NE(TestLog::Get().Take().find(
                "CryptoPass2Key_Compute: at least one round required (0 requested)"),
             std::string::npos);

   ASSERT_EQ(CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, CryptoCipherAES_256, 10,
                                    "pw", 2, &salt, &saltSize, &key, &keySize),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(saltSize, 8u);
   EXPECT_EQ(keySize, 32u);
   Bytes ref(32);
   PKCS5_PBKDF2_HMAC_SHA1("pw", 2, salt, (int)saltSize, 10, 32, ref.data());
   EXPECT_EQ(ToHex(key, keySize), ToHex(ref));

   // A given salt is used as is.
   CryptoKey *made = NULL;
   uint8_t *saltIn = salt;
   ASSERT_EQ(CryptoPass2Key_MakeKey(CryptoPass2Key_PBKDF2_HMAC_SHA_1, CryptoCipherAES_256, 10,
                                    "pw", 2, &saltIn, &saltSize, &made),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(saltIn, salt);
   const uint8_t *data = NULL;
   size_t size = 0;
   CryptoKey_GetKeyData(made, &data, &size);
   EXPECT_EQ(ToHex(data, size), ToHex(ref));
   CryptoKey_Free(made);
   free(salt);
   free(key);
}

/*
 * A cipher with only single-block operations takes the generic CBC and
 * counter loops; they must agree with the AES fast paths.
 */
static CryptoError PlainInitKey(CryptoKey *key)
{
   const uint8_t *data;
   size_t size;
   CryptoKey_GetKeyData(key, &data, &size);
   AESContext *ctx = (AESContext *)calloc(1, sizeof *ctx);
   CryptoAESEncryptKey(data, (unsigned)size, &ctx->encCtx);
   CryptoAESDecryptKey(data, (unsigned)size, &ctx->decCtx);
   key->priv = ctx;
   return CRYPTO_ERROR_SUCCESS;
}

static void PlainFreeKey(CryptoKey *key)
{
   CryptoAES_FreeKey(key);
}

TEST(CryptoKey, GenericModesMatchFastPaths)
{
   CryptoCipher plain = {};
   plain.name = "AES-128-blocks-only";
   plain.type = CRYPTO_CIPHER_SYMMETRIC;
   plain.ivSize = 16;
   plain.keySize = 16;
   plain.InitKey = PlainInitKey;
   plain.FreeKey = PlainFreeKey;
   plain.ECBEncrypt = CryptoAES_ECBEncrypt;
   plain.ECBDecrypt = CryptoAES_ECBDecrypt;

   Bytes k = RandomBytes(16), iv = RandomBytes(16), data = RandomBytes(16 * 9);
   CryptoKey *slow = NULL, *fast = MakeKey(k);
   ASSERT_EQ(CryptoKey_Create(&plain, k.data(), 16, &slow), CRYPTO_ERROR_SUCCESS);

   Bytes a(data.size()), b(data.size()), ivA = iv, ivB = iv;
   CryptoKey_CBCEncrypt(slow, ivA.data(), 16, data.data(), a.data(), data.size());
   CryptoKey_CBCEncrypt(fast, ivB.data(), 16, data.data(), b.data(), data.size());
   EXPECT_EQ(ToHex(a), ToHex(b));
   EXPECT_EQ(ToHex(ivA), ToHex(ivB));
   ivA = iv;
   CryptoKey_CBCDecrypt(slow, ivA.data(), 16, a.data(), a.data(), a.size());   // in place
   EXPECT_EQ(ToHex(a), ToHex(data));
   EXPECT_EQ(CryptoKey_ECBEncryptBlocks(slow, data.data(), a.data(), data.size()),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKey_ECBEncryptBlocks(fast, data.data(), b.data(), data.size()),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(a), ToHex(b));
   Bytes ivs = RandomBytes(16 * 3);   // three chains of three blocks
   ASSERT_EQ(CryptoKey_CBCDecryptChains(slow, ivs.data(), ivs.size(), data.data(), a.data(),
                                        data.size(), 48),
             CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_CBCDecryptChains(fast, ivs.data(), ivs.size(), data.data(), b.data(),
                                        data.size(), 48),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(a), ToHex(b));
   for (size_t k = 0; k < 3; k++) {
      Bytes iv1(ivs.begin() + 16 * k, ivs.begin() + 16 * k + 16), one(48);
      CryptoKey_CBCDecrypt(fast, iv1.data(), 16, data.data() + 48 * k, one.data(), 48);
      EXPECT_EQ(ToHex(one), ToHex(Bytes(a.begin() + 48 * k, a.begin() + 48 * k + 48)));
   }

   for (uint64_t off : {0ull, 3ull, 16ull, 4294967296ull * 16 - 5}) {
      for (size_t len : {1, 13, 16, 40, 144}) {
         Bytes x(len), y(len);
         CryptoKey_CTREncrypt(slow, off, data.data(), x.data(), len);
         CryptoKey_CTREncrypt(fast, off, data.data(), y.data(), len);
         EXPECT_EQ(ToHex(x), ToHex(y)) << off << " " << len;
      }
   }
   CryptoKey_Free(slow);
   CryptoKey_Free(fast);
}
