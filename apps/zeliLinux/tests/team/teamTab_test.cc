/*
 * The team tab, its summary, notes and connection table: the decisions
 * and texts without a display, then a team of the console's team manager
 * in its tab in the main window.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "cui/vmDeviceClasses.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamNetDlg.h"
#include "zeliLinux/team/teamMgr.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/teamTabLabel.h"

namespace {

using ui::TeamCloseDecision;

// Each row feeds DecideTeamClose one team and pins its answer. The rows fix an order among the
// rules: console mode closes whatever else is true, a busy team is refused ahead of a busy member,
// and a team at rest that is off simply closes. The text in what is streamed into the failure
// message, as the rows have no other name.
TEST(TeamTabRules, WhatAClosingTabDoes)
{
   // states: power off, power on, suspend, reset.
   struct {
      const char *what;
      bool consoleMode;
      // One value per power command. A 2 in a slot means that command is in progress, and a 3 in
      // the power-on slot means the team runs. So {1, 3, 1, 1} is a running team at rest, while
      // {1, 3, 1, 2} is the same team being reset, which refuses the close.
      int states[4];
      // For a running team warn picks the answer: true asks first, false powers off without
      // asking.
      bool memberBusy, warn;
      TeamCloseDecision decision;
   } cases[] = {
      {"off, nothing runs", false, {0, 1, 0, 0}, false, true, TeamCloseDecision::CLOSE},
      {"running, asks", false, {1, 3, 1, 1}, false, true, TeamCloseDecision::CONFIRM},
      {"running, warning off", false, {1, 3, 1, 1}, false, false, TeamCloseDecision::POWER_OFF},
      {"powering on", false, {0, 2, 0, 0}, false, true, TeamCloseDecision::REFUSE_TEAM_BUSY},
      {"resetting", false, {1, 3, 1, 2}, false, true, TeamCloseDecision::REFUSE_TEAM_BUSY},
      {"member busy", false, {0, 1, 0, 0}, true, true, TeamCloseDecision::REFUSE_VM_BUSY},
      {"team busy before member", false, {2, 0, 0, 0}, true, true, TeamCloseDecision::REFUSE_TEAM_BUSY},
      {"console mode, busy", true, {2, 2, 2, 2}, true, true, TeamCloseDecision::CLOSE},
      {"console mode, running", true, {1, 3, 1, 1}, false, true, TeamCloseDecision::CLOSE},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ui::DecideTeamClose(c.consoleMode, c.states, c.memberBusy, c.warn), c.decision) << c.what;
   }
}

// GetTeamStateText names the state whose value is 3 and says "Mixed" when none is.
TEST(TeamTabRules, TheSummarysStateText)
{
   struct {
      // These are power states as in the table above, not numbers of machines. {2, 1, 0} shows the
      // difference: as a count, two of three would be on, but 2 means still powering on, so no
      // state is current and the text is "Mixed".
      int on, off, suspended;
      const char *text;
   } cases[] = {
      {3, 1, 1, "Powered On"}, {1, 3, 0, "Powered Off"}, {1, 1, 3, "Suspended"},
      {1, 1, 1, "Mixed"},      {2, 1, 0, "Mixed"},       {0, 0, 0, "Mixed"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(ui::GetTeamStateText(c.on, c.off, c.suspended), c.text) << c.on << c.off << c.suspended;
   }
}

// An adapter counts only if three things hold at once: its kind is PVN, its id equals the
// segment's and it is connected. Each false row with an adapter breaks just one of them.
TEST(TeamTabRules, AnAdapterJoinsASegmentOnlyConnectedOnItsKindAndId)
{
   const int pvn = cui::vmdevice::NIC::PVN;
   struct {
      const char *what;
      // One matching adapter is enough: in the "one of two connected" row the first is
      // disconnected and the second decides. The id is compared whole, so "pvn-10" does not pass
      // for "pvn-1".
      std::vector<ui::TeamAdapterInfo> adapters;
      bool on;
   } cases[] = {
      {"none", {}, false},
      {"connected on the segment", {{pvn, "pvn-1", true}}, true},
      {"disconnected", {{pvn, "pvn-1", false}}, false},
      {"another segment", {{pvn, "pvn-2", true}}, false},
      {"one of two connected", {{pvn, "pvn-1", false}, {pvn, "pvn-1", true}}, true},
      {"bridged with the id", {{cui::vmdevice::NIC::BRIDGED, "pvn-1", true}}, false},
      {"custom with the id", {{cui::vmdevice::NIC::CUSTOM, "pvn-1", true}}, false},
      {"host-only with the id", {{cui::vmdevice::NIC::HOST_ONLY, "pvn-1", true}}, false},
      {"an id that only starts alike", {{pvn, "pvn-10", true}}, false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ui::TeamConnectionTable::IsOnSegment(c.adapters, "pvn-1"), c.on) << c.what;
   }
}

/*
 * A team of the console's team manager; a closed tab destroys it through
 * the application's manager (the console world's).
 */
