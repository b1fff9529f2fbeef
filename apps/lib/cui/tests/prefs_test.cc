/*
 * The user preferences: getters on the declared defaults, the one signal
 * each watched key emits, the direct setters and the hot-key text on a
 * tree of the test's own; then the request setters, their retry against a
 * busy owner, the hints and their cache through the console's own owner.
 */
#include <string>
#include <vector>

#include "prefsTest.h"
#include "cui/confirm.h"

namespace {

using prefstest::OwnedPrefs;
using prefstest::PrefsSignals;

// The base SetUp runs first, and the app mode is declared on the tree it leaves. SetMode and
// IsConsoleMode work on /appdata/Qarsen/zeli/mode/, a key outside the /user/ states that the other
// preferences live in.
struct PrefsTree : cuitest::ModelTree {
   void SetUp() override
   {
      ModelTree::SetUp();
      DeclareAppMode();
   }
};

// Nothing is written before the first block, so those expectations pin the declared defaults. The
// writes further down reuse the same object, which shows that its getters follow the tree and do
// not keep what they read at construction.
TEST_F(PrefsTree, GettersReadTheDeclaredDefaults)
{
   cui::Prefs prefs;
   EXPECT_TRUE(prefs.GetAutoFitWindowToGuest());
   EXPECT_FALSE(prefs.GetAutoFitGuestToWindow());
   EXPECT_EQ(prefs.GetAutoFitFullScreen(), cui::Prefs::FIT_HOST_TO_GUEST);
   EXPECT_TRUE(prefs.GetSaveOpenedObjs());
   EXPECT_TRUE(prefs.GetSaveDest());
   EXPECT_TRUE(prefs.GetSaveDestUser());
   EXPECT_TRUE(prefs.GetGrabOnMouseClick());
   EXPECT_FALSE(prefs.GetGrabOnKeyPress());
   EXPECT_TRUE(prefs.GetGrabOnMouseEnter());
   EXPECT_TRUE(prefs.GetUngrabOnMouseLeave());
   EXPECT_TRUE(prefs.GetHideCursorOnUngrab());
   EXPECT_TRUE(prefs.GetEnableCopyPaste());
   cui::Prefs::Hotkey key = prefs.GetHotkey();
   EXPECT_EQ(key.ctrl, cui::Prefs::KEY_DOWN);
   EXPECT_EQ(key.alt, cui::Prefs::KEY_DOWN);
   EXPECT_EQ(key.shift, cui::Prefs::KEY_UP);
   EXPECT_EQ(prefs.GetHotkeyText(), "Ctrl+Alt");
   EXPECT_FALSE(prefs.GetKvm());
   EXPECT_TRUE(prefs.GetNavBar());
   EXPECT_EQ(prefs.GetNavBarWidth(), 200u);
   EXPECT_TRUE(prefs.GetStatusBar());
   EXPECT_TRUE(prefs.GetTabs());
   EXPECT_FALSE(prefs.IsRemoteConnection());
   EXPECT_TRUE(prefs.GetAllowScreenCapture());
   EXPECT_EQ(prefs.GetKvmMenuDelay(), 400u);
   EXPECT_EQ(prefs.GetWebBrowser(), "");
   EXPECT_TRUE(prefs.GetShowHints());
   EXPECT_FALSE(prefs.HasDisabledHints());
   EXPECT_TRUE(prefs.GetMruDestinations().empty());
   // Both variables start with values that show what the call does to them. With no check recorded
   // the time is overwritten, 99 becoming 0, while the text is left as the caller set it, so a
   // caller can pass in its own wording for "never".
   time_t when = 99;
   std::string text = "Never";
   prefs.GetWebUpdateLastCheck(&when, &text);
   EXPECT_EQ(when, 0);
   EXPECT_EQ(text, "Never");

   /* Movie capture is never offered, whatever the key says. */
   Write("/user/prefState/val/zeli/allowMovieCapture/", "1");
   EXPECT_FALSE(prefs.GetAllowMovieCapture());
   Write("/user/prefState/val/zeli/cnxType/", "remote");
   EXPECT_TRUE(prefs.IsRemoteConnection());
   /* The browser key has no trailing slash. */
   Write("/user/prefState/val/zeli/webBrowser", "sensible-browser %s");
   EXPECT_EQ(prefs.GetWebBrowser(), "sensible-browser %s");
   Write("/user/prefState/val/zeli/autoFitFullScreen/", "none");
   EXPECT_EQ(prefs.GetAutoFitFullScreen(), cui::Prefs::FIT_NONE);
   Write("/user/prefState/val/zeli/autoFitFullScreen/", "fitGuestToHost");
   EXPECT_EQ(prefs.GetAutoFitFullScreen(), cui::Prefs::FIT_GUEST_TO_HOST);
}

// Each row writes one key and expects one emission of one signal. The values differ from the
// defaults that GettersReadTheDeclaredDefaults reads, for example width 240 against 200, so that
// each write is a real change.
TEST_F(PrefsTree, EachWatchedKeyEmitsItsOwnSignalOnly)
{
   cui::Prefs prefs;
   PrefsSignals heard(prefs);
   // Signals arrive through the main loop. Without this pump the total would be 0 even if
   // construction had queued something.
   peers::PumpMainIdle();
   EXPECT_EQ(heard.Total(), 0) << "a new object emits nothing: " << heard.Emitted();
   // Taken while no hint is off. The last row switches hint #1 off, and the same question must
   // then be answered with true, so an answer remembered from here may not survive hintsChanged.
   EXPECT_FALSE(prefs.HasDisabledHints());

   const std::string p = "/user/prefState/val/";
   const struct {
      std::string path, value, signal;
   } cases[] = {
      {p + "zeli/autoFitWindowToGuest/", "0", "autoFitWindowToGuestChanged"},
      {p + "zeli/autoFitGuestToWindow/", "1", "autoFitGuestToWindowChanged"},
      {p + "zeli/autoFitFullScreen/", "none", "autoFitFullScreenChanged"},
      {p + "zeli/saveOpenedObjs/", "0", "saveOpenedObjsChanged"},
      {p + "zeli/saveDest/", "0", "saveDestChanged"},
      {p + "zeli/saveDestUser/", "0", "saveDestUserChanged"},
      {p + "mks/grabOnMouseClick/", "0", "grabOnMouseClickChanged"},
      {p + "mks/grabOnKeyPress/", "1", "grabOnKeyPressChanged"},
      {p + "mks/grabOnMouseEnter/", "0", "grabOnMouseEnterChanged"},
      {p + "mks/ungrabOnMouseLeave/", "0", "ungrabOnMouseLeaveChanged"},
      {p + "mks/hideCursorOnUngrab/", "0", "hideCursorOnUngrabChanged"},
      {p + "mks/enableCopyPaste/", "0", "enableCopyPasteChanged"},
      {p + "mks/hotkey/alt/", "up", "hotkeyChanged"},   // below the watched key
      {p + "zeli/mruDest/item/#1/destString/", "server-1", "mruDestChanged"},
      {p + "zeli/webUpdate/lastCheck/time/", "1700000000", "webUpdateLastCheckChanged"},
      {p + "zeli/kvm/", "1", "kvmChanged"},
      {p + "zeli/view/navBar/", "0", "navBarChanged"},
      {p + "zeli/view/navBar/width/", "240", "navBarWidthChanged"},   // not navBarChanged
      {p + "zeli/view/statusBar/", "0", "statusBarChanged"},
      {p + "zeli/view/tabs/", "0", "tabsChanged"},
      {"/user/hintsState/val/hint/#1/enabled/", "0", "hintsChanged"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      // The counters are zeroed in place because the recorder's slots hold pointers to these map
      // values. Clearing the map would leave the slots writing to freed memory.
      for (auto &count : heard.counts) {
         count.second = 0;
      }
      Write(c.path, c.value);
      // The first pump waits for the expected signal, and the idle pump after it lets a second or
      // a stray one arrive. Emitted() lists each nonzero counter, so the width row must give
      // exactly "navBarWidthChanged=1"; a navBarChanged beside it would change the string.
      ASSERT_TRUE(peers::PumpMainUntil([&] { return heard.counts[c.signal] > 0; }));
      peers::PumpMainIdle();
      EXPECT_EQ(heard.Emitted(), c.signal + "=1");
   }
   /* The hint switched off above. */
   EXPECT_TRUE(prefs.HasDisabledHints());

   /* Unwatched keys say nothing. */
   for (auto &count : heard.counts) {
      count.second = 0;
   }
   // Some of these are neighbours of watched keys: checkValue/ lies beside lastCheck/ under
   // webUpdate/, and hideAll/ beside hint/ in the hints state. Silence here shows that the watches
   // do not cover the parent nodes.
   Write(p + "zeli/webUpdate/checkValue/", "7");
   Write(p + "zeli/kvmMenuDelay/", "7");
   Write(p + "zeli/cnxType/", "remote");
   Write("/user/hintsState/val/hideAll/", "1");
   Write(p + "zeli/allowScreenCapture/", "0");
   peers::PumpMainIdle();
   EXPECT_EQ(heard.Total(), 0) << heard.Emitted();
}

// The tree is read straight after each setter, with no pump between, so the write has to happen
// inside the call. Only the signal needs the main loop. This is the opposite of the request
// setters, whose getters keep the old value until the owner has answered.
TEST_F(PrefsTree, DirectSettersWriteAtOnceAndSignalAfter)
{
   cui::Prefs prefs;
   PrefsSignals heard(prefs);
   prefs.SetStatusBar(false);
   EXPECT_EQ((std::string)ctx["/user/prefState/val/zeli/view/statusBar/"], "0");
   EXPECT_FALSE(prefs.GetStatusBar());
   EXPECT_TRUE(peers::PumpMainUntil([&] { return heard.counts["statusBarChanged"] == 1; }));
   prefs.SetTabs(false);
   EXPECT_FALSE(prefs.GetTabs());
   EXPECT_TRUE(peers::PumpMainUntil([&] { return heard.counts["tabsChanged"] == 1; }));

   prefs.SetMode(cui::Prefs::MODE_DRAVEL);
   EXPECT_EQ((std::string)ctx["/appdata/Qarsen/zeli/mode/"], "dravel");
   EXPECT_FALSE(prefs.IsConsoleMode());
   prefs.SetMode(cui::Prefs::MODE_CONSOLE);
   EXPECT_EQ((std::string)ctx["/appdata/Qarsen/zeli/mode/"], "console");
   EXPECT_TRUE(prefs.IsConsoleMode());
}

// Only "down" adds a name; "up" and "unused" both add nothing. The order of the text is fixed as
// Shift, Ctrl, Alt, whatever the order of the columns here: ctrl "up", shift "down", alt "unused"
// gives "Shift".
TEST_F(PrefsTree, HotkeyTextNamesTheModifiersHeldDown)
{
   cui::Prefs prefs;
   const struct {
      const char *ctrl, *shift, *alt, *text;
   } cases[] = {
      {"down", "up", "down", "Ctrl+Alt"},
      {"down", "down", "down", "Shift+Ctrl+Alt"},
      {"unused", "unused", "unused", ""},
      {"up", "up", "up", ""},
      {"up", "down", "unused", "Shift"},
      {"down", "unused", "up", "Ctrl"},
      {"unused", "down", "down", "Shift+Alt"},
   };
   for (const auto &c : cases) {
      Write("/user/prefState/val/mks/hotkey/ctrl/", c.ctrl);
      Write("/user/prefState/val/mks/hotkey/shift/", c.shift);
      Write("/user/prefState/val/mks/hotkey/alt/", c.alt);
      EXPECT_EQ(prefs.GetHotkeyText(), c.text) << c.ctrl << " " << c.shift << " " << c.alt;
   }
   // Each state must survive the trip to its stored name and back, so the two functions have to be
   // changed together.
   for (cui::Prefs::KeyState s : {cui::Prefs::KEY_UP, cui::Prefs::KEY_DOWN, cui::Prefs::KEY_UNUSED}) {
      EXPECT_EQ(cui::Prefs::ParseKeyState(cui::Prefs::KeyStateName(s)), s);
   }
}

// EXPECT_DEATH runs its statement in a child process, so the object and tree here stay usable from
// one line to the next. The pattern asks for the kind of failure and the source file, so a crash
// from some other cause does not pass.
TEST_F(PrefsTree, OutOfRangeValuesAreInternalErrors)
{
   cui::Prefs prefs;
   EXPECT_DEATH(cui::Prefs::ParseKeyState("pressed"), "NOT_IMPLEMENTED .*prefs.cc");
   EXPECT_DEATH(cui::Prefs::KeyStateName((cui::Prefs::KeyState)3), "NOT_IMPLEMENTED .*prefs.cc");
   EXPECT_DEATH(prefs.SetMode((cui::Prefs::Mode)2), "NOT_IMPLEMENTED .*prefs.cc");
   EXPECT_DEATH(cui::Prefs::GetWebUpdateResultText((cui::Prefs::WebUpdateResult)4), "NOT_IMPLEMENTED .*prefs.cc");
   /* Only offered while a hint is switched off. */
   EXPECT_DEATH(prefs.EnableAllHints(), "ASSERT .*prefs.cc");
}

/* ---- through the console's own owner ---- */

TEST_F(OwnedPrefs, RequestsThatWaitedEndOnTheNewestValueOfEachKey)
{
   // The console is shared by these tests, so the current values are saved and the new ones
   // derived from them. Settling first matters too: a request left over from before would hold
   // new/ and change which of the calls below has to wait.
   cui::Prefs &prefs = Prefs();
   ASSERT_TRUE(Settle());
   const bool kvm = prefs.GetKvm();
   const bool grab = prefs.GetGrabOnKeyPress();
   const std::string value = "/user/prefState/val/zeli/webUpdate/checkValue/";

   /* The first takes the state's new/; the others wait and are sent again in no set order. */
   prefs.SetKvm(!kvm);
   // The older request carries the current value and the newer one its opposite. If the older were
   // applied last it would undo the newer: with grab false, the requests are false then true, and
   // the end must be true.
   prefs.SetGrabOnKeyPress(grab);
   prefs.SetGrabOnKeyPress(!grab);
   // The newest value wins for each key, not for each request. Both calls write the period, so it
   // ends as daily, but only the custom one writes checkValue/, and its 9 must still arrive.
   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_CUSTOM, 9);
   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_DAILY, 0);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(prefs.GetGrabOnKeyPress(), !grab);
   cui::Prefs::WebUpdatePeriod period;
   unsigned days = 0;
   prefs.GetWebUpdatePeriod(&period, &days);
   EXPECT_EQ(period, cui::Prefs::PERIOD_DAILY);
   EXPECT_EQ(Read(value), "9") << "the key only the older request wrote";

