/*
 * A team that holds members and LAN segments, over the scripted server's
 * VMs: the team's Remove menu and segment list, its actions as its states
 * change, the settings refusal, the connection table, the summary and the
 * tab's Switch To menu and close checks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../lib/cui/tests/teamTest.h"
#include "dict/preference.h"
#include "lui/tests/guiWorld.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"

namespace {

// Both arrays share one index with the fixture's vms. The underscore in "web_server" is there for
// the menu labels, which have to double it.
const char *const kMemberPaths[] = {"/vm/#1/", "/vm/#2/", "/vm/#3/"};
const char *const kMemberNames[] = {"Mail", "web_server", "Database"};

/* A console team whose members, start-up orders, segments and states are the test's. */
struct MemberTeam : ui::Team {
   explicit MemberTeam(cui::Host *host, cui::DlgMgr *dlgs) : ui::Team(host, "/teams/office.rytm", dlgs, false)
   {
      configPath = "/teams/office.rytm";
   }
   bool IsValid() override { return true; }
   std::vector<cui::VM *> GetVMs() override { return vms; }
   // The index is returned as it was set, without a check against the list's size; only an empty
   // list gives -1.
   int GetActiveVMIndex() const override { return vms.empty() ? -1 : active; }
   // The request is noted but not carried out: active keeps its value, so a test can tell what was
   // asked for from what is current.
   void SetActiveVMIndex(int i) override { asked.push_back(i); }
   void GetVMConnections(cui::VM *vm, int *order, int *, int *) const override
   {
      // The order is left as the caller set it when the VM is not a member or has no entry in
      // orders. The other two outputs are not written at all.
      for (size_t i = 0; i < vms.size(); i++) {
         if (vms[i] == vm && i < orders.size()) {
            *order = orders[i];
         }
      }
   }
   void SetStates(int on, int off, int suspend, int reset, int power)
   {
      // All five states are stored before the single signal, so a listener never sees a mix of old
      // and new ones.
      powerOnState = on;
      powerOffState = off;
      suspendState = suspend;
      resetState = reset;
      powerState = power;
      powerStateChanged.emit();
   }
   // Borrowed pointers, copied from the fixture, which has to keep the VMs alive for as long as
   // the team uses them.
   std::vector<cui::VM *> vms;
   std::vector<int> orders;
   int active = 0;
   std::vector<int> asked;
   using cui::Team::displayName;
   using cui::Team::lanSegments;
};

/* The table, noting the member menus it would pop up. */
struct NotingTable : ui::TeamConnectionTable {
   using ui::TeamConnectionTable::TeamConnectionTable;
   int popUps = 0;
   void PopUpMemberMenu(guint, guint32) override { popUps++; }
   // Passes a row event straight to the handler, so a test needs no real mouse or key event.
   bool Event(RowEvent e, const Gtk::TreeIter &row) { return OnRowEvent(e, row, 0, 3); }
};

