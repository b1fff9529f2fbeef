/*
 * The side panel in a pane of a shown window, as the main window holds
 * it: its title giving way to "..." and back, its mnemonic, and its close
 * button; then in the main window itself, tied to its View toggle.
 */
#include <gdk/gdkkeysyms.h>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/shell/sidePanel.h"
#include "zeliLinux/tests/shellTest.h"

namespace {

/* The title's box holds the title, then the "..." label. */
GtkWidget *EllipsisOf(ui::SidePanel &panel)
{
   // Goes through the title's parent, so it depends on the order in which the panel packs that
   // box.
   std::vector<GtkWidget *> kids = uitest::ChildrenOf(GTK_WIDGET(panel.GetTitle().get_parent()->gobj()));
   // Null unless the box holds exactly two children, so a change in the panel's structure shows up
   // as a failed check and not as the wrong widget being measured.
   return kids.size() == 2 ? kids[1] : nullptr;
}

/* The "..." stands at the panel's top, before the close button; the title is not shown whole. */
bool ShowsEllipsis(ui::SidePanel &panel)
{
   // Not the plain opposite of ShowsTitle: a clipped title with no "..." beside it satisfies
   // neither, so a half-finished layout passes for neither state.
   GtkWidget *ellipsis = EllipsisOf(panel);
   GtkWidget *title = GTK_WIDGET(panel.GetTitle().gobj());
   // A container can keep a child from being drawn through its child-visible flag while the child
   // itself still counts as shown, so that flag is read too. A width below the requisition means
   // the text is clipped: with 60 requested and 45 given, the title is not whole.
   bool titleWhole = GTK_WIDGET_MAPPED(title) && gtk_widget_get_child_visible(title) &&
                     title->allocation.width >= title->requisition.width;
   return ellipsis != nullptr && GTK_WIDGET_MAPPED(ellipsis) && gtk_widget_get_child_visible(ellipsis) &&
          !titleWhole;
}

/* The title shown whole, the "..." not at all. */
bool ShowsTitle(ui::SidePanel &panel)
{
   GtkWidget *ellipsis = EllipsisOf(panel);
   GtkWidget *title = GTK_WIDGET(panel.GetTitle().gobj());
   bool ellipsisShown = GTK_WIDGET_MAPPED(ellipsis) && gtk_widget_get_child_visible(ellipsis);
   return !ellipsisShown && GTK_WIDGET_MAPPED(title) && title->allocation.width >= title->requisition.width;
}

struct ZeliSidePanel : ::testing::Test {
   // Owns the whole tree of widgets. The raw pointers below are managed children that go with it,
   // and they stay null when SetUp skips for want of a display.
   std::unique_ptr<Gtk::Window> window;
   Gtk::HPaned *pane = nullptr;
   ui::SidePanel *panel = nullptr;
   Gtk::TreeView *tree = nullptr;
   Gtk::Entry *other = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window.reset(new Gtk::Window);
      pane = Gtk::manage(new Gtk::HPaned);
      panel = Gtk::manage(new ui::SidePanel("_Favorites"));
      Gtk::ScrolledWindow *scrolled = Gtk::manage(new Gtk::ScrolledWindow);
      scrolled->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
      scrolled->set_shadow_type(Gtk::SHADOW_IN);
      tree = Gtk::manage(new Gtk::TreeView);
      scrolled->add(*tree);
      panel->SetContent(*scrolled);
      other = Gtk::manage(new Gtk::Entry);
      // Neither resizes nor shrinks: the panel keeps its width when the window grows, and the pane
      // cannot push it below its minimum request. SetPaneWidth(1) therefore gives the narrowest
      // panel allowed, not one of 1 pixel.
      pane->pack1(*panel, false, false);
      pane->pack2(*other, true, false);
      window->add(*pane);
      window->set_default_size(500, 300);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   // Moving the divider only queues a new layout. The pending events are run before returning, so
   // that the allocations a test reads next belong to the new width.
   void SetPaneWidth(int width)
   {
      pane->set_position(width);
      uitest::Drain();
   }
};

TEST_F(ZeliSidePanel, TheTitleGivesWayToAnEllipsisWhenNarrow)
{
   GtkWidget *ellipsis = EllipsisOf(*panel);
   ASSERT_NE(ellipsis, nullptr);
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ellipsis)), "...");

   SetPaneWidth(200);
   EXPECT_TRUE(ShowsTitle(*panel));
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-side-panel");

   // As narrow as the pane lets it: the ellipsis and the close button still fit.
   SetPaneWidth(1);
   EXPECT_TRUE(ShowsEllipsis(*panel));
   Gtk::Allocation close = panel->GetCloseButton().get_allocation();
   // Together with the next check this puts the right edge of the "..." against the close button
   // with a gap of at most one pixel: for a button at x 40, the edge must be at 39 or 40.
   EXPECT_GE(ellipsis->allocation.x + ellipsis->allocation.width, close.get_x() - 1);
   EXPECT_LE(ellipsis->allocation.x + ellipsis->allocation.width, close.get_x());
   // The button must not be clipped by the panel's right edge either.
   EXPECT_LE(close.get_x() + close.get_width(), panel->get_allocation().get_x() + panel->get_allocation().get_width());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-side-panel-narrow");

   // The change has to work both ways: a title once replaced must come back when there is room.
   SetPaneWidth(200);
   EXPECT_TRUE(ShowsTitle(*panel));
}

