/*
 * Procedural GTK helpers: pixmaps from XPM files or data, text width
 * measurements, list, combo and box helpers, delete-event handlers, a
 * labelled button and a delayed unreference.  GTK main thread only.
 */
#ifndef QARSEN_GTKEXT_GTKEXT_H
#define QARSEN_GTKEXT_GTKEXT_H

#include <gtk/gtk.h>

GdkPixmap *GtkExt_CreatePixmapFromFile(GtkWidget *widget, const char *fileName,
                                       GdkPixmap **pixmap, GdkBitmap **mask);
GdkPixmap *GtkExt_CreatePixmapFromData(GtkWidget *widget, char **data, GdkPixmap **pixmap,
                                       GdkBitmap **mask);
GtkWidget *GtkExt_PixmapNewFromFile(GtkWidget *widget, const char *fileName);
GtkWidget *GtkExt_PixmapNewFromData(GtkWidget *widget, char **data);

/* Widest single character of s in the widget's font; 0 for "". */
int GtkExt_GetMaxCharWidth(GtkWidget *widget, const char *s);
int GtkExt_GetMaxDigitWidth(GtkWidget *widget);
/* Width for n characters of a localised number in an entry like widget. */
int GtkExt_GetNumericEntryWidth(GtkWidget *widget, int n);

/* Marshaller: gint func(object, arg0, arg1, data) into arg2's int location. */
void GtkExt_MarshalIntPointerPointer(GtkObject *object, GtkSignalFunc func, gpointer funcData,
                                     GtkArg *args);

void GtkExt_CListFreeRowData(GtkCList *list);
/* First row whose data is a string equal to s; -1 when none or s is NULL. */
int GtkExt_CListFindRowByData(GtkCList *list, const char *s);
void GtkExt_CListSetFocusRow(GtkCList *list, int row);

void GtkExt_BlockDelete(GtkWidget *window);
void GtkExt_HideOnDelete(GtkWidget *window);
/* Drops one reference to object after delayMs, from the main loop. */
void GtkExt_UnrefLater(gpointer object, guint delayMs);

GtkWidget *GtkExt_ButtonNewWithLabel(const char *label, GtkBox *box, void (*callback)(gpointer),
                                     gpointer data);
void GtkExt_BoxPackAfter(GtkBox *box, GtkWidget *child, GtkWidget *sibling, gboolean expand,
                         gboolean fill, guint padding);
void GtkExt_BoxPackBefore(GtkBox *box, GtkWidget *child, GtkWidget *sibling, gboolean expand,
                          gboolean fill, guint padding);

/* Replaces the combo's list, keeping the entry text where the combo allows. */
void GtkExt_ComboSetStrings(GtkCombo *combo, GList *strings);

#endif
