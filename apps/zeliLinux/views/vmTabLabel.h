/*
 * ui::VMTabLabel: the tab label of a VM: the VM's icon (power state and
 * kind) and its display name, both kept current from the VM's signals.
 */
#ifndef QARSEN_ZELILINUX_VMTABLABEL_H
#define QARSEN_ZELILINUX_VMTABLABEL_H

#include "zeliLinux/views/tabLabel.h"

namespace ui {

class VM;

class VMTabLabel : public TabLabel {
public:
   VMTabLabel() = default;

   /*
    * Follows vm (not owned) from now on, null nobody; the label keeps what
    * it shows when unbound.
    */
   void SetVM(VM *vm);

private:
   void UpdateIcon();
   void UpdateText();

   VM *vm = nullptr;
};

} // namespace ui

#endif
