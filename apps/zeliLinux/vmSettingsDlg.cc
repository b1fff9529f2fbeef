#include "zeliLinux/vmSettingsDlg.h"

#include "user/log.h"
#include "zeliLinux/zeliVm.h"

namespace ui {
namespace vmSettings {

Dlg::Dlg(ZELIVm *v, TarnCtx *callerCtx) : vm(v), msg(v->msg), content(false, 10)
{
   if (msg != nullptr) {
      g_object_ref(msg);
   }
   if (Tarn_CloneCtx(callerCtx, TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL, &ctx) < 0) {
      Warning("vmSettings::Dlg: cannot make a context for %s\n", vm->path);
      ctx = nullptr;
   }
   set_title("Virtual Machine Settings");
   nameLabel.set_text(vm->name != nullptr ? vm->name : "");
   nameLabel.set_alignment(0.0, 0.5);
   deviceLabel.set_alignment(0.0, 0.5);
   content.pack_start(nameLabel, false, false, 0);
   content.pack_start(deviceLabel, false, false, 0);
   content.show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"OK", "Cancel"}, 1, 0);
}

Dlg::~Dlg()
{
   if (ctx != nullptr) {
      Tarn_FreeCtx(ctx);
   }
   if (msg != nullptr) {
      g_object_unref(msg);
   }
}

void Dlg::SelectDevice(const std::string &key)
{
   selected = key;
   deviceLabel.set_text("Device: " + key);
}

void Dlg::OnFirstShow()
{
   set_default_size(640, 480);
}

} // namespace vmSettings
} // namespace ui
