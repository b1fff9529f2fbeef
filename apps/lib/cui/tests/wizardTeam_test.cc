/*
 * The new-team wizard model without a window, on a scripted server's
 * host: the four ways through the pages, the LAN-segment answer on its
 * own page, the team created once when the name page is left (by a
 * manager whose teams the test answers for, and by the real model,
 * which refuses), and what Cancel, Finish and the destructor free.
 */
#include <memory>
#include <string>
#include <vector>

#include "newWizardTest.h"
#include "teamTest.h"
#include "cui/wizard/new.h"

namespace {

using hosttest::TheConsole;
using newwizardtest::NamedPage;
typedef cui::wizard::Wizard W;
typedef cui::wizard::Team T;

const char kTeamHostFiles[] = "/host2/#1/util/file/cmd/";
const char kTeamConsoleMode[] = "/appdata/Qarsen/zeli/mode/";

/* An editable that says when it goes. */
struct TeamWizEditable : teamtest::ReportingEditable {
   bool *gone;
   explicit TeamWizEditable(bool *g) : ReportingEditable(nullptr), gone(g) {}
   ~TeamWizEditable() override { *gone = true; }
};

/* A team that says when it goes. */
struct TeamWizTeam : teamtest::FileTeam {
   bool *gone;
   TeamWizTeam(cui::Host *host, cui::DlgMgr *dlgs, bool *g) : FileTeam(host, "", "", dlgs), gone(g) {}
   ~TeamWizTeam() override { *gone = true; }
};

struct TeamWizMgr : teamtest::FileTeamMgr {
   std::vector<TeamWizTeam *> teams;
   std::vector<std::unique_ptr<bool>> gone;
   using FileTeamMgr::FileTeamMgr;
   cui::Team *CreateTeam(const std::string &, cui::Host *host, bool) override
   {
      gone.emplace_back(new bool(false));
      teams.push_back(new TeamWizTeam(host, GetDlgMgr(), gone.back().get()));
      return teams.back();
   }
};

class TeamModel : public newwizardtest::Frame, public cui::wizard::Team {
public:
   std::vector<std::unique_ptr<NamedPage>> pages;
   std::vector<std::string> titles;
   std::vector<bool> visible = std::vector<bool>(W::kButtonCount, false);
   cui::TeamMgr *mgr;
   bool *editableGone;
   int editables = 0;

   /* mgr null: the console's own manager; the editable sets editableGone when it goes. */
   TeamModel(cui::Host *host, cui::TeamMgr *mgr, bool *editableGone) : Team(host), mgr(mgr), editableGone(editableGone)
   {
      Init();
   }

   int Current() const
   {
      for (size_t i = 0; i < pages.size(); i++) {
         if (pages[i].get() == GetCurrentPage()) {
            return (int)i;
         }
      }
      return -1;
   }
   /* The forward button shown: "Next" or "Finish". */
   std::string Forward() const
   {
      return visible[BUTTON_NEXT] == visible[BUTTON_FINISH] ? "both or none"
             : visible[BUTTON_NEXT]                          ? "Next"
                                                             : "Finish";
   }
   TeamWizEditable *Editable() const { return dynamic_cast<TeamWizEditable *>(GetTeamEditable()); }

protected:
   cui::wizard::Page *CreatePage(int index, const std::string &title, const std::string &subtitle) override
   {
      EXPECT_EQ(index, (int)pages.size());
      titles.push_back(cui::Localize(title.c_str()) + "|" + (subtitle.empty() ? "" : cui::Localize(subtitle.c_str())));
      pages.emplace_back(new NamedPage(std::to_string(index)));
      return pages.back().get();
   }
   cui::TeamEditable *CreateTeamEditable() override
   {
      editables++;
      return new TeamWizEditable(editableGone);
   }
   cui::TeamMgr *GetTeamManager() override { return mgr != nullptr ? mgr : Team::GetTeamManager(); }
   void SetButtonVisible(int id, bool v) override { visible[id] = v; }
};

struct TeamWizardTest : hosttest::HostWorld {
   std::unique_ptr<cui::Host> host;
   std::string oldMode;
   std::unique_ptr<TeamWizMgr> mgr;
   bool editableGone = false;

   void SetUp() override
   {
      HostWorld::SetUp();
      oldMode = Read(kTeamConsoleMode);
      TheConsole().Set(kTeamConsoleMode, "console");
      ServerSet("/host2/#1/settingsState/val/defaultVMPath", "/vms");
      host = NewHost();
      mgr.reset(new TeamWizMgr(&TheConsole().dlgs));
   }

   void TearDown() override
   {
      host.reset();
      mgr.reset();
      TheConsole().Set(kTeamConsoleMode, oldMode);
      HostWorld::TearDown();
   }

