/* The network editor's rounded boxes; see netConfigBox.h. */
#include "zeliLinux/netConfig/netConfigBox.h"

#include <algorithm>

#include "misc/panic.h"

namespace ui {
namespace NetConfig {

namespace {

Glib::RefPtr<Gtk::Style>
NetBoxStyleOf(Gnome::Canvas::Item &item)
{
   return item.get_canvas()->get_style();
}

} // namespace

RoundRect::RoundRect(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
                     double radius, const Gdk::Color &fill)
   : Gnome::Canvas::Group(parent, x1, y1)
{
   Layout(x2 - x1, y2 - y1, radius);
   SetFillColor(fill);
}

RoundRect::RoundRect(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
                     double radius, guint32 fill)
   : Gnome::Canvas::Group(parent, x1, y1)
{
   Layout(x2 - x1, y2 - y1, radius);
   SetFillRGBA(fill);
}

RoundRect::~RoundRect() = default;

/*
 * Later items lie on top: the rectangles cover the ellipses' inner
 * outlines.  A box lower or narrower than two radii (the host box with no
 * network) gets smaller corners instead of ellipses reaching out of it.
 */
void
RoundRect::Layout(double w, double h, double radius)
{
   using namespace Gnome::Canvas;
   // A part 100 wide and 12 high with radius 10 gets r = min(10, 50, 6) = 6, so the upper and
   // lower ellipses coincide on each side. The outer max turns a negative height, from a label
   // taller than its box, into radius 0.
   const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
   const double d = 2 * r;
   topLeft = Gtk::manage(new Ellipse(*this, 0, 0, d, d));
   topRight = Gtk::manage(new Ellipse(*this, w - d, 0, w, d));
   bottomLeft = Gtk::manage(new Ellipse(*this, 0, h - d, d, h));
   bottomRight = Gtk::manage(new Ellipse(*this, w - d, h - d, w, h));
   tall = Gtk::manage(new Rect(*this, r, 0, w - r, h));
   wide = Gtk::manage(new Rect(*this, 0, r, w, h - r));
   // The lines are made after the rectangles so that the fill does not cover them. They stop r
   // short of each corner, where the ellipse's outline takes over.
   top = Gtk::manage(new Line(*this, {{r, 0}, {w - r, 0}}));
   bottom = Gtk::manage(new Line(*this, {{r, h}, {w - r, h}}));
   right = Gtk::manage(new Line(*this, {{w, r}, {w, h - r}}));
   left = Gtk::manage(new Line(*this, {{0, r}, {0, h - r}}));
   for (Ellipse *e : {topLeft, topRight, bottomLeft, bottomRight}) {
      e->property_width_pixels() = 1;
   }
   for (Line *l : {top, bottom, right, left}) {
      l->property_width_pixels() = 1;
   }
   SetOutlined(false);
}

void
RoundRect::SetFillColor(const Gdk::Color &fill)
{
   // The list type is spelled out because the braces mix Ellipse and Rect pointers, from which no
   // common element type can be deduced.
   for (Gnome::Canvas::Shape *s : std::initializer_list<Gnome::Canvas::Shape *>{
           topLeft, topRight, bottomLeft, bottomRight, tall, wide}) {
      s->property_fill_color_gdk() = fill;
   }
}

void
RoundRect::SetFillRGBA(guint32 fill)
{
   for (Gnome::Canvas::Shape *s : std::initializer_list<Gnome::Canvas::Shape *>{
           topLeft, topRight, bottomLeft, bottomRight, tall, wide}) {
      s->property_fill_color_rgba() = fill;
   }
}

void
RoundRect::SetOutlined(bool outlined)
{
   if (outlined) {
      // The colour is read from the style at this moment; a later change of style shows only after
      // another call.
      const Gdk::Color colour = NetBoxStyleOf(*this)->get_text(Gtk::STATE_NORMAL);
      for (Gnome::Canvas::Ellipse *e : {topLeft, topRight, bottomLeft, bottomRight}) {
         e->property_outline_color_gdk() = colour;
      }
      for (Gnome::Canvas::Line *l : {top, bottom, right, left}) {
         l->property_fill_color_gdk() = colour;
      }
   } else {
      for (Gnome::Canvas::Ellipse *e : {topLeft, topRight, bottomLeft, bottomRight}) {
         // An RGBA of 0 has zero alpha, so the outline stays in place but is invisible.
         e->property_outline_color_rgba() = 0;
      }
      for (Gnome::Canvas::Line *l : {top, bottom, right, left}) {
         l->property_fill_color_rgba() = 0;
      }
   }
}

Box::Box(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
         const Glib::ustring &text, bool outlined, bool centred, const Gdk::Color &fill)
   : Gnome::Canvas::Group(parent, x1, y1), width(x2 - x1), height(y2 - y1)
{
   SetLabel(text, centred);
   // The label has to exist first, because LabelHeight reads it. With a label 15 high in a box 60
   // high, the rounded part runs from y 15 to y 60.
   roundRect = Gtk::manage(new RoundRect(*this, 0, LabelHeight(), width, height, 10, fill));
   roundRect->SetOutlined(outlined);
}

Box::Box(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
         const Glib::ustring &text, bool outlined, bool centred, guint32 fill)
   : Gnome::Canvas::Group(parent, x1, y1), width(x2 - x1), height(y2 - y1)
{
   SetLabel(text, centred);
   roundRect = Gtk::manage(new RoundRect(*this, 0, LabelHeight(), width, height, 10, fill));
   roundRect->SetOutlined(outlined);
}

Box::~Box()
{
   // The picture is made without Gtk::manage, so it is deleted here; a box that has none holds
   // null, which delete ignores.
   delete image;
}

double
Box::LabelHeight() const
{
   return label->property_text_height().get_value();
}

void
Box::SetLabel(const Glib::ustring &text, bool centred)
{
   if (label != nullptr) {
      // Later calls reuse the same item, so a pointer obtained from GetLabel stays valid. The
      // rounded rectangle is not laid out again.
      label->property_text() = text;
   } else {
      label = Gtk::manage(MakeText(*this, 0, 0, text));
   }
   PlaceLabel(centred);
}

void
Box::PlaceLabel(bool centred)
{
   ASSERT(label != nullptr);
   // A text 40 wide in a box 100 wide starts at 30; one 120 wide starts at -10 and sticks out
   // equally on both sides.
   MoveLabel(centred ? (width - label->property_text_width().get_value()) / 2 : 0);
}

void
Box::MoveLabel(double x)
{
   ASSERT(label != nullptr);
   double x1, y1, x2, y2;
   label->get_bounds(x1, y1, x2, y2);
   // The item's move takes a distance, not a position, so the current bounds are subtracted: a
   // label starting at 5 and wanted at 30 moves by 25. Repeated calls therefore do not add up.
   label->move(x - x1, -y1);
}

void
Box::SetPixbuf(const Glib::RefPtr<Gdk::Pixbuf> &picture)
{
   delete image;
   // Reset before the test, so that a null picture leaves GetImage returning null and not a
   // deleted item.
   image = nullptr;
   if (picture) {
      // Centres the picture between the label's bottom and the box's bottom: with height 100,
      // label 20 and picture 40, y is (100 - 40 + 20) / 2 = 40, leaving 20 free above and below.
      image = new Gnome::Canvas::Pixbuf(*this, (width - picture->get_width()) / 2,
                                        (height - picture->get_height() + LabelHeight()) / 2,
                                        picture);
   }
}

void
Box::SetTextColor(const Gdk::Color &colour)
{
   label->property_fill_color_gdk() = colour;
}

void
Box::SetFillColor(const Gdk::Color &fill)
{
   roundRect->SetFillColor(fill);
}

void
Box::SetFillRGBA(guint32 fill)
{
   roundRect->SetFillRGBA(fill);
}

void
Box::Measure(Gnome::Canvas::Group &group, const Glib::ustring &text,
             const Glib::RefPtr<Gdk::Pixbuf> &picture, double &width, double &height)
{
   // A temporary item is the way to learn the text's size in the font MakeText picks; it is
   // deleted before returning. A text of 50 x 15 over a picture of 48 x 48 gives a width of
   // max(50, 68) = 68 and a height of 48 + 20 + 15 = 83.
   Gnome::Canvas::Text *t = MakeText(group, 0, 0, text);
   const double tw = t->property_text_width().get_value();
   const double th = t->property_text_height().get_value();
   delete t;
   width = std::max(tw, picture ? picture->get_width() + 20.0 : 0.0);
   height = picture ? picture->get_height() + 20.0 + th : th;
}

Gnome::Canvas::Text *
Box::MakeText(Gnome::Canvas::Group &group, double x, double y, const Glib::ustring &text)
{
   Glib::RefPtr<Gtk::Style> style = NetBoxStyleOf(group);
   Pango::FontDescription font = style->get_font();
   // Pango counts font sizes in units of 1/PANGO_SCALE, so 10 points become 8. The test keeps the
   // size above zero: a font of 2 points or less is left as it is.
   if (font.get_size() > 2 * PANGO_SCALE) {
      font.set_size(font.get_size() - 2 * PANGO_SCALE);
   }
   Gnome::Canvas::Text *t = new Gnome::Canvas::Text(group, x, y, "");
   t->property_anchor() = Gtk::ANCHOR_NW;
   t->property_font_desc() = font;
   t->property_fill_color_gdk() = style->get_text(Gtk::STATE_NORMAL);
   t->property_text() = text;
   return t;
}

} // namespace NetConfig
} // namespace ui
