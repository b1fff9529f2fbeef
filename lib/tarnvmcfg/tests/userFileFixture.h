/*
 * A database declaring the user tree (/user/prefState, /user/hintsState)
 * and one host's settings state (/host2/#h/settingsState, with the
 * setHostSettings command input), a context on it, and a fresh directory
 * for the files.  Requests are made as clients make them: a new req/#
 * element holding a copy of val, named by new.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_USERFILEFIXTURE_H
#define QARSEN_TARNVMCFG_TESTS_USERFILEFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/msg.h"

#include "tarnDbFixture.h"

namespace userfiletest {

/* path below the root, kind (N none, S, I, B, O one-of, E enum), default, enum tags "a|b". */
struct Row {
   /* Relative to the path passed to Decl along with the row, so the same kind of row serves the
      preferences, the hints and the settings. */
   const char *path;
   char kind;
   /* Written as text whatever the kind, such as "400" for an integer or "1" for a boolean. NULL
      declares the node without a default. */
   const char *def;
   /* Read for kind E alone, where it must not be NULL, because Decl builds a string stream from
      it. */
   const char *tags;
};

/* SetUp declares the rows in this order, and every parent stands before its children; a new row
   has to keep to that. A node can hold a value and have children as well, as zeli/view/navBar
   does: it is a boolean with type and width below it. The toolbars' positions and items are
   missing here because SetUp adds them in a loop. */