   /* A wizard whose name search finds the default directory holding names. */
   TeamModel *Open(bool realManager = false, const std::vector<std::string> &names = {})
   {
      std::vector<std::pair<std::string, std::string>> items;
      for (const std::string &n : names) {
         items.push_back({"dir", n});
      }
      server->ScriptCommands(kTeamHostFiles, peers::Script().Done(hosttest::ListingRows(items)));
      editableGone = false;
      TeamModel *w = new TeamModel(host.get(), realManager ? nullptr : mgr.get(), &editableGone);
      EXPECT_TRUE(PumpUntil([&] { return !w->GetName().empty(); }));
      return w;
   }

   /* Next on the name page, its path found writable; the team's open is left to the test. */
   void LeaveNamePage(TeamModel *w)
   {
      ASSERT_EQ(w->Current(), T::PAGE_NAME);
      server->ScriptCommands(kTeamHostFiles, peers::Script().Done({{"writable/", "1"},
                                                                   {"existingPath/", "/vms"},
                                                                   {"remainingPath/", w->GetName() + "/x.rytm"}}));
      size_t before = mgr->teams.size();
      w->Answer(W::BUTTON_NEXT);
      EXPECT_TRUE(PumpUntil([&] { return mgr->teams.size() > before || !w->IsBusy(); }));
   }

