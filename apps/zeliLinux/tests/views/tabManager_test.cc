/*
 * The tab notebook over tabs that need no VM: host tabs and team tabs
 * (a team tab is an unpinned, dialog-owning object tab that closes at
 * once), in a shown main window.
 */
#include <gdk/gdkkeysyms.h>

#include <set>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/hostTab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"

namespace {

/* A tab that notes what the base gave it before its own constructor ran, and its closes. */
struct NotingTab : ui::Tab {
   bool activeAtStart, pinnedAtStart;
   std::vector<std::string> groupNames;
   size_t uiGroupsAtStart = 0;
   struct CloseCall {
      bool release, withDone;
   };
   std::vector<CloseCall> closes;

   NotingTab()
      : ui::Tab(new ui::TabLabel, "", true)
   {
      activeAtStart = IsActive();
      pinnedAtStart = IsPinned();
      for (const auto &g : GetActionGroups()) {
         groupNames.push_back(g->get_name());
      }
      for (const auto &g : GetUIGroups()) {
         uiGroupsAtStart += g ? 1 : 0;
      }
   }
   void Close(bool release, const cui::ErrorSlot &done) override { closes.push_back({release, !done.empty()}); }
};

struct ZeliTabManager : ::testing::Test {
   std::unique_ptr<zelitest::Shell> shell;
   /*
    * Teams of the model, which holds nothing of them; their tabs go with
    * them.  A closed tab destroys its team through the application's team
    * manager, when there is one: the fixture deletes only those still here.
    */
   std::vector<ui::Team *> teams;
   std::set<ui::Team *> alive;

   ~ZeliTabManager() override
   {
      for (ui::Team *t : std::set<ui::Team *>(alive)) {
         delete t;
      }
   }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
      // The preferences and the team manager that team tabs ask.
      hosttest::TheConsole();
      shell.reset(new zelitest::Shell);
   }

   ui::TabManager &Tabs() { return *shell->tabs; }

   ui::Team *TeamNo(size_t i)
   {
      while (teams.size() <= i) {
         ui::Team *t = new ui::Team(nullptr, "", nullptr, false);
         alive.insert(t);
         t->destroyed.connect([this, t] { alive.erase(t); });
         teams.push_back(t);
      }
      return alive.count(teams[i]) != 0 ? teams[i] : nullptr;
   }

   ui::TeamTab *AddTeam(int i, const char *name, bool show = false)
   {
      ui::TeamTab *tab = Tabs().AddTeamTab(TeamNo(i), nullptr, false, show);
      tab->GetLabel()->SetText(name);
      return tab;
   }

   bool Sensitive(const char *action) { return shell->Action(action)->is_sensitive(); }
};

TEST_F(ZeliTabManager, AnEmptyNotebookAndItsFirstTab)
{
   EXPECT_EQ(Tabs().GetCurrentTab(), nullptr);
   EXPECT_FALSE(Tabs().HasObjectTabs());
   EXPECT_FALSE(Sensitive("TabsPrevAction"));
   EXPECT_FALSE(Sensitive("TabsNextAction"));
   EXPECT_EQ(shell->MenuLabel(0), "");

   // The first page becomes current even unasked; a host tab counts as an object tab.
   ui::HostTab *home = Tabs().AddHostTab(nullptr, false);
   EXPECT_EQ(Tabs().GetCurrentTab(), home);
   EXPECT_TRUE(home->IsActive());
   EXPECT_TRUE(home->IsPinned());
   EXPECT_TRUE(Tabs().HasObjectTabs());
   EXPECT_EQ(home->GetLabel()->GetText(), "Home");
   EXPECT_EQ(Tabs().FindHostTab(nullptr), home);
   EXPECT_EQ(shell->changes, 1);
   EXPECT_EQ(shell->MenuLabel(0), "_1. Home");

   // Closing asks nothing and leaves an empty notebook, announced once.
   int removed = 0;
   Tabs().signal_remove().connect([&](Gtk::Widget *) { removed++; });
   home->Close(false, [](bool, const cui::Error &) { ADD_FAILURE() << "a host tab always closes"; });
   EXPECT_EQ(removed, 1);
   EXPECT_EQ(Tabs().GetCurrentTab(), nullptr);
   EXPECT_EQ(Tabs().FindHostTab(nullptr), nullptr);
   EXPECT_EQ(shell->changes, 2);
   EXPECT_EQ(shell->MenuLabel(0), "");
}

