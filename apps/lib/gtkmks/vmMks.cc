/*
 * The widget's own X window (the outer window) is created at the first
 * realization and never destroyed before finalization: unrealizing parks
 * it under the root window and the next realization reparents it back, so
 * the inner window, whose id the display program holds, survives moves
 * between containers.  While published, the inner window no longer belongs
 * to the widget for GTK (its events are the display program's).
 *
 * Each axis keeps an offset: positive, the margin that centres a guest
 * smaller than the allocation; zero or negative, the scroll position of a
 * larger one (the adjustment's value is its negation).
 */
#include "gtkmks/vmMks.h"

#include <string.h>

#include "gtkmks/xauthTarn.h"
#include "misc/panic.h"
#include "user/log.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace {

// One direction of centring or scrolling. The adjustment's upper is the guest extent and visible
// the allocation's, which may be the larger. A guest 1024 wide in an allocation of 800 has upper
// 1024, visible 800 and an offset from -224 to 0.
struct VmMksAxis {
   GtkAdjustment *adjustment;
   int offset;
   unsigned visible;
   gulong handler;
};

}  // namespace

struct VmMks {
   GtkWidget widget;
   TarnCtx *ctx;
   // Nonzero from a completed VmMksPublish until the withdrawal. VmMksOnPresent alone changes it,
   // and while it is set the inner window carries no GTK user data.
   guint8 published;
   GdkCursor *cursor;
   GdkWindow *outer;
   GdkWindow *inner;
   VmMksAxis hAxis;
   VmMksAxis vAxis;
   guint8 sizeFrozen;
   guint8 suppressShow;
   // Indexed by the low eight bits of the hardware keycode: 1 for a press that went to GTK and has
   // not been passed on. Its release, its sending, and a loss of focus or mapping clear it.
   guint8 heldKeys[256];
   guint8 otherGrab;
};

struct VmMksClass {
   GtkWidgetClass parent;
   void (*vm_cooperating_changed)(VmMks *mks);
   void (*vm_activated)(VmMks *mks);
};

namespace {

enum { PROP_0, PROP_CTX };
enum { COOPERATING_CHANGED, ACTIVATED, LAST_SIGNAL };

guint signals[LAST_SIGNAL];
GtkWidgetClass *parentClass;

typedef void (*VmMksWatcher)(VmMks *mks);

void VmMksOnPresent(VmMks *mks);
void VmMksOnWindowSize(VmMks *mks);
void VmMksOnGrabState(VmMks *mks);
void VmMksOnColormap(VmMks *mks);

VmMks *VmMksCheck(GtkWidget *w)
{
   ASSERT(w != nullptr && VM_IS_MKS(w));
   return VM_MKS(w);
}

Display *VmMksXDisplay(VmMks *mks)
{
   return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(&mks->widget));
}

/* Tarn calls every watch of the context here; the registration data is the watcher. */
void VmMksDispatch(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   VmMksWatcher w = reinterpret_cast<VmMksWatcher>(cbData);
   // The data pointer is about to be called as a function, so it must be a known watcher; a new
   // one has to be added here too.
   ASSERT(w == VmMksOnPresent || w == VmMksOnWindowSize || w == VmMksOnGrabState ||
          w == VmMksOnColormap);
   ASSERT(updates == nullptr);
   w(static_cast<VmMks *>(cbCtx));
}

void *VmMksWatch(VmMksWatcher w)
{
   return reinterpret_cast<void *>(w);
}

/* Page size and increments for the current bound; true when they changed. */
bool VmMksAxisSetPage(VmMksAxis *a)
{
   unsigned u = (unsigned)a->adjustment->upper;
   // The page never exceeds the guest: 800 visible of a guest 640 wide gives a page of 640, a step
   // of 64 and a page increment of 320.
   unsigned p = MIN(a->visible, u);
   if (a->adjustment->page_size == p && a->adjustment->page_increment == p / 2) {
      return false;
   }
   a->adjustment->page_size = p;
   a->adjustment->step_increment = p * 0.1;
   a->adjustment->page_increment = p / 2;
   return true;
}

