/*
 * The console's user preferences and hint settings, declared below a
 * val/ node (the user tree's, or an application's in a project).  Several
 * booleans have children of their own: a shown tool bar with its layout.
 */
#include "tarnschema/vmhsSchema.h"

#include "tarnschema/declTableInt.h"

static const char *const kKeyStateTags[] = {"down", "up", "unused", nullptr};
static const char *const kFitFullScreenTags[] = {"none", "fitHostToGuest", "fitGuestToHost", nullptr};
static const char *const kToolbarStyleTags[] = {"icons", "text", "both", "selectiveText", "default", nullptr};
static const char *const kExitVmActionTags[] = {"suspend", "poweroff", nullptr};
static const char *const kExitSnapshotActionTags[] = {"autoRevert", "autoKeep", "autoCommit", "prompt", nullptr};
static const char *const kCnxTypeTags[] = {"local", "remote", nullptr};
static const char *const kObjTypeTags[] = {"home", "vm", "proj", "mvm", "app", "hotfix", "team", nullptr};

static const DeclRow kUIPrefs[] = {
   D_NONE("mks"),
   D_NONE("mks/hotkey"),
   D_ENUM("mks/hotkey/ctrl", "down", kKeyStateTags),
   D_ENUM("mks/hotkey/shift", "up", kKeyStateTags),
   D_ENUM("mks/hotkey/alt", "down", kKeyStateTags),
   D_BOOL("mks/grabOnKeyPress", "0"),
   D_BOOL("mks/grabOnMouseClick", "1"),
   D_BOOL("mks/grabOnMouseEnter", "1"),
   D_BOOL("mks/ungrabOnMouseLeave", "1"),
   D_BOOL("mks/hideCursorOnUngrab", "1"),
   D_BOOL("mks/enableCopyPaste", "1"),
   D_BOOL("mks/forceRemoteMks", "1"),
   D_NONE("zeli"),
   D_BOOL("zeli/dravelMode", "0"),
   D_ONEOF("zeli/defaultVMPath"),
   D_STR("zeli/defaultVMPath/default"),
   D_STR("zeli/defaultVMPath/path"),
   D_ONEOF("zeli/defaultProjPath"),
   D_STR("zeli/defaultProjPath/default"),
   D_STR("zeli/defaultProjPath/path"),
   D_BOOL("zeli/autoFitWindowToGuest", "1"),
   D_BOOL("zeli/autoFitGuestToKVM", "0"),
   D_BOOL("zeli/autoFitGuestToWindow", "0"),
   D_ENUM("zeli/autoFitFullScreen", "fitHostToGuest", kFitFullScreenTags),
   D_BOOL("zeli/kvm", "0"),
   D_INT("zeli/kvmMenuDelay", "400"),
   D_BOOL("zeli/noChrome", "0"),
   D_BOOL("zeli/virtDeskOnly", "1"),
   D_BOOL("zeli/allowInsanePkgs", "0"),
   D_NONE("zeli/view"),
   D_BOOL("zeli/view/statusBar", "1"),
   D_BOOL("zeli/view/navBar", "1"),
   D_ONEOF("zeli/view/navBar/type"),
   D_STR("zeli/view/navBar/type/favorites"),
   D_STR("zeli/view/navBar/type/registered"),
   D_INT("zeli/view/navBar/width", "200"),
   D_BOOL("zeli/view/tabs", "1"),
   D_NONE("zeli/view/toolbars"),
   D_ENUM("zeli/view/toolbars/style", "default", kToolbarStyleTags),
   D_BOOL("zeli/view/toolbars/text", "1"),
   /* The menu bar has a position but no items and no text switch. */
   D_BOOL("zeli/view/toolbars/menu", "1"),
   D_INCL("zeli/view/toolbars/menu", VmhsSchema_DeclToolbarPosition),
   D_BOOL("zeli/view/toolbars/power", "1"),
   D_BOOL("zeli/view/toolbars/power/text", "0"),
   D_INCL("zeli/view/toolbars/power", VmhsSchema_DeclToolbarPosition),
   D_INCL("zeli/view/toolbars/power", VmhsSchema_DeclToolbarItems),
   D_BOOL("zeli/view/toolbars/snapshot", "1"),
   D_BOOL("zeli/view/toolbars/snapshot/text", "0"),
   D_INCL("zeli/view/toolbars/snapshot", VmhsSchema_DeclToolbarPosition),
   D_INCL("zeli/view/toolbars/snapshot", VmhsSchema_DeclToolbarItems),
   D_BOOL("zeli/view/toolbars/proj", "1"),
   D_BOOL("zeli/view/toolbars/proj/text", "0"),
   D_INCL("zeli/view/toolbars/proj", VmhsSchema_DeclToolbarPosition),
   D_INCL("zeli/view/toolbars/proj", VmhsSchema_DeclToolbarItems),
   D_BOOL("zeli/view/toolbars/view", "1"),
   D_BOOL("zeli/view/toolbars/view/text", "0"),
   D_INCL("zeli/view/toolbars/view", VmhsSchema_DeclToolbarPosition),
   D_INCL("zeli/view/toolbars/view", VmhsSchema_DeclToolbarItems),
   D_BOOL("zeli/view/homepage", "1"),
   D_NONE("zeli/tolvane"),
   D_BOOL("zeli/tolvane/confirmOnExit", "0"),
   D_NONE("zeli/tolvane/exit"),
   D_ENUM("zeli/tolvane/exit/vmAction", "suspend", kExitVmActionTags),
   D_ENUM("zeli/tolvane/exit/snapshotAction", "autoKeep", kExitSnapshotActionTags),
   D_BOOL("zeli/tolvane/deviceBarToplevel", "1"),
   D_BOOL("zeli/tolvane/autohideFSBar", "0"),
   D_BOOL("zeli/tolvane/showStatusBar", "1"),
   D_INT("zeli/tolvane/maxVMPos", "8"),
   D_NONE("zeli/tolvane/vmPos"),
   D_NONE("zeli/tolvane/vmPos/#"),
   D_INT("zeli/tolvane/vmPos/#/index", "-1"),
   D_STR("zeli/tolvane/vmPos/#/vmPath"),
   D_STR("zeli/tolvane/vmPos/#/geometry"),
   D_BOOL("zeli/tolvane/vmPos/#/fullscreen", "0"),
   D_BOOL("zeli/tolvane/webUpdateOnStartup", "1"),
   D_STR("zeli/webBrowser"),
   D_BOOL("zeli/allowScreenCapture", "1"),
   D_BOOL("zeli/allowMovieCapture", "1"),
   D_BOOL("zeli/saveOpenedObjs", "1"),
   D_NONE("zeli/console"),
   D_INCL("zeli/console", VmhsSchema_DeclOpenedObjs),
   D_NONE("zeli/admin"),
   D_INCL("zeli/admin", VmhsSchema_DeclOpenedObjs),
   D_NONE("zeli/client"),
   D_INCL("zeli/client", VmhsSchema_DeclOpenedObjs),
   D_NONE("zeli/dv"),
   D_INCL("zeli/dv", VmhsSchema_DeclOpenedObjs),
   D_ENUM("zeli/cnxType", "local", kCnxTypeTags),
   D_BOOL("zeli/saveDest", "1"),
   D_BOOL("zeli/saveDestUser", "1"),
   D_NONE("zeli/mruDest"),
   D_INT("zeli/mruDest/maxItems", "8"),
   D_NONE("zeli/mruDest/item"),
   D_NONE("zeli/mruDest/item/#"),
   D_BOOL("zeli/mruDest/item/#/present", "0"),
   D_INT("zeli/mruDest/item/#/index", "0"),
   D_STR("zeli/mruDest/item/#/destString"),
   D_STR("zeli/mruDest/item/#/user"),
   D_NONE("zeli/placement"),
   D_INT("zeli/placement/left", "0"),
   D_INT("zeli/placement/top", "0"),
   D_INT("zeli/placement/right", "0"),
   D_INT("zeli/placement/bottom", "0"),
   D_NONE("zeli/snapshotManager"),
   D_INT("zeli/snapshotManager/left", "0"),
   D_INT("zeli/snapshotManager/top", "0"),
   D_INT("zeli/snapshotManager/right", "0"),
   D_INT("zeli/snapshotManager/bottom", "0"),
   D_INT("zeli/snapshotManager/splitterY", "0"),
   D_NONE("zeli/tip"),
   D_BOOL("zeli/tip/startup", "1"),
   D_INT("zeli/tip/index", "0"),
   D_BOOL("zeli/ignoreSigInt", "0"),
   D_NONE("zeli/webUpdate"),
   D_ONEOF("zeli/webUpdate/checkPeriod"),
   D_NONE("zeli/webUpdate/checkPeriod/monthly"),
   D_NONE("zeli/webUpdate/checkPeriod/weekly"),
   D_NONE("zeli/webUpdate/checkPeriod/daily"),
   D_NONE("zeli/webUpdate/checkPeriod/custom"),
   D_NONE("zeli/webUpdate/checkPeriod/manual"),
   D_INT("zeli/webUpdate/checkValue", "1"),
   D_NONE("zeli/webUpdate/lastCheck"),
   D_STR("zeli/webUpdate/lastCheck/time"),
   D_ONEOF("zeli/webUpdate/lastCheck/status"),
   D_NONE("zeli/webUpdate/lastCheck/status/done_none"),
   D_NONE("zeli/webUpdate/lastCheck/status/done_updates"),
   D_NONE("zeli/webUpdate/lastCheck/status/err_general"),
   D_NONE("zeli/webUpdate/lastCheck/status/err_connect"),
};

