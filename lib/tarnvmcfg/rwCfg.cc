/*
 * VM configuration binding: the enum maps, the helpers every group shares,
 * the identity and option groups, and the four entry points (typed read
 * with its device sweep, typed write, raw read and raw write).
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "user/log.h"


const EnumMapEntry emAutoStart[] = {
   { "poweron", "poweron" }, { "true", "poweron" }, { "resume", "poweron" },
   { "none", "none" }, { "softpoweron", "softpoweron" }, { NULL, "none" }, { NULL, NULL },
};
const EnumMapEntry emAutoStop[] = {
   { "poweroff", "poweroff" }, { "softpoweroff", "softpoweroff" }, { "suspend", "suspend" },
   { "softsuspend", "softsuspend" }, { NULL, "poweroff" }, { NULL, NULL },
};
const EnumMapEntry emPriority[] = {
   { "high", "high" }, { "normal", "normal" }, { "idle", "low" }, { NULL, "normal" },
   { NULL, NULL },
};
const EnumMapEntry emUndoAction[] = {
   { "keep", "keep" }, { "autoRevert", "autoRevert" }, { "autoCommit", "autoCommit" },
   { "prompt", "prompt" }, { NULL, "default" }, { NULL, NULL },
};
const EnumMapEntry emPowerType[] = {
   { "hard", "hard" }, { "soft", "soft" }, { "default", "default" }, { NULL, "default" },
   { NULL, NULL },
};
const EnumMapEntry emSFExpiration[] = {
   { "never", "never" }, { "session", "session" }, { NULL, "never" }, { NULL, NULL },
};
const EnumMapEntry emDiskMode[] = {
   { "persistent", "persistent" }, { "nonpersistent", "nonpersistent" },
   { "undoable", "undoable" }, { "append", "append" },
   { "independent-persistent", "independent-persistent" },
   { "independent-nonpersistent", "independent-nonpersistent" }, { NULL, "persistent" },
   { NULL, NULL },
};
const EnumMapEntry emPipeEndPoint[] = {
   { "client", "client" }, { "server", "server" }, { NULL, "server" }, { NULL, NULL },
};
const EnumMapEntry emMouseHostType[] = {
   { "autodetect", "autodetect" },
   { "ps2", "ps2" }, { "PS/2", "ps2" },
   { "mouseman", "mouseman" }, { "MouseMan serial", "mouseman" },
   { "mss", "mss" }, { "Microsoft serial", "mss" }, { "microsoft", "mss" },
   { "imps2", "imps2" }, { "Intellimouse PS/2", "imps2" }, { "imps/2", "imps2" },
   { "intellimouseps2", "imps2" }, { "intellimouseps/2", "imps2" },
   { "mousesystems", "msc" }, { "Mouse Systems", "msc" },
   { "mousemanplusps/2", "mmanplusps2" }, { "Logitech MouseMan+ PS/2", "mmanplusps2" },
   { "explorerps/2", "explorerps2" }, { "Intellimouse Explorer PS/2", "explorerps2" },
   { NULL, NULL },
};

TarnVmCfgPathGuard::TarnVmCfgPathGuard(TarnCtx *ctx)
   : ctx_(ctx)
{
   path_[0] = '\0';
   ret_ = Tarn_GetCurrentPath(ctx, path_);
}

TarnVmCfgPathGuard::~TarnVmCfgPathGuard()
{
   if (ret_ >= 0) {
      Tarn_SetCurrentPath(ctx_, path_);
   }
}

char *
TarnVmCfgGetWord(CfgInterface *cfgIf, const char *def, const char *key)
{
   char *v = cfgIf->GetString(cfgIf->cfgCtx, def, key);
   if (v == NULL && def != NULL) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   return v;
}

TarnRet
TarnVmCfgLogRead(const char *group, TarnRet ret)
{
   if (ret < 0) {
      Log("%s failed ret = %s\n", group, Tarn_GetErrorText(ret));
      return ret;
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgJoinPath(const char *a, const char *b, char *out)
{
   size_t la = strlen(a);
   const char *sep = la > 0 && a[la - 1] != '/' ? "/" : "";
   if (Str_Snprintf(out, TARN_PATH_SIZE, "%s%s%s", a, sep, b) < 0) {
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgGetStr(TarnCtx *ctx, const char *path, char *buf, int32_t size)
{
   buf[0] = '\0';
   TarnRet ret = Tarn_Get(ctx, path, buf, size);
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgReadRows(TarnCtx *ctx, CfgInterface *cfgIf, const TarnVmCfgRow *rows, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      const TarnVmCfgRow *r = &rows[i];
      TarnRet ret;
      switch (r->kind) {
      case 'S':
         ret = TarnVmCfgGet(ctx, r->node, cfgIf, r->key, r->defStr);
         break;
      case 'B':
         ret = TarnVmCfgGetBool(ctx, r->node, cfgIf, r->key, r->defInt != 0);
         break;
      case 'I':
         ret = TarnVmCfgGetInt(ctx, r->node, cfgIf, r->key, r->defInt);
         break;
      case 'E':
         ret = TarnVmCfgGetEnum(ctx, r->node, cfgIf, r->key, r->defStr, r->em);
         break;
      default:
         NOT_REACHED();
      }
      if (ret < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgWriteRows(TarnCtx *ctx, CfgInterface *cfgIf, const TarnVmCfgRow *rows, size_t n,
                   Bool *change)
{
   for (size_t i = 0; i < n; i++) {
      const TarnVmCfgRow *r = &rows[i];
      if (!r->write) {
         continue;
      }
      TarnRet ret;
      switch (r->kind) {
      case 'S':
         ret = TarnVmCfgSet(ctx, r->node, cfgIf, r->key, r->defStr, change);
         break;
      case 'B':
         ret = TarnVmCfgSetBool(ctx, r->node, cfgIf, r->key, r->defInt != 0, change);
         break;
      case 'I':
         ret = TarnVmCfgSetInt(ctx, r->node, cfgIf, r->key, r->defInt, change);
         break;
      case 'E':
         ret = TarnVmCfgSetEnum(ctx, r->node, cfgIf, r->key, r->defStr, r->em, change);
         break;
      default:
         NOT_REACHED();
      }
      if (ret < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgFillElement(TarnCtx *ctx, CfgInterface *cfgIf, int32_t ix, const char *name,
                     const char *key, const char *devClass, Bool removable)
{
   TarnRet ret = TarnCondSetInt(ctx, "ix", ix);
   if (ret >= 0) ret = TarnCondSet(ctx, "name", name);
   if (ret >= 0) ret = TarnCondSet(ctx, "key", key);
   if (ret >= 0) ret = TarnCondSet(ctx, "class", devClass);
   if (ret >= 0) ret = TarnCondSet(ctx, "media", removable ? "removable" : "fixed");
   if (ret >= 0 && removable) {
      char k[256];
      Str_Sprintf(k, sizeof k, "%s.startConnected", key);
      ret = TarnVmCfgGetBool(ctx, "media/removable/startConnected", cfgIf, k, TRUE);
      if (ret >= 0) {
         Str_Sprintf(k, sizeof k, "%s.allowGuestConnectionControl", key);
         ret = TarnVmCfgGetBool(ctx, "media/removable/allowGuestConnectionControl", cfgIf, k,
                                TRUE);
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgWriteRemovable(TarnCtx *ctx, CfgInterface *cfgIf, const char *key, Bool *change)
{
   TarnRet ret = TarnCondSet(ctx, "media", "removable");
   char k[256];
   if (ret >= 0) {
      Str_Sprintf(k, sizeof k, "%s.startConnected", key);
      ret = TarnVmCfgSetBool(ctx, "media/removable/startConnected", cfgIf, k, TRUE, change);
   }
   if (ret >= 0) {
      Str_Sprintf(k, sizeof k, "%s.allowGuestConnectionControl", key);
      ret = TarnVmCfgSetBool(ctx, "media/removable/allowGuestConnectionControl", cfgIf, k,
                             TRUE, change);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgEnterElement(TarnCtx *ctx, const char *root, const char *elemKey,
                      TarnVmCfgDevSet *setDevices)
{
   char rel[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   Str_Sprintf(rel, sizeof rel, "dev/%s/", elemKey);
   TarnRet ret = TarnUtil_GetAbsPath(root, rel, abs);
   if (ret < 0) {
      return ret;
   }
   setDevices->insert(abs);
   return Tarn_SetCurrentPath(ctx, abs);
}

TarnRet
TarnVmCfgLookupDevice(TarnCtx *ctx, const char *devClass, const int *devCtlrIx,
                      const int *devIx, char *path, Bool *present)
{
   *present = FALSE;
   TarnRet ret = TarnVmCfgDictFindDevice(ctx, devClass, devCtlrIx, devIx, path);
   if (ret != TARN_S_OK) {
      return ret;
   }
   char node[TARN_PATH_SIZE];
   ret = TarnVmCfgJoinPath(path, "present", node);
   if (ret >= 0) {
      ret = Tarn_GetBool(ctx, node, present);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/*
 * Element paths below dev/ in key order, relative to the current path.
 * Collected first, so callers may unset elements while they walk.
 */
