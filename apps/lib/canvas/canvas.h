/*
 * The console's C++ layer over the GNOME canvas: a scrollable, zoomable
 * widget that draws a tree of items (groups, pictures, texts, lines,
 * rectangles and ellipses) in world units and hands pointer and key events
 * to the item under the pointer.  No Debian package ships a C++ binding of
 * the canvas, so this is written at the size the console uses (the
 * snapshot tree and the network editor's diagram).
 *
 * Ownership follows gtkmm: every item lives in a group from the moment it
 * is made.  A plain `new Text(group, ...)` is the caller's to delete
 * (deleting it takes it off the canvas); an item given to Gtk::manage
 * belongs to its group and goes when the group goes.  Deleting a group
 * deletes every item in it, and the managed items' C++ objects with them;
 * an unmanaged item whose group went first is off the canvas, a husk its
 * owner must still delete and use for nothing else.  The root group and
 * its wrapper belong to the canvas.
 *
 * Coordinates: an item's position is relative to its parent group; world
 * units become pixels through the canvas's pixels per unit.  Pictures and
 * texts can keep their size in pixels at every zoom.
 *
 * This header and canvas.cc are the only code that sees the C library's
 * headers.  GTK main thread only.
 */
#ifndef QARSEN_CANVAS_CANVAS_H
#define QARSEN_CANVAS_CANVAS_H

#include <gtkmm.h>

#include <vector>

typedef struct _GnomeCanvas GnomeCanvas;
typedef struct _GnomeCanvasItem GnomeCanvasItem;
typedef struct _GnomeCanvasGroup GnomeCanvasGroup;

namespace Gnome {

namespace Art {

/* A point in world units. */
class Point {
public:
   Point(double x = 0.0, double y = 0.0) : x(x), y(y) {}
   double get_x() const { return x; }
   double get_y() const { return y; }
   void set_x(double v) { x = v; }
   void set_y(double v) { y = v; }
   bool operator==(const Point &o) const { return x == o.x && y == o.y; }

private:
   double x;
   double y;
};

} // namespace Art

namespace Canvas {

class Canvas;
class Group;

/* The points of a line, in the order it is drawn. */
typedef std::vector<Art::Point> Points;

class Item : public Gtk::Object {
public:
   ~Item() override;
   /* Gtk::manage: the item then belongs to its group. */
   void set_manage() override;

   GnomeCanvasItem *gobj();
   const GnomeCanvasItem *gobj() const;

   /* The bounding box in the parent group's coordinates. */
   void get_bounds(double &x1, double &y1, double &x2, double &y2) const;
   /* Moves by (dx, dy) in the parent group's coordinates. */
   void move(double dx, double dy);
   void raise(int positions);
   void lower(int positions);
   void raise_to_top();
   void lower_to_bottom();
   void show();
   void hide();
   bool is_visible() const;
   /* Key events go to this item while the canvas has the focus. */
   void grab_focus();
   /* The group it is in (the root group has none); the canvas it is on. */
   Group *get_parent_group() const;
   Canvas *get_canvas() const;

   /*
    * Every event the canvas hands to the item (crossings, buttons, motion,
    * keys); a handler returning true ends its handling, false passes it to
    * the parent group and then the canvas.
    */
   Glib::SignalProxy1<bool, GdkEvent *> signal_event();

protected:
   /* A new item of type (a GnomeCanvasItem type) at the end of parent. */
   Item(Group &parent, GType type);
   /* The C++ object of an item the canvas made itself. */
   explicit Item(GnomeCanvasItem *castitem);
};

class Group : public Item {
public:
   explicit Group(Group &parent, double x = 0.0, double y = 0.0);

   GnomeCanvasGroup *gobj_group();
   /* Its items, first (bottom) to last (top). */
   std::vector<Item *> get_items();

   Glib::PropertyProxy<double> property_x();
   Glib::PropertyProxy<double> property_y();

protected:
   friend class Canvas;
   explicit Group(GnomeCanvasGroup *castitem);
};

/* A picture, drawn with its top left (by default) at (x, y). */
class Pixbuf : public Item {
public:
   explicit Pixbuf(Group &parent);
   Pixbuf(Group &parent, double x, double y, const Glib::RefPtr<Gdk::Pixbuf> &pixbuf);

   Glib::PropertyProxy<Glib::RefPtr<Gdk::Pixbuf>> property_pixbuf();
   Glib::PropertyProxy<double> property_x();
   Glib::PropertyProxy<double> property_y();
   /* Set: drawn at this size instead of the picture's own. */
   Glib::PropertyProxy<double> property_width();
   Glib::PropertyProxy<bool> property_width_set();
   /* Width and height in pixels, whatever the zoom. */
   Glib::PropertyProxy<bool> property_width_in_pixels();
   Glib::PropertyProxy<double> property_height();
   Glib::PropertyProxy<bool> property_height_set();
   Glib::PropertyProxy<bool> property_height_in_pixels();
   Glib::PropertyProxy<Gtk::AnchorType> property_anchor();
};

/*
 * A text in pixels (it does not scale with the zoom) laid out with Pango;
 * on an anti-aliased canvas every text shares one FreeType font map.
 */
class Text : public Item {
public:
   explicit Text(Group &parent);
   Text(Group &parent, double x, double y, const Glib::ustring &text);

