/* The model of a VM's console screen; see mks.h. */
#include "cui/mks.h"

#include "cui/dlg.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "tarnLayout/cmd.h"
#include "tarnLayout/req.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {

MKS::MKS(VM *vm) : vm(vm), ctx(NewCtx())
{
   ASSERT(vm != nullptr);
   path = vm->GetPath() + "mks/";
   ctx->SetCurrentPath(path);
   vm->destroyedSignal.connect(sigc::mem_fun(*this, &MKS::OnVMDestroyed));
   presentWatch = ctx["present/"].RegisterCallback(sigc::mem_fun(*this, &MKS::ReadPresent), false);
   pressedWatch = ctx["uiHookedKeys/pressed/"].RegisterCallback(
      sigc::mem_fun(*this, &MKS::OnHookedKeyChanged), false);
   sizeWatch = ctx["windowSize/"].RegisterCallback(windowSizeChanged.make_slot(), true);
   ReadPresent();
   try {
      // A key reported before the console was made is not a press for it.
      lastPressed = ctx["uiHookedKeys/pressed/"].Get().GetText();
   } catch (const tarn::Error &) {
   }
}

MKS::~MKS()
{
   Detach();
}

void MKS::Detach()
{
   if (!attached) {
      return;
   }
   attached = false;
   ctx["present/"].UnregisterCallback(presentWatch);
   ctx["uiHookedKeys/pressed/"].UnregisterCallback(pressedWatch);
   ctx["windowSize/"].UnregisterCallback(sizeWatch);
   presentWatch = pressedWatch = sizeWatch = nullptr;
}

void MKS::ReadPresent()
{
   bool now = false;
   try {
      now = ctx["present/"];
   } catch (const tarn::Error &) {
      // Not readable: no display process to cooperate with.
   }
   present = now;
   OnPresentChanged(now);
}

void MKS::OnPresentChanged(bool now)
{
   if (now) {
      WriteHookedKeys();
   }
}

void MKS::SetHookedKeys(const std::string &keys)
{
   hookedKeys = keys;
   if (attached && present) {
      WriteHookedKeys();
   }
}

void MKS::WriteHookedKeys()
{
   if (hookedKeys.empty()) {
      return;
   }
   try {
      if (ctx["uiHookedKeys/keylist/"].Get().GetText() != hookedKeys) {
         ctx["uiHookedKeys/keylist/"] = tarn::Value(hookedKeys);
      }
   } catch (const tarn::Error &) {
      // The console's side refuses it (gone, or not ours to write): it hooks nothing.
   }
}

void MKS::OnHookedKeyChanged()
{
   std::string text;
   try {
      text = ctx["uiHookedKeys/pressed/"].Get().GetText();
   } catch (const tarn::Error &) {
      return;
   }
   bool changed = text != lastPressed;
   lastPressed = text;
   if (changed && !text.empty()) {
      hookedKeyPressed.emit(text);
   }
}

void MKS::StartWatermark(int delay)
{
   if (!cooperating || !attached) {
      return;
   }
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "startWatermark");
      cmd.In("delay/") = tarn::Value(delay);
      cmd->Invoke();
   } catch (const tarn::Error &) {
      // Only a decoration of the console.
   }
}

void MKS::OnVMDestroyed()
{
   vm = nullptr;
}

void MKS::GetWindowSize(int &width, int &height)
{
   try {
      width = ctx["windowSize/width/"];
      height = ctx["windowSize/height/"];
   } catch (const tarn::Error &) {
      width = 0;
      height = 0;
   }
}

void MKS::SetGrabState(int state, const sigc::slot<void> &done, const ErrorSlot &error)
{
   static const char *const kWords[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
   if (state < UNGRABBED_HARD || state > GRABBED_MOTION) {
      NOT_IMPLEMENTED();
   }
   ErrorSlot report = sigc::bind(sigc::mem_fun(*this, &MKS::OnGrabError), error);
   try {
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(path + "grabState/req/#/");
      req["val/"] = tarn::Value(kWords[state]);
      if (!done.empty()) {
         req->doneSignal.connect(done);
      }
      req->errorSignal.connect(AdaptTarnError(report));
      // Another request in process: ask again once it is through.
      req->retrySignal.connect(sigc::bind(sigc::mem_fun(*this, &MKS::SetGrabState), state, done, error));
      req->Invoke();
   } catch (const tarn::Error &e) {
      report(false, e);
   }
}

void MKS::OnGrabError(bool cancelled, const cui::Error &error, const ErrorSlot &slot)
{
   if (!cancelled && vm != nullptr && vm->GetDlgMgr() != nullptr) {
      vm->GetDlgMgr()->NewError(
         Format(Localize("@&!*@*@(msg.cui.MKS.grabState.failed)Failed to set the grab state: %s.").c_str(),
                error.what()),
         "");
   }
   ReportError(slot, cancelled, error);
}

void MKS::OnCooperatingChanged(bool now)
{
   if (now == cooperating) {
      return;
   }
   cooperating = now;
   cooperatingChanged.emit();
}

}  // namespace cui