void VmMksAxisSetVisible(VmMksAxis *a, unsigned v)
{
   a->visible = v;
   if (VmMksAxisSetPage(a)) {
      gtk_adjustment_changed(a->adjustment);
   }
}

// Works out where the inner window belongs for the current extents, without storing it. With 800
// visible and a guest of 640 the spare 160 is split, giving 80. With 400 visible, d is -240, the
// furthest scroll: a stored -300 becomes -240, -100 stays, and a leftover centring margin of 80
// becomes 0.
int VmMksAxisOffset(const VmMksAxis *a)
{
   int d = (int)a->visible - (int)a->adjustment->upper;
   if (d >= 0) {
      return d / 2;
   }
   if (a->offset < d) {
      return d;
   }
   return a->offset > 0 ? 0 : a->offset;
}

void VmMksAxisRecenter(VmMksAxis *a)
{
   a->offset = VmMksAxisOffset(a);
   // Setting the value would otherwise run VmMksOnValueChanged, which places the inner window from
   // both axes while the second may still hold its old offset. Other listeners, such as a
   // scrollbar, still hear of the change.
   g_signal_handler_block(a->adjustment, a->handler);
   gtk_adjustment_set_value(a->adjustment, a->offset <= 0 ? -a->offset : 0);
   g_signal_handler_unblock(a->adjustment, a->handler);
}

void VmMksPlaceInner(VmMks *mks, bool resize)
{
   if (resize) {
      // X has no windows of zero extent, and a guest size of 0 is accepted, hence the minimum of
      // 1.
      gdk_window_move_resize(mks->inner, mks->hAxis.offset, mks->vAxis.offset,
                             MAX(1, (gint)mks->hAxis.adjustment->upper),
                             MAX(1, (gint)mks->vAxis.adjustment->upper));
   } else {
      gdk_window_move(mks->inner, mks->hAxis.offset, mks->vAxis.offset);
   }
}

/* The user scrolled: a scrolled axis follows, a centred one stays. */
void VmMksOnValueChanged(GtkAdjustment *, gpointer data)
{
   VmMks *mks = static_cast<VmMks *>(data);
   // One handler serves both adjustments, so it refreshes both axes whichever moved. A value of
   // 120 becomes offset -120. An offset of exactly 0 counts as scrolled, or an axis at its start
   // could not leave it.
   for (VmMksAxis *a : {&mks->hAxis, &mks->vAxis}) {
      if (a->offset <= 0) {
         a->offset = -(int)a->adjustment->value;
      }
   }
   if (mks->outer != nullptr) {
      VmMksPlaceInner(mks, false);
   }
}

// Works in a fixed order: bounds, pages, "changed" signals, offsets, window. Each offset is
// computed from the new bound, and the window is placed from the offsets. Growing the guest from
// 640 to 1024 in an allocation of 800 turns a centring offset of 80 into 0.
void VmMksApplyGuestSize(VmMks *mks, unsigned width, unsigned height)
{
   // Both bounds first: a listener to either "changed" sees the whole new size.
   bool hChanged = mks->hAxis.adjustment->upper != width;
   bool vChanged = mks->vAxis.adjustment->upper != height;
   mks->hAxis.adjustment->upper = width;
   mks->vAxis.adjustment->upper = height;
   // The page follows the bound at once, not only at the next allocation.
   hChanged = VmMksAxisSetPage(&mks->hAxis) || hChanged;
   // The call stands left of the || so that it runs even when the bound has changed; the other way
   // round the page would be skipped.
   vChanged = VmMksAxisSetPage(&mks->vAxis) || vChanged;
   if (hChanged) {
      gtk_adjustment_changed(mks->hAxis.adjustment);
   }
   if (vChanged) {
      gtk_adjustment_changed(mks->vAxis.adjustment);
   }
   VmMksAxisRecenter(&mks->hAxis);
   VmMksAxisRecenter(&mks->vAxis);
   if (mks->outer != nullptr) {
      VmMksPlaceInner(mks, true);
   }
}