struct TeamMembers : guiworld::GuiWorld {
   std::vector<std::unique_ptr<vmtest::VMHolder>> holders;
   std::vector<ui::VM *> vms;
   std::unique_ptr<teamtest::KilnorSegments> kilnor;
   MemberTeam *team = nullptr;
   // Set by the team's destroyed signal. A tab that closes may delete the team, and TearDown must
   // not delete it a second time.
   bool teamGone = false;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = GuiWorld::Options();
      // Three VMs on the server, to match the three member paths.
      o.trees.vms = 3;
      return o;
   }

   void SetUp() override
   {
      GuiWorld::SetUp();
      // Without a display nothing below is created; TearDown checks the same flag before it cleans
      // up.
      if (!display) {
         return;
      }
      zelitest::UseConsoleIcons();
      for (int i = 0; i < 3; i++) {
         server->Set(std::string(kMemberPaths[i]) + "ryx/cfgState/val/name", kMemberNames[i]);
         server->Set(std::string(kMemberPaths[i]) + "ryx/execState/val", "poweredOff");
      }
      // The names and states have to be settled on the server before the console's VMs are made
      // over the same paths, hence two loops rather than one.
      ASSERT_TRUE(server->PumpIdle());
      for (int i = 0; i < 3; i++) {
         vms.push_back(new ui::VM(hosttest::TheConsole().ctx, kMemberPaths[i], &dlgs, host.get()));
         holders.emplace_back(new vmtest::VMHolder(vms.back()));
      }
      // The names reach the console through the main loop. The wait is for the VM created last.
      ASSERT_TRUE(uitest::PumpUntil([&] { return vms[2]->GetName() == kMemberNames[2]; }, 3000));
      kilnor.reset(new teamtest::KilnorSegments);
      team = new MemberTeam(host.get(), &dlgs);
      team->destroyed.connect([this] { teamGone = true; });
   }

   void TearDown() override
   {
      if (display) {
         // The team goes first, since it points to both the VMs and the segments. The holders and
         // segments follow, and the server and host of the base class come last.
         if (!teamGone) {
            delete team;
         }
         holders.clear();
         kilnor.reset();
      }
      GuiWorld::TearDown();
   }

   /* n members (orders as given, else list order) and the segments named. */
   void Fill(size_t n, const std::vector<std::string> &segments, std::vector<int> orders = {})
   {
      // n may be at most 3, the number of VMs the fixture made.
      team->vms.assign(vms.begin(), vms.begin() + n);
      if (orders.empty()) {
         for (size_t i = 0; i < n; i++) {
            // Default orders count up from zero: three members get 0, 1, 2 and so start in list
            // order.
            orders.push_back((int)i);
         }
      }
      team->orders = orders;
      team->lanSegments.clear();
      for (const std::string &s : segments) {
         team->lanSegments.push_back(kilnor->Add(s, -1, 0));
      }
      // Emitted once, after members, orders and segments are all in place, because listeners
      // rebuild from the team's data on this signal.
      team->changed.emit();
   }

   std::vector<std::string> RemoveItems()
   {
      std::vector<std::string> out;
      // Group 0 carries the Remove menu. An entry with an empty name is its separator.
      for (const auto &e : team->GetUIGroups()[0]->GetEntries()) {
         out.push_back(e.name);
      }
      return out;
   }

   std::string Label(int group, const std::string &action)
   {
      // The action must exist in the group: a missing name gives an empty reference, which this
      // would dereference.
      return team->GetActionGroups()[group]->get_action(action)->property_label().get_value();
   }
};

TEST_F(TeamMembers, TheRemoveMenuAndTheSegmentListFollowTheTeam)
{
   Fill(3, {"LAN 1", "Backbone"});
   EXPECT_EQ(RemoveItems(), (std::vector<std::string>{"RemoveVM0", "RemoveVM1", "RemoveVM2", "", "RemoveLAN0",
                                                       "RemoveLAN1"}));
   // Members are numbered from 1 and segments lettered from a, so member index 1 gets "_2." and
   // segment index 1 gets "_b.". The first underscore marks the mnemonic; one within a name is
   // doubled so that GTK shows it as a character.
   EXPECT_EQ(Label(0, "RemoveVM0Action"), "_1. Mail");
   EXPECT_EQ(Label(0, "RemoveVM1Action"), "_2. web__server");
   EXPECT_EQ(Label(0, "RemoveLAN1Action"), "_b. Backbone");
   EXPECT_EQ(team->GetActionGroups()[0]->get_action("RemoveVM2Action")->property_stock_id().get_value(),
             vms[2]->GetStockID());

   // Every member offers the team's segments on its adapter pages.
   Glib::RefPtr<Gtk::ListStore> store = team->GetLanSegmentStore();
   ASSERT_EQ(store->children().size(), 2u);
   const ui::Team::PvnColumnRecord &c = ui::Team::PvnColumns();
   EXPECT_EQ((Glib::ustring)store->children()[1][c.name], "Backbone");
   EXPECT_EQ((Glib::ustring)store->children()[1][c.pvnID], team->lanSegments[1]->GetPvnID());
   for (const char *path : kMemberPaths) {
      // Compares the objects themselves, not their contents: the three paths must lead to the
      // team's one store.
      EXPECT_EQ(ui::VM::FindPvnModel(path), Glib::RefPtr<Glib::Object>(store)) << path;
   }

   // Rebuilt on change: no members, one segment, the separator first.
   int changes = 0;
   team->GetUIGroups()[0]->SignalChanged().connect([&] { changes++; });
   Fill(0, {"Only"});
   EXPECT_EQ(changes, 1);
   // With no members the separator still precedes the segments. It disappears only when there are
   // no segments either, as the last check here shows.
   EXPECT_EQ(RemoveItems(), (std::vector<std::string>{"", "RemoveLAN0"}));
   EXPECT_FALSE(team->GetActionGroups()[0]->get_action("RemoveVM0Action"));
   // Read through the reference taken at the start, so the store is refilled in place and not
   // replaced; whoever already shows it sees the new rows.
   EXPECT_EQ(store->children().size(), 1u);
   Fill(0, {});
   EXPECT_TRUE(RemoveItems().empty());
}

