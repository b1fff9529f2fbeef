/* The memory control under Xvfb. */
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>

#include "lui/memCtl.h"
#include "lui/tests/sliderPicture.h"
#include "view/tests/uiTest.h"

namespace memctltest {

/* An event box without a visible window gets its events on an input-only child window. */
GdkWindow *InputWindow(Gtk::EventBox &box)
{
   // GDK finds the box's window through the window tree: without a visible window, w->window is
   // the parent's, which sibling widgets may share. The user data GTK sets on a window names the
   // widget that gets its events, so the child whose owner is this box is the one. The list
   // belongs to GDK and must not be freed.
   GtkWidget *w = GTK_WIDGET(box.gobj());
   for (GList *l = gdk_window_peek_children(w->window); l != nullptr; l = l->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
      if (owner == w) {
         return GDK_WINDOW(l->data);
      }
   }
   // Null is also the answer while the box is unrealized, so callers show the window first.
   return nullptr;
}

// Each test gets a new window and control; changes counts value-changed signals of the control's
// adjustment since the test began or last reset it.
struct MemCtlTest : ::testing::Test {
   Gtk::Window *window = nullptr;
   lui::MemCtl *ctl = nullptr;
   int changes = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window = new Gtk::Window;
      window->set_title("Memory");
      window->set_border_width(10);
      // The managed control belongs to the window once added, so deleting the window in TearDown
      // deletes it too. If SetUp returns before this, window is still null and the delete does
      // nothing.
      ctl = Gtk::manage(new lui::MemCtl);
      ctl->show();
      window->add(*ctl);
      ctl->GetAdjustment().signal_value_changed().connect([this] { changes++; });
   }

   void TearDown() override { delete window; }

   void Show() { uitest::ShowAndWait(GTK_WIDGET(window->gobj())); }

   std::string Value(lui::MemCtl::Mark m) { return ctl->GetLegendValue(m).get_text(); }

   // Sends a press and a release at the same spot of the icon's input window, as a click. Needs
   // Show() first, since that window exists only once the box is realized.
   void ClickIcon(lui::MemCtl::Mark m)
   {
      Gtk::EventBox &box = ctl->GetLegendIcon(m);
      GdkWindow *input = InputWindow(box);
      uitest::SendPointer(GTK_WIDGET(box.gobj()), input, GDK_BUTTON_PRESS, 2, 2);
      uitest::SendPointer(GTK_WIDGET(box.gobj()), input, GDK_BUTTON_RELEASE, 2, 2);
   }
};

// -1 passes through unrounded. Other values drop to a multiple of four, but not below four: 130
// gives 128, 1023 gives 1020, and 0 gives 4.
TEST(MemCtlAlign, RoundsDownToMultiplesOfFourWithFloorFour)
{
   const int cases[][2] = {{-1, -1}, {0, 4}, {2, 4}, {3, 4}, {4, 4}, {7, 4},
                           {130, 128}, {250, 248}, {1000, 1000}, {1023, 1020}};
   for (const auto &c : cases) {
      EXPECT_EQ(c[1], lui::MemCtl::AlignValue(c[0])) << c[0];
   }
}

TEST_F(MemCtlTest, StartsWithoutFiguresAndTakesThemFromSetRange)
{
   Gtk::Adjustment &adj = ctl->GetAdjustment();
   for (int m = 0; m < lui::MemCtl::NUM_MARKS; m++) {
      EXPECT_EQ("XXX", Value(lui::MemCtl::Mark(m)));
   }
   EXPECT_EQ(0, adj.get_lower());
   EXPECT_EQ(1024, adj.get_upper());
   EXPECT_EQ(128, ctl->GetValue());

   // In the first row 130 and 250 are shown aligned, as 128 and 248. A cap of 512 lowers both the
   // top and the marks above it, even a guest minimum of 700. With -1 for every limit, the text is
   // "Unlimited" and the top INT_MAX. An upper limit of 3602 is itself aligned, to 3600.
   const struct {
      int guestMin, maxRec, upper, cap, rec;
      const char *min, *recText, *max;
      double lower, top;
   } cases[] = {
      {130, 1000, 3600, -1, 250, "128MB", "248MB", "1000MB", 4, 3600},
      {130, 1000, 3600, 512, 250, "128MB", "248MB", "512MB", 4, 512},
      {2, -1, -1, -1, 250, "4MB", "248MB", "Unlimited", 4, INT_MAX},
      {700, 1000, 3600, 512, 600, "512MB", "512MB", "512MB", 4, 512},
      // A guest that could use more than a VM may have: the most recommended is the top.
      {130, 21588, 3600, -1, 256, "128MB", "256MB", "3600MB", 4, 3600},
      {130, 21588, 3602, -1, 256, "128MB", "256MB", "3600MB", 4, 3600},
      {130, 21588, -1, -1, 256, "128MB", "256MB", "21588MB", 4, INT_MAX},
   };
   // One control takes all the rows in turn, so a limit left over from an earlier row, such as the
   // cap of 512, would show up in the next.
   for (const auto &c : cases) {
      ctl->SetRange(c.guestMin, c.maxRec, 8192, c.upper, c.cap, c.rec, 50);
      EXPECT_EQ(c.min, Value(lui::MemCtl::MARK_GUEST_MIN)) << c.guestMin;
      EXPECT_EQ(c.recText, Value(lui::MemCtl::MARK_RECOMMENDED)) << c.rec;
      EXPECT_EQ(c.max, Value(lui::MemCtl::MARK_MAX_RECOMMENDED)) << c.maxRec;
      EXPECT_EQ(c.lower, adj.get_lower());
      EXPECT_EQ(c.top, adj.get_upper());
      EXPECT_EQ(128, ctl->GetValue());   // SetRange leaves the value alone
   }
}

