/*
 * ui::Team: the console's team object.  Teams hold nothing in this
 * console; the class is what the team manager makes and the team tabs and
 * views name.
 */
#ifndef QARSEN_ZELILINUX_TEAM_H
#define QARSEN_ZELILINUX_TEAM_H

#include "cui/team.h"

namespace ui {

class Team : public cui::Team {
public:
   using cui::Team::Team;
   ~Team() override;
};

} // namespace ui

#endif
