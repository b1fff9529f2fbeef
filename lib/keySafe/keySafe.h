/*
 * Key safe: one secret byte string (in practice a data key's export text)
 * sealed once per user key, so that any one of several passwords or keys
 * opens it.  The sealed copies form an access ring; a caller presents a user
 * ring and the first access key one of its user keys opens unlocks the safe.
 * Locking forgets the secret and keeps the sealed copies; access keys can be
 * added only while the safe is unlocked.
 *
 * Stored form (web module): a one-line crypto dictionary "key1", "key2", ...
 * whose values are the access keys' own one-line dictionaries:
 *   type=password:wrappedKey=<password-wrapped text>
 *   type=key:payload=<Base64 of the encrypt-with-MAC container>
 *
 * Errors are records compared by identity in the web module and integers in
 * the console, like CryptoError.  Failed calls leave outputs NULL/0.
 */
#ifndef QARSEN_KEYSAFE_KEYSAFE_H
#define QARSEN_KEYSAFE_KEYSAFE_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"
#include "crypto/crypto.h"

#ifdef QARSEN_WEB
#define KEYSAFE_ERROR_COUNT 9
struct KeySafeErrorRecord {
   int index;
};
typedef const struct KeySafeErrorRecord *KeySafeError;
extern const struct KeySafeErrorRecord KeySafeErrorRecords[KEYSAFE_ERROR_COUNT];

#define KEYSAFE_ERROR_SUCCESS       (&KeySafeErrorRecords[0])
#define KEYSAFE_ERROR_NOMEM         (&KeySafeErrorRecords[1])
#define KEYSAFE_ERROR_CRYPTO_ERROR  (&KeySafeErrorRecords[2])
#define KEYSAFE_ERROR_NEED_KEY      (&KeySafeErrorRecords[3])
#define KEYSAFE_ERROR_BAD_FORMAT    (&KeySafeErrorRecords[4])
#define KEYSAFE_ERROR_UNKNOWN_ERROR (&KeySafeErrorRecords[5])
#define KEYSAFE_ERROR_LOCKED        (&KeySafeErrorRecords[6])
#define KEYSAFE_ERROR_EMPTY         (&KeySafeErrorRecords[7])
#define KEYSAFE_ERROR_IO_ERROR      (&KeySafeErrorRecords[8])
#else
#define KEYSAFE_ERROR_COUNT 11
typedef int KeySafeError;
enum {
   KEYSAFE_ERROR_SUCCESS = 0,
   KEYSAFE_ERROR_NOMEM = 1,
   KEYSAFE_ERROR_CRYPTO_ERROR = 2,
   KEYSAFE_ERROR_NEED_KEY = 3,
   KEYSAFE_ERROR_BAD_FORMAT = 4,
   KEYSAFE_ERROR_UNKNOWN_ERROR = 5,
   KEYSAFE_ERROR_LOCKED = 6,
   KEYSAFE_ERROR_EMPTY = 7,
   KEYSAFE_ERROR_IO_ERROR = 8,
   KEYSAFE_ERROR_LOCATOR = 9,
   KEYSAFE_ERROR_BAD_PARAM = 10,
};
#endif

const char *KeySafeError_ToString(KeySafeError error);
#ifndef QARSEN_WEB
const char *KeySafeError_ToMsgString(KeySafeError error);
#endif
int KeySafeError_ToInteger(KeySafeError error);
/* Out-of-range values give KEYSAFE_ERROR_UNKNOWN_ERROR. */
KeySafeError KeySafeError_FromInteger(int value);

#ifdef QARSEN_WEB
typedef enum {
   KEYSAFE_ACCESSKEY_PASSWORD = 0,
   KEYSAFE_ACCESSKEY_KEY = 1,
} KeySafeAccessKeyType;

typedef enum {
   KEYSAFE_USERKEY_PASSWORD = 0,
   KEYSAFE_USERKEY_KEY = 1,
} KeySafeUserKeyType;

typedef struct KeySafe KeySafe;
typedef struct KeySafeAccessKey KeySafeAccessKey;
typedef struct KeySafeAccessRing KeySafeAccessRing;
typedef struct KeySafeUserKey KeySafeUserKey;
typedef struct KeySafeUserRing KeySafeUserRing;

/* A new unlocked safe with a copy of data, sealed for every user key. */
KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const void *data, size_t dataSize,
                            KeySafe **keySafe);
KeySafeError KeySafe_Clone(const KeySafe *oldKeySafe, KeySafe **newKeySafe);
/* NULL allowed; the data is zeroed. */
void KeySafe_Destroy(KeySafe *keySafe);
/* A locked safe from its stored form. */
KeySafeError KeySafe_Import(const void *input, size_t inputSize, KeySafe **keySafe);
/* NUL-terminated; KEYSAFE_ERROR_EMPTY without access keys. */
KeySafeError KeySafe_Export(const KeySafe *keySafe, char **output, size_t *outputSize);
KeySafeError KeySafe_Unlock(KeySafe *keySafe, KeySafeUserRing *userRing);
void KeySafe_Lock(KeySafe *keySafe);
/* Pointers into the safe; KEYSAFE_ERROR_LOCKED when locked. */
KeySafeError KeySafe_GetData(const KeySafe *keySafe, const uint8_t **data,
                             size_t *dataSize);
