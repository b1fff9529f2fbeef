/*
 * Preferences file binding: the remote screen and console preferences of
 * the user's preferences file, key by key, to and from prefState.  The
 * console's tables run in file order; lists (tool bar items, opened
 * objects, recent destinations, VM window positions) number their entries
 * 0, 1, 2 ... in the file and name their Tarn elements "#" and the number.
 */
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "tarnvmcfg/tarnPrefFile.h"
#include "user/log.h"

/*
 * Counts come from the file: a list longer than this is cut, so a damaged
 * count cannot keep a load or an update looping for billions of entries.
 */
#define PREF_MAX_LIST 1024

// Pairs of file word and tree word for the hot keys. The defaults in hotkeys[] are file words, so
// "true" for a key shows as "down" in the tree. The enum helpers get this table without a length,
// so the row with two NULLs has to stay last and new pairs go above it.
static const EnumMapEntry emHotkey[] = {
   { "default", "unused" },
   { "true", "down" },
   { "false", "up" },
   { NULL, "unused" },
   { NULL, NULL },
};

namespace {

/*
 * One console preference.  'S' string, 'B' Boolean, 'I' integer; the
 * others are the groups: 'P' path rule, 'T' tool bar position, 'U' tool
 * bar position and items, 'V' VM positions, 'O' opened objects, 'M'
 * recent destinations.  String rows write with wdef when hasWdef is set.
 */
struct PrefRow {
   // For plain rows the path below zeli/. Groups use it in their own way: as the tool bar's name
   // for 'T' and 'U', as the node to enter for 'V', and as the prefix of tree paths and file keys
   // alike for 'O'. For 'M' it is not used.
   const char *node;
   // NULL for the rows made with G(), whose operations build their own numbered keys.
   const char *key;
   char kind;
   const char *def;
   // Default of the integer rows and, as zero or non-zero, of the Boolean rows. String rows take
   // def instead.
   int32_t defInt;
   // A flag of its own is needed because NULL is a real write default: the SW() rows pass it, and
   // wdef alone could not tell that from a row without one.
   Bool hasWdef;
   const char *wdef;
};

}

// These shorthands keep the fields a row does not need at neutral values. B() and I() put their
// default into defInt, S() and SW() put it into def, and SW() alone raises hasWdef.
#define B(n, k, d) { n, k, 'B', NULL, d, FALSE, NULL }
#define I(n, k, d) { n, k, 'I', NULL, d, FALSE, NULL }
#define S(n, k, d) { n, k, 'S', d, 0, FALSE, NULL }
#define SW(n, k, d, w) { n, k, 'S', d, 0, TRUE, w }
#define G(n, kind) { n, NULL, kind, NULL, 0, FALSE, NULL }