TEST_F(ZeliSidePanel, TheMnemonicFocusesTheContentAndTheCloseButtonCloses)
{
   // Focus starts outside the panel, so finding it on the tree afterwards can only be the work of
   // the key.
   other->grab_focus();
   ASSERT_TRUE(other->is_focus());
   // Alt+F, from the underscore before the F in "_Favorites". The focus has to reach the tree
   // inside the scrolled window, though SetContent was given only the scrolled window.
   zelitest::PressKey(GTK_WIDGET(window->gobj()), GDK_f, GDK_MOD1_MASK);
   EXPECT_TRUE(tree->is_focus());

   Gtk::Button &close = panel->GetCloseButton();
   // A button that cannot take focus leaves the keyboard where it was when it is used.
   EXPECT_FALSE(close.get_can_focus());
   EXPECT_FALSE(close.get_can_default());
   Gtk::Widget *image = close.get_child();
   ASSERT_NE(image, nullptr);
   // The button asks for no more room than its image, so no border or padding is added around it.
   EXPECT_EQ(close.size_request().width, image->size_request().width);
   EXPECT_EQ(close.size_request().height, image->size_request().height);

   int closed = 0;
   panel->closed.connect([&] { closed++; });
   // Emits the signal directly, with no pointer event, and the handlers have run by the time it
   // returns.
   close.clicked();
   EXPECT_FALSE(panel->is_visible());
   EXPECT_EQ(closed, 1);
   // Only the button tells: hidden otherwise, the panel is silent.
   panel->show();
   panel->hide();
   EXPECT_EQ(closed, 1);
}

} // namespace

TEST(ZeliSidePanelInTheMainWindow, ItNarrowsToAnEllipsisAndItsCloseButtonTurnsTheViewToggleOff)
{
   shelltest::ShellSetup setup;
   setup.dravel = true;
   SHELL_TEST_RUN(setup, [](ui::App &app, shelltest::Findings &f) {
      Glib::RefPtr<Gtk::ToggleAction> toggle =
         Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(app.GetActionGroup()->get_action("ViewFavouritesAction"));
      // Set explicitly, so the panel is showing whatever state the console started in.
      toggle->set_active(true);
      ui::SidePanel *panel = app.GetSidePanel();
      app.GetMainWindow()->resize(900, 600);
      app.GetPane()->set_position(220);
      // The layout settles over several turns of the main loop, so the condition is passed as a
      // function to be tried again, not read once.
      f.Check(shelltest::Until([&] { return ShowsTitle(*panel); }), "the title shown whole");
      // The label's text comes without the underscore that marks the mnemonic.
      f.Equal(std::string("Favorites"), std::string(panel->GetTitle().get_text()), "title");
      Gtk::Widget *list = app.GetFavouritesList();
      f.Check(list->is_ancestor(*panel), "the favourites are the panel's content");
      // The divider is at 220, so a list wider than 150 shows that it takes up the panel and is
      // not held at some small request.
      f.Check(list->get_allocation().get_width() > 150, "the favourites fill the panel");
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-side-panel-main-window");

      app.GetPane()->set_position(1);
      f.Check(shelltest::Until([&] { return ShowsEllipsis(*panel); }), "the ellipsis when narrow");
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-side-panel-main-window-narrow");
      app.GetPane()->set_position(220);
      f.Check(shelltest::Until([&] { return ShowsTitle(*panel); }), "the title back");

      panel->GetCloseButton().clicked();
      // Checked at once, without Until, because hiding the panel and switching the toggle both
      // happen inside the click.
      f.Check(!panel->is_visible(), "closed");
      f.Check(!toggle->get_active(), "the View toggle follows");
      // The tie is tested the other way round as well: here the toggle moves the panel.
      toggle->set_active(true);
      f.Check(panel->is_visible(), "the toggle brings it back");
   });
}

