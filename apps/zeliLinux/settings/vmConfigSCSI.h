/*
 * VMConfigSCSI: the hardware page of a generic SCSI device (a SCSI entry of
 * subclass "passthru"): the host device handed through, typed or chosen
 * from the host's list, its SCSI node (fixed while the VM runs) and its
 * status.  A save while the VM runs adds one remDev element.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGSCSI_H
#define QARSEN_ZELILINUX_VMCONFIGSCSI_H

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"

G_BEGIN_DECLS

typedef struct VMConfigSCSI {
   VMConfigApplet base;
   VMStatusCtl *statusCtl;
   GtkWidget *deviceCombo;   /* GtkCombo, editable */
   VMNodeCtl *nodeCtl;       /* fixed to SCSI */
} VMConfigSCSI;

typedef struct VMConfigSCSIClass {
   VMConfigAppletClass parentClass;
} VMConfigSCSIClass;

GtkType VMConfigSCSI_GetType(void);
#define VM_CONFIG_SCSI(obj) GTK_CHECK_CAST((obj), VMConfigSCSI_GetType(), VMConfigSCSI)

GtkWidget *VMConfigSCSI_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
