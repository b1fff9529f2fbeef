/*
 * The overlay box and the auto-hide drawer built on it (GTK C widgets).
 *
 * ViewOvBox holds two children: the under child fills the box below a top
 * band, the over child hangs from the top edge in a window of its own that
 * lies above the under child.  How much of the over child shows runs from
 * its closed height (band + overlap) at fraction 0 to its whole height at
 * fraction 1; whatever shows beyond the band covers the under child.
 *
 * ViewAutoDrawer is an overlay box whose over child slides in while the
 * pointer is on it (or on the strip of it that stays visible) or the
 * keyboard focus is inside it, and slides out again when neither holds.
 * Both changes start the slide delay after what caused them.  Inactive,
 * the drawer lays its children out like a vertical box: the over child
 * whole above the under child.  Active, the closed over child keeps the
 * no-overlap pixels as a band above the under child (the pointer's way
 * in) and the overlap pixels on top of it.
 */
#ifndef QARSEN_VIEW_OVBOX_H
#define QARSEN_VIEW_OVBOX_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct ViewOvBox ViewOvBox;
typedef struct ViewAutoDrawer ViewAutoDrawer;

GType ViewOvBox_GetType(void);
GType ViewAutoDrawer_GetType(void);

#define VIEW_TYPE_OV_BOX (ViewOvBox_GetType())
#define VIEW_OV_BOX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VIEW_TYPE_OV_BOX, ViewOvBox))
#define VIEW_IS_OV_BOX(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VIEW_TYPE_OV_BOX))
#define VIEW_TYPE_AUTO_DRAWER (ViewAutoDrawer_GetType())
#define VIEW_AUTO_DRAWER(obj) \
   (G_TYPE_CHECK_INSTANCE_CAST((obj), VIEW_TYPE_AUTO_DRAWER, ViewAutoDrawer))
#define VIEW_IS_AUTO_DRAWER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VIEW_TYPE_AUTO_DRAWER))

GtkWidget *ViewOvBox_New(void);
/* Replace a child (null removes it); gtk_container_add fills the under
 * child first, then the over child. */
void ViewOvBox_SetOver(ViewOvBox *box, GtkWidget *widget);
void ViewOvBox_SetUnder(ViewOvBox *box, GtkWidget *widget);
GtkWidget *ViewOvBox_GetOver(ViewOvBox *box);
GtkWidget *ViewOvBox_GetUnder(ViewOvBox *box);
/* The top band above the under child; -1: the over child's whole height,
 * so nothing overlaps. */
void ViewOvBox_SetMin(ViewOvBox *box, int min);
/* Pixels of the closed over child shown on top of the under child. */
void ViewOvBox_SetOverlap(ViewOvBox *box, int overlap);
/* 0 closed, 1 open; clamped. */
void ViewOvBox_SetFraction(ViewOvBox *box, double fraction);
double ViewOvBox_GetFraction(ViewOvBox *box);

GtkWidget *ViewAutoDrawer_New(void);
void ViewAutoDrawer_SetActive(ViewAutoDrawer *drawer, gboolean active);
gboolean ViewAutoDrawer_GetActive(ViewAutoDrawer *drawer);
/* Milliseconds between a change of pointer or focus and the slide. */
void ViewAutoDrawer_SetSlideDelay(ViewAutoDrawer *drawer, guint ms);
void ViewAutoDrawer_SetOverlapPixels(ViewAutoDrawer *drawer, guint pixels);
void ViewAutoDrawer_SetNoOverlapPixels(ViewAutoDrawer *drawer, guint pixels);
/* How the slide moves: one step of the fraction every period ms. */
void ViewAutoDrawer_SetSpeed(ViewAutoDrawer *drawer, guint periodMs, double step);
/* Whether the drawer is open or opening (its goal). */
gboolean ViewAutoDrawer_IsOpen(ViewAutoDrawer *drawer);

G_END_DECLS

#endif
