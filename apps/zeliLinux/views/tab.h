/*
 * ui::Tab: one page of the main window's tab notebook, showing one object
 * (a VM, the host, a team).  It is itself a notebook without a visible
 * tab strip whose pages are the object's views, and it carries what the
 * main window merges in while the tab is current: its action groups and
 * menu and toolbar entries, a status widget and its context menu's path.
 *
 * The tab owns its label.  Every tab closes through Close; a tab that
 * closes removes itself from the notebook, which destroys it.
 */
#ifndef QARSEN_ZELILINUX_TAB_H
#define QARSEN_ZELILINUX_TAB_H

#include <gtkmm.h>

#include <vector>

#include "cui/cui.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/fitWindowable.h"

namespace ui {

class TabLabel;

class Tab : public Gtk::Notebook, public FitWindowable {
public:
   typedef std::vector<Glib::RefPtr<Gtk::ActionGroup>> ActionGroups;
   typedef std::vector<Glib::RefPtr<view::UIGroup>> UIGroups;
   /* Which entry of the groups holds what. */
   enum { TAB_GROUP = 0, POWER_GROUP = 1, VIEW_GROUP = 2 };

   ~Tab() override;

   TabLabel *GetLabel();
   Glib::ustring GetPopupPath() const { return popupPath; }
   bool IsActive() const { return active; }
   bool IsPinned() const { return pinned; }
   bool IsObjectTab() const { return objectTab; }

   /*
    * "Tab Actions", "Power Actions" and "View Actions", then the object's
    * groups; the UI groups in the same order.
    */
   virtual const ActionGroups &GetActionGroups();
   virtual const UIGroups &GetUIGroups();
   /* For the main window's status area while the tab is current, or null. */
   virtual Gtk::Widget *GetStatusWidget();
   /* The tab manager's page switch: the old tab is deactivated, then the new one activated. */
   virtual void Activate();
   virtual void Deactivate();
   /*
    * Closes the tab, asking where its object needs it; release gives the
    * object's use back to its manager and takes the object off the opened
    * objects, which the close at quit (release false) keeps for the next
    * start.  done is called only when the close does not go ahead
    * (cancelled, refused, failed).
    */
   virtual void Close(bool release, const cui::ErrorSlot &done) = 0;
   /* A pinned tab is never replaced by a newly opened object. */
   virtual void Pin();

   /* Only while active. */
   bool CanFitWindow() override;
   /* Only while CanFitWindow. */
   void FitWindow(bool fit) override;

   /* The action or UI groups changed: merge them again. */
   sigc::signal<void> groupsChanged;

protected:
   /* label becomes the tab's; objectTab marks a VM or team tab for the close at quit. */
   Tab(TabLabel *label, const Glib::ustring &popupPath, bool objectTab);

   /*
    * Leaves the notebook and ends the tab; nothing of it may be touched
    * after.  (A tab only removed from the notebook would stay alive.)
    */
   void Destroy();

   ActionGroups actionGroups;
   UIGroups uiGroups;

private:
   void CreateActions();
   void CloseByUser();

   Glib::ustring popupPath;
   bool active = false;
   bool pinned = false;
   bool objectTab;
   TabLabel *label;
};

} // namespace ui

#endif
