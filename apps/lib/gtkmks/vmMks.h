/*
 * VmMks: the widget a VM's screen appears in.  The console never draws the
 * screen: the remote display program draws into the widget's inner X
 * window.  The widget keeps that window (and its id) for its whole life,
 * also while it is moved between containers, and publishes it in the VM's
 * mks/ node while mks/present/ is "1": the X authority records of its
 * display (view/auth/#/), the display name (view/display/) and the inner
 * window's id (view/val/).  It follows the guest size in mks/windowSize/,
 * centres or scrolls the inner window inside its allocation through two
 * adjustments, installs mks/colormap/ on its toplevel, takes the focus when
 * mks/grabState/val/ is "grabbed" and, with the preference
 * /user/prefState/val/mks/grabOnKeyPress/, hands key presses to the display
 * program.
 *
 * Signals: "vm_cooperating_changed" (after every change of the published
 * state) and "vm_activated" (the widget's activate signal).  GTK main loop
 * only; the context's callbacks arrive through the poll layer on that loop.
 */
#ifndef QARSEN_GTKMKS_VMMKS_H
#define QARSEN_GTKMKS_VMMKS_H

#include <gtk/gtk.h>

#include "tarn/tarnCtx.h"

#define VM_TYPE_MKS (VmMks_GetType())
#define VM_MKS(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_MKS, VmMks))
#define VM_IS_MKS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_MKS))

typedef struct VmMks VmMks;

GType VmMks_GetType(void);
/*
 * ctx: current path the VM's mks/ node, registered with the poll layer; it
 * passes to the widget, which frees it at finalization.
 */
GtkWidget *VmMks_New(TarnCtx *ctx);
/* Owned by the widget; lower 0, upper the guest extent. */
GtkAdjustment *VmMks_GetHAdjustment(GtkWidget *mks);
GtkAdjustment *VmMks_GetVAdjustment(GtkWidget *mks);
/* Sets the guest size as a windowSize/ change would, frozen or not. */
void VmMks_SetGuestSize(GtkWidget *mks, unsigned width, unsigned height);
gboolean VmMks_IsSizeFrozen(GtkWidget *mks);
/* While frozen windowSize/ is ignored; unfreezing applies it once. */
void VmMks_SetSizeFrozen(GtkWidget *mks, gboolean frozen);
/* While set, mapping the widget does not show its window. */
void VmMks_SetSuppressShow(GtkWidget *mks, gboolean suppress);
/* The published state (the widget cooperates with the display program). */
gboolean VmMks_IsPublished(GtkWidget *mks);
/* The X id of the inner window (0 before the first realization). */
gulong VmMks_GetInnerXid(GtkWidget *mks);

/*
 * The display side's values as the widget reads them, ctx at the VM's mks/
 * node; no display is needed.  The guest size in windowSize/: TRUE with
 * both when both are set and within 0 .. G_MAXINT, else FALSE (logged when
 * a value is there but not usable).
 */
gboolean VmMks_ReadGuestSize(TarnCtx *ctx, unsigned *width, unsigned *height);
/* The colormap's X id in colormap/: TRUE when it is one (1 .. 0x1fffffff), else logged. */
gboolean VmMks_ReadColormap(TarnCtx *ctx, gulong *id);

#endif
