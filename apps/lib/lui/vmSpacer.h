/* An empty widget of a fixed width and height: a gap or an indent. */
#ifndef QARSEN_LUI_VMSPACER_H
#define QARSEN_LUI_VMSPACER_H

#include <gtk/gtk.h>

GtkType VmSpacer_GetType(void);
GtkWidget *VmSpacer_New(int width, int height);
void VmSpacer_SetWidth(GtkWidget *spacer, int width);
void VmSpacer_SetHeight(GtkWidget *spacer, int height);

#endif
