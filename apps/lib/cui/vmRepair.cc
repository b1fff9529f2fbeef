/*
 * Missing files before a clone, the clone, and the questions of the VM's
 * problem checks.
 *
 * The missing-file loop: "checkMissingFiles" names one missing file (or
 * none); the user is asked, locates it in a file chooser on the VM's host,
 * and "supplyMissingFile" tells the host, which is then asked again.  Each
 * pass lives only in the slots bound to its command, question and
 * chooser, all tied to the VM, so a VM that goes ends the loop silently.
 */
#include "cui/vm.h"

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/snapshotTree.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"
#include "cui/vmEndInt.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

/* Kilnor's "This handle requires a different repair". */
const int kKilnorNeedDifferentRepair = 11001;

/* The filters the file chooser offers for a missing file of kind. */
std::vector<DlgFileBrowser::Filter>
MissingFileFilters(const std::string &kind)
{
   if (kind == "config") {
      return {filter::VMs, filter::LegacyVMs};
   }
   if (kind == "snapshot") {
      return {filter::Snapshots};
   }
   if (kind == "disk") {
      return {filter::Disks, filter::LegacyDisks};
   }
   if (kind == "unknown") {
      return {};
   }
   NOT_IMPLEMENTED();
}

/* The first filter with the pattern "*<extension of name>", or -1. */
int
DefaultFilterOf(const std::vector<DlgFileBrowser::Filter> &filters, const std::string &name)
{
   size_t dot = name.rfind('.');
   if (dot == std::string::npos) {
      return -1;
   }
   std::string pattern = "*" + name.substr(dot);
   for (size_t i = 0; i < filters.size(); i++) {
      for (const std::string &p : filters[i].patterns) {
         if (p == pattern) {
            return static_cast<int>(i);
         }
      }
   }
   return -1;
}

}  // namespace

void
VM::Clone(int uid, int kind, const std::string &name, const std::string &newCfgPath,
          const ErrorSlot &error, const sigc::slot<void> &done, const sigc::slot<void> &stage)
{
   ASSERT(uid >= 0);
   sigc::slot<void> clone;
   if (uid == 0 && kind == CLONE_LINKED) {
      clone = sigc::bind(sigc::mem_fun(*this, &VM::TakeCloneSnapshot), name, newCfgPath, error,
                         done, stage);
   } else {
      clone = sigc::bind(sigc::mem_fun(*this, &VM::StartClone), uid, kind, name, newCfgPath,
                         error, done);
   }
   CheckMissingFiles(Localize("@&!*@*@(msg.cui.VM.missingFile.clonePrompt)This file is required "
                              "to clone this virtual machine.  If this file was moved, please "
                              "provide its new location."),
                     false, error, clone);
}

/*
 * A linked clone needs a snapshot to refer to: the current state gets one
 * first, and the clone is made from the uid the host gave it (a host that
 * gives none branches uid 0 from its current snapshot, the one just taken).
 */
void
VM::TakeCloneSnapshot(const std::string &name, const std::string &newCfgPath,
                      const ErrorSlot &error, const sigc::slot<void> &done,
                      const sigc::slot<void> &stage)
{
   SnapshotTree *tree = GetSnapshotTree();
   if (tree == nullptr) {
      ReportError(error, false, cui::Error(GetSnapshotErrorText(8)));
      return;
   }
   tree->Take("", "", error,
              sigc::bind(sigc::mem_fun(*this, &VM::OnCloneSnapshotTaken), name, newCfgPath, error,
                         done, stage),
              SnapshotTree::ProgressSlot());
}

void
VM::OnCloneSnapshotTaken(int uid, const std::string &name, const std::string &newCfgPath,
                         const ErrorSlot &error, const sigc::slot<void> &done,
                         const sigc::slot<void> &stage)
{
   if (!stage.empty()) {
      stage();
   }
   StartClone(uid, CLONE_LINKED, name, newCfgPath, error, done);
}

