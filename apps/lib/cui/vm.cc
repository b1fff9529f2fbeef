/*
 * The VM model object: construction over the VM's subtree, lifetime,
 * configuration access, guest OS and options, the busy status with its
 * progress dialog, the execution state and the power-button states, and
 * the screen-side handlers the constructor registers.  The power, tools
 * and upgrade operations are in vmPower.cc.
 */
#include "cui/vm.h"

#include <vector>

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/movieRecorder.h"
#include "cui/snapshotTree.h"
#include "misc/panic.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

/* The power-type key of each power operation. */
const char *
PowerTypeKey(int op)
{
   switch (op) {
   case VM::POWER_ON:
   case VM::RESUME:
      return "powerOn";
   case VM::POWER_OFF:
      return "powerOff";
   case VM::SUSPEND:
      return "suspend";
   case VM::RESET:
      return "reset";
   default:
      NOT_IMPLEMENTED();
   }
}

}  // namespace

/*
 * The watches of a VM, in the order they are registered: a handler of the
 * VM or a signal it emits.  Paths are relative to the VM path; the empty
 * one stands for the host's subtree.  Made once: every VM registers them.
 */
struct VM::Watch {
   std::string path;
   bool subtree;
   void (VM::*handler)();
   sigc::signal<void> VM::*signal;
};

const std::vector<VM::Watch> &
VM::Watches()
{
   static const std::vector<Watch> kWatches = {
      {"ryx/cfgVersion/", false, &VM::CheckLifetime, nullptr},
      {"", false, &VM::CheckLifetime, nullptr},
      {"ryx/cfgState/val/name/", false, nullptr, &VM::nameChangedSignal},
      {"ryx/cfgState/val/annotation/", false, nullptr, &VM::annotationChangedSignal},
      {"ryx/cfgState/val/powerType/", true, nullptr, &VM::powerTypeChangedSignal},
      {"ryx/execState/val/", false, &VM::OnExecStateChanged, nullptr},
      {"ryxDisconnectError/", false, &VM::OnProgramLost, nullptr},
      {"ryx/cfgState/val/guestOS/", false, nullptr, &VM::guestOSChangedSignal},
      {"guest/caps/openUrl/", false, &VM::OnOpenUrlCapChanged, nullptr},
      {"guest/caps/resolutionSet/", false, &VM::OnFitGuestCapChanged, nullptr},
      {"ryx/guestTools/installState/val/", false, nullptr, &VM::toolsInstallStateChangedSignal},
      {"ryx/cfgState/val/inVMTeam/", false, nullptr, &VM::inVMTeamChangedSignal},
      {"ryx/remDev/", true, nullptr, &VM::removableDevicesChangedSignal},
      {"ryx/cfgState/val/dev/", true, nullptr, &VM::devicesChangedSignal},
      {"ryx/connections/", true, nullptr, &VM::connectionsChangedSignal},
      {"ryx/localMksOwner/", false, nullptr, &VM::connectionsChangedSignal},
      {"ryx/usbDev/", true, nullptr, &VM::usbDevicesChangedSignal},
      {"mks/present/", false, &VM::UpdateMksState, nullptr},
      {"ryx/execState/new/", false, &VM::UpdatePowerButtonStates, nullptr},
      {"ryx/chkptState/new/", false, nullptr, &VM::stateChangedSignal},
      // The snapshot commands of a VM with snapshot files follow its current snapshot.
      {"snapshot/current/", false, nullptr, &VM::stateChangedSignal},
      {"ryx/cfgState/new/", false, nullptr, &VM::stateChangedSignal},
      {"ryx/cfgState/val/", true, nullptr, &VM::stateChangedSignal},
      {"ryx/upgradeJob/", false, nullptr, &VM::stateChangedSignal},
      {"status/", false, &VM::OnStatusNode, nullptr},
      {"ryx/cfgVersion/", false, &VM::UpdateCfgVersion, nullptr},
      {"ryx/hwVersion/", false, nullptr, &VM::hardwareChangedSignal},
   };
   return kWatches;
}

