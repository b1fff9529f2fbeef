/*
 * Keys of encrypted and obfuscated VMs: the key locator's resolver, the
 * protection of new disks, disk keys from the configuration tree and the
 * VM's key-locator cache.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "vmencryptor/vmencryptor.h"
#include "vmhostsvcs/vmhsCryptoInt.h"

namespace {

/* A Tarn string value, freed on scope exit; NULL for unset or empty. */
struct TarnText {
   char *value = NULL;
   ~TarnText() { free(value); }
};

/* Enters a VM's path and puts the context's current path back on scope exit. */
class VmPathGuard {
public:
   VmPathGuard(TarnCtx *ctx, const char *vmPath) : ctx_(ctx)
   {
      saved_ = Tarn_GetCurrentPath(ctx, path_);
      ret_ = saved_ < 0 ? saved_ : Tarn_SetCurrentPath(ctx, vmPath);
   }
   ~VmPathGuard()
   {
      if (saved_ >= 0) {
         Tarn_SetCurrentPath(ctx_, path_);
      }
   }
   TarnRet Result() const { return ret_; }
   /* Reads node below the VM path; the entry's failure when it could not be entered. */
   TarnRet Get(const char *node, TarnText *text)
   {
      return ret_ < 0 ? ret_ : Tarn_AllocGet(ctx_, NULL, node, &text->value);
   }

private:
   TarnCtx *ctx_;
   TarnRet saved_;
   TarnRet ret_;
   char path_[TARN_PATH_SIZE];
};

void
SetNeeded(void *cbData, const char *kind)
{
   if (cbData != NULL) {
      ((VMHSKeyLocatorCbData *)cbData)->neededKind = kind;
   }
}

}

/*
 * Phrase, LDAP and script secrets have no source in the host services, and
 * this platform keeps no built-in obfuscation key (none is embedded here):
 * each fails and names the kind of secret that would have been needed.
 */
Bool
VMHSKeyLocatorCallback(struct KeyLocatorState *, void *cbData,
                       const struct KeyLocatorIndirect *record, char **buffer, size_t *size)
{
   ASSERT(record != NULL && buffer != NULL && size != NULL);
   *buffer = NULL;
   *size = 0;
   SetNeeded(cbData, NULL);
   switch (record->type) {
   case KEY_LOCATOR_PHRASE:
      SetNeeded(cbData, "passphrase");
      return FALSE;
   case KEY_LOCATOR_LDAP:
      SetNeeded(cbData, "ldap");
      return FALSE;
   case KEY_LOCATOR_SCRIPT:
      SetNeeded(cbData, "script");
      return FALSE;
   case KEY_LOCATOR_ROLE:
      if (record->role == KEY_LOCATOR_ROLE_OBFUSCATION) {
         SetNeeded(cbData, "role");
      } else {
         Log("VMHSKeyLocatorCallback: Unsupported role %d seen\n", (int)record->role);
      }
      return FALSE;
   default:
      Log("VMHSKeyLocatorCallback: Unsupported key type %d seen\n", (int)record->type);
      return FALSE;
   }
}

Bool
VMHSCryptoKeyToUserRing(const char *keyText, CryptoKey **key, KeySafeUserRing **ring)
{
   if (key == NULL && ring == NULL) {
      return FALSE;
   }
   if (key != NULL) {
      *key = NULL;
   }
   if (ring != NULL) {
      *ring = NULL;
   }
   if (keyText == NULL) {
      return FALSE;
   }
   CryptoKey *k = NULL;
   KeySafeUserRing *r = NULL;
   if (CryptoKey_Import(keyText, strlen(keyText), NULL, &k) != CRYPTO_ERROR_SUCCESS) {
      return FALSE;
   }
   if (KeySafeUserRing_Create(&r) != KEYSAFE_ERROR_SUCCESS ||
       KeySafeUserRing_AddKey(r, k) != KEYSAFE_ERROR_SUCCESS) {
      if (r != NULL) {
         KeySafeUserRing_Destroy(r);
      }
      CryptoKey_Free(k);
      return FALSE;
   }
   /* The ring holds its own reference. */
   if (key != NULL) {
      *key = k;
   } else {
      CryptoKey_Free(k);
   }
   if (ring != NULL) {
      *ring = r;
   } else {
      KeySafeUserRing_Destroy(r);
   }
   return TRUE;
}

