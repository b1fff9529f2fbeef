/*
 * ui::TeamTab: the page that shows one team.  Teams are not opened in
 * this system, so the tab is only what the tab manager needs to hold,
 * find and close one.
 */
#ifndef QARSEN_ZELILINUX_TEAMTAB_H
#define QARSEN_ZELILINUX_TEAMTAB_H

#include "zeliLinux/dlgMgrTab.h"

namespace ui {

class Team;

class TeamTab : public DlgMgrTab {
public:
   /* team is not owned. */
   TeamTab(Gtk::Window &mainWindow, Team *team);

   Team *GetTeam() const { return team; }
   /* Removes the tab; done is never called. */
   void Close(bool release, const cui::ErrorSlot &done) override;

private:
   Team *team;
};

} // namespace ui

#endif
