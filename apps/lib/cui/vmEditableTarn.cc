/*
 * Loading an editable configuration from a VM and writing it into a
 * change or create command (see vmEditableTarn.h).
 */

#include "cui/vmEditableTarn.h"

#include "cui/dlg.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

// Moves a configuration between a VM and its editable copy, and from the copy into one command.
// VMEditableTARN::Load runs the setters and then the device lists; each Save creates its command,
// lets WriteValues fill it through the command's context and hands it to Send, which connects the
// handlers and invokes it. The private-access flag travels separately, fetched by an asynchronous
// call during the load and sent after the host has accepted the save. Loading and writing both
// move a context's current path for a while and put it back, on exceptions too.
static const char kAccessError[] = "Error in access command: %s.";

/* The texts of the undo-point actions 0 to 5; 4 is the old versions' reading of "autoCommit". */
static const char *
UndoActionText(int action)
{
   static const char *const kTexts[] = {"default", "keep", "autoRevert", "autoCommit", "autoCommit", "prompt"};
   // Keeps the index within the six texts. Both 3 and 4 give "autoCommit", so an action read as 4
   // from an old version is written with the same text as a 3.
   if (action < 0 || action > 5) {
      NOT_IMPLEMENTED();
   }
   return kTexts[action];
}

static const char *
PowerTypeText(bool soft)
{
   return soft ? "soft" : "hard";
}

/* An access command's failure: shown for a VM, logged for one being created; a cancellation is silent. */
static void
ReportAccessError(DlgMgr *dlgMgr, bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   if (dlgMgr != nullptr) {
      dlgMgr->NewError(Format(kAccessError, error.what()), "");
   } else {
      Log("Error in access command: %s.\n", error.what());
   }
}

VMEditableTARN::VMEditableTARN(Host *host, VM *vm, const std::string &path, const std::string &valuesPath)
   : VMEditable(host), ctx(NewCtx()), vm(vm), path(path), valuesPath(valuesPath)
{
   if (!path.empty()) {
      ctx->SetCurrentPath(path);
   }
   // Any SetGuestOSInfo, even with the same row, raises guestOSModified through this connection.
   guestOSChanged.connect(sigc::mem_fun(*this, &VMEditableTARN::OnGuestOSChanged));
}

VMEditableTARN::~VMEditableTARN()
{
   // Disconnected here because the trackable base is destroyed last: a state change in between
   // would reach an object already partly gone.
   vmStateConnection.disconnect();
}

void
VMEditableTARN::OnVMStateChanged()
{
   powerState = vm->GetExecState();
   powerStateChanged.emit();
}

void
VMEditableTARN::OnAccessReply(bool isPrivate)
{
   SetPrivate(isPrivate);
}

void
VMEditableTARN::OnAccessError(bool cancelled, const cui::Error &error)
{
   ReportAccessError(vm != nullptr ? vm->GetDlgMgr() : nullptr, cancelled, error);
}

