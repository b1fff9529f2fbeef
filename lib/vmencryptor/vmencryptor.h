/*
 * The VM encryptor: changes the protection of a whole virtual machine on
 * disk (its configuration, the configuration saved with a suspended state,
 * its virtual hard disks and its ancillary files), re-encrypts it under new
 * keys, and changes the keys and the password that open it.
 *
 * A VM's crypto state is the configuration's "cryptoState" entry ("none"
 * when absent).  The data keys of disks and ancillary files live in the
 * configuration as "<device>.key" / "ancillaryFiles.key", protected by the
 * configuration's own encryption.
 *
 * Works on files only: the VM must not be running.  Runs on the caller's
 * thread; long operations report progress through a callback that may ask
 * to cancel.  Every failure is logged; a failure leaves the files as far as
 * they were written (see VMEncryptor_SetVMCryptoState).
 */
#ifndef QARSEN_VMENCRYPTOR_VMENCRYPTOR_H
#define QARSEN_VMENCRYPTOR_VMENCRYPTOR_H

#include <stdint.h>

#include "crypto/crypto.h"
#include "misc/basicTypes.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

typedef enum {
   VMCRYPTO_NONE = 0,
   VMCRYPTO_ENCRYPTED = 1,
   VMCRYPTO_OBFUSCATED = 2,             /* configuration and descriptors only */
   VMCRYPTO_ENCRYPTED_OBFUSCATED = 3,
} VMCryptoState;

typedef enum {
   VMENCRYPTOR_SUCCESS = 0,
   VMENCRYPTOR_NOMEM = 1,
   VMENCRYPTOR_UNKNOWN_ERROR = 2,
   VMENCRYPTOR_DICT_ERROR = 3,
   VMENCRYPTOR_KEYLOCATOR_ERROR = 4,
   VMENCRYPTOR_KEYSAFE_ERROR = 5,
   VMENCRYPTOR_FILEIO_ERROR = 6,
   VMENCRYPTOR_UNRECOVERABLE = 7,
   VMENCRYPTOR_NOT_ENCRYPTED = 8,
   VMENCRYPTOR_BAD_PARAM = 9,
   VMENCRYPTOR_CRYPTO_ERROR = 10,
   VMENCRYPTOR_DISKLIB_ERROR = 11,
   VMENCRYPTOR_AUTHKEYS_REQUIRED = 12,
   VMENCRYPTOR_CANCELLED = 13,
   VMENCRYPTOR_NO_PASSWORD = 14,
   VMENCRYPTOR_HAS_CHECKPOINT = 15,
   VMENCRYPTOR_NOT_PRIVATE_KEY = 16,
   VMENCRYPTOR_KEY_FAILED = 17,
   VMENCRYPTOR_UNLOCK_FAILED = 18,
} VMEncryptorError;

/* percent of the current step; FALSE asks to cancel. */
typedef Bool (*VMEncryptorProgressFn)(void *progressData, int32_t percent);

/*
 * Moves the VM at path (its configuration file) to newState.  state and
 * userRing unlock the VM (either may be NULL); newUserRing opens the VM
 * afterwards and is required to encrypt.  Obfuscating without newUserRing
 * needs the platform's obfuscation key, which this platform lacks:
 * VMENCRYPTOR_AUTHKEYS_REQUIRED before anything is written.  Setting the
 * state the VM is in already succeeds and writes nothing.
 *
 * Disks are first copied under their new keys (a failure there changes
 * nothing), then committed one by one with the configurations written after
 * each, so a failure during the commit leaves the disks done so far under
 * new keys that the configurations record.
 */
VMEncryptorError VMEncryptor_SetVMCryptoState(const char *path, VMCryptoState newState,
                                              struct KeyLocatorState *state,
                                              struct KeySafeUserRing *userRing,
                                              struct KeySafeUserRing *newUserRing,
                                              VMEncryptorProgressFn progressFn,
                                              void *progressData);
/*
 * New data keys for every disk and ancillary file of an encrypted or
 * obfuscated VM; the configurations are rekeyed for userRing, or without it
 * for a ring of the keys state has cached for the configuration.  A VM in
 * the clear: success, nothing done.
 */
VMEncryptorError VMEncryptor_ReEncryptVM(const char *path, struct KeyLocatorState *state,
                                         struct KeySafeUserRing *userRing,
                                         VMEncryptorProgressFn progressFn,
                                         void *progressData);
/*
 * Rekeys both configurations for newUserRing; NULL writes them in the clear,
 * which an encrypted VM refuses (VMENCRYPTOR_AUTHKEYS_REQUIRED).
 */
VMEncryptorError VMEncryptor_SetAuthenticationKeys(const char *path,
                                                   struct KeyLocatorState *state,
                                                   struct KeySafeUserRing *userRing,
                                                   struct KeySafeUserRing *newUserRing);
/* Replaces every password of the VM by newPassword; none there: VMENCRYPTOR_NO_PASSWORD. */
VMEncryptorError VMEncryptor_ChangePassword(const char *path, struct KeyLocatorState *state,
                                            struct KeySafeUserRing *userRing,
                                            const char *newPassword);
/*
 * Opens the VM with the private recovery key in keyFile (wrapped with
 * keyPassword, which may be NULL) and sets newPassword as its only password.
 */
VMEncryptorError VMEncryptor_ResetPassword(const char *path, const char *keyFile,
                                           const char *keyPassword, const char *newPassword);
/*
 * Opens a configuration sealed for the "obfuscation" role with
 * obfuscationKey and writes it again under a new data key for the same key
 * (keep) or in the clear.
 */
VMEncryptorError VMEncryptor_RekeyObfuscatedConfig(const char *path, CryptoKey *obfuscationKey,
                                                   Bool keep);

/*
 * The data-file key "<name>.key" of dict.  Absent or not a key: success and
 * NULL outputs.  key receives a reference, ring a new ring holding the key;
 * either may be NULL, not both (VMENCRYPTOR_BAD_PARAM).
 */
VMEncryptorError VMEncryptor_GetDataFileKey(struct Dictionary *dict, const char *name,
                                            CryptoKey **key, struct KeySafeUserRing **ring);
VMEncryptorError VMEncryptor_SetDataFileKey(struct Dictionary *dict, const char *name,
                                            CryptoKey *key);
VMEncryptorError VMEncryptorRemoveDataFileKey(struct Dictionary *dict, const char *name);
/* A new AES-128 data key and/or a ring holding it; not both NULL. */
VMEncryptorError VMEncryptorCreateDataKey(CryptoKey **key, struct KeySafeUserRing **ring);

/* Names compare without case; any other text is VMCRYPTO_NONE. */
VMCryptoState VMEncryptor_String2CryptoState(const char *text);
/* "unknown" for values outside the enumeration. */
const char *VMEncryptor_CryptoState2String(VMCryptoState state);
/*
 * query 1: obfuscated (2 or 3); query 3: encrypted (1 or 3); other queries
 * up to 7: encrypted or obfuscated; above 7: FALSE.
 */
Bool VMEncryptor_CryptoStateTest(VMCryptoState cryptoState, int query);
/* Codes above 18: "Unknown VMEncryptor error.". */
const char *VMEncryptor_Err2String(VMEncryptorError code);

#endif
