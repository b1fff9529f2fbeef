/*
 * The state of a VM's actions over the scripted server's "Mail": the
 * sensitivity of the snapshot, clone and console actions as a table over
 * the model's conditions, the power actions' labels by the configured
 * power types (a change of them writes nothing), and the model's reads
 * failing, which leaves every action as it was.
 */
#include "zeliLinux/tests/vmViewTest.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/powerAction.h"

namespace {

using zelitest::VMViewWorld;

struct ZeliVMState : VMViewWorld {
   typedef std::vector<std::pair<std::string, std::string>> Rows;

   /* Server rows relative to the VM, waited for until the console has them. */
   void Apply(const Rows &rows)
   {
      for (const auto &r : rows) {
         server->Set(V1(r.first), r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
      for (const auto &r : rows) {
         EXPECT_TRUE(PumpUntil([&] { return Read(V1(r.first) + "/") == r.second; })) << r.first;
      }
   }

   static bool Sensitive(ui::VM *vm, const char *name) { return Action(vm, name)->get_sensitive(); }

   static Glib::ustring Label(ui::VM *vm, const char *name)
   {
      return Action(vm, name)->property_label().get_value();
   }
};

TEST_F(ZeliVMState, SnapshotCloneAndConsoleActionsFollowTheModel)
{
   ui::VM *vm = OpenView();
   const char *const names[] = {"VMCloneAction",      "SnapshotSaveAction",   "SnapshotRevertAction",
                                "SnapshotRemoveAction", "SnapshotManageAction", "VMForkAction",
                                "SnapshotMenuAction", "ViewFullscreenAction", "VMSendCADAction",
                                "VMScreenshotAction"};
   const Rows base = {{"ryx/cfgVersion", "8"},
                      {"ryx/execState/val", "poweredOff"},
                      {"status", "stopped"},
                      {"ryx/cfgState/val/undopoint/protected", "0"},
                      {"ryx/cfgState/val/undopoint/disabled", "0"}};
   const struct {
      const char *what;
      Rows rows;
      bool snapshot;
      bool console;   /* the console's own until a console view mounts the VM's */
      /* Clone, Save, Revert, Remove, Manage, Fork, Menu, Full screen, Ctrl+Alt+Del, Screenshot */
      std::vector<bool> sensitive;
      bool snapshotGroup;
   } cases[] = {
      {"version 8, off", {}, false, false, {1, 1, 0, 0, 1, 0, 1, 0, 0, 0}, true},
      {"version 7", {{"ryx/cfgVersion", "7"}}, true, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"a snapshot, powered on", {{"ryx/execState/val", "poweredOn"}}, true, false,
       {0, 1, 1, 0, 1, 1, 1, 0, 0, 0}, true},
      {"a snapshot, powered off", {}, true, false, {1, 1, 1, 1, 1, 0, 1, 0, 0, 0}, true},
      {"busy", {{"status", "busy"}, {"ryx/execState/val", "poweredOn"}}, true, false,
       {0, 0, 0, 0, 1, 0, 1, 0, 0, 0}, false},
      {"a protected snapshot", {{"ryx/cfgState/val/undopoint/protected", "1"}}, true, false,
       {1, 0, 1, 0, 1, 0, 1, 0, 0, 0}, true},
      {"snapshots disabled", {{"ryx/cfgState/val/undopoint/disabled", "1"}}, false, false,
       {1, 0, 0, 0, 0, 0, 1, 0, 0, 0}, true},
      {"the console present", {{"ryx/execState/val", "poweredOn"}}, false, true,
       {0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Apply(base);
      if (c.snapshot) {
         Apply({{"ryx/chkptState/val/item/#1/present", "1"}});
      } else {
         ServerUnset(V1("ryx/chkptState/val/item/#1"));
      }
      Apply(c.rows);
      DisplaySet(V1("mks/present/"), c.console ? "1" : "0");
      ASSERT_TRUE(PumpUntil([&] { return vm->CanCaptureScreen() == c.console; }));
      vm->UpdateActions();
      std::vector<bool> got;
      for (const char *n : names) {
         got.push_back(Sensitive(vm, n));
      }
      EXPECT_EQ(got, c.sensitive);
      EXPECT_EQ(vm->GetActionGroups()[ui::VM::SNAPSHOT_GROUP]->get_sensitive(), c.snapshotGroup);
      // Movies are not offered in this system, the screenshot by the preference.
      EXPECT_FALSE(Action(vm, "VMStartMovieCaptureAction")->get_visible());
      EXPECT_FALSE(Action(vm, "VMStopMovieCaptureAction")->get_visible());
      EXPECT_TRUE(Action(vm, "VMScreenshotAction")->get_visible());
   }
   hosttest::TheConsole().Set("/user/prefState/val/zeli/allowScreenCapture/", "0");
   vm->UpdateActions();
   EXPECT_FALSE(Action(vm, "VMScreenshotAction")->get_visible());
   hosttest::TheConsole().Set("/user/prefState/val/zeli/allowScreenCapture/", "1");
   vm->UpdateActions();
   EXPECT_TRUE(Action(vm, "VMScreenshotAction")->get_visible());
}

TEST_F(ZeliVMState, RevertAndRemoveFollowTheCurrentSnapshotOfAVMWithSnapshotFiles)
{
   ui::VM *vm = OpenView();
   Apply({{"ryx/cfgVersion", "8"}, {"ryx/execState/val", "poweredOff"}, {"status", "stopped"}});
   ServerUnset(V1("ryx/chkptState/val/item/#1"));
   vm->UpdateActions();
   ASSERT_FALSE(Sensitive(vm, "SnapshotRevertAction"));
   // No call here: the model's change alone updates the actions.
   server->Set(V1("snapshot/tree/#1/snapshotUID"), "1");
   server->Set(V1("snapshot/current"), V1("snapshot/tree/#1/"));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(PumpUntil([&] { return Sensitive(vm, "SnapshotRevertAction"); }));
   EXPECT_TRUE(Sensitive(vm, "SnapshotRemoveAction"));
   ServerUnset(V1("snapshot/current"));
   EXPECT_TRUE(PumpUntil([&] { return !Sensitive(vm, "SnapshotRevertAction"); }));
   EXPECT_FALSE(Sensitive(vm, "SnapshotRemoveAction"));
}

TEST_F(ZeliVMState, PowerLabelsFollowThePowerTypesAndAChangeWritesNothing)
{
   ui::VM *vm = OpenView();
   // Powered on, the toggles that can be pressed show their own labels.
   SetExecState("poweredOn");
   // As the server starts: power on hard, power off and suspend soft, reset hard.
   EXPECT_EQ(Label(vm, "PowerOnAction"), "Powered On");
   EXPECT_EQ(Label(vm, "PowerOffAction"), "Shut Do_wn Guest");
   EXPECT_EQ(Label(vm, "PowerOffOtherAction"), "Power _Off");
   EXPECT_EQ(Label(vm, "PowerSuspendAction"), "_Suspend Guest");
   EXPECT_EQ(Label(vm, "PowerResetAction"), "_Reset");
   EXPECT_EQ(Label(vm, "PowerResetOtherAction"), "Restar_t Guest");
   EXPECT_EQ(Action(vm, "PowerResetAction")->property_short_label().get_value(), "Reset");
   auto on = Glib::RefPtr<ui::PowerAction>::cast_dynamic(Action(vm, "PowerOnAction"));
   ASSERT_TRUE(on);
   EXPECT_EQ(on->GetState(), 3);
   EXPECT_TRUE(on->get_active());

   size_t seen = SeenBelowPath(V1("cmd/")).size();
   int poweringOn = 0;
   vm->signal_poweringOn().connect([&] { poweringOn++; });
   Apply({{"ryx/cfgState/val/powerType/powerOff", "hard"}});
   EXPECT_EQ(Label(vm, "PowerOffAction"), "Po_wer Off");
   EXPECT_EQ(Label(vm, "PowerOffOtherAction"), "Shut D_own Guest");
   Apply({{"ryx/cfgState/val/powerType/powerOff", "soft"}, {"ryx/cfgState/val/powerType/reset", "soft"}});
   EXPECT_EQ(Label(vm, "PowerOffAction"), "Shut Do_wn Guest");
   EXPECT_EQ(Label(vm, "PowerOffOtherAction"), "Power _Off");
   EXPECT_EQ(Label(vm, "PowerResetAction"), "_Restart Guest");
   EXPECT_EQ(Action(vm, "PowerResetAction")->property_short_label().get_value(), "Restart");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(SeenBelowPath(V1("cmd/")).size(), seen) << "setting the toggles again started an operation";
   EXPECT_EQ(poweringOn, 0);

   // Off, power on has its own labels; suspended, it resumes.
   SetExecState("poweredOff");
   EXPECT_EQ(Label(vm, "PowerOnAction"), "_Power On");
   EXPECT_EQ(Label(vm, "PowerOnOtherAction"), "Start Up Gu_est");
   SetExecState("suspended");
   EXPECT_EQ(Label(vm, "PowerOnAction"), "Resume (_P)");
   EXPECT_EQ(Label(vm, "PowerOnOtherAction"), "R_esume Guest");
   EXPECT_EQ(SeenBelowPath(V1("cmd/")).size(), seen);
}

TEST_F(ZeliVMState, ActionsKeepTheirStateWhileTheModelCannotBeRead)
{
   OpenView();   // the manager mounts the VM's tree
   auto *vm = new zelitest::ReadLosingVM(hosttest::TheConsole().ctx, vmtest::kVM1, &dlgs, host.get());
   vmtest::VMHolder held(vm);
   SetExecState("poweredOn");
   ASSERT_TRUE(PumpUntil([&] { return vm->GetPowerOffState() == 1; }));
   const Glib::ustring offLabel = Label(vm, "PowerOffAction");
   EXPECT_TRUE(Sensitive(vm, "PowerOffAction"));
   EXPECT_TRUE(Sensitive(vm, "SnapshotSaveAction"));

   vm->LoseReads();
   int warned = log.Count("cannot be read");
   // Called directly, from the model's signals and from behind a Tarn callback.
   vm->UpdateActions();
   vm->UpdatePowerActions();
   vm->stateChangedSignal.emit();
   vm->powerTypeChangedSignal.emit();
   server->Set(V1("status"), "busy");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_GE(log.Count("cannot be read"), warned + 4);
   EXPECT_TRUE(Sensitive(vm, "PowerOffAction"));
   EXPECT_TRUE(Sensitive(vm, "SnapshotSaveAction"));
   EXPECT_EQ(Label(vm, "PowerOffAction"), offLabel);
   // A menu rebuild that cannot read its list still tells the window.
   int usbChanges = 0;
   vm->GetUIGroups()[ui::VM::USB_GROUP]->SignalChanged().connect([&] { usbChanges++; });
   vm->usbDevicesChangedSignal.emit();
   EXPECT_EQ(usbChanges, 1);
   vm->removableDevicesChangedSignal.emit();

   vm->RegainReads();
   vm->UpdateActions();
   EXPECT_FALSE(Sensitive(vm, "SnapshotSaveAction")) << "busy, once it can be read";
}

} // namespace
