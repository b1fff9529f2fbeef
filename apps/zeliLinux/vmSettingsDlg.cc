#include "zeliLinux/vmSettingsDlg.h"

#include "user/log.h"
#include "zeliLinux/zeliVm.h"

namespace ui {
namespace vmSettings {

Dlg::Dlg(ZELIVm *v, TarnCtx *callerCtx)
   : vm(v), msg(v->msg), content(2, 2, false), nameTitle("Virtual machine:"), deviceTitle("Device:")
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
   content.set_col_spacings(10);
   content.set_row_spacings(6);
   int row = 0;
   for (Gtk::Label *l : {&nameTitle, &nameLabel, &deviceTitle, &deviceLabel}) {
      l->set_alignment(0.0, 0.5);
      content.attach(*l, row % 2, row % 2 + 1, row / 2, row / 2 + 1, Gtk::FILL, Gtk::FILL);
      row++;
   }
   content.show_all();
   // Shown once a device is asked for.
   deviceTitle.hide();
   deviceLabel.hide();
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
   deviceLabel.set_text(key);
   deviceTitle.show();
   deviceLabel.show();
}

} // namespace vmSettings
} // namespace ui
