/*
 * The scrolled screen's layout, a 2 x 2 table: the focus frame with the
 * screen widget, the horizontal scrollbar row below it and the vertical
 * scrollbar column beside it (each with a spacer of the theme's scrollbar
 * spacing), the fourth cell empty.  The scrollbars use the screen widget's
 * adjustments, so the widget itself scrolls its inner window.
 *
 * Scrollbars follow every adjustment change at once and every allocation
 * deferred to a zero-delay timeout: showing or hiding one inside an
 * allocation would queue another in the middle of it.
 */
#include "gtkmks/vmScrolledMks.h"

#include "gtkmks/vmFocusFrame.h"
#include "gtkmks/vmMks.h"
#include "lui/vmSpacer.h"
#include "misc/panic.h"

// The request fields hold the allocation that would show the whole guest without scrollbars, the
// fitGuest fields the guest size that would fill the present allocation. With a decoration of 10,
// a guest 800 wide makes a request of 810, and an allocation of 1034 fits a guest of 1024.
struct VmScrolledMks {
   GtkTable table;
   GtkWidget *frame;
   GtkAdjustment *hAdj;
   gulong hAdjHandler;
   GtkWidget *hRow;
   GtkWidget *hScrollbar;
   GtkAdjustment *vAdj;
   gulong vAdjHandler;
   GtkWidget *vColumn;
   GtkWidget *vScrollbar;
   int fitGuestWidth, fitGuestHeight;
   int requestWidth, requestHeight;
   guint8 fitWindow;
   int decorationWidth, decorationHeight;
   guint8 focusWanted;
   guint8 vScrollShown;
   guint8 hScrollShown;
   guint8 requestChanged;
   int timeoutPending;
   guint timeoutId;
};

struct VmScrolledMksClass {
   GtkTableClass parent;
   void (*vm_fit_window_changed)(VmScrolledMks *s);
   void (*vm_fit_guest_changed)(VmScrolledMks *s);
};