struct ZeliTeamTab : ::testing::Test {
   std::unique_ptr<zelitest::Shell> shell;
   std::unique_ptr<ui::TeamMgr> mgr;
   ui::Team *team = nullptr;
   // Set by the team's destroyed signal. The pointer in team is not cleared then, so this flag is
   // what tells TearDown whether there is still something to delete.
   bool teamGone = false;

   // gtest runs TearDown even when SetUp returns early; team is null by then and both pointers are
   // empty, so nothing is undone that was not done. The shell comes before the manager because the
   // manager is built on the shell's window.
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
      hosttest::TheConsole();
      shell.reset(new zelitest::Shell);
      mgr.reset(new ui::TeamMgr(&shell->window));
      team = NewTeam("/teams/lab/lab.rytm");
   }

   void TearDown() override
   {
      // A test that closed the tab or destroyed the team has already ended its life; deleting it
      // here as well would be a double delete.
      if (!teamGone) {
         delete team;
      }
      shell.reset();
      mgr.reset();
   }

   // Makes a team and hands its lifetime to the fixture. Since team holds a single pointer, a test
   // calls this again only once the previous team is gone.
   ui::Team *NewTeam(const std::string &path)
   {
      // CreateTeam is called through the base class, the way the console's model reaches it; the
      // cast then checks that the manager built the GTK kind of team.
      cui::TeamMgr &factory = *mgr;
      ui::Team *t = dynamic_cast<ui::Team *>(factory.CreateTeam(path, nullptr, false));
      // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
      // compile in a function that returns a pointer.
      EXPECT_NE(t, nullptr);
      // Cleared for the new team, or TearDown would take a second team for destroyed and leak it.
      teamGone = false;
      t->destroyed.connect([this] { teamGone = true; });
      return t;
   }

   ui::TabManager &Tabs() { return *shell->tabs; }
};