static const Row kPrefRows[] = {
   { "mks", 'N', NULL, NULL },
   { "mks/hotkey", 'N', NULL, NULL },
   { "mks/hotkey/ctrl", 'E', "down", "down|up|unused" },
   { "mks/hotkey/shift", 'E', "up", "down|up|unused" },
   { "mks/hotkey/alt", 'E', "down", "down|up|unused" },
   { "mks/grabOnKeyPress", 'B', "0", NULL },
   { "mks/grabOnMouseClick", 'B', "1", NULL },
   { "mks/grabOnMouseEnter", 'B', "1", NULL },
   { "mks/ungrabOnMouseLeave", 'B', "1", NULL },
   { "mks/hideCursorOnUngrab", 'B', "1", NULL },
   { "mks/enableCopyPaste", 'B', "1", NULL },
   { "mks/forceRemoteMks", 'B', "1", NULL },
   { "zeli", 'N', NULL, NULL },
   { "zeli/dravelMode", 'B', "0", NULL },
   { "zeli/defaultVMPath", 'O', NULL, NULL },
   { "zeli/defaultVMPath/default", 'S', NULL, NULL },
   { "zeli/defaultVMPath/path", 'S', NULL, NULL },
   { "zeli/defaultProjPath", 'O', NULL, NULL },
   { "zeli/defaultProjPath/default", 'S', NULL, NULL },
   { "zeli/defaultProjPath/path", 'S', NULL, NULL },
   { "zeli/autoFitWindowToGuest", 'B', "1", NULL },
   { "zeli/autoFitGuestToKVM", 'B', "0", NULL },
   { "zeli/autoFitGuestToWindow", 'B', "0", NULL },
   { "zeli/autoFitFullScreen", 'E', "fitHostToGuest", "none|fitHostToGuest|fitGuestToHost" },
   { "zeli/kvm", 'B', "0", NULL },
   { "zeli/kvmMenuDelay", 'I', "400", NULL },
   { "zeli/noChrome", 'B', "0", NULL },
   { "zeli/virtDeskOnly", 'B', "1", NULL },
   { "zeli/allowInsanePkgs", 'B', "0", NULL },
   { "zeli/view", 'N', NULL, NULL },
   { "zeli/view/statusBar", 'B', "1", NULL },
   { "zeli/view/navBar", 'B', "1", NULL },
   { "zeli/view/navBar/type", 'O', NULL, NULL },
   { "zeli/view/navBar/type/favorites", 'S', NULL, NULL },
   { "zeli/view/navBar/type/registered", 'S', NULL, NULL },
   { "zeli/view/navBar/width", 'I', "200", NULL },
   { "zeli/view/tabs", 'B', "1", NULL },
   { "zeli/view/toolbars", 'N', NULL, NULL },
   { "zeli/view/toolbars/style", 'E', "default", "icons|text|both|selectiveText|default" },
   { "zeli/view/toolbars/text", 'B', "1", NULL },
   { "zeli/view/toolbars/menu", 'B', "1", NULL },
   { "zeli/view/homepage", 'B', "1", NULL },
   { "zeli/tolvane", 'N', NULL, NULL },
   { "zeli/tolvane/confirmOnExit", 'B', "0", NULL },
   { "zeli/tolvane/exit", 'N', NULL, NULL },
   { "zeli/tolvane/exit/vmAction", 'E', "suspend", "suspend|poweroff" },
   { "zeli/tolvane/exit/snapshotAction", 'E', "autoKeep",
     "autoRevert|autoKeep|autoCommit|prompt" },
   { "zeli/tolvane/deviceBarToplevel", 'B', "1", NULL },
   { "zeli/tolvane/autohideFSBar", 'B', "0", NULL },
   { "zeli/tolvane/showStatusBar", 'B', "1", NULL },
   { "zeli/tolvane/maxVMPos", 'I', "8", NULL },
   { "zeli/tolvane/vmPos", 'N', NULL, NULL },
   { "zeli/tolvane/vmPos/#", 'N', NULL, NULL },
   { "zeli/tolvane/vmPos/#/index", 'I', "-1", NULL },
   { "zeli/tolvane/vmPos/#/vmPath", 'S', NULL, NULL },
   { "zeli/tolvane/vmPos/#/geometry", 'S', NULL, NULL },
   { "zeli/tolvane/vmPos/#/fullscreen", 'B', "0", NULL },
   { "zeli/tolvane/webUpdateOnStartup", 'B', "1", NULL },
   { "zeli/webBrowser", 'S', NULL, NULL },
   { "zeli/allowScreenCapture", 'B', "1", NULL },
   { "zeli/allowMovieCapture", 'B', "1", NULL },
   { "zeli/saveOpenedObjs", 'B', "1", NULL },
   { "zeli/console", 'N', NULL, NULL },
   { "zeli/console/currentObj", 'N', NULL, NULL },
   { "zeli/console/currentObj/type", 'E', "home", "home|vm|proj|mvm|app|hotfix|team" },
   { "zeli/console/currentObj/path", 'S', NULL, NULL },
   { "zeli/console/openedObj", 'N', NULL, NULL },
   { "zeli/console/openedObj/#", 'N', NULL, NULL },
   { "zeli/console/openedObj/#/present", 'B', "1", NULL },
   { "zeli/console/openedObj/#/type", 'E', "home", "home|vm|proj|mvm|app|hotfix|team" },
   { "zeli/console/openedObj/#/path", 'S', NULL, NULL },
   { "zeli/console/openedObj/#/file", 'S', NULL, NULL },
   { "zeli/console/openedObj/#/name", 'S', NULL, NULL },
   { "zeli/console/openedObj/#/dest", 'S', NULL, NULL },
   { "zeli/console/openedObj/#/user", 'S', NULL, NULL },
   { "zeli/cnxType", 'E', "local", "local|remote" },
   { "zeli/saveDest", 'B', "1", NULL },
   { "zeli/saveDestUser", 'B', "1", NULL },
   { "zeli/mruDest", 'N', NULL, NULL },
   { "zeli/mruDest/maxItems", 'I', "8", NULL },
   { "zeli/mruDest/item", 'N', NULL, NULL },
   { "zeli/mruDest/item/#", 'N', NULL, NULL },
   { "zeli/mruDest/item/#/present", 'B', "0", NULL },
   { "zeli/mruDest/item/#/index", 'I', "0", NULL },
   { "zeli/mruDest/item/#/destString", 'S', NULL, NULL },
   { "zeli/mruDest/item/#/user", 'S', NULL, NULL },
   { "zeli/placement", 'N', NULL, NULL },
   { "zeli/placement/left", 'I', "0", NULL },
   { "zeli/placement/top", 'I', "0", NULL },
   { "zeli/placement/right", 'I', "0", NULL },
   { "zeli/placement/bottom", 'I', "0", NULL },
   { "zeli/snapshotManager", 'N', NULL, NULL },
   { "zeli/snapshotManager/left", 'I', "0", NULL },
   { "zeli/snapshotManager/top", 'I', "0", NULL },
   { "zeli/snapshotManager/right", 'I', "0", NULL },
   { "zeli/snapshotManager/bottom", 'I', "0", NULL },
   { "zeli/snapshotManager/splitterY", 'I', "0", NULL },
   { "zeli/tip", 'N', NULL, NULL },
   { "zeli/tip/startup", 'B', "1", NULL },
   { "zeli/tip/index", 'I', "0", NULL },
   { "zeli/webUpdate", 'N', NULL, NULL },
   { "zeli/webUpdate/checkPeriod", 'O', NULL, NULL },
   { "zeli/webUpdate/checkPeriod/monthly", 'N', NULL, NULL },
   { "zeli/webUpdate/checkPeriod/weekly", 'N', NULL, NULL },
   { "zeli/webUpdate/checkPeriod/daily", 'N', NULL, NULL },
   { "zeli/webUpdate/checkPeriod/custom", 'N', NULL, NULL },
   { "zeli/webUpdate/checkPeriod/manual", 'N', NULL, NULL },
   { "zeli/webUpdate/checkValue", 'I', "1", NULL },
   { "zeli/webUpdate/lastCheck", 'N', NULL, NULL },
   { "zeli/webUpdate/lastCheck/time", 'S', NULL, NULL },
   { "zeli/webUpdate/lastCheck/status", 'O', NULL, NULL },
   { "zeli/webUpdate/lastCheck/status/done_none", 'N', NULL, NULL },
   { "zeli/webUpdate/lastCheck/status/done_updates", 'N', NULL, NULL },
   { "zeli/webUpdate/lastCheck/status/err_general", 'N', NULL, NULL },
   { "zeli/webUpdate/lastCheck/status/err_connect", 'N', NULL, NULL },
};