TEST_F(MemCtlTest, LegendIconsSetTheirRecommendationOnClick)
{
   ctl->SetRange(130, 1000, 8192, 3600, -1, 250, 50);
   // Starts away from every mark, and the clicks go 512, 248, 128, 1000, so each one is a real
   // change and must signal exactly once.
   ctl->SetValue(512);
   Show();
   for (int m = 0; m < lui::MemCtl::NUM_MARKS; m++) {
      EXPECT_NE(nullptr, ctl->GetLegendIcon(lui::MemCtl::Mark(m)).get_child()) << m;
   }
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "Memory control");

   const struct {
      lui::MemCtl::Mark mark;
      int value;
   } clicks[] = {
      {lui::MemCtl::MARK_RECOMMENDED, 248},
      {lui::MemCtl::MARK_GUEST_MIN, 128},
      {lui::MemCtl::MARK_MAX_RECOMMENDED, 1000},
   };
   for (const auto &c : clicks) {
      changes = 0;
      ClickIcon(c.mark);
      // The control, its spin button and its slider must agree after a click, and keeping them in
      // step must not signal a second time.
      EXPECT_EQ(c.value, ctl->GetValue()) << c.mark;
      EXPECT_EQ(c.value, ctl->GetSpinButton().get_value_as_int());
      EXPECT_EQ(c.value, gtk_range_get_value(GTK_RANGE(ctl->GetSlider())));
      EXPECT_EQ(1, changes);
   }

   // "Unlimited" is no size to jump to.
   ctl->SetRange(130, -1, 8192, 3600, -1, 250, 50);
   // Reset after SetRange, so that only the click is counted. The value is still 1000 from the
   // last click above.
   changes = 0;
   ClickIcon(lui::MemCtl::MARK_MAX_RECOMMENDED);
   EXPECT_EQ(1000, ctl->GetValue());
   EXPECT_EQ(0, changes);
}

TEST_F(MemCtlTest, BoundNumbersStayWholeWhereMarksMeetThem)
{
   const struct {
      int guestMin, maxRec, upper, rec;
   } cases[] = {
      {130, 1000, 3600, 250},     // no mark near either end
      {64, 21588, 3600, 256},     // the most recommended stops at the top
      {130, 3560, 3600, 250},     // just short of it
      {2, 1000, 3600, 64},        // the lowest two at the bottom
      {2, 21588, 3600, 3400},     // at both ends, two at the top
   };
   Show();
   GtkWidget *slider = ctl->GetSlider();
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.guestMin << " " << c.rec << " " << c.maxRec);
      ctl->SetRange(c.guestMin, c.maxRec, 8192, c.upper, -1, c.rec, 50);
      // The new range has to be painted before the picture is examined.
      uitest::Drain();
      EXPECT_TRUE(slidertest::ShowsWhole(slider, "4"));
      EXPECT_TRUE(slidertest::ShowsWhole(slider, "3600"));
      // The marks still point at their values: "Yellow", "Green" and "Blue".
      const struct {
         // The top mark is looked for no further than the upper bound: with 21588 and 3600 the
         // blue one is expected at 3600.
         int value;
         guint32 rgb;
      } marks[] = {{c.guestMin, 0xffff00}, {c.rec, 0x008000}, {std::min(c.maxRec, c.upper), 0x0000ff}};
      for (const auto &m : marks) {
         EXPECT_TRUE(slidertest::ColourNear(slider, slidertest::SliderX(slider, m.value), m.rgb)) << m.value;
      }
   }
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "Memory control, marks at both ends");
}

TEST_F(MemCtlTest, FirstEntryOfAnIconShowsTheHandCursorOnce)
{
   Show();
   Gtk::EventBox &box = ctl->GetLegendIcon(lui::MemCtl::MARK_RECOMMENDED);
   GdkWindow *input = InputWindow(box);
   ASSERT_NE(nullptr, input);
   auto enter = [&] {
      GdkEvent *ev = gdk_event_new(GDK_ENTER_NOTIFY);
      // Freeing the event drops a reference to its window, so the event needs one of its own.
      // gtk_widget_event runs the handlers directly, and the cursor can be checked as soon as
      // enter() returns.
      ev->crossing.window = GDK_WINDOW(g_object_ref(input));
      ev->crossing.send_event = TRUE;
      ev->crossing.detail = GDK_NOTIFY_VIRTUAL;
      gtk_widget_event(GTK_WIDGET(box.gobj()), ev);
      gdk_event_free(ev);
   };
   ASSERT_EQ(nullptr, gdk_window_get_cursor(input));
   enter();
   GdkCursor *cursor = gdk_window_get_cursor(input);
   ASSERT_NE(nullptr, cursor);
   EXPECT_EQ(GDK_HAND2, gdk_cursor_get_cursor_type(cursor));
   // With the cursor taken away by hand, a handler that still ran on the second entry would put it
   // back and be noticed.
   gdk_window_set_cursor(input, nullptr);
   enter();
   EXPECT_EQ(nullptr, gdk_window_get_cursor(input));
}

} // namespace memctltest
