#include "view/widthHeight.h"
#include "viewTest.h"

namespace {

class WidthHeightTest : public viewtest::ViewTest {};

using Dim = view::WidthHeight::Dimension;

// Extent along the driving dimension, and across it (the driven one).
int Along(Dim d, int w, int h)
{
   return d == view::WidthHeight::HEIGHT ? h : w;
}

int Across(Dim d, int w, int h)
{
   return d == view::WidthHeight::HEIGHT ? w : h;
}

/*
 * The sizer is packed without expanding into a box across its driving
 * dimension, so that the box hands it the window's whole extent along it and
 * its request across.  Its child asks for 500 pixels across (ignored) and 20
 * along (asked for).
 */
struct Layout {
   Layout(Dim d, int driven, int border)
      : sizer(d, driven)
   {
      Gtk::Box *box = d == view::WidthHeight::HEIGHT ? static_cast<Gtk::Box *>(new Gtk::HBox())
                                                     : static_cast<Gtk::Box *>(new Gtk::VBox());
      window.add(*Gtk::manage(box));
      box->pack_start(sizer, false, false);
      sizer.set_border_width(border);
      sizer.add(child);
      child.show();
      child.set_size_request(d == view::WidthHeight::HEIGHT ? 500 : 20,
                             d == view::WidthHeight::HEIGHT ? 20 : 500);
      child.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("#c03030"));
      window.set_default_size(300, 120);
   }

   Gtk::Window window;
   view::WidthHeight sizer;
   Gtk::EventBox child;
};

struct SizeCase {
   const char *what;
   Dim driving;
   int border;
};

TEST_F(WidthHeightTest, AsksForTheDrivenSizeAndTakesTheDrivingOne)
{
   const SizeCase cases[] = {
      {"height drives", view::WidthHeight::HEIGHT, 0},
      {"width drives", view::WidthHeight::WIDTH, 0},
      {"height drives, with a border", view::WidthHeight::HEIGHT, 4},
   };
   for (const SizeCase &c : cases) {
      SCOPED_TRACE(c.what);
      Layout l(c.driving, 48, c.border);
      int b = 2 * c.border;
      Gtk::Requisition req = l.sizer.size_request();
      EXPECT_EQ(48 + b, Across(c.driving, req.width, req.height));
      EXPECT_EQ(20 + b, Along(c.driving, req.width, req.height));

      ASSERT_TRUE(viewtest::ShowAndWait(l.window));
      int windowAlong = Along(c.driving, 300, 120);
      ASSERT_TRUE(viewtest::PumpUntil([&] { return l.sizer.GetDrivingSize() == windowAlong - b; }))
         << l.sizer.GetDrivingSize();
      Gtk::Allocation a = l.sizer.get_allocation();
      EXPECT_EQ(48 + b, Across(c.driving, a.get_width(), a.get_height()));
      EXPECT_EQ(windowAlong, Along(c.driving, a.get_width(), a.get_height()));
      Gtk::Allocation ca = l.child.get_allocation();
      EXPECT_EQ(a.get_x() + c.border, ca.get_x());
      EXPECT_EQ(a.get_y() + c.border, ca.get_y());
      EXPECT_EQ(48, Across(c.driving, ca.get_width(), ca.get_height()));
      EXPECT_EQ(windowAlong - b, Along(c.driving, ca.get_width(), ca.get_height()));

      // A new driven size is laid out without anything else asking.
      l.sizer.SetDrivenSize(90);
      ASSERT_TRUE(viewtest::PumpUntil([&] {
         Gtk::Allocation n = l.sizer.get_allocation();
         return Across(c.driving, n.get_width(), n.get_height()) == 90 + b;
      }));
      EXPECT_EQ(windowAlong - b, l.sizer.GetDrivingSize());

      l.sizer.SetDrivenSize(-5);
      req = l.sizer.size_request();
      EXPECT_EQ(b, Across(c.driving, req.width, req.height));
      l.window.hide();
   }
}

/*
 * The common use: a handler keeps the width at an aspect of the allocated
 * height.  It runs inside the allocation; its new width must still be laid
 * out, and it runs once per new height, not when only the width changes.
 */
TEST_F(WidthHeightTest, DrivingSizeChangesDriveTheOtherDimension)
{
   Layout l(view::WidthHeight::HEIGHT, 48, 0);
   int changes = 0;
   l.sizer.drivingSizeChanged.connect([&] {
      changes++;
      l.sizer.SetDrivenSize(l.sizer.GetDrivingSize() * 4 / 3);
   });
   ASSERT_TRUE(viewtest::ShowAndWait(l.window));
   ASSERT_TRUE(viewtest::PumpUntil([&] { return l.sizer.get_allocation().get_width() == 160; }))
      << l.sizer.get_allocation().get_width();
   EXPECT_EQ(120, l.sizer.get_allocation().get_height());
   viewtest::Screenshot(l.window, "widthHeight-aspect");
   int afterShow = changes;

   l.window.resize(300, 240);
   ASSERT_TRUE(viewtest::PumpUntil([&] { return l.sizer.get_allocation().get_width() == 320; }))
      << l.sizer.get_allocation().get_width();
   EXPECT_EQ(afterShow + 1, changes);

   l.sizer.SetDrivenSize(100);
   ASSERT_TRUE(viewtest::PumpUntil([&] { return l.sizer.get_allocation().get_width() == 100; }));
   EXPECT_EQ(afterShow + 1, changes);
   l.window.hide();
}

} // namespace
