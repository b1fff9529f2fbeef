/*
 * What a VM's own actions start, over the scripted server's "Mail" in its
 * tab: one power operation per click of a toggle, the power-on request
 * only for power-on, reset through its confirmation, the texts of failed
 * operations, and the settings and connected-users dialogs, one of each
 * per VM.
 */
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/inventory/vmUsersDlg.h"

namespace {

using zelitest::Shows;
using zelitest::VMViewWorld;

struct ZeliVMOps : VMViewWorld {
   ui::VM *vm = nullptr;
   ui::VMTab *tab = nullptr;
   int poweringOn = 0;

   void OpenInTab()
   {
      vm = OpenView();
      tab = AddTab(vm);
      shell->Show();
      vm->signal_poweringOn().connect([this] { poweringOn++; });
   }

   /* The power commands the server saw, as "op softOption". */
   std::vector<std::string> PowerOps()
   {
      std::vector<std::string> out;
      for (const peers::SeenOp &op : SeenBelowPath(V1("cmd/"))) {
         // The summary asks for the picture of a suspended VM.
         if (op.op == "getScreenshot") {
            continue;
         }
         auto soft = op.values.find("op/" + op.op + "/in/softOption/");
         out.push_back(op.op + " " + (soft != op.values.end() ? soft->second : "?"));
      }
      return out;
   }

   /* Activates an action as its menu item or tool button would. */
   void Activate(const char *name) { gtk_action_activate(Action(vm, name)->gobj()); }

   std::vector<lui::Dlg *> Dlgs() { return zelitest::DlgsOf(*tab); }
};

TEST_F(ZeliVMOps, AClickStartsOneOperationAndOnlyPowerOnAsksForThePin)
{
   OpenInTab();
   auto on = Glib::RefPtr<ui::PowerAction>::cast_dynamic(Action(vm, "PowerOnAction"));
   ASSERT_EQ(on->GetState(), 1);
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("PowerOnAction");
   // The toggle follows the model until the operation changes its state.
   EXPECT_FALSE(on->get_active());
   EXPECT_EQ(poweringOn, 1);
   ASSERT_TRUE(PumpUntil([&] { return PowerOps().size() == 1 && server->NumRunning() == 0; }));
   EXPECT_EQ(PowerOps(), (std::vector<std::string>{"powerOn hard"}));
   SetExecState("poweredOn");
   EXPECT_EQ(on->GetState(), 3);
   EXPECT_TRUE(on->get_active());

   // Reset asks, and a declined question shows nothing and pins nothing.
   Activate("PowerResetAction");
   std::vector<lui::Dlg *> asked = Dlgs();
   ASSERT_EQ(asked.size(), 1u);
   zelitest::Click(asked[0], "Cancel");
   EXPECT_TRUE(Dlgs().empty());
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("PowerResetOtherAction");
   asked = Dlgs();
   ASSERT_EQ(asked.size(), 1u);
   zelitest::Click(asked[0], "OK");
   ASSERT_TRUE(PumpUntil([&] { return PowerOps().size() == 2 && server->NumRunning() == 0; }));
   EXPECT_EQ(PowerOps().back(), "reset soft") << "the other kind than the configured hard";
   EXPECT_EQ(poweringOn, 1);
   EXPECT_TRUE(Dlgs().empty());

   // Suspended, the other power-on resumes and asks for the pin too.
   SetExecState("suspended");
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("PowerOnOtherAction");
   ASSERT_TRUE(PumpUntil([&] { return PowerOps().size() == 3 && server->NumRunning() == 0; }));
   EXPECT_EQ(PowerOps().back(), "resume soft");
   EXPECT_EQ(poweringOn, 2);
}

TEST_F(ZeliVMOps, AFailedPowerOperationIsShownACancelledOneIsNot)
{
   OpenInTab();
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("the host refused"));
   Activate("PowerOnAction");
   ASSERT_TRUE(PumpUntil([&] { return !Dlgs().empty(); }));
   std::vector<lui::Dlg *> shown = Dlgs();
   ASSERT_EQ(shown.size(), 1u);
   std::vector<std::string> texts = zelitest::TextsOf(shown[0]);
   bool found = false;
   for (const std::string &t : texts) {
      found = found || (t.find("Unable to change virtual machine power state: ") == 0 &&
                        t.find("the host refused") != std::string::npos && t.back() == '.');
   }
   EXPECT_TRUE(found) << ::testing::PrintToString(texts);
   delete shown[0];
   // A reason that ends its own sentence gets no second full stop.
   vm->OnPowerOpError(false, cui::Error("Make sure you may access the directories for temporary files.\n"));
   shown = Dlgs();
   ASSERT_EQ(shown.size(), 1u);
   texts = zelitest::TextsOf(shown[0]);
   EXPECT_NE(std::find(texts.begin(), texts.end(),
                       "Unable to change virtual machine power state: Make sure you may access the directories "
                       "for temporary files."),
             texts.end())
      << ::testing::PrintToString(texts);
   delete shown[0];
   vm->OnPowerOpError(true, cui::Error("Operation cancelled."));
   EXPECT_TRUE(Dlgs().empty());
}

