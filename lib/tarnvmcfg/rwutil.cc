/*
 * The configuration interface over a Dictionary, the typed accessors that
 * move one value between a key and a Tarn path only when it differs, the
 * enum maps' walk, and the bounded-retry file lock.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "dict/dictionary.h"
#include "file/fileLock.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "tarnvmcfg/rwutil.h"

/* The key is always the one argument of "%s": a key is never a format. */
static char *
DictGetString(void *cfgCtx, const char *defaultValue, const char *key)
{
   return Dict_GetString((Dictionary *)cfgCtx, defaultValue, "%s", key);
}

static void
DictSetString(void *cfgCtx, const char *value, const char *key)
{
   Dict_SetString((Dictionary *)cfgCtx, value, "%s", key);
}

static int32_t
DictGetLong(void *cfgCtx, int32_t defaultValue, const char *key)
{
   return Dict_GetLong((Dictionary *)cfgCtx, defaultValue, "%s", key);
}

static void
DictSetLong(void *cfgCtx, int32_t value, const char *key)
{
   Dict_SetLong((Dictionary *)cfgCtx, value, "%s", key);
}

static Bool
DictGetBool(void *cfgCtx, Bool defaultValue, const char *key)
{
   return Dict_GetBool((Dictionary *)cfgCtx, defaultValue, "%s", key);
}

static void
DictSetBool(void *cfgCtx, Bool value, const char *key)
{
   Dict_SetBool((Dictionary *)cfgCtx, value, "%s", key);
}

static void
DictSetAny(void *cfgCtx, const char *value, const char *key)
{
   Dict_SetAny((Dictionary *)cfgCtx, value, "%s", key);
}

static Bool
DictNotSet(void *cfgCtx, const char *key)
{
   return Dictionary_NotSet((Dictionary *)cfgCtx, key);
}

static void
DictUnset(void *cfgCtx, const char *key)
{
   Dictionary_Unset((Dictionary *)cfgCtx, key);
}

static int
DictIterate(void *cfgCtx, Iterator it, void *data, Bool doDefault)
{
   return Dictionary_Iterate((Dictionary *)cfgCtx, it, data, doDefault);
}

void
InitCfgInterface(CfgInterface *cfgIf, Dictionary *dict)
{
   ASSERT(cfgIf != NULL);
   memset(cfgIf, 0, sizeof *cfgIf);
   cfgIf->cfgCtx = dict;
   cfgIf->GetString = DictGetString;
   cfgIf->SetString = DictSetString;
   cfgIf->GetLong = DictGetLong;
   cfgIf->SetLong = DictSetLong;
   cfgIf->GetBool = DictGetBool;
   cfgIf->SetBool = DictSetBool;
   cfgIf->SetAny = DictSetAny;
   cfgIf->NotSet = DictNotSet;
   cfgIf->Unset = DictUnset;
   cfgIf->Iterate = DictIterate;
}

Bool
TarnVmCfgEqualStrings(const char *a, const char *b)
{
   if (a == NULL || *a == '\0') {
      return b == NULL || *b == '\0';
   }
   return b != NULL && strcmp(a, b) == 0;
}

TarnRet
TarnCondSet(TarnCtx *ctx, const char *tarnPath, const char *val)
{
   char *cur = NULL;
   if (Tarn_AllocGet(ctx, NULL, tarnPath, &cur) < 0) {
      cur = NULL;   /* an unreadable node counts as holding nothing */
   }
   Bool same = TarnVmCfgEqualStrings(cur, val);
   free(cur);
   if (same) {
      return TARN_S_OK;
   }
   return Tarn_Set(ctx, tarnPath, val);
}

TarnRet
TarnCondSetInt(TarnCtx *ctx, const char *tarnPath, int32_t val)
{
   int32_t cur = 0;
   TarnRet ret = Tarn_GetInt(ctx, tarnPath, &cur);
   if (ret < 0) {
      return ret;
   }
   if (ret == TARN_S_OK && cur == val) {
      return TARN_S_OK;
   }
   return Tarn_SetInt(ctx, tarnPath, val);
}

TarnRet
TarnCondSetBool(TarnCtx *ctx, const char *tarnPath, Bool val)
{
   Bool cur = FALSE;
   TarnRet ret = Tarn_GetBool(ctx, tarnPath, &cur);
   if (ret < 0) {
      return ret;
   }
   if (ret == TARN_S_OK && (cur != 0) == (val != 0)) {
      return TARN_S_OK;
   }
   return Tarn_SetBool(ctx, tarnPath, val ? TRUE : FALSE);
}

TarnRet
TarnVmCfgCondSet(CfgInterface *cfgIf, const char *key, const char *defaultVal, const char *val,
                 Bool *change)
{
   if (val == NULL) {
      return TARN_S_OK;
   }
   char *cur = cfgIf->GetString(cfgIf->cfgCtx, defaultVal, key);
   if (!TarnVmCfgEqualStrings(cur, val)) {
      cfgIf->SetString(cfgIf->cfgCtx, val, key);
      *change = TRUE;
   }
   free(cur);
   return TARN_S_OK;
}

