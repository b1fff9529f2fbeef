/*
 * VmScrolledMks: one VmMks in a focus frame, with scrollbars that appear
 * only while the guest screen does not fit.  It tells the console's fit
 * operations two sizes: the size it must have to show the whole guest
 * screen ("vm_fit_window_changed" when it changes; in fit-window mode it
 * asks for that size) and the space its allocation leaves the guest
 * ("vm_fit_guest_changed").  Add the VmMks with gtk_container_add before
 * the widget is first sized; it is the only child a caller adds.  GTK main
 * loop only.
 */
#ifndef QARSEN_GTKMKS_VMSCROLLEDMKS_H
#define QARSEN_GTKMKS_VMSCROLLEDMKS_H

#include <gtk/gtk.h>

#define VM_TYPE_SCROLLED_MKS (VmScrolledMks_GetType())
#define VM_SCROLLED_MKS(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_SCROLLED_MKS, VmScrolledMks))
#define VM_IS_SCROLLED_MKS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_SCROLLED_MKS))

typedef struct VmScrolledMks VmScrolledMks;

GType VmScrolledMks_GetType(void);
GtkWidget *VmScrolledMks_New(void);
/* The guest screen's size (0 x 0 while no screen widget is in it). */
void VmScrolledMks_GetGuestSize(GtkWidget *scrolled, int *width, int *height);
/* The space the allocation leaves the guest screen. */
void VmScrolledMks_GetFitGuestSize(GtkWidget *scrolled, int *width, int *height);
/* In fit-window mode the widget asks for the whole guest screen and its decoration. */
void VmScrolledMks_SetFitWindow(GtkWidget *scrolled, gboolean fit);
/* The focus indicator while no scrollbar is shown (with one, it is always drawn). */
void VmScrolledMks_SetFocusFrame(GtkWidget *scrolled, gboolean on);
/* The focus frame and the two scrollbar boxes, for tests and screenshots. */
GtkWidget *VmScrolledMks_GetFrame(GtkWidget *scrolled);
GtkWidget *VmScrolledMks_GetHScrollRow(GtkWidget *scrolled);
GtkWidget *VmScrolledMks_GetVScrollColumn(GtkWidget *scrolled);

#endif
