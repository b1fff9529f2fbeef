/*
 * The overlay box and the auto-hide drawer.
 *
 * The box owns three GDK windows: its own, the under window (the under
 * child's parent window, from the band down) and the over window above it,
 * as tall as the part of the over child that shows; the over child is
 * allocated inside it with its bottom edge at the window's bottom, so the
 * window's height is all that moves while the drawer slides.
 */
#include "view/ovBox.h"

#include <math.h>

// GObject zero-fills the instance, so children and windows start null. The two windows exist only
// between realize and unrealize; code that touches them checks for that first.
struct ViewOvBox {
   GtkContainer parent;
   GtkWidget *over;
   GtkWidget *under;
   GdkWindow *overWin;
   GdkWindow *underWin;
   int min;
   int overlap;
   double fraction;
};

struct ViewOvBoxClass {
   GtkContainerClass parentClass;
};

// The inputs hot and focused decide goal, and the slide timer then moves the box's fraction
// towards it. The parent instance has to stay the first field, as the GObject casts rely on it.
struct ViewAutoDrawer {
   ViewOvBox parent;
   gboolean active;
   guint slideDelay;
   guint overlapPixels;
   guint noOverlapPixels;
   guint period;
   double step;
   gboolean hot;     // the pointer is in the over window
   gboolean focused; // the keyboard focus is inside the over child
   // Where the fraction is heading, 0 or 1; the fraction itself lags behind while a slide runs.
   double goal;
   // Source ids of the two timeouts, 0 when none is pending. A callback that ends its timeout
   // clears the id itself.
   guint delayTimer;
   guint slideTimer;
};

struct ViewAutoDrawerClass {
   ViewOvBoxClass parentClass;
};

static gpointer ovBoxParentClass;
static gpointer drawerParentClass;

/* The over child's height while it is shown, else 0. */
static int
OverHeight(ViewOvBox *box)
{
   if (box->over == nullptr || !gtk_widget_get_visible(box->over)) {
      return 0;
   }
   GtkRequisition req;
   // This is the size cached by the child's last size request, so OvBoxRequest has to ask the
   // child before it calls OverHeight.
   gtk_widget_get_child_requisition(box->over, &req);
   return req.height;
}

// The band is never taller than the over child: with a child of 40, a min of 1 gives 1, a min of
// 50 gives 40 and a min of -1 gives 40.
static int
BandHeight(ViewOvBox *box, int overH)
{
   return box->min < 0 ? overH : MIN(box->min, overH);
}

/* How much of the over child shows at the box's fraction. */
static int
VisibleHeight(ViewOvBox *box, int overH)
{
   // With overH 40, min 1 and overlap 4, closed is 5: fraction 0 shows 5 pixels, 0.2 shows 5 + 7 =
   // 12 and 1 shows all 40.
   int closed = MIN(BandHeight(box, overH) + box->overlap, overH);
   return closed + (int)lround(box->fraction * (overH - closed));
}

// Neither the fraction nor the overlap enters the request, only min does. That is why their
// setters get by with a new layout while SetMin has to queue a resize.
static void
OvBoxRequest(GtkWidget *widget, GtkRequisition *req)
{
   ViewOvBox *box = VIEW_OV_BOX(widget);
   GtkRequisition overReq = {0, 0};
   GtkRequisition underReq = {0, 0};
   if (box->over != nullptr && gtk_widget_get_visible(box->over)) {
      gtk_widget_size_request(box->over, &overReq);
   }
   if (box->under != nullptr && gtk_widget_get_visible(box->under)) {
      gtk_widget_size_request(box->under, &underReq);
   }
   int overH = OverHeight(box);
   int border = GTK_CONTAINER(box)->border_width;
   req->width = MAX(overReq.width, underReq.width) + 2 * border;
   // The under child starts below the band, but the box must also have room for the open over
   // child. With over 40 and under 100, a band of 1 asks for MAX(40, 101) = 101, and a full band
   // asks for 140.
   req->height = MAX(overH, BandHeight(box, overH) + underReq.height) + 2 * border;
}

