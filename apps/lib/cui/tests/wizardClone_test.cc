/*
 * The clone wizard model without a window, on a real VM model of the
 * scripted server's first VM (its snapshots from a filled tree): the
 * proposed names, the stages by source and type, each refusal of the VM's
 * clone rules on the preparing stage, a clone that fails on its active
 * stage, a Finish after Back with other choices, and a source VM that is
 * closed while the wizard is open.
 */
#include <memory>
#include <string>
#include <vector>

#include "newWizardTest.h"
#include "snapshotTest.h"
#include "wizardTest.h"
#include "cui/wizard/clone.h"

namespace {

using hosttest::TheConsole;
using newwizardtest::NamedPage;
using vmtest::kVM1;
using vmtest::VMHolder;
using wizardtest::RecordingProgressPage;
typedef cui::wizard::ProgressPage PP;

const char kCloneHostFiles[] = "/host2/#1/util/file/cmd/";
const char kCloneConsoleMode[] = "/appdata/Qarsen/zeli/mode/";

const char kStagePreparing[] = "Preparing clone operation";
const char kStageSnapshotting[] = "Snapshotting virtual machine";
const char kStageCloning[] = "Cloning virtual machine";
const char kStageDone[] = "Done";
const char kSourceGone[] = "The virtual machine to be cloned was closed. Open it again to make a clone of it.";

class CloneModel : public newwizardtest::Frame, public cui::wizard::Clone {
public:
   std::vector<std::unique_ptr<NamedPage>> pages;
   std::vector<std::string> titles;
   std::unique_ptr<RecordingProgressPage> progress;

   CloneModel(cui::VM *vm, cui::Host *host, int source) : Clone(vm, host, source)
   {
      Init();
      // The name checks are the new-object model's; here the name page goes on at once.
      pages.at(PAGE_NAME)->SetValidator([](const cui::wizard::DoneSlot &d) { d(true, ""); });
   }

   /* The stage texts the progress page holds, localized. */
   std::vector<std::string> Stages() const
   {
      std::vector<std::string> out;
      for (int i = 0; i < progress->GetStageCount(); i++) {
         out.push_back(cui::Localize(progress->GetStage(i).c_str()));
      }
      return out;
   }

   /* Each stage's latest state, of this run's stages. */
   std::vector<int> States() const
   {
      std::vector<int> all = progress->states;
      all.resize(progress->GetStageCount());
      return all;
   }

protected:
   cui::wizard::Page *CreatePage(int index, const std::string &title,
                                 const std::string &subtitle) override
   {
      EXPECT_EQ(index, static_cast<int>(pages.size()));
      titles.push_back(cui::Localize(title.c_str()) + "|" + (subtitle.empty() ? "" : cui::Localize(subtitle.c_str())));
      pages.emplace_back(new NamedPage(std::to_string(index)));
      return pages.back().get();
   }
   cui::wizard::ProgressPage *CreateProgressPage(const std::string &title,
                                                 const std::string &subtitle) override
   {
      titles.push_back(cui::Localize(title.c_str()) + "|" + subtitle);
      progress.reset(new RecordingProgressPage);
      return progress.get();
   }
};

struct CloneWizardTest : vmtest::VMWorld {
   std::string oldMode;

   void SetUp() override
   {
      VMWorld::SetUp();
      oldMode = Read(kCloneConsoleMode);
      TheConsole().Set(kCloneConsoleMode, "console");
      ServerSet("/host2/#1/settingsState/val/defaultVMPath", "/vms");
      VMRows({{"ryx/cfgState/val/name", "Web"}, {"ryx/execState/val", "poweredOff"}});
   }

   void TearDown() override
   {
      TheConsole().Set(kCloneConsoleMode, oldMode);
      VMWorld::TearDown();
   }

