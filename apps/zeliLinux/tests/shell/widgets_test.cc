/*
 * The small building blocks of the console's pages: the menu button and
 * where its menu opens, the label box's two layouts and its mnemonic, and
 * the stock buttons' icons and labels.
 */
#include <gdk/gdkkeysyms.h>

#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/shell/labelBox.h"
#include "zeliLinux/shell/menuButton.h"
#include "zeliLinux/shell/stdButton.h"

namespace {

/* Notes its pop-ups instead of grabbing the pointer (the suite shares one display). */
struct NotedMenuButton : ui::MenuButton {
   using ui::MenuButton::MenuButton;

   // One record per pop-up, in the order they come. The coordinates are what Position gives at
   // that moment, and selected is null when no item was active.
   struct PopUpCall {
      Gtk::Menu *menu;
      guint button;
      int x, y;
      GtkWidget *selected;
   };
   std::vector<PopUpCall> popUps;

   void PopUp(guint button, guint32) override
   {
      gint x = 0, y = 0;
      gboolean push = FALSE;
      // Called directly as GTK would call a menu position function, with the button as its user
      // data, so the placement is computed without mapping the menu.
      Position(GetMenu()->gobj(), &x, &y, &push, this);
      EXPECT_TRUE(push);
      // The active item has to be read before the deactivation below, which clears the selection.
      popUps.push_back({GetMenu(), button, x, y, GTK_MENU_SHELL(GetMenu()->gobj())->active_menu_item});
      // Selecting the first item made the menu active: dismissed, as by the user, it lets go.
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(GetMenu()->gobj()));
   }
};

Gtk::Menu *NewItemsMenu(int items)
{
   Gtk::Menu *menu = Gtk::manage(new Gtk::Menu);
   for (int i = 0; i < items; i++) {
      menu->append(*Gtk::manage(new Gtk::MenuItem("Item " + std::to_string(i))));
   }
   // A menu's size request leaves out hidden items, and the placement test computes with that
   // size. On a menu, show_all shows the items but not the menu itself.
   menu->show_all();
   return menu;
}

struct ZeliMenuButton : ::testing::Test {
   std::unique_ptr<Gtk::Window> window;
   NotedMenuButton *button = nullptr;
   Gtk::Menu *menu = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window.reset(new Gtk::Window);
      menu = NewItemsMenu(6);
      button = Gtk::manage(new NotedMenuButton(Gtk::Stock::ADD, menu, "_Add"));
      Gtk::HBox *box = Gtk::manage(new Gtk::HBox);
      // The expanding entry pushes the button to the right, so its left edge differs from the
      // window's.
      box->pack_start(*Gtk::manage(new Gtk::Entry), true, true);
      box->pack_start(*button, false, false);
      window->add(*box);
      window->move(200, 200);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   /* The button's rectangle on the screen. */
   Gdk::Rectangle OnScreen()
   {
      // A GtkButton draws in its parent's window, so its allocation is relative to that window and
      // needs the origin added: origin (200, 200) and an allocation at (160, 0) give (360, 200).
      int ox = 0, oy = 0;
      button->get_window()->get_origin(ox, oy);
      Gtk::Allocation a = button->get_allocation();
      return Gdk::Rectangle(ox + a.get_x(), oy + a.get_y(), a.get_width(), a.get_height());
   }

   void Press()
   {
      GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
      // gdk_event_free drops a reference on the event's window, so the event must hold one of its
      // own.
      ev->button.window = GDK_WINDOW(g_object_ref(GTK_BUTTON(button->gobj())->event_window));
      ev->button.button = 1;
      ev->button.x = 2;
      ev->button.y = 2;
      // TRUE means a handler consumed the press. No release is ever sent.
      EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(button->gobj()), ev));
      gdk_event_free(ev);
   }
};