TEST_F(TeamMembers, TheActionsFollowTheTeamsStates)
{
   Fill(2, {});
   const Glib::RefPtr<Gtk::ActionGroup> &g = team->GetActionGroups()[1];
   auto sensitive = [&](const char *name) { return g->get_action(name)->is_sensitive(); };
   auto tooltip = [&](const char *name) { return g->get_action(name)->property_tooltip().get_value(); };

   team->SetStates(1, 0, 0, 0, 1);
   EXPECT_TRUE(sensitive("TeamPowerOnAction"));
   EXPECT_EQ(Label(1, "TeamPowerOnAction"), "_Power On");
   EXPECT_EQ(tooltip("TeamPowerOnAction"), "Power on this team");
   EXPECT_TRUE(sensitive("TeamAddVMAction"));
   EXPECT_TRUE(team->GetActionGroups()[0]->get_sensitive());
   EXPECT_TRUE(sensitive("TeamDeleteAction"));
   EXPECT_TRUE(sensitive("VMDeleteAction"));

   // Suspended: power on is a resume.
   team->SetStates(1, 1, 3, 0, 2);
   EXPECT_EQ(Label(1, "TeamPowerOnAction"), "_Resume");
   EXPECT_EQ(tooltip("TeamPowerOnAction"), "Resume this team");
   EXPECT_TRUE(sensitive("TeamDeleteAction"));

   // Running: no deletion of the team.
   team->SetStates(3, 1, 1, 1, 0);
   EXPECT_FALSE(sensitive("TeamDeleteAction"));
   EXPECT_TRUE(sensitive("TeamSettingsAction"));

   // Powering off: nothing that edits or deletes.
   team->SetStates(0, 2, 0, 0, 0);
   for (const char *name : {"TeamAddNewVMAction", "TeamAddLANAction", "RemoveVMCurrentAction",
                            "TeamSettingsAction", "TeamDeleteAction", "VMDeleteAction"}) {
      EXPECT_FALSE(sensitive(name)) << name;
   }
   // The Remove menu's entries are switched off together, through their group.
   EXPECT_FALSE(team->GetActionGroups()[0]->get_sensitive());
   Glib::RefPtr<ui::PowerAction> off = Glib::RefPtr<ui::PowerAction>::cast_dynamic(g->get_action("TeamPowerOffAction"));
   // The action carries the state 2 passed as the second argument above, and its label follows
   // from it.
   EXPECT_EQ(off->GetState(), 2);
   EXPECT_EQ(off->property_label().get_value(), "Powering Off...");
}

TEST_F(TeamMembers, ASettingsDialogOfAMemberBlocksTheTeamsNamingTheFirst)
{
   Fill(3, {});
   vms[1]->BeginEdit();
   vms[2]->BeginEdit();
   // The count before the call is also the index of the next dialog: with 0 open before, the new
   // one is number 0 and the count becomes 1.
   size_t before = dlgs.Count();
   team->OnSettings();
   ASSERT_EQ(dlgs.Count(), before + 1);
   // Members 1 and 2 are both being edited; the message names the one earlier in the team's list.
   EXPECT_EQ(dlgs.TextOf(before), "The virtual machine \"web_server\" is already being edited. You must close "
                                  "its Settings dialog first");
   vms[1]->EndEdit();
   vms[2]->EndEdit();
}

