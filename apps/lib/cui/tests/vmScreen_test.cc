/*
 * The VM's screen operations against a scripted server's VM: the release
 * event written only at the first open and the last close of a dialog,
 * the guest capabilities while not powered on, the full-screen question
 * with its leave sentence per hot key, its replacement, a suppressed hint
 * and the request, the screenshot and fit-guest jobs, Ctrl+Alt+Del, the
 * permission getters, and default movie names against real files in a
 * temporary home directory.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "vmTest.h"

#include "cui/movieRecorder.h"
#include "cui/prefs.h"

namespace {

using hosttest::TheConsole;
using vmtest::kVM1;
using vmtest::VMHolder;
using vmtest::VMWorld;

// Each test fills rows of the VM on the scripted server, makes the VM with NewVM(), runs a screen
// operation and then looks at two places: the rows and operations the server saw, and the dialogs
// recorded in dlgs.
struct VMScreen : VMWorld {
   void TearDown() override
   {
      // These preferences and the hint state are kept in TheConsole(), not below the VM. They go
      // back to Ctrl+Alt and shown hints here, so that a Shift hot key or a suppressed hint does
      // not carry over into another test.
      SetHotkey("down", "up", "down");
      TheConsole().Set("/user/hintsState/val/hideAll/", "0");
      VMWorld::TearDown();
   }

   // The two parts are joined with no separator, so rel is written without a leading slash, as in
   // "mks/present".
   static std::string S(const std::string &rel) { return kVM1 + rel; }

   /* The guest and window rows the screen reads, beside the VM's details. */
   void FillScreenRows(const char *exec)
   {
      // Both capabilities start at 0, so a test that later writes 1 makes a real change for the VM
      // to react to. Tests call this before NewVM(), so that the VM finds the rows in place.
      server->Set(S("guest/caps/openUrl"), "0");
      server->Set(S("guest/caps/resolutionSet"), "0");
      server->Set(S("mks/windowState/val"), "windowed");
      ServerSetIdle(S("ryx/execState/val"), exec);
   }

   // A key takes part in the combination when its text is "down"; "up" and "unused" both leave it
   // out. The arguments run Ctrl, Shift, Alt, while the resulting text puts Shift first.
   void SetHotkey(const char *ctrl, const char *shift, const char *alt)
   {
      TheConsole().Set("/user/prefState/val/mks/hotkey/ctrl/", ctrl);
      TheConsole().Set("/user/prefState/val/mks/hotkey/shift/", shift);
      TheConsole().Set("/user/prefState/val/mks/hotkey/alt/", alt);
   }

   /* The operations seen below rel (an array or state of the VM). */
   std::vector<peers::SeenOp> SeenBelow(const std::string &rel) { return SeenBelowPath(S(rel)); }
};

TEST_F(VMScreen, ReleaseEventOnlyAtTheFirstOpenAndTheLastClose)
{
   VMHolder vm(NewVM());
   ServerSet(S("mks/present"), "1");
   vm->AdjustOpenDlgCount(1);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(S("mks/releaseEvent")) == "1"; }));
   EXPECT_FALSE(vm->CanGrabInput());

   /* The server moves it back: neither a second dialog nor its closing writes again. */
   ServerSetIdle(S("mks/releaseEvent"), "0");
   // The count goes 1, 3, 2, 1 and never touches zero, so the 0 written by the server has to
   // survive all three calls.
   vm->AdjustOpenDlgCount(2);
   vm->AdjustOpenDlgCount(-1);
   vm->AdjustOpenDlgCount(-1);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(server->Get(S("mks/releaseEvent")), "0");
   // The row is put back to 1 before the last close. With the 0 still in it, the wait below would
   // succeed at once and prove nothing about the write.
   ServerSetIdle(S("mks/releaseEvent"), "1");
   vm->AdjustOpenDlgCount(-1);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(S("mks/releaseEvent")) == "0"; }));
   EXPECT_TRUE(vm->CanGrabInput());

   /* Display gone: everything refused, the count kept for its return. */
   vm->AdjustOpenDlgCount(1);
   ServerSet(S("mks/present"), "0");
   EXPECT_FALSE(vm->CanGrabInput());
   EXPECT_FALSE(vm->CanCaptureScreen());
   EXPECT_FALSE(vm->CanUseConsole());
   EXPECT_FALSE(vm->CanSendCtrlAltDel());
   ServerSet(S("mks/present"), "1");
   // The dialog opened before the display went is still counted, so input stays refused after the
   // display returns. CanUseConsole() does not depend on the dialog count and is true again.
   EXPECT_FALSE(vm->CanGrabInput());
   EXPECT_TRUE(vm->CanUseConsole());
   EXPECT_EQ(server->Get(S("mks/releaseEvent")), "1");
}