// One table serves reading and writing, so node, key and default are stated once. The SW() rows
// are the exception: autoFitFullScreen is read with "fitHostToGuest" as default but written with
// NULL. A tool bar has a Boolean row for whether it is shown and a group row for its layout;
// "menu" is of kind 'T', so it has a position but no item list.
static const PrefRow zeliRows[] = {
   B("dravelMode", "gui.dravelMode", FALSE),
   { "defaultVMPath", "prefryx.defaultVMPath", 'P', NULL, 0, FALSE, NULL },
   { "defaultProjPath", "prefryx.defaultProjPath", 'P', NULL, 0, FALSE, NULL },
   B("autoFitWindowToGuest", "pref.autoFit", TRUE),
   B("autoFitGuestToKVM", "pref.autoFitGuestToKVM", FALSE),
   B("autoFitGuestToWindow", "pref.autoFitGuestToWindow", FALSE),
   SW("autoFitFullScreen", "pref.autoFitFullScreen", "fitHostToGuest", NULL),
   B("noChrome", "pref.noChrome", FALSE),
   B("virtDeskOnly", "pref.virtDeskOnly", TRUE),
   B("allowInsanePkgs", "pref.allowInsanePkgs", FALSE),
   S("webBrowser", "pref.webBrowser", NULL),
   B("allowScreenCapture", "pref.allowScreenCapture", TRUE),
   B("allowMovieCapture", "pref.allowMovieCapture", TRUE),
   B("kvm", "pref.kvm", FALSE),
   I("kvmMenuDelay", "pref.kvmMenuDelay", 400),
   B("view/statusBar", "pref.view.statusBar", TRUE),
   B("view/navBar", "pref.view.navBar", TRUE),
   SW("view/navBar/type", "pref.view.navBar.type", "favorites", NULL),
   I("view/navBar/width", "pref.view.navBar.width", 200),
   B("view/tabs", "pref.view.tabs", TRUE),
   S("view/toolbars/style", "pref.view.toolbars.style", "default"),
   B("view/toolbars/text", "pref.view.toolbars.text", TRUE),
   B("view/toolbars/menu", "pref.view.toolbars.menu", TRUE),
   G("menu", 'T'),
   B("view/toolbars/power", "pref.view.toolbars.power", TRUE),
   G("power", 'U'),
   B("view/toolbars/snapshot", "pref.view.toolbars.snapshot", TRUE),
   G("snapshot", 'U'),
   B("view/toolbars/proj", "pref.view.toolbars.proj", TRUE),
   G("proj", 'U'),
   B("view/toolbars/view", "pref.view.toolbars.view", TRUE),
   G("view", 'U'),
   B("view/homepage", "pref.view.homepage", TRUE),
   B("tolvane/deviceBarToplevel", "pref.kestrun.deviceBarToplevel", TRUE),
   B("tolvane/autohideFSBar", "pref.kestrun.fullscreen.autohide", FALSE),
   B("tolvane/showStatusBar", "pref.kestrun.showStatusBar", TRUE),
   B("tolvane/confirmOnExit", "pref.kestrun.confirmOnExit", FALSE),
   S("tolvane/exit/vmAction", "pref.kestrun.exit.vmAction", "suspend"),
   S("tolvane/exit/snapshotAction", "pref.kestrun.exit.snapshotAction", "autoKeep"),
   G("tolvane", 'V'),
   B("tolvane/webUpdateOnStartup", "pref.kestrun.webUpdateOnStartup", TRUE),
   B("saveOpenedObjs", "pref.saveOpenedObjs", TRUE),
   S("console/currentObj/path", "pref.console.currentObj.path", NULL),
   S("console/currentObj/type", "pref.console.currentObj.type", "home"),
   G("console", 'O'),
   S("cnxType", "pref.cnxType", "local"),
   B("saveDest", "pref.saveDest", TRUE),
   B("saveDestUser", "pref.saveDestUser", TRUE),
   G("", 'M'),
   I("placement/left", "pref.placement.left", 0),
   I("placement/top", "pref.placement.top", 0),
   I("placement/right", "pref.placement.right", 0),
   I("placement/bottom", "pref.placement.bottom", 0),
   I("snapshotManager/left", "pref.snapshotManager.left", 0),
   I("snapshotManager/top", "pref.snapshotManager.top", 0),
   I("snapshotManager/right", "pref.snapshotManager.right", 0),
   I("snapshotManager/bottom", "pref.snapshotManager.bottom", 0),
   I("snapshotManager/splitterY", "pref.snapshotManager.splitterY", 0),
   B("tip/startup", "pref.tip.startup", FALSE),
   I("tip/index", "pref.tip.index", 0),
   S("webUpdate/checkPeriod", "webUpdate.checkPeriod", "manual"),
   I("webUpdate/checkValue", "webUpdate.checkValue", 1),
   S("webUpdate/lastCheck/time", "webUpdate.checkLast", NULL),
   S("webUpdate/lastCheck/status", "webUpdate.lastCheck.status", "done_none"),
};

// Node below mks/ and file key. The names can differ by more than the prefix, as with
// grabOnMouseEnter and pref.motionGrab, so one cannot be derived from the other.
static const char *const mksBools[][2] = {
   { "grabOnKeyPress", "pref.grabOnKeyPress" },
   { "grabOnMouseClick", "pref.grabOnMouseClick" },
   { "grabOnMouseEnter", "pref.motionGrab" },
   { "ungrabOnMouseLeave", "pref.motionUngrab" },
   { "hideCursorOnUngrab", "pref.hideCursorOnUngrab" },
   { "enableCopyPaste", "pref.exchangeSelections" },
   { "forceRemoteMks", "pref.forceRemoteMks" },
};
// Runs parallel to mksBools by index: entry 0, FALSE, belongs to grabOnKeyPress and entry 1, TRUE,
// to grabOnMouseClick. The loops are bounded by mksBools, so a row added there needs its default
// at the same place here.
static const Bool mksBoolDefaults[] = { FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE };

// Node below mks/hotkey/, file key, and default in the file's words. Through emHotkey a file
// without these keys gives "down" for ctrl and alt and "up" for shift.
static const char *const hotkeys[][3] = {
   { "ctrl", "pref.hotkey.control", "true" },
   { "alt", "pref.hotkey.alt", "true" },
   { "shift", "pref.hotkey.shift", "false" },
};

// Only the upper end is cut: 5000 becomes 1024, while zero and negative numbers pass unchanged.
// Callers rely on that, since -1 stands for a missing tool bar count and a negative bound simply
// keeps their loops from running.
static int32_t
ClampCount(int32_t n, const char *what)
{
   if (n > PREF_MAX_LIST) {
      Log("Preferences: %s count %d cut to %d\n", what, n, PREF_MAX_LIST);
      return PREF_MAX_LIST;
   }
   return n;
}

/* Path a/b into out (TARN_PATH_SIZE); -16 when it does not fit. */
static TarnRet
Join(char *out, const char *fmt, ...) PRINTF_DECL(2, 3);