TEST_F(ZeliTabManager, SwitchesDeactivateTheOldTabBeforeActivatingTheNew)
{
   shell->Show();
   ui::HostTab *home = Tabs().AddHostTab(nullptr, true);
   ui::TeamTab *a = AddTeam(1, "A");
   ui::TeamTab *b = AddTeam(2, "B");
   ui::TeamTab *c = AddTeam(3, "C");
   EXPECT_EQ(Tabs().GetCurrentTab(), home);

   // What the page switch shows to code running inside it, and what the signal sees.
   std::vector<std::string> seen;
   ui::Tab *insideSwitch = home;
   c->signal_map().connect([&] { insideSwitch = Tabs().GetCurrentTab(); });
   Tabs().currentTabChanged.connect([&] {
      ui::Tab *now = Tabs().GetCurrentTab();
      seen.push_back(now == c && now->IsActive() && !home->IsActive() ? "C" : "wrong");
   });
   EXPECT_TRUE(Tabs().ShowTeam(TeamNo(3)));
   EXPECT_EQ(insideSwitch, nullptr);
   EXPECT_EQ(seen, std::vector<std::string>{"C"});
   EXPECT_FALSE(Sensitive("TabsNextAction"));
   EXPECT_TRUE(Sensitive("TabsPrevAction"));

   // The previous-tab accelerator goes one back.
   zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), GDK_Page_Up, GDK_CONTROL_MASK);
   EXPECT_EQ(Tabs().GetCurrentTab(), b);
   EXPECT_FALSE(c->IsActive());
   EXPECT_TRUE(b->IsActive());
   EXPECT_TRUE(Sensitive("TabsNextAction"));

   EXPECT_EQ(Tabs().FindTeamTab(TeamNo(1)), a);
   EXPECT_EQ(Tabs().FindTeamTab(TeamNo(4)), nullptr);
   EXPECT_FALSE(Tabs().ShowTeam(TeamNo(4)));
   EXPECT_EQ(Tabs().GetCurrentTab(), b);
   EXPECT_TRUE(Tabs().ShowHost(nullptr));
   EXPECT_EQ(Tabs().GetCurrentTab(), home);

   // A host tab goes in front of the others.
   ui::HostTab *second = Tabs().AddHostTab(nullptr, false);
   EXPECT_EQ(Tabs().page_num(*second), 0);
   EXPECT_EQ(Tabs().FindHostTab(nullptr), second);
   uitest::Screenshot(GTK_WIDGET(shell->window.gobj()), "zeli-tabs");
}

TEST_F(ZeliTabManager, TheTabBase)
{
   NotingTab tab;
   EXPECT_FALSE(tab.activeAtStart);
   EXPECT_FALSE(tab.pinnedAtStart);
   EXPECT_EQ(tab.groupNames, (std::vector<std::string>{"Tab Actions", "Power Actions", "View Actions"}));
   EXPECT_EQ(tab.uiGroupsAtStart, 3u);
   EXPECT_TRUE(tab.IsObjectTab());
   EXPECT_EQ(tab.GetPopupPath(), "");
   EXPECT_EQ(tab.GetStatusWidget(), nullptr);
   EXPECT_FALSE(tab.get_show_tabs());
   tab.Pin();
   EXPECT_TRUE(tab.IsPinned());
   tab.Activate();
   EXPECT_FALSE(tab.CanFitWindow());

   // The label's close button and the close action: release, nobody to tell.
   gtk_button_clicked(tab.GetLabel()->GetCloseButton().gobj());
   Glib::RefPtr<Gtk::Action> close = tab.GetActionGroups()[ui::Tab::TAB_GROUP]->get_action("FileCloseTabAction");
   ASSERT_TRUE(close);
   EXPECT_EQ(close->property_label().get_value(), "_Close");
   EXPECT_EQ(close->property_tooltip().get_value(), "Close the currently focused tab");
   close->activate();
   ASSERT_EQ(tab.closes.size(), 2u);
   for (const auto &c : tab.closes) {
      EXPECT_TRUE(c.release);
      EXPECT_FALSE(c.withDone);
   }
}

TEST_F(ZeliTabManager, PreviousAndNextAtBothEnds)
{
   Tabs().AddHostTab(nullptr, true);
   EXPECT_FALSE(Sensitive("TabsPrevAction"));
   EXPECT_FALSE(Sensitive("TabsNextAction"));
   AddTeam(1, "A");
   AddTeam(2, "B");
   const struct {
      int page;
      bool prev, next;
   } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}};
   for (const auto &c : cases) {
      Tabs().set_current_page(c.page);
      EXPECT_EQ(Sensitive("TabsPrevAction"), c.prev) << c.page;
      EXPECT_EQ(Sensitive("TabsNextAction"), c.next) << c.page;
   }
   shell->Action("TabsPrevAction")->activate();
   EXPECT_EQ(Tabs().get_current_page(), 1);
   shell->Action("TabsNextAction")->activate();
   EXPECT_EQ(Tabs().get_current_page(), 2);

   // The last one gone, its neighbour is the last.
   Tabs().GetCurrentTab()->Close(true, cui::ErrorSlot());
   EXPECT_EQ(Tabs().get_current_page(), 1);
   EXPECT_TRUE(Sensitive("TabsPrevAction"));
   EXPECT_FALSE(Sensitive("TabsNextAction"));
}

