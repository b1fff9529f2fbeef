/*
 * VMConfigGeneral: the first options page of the settings dialog: the
 * VM's display name ("val/name/"), its guest operating system
 * ("val/guestOS/", through the guest selector on the VM's host) and its
 * working directory ("val/opt/redoLogDir/"), shown absolute and stored
 * relative to the configuration file's directory when it lies inside it;
 * on a host without the snapshot capability also the repeatable-resume
 * switch ("val/opt/legacyRepeatableResume/").  A stored guest the host's
 * table does not know is told once per load and shown as "other"; the key
 * changes only when the dialog saves.  With the VM powered on only the
 * name and the switch can be changed.  The page needs the VM open in the
 * VM manager: without it there is no page.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGGENERAL_H
#define QARSEN_ZELILINUX_VMCONFIGGENERAL_H

#include "zeliLinux/settings/vmListOpt.h"

namespace ui {
class GosSelector;
}

typedef struct VMConfigGeneral {
   VMConfigOpt base;
   GtkWidget *nameEntry;
   ui::GosSelector *gosSelector;   /* owned by the page's widget tree */
   GtkWidget *workDirEntry;
   GtkWidget *browseButton;
   GtkWidget *workDirFrame;
   GtkWidget *repeatableResume;    /* NULL on a host with the snapshot capability */
   char *relWorkDir;               /* the working directory as last saved */
} VMConfigGeneral;

typedef struct VMConfigGeneralClass {
   VMConfigOptClass parentClass;
} VMConfigGeneralClass;

GtkType VMConfigGeneral_GetType(void);
#define VM_CONFIG_GENERAL(obj) GTK_CHECK_CAST((obj), VMConfigGeneral_GetType(), VMConfigGeneral)

/* NULL (warned) when the VM of vm's path is not open. */
GtkWidget *VMConfigGeneral_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

#endif
