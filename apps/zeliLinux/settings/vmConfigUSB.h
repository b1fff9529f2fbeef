/*
 * VMConfigUSB: the hardware page of the USB controller (class "usbCtlr"):
 * whether new USB devices connect to the VM by themselves.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGUSB_H
#define QARSEN_ZELILINUX_VMCONFIGUSB_H

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"

G_BEGIN_DECLS

typedef struct VMConfigUSB {
   VMConfigApplet base;
   GtkWidget *statusFrame;
   GtkWidget *autoConnectCheck;
} VMConfigUSB;

typedef struct VMConfigUSBClass {
   VMConfigAppletClass parentClass;
} VMConfigUSBClass;

GtkType VMConfigUSB_GetType(void);
#define VM_CONFIG_USB(obj) GTK_CHECK_CAST((obj), VMConfigUSB_GetType(), VMConfigUSB)

GtkWidget *VMConfigUSB_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
