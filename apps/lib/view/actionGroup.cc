#include "view/actionGroup.h"

namespace view {

ActionGroup::ActionGroup(const Glib::ustring &name, int position)
   : Gtk::ActionGroup(name), position(position)
{
}

Glib::RefPtr<ActionGroup>
ActionGroup::create(const Glib::ustring &name, int position)
{
   return Glib::RefPtr<ActionGroup>(new ActionGroup(name, position));
}

void
ActionGroup::InsertInto(const Glib::RefPtr<Gtk::UIManager> &uiManager)
{
   reference(); // the RefPtr below takes this reference over
   uiManager->insert_action_group(Glib::RefPtr<Gtk::ActionGroup>(this), position);
}

int
ActionGroup::PositionOf(const Glib::RefPtr<Gtk::ActionGroup> &group)
{
   Glib::RefPtr<ActionGroup> own = Glib::RefPtr<ActionGroup>::cast_dynamic(group);
   return own ? own->position : 0;
}

void
ActionGroup::Insert(const Glib::RefPtr<Gtk::UIManager> &uiManager,
                    const Glib::RefPtr<Gtk::ActionGroup> &group)
{
   uiManager->insert_action_group(group, PositionOf(group));
}

} // namespace view
