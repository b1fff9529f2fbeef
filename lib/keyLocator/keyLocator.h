/*
 * Key locators: where a cryptographic key comes from, without holding it in
 * the clear unless meant to.  Locators form small owned trees: atomic ones
 * (null, rawkey) hold nothing or a key reference; indirect ones (phrase,
 * ldap, script, role) stand for a key that a caller-supplied resolver
 * provides; compound ones group locators (list) or seal data under the key
 * of another locator (pair).  A key safe is a list of pairs.
 *
 * A KeyLocatorState carries the resolver and a cache of the keys indirect
 * locators resolved to, by uniqueId (at most 50, oldest evicted first), that
 * can be exported to text and imported again.
 *
 * Text form (KeyLocator_Export/Import), one line:
 *   qarsen:key/<type>/<fields...>, fields separated by '/', list and pair
 *   bodies in parentheses with ',' between members; every byte of a field
 *   that is not an ASCII letter or digit is written %xx (lower case);
 *   "<QARSEN-NULL>" marks an absent and "<QARSEN-EMPTYSTRING>" an empty value.
 * The keys of rawkey locators and of cache exports are wrapped with the
 * key-wrapping password, a setting that every writer and reader must share.
 *
 * Console build only (keys are shared by reference).  Results are
 * KeyLocatorError values; on failure out-parameters are NULL.
 */
#ifndef QARSEN_KEYLOCATOR_KEYLOCATOR_H
#define QARSEN_KEYLOCATOR_KEYLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/crypto.h"
#include "misc/basicTypes.h"
#include "misc/dbllnklst.h"
#include "sync/sync.h"

typedef enum {
   KEY_LOCATOR_NULL = 1,
   KEY_LOCATOR_RAWKEY = 2,
   KEY_LOCATOR_PHRASE = 3,
   KEY_LOCATOR_LDAP = 4,
   KEY_LOCATOR_SCRIPT = 5,
   KEY_LOCATOR_ROLE = 6,
   KEY_LOCATOR_LIST = 7,
   KEY_LOCATOR_PAIR = 8,
} KeyLocatorType;

typedef enum {
   KEY_LOCATOR_CLASS_ATOMIC = 0,
   KEY_LOCATOR_CLASS_INDIRECT = 1,
   KEY_LOCATOR_CLASS_COMPOUND = 2,
} KeyLocatorClass;

typedef enum {
   KEY_LOCATOR_ROLE_OBFUSCATION = 0,
   KEY_LOCATOR_ROLE_ADMIN_IDENT = 1,
   KEY_LOCATOR_ROLE_ADMIN_RECOVERY = 2,
} KeyLocatorRole;

typedef int32_t KeyLocatorError;
enum {
   KEY_LOCATOR_SUCCESS = 0,
   KEY_LOCATOR_ERROR_NOMEM = 1,
   KEY_LOCATOR_ERROR_RESOLVER_FAILED = 2,
   KEY_LOCATOR_ERROR_CACHE_DISABLED = 3,
   KEY_LOCATOR_ERROR_CACHE_DUPLICATE = 4,
   KEY_LOCATOR_ERROR_BAD_CACHE = 5,
   KEY_LOCATOR_ERROR_WRONG_TYPE = 6,
   KEY_LOCATOR_ERROR_BAD_TEXT = 7,
   KEY_LOCATOR_ERROR_CRYPTO = 10,
   KEY_LOCATOR_ERROR_NO_RESOLVER = 12,
};

#define KEY_LOCATOR_CACHE_MAX 50

typedef struct KeyLocator KeyLocator;

/* The record of an indirect locator, handed to the resolver. */
typedef struct KeyLocatorIndirect {
   KeyLocatorType type;
   char *uniqueId;           /* 12 Base64 characters of 8 random bytes */
   /* phrase: crypto-dictionary text with pass2key, cipher, rounds, salt */
   uint8_t *params;
   uint32_t paramsSize;
   /* ldap: stored and handed to the resolver, no meaning here */
   char *text1;              /* may be NULL */
   char *text2;              /* may be NULL */
   int32_t number;
   Bool flag;
   char *text3;              /* required */
   /* script */
   char *name;               /* required */
   uint8_t *data;            /* may be NULL */
   uint32_t dataSize;
   /* role */
   KeyLocatorRole role;
} KeyLocatorIndirect;

typedef struct KeyLocatorPair {
   KeyLocator *locator;      /* where the wrapping key comes from (owned) */
   const CryptoKeyedHash *mac;
   uint8_t *data;            /* CryptoKey_EncryptWithMAC output (owned) */
   uint32_t dataSize;
} KeyLocatorPair;

struct KeyLocator {
   DblLnkLst_Links links;    /* membership in a list; self-linked otherwise */
   KeyLocatorType type;
   union {
      CryptoKey *key;                 /* rawkey: one reference */
      KeyLocatorIndirect *indirect;   /* phrase, ldap, script, role */
      KeyLocatorPair *pair;           /* pair */
      DblLnkLst_Links list;           /* list: head of the members */
   } u;
};

typedef struct KeyLocatorState KeyLocatorState;

/*
 * Supplies what an indirect locator stands for: for "phrase" the pass phrase
 * (size bytes), for the others a NUL-terminated key-locator text (size
 * without the NUL).  The buffer becomes the library's (heap, wiped and
 * freed).  FALSE: could not or would not supply it.
 */
typedef Bool (*KeyLocatorResolverFn)(KeyLocatorState *state, void *resolverData,
                                     const KeyLocatorIndirect *record, char **buffer,
                                     size_t *size);

