/*
 * Key locators: creation, copying, lists and resolution to a key.
 *
 * Resolution works on a copy of the locator and replaces it step by step
 * (phrase -> rawkey, ldap/script/role -> the locator their resolver text
 * names) until a rawkey results.  Steps are limited so that a resolver that
 * leads back to itself cannot hang the caller.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/cryptoDict.h"
#include "keyLocator/keyLocator.h"
#include "keyLocator/keyLocatorInt.h"
#include "misc/base64.h"
#include "misc/panic.h"
#include "user/log.h"

#define MAX_RESOLUTION_STEPS 32
#define PHRASE_SALT_SIZE 16
#define PHRASE_ROUNDS 1000

/*
 * State.
 */
Bool KeyLocator_AllocState(KeyLocatorResolverFn resolver, void *resolverData,
                           KeyLocatorState **state)
{
   ASSERT(state != NULL);
   *state = NULL;
   KeyLocatorState *s = (KeyLocatorState *)calloc(1, sizeof *s);
   if (s == NULL) {
      return FALSE;
   }
   if (!SyncMutex_Init(&s->lock, NULL)) {
      free(s);
      return FALSE;
   }
   s->resolver = resolver;
   s->resolverData = resolverData;
   s->cacheEnabled = FALSE;
   DblLnkLst_Init(&s->cache);
   *state = s;
   return TRUE;
}

void KeyLocator_FreeState(KeyLocatorState *state)
{
   if (state == NULL) {
      return;
   }
   // Entries stay while the cache is disabled: enable it so Clear frees them.
   state->cacheEnabled = TRUE;
   KeyLocatorCache_Clear(state);
   SyncMutex_Destroy(&state->lock);
   free(state);
}

void KeyLocatorLockState(KeyLocatorState *state)
{
   ASSERT(state != NULL);
   SyncMutex_Lock(&state->lock);
   state->lockHeld = TRUE;
}

void KeyLocatorUnlockState(KeyLocatorState *state)
{
   ASSERT(state != NULL && state->lockHeld);
   state->lockHeld = FALSE;
   SyncMutex_Unlock(&state->lock);
}

/*
 * Creation.
 */
static Bool IsIndirectType(KeyLocatorType type)
{
   return type >= KEY_LOCATOR_PHRASE && type <= KEY_LOCATOR_ROLE;
}

