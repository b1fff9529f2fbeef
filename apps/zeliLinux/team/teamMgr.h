/*
 * ui::TeamMgr: the console's team manager, made once by the shell after
 * the VM manager, with the main window's dialog manager, which the teams
 * it makes report through.
 */
#ifndef QARSEN_ZELILINUX_TEAMMGR_H
#define QARSEN_ZELILINUX_TEAMMGR_H

#include "cui/team.h"

namespace ui {

class TeamMgr : public cui::TeamMgr {
public:
   explicit TeamMgr(cui::DlgMgr *dlgMgr) : cui::TeamMgr(dlgMgr) {}

protected:
   cui::Team *CreateTeam(const std::string &configPath, cui::Host *host, bool create) override;
};

} // namespace ui

#endif
