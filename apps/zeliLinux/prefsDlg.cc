#include "zeliLinux/prefsDlg.h"

namespace ui {

PrefsDlg::PrefsDlg(cui::Host *host) : host(host), content("")
{
   set_title("Preferences");
   content.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"Close"}, 0, 0);
}

PrefsDlg::~PrefsDlg() = default;

} // namespace ui