void
VMEditableTARN::Load()
{
   ASSERT(vm != nullptr);
   Host *host = GetHost();
   // The order matters from here on. SetCfgVersion may replace the guest by one from the version's
   // table, so the VM's real guest has to be set after it, and the access request further down
   // needs the configuration path.
   SetName(vm->GetName());
   linkedClone = vm->IsLinkedClone();
   SetConfigPath(vm->GetCfgPath());
   SetCfgVersion(vm->GetCfgVersion());
   SetHWVersion(vm->ReadHWVersion());
   SetGuestOSInfo(vm->GetGuestOSInfo());
   SetRedoLogDir(vm->GetRedoLogDir());
   SetPowerOnAtStartup(vm->GetPowerOnAtStartup());
   SetFullScreenAtPowerOn(vm->GetFullScreenAtPowerOn());
   SetExitAtPowerOff(vm->GetExitAtPowerOff());
   for (int op : {POWER_OFF, SUSPEND, POWER_ON, RESET}) {
      SetPowerType(op, vm->IsSoftPowerType(op));
   }
   // Without this a second Load would leave two connections, and each state change would be
   // handled twice.
   vmStateConnection.disconnect();
   vmStateConnection = vm->execStateChangedSignal.connect(sigc::mem_fun(*this, &VMEditableTARN::OnVMStateChanged));
   // The signal reports only later changes, so the present state is fetched by hand, before the
   // lists that read powerState are loaded.
   OnVMStateChanged();
   SetUndoPointsDisabled(vm->IsUndopointDisabled());
   SetUndoPointAction(vm->GetUndopointAction());
   if (host->CanEditVMPrivateAccess()) {
      try {
         // The answer comes through OnAccessReply, whose SetPrivate informs the views. A failure,
         // whether thrown at once or reported later, ends in OnAccessError and does not stop the
         // load.
         host->GetVmAccess(GetConfigPath(), sigc::mem_fun(*this, &VMEditableTARN::OnAccessError),
                           sigc::mem_fun(*this, &VMEditableTARN::OnAccessReply));
      } catch (const cui::Error &e) {
         OnAccessError(false, e);
      }
   }
   if (host->CanEditVMStartupShutdown()) {
      SetAutoStartStop(AUTO_START, vm->GetAutoStartStop(VM::AUTO_START));
      SetAutoStartStop(AUTO_STOP, vm->GetAutoStartStop(VM::AUTO_STOP));
   }
   SetRunWithDebugInfo(vm->GetRunWithDebugInfo());
   SetDisableAcceleration(vm->GetDisableAcceleration());
   SetLogVmSample(vm->GetLogVmSample());
   SetTemplate(vm->IsTemplate());
   SetMemTrimRate(vm->GetMemTrimRate());

   // The lists load relative to valuesPath. The old path must return afterwards, as VMEditableVM
   // reads "val/generationNo/" from it: left at "val/", the context would look for that key one
   // level too deep.
   std::string saved = ctx->GetCurrentPath();
   ctx->SetCurrentPath(valuesPath);
   try {
      /* As many IDE controllers as the host allows, used or not: each loads what hangs on it. */
      ideCtlr.Clear();
      for (unsigned i = 0; i < ideCtlr.GetMax(); i++) {
         ideCtlr.AddNew()->Load(ctx, "");
      }
      // ideCtlr is absent because the loop above has already filled it; WriteValues does include
      // it.
      vmdevice::DeviceListBase *const lists[] = {&audio, &cpu, &floppy, &memory, &nic,
                                                 &parallel, &scsiCtlr, &serial, &usbCtlr, &video};
      for (vmdevice::DeviceListBase *l : lists) {
         l->Load(ctx, vm);
      }
   } catch (...) {
      ctx->SetCurrentPath(saved);
      throw;
   }
   ctx->SetCurrentPath(saved);
   // The setters above raised the flag although nobody edited the guest. Cleared last, it then
   // marks only changes made after the load.
   guestOSModified = false;
}

std::string
VMEditableTARN::NewDeviceEntry(const tarn::CtxRef &c)
{
   for (;;) {
      // The new name comes from the command's context c, while the test below asks the copy's own
      // ctx, which stands at the VM's configuration. If the VM already uses the first two names
      // offered, the third is returned.
      std::string e = c->NewArrayIndex("dev/#/");
      /* Indices only grow, so this ends after as many names as the VM's table holds at most. */
      if (vm == nullptr || !ctx->IsSet(valuesPath + e)) {
         return e;
      }
   }
}