/* Places the windows and children for the current allocation. */
static void
OvBoxLayout(ViewOvBox *box)
{
   GtkWidget *widget = GTK_WIDGET(box);
   int border = GTK_CONTAINER(box)->border_width;
   int w = MAX(widget->allocation.width - 2 * border, 1);
   int h = MAX(widget->allocation.height - 2 * border, 1);
   int overH = OverHeight(box);
   // The allocation can be smaller than the request, so both heights are cut to what the box
   // really has.
   int band = MIN(BandHeight(box, overH), h);
   int visible = MIN(VisibleHeight(box, overH), h);

   // Without windows only the children are allocated; OvBoxRealize runs this again once the
   // windows exist.
   if (gtk_widget_get_realized(widget)) {
      gdk_window_move_resize(widget->window, widget->allocation.x, widget->allocation.y,
                             widget->allocation.width, widget->allocation.height);
      gdk_window_move_resize(box->underWin, border, border + band, w, MAX(h - band, 1));
      if (visible > 0) {
         gdk_window_move_resize(box->overWin, border, border, w, visible);
      } else {
         // Nothing shows: keep the window, out of sight.
         gdk_window_move_resize(box->overWin, border, -1, w, 1);
      }
   }
   if (box->under != nullptr && gtk_widget_get_visible(box->under)) {
      // Child allocations are relative to their parent window. The under window already starts
      // below the band, hence y is 0 here.
      GtkAllocation a = {0, 0, w, MAX(h - band, 1)};
      gtk_widget_size_allocate(box->under, &a);
   }
   if (box->over != nullptr && gtk_widget_get_visible(box->over)) {
      // The child keeps its full height and only its y changes: with overH 40 and 12 pixels
      // visible, y is -28 and the bottom edge lands on 12, so the window clips off the top 28
      // rows.
      GtkAllocation a = {0, MAX(visible, 1) - overH, w, MAX(overH, 1)};
      // The hidden window is still one pixel high, so the child goes up one more row than the line
      // above gives; otherwise its last row would lie inside that pixel.
      if (visible == 0) {
         a.y = -overH;
      }
      gtk_widget_size_allocate(box->over, &a);
   }
}

static void
OvBoxAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   // Stored first, because OvBoxLayout takes its measures from the widget's allocation.
   widget->allocation = *alloc;
   OvBoxLayout(VIEW_OV_BOX(widget));
}

static GdkWindow *
NewChildWindow(GtkWidget *widget, GdkWindow *parent, gint events)
{
   GdkWindowAttr attr = {};
   attr.window_type = GDK_WINDOW_CHILD;
   attr.wclass = GDK_INPUT_OUTPUT;
   attr.x = 0;
   attr.y = 0;
   // A placeholder size; the OvBoxLayout call at the end of realize sets the real geometry.
   attr.width = 1;
   attr.height = 1;
   attr.visual = gtk_widget_get_visual(widget);
   attr.colormap = gtk_widget_get_colormap(widget);
   attr.event_mask = events;
   GdkWindow *win = gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL |
                                                     GDK_WA_COLORMAP);
   // GTK finds the widget for an event through the window's user data; without it, exposures and
   // crossings on this window would not reach the box.
   gdk_window_set_user_data(win, widget);
   return win;
}

