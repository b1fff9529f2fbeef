/*
 * VMConfigMemory: the hardware page of a VM's memory size (the entry's
 * "class/memory/sizeMb/"), on the toolkit's memory control.  Load shows
 * the stored size at once, within the host's per-VM limit, and asks the
 * host for the largest memory a VM may have; its answer sets the final
 * range, the guest's recommendations (from the guest's row of the host's
 * table, else the "other" row) around what the control shows.  A page whose
 * stored size could not be read writes nothing at save.  The memory
 * device cannot be removed.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGMEMORY_H
#define QARSEN_ZELILINUX_VMCONFIGMEMORY_H

#include "zeliLinux/settings/vmListOpt.h"

namespace lui {
class MemCtl;
}

struct VMConfigMemoryAsk;

typedef struct VMConfigMemory {
   VMConfigApplet base;
   lui::MemCtl *memCtl;      /* owned by the page's widget tree */
   gboolean loaded;          /* the control holds the stored size */
   VMConfigMemoryAsk *ask;   /* the host's pending answer, or NULL */
   int storedMb;             /* the size and guest key as load read them */
   char *guestOS;
} VMConfigMemory;

typedef struct VMConfigMemoryClass {
   VMConfigAppletClass parentClass;
} VMConfigMemoryClass;

GtkType VMConfigMemory_GetType(void);
#define VM_CONFIG_MEMORY(obj) GTK_CHECK_CAST((obj), VMConfigMemory_GetType(), VMConfigMemory)

GtkWidget *VMConfigMemory_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

#endif
