/*
 * The host's inventory operations against a scripted server's hosts:
 * registering (a stale answer counts as done) and unregistering a VM,
 * deleting an open VM after its last use is closed, the inventory read
 * through vms/registeredvms/ with the host's path comparison, the
 * private-access flag, and deleting a team through the recording dialog
 * manager with the team stand-in, which holds no handle and so is never
 * deleted.
 */
#include "../../../../tests/peers/recordingDlgMgr.h"
#include "hostTest.h"
#include "managedVMTest.h"
#include "vmTest.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

const char kInvHost[] = "/host2/#1/";
const char kInvOtherHost[] = "/host2/#2/";
const char kVmsCmdArray[] = "/host2/#1/vms/cmd/";
const char kAccessCmdArray[] = "/host2/#1/util/access/cmd/";
const char kTeamPath[] = "/vms/t/t.rytm";

typedef HostWorld HostInventory;
typedef cui::Host::RegisteredVM RegVM;

/* What the two slots of one inventory operation heard. */
struct InvHeard : cuitest::ErrorLog {
   int done = 0;
   bool isPrivate = false;

   bool Over() const { return done > 0 || calls > 0; }
   cui::Host::DoneSlot Done()
   {
      return [this]() { done++; };
   }
   cui::Host::VmAccessSlot Access()
   {
      return [this](bool p) {
         done++;
         isPrivate = p;
      };
   }
};

/* What the slots of one vms/ command heard, and the command the server found. */
void
ExpectInventoryCmd(const InvHeard &r, const peers::SeenOp &op, const std::string &name, const std::string &cfg,
                   int done, bool cancelled, const std::string &text)
{
   EXPECT_EQ(r.done, done) << name << ": " << text;
   EXPECT_EQ(r.calls, 1 - done);
   EXPECT_EQ(r.cancelled, cancelled);
   EXPECT_EQ(r.text, text);
   EXPECT_EQ(op.op, name);
   const std::string in = "op/" + name + "/in/";
   EXPECT_EQ(op.values.count(in + "cfgPath/") ? op.values.at(in + "cfgPath/") : "<unset>", cfg);
   EXPECT_EQ(op.values.count(in + "inVmList/") ? op.values.at(in + "inVmList/") : "<unset>", "1");
}

/* Each entry as "name|cfgPath|vm|execState". */
std::vector<std::string>
Rows(const std::vector<RegVM> &vms)
{
   std::vector<std::string> out;
   for (const RegVM &v : vms) {
      out.push_back(v.name + "|" + v.cfgPath + "|" + v.vm + "|" + std::to_string(v.execState));
   }
   return out;
}

TEST_F(HostInventory, TheInventoryInTheHostsOrderThroughItsReferences)
{
   std::string list = std::string(kInvHost) + "vms/list/";
   std::string reg = std::string(kInvHost) + "vms/registeredvms/";
   server->Set(list + "#1/cfgPath", "/vms/vm1/vm1.ryx");
   struct {
      const char *index, *name, *cfgPath, *execState;
      bool registered;
   } rows[] = {
      {"#2", "Two", "/vms/Two/Two.ryx", "suspended", true},
      {"#3", "Listed only", "/vms/three/three.ryx", "poweredOn", false},
      {"#4", "Four", "/vms/four/four.ryx", "poweredOn", true},
   };
   for (const auto &r : rows) {
      std::string el = list + r.index + "/";
      server->Set(el + "name", r.name);
      server->Set(el + "cfgPath", r.cfgPath);
      server->Set(el + "vm", std::string("/vm/") + r.index + "/");
      server->Set(el + "execState", r.execState);
      if (r.registered) {
         server->Set(reg + r.index + "/", el);
      }
   }
   ASSERT_TRUE(PumpUntil([&] { return Read(reg + "#4/name/") == "Four"; }));

   std::unique_ptr<cui::Host> h = NewHost(kInvHost);
   EXPECT_EQ(Rows(h->GetRegisteredVMs()),
             (std::vector<std::string>{"vm1|/vms/vm1/vm1.ryx|/vm/#1/|1", "Two|/vms/Two/Two.ryx|/vm/#2/|2",
                                       "Four|/vms/four/four.ryx|/vm/#4/|0"}));
   EXPECT_EQ(h->FindRegisteredVM("/vms/Two/Two.ryx"), "/vm/#2/");
   EXPECT_EQ(h->FindRegisteredVM("/vms/two/two.ryx"), "");   /* a Linux host tells case apart */
   EXPECT_EQ(h->FindRegisteredVM("/vms/three/three.ryx"), "");   /* listed, not registered */

   ServerSet(std::string(kInvHost) + "info/os/type", "win32");
   EXPECT_EQ(h->FindRegisteredVM("/VMS/two/TWO.RYX"), "/vm/#2/");
   EXPECT_EQ(h->FindRegisteredVM("/vms/two/two.ryx2"), "");

   std::unique_ptr<cui::Host> empty = NewHost(kInvOtherHost);
   EXPECT_TRUE(empty->GetRegisteredVMs().empty());
   EXPECT_EQ(empty->FindRegisteredVM("/vms/vm1/vm1.ryx"), "");
}

