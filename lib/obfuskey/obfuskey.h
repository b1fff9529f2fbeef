/*
 * Keys of the "obfuscation" role: a fresh random key, or the user ring of
 * the platform's obfuscation key.  This platform keeps no obfuscation key,
 * so the ring cannot be had: callers must bring their own ring.
 */
#ifndef QARSEN_OBFUSKEY_OBFUSKEY_H
#define QARSEN_OBFUSKEY_OBFUSKEY_H

#include "crypto/crypto.h"
#include "keySafe/keySafe.h"
#include "misc/basicTypes.h"

/* A new random AES-128 key; FALSE and *key NULL on failure. */
Bool ObfusKey_GenerateKey(CryptoKey **key);
/*
 * The obfuscation key's user ring.  Always KEYSAFE_ERROR_NEED_KEY with *ring
 * NULL here: the platform provides no obfuscation key.
 */
KeySafeError ObfusKey_GetUserRing(void *unused, KeySafeUserRing **ring);

#endif
