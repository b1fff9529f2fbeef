/*
 * The overlay box: an "under" child that fills the box and an "over" child
 * that slides down over its top edge, shown by a fraction (0 hidden, 1 all
 * of it).  With overlap the under child keeps the whole box; without, it
 * gives up the over child's shown height.
 *
 * The auto-drawer: an overlay box whose over child (a toolbar, say) hides
 * while the pointer is away and slides in after the slide delay when the
 * pointer comes to the box's top edge or over it; "overlap" pixels of it
 * stay visible while hidden.  Inactive, the drawer stays open.
 */
#ifndef QARSEN_VIEW_DRAWER_H
#define QARSEN_VIEW_DRAWER_H

#include <gtkmm.h>

namespace view {

class OvBox : public Gtk::Container {
public:
   OvBox();
   void SetOver(Gtk::Widget &over);
   void SetUnder(Gtk::Widget &under);
   void SetFraction(double fraction);
   double GetFraction() const { return fraction; }
   void SetOverlap(bool overlap);
   void SetMin(int pixels);

protected:
   void on_size_request(Gtk::Requisition *req) override;
   void on_size_allocate(Gtk::Allocation &alloc) override;
   void on_add(Gtk::Widget *child) override;
   void on_remove(Gtk::Widget *child) override;
   void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
   GType child_type_vfunc() const override;

   Gtk::EventBox overFrame;   // catches the pointer over the over child
   Gtk::Widget *over = nullptr;
   Gtk::Widget *under = nullptr;
   double fraction = 1.0;
   bool overlap = true;
   int minShown = 0;
};

class AutoDrawer : public OvBox {
public:
   AutoDrawer();
   ~AutoDrawer() override;
   void SetActive(bool active);
   void SetSlideDelay(guint ms);
   /* Pixels of the over child left showing while closed. */
   void SetOverlapPixels(int pixels);
   /* Whether the under child gives up the open drawer's height. */
   void SetNoOverlap(bool noOverlap);
   bool IsOpen() const { return GetFraction() >= 1.0; }

   /* The pointer came to, or left, the drawer (the event handlers call these). */
   void PointerIn();
   void PointerOut();

private:
   void Schedule(bool open);
   bool OnTimer();
   void Refresh();

   bool active = true;
   bool wantOpen = false;
   guint delayMs = 250;
   sigc::connection timer;
};

} // namespace view

/* The procedural face of the overlay box. */
void ViewOvBox_SetOver(GtkWidget *ovBox, GtkWidget *over);
void ViewOvBox_SetUnder(GtkWidget *ovBox, GtkWidget *under);

#endif
