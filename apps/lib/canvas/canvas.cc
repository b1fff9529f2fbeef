/* The C++ layer over the GNOME canvas; see canvas.h. */
#include "canvas/canvas.h"

#include <libgnomecanvas/libgnomecanvas.h>
#include <pango/pangoft2.h>

namespace Gnome {
namespace Canvas {

namespace {

/* The "event" signal, relayed to the slots of Item::signal_event as gtkmm relays its own. */
gboolean
ItemEventCallback(GnomeCanvasItem *self, GdkEvent *event, void *data)
{
   typedef sigc::slot<bool, GdkEvent *> SlotType;
   // A wrapper that is being taken apart gets nothing more.
   if (Glib::ObjectBase::_get_current_wrapper(reinterpret_cast<GObject *>(self)) != nullptr) {
      try {
         if (sigc::slot_base *const slot = Glib::SignalProxyNormal::data_to_slot(data)) {
            return (*static_cast<SlotType *>(slot))(event) ? TRUE : FALSE;
         }
      } catch (...) {
         Glib::exception_handlers_invoke();
      }
   }
   return FALSE;
}

/* The same for slots connected as notifications (no result). */
gboolean
ItemEventNotifyCallback(GnomeCanvasItem *self, GdkEvent *event, void *data)
{
   typedef sigc::slot<void, GdkEvent *> SlotType;
   if (Glib::ObjectBase::_get_current_wrapper(reinterpret_cast<GObject *>(self)) != nullptr) {
      try {
         if (sigc::slot_base *const slot = Glib::SignalProxyNormal::data_to_slot(data)) {
            (*static_cast<SlotType *>(slot))(event);
         }
      } catch (...) {
         Glib::exception_handlers_invoke();
      }
   }
   return FALSE;
}

const Glib::SignalProxyInfo kItemEventInfo = {
   "event",
   reinterpret_cast<GCallback>(&ItemEventCallback),
   reinterpret_cast<GCallback>(&ItemEventNotifyCallback),
};

/*
 * Made floating, as a new widget is: the wrapper sinks that reference and
 * keeps it, and the group takes a reference of its own when the item
 * joins it.
 */
GtkObject *
NewFloatingItem(GType type)
{
   g_return_val_if_fail(g_type_is_a(type, GNOME_TYPE_CANVAS_ITEM), nullptr);
   return GTK_OBJECT(g_object_new(type, nullptr));
}

template <class T>
T *
WrapperOf(void *object)
{
   if (object == nullptr) {
      return nullptr;
   }
   return dynamic_cast<T *>(Glib::ObjectBase::_get_current_wrapper(static_cast<GObject *>(object)));
}

GnomeCanvasPoints *
NewPoints(const Points &points)
{
   GnomeCanvasPoints *p = gnome_canvas_points_new(static_cast<int>(points.size()));
   for (size_t i = 0; i < points.size(); i++) {
      p->coords[2 * i] = points[i].get_x();
      p->coords[2 * i + 1] = points[i].get_y();
   }
   return p;
}

/*
 * An anti-aliased text of the C library makes its layout on its first
 * property, on the FreeType font map it shares with every other one,
 * setting that map's resolution each time: which empties the map's
 * caches, so every new text loaded its fonts again, and the map's
 * fontconfig thread went on to release patterns of a cache that was gone
 * (a crash when many texts are made in a row).  Texts of this layer get
 * their layout first, on a font map of their own whose resolution is set
 * once; the resolution is the library's (from the screen's size in mm).
 */
PangoFontMap *
TextFontMap(GtkWidget *canvas)
{
   static PangoFontMap *map = nullptr;
   if (map == nullptr) {
      GdkScreen *screen = gtk_widget_get_screen(canvas);
      const int mmX = gdk_screen_get_width_mm(screen);
      const int mmY = gdk_screen_get_height_mm(screen);
      const double dpiX = mmX > 0 ? gdk_screen_get_width(screen) * 25.4 / mmX : 96.0;
      const double dpiY = mmY > 0 ? gdk_screen_get_height(screen) * 25.4 / mmY : 96.0;
      map = pango_ft2_font_map_new();
      pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), dpiX, dpiY);
   }
   return map;
}

void
GiveTextItsLayout(GnomeCanvasItem *item)
{
   GnomeCanvasText *text = GNOME_CANVAS_TEXT(item);
   if (text->layout != nullptr || !item->canvas->aa) {
      return;
   }
   GtkWidget *widget = GTK_WIDGET(item->canvas);
   PangoContext *gtkContext = gtk_widget_get_pango_context(widget);
   PangoContext *context = pango_font_map_create_context(TextFontMap(widget));
   pango_context_set_language(context, pango_context_get_language(gtkContext));
   pango_context_set_base_dir(context, pango_context_get_base_dir(gtkContext));
   pango_context_set_font_description(context, pango_context_get_font_description(gtkContext));
   text->layout = pango_layout_new(context);
   g_object_unref(context);
}

} // namespace

