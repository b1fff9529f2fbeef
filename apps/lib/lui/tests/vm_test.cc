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
#include "lui/mks.h"
#include "lui/vm.h"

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
   ASSERT_TRUE(frame->GetScrolledMks().GetMksView().GetGuestScreenSize(width, height));
   EXPECT_EQ(640, width);
   EXPECT_EQ(480, height);
   ServerSet(S("mks/windowSize/width"), "800");
   ServerSet(S("mks/windowSize/height"), "600");
   EXPECT_GE(fitWindow, 1);
   ASSERT_TRUE(frame->GetScrolledMks().GetMksView().GetGuestScreenSize(width, height));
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
   EXPECT_FALSE(frame->GetScrolledMks().HasGuestScreen());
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

TEST_F(VMSideTest, ActivatingTheConsoleAsksForTheGrab)
{
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Done());
   Gtk::Window window;
   window.set_default_size(320, 240);
   window.add(*frame);
   frame->show();
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   GtkWidget *view = uitest::FindByName(GTK_WIDGET(window.gobj()), "mksView");
   ASSERT_NE(nullptr, view);
   uitest::SendPointer(view, view->window, GDK_BUTTON_PRESS, 10, 10);
   EXPECT_EQ(1, activated);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(S("mks/grabState/val")) == "grabbed"; }));
   EXPECT_TRUE(gtk_widget_is_focus(view));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "mksFrame");
   window.remove();
}

TEST_F(VMSideTest, CooperatingFollowsTheDisplayProcess)
{
   int changes = 0;
   frame->signal_cooperatingChanged().connect([&] { changes++; });
   EXPECT_TRUE(frame->IsCooperating());
   ServerSet(S("mks/present"), "0");
   EXPECT_FALSE(frame->IsCooperating());
   EXPECT_FALSE(frame->GetScrolledMks().GetMksView().IsCooperating());
   ServerSet(S("mks/present"), "1");
   ServerSet(S("mks/present"), "1");
   EXPECT_TRUE(frame->IsCooperating());
   EXPECT_EQ(2, changes);
}

} // namespace
