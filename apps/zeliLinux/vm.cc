#include "zeliLinux/vm.h"

namespace ui {

VM::VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host)
   : lui::VM(ctx, path, dlgMgr, host)
{
}

VM::~VM() = default;

} // namespace ui