VM::VM(const tarn::CtxRef &context, const std::string &vmPath, DlgMgr *dlgs, Host *h)
   : path(vmPath),
     dlgMgr(dlgs),
     host(h),
     ctx(context->Clone(9)),
     msgMgr(ctx, vmPath + "msg/", dlgs),
     mksMsgMgr(ctx, vmPath + "mks/msg/", dlgs),
     progressTracker(dlgs),
     alive(std::make_shared<bool>(true))
{
   ASSERT(ctx);
   ASSERT(!path.empty() && path[0] == '/');
   ASSERT(dlgMgr != nullptr && host != nullptr);
   ctx->SetCurrentPath(path);

   host->destroyedSignal.connect(sigc::mem_fun(*this, &VM::OnHostDestroyed));

   cfgPath = (std::string)ctx["cfgPath/"];

   try {
      const std::string hostPath = host->GetName();
      std::vector<tarn::Context::CallbackRequest> requests;
      requests.reserve(Watches().size());
      for (const Watch &w : Watches()) {
         /*
          * The slot asks whether the VM lives instead of being bound to it:
          * bound, each would add a death notification to the VM (or to its
          * signal), two allocations a watch.  The registrations are on the
          * VM's own context, which goes with it.
          */
         const Watch *watch = &w;
         std::shared_ptr<bool> live = alive;
         sigc::slot<void> slot = [this, live, watch] {
            if (!*live) {
               return;
            }
            if (watch->handler != nullptr) {
               (this->*(watch->handler))();
            } else {
               (this->*(watch->signal)).emit();
            }
         };
         requests.push_back({w.path.empty() ? hostPath.c_str() : w.path.c_str(), std::move(slot), w.subtree});
      }
      ctx->RegisterCallbacks(requests);
      removableDevicesChangedSignal.connect(devicesChangedSignal.make_slot());
      execStateChangedSignal.connect(sigc::mem_fun(*this, &VM::UpdatePowerButtonStates));
      inVMTeamChangedSignal.connect(stateChangedSignal.make_slot());

      /*
       * The manager opens a VM whose version is already there, and no
       * callback reports a value that does not change: without this read a
       * freshly opened VM would count as a legacy one until it changes.
       */
      if (ctx["ryx/cfgVersion/"].IsSet()) {
         cfgVersion = ctx["ryx/cfgVersion/"];
      }
      /*
       * For the same reason a VM opened while it runs would show its power
       * buttons, display and guest capabilities as those of a VM that is
       * off until something changes: take them from the tree as it stands.
       */
      UpdatePowerButtonStates();
      OnOpenUrlCapChanged();
      OnFitGuestCapChanged();
      if (static_cast<bool>(ctx["mks/present/"])) {
         UpdateMksState();
      }

      movieDirectory = "~";
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

VM::~VM()
{
   *alive = false;
   // A drive's connection waiting on the network is on the stack: it ends, and finds the VM gone.
   for (tarnLayout::LoopWait *w : servingWaits) {
      w->Cancel();
   }
   destroyedSignal.emit();
   destroyedSignal.clear();
   /*
    * What the VM shows goes with it: a confirmation answered later would
    * run its operation on a VM that is gone, so it ends as declined, and
    * the progress dialog of a busy phase has nobody else to close it.
    */
   DismissHeld(powerConfirm);
   DismissHeld(fullScreenConfirm);
   // A power command still on its way answers its caller alone.
   DropPendingPower();
   if (progressDlg != nullptr) {
      DlgProgress *dlg = progressDlg;
      progressDlg = nullptr;
      delete dlg;
   }
   delete snapshotTree;
   snapshotTree = nullptr;
   delete movieCapture;
   movieCapture = nullptr;
   delete finishedCapture;
   finishedCapture = nullptr;
}

bool
VM::IsValid()
{
   return static_cast<bool>(ctx) && !cfgPath.empty();
}

std::string
VM::GetPath()
{
   ASSERT(IsValid());
   return path;
}

std::string
VM::GetCfgPath()
{
   ASSERT(IsValid());
   return cfgPath;
}

std::string
VM::GetCfgBaseName()
{
   ASSERT(IsValid());
   return GetBaseName(cfgPath, true);
}

Host *
VM::GetHost()
{
   ASSERT(IsValid());
   return host;
}

/*
 * Made at first use: most VMs of a long list are never looked at, and a
 * tree reads and follows every snapshot of its VM.
 */
SnapshotTree *
VM::GetSnapshotTree()
{
   ASSERT(IsValid());
   if (snapshotTree == nullptr) {
      try {
         snapshotTree = new SnapshotTree(this);
      } catch (const tarn::Error &) {
         NOT_IMPLEMENTED();
      }
   }
   return snapshotTree;
}

void
VM::ReplaceSnapshotTree(SnapshotTree *tree)
{
   ASSERT(tree != nullptr && tree->GetVM() == this);
   if (tree != snapshotTree) {
      delete snapshotTree;
      snapshotTree = tree;
   }
}

void
VM::SetDlgMgr(DlgMgr *mgr)
{
   ASSERT(mgr != nullptr);
   dlgMgr = mgr;
   msgMgr.SetDlgMgr(mgr);
   mksMsgMgr.SetDlgMgr(mgr);
   progressTracker.SetTarget(mgr);
}

/* A second view taking the VM over must not add a second watch (and a second dialog). */
void
VM::StartStatusWatch()
{
   if (statusWatchStarted) {
      return;
   }
   msgMgr.Start();
   mksMsgMgr.Start();
   // Its transaction is the progress dialog's alone: only a started watch shows one.
   statusCtx = ctx->Clone(9);
   statusCtx->SetCurrentPath(path);
   ctx["status/"].RegisterCallback(sigc::mem_fun(*this, &VM::OnStatusChanged), true);
   statusWatchStarted = true;
}

VM *
VM::BeginEdit()
{
   editCount++;
   return this;
}

void
VM::EndEdit()
{
   ASSERT(editCount > 0);
   editCount--;
}

bool
VM::IsTemplate()
{
   return ctx["ryx/cfgState/val/opt/templateVM/"];
}

int
VM::ReadHWVersion()
{
   return ctx["ryx/hwVersion/"];
}

bool
VM::IsOutdated(int cfgVersion, int hwVersion, bool legacyUIHost)
{
   return !legacyUIHost && ((cfgVersion >= 0 && cfgVersion < 8) || (hwVersion >= 0 && hwVersion <= 3));
}

bool
VM::IsOutdated()
{
   int hw = ctx["ryx/hwVersion/"].IsSet() ? ReadHWVersion() : -1;
   return IsOutdated(cfgVersion, hw, host->IsLegacyUIVersion());
}

bool
VM::IsReadOnlyCfg()
{
   return ctx["ryx/readOnlyCfg/"];
}

bool
VM::IsLinkedClone()
{
   try {
      return static_cast<bool>(ctx["snapshot/cloneOf/#/"].Begin());
   } catch (const tarn::Error &) {
      return false;
   }
}

std::string
VM::GetLogFileName()
{
   return ctx["ryx/logFilename/"];
}

std::string
VM::GetSnapshotErrorText(int code)
{
   static const char *const kTexts[] = {
      nullptr,
      "@&!*@*@(msg.cui.VM.error.snapshotsDisabled)Snapshots are disabled.",
      "@&!*@*@(msg.cui.VM.error.snapshotNotFound)Snapshot not found. The selected snapshot may "
      "have been deleted by another user.",
      "@&!*@*@(msg.cui.VM.error.snapshotRawDisk)Snapshots cannot be used with virtual machines "
      "that have raw disks.",
      "@&!*@*@(msg.cui.VM.error.snapshotIndepPower)Snapshots cannot be taken of virtual machines "
      "with independent disks while they are running or suspended.",
      "@&!*@*@(msg.cui.VM.error.snapshotReadOnly)Snapshots cannot be taken of virtual machines "
      "that are read-only.",
      "@&!*@*@(msg.cui.VM.error.cloneSnapshotsDisabled)Snapshots must be enabled to create a "
      "linked clone.",
      "@&!*@*@(msg.cui.VM.error.cloneRawDisk)You cannot make a clone of a virtual machine with a "
      "physical disk.",
      "@&!*@*@(msg.cui.VM.error.cloneLegacy)You cannot make a clone of a legacy virtual machine.",
      "@&!*@*@(msg.cui.VM.error.cloneIndepDisk)You cannot make a linked clone of a virtual "
      "machine or snapshot with an independent disk.",
      "@&!*@*@(msg.cui.VM.error.clonePower)You cannot make a clone of a virtual machine or "
      "snapshot that is powered-on or suspended.",
      "@&!*@*@(msg.cui.VM.error.cloneTemplateYAH)This virtual machine is a template. It can be "
      "cloned only from an existing snapshot.",
      "@&!*@*@(msg.cui.VM.error.cloneTemplateReadOnly)This virtual machine is read-only. You "
      "must set it as a template to create clones from it.",
   };
   if (code == 0) {
      return "";
   }
   if (code < 0 || code >= (int)(sizeof kTexts / sizeof kTexts[0])) {
      return Localize("@&!*@*@(msg.cui.VM.error.unknown)Unknown error.");
   }
   return Localize(kTexts[code]);
}

/* Runs inside a Tarn callback of ctx; after the deletion nothing of the VM is touched. */
void
VM::CheckLifetime()
{
   bool present = false;
   try {
      present = ctx["ryx/cfgVersion/"].IsSet() && ctx[host->GetName()].IsSet();
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
   if (!present) {
      delete this;
   }
}

void
VM::OnHostDestroyed()
{
   delete this;
}

void
VM::UpdateCfgVersion()
{
   if (!ctx["ryx/cfgVersion/"].IsSet()) {
      return;
   }
   int v = ctx["ryx/cfgVersion/"];
   if (cfgVersion != -1 && v == cfgVersion) {
      return;
   }
   cfgVersion = v;
   std::shared_ptr<bool> live = alive;
   cfgVersionChangedSignal.emit();
   if (*live) {
      hardwareChangedSignal.emit();
   }
}

/* Configuration access. */

std::string
VM::GetName()
{
   if (ctx["ryx/cfgState/val/name/"].IsSet()) {
      nameCache = (std::string)ctx["ryx/cfgState/val/name/"];
   }
   return nameCache;
}

std::string
VM::GetAnnotation()
{
   return ctx["ryx/cfgState/val/annotation/"];
}

std::string
VM::GetRedoLogDir()
{
   return ctx["ryx/cfgState/val/opt/redoLogDir/"];
}

bool
VM::IsUndopointDisabled()
{
   return ctx["ryx/cfgState/val/undopoint/disabled/"];
}

/* A string outside the five reads as the host's default action. */
int
VM::GetUndopointAction()
{
   std::string a = ctx["ryx/cfgState/val/undopoint/action/"];
   if (a == "keep") {
      return UNDOPOINT_KEEP;
   }
   if (a == "autoRevert") {
      return UNDOPOINT_AUTO_REVERT;
   }
   if (a == "autoCommit") {
      return GetCfgVersion() > 6 ? UNDOPOINT_AUTO_COMMIT : UNDOPOINT_AUTO_COMMIT_LEGACY;
   }
   if (a == "prompt") {
      return UNDOPOINT_PROMPT;
   }
   return UNDOPOINT_DEFAULT;
}

bool
VM::GetRunWithDebugInfo()
{
   return ctx["ryx/cfgState/val/opt/runWithDebugInfo/"];
}

bool
VM::GetDisableAcceleration()
{
   return ctx["ryx/cfgState/val/opt/disableAcceleration/"];
}

bool
VM::GetLogVmSample()
{
   return ctx["ryx/cfgState/val/opt/logVmSample/"];
}

int
VM::GetMemTrimRate()
{
   return ctx["ryx/cfgState/val/opt/memTrimRate/"];
}

/*
 * The settings editor only shows the answer; a string of neither kind, or
 * a value that cannot be read, shows what the schema's default (no
 * automatic start, power off) would.
 */
int
VM::GetAutoStartStop(int kind)
{
   ASSERT(kind == AUTO_START || kind == AUTO_STOP);
   std::string v;
   try {
      v = (std::string)ctx[std::string("ryx/cfgState/val/") +
                           (kind == AUTO_START ? "autostart" : "autostop") + "/"];
   } catch (const tarn::Error &) {
   }
   if (kind == AUTO_START) {
      return v == "poweron" ? 0 : 1;
   }
   return v == "softpoweroff" ? 1 : 0;
}

void
VM::SetName(const std::string &name, const ErrorSlot &error, const sigc::slot<void> &done)
{
   SendCfgChange({{"name/", tarn::Value(name)}}, error, done, "renaming %s");
}

void
VM::SetAnnotation(const std::string &annotation, const ErrorSlot &error, const sigc::slot<void> &done)
{
   SendCfgChange({{"annotation/", tarn::Value(annotation)}}, error, done, "saving the notes of %s");
}

std::string
VM::Doing(const char *format)
{
   std::string name;
   try {
      name = GetName();
   } catch (const cui::Error &) {
   }
   return Format(format, name.empty() ? "the virtual machine" : name.c_str());
}

/*
 * The generation number is copied, never computed: the change is based on
 * the configuration last received, and the host refuses it when that is
 * no longer the current one.
 */
void
VM::SendCfgChange(const CfgValues &values, const ErrorSlot &error, const sigc::slot<void> &done,
                  const char *activity)
{
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "setCfgState");
      cmd->SetActivity(Doing(activity));
      for (const auto &v : values) {
         cmd.In("val/" + v.first) = v.second;
      }
      cmd.In("val/generationNo/") = ctx["ryx/cfgState/val/generationNo/"];
      if (!done.empty()) {
         cmd->doneSignal.connect(sigc::hide(done));
      }
      cmd->errorSignal.connect(AdaptTarnError(error));
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

/* Guest OS and options. */

std::string
VM::GetGuestOS()
{
   if (ctx["ryx/cfgState/val/guestOS/"].IsSet()) {
      guestOSCache = (std::string)ctx["ryx/cfgState/val/guestOS/"];
   }
   return guestOSCache;
}

Host::GuestOSInfo
VM::GetGuestOSInfo()
{
   int version = GetCfgVersion();
   try {
      return GetHost()->GetGuestOSInfoByKey(GetGuestOS(), version);
   } catch (const cui::Error &) {
   }
   try {
      return GetHost()->GetGuestOSInfoByKey("other", version);
   } catch (const cui::Error &) {
      NOT_REACHED();
   }
}

std::string
VM::GetGuestOSName()
{
   try {
      return GetGuestOSInfo().name;
   } catch (const cui::Error &e) {
      Warning("Failed to retrieve guest OS name: %s\n", e.what());
      return GetGuestOS();
   }
}

void
VM::SetGuestOS(const std::string &key, const ErrorSlot &error, const sigc::slot<void> &done)
{
   SendCfgChange({{"guestOS/", tarn::Value(key)}}, error, done);
}

void
VM::SetGuestOS(const Host::GuestOSInfo &info, const ErrorSlot &error, const sigc::slot<void> &done)
{
   SetGuestOS(info.key, error, done);
}

void
VM::ClearInTeam(const ErrorSlot &error, const sigc::slot<void> &done)
{
   SendCfgChange({{"inVMTeam/", tarn::Value(0u)}}, error, done);
}

bool
VM::IsInTeam()
{
   return ctx["ryx/cfgState/val/inVMTeam/"];
}

bool
VM::IsGuiRestricted()
{
   return ctx["ryx/cfgState/val/opt/guiRestricted/"];
}

bool
VM::GetPowerOnAtStartup()
{
   return ctx["ryx/cfgState/val/opt/powerOnAtStartup/"];
}

bool
VM::GetFullScreenAtPowerOn()
{
   return ctx["ryx/cfgState/val/opt/fullScreenAtPowerOn/"];
}

bool
VM::GetExitAtPowerOff()
{
   return ctx["ryx/cfgState/val/opt/exitAtPowerOff/"];
}

bool
VM::GetLegacyRepeatableResume()
{
   return ctx["ryx/cfgState/val/opt/legacyRepeatableResume/"];
}

/* Busy status and progress. */

bool
VM::IsBusy(unsigned mask)
{
   if ((mask & BUSY_STATUS) != 0 && ctx["status/"].IsSet() && ctx["status/"] == "busy") {
      return true;
   }
   if ((mask & BUSY_POWER) != 0 && ctx["ryx/execState/new/"].IsSet()) {
      return true;
   }
   if ((mask & BUSY_LOCAL) != 0 && busyCount != 0) {
      return true;
   }
   return (mask & BUSY_CHKPT) != 0 && ctx["ryx/chkptState/new/"].IsSet();
}

void
VM::BeginBusy()
{
   busyCount++;
   stateChangedSignal.emit();
}

void
VM::EndBusy()
{
   ASSERT(busyCount > 0);
   busyCount--;
   stateChangedSignal.emit();
}

/*
 * While the dialog is shown statusCtx holds a transaction that has read
 * status/: a cancel committed in it is refused as stale once the server
 * has moved on, so a cancel never reaches an operation that has ended.
 */
void
VM::OnStatusChanged()
{
   try {
      if (!IsBusy(BUSY_STATUS)) {
         if (progressDlg != nullptr) {
            delete progressDlg;  // its destroyed signal forgets it and ends the transaction
         }
         return;
      }
      std::string text = ctx["status/busy/text/"];
      if (progressDlg != nullptr) {
         progressDlg->SetText(text);
      } else {
         progressDlg = dlgMgr->NewProgress(text);
         progressDlg->destroyed.connect(sigc::mem_fun(*this, &VM::OnProgressDlgDestroyed));
         progressDlg->answered.connect(sigc::mem_fun(*this, &VM::OnProgressDlgAnswered));
         statusCtx->BeginTransaction();
         statusTransaction = true;
         std::shared_ptr<bool> live = alive;
         statusChangedSignal.emit();
         if (!*live || progressDlg == nullptr) {
            return;
         }
      }
      statusTransaction = false;
      statusCtx->EndTransaction(false);
      statusCtx->BeginTransaction();
      statusTransaction = true;
      (void)statusCtx["status/"].Get();
      progressDlg->SetCancellable(ctx["status/busy/allowCancel/"]);
      progressDlg->SetProgress(ctx["status/busy/progress/"]);
   } catch (const std::exception &e) {
      Log("VM::OnStatusChanged: error updating status: %s.\n", e.what());
   }
}

void
VM::OnProgressDlgDestroyed()
{
   progressDlg = nullptr;
   statusTransaction = false;
   statusCtx->EndTransaction(false);
}

/* Cancel pressed.  The dialog stays, unusable, until the next status change. */
int
VM::OnProgressDlgAnswered()
{
   /* Without the transaction a write would commit at once, unchecked. */
   if (!statusTransaction) {
      return Dlg::BUSY;
   }
   statusTransaction = false;
   try {
      statusCtx["status/busy/cancel/"] = tarn::Value(1u);
   } catch (const tarn::Error &e) {
      statusCtx->EndTransaction(false);
      OnProgressReplyError(e);
      return Dlg::BUSY;
   }
   statusCtx->EndTransaction(true, sigc::mem_fun(*this, &VM::OnProgressReplyError));
   return Dlg::BUSY;
}

/*
 * The owner of the status checks the cancel against the busy branch it
 * writes into: once the phase has ended that branch is gone, and the
 * commit is refused as violating the one-of status (-19) rather than as
 * stale.  Either way the operation was over before the cancel came.
 */
void
VM::OnProgressReplyError(const tarn::Error &error)
{
   if (error.GetCode() == TARN_E_STALE || error.GetCode() == TARN_E_ONEOF) {
      dlgMgr->NewWarning(Localize("@&!*@*@(msg.cui.VM.ProgressReplied.notCancelled)The operation "
                                  "completed before you cancelled it."),
                         "");
      return;
   }
   dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.ProgressReplied.failed)Failed to reply to "
                                    "the progress dialog: %s")
                              .c_str(),
                           error.what()),
                    "");
}

