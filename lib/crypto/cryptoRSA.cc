/*
 * RSA through libcrypto.  Key data is PEM text: private keys are written as
 * unencrypted PKCS #8, public keys as PKCS #1; any PEM RSA private key, and
 * PKCS #1 or SubjectPublicKeyInfo public keys, are read.  Padding is OAEP
 * with SHA-1, so a plaintext holds at most the modulus size - 42 bytes.
 *
 * The console's key text is the PEM itself (a private key encrypted under
 * the export password), so that keys it writes, such as a project's
 * recovery keys, open with standard tools; the web module keeps the
 * library's own key text.
 *
 * libcrypto keeps its own random generator, seeded by the kernel; the
 * library's replaceable source (which tests may make reproducible) is never
 * handed to it.
 */
#include "crypto/cryptoRSA.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"

#define OAEP_OVERHEAD 42

static Bool IsRSA(const CryptoCipher *cipher)
{
   return cipher == CryptoCipherRSA_1024 || cipher == CryptoCipherRSA_2048 ||
          cipher == CryptoCipherRSA_4096;
}

static EVP_PKEY *Pkey(CryptoKey *key)
{
   ASSERT(key != NULL && IsRSA(key->cipher) && key->priv != NULL);
   return (EVP_PKEY *)key->priv;
}