TEST_F(ZeliTabManager, TheTabsMenuListsEveryTab)
{
   Tabs().AddHostTab(nullptr, false);
   ui::TeamTab *odd = AddTeam(1, "web_server");
   for (int i = 2; i <= 9; i++) {
      AddTeam(i, ("team " + std::to_string(i)).c_str());
   }
   EXPECT_EQ(shell->MenuLabel(0), "_1. Home");
   EXPECT_EQ(shell->MenuLabel(1), "_2. web__server");   // the name's underscore shown
   EXPECT_EQ(shell->MenuLabel(8), "_9. team 8");
   EXPECT_EQ(shell->MenuLabel(9), "10. team 9");

   GtkAccelKey key;
   ASSERT_TRUE(gtk_accel_map_lookup_entry("<Actions>/TabList Actions/TabList8Action", &key));
   EXPECT_EQ(key.accel_key, (guint)GDK_9);
   EXPECT_EQ(key.accel_mods, GDK_MOD1_MASK);
   EXPECT_FALSE(gtk_accel_map_lookup_entry("<Actions>/TabList Actions/TabList9Action", &key) &&
                key.accel_key != 0);

   // The accelerator of an entry switches to its tab.
   shell->Show();
   zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), GDK_2, GDK_MOD1_MASK);
   EXPECT_EQ(Tabs().GetCurrentTab(), odd);

   // A renamed object is renamed in the menu; choosing an entry switches to its tab.
   odd->GetLabel()->SetText("mail");
   EXPECT_EQ(shell->MenuLabel(1), "_2. mail");
   shell->Action("TabList9Action")->activate();
   EXPECT_EQ(Tabs().get_current_page(), 9);
   EXPECT_TRUE(Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(shell->Action("TabList9Action"))->get_active());
}

TEST_F(ZeliTabManager, ReplacingTakesTheLastUnpinnedTabsPlace)
{
   Tabs().AddHostTab(nullptr, false);
   ui::TeamTab *a = AddTeam(1, "A");
   AddTeam(2, "B");
   ui::TeamTab *fresh = AddTeam(3, "new");
   ui::TeamTab *after = AddTeam(4, "after");
   after->Pin();

   // B is the last unpinned one but for the new tab itself.
   Tabs().ReplaceUnpinnedTab(fresh);
   EXPECT_EQ(Tabs().FindTeamTab(TeamNo(2)), nullptr);
   EXPECT_EQ(Tabs().page_num(*fresh), 2);
   EXPECT_EQ(Tabs().page_num(*a), 1);

   // With every other tab pinned nothing happens.
   a->Pin();
   Tabs().ReplaceUnpinnedTab(fresh);
   EXPECT_EQ(Tabs().get_n_pages(), 4);
   EXPECT_EQ(Tabs().page_num(*fresh), 2);
}

TEST_F(ZeliTabManager, ClosingTheObjectTabsAtQuit)
{
   Tabs().AddHostTab(nullptr, false);
   AddTeam(1, "A", true);
   AddTeam(2, "B");
   int removed = 0;
   Tabs().signal_remove().connect([&](Gtk::Widget *) { removed++; });
   int refused = 0;
   Tabs().CloseObjectTabs([&](bool, const cui::Error &) { refused++; });
   EXPECT_EQ(removed, 3);
   EXPECT_EQ(refused, 0);
   EXPECT_FALSE(Tabs().HasObjectTabs());
   EXPECT_EQ(Tabs().GetCurrentTab(), nullptr);
}

