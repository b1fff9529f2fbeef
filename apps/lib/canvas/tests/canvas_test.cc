/*
 * The canvas layer on the test display: item geometry in the parent's
 * coordinates and at other zooms, stacking, visibility, the lifetime of
 * managed and unmanaged items, the ellipse's curve against presses, item
 * events against the canvas's own handlers, and the canvas's scrolling.
 */
#include <gtest/gtest.h>

#include <memory>

#include "canvas/canvas.h"
#include "canvasTest.h"
#include "view/tests/uiTest.h"

namespace {

using namespace Gnome::Canvas;

// Puts a fresh anti-aliased canvas in a shown window for each test and checks what the wrappers
// report against what the C canvas does. Tests hang items on the root group, change them through
// properties and calls, then read bounds, order or size back, or send presses through Press and
// count who received them. The scroll region starts at (0, 0) and is not centred, so at zoom 1
// world units and bin window pixels have equal numbers. The window owns the managed canvas, so the
// raw canvas pointer is good only until TearDown.
struct CanvasWorld : ::testing::Test {
   std::unique_ptr<Gtk::Window> window;
   CanvasAA *canvas = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window.reset(new Gtk::Window);
      window->set_default_size(200, 150);
      canvas = Gtk::manage(new CanvasAA);
      window->add(*canvas);
      // Set before any coordinates are used: by default a region smaller than the window is
      // centred, and world (0, 0) would then not be at pixel (0, 0).
      canvas->set_center_scroll_region(false);
      canvas->set_scroll_region(0, 0, 1000, 1000);
      // SendAt puts the canvas's bin window in its events, and GTK makes that window only when the
      // widget is realized, so showing comes before the test body.
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }
   void TearDown() override { window.reset(); }

   static Glib::RefPtr<Gdk::Pixbuf> Picture(int size)
   {
      Glib::RefPtr<Gdk::Pixbuf> p = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, size, size);
      // A new pixbuf's memory is not initialised; filling it gives the picture defined pixels.
      p->fill(0x3060c0ff);
      return p;
   }

   bool Press(double wx, double wy, GdkEventType type = GDK_BUTTON_PRESS)
   {
      return canvastest::SendAt(*canvas, type, wx, wy);
   }
};

/* Sets *data when the object it watches goes. */
void *
NoteGone(void *data)
{
   *static_cast<bool *>(data) = true;
   // The sigc callback type wants a pointer back; the flag set through data is the whole result,
   // so the bool must outlive the watched object.
   return nullptr;
}

TEST_F(CanvasWorld, ItemsLieInTheirGroupsAndMoveThere)
{
   Group *group = Gtk::manage(new Group(*canvas->root(), 100, 50));
   Rect *rect = Gtk::manage(new Rect(*group, 0, 0, 70, 70));
   rect->property_fill_color_rgba() = 0x80808060;
   double x1, y1, x2, y2;
   rect->get_bounds(x1, y1, x2, y2);
   EXPECT_DOUBLE_EQ(x1, 0);
   EXPECT_DOUBLE_EQ(y1, 0);
   rect->move(11, 25);
   rect->get_bounds(x1, y1, x2, y2);
   // The 70 by 70 box moved by (11, 25) spans 11 to 81 and 25 to 95, still in the group's
   // coordinates, without the group's (100, 50).
   EXPECT_NEAR(x1, 11, 1);
   EXPECT_NEAR(y1, 25, 1);
   EXPECT_NEAR(x2, 81, 1);
   EXPECT_NEAR(y2, 95, 1);
   EXPECT_EQ(rect->get_parent_group(), group);
   EXPECT_EQ(rect->get_canvas(), canvas);
   EXPECT_EQ(group->get_parent_group(), canvas->root());
   EXPECT_EQ(canvas->root()->get_parent_group(), nullptr);

   // The group's own offset places its items in the world.
   canvas->update_now();
   // In the world the box spans (111, 75) to (181, 145), so (140, 110) hits it. The next point,
   // (40, 60), would hit only if the group's offset were ignored.
   EXPECT_EQ(canvas->get_item_at(100 + 40, 50 + 60), rect);
   EXPECT_EQ(canvas->get_item_at(40, 60), nullptr);
}

