/*
 * The slider.  The scale lays out and draws in the upper part of the
 * allocation; the extra height below holds the marks and the bound labels.
 */
#include "lui/vmSlider.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "misc/panic.h"
#include "string/str.h"
#include "user/log.h"

namespace {

const guint kMaxMarks = 3;

struct VmSliderMark {
   double value;
   GdkColor color;
   int x;
};

struct VmSlider {
   GtkHScale scale;
   GdkGC *gc;
   PangoLayout *lowerLayout;
   PangoLayout *upperLayout;
   int upperWidth;
   int markSize;
   int appliedExtraHeight;
   int extraHeight;
   guint markCount;
   VmSliderMark marks[kMaxMarks];
};

GtkWidgetClass *sliderParent;

VmSlider *AsSlider(GtkWidget *w)
{
   return (VmSlider *)GTK_CHECK_CAST(w, VmSlider_GetType(), VmSlider);
}

// Parses and allocates a colour; the failure text (to free) otherwise.
char *VmSliderColor(const char *name, GdkColor *color)
{
   if (!gdk_color_parse(name, color)) {
      return Str_Asprintf(nullptr, "unable to parse the colour name '%s'", name);
   }
   if (!gdk_colormap_alloc_color(gdk_colormap_get_system(), color, FALSE, TRUE)) {
      return Str_Asprintf(nullptr, "unable to alloc color from colormap for color '%s'", name);
   }
   return nullptr;
}

void VmSliderDrawTriangle(GtkWidget *w, GdkDrawable *d, GdkGC *gc, GdkBitmap *mask, GdkGC *maskGc,
                          const GdkColor *color, int x, int y, int s)
{
   GdkPoint pts[3] = {{x, y}, {x - s, y + 2 * s}, {x + s, y + 2 * s}};
   gdk_gc_set_foreground(gc, color);
   gdk_draw_polygon(d, gc, TRUE, pts, 3);
   gdk_draw_polygon(d, w->style->fg_gc[GTK_WIDGET_STATE(w)], FALSE, pts, 3);
   if (mask != nullptr) {
      GdkColor off = {0, 0, 0, 0}, on = {1, 0, 0, 0};
      gint mw = 0, mh = 0;
      gdk_drawable_get_size(mask, &mw, &mh);
      gdk_gc_set_foreground(maskGc, &off);
      gdk_draw_rectangle(mask, maskGc, TRUE, 0, 0, mw, mh);
      gdk_gc_set_foreground(maskGc, &on);
      gdk_draw_polygon(mask, maskGc, TRUE, pts, 3);
      gdk_draw_polygon(mask, maskGc, FALSE, pts, 3);
   }
}

void VmSliderDestroy(GtkObject *obj)
{
   VmSlider *s = AsSlider(GTK_WIDGET(obj));
   if (s->lowerLayout != nullptr) {
      g_object_unref(s->lowerLayout);
      s->lowerLayout = nullptr;
   }
   if (s->upperLayout != nullptr) {
      g_object_unref(s->upperLayout);
      s->upperLayout = nullptr;
   }
   GTK_OBJECT_CLASS(sliderParent)->destroy(obj);
}

void VmSliderRealize(GtkWidget *w)
{
   sliderParent->realize(w);
   AsSlider(w)->gc = gdk_gc_new(w->window);
}

void VmSliderUnrealize(GtkWidget *w)
{
   VmSlider *s = AsSlider(w);
   if (s->gc != nullptr) {
      g_object_unref(s->gc);
      s->gc = nullptr;
   }
   sliderParent->unrealize(w);
}

void VmSliderSizeRequest(GtkWidget *w, GtkRequisition *req)
{
   VmSlider *s = AsSlider(w);
   sliderParent->size_request(w, req);
   s->extraHeight = s->markCount > 0 ? 2 * s->markSize + 1 : 0;
   GtkAdjustment *adj = gtk_range_get_adjustment(GTK_RANGE(w));
   char text[32];
   int lw = 0, lh = 0, uw = 0, uh = 0;
   snprintf(text, sizeof text, "%u", (unsigned int)adj->lower);
   pango_layout_set_text(s->lowerLayout, text, -1);
   pango_layout_get_pixel_size(s->lowerLayout, &lw, &lh);
   snprintf(text, sizeof text, "%u", (unsigned int)adj->upper);
   pango_layout_set_text(s->upperLayout, text, -1);
   pango_layout_get_pixel_size(s->upperLayout, &uw, &uh);
   s->extraHeight = MAX(s->extraHeight, MAX(lh, uh));
   s->upperWidth = uw;
   req->width = MAX(req->width, lw + uw + 10);
   req->height += s->extraHeight;
}

void VmSliderSizeAllocate(GtkWidget *w, GtkAllocation *alloc)
{
   VmSlider *s = AsSlider(w);
   w->allocation = *alloc;
   s->appliedExtraHeight = s->extraHeight;
   GtkAllocation a = *alloc;
   a.height = MAX(1, a.height - s->appliedExtraHeight);

   // Where the slider would sit at each mark's value, measured with the
   // scale's own layout; realized is off so no window moves meanwhile.
   GtkAdjustment *adj = gtk_range_get_adjustment(GTK_RANGE(w));
   gboolean realized = GTK_WIDGET_REALIZED(w);
   double value = adj->value;
   GTK_WIDGET_UNSET_FLAGS(w, GTK_REALIZED);
   for (guint i = 0; i < s->markCount; i++) {
      adj->value = s->marks[i].value;
      sliderParent->size_allocate(w, &a);
      gint start = 0, end = 0;
      gtk_range_get_slider_range(GTK_RANGE(w), &start, &end);
      s->marks[i].x = (start + end) / 2;
   }
   if (realized) {
      GTK_WIDGET_SET_FLAGS(w, GTK_REALIZED);
   }
   adj->value = value;
   sliderParent->size_allocate(w, &a);
   w->allocation.height += s->appliedExtraHeight;
}

/*
 * The bound labels share the line under the trough with the marks.  A mark
 * that would cover a label stays where it points; the label moves clear of
 * it instead, inwards, past every mark in its way: the lower label to the
 * right, the upper one to the left, a small gap from the mark.  *lower and
 * *upper come in as the labels' natural left edges (from the widget's
 * left) and go out as where to draw them.  Where the two would then meet,
 * they stay where they were.
 */
void VmSliderPlaceLabels(const VmSlider *s, int lowerWidth, int *lower, int *upper)
{
   const int gap = 2;
   int lo = *lower, up = *upper;
   // Each pass moves a label past one more mark; no more passes than marks.
   for (guint pass = 0; pass < s->markCount; pass++) {
      for (guint i = 0; i < s->markCount; i++) {
         // The columns the triangle and its outline take.
         int left = s->marks[i].x - s->markSize, right = s->marks[i].x + s->markSize;
         if (left < lo + lowerWidth && lo <= right) {
            lo = right + 1 + gap;
         }
         if (left < up + s->upperWidth && up <= right) {
            up = left - gap - s->upperWidth;
         }
      }
   }
   if (lo + lowerWidth + gap <= up) {
      *lower = lo;
      *upper = up;
   }
}

gboolean VmSliderExpose(GtkWidget *w, GdkEventExpose *ev)
{
   VmSlider *s = AsSlider(w);
   w->allocation.height -= s->appliedExtraHeight;
   sliderParent->expose_event(w, ev);
   // Asking for the trough recomputes the scale's layout: still the upper part.
   GdkRectangle trough;
   gtk_range_get_range_rect(GTK_RANGE(w), &trough);
   w->allocation.height += s->appliedExtraHeight;

   int baseline = w->allocation.y + trough.y + trough.height;
   if (s->markCount > 0 && s->gc != nullptr) {
      gdk_gc_set_clip_rectangle(s->gc, &w->allocation);
      for (guint i = 0; i < s->markCount; i++) {
         VmSliderDrawTriangle(w, w->window, s->gc, nullptr, nullptr, &s->marks[i].color,
                              w->allocation.x + s->marks[i].x, baseline, s->markSize);
      }
   }
   int lowerWidth = 0;
   pango_layout_get_pixel_size(s->lowerLayout, &lowerWidth, nullptr);
   int lower = 0, upper = trough.x + trough.width - s->upperWidth;
   VmSliderPlaceLabels(s, lowerWidth, &lower, &upper);
   GtkStateType state = (GtkStateType)GTK_WIDGET_STATE(w);
   gtk_paint_layout(w->style, w->window, state, FALSE, &w->allocation, w, "hscale",
                    w->allocation.x + lower, baseline, s->lowerLayout);
   gtk_paint_layout(w->style, w->window, state, FALSE, &w->allocation, w, "hscale",
                    w->allocation.x + upper, baseline, s->upperLayout);
   return FALSE;
}

void StopValueChanged(GtkAdjustment *adj)
{
   g_signal_stop_emission_by_name(adj, "value-changed");
}

// Runs a pointer handler of the scale with every value-changed held back,
// then snaps the value to a step towards where it was, and tells once.
template <typename Ev>
gboolean VmSliderPointer(GtkWidget *w, Ev *ev, gboolean (*handler)(GtkWidget *, Ev *))
{
   GtkAdjustment *adj = gtk_range_get_adjustment(GTK_RANGE(w));
   double old = adj->value;
   GtkAdjustmentClass *klass = (GtkAdjustmentClass *)g_type_class_ref(GTK_TYPE_ADJUSTMENT);
   void (*saved)(GtkAdjustment *) = klass->value_changed;
   klass->value_changed = StopValueChanged;
   // The scale's layout is that of the upper part, as when it was drawn.
   int extra = AsSlider(w)->appliedExtraHeight;
   w->allocation.height -= extra;
   gboolean ret = handler != nullptr ? handler(w, ev) : FALSE;
   w->allocation.height += extra;
   klass->value_changed = saved;
   g_type_class_unref(klass);

   double v = adj->value;
   double step = adj->step_increment;
   if (step > 0) {
      double m = step * (double)(guint32)trunc(v / step);
      if (v != m) {
         adj->value = v > old ? m : m + step;
      }
   }
   if (adj->value != old) {
      gtk_adjustment_value_changed(adj);
   }
   return ret;
}

gboolean VmSliderButtonPress(GtkWidget *w, GdkEventButton *ev)
{
   return VmSliderPointer(w, ev, sliderParent->button_press_event);
}

gboolean VmSliderButtonRelease(GtkWidget *w, GdkEventButton *ev)
{
   return VmSliderPointer(w, ev, sliderParent->button_release_event);
}

gboolean VmSliderMotion(GtkWidget *w, GdkEventMotion *ev)
{
   return VmSliderPointer(w, ev, sliderParent->motion_notify_event);
}

void VmSliderClassInit(gpointer klass)
{
   sliderParent = (GtkWidgetClass *)g_type_class_peek_parent(klass);
   GtkWidgetClass *wc = (GtkWidgetClass *)klass;
   ((GtkObjectClass *)klass)->destroy = VmSliderDestroy;
   wc->realize = VmSliderRealize;
   wc->unrealize = VmSliderUnrealize;
   wc->size_request = VmSliderSizeRequest;
   wc->size_allocate = VmSliderSizeAllocate;
   wc->expose_event = VmSliderExpose;
   wc->button_press_event = VmSliderButtonPress;
   wc->button_release_event = VmSliderButtonRelease;
   wc->motion_notify_event = VmSliderMotion;
}

void VmSliderInit(GTypeInstance *obj, gpointer)
{
   VmSlider *s = (VmSlider *)obj;
   s->lowerLayout = gtk_widget_create_pango_layout(GTK_WIDGET(obj), nullptr);
   s->upperLayout = gtk_widget_create_pango_layout(GTK_WIDGET(obj), nullptr);
   s->markCount = 0;
   s->markSize = 7;
   gtk_scale_set_draw_value(GTK_SCALE(obj), FALSE);
}

} // namespace

