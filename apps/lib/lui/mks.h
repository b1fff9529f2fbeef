/*
 * The console frame of one VM as far as the toolkit needs it: a frame
 * holding a scrolled screen view, which holds the console widget.
 *
 * The console widget is a GTK widget type of its own with four signals:
 * "vm_activated" (no arguments, on a button press inside it),
 * "vm_cooperating_changed" (gboolean, when the frame tells it that the
 * VM's display process came or went: mks/present/), and
 * "vm_fit_window_changed" and "vm_fit_guest_changed" (no arguments, when
 * the size the window needs to show the guest screen, or the space offered
 * to the guest, changed).  The frame builds for
 * one lui::VM: it attaches itself (lui::VM::AttachMKS) and detaches in its
 * destructor, routes "vm_activated" to lui::VM::OnConsoleActivated and
 * "vm_cooperating_changed" to its model side, cui::MKS.
 *
 * The scrolled view offers the guest screen its whole inside and says so
 * (signal_sizeChanged) whenever that size changes.  The guest screen's own
 * size is what the VM's display process writes in mks/windowSize/; until it
 * writes one that is not 0 x 0 the size is unknown, and nothing can be
 * fitted to it.  In fit-window mode the view asks for the whole guest
 * screen, so a window fitted to it never hides part of the screen.  GTK
 * main thread only.
 */
#ifndef QARSEN_LUI_MKS_H
#define QARSEN_LUI_MKS_H

#include <gtkmm.h>

#include <string>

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
   /* Whether the window is to follow the console's size. */
   void SetFitWindow(bool fit) { fitWindow = fit; }
   bool GetFitWindow() const { return fitWindow; }
   /*
    * The guest screen's size; a size with a side of 0 or less makes it
    * unknown.  A change emits "vm_fit_window_changed".
    */
   void SetGuestScreenSize(int width, int height);
   /* False (and 0 x 0) while the size is unknown. */
   bool GetGuestScreenSize(int &width, int &height) const;

protected:
   bool on_button_press_event(GdkEventButton *event) override;
   bool on_expose_event(GdkEventExpose *event) override;
   /* The whole guest screen in fit-window mode, else nothing: the container decides. */
   void on_size_request(Gtk::Requisition *requisition) override;

private:
   bool cooperating = false;
   bool fitWindow = false;
   int guestWidth = 0;
   int guestHeight = 0;
};

class ScrolledMks : public Gtk::ScrolledWindow {
public:
   ScrolledMks();

   MksView &GetMksView() { return view; }
   /* The size it offers the guest screen: the inside of its allocation. */
   void GetGuestSize(int &width, int &height) const;
   /* The offered size changed. */
   sigc::signal<void> &signal_sizeChanged() { return sizeChanged; }
   /* The console widget's "vm_fit_window_changed" and "vm_fit_guest_changed". */
   sigc::signal<void> fitWindowChanged;
   sigc::signal<void> fitGuestChanged;
   /* Records whether the window follows the console and has the console laid out again. */
   void SetFitWindow(bool fit);
   /* The guest screen's size is known: a window can be fitted to it. */
   bool HasGuestScreen() const;

protected:
   void on_size_allocate(Gtk::Allocation &allocation) override;
   /* In fit-window mode with a known guest screen: that screen plus the border, no scrollbars. */
   void on_size_request(Gtk::Requisition *requisition) override;

private:
   static void OnFitWindowChanged(GtkWidget *widget, gpointer self);
   static void OnFitGuestChanged(GtkWidget *widget, gpointer self);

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

   /* The key list the console reports by default: the full-screen combination. */
   static const std::string &DefaultHookedKeys();

   ScrolledMks &GetScrolledMks() { return scrolled; }
   /* Null once the VM has gone. */
   VM *GetLuiVM() const { return luiVM; }

private:
   static void OnActivated(GtkWidget *widget, gpointer self);
   static void OnCooperating(GtkWidget *widget, gboolean cooperating, gpointer self);
   void OnPresentChanged(bool present) override;
   void ReadGuestScreenSize();
   void OnPoweringOn();
   void OnVMGone();

   VM *luiVM;
   ScrolledMks scrolled;
   gulong activatedHandler = 0;
   gulong cooperatingHandler = 0;
};

} // namespace lui

#endif