TEST_F(TeamMembers, TheConnectionTable)
{
   // Mail starts at 2, web_server at 0 and Database at 1, so the rows should read web_server,
   // Database, Mail, which are members 1, 2, 0.
   Fill(3, {"LAN 1", "Backbone"}, {2, 0, 1});
   Gtk::Window window;
   NotingTable *table = Gtk::manage(new NotingTable(team));
   window.add(*table);
   window.show_all();
   // Two fixed columns and one per segment: 2 + 2 here, and just 2 after the team loses its
   // segments below.
   ASSERT_EQ(table->get_columns().size(), 4u);
   EXPECT_EQ(table->get_column(2)->get_title(), "LAN 1");
   EXPECT_EQ(table->get_column(3)->get_title(), "Backbone");

   // Start-up order, the member's position kept for the team.
   const ui::TeamConnectionTable::Columns &c = table->GetColumns();
   Gtk::TreeModel::Children rows = table->GetStore()->children();
   ASSERT_EQ(rows.size(), 3u);
   std::vector<unsigned> positions;
   for (const Gtk::TreeRow &r : rows) {
      positions.push_back(r[c.memberIndex]);
   }
   EXPECT_EQ(positions, (std::vector<unsigned>{1, 2, 0}));
   EXPECT_EQ((Glib::ustring)rows[0][c.name], "web_server");
   EXPECT_EQ((Glib::ustring)rows[0][c.stockID], vms[1]->GetStockID().get_string());

   // Selecting a row makes its member current; a pop-up on a row too, then the menu.
   team->asked.clear();
   table->get_selection()->select(rows[1]);
   // The second row is Database, whose member index is 2. The request has to carry that index, not
   // row number 1.
   EXPECT_EQ(team->asked, std::vector<int>{2});
   EXPECT_TRUE(table->Event(ui::TreeView::ROW_POPUP, rows[2]));
   EXPECT_EQ(team->asked, (std::vector<int>{2, 0}));
   EXPECT_EQ(table->popUps, 1);
   // On empty space: nothing.
   EXPECT_TRUE(table->Event(ui::TreeView::ROW_POPUP, Gtk::TreeIter()));
   EXPECT_EQ(table->popUps, 1);
   EXPECT_EQ(team->asked.size(), 2u);

   // The row's name follows the VM's.
   ServerSetIdle(std::string(kMemberPaths[1]) + "ryx/cfgState/val/name", "Web");
   vms[1]->nameChangedSignal.emit();
   EXPECT_EQ((Glib::ustring)rows[0][c.name], "Web");

   // A change of the team builds it again, with the rename action in the team's group.
   Fill(1, {});
   EXPECT_EQ(table->get_columns().size(), 2u);
   EXPECT_EQ(table->GetStore()->children().size(), 1u);
   EXPECT_TRUE(team->GetActionGroups()[0]->get_action("TeamVMRenameAction"));
}

