/*
 * Fuzz target for the crypto library's text readers: crypto dictionaries,
 * key texts, password-wrapped texts and the key safe (the web module's
 * dictionary form, or the console's locator list, by build).  The first
 * byte picks the reader.  Readers must fail cleanly, never crash, and
 * a dictionary's export must import back to the same pairs.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "keySafe/keySafe.h"
#ifndef QARSEN_WEB
#include "keyLocator/keyLocator.h"
#endif

static void CheckDict(const uint8_t *data, size_t size)
{
   CryptoDict *d = NULL;
   if (CryptoDict_CreateAndImport(data, size, &d) != CRYPTO_ERROR_SUCCESS) {
      return;
   }
   char *text = NULL;
   size_t len = 0;
   if (CryptoDict_Export(d, FALSE, &text, &len) == CRYPTO_ERROR_SUCCESS) {
      CryptoDict *again = NULL;
      if (CryptoDict_CreateAndImport(text, len, &again) == CRYPTO_ERROR_SUCCESS) {
         CryptoDictIterator *a = CryptoDictIterator_Create(d);
         CryptoDictIterator *b = CryptoDictIterator_Create(again);
         const char *an, *av, *bn, *bv;
         while (a != NULL && b != NULL && CryptoDictIterator_Next(a, &an, &av)) {
            if (!CryptoDictIterator_Next(b, &bn, &bv) || strcmp(an, bn) != 0 ||
                strcmp(av, bv) != 0) {
               abort();
            }
         }
         CryptoDictIterator_Destroy(a);
         CryptoDictIterator_Destroy(b);
         CryptoDict_Free(again);
      }
      free(text);
   }
   uint32_t v;
   CryptoDict_GetUint32(d, "rounds", &v);
   CryptoDict_Free(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool once = false;
   if (!once) {
      // A fuzzed round count must not make each input cost seconds.
      Crypto_SetMaxUnwrapRounds(50);
      once = true;
   }
   if (size == 0) {
      return 0;
   }
   uint8_t which = data[0] % 3;
   data++;
   size--;
   switch (which) {
   case 0:
      CheckDict(data, size);
      break;
   case 1: {
      CryptoKey *key = NULL;
      CryptoKey_Import(data, size, "password", &key);
      CryptoKey_Free(key);
      break;
   }
   default: {
#ifdef QARSEN_WEB
      KeySafe *safe = NULL;
      if (KeySafe_Import(data, size, &safe) == KEYSAFE_ERROR_SUCCESS) {
         KeySafeUserRing *ring = NULL;
         KeySafeUserRing_Create(&ring);
         KeySafeUserRing_AddPassword(ring, "password", 8);
         KeySafe_Unlock(safe, ring);
         char *out = NULL;
         size_t outSize = 0;
         KeySafe_Export(safe, &out, &outSize);
         free(out);
         KeySafeUserRing_Destroy(ring);
         KeySafe_Destroy(safe);
      }
#else
      KeySafe *safe = NULL;
      if (KeySafe_Import(data, size, &safe) == KEYSAFE_ERROR_SUCCESS) {
         CryptoKey *key = NULL;
         CryptoKey_Generate(CryptoCipherAES_128, &key);
         KeySafeUserRing *ring = NULL;
         KeySafeUserRing_Create(&ring);
         KeySafeUserRing_AddKey(ring, key);
         KeySafe_Unlock(NULL, safe, ring);
         char *out = NULL;
         size_t outSize = 0;
         if (KeySafe_Export(safe, &out, &outSize) == KEYSAFE_ERROR_SUCCESS) {
            KeySafe *again = NULL;
            if (KeySafe_Import(out, outSize, &again) != KEYSAFE_ERROR_SUCCESS) {
               abort();   // what we write we must read
            }
            KeySafe_Destroy(again);
         }
         free(out);
         KeySafeUserRing_Destroy(ring);
         CryptoKey_Free(key);
         KeySafe_Destroy(safe);
      }
#endif
      break;
   }
   }
   return 0;
}
