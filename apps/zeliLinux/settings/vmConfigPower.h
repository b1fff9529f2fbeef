/*
 * VMConfigPower: the "Power" options page: three power options of the
 * console (power on when the VM is opened, full screen after power-on,
 * close after power-off or suspend) and, for each power operation,
 * whether the console performs it on the VM ("hard") or through the guest
 * ("soft").  The options cannot be changed for a VM in a team.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGPOWER_H
#define QARSEN_ZELILINUX_VMCONFIGPOWER_H

#include "zeliLinux/settings/vmListOpt.h"

typedef struct VMConfigPower {
   VMConfigOpt base;
   GtkWidget *powerOnAtStartup;
   GtkWidget *fullScreenAtPowerOn;
   GtkWidget *exitAtPowerOff;
   GtkWidget *powerOffCombo;
   GtkWidget *powerOnCombo;
   GtkWidget *suspendCombo;
   GtkWidget *resetCombo;
   GtkWidget *optionsFrame;
} VMConfigPower;

typedef struct VMConfigPowerClass {
   VMConfigOptClass parentClass;
} VMConfigPowerClass;

GtkType VMConfigPower_GetType(void);
#define VM_CONFIG_POWER(obj) GTK_CHECK_CAST((obj), VMConfigPower_GetType(), VMConfigPower)

GtkWidget *VMConfigPower_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

#endif
