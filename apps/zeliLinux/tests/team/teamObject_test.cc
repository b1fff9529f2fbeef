/*
 * The team object: the rules of its actions (labels, sensitivity, the
 * numbered items of its menus) without a display, then the actions and
 * groups of a team of the console's model under the display.
 */
#include <gtest/gtest.h>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/team/team.h"

namespace {

// The argument picks the wording by threshold: 0 and 1 give the power-on words, 2 and 3 the resume
// words. The first two labels of a set carry an underscore for the mnemonic, the short label none.
TEST(TeamRules, PowerOnReadsResumeWhileTheTeamSuspends)
{
   struct {
      int suspended;
      const char *label, *shortLabel;
   } cases[] = {
      {0, "_Power On", "Power On"}, {1, "_Power On", "Power On"},
      {2, "_Resume", "Resume"},     {3, "_Resume", "Resume"},
   };
   for (const auto &c : cases) {
      const ui::TeamPowerLabels &l = ui::GetTeamPowerOnLabels(c.suspended);
      EXPECT_STREQ(l.labels[0], c.label) << c.suspended;
      EXPECT_STREQ(l.labels[1], c.label) << c.suspended;
      EXPECT_STREQ(l.shortLabel, c.shortLabel) << c.suspended;
   }
   // These literals show which cells depend on the argument: index 2 of the power-on set changes
   // between 0 and 3, and index 3 of the general set between 1 and 3.
   EXPECT_STREQ(ui::GetTeamPowerOnLabels(0).labels[2], "Powering On...");
   EXPECT_STREQ(ui::GetTeamPowerOnLabels(3).labels[2], "XXX");
   EXPECT_STREQ(ui::GetTeamPowerLabels(3).labels[3], "XXX");
   EXPECT_STREQ(ui::GetTeamPowerLabels(1).labels[3], "Powered Off");
}

TEST(TeamRules, WhatTheEditingActionsAllow)
{
   // A 2 in any of the first four numbers marks a change under way and denies all four
   // permissions. A 3 in the first denies deleting the team but not a member. A missing member
   // denies deleteVM alone, and open settings leave nothing but settings allowed.
   struct {
      const char *what;
      ui::TeamActionInputs in;
      bool edit, settings, deleteTeam, deleteVM;
   } cases[] = {
      {"idle, off, members", {{1, 0, 0, 0}, 1, true, false}, true, true, true, true},
      {"idle, no members", {{1, 0, 0, 0}, 1, false, false}, true, true, true, false},
      {"powered on", {{3, 1, 1, 1}, 0, true, false}, true, true, false, true},
      {"suspended", {{1, 1, 3, 0}, 2, true, false}, true, true, true, true},
      {"powering on", {{2, 0, 0, 0}, 1, true, false}, false, false, false, false},
      {"powering off", {{0, 2, 0, 0}, 0, true, false}, false, false, false, false},
      {"suspending", {{0, 0, 2, 0}, 0, true, false}, false, false, false, false},
      {"resetting", {{0, 0, 0, 2}, 0, true, false}, false, false, false, false},
      {"settings open", {{1, 0, 0, 0}, 1, true, true}, false, true, false, false},
   };
   for (const auto &c : cases) {
      ui::TeamActionSensitivity s = ui::GetTeamActionSensitivity(c.in);
      EXPECT_EQ(s.editMembers, c.edit) << c.what;
      EXPECT_EQ(s.settings, c.settings) << c.what;
      EXPECT_EQ(s.deleteTeam, c.deleteTeam) << c.what;
      EXPECT_EQ(s.deleteVM, c.deleteVM) << c.what;
   }
}

TEST(TeamRules, NumberedItemsHaveMnemonicsOnlyWithinTheirLimits)
{
   // The index counts from zero and the label from one. Index 8 becomes "_9.", the last single
   // digit; index 9 becomes "10." and loses its mnemonic, since one key cannot stand for two
   // digits.
   EXPECT_EQ(ui::TeamMemberItemLabel(0, "web"), "_1. web");
   EXPECT_EQ(ui::TeamMemberItemLabel(8, "db"), "_9. db");
   EXPECT_EQ(ui::TeamMemberItemLabel(9, "db"), "10. db");
   // An underscore inside a name is doubled, because GTK would otherwise swallow it and underline
   // the next letter.
   EXPECT_EQ(ui::TeamMemberItemLabel(0, "web_server"), "_1. web__server");
   EXPECT_EQ(ui::TeamLanItemLabel(0, "LAN 1"), "_a. LAN 1");
   EXPECT_EQ(ui::TeamLanItemLabel(25, "LAN 26"), "_z. LAN 26");
   // Past the 26 letters the whole prefix goes, not just the mnemonic: index 25 is "_z.", index 26
   // has the bare name. The doubling of underscores still applies there.
   EXPECT_EQ(ui::TeamLanItemLabel(26, "LAN 27"), "LAN 27");
   EXPECT_EQ(ui::TeamLanItemLabel(26, "a_b"), "a__b");
   EXPECT_EQ(ui::TeamMemberItemLabel(0, "100%"), "_1. 100%");
}

TEST(TeamRules, PowerIcons)
{
   EXPECT_EQ(ui::Team::PowerStockID(0).get_string(), "zeli_team_on");
   EXPECT_EQ(ui::Team::PowerStockID(1).get_string(), "zeli_team_off");
   EXPECT_EQ(ui::Team::PowerStockID(2).get_string(), "zeli_team_suspend");
}

struct TeamObject : ::testing::Test {
   // The display is required before anything touches the icons or widgets. The TeamRules cases use
   // no fixture and so run without one.
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
   }
};

