/*
 * What the console's view tests share: the model tests' console with the
 * console's own VM manager (every VM a ui::VM), the main window with a tab
 * notebook under a UI manager that has the menu layout the notebook and
 * the tabs fill, merging the current tab's action groups as the
 * application does, and finding the dialogs of a dialog manager.
 */
#ifndef QARSEN_ZELILINUX_TESTS_ZELITEST_H
#define QARSEN_ZELILINUX_TESTS_ZELITEST_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "../../lib/cui/tests/managedVMTest.h"
#include "lui/dlg.h"
#include "lui/tests/dlgTest.h"
#include "view/actionGroup.h"
#include "view/tests/uiTest.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/views/vmManager.h"
#include "zeliLinux/shell/window.h"

namespace zelitest {

inline const bool kConsoleVMManager = (hosttest::VMMgrFactory() = [](cui::DlgMgr *dlgs) -> cui::VMMgr * {
   return new ui::VMManager(nullptr, dlgs);
}, true);

const char kLayout[] =
   "<ui>"
   "<menubar name='menubar'>"
   "<menu name='Tabs' action='TabsMenuAction'>"
   "<menuitem name='Prev' action='TabsPrevAction'/>"
   "<menuitem name='Next' action='TabsNextAction'/>"
   "<separator/>"
   "</menu>"
   "</menubar>"
   "<popup name='VMTabPopup'><menuitem name='CloseTab' action='FileCloseTabAction'/></popup>"
   "<popup name='TeamTabPopup'><menuitem name='CloseTab' action='FileCloseTabAction'/></popup>"
   "<popup name='HostTabPopup'><menuitem name='CloseTab' action='FileCloseTabAction'/></popup>"
   "</ui>";

/* The notebook, noting the context menus it pops up (a pop-up's grab fails on a shared display). */
struct Tabs : ui::TabManager {
   using ui::TabManager::TabManager;

   struct PopUpCall {
      Gtk::Menu *menu;
      guint button;
   };
   std::vector<PopUpCall> popUps;

   void PopUp(Gtk::Menu &menu, guint button, guint32) override { popUps.push_back({&menu, button}); }
};

/*
 * The main window, its menu bar and its tab notebook; the current tab's
 * action groups are merged.
 */
struct Shell : sigc::trackable {
   Glib::RefPtr<Gtk::UIManager> ui = Gtk::UIManager::create();
   ui::Window window;
   Gtk::VBox box;
   Tabs *tabs;
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> merged;
   int changes = 0;

   Shell()
   {
      // The application's close action, for the layouts while no tab offers its own.
      Glib::RefPtr<view::ActionGroup> app = view::ActionGroup::create("App Actions", 100);
      app->add(Gtk::Action::create("FileCloseTabAction", "_Close"));
      app->InsertInto(ui);
      ui->add_ui_from_string(kLayout);
      tabs = Gtk::manage(new Tabs(ui, window));
      tabs->show();
      box.pack_start(*ui->get_widget("/menubar"), false, false);
      box.pack_start(*tabs);
      box.show();
      window.add(box);
      window.set_default_size(480, 300);
      window.add_accel_group(ui->get_accel_group());
      tabs->currentTabChanged.connect(sigc::mem_fun(*this, &Shell::OnCurrentTabChanged));
   }

   void OnCurrentTabChanged()
   {
      changes++;
      for (auto &g : merged) {
         ui->remove_action_group(g);
      }
      merged.clear();
      if (ui::Tab *tab = tabs->GetCurrentTab()) {
         for (const auto &g : tab->GetActionGroups()) {
            view::ActionGroup::Insert(ui, g);
            merged.push_back(g);
         }
      }
      ui->ensure_update();
   }

   Glib::RefPtr<Gtk::Action> Action(const char *name)
   {
      for (const auto &g : ui->get_action_groups()) {
         if (Glib::RefPtr<Gtk::Action> a = g->get_action(name)) {
            return a;
         }
      }
      return Glib::RefPtr<Gtk::Action>();
   }

   /* The label of a "Tabs" menu item, "" when there is none. */
   std::string MenuLabel(int page)
   {
      Gtk::Widget *w = ui->get_widget("/menubar/Tabs/TabList" + std::to_string(page) + "Item");
      Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(w);
      if (item == nullptr) {
         return "";
      }
      Gtk::Label *label = dynamic_cast<Gtk::Label *>(item->get_child());
      return label != nullptr ? std::string(label->get_label()) : "";
   }

   void Show() { uitest::ShowAndWait(GTK_WIDGET(window.gobj())); }
};

/*
 * A key press and release delivered to a shown window at once, as the X
 * server would send them: accelerators and mnemonics first, then the
 * focus widget.
 */
inline void PressKey(GtkWidget *toplevel, guint keyval, GdkModifierType mods)
{
   for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent *ev = uitest::NewKeyEvent(toplevel->window, type, keyval, mods);
      gtk_main_do_event(ev);
      gdk_event_free(ev);
   }
}

/* The stock id that a tab label's icon shows, "" for none. */
inline std::string StockOf(ui::TabLabel &label)
{
   for (GtkWidget *w : uitest::ChildrenOf(GTK_WIDGET(label.gobj()))) {
      if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_STOCK) {
         gchar *id = nullptr;
         gtk_image_get_stock(GTK_IMAGE(w), &id, nullptr);
         return id != nullptr ? id : "";
      }
   }
   return "";
}

/* The dialogs a manager holds. */
inline std::vector<lui::Dlg *> DlgsOf(lui::DlgMgr &mgr)
{
   std::vector<lui::Dlg *> out;
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      lui::Dlg *dlg = dynamic_cast<lui::Dlg *>(w);
      if (dlg != nullptr && mgr.Contains(dlg)) {
         out.push_back(dlg);
      }
   }
   return out;
}

inline lui::Dlg *AsDlg(cui::Dlg *dlg)
{
   return dynamic_cast<lui::Dlg *>(dlg);
}

inline void Click(lui::Dlg *dlg, const std::string &button)
{
   GtkWidget *b = dlgtest::FindButton(*dlg, button);
   ASSERT_NE(b, nullptr) << button;
   gtk_button_clicked(GTK_BUTTON(b));
}

} // namespace zelitest

#endif