int KeySafe_AccessKeyCount(const KeySafe *keySafe);
KeySafeAccessKey *KeySafe_GetAccessKey(KeySafe *keySafe, int accessKeyIdx);
/* Later access keys move down by one. */
void KeySafe_DeleteAccessKey(KeySafe *keySafe, int accessKeyIdx);
KeySafeAccessKeyType KeySafeAccessKey_GetType(const KeySafeAccessKey *accessKey);
/* Stops at the first failure; access keys already added stay. */
KeySafeError KeySafe_AddAccessKeys(KeySafe *keySafe, KeySafeUserRing *userRing);
KeySafeError KeySafe_Seal(const void *data, size_t dataSize, char **output,
                          size_t *outputSize, KeySafeUserRing *userRing);
/* data is a heap copy the caller zeroes and frees. */
KeySafeError KeySafe_Unseal(const void *input, size_t inputSize, uint8_t **data,
                            size_t *dataSize, KeySafeUserRing *userRing);

/* User rings: order of addition is the order of trial. */
KeySafeError KeySafeUserRing_Create(KeySafeUserRing **userRing);
KeySafeError KeySafeUserRing_AddPassword(KeySafeUserRing *userRing, const char *password,
                                         size_t length);
/* The ring takes ownership of key. */
KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *userRing, CryptoKey *key);
Bool KeySafeUserRing_IsEmpty(const KeySafeUserRing *userRing);
void KeySafeUserRing_Destroy(KeySafeUserRing *userRing);

/* Building blocks. */
KeySafeError KeySafeAccessKeyClone(const KeySafeAccessKey *accessKey,
                                   KeySafeAccessKey **copy);
void KeySafeAccessKeyDestroy(KeySafeAccessKey *accessKey);
KeySafeError KeySafeAccessKeyImport(const char *input, KeySafeAccessKey **accessKey);
KeySafeError KeySafeAccessKeyExport(const KeySafeAccessKey *accessKey, char **output);

KeySafeError KeySafeAccessRingCreate(KeySafeAccessRing **accessRing);
KeySafeError KeySafeAccessRingClone(const KeySafeAccessRing *accessRing,
                                    KeySafeAccessRing **copy);
void KeySafeAccessRingDestroy(KeySafeAccessRing *accessRing);
KeySafeError KeySafeAccessRingImport(const void *input, size_t inputSize,
                                     KeySafeAccessRing **accessRing);
KeySafeError KeySafeAccessRingExport(const KeySafeAccessRing *accessRing, char **output,
                                     size_t *outputSize);
/* The first access key any user key opens; data is a heap copy. */
KeySafeError KeySafeAccessRingUnlock(const KeySafeAccessRing *accessRing,
                                     KeySafeUserRing *userRing, uint8_t **data,
                                     size_t *dataSize);
int KeySafeAccessRingCount(const KeySafeAccessRing *accessRing);
KeySafeAccessKey *KeySafeAccessRingGet(KeySafeAccessRing *accessRing, int index);
void KeySafeAccessRingDelete(KeySafeAccessRing *accessRing, int index);
/* Seals data for every user key, appending one access key each. */
KeySafeError KeySafeAccessRingAddUserRing(KeySafeAccessRing *accessRing,
                                          KeySafeUserRing *userRing, const void *data,
                                          size_t dataSize);
/* The ring takes ownership of accessKey. */
KeySafeError KeySafeAccessRingAddAccessKey(KeySafeAccessRing *accessRing,
                                           KeySafeAccessKey *accessKey);

KeySafeError KeySafeUserKeyFromPassword(const char *password, size_t length,
                                        KeySafeUserKey **userKey);
/* The user key takes ownership of key. */
KeySafeError KeySafeUserKeyFromKey(CryptoKey *key, KeySafeUserKey **userKey);
void KeySafeUserKeyDestroy(KeySafeUserKey *userKey);
/* Opens accessKey with the first user key that can; data is a heap copy. */
KeySafeError KeySafeUserRingUnlock(KeySafeUserRing *userRing,
                                   const KeySafeAccessKey *accessKey, uint8_t **data,
                                   size_t *dataSize);
/* Seals data for every user key into accessRing. */
KeySafeError KeySafeUserRingLock(KeySafeUserRing *userRing, const void *data,
                                 size_t dataSize, KeySafeAccessRing *accessRing);
