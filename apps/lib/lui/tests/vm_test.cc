/*
 * The GUI side of a VM against a scripted server's VM, with a console
 * frame whose screen view the test sizes itself: fitting the guest (a
 * burst of size changes, changes while the request runs, full screen
 * while a fit waits, a guest that cannot fit), attaching and detaching
 * frames, activating the console and its cooperating state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "guiWorld.h"
#include "gtkmks/tests/mksTest.h"
#include "gtkmks/vmMks.h"
#include "gtkmks/vmScrolledMks.h"
#include "lui/mks.h"
#include "lui/vm.h"

// Last: Xlib's macros (Status, Bool) would clash with the headers above.
#include <gdk/gdkx.h>

namespace {

using guiworld::GuiWorld;
using vmtest::kVM1;

struct VMSideTest : GuiWorld {
   lui::VM *vm = nullptr;
   std::unique_ptr<vmtest::VMHolder> holder;
   std::unique_ptr<lui::MKS> frame;
   int resized = 0;
   int fitWindow = 0;
   int activated = 0;

   static std::string S(const std::string &rel) { return kVM1 + rel; }

   void SetUp() override
   {
      GuiWorld::SetUp();
      if (!display) {
         return;
      }
      server->Set(S("guest/caps/openUrl"), "0");
      server->Set(S("guest/caps/resolutionSet"), "1");
      server->Set(S("mks/windowState/val"), "windowed");
      server->Set(S("mks/windowSize/width"), "640");
      server->Set(S("mks/windowSize/height"), "480");
      server->Set(S("mks/present"), "1");
      ServerSetIdle(S("ryx/execState/val"), "poweredOn");
      vm = new lui::VM(hosttest::TheConsole().ctx, kVM1, &dlgs, host.get());
      holder.reset(new vmtest::VMHolder(vm));
      vm->signal_consoleResized().connect([this] { resized++; });
      vm->signal_fitWindowChanged().connect([this] { fitWindow++; });
      vm->signal_consoleActivated().connect([this] { activated++; });
      frame.reset(new lui::MKS(vm));
   }

   void TearDown() override
   {
      frame.reset();
      holder.reset();
      GuiWorld::TearDown();
   }

   /* What the frame's layout would do: the screen view gets width x height. */
   void Size(int width, int height)
   {
      Gtk::Allocation a(0, 0, width, height);
      frame->GetScrolledMks().size_allocate(a);
   }

   /* The guest screen's size as the scrolled screen has it. */
   void GuestSize(int &width, int &height)
   {
      VmScrolledMks_GetGuestSize(GTK_WIDGET(frame->GetScrolledMks().gobj()), &width, &height);
   }

   /* The resolution requests, in order. */
   std::vector<peers::SeenOp> Jobs() { return SeenBelowPath(S("guest/resolutionSetJob/")); }

   bool Idle() { return PumpUntil([&] { return vm->GetFitState() == lui::VM::FIT_IDLE; }); }
};

TEST_F(VMSideTest, ABurstOfSizeChangesGivesOneFitWithTheLastSize)
{
   ASSERT_TRUE(vm->CanFitGuest());
   ASSERT_EQ(frame.get(), vm->GetMKS());
   server->ScriptJobs(S("guest/resolutionSetJob/"), peers::Script().Done());
   const int sizes[][2] = {{700, 500}, {720, 510}, {740, 520}, {760, 530}, {800, 600}};
   for (const auto &s : sizes) {
      Size(s[0], s[1]);
      vm->FitGuest();
      EXPECT_EQ(lui::VM::FIT_SCHEDULED, vm->GetFitState());
   }
   EXPECT_EQ(1, resized);   // the first, while idle; the others wait for the fit
   ASSERT_TRUE(Idle());
   ASSERT_EQ(1u, Jobs().size());
   EXPECT_EQ("800", Jobs()[0].values.at("in/width/"));
   EXPECT_EQ("600", Jobs()[0].values.at("in/height/"));
   EXPECT_EQ(2, resized);   // the remembered ones, once, after the fit

   // The guest has followed: nothing more to fit.
   ServerSet(S("mks/windowSize/width"), "800");
   ServerSet(S("mks/windowSize/height"), "600");
   vm->FitGuest();
   EXPECT_EQ(lui::VM::FIT_IDLE, vm->GetFitState());
}

