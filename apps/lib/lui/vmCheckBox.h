/*
 * A check or radio button with up to three dependent rows below it,
 * indented to line up with the button's label and sensitive only while the
 * button is active.
 */
#ifndef QARSEN_LUI_VMCHECKBOX_H
#define QARSEN_LUI_VMCHECKBOX_H

#include <gtk/gtk.h>

GtkType VmCheckBox_GetType(void);
GtkWidget *VmCheckBox_New(void);
/* The controlling button of row 0, with an optional widget in column 1. */
void VmCheckBox_SetButton(GtkWidget *checkBox, GtkWidget *button, GtkWidget *second);
/* A dependent row below the last; a fourth is dropped. */
void VmCheckBox_AddWidget(GtkWidget *checkBox, GtkWidget *widget, GtkWidget *second);

#endif