TEST_F(CanvasWorld, PicturesInPixelsKeepTheirSizeInPixelsAtEveryZoom)
{
   for (double zoom : {1.0, 1.5, 1 / 1.5}) {
      SCOPED_TRACE(zoom);
      canvas->set_pixels_per_unit(zoom);
      EXPECT_DOUBLE_EQ(canvas->get_pixels_per_unit(), zoom);
      // Truncated to whole pixels: 32, 48 and 21 for the three zooms. The bounds below therefore
      // divide pixels by zoom, giving 32, 32 and 31.5 units, instead of expecting 32 each time.
      const int pixels = static_cast<int>(zoom * 32);
      Pixbuf *pic = new Pixbuf(*canvas->root(), 0, 0, Picture(pixels));
      pic->property_width_in_pixels() = true;
      pic->property_height_in_pixels() = true;
      double x1, y1, x2, y2;
      pic->get_bounds(x1, y1, x2, y2);
      EXPECT_NEAR(x1, 0, 1e-6);
      EXPECT_NEAR(y1, 0, 1e-6);
      EXPECT_NEAR(x2, pixels / zoom, 1e-6);
      EXPECT_NEAR(y2, pixels / zoom, 1e-6);
      pic->move(30, 30);
      pic->get_bounds(x1, y1, x2, y2);
      EXPECT_NEAR(x1, 30, 1e-6);
      EXPECT_NEAR(x2, 30 + pixels / zoom, 1e-6);
      // Not managed, so the delete is the test's; it must also take the picture out of the root
      // group, which the check after the loop relies on.
      delete pic;
   }
   EXPECT_TRUE(canvas->root()->get_items().empty()) << "a deleted item leaves its group";
}

TEST_F(CanvasWorld, StackingAndVisibility)
{
   Group &root = *canvas->root();
   Rect *a = Gtk::manage(new Rect(root, 0, 0, 10, 10));
   Line *b = Gtk::manage(new Line(root, {{0, 0}, {10, 10}}));
   Text *c = Gtk::manage(new Text(root, 0, 0, "c"));
   EXPECT_EQ(root.get_items(), std::vector<Item *>({a, b, c}));
   c->lower_to_bottom();
   EXPECT_EQ(root.get_items(), std::vector<Item *>({c, a, b}));
   // From c, a, b this gives a, b, c; raising a by one place then swaps it with b only.
   c->raise_to_top();
   a->raise(1);
   EXPECT_EQ(root.get_items(), std::vector<Item *>({b, a, c}));

   EXPECT_TRUE(a->is_visible());
   a->hide();
   EXPECT_FALSE(a->is_visible());
   canvas->update_now();
   // (5, 5) is the middle of line b and also lies in the box of a, which is above b in the stack.
   EXPECT_EQ(canvas->get_item_at(5, 5), b) << "a hidden item is not picked";
   a->show();
   EXPECT_TRUE(a->is_visible());
}

TEST_F(CanvasWorld, ManagedItemsGoWithTheirGroupUnmanagedOnesStayTheOwners)
{
   Group *group = new Group(*canvas->root());
   bool managedGone = false, ownedGone = false, groupGone = false;
   Rect *managed = Gtk::manage(new Rect(*group, 0, 0, 5, 5));
   Text *owned = new Text(*group, 0, 0, "mine");
   // These callbacks run when the C++ wrapper is destroyed, not when the item leaves the canvas,
   // which is what tells the managed item from the owned one.
   managed->add_destroy_notify_callback(&managedGone, &NoteGone);
   owned->add_destroy_notify_callback(&ownedGone, &NoteGone);
   group->add_destroy_notify_callback(&groupGone, &NoteGone);

   delete group;
   EXPECT_TRUE(groupGone);
   EXPECT_TRUE(managedGone);
   // Its wrapper still holds a reference of its own, so losing the group's does not finalize it.
   // For the managed item set_manage had dropped that reference, leaving the group's as the last.
   EXPECT_FALSE(ownedGone);
   EXPECT_TRUE(canvas->root()->get_items().empty());
   // A husk now, still the owner's to delete.
   delete owned;
   EXPECT_TRUE(ownedGone);
}

TEST_F(CanvasWorld, AnItemsEventHandlerDecidesWhetherTheCanvasSeesThePress)
{
   Rect *rect = Gtk::manage(new Rect(*canvas->root(), 10, 10, 60, 60));
   rect->property_fill_color_rgba() = 0xff000060;
   std::vector<GdkEventType> itemEvents;
   bool handle = true;
   rect->signal_event().connect([&](GdkEvent *ev) {
      itemEvents.push_back(ev->type);
      // Only presses follow the handle flag; other events, such as crossings, are recorded and
      // passed on.
      return ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS ? handle : false;
   });
   int canvasPresses = 0;
   // gtkmm connects after the class handler by default, and the canvas's class handler offers the
   // press to the item first. An item returning true ends the emission before this slot runs.
   canvas->signal_button_press_event().connect([&](GdkEventButton *) {
      canvasPresses++;
      return true;
   });

   EXPECT_TRUE(Press(30, 30));
   EXPECT_EQ(canvasPresses, 0) << "handled by the item";
   handle = false;
   // Still true overall: the item declines, and the canvas's own slot, which GTK also calls for
   // double presses, handles it.
   EXPECT_TRUE(Press(30, 30, GDK_2BUTTON_PRESS));
   EXPECT_EQ(canvasPresses, 1);
   // Outside the 200 by 150 window but inside the scroll region; the event is given straight to
   // the widget, so the point need not be visible.
   EXPECT_TRUE(Press(300, 300));
   EXPECT_EQ(canvasPresses, 2) << "nothing there";
   int presses = 0;
   for (GdkEventType t : itemEvents) {
      presses += t == GDK_BUTTON_PRESS || t == GDK_2BUTTON_PRESS;
   }
   // The two on the rectangle; the press at (300, 300) must not reach it.
   EXPECT_EQ(presses, 2);
}

