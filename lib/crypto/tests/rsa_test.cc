/*
 * RSA in both flavours: key generation and the public half, the sealed
 * container and its limits, key texts from outside, and each flavour's key
 * text (the web module's dictionary form, the console's PEM).  libcrypto,
 * called directly, is the independent reader and writer.
 */
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/crypto.h"
#include "crypto/cryptoRSA.h"
#include "cryptoTestUtil.h"

namespace {

std::string RsaKeyText(CryptoKey *key)
{
   const uint8_t *data;
   size_t size;
   CryptoKey_GetKeyData(key, &data, &size);
   return std::string((const char *)data, size);
}

/* A key made by libcrypto itself, as PEM: the private key under password, or the public key. */
std::string OutsidePem(int bits, const char *password, bool publicOnly)
{
   EVP_PKEY *pkey = EVP_RSA_gen((unsigned)bits);
   EXPECT_NE(pkey, nullptr);
   BIO *bio = BIO_new(BIO_s_mem());
   int ok = publicOnly ? PEM_write_bio_PUBKEY(bio, pkey)
                       : PEM_write_bio_PrivateKey(bio, pkey, EVP_aes_128_cbc(),
                                                  (unsigned char *)password,
                                                  (int)strlen(password), NULL, NULL);
   EXPECT_EQ(ok, 1);
   char *pem = NULL;
   long size = BIO_get_mem_data(bio, &pem);
   std::string text(pem, (size_t)size);
   BIO_free(bio);
   EVP_PKEY_free(pkey);
   return text;
}

#ifndef QARSEN_WEB
/* Whether libcrypto opens a private key text with the password (NULL: none offered). */
bool OpensWith(const std::string &pem, const char *password)
{
   BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
   EVP_PKEY *pkey = PEM_read_bio_PrivateKey(
      bio, NULL,
      [](char *buf, int size, int, void *u) -> int {
         const char *pw = (const char *)u;
         if (pw == NULL || (int)strlen(pw) > size) {
            return -1;
         }
         memcpy(buf, pw, strlen(pw));
         return (int)strlen(pw);
      },
      (void *)password);
   BIO_free(bio);
   bool ok = pkey != NULL && EVP_PKEY_get_bits(pkey) > 0;
   EVP_PKEY_free(pkey);
   return ok;
}

/* Seals a message under pub and opens it with priv. */
bool SealsFor(CryptoKey *pub, CryptoKey *priv)
{
   uint8_t *sealed = NULL, *out = NULL;
   size_t sealedSize = 0, outSize = 0;
   bool ok = CryptoKey_EncryptWithMAC(pub, CryptoKeyedHash_HMAC_SHA_1, "recover", 7, &sealed,
                                      &sealedSize) == CRYPTO_ERROR_SUCCESS &&
             CryptoKey_DecryptWithMAC(priv, CryptoKeyedHash_HMAC_SHA_1, sealed, sealedSize,
                                      &out, &outSize) == CRYPTO_ERROR_SUCCESS &&
             outSize == 7 && memcmp(out, "recover", 7) == 0;
   free(sealed);
   free(out);
   return ok;
}
#endif

} // namespace

