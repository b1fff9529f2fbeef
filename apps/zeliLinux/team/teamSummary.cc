/*
 * The team's summary page and notes.
 */
#include "zeliLinux/team/teamSummary.h"

#include "cui/dlg.h"
#include "cui/teamEditable.h"
#include "user/log.h"
#include "zeliLinux/team/team.h"

namespace ui {

// The checks run in order, so the first argument equal to 3 names the state: (3, 3, 1) gives
// "Powered On", (1, 3, 1) gives "Powered Off", and (1, 1, 1) falls through to "Mixed".
const char *GetTeamStateText(int poweredOnState, int poweredOffState, int suspendedState)
{
   if (poweredOnState == 3) {
      return "Powered On";
   }
   if (poweredOffState == 3) {
      return "Powered Off";
   }
   if (suspendedState == 3) {
      return "Suspended";
   }
   return "Mixed";
}

TeamNotes::TeamNotes(Team *t)
   : team(t)
{
   SetHint("Type here to enter notes for this team.");
   teamChanged = team->changed.connect(sigc::mem_fun(*this, &TeamNotes::OnTeamChanged));
   // The signal only covers later changes, so the notes already in the model are loaded here.
   Refresh();
}

// The model holds the old notes until the running save ends: the user's text stays.
void TeamNotes::OnTeamChanged()
{
   if (!IsSavePending()) {
      Refresh();
   }
}

TeamNotes::~TeamNotes()
{
   // Must happen in this destructor: by the time the base class destructor runs, the SaveText and
   // GetText overrides can no longer be reached.
   Flush();
   teamChanged.disconnect();
}

Glib::ustring TeamNotes::GetText()
{
   return team->GetNotes();
}

void TeamNotes::SaveText(const Glib::ustring &text)
{
   // The lambda holds its own copy, so the edit does not depend on the caller's string if it runs
   // after this method has returned.
   std::string copy = text;
   // Bound to the view: a save that ends after the view has gone reaches nobody.
   cui::ErrorSlot error = sigc::mem_fun(*this, &TeamNotes::OnSaveError);
   try {
      cui::Team::Edit(
         team, [copy](cui::TeamEditable *e) { e->SetNotes(copy); }, error,
         sigc::mem_fun(*this, &TeamNotes::OnSaveDone));
   } catch (const cui::Error &e) {
      // An edit that cannot even start takes the same path as one that fails later; false marks it
      // as a real failure, so the user is told.
      OnSaveError(false, e);
   }
}

void TeamNotes::OnSaveError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      if (cui::DlgMgr *dlgs = team->GetDlgMgr()) {
         dlgs->NewError(cui::Format("Error saving team notes: %s.", error.what()), "");
      } else {
         Warning("TeamNotes: cannot save the notes: %s\n", error.what());
      }
   }
   // Reached after a failure and after a cancel too, so every outcome ends the save in the same
   // way.
   OnSaveDone();
}

TeamSummary::TeamSummary(Team *t)
   : team(t),
     table(t)
{
   // "XXX" is only filler until UpdateState runs at the end of this constructor.
   stateLabel = NewBoldLabel("State:", "XXX");
   std::string path;
   try {
      // A team that holds no file (the console's model) has no path to show.
      if (team->IsValid()) {
         path = team->GetConfigPath();
      }
   } catch (const cui::Error &e) {
      // The page is still built; the label then shows an empty path.
      Warning("TeamSummary: cannot read the configuration file: %s\n", e.what());
   }
   pathLabel = NewBoldLabel("Configuration file:", path);
   const Glib::RefPtr<Gtk::ActionGroup> &actions = team->GetActionGroups()[Team::TEAM_GROUP];
   for (const char *name : {"TeamPowerOnAction", "TeamSettingsAction"}) {
      // Either the whole group or a single action may be absent; the button is then left out.
      if (Glib::RefPtr<Gtk::Action> a = actions ? actions->get_action(name) : Glib::RefPtr<Gtk::Action>()) {
         NewActionButton(a);
      }
   }
   notes = Gtk::manage(new TeamNotes(team));
   notes->show();
   AddSection("Notes", *notes, 0, PACK_EXPAND | PACK_FILL);
   // The notes wrap instead of widening their column.
   notes->set_size_request(1, -1);
   table.show();
   AddSection("Virtual Machines and LAN Segments", table, 1, PACK_FILL);
   // Each handler is connected and then called once by hand, since the signals do not report the
   // present name and state.
   teamChanged = team->changed.connect(sigc::mem_fun(*this, &TeamSummary::UpdateTitle));
   UpdateTitle();
   stateChanged = team->powerStateChanged.connect(sigc::mem_fun(*this, &TeamSummary::UpdateState));
   UpdateState();
}

TeamSummary::~TeamSummary()
{
   teamChanged.disconnect();
   stateChanged.disconnect();
}

void TeamSummary::UpdateTitle()
{
   try {
      SetTitle(team->GetDisplayName());
   } catch (const cui::Error &e) {
      // A failed read leaves the previous title in place.
      Warning("TeamSummary: cannot read the team's name: %s\n", e.what());
   }
}

void TeamSummary::UpdateState()
{
   try {
      stateLabel->set_text(
         GetTeamStateText(team->GetPoweredOnState(), team->GetPoweredOffState(), team->GetSuspendedState()));
   } catch (const cui::Error &e) {
      Warning("TeamSummary: cannot read the team's state: %s\n", e.what());
   }
}

} // namespace ui