TEST_F(VMScreen, CapabilitiesAreFalseWhileNotPoweredOn)
{
   FillScreenRows("poweredOff");
   VMHolder vm(NewVM());
   ServerSet(S("guest/caps/openUrl"), "1");
   ServerSet(S("guest/caps/resolutionSet"), "1");
   EXPECT_FALSE(vm->CanOpenUrl());
   EXPECT_FALSE(vm->CanFitGuest());

   /* Powering on re-reads the fit-guest capability; open-URL waits for its own change. */
   ServerSet(S("ryx/execState/val"), "poweredOn");
   EXPECT_TRUE(vm->CanFitGuest());
   EXPECT_FALSE(vm->CanOpenUrl());
   // The row already holds 1 from before the power-on, so writing 1 again would be no change.
   // Going through 0 gives the VM a change to 1 while powered on, which it then takes up.
   ServerSet(S("guest/caps/openUrl"), "0");
   ServerSet(S("guest/caps/openUrl"), "1");
   EXPECT_TRUE(vm->CanOpenUrl());

   ServerSet(S("ryx/execState/val"), "suspended");
   EXPECT_FALSE(vm->CanFitGuest());
}

TEST_F(VMScreen, LeaveSentenceNamesTheHotKey)
{
   FillScreenRows("poweredOn");
   VMHolder vm(NewVM());
   const std::string lead = "Enter Full Screen mode?\n\n";
   // With no key down the sentence falls back to Escape and the hot key text is empty. One key
   // gives "key", two or more give "key combination", joined by plus signs in the order Shift,
   // Ctrl, Alt.
   struct {
      const char *ctrl, *shift, *alt;
      const char *sentence;
      const char *hotkeyText;
   } const rows[] = {
      {"up", "up", "unused", "To leave Full Screen, press the Escape key.", ""},
      {"up", "down", "up", "To leave Full Screen, press the Shift key.", "Shift"},
      {"down", "up", "down", "To leave Full Screen, press the Ctrl+Alt key combination.",
       "Ctrl+Alt"},
      {"down", "down", "down",
       "To leave Full Screen, press the Shift+Ctrl+Alt key combination.", "Shift+Ctrl+Alt"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.sentence);
      SetHotkey(r.ctrl, r.shift, r.alt);
      EXPECT_EQ(cui::GetPrefs()->GetHotkeyText(), r.hotkeyText);
      // Count() includes dialogs already closed, so the question about to be asked lands at index
      // n. In the fourth round n is 3, and the question at index 2 must be closed by then.
      size_t n = dlgs.Count();
      vm->EnterFullScreen();
      ASSERT_EQ(dlgs.Count(), n + 1);
      peers::RecordedDlg *d = dlgs.Get(n);
      EXPECT_EQ(d->kind, peers::RecordedDlg::SQUESTION);
      EXPECT_EQ(d->text, lead + r.sentence);
      EXPECT_EQ(d->choices, cui::ChoiceList({"Enter Full Screen", "Cancel"}));
      EXPECT_EQ(d->dflt, 0);
      /* Each new question replaces the one before. */
      if (n > 0) {
         EXPECT_FALSE(dlgs.IsOpen(n - 1));
      }
   }
   /* None of the dismissed or cancelled ones asked for full screen. */
   dlgs.AnswerChoice(dlgs.Last(), 1);
   // Letting the server run idle first gives a stray request the time to arrive; otherwise the
   // empty list could merely mean that nothing had been delivered yet.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(SeenBelow("mks/windowState/").empty());
   EXPECT_EQ(server->Get(S("mks/windowState/val")), "windowed");
}

