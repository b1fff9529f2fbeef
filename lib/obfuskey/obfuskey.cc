#include "obfuskey/obfuskey.h"

#include "misc/panic.h"
#include "user/log.h"

Bool
ObfusKey_GenerateKey(CryptoKey **key)
{
   ASSERT(key != NULL);
   *key = NULL;
   const CryptoCipher *cipher = NULL;
   if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS ||
       CryptoKey_Generate(cipher, key) != CRYPTO_ERROR_SUCCESS) {
      *key = NULL;
      return FALSE;
   }
   return TRUE;
}

/* The platform's supply of the obfuscation key's ring: none on this platform. */
static KeySafeError
ObfusKeyPlatformGetUserRing(KeySafeUserRing **ring)
{
   *ring = NULL;
   Log("ObfusKey: this platform has no obfuscation key.\n");
   return KEYSAFE_ERROR_NEED_KEY;
}

KeySafeError
ObfusKey_GetUserRing(void *unused, KeySafeUserRing **ring)
{
   (void)unused;
   ASSERT(ring != NULL);
   *ring = NULL;
   return ObfusKeyPlatformGetUserRing(ring);
}