TEST_F(HostInventory, RegisteringCountsAStaleAnswerAsDone)
{
   std::unique_ptr<cui::Host> h = NewHost(kInvHost);
   const char *cfg = "/vms/n/n.ryx";
   struct {
      peers::Script script;
      int done;
      bool cancelled;
      const char *text;
   } cases[] = {
      {peers::Script().Done(), 1, false, ""},
      {peers::Script().Error(TARN_E_STALE, "registered already"), 1, false, ""},
      {peers::Script().Error(TARN_E_PERMISSION, "denied"), 0, false,
       "Unable to add virtual machine \"/vms/n/n.ryx\" to the inventory: denied\n"},
      {peers::Script().Error(TARN_E_CANCELLED, "stopped"), 0, true,
       "Unable to add virtual machine \"/vms/n/n.ryx\" to the inventory: stopped\n"},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kVmsCmdArray, c.script);
      InvHeard r;
      h->RegisterVM(cfg, r.Slot(), r.Done());
      ASSERT_TRUE(PumpUntil([&] { return r.Over(); }));
      server->PumpIdle();
      ExpectInventoryCmd(r, server->Seen().back(), "register", cfg, c.done, c.cancelled, c.text);
   }

   /* Refused at the commit: reported before RegisterVM returns, in the same words. */
   server->Deny(TARN_ACTION_SET, kVmsCmdArray);
   InvHeard refused;
   h->RegisterVM(cfg, refused.Slot(), refused.Done());
   EXPECT_EQ(refused.calls, 1);
   EXPECT_EQ(refused.done, 0);
   EXPECT_EQ(refused.text.find("Unable to add virtual machine \"/vms/n/n.ryx\" to the inventory: "), 0u)
      << refused.text;
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingCmds(), 0u);
}

TEST_F(HostInventory, PrivateAccessIsReadAndWrittenAsAFlag)
{
   std::unique_ptr<cui::Host> h = NewHost(kInvHost);
   const char *cfg = "/vms/vm1/vm1.ryx";
   for (bool flag : {true, false}) {
      server->ScriptCommands(kAccessCmdArray, peers::Script().Done({{"access/private", flag ? "1" : "0"}}));
      InvHeard get;
      get.isPrivate = !flag;
      h->GetVmAccess(cfg, get.Slot(), get.Access());
      ASSERT_TRUE(PumpUntil([&] { return get.Over(); }));
      EXPECT_EQ(get.calls, 0) << get.text;
      EXPECT_EQ(get.isPrivate, flag);
      EXPECT_EQ(server->Seen().back().op, "getVmAccess");
      EXPECT_EQ(server->Seen().back().values.at("op/getVmAccess/in/cfgPath/"), cfg);

      server->ScriptCommands(kAccessCmdArray, peers::Script().Done());
      InvHeard set;
      h->SetVmAccess(cfg, flag, set.Slot(), set.Done());
      ASSERT_TRUE(PumpUntil([&] { return set.Over(); }));
      EXPECT_EQ(set.done, 1);
      EXPECT_EQ(server->Seen().back().op, "setVmAccess");
      EXPECT_EQ(server->Seen().back().values.at("op/setVmAccess/in/cfgPath/"), cfg);
      EXPECT_EQ(server->Seen().back().values.at("op/setVmAccess/in/access/private/"), flag ? "1" : "0");
   }
   server->ScriptCommands(kAccessCmdArray, peers::Script().Error(TARN_E_PERMISSION, "not yours"));
   InvHeard failed;
   h->GetVmAccess(cfg, failed.Slot(), failed.Access());
   ASSERT_TRUE(PumpUntil([&] { return failed.Over(); }));
   EXPECT_EQ(failed.done, 0);
   EXPECT_FALSE(failed.cancelled);
   EXPECT_EQ(failed.text, "not yours");
}