TEST_F(TeamMembers, TheTabsSwitchToMenuGroupsAndCloseChecks)
{
   zelitest::Shell shell;
   Fill(3, {"LAN 1"});
   team->active = 1;
   team->displayName = "Office";
   team->changed.emit();
   team->SetStates(1, 0, 0, 0, 1);
   ui::TeamTab *tab = shell.tabs->AddTeamTab(team, nullptr, false, true);
   shell.window.set_default_size(720, 480);
   shell.Show();

   // One item per member, the current one active; previous and next around it.
   EXPECT_EQ(Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(shell.Action("SwitchToVM1Action"))->get_active(), true);
   EXPECT_EQ(shell.Action("SwitchToVM1Action")->property_label().get_value(), "_2. web__server");
   // Member 1 of three has a neighbour on either side, so both directions are available.
   EXPECT_TRUE(shell.Action("SwitchVMPrevAction")->is_sensitive());
   EXPECT_TRUE(shell.Action("SwitchVMNextAction")->is_sensitive());
   team->asked.clear();
   shell.Action("SwitchToVM2Action")->activate();
   EXPECT_EQ(team->asked, std::vector<int>{2});
   shell.Action("SwitchVMPrevAction")->activate();
   // Previous asks for 0, that is 1 - 1, and not for 1: the team only noted the earlier request
   // for member 2, so member 1 is still the active one.
   EXPECT_EQ(team->asked, (std::vector<int>{2, 0}));

   // The current member's groups follow the tab's and the team's (the model keeps the first current).
   EXPECT_EQ(tab->GetActionGroups().size(), 6u + vms[0]->GetActionGroups().size());
   EXPECT_EQ(tab->GetActionGroups().back(), vms[0]->GetActionGroups().back());
   EXPECT_EQ(tab->GetStatusWidget(), &vms[0]->GetStatusBox());
   int announced = 0;
   tab->groupsChanged.connect([&] { announced++; });
   // With the first member gone the next takes its place, and the tab must swap in that VM's
   // groups with a single announcement. Two members remain, at indexes 0 and 1, so the item for
   // index 2 has to vanish.
   team->vms.erase(team->vms.begin());
   team->membersChanged.emit();
   EXPECT_EQ(announced, 1);
   EXPECT_EQ(tab->GetActionGroups().back(), vms[1]->GetActionGroups().back());
   EXPECT_FALSE(shell.Action("SwitchToVM2Action"));

   // The summary: name and state.
   EXPECT_EQ(tab->GetSummary().GetStateLabel()->get_text(), "Mixed");
   team->SetStates(3, 1, 1, 1, 0);
   EXPECT_EQ(tab->GetSummary().GetStateLabel()->get_text(), "Powered On");
   EXPECT_EQ(tab->GetSummary().GetPathLabel()->get_text(), "/teams/office.rytm");
   uitest::Screenshot(GTK_WIDGET(shell.window.gobj()), "zeli-team-tab-members");

   // Busy: refused with a warning; the tab stays.
   int refusals = 0;
   bool cancelled = false;
   // Counts the closes that did not go through and keeps the flag of the latest one.
   cui::ErrorSlot done = [&](bool c, const cui::Error &) {
      refusals++;
      cancelled = c;
   };
   team->SetStates(3, 2, 1, 1, 0);
   tab->Close(true, done);
   EXPECT_EQ(refusals, 1);
   EXPECT_TRUE(cancelled);
   std::vector<lui::Dlg *> shown = zelitest::DlgsOf(*tab);
   ASSERT_EQ(shown.size(), 1u);
   // Removed by hand, so that the dialog found after the next close can only be the new one.
   delete shown[0];

   // Running: asked first; "No" keeps the tab.
   team->SetStates(3, 1, 1, 1, 0);
   tab->Close(true, done);
   shown = zelitest::DlgsOf(*tab);
   ASSERT_EQ(shown.size(), 1u);
   zelitest::Click(shown[0], "No");
   // Answering "No" is reported through the same callback as the refusal while busy, which brings
   // the count to 2.
   EXPECT_EQ(refusals, 2);
   EXPECT_EQ(tab->get_parent(), shell.tabs);

   // Without the warning: no question; the power-off runs and the tab waits for it.
   Preference_SetBool(FALSE, "pref.warnOnClose");
   tab->Close(true, done);
   EXPECT_TRUE(zelitest::DlgsOf(*tab).empty());
   EXPECT_EQ(tab->get_parent(), shell.tabs);
   // The preference outlives this test's objects, so it is put back for whatever runs next.
   Preference_SetBool(TRUE, "pref.warnOnClose");

   // All off: the tab closes and takes the team with it.
   team->SetStates(1, 3, 0, 0, 1);
   tab->Close(true, done);
   // The team pointer is dangling from here on; the flag just checked is what keeps TearDown from
   // using it.
   EXPECT_TRUE(teamGone);
   EXPECT_EQ(shell.tabs->get_n_pages(), 0);
}

} // namespace
