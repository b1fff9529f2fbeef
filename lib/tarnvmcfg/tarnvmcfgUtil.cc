/*
 * Schema-driven binding of a dictionary file to a Tarn subtree: a key is
 * split at dots and walked down the schema (arrays take "#" in front of
 * the part, one-of nodes take the part as their value); writing turns the
 * value nodes' relative paths back into keys.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dict/dictionary.h"
#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnDb.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"
#include "user/log.h"
#include "user/msg.h"

namespace {

struct DictHolder {
   Dictionary *dict = Dictionary_Create();
   ~DictHolder() { Dictionary_Free(dict); }
};

struct SchemaEntry {
   TarnDb *db;
   TarnSchemaInfo info;
   Bool filled = FALSE;
   explicit SchemaEntry(TarnDb *d) : db(d) { memset(&info, 0, sizeof info); }
   ~SchemaEntry() { if (filled) Tarn_FreeSchemaInfoMembers(db, &info); }
   TarnRet Get(TarnCtx *ctx, const char *path)
   {
      if (filled) {
         Tarn_FreeSchemaInfoMembers(db, &info);
         filled = FALSE;
      }
      char abs[TARN_PATH_SIZE];
      TarnRet ret = Tarn_GetAbsPath(ctx, path, abs);
      if (ret >= 0) ret = Tarn_GetSchema(db, abs, &info);
      filled = ret >= 0;
      return ret;
   }
};

struct ReadData {
   TarnCtx *ctx;
   Bool rootIsArray;
   Bool rootIsOneOf;
   TarnRet ret;
};

}

static TarnRet
ReadKey(TarnCtx *ctx, const char *name, const char *value, Bool isArray, Bool isOneOf)
{
   SchemaEntry se(Tarn_GetDb(ctx));
   std::string p;
   std::string names(name);
   size_t pos = 0;
   TarnRet ret = TARN_S_OK;
   while (pos <= names.size()) {
      size_t dot = names.find('.', pos);
      std::string t = names.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
      pos = dot == std::string::npos ? names.size() + 1 : dot + 1;
      if (t.empty()) {
         continue;
      }
      if (t.find('/') != std::string::npos) {
         Warning("TarnVmCfgUtilReadFileCb: Key part of \"%s\" is not a plain name. Skipped.\n",
                 name);
         return TARN_S_OK;
      }
      if (isOneOf) {
         ret = TarnCondSet(ctx, p.c_str(), t.c_str());
         if (ret < 0) {
            return ret;
         }
      }
      p += p.empty() ? (isArray ? "#" : "") : (isArray ? "/#" : "/");
      p += t;
      isArray = FALSE;
      ret = se.Get(ctx, p.c_str());
      if (ret < 0) {
         return ret;
      }
      char here[TARN_PATH_SIZE];
      char child[TARN_PATH_SIZE];
      ret = Tarn_GetCurrentPath(ctx, here);
      if (ret < 0) {
         return ret;
      }
      ret = Tarn_SetCurrentPath(ctx, p.c_str());
      TarnRet first = ret >= 0 ? Tarn_GetFirstChild(ctx, "", child) : ret;
      Tarn_SetCurrentPath(ctx, here);
      if (first < 0) {
         return first;
      }
      isArray = first == TARN_S_OK && strcmp(child, "#/") == 0;
      isOneOf = se.info.dataType == TARN_TYPE_ONEOF;
   }
   if (p.empty()) {
      return TARN_S_OK;
   }
   ret = se.Get(ctx, p.c_str());
   if (ret >= 0 && se.info.dataType != TARN_TYPE_NONE) {
      ret = TarnCondSet(ctx, p.c_str(), value);
   }
   return ret;
}

static void
TarnVmCfgUtilReadFileCb(const char *name, const char *value, int, void *data)
{
   ReadData *d = (ReadData *)data;
   TarnRet ret = ReadKey(d->ctx, name, value, d->rootIsArray, d->rootIsOneOf);
   if (ret == TARN_E_NOT_FOUND) {
      Warning("TarnVmCfgUtilReadFileCb: No schema for \"%s\". Skipped.\n", name);
      ret = TARN_S_OK;
   }
   d->ret = ret;
}

TarnRet
TarnVmCfgUtil_ReadFile(TarnCtx *ctx, const char *rootPath, const char *filePath,
                       struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                       Bool unsetFirst)
{
   if (rootPath == NULL || *rootPath == '\0' || filePath == NULL || *filePath == '\0') {
      return TARN_E_INVALID_ARG;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!Dictionary_Load(h.dict, filePath, 0)) {
      Msg_Reset(FALSE);
      return TARN_E_FILE_NOT_FOUND;
   }
   Bool locked = !Dictionary_Unlock(h.dict, klState, userRing, 0);
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   char rootAbs[TARN_PATH_SIZE];
   ret = Tarn_GetAbsPath(ctx, rootPath, rootAbs);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, rootAbs);
   if (ret >= 0 && unsetFirst) {
      ret = Tarn_Unset(ctx, rootAbs);
      if (ret == TARN_E_NOT_FOUND || ret > 0) {
         ret = TARN_S_OK;
      }
   }
   if (ret >= 0) {
      char abs[TARN_PATH_SIZE];
      TarnSchemaInfo info;
      memset(&info, 0, sizeof info);
      ret = Tarn_GetCurrentPath(ctx, abs);
      if (ret >= 0) ret = Tarn_GetSchema(Tarn_GetDb(ctx), abs, &info);
      if (ret >= 0) {
         ReadData d;
         d.ctx = ctx;
         d.rootIsArray = TarnUtil_IsPathArrayIndex(abs);
         d.rootIsOneOf = info.dataType == TARN_TYPE_ONEOF;
         d.ret = TARN_S_OK;
         Tarn_FreeSchemaInfoMembers(Tarn_GetDb(ctx), &info);
         Dictionary_Iterate(h.dict, TarnVmCfgUtilReadFileCb, &d, FALSE);
         ret = d.ret;
      }
   }
   Tarn_SetCurrentPath(ctx, saved);
   if (ret >= 0 && locked) {
      ret = TARN_E_KEY_NEEDED;
   }
   return ret;
}

void
TarnVmCfgUtilPathToKey(const char *relPath, char *key)
{
   std::string k;
   for (const char *p = relPath; *p != '\0'; p++) {
      if (*p == '#') {
         continue;
      }
      k += *p == '/' ? '.' : *p;
   }
   if (!k.empty() && k.back() == '.') {
      k.pop_back();
   }
   Str_Strcpy(key, k.c_str(), TARN_PATH_SIZE);
}

struct WriteData {
   Dictionary *dict;
   const char **excludes;
};

static TarnRet
TarnVmCfgUtilWriteFileCb(TarnCtx *ctx, const char *nodePath, void *data)
{
   ASSERT(ctx != NULL);
   if (nodePath == NULL || data == NULL) {
      return TARN_E_INVALID_ARG;
   }
   WriteData *d = (WriteData *)data;
   char rel[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetRelPath(ctx, nodePath, rel);
   if (ret < 0) {
      return ret;
   }
   if (rel[0] == '\0') {
      return TARN_S_OK;
   }
   char schema[TARN_PATH_SIZE];
   ret = TarnUtil_GetSchemaPath(rel, schema);
   if (ret < 0) {
      return ret;
   }
   for (const char **e = d->excludes; e != NULL && *e != NULL; e++) {
      if (strncmp(schema, *e, strlen(*e)) == 0) {
         return TARN_S_OK;
      }
   }
   TarnSchemaInfo info;
   memset(&info, 0, sizeof info);
   ret = Tarn_GetSchema(Tarn_GetDb(ctx), nodePath, &info);
   if (ret < 0) {
      return ret;
   }
   TarnDataType type = info.dataType;
   Tarn_FreeSchemaInfoMembers(Tarn_GetDb(ctx), &info);
   if (type == TARN_TYPE_NONE) {
      return TARN_S_OK;
   }
   char *value = NULL;
   ret = Tarn_AllocGet(ctx, NULL, nodePath, &value);
   if (ret >= 0) {
      char key[TARN_PATH_SIZE];
      TarnVmCfgUtilPathToKey(rel, key);
      Dict_SetString(d->dict, value != NULL ? value : "", "%s", key);
   }
   free(value);
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgUtil_WriteFile(TarnCtx *ctx, const char *rootPath, const char *filePath, Bool mustLoad,
                        struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                        Bool lock, const char **excludes)
{
   ASSERT(ctx != NULL);
   if (rootPath == NULL || *rootPath == '\0' || filePath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!Dictionary_Load(h.dict, filePath, 0)) {
      Log("TarnVmCfgUtil_WriteFile: Could not load dictionary file %s: %s\n", filePath,
          Msg_GetMessagesAndReset());
      if (mustLoad) {
         return TARN_E_FILE_NOT_FOUND;
      }
      Dictionary_Clear(h.dict);
   }
   if (!Dictionary_Unlock(h.dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   Dictionary_ClearKeepingKeys(h.dict);
   WriteData d = { h.dict, excludes };
   ret = Tarn_SetCurrentPath(ctx, rootPath);
   if (ret >= 0) ret = Tarn_Traverse(ctx, "", TarnVmCfgUtilWriteFileCb, &d, 0);
   if (ret < 0) {
      Tarn_SetCurrentPath(ctx, saved);
      return ret;
   }
   if (lock && !TarnVmCfgLockFile(filePath, FALSE)) {
      Msg_Append("@&!*@*@(msg.tarnvmcfg.cantLock)Failed to obtain a write lock on the file %s",
                 filePath);
      ret = TARN_E_FAIL;
   } else {
      if (!Dictionary_Write(h.dict, filePath)) {
         Log("TarnCfgUtil_WriteFile: Could not write to dictionary file %s: %s\n", filePath,
             Msg_GetMessages());
         /* Nothing reached the file: the caller must not report it written. */
         ret = TARN_E_FAIL;
      }
      if (lock) {
         TarnVmCfgUnlockFile(filePath, FALSE);
      }
   }
   Tarn_SetCurrentPath(ctx, saved);
   return ret;
}