/* A team of the stand-in model, known to the console's team manager while it lives. */
struct KnownTeam {
   cui::Team *team;
   int destroyed = 0;

   KnownTeam(cui::Host *host, cui::DlgMgr *dlgs) : team(new cui::Team(host, kTeamPath, dlgs, false))
   {
      team->destroyed.connect([this] { destroyed++; });
      TheConsole().teams->teams[kTeamPath] = team;
   }
   ~KnownTeam()
   {
      TheConsole().teams->teams.erase(kTeamPath);
      if (destroyed == 0) {
         delete team;
      }
   }
};

TEST_F(HostInventory, DeleteTeamAsksThreeWaysAndNeverDeletesATeamWithoutAHandle)
{
   std::unique_ptr<cui::Host> h = NewHost(kInvHost);
   peers::RecordingDlgMgr dlgs;
   KnownTeam known(h.get(), &dlgs);
   int teamDeleted = 0;
   h->teamDeletedSignal.connect([&](const std::string &) { teamDeleted++; });
   InvHeard r;

   h->DeleteTeam(kTeamPath, &dlgs, r.Slot(), r.Done());
   ASSERT_EQ(dlgs.Count(), 1u);
   peers::RecordedDlg *q = dlgs.Last();
   ASSERT_NE(q, nullptr);
   EXPECT_EQ(q->kind, peers::RecordedDlg::QUESTION);
   EXPECT_EQ(q->text, "Warning! This action is irreversible!\nAre you sure you want to delete the team "
                      "\"/vms/t/t.rytm\" permanently?");
   EXPECT_EQ(q->choices, (cui::ChoiceList{"_Delete", "Cancel", "Delete Team and _VMs"}));
   EXPECT_EQ(q->cancel, 1);
   EXPECT_EQ(q->dflt, 0);
   EXPECT_EQ(q->name, "");
   /* Cancel closes the question and reports nothing. */
   EXPECT_EQ(dlgs.AnswerChoice(q, 1), cui::Dlg::CLOSE);
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_EQ(r.calls + r.done, 0);

   /* So does closing the window. */
   h->DeleteTeam(kTeamPath, &dlgs, r.Slot(), r.Done());
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.Close(dlgs.Last()), cui::Dlg::CLOSE);
   EXPECT_EQ(r.calls + r.done, 0);

   /* "_Delete" while the members are not all off is refused, and the question stays. */
   h->DeleteTeam(kTeamPath, &dlgs, r.Slot(), r.Done());
   ASSERT_EQ(dlgs.Count(), 3u);
   q = dlgs.Last();
   EXPECT_EQ(dlgs.AnswerChoice(q, 0), cui::Dlg::STAY_OPEN);
   EXPECT_TRUE(dlgs.IsOpen(2));
   EXPECT_EQ(r.calls, 1);
   EXPECT_FALSE(r.cancelled);
   EXPECT_EQ(r.text, "The team  (/vms/t/t.rytm) cannot be deleted unless all member virtual machines are "
                     "powered off.");

   /* The team and its VMs then: the team model's null handle ends it, with nothing deleted. */
   EXPECT_EQ(dlgs.AnswerChoice(q, 2), cui::Dlg::CLOSE);
   EXPECT_FALSE(dlgs.IsOpen(2));
   EXPECT_EQ(r.calls, 2);
   EXPECT_FALSE(r.cancelled);
   EXPECT_EQ(r.text, "The team  (/vms/t/t.rytm) cannot be deleted: the console holds no handle of it.");
   EXPECT_EQ(r.done, 0);
   EXPECT_EQ(known.destroyed, 0);
   EXPECT_EQ(teamDeleted, 0);
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingCmds(), 0u);
}