/* Copies a memory BIO's contents out; NOMEM when the copy fails. */
static CryptoError CopyBio(BIO *bio, uint8_t **data, size_t *size)
{
   char *mem = NULL;
   long len = BIO_get_mem_data(bio, &mem);
   if (len <= 0 || mem == NULL) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   uint8_t *copy = (uint8_t *)malloc((size_t)len);
   if (copy == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   memcpy(copy, mem, (size_t)len);
   *data = copy;
   *size = (size_t)len;
   return CRYPTO_ERROR_SUCCESS;
}

/* A memory BIO that wipes its buffer when freed. */
static BIO *NewSecureMemBio(void)
{
   BIO *bio = BIO_new(BIO_s_secmem());
   return bio != NULL ? bio : BIO_new(BIO_s_mem());
}

static EVP_PKEY *ReadPublic(const uint8_t *data, size_t size)
{
   EVP_PKEY *pkey = NULL;
   // "type-specific" is PKCS #1; NULL structure also accepts SubjectPublicKeyInfo.
   const char *structures[] = {"type-specific", NULL};
   for (const char *structure : structures) {
      OSSL_DECODER_CTX *dctx = OSSL_DECODER_CTX_new_for_pkey(
         &pkey, "PEM", structure, "RSA", EVP_PKEY_PUBLIC_KEY, NULL, NULL);
      if (dctx == NULL) {
         continue;
      }
      const unsigned char *p = data;
      size_t left = size;
      int ok = OSSL_DECODER_from_data(dctx, &p, &left);
      OSSL_DECODER_CTX_free(dctx);
      if (ok == 1 && pkey != NULL) {
         return pkey;
      }
      EVP_PKEY_free(pkey);
      pkey = NULL;
   }
   return NULL;
}

/*
 * Key texts come from files and peers: a pass-phrase protected key is
 * refused rather than unlocked with a pass phrase that libcrypto's default
 * callback would ask the terminal, or stdin, for.
 */
static int NoPassphrase(char *buf, int size, int rwflag, void *data)
{
   (void)buf;
   (void)size;
   (void)rwflag;
   (void)data;
   return -1;
}

CryptoError CryptoRSA_InitKey(CryptoKey *key)
{
   ASSERT(key != NULL && IsRSA(key->cipher));
   if (key->keyDataSize > INT32_MAX) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   BIO *bio = BIO_new_mem_buf(key->keyData, (int)key->keyDataSize);
   if (bio == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, NULL, NoPassphrase, NULL);
   BIO_free(bio);
   if (pkey != NULL && EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
      EVP_PKEY_free(pkey);
      pkey = NULL;
   }
   Bool isPrivate = pkey != NULL;
   if (pkey == NULL) {
      pkey = ReadPublic(key->keyData, key->keyDataSize);
   }
   if (pkey == NULL) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   key->priv = pkey;
   key->hasPrivateKey = isPrivate;
   return CRYPTO_ERROR_SUCCESS;
}

/*
 * The private key as PKCS #8 PEM, encrypted under password when one is
 * given; the text goes through a buffer that is wiped when freed.
 */
static CryptoError EncodePrivateUnder(EVP_PKEY *pkey, const char *password, uint8_t **data,
                                      size_t *size)
{
   BIO *bio = NewSecureMemBio();
   if (bio == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   size_t passLen = password != NULL ? strlen(password) : 0;
   /* No longer than the reader's pass-phrase buffer, so that the key opens again. */
   if (passLen > PEM_BUFSIZE) {
      err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   } else if (PEM_write_bio_PKCS8PrivateKey(bio, pkey,
                                            password != NULL ? EVP_aes_256_cbc() : NULL,
                                            password, (int)passLen, NULL, NULL) == 1) {
      err = CopyBio(bio, data, size);
   }
   BIO_free(bio);
   return err;
}

static CryptoError EncodePrivate(EVP_PKEY *pkey, uint8_t **data, size_t *size)
{
   return EncodePrivateUnder(pkey, NULL, data, size);
}

static int BitsOf(const CryptoCipher *cipher)
{
   if (cipher == CryptoCipherRSA_1024) {
      return 1024;
   }
   if (cipher == CryptoCipherRSA_2048) {
      return 2048;
   }
   return 4096;
}

CryptoError CryptoRSA_GenerateKey(const CryptoCipher *cipher, uint8_t **keyData,
                                  size_t *keyDataSize)
{
   ASSERT(IsRSA(cipher) && keyData != NULL && keyDataSize != NULL);
   *keyData = NULL;
   *keyDataSize = 0;
   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   EVP_PKEY *pkey = NULL;
   EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(NULL, "RSA", NULL);
   if (ctx == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   BIGNUM *e = BN_new();
   if (e == NULL || !BN_set_word(e, RSA_F4)) {
      err = CRYPTO_ERROR_NOMEM;
      goto out;
   }
   if (EVP_PKEY_keygen_init(ctx) <= 0 ||
       EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, BitsOf(cipher)) <= 0 ||
       EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) <= 0 ||
       EVP_PKEY_generate(ctx, &pkey) <= 0) {
      goto out;
   }
   err = EncodePrivate(pkey, keyData, keyDataSize);
out:
   EVP_PKEY_free(pkey);
   BN_free(e);
   EVP_PKEY_CTX_free(ctx);
   return err;
}

/* The public half as PKCS #1 PEM. */
static CryptoError EncodePublic(EVP_PKEY *pkey, uint8_t **publicData, size_t *publicSize)
{
   BIO *bio = BIO_new(BIO_s_mem());
   if (bio == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   OSSL_ENCODER_CTX *ectx = OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_PUBLIC_KEY, "PEM",
                                                          "type-specific", NULL);
   if (ectx != NULL && OSSL_ENCODER_CTX_get_num_encoders(ectx) > 0 &&
       OSSL_ENCODER_to_bio(ectx, bio) == 1) {
      err = CopyBio(bio, publicData, publicSize);
   }
   OSSL_ENCODER_CTX_free(ectx);
   BIO_free(bio);
   return err;
}

CryptoError CryptoRSA_GetPublicKey(CryptoKey *privateKey, uint8_t **publicData,
                                   size_t *publicSize)
{
   ASSERT(publicData != NULL && publicSize != NULL);
   *publicData = NULL;
   *publicSize = 0;
   return EncodePublic(Pkey(privateKey), publicData, publicSize);
}

void CryptoRSA_FreeKey(CryptoKey *key)
{
   ASSERT(key != NULL);
   EVP_PKEY_free((EVP_PKEY *)key->priv);
   key->priv = NULL;
}

static EVP_PKEY_CTX *OaepCtx(EVP_PKEY *pkey, Bool encrypt)
{
   EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(NULL, pkey, NULL);
   if (ctx == NULL) {
      return NULL;
   }
   if ((encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) <= 0 ||
       EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
       EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0) {
      EVP_PKEY_CTX_free(ctx);
      return NULL;
   }
   return ctx;
}

CryptoError CryptoRSA_PKEncrypt(CryptoKey *key, const uint8_t *plainText,
                                size_t plainTextSize, uint8_t **cipherText,
                                size_t *cipherTextSize)
{
   ASSERT(plainText != NULL && plainTextSize != 0);
   ASSERT(cipherText != NULL && cipherTextSize != NULL);
   *cipherText = NULL;
   *cipherTextSize = 0;
   EVP_PKEY *pkey = Pkey(key);
   size_t modulus = (size_t)EVP_PKEY_get_size(pkey);
   if (plainTextSize > modulus - OAEP_OVERHEAD) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   uint8_t *out = (uint8_t *)malloc(modulus);
   if (out == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   EVP_PKEY_CTX *ctx = OaepCtx(pkey, TRUE);
   size_t outLen = modulus;
   if (ctx != NULL && EVP_PKEY_encrypt(ctx, out, &outLen, plainText, plainTextSize) > 0 &&
       outLen == modulus) {
      err = CRYPTO_ERROR_SUCCESS;
   }
   EVP_PKEY_CTX_free(ctx);
   if (err != CRYPTO_ERROR_SUCCESS) {
      free(out);
      return err;
   }
   *cipherText = out;
   *cipherTextSize = modulus;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoRSA_PKDecrypt(CryptoKey *key, const uint8_t *cipherText,
                                size_t *cipherTextSize, uint8_t **plainText,
                                size_t *plainTextSize)
{
   ASSERT(cipherText != NULL && cipherTextSize != NULL);
   ASSERT(plainText != NULL && plainTextSize != NULL);
   *plainText = NULL;
   *plainTextSize = 0;
   EVP_PKEY *pkey = Pkey(key);
   size_t modulus = (size_t)EVP_PKEY_get_size(pkey);
   if (*cipherTextSize < modulus) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   *cipherTextSize = modulus;
   uint8_t *out = (uint8_t *)malloc(modulus);
   if (out == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   EVP_PKEY_CTX *ctx = OaepCtx(pkey, FALSE);
   size_t outLen = modulus;
   if (ctx != NULL && EVP_PKEY_decrypt(ctx, out, &outLen, cipherText, modulus) > 0 &&
       outLen < modulus) {
      err = CRYPTO_ERROR_SUCCESS;
   }
   EVP_PKEY_CTX_free(ctx);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(out, modulus);
      return err;
   }
   *plainText = out;
   *plainTextSize = outLen;
   return CRYPTO_ERROR_SUCCESS;
}

#ifndef QARSEN_WEB
/* Copies PEM text out as a NUL-terminated string. */
static CryptoError PemString(const uint8_t *pem, size_t size, char **output,
                             size_t *outputSize)
{
   char *text = (char *)malloc(size + 1);
   if (text == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   memcpy(text, pem, size);
   text[size] = '\0';
   *output = text;
   *outputSize = size;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoRSA_ExportKey(CryptoKey *key, const char *password, char **output,
                                size_t *outputSize)
{
   ASSERT(output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   EVP_PKEY *pkey = Pkey(key);
   uint8_t *pem = NULL;
   size_t size = 0;
   CryptoError err = key->hasPrivateKey ? EncodePrivateUnder(pkey, password, &pem, &size)
                                        : EncodePublic(pkey, &pem, &size);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = PemString(pem, size, output, outputSize);
      CryptoZeroFree(pem, size);
   }
   return err;
}

/* Hands libcrypto the import password, and notes that one was asked for. */
struct PassphraseRequest {
   const char *password;
   Bool asked;
};

static int GivePassphrase(char *buf, int size, int rwflag, void *data)
{
   (void)rwflag;
   PassphraseRequest *req = (PassphraseRequest *)data;
   req->asked = TRUE;
   if (req->password == NULL) {
      return -1;
   }
   size_t len = strlen(req->password);
   if (size < 0 || len > (size_t)size) {
      return -1;
   }
   memcpy(buf, req->password, len);
   return (int)len;
}

static const CryptoCipher *CipherOfBits(int bits)
{
   const CryptoCipher *const ciphers[] = {CryptoCipherRSA_1024, CryptoCipherRSA_2048,
                                          CryptoCipherRSA_4096};
   for (const CryptoCipher *c : ciphers) {
      if (BitsOf(c) == bits) {
         return c;
      }
   }
   return NULL;
}

CryptoError CryptoRSA_ImportKey(const char *input, size_t inputSize, const char *password,
                                CryptoKey **key)
{
   ASSERT(input != NULL && key != NULL);
   *key = NULL;
   /*
    * Every reader below wants PEM, which has a begin line: a text without
    * one is no key of ours, told without the costly decoder set-up
    * CryptoKey_Import would otherwise pay for each text of another kind.
    */
   static const char kBegin[] = "-----BEGIN ";
   if (inputSize > INT32_MAX || memmem(input, inputSize, kBegin, sizeof kBegin - 1) == NULL) {
      return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   BIO *bio = BIO_new_mem_buf(input, (int)inputSize);
   if (bio == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   /* Texts that are not PEM are expected here: their parse errors are not kept. */
   ERR_set_mark();
   PassphraseRequest req = {password, FALSE};
   EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, NULL, GivePassphrase, &req);
   BIO_free(bio);
   Bool isPrivate = pkey != NULL;
   if (pkey == NULL && !req.asked) {
      pkey = ReadPublic((const uint8_t *)input, inputSize);
   }
   ERR_pop_to_mark();
   if (pkey == NULL && req.asked) {
      Log("CryptoRSA_ImportKey: %s\n", password == NULL ? "the key needs a password"
                                                        : "the password does not open the key");
      return password == NULL ? CRYPTO_ERROR_NEED_PASSWORD : CRYPTO_ERROR_BAD_PASSWORD;
   }
   if (pkey == NULL || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
      EVP_PKEY_free(pkey);
      return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   const CryptoCipher *cipher = CipherOfBits(EVP_PKEY_get_bits(pkey));
   if (cipher == NULL) {
      Log("CryptoRSA_ImportKey: no cipher for a %d-bit key\n", EVP_PKEY_get_bits(pkey));
      EVP_PKEY_free(pkey);
      return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   uint8_t *data = NULL;
   size_t size = 0;
   CryptoError err = isPrivate ? EncodePrivate(pkey, &data, &size)
                               : EncodePublic(pkey, &data, &size);
   EVP_PKEY_free(pkey);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_Create(cipher, data, size, key);
      CryptoZeroFree(data, size);
   }
   return err;
}

#define RSA_CONSOLE_SLOTS NULL, NULL, CryptoRSA_ImportKey, CryptoRSA_ExportKey,
#else
#define RSA_CONSOLE_SLOTS
#endif

#define RSA_DESCRIPTOR(var, name)                                                  \
   static const CryptoCipher var = {                                               \
      name, CRYPTO_CIPHER_PUBLIC, -1, -1,                                          \
      CryptoRSA_InitKey, CryptoRSA_GenerateKey, CryptoRSA_GetPublicKey,            \
      CryptoRSA_FreeKey, NULL, NULL, CryptoRSA_PKEncrypt, CryptoRSA_PKDecrypt,     \
      RSA_CONSOLE_SLOTS                                                            \
      NULL, NULL, NULL, NULL, NULL,                                                \
   }

RSA_DESCRIPTOR(rsa1024, "RSA-1024");
RSA_DESCRIPTOR(rsa2048, "RSA-2048");
RSA_DESCRIPTOR(rsa4096, "RSA-4096");

const CryptoCipher *const CryptoCipherRSA_1024 = &rsa1024;
const CryptoCipher *const CryptoCipherRSA_2048 = &rsa2048;
const CryptoCipher *const CryptoCipherRSA_4096 = &rsa4096;