// A change that arrives while frozen is not queued: it is dropped here, and VmMks_SetSizeFrozen
// reads the node afresh. A size that cannot be read leaves the last one in place.
void VmMksOnWindowSize(VmMks *mks)
{
   unsigned w = 0, h = 0;
   if (!mks->sizeFrozen && VmMks_ReadGuestSize(mks->ctx, &w, &h)) {
      VmMksApplyGuestSize(mks, w, h);
   }
}

/*
 * 1 when path holds value, 0 when not; a broken mount (-14) or any other
 * failure counts as not, and is logged.
 */
bool VmMksTestEqual(VmMks *mks, const char *path, const char *value)
{
   TarnRet ret = Tarn_TestEqual(mks->ctx, path, value);
   if (ret < 0) {
      Log("VmMks: %s unreadable: %s\n", path, Tarn_GetErrorText(ret));
   }
   return ret == TARN_S_OK;
}

void VmMksOnGrabState(VmMks *mks)
{
   if (VmMksTestEqual(mks, "grabState/val", "grabbed") && !gtk_widget_has_focus(&mks->widget)) {
      gtk_widget_grab_focus(&mks->widget);
   }
}

// Runs only while published, because VmMksPublish registers the watch and VmMksWithdraw removes
// it.
void VmMksOnColormap(VmMks *mks)
{
   gulong id = 0;
   if (!VmMks_ReadColormap(mks->ctx, &id)) {
      return;
   }
   GtkWidget *top = gtk_widget_get_toplevel(&mks->widget);
   if (top == nullptr || top->window == nullptr) {
      Log("VmMks: no toplevel window for colormap/\n");
      return;
   }
   // The id comes from another program: a stale one must not end this one.
   gdk_error_trap_push();
   XSetWindowColormap(VmMksXDisplay(mks), GDK_WINDOW_XID(top->window), (Colormap)id);
   // Xlib only queues the request above; the round trip makes a server error arrive while the trap
   // is still in place.
   XSync(VmMksXDisplay(mks), False);
   if (int err = gdk_error_trap_pop()) {
      Log("VmMks: colormap 0x%lx refused (X error %d)\n", (unsigned long)id, err);
   }
}