/* Execution state and power buttons. */

/* The last known state is kept while the configuration is absent. */
int
VM::GetExecState()
{
   if (ctx["ryx/cfgState/val/name/"].IsSet()) {
      std::string s = ctx["ryx/execState/val/"];
      if (s == "poweredOn") {
         execStateCache = POWERED_ON;
      } else if (s == "poweredOff") {
         execStateCache = POWERED_OFF;
      } else if (s == "suspended") {
         execStateCache = SUSPENDED;
      } else {
         NOT_IMPLEMENTED();
      }
   }
   return execStateCache;
}

bool
VM::IsSoftPowerType(int op)
{
   /* A read that fails (the host's link gone) is the caller's to report, as with every getter. */
   return ctx[std::string("ryx/cfgState/val/powerType/") + PowerTypeKey(op) + "/"] == "soft";
}

void
VM::UpdatePowerButtonStates()
{
   canReset = false;
   canUseRemovableDevices = false;
   canShowConnectedUsers = false;
   if (IsBusy(BUSY_POWER)) {
      // The host has taken the operation up: it shows the way now.
      if (pendingPower) {
         pendingPower->StopWait();
      }
      std::string target = ctx["ryx/execState/new/val/"];
      powerOnState = target == "poweredOn" ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
      powerOffState = target == "poweredOff" ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
      suspendState = target == "suspended" ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
   } else if (pendingPower && pendingPower->op != RESET) {
      // Sent, not yet taken up: the operation asked for is pending.
      int op = pendingPower->op;
      powerOnState = op == POWER_ON || op == RESUME ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
      powerOffState = op == POWER_OFF ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
      suspendState = op == SUSPEND ? BUTTON_PENDING : BUTTON_UNAVAILABLE;
   } else {
      switch (GetExecState()) {
      case POWERED_ON:
         powerOnState = BUTTON_CURRENT;
         powerOffState = BUTTON_AVAILABLE;
         suspendState = BUTTON_AVAILABLE;
         canReset = true;
         canUseRemovableDevices = true;
         canShowConnectedUsers = true;
         break;
      case POWERED_OFF:
         powerOnState = BUTTON_AVAILABLE;
         powerOffState = BUTTON_CURRENT;
         suspendState = BUTTON_UNAVAILABLE;
         break;
      default:
         powerOnState = BUTTON_AVAILABLE;
         powerOffState = BUTTON_UNAVAILABLE;
         suspendState = BUTTON_CURRENT;
         break;
      }
      // A reset on its way is not asked for twice.
      canReset = canReset && !pendingPower;
   }
   std::shared_ptr<bool> live = alive;
   stateChangedSignal.emit();
   if (!*live) {
      return;
   }
   bool nowRunning = suspendState != BUTTON_CURRENT && powerOffState != BUTTON_CURRENT;
   if (nowRunning != running) {
      running = nowRunning;
      runningChangedSignal.emit();
   }
}

