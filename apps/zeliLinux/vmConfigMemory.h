/*
 * VMConfigMemory: the hardware page of a VM's memory size (the entry's
 * "class/memory/sizeMb/"), on the toolkit's memory control.  The range
 * comes from the host's memory limits and the guest's row of the host's
 * table (without them, the control's widest range); a page whose stored
 * size could not be read writes nothing at save.  The memory device
 * cannot be removed.  The host's largest VM memory and the guest's
 * fallback message come with the rest of the page.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGMEMORY_H
#define QARSEN_ZELILINUX_VMCONFIGMEMORY_H

#include "zeliLinux/vmListOpt.h"

namespace lui {
class MemCtl;
}

typedef struct VMConfigMemory {
   VMConfigApplet base;
   lui::MemCtl *memCtl;   /* owned by the page's widget tree */
   gboolean loaded;       /* the control holds the stored size */
} VMConfigMemory;

typedef struct VMConfigMemoryClass {
   VMConfigAppletClass parentClass;
} VMConfigMemoryClass;

GtkType VMConfigMemory_GetType(void);
#define VM_CONFIG_MEMORY(obj) GTK_CHECK_CAST((obj), VMConfigMemory_GetType(), VMConfigMemory)

GtkWidget *VMConfigMemory_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

#endif
