/*
 * VM configuration binding of the remaining option groups: priorities,
 * tools scripts, power types, undo points, shared folders and the guest
 * isolation switches.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ctype.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "user/log.h"


static const TarnVmCfgRow priorityRows[] = {
   { "grabbed", "priority.grabbed", 'E', NULL, 0, emPriority, TRUE },
   { "ungrabbed", "priority.ungrabbed", 'E', NULL, 0, emPriority, TRUE },
};

static const TarnVmCfgRow toolScriptRows[] = {
   { "afterPowerOn", "toolScripts.afterPowerOn", 'B', NULL, 0, NULL, TRUE },
   { "afterResume", "toolScripts.afterResume", 'B', NULL, 0, NULL, TRUE },
   { "beforeSuspend", "toolScripts.beforeSuspend", 'B', NULL, 0, NULL, TRUE },
   { "beforePowerOff", "toolScripts.beforePowerOff", 'B', NULL, 0, NULL, TRUE },
};

static const TarnVmCfgRow powerTypeRows[] = {
   { "powerOff", "powerType.powerOff", 'E', "soft", 0, emPowerType, TRUE },
   { "powerOn", "powerType.powerOn", 'E', "soft", 0, emPowerType, TRUE },
   { "suspend", "powerType.suspend", 'E', "soft", 0, emPowerType, TRUE },
   { "reset", "powerType.reset", 'E', "soft", 0, emPowerType, TRUE },
};

static const TarnVmCfgRow undoRowsOld[] = {
   { "protected", "undopoint.protected", 'B', NULL, 0, NULL, TRUE },
   { "disabled", "undopoint.disableSnapshots", 'B', NULL, 0, NULL, TRUE },
   { "action", "undopoint.action", 'E', NULL, 0, emUndoAction, TRUE },
};

static const TarnVmCfgRow undoRowsNew[] = {
   { "protected", "snapshot.protected", 'B', NULL, 0, NULL, TRUE },
   { "disabled", "snapshot.disabled", 'B', NULL, 0, NULL, TRUE },
   { "action", "snapshot.action", 'E', NULL, 0, emUndoAction, TRUE },
};

#define ISO(node, name) { node, "isolation.tools." name ".disable", 'B', NULL, 0, NULL, TRUE }
static const TarnVmCfgRow isolationRows[] = {
   ISO("dndDisable", "dnd"),
   ISO("shfsDisable", "shfs"),
   ISO("getMhzDisable", "getMhz"),
   ISO("apmFunctionDisable", "apmFunction"),
   ISO("getDiskGeoDisable", "getDiskGeo"),
   ISO("getPtrLocationDisable", "getPtrLocation"),
   ISO("setPtrLocationDisable", "setPtrLocation"),
   ISO("copyDisable", "copy"),
   ISO("pasteDisable", "paste"),
   ISO("getVersionDisable", "getVersion"),
   ISO("getGuiOptionsDisable", "getGuiOptions"),
   /* Names match without regard to case: this also reads setGuiOptions. */
   ISO("setGuiOptionsDisable", "setGUIOptions"),
   ISO("getScreenSizeDisable", "getScreenSize"),
   ISO("osNotFoundDisable", "osNotFound"),
   ISO("getUUIdDisable", "getUUId"),
   ISO("getMemSizeDisable", "getMemSize"),
   ISO("hostCopyDisable", "hostCopy"),
   ISO("getOS2IntCursorDisable", "getOS2IntCursor"),
   ISO("getTimeDisable", "getTime"),
   ISO("stopCatchupDisable", "stopCatchup"),
   ISO("initScsiIopromDisable", "initScsiIoprom"),
   ISO("Int13Disable", "Int13"),
   ISO("messageDisable", "message"),
   ISO("rsvd0Disable", "rsvd0"),
   ISO("rsvd1Disable", "rsvd1"),
   ISO("rsvd2Disable", "rsvd2"),
   ISO("ACPIDDisable", "ACPI"),
   ISO("diskWiperDisable", "diskWiper"),
   ISO("diskShrinkDisable", "diskShrink"),
   ISO("removeImageDisable", "removeImage"),
   ISO("logDisable", "log"),
   ISO("getMachineIdDisable", "getMachineId"),
   ISO("haltRebootDisable", "haltReboot"),
   ISO("haltRebootStatusDisable", "haltRebootStatus"),
   ISO("setVersionDisable", "setVersion"),
   ISO("updateToolsDisable", "updateTools"),
   ISO("autoConnectDisable", "autoConnect"),
   ISO("getInfoDisable", "getInfo"),
   ISO("setInfoDisable", "setInfo"),
   ISO("unifiedLoopDisable", "unifiedLoop"),
   ISO("setOptionDisable", "setOption"),
   ISO("osStateChangeStatusDisable", "osStateChangeStatus"),
   ISO("osStateChangeDisable", "osStateChange"),
   ISO("tarnpipeSendDisable", "tarnpipeSend"),
   { "monitorControlDisable", "isolation.monitor.control.disable", 'B', NULL, 1, NULL, TRUE },
   { "deviceEditDisable", "isolation.device.edit.disable", 'B', NULL, 0, NULL, TRUE },
};
#undef ISO