// The order matters: the box's own window comes first as parent of the other two, the style is
// attached to it before it paints backgrounds, and the layout comes last because it moves all
// three windows.
static void
OvBoxRealize(GtkWidget *widget)
{
   ViewOvBox *box = VIEW_OV_BOX(widget);
   gtk_widget_set_realized(widget, TRUE);
   gint events = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
   GdkWindowAttr attr = {};
   attr.window_type = GDK_WINDOW_CHILD;
   attr.wclass = GDK_INPUT_OUTPUT;
   attr.x = widget->allocation.x;
   attr.y = widget->allocation.y;
   attr.width = widget->allocation.width;
   attr.height = widget->allocation.height;
   attr.visual = gtk_widget_get_visual(widget);
   attr.colormap = gtk_widget_get_colormap(widget);
   attr.event_mask = events;
   widget->window = gdk_window_new(gtk_widget_get_parent_window(widget), &attr,
                                   GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP);
   gdk_window_set_user_data(widget->window, widget);
   box->underWin = NewChildWindow(widget, widget->window, events);
   // The over window is made last, so it stacks above the under window.
   box->overWin = NewChildWindow(widget, widget->window,
                                 events | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
   widget->style = gtk_style_attach(widget->style, widget->window);
   gtk_style_set_background(widget->style, widget->window, GTK_STATE_NORMAL);
   gtk_style_set_background(widget->style, box->underWin, GTK_STATE_NORMAL);
   gtk_style_set_background(widget->style, box->overWin, GTK_STATE_NORMAL);
   if (box->under != nullptr) {
      // A child added before realize had no window to be given in SetChild, so it gets its parent
      // window here, before it is realized itself.
      gtk_widget_set_parent_window(box->under, box->underWin);
   }
   if (box->over != nullptr) {
      gtk_widget_set_parent_window(box->over, box->overWin);
   }
   OvBoxLayout(box);
}

static void
OvBoxUnrealize(GtkWidget *widget)
{
   ViewOvBox *box = VIEW_OV_BOX(widget);
   // Clearing the user data first detaches the window from the widget, so a late event on it is
   // not delivered to the box.
   gdk_window_set_user_data(box->overWin, nullptr);
   gdk_window_destroy(box->overWin);
   // Null also tells SetChild that the box is not realized.
   box->overWin = nullptr;
   gdk_window_set_user_data(box->underWin, nullptr);
   gdk_window_destroy(box->underWin);
   box->underWin = nullptr;
   // The parent class deals with the box's own window, so the inner windows go before this call.
   GTK_WIDGET_CLASS(ovBoxParentClass)->unrealize(widget);
}

static void
MapChild(GtkWidget *child)
{
   if (child != nullptr && gtk_widget_get_visible(child) && !gtk_widget_get_mapped(child)) {
      gtk_widget_map(child);
   }
}

static void
OvBoxMap(GtkWidget *widget)
{
   ViewOvBox *box = VIEW_OV_BOX(widget);
   gtk_widget_set_mapped(widget, TRUE);
   MapChild(box->under);
   MapChild(box->over);
   // The outer window is shown last, so the inner ones appear together with it and not one after
   // the other.
   gdk_window_show(box->underWin);
   gdk_window_show(box->overWin);
   gdk_window_show(widget->window);
}

static void
OvBoxStyleSet(GtkWidget *widget, GtkStyle *previous)
{
   ViewOvBox *box = VIEW_OV_BOX(widget);
   // Before realize there are no windows to paint, and OvBoxRealize sets the same three
   // backgrounds from the style of that time.
   if (gtk_widget_get_realized(widget)) {
      gtk_style_set_background(widget->style, widget->window, GTK_STATE_NORMAL);
      gtk_style_set_background(widget->style, box->underWin, GTK_STATE_NORMAL);
      gtk_style_set_background(widget->style, box->overWin, GTK_STATE_NORMAL);
   }
   GTK_WIDGET_CLASS(ovBoxParentClass)->style_set(widget, previous);
}

// Shared by both child setters. The slot points at the box's over or under field, and win is the
// matching window, null while the box is not realized.
static void
SetChild(ViewOvBox *box, GtkWidget **slot, GdkWindow *win, GtkWidget *widget)
{
   if (*slot == widget) {
      return;
   }
   if (*slot != nullptr) {
      // This ends up in OvBoxRemove, which unparents the old child and clears the slot, so a null
      // widget needs nothing more than the resize.
      gtk_container_remove(GTK_CONTAINER(box), *slot);
   }
   if (widget != nullptr) {
      *slot = widget;
      if (win != nullptr) {
         // This has to precede gtk_widget_set_parent, which maps, and so realizes, a visible child
         // at once when the box is already mapped.
         gtk_widget_set_parent_window(widget, win);
      }
      gtk_widget_set_parent(widget, GTK_WIDGET(box));
   }
   gtk_widget_queue_resize(GTK_WIDGET(box));
}

// Fills whichever slot is free: once the under child is removed, the next widget added takes its
// place even if an over child remains. A third child is not parented at all.
static void
OvBoxAdd(GtkContainer *container, GtkWidget *widget)
{
   ViewOvBox *box = VIEW_OV_BOX(container);
   if (box->under == nullptr) {
      ViewOvBox_SetUnder(box, widget);
   } else if (box->over == nullptr) {
      ViewOvBox_SetOver(box, widget);
   } else {
      g_warning("ViewOvBox already has its over and under children");
   }
}

static void
OvBoxRemove(GtkContainer *container, GtkWidget *widget)
{
   ViewOvBox *box = VIEW_OV_BOX(container);
   // Finds the field that holds the widget, so one path can clear either; a widget that is in
   // neither is ignored.
   GtkWidget **slot = widget == box->over ? &box->over : widget == box->under ? &box->under
                                                                               : nullptr;
   if (slot == nullptr) {
      return;
   }
   // Read before unparenting, which drops the box's reference and may finalize the widget.
   gboolean wasVisible = gtk_widget_get_visible(widget);
   gtk_widget_unparent(widget);
   *slot = nullptr;
   if (wasVisible) {
      gtk_widget_queue_resize(GTK_WIDGET(box));
   }
}

static void
OvBoxForall(GtkContainer *container, gboolean, GtkCallback callback, gpointer data)
{
   ViewOvBox *box = VIEW_OV_BOX(container);
   // The callback may remove the child it is given.
   GtkWidget *under = box->under;
   GtkWidget *over = box->over;
   if (under != nullptr) {
      callback(under, data);
   }
   if (over != nullptr) {
      callback(over, data);
   }
}

static void
OvBoxClassInit(gpointer klass, gpointer)
{
   // Kept so that the overrides can chain up. The drawer's class starts as a copy of this one and
   // so inherits the handlers set here unless it sets its own.
   ovBoxParentClass = g_type_class_peek_parent(klass);
   GtkWidgetClass *wc = GTK_WIDGET_CLASS(klass);
   wc->size_request = OvBoxRequest;
   wc->size_allocate = OvBoxAllocate;
   wc->realize = OvBoxRealize;
   wc->unrealize = OvBoxUnrealize;
   wc->map = OvBoxMap;
   wc->style_set = OvBoxStyleSet;
   GtkContainerClass *cc = GTK_CONTAINER_CLASS(klass);
   cc->add = OvBoxAdd;
   cc->remove = OvBoxRemove;
   cc->forall = OvBoxForall;
}

static void
OvBoxInit(GTypeInstance *instance, gpointer)
{
   ViewOvBox *box = reinterpret_cast<ViewOvBox *>(instance);
   gtk_widget_set_has_window(GTK_WIDGET(box), TRUE);
   // With -1 the band is the over child's whole height, so the closed height equals the open one
   // and the fraction changes nothing until a min is set.
   box->min = -1;
}

GType
ViewOvBox_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = g_type_register_static_simple(GTK_TYPE_CONTAINER, "ViewOvBox",
                                           sizeof(ViewOvBoxClass), OvBoxClassInit,
                                           sizeof(ViewOvBox), OvBoxInit, GTypeFlags(0));
   }
   return type;
}

