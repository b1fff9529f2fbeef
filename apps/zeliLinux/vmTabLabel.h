/*
 * ui::VMTabLabel: the tab label of a VM's tab, showing the VM's name and
 * following its changes.
 */
#ifndef QARSEN_ZELILINUX_VMTABLABEL_H
#define QARSEN_ZELILINUX_VMTABLABEL_H

#include "zeliLinux/tabLabel.h"

namespace ui {

class VM;

class VMTabLabel : public TabLabel {
public:
   VMTabLabel() = default;
   ~VMTabLabel() override;

   /*
    * Follows vm (not owned) from now on, null nobody; the label keeps what
    * it shows when unbound.
    */
   void SetVM(VM *vm);

private:
   void UpdateText();

   VM *vm = nullptr;
   sigc::connection textConnection;
};

} // namespace ui

#endif