TEST_F(HostInventory, AnUnknownTeamIsReportedAndAnAnswerAfterTheHostIsDropped)
{
   std::unique_ptr<cui::Host> h = NewHost(kInvHost);
   peers::RecordingDlgMgr dlgs;
   InvHeard unknown;
   h->DeleteTeam("/vms/none.rytm", &dlgs, unknown.Slot(), unknown.Done());
   EXPECT_EQ(dlgs.Count(), 0u);
   EXPECT_EQ(unknown.calls, 1);
   EXPECT_FALSE(unknown.cancelled);
   EXPECT_EQ(unknown.text, "The team /vms/none.rytm is not open in the console.");

   /* An answer after the host is gone reaches none of the caller's slots. */
   KnownTeam known(h.get(), &dlgs);
   InvHeard late;
   h->DeleteTeam(kTeamPath, &dlgs, late.Slot(), late.Done());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   h.reset();
   EXPECT_EQ(dlgs.AnswerChoice(dlgs.Last(), 2), cui::Dlg::CLOSE);
   EXPECT_EQ(late.calls + late.done, 0);
   EXPECT_EQ(known.destroyed, 0);
}

/* A VM of the host opened through the console's VM manager over a connection of the test's. */
struct HostVMInventory : vmtest::ManagedVMWorld {
   const std::string cfg = "/vms/vm1/vm1.ryx";
};

const char kInvVmCmdArray[] = "/host2/#1/util/vm/cmd/";

TEST_F(HostVMInventory, UnregisteringSendsUnlessPoweredOnAndCountsTypeMismatchAsDone)
{
   cui::VM *vm = Open(1);
   ASSERT_NE(vm, nullptr);
   struct {
      const char *state;
      peers::Script script;
      int done;
      bool cancelled;
      const char *text;
   } cases[] = {
      {"poweredOff", peers::Script().Done(), 1, false, ""},
      {"suspended", peers::Script().Done(), 1, false, ""},
      {"poweredOff", peers::Script().Error(TARN_E_TYPE_MISMATCH, "not registered"), 1, false, ""},
      {"suspended", peers::Script().Error(TARN_E_PERMISSION, "denied"), 0, false,
       "Unable to remove virtual machine \"/vms/vm1/vm1.ryx\" from the inventory: denied\n"},
      {"poweredOff", peers::Script().Error(TARN_E_MESSAGE_DISPLAYED, "shown"), 0, true,
       "Unable to remove virtual machine \"/vms/vm1/vm1.ryx\" from the inventory: shown\n"},
      /* Registered already is no answer to an unregistration. */
      {"poweredOff", peers::Script().Error(TARN_E_STALE, "stale"), 0, false,
       "Unable to remove virtual machine \"/vms/vm1/vm1.ryx\" from the inventory: stale\n"},
   };
   for (const auto &c : cases) {
      SetExecState(c.state);
      server->ScriptCommands(kVmsCmdArray, c.script);
      InvHeard r;
      host->UnregisterVM(vm, r.Slot(), r.Done());
      ASSERT_TRUE(PumpUntil([&] { return r.Over(); }));
      server->PumpIdle();
      SCOPED_TRACE(c.state);
      ExpectInventoryCmd(r, server->Seen().back(), "unregister", cfg, c.done, c.cancelled, c.text);
   }

   SetExecState("poweredOn");
   size_t seen = server->Seen().size();
   InvHeard on;
   host->UnregisterVM(vm, on.Slot(), on.Done());
   EXPECT_EQ(on.calls, 1);
   EXPECT_EQ(on.done, 0);
   EXPECT_FALSE(on.cancelled);
   EXPECT_EQ(on.text, "The virtual machine Mail (/vms/vm1/vm1.ryx) cannot be removed from the inventory "
                      "because it is still powered on.");
   server->PumpIdle();
   EXPECT_EQ(server->Seen().size(), seen);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingCmds(), 0u);
}

