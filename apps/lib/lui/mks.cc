/* The screen frame and the gtkmm objects of the screen widgets; see mks.h. */
#include <algorithm>
#include "lui/mks.h"

#include "cui/vmMgr.h"
#include "gtkmks/vmMks.h"
#include "gtkmks/vmScrolledMks.h"
#include "lui/imageRegistry.h"
#include "lui/vm.h"
#include "misc/panic.h"
#include "user/log.h"

namespace lui {

namespace {

/* The widget's own context: the model's user, current path (mks/) and poll, its own callbacks. */
TarnCtx *CloneForScreen(const tarn::CtxRef &ctx)
{
   TarnCtx *clone = nullptr;
   if (Tarn_CloneCtx(ctx.GetTarnCtx(), TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL, &clone) < 0) {
      Panic("lui::MKS: cannot clone the screen's Tarn context\n");
   }
   return clone;
}

/* A scale step's end for a failed command: the model has shown the failure. */
cui::ErrorSlot EndStep(const sigc::slot<void> &step)
{
   return [step](bool, const cui::Error &) { step(); };
}

} // namespace

OvMks::OvMks(TarnCtx *ctx) : Gtk::Widget(VmMks_New(ctx))
{
}

ScrolledMks::ScrolledMks() : Gtk::Container(GTK_CONTAINER(VmScrolledMks_New()))
{
   // The GTK object goes with this wrapper: the handlers need no disconnection.
   g_signal_connect(gobj(), "vm_fit_window_changed", G_CALLBACK(&ScrolledMks::OnFitWindowChanged), this);
   g_signal_connect(gobj(), "vm_fit_guest_changed", G_CALLBACK(&ScrolledMks::OnFitGuestChanged), this);
}

void ScrolledMks::OnFitWindowChanged(GtkWidget *, gpointer self)
{
   static_cast<ScrolledMks *>(self)->fitWindowChanged.emit();
}

void ScrolledMks::OnFitGuestChanged(GtkWidget *, gpointer self)
{
   static_cast<ScrolledMks *>(self)->fitGuestChanged.emit();
}

void ScrolledMks::SetFitWindow(bool fit)
{
   VmScrolledMks_SetFitWindow(GTK_WIDGET(gobj()), fit);
}

void ScrolledMks::GetFitGuestSize(int &width, int &height)
{
   VmScrolledMks_GetFitGuestSize(GTK_WIDGET(gobj()), &width, &height);
}

void ScrolledMks::SetFocusFrame(bool on)
{
   VmScrolledMks_SetFocusFrame(GTK_WIDGET(gobj()), on);
}

MKS::MKS(VM *vm)
   : cui::MKS(cui::GetVMMgr()->GetVMClient(), vm),
     luiVM(vm),
     screen(CloneForScreen(GetCtx())),
     reparenter(screen),
     sizer(view::WidthHeight::HEIGHT, 48),
     box(false, 0)
{
   set_name("mksFrame");
   screen.set_name("mksScreen");
   scrolled.set_name("scrolledMks");
   set_shadow_type(Gtk::SHADOW_IN);
   sizer.show();
   add(sizer);
   sizer.drivingSizeChanged.connect(sigc::bind(sigc::mem_fun(*this, &MKS::UpdateScale), sigc::slot<void>()));
   windowSizeHandler = sigc::mem_fun(*this, &MKS::OnWindowSizeChanged);
   windowSizeConnection = windowSizeChanged.connect(windowSizeHandler);
   box.show();
   sizer.add(box);
   box.pack_start(image, true, true, 0);
   screen.show();
   scrolled.add(screen);

   GtkWidget *w = GTK_WIDGET(screen.gobj());
   cooperatingHandler = g_signal_connect(w, "vm_cooperating_changed", G_CALLBACK(&MKS::OnScreenCooperating), this);
   activatedHandler = g_signal_connect(w, "vm_activated", G_CALLBACK(&MKS::OnScreenActivated), this);
   vm->signal_poweringOn().connect(sigc::mem_fun(*this, &MKS::OnPowerOnRequested));
   vm->destroyedSignal.connect(sigc::mem_fun(*this, &MKS::OnVMGone));
   // Last: the VM's side may look at the whole frame.
   vm->AttachMKS(this);
}

MKS::~MKS()
{
   // A screen destroyed with its tab has dropped its handlers already.
   GtkWidget *w = GTK_WIDGET(screen.gobj());
   for (gulong id : {cooperatingHandler, activatedHandler}) {
      if (g_signal_handler_is_connected(w, id)) {
         g_signal_handler_disconnect(w, id);
      }
   }
   if (luiVM != nullptr) {
      luiVM->DetachMKS(this);
   }
   // Out of its container first: a container destroyed before it would destroy it too.
   if (Gtk::Container *parent = screen.get_parent()) {
      parent->remove(screen);
   }
}

const std::string &MKS::DefaultHookedKeys()
{
   // Ctrl+Alt+Enter: the key code of Enter, any modifier state.
   static const std::string keys = cui::Format("0x%x,0xffff", 28);
   return keys;
}

bool MKS::HasGuestScreen()
{
   int width, height;
   GetWindowSize(width, height);
   return width > 0 && height > 0;
}

void MKS::SetScaled(bool on)
{
   if (on == scaled) {
      return;
   }
   scaled = on;
   GtkWidget *w = GTK_WIDGET(screen.gobj());
   sigc::slot<void> reveal;
   if (on) {
      ASSERT(!windowSizeConnection.blocked());
      image.hide();
      VmMks_SetSuppressShow(w, TRUE);
      reveal = reparenter.Reparent(box);
      VmMks_SetSuppressShow(w, FALSE);
      ResetScale(sigc::slot<void>());
      gtk_adjustment_set_value(VmMks_GetHAdjustment(w), 0);
      gtk_adjustment_set_value(VmMks_GetVAdjustment(w), 0);
      UpdateScale(reveal);
   } else {
      ASSERT(!VmMks_IsSizeFrozen(w));
      // Read at the first need: most frames never leave full-size mode.
      if (!image.get_pixbuf()) {
         image.set(pixbuf::registry::File("dravel.png").Get());
      }
      image.show();
      VmMks_SetSuppressShow(w, TRUE);
      reveal = reparenter.Reparent(scrolled);
      VmMks_SetSuppressShow(w, FALSE);
      UpdateScale(sigc::slot<void>());
      ResetScale(reveal);
   }
}

void MKS::UpdateScale(const sigc::slot<void> &then)
{
   sigc::slot<void> step = sigc::bind(sigc::mem_fun(*this, &MKS::OnScaleToHeightDone), then);
   int height = sizer.GetDrivingSize();
   // Before its first allocation the frame has no height to scale to.
   if (scaled && IsCooperating() && height > 0) {
      if (!heightScaling) {
         windowSizeConnection.block();
         heightScaling = true;
      }
      ScaleToHeight(height, step, EndStep(step));
      return;
   }
   heightScaling = false;
   FitWidthToAspect();
   step();
}

void MKS::OnScaleToHeightDone(const sigc::slot<void> &then)
{
   if (windowSizeConnection.blocked()) {
      windowSizeConnection.unblock();
      windowSizeHandler();
   }
   if (!then.empty()) {
      then();
   }
}

void MKS::ResetScale(const sigc::slot<void> &then)
{
   sigc::slot<void> step = sigc::bind(sigc::mem_fun(*this, &MKS::OnUnitScaleDone), then);
   if (!scaled) {
      ApplyGuestSize();
      VmMks_SetSizeFrozen(GTK_WIDGET(screen.gobj()), TRUE);
      if (IsCooperating()) {
         ScaleByFactor(1.0, step, EndStep(step));
         return;
      }
   }
   step();
}

void MKS::OnUnitScaleDone(const sigc::slot<void> &then)
{
   // The widget reads windowSize/ again.
   VmMks_SetSizeFrozen(GTK_WIDGET(screen.gobj()), FALSE);
   if (!then.empty()) {
      then();
   }
}

void MKS::GetGuestScreen(unsigned &width, unsigned &height)
{
   try {
      GetVirtualScreen(width, height);
   } catch (const tarn::Error &e) {
      // Not a number: the screen the display side starts with.
      Log("lui::MKS: %svirtualScreen/: %s\n", GetPath().c_str(), e.what());
      width = 640;
      height = 480;
   }
}

void MKS::ApplyGuestSize()
{
   unsigned width, height;
   GetGuestScreen(width, height);
   VmMks_SetGuestSize(GTK_WIDGET(screen.gobj()), width, height);
}

void MKS::FitWidthToAspect()
{
   unsigned width, height;
   GetGuestScreen(width, height);
   // No guest height, no aspect: the width stays what it was.
   if (height == 0) {
      return;
   }
   /*
    * A guest screen far wider than high would ask for a window the X server
    * cannot make: a thumbnail is never wider than the screen it is shown on.
    */
   const double fitted = static_cast<double>(sizer.GetDrivingSize()) / height * width;
   const double widest = std::max(1, sizer.get_screen()->get_width());
   sizer.SetDrivenSize(static_cast<int>(std::min(fitted, widest)));
}

void MKS::OnWindowSizeChanged()
{
   if (!IsCooperating()) {
      return;
   }
   if (!scaled) {
      FitWidthToAspect();
      return;
   }
   int width, height;
   GetWindowSize(width, height);
   if (width > 0) {
      sizer.SetDrivenSize(width);
   }
}

void MKS::OnScreenCooperating(GtkWidget *w, gpointer self)
{
   MKS *frame = static_cast<MKS *>(self);
   frame->OnCooperatingChanged(VmMks_IsPublished(w) != FALSE);
   if (frame->IsCooperating() && frame->focusPending) {
      if (frame->screen.is_visible() && !frame->screen.has_focus()) {
         frame->screen.grab_focus();
      }
      frame->focusPending = false;
   }
   frame->UpdateScale(sigc::slot<void>());
}

void MKS::OnScreenActivated(GtkWidget *, gpointer self)
{
   MKS *frame = static_cast<MKS *>(self);
   if (frame->luiVM != nullptr) {
      frame->luiVM->OnConsoleActivated();
   }
}

void MKS::OnPowerOnRequested()
{
   focusPending = true;
}

void MKS::OnVMGone()
{
   luiVM = nullptr;
}

} // namespace lui