KeyLocatorError KeyLocatorAlloc(KeyLocatorType type, KeyLocator **locator)
{
   ASSERT(locator != NULL);
   ASSERT(type >= KEY_LOCATOR_NULL && type <= KEY_LOCATOR_PAIR);
   *locator = NULL;
   KeyLocator *l = (KeyLocator *)calloc(1, sizeof *l);
   if (l == NULL) {
      return KEY_LOCATOR_ERROR_NOMEM;
   }
   DblLnkLst_Init(&l->links);
   l->type = type;
   if (IsIndirectType(type)) {
      l->u.indirect = (KeyLocatorIndirect *)calloc(1, sizeof *l->u.indirect);
      if (l->u.indirect == NULL) {
         free(l);
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      l->u.indirect->type = type;
   } else if (type == KEY_LOCATOR_PAIR) {
      l->u.pair = (KeyLocatorPair *)calloc(1, sizeof *l->u.pair);
      if (l->u.pair == NULL) {
         free(l);
         return KEY_LOCATOR_ERROR_NOMEM;
      }
   } else if (type == KEY_LOCATOR_LIST) {
      DblLnkLst_Init(&l->u.list);
   }
   *locator = l;
   return KEY_LOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreateNull(KeyLocator **locator)
{
   return KeyLocatorAlloc(KEY_LOCATOR_NULL, locator);
}

KeyLocatorError KeyLocator_CreateRawKey(CryptoKey *key, KeyLocator **locator)
{
   ASSERT(key != NULL);
   KeyLocatorError err = KeyLocatorAlloc(KEY_LOCATOR_RAWKEY, locator);
   if (err == KEY_LOCATOR_SUCCESS) {
      (*locator)->u.key = CryptoKey_Ref(key);
   }
   return err;
}

KeyLocatorError KeyLocator_CreateList(KeyLocator **locator)
{
   return KeyLocatorAlloc(KEY_LOCATOR_LIST, locator);
}

/* An indirect locator of type with a fresh uniqueId. */
static KeyLocatorError AllocIndirect(KeyLocatorType type, KeyLocator **locator)
{
   KeyLocatorError err = KeyLocatorAlloc(type, locator);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   uint8_t id[8];
   char *text = NULL;
   if (CryptoRandom_GetPrettyGoodRandomBytes(id, sizeof id) != CRYPTO_ERROR_SUCCESS) {
      err = KEY_LOCATOR_ERROR_CRYPTO;
   } else if (!Base64_EncodeAlloc(id, sizeof id, &text)) {
      err = KEY_LOCATOR_ERROR_NOMEM;
   } else {
      (*locator)->u.indirect->uniqueId = text;
   }
   if (err != KEY_LOCATOR_SUCCESS) {
      KeyLocator_Free(*locator);
      *locator = NULL;
   }
   return err;
}

KeyLocatorError KeyLocator_CreateLinkToPhrase(KeyLocator **locator)
{
   KeyLocatorError err = AllocIndirect(KEY_LOCATOR_PHRASE, locator);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   uint8_t salt[PHRASE_SALT_SIZE];
   CryptoDict *dict = NULL;
   char *text = NULL;
   size_t size = 0;
   if (CryptoRandom_GetPrettyGoodRandomBytes(salt, sizeof salt) != CRYPTO_ERROR_SUCCESS) {
      err = KEY_LOCATOR_ERROR_CRYPTO;
   } else if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      err = KEY_LOCATOR_ERROR_NOMEM;
   } else {
      CryptoDict_Set(dict, "pass2key", CryptoPass2Key_ToString(CryptoPass2Key_PBKDF2_HMAC_SHA_1));
      CryptoDict_Set(dict, "cipher", CryptoCipher_ToString(CryptoCipherAES_128));
      CryptoDict_SetUint32(dict, "rounds", PHRASE_ROUNDS);
      CryptoError cerr = CryptoDict_SetBase64(dict, "salt", salt, sizeof salt);
      if (CryptoDict_HadSetError(dict)) {
         err = KEY_LOCATOR_ERROR_NOMEM;
      } else if (cerr != CRYPTO_ERROR_SUCCESS) {
         err = KEY_LOCATOR_ERROR_CRYPTO;
      } else if ((cerr = CryptoDict_Export(dict, FALSE, &text, &size)) != CRYPTO_ERROR_SUCCESS) {
         err = cerr == CRYPTO_ERROR_NOMEM ? KEY_LOCATOR_ERROR_NOMEM : KEY_LOCATOR_ERROR_CRYPTO;
      }
   }
   CryptoDict_Free(dict);
   if (err != KEY_LOCATOR_SUCCESS) {
      KeyLocator_Free(*locator);
      *locator = NULL;
      return err;
   }
   (*locator)->u.indirect->params = (uint8_t *)text;
   (*locator)->u.indirect->paramsSize = (uint32_t)size;
   return KEY_LOCATOR_SUCCESS;
}

static Bool DupText(const char *in, char **out)
{
   *out = NULL;
   if (in == NULL) {
      return TRUE;
   }
   *out = strdup(in);
   return *out != NULL;
}

/* size bytes plus a NUL (so NUL-terminated texts stay terminated). */
static Bool DupBytes(const void *in, uint32_t size, uint8_t **out)
{
   *out = NULL;
   if (in == NULL) {
      return TRUE;
   }
   *out = (uint8_t *)malloc((size_t)size + 1);
   if (*out == NULL) {
      return FALSE;
   }
   memcpy(*out, in, size);
   (*out)[size] = 0;
   return TRUE;
}

KeyLocatorError KeyLocator_CreateLinkToLdap(const char *text1, const char *text2,
                                            int32_t number, Bool flag, const char *text3,
                                            KeyLocator **locator)
{
   ASSERT(text3 != NULL);
   KeyLocatorError err = AllocIndirect(KEY_LOCATOR_LDAP, locator);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   KeyLocatorIndirect *r = (*locator)->u.indirect;
   r->number = number;
   r->flag = flag;
   if (!DupText(text1, &r->text1) || !DupText(text2, &r->text2) ||
       !DupText(text3, &r->text3)) {
      KeyLocator_Free(*locator);
      *locator = NULL;
      return KEY_LOCATOR_ERROR_NOMEM;
   }
   return KEY_LOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreateLinkToScript(const char *name, const void *data,
                                              uint32_t dataSize, KeyLocator **locator)
{
   ASSERT(name != NULL);
   KeyLocatorError err = AllocIndirect(KEY_LOCATOR_SCRIPT, locator);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   KeyLocatorIndirect *r = (*locator)->u.indirect;
   if (!DupText(name, &r->name) || !DupBytes(data, dataSize, &r->data)) {
      KeyLocator_Free(*locator);
      *locator = NULL;
      return KEY_LOCATOR_ERROR_NOMEM;
   }
   r->dataSize = data != NULL ? dataSize : 0;
   return KEY_LOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreateLinkToRole(KeyLocatorRole role, KeyLocator **locator)
{
   KeyLocatorError err = AllocIndirect(KEY_LOCATOR_ROLE, locator);
   if (err == KEY_LOCATOR_SUCCESS) {
      (*locator)->u.indirect->role = role;
   }
   return err;
}

KeyLocatorError KeyLocator_CreatePair(const KeyLocator *locator, CryptoKey *key,
                                      const void *data, size_t dataSize, KeyLocator **pair)
{
   ASSERT(locator != NULL && key != NULL && pair != NULL);
   *pair = NULL;
   if (dataSize > UINT32_MAX - 4096) {
      return KEY_LOCATOR_ERROR_CRYPTO;
   }
   KeyLocator *p = NULL;
   KeyLocatorError err = KeyLocatorAlloc(KEY_LOCATOR_PAIR, &p);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   err = KeyLocator_Copy(locator, &p->u.pair->locator);
   if (err == KEY_LOCATOR_SUCCESS) {
      uint8_t *sealed = NULL;
      size_t sealedSize = 0;
      p->u.pair->mac = CryptoKeyedHash_HMAC_SHA_1;
      if (CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, data, dataSize, &sealed,
                                   &sealedSize) != CRYPTO_ERROR_SUCCESS) {
         err = KEY_LOCATOR_ERROR_CRYPTO;
      } else {
         p->u.pair->data = sealed;
         p->u.pair->dataSize = (uint32_t)sealedSize;
      }
   }
   if (err != KEY_LOCATOR_SUCCESS) {
      KeyLocator_Free(p);
      return err;
   }
   *pair = p;
   return KEY_LOCATOR_SUCCESS;
}

/*
 * Copy, free, inspect.
 */
static KeyLocatorError CopyIndirect(const KeyLocatorIndirect *in, KeyLocatorIndirect *out)
{
   out->type = in->type;
   out->number = in->number;
   out->flag = in->flag;
   out->role = in->role;
   out->paramsSize = in->params != NULL ? in->paramsSize : 0;
   out->dataSize = in->data != NULL ? in->dataSize : 0;
   if (!DupText(in->uniqueId, &out->uniqueId) ||
       !DupBytes(in->params, in->paramsSize, &out->params) ||
       !DupText(in->text1, &out->text1) || !DupText(in->text2, &out->text2) ||
       !DupText(in->text3, &out->text3) || !DupText(in->name, &out->name) ||
       !DupBytes(in->data, in->dataSize, &out->data)) {
      return KEY_LOCATOR_ERROR_NOMEM;
   }
   return KEY_LOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_Copy(const KeyLocator *locator, KeyLocator **copy)
{
   ASSERT(locator != NULL && copy != NULL);
   *copy = NULL;
   KeyLocator *c = NULL;
   KeyLocatorError err = KeyLocatorAlloc(locator->type, &c);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   switch (locator->type) {
   case KEY_LOCATOR_NULL:
      break;
   case KEY_LOCATOR_RAWKEY:
      c->u.key = CryptoKey_Ref(locator->u.key);
      break;
   case KEY_LOCATOR_PHRASE:
   case KEY_LOCATOR_LDAP:
   case KEY_LOCATOR_SCRIPT:
   case KEY_LOCATOR_ROLE:
      err = CopyIndirect(locator->u.indirect, c->u.indirect);
      break;
   case KEY_LOCATOR_PAIR: {
      const KeyLocatorPair *in = locator->u.pair;
      KeyLocatorPair *out = c->u.pair;
      out->mac = in->mac;
      if (in->locator != NULL) {
         err = KeyLocator_Copy(in->locator, &out->locator);
      }
      if (err == KEY_LOCATOR_SUCCESS && in->data != NULL) {
         if (DupBytes(in->data, in->dataSize, &out->data)) {
            out->dataSize = in->dataSize;
         } else {
            err = KEY_LOCATOR_ERROR_NOMEM;
         }
      }
      break;
   }
   case KEY_LOCATOR_LIST:
      for (KeyLocator *m = KeyLocator_FirstListItem(locator);
           m != NULL && err == KEY_LOCATOR_SUCCESS; m = KeyLocator_NextListItem(locator, m)) {
         KeyLocator *mc = NULL;
         err = KeyLocator_Copy(m, &mc);
         if (err == KEY_LOCATOR_SUCCESS) {
            KeyLocator_AppendListItem(c, mc);
         }
      }
      break;
   default:
      NOT_REACHED();
   }
   if (err != KEY_LOCATOR_SUCCESS) {
      KeyLocator_Free(c);
      return err;
   }
   *copy = c;
   return KEY_LOCATOR_SUCCESS;
}

static void FreeIndirect(KeyLocatorIndirect *r)
{
   free(r->uniqueId);
   Util_ZeroFree(r->params, r->paramsSize);
   free(r->text1);
   free(r->text2);
   free(r->text3);
   free(r->name);
   Util_ZeroFree(r->data, r->dataSize);
   free(r);
}

void KeyLocator_Free(KeyLocator *locator)
{
   if (locator == NULL) {
      return;
   }
   switch (locator->type) {
   case KEY_LOCATOR_NULL:
      break;
   case KEY_LOCATOR_RAWKEY:
      CryptoKey_Free(locator->u.key);
      break;
   case KEY_LOCATOR_PHRASE:
   case KEY_LOCATOR_LDAP:
   case KEY_LOCATOR_SCRIPT:
   case KEY_LOCATOR_ROLE:
      FreeIndirect(locator->u.indirect);
      break;
   case KEY_LOCATOR_PAIR:
      KeyLocator_Free(locator->u.pair->locator);
      free(locator->u.pair->data);
      free(locator->u.pair);
      break;
   case KEY_LOCATOR_LIST: {
      DblLnkLst_Links *cur, *next;
      DblLnkLst_ForEachSafe(cur, next, &locator->u.list) {
         DblLnkLst_Unlink1(cur);
         KeyLocator_Free(DblLnkLst_Container(cur, KeyLocator, links));
      }
      break;
   }
   default:
      NOT_REACHED();
   }
   DblLnkLst_Unlink1(&locator->links);
   free(locator);
}

KeyLocatorType KeyLocator_GetType(const KeyLocator *locator)
{
   ASSERT(locator != NULL);
   return locator->type;
}

KeyLocatorClass KeyLocator_GetClass(const KeyLocator *locator)
{
   ASSERT(locator != NULL);
   if (IsIndirectType(locator->type)) {
      return KEY_LOCATOR_CLASS_INDIRECT;
   }
   return locator->type == KEY_LOCATOR_LIST || locator->type == KEY_LOCATOR_PAIR
             ? KEY_LOCATOR_CLASS_COMPOUND
             : KEY_LOCATOR_CLASS_ATOMIC;
}

KeyLocatorIndirect *KeyLocator_GetIndirect(const KeyLocator *locator)
{
   ASSERT(locator != NULL);
   return IsIndirectType(locator->type) ? locator->u.indirect : NULL;
}

KeyLocatorPair *KeyLocator_GetPair(const KeyLocator *locator)
{
   ASSERT(locator != NULL);
   return locator->type == KEY_LOCATOR_PAIR ? locator->u.pair : NULL;
}

KeyLocatorError KeyLocator_GetRawKey(const KeyLocator *locator, CryptoKey **key)
{
   ASSERT(locator != NULL && key != NULL);
   if (locator->type != KEY_LOCATOR_RAWKEY) {
      *key = NULL;
      return KEY_LOCATOR_ERROR_WRONG_TYPE;
   }
   *key = CryptoKey_Ref(locator->u.key);
   return KEY_LOCATOR_SUCCESS;
}

/*
 * Lists.
 */
static Bool IsList(const KeyLocator *l)
{
   ASSERT(l != NULL);
   return l->type == KEY_LOCATOR_LIST;
}

static KeyLocator *Member(const KeyLocator *list, const DblLnkLst_Links *links)
{
   return links == &list->u.list ? NULL
                                 : DblLnkLst_Container((DblLnkLst_Links *)links, KeyLocator,
                                                       links);
}

Bool KeyLocator_IsEmptyList(const KeyLocator *list)
{
   return IsList(list) && DblLnkLst_IsEmpty(&list->u.list);
}

KeyLocator *KeyLocator_FirstListItem(const KeyLocator *list)
{
   return IsList(list) ? Member(list, list->u.list.next) : NULL;
}

KeyLocator *KeyLocator_LastListItem(const KeyLocator *list)
{
   return IsList(list) ? Member(list, list->u.list.prev) : NULL;
}

KeyLocator *KeyLocator_NextListItem(const KeyLocator *list, const KeyLocator *item)
{
   ASSERT(item != NULL);
   return IsList(list) ? Member(list, item->links.next) : NULL;
}

KeyLocator *KeyLocator_PrevListItem(const KeyLocator *list, const KeyLocator *item)
{
   ASSERT(item != NULL);
   return IsList(list) ? Member(list, item->links.prev) : NULL;
}

Bool KeyLocator_RemoveListItem(KeyLocator *list, KeyLocator *item)
{
   if (!IsList(list)) {
      return FALSE;
   }
   ASSERT(item != NULL);
   DblLnkLst_Unlink1(&item->links);
   return TRUE;
}

Bool KeyLocator_InsertListItemAfter(KeyLocator *list, KeyLocator *item, KeyLocator *newItem)
{
   if (!IsList(list)) {
      return FALSE;
   }
   ASSERT(item != NULL && newItem != NULL);
   DblLnkLst_LinkFirst(&item->links, &newItem->links);
   return TRUE;
}

Bool KeyLocator_InsertListItemBefore(KeyLocator *list, KeyLocator *item, KeyLocator *newItem)
{
   if (!IsList(list)) {
      return FALSE;
   }
   ASSERT(item != NULL && newItem != NULL);
   DblLnkLst_LinkLast(&item->links, &newItem->links);
   return TRUE;
}

Bool KeyLocator_PrependListItem(KeyLocator *list, KeyLocator *newItem)
{
   if (!IsList(list)) {
      return FALSE;
   }
   ASSERT(newItem != NULL);
   DblLnkLst_LinkFirst(&list->u.list, &newItem->links);
   return TRUE;
}

Bool KeyLocator_AppendListItem(KeyLocator *list, KeyLocator *newItem)
{
   if (!IsList(list)) {
      return FALSE;
   }
   ASSERT(newItem != NULL);
   DblLnkLst_LinkLast(&list->u.list, &newItem->links);
   return TRUE;
}

/*
 * Resolution.
 */
static KeyLocatorError ResolvePhrase(const KeyLocatorIndirect *r, const char *phrase,
                                     size_t phraseSize, KeyLocator **result)
{
   CryptoDict *dict = NULL;
   if (r->params == NULL ||
       CryptoDict_CreateAndImport(r->params, r->paramsSize, &dict) != CRYPTO_ERROR_SUCCESS) {
      return KEY_LOCATOR_ERROR_CRYPTO;
   }
   const CryptoPass2Key *p2k = NULL;
   const CryptoCipher *cipher = NULL;
   uint32_t rounds = 0;
   uint8_t *salt = NULL;
   size_t saltSize = 0;
   CryptoKey *key = NULL;
   KeyLocatorError err = KEY_LOCATOR_ERROR_CRYPTO;
   if (CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"), &p2k) == CRYPTO_ERROR_SUCCESS &&
       CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher) == CRYPTO_ERROR_SUCCESS &&
       CryptoCipher_GetType(cipher) == CRYPTO_CIPHER_SYMMETRIC &&
       CryptoDict_GetUint32(dict, "rounds", &rounds) == CRYPTO_ERROR_SUCCESS &&
       (int)rounds > 0 && (int)rounds <= Crypto_GetMaxUnwrapRounds() &&
       CryptoDict_GetBase64(dict, "salt", &salt, &saltSize) == CRYPTO_ERROR_SUCCESS &&
       CryptoPass2Key_MakeKey(p2k, cipher, (int)rounds, phrase, phraseSize, &salt, &saltSize,
                              &key) == CRYPTO_ERROR_SUCCESS) {
      err = KeyLocator_CreateRawKey(key, result);
      CryptoKey_Free(key);
   }
   Util_ZeroFree(salt, saltSize);
   CryptoDict_Free(dict);
   return err;
}

/* One resolution step of an indirect locator. */
static KeyLocatorError ResolveIndirect(KeyLocatorState *state, const KeyLocator *locator,
                                       KeyLocatorResolverFn resolver, void *resolverData,
                                       KeyLocator **result)
{
   *result = NULL;
   if (!IsIndirectType(locator->type)) {
      return KEY_LOCATOR_ERROR_WRONG_TYPE;
   }
   if (resolver == NULL && state != NULL) {
      resolver = state->resolver;
      resolverData = state->resolverData;
   }
   if (resolver == NULL) {
      return KEY_LOCATOR_ERROR_NO_RESOLVER;
   }
   char *buf = NULL;
   size_t size = 0;
   if (!resolver(state, resolverData, locator->u.indirect, &buf, &size)) {
      return KEY_LOCATOR_ERROR_RESOLVER_FAILED;
   }
   KeyLocatorError err;
   if (locator->type == KEY_LOCATOR_PHRASE) {
      err = ResolvePhrase(locator->u.indirect, buf, size, result);
      Util_ZeroFree(buf, size);
      return err;
   }
   if (buf == NULL || size == 0 || buf[size - 1] == '\0') {
      err = KEY_LOCATOR_ERROR_BAD_TEXT;
   } else {
      err = KeyLocator_Import(buf, result);
   }
   Util_ZeroFree(buf, size);
   return err;
}

KeyLocatorError KeyLocator_GetKey(KeyLocatorState *state, const KeyLocator *locator,
                                  Bool useCache, KeyLocatorResolverFn resolver,
                                  void *resolverData, CryptoKey **key)
{
   ASSERT(locator != NULL && key != NULL);
   *key = NULL;
   Bool cacheable = state != NULL && useCache && IsIndirectType(locator->type);
   if (cacheable) {
      KeyLocatorLockState(state);
      CryptoKey *cached = KeyLocatorCacheFind(state, FALSE, locator->u.indirect->uniqueId);
      if (cached != NULL) {
         *key = CryptoKey_Ref(cached);
      }
      KeyLocatorUnlockState(state);
      if (*key != NULL) {
         return KEY_LOCATOR_SUCCESS;
      }
   }
   KeyLocator *current = NULL;
   KeyLocatorError err = KeyLocator_Copy(locator, &current);
   for (int step = 0; err == KEY_LOCATOR_SUCCESS; step++) {
      if (current->type == KEY_LOCATOR_RAWKEY) {
         *key = CryptoKey_Ref(current->u.key);
         if (cacheable) {
            KeyLocatorCacheAdd(state, TRUE, locator->u.indirect->uniqueId, *key);
         }
         break;
      }
      if (step == MAX_RESOLUTION_STEPS) {
         Log("KeyLocator_GetKey: no key after %d resolution steps\n", step);
         err = KEY_LOCATOR_ERROR_BAD_TEXT;
         break;
      }
      KeyLocator *next = NULL;
      err = ResolveIndirect(state, current, resolver, resolverData, &next);
      if (err == KEY_LOCATOR_SUCCESS) {
         KeyLocator_Free(current);
         current = next;
      }
   }
   KeyLocator_Free(current);
   return err;
}

KeyLocatorError KeyLocator_UnwrapPair(KeyLocatorState *state, const KeyLocator *pair,
                                      CryptoKey *key, Bool useCache, uint8_t **data,
                                      size_t *size)
{
   ASSERT(pair != NULL && key != NULL && data != NULL && size != NULL);
   *data = NULL;
   *size = 0;
   if (pair->type != KEY_LOCATOR_PAIR) {
      return KEY_LOCATOR_ERROR_WRONG_TYPE;
   }
   const KeyLocatorPair *p = pair->u.pair;
   if (p->mac == NULL || p->data == NULL ||
       CryptoKey_DecryptWithMAC(key, p->mac, p->data, p->dataSize, data, size) !=
          CRYPTO_ERROR_SUCCESS) {
      return KEY_LOCATOR_ERROR_CRYPTO;
   }
   if (state != NULL && useCache && p->locator != NULL &&
       IsIndirectType(p->locator->type)) {
      KeyLocatorCacheAdd(state, TRUE, p->locator->u.indirect->uniqueId, key);
   }
   return KEY_LOCATOR_SUCCESS;
}