TarnRet
TarnVmCfgCondSetBool(CfgInterface *cfgIf, const char *key, Bool defaultVal, Bool val,
                     Bool *change)
{
   if ((cfgIf->GetBool(cfgIf->cfgCtx, defaultVal, key) != 0) != (val != 0)) {
      cfgIf->SetBool(cfgIf->cfgCtx, val ? TRUE : FALSE, key);
      *change = TRUE;
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgCondSetInt(CfgInterface *cfgIf, const char *key, int32_t defaultVal, int32_t val,
                    Bool *change)
{
   if (cfgIf->GetLong(cfgIf->cfgCtx, defaultVal, key) != val) {
      cfgIf->SetLong(cfgIf->cfgCtx, val, key);
      *change = TRUE;
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgGet(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
             const char *defaultVal)
{
   char *v = cfgIf->GetString(cfgIf->cfgCtx, defaultVal, key);
   TarnRet ret = TarnCondSet(ctx, tarnPath, v);
   free(v);
   return ret;
}

TarnRet
TarnVmCfgGetBool(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                 Bool defaultVal)
{
   return TarnCondSetBool(ctx, tarnPath, cfgIf->GetBool(cfgIf->cfgCtx, defaultVal, key));
}

TarnRet
TarnVmCfgGetInt(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                int32_t defaultVal)
{
   return TarnCondSetInt(ctx, tarnPath, cfgIf->GetLong(cfgIf->cfgCtx, defaultVal, key));
}

/*
 * A word without a match falls back once to the default word's mapping;
 * only when that fails too (or there is no default) does the catch-all win.
 */
TarnRet
TarnVmCfgGetEnum(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                 const char *defaultVal, const EnumMapEntry *em)
{
   char *w = cfgIf->GetString(cfgIf->cfgCtx, defaultVal, key);
   const char *word = w;
   Bool defaultUsed = defaultVal == NULL;
   const EnumMapEntry *match = NULL;
   for (size_t i = 0; em[i].tarnEnum != NULL; i++) {
      const EnumMapEntry *e = &em[i];
      if (e->configEnum != NULL) {
         if (word != NULL && strcasecmp(e->configEnum, word) == 0) {
            match = e;
            break;
         }
         continue;
      }
      if (!defaultUsed) {
         defaultUsed = TRUE;
         word = defaultVal;
         i = (size_t)-1;   /* restart from the first entry */
         continue;
      }
      match = e;
      break;
   }
   free(w);
   if (match == NULL) {
      return TARN_S_OK;
   }
   return TarnCondSet(ctx, tarnPath, match->tarnEnum);
}

/* The Tarn string and whether the node is set; a set node without text reads "". */
static TarnRet
ReadTarnString(TarnCtx *ctx, const char *tarnPath, char **value)
{
   *value = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, tarnPath, value);
   if (ret < 0) {
      return ret;
   }
   if (*value == NULL && Tarn_IsSet(ctx, tarnPath) == TARN_S_OK) {
      *value = Util_SafeStrdup("");
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgSet(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
             const char *defaultVal, Bool *change)
{
   char *v = NULL;
   TarnRet ret = ReadTarnString(ctx, tarnPath, &v);
   if (ret < 0) {
      return ret;
   }
   ret = TarnVmCfgCondSet(cfgIf, key, defaultVal, v, change);
   free(v);
   return ret;
}

TarnRet
TarnVmCfgSetBool(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                 Bool defaultVal, Bool *change)
{
   Bool v = FALSE;
   TarnRet ret = Tarn_GetBool(ctx, tarnPath, &v);
   if (ret < 0) {
      return ret;
   }
   return TarnVmCfgCondSetBool(cfgIf, key, defaultVal, v, change);
}

TarnRet
TarnVmCfgSetInt(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                int32_t defaultVal, Bool *change)
{
   int32_t v = 0;
   TarnRet ret = Tarn_GetInt(ctx, tarnPath, &v);
   if (ret < 0) {
      return ret;
   }
   return TarnVmCfgCondSetInt(cfgIf, key, defaultVal, v, change);
}

TarnRet
TarnVmCfgSetEnum(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                 const char *defaultVal, const EnumMapEntry *em, Bool *change)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, tarnPath, &v);
   if (ret < 0) {
      return ret;
   }
   ret = TARN_E_NOT_FOUND;
   for (const EnumMapEntry *e = em; e->tarnEnum != NULL; e++) {
      if (v != NULL && strcmp(e->tarnEnum, v) == 0) {
         ret = e->configEnum == NULL ? TARN_S_OK
                                     : TarnVmCfgCondSet(cfgIf, key, defaultVal, e->configEnum,
                                                        change);
         break;
      }
   }
   free(v);
   return ret;
}

Bool
TarnVmCfgLockFile(const char *filename, Bool readlock)
{
   int slept = 0;
   int wait = 10;
   while (FileLock_Lock(filename, readlock) != 1) {
      usleep(wait * 1000);
      slept += wait;
      if (slept >= 1000) {
         return FALSE;
      }
      wait = slept < 100 ? 10 : 100;
   }
   return TRUE;
}

Bool
TarnVmCfgUnlockFile(const char *filename, Bool readlock)
{
   return FileLock_Unlock(filename, readlock) == 1;
}