static TarnRet
ListElements(TarnCtx *ctx, const char *arrayMark, std::vector<std::string> *out)
{
   char cur[TARN_PATH_SIZE];
   char next[TARN_PATH_SIZE];
   Str_Strcpy(cur, arrayMark, sizeof cur);
   for (;;) {
      TarnRet ret = Tarn_GetNextSibling(ctx, cur, next);
      if (ret < 0) {
         return ret;
      }
      if (ret != TARN_S_OK) {
         return TARN_S_OK;
      }
      out->push_back(next);
      Str_Strcpy(cur, next, sizeof cur);
   }
}

TarnRet
TarnVmCfgDictFindDevice(TarnCtx *ctx, const char *devClass, const int *devCtlrIx,
                        const int *devIx, char *path)
{
   TarnVmCfgPathGuard guard(ctx);
   if (guard.Result() < 0) {
      return guard.Result();
   }
   std::vector<std::string> elems;
   TarnRet ret = ListElements(ctx, "dev/#", &elems);
   if (ret < 0) {
      return ret;
   }
   const std::string *remembered = NULL;
   for (const std::string &e : elems) {
      ret = Tarn_SetCurrentPath(ctx, e.c_str());
      if (ret < 0) {
         return ret;
      }
      Bool present = FALSE;
      char cls[256];
      ret = Tarn_GetBool(ctx, "present", &present);
      if (ret >= 0) {
         ret = TarnVmCfgGetStr(ctx, "class", cls, sizeof cls);
      }
      Bool match = ret >= 0 && strcmp(cls, devClass) == 0;
      char node[TARN_PATH_SIZE];
      if (match && devIx != NULL) {
         int32_t v = 0;
         Str_Sprintf(node, sizeof node, "class/%s/ix", devClass);
         ret = Tarn_GetInt(ctx, node, &v);
         match = ret >= 0 && v == *devIx;
         if (match && devCtlrIx != NULL) {
            Str_Sprintf(node, sizeof node, "class/%s/ctlrIx", devClass);
            ret = Tarn_GetInt(ctx, node, &v);
            match = ret >= 0 && v == *devCtlrIx;
         }
      }
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret < 0) {
         return ret;
      }
      if (back < 0) {
         return back;
      }
      if (match) {
         if (present) {
            Str_Strcpy(path, e.c_str(), TARN_PATH_SIZE);
            return TARN_S_OK;
         }
         remembered = &e;
      }
   }
   if (remembered != NULL) {
      Str_Strcpy(path, remembered->c_str(), TARN_PATH_SIZE);
      return TARN_S_OK;
   }
   return TARN_S_FALSE;
}

