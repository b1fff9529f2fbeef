/* The view widget library under Xvfb. */
#include <gtest/gtest.h>

#include <gtkmm.h>

#include "view/drawer.h"
#include "view/tests/uiTest.h"
#include "view/widgets.h"
#include "view/wrapLabel.h"

namespace {

// Sends a key press straight to the widget's handlers, with no server in between, so its effect is
// there on return. The widget must be realized, since its window goes into the event.
void ViewKey(Gtk::Widget &w, guint keyval, guint state)
{
   GdkEvent *ev = gdk_event_new(GDK_KEY_PRESS);
   // The event owns a reference to its window, which gdk_event_free drops; without one taken here,
   // each key would cost the window a reference.
   ev->key.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
   ev->key.keyval = keyval;
   ev->key.state = state;
   ev->key.time = GDK_CURRENT_TIME;
   gtk_widget_event(GTK_WIDGET(w.gobj()), ev);
   gdk_event_free(ev);
}

// The menu has no name of its own, so its action serves as its path segment: an element "One"
// added under Extra is found at /Bar/FileMenuAction/Extra/One.
const char *kViewUi =
   "<ui><menubar name='Bar'><menu action='FileMenuAction'>"
   "<placeholder name='Extra'/></menu></menubar></ui>";

} // namespace

// Mode 0 ties the box's visibility to its content's, mode 1 keeps the box shown and mode 2 keeps
// it hidden. The content is hidden and shown in each mode to tell them apart.
TEST(ViewContentBox, FollowsItsContentInModeZero)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   Gtk::VBox box;
   view::ContentBox cbox;
   Gtk::Label content("status");
   cbox.SetContent(content);
   box.pack_start(cbox);
   window.add(box);
   // Shown one by one, since show_all would show the content too and leave nothing to test at the
   // first check.
   window.show();
   box.show();
   EXPECT_FALSE(cbox.is_visible());   // content not shown yet
   content.show();
   EXPECT_TRUE(cbox.is_visible());
   content.hide();
   EXPECT_FALSE(cbox.is_visible());
   content.show();
   cbox.SetMode(2);
   EXPECT_FALSE(cbox.is_visible());
   // The content's own show must not bring the box back in mode 2.
   content.hide();
   content.show();
   EXPECT_FALSE(cbox.is_visible());
   cbox.SetMode(1);
   content.hide();
   EXPECT_TRUE(cbox.is_visible());
   // The content was hidden during mode 1, so going back to mode 0 must take up its present state
   // without waiting for another change.
   cbox.SetMode(0);
   EXPECT_FALSE(cbox.is_visible());
   EXPECT_EQ(&content, cbox.get_child());
   EXPECT_EQ(Gtk::SHADOW_NONE, cbox.get_shadow_type());
}

TEST(ViewUIGroup, MergesAndUnmergesAsAUnit)
{
   UITEST_REQUIRE_DISPLAY();
   Glib::RefPtr<Gtk::UIManager> ui = Gtk::UIManager::create();
   Glib::RefPtr<view::ActionGroup> ag = view::ActionGroup::create("Tab Actions", 2);
   // The manager finds an action by name when it builds an element, so those named in the UI
   // string and in the AddUI calls must exist by then.
   for (const char *n : {"FileMenuAction", "OneAction", "TwoAction", "ThreeAction"}) {
      ag->add(Gtk::Action::create(n, n));
   }
   ag->InsertInto(ui);
   EXPECT_EQ(2, ag->GetPosition());
   ui->add_ui_from_string(kViewUi);
   // The manager builds its widgets from an idle handler; this does it at once, as no main loop
   // runs here.
   ui->ensure_update();

   view::UIGroup group(ui);
   int changes = 0;
   // Only the EmitChanged near the end is expected to be counted: adding, merging and unmerging
   // leave the counter at 0, so the final value is 1.
   group.SignalChanged().connect([&] { changes++; });
   group.AddUI("/Bar/FileMenuAction/Extra", "One", "OneAction", Gtk::UI_MANAGER_MENUITEM);
   group.AddUI("/Bar/FileMenuAction/Extra", "Two", "TwoAction", Gtk::UI_MANAGER_MENUITEM);
   EXPECT_FALSE(ui->get_widget("/Bar/FileMenuAction/Extra/One"));
   group.Merge();
   EXPECT_TRUE(ui->get_widget("/Bar/FileMenuAction/Extra/One"));
   EXPECT_TRUE(ui->get_widget("/Bar/FileMenuAction/Extra/Two"));
   // Added while merged: merged at once, and goes with the rest.
   group.AddUI("/Bar/FileMenuAction/Extra", "Three", "ThreeAction", Gtk::UI_MANAGER_MENUITEM);
   EXPECT_TRUE(ui->get_widget("/Bar/FileMenuAction/Extra/Three"));
   // Another group's elements stay when this one goes.
   view::UIGroup other(ui);
   other.AddUI("/Bar/FileMenuAction/Extra", "Mine", "OneAction", Gtk::UI_MANAGER_MENUITEM);
   other.Merge();
   group.Unmerge();
   EXPECT_FALSE(ui->get_widget("/Bar/FileMenuAction/Extra/One"));
   EXPECT_FALSE(ui->get_widget("/Bar/FileMenuAction/Extra/Three"));
   EXPECT_TRUE(ui->get_widget("/Bar/FileMenuAction/Extra/Mine"));
   // Unmerging keeps the group's list, so a second merge brings back its elements, Three included.
   group.Merge();
   EXPECT_TRUE(ui->get_widget("/Bar/FileMenuAction/Extra/Three"));
   group.Clear();
   EXPECT_FALSE(group.IsMerged());
   EXPECT_EQ(0u, group.Size());
   EXPECT_FALSE(ui->get_widget("/Bar/FileMenuAction/Extra/Two"));
   group.Merge();
   EXPECT_FALSE(ui->get_widget("/Bar/FileMenuAction/Extra/Two"));
   group.EmitChanged();
   EXPECT_EQ(1, changes);
}

