/*
 * The VM view object over the scripted server's "Mail": its icons, what
 * its construction makes (groups, actions, status box, the plain record),
 * its change signal, what its end takes with it, and the team-network
 * models it keeps for the settings pages.
 */
#include <map>
#include <memory>

#include "zeliLinux/tests/vmViewTest.h"
#include "view/contentBox.h"
#include "view/uiGroup.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/vmStatus.h"
#include "zeliLinux/inventory/vmUsersDlg.h"
#include "zeliLinux/settings/zeliVm.h"

namespace {

using zelitest::VMViewWorld;

// An empty fixture, so these tests run under a suite name of their own with the world's server,
// manager and shell. The icon table below needs no VM and is a plain TEST; googletest does not let
// TEST and TEST_F share a suite, so it has another suite name.
struct ZeliVM : VMViewWorld {};

TEST(ZeliVMIcons, ByExecutionStateAndKind)
{
   // States 0, 1 and 2 pick the running, off and suspended icon. Legacy is tested before clone:
   // {1, true, true} gives "zeli_vm_legacy", not "zeli_vm_clone".
   const struct {
      int state;
      bool legacy, clone;
      const char *id;
   } cases[] = {
      {0, false, false, "zeli_vmlist_on"},         {1, false, false, "zeli_vm_off"},
      {2, false, false, "zeli_vmlist_suspend"},    {0, false, true, "zeli_vm_clone_on"},
      {1, false, true, "zeli_vm_clone"},           {2, false, true, "zeli_vm_clone_suspended"},
      {0, true, false, "zeli_vm_legacy_on"},       {1, true, true, "zeli_vm_legacy"},
      {2, true, true, "zeli_vm_legacy_suspended"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ui::VM::GetStateStockID(c.state, c.legacy, c.clone).get_string(), c.id)
         << c.state << c.legacy << c.clone;
   }
}

// The writes add up, and none is taken back. The clone entry is still there when version 7
// arrives, so the legacy icon that follows shows which kind wins; the suspend then changes only
// the state part of the name.
TEST_F(ZeliVM, TheIconFollowsTheModelLegacyBeforeClone)
{
   ui::VM *vm = OpenView();
   EXPECT_EQ(vm->GetStockID().get_string(), "zeli_vm_off");
   ServerSet(V1("snapshot/cloneOf/#1/cfgFile"), "/vms/base/base.ryx");
   EXPECT_EQ(vm->GetStockID().get_string(), "zeli_vm_clone");
   ServerSet(V1("ryx/cfgVersion"), "7");
   EXPECT_EQ(vm->GetStockID().get_string(), "zeli_vm_legacy");
   SetExecState("suspended");
   EXPECT_EQ(vm->GetStockID().get_string(), "zeli_vm_legacy_suspended");
}

TEST_F(ZeliVM, ConstructionMakesTheGroupsActionsAndStatusBox)
{
   ui::VM *vm = OpenView();
   std::vector<std::string> names;
   for (const auto &g : vm->GetActionGroups()) {
      names.push_back(g->get_name());
   }
   // The order counts as well as the names, because callers pick a group by its index, as with
   // VM_GROUP below.
   EXPECT_EQ(names, (std::vector<std::string>{"RemDev Actions", "USB Actions", "Snapshot Actions", "VMActions"}));
   ASSERT_EQ(vm->GetUIGroups().size(), 4u);
   EXPECT_TRUE(vm->GetUIGroups()[ui::VM::VM_GROUP]->GetEntries().empty());

   // Every action of the layouts, each accelerator once.
   const std::vector<std::string> all = {
      "VMDeleteAction", "VMUnregisterAction", "VMRemovableDevsAction", "VMScreenshotAction",
      "VMStartMovieCaptureAction", "VMStopMovieCaptureAction", "VMGrabInputAction", "VMSendCADAction",
      "ViewFullscreenAction", "VMInstallToolsAction", "VMUpgradeHardwareAction", "VMSettingsAction",
      "VMConnectedUsersAction", "PowerMenuAction", "PowerOnAction", "PowerOnOtherAction",
      "PowerOffAction", "PowerOffOtherAction", "PowerSuspendAction", "PowerSuspendOtherAction",
      "PowerResetAction", "PowerResetOtherAction", "VMCloneAction", "SnapshotMenuAction",
      "SnapshotManageAction", "SnapshotGotoMenuAction", "SnapshotSaveAction", "SnapshotRevertAction",
      "SnapshotRemoveAction", "VMForkAction", "HelpLogAction", "HelpConfigAction"};
   // The count includes hidden actions, and it fails when an action joins the group without being
   // added to the list above.
   EXPECT_EQ(vm->GetActionGroups()[ui::VM::VM_GROUP]->get_actions().size(), all.size());
   std::map<std::string, std::string> accels;
   for (const std::string &n : all) {
      Glib::RefPtr<Gtk::Action> a = Action(vm, n.c_str());
      if (!a) {
         continue;
      }
      GtkAccelKey key;
      // An action may have an accelerator path with no key bound to it; the zero key leaves those
      // out of the map.
      if (gtk_accel_map_lookup_entry(a->get_accel_path().c_str(), &key) && key.accel_key != 0) {
         // gtkmm's own name of a key is never freed.
         gchar *name = gtk_accelerator_name(key.accel_key, key.accel_mods);
         // emplace refuses a key that is already present, so a second action on Control+B, say,
         // fails here and is named, while the map keeps the first.
         EXPECT_TRUE(accels.emplace(name, n).second) << n << " shares " << name;
         g_free(name);
      }
   }
   std::map<std::string, std::string> want;
   for (const auto &w : std::vector<std::pair<const char *, const char *>>{
           {"<control>g", "VMGrabInputAction"}, {"<control><alt>Return", "ViewFullscreenAction"},
           {"<control>d", "VMSettingsAction"},  {"<control>b", "PowerOnAction"},
           {"<control>e", "PowerOffAction"},    {"<control>z", "PowerSuspendAction"},
           {"<control>r", "PowerResetAction"},  {"<control>m", "SnapshotManageAction"}}) {
      // The wanted keys take the same way through GTK's parser and namer as the found ones, so
      // both maps spell modifiers alike and compare as plain strings.
      guint keyval;
      GdkModifierType mods;
      gtk_accelerator_parse(w.first, &keyval, &mods);
      gchar *name = gtk_accelerator_name(keyval, mods);
      want[name] = w.second;
      g_free(name);
   }
   // Whole maps are compared, so an accelerator on an action that should have none fails too.
   EXPECT_EQ(accels, want);
   EXPECT_FALSE(Action(vm, "VMCloneAction")->get_visible());
   EXPECT_FALSE(Action(vm, "SnapshotManageAction")->get_visible());
   EXPECT_FALSE(Action(vm, "VMForkAction")->get_visible()) << "vmfork.enable is not set";
   EXPECT_TRUE(Action(vm, "SnapshotSaveAction")->get_is_important());
   EXPECT_EQ(Action(vm, "SnapshotRevertAction")->property_short_label().get_value(), "Revert");

   // The status line, then the movie indicator, the background jobs and the lights, framed.
   std::vector<Gtk::Widget *> items = vm->GetStatusBox().get_children();
   ASSERT_EQ(items.size(), 4u);
   EXPECT_NE(dynamic_cast<Gtk::Frame *>(items[0]), nullptr);
   for (size_t i = 1; i < items.size(); i++) {
      EXPECT_NE(dynamic_cast<view::ContentBox *>(items[i]), nullptr) << i;
   }

   // The plain record has the name from the start and follows it.
   EXPECT_EQ(vm->GetZELIVm()->path, vm->GetPath());
   EXPECT_STREQ(vm->GetZELIVm()->name, "Mail");
   ServerSet(V1("ryx/cfgState/val/name"), "Mail_2");
   EXPECT_STREQ(vm->GetZELIVm()->name, "Mail_2");
}

TEST_F(ZeliVM, TheStatusLineShowsTheMostRelevantMessage)
{
   ui::VM *vm = OpenView();
   VmStatus *status = nullptr;
   // The status line is a C widget somewhere inside the box, so it is found by its GObject type
   // and not by its position.
   uitest::ForEachWidget(GTK_WIDGET(vm->GetStatusBox().gobj()), [&](GtkWidget *w) {
      if (VM_IS_STATUS(w)) {
         status = VM_STATUS(w);
      }
   });
   ASSERT_NE(status, nullptr);
   EXPECT_STREQ(VmStatus_GetText(status), "");
   SetExecState("poweredOn");
   EXPECT_STREQ(VmStatus_GetText(status), "You do not have Qarsen Tools installed.");
   EXPECT_TRUE(VmStatus_HasIcon(status));
   // With the tools reported as "ok" their warning goes and the line is empty again, so the
   // message written next is the only one to show. That one comes without an icon.
   ServerSet(V1("ryx/guestTools/versionStatus"), "ok");
   EXPECT_STREQ(VmStatus_GetText(status), "");
   ServerSet(V1("msg/status/#1/text"), "The disk is almost full.");
   EXPECT_STREQ(VmStatus_GetText(status), "The disk is almost full.");
   EXPECT_FALSE(VmStatus_HasIcon(status));
}

TEST_F(ZeliVM, ChangedComesOncePerStateAndVersionChange)
{
   ui::VM *vm = OpenView();
   // Counted where the view's end (its tree unmounted) may still change it.
   auto changes = std::make_shared<int>(0);
   // The slot holds its own share of the counter, so an emission after the body has returned still
   // writes to live memory.
   vm->changed.connect([changes] { (*changes)++; });
   SetExecState("poweredOn");
   EXPECT_EQ(*changes, 1);
   ServerSet(V1("ryx/cfgVersion"), "7");
   EXPECT_EQ(*changes, 2);
   // The count runs on from the steps before: 1 for the state, 2 for the version, and still 2
   // after a write to the notes.
   ServerSet(V1("ryx/cfgState/val/annotation"), "nothing of the kind");
   EXPECT_EQ(*changes, 2);
}

TEST_F(ZeliVM, ItsEndEmptiesItsMenusAndTakesItsSettingsButNotItsUsersDialog)
{
   ui::VM *vm = OpenView();
   vm->SetDlgMgr(&shell->window);
   shell->Show();
   SetExecState("poweredOn");
   vm->ShowSettingsDlg("");
   vm->ShowConnectedUsers();
   ASSERT_NE(vm->GetSettingsDlg(), nullptr);
   ASSERT_NE(vm->GetUsersDlg(), nullptr);
   ui::VMUsersDlg *users = vm->GetUsersDlg();
   int settingsGone = 0, usersGone = 0;
   vm->GetSettingsDlg()->destroyed.connect([&] { settingsGone++; });
   users->destroyed.connect([&] { usersGone++; });

   // These copies hold references to the groups, which can therefore still be examined once the VM
   // object is gone.
   std::vector<Glib::RefPtr<view::UIGroup>> ui = vm->GetUIGroups();
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> groups = vm->GetActionGroups();
   // Gives this group an entry for the VM's end to remove. It is added before the slots are
   // connected, so the addition itself is not counted.
   ui[ui::VM::REMDEV_GROUP]->AddUI("/", "SomePopup", "", Gtk::UI_MANAGER_POPUP);
   std::vector<int> announced(4, 0);
   for (int i = 0; i < 4; i++) {
      // The index is captured by value, since the loop variable changes and is gone when the
      // signals come.
      ui[i]->SignalChanged().connect([&announced, i] { announced[i]++; });
   }
   vm->SetDlgMgr(Mgr().GetDlgMgr());
   Close(vm);
   // The checks below mean something only if that was the last use. From here on vm must not be
   // touched.
   ASSERT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);