/* "menu" is a special case in SetUp: its own node is already among kPrefRows, and it gets a
   position but no items. */
static const char *const kToolbars[] = { "menu", "power", "snapshot", "proj", "view" };

/* Hints form an array of id and enabled pairs, and an element that does not set enabled reads as
   enabled. */
static const Row kHintRows[] = {
   { "hideAll", 'B', "0", NULL },
   { "hint", 'N', NULL, NULL },
   { "hint/#", 'N', NULL, NULL },
   { "hint/#/id", 'S', NULL, NULL },
   { "hint/#/enabled", 'B', "1", NULL },
};

/* Declared below /host2/#/settingsState/val/. The command input setHostSettings derives from that
   val node, so a row added here also shapes the command's input. */
static const Row kSettingsRows[] = {
   { "generationNo", 'I', "0", NULL },
   { "allVMMemoryLimit", 'O', NULL, NULL },
   { "allVMMemoryLimit/useDefault", 'N', NULL, NULL },
   { "allVMMemoryLimit/sizeMb", 'I', "32", NULL },
   { "minVmMemPct", 'I', "0", NULL },
   { "lockoutEnabled", 'B', "0", NULL },
   { "lockoutCreateVM", 'B', "0", NULL },
   { "lockoutEditVM", 'B', "0", NULL },
   { "lockoutManageNetworks", 'B', "0", NULL },
   { "lockoutPasswordHashed", 'B', "0", NULL },
   { "lockoutPassword", 'S', NULL, NULL },
   { "autoStartEnabled", 'B', "0", NULL },
   { "autoStartDefaultStartDelay", 'I', "0", NULL },
   { "autoStartDefaultStopDelay", 'I', "0", NULL },
   { "autoStartDefaultContinueWhenToolsRun", 'B', "1", NULL },
   { "defaultVMPath", 'S', NULL, NULL },
   { "ryx", 'N', NULL, NULL },
   { "ryx/priority", 'N', NULL, NULL },
   { "ryx/priority/grabbed", 'E', "normal", "high|normal|low" },
   { "ryx/priority/ungrabbed", 'E', "normal", "high|normal|low" },
   { "ryx/snapshot", 'N', NULL, NULL },
   { "ryx/snapshot/lazySave", 'B', "1", NULL },
   { "ryx/snapshot/lazyRestore", 'B', "1", NULL },
};

/* The schema is declared with the pattern /host2/#/, while paths used on the context name one
   concrete element, #h. */
#define HOST "/host2/#h/"
/* These path macros end in a slash and are string literals, so a test joins a path by writing the
   rest next to it: PREF_VAL "zeli/kvm" is /user/prefState/val/zeli/kvm. */
#define PREF_VAL "/user/prefState/val/"
#define HINTS_VAL "/user/hintsState/val/"
#define SETTINGS_VAL HOST "settingsState/val/"

/* SetUp declares the whole schema and then opens the context that Request and the load and update
   helpers share. A test usually writes a file, loads it, makes a request, edits the copy and
   updates the file. Releasing the context, the database and the directory is left to the base
   class. */
