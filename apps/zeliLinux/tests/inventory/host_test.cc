/*
 * The console's hosts.  A server host over a connection of its own to the
 * scripted server: its VMs open from the inventory and are announced with
 * the options of the request, its inventory store lists them, and its
 * indicator and actions.  The open road of a path on the local host
 * services (a real directory listing), its error report, and teams.
 */
#include <fstream>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/registeredStore.h"
#include "zeliLinux/inventory/serverHost.h"

namespace {

using hosttest::TheConsole;
using vmtest::kHost1;
using zelitest::RecordingHost;
using zelitest::ServerHostWorld;

struct Opened {
   cui::VM *vm = nullptr;
   bool newly = false;
   ui::OpenOptions options;
   int signals = 0;
   int slots = 0;
};

TEST_F(ServerHostWorld, AnInventoryVMOpensAndIsAnnouncedWithTheOptions)
{
   Opened heard;
   host->vmOpened.connect([&](cui::VM *vm, bool newly, const ui::OpenOptions &o) {
      heard.vm = vm;
      heard.newly = newly;
      heard.options = o;
      heard.signals++;
   });
   cuitest::ErrorLog error;
   ui::OpenOptions options;
   options.pin = true;
   options.powerOn = true;
   auto slot = [&](cui::VM *, bool) { heard.slots++; };

   host->OpenVM("/vms/vm1/vm1.ryx", "", error.Slot(), slot, ui::Host::TeamSlot(), options);
   ASSERT_TRUE(PumpUntil([&] { return heard.signals > 0 || error.calls > 0; }));
   ASSERT_EQ(error.calls, 0) << error.text;
   ASSERT_NE(heard.vm, nullptr);
   vmtest::VMHolder vm(heard.vm);
   EXPECT_EQ(heard.vm->GetPath(), "/vm/#1/");
   EXPECT_TRUE(heard.newly);
   EXPECT_EQ(heard.slots, 1);
   EXPECT_TRUE(heard.options.pin);
   EXPECT_FALSE(heard.options.replaceUnpinned);
   EXPECT_FALSE(heard.options.show);
   EXPECT_TRUE(heard.options.powerOn);

   // By its Tarn path, a second use of the same VM.
   options = ui::OpenOptions();
   options.show = true;
   host->OpenVM("", "/vm/#1/", error.Slot(), slot, ui::Host::TeamSlot(), options);
   ASSERT_TRUE(PumpUntil([&] { return heard.signals > 1 || error.calls > 0; }));
   EXPECT_EQ(error.calls, 0) << error.text;
   EXPECT_FALSE(heard.newly);
   EXPECT_TRUE(heard.options.show);
   EXPECT_FALSE(heard.options.pin);
   EXPECT_EQ(cui::GetVMMgr()->GetUseCount(heard.vm), 2u);
   Close(heard.vm);
   Close(heard.vm);
}

TEST_F(ServerHostWorld, AConfigurationOutsideTheInventoryIsRefused)
{
   int signals = 0;
   host->vmOpened.connect([&](cui::VM *, bool, const ui::OpenOptions &) { signals++; });
   cuitest::ErrorLog error;
   host->OpenVM("/vms/other.ryx", "", error.Slot(), ui::Host::VMSlot(), ui::Host::TeamSlot(), ui::OpenOptions());
   ASSERT_EQ(error.calls, 1);
   EXPECT_FALSE(error.cancelled);
   EXPECT_EQ(error.text, "Virtual machine \"/vms/other.ryx\" is not in the inventory");
   EXPECT_EQ(signals, 0);
}

TEST_F(ServerHostWorld, ItsStoreListsTheInventoryAndFollowsIt)
{
   Glib::RefPtr<ui::favouritesTypes::BaseStore> store = host->GetStore();
   EXPECT_FALSE(store->IsEditable());
   auto names = [&] {
      std::vector<std::string> out;
      for (const Gtk::TreeRow &row : store->children()) {
         Glib::RefPtr<ui::favouritesTypes::Record> r = store->GetRecord(row);
         out.push_back(r->GetName() + " " + r->GetCfgPath() + " " + std::string(r->GetIcon()));
      }
      return out;
   };
   // Read when made, before anything changed.
   EXPECT_EQ(names(), (std::vector<std::string>{"vm1 /vms/vm1/vm1.ryx zeli_vm_off",
                                                "vm2 /vms/vm2/vm2.ryx zeli_vm_off"}));
   EXPECT_TRUE(store->ContainsPath("/vms/vm2/vm2.ryx"));
   // The base store takes no records.
   EXPECT_FALSE(store->AddRecord(ui::favouritesTypes::FolderRecord::create("x"), Gtk::TreeIter()));

   int reloads = 0;
   store->reloaded.connect([&] { reloads++; });
   // A VM registered on the server joins the list at its entry's place.
   std::string item = "/host2/#1/vms/list/#3/";
   ServerSet(item + "name/", "vm3");
   ServerSet(item + "cfgPath/", "/vms/vm3/vm3.ryx");
   ServerSet(item + "execState/", "suspended");
   ServerSet("/host2/#1/vms/registeredvms/#3/", item);
   ASSERT_TRUE(PumpUntil([&] { return reloads > 0 && names().size() == 3; }));
   EXPECT_EQ(names()[2], "vm3 /vms/vm3/vm3.ryx zeli_vmlist_suspend");
}

/* The store's rows as "name icon". */
std::vector<std::string> RowsOf(const Glib::RefPtr<ui::favouritesTypes::BaseStore> &store)
{
   std::vector<std::string> out;
   for (const Gtk::TreeRow &row : store->children()) {
      Glib::ustring name = row[store->GetColumns().name], icon = row[store->GetColumns().icon];
      out.push_back(name + " " + icon);
   }
   return out;
}

TEST_F(ServerHostWorld, AnOpenVMKeepsItsLiveNameAndIconAcrossARebuild)
{
   cui::VM *opened = nullptr;
   cuitest::ErrorLog error;
   host->OpenVM("/vms/vm1/vm1.ryx", "", error.Slot(), [&](cui::VM *vm, bool) { opened = vm; },
                ui::Host::TeamSlot(), ui::OpenOptions());
   ASSERT_TRUE(PumpUntil([&] { return opened != nullptr || error.calls > 0; }));
   ASSERT_NE(opened, nullptr) << error.text;
   vmtest::VMHolder vm(opened);
   Glib::RefPtr<ui::favouritesTypes::BaseStore> store = host->GetStore();
   int reloads = 0;
   store->reloaded.connect([&] { reloads++; });

   // The open VM tells another name and state than its inventory entry.
   ServerSet("/vm/#1/ryx/cfgState/val/name/", "Build server");
   ServerSet("/vm/#1/ryx/execState/val/", "poweredOn");
   ASSERT_TRUE(PumpUntil([&] { return RowsOf(store).size() == 2 && RowsOf(store)[0] == "Build server zeli_vmlist_on"; }))
      << ::testing::PrintToString(RowsOf(store));
   EXPECT_EQ(RowsOf(store)[1], "vm2 zeli_vm_off");

   // A rebuild makes new records: the open VM's row still follows the VM.
   reloads = 0;
   std::string item = "/host2/#1/vms/list/#3/";
   ServerSet(item + "name/", "vm3");
   ServerSet(item + "cfgPath/", "/vms/vm3/vm3.ryx");
   ServerSet("/host2/#1/vms/registeredvms/#3/", item);
   ASSERT_TRUE(PumpUntil([&] { return reloads > 0 && RowsOf(store).size() == 3; }));
   EXPECT_EQ(RowsOf(store), (std::vector<std::string>{"Build server zeli_vmlist_on", "vm2 zeli_vm_off",
                                                      "vm3 zeli_vm_off"}));
   // And after the rebuild it follows later changes too.
   ServerSet("/vm/#1/ryx/execState/val/", "suspended");
   EXPECT_TRUE(PumpUntil([&] { return RowsOf(store)[0] == "Build server zeli_vmlist_suspend"; }))
      << ::testing::PrintToString(RowsOf(store));
   Close(opened);
}

/* The changes of one loop turn make one rebuild; an explicit refresh runs at once and drops it. */
TEST_F(ServerHostWorld, ChangesOfOneLoopTurnRebuildTheStoreOnce)
{
   Glib::RefPtr<ui::RegisteredStore> store = Glib::RefPtr<ui::RegisteredStore>::cast_dynamic(host->GetStore());
   ASSERT_TRUE(store);
   ASSERT_TRUE(server->PumpIdle());
   int reloads = 0;
   store->reloaded.connect([&] { reloads++; });
   for (int i = 0; i < 20; i++) {
      host->registeredVMsChangedSignal.emit();
   }
   EXPECT_EQ(reloads, 0) << "not inside the change";
   EXPECT_TRUE(PumpUntil([&] { return reloads > 0; }));
   uitest::Drain();
   EXPECT_EQ(reloads, 1);
   EXPECT_EQ(store->children().size(), 2u);

   host->registeredVMsChangedSignal.emit();
   store->Refresh();
   EXPECT_EQ(reloads, 2);
   uitest::Drain();
   EXPECT_EQ(reloads, 2);
}

TEST_F(ServerHostWorld, IndicatorAndActions)
{
   Gtk::Frame *frame = dynamic_cast<Gtk::Frame *>(&host->GetStatusWidget());
   ASSERT_NE(frame, nullptr);
   Gtk::Box *box = dynamic_cast<Gtk::Box *>(frame->get_child());
   ASSERT_NE(box, nullptr);
   std::vector<Gtk::Widget *> kids = box->get_children();
   ASSERT_EQ(kids.size(), 2u);
   // A connection to the console's own machine is no remote host.
   EXPECT_EQ(dynamic_cast<Gtk::Label *>(kids[0])->get_text(), "Local host");

   Glib::RefPtr<view::ActionGroup> group = host->GetActionGroup();
   EXPECT_EQ(group->get_name(), "Host Actions");
   const struct {
      const char *name;
      bool visible;
   } actions[] = {{"HostSettingsAction", true}, {"HelpTopicsAction", true}, {"TipAction", true},
                  {"OpenAction", true},         {"NewVMAction", true},      {"ListNewVMAction", true},
                  {"NewTeamAction", false},     {"ListNewTeamAction", false}};
   for (const auto &a : actions) {
      Glib::RefPtr<Gtk::Action> action = group->get_action(a.name);
      ASSERT_TRUE(action) << a.name;
      EXPECT_EQ(action->get_visible(), a.visible) << a.name;
   }
   EXPECT_EQ(group->get_actions().size(), 8u);
   // A server offers its open dialog.
   EXPECT_TRUE(group->get_action("OpenAction")->is_sensitive());
   EXPECT_EQ(group->get_action("NewVMAction")->property_short_label().get_value(), "New");

   // The host goes with its connection and leaves its actions insensitive; a view may
   // still hold its store, which then has no host.
   Glib::RefPtr<ui::RegisteredStore> store = Glib::RefPtr<ui::RegisteredStore>::cast_dynamic(host->GetStore());
   ASSERT_TRUE(store);
   link.Close();
   EXPECT_EQ(host, nullptr);
   EXPECT_FALSE(group->get_action("TipAction")->is_sensitive());
   EXPECT_EQ(store->GetHost(), nullptr);
   store->Refresh();
   EXPECT_EQ(store->children().size(), 0u);
}

/* Each action follows its own capability of the host, read when the host is made. */
TEST_F(ServerHostWorld, ActionSensitivityFollowsTheCapabilities)
{
   const struct {
      const char *editSettings, *newVM, *uiVersion;
      bool settings, create, tip;
   } cases[] = {
      {"1", "1", "6", true, true, true},
      {"0", "1", "5", false, true, false},
      {"1", "0", "6", true, false, true},
   };
   for (const auto &c : cases) {
      ServerSet("/host2/#1/remoteCaps/editSettings/", c.editSettings);
      ServerSet("/host2/#1/remoteCaps/newVM/", c.newVM);
      ServerSet("/host2/#1/setup/product/uiVersion/", c.uiVersion);
      RecordingHost view(&dlgs, vmtest::kHost1);
      Glib::RefPtr<view::ActionGroup> group = view.GetActionGroup();
      std::string what = std::string(c.editSettings) + c.newVM + c.uiVersion;
      EXPECT_EQ(group->get_action("HostSettingsAction")->is_sensitive(), c.settings) << what;
      EXPECT_EQ(group->get_action("NewVMAction")->is_sensitive(), c.create) << what;
      EXPECT_EQ(group->get_action("ListNewVMAction")->is_sensitive(), c.create) << what;
      EXPECT_EQ(group->get_action("TipAction")->is_sensitive(), c.tip) << what;
      for (const char *always : {"HelpTopicsAction", "OpenAction"}) {
         EXPECT_TRUE(group->get_action(always)->is_sensitive()) << always << " " << what;
      }
   }
}

/* The local host services list real directories. */
struct PathOpens : ::testing::Test {
   peers::TempDir dir;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<RecordingHost> host;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      cuitest::AppCtx() = TheConsole().ctx;
      host.reset(new RecordingHost(&dlgs, TheConsole().localRoot));
   }
   void TearDown() override
   {
      host.reset();
      cuitest::AppCtx() = tarn::CtxRef();
   }

