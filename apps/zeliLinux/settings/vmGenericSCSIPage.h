/*
 * VMGenericSCSIPage: the add-hardware wizard's generic SCSI page: a host SCSI
 * device handed through to the VM at a SCSI node, the first free one at
 * first.  With no free node Finish is refused with a message.
 */
#ifndef QARSEN_ZELILINUX_VMGENERICSCSIPAGE_H
#define QARSEN_ZELILINUX_VMGENERICSCSIPAGE_H

#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

typedef struct VMGenericSCSIPage {
   VMConfigPage page;
   VMStatusCtl *statusCtl;
   GtkWidget *combo;        /* GtkCombo of the host's generic SCSI devices, editable */
   VMNodeCtl *nodeCtl;
   gboolean noFreeNode;     /* every SCSI node was in use when the page was made */
} VMGenericSCSIPage;

typedef struct VMGenericSCSIPageClass {
   VMConfigPageClass parentClass;
} VMGenericSCSIPageClass;

GtkType VMGenericSCSIPage_GetType(void);
#define VM_GENERIC_SCSI_PAGE(obj) GTK_CHECK_CAST((obj), VMGenericSCSIPage_GetType(), VMGenericSCSIPage)

VMWizardPage *VMGenericSCSIPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