// Writes the window id last, so that whoever finds it in view/val/ also finds the authority
// records and the display name. An error returns before the colormap watch, the cursors and the
// user data are touched, and the caller sets published only after success.
TarnRet VmMksPublish(VmMks *mks)
{
   ASSERT(!mks->published && mks->outer != nullptr);
   if (!XAuthTarn_Store(mks->ctx)) {
      Log("Failed to store X auth information.\n");
      return TARN_E_PIPE_BROKEN;
   }
   const char *name = XDisplayName(nullptr);
   TarnRet ret = Tarn_Set(mks->ctx, "view/display", name != nullptr ? name : "");
   if (ret < 0) {
      Log("Failed to set view/display/: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // The display program must find the window on the server when it reads the id.
   XSync(VmMksXDisplay(mks), False);
   ret = Tarn_SetInt64(mks->ctx, "view/val", (int64_t)GDK_WINDOW_XID(mks->inner));
   if (ret < 0) {
      Log("Failed to set view/val/: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   ret = Tarn_RegisterCallback(mks->ctx, "colormap", 0, VmMksWatch(VmMksOnColormap));
   ASSERT(ret >= 0);
   gdk_window_set_cursor(mks->outer, mks->cursor);
   gdk_window_set_cursor(mks->inner, mks->cursor);
   // GDK finds the widget for an event through the window's user data; with none, GTK leaves the
   // inner window's events alone.
   gdk_window_set_user_data(mks->inner, nullptr);
   return TARN_S_OK;
}

void VmMksWithdraw(VmMks *mks)
{
   ASSERT(mks->published);
   TarnRet ret = Tarn_UnregisterCallback(mks->ctx, "colormap", VmMksWatch(VmMksOnColormap));
   ASSERT(ret >= 0);
   if (mks->outer != nullptr) {
      gdk_window_set_cursor(mks->outer, nullptr);
      gdk_window_set_cursor(mks->inner, nullptr);
      gdk_window_set_user_data(mks->inner, mks);
   }
   // The records are the user's keys to the display: they stay only while needed.
   XAuthTarn_Withdraw(mks->ctx);
}

// Acts only when the wanted state differs from the current one, so a repeated call changes
// nothing. Before the first realization there is no window to offer, and the wanted state is no
// whatever present/ holds.
void VmMksOnPresent(VmMks *mks)
{
   bool want = mks->outer != nullptr && VmMksTestEqual(mks, "present", "1");
   if (want == (mks->published != 0)) {
      return;
   }
   if (want) {
      TarnRet ret = VmMksPublish(mks);
      if (ret == TARN_E_PIPE_BROKEN || ret == TARN_E_STALE) {
         return;   // the next present/ change tries again
      }
      ASSERT(ret >= 0);
   } else {
      VmMksWithdraw(mks);
   }
   // Stored before the signal, so a handler that asks VmMks_IsPublished gets the new answer.
   mks->published = want;
   g_signal_emit(mks, signals[COOPERATING_CHANGED], 0);
}

// Runs once, during construction and after VmMksInit, so the adjustments already exist when the
// guest size is read at the end.
void VmMksSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *)
{
   VmMks *mks = VM_MKS(object);
   if (id != PROP_CTX) {
      NOT_IMPLEMENTED();
   }
   ASSERT(mks->ctx == nullptr);
   mks->ctx = static_cast<TarnCtx *>(g_value_get_pointer(value));
   ASSERT(mks->ctx != nullptr);
   TarnRet ret = Tarn_SetCtxParam(mks->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VmMksDispatch);
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(mks->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)mks);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(mks->ctx, TARN_P_NO_CB_FEEDBACK, 1);
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(mks->ctx, "present", 0, VmMksWatch(VmMksOnPresent));
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(mks->ctx, "windowSize", TARN_CB_RECURSIVE,
                                  VmMksWatch(VmMksOnWindowSize));
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(mks->ctx, "grabState/val", 0, VmMksWatch(VmMksOnGrabState));
   }
   ASSERT(ret >= 0);
   // The watchers are called once by hand so that values already in the node count too.
   // VmMksOnPresent does nothing yet, since no window exists.
   VmMksOnPresent(mks);
   VmMksOnWindowSize(mks);
   VmMksOnGrabState(mks);
}

// The first call creates both windows; later ones bring the parked outer window back with the
// inner one inside it, so a published id stays valid. The values in attr matter only for the
// first.
void VmMksRealize(GtkWidget *widget)
{
   VmMks *mks = VM_MKS(widget);
   GTK_WIDGET_SET_FLAGS(widget, GTK_REALIZED);
   GdkWindow *parent = gtk_widget_get_parent_window(widget);
   bool first = mks->outer == nullptr;
   GdkWindowAttr attr = {};
   attr.window_type = GDK_WINDOW_CHILD;
   attr.wclass = GDK_INPUT_OUTPUT;
   attr.visual = gtk_widget_get_visual(widget);
   attr.colormap = gtk_widget_get_colormap(widget);
   attr.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK | GDK_ENTER_NOTIFY_MASK |
                     GDK_LEAVE_NOTIFY_MASK;
   gint mask = GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP;
   if (first) {
      attr.x = widget->allocation.x;
      attr.y = widget->allocation.y;
      attr.width = widget->allocation.width;
      attr.height = widget->allocation.height;
      mks->outer = gdk_window_new(parent, &attr, mask);
      // Real X windows, parent first: another program draws into the inner
      // one, and it must move with the outer one in the server's tree.
      gdk_window_ensure_native(mks->outer);
   } else {
      gdk_window_reparent(mks->outer, parent, widget->allocation.x, widget->allocation.y);
      gdk_window_resize(mks->outer, widget->allocation.width, widget->allocation.height);
   }
   widget->window = mks->outer;
   gdk_window_set_user_data(mks->outer, widget);
   widget->style = gtk_style_attach(widget->style, mks->outer);
   gtk_style_set_background(widget->style, mks->outer, GTK_STATE_NORMAL);
   if (first) {
      attr.x = mks->hAxis.offset;
      attr.y = mks->vAxis.offset;
      attr.width = MAX(1, (gint)mks->hAxis.adjustment->upper);
      attr.height = MAX(1, (gint)mks->vAxis.adjustment->upper);
      mks->inner = gdk_window_new(mks->outer, &attr, mask);
      gdk_window_ensure_native(mks->inner);
      gdk_window_show(mks->inner);
   }
   // While published, the inner window's events stay out of GTK, also after a move to another
   // container.
   if (!mks->published) {
      gdk_window_set_user_data(mks->inner, widget);
   }
   // Only now is there a window id to publish, so a "1" set in present/ earlier takes effect here.
   // Later realizations need no such call, as the watch keeps working in between.
   if (first) {
      VmMksOnPresent(mks);
   }
}

/* The hand-over: the windows stay, parked under the root window. */
void VmMksUnrealize(GtkWidget *widget)
{
   // The parent's unrealize is not called, since GtkWidget's would destroy widget->window; the
   // rest of its work is done here by hand.
   VmMks *mks = VM_MKS(widget);
   gdk_window_set_user_data(mks->inner, nullptr);
   ASSERT(widget->window == mks->outer);
   // GtkWidget's unmap hides the outer window. Without that it would show up on the desktop once
   // its parent is the root window.
   if (GTK_WIDGET_MAPPED(widget)) {
      parentClass->unmap(widget);
   }
   GTK_WIDGET_UNSET_FLAGS(widget, GTK_MAPPED);
   gtk_style_detach(widget->style);
   gdk_window_set_user_data(mks->outer, nullptr);
   gdk_window_reparent(mks->outer, gdk_screen_get_root_window(gtk_widget_get_screen(widget)), 0, 0);
   widget->window = nullptr;
   gtk_selection_remove_all(widget);
   GTK_WIDGET_UNSET_FLAGS(widget, GTK_REALIZED);
}

void VmMksMap(GtkWidget *widget)
{
   VmMks *mks = VM_MKS(widget);
   ASSERT(GTK_WIDGET_REALIZED(widget));
   if (GTK_WIDGET_MAPPED(widget)) {
      return;
   }
   GTK_WIDGET_SET_FLAGS(widget, GTK_MAPPED);
   // The mapped flag is set either way, so a suppressed widget counts as mapped while its window
   // stays hidden.
   if (!mks->suppressShow) {
      gdk_window_show(mks->outer);
   }
}

// Asks for no room at all, so that a container can be made smaller than the guest. The guest
// extent travels in the adjustments' upper instead.
void VmMksSizeRequest(GtkWidget *, GtkRequisition *req)
{
   req->width = 0;
   req->height = 0;
}

// Sets the visible extents first, then the offsets that depend on them, then the windows. The
// inner window is moved but not resized, because its extent is the guest's.
void VmMksSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VmMks *mks = VM_MKS(widget);
   widget->allocation = *alloc;
   VmMksAxisSetVisible(&mks->hAxis, (unsigned)MAX(alloc->width, 0));
   VmMksAxisSetVisible(&mks->vAxis, (unsigned)MAX(alloc->height, 0));
   VmMksAxisRecenter(&mks->hAxis);
   VmMksAxisRecenter(&mks->vAxis);
   // Also while parked unrealized: the next realization shows the window where it belongs.
   if (mks->outer != nullptr) {
      gdk_window_move_resize(mks->outer, alloc->x, alloc->y, alloc->width, alloc->height);
      VmMksPlaceInner(mks, false);
   }
}

