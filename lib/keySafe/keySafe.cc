/*
 * The web module's key safe: an access ring of sealed copies of one secret.
 *
 * A password access key holds Crypto_PasswordWrapData's text; a key access
 * key holds CryptoKey_EncryptWithMAC's container (HMAC-SHA-1).  Unlocking
 * tries every access key with every user key, in ring order; a user key
 * only tries access keys of its own type, so a key never costs a password
 * derivation.  Every copy of the secret and of a password is zeroed before
 * release.
 */
#include "keySafe/keySafe.h"

#ifdef QARSEN_WEB
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/cryptoDict.h"
#include "keySafe/keySafeInt.h"
#include "misc/panic.h"
#include "user/log.h"

// A tagged record: type says which of the two forms is filled in, and the other form's fields stay
// NULL and 0 from calloc. Code that reads wrappedKey or payload must look at type first, as
// KeySafeUnlock and the exporter do.
struct KeySafeAccessKey {
   KeySafeAccessKeyType type;
   char *wrappedKey;        /* password: NUL-terminated wrapped text */
   uint8_t *payload;        /* key: encrypt-with-MAC container */
   size_t payloadSize;
};

// Owns the pointer array and each access key in it. Since the array holds pointers, growing it
// moves the slots but not the keys, so a pointer from KeySafeAccessRingGet survives later
// additions, though not the deletion of its key.
struct KeySafeAccessRing {
   KeySafeAccessKey **keys;
   int nKeys;
};

// Either password and length are set or key is, depending on type; the unused members stay zero.
// The password is a private copy, while key is the caller's own object, taken over without
// copying.
struct KeySafeUserKey {
   KeySafeUserKeyType type;
   char *password;          /* length bytes, no terminator needed */
   size_t length;
   CryptoKey *key;          /* owned */
};

struct KeySafeUserRing {
   KeySafeUserKey **keys;
   int nKeys;
};

// Whether data is NULL is the only record of the locked state, so dataSize cannot be used to tell
// an empty secret from a locked safe. The access ring is present in both states and is owned by
// the safe.
struct KeySafe {
   KeySafeAccessRing *accessRing;
   uint8_t *data;           /* NULL while locked */
   size_t dataSize;
};

