/*
 * Missing files, the clone and the repair questions against a scripted
 * server's VM: two missing files located in turn, the file chooser's
 * title, folder, filters and default per kind, Cancel in the question or
 * the chooser, the snapshot a linked clone of the current state takes,
 * the snapshotClone command's inputs and its clean-up, the
 * missing-team answers and the repair-failure reports.
 */
#include <string>
#include <vector>

#include "snapshotTest.h"
#include "vmTest.h"

#include "cui/snapshotTree.h"
#include "kilnorxx/kilnor.h"

namespace {

using hosttest::TheConsole;
using vmtest::kVM1;
using vmtest::VMHolder;
using vmtest::VMWorld;

// Fixture for tests that queue the server's replies before starting an operation. Replies are
// queued under the VM's "cmd/" entry and matched to commands by position, so a test must queue
// them in the order the VM will send its commands. What was sent is read back afterwards through
// CommandsNamed and InOf.
struct VMRepair : VMWorld {
   static std::string R(const std::string &rel) { return kVM1 + rel; }

   /* One "checkMissingFiles" answer: a missing file, or nothing when path is "". */
   void ScriptMissing(const std::string &path, const std::string &kind)
   {
      // An answer with an empty filename ends the search, and it carries no fileType.
      // ScriptMissing("", "") is therefore the reply that lets an operation go on.
      if (path.empty()) {
         server->ScriptCommands(R("cmd/"), peers::Script().Done({{"filename/", ""}}));
      } else {
         server->ScriptCommands(R("cmd/"),
                                peers::Script().Done({{"filename/", path}, {"fileType/", kind}}));
      }
   }

   // Returns copies of the commands seen so far, in the order the server recorded them. Results
   // pile up over a whole test, so a test that loops must compare against an earlier count or look
   // at the last element.
   std::vector<peers::SeenOp> CommandsNamed(const std::string &op)
   {
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &s : server->Seen()) {
         // The prefix comparison drops operations on entries outside this VM's command list, even
         // if they carry the same name.
         if (s.op == op && s.entry.compare(0, R("cmd/").size(), R("cmd/")) == 0) {
            out.push_back(s);
         }
      }
      return out;
   }

   static std::string InOf(const peers::SeenOp &s, const std::string &name)
   {
      // Inputs are keyed by operation and name. For checkMissingFiles and "disksRW/" the key is
      // "op/checkMissingFiles/in/disksRW/", so callers must include the trailing slash. The
      // "<unset>" result keeps an input that was not sent apart from one sent empty.
      auto it = s.values.find("op/" + s.op + "/in/" + name);
      return it == s.values.end() ? "<unset>" : it->second;
   }
};

