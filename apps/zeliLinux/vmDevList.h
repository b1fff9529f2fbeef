/*
 * VmDevList: the list of a VM's devices, one row per device with its icon
 * and name ("Device") and a short description ("Summary"); no headers and
 * no scroll bars of its own.  It loads the devices at once and again
 * whenever the VM's ryx/cfgState/val/dev/ or the connection state of a
 * removable device (ryx/remDev/#/connectState/val/) changes; a load that
 * fails logs "VmDevListTarnCb: %s\n" and leaves the list empty.
 * Activating a row emits the list's activated signal with the device's
 * configuration key (a text of at most 31 characters).
 */
#ifndef QARSEN_ZELILINUX_VMDEVLIST_H
#define QARSEN_ZELILINUX_VMDEVLIST_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/vslot.h"
#include "zeliLinux/zeliVm.h"

G_BEGIN_DECLS

/*
 * ctx stays the caller's (the list works on a clone of its own); vm is
 * borrowed for the call.  flags: 1 shows the devices of the VM's summary.
 */
GtkWidget *VmDevList_New(TarnCtx *ctx, ZELIVm *vm, int flags);
/* Emitted with the activated device's key (const char *); owned by the list. */
VSignal *VmDevList_GetActivatedSignal(GtkWidget *list);

G_END_DECLS

#endif
