/* The GUI side of a VM; see vm.h. */
#include "lui/vm.h"

#include "lui/mks.h"
#include "misc/panic.h"

namespace lui {

VM::VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host)
   : cui::VM(ctx, path, dlgMgr, host)
{
}

VM::~VM()
{
   // The views that hear it may still look at this object as a lui::VM.
   destroyedSignal.emit();
   destroyedSignal.clear();
   fitTimer.disconnect();
   sizeConnection.disconnect();
   fitWindowConnection.disconnect();
   mks = nullptr;
   while (!uiGroups.empty()) {
      uiGroups.pop_back();
   }
   while (!actionGroups.empty()) {
      actionGroups.pop_back();
   }
}

void VM::AttachMKS(MKS *frame)
{
   ASSERT(frame != nullptr);
   SetMKS(frame);
}

void VM::DetachMKS(MKS *frame)
{
   ASSERT(frame != nullptr);
   if (frame == mks) {
      SetMKS(nullptr);
   }
}

void VM::SetMKS(MKS *frame)
{
   sizeConnection.disconnect();
   fitWindowConnection.disconnect();
   mks = frame;
   if (frame != nullptr) {
      sizeConnection = frame->GetScrolledMks().fitGuestChanged.connect(
         sigc::mem_fun(*this, &VM::OnConsoleResized));
      fitWindowConnection = frame->GetScrolledMks().fitWindowChanged.connect(
         sigc::mem_fun(*this, &VM::OnFitWindowChanged));
   }
}

void VM::FitGuest()
{
   int width, height;
   switch (fitState) {
   case FIT_IDLE:
      if (IsGuestFitted(width, height)) {
         return;
      }
      fitState = FIT_SCHEDULED;
      fitTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &VM::DoFitGuest), kFitDelayMs);
      break;
   case FIT_SCHEDULED:
      break;
   case FIT_RUNNING:
      fitAgain = true;
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

bool VM::IsGuestFitted(int &width, int &height)
{
   if (!CanFitGuest() || mks == nullptr) {
      return true;
   }
   mks->GetScrolledMks().GetFitGuestSize(width, height);
   // A view not laid out yet offers no size the guest could take.
   if (width <= 1 || height <= 1) {
      return true;
   }
   int current[2];
   mks->GetWindowSize(current[0], current[1]);
   return width == current[0] && height == current[1];
}

bool VM::DoFitGuest()
{
   fitTimer.disconnect();
   int width, height;
   if (IsGuestFitted(width, height)) {
      OnFitDone();
      return false;
   }
   fitState = FIT_RUNNING;
   // A failure ends the fit as well; the model reports it.
   cui::VM::FitGuest(width, height, sigc::hide(sigc::hide(sigc::mem_fun(*this, &VM::OnFitDone))),
                     sigc::mem_fun(*this, &VM::OnFitDone));
   return false;
}

void VM::EnterFullScreen()
{
   switch (fitState) {
   case FIT_IDLE:
      if (CanUseConsole()) {
         cui::VM::EnterFullScreen();
      }
      break;
   case FIT_SCHEDULED:
      fullScreen = true;
      fitTimer.disconnect();
      DoFitGuest();
      break;
   case FIT_RUNNING:
      fullScreen = true;
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

void VM::OnConsoleResized()
{
   switch (fitState) {
   case FIT_IDLE:
      consoleResized.emit();
      break;
   case FIT_SCHEDULED:
   case FIT_RUNNING:
      resized = true;
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

void VM::OnFitWindowChanged()
{
   switch (fitState) {
   case FIT_IDLE:
      fitWindowChanged.emit();
      break;
   case FIT_SCHEDULED:
   case FIT_RUNNING:
      fitWindowPending = true;
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

void VM::OnFitDone()
{
   fitState = FIT_IDLE;
   if (fitAgain) {
      fitAgain = false;
      FitGuest();
   }
   if (resized) {
      resized = false;
      OnConsoleResized();
   }
   if (fitWindowPending) {
      fitWindowPending = false;
      OnFitWindowChanged();
   }
   if (fullScreen) {
      fullScreen = false;
      EnterFullScreen();
   }
}

void VM::OnConsoleActivated()
{
   consoleActivated.emit();
   ASSERT(mks != nullptr);
   mks->SetGrabState(cui::MKS::GRABBED, sigc::slot<void>(), cui::ErrorSlot());
}

} // namespace lui
