/*
 * Keys, their text form, the encrypt-with-MAC container and password
 * wrapping, opened with OpenSSL primitives where the layout allows.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "cryptoTestUtil.h"

namespace {

// Checks keys, sealed containers and password-wrapped data by sending them through the library and
// through OpenSSL in both directions. Seal and Open wrap the container calls, while Wrap and
// Unwrap do the same for the password form, whose text is a crypto dictionary holding the
// derivation settings, the salt and a container. DictValue and WithEntry read or alter single
// entries of that text, so a test can damage one field and leave the others valid. Several
// expected error codes depend on QARSEN_WEB. The helpers copy each returned buffer and free it.
CryptoKey *NewAes128(const Bytes &data)
{
   CryptoKey *key = NULL;
   EXPECT_EQ(CryptoKey_Create(CryptoCipherAES_128, data.data(), data.size(), &key),
             CRYPTO_ERROR_SUCCESS);
   return key;
}

Bytes Seal(CryptoKey *key, const Bytes &plain)
{
   uint8_t *out = NULL;
   size_t size = 0;
   EXPECT_EQ(CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, plain.data(),
                                      plain.size(), &out, &size),
             CRYPTO_ERROR_SUCCESS);
   Bytes b(out, out + size);
   free(out);
   return b;
}

// On failure *plain keeps its old content, so callers must look at the returned code before using
// it. The library must then hand back no buffer and size 0, which leaves nothing to free.
CryptoError Open(CryptoKey *key, const Bytes &sealed, Bytes *plain)
{
   uint8_t *out = NULL;
   size_t size = 0;
   CryptoError err = CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, sealed.data(),
                                              sealed.size(), &out, &size);
   if (err == CRYPTO_ERROR_SUCCESS) {
      plain->assign(out, out + size);
      free(out);
   } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0u);
   }
   return err;
}

} // namespace

TEST(CryptoKey, ContainerSizesAndOpenSSLLayout)
{
   Bytes k = RandomBytes(16);
   KeyHolder h;
   h.key = NewAes128(k);
   struct {
      // The total is a 16-byte IV, the padded text and a 20-byte MAC. Padding adds 1 to 16 bytes,
      // so a full block grows by another: 16 bytes give 16+32+20 = 68, and 100 give 16+112+20 =
      // 148.
      size_t n, total;
   } sizes[] = {{0, 52}, {1, 52}, {15, 52}, {16, 68}, {17, 68}, {100, 148}};
   for (auto &s : sizes) {
      Bytes plain = RandomBytes(s.n);
      Bytes sealed = Seal(h.key, plain);
      ASSERT_EQ(sealed.size(), s.total) << s.n;
      // IV | AES-128-CBC with PKCS#7-style padding | HMAC-SHA-1(plaintext) keyed by the key.
      Bytes iv(sealed.begin(), sealed.begin() + 16);
      Bytes body(sealed.begin() + 16, sealed.end() - 20);
      Bytes mac(sealed.end() - 20, sealed.end());
      // With padding on, OpenSSL checks and strips the pad itself, so the result must be exactly
      // the plaintext.
      EXPECT_EQ(ToHex(EvpCrypt(EVP_aes_128_cbc(), k, iv, body, false, true)), ToHex(plain));
      // The MAC covers the plaintext, not the ciphertext or the IV, and uses the same key as the
      // cipher.
      EXPECT_EQ(ToHex(mac), ToHex(EvpHmacSha1(k, plain)));
      Bytes back;
      ASSERT_EQ(Open(h.key, sealed, &back), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(back), ToHex(plain));
   }
   // And a container built entirely by OpenSSL opens here.
   Bytes plain = RandomBytes(40), iv = RandomBytes(16);
   // Puts the pieces together in container order: 16 bytes of IV, 48 of padded ciphertext for the
   // 40-byte text, then the 20-byte MAC over the plaintext.
   Bytes sealed = iv;
   Bytes body = EvpCrypt(EVP_aes_128_cbc(), k, iv, plain, true, true);
   Bytes mac = EvpHmacSha1(k, plain);
   sealed.insert(sealed.end(), body.begin(), body.end());
   sealed.insert(sealed.end(), mac.begin(), mac.end());
   Bytes back;
   ASSERT_EQ(Open(h.key, sealed, &back), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(back), ToHex(plain));
}

TEST(CryptoKey, DamagedContainersFailAlike)
{
   Bytes k = RandomBytes(16);
   KeyHolder h;
   h.key = NewAes128(k);
   Bytes sealed = Seal(h.key, RandomBytes(23));
   Bytes back;
   // One flipped bit in each of the 68 bytes in turn reaches the IV, both cipher blocks and the
   // MAC. A changed IV byte alters the first plaintext block, which the MAC catches.
   for (size_t i = 0; i < sealed.size(); i++) {
      Bytes bad = sealed;
      bad[i] ^= 0x01;
      EXPECT_EQ(Open(h.key, bad, &back), CRYPTO_ERROR_OPERATION_FAILED) << i;
   }
   TestLog::Get().Take();
   // The minimum is IV, one cipher block and MAC, 16+16+20 = 52 bytes. One byte less gives the
   // same error code but a log line of its own.
   EXPECT_EQ(Open(h.key, Bytes(sealed.begin(), sealed.begin() + 51), &back),
             CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_NE(TestLog::Get().Take().find("inputSize (51 bytes) less than minimum (52 bytes)"),
             std::string::npos);

   // Correct MAC of a plaintext, but a last block whose pad count is 17, or
   // whose pad bytes disagree: both fail exactly like a bad MAC.
   struct {
      Bytes lastBlock;
      Bytes plainForMac;
   } pads[] = {
      {Bytes(16, 17), Bytes()},
      {[] { Bytes b(16, 0x41); b[15] = 3; b[14] = 3; b[13] = 9; return b; }(),
       Bytes(13, 0x41)},
      {[] { Bytes b(16, 0x41); b[15] = 0; return b; }(), Bytes(16, 0x41)},
   };
   std::string badMacLog;
   {
      Bytes bad = sealed;
      ASSERT_FALSE(bad.empty());
      // Produces an ordinary MAC failure on an otherwise good container, to get the log text
      // checked at the end.
      bad[bad.size() - 1] ^= 1;
      TestLog::Get().Take();
      Open(h.key, bad, &back);
      badMacLog = TestLog::Get().Take();
   }
   for (auto &p : pads) {
      Bytes iv = RandomBytes(16);
      // Padding stays off here, so the handmade block is encrypted as it stands and its faulty pad
      // bytes reach the decoder.
      Bytes body = EvpCrypt(EVP_aes_128_cbc(), k, iv, p.lastBlock, true);
      Bytes mac = EvpHmacSha1(k, p.plainForMac);
      Bytes c = iv;
      c.insert(c.end(), body.begin(), body.end());
      c.insert(c.end(), mac.begin(), mac.end());
      TestLog::Get().Take();
      EXPECT_EQ(Open(h.key, c, &back), CRYPTO_ERROR_OPERATION_FAILED);
      // The log must not name the padding as the reason for the refusal.
      EXPECT_EQ(TestLog::Get().Take().find("pad"), std::string::npos);
   }
   EXPECT_NE(badMacLog.find("SymmetricDecryptWithMAC: MAC verification failed"),
             std::string::npos);
}

TEST(CryptoKey, ExportImport)
{
   Bytes k = FromHex("000102030405060708090a0b0c0d0e0f");
   KeyHolder h;
   h.key = NewAes128(k);
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(CryptoKey_Export(h.key, NULL, &text, &size), CRYPTO_ERROR_SUCCESS);
   // Sixteen bytes encode to base-64 ending in "==", and the dictionary export writes each '=' as
   // %3d.
   EXPECT_STREQ(text, "type=key:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d");
   EXPECT_EQ(size, strlen(text));

   KeyHolder back;
   ASSERT_EQ(CryptoKey_Import(text, size, NULL, &back.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKey_GetCipher(back.key), CryptoCipherAES_128);
   const uint8_t *data = NULL;
   size_t dataSize = 0;
   // The pointer refers to data held by the key, so it isn't freed here and is used only while the
   // holder lives.
   CryptoKey_GetKeyData(back.key, &data, &dataSize);
   EXPECT_EQ(ToHex(data, dataSize), ToHex(k));
   // Freed now because the next export stores a new buffer in the same variable.
   free(text);

   // Password-wrapped form.
   ASSERT_EQ(CryptoKey_Export(h.key, "secret", &text, &size), CRYPTO_ERROR_SUCCESS);
   // A search from the end limited to position 0 can match only at the start, so this is a prefix
   // test.
   EXPECT_EQ(std::string(text).rfind("type=wrappedData:", 0), 0u);
   KeyHolder w;
   ASSERT_EQ(CryptoKey_Import(text, size, "secret", &w.key), CRYPTO_ERROR_SUCCESS);
   CryptoKey_GetKeyData(w.key, &data, &dataSize);
   EXPECT_EQ(ToHex(data, dataSize), ToHex(k));
   KeyHolder none;
   TestLog::Get().Take();
#ifdef QARSEN_WEB
   EXPECT_EQ(CryptoKey_Import(text, size, NULL, &none.key), CRYPTO_ERROR_NEED_PASSWORD);
   EXPECT_NE(TestLog::Get().Take().find("cannot import encrypted key without password"),
             std::string::npos);
   EXPECT_EQ(CryptoKey_Import(text, size, "wrong", &none.key), CRYPTO_ERROR_BAD_PASSWORD);
#else
   EXPECT_EQ(CryptoKey_Import(text, size, NULL, &none.key), CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(CryptoKey_Import(text, size, "wrong", &none.key), CRYPTO_ERROR_OPERATION_FAILED);
#endif
   // Neither failed import may store a key, or the holder would free something it doesn't own.
   EXPECT_EQ(none.key, nullptr);
   free(text);
}

TEST(CryptoKey, MalformedImports)
{
#ifdef QARSEN_WEB
   const CryptoError unknown = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   const CryptoError missing = CRYPTO_ERROR_NAME_NOT_FOUND;
   const CryptoError failed = CRYPTO_ERROR_OPERATION_FAILED;
#else
   // The console reports every failed import alike.
   const CryptoError unknown = CRYPTO_ERROR_OPERATION_FAILED;
   const CryptoError missing = CRYPTO_ERROR_OPERATION_FAILED;
   const CryptoError failed = CRYPTO_ERROR_OPERATION_FAILED;
#endif
   // Each text breaks one thing: the type, the cipher name, the key entry or its encoding. In the
   // last, "AAAA" decodes to three bytes, hence the 24-bit key in the message.
   struct {
      const char *text, *log;
      CryptoError err;
   } cases[] = {
      {"type=blob", "CryptoKey_Import: don't know import key type 'blob'", unknown},
      {"cipher=AES-128:key=AAAA", "CryptoKey_Import: not in export format", unknown},
      {"", "CryptoKey_Import: not in export format", unknown},
      {"type=key:cipher=AES-512:key=AAECAwQFBgcICQoLDA0ODw%3d%3d", "", unknown},
      {"type=key:cipher=AES-128", "", missing},
      {"type=key:cipher=AES-128:key=!!!!", "base-64 decoding failed", failed},
      {"type=key:cipher=AES-128:key=AAAA", "can't use 24-bit key with 128-bit cipher", failed},
   };
   for (auto &c : cases) {
      // Emptied for each case, so a message left by the previous one can't satisfy the check.
      TestLog::Get().Take();
      KeyHolder h;
      EXPECT_EQ(CryptoKey_Import(c.text, strlen(c.text), NULL, &h.key), c.err) << c.text;
      EXPECT_EQ(h.key, nullptr);
      EXPECT_NE(TestLog::Get().Take().find(c.log), std::string::npos) << c.text;
   }
}

TEST(CryptoKey, GenerateAndShare)
{
   KeyHolder a, b;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_192, &a.key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_192, &b.key), CRYPTO_ERROR_SUCCESS);
   const uint8_t *da, *db;
   size_t sa, sb;
   CryptoKey_GetKeyData(a.key, &da, &sa);
   CryptoKey_GetKeyData(b.key, &db, &sb);
   // AES-192 takes a 24-byte key.
   ASSERT_EQ(sa, 24u);
   // Two generated keys must differ, which a constant or reseeded generator would fail.
   EXPECT_NE(ToHex(da, sa), ToHex(db, sb));
#ifdef QARSEN_WEB
   // In this build sharing means a second key object with equal bytes, which needs a free of its
   // own.
   CryptoKey *copy = CryptoKey_Clone(a.key);
   ASSERT_NE(copy, nullptr);
   EXPECT_NE(copy, a.key);
   const uint8_t *dc;
   size_t sc;
   CryptoKey_GetKeyData(copy, &dc, &sc);
   EXPECT_EQ(ToHex(dc, sc), ToHex(da, sa));
   CryptoKey_Free(copy);
#else
   EXPECT_EQ(CryptoKey_Ref(a.key), a.key);
   // The return value is the number of references left: creation and Ref make two, and this call
   // brings it down to one.
   EXPECT_EQ(CryptoKey_Free(a.key), 1);
   // Still usable: one reference left, dropped by the holder.
   Bytes sealed = Seal(a.key, Bytes(5, 1));
   Bytes back;
   EXPECT_EQ(Open(a.key, sealed, &back), CRYPTO_ERROR_SUCCESS);
   // Freeing NULL is allowed and reports zero references.
   EXPECT_EQ(CryptoKey_Free(NULL), 0);
   // No registered cipher signs.
   uint8_t *sig = NULL;
   size_t sigSize = 0;
   // Signing and verifying with an AES key fail with different codes.
   EXPECT_EQ(CryptoKey_Sign(a.key, "x", 1, CryptoHash_SHA_1, &sig, &sigSize),
             CRYPTO_ERROR_INVALID_OPERATION);
   EXPECT_EQ(CryptoKey_Verify(a.key, "x", 1, CryptoHash_SHA_1, NULL, 0),
             CRYPTO_ERROR_OPERATION_FAILED);
#endif
}

namespace {

// The wrapped text goes out through the pointer. The returned data is just the argument, which the
// callers here ignore.
Bytes Wrap(const std::string &pw, const Bytes &data, std::string *text)
{
   char *out = NULL;
   size_t size = 0;
   EXPECT_EQ(Crypto_PasswordWrapData(pw.data(), pw.size(), data.data(), data.size(), &out,
                                     &size),
             CRYPTO_ERROR_SUCCESS);
   *text = std::string(out, size);
   // The text must be terminated and hold no NUL, so that it can also be used as a C string.
   EXPECT_EQ(strlen(out), size);
   free(out);
   return data;
}

// As with Open, *data is written only on success, and a failing call must leave the output pointer
// NULL.
CryptoError Unwrap(const std::string &pw, const std::string &text, Bytes *data)
{
   uint8_t *out = NULL;
   size_t size = 0;
   CryptoError err = Crypto_PasswordUnwrapData(pw.data(), pw.size(), text.data(), text.size(),
                                               &out, &size);
   if (err == CRYPTO_ERROR_SUCCESS) {
      data->assign(out, out + size);
      free(out);
   } else {
      EXPECT_EQ(out, nullptr);
   }
   return err;
}

std::string DictValue(const std::string &text, const char *name)
{
   CryptoDict *d = NULL;
   CryptoDict_CreateAndImport(text.data(), text.size(), &d);
   // Copied into a string before the dictionary that holds the value is freed.
   std::string v = CryptoDict_Get(d, name);
   CryptoDict_Free(d);
   return v;
}

/* The text with one entry's value replaced (or removed when value is NULL). */
std::string WithEntry(const std::string &text, const char *name, const char *value)
{
   CryptoDict *in = NULL, *out = NULL;
   CryptoDict_CreateAndImport(text.data(), text.size(), &in);
   CryptoDict_Create(&out);
   CryptoDictIterator *it = CryptoDictIterator_Create(in);
   const char *n, *v;
   while (CryptoDictIterator_Next(it, &n, &v)) {
      if (strcmp(n, name) != 0) {
         CryptoDict_Set(out, n, v);
      } else if (value != NULL) {
         CryptoDict_Set(out, n, value);
      }
   }
   CryptoDictIterator_Destroy(it);
   char *buf = NULL;
   size_t size = 0;
   CryptoDict_Export(out, FALSE, &buf, &size);
   std::string s(buf, size);
   free(buf);
   CryptoDict_Free(in);
   CryptoDict_Free(out);
   return s;
}

