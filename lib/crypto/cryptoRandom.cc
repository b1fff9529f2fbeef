/*
 * The crypto library's one replaceable random source, and zeroing.
 *
 * All randomness (IVs, salts, keys) goes through the current CryptoPRNG so
 * that tests can install a reproducible one; the default reads the kernel's
 * generator.  The current-source pointer is not locked: install sources
 * before other threads use the library.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"
#include "user/random.h"

// Reads go through ReadWith, which calls the current source and zeroes the caller's buffer when
// that source reports an error, so no half-filled key or IV is left behind. currentPRNG is the
// shared state: it starts at the static default and is changed by CryptoRandom_SetPRNG alone.
// Destroying a source does not uninstall it, so install another first. The web build adds a
// heap-allocated source that yields the same bytes for the same seed.
static CryptoError DefaultGetRandomBytes(CryptoPRNG *prng, uint8_t *buf, size_t bufSize)
{
   (void)prng;
   if (!Random_Crypto(bufSize, buf)) {
      Log("Default_GetRandomBytes: could not obtain random bytes\n");
      return CRYPTO_ERROR_RANDOM_DEVICE;
   }
   return CRYPTO_ERROR_SUCCESS;
}

static void DefaultDestroy(CryptoPRNG *prng)
{
   (void)prng;
   NOT_REACHED();
}

static CryptoPRNG defaultPRNG = {DefaultGetRandomBytes, DefaultGetRandomBytes,
                                 DefaultDestroy};
CryptoPRNG *const CryptoDefaultPRNG = &defaultPRNG;

static CryptoPRNG *currentPRNG = &defaultPRNG;

static CryptoError ReadWith(CryptoError (*read)(CryptoPRNG *, uint8_t *, size_t),
                            CryptoPRNG *prng, void *buf, size_t bufSize)
{
   ASSERT(buf != NULL || bufSize == 0);
   CryptoError err = read(prng, (uint8_t *)buf, bufSize);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(buf, bufSize);
   }
   return err;
}

CryptoError CryptoRandom_GetPrettyGoodRandomBytes(void *buf, size_t bufSize)
{
   return ReadWith(currentPRNG->ReadPrettyGoodBytes, currentPRNG, buf, bufSize);
}

CryptoError CryptoRandom_GetBytesForKey(void *buf, size_t bufSize)
{
   return ReadWith(currentPRNG->ReadBytesForKey, currentPRNG, buf, bufSize);
}

CryptoPRNG *CryptoRandom_GetPRNG(void)
{
   // NULL stands for the default source, and CryptoRandom_SetPRNG takes NULL the same way, so a
   // saved result can be passed back later to restore whatever was in use.
   return currentPRNG == &defaultPRNG ? NULL : currentPRNG;
}

CryptoPRNG *CryptoRandom_SetPRNG(CryptoPRNG *prng)
{
   currentPRNG = prng != NULL ? prng : &defaultPRNG;
   return currentPRNG;
}

void CryptoPRNG_Destroy(CryptoPRNG *prng)
{
   ASSERT(prng != NULL);
   prng->DestroyPRNG(prng);
}

void Crypto_Zero(void *buf, size_t bufSize)
{
   ASSERT(buf != NULL || bufSize == 0);
   if (bufSize != 0) {
      // Unlike a plain memset, explicit_bzero is not dropped by the compiler when the buffer is
      // never read again.
      explicit_bzero(buf, bufSize);
   }
}

#ifdef QARSEN_WEB
void *Crypto_ZeroRealloc(void *oldBlock, size_t oldSize, size_t newSize)
{
   // malloc(0) may return NULL, so one byte is asked for instead and NULL here means failure
   // alone.
   void *newBlock = malloc(newSize != 0 ? newSize : 1);
   if (newBlock != NULL && oldBlock != NULL) {
      memcpy(newBlock, oldBlock, oldSize < newSize ? oldSize : newSize);
   }
   CryptoZeroFree(oldBlock, oldSize);
   return newBlock;
}

/* Reproducible source: the stream H(s) | H(H(s)) | ... with H = SHA-1. */
struct SHA1PRNG {
   CryptoPRNG prng;   // first, so the record is its own CryptoPRNG
   uint8_t seed[20];
   unsigned offset;
};

static CryptoError SHA1PRNGRead(CryptoPRNG *prng, uint8_t *buf, size_t bufSize)
{
   SHA1PRNG *p = (SHA1PRNG *)prng;
   for (size_t i = 0; i < bufSize; i++) {
      // A used-up block is replaced by its own hash. From a fresh source a 30-byte read takes 20
      // bytes of H(s), then 10 of H(H(s)), and leaves offset at 10, so splitting a read
      // differently does not change the stream.
      if (p->offset == sizeof p->seed) {
         uint8_t next[20];
         CryptoError err = CryptoHash_Compute(CryptoHash_SHA_1, p->seed, sizeof p->seed,
                                              next, sizeof next);
         if (err != CRYPTO_ERROR_SUCCESS) {
            return err;
         }
         memcpy(p->seed, next, sizeof next);
         Crypto_Zero(next, sizeof next);
         p->offset = 0;
      }
      buf[i] = p->seed[p->offset++];
   }
   return CRYPTO_ERROR_SUCCESS;
}

static void SHA1PRNGDestroy(CryptoPRNG *prng)
{
   CryptoZeroFree(prng, sizeof(SHA1PRNG));
}

CryptoPRNG *CryptoPRNG_CreateInsecureReproducible(const void *seed, size_t seedSize)
{
   SHA1PRNG *p = (SHA1PRNG *)calloc(1, sizeof *p);
   if (p == NULL) {
      return NULL;
   }
   p->prng.ReadPrettyGoodBytes = SHA1PRNGRead;
   p->prng.ReadBytesForKey = SHA1PRNGRead;
   p->prng.DestroyPRNG = SHA1PRNGDestroy;
   // The caller's seed is hashed at once, so it need not be 20 bytes long, and the first bytes
   // handed out are H(s), not the seed.
   if (CryptoHash_Compute(CryptoHash_SHA_1, seed, seedSize, p->seed, sizeof p->seed) !=
       CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(p, sizeof *p);
      return NULL;
   }
   p->offset = 0;
   return &p->prng;
}
#endif
