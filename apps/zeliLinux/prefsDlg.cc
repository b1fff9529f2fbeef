#include "zeliLinux/prefsDlg.h"

namespace ui {

// No host adds pages yet, so the host is not kept.
PrefsDlg::PrefsDlg(cui::Host *) : content("")
{
   set_title("Preferences");
   content.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"Close"}, 0, 0);
}

PrefsDlg::~PrefsDlg() = default;

} // namespace ui