class UserFileTest : public tarndbtest::TarnDbTest {
protected:
   /* The tree is built from the top down, each state's val before its request part, and the
      context is opened last, when everything has been declared. */
   void SetUp() override
   {
      /* A failed ASSERT in a helper returns from that helper only. The wrapper makes SetUp stop as
         well, so that nothing is declared on a database that was not allocated. */
      ASSERT_NO_FATAL_FAILURE(MakeDirAndDb("cfgbind"));
      Node("/", "user");
      Node("/user/", "prefState");
      Node("/user/prefState/", "val");
      for (const Row &r : kPrefRows) Decl(PREF_VAL, r);
      for (const char *tb : kToolbars) {
         std::string at = std::string(PREF_VAL) + "zeli/view/toolbars/";
         /* kPrefRows already holds the menu node, so only the other four toolbars are declared
            here, as booleans that default to shown. */
         if (strcmp(tb, "menu") != 0) Decl(at.c_str(), { tb, 'B', "1", NULL });
         /* From here on the path points inside the toolbar; for "power" it ends in
            zeli/view/toolbars/power/. */
         at += std::string(tb) + "/";
         Decl(at.c_str(), { "position", 'N', NULL, NULL });
         Decl(at.c_str(), { "position/ix", 'I', "-1", NULL });
         Decl(at.c_str(), { "position/newLine", 'B', "0", NULL });
         Decl(at.c_str(), { "position/length", 'I', "0", NULL });
         if (strcmp(tb, "menu") == 0) continue;
         Decl(at.c_str(), { "items", 'N', NULL, NULL });
         /* The default of -1 stands apart from 0, so a toolbar whose items were not set can be
            told from one with an empty list. */
         Decl(at.c_str(), { "items/count", 'I', "-1", NULL });
         Decl(at.c_str(), { "item", 'N', NULL, NULL });
         Decl(at.c_str(), { "item/#", 'N', NULL, NULL });
         Decl(at.c_str(), { "item/#/id", 'S', NULL, NULL });
      }
      /* Adds the parts beside val that Request uses: the req array and the new node. */
      StateReq("/user/prefState/");
      Node("/user/", "hintsState");
      Node("/user/hintsState/", "val");
      for (const Row &r : kHintRows) Decl(HINTS_VAL, r);
      StateReq("/user/hintsState/");
      /* The param nodes hang below req/#, so they can be declared only after StateReq has run for
         this state. */
      Decl("/user/hintsState/req/#/", { "param", 'N', NULL, NULL });
      Decl("/user/hintsState/req/#/", { "param/reset", 'B', "0", NULL });
      Node("/", "host2");
      Node("/host2/", "#");
      Node("/host2/#/", "settingsState");
      Node("/host2/#/settingsState/", "val");
      for (const Row &r : kSettingsRows) Decl("/host2/#/settingsState/val/", r);
      StateReq("/host2/#/settingsState/");
      Node("/host2/#/", "cmd");
      Node("/host2/#/cmd/", "##");
      /* Node would declare this without a type. As a one-of, op takes the name of the chosen
         command, here setHostSettings, as its value. */
      ASSERT_GE(_TarndeclTuple(db_, "/host2/#/cmd/##/", "op", 7, TARN_TYPE_ONEOF, NULL), 0);
      Node("/host2/#/cmd/##/op/", "setHostSettings");
      Node("/host2/#/cmd/##/op/setHostSettings/", "in");
      /* The relative path counts from the derived node in/val itself. Six steps up pass in,
         setHostSettings, op, ## and cmd and end at the host element, /host2/#, from where
         settingsState/val leads to the source. */
      ASSERT_GE(_TarndeclDerive(db_, "/host2/#/cmd/##/op/setHostSettings/in/", "val",
                                "../../../../../../settingsState/val"), 0);
      ASSERT_NO_FATAL_FAILURE(OpenCtx());
   }

   /* Declares one node that holds no value of its own. The parent path has to end in a slash, as
      the key is given separately. */
   void Node(const char *at, const char *key)
   {
      ASSERT_GE(_TarndeclTuple(db_, at, key, 1, TARN_TYPE_NONE, NULL), 0) << at << key;
   }

   /* Turns a row into one schema tuple. A kind that the switch does not list, which includes N,
      stays a node without a value. */
   void Decl(const char *at, const Row &r)
   {
      TarnDeclType type = TARN_TYPE_NONE;
      switch (r.kind) {
      case 'S': type = TARN_TYPE_STR; break;
      case 'I': type = TARN_TYPE_INT; break;
      case 'B': type = TARN_TYPE_BOOL; break;
      case 'O': type = TARN_TYPE_ONEOF; break;
      case 'E': {
         /* The tags are split completely before any pointer to them is taken: a growing vector may
            move its strings, and a pointer from c_str would then dangle. */
         auto tags = std::make_shared<std::vector<std::string>>();
         std::stringstream ss(r.tags);
         std::string t;
         while (std::getline(ss, t, '|')) tags->push_back(t);
         auto ptrs = std::make_shared<std::vector<const char *>>();
         for (const std::string &s : *tags) ptrs->push_back(s.c_str());
         /* The tag array ends with a null pointer, so "down|up|unused" gives three strings and
            four pointers. */
         ptrs->push_back(nullptr);
         /* The type built below points into this array. Keeping both vectors in the fixture stops
            them from being freed when this call returns. */
         keep_.push_back(tags);
         keepPtrs_.push_back(ptrs);
         type = TARN_DECL_ENUM(ptrs->data());
         break;
      }
      default: break;
      }
      ASSERT_GE(_TarndeclTuple(db_, at, r.path, 1, type, r.def), 0) << at << r.path;
   }