namespace {

// Entries with no ParentID are at the top level, and SeqID orders those that share a parent.
// Folder 7 holds item 4 and folder 8, and folder 8 holds item 9; items 5, 10 and 6 follow at the
// top. Only folder 7 is stored as expanded, so item 9 starts out hidden. The CfgVersion of 3 on
// item 10 is what sets it apart from the other VMs.
const char kPanelFavourites[] =
   "vmlist1.config = \"folder7\"\n"
   "vmlist1.Type = \"2\"\n"
   "vmlist1.DisplayName = \"Build farm\"\n"
   "vmlist1.ItemID = \"7\"\n"
   "vmlist1.SeqID = \"0\"\n"
   "vmlist1.Expanded = \"true\"\n"
   "vmlist2.config = \"/vms/a.ryx\"\n"
   "vmlist2.DisplayName = \"Build server with a long name\"\n"
   "vmlist2.ItemID = \"4\"\n"
   "vmlist2.ParentID = \"7\"\n"
   "vmlist2.SeqID = \"0\"\n"
   "vmlist2.VmPath = \"/vm/#1/\"\n"
   "vmlist2.CfgVersion = \"8\"\n"
   "vmlist3.config = \"folder8\"\n"
   "vmlist3.Type = \"2\"\n"
   "vmlist3.DisplayName = \"Archive\"\n"
   "vmlist3.ItemID = \"8\"\n"
   "vmlist3.ParentID = \"7\"\n"
   "vmlist3.SeqID = \"1\"\n"
   "vmlist4.config = \"/vms/retired.ryx\"\n"
   "vmlist4.DisplayName = \"Retired\"\n"
   "vmlist4.ItemID = \"9\"\n"
   "vmlist4.ParentID = \"8\"\n"
   "vmlist4.SeqID = \"0\"\n"
   "vmlist4.VmPath = \"/vm/#3/\"\n"
   "vmlist4.CfgVersion = \"8\"\n"
   "vmlist5.config = \"/vms/b.ryx\"\n"
   "vmlist5.DisplayName = \"Desktop\"\n"
   "vmlist5.ItemID = \"5\"\n"
   "vmlist5.SeqID = \"1\"\n"
   "vmlist5.VmPath = \"/vm/#2/\"\n"
   "vmlist5.CfgVersion = \"8\"\n"
   "vmlist6.config = \"/vms/old.ryx\"\n"
   "vmlist6.DisplayName = \"Old desktop\"\n"
   "vmlist6.ItemID = \"10\"\n"
   "vmlist6.SeqID = \"2\"\n"
   "vmlist6.VmPath = \"/vm/#5/\"\n"
   "vmlist6.CfgVersion = \"3\"\n"
   "vmlist7.config = \"/vms/gone.ryx\"\n"
   "vmlist7.DisplayName = \"Removed test VM\"\n"
   "vmlist7.ItemID = \"6\"\n"
   "vmlist7.SeqID = \"3\"\n"
   "vmlist7.VmPath = \"/vm/#4/\"\n"
   "vmlist7.CfgVersion = \"8\"\n";

/* The side panel as the main window holds it, showing the local host's favourites. */
TEST(ZeliSidePanelFavourites, FoldersVMsAPlaceholderAndABrokenRowAreShownWhole)
{
   // Comes before anything is set up, so a skipped run leaves no context or favourites to undo.
   UITEST_REQUIRE_DISPLAY();
   cuitest::AppCtx() = zelitest::TheConsole().ctx;
   zelitest::UseConsoleIcons();
   zelitest::Favourites favourites;
   // The entries are in place before the host is created, since its store is where the list gets
   // its rows.
   favourites.Start(kPanelFavourites);
   peers::RecordingDlgMgr dlgs;
   {
      // Created inside a block of its own, so that the host, the window and the store are gone
      // before the favourites are stopped and the context is cleared.
      ui::ClientHost host(&dlgs, zelitest::TheConsole().ctx, zelitest::TheConsole().localRoot);
      Glib::RefPtr<Gtk::UIManager> uiManager = Gtk::UIManager::create();
      Gtk::Window window;
      window.set_title("Favorites");
      window.set_default_size(560, 300);
      window.set_border_width(4);   // as the main window insets its panes
      Gtk::HPaned *pane = Gtk::manage(new Gtk::HPaned);
      ui::SidePanel *panel = Gtk::manage(new ui::SidePanel("_Favorites"));
      Gtk::ScrolledWindow *scrolled = Gtk::manage(new Gtk::ScrolledWindow);
      scrolled->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
      scrolled->set_shadow_type(Gtk::SHADOW_IN);
      ui::FavouritesList *list = Gtk::manage(new ui::FavouritesList(uiManager, &dlgs));
      scrolled->add(*list);
      panel->SetContent(*scrolled);
      pane->pack1(*panel, false, false);
      pane->pack2(*Gtk::manage(new Gtk::Label("VM page")), true, false);
      window.add(*pane);
      ui::FavouritesList::VMCompletion answer;
      // Keeps the completion without calling it, so the test decides when the VM's opening is
      // answered and how.
      list->vmSelected.connect(
         [&](const std::string &, const std::string &, const ui::FavouritesList::VMCompletion &done) {
            answer = done;
         });
      Glib::RefPtr<ui::favouritesTypes::BaseStore> store = host.GetStore();
      list->SetStore(store);
      // The empty iterator stands for no parent: the placeholder becomes a top-level row, after
      // the stored ones.
      store->AddRecord(ui::favouritesTypes::PlaceholderRecord::create("New Virtual Machine...", "zeli_vm_new"),
                       Gtk::TreeIter());
      // Wide enough for the longest name; a narrower pane scrolls the names sideways.
      pane->set_position(300);
      uitest::ShowAndWait(GTK_WIDGET(window.gobj()));

      // Returning true ends the walk, so the first match is kept. With no match the iterator stays
      // empty and tests false, which the assertion below relies on.
      auto rowOf = [&](const std::string &name) {
         Gtk::TreeIter found;
         store->foreach_iter([&](const Gtk::TreeIter &row) {
            found = store->GetRecord(row)->GetName() == name ? row : found;
            return (bool)found;
         });
         return found;
      };
      // The shell could not open the removed VM: its row turns broken.
      Gtk::TreeIter removed = rowOf("Removed test VM");
      ASSERT_TRUE(removed) << ::testing::PrintToString(zelitest::StoredItems());
      list->get_selection()->select(removed);
      Gdk::Rectangle cell;
      list->get_cell_area(store->get_path(removed), *list->get_column(0), cell);
      GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
      // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
      // without it the list's window would lose a reference it still counts on.
      ev->button.window = GDK_WINDOW(g_object_ref(list->get_bin_window()->gobj()));
      // The cell's area is relative to the bin window, the same window the event names, so it can
      // be used as it is. 40 pixels in and half the height down is a point inside the row: a cell
      // at y 60 and 20 high is pressed at y 70.
      ev->button.x = cell.get_x() + 40;
      ev->button.y = cell.get_y() + cell.get_height() / 2;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
      // Delivers the press straight to the widget and returns when its handlers are done, which is
      // why the completion can be checked right after.
      gtk_widget_event(GTK_WIDGET(list->gobj()), ev);
      gdk_event_free(ev);
      ASSERT_TRUE(answer);
      // A null answer stands for a VM that did not open; the row's icon is expected to be
      // zeli_vmlist_not from here on.
      answer(nullptr);
      list->get_selection()->unselect_all();
      uitest::Drain();

      std::vector<std::string> rows;
      // The walk goes depth first through the store, not the view, so it also meets "Retired"
      // inside the closed "Archive" folder. Returning false keeps it going to the last row.
      store->foreach_iter([&](const Gtk::TreeIter &row) {
         Glib::ustring name = (*row)[store->GetColumns().name], icon = (*row)[store->GetColumns().icon];
         rows.push_back(std::string(name) + " " + std::string(icon));
         return false;
      });
      EXPECT_EQ(rows, (std::vector<std::string>{"Build farm zeli_small_folder_open",
                                                "Build server with a long name zeli_vm_off",
                                                "Archive zeli_small_folder", "Retired zeli_vm_off",
                                                "Desktop zeli_vm_off", "Old desktop zeli_vm_legacy",
                                                "Removed test VM zeli_vmlist_not",
                                                "New Virtual Machine... zeli_vm_new"}));
      // The open-folder icon comes from the store, while this asks the view; the two must agree.
      EXPECT_TRUE(list->row_expanded(store->get_path(rowOf("Build farm"))));
      // Every shown row's name is shown whole in the panel, and every icon has a picture.
      std::vector<Gtk::CellRenderer *> cells = list->get_column(0)->get_cell_renderers();
      // The loop below takes the second renderer for the text, so the count is settled first.
      ASSERT_EQ(cells.size(), 2u);
      int textStart = 0, textWidth = 0;
      Gdk::Rectangle visible;
      list->get_visible_rect(visible);
      store->foreach_iter([&](const Gtk::TreeIter &row) {
         Gtk::TreeModel::Path path = store->get_path(row);
         Gdk::Rectangle area;
         list->get_cell_area(path, *list->get_column(0), area);
         // A row inside a closed folder has an area of no height. "Retired" is passed over here,
         // but its icon is still looked up below.
         if (area.get_height() > 0) {
            // The renderers hold one row's data at a time. Without loading this row, the position
            // asked for next would be measured for whichever row they held last.
            list->get_column(0)->cell_set_cell_data(store, row, false, false);
            EXPECT_TRUE(list->get_column(0)->get_cell_position(*cells[1], textStart, textWidth));
            int w = 0, h = 0;
            Glib::ustring name = (*row)[store->GetColumns().name];
            list->create_pango_layout(name)->get_pixel_size(w, h);
            // The name is measured on its own, at full width, and placed where the cell starts it.
            // With a cell at 20, a text start of 22, padding of 2 and a name of 180, the end is at
            // 224, which must not pass the right edge of the visible part.
            EXPECT_LE(area.get_x() + textStart + cells[1]->property_xpad() + w, visible.get_x() + visible.get_width())
               << name;
         }
         Glib::ustring icon = (*row)[store->GetColumns().icon];
         // Null means that no icon set is registered under that name, so the row would have no
         // picture.
         EXPECT_NE(gtk_icon_factory_lookup_default(icon.c_str()), nullptr) << icon;
         return false;
      });
      // The policy is automatic, so a hidden scrollbar confirms that the rows fit the width.
      EXPECT_FALSE(scrolled->get_hscrollbar()->is_visible());
      std::string shot = uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-side-panel-favourites");
      printf("screenshot: %s\n", shot.c_str());
      // Takes the store from the list while the host that supplied it still exists.
      list->SetStore(Glib::RefPtr<ui::favouritesTypes::BaseStore>());
   }
   favourites.Stop();
   // The context is shared by the whole test program, so it is emptied again for the tests that
   // follow.
   cuitest::AppCtx() = tarn::CtxRef();
}

} // namespace