/* The host makes the clone; its end and failure come back through the command. */
void
VM::StartClone(int snapshotUid, int kind, const std::string &name, const std::string &newCfgPath,
               const ErrorSlot &error, const sigc::slot<void> &done)
{
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "snapshotClone");
      cmd.In("newCfgFilename/") = tarn::Value(newCfgPath);
      cmd.In("newDisplayname/") = tarn::Value(name);
      cmd.In("snapshotUID/") = tarn::Value(snapshotUid);
      cmd.In("linked/") = tarn::Value(kind == CLONE_LINKED);
      cmd.In("createDir/") = tarn::Value(true);
      ConnectEnd(cmd, error, done);
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
VM::CheckMissingFiles(const std::string &prompt, bool disksRW, const ErrorSlot &error,
                      const sigc::slot<void> &done)
{
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "checkMissingFiles");
      cmd->doneSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &VM::OnMissingFilesReply), prompt, disksRW, error, done));
      cmd->errorSignal.connect(AdaptTarnError(error));
      cmd.In("disksRW/") = tarn::Value(disksRW ? 1u : 0u);
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
VM::OnMissingFilesReply(const tarnLayout::rpc::Cmd &cmd, const std::string &prompt, bool disksRW,
                        const ErrorSlot &error, const sigc::slot<void> &done)
{
   std::string missing;
   std::string kind;
   try {
      missing = (std::string)cmd.Out("filename/");
      if (!missing.empty()) {
         kind = (std::string)cmd.Out("fileType/");
      }
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
      return;
   }
   if (missing.empty()) {
      if (!done.empty()) {
         done();
      }
      return;
   }
   Warning("Missing VM file: %s\n", missing.c_str());
   Confirm *confirm = new Confirm(
      "", dlgMgr,
      Format(Localize("@&!*@*@(msg.cui.VM.missingFile.prompt)File not found: %s\n\n%s").c_str(),
             missing.c_str(), prompt.c_str()),
      MakeChoiceList(Localize("@&!*@*@(button.browse)Browse..."),
                     Localize("@&!*@*@(button.cancel)Cancel")),
      0);
   confirm->declined.connect(AdaptCancel(error));
   confirm->accepted.connect(sigc::bind(sigc::mem_fun(*this, &VM::BrowseMissingFile), missing,
                                        kind, prompt, disksRW, error, done));
   confirm->Show();
}

void
VM::BrowseMissingFile(const std::string &missing, const std::string &kind,
                      const std::string &prompt, bool disksRW, const ErrorSlot &error,
                      const sigc::slot<void> &done)
{
   std::vector<DlgFileBrowser::Filter> filters = MissingFileFilters(kind);
   std::string name = GetBaseName(missing, false);
   int selected = DefaultFilterOf(filters, name);
   std::string title =
      Format(Localize("@&!*@*@(msg.cui.VM.missingFile.browse.title)Locate missing file: %s").c_str(),
             name.c_str());
   DlgFileBrowser *chooser =
      dlgMgr->NewFileBrowser(host, title, GetDirName(GetCfgPath()), name, filters, selected);
   chooser->answered.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnMissingFileChosen), chooser,
                                        missing, kind, prompt, disksRW, error, done));
   chooser->Start();
}

int
VM::OnMissingFileChosen(DlgFileBrowser *chooser, const std::string &missing,
                        const std::string &kind, const std::string &prompt, bool disksRW,
                        const ErrorSlot &error, const sigc::slot<void> &done)
{
   if (chooser->IsCancelled()) {
      ReportCancelled(error);
      return Dlg::CLOSE;
   }
   std::string chosen = chooser->GetFileName();
   Log("Supplied new VM file: %s\n", chosen.c_str());
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "supplyMissingFile");
      cmd.In("filename/") = tarn::Value(missing);
      cmd.In("fileType/") = tarn::Value(kind);
      cmd.In("newFilename/") = tarn::Value(chosen);
      /* Supplied: the host is asked again. */
      ConnectEnd(cmd, error,
                 sigc::bind(sigc::mem_fun(*this, &VM::CheckMissingFiles), prompt, disksRW, error,
                            done));
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
   return Dlg::CLOSE;
}

