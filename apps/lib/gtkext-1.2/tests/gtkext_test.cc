/* The procedural GTK helpers under Xvfb. */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtkext-1.2/gtkext-1.2.h"
#include "view/tests/uiTest.h"

// Runs the helpers on real widgets and checks what GTK then reports: sizes, child order, row data,
// entry text, visibility and object lifetime. Every test begins with UITEST_REQUIRE_DISPLAY,
// because widgets can't be made without a display. Where a test sinks a widget's floating
// reference it owns that reference, so the widget is first destroyed and then unreferenced. Events
// and clicks are delivered directly, and only the delayed unreference needs the main loop to be
// pumped.
TEST(GtkExt, TextWidths)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *label = gtk_label_new("");
   g_object_ref_sink(label);
   EXPECT_EQ(0, GtkExt_GetMaxCharWidth(label, ""));
   // The widest character counts, not the sum, so adding "i" to "W" changes nothing.
   int w = GtkExt_GetMaxCharWidth(label, "iW");
   EXPECT_EQ(GtkExt_GetMaxCharWidth(label, "W"), w);
   EXPECT_GT(w, GtkExt_GetMaxCharWidth(label, "i"));
   EXPECT_GT(GtkExt_GetMaxDigitWidth(label), 0);
   GtkRequisition req;
   gtk_widget_size_request(label, &req);
   // Repeats the helper's formula with a point as the only separator. It holds in another locale
   // too as long as no separator there is wider than the widest character of this string.
   EXPECT_EQ(4 * GtkExt_GetMaxCharWidth(label, ".0123456789") + req.width - 22,
             GtkExt_GetNumericEntryWidth(label, 4));
   gtk_widget_destroy(label);
   g_object_unref(label);
}

TEST(GtkExt, BoxPackingNextToASibling)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *box = gtk_hbox_new(FALSE, 0);
   g_object_ref_sink(box);
   GtkWidget *a = gtk_label_new("a"), *b = gtk_label_new("b"), *c = gtk_label_new("c"),
             *d = gtk_label_new("d"), *e = gtk_label_new("e");
   gtk_box_pack_start(GTK_BOX(box), a, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
   // Starting from a, b, this gives a, c, b. Packing d before a makes it d, a, c, b, and e, having
   // no sibling, stays at the end.
   GtkExt_BoxPackAfter(GTK_BOX(box), c, a, FALSE, FALSE, 0);
   GtkExt_BoxPackBefore(GTK_BOX(box), d, a, FALSE, FALSE, 0);
   GtkExt_BoxPackAfter(GTK_BOX(box), e, nullptr, FALSE, FALSE, 0);
   EXPECT_EQ((std::vector<GtkWidget *>{d, a, c, b, e}), uitest::ChildrenOf(box));
   gtk_widget_destroy(box);
   g_object_unref(box);
}

TEST(GtkExt, ListRowsByData)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *list = gtk_clist_new(1);
   g_object_ref_sink(list);
   const gchar *row[] = {"x"};
   for (const char *data : {"one", "two", "three"}) {
      int r = gtk_clist_append(GTK_CLIST(list), (gchar **)row);
      // Duplicated on the heap because GtkExt_CListFreeRowData passes each pointer to g_free,
      // which a string literal wouldn't survive.
      gtk_clist_set_row_data(GTK_CLIST(list), r, g_strdup(data));
   }
   gtk_clist_append(GTK_CLIST(list), (gchar **)row);   // no data
   EXPECT_EQ(1, GtkExt_CListFindRowByData(GTK_CLIST(list), "two"));
   // This search runs through all four rows, so it also shows that the row without data is passed
   // over and not compared.
   EXPECT_EQ(-1, GtkExt_CListFindRowByData(GTK_CLIST(list), "four"));
   EXPECT_EQ(-1, GtkExt_CListFindRowByData(GTK_CLIST(list), nullptr));
   GtkExt_CListSetFocusRow(GTK_CLIST(list), 2);
   EXPECT_EQ(2, GTK_CLIST(list)->focus_row);
   // The list has rows 0 to 3, so 9 is refused and the focus stays on 2.
   GtkExt_CListSetFocusRow(GTK_CLIST(list), 9);
   EXPECT_EQ(2, GTK_CLIST(list)->focus_row);
   GtkExt_CListFreeRowData(GTK_CLIST(list));
   // The pointer must be cleared as well as freed, or the list would keep a dangling one.
   EXPECT_EQ(nullptr, gtk_clist_get_row_data(GTK_CLIST(list), 0));
   gtk_widget_destroy(list);
   g_object_unref(list);
}

