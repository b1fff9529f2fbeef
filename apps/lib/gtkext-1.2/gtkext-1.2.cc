/*
 * Procedural GTK helpers.
 */
#include "gtkext-1.2/gtkext-1.2.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "misc/panic.h"

// Stateless wrappers around GTK 2 calls, built in small groups that share a worker. The two
// PixmapNew functions load an XPM through the matching CreatePixmap function and pass the result
// to PixmapWidget, which turns it into a widget and drops the loader's references. The digit and
// numeric widths both come down to GtkExt_GetMaxCharWidth, and the two box packers to PackNear.
// The rest act directly on a list, window, object or combo and keep nothing between calls.
GdkPixmap *GtkExt_CreatePixmapFromFile(GtkWidget *widget, const char *fileName,
                                       GdkPixmap **pixmap, GdkBitmap **mask)
{
   *pixmap = gdk_pixmap_colormap_create_from_xpm(nullptr, gtk_widget_get_colormap(widget), mask,
                                                 nullptr, fileName);
   return *pixmap;
}

GdkPixmap *GtkExt_CreatePixmapFromData(GtkWidget *widget, char **data, GdkPixmap **pixmap,
                                       GdkBitmap **mask)
{
   *pixmap = gdk_pixmap_colormap_create_from_xpm_d(nullptr, gtk_widget_get_colormap(widget),
                                                   mask, nullptr, data);
   return *pixmap;
}

static GtkWidget *PixmapWidget(GdkPixmap *pixmap, GdkBitmap *mask)
{
   // A failed load arrives here as a null pixmap and leaves the function as a null widget, so
   // callers of both PixmapNew functions must check the result.
   if (pixmap == nullptr) {
      return nullptr;
   }
   GtkWidget *w = gtk_pixmap_new(pixmap, mask);
   // The widget holds its own references.
   g_object_unref(pixmap);
   if (mask != nullptr) {
      g_object_unref(mask);
   }
   return w;
}

GtkWidget *GtkExt_PixmapNewFromFile(GtkWidget *widget, const char *fileName)
{
   // Both start null so that PixmapWidget can test them even if the loader writes no mask.
   GdkPixmap *pixmap = nullptr;
   GdkBitmap *mask = nullptr;
   GtkExt_CreatePixmapFromFile(widget, fileName, &pixmap, &mask);
   return PixmapWidget(pixmap, mask);
}

GtkWidget *GtkExt_PixmapNewFromData(GtkWidget *widget, char **data)
{
   GdkPixmap *pixmap = nullptr;
   GdkBitmap *mask = nullptr;
   GtkExt_CreatePixmapFromData(widget, data, &pixmap, &mask);
   return PixmapWidget(pixmap, mask);
}

// Measures one character at a time in a reused layout, so the result is a per-character maximum in
// pixels, not the width of the text. s must be valid UTF-8, since the step to the next character
// relies on its lead byte.
int GtkExt_GetMaxCharWidth(GtkWidget *widget, const char *s)
{
   int max = 0;
   PangoLayout *layout = gtk_widget_create_pango_layout(widget, nullptr);
   for (const char *p = s; *p != '\0'; p = g_utf8_next_char(p)) {
      int w = 0;
      // The length is in bytes: 1 for a digit, 2 for an accented Latin letter.
      pango_layout_set_text(layout, p, (int)(g_utf8_next_char(p) - p));
      pango_layout_get_pixel_size(layout, &w, nullptr);
      if (w > max) {
         max = w;
      }
   }
   g_object_unref(layout);
   return max;
}

int GtkExt_GetMaxDigitWidth(GtkWidget *widget)
{
   return GtkExt_GetMaxCharWidth(widget, "0123456789");
}

// Takes the widest of the digits and the current locale's separators for each of the n characters,
// then adds the widget's own requested width less 22. With n = 4, a widest character of 8 and a
// request of 30 the result is 32 + 30 - 22 = 40. An empty thousands separator simply adds nothing
// to the measured string.
int GtkExt_GetNumericEntryWidth(GtkWidget *widget, int n)
{
   const struct lconv *lc = localeconv();
   char *chars = g_strconcat(lc->decimal_point, lc->thousands_sep, "0123456789", nullptr);
   int m = GtkExt_GetMaxCharWidth(widget, chars);
   g_free(chars);
   GtkRequisition req;
   gtk_widget_size_request(widget, &req);
   return n * m + req.width - 22;
}

void GtkExt_MarshalIntPointerPointer(GtkObject *object, GtkSignalFunc func, gpointer funcData,
                                     GtkArg *args)
{
   // GtkSignalFunc carries no argument types, so the handler must really have this signature.
   typedef gint (*Fn)(GtkObject *, gpointer, gpointer, gpointer);
   gint *ret = GTK_RETLOC_INT(args[2]);
   *ret = ((Fn)func)(object, GTK_VALUE_POINTER(args[0]), GTK_VALUE_POINTER(args[1]), funcData);
}

// Row data must come from the GLib allocator and be set without a destroy notifier, which would
// free it a second time when it is replaced.
void GtkExt_CListFreeRowData(GtkCList *list)
{
   for (int i = 0; i < list->rows; i++) {
      gpointer d = gtk_clist_get_row_data(list, i);
      if (d != nullptr) {
         g_free(d);
         // Cleared so that a later search or a second call doesn't touch freed memory.
         gtk_clist_set_row_data(list, i, nullptr);
      }
   }
}