TEST_F(TeamObject, TheConsoleModelsTeamHasItsGroupsAndAnEmptyRemoveMenu)
{
   ui::Team team(nullptr, "", nullptr, false);
   // This is an ASSERT because the next lines index both groups. Slot 0 holds the dynamic group,
   // slot 1 the fixed actions, and the UI groups below are read by the same two positions.
   ASSERT_EQ(team.GetActionGroups().size(), 2u);
   EXPECT_EQ(team.GetActionGroups()[0]->get_name(), "Dynamic Team Actions");
   EXPECT_EQ(team.GetActionGroups()[1]->get_name(), "TeamActions");
   EXPECT_TRUE(team.GetActionGroups()[0]->get_actions().empty());
   EXPECT_TRUE(team.GetUIGroups()[0]->GetEntries().empty());
   ASSERT_EQ(team.GetUIGroups()[1]->GetEntries().size(), 1u);
   EXPECT_EQ(team.GetUIGroups()[1]->GetEntries()[0].action, "RemoveVMCurrentAction");
   EXPECT_TRUE(team.GetUIGroups()[1]->GetEntries()[0].top);
   EXPECT_EQ(team.GetLanSegmentStore()->children().size(), 0u);

   const Glib::RefPtr<Gtk::ActionGroup> &g = team.GetActionGroups()[1];
   // GTK hides a menu item whose submenu is empty unless this property is off. With it off, the
   // two menus stay visible even for a team that has nothing to list.
   EXPECT_FALSE(g->get_action("TeamRemoveMenuAction")->property_hide_if_empty());
   EXPECT_FALSE(g->get_action("SwitchVMMenuAction")->property_hide_if_empty());
   EXPECT_EQ(g->get_action("TeamPowerOnAction")->property_tooltip().get_value(), "Power on this team");
   EXPECT_EQ(g->get_action("TeamSuspendAction")->property_tooltip().get_value(), "Suspend this team");
   EXPECT_EQ(g->get_action("TeamPowerOnAction")->property_label().get_value(), "_Power On");
   // The model's fixed states: every power action unavailable; an idle, powered-off team without members.
   EXPECT_FALSE(g->get_action("TeamPowerOnAction")->is_sensitive());
   EXPECT_TRUE(g->get_action("TeamAddLANAction")->is_sensitive());
   EXPECT_TRUE(g->get_action("TeamDeleteAction")->is_sensitive());
   // This is the "idle, no members" row of the rules seen through a real action: the team can be
   // deleted, but there is no member to delete.
   EXPECT_FALSE(g->get_action("VMDeleteAction")->is_sensitive());
   EXPECT_TRUE(g->get_action("TeamSettingsAction")->is_sensitive());
}

