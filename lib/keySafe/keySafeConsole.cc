/*
 * The console's key safe: a list key locator whose entries are pairs, each
 * sealing the secret under the key of one user key's locator.  Parsing,
 * writing and resolving locators belong to the key-locator library.
 *
 * Unlocking tries, for each user key in ring order, every entry in list
 * order: two password locators meet through the entry's own salt and the
 * user's password text; anything else decrypts with the user key's key.
 * Failing that, a key-locator state may supply keys for the entries'
 * locators (role, script, ldap, then phrase), from its cache or resolver.
 */
#include "keySafe/keySafe.h"

#ifndef QARSEN_WEB
#include <stdlib.h>
#include <string.h>

#include "keyLocator/keyLocator.h"
#include "keySafe/keySafeInt.h"
#include "misc/panic.h"
#include "user/log.h"

struct KeySafe {
   KeyLocator *locator;     /* list of pairs, owned */
   uint8_t *data;           /* NULL while locked */
   size_t dataSize;
};

struct KeySafeUserKey {
   KeyLocator *locator;
   CryptoKey *key;          /* one reference */
   char *password;          /* NUL-terminated copy, or NULL */
};

struct KeySafeUserRing {
   KeySafeUserKey **keys;
   int nKeys;
};

/*
 * User keys and rings.
 */
static void ReleaseUserKeyParts(KeyLocator *locator, CryptoKey *key, char *password)
{
   KeyLocator_Free(locator);
   CryptoKey_Free(key);
   KeySafeZeroFreeString(password);
}

static void DestroyUserKey(KeySafeUserKey *u)
{
   if (u != NULL) {
      ReleaseUserKeyParts(u->locator, u->key, u->password);
      free(u);
   }
}