GtkWidget *
ViewOvBox_New(void)
{
   return GTK_WIDGET(g_object_new(VIEW_TYPE_OV_BOX, nullptr));
}

void
ViewOvBox_SetOver(ViewOvBox *box, GtkWidget *widget)
{
   g_return_if_fail(VIEW_IS_OV_BOX(box));
   SetChild(box, &box->over, box->overWin, widget);
}

void
ViewOvBox_SetUnder(ViewOvBox *box, GtkWidget *widget)
{
   g_return_if_fail(VIEW_IS_OV_BOX(box));
   SetChild(box, &box->under, box->underWin, widget);
}

GtkWidget *
ViewOvBox_GetOver(ViewOvBox *box)
{
   return box->over;
}

GtkWidget *
ViewOvBox_GetUnder(ViewOvBox *box)
{
   return box->under;
}

void
ViewOvBox_SetMin(ViewOvBox *box, int min)
{
   g_return_if_fail(VIEW_IS_OV_BOX(box));
   // All negative values become -1, so going from one to another does not count as a change.
   min = min < 0 ? -1 : min;
   if (min != box->min) {
      box->min = min;
      gtk_widget_queue_resize(GTK_WIDGET(box));
   }
}

void
ViewOvBox_SetOverlap(ViewOvBox *box, int overlap)
{
   g_return_if_fail(VIEW_IS_OV_BOX(box));
   box->overlap = MAX(overlap, 0);
   // Before realize the value is only stored; the layouts that follow read it.
   if (gtk_widget_get_realized(GTK_WIDGET(box))) {
      OvBoxLayout(box);
   }
}

