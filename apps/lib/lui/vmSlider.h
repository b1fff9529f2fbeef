/*
 * A horizontal scale that draws its adjustment's bounds as numbers under
 * the trough, shows up to three coloured triangular marks at chosen values
 * on the same line (a number moves clear of a mark that would cover it)
 * and snaps pointer-driven values to whole steps (one value-changed per
 * event at most, none while the pointer handler runs).
 */
#ifndef QARSEN_LUI_VMSLIDER_H
#define QARSEN_LUI_VMSLIDER_H

#include <gtk/gtk.h>

GtkType VmSlider_GetType(void);
GtkWidget *VmSlider_New(GtkAdjustment *adjustment);
/* The height the plain scale would request, for lining widgets up with the trough. */
int VmSlider_GetScaleHeight(GtkWidget *slider);
void VmSlider_SetMarkSize(GtkWidget *slider, int size);
void VmSlider_ClearMarks(GtkWidget *slider);
/* A fourth mark is dropped; a colour GDK cannot use is a warning. */
void VmSlider_SetMark(GtkWidget *slider, double value, const char *colorName);
/* A pixmap widget of one mark (a legend icon), or NULL with a warning. */
GtkWidget *VmSlider_DrawMark(GtkWidget *slider, const char *colorName);

#endif
