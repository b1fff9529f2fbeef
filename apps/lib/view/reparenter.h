/*
 * view::Reparenter moves one widget between containers without destroying
 * its X window: the window is reparented on the X server (its XID, and so
 * anything another program draws into it, stays), not made anew by a fresh
 * realize.  That needs the new parent realized; one that is not yet is
 * realized first when it sits in a window.  Into a container in no window
 * there is no window to keep the widget's in: the widget then moves as any
 * widget does and gets a new window with its new parent.
 *
 * A moved widget that has a window of its own keeps that window hidden
 * until the slot Reparent returns runs, so the caller can finish resizing
 * what it shows before it appears in its new place.  Only the slot of the
 * latest move shows it; an older one, or one run after the reparenter or
 * the widget is gone, does nothing.
 */
#ifndef QARSEN_VIEW_REPARENTER_H
#define QARSEN_VIEW_REPARENTER_H

#include <gtkmm.h>

namespace view {

class Reparenter : public sigc::trackable {
public:
   /* The widget is not owned; the reparenter notices its finalization. */
   explicit Reparenter(Gtk::Widget &widget);
   ~Reparenter();
   Reparenter(const Reparenter &) = delete;
   Reparenter &operator=(const Reparenter &) = delete;

   /*
    * Moves the widget into newParent (added as Gtk::Container::add adds).
    * Refused, with a critical message and an empty slot, when newParent is
    * the widget or inside it, or is a Gtk::Bin holding another child; the
    * widget then stays where it is.  Already there: nothing, an empty slot.
    */
   sigc::slot<void> Reparent(Gtk::Container &newParent);

private:
   void Reveal(unsigned move);

   GtkWidget *widget;
   unsigned moves = 0;
};

} // namespace view

#endif
