/*
 * view::ActionGroup is an action group that carries the position at which
 * it goes into a UI manager's list of groups (a lower position wins when
 * two groups have an action of the same name), so that whoever inserts a
 * group it did not make puts it where its maker meant.
 */
#ifndef QARSEN_VIEW_ACTIONGROUP_H
#define QARSEN_VIEW_ACTIONGROUP_H

#include <gtkmm.h>

namespace view {

class ActionGroup : public Gtk::ActionGroup {
public:
   static Glib::RefPtr<ActionGroup> create(const Glib::ustring &name, int position = 0);

   int GetPosition() const { return position; }
   void SetPosition(int p) { position = p; }

   /* Inserts the group into the manager at its position. */
   void InsertInto(const Glib::RefPtr<Gtk::UIManager> &uiManager);
   /* The position a group carries: its own for a view::ActionGroup, 0 for
    * any other. */
   static int PositionOf(const Glib::RefPtr<Gtk::ActionGroup> &group);
   static void Insert(const Glib::RefPtr<Gtk::UIManager> &uiManager,
                      const Glib::RefPtr<Gtk::ActionGroup> &group);

protected:
   ActionGroup(const Glib::ustring &name, int position);

private:
   int position;
};

} // namespace view

#endif
