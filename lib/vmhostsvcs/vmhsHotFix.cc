/*
 * Managed hot fixes: a hot-fix file published below "/hotfix/#<hash>/"
 * ("locked" while its content needs a key), and the unlock request that
 * installs the metadata, VM policy and application policy it carries with
 * the hot fix's key and loads them into the tree.
 *
 * The key reaches the record only through VMHS_ManageHotFix; without one
 * every unlock request fails.  The target files are written with the
 * provider's own rights, so a multi-user instance refuses the request.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto/crypto.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHSHOTFIX_WATCH_FLAGS (TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE)

namespace {

/* What an unlock holds until it ends. */
struct UnlockKeys {
   CryptoKey *key = NULL;
   KeyLocator *locator = NULL;
   KeySafeUserRing *ring = NULL;
   UnlockKeys() = default;
   UnlockKeys(const UnlockKeys &) = delete;
   UnlockKeys &operator=(const UnlockKeys &) = delete;
   ~UnlockKeys()
   {
      if (ring != NULL) {
         KeySafeUserRing_Destroy(ring);
      }
      KeyLocator_Free(locator);
      CryptoKey_Free(key);
   }
};

/* The ring that opens what the hot fix's key sealed under the role-0 locator. */
TarnRet
MakeRing(const char *keyText, UnlockKeys *k)
{
   if (CryptoKey_Import(keyText, strlen(keyText), NULL, &k->key) != CRYPTO_ERROR_SUCCESS) {
      return TARN_E_FAIL;
   }
   KeyLocatorError kerr = KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &k->locator);
   if (kerr != KEY_LOCATOR_SUCCESS) {
      Log("VMHS_UnlockHotFix: KeyLocator_CreateLinkToRole failed, error code = %x.\n",
          (unsigned)kerr);
      return TARN_E_FAIL;
   }
   KeySafeError serr = KeySafeUserRing_Create(&k->ring);
   if (serr != KEYSAFE_ERROR_SUCCESS) {
      Log("VMHS_UnlockHotFix: KeySafeUserRing_Create failed, error code = %x.\n",
          (unsigned)serr);
      return TARN_E_FAIL;
   }
   serr = KeySafeUserRing_AddLocator(k->ring, k->locator, k->key);
   if (serr != KEYSAFE_ERROR_SUCCESS) {
      Log("VMHS_UnlockHotFix: KeySafeUserRing_AddLocator failed, error code = %x.\n",
          (unsigned)serr);
      return TARN_E_FAIL;
   }
   return TARN_S_OK;
}

/* The target file of one part of the request, beside the hot-fix file when relative. */
TarnRet
PartFile(VMHSManagedProj *proj, TarnCtx *ctx, const char *part, std::string *path)
{
   path->clear();
   char *name = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, (std::string("val/") + part + "/file").c_str(), &name);
   if (ret >= 0 && name != NULL && name[0] != '\0') {
      /* As a managed project's names: below the hot fix's own directory. */
      ret = VMHSProjDeriveName(proj->cfgPath, name, FALSE, path);
   }
   free(name);
   return ret;
}

/* One unlock request (ctx at req). */
TarnRet
UnlockOne(VMHSManagedProj *proj, TarnCtx *ctx, const char *, char **)
{
   if (proj->unlockKey == NULL) {
      return TARN_E_KEY_NEEDED;
   }
   if ((proj->owner->flags & VMHS_FLAG_SINGLE_USER) == 0) {
      return TARN_E_PERMISSION;
   }
   UnlockKeys k;
   TarnRet ret = MakeRing(proj->unlockKey, &k);
   static const char *const parts[] = { "metaData", "vmPolicy", "appPolicy" };
   std::string files[ARRAYSIZE(parts)];
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(parts); i++) {
      std::string val = std::string("val/") + parts[i] + "/val";
      /* An unnamed target fails in the writer (-6). */
      if ((ret = PartFile(proj, ctx, parts[i], &files[i])) >= 0) {
         ret = TarnVmCfgUtil_WriteFile(ctx, val.c_str(), files[i].empty() ? NULL : files[i].c_str(),
                                       FALSE, NULL, i == 0 ? NULL : k.ring, FALSE, NULL);
      }
   }
   char *msg = NULL;
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, "../../val")) >= 0 &&
       (ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = TarnVmCfgUtil_ReadFile(ctx, "metaData/val", files[0].c_str(), NULL, k.ring,
                                     FALSE)) >= 0 &&
       (ret = TarnVmCfgUtil_ReadFile(ctx, "vmPolicy/val", files[1].c_str(), NULL, k.ring,
                                     FALSE)) >= 0 &&
       (ret = TarnVmCfgUtil_ReadFile(ctx, "appPolicy/val", files[2].c_str(), NULL, k.ring,
                                     FALSE)) >= 0) {
      ret = TarnVmCfg_LoadUserFileEx(ctx, "appPrefs/val", NULL, k.ring, TARNVMCFG_FILE_PREF,
                                     NULL, &msg);
   }
   free(msg);
   return ret;
}

}  // namespace


void
VMHS_UnlockHotFix(VMHSManagedProj *proj, TarnUpdate *updates)
{
   VMHSProjServeRequests(proj, updates, UnlockOne, "VMHS_UnlockHotFix");
}


TarnRet
VMHSHOTFIXCb_RegisterCallbacks(VMHSManagedProj *proj)
{
   ASSERT(proj != NULL);
   std::string watch = std::string(proj->tarnPath) + "hotfixState/new";
   TarnRet ret = Tarn_SetCurrentPath(proj->ctx, proj->tarnPath);
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(proj->ctx, watch.c_str(), VMHSHOTFIX_WATCH_FLAGS,
                                  reinterpret_cast<void *>(VMHS_UnlockHotFix));
   }
   if (ret < 0) {
      Log("VMHSHOTFIXCb_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
VMHSHOTFIXLoadHotFix(VMHSManagedProj *proj, char **errText)
{
   ASSERT(proj != NULL);
   if (errText != NULL) {
      *errText = NULL;
   }
   VMHS *vmhs = proj->owner;
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_AllocCtx_Secure(Tarn_GetDb(vmhs->ctx), proj->userName, &ctx);
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, proj->tarnPath)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "present", TRUE)) >= 0 &&
       (ret = Tarn_Set(ctx, "host", vmhs->rootPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "hotfixPath", proj->cfgPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "status", "ok")) >= 0) {
      TarnRet read = TarnVmCfgUtil_ReadFile(ctx, "hotfixState/val/metaData/val", proj->cfgPath,
                                            NULL, NULL, TRUE);
      if (read == TARN_E_KEY_NEEDED) {
         ret = Tarn_Set(ctx, "status", "locked");
         if (ret >= 0) {
            ret = Tarn_EndTransaction(ctx, TRUE);
         }
      } else if (read >= 0) {
         ret = Tarn_EndTransaction(ctx, TRUE);
      } else {
         /* Unreadable or missing: nothing of it is published. */
         Tarn_EndTransaction(ctx, FALSE);
         ret = TARN_S_OK;
      }
   }
   if (ret < 0) {
      Warning("VMHSHOTFIXLoadHotFix failed: %s\n", Tarn_GetErrorText(ret));
   }
   if (ctx != NULL) {
      if (Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      Tarn_FreeCtx(ctx);
   }
   return ret < 0 ? ret : TARN_S_OK;
}
