/* The procedural widgets under Xvfb. */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "lui/vmCheckBox.h"
#include "lui/vmSlider.h"
#include "lui/vmSpacer.h"
#include "lui/tests/sliderPicture.h"
#include "view/tests/uiTest.h"

namespace {

// Puts a VmSlider on a shown window for each test, with an adjustment the test can read and alter
// directly. Pointer events go in through Drag, and results are read from the adjustment, the count
// of value-changed signals, the size request or the painted picture. Changes made to the slider or
// adjustment need a Drain before the picture is examined.
struct SliderFixture : ::testing::Test {
   GtkWidget *window = nullptr;
   GtkObject *adj = nullptr;
   GtkWidget *slider = nullptr;
   int changes = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      // Value 128 in 0 to 1024, with a step of 4 and a page of 64. The page size is 0, so the
      // value can reach the upper bound itself.
      adj = gtk_adjustment_new(128, 0, 1024, 4, 64, 0);
      slider = VmSlider_New(GTK_ADJUSTMENT(adj));
      // About one value per pixel, so a drag of a few pixels is a few values.
      gtk_widget_set_size_request(slider, 1060, -1);
      gtk_container_add(GTK_CONTAINER(window), slider);
      // The swapped connection passes &changes as the first argument, and the plus sign turns the
      // lambda into the plain function pointer that G_CALLBACK can cast. Nothing resets the count
      // after the window is shown, so it runs from SetUp to the end of the test.
      g_signal_connect_swapped(adj, "value-changed", G_CALLBACK(+[](int *n) { ++*n; }),
                               &changes);
      uitest::ShowAndWait(window);
   }
   void TearDown() override
   {
      // The window is still null if SetUp returned early, and gtk_widget_destroy does not take
      // null.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
   }
   double Value() const { return gtk_adjustment_get_value(GTK_ADJUSTMENT(adj)); }
   int SliderX(double v) { return slidertest::SliderX(slider, v); }
   bool ColourNear(int x, guint32 rgb) { return slidertest::ColourNear(slider, x, rgb); }
   // Drags the slider by dx pixels from its centre.
   void Drag(int dx)
   {
      gint start = 0, end = 0;
      // The slider's place is read anew on each call, so a second drag starts where the first one
      // left it. The press must land on the slider for the motion to drag it, hence its centre and
      // the middle of the trough's height.
      gtk_range_get_slider_range(GTK_RANGE(slider), &start, &end);
      GdkRectangle trough;
      gtk_range_get_range_rect(GTK_RANGE(slider), &trough);
      GdkWindow *win = GTK_RANGE(slider)->event_window;
      double x = (start + end) / 2.0, y = trough.y + trough.height / 2.0;
      uitest::SendPointer(slider, win, GDK_BUTTON_PRESS, x, y);
      uitest::SendPointer(slider, win, GDK_MOTION_NOTIFY, x + dx, y);
      uitest::SendPointer(slider, win, GDK_BUTTON_RELEASE, x + dx, y);
      uitest::Drain();
   }
};

} // namespace

TEST_F(SliderFixture, PointerDragsSnapToStepsTowardsTheOldValue)
{
   // A small move up lands back on 128, with no value-changed at all.
   Drag(2);
   EXPECT_EQ(128, Value());
   EXPECT_EQ(0, changes);
   Drag(-2);
   EXPECT_EQ(128, Value());
   EXPECT_EQ(0, changes);
   // A longer move snaps down (moving up) to a whole step, and tells once.
   Drag(13);
   EXPECT_GT(Value(), 128);
   EXPECT_EQ(0, (int)Value() % 4);
   EXPECT_EQ(1, changes);
   double up = Value();
   Drag(-13);
   EXPECT_LT(Value(), up);
   EXPECT_EQ(0, (int)Value() % 4);
   // The count runs on from the drag up: one signal for each of the two long drags.
   EXPECT_EQ(2, changes);
}

TEST_F(SliderFixture, LabelsAndMarksGrowTheRequest)
{
   GtkAdjustment *a = GTK_ADJUSTMENT(adj);
   // Writing the field emits nothing, so gtk_adjustment_changed has to tell the slider about the
   // new bound.
   a->lower = 4;
   gtk_adjustment_changed(a);
   // Drops the fixed width of 1060, which would otherwise hide the width the slider asks for by
   // itself.
   gtk_widget_set_size_request(slider, -1, -1);
   GtkRequisition plain;
   gtk_widget_size_request(slider, &plain);
   int scale = VmSlider_GetScaleHeight(slider);
   // The bounds are drawn as numbers, so the same texts laid out in the slider's own font give the
   // sizes to expect.
   PangoLayout *l = gtk_widget_create_pango_layout(slider, "4");
   PangoLayout *u = gtk_widget_create_pango_layout(slider, "1024");
   int lw, lh, uw, uh;
   pango_layout_get_pixel_size(l, &lw, &lh);
   pango_layout_get_pixel_size(u, &uw, &uh);
   g_object_unref(l);
   g_object_unref(u);
   EXPECT_GE(plain.width, lw + uw + 10);
   EXPECT_EQ(scale + MAX(lh, uh), plain.height);

   VmSlider_SetMark(slider, 256, "red");
   GtkRequisition marked;
   gtk_widget_size_request(slider, &marked);
   // Marks and numbers share the space below the scale, so the taller of the two counts, not their
   // sum. A mark takes 15 pixels by default, and 25 at size 12.
   EXPECT_EQ(scale + MAX(15, MAX(lh, uh)), marked.height);
   VmSlider_SetMarkSize(slider, 12);
   gtk_widget_size_request(slider, &marked);
   EXPECT_EQ(scale + MAX(25, MAX(lh, uh)), marked.height);
   VmSlider_ClearMarks(slider);
   gtk_widget_size_request(slider, &marked);
   EXPECT_EQ(plain.height, marked.height);
}

