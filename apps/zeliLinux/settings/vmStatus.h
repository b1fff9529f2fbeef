/*
 * VmStatus: the status line of one VM in its tab's status bar.  It
 * watches the VM's tree and shows the most relevant message: a message of
 * the VM's console, else one of the VM, else a warning of the VM's
 * configuration (acceleration disabled, an old version to upgrade) or,
 * while the VM runs, of its guest tools, with a warning icon; nothing
 * otherwise.  The text is cut with "..." when the bar is too narrow.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMSTATUS_H
#define QARSEN_ZELILINUX_VMSTATUS_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"

G_BEGIN_DECLS

#define VM_STATUS(obj) GTK_CHECK_CAST((obj), VmStatus_GetType(), VmStatus)
#define VM_IS_STATUS(obj) GTK_CHECK_TYPE((obj), VmStatus_GetType())

typedef struct VmStatus {
   GtkHBox box;
   GtkWidget *icon;                   /* the warning icon, shown with warnings */
   GtkWidget *label;                  /* the message */
   TarnCtx *ctx;                      /* owned; NULL once destroyed */
   char path[TARN_PATH_SIZE];         /* the VM's path, "" when nothing is watched */
   char registered[TARN_PATH_SIZE];   /* where the watches are, "" when nowhere */
} VmStatus;

typedef struct VmStatusClass {
   GtkHBoxClass parentClass;
} VmStatusClass;

GtkType VmStatus_GetType(void);
/*
 * A new, unshown status of the VM at vmPath (ending in "/"), taking over
 * ctx (freed with the widget; NULL shows nothing).  A path longer than
 * 253 characters, or watches that cannot be made, show nothing and watch
 * nothing.
 */
GtkWidget *VmStatus_New(TarnCtx *ctx, const char *vmPath);
/* The text shown now ("" when none), and whether the warning icon is shown. */
const char *VmStatus_GetText(VmStatus *status);
gboolean VmStatus_HasIcon(VmStatus *status);

G_END_DECLS

#endif
