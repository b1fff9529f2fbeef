/* VMFloppyPhysicalPage: the last floppy page for a host drive (or "Auto detect"). */
#ifndef QARSEN_ZELILINUX_VMFLOPPYPHYSICALPAGE_H
#define QARSEN_ZELILINUX_VMFLOPPYPHYSICALPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;

typedef struct VMFloppyPhysicalPage {
   VMConfigPage page;
   GtkWidget *combo;   /* text combo box with entry */
   struct VMStatusCtl *statusCtl;
} VMFloppyPhysicalPage;

typedef struct VMFloppyPhysicalPageClass {
   VMConfigPageClass parentClass;
} VMFloppyPhysicalPageClass;

GtkType VMFloppyPhysicalPage_GetType(void);
VMWizardPage *VMFloppyPhysicalPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
