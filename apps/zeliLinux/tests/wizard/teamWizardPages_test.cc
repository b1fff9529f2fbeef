/*
 * The new-team wizard's window on the test display, on a scripted
 * server's host: the question pages following the model both ways, the
 * way through the pages by the radios, the team settings pages compact
 * on the add pages and full on the connections page with its note, and
 * the console's own team model refusing the team on the name page.  The
 * pages walked are saved as screenshots.
 */
#include <memory>
#include <string>
#include <vector>

#include "../../../lib/cui/tests/teamTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/wizard/wizardViewTest.h"
#include "zeliLinux/views/propertyNotebook.h"
#include "zeliLinux/wizard/team.h"

namespace {

using ModelTeam = cui::wizard::Team;

const char kTeamPagesHost[] = "/host2/#1/";
const char kTeamPagesFiles[] = "/host2/#1/util/file/cmd/";
const char kTeamPagesMode[] = "/appdata/Qarsen/zeli/mode/";

/* The window, with the team manager the test chooses (null: the console's). */
class TeamPagesWizard : public ui::wizard::Team {
public:
   TeamPagesWizard(cui::Host *host, cui::TeamMgr *mgr) : Team(host), mgr(mgr) {}

protected:
   cui::TeamMgr *GetTeamManager() override { return mgr != nullptr ? mgr : Team::GetTeamManager(); }

private:
   cui::TeamMgr *mgr;
};

struct TeamWizardPages : hosttest::HostWorld {
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<zelitest::RecordingHost> host;
   std::unique_ptr<teamtest::FileTeamMgr> mgr;
   TeamPagesWizard *w = nullptr;
   bool gone = false;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
      zelitest::UseBuildPixmaps();
      hosttest::TheConsole().Set(kTeamPagesMode, "console");
      ServerSet("/host2/#1/settingsState/val/defaultVMPath", "/vms");
      host.reset(new zelitest::RecordingHost(&dlgs, kTeamPagesHost));
      mgr.reset(new teamtest::FileTeamMgr(&dlgs));
   }
   void TearDown() override
   {
      if (w != nullptr && !gone) {
         delete w;
      }
      uitest::Drain();
      hosttest::TheConsole().Set(kTeamPagesMode, "");
      host.reset();
      mgr.reset();
      HostWorld::TearDown();
   }

   /* Made and shown, its name proposed from an empty folder. */
   void Open(bool realManager)
   {
      server->ScriptCommands(kTeamPagesFiles, peers::Script().Done(hosttest::ListingRows({})));
      w = new TeamPagesWizard(host.get(), realManager ? nullptr : mgr.get());
      w->destroyed.connect([this] { gone = true; });
      wizardviewtest::Show(*w);
      EXPECT_TRUE(PumpUntil([this] { return !w->GetName().empty(); }));
   }
   GtkWidget *Find(const char *name) { return wizardviewtest::Find(*w, name); }
   bool Active(const char *name) { return GTK_TOGGLE_BUTTON(Find(name))->active; }
   bool Shown(const char *name) { return GTK_WIDGET_VISIBLE(Find(name)); }
   void Click(const char *name)
   {
      gtk_button_clicked(GTK_BUTTON(Find(name)));
      uitest::Drain();
   }
   int Current() const
   {
      for (int i = 0; i < w->GetPageCount(); i++) {
         if (w->GetPage(i) == w->GetCurrentPage()) {
            return i;
         }
      }
      return -1;
   }
   ui::property::Notebook &Pages(const char *name) { return *dynamic_cast<ui::property::Notebook *>(Glib::wrap(Find(name))); }
   Gtk::VBox &List(const char *name) { return Pages(name).GetListBox(); }
   /* The settings page's list alone, across the whole width. */
   void ExpectCompact(const char *name)
   {
      ui::property::Notebook &pages = Pages(name);
      EXPECT_FALSE(pages.GetPageBook().is_visible()) << name;
      EXPECT_TRUE(GTK_WIDGET_DRAWABLE(pages.GetPageList().gobj())) << name;
      EXPECT_GE(pages.GetListBox().get_allocation().get_width(), pages.get_allocation().get_width() - 1) << name;
   }
   /* Next on the name page, its path found writable. */
   void LeaveNamePage()
   {
      server->ScriptCommands(kTeamPagesFiles, peers::Script().Done({{"writable/", "1"},
                                                                    {"existingPath/", "/vms"},
                                                                    {"remainingPath/", "New Team/New Team.rytm"}}));
      Click("wizardNext");
   }
};