   Glib::PropertyProxy<Glib::ustring> property_text();
   Glib::PropertyProxy<double> property_x();
   Glib::PropertyProxy<double> property_y();
   Glib::PropertyProxy<Pango::FontDescription> property_font_desc();
   Glib::PropertyProxy<double> property_size_points();
   Glib::PropertyProxy<Gdk::Color> property_fill_color_gdk();
   Glib::PropertyProxy<guint> property_fill_color_rgba();
   Glib::PropertyProxy<Gtk::AnchorType> property_anchor();
   Glib::PropertyProxy<Gtk::Justification> property_justification();
   /* The size of the laid-out text in world units. */
   Glib::PropertyProxy_ReadOnly<double> property_text_width();
   Glib::PropertyProxy_ReadOnly<double> property_text_height();

   /* The layout the item draws; its font is the item's. */
   Glib::RefPtr<Pango::Layout> get_layout();
};

/* A polyline, optionally with arrowheads at its ends. */
class Line : public Item {
public:
   explicit Line(Group &parent);
   Line(Group &parent, const Points &points);

   void set_points(const Points &points);
   Points get_points();

   Glib::PropertyProxy<Gdk::Color> property_fill_color_gdk();
   Glib::PropertyProxy<guint> property_fill_color_rgba();
   Glib::PropertyProxy<double> property_width_units();
   Glib::PropertyProxy<guint> property_width_pixels();
   Glib::PropertyProxy<Gdk::CapStyle> property_cap_style();
   Glib::PropertyProxy<Gdk::JoinStyle> property_join_style();
   Glib::PropertyProxy<bool> property_first_arrowhead();
   Glib::PropertyProxy<bool> property_last_arrowhead();
   /* Arrowhead shape: length along the line, to the tips, and width beyond the line. */
   Glib::PropertyProxy<double> property_arrow_shape_a();
   Glib::PropertyProxy<double> property_arrow_shape_b();
   Glib::PropertyProxy<double> property_arrow_shape_c();
};

/* Fill and outline of the closed shapes. */
class Shape : public Item {
public:
   Glib::PropertyProxy<Gdk::Color> property_fill_color_gdk();
   Glib::PropertyProxy<guint> property_fill_color_rgba();
   Glib::PropertyProxy<Gdk::Color> property_outline_color_gdk();
   Glib::PropertyProxy<guint> property_outline_color_rgba();
   Glib::PropertyProxy<Glib::RefPtr<Gdk::Bitmap>> property_fill_stipple();
   Glib::PropertyProxy<Glib::RefPtr<Gdk::Bitmap>> property_outline_stipple();
   Glib::PropertyProxy<double> property_width_units();
   Glib::PropertyProxy<guint> property_width_pixels();

protected:
   Shape(Group &parent, GType type) : Item(parent, type) {}
};

/* A shape drawn in the box (x1, y1) to (x2, y2). */
class RectEllipse : public Shape {
public:
   Glib::PropertyProxy<double> property_x1();
   Glib::PropertyProxy<double> property_y1();
   Glib::PropertyProxy<double> property_x2();
   Glib::PropertyProxy<double> property_y2();

protected:
   RectEllipse(Group &parent, GType type) : Shape(parent, type) {}
   RectEllipse(Group &parent, GType type, double x1, double y1, double x2, double y2);
};

/* The box itself. */
class Rect : public RectEllipse {
public:
   explicit Rect(Group &parent);
   Rect(Group &parent, double x1, double y1, double x2, double y2);
};

/* The ellipse inscribed in the box. */
class Ellipse : public RectEllipse {
public:
   explicit Ellipse(Group &parent);
   Ellipse(Group &parent, double x1, double y1, double x2, double y2);
};

/*
 * The canvas widget (a Gtk::Layout: its adjustments scroll it).  The
 * scroll region is the world area that can be scrolled to; by default a
 * region smaller than the window is centred in it.
 */
class Canvas : public Gtk::Layout {
public:
   ~Canvas() override;

   GnomeCanvas *gobj();
   const GnomeCanvas *gobj() const;

   Group *root() const;

   void set_scroll_region(double x1, double y1, double x2, double y2);
   void get_scroll_region(double &x1, double &y1, double &x2, double &y2) const;
   void set_center_scroll_region(bool center);
   bool get_center_scroll_region() const;
   void set_pixels_per_unit(double n);
   double get_pixels_per_unit() const;
   /* Scrolls so that the pixel (cx, cy) of the scroll region is at the top left. */
   void scroll_to(int cx, int cy);
   void get_scroll_offsets(int &cx, int &cy) const;
   /* Brings every item's geometry up to date now instead of at idle. */
   void update_now();
   /* The topmost item at a world point, or null. */
   Item *get_item_at(double x, double y);
   /* Between world units and the pixels of the window the items are drawn in. */
   void world_to_window(double wx, double wy, double &x, double &y) const;
   void window_to_world(double x, double y, double &wx, double &wy) const;

protected:
   explicit Canvas(GnomeCanvas *castitem);

private:
   Group *rootGroup;
};

/* The canvas drawing anti-aliased. */
class CanvasAA : public Canvas {
public:
   CanvasAA();
};

} // namespace Canvas
} // namespace Gnome

#endif
