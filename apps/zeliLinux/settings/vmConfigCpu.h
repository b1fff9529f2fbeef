/*
 * VMConfigCPU: the hardware page of a VM's number of virtual processors
 * (the entry's "class/vcpu/num/"), on the toolkit's processor frame.  The
 * frame edits a processor device of a configuration editor of the page's
 * own, made for the VM's host; the page copies the stored number into the
 * device at load and the device's number back at save.  The page needs
 * the VM open in the VM manager: without it there is no page.  The
 * processor device cannot be removed.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGCPU_H
#define QARSEN_ZELILINUX_VMCONFIGCPU_H

#include "zeliLinux/settings/vmListOpt.h"

namespace cui {
class VMEditableCreate;
namespace vmdevice {
class CPU;
}
}
namespace lui {
namespace device {
class CPU;
}
}

typedef struct VMConfigCPU {
   VMConfigApplet base;
   lui::device::CPU *cpuCtl;       /* owned by the page's widget tree */
   cui::vmdevice::CPU *device;     /* owned by the editor's processor list */
   cui::VMEditableCreate *editable; /* the page's own; freed at finalize */
} VMConfigCPU;

typedef struct VMConfigCPUClass {
   VMConfigAppletClass parentClass;
} VMConfigCPUClass;

GtkType VMConfigCPU_GetType(void);
#define VM_CONFIG_CPU(obj) GTK_CHECK_CAST((obj), VMConfigCPU_GetType(), VMConfigCPU)

/* NULL (warned) when the VM of vm's path is not open. */
GtkWidget *VMConfigCPU_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

#endif