#define QARSEN_CANVAS_PROPERTY(Class, Type, name, cname) \
   Glib::PropertyProxy<Type> Class::property_##name() { return Glib::PropertyProxy<Type>(this, cname); }

Item::Item(Group &parent, GType type) : Gtk::Object(NewFloatingItem(type))
{
   gnome_canvas_item_construct(gobj(), parent.gobj_group(), nullptr, nullptr);
}

/* Not floating: the wrapper holds no reference and goes when the item is finalized. */
Item::Item(GnomeCanvasItem *castitem) : Gtk::Object(GTK_OBJECT(castitem))
{
}

/*
 * gtkmm hands the wrapper's reference back as a floating one, for a
 * container to sink when the widget is added; an item is in its group
 * already, so the reference is dropped and the group's is the only one.
 */
void
Item::set_manage()
{
   Gtk::Object::set_manage();
   if (g_object_is_floating(gobject_)) {
      g_object_ref_sink(gobject_);
      g_object_unref(gobject_);
   }
}

Item::~Item() = default;

GnomeCanvasItem *
Item::gobj()
{
   return reinterpret_cast<GnomeCanvasItem *>(gobject_);
}

const GnomeCanvasItem *
Item::gobj() const
{
   return reinterpret_cast<const GnomeCanvasItem *>(gobject_);
}

/*
 * A shape works out its outline (and so its bounds) only in the canvas's
 * update, so one that changed since is brought up to date first.  The
 * other kinds know their bounds at once; updating for them would make a
 * loop of placements quadratic.
 */
void
Item::get_bounds(double &x1, double &y1, double &x2, double &y2) const
{
   GnomeCanvasItem *item = const_cast<GnomeCanvasItem *>(gobj());
   if ((GNOME_IS_CANVAS_SHAPE(item) || GNOME_IS_CANVAS_GROUP(item)) && item->canvas != nullptr &&
       item->canvas->need_update) {
      gnome_canvas_update_now(item->canvas);
   }
   gnome_canvas_item_get_bounds(item, &x1, &y1, &x2, &y2);
}

void
Item::move(double dx, double dy)
{
   gnome_canvas_item_move(gobj(), dx, dy);
}

void
Item::raise(int positions)
{
   gnome_canvas_item_raise(gobj(), positions);
}

void
Item::lower(int positions)
{
   gnome_canvas_item_lower(gobj(), positions);
}

void
Item::raise_to_top()
{
   gnome_canvas_item_raise_to_top(gobj());
}

void
Item::lower_to_bottom()
{
   gnome_canvas_item_lower_to_bottom(gobj());
}

void
Item::show()
{
   gnome_canvas_item_show(gobj());
}

void
Item::hide()
{
   gnome_canvas_item_hide(gobj());
}

bool
Item::is_visible() const
{
   return (GTK_OBJECT_FLAGS(gobj()) & GNOME_CANVAS_ITEM_VISIBLE) != 0;
}

void
Item::grab_focus()
{
   gnome_canvas_item_grab_focus(gobj());
}