void
VMEditableTARN::WriteValues(const tarn::CtxRef &c, const std::string &prefix)
{
   std::string saved = c->GetCurrentPath();
   c->SetCurrentPath(prefix + valuesPath);
   try {
      c["name/"] = tarn::Value(GetName());
      c["cfgVersion/"] = tarn::Value(GetCfgVersion());
      c["hwVersion/"] = tarn::Value(GetHWVersion());
      // An unchanged guest is left out of the command altogether.
      if (guestOSModified) {
         c["guestOS/"] = tarn::Value(GetGuestOSInfo().key);
         guestOSModified = false;
      }
      c["opt/redoLogDir/"] = tarn::Value(redoLogDir);
      c["opt/powerOnAtStartup/"] = tarn::Value(powerOnAtStartup);
      c["opt/fullScreenAtPowerOn/"] = tarn::Value(fullScreenAtPowerOn);
      c["opt/exitAtPowerOff/"] = tarn::Value(exitAtPowerOff);
      c["powerType/powerOff/"] = tarn::Value(PowerTypeText(GetPowerType(POWER_OFF)));
      c["powerType/suspend/"] = tarn::Value(PowerTypeText(GetPowerType(SUSPEND)));
      c["powerType/powerOn/"] = tarn::Value(PowerTypeText(GetPowerType(POWER_ON)));
      c["powerType/reset/"] = tarn::Value(PowerTypeText(GetPowerType(RESET)));
      c["opt/runWithDebugInfo/"] = tarn::Value(GetRunWithDebugInfo());
      c["opt/disableAcceleration/"] = tarn::Value(GetDisableAcceleration());
      c["opt/logVmSample/"] = tarn::Value(GetLogVmSample());
      c["opt/templateVM/"] = tarn::Value(IsTemplate());
      c["opt/memTrimRate/"] = tarn::Value(GetMemTrimRate());
      c["undopoint/action/"] = tarn::Value(UndoActionText(GetUndoPointAction()));
      // Here 0 is the active choice for starting: the pair 0, 0 is written as "poweron" and
      // "poweroff", the pair 1, 1 as "none" and "softpoweroff".
      if (GetHost()->CanEditVMStartupShutdown()) {
         c["autostart/"] = tarn::Value(GetAutoStartStop(AUTO_START) == 0 ? "poweron" : "none");
         c["autostop/"] = tarn::Value(GetAutoStartStop(AUTO_STOP) == 0 ? "poweroff" : "softpoweroff");
      }
      vmdevice::DeviceListBase *const lists[] = {&audio, &cpu, &floppy, &ideCtlr, &memory, &nic,
                                                 &parallel, &scsiCtlr, &serial, &usbCtlr, &video};
      for (vmdevice::DeviceListBase *l : lists) {
         l->Save(c);
      }
   } catch (...) {
      c->SetCurrentPath(saved);
      throw;
   }
   c->SetCurrentPath(saved);
}

/*
 * The copy may be gone when the command completes, and that must not stop
 * the report: nothing here is bound to the copy.  The access command goes
 * out only once the host took the change, so a refused save leaves the
 * VM's access as it was; it is tied to the host, and its failure to the
 * VM whose dialogs show it.
 */
void
VMEditableTARN::Send(tarnLayout::rpc::Cmd cmd, const sigc::slot<void> &done, const ErrorSlot &error)
{
   Host *host = GetHost();
   // Stays empty when the host does not allow editing the access; calling an empty slot does
   // nothing, so done simply follows.
   sigc::slot<void> access;
   if (host->CanEditVMPrivateAccess()) {
      ErrorSlot accessError;
      if (vm != nullptr) {
         DlgMgr *dlgMgr = vm->GetDlgMgr();
         // Tracking the VM empties this slot when the VM is destroyed, so the captured dialog
         // manager is not used after its VM has gone.
         accessError = sigc::track_obj(
            [dlgMgr](bool cancelled, const cui::Error &e) { ReportAccessError(dlgMgr, cancelled, e); }, *vm);
      } else {
         accessError = [](bool cancelled, const cui::Error &e) { ReportAccessError(nullptr, cancelled, e); };
      }
      // Copied now, so the access command carries the values of this save even if the copy is
      // edited or destroyed before the host answers.
      std::string cfgPath = GetConfigPath();
      bool isPrivate = IsPrivate();
      access = sigc::track_obj(
         [host, cfgPath, isPrivate, accessError]() {
            try {
               host->SetVmAccess(cfgPath, isPrivate, accessError, sigc::slot<void>());
            } catch (const cui::Error &e) {
               accessError(false, e);
            }
         },
         *host);
   }
   cmd->doneSignal.connect([access, done](tarnLayout::rpc::Cmd) {
      Guard(access);
      /* Exactly one slot: a done slot that throws must not turn the command into a failure. */
      Guard(done);
   });
   // Both handlers are connected before Invoke, so an early completion cannot be missed.
   cmd->errorSignal.connect(AdaptTarnError(error));
   cmd->Invoke();
}