static TarnRet
Join(char *out, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   // The test below counts on Str_Vsnprintf returning a negative number when the text does not
   // fit; the standard vsnprintf would return the needed length instead. out must have room for
   // TARN_PATH_SIZE bytes, as the size is not passed in.
   int n = Str_Vsnprintf(out, TARN_PATH_SIZE, fmt, args);
   va_end(args);
   return n < 0 ? TARN_E_INVALID_PATH : TARN_S_OK;
}

static TarnRet
KeyName(char *out, const char *fmt, ...) PRINTF_DECL(2, 3);

static TarnRet
KeyName(char *out, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   // The size is fixed here, so each caller's key buffer has to be 256 bytes. A key that would be
   // cut is an error, because a shortened name could address another setting.
   int n = Str_Vsnprintf(out, 256, fmt, args);
   va_end(args);
   return n < 0 ? TARN_E_INVALID_ARG : TARN_S_OK;
}

/* Unsets every element of the array at arrayPath ("x/#"). */
static TarnRet
UnsetElements(TarnCtx *ctx, const char *arrayPath)
{
   char elem[TARN_PATH_SIZE];
   for (;;) {
      // Starts from the array path again in every round, because the element found in the round
      // before has been removed and can no longer serve as a starting point.
      TarnRet ret = Tarn_GetNextSibling(ctx, arrayPath, elem);
      if (ret != TARN_S_OK) {
         // Running out of elements is the normal end, so "not found" becomes success; other errors
         // are passed on.
         return ret < 0 && ret != TARN_E_NOT_FOUND ? ret : TARN_S_OK;
      }
      ret = Tarn_Unset(ctx, elem);
      if (ret < 0) {
         return ret;
      }
   }
}

/*
 * Steps from *from to the next element of its array and makes that element
 * the current path.  FALSE once the array is done or the step failed (*ret
 * then holds the error); TRUE with *ret set by entering the element.
 */
static Bool
EnterNextElement(TarnCtx *ctx, const char **from, char *elem, char *elemAbs, TarnRet *ret)
{
   // *from is the caller's array path in the first step and afterwards points at the caller's elem
   // buffer, which must therefore be left alone between steps. The paths are resolved against the
   // current path, and this function moves that path into the element, so the caller has to go
   // back to its base before the next step.
   TarnRet sib = Tarn_GetNextSibling(ctx, *from, elem);
   if (sib != TARN_S_OK) {
      // The end of the array leaves *ret as it was, so a loop that ends normally keeps its last
      // good result.
      if (sib < 0 && sib != TARN_E_NOT_FOUND) {
         *ret = sib;
      }
      return FALSE;
   }
   *from = elem;
   *ret = Tarn_GetAbsPath(ctx, elem, elemAbs);
   if (*ret >= 0) *ret = Tarn_SetCurrentPath(ctx, elemAbs);
   return TRUE;
}

// Splits one file key into a choice and a value: with "/srv/vms" in the file, the node becomes
// "path" and its child path becomes "/srv/vms". An empty or missing key gives "default", and the
// child is then left untouched.
static TarnRet
ReadPathRule(TarnCtx *ctx, CfgInterface *cfgIf, const PrefRow *r)
{
   char *v = cfgIf->GetString(cfgIf->cfgCtx, "", r->key);
   char sub[TARN_PATH_SIZE];
   TarnRet ret = Join(sub, "%s/path", r->node);
   if (ret >= 0) {
      if (v != NULL && *v != '\0') {
         ret = TarnCondSet(ctx, r->node, "path");
         if (ret >= 0) ret = TarnCondSet(ctx, sub, v);
      } else {
         ret = TarnCondSet(ctx, r->node, "default");
      }
   }
   // Reached on the failure ways too, since the string from GetString belongs to the caller.
   free(v);
   return ret;
}

// Undoes the split made by ReadPathRule. The file has no word for "default"; an empty key stands
// for it.
static TarnRet
WritePathRule(TarnCtx *ctx, CfgInterface *cfgIf, const PrefRow *r, Bool *change)
{
   char sub[TARN_PATH_SIZE];
   TarnRet ret = Join(sub, "%s/path", r->node);
   if (ret < 0) {
      return ret;
   }
   // Any choice other than "path" counts as the default, and a path still stored below the node is
   // then ignored.
   if (Tarn_TestEqual(ctx, r->node, "path") == TARN_S_OK) {
      return TarnVmCfgSet(ctx, sub, cfgIf, r->key, "", change);
   }
   char *cur = cfgIf->GetString(cfgIf->cfgCtx, "", r->key);
   // A key that is already empty is not written again, so an unchanged default does not report a
   // change.
   if (cur != NULL && *cur != '\0') {
      cfgIf->SetString(cfgIf->cfgCtx, "", r->key);
      *change = TRUE;
   }
   free(cur);
   return TARN_S_OK;
}

