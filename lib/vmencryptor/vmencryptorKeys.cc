/*
 * Data-file keys kept in a configuration, the crypto-state names and the
 * error texts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dict/dictionary.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"
#include "vmencryptor/vmencryptorInt.h"

/* The entry "<name>.key"; NULL when it cannot be built. */
static char *KeyEntryName(const char *name)
{
   char *entry = NULL;
   // On failure asprintf leaves the pointer undefined, so NULL is returned in its place. Otherwise
   // the caller frees the string, for example "ide0:0.key".
   return asprintf(&entry, "%s.key", name) < 0 ? NULL : entry;
}

/* A new ring holding key (which keeps the caller's reference). */
static VMEncryptorError RingForKey(CryptoKey *key, KeySafeUserRing **ring)
{
   if (KeySafeUserRing_Create(ring) != KEYSAFE_ERROR_SUCCESS) {
      *ring = NULL;
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   if (KeySafeUserRing_AddKey(*ring, key) != KEYSAFE_ERROR_SUCCESS) {
      // A ring without its key is of no use, so the caller gets either a filled ring or NULL.
      KeySafeUserRing_Destroy(*ring);
      *ring = NULL;
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}

/*
 * Hands k out as the caller asked: a new ring holding it and/or the
 * reference itself (dropped when not asked for or on failure).
 */
static VMEncryptorError HandOutKey(CryptoKey *k, CryptoKey **key, KeySafeUserRing **ring)
{
   // Consumes the reference k on each path. When only a ring is asked for, the ring is filled
   // first and k is then freed; when the key is asked for too, k passes to the caller, who must
   // free it.
   VMEncryptorError err = ring != NULL ? RingForKey(k, ring) : VMENCRYPTOR_SUCCESS;
   if (err == VMENCRYPTOR_SUCCESS && key != NULL) {
      *key = k;
   } else {
      CryptoKey_Free(k);
   }
   return err;
}

/* Clears the outputs asked for; FALSE when none is. */
static Bool ClearOutputs(CryptoKey **key, KeySafeUserRing **ring)
{
   // Clearing comes before any step that can fail, so callers may test the outputs even after an
   // error.
   if (key != NULL) {
      *key = NULL;
   }
   if (ring != NULL) {
      *ring = NULL;
   }
   return key != NULL || ring != NULL;
}

// A configuration without the entry is not an error: the result is success with the outputs left
// NULL. Callers must therefore look at the output, not just the result, to learn whether there is
// a key.
VMEncryptorError VMEncryptor_GetDataFileKey(Dictionary *dict, const char *name, CryptoKey **key,
                                            KeySafeUserRing **ring)
{
   if (!ClearOutputs(key, ring)) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   char *entry = KeyEntryName(name);
   if (entry == NULL) {
      return VMENCRYPTOR_NOMEM;
   }
   // The text belongs to the dictionary and is not freed here; only the entry name is.
   const char *text = Dictionary_GetAsString(dict, entry);
   free(entry);
   CryptoKey *k = NULL;
   if (text == NULL || CryptoKey_Import(text, strlen(text), NULL, &k) != CRYPTO_ERROR_SUCCESS) {
      return VMENCRYPTOR_SUCCESS;
   }
   return HandOutKey(k, key, ring);
}

// Replaces the entry in memory only; it reaches the disk when the caller writes the dictionary.
// The caller keeps its reference to the key.
VMEncryptorError VMEncryptor_SetDataFileKey(Dictionary *dict, const char *name, CryptoKey *key)
{
   char *text = NULL;
   size_t size = 0;
   if (CryptoKey_Export(key, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS) {
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   char *entry = KeyEntryName(name);
   if (entry == NULL) {
      // The exported text holds the key itself, so it is wiped before its memory is given back, on
      // this path as on the normal one.
      Util_ZeroFree(text, size);
      return VMENCRYPTOR_NOMEM;
   }
   // The entry name goes through "%s" because the function takes a format there; a percent sign in
   // a name would otherwise be read as a conversion.
   Dict_SetString(dict, text, "%s", entry);
   free(entry);
   Util_ZeroFree(text, size);
   return VMENCRYPTOR_SUCCESS;
}

// Fails only when the entry name cannot be built, and like the setter it leaves writing the
// dictionary to the caller.
VMEncryptorError VMEncryptorRemoveDataFileKey(Dictionary *dict, const char *name)
{
   char *entry = KeyEntryName(name);
   if (entry == NULL) {
      return VMENCRYPTOR_NOMEM;
   }
   Dictionary_Unset(dict, entry);
   free(entry);
   return VMENCRYPTOR_SUCCESS;
}

// At least one output must be asked for, or the new key would be lost at once. Asking for both
// gives a key reference and a ring that holds the same key.
VMEncryptorError VMEncryptorCreateDataKey(CryptoKey **key, KeySafeUserRing **ring)
{
   if (!ClearOutputs(key, ring)) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   const CryptoCipher *cipher = NULL;
   CryptoKey *k = NULL;
   // The order matters: the lookup fills in cipher, which the generation then uses, and a failed
   // lookup stops before it.
   if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS ||
       CryptoKey_Generate(cipher, &k) != CRYPTO_ERROR_SUCCESS) {
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   return HandOutKey(k, key, ring);
}

Bool VMEncryptorProgress(void *rekey, uint64_t done, uint64_t total)
{
   const VMEncryptorRekey *ctx = (const VMEncryptorRekey *)rekey;
   // Without a callback the answer is TRUE; otherwise the callback's own answer is passed back to
   // the copying code.
   if (ctx == NULL || ctx->progressFn == NULL) {
      return TRUE;
   }
   // Wide enough that done * 100 cannot overflow.
   unsigned __int128 percent = total == 0 ? 0 : (unsigned __int128)done * 100 / total;
   // Example: done 3 of 8 gives 300 / 8, reported as 37. A total of 0 is reported as 0, and a
   // quotient too large for int32_t is capped rather than wrapped.
   return ctx->progressFn(ctx->progressData,
                          percent > INT32_MAX ? INT32_MAX : (int32_t)percent);
}

// Indexed by VMCryptoState, and the parser casts the index back, so the order must match the enum
// and the bound of 4 below must match the length.
static const char *const cryptoStateNames[] = { "none", "encrypted", "obfuscated",
                                                "encryptedObfuscated" };

// Matches without regard to case. NULL or an unknown name gives VMCRYPTO_NONE, so the result alone
// does not tell "none" from bad text.
VMCryptoState VMEncryptor_String2CryptoState(const char *text)
{
   for (int i = 0; text != NULL && i < 4; i++) {
      if (strcasecmp(text, cryptoStateNames[i]) == 0) {
         return (VMCryptoState)i;
      }
   }
   return VMCRYPTO_NONE;
}

const char *VMEncryptor_CryptoState2String(VMCryptoState state)
{
   // The cast turns a negative state into a large number, so one comparison covers both ends of
   // the range.
   return (unsigned)state < 4 ? cryptoStateNames[state] : "unknown";
}

// Example: for VMCRYPTO_ENCRYPTED, query 1 gives FALSE, query 3 gives TRUE, and query 2 falls
// through to the last test and gives TRUE. Any query above 7 gives FALSE whatever the state.
Bool VMEncryptor_CryptoStateTest(VMCryptoState cryptoState, int query)
{
   Bool encrypted = cryptoState == VMCRYPTO_ENCRYPTED ||
                    cryptoState == VMCRYPTO_ENCRYPTED_OBFUSCATED;
   Bool obfuscated = cryptoState == VMCRYPTO_OBFUSCATED ||
                     cryptoState == VMCRYPTO_ENCRYPTED_OBFUSCATED;
   if (query > 7) {
      return FALSE;
   }
   if (query == 1) {
      return obfuscated;
   }
   if (query == 3) {
      return encrypted;
   }
   return encrypted || obfuscated;
}

const char *VMEncryptor_Err2String(VMEncryptorError code)
{
   // Indexed by the error code, so a new code needs its text at the same position. Codes outside
   // the table, negative ones included, get the fallback text.
   static const char *const texts[] = {
      "The operation completed successfully.",
      "Memory exhausted.",
      "Unknown error.",
      "Dictionary error.",
      "Key locator error.",
      "Key safe error.",
      "File I/O error.",
      "Unrecoverable error, VM may be corrupted.",
      "VM is not currently encrypted.",
      "Bad parameter.",
      "Crypto error.",
      "Disklib error.",
      "Authentication keys are required.",
      "Operation cancelled by user.",
      "VM is not password-protected.",
      "Cannot encrypt/decrypt/reencrypt a VM with a checkpoint.",
      "Imported key is not a private key.",
      "Provided key does not work.",
      "Couldn't unlock the VM.",
   };
   return (unsigned)code < sizeof texts / sizeof texts[0] ? texts[code]
                                                          : "Unknown VMEncryptor error.";
}