static TarnRet
ReadGroup(TarnCtx *ctx, CfgInterface *cfgIf, const char *subtree, const TarnVmCfgRow *rows,
          size_t n, const char *logName)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, subtree);
   if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, rows, n);
   if (ret < 0 && logName != NULL) {
      Log("%s failed ret = %s\n", logName, Tarn_GetErrorText(ret));
   }
   return ret;
}

static TarnRet
WriteGroup(TarnCtx *ctx, CfgInterface *cfgIf, const char *subtree, const TarnVmCfgRow *rows,
           size_t n, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, subtree);
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, rows, n, change);
   return ret;
}

TarnRet
TarnVmCfgReadPriority(TarnCtx *ctx, CfgInterface *cfgIf)
{
   return ReadGroup(ctx, cfgIf, "priority", priorityRows, ARRAYSIZE(priorityRows),
                    "TarnVmCfgReadPriority");
}

TarnRet
TarnVmCfgWritePriority(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WriteGroup(ctx, cfgIf, "priority", priorityRows, ARRAYSIZE(priorityRows), change);
}

TarnRet
TarnVmCfgReadToolScripts(TarnCtx *ctx, CfgInterface *cfgIf)
{
   return ReadGroup(ctx, cfgIf, "toolScripts", toolScriptRows, ARRAYSIZE(toolScriptRows),
                    "TarnVmCfgReadToolScripts");
}

TarnRet
TarnVmCfgWriteToolScripts(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WriteGroup(ctx, cfgIf, "toolScripts", toolScriptRows, ARRAYSIZE(toolScriptRows),
                     change);
}

TarnRet
TarnVmCfgReadPowerType(TarnCtx *ctx, CfgInterface *cfgIf)
{
   return ReadGroup(ctx, cfgIf, "powerType", powerTypeRows, ARRAYSIZE(powerTypeRows),
                    "TarnVmCfgReadPowerType");
}

TarnRet
TarnVmCfgWritePowerType(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WriteGroup(ctx, cfgIf, "powerType", powerTypeRows, ARRAYSIZE(powerTypeRows), change);
}

TarnRet
TarnVmCfgReadUndopoint(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion)
{
   return ReadGroup(ctx, cfgIf, "undopoint", cfgVersion < 8 ? undoRowsOld : undoRowsNew, 3,
                    "TarnVmCfgReadUndopoint");
}

TarnRet
TarnVmCfgWriteUndopoint(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change)
{
   return WriteGroup(ctx, cfgIf, "undopoint", cfgVersion < 8 ? undoRowsOld : undoRowsNew, 3,
                     change);
}

TarnRet
TarnVmCfgReadGuestIsolation(TarnCtx *ctx, CfgInterface *cfgIf)
{
   return ReadGroup(ctx, cfgIf, "guestIsolation", isolationRows, ARRAYSIZE(isolationRows),
                    NULL);
}

TarnRet
TarnVmCfgWriteGuestIsolation(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WriteGroup(ctx, cfgIf, "guestIsolation", isolationRows, ARRAYSIZE(isolationRows),
                     change);
}

/* Shared folders: the file numbers them densely on write, the tree keeps the file's numbers. */