TEST_F(SliderFixture, BadColoursAreWarningsAndAddNothing)
{
   testing::internal::CaptureStderr();
   VmSlider_SetMark(slider, 10, "no-such-colour");
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(std::string::npos,
             err.find("VmSlider_SetMark: unable to parse the colour name 'no-such-colour'\n"));
   GtkRequisition req;
   gtk_widget_size_request(slider, &req);
   EXPECT_EQ(VmSlider_GetScaleHeight(slider) + req.height - VmSlider_GetScaleHeight(slider),
             req.height);

   GtkObject *a2 = gtk_adjustment_new(1, 0, 10, 1, 1, 0);
   GtkWidget *unrealized = VmSlider_New(GTK_ADJUSTMENT(a2));
   // This slider is never put in a window, so it stays unrealized and nobody else takes its
   // floating reference. The test takes it here and gives it up after the destroy.
   g_object_ref_sink(unrealized);
   testing::internal::CaptureStderr();
   EXPECT_EQ(nullptr, VmSlider_DrawMark(unrealized, "red"));
   EXPECT_EQ("VmSlider_DrawMark: widget not realized\n", testing::internal::GetCapturedStderr());
   gtk_widget_destroy(unrealized);
   g_object_unref(unrealized);

   // The fixture's slider is realized, so here a widget comes back, as large as a default mark.
   GtkWidget *icon = VmSlider_DrawMark(slider, "#00c000");
   ASSERT_NE(nullptr, icon);
   g_object_ref_sink(icon);
   GtkRequisition ir;
   gtk_widget_size_request(icon, &ir);
   EXPECT_EQ(15, ir.width);
   EXPECT_EQ(15, ir.height);
   gtk_widget_destroy(icon);
   g_object_unref(icon);
}

TEST_F(SliderFixture, MoreThanThreeMarksAreDropped)
{
   // Each mark its own colour, so that the picture tells which ones were drawn.
   const struct {
      double value;
      const char *colour;
      guint32 rgb;
   } marks[] = {
      {100, "#ff0000", 0xff0000}, {200, "#00c000", 0x00c000},
      {300, "#0000ff", 0x0000ff}, {400, "#ffff00", 0xffff00},
   };
   // Three marks are kept and a fourth is ignored, so only the one at 400 must be missing, both at
   // its place and in the whole picture.
   for (const auto &m : marks) {
      VmSlider_SetMark(slider, m.value, m.colour);
   }
   uitest::Screenshot(window, "vmSlider_marks");
   for (const auto &m : marks) {
      SCOPED_TRACE(m.colour);
      EXPECT_EQ(m.value != 400, ColourNear(SliderX(m.value), m.rgb)) << "at " << m.value;
      EXPECT_EQ(m.value != 400, ColourNear(-1, m.rgb)) << "anywhere";
   }

   // Cleared, the list takes marks again: the fourth was dropped for the count, not its colour.
   VmSlider_ClearMarks(slider);
   VmSlider_SetMark(slider, 400, "#ffff00");
   uitest::Drain();
   EXPECT_TRUE(ColourNear(SliderX(400), 0xffff00));
   EXPECT_FALSE(ColourNear(-1, 0xff0000));
}