GtkType VmSlider_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {(gchar *)"VmSlider", sizeof(VmSlider), sizeof(GtkHScaleClass),
                          VmSliderClassInit, VmSliderInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_HSCALE, &info);
   }
   return type;
}

GtkWidget *VmSlider_New(GtkAdjustment *adjustment)
{
   return gtk_widget_new(VmSlider_GetType(), "adjustment", adjustment, nullptr);
}

int VmSlider_GetScaleHeight(GtkWidget *w)
{
   ASSERT(w != nullptr);
   GtkRequisition req = {0, 0};
   sliderParent->size_request(w, &req);
   return req.height;
}

void VmSlider_SetMarkSize(GtkWidget *w, int size)
{
   ASSERT(w != nullptr);
   AsSlider(w)->markSize = size;
   gtk_widget_queue_resize(w);
}

void VmSlider_ClearMarks(GtkWidget *w)
{
   AsSlider(w)->markCount = 0;
   gtk_widget_queue_resize(w);
}

void VmSlider_SetMark(GtkWidget *w, double value, const char *colorName)
{
   VmSlider *s = AsSlider(w);
   if (s->markCount == kMaxMarks) {
      return;
   }
   char *err = VmSliderColor(colorName, &s->marks[s->markCount].color);
   if (err != nullptr) {
      Warning("VmSlider_SetMark: %s\n", err);
      free(err);
      return;
   }
   s->marks[s->markCount++].value = value;
   gtk_widget_queue_resize(w);
}

GtkWidget *VmSlider_DrawMark(GtkWidget *w, const char *colorName)
{
   VmSlider *s = AsSlider(w);
   GdkColor color;
   char *err = !GTK_WIDGET_REALIZED(w) ? Str_Asprintf(nullptr, "widget not realized")
                                       : VmSliderColor(colorName, &color);
   if (err != nullptr) {
      Warning("VmSlider_DrawMark: %s\n", err);
      free(err);
      return nullptr;
   }
   int d = 2 * s->markSize + 1;
   GdkPixmap *pixmap = gdk_pixmap_new(w->window, d, d, -1);
   GdkGC *gc = gdk_gc_new(pixmap);
   GdkBitmap *mask = gdk_pixmap_new(w->window, d, d, 1);
   GdkGC *maskGc = gdk_gc_new(mask);
   VmSliderDrawTriangle(w, pixmap, gc, mask, maskGc, &color, s->markSize, 0, s->markSize);
   g_object_unref(gc);
   g_object_unref(maskGc);
   GtkWidget *image = gtk_pixmap_new(pixmap, mask);
   g_object_unref(pixmap);
   g_object_unref(mask);
   return image;
}