namespace {

enum { FIT_WINDOW_CHANGED, FIT_GUEST_CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];
GtkTableClass *parentClass;

VmScrolledMks *VmScrolledMksCheck(GtkWidget *w)
{
   ASSERT(w != nullptr && VM_IS_SCROLLED_MKS(w));
   return VM_SCROLLED_MKS(w);
}

// A shown scrollbar keeps the indicator and the border on even when the caller has switched them
// off.
void VmScrolledMksApplyFocus(VmScrolledMks *s)
{
   VmFocusFrame_SetDrawFocus(s->frame, s->focusWanted || s->vScrollShown || s->hScrollShown);
}

// Insets the scrollbars by the frame's focus margin, so that they line up with the frame's border
// and not with its outer edge.
void VmScrolledMksApplyPaddings(VmScrolledMks *s)
{
   int x, y;
   VmFocusFrame_GetFocusSize(s->frame, &x, &y);
   gtk_container_child_set(GTK_CONTAINER(s), s->hRow, "x-padding", (guint)x, nullptr);
   gtk_container_child_set(GTK_CONTAINER(s), s->vColumn, "y-padding", (guint)y, nullptr);
}

void VmScrolledMksOnFrameStyle(GtkWidget *, GtkStyle *, gpointer data)
{
   VmScrolledMksApplyPaddings(static_cast<VmScrolledMks *>(data));
}

// Only records a change: the signal waits for VmScrolledMksApplyScrollbars, since this also runs
// inside a size request. Without a screen widget the guest counts as 0 by 0.
void VmScrolledMksUpdateRequest(VmScrolledMks *s)
{
   int w = s->decorationWidth + (s->hAdj != nullptr ? (int)s->hAdj->upper : 0);
   int h = s->decorationHeight + (s->vAdj != nullptr ? (int)s->vAdj->upper : 0);
   if (w != s->requestWidth || h != s->requestHeight) {
      s->requestWidth = w;
      s->requestHeight = h;
      s->requestChanged = 1;
   }
}

void VmScrolledMksApplyScrollbars(VmScrolledMks *s)
{
   if (s->vScrollShown) {
      gtk_widget_show(s->vColumn);
   } else {
      gtk_widget_hide(s->vColumn);
   }
   if (s->hScrollShown) {
      gtk_widget_show(s->hRow);
   } else {
      gtk_widget_hide(s->hRow);
   }
   VmScrolledMksApplyFocus(s);
   if (s->requestChanged) {
      // Cleared before emitting, so a handler that leads back here does not emit the same change
      // again.
      s->requestChanged = 0;
      g_signal_emit(s, signals[FIT_WINDOW_CHANGED], 0);
   }
}

gboolean VmScrolledMksOnTimeout(gpointer data)
{
   VmScrolledMks *s = static_cast<VmScrolledMks *>(data);
   ASSERT(s->timeoutPending);
   // Both fields are reset before the work, which may lead to a new timeout; returning FALSE ends
   // this one.
   s->timeoutPending = 0;
   s->timeoutId = 0;
   VmScrolledMksApplyScrollbars(s);
   return FALSE;
}

// A scrollbar takes room from the other direction, so one can force the second. Take a request of
// 806 by 606 and a row 18 high. An allocation of 700 by 620 is too narrow, and 620 is less than
// 606 + 18, so both appear; at 700 by 630 the horizontal one is enough. An exact fit needs none.
void VmScrolledMksDecideScrollbars(VmScrolledMks *s, bool immediate)
{
   VmScrolledMksUpdateRequest(s);
   const GtkAllocation &a = GTK_WIDGET(s)->allocation;
   GtkRequisition row, column;
   // Both are measured even while hidden; their contents are shown from the start, so the answer
   // includes scrollbar and spacer.
   gtk_widget_size_request(s->hRow, &row);
   gtk_widget_size_request(s->vColumn, &column);
   bool h = false, v = false;
   if (a.width < s->requestWidth) {
      h = true;
      v = a.height < s->requestHeight + row.height;
   } else if (a.height < s->requestHeight) {
      v = true;
      h = a.width < s->requestWidth + column.width;
   }
   s->hScrollShown = h;
   s->vScrollShown = v;
   if (immediate) {
      VmScrolledMksApplyScrollbars(s);
   } else if (!s->timeoutPending) {
      s->timeoutPending = 1;
      s->timeoutId = g_timeout_add(0, VmScrolledMksOnTimeout, s);
   }
}

// VmMks sets the bounds of both axes before it emits "changed", so the decision sees the whole new
// guest size at the first signal.
void VmScrolledMksOnAdjChanged(GtkAdjustment *, gpointer data)
{
   VmScrolledMksDecideScrollbars(static_cast<VmScrolledMks *>(data), true);
}

void VmScrolledMksDisconnectAdjs(VmScrolledMks *s)
{
   if (s->hAdj != nullptr && g_signal_handler_is_connected(s->hAdj, s->hAdjHandler)) {
      g_signal_handler_disconnect(s->hAdj, s->hAdjHandler);
   }
   if (s->vAdj != nullptr && g_signal_handler_is_connected(s->vAdj, s->vAdjHandler)) {
      g_signal_handler_disconnect(s->vAdj, s->vAdjHandler);
   }
   s->hAdjHandler = s->vAdjHandler = 0;
}

// Connected to the frame's own signal, so it also runs when the screen widget is destroyed or
// taken from the frame directly, not only through VmScrolledMksRemove.
void VmScrolledMksOnFrameRemove(GtkContainer *container, GtkWidget *, gpointer data)
{
   VmScrolledMks *s = static_cast<VmScrolledMks *>(data);
   ASSERT(GTK_WIDGET(container) == s->frame);
   VmScrolledMksDisconnectAdjs(s);
   // Nothing left to scroll: no scrollbars beside an empty frame.
   s->hAdj = s->vAdj = nullptr;
   s->hScrollShown = s->vScrollShown = 0;
   gtk_widget_hide(s->hRow);
   gtk_widget_hide(s->vColumn);
   VmScrolledMksApplyFocus(s);
}

// A widget added to this container lands in the frame, which takes one VmMks at a time. The
// table's own parts do not come this way, since VmScrolledMksInit places them with
// gtk_table_attach.
void VmScrolledMksAdd(GtkContainer *container, GtkWidget *child)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(container);
   ASSERT(VM_IS_MKS(child) && GTK_BIN(s->frame)->child == nullptr);
   gtk_container_add(GTK_CONTAINER(s->frame), child);
   s->hAdj = VmMks_GetHAdjustment(child);
   s->vAdj = VmMks_GetVAdjustment(child);
   gtk_range_set_adjustment(GTK_RANGE(s->hScrollbar), s->hAdj);
   gtk_range_set_adjustment(GTK_RANGE(s->vScrollbar), s->vAdj);
   s->hAdjHandler = g_signal_connect(s->hAdj, "changed", G_CALLBACK(VmScrolledMksOnAdjChanged), s);
   s->vAdjHandler = g_signal_connect(s->vAdj, "changed", G_CALLBACK(VmScrolledMksOnAdjChanged), s);
   VmScrolledMksDecideScrollbars(s, true);
}

