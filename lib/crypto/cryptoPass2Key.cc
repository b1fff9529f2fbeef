/*
 * Password to key (PBKDF2 with HMAC-SHA-1, RFC 2898) and password wrapping,
 * the self-describing "wrappedData" text:
 *   type=wrappedData:pass2key=...:cipher=...:rounds=...:salt=...:mac=...:data=...
 *
 * PBKDF2 runs on the SHA-1 block function directly: the inner and outer
 * HMAC states after K0^ipad and K0^opad are computed once, and each round is
 * then two block transforms of a pre-padded 20-byte message.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"
#include "user/sha1.h"

// Derives symmetric keys from passwords and uses them to seal data into a text that carries all
// that opening it needs, except the password. Wrapping draws a salt, derives a key through
// CryptoPass2Key_MakeKey, encrypts under it and exports the parameters and sealed bytes as a
// dictionary. Unwrapping imports that dictionary, derives the key again from the stored salt and
// rounds, and decrypts. Both reach CryptoPass2Key_Compute, which allocates the buffers and calls
// the derivation through the descriptor's function pointer. Two file-wide settings steer this: the
// rounds of new wraps and the most rounds an unwrap accepts.
#define SALT_SIZE 8

// Read by new wraps only: a text already written carries its own count, so a change here does not
// alter how it is opened.
static int wrapRounds = CRYPTO_WRAP_ROUNDS_DEFAULT;
// Independent of wrapRounds: a text wrapped with 2000 rounds is refused by
// Crypto_PasswordUnwrapData while this is 1000.
static int maxUnwrapRounds = CRYPTO_WRAP_MAX_ROUNDS_DEFAULT;

void Crypto_SetWrapRounds(int rounds)
{
   // Zero or a negative count restores the default rather than being stored, since
   // CryptoPass2Key_Compute would refuse it.
   wrapRounds = rounds > 0 ? rounds : CRYPTO_WRAP_ROUNDS_DEFAULT;
}

int Crypto_GetWrapRounds(void)
{
   return wrapRounds;
}

void Crypto_SetMaxUnwrapRounds(int rounds)
{
   // Zero or below selects the default limit; it does not mean "no limit".
   maxUnwrapRounds = rounds > 0 ? rounds : CRYPTO_WRAP_MAX_ROUNDS_DEFAULT;
}

int Crypto_GetMaxUnwrapRounds(void)
{
   return maxUnwrapRounds;
}

// Most significant byte first whatever the host's byte order, as SHA-1 requires: 672 (0x2a0) is
// stored as 00 00 02 a0.
static void StoreBE32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)(v >> 24);
   p[1] = (uint8_t)(v >> 16);
   p[2] = (uint8_t)(v >> 8);
   p[3] = (uint8_t)v;
}

/* state: a transform state after one key block; block: 20 bytes + padding. */
static void FinishBlock(const uint32_t start[5], uint8_t block[64], uint8_t digest[20])
{
   uint32_t st[5];
   // The transform updates its state in place, and the same start state serves every round, so
   // work on a copy.
   memcpy(st, start, sizeof st);
   SHA1Transform(st, block);
   for (int i = 0; i < 5; i++) {
      // block has been consumed by now, so digest may be the same buffer; PBKDF2Compute relies on
      // this for the inner hash.
      StoreBE32(digest + 4 * i, st[i]);
   }
   Crypto_Zero(st, sizeof st);
}

