#include "zeliLinux/views/vmTabLabel.h"

#include "zeliLinux/views/vm.h"

namespace ui {

void VMTabLabel::SetVM(VM *v)
{
   vm = v;
   Follow(vm != nullptr ? &vm->changed : nullptr, sigc::mem_fun(*this, &VMTabLabel::UpdateIcon),
          vm != nullptr ? &vm->nameChangedSignal : nullptr,
          sigc::mem_fun(*this, &VMTabLabel::UpdateText));
}

void VMTabLabel::UpdateIcon()
{
   SetIcon(vm->GetStockID());
}

void VMTabLabel::UpdateText()
{
   SetTextRead([this] { return vm->GetName(); }, "virtual machine");
}

} // namespace ui
