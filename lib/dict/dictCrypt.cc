/*
 * Encrypted dictionaries.  Everything but the leading comments and the plain
 * entries is stored as two entries: "encryption.keySafe" (the exported key
 * safe that seals the data key) and "encryption.data" (Base64 of the
 * encrypt-with-MAC container of the text).  The plain text, the data key and
 * the decrypted bytes are zeroed before release.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "dict/dictInt.h"
#include "keySafe/keySafe.h"
#include "misc/base64.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Moves a dictionary between its locked form, two entries holding a sealed key and sealed text,
// and its open form, where dict->keySafe and dict->key are set and the entries are readable.
// Dictionary_Unlock opens the safe, decrypts the text and feeds it back through
// DictionaryReadText; DictionaryEncryptData does the reverse when a file is written.
// Dictionary_Rekey swaps the keys or drops them. A non-NULL dict->keySafe is what marks a
// dictionary as open and to be encrypted on the next write. The two static helpers hide the
// difference between the web build and the others.
#define DICT_KEYSAFE_NAME "encryption.keySafe"
#define DICT_DATA_NAME "encryption.data"

/*
 * Drops the two encryption entries and their lines.  The plain part of the
 * file (leading comments, version and plain-text entries) stays: those lines
 * are not inside the encrypted text, so removing them would lose them.
 */
static void
RemoveEncryptionEntries(Dictionary *dict)
{
   Dictionary_Unset(dict, DICT_KEYSAFE_NAME);
   Dictionary_Unset(dict, DICT_DATA_NAME);
}

#ifdef QARSEN_WEB

/* The web module's key safe opens with a user ring only. */
static KeySafeError
SafeImportUnlock(struct KeyLocatorState *, const char *text, size_t len,
                 KeySafeUserRing *userRing, KeySafe **safe, CryptoKey **key)
{
   *safe = NULL;
   *key = NULL;
   // The locator state is ignored here, so without a ring there is nothing to open the safe with,
   // and the text is not even parsed.
   if (userRing == NULL) {
      return KEYSAFE_ERROR_NEED_KEY;
   }
   KeySafe *s = NULL;
   // Each step runs only if the one before it succeeded: import, unlock, fetch the data, import
   // the key. On success the caller owns both *safe and *key; on failure both are NULL.
   KeySafeError err = KeySafe_Import(text, len, &s);
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafe_Unlock(s, userRing);
   }
   const uint8_t *data = NULL;
   size_t size = 0;
   if (err == KEYSAFE_ERROR_SUCCESS) {
      err = KeySafe_GetData(s, &data, &size);
   }
   // The safe's data is a key exported without a password, as SafeCreateForKey stores it; the safe
   // itself is its protection.
   if (err == KEYSAFE_ERROR_SUCCESS &&
       CryptoKey_Import(data, size, NULL, key) != CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO_ERROR;
      *key = NULL;
   }
   if (err != KEYSAFE_ERROR_SUCCESS) {
      KeySafe_Destroy(s);
      return err;
   }
   *safe = s;
   return err;
}

static KeySafeError
SafeCreateForKey(KeySafeUserRing *userRing, CryptoKey **key, KeySafe **safe)
{
   *safe = NULL;
   // Remembers who made the key: on failure a key generated here is freed and *key reset, while a
   // key the caller passed in stays the caller's.
   Bool generated = FALSE;
   if (*key == NULL) {
      if (CryptoKey_Generate(CryptoCipherAES_128, key) != CRYPTO_ERROR_SUCCESS) {
         *key = NULL;
         return KEYSAFE_ERROR_CRYPTO_ERROR;
      }
      generated = TRUE;
   }
   char *text = NULL;
   size_t size = 0;
   KeySafeError err = KEYSAFE_ERROR_CRYPTO_ERROR;
   if (CryptoKey_Export(*key, NULL, &text, &size) == CRYPTO_ERROR_SUCCESS) {
      err = KeySafe_Create(userRing, text, size, safe);
      Util_ZeroFree(text, size);
   }
   if (err != KEYSAFE_ERROR_SUCCESS && generated) {
      CryptoKey_Free(*key);
      *key = NULL;
   }
   return err;
}

#else

static KeySafeError
SafeImportUnlock(struct KeyLocatorState *state, const char *text, size_t len,
                 KeySafeUserRing *userRing, KeySafe **safe, CryptoKey **key)
{
   return KeySafe_ImportUnlock(state, text, len, userRing, safe, key);
}

static KeySafeError
SafeCreateForKey(KeySafeUserRing *userRing, CryptoKey **key, KeySafe **safe)
{
   return KeySafe_CreateForKey(userRing, key, safe, NULL, NULL);
}

#endif

void
DictionaryReleaseKeys(Dictionary *dict)
{
   // Both pointers are reset, so the dictionary no longer counts as open and a later write leaves
   // it unencrypted.
   KeySafe_Destroy(dict->keySafe);
   dict->keySafe = NULL;
   if (dict->key != NULL) {
      CryptoKey_Free(dict->key);
      dict->key = NULL;
   }
}

