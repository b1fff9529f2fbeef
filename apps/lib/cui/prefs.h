/*
 * The console user's preferences.  One instance per process, made by the
 * shell and published with cui::SetPrefs.
 *
 * The values live in the console's Tarn tree: /user/prefState/ (val/zeli/
 * for the console, val/mks/ for the screen), /user/hintsState/ and
 * /appdata/Qarsen/zeli/mode/.  Getters read Tarn on every call; the one
 * cached value is whether some hint is switched off.  Most setters send a
 * request to the state's owner (the host services inside the console) and
 * return at once: the value is in val/ once the owner applied it, and the
 * key's signal follows then.  A request that finds the state busy is sent
 * again, with the same arguments, once the state is free.  The status bar,
 * the tabs and the mode are written directly.
 *
 * Each watched key has a signal without arguments; a listener reads the
 * new value back through the getter.  The tree's declaration types every
 * key, so a Tarn failure or a text outside an enumeration is an internal
 * error here and ends the program; only a choice may hold none (a
 * hand-edited file's empty value), which reads as what a missing key
 * would.
 */
#ifndef QARSEN_CUI_PREFS_H
#define QARSEN_CUI_PREFS_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "tarnLayout/req.h"
#include "tarnxx/tarn.h"

namespace cui {

class Prefs : public sigc::trackable {
public:
   /* Needs the application context (cui::SetCtx); registers every watched key, reads nothing. */
   Prefs();
   virtual ~Prefs();
   Prefs(const Prefs &) = delete;
   Prefs &operator=(const Prefs &) = delete;

   sigc::signal<void> autoFitWindowToGuestChanged;
   sigc::signal<void> autoFitGuestToWindowChanged;
   sigc::signal<void> autoFitFullScreenChanged;
   sigc::signal<void> saveOpenedObjsChanged;
   sigc::signal<void> saveDestChanged;
   sigc::signal<void> saveDestUserChanged;
   sigc::signal<void> grabOnMouseClickChanged;
   sigc::signal<void> grabOnKeyPressChanged;
   sigc::signal<void> grabOnMouseEnterChanged;
   sigc::signal<void> ungrabOnMouseLeaveChanged;
   sigc::signal<void> hideCursorOnUngrabChanged;
   sigc::signal<void> enableCopyPasteChanged;
   sigc::signal<void> hotkeyChanged;
   sigc::signal<void> mruDestChanged;
   sigc::signal<void> webUpdateLastCheckChanged;
   sigc::signal<void> kvmChanged;
   sigc::signal<void> navBarChanged;
   sigc::signal<void> navBarWidthChanged;
   sigc::signal<void> statusBarChanged;
   sigc::signal<void> tabsChanged;
   sigc::signal<void> hintsChanged;

   enum FitFullScreen { FIT_HOST_TO_GUEST = 0, FIT_GUEST_TO_HOST = 1, FIT_NONE = 2 };
   /* The state of one modifier of the hot key, as val/mks/hotkey/ stores it. */
   enum KeyState { KEY_UP = 0, KEY_DOWN = 1, KEY_UNUSED = 2 };
   struct Hotkey {
      KeyState ctrl;
      KeyState alt;
      KeyState shift;
   };
   enum Mode { MODE_DRAVEL = 0, MODE_CONSOLE = 1 };
   enum WebUpdatePeriod {
      PERIOD_MONTHLY = 0,
      PERIOD_WEEKLY = 1,
      PERIOD_DAILY = 2,
      PERIOD_CUSTOM = 3,
      PERIOD_MANUAL = 4,
   };
   enum WebUpdateResult {
      RESULT_DONE_NONE = 0,
      RESULT_DONE_UPDATES = 1,
      RESULT_ERR_GENERAL = 2,
      RESULT_ERR_CONNECT = 3,
   };
   /* (destination, user); the position is the element's index/, 0 the most recent. */
   typedef std::vector<std::pair<std::string, std::string>> MruList;

   bool GetAutoFitWindowToGuest() const;
   void SetAutoFitWindowToGuest(bool value);
   bool GetAutoFitGuestToWindow() const;
   void SetAutoFitGuestToWindow(bool value);
   FitFullScreen GetAutoFitFullScreen() const;
   void SetAutoFitFullScreen(FitFullScreen value);
   bool GetSaveOpenedObjs() const;
   void SetSaveOpenedObjs(bool value);
   bool GetSaveDest() const;
   void SetSaveDest(bool value);
   bool GetSaveDestUser() const;
   void SetSaveDestUser(bool value);

   bool GetGrabOnMouseClick() const;
   void SetGrabOnMouseClick(bool value);
   bool GetGrabOnKeyPress() const;
   void SetGrabOnKeyPress(bool value);
   bool GetGrabOnMouseEnter() const;
   void SetGrabOnMouseEnter(bool value);
   bool GetUngrabOnMouseLeave() const;
   void SetUngrabOnMouseLeave(bool value);
   bool GetHideCursorOnUngrab() const;
   void SetHideCursorOnUngrab(bool value);
   bool GetEnableCopyPaste() const;
   void SetEnableCopyPaste(bool value);

