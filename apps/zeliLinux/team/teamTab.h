/*
 * ui::TeamTab: the page of the tab notebook that shows one team: its
 * summary (page 0) and its members' screens (page 1).  While current it
 * offers the view switch, the team's power items, the Switch To items of
 * the members, fit guest, the team's own groups and those of the current
 * member.  The tab is the dialog manager of the team's dialogs.
 *
 * Closing is guarded (a busy team or member refuses, a running team is
 * powered off, after a confirmation that "pref.warnOnClose" can turn off)
 * and destroys the team; a team destroyed elsewhere takes its tab along.
 */
#ifndef QARSEN_ZELILINUX_TEAMTAB_H
#define QARSEN_ZELILINUX_TEAMTAB_H

#include <string>
#include <vector>

#include "zeliLinux/views/dlgMgrTab.h"
#include "zeliLinux/screen/multiMks.h"
#include "zeliLinux/team/teamSummary.h"

struct VMClient;

namespace ui {

class Team;
class TeamTabLabel;

/* What a close request comes to, before anything is asked or powered off. */
enum class TeamCloseDecision {
   CLOSE,            /* finish at once, nothing to power off */
   POWER_OFF,        /* power the team off, then finish */
   CONFIRM,          /* ask first; yes powers off and finishes */
   REFUSE_TEAM_BUSY, /* a power operation is in progress */
   REFUSE_VM_BUSY,   /* a member is busy */
};

/*
 * states: power off, power on, suspend, reset; anyMemberBusy: the first
 * busy member found; consoleMode closes at once whatever the team does.
 */
TeamCloseDecision DecideTeamClose(bool consoleMode, const int states[4], bool anyMemberBusy, bool warnOnClose);

class TeamTab : public DlgMgrTab {
public:
   enum { DYNAMIC_TAB_GROUP = 3 };

   /* team is not owned; client is the console's VM client (may be null). */
   TeamTab(Gtk::Window &mainWindow, Team *team, VMClient *client);
   ~TeamTab() override;

   /* Null once the team is gone. */
   Team *GetTeam() const { return team; }

   const ActionGroups &GetActionGroups() override { return allActionGroups; }
   const UIGroups &GetUIGroups() override { return allUIGroups; }
   Gtk::Widget *GetStatusWidget() override;
   void Activate() override;
   void Deactivate() override;
   /* done hears of it only when the tab stays (refused, declined, the power-off failed). */
   void Close(bool forget, const cui::ErrorSlot &done) override;
   void Pin() override;
   bool CanFitWindow() override;
   void FitWindow(bool fit) override;

   TeamSummary &GetSummary() { return summary; }
   MultiMks &GetConsoles() { return consoles; }

   void UpdateSwitchVMActions();
   void UpdateCurrentVMGroups();
   void ConnectMemberSignals();
   void UpdateViewActions();
   void UpdateFitGuestAction();

protected:
   void on_switch_page(GtkNotebookPage *page, guint number) override;

private:
   void CreateActions();
   void StartWatermark(int delay);
   void OnSwitchToVM(Glib::RefPtr<Gtk::RadioAction> action, int n);
   void OnSetActiveVM(int index);
   void PowerOffAndClose(bool forget, cui::ErrorSlot done);
   void FinishClose(bool destroyTeam, bool forget);
   Glib::RefPtr<Gtk::Action> TabAction(const char *name);

   Team *team;
   std::vector<sigc::connection> memberConnections;
   TeamSummary summary;
   MultiMks consoles;
   ActionGroups allActionGroups;
   UIGroups allUIGroups;
   ActionGroups memberActionGroups;
   UIGroups memberUIGroups;
   std::vector<sigc::connection> teamConnections;
   bool consolesClosed = false;
};

} // namespace ui

#endif
