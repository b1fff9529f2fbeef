/*
 * ui::TeamSummary: the summary page of a team tab: the team's name as the
 * title, its state and configuration file, the power-on and settings
 * commands, its notes and its table of members and LAN segments.
 *
 * ui::TeamNotes: the team's notes, saved through a one-shot edit of the
 * team a while after each change.  While the notes are empty the view
 * shows its prompt, which is never saved as notes.
 */
#ifndef QARSEN_ZELILINUX_TEAMSUMMARY_H
#define QARSEN_ZELILINUX_TEAMSUMMARY_H

#include "zeliLinux/views/summary.h"
#include "zeliLinux/team/teamConnectionTable.h"
#include "zeliLinux/views/vmNotes.h"

namespace cui {
class Error;
}

namespace ui {

class Team;

/* By the power-on, power-off and suspend action states: "Powered On", "Powered Off", "Suspended" or "Mixed". */
const char *GetTeamStateText(int poweredOnState, int poweredOffState, int suspendedState);

class TeamNotes : public Notes {
public:
   /* team not null, outlives the view. */
   explicit TeamNotes(Team *team);
   ~TeamNotes() override;

   void OnSaveError(bool cancelled, const cui::Error &error);

protected:
   void SaveText(const Glib::ustring &text) override;
   Glib::ustring GetText() override;

private:
   void OnTeamChanged();

   Team *team;
   sigc::connection teamChanged;
};

class TeamSummary : public Summary {
public:
   /* team not null, outlives the page. */
   explicit TeamSummary(Team *team);
   ~TeamSummary() override;

   void UpdateTitle();
   void UpdateState();

   Gtk::Label *GetStateLabel() const { return stateLabel; }
   Gtk::Label *GetPathLabel() const { return pathLabel; }
   TeamConnectionTable &GetTable() { return table; }
   TeamNotes *GetNotes() const { return notes; }

private:
   Team *team;
   Gtk::Label *stateLabel = nullptr;
   Gtk::Label *pathLabel = nullptr;
   TeamConnectionTable table;
   TeamNotes *notes = nullptr;
   sigc::connection teamChanged, stateChanged;
};

} // namespace ui

#endif