void
ViewOvBox_SetFraction(ViewOvBox *box, double fraction)
{
   g_return_if_fail(VIEW_IS_OV_BOX(box));
   box->fraction = CLAMP(fraction, 0.0, 1.0);
   // Only the over window moves: no new size request is needed.
   if (gtk_widget_get_realized(GTK_WIDGET(box))) {
      OvBoxLayout(box);
   }
}

double
ViewOvBox_GetFraction(ViewOvBox *box)
{
   return box->fraction;
}

/* The auto-hide drawer. */

static gboolean
SlideStep(gpointer data)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(data);
   ViewOvBox *box = VIEW_OV_BOX(drawer);
   double f = box->fraction;
   // MIN and MAX stop the last step exactly on the goal. With step 0.2, opening from 0 takes five
   // ticks; a goal changed in mid-slide simply turns the movement round at the next tick.
   f = drawer->goal > f ? MIN(f + drawer->step, drawer->goal) : MAX(f - drawer->step, drawer->goal);
   ViewOvBox_SetFraction(box, f);
   // Comparing doubles with == works here because the clamping above hands back the goal itself.
   if (f == drawer->goal) {
      // Returning FALSE removes the source, so its id must go too: SlideTo takes a nonzero id for
      // a running slide and would never start another.
      drawer->slideTimer = 0;
      return FALSE;
   }
   return TRUE;
}

static void
SlideTo(ViewAutoDrawer *drawer, double goal)
{
   drawer->goal = goal;
   // A running timer reads goal at each tick, so storing the new goal is enough and a second timer
   // would double the speed.
   if (ViewOvBox_GetFraction(VIEW_OV_BOX(drawer)) == goal || drawer->slideTimer != 0) {
      return;
   }
   drawer->slideTimer = g_timeout_add(drawer->period, SlideStep, drawer);
}

// Brings the box in line with the drawer's state. Inactive, that happens at once and without a
// slide; active, the band and overlap are set directly and only the fraction is animated.
static void
DrawerUpdate(ViewAutoDrawer *drawer)
{
   ViewOvBox *box = VIEW_OV_BOX(drawer);
   if (!drawer->active) {
      if (drawer->slideTimer != 0) {
         g_source_remove(drawer->slideTimer);
         drawer->slideTimer = 0;
      }
      // An inactive drawer therefore counts as open in ViewAutoDrawer_IsOpen.
      drawer->goal = 1.0;
      ViewOvBox_SetMin(box, -1);
      ViewOvBox_SetOverlap(box, 0);
      ViewOvBox_SetFraction(box, 1.0);
      return;
   }
   ViewOvBox_SetMin(box, drawer->noOverlapPixels);
   ViewOvBox_SetOverlap(box, drawer->overlapPixels);
   SlideTo(drawer, drawer->hot || drawer->focused ? 1.0 : 0.0);
}

