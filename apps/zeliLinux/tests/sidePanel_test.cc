/*
 * The side panel in a pane of a shown window, as the main window holds
 * it: its title giving way to "..." and back, its mnemonic, and its close
 * button.
 */
#include <gdk/gdkkeysyms.h>

#include "zeliTest.h"
#include "zeliLinux/sidePanel.h"

namespace {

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
      pane->pack1(*panel, false, false);
      pane->pack2(*other, true, false);
      window->add(*pane);
      window->set_default_size(500, 300);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   // The title's box holds the title, then the "..." label.
   GtkWidget *Ellipsis()
   {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(panel->GetTitle().get_parent()->gobj()));
      GtkWidget *e = g_list_length(kids) == 2 ? GTK_WIDGET(kids->next->data) : nullptr;
      g_list_free(kids);
      return e;
   }

   void SetPaneWidth(int width)
   {
      pane->set_position(width);
      uitest::Drain();
   }
};

TEST_F(ZeliSidePanel, TheTitleGivesWayToAnEllipsisWhenNarrow)
{
   GtkWidget *ellipsis = Ellipsis();
   ASSERT_NE(ellipsis, nullptr);
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ellipsis)), "...");

   SetPaneWidth(200);
   EXPECT_FALSE(gtk_widget_get_child_visible(ellipsis));
   EXPECT_TRUE(panel->GetTitle().is_mapped());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-side-panel");

   // As narrow as the pane lets it: the ellipsis and the close button still fit.
   SetPaneWidth(1);
   EXPECT_TRUE(gtk_widget_get_child_visible(ellipsis));
   EXPECT_TRUE(GTK_WIDGET_MAPPED(ellipsis));
   EXPECT_LT(panel->GetTitle().get_allocation().get_width(), panel->GetTitle().size_request().width);
   Gtk::Allocation close = panel->GetCloseButton().get_allocation();
   EXPECT_GE(ellipsis->allocation.x + ellipsis->allocation.width, close.get_x() - 1);
   EXPECT_LE(close.get_x() + close.get_width(), panel->get_allocation().get_x() + panel->get_allocation().get_width());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-side-panel-narrow");

   SetPaneWidth(200);
   EXPECT_FALSE(gtk_widget_get_child_visible(ellipsis));
}

TEST_F(ZeliSidePanel, TheMnemonicFocusesTheContentAndTheCloseButtonCloses)
{
   other->grab_focus();
   ASSERT_TRUE(other->is_focus());
   zelitest::PressKey(GTK_WIDGET(window->gobj()), GDK_f, GDK_MOD1_MASK);
   EXPECT_TRUE(tree->is_focus());

   Gtk::Button &close = panel->GetCloseButton();
   EXPECT_FALSE(close.get_can_focus());
   EXPECT_FALSE(close.get_can_default());
   Gtk::Widget *image = close.get_child();
   ASSERT_NE(image, nullptr);
   EXPECT_EQ(close.size_request().width, image->size_request().width);
   EXPECT_EQ(close.size_request().height, image->size_request().height);

   int closed = 0;
   panel->closed.connect([&] { closed++; });
   close.clicked();
   EXPECT_FALSE(panel->is_visible());
   EXPECT_EQ(closed, 1);
   // Only the button tells: hidden otherwise, the panel is silent.
   panel->show();
   panel->hide();
   EXPECT_EQ(closed, 1);
}

} // namespace