TEST(GtkExt, ComboKeepsTextWhereItsRulesAllow)
{
   UITEST_REQUIRE_DISPLAY();
   struct Case {
      const char *text;
      gboolean inList, okIfEmpty, caseSensitive;
      const char *expected;   // the entry after the call
   } cases[] = {
      {"Other", FALSE, FALSE, TRUE, "Other"},   // free text stays
      {"beta", TRUE, FALSE, FALSE, "Beta"},     // in the list (the combo shows its spelling)
      {"beta", TRUE, FALSE, TRUE, "Alpha"},     // not in it when case counts
      {"", FALSE, FALSE, TRUE, "Alpha"},        // empty not allowed
      {"", FALSE, TRUE, TRUE, ""},              // empty allowed
   };
   // Each case gets a new combo, so no text or rule carries over. In the third, "beta" differs
   // from "Beta" with case counting, the text isn't put back, and the entry is left with the first
   // string, "Alpha".
   for (const Case &c : cases) {
      GtkWidget *combo = gtk_combo_new();
      g_object_ref_sink(combo);
      // The rules and the text must be in place before the strings are set, since the helper reads
      // them from the combo at that moment.
      gtk_combo_set_value_in_list(GTK_COMBO(combo), c.inList, c.okIfEmpty);
      gtk_combo_set_case_sensitive(GTK_COMBO(combo), c.caseSensitive);
      gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), c.text);
      GList *strings = g_list_append(g_list_append(nullptr, (gpointer) "Alpha"), (gpointer) "Beta");
      GtkExt_ComboSetStrings(GTK_COMBO(combo), strings);
      EXPECT_STREQ(c.expected, gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(combo)->entry))) << c.text;
      // Two items, not more, show that the list was replaced and not added to.
      EXPECT_EQ(2u, g_list_length(GTK_LIST(GTK_COMBO(combo)->list)->children));
      // A null list takes the early path that only empties the popdown.
      GtkExt_ComboSetStrings(GTK_COMBO(combo), nullptr);
      EXPECT_EQ(0u, g_list_length(GTK_LIST(GTK_COMBO(combo)->list)->children));
      // Frees only the list nodes, as the strings are literals.
      g_list_free(strings);
      gtk_widget_destroy(combo);
      g_object_unref(combo);
   }
}

TEST(GtkExt, DeleteHandlersAndDelayedUnref)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *blocked = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   GtkWidget *hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   GtkExt_BlockDelete(blocked);
   GtkExt_HideOnDelete(hidden);
   gtk_widget_show(blocked);
   gtk_widget_show(hidden);
   GdkEvent *ev = gdk_event_new(GDK_DELETE);
   // gdk_event_free releases the event's window, so the event needs a reference of its own.
   ev->any.window = GDK_WINDOW(g_object_ref(blocked->window));
   // A true result means that the handler consumed the event, so the default destruction doesn't
   // follow.
   EXPECT_TRUE(gtk_widget_event(blocked, ev));
   gdk_event_free(ev);
   ev = gdk_event_new(GDK_DELETE);
   ev->any.window = GDK_WINDOW(g_object_ref(hidden->window));
   gtk_widget_event(hidden, ev);
   gdk_event_free(ev);
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(blocked));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(hidden));
   gtk_widget_destroy(blocked);
   gtk_widget_destroy(hidden);

   GObject *obj = G_OBJECT(gtk_adjustment_new(0, 0, 1, 1, 1, 0));
   // Leaves exactly one owned reference, which GtkExt_UnrefLater takes over. Its release is
   // therefore the last one and triggers the weak notification.
   g_object_ref_sink(obj);
   bool gone = false;
   g_object_weak_ref(obj, [](gpointer data, GObject *) { *(bool *)data = true; }, &gone);
   GtkExt_UnrefLater(obj, 1);
   // Timeouts run only from the main loop, so the object is still alive here however much time has
   // passed.
   EXPECT_FALSE(gone);
   EXPECT_TRUE(uitest::PumpUntil([&] { return gone; }));
}

