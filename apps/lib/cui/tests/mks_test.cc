/*
 * The model of a VM's console screen against a scripted server's VM: the
 * window size, the grab requests with their words and failures, and the
 * cooperating state announced only when it changes.
 */
#include <string>

#include "vmTest.h"

#include "cui/mks.h"
#include "misc/panic.h"

namespace {

using vmtest::kVM1;
using vmtest::VMHolder;
using vmtest::VMWorld;

struct MksModel : VMWorld {
   static std::string S(const std::string &rel) { return kVM1 + rel; }
};

TEST_F(MksModel, WindowSizeAndGrabRequests)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   EXPECT_EQ(std::string(kVM1) + "mks/", mks.GetPath());
   ServerSet(S("mks/windowSize/width"), "1024");
   ServerSet(S("mks/windowSize/height"), "768");
   int w = 0, h = 0;
   mks.GetWindowSize(w, h);
   EXPECT_EQ(1024, w);
   EXPECT_EQ(768, h);

   const char *const words[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
   for (int state = 0; state < 4; state++) {
      SCOPED_TRACE(words[state]);
      server->ScriptRequests(S("mks/grabState/"), peers::Script().Done());
      cuitest::OpLog op;
      mks.SetGrabState(state, op.Done(), op.Slot());
      ASSERT_TRUE(PumpUntil([&] { return op.Over(); }));
      EXPECT_EQ(1, op.done);
      EXPECT_EQ(words[state], server->Get(S("mks/grabState/val")));
   }
   EXPECT_EQ(0u, dlgs.Count());
   GTEST_FLAG_SET(death_test_style, "fast");
   Bool core = Panic_GetCoreDumpOnPanic();
   Panic_SetCoreDumpOnPanic(FALSE);
   EXPECT_DEATH(mks.SetGrabState(4, sigc::slot<void>(), cui::ErrorSlot()), "NOT_IMPLEMENTED .*mks");
   Panic_SetCoreDumpOnPanic(core);
}

TEST_F(MksModel, AFailedGrabIsShownAndReported)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Error("no display"));
   cuitest::OpLog op;
   mks.SetGrabState(cui::MKS::GRABBED, op.Done(), op.Slot());
   ASSERT_TRUE(PumpUntil([&] { return op.Over(); }));
   EXPECT_EQ(1, op.calls);
   EXPECT_FALSE(op.cancelled);
   EXPECT_EQ("no display", op.text);
   ASSERT_EQ(1u, dlgs.Count());
   EXPECT_EQ(peers::RecordedDlg::ERROR, dlgs.Get(0)->kind);
   EXPECT_EQ("Failed to set the grab state: no display.", dlgs.Get(0)->text);

   // Without slots the user still learns of it.
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Error("still none"));
   mks.SetGrabState(cui::MKS::UNGRABBED_SOFT, sigc::slot<void>(), cui::ErrorSlot());
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
}

TEST_F(MksModel, CooperatingIsAnnouncedOnlyWhenItChanges)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   int changes = 0;
   mks.signal_cooperatingChanged().connect([&] { changes++; });
   EXPECT_FALSE(mks.IsCooperating());
   const bool reports[] = {false, true, true, false, true};
   for (bool r : reports) {
      mks.OnCooperatingChanged(r);
      EXPECT_EQ(r, mks.IsCooperating());
   }
   EXPECT_EQ(3, changes);

   // The VM going first leaves the model without one.
   delete vm.vm;
   EXPECT_EQ(nullptr, mks.GetVM());
}

}  // namespace