Bytes FromBase64(const std::string &b64)
{
   Bytes out(b64.size());
   // EVP_DecodeBlock counts padding as decoded zero bytes. A salt text of 12 characters with one
   // '=' returns 9, and taking off the pad count gives the real 8 bytes. Undecodable input returns
   // a negative number and ends as empty Bytes.
   int n = EVP_DecodeBlock(out.data(), (const unsigned char *)b64.data(), (int)b64.size());
   if (n < 0) {
      return Bytes();
   }
   size_t pad = b64.size() >= 2 && b64[b64.size() - 1] == '=' ? (b64[b64.size() - 2] == '=' ? 2 : 1)
                                                              : 0;
   out.resize((size_t)n - pad);
   return out;
}

std::string ToBase64(const Bytes &b)
{
   // The extra byte is for the NUL that EVP_EncodeBlock writes after the text: 8 bytes need 12
   // characters plus one. The resize below drops it again.
   std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
   int n = EVP_EncodeBlock((unsigned char *)&out[0], b.data(), (int)b.size());
   out.resize((size_t)n);
   return out;
}

} // namespace

TEST(CryptoWrap, RoundTripsAndForm)
{
   // The sizes sit on both sides of the 16-byte cipher block, where the padding grows by a block,
   // plus the empty input and a long one.
   for (size_t n : {0, 1, 15, 16, 1000}) {
      Bytes data = RandomBytes(n), back;
      std::string t1, t2;
      Wrap("pw", data, &t1);
      Wrap("pw", data, &t2);
      EXPECT_NE(t1, t2) << "fresh salt and IV";
      ASSERT_EQ(Unwrap("pw", t1, &back), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(back), ToHex(data));
      EXPECT_EQ(t1.rfind("type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:"
                         "rounds=1000:salt=", 0), 0u);
      // The 8-byte salt is 12 base-64 characters, 11 and one '='. Escaped, the '=' takes three, so
      // the salt fills 14 characters and the next entry starts at offset 14.
      size_t saltAt = t1.find("salt=") + 5;
      EXPECT_EQ(t1.substr(saltAt + 11, 3), "%3d");
      EXPECT_EQ(t1.substr(saltAt + 14, 21), ":mac=HMAC-SHA-1:data=");
   }
   Bytes back;
   std::string text;
   Wrap("right", RandomBytes(8), &text);
   TestLog::Get().Take();
   // A wrong password derives a different key, so it comes to light only when the container fails
   // to decrypt.
   EXPECT_EQ(Unwrap("wrong", text, &back), CRYPTO_ERROR_BAD_PASSWORD);
   EXPECT_NE(TestLog::Get().Take().find("Crypto_PasswordUnwrapData: decryption failed"),
             std::string::npos);
}

