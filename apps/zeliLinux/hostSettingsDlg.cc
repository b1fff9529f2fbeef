#include "zeliLinux/hostSettingsDlg.h"

#include "lui/dlgMgr.h"

HostSettingsDlg::HostSettingsDlg(VSlot *allocCtx, VSlot *freeCtx)
   : allocCtx(allocCtx), freeCtx(freeCtx), content("")
{
   set_title("Host Settings");
   content.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"Close"}, 0, 0);
}

HostSettingsDlg::~HostSettingsDlg()
{
   VSlot_Unref(allocCtx);
   VSlot_Unref(freeCtx);
}

void HostSettingsDlg::Show(GtkWidget *parent)
{
   lui::PresentTransient(*this, parent != nullptr ? Glib::wrap(parent) : nullptr, true);
}
