/*
 * The physical disk road of the add-hardware wizard: VMDiskDevicePage
 * picks the host disk and whole-disk or partition use,
 * VMDiskPartitionPage the partitions the VM may access, VMDiskPFilePage
 * names the descriptor (Finish creates it on the host, then writes the
 * device entry) and VMDiskPNodePage behind Advanced picks node and mode.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDISKDEVICEPAGE_H
#define QARSEN_ZELILINUX_VMDISKDEVICEPAGE_H

#include <gtk/gtk.h>

#include "zeliLinux/settings/vmwizardpage.h"
#include "zeliLinux/settings/zeliTarn.h"

G_BEGIN_DECLS

#define VM_DISK_DEVICE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskDevicePage_GetType(), VMDiskDevicePage)

typedef struct VMDiskDevicePage {
   VMConfigPage page;
   GtkWidget *deviceCombo;       /* editable: the user may type a device */
   GtkWidget *wholeRadio;
   GtkWidget *partitionsRadio;
} VMDiskDevicePage;

typedef struct VMDiskDevicePageClass {
   VMConfigPageClass parentClass;
} VMDiskDevicePageClass;

GtkType VMDiskDevicePage_GetType(void);
VMWizardPage *VMDiskDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

#define VM_DISK_PARTITION_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskPartitionPage_GetType(), VMDiskPartitionPage)

/* Columns of VMDiskPartitionPage's store. */
enum { VMDISK_PART_RECORD, VMDISK_PART_CHECK, VMDISK_PART_LABEL, VMDISK_PART_TYPE, VMDISK_PART_SIZE };

typedef struct VMDiskPartitionPage {
   VMConfigPage page;
   GtkWidget *partitionsFrame;
   GtkWidget *scrolledList;
   GtkWidget *errorBox;
   GtkWidget *errorLabel;
   char *device;
   GtkListStore *store;          /* owns the ZELIPartition records */
   GList *records;               /* the records the store's rows point at */
   gboolean reload;
} VMDiskPartitionPage;

typedef struct VMDiskPartitionPageClass {
   VMConfigPageClass parentClass;
} VMDiskPartitionPageClass;

GtkType VMDiskPartitionPage_GetType(void);
VMWizardPage *VMDiskPartitionPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
/* A device other than the last marks the list for reloading. */
void VMDiskPartitionPage_SetDevice(VMDiskPartitionPage *page, const char *device);

#define VM_DISK_PFILE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskPFilePage_GetType(), VMDiskPFilePage)

typedef struct VMDiskPFilePage {
   VMConfigPage page;
   GtkWidget *fileEntry;
   char *device;
   GList *partitions;            /* of ZELIPartition (the partition page's), or NULL for the whole disk */
   char delimiter;
} VMDiskPFilePage;

typedef struct VMDiskPFilePageClass {
   VMConfigPageClass parentClass;
} VMDiskPFilePageClass;

GtkType VMDiskPFilePage_GetType(void);
VMWizardPage *VMDiskPFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
void VMDiskPFilePage_SetDevice(VMDiskPFilePage *page, const char *device);
/* Takes the list (not its records). */
void VMDiskPFilePage_SetPartitions(VMDiskPFilePage *page, GList *partitions);
void VMDiskPFilePage_SetProposedName(VMDiskPFilePage *page, const char *name);

#define VM_DISK_PNODE_PAGE(obj) GTK_CHECK_CAST((obj), VMDiskPNodePage_GetType(), VMDiskPNodePage)

typedef struct VMDiskPNodePage {
   VMConfigPage page;
   GtkWidget *nodeCtl;
   GtkWidget *modeCtl;           /* NULL for a VM of configuration version 6 or lower */
   char *diskFile;
   char *device;
   GList *partitions;
} VMDiskPNodePage;

typedef struct VMDiskPNodePageClass {
   VMConfigPageClass parentClass;
} VMDiskPNodePageClass;

GtkType VMDiskPNodePage_GetType(void);
VMWizardPage *VMDiskPNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
void VMDiskPNodePage_SetFile(VMDiskPNodePage *page, const char *file);
void VMDiskPNodePage_SetDevice(VMDiskPNodePage *page, const char *device);
/* Copies the list (not its records). */
void VMDiskPNodePage_SetPartitions(VMDiskPNodePage *page, GList *partitions);

G_END_DECLS

#ifdef __cplusplus
namespace pdiskpage {
/* The bus of a host device through ctx: 0 with *bus, else a failure text (the caller's) in *failure or a Tarn code. */
TarnRet BusOfDevice(TarnCtx *ctx, const char *device, int *bus, char **failure);
/* The text for a bus without a free node. */
char *NoFreeNodeText(const char *busName);
/*
 * Creates the descriptor on the host through clone, then writes the device
 * entry in page's context; a failure text in *failure (the caller's) or a
 * negative Tarn code.
 */
TarnRet CreateAndSave(VMConfigPage *page, TarnCtx *clone, const ZELIDevNode *node, const char *file,
                      const char *device, GList *partitions, char **failure);
} // namespace pdiskpage
#endif

#endif
