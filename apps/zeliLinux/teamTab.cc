#include "zeliLinux/teamTab.h"

#include "zeliLinux/team.h"
#include "zeliLinux/teamTabLabel.h"

namespace ui {

// The client is the team's VMs' own; the tab has no use of its own for it yet.
TeamTab::TeamTab(Gtk::Window &mainWindow, Team *t, VMClient *)
   : DlgMgrTab(mainWindow, new TeamTabLabel, "/TeamTabPopup", true),
     team(t)
{
   teamDestroyed = team->destroyed.connect(sigc::mem_fun(*this, &TeamTab::OnTeamDestroyed));
   GetTeamLabel()->SetTeam(team);
}

TeamTab::~TeamTab()
{
   teamDestroyed.disconnect();
}

TeamTabLabel *TeamTab::GetTeamLabel()
{
   return static_cast<TeamTabLabel *>(GetLabel());
}

void TeamTab::Close(bool, const cui::ErrorSlot &)
{
   if (get_parent() != nullptr) {
      Destroy();
   }
}

// The label keeps the last name and icon; the tab has nothing left to show.
void TeamTab::OnTeamDestroyed()
{
   team = nullptr;
   teamDestroyed.disconnect();
   GetTeamLabel()->SetTeam(nullptr);
   if (get_parent() != nullptr) {
      Destroy();
   }
}

} // namespace ui
