/*
 * Has the manager create ui::Team objects that use its dialog manager.
 */
#include "zeliLinux/teamMgr.h"

#include "zeliLinux/team.h"

namespace ui {

cui::Team *TeamMgr::CreateTeam(const std::string &configPath, cui::Host *host, bool create)
{
   return new Team(host, configPath, GetDlgMgr(), create);
}

} // namespace ui