TEST_F(TeamObject, APowerToggleTheTeamMakesItselfStartsNothing)
{
   ui::Team team(nullptr, "", nullptr, false);
   int requests = 0;
   team.powerOnRequested.connect([&] { requests++; });
   Glib::RefPtr<ui::PowerAction> on =
      Glib::RefPtr<ui::PowerAction>::cast_dynamic(team.GetActionGroups()[1]->get_action("TeamPowerOnAction"));
   // A toggle that leaves the action inactive.
   on->set_active(false);
   // Setting an inactive action to inactive emits no toggle, so the handler is called directly to
   // prove that it ignores an action that is not active.
   team.OnPowerAction(on.operator->(), 0);
   EXPECT_EQ(requests, 0);
   // A user's click: one request; putting the state back to the model's toggles the action
   // again from inside the handler, which is no second request.
   on->SetState(1);
   on->set_active(true);
   EXPECT_EQ(requests, 1);
   // State and toggle are both back at the model's values once the handler has returned, although
   // the click set the action active.
   EXPECT_EQ(on->GetState(), 0);
   EXPECT_FALSE(on->get_active());
   Glib::RefPtr<ui::PowerAction> off =
      Glib::RefPtr<ui::PowerAction>::cast_dynamic(team.GetActionGroups()[1]->get_action("TeamPowerOffAction"));
   off->SetState(1);
   // Power-off goes through the same toggling but must not raise the power-on signal, so the count
   // stays at 1.
   off->set_active(true);
   EXPECT_EQ(requests, 1);
}

TEST_F(TeamObject, GoingEmptiesTheMergedMenusAndLeavesTheGroupsInsensitive)
{
   Glib::RefPtr<Gtk::UIManager> ui = Gtk::UIManager::create();
   ui->add_ui_from_string("<ui><popup name='TeamVMPopup'><placeholder name='RemovePlaceholder'/></popup></ui>");
   // The team is on the heap so that it can be deleted in mid-test, while the group copies taken
   // next keep the groups alive for the checks after it.
   auto *team = new ui::Team(nullptr, "", nullptr, false);
   ui::Team::ActionGroups groups = team->GetActionGroups();
   ui::Team::UIGroups uiGroups = team->GetUIGroups();
   for (const auto &g : groups) {
      ui->insert_action_group(g);
   }
   uiGroups[1]->Merge(ui);
   int changes = 0;
   uiGroups[1]->SignalChanged().connect([&] {
      changes++;
      // Merged entries are a snapshot, so a change is taken over by removing the old merge and
      // adding the group again. Unmerge comes first, or the old entry would stay beside the new.
      uiGroups[1]->Unmerge();
      uiGroups[1]->Merge(ui);
   });
   // The UI manager builds its widgets from an idle handler. Forcing the update makes the lookup
   // by path valid at once, here and after the delete.
   ui->ensure_update();
   EXPECT_NE(ui->get_widget("/TeamVMPopup/RemovePlaceholder/RemoveCurrentVM"), nullptr);
   int destroyed = 0;
   team->destroyed.connect([&] { destroyed++; });
   delete team;
   ui->ensure_update();
   EXPECT_EQ(destroyed, 1);
   // Destruction empties the remove menu with a single change signal. The handler above then
   // merges an empty group, which is why the item's path finds nothing afterwards.
   EXPECT_EQ(changes, 1);
   EXPECT_EQ(ui->get_widget("/TeamVMPopup/RemovePlaceholder/RemoveCurrentVM"), nullptr);
   for (const auto &g : groups) {
      EXPECT_FALSE(g->get_sensitive());
      ui->remove_action_group(g);
   }
}

} // namespace