TarnRet
TarnVmCfg_FindDevice(TarnCtx *ctx, const char *devClass, int ctlrIx, int ix, char *path)
{
   return TarnVmCfgDictFindDevice(ctx, devClass, &ctlrIx, &ix, path);
}

/* Identity and general keys. */

static const TarnVmCfgRow miscRows[] = {
   { "annotation", "annotation", 'S', NULL, 0, NULL, TRUE },
   { "uuid/location", "uuid.location", 'S', NULL, 0, NULL, TRUE },
   { "uuid/bios", "uuid.bios", 'S', NULL, 0, NULL, TRUE },
   { "logFileName", "log.fileName", 'S', NULL, 0, NULL, TRUE },
   { "nvramFileName", "nvram", 'S', "nvram", 0, NULL, TRUE },
   { "migrateHostlog", "migrate.hostlog", 'S', NULL, 0, NULL, TRUE },
   { "autostart", "autostart", 'E', "none", 0, emAutoStart, TRUE },
   { "autostop", "autostop", 'E', "poweroff", 0, emAutoStop, TRUE },
   { "autostartOrder", "autostart.order", 'I', NULL, 0, NULL, TRUE },
   { "autostopOrder", "autostop.order", 'I', NULL, 0, NULL, TRUE },
   { "autostartDelay", "autostart.delay", 'I', NULL, -1, NULL, TRUE },
   { "autostopDelay", "autostop.delay", 'I', NULL, -1, NULL, TRUE },
   { "autostartContinueWhenToolsRun", "autostartContinueWhenToolsRun", 'B', NULL, 1, NULL,
     TRUE },
   { "useToe", "net.toe", 'B', NULL, 0, NULL, FALSE },
};

