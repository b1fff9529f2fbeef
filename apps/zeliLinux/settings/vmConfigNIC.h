/*
 * VMConfigNIC: the hardware page of one virtual network adapter (class
 * "nic"): its status (Connected while the VM runs, Connect at power on)
 * and the network it is connected to (NetConnectionCtl).  An adapter
 * whose stored connection is none the chooser knows loads with the
 * chooser insensitive, and its save leaves the connection keys alone.
 * A save while the VM runs adds one remDev element.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGNIC_H
#define QARSEN_ZELILINUX_VMCONFIGNIC_H

#include "zeliLinux/settings/netConnectionCtl.h"
#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"

G_BEGIN_DECLS

typedef struct VMConfigNIC {
   VMConfigApplet base;
   VMStatusCtl *statusCtl;
   NetConnectionCtl *chooser;
} VMConfigNIC;

typedef struct VMConfigNICClass {
   VMConfigAppletClass parentClass;
} VMConfigNICClass;

GtkType VMConfigNIC_GetType(void);
#define VM_CONFIG_NIC(obj) GTK_CHECK_CAST((obj), VMConfigNIC_GetType(), VMConfigNIC)

GtkWidget *VMConfigNIC_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