void VmScrolledMksRemove(GtkContainer *container, GtkWidget *child)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(container);
   if (child == s->frame || child == s->hRow || child == s->vColumn) {
      // The layout's own parts, as the table is torn down.
      GTK_CONTAINER_CLASS(parentClass)->remove(container, child);
      return;
   }
   ASSERT(child == GTK_BIN(s->frame)->child);
   // The cleanup happens in VmScrolledMksOnFrameRemove, which the frame's signal calls.
   gtk_container_remove(GTK_CONTAINER(s->frame), child);
}

void VmScrolledMksSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(widget);
   // The table's request comes first because it refreshes the frame's requisition, which is read
   // below.
   GTK_WIDGET_CLASS(parentClass)->size_request(widget, req);
   GtkWidget *child = GTK_BIN(s->frame)->child;
   GtkRequisition inner = {0, 0};
   if (child != nullptr && GTK_WIDGET_VISIBLE(child)) {
      gtk_widget_get_child_requisition(child, &inner);
   }
   // Taking off what the child asked for leaves the frame's own border and margin: a frame that
   // wants 10 around a child that wants 0 has a decoration of 10.
   s->decorationWidth = s->frame->requisition.width - inner.width;
   s->decorationHeight = s->frame->requisition.height - inner.height;
   VmScrolledMksUpdateRequest(s);
   // Without fitWindow the table's small request stands, and the window can be shrunk below the
   // guest size.
   if (s->fitWindow) {
      req->width = s->requestWidth;
      req->height = s->requestHeight;
   }
}

void VmScrolledMksSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(widget);
   GTK_WIDGET_CLASS(parentClass)->size_allocate(widget, alloc);
   VmScrolledMksDecideScrollbars(s, false);
   int w = alloc->width - s->decorationWidth;
   int h = alloc->height - s->decorationHeight;
   // Allocations repeat with the same size, and only a new one is worth a signal.
   if (w != s->fitGuestWidth || h != s->fitGuestHeight) {
      s->fitGuestWidth = w;
      s->fitGuestHeight = h;
      g_signal_emit(s, signals[FIT_GUEST_CHANGED], 0);
   }
}

// Realizes the row and the column even while they are hidden, which GTK would otherwise leave
// until they are shown.
void VmScrolledMksRealize(GtkWidget *widget)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(widget);
   GTK_WIDGET_CLASS(parentClass)->realize(widget);
   gtk_widget_realize(s->frame);
   gtk_widget_realize(s->hRow);
   gtk_widget_realize(s->vColumn);
}

