/*
 * ZELIVm: the plain record by which the views hand a VM to the procedural
 * widgets (the settings dialog, the device list): the VM's Tarn path
 * (ending in "/"), its display name (may be null) and its command-status
 * dispatcher, of which the record owns one reference.  The VM view keeps
 * the name current.
 */
#ifndef QARSEN_ZELILINUX_ZELIVM_H
#define QARSEN_ZELILINUX_ZELIVM_H

#include <glib.h>

#include "zeliLinux/settings/zeliMsg.h"

G_BEGIN_DECLS

typedef struct ZELIVm {
   char *path;
   char *name;
   int refCount;
   ZELIMsgSignal *msg;
} ZELIVm;

/* Copies path and name (null allowed) and sinks msg, a floating reference. */
ZELIVm *ZELIVm_New(const char *path, const char *name, ZELIMsgSignal *msg);
/* Frees the strings, releases the dispatcher and frees the record; null does nothing. */
void ZELIVm_Free(ZELIVm *vm);
/* Replaces the name with a copy of name (null allowed). */
void ZELIVm_SetName(ZELIVm *vm, const char *name);

G_END_DECLS

#endif