void
VM::CloneWithCleanup(Snapshot *snapshot, int kind, const std::string &name,
                     const std::string &newCfgPath, const ErrorSlot &error,
                     const sigc::slot<void> &done, const sigc::slot<void> &started)
{
   ASSERT(snapshot != nullptr);
   if (!started.empty()) {
      started();
   }
   Clone(snapshot->GetUID(), kind, name, newCfgPath,
         sigc::bind(sigc::mem_fun(*this, &VM::OnCloneWithCleanupError), snapshot->GetUID(), error),
         done, sigc::slot<void>());
}

/* The snapshot was taken for this clone only: it goes before the failure is told. */
void
VM::OnCloneWithCleanupError(bool cancelled, const cui::Error &failure, int snapshotUid,
                            const ErrorSlot &error)
{
   GetSnapshotTree()->Delete(snapshotUid, false, false, ErrorSlot(), sigc::slot<void>(),
                        SnapshotTree::ProgressSlot());
   ReportError(error, cancelled, failure);
}

void
VM::AskMissingTeam(const std::string &teamName, const ErrorSlot &error,
                   const sigc::slot<void> &done)
{
   try {
      std::string text = Format(
         Localize("@&!*@*@(msg.cui.vm.checkForProblems.missingTeam)The virtual machine \"%s\" "
                  "claims to be a member of the team \"%s\", but the team cannot be found or "
                  "opened. To open this virtual machine you must either locate the team or reset "
                  "the virtual machine to no longer consider itself a member of the team.")
            .c_str(),
         GetName().c_str(), teamName.c_str());
      ChoiceList choices = {Localize("@&!*@*@(button.browse)Browse..."),
                            Localize("@&!*@*@(button.reset)Reset"), "Cancel"};
      DlgQuestion *question = dlgMgr->NewQuestion(text, choices, 2, 0, "");
      question->answered.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnMissingTeamAnswered),
                                            question, teamName, error, done));
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/*
 * Reset leaves the team; Cancel (or closing the window) cancels.  The
 * console opens no teams, so there is no team to browse for.
 */
int
VM::OnMissingTeamAnswered(DlgQuestion *question, const std::string &teamName,
                          const ErrorSlot &error, const sigc::slot<void> &done)
{
   switch (question->GetChoice()) {
   case 0:
      ReportError(error, false,
                  cui::Error(Format("The team \"%s\" cannot be located: teams cannot be opened "
                                    "in this console.",
                                    teamName.c_str())));
      break;
   case 1:
      ClearInTeam(error, done);
      break;
   default:
      ReportCancelled(error);
      break;
   }
   return Dlg::CLOSE;
}

void
VM::OnRepairFailure(bool cancelled, const cui::Error &failure, const std::string &teamName,
                    const ErrorSlot &error, const sigc::slot<void> &done)
{
   AskMissingTeam(teamName, error, done);
   std::string reason = failure.what();
   const kilnor::Error *k = dynamic_cast<const kilnor::Error *>(&failure);
   if (k != nullptr && k->GetCode() == kKilnorNeedDifferentRepair) {
      reason = Localize("@&!*@*@(msg.cui.vm.needDifferentRepair)The virtual machine cannot be "
                        "repaired this way");
   }
   if (!cancelled) {
      dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.vm.onRepairFailure)Error while "
                                       "attempting to repair virtual machine: %s.")
                                 .c_str(),
                              reason.c_str()),
                       "");
   }
}

void
VM::OnRyxfFixFailure(bool cancelled, const cui::Error &failure, const ErrorSlot &error)
{
   /* The name is what the user knows the VM by; unreadable, the quotes stay empty. */
   std::string name;
   try {
      name = GetName();
   } catch (const tarn::Error &) {
   }
   ReportError(error, cancelled,
               cui::Error(Format(Localize("@&!*@*@(msg.cui.vm.checkForProblems.ryxfFixFailure)"
                                          "Error while attempting to repair \"%s\": %s")
                                    .c_str(),
                                 name.c_str(), failure.what())));
}

}  // namespace cui
