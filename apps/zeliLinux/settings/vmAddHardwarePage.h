/*
 * VMAddHardwarePage: the first page of the add-hardware wizard.  One row
 * per device type the VM can still take (the counts in the configuration
 * copy when the page is made, against the current host's limits), each
 * with its icon, name, explanation and first page, which is made with the
 * row and kept: a change of mind on this page finds the values entered
 * on a type's pages again.  A row whose first page type is not registered
 * (VMConfigPage_Register) is left out.  With no row the page shows the
 * "maximum number of devices" message and turns Next off.  GTK main
 * thread only.
 */
#ifndef QARSEN_ZELILINUX_VMADDHARDWAREPAGE_H
#define QARSEN_ZELILINUX_VMADDHARDWAREPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_ADD_HARDWARE_PAGE(obj) GTK_CHECK_CAST((obj), VMAddHardwarePage_GetType(), VMAddHardwarePage)
#define VM_IS_ADD_HARDWARE_PAGE(obj) GTK_CHECK_TYPE((obj), VMAddHardwarePage_GetType())

/* The store's columns. */
enum {
   VMADDHW_COL_ICON,    /* GdkPixbuf */
   VMADDHW_COL_NAME,    /* string */
   VMADDHW_COL_FRAME,   /* the row's explanation frame */
   VMADDHW_COL_PAGE,    /* the row's first page, one reference of this page's */
   VMADDHW_COLS
};

typedef struct VMAddHardwarePage {
   VMConfigPage page;
   GtkWidget *fullBox;            /* the "maximum number of devices" message */
   GtkWidget *listBox;            /* the list and the explanations */
   GtkWidget *shownExplanation;   /* the visible explanation frame, or NULL */
   GtkListStore *store;
   GtkWidget *view;
} VMAddHardwarePage;

typedef struct VMAddHardwarePageClass {
   VMConfigPageClass parentClass;
} VMAddHardwarePageClass;

GtkType VMAddHardwarePage_GetType(void);
VMWizardPage *VMAddHardwarePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