TarnRet
VMHSCryptoGetNewDiskParams(TarnCtx *ctx, const char *vmPath, Bool *encrypt, Bool *isProtected,
                           DiskLibCryptoCreateParam **params, CryptoKey **key,
                           KeySafeUserRing **ring)
{
   ASSERT(ctx != NULL && vmPath != NULL && encrypt != NULL && isProtected != NULL &&
          params != NULL && key != NULL && ring != NULL);
   *encrypt = FALSE;
   *isProtected = FALSE;
   *params = NULL;
   *key = NULL;
   *ring = NULL;

   VmPathGuard guard(ctx, vmPath);
   TarnText state;
   TarnRet ret = guard.Get("ryx/cfgState/val/cryptoState", &state);
   if (ret < 0 || state.value == NULL) {
      return ret < 0 ? ret : TARN_S_OK;
   }
   VMCryptoState cs = VMEncryptor_String2CryptoState(state.value);
   Bool enc = VMEncryptor_CryptoStateTest(cs, 3);
   Bool prot = VMEncryptor_CryptoStateTest(cs, 0);
   if (!enc && !prot) {
      return TARN_S_OK;
   }
   DiskLibCryptoCreateParam *p = DiskLibCryptoCreateParam_Create(TRUE);
   if (p == NULL) {
      return TARN_E_NO_MEMORY;
   }
   CryptoKey *k = NULL;
   KeySafeUserRing *r = NULL;
   if (VMEncryptorCreateDataKey(&k, &r) != VMENCRYPTOR_SUCCESS) {
      DiskLibCryptoCreateParam_Destroy(p);
      return TARN_E_FAIL;
   }
   DiskLibCryptoCreateParam_SetUserRing(p, r);
   *encrypt = enc;
   *isProtected = prot;
   *params = p;
   *key = k;
   *ring = r;
   return TARN_S_OK;
}

/* Paths of the same disk: equal, or (unless exactCase) equal but for letter case. */
static Bool
SameDiskPath(const char *a, const char *b, Bool exactCase)
{
   return exactCase ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

TarnRet
VMHSCryptoMatchDisk(TarnCtx *ctx, const char *cfgPath, const char *fullDiskPath, Bool ide,
                    int ctlr, int unit, Bool exactCase, Bool *pathMatched, CryptoKey **key,
                    KeySafeUserRing **ring)
{
   const char *cls = ide ? "ideDev" : "scsiDev";
   if (pathMatched != NULL) {
      *pathMatched = FALSE;
   }
   *key = NULL;
   *ring = NULL;

   char elem[TARN_PATH_SIZE];
   if (TarnVmCfg_FindDevice(ctx, cls, ctlr, unit, elem) != TARN_S_OK) {
      return TARN_E_FAIL;
   }
   std::string base = elem;
   if (base.empty() || base.back() != '/') {
      base += "/";
   }
   Bool present = FALSE;
   if (Tarn_GetBool(ctx, (base + "present").c_str(), &present) < 0 || !present) {
      return TARN_E_FAIL;
   }
   std::string disk = base + "class/" + cls + "/subclass/disk/";
   TarnText file;
   if (Tarn_AllocGet(ctx, NULL, (disk + "file").c_str(), &file.value) < 0 ||
       file.value == NULL) {
      return TARN_E_FAIL;
   }
   char *derived = Util_DeriveFileName(cfgPath, file.value, NULL);
   char *full = derived != NULL ? File_FullPath(derived) : NULL;
   free(derived);
   Bool same = full != NULL && SameDiskPath(full, fullDiskPath, exactCase);
   free(full);
   if (!same) {
      return TARN_E_FAIL;
   }
   if (pathMatched != NULL) {
      *pathMatched = TRUE;
   }

   TarnText keyText;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, (disk + "key").c_str(), &keyText.value);
   if (ret < 0) {
      return TARN_E_FAIL;
   }
   if (keyText.value == NULL) {
      return TARN_S_OK;
   }
   Bool ok = VMHSCryptoKeyToUserRing(keyText.value, key, ring);
   Util_ZeroFree(keyText.value, strlen(keyText.value));
   keyText.value = NULL;
   return ok ? TARN_S_OK : TARN_E_FAIL;
}

