/*
 * Checks that a view::DeadEntry ignores typing but can still be selected and given new text by the
 * program.
 */
#include "view/deadEntry.h"
#include "viewTest.h"

namespace {

class DeadEntryTest : public viewtest::ViewTest {};

TEST_F(DeadEntryTest, ShowsTextTheUserCannotChange)
{
   Gtk::Window window;
   view::DeadEntry entry("/vms/a/a.rydk");
   window.add(entry);
   // The key event below needs the entry's GDK window, which exists only once it is realized.
   window.show_all();
   EXPECT_EQ(entry.GetText(), "/vms/a/a.rydk");
   EXPECT_FALSE(entry.get_editable());

   // Typing into it changes nothing; a new text from the program replaces the old.
   GdkEventKey key = {};
   key.type = GDK_KEY_PRESS;
   key.window = entry.get_window()->gobj();
   key.keyval = GDK_a;
   key.string = const_cast<gchar *>("a");
   key.length = 1;
   // Hands the event straight to the widget, so the test needs no keyboard focus.
   gtk_widget_event(GTK_WIDGET(entry.gobj()), reinterpret_cast<GdkEvent *>(&key));
   EXPECT_EQ(entry.GetText(), "/vms/a/a.rydk");
   entry.select_region(0, -1);
   int start = 0, end = 0;
   EXPECT_TRUE(entry.get_selection_bounds(start, end)) << "still selectable, to copy";
   entry.SetText("/vms/b/b.rydk");
   EXPECT_EQ(entry.GetText(), "/vms/b/b.rydk");
}

} // namespace