TEST_F(ZeliVMOps, OneSettingsDialogPerVMSelectingTheDevicesAskedFor)
{
   OpenInTab();
   int edits = vm->GetEditCount();
   vm->ShowSettingsDlg("");
   ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
   ASSERT_NE(dlg, nullptr);
   EXPECT_EQ(Dlgs().size(), 1u);
   EXPECT_EQ(vm->GetEditCount(), edits + 1);
   EXPECT_EQ(dlg->get_title(), "Virtual Machine Settings");
   EXPECT_EQ(dlg->GetSelectedDevice(), "");
   vm->ShowSettingsDlg("ide1:0");
   EXPECT_EQ(vm->GetSettingsDlg(), dlg);
   EXPECT_EQ(dlg->GetSelectedDevice(), "ide1:0");
   vm->ShowSettingsDlg("");
   EXPECT_EQ(dlg->GetSelectedDevice(), "ide1:0");
   Activate("VMSettingsAction");
   EXPECT_EQ(Dlgs().size(), 1u);
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-vm-settings");

   // Closed, the count is back; a second one opens at the device asked for.
   for (int round = 0; round < 2; round++) {
      zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      EXPECT_EQ(vm->GetSettingsDlg(), nullptr);
      EXPECT_EQ(vm->GetEditCount(), edits);
      vm->ShowSettingsDlg("floppy0");
      ASSERT_NE(vm->GetSettingsDlg(), nullptr);
      EXPECT_EQ(vm->GetSettingsDlg()->GetSelectedDevice(), "floppy0");
   }
   // OK commits through the VM's owner and closes once the command is done.
   zelitest::Click(vm->GetSettingsDlg(), "OK");
   EXPECT_TRUE(PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }));
   EXPECT_EQ(vm->GetEditCount(), edits);

   // Edited in its team's settings: refused, with the key ignored.
   vm->BeginEdit();
   vm->ShowSettingsDlg("floppy0");
   EXPECT_EQ(vm->GetSettingsDlg(), nullptr);
   EXPECT_EQ(vm->GetEditCount(), edits + 1);
   std::vector<lui::Dlg *> shown = Dlgs();
   ASSERT_EQ(shown.size(), 1u);
   EXPECT_TRUE(Shows(shown[0], "This virtual machine is already being edited as part of its team. "
                               "You must close the Team Settings dialog first"));
   delete shown[0];
   vm->EndEdit();
}

TEST_F(ZeliVMOps, TheConnectedUsersDialogIsPresentedAgainAndFollowsTheConnections)
{
   OpenInTab();
   ServerSet(V1("ryx/connections/#1/username"), "alice");
   ServerSet(V1("ryx/connections/#1/ipAddress"), "10.0.0.7");
   vm->ShowConnectedUsers();
   ui::VMUsersDlg *users = vm->GetUsersDlg();
   ASSERT_NE(users, nullptr);
   vm->ShowConnectedUsers();
   EXPECT_EQ(vm->GetUsersDlg(), users);
   EXPECT_EQ(Dlgs().size(), 1u);
   auto rows = [&] { return users->GetView().get_model()->children().size(); };
   EXPECT_EQ(rows(), 1u);
   ServerSet(V1("ryx/connections/#2/username"), "bob");
   EXPECT_TRUE(PumpUntil([&] { return rows() == 2u; }));
   uitest::Screenshot(GTK_WIDGET(users->Gtk::Window::gobj()), "zeli-vm-users");
   zelitest::Click(users, "OK");
   EXPECT_EQ(vm->GetUsersDlg(), nullptr);
}

} // namespace
