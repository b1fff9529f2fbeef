/*
 * Loading a VM configuration file into its Tarn subtrees and writing the
 * subtrees back: the configuration kind of the file binding.  An update
 * merges the tree into the file as it is on disk and writes only when an
 * entry changed, so unchanged files keep their bytes and modification time.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "dict/dictionary.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfg.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "user/msg.h"

namespace {

struct DictHolder {
   Dictionary *dict = Dictionary_Create();
   ~DictHolder() { Dictionary_Free(dict); }
};

struct CurPathSaver {
   TarnCtx *ctx;
   TarnRet ret;
   char path[TARN_PATH_SIZE];
   explicit CurPathSaver(TarnCtx *c) : ctx(c) { ret = Tarn_GetCurrentPath(ctx, path); }
   ~CurPathSaver() { if (ret >= 0) Tarn_SetCurrentPath(ctx, path); }
};

}

/* Moves the pending message text into *errMsg; -7 when the copy fails. */
static TarnRet
TakeMessage(char **errMsg, TarnRet ret)
{
   const char *text = Msg_GetMessagesAndReset();
   if (errMsg != NULL && text != NULL && *text != '\0') {
      *errMsg = strdup(text);
      if (*errMsg == NULL) {
         return TARN_E_NO_MEMORY;
      }
   }
   return ret;
}

static TarnRet
TarnVmCfgLoadFile(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                  struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                  const char *valPath, const char *rawValPath, int32_t *cfgVersion,
                  int32_t *hwVersion, char **errMsg)
{
   if (fileType != TARNVMCFG_FILE_CFG) {
      NOT_IMPLEMENTED();
   }
   if (filePath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!Dictionary_Load(h.dict, filePath, 0)) {
      return TakeMessage(errMsg, TARN_E_RYX_CORRUPT);
   }
   if (!Dictionary_Unlock(h.dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   /*
    * The typed read gives entries types, after which they iterate as
    * normalised text ("true" for "TRUE"); the raw list mirrors the file's
    * own text, so that writing it back leaves unchanged lines alone.
    */
   DictHolder raw;
   if (rawValPath != NULL) {
      if (raw.dict == NULL) {
         return TARN_E_NO_MEMORY;
      }
      Dictionary_Update(raw.dict, h.dict);
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   CurPathSaver saver(ctx);
   if (saver.ret < 0) {
      return saver.ret;
   }
   ASSERT(valPath != NULL);
   if (cfgIf.NotSet(cfgIf.cfgCtx, "config.version")) {
      if (errMsg != NULL) {
         *errMsg = Msg_Format("@&!*@*@(msg.tarnvmcfg.notAVM)\"%s\" is not a valid virtual "
                              "machine configuration file", filePath);
      }
      return TARN_E_RYX_CORRUPT;
   }
   *cfgVersion = cfgIf.GetLong(cfgIf.cfgCtx, 1, "config.version");
   if ((uint32_t)*cfgVersion < 8 && cfgIf.GetLong(cfgIf.cfgCtx, 1, "snapshot.version") > 1) {
      *cfgVersion = 8;
   }
   *hwVersion = cfgIf.GetLong(cfgIf.cfgCtx, 1, "virtualHW.version");
   TarnRet ret = Tarn_SetCurrentPath(ctx, valPath);
   if (ret >= 0) {
      ret = TarnVmCfg_CfgRead(ctx, filePath, &cfgIf, (uint32_t)*cfgVersion,
                              (uint32_t)*hwVersion);
   }
   if (ret >= 0 && rawValPath != NULL) {
      CfgInterface rawIf;
      InitCfgInterface(&rawIf, raw.dict);
      ret = Tarn_SetCurrentPath(ctx, rawValPath);
      if (ret >= 0) {
         ret = TarnVmCfg_CfgReadRaw(ctx, &rawIf);
      }
   }
   return ret;
}

TarnRet
TarnVmCfg_LoadConfigFileEx(TarnCtx *ctx, const char *fileName, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, const char *valPath,
                           const char *rawValPath, int32_t *cfgVersion, int32_t *hwVersion,
                           char **errMsg)
{
   *cfgVersion = 0;
   *hwVersion = 0;
   return TarnVmCfgLoadFile(ctx, TARNVMCFG_FILE_CFG, fileName, klState, userRing, valPath,
                            rawValPath, cfgVersion, hwVersion, errMsg);
}

TarnRet
TarnVmCfg_LoadConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                         struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                         char **errMsg)
{
   int32_t cfgVersion = 1;
   int32_t hwVersion = 1;
   CurPathSaver saver(ctx);
   if (saver.ret < 0) {
      return saver.ret;
   }
   char valPath[TARN_PATH_SIZE];
   char rawValPath[TARN_PATH_SIZE];
   char vmAbs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, vmPath, vmAbs);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(vmAbs, "ryx/cfgState/val", valPath);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(vmAbs, "ryx/rawCfgState/val", rawValPath);
   if (ret >= 0) {
      ret = TarnVmCfg_LoadConfigFileEx(ctx, fileName, klState, userRing, valPath, rawValPath,
                                       &cfgVersion, &hwVersion, errMsg);
   }
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, vmAbs);
   if (ret >= 0) ret = Tarn_SetInt(ctx, "ryx/cfgVersion", cfgVersion);
   if (ret >= 0) ret = Tarn_SetInt(ctx, "ryx/hwVersion", hwVersion);
   return ret;
}