// Follows one team without members through its tab: the merged actions, the summary's texts, the
// switch between the two pages and the unmerging when another tab becomes current.
TEST_F(ZeliTeamTab, ATeamOfTheConsolesModelInItsTab)
{
   ui::TeamTab *tab = Tabs().AddTeamTab(team, nullptr, false, true);
   ASSERT_NE(tab, nullptr);
   shell->window.set_default_size(720, 480);
   shell->Show();
   EXPECT_EQ(tab->GetTeam(), team);
   EXPECT_TRUE(tab->IsObjectTab());
   EXPECT_EQ(tab->GetPopupPath(), "/TeamTabPopup");
   EXPECT_EQ(tab->get_n_pages(), 2);
   EXPECT_EQ(tab->get_current_page(), 0);
   EXPECT_EQ(tab->GetStatusWidget(), nullptr);

   // The tab's four groups, then the team's two; no member, so nothing more.
   const ui::Tab::ActionGroups &groups = tab->GetActionGroups();
   ASSERT_EQ(groups.size(), 6u);
   EXPECT_EQ(groups[3]->get_name(), "Dynamic TeamTab Actions");
   EXPECT_EQ(groups[4], team->GetActionGroups()[0]);
   EXPECT_EQ(groups[5], team->GetActionGroups()[1]);
   EXPECT_EQ(tab->GetUIGroups().size(), 6u);

   // Merged while current: the team's actions are the ones the window finds.
   ASSERT_TRUE(shell->Action("TeamPowerOnAction"));
   // Compares the action objects and not just their names, so an action of the same name from
   // another group would fail here.
   EXPECT_EQ(shell->Action("TeamPowerOnAction"), team->GetActionGroups()[1]->get_action("TeamPowerOnAction"));
   // Without members the previous and next commands exist but are insensitive, whereas the
   // numbered SwitchToVM actions are made per member, so number 0 is not found at all.
   EXPECT_FALSE(shell->Action("SwitchVMPrevAction")->is_sensitive());
   EXPECT_FALSE(shell->Action("SwitchVMNextAction")->is_sensitive());
   EXPECT_FALSE(shell->Action("SwitchToVM0Action"));
   EXPECT_FALSE(shell->Action("FitGuestAction")->is_sensitive());

   // The summary of a team without name, members, notes or segments.
   ui::TeamSummary &summary = tab->GetSummary();
   // An empty team has no power state that is current, hence the fallback text.
   EXPECT_EQ(summary.GetStateLabel()->get_text(), "Mixed");
   EXPECT_EQ(summary.GetPathLabel()->get_text(), "");
   EXPECT_EQ(summary.GetNotes()->GetHint(), "Type here to enter notes for this team.");
   EXPECT_EQ(summary.GetNotes()->GetTextView().get_buffer()->get_text(), "");
   ui::TeamConnectionTable &table = summary.GetTable();
   EXPECT_EQ(table.get_columns().size(), 2u);
   EXPECT_EQ(table.get_column(0)->get_title(), "Virtual Machine");
   EXPECT_EQ(table.get_column(1)->get_title(), "Guest OS");
   EXPECT_EQ(table.GetStore()->children().size(), 0u);
   EXPECT_TRUE(team->GetActionGroups()[0]->get_action("TeamVMRenameAction"));
   uitest::Screenshot(GTK_WIDGET(shell->window.gobj()), "zeli-team-tab-summary");

   // The view switch.
   shell->Action("TeamTabViewMKSAction")->activate();
   // Activating the action turns the page even though no member runs; it is UpdateViewActions that
   // puts the summary back and disables the action.
   EXPECT_EQ(tab->get_current_page(), 1);
   // No member runs: the console page tells so, and the summary comes back.
   tab->UpdateViewActions();
   EXPECT_EQ(tab->get_current_page(), 0);
   EXPECT_FALSE(shell->Action("TeamTabViewMKSAction")->is_sensitive());

   // Away from the tab the team's actions are not merged.
   Tabs().AddHostTab(nullptr, true);
   EXPECT_FALSE(shell->Action("TeamPowerOnAction"));
}

