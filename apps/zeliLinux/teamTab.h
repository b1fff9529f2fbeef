/*
 * ui::TeamTab: the page that shows one team.  Teams are not opened in
 * this system, so the tab is only what the tab manager needs to hold,
 * find and close one: a dialog-owning object tab whose label follows the
 * team, and which goes when the team goes.
 */
#ifndef QARSEN_ZELILINUX_TEAMTAB_H
#define QARSEN_ZELILINUX_TEAMTAB_H

#include "zeliLinux/dlgMgrTab.h"

struct VMClient;

namespace ui {

class Team;
class TeamTabLabel;

class TeamTab : public DlgMgrTab {
public:
   /* team is not owned; client is the console's VM client (may be null). */
   TeamTab(Gtk::Window &mainWindow, Team *team, VMClient *client);
   ~TeamTab() override;

   /* Null once the team is gone. */
   Team *GetTeam() const { return team; }
   /* Removes the tab; done is never called. */
   void Close(bool release, const cui::ErrorSlot &done) override;

private:
   TeamTabLabel *GetTeamLabel();
   void OnTeamDestroyed();

   Team *team;
   sigc::connection teamDestroyed;
};

} // namespace ui

#endif
