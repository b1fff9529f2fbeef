/*
 * VMConfigSnapshot: the "Snapshot" options page: switches the VM's
 * snapshots off and on and, by the host's product, either chooses what
 * happens to the snapshot at power-off (the undopoint action) or locks
 * the current snapshot (the server product).  A stored action the page
 * has no choice for is shown as none of the four and kept unless the user
 * picks one.  Widgets of the shape the product does not have are NULL.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGSNAPSHOT_H
#define QARSEN_ZELILINUX_VMCONFIGSNAPSHOT_H

#include "zeliLinux/settings/vmListOpt.h"

typedef struct VMConfigSnapshot {
   VMConfigOpt base;
   GtkWidget *timeLabel;       /* server product */
   GtkWidget *lockCheck;       /* server product */
   GtkWidget *disableCheck;
   GtkWidget *hintLabel;
   GtkWidget *keepRadio;       /* other products: "Just power off" */
   GtkWidget *revertRadio;
   GtkWidget *commitRadio;
   GtkWidget *promptRadio;
   GtkWidget *unknownRadio;    /* hidden: active while an unknown stored action is kept */
   GtkWidget *currentFrame;    /* server product */
   GtkWidget *powerOffFrame;   /* other products */
   gboolean hasPowerOff;
} VMConfigSnapshot;

typedef struct VMConfigSnapshotClass {
   VMConfigOptClass parentClass;
} VMConfigSnapshotClass;

GtkType VMConfigSnapshot_GetType(void);
#define VM_CONFIG_SNAPSHOT(obj) GTK_CHECK_CAST((obj), VMConfigSnapshot_GetType(), VMConfigSnapshot)

GtkWidget *VMConfigSnapshot_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

#endif
