#include "view/ovBox.h"
#include "viewTest.h"

#include <memory>
#include <vector>

namespace {

const int drawerOverH = 40;
const int drawerUnderH = 120;

/* A window at the screen's corner whose drawer has a 40-pixel over part
 * (with an entry) above a 120-pixel under part (with an entry). */
class DrawerTest : public viewtest::ViewTest {
protected:
   void SetUp() override
   {
      viewtest::ViewTest::SetUp();
      if (IsSkipped()) {
         return;
      }
      w.reset(new Widgets());
      drawerWidget = ViewAutoDrawer_New();
      drawer = VIEW_AUTO_DRAWER(drawerWidget);
      w->over.set_size_request(300, drawerOverH);
      w->over.add(w->overEntry);
      w->under.set_size_request(300, drawerUnderH);
      w->under.add(w->underEntry);
      ViewOvBox_SetOver(VIEW_OV_BOX(drawer), GTK_WIDGET(w->over.gobj()));
      ViewOvBox_SetUnder(VIEW_OV_BOX(drawer), GTK_WIDGET(w->under.gobj()));
      ViewAutoDrawer_SetSlideDelay(drawer, 20);
      ViewAutoDrawer_SetSpeed(drawer, 5, 0.25);
      ViewAutoDrawer_SetOverlapPixels(drawer, 0);
      ViewAutoDrawer_SetNoOverlapPixels(drawer, 1);
      gtk_container_add(GTK_CONTAINER(w->window.gobj()), drawerWidget);
      ASSERT_TRUE(viewtest::ShowAndWait(w->window));
      // The window focused the first entry, the over part's.
      w->underEntry.grab_focus();
   }
   void TearDown() override
   {
      if (drawerWidget != nullptr) {
         w->window.hide();
         gtk_container_remove(GTK_CONTAINER(w->window.gobj()), drawerWidget);
      }
   }

   // Where a child's origin is in the drawer.
   int YIn(Gtk::Widget &child)
   {
      int x, y;
      gtk_widget_translate_coordinates(GTK_WIDGET(child.gobj()), drawerWidget, 0, 0, &x, &y);
      return y;
   }

   /*
    * The pointer crossing the edge of the over part's window, as the server
    * reports it.  Synthesized: a real pointer is shared by every test that
    * runs on the display at the same time.
    */
   void Cross(GdkEventType type, GdkNotifyType detail)
   {
      GdkWindow *overWin = gtk_widget_get_parent_window(GTK_WIDGET(w->over.gobj()));
      GdkEvent *ev = gdk_event_new(type);
      ev->crossing.window = GDK_WINDOW(g_object_ref(overWin));
      ev->crossing.send_event = TRUE;
      ev->crossing.time = GDK_CURRENT_TIME;
      ev->crossing.x = 150;
      ev->crossing.y = 0;
      ev->crossing.mode = GDK_CROSSING_NORMAL;
      ev->crossing.detail = detail;
      gtk_main_do_event(ev);
      gdk_event_free(ev);
   }

   double Fraction() { return ViewOvBox_GetFraction(VIEW_OV_BOX(drawer)); }

   // Pumps until the fraction reaches goal; the values seen on the way.
   std::vector<double> SlideTo(double goal)
   {
      std::vector<double> seen;
      viewtest::PumpUntil([&] {
         double f = Fraction();
         if (seen.empty() || seen.back() != f) {
            seen.push_back(f);
         }
         return f == goal;
      });
      return seen;
   }

   // Made once GTK runs (the fixture exists before SetUp skips).
   struct Widgets {
      Gtk::Window window;
      Gtk::EventBox over, under;
      Gtk::Entry overEntry, underEntry;
   };
   std::unique_ptr<Widgets> w;
   GtkWidget *drawerWidget = nullptr;
   ViewAutoDrawer *drawer = nullptr;
};

bool Monotonic(const std::vector<double> &v, bool rising)
{
   for (size_t i = 1; i < v.size(); i++) {
      if (rising ? v[i] <= v[i - 1] : v[i] >= v[i - 1]) {
         return false;
      }
   }
   return true;
}

TEST_F(DrawerTest, InactiveIsAColumnActiveHidesAllButTheStrip)
{
   EXPECT_FALSE(ViewAutoDrawer_GetActive(drawer));
   EXPECT_EQ(0, YIn(w->over));
   EXPECT_EQ(drawerOverH, YIn(w->under));
   EXPECT_EQ(drawerOverH + drawerUnderH, drawerWidget->allocation.height);

   ViewAutoDrawer_SetActive(drawer, TRUE);
   viewtest::Drain();
   EXPECT_EQ(0.0, Fraction());
   EXPECT_FALSE(ViewAutoDrawer_IsOpen(drawer));
   EXPECT_EQ(1, YIn(w->under)) << "the no-overlap strip stays above the under part";
   EXPECT_EQ(1 - drawerOverH, YIn(w->over)) << "one pixel of the over part shows";

   ViewAutoDrawer_SetOverlapPixels(drawer, 5);
   ViewAutoDrawer_SetNoOverlapPixels(drawer, 3);
   viewtest::Drain();
   EXPECT_EQ(3, YIn(w->under));
   EXPECT_EQ(8 - drawerOverH, YIn(w->over)) << "five more pixels lie over the under part";

   ViewAutoDrawer_SetActive(drawer, FALSE);
   viewtest::Drain();
   EXPECT_EQ(1.0, Fraction());
   EXPECT_EQ(0, YIn(w->over));
   EXPECT_EQ(drawerOverH, YIn(w->under));
}

TEST_F(DrawerTest, PointerOnTheStripSlidesItInAndOut)
{
   ViewAutoDrawer_SetActive(drawer, TRUE);
   viewtest::Drain();
   ASSERT_EQ(0.0, Fraction());

   Cross(GDK_ENTER_NOTIFY, GDK_NOTIFY_NONLINEAR);
   EXPECT_EQ(0.0, Fraction()) << "nothing moves before the slide delay";
   ASSERT_TRUE(viewtest::PumpUntil([&] { return ViewAutoDrawer_IsOpen(drawer); }));
   std::vector<double> in = SlideTo(1.0);
   ASSERT_EQ(1.0, Fraction());
   EXPECT_TRUE(Monotonic(in, true));
   EXPECT_GE(in.size(), 4u) << "it slides in steps, not at once";
   viewtest::Drain();
   EXPECT_EQ(0, YIn(w->over));
   EXPECT_EQ(1, YIn(w->under)) << "open, it lies over the under part";

   // Onto the open over part's entry: still inside, it stays open.
   Cross(GDK_LEAVE_NOTIFY, GDK_NOTIFY_INFERIOR);
   viewtest::Drain();
   EXPECT_TRUE(ViewAutoDrawer_IsOpen(drawer));

   Cross(GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
   ASSERT_TRUE(viewtest::PumpUntil([&] { return !ViewAutoDrawer_IsOpen(drawer); }));
   std::vector<double> out = SlideTo(0.0);
   ASSERT_EQ(0.0, Fraction());
   EXPECT_TRUE(Monotonic(out, false));
   EXPECT_GE(out.size(), 4u);
}

TEST_F(DrawerTest, FocusInsideKeepsItOpen)
{
   ViewAutoDrawer_SetActive(drawer, TRUE);
   viewtest::Drain();
   w->overEntry.grab_focus();
   SlideTo(1.0);
   EXPECT_EQ(1.0, Fraction());
   w->underEntry.grab_focus();
   SlideTo(0.0);
   EXPECT_EQ(0.0, Fraction());
}

} // namespace