static const TarnVmCfgRow miscTailRows[] = {
   { "extendedConfigFile", "extendedConfigFile", 'S', NULL, 0, NULL, TRUE },
   { "inVMTeam", "inVMTeam", 'B', NULL, 0, NULL, TRUE },
   { "cryptoState", "cryptoState", 'S', NULL, 0, NULL, FALSE },
   { "ancillaryFilesKey", "ancillaryFiles.key", 'S', NULL, 0, NULL, FALSE },
};

static void
NormaliseGuestOS(char *os)
{
   static const struct { const char *from, *to; } fix[] = {
      { "nt4", "winnt" }, { "win2000", "win2000pro" }, { "winxp", "winxphome" },
      { "whistler", "winxphome" },
   };
   for (const auto &f : fix) {
      if (strcasecmp(os, f.from) == 0) {
         strcpy(os, f.to);   /* every replacement fits the 256-byte buffer */
         return;
      }
   }
   for (char *p = os; *p != '\0'; p++) {
      *p = (char)tolower((unsigned char)*p);
   }
}

static TarnRet
ReadMiscRows(TarnCtx *ctx, CfgInterface *cfgIf, const char *defaultName)
{
   TarnRet ret = TARN_S_OK;
   if (defaultName != NULL) {
      char *dn = cfgIf->GetString(cfgIf->cfgCtx, NULL, "displayName");
      ret = TarnCondSet(ctx, "name", dn != NULL && *dn != '\0' ? dn : defaultName);
      free(dn);
      if (ret < 0) {
         return ret;
      }
   }
   ret = TarnVmCfgGet(ctx, "guestOS", cfgIf, "guestOS", NULL);
   if (ret < 0) {
      return ret;
   }
   char os[256];
   os[0] = '\0';
   if (Tarn_Get(ctx, "guestOS", os, sizeof os) >= 0 && os[0] != '\0') {
      NormaliseGuestOS(os);
      ret = TarnCondSet(ctx, "guestOS", os);
      if (ret < 0) {
         return ret;
      }
   }
   ret = TarnVmCfgReadRows(ctx, cfgIf, miscRows, ARRAYSIZE(miscRows));
   if (ret >= 0) {
      ret = TarnVmCfgReadRows(ctx, cfgIf, miscTailRows, ARRAYSIZE(miscTailRows));
   }
   if (ret >= 0) {
      char *ext = cfgIf->GetString(cfgIf->cfgCtx, NULL, "extendedConfigFile");
      if (ext == NULL) {
         ret = TarnVmCfgGet(ctx, "extendedConfigFile", cfgIf, "kilnorFile", NULL);
      }
      free(ext);
   }
   return ret;
}