TEST_F(HostVMInventory, DeclinedDeletionIsCancelledOnceAndSendsNothing)
{
   server->WatchCommands(kInvVmCmdArray);
   cui::VM *vm = Open(1);
   for (bool closeWindow : {false, true}) {
      InvHeard r;
      host->DeleteVM(cfg, &dlgs, r.Slot(), r.Done());
      peers::RecordedDlg *q = dlgs.Last();
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->kind, peers::RecordedDlg::QUESTION);
      EXPECT_EQ(q->text, "Warning! This action is irreversible!\nAre you sure you want to delete the virtual "
                         "machine \"/vms/vm1/vm1.ryx\" permanently?");
      EXPECT_EQ(q->choices, (cui::ChoiceList{"Yes", "No"}));
      EXPECT_EQ(q->cancel, 1);
      EXPECT_EQ(q->dflt, 0);
      if (closeWindow) {
         dlgs.Close(q);
      } else {
         dlgs.AnswerChoice(q, 1);
      }
      EXPECT_EQ(dlgs.OpenCount(), 0u);
      EXPECT_EQ(r.calls, 1);
      EXPECT_TRUE(r.cancelled);
      EXPECT_EQ(r.text, "Operation cancelled.");
      EXPECT_EQ(r.done, 0);
      EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
   }
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
   EXPECT_EQ(log.Count("Deleting "), 0);
}

TEST_F(HostVMInventory, AVMOpenTwiceIsDeletedAfterItsLastClose)
{
   struct {
      peers::Script script;
      const char *heard;
      bool cancelled;
      const char *text;
   } cases[] = {
      {peers::Script().Done(), "deleted /vms/vm1/vm1.ryx,done", false, ""},
      {peers::Script().Error(TARN_E_PERMISSION, "not yours"), "error", false, "not yours"},
      {peers::Script().Error(TARN_E_CANCELLED, "stopped"), "error", true, "stopped"},
   };
   int round = 0;
   for (const auto &c : cases) {
      round++;
      ServerSetIdle(std::string(vmtest::kVM1) + "ryx/cfgVersion", "8");
      server->ScriptCommands(kInvVmCmdArray, c.script);
      cui::VM *vm = Open(2);
      std::vector<std::string> heard;
      sigc::connection deleted = host->vmDeletedSignal.connect(
         [&heard](const std::string &p) { heard.push_back("deleted " + p); });
      InvHeard r;
      host->DeleteVM(cfg, &dlgs, r.Slot(), [&heard] { heard.push_back("done"); });
      ASSERT_NE(dlgs.Last(), nullptr);
      dlgs.AnswerChoice(dlgs.Last(), 0);

      /* The second use keeps the VM, and the deletion waits for it. */
      server->PumpIdle();
      EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
      EXPECT_EQ(DeleteCommandsSeen(), size_t(round - 1));
      EXPECT_EQ(log.Count("Deleting "), round - 1);
      EXPECT_TRUE(heard.empty());

      /* The last close: the deletion is sent once the VM object is gone. */
      vmtest::VMHolder watch(vm);
      Close(vm);
      EXPECT_EQ(watch.destroyed, 1);
      EXPECT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
      EXPECT_EQ(log.Count("Deleting /vms/vm1/vm1.ryx on /host2/#1/\n"), round);
      ASSERT_TRUE(PumpUntil([&] { return !heard.empty() || r.calls > 0; }));
      server->PumpIdle();
      EXPECT_EQ(DeleteCommandsSeen(), size_t(round));
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.op, "deleteVM");
      EXPECT_EQ(op.values.at("op/deleteVM/in/cfgPath/"), cfg);
      EXPECT_EQ(op.values.at("op/deleteVM/in/flags/"), "0");
      std::string got;
      for (const std::string &h : heard) {
         got += (got.empty() ? "" : ",") + h;
      }
      if (r.calls > 0) {
         got = "error";
      }
      EXPECT_EQ(got, c.heard);
      EXPECT_EQ(r.calls, got == "error" ? 1 : 0);
      EXPECT_EQ(r.cancelled, c.cancelled);
      EXPECT_EQ(r.text, c.text);
      deleted.disconnect();
   }
}