TEST_F(VMSideTest, ChangesWhileTheRequestRunsAreSignalledOnceAfterIt)
{
   server->WatchJobs(S("guest/resolutionSetJob/"));
   Size(700, 500);
   vm->FitGuest();
   ASSERT_TRUE(PumpUntil([&] { return Jobs().size() == 1; }));
   EXPECT_EQ(lui::VM::FIT_RUNNING, vm->GetFitState());
   resized = 0;
   Size(710, 505);
   Size(720, 510);
   vm->FitGuest();   // remembered: a second fit follows the first
   EXPECT_EQ(0, resized);

   server->Set(Jobs()[0].entry + "status/", "error");   // a failure ends the fit too
   ASSERT_TRUE(PumpUntil([&] { return Jobs().size() == 2; }));
   EXPECT_EQ("720", Jobs()[1].values.at("in/width/"));
   EXPECT_EQ(0, resized);   // still waiting: the second fit came first
   server->Set(Jobs()[1].entry + "status/", "done");
   ASSERT_TRUE(Idle());
   EXPECT_EQ(1, resized);
   EXPECT_EQ(0u, dlgs.Count());   // the request's failure is the model's to report
}

TEST_F(VMSideTest, FullScreenWhileAFitWaitsRunsItAtOnceAndEntersAfterIt)
{
   server->ScriptJobs(S("guest/resolutionSetJob/"), peers::Script().Done());
   Size(800, 600);
   vm->FitGuest();
   ASSERT_EQ(lui::VM::FIT_SCHEDULED, vm->GetFitState());
   vm->EnterFullScreen();
   EXPECT_EQ(lui::VM::FIT_RUNNING, vm->GetFitState());   // not waiting for the timer
   EXPECT_EQ(0u, dlgs.Count());
   ASSERT_TRUE(Idle());
   EXPECT_EQ(1u, Jobs().size());
   ASSERT_EQ(1u, dlgs.Count());   // the model's full-screen question
   EXPECT_EQ(peers::RecordedDlg::SQUESTION, dlgs.Get(0)->kind);

   // The fit finds the sizes equal by then: it ends at once, and full screen follows.
   Size(900, 700);
   vm->FitGuest();
   ASSERT_EQ(lui::VM::FIT_SCHEDULED, vm->GetFitState());
   Size(640, 480);
   vm->EnterFullScreen();
   EXPECT_EQ(lui::VM::FIT_IDLE, vm->GetFitState());
   EXPECT_EQ(1u, Jobs().size());
   EXPECT_EQ(2u, dlgs.Count());
}

TEST_F(VMSideTest, TheGuestScreensSizeIsAFitWindowChangeAndWaitsForARunningFit)
{
   int width = 0, height = 0;
   ASSERT_TRUE(frame->HasGuestScreen());
   GuestSize(width, height);
   EXPECT_EQ(640, width);
   EXPECT_EQ(480, height);
   ServerSet(S("mks/windowSize/width"), "800");
   ServerSet(S("mks/windowSize/height"), "600");
   EXPECT_GE(fitWindow, 1);
   ASSERT_TRUE(frame->HasGuestScreen());
   GuestSize(width, height);
   EXPECT_EQ(800, width);
   EXPECT_EQ(600, height);

   // The view's own size is no change of the guest screen.
   fitWindow = 0;
   Size(700, 500);
   EXPECT_EQ(1, resized);
   EXPECT_EQ(0, fitWindow);

   // While the guest follows the view, a new guest screen size waits for the fit to end.
   server->WatchJobs(S("guest/resolutionSetJob/"));
   vm->FitGuest();
   ASSERT_TRUE(PumpUntil([&] { return Jobs().size() == 1; }));
   ServerSet(S("mks/windowSize/width"), "700");
   ServerSet(S("mks/windowSize/height"), "500");
   EXPECT_EQ(0, fitWindow);
   server->Set(Jobs()[0].entry + "status/", "done");
   ASSERT_TRUE(Idle());
   EXPECT_EQ(1, fitWindow);

   // No size (0 x 0) is an unknown guest screen, announced as a change too.
   ServerSet(S("mks/windowSize/width"), "0");
   EXPECT_FALSE(frame->HasGuestScreen());
   EXPECT_EQ(2, fitWindow);
}