TEST(CryptoRSA, GenerateAndPublicHalf)
{
   const CryptoCipher *c = NULL;
   ASSERT_EQ(CryptoCipher_FromString("RSA-2048", &c), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(c, CryptoCipherRSA_2048);
   EXPECT_EQ(CryptoCipher_GetType(c), CRYPTO_CIPHER_PUBLIC);

   KeyHolder priv;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherRSA_1024, &priv.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_TRUE(CryptoKey_HasPrivateKey(priv.key));
   EXPECT_EQ(RsaKeyText(priv.key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
   KeyHolder pub;
   ASSERT_EQ(CryptoKey_GetPublicKey(priv.key, &pub.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_FALSE(CryptoKey_HasPrivateKey(pub.key));
   EXPECT_EQ(RsaKeyText(pub.key).rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
   KeyHolder pub2;
   ASSERT_EQ(CryptoKey_GetPublicKey(pub.key, &pub2.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(RsaKeyText(pub2.key), RsaKeyText(pub.key));

   // Text that is neither form.
   KeyHolder none;
   const char junk[] = "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n";
   EXPECT_EQ(CryptoKey_Create(CryptoCipherRSA_2048, (const uint8_t *)junk, strlen(junk),
                              &none.key),
             CRYPTO_ERROR_OPERATION_FAILED);
}

/*
 * Key data may come from a file: a pass-phrase protected private key is
 * refused, never unlocked with a pass phrase read from the terminal or stdin.
 */
TEST(CryptoRSA, EncryptedPrivateKeyIsRefused)
{
   std::string pem = OutsidePem(1024, "pw", false);
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   ASSERT_EQ(write(fds[1], "pw\n", 3), 3);
   close(fds[1]);
   int savedStdin = dup(STDIN_FILENO);
   dup2(fds[0], STDIN_FILENO);
   close(fds[0]);
   KeyHolder k;
   CryptoError err =
      CryptoKey_Create(CryptoCipherRSA_1024, (const uint8_t *)pem.data(), pem.size(), &k.key);
   KeyHolder imported;
   CryptoError importErr = CryptoKey_Import(pem.data(), pem.size(), NULL, &imported.key);
   char left[4] = {0};
   ssize_t unread = read(STDIN_FILENO, left, sizeof left);
   dup2(savedStdin, STDIN_FILENO);
   close(savedStdin);

   EXPECT_EQ(err, CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(k.key, nullptr);
   EXPECT_NE(importErr, CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(imported.key, nullptr);
   EXPECT_EQ(unread, 3) << "the pass phrase on stdin was not read";
}

TEST(CryptoRSA, SealedContainerAndLimits)
{
   KeyHolder priv, pub;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherRSA_2048, &priv.key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_GetPublicKey(priv.key, &pub.key), CRYPTO_ERROR_SUCCESS);
   Bytes plain = RandomBytes(100);
   uint8_t *sealed = NULL, *out = NULL;
   size_t sealedSize = 0, outSize = 0;
   ASSERT_EQ(CryptoKey_EncryptWithMAC(pub.key, CryptoKeyedHash_HMAC_SHA_1, plain.data(), 100,
                                      &sealed, &sealedSize),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(sealedSize, 256 + 16 + 112 + 20u);
   TestLog::Get().Take();
   EXPECT_EQ(CryptoKey_DecryptWithMAC(pub.key, CryptoKeyedHash_HMAC_SHA_1, sealed, sealedSize,
                                      &out, &outSize),
             CRYPTO_ERROR_INVALID_OPERATION);
   EXPECT_NE(TestLog::Get().Take().find("can't decrypt without private key"),
             std::string::npos);
   ASSERT_EQ(CryptoKey_DecryptWithMAC(priv.key, CryptoKeyedHash_HMAC_SHA_1, sealed,
                                      sealedSize, &out, &outSize),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(out, outSize), ToHex(plain));
   free(out);
   sealed[10] ^= 1;
   EXPECT_EQ(CryptoKey_DecryptWithMAC(priv.key, CryptoKeyedHash_HMAC_SHA_1, sealed,
                                      sealedSize, &out, &outSize),
             CRYPTO_ERROR_OPERATION_FAILED);
   free(sealed);

   KeyHolder small;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherRSA_1024, &small.key), CRYPTO_ERROR_SUCCESS);
   Bytes p87 = RandomBytes(87);
   uint8_t *c = NULL;
   size_t cSize = 0;
   EXPECT_EQ(CryptoRSA_PKEncrypt(small.key, p87.data(), 87, &c, &cSize),
             CRYPTO_ERROR_BAD_BUFFER_SIZE);
   ASSERT_EQ(CryptoRSA_PKEncrypt(small.key, p87.data(), 86, &c, &cSize), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(cSize, 128u);
   size_t avail = 127;
   EXPECT_EQ(CryptoRSA_PKDecrypt(small.key, c, &avail, &out, &outSize),
             CRYPTO_ERROR_BAD_BUFFER_SIZE);
   avail = 128;
   ASSERT_EQ(CryptoRSA_PKDecrypt(small.key, c, &avail, &out, &outSize), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(avail, 128u);
   EXPECT_EQ(ToHex(out, outSize), ToHex(Bytes(p87.begin(), p87.begin() + 86)));
   free(out);
   free(c);
}

#ifdef QARSEN_WEB
/* The web module keeps the library's own key text for RSA too. */
TEST(CryptoRSA, WebKeyTextIsTheDictionaryForm)
{
   KeyHolder priv;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherRSA_1024, &priv.key), CRYPTO_ERROR_SUCCESS);
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(CryptoKey_Export(priv.key, NULL, &text, &size), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(std::string(text).rfind("type=key:cipher=RSA-1024:key=", 0), 0u);
   KeyHolder back;
   ASSERT_EQ(CryptoKey_Import(text, size, NULL, &back.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_TRUE(CryptoKey_HasPrivateKey(back.key));
   EXPECT_EQ(RsaKeyText(back.key), RsaKeyText(priv.key));
   free(text);
}
#else
/*
 * The console writes RSA keys as PEM that other tools open: the private key
 * encrypted under the export password, the public key as it is.
 */
TEST(CryptoRSA, ConsoleKeyTextIsPem)
{
   KeyHolder priv, pub;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherRSA_1024, &priv.key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_GetPublicKey(priv.key, &pub.key), CRYPTO_ERROR_SUCCESS);

   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(CryptoKey_Export(priv.key, "s3cret", &text, &size), CRYPTO_ERROR_SUCCESS);
   std::string sealed(text, size);
   EXPECT_EQ(strlen(text), size);
   free(text);
   EXPECT_EQ(sealed.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
   EXPECT_TRUE(OpensWith(sealed, "s3cret"));
   EXPECT_FALSE(OpensWith(sealed, "wrong"));

   KeyHolder none;
   EXPECT_EQ(CryptoKey_Import(sealed.data(), sealed.size(), NULL, &none.key),
             CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(CryptoKey_Import(sealed.data(), sealed.size(), "wrong", &none.key),
             CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_EQ(none.key, nullptr);
   // The importer itself tells the two apart.
   EXPECT_EQ(CryptoRSA_ImportKey(sealed.data(), sealed.size(), NULL, &none.key),
             CRYPTO_ERROR_NEED_PASSWORD);
   EXPECT_EQ(CryptoRSA_ImportKey(sealed.data(), sealed.size(), "wrong", &none.key),
             CRYPTO_ERROR_BAD_PASSWORD);
   KeyHolder back;
   ASSERT_EQ(CryptoKey_Import(sealed.data(), sealed.size(), "s3cret", &back.key),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKey_GetCipher(back.key), CryptoCipherRSA_1024);
   EXPECT_TRUE(CryptoKey_HasPrivateKey(back.key));
   EXPECT_EQ(RsaKeyText(back.key).find("ENCRYPTED"), std::string::npos);
   EXPECT_TRUE(SealsFor(pub.key, back.key));

   // Without a password the private key is plain PEM; a public key is PEM either way.
   ASSERT_EQ(CryptoKey_Export(priv.key, NULL, &text, &size), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(std::string(text).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
   EXPECT_TRUE(OpensWith(text, NULL));
   Crypto_Zero(text, size);
   free(text);
   // The longest password the reader takes back; one more is refused on export.
   std::string longest(PEM_BUFSIZE, 'p');
   ASSERT_EQ(CryptoKey_Export(priv.key, longest.c_str(), &text, &size), CRYPTO_ERROR_SUCCESS);
   KeyHolder again;
   EXPECT_EQ(CryptoKey_Import(text, size, longest.c_str(), &again.key), CRYPTO_ERROR_SUCCESS);
   free(text);
   std::string tooLong(PEM_BUFSIZE + 1, 'p');
   EXPECT_EQ(CryptoKey_Export(priv.key, tooLong.c_str(), &text, &size),
             CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_EQ(text, nullptr);

   for (const char *pw : {(const char *)NULL, "s3cret"}) {
      ASSERT_EQ(CryptoKey_Export(pub.key, pw, &text, &size), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(std::string(text), RsaKeyText(pub.key));
      KeyHolder p;
      ASSERT_EQ(CryptoKey_Import(text, size, pw, &p.key), CRYPTO_ERROR_SUCCESS);
      EXPECT_FALSE(CryptoKey_HasPrivateKey(p.key));
      EXPECT_TRUE(SealsFor(p.key, priv.key));
      free(text);
   }
}

/* Outside PEM binds to the descriptor of its size; other sizes and other texts are refused. */
TEST(CryptoRSA, ConsoleImportsOutsidePem)
{
   std::string spki = OutsidePem(2048, NULL, true);
   KeyHolder pub;
   ASSERT_EQ(CryptoKey_Import(spki.data(), spki.size(), NULL, &pub.key), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKey_GetCipher(pub.key), CryptoCipherRSA_2048);
   EXPECT_FALSE(CryptoKey_HasPrivateKey(pub.key));
   // Lines before the begin line, as a file may carry, are passed over.
   std::string noted = "recovery key\n" + spki;
   KeyHolder notedPub;
   EXPECT_EQ(CryptoKey_Import(noted.data(), noted.size(), NULL, &notedPub.key),
             CRYPTO_ERROR_SUCCESS);

   std::string sealed = OutsidePem(1024, "pw", false);
   KeyHolder priv;
   ASSERT_EQ(CryptoKey_Import(sealed.data(), sealed.size(), "pw", &priv.key),
             CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(CryptoKey_GetCipher(priv.key), CryptoCipherRSA_1024);
   EXPECT_TRUE(CryptoKey_HasPrivateKey(priv.key));

   std::string odd = OutsidePem(1536, NULL, true);
   KeyHolder none;
   TestLog::Get().Take();
   EXPECT_EQ(CryptoRSA_ImportKey(odd.data(), odd.size(), NULL, &none.key),
             CRYPTO_ERROR_UNKNOWN_ALGORITHM);
   EXPECT_NE(TestLog::Get().Take().find("no cipher for a 1536-bit key"), std::string::npos);
   EXPECT_EQ(CryptoKey_Import(odd.data(), odd.size(), NULL, &none.key),
             CRYPTO_ERROR_OPERATION_FAILED);
   const char dict[] = "type=key:cipher=AES-512:key=AAAA";
   EXPECT_EQ(CryptoRSA_ImportKey(dict, strlen(dict), NULL, &none.key),
             CRYPTO_ERROR_UNKNOWN_ALGORITHM);
   EXPECT_EQ(none.key, nullptr);
}
#endif
