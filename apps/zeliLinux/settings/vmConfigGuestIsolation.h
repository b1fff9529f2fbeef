/*
 * VMConfigGuestIsolation: the "Guest Isolation" options page: whether drag
 * and drop, and copy and paste, between the console and the guest are
 * allowed.  Copy and paste stored differently show as the copy-and-paste
 * check's mixed state, which a save leaves as stored; a click on the check
 * ends that state.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGGUESTISOLATION_H
#define QARSEN_ZELILINUX_VMCONFIGGUESTISOLATION_H

#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

typedef struct VMConfigGuestIsolation {
   VMConfigOpt base;
   GtkWidget *dndCheck;
   GtkWidget *copyPasteCheck;
   gboolean loading;
} VMConfigGuestIsolation;

typedef struct VMConfigGuestIsolationClass {
   VMConfigOptClass parentClass;
} VMConfigGuestIsolationClass;

GType VMConfigGuestIsolation_GetType(void);
#define VM_CONFIG_GUEST_ISOLATION(obj) \
   (G_TYPE_CHECK_INSTANCE_CAST((obj), VMConfigGuestIsolation_GetType(), VMConfigGuestIsolation))

GtkWidget *VMConfigGuestIsolation_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

G_END_DECLS

#endif