TEST_F(CanvasWorld, TheScrollRegionStaysAtTheTopLeftAndScrollsByPixels)
{
   // Smaller than the window on purpose: centred in 200 by 150, its origin would lie at about (15,
   // 25) instead of (0, 0).
   canvas->set_scroll_region(0, 0, 170, 100);
   double x1, y1, x2, y2;
   canvas->get_scroll_region(x1, y1, x2, y2);
   EXPECT_EQ(x2, 170);
   EXPECT_EQ(y2, 100);
   EXPECT_FALSE(canvas->get_center_scroll_region());
   double wx, wy;
   canvas->update_now();
   canvas->world_to_window(0, 0, wx, wy);
   EXPECT_EQ(wx, 0);
   EXPECT_EQ(wy, 0);

   canvas->set_scroll_region(0, 0, 1000, 1000);
   canvas->set_pixels_per_unit(2.0);
   // At two pixels per unit the region is 2000 pixels each way, so these offsets are within range
   // and are not clamped.
   canvas->scroll_to(300, 400);
   int cx, cy;
   canvas->get_scroll_offsets(cx, cy);
   EXPECT_EQ(cx, 300);
   EXPECT_EQ(cy, 400);
   EXPECT_EQ(canvas->get_hadjustment()->get_value(), 300);
   // Window coordinates count from the scrolled window's origin, not from the visible corner, so
   // the scroll offset is not added: 300 / 2 is 150 and 400 / 2 is 200.
   canvas->window_to_world(300, 400, wx, wy);
   EXPECT_DOUBLE_EQ(wx, 150);
   EXPECT_DOUBLE_EQ(wy, 200);
}

TEST_F(CanvasWorld, TextsLinesAndShapesTakeTheirProperties)
{
   Text *t = Gtk::manage(new Text(*canvas->root(), 35, 62, ""));
   t->property_anchor() = Gtk::ANCHOR_N;
   t->property_justification() = Gtk::JUSTIFY_CENTER;
   t->property_font_desc() = Pango::FontDescription("DejaVu Sans");
   t->property_size_points() = 8.0;
   t->property_text() = "Before update";
   Gdk::Color red("#ff0000");
   t->property_fill_color_gdk() = red;
   EXPECT_EQ(t->property_text().get_value(), "Before update");
   // A Gdk::Color has no alpha, so it reads back as fully opaque.
   EXPECT_EQ(t->property_fill_color_rgba().get_value(), 0xff0000ffu);
   const double narrow = t->property_text_width().get_value();
   EXPECT_GT(narrow, 0);
   int w, h;
   t->get_layout()->get_pixel_size(w, h);
   EXPECT_NEAR(w, narrow, 1);
   // Texts are drawn in pixels: a larger size is wider, a zoom is not.
   t->property_size_points() = 12.0;
   // 12 points over 8 is a ratio of 1.5; asking for 1.3 leaves room for glyph widths being
   // rounded.
   EXPECT_GT(t->property_text_width().get_value(), narrow * 1.3);
   t->property_size_points() = 8.0;
   canvas->set_pixels_per_unit(2.0);
   canvas->update_now();
   int w2, h2;
   t->get_layout()->get_pixel_size(w2, h2);
   EXPECT_EQ(w2, w);
   // The pixel width is unchanged, so at two pixels per unit it covers half as many world units.
   EXPECT_NEAR(t->property_text_width().get_value(), narrow / 2, 1) << "in world units";
   double x1, y1, x2, y2;
   t->get_bounds(x1, y1, x2, y2);
   EXPECT_NEAR((x1 + x2) / 2, 35, 1) << "anchored at its top centre";
   EXPECT_NEAR(y1, 62, 1);

   Line *line = Gtk::manage(new Line(*canvas->root(), {{46, 100}, {46, 116}, {97.5, 116}}));
   line->property_arrow_shape_a() = 8.0;
   line->property_last_arrowhead() = true;
   line->property_cap_style() = Gdk::CAP_PROJECTING;
   line->property_width_units() = 2.0;
   // Read with the arrowhead on: the last point must still be the one given. The coordinates are
   // exact doubles, so plain equality holds.
   EXPECT_EQ(line->get_points(), Points({{46, 100}, {46, 116}, {97.5, 116}}));
   EXPECT_EQ(line->property_cap_style().get_value(), Gdk::CAP_PROJECTING);
   EXPECT_EQ(line->property_arrow_shape_a().get_value(), 8.0);
   line->set_points({{0, 0}, {1, 1}});
   EXPECT_EQ(line->get_points().size(), 2u);

   Rect *box = Gtk::manage(new Rect(*canvas->root(), 0, 0, 70, 70));
   static const char bits[] = {'\xff', '\x00'};
   box->property_outline_stipple() = Gdk::Bitmap::create(bits, 1, 2);
   box->property_outline_color_gdk() = red;
   EXPECT_EQ(box->property_outline_color_rgba().get_value(), 0xff0000ffu);
   box->property_fill_color_rgba() = 0x11223360;
   EXPECT_EQ(box->property_fill_color_rgba().get_value(), 0x11223360u);
   EXPECT_EQ(box->property_x2().get_value(), 70);
   uitest::Drain();   // draws with all of them
}