TEST_F(VMSideTest, AGuestThatCannotFitOnlySignalsResizes)
{
   ServerSet(S("guest/caps/resolutionSet"), "0");
   ASSERT_FALSE(vm->CanFitGuest());
   for (int i = 0; i < 3; i++) {
      Size(700 + i, 500);
      vm->FitGuest();
      EXPECT_EQ(lui::VM::FIT_IDLE, vm->GetFitState());
   }
   EXPECT_EQ(3, resized);
   Size(702, 500);   // the same size again is no change
   EXPECT_EQ(3, resized);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Jobs().empty());
}

TEST_F(VMSideTest, AttachingAndDetachingFrames)
{
   std::unique_ptr<lui::MKS> second(new lui::MKS(vm));
   EXPECT_EQ(second.get(), vm->GetMKS());
   vm->DetachMKS(frame.get());   // not the attached one
   EXPECT_EQ(second.get(), vm->GetMKS());
   // Only the attached frame's size counts.
   Size(700, 500);
   EXPECT_EQ(0, resized);
   second.reset();
   EXPECT_EQ(nullptr, vm->GetMKS());
   vm->AttachMKS(frame.get());
   Size(710, 500);
   EXPECT_EQ(1, resized);

   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(vm->AttachMKS(nullptr), "ASSERT .*lui/vm");
   vm->DetachMKS(frame.get());
   EXPECT_DEATH(vm->OnConsoleActivated(), "ASSERT .*lui/vm");
   vm->AttachMKS(frame.get());

   // A VM that goes first leaves its frame behind, unattached.
   holder.reset();
   EXPECT_EQ(nullptr, frame->GetLuiVM());
   EXPECT_EQ(nullptr, frame->GetVM());
}

TEST_F(VMSideTest, TheFramesScreenFollowsThePowerState)
{
   // The host has no connection: the VM manager's client attaches the screen.
   peers::ScriptedConnector seam(server.get());
   tarnLayout::ScopedConnector scope(&seam);
   ServerSetIdle(S("ryx/execState/val"), "poweredOff");
   EXPECT_TRUE(seam.mksCalls.empty());
   ServerSetIdle(S("ryx/execState/val"), "poweredOn");
   ASSERT_EQ(1u, seam.mksCalls.size());
   EXPECT_TRUE(seam.mksCalls[0].attach);
   EXPECT_EQ(cui::GetVMMgr()->GetVMClient(), seam.mksCalls[0].client);
   EXPECT_EQ(kVM1, seam.mksCalls[0].vmPath);
   EXPECT_TRUE(frame->IsAttached());
   frame->Detach();
   EXPECT_FALSE(frame->IsAttached());
   ServerSetIdle(S("ryx/execState/val"), "poweredOff");
   ServerSetIdle(S("ryx/execState/val"), "poweredOn");
   EXPECT_EQ(2u, seam.mksCalls.size()) << "the detach, and nothing after it";
   EXPECT_EQ(0u, dlgs.Count());
   frame.reset();
}

TEST_F(VMSideTest, ActivatingTheConsoleAsksForTheGrab)
{
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Done());
   Gtk::Window window;
   window.set_default_size(320, 240);
   window.add(frame->GetScrolledMks());
   frame->GetScrolledMks().show();
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   GtkWidget *screen = uitest::FindByName(GTK_WIDGET(window.gobj()), "mksScreen");
   ASSERT_EQ(GTK_WIDGET(frame->GetScreen().gobj()), screen);
   gtk_widget_activate(screen);
   EXPECT_EQ(1, activated);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(S("mks/grabState/val")) == "grabbed"; }));
   // The granted grab gives the screen the focus.
   ASSERT_TRUE(PumpUntil([&] { return gtk_widget_is_focus(screen); }));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "mksFrame");
   window.remove();
}

TEST_F(VMSideTest, CooperatingFollowsThePublishedScreen)
{
   int changes = 0;
   frame->signal_cooperatingChanged().connect([&] { changes++; });
   // Not realized: no window to publish, whatever present/ says.
   EXPECT_FALSE(frame->IsCooperating());
   Gtk::Window window;
   window.add(frame->GetScrolledMks());
   frame->GetScrolledMks().show();
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   ASSERT_TRUE(PumpUntil([&] { return frame->IsCooperating(); }));
   GtkWidget *screen = GTK_WIDGET(frame->GetScreen().gobj());
   EXPECT_EQ(server->Get(S("mks/view/val")), std::to_string(VmMks_GetInnerXid(screen)));
   ServerSet(S("mks/present"), "0");
   EXPECT_FALSE(frame->IsCooperating());
   EXPECT_FALSE(VmMks_IsPublished(screen));
   ServerSet(S("mks/present"), "1");
   ServerSet(S("mks/present"), "1");
   EXPECT_TRUE(frame->IsCooperating());
   EXPECT_EQ(3, changes);
   window.remove();
}


