/*
 * The VM encryptor's operations.  Each one loads the configuration and, when
 * there is one, the configuration saved with a suspended state ("<path>.sav"),
 * treats both alike and writes both at the end.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cryptoFile/cryptoFile.h"
#include "dict/dictionary.h"
#include "file/file.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"
#include "obfuskey/obfuskey.h"
#include "user/log.h"
#include "vmencryptor/vmencryptorInt.h"

namespace {

/* Owns the configurations of one operation. */
struct Configs : VMEncryptorConfigs {
   explicit Configs(const char *p)
   {
      dict = Dictionary_Create();
      path = p;
      saved = NULL;
      savedPath = Util_SafeStrdup((std::string(p) + ".sav").c_str());
   }
   ~Configs()
   {
      Dictionary_Free(dict);
      Dictionary_Free(saved);
      free(savedPath);
   }
   Configs(const Configs &) = delete;
   Configs &operator=(const Configs &) = delete;

   /* Loads and unlocks the saved configuration when it exists. */
   Bool LoadSaved(KeyLocatorState *state, KeySafeUserRing *ring)
   {
      if (!File_Exists(savedPath)) {
         return TRUE;
      }
      saved = Dictionary_Create();
      return Dictionary_LoadAndUnlock(saved, savedPath, state, ring, 0);
   }
   VMCryptoState CryptoState()
   {
      return VMEncryptor_String2CryptoState(Dictionary_GetAsString(dict, "cryptoState"));
   }
   void SetCryptoState(VMCryptoState s)
   {
      const char *name = VMEncryptor_CryptoState2String(s);
      Dictionary_Set(dict, &name, DICT_STRING, "cryptoState");
      if (saved != NULL) {
         Dictionary_Set(saved, &name, DICT_STRING, "cryptoState");
      }
   }
};

/* Owns a user ring. */
struct Ring {
   KeySafeUserRing *r = NULL;
   Ring() = default;
   ~Ring() { KeySafeUserRing_Destroy(r); }
   Ring(const Ring &) = delete;
   Ring &operator=(const Ring &) = delete;
};

/*
 * Rekeys both configurations for ring and writes them, logging each failure
 * with fn and the configuration's path.
 */
