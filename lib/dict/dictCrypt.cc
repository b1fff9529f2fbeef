/*
 * Encrypted dictionaries: everything but the plain entries is stored as a
 * key safe and the encrypted text.  Without a key safe and key nothing here
 * is reached; a file holding "encryption.keySafe" stays locked until the
 * key safe opens it.
 */
#include <stdlib.h>
#include <string.h>

#include "dict/dictInt.h"
#include "misc/panic.h"
#include "user/log.h"

void
DictionaryReleaseKeys(Dictionary *dict)
{
   /* Key safe and data key come only from the crypto layer; none is made here. */
   dict->keySafe = NULL;
   dict->key = NULL;
}

Bool
DictionaryEncryptData(Dictionary *dict, const char *, size_t, std::string *)
{
   ASSERT(dict->keySafe != NULL && dict->key != NULL);
   Warning("DictionaryEncryptData: error encrypting data: %s.\n", "no key safe support");
   return FALSE;
}

Bool
Dictionary_Unlock(Dictionary *dict, struct KeyLocatorState *keyLocatorState,
                  struct KeySafeUserRing *userRing, int)
{
   if (dict->keySafe != NULL || !Dictionary_IsDefined(dict, "encryption.keySafe")) {
      return TRUE;
   }
   if (keyLocatorState == NULL && userRing == NULL) {
      return FALSE;
   }
   DictionaryReleaseKeys(dict);
   return FALSE;
}

Bool
Dictionary_Rekey(Dictionary *dict, struct KeySafeUserRing *userRing)
{
   if (dict->keySafe == NULL && Dictionary_IsDefined(dict, "encryption.keySafe")) {
      Warning("Dictionary_Rekey called on a locked, encrypted dictionary.");
      Dictionary_Unset(dict, "encryption.keySafe");
      Dictionary_Unset(dict, "encryption.data");
   }
   DictionaryReleaseKeys(dict);
   return userRing == NULL;
}
