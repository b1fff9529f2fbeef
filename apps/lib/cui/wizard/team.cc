#include "cui/wizard/new.h"

#include <glib.h>

#include <memory>

#include "cui/cui.h"
#include "cui/team.h"
#include "cui/teamEditable.h"
#include "misc/panic.h"

namespace cui {
namespace wizard {

namespace {

const struct {
   const char *title;
   const char *subtitle;
} kTeamPages[Team::PAGE_COUNT] = {
   {"@&!*@*@(msg.cui.wizard.team.welcome.title)Welcome to the New Team Wizard", ""},
   {"@&!*@*@(msg.cui.wizard.team.name.title)Name the Team",
    "@&!*@*@(msg.cui.wizard.team.name.subtitle)What name would you like to use for this team?"},
   {"@&!*@*@(msg.cui.wizard.team.askaddvms.title)Add Virtual Machines to the Team",
    "@&!*@*@(msg.cui.wizard.team.askaddvms.subtitle)A team is a collection of virtual machines that can be "
    "powered on and off as a group."},
   {"@&!*@*@(msg.cui.wizard.team.addvms.title)Add Virtual Machines to the Team",
    "@&!*@*@(msg.cui.wizard.team.addvms.subtitle)Use the Add and Remove buttons to set up the virtual "
    "machines in this team."},
   {"@&!*@*@(msg.cui.wizard.team.askaddlans.title)Add LAN Segments to the Team",
    "@&!*@*@(msg.cui.wizard.team.askaddlans.subtitle)LAN Segments are connections private to the Team that "
    "can be used to connect a team's virtual machines to each other."},
   {"@&!*@*@(msg.cui.wizard.team.addlans.title)Add LAN Segments to the Team",
    "@&!*@*@(msg.cui.wizard.team.addlans.subtitle)Use the Add and Remove buttons to set up the LAN segments "
    "in this team."},
   {"@&!*@*@(msg.cui.wizard.team.connections.title)Network Virtual Machines in the Team",
    "@&!*@*@(msg.cui.wizard.team.connections.subtitle)Connect the virtual machines to the team's LAN segments "
    "(or other external options) using the checkboxes."},
};

/* A team whose creation answered after the wizard was gone: freed once the answer has unwound. */
gboolean TeamWizardFreeLateTeam(gpointer team)
{
   delete static_cast<cui::Team *>(team);
   return G_SOURCE_REMOVE;
}

} // namespace

Team::Team(cui::Host *host)
   : New(host),
     releaseCancelled([](TeamEditable *e, cui::Team *t) {
        delete e;
        delete t;
     })
{
   SetFileNaming(".rytm", "",
                 Localize("@&!*@*@(msg.cui.wizard.team.error.pathExists)Unable to create team: the specified "
                          "path already exists"));
   SetEncodedLengthRule(false);
   ProposeName(Localize("@&!*@*@(msg.cui.wizard.team.defaultname)New Team"),
               Localize("@&!*@*@(msg.cui.wizard.team.defaultformat)New Team %d"));
}

Team::~Team()
{
   if (teamEditable != nullptr) {
      Team::OnCancel();
   }
   createReplies.reset();
   if (detachedEditable != nullptr || team != nullptr) {
      releaseCancelled(detachedEditable, team);
   }
}

void Team::LoadDefaults()
{
   SetTeamEditable(CreateTeamEditable());
   New::LoadDefaults();
}

void Team::CreatePages()
{
   pages.clear();
   for (int i = 0; i < PAGE_COUNT; i++) {
      pages.push_back(CreatePage(i, kTeamPages[i].title, kTeamPages[i].subtitle));
   }
   pages[PAGE_WELCOME]->SetNextPage(pages[PAGE_NAME]);
   pages[PAGE_NAME]->SetNextPage(pages[PAGE_ASK_VMS]);
   pages[PAGE_ADD_VMS]->SetNextPage(pages[PAGE_ASK_LANS]);
   Start(pages, PAGE_WELCOME);
   SetAddVMs(true);
   SetAddLanSegments(true);
   SetNameLocationPage(pages[PAGE_NAME]);
}

void Team::SetAddVMs(bool value)
{
   if (value == addVMs) {
      return;
   }
   addVMs = value;
   UpdatePageLinks();
   addVMsChangedSignal.emit();
}

void Team::SetAddLanSegments(bool value)
{
   if (value == addLanSegments) {
      return;
   }
   addLanSegments = value;
   // Page 4's new next page refreshes the buttons at once when it is shown.
   UpdatePageLinks();
   addLanSegmentsChangedSignal.emit();
}

void Team::UpdatePageLinks()
{
   if (pages.size() != PAGE_COUNT) {
      return;
   }
   pages[PAGE_ASK_LANS]->SetNextPage(addLanSegments ? pages[PAGE_ADD_LANS] : nullptr);
   pages[PAGE_ADD_LANS]->SetNextPage(addVMs && addLanSegments ? pages[PAGE_CONNECTIONS] : nullptr);
   pages[PAGE_ASK_VMS]->SetNextPage(addVMs ? pages[PAGE_ADD_VMS] : pages[PAGE_ASK_LANS]);
}

void Team::SetTeamEditable(TeamEditable *e)
{
   teamEditable = e;
   if (e == nullptr) {
      // Handed over with the editable.
      team = nullptr;
      return;
   }
   if (e->GetTeam() != nullptr) {
      e->Load(ErrorSlot(), sigc::slot<void>());
   }
}

cui::TeamMgr *Team::GetTeamManager()
{
   return cui::GetTeamMgr();
}

void Team::ValidateNameLocation(const DoneSlot &done)
{
   New::ValidateNameLocation(sigc::bind(sigc::mem_fun(*this, &Team::OnNameLocationValidated), done));
}

void Team::OnNameLocationValidated(bool success, const std::string &error, DoneSlot done)
{
   if (!success) {
      done(false, error);
      return;
   }
   if (team != nullptr) {
      if (GetName() != teamEditable->GetDisplayName()) {
         teamEditable->SetName(GetName());
      }
      done(true, "");
      return;
   }
   // A reply that finds the wizard gone or cancelled frees the team it brings.
   createReplies.reset(new sigc::trackable);
   ErrorSlot failed = sigc::track_obj(
      [this, done](bool cancelled, const cui::Error &e) { OnCreateTeamFailed(cancelled, e, done); }, *createReplies);
   auto created = std::make_shared<sigc::slot<void, cui::Team *, bool>>(
      sigc::track_obj([this, done](cui::Team *t, bool first) { OnTeamCreated(t, first, done); }, *createReplies));
   GetTeamManager()->CreateNewTeam(GetHost(), failed, [created](cui::Team *t, bool first) {
      if (!created->empty()) {
         (*created)(t, first);
      } else {
         g_idle_add(TeamWizardFreeLateTeam, t);
      }
   });
}

void Team::OnCreateTeamFailed(bool cancelled, const cui::Error &error, DoneSlot done)
{
   createReplies.reset();
   std::string text = cancelled ? std::string() : std::string(error.what());
   // The page's failure text ends the sentence itself.
   if (!text.empty() && text.back() == '.') {
      text.pop_back();
   }
   done(false, text);
}

void Team::OnTeamCreated(cui::Team *created, bool, DoneSlot done)
{
   createReplies.reset();
   ASSERT(team == nullptr);
   ASSERT(teamEditable != nullptr);
   team = created;
   team->SetDlgMgr(static_cast<cui::DlgMgr *>(this));
   teamEditable->SetTeam(team);
   teamEditable->Load(ErrorSlot(), sigc::slot<void>());
   teamEditable->SetName(GetName());
   done(true, "");
}

void Team::OnCancel()
{
   createReplies.reset();
   if (teamEditable != nullptr) {
      detachedEditable = teamEditable;
      teamEditable = nullptr;
   }
   Wizard::OnCancel();
}

} // namespace wizard
} // namespace cui
