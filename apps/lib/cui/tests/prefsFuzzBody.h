/*
 * One fuzz input as the user's preferences file, through what the console
 * shows of it: the text is read as a dictionary, mapped into
 * /user/prefState/val/ (TarnVmCfg_PrefRead) of a tree with the provider's
 * schema, and read back through every getter of cui::Prefs.  Whatever the
 * file says, no getter may stop the console; the recent hosts are the
 * file's present entries below its count at their own positions (gaps
 * empty), the hot key's text names the modifiers held down, an update
 * period reads back as one of the five with its days only when custom, and
 * the last check's time is the file's only when it is plain decimal
 * digits.  Shared by the fuzz target and the seeded-mutation test.
 */
#ifndef QARSEN_CUI_TESTS_PREFSFUZZBODY_H
#define QARSEN_CUI_TESTS_PREFSFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/keptWorld.h"
#include "../../../../tests/peers/mainLoop.h"
#include "cui/cui.h"
#include "cui/prefs.h"
#include "dict/dictionary.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnPrefFile.h"
#include "tarnxx/tarn.h"
#include "user/log.h"
#include "user/msg.h"

#define PREFS_FUZZ_FAIL(...) \
   do { fprintf(stderr, "prefs: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace prefsfuzz {

/* The console's tree: the user's states and the application's mode. */
struct World {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;
   tarn::CtxRef app;

   static World &Get() { return peers::KeptWorld<World>(); }
   World()
   {
      Log_SetQuietWarnings(TRUE);
      _TarnDeclBlock b;
      if (Tarn_AllocDb(&db) != TARN_S_OK || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0 ||
          (VmhsSchema_DeclUser(&b), VmhsSchema_DeclAppDataHost(&b), b.ret < 0) ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, nullptr) < 0 ||
          Tarn_AllocCtx(db, &writer) != TARN_S_OK) {
         PREFS_FUZZ_FAIL("no database");
      }
      app = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
   }
};

/*
 * The application context the model objects clone.  cui takes one for the
 * process's life: a caller that registered its own points this at it,
 * else the body registers one of its own at the first input.
 */
inline tarn::CtxRef *&
AppRef()
{
   static tarn::CtxRef *ref;
   return ref;
}

/* The world's context as the application's while one input runs. */
struct AppCtx {
   explicit AppCtx(const tarn::CtxRef &ctx)
   {
      if (AppRef() == nullptr) {
         static tarn::CtxRef own;
         cui::SetCtx(&own);
         AppRef() = &own;
      }
      *AppRef() = ctx;
   }
   ~AppCtx() { *AppRef() = tarn::CtxRef(); }
};

/* The recent hosts as the file says them. */
inline cui::Prefs::MruList
FileMru(CfgInterface *cfg)
{
   int32_t count = (int32_t)cfg->GetLong(cfg->cfgCtx, 8, "pref.mruDest.maxItems");
   cui::Prefs::MruList list;
   for (int32_t n = 0; n < count && n < 1024; n++) {
      std::string k = "pref.mruDest" + std::to_string(n) + ".";
      if (!cfg->GetBool(cfg->cfgCtx, FALSE, (k + "present").c_str())) {
         continue;
      }
      char *dest = cfg->GetString(cfg->cfgCtx, "", (k + "destString").c_str());
      char *user = cfg->GetString(cfg->cfgCtx, "", (k + "user").c_str());
      list.resize((size_t)n + 1);
      list[(size_t)n] = std::make_pair(std::string(dest != nullptr ? dest : ""),
                                       std::string(user != nullptr ? user : ""));
      free(dest);
      free(user);
   }
   return list;
}

inline void
Check(World &w, CfgInterface *cfg)
{
   cui::Prefs prefs;
   /* Every getter; none may stop the console. */
   (void)prefs.GetAutoFitWindowToGuest();
   (void)prefs.GetAutoFitGuestToWindow();
   (void)prefs.GetAutoFitFullScreen();
   (void)prefs.GetSaveOpenedObjs();
   (void)prefs.GetSaveDest();
   (void)prefs.GetSaveDestUser();
   (void)prefs.GetGrabOnMouseClick();
   (void)prefs.GetGrabOnKeyPress();
   (void)prefs.GetGrabOnMouseEnter();
   (void)prefs.GetUngrabOnMouseLeave();
   (void)prefs.GetHideCursorOnUngrab();
   (void)prefs.GetEnableCopyPaste();
   (void)prefs.GetKvm();
   (void)prefs.GetNavBar();
   (void)prefs.GetNavBarWidth();
   (void)prefs.GetStatusBar();
   (void)prefs.GetTabs();
   (void)prefs.IsRemoteConnection();
   (void)prefs.GetAllowScreenCapture();
   (void)prefs.GetKvmMenuDelay();
   (void)prefs.GetWebBrowser();
   (void)prefs.GetShowHints();
   (void)prefs.IsConsoleMode();
   (void)prefs.GetWebUpdateLastStatus();

   cui::Prefs::MruList mru = prefs.GetMruDestinations(), file = FileMru(cfg);
   if (mru != file) {
      PREFS_FUZZ_FAIL("%zu recent hosts shown, the file has %zu", mru.size(), file.size());
   }

   cui::Prefs::Hotkey key = prefs.GetHotkey();
   std::string text;
   for (const auto &m : {std::make_pair(key.shift, "Shift"), std::make_pair(key.ctrl, "Ctrl"),
                         std::make_pair(key.alt, "Alt")}) {
      if (m.first == cui::Prefs::KEY_DOWN) {
         text += std::string(text.empty() ? "" : "+") + m.second;
      }
   }
   if (prefs.GetHotkeyText() != text) {
      PREFS_FUZZ_FAIL("the hot key reads \"%s\", its modifiers say \"%s\"", prefs.GetHotkeyText().c_str(),
                      text.c_str());
   }

   cui::Prefs::WebUpdatePeriod period = (cui::Prefs::WebUpdatePeriod)-1;
   unsigned days = 12345;
   prefs.GetWebUpdatePeriod(&period, &days);
   if (period < cui::Prefs::PERIOD_MONTHLY || period > cui::Prefs::PERIOD_MANUAL ||
       (period != cui::Prefs::PERIOD_CUSTOM && days != 12345)) {
      PREFS_FUZZ_FAIL("the update period reads %d (%u days)", (int)period, days);
   }

   char *stored = nullptr;
   std::string storedText;
   if (Tarn_AllocGet(w.writer, nullptr, "/user/prefState/val/zeli/webUpdate/lastCheck/time", &stored) >= 0 &&
       stored != nullptr) {
      storedText = stored;
   }
   free(stored);
   time_t when = -1;
   std::string shown = "-";
   prefs.GetWebUpdateLastCheck(&when, &shown);
   bool digits = !storedText.empty() && storedText.find_first_not_of("0123456789") == std::string::npos;
   if (when < 0 || (!digits && when != 0) ||
       (digits && when != 0 && std::to_string((long long)when) != storedText.substr(storedText.find_first_not_of('0')))) {
      PREFS_FUZZ_FAIL("the last check reads %lld from \"%s\"", (long long)when, storedText.c_str());
   }
   if (when == 0 ? shown != "-" : shown.empty() || shown == "-") {
      PREFS_FUZZ_FAIL("the last check %lld is shown as \"%s\"", (long long)when, shown.c_str());
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   std::string text((const char *)data, size);
   if (text.find('\0') != std::string::npos) {
      return;   /* a file's text holds no NUL */
   }
   Dictionary *dict = Dictionary_Create();
   if (dict == nullptr) {
      return;
   }
   if (Dictionary_LoadFromString(dict, text.c_str(), 0, FALSE)) {
      CfgInterface cfg;
      InitCfgInterface(&cfg, dict);
      Tarn_Unset(w.writer, "/user/prefState/val/");
      if (Tarn_SetCurrentPath(w.writer, "/user/prefState/val/") == TARN_S_OK &&
          TarnVmCfg_PrefRead(w.writer, &cfg) >= 0) {
         AppCtx app(w.app);
         Check(w, &cfg);
      }
   }
   Dictionary_Free(dict);
   Msg_Reset(FALSE);
}

/* Files as the console writes them, and the hand-edited kinds. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"console", "pref.hotkey.shift = \"down\"\npref.hotkey.control = \"up\"\npref.hotkey.alt = \"down\"\n"
                  "pref.grabOnKeyPress = \"TRUE\"\npref.autoFitFullScreen = \"fitGuestToHost\"\n"
                  "pref.view.navBar.width = \"240\"\npref.kvmMenuDelay = \"300\"\n"
                  "pref.webBrowser = \"sensible-browser %s\"\n"},
      {"recent-hosts", "pref.mruDest.maxItems = \"4\"\npref.mruDest0.present = \"TRUE\"\n"
                       "pref.mruDest0.destString = \"srv1\"\npref.mruDest0.user = \"alice\"\n"
                       "pref.mruDest2.present = \"TRUE\"\npref.mruDest2.destString = \"srv2:902\"\n"
                       "pref.mruDest5.present = \"TRUE\"\npref.mruDest5.destString = \"past the count\"\n"},
      {"update-check", "webUpdate.checkPeriod = \"custom\"\nwebUpdate.checkValue = \"14\"\n"
                       "webUpdate.checkLast = \"1700000000\"\nwebUpdate.lastCheck.status = \"done_updates\"\n"},
      {"hand-edited", "webUpdate.checkPeriod = \"sometimes\"\nwebUpdate.checkLast = \"-5\"\n"
                      "pref.view.navBar.width = \"-20\"\npref.kvmMenuDelay = \"99999999999\"\n"
                      "pref.mruDest.maxItems = \"-3\"\npref.autoFitFullScreen = \"stretch\"\n"
                      "pref.hotkey.shift = \"maybe\"\nwebUpdate.lastCheck.status = \"fine\"\n"},
      /* Choices left empty. */
      {"empty-choices", "pref.mruDest0.present = \"TRUE\"\nwebUpdate.checkPeriod =\nwebUpdate.lastCheck.status =\n"},
   };
}

}  // namespace prefsfuzz

#endif
