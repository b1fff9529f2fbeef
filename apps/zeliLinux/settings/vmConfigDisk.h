/*
 * The virtual disk page: the hardware page of an IDE or SCSI disk backed
 * by a virtual disk file.  It shows the file, the disk's sizes and the
 * host's free space (from getDiskInfo, which answers after the page has
 * loaded), runs a defragmentation as a command of its own outside the
 * dialog's transaction, and saves node, file, mode and write caching into
 * the dialog's transaction.
 *
 * VMAdvancedCtl holds the node, mode and write-caching settings: on the
 * page itself on a host without snapshots, else in its own "Advanced Hard
 * Disk Options" dialog.  The physical disk page uses it too.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGDISK_H
#define QARSEN_ZELILINUX_VMCONFIGDISK_H

#include <gtk/gtk.h>
#include <stddef.h>
#include <stdint.h>

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliTarn.h"

G_BEGIN_DECLS

#define VM_ADVANCED_CTL(obj) GTK_CHECK_CAST((obj), VMAdvancedCtl_GetType(), VMAdvancedCtl)
#define VM_IS_ADVANCED_CTL(obj) GTK_CHECK_TYPE((obj), VMAdvancedCtl_GetType())

typedef struct VMAdvancedCtl {
   GtkVBox box;
   GtkWidget *dialog;          /* "Advanced Hard Disk Options", made on first show */
   GtkWidget *writeCacheCheck; /* "Disable write caching" */
   int bus;
   gboolean hideMode;
   gboolean independentLocked;
   GtkWidget *nodeCtl;         /* VMNodeCtl fixed to bus */
   GtkWidget *modeCtl;         /* VMModeCtl, new layout */
   VSignal *okSignal;          /* () */
   VSignal *cancelSignal;      /* () */
} VMAdvancedCtl;

typedef struct VMAdvancedCtlClass {
   GtkVBoxClass parentClass;
} VMAdvancedCtlClass;

GtkType VMAdvancedCtl_GetType(void);
GtkWidget *VMAdvancedCtl_New(int bus, gboolean hideMode, gboolean independentLocked);
const ZELIDevNode *VMAdvancedCtl_GetNode(VMAdvancedCtl *ctl);
void VMAdvancedCtl_SetNode(VMAdvancedCtl *ctl, const ZELIDevNode *node);
const char *VMAdvancedCtl_GetModeName(VMAdvancedCtl *ctl);
void VMAdvancedCtl_SetModeName(VMAdvancedCtl *ctl, const char *name);
/* Whether a mode was set with VMAdvancedCtl_SetModeName: only then is its mode worth writing. */
gboolean VMAdvancedCtl_HasMode(VMAdvancedCtl *ctl);
gboolean VMAdvancedCtl_GetWriteCacheDisabled(VMAdvancedCtl *ctl);
void VMAdvancedCtl_SetWriteCacheDisabled(VMAdvancedCtl *ctl, gboolean on);
VSignal *VMAdvancedCtl_GetNodeChangedSignal(VMAdvancedCtl *ctl);
VSignal *VMAdvancedCtl_GetOkSignal(VMAdvancedCtl *ctl);
VSignal *VMAdvancedCtl_GetCancelSignal(VMAdvancedCtl *ctl);
/* Shows the control in its dialog, modal over parent; OK and Cancel only hide it. */
void VMAdvancedCtl_ShowDialog(VMAdvancedCtl *ctl, GtkWidget *parent);

#define VM_CONFIG_DISK(obj) GTK_CHECK_CAST((obj), VMConfigDisk_GetType(), VMConfigDisk)
#define VM_IS_CONFIG_DISK(obj) GTK_CHECK_TYPE((obj), VMConfigDisk_GetType())

typedef struct VMConfigDisk {
   VMConfigApplet base;
   GtkWidget *fileEntry;          /* view::DeadEntry: the file as stored */
   GtkWidget *usedLabel, *capacityLabel, *freeLabel;
   GtkWidget *defragButton;
   GtkWidget *modeCtl;            /* legacy VMModeCtl, only on a host without snapshots */
   GtkWidget *legacyModeLabel;    /* "Disk Mode" text: snapshot host, configuration version below 7 */
   GtkWidget *diskInfoFrame;
   GtkWidget *preallocLabel, *splitLabel;
   GtkWidget *progressDlg;        /* of a running defragmentation */
   GtkWidget *advancedCtl;        /* VMAdvancedCtl */
   ZELIDiskInfo *diskInfo;        /* the last received, owned */
   gboolean preallocated;         /* the flat flag of diskInfo */
   char *defragCmd;               /* the last defragment command's path */
   gboolean snapshotCap;
   int cfgVersion;
   VSlot *infoSlots[2];           /* done, failed of the pending getDiskInfo */
   gboolean infoPending;
} VMConfigDisk;

typedef struct VMConfigDiskClass {
   VMConfigAppletClass parentClass;
} VMConfigDiskClass;

GtkType VMConfigDisk_GetType(void);
/* NULL when the device's node cannot be read. */
GtkWidget *VMConfigDisk_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);
/* Defragments the disk (the "Defragment" button). */
void VMConfigDisk_Defragment(VMConfigDisk *page);

/* The warning over `over` when another present IDE or SCSI device of the page's configuration sits at node. */
void VMConfigDisk_WarnOccupiedNode(VMConfigApplet *page, GtkWidget *over, const ZELIDevNode *node);

/* "1.0GB" from 2^30 bytes on, else "1MB" from 2^20 on, else "1023KB"; cut to size. */
void VMConfigDisk_FormatSize(uint64_t bytes, char *buf, size_t size);

G_END_DECLS

#endif