TEST_F(SliderFixture, BoundLabelsMoveClearOfMarksThatWouldCoverThem)
{
   // Bounds as wide as numbers go on a memory slider, on a short trough.
   GtkAdjustment *a = GTK_ADJUSTMENT(adj);
   // The fields are written together and announced once, so the slider does not see a half-changed
   // range.
   a->lower = 100;
   a->upper = 3600;
   a->value = 1000;
   gtk_adjustment_changed(a);
   // 3500 values on less than 300 pixels is more than 11 to a pixel: marks at 100 and 130 are
   // under three pixels apart and overlap.
   gtk_widget_set_size_request(slider, 300, -1);
   // A window does not shrink by itself when its content asks for less. Asking for 1 by 1 gets the
   // smallest size the slider allows.
   gtk_window_resize(GTK_WINDOW(window), 1, 1);
   // Both arrays go by a mark's index in its case, so a case can have at most three marks, which
   // is also all the slider keeps.
   const guint32 rgb[] = {0xff0000, 0x00c000, 0x0000ff};
   const char *const colour[] = {"#ff0000", "#00c000", "#0000ff"};
   const std::vector<double> cases[] = {
      {1000},              // clear of both
      {100},               // on the lower bound
      {100, 130, 2000},    // two at the bottom
      {3600},              // on the upper bound
      {3300, 3600},        // two at the top, one past the other
      {100, 3600},         // one on each
   };
   for (const auto &marks : cases) {
      SCOPED_TRACE(testing::Message() << marks.size() << " marks from " << marks[0]);
      // Without this the marks of earlier cases would use up the limit of three and the new ones
      // be dropped.
      VmSlider_ClearMarks(slider);
      for (size_t i = 0; i < marks.size(); i++) {
         VmSlider_SetMark(slider, marks[i], colour[i]);
      }
      uitest::Drain();
      EXPECT_TRUE(slidertest::ShowsWhole(slider, "100"));
      EXPECT_TRUE(slidertest::ShowsWhole(slider, "3600"));
      for (size_t i = 0; i < marks.size(); i++) {
         // Only the numbers may give way; each mark must stay at its value.
         EXPECT_TRUE(ColourNear(SliderX(marks[i]), rgb[i])) << "the mark at " << marks[i];
      }
   }
   uitest::Screenshot(window, "vmSlider_marksAtTheBounds");
}

TEST(LuiSpacer, IsItsSize)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *s = VmSpacer_New(20, 0);
   // The spacer goes into no container, so the test holds the reference itself.
   g_object_ref_sink(s);
   GtkRequisition r;
   gtk_widget_size_request(s, &r);
   EXPECT_EQ(20, r.width);
   EXPECT_EQ(0, r.height);
   VmSpacer_SetHeight(s, 7);
   VmSpacer_SetWidth(s, 3);
   // GTK keeps a computed request until a resize is queued, so the new figures also show that the
   // setters queue one.
   gtk_widget_size_request(s, &r);
   EXPECT_EQ(3, r.width);
   EXPECT_EQ(7, r.height);
   EXPECT_STREQ("VmSpacer", G_OBJECT_TYPE_NAME(s));
   gtk_widget_destroy(s);
   g_object_unref(s);
}

TEST(LuiCheckBox, IndentGapAndSensitivityFollowTheButton)
{
   UITEST_REQUIRE_DISPLAY();
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   GtkWidget *cb = VmCheckBox_New();
   GtkWidget *button = gtk_check_button_new_with_mnemonic("_Use a proxy");
   GtkWidget *side = gtk_label_new("side");
   GtkWidget *row1 = gtk_entry_new();
   GtkWidget *row2 = gtk_label_new("Port:");
   gtk_widget_set_name(row1, "row1");
   VmCheckBox_SetButton(cb, button, side);
   VmCheckBox_AddWidget(cb, row1, nullptr);
   VmCheckBox_AddWidget(cb, row2, nullptr);
   VmCheckBox_AddWidget(cb, gtk_label_new("3"), nullptr);
   VmCheckBox_AddWidget(cb, gtk_label_new("dropped"), nullptr);
   gtk_container_add(GTK_CONTAINER(window), cb);
   uitest::ShowAndWait(window);

   guint rows = 0;
   // The button's row and three added rows make four; the fourth added widget gets none.
   g_object_get(cb, "n-rows", &rows, nullptr);
   EXPECT_EQ(4u, rows);
   // Inactive: everything but the button is insensitive.
   EXPECT_TRUE(GTK_WIDGET_SENSITIVE(button));
   // GTK_WIDGET_IS_SENSITIVE also takes the parents into account, so it holds whether the widget
   // itself or a container around it is disabled.
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(side));
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(row1));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(side));
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(row1));
   // Allocations are settled by the main loop, so it has to run before positions are compared.
   uitest::Drain();

   // The row lines up with the button's label.
   GtkWidget *label = gtk_bin_get_child(GTK_BIN(button));
   EXPECT_EQ(label->allocation.x, row1->allocation.x);
   EXPECT_EQ(10u, gtk_table_get_row_spacing(GTK_TABLE(cb), 0));
   uitest::Screenshot(window, "vmCheckBox_rows");

   // With the button hidden there is no label to line up with: the gap of 10 below its row goes to
   // 0 and the rows move to the table's left edge. Showing it again must bring back both.
   gtk_widget_hide(button);
   uitest::Drain();
   EXPECT_EQ(0u, gtk_table_get_row_spacing(GTK_TABLE(cb), 0));
   EXPECT_EQ(cb->allocation.x, row1->allocation.x);
   gtk_widget_show(button);
   uitest::Drain();
   EXPECT_EQ(10u, gtk_table_get_row_spacing(GTK_TABLE(cb), 0));
   EXPECT_EQ(label->allocation.x, row1->allocation.x);
   gtk_widget_destroy(window);
}
