/*
 * Crypto error codes and texts, and the lookups of the registered
 * algorithm descriptors by name.
 */
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"

#ifdef QARSEN_WEB
const struct CryptoErrorRecord CryptoErrorRecords[CRYPTO_ERROR_COUNT] = {
   {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12},
};
#endif

#ifndef QARSEN_WEB
/* Message-ID form; the plain text is what follows the ')' of the prefix. */
static const char *const errorMsgs[CRYPTO_ERROR_COUNT] = {
   "@&!*@*@(msg.crypto.success)The operation completed successfully",
   "@&!*@*@(msg.crypto.failed)Cryptographic operation failed",
   "@&!*@*@(msg.crypto.algorithm)The specified algorithm is unknown",
   "@&!*@*@(msg.crypto.buffer)Input or output buffer invalid size",
   "@&!*@*@(msg.crypto.invalid)Invalid operation",
   "@&!*@*@(msg.crypto.random)I/O error obtaining random bytes",
   "@&!*@*@(msg.crypto.mem)Memory exhausted",
   "@&!*@*@(msg.crypto.password)Password required for operation",
   "@&!*@*@(msg.crypto.badPass)Wrong password supplied",
   "@&!*@*@(msg.crypto.io)I/O error",
   "@&!*@*@(msg.crypto.unknown)Unknown error",
   "@&!*@*@(msg.crypto.name)Name not found in dictionary",
   "@&!*@*@(msg.crypto.noCrypto)Cryptography not supported",
};
#else
static const char *const errorTexts[CRYPTO_ERROR_COUNT] = {
   "The operation completed successfully.",
   "Cryptographic operation failed.",
   "The specified algorithm is unknown.",
   "Input or output buffer invalid size.",
   "Invalid operation.",
   "I/O error obtaining random bytes.",
   "Memory exhausted.",
   "Password required for operation.",
   "Wrong password supplied.",
   "I/O error.",
   "Unknown error.",
   "Name not found in dictionary.",
   "Cryptography not supported.",
};
#endif

int CryptoError_ToInteger(CryptoError error)
{
#ifdef QARSEN_WEB
   ASSERT(error != NULL);
   return error->index;
#else
   return error;
#endif
}

CryptoError CryptoError_FromInteger(int index)
{
   if (index < 0 || index >= CRYPTO_ERROR_COUNT) {
      return CRYPTO_ERROR_UNKNOWN_ERROR;
   }
#ifdef QARSEN_WEB
   return &CryptoErrorRecords[index];
#else
   return index;
#endif
}

#ifdef QARSEN_WEB
const char *CryptoError_ToString(CryptoError error)
{
   int i = CryptoError_ToInteger(error);
   if (i < 0 || i >= CRYPTO_ERROR_COUNT) {
      return "Unknown cryptographic error.";
   }
   return errorTexts[i];
}
#else
const char *CryptoError_ToMsgString(CryptoError error)
{
   if (error < 0 || error >= CRYPTO_ERROR_COUNT) {
      return "@&!*@*@(msg.crypto.crypto.unknown)Unknown cryptographic error";
   }
   return errorMsgs[error];
}

const char *CryptoError_ToString(CryptoError error)
{
   const char *msg = CryptoError_ToMsgString(error);
   const char *close = strchr(msg, ')');
   return close != NULL ? close + 1 : msg;
}
#endif

void CryptoLogCipherNotFound(const char *name, CryptoError err)
{
#ifdef QARSEN_WEB
   Log("crypto: can't find `%s' cipher (%s)\n", name, CryptoError_ToString(err));
#else
   Log("crypto: can't find `%s' cipher: %s.\n", name, CryptoError_ToString(err));
#endif
}

Bool CryptoConstantTimeEqual(const uint8_t *a, const uint8_t *b, size_t size)
{
   volatile uint8_t diff = 0;
   for (size_t i = 0; i < size; i++) {
      diff = diff | (uint8_t)(a[i] ^ b[i]);
   }
   return diff == 0;
}

/* Searches a NULL-terminated list by exact name. */
template <typename T>
static CryptoError FindByName(const T *const *list, const char *string, const T **out)
{
   ASSERT(string != NULL);
   ASSERT(out != NULL);
   for (size_t i = 0; list[i] != NULL; i++) {
      if (strcmp(list[i]->name, string) == 0) {
         *out = list[i];
         return CRYPTO_ERROR_SUCCESS;
      }
   }
   *out = NULL;
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const CryptoCipher *const *CryptoCiphers(void)
{
   // Made on first use: the descriptors live in other files.
   static const CryptoCipher *const list[] = {
      CryptoCipherAES_128,  CryptoCipherAES_192,  CryptoCipherAES_256,
      CryptoCipherRSA_1024, CryptoCipherRSA_2048, CryptoCipherRSA_4096,
      NULL,
   };
   return list;
}

CryptoError CryptoCipher_FromString(const char *string, const CryptoCipher **cipher)
{
   return FindByName(CryptoCiphers(), string, cipher);
}

const char *CryptoCipher_ToString(const CryptoCipher *cipher)
{
   ASSERT(cipher != NULL);
   return cipher->name;
}

CryptoCipher_Type CryptoCipher_GetType(const CryptoCipher *cipher)
{
   ASSERT(cipher != NULL);
   return cipher->type;
}

int CryptoCipher_GetIVSize(const CryptoCipher *cipher)
{
   ASSERT(cipher != NULL);
   ASSERT(cipher->type == CRYPTO_CIPHER_SYMMETRIC);
   ASSERT(cipher->ivSize > 0 && cipher->ivSize < 255);
   return cipher->ivSize;
}

CryptoError CryptoHash_FromString(const char *string, const CryptoHash **hash)
{
   const CryptoHash *const list[] = {
      CryptoHash_SHA_1,
#ifndef QARSEN_WEB
      CryptoHash_SHA_1_128,
#endif
      NULL,
   };
   return FindByName(list, string, hash);
}

const char *CryptoHash_ToString(const CryptoHash *hash)
{
   ASSERT(hash != NULL);
   return hash->name;
}

uint32_t CryptoHash_GetBlockSize(const CryptoHash *hash)
{
   ASSERT(hash != NULL);
   return hash->blockSize;
}

uint32_t CryptoHash_GetOutputSize(const CryptoHash *hash)
{
   ASSERT(hash != NULL);
   return hash->outputSize;
}

CryptoError CryptoKeyedHash_FromString(const char *string,
                                       const CryptoKeyedHash **keyedHash)
{
   const CryptoKeyedHash *const list[] = {
      CryptoKeyedHash_HMAC_SHA_1,
#ifndef QARSEN_WEB
      CryptoKeyedHash_HMAC_SHA_1_128,
#endif
      NULL,
   };
   return FindByName(list, string, keyedHash);
}

const char *CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash)
{
   ASSERT(keyedHash != NULL);
   return keyedHash->name;
}

uint32_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash)
{
   ASSERT(keyedHash != NULL);
   return keyedHash->outputSize;
}

CryptoError CryptoPass2Key_FromString(const char *string,
                                      const CryptoPass2Key **pass2key)
{
   const CryptoPass2Key *const list[] = {CryptoPass2Key_PBKDF2_HMAC_SHA_1, NULL};
   return FindByName(list, string, pass2key);
}

const char *CryptoPass2Key_ToString(const CryptoPass2Key *pass2key)
{
   ASSERT(pass2key != NULL);
   return pass2key->name;
}
