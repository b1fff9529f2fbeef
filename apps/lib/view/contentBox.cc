#include "view/contentBox.h"

namespace view {

ContentBox::ContentBox()
   : Gtk::Alignment(0.5, 0.5, 1.0, 1.0)
{
   // After the container's own handlers, so the child is in place or gone.
   ownAdd = g_signal_connect_after(Gtk::Widget::gobj(), "add", G_CALLBACK(OnChildChange), this);
   ownRemove =
      g_signal_connect_after(Gtk::Widget::gobj(), "remove", G_CALLBACK(OnChildChange), this);
}

namespace {

/*
 * A managed box is deleted after GTK disposed of it, which took its
 * handlers (and those on its children) away already.
 */
void Disconnect(gpointer instance, gulong id)
{
   if (instance != nullptr && g_signal_handler_is_connected(instance, id)) {
      g_signal_handler_disconnect(instance, id);
   }
}

} // namespace

ContentBox::~ContentBox()
{
   Unwatch();
   Disconnect(Gtk::Widget::gobj(), ownAdd);
   Disconnect(Gtk::Widget::gobj(), ownRemove);
}

void
ContentBox::SetMode(Mode m)
{
   mode = m;
   Update();
}

void
ContentBox::OnChildChange(GtkContainer *, GtkWidget *, gpointer self)
{
   static_cast<ContentBox *>(self)->Watch();
}

void
ContentBox::OnContentVisibility(GtkWidget *, gpointer self)
{
   static_cast<ContentBox *>(self)->Update();
}

void
ContentBox::Unwatch()
{
   Disconnect(frame, frameAdd);
   Disconnect(frame, frameRemove);
   Disconnect(content, contentShow);
   Disconnect(content, contentHide);
   frame = nullptr;
   content = nullptr;
}

/* Follows the child, or the child of a frame child, and the frame's own
 * changes of child. */
void
ContentBox::Watch()
{
   Unwatch();
   GtkWidget *child = gtk_bin_get_child(GTK_BIN(Gtk::Widget::gobj()));
   if (child != nullptr && GTK_IS_FRAME(child)) {
      frame = child;
      frameAdd = g_signal_connect_after(frame, "add", G_CALLBACK(OnChildChange), this);
      frameRemove = g_signal_connect_after(frame, "remove", G_CALLBACK(OnChildChange), this);
      content = gtk_bin_get_child(GTK_BIN(frame));
   } else {
      content = child;
   }
   if (content != nullptr) {
      contentShow = g_signal_connect_after(content, "show", G_CALLBACK(OnContentVisibility), this);
      contentHide = g_signal_connect_after(content, "hide", G_CALLBACK(OnContentVisibility), this);
   }
   Update();
}

void
ContentBox::Update()
{
   bool shown = mode == MODE_SHOWN ||
                (mode == MODE_AUTO && content != nullptr && gtk_widget_get_visible(content));
   if (shown != is_visible()) {
      if (shown) {
         show();
      } else {
         hide();
      }
   }
}

void
ContentBox::show_all_vfunc()
{
   if (Gtk::Widget *child = get_child()) {
      child->show_all();
   }
   Update();
}

} // namespace view