struct KeyLocatorState {
   SyncMutex lock;
   Bool lockHeld;
   KeyLocatorResolverFn resolver;
   void *resolverData;
   Bool cacheEnabled;
   int32_t cacheCount;
   DblLnkLst_Links cache;    /* newest first */
};

/* State. */
Bool KeyLocator_AllocState(KeyLocatorResolverFn resolver, void *resolverData,
                           KeyLocatorState **state);
void KeyLocator_FreeState(KeyLocatorState *state);
void KeyLocatorLockState(KeyLocatorState *state);
void KeyLocatorUnlockState(KeyLocatorState *state);

/* Creation. */
KeyLocatorError KeyLocatorAlloc(KeyLocatorType type, KeyLocator **locator);
KeyLocatorError KeyLocator_CreateNull(KeyLocator **locator);
/* Holds a new reference to key. */
KeyLocatorError KeyLocator_CreateRawKey(CryptoKey *key, KeyLocator **locator);
/* PBKDF2-HMAC-SHA-1, AES-128, 1000 rounds, a fresh 16-byte salt. */
KeyLocatorError KeyLocator_CreateLinkToPhrase(KeyLocator **locator);
KeyLocatorError KeyLocator_CreateLinkToLdap(const char *text1, const char *text2,
                                            int32_t number, Bool flag, const char *text3,
                                            KeyLocator **locator);
KeyLocatorError KeyLocator_CreateLinkToScript(const char *name, const void *data,
                                              uint32_t dataSize, KeyLocator **locator);
KeyLocatorError KeyLocator_CreateLinkToRole(KeyLocatorRole role, KeyLocator **locator);
/* A pair of a copy of locator and data sealed under key with HMAC-SHA-1. */
KeyLocatorError KeyLocator_CreatePair(const KeyLocator *locator, CryptoKey *key,
                                      const void *data, size_t dataSize, KeyLocator **pair);
KeyLocatorError KeyLocator_CreateList(KeyLocator **locator);

/* Copy, free, inspect. */
KeyLocatorError KeyLocator_Copy(const KeyLocator *locator, KeyLocator **copy);
void KeyLocator_Free(KeyLocator *locator);
KeyLocatorType KeyLocator_GetType(const KeyLocator *locator);
KeyLocatorClass KeyLocator_GetClass(const KeyLocator *locator);
KeyLocatorIndirect *KeyLocator_GetIndirect(const KeyLocator *locator);
KeyLocatorPair *KeyLocator_GetPair(const KeyLocator *locator);
/* A new reference to a rawkey's key; KEY_LOCATOR_ERROR_WRONG_TYPE otherwise. */
KeyLocatorError KeyLocator_GetRawKey(const KeyLocator *locator, CryptoKey **key);

/* Lists: FALSE/NULL when the first argument is not a list; members are owned. */
Bool KeyLocator_IsEmptyList(const KeyLocator *list);
KeyLocator *KeyLocator_FirstListItem(const KeyLocator *list);
KeyLocator *KeyLocator_LastListItem(const KeyLocator *list);
KeyLocator *KeyLocator_NextListItem(const KeyLocator *list, const KeyLocator *item);
KeyLocator *KeyLocator_PrevListItem(const KeyLocator *list, const KeyLocator *item);
/* The caller owns item afterwards. */
Bool KeyLocator_RemoveListItem(KeyLocator *list, KeyLocator *item);
Bool KeyLocator_InsertListItemAfter(KeyLocator *list, KeyLocator *item, KeyLocator *newItem);
Bool KeyLocator_InsertListItemBefore(KeyLocator *list, KeyLocator *item, KeyLocator *newItem);
Bool KeyLocator_PrependListItem(KeyLocator *list, KeyLocator *newItem);
Bool KeyLocator_AppendListItem(KeyLocator *list, KeyLocator *newItem);

/*
 * Resolution.  GetKey follows indirect locators through the resolver
 * (resolver, or the state's when NULL) until a rawkey results; with a state
 * and useCache, the key cache is consulted first and filled afterwards.
 */
KeyLocatorError KeyLocator_GetKey(KeyLocatorState *state, const KeyLocator *locator,
                                  Bool useCache, KeyLocatorResolverFn resolver,
                                  void *resolverData, CryptoKey **key);
/* Opens a pair with the key of its locator; caches it under an indirect locator. */
KeyLocatorError KeyLocator_UnwrapPair(KeyLocatorState *state, const KeyLocator *pair,
                                      CryptoKey *key, Bool useCache, uint8_t **data,
                                      size_t *size);

/* Text form. */
KeyLocatorError KeyLocator_Export(const KeyLocator *locator, char **text);
KeyLocatorError KeyLocator_Import(const char *text, KeyLocator **locator);

/* Key cache. */
void KeyLocatorCache_Enable(KeyLocatorState *state);
void KeyLocatorCache_Disable(KeyLocatorState *state);
void KeyLocatorCache_Clear(KeyLocatorState *state);
void KeyLocatorCacheClear(KeyLocatorState *state, Bool lockIt);
/* The cached key (no new reference) or NULL; ids compare without case. */
CryptoKey *KeyLocatorCacheFind(KeyLocatorState *state, Bool lockIt, const char *uniqueId);
KeyLocatorError KeyLocatorCacheAdd(KeyLocatorState *state, Bool lockIt,
                                   const char *uniqueId, CryptoKey *key);
KeyLocatorError KeyLocatorCache_Export(KeyLocatorState *state, char **text, size_t *size);
KeyLocatorError KeyLocatorCache_Import(KeyLocatorState *state, const char *text,
                                       size_t size);

/* Setting: the key-wrapping password (38-character GUID form); NULL restores
 * the default. */
void KeyLocator_SetKeyWrappingPassword(const char *password);
const char *KeyLocator_GetKeyWrappingPassword(void);

#endif