Group *
Item::get_parent_group() const
{
   return WrapperOf<Group>(gobj()->parent);
}

Canvas *
Item::get_canvas() const
{
   return WrapperOf<Canvas>(gobj()->canvas);
}

Glib::SignalProxy1<bool, GdkEvent *>
Item::signal_event()
{
   return Glib::SignalProxy1<bool, GdkEvent *>(this, &kItemEventInfo);
}

/* Its signature makes it the copy constructor too: it names the virtual bases the copy would. */
Group::Group(Group &parent, double x, double y)
   : sigc::trackable(), Glib::ObjectBase(), Item(parent, GNOME_TYPE_CANVAS_GROUP)
{
   property_x() = x;
   property_y() = y;
}

Group::Group(GnomeCanvasGroup *castitem) : Item(GNOME_CANVAS_ITEM(castitem))
{
}

GnomeCanvasGroup *
Group::gobj_group()
{
   return GNOME_CANVAS_GROUP(gobj());
}

std::vector<Item *>
Group::get_items()
{
   std::vector<Item *> out;
   for (GList *l = gobj_group()->item_list; l != nullptr; l = l->next) {
      out.push_back(WrapperOf<Item>(l->data));
   }
   return out;
}

QARSEN_CANVAS_PROPERTY(Group, double, x, "x")
QARSEN_CANVAS_PROPERTY(Group, double, y, "y")

Pixbuf::Pixbuf(Group &parent) : Item(parent, GNOME_TYPE_CANVAS_PIXBUF)
{
}

Pixbuf::Pixbuf(Group &parent, double x, double y, const Glib::RefPtr<Gdk::Pixbuf> &pixbuf)
   : Item(parent, GNOME_TYPE_CANVAS_PIXBUF)
{
   property_x() = x;
   property_y() = y;
   property_pixbuf() = pixbuf;
}

QARSEN_CANVAS_PROPERTY(Pixbuf, Glib::RefPtr<Gdk::Pixbuf>, pixbuf, "pixbuf")
QARSEN_CANVAS_PROPERTY(Pixbuf, double, x, "x")
QARSEN_CANVAS_PROPERTY(Pixbuf, double, y, "y")
QARSEN_CANVAS_PROPERTY(Pixbuf, double, width, "width")
QARSEN_CANVAS_PROPERTY(Pixbuf, bool, width_set, "width-set")
QARSEN_CANVAS_PROPERTY(Pixbuf, bool, width_in_pixels, "width-in-pixels")
QARSEN_CANVAS_PROPERTY(Pixbuf, double, height, "height")
QARSEN_CANVAS_PROPERTY(Pixbuf, bool, height_set, "height-set")
QARSEN_CANVAS_PROPERTY(Pixbuf, bool, height_in_pixels, "height-in-pixels")
QARSEN_CANVAS_PROPERTY(Pixbuf, Gtk::AnchorType, anchor, "anchor")

Text::Text(Group &parent) : Item(parent, GNOME_TYPE_CANVAS_TEXT)
{
   GiveTextItsLayout(gobj());
}

Text::Text(Group &parent, double x, double y, const Glib::ustring &text)
   : Item(parent, GNOME_TYPE_CANVAS_TEXT)
{
   GiveTextItsLayout(gobj());
   property_x() = x;
   property_y() = y;
   property_text() = text;
}

QARSEN_CANVAS_PROPERTY(Text, Glib::ustring, text, "text")
QARSEN_CANVAS_PROPERTY(Text, double, x, "x")
QARSEN_CANVAS_PROPERTY(Text, double, y, "y")
QARSEN_CANVAS_PROPERTY(Text, Pango::FontDescription, font_desc, "font-desc")
QARSEN_CANVAS_PROPERTY(Text, double, size_points, "size-points")
QARSEN_CANVAS_PROPERTY(Text, Gdk::Color, fill_color_gdk, "fill-color-gdk")
QARSEN_CANVAS_PROPERTY(Text, guint, fill_color_rgba, "fill-color-rgba")
QARSEN_CANVAS_PROPERTY(Text, Gtk::AnchorType, anchor, "anchor")
QARSEN_CANVAS_PROPERTY(Text, Gtk::Justification, justification, "justification")