// Relative to the current path, which must be the view node. It moves the path and does not move
// it back, so the caller needs a guard in place first.
static TarnRet
ToolbarEnter(TarnCtx *ctx, const char *name)
{
   char p[TARN_PATH_SIZE];
   TarnRet ret = Join(p, "toolbars/%s", name);
   return ret < 0 ? ret : Tarn_SetCurrentPath(ctx, p);
}

// Expects the view node as current path and leaves putting it back to the guard; the console run
// depends on that, as it calls the item operation next without setting the path again. A missing
// name is only warned about and counts as success.
TarnRet
TarnVmCfgReadToolbarPosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *name)
{
   if (name == NULL) {
      Warning("TarnVmCfgrReadToolbarPosition returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = ToolbarEnter(ctx, name);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.ix", name);
   // -1 is the index of a bar for which the file has no position. The write passes the same
   // defaults, and the two have to be kept alike.
   if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "position/ix", cfgIf, key, -1);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.newLine", name);
   if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "position/newLine", cfgIf, key, FALSE);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.length", name);
   if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "position/length", cfgIf, key, 0);
   if (ret < 0) {
      Log("TarnVmCfgReadToolbarPosition failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

// Mirror of the read, with the same path precondition. The position is three independent keys, so
// a failure at the second leaves the first already handed to cfgIf.
TarnRet
TarnVmCfgWriteToolbarPosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *name,
                              Bool *change)
{
   if (name == NULL) {
      Warning("TarnVmCfgrWriteToolbarPosition returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = ToolbarEnter(ctx, name);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.ix", name);
   if (ret >= 0) ret = TarnVmCfgSetInt(ctx, "position/ix", cfgIf, key, -1, change);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.newLine", name);
   if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "position/newLine", cfgIf, key, FALSE, change);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.position.length", name);
   if (ret >= 0) ret = TarnVmCfgSetInt(ctx, "position/length", cfgIf, key, 0, change);
   if (ret < 0) {
      Log("TarnVmCfgWriteToolbarPosition failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

// Reads the count and then that many ids: a count of 2 for "power" takes
// pref.view.toolbars.power.item0.id and item1.id into item/#0/id/ and item/#1/id/.
TarnRet
TarnVmCfgReadToolbarItems(TarnCtx *ctx, CfgInterface *cfgIf, const char *name)
{
   if (name == NULL) {
      Warning("TarnVmCfgReadToolbarItems returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char node[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = ToolbarEnter(ctx, name);
   if (ret >= 0) ret = KeyName(key, "pref.view.toolbars.%s.items.count", name);
   // -1 says that the file holds no list for this bar, which is different from a list of length 0.
   // It is stored in the tree as it is, so that the write can recognise it.
   int32_t count = -1;
   if (ret >= 0) {
      count = ClampCount(cfgIf->GetLong(cfgIf->cfgCtx, -1, key), "tool bar item");
      // The count is stored after the cut, so the tree never announces more items than the loop
      // below reads.
      ret = TarnCondSetInt(ctx, "items/count/", count);
   }
   for (int32_t n = 0; ret >= 0 && n < count; n++) {
      ret = KeyName(key, "pref.view.toolbars.%s.item%d.id", name, n);
      if (ret >= 0) ret = Join(node, "item/#%d/id/", n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, node, cfgIf, key, NULL);
   }
   if (ret < 0) {
      Log("TarnVmCfgReadToolbarItems failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet
TarnVmCfgWriteToolbarItems(TarnCtx *ctx, CfgInterface *cfgIf, const char *name, Bool *change)
{
   if (name == NULL) {
      Warning("TarnVmCfgWriteToolbarItems returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char node[TARN_PATH_SIZE];
   int32_t count = -1;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = ToolbarEnter(ctx, name);
   if (ret >= 0) ret = Tarn_GetInt(ctx, "items/count/", &count);
   // With -1 in the tree the bar never had a list, and writing is skipped altogether, so no count
   // and no ids are added to the file. A count of 0 is written.
   if (ret >= 0 && count != -1) {
      count = ClampCount(count, "tool bar item");
      ret = KeyName(key, "pref.view.toolbars.%s.items.count", name);
      // The cut count comes from a local variable and not straight from a node, hence the helper
      // that takes a number.
      if (ret >= 0) ret = TarnVmCfgCondSetInt(cfgIf, key, -1, count, change);
      for (int32_t n = 0; ret >= 0 && n < count; n++) {
         ret = KeyName(key, "pref.view.toolbars.%s.item%d.id", name, n);
         if (ret >= 0) ret = Join(node, "item/#%d/id/", n);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, node, cfgIf, key, NULL, change);
      }
   }
   if (ret < 0) {
      Log("TarnVmCfgWriteToolbarItems failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

// Each name serves twice, as the node inside the element and as the last part of the file key:
// "path" of object 3 is pref.console.openedObj3.path. Read and write share the list, so an
// addition here reaches both.
static const char *const openedObjStrings[] = { "path", "file", "name", "dest", "user" };

// Rebuilds the array from the file's records. The prefix names both sides, so "console" stands for
// console/openedObj in the tree and pref.console.openedObj in the file.
TarnRet
TarnVmCfgReadOpenedObjs(TarnCtx *ctx, CfgInterface *cfgIf, const char *prefix)
{
   if (prefix == NULL) {
      Warning("TarnVmCfgReadOpenedObjs returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char node[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Join(node, "%s/openedObj", prefix);
   // The old array goes first; otherwise objects that are no longer in the file would remain in
   // the tree.
   if (ret >= 0) ret = Tarn_Unset(ctx, node);
   int32_t count = 0;
   if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj.maxNum", prefix);
   if (ret >= 0) count = ClampCount(cfgIf->GetLong(cfgIf->cfgCtx, 0, key), "opened object");
   for (int32_t n = 0; ret >= 0 && n < count; n++) {
      ret = KeyName(key, "pref.%s.openedObj%d.present", prefix, n);
      // Numbers may have gaps: a record not marked present is passed over and the others keep
      // their number. When the key could not be built, continue leads to the loop condition, which
      // ends the loop.
      if (ret < 0 || !cfgIf->GetBool(cfgIf->cfgCtx, FALSE, key)) {
         continue;
      }
      // The element's number is in hex while the file key's is decimal, so record 10 becomes
      // element #a. The path is absolute, built on the guard's path, which is joined without a
      // slash of its own.
      ret = Join(node, "%s%s/openedObj/#%x", guard.Path(), prefix, (unsigned)n);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, node);
      if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj%d.type", prefix, n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "type", cfgIf, key, "home");
      for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(openedObjStrings); i++) {
         ret = KeyName(key, "pref.%s.openedObj%d.%s", prefix, n, openedObjStrings[i]);
         if (ret >= 0) ret = TarnVmCfgGet(ctx, openedObjStrings[i], cfgIf, key, NULL);
      }
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   if (ret < 0) {
      Log("TarnVmCfgReadOpenedObjs failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* The keys of the opened-object records numbered from first on ("<prefix>7.type" and the like). */
struct StaleRecords {
   // Borrowed from the caller's key buffer, which must not be reused for another key until the
   // iteration is over.
   const char *prefix;
   size_t prefixLen;
   int32_t first;
   std::vector<std::string> names;
};

// Called for each entry while the file is being walked. It only notes the names, so that the
// removal happens after the walk and not under it.
static void
CollectStaleRecord(const char *name, const char *, int, void *data)
{
   StaleRecords *s = static_cast<StaleRecords *>(data);
   // Case is ignored here, so a record whose key is spelled with other capitals is found as well.
   if (strncasecmp(name, s->prefix, s->prefixLen) != 0) {
      return;
   }
   const char *p = name + s->prefixLen;
   char *end;
   errno = 0;
   long n = strtol(p, &end, 10);
   // Takes only "<prefix><number>." with a number from first on. With first at 2,
   // "pref.console.openedObj5.type" is noted, "pref.console.openedObj1.type" is kept, and
   // "pref.console.openedObj.maxNum" is kept because no digits follow the prefix. isdigit turns
   // away the signs and blanks strtol would accept, and errno a number too large for long.
   if (end != p && *end == '.' && isdigit((unsigned char)*p) && errno == 0 && n >= s->first) {
      s->names.push_back(name);
   }
}

// Writes the open objects as a gapless list: if the elements #0, #3 and #7 are present, they
// become records 0, 1 and 2 and maxNum becomes 3. The element's own number is not kept. Whatever
// the file still has from record 3 on is removed at the end.
TarnRet
TarnVmCfgWriteOpenedObjs(TarnCtx *ctx, CfgInterface *cfgIf, const char *prefix, Bool *change)
{
   if (prefix == NULL) {
      Warning("TarnVmCfgWriteOpenedObjs returned because no prefix was given.");
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char array[TARN_PATH_SIZE];
   char elem[TARN_PATH_SIZE];
   char elemAbs[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = Join(array, "%s/openedObj/#", prefix);
   int32_t c = 0;
   const char *from = array;
   while (ret >= 0 && EnterNextElement(ctx, &from, elem, elemAbs, &ret)) {
      /*
       * A closed object has no record: the file holds one record per object
       * still open, however often it was closed and opened again (the tree
       * is read back from the file after every request).
       */
      Bool present = FALSE;
      // The path has to go back to the base even for a skipped element, because the next step
      // resolves from there. c is not advanced, so the next open object takes this number.
      if (ret >= 0 && (ret = Tarn_GetBool(ctx, "present", &present)) >= 0 && !present) {
         ret = Tarn_SetCurrentPath(ctx, guard.Path());
         continue;
      }
      if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj%d.present", prefix, c);
      if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "present", cfgIf, key, FALSE, change);
      if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj%d.type", prefix, c);
      if (ret >= 0) ret = TarnVmCfgSet(ctx, "type", cfgIf, key, "home", change);
      for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(openedObjStrings); i++) {
         ret = KeyName(key, "pref.%s.openedObj%d.%s", prefix, c, openedObjStrings[i]);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, openedObjStrings[i], cfgIf, key, NULL, change);
      }
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
      c++;
   }
   if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj.maxNum", prefix);
   // c is the number of records written, which is also the first number no longer in use; the
   // clean-up below starts from it.
   if (ret >= 0) ret = TarnVmCfgCondSetInt(cfgIf, key, 0, c, change);
   /* The records past the count go, also those an older file kept past its maxNum. */
   if (ret >= 0) ret = KeyName(key, "pref.%s.openedObj", prefix);
   if (ret >= 0) {
      // With no open object c is 0, and every numbered record goes.
      StaleRecords stale = { key, strlen(key), c, {} };
      cfgIf->Iterate(cfgIf->cfgCtx, CollectStaleRecord, &stale, FALSE);
      // The names were copied during the walk, so they stay valid while the entries they came from
      // are removed.
      for (const std::string &name : stale.names) {
         cfgIf->Unset(cfgIf->cfgCtx, name.c_str());
         *change = TRUE;
      }
   }
   return ret;
}

// Fills mruDest/item from the entries marked present, each under its file number, after dropping
// the elements of an earlier load.
TarnRet
TarnVmCfgReadMRUDest(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char node[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = UnsetElements(ctx, "mruDest/item/#");
   int32_t m = ClampCount(cfgIf->GetLong(cfgIf->cfgCtx, 8, "pref.mruDest.maxItems"),
                          "recent destination");
   // The cut number is what the tree gets, so a count of 5000 in the file appears as 1024 and goes
   // back as 1024 with the next write.
   if (ret >= 0) ret = Tarn_SetInt(ctx, "mruDest/maxItems", m);
   for (int32_t n = 0; ret >= 0 && n < m; n++) {
      ret = KeyName(key, "pref.mruDest%d.present", n);
      if (ret < 0 || !cfgIf->GetBool(cfgIf->cfgCtx, FALSE, key)) {
         continue;
      }
      // Hex again for the element and decimal for the keys: entry 10 is element #a with keys
      // starting pref.mruDest10.
      ret = Join(node, "%smruDest/item/#%x/", guard.Path(), (unsigned)n);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, node);
      if (ret >= 0) ret = Tarn_SetBool(ctx, "present", TRUE);
      // The write finds the entry's place in the file by this number and not by the element's
      // name.
      if (ret >= 0) ret = Tarn_SetInt(ctx, "index", n);
      if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.destString", n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "destString", cfgIf, key, NULL);
      if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.user", n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "user", cfgIf, key, NULL);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   if (ret < 0) {
      Log("TarnVmCfgReadMRUDest failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

// Clears the entries and then fills in the present ones, each at the place its index names, so
// that a destination dropped from the tree does not live on in the file.
TarnRet
TarnVmCfgWriteMRUDest(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char elem[TARN_PATH_SIZE];
   char elemAbs[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   // Read from the file before the tree's maxItems replaces it below. When the limit shrinks from
   // 8 to 4, the entries 0 to 7 are still blanked.
   int32_t m = ClampCount(cfgIf->GetLong(cfgIf->cfgCtx, 8, "pref.mruDest.maxItems"),
                          "recent destination");
   /* Blank every entry first; only the present elements fill theirs again. */
   for (int32_t n = 0; ret >= 0 && n < m; n++) {
      ret = KeyName(key, "pref.mruDest%d.present", n);
      if (ret >= 0) cfgIf->SetBool(cfgIf->cfgCtx, FALSE, key);
      if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.destString", n);
      if (ret >= 0) cfgIf->SetString(cfgIf->cfgCtx, "", key);
      if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.user", n);
      if (ret >= 0) cfgIf->SetString(cfgIf->cfgCtx, "", key);
   }
   if (ret >= 0) {
      ret = TarnVmCfgSetInt(ctx, "mruDest/maxItems", cfgIf, "pref.mruDest.maxItems", 8, change);
   }
   const char *from = "mruDest/item/#";
   while (ret >= 0 && EnterNextElement(ctx, &from, elem, elemAbs, &ret)) {
      Bool present = FALSE;
      int32_t i = 0;
      if (ret >= 0) ret = Tarn_GetBool(ctx, "present", &present);
      if (ret >= 0 && present) {
         // Gaps survive because the index picks the entry: elements with index 0 and 5 fill those
         // two, and the ones between stay blank.
         ret = Tarn_GetInt(ctx, "index", &i);
         if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.present", i);
         if (ret >= 0) cfgIf->SetBool(cfgIf->cfgCtx, TRUE, key);
         if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.destString", i);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, "destString", cfgIf, key, NULL, change);
         if (ret >= 0) ret = KeyName(key, "pref.mruDest%d.user", i);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, "user", cfgIf, key, NULL, change);
      } else if (ret >= 0) {
         *change = TRUE;
      }
      // Back to the base after present and absent elements alike, as the next step starts from a
      // relative path.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   return ret;
}

// Reads the window records below the current path, which the console run sets to the group's node.
// Old elements are removed first.
TarnRet
TarnVmCfgReadVmPositions(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char node[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = UnsetElements(ctx, "vmPos/#/");
   int32_t m = ClampCount(cfgIf->GetLong(cfgIf->cfgCtx, 8, "pref.kestrun.maxVMPos"),
                          "VM position");
   if (ret >= 0) ret = Tarn_SetInt(ctx, "maxVMPos", m);
   for (int32_t n = 0; ret >= 0 && n < m; n++) {
      ret = KeyName(key, "pref.kestrun.vmPos%d.index", n);
      // A record has no present flag of its own; an index of -1, which is also the default for a
      // missing key, marks it as unused.
      if (ret < 0 || cfgIf->GetLong(cfgIf->cfgCtx, -1, key) == -1) {
         continue;
      }
      ret = Join(node, "%svmPos/#%x/", guard.Path(), (unsigned)n);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, node);
      // key still holds the index key built at the top of the loop, so this line has to come
      // before the next KeyName.
      if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "index", cfgIf, key, -1);
      if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.vmPath", n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "vmPath", cfgIf, key, NULL);
      if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.geometry", n);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "geometry", cfgIf, key, NULL);
      if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.fullscreen", n);
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "fullscreen", cfgIf, key, FALSE);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   if (ret < 0) {
      Log("TarnVmCfgReadVmPositions failed ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

// Packs the windows into consecutive records: elements with index 4, -1 and 2 give vmPos0 with
// index 4 and vmPos1 with index 2. The record number is only a place in the file; the index is
// data and is written unchanged.
TarnRet
TarnVmCfgWriteVmPositions(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char key[256];
   char elem[TARN_PATH_SIZE];
   char elemAbs[TARN_PATH_SIZE];
   TarnRet ret = guard.Result();
   if (ret >= 0) {
      ret = TarnVmCfgSetInt(ctx, "maxVMPos", cfgIf, "pref.kestrun.maxVMPos", 8, change);
   }
   int32_t c = 0;
   const char *from = "vmPos/#/";
   while (ret >= 0 && EnterNextElement(ctx, &from, elem, elemAbs, &ret)) {
      int32_t index = -1;
      if (ret >= 0) ret = Tarn_GetInt(ctx, "index", &index);
      if (ret >= 0 && index == -1) {
         /* A window without an index names no entry: leave it out. */
         Log("TarnVmCfgWriteVmPositions: element %s has no index, skipped\n", elemAbs);
      } else if (ret >= 0) {
         // c moves on only in this branch, so a skipped element leaves no hole in the numbering.
         ret = KeyName(key, "pref.kestrun.vmPos%d.index", c);
         if (ret >= 0) ret = TarnVmCfgCondSetInt(cfgIf, key, -1, index, change);
         if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.vmPath", c);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, "vmPath", cfgIf, key, NULL, change);
         if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.geometry", c);
         if (ret >= 0) ret = TarnVmCfgSet(ctx, "geometry", cfgIf, key, NULL, change);
         if (ret >= 0) ret = KeyName(key, "pref.kestrun.vmPos%d.fullscreen", c);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "fullscreen", cfgIf, key, FALSE, change);
         c++;
      }
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
   }
   return ret;
}

// Works on the caller's path, with the nodes below mks/ addressed directly, so it needs no guard.
// Hot keys pass through emHotkey; the Booleans are copied as they are.
static TarnRet
TarnVmCfgReadMksPref(TarnCtx *ctx, CfgInterface *cfgIf)
{
   char node[TARN_PATH_SIZE];
   TarnRet ret = TARN_S_OK;
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(hotkeys); i++) {
      ret = Join(node, "mks/hotkey/%s", hotkeys[i][0]);
      if (ret >= 0) ret = TarnVmCfgGetEnum(ctx, node, cfgIf, hotkeys[i][1], hotkeys[i][2],
                                           emHotkey);
   }
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(mksBools); i++) {
      ret = Join(node, "mks/%s", mksBools[i][0]);
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, node, cfgIf, mksBools[i][1], mksBoolDefaults[i]);
   }
   return ret;
}

// Uses the same tables and defaults as the read, so a new key added to them is handled in both
// directions.
static TarnRet
TarnVmCfgWriteMksPref(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   char node[TARN_PATH_SIZE];
   TarnRet ret = TARN_S_OK;
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(hotkeys); i++) {
      ret = Join(node, "mks/hotkey/%s", hotkeys[i][0]);
      if (ret >= 0) ret = TarnVmCfgSetEnum(ctx, node, cfgIf, hotkeys[i][1], hotkeys[i][2],
                                           emHotkey, change);
   }
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(mksBools); i++) {
      ret = Join(node, "mks/%s", mksBools[i][0]);
      if (ret >= 0) ret = TarnVmCfgSetBool(ctx, node, cfgIf, mksBools[i][1], mksBoolDefaults[i],
                                           change);
   }
   return ret;
}

/* Runs the console table below zeli/, each group at its own node. */
static TarnRet
TarnVmCfgZeliPref(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   // A missing change pointer is what selects reading; there is no separate mode argument.
   Bool write = change != NULL;
   char zeli[TARN_PATH_SIZE];
   char dir[TARN_PATH_SIZE];
   // Made absolute while the caller's path is still current. The loop returns to it after each
   // row, and the groups build their own paths on it.
   TarnRet ret = Tarn_GetAbsPath(ctx, "zeli", zeli);
   if (ret < 0) {
      return ret;
   }
   TarnVmCfgPathGuard guard(ctx);
   ret = guard.Result();
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, zeli);
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(zeliRows); i++) {
      const PrefRow *r = &zeliRows[i];
      switch (r->kind) {
      case 'B':
         ret = write ? TarnVmCfgSetBool(ctx, r->node, cfgIf, r->key, r->defInt != 0, change)
                     : TarnVmCfgGetBool(ctx, r->node, cfgIf, r->key, r->defInt != 0);
         break;
      case 'I':
         ret = write ? TarnVmCfgSetInt(ctx, r->node, cfgIf, r->key, r->defInt, change)
                     : TarnVmCfgGetInt(ctx, r->node, cfgIf, r->key, r->defInt);
         break;
      case 'S':
         // Only the write looks at hasWdef; the read takes def in either case.
         ret = write ? TarnVmCfgSet(ctx, r->node, cfgIf, r->key, r->hasWdef ? r->wdef : r->def,
                                    change)
                     : TarnVmCfgGet(ctx, r->node, cfgIf, r->key, r->def);
         break;
      case 'P':
         ret = write ? WritePathRule(ctx, cfgIf, r, change) : ReadPathRule(ctx, cfgIf, r);
         break;
      case 'T':
      case 'U':
         /* Tool bar failures are logged by the operations and do not stop the rest. */
         ret = Join(dir, "%sview", zeli);
         if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, dir);
         if (ret >= 0) {
            if (write) {
               (void)TarnVmCfgWriteToolbarPosition(ctx, cfgIf, r->node, change);
               if (r->kind == 'U') (void)TarnVmCfgWriteToolbarItems(ctx, cfgIf, r->node, change);
            } else {
               (void)TarnVmCfgReadToolbarPosition(ctx, cfgIf, r->node);
               if (r->kind == 'U') (void)TarnVmCfgReadToolbarItems(ctx, cfgIf, r->node);
            }
         }
         break;
      case 'V':
         // The position keys carry no prefix from the row, so the node serves only to choose the
         // place in the tree: "tolvane" leads to zeli/tolvane, with vmPos and maxVMPos below it.
         ret = Join(dir, "%s%s", zeli, r->node);
         if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, dir);
         if (ret >= 0) ret = write ? TarnVmCfgWriteVmPositions(ctx, cfgIf, change)
                                   : TarnVmCfgReadVmPositions(ctx, cfgIf);
         break;
      case 'O':
         // Runs from zeli itself, because the operation puts the prefix in front of its paths;
         // entering the console node first would apply it twice.
         ret = write ? TarnVmCfgWriteOpenedObjs(ctx, cfgIf, r->node, change)
                     : TarnVmCfgReadOpenedObjs(ctx, cfgIf, r->node);
         break;
      case 'M':
         ret = write ? TarnVmCfgWriteMRUDest(ctx, cfgIf, change) : TarnVmCfgReadMRUDest(ctx, cfgIf);
         break;
      // A new kind in the table needs its case here; the letter is not checked anywhere else.
      default:
         NOT_REACHED();
      }
      // The bar and window groups leave the path at their own node, and the next row's node is
      // relative to zeli.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, zeli);
   }
   return ret;
}

// The mks keys are read on the caller's path before the console table runs below zeli. An error
// among them keeps the console part from starting.
TarnRet
TarnVmCfg_PrefRead(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnRet ret = TarnVmCfgReadMksPref(ctx, cfgIf);
   return ret < 0 ? ret : TarnVmCfgZeliPref(ctx, cfgIf, NULL);
}

TarnRet
TarnVmCfg_PrefWrite(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   // Needed by more than the setters: a NULL passed on to the console run would make it read the
   // file into the tree instead of writing.
   ASSERT(change != NULL);
   TarnRet ret = TarnVmCfgWriteMksPref(ctx, cfgIf, change);
   return ret < 0 ? ret : TarnVmCfgZeliPref(ctx, cfgIf, change);
}
