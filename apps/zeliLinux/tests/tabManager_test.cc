/*
 * The tab notebook over tabs that need no VM: host tabs and team tabs
 * (a team tab is an unpinned, dialog-owning object tab that closes at
 * once), in a shown main window.
 */
#include <gdk/gdkkeysyms.h>

#include "zeliTest.h"
#include "zeliLinux/hostTab.h"
#include "zeliLinux/tabLabel.h"
#include "zeliLinux/teamTab.h"

namespace {

/* Stand-ins for teams: the notebook only compares their addresses. */
char teamObjects[16];
ui::Team *TeamNo(int i)
{
   return reinterpret_cast<ui::Team *>(&teamObjects[i]);
}

struct ZeliTabManager : ::testing::Test {
   std::unique_ptr<zelitest::Shell> shell;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      shell.reset(new zelitest::Shell);
   }

   ui::TabManager &Tabs() { return *shell->tabs; }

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

   // A right click on a tab that is not current switches to it, then opens its menu.
   GtkWidget *label = GTK_WIDGET(a->GetLabel()->gobj());
   GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
   ev->button.window = GDK_WINDOW(g_object_ref(label->window));
   ev->button.x = label->allocation.x + 2;
   ev->button.y = label->allocation.y + label->allocation.height / 2;
   ev->button.button = 3;
   ev->button.time = GDK_CURRENT_TIME;
   ev->button.device = gdk_device_get_core_pointer();
   gtk_widget_event(GTK_WIDGET(Tabs().gobj()), ev);
   gdk_event_free(ev);
   EXPECT_EQ(Tabs().GetCurrentTab(), a);
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget("/TeamTabPopup"));
   ASSERT_NE(menu, nullptr);
   ASSERT_TRUE(uitest::PumpUntil([&] { return menu->is_visible(); }));
   uitest::Screenshot(GTK_WIDGET(menu->get_toplevel()->gobj()), "zeli-tab-popup");
   menu->popdown();

   // Shift+F10 on the notebook opens the current tab's menu.
   Tabs().ShowHost(nullptr);
   Gtk::Menu *hostMenu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget("/HostTabPopup"));
   ASSERT_NE(hostMenu, nullptr);
   Tabs().grab_focus();
   zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), GDK_F10, GDK_SHIFT_MASK);
   ASSERT_TRUE(uitest::PumpUntil([&] { return hostMenu->is_visible(); }));
   hostMenu->popdown();

   // The label's close button and Ctrl+W close the tab.
   Tabs().ShowTeam(TeamNo(1));
   gtk_button_clicked(a->GetLabel()->GetCloseButton().gobj());
   EXPECT_EQ(Tabs().FindTeamTab(TeamNo(1)), nullptr);
   EXPECT_EQ(Tabs().GetCurrentTab(), home);
   zelitest::PressKey(GTK_WIDGET(shell->window.gobj()), GDK_w, GDK_CONTROL_MASK);
   EXPECT_EQ(Tabs().get_n_pages(), 0);
}

} // namespace