/*
 * The frame and its scrolled screen in one window: the screen is realized
 * and published in either place.  The frame's own height (the sizer's
 * driving size) is set by the test.
 */
struct MKSFrameTest : VMSideTest {
   std::unique_ptr<Gtk::Window> window;
   view::WidthHeight *sizer = nullptr;
   Gtk::Button *other = nullptr;

   void SetUp() override
   {
      VMSideTest::SetUp();
      if (!display) {
         return;
      }
      ServerSetIdle(S("mks/virtualScreen/width"), "640");
      ServerSetIdle(S("mks/virtualScreen/height"), "480");
      sizer = dynamic_cast<view::WidthHeight *>(frame->get_child());
      ASSERT_NE(nullptr, sizer);
   }

   void TearDown() override
   {
      if (window) {
         window->remove();
         window.reset();
      }
      VMSideTest::TearDown();
   }

   void Show()
   {
      window.reset(new Gtk::Window);
      window->set_default_size(480, 400);
      Gtk::VBox *column = Gtk::manage(new Gtk::VBox(false, 0));
      other = Gtk::manage(new Gtk::Button("other"));
      column->pack_start(*other, false, false, 0);
      column->pack_start(*frame, false, false, 0);
      column->pack_start(frame->GetScrolledMks(), true, true, 0);
      window->add(*column);
      window->show_all();
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   /* The frame's inside becomes height pixels high. */
   bool SetHeight(int height)
   {
      frame->set_size_request(-1, height + 2 * frame->get_style()->get_ythickness());
      return uitest::PumpUntil([&] { return sizer->GetDrivingSize() == height; });
   }
   int Width() { return sizer->size_request().width; }
   GtkWidget *Screen() { return GTK_WIDGET(frame->GetScreen().gobj()); }

   /* The setScale commands the display side got, in order. */
   std::vector<peers::SeenOp> Scales() { return SeenBelowPath(S("mks/cmd/")); }
   static std::string In(const peers::SeenOp &op, const std::string &rel)
   {
      auto it = op.values.find("op/setScale/in/" + rel);
      return it == op.values.end() ? "<unset>" : it->second;
   }
   bool WaitScales(size_t n) { return PumpUntil([&] { return Scales().size() == n; }); }
   void Done(const peers::SeenOp &op) { server->Set(op.entry + "status/", "done"); }
   void SetWindowSize(const std::string &width, const std::string &height)
   {
      ServerSet(S("mks/windowSize/width"), width);
      ServerSet(S("mks/windowSize/height"), height);
   }
};

TEST_F(MKSFrameTest, AThumbnailOfAScreenNotCooperatingTakesTheGuestsAspect)
{
   server->WatchCommands(S("mks/cmd/"));
   ServerSet(S("mks/present"), "0");
   Show();
   EXPECT_FALSE(frame->IsScaled());
   frame->SetScaled(false);   // already
   EXPECT_TRUE(frame->GetScreen().is_ancestor(frame->GetScrolledMks()));
   frame->SetScaled(true);
   EXPECT_TRUE(frame->GetScreen().is_ancestor(*frame));
   struct {
      const char *width, *height;
      int frameHeight;
      int thumbnail;
   } rows[] = {
      {"640", "480", 120, 160},
      {"1000", "700", 140, 200},
      {"1000", "700", 99, 141},   // 141.4, truncated
      {"800", "0", 130, 141},     // no height, no aspect: the width stays
      {"2000000000", "1", 100, -1},   // -1: the screen's width, no wider
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.width) + "x" + r.height + " at " + std::to_string(r.frameHeight));
      ServerSet(S("mks/virtualScreen/width"), r.width);
      ServerSet(S("mks/virtualScreen/height"), r.height);
      ASSERT_TRUE(SetHeight(r.frameHeight));
      EXPECT_EQ(r.thumbnail < 0 ? frame->get_screen()->get_width() : r.thumbnail, Width());
   }
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Scales().empty()) << "nothing to ask a display side that is not there";
}

