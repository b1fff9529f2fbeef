#include "zeliLinux/vmTabLabel.h"

#include "user/log.h"
#include "zeliLinux/vm.h"

namespace ui {

VMTabLabel::~VMTabLabel()
{
   textConnection.disconnect();
}

void VMTabLabel::SetVM(VM *v)
{
   textConnection.disconnect();
   vm = v;
   if (vm == nullptr) {
      return;
   }
   textConnection = vm->nameChangedSignal.connect(sigc::mem_fun(*this, &VMTabLabel::UpdateText));
   // The model reports changes only: a VM whose name has arrived would stay nameless.
   UpdateText();
}

void VMTabLabel::UpdateText()
{
   try {
      SetText(vm->GetName());
   } catch (const cui::Error &e) {
      Warning("VMTabLabel: cannot read the name of the virtual machine: %s\n", e.what());
      SetText("Unknown");
   }
}

} // namespace ui