/*
 * The host services write VM files as a privileged user: a link planted at
 * the path must not redirect that write to a file of someone else's.
 */
static Bool
IsSymlink(const char *path)
{
   struct stat st;
   return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

static TarnRet
TarnVmCfgUpdateFile(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                    Bool mustLoad, struct KeyLocatorState *klState,
                    struct KeySafeUserRing *userRing, const char *valPath,
                    const char *rawValPath, int32_t cfgVersion, int32_t hwVersion,
                    char **errMsg)
{
   CurPathSaver saver(ctx);
   if (saver.ret < 0) {
      return saver.ret;
   }
   if (fileType != TARNVMCFG_FILE_CFG) {
      NOT_IMPLEMENTED();
   }
   if (filePath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!Dictionary_Load(h.dict, filePath, 0)) {
      Log("TarnVmCfg_UpdateFile: Could not load dictionary file %s: %s\n", filePath,
          Msg_GetMessagesAndReset());
      if (mustLoad) {
         return TARN_E_FILE_NOT_FOUND;
      }
      Dictionary_Clear(h.dict);
   }
   if (!Dictionary_Unlock(h.dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   ASSERT(valPath != NULL || rawValPath != NULL);
   Bool change = FALSE;
   if (cfgVersion != 0) {
      cfgIf.SetLong(cfgIf.cfgCtx, cfgVersion, "config.version");
   }
   if (hwVersion != 0) {
      cfgIf.SetLong(cfgIf.cfgCtx, hwVersion, "virtualHW.version");
   }
   TarnRet ret;
   if (rawValPath != NULL) {
      ASSERT(valPath == NULL);
      ret = Tarn_SetCurrentPath(ctx, rawValPath);
      if (ret >= 0) ret = TarnVmCfg_CfgWriteRaw(ctx, &cfgIf, &change);
   } else {
      ret = Tarn_SetCurrentPath(ctx, valPath);
      if (ret >= 0) ret = TarnVmCfg_CfgWrite(ctx, filePath, &cfgIf, (uint32_t)cfgVersion,
                                             (uint32_t)hwVersion, &change);
   }
   if (ret < 0 || !change) {
      return ret;
   }
   if (IsSymlink(filePath)) {
      Msg_Append("@&!*@*@(msg.tarnvmcfg.symlink)The configuration file %s is a symbolic link "
                 "and was not written", filePath);
      return TakeMessage(errMsg, TARN_E_MESSAGE);
   }
   if (!Dictionary_Write(h.dict, filePath)) {
      return Msg_Present() ? TakeMessage(errMsg, TARN_E_MESSAGE) : TARN_E_FAIL;
   }
   return ret;
}

TarnRet
TarnVmCfg_UpdateConfigFileEx(TarnCtx *ctx, const char *fileName, Bool mustLoad,
                             struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                             const char *valPath, const char *rawValPath, int32_t cfgVersion,
                             int32_t hwVersion, char **errMsg)
{
   ASSERT(valPath == NULL || rawValPath == NULL);
   return TarnVmCfgUpdateFile(ctx, TARNVMCFG_FILE_CFG, fileName, mustLoad, klState, userRing,
                              valPath, rawValPath, cfgVersion, hwVersion, errMsg);
}

TarnRet
TarnVmCfg_UpdateConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                           Bool mustLoad, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, const char *reqPath,
                           char **errMsg)
{
   int32_t cfgVersion = 1;
   int32_t hwVersion = 1;
   CurPathSaver saver(ctx);
   if (saver.ret < 0) {
      return saver.ret;
   }
   char vmAbs[TARN_PATH_SIZE], reqAbs[TARN_PATH_SIZE], src[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, vmPath, vmAbs);
   if (ret >= 0) ret = Tarn_GetAbsPath(ctx, reqPath, reqAbs);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, vmAbs);
   if (ret >= 0) ret = Tarn_GetInt(ctx, "ryx/cfgVersion", &cfgVersion);
   if (ret >= 0) ret = Tarn_GetInt(ctx, "ryx/hwVersion", &hwVersion);
   if (ret < 0) {
      return ret;
   }
   size_t vmLen = strlen(vmAbs);
   ASSERT(strncmp(reqAbs, vmAbs, vmLen) == 0);
   Bool converted = strncmp(reqAbs + vmLen, "ryx/cfgState/new", 16) == 0;
   ret = Tarn_SetCurrentPath(ctx, converted ? "ryx/cfgState/new/val" : "ryx/rawCfgState/new/val");
   if (ret >= 0) ret = Tarn_GetCurrentPath(ctx, src);
   if (ret >= 0) {
      ret = TarnVmCfg_UpdateConfigFileEx(ctx, fileName, mustLoad, klState, userRing,
                                         converted ? src : NULL, converted ? NULL : src,
                                         cfgVersion, hwVersion, errMsg);
   }
   return ret;
}
