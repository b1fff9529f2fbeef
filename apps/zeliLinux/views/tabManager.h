/*
 * ui::TabManager: the notebook of the main window, one page per open
 * object: the host tab in front, VM and team tabs after it.  The single
 * place where tabs are added, found, shown, replaced and closed.  It tells
 * each tab when it becomes and stops being the current page, keeps the
 * previous/next actions and the "Tabs" menu (one radio item per tab) in
 * the UI manager, pops up the current tab's context menu, and announces
 * every change of the current tab with currentTabChanged.
 *
 * The pages are the notebook's; the manager keeps no list of its own.
 * Its page-removed signal is the notebook's signal_remove.
 */
#ifndef QARSEN_ZELILINUX_TABMANAGER_H
#define QARSEN_ZELILINUX_TABMANAGER_H

#include <gtkmm.h>

#include <vector>

#include "cui/cui.h"
#include "view/actionGroup.h"

struct VMClient;

namespace cui {
class Host;
}

namespace ui {

class HostTab;
class Tab;
class Team;
class TeamTab;
class VM;
class VMTab;

class TabManager : public Gtk::Notebook {
public:
   /*
    * Inserts the tab actions ("TabsMenuAction", "TabsPrevAction",
    * "TabsNextAction") and the tab list into uiManager, whose layout has
    * the menu "/menubar/Tabs/".  mainWindow holds the notebook: the
    * dialogs of the tabs are transient for it.
    */
   TabManager(const Glib::RefPtr<Gtk::UIManager> &uiManager, Gtk::Window &mainWindow);
   ~TabManager() override;

   /* The add operations return the new tab, inserted and shown; switchTo makes it current. */
   VMTab *AddVMTab(VM *vm, VMClient *client, bool closeAtPowerOff, bool switchTo);
   TeamTab *AddTeamTab(Team *team, VMClient *client, bool flag, bool switchTo);
   /* host null: the home tab of the local host.  Put in front. */
   HostTab *AddHostTab(cui::Host *host, bool switchTo);

   /* The first tab showing the object, or null. */
   VMTab *FindVMTab(VM *vm);
   TeamTab *FindTeamTab(Team *team);
   HostTab *FindHostTab(cui::Host *host);
   /* Makes the object's tab current; false (nothing changes) when it has none. */
   bool ShowVM(VM *vm);
   bool ShowTeam(Team *team);
   bool ShowHost(cui::Host *host);

   /* Null without pages and while a page switch is in progress. */
   Tab *GetCurrentTab();
   /*
    * Closes the last unpinned tab other than newTab (release true) and
    * puts newTab in its place at once; a close that waits for the user
    * leaves the old tab beside the new one.
    */
   void ReplaceUnpinnedTab(Tab *newTab);
   /* A VM, team or host tab is open. */
   bool HasObjectTabs();
   /* The VM and team tabs, in page order. */
   std::vector<Tab *> GetObjectTabs();
   /* Moves tab to the page just before other. */
   void MoveBefore(Tab *tab, Tab *other);
   /*
    * At quit: asks every object tab to close (release false), each with a
    * copy of done, which a tab calls when its close does not go ahead.
    * Neither waits nor counts: the closes show through signal_remove.
    */
   void CloseObjectTabs(const cui::ErrorSlot &done);

   /* After every page switch, and when the last page has gone. */
   sigc::signal<void> currentTabChanged;

protected:
   bool on_button_press_event(GdkEventButton *event) override;
   bool on_key_press_event(GdkEventKey *event) override;
   void on_remove(Gtk::Widget *widget) override;
   void on_switch_page(GtkNotebookPage *page, guint pageNum) override;
   /* The current tab's context menu up (a seam: the pop-up takes a grab). */
   virtual void PopUp(Gtk::Menu &menu, guint button, guint32 time);

private:
   Tab *GetTab(int page);
   bool ShowTab(Tab *tab);
   bool InDestruction();
   void CreateActions();
   void InsertTab(Tab *tab, bool switchTo, bool atFront);
   void UpdatePrevNextActions();
   void RebuildTabList();
   void OnTabListAction(Gtk::RadioAction *action, int page);
   void PopupTabMenu(guint button, guint32 time);

   Glib::RefPtr<Gtk::UIManager> uiManager;
   Gtk::Window &mainWindow;
   Glib::RefPtr<view::ActionGroup> tabActions;
   Glib::RefPtr<view::ActionGroup> tabListActions;
   guint tabListMergeId = 0;
   bool switching = false;
};

} // namespace ui

#endif