   /* Writes the server's rows (relative to the VM) and waits until the console has the last. */
   void VMRows(const std::vector<std::pair<std::string, std::string>> &rows)
   {
      for (const auto &r : rows) {
         server->Set(kVM1 + r.first, r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
      if (!rows.empty()) {
         EXPECT_TRUE(PumpUntil([&] { return Read(kVM1 + rows.back().first + "/") == rows.back().second; }));
      }
   }

   /* The VM's snapshots, from a tree the test fills. */
   snaptest::FilledTree *Fill(cui::VM *vm)
   {
      auto *tree = new snaptest::FilledTree(*this, vm);
      vm->ReplaceSnapshotTree(tree);
      return tree;
   }

   /* A wizard whose name search finds the default directory holding names. */
   CloneModel *Open(cui::VM *vm, int source, const std::vector<std::string> &names = {})
   {
      std::vector<std::pair<std::string, std::string>> items;
      for (const std::string &n : names) {
         items.push_back({"dir", n});
      }
      server->ScriptCommands(kCloneHostFiles, peers::Script().Done(hosttest::ListingRows(items)));
      CloneModel *w = new CloneModel(vm, host.get(), source);
      EXPECT_TRUE(PumpUntil([&] { return !w->GetName().empty(); }));
      return w;
   }

   /* Next from the welcome page to the summary, then Finish. */
   static void WalkAndFinish(CloneModel *w)
   {
      while (w->GetCurrentPage() != w->pages.back().get()) {
         w->Answer(cui::wizard::Wizard::BUTTON_NEXT);
      }
      w->Answer(cui::wizard::Wizard::BUTTON_FINISH);
      EXPECT_EQ(w->GetCurrentPage(), w->GetProgressPage());
   }

   /* The commands of the VM the server saw, by name. */
   std::vector<std::string> VMCommands()
   {
      std::vector<std::string> out;
      for (const peers::SeenOp &s : SeenBelowPath(std::string(kVM1) + "cmd/")) {
         out.push_back(s.op);
      }
      return out;
   }
};

TEST_F(CloneWizardTest, PagesAndNamesComeFromTheSourceVM)
{
   VMHolder vm(NewVM());
   std::unique_ptr<CloneModel> w(Open(vm.vm, 0, {"Clone of Web"}));
   EXPECT_EQ(w->titles,
             std::vector<std::string>(
                {"Welcome to the Clone Virtual Machine Wizard|",
                 "Clone Source|From what do you want to clone this virtual machine?",
                 "Clone Type|How do you want to clone this virtual machine?",
                 "Name the Clone|What name would you like to use for this virtual machine?",
                 "Summary|Are you ready to clone?", "Cloning Virtual Machine|"}));
   EXPECT_EQ(w->GetPageCount(), 6);
   EXPECT_EQ(w->GetName(), "Clone (2) of Web");
   EXPECT_EQ(w->GetCfgPath(), "/vms/Clone (2) of Web/Clone (2) of Web.ryx");
   EXPECT_EQ(w->GetCloneType(), cui::wizard::Clone::CLONE_LINKED);
   EXPECT_EQ(w->pages[cui::wizard::Clone::PAGE_SUMMARY]->GetNextPage(), nullptr);
   w.reset();

   // A "%" of the VM's name is proposed once and unchanged, numbered or not.
   const struct {
      std::vector<std::string> taken;
      const char *proposed;
   } rows[] = {{{}, "Clone of 50% Web"},
               {{"Clone of 50% Web"}, "Clone (2) of 50% Web"},
               {{"Clone of 50% Web", "Clone (2) of 50% Web"}, "Clone (3) of 50% Web"}};
   VMRows({{"ryx/cfgState/val/name", "50% Web"}});
   for (const auto &r : rows) {
      SCOPED_TRACE(r.proposed);
      w.reset(Open(vm.vm, 0, r.taken));
      EXPECT_EQ(w->GetName(), r.proposed);
   }
}

TEST_F(CloneWizardTest, StagesFollowTheSourceAndTypeAtFinish)
{
   VMHolder vm(NewVM());
   Fill(vm.vm)->Add(3, nullptr, {{"type/", "poweredOff"}});
   const struct {
      int source, type;
      std::vector<std::string> stages;
   } rows[] = {
      {0, cui::wizard::Clone::CLONE_LINKED, {kStagePreparing, kStageSnapshotting, kStageCloning, kStageDone}},
      {0, cui::wizard::Clone::CLONE_FULL, {kStagePreparing, kStageCloning, kStageDone}},
      {3, cui::wizard::Clone::CLONE_LINKED, {kStagePreparing, kStageCloning, kStageDone}},
      {3, cui::wizard::Clone::CLONE_FULL, {kStagePreparing, kStageCloning, kStageDone}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::to_string(r.source) + " " + std::to_string(r.type));
      std::unique_ptr<CloneModel> w(Open(vm.vm, 0));
      w->SetSource(r.source);
      w->SetCloneType(r.type);
      size_t before = VMCommands().size();
      // The host checks for missing files, takes the snapshot when there is one to take, clones.
      server->ScriptCommands(kVM1 + std::string("cmd/"), peers::Script().Done({{"filename/", ""}}));
      if (r.stages.size() == 4) {
         server->ScriptCommands(kVM1 + std::string("cmd/"), peers::Script().Done({{"snapshotUID/", "9"}}));
      }
      server->ScriptCommands(kVM1 + std::string("cmd/"), peers::Script().Done());
      WalkAndFinish(w.get());
      EXPECT_EQ(w->Stages(), r.stages);
      EXPECT_EQ(w->progress->states[0], PP::STAGE_DONE);
      ASSERT_TRUE(PumpUntil([&] { return w->progress->done > 0; }));
      EXPECT_EQ(w->States(), std::vector<int>(r.stages.size(), PP::STAGE_DONE));
      EXPECT_TRUE(w->progress->CanGoForward());
      std::vector<std::string> sent = VMCommands();
      EXPECT_EQ(sent.back(), "snapshotClone");
      EXPECT_EQ(sent.size() - before, r.stages.size() == 4 ? 3u : 2u);
      const peers::SeenOp &clone = server->Seen().back();
      EXPECT_EQ(clone.values.at("op/snapshotClone/in/newCfgFilename/"),
                "/vms/Clone of Web/Clone of Web.ryx");
      EXPECT_EQ(clone.values.at("op/snapshotClone/in/newDisplayname/"), "Clone of Web");
      EXPECT_EQ(clone.values.at("op/snapshotClone/in/snapshotUID/"),
                r.stages.size() == 4 ? "9" : std::to_string(r.source));
      EXPECT_EQ(clone.values.at("op/snapshotClone/in/linked/"),
                r.type == cui::wizard::Clone::CLONE_LINKED ? "1" : "0");

      // Close ends the wizard as finished; its opener reads the new VM's path.
      int finished = 0;
      std::string opened;
      CloneModel *raw = w.release();
      raw->finishedSignal.connect([&] {
         finished++;
         opened = raw->GetCfgPath();
      });
      EXPECT_EQ(newwizardtest::Frame::Press(raw, cui::wizard::Wizard::BUTTON_CLOSE), cui::Dlg::CLOSE);
      EXPECT_EQ(finished, 1);
      EXPECT_EQ(opened, "/vms/Clone of Web/Clone of Web.ryx");
   }
   EXPECT_EQ(dlgs.Count(), 0u);
}

/* Each refusal fails the preparing stage with its reason; nothing is sent to the VM. */
TEST_F(CloneWizardTest, EachRefusalFailsThePreparingStage)
{
   VMHolder vm(NewVM());
   snaptest::FilledTree *tree = Fill(vm.vm);
   tree->Add(3, nullptr, {{"type/", "poweredOff"}, {"hasIndependentDisks/", "1"}});
   tree->Add(4, nullptr, {{"type/", "suspended"}});
   const std::string power =
      "You cannot make a clone of a virtual machine or snapshot that is powered-on or suspended.";
   const std::string indep =
      "You cannot make a linked clone of a virtual machine or snapshot with an independent disk.";
   const struct {
      std::vector<std::pair<std::string, std::string>> rows;
      int source, type;
      std::string text;
   } cases[] = {
      {{{"ryx/readOnlyCfg", "1"}}, 0, 1,
       "This virtual machine is read-only. You must set it as a template to create clones from it."},
      {{{"ryx/execState/val", "poweredOn"}}, 3, 1, power},
      {{{"status", "busy"}}, 0, 1, power},
      {{}, 5, 1, "Snapshot not found. The selected snapshot may have been deleted by another user."},
      {{}, 4, 1, power},
      {{}, 3, 0, indep},
      {{{"ryx/caps/hasIndependentDisks", "1"}}, 0, 0, indep},
      {{{"ryx/cfgState/val/undopoint/disabled", "1"}}, 0, 0,
       "Snapshots must be enabled to create a linked clone."},
      {{{"ryx/readOnlyCfg", "1"}, {"ryx/cfgState/val/opt/templateVM", "1"}}, 0, 0, "Unknown error."},
      // Last: the physical disk stays.
      {{{"ryx/cfgState/val/dev/#1/class", "ideDev"},
        {"ryx/cfgState/val/dev/#1/class/ideDev/subclass", "disk"},
        {"ryx/cfgState/val/dev/#1/class/ideDev/subclass/disk/hostif", "device"}},
       0, 1, "You cannot make a clone of a virtual machine with a physical disk."},
   };
   const std::vector<std::pair<std::string, std::string>> plain = {
      {"ryx/readOnlyCfg", "0"},
      {"ryx/cfgState/val/opt/templateVM", "0"},
      {"ryx/execState/val", "poweredOff"},
      {"status", "stopped"},
      {"ryx/caps/hasIndependentDisks", "0"},
      {"ryx/cfgState/val/undopoint/disabled", "0"}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text + " from " + std::to_string(c.source));
      VMRows(plain);
      VMRows(c.rows);
      std::unique_ptr<CloneModel> w(Open(vm.vm, c.source));
      w->SetCloneType(c.type);
      size_t before = VMCommands().size();
      WalkAndFinish(w.get());
      EXPECT_EQ(w->progress->states[0], PP::STAGE_FAILED);
      EXPECT_EQ(w->progress->changes.back().text, c.text);
      EXPECT_TRUE(w->progress->CanGoBack());
      EXPECT_TRUE(w->progress->CanCancel());
      EXPECT_FALSE(w->progress->CanGoForward());
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(VMCommands().size(), before);
   }
}

/*
 * A clone that fails shows on its active stage; Back, another type and
 * Finish start the stages over with the new choice, which then succeeds.
 */
TEST_F(CloneWizardTest, AFailedCloneCanBeRetriedWithOtherChoices)
{
   VMHolder vm(NewVM());
   std::unique_ptr<CloneModel> w(Open(vm.vm, 0));
   const std::string cmds = kVM1 + std::string("cmd/");

   // Linked from the current state: the snapshot fails, the second stage shows it.
   server->ScriptCommands(cmds, peers::Script().Done({{"filename/", ""}}));
   server->ScriptCommands(cmds, peers::Script().Error(-1, "no room for a snapshot"));
   WalkAndFinish(w.get());
   ASSERT_TRUE(PumpUntil([&] { return w->progress->states[1] == PP::STAGE_FAILED; }));
   EXPECT_EQ(w->progress->changes.back().text, "no room for a snapshot");
   EXPECT_EQ(w->States(), std::vector<int>({PP::STAGE_DONE, PP::STAGE_FAILED, PP::STAGE_PENDING,
                                                    PP::STAGE_PENDING}));

   // Back to the summary; a full clone now, whose copy fails on the cloning stage.
   w->Answer(cui::wizard::Wizard::BUTTON_BACK);
   EXPECT_EQ(w->GetCurrentPage(), w->pages[cui::wizard::Clone::PAGE_SUMMARY].get());
   w->SetCloneType(cui::wizard::Clone::CLONE_FULL);
   server->ScriptCommands(cmds, peers::Script().Done({{"filename/", ""}}));
   server->ScriptCommands(cmds, peers::Script().Error(-44, "Cloning failed: no space left"));
   w->Answer(cui::wizard::Wizard::BUTTON_FINISH);
   EXPECT_EQ(w->Stages(), std::vector<std::string>({kStagePreparing, kStageCloning, kStageDone}));
   EXPECT_EQ(w->States(), std::vector<int>({PP::STAGE_DONE, PP::STAGE_ACTIVE, PP::STAGE_PENDING}));
   EXPECT_FALSE(w->progress->CanGoBack());
   EXPECT_FALSE(w->progress->CanCancel());
   ASSERT_TRUE(PumpUntil([&] { return w->progress->states[1] == PP::STAGE_FAILED; }));
   EXPECT_EQ(w->progress->changes.back().text, "Cloning failed: no space left");
   EXPECT_EQ(w->progress->states[2], PP::STAGE_PENDING);

   // Once more from the summary: it succeeds, and no snapshot was taken for the full clones.
   w->Answer(cui::wizard::Wizard::BUTTON_BACK);
   server->ScriptCommands(cmds, peers::Script().Done({{"filename/", ""}}));
   server->ScriptCommands(cmds, peers::Script().Done());
   w->Answer(cui::wizard::Wizard::BUTTON_FINISH);
   ASSERT_TRUE(PumpUntil([&] { return w->progress->done > 0; }));
   EXPECT_EQ(VMCommands(), std::vector<std::string>({"checkMissingFiles", "createSnapshot", "checkMissingFiles",
                                                     "snapshotClone", "checkMissingFiles", "snapshotClone"}));
   EXPECT_EQ(dlgs.Count(), 0u);
}

/*
 * The source VM closed while the wizard is open: on a page, the user is
 * told and no page goes forward any more; while the clone runs, its stage
 * fails, and the VM model's late answer changes nothing.  Finish pressed
 * all the same reaches no VM (ASan would see it).
 */
TEST_F(CloneWizardTest, ASourceVMClosedWhileTheWizardIsOpenIsNotUsedAgain)
{
   const std::string cmds = kVM1 + std::string("cmd/");
   for (bool running : {false, true}) {
      SCOPED_TRACE(running ? "while the clone runs" : "on a page");
      VMHolder vm(NewVM());
      CloneModel *w = Open(vm.vm, 0);
      std::string lateEntry;
      if (running) {
         // The missing-files check passes; the clone itself stays with the host.
         w->SetCloneType(cui::wizard::Clone::CLONE_FULL);
         server->ScriptCommands(cmds, peers::Script().Done({{"filename/", ""}}));
         WalkAndFinish(w);
         ASSERT_TRUE(PumpUntil([&] { return !VMCommands().empty() && VMCommands().back() == "snapshotClone"; }));
         lateEntry = server->Seen().back().entry;
         EXPECT_EQ(w->States(), std::vector<int>({PP::STAGE_DONE, PP::STAGE_ACTIVE, PP::STAGE_PENDING}));
      } else {
         w->Answer(cui::wizard::Wizard::BUTTON_NEXT);
      }
      delete vm.vm;
      ASSERT_EQ(vm.vm, nullptr);

      if (running) {
         EXPECT_EQ(w->States(), std::vector<int>({PP::STAGE_DONE, PP::STAGE_FAILED, PP::STAGE_PENDING}));
         EXPECT_EQ(w->progress->changes.back().text, kSourceGone);
         EXPECT_TRUE(w->progress->CanCancel());
         EXPECT_EQ(w->dialogs.Count(), 0u);
         size_t changes = w->progress->changes.size();
         server->Set(lateEntry + "status/", "done");
         EXPECT_TRUE(server->PumpIdle());
         EXPECT_EQ(w->progress->changes.size(), changes);
         EXPECT_EQ(w->progress->done, 0);
         w->Answer(cui::wizard::Wizard::BUTTON_BACK);
      } else {
         ASSERT_EQ(w->dialogs.Count(), 1u);
         EXPECT_EQ(w->dialogs.TextOf(0), kSourceGone);
      }
      for (int i = 0; i < cui::wizard::Clone::kPageCount; i++) {
         EXPECT_FALSE(w->pages[i]->CanGoForward()) << i;
      }
      // A valid name of the user's does not open the name page again.
      w->SetName("Another clone");
      EXPECT_FALSE(w->pages[cui::wizard::Clone::PAGE_NAME]->CanGoForward());

      // Finish, were it pressed, fails on its first stage with nothing sent.
      while (w->GetCurrentPage() != w->pages.back().get()) {
         w->Answer(cui::wizard::Wizard::BUTTON_NEXT);
      }
      size_t sent = VMCommands().size();
      w->Answer(cui::wizard::Wizard::BUTTON_FINISH);
      EXPECT_EQ(w->progress->states[0], PP::STAGE_FAILED);
      EXPECT_EQ(w->progress->changes.back().text, kSourceGone);
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(VMCommands().size(), sent);
      EXPECT_EQ(newwizardtest::Frame::Press(w, cui::wizard::Wizard::BUTTON_CANCEL), cui::Dlg::CLOSE);
   }
}

}  // namespace