void
VM::Hold(ConfirmHolder &holder, Confirm *confirm)
{
   holder.watch.disconnect();
   holder.confirm = confirm;
   ConfirmHolder *h = &holder;
   holder.watch = confirm->destroyed.connect([h]() {
      h->confirm = nullptr;
      h->watch.disconnect();
   });
}

void
VM::DismissHeld(ConfirmHolder &holder)
{
   Confirm *c = holder.confirm;
   if (c == nullptr) {
      return;
   }
   /* Emptied first: the declined answer may already show the next one. */
   holder.confirm = nullptr;
   holder.watch.disconnect();
   if (c->IsShowing()) {
      c->Dismiss();
   }
}

/* At most one power confirmation is on screen: the older one closes as declined. */
void
VM::ShowPowerConfirm(Confirm *confirm)
{
   DismissHeld(powerConfirm);
   Hold(powerConfirm, confirm);
   confirm->Show();
}

/* Screen-side handlers. */

void
VM::AdjustOpenDlgCount(int delta)
{
   ASSERT(openDlgCount + delta >= 0);
   bool wasZero = openDlgCount == 0;
   openDlgCount += delta;
   if (wasZero != (openDlgCount == 0)) {
      UpdateMksState();
   }
}

/* A broken pipe to the server does not stop the permissions from following the display. */
void
VM::UpdateMksState()
{
   bool present = ctx["mks/present/"];
   if (present) {
      try {
         ctx["mks/releaseEvent/"] = tarn::Value(openDlgCount != 0 ? 1u : 0u);
      } catch (const tarn::Error &e) {
         int code = e.GetCode();
         if (code != TARN_E_PIPE_BROKEN && code != TARN_E_PIPE_WRITE_FAILED &&
             code != TARN_E_PIPE_READ_FAILED) {
            throw;
         }
      }
      canGrabInput = openDlgCount == 0;
      mksPresent = true;
      canUseConsole = true;
      canSendCtrlAltDel = true;
   } else {
      canGrabInput = false;
      mksPresent = false;
      canUseConsole = false;
      canSendCtrlAltDel = false;
   }
   stateChangedSignal.emit();
}

