/*
 * ui::TeamTabLabel: the tab label of a team: the team's power icon and
 * its display name, both kept current from the team's signals.
 */
#ifndef QARSEN_ZELILINUX_TEAMTABLABEL_H
#define QARSEN_ZELILINUX_TEAMTABLABEL_H

#include "zeliLinux/views/tabLabel.h"

namespace ui {

class Team;

class TeamTabLabel : public TabLabel {
public:
   TeamTabLabel() = default;

   /*
    * Follows team (not owned) from now on, null nobody; the label keeps
    * what it shows when unbound.
    */
   void SetTeam(Team *team);

private:
   void UpdateIcon();
   void UpdateText();

   Team *team = nullptr;
};

} // namespace ui

#endif