// Walks the whole loop: check, ask, browse, supply, then check again until nothing is missing.
TEST_F(VMRepair, TwoMissingFilesAreLocatedInTurn)
{
   VMHolder vm(NewVM());
   // Five replies for five commands: check finds the disk, supply succeeds, check finds the
   // snapshot, supply succeeds, check finds nothing. Swapping any two would hand a supply the
   // answer meant for a check.
   ScriptMissing("/vms/old/disk1.rydk", "disk");
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   ScriptMissing("/vms/old/base.rysn", "snapshot");
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   ScriptMissing("", "");

   cuitest::OpLog heard;
   vm->CheckMissingFiles("Needed for the test.", true, heard.Slot(), heard.Done());
   const struct {
      const char *missing, *kind, *chosen;
   } files[] = {{"/vms/old/disk1.rydk", "disk", "/vms/new/disk1.rydk"},
                {"/vms/old/base.rysn", "snapshot", "/vms/new/base.rysn"}};
   for (const auto &f : files) {
      SCOPED_TRACE(f.missing);
      ASSERT_TRUE(PumpUntil([&] { return dlgs.OpenCount() == 1; }));
      peers::RecordedDlg *q = dlgs.Last();
      EXPECT_EQ(q->kind, peers::RecordedDlg::QUESTION);
      EXPECT_EQ(q->text, std::string("File not found: ") + f.missing + "\n\nNeeded for the test.");
      EXPECT_EQ(q->choices, cui::ChoiceList({"Browse...", "Cancel"}));
      EXPECT_EQ(q->dflt, 0);
      // Choice 0 is "Browse...". The chooser must be up as soon as the answer returns, which is
      // why nothing is pumped before the next assertion.
      dlgs.AnswerChoice(q, 0);
      ASSERT_EQ(dlgs.OpenCount(), 1u);
      peers::RecordedDlg *chooser = dlgs.Last();
      ASSERT_EQ(chooser->kind, peers::RecordedDlg::FILE_BROWSER);
      EXPECT_TRUE(chooser->started);
      EXPECT_EQ(chooser->host, host.get());
      // The picked path is put into the dialog before it is answered, because the answer is what
      // makes the VM read it.
      chooser->fileName = f.chosen;
      EXPECT_EQ(dlgs.Answer(chooser), cui::Dlg::CLOSE);
      // Picking a file must not finish the operation, since the supply command and a further check
      // still have to run.
      EXPECT_FALSE(heard.Over());
   }
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);

   std::vector<peers::SeenOp> checks = CommandsNamed("checkMissingFiles");
   // Two checks that found a file plus the final one that found none make three.
   ASSERT_EQ(checks.size(), 3u);
   for (const peers::SeenOp &c : checks) {
      EXPECT_EQ(InOf(c, "disksRW/"), "1");
   }
   std::vector<peers::SeenOp> supplied = CommandsNamed("supplyMissingFile");
   ASSERT_EQ(supplied.size(), 2u);
   // Pairs the commands with the table by index, which also proves the files were supplied in the
   // order they were reported.
   for (size_t i = 0; i < 2; i++) {
      EXPECT_EQ(InOf(supplied[i], "filename/"), files[i].missing);
      EXPECT_EQ(InOf(supplied[i], "fileType/"), files[i].kind);
      EXPECT_EQ(InOf(supplied[i], "newFilename/"), files[i].chosen);
   }
}

// With nothing missing, a single check completes the operation, and the false argument travels as
// disksRW "0".
TEST_F(VMRepair, NothingMissingEndsAtOnceWithoutADialog)
{
   VMHolder vm(NewVM());
   ScriptMissing("", "");
   cuitest::OpLog heard;
   vm->CheckMissingFiles("p", false, heard.Slot(), heard.Done());
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(dlgs.Count(), 0u);
   ASSERT_EQ(CommandsNamed("checkMissingFiles").size(), 1u);
   EXPECT_EQ(InOf(CommandsNamed("checkMissingFiles")[0], "disksRW/"), "0");

   /* A refused check reaches the error slot. */
   server->ScriptCommands(R("cmd/"), peers::Script().Error(-1, "host lost its disks"));
   cuitest::OpLog failed;
   vm->CheckMissingFiles("p", false, failed.Slot(), failed.Done());
   ASSERT_TRUE(PumpUntil([&] { return failed.Over(); }));
   // Cancellation and failure share the error slot, so the flag has to be checked as well as the
   // call count.
   EXPECT_EQ(failed.calls, 1);
   EXPECT_FALSE(failed.cancelled);
}

TEST_F(VMRepair, FileChooserPerKind)
{
   VMHolder vm(NewVM());
   const struct {
      const char *missing, *kind;
      std::vector<std::string> filters;   /* the first pattern of each */
      // Index into filters, or -1 when no filter fits the missing file's extension: d.dsk selects
      // 1, while d.img selects nothing.
      int selected;
   } rows[] = {
      {"/vms/a/a.ryx", "config", {"*.ryx", "*.cfg"}, 0},
      {"/vms/a/old.cfg", "config", {"*.ryx", "*.cfg"}, 1},
      {"/vms/a/s1.rysn", "snapshot", {"*.rysn"}, 0},
      {"/vms/a/d.rydk", "disk", {"*.rydk", "*.dsk"}, 0},
      {"/vms/a/d.dsk", "disk", {"*.rydk", "*.dsk"}, 1},
      {"/vms/a/d.img", "disk", {"*.rydk", "*.dsk"}, -1},
      {"/vms/a/nvram", "unknown", {}, -1},
      {"/vms/a/x.rydk", "unknown", {}, -1},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.missing);
      cuitest::OpLog heard;
      // Opens the chooser directly, without a check or a question, so no server reply needs to be
      // queued. The kind decides the filters, not the extension: x.rydk of kind "unknown" gets
      // none.
      vm->BrowseMissingFile(r.missing, r.kind, "p", false, heard.Slot(), heard.Done());
      peers::RecordedDlg *d = dlgs.Last();
      ASSERT_NE(d, nullptr);
      std::string name = cui::GetBaseName(r.missing, false);
      EXPECT_EQ(d->name, "Locate missing file: " + name);
      // The chooser starts in the folder of the VM's configuration file, not in the folder the
      // missing file was recorded in.
      EXPECT_EQ(d->folder, cui::GetDirName(vm->GetCfgPath()));
      EXPECT_EQ(d->fileName, name);
      std::vector<std::string> patterns;
      for (const auto &f : d->filters) {
         patterns.push_back(f.patterns.at(0));
      }
      EXPECT_EQ(patterns, r.filters);
      EXPECT_EQ(d->selectedFilter, r.selected);
      d->cancelled = true;
      EXPECT_EQ(dlgs.Answer(d), cui::Dlg::CLOSE);
      EXPECT_EQ(heard.calls, 1);
      EXPECT_TRUE(heard.cancelled);
   }
   EXPECT_TRUE(CommandsNamed("supplyMissingFile").empty());
}