static void
FolderRows(int n, std::vector<std::string> *keys, TarnVmCfgRow *rows)
{
   static const TarnVmCfgRow proto[] = {
      { "present", "present", 'B', NULL, 0, NULL, TRUE },
      { "enabled", "enabled", 'B', NULL, 0, NULL, TRUE },
      { "readAccess", "readAccess", 'B', NULL, 0, NULL, TRUE },
      { "writeAccess", "writeAccess", 'B', NULL, 0, NULL, TRUE },
      { "hostPath", "hostPath", 'S', NULL, 0, NULL, TRUE },
      { "guestName", "guestName", 'S', NULL, 0, NULL, TRUE },
      { "expiration", "expiration", 'E', NULL, 0, emSFExpiration, TRUE },
   };
   keys->clear();
   for (const TarnVmCfgRow &r : proto) {
      keys->push_back("sharedFolder" + std::to_string(n) + "." + r.key);
   }
   for (size_t i = 0; i < ARRAYSIZE(proto); i++) {
      rows[i] = proto[i];
      rows[i].key = (*keys)[i].c_str();
   }
}

/*
 * The folder numbers below maxNum that have a presence entry.  Scanning the
 * entries instead of counting up to maxNum keeps a huge maxNum in a file
 * from stalling the load.
 */
typedef struct FolderScan {
   int32_t maxNum;
   std::set<int32_t> *numbers;
} FolderScan;

static void
FolderNumberCb(const char *name, const char *, int, void *data)
{
   FolderScan *scan = (FolderScan *)data;
   static const char prefix[] = "sharedFolder";
   if (strncasecmp(name, prefix, sizeof prefix - 1) != 0) {
      return;
   }
   const char *p = name + sizeof prefix - 1;
   if (!isdigit((unsigned char)*p) || (*p == '0' && isdigit((unsigned char)p[1]))) {
      return;
   }
   int64_t n = 0;
   for (; isdigit((unsigned char)*p) && n <= INT32_MAX; p++) {
      n = n * 10 + (*p - '0');
   }
   if (strcasecmp(p, ".present") == 0 && n < scan->maxNum) {
      scan->numbers->insert((int32_t)n);
   }
}

TarnRet
TarnVmCfgReadSharedFolders(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Tarn_Unset(ctx, "sharedFolder");
   int32_t maxNum = cfgIf->GetLong(cfgIf->cfgCtx, 0, "sharedFolder.maxNum");
   std::set<int32_t> numbers;
   FolderScan scan = { maxNum, &numbers };
   cfgIf->Iterate(cfgIf->cfgCtx, FolderNumberCb, &scan, FALSE);
   for (int32_t i : numbers) {
      if (ret < 0) {
         break;
      }
      char k[64], elem[48];
      Str_Sprintf(k, sizeof k, "sharedFolder%d.present", i);
      if (!cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k)) {
         continue;
      }
      std::vector<std::string> keys;
      TarnVmCfgRow rows[7];
      FolderRows(i, &keys, rows);
      Str_Sprintf(elem, sizeof elem, "sharedFolder/#%x", (unsigned)i);
      ret = Tarn_SetCurrentPath(ctx, elem);
      /* present only decides whether the folder exists. */
      if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, rows + 1, 6);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   if (ret < 0) {
      Log("TarnVmCfgReadSharedFolders failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgWriteSharedFolders(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int32_t count = 0;
   char cur[TARN_PATH_SIZE] = "sharedFolder/#";
   char next[TARN_PATH_SIZE];
   while (ret >= 0) {
      ret = Tarn_GetNextSibling(ctx, cur, next);
      if (ret != TARN_S_OK) {
         break;
      }
      Str_Strcpy(cur, next, sizeof cur);
      std::vector<std::string> keys;
      TarnVmCfgRow rows[7];
      FolderRows(count, &keys, rows);
      ret = Tarn_SetCurrentPath(ctx, next);
      char exp[64];
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "expiration", exp, sizeof exp);
      /* A folder a client made without an expiration writes none. */
      if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, rows, exp[0] != '\0' ? 7 : 6, change);
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0) ret = back;
      count++;
   }
   if (ret >= 0) {
      TarnVmCfgCondSetInt(cfgIf, "sharedFolder.maxNum", 0, count, change);
      ret = TARN_S_OK;
   }
   return ret;
}