/* Takes ownership of locator, key and password, also on failure. */
static KeySafeError AppendUserKey(KeySafeUserRing *ring, KeyLocator *locator, CryptoKey *key,
                                  char *password)
{
   KeySafeUserKey *u = (KeySafeUserKey *)calloc(1, sizeof *u);
   KeySafeUserKey **keys =
      u == NULL ? NULL
                : (KeySafeUserKey **)realloc(ring->keys, sizeof *keys * (size_t)(ring->nKeys + 1));
   if (keys == NULL) {
      free(u);
      ReleaseUserKeyParts(locator, key, password);
      return KEYSAFE_ERROR_NOMEM;
   }
   u->locator = locator;
   u->key = key;
   u->password = password;
   keys[ring->nKeys++] = u;
   ring->keys = keys;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeUserRing_Create(KeySafeUserRing **userRing)
{
   ASSERT(userRing != NULL);
   *userRing = (KeySafeUserRing *)calloc(1, sizeof **userRing);
   return *userRing != NULL ? KEYSAFE_ERROR_SUCCESS : KEYSAFE_ERROR_NOMEM;
}

void KeySafeUserRing_Destroy(KeySafeUserRing *userRing)
{
   if (userRing == NULL) {
      return;
   }
   for (int i = 0; i < userRing->nKeys; i++) {
      DestroyUserKey(userRing->keys[i]);
   }
   free(userRing->keys);
   free(userRing);
}

/* Hands the key-locator library a copy of the password it was given. */
static Bool PasswordCallback(KeyLocatorState *state, void *data,
                             const KeyLocatorIndirect *record, char **buffer, size_t *size)
{
   (void)state;
   (void)record;
   const char *password = (const char *)data;
   if (password == NULL) {
      return FALSE;
   }
   *size = strlen(password);
   *buffer = strdup(password);
   return *buffer != NULL;
}

KeySafeError KeySafeUserRing_AddPasswordWithState(KeySafeUserRing *userRing,
                                                  const char *password,
                                                  KeyLocatorState *keyLocatorState)
{
   ASSERT(userRing != NULL && password != NULL);
   KeyLocator *locator = NULL;
   if (KeyLocator_CreateLinkToPhrase(&locator) != KEY_LOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   CryptoKey *key = NULL;
   if (KeyLocator_GetKey(keyLocatorState, locator, keyLocatorState != NULL, PasswordCallback,
                         (void *)password, &key) != KEY_LOCATOR_SUCCESS) {
      KeyLocator_Free(locator);
      return KEYSAFE_ERROR_LOCATOR;
   }
   char *copy = strdup(password);
   if (copy == NULL) {
      KeyLocator_Free(locator);
      CryptoKey_Free(key);
      return KEYSAFE_ERROR_NOMEM;
   }
   return AppendUserKey(userRing, locator, key, copy);
}

KeySafeError KeySafeUserRing_AddPassword(KeySafeUserRing *userRing, const char *password)
{
   return KeySafeUserRing_AddPasswordWithState(userRing, password, NULL);
}

KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *userRing, CryptoKey *key)
{
   ASSERT(userRing != NULL && key != NULL);
   KeyLocator *locator = NULL;
   if (KeyLocator_CreateNull(&locator) != KEY_LOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   return AppendUserKey(userRing, locator, CryptoKey_Ref(key), NULL);
}

KeySafeError KeySafeUserRing_AddLocator(KeySafeUserRing *userRing, const KeyLocator *locator,
                                        CryptoKey *key)
{
   ASSERT(userRing != NULL && locator != NULL && key != NULL);
   KeyLocator *copy = NULL;
   if (KeyLocator_Copy(locator, &copy) != KEY_LOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_NOMEM;
   }
   return AppendUserKey(userRing, copy, CryptoKey_Ref(key), NULL);
}

Bool KeySafeUserRing_IsEmpty(const KeySafeUserRing *userRing)
{
   ASSERT(userRing != NULL);
   return userRing->nKeys == 0;
}

int KeySafeUserRing_Count(const KeySafeUserRing *userRing)
{
   ASSERT(userRing != NULL);
   return userRing->nKeys;
}

KeySafeError KeySafeUserRing_GetKey(const KeySafeUserRing *userRing, int index,
                                    CryptoKey **key)
{
   ASSERT(userRing != NULL && key != NULL);
   *key = NULL;
   if (index < 0 || index >= userRing->nKeys) {
      return KEYSAFE_ERROR_BAD_PARAM;
   }
   *key = CryptoKey_Ref(userRing->keys[index]->key);
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeUserRing_Merge(KeySafeUserRing *userRing, const KeySafeUserRing *other)
{
   ASSERT(userRing != NULL && other != NULL);
   for (int i = 0; i < other->nKeys; i++) {
      KeyLocator *locator = NULL;
      if (KeyLocator_Copy(other->keys[i]->locator, &locator) != KEY_LOCATOR_SUCCESS) {
         return KEYSAFE_ERROR_NOMEM;
      }
      KeySafeError err = AppendUserKey(userRing, locator, CryptoKey_Ref(other->keys[i]->key),
                                       NULL);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         return err;
      }
   }
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeUserRing_Clone(const KeySafeUserRing *userRing, KeySafeUserRing **copy)
{
   ASSERT(userRing != NULL && copy != NULL);
   KeySafeError err = KeySafeUserRing_Create(copy);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafeUserRing_Merge(*copy, userRing);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         KeySafeUserRing_Destroy(*copy);
         *copy = NULL;
      }
   }
   return err;
}

/*
 * The safe.
 */
void KeySafe_Destroy(KeySafe *keySafe)
{
   if (keySafe == NULL) {
      return;
   }
   KeyLocator_Free(keySafe->locator);
   Util_ZeroFree(keySafe->data, keySafe->dataSize);
   free(keySafe);
}

KeySafeError KeySafe_AddAccessKeys(KeySafe *keySafe, KeySafeUserRing *userRing)
{
   ASSERT(keySafe != NULL && userRing != NULL);
   if (keySafe->data == NULL) {
      return KEYSAFE_ERROR_LOCKED;
   }
   for (int i = 0; i < userRing->nKeys; i++) {
      const KeySafeUserKey *u = userRing->keys[i];
      KeyLocator *pair = NULL;
      if (KeyLocator_CreatePair(u->locator, u->key, keySafe->data, keySafe->dataSize, &pair) !=
          KEY_LOCATOR_SUCCESS) {
         return KEYSAFE_ERROR_LOCATOR;
      }
      KeyLocator_AppendListItem(keySafe->locator, pair);
   }
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const void *data, size_t dataSize,
                            KeySafe **keySafePtr)
{
   ASSERT(keySafePtr != NULL && (data != NULL || dataSize == 0));
   *keySafePtr = NULL;
   KeySafe *safe = (KeySafe *)calloc(1, sizeof *safe);
   if (safe == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   if (KeyLocator_CreateList(&safe->locator) != KEY_LOCATOR_SUCCESS ||
       (safe->data = KeySafeCopyBytes(data, dataSize)) == NULL) {
      KeySafe_Destroy(safe);
      return KEYSAFE_ERROR_NOMEM;
   }
   safe->dataSize = dataSize;
   if (userRing != NULL) {
      KeySafeError err = KeySafe_AddAccessKeys(safe, userRing);
      if (err != KEYSAFE_ERROR_SUCCESS) {
         KeySafe_Destroy(safe);
         return err;
      }
   }
   *keySafePtr = safe;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Clone(const KeySafe *oldKeySafe, KeySafe **newKeySafe)
{
   ASSERT(oldKeySafe != NULL && newKeySafe != NULL);
   *newKeySafe = NULL;
   KeySafe *safe = (KeySafe *)calloc(1, sizeof *safe);
   if (safe == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   if (KeyLocator_Copy(oldKeySafe->locator, &safe->locator) != KEY_LOCATOR_SUCCESS) {
      KeySafe_Destroy(safe);
      return KEYSAFE_ERROR_NOMEM;
   }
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
   // The locator reader wants a NUL-terminated text; the input need not be.
   char *text = (char *)malloc(inputSize + 1);
   if (text == NULL) {
      return KEYSAFE_ERROR_NOMEM;
   }
   memcpy(text, input, inputSize);
   text[inputSize] = '\0';
   KeyLocator *locator = NULL;
   KeyLocatorError lerr = KeyLocator_Import(text, &locator);
   free(text);
   if (lerr != KEY_LOCATOR_SUCCESS || KeyLocator_GetType(locator) != KEY_LOCATOR_LIST) {
      KeyLocator_Free(locator);
      return KEYSAFE_ERROR_LOCATOR;
   }
   KeySafe *safe = (KeySafe *)calloc(1, sizeof *safe);
   if (safe == NULL) {
      KeyLocator_Free(locator);
      return KEYSAFE_ERROR_NOMEM;
   }
   safe->locator = locator;
   *keySafe = safe;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Export(const KeySafe *keySafe, char **output, size_t *outputSize)
{
   ASSERT(keySafe != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   if (KeyLocator_IsEmptyList(keySafe->locator)) {
      return KEYSAFE_ERROR_EMPTY;
   }
   KeyLocatorError err = KeyLocator_Export(keySafe->locator, output);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err == KEY_LOCATOR_ERROR_NOMEM ? KEYSAFE_ERROR_NOMEM : KEYSAFE_ERROR_LOCATOR;
   }
   *outputSize = strlen(*output);
   return KEYSAFE_ERROR_SUCCESS;
}

static Bool TryEntry(KeyLocatorState *state, KeySafe *safe, const KeyLocator *entry,
                     CryptoKey *key)
{
   uint8_t *data = NULL;
   size_t size = 0;
   if (KeyLocator_UnwrapPair(state, entry, key, TRUE, &data, &size) != KEY_LOCATOR_SUCCESS) {
      return FALSE;
   }
   safe->data = data;
   safe->dataSize = size;
   return TRUE;
}

/* Opens one entry with one user key, as the module comment describes. */
static Bool TryUserKey(KeyLocatorState *state, KeySafe *safe, const KeyLocator *entry,
                       const KeySafeUserKey *u)
{
   const KeyLocatorPair *pair = KeyLocator_GetPair(entry);
   if (pair == NULL || pair->locator == NULL) {
      return FALSE;
   }
   // Without the password text (a cloned or cached user key) the key itself
   // is all there is: try it directly rather than give up on the entry.
   if (KeyLocator_GetType(pair->locator) == KEY_LOCATOR_PHRASE &&
       KeyLocator_GetType(u->locator) == KEY_LOCATOR_PHRASE && u->password != NULL) {
      CryptoKey *key = NULL;
      if (KeyLocator_GetKey(NULL, pair->locator, FALSE, PasswordCallback, u->password, &key) !=
          KEY_LOCATOR_SUCCESS) {
         return FALSE;
      }
      Bool ok = TryEntry(state, safe, entry, key);
      CryptoKey_Free(key);
      return ok;
   }
   return TryEntry(state, safe, entry, u->key);
}

KeySafeError KeySafe_Unlock(KeyLocatorState *keyLocatorState, KeySafe *keySafe,
                            KeySafeUserRing *userRing)
{
   ASSERT(keySafe != NULL && (keyLocatorState != NULL || userRing != NULL));
   if (keySafe->data != NULL) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   const KeyLocator *list = keySafe->locator;
   if (KeyLocator_IsEmptyList(list)) {
      return KEYSAFE_ERROR_EMPTY;
   }
   for (int i = 0; userRing != NULL && i < userRing->nKeys; i++) {
      for (KeyLocator *e = KeyLocator_FirstListItem(list); e != NULL;
           e = KeyLocator_NextListItem(list, e)) {
         if (TryUserKey(keyLocatorState, keySafe, e, userRing->keys[i])) {
            return KEYSAFE_ERROR_SUCCESS;
         }
      }
   }
   if (keyLocatorState == NULL) {
      return KEYSAFE_ERROR_NEED_KEY;
   }
   const KeyLocatorType order[] = {KEY_LOCATOR_ROLE, KEY_LOCATOR_SCRIPT, KEY_LOCATOR_LDAP,
                                   KEY_LOCATOR_PHRASE};
   for (KeyLocatorType type : order) {
      for (KeyLocator *e = KeyLocator_FirstListItem(list); e != NULL;
           e = KeyLocator_NextListItem(list, e)) {
         const KeyLocatorPair *pair = KeyLocator_GetPair(e);
         if (pair == NULL || pair->locator == NULL ||
             KeyLocator_GetType(pair->locator) != type) {
            continue;
         }
         CryptoKey *key = NULL;
         if (KeyLocator_GetKey(keyLocatorState, pair->locator, TRUE, NULL, NULL, &key) !=
             KEY_LOCATOR_SUCCESS) {
            continue;
         }
         Bool ok = TryEntry(keyLocatorState, keySafe, e, key);
         CryptoKey_Free(key);
         if (ok) {
            return KEYSAFE_ERROR_SUCCESS;
         }
      }
   }
   return KEYSAFE_ERROR_NEED_KEY;
}

void KeySafe_Lock(KeySafe *keySafe)
{
   ASSERT(keySafe != NULL);
   Util_ZeroFree(keySafe->data, keySafe->dataSize);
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

KeyLocator *KeySafe_GetLocator(const KeySafe *keySafe)
{
   ASSERT(keySafe != NULL);
   return keySafe->locator;
}

KeySafeError KeySafe_GetCachedUserRing(const KeySafe *keySafe,
                                       KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing **userRing)
{
   ASSERT(keySafe != NULL && keyLocatorState != NULL && userRing != NULL);
   KeySafeError err = KeySafeUserRing_Create(userRing);
   const KeyLocator *list = keySafe->locator;
   for (KeyLocator *e = KeyLocator_FirstListItem(list);
        e != NULL && err == KEYSAFE_ERROR_SUCCESS; e = KeyLocator_NextListItem(list, e)) {
      const KeyLocatorPair *pair = KeyLocator_GetPair(e);
      const KeyLocatorIndirect *r = pair != NULL && pair->locator != NULL
                                       ? KeyLocator_GetIndirect(pair->locator)
                                       : NULL;
      if (r == NULL) {
         continue;
      }
      KeyLocatorLockState(keyLocatorState);
      CryptoKey *cached = KeyLocatorCacheFind(keyLocatorState, FALSE, r->uniqueId);
      if (cached != NULL) {
         CryptoKey_Ref(cached);
      }
      KeyLocatorUnlockState(keyLocatorState);
      if (cached == NULL) {
         continue;
      }
      KeyLocator *copy = NULL;
      if (KeyLocator_Copy(pair->locator, &copy) != KEY_LOCATOR_SUCCESS) {
         CryptoKey_Free(cached);
         err = KEYSAFE_ERROR_NOMEM;
      } else {
         err = AppendUserKey(*userRing, copy, cached, NULL);
      }
   }
   if (err != KEYSAFE_ERROR_SUCCESS) {
      KeySafeUserRing_Destroy(*userRing);
      *userRing = NULL;
   }
   return err;
}

KeySafeError KeySafe_ImportUnlock(KeyLocatorState *keyLocatorState, const void *input,
                                  size_t inputSize, KeySafeUserRing *userRing,
                                  KeySafe **keySafe, CryptoKey **key)
{
   ASSERT(keySafe != NULL || key != NULL);
   if (keySafe != NULL) {
      *keySafe = NULL;
   }
   if (key != NULL) {
      *key = NULL;
   }
   KeySafe *safe = NULL;
   KeySafeError err = KeySafe_Import(input, inputSize, &safe);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafe_Unlock(keyLocatorState, safe, userRing);
   }
   if (err == KEYSAFE_ERROR_SUCCESS && key != NULL &&
       CryptoKey_Import(safe->data, safe->dataSize, NULL, key) != CRYPTO_ERROR_SUCCESS) {
      *key = NULL;
      err = KEYSAFE_ERROR_CRYPTO_ERROR;
   }
   if (err == KEYSAFE_ERROR_SUCCESS && keySafe != NULL) {
      *keySafe = safe;
   } else {
      KeySafe_Destroy(safe);
   }
   return err;
}

KeySafeError KeySafe_CreateForKey(KeySafeUserRing *userRing, CryptoKey **key,
                                  KeySafe **keySafe, char **output, size_t *outputSize)
{
   ASSERT(key != NULL);
   if (keySafe != NULL) {
      *keySafe = NULL;
   }
   if (output != NULL) {
      ASSERT(outputSize != NULL);
      *output = NULL;
      *outputSize = 0;
   }
   Bool generated = FALSE;
   if (*key == NULL) {
      if (CryptoKey_Generate(CryptoCipherAES_128, key) != CRYPTO_ERROR_SUCCESS) {
         *key = NULL;
         return KEYSAFE_ERROR_CRYPTO_ERROR;
      }
      generated = TRUE;
   }
   char *text = NULL;
   size_t textSize = 0;
   KeySafe *safe = NULL;
   KeySafeError err = KEYSAFE_ERROR_CRYPTO_ERROR;
   if (CryptoKey_Export(*key, NULL, &text, &textSize) == CRYPTO_ERROR_SUCCESS) {
      err = KeySafe_Create(userRing, text, textSize, &safe);
      Util_ZeroFree(text, textSize);
   }
   if (err == KEYSAFE_ERROR_SUCCESS && output != NULL) {
      err = KeySafe_Export(safe, output, outputSize);
   }
   if (err == KEYSAFE_ERROR_SUCCESS && keySafe != NULL) {
      *keySafe = safe;
   } else {
      KeySafe_Destroy(safe);
   }
   if (err != KEYSAFE_ERROR_SUCCESS && generated) {
      CryptoKey_Free(*key);
      *key = NULL;
   }
   return err;
}
#endif
