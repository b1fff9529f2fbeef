/*
 * VMConfigCDROM: the settings page of a CD-ROM drive (an IDE or SCSI
 * entry of subclass "cdrom"): a physical drive (a host's, "Auto detect",
 * or one of the console's own machine) or an ISO image, "Connect at power
 * on", "Connected" for a running VM, "Legacy emulation" and the virtual
 * device node.  A node write that fails fails the save.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGCDROM_H
#define QARSEN_ZELILINUX_VMCONFIGCDROM_H

#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMConnectionCtl;
struct VMNodeCtl;

typedef struct VMConfigCDROM {
   VMConfigApplet base;
   struct VMStatusCtl *statusCtl;
   struct VMConnectionCtl *connCtl;
   struct VMNodeCtl *nodeCtl;
} VMConfigCDROM;

typedef struct VMConfigCDROMClass {
   VMConfigAppletClass parentClass;
} VMConfigCDROMClass;

GtkType VMConfigCDROM_GetType(void);
#define VM_CONFIG_CDROM(obj) GTK_CHECK_CAST((obj), VMConfigCDROM_GetType(), VMConfigCDROM)

GtkWidget *VMConfigCDROM_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