// Folds crypto results into this module's errors, keeping only out-of-memory apart. Crypto errors
// are records compared by identity here, so the mapping uses comparisons and not a switch.
static KeySafeError FromCrypto(CryptoError err)
{
   if (err == CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   return err == CRYPTO_ERROR_NOMEM ? KEYSAFE_ERROR_NOMEM : KEYSAFE_ERROR_CRYPTO_ERROR;
}

/*
 * Access keys.
 */
static KeySafeAccessKey *NewAccessKey(KeySafeAccessKeyType type)
{
   // Zeroed memory matters: a half-built key can be passed to KeySafeAccessKeyDestroy at any
   // point, because fields not yet set are NULL and 0.
   KeySafeAccessKey *k = (KeySafeAccessKey *)calloc(1, sizeof *k);
   if (k != NULL) {
      k->type = type;
   }
   return k;
}

void KeySafeAccessKeyDestroy(KeySafeAccessKey *accessKey)
{
   if (accessKey == NULL) {
      return;
   }
   // Both forms are released whatever the type, as the unused one is NULL. This has to come before
   // the struct is wiped, since the pointers and payloadSize are read from it.
   KeySafeZeroFreeString(accessKey->wrappedKey);
   Util_ZeroFree(accessKey->payload, accessKey->payloadSize);
   Crypto_Zero(accessKey, sizeof *accessKey);
   free(accessKey);
}

// Makes a deep copy, so the original and the copy can be destroyed in either order. The sealed
// bytes are duplicated as they are; no user key is needed and nothing is unsealed.
KeySafeError KeySafeAccessKeyClone(const KeySafeAccessKey *accessKey,
                                   KeySafeAccessKey **copy)
{
   ASSERT(accessKey != NULL && copy != NULL);
   *copy = NULL;
   KeySafeAccessKey *k = NewAccessKey(accessKey->type);
   if (k == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   switch (accessKey->type) {
   case KEYSAFE_ACCESSKEY_PASSWORD:
      k->wrappedKey = strdup(accessKey->wrappedKey);
      if (k->wrappedKey == NULL) {
         KeySafeAccessKeyDestroy(k);
         return KEYSAFE_ERROR_NOMEM;
      }
      break;
   case KEYSAFE_ACCESSKEY_KEY:
      k->payload = KeySafeCopyBytes(accessKey->payload, accessKey->payloadSize);
      if (k->payload == NULL) {
         KeySafeAccessKeyDestroy(k);
         return KEYSAFE_ERROR_NOMEM;
      }
      // The size is set only once the payload exists, so the failure path above destroys a key
      // with a NULL payload and size 0.
      k->payloadSize = accessKey->payloadSize;
      break;
   default:
      NOT_REACHED();
   }
   *copy = k;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeAccessKeyType KeySafeAccessKey_GetType(const KeySafeAccessKey *accessKey)
{
   ASSERT(accessKey != NULL);
   return accessKey->type;
}

// Turns one access key into dictionary text that KeySafeAccessKeyImport reads back. The "type"
// entry selects the branch on import, so its two strings and the entry names must stay the same in
// both functions.
KeySafeError KeySafeAccessKeyExport(const KeySafeAccessKey *accessKey, char **output)
{
   ASSERT(accessKey != NULL && output != NULL);
   *output = NULL;
   CryptoDict *dict = NULL;
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   CryptoError err;
   switch (accessKey->type) {
   case KEYSAFE_ACCESSKEY_PASSWORD:
      CryptoDict_Set(dict, "type", "password");
      err = CryptoDict_Set(dict, "wrappedKey", accessKey->wrappedKey);
      break;
   case KEYSAFE_ACCESSKEY_KEY:
      CryptoDict_Set(dict, "type", "key");
      err = CryptoDict_SetBase64(dict, "payload", accessKey->payload, accessKey->payloadSize);
      break;
   default:
      NOT_REACHED();
   }
   size_t size = 0;
   // The result of setting "type" is not looked at above, so the dictionary is asked whether a set
   // has failed before it is exported. Every failure in this function is reported as out of
   // memory.
   if (err == CRYPTO_ERROR_SUCCESS && !CryptoDict_HadSetError(dict)) {
      // The length is dropped because the caller, KeySafeAccessRingExport, goes on to use the text
      // as a NUL-terminated string.
      err = CryptoDict_Export(dict, FALSE, output, &size);
   } else {
      err = CRYPTO_ERROR_NOMEM;
   }
   CryptoDict_Free(dict);
   return err == CRYPTO_ERROR_SUCCESS ? KEYSAFE_ERROR_SUCCESS : KEYSAFE_ERROR_NOMEM;
}

// Rebuilds an access key from its dictionary text. Only the form is checked here: whether the
// wrapped text or payload can be opened shows up later, in KeySafeUnlock.
KeySafeError KeySafeAccessKeyImport(const char *input, KeySafeAccessKey **accessKeyPtr)
{
   ASSERT(input != NULL && accessKeyPtr != NULL);
   *accessKeyPtr = NULL;
   CryptoDict *dict = NULL;
   if (CryptoDict_CreateAndImport(input, strlen(input), &dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   KeySafeError result = KEYSAFE_ERROR_SUCCESS;
   KeySafeAccessKey *k = NULL;
   const char *type = CryptoDict_Get(dict, "type");
   // An unknown type makes the import fail with KEYSAFE_ERROR_BAD_FORMAT, and in
   // KeySafeAccessRingImport that rejects the whole ring instead of skipping one entry.
   if (strcmp(type, "password") == 0) {
      k = NewAccessKey(KEYSAFE_ACCESSKEY_PASSWORD);
      // A missing entry reads as the empty text, which never opens.
      if (k == NULL || (k->wrappedKey = strdup(CryptoDict_Get(dict, "wrappedKey"))) == NULL) {
         result = KEYSAFE_ERROR_NOMEM;
      }
   } else if (strcmp(type, "key") == 0) {
      k = NewAccessKey(KEYSAFE_ACCESSKEY_KEY);
      if (k == NULL) {
         result = KEYSAFE_ERROR_NOMEM;
      } else {
         // Out of memory is kept apart from undecodable Base64, so a caller can tell a passing
         // shortage from stored text that is malformed.
         CryptoError err = CryptoDict_GetBase64(dict, "payload", &k->payload, &k->payloadSize);
         if (err != CRYPTO_ERROR_SUCCESS) {
            result = err == CRYPTO_ERROR_NOMEM ? KEYSAFE_ERROR_NOMEM : KEYSAFE_ERROR_BAD_FORMAT;
         }
      }
   } else {
      result = KEYSAFE_ERROR_BAD_FORMAT;
   }
   // The access key holds its own strdup copy or decoded buffer by now, so the dictionary can go
   // before the result is checked.
   CryptoDict_Free(dict);
   if (result != KEYSAFE_ERROR_SUCCESS) {
      // k may still be NULL here, after an unknown type or a failed allocation; the destroy
      // function accepts that.
      KeySafeAccessKeyDestroy(k);
      return result;
   }
   *accessKeyPtr = k;
   return KEYSAFE_ERROR_SUCCESS;
}

/*
 * Access rings.
 */
KeySafeError KeySafeAccessRingCreate(KeySafeAccessRing **accessRing)
{
   ASSERT(accessRing != NULL);
   *accessRing = (KeySafeAccessRing *)calloc(1, sizeof **accessRing);
   return *accessRing != NULL ? KEYSAFE_ERROR_SUCCESS : KEYSAFE_ERROR_NOMEM;
}

// Also accepts a ring that was only partly filled, which is how the clone and import functions
// clean up after a failure.
void KeySafeAccessRingDestroy(KeySafeAccessRing *accessRing)
{
   if (accessRing == NULL) {
      return;
   }
   for (int i = 0; i < accessRing->nKeys; i++) {
      KeySafeAccessKeyDestroy(accessRing->keys[i]);
   }
   free(accessRing->keys);
   free(accessRing);
}

// Appends at the end, and that position later decides both the order of trial and the stored name.
// On failure the ring is unchanged and accessKey still belongs to the caller, who must destroy it.
KeySafeError KeySafeAccessRingAddAccessKey(KeySafeAccessRing *accessRing,
                                           KeySafeAccessKey *accessKey)
{
   ASSERT(accessRing != NULL && accessKey != NULL);
   // The result goes to a local first, because a failed realloc leaves the old array valid and
   // accessRing->keys must keep pointing to it. For an empty ring keys is NULL and realloc acts as
   // malloc.
   KeySafeAccessKey **keys = (KeySafeAccessKey **)realloc(
      accessRing->keys, sizeof *keys * (size_t)(accessRing->nKeys + 1));
   if (keys == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   keys[accessRing->nKeys++] = accessKey;
   accessRing->keys = keys;
   return KEYSAFE_ERROR_SUCCESS;
}

// Copies key by key in ring order, all or nothing: if one copy fails, those already made are
// destroyed and *copy becomes NULL.
KeySafeError KeySafeAccessRingClone(const KeySafeAccessRing *accessRing,
                                    KeySafeAccessRing **copy)
{
   ASSERT(accessRing != NULL && copy != NULL);
   KeySafeAccessRing *ring = NULL;
   KeySafeError err = KeySafeAccessRingCreate(&ring);
   // The error test in the loop condition covers a failed ring creation too, so a NULL ring is
   // never used in the body.
   for (int i = 0; err == KEYSAFE_ERROR_SUCCESS && i < accessRing->nKeys; i++) {
      KeySafeAccessKey *k = NULL;
      err = KeySafeAccessKeyClone(accessRing->keys[i], &k);
      if (err == KEYSAFE_ERROR_SUCCESS) {
         err = KeySafeAccessRingAddAccessKey(ring, k);
         if (err != KEYSAFE_ERROR_SUCCESS) {
            KeySafeAccessKeyDestroy(k);
         }
      }
   }
   if (err != KEYSAFE_ERROR_SUCCESS) {
      KeySafeAccessRingDestroy(ring);
      ring = NULL;
   }
   *copy = ring;
   return err;
}

int KeySafeAccessRingCount(const KeySafeAccessRing *accessRing)
{
   ASSERT(accessRing != NULL);
   return accessRing->nKeys;
}

// The returned key is still owned by the ring and must not be destroyed by the caller.
KeySafeAccessKey *KeySafeAccessRingGet(KeySafeAccessRing *accessRing, int index)
{
   ASSERT(accessRing != NULL && index >= 0 && index < accessRing->nKeys);
   return accessRing->keys[index];
}

void KeySafeAccessRingDelete(KeySafeAccessRing *accessRing, int index)
{
   ASSERT(accessRing != NULL && index >= 0 && index < accessRing->nKeys);
   KeySafeAccessKeyDestroy(accessRing->keys[index]);
   // Closes the gap so that the used slots stay contiguous. With 4 keys and index 1, 4 - 1 - 1 = 2
   // pointers move from slots 2 and 3 to slots 1 and 2, and nKeys becomes 3. Deleting the last key
   // moves nothing.
   memmove(&accessRing->keys[index], &accessRing->keys[index + 1],
           sizeof accessRing->keys[0] * (size_t)(accessRing->nKeys - index - 1));
   // The array is not shrunk; the spare slot remains until the next realloc or the ring's
   // destruction.
   accessRing->nKeys--;
}

// Nests two levels of text: each key is exported to its own dictionary text, which then becomes a
// value in the ring's dictionary. An empty ring is not refused here; KeySafe_Export does that
// check.
KeySafeError KeySafeAccessRingExport(const KeySafeAccessRing *accessRing, char **output,
                                     size_t *outputSize)
{
   ASSERT(accessRing != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   CryptoDict *dict = NULL;
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   KeySafeError err = KEYSAFE_ERROR_SUCCESS;
   for (int i = 0; err == KEYSAFE_ERROR_SUCCESS && i < accessRing->nKeys; i++) {
      char *text = NULL;
      err = KeySafeAccessKeyExport(accessRing->keys[i], &text);
      if (err == KEYSAFE_ERROR_SUCCESS) {
         char name[24];
         // Names count from 1 while slots count from 0, so slot 0 is stored as "key1". Names come
         // from the current position, so after a deletion the next export has no gap in its
         // numbering. 24 bytes are enough for "key" and any 32-bit int.
         snprintf(name, sizeof name, "key%d", i + 1);
         if (CryptoDict_Set(dict, name, text) != CRYPTO_ERROR_SUCCESS) {
            err = KEYSAFE_ERROR_NOMEM;
         }
         // The text is released whether or not the dictionary took it, so no path out of the loop
         // body leaks it.
         KeySafeZeroFreeString(text);
      }
   }
   if (err == KEYSAFE_ERROR_SUCCESS &&
       CryptoDict_Export(dict, FALSE, output, outputSize) != CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_NOMEM;
   }
   CryptoDict_Free(dict);
   return err;
}

// Reads "key1", "key2" and so on until a name is missing, which rebuilds the ring in its stored
// order. One bad entry fails the whole import, and the keys read up to then are destroyed.
KeySafeError KeySafeAccessRingImport(const void *input, size_t inputSize,
                                     KeySafeAccessRing **accessRing)
{
   ASSERT(input != NULL && accessRing != NULL);
   *accessRing = NULL;
   if (inputSize == 0) {
      return KEYSAFE_ERROR_BAD_FORMAT;
   }
   CryptoDict *dict = NULL;
   if (CryptoDict_CreateAndImport(input, inputSize, &dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   KeySafeAccessRing *ring = NULL;
   KeySafeError err = KeySafeAccessRingCreate(&ring);
   for (int i = 1; err == KEYSAFE_ERROR_SUCCESS; i++) {
      char name[24];
      snprintf(name, sizeof name, "key%d", i);
      const char *value = CryptoDict_Get(dict, name);
      // This compares pointers, not text: CryptoDict_NotFound marks an absent entry, whereas an
      // entry that is present but empty goes on to KeySafeAccessKeyImport and fails there for lack
      // of a known type.
      if (value == CryptoDict_NotFound) {
         // With "key1" and "key2" stored, the loop ends at i == 3 with success. Ending at i == 1
         // means there was no access key at all, which is a format error, so an imported ring has
         // at least one key.
         if (i == 1) {
            err = KEYSAFE_ERROR_BAD_FORMAT;
         }
         break;
      }
      KeySafeAccessKey *k = NULL;
      err = KeySafeAccessKeyImport(value, &k);
      if (err == KEYSAFE_ERROR_SUCCESS) {
         err = KeySafeAccessRingAddAccessKey(ring, k);
         if (err != KEYSAFE_ERROR_SUCCESS) {
            KeySafeAccessKeyDestroy(k);
         }
      }
   }
   // value points to text obtained from the dictionary, so the dictionary is kept until the loop
   // is done.
   CryptoDict_Free(dict);
   if (err != KEYSAFE_ERROR_SUCCESS) {
      KeySafeAccessRingDestroy(ring);
      return err;
   }
   *accessRing = ring;
   return KEYSAFE_ERROR_SUCCESS;
}

/*
 * User keys and rings.
 */
KeySafeError KeySafeUserKeyFromPassword(const char *password, size_t length,
                                        KeySafeUserKey **userKeyPtr)
{
   ASSERT(password != NULL && userKeyPtr != NULL);
   *userKeyPtr = NULL;
   KeySafeUserKey *u = (KeySafeUserKey *)calloc(1, sizeof *u);
   if (u == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   u->type = KEYSAFE_USERKEY_PASSWORD;
   u->password = (char *)KeySafeCopyBytes(password, length);
   if (u->password == NULL) {
      // Plain free is enough, as the record holds no password at this point.
      free(u);
      return KEYSAFE_ERROR_NOMEM;
   }
   u->length = length;
   *userKeyPtr = u;
   return KEYSAFE_ERROR_SUCCESS;
}

// Stores the pointer itself, so after success the caller must not free key. On failure nothing has
// been taken and the caller still owns it.
KeySafeError KeySafeUserKeyFromKey(CryptoKey *key, KeySafeUserKey **userKey)
{
   ASSERT(key != NULL && userKey != NULL);
   *userKey = NULL;
   KeySafeUserKey *u = (KeySafeUserKey *)calloc(1, sizeof *u);
   if (u == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   u->type = KEYSAFE_USERKEY_KEY;
   u->key = key;
   *userKey = u;
   return KEYSAFE_ERROR_SUCCESS;
}

void KeySafeUserKeyDestroy(KeySafeUserKey *userKey)
{
   if (userKey == NULL) {
      return;
   }
   // The password is wiped using length, so this must run before the record itself is zeroed. For
   // a key user key the password is NULL, and for a password user key key is NULL.
   Util_ZeroFree(userKey->password, userKey->length);
   CryptoKey_Free(userKey->key);
   Crypto_Zero(userKey, sizeof *userKey);
   free(userKey);
}

KeySafeError KeySafeUserRing_Create(KeySafeUserRing **userRing)
{
   ASSERT(userRing != NULL);
   *userRing = (KeySafeUserRing *)calloc(1, sizeof **userRing);
   return *userRing != NULL ? KEYSAFE_ERROR_SUCCESS : KEYSAFE_ERROR_NOMEM;
}

// Same growth scheme as the access ring: on failure the ring is untouched and the user key stays
// with the caller, which both callers rely on for their cleanup.
static KeySafeError AddUserKey(KeySafeUserRing *ring, KeySafeUserKey *userKey)
{
   KeySafeUserKey **keys =
      (KeySafeUserKey **)realloc(ring->keys, sizeof *keys * (size_t)(ring->nKeys + 1));
   if (keys == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   keys[ring->nKeys++] = userKey;
   ring->keys = keys;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeUserRing_AddPassword(KeySafeUserRing *userRing, const char *password,
                                         size_t length)
{
   ASSERT(userRing != NULL);
   KeySafeUserKey *u = NULL;
   KeySafeError err = KeySafeUserKeyFromPassword(password, length, &u);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = AddUserKey(userRing, u);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         // The ring did not take the user key, so its password copy has to be wiped and freed
         // here.
         KeySafeUserKeyDestroy(u);
      }
   }
   return err;
}

// Ownership of key passes to the ring only on success. If creating the user key fails, key was
// never attached to anything.
KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *userRing, CryptoKey *key)
{
   ASSERT(userRing != NULL);
   KeySafeUserKey *u = NULL;
   KeySafeError err = KeySafeUserKeyFromKey(key, &u);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = AddUserKey(userRing, u);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         u->key = NULL;   // the caller keeps the key when the ring did not take it
         KeySafeUserKeyDestroy(u);
      }
   }
   return err;
}

Bool KeySafeUserRing_IsEmpty(const KeySafeUserRing *userRing)
{
   ASSERT(userRing != NULL);
   return userRing->nKeys == 0;
}

void KeySafeUserRing_Destroy(KeySafeUserRing *userRing)
{
   if (userRing == NULL) {
      return;
   }
   for (int i = 0; i < userRing->nKeys; i++) {
      KeySafeUserKeyDestroy(userRing->keys[i]);
   }
   free(userRing->keys);
   free(userRing);
}

/*
 * Sealing and opening.
 */
KeySafeError KeySafeLock(const KeySafeUserKey *userKey, const void *data, size_t dataSize,
                         KeySafeAccessRing *accessRing)
{
   ASSERT(userKey != NULL && accessRing != NULL && (data != NULL || dataSize == 0));
   KeySafeAccessKey *k = NULL;
   CryptoError err;
   switch (userKey->type) {
   case KEYSAFE_USERKEY_PASSWORD: {
      k = NewAccessKey(KEYSAFE_ACCESSKEY_PASSWORD);
      if (k == NULL) {
         return KEYSAFE_ERROR_NOMEM;
      }
      size_t size = 0;
      err = Crypto_PasswordWrapData(userKey->password, userKey->length, data, dataSize,
                                    &k->wrappedKey, &size);
      break;
   }
   case KEYSAFE_USERKEY_KEY:
      k = NewAccessKey(KEYSAFE_ACCESSKEY_KEY);
      if (k == NULL) {
         return KEYSAFE_ERROR_NOMEM;
      }
      // The hash named here must match the one in KeySafeUnlock; if only one of them changes,
      // containers already stored can no longer be opened.
      err = CryptoKey_EncryptWithMAC(userKey->key, CryptoKeyedHash_HMAC_SHA_1, data,
                                     dataSize, &k->payload, &k->payloadSize);
      break;
   default:
      NOT_REACHED();
   }
   KeySafeError result = FromCrypto(err);
   if (result == KEYSAFE_ERROR_SUCCESS) {
      result = KeySafeAccessRingAddAccessKey(accessRing, k);
   }
   // Covers both a failed seal and a failed append; in either case k is not in the ring and is
   // still owned here.
   if (result != KEYSAFE_ERROR_SUCCESS) {
      KeySafeAccessKeyDestroy(k);
   }
   return result;
}

// Tries a single pair. KEYSAFE_ERROR_NEED_KEY means "try the next pair", and the two ring
// functions depend on that: any other result, success included, ends their search.
KeySafeError KeySafeUnlock(const KeySafeAccessKey *accessKey, const KeySafeUserKey *userKey,
                           uint8_t **data, size_t *dataSize)
{
   ASSERT(accessKey != NULL && userKey != NULL && data != NULL && dataSize != NULL);
   *data = NULL;
   *dataSize = 0;
   CryptoError err;
   if (accessKey->type == KEYSAFE_ACCESSKEY_PASSWORD &&
       userKey->type == KEYSAFE_USERKEY_PASSWORD) {
      err = Crypto_PasswordUnwrapData(userKey->password, userKey->length,
                                      accessKey->wrappedKey, strlen(accessKey->wrappedKey),
                                      data, dataSize);
   } else if (accessKey->type == KEYSAFE_ACCESSKEY_KEY && userKey->type == KEYSAFE_USERKEY_KEY) {
      err = CryptoKey_DecryptWithMAC(userKey->key, CryptoKeyedHash_HMAC_SHA_1,
                                     accessKey->payload, accessKey->payloadSize, data,
                                     dataSize);
   } else {
      // Types differ, so no cryptographic work is done and the search moves on at once.
      return KEYSAFE_ERROR_NEED_KEY;
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   // Running out of memory says nothing about whether the key fits, so it is reported as such and
   // stops the search instead of passing for a wrong key.
   if (err == CRYPTO_ERROR_NOMEM) {
      return KEYSAFE_ERROR_NOMEM;
   }
   // These three are the results expected when a key does not fit, and they pass silently.
   // Anything else is logged, but still returns KEYSAFE_ERROR_NEED_KEY, so one odd entry does not
   // keep a later one from opening the safe.
   if (err != CRYPTO_ERROR_OPERATION_FAILED && err != CRYPTO_ERROR_NEED_PASSWORD &&
       err != CRYPTO_ERROR_BAD_PASSWORD) {
      Warning("unexpected cryptographic error %d: %s", CryptoError_ToInteger(err),
              CryptoError_ToString(err));
   }
   return KEYSAFE_ERROR_NEED_KEY;
}

KeySafeError KeySafeUserRingUnlock(KeySafeUserRing *userRing,
                                   const KeySafeAccessKey *accessKey, uint8_t **data,
                                   size_t *dataSize)
{
   ASSERT(userRing != NULL);
   for (int u = 0; u < userRing->nKeys; u++) {
      KeySafeError err = KeySafeUnlock(accessKey, userRing->keys[u], data, dataSize);
      if (err != KEYSAFE_ERROR_NEED_KEY) {
         return err;
      }
   }
   return KEYSAFE_ERROR_NEED_KEY;
}

// The outer loop runs over access keys and the inner one over user keys. With access keys A1, A2
// and user keys U1, U2 the order is A1/U1, A1/U2, A2/U1, A2/U2. If either ring is empty nothing is
// tried and the result is KEYSAFE_ERROR_NEED_KEY.
KeySafeError KeySafeAccessRingUnlock(const KeySafeAccessRing *accessRing,
                                     KeySafeUserRing *userRing, uint8_t **data,
                                     size_t *dataSize)
{
   ASSERT(accessRing != NULL && userRing != NULL && data != NULL && dataSize != NULL);
   *data = NULL;
   *dataSize = 0;
   for (int a = 0; a < accessRing->nKeys; a++) {
      KeySafeError err = KeySafeUserRingUnlock(userRing, accessRing->keys[a], data, dataSize);
      if (err != KEYSAFE_ERROR_NEED_KEY) {
         return err;
      }
   }
   return KEYSAFE_ERROR_NEED_KEY;
}

// Appends one access key per user key, in user ring order. There is no rollback: if the third of
// four user keys fails, two new access keys remain. An empty user ring succeeds and adds nothing.
KeySafeError KeySafeUserRingLock(KeySafeUserRing *userRing, const void *data,
                                 size_t dataSize, KeySafeAccessRing *accessRing)
{
   ASSERT(userRing != NULL);
   for (int u = 0; u < userRing->nKeys; u++) {
      KeySafeError err = KeySafeLock(userRing->keys[u], data, dataSize, accessRing);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         return err;
      }
   }
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeAccessRingAddUserRing(KeySafeAccessRing *accessRing,
                                          KeySafeUserRing *userRing, const void *data,
                                          size_t dataSize)
{
   return KeySafeUserRingLock(userRing, data, dataSize, accessRing);
}

/*
 * The safe.
 */
static KeySafe *NewSafe(KeySafeAccessRing *ring)
{
   KeySafe *safe = (KeySafe *)calloc(1, sizeof *safe);
   if (safe != NULL) {
      safe->accessRing = ring;
   }
   return safe;
}

void KeySafe_Destroy(KeySafe *keySafe)
{
   if (keySafe == NULL) {
      return;
   }
   KeySafeAccessRingDestroy(keySafe->accessRing);
   Util_ZeroFree(keySafe->data, keySafe->dataSize);
   free(keySafe);
}

// An empty userRing is accepted and gives an unlocked safe without access keys, which
// KeySafe_Export then refuses.
KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const void *data, size_t dataSize,
                            KeySafe **keySafePtr)
{
   ASSERT(userRing != NULL && keySafePtr != NULL && (data != NULL || dataSize == 0));
   *keySafePtr = NULL;
   KeySafeAccessRing *ring = NULL;
   if (KeySafeAccessRingCreate(&ring) != KEYSAFE_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   KeySafe *safe = NewSafe(ring);
   if (safe == NULL) {
      KeySafeAccessRingDestroy(ring);
      return KEYSAFE_ERROR_NOMEM;
   }
   safe->data = KeySafeCopyBytes(data, dataSize);
   // A NULL copy counts as out of memory even when dataSize is 0, since a safe with NULL data
   // would count as locked.
   if (safe->data == NULL) {
      KeySafe_Destroy(safe);
      return KEYSAFE_ERROR_NOMEM;
   }
   safe->dataSize = dataSize;
   // data and dataSize must be in place before this call: it returns KEYSAFE_ERROR_LOCKED for a
   // safe without data, and it seals exactly what the safe holds.
   KeySafeError err = KeySafe_AddAccessKeys(safe, userRing);
   if (err != KEYSAFE_ERROR_SUCCESS) {
      // Destroying the safe also discards access keys added before the failure, so no partly
      // sealed safe gets out.
      KeySafe_Destroy(safe);
      return err;
   }
   *keySafePtr = safe;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Clone(const KeySafe *oldKeySafe, KeySafe **newKeySafe)
{
   ASSERT(oldKeySafe != NULL && newKeySafe != NULL);
   *newKeySafe = NULL;
   KeySafeAccessRing *ring = NULL;
   KeySafeError err = KeySafeAccessRingClone(oldKeySafe->accessRing, &ring);
   if (err != KEYSAFE_ERROR_SUCCESS) {
      return err;
   }
   KeySafe *safe = NewSafe(ring);
   if (safe == NULL) {
      KeySafeAccessRingDestroy(ring);
      return KEYSAFE_ERROR_NOMEM;
   }
   // The clone takes on the lock state of the original: a locked safe gives a locked clone.
   // Afterwards the two are independent, so locking or deleting keys in one does not affect the
   // other.
   if (oldKeySafe->data != NULL) {
      safe->data = KeySafeCopyBytes(oldKeySafe->data, oldKeySafe->dataSize);
      if (safe->data == NULL) {
         KeySafe_Destroy(safe);
         return KEYSAFE_ERROR_NOMEM;
      }
      safe->dataSize = oldKeySafe->dataSize;
   }
   *newKeySafe = safe;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Import(const void *input, size_t inputSize, KeySafe **keySafe)
{
   ASSERT(input != NULL && keySafe != NULL);
   *keySafe = NULL;
   KeySafeAccessRing *ring = NULL;
   KeySafeError err = KeySafeAccessRingImport(input, inputSize, &ring);
   if (err != KEYSAFE_ERROR_SUCCESS) {
      return err;
   }
   *keySafe = NewSafe(ring);
   if (*keySafe == NULL) {
      KeySafeAccessRingDestroy(ring);
      return KEYSAFE_ERROR_NOMEM;
   }
   return KEYSAFE_ERROR_SUCCESS;
}

// Needs only the sealed copies, so it works on a locked safe as well. The plain data is never
// written out.
KeySafeError KeySafe_Export(const KeySafe *keySafe, char **output, size_t *outputSize)
{
   ASSERT(keySafe != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   if (keySafe->accessRing->nKeys == 0) {
      return KEYSAFE_ERROR_EMPTY;
   }
   return KeySafeAccessRingExport(keySafe->accessRing, output, outputSize);
}

KeySafeError KeySafe_Unlock(KeySafe *keySafe, KeySafeUserRing *userRing)
{
   ASSERT(keySafe != NULL && userRing != NULL);
   // An unlocked safe returns success without looking at userRing, so success means the data is
   // available, not that one of these user keys opened it.
   if (keySafe->data != NULL) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   uint8_t *data = NULL;
   size_t size = 0;
   KeySafeError err = KeySafeAccessRingUnlock(keySafe->accessRing, userRing, &data, &size);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      // The safe takes over the heap buffer without copying it; KeySafe_Lock or KeySafe_Destroy
      // zeroes and frees it later.
      keySafe->data = data;
      keySafe->dataSize = size;
   }
   return err;
}

// Pointers obtained from KeySafe_GetData are invalid after this. If all access keys have been
// deleted, the secret cannot be recovered from this safe, because no sealed copy is left to open.
void KeySafe_Lock(KeySafe *keySafe)
{
   ASSERT(keySafe != NULL);
   Util_ZeroFree(keySafe->data, keySafe->dataSize);
   // The pointer must be cleared, both because NULL marks the safe as locked and because a later
   // lock or destroy would otherwise release the same buffer again.
   keySafe->data = NULL;
   keySafe->dataSize = 0;
}

KeySafeError KeySafe_GetData(const KeySafe *keySafe, const uint8_t **data, size_t *dataSize)
{
   ASSERT(keySafe != NULL && data != NULL && dataSize != NULL);
   if (keySafe->data == NULL) {
      *data = NULL;
      *dataSize = 0;
      return KEYSAFE_ERROR_LOCKED;
   }
   *data = keySafe->data;
   *dataSize = keySafe->dataSize;
   return KEYSAFE_ERROR_SUCCESS;
}

int KeySafe_AccessKeyCount(const KeySafe *keySafe)
{
   ASSERT(keySafe != NULL);
   return KeySafeAccessRingCount(keySafe->accessRing);
}

KeySafeAccessKey *KeySafe_GetAccessKey(KeySafe *keySafe, int accessKeyIdx)
{
   ASSERT(keySafe != NULL);
   return KeySafeAccessRingGet(keySafe->accessRing, accessKeyIdx);
}

// Works in either lock state and leaves the unsealed data alone. The last access key can be
// deleted too, after which KeySafe_Export returns KEYSAFE_ERROR_EMPTY.
void KeySafe_DeleteAccessKey(KeySafe *keySafe, int accessKeyIdx)
{
   ASSERT(keySafe != NULL);
   KeySafeAccessRingDelete(keySafe->accessRing, accessKeyIdx);
}

KeySafeError KeySafe_AddAccessKeys(KeySafe *keySafe, KeySafeUserRing *userRing)
{
   ASSERT(keySafe != NULL && userRing != NULL);
   // New access keys are sealed from the plain data, and a locked safe has none; unlock it with an
   // existing key first.
   if (keySafe->data == NULL) {
      return KEYSAFE_ERROR_LOCKED;
   }
   return KeySafeUserRingLock(userRing, keySafe->data, keySafe->dataSize,
                              keySafe->accessRing);
}

// Creates a temporary safe, exports it and destroys it, so the caller gets only the stored text.
// With an empty userRing creation succeeds and the export then reports KEYSAFE_ERROR_EMPTY.
KeySafeError KeySafe_Seal(const void *data, size_t dataSize, char **output,
                          size_t *outputSize, KeySafeUserRing *userRing)
{
   ASSERT(output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   KeySafe *safe = NULL;
   KeySafeError err = KeySafe_Create(userRing, data, dataSize, &safe);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafe_Export(safe, output, outputSize);
   }
   // safe is still NULL if creation failed, which KeySafe_Destroy accepts.
   KeySafe_Destroy(safe);
   return err;
}

// The reverse of KeySafe_Seal, in one call: import, unlock, copy out. Each step runs only if the
// one before succeeded, and the first error is what the caller sees.
KeySafeError KeySafe_Unseal(const void *input, size_t inputSize, uint8_t **data,
                            size_t *dataSize, KeySafeUserRing *userRing)
{
   ASSERT(data != NULL && dataSize != NULL);
   *data = NULL;
   *dataSize = 0;
   KeySafe *safe = NULL;
   KeySafeError err = KeySafe_Import(input, inputSize, &safe);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafe_Unlock(safe, userRing);
   }
   if (err == KEYSAFE_ERROR_SUCCESS) {
      *data = KeySafeCopyBytes(safe->data, safe->dataSize);
      // The copy is needed because destroying the temporary safe below zeroes and frees its own
      // buffer.
      if (*data == NULL) {
         err = KEYSAFE_ERROR_NOMEM;
      } else {
         *dataSize = safe->dataSize;
      }
   }
   KeySafe_Destroy(safe);
   return err;
}
#endif
