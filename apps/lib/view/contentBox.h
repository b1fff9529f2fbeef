/*
 * view::ContentBox holds one widget and decides its own visibility from a
 * mode: MODE_AUTO shows the box exactly while its content is shown,
 * MODE_SHOWN always, MODE_HIDDEN never.  The content is the child, or,
 * when the child is a Gtk::Frame (the usual bevel around a status item),
 * the frame's child: a hidden item then hides its frame with it.  Callers
 * set the mode instead of showing or hiding the box; show_all on a parent
 * reaches the content but leaves the box to its mode.
 */
#ifndef QARSEN_VIEW_CONTENTBOX_H
#define QARSEN_VIEW_CONTENTBOX_H

#include <gtkmm.h>

namespace view {

class ContentBox : public Gtk::Alignment {
public:
   enum Mode {
      MODE_AUTO = 0,
      MODE_SHOWN = 1,
      MODE_HIDDEN = 2,
   };

   ContentBox();
   ~ContentBox() override;

   void SetMode(Mode mode);
   Mode GetMode() const { return mode; }
   /* The widget whose visibility MODE_AUTO follows, or null. */
   Gtk::Widget *GetContent() const { return content != nullptr ? Glib::wrap(content) : nullptr; }

protected:
   void show_all_vfunc() override;

private:
   static void OnChildChange(GtkContainer *, GtkWidget *, gpointer self);
   static void OnContentVisibility(GtkWidget *, gpointer self);
   void Watch();
   void Unwatch();
   void Update();

   Mode mode = MODE_AUTO;
   /* Watched at the C level: a wrapper that is being deleted no longer
    * relays its signals, but its widget still leaves its parent. */
   GtkWidget *frame = nullptr;
   GtkWidget *content = nullptr;
   gulong ownAdd = 0, ownRemove = 0, frameAdd = 0, frameRemove = 0;
   gulong contentShow = 0, contentHide = 0;
};

} // namespace view

#endif