   /* The declaration call returns nothing here; its result is left in the block's ret, where a
      negative value means failure, so it is checked afterwards. */
   void StateReq(const char *at)
   {
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, at, 1));
      TarnSchema_DeclStateReq(&b);
      ASSERT_GE(b.ret, 0) << at;
   }

   static bool Exists(const std::string &p)
   {
      struct stat st;
      /* lstat does not follow links, so a symbolic link counts as existing even when its target is
         gone. */
      return lstat(p.c_str(), &st) == 0;
   }

   /*
    * A request for the state at statePath ("/user/prefState/"): a new req
    * element holding a copy of val, named by new.  Returns the request's val.
    */
   std::string Request(const std::string &statePath)
   {
      char elem[TARN_PATH_SIZE];
      std::string arr = statePath + "req/#";
      EXPECT_EQ(0, Tarn_NewArrayIndex(ctx_, arr.c_str(), elem));
      char abs[TARN_PATH_SIZE];
      /* The absolute form ends in a slash, which the next line relies on when it appends "val/".
         For the preferences, the result is /user/prefState/req/#N/val/ for a new element #N. */
      EXPECT_EQ(0, Tarn_GetAbsPath(ctx_, elem, abs));
      std::string reqVal = std::string(abs) + "val/";
      /* The request begins as a complete copy of the current state, so a test changes just the
         values it cares about and the rest stay as loaded. Edits made to val after this point do
         not reach the request. */
      EXPECT_GE(Tarn_CopyTree(ctx_, (statePath + "val/").c_str(), reqVal.c_str()), 0);
      std::string a(abs);
      /* The new node names the element without a trailing slash, while the returned path keeps its
         slash so that callers can append to it. */
      if (!a.empty() && a.back() == '/') a.pop_back();
      /* Set after the copy, so that new does not name a request that is still being filled. */
      EXPECT_EQ(0, Tarn_Set(ctx_, (statePath + "new").c_str(), a.c_str()));
      return reqVal;
   }

   /* Fills val directly, without a request. A file that is missing or cannot be parsed still gives
      0, and the tree then holds defaults. */
   TarnRet LoadPref(const std::string &file, char **errMsg = nullptr)
   {
      return TarnVmCfg_LoadUserFileEx(ctx_, PREF_VAL, nullptr, nullptr, TARNVMCFG_FILE_PREF,
                                      file.c_str(), errMsg);
   }

   /* Takes the path of val, although the values written come from the request that new names.
      Without a request it returns 1 and leaves the file alone; 0 means the update was carried out,
      even if nothing had to be written. */
   TarnRet UpdatePref(const std::string &file, char **errMsg = nullptr)
   {
      return TarnVmCfg_UpdateUserFileEx(ctx_, PREF_VAL, nullptr, nullptr, TARNVMCFG_FILE_PREF,
                                        file.c_str(), errMsg);
   }

   TarnRet LoadSettings(const std::string &file)
   {
      return TarnVmCfg_LoadUserFileEx(ctx_, SETTINGS_VAL, nullptr, nullptr,
                                      TARNVMCFG_FILE_SETTINGS, file.c_str(), nullptr);
   }

   /* Unlike UpdatePref, this passes a path that goes through new, so Request has to be called for
      the host's settingsState first. */
   TarnRet UpdateSettings(const std::string &file, char **errMsg = nullptr)
   {
      return TarnVmCfg_UpdateUserFileEx(ctx_, HOST "settingsState/new/val", nullptr, nullptr,
                                        TARNVMCFG_FILE_SETTINGS, file.c_str(), errMsg);
   }

   /* Owns the tag strings that the arrays in keepPtrs_ point into. googletest runs TearDown before
      it destroys the fixture, so both members outlive the database that was declared with them. */
   std::vector<std::shared_ptr<std::vector<std::string>>> keep_;
   std::vector<std::shared_ptr<std::vector<const char *>>> keepPtrs_;
};

}

#endif