TEST_F(CanvasWorld, AnEllipseTakesPressesInsideItsCurveOnly)
{
   Ellipse *e = Gtk::manage(new Ellipse(*canvas->root(), 10, 10, 110, 60));
   e->property_fill_color_rgba() = 0x00ff0080;
   e->property_outline_color_gdk() = Gdk::Color("#0000ff");
   e->property_width_pixels() = 1;
   EXPECT_EQ(e->property_x2().get_value(), 110);
   EXPECT_EQ(e->property_outline_color_rgba().get_value(), 0x0000ffffu);
   double x1, y1, x2, y2;
   e->get_bounds(x1, y1, x2, y2);
   EXPECT_NEAR(x1, 10, 1.5);
   EXPECT_NEAR(y1, 10, 1.5);
   EXPECT_NEAR(x2, 110, 1.5);
   EXPECT_NEAR(y2, 60, 1.5);

   int presses = 0;
   e->signal_event().connect([&](GdkEvent *ev) {
      presses += ev->type == GDK_BUTTON_PRESS;
      return true;
   });
   // The curve has centre (60, 35) and radii 50 and 25. (12, 35) gives (48/50)² = 0.92, inside;
   // (14, 14) gives (46/50)² + (21/25)² = 1.55, outside though within the box.
   struct {
      double x, y;
      bool inside;
   } const points[] = {
      {60, 35, true},    // centre
      {12, 35, true},    // near the left end of the long axis
      {60, 12, true},    // near the top of the short axis
      {14, 14, false},   // a corner of the box, outside the curve
      {106, 57, false},
      {200, 35, false},
   };
   for (const auto &p : points) {
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
      // Counting from here keeps a wrong result at one point from failing the ones after it.
      const int before = presses;
      Press(p.x, p.y);
      EXPECT_EQ(presses - before, p.inside ? 1 : 0);
   }

   // Moved by its corners, as the box of the curve.
   e->property_x1() = 200;
   // Between the two assignments the box runs backwards, from 200 to 110, so bounds are read only
   // after both; get_bounds then updates the canvas first.
   e->property_x2() = 240;
   e->get_bounds(x1, y1, x2, y2);
   EXPECT_NEAR(x1, 200, 1.5);
   EXPECT_NEAR(x2, 240, 1.5);
   uitest::Drain();
}

TEST_F(CanvasWorld, MakingATextKeepsTheFontsOfTheOthers)
{
   Text *first = Gtk::manage(new Text(*canvas->root(), 0, 0, "first"));
   Glib::RefPtr<Pango::Context> context = first->get_layout()->get_context();
   const Pango::FontDescription desc("DejaVu Sans 8");
   // The reference is held through the loop, so a font loaded anew cannot turn up at the same
   // address and pass the comparison below.
   Glib::RefPtr<Pango::Font> font = context->load_font(desc);
   ASSERT_TRUE(font);
   for (int i = 0; i < 20; i++) {
      Gtk::manage(new Text(*canvas->root(), 0, 10 * i, "more"));
   }
   // RefPtr equality compares the objects' addresses, so this holds only if the map returns its
   // cached font.
   EXPECT_EQ(context->load_font(desc), font) << "the font map's cache was emptied";
   Text *other = Gtk::manage(new Text(*canvas->root(), 0, 0, "other"));
   EXPECT_EQ(other->get_layout()->get_context()->get_font_map(), context->get_font_map());
}

} // namespace