VMEncryptorError RekeyAndWrite(Configs &cfg, KeySafeUserRing *ring, const char *fn)
{
   if (!Dictionary_Rekey(cfg.dict, ring)) {
      Log("%s: Rekey of config file \"%s\" failed\n", fn, cfg.path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (cfg.saved != NULL && !Dictionary_Rekey(cfg.saved, ring)) {
      Log("%s: Rekey of saved config file \"%s\" failed\n", fn, cfg.savedPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (!Dictionary_Write(cfg.dict, cfg.path)) {
      Log("%s: Write of config file \"%s\" failed\n", fn, cfg.path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (cfg.saved != NULL && !Dictionary_Write(cfg.saved, cfg.savedPath)) {
      Log("%s: Write of saved config file \"%s\" failed\n", fn, cfg.savedPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}

/* Disks (start and commit) and ancillary files, logging with fn. */
VMEncryptorError RekeyFiles(Configs &cfg, Bool encrypt, Bool rekey,
                            VMEncryptorProgressFn progressFn, void *progressData,
                            const char *fn)
{
   VMEncryptorRekey *ctx = NULL;
   VMEncryptorError err =
      VMEncryptorRekeyDisksStart(encrypt, rekey, &cfg, progressFn, progressData, &ctx);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRDS failed: %s\n", fn, VMEncryptor_Err2String(err));
      return err;
   }
   err = VMEncryptorRekeyDisksCommit(ctx, &cfg);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRDC failed: %s\n", fn, VMEncryptor_Err2String(err));
      return err;
   }
   err = VMEncryptorRekeyAncillaryFiles(rekey, &cfg);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRADC failed: %s\n", fn, VMEncryptor_Err2String(err));
   }
   return err;
}

/*
 * Replaces the password locators of the key safe of the configuration at
 * path by one for password.
 */
VMEncryptorError ChangePasswordOnDict(const char *path, KeyLocatorState *state,
                                      KeySafeUserRing *userRing, const char *password,
                                      Bool requireExisting)
{
   static const char fn[] = "VMEncryptorChangePasswordOnDict";
   Configs cfg(path);
   if (!Dictionary_Load(cfg.dict, path, 0)) {
      Log("%s: Dictionary load failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (!Dictionary_IsEncrypted(cfg.dict)) {
      return VMENCRYPTOR_AUTHKEYS_REQUIRED;
   }
   if (!Dictionary_Unlock(cfg.dict, state, userRing, 0)) {
      Log("%s: Dictionary unlock failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   KeySafe *safe = Dictionary_GetKeySafe(cfg.dict);
   KeyLocator *list = KeySafe_GetLocator(safe);
   int removed = 0;
   for (KeyLocator *e = KeyLocator_FirstListItem(list); e != NULL;) {
      const KeyLocatorPair *pair = KeyLocator_GetPair(e);
      if (pair != NULL && pair->locator != NULL &&
          KeyLocator_GetType(pair->locator) == KEY_LOCATOR_PHRASE) {
         KeyLocator_RemoveListItem(list, e);
         KeyLocator_Free(e);
         removed++;
         e = KeyLocator_FirstListItem(list);
      } else {
         e = KeyLocator_NextListItem(list, e);
      }
   }
   if (removed == 0 && requireExisting) {
      Log("%s: Trying to change existing password but no existing password seen on "
          "dictionary file \"%s\"\n", fn, path);
      return VMENCRYPTOR_NO_PASSWORD;
   }
   Ring ring;
   KeySafeError kerr = KeySafeUserRing_Create(&ring.r);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      ring.r = NULL;
      Log("%s: KSURC failed: %s.\n", fn, KeySafeError_ToString(kerr));
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   kerr = KeySafeUserRing_AddPasswordWithState(ring.r, password, state);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: KSURAPWC failed: %s.\n", fn, KeySafeError_ToString(kerr));
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   kerr = KeySafe_AddAccessKeys(safe, ring.r);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: KSAL failed: %s.\n", fn, KeySafeError_ToString(kerr));
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   if (!Dictionary_Write(cfg.dict, path)) {
      Log("%s: Write of dictionary file \"%s\" failed\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}

} // namespace

VMEncryptorError VMEncryptorChangePasswordInt(const char *path, KeyLocatorState *state,
                                   KeySafeUserRing *userRing, const char *password,
                                   Bool requireExisting)
{
   static const char fn[] = "VMEncryptorChangePasswordInt";
   if (path == NULL || password == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   Configs cfg(path);
   if (!Dictionary_LoadAndUnlock(cfg.dict, path, state, userRing, 0)) {
      Log("%s: Config load failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMEncryptorError err = ChangePasswordOnDict(path, state, userRing, password, requireExisting);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: Change password on config file \"%s\" failed: %s\n", fn, path,
          VMEncryptor_Err2String(err));
      return err;
   }
   if (File_Exists(cfg.savedPath)) {
      err = ChangePasswordOnDict(cfg.savedPath, state, userRing, password, requireExisting);
      if (err != VMENCRYPTOR_SUCCESS) {
         Log("%s: Change password on saved config file \"%s\" failed: %s\n", fn,
             cfg.savedPath, VMEncryptor_Err2String(err));
      }
   }
   return err;
}

VMEncryptorError VMEncryptor_SetVMCryptoState(const char *path, VMCryptoState newState,
                                              KeyLocatorState *state,
                                              KeySafeUserRing *userRing,
                                              KeySafeUserRing *newUserRing,
                                              VMEncryptorProgressFn progressFn,
                                              void *progressData)
{
   static const char fn[] = "VMEncryptor_SetVMCryptoState";
   Bool encrypt = newState == VMCRYPTO_ENCRYPTED || newState == VMCRYPTO_ENCRYPTED_OBFUSCATED;
   Bool obfuscate = newState == VMCRYPTO_OBFUSCATED ||
                    newState == VMCRYPTO_ENCRYPTED_OBFUSCATED;
   if (path == NULL || (unsigned)newState > VMCRYPTO_ENCRYPTED_OBFUSCATED ||
       (encrypt && !obfuscate && newUserRing == NULL)) {
      Log("%s: Bad parameter\n", fn);
      return VMENCRYPTOR_BAD_PARAM;
   }
   Configs cfg(path);
   if (!Dictionary_Load(cfg.dict, path, 0)) {
      Log("%s: Dictionary_Load failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (!Dictionary_Unlock(cfg.dict, state, userRing, 0)) {
      Log("%s: Dictionary_Unlock failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_UNLOCK_FAILED;
   }
   if (cfg.CryptoState() == newState) {
      return VMENCRYPTOR_SUCCESS;
   }
   if (!cfg.LoadSaved(state, userRing)) {
      Log("%s: DLAU failed, path \"%s\"\n", fn, cfg.savedPath);
      return VMENCRYPTOR_DICT_ERROR;
   }

   // The configuration's new keys are settled before any file changes, so
   // that a VM is never left half converted for want of them.
   Ring configRing;
   if (newUserRing != NULL) {
      KeySafeError kerr = KeySafeUserRing_Clone(newUserRing, &configRing.r);
      if (kerr != KEYSAFE_ERROR_SUCCESS) {
         configRing.r = NULL;
         Log("%s: KSURClone failed: %s.\n", fn, KeySafeError_ToString(kerr));
         return VMENCRYPTOR_KEYSAFE_ERROR;
      }
   } else if (obfuscate) {
      KeySafeError kerr = ObfusKey_GetUserRing(NULL, &configRing.r);
      if (kerr != KEYSAFE_ERROR_SUCCESS || configRing.r == NULL) {
         Log("%s: no obfuscation key on this host (%s); a user ring is required.\n", fn,
             KeySafeError_ToString(kerr));
         return VMENCRYPTOR_AUTHKEYS_REQUIRED;
      }
   }
   // Data keys go into the configurations during the commit: one still in
   // the clear is sealed for its new keys first, so no key is written bare.
   if (configRing.r != NULL && !Dictionary_IsEncrypted(cfg.dict)) {
      if (!Dictionary_Rekey(cfg.dict, configRing.r)) {
         Log("%s: Rekey of config file failed\n", fn);
         return VMENCRYPTOR_DICT_ERROR;
      }
      if (cfg.saved != NULL && !Dictionary_Rekey(cfg.saved, configRing.r)) {
         Log("%s: Rekey of saved config file failed\n", fn);
         return VMENCRYPTOR_DICT_ERROR;
      }
   }

   VMEncryptorError err =
      RekeyFiles(cfg, encrypt, encrypt || obfuscate, progressFn, progressData, fn);
   if (err != VMENCRYPTOR_SUCCESS) {
      return err;
   }
   cfg.SetCryptoState(newState);
   return RekeyAndWrite(cfg, configRing.r, fn);
}

VMEncryptorError VMEncryptor_ReEncryptVM(const char *path, KeyLocatorState *state,
                                         KeySafeUserRing *userRing,
                                         VMEncryptorProgressFn progressFn, void *progressData)
{
   static const char fn[] = "VMEncryptor_ReencryptVM";
   if (path == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   Configs cfg(path);
   if (!Dictionary_LoadAndUnlock(cfg.dict, path, state, userRing, 0)) {
      Log("VMEncryptor_ReEncryptVM: DLAU failed, path \"%s\"\n", path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMCryptoState cryptoState = cfg.CryptoState();
   if (!Dictionary_IsEncrypted(cfg.dict) || cryptoState == VMCRYPTO_NONE) {
      return VMENCRYPTOR_SUCCESS;
   }
   if (!cfg.LoadSaved(state, userRing)) {
      Log("VMEncryptor_ReEncryptVM: Couldn't load saved config file, path \"%s\"\n",
          cfg.savedPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   Ring rebuilt;
   KeySafeUserRing *ring = userRing;
   if (ring == NULL) {
      KeySafeError kerr = state == NULL ? KEYSAFE_ERROR_BAD_PARAM
                                        : KeySafe_GetCachedUserRing(
                                             Dictionary_GetKeySafe(cfg.dict), state,
                                             &rebuilt.r);
      if (kerr != KEYSAFE_ERROR_SUCCESS) {
         rebuilt.r = NULL;
         Log("VMEncryptor_ReEncryptVM: KSRUR failed: %s.\n", KeySafeError_ToString(kerr));
         return VMENCRYPTOR_KEYSAFE_ERROR;
      }
      ring = rebuilt.r;
   }
   VMEncryptorError err = RekeyFiles(cfg, cryptoState != VMCRYPTO_OBFUSCATED, TRUE,
                                     progressFn, progressData, fn);
   return err != VMENCRYPTOR_SUCCESS ? err : RekeyAndWrite(cfg, ring, fn);
}

VMEncryptorError VMEncryptor_SetAuthenticationKeys(const char *path, KeyLocatorState *state,
                                                   KeySafeUserRing *userRing,
                                                   KeySafeUserRing *newUserRing)
{
   static const char fn[] = "VMEncryptor_SetAuthenticationKeys";
   if (path == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   Configs cfg(path);
   if (!Dictionary_LoadAndUnlock(cfg.dict, path, state, userRing, 0)) {
      Log("%s: DLAU failed, path \"%s\"\n", fn, path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMCryptoState cryptoState = cfg.CryptoState();
   if (newUserRing == NULL && (cryptoState == VMCRYPTO_ENCRYPTED ||
                               cryptoState == VMCRYPTO_ENCRYPTED_OBFUSCATED)) {
      Log("%s: Attempted to remove authentication keys from an encrypted VM. Bad dog.\n", fn);
      return VMENCRYPTOR_AUTHKEYS_REQUIRED;
   }
   if (!cfg.LoadSaved(state, userRing)) {
      Log("%s: Couldn't load saved config file, path \"%s\"\n", fn, cfg.savedPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   return RekeyAndWrite(cfg, newUserRing, fn);
}

VMEncryptorError VMEncryptor_ChangePassword(const char *path, KeyLocatorState *state,
                                            KeySafeUserRing *userRing, const char *newPassword)
{
   return VMEncryptorChangePasswordInt(path, state, userRing, newPassword, TRUE);
}

VMEncryptorError VMEncryptor_ResetPassword(const char *path, const char *keyFile,
                                           const char *keyPassword, const char *newPassword)
{
   static const char fn[] = "VMEncryptor_ResetPassword";
   if (path == NULL || keyFile == NULL || newPassword == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   CryptoKey *key = NULL;
   CryptoError cerr = CryptoFile_ImportKey(keyFile, keyPassword, &key);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Log("%s: Failed to import key from file '%s': %s.\n", fn, keyFile,
          CryptoError_ToString(cerr));
      return VMENCRYPTOR_UNRECOVERABLE;
   }
   VMEncryptorError err = VMENCRYPTOR_SUCCESS;
   Ring ring;
   KeySafeError kerr;
   // Only a public-key cipher has a private half to ask about.
   if (CryptoCipher_GetType(CryptoKey_GetCipher(key)) != CRYPTO_CIPHER_PUBLIC ||
       !CryptoKey_HasPrivateKey(key)) {
      Log("%s: Imported key is not a private key.\n", fn);
      err = VMENCRYPTOR_NOT_PRIVATE_KEY;
   } else if ((kerr = KeySafeUserRing_Create(&ring.r)) != KEYSAFE_ERROR_SUCCESS) {
      ring.r = NULL;
      Log("%s: Failed to create private key ring: %s.\n", fn, KeySafeError_ToString(kerr));
      err = VMENCRYPTOR_KEYSAFE_ERROR;
   } else if ((kerr = KeySafeUserRing_AddKey(ring.r, key)) != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: Failed to add key to the user ring: %s.\n", fn, KeySafeError_ToString(kerr));
      err = VMENCRYPTOR_KEYSAFE_ERROR;
   }
   CryptoKey_Free(key);
   if (err != VMENCRYPTOR_SUCCESS) {
      return err;
   }
   return VMEncryptorChangePasswordInt(path, NULL, ring.r, newPassword, FALSE);
}

VMEncryptorError VMEncryptor_RekeyObfuscatedConfig(const char *path, CryptoKey *obfuscationKey,
                                                   Bool keep)
{
   if (path == NULL || obfuscationKey == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   KeyLocator *role = NULL;
   if (KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &role) != KEY_LOCATOR_SUCCESS) {
      return VMENCRYPTOR_KEYLOCATOR_ERROR;
   }
   Ring ring;
   KeySafeError kerr = KeySafeUserRing_Create(&ring.r);
   if (kerr == KEYSAFE_ERROR_SUCCESS) {
      kerr = KeySafeUserRing_AddLocator(ring.r, role, obfuscationKey);
   } else {
      ring.r = NULL;
   }
   KeyLocator_Free(role);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   Configs cfg(path);
   if (!Dictionary_LoadAndUnlock(cfg.dict, path, NULL, ring.r, 0) ||
       !Dictionary_Rekey(cfg.dict, keep ? ring.r : NULL) ||
       !Dictionary_Write(cfg.dict, path)) {
      Log("VMEncryptor_RekeyObfuscatedConfig: \"%s\" failed\n", path);
      return VMENCRYPTOR_DICT_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}
