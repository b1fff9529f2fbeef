/* The console frame, its scrolled view and the console widget; see mks.h. */
#include "lui/mks.h"

#include <stdio.h>

#include <algorithm>

#include "lui/vm.h"
#include "misc/panic.h"

namespace lui {

namespace {

/* The console widget's own signals, added to its type once. */
void DeclareMksViewSignals(GType type)
{
   if (g_signal_lookup("vm_activated", type) != 0) {
      return;
   }
   g_signal_new("vm_activated", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
   g_signal_new("vm_cooperating_changed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                g_cclosure_marshal_VOID__BOOLEAN, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
   for (const char *name : {"vm_fit_window_changed", "vm_fit_guest_changed"}) {
      g_signal_new(name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__VOID,
                   G_TYPE_NONE, 0);
   }
}

} // namespace

MksView::MksView() : Glib::ObjectBase("LuiMksView")
{
   DeclareMksViewSignals(G_OBJECT_TYPE(gobj()));
   set_name("mksView");
   set_can_focus(true);
   add_events(Gdk::BUTTON_PRESS_MASK);
}

void MksView::SetCooperating(bool now)
{
   if (now == cooperating) {
      return;
   }
   cooperating = now;
   g_signal_emit_by_name(gobj(), "vm_cooperating_changed", static_cast<gboolean>(now));
}

bool MksView::on_button_press_event(GdkEventButton *event)
{
   if (event->type == GDK_BUTTON_PRESS) {
      grab_focus();
      g_signal_emit_by_name(gobj(), "vm_activated");
   }
   return true;
}

void MksView::SetGuestScreenSize(int width, int height)
{
   if (width <= 0 || height <= 0) {
      width = height = 0;
   }
   if (width == guestWidth && height == guestHeight) {
      return;
   }
   guestWidth = width;
   guestHeight = height;
   queue_resize();
   g_signal_emit_by_name(gobj(), "vm_fit_window_changed");
}

bool MksView::GetGuestScreenSize(int &width, int &height) const
{
   width = guestWidth;
   height = guestHeight;
   return guestWidth > 0 && guestHeight > 0;
}

void MksView::on_size_request(Gtk::Requisition *requisition)
{
   // Never the default: it repeats the last requisition, the fitted one too.
   int width = 0, height = 0;
   if (!fitWindow || !GetGuestScreenSize(width, height)) {
      width = height = 0;
   }
   requisition->width = width;
   requisition->height = height;
}

bool MksView::on_expose_event(GdkEventExpose *event)
{
   // The screen itself is the display process's; until it comes, a plain black area.
   Glib::RefPtr<Gdk::Window> window = get_window();
   if (window) {
      Cairo::RefPtr<Cairo::Context> cr = window->create_cairo_context();
      cr->rectangle(event->area.x, event->area.y, event->area.width, event->area.height);
      cr->set_source_rgb(0, 0, 0);
      cr->fill();
   }
   return true;
}

ScrolledMks::ScrolledMks()
{
   set_name("scrolledMks");
   set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   set_shadow_type(Gtk::SHADOW_NONE);
   add(view);
   view.show();
   // The widget is a member: the handlers go with it.
   g_signal_connect(view.gobj(), "vm_fit_window_changed", G_CALLBACK(&ScrolledMks::OnFitWindowChanged), this);
   g_signal_connect(view.gobj(), "vm_fit_guest_changed", G_CALLBACK(&ScrolledMks::OnFitGuestChanged), this);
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
   view.SetFitWindow(fit);
   view.queue_resize();
}

bool ScrolledMks::HasGuestScreen() const
{
   int width, height;
   return view.GetGuestScreenSize(width, height);
}

void ScrolledMks::on_size_request(Gtk::Requisition *requisition)
{
   Gtk::ScrolledWindow::on_size_request(requisition);
   Gtk::Widget *child = get_child();
   if (child == nullptr || !view.GetFitWindow() || !HasGuestScreen()) {
      return;
   }
   // The scrolled window asks only for its scrollbars; a fitted window
   // needs none, but all of the child (the view, inside its viewport).
   Gtk::Requisition inside = child->size_request();
   int frame = 2 * static_cast<int>(get_border_width());
   int xFrame = frame, yFrame = frame;
   if (get_shadow_type() != Gtk::SHADOW_NONE) {
      xFrame += 2 * get_style()->get_xthickness();
      yFrame += 2 * get_style()->get_ythickness();
   }
   requisition->width = inside.width + xFrame;
   requisition->height = inside.height + yFrame;
}

void ScrolledMks::GetGuestSize(int &width, int &height) const
{
   Gtk::Allocation a = get_allocation();
   int border = static_cast<int>(get_border_width());
   width = std::max(0, a.get_width() - 2 * border);
   height = std::max(0, a.get_height() - 2 * border);
}

void ScrolledMks::on_size_allocate(Gtk::Allocation &allocation)
{
   Gtk::ScrolledWindow::on_size_allocate(allocation);
   int width, height;
   GetGuestSize(width, height);
   if (width != lastWidth || height != lastHeight) {
      lastWidth = width;
      lastHeight = height;
      sizeChanged.emit();
   }
}

MKS::MKS(VM *vm) : cui::MKS(vm), luiVM(vm)
{
   set_name("mksFrame");
   set_shadow_type(Gtk::SHADOW_NONE);
   add(scrolled);
   scrolled.show();

   GtkWidget *view = GTK_WIDGET(scrolled.GetMksView().gobj());
   activatedHandler = g_signal_connect(view, "vm_activated", G_CALLBACK(&MKS::OnActivated), this);
   cooperatingHandler =
      g_signal_connect(view, "vm_cooperating_changed", G_CALLBACK(&MKS::OnCooperating), this);
   // The model read present/ before this frame existed.
   scrolled.GetMksView().SetCooperating(IsPresent());
   windowSizeChanged.connect(sigc::mem_fun(*this, &MKS::ReadGuestScreenSize));
   ReadGuestScreenSize();

   vm->signal_poweringOn().connect(sigc::mem_fun(*this, &MKS::OnPoweringOn));
   vm->destroyedSignal.connect(sigc::mem_fun(*this, &MKS::OnVMGone));
   vm->AttachMKS(this);
}

MKS::~MKS()
{
   GtkWidget *view = GTK_WIDGET(scrolled.GetMksView().gobj());
   g_signal_handler_disconnect(view, activatedHandler);
   g_signal_handler_disconnect(view, cooperatingHandler);
   if (luiVM != nullptr) {
      luiVM->DetachMKS(this);
   }
}

void MKS::OnActivated(GtkWidget *, gpointer self)
{
   MKS *frame = static_cast<MKS *>(self);
   if (frame->luiVM != nullptr) {
      frame->luiVM->OnConsoleActivated();
   }
}

void MKS::OnCooperating(GtkWidget *, gboolean cooperating, gpointer self)
{
   static_cast<MKS *>(self)->OnCooperatingChanged(cooperating != FALSE);
}

void MKS::OnPresentChanged(bool present)
{
   cui::MKS::OnPresentChanged(present);
   scrolled.GetMksView().SetCooperating(present);
}

void MKS::ReadGuestScreenSize()
{
   int width, height;
   GetWindowSize(width, height);
   scrolled.GetMksView().SetGuestScreenSize(width, height);
}

const std::string &MKS::DefaultHookedKeys()
{
   // Ctrl+Alt+Enter: the key code of Enter, any modifier state.
   static const std::string keys = [] {
      char text[32];
      snprintf(text, sizeof text, "0x%x,0xffff", 28);
      return std::string(text);
   }();
   return keys;
}

void MKS::OnPoweringOn()
{
   scrolled.GetMksView().grab_focus();
}

void MKS::OnVMGone()
{
   luiVM = nullptr;
}

} // namespace lui
