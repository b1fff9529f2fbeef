#include "cui/team.h"

#include <algorithm>

#include "misc/panic.h"

namespace cui {

Team::Team(Host *host, const std::string &, DlgMgr *dlgMgr, bool)
   : dlgMgr(dlgMgr), host(host)
{
}

Team::Team(Host *host, int, const std::string &, DlgMgr *dlgMgr) : dlgMgr(dlgMgr), host(host) {}

Team::~Team()
{
   destroyed.emit();
   destroyed.clear();
}

std::string
Team::GetConfigPath()
{
   ASSERT(IsValid());
   return configPath;
}

std::string
Team::GetFileBaseName()
{
   ASSERT(IsValid());
   return GetBaseName(configPath, true);
}

VM *
Team::GetCurrentVM()
{
   std::vector<VM *> vms = GetVMs();
   if (vms.empty()) {
      current = nullptr;
   } else if (std::find(vms.begin(), vms.end(), current) == vms.end()) {
      current = vms.front();
   }
   return current;
}

bool
Team::IsIdle() const
{
   return powerOnState != 2 && powerOffState != 2 && suspendState != 2 && resetState != 2;
}

bool
Team::CanDeleteCurrentVM()
{
   // A member VM's own deletability joins in once teams have members.
   return !GetVMs().empty() && GetCurrentVM() != nullptr && IsIdle();
}

Team *
TeamMgr::FindTeam(const std::string &)
{
   return nullptr;
}

Team *
TeamMgr::FindTeamOfVM(const std::string &)
{
   return nullptr;
}

}  // namespace cui
