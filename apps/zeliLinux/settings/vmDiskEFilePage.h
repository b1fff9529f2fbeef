/*
 * The existing virtual disk road of the add-hardware wizard:
 * VMDiskEFilePage names a disk file on the VM's host (Finish asks the
 * host to describe it and adds it at the first free node of its bus),
 * VMDiskENodePage behind Advanced picks the node and the mode.  GTK main
 * thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDISKEFILEPAGE_H
#define QARSEN_ZELILINUX_VMDISKEFILEPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_DISK_EFILE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskEFilePage_GetType(), VMDiskEFilePage)

typedef struct VMDiskEFilePage {
   VMConfigPage page;
   GtkWidget *fileEntry;
   GtkWidget *browseButton;
} VMDiskEFilePage;

typedef struct VMDiskEFilePageClass {
   VMConfigPageClass parentClass;
} VMDiskEFilePageClass;

GtkType VMDiskEFilePage_GetType(void);
VMWizardPage *VMDiskEFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

#define VM_DISK_ENODE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskENodePage_GetType(), VMDiskENodePage)

typedef struct VMDiskENodePage {
   VMConfigPage page;
   GtkWidget *nodeCtl;   /* fixed to the disk's bus; NULL until the disk is known */
   GtkWidget *modeCtl;   /* NULL for a legacy VM */
   char *diskFile;
} VMDiskENodePage;

typedef struct VMDiskENodePageClass {
   VMConfigPageClass parentClass;
} VMDiskENodePageClass;

GtkType VMDiskENodePage_GetType(void);
VMWizardPage *VMDiskENodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