   prefs.SetKvm(kvm);
   prefs.SetGrabOnKeyPress(grab);
   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_MANUAL, 0);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(prefs.GetGrabOnKeyPress(), grab);
}

TEST_F(OwnedPrefs, RequestSettersWaitForTheOwnerAndRetryWhenItIsBusy)
{
   cui::Prefs &prefs = Prefs();
   PrefsSignals heard(prefs);
   ASSERT_TRUE(Settle());
   const bool kvm = prefs.GetKvm();
   const unsigned width = prefs.GetNavBarWidth();
   const bool dest = prefs.GetSaveDest();
   const cui::Prefs::FitFullScreen fit = prefs.GetAutoFitFullScreen();
   const bool remote = prefs.IsRemoteConnection();

   /* Back to back: the first takes the state's new/, the others find it busy and go again. */
   prefs.SetKvm(!kvm);
   prefs.SetNavBarWidth((int)width + 40);
   prefs.SetSaveDest(!dest);
   prefs.SetAutoFitFullScreen(cui::Prefs::FIT_NONE);
   prefs.SetConnectionType(!remote);
   EXPECT_EQ(prefs.GetKvm(), kvm) << "a request changes nothing until the owner applied it";
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 5u);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(prefs.GetKvm(), !kvm);
   EXPECT_EQ(prefs.GetNavBarWidth(), width + 40);
   EXPECT_EQ(prefs.GetSaveDest(), !dest);
   EXPECT_EQ(prefs.GetAutoFitFullScreen(), cui::Prefs::FIT_NONE);
   EXPECT_EQ(prefs.IsRemoteConnection(), !remote);
   ASSERT_TRUE(PumpUntil([&] { return heard.counts["kvmChanged"] > 0 && heard.counts["navBarWidthChanged"] > 0; }));
   // The width key lies below navBar/, yet changing it through the owner must not count as a
   // change of the bar itself.
   EXPECT_EQ(heard.counts["navBarChanged"], 0);

   /* The hot key in one request of three keys. */
   size_t before = cui::GetRpcMgr()->GetNumPendingReqs();
   // The initializer order is ctrl, alt, shift, so this is Ctrl and Shift down with Alt unused,
   // hence "Shift+Ctrl". Sending the three keys together means the owner never applies half of a
   // combination.
   prefs.SetHotkey({cui::Prefs::KEY_DOWN, cui::Prefs::KEY_UNUSED, cui::Prefs::KEY_DOWN});
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), before + 1);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(prefs.GetHotkeyText(), "Shift+Ctrl");
   EXPECT_TRUE(PumpUntil([&] { return heard.counts["hotkeyChanged"] > 0; }));

   /* And back. */
   prefs.SetKvm(kvm);
   prefs.SetNavBarWidth((int)width);
   prefs.SetSaveDest(dest);
   prefs.SetAutoFitFullScreen(fit);
   prefs.SetConnectionType(remote);
   prefs.SetHotkey({cui::Prefs::KEY_DOWN, cui::Prefs::KEY_DOWN, cui::Prefs::KEY_UP});
   ASSERT_TRUE(Settle());
   EXPECT_EQ(prefs.GetKvm(), kvm);
   EXPECT_EQ(prefs.GetNavBarWidth(), width);
   EXPECT_EQ(prefs.GetHotkeyText(), "Ctrl+Alt");
}

