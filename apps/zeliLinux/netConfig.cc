#include "zeliLinux/netConfig.h"

namespace ui {

NetConfig::NetConfig() : content("")
{
   set_title("Network Configuration");
   content.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"Close"}, 0, 0);
}

NetConfig::~NetConfig() = default;

} // namespace ui
