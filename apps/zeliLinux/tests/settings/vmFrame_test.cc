/*
 * The page frames, rows and caption boxes on the test display: where
 * their parts go, their arguments by type name, and a frame's one child.
 */
#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/settings/vmFrame.h"

namespace {

// Three tests share a fixture that adds nothing to its base, and each builds its own widgets. The
// layout test puts two frames and a box on one page, shows it once and then reads the geometry GTK
// gave, so all the widgets must be in place before ShowIn. The argument test shows nothing: it
// reads properties and packing, and holds and releases its widgets itself. The last test expects
// the process to end, so its statement runs in a child process.
struct PageFrames : zelitest::PageWidgets {};
using zelitest::PositionIn;

bool IsBoldThroughout(GtkWidget *label)
{
   PangoAttrList *attrs = gtk_label_get_attributes(GTK_LABEL(label));
   if (attrs == nullptr) {
      return false;
   }
   PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
   PangoAttribute *weight = pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT);
   // The iterator stands on its first range, so only the weight in force at byte 0 is looked at.
   // Indexes and strlen both count bytes, and an end left open at Pango's maximum passes too. A
   // weight over bytes 0 to 3 of "Connection" fails, as 3 is less than 10.
   bool bold = weight != nullptr && reinterpret_cast<PangoAttrInt *>(weight)->value == 700 &&
               weight->start_index == 0 && weight->end_index >= strlen(gtk_label_get_text(GTK_LABEL(label)));
   pango_attr_iterator_destroy(it);
   return bold;
}

TEST_F(PageFrames, FramesIndentTheirRowsUnderABoldTitle)
{
   GtkWidget *page = gtk_vbox_new(FALSE, 10);
   GtkWidget *frame = VMConfigFrame_New("Device status", 6);
   VMConfigFrame *cf = VM_CONFIG_FRAME(frame);
   GtkWidget *check = gtk_check_button_new_with_label("Connected");
   VMConfigFrame_AddRow(cf, check);
   GtkWidget *caption = VmLabelBox_New("Device:", FALSE);
   GtkWidget *combo = gtk_combo_box_new_text();
   gtk_combo_box_append_text(GTK_COMBO_BOX(combo), "/dev/cdrom");
   gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
   VmLabelBox_SetWidget(VM_LABEL_BOX(caption), combo);
   VMConfigFrame_AddRowEx(cf, caption, FALSE);
   GtkWidget *browse = gtk_button_new_with_label("Browse...");
   // No row is named here: the button joins the row added last, beside the caption, so another row
   // added in between would change where it lands.
   VMConfigFrame_AppendToRow(cf, browse, FALSE, FALSE);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);

   GtkWidget *plain = VmFrame_New("XXX");
   // Changing the title before the bold check shows that the weight also covers a text longer than
   // the first one.
   VmFrame_SetTitle(VM_FRAME(plain), "Connection");
   GtkWidget *stacked = VmLabelBox_New("Use physical sound adapter:", TRUE);
   GtkWidget *entry = gtk_entry_new();
   VmLabelBox_SetWidget(VM_LABEL_BOX(stacked), entry);
   VmFrame_SetChild(VM_FRAME(plain), stacked);
   gtk_box_pack_start(GTK_BOX(page), plain, FALSE, FALSE, 0);

   GtkWidget *box = VMBox_New(12, 4);
   GtkWidget *note = gtk_label_new("The USB controller is enabled.");
   gtk_misc_set_alignment(GTK_MISC(note), 0.0, 0.5);
   VMBox_AddRow(VM_BOX(box), note);
   VMBox_AddRow(VM_BOX(box), gtk_check_button_new_with_label("Automatically connect new USB devices"));
   gtk_box_pack_start(GTK_BOX(page), box, FALSE, FALSE, 0);

   ShowIn(page, 360, -1);

   // Titles: bold, left, over a child indented by 20 pixels.
   for (GtkWidget *f : {frame, plain}) {
      GtkWidget *title = VM_FRAME(f)->title;
      EXPECT_TRUE(IsBoldThroughout(title)) << gtk_label_get_text(GTK_LABEL(title));
      EXPECT_EQ(title->allocation.x, f->allocation.x);
      int x, y;
      // The check button starts the first row, so its offset stands for the whole block of rows;
      // the other frame holds its child directly.
      PositionIn(f == frame ? check : stacked, f, &x, &y);
      EXPECT_EQ(x, 20);
      EXPECT_EQ(y, title->allocation.height + 10);
   }
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(VM_FRAME(plain)->title)), "Connection");

   // Rows: the frame's spacing between them and inside them; the second row as wide as it needs.
   int checkX, checkY, captionX, captionY, browseX, browseY;
   PositionIn(check, frame, &checkX, &checkY);
   PositionIn(caption, frame, &captionX, &captionY);
   PositionIn(browse, frame, &browseX, &browseY);
   EXPECT_EQ(captionY, checkY + check->allocation.height + 6);
   EXPECT_EQ(captionX, checkX);
   EXPECT_EQ(browseX, captionX + caption->allocation.width + 6);
   EXPECT_EQ(check->allocation.width, cf->rows->allocation.width);
   // The FALSE given to VMConfigFrame_AddRowEx keeps this row at its natural width, while the
   // first row is stretched. The 6 pixels between the two parts are not in the sum.
   EXPECT_LT(caption->allocation.width + browse->allocation.width, check->allocation.width);

   // Captions: beside their widget 10 pixels apart, or over it.
   GtkWidget *deviceLabel = VM_LABEL_BOX(caption)->caption;
   EXPECT_EQ(combo->allocation.x, deviceLabel->allocation.x + deviceLabel->allocation.width + 10);
   EXPECT_EQ(combo->allocation.y, deviceLabel->allocation.y);
   GtkWidget *adapterLabel = VM_LABEL_BOX(stacked)->caption;
   EXPECT_EQ(entry->allocation.x, adapterLabel->allocation.x);
   EXPECT_EQ(entry->allocation.y, adapterLabel->allocation.y + adapterLabel->allocation.height);
   EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(adapterLabel)), entry);

   // The box: its border around the rows on every side.
   int noteX, noteY;
   PositionIn(note, box, &noteX, &noteY);
   EXPECT_EQ(noteX, 12);
   EXPECT_EQ(noteY, 12);
   // The offsets above prove only the left and top borders; taking 12 twice from the width covers
   // the right one.
   EXPECT_EQ(VM_BOX(box)->rows->allocation.width, box->allocation.width - 24);
   uitest::Screenshot(window, "zeli-page-frames");
}