TarnRet
VMHSCryptoGetDiskKey(TarnCtx *ctx, const char *diskPath, const char *vmPath, CryptoKey **key,
                     KeySafeUserRing **ring)
{
   ASSERT(ctx != NULL && diskPath != NULL && vmPath != NULL && key != NULL && ring != NULL);
   *key = NULL;
   *ring = NULL;
   char *fullDisk = File_FullPath(diskPath);
   if (fullDisk == NULL) {
      Log("VMHSCryptoGetDiskKey: File not found\n");
      return TARN_E_FILE_NOT_FOUND;
   }
   std::string wanted = fullDisk;
   free(fullDisk);

   VmPathGuard guard(ctx, vmPath);
   TarnText cfgPath;
   TarnRet ret = guard.Get("cfgPath", &cfgPath);
   if (ret < 0) {
      return ret;
   }
   if (cfgPath.value == NULL) {
      return TARN_E_FAIL;
   }

   /*
    * Two disks may differ only in letter case: an exact name anywhere wins
    * over a case-blind match at an earlier position.
    */
   ret = TARN_E_FAIL;
   for (int pass = 0; pass < 2; pass++) {
      Bool exactCase = pass == 0;
      for (int ctlr = 0; ctlr < 4; ctlr++) {
         for (int unit = 0; unit < 16; unit++) {
            for (int bus = 0; bus < 2; bus++) {
               Bool ide = bus == 0;
               TarnRet r = Tarn_SetCurrentPath(ctx, vmPath);
               if (r >= 0) {
                  r = Tarn_SetCurrentPath(ctx, "ryx/cfgState/val");
               }
               Bool matched = FALSE;
               if (r >= 0) {
                  r = VMHSCryptoMatchDisk(ctx, cfgPath.value, wanted.c_str(), ide, ctlr, unit,
                                          exactCase, &matched, key, ring);
               }
               if (r >= 0 || (exactCase && matched)) {
                  return r;
               }
               ret = r;
            }
         }
      }
   }
   return ret;
}

TarnRet
VMHSCryptoLoadKeyCache(TarnCtx *ctx, const char *vmPath, KeyLocatorState **state)
{
   ASSERT(ctx != NULL && vmPath != NULL && state != NULL);
   *state = NULL;
   KeyLocatorState *st = NULL;
   if (!KeyLocator_AllocState(VMHSKeyLocatorCallback, NULL, &st)) {
      return TARN_E_NO_MEMORY;
   }
   KeyLocatorCache_Enable(st);

   VmPathGuard guard(ctx, vmPath);
   TarnText text;
   TarnRet ret = guard.Get("keyLocatorCache", &text);
   if (ret >= 0 && text.value != NULL &&
       KeyLocatorCache_Import(st, text.value, strlen(text.value)) != KEY_LOCATOR_SUCCESS) {
      ret = TARN_E_FAIL;
   }
   if (text.value != NULL) {
      Util_ZeroFree(text.value, strlen(text.value));
      text.value = NULL;
   }
   if (ret < 0) {
      KeyLocator_FreeState(st);
      return ret;
   }
   *state = st;
   return TARN_S_OK;
}

TarnRet
VMHSCryptoSaveKeyCache(TarnCtx *ctx, const char *vmPath, KeyLocatorState *state)
{
   ASSERT(ctx != NULL && vmPath != NULL && state != NULL);
   char *text = NULL;
   size_t size = 0;
   if (KeyLocatorCache_Export(state, &text, &size) != KEY_LOCATOR_SUCCESS) {
      return TARN_E_FAIL;
   }
   VmPathGuard guard(ctx, vmPath);
   TarnRet ret = guard.Result();
   if (ret >= 0) {
      ret = Tarn_Set(ctx, "keyLocatorCache", text);
   }
   Util_ZeroFree(text, size);
   return ret < 0 ? ret : TARN_S_OK;
}