   void Touch(const std::string &name) { std::ofstream(dir / name) << "x"; }

   /* What one Open did: the path opened, or the error's text. */
   std::string Open(const std::string &path)
   {
      host->opens.clear();
      cuitest::ErrorLog error;
      host->Open(path, error.Slot(), ui::Host::VMSlot(), ui::Host::TeamSlot(), ui::OpenOptions());
      EXPECT_TRUE(uitest::PumpUntil([&] { return !host->opens.empty() || error.calls > 0; }, 5000));
      if (error.calls > 0) {
         return "error: " + error.text;
      }
      return host->opens.empty() ? "nothing" : host->opens[0].cfgPath;
   }
};

TEST_F(PathOpens, ADirectoryOpensItsOneConfigurationFile)
{
   Touch("a.ryx");
   Touch("notes.txt");
   Touch("b.RYX");   // the scan is case-sensitive
   mkdir((dir / "sub.ryxdir").c_str(), 0700);
   EXPECT_EQ(Open(dir.path), dir / "a.ryx");
   EXPECT_EQ(Open(dir.path + "/"), dir / "a.ryx") << "one separator between directory and name";

   Touch(".rytm");   // a name of the extension alone counts
   std::string several = Open(dir.path);
   EXPECT_NE(several.find("contains multiple Virtual Machine or Team configuration files"), std::string::npos)
      << several;

   // A file is opened as it is, and so is a path with nothing there (the open reports).
   EXPECT_EQ(Open(dir / "a.ryx"), dir / "a.ryx");
   EXPECT_EQ(Open(dir / "missing.ryx"), dir / "missing.ryx");
}