TEST_F(MKSFrameTest, ScaleStepsHoldTheWindowSizeAndTheGuestSizeUntilTheyComplete)
{
   server->WatchCommands(S("mks/cmd/"));
   Show();
   ASSERT_TRUE(PumpUntil([&] { return frame->IsCooperating(); }));
   ASSERT_TRUE(SetHeight(120));
   EXPECT_EQ(160, Width());   // full size: the aspect, no command
   EXPECT_TRUE(Scales().empty());

   // Scaled: the display side scales to the frame's height; till it has, the window size is not followed.
   frame->SetScaled(true);
   ASSERT_TRUE(WaitScales(1));
   EXPECT_EQ("targetHeight", In(Scales()[0], "mode/"));
   EXPECT_EQ("120", In(Scales()[0], "mode/targetHeight/value/"));
   GdkWindow *shown = frame->GetScreen().get_window()->gobj();
   EXPECT_FALSE(gdk_window_is_visible(shown)) << "hidden until its new place is sized";
   SetWindowSize("300", "120");
   EXPECT_EQ(160, Width());
   Done(Scales()[0]);
   ASSERT_TRUE(PumpUntil([&] { return Width() == 300; }));
   EXPECT_TRUE(gdk_window_is_visible(shown));
   SetWindowSize("320", "120");
   EXPECT_EQ(320, Width());

   // Full size again: scale 1, and the guest size holds still until the display side is back at it.
   frame->SetScaled(false);
   EXPECT_TRUE(frame->GetScreen().is_ancestor(frame->GetScrolledMks()));
   EXPECT_TRUE(VmMks_IsSizeFrozen(Screen()));
   ASSERT_TRUE(WaitScales(2));
   EXPECT_EQ("scaleFactor", In(Scales()[1], "mode/"));
   EXPECT_EQ("1", In(Scales()[1], "mode/scaleFactor/value/"));
   SetWindowSize("700", "500");
   int width = 0, height = 0;
   GuestSize(width, height);
   EXPECT_EQ("640x480", std::to_string(width) + "x" + std::to_string(height)) << "the guest screen's own size";
   Done(Scales()[1]);
   ASSERT_TRUE(PumpUntil([&] { return !VmMks_IsSizeFrozen(Screen()); }));
   GuestSize(width, height);
   EXPECT_EQ("700x500", std::to_string(width) + "x" + std::to_string(height));
   EXPECT_EQ(0u, dlgs.Count());
}

TEST_F(MKSFrameTest, AFailedScaleIsShownAndEndsItsStepAllTheSame)
{
   for (int i = 0; i < 2; i++) {
      server->ScriptCommands(S("mks/cmd/"), peers::Script().Error(-1, "No scaling here"));
   }
   Show();
   ASSERT_TRUE(PumpUntil([&] { return frame->IsCooperating(); }));
   ASSERT_TRUE(SetHeight(120));

   frame->SetScaled(true);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   EXPECT_EQ(peers::RecordedDlg::ERROR, dlgs.Get(0)->kind);
   EXPECT_EQ("Unable to scale the virtual screen: No scaling here.", dlgs.Get(0)->text);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(1u, dlgs.Count()) << "shown once, by the model";
   SetWindowSize("300", "120");
   EXPECT_EQ(300, Width()) << "the window size is followed again";
   EXPECT_TRUE(gdk_window_is_visible(frame->GetScreen().get_window()->gobj()));

   frame->SetScaled(false);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   EXPECT_FALSE(VmMks_IsSizeFrozen(Screen()));
   SetWindowSize("720", "400");
   int width = 0, height = 0;
   GuestSize(width, height);
   EXPECT_EQ("720x400", std::to_string(width) + "x" + std::to_string(height));

   // And the modes still switch.
   server->WatchCommands(S("mks/cmd/"));
   frame->SetScaled(true);
   ASSERT_TRUE(WaitScales(3));
   EXPECT_EQ("targetHeight", In(Scales()[2], "mode/"));
}

