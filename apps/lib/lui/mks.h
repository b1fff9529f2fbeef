/*
 * The console's screen frame of one VM and the gtkmm objects of its screen
 * widgets (gtkmks): OvMks wraps the VmMks the remote display program
 * draws into, ScrolledMks the VmScrolledMks that scrolls it and tells the
 * fit sizes.  MKS is a Gtk::Frame and the VM's screen model in one.  It
 * shows the screen in one of two modes:
 *
 * - full size (the start): the screen widget sits in the scrolled screen
 *   at scale 1.0, and the owner shows the scrolled screen (GetScrolledMks)
 *   wherever it likes; the frame itself holds only a hidden picture;
 * - scaled (thumbnails): the screen widget sits in the frame, whose height
 *   the owner's layout decides; the display side scales the guest to that
 *   height while it cooperates, and the frame's width follows the guest's
 *   aspect.
 *
 * A mode change runs one scale step: to scaled mode a targetHeight scale
 * (the frame stops following the window size until it completes), to full
 * size a scale by 1.0 with the widget's size frozen until it completes.
 * A step ends the same way when its command fails, so the frame never
 * stays frozen or deaf to the window size.  GTK main loop only.
 */
#ifndef QARSEN_LUI_MKS_H
#define QARSEN_LUI_MKS_H

#include <gtkmm.h>

#include <string>

#include "cui/mks.h"
#include "tarn/tarnCtx.h"
#include "view/reparenter.h"
#include "view/widthHeight.h"

namespace lui {

class VM;

/* The gtkmm object of a VmMks. */
class OvMks : public Gtk::Widget {
public:
   /* ctx passes to the widget (VmMks_New). */
   explicit OvMks(TarnCtx *ctx);
};

/* The gtkmm object of a VmScrolledMks: add one OvMks, before it is first sized. */
class ScrolledMks : public Gtk::Container {
public:
   ScrolledMks();

   /* "vm_fit_window_changed": the size that shows the whole guest screen changed. */
   sigc::signal<void> fitWindowChanged;
   /* "vm_fit_guest_changed": the space the allocation leaves the guest changed. */
   sigc::signal<void> fitGuestChanged;

   void SetFitWindow(bool fit);
   void GetFitGuestSize(int &width, int &height);
   void SetFocusFrame(bool on);

private:
   static void OnFitWindowChanged(GtkWidget *, gpointer self);
   static void OnFitGuestChanged(GtkWidget *, gpointer self);
};

class MKS : public Gtk::Frame, public cui::MKS {
public:
   /*
    * vm not null.  The model follows the VM's power state, reaching the
    * screen through the VM manager's client where the host has no
    * connection.
    */
   explicit MKS(VM *vm);
   ~MKS() override;

   /* The key list the console reports by default: the full-screen combination. */
   static const std::string &DefaultHookedKeys();

   ScrolledMks &GetScrolledMks() { return scrolled; }
   OvMks &GetScreen() { return screen; }
   /* Null once the VM has gone. */
   VM *GetLuiVM() const { return luiVM; }
   /* The display side has written a guest screen size that is not empty. */
   bool HasGuestScreen();

   /* Scaled (true) or full-size mode; nothing when unchanged. */
   void SetScaled(bool scaled);
   bool IsScaled() const { return scaled; }

private:
   void OnWindowSizeChanged();
   /* The screen widget's "vm_cooperating_changed" and "vm_activated". */
   static void OnScreenCooperating(GtkWidget *w, gpointer self);
   static void OnScreenActivated(GtkWidget *, gpointer self);
   void OnPowerOnRequested();
   void OnVMGone();
   void UpdateScale(const sigc::slot<void> &then);
   void ResetScale(const sigc::slot<void> &then);
   void FitWidthToAspect();
   void ApplyGuestSize();
   void OnScaleToHeightDone(const sigc::slot<void> &then);
   void OnUnitScaleDone(const sigc::slot<void> &then);
   void GetGuestScreen(unsigned &width, unsigned &height);

   VM *luiVM;
   sigc::slot<void> windowSizeHandler;
   sigc::connection windowSizeConnection;
   bool scaled = false;
   bool heightScaling = false;
   bool focusPending = false;
   OvMks screen;
   view::Reparenter reparenter;
   ScrolledMks scrolled;
   view::WidthHeight sizer;
   Gtk::VBox box;
   Gtk::Image image;
   gulong cooperatingHandler = 0;
   gulong activatedHandler = 0;
};

} // namespace lui

#endif