// Covers both directions of the tie between tab and team: closing the tab destroys the team, and
// destroying the team removes the tab.
TEST_F(ZeliTeamTab, ClosingDestroysTheTeamOnceAndADestroyedTeamTakesItsTab)
{
   ui::TeamTab *tab = Tabs().AddTeamTab(team, nullptr, false, true);
   int destroyed = 0;
   // A counter beside the fixture's flag, since a flag could not tell one destroyed signal from
   // two.
   team->destroyed.connect([&] { destroyed++; });
   int refused = 0;
   // Nothing runs: the close goes ahead without asking.
   tab->Close(true, [&](bool, const cui::Error &) { refused++; });
   EXPECT_TRUE(teamGone);
   EXPECT_EQ(destroyed, 1);
   EXPECT_EQ(refused, 0);
   EXPECT_EQ(Tabs().get_n_pages(), 0);

   // A team that goes elsewhere: its tab leaves the notebook.
   team = NewTeam("/teams/b/b.rytm");
   Tabs().AddTeamTab(team, nullptr, false, true);
   // A second tab keeps the notebook from being empty, so the count going from 2 to 1 shows that
   // only the team's tab left.
   Tabs().AddHostTab(nullptr, false);
   EXPECT_EQ(Tabs().get_n_pages(), 2);
   mgr->DestroyTeam(team);
   EXPECT_TRUE(teamGone);
   EXPECT_EQ(Tabs().get_n_pages(), 1);
   EXPECT_EQ(Tabs().FindTeamTab(team), nullptr);
}

// Merges the team's UI groups into a menu by hand, then shows it to check that Remove and SwitchVM
// stay visible although there is no member to list in them.
TEST_F(ZeliTeamTab, TheTeamMenuWithSwitchToAndRemove)
{
   const char layout[] =
      "<ui><menubar name='menubar'>"
      "<menu name='Team' action='TeamMenuAction'>"
      "<menu name='SwitchVM' action='SwitchVMMenuAction'>"
      "<menuitem name='Prev' action='SwitchVMPrevAction'/><menuitem name='Next' action='SwitchVMNextAction'/>"
      "<separator/></menu>"
      "<separator/>"
      "<menu name='Add' action='TeamAddMenuAction'>"
      "<menuitem name='NewVM' action='TeamAddNewVMAction'/><menuitem name='VM' action='TeamAddVMAction'/>"
      "<menuitem name='Clone' action='TeamAddCloneAction'/><separator/>"
      "<menuitem name='LAN' action='TeamAddLANAction'/></menu>"
      "<menu name='Remove' action='TeamRemoveMenuAction'/>"
      "<separator/><menuitem name='Delete' action='TeamDeleteAction'/>"
      "<separator/><menuitem name='Settings' action='TeamSettingsAction'/>"
      "</menu></menubar></ui>";
   ui::TeamTab *tab = Tabs().AddTeamTab(team, nullptr, false, true);
   // The merge id is kept because remove_ui needs it to take this layout out again.
   guint teamMenu = shell->ui->add_ui_from_string(layout);
   // The window merges the UI groups of the current tab as the shell does.
   for (const auto &g : tab->GetUIGroups()) {
      // An entry of the list may be empty, so each is tested before it is merged, and again before
      // it is unmerged.
      if (g) {
         g->Merge(shell->ui);
      }
   }
   shell->Show();
   // GTK rebuilds the merged widgets from an idle handler; this does it now, before they are
   // looked up.
   shell->ui->ensure_update();
   Gtk::MenuItem *teamItem = dynamic_cast<Gtk::MenuItem *>(shell->ui->get_widget("/menubar/Team"));
   ASSERT_NE(teamItem, nullptr);
   // The empty submenus still show.
   Gtk::Widget *remove = shell->ui->get_widget("/menubar/Team/Remove");
   Gtk::Widget *switchTo = shell->ui->get_widget("/menubar/Team/SwitchVM");
   ASSERT_NE(remove, nullptr);
   ASSERT_NE(switchTo, nullptr);
   GtkMenu *menu = GTK_MENU(teamItem->get_submenu()->gobj());
   int x, y;
   // The menu is placed by hand instead of being popped up, which would grab the pointer. The item
   // draws in its parent's window, so its allocation is added to that window's origin: origin
   // (100, 50) with an allocation at (5, 0) of height 20 puts the menu at (105, 70), just below
   // the item.
   gdk_window_get_origin(GTK_WIDGET(teamItem->gobj())->window, &x, &y);
   GtkAllocation at = GTK_WIDGET(teamItem->gobj())->allocation;
   bool drawn = false;
   // Returning FALSE lets GTK go on and draw the menu. The plus turns the lambda into a plain
   // function pointer, which G_CALLBACK can cast.
   gulong exposed = g_signal_connect_swapped(menu, "expose-event", G_CALLBACK(+[](bool *d) {
                                                *d = true;
                                                return FALSE;
                                             }),
                                             &drawn);
   gtk_widget_show(GTK_WIDGET(menu));
   gtk_window_move(GTK_WINDOW(menu->toplevel), x + at.x, y + at.y + at.height);
   gtk_widget_show(menu->toplevel);
   EXPECT_TRUE(uitest::PumpUntil([&] { return drawn; }));
   EXPECT_TRUE(remove->is_visible());
   EXPECT_TRUE(switchTo->is_visible());
   uitest::Screenshot(menu->toplevel, "zeli-team-menu");
   // The handler writes to a local variable, so it must be gone before the function returns.
   g_signal_handler_disconnect(menu, exposed);
   gtk_widget_hide(menu->toplevel);
   for (const auto &g : tab->GetUIGroups()) {
      if (g) {
         g->Unmerge();
      }
   }
   shell->ui->remove_ui(teamMenu);
   shell->ui->ensure_update();
}

