/*
 * Opens a menu from a button: a mouse press and keyboard activation both end in PopUp, which gives
 * GTK the static Position callback with the button as its data. A menu must have been set before
 * either happens, as both handlers assert it.
 */
#include "zeliLinux/shell/menuButton.h"

#include "lui/utils.h"
#include "misc/panic.h"

namespace ui {

MenuButton::MenuButton(lui::Button::Kind kind, Gtk::Menu *m) : lui::Button(kind)
{
   AddArrow();
   SetMenu(m);
}

MenuButton::MenuButton(const Gtk::StockID &stockId, Gtk::Menu *m, const Glib::ustring &label)
   : lui::Button(stockId, label, true)
{
   AddArrow();
   SetMenu(m);
}

MenuButton::MenuButton(const Glib::ustring &label, Gtk::Menu *m) : lui::Button(label)
{
   AddArrow();
   SetMenu(m);
}

MenuButton::~MenuButton()
{
   SetMenu(nullptr);
}

void MenuButton::AddArrow()
{
   Gtk::Arrow *arrow = Gtk::manage(new Gtk::Arrow(Gtk::ARROW_DOWN, Gtk::SHADOW_IN));
   arrow->show();
   content.pack_start(*arrow, true, true, 0);
}

void MenuButton::SetMenu(Gtk::Menu *m)
{
   GtkMenu *next = m != nullptr ? m->gobj() : nullptr;
   if (next != nullptr) {
      // The new reference is taken before the old one is dropped, so setting the same menu again
      // cannot destroy it in between.
      g_object_ref_sink(next);
   }
   if (menu != nullptr) {
      g_object_unref(menu);
   }
   menu = next;
}

Gtk::Menu *MenuButton::GetMenu() const
{
   return menu != nullptr ? Glib::wrap(menu) : nullptr;
}

bool MenuButton::on_button_press_event(GdkEventButton *event)
{
   ASSERT(menu != nullptr);
   PopUp(event->button, event->time);
   return true;
}

void MenuButton::on_activate()
{
   ASSERT(menu != nullptr);
   gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
   PopUp(0, gtk_get_current_event_time());
}

void MenuButton::PopUp(guint button, guint32 time)
{
   gtk_menu_popup(menu, nullptr, nullptr, &MenuButton::Position, this, button, time);
}

void MenuButton::Position(GtkMenu *m, gint *x, gint *y, gboolean *pushIn, gpointer self)
{
   // gboolean is an int, so the helper gets a real bool to fill and the result is copied back.
   bool push = false;
   lui::PositionMenuBelowWidget(*x, *y, push, Glib::wrap(m), static_cast<MenuButton *>(self));
   *pushIn = push;
}

} // namespace ui