TEST_F(ZeliMenuButton, TheMenuOpensBelowAboveNearTheBottomAndRightAlignedRightToLeft)
{
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-menu-button");
   // Measured once, since the same menu is used for all three placements.
   int menuWidth = menu->size_request().width;
   int menuHeight = menu->size_request().height;

   Press();
   ASSERT_EQ(button->popUps.size(), 1u);
   EXPECT_EQ(button->popUps[0].menu, menu);
   EXPECT_EQ(button->popUps[0].button, 1u);
   // GtkButton's own press handler would set button_down, so FALSE shows that it did not run.
   EXPECT_FALSE(GTK_BUTTON(button->gobj())->button_down) << "the click is the menu's, not the button's";
   Gdk::Rectangle r = OnScreen();
   EXPECT_EQ(button->popUps[0].x, r.get_x());
   EXPECT_EQ(button->popUps[0].y, r.get_y() + r.get_height());

   button->set_direction(Gtk::TEXT_DIR_RTL);
   Press();
   // Right to left, the right edges meet: a button at 360, 80 wide, puts a menu 120 wide at 320,
   // as 320 + 120 = 360 + 80.
   EXPECT_EQ(button->popUps.back().x + menuWidth, r.get_x() + r.get_width());
   button->set_direction(Gtk::TEXT_DIR_LTR);

   int screenHeight = window->get_screen()->get_height();
   window->move(200, screenHeight - 40);
   // The move takes effect only as events are handled. The limit is looser than the request: on a
   // screen 768 high the move asks for 728, and anything beyond 568 ends the wait.
   ASSERT_TRUE(uitest::PumpUntil([&] { return OnScreen().get_y() > screenHeight - 200; }));
   Press();
   r = OnScreen();
   EXPECT_EQ(button->popUps.back().x, r.get_x());
   // The menu's bottom edge now meets the button's top edge.
   EXPECT_EQ(button->popUps.back().y, r.get_y() - menuHeight);
}

TEST_F(ZeliMenuButton, TheKeyboardLandsOnTheFirstItemAndAReplacedMenuLetsGo)
{
   GtkWidget *first = uitest::ChildrenOf(GTK_WIDGET(menu->gobj()))[0];
   zelitest::PressKey(GTK_WIDGET(window->gobj()), GDK_a, GDK_MOD1_MASK);
   ASSERT_EQ(button->popUps.size(), 1u);
   // Button 0 stands for a pop-up that no mouse button started.
   EXPECT_EQ(button->popUps[0].button, 0u);
   EXPECT_EQ(button->popUps[0].selected, first);
   // The recorded pop-up was deactivated at once, so no widget may still hold the GTK grab.
   EXPECT_EQ(gtk_grab_get_current(), nullptr);

   GObject *old = G_OBJECT(menu->gobj());
   // This reference keeps the old menu readable after the button drops its own. It is counted in
   // held, so the expected fall is exactly one.
   g_object_ref(old);
   guint held = old->ref_count;
   Gtk::Menu *next = NewItemsMenu(2);
   button->SetMenu(next);
   EXPECT_EQ(old->ref_count, held - 1);
   button->activate();
   ASSERT_EQ(button->popUps.size(), 2u);
   EXPECT_EQ(button->popUps[1].menu, next);
   // The fixture's menu points to this same object and is not used after this.
   g_object_unref(old);

   button->SetMenu(nullptr);
   EXPECT_EQ(button->GetMenu(), nullptr);
}

TEST(ZeliLabelBox, ItsWidgetSitsTenPixelsRightOrDirectlyBelowAndTakesTheMnemonic)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   Gtk::VBox column(false, 20);
   ui::LabelBox beside("_Version:", false), below("_Notes:", true);
   Gtk::Entry version, notes, other;
   beside.SetWidget(version);
   below.SetWidget(notes);
   column.pack_start(beside, false, false);
   column.pack_start(below, false, false);
   column.pack_start(other, false, false);
   window.add(column);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-label-box");

   Gtk::Allocation l = beside.GetLabel().get_allocation(), w = version.get_allocation();
   // The gap runs from the label's right edge: a label at 0, 60 wide, puts the entry at 70.
   EXPECT_EQ(w.get_x() - (l.get_x() + l.get_width()), 10);
   EXPECT_EQ(w.get_y(), l.get_y());
   l = below.GetLabel().get_allocation();
   w = notes.get_allocation();
   EXPECT_EQ(w.get_x(), l.get_x());
   EXPECT_EQ(w.get_y(), l.get_y() + l.get_height());
   EXPECT_EQ(w.get_width(), below.get_allocation().get_width()) << "the widget takes the box's width";

   // Focus starts on a third entry, so each check proves that the mnemonic moved it.
   other.grab_focus();
   zelitest::PressKey(GTK_WIDGET(window.gobj()), GDK_v, GDK_MOD1_MASK);
   EXPECT_TRUE(version.is_focus());
   zelitest::PressKey(GTK_WIDGET(window.gobj()), GDK_n, GDK_MOD1_MASK);
   EXPECT_TRUE(notes.is_focus());

   // A widget taken out leaves room for another, which the mnemonic then reaches.
   below.RemoveWidget();
   EXPECT_EQ(notes.get_parent(), nullptr);
   EXPECT_EQ(below.GetWidget(), nullptr);
   Gtk::Entry replacement;
   below.SetWidget(replacement);
   // The window is already shown, so a late child must be shown itself, and laid out by the drain,
   // before a mnemonic can reach it.
   replacement.show();
   uitest::Drain();
   other.grab_focus();
   zelitest::PressKey(GTK_WIDGET(window.gobj()), GDK_n, GDK_MOD1_MASK);
   EXPECT_TRUE(replacement.is_focus());
   // replacement is declared after the box and so destroyed before it; it is taken out first.
   below.RemoveWidget();
}

