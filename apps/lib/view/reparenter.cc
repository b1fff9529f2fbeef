#include "view/reparenter.h"

namespace view {

Reparenter::Reparenter(Gtk::Widget &w)
   : widget(w.gobj())
{
   g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer *>(&widget));
}

Reparenter::~Reparenter()
{
   if (widget != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer *>(&widget));
   }
}

sigc::slot<void>
Reparenter::Reparent(Gtk::Container &newParent)
{
   GtkWidget *target = GTK_WIDGET(newParent.gobj());
   g_return_val_if_fail(widget != nullptr, sigc::slot<void>());
   GtkWidget *old = gtk_widget_get_parent(widget);
   if (old == target) {
      return sigc::slot<void>();
   }
   g_return_val_if_fail(target != widget && !gtk_widget_is_ancestor(target, widget), sigc::slot<void>());
   // GTK would take the widget out first and then fail to add it, dropping
   // the container's reference: the widget would be lost.
   g_return_val_if_fail(!GTK_IS_BIN(target) || gtk_bin_get_child(GTK_BIN(target)) == nullptr,
                        sigc::slot<void>());

   if (old == nullptr) {
      gtk_container_add(GTK_CONTAINER(target), widget);
   } else {
      // GTK keeps the window only when both ends are realized.
      if (gtk_widget_get_realized(widget) && !gtk_widget_get_realized(target) &&
          gtk_widget_is_toplevel(gtk_widget_get_toplevel(target))) {
         gtk_widget_realize(target);
      }
      gtk_widget_reparent(widget, target);
   }
   moves++;
   if (gtk_widget_get_mapped(widget) && gtk_widget_get_has_window(widget)) {
      gdk_window_hide(gtk_widget_get_window(widget));
   }
   return sigc::bind(sigc::mem_fun(*this, &Reparenter::Reveal), moves);
}

void
Reparenter::Reveal(unsigned move)
{
   // Unmapped since, the next map shows the window anyway.
   if (widget == nullptr || move != moves || !gtk_widget_get_mapped(widget) ||
       !gtk_widget_get_has_window(widget)) {
      return;
   }
   gdk_window_show_unraised(gtk_widget_get_window(widget));
}

} // namespace view