TEST_F(VMScreen, FullScreenIsRequestedOnceConfirmedOrAtOnceWhenSuppressed)
{
   FillScreenRows("poweredOn");
   VMHolder vm(NewVM());
   // The reply is scripted before the call that triggers the request, so the server has its answer
   // ready when the request comes in.
   server->ScriptRequests(S("mks/windowState/"), peers::Script().Done());
   vm->EnterFullScreen();
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.AnswerChoice(dlgs.Get(0), 0), cui::Dlg::CLOSE);
   ASSERT_TRUE(PumpUntil([&] { return Read(S("mks/windowState/val/")) == "fullScreen"; }));
   ASSERT_EQ(SeenBelow("mks/windowState/").size(), 1u);
   EXPECT_EQ(SeenBelow("mks/windowState/")[0].values.at("val/"), "fullScreen");

   /* Already in full screen: nothing at all. */
   vm->EnterFullScreen();
   EXPECT_EQ(dlgs.Count(), 1u);

   /* The hint suppressed: no question, the request at once; a refusal is shown. */
   ServerSetIdle(S("mks/windowState/val"), "windowed");
   TheConsole().Set("/user/hintsState/val/hideAll/", "1");
   server->ScriptRequests(S("mks/windowState/"), peers::Script().Error("no display"));
   vm->EnterFullScreen();
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2u; }));
   EXPECT_EQ(dlgs.KindOf(1), peers::RecordedDlg::ERROR);
   // The server's bare text "no display" is wrapped by the VM into a full sentence with a closing
   // full stop.
   EXPECT_EQ(dlgs.TextOf(1), "Failed to enter fullscreen mode: no display.");
   EXPECT_EQ(SeenBelow("mks/windowState/").size(), 2u);

   /* A cancelled request shows nothing. */
   server->ScriptRequests(S("mks/windowState/"), peers::Script().Canceled());
   vm->EnterFullScreen();
   EXPECT_TRUE(server->PumpIdle());
   // The list keeps growing over the test: the confirmed request, the refused one and this
   // cancelled one make three. The dialog count stays at two, the question and the error.
   EXPECT_EQ(SeenBelow("mks/windowState/").size(), 3u);
   EXPECT_EQ(dlgs.Count(), 2u);
}

TEST_F(VMScreen, AnExecutionStateChangeClosesTheFullScreenQuestion)
{
   FillScreenRows("poweredOn");
   VMHolder vm(NewVM());
   vm->EnterFullScreen();
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   ServerSetIdle(S("ryx/execState/val"), "suspended");
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   // Closing the question from outside must not act like a confirmation, so no request may have
   // been made.
   EXPECT_TRUE(SeenBelow("mks/windowState/").empty());
}

TEST_F(VMScreen, ScreenJobsAndCtrlAltDel)
{
   FillScreenRows("poweredOn");
   VMHolder vm(NewVM());
   ServerSet(S("guest/caps/resolutionSet"), "1");
   ASSERT_TRUE(vm->CanFitGuest());

   const struct {
      int type;
      const char *word;
   } shots[] = {{cui::VM::IMAGE_BMP, "bmp"}, {cui::VM::IMAGE_PNG, "png"}};
   for (const auto &s : shots) {
      server->ScriptJobs(S("mks/captureScreenJob/"), peers::Script().Done());
      cuitest::OpLog shot;
      vm->CaptureScreen("/tmp/shot", s.type, shot.Slot(), shot.Done());
      ASSERT_TRUE(PumpUntil([&] { return shot.Over(); }));
      EXPECT_EQ(shot.done, 1);
      // Operations of earlier rounds stay in the list, so the newest one is taken from its end; in
      // the PNG round the BMP job is still in front of it.
      const peers::SeenOp op = SeenBelow("mks/captureScreenJob/").back();
      EXPECT_EQ(op.values.at("in/fileName/"), "/tmp/shot");
      EXPECT_EQ(op.values.at("in/imageType/"), s.word);
   }

   server->ScriptJobs(S("guest/resolutionSetJob/"), peers::Script().Error("guest refused"));
   cuitest::OpLog fit;
   vm->FitGuest(1024, 768, fit.Slot(), fit.Done());
   ASSERT_TRUE(PumpUntil([&] { return fit.Over(); }));
   // The job's error goes to the slot the caller passed in, and the VM opens no dialog for it. A
   // refused full-screen request differs: there the VM shows the error itself.
   EXPECT_EQ(fit.text, "guest refused");
   ASSERT_EQ(SeenBelow("guest/resolutionSetJob/").size(), 1u);
   EXPECT_EQ(SeenBelow("guest/resolutionSetJob/")[0].values.at("in/width/"), "1024");
   EXPECT_EQ(SeenBelow("guest/resolutionSetJob/")[0].values.at("in/height/"), "768");
   EXPECT_EQ(dlgs.Count(), 0u);

   vm->SendCtrlAltDel();
   ASSERT_TRUE(PumpUntil([&] { return server->Get(S("mks/ctrlAltDelEvent")) == "1"; }));
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMScreen, PermissionGetters)
{
   FillScreenRows("poweredOff");
   VMHolder vm(NewVM());
   // Starting a movie needs a powered-on VM with a display, no recorder set and no busy status.
   // Console use needs the display but not power, so the last row still allows it; installing the
   // tools needs power but not the display. Busy turns every permission off.
   struct {
      const char *exec;
      bool present;
      bool capture;
      bool busy;
      bool startMovie, movieActive, console, installTools, edit, startOp;
   } const rows[] = {
      {"poweredOn", true, false, false, true, false, true, true, true, true},
      {"poweredOn", true, true, false, false, false, true, true, true, true},
      {"poweredOn", false, false, false, false, false, false, true, true, true},
      {"poweredOn", true, false, true, false, false, false, false, false, false},
      {"poweredOff", true, false, false, false, false, true, false, true, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.exec) + (r.present ? " present" : "") +
                   (r.capture ? " capture" : "") + (r.busy ? " busy" : ""));
      ServerSetIdle(S("ryx/execState/val"), r.exec);
      ServerSetIdle(S("mks/present"), r.present ? "1" : "0");
      ServerSetIdle(S("status"), r.busy ? "busy" : "stopped");
      // The capture is set in every row, to nullptr where the row has none, so the recorder of the
      // second row does not affect the third.
      vm->SetMovieCapture(r.capture ? new cui::MovieRecorder("/tmp/m.avi", vm.vm, 1, true)
                                    : nullptr);
      EXPECT_EQ(vm->CanStartMovieCapture(), r.startMovie);
      EXPECT_EQ(vm->IsMovieCaptureActive(), r.movieActive);   /* the recorder never runs here */
      EXPECT_EQ(vm->CanUseConsole(), r.console);
      EXPECT_EQ(vm->CanInstallTools(), r.installTools);
      EXPECT_EQ(vm->CanEditConfig(), r.edit);
      EXPECT_EQ(vm->CanStartOperation(), r.startOp);
      // Making one side a std::string compares the texts; two plain char pointers would be
      // compared by address. The host's own permission is part of the expectation, so the check
      // holds whichever way the host answers.
      EXPECT_EQ(vm->CanDelete(), host->CanDeleteVM() && r.exec != std::string("poweredOn") && !r.busy);
   }
   vm->SetMovieCapture(nullptr);
}