Bool
DictionaryEncryptData(Dictionary *dict, const char *data, size_t size, std::string *out)
{
   // The dictionary must be open. The sealed text is Base64 encoded so that it fits on one line as
   // an entry's value.
   ASSERT(dict->keySafe != NULL && dict->key != NULL);
   uint8_t *sealed = NULL;
   size_t sealedSize = 0;
   CryptoError cerr = CryptoKey_EncryptWithMAC(dict->key, CryptoKeyedHash_HMAC_SHA_1, data,
                                               size, &sealed, &sealedSize);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Warning("DictionaryEncryptData: error encrypting data: %s.\n", CryptoError_ToString(cerr));
      return FALSE;
   }
   char *b64 = NULL;
   Bool ok = Base64_EncodeAlloc(sealed, sealedSize, &b64);
   free(sealed);
   ASSERT_MEM_ALLOC(ok);

   char *safeText = NULL;
   size_t safeSize = 0;
   KeySafeError kerr = KeySafe_Export(dict->keySafe, &safeText, &safeSize);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      Warning("DictionaryEncryptData: error exporting key safe: %s.\n",
              KeySafeError_ToString(kerr));
      free(b64);
      return FALSE;
   }
   // out is touched only once both parts are ready, so a FALSE result leaves it as it was.
   out->clear();
   DictionaryAppendLine(out, DICT_KEYSAFE_NAME, safeText);
   DictionaryAppendLine(out, DICT_DATA_NAME, b64);
   free(safeText);
   free(b64);
   return TRUE;
}

Bool
Dictionary_Unlock(Dictionary *dict, struct KeyLocatorState *keyLocatorState,
                  struct KeySafeUserRing *userRing, int defaultLevel)
{
   ASSERT(dict != NULL);
   // Nothing to do counts as success: the dictionary is already open or was never encrypted.
   if (dict->keySafe != NULL || !Dictionary_IsDefined(dict, DICT_KEYSAFE_NAME)) {
      return TRUE;
   }
   // With no means to open the safe, the result is FALSE without a warning, and the encrypted
   // entries stay for a later attempt.
   if (keyLocatorState == NULL && userRing == NULL) {
      return FALSE;
   }
   const char *noText = NULL;
   const char *safeText = Dictionary_Get(dict, &noText, DICT_STRING, DICT_KEYSAFE_NAME)->stringValue;
   KeySafe *safe = NULL;
   CryptoKey *key = NULL;
   if (safeText == NULL ||
       SafeImportUnlock(keyLocatorState, safeText, strlen(safeText), userRing, &safe, &key) !=
          KEYSAFE_ERROR_SUCCESS) {
      return FALSE;
   }
   dict->keySafe = safe;
   dict->key = key;

   // A safe without data means there was no sealed text. The safe now lives in dict->keySafe,
   // which a write exports again, so its entry is dropped.
   if (!Dictionary_IsDefined(dict, DICT_DATA_NAME)) {
      Dictionary_Unset(dict, DICT_KEYSAFE_NAME);
      return TRUE;
   }
   const char *b64 = Dictionary_Get(dict, &noText, DICT_STRING, DICT_DATA_NAME)->stringValue;
   uint8_t *sealed = NULL;
   size_t sealedSize = 0;
   if (b64 == NULL || !Base64_DecodeAlloc(b64, &sealed, &sealedSize)) {
      Warning("Dictionary_Unlock: base-64 decoding failed\n");
      // Releasing the keys puts the dictionary back in its locked state. The encryption entries
      // are still there, because they are removed only after decryption has succeeded.
      DictionaryReleaseKeys(dict);
      return FALSE;
   }
   uint8_t *plain = NULL;
   size_t plainSize = 0;
   CryptoError cerr = CryptoKey_DecryptWithMAC(dict->key, CryptoKeyedHash_HMAC_SHA_1, sealed,
                                               sealedSize, &plain, &plainSize);
   free(sealed);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Warning("Dictionary_Unlock: CryptoKey_DecryptWithMAC failed: %s.\n",
              CryptoError_ToString(cerr));
      DictionaryReleaseKeys(dict);
      return FALSE;
   }
   // b64 pointed into one of these entries, so they can go only now that it has been decoded. The
   // entries from the decrypted text then take their place.
   RemoveEncryptionEntries(dict);
   std::string text((const char *)plain, plainSize);
   Util_ZeroFree(plain, plainSize);
   DictionaryReadText(dict, text.c_str(), text.size(), defaultLevel);
   DictionaryZeroString(&text);
   return TRUE;
}

Bool
Dictionary_Rekey(Dictionary *dict, struct KeySafeUserRing *userRing)
{
   ASSERT(dict != NULL);
   if (dict->keySafe == NULL && Dictionary_IsDefined(dict, DICT_KEYSAFE_NAME)) {
      Warning("Dictionary_Rekey called on a locked, encrypted dictionary.");
      // The sealed text cannot be read without its key, so it is dropped rather than carried under
      // the new one.
      RemoveEncryptionEntries(dict);
   }
   DictionaryReleaseKeys(dict);
   // No ring means the dictionary is plain from now on.
   if (userRing == NULL) {
      return TRUE;
   }
   CryptoKey *key = NULL;
   KeySafe *safe = NULL;
   // key is NULL on entry, which makes the web build's helper generate a new one. The old keys are
   // already released, so after FALSE the dictionary has no key safe.
   if (SafeCreateForKey(userRing, &key, &safe) != KEYSAFE_ERROR_SUCCESS) {
      return FALSE;
   }
   dict->keySafe = safe;
   dict->key = key;
   return TRUE;
}