VMEditableVM::VMEditableVM(VM *vm) : VMEditableTARN(vm->GetHost(), vm, vm->GetPath() + "ryx/cfgState/", "val/") {}

VMEditableVM::~VMEditableVM() {}

void
VMEditableVM::Load()
{
   // Lowered first and raised last: a load that throws midway leaves the copy refused by Save,
   // even if an earlier load had succeeded.
   loaded = false;
   VMEditableTARN::Load();
   generationNo = GetCtx()["val/generationNo/"];
   loaded = true;
}

void
VMEditableVM::Save(const sigc::slot<void> &done, const ErrorSlot &error)
{
   if (!loaded) {
      ReportError(error, false,
                  cui::Error(Localize("@&!*@*@(msg.cui.VMEditable.notLoaded)The configuration of the "
                                      "virtual machine was not read, so it cannot be saved.")));
      return;
   }
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(GetVM()->GetPath() + "cmd/##/", "setCfgState");
      // Sends back the number read by Load, which lets the host recognize a copy that has been
      // outdated meanwhile.
      cmd.In("val/generationNo/") = tarn::Value(generationNo);
      const tarn::CtxRef &c = cmd->GetCtx();
      WriteValues(c, c->GetCurrentPath());
      Send(cmd, done, error);
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

bool
VMEditableVM::IsOutOfDate()
{
   try {
      // Any difference counts, not only a higher number: with 7 read by Load, both 8 and 6 mean
      // out of date.
      return GetCtx()["val/generationNo/"] != generationNo;
   } catch (const cui::Error &e) {
      Log("VMEditableVM: generation number unreadable: %s\n", e.what());
      return true;
   }
}

// The null VM has effects in the base class: access errors are logged instead of shown, and
// NewDeviceEntry takes the first name offered, as there is no existing table to avoid.
VMEditableCreate::VMEditableCreate(Host *host) : VMEditableTARN(host, nullptr, "", "cfgVal/") {}

VMEditableCreate::~VMEditableCreate() {}

void
VMEditableCreate::Load()
{
   powerState = POWERED_OFF;
}

void
VMEditableCreate::WriteValues(const tarn::CtxRef &ctx, const std::string &prefix)
{
   // Set on every write, not once in the constructor, because the base class clears the flag after
   // writing the guest.
   guestOSModified = true;
   VMEditableTARN::WriteValues(ctx, prefix);
}

void
VMEditableCreate::Save(const sigc::slot<void> &done, const ErrorSlot &error)
{
   Host *host = GetHost();
   ASSERT(host != nullptr);
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(host->GetName() + "util/vm/cmd/##/", "createVMCfg");
      const tarn::CtxRef &c = cmd->GetCtx();
      std::string p = c->GetCurrentPath();
      // The constructor gave the copy's own context no path; it now stands at the same place as
      // the command's.
      GetCtx()->SetCurrentPath(p);
      c[p + "file/"] = tarn::Value(GetConfigPath());
      c[p + "access/private/"] = tarn::Value(IsPrivate());
      // The file and access keys sit directly below p, while these values go below p + "cfgVal/".
      WriteValues(c, p);
      Send(cmd, done, error);
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

}  // namespace cui