// A waiting request can outlive the object that made it. The retry must then leave the deleted
// object alone and send nothing, and the request must still leave the pending count, or Settle
// would not succeed.
TEST_F(OwnedPrefs, ARetryAfterTheObjectWentDoesNothing)
{
   const bool kvm = Prefs().GetKvm();
   const unsigned width = Prefs().GetNavBarWidth();
   // This must come first. With new/ taken, the SetKvm of the second object cannot go out at once
   // and is still waiting when that object is deleted.
   Prefs().SetNavBarWidth((int)width + 1);   // holds new/
   cui::Prefs *gone = new cui::Prefs;
   gone->SetKvm(!kvm);                       // waits for its retry
   delete gone;
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Prefs().GetNavBarWidth(), width + 1);
   EXPECT_EQ(Prefs().GetKvm(), kvm);
   Prefs().SetNavBarWidth((int)width);
}

TEST_F(OwnedPrefs, HintsCacheFollowsTheHintsAndEnableAllSwitchesThemOn)
{
   cui::Prefs &prefs = Prefs();
   PrefsSignals heard(prefs);
   peers::RecordingDlgMgr dlgs;
   /* A hint switched off the way the user does it. */
   cui::Confirm *c = new cui::Confirm("prefsTest.cache", &dlgs, "Go?", cui::Confirm::okCancel, 0);
   c->Show();
   ASSERT_EQ(dlgs.Count(), 1u);
   dlgs.AnswerChoice(dlgs.Last(), 0, true);
   ASSERT_TRUE(Settle());
   // Settling only says that the owner consumed the request. The cached answer changes once the
   // change signal has come through the main loop, so it is waited for separately.
   ASSERT_TRUE(PumpUntil([&] { return prefs.HasDisabledHints(); }));
   EXPECT_GE(heard.counts["hintsChanged"], 1);

   heard.counts["hintsChanged"] = 0;
   prefs.EnableAllHints();
   ASSERT_TRUE(Settle());
   ASSERT_TRUE(PumpUntil([&] { return !prefs.HasDisabledHints(); }));
   EXPECT_GE(heard.counts["hintsChanged"], 1);
   const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
   // The loop would pass on an empty list as well. Counting this test's own id proves that the
   // hint is still stored, exactly once, and was switched on rather than removed.
   int seen = 0;
   for (tarn::ArrayIterator h(ctx, "/user/hintsState/val/hint/#/"); h; ++h) {
      EXPECT_EQ((std::string)ctx[*h + "enabled/"], "1") << *h;
      seen += ctx[*h + "id/"] == "prefsTest.cache";
   }
   EXPECT_EQ(seen, 1);

   /* Show and hide all, as hideAll/ negated; retried when the state is busy. */
   prefs.SetShowHints(true);    // holds the hint state's new/
   prefs.SetShowHints(false);   // waits, then goes again
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Read("/user/hintsState/val/hideAll/"), "1");
   EXPECT_FALSE(prefs.GetShowHints());
   prefs.SetShowHints(true);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Read("/user/hintsState/val/hideAll/"), "0");
   EXPECT_TRUE(prefs.GetShowHints());
   EXPECT_EQ(dlgs.OpenCount(), 0u);
}

// EnableAllHints asserts that some hint is off, as OutOfRangeValuesAreInternalErrors shows. That
// condition holds when the call is made but may have gone by the time of a retry, so the retry
// must not apply the assertion again.
TEST_F(OwnedPrefs, EnableAllHintsRetriedAfterEveryHintIsOnDoesNotStop)
{
   cui::Prefs &prefs = Prefs();
   peers::RecordingDlgMgr dlgs;
   cui::Confirm *c = new cui::Confirm("prefsTest.retry", &dlgs, "Go?", cui::Confirm::okCancel, 0);
   c->Show();
   dlgs.AnswerChoice(dlgs.Last(), 0, true);
   ASSERT_TRUE(Settle());
   ASSERT_TRUE(PumpUntil([&] { return prefs.HasDisabledHints(); }));
   /* Two back to back: the second waits and, by its retry, finds nothing left to switch on. */
   prefs.EnableAllHints();
   // Nothing has been pumped since the first call, so the hint still reads as off and this call
   // passes the assertion. Only its retry meets a list with every hint on.
   prefs.EnableAllHints();
   ASSERT_TRUE(Settle());
   ASSERT_TRUE(PumpUntil([&] { return !prefs.HasDisabledHints(); }));
}

}  // namespace
