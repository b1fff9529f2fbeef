#include "zeliLinux/teamTab.h"

#include "zeliLinux/tabLabel.h"

namespace ui {

TeamTab::TeamTab(Gtk::Window &mainWindow, Team *t)
   : DlgMgrTab(mainWindow, new TabLabel, "/TeamTabPopup", true),
     team(t)
{
   GetLabel()->SetIcon(Gtk::StockID("zeli_team_off"));
}

void TeamTab::Close(bool, const cui::ErrorSlot &)
{
   if (get_parent() != nullptr) {
      Destroy();
   }
}

} // namespace ui