   /* From the welcome page past the name page, the team created. */
   void ToQuestions(TeamModel *w)
   {
      w->Answer(W::BUTTON_NEXT);
      LeaveNamePage(w);
      ASSERT_FALSE(mgr->teams.empty());
      EXPECT_EQ(w->Current(), T::PAGE_NAME) << "waits for the team";
      EXPECT_TRUE(w->IsBusy());
      mgr->teams.back()->openDone();
      EXPECT_EQ(w->Current(), T::PAGE_ASK_VMS);
   }
};

TEST_F(TeamWizardTest, PagesNamesAndTheFourWaysThrough)
{
   TeamModel *w = Open(false, {"New Team"});
   EXPECT_EQ(w->GetName(), "New Team 2");
   EXPECT_EQ(w->GetCfgPath(), "/vms/New Team 2/New Team 2.rytm");
   EXPECT_EQ(w->titles[T::PAGE_WELCOME], "Welcome to the New Team Wizard|");
   EXPECT_EQ(w->titles[T::PAGE_CONNECTIONS],
             "Network Virtual Machines in the Team|Connect the virtual machines to the team's LAN segments (or other "
             "external options) using the checkboxes.");
   ASSERT_EQ(w->titles.size(), 7u);
   EXPECT_TRUE(w->GetAddVMs());
   EXPECT_TRUE(w->GetAddLanSegments());
   EXPECT_EQ(w->editables, 1);
   ASSERT_NE(w->Editable(), nullptr);
   EXPECT_EQ(w->Editable()->GetTeam(), nullptr);
   delete w;

   const struct {
      bool vms, lans;
      std::vector<int> way;   // from the question page on
   } ways[] = {
      {true, true, {2, 3, 4, 5, 6}},
      {true, false, {2, 3, 4}},
      {false, true, {2, 4, 5}},
      {false, false, {2, 4}},
   };
   for (const auto &c : ways) {
      SCOPED_TRACE(std::to_string(c.vms) + std::to_string(c.lans));
      TeamModel *w = Open();
      int changes = 0;
      w->addVMsChangedSignal.connect([&] { changes++; });
      w->addLanSegmentsChangedSignal.connect([&] { changes++; });
      ToQuestions(w);
      w->SetAddVMs(c.vms);
      w->SetAddLanSegments(c.lans);
      w->SetAddVMs(c.vms);
      EXPECT_EQ(changes, !c.vms + !c.lans);
      std::vector<int> way = {w->Current()};
      while (w->Forward() == "Next") {
         w->Answer(W::BUTTON_NEXT);
         way.push_back(w->Current());
      }
      EXPECT_EQ(way, c.way);
      EXPECT_EQ(w->Forward(), "Finish");

      // Finished: the opener takes team and editable; the wizard frees neither.
      cui::Team *team = nullptr;
      cui::TeamEditable *editable = nullptr;
      bool deleted = false;
      w->deleted = &deleted;
      w->finishedSignal.connect([&] {
         team = w->GetTeam();
         editable = w->GetTeamEditable();
         w->SetTeamEditable(nullptr);
      });
      w->Answer(W::BUTTON_FINISH);
      ASSERT_TRUE(PumpUntil([&] { return deleted; }));
      ASSERT_EQ(team, mgr->teams.back());
      EXPECT_FALSE(editableGone);
      EXPECT_EQ(editable->GetTeam(), team);
      EXPECT_FALSE(*mgr->gone.back());
      EXPECT_EQ(dynamic_cast<TeamWizEditable *>(editable)->loads, 1);
      delete editable;
      delete team;
   }
}

TEST_F(TeamWizardTest, TheLanAnswerOnItsPageSwitchesNextAndFinishAtOnce)
{
   TeamModel *w = Open();
   ToQuestions(w);
   w->SetAddVMs(false);
   w->Answer(W::BUTTON_NEXT);
   ASSERT_EQ(w->Current(), T::PAGE_ASK_LANS);
   EXPECT_EQ(w->Forward(), "Next");
   w->SetAddLanSegments(false);
   EXPECT_EQ(w->Forward(), "Finish");
   w->SetAddLanSegments(true);
   EXPECT_EQ(w->Forward(), "Next");
   delete w;
}

TEST_F(TeamWizardTest, BackToTheNameRenamesTheSameTeam)
{
   TeamModel *w = Open();
   ToQuestions(w);
   cui::Team *team = w->GetTeam();
   EXPECT_EQ(w->Editable()->GetTeam(), team);
   w->Answer(W::BUTTON_BACK);
   w->SetName("Lab");
   LeaveNamePage(w);
   EXPECT_EQ(w->Current(), T::PAGE_ASK_VMS);
   EXPECT_EQ(mgr->teams.size(), 1u) << "no second team";
   EXPECT_EQ(w->GetTeam(), team);
   EXPECT_EQ(w->GetCfgPath(), "/vms/Lab/Lab.rytm");
   delete w;
   EXPECT_TRUE(*mgr->gone.back());
}

TEST_F(TeamWizardTest, AFailedCreationStaysOnTheNamePage)
{
   // The console's own team model cannot open teams: it answers at once.
   TeamModel *w = Open(true);
   w->Answer(W::BUTTON_NEXT);
   server->ScriptCommands(kTeamHostFiles, peers::Script().Done({{"writable/", "1"},
                                                                {"existingPath/", "/vms"},
                                                                {"remainingPath/", "New Team/New Team.rytm"}}));
   w->Answer(W::BUTTON_NEXT);
   ASSERT_TRUE(PumpUntil([&] { return w->dialogs.Count() > 0; }));
   EXPECT_EQ(w->dialogs.TextOf(0), "Unable to move to next page: Teams cannot be opened in this console.");
   EXPECT_EQ(w->Current(), T::PAGE_NAME);
   EXPECT_FALSE(w->IsBusy());
   EXPECT_EQ(w->GetTeam(), nullptr);
   delete w;

   // A manager's error: its text, the wizard without a team, free to try again.
   w = Open();
   w->Answer(W::BUTTON_NEXT);
   LeaveNamePage(w);
   cui::ErrorSlot failed = mgr->teams.back()->openError;   // the team goes while it answers
   failed(false, cui::Error("the disk is full"));
   EXPECT_TRUE(*mgr->gone.back());
   ASSERT_EQ(w->dialogs.Count(), 1u);
   EXPECT_EQ(w->dialogs.TextOf(0), "Unable to move to next page: the disk is full.");
   EXPECT_EQ(w->Current(), T::PAGE_NAME);
   EXPECT_EQ(w->GetTeam(), nullptr);
   LeaveNamePage(w);
   mgr->teams.back()->openDone();
   EXPECT_EQ(w->Current(), T::PAGE_ASK_VMS);
   EXPECT_EQ(mgr->teams.size(), 2u);
   delete w;
}

TEST_F(TeamWizardTest, CancelReleasesWhatExistsOnceTheWizardIsGone)
{
   const struct {
      const char *when;
      int nexts;   // 0: on the welcome page; 1: on the name page; 2: the team made
   } cases[] = {{"welcome", 0}, {"name", 1}, {"team made", 2}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.when);
      TeamModel *w = Open();
      if (c.nexts == 2) {
         ToQuestions(w);
      } else if (c.nexts == 1) {
         w->Answer(W::BUTTON_NEXT);
      }
      bool deleted = false;
      w->deleted = &deleted;
      int cancelled = 0;
      w->cancelledSignal.connect([&] {
         cancelled++;
         // The pages may still use the editable until the window goes.
         EXPECT_FALSE(editableGone);
         EXPECT_EQ(w->GetTeamEditable(), nullptr);
      });
      EXPECT_EQ(newwizardtest::Frame::Press(w, W::BUTTON_CANCEL), cui::Dlg::CLOSE);
      EXPECT_EQ(cancelled, 1);
      EXPECT_TRUE(deleted);
      EXPECT_TRUE(editableGone);
      EXPECT_EQ(mgr->teams.size(), c.nexts == 2 ? 1u : 0u);
      if (c.nexts == 2) {
         EXPECT_TRUE(*mgr->gone.back());
      }
      mgr->teams.clear();
      mgr->gone.clear();
   }
}

TEST_F(TeamWizardTest, DestroyedUnfinishedFreesTeamAndEditable)
{
   TeamModel *w = Open();
   ToQuestions(w);
   EXPECT_EQ(w->Editable()->loads, 1);
   delete w;
   EXPECT_TRUE(*mgr->gone.back());
   EXPECT_TRUE(editableGone);

   // Gone while the team is being created: the late answer reaches nothing and its team is freed.
   w = Open();
   w->Answer(W::BUTTON_NEXT);
   LeaveNamePage(w);
   ASSERT_EQ(mgr->teams.size(), 2u);
   delete w;
   EXPECT_FALSE(*mgr->gone.back());
   mgr->teams.back()->openDone();
   EXPECT_TRUE(PumpUntil([&] { return *mgr->gone.back(); }));
}

} // namespace