/* Only the configuration file of a VM's or a team's directory counts, whatever else the listing holds. */
TEST_F(PathOpens, AVMOrTeamDirectoryOpensItsConfigurationWithOrWithoutATrailingSeparator)
{
   const struct {
      std::vector<const char *> files;
      const char *opened;
   } cases[] = {
      {{"vm.ryx", "vm.rydk", "vm-s001.rydk", "vm.ryss", "vm-Snapshot1.rysn"}, "vm.ryx"},
      {{"team.rytm", "team.rytmx", "notes.ry"}, "team.rytm"},
   };
   for (const auto &c : cases) {
      peers::TempDir vmDir;
      for (const char *f : c.files) {
         std::ofstream(vmDir / f) << "x";
      }
      EXPECT_EQ(Open(vmDir.path), vmDir / c.opened);
      EXPECT_EQ(Open(vmDir.path + "/"), vmDir / c.opened);
   }
}

TEST_F(PathOpens, AFileIsNotListedAsADirectory)
{
   peers::LogCapture log;
   Touch("a.ryx");
   EXPECT_EQ(Open(dir / "a.ryx"), dir / "a.ryx");
   EXPECT_EQ(log.Count("op/ls/"), 0) << log.Text();
   EXPECT_EQ(log.Count("VMHSCbUtilFileLs failed"), 0) << log.Text();
   EXPECT_EQ(Open(dir.path), dir / "a.ryx") << "a directory still is";
}