   bool GetKvm() const;
   void SetKvm(bool value);
   bool GetNavBar() const;
   void SetNavBar(bool value);
   unsigned GetNavBarWidth() const;
   void SetNavBarWidth(int width);
   /* Written directly, not through a request. */
   bool GetStatusBar() const;
   void SetStatusBar(bool value);
   bool GetTabs() const;
   void SetTabs(bool value);

   bool IsRemoteConnection() const;
   void SetConnectionType(bool remote);
   bool GetAllowScreenCapture() const;
   /* Movie capture is never offered; the key is not read. */
   bool GetAllowMovieCapture() const { return false; }
   unsigned GetKvmMenuDelay() const;
   /* "" when unset. */
   std::string GetWebBrowser() const;

   /* "up", "down" or "unused"; any other text (or value) is an internal error. */
   static KeyState ParseKeyState(const std::string &text);
   static const char *KeyStateName(KeyState state);
   Hotkey GetHotkey() const;
   /* One request for the three modifiers. */
   void SetHotkey(Hotkey key);
   /* The modifiers held down, as "Shift+Ctrl+Alt" names them; "" for none. */
   std::string GetHotkeyText() const;

   /* Hints are shown: /user/hintsState/val/hideAll/ is false. */
   bool GetShowHints() const;
   void SetShowHints(bool show);
   /* Some hint is switched off; follows the hints' enabled/ through hintsChanged. */
   bool HasDisabledHints() const { return hintsDisabled; }
   /* Switches every hint on again, in one request; only while HasDisabledHints. */
   void EnableAllHints();

   /* /appdata/Qarsen/zeli/mode/ is "console". */
   bool IsConsoleMode() const;
   /* Written directly. */
   void SetMode(Mode mode);

   /*
    * Whether the remote display program the console starts for a screen
    * gets its "-M" option; set once by the shell at start-up, false until
    * then.  Kept in memory only.
    */
   bool GetMksOption() const { return mksOption; }
   void SetMksOption(bool value) { mksOption = value; }

   /* Recently used hosts. */
   MruList GetMruDestinations() const;
   /* Makes the host (same destination and user) the most recent one. */
   void AddMruDestination(const std::string &dest, const std::string &user);
   void ClearMruDestinations();
   void ClearMruUsers();

   /* The user's folder for new VMs: "default" for the built-in one, else a folder. */
   void SetDefaultVMPath(const std::string &path);

   /* The update check's schedule; value is written only for PERIOD_CUSTOM. */
   void GetWebUpdatePeriod(WebUpdatePeriod *period, unsigned *value) const;
   /* value is stored only with PERIOD_CUSTOM. */
   void SetWebUpdatePeriod(WebUpdatePeriod period, int value);
   /*
    * The time of the last check, 0 for never (text is then left alone),
    * else with its local-time text ("Unknown" when it cannot be
    * formatted).  A stored time that is not a number or is negative reads
    * as never, and is logged.
    */
   void GetWebUpdateLastCheck(time_t *when, std::string *text) const;
   void SetWebUpdateLastCheck(time_t when, WebUpdateResult result);
   WebUpdateResult GetWebUpdateLastStatus() const;
   static std::string GetWebUpdateResultText(WebUpdateResult result);

private:
   typedef std::vector<std::pair<std::string, std::string>> Writes;

   bool ReadBool(const char *key) const;
   /* One request on the state (its path ending in "/") with the writes; sent again when it was busy. */
   void SendWrites(const std::string &state, const Writes &writes);
   void SendWritesAs(const std::string &state, const Writes &writes, uint64_t serial);
   void RetryWrites(const std::string &state, const Writes &writes, uint64_t serial);
   void SendPref(const char *key, const std::string &value);
   static tarnLayout::rpc::Req StartReq(const std::string &state);
   static void Send(tarnLayout::rpc::Req &r, const sigc::slot<void> &again);
   static void SendIfAny(tarnLayout::rpc::Req &r, bool any, const sigc::slot<void> &again);
   void SendToEveryMruItem(const char *field, const char *value, const sigc::slot<void> &again);
   /* The request of EnableAllHints, also when its retry finds nothing left to enable. */
   void SendEnableAllHints();
   void OnHintsChanged();

   tarn::CtxRef ctx;   /* current path /user/prefState/ */
   bool hintsDisabled = false;
   bool mksOption = false;
   /* The serial of the newest write of each state path; serials count SendWrites calls. */
   std::map<std::string, uint64_t> newestWrite;
   uint64_t writeSerial = 0;
};

}  // namespace cui

#endif
