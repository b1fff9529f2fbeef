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

typedef struct _VmStatus VmStatus;

#define VM_TYPE_STATUS (VmStatus_GetType())
#define VM_STATUS(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_STATUS, VmStatus))
#define VM_IS_STATUS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_STATUS))

GType VmStatus_GetType(void);
/*
 * A new, unshown status of the VM at vmPath (ending in "/"), taking over
 * ctx (freed with the widget; null shows nothing).  A path longer than
 * 253 characters shows nothing and watches nothing.
 */
GtkWidget *VmStatus_New(TarnCtx *ctx, const char *vmPath);
/* The text shown now ("" when none), and whether the warning icon is shown. */
const char *VmStatus_GetText(VmStatus *status);
gboolean VmStatus_HasIcon(VmStatus *status);

G_END_DECLS

#endif