TEST_F(MKSFrameTest, AfterThePowerOnTheScreenTakesTheFocusOnceWhenItCooperates)
{
   ServerSet(S("mks/present"), "0");
   Show();
   other->grab_focus();
   vm->signal_poweringOn().emit();
   ServerSet(S("mks/present"), "1");
   ASSERT_TRUE(frame->IsCooperating());
   EXPECT_TRUE(frame->GetScreen().is_focus());
   other->grab_focus();
   ServerSet(S("mks/present"), "0");
   ServerSet(S("mks/present"), "1");
   ASSERT_TRUE(frame->IsCooperating());
   EXPECT_TRUE(other->is_focus());
}

/*
 * Pictures of the frame with the display stand-in's guest: the scrolled
 * screen centring it, scrolling it when smaller, the focus indicator, and
 * the thumbnail.  The stand-in serves mks/ on a database of its own; the
 * test hands it the window the frame published, as its mount would.
 */
TEST_F(MKSFrameTest, ScreenshotsWithTheStandInsGuest)
{
   mkstest::StandIn side;
   ASSERT_TRUE(side.Start());
   server->ScriptCommands(S("mks/cmd/"), peers::Script().Done());
   window.reset(new Gtk::Window);
   window->set_default_size(1000, 600);
   Gtk::HBox *row = Gtk::manage(new Gtk::HBox(false, 6));
   Gtk::VBox *thumbs = Gtk::manage(new Gtk::VBox(false, 0));
   thumbs->pack_start(*frame, false, false, 0);
   row->pack_start(*thumbs, false, false, 0);
   row->pack_start(frame->GetScrolledMks(), true, true, 0);
   window->add(*row);
   window->show_all();
   frame->set_size_request(-1, 120 + 2 * frame->get_style()->get_ythickness());
   GtkWidget *top = GTK_WIDGET(window->gobj());
   uitest::ShowAndWait(top);
   ASSERT_TRUE(PumpUntil([&] { return frame->IsCooperating(); }));
   side.ctx["/vm/#1/mks/view/display/"] = tarn::Value(server->Get(S("mks/view/display")));
   side.ctx["/vm/#1/mks/view/val/"] = tarn::Value(server->Get(S("mks/view/val")));
   ASSERT_TRUE(peers::PumpMainUntil([&] { return side.Connected(); }, 3000));
   ASSERT_EQ(system(("xdotool windowfocus --sync " + std::to_string(GDK_WINDOW_XID(top->window))).c_str()), 0);
   frame->GetScreen().grab_focus();
   ASSERT_TRUE(uitest::PumpUntil([&] { return frame->GetScreen().has_focus(); }));

   GtkWidget *scrolled = GTK_WIDGET(frame->GetScrolledMks().gobj());
   auto at = [&](GtkWidget *w, int x, int y) {
      return mkstest::PixelAt(top, w->allocation.x + x, w->allocation.y + y);
   };
   const GtkAllocation &sa = scrolled->allocation;
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return at(scrolled, sa.width / 2, sa.height / 2) == "2a7f62";
   }));
   EXPECT_NE(at(scrolled, 20, 20), "2a7f62") << "centred: the frame's own colour around the guest";
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)));
   uitest::Screenshot(top, "luiMks-centred");

   window->resize(560, 400);
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)) &&
             GTK_WIDGET_VISIBLE(VmScrolledMks_GetVScrollColumn(scrolled));
   }));
   uitest::Drain();
   EXPECT_EQ(at(scrolled, 20, 20), "2a7f62") << "scrolled: the guest from its corner";
   EXPECT_TRUE(frame->GetScreen().has_focus());
   uitest::Screenshot(top, "luiMks-scrolled");

   // The thumbnail: the display side scales to the frame's height and says so in windowSize/.
   frame->SetScaled(true);
   ASSERT_TRUE(PumpUntil([&] { return !Scales().empty(); }));
   SetWindowSize("160", "120");
   ASSERT_TRUE(uitest::PumpUntil([&] { return Width() == 160; }));
   GtkWidget *f = GTK_WIDGET(frame->gobj());
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return at(f, f->allocation.width / 2, f->allocation.height / 2) == "2a7f62";
   }));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)) ||
                GTK_WIDGET_VISIBLE(VmScrolledMks_GetVScrollColumn(scrolled)))
      << "no scrollbars for an empty scrolled screen";
   uitest::Screenshot(top, "luiMks-thumbnail");
   side.Stop();
}

} // namespace
