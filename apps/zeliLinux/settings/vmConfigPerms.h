/*
 * VMConfigPerms: the "Permissions" options page: makes a VM private to the
 * user who owns it, or leaves access to the file permissions.  It edits no
 * configuration key: it asks the host for the private flag of the VM's
 * configuration file and sets it there, in a command of its own at save,
 * outside the dialog's transaction.  The change is sent only when the
 * query succeeded and the check changed since: a page that could not
 * learn the flag never writes one.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGPERMS_H
#define QARSEN_ZELILINUX_VMCONFIGPERMS_H

#include "zeliLinux/settings/vmListOpt.h"

typedef struct VMConfigPerms {
   VMConfigOpt base;
   GtkWidget *privateCheck;
   gboolean queried;          /* the host answered the access query */
   gboolean loadedPrivate;    /* its answer */
} VMConfigPerms;

typedef struct VMConfigPermsClass {
   VMConfigOptClass parentClass;
} VMConfigPermsClass;

GtkType VMConfigPerms_GetType(void);
#define VM_CONFIG_PERMS(obj) GTK_CHECK_CAST((obj), VMConfigPerms_GetType(), VMConfigPerms)

GtkWidget *VMConfigPerms_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

#endif
