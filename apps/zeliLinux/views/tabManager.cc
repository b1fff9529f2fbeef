/*
 * Holds the main window's tabs in one notebook and mirrors them as numbered radio items in the
 * "Tabs" menu. Adding, moving, switching and removing pages all end in refreshing the previous and
 * next actions and rebuilding that menu, because both depend on page positions. A page switch also
 * deactivates the old tab, activates the new one and then emits currentTabChanged. Closing can
 * destroy tabs while a method still works with them, so such methods hold them through WeakTab.
 */
#include "zeliLinux/views/tabManager.h"

#include <gdk/gdkkeysyms.h>

#include <list>
#include <string>

#include "lui/utils.h"
#include "misc/panic.h"
#include "zeliLinux/views/hostTab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vmTab.h"

namespace ui {

namespace {

/*
 * A tab that a close may destroy: Get is null once the tab's object has
 * gone.  Neither copied nor moved, as the tab holds its address.
 */
class WeakTab {
public:
   explicit WeakTab(Tab *t)
      : tab(t)
   {
      tab->add_destroy_notify_callback(this, &WeakTab::Gone);
   }
   ~WeakTab()
   {
      // A callback left on a living tab would later write into this destroyed object. Once Gone
      // has run there is no tab to unregister from.
      if (tab != nullptr) {
         tab->remove_destroy_notify_callback(this);
      }
   }
   WeakTab(const WeakTab &) = delete;
   WeakTab &operator=(const WeakTab &) = delete;

   Tab *Get() const { return tab; }

private:
   static void *Gone(void *data)
   {
      static_cast<WeakTab *>(data)->tab = nullptr;
      return nullptr;
   }

