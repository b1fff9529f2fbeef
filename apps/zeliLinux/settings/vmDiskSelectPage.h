/*
 * VMDiskSelectPage: where a new hard disk of the add-hardware wizard
 * comes from (a new virtual disk, an existing one, a physical disk of the
 * host), leading to the first page of that road; and VMDiskTypePage, the
 * bus of a new virtual disk with the guest's preferred bus recommended.
 * Both carry the proposed disk file name as their user data and hand it
 * on.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDISKSELECTPAGE_H
#define QARSEN_ZELILINUX_VMDISKSELECTPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_DISK_SELECT_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskSelectPage_GetType(), VMDiskSelectPage)

typedef struct VMDiskSelectPage {
   VMConfigPage page;
   GtkWidget *newRadio;
   GtkWidget *existingRadio;
   GtkWidget *physicalRadio;   /* NULL when a physical disk is not offered */
} VMDiskSelectPage;

typedef struct VMDiskSelectPageClass {
   VMConfigPageClass parentClass;
} VMDiskSelectPageClass;

GtkType VMDiskSelectPage_GetType(void);
VMWizardPage *VMDiskSelectPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