void VmScrolledMksDestroy(GtkObject *object)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(object);
   for (GtkWidget *w : {s->frame, s->hRow, s->vColumn}) {
      // GTK may run destroy more than once; a part already taken out no longer has this parent and
      // is skipped.
      if (w != nullptr && w->parent == GTK_WIDGET(s)) {
         GTK_CONTAINER_CLASS(parentClass)->remove(GTK_CONTAINER(s), w);
         gtk_widget_destroy(w);
      }
   }
   GTK_OBJECT_CLASS(parentClass)->destroy(object);
}

void VmScrolledMksFinalize(GObject *object)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(object);
   // The timeout holds a bare pointer to this object and must not outlive it.
   if (s->timeoutPending) {
      g_source_remove(s->timeoutId);
   }
   g_object_unref(s->frame);
   g_object_unref(s->hRow);
   g_object_unref(s->vColumn);
   G_OBJECT_CLASS(parentClass)->finalize(object);
}

/* The theme's scrollbar spacing, as a scrolled window has it. */
int VmScrolledMksScrollbarSpacing()
{
   // Style properties belong to a widget class, so a throwaway scrolled window is asked. Sinking
   // its floating reference gives this function a reference that the unref below can release.
   GtkWidget *probe = gtk_scrolled_window_new(nullptr, nullptr);
   g_object_ref_sink(probe);
   gint spacing = 0;
   gtk_widget_style_get(probe, "scrollbar-spacing", &spacing, nullptr);
   gtk_widget_destroy(probe);
   g_object_unref(probe);
   return spacing;
}