/*
 * A VM process that ends takes its display subtree with it, and a mount
 * dropped that way tells no watcher of mks/present/: the execution state
 * and the status that follow it do reach the VM, and look again.  A
 * presence that cannot be read leaves the permissions as they are, and
 * the handler its other work.
 */
void
VM::FollowMksPresence()
{
   bool present;
   try {
      present = ctx["mks/present/"];
   } catch (const tarn::Error &) {
      return;
   }
   if (present != mksPresent) {
      UpdateMksState();
   }
}

void
VM::OnStatusNode()
{
   std::shared_ptr<bool> live = alive;
   FollowMksPresence();
   if (*live) {
      stateChangedSignal.emit();
   }
}

void
VM::OnExecStateChanged()
{
   DismissHeld(powerConfirm);
   DismissHeld(fullScreenConfirm);
   std::shared_ptr<bool> live = alive;
   FollowMksPresence();
   if (!*live) {
      return;
   }
   execStateChangedSignal.emit();
   if (!*live) {
      return;
   }
   int state = GetExecState();
   if ((state == POWERED_OFF || state == SUSPENDED) &&
       static_cast<bool>(ctx["ryx/snapshot/powerOffActionEnabled/"])) {
      powerOffActionPendingSignal.emit();
      if (!*live) {
         return;
      }
   }
   OnFitGuestCapChanged();
}