/* Modifiers, locks and the focus keys stay with GTK until a key they modify comes. */
bool VmMksIsGrabKey(const GdkEventKey *ev)
{
   // The first group is refused by keyval alone, the second only with one of the 0x5 bits in
   // state: 0xFF09 with state 0 is a grab key, with state 4 it is not.
   guint k = ev->keyval;
   if ((k >= 0xFFE1 && k <= 0xFFEE) || (k >= 0xFE01 && k <= 0xFE0F) || k == 0xFF7E || k == 0xFF7F) {
      return false;
   }
   if ((k == 0xFF09 || k == 0xFF89 || k == 0xFE20) && (ev->state & 0x5) != 0) {
      return false;
   }
   return true;
}

void VmMksSendKey(VmMks *mks, GdkWindow *window, const GdkEventKey *ev)
{
   ASSERT(ev->type == GDK_KEY_PRESS);
   Display *dpy = VmMksXDisplay(mks);
   gint x = 0, y = 0;
   gdk_window_get_pointer(window, &x, &y, nullptr);
   XKeyEvent k;
   memset(&k, 0, sizeof k);
   k.type = KeyPress;
   k.display = dpy;
   k.window = GDK_WINDOW_XID(window);
   k.root = GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(&mks->widget)));
   k.subwindow = None;
   k.time = ev->time;
   k.state = ev->state;
   k.x = x;
   k.y = y;
   k.x_root = 0;
   k.y_root = 0;
   k.keycode = ev->hardware_keycode;
   k.same_screen = True;
   gdk_error_trap_push();
   // With propagation off the event goes no further than this window. A failure is dropped: the
   // round trip brings it in before the trap is popped.
   XSendEvent(dpy, GDK_WINDOW_XID(mks->outer), False, KeyPressMask, (XEvent *)&k);
   XSync(dpy, False);
   (void)gdk_error_trap_pop();
}