TEST_F(TeamWizardPages, QuestionsFollowTheModelAndLeadTheWay)
{
   Open(false);
   EXPECT_EQ(Current(), ModelTeam::PAGE_WELCOME);
   EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(Find("teamName"))), std::string("New Team"));
   for (const char *yes : {"teamAddVMsYes", "teamAddLansYes"}) {
      EXPECT_TRUE(Active(yes)) << yes;
   }
   // The model's answer reaches the radios, and a radio's the model.
   w->SetAddLanSegments(false);
   EXPECT_TRUE(Active("teamAddLansNo"));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("teamAddLansYes")), TRUE);
   EXPECT_TRUE(w->GetAddLanSegments());

   Click("wizardNext");
   ASSERT_EQ(Current(), ModelTeam::PAGE_NAME);
   uitest::Screenshot(GTK_WIDGET(w->Gtk::Window::gobj()), "team-wizard-name");
   LeaveNamePage();
   ASSERT_TRUE(PumpUntil([&] { return !mgr->made.empty(); }));
   mgr->made.back()->openDone();
   uitest::Drain();
   ASSERT_EQ(Current(), ModelTeam::PAGE_ASK_VMS);
   EXPECT_EQ(w->GetTeamEditable()->GetTeam(), mgr->made.back());
   uitest::Screenshot(GTK_WIDGET(w->Gtk::Window::gobj()), "team-wizard-question");
   Click("wizardNext");
   ASSERT_EQ(Current(), ModelTeam::PAGE_ADD_VMS);
   ExpectCompact("teamAddVMs");
   uitest::Screenshot(GTK_WIDGET(w->Gtk::Window::gobj()), "team-wizard-add-vms");
   Click("wizardBack");
   ASSERT_EQ(Current(), ModelTeam::PAGE_ASK_VMS);

   // No VMs: on to the LAN question, where No turns Next into Finish at once.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("teamAddVMsNo")), TRUE);
   EXPECT_FALSE(w->GetAddVMs());
   Click("wizardNext");
   ASSERT_EQ(Current(), ModelTeam::PAGE_ASK_LANS);
   EXPECT_TRUE(Shown("wizardNext"));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("teamAddLansNo")), TRUE);
   EXPECT_FALSE(Shown("wizardNext"));
   EXPECT_TRUE(Shown("wizardFinish"));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("teamAddLansYes")), TRUE);
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("teamAddVMsYes")), TRUE);
   EXPECT_TRUE(Shown("wizardNext"));
   Click("wizardNext");
   ASSERT_EQ(Current(), ModelTeam::PAGE_ADD_LANS);
   ExpectCompact("teamAddLans");
   // One size group: the two page lists ask for the same size.
   GtkRequisition vms, lans;
   gtk_widget_size_request(GTK_WIDGET(List("teamAddVMs").gobj()), &vms);
   gtk_widget_size_request(GTK_WIDGET(List("teamAddLans").gobj()), &lans);
   EXPECT_EQ(vms.width, lans.width);
   EXPECT_EQ(vms.height, lans.height);
   Click("wizardNext");
   ASSERT_EQ(Current(), ModelTeam::PAGE_CONNECTIONS);
   EXPECT_TRUE(Shown("wizardFinish"));
   // The full summary page, its note below it.
   GtkWidget *summary = Find("teamConnections");
   GtkWidget *note = Find("teamConnectionsNote");
   EXPECT_TRUE(GTK_WIDGET_DRAWABLE(summary));
   EXPECT_TRUE(GTK_WIDGET_DRAWABLE(note));
   EXPECT_GE(note->allocation.y, summary->allocation.y + summary->allocation.height);
   EXPECT_TRUE(GTK_WIDGET_DRAWABLE(Find("teamAddAdapter")));
   uitest::Screenshot(GTK_WIDGET(w->Gtk::Window::gobj()), "team-wizard-connections");

   // Cancel: the window goes, then what it made (the leak check sees the rest).
   Click("wizardCancel");
   ASSERT_TRUE(PumpUntil([&] { return gone; }));
   w = nullptr;
   uitest::Drain();
}

TEST_F(TeamWizardPages, TheConsolesTeamModelRefusesOnTheNamePage)
{
   Open(true);
   Click("wizardNext");
   LeaveNamePage();
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > 0 || !w->IsBusy(); }));
   EXPECT_TRUE(PumpUntil([&] { return !w->IsBusy(); }));
   EXPECT_EQ(Current(), ModelTeam::PAGE_NAME);
   EXPECT_EQ(w->GetTeam(), nullptr);
   // The wizard's own dialog: a window with the refusal.
   std::string shown;
   GList *tops = gtk_window_list_toplevels();
   for (GList *l = tops; l != nullptr; l = l->next) {
      uitest::ForEachWidget(GTK_WIDGET(l->data), [&shown](GtkWidget *x) {
         if (GTK_IS_LABEL(x) && std::string(gtk_label_get_text(GTK_LABEL(x))).find("Teams cannot") != std::string::npos) {
            shown = gtk_label_get_text(GTK_LABEL(x));
         }
      });
   }
   g_list_free(tops);
   EXPECT_EQ(shown, "Unable to move to next page: Teams cannot be opened in this console.");
}

} // namespace
