/*
 * The new virtual disk road of the add-hardware wizard:
 * VMDiskCapacityPage (size, allocation, split), then VMDiskFilePage (the
 * file name; Finish writes the entry and starts the host's createDisk),
 * and VMDiskNodePage behind Advanced (node and mode; finishes through the
 * file page).  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDISKCAPACITYPAGE_H
#define QARSEN_ZELILINUX_VMDISKCAPACITYPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_DISK_CAPACITY_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskCapacityPage_GetType(), VMDiskCapacityPage)
#define VM_IS_DISK_CAPACITY_PAGE(obj) GTK_CHECK_TYPE((obj), VMDiskCapacityPage_GetType())

typedef struct VMDiskCapacityPage {
   VMConfigPage page;
   GtkWidget *sizeSpin;   /* GB */
   GtkWidget *allocateCheck;
   GtkWidget *splitCheck;
} VMDiskCapacityPage;

typedef struct VMDiskCapacityPageClass {
   VMConfigPageClass parentClass;
} VMDiskCapacityPageClass;

GtkType VMDiskCapacityPage_GetType(void);
VMWizardPage *VMDiskCapacityPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
/* The largest size in GB for the device's class; 0 after a failure it has reported. */
int VMDiskCapacityPage_MaxCapacity(VMDiskCapacityPage *page);
/* The file page's capacity fits the maximum, or the user agreed to reduce it. */
gboolean VMDiskCapacityPage_CheckCapacity(VMDiskCapacityPage *page);

G_END_DECLS

#endif
