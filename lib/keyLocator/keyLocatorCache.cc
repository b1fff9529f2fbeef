/*
 * The key cache of a KeyLocatorState: keys that indirect locators resolved
 * to, by uniqueId (compared without case), newest first, at most 50 (the
 * oldest insertion is evicted; lookups do not reorder).  The state's lock
 * serialises every operation; the forms with lockIt FALSE require the
 * caller to hold it.  The export wraps each key with the key-wrapping
 * password.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "crypto/cryptoDict.h"
#include "keyLocator/keyLocator.h"
#include "keyLocator/keyLocatorInt.h"
#include "misc/base64.h"
#include "misc/panic.h"

struct CacheEntry {
   DblLnkLst_Links links;
   char *uniqueId;
   CryptoKey *key;
};

static const char defaultWrappingPassword[] = "{6F1D2C84-93A7-4B5E-8C0F-D27E4A91B356}";
static char *wrappingPassword = NULL;

void KeyLocator_SetKeyWrappingPassword(const char *password)
{
   KeyLocatorZeroFreeString(wrappingPassword);
   wrappingPassword = password != NULL ? strdup(password) : NULL;
}

const char *KeyLocator_GetKeyWrappingPassword(void)
{
   return wrappingPassword != NULL ? wrappingPassword : defaultWrappingPassword;
}

static void Lock(KeyLocatorState *state, Bool lockIt)
{
   if (lockIt) {
      KeyLocatorLockState(state);
   } else {
      ASSERT(state->lockHeld);
   }
}

static void Unlock(KeyLocatorState *state, Bool lockIt)
{
   if (lockIt) {
      KeyLocatorUnlockState(state);
   }
}

static void FreeEntry(CacheEntry *e)
{
   DblLnkLst_Unlink1(&e->links);
   free(e->uniqueId);
   CryptoKey_Free(e->key);
   free(e);
}

void KeyLocatorCache_Enable(KeyLocatorState *state)
{
   ASSERT(state != NULL);
   KeyLocatorLockState(state);
   state->cacheEnabled = TRUE;
   KeyLocatorUnlockState(state);
}

void KeyLocatorCache_Disable(KeyLocatorState *state)
{
   ASSERT(state != NULL);
   KeyLocatorLockState(state);
   state->cacheEnabled = FALSE;
   KeyLocatorUnlockState(state);
}

void KeyLocatorCacheClear(KeyLocatorState *state, Bool lockIt)
{
   ASSERT(state != NULL);
   Lock(state, lockIt);
   if (state->cacheEnabled) {
      DblLnkLst_Links *cur, *next;
      DblLnkLst_ForEachSafe(cur, next, &state->cache) {
         FreeEntry(DblLnkLst_Container(cur, CacheEntry, links));
      }
      state->cacheCount = 0;
   }
   Unlock(state, lockIt);
}

void KeyLocatorCache_Clear(KeyLocatorState *state)
{
   KeyLocatorCacheClear(state, TRUE);
}

static CacheEntry *Find(KeyLocatorState *state, const char *uniqueId)
{
   DblLnkLst_Links *cur;
   DblLnkLst_ForEach(cur, &state->cache) {
      CacheEntry *e = DblLnkLst_Container(cur, CacheEntry, links);
      if (strcasecmp(e->uniqueId, uniqueId) == 0) {
         return e;
      }
   }
   return NULL;
}

CryptoKey *KeyLocatorCacheFind(KeyLocatorState *state, Bool lockIt, const char *uniqueId)
{
   ASSERT(state != NULL && uniqueId != NULL);
   Lock(state, lockIt);
   CacheEntry *e = state->cacheEnabled ? Find(state, uniqueId) : NULL;
   Unlock(state, lockIt);
   return e != NULL ? e->key : NULL;
}

KeyLocatorError KeyLocatorCacheAdd(KeyLocatorState *state, Bool lockIt,
                                   const char *uniqueId, CryptoKey *key)
{
   ASSERT(state != NULL && uniqueId != NULL && key != NULL);
   KeyLocatorError err = KEY_LOCATOR_SUCCESS;
   Lock(state, lockIt);
   if (!state->cacheEnabled) {
      err = KEY_LOCATOR_ERROR_CACHE_DISABLED;
   } else if (Find(state, uniqueId) != NULL) {
      err = KEY_LOCATOR_ERROR_CACHE_DUPLICATE;
   } else {
      CacheEntry *e = (CacheEntry *)calloc(1, sizeof *e);
      char *id = strdup(uniqueId);
      if (e == NULL || id == NULL) {
         free(e);
         free(id);
         err = KEY_LOCATOR_ERROR_NOMEM;
      } else {
         if (state->cacheCount >= KEY_LOCATOR_CACHE_MAX) {
            FreeEntry(DblLnkLst_Container(state->cache.prev, CacheEntry, links));
         } else {
            state->cacheCount++;
         }
         DblLnkLst_Init(&e->links);
         e->uniqueId = id;
         e->key = CryptoKey_Ref(key);
         DblLnkLst_LinkFirst(&state->cache, &e->links);
      }
   }
   Unlock(state, lockIt);
   return err;
}

KeyLocatorError KeyLocatorCache_Export(KeyLocatorState *state, char **text, size_t *size)
{
   ASSERT(state != NULL && text != NULL && size != NULL);
   *text = NULL;
   *size = 0;
   KeyLocatorLockState(state);
   if (!state->cacheEnabled) {
      KeyLocatorUnlockState(state);
      return KEY_LOCATOR_ERROR_CACHE_DISABLED;
   }
   KeyLocatorError err = KEY_LOCATOR_SUCCESS;
   CryptoDict *dict = NULL;
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      err = KEY_LOCATOR_ERROR_CRYPTO;
   } else {
      CryptoDict_SetUint32(dict, "size", (uint32_t)state->cacheCount);
      int index = 0;
      DblLnkLst_Links *cur;
      DblLnkLst_ForEach(cur, &state->cache) {
         CacheEntry *e = DblLnkLst_Container(cur, CacheEntry, links);
         char name[32], *exported = NULL;
         size_t exportedSize = 0;
         if (CryptoKey_Export(e->key, KeyLocator_GetKeyWrappingPassword(), &exported,
                              &exportedSize) != CRYPTO_ERROR_SUCCESS) {
            err = KEY_LOCATOR_ERROR_CRYPTO;
            break;
         }
         snprintf(name, sizeof name, "uniqueId%d", index);
         CryptoDict_Set(dict, name, e->uniqueId);
         snprintf(name, sizeof name, "expKey%d", index);
         if (CryptoDict_SetBase64(dict, name, exported, exportedSize) != CRYPTO_ERROR_SUCCESS) {
            err = KEY_LOCATOR_ERROR_CRYPTO;
         }
         Util_ZeroFree(exported, exportedSize);
         index++;
      }
      if (err == KEY_LOCATOR_SUCCESS &&
          (CryptoDict_HadSetError(dict) ||
           CryptoDict_Export(dict, FALSE, text, size) != CRYPTO_ERROR_SUCCESS)) {
         err = KEY_LOCATOR_ERROR_CRYPTO;
      }
   }
   CryptoDict_Free(dict);
   KeyLocatorUnlockState(state);
   return err;
}

KeyLocatorError KeyLocatorCache_Import(KeyLocatorState *state, const char *text, size_t size)
{
   ASSERT(state != NULL && text != NULL);
   KeyLocatorLockState(state);
   if (!state->cacheEnabled) {
      KeyLocatorUnlockState(state);
      return KEY_LOCATOR_ERROR_CACHE_DISABLED;
   }
   KeyLocatorCacheClear(state, FALSE);
   KeyLocatorError err = KEY_LOCATOR_SUCCESS;
   CryptoDict *dict = NULL;
   uint32_t count = 0;
   if (CryptoDict_CreateAndImport(text, size, &dict) != CRYPTO_ERROR_SUCCESS ||
       CryptoDict_GetUint32(dict, "size", &count) != CRYPTO_ERROR_SUCCESS) {
      err = KEY_LOCATOR_ERROR_CRYPTO;
   } else if (count > KEY_LOCATOR_CACHE_MAX) {
      err = KEY_LOCATOR_ERROR_BAD_CACHE;
   }
   for (uint32_t i = 0; err == KEY_LOCATOR_SUCCESS && i < count; i++) {
      char name[32];
      snprintf(name, sizeof name, "uniqueId%u", (unsigned)i);
      const char *id = CryptoDict_Get(dict, name);
      if (id == CryptoDict_NotFound) {
         err = KEY_LOCATOR_ERROR_BAD_CACHE;
         break;
      }
      snprintf(name, sizeof name, "expKey%u", (unsigned)i);
      uint8_t *exported = NULL;
      size_t exportedSize = 0;
      CryptoKey *key = NULL;
      if (CryptoDict_GetBase64(dict, name, &exported, &exportedSize) != CRYPTO_ERROR_SUCCESS ||
          CryptoKey_Import(exported, exportedSize, KeyLocator_GetKeyWrappingPassword(),
                           &key) != CRYPTO_ERROR_SUCCESS) {
         err = KEY_LOCATOR_ERROR_CRYPTO;
      } else {
         err = KeyLocatorCacheAdd(state, FALSE, id, key);
         CryptoKey_Free(key);
      }
      Util_ZeroFree(exported, exportedSize);
   }
   if (err != KEY_LOCATOR_SUCCESS) {
      KeyLocatorCacheClear(state, FALSE);
   }
   CryptoDict_Free(dict);
   KeyLocatorUnlockState(state);
   return err;
}
