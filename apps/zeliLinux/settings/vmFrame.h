/*
 * The building blocks that give the settings and wizard pages their common
 * look:
 *    VmFrame        a bold title over one child indented 20 pixels;
 *    VMConfigFrame  a VmFrame whose child is a column of rows;
 *    VMBox          a column of rows with a border around it;
 *    VmLabelBox     a caption with one widget beside or under it.
 * A row is a horizontal box holding one widget, to which more may be
 * appended.  The structure the types make is shown; the widgets callers
 * put in it are shown by the callers.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMFRAME_H
#define QARSEN_ZELILINUX_VMFRAME_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VM_FRAME(obj) GTK_CHECK_CAST((obj), VmFrame_GetType(), VmFrame)
#define VM_IS_FRAME(obj) GTK_CHECK_TYPE((obj), VmFrame_GetType())
#define VM_CONFIG_FRAME(obj) GTK_CHECK_CAST((obj), VMConfigFrame_GetType(), VMConfigFrame)
#define VM_IS_CONFIG_FRAME(obj) GTK_CHECK_TYPE((obj), VMConfigFrame_GetType())
#define VM_BOX(obj) GTK_CHECK_CAST((obj), VMBox_GetType(), VMBox)
#define VM_IS_BOX(obj) GTK_CHECK_TYPE((obj), VMBox_GetType())
#define VM_LABEL_BOX(obj) GTK_CHECK_CAST((obj), VmLabelBox_GetType(), VmLabelBox)
#define VM_IS_LABEL_BOX(obj) GTK_CHECK_TYPE((obj), VmLabelBox_GetType())

typedef struct VmFrame {
   GtkVBox vbox;
   GtkWidget *title;   /* the bold label */
   GtkWidget *child;   /* the indented row, NULL until set */
} VmFrame;

typedef struct VmFrameClass {
   GtkVBoxClass parentClass;
} VmFrameClass;

typedef struct VMConfigFrame {
   VmFrame frame;
   GtkWidget *rows;    /* the frame's child */
   gint space;         /* between rows and inside each row */
} VMConfigFrame;

typedef struct VMConfigFrameClass {
   VmFrameClass parentClass;
} VMConfigFrameClass;

typedef struct VMBox {
   GtkHBox hbox;
   GtkWidget *outer;
   GtkWidget *rows;
   gint border;
   gint space;
} VMBox;

typedef struct VMBoxClass {
   GtkHBoxClass parentClass;
} VMBoxClass;

typedef struct VmLabelBox {
   GtkTable table;
   GtkWidget *caption;
   gboolean stacked;
   GtkWidget *widget;  /* NULL until set */
} VmLabelBox;

typedef struct VmLabelBoxClass {
   GtkTableClass parentClass;
} VmLabelBoxClass;

GtkType VmFrame_GetType(void);
GtkWidget *VmFrame_New(const char *title);
void VmFrame_SetTitle(VmFrame *frame, const char *title);
/* Once per frame: a second child is a programming error. */
void VmFrame_SetChild(VmFrame *frame, GtkWidget *widget);

/* Argument "VMConfigFrame::space" (integer, default 0). */
GtkType VMConfigFrame_GetType(void);
GtkWidget *VMConfigFrame_New(const char *title, gint space);
/* A new last row holding the widget, expanding and filling. */
void VMConfigFrame_AddRow(VMConfigFrame *frame, GtkWidget *widget);
/* As VMConfigFrame_AddRow; the widget expands and fills only with expand. */
void VMConfigFrame_AddRowEx(VMConfigFrame *frame, GtkWidget *widget, gboolean expand);
/* Packs the widget at the end of the last row (a first row when there is none). */
void VMConfigFrame_AppendToRow(VMConfigFrame *frame, GtkWidget *widget, gboolean expand, gboolean fill);

/*
 * Arguments "VMBox::border" (integer, the room around the rows, given at
 * creation) and "VMBox::space" (integer, between rows and inside each).
 */
GtkType VMBox_GetType(void);
GtkWidget *VMBox_New(gint border, gint space);
void VMBox_AddRow(VMBox *box, GtkWidget *widget);

/* Stacked: the widget goes under the caption, else beside it. */
GtkType VmLabelBox_GetType(void);
GtkWidget *VmLabelBox_New(const char *caption, gboolean stacked);
/* Once per box; the widget becomes the caption's labelled widget. */
void VmLabelBox_SetWidget(VmLabelBox *box, GtkWidget *widget);

/* A label whose lines are left-justified, aligned left in its room. */
GtkWidget *VmLabel_NewLeft(const char *text);

G_END_DECLS

#endif
