/*
 * VMConfigAdvanced: the "Advanced" options page: run-time switches of the
 * VM (acceleration; on the desktop product memory page trimming, periodic
 * progress logging and template mode; hiding read-only partitions of raw
 * disks on hosts with the legacy UI) and, on the desktop product, the
 * read-only locations of the configuration and log files.  Widgets the
 * host does not offer are NULL.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGADVANCED_H
#define QARSEN_ZELILINUX_VMCONFIGADVANCED_H

#include "zeliLinux/settings/vmListOpt.h"

typedef struct VMConfigAdvanced {
   VMConfigOpt base;
   GtkWidget *debugCheck;
   GtkWidget *accelCheck;
   GtkWidget *trimCheck;
   GtkWidget *logCheck;
   GtkWidget *hideReadOnlyCheck;
   GtkWidget *templateCheck;
   gboolean templateLoaded;   /* the VM was a template when loaded */
   int32_t memTrimRate;       /* as loaded */
   GtkWidget *cfgEntry;       /* read-only */
   GtkWidget *logEntry;       /* read-only */
   gboolean loading;
} VMConfigAdvanced;

typedef struct VMConfigAdvancedClass {
   VMConfigOptClass parentClass;
} VMConfigAdvancedClass;

GtkType VMConfigAdvanced_GetType(void);
#define VM_CONFIG_ADVANCED(obj) GTK_CHECK_CAST((obj), VMConfigAdvanced_GetType(), VMConfigAdvanced)

GtkWidget *VMConfigAdvanced_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

#endif