static const DeclRow kOpenedObjs[] = {
   D_NONE("currentObj"),
   D_ENUM("currentObj/type", "home", kObjTypeTags),
   D_STR("currentObj/path"),
   D_NONE("openedObj"),
   D_NONE("openedObj/#"),
   D_BOOL("openedObj/#/present", "1"),
   D_ENUM("openedObj/#/type", "home", kObjTypeTags),
   D_STR("openedObj/#/path"),
   D_STR("openedObj/#/file"),
   D_STR("openedObj/#/name"),
   D_STR("openedObj/#/dest"),
   D_STR("openedObj/#/user"),
};

static const DeclRow kToolbarPosition[] = {
   D_NONE("position"),
   D_INT("position/ix", "-1"),
   D_BOOL("position/newLine", "0"),
   D_INT("position/length", "0"),
};

static const DeclRow kToolbarItems[] = {
   D_NONE("items"),
   D_INT("items/count", "-1"),
   D_NONE("item"),
   D_NONE("item/#"),
   D_STR("item/#/id"),
};

static const DeclRow kHints[] = {
   D_BOOL("hideAll", "0"),
   D_NONE("hint"),
   D_NONE("hint/#"),
   D_STR("hint/#/id"),
   D_BOOL("hint/#/enabled", "1"),
};

void VmhsSchema_DeclUIPrefs(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kUIPrefs)); }
void VmhsSchema_DeclOpenedObjs(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kOpenedObjs)); }
void VmhsSchema_DeclToolbarPosition(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kToolbarPosition)); }
void VmhsSchema_DeclToolbarItems(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kToolbarItems)); }
void VmhsSchema_DeclHints(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kHints)); }