TarnRet
TarnVmCfgReadMisc(TarnCtx *ctx, CfgInterface *cfgIf, const char *defaultName)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) {
      ret = ReadMiscRows(ctx, cfgIf, defaultName);
   }
   if (ret < 0) {
      Log("TarnVmCfgReadMisc failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* Finds value among the host's guest-OS table for version and copies its rawKey letters. */
static TarnRet
GuestOSRawKey(TarnCtx *ctx, int32_t version, char *value, size_t size)
{
   TarnVmCfgPathGuard guard(ctx);
   if (guard.Result() < 0) {
      return guard.Result();
   }
   char host[TARN_PATH_SIZE];
   TarnRet ret = TarnUtil_GetPrefixPath(guard.Path(), "/host2/#/", host);
   if (ret < 0) {
      return ret;
   }
   char gos[TARN_PATH_SIZE];
   char rel[64];
   Str_Sprintf(rel, sizeof rel, "cfgLimits/gosinfos/#%d/", version);
   ret = TarnVmCfgJoinPath(host, rel, gos);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(ctx, gos);
   }
   if (ret < 0) {
      return ret;
   }
   std::vector<std::string> families;
   ret = ListElements(ctx, "families/#", &families);
   for (size_t f = 0; ret >= 0 && f < families.size(); f++) {
      char mark[TARN_PATH_SIZE];
      ret = TarnVmCfgJoinPath(families[f].c_str(), "guests/#", mark);
      std::vector<std::string> guests;
      if (ret >= 0) {
         ret = ListElements(ctx, mark, &guests);
      }
      for (size_t g = 0; ret >= 0 && g < guests.size(); g++) {
         char node[TARN_PATH_SIZE];
         char raw[TARN_PATH_SIZE];
         ret = TarnVmCfgJoinPath(guests[g].c_str(), "rawKey", node);
         if (ret >= 0) {
            ret = TarnVmCfgGetStr(ctx, node, raw, sizeof raw);
         }
         if (ret >= 0 && strcasecmp(raw, value) == 0) {
            Str_Strcpy(value, raw, size);
            return TARN_S_OK;
         }
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgWriteGuestOS(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   char os[256];
   int32_t version = 0;
   TarnRet ret = TarnVmCfgGetStr(ctx, "guestOS", os, sizeof os);
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "cfgVersion", &version);
   }
   if (ret < 0) {
      return ret;
   }
   if (os[0] == '\0') {
      return TARN_S_OK;
   }
   char *fileOS = cfgIf->GetString(cfgIf->cfgCtx, NULL, "guestOS");
   Bool same = TarnVmCfgEqualStrings(fileOS, os);
   free(fileOS);
   if (same) {
      return TARN_S_OK;
   }
   if (version == 0) {
      version = 8;
   }
   if (version <= 7) {
      ret = GuestOSRawKey(ctx, version, os, sizeof os);
      if (ret < 0) {
         return ret;
      }
   }
   return TarnVmCfgCondSet(cfgIf, "guestOS", NULL, os, change);
}

TarnRet
TarnVmCfgWriteMisc(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgSet(ctx, "name", cfgIf, "displayName", NULL, change);
   if (ret >= 0) ret = TarnVmCfgWriteGuestOS(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, miscRows, ARRAYSIZE(miscRows), change);
   if (ret >= 0) {
      ret = TarnVmCfgWriteRows(ctx, cfgIf, miscTailRows, ARRAYSIZE(miscTailRows), change);
   }
   return ret;
}

/* Options below opt/; the first row's key depends on the version. */

static const TarnVmCfgRow optRows[] = {
   { "redoLogDir", NULL, 'S', NULL, 0, NULL, TRUE },
   { "fileSearchPath", "fileSearchPath", 'S', ".", 0, NULL, TRUE },
   { "templateVM", "templateVM", 'B', NULL, 0, NULL, TRUE },
   { "exitAtPowerOff", "gui.exitAtPowerOff", 'B', NULL, 0, NULL, TRUE },
   { "fullScreenAtPowerOn", "gui.fullScreenAtPowerOn", 'B', NULL, 0, NULL, TRUE },
   { "powerOnAtStartup", "gui.powerOnAtStartup", 'B', NULL, 0, NULL, TRUE },
   { "exitOnCliHlt", "gui.exitOnCLIHLT", 'B', NULL, 0, NULL, TRUE },
   { "enableLogging", "logging", 'B', NULL, 1, NULL, TRUE },
   { "runWithDebugInfo", "debug", 'B', NULL, 1, NULL, TRUE },
   { "hideTypeOfReadOnlyPartitions", "hard-disk.enableIBR", 'B', NULL, 0, NULL, TRUE },
   { "disableAcceleration", "disable_acceleration", 'B', NULL, 0, NULL, TRUE },
   { "logVmSample", "monitor_control.log_vmsample", 'B', NULL, 0, NULL, TRUE },
   { "suspendDirectory", "suspend.Directory", 'S', ".", 0, NULL, TRUE },
   { "checkpointCptConfigName", "checkpoint.cptConfigName", 'S', "RYSN", 0, NULL, TRUE },
   { "guiRestricted", "gui.restricted", 'B', NULL, 0, NULL, TRUE },
   { "legacyRepeatableResume", "resume.repeatable", 'B', NULL, 0, NULL, TRUE },
   { "kvmDirectKey", "fullScreenSwitch.directKey", 'S', NULL, 0, NULL, FALSE },
   { "memTrimRate", "MemTrimRate", 'I', NULL, 30, NULL, TRUE },
};

static void
OptRows(uint32_t cfgVersion, TarnVmCfgRow *rows)
{
   memcpy(rows, optRows, sizeof optRows);
   rows[0].key = cfgVersion < 8 ? "redoLogDir" : "workingDir";
}

TarnRet
TarnVmCfgReadOpt(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion)
{
   TarnVmCfgRow rows[ARRAYSIZE(optRows)];
   OptRows(cfgVersion, rows);
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, "opt");
   if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, rows, ARRAYSIZE(rows));
   if (ret < 0) {
      Log("TarnVmCfgReadOpt failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet
TarnVmCfgWriteOpt(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change)
{
   TarnVmCfgRow rows[ARRAYSIZE(optRows)];
   OptRows(cfgVersion, rows);
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, "opt");
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, rows, ARRAYSIZE(rows), change);
   return ret;
}

/* Entry points. */

static TarnRet
CfgReadGroups(TarnCtx *ctx, const char *defaultName, CfgInterface *cfgIf, uint32_t cfgVersion,
              uint32_t hwVersion, TarnVmCfgDevSet *set)
{
   int diskNo = 0;
   int cdromNo = 0;
   TarnRet ret = TarnVmCfgReadVcpu(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadScsiCtlr(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadMemory(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadScsi(ctx, cfgIf, &diskNo, &cdromNo, set);
   if (ret >= 0) ret = TarnVmCfgReadIde(ctx, cfgIf, &diskNo, &cdromNo, set);
   if (ret >= 0) ret = TarnVmCfgReadFloppy(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadNic(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadUsbCtlr(ctx, cfgIf, set, hwVersion);
   if (ret >= 0) ret = TarnVmCfgReadAudio(ctx, cfgIf, set, hwVersion);
   if (ret >= 0) ret = TarnVmCfgReadSerial(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadParallel(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadMouse(ctx, cfgIf, set);
   if (ret >= 0) ret = TarnVmCfgReadMisc(ctx, cfgIf, defaultName);
   if (ret >= 0) ret = TarnVmCfgReadUndopoint(ctx, cfgIf, cfgVersion);
   if (ret >= 0) ret = TarnVmCfgReadOpt(ctx, cfgIf, cfgVersion);
   if (ret >= 0) ret = TarnVmCfgReadPriority(ctx, cfgIf);
   if (ret >= 0) ret = TarnVmCfgReadSharedFolders(ctx, cfgIf);
   if (ret >= 0) ret = TarnVmCfgReadToolScripts(ctx, cfgIf);
   if (ret >= 0) ret = TarnVmCfgReadPowerType(ctx, cfgIf);
   if (ret >= 0) ret = TarnVmCfgReadGuestIsolation(ctx, cfgIf);
   return ret;
}

/* Removes the elements of dev/ that this read did not produce. */
static TarnRet
SweepDevices(TarnCtx *ctx, const TarnVmCfgDevSet &set)
{
   std::vector<std::string> elems;
   TarnRet ret = ListElements(ctx, "dev/#", &elems);
   for (size_t i = 0; ret >= 0 && i < elems.size(); i++) {
      char abs[TARN_PATH_SIZE];
      ret = Tarn_GetAbsPath(ctx, elems[i].c_str(), abs);
      if (ret >= 0 && set.count(abs) == 0) {
         ret = Tarn_Unset(ctx, elems[i].c_str());
      }
   }
   return ret;
}

TarnRet
TarnVmCfg_CfgRead(TarnCtx *ctx, const char *defaultName, CfgInterface *cfgIf,
                  uint32_t cfgVersion, uint32_t hwVersion)
{
   TarnVmCfgDevSet setDevices;
   TarnRet ret;
   {
      TarnVmCfgPathGuard guard(ctx);
      ret = guard.Result();
      if (ret >= 0) {
         ret = CfgReadGroups(ctx, defaultName, cfgIf, cfgVersion, hwVersion, &setDevices);
      }
   }
   if (ret >= 0) {
      TarnRet sweep = SweepDevices(ctx, setDevices);
      if (sweep < 0) {
         ret = sweep;
      }
   }
   if (ret < 0) {
      Log("TarnVmCfg_CfgRead failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet
TarnVmCfg_CfgWrite(TarnCtx *ctx, const char *defaultName, CfgInterface *cfgIf,
                   uint32_t cfgVersion, uint32_t hwVersion, Bool *change)
{
   (void)defaultName;
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgWriteVcpu(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteScsiCtlr(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteMemory(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteScsi(ctx, cfgIf, cfgVersion, change);
   if (ret >= 0) ret = TarnVmCfgWriteIde(ctx, cfgIf, cfgVersion, change);
   if (ret >= 0) ret = TarnVmCfgWriteFloppy(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteNic(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteUsbCtlr(ctx, cfgIf, hwVersion, change);
   if (ret >= 0) ret = TarnVmCfgWriteAudio(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteSerial(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteParallel(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteMouse(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteGuestIsolation(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteMisc(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteUndopoint(ctx, cfgIf, cfgVersion, change);
   if (ret >= 0) ret = TarnVmCfgWriteOpt(ctx, cfgIf, cfgVersion, change);
   if (ret >= 0) ret = TarnVmCfgWritePriority(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteSharedFolders(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteToolScripts(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWritePowerType(ctx, cfgIf, change);
   if (ret < 0) {
      Log("TarnVmCfg_CfgWrite failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

Bool
TarnVmCfg_RawElementKey(const char *name, char *buf)
{
   std::string k("#_");
   for (const char *p = name; *p != '\0'; p++) {
      if (*p == '/') {
         k += "%2F";
      } else if (*p == '%') {
         k += "%25";
      } else {
         k += *p;
      }
   }
   if (k.size() >= TARN_PATH_SIZE) {
      return FALSE;
   }
   memcpy(buf, k.c_str(), k.size() + 1);
   return TRUE;
}

typedef struct RawReadData {
   TarnCtx *ctx;
   char allPath[TARN_PATH_SIZE];
} RawReadData;

static void
TarnVmCfgDictIterator(const char *name, const char *value, int, void *data)
{
   RawReadData *d = (RawReadData *)data;
   char key[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   if (!TarnVmCfg_RawElementKey(name, key) ||
       Tarn_GetAbsPath(d->ctx, key, abs) < 0) {
      Log("TarnVmCfgDictIterator: entry name too long, not mirrored\n");
      return;
   }
   if (Tarn_SetCurrentPath(d->ctx, abs) >= 0) {
      Tarn_Set(d->ctx, "key", name);
      Tarn_Set(d->ctx, "value", value != NULL ? value : "");
   }
   Tarn_SetCurrentPath(d->ctx, d->allPath);
}

TarnRet
TarnVmCfg_CfgReadRaw(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   RawReadData d;
   d.ctx = ctx;
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, "all");
   if (ret >= 0) ret = Tarn_GetCurrentPath(ctx, d.allPath);
   if (ret >= 0) {
      cfgIf->Iterate(cfgIf->cfgCtx, TarnVmCfgDictIterator, &d, FALSE);
   } else {
      Log("TarnVmCfg_CfgReadRaw failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet
TarnVmCfg_CfgWriteRaw(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   std::vector<std::string> elems;
   if (ret >= 0) ret = ListElements(ctx, "all/#", &elems);
   for (size_t i = 0; ret >= 0 && i < elems.size(); i++) {
      ret = Tarn_SetCurrentPath(ctx, elems[i].c_str());
      char *key = NULL;
      char *value = NULL;
      if (ret >= 0) ret = Tarn_AllocGet(ctx, NULL, "key", &key);
      if (ret >= 0) ret = Tarn_AllocGet(ctx, NULL, "value", &value);
      if (ret >= 0 && key != NULL && *key != '\0') {
         /* As text: an entry the file binding already typed keeps its type. */
         cfgIf->SetAny(cfgIf->cfgCtx, value != NULL ? value : "", key);
      }
      free(key);
      free(value);
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0 && back < 0) {
         ret = back;
      }
   }
   *change = TRUE;
   if (ret < 0) {
      Log("TarnVmCfg_CfgWrite failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret < 0 ? ret : TARN_S_OK;
}