// Builds the key in 20-byte pieces, each the XOR of a chain of HMACs: the first covers the salt
// and the piece number, each later one the result before it. A 32-byte key takes all 20 bytes of
// piece 1 and the first 12 of piece 2.
static CryptoError PBKDF2Compute(const CryptoPass2Key *pass2key, int rounds,
                                 const char *password, size_t passwordLen,
                                 const uint8_t *salt, size_t saltSize, uint8_t *key,
                                 size_t keySize)
{
   (void)pass2key;
   if (rounds <= 0) {
      Log("PBKDF2: at least one round required (%d requested)\n", rounds);
      // Leaves zeros instead of uninitialized bytes in the caller's buffer when the request is
      // refused.
      Crypto_Zero(key, keySize);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   uint8_t k0[64];
   memset(k0, 0, sizeof k0);
   // HMAC's key rule: a password over 64 bytes is replaced by its 20-byte SHA-1, the other 44
   // bytes staying zero; one of exactly 64 bytes is used as it is.
   if (passwordLen > sizeof k0) {
      SHA1_CTX c;
      SHA1Init(&c);
      SHA1Update(&c, (const unsigned char *)password, passwordLen);
      SHA1Final(k0, &c);
   } else if (passwordLen != 0) {
      memcpy(k0, password, passwordLen);
   }
   SHA1_CTX inner, outer;
   uint8_t pad[64];
   for (int i = 0; i < 64; i++) {
      pad[i] = k0[i] ^ 0x36;
   }
   SHA1Init(&inner);
   // Exactly one block, so it is transformed at once and nothing stays buffered. That is what lets
   // inner.state, and likewise outer.state, serve alone as a start state for FinishBlock.
   SHA1Update(&inner, pad, sizeof pad);
   for (int i = 0; i < 64; i++) {
      pad[i] = k0[i] ^ 0x5c;
   }
   SHA1Init(&outer);
   SHA1Update(&outer, pad, sizeof pad);

   // A 20-byte message after one 64-byte key block: 0x80, zeros, 84 * 8 bits.
   uint8_t block[64];
   memset(block, 0, sizeof block);
   block[20] = 0x80;
   // The length counts the key block already absorbed: 84 bytes are 672 bits. SHA-1's length field
   // is 8 bytes wide; its upper four, at 56 to 59, stay zero from the memset.
   StoreBE32(block + 60, (64 + 20) * 8);

   uint8_t u[20], t[20];
   // PBKDF2 numbers its pieces from 1, and the number is hashed after the salt.
   for (uint32_t blockIndex = 1; keySize > 0; blockIndex++) {
      // Copying the context keeps inner at its state after the key block, which the rounds below
      // and the next piece need again.
      SHA1_CTX c = inner;
      uint8_t be[4];
      StoreBE32(be, blockIndex);
      SHA1Update(&c, salt, saltSize);
      SHA1Update(&c, be, sizeof be);
      // The digest lands in the first 20 bytes, right before the prepared padding, so block is at
      // once the complete outer message.
      SHA1Final(block, &c);
      FinishBlock(outer.state, block, u);
      memcpy(t, u, sizeof t);
      // The first HMAC is already in t, so counting starts at 1: one round skips this loop, three
      // rounds XOR in two more results.
      for (int j = 1; j < rounds; j++) {
         memcpy(block, u, 20);
         FinishBlock(inner.state, block, block);
         FinishBlock(outer.state, block, u);
         for (int i = 0; i < 20; i++) {
            t[i] ^= u[i];
         }
      }
      size_t n = keySize < sizeof t ? keySize : sizeof t;
      memcpy(key, t, n);
      key += n;
      keySize -= n;
      // The block's padding was overwritten only in its first 20 bytes.
      block[20] = 0x80;
   }
   Crypto_Zero(k0, sizeof k0);
   Crypto_Zero(pad, sizeof pad);
   Crypto_Zero(block, sizeof block);
   Crypto_Zero(u, sizeof u);
   Crypto_Zero(t, sizeof t);
   Crypto_Zero(&inner, sizeof inner);
   Crypto_Zero(&outer, sizeof outer);
   return CRYPTO_ERROR_SUCCESS;
}

static const CryptoPass2Key pbkdf2 = {"PBKDF2-HMAC-SHA-1", PBKDF2Compute};
const CryptoPass2Key *const CryptoPass2Key_PBKDF2_HMAC_SHA_1 = &pbkdf2;

// With *salt NULL a random salt is made and handed to the caller along with the key; otherwise the
// given salt is used. On failure no key is returned and a salt made here is taken back, while a
// caller's own salt is left alone.
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const char *password, size_t passwordLen,
                                   uint8_t **salt, size_t *saltSize,
                                   uint8_t **key, size_t *keySize)
{
   ASSERT(pass2key != NULL && cipher != NULL && password != NULL);
   ASSERT(salt != NULL && saltSize != NULL && key != NULL && keySize != NULL);
   ASSERT(cipher->type == CRYPTO_CIPHER_SYMMETRIC);
   *key = NULL;
   *keySize = 0;
   // Tested before the salt is allocated, so this return has nothing to undo.
   if (rounds <= 0) {
      Log("CryptoPass2Key_Compute: at least one round required (%d requested)\n", rounds);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   Bool madeSalt = FALSE;
   CryptoError err = CRYPTO_ERROR_SUCCESS;
   if (*salt == NULL) {
      *salt = (uint8_t *)malloc(SALT_SIZE);
      if (*salt == NULL) {
         *saltSize = 0;
         return CRYPTO_ERROR_NOMEM;
      }
      *saltSize = SALT_SIZE;
      // Must be remembered: from here on *salt is non-NULL whoever supplied it.
      madeSalt = TRUE;
      err = CryptoRandom_GetPrettyGoodRandomBytes(*salt, SALT_SIZE);
   }
   size_t size = (size_t)cipher->keySize;
   uint8_t *buf = NULL;
   if (err == CRYPTO_ERROR_SUCCESS) {
      buf = (uint8_t *)malloc(size);
      err = buf == NULL ? CRYPTO_ERROR_NOMEM
                        : pass2key->Compute(pass2key, rounds, password, passwordLen, *salt,
                                            *saltSize, buf, size);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(buf, size);
      if (madeSalt) {
         CryptoZeroFree(*salt, SALT_SIZE);
         *salt = NULL;
         *saltSize = 0;
      }
      return err;
   }
   *key = buf;
   *keySize = size;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const char *password, size_t passwordLen,
                                   uint8_t **salt, size_t *saltSize, CryptoKey **key)
{
   ASSERT(key != NULL && salt != NULL && saltSize != NULL);
   *key = NULL;
   // Noted before the call below, which fills in *salt and would hide who made it.
   Bool madeSalt = *salt == NULL;
   uint8_t *data = NULL;
   size_t size = 0;
   CryptoError err = CryptoPass2Key_Compute(pass2key, cipher, rounds, password, passwordLen,
                                            salt, saltSize, &data, &size);
   if (err != CRYPTO_ERROR_SUCCESS) {
      // CryptoPass2Key_Compute has already released a salt of its own making.
      return err;
   }
   err = CryptoKey_Create(cipher, data, size, key);
   // The raw key bytes end here whether or not the key object could be made.
   CryptoZeroFree(data, size);
   if (err != CRYPTO_ERROR_SUCCESS && madeSalt) {
      CryptoZeroFree(*salt, *saltSize);
      *salt = NULL;
      *saltSize = 0;
   }
   return err;
}

CryptoError Crypto_PasswordWrapData(const char *password, size_t passwordLength,
                                    const void *input, size_t inputSize,
                                    char **output, size_t *outputSize)
{
   ASSERT(password != NULL && (input != NULL || inputSize == 0));
   ASSERT(output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   const CryptoCipher *cipher = NULL;
   CryptoError err = CryptoCipher_FromString("AES-128", &cipher);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoLogCipherNotFound("AES-128", err);
      return err;
   }
   // Read once, so the count used for the derivation is the one recorded in the text.
   int rounds = wrapRounds;
   uint8_t *salt = NULL;
   size_t saltSize = 0;
   CryptoKey *key = NULL;
   err = CryptoPass2Key_MakeKey(CryptoPass2Key_PBKDF2_HMAC_SHA_1, cipher, rounds, password,
                                passwordLength, &salt, &saltSize, &key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   uint8_t *sealed = NULL;
   size_t sealedSize = 0;
   CryptoDict *dict = NULL;
   err = CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, input, inputSize,
                                  &sealed, &sealedSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoDict_Create(&dict);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      CryptoDict_Set(dict, "type", "wrappedData");
      CryptoDict_Set(dict, "pass2key", CryptoPass2Key_PBKDF2_HMAC_SHA_1->name);
      CryptoDict_Set(dict, "cipher", cipher->name);
      CryptoDict_SetUint32(dict, "rounds", (uint32_t)rounds);
      CryptoError e1 = CryptoDict_SetBase64(dict, "salt", salt, saltSize);
      CryptoDict_Set(dict, "mac", CryptoKeyedHash_HMAC_SHA_1->name);
      CryptoError e2 = CryptoDict_SetBase64(dict, "data", sealed, sealedSize);
      // The dictionary remembers a failed set, so one test covers the calls whose results are not
      // looked at. It comes before e1 and e2, so a failed set is reported as NOMEM.
      if (CryptoDict_HadSetError(dict)) {
         err = CRYPTO_ERROR_NOMEM;
      } else if (e1 != CRYPTO_ERROR_SUCCESS) {
         err = e1;
      } else if (e2 != CRYPTO_ERROR_SUCCESS) {
         err = e2;
      } else {
         err = CryptoDict_Export(dict, FALSE, output, outputSize);
      }
   }
   CryptoDict_Free(dict);
   // Success and failure share this exit. If encryption fails, dict is still NULL here, so the
   // free function must accept that.
   CryptoZeroFree(sealed, sealedSize);
   CryptoZeroFree(salt, saltSize);
   CryptoKey_Free(key);
   return err;
}

CryptoError Crypto_PasswordUnwrapData(const char *password, size_t passwordLength,
                                      const void *input, size_t inputSize,
                                      uint8_t **output, size_t *outputSize)
{
   ASSERT(password != NULL && input != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_CreateAndImport(input, inputSize, &dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   // Read all six before judging; the first failure in this order is reported.
   const CryptoPass2Key *pass2key = NULL;
   const CryptoCipher *cipher = NULL;
   const CryptoKeyedHash *mac = NULL;
   uint32_t rounds = 0;
   uint8_t *salt = NULL, *data = NULL;
   size_t saltSize = 0, dataSize = 0;
   // A braced list is evaluated left to right, so all six lookups run in this order, which must
   // match names below.
   CryptoError errs[6] = {
      CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"), &pass2key),
      CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher),
      CryptoDict_GetUint32(dict, "rounds", &rounds),
      CryptoDict_GetBase64(dict, "salt", &salt, &saltSize),
      CryptoKeyedHash_FromString(CryptoDict_Get(dict, "mac"), &mac),
      CryptoDict_GetBase64(dict, "data", &data, &dataSize),
   };
   // A missing name reads as "", which no lookup knows: report it as missing.
   static const char *const names[6] = {"pass2key", "cipher", "rounds", "salt", "mac", "data"};
   err = CRYPTO_ERROR_SUCCESS;
   // If rounds is absent and mac is unknown, the loop stops at index 2 and reports NAME_NOT_FOUND.
   for (int i = 0; i < 6 && err == CRYPTO_ERROR_SUCCESS; i++) {
      if (errs[i] != CRYPTO_ERROR_SUCCESS) {
         err = CryptoDict_Get(dict, names[i]) == CryptoDict_NotFound
                  ? CRYPTO_ERROR_NAME_NOT_FOUND
                  : errs[i];
      }
   }
   CryptoKey *key = NULL;
   // The cipher name comes from the input, and CryptoPass2Key_Compute asserts a symmetric cipher:
   // without this test an RSA name would trip the assertion instead of returning an error.
   if (err == CRYPTO_ERROR_SUCCESS && cipher->type != CRYPTO_CIPHER_SYMMETRIC) {
      err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      int r = (int)rounds;   // 2^31 and above become non-positive: refused below
      // The count comes from the input and sets how long the derivation runs, so it is limited
      // before any work starts. A count equal to the limit passes.
      if (r > maxUnwrapRounds) {
         Log("Crypto_PasswordUnwrapData: %d rounds exceed the limit of %d\n", r,
             maxUnwrapRounds);
         err = CRYPTO_ERROR_OPERATION_FAILED;
      } else {
         err = CryptoPass2Key_MakeKey(pass2key, cipher, r, password, passwordLength, &salt,
                                      &saltSize, &key);
      }
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      // Whatever made decryption fail, the caller sees BAD_PASSWORD, as a wrong password simply
      // yields a different key.
      if (CryptoKey_DecryptWithMAC(key, mac, data, dataSize, output, outputSize) !=
          CRYPTO_ERROR_SUCCESS) {
         Log("Crypto_PasswordUnwrapData: decryption failed\n");
         err = CRYPTO_ERROR_BAD_PASSWORD;
      }
   }
   CryptoKey_Free(key);
   CryptoZeroFree(salt, saltSize);
   CryptoZeroFree(data, dataSize);
   CryptoDict_Free(dict);
   return err;
}
