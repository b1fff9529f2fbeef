/*
 * Private to the crypto library: the key record and small helpers shared by
 * the descriptor implementations.
 */
#ifndef QARSEN_CRYPTO_CRYPTOINT_H
#define QARSEN_CRYPTO_CRYPTOINT_H

#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"

struct CryptoKey {
#ifndef QARSEN_WEB
   int refCount;              /* atomic; starts at 1 */
#endif
   const CryptoCipher *cipher;
   uint8_t *keyData;
   size_t keyDataSize;
   void *priv;                /* built by the cipher's InitKey */
   Bool hasPrivateKey;
};

/* Zeroes and frees (NULL allowed). */
static inline void CryptoZeroFree(void *p, size_t size)
{
   if (p != NULL) {
      Crypto_Zero(p, size);
      free(p);
   }
}

/* Zeroes and frees a NUL-terminated secret text. */
static inline void CryptoZeroFreeString(char *s)
{
   if (s != NULL) {
      CryptoZeroFree(s, strlen(s));
   }
}

/* Equality of two byte strings in time independent of where they differ. */
Bool CryptoConstantTimeEqual(const uint8_t *a, const uint8_t *b, size_t size);

/* The registered ciphers in lookup order, NULL-terminated. */
const CryptoCipher *const *CryptoCiphers(void);

/* The "crypto: can't find `%s' cipher" message of each flavour. */
void CryptoLogCipherNotFound(const char *name, CryptoError err);

#endif