TEST_F(HostVMInventory, APoweredOnVMIsNeitherAskedNorDeleted)
{
   server->WatchCommands(kInvVmCmdArray);
   cui::VM *vm = Open(1);
   const char *poweredOn = "The virtual machine Mail (/vms/vm1/vm1.ryx) cannot be deleted because it is still "
                           "powered on.";

   /* Powered on between the question and "Yes": refused, and the VM stays open. */
   InvHeard later;
   host->DeleteVM(cfg, &dlgs, later.Slot(), later.Done());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   SetExecState("poweredOn");
   dlgs.AnswerChoice(dlgs.Last(), 0);
   EXPECT_EQ(later.calls, 1);
   EXPECT_FALSE(later.cancelled);
   EXPECT_EQ(later.text, poweredOn);
   EXPECT_EQ(Mgr().FindVM(vmtest::kVM1), vm);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);

   /* Powered on already: nothing is asked. */
   size_t asked = dlgs.Count();
   InvHeard before;
   host->DeleteVM(cfg, &dlgs, before.Slot(), before.Done());
   EXPECT_EQ(dlgs.Count(), asked);
   EXPECT_EQ(before.calls, 1);
   EXPECT_EQ(before.text, poweredOn);

   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
   EXPECT_EQ(later.done + before.done, 0);
}

TEST_F(HostVMInventory, OnlyAnOpenVMOutsideATeamIsDeleted)
{
   server->WatchCommands(kInvVmCmdArray);
   InvHeard closed;
   host->DeleteVM(cfg, &dlgs, closed.Slot(), closed.Done());
   EXPECT_EQ(closed.calls, 1);
   EXPECT_FALSE(closed.cancelled);
   EXPECT_EQ(closed.text, "The virtual machine /vms/vm1/vm1.ryx is not open in the console.");

   Open(1);
   ServerSet(std::string(vmtest::kVM1) + "ryx/cfgState/val/inVMTeam", "1");
   InvHeard member;
   host->DeleteVM(cfg, &dlgs, member.Slot(), member.Done());
   EXPECT_EQ(member.calls, 1);
   EXPECT_EQ(member.text, "The virtual machine Mail (/vms/vm1/vm1.ryx) belongs to a team and is deleted only "
                          "with its team.");

   /* Closed by its view while the question was open: "Yes" finds nothing to delete. */
   ServerSet(std::string(vmtest::kVM1) + "ryx/cfgState/val/inVMTeam", "0");
   InvHeard gone;
   host->DeleteVM(cfg, &dlgs, gone.Slot(), gone.Done());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   Close(Mgr().FindVM(vmtest::kVM1));
   dlgs.AnswerChoice(dlgs.Last(), 0);
   EXPECT_EQ(gone.calls, 1);
   EXPECT_EQ(gone.text, "The virtual machine /vms/vm1/vm1.ryx is not open in the console.");

   EXPECT_EQ(dlgs.OpenCount(), 0u);
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
   EXPECT_EQ(closed.done + member.done + gone.done, 0);
}