TEST(CryptoWrap, OpensWithOpenSSLAndBack)
{
   // Ours, opened with OpenSSL primitives.
   Bytes data = RandomBytes(77);
   std::string text;
   Wrap("open sesame", data, &text);
   Bytes salt = FromBase64(DictValue(text, "salt"));
   ASSERT_EQ(salt.size(), 8u);
   Bytes key(16);
   // Repeats the derivation with the stored salt: PBKDF2 with HMAC-SHA-1 and 1000 rounds gives 16
   // bytes, which serve as both cipher key and MAC key. The 11 is the password's length.
   PKCS5_PBKDF2_HMAC_SHA1("open sesame", 11, salt.data(), 8, 1000, 16, key.data());
   Bytes sealed = FromBase64(DictValue(text, "data"));
   // The 77 bytes are padded to 80, between the IV and the MAC.
   ASSERT_EQ(sealed.size(), 16 + 80 + 20u);
   Bytes iv(sealed.begin(), sealed.begin() + 16);
   Bytes body(sealed.begin() + 16, sealed.end() - 20);
   EXPECT_EQ(ToHex(EvpCrypt(EVP_aes_128_cbc(), key, iv, body, false, true)), ToHex(data));
   EXPECT_EQ(ToHex(Bytes(sealed.end() - 20, sealed.end())), ToHex(EvpHmacSha1(key, data)));

   // Built by OpenSSL with another cipher and round count, opened here.
   Bytes salt2 = RandomBytes(12), key2(32), iv2 = RandomBytes(16), plain = RandomBytes(33);
   PKCS5_PBKDF2_HMAC_SHA1("pw2", 3, salt2.data(), 12, 1234, 32, key2.data());
   Bytes c = iv2, b2 = EvpCrypt(EVP_aes_256_cbc(), key2, iv2, plain, true, true);
   Bytes m2 = EvpHmacSha1(key2, plain);
   c.insert(c.end(), b2.begin(), b2.end());
   c.insert(c.end(), m2.begin(), m2.end());
   // The salt has 12 bytes and the container 16+48+20 = 84, both multiples of three, so neither
   // base-64 text ends in '=' and nothing needs escaping.
   std::string built = "type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-256:rounds=1234"
                       ":salt=" + ToBase64(salt2) + ":mac=HMAC-SHA-1:data=" + ToBase64(c);
   Bytes back;
   ASSERT_EQ(Unwrap("pw2", built, &back), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(back), ToHex(plain));
}

