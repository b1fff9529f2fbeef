/*
 * Puts a list of elements into a Gtk::UIManager under one merge id, so that a single remove_ui
 * takes them all out again. While mergeId is nonzero, merged holds the manager it belongs to.
 */
#include "view/uiGroup.h"

namespace view {

UIGroup::UIGroup() = default;

UIGroup::~UIGroup()
{
   // Otherwise the elements would stay in the manager with no one knowing their id.
   Unmerge();
}

Glib::RefPtr<UIGroup>
UIGroup::create()
{
   return Glib::RefPtr<UIGroup>(new UIGroup());
}

void
UIGroup::AddUI(const Glib::ustring &path, const Glib::ustring &name, const Glib::ustring &action,
               Gtk::UIManagerItemType type, bool top)
{
   entries.push_back(Entry{path, name, action, type, top});
}

void
UIGroup::Clear()
{
   entries.clear();
}

void
UIGroup::Merge(const Glib::RefPtr<Gtk::UIManager> &uiManager)
{
   if (mergeId != 0) {
      if (merged == uiManager) {
         return;
      }
      Unmerge();
   }
   merged = uiManager;
   // GTK hands out merge ids from 1 up, so 0 is free to mean not merged.
   mergeId = uiManager->new_merge_id();
   for (const Entry &e : entries) {
      // The C call, so that an empty name or action reaches it as none.
      gtk_ui_manager_add_ui(uiManager->gobj(), mergeId, e.path.c_str(),
                            e.name.empty() ? nullptr : e.name.c_str(),
                            e.action.empty() ? nullptr : e.action.c_str(),
                            GtkUIManagerItemType(e.type), e.top);
   }
}

void
UIGroup::Unmerge()
{
   if (mergeId == 0) {
      return;
   }
   merged->remove_ui(mergeId);
   merged.reset();
   mergeId = 0;
}

} // namespace view