/* Points HOME at a directory of the test's for its lifetime. */
struct VMScreenHome {
   peers::TempDir dir;
   std::string old;
   VMScreenHome()
   {
      const char *h = getenv("HOME");
      // The value is copied before setenv() runs, because the pointer from getenv() may no longer
      // be valid after the environment changes.
      old = h != nullptr ? h : "";
      setenv("HOME", dir.path.c_str(), 1);
   }
   // The destructor body runs before the members are destroyed, so HOME points away from the
   // directory before dir goes.
   ~VMScreenHome() { setenv("HOME", old.c_str(), 1); }
   // The stream is a temporary and closes at the end of the statement, so the file is on disk when
   // the next name is asked for.
   void Touch(const std::string &rel) { std::ofstream(dir / rel) << "avi"; }
};

TEST_F(VMScreen, DefaultMovieNamesSkipExistingFilesInTheHomeDirectory)
{
   VMHolder vm(NewVM());
   VMScreenHome home;
   const std::string base = vm->GetCfgBaseName() + " Movie";
   EXPECT_EQ(vm->GetMovieDirectory(), "~");
   EXPECT_EQ(vm->GetDefaultMovieName(), base);
   home.Touch(base + ".avi");
   EXPECT_EQ(vm->GetDefaultMovieName(), base + "002");
   home.Touch(base + "002.avi");
   home.Touch(base + "001.avi");   /* 001 is never a candidate */
   // With the plain name and 002 both taken, the next candidate is 003. Numbering starts at 002,
   // as the plain name counts as the first.
   EXPECT_EQ(vm->GetDefaultMovieName(), base + "003");

   /* Below the home directory, and a directory given in full. */
   ASSERT_EQ(system(("mkdir -p '" + (home.dir / "movies") + "'").c_str()), 0);
   vm->SetMovieDirectory("~/movies");
   // Only the chosen directory is searched: the plain name is free again here although the home
   // directory holds a movie of that name.
   EXPECT_EQ(vm->GetDefaultMovieName(), base);
   home.Touch("movies/" + base + ".avi");
   EXPECT_EQ(vm->GetDefaultMovieName(), base + "002");
   vm->SetMovieDirectory(home.dir / "movies");
   // The full path leads to the same directory as "~/movies", so the one file in it gives the same
   // answer.
   EXPECT_EQ(vm->GetDefaultMovieName(), base + "002");
}

}  // namespace