TEST(ViewUndoableTextView, UndoRedoAndKeys)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   view::UndoableTextView tv;
   window.add(tv);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   Glib::RefPtr<Gtk::TextBuffer> buf = tv.get_buffer();
   // Both inserts are longer than one character, so neither counts as typing and each becomes a
   // step. With the erase there are three steps, undone last first.
   buf->insert_at_cursor("héllo");
   buf->insert_at_cursor(" world");
   buf->erase(buf->get_iter_at_offset(0), buf->get_iter_at_offset(1));
   EXPECT_EQ("éllo world", buf->get_text());
   tv.Undo();
   EXPECT_EQ("héllo world", buf->get_text());
   tv.Undo();
   EXPECT_EQ("héllo", buf->get_text());
   tv.Redo();
   EXPECT_EQ("héllo world", buf->get_text());
   ViewKey(tv, GDK_z, GDK_CONTROL_MASK);
   EXPECT_EQ("héllo", buf->get_text());
   // With Shift held the key value is the capital Z, so both the key and the modifiers differ from
   // those of undo.
   ViewKey(tv, GDK_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
   EXPECT_EQ("héllo world", buf->get_text());
   // A new edit ends the redo history.
   tv.Undo();
   // One of the three steps is still done here, so the edit drops the other two: the insert of "
   // world" and the erase. Undo left the cursor at offset 5, which puts the "!" at the end.
   buf->insert_at_cursor("!");
   EXPECT_FALSE(tv.CanRedo());
   tv.ClearUndo();
   EXPECT_FALSE(tv.CanUndo());
   tv.Undo();
   EXPECT_EQ("héllo!", buf->get_text());
}

// Takes the drawer through closed, open and closed again with overlap, then open without it.
// Positions are compared in window coordinates.
TEST(ViewAutoDrawer, SlidesInAfterTheDelayAndOverlaps)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   window.set_default_size(300, 200);
   view::AutoDrawer drawer;
   Gtk::Button bar("toolbar");
   Gtk::Label page("page");
   ViewOvBox_SetOver(GTK_WIDGET(drawer.gobj()), GTK_WIDGET(bar.gobj()));
   ViewOvBox_SetUnder(GTK_WIDGET(drawer.gobj()), GTK_WIDGET(page.gobj()));
   drawer.SetSlideDelay(1);
   drawer.SetOverlapPixels(2);
   window.add(drawer);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   int barH = bar.get_allocation().get_height();
   // The bar must be higher than the 2 overlap pixels, or a closed drawer could not be told from
   // an open one.
   ASSERT_GT(barH, 2);
   // The bar sits in the drawer's own input window: its top in window terms.
   auto barTop = [&] {
      int x = 0, y = 0;
      bar.translate_coordinates(window, 0, 0, x, y);
      return y;
   };
   // Closed: only the overlap pixels show, the page keeps the whole box.
   EXPECT_FALSE(drawer.IsOpen());
   // The bar's bottom edge lies 2 pixels below the drawer's top. With a bar 30 high and the drawer
   // at 0, the bar's top is at -28.
   EXPECT_EQ(drawer.get_allocation().get_y() + 2, barTop() + barH);
   EXPECT_EQ(drawer.get_allocation().get_height(), page.get_allocation().get_height());
   drawer.PointerIn();
   // The drawer opens from the main loop, not within PointerIn, so the loop has to run until it
   // has; Drain then lets the remaining layout finish before positions are read.
   EXPECT_TRUE(uitest::PumpUntil([&] { return drawer.IsOpen(); }));
   uitest::Drain();
   EXPECT_EQ(drawer.get_allocation().get_y(), barTop());
   drawer.PointerOut();
   EXPECT_TRUE(uitest::PumpUntil([&] { return !drawer.IsOpen(); }));
   // Without overlap an open drawer pushes the page down.
   drawer.SetNoOverlap(true);
   // The drawer is expected to count as open as soon as it is inactive, so IsOpen is checked
   // without pumping.
   drawer.SetActive(false);
   EXPECT_TRUE(drawer.IsOpen());
   uitest::Drain();
   EXPECT_EQ(drawer.get_allocation().get_y() + barH, page.get_allocation().get_y());
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "view_autoDrawer_open");
}

TEST(ViewLabels, HeaderBackgroundAndWrapping)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   window.set_default_size(200, -1);
   Gtk::VBox box;
   view::Header header("<b>Title &amp; more</b>");
   view::BaseBGBox bg(0);
   view::WrapLabel wrap("a rather long text that has to wrap into several lines at this width");
   bg.add(wrap);
   box.pack_start(header, false, false);
   box.pack_start(bg, true, true);
   window.add(box);
   // A height of 10 is less than the content needs; the window then gets the least height that
   // fits the wrapped text.
   window.resize(200, 10);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   // GetText gives the text as shown, without the tags and with the entity resolved.
   EXPECT_EQ("Title & more", header.GetText());
   // A toplevel is not made narrower than its content's request, so a label asking for its whole
   // text on one line would push the window well past 210.
   EXPECT_LE(window.get_allocation().get_width(), 210);
   EXPECT_GT(wrap.get_layout()->get_line_count(), 1);
   bg.SetPalette(1);
   EXPECT_EQ(1, bg.GetPalette());
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "view_header_wrap");
}
