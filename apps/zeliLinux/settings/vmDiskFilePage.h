/* VMDiskFilePage and VMDiskNodePage: see vmDiskCapacityPage.h. */
#ifndef QARSEN_ZELILINUX_VMDISKFILEPAGE_H
#define QARSEN_ZELILINUX_VMDISKFILEPAGE_H

#include <stdint.h>

#include "zeliLinux/settings/vmwizardpage.h"
#include "zeliLinux/settings/zeliTarn.h"

G_BEGIN_DECLS

#define VM_DISK_FILE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskFilePage_GetType(), VMDiskFilePage)
#define VM_IS_DISK_FILE_PAGE(obj) GTK_CHECK_TYPE((obj), VMDiskFilePage_GetType())

struct VMDiskCreateSlots;

typedef struct VMDiskFilePage {
   VMConfigPage page;
   GtkWidget *descriptionLabel;
   GtkWidget *fileEntry;
   GtkWidget *browseButton;
   GtkWidget *progressBox;      /* while the creation reports progress */
   gboolean preallocate;
   gboolean split;
   int64_t capacity;            /* bytes */
   gboolean nodeChosen;
   ZELIDevNode chosenNode;
   gboolean modeChosen;
   char *mode;
   char delimiter;              /* the host's; '/' until entered */
   struct VMDiskCreateSlots *slots;   /* of the last creation this page reported on */
} VMDiskFilePage;

typedef struct VMDiskFilePageClass {
   VMConfigPageClass parentClass;
} VMDiskFilePageClass;

GtkType VMDiskFilePage_GetType(void);
VMWizardPage *VMDiskFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
void VMDiskFilePage_SetCapacity(VMDiskFilePage *page, int64_t bytes);
int64_t VMDiskFilePage_GetCapacity(VMDiskFilePage *page);
void VMDiskFilePage_SetPreallocate(VMDiskFilePage *page, gboolean preallocate);
/* Also rewrites the description. */
void VMDiskFilePage_SetSplit(VMDiskFilePage *page, gboolean split);
/* The user data and the entry's text. */
void VMDiskFilePage_SetProposedName(VMDiskFilePage *page, const char *name);
/* Keeps the node and writes the device's class to its bus. */
TarnRet VMDiskFilePage_SetNode(VMDiskFilePage *page, const ZELIDevNode *node);
void VMDiskFilePage_SetMode(VMDiskFilePage *page, const char *mode);
/*
 * Writes the device and starts the disk's creation, reporting on
 * reportOn (the file page or its node page): its progress box, goNext
 * when done, finishFailed after a failure.  Always FALSE: the finish
 * ends through those.
 */
gboolean VMDiskFilePage_Create(VMDiskFilePage *page, VMWizardPage *reportOn);

#define VM_DISK_NODE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskNodePage_GetType(), VMDiskNodePage)

typedef struct VMDiskNodePage {
   VMConfigPage page;
   GtkWidget *nodeCtl;
   GtkWidget *modeCtl;          /* NULL for a legacy VM */
   GtkWidget *progressBox;
   VMDiskFilePage *filePage;    /* not owned */
   VMWizardPage *capacityPage;  /* not owned */
} VMDiskNodePage;

typedef struct VMDiskNodePageClass {
   VMConfigPageClass parentClass;
} VMDiskNodePageClass;

GtkType VMDiskNodePage_GetType(void);
VMWizardPage *VMDiskNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