TEST(ZeliStdButtons, EachHasItsStockIconAndLabel)
{
   UITEST_REQUIRE_DISPLAY();
   const struct {
      GtkWidget *(*make)(void);
      const char *stock;
      const char *label;   // as shown: mnemonic underscores gone
   } buttons[] = {
      {StdButton_NewOk, "gtk-ok", "OK"},
      {StdButton_NewCancel, "gtk-cancel", "Cancel"},
      {StdButton_NewBack, "gtk-go-back", "Back"},
      {StdButton_NewNext, "gtk-go-forward", "Next"},
      {StdButton_NewHelp, "gtk-help", "Help"},
      {StdButton_NewAdd, "gtk-add", "Add..."},
      {StdButton_NewRemove, "gtk-remove", "Remove"},
      {StdButton_NewSave, "gtk-save", "Save"},
      {StdButton_NewDiscard, "gtk-delete", "Discard"},
      {StdButton_NewBrowse, "gtk-open", "Browse..."},
      {StdButton_NewFinish, "gtk-jump-to", "Finish"},
      {StdButton_NewProperties, "gtk-properties", "Properties"},
      {StdButton_NewAdvancedDlg, "gtk-execute", "Advanced..."},
      {StdButton_NewAdvanced, "gtk-go-forward", "Advanced"},
   };
   Gtk::Window window;
   Gtk::Table table(5, 3, true);
   int i = 0;
   for (const auto &b : buttons) {
      SCOPED_TRACE(b.label);
      GtkWidget *w = b.make();
      ASSERT_TRUE(GTK_IS_BUTTON(w));
      // Checked before the attach below, which sinks the floating reference.
      EXPECT_TRUE(g_object_is_floating(w)) << "the container it goes in owns it";
      EXPECT_EQ(dlgtest::ButtonStock(w), b.stock);
      GtkStockItem item;
      EXPECT_TRUE(gtk_stock_lookup(b.stock, &item));
      EXPECT_EQ(dlgtest::ButtonText(w), b.label);
      // Three to a row: the fourteenth button, i = 13, lands in column 1 of row 4.
      table.attach(*Glib::wrap(w), i % 3, i % 3 + 1, i / 3, i / 3 + 1);
      i++;
   }

   // With a stock id alone the stock item's own label; with a label alone no icon.
   GtkWidget *own = StdButton_New("gtk-save", nullptr);
   EXPECT_EQ(dlgtest::ButtonStock(own), "gtk-save");
   GtkStockItem save;
   ASSERT_TRUE(gtk_stock_lookup("gtk-save", &save));
   // The shown text has lost its underscore, so putting one in front restores the stock label,
   // whose mnemonic is its first letter.
   EXPECT_EQ("_" + dlgtest::ButtonText(own), save.label);
   GtkWidget *plain = StdButton_NewWithLabel("_Plain");
   EXPECT_EQ(dlgtest::ButtonStock(plain), "");
   EXPECT_EQ(dlgtest::ButtonText(plain), "Plain");
   // Column 2 of row 4 is the one cell the loop left free. The next button goes to a sixth row,
   // which the table adds on attaching.
   table.attach(*Glib::wrap(own), 2, 3, 4, 5);
   table.attach(*Glib::wrap(plain), 0, 1, 5, 6);
   window.add(table);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-std-buttons");
}

} // namespace