void
VM::OnOpenUrlCapChanged()
{
   // The capability first: one read where most VMs have none, against two for the state.
   bool cap = static_cast<bool>(ctx["guest/caps/openUrl/"]) && GetExecState() == POWERED_ON;
   if (cap != canOpenUrl) {
      canOpenUrl = cap;
      openUrlCapChangedSignal.emit();
   }
}

void
VM::OnFitGuestCapChanged()
{
   bool cap = static_cast<bool>(ctx["guest/caps/resolutionSet/"]) && GetExecState() == POWERED_ON;
   if (cap != canFitGuest) {
      canFitGuest = cap;
      fitGuestCapChangedSignal.emit();
   }
}

void
VM::StartMovieCapture(const std::string &fileName, int quality, bool frameFlag)
{
   SetMovieCapture(new MovieRecorder(fileName, this, quality, frameFlag));
}

void
VM::SetMovieCapture(MovieRecorder *p)
{
   MovieRecorder *old = movieCapture;
   movieCapture = p;
   if (old != p) {
      delete old;
   }
   if (finishedCapture != p) {
      delete finishedCapture;
   }
   finishedCapture = nullptr;
   if (p != nullptr) {
      p->stopped.connect(sigc::mem_fun(*this, &VM::OnMovieCaptureDone));
      p->changed.connect(sigc::mem_fun(*this, &VM::EmitState));
   }
   stateChangedSignal.emit();
}

/*
 * Runs inside the recorder's own finished signal, which must not be
 * destroyed while it is emitted: the recorder goes with the next capture
 * or with the VM.
 */
void
VM::OnMovieCaptureDone()
{
   MovieRecorder *done = movieCapture;
   movieCapture = nullptr;
   if (done != finishedCapture) {
      delete finishedCapture;
      finishedCapture = done;
   }
   stateChangedSignal.emit();
}

}  // namespace cui
