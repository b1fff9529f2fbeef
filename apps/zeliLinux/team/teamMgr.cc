/*
 * Makes each team requested of the manager a ui::Team that reports through the manager's dialog
 * manager.
 */
#include "zeliLinux/team/teamMgr.h"

#include "zeliLinux/team/team.h"

namespace ui {

cui::Team *TeamMgr::CreateTeam(const std::string &configPath, cui::Host *host, bool create)
{
   return new Team(host, configPath, GetDlgMgr(), create);
}

} // namespace ui
