/*
 * Hashes and keyed hashes.  "SHA-1" wraps the base library's SHA-1; HMAC
 * (RFC 2104) is built generically over any registered hash.  Every scratch
 * buffer that held key material is zeroed before release.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"
#include "user/sha1.h"

#define SHA1_OUTPUT 20
#define SHA1_BLOCK 64

static CryptoError SHA1Start(CryptoHashState *state)
{
   SHA1_CTX *ctx = (SHA1_CTX *)malloc(sizeof *ctx);
   if (ctx == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   SHA1Init(ctx);
   state->priv = ctx;
   return CRYPTO_ERROR_SUCCESS;
}

static void SHA1Process(CryptoHashState *state, const uint8_t *input, size_t inputSize)
{
   SHA1_CTX *ctx = (SHA1_CTX *)state->priv;
   // Fed in pieces so one call never overflows the 32-bit byte count.
   while (inputSize > 0) {
      size_t n = inputSize > 0x10000000 ? 0x10000000 : inputSize;
      SHA1Update(ctx, input, n);
      input += n;
      inputSize -= n;
   }
}

static void SHA1Finish(CryptoHashState *state, uint8_t *output)
{
   SHA1_CTX *ctx = (SHA1_CTX *)state->priv;
   if (output != NULL) {
      SHA1Final(output, ctx);
   }
   CryptoZeroFree(ctx, sizeof *ctx);
   state->priv = NULL;
}

static const CryptoHash sha1 = {"SHA-1", SHA1_BLOCK, SHA1_OUTPUT, SHA1Start, SHA1Process,
                                SHA1Finish};
const CryptoHash *const CryptoHash_SHA_1 = &sha1;

#ifndef QARSEN_WEB
static void SHA1_128Finish(CryptoHashState *state, uint8_t *output)
{
   if (output == NULL) {
      SHA1Finish(state, NULL);
      return;
   }
   uint8_t full[SHA1_OUTPUT];
   SHA1Finish(state, full);
   memcpy(output, full, 16);
   Crypto_Zero(full, sizeof full);
}

static const CryptoHash sha1_128 = {"SHA-1-128", SHA1_BLOCK, 16, SHA1Start, SHA1Process,
                                    SHA1_128Finish};
const CryptoHash *const CryptoHash_SHA_1_128 = &sha1_128;
#endif

CryptoHashState *CryptoHashState_Create(const CryptoHash *hash)
{
   ASSERT(hash != NULL);
   CryptoHashState *state = (CryptoHashState *)calloc(1, sizeof *state);
   if (state == NULL) {
      return NULL;
   }
   state->hash = hash;
   if (hash->Start(state) != CRYPTO_ERROR_SUCCESS) {
      free(state);
      return NULL;
   }
   return state;
}

void CryptoHashState_Process(CryptoHashState *hashState, const void *input,
                             size_t inputSize)
{
   ASSERT(hashState != NULL);
   ASSERT(input != NULL || inputSize == 0);
   if (inputSize != 0) {
      hashState->hash->Process(hashState, (const uint8_t *)input, inputSize);
   }
}

CryptoError CryptoHashState_Finish(CryptoHashState *hashState, uint8_t *output,
                                   size_t outputSize)
{
   ASSERT(hashState != NULL);
   const CryptoHash *hash = hashState->hash;
   CryptoError err = CRYPTO_ERROR_SUCCESS;
   if (outputSize == hash->outputSize) {
      ASSERT(output != NULL);
      hash->Finish(hashState, output);
   } else {
      if (output != NULL) {
         Log("hash outputs %u bytes but buffer is %u bytes\n", (unsigned)hash->outputSize,
             (unsigned)outputSize);
      }
      hash->Finish(hashState, NULL);
      err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   Crypto_Zero(hashState, sizeof *hashState);
   free(hashState);
   return err;
}

CryptoError CryptoHash_Compute(const CryptoHash *hash, const void *input,
                               size_t inputSize, uint8_t *output, size_t outputSize)
{
   CryptoHashState *state = CryptoHashState_Create(hash);
   if (state == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoHashState_Process(state, input, inputSize);
   return CryptoHashState_Finish(state, output, outputSize);
}

/* K0: the key, or its digest when longer than the block, padded with zeros. */
static CryptoError HMACMakeK0(const CryptoHash *hash, const uint8_t *key, size_t keySize,
                              uint8_t *k0)
{
   uint32_t B = hash->blockSize, L = hash->outputSize;
   if (L > B) {
      Log("output size (%u bytes) greater than block size (%u bytes)\n", (unsigned)L,
          (unsigned)B);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   memset(k0, 0, B);
   if (keySize > B) {
      return CryptoHash_Compute(hash, key, keySize, k0, L);
   }
   if (keySize != 0) {
      memcpy(k0, key, keySize);
   }
   return CRYPTO_ERROR_SUCCESS;
}

#ifdef QARSEN_WEB
static CryptoError HMACCompute(const CryptoHash *hash, const uint8_t *key, size_t keySize,
                               const uint8_t *data, size_t dataSize, uint8_t *output)
{
   uint32_t B = hash->blockSize, L = hash->outputSize;
   uint8_t *pad = (uint8_t *)malloc(B);
   uint8_t *inner = (uint8_t *)malloc(L);
   CryptoHashState *state = NULL;
   CryptoError err = CRYPTO_ERROR_NOMEM;
   if (pad == NULL || inner == NULL) {
      goto out;
   }
   err = HMACMakeK0(hash, key, keySize, pad);
   if (err != CRYPTO_ERROR_SUCCESS) {
      goto out;
   }
   for (uint32_t i = 0; i < B; i++) {
      pad[i] ^= 0x36;
   }
   err = CRYPTO_ERROR_NOMEM;
   state = CryptoHashState_Create(hash);
   if (state == NULL) {
      goto out;
   }
   CryptoHashState_Process(state, pad, B);
   CryptoHashState_Process(state, data, dataSize);
   err = CryptoHashState_Finish(state, inner, L);
   if (err != CRYPTO_ERROR_SUCCESS) {
      goto out;
   }
   for (uint32_t i = 0; i < B; i++) {
      pad[i] ^= 0x36 ^ 0x5c;
   }
   err = CRYPTO_ERROR_NOMEM;
   state = CryptoHashState_Create(hash);
   if (state == NULL) {
      goto out;
   }
   CryptoHashState_Process(state, pad, B);
   CryptoHashState_Process(state, inner, L);
   err = CryptoHashState_Finish(state, output, L);
out:
   CryptoZeroFree(pad, B);
   CryptoZeroFree(inner, L);
   return err;
}

CryptoError CryptoHMAC_SHA1_Compute(const CryptoKeyedHash *keyedHash, const uint8_t *key,
                                    size_t keySize, const uint8_t *data, size_t dataSize,
                                    uint8_t *output)
{
   (void)keyedHash;
   return HMACCompute(CryptoHash_SHA_1, key, keySize, data, dataSize, output);
}

static const CryptoKeyedHash hmacSha1 = {"HMAC-SHA-1", SHA1_OUTPUT, CryptoHMAC_SHA1_Compute};
const CryptoKeyedHash *const CryptoKeyedHash_HMAC_SHA_1 = &hmacSha1;

#else

/*
 * Incremental HMAC: Start feeds the inner hash with K0^ipad and keeps
 * K0^opad followed by room for the inner digest; Finish hashes those B + L
 * bytes.  The state records the keyed hash so the truncated variant shares it.
 */
static CryptoError HMACStart(CryptoKeyedHashState *state, const uint8_t *key,
                             size_t keySize)
{
   const CryptoHash *hash = CryptoHash_SHA_1;
   uint32_t B = hash->blockSize, L = hash->outputSize;
   state->inner = NULL;
   state->outerSize = B + L;
   state->outer = (uint8_t *)malloc(state->outerSize);
   if (state->outer == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = HMACMakeK0(hash, key, keySize, state->outer);
   if (err == CRYPTO_ERROR_SUCCESS) {
      for (uint32_t i = 0; i < B; i++) {
         state->outer[i] ^= 0x36;
      }
      state->inner = CryptoHashState_Create(hash);
      if (state->inner == NULL) {
         err = CRYPTO_ERROR_NOMEM;
      } else {
         CryptoHashState_Process(state->inner, state->outer, B);
         for (uint32_t i = 0; i < B; i++) {
            state->outer[i] ^= 0x6a;   // 0x36 ^ 0x6a == 0x5c
         }
      }
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(state->outer, state->outerSize);
      state->outer = NULL;
   }
   return err;
}

static void HMACProcess(CryptoKeyedHashState *state, const uint8_t *data, size_t dataSize)
{
   CryptoHashState_Process(state->inner, data, dataSize);
}

static void HMACFinish(CryptoKeyedHashState *state, uint8_t *output)
{
   const CryptoHash *hash = CryptoHash_SHA_1;
   uint32_t B = hash->blockSize, L = hash->outputSize;
   uint8_t full[SHA1_OUTPUT];
   if (output == NULL) {
      CryptoHashState_Finish(state->inner, NULL, 0);
   } else if (CryptoHashState_Finish(state->inner, state->outer + B, L) ==
                  CRYPTO_ERROR_SUCCESS &&
              CryptoHash_Compute(hash, state->outer, B + L, full, L) ==
                  CRYPTO_ERROR_SUCCESS) {
      memcpy(output, full, state->keyedHash->outputSize);
   } else {
      memset(output, 0, state->keyedHash->outputSize);
   }
   state->inner = NULL;
   Crypto_Zero(full, sizeof full);
   CryptoZeroFree(state->outer, state->outerSize);
   state->outer = NULL;
}

static const CryptoKeyedHash hmacSha1 = {"HMAC-SHA-1", SHA1_OUTPUT, HMACStart, HMACProcess,
                                         HMACFinish};
static const CryptoKeyedHash hmacSha1_128 = {"HMAC-SHA-1-128", 16, HMACStart, HMACProcess,
                                             HMACFinish};
const CryptoKeyedHash *const CryptoKeyedHash_HMAC_SHA_1 = &hmacSha1;
const CryptoKeyedHash *const CryptoKeyedHash_HMAC_SHA_1_128 = &hmacSha1_128;
#endif

CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash, const void *key,
                                    size_t keySize, const void *data, size_t dataSize,
                                    uint8_t *keyedHashBytes, size_t keyedHashSize)
{
   ASSERT(keyedHash != NULL);
   ASSERT(key != NULL || keySize == 0);
   ASSERT(data != NULL || dataSize == 0);
   ASSERT(keyedHashBytes != NULL || keyedHashSize == 0);
   CryptoError err;
   if (keyedHashSize != keyedHash->outputSize) {
      Log("CryptoKeyedHash_Compute: output size (%u bytes) not what expected (%u bytes)\n",
          (unsigned)keyedHashSize, (unsigned)keyedHash->outputSize);
      err = CRYPTO_ERROR_OPERATION_FAILED;
   } else {
#ifdef QARSEN_WEB
      err = keyedHash->Compute(keyedHash, (const uint8_t *)key, keySize,
                               (const uint8_t *)data, dataSize, keyedHashBytes);
#else
      CryptoKeyedHashState *state = CryptoKeyedHashState_Create(keyedHash, key, keySize);
      if (state == NULL) {
         err = CRYPTO_ERROR_NOMEM;
      } else {
         CryptoKeyedHashState_Process(state, data, dataSize);
         err = CryptoKeyedHashState_Finish(state, keyedHashBytes, keyedHashSize);
      }
#endif
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(keyedHashBytes, keyedHashSize);
   }
   return err;
}
