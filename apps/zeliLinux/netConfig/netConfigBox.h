/*
 * The labelled rounded boxes the network editor's canvas draws everything
 * with: a text on top and a rounded rectangle below it, optionally with a
 * picture centred in the part below the label.  Colours come from the
 * canvas widget's current style, so a box must be made on a canvas that
 * has one.  Every item belongs to the box's group; the label and the
 * rounded rectangle go with it, the picture is the box's own.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGBOX_H
#define QARSEN_ZELILINUX_NETCONFIGBOX_H

#include <gtkmm.h>

#include "canvas/canvas.h"

namespace ui {
namespace NetConfig {

/*
 * A rectangle with quarter-ellipse corners: four corner ellipses under two
 * crossing rectangles, which hide the inner halves of the ellipses'
 * outlines, and four lines for the straight edges.  The group sits at
 * (x1, y1); its items are in its own coordinates.
 */
class RoundRect : public Gnome::Canvas::Group {
public:
   RoundRect(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
             double radius, const Gdk::Color &fill);
   RoundRect(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
             double radius, guint32 fill);
   ~RoundRect() override;

   void SetFillColor(const Gdk::Color &fill);
   void SetFillRGBA(guint32 fill);
   /* On: the border in the style's normal text colour; off: transparent. */
   void SetOutlined(bool outlined);

private:
   void Layout(double w, double h, double radius);

   Gnome::Canvas::Rect *tall = nullptr;   /* the full height, between the corners */
   Gnome::Canvas::Rect *wide = nullptr;   /* the full width */
   Gnome::Canvas::Ellipse *topLeft = nullptr;
   Gnome::Canvas::Ellipse *topRight = nullptr;
   Gnome::Canvas::Ellipse *bottomLeft = nullptr;
   Gnome::Canvas::Ellipse *bottomRight = nullptr;
   Gnome::Canvas::Line *top = nullptr;
   Gnome::Canvas::Line *bottom = nullptr;
   Gnome::Canvas::Line *right = nullptr;
   Gnome::Canvas::Line *left = nullptr;
};

/*
 * A box of (x2 - x1) x (y2 - y1) at (x1, y1): its label's top edge is the
 * box's top, the rounded rectangle (radius 10) runs from the label's
 * bottom to the box's bottom.
 */
class Box : public Gnome::Canvas::Group {
public:
   Box(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
       const Glib::ustring &text, bool outlined, bool centred, const Gdk::Color &fill);
   Box(Gnome::Canvas::Group &parent, double x1, double y1, double x2, double y2,
       const Glib::ustring &text, bool outlined, bool centred, guint32 fill);
   ~Box() override;

   void SetLabel(const Glib::ustring &text, bool centred);
   /* Centred over the box's width, or at its left edge. */
   void PlaceLabel(bool centred);
   /* The label's bounds then start at (x, 0). */
   void MoveLabel(double x);
   /* Replaces the picture; centred below the label. */
   void SetPixbuf(const Glib::RefPtr<Gdk::Pixbuf> &image);
   void SetTextColor(const Gdk::Color &colour);
   void SetFillColor(const Gdk::Color &fill);
   void SetFillRGBA(guint32 fill);

   Gnome::Canvas::Text *GetLabel() const { return label; }
   Gnome::Canvas::Pixbuf *GetImage() const { return image; }
   double GetWidth() const { return width; }
   double GetHeight() const { return height; }

   /*
    * The size a box needs for text over image (image may be null): at
    * least 20 wider than the image and 20 taller than image and text.
    */
   static void Measure(Gnome::Canvas::Group &group, const Glib::ustring &text,
                       const Glib::RefPtr<Gdk::Pixbuf> &image, double &width, double &height);
   /*
    * A text item at (x, y) (its top left) in the style's font 2 points
    * smaller and its normal text colour.  The caller owns it.
    */
   static Gnome::Canvas::Text *MakeText(Gnome::Canvas::Group &group, double x, double y,
                                        const Glib::ustring &text);

private:
   void Build(bool outlined, bool centred, const Glib::ustring &text);
   double LabelHeight() const;

   Gnome::Canvas::Text *label = nullptr;        /* owned */
   RoundRect *roundRect = nullptr;              /* the group's */
   Gnome::Canvas::Pixbuf *image = nullptr;      /* owned */
   double width;
   double height;
};

} // namespace NetConfig
} // namespace ui

#endif