TEST_F(VMRepair, CancelInTheQuestionOrTheChooserIsACancellation)
{
   VMHolder vm(NewVM());
   for (int inChooser = 0; inChooser < 2; inChooser++) {
      SCOPED_TRACE(inChooser ? "chooser" : "question");
      ScriptMissing("/vms/old/a.ryx", "config");
      cuitest::OpLog heard;
      vm->CheckMissingFiles("p", false, heard.Slot(), heard.Done());
      ASSERT_TRUE(PumpUntil([&] { return dlgs.OpenCount() == 1; }));
      if (inChooser) {
         dlgs.AnswerChoice(dlgs.Last(), 0);
         ASSERT_EQ(dlgs.Last()->kind, peers::RecordedDlg::FILE_BROWSER);
         dlgs.Last()->cancelled = true;
         dlgs.Answer(dlgs.Last());
      } else {
         // Closing the question without picking a choice must count as Cancel.
         dlgs.Close(dlgs.Last());
      }
      EXPECT_EQ(dlgs.OpenCount(), 0u);
      EXPECT_EQ(heard.calls, 1);
      EXPECT_TRUE(heard.cancelled);
      EXPECT_EQ(heard.text, "Operation cancelled.");
      EXPECT_EQ(heard.done, 0);
   }
   // Let pending traffic drain first; a supply command still on its way would otherwise escape the
   // check below.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(CommandsNamed("supplyMissingFile").empty());
}

/*
 * Only a linked clone of the current state takes a snapshot, between the
 * missing-file check and the clone, and tells its stage slot once, before
 * the clone is sent; the clone is made from the host's uid of it.
 */
