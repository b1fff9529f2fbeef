/*
 * view::UIGroup is a list of UI-manager elements (menu items, tool items,
 * separators, placeholders, popups) that are merged into a UI manager and
 * taken out of it as one unit, under a merge id of the group's own.
 *
 * The list and what is merged are separate: AddUI and Clear change only
 * the list; the next Merge puts the list in.  An owner that changes a
 * merged group tells its user with EmitChanged, who then unmerges and
 * merges it again.  Merging a merged group into the same manager does
 * nothing; into another manager, it leaves the first.  A group that goes
 * away while merged is taken out first.
 */
#ifndef QARSEN_VIEW_UIGROUP_H
#define QARSEN_VIEW_UIGROUP_H

#include <gtkmm.h>

#include <vector>

namespace view {

class UIGroup : public Glib::Object {
public:
   struct Entry {
      Glib::ustring path;
      Glib::ustring name;
      Glib::ustring action;
      Gtk::UIManagerItemType type;
      bool top;
   };

   static Glib::RefPtr<UIGroup> create();
   ~UIGroup() override;

   /* An element under path; an empty name or action is none (a separator
    * needs neither).  top puts it before its siblings instead of after. */
   void AddUI(const Glib::ustring &path, const Glib::ustring &name,
              const Glib::ustring &action = Glib::ustring(),
              Gtk::UIManagerItemType type = Gtk::UI_MANAGER_AUTO, bool top = false);
   void Clear();
   const std::vector<Entry> &GetEntries() const { return entries; }

   void Merge(const Glib::RefPtr<Gtk::UIManager> &uiManager);
   void Unmerge();
   bool IsMerged() const { return mergeId != 0; }
   /* The manager the group is merged into; empty while it is not. */
   const Glib::RefPtr<Gtk::UIManager> &GetUIManager() const { return merged; }
   guint GetMergeId() const { return mergeId; }

   sigc::signal<void> &SignalChanged() { return changed; }
   void EmitChanged() { changed.emit(); }

protected:
   UIGroup();

private:
   std::vector<Entry> entries;
   Glib::RefPtr<Gtk::UIManager> merged;
   guint mergeId = 0;
   sigc::signal<void> changed;
};

} // namespace view

#endif