TEST(CryptoWrap, MalformedTexts)
{
   std::string text;
   Bytes data = RandomBytes(10), back;
   Wrap("pw", data, &text);
   // A NULL value removes the entry, which gives a missing-name error. 2147483648 is one above the
   // largest signed 32-bit number, and 4294967296 no longer fits in 32 bits. Data shorter than the
   // smallest container, or a well-formed but different salt, is reported as a bad password,
   // because the reader sees only that decryption failed.
   struct {
      const char *name, *value;
      CryptoError err;
   } cases[] = {
      {"rounds", "0", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", "", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", "2147483648", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", "4294967295", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", "4294967296", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", "100000000", CRYPTO_ERROR_OPERATION_FAILED},   // over the reader's limit
      {"rounds", "12abc", CRYPTO_ERROR_OPERATION_FAILED},
      {"rounds", NULL, CRYPTO_ERROR_NAME_NOT_FOUND},
      {"salt", NULL, CRYPTO_ERROR_NAME_NOT_FOUND},
      {"salt", "@@@", CRYPTO_ERROR_OPERATION_FAILED},
      {"cipher", "AES-512", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
      {"cipher", NULL, CRYPTO_ERROR_NAME_NOT_FOUND},
      {"pass2key", "MD5", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
      {"mac", NULL, CRYPTO_ERROR_NAME_NOT_FOUND},
      {"data", NULL, CRYPTO_ERROR_NAME_NOT_FOUND},
      {"data", "AAAA", CRYPTO_ERROR_BAD_PASSWORD},
      {"salt", "AAAAAAAAAAA=", CRYPTO_ERROR_BAD_PASSWORD},
   };
   for (auto &c : cases) {
      // Starts from the same good text each time, so one entry alone explains the error.
      std::string bad = WithEntry(text, c.name, c.value);
      EXPECT_EQ(Unwrap("pw", bad, &back), c.err) << c.name << "=" << (c.value ? c.value : "-");
   }
   // The reader takes the number forms of the system's unsigned conversion.
   for (const char *r : {"0x3e8", "01750", " 1000"}) {
      ASSERT_EQ(Unwrap("pw", WithEntry(text, "rounds", r), &back), CRYPTO_ERROR_SUCCESS) << r;
      EXPECT_EQ(ToHex(back), ToHex(data));
   }
   // The first failure in reading order wins.
   std::string two = WithEntry(WithEntry(text, "cipher", "AES-512"), "salt", NULL);
   EXPECT_EQ(Unwrap("pw", two, &back), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
}

TEST(CryptoWrap, RoundSettings)
{
   // The setting holds for later wraps until it is changed, so it is put back right after this
   // one.
   Crypto_SetWrapRounds(3);
   std::string text;
   Bytes data = RandomBytes(4), back;
   Wrap("pw", data, &text);
   // Zero restores the default of 1000. The text still opens, since the reader uses the count of 3
   // stored in it and not the current setting.
   Crypto_SetWrapRounds(0);
   EXPECT_EQ(Crypto_GetWrapRounds(), 1000);
   EXPECT_EQ(DictValue(text, "rounds"), "3");
   ASSERT_EQ(Unwrap("pw", text, &back), CRYPTO_ERROR_SUCCESS);

   // A limit of 2 refuses the stored count of 3, although the password is right.
   Crypto_SetMaxUnwrapRounds(2);
   EXPECT_EQ(Unwrap("pw", text, &back), CRYPTO_ERROR_OPERATION_FAILED);
   // Zero restores the default limit here too. Left at 2, it would make later unwraps in the same
   // process fail.
   Crypto_SetMaxUnwrapRounds(0);
   EXPECT_EQ(Crypto_GetMaxUnwrapRounds(), CRYPTO_WRAP_MAX_ROUNDS_DEFAULT);
   EXPECT_EQ(Unwrap("pw", text, &back), CRYPTO_ERROR_SUCCESS);
}
