/*
 * The physical disk page: the hardware page of an IDE or SCSI disk whose
 * file is a descriptor pointing at a host device.  It shows the
 * descriptor, the disk's capacity and host device and, for a disk limited
 * to some partitions, the partition list (from getDiskInfo, which answers
 * after the page has loaded); node and mode live in VMAdvancedCtl's own
 * dialog.  Saves into the dialog's transaction.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGPDISK_H
#define QARSEN_ZELILINUX_VMCONFIGPDISK_H

#include <gtk/gtk.h>

#include "zeliLinux/settings/vmConfigDisk.h"

G_BEGIN_DECLS

#define VM_CONFIG_PDISK(obj) GTK_CHECK_CAST((obj), VMConfigPDisk_GetType(), VMConfigPDisk)
#define VM_IS_CONFIG_PDISK(obj) GTK_CHECK_TYPE((obj), VMConfigPDisk_GetType())

typedef struct VMConfigPDisk {
   VMConfigApplet base;
   GtkWidget *fileEntry;          /* view::DeadEntry: the descriptor as stored */
   GtkWidget *capacityLabel;
   GtkWidget *deviceLabel;
   GtkWidget *infoBox;            /* "Disk Info" frame's content */
   GtkWidget *partitionList;      /* GtkCList of the partitions, or NULL */
   GtkWidget *legacyModeLabel;    /* "Disk Mode" text: configuration version below 7 */
   GtkWidget *advancedCtl;        /* VMAdvancedCtl */
   ZELIDiskInfo *diskInfo;        /* the last received, owned */
   int cfgVersion;
   VSlot *infoSlots[2];           /* done, failed of the pending getDiskInfo */
   gboolean infoPending;
} VMConfigPDisk;

typedef struct VMConfigPDiskClass {
   VMConfigAppletClass parentClass;
} VMConfigPDiskClass;

GtkType VMConfigPDisk_GetType(void);
/* NULL when the device's node cannot be read. */
GtkWidget *VMConfigPDisk_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