TEST_F(VMRepair, CloneSendsTheSnapshotCloneCommandOnceNothingIsMissing)
{
   VMHolder vm(NewVM());
   // A snapshot is taken just for uid 0 combined with CLONE_LINKED. A linked clone of uid 7 uses
   // that snapshot as it is, and a full clone of uid 0 sends 0. When the take returns "12" the
   // clone sends 12, and when it returns no uid the clone falls back to 0.
   const struct {
      int uid;
      int kind;
      const char *takenUid;   /* the host's uid of the take ("" none); null: no take */
      const char *linked, *clonedUid;
   } rows[] = {{7, cui::VM::CLONE_LINKED, nullptr, "1", "7"},
               {0, cui::VM::CLONE_FULL, nullptr, "0", "0"},
               {4, 1, nullptr, "0", "4"},
               {0, cui::VM::CLONE_LINKED, "12", "1", "12"},
               {0, cui::VM::CLONE_LINKED, "", "1", "0"}};
   for (const auto &r : rows) {
      SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.kind));
      // Commands from earlier rows stay in the record, so takes are counted as a difference.
      size_t takesBefore = CommandsNamed("createSnapshot").size();
      ScriptMissing("", "");
      if (r.takenUid != nullptr) {
         peers::ValueList out;
         if (*r.takenUid != '\0') {
            out.push_back({"snapshotUID/", r.takenUid});
         }
         server->ScriptCommands(R("cmd/"), peers::Script().Done(out));
      }
      server->ScriptCommands(R("cmd/"), peers::Script().Progress(30).Done());
      cuitest::OpLog heard;
      int stages = 0;
      // 99 stands for a stage slot that never ran; it cannot be mistaken for one of the small
      // counts expected here.
      size_t clonesAtStage = 99;
      vm->Clone(r.uid, r.kind, "Copy of VM", "/vms/copy/copy.ryx", heard.Slot(), heard.Done(),
                [&]() {
                   stages++;
                   clonesAtStage = CommandsNamed("snapshotClone").size();
                });
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.done, 1) << heard.text;
      EXPECT_EQ(stages, r.takenUid != nullptr ? 1 : 0);
      EXPECT_EQ(CommandsNamed("createSnapshot").size() - takesBefore,
                r.takenUid != nullptr ? 1u : 0u);
      ASSERT_FALSE(CommandsNamed("snapshotClone").empty());
      if (r.takenUid != nullptr) {
         // If the stage slot ran before this row's clone was sent, it saw exactly one clone fewer
         // than there are now.
         EXPECT_EQ(clonesAtStage + 1, CommandsNamed("snapshotClone").size());
      }
      // Held by value because CommandsNamed returns a temporary vector; a reference to its last
      // element would dangle after this statement.
      const peers::SeenOp clone = CommandsNamed("snapshotClone").back();
      EXPECT_EQ(InOf(clone, "newCfgFilename/"), "/vms/copy/copy.ryx");
      EXPECT_EQ(InOf(clone, "newDisplayname/"), "Copy of VM");
      EXPECT_EQ(InOf(clone, "snapshotUID/"), r.clonedUid);
      EXPECT_EQ(InOf(clone, "linked/"), r.linked);
      EXPECT_EQ(InOf(clone, "createDir/"), "1");
      EXPECT_EQ(InOf(CommandsNamed("checkMissingFiles").back(), "disksRW/"), "0");
   }
   EXPECT_EQ(dlgs.Count(), 0u);
}

/* A failed take ends the clone there: one error, no stage, no clone sent. */
TEST_F(VMRepair, ALinkedCloneWhoseSnapshotFailsIsNotSent)
{
   VMHolder vm(NewVM());
   ScriptMissing("", "");
   server->ScriptCommands(R("cmd/"), peers::Script().Error(-1, "disk full"));
   cuitest::OpLog heard;
   int stages = 0;
   vm->Clone(0, cui::VM::CLONE_LINKED, "Copy", "/vms/c/c.ryx", heard.Slot(), heard.Done(),
             [&stages]() { stages++; });
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   // Gives a clone command sent after the failure time to arrive before its absence is checked.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(heard.calls, 1);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(heard.text, "disk full");
   EXPECT_EQ(stages, 0);
   EXPECT_TRUE(CommandsNamed("snapshotClone").empty());
}

TEST_F(VMRepair, AFailedCloneWithCleanupDeletesItsSnapshotFirst)
{
   VMHolder vm(NewVM());
   ScriptMissing("", "");
   server->ScriptCommands(R("cmd/"), peers::Script().Error(-1, "no space left"));
   // Passed to the clone by pointer, so it is declared here to stay alive while the events are
   // pumped.
   cui::Snapshot snapshot(TheConsole().ctx, snaptest::ServeSnapshot(*this, 12));
   int started = 0;
   size_t asksAtError = 99;
   std::string askedAtError;
   cuitest::OpLog heard;
   /* The delete of the clone's snapshot asks first: its question is up before the failure is told. */
   vm->CloneWithCleanup(&snapshot, cui::VM::CLONE_FULL, "Copy", "/vms/c/c.ryx",
                        [&](bool c, const cui::Error &e) {
                           asksAtError = dlgs.OpenCount();
                           askedAtError = dlgs.Last() != nullptr ? dlgs.Last()->text : "";
                           heard.On(c, e);
                        },
                        heard.Done(), [&started]() { started++; });
   // The start slot has run by the time the call returns, before any event is pumped.
   EXPECT_EQ(started, 1);
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.text, "no space left");
   EXPECT_EQ(asksAtError, 1u);
   EXPECT_EQ(askedAtError, "Are you sure you want to delete your snapshot?");
}