// Looks at hot and focused as they are when the delay ends, not as they were when it began.
static gboolean
DelayDone(gpointer data)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(data);
   drawer->delayTimer = 0;
   DrawerUpdate(drawer);
   return FALSE;
}

/* Pointer or focus changed: slide once the delay has passed. */
static void
DrawerSchedule(ViewAutoDrawer *drawer)
{
   // Each change restarts the delay. With a delay of 250, a pointer that enters at 0 ms and leaves
   // at 100 ms causes one update at about 350 ms, which finds it gone and leaves a closed drawer
   // closed.
   if (drawer->delayTimer != 0) {
      g_source_remove(drawer->delayTimer);
      drawer->delayTimer = 0;
   }
   // The callers have already recorded hot or focused, which ViewAutoDrawer_SetActive reads when
   // the drawer is switched on.
   if (!drawer->active) {
      return;
   }
   if (drawer->slideDelay == 0) {
      DrawerUpdate(drawer);
   } else {
      drawer->delayTimer = g_timeout_add(drawer->slideDelay, DelayDone, drawer);
   }
}

static gboolean
DrawerCrossing(GtkWidget *widget, GdkEventCrossing *event)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(widget);
   ViewOvBox *box = VIEW_OV_BOX(drawer);
   // The box's other windows carry the same user data, so their crossings can arrive here too;
   // they say nothing about the drawer.
   if (event->window != box->overWin) {
      return FALSE;
   }
   gboolean hot;
   if (event->mode == GDK_CROSSING_GRAB) {
      // A menu of the over child took the pointer: keep it open meanwhile.
      return FALSE;
   } else if (event->mode == GDK_CROSSING_UNGRAB) {
      int x, y;
      // Crossings during the grab were not followed one by one, so the event alone does not tell
      // where the pointer is now; its position is asked for and tested against the window's size.
      gdk_window_get_pointer(box->overWin, &x, &y, nullptr);
      int w, h;
      gdk_drawable_get_size(box->overWin, &w, &h);
      hot = x >= 0 && y >= 0 && x < w && y < h;
   } else if (event->detail == GDK_NOTIFY_INFERIOR) {
      // Between the over window and a window inside it.
      return FALSE;
   } else {
      hot = event->type == GDK_ENTER_NOTIFY;
   }
   // Only a real change may restart the delay; a repeated state would keep pushing the slide back.
   if (hot != drawer->hot) {
      drawer->hot = hot;
      DrawerSchedule(drawer);
   }
   return FALSE;
}

static void
DrawerSetFocusChild(GtkContainer *container, GtkWidget *child)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(container);
   GTK_CONTAINER_CLASS(drawerParentClass)->set_focus_child(container, child);
   // GTK passes the box's direct child on the way to the focus widget, so this one comparison
   // covers focus anywhere inside the over child. A null child means the focus has left the box.
   gboolean focused = child != nullptr && child == VIEW_OV_BOX(drawer)->over;
   if (focused != drawer->focused) {
      drawer->focused = focused;
      DrawerSchedule(drawer);
   }
}

static void
DrawerDestroy(GtkObject *object)
{
   ViewAutoDrawer *drawer = VIEW_AUTO_DRAWER(object);
   if (drawer->delayTimer != 0) {
      g_source_remove(drawer->delayTimer);
      // A GtkObject's destroy can run more than once, so the id is cleared along with its source.
      drawer->delayTimer = 0;
   }
   if (drawer->slideTimer != 0) {
      g_source_remove(drawer->slideTimer);
      drawer->slideTimer = 0;
   }
   GTK_OBJECT_CLASS(drawerParentClass)->destroy(object);
}

static void
DrawerClassInit(gpointer klass, gpointer)
{
   drawerParentClass = g_type_class_peek_parent(klass);
   GTK_OBJECT_CLASS(klass)->destroy = DrawerDestroy;
   GtkWidgetClass *wc = GTK_WIDGET_CLASS(klass);
   // One handler serves both signals and tells them apart by the event type.
   wc->enter_notify_event = DrawerCrossing;
   wc->leave_notify_event = DrawerCrossing;
   GTK_CONTAINER_CLASS(klass)->set_focus_child = DrawerSetFocusChild;
}