// A save passes through two phases: scheduled while the pause runs, then pending until the model
// reports. The test walks through both, then ends one save with an error and another with a
// cancel.
TEST_F(ZeliTeamTab, NotesAreSavedAfterThePauseAndTheTextStaysWhileTheSaveRuns)
{
   ui::TeamTab *tab = Tabs().AddTeamTab(team, nullptr, false, true);
   shell->Show();
   ui::TeamNotes *notes = tab->GetSummary().GetNotes();
   notes->SetSaveDelay(1);
   Glib::RefPtr<Gtk::TextBuffer> buffer = notes->GetTextView().get_buffer();
   buffer->insert_at_cursor("Lab notes");
   EXPECT_TRUE(notes->IsSaveScheduled());
   ASSERT_TRUE(uitest::PumpUntil([&] { return !notes->IsSaveScheduled(); }, 1000));
   // The model's edit has not reported: still editable, and a change of the team keeps the user's text.
   EXPECT_TRUE(notes->IsSavePending());
   EXPECT_TRUE(notes->GetTextView().get_editable());
   // The change arrives while the save is pending. Reloading the notes from the team at this point
   // would wipe out what the user typed.
   team->changed.emit();
   EXPECT_EQ(buffer->get_text(), "Lab notes");

   // A failed save: reported, editable again, the text as typed.
   size_t before = zelitest::DlgsOf(shell->window).size();
   // The model's report is played by calling the handler directly; the first argument says whether
   // the save was cancelled.
   notes->OnSaveError(false, cui::Error("disk full"));
   std::vector<lui::Dlg *> shown = zelitest::DlgsOf(shell->window);
   ASSERT_EQ(shown.size(), before + 1);
   EXPECT_TRUE(notes->GetTextView().get_editable());
   EXPECT_FALSE(notes->IsSavePending());
   EXPECT_EQ(buffer->get_text(), "Lab notes");
   bool found = false;
   for (lui::Dlg *d : shown) {
      uitest::ForEachWidget(GTK_WIDGET(d->Gtk::Window::gobj()), [&](GtkWidget *w) {
         // The handler adds the prefix and the full stop: "disk full" becomes "Error saving team
         // notes: disk full."
         found = found || (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) ==
                                                 "Error saving team notes: disk full.");
      });
      // Deleted here so that the later check for no dialogs sees only what the cancelled save
      // might open.
      delete d;
   }
   EXPECT_TRUE(found);
   // A cancelled one shows nothing.
   buffer->insert_at_cursor("!");
   // The new text must have started a second save before the cancel is reported, as the first one
   // ended with the error.
   ASSERT_TRUE(uitest::PumpUntil([&] { return !notes->IsSaveScheduled(); }, 1000));
   notes->OnSaveError(true, cui::Error("Operation cancelled."));
   EXPECT_TRUE(zelitest::DlgsOf(shell->window).empty());
   EXPECT_TRUE(notes->GetTextView().get_editable());
}

