/*
 * The console frame of one VM as far as the toolkit needs it: a frame
 * holding a scrolled screen view, which holds the console widget.
 *
 * The console widget is a GTK widget type of its own with two signals:
 * "vm_activated" (no arguments, on a button press inside it) and
 * "vm_cooperating_changed" (gboolean, when the frame tells it that the
 * VM's display process came or went: mks/present/).  The frame builds for
 * one lui::VM: it attaches itself (lui::VM::AttachMKS) and detaches in its
 * destructor, routes "vm_activated" to lui::VM::OnConsoleActivated and
 * "vm_cooperating_changed" to its model side, cui::MKS.
 *
 * The scrolled view offers the guest screen its whole inside and says so
 * (signal_sizeChanged) whenever that size changes.  GTK main thread only.
 */
#ifndef QARSEN_LUI_MKS_H
#define QARSEN_LUI_MKS_H

#include <gtkmm.h>

#include "cui/mks.h"

namespace lui {

class VM;

/* The console widget. */
class MksView : public Gtk::DrawingArea {
public:
   MksView();
   /* Emits "vm_cooperating_changed" with the new state, only when it changes. */
   void SetCooperating(bool cooperating);
   bool IsCooperating() const { return cooperating; }

protected:
   bool on_button_press_event(GdkEventButton *event) override;
   bool on_expose_event(GdkEventExpose *event) override;

private:
   bool cooperating = false;
};

class ScrolledMks : public Gtk::ScrolledWindow {
public:
   ScrolledMks();

   MksView &GetMksView() { return view; }
   /* The size it offers the guest screen: the inside of its allocation. */
   void GetGuestSize(int &width, int &height) const;
   /* The offered size changed. */
   sigc::signal<void> &signal_sizeChanged() { return sizeChanged; }

protected:
   void on_size_allocate(Gtk::Allocation &allocation) override;

private:
   MksView view;
   int lastWidth = -1;
   int lastHeight = -1;
   sigc::signal<void> sizeChanged;
};

class MKS : public Gtk::Frame, public cui::MKS {
public:
   /* vm not null. */
   explicit MKS(VM *vm);
   ~MKS() override;

   ScrolledMks &GetScrolledMks() { return scrolled; }
   /* Null once the VM has gone. */
   VM *GetLuiVM() const { return luiVM; }

private:
   static void OnActivated(GtkWidget *widget, gpointer self);
   static void OnCooperating(GtkWidget *widget, gboolean cooperating, gpointer self);
   void OnPresentChanged();
   void OnPoweringOn();
   void OnVMGone();

   VM *luiVM;
   ScrolledMks scrolled;
   gulong activatedHandler = 0;
   gulong cooperatingHandler = 0;
};

} // namespace lui

#endif
