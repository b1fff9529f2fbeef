/* VMDiskTypePage: see vmDiskSelectPage.h. */
#ifndef QARSEN_ZELILINUX_VMDISKTYPEPAGE_H
#define QARSEN_ZELILINUX_VMDISKTYPEPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_DISK_TYPE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskTypePage_GetType(), VMDiskTypePage)

typedef struct VMDiskTypePage {
   VMConfigPage page;
   GtkWidget *ideRadio;
   GtkWidget *scsiRadio;
   char *lastGuestOS;   /* the guest the recommendation was made for, NULL at first */
} VMDiskTypePage;

typedef struct VMDiskTypePageClass {
   VMConfigPageClass parentClass;
} VMDiskTypePageClass;

GtkType VMDiskTypePage_GetType(void);
VMWizardPage *VMDiskTypePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
