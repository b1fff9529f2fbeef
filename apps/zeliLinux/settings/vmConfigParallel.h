/*
 * VMConfigParallel: the settings page of a parallel port (class
 * "parallel"): a host port (or "Auto detect"; bidirectional on hosts that
 * ask for the legacy UI) or an output file, "Connect at power on" and,
 * for a running VM, "Connected".  Save stops at the first refused write.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGPARALLEL_H
#define QARSEN_ZELILINUX_VMCONFIGPARALLEL_H

#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMConnectionCtl;

typedef struct VMConfigParallel {
   VMConfigApplet base;
   struct VMStatusCtl *statusCtl;
   struct VMConnectionCtl *connCtl;
} VMConfigParallel;

typedef struct VMConfigParallelClass {
   VMConfigAppletClass parentClass;
} VMConfigParallelClass;

GtkType VMConfigParallel_GetType(void);
#define VM_CONFIG_PARALLEL(obj) GTK_CHECK_CAST((obj), VMConfigParallel_GetType(), VMConfigParallel)

GtkWidget *VMConfigParallel_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