/* Seals data for one user key, appending the access key to accessRing. */
KeySafeError KeySafeLock(const KeySafeUserKey *userKey, const void *data, size_t dataSize,
                         KeySafeAccessRing *accessRing);
/* KEYSAFE_ERROR_NEED_KEY when the user key does not open the access key. */
KeySafeError KeySafeUnlock(const KeySafeAccessKey *accessKey,
                           const KeySafeUserKey *userKey, uint8_t **data,
                           size_t *dataSize);
#else /* console */

/*
 * Console build: the safe is a list key locator whose entries are pairs,
 * each sealing the data under one user key's locator (see keyLocator.h);
 * the stored form is that list's text.  A user key is a locator, the key it
 * yields, and for passwords the password text.
 */
struct KeyLocator;
struct KeyLocatorState;

typedef struct KeySafe KeySafe;
typedef struct KeySafeUserRing KeySafeUserRing;

/* userRing may be NULL (no entries). */
KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const void *data, size_t dataSize,
                            KeySafe **keySafe);
KeySafeError KeySafe_Clone(const KeySafe *oldKeySafe, KeySafe **newKeySafe);
void KeySafe_Destroy(KeySafe *keySafe);
/* KEYSAFE_ERROR_LOCATOR for a text that is not a locator list. */
KeySafeError KeySafe_Import(const void *input, size_t inputSize, KeySafe **keySafe);
/* NUL-terminated; outputSize is its strlen.  KEYSAFE_ERROR_EMPTY without entries. */
KeySafeError KeySafe_Export(const KeySafe *keySafe, char **output, size_t *outputSize);
/* keyLocatorState (its key cache and resolver) or userRing may be NULL, not both. */
KeySafeError KeySafe_Unlock(struct KeyLocatorState *keyLocatorState, KeySafe *keySafe,
                            KeySafeUserRing *userRing);
void KeySafe_Lock(KeySafe *keySafe);
KeySafeError KeySafe_GetData(const KeySafe *keySafe, const uint8_t **data,
                             size_t *dataSize);
/* KEYSAFE_ERROR_LOCKED when locked. */
KeySafeError KeySafe_AddAccessKeys(KeySafe *keySafe, KeySafeUserRing *userRing);
/* The safe's list locator, owned by the safe. */
struct KeyLocator *KeySafe_GetLocator(const KeySafe *keySafe);
/* A user key for every entry whose key the state's cache holds. */
KeySafeError KeySafe_GetCachedUserRing(const KeySafe *keySafe,
                                       struct KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing **userRing);
/*
 * Imports and unlocks; with key, imports the unlocked data as a key (no
 * password).  At least one of keySafe and key must be requested; on failure
 * both are cleared.
 */
KeySafeError KeySafe_ImportUnlock(struct KeyLocatorState *keyLocatorState,
                                  const void *input, size_t inputSize,
                                  KeySafeUserRing *userRing, KeySafe **keySafe,
                                  CryptoKey **key);
/*
 * A safe for userRing holding the export text of *key (a new AES-128 key
 * when *key is NULL; freed again and reset on failure).  output and keySafe
 * are each optional.
 */
KeySafeError KeySafe_CreateForKey(KeySafeUserRing *userRing, CryptoKey **key,
                                  KeySafe **keySafe, char **output, size_t *outputSize);

KeySafeError KeySafeUserRing_Create(KeySafeUserRing **userRing);
/* password is NUL-terminated; a fresh password locator derives the key. */
KeySafeError KeySafeUserRing_AddPassword(KeySafeUserRing *userRing, const char *password);
KeySafeError KeySafeUserRing_AddPasswordWithState(KeySafeUserRing *userRing,
                                                  const char *password,
                                                  struct KeyLocatorState *keyLocatorState);
/* Takes a new reference; the caller keeps its own. */
KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *userRing, CryptoKey *key);
/*
 * A user key that seals and opens entries as locator (copied) with key (a
 * new reference), e.g. a role locator with the role's key.
 */
KeySafeError KeySafeUserRing_AddLocator(KeySafeUserRing *userRing,
                                        const struct KeyLocator *locator, CryptoKey *key);
Bool KeySafeUserRing_IsEmpty(const KeySafeUserRing *userRing);
int KeySafeUserRing_Count(const KeySafeUserRing *userRing);
/* A new reference; KEYSAFE_ERROR_BAD_PARAM outside 0..count-1. */
KeySafeError KeySafeUserRing_GetKey(const KeySafeUserRing *userRing, int index,
                                    CryptoKey **key);
/* Locators copied, keys referenced, password texts not copied. */
KeySafeError KeySafeUserRing_Clone(const KeySafeUserRing *userRing, KeySafeUserRing **copy);
KeySafeError KeySafeUserRing_Merge(KeySafeUserRing *userRing, const KeySafeUserRing *other);
void KeySafeUserRing_Destroy(KeySafeUserRing *userRing);
#endif

#endif