TEST(GtkExt, LabelledButtonCallsBackAndPacks)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *box = gtk_vbox_new(FALSE, 0);
   g_object_ref_sink(box);
   int clicks = 0;
   // The lambda captures nothing and so converts to the plain function pointer the helper takes.
   // The counter reaches it through data.
   GtkWidget *b = GtkExt_ButtonNewWithLabel("Go", GTK_BOX(box),
                                            [](gpointer d) { ++*(int *)d; }, &clicks);
   EXPECT_EQ(box, gtk_widget_get_parent(b));
   // Emits "clicked" synchronously, so the count can be checked at once.
   gtk_button_clicked(GTK_BUTTON(b));
   EXPECT_EQ(1, clicks);
   EXPECT_STREQ("Go", gtk_button_get_label(GTK_BUTTON(b)));
   gtk_widget_destroy(box);
   g_object_unref(box);
}

TEST(GtkExt, PixmapsFromXpmDataAndFiles)
{
   UITEST_REQUIRE_DISPLAY();
   // The header gives width 3, height 2, two colours and one character per pixel. The size checks
   // below expect those 3 by 2 pixels.
   static const char *xpm[] = {"3 2 2 1", ". c #ff0000", "  c None", ". .", " . "};
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_widget_realize(window);
   GtkWidget *img = GtkExt_PixmapNewFromData(window, (char **)xpm);
   ASSERT_NE(nullptr, img);
   g_object_ref_sink(img);
   GtkRequisition req;
   gtk_widget_size_request(img, &req);
   EXPECT_EQ(3, req.width);
   EXPECT_EQ(2, req.height);
   gtk_widget_destroy(img);
   g_object_unref(img);

   // A writable array, because mkdtemp replaces the X characters in place.
   char tmpl[] = "/tmp/gtkextXpmXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(tmpl));
   std::string file = std::string(tmpl) + "/icon.xpm";
   FILE *f = fopen(file.c_str(), "w");
   ASSERT_NE(nullptr, f);
   // The same picture as above in the C source form that XPM files use.
   fputs("/* XPM */\nstatic char *icon[] = {\n\"3 2 2 1\",\n\". c #ff0000\",\n\"  c None\",\n"
         "\". .\",\n\" . \"};\n", f);
   fclose(f);
   GdkPixmap *pixmap = nullptr;
   GdkBitmap *mask = nullptr;
   EXPECT_NE(nullptr, GtkExt_CreatePixmapFromFile(window, file.c_str(), &pixmap, &mask));
   ASSERT_NE(nullptr, pixmap);
   EXPECT_NE(nullptr, mask);   // "None" makes a mask
   // Unlike the PixmapNew functions, this one leaves both references with the caller.
   g_object_unref(pixmap);
   g_object_unref(mask);
   GtkWidget *fromFile = GtkExt_PixmapNewFromFile(window, file.c_str());
   EXPECT_NE(nullptr, fromFile);
   gtk_widget_destroy(fromFile);
   // The directory exists but the file doesn't, so the load fails and the null pixmap must come
   // back as a null widget.
   EXPECT_EQ(nullptr, GtkExt_PixmapNewFromFile(window, (std::string(tmpl) + "/none.xpm").c_str()));
   gtk_widget_destroy(window);
   (void)system((std::string("rm -rf ") + tmpl).c_str());
}
