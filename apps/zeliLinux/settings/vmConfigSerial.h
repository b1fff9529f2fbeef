/*
 * VMConfigSerial: the settings page of a serial port (class "serial"): a
 * host port (or "Auto detect"), an output file or a named pipe with its
 * end and peer, "Yield CPU on poll", "Connect at power on" and, for a
 * running VM, "Connected".  Save stops at the first refused write; the
 * keys of the modes not chosen stay as they are.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGSERIAL_H
#define QARSEN_ZELILINUX_VMCONFIGSERIAL_H

#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMConnectionCtl;

typedef struct VMConfigSerial {
   VMConfigApplet base;
   struct VMStatusCtl *statusCtl;
   struct VMConnectionCtl *connCtl;
   GtkWidget *yieldCheck;
} VMConfigSerial;

typedef struct VMConfigSerialClass {
   VMConfigAppletClass parentClass;
} VMConfigSerialClass;

GtkType VMConfigSerial_GetType(void);
#define VM_CONFIG_SERIAL(obj) GTK_CHECK_CAST((obj), VMConfigSerial_GetType(), VMConfigSerial)

GtkWidget *VMConfigSerial_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