   Tab *tab;
};

} // namespace

TabManager::TabManager(const Glib::RefPtr<Gtk::UIManager> &manager, Gtk::Window &window)
   : uiManager(manager),
     mainWindow(window)
{
   popup_disable();
   set_scrollable(true);
   CreateActions();
}

TabManager::~TabManager()
{
   // The UI manager may outlive the notebook: take out what names it.
   uiManager->remove_ui(tabListMergeId);
   uiManager->remove_action_group(tabListActions);
   uiManager->remove_action_group(tabActions);
}

void TabManager::CreateActions()
{
   tabActions = view::ActionGroup::create("Tab Manager Actions");
   tabActions->add(Gtk::Action::create("TabsMenuAction", "Ta_bs"));
   tabActions->add(Gtk::Action::create("TabsPrevAction", Gtk::Stock::GO_BACK, "_Previous Tab",
                                       "Switch to the previous tab"),
                   Gtk::AccelKey("<control>Page_Up"), sigc::mem_fun(*this, &Gtk::Notebook::prev_page));
   tabActions->add(Gtk::Action::create("TabsNextAction", Gtk::Stock::GO_FORWARD, "_Next Tab",
                                       "Switch to the next tab"),
                   Gtk::AccelKey("<control>Page_Down"), sigc::mem_fun(*this, &Gtk::Notebook::next_page));
   tabActions->InsertInto(uiManager);
   UpdatePrevNextActions();
   tabListActions = view::ActionGroup::create("TabList Actions");
   tabListActions->InsertInto(uiManager);
   // RebuildTabList starts by removing the previous merge id, so one has to exist before its first
   // run.
   tabListMergeId = uiManager->new_merge_id();
}

VMTab *TabManager::AddVMTab(VM *vm, VMClient *, bool closeAtPowerOff, bool switchTo)
{
   VMTab *tab = Gtk::manage(new VMTab(mainWindow, vm, closeAtPowerOff));
   InsertTab(tab, switchTo, false);
   return tab;
}

TeamTab *TabManager::AddTeamTab(Team *team, VMClient *client, bool, bool switchTo)
{
   TeamTab *tab = Gtk::manage(new TeamTab(mainWindow, team, client));
   InsertTab(tab, switchTo, false);
   return tab;
}

HostTab *TabManager::AddHostTab(cui::Host *host, bool switchTo)
{
   HostTab *tab = Gtk::manage(new HostTab(host));
   InsertTab(tab, switchTo, true);
   return tab;
}

void TabManager::InsertTab(Tab *tab, bool switchTo, bool atFront)
{
   // GTK refuses to make a page current while its child is hidden, so the tab is shown before it
   // is inserted and switched to.
   tab->show();
   TabLabel *label = tab->GetLabel();
   label->show();
   // A renamed VM is renamed in the "Tabs" menu too.
   label->textChanged.connect(sigc::mem_fun(*this, &TabManager::RebuildTabList));
   int page = atFront ? prepend_page(*tab, *label) : append_page(*tab, *label);
   if (switchTo) {
      // The switch runs on_switch_page, which does the two updates of the other branch itself.
      set_current_page(page);
   } else {
      // A page beside the current one changes where previous and next lead.
      UpdatePrevNextActions();
      RebuildTabList();
   }
}

Tab *TabManager::GetTab(int page)
{
   return dynamic_cast<Tab *>(get_nth_page(page));
}

namespace {

/* The first page that is a TabType showing object, or null. */
template <class TabType, class Object>
TabType *FindTabOf(Gtk::Notebook &notebook, Object *object, Object *(TabType::*get)() const)
{
   for (int i = 0; i < notebook.get_n_pages(); i++) {
      TabType *tab = dynamic_cast<TabType *>(notebook.get_nth_page(i));
      // The cast skips tabs of other kinds, and the getter then compares object addresses.
      if (tab != nullptr && (tab->*get)() == object) {
         return tab;
      }
   }
   return nullptr;
}

} // namespace

VMTab *TabManager::FindVMTab(VM *vm)
{
   return FindTabOf(*this, vm, &VMTab::GetVM);
}

TeamTab *TabManager::FindTeamTab(Team *team)
{
   return FindTabOf(*this, team, &TeamTab::GetTeam);
}

HostTab *TabManager::FindHostTab(cui::Host *host)
{
   return FindTabOf(*this, host, &HostTab::GetHost);
}

bool TabManager::ShowTab(Tab *tab)
{
   if (tab != nullptr) {
      set_current_page(page_num(*tab));
   }
   return tab != nullptr;
}

bool TabManager::ShowVM(VM *vm)
{
   return ShowTab(FindVMTab(vm));
}

bool TabManager::ShowTeam(Team *team)
{
   return ShowTab(FindTeamTab(team));
}

bool TabManager::ShowHost(cui::Host *host)
{
   return ShowTab(FindHostTab(host));
}

// Returns null during a page switch as well as for an empty notebook, so callers must expect null
// even when tabs exist.
Tab *TabManager::GetCurrentTab()
{
   if (switching) {
      return nullptr;
   }
   int page = get_current_page();
   return page < 0 ? nullptr : GetTab(page);
}

void TabManager::ReplaceUnpinnedTab(Tab *newTab)
{
   Tab *candidate = nullptr;
   for (int i = 0; i < get_n_pages(); i++) {
      Tab *tab = GetTab(i);
      if (tab != nullptr && !tab->IsPinned() && tab != newTab) {
         // The loop does not stop at a match, so the rightmost unpinned tab other than newTab is
         // the one replaced.
         candidate = tab;
      }
   }
   if (candidate == nullptr) {
      return;
   }
   // The position is read before the close, which may destroy candidate. With tabs A, B, C and new
   // tab D, where C is replaced, position is 2: D ends at 2 whether C has gone or still waits, in
   // which case C moves to 3.
   int position = page_num(*candidate);
   WeakTab weakNew(newTab);
   candidate->Close(true, cui::ErrorSlot());
   if (weakNew.Get() != nullptr) {
      reorder_child(*newTab, position);
      // A close that waits leaves the old tab beside the new one: the pages moved.
      UpdatePrevNextActions();
      RebuildTabList();
   }
}

bool TabManager::HasObjectTabs()
{
   for (int i = 0; i < get_n_pages(); i++) {
      Tab *tab = GetTab(i);
      if (tab != nullptr && tab->IsObjectTab()) {
         return true;
      }
   }
   return false;
}

// These are plain pointers in page order; closing a tab can leave others in the list dangling, so
// they should not be kept across a close.
std::vector<Tab *> TabManager::GetObjectTabs()
{
   std::vector<Tab *> tabs;
   for (int i = 0; i < get_n_pages(); i++) {
      Tab *tab = GetTab(i);
      if (tab != nullptr && tab->IsObjectTab()) {
         tabs.push_back(tab);
      }
   }
   return tabs;
}

void TabManager::MoveBefore(Tab *tab, Tab *other)
{
   int from = page_num(*tab);
   int to = page_num(*other);
   // Nothing moves when either tab is not in this notebook, when both are the same, or when tab
   // already stands directly before other.
   if (from < 0 || to < 0 || from + 1 == to || from == to) {
      return;
   }
   // Taking tab out shifts the pages to its right down by one. In A B C D, moving A before D gives
   // from 0, to 3 and target 2, so B C A D; moving D before B gives target 1, so A D B C.
   reorder_child(*tab, from < to ? to - 1 : to);
   UpdatePrevNextActions();
   RebuildTabList();
}

void TabManager::CloseObjectTabs(const cui::ErrorSlot &done)
{
   // A close may remove and destroy other tabs than its own.
   std::list<WeakTab> tabs;
   for (int i = 0; i < get_n_pages(); i++) {
      Tab *tab = GetTab(i);
      if (tab != nullptr && tab->IsObjectTab()) {
         // Each entry is built in its list node, which does not move as the list grows, so the
         // address registered with the tab stays valid.
         tabs.emplace_back(tab);
      }
   }
   // The walk uses the collected list rather than page numbers, which shift as tabs close; entries
   // whose tab has gone yield null and are skipped.
   for (const WeakTab &weak : tabs) {
      if (Tab *tab = weak.Get()) {
         tab->Close(false, done);
      }
   }
}

bool TabManager::InDestruction()
{
   return (GTK_OBJECT_FLAGS(gobj()) & GTK_IN_DESTRUCTION) != 0;
}

void TabManager::on_switch_page(GtkNotebookPage *page, guint pageNum)
{
   // A notebook being destroyed tells its dying tabs nothing.
   if (InDestruction()) {
      Gtk::Notebook::on_switch_page(page, pageNum);
      return;
   }
   // The notebook still reports the old page here, since its current page changes in the base
   // handler below.
   if (Tab *old = GetCurrentTab()) {
      old->Deactivate();
   }
   // While the flag is set GetCurrentTab returns null, so code called from within the base handler
   // does not take a half-switched tab for the current one.
   switching = true;
   Gtk::Notebook::on_switch_page(page, pageNum);
   switching = false;
   if (Tab *now = GetCurrentTab()) {
      now->Activate();
   }
   UpdatePrevNextActions();
   RebuildTabList();
   currentTabChanged.emit();
}

void TabManager::on_remove(Gtk::Widget *widget)
{
   // The base handler runs first, so the page count and positions read below no longer include the
   // removed tab.
   Gtk::Notebook::on_remove(widget);
   if (InDestruction()) {
      return;
   }
   UpdatePrevNextActions();
   RebuildTabList();
   // Removing the last page leaves nothing to switch to, so on_switch_page does not run and the
   // change is announced here.
   if (get_n_pages() == 0) {
      currentTabChanged.emit();
   }
}

void TabManager::UpdatePrevNextActions()
{
   int current = get_current_page();
   int n = get_n_pages();
   // With no page current is -1 and both actions are disabled. With three pages, page 0 allows
   // next alone, page 1 both, and page 2 previous alone.
   tabActions->get_action("TabsPrevAction")->set_sensitive(current > 0);
   tabActions->get_action("TabsNextAction")->set_sensitive(current >= 0 && current < n - 1);
}

void TabManager::RebuildTabList()
{
   int current = get_current_page();
   // The old menu items go before their actions, and ensure_update carries out the removal at
   // once, because the new items and actions reuse the same names.
   uiManager->remove_ui(tabListMergeId);
   lui::RemoveAllActions(tabListActions);
   uiManager->ensure_update();
   tabListMergeId = uiManager->new_merge_id();

   Gtk::RadioAction::Group group;
   for (int i = 0; i < get_n_pages(); i++) {
      Tab *tab = GetTab(i);
      if (tab == nullptr) {
         continue;
      }
      std::string number = std::to_string(i + 1);
      std::string name = "TabList" + std::to_string(i) + "Action";
      // User texts such as VM names show their underscores.
      Glib::ustring text = lui::EscapeMnemonics(tab->GetLabel()->GetText());
      // The first nine entries get a digit mnemonic and an Alt accelerator: index 8 starts with
      // "_9. " and uses Alt+9, while index 9 starts with "10. " and has neither.
      Glib::ustring label = Glib::ustring(i < 9 ? "_" : "") + number + ". " + text;
      Glib::RefPtr<Gtk::RadioAction> action = Gtk::RadioAction::create(group, name, label);
      // The raw pointer: the action keeps the slot, and must not keep itself.
      sigc::slot<void> activate = sigc::bind(sigc::mem_fun(*this, &TabManager::OnTabListAction),
                                             action.operator->(), i);
      if (i < 9) {
         tabListActions->add(action, Gtk::AccelKey("<alt>" + number), activate);
      } else {
         tabListActions->add(action, activate);
      }
      if (i == current) {
         // Activating the entry calls OnTabListAction, which does nothing because the page is
         // already current; without that check a rebuild could start another switch.
         action->set_active(true);
      }
      uiManager->add_ui(tabListMergeId, "/menubar/Tabs/", "TabList" + std::to_string(i) + "Item", name,
                        Gtk::UI_MANAGER_MENUITEM, false);
   }
   uiManager->ensure_update();
}

void TabManager::OnTabListAction(Gtk::RadioAction *action, int page)
{
   // Choosing one radio action also notifies the one being turned off, so the active state is
   // tested before switching.
   if (action->get_active() && get_current_page() != page) {
      set_current_page(page);
   }
}

bool TabManager::on_button_press_event(GdkEventButton *event)
{
   // Double and triple clicks arrive as other event types and go to the notebook unchanged.
   if (event->type != GDK_BUTTON_PRESS || event->button != 3) {
      return Gtk::Notebook::on_button_press_event(event);
   }
   // As a left click first, so the tab under the pointer becomes current.
   event->button = 1;
   Gtk::Notebook::on_button_press_event(event);
   // The event belongs to the caller, so its real button is put back once the notebook has handled
   // it.
   event->button = 3;
   // The menu takes the real release: end the notebook's left press here.
   GdkEventButton release = *event;
   release.type = GDK_BUTTON_RELEASE;
   release.button = 1;
   Gtk::Notebook::on_button_release_event(&release);
   PopupTabMenu(3, event->time);
   return true;
}

bool TabManager::on_key_press_event(GdkEventKey *event)
{
   if (event->keyval == GDK_Menu || (event->keyval == GDK_F10 && (event->state & GDK_SHIFT_MASK) != 0)) {
      // Button 0 tells GTK that no mouse button opened the menu.
      PopupTabMenu(0, event->time);
      return true;
   }
   return Gtk::Notebook::on_key_press_event(event);
}

void TabManager::PopupTabMenu(guint button, guint32 time)
{
   Tab *tab = GetCurrentTab();
   if (tab == nullptr) {
      return;
   }
   Glib::ustring path = tab->GetPopupPath();
   // An empty path means the tab has no context menu; any other path must name a menu known to the
   // UI manager, or the assertion below fails.
   if (path.empty()) {
      return;
   }
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(uiManager->get_widget(path));
   ASSERT(menu != nullptr);
   PopUp(*menu, button, time);
}

void TabManager::PopUp(Gtk::Menu &menu, guint button, guint32 time)
{
   menu.popup(button, time);
}

} // namespace ui