// Starts inactive and open: goal and fraction are both 1, as DrawerUpdate leaves them for an
// inactive drawer. At these defaults a full opening takes five steps of 10 ms.
static void
DrawerInit(GTypeInstance *instance, gpointer)
{
   ViewAutoDrawer *drawer = reinterpret_cast<ViewAutoDrawer *>(instance);
   drawer->slideDelay = 250;
   drawer->overlapPixels = 0;
   drawer->noOverlapPixels = 1;
   drawer->period = 10;
   drawer->step = 0.2;
   drawer->goal = 1.0;
   ViewOvBox_SetFraction(VIEW_OV_BOX(drawer), 1.0);
}

GType
ViewAutoDrawer_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = g_type_register_static_simple(VIEW_TYPE_OV_BOX, "ViewAutoDrawer",
                                           sizeof(ViewAutoDrawerClass), DrawerClassInit,
                                           sizeof(ViewAutoDrawer), DrawerInit, GTypeFlags(0));
   }
   return type;
}

GtkWidget *
ViewAutoDrawer_New(void)
{
   return GTK_WIDGET(g_object_new(VIEW_TYPE_AUTO_DRAWER, nullptr));
}

void
ViewAutoDrawer_SetActive(ViewAutoDrawer *drawer, gboolean active)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   // Reduced to 0 or 1, so that any two true values compare equal below.
   active = active != FALSE;
   if (active == drawer->active) {
      return;
   }
   drawer->active = active;
   if (drawer->delayTimer != 0) {
      g_source_remove(drawer->delayTimer);
      drawer->delayTimer = 0;
   }
   if (active) {
      // Becoming active hides the drawer at once unless the pointer is on it.
      ViewOvBox_SetFraction(VIEW_OV_BOX(drawer), drawer->hot || drawer->focused ? 1.0 : 0.0);
   }
   // On activation SlideTo finds the fraction already at its goal and starts no timer.
   DrawerUpdate(drawer);
}

gboolean
ViewAutoDrawer_GetActive(ViewAutoDrawer *drawer)
{
   return drawer->active;
}

void
ViewAutoDrawer_SetSlideDelay(ViewAutoDrawer *drawer, guint ms)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   // Takes effect at the next change; a delay already running keeps its old length.
   drawer->slideDelay = ms;
}

void
ViewAutoDrawer_SetOverlapPixels(ViewAutoDrawer *drawer, guint pixels)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   drawer->overlapPixels = pixels;
   // While inactive the value is only kept, since that layout needs an overlap of 0; DrawerUpdate
   // applies it on activation.
   if (drawer->active) {
      ViewOvBox_SetOverlap(VIEW_OV_BOX(drawer), pixels);
   }
}

void
ViewAutoDrawer_SetNoOverlapPixels(ViewAutoDrawer *drawer, guint pixels)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   drawer->noOverlapPixels = pixels;
   // Likewise held back while inactive, when the box's min has to stay -1.
   if (drawer->active) {
      ViewOvBox_SetMin(VIEW_OV_BOX(drawer), pixels);
   }
}

void
ViewAutoDrawer_SetSpeed(ViewAutoDrawer *drawer, guint periodMs, double step)
{
   g_return_if_fail(VIEW_IS_AUTO_DRAWER(drawer));
   drawer->period = MAX(periodMs, 1u);
   // A step of zero or less would never reach the goal, so it becomes a jump in one tick. A slide
   // in progress uses the new step at once but keeps its old period.
   drawer->step = step > 0 ? MIN(step, 1.0) : 1.0;
}

gboolean
ViewAutoDrawer_IsOpen(ViewAutoDrawer *drawer)
{
   // Reads the goal, not the fraction: the answer changes when a slide starts, and during the
   // delay before it is still the old one.
   return drawer->goal > 0;
}
