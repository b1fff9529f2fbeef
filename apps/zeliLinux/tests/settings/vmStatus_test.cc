/*
 * The status line of the scripted server's "Mail", made as the VM view
 * makes it: which message wins while the VM's tree changes, and a path
 * too long to watch.
 */
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/settings/vmStatus.h"

namespace {

using zelitest::VMViewWorld;

// Holds one status line inside a window. The status is the widget given to Show, so it lives no
// longer than the window, and a test has to set it before calling Shown.
struct ZeliVmStatus : VMViewWorld {
   GtkWidget *window = nullptr;
   VmStatus *status = nullptr;

   void TearDown() override
   {
      // The window goes before the world its status reads from is torn down. It is null when a
      // test ended before Show.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      VMViewWorld::TearDown();
   }

   TarnCtx *NewCtx()
   {
      TarnCtx *ctx = nullptr;
      // As the VM view clones its own for the status.
      const uint32_t flags = TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
      // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
      // that returns one. On failure the test goes on with whatever ctx holds.
      EXPECT_GE(Tarn_CloneCtx(hosttest::TheConsole().ctx.GetTarnCtx(), flags, &ctx), 0);
      return ctx;
   }

   void Show(GtkWidget *widget)
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      // The width is fixed and the height of -1 is left to the content, so the screenshots follow
      // the text.
      gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
      GtkWidget *frame = gtk_frame_new(nullptr);
      gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(frame), widget);
      gtk_container_add(GTK_CONTAINER(window), frame);
      uitest::ShowAndWait(window);
   }

   std::pair<std::string, bool> Shown() const
   {
      // The gboolean is turned into a bool so that the pair compares with the expected line.
      return {VmStatus_GetText(status), VmStatus_HasIcon(status) != FALSE};
   }
};

TEST_F(ZeliVmStatus, TheMostRelevantMessageWins)
{
   ui::VM *vm = OpenView();
   GtkWidget *widget = VmStatus_New(NewCtx(), vm->GetPath().c_str());
   status = VM_STATUS(widget);
   Show(widget);
   using Line = std::pair<std::string, bool>;
   EXPECT_EQ(Shown(), Line("", false));

   // While the VM runs: what its tools say.
   SetExecState("poweredOn");
   const struct {
      const char *tools;
      Line line;
   } tools[] = {
      {"noTools", {"You do not have Qarsen Tools installed.", true}},
      {"oldTools", {"Your version of Qarsen Tools is out of date.", true}},
      {"unknown", {"Status of Qarsen Tools is unknown.", true}},
      {"ok", {"", false}},
      {"oldTools", {"Your version of Qarsen Tools is out of date.", true}},
   };
   // The rows run in order on one VM. The last puts "oldTools" back on purpose: it is the lowest
   // message, which the steps below outrank and then uncover again.
   for (const auto &t : tools) {
      ServerSet(V1("ryx/guestTools/versionStatus"), t.tools);
      EXPECT_EQ(Shown(), t.line) << t.tools;
   }
   uitest::Screenshot(window, "zeli-vm-status-tools");

   // Each step up outranks what is below it; taken back, the one below shows again.
   const Line upgrade("You should upgrade your virtual machine.", true);
   const Line acceleration("Acceleration has been disabled in this virtual machine.", true);
   // Two values lead to the same upgrade message. Hardware version 3 gives it and 4 takes it back;
   // configuration version 7 then gives it alone, until 8 clears it.
   ServerSet(V1("ryx/hwVersion"), "3");
   EXPECT_EQ(Shown(), upgrade);
   ServerSet(V1("ryx/hwVersion"), "4");
   EXPECT_EQ(Shown().first, "Your version of Qarsen Tools is out of date.");
   ServerSet(V1("ryx/cfgVersion"), "7");
   EXPECT_EQ(Shown(), upgrade);
   ServerSet(V1("ryx/cfgState/val/opt/disableAcceleration"), "1");
   EXPECT_EQ(Shown(), acceleration);
   // From here the ranking, lowest first, is tools, upgrade, acceleration, the VM's own message,
   // the console's message. The last two come without an icon.
   ServerSet(V1("msg/status/#1/text"), "The disk is almost full.");
   EXPECT_EQ(Shown(), Line("The disk is almost full.", false));
   // The console's messages are the console's own.
   const Line console("Press Ctrl+Alt to release the pointer.", false);
   DisplaySet(V1("mks/msg/status/#1/text/"), console.first);
   // The display's changes are waited for in the loop, while those set on the server are checked
   // directly after the call.
   EXPECT_TRUE(PumpUntil([&] { return Shown() == console; }));
   uitest::Screenshot(window, "zeli-vm-status-console");
   // Removes the whole entry and not just its text, after which the VM's message shows again.
   DisplayUnset(V1("mks/msg/status/#1/"));
   EXPECT_TRUE(PumpUntil([&] { return Shown().first == "The disk is almost full."; }));
   ServerUnset(V1("msg/status/#1"));
   EXPECT_EQ(Shown(), acceleration);
   ServerSet(V1("ryx/cfgState/val/opt/disableAcceleration"), "0");
   EXPECT_EQ(Shown(), upgrade);
   ServerSet(V1("ryx/cfgVersion"), "8");
   // "oldTools" is still set here, so the empty line shows that the tools message belongs to a
   // running VM.
   SetExecState("poweredOff");
   EXPECT_EQ(Shown(), Line("", false));
}

TEST_F(ZeliVmStatus, APathTooLongToWatchShowsNothing)
{
   ui::VM *vm = OpenView();
   // Pads the path with x to 260 characters and adds a slash, 261 in all. The subtraction is
   // unsigned, so the VM's own path must not be longer than 260.
   std::string path = vm->GetPath() + std::string(260 - vm->GetPath().size(), 'x') + "/";
   GtkWidget *widget = VmStatus_New(NewCtx(), path.c_str());
   status = VM_STATUS(widget);
   Show(widget);
   EXPECT_EQ(Shown(), std::make_pair(std::string(), false));
   // An empty path here means that nothing was registered, so the power-on below must not reach
   // the line.
   EXPECT_STREQ(status->registered, "");
   SetExecState("poweredOn");
   EXPECT_EQ(Shown(), std::make_pair(std::string(), false));
}

} // namespace