TEST_F(ZeliTeamTab, ALanSegmentWithoutANameIsRefusedAndTheDialogStays)
{
   shell->Show();
   team->OnAddLanSegment();
   ui::TeamNetDlg *dlg = nullptr;
   for (lui::Dlg *d : zelitest::DlgsOf(shell->window)) {
      // Keeps the first dialog of the right type and leaves it alone on later rounds.
      dlg = dlg != nullptr ? dlg : dynamic_cast<ui::TeamNetDlg *>(d);
   }
   ASSERT_NE(dlg, nullptr);
   dlg->GetPanel().SetName("");
   // As after OK: insensitive while the addition runs.
   dlg->GetWindow()->set_sensitive(false);
   // Called directly in place of pressing OK. The empty name is refused within the call, and the
   // dialog becomes sensitive again so the user can correct it.
   team->OnLanSegmentDlgAccepted(dlg);
   EXPECT_TRUE(dlg->GetWindow()->is_sensitive());
   std::vector<std::string> texts;
   for (lui::Dlg *d : zelitest::DlgsOf(shell->window)) {
      uitest::ForEachWidget(GTK_WIDGET(d->Gtk::Window::gobj()), [&](GtkWidget *w) {
         if (GTK_IS_LABEL(w)) {
            texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
         }
      });
   }
   EXPECT_NE(std::find(texts.begin(), texts.end(), "Error adding LAN segment: Please specify a name."), texts.end());
   for (lui::Dlg *d : zelitest::DlgsOf(shell->window)) {
      delete d;
   }
}

// While the settings are open the team's editing commands are off, but TeamSettingsAction stays
// on, since it is the way back to the open dialog.
TEST_F(ZeliTeamTab, TheSettingsDialogIsOneAndTheEditingActionsComeBackAfterTheLoop)
{
   shell->Show();
   const Glib::RefPtr<Gtk::ActionGroup> &g = team->GetActionGroups()[1];
   EXPECT_TRUE(g->get_action("TeamAddVMAction")->is_sensitive());
   team->OnSettings();
   lui::ManageableDlg *dlg = team->GetSettingsDlg();
   ASSERT_NE(dlg, nullptr);
   EXPECT_FALSE(g->get_action("TeamAddVMAction")->is_sensitive());
   EXPECT_FALSE(g->get_action("TeamDeleteAction")->is_sensitive());
   EXPECT_FALSE(team->GetActionGroups()[0]->get_sensitive());
   EXPECT_TRUE(g->get_action("TeamSettingsAction")->is_sensitive());
   // The action raises the open dialog.
   size_t open = zelitest::DlgsOf(shell->window).size();
   // Same pointer and same number of dialogs: the second activation made no new one.
   g->get_action("TeamSettingsAction")->activate();
   EXPECT_EQ(team->GetSettingsDlg(), dlg);
   EXPECT_EQ(zelitest::DlgsOf(shell->window).size(), open);

   // Two effects at different times: the team forgets the dialog at once, but the actions return
   // only when the main loop runs. Code that deletes the dialog cannot count on them straight
   // away.
   delete dlg;
   EXPECT_EQ(team->GetSettingsDlg(), nullptr);
   EXPECT_FALSE(g->get_action("TeamAddVMAction")->is_sensitive()) << "not before the main loop has run";
   ASSERT_TRUE(uitest::PumpUntil([&] { return g->get_action("TeamAddVMAction")->is_sensitive(); }, 1000));
   EXPECT_TRUE(g->get_action("TeamDeleteAction")->is_sensitive());
}

} // namespace