Glib::PropertyProxy_ReadOnly<double>
Text::property_text_width()
{
   return Glib::PropertyProxy_ReadOnly<double>(this, "text-width");
}

Glib::PropertyProxy_ReadOnly<double>
Text::property_text_height()
{
   return Glib::PropertyProxy_ReadOnly<double>(this, "text-height");
}

Glib::RefPtr<Pango::Layout>
Text::get_layout()
{
   return Glib::wrap(GNOME_CANVAS_TEXT(gobj())->layout, true);
}

Line::Line(Group &parent) : Item(parent, GNOME_TYPE_CANVAS_LINE)
{
}

Line::Line(Group &parent, const Points &points) : Item(parent, GNOME_TYPE_CANVAS_LINE)
{
   set_points(points);
}

void
Line::set_points(const Points &points)
{
   GnomeCanvasPoints *p = NewPoints(points);
   g_object_set(gobj(), "points", p, nullptr);
   gnome_canvas_points_unref(p);
}

Points
Line::get_points()
{
   GnomeCanvasPoints *p = nullptr;
   g_object_get(gobj(), "points", &p, nullptr);
   Points out;
   if (p != nullptr) {
      for (int i = 0; i < p->num_points; i++) {
         out.push_back(Art::Point(p->coords[2 * i], p->coords[2 * i + 1]));
      }
      gnome_canvas_points_unref(p);
   }
   return out;
}

QARSEN_CANVAS_PROPERTY(Line, Gdk::Color, fill_color_gdk, "fill-color-gdk")
QARSEN_CANVAS_PROPERTY(Line, guint, fill_color_rgba, "fill-color-rgba")
QARSEN_CANVAS_PROPERTY(Line, double, width_units, "width-units")
QARSEN_CANVAS_PROPERTY(Line, guint, width_pixels, "width-pixels")
QARSEN_CANVAS_PROPERTY(Line, Gdk::CapStyle, cap_style, "cap-style")
QARSEN_CANVAS_PROPERTY(Line, Gdk::JoinStyle, join_style, "join-style")
QARSEN_CANVAS_PROPERTY(Line, bool, first_arrowhead, "first-arrowhead")
QARSEN_CANVAS_PROPERTY(Line, bool, last_arrowhead, "last-arrowhead")
QARSEN_CANVAS_PROPERTY(Line, double, arrow_shape_a, "arrow-shape-a")
QARSEN_CANVAS_PROPERTY(Line, double, arrow_shape_b, "arrow-shape-b")
QARSEN_CANVAS_PROPERTY(Line, double, arrow_shape_c, "arrow-shape-c")

QARSEN_CANVAS_PROPERTY(Shape, Gdk::Color, fill_color_gdk, "fill-color-gdk")
QARSEN_CANVAS_PROPERTY(Shape, guint, fill_color_rgba, "fill-color-rgba")
QARSEN_CANVAS_PROPERTY(Shape, Gdk::Color, outline_color_gdk, "outline-color-gdk")
QARSEN_CANVAS_PROPERTY(Shape, guint, outline_color_rgba, "outline-color-rgba")
QARSEN_CANVAS_PROPERTY(Shape, Glib::RefPtr<Gdk::Bitmap>, fill_stipple, "fill-stipple")
QARSEN_CANVAS_PROPERTY(Shape, Glib::RefPtr<Gdk::Bitmap>, outline_stipple, "outline-stipple")
QARSEN_CANVAS_PROPERTY(Shape, double, width_units, "width-units")
QARSEN_CANVAS_PROPERTY(Shape, guint, width_pixels, "width-pixels")

RectEllipse::RectEllipse(Group &parent, GType type, double x1, double y1, double x2, double y2)
   : Shape(parent, type)
{
   property_x1() = x1;
   property_y1() = y1;
   property_x2() = x2;
   property_y2() = y2;
}

