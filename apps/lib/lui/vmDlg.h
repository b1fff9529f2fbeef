/*
 * The window type of every console dialog and its right-aligned button
 * box.  A VmDlg is a window holding a three-row table: the content, a
 * separator and the button row.  Closing it through the window manager or
 * pressing Escape activates its cancel widget (when it has one that is
 * itself sensitive) instead of destroying it, so a dialog only ever ends
 * through one of its buttons.
 */
#ifndef QARSEN_LUI_VMDLG_H
#define QARSEN_LUI_VMDLG_H

#include <gtk/gtk.h>

typedef struct VmDlg {
   GtkWindow window;
   GtkWidget *table;
   GtkWidget *cancelWidget;
} VmDlg;

typedef struct VmDlgClass {
   GtkWindowClass parentClass;
} VmDlgClass;

typedef struct VmButtonBox {
   GtkAlignment alignment;
   GtkWidget *hbox;
} VmButtonBox;

typedef struct VmButtonBoxClass {
   GtkAlignmentClass parentClass;
} VmButtonBoxClass;

#define VM_DLG(obj) G_TYPE_CHECK_INSTANCE_CAST((obj), VmDlg_GetType(), VmDlg)
#define VM_IS_DLG(obj) G_TYPE_CHECK_INSTANCE_TYPE((obj), VmDlg_GetType())
#define VM_BUTTON_BOX(obj) G_TYPE_CHECK_INSTANCE_CAST((obj), VmButtonBox_GetType(), VmButtonBox)

GType VmDlg_GetType(void);
/* A new, hidden dialog window. */
GtkWidget *VmDlg_New(void);
/* The widget in the top row, expanding both ways, margin pixels around it. */
void VmDlg_SetContents(VmDlg *dlg, GtkWidget *widget, guint margin);
/* The widget in the bottom row, expanding horizontally only. */
void VmDlg_SetButtonBox(VmDlg *dlg, GtkWidget *widget);
/* What Escape and the window manager's close activate. */
void VmDlg_SetCancelWidget(VmDlg *dlg, GtkWidget *widget);

GType VmButtonBox_GetType(void);
GtkWidget *VmButtonBox_New(void);
/* Packs the button after those already there. */
void VmButtonBox_AddButton(VmButtonBox *box, GtkWidget *button);

#endif