   EXPECT_EQ(settingsGone, 1);
   EXPECT_EQ(usersGone, 0);
   // The first three groups each announce their emptying once, however many entries they had; the
   // fourth announces nothing.
   EXPECT_EQ(announced, (std::vector<int>{1, 1, 1, 0}));
   for (int i = 0; i < 3; i++) {
      EXPECT_TRUE(ui[i]->GetEntries().empty()) << i;
   }
   for (const auto &g : groups) {
      EXPECT_FALSE(g->get_sensitive()) << g->get_name();
   }
   // The users dialog lives on, and goes its own way.
   users->Refresh();
   // The click ends the dialog while the counters its slots refer to are still in scope; the
   // pointer is dead afterwards.
   zelitest::Click(users, "OK");
   EXPECT_EQ(usersGone, 1);
}

TEST_F(ZeliVM, TheTeamNetworkModelStaysInTheProcess)
{
   ui::VM *vm = OpenView();
   // A copy of the path, because the last lookup comes after the VM object has gone.
   std::string path = vm->GetPath();
   Gtk::TreeModelColumnRecord cols;
   Gtk::TreeModelColumn<Glib::ustring> text;
   cols.add(text);
   Glib::RefPtr<Gtk::ListStore> model = Gtk::ListStore::create(cols);
   EXPECT_FALSE(ui::VM::FindPvnModel(path));
   vm->PublishPvnModel(model);
   // The very same object comes back, not a copy of its rows.
   EXPECT_EQ(ui::VM::FindPvnModel(path), Glib::RefPtr<Glib::Object>(model));
   EXPECT_FALSE(ui::VM::FindPvnModel(vmtest::kVM2));
   // Nothing reaches the tree, where any writer could put an address.
   EXPECT_EQ(Read(V1("pvnModel/")), "<error>");
   Close(vm);
   // The local reference still keeps the model alive, so an empty result means that the VM's end
   // removed the entry, not that the model died.
   EXPECT_FALSE(ui::VM::FindPvnModel(path));
}

} // namespace
