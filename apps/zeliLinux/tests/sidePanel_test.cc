/*
 * The side panel in a pane of a shown window, as the main window holds
 * it: its title giving way to "..." and back, its mnemonic, and its close
 * button; then in the main window itself, tied to its View toggle.
 */
#include <gdk/gdkkeysyms.h>

#include "zeliTest.h"
#include "zeliLinux/favouritesList.h"
#include "zeliLinux/sidePanel.h"
#include "zeliLinux/tests/shellTest.h"

namespace {

/* The title's box holds the title, then the "..." label. */
GtkWidget *EllipsisOf(ui::SidePanel &panel)
{
   // Reached through the title's parent, so the helper depends on the box's child order: index 0
   // is the title, index 1 the "...". With a count other than two it returns null, which the first
   // test asserts against before it reads the label.
   std::vector<GtkWidget *> kids = uitest::ChildrenOf(GTK_WIDGET(panel.GetTitle().get_parent()->gobj()));
   return kids.size() == 2 ? kids[1] : nullptr;
}

/* The "..." stands at the panel's top, before the close button; the title is not shown whole. */
bool ShowsEllipsis(ui::SidePanel &panel)
{
   GtkWidget *ellipsis = EllipsisOf(panel);
   GtkWidget *title = GTK_WIDGET(panel.GetTitle().gobj());
   // A mapped label can still be cut off, so its width is compared too: a title that requests 60
   // pixels and is allocated 40 is not whole, while 60 or more is.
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

// The unique_ptr owns the window. The raw pointers are to managed widgets that belong to their
// containers, so they are valid only while the window lives.
struct ZeliSidePanel : ::testing::Test {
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
      // Neither child may shrink below its size request, so a pane position that is too small is
      // clamped to the panel's minimum. The panel also keeps its width when the window is resized,
      // as the entry takes the difference.
      pane->pack1(*panel, false, false);
      pane->pack2(*other, true, false);
      window->add(*pane);
      window->set_default_size(500, 300);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   void SetPaneWidth(int width)
   {
      // Setting the position only queues a new layout. Without the drain the checks would read the
      // allocations of the previous width.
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
   // Together these two checks pin the right edge of the "..." to the button's left edge with one
   // pixel of tolerance: for a button at x = 40 the edge must be 39 or 40, so there is neither a
   // gap nor an overlap.
   EXPECT_GE(ellipsis->allocation.x + ellipsis->allocation.width, close.get_x() - 1);
   EXPECT_LE(ellipsis->allocation.x + ellipsis->allocation.width, close.get_x());
   EXPECT_LE(close.get_x() + close.get_width(), panel->get_allocation().get_x() + panel->get_allocation().get_width());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-side-panel-narrow");

   // Back to the first width, to show that narrowing leaves no lasting state behind in the title.
   SetPaneWidth(200);
   EXPECT_TRUE(ShowsTitle(*panel));
}

TEST_F(ZeliSidePanel, TheMnemonicFocusesTheContentAndTheCloseButtonCloses)
{
   // The focus starts outside the panel, so finding it on the tree afterwards can only come from
   // the key press.
   other->grab_focus();
   ASSERT_TRUE(other->is_focus());
   // The underscore in "_Favorites" makes F the mnemonic, pressed with Alt. The focus has to reach
   // the tree itself, not stop at the scrolled window that was given as the content.
   zelitest::PressKey(GTK_WIDGET(window->gobj()), GDK_f, GDK_MOD1_MASK);
   EXPECT_TRUE(tree->is_focus());

   Gtk::Button &close = panel->GetCloseButton();
   EXPECT_FALSE(close.get_can_focus());
   EXPECT_FALSE(close.get_can_default());
   Gtk::Widget *image = close.get_child();
   ASSERT_NE(image, nullptr);
   // Equal requests mean that the button adds no border or padding around its image.
   EXPECT_EQ(close.size_request().width, image->size_request().width);
   EXPECT_EQ(close.size_request().height, image->size_request().height);

   int closed = 0;
   panel->closed.connect([&] { closed++; });
   // The click is handled before the call returns, so the hidden panel and the count can be
   // checked without running the main loop.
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
      toggle->set_active(true);
      ui::SidePanel *panel = app.GetSidePanel();
      app.GetMainWindow()->resize(900, 600);
      app.GetPane()->set_position(220);
      // Polled, because the resize and the new pane position take effect only once the main loop
      // has laid the window out.
      f.Check(shelltest::Until([&] { return ShowsTitle(*panel); }), "the title shown whole");
      f.Equal(std::string("Favorites"), std::string(panel->GetTitle().get_text()), "title");
      Gtk::Widget *list = app.GetFavouritesList();
      f.Check(list->is_ancestor(*panel), "the favourites are the panel's content");
      // The pane stands at 220, so a list wider than 150 must have been stretched over most of the
      // panel; the rest leaves room for frame and scrollbar.
      f.Check(list->get_allocation().get_width() > 150, "the favourites fill the panel");
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-side-panel-main-window");

      app.GetPane()->set_position(1);
      f.Check(shelltest::Until([&] { return ShowsEllipsis(*panel); }), "the ellipsis when narrow");
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-side-panel-main-window-narrow");
      app.GetPane()->set_position(220);
      f.Check(shelltest::Until([&] { return ShowsTitle(*panel); }), "the title back");

      panel->GetCloseButton().clicked();
      f.Check(!panel->is_visible(), "closed");
      f.Check(!toggle->get_active(), "the View toggle follows");
      // The tie works both ways: the button has just turned the toggle off, and turning the toggle
      // on must show the same panel again.
      toggle->set_active(true);
      f.Check(panel->is_visible(), "the toggle brings it back");
   });
}
