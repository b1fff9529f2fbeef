/*
 * VmDevList: the list of a VM's devices in its summary view, one row per
 * device with the row texts of the device's settings page ("Device" and
 * "Summary"); no headers, no scroll bars and no page area of its own.
 * The pages are those of the VM's live device entries, made by the page
 * registry, and write nothing.  Any change of the VM's
 * ryx/cfgState/val/dev/ or of a removable device's connection state
 * (ryx/remDev/#/connectState/val/) schedules one rebuild, run when the
 * main loop is idle, however many changes came in between; a rebuild that
 * fails logs "VmDevListTarnCb: %s\n" and keeps the pages it made.
 * Activating a row emits the list's activated signal with the device's
 * configuration key (a text of at most 31 characters).
 */
#ifndef QARSEN_ZELILINUX_VMDEVLIST_H
#define QARSEN_ZELILINUX_VMDEVLIST_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

/*
 * ctx stays the caller's (the list works on a clone of its own); vm is
 * borrowed and must outlive the list.  flags: 1 shows the devices of the
 * VM's summary.
 */
GtkWidget *VmDevList_New(TarnCtx *ctx, ZELIVm *vm, int flags);
/* Emitted with the activated device's key (const char *); owned by the list. */
VSignal *VmDevList_GetActivatedSignal(GtkWidget *list);

G_END_DECLS

#endif