TEST_F(PathOpens, ADirectoryWithoutConfigurationFile)
{
   Touch("readme");
   EXPECT_EQ(Open(dir.path), "error: The directory '" + dir.path +
                                "' does not contain a Virtual Machine or Team configuration file");
}

TEST_F(PathOpens, OpenErrorsTellThePathOnceAndReenableTheWidget)
{
   Gtk::Button widget;
   const struct {
      bool cancelled;
      const char *error;
      const char *shown;   // "" for nothing shown
   } cases[] = {
      {false, "Disk full", "Unable to open \"/vms/a.ryx\": Disk full."},
      {false, "Cannot read /vms/a.ryx", "Unable to open: Cannot read /vms/a.ryx."},
      // A reason that ends its sentence itself, as the host services' texts do, keeps its own stop.
      {false, "File \"/vms/a.ryx\" line 1: Syntax error.\n", "Unable to open: File \"/vms/a.ryx\" line 1: Syntax error."},
      {false, "Is it there?  ", "Unable to open \"/vms/a.ryx\": Is it there?"},
      {false, "\n", "Unable to open \"/vms/a.ryx\"."},
      {true, "Operation cancelled", ""},
   };
   for (const auto &c : cases) {
      widget.set_sensitive(false);
      size_t before = dlgs.Count();
      host->OnOpenError(c.cancelled, cui::Error(c.error), &widget, "/vms/a.ryx");
      EXPECT_TRUE(widget.is_sensitive()) << c.error;
      if (*c.shown == '\0') {
         EXPECT_EQ(dlgs.Count(), before) << c.error;
      } else {
         ASSERT_EQ(dlgs.Count(), before + 1) << c.error;
         EXPECT_EQ(dlgs.KindOf(before), peers::RecordedDlg::ERROR);
         EXPECT_EQ(dlgs.TextOf(before), c.shown);
      }
   }
}

TEST_F(PathOpens, TeamsDoNotOpenAndSaySo)
{
   cuitest::ErrorLog error;
   int opened = 0;
   host->teamOpened.connect([&](cui::Team *, bool, const ui::OpenOptions &) { opened++; });
   host->OpenTeam("/teams/t.rytm", error.Slot(), ui::Host::TeamSlot(), ui::OpenOptions());
   ASSERT_TRUE(uitest::PumpUntil([&] { return error.calls > 0; }, 2000));
   EXPECT_FALSE(error.cancelled);
   EXPECT_EQ(error.text, "Teams cannot be opened in this console.");
   EXPECT_EQ(opened, 0);
   EXPECT_EQ(cui::GetTeamMgr()->FindTeam("/teams/t.rytm"), nullptr);
}

} // namespace
