/*
 * Incremental keyed hash: a state made with a key, fed any number of pieces,
 * finished once.  Finish always releases everything, whatever it returns, so
 * a caller that gives up still calls it (with no output) and never cleans up
 * after it.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"

#ifndef QARSEN_WEB

CryptoKeyedHashState *CryptoKeyedHashState_Create(const CryptoKeyedHash *keyedHash,
                                                  const void *key, size_t keySize)
{
   ASSERT(keyedHash != NULL);
   ASSERT(key != NULL || keySize == 0);
   CryptoKeyedHashState *state = (CryptoKeyedHashState *)calloc(1, sizeof *state);
   if (state == NULL) {
      return NULL;
   }
   state->keyedHash = keyedHash;
   if (keyedHash->Start(state, (const uint8_t *)key, keySize) != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(state, sizeof *state);
      free(state);
      return NULL;
   }
   return state;
}

CryptoError CryptoKeyedHashState_Process(CryptoKeyedHashState *state, const void *data,
                                         size_t size)
{
   ASSERT(state != NULL);
   ASSERT(data != NULL || size == 0);
   if (size != 0) {
      state->keyedHash->Process(state, (const uint8_t *)data, size);
   }
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKeyedHashState_Finish(CryptoKeyedHashState *state, uint8_t *output,
                                        size_t outputSize)
{
   ASSERT(state != NULL);
   ASSERT(output != NULL || outputSize == 0);
   const CryptoKeyedHash *keyedHash = state->keyedHash;
   CryptoError err;
   if (outputSize == keyedHash->outputSize) {
      keyedHash->Finish(state, output);
      err = CRYPTO_ERROR_SUCCESS;
   } else {
      if (output != NULL) {
         Log("keyedHash outputs %u bytes but buffer is %u bytes\n",
             (unsigned)keyedHash->outputSize, (unsigned)outputSize);
      }
      keyedHash->Finish(state, NULL);
      err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   Crypto_Zero(state, sizeof *state);
   free(state);
   return err;
}

#endif