// Read at each key press, so a changed preference holds from the next key on. The path is
// absolute, unlike the others, because the preference lies outside the VM's node. An unreadable
// one counts as off.
gboolean VmMksGrabOnKeyPress(VmMks *mks)
{
   char on = 0;
   TarnRet ret = Tarn_GetBool(mks->ctx, "/user/prefState/val/mks/grabOnKeyPress", &on);
   if (ret < 0) {
      Log("VmMks: grabOnKeyPress unreadable: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   return on != 0;
}

// With the preference on, a key refused by VmMksIsGrabKey goes to GTK and is remembered; the next
// grab key sends it ahead of itself. Keycode 50 held and then 38 pressed sends 50, then 38. A
// following 39 goes alone, since slot 50 was cleared. Several held keys go out by keycode, not in
// the order of pressing.
gboolean VmMksKeyPress(GtkWidget *widget, GdkEventKey *ev)
{
   VmMks *mks = VM_MKS(widget);
   // A press marked as sent is swallowed, or one from VmMksSendKey that came back would be sent
   // again.
   if (ev->send_event || mks->otherGrab) {
      return TRUE;
   }
   if (!VmMksGrabOnKeyPress(mks)) {
      return parentClass->key_press_event(widget, ev);
   }
   if (!VmMksIsGrabKey(ev)) {
      mks->heldKeys[ev->hardware_keycode & 0xff] = 1;
      return parentClass->key_press_event(widget, ev);
   }
   for (int code = 0; code < 256; code++) {
      if (mks->heldKeys[code]) {
         GdkEventKey held = *ev;
         held.time = 0;
         held.state = 0;
         held.hardware_keycode = (guint16)code;
         VmMksSendKey(mks, mks->outer, &held);
         mks->heldKeys[code] = 0;
      }
   }
   VmMksSendKey(mks, mks->outer, ev);
   return TRUE;
}

// A held key released before a grab key came must not be replayed later.
gboolean VmMksKeyRelease(GtkWidget *widget, GdkEventKey *ev)
{
   VM_MKS(widget)->heldKeys[ev->hardware_keycode & 0xff] = 0;
   return parentClass->key_release_event(widget, ev);
}

// Serves enter and leave events alike. Only crossings caused by a grab or its end change the flag;
// FALSE lets other handlers see the event.
gboolean VmMksCrossing(GtkWidget *widget, GdkEventCrossing *ev)
{
   VmMks *mks = VM_MKS(widget);
   if (ev->mode == GDK_CROSSING_GRAB) {
      mks->otherGrab = 1;
   } else if (ev->mode == GDK_CROSSING_UNGRAB) {
      mks->otherGrab = 0;
   }
   return FALSE;
}

// Later releases go to another widget, so remembered keys would stay set and be replayed after
// focus returns.
gboolean VmMksFocusOut(GtkWidget *widget, GdkEventFocus *ev)
{
   memset(VM_MKS(widget)->heldKeys, 0, sizeof VM_MKS(widget)->heldKeys);
   return parentClass->focus_out_event(widget, ev);
}

gboolean VmMksUnmapEvent(GtkWidget *widget, GdkEventAny *ev)
{
   memset(VM_MKS(widget)->heldKeys, 0, sizeof VM_MKS(widget)->heldKeys);
   return parentClass->unmap_event != nullptr ? parentClass->unmap_event(widget, ev) : FALSE;
}

// The authority records are withdrawn while the context still exists; the context, which the
// widget owns, is freed only after its last use.
void VmMksFinalize(GObject *object)
{
   VmMks *mks = VM_MKS(object);
   if (mks->published) {
      XAuthTarn_Withdraw(mks->ctx);
   }
   for (VmMksAxis *a : {&mks->hAxis, &mks->vAxis}) {
      // Others may still hold the adjustment, so the handler with its pointer to this widget has
      // to go first.
      g_signal_handler_disconnect(a->adjustment, a->handler);
      g_object_unref(a->adjustment);
   }
   gdk_cursor_unref(mks->cursor);
   // VmMksUnrealize leaves the windows alive, so this is where they end.
   if (mks->outer != nullptr) {
      gdk_window_set_user_data(mks->inner, nullptr);
      gdk_window_set_user_data(mks->outer, nullptr);
      gdk_window_destroy(mks->inner);
      gdk_window_destroy(mks->outer);
   }
   if (mks->ctx != nullptr) {
      Tarn_FreeCtx(mks->ctx);
   }
   G_OBJECT_CLASS(parentClass)->finalize(object);
}

void VmMksInitAxis(VmMks *mks, VmMksAxis *a, double upper)
{
   a->adjustment = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, upper, 0, 0, 0));
   g_object_ref_sink(a->adjustment);
   a->offset = 0;
   a->visible = 0;
   a->handler = g_signal_connect(a->adjustment, "value_changed", G_CALLBACK(VmMksOnValueChanged), mks);
}