TEST_F(VMRepair, MissingTeamAnswers)
{
   VMHolder vm(NewVM());
   const std::string name = vm->GetName();
   // Reset (1) completes, Cancel (2) reports a cancellation, and Browse (0) ends in an error that
   // is not a cancellation.
   const struct {
      int choice;
      int done;
      bool cancelled;
      int errors;
   } rows[] = {{1, 1, false, 0}, {2, 0, true, 1}, {0, 0, false, 1}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.choice);
      cuitest::OpLog heard;
      vm->AskMissingTeam("Lab Team", heard.Slot(), heard.Done());
      peers::RecordedDlg *q = dlgs.Last();
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->kind, peers::RecordedDlg::QUESTION);
      // Both sides are cut to 60 characters, so wording past that point is not compared.
      EXPECT_EQ(q->text.substr(0, 60),
                ("The virtual machine \"" + name + "\" claims to be a member of the team \"Lab "
                 "Team\"").substr(0, 60));
      EXPECT_EQ(q->choices, cui::ChoiceList({"Browse...", "Reset", "Cancel"}));
      EXPECT_EQ(q->cancel, 2);
      EXPECT_EQ(q->dflt, 0);
      dlgs.AnswerChoice(q, r.choice);
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.done, r.done);
      EXPECT_EQ(heard.calls, r.errors);
      EXPECT_EQ(heard.cancelled, r.cancelled);
   }
   /* Reset left the team through the configuration. */
   std::vector<peers::SeenOp> changes = CommandsNamed("setCfgState");
   // One change across three rows shows that Browse and Cancel leave the configuration alone.
   ASSERT_EQ(changes.size(), 1u);
   bool cleared = false;
   for (const auto &v : changes[0].values) {
      cleared = cleared || (v.first.find("inVMTeam/") != std::string::npos && v.second == "0");
   }
   EXPECT_TRUE(cleared);
}

TEST_F(VMRepair, RepairFailureAsksAgainAndSaysWhy)
{
   VMHolder vm(NewVM());
   const struct {
      bool kilnor;
      bool cancelled;
      const char *error;   /* the error dialog's text, or null for none */
   } rows[] = {
      {true, false,
       "Error while attempting to repair virtual machine: The virtual machine cannot be "
       "repaired this way."},
      {false, false, "Error while attempting to repair virtual machine: disk locked."},
      {true, true, nullptr},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.error != nullptr ? r.error : "cancelled");
      // Index of the first dialog this row opens. The question lands at n and the error, if there
      // is one, at n + 1.
      size_t n = dlgs.Count();
      cuitest::OpLog heard;
      if (r.kilnor) {
         vm->OnRepairFailure(r.cancelled, kilnor::Error(11001), "Team", heard.Slot(), heard.Done());
      } else {
         vm->OnRepairFailure(r.cancelled, cui::Error("disk locked"), "Team", heard.Slot(),
                             heard.Done());
      }
      ASSERT_EQ(dlgs.Count(), n + (r.error != nullptr ? 2 : 1));
      EXPECT_EQ(dlgs.KindOf(n), peers::RecordedDlg::QUESTION);
      if (r.error != nullptr) {
         EXPECT_EQ(dlgs.KindOf(n + 1), peers::RecordedDlg::ERROR);
         EXPECT_EQ(dlgs.TextOf(n + 1), r.error);
      }
      // The repair stays undecided while the question is open, even though the error has already
      // been shown.
      EXPECT_FALSE(heard.Over());
      // The question is fetched by index because the last dialog may be the error. Closing it
      // unanswered is a cancellation.
      dlgs.Close(dlgs.Get(n));
      EXPECT_TRUE(heard.cancelled);
   }

   // This failure goes straight to the slot with the VM's name in the text, and no full stop is
   // added, unlike "disk locked." above.
   cuitest::ErrorLog fix;
   vm->OnRyxfFixFailure(false, cui::Error("bad metadata"), fix.Slot());
   EXPECT_EQ(fix.calls, 1);
   EXPECT_EQ(fix.text, "Error while attempting to repair \"" + vm->GetName() + "\": bad metadata");
}

}  // namespace