TEST_F(PageFrames, FrameArgumentsGoByTheirTypeNames)
{
   GtkWidget *frame = gtk_widget_new(VMConfigFrame_GetType(), "VMConfigFrame::space", 7, nullptr);
   // Turns the floating reference into one the test owns, so the frame stays valid after
   // gtk_widget_destroy until the final unref.
   g_object_ref_sink(frame);
   gint space = -1;
   g_object_get(frame, "VMConfigFrame::space", &space, nullptr);
   EXPECT_EQ(space, 7);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), gtk_label_new("a"));
   // Set while a row already exists, so the new spacing has to reach that row as well as the box
   // around the rows.
   g_object_set(frame, "space", 3, nullptr);
   GtkWidget *row = uitest::ChildrenOf(VM_CONFIG_FRAME(frame)->rows)[0];
   EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(row)), 3);
   EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(VM_CONFIG_FRAME(frame)->rows)), 3);
   EXPECT_STREQ(g_type_name(G_OBJECT_TYPE(frame)), "VMConfigFrame");
   EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(frame), VmFrame_GetType()));
   gtk_widget_destroy(frame);
   g_object_unref(frame);

   // A box made without its arguments still holds its rows; a border given later moves them.
   GtkWidget *box = gtk_widget_new(VMBox_GetType(), nullptr);
   g_object_ref_sink(box);
   EXPECT_EQ(VM_BOX(box)->rows->parent, VM_BOX(box)->outer);
   g_object_set(box, "VMBox::border", 5, "VMBox::space", 2, nullptr);
   gboolean expand, fill;
   guint padding;
   GtkPackType pack;
   gtk_box_query_child_packing(GTK_BOX(box), VM_BOX(box)->outer, &expand, &fill, &padding, &pack);
   EXPECT_EQ(padding, 5u);
   // A changed border must adjust the packing of the one outer child, not add another.
   EXPECT_EQ(uitest::ChildrenOf(box).size(), 1u);
   gint border = 0;
   g_object_get(box, "VMBox::border", &border, nullptr);
   EXPECT_EQ(border, 5);
   gtk_widget_destroy(box);
   g_object_unref(box);
}

TEST_F(PageFrames, AFrameHasOneChildOnly)
{
   // This style starts the test program afresh for the child instead of only forking, which
   // matters once GTK may have threads running.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // VMConfigFrame_New already fills the single child place with its rows, so one VmFrame_SetChild
   // is enough to fail, even with no row added.
   EXPECT_DEATH(
      {
         GtkWidget *frame = VMConfigFrame_New("Memory", 0);
         VmFrame_SetChild(VM_FRAME(frame), gtk_label_new("second"));
      },
      "ASSERT .*vmFrame");
}

} // namespace