QARSEN_CANVAS_PROPERTY(RectEllipse, double, x1, "x1")
QARSEN_CANVAS_PROPERTY(RectEllipse, double, y1, "y1")
QARSEN_CANVAS_PROPERTY(RectEllipse, double, x2, "x2")
QARSEN_CANVAS_PROPERTY(RectEllipse, double, y2, "y2")

Rect::Rect(Group &parent) : RectEllipse(parent, GNOME_TYPE_CANVAS_RECT)
{
}

Rect::Rect(Group &parent, double x1, double y1, double x2, double y2)
   : RectEllipse(parent, GNOME_TYPE_CANVAS_RECT, x1, y1, x2, y2)
{
}

Ellipse::Ellipse(Group &parent) : RectEllipse(parent, GNOME_TYPE_CANVAS_ELLIPSE)
{
}

Ellipse::Ellipse(Group &parent, double x1, double y1, double x2, double y2)
   : RectEllipse(parent, GNOME_TYPE_CANVAS_ELLIPSE, x1, y1, x2, y2)
{
}

Canvas::Canvas(GnomeCanvas *castitem) : Gtk::Layout(GTK_LAYOUT(castitem))
{
   // The canvas owns its root group; the wrapper goes with it.
   rootGroup = new Group(gnome_canvas_root(castitem));
}

Canvas::~Canvas() = default;

GnomeCanvas *
Canvas::gobj()
{
   return reinterpret_cast<GnomeCanvas *>(gobject_);
}

const GnomeCanvas *
Canvas::gobj() const
{
   return reinterpret_cast<const GnomeCanvas *>(gobject_);
}

Group *
Canvas::root() const
{
   return rootGroup;
}

void
Canvas::set_scroll_region(double x1, double y1, double x2, double y2)
{
   gnome_canvas_set_scroll_region(gobj(), x1, y1, x2, y2);
}

void
Canvas::get_scroll_region(double &x1, double &y1, double &x2, double &y2) const
{
   gnome_canvas_get_scroll_region(const_cast<GnomeCanvas *>(gobj()), &x1, &y1, &x2, &y2);
}

void
Canvas::set_center_scroll_region(bool center)
{
   gnome_canvas_set_center_scroll_region(gobj(), center);
}

bool
Canvas::get_center_scroll_region() const
{
   return gnome_canvas_get_center_scroll_region(const_cast<GnomeCanvas *>(gobj()));
}

void
Canvas::set_pixels_per_unit(double n)
{
   gnome_canvas_set_pixels_per_unit(gobj(), n);
}

double
Canvas::get_pixels_per_unit() const
{
   return gobj()->pixels_per_unit;
}

void
Canvas::scroll_to(int cx, int cy)
{
   gnome_canvas_scroll_to(gobj(), cx, cy);
}

void
Canvas::get_scroll_offsets(int &cx, int &cy) const
{
   gnome_canvas_get_scroll_offsets(const_cast<GnomeCanvas *>(gobj()), &cx, &cy);
}

/*
 * With nothing to do the C function asserts that no idle update is
 * pending, which a repick during event handling can leave behind.
 */
void
Canvas::update_now()
{
   GnomeCanvas *c = gobj();
   if (c->need_update || c->need_redraw) {
      gnome_canvas_update_now(c);
   }
}

Item *
Canvas::get_item_at(double x, double y)
{
   return WrapperOf<Item>(gnome_canvas_get_item_at(gobj(), x, y));
}

void
Canvas::world_to_window(double wx, double wy, double &x, double &y) const
{
   gnome_canvas_world_to_window(const_cast<GnomeCanvas *>(gobj()), wx, wy, &x, &y);
}

void
Canvas::window_to_world(double x, double y, double &wx, double &wy) const
{
   gnome_canvas_window_to_world(const_cast<GnomeCanvas *>(gobj()), x, y, &wx, &wy);
}

CanvasAA::CanvasAA() : Canvas(GNOME_CANVAS(gnome_canvas_new_aa()))
{
}

} // namespace Canvas
} // namespace Gnome