void VmScrolledMksInit(GTypeInstance *instance, gpointer)
{
   VmScrolledMks *s = VM_SCROLLED_MKS(instance);
   GtkTable *table = GTK_TABLE(instance);
   gtk_table_resize(table, 2, 2);
   // Unlike any ordinary extent, so the first request and the first allocation count as changes.
   s->fitGuestWidth = -1;
   s->requestWidth = -1;
   s->focusWanted = 1;
   int spacing = VmScrolledMksScrollbarSpacing();

   s->frame = VmFocusFrame_New();
   // Held besides the table's own reference, so the part outlives its removal from the table;
   // VmScrolledMksFinalize gives it back.
   g_object_ref(s->frame);
   gtk_frame_set_shadow_type(GTK_FRAME(s->frame), GTK_SHADOW_IN);
   gtk_table_attach(table, s->frame, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                    GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
   gtk_widget_show(s->frame);
   g_signal_connect(s->frame, "remove", G_CALLBACK(VmScrolledMksOnFrameRemove), s);
   g_signal_connect(s->frame, "style_set", G_CALLBACK(VmScrolledMksOnFrameStyle), s);

   // The row itself stays hidden while its contents are shown, so showing or hiding the row alone
   // switches scrollbar and spacer together. The column works the same way.
   s->hRow = gtk_vbox_new(FALSE, 0);
   g_object_ref(s->hRow);
   GtkWidget *hSpacer = VmSpacer_New(0, spacing);
   s->hScrollbar = gtk_hscrollbar_new(nullptr);
   gtk_box_pack_start(GTK_BOX(s->hRow), hSpacer, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(s->hRow), s->hScrollbar, FALSE, FALSE, 0);
   gtk_widget_show(hSpacer);
   gtk_widget_show(s->hScrollbar);
   // Grows sideways with the screen but keeps its natural height.
   gtk_table_attach(table, s->hRow, 0, 1, 1, 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                    GtkAttachOptions(0), 0, 0);

   s->vColumn = gtk_hbox_new(FALSE, 0);
   g_object_ref(s->vColumn);
   GtkWidget *vSpacer = VmSpacer_New(spacing, 0);
   s->vScrollbar = gtk_vscrollbar_new(nullptr);
   gtk_box_pack_start(GTK_BOX(s->vColumn), vSpacer, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(s->vColumn), s->vScrollbar, FALSE, FALSE, 0);
   gtk_widget_show(vSpacer);
   gtk_widget_show(s->vScrollbar);
   gtk_table_attach(table, s->vColumn, 1, 2, 0, 1, GtkAttachOptions(0),
                    GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);

   VmScrolledMksApplyPaddings(s);
}

void VmScrolledMksClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_TABLE_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = VmScrolledMksFinalize;
   GTK_OBJECT_CLASS(klass)->destroy = VmScrolledMksDestroy;
   GTK_WIDGET_CLASS(klass)->realize = VmScrolledMksRealize;
   GTK_WIDGET_CLASS(klass)->size_request = VmScrolledMksSizeRequest;
   GTK_WIDGET_CLASS(klass)->size_allocate = VmScrolledMksSizeAllocate;
   GTK_CONTAINER_CLASS(klass)->add = VmScrolledMksAdd;
   GTK_CONTAINER_CLASS(klass)->remove = VmScrolledMksRemove;
   signals[FIT_WINDOW_CHANGED] =
      g_signal_new("vm_fit_window_changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                   G_STRUCT_OFFSET(VmScrolledMksClass, vm_fit_window_changed), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
   signals[FIT_GUEST_CHANGED] =
      g_signal_new("vm_fit_guest_changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                   G_STRUCT_OFFSET(VmScrolledMksClass, vm_fit_guest_changed), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

}  // namespace

GType VmScrolledMks_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {sizeof(VmScrolledMksClass), nullptr, nullptr,
                                     VmScrolledMksClassInit, nullptr, nullptr,
                                     sizeof(VmScrolledMks), 0, VmScrolledMksInit, nullptr};
      type = g_type_register_static(GTK_TYPE_TABLE, "VmScrolledMks", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmScrolledMks_New(void)
{
   return GTK_WIDGET(g_object_new(VM_TYPE_SCROLLED_MKS, nullptr));
}

void VmScrolledMks_GetGuestSize(GtkWidget *w, int *width, int *height)
{
   VmScrolledMks *s = VmScrolledMksCheck(w);
   ASSERT(width != nullptr && height != nullptr);
   *width = s->hAdj != nullptr ? (int)s->hAdj->upper : 0;
   *height = s->vAdj != nullptr ? (int)s->vAdj->upper : 0;
}

// The answer dates from the last allocation; before the first the width is -1.
void VmScrolledMks_GetFitGuestSize(GtkWidget *w, int *width, int *height)
{
   VmScrolledMks *s = VmScrolledMksCheck(w);
   ASSERT(width != nullptr && height != nullptr);
   *width = s->fitGuestWidth;
   *height = s->fitGuestHeight;
}

void VmScrolledMks_SetFitWindow(GtkWidget *w, gboolean fit)
{
   VmScrolledMks *s = VmScrolledMksCheck(w);
   s->fitWindow = fit != FALSE;
   // The flag is only read during a size request, so one has to be queued for it to take effect.
   gtk_widget_queue_resize(w);
}

// Switching off while a scrollbar is shown is only remembered; it takes effect once both are gone.
void VmScrolledMks_SetFocusFrame(GtkWidget *w, gboolean on)
{
   VmScrolledMks *s = VmScrolledMksCheck(w);
   if ((s->focusWanted != 0) == (on != FALSE)) {
      return;
   }
   s->focusWanted = on != FALSE;
   VmScrolledMksApplyFocus(s);
}

GtkWidget *VmScrolledMks_GetFrame(GtkWidget *w)
{
   return VmScrolledMksCheck(w)->frame;
}

GtkWidget *VmScrolledMks_GetHScrollRow(GtkWidget *w)
{
   return VmScrolledMksCheck(w)->hRow;
}

GtkWidget *VmScrolledMks_GetVScrollColumn(GtkWidget *w)
{
   return VmScrolledMksCheck(w)->vColumn;
}