int GtkExt_CListFindRowByData(GtkCList *list, const char *s)
{
   if (s == nullptr) {
      return -1;
   }
   for (int i = 0; i < list->rows; i++) {
      const char *d = (const char *)gtk_clist_get_row_data(list, i);
      if (d != nullptr && strcmp(d, s) == 0) {
         return i;
      }
   }
   return -1;
}

// A row past the end is ignored and the old focus row stays.
void GtkExt_CListSetFocusRow(GtkCList *list, int row)
{
   if (row < list->rows) {
      list->focus_row = row;
      // A frozen list is redrawn when it is thawed, so no redraw is queued here.
      if (list->freeze_count == 0) {
         gtk_widget_queue_draw(GTK_WIDGET(list));
      }
   }
}

static gboolean BlockDeleteCb(GtkWidget *, GdkEvent *, gpointer)
{
   // TRUE ends the handling of the event, which keeps GTK from destroying the window by default.
   return TRUE;
}

void GtkExt_BlockDelete(GtkWidget *window)
{
   g_signal_connect(window, "delete_event", G_CALLBACK(BlockDeleteCb), nullptr);
}

void GtkExt_HideOnDelete(GtkWidget *window)
{
   // Hidden, not destroyed: the owner shows it again later.
   g_signal_connect(window, "delete_event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
}

static gboolean UnrefLaterCb(gpointer object)
{
   g_object_unref(object);
   // FALSE removes the timeout, so the reference is dropped just once.
   return FALSE;
}

// The caller hands over a reference it owns and must not drop it itself. The timer's id isn't
// returned, so the release can't be called off.
void GtkExt_UnrefLater(gpointer object, guint delayMs)
{
   g_timeout_add(delayMs, UnrefLaterCb, object);
}

GtkWidget *GtkExt_ButtonNewWithLabel(const char *label, GtkBox *box, void (*callback)(gpointer),
                                     gpointer data)
{
   ASSERT(label != nullptr);
   GtkWidget *button = gtk_button_new_with_label(label);
   if (callback != nullptr) {
      ASSERT(data != nullptr);
      // Swapped, so the callback gets data as its first argument instead of the button.
      g_signal_connect_swapped(button, "clicked", G_CALLBACK(callback), data);
   }
   if (box != nullptr) {
      gtk_box_pack_start(box, button, FALSE, FALSE, 0);
   }
   return button;
}

static int ChildPosition(GtkBox *box, GtkWidget *child)
{
   int i = 0;
   for (GList *l = box->children; l != nullptr; l = l->next, i++) {
      if (((GtkBoxChild *)l->data)->widget == child) {
         return i;
      }
   }
   return -1;
}

// Appends the child, then moves it to the sibling's index plus offset. Appending doesn't shift the
// sibling: in a, b, packing c after a finds a at 0 and moves c to 1, giving a, c, b. Offset 0
// takes the sibling's place and pushes it back. With a null sibling, or one not in the box, the
// child stays last.
static void PackNear(GtkBox *box, GtkWidget *child, GtkWidget *sibling, gboolean expand,
                     gboolean fill, guint padding, int offset)
{
   gtk_box_pack_start(box, child, expand, fill, padding);
   int pos = sibling != nullptr ? ChildPosition(box, sibling) : -1;
   if (pos >= 0) {
      gtk_box_reorder_child(box, child, pos + offset);
   }
}

void GtkExt_BoxPackAfter(GtkBox *box, GtkWidget *child, GtkWidget *sibling, gboolean expand,
                         gboolean fill, guint padding)
{
   PackNear(box, child, sibling, expand, fill, padding, 1);
}

void GtkExt_BoxPackBefore(GtkBox *box, GtkWidget *child, GtkWidget *sibling, gboolean expand,
                          gboolean fill, guint padding)
{
   PackNear(box, child, sibling, expand, fill, padding, 0);
}

void GtkExt_ComboSetStrings(GtkCombo *combo, GList *strings)
{
   if (strings == nullptr) {
      gtk_list_clear_items(GTK_LIST(combo->list), 0, -1);
      return;
   }
   // Copied because the entry owns its text and changes it while the list is replaced.
   char *text = g_strdup(gtk_entry_get_text(GTK_ENTRY(combo->entry)));
   bool keep = text[0] != '\0' || combo->ok_if_empty;
   if (keep && combo->value_in_list) {
      keep = false;
      // Looks in the new strings, not the old list. "beta" matches "Beta" only when the combo
      // ignores case.
      for (GList *l = strings; l != nullptr; l = l->next) {
         const char *s = (const char *)l->data;
         if ((combo->case_sensitive ? strcmp(s, text) : strcasecmp(s, text)) == 0) {
            keep = true;
            break;
         }
      }
   }
   gtk_combo_set_popdown_strings(combo, strings);
   // Filling the list can put its first string in the entry, so the kept text must be written back
   // afterwards.
   if (keep) {
      gtk_entry_set_text(GTK_ENTRY(combo->entry), text);
   }
   g_free(text);
}