void VmMksInit(GTypeInstance *instance, gpointer)
{
   VmMks *mks = VM_MKS(instance);
   GTK_WIDGET_UNSET_FLAGS(&mks->widget, GTK_NO_WINDOW);
   GTK_WIDGET_SET_FLAGS(&mks->widget, GTK_CAN_FOCUS);
   mks->cursor = gdk_cursor_new(GDK_HAND2);
   VmMksInitAxis(mks, &mks->hAxis, 640);
   VmMksInitAxis(mks, &mks->vAxis, 480);
}

void VmMksClassInit(gpointer klass, gpointer)
{
   GObjectClass *object = G_OBJECT_CLASS(klass);
   GtkWidgetClass *widget = GTK_WIDGET_CLASS(klass);
   parentClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
   object->set_property = VmMksSetProperty;
   object->finalize = VmMksFinalize;
   widget->map = VmMksMap;
   widget->realize = VmMksRealize;
   widget->unrealize = VmMksUnrealize;
   widget->size_request = VmMksSizeRequest;
   widget->size_allocate = VmMksSizeAllocate;
   widget->key_press_event = VmMksKeyPress;
   widget->key_release_event = VmMksKeyRelease;
   widget->enter_notify_event = VmMksCrossing;
   widget->leave_notify_event = VmMksCrossing;
   widget->focus_out_event = VmMksFocusOut;
   widget->unmap_event = VmMksUnmapEvent;
   widget->style_set = nullptr;
   g_object_class_install_property(
      object, PROP_CTX,
      g_param_spec_pointer("ctx", "ctx", "The Tarn context at the VM's mks/ node",
                           GParamFlags(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY)));
   signals[COOPERATING_CHANGED] =
      g_signal_new("vm_cooperating_changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                   G_STRUCT_OFFSET(VmMksClass, vm_cooperating_changed), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
   signals[ACTIVATED] =
      g_signal_new("vm_activated", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                   G_STRUCT_OFFSET(VmMksClass, vm_activated), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
   widget->activate_signal = signals[ACTIVATED];
}

}  // namespace

GType VmMks_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {sizeof(VmMksClass), nullptr, nullptr, VmMksClassInit, nullptr,
                                     nullptr, sizeof(VmMks), 0, VmMksInit, nullptr};
      type = g_type_register_static(GTK_TYPE_WIDGET, "VmMks", &info, GTypeFlags(0));
   }
   return type;
}