TEST_F(HostVMInventory, ADeletionWaitingWhenTheHostGoesSendsNothing)
{
   server->WatchCommands(kInvVmCmdArray);
   cui::VM *vm = Open(2);
   vmtest::VMHolder watch(vm);
   InvHeard r;
   int deleted = 0;
   host->vmDeletedSignal.connect([&deleted](const std::string &) { deleted++; });
   host->DeleteVM(cfg, &dlgs, r.Slot(), r.Done());
   dlgs.AnswerChoice(dlgs.Last(), 0);
   EXPECT_EQ(watch.destroyed, 0);

   /* The VM goes with its host, and the deletion with it. */
   host.reset();
   EXPECT_EQ(watch.destroyed, 1);
   EXPECT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
   EXPECT_EQ(log.Count("Deleting "), 0);
   EXPECT_EQ(r.calls + r.done + deleted, 0);

   /* Questions answered after the host went, either way, reach nobody either. */
   NewCnxHost();
   Open(1);
   InvHeard late;
   host->DeleteVM(cfg, &dlgs, late.Slot(), late.Done());
   host->DeleteVM(cfg, &dlgs, late.Slot(), late.Done());
   ASSERT_EQ(dlgs.OpenCount(), 2u);
   host.reset();
   dlgs.AnswerChoice(dlgs.Last(), 0);
   dlgs.AnswerChoice(dlgs.Last(), 1);
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_EQ(late.calls + late.done, 0);
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
}

/*
 * The VM's own wrappers.  The question goes to the VM's dialog manager;
 * the deletion closes the only use, and the command follows the end of
 * that close; the VM object goes by itself once the close has unmounted
 * its tree, and no second command follows.
 */
TEST_F(HostVMInventory, TheVMDeletesAndUnregistersItselfThroughItsHost)
{
   peers::RecordingDlgMgr &vmDlgs = TheConsole().dlgs;
   server->ScriptCommands(kVmsCmdArray, peers::Script().Done());
   server->ScriptCommands(kInvVmCmdArray, peers::Script().Done());
   cui::VM *vm = Open(1);
   ASSERT_NE(vm, nullptr);
   EXPECT_EQ(vm->GetDlgMgr(), &vmDlgs);

   InvHeard unreg;
   vm->Unregister(unreg.Slot());
   ASSERT_TRUE(PumpUntil([&] {
      server->PumpIdle();
      return !server->Seen().empty() && server->Seen().back().op == "unregister";
   }));
   EXPECT_EQ(server->Seen().back().values.at("op/unregister/in/cfgPath/"), cfg);
   EXPECT_EQ(unreg.calls, 0) << unreg.text;

   SetExecState("poweredOn");
   InvHeard on;
   vm->Unregister(on.Slot());
   EXPECT_EQ(on.calls, 1);
   EXPECT_EQ(on.text, "The virtual machine Mail (/vms/vm1/vm1.ryx) cannot be removed from the inventory "
                      "because it is still powered on.");
   SetExecState("poweredOff");

   vmtest::VMHolder watch(vm);
   int deleted = 0;
   sigc::connection heard = host->vmDeletedSignal.connect([&deleted](const std::string &) { deleted++; });
   InvHeard del;
   size_t asked = vmDlgs.Count();
   vm->Delete(del.Slot());
   ASSERT_EQ(vmDlgs.Count(), asked + 1);
   ASSERT_NE(vmDlgs.Last(), nullptr);
   EXPECT_EQ(vmDlgs.Last()->text, "Warning! This action is irreversible!\nAre you sure you want to delete the "
                                  "virtual machine \"/vms/vm1/vm1.ryx\" permanently?");
   vmDlgs.AnswerChoice(vmDlgs.Last(), 0);
   ASSERT_TRUE(PumpUntil([&] { return deleted > 0 || del.calls > 0; }));
   EXPECT_EQ(del.calls, 0) << del.text;
   EXPECT_EQ(deleted, 1);
   EXPECT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
   EXPECT_TRUE(PumpUntil([&] { return watch.destroyed == 1; }));
   EXPECT_EQ(log.Count("Deleting /vms/vm1/vm1.ryx on /host2/#1/\n"), 1);
   EXPECT_EQ(vmDlgs.OpenCount(), 0u);

   owner.Destroy(vm);
   EXPECT_EQ(watch.destroyed, 1);
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 1u);
   EXPECT_EQ(deleted, 1);
   heard.disconnect();
}

}  // namespace