TEST_F(ZeliTabManager, ATabsDialogsShowOnlyWhileItIsCurrent)
{
   Tabs().AddHostTab(nullptr, true);
   ui::TeamTab *team = AddTeam(1, "Lab");
   cui::DlgInfo *info = team->NewInfo("Something about the team.", "Lab");
   lui::Dlg *dlg = zelitest::AsDlg(info);
   ASSERT_NE(dlg, nullptr);
   shell->Show();

   // Not current: hidden, and the name blinks (it keeps its place).
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   ASSERT_TRUE(uitest::PumpUntil([&] { return !team->GetLabel()->IsTextShown(); }));
   EXPECT_EQ(team->GetLabel()->GetText(), "Lab");
   uitest::Screenshot(GTK_WIDGET(shell->window.gobj()), "zeli-tabs-blinking");
   {
      // The "Tabs" menu, shown where it drops down but without the grab of a pop-up.
      Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(shell->ui->get_widget("/menubar/Tabs"));
      ASSERT_NE(item, nullptr);
      GtkMenu *menu = GTK_MENU(item->get_submenu()->gobj());
      int x, y;
      gdk_window_get_origin(GTK_WIDGET(item->gobj())->window, &x, &y);
      GtkAllocation at = GTK_WIDGET(item->gobj())->allocation;
      bool drawn = false;
      gulong exposed = g_signal_connect_swapped(menu, "expose-event", G_CALLBACK(+[](bool *d) {
                                                   *d = true;
                                                   return FALSE;
                                                }), &drawn);
      gtk_widget_show(GTK_WIDGET(menu));
      gtk_window_move(GTK_WINDOW(menu->toplevel), x + at.x, y + at.y + at.height);
      gtk_widget_show(menu->toplevel);
      EXPECT_TRUE(uitest::PumpUntil([&] { return drawn; }));
      uitest::Screenshot(menu->toplevel, "zeli-tabs-menu");
      g_signal_handler_disconnect(menu, exposed);
      gtk_widget_hide(menu->toplevel);
   }
   ASSERT_TRUE(uitest::PumpUntil([&] { return team->GetLabel()->IsTextShown(); }));
   ASSERT_TRUE(uitest::PumpUntil([&] { return !team->GetLabel()->IsTextShown(); }));

   // Current: shown, with the name steady.
   Tabs().ShowTeam(TeamNo(1));
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   EXPECT_TRUE(team->GetLabel()->IsTextShown());
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-tab-dialog");

   // The main window hidden hides it, shown again shows it.
   shell->window.hide();
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   shell->window.show();
   EXPECT_TRUE(dlgtest::Visible(*dlg));

   // Away again: hidden; its end leaves the name shown for good, whatever the blink phase.
   Tabs().ShowHost(nullptr);
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   ASSERT_TRUE(uitest::PumpUntil([&] { return !team->GetLabel()->IsTextShown(); }));
   delete dlg;
   EXPECT_TRUE(team->GetLabel()->IsTextShown());
   EXPECT_FALSE(uitest::PumpUntil([&] { return !team->GetLabel()->IsTextShown(); }, 1200));
}

TEST_F(ZeliTabManager, TheContextMenuAndTheCloseButtons)
{
   shell->Show();
   ui::HostTab *home = Tabs().AddHostTab(nullptr, true);
   ui::TeamTab *a = AddTeam(1, "A");
   uitest::Drain();
   Gtk::Menu *teamMenu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget("/TeamTabPopup"));
   Gtk::Menu *hostMenu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget("/HostTabPopup"));
   ASSERT_NE(teamMenu, nullptr);
   ASSERT_NE(hostMenu, nullptr);
   auto &popUps = shell->tabs->popUps;

   // A right click on a tab that is not current switches to it, then opens its menu.
   GtkWidget *label = GTK_WIDGET(a->GetLabel()->gobj());
   auto rightClick = [&](GdkEventType type) {
      GdkEvent *ev = gdk_event_new(type);
      ev->button.window = GDK_WINDOW(g_object_ref(label->window));
      ev->button.x = label->allocation.x + 2;
      ev->button.y = label->allocation.y + label->allocation.height / 2;
      ev->button.button = 3;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
      gtk_widget_event(GTK_WIDGET(Tabs().gobj()), ev);
      gdk_event_free(ev);
   };
   rightClick(GDK_BUTTON_PRESS);
   EXPECT_EQ(Tabs().GetCurrentTab(), a);
   ASSERT_EQ(popUps.size(), 1u);
   EXPECT_EQ(popUps[0].menu, teamMenu);
   EXPECT_EQ(popUps[0].button, 3u);
   // A double click with the right button is the notebook's own.
   rightClick(GDK_2BUTTON_PRESS);
   EXPECT_EQ(popUps.size(), 1u);

   // Shift+F10 and the Menu key on the notebook open the current tab's menu.
   Tabs().ShowHost(nullptr);
   Tabs().grab_focus();
   const struct {
      guint key;
      GdkModifierType mods;
   } keys[] = {{GDK_F10, GDK_SHIFT_MASK}, {GDK_Menu, GdkModifierType(0)}};
   for (const auto &k : keys) {
      popUps.clear();
      zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), k.key, k.mods);
      ASSERT_EQ(popUps.size(), 1u) << k.key;
      EXPECT_EQ(popUps[0].menu, hostMenu);
      EXPECT_EQ(popUps[0].button, 0u);
   }

   // The label's close button and Ctrl+W close the tab.
   Tabs().ShowTeam(TeamNo(1));
   gtk_button_clicked(a->GetLabel()->GetCloseButton().gobj());
   EXPECT_EQ(Tabs().FindTeamTab(TeamNo(1)), nullptr);
   EXPECT_EQ(Tabs().GetCurrentTab(), home);
   zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), GDK_w, GDK_CONTROL_MASK);
   EXPECT_EQ(Tabs().get_n_pages(), 0);
}

} // namespace