// The widget comes back with a floating reference, which the container it is added to takes over.
// The ctx is a construct-only property, so VmMksSetProperty has run by then.
GtkWidget *VmMks_New(TarnCtx *ctx)
{
   ASSERT(ctx != nullptr);
   return GTK_WIDGET(g_object_new(VM_TYPE_MKS, "ctx", ctx, nullptr));
}

GtkAdjustment *VmMks_GetHAdjustment(GtkWidget *w)
{
   return VmMksCheck(w)->hAxis.adjustment;
}

GtkAdjustment *VmMks_GetVAdjustment(GtkWidget *w)
{
   return VmMksCheck(w)->vAxis.adjustment;
}

void VmMks_SetGuestSize(GtkWidget *w, unsigned width, unsigned height)
{
   VmMksApplyGuestSize(VmMksCheck(w), width, height);
}

gboolean VmMks_IsSizeFrozen(GtkWidget *w)
{
   return VmMksCheck(w)->sizeFrozen;
}

void VmMks_SetSizeFrozen(GtkWidget *w, gboolean frozen)
{
   VmMks *mks = VmMksCheck(w);
   if ((mks->sizeFrozen != 0) == (frozen != FALSE)) {
      return;
   }
   mks->sizeFrozen = frozen != FALSE;
   if (!frozen) {
      VmMksOnWindowSize(mks);
   }
}

// Takes effect at the next VmMksMap; the window's present visibility is not touched.
void VmMks_SetSuppressShow(GtkWidget *w, gboolean suppress)
{
   VmMksCheck(w)->suppressShow = suppress != FALSE;
}

gboolean VmMks_IsPublished(GtkWidget *w)
{
   return VmMksCheck(w)->published;
}

gboolean VmMks_ReadGuestSize(TarnCtx *ctx, unsigned *width, unsigned *height)
{
   // A value that is not set is an ordinary state: it returns quietly and leaves the outputs
   // alone.
   if (Tarn_IsSet(ctx, "windowSize/width") != TARN_S_OK ||
       Tarn_IsSet(ctx, "windowSize/height") != TARN_S_OK) {
      return FALSE;
   }
   int64_t w = 0, h = 0;
   TarnRet ret = Tarn_GetInt64(ctx, "windowSize/width", &w);
   if (ret >= 0) {
      ret = Tarn_GetInt64(ctx, "windowSize/height", &h);
   }
   // The values end up in int arithmetic and GDK extents, so anything beyond G_MAXINT is refused
   // before the casts. Zero passes.
   if (ret < 0 || w < 0 || h < 0 || w > G_MAXINT || h > G_MAXINT) {
      Log("VmMks: windowSize/ unreadable: %s\n", ret < 0 ? Tarn_GetErrorText(ret) : "out of range");
      return FALSE;
   }
   *width = (unsigned)w;
   *height = (unsigned)h;
   return TRUE;
}

gboolean VmMks_ReadColormap(TarnCtx *ctx, gulong *id)
{
   int64_t v = 0;
   TarnRet ret = Tarn_GetInt64(ctx, "colormap", &v);
   if (ret < 0 || v <= 0 || v > 0x1fffffff) {
      Log("VmMks: colormap/ not usable: %s\n", ret < 0 ? Tarn_GetErrorText(ret) : "no X id");
      return FALSE;
   }
   *id = (gulong)v;
   return TRUE;
}

gulong VmMks_GetInnerXid(GtkWidget *w)
{
   VmMks *mks = VmMksCheck(w);
   return mks->inner != nullptr ? GDK_WINDOW_XID(mks->inner) : 0;
}
