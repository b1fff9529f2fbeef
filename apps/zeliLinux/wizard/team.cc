/*
 * Builds the pages for creating a team and keeps their controls in step with the wizard's model.
 * CreatePage makes a page by index; the name, location and yes/no controls are tied to the model
 * in both directions, an edit handler writing to it and a change handler reading from it. The
 * pages for virtual machines, LAN segments and connections instead embed team settings widgets
 * that work on the team editable, so the editable must exist before they are made. After a cancel,
 * the editable and the team are released from an idle callback.
 */
#include "zeliLinux/wizard/team.h"

#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/team.h"
#include "lui/fileEntry.h"
#include "lui/frame.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "view/wrapLabel.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamSettingsTabs.h"
#include "zeliLinux/wizard/page.h"

namespace ui {
namespace wizard {

namespace {

// Returns the widget it has shown, so that showing and packing fit in one call; pages do not show
// controls added to them later.
template <class W>
W &TeamWizShown(W &widget)
{
   widget.show_all();
   return widget;
}

/* What Cancel let go of, once the window that held it is gone. */
struct TeamWizCancelled {
   cui::TeamEditable *editable;
   cui::Team *team;
};

// Runs once from the main loop and frees its own argument. A null editable or team is harmless:
// the cast of a null pointer gives null, and deleting null does nothing.
gboolean TeamWizRelease(gpointer data)
{
   TeamWizCancelled *c = static_cast<TeamWizCancelled *>(data);
   // A reference-counted editable is unreferenced: a page may hold one of its own.
   if (Glib::ObjectBase *counted = dynamic_cast<Glib::ObjectBase *>(c->editable)) {
      counted->unreference();
   } else {
      delete c->editable;
   }
   // The team goes after the editable, because CreateTeamEditable builds the editable on the team.
   delete c->team;
   delete c;
   return G_SOURCE_REMOVE;
}

/* The editable as the settings pages take it. */
ui::TeamEditable *TeamWizSettingsEditable(cui::TeamEditable *e)
{
   // The base class hands out the cui type, while the settings widgets need the ui one. The cast
   // holds for what CreateTeamEditable makes; a null or another type stops at the assertion.
   ui::TeamEditable *editable = dynamic_cast<ui::TeamEditable *>(e);
   ASSERT(editable != nullptr);
   return editable;
}

} // namespace

Team::Team(cui::Host *host)
   : cui::wizard::Team(host),
     Wizard("@&!*@*@(msg.ui.wizard.team.title)New Team Wizard"),
     sizeGroup(Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH))
{
   set_name("teamWizard");
   // Only queues the release, so the objects outlive the current call and are freed when the main
   // loop is next idle. The lambda captures nothing, so it does not depend on this wizard still
   // existing.
   releaseCancelled = [](cui::TeamEditable *e, cui::Team *t) {
      g_idle_add(TeamWizRelease, new TeamWizCancelled{e, t});
   };
   // Called from this body and not from a base constructor, so virtual calls made in it reach the
   // overrides of this class.
   Init();
   nameChangedSignal.connect(sigc::mem_fun(*this, &Team::OnNameChanged));
   locationChangedSignal.connect(sigc::mem_fun(*this, &Team::OnLocationChanged));
   // The signals report only later changes, so both handlers are run once by hand to bring in the
   // values the model already has.
   OnNameChanged();
   OnLocationChanged();
}

Team::~Team() = default;

// Returns a new ui::TeamEditable, the type TeamWizSettingsEditable insists on. The wizard passes
// itself as the dialog manager.
cui::TeamEditable *Team::CreateTeamEditable()
{
   return new TeamEditable(GetTeam(), static_cast<cui::DlgMgr *>(this));
}

cui::wizard::Page *Team::CreatePage(int index, const std::string &title, const std::string &subtitle)
{
   // The strings go in as message strings, since Page localizes them itself. The new page is
   // handed to the caller, and an index without a case ends in NOT_REACHED.
   Page *page = new Page(title, subtitle);
   switch (index) {
   case PAGE_WELCOME:
      CreateWelcomePage(*page);
      break;
   case PAGE_NAME:
      CreateNamePage(*page);
      break;
   case PAGE_ASK_VMS:
      CreateAskAddVMsPage(*page);
      break;
   case PAGE_ADD_VMS:
      CreateAddVMsPage(*page);
      break;
   case PAGE_ASK_LANS:
      CreateAskAddLanSegmentsPage(*page);
      break;
   case PAGE_ADD_LANS:
      CreateAddLanSegmentsPage(*page);
      break;
   case PAGE_CONNECTIONS:
      CreateConnectionsPage(*page);
      break;
   default:
      NOT_REACHED();
   }
   return page;
}

void Team::CreateWelcomePage(Page &page)
{
   page.set_name("teamWelcomePage");
   view::WrapLabel *text =
      Gtk::manage(new view::WrapLabel("This wizard will guide you through the steps of creating a new team."));
   text->set_alignment(0.0, 0.0);
   page.Add(TeamWizShown(*text));
}

void Team::CreateNamePage(Page &page)
{
   page.set_name("teamNamePage");
   lui::Frame *nameFrame = Gtk::manage(new lui::Frame("Name"));
   nameEntry.set_name("teamName");
   nameEntry.set_max_length(250);
   // Filled before the changed signal is connected, so the first text is not written back to the
   // model as if the user had typed it.
   nameEntry.set_text(GetName());
   nameFrame->SetContent(nameEntry);
   nameEntry.signal_changed().connect(sigc::mem_fun(*this, &Team::OnNameEdited));
   page.Add(TeamWizShown(*nameFrame));

   lui::Frame *locationFrame = Gtk::manage(new lui::Frame("Location"));
   // Null until this page is made, which is why OnLocationChanged tests the pointer. The model's
   // location is not set here but by that handler.
   locationEntry = Gtk::manage(new lui::FileEntry(GetHost(), this, "Browse for Team Location",
                                                  Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER));
   locationEntry->set_name("teamLocation");
   locationEntry->SetDefaultFolder(GetHost()->GetSettings()->GetDefaultVMPath());
   locationFrame->SetContent(*locationEntry);
   locationEntry->signal_changed().connect(sigc::mem_fun(*this, &Team::OnLocationEdited));
   page.Add(TeamWizShown(*locationFrame));
}

void Team::CreateAskAddVMsPage(Page &page)
{
   page.set_name("teamAskVMsPage");
   lui::Frame *frame = Gtk::manage(new lui::Frame("Add virtual machines now?"));
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   frame->SetContent(*box);
   // Both buttons are packed with this one group, which makes them exclusive.
   Gtk::RadioButton::Group group;
   addVMsRadioYes.set_name("teamAddVMsYes");
   lui::PackRadioBoxWithText(addVMsRadioYes, group, *box, "_Yes", "");
   addVMsRadioNo.set_name("teamAddVMsNo");
   lui::PackRadioBoxWithText(addVMsRadioNo, group, *box, "N_o, I will add virtual machines later",
                             "You can add virtual machines at any time using the Team > Add menu.");
   // One click flips both buttons and so runs the handler twice. It reads only the Yes button,
   // whose state answers the question whichever button was clicked.
   addVMsRadioYes.signal_toggled().connect(sigc::mem_fun(*this, &Team::OnAddVMsToggled));
   addVMsRadioNo.signal_toggled().connect(sigc::mem_fun(*this, &Team::OnAddVMsToggled));
   page.Add(TeamWizShown(*frame));
   addVMsChangedSignal.connect(sigc::mem_fun(*this, &Team::OnAddVMsChanged));
   // Selects the button for the model's current answer. With GetAddVMs false, No becomes active,
   // and the toggle handler connected above stores false again, which changes nothing.
   OnAddVMsChanged();
}

void Team::CreateAddVMsPage(Page &page)
{
   page.set_name("teamAddVMsPage");
   // Shares sizeGroup with the Networks widget of the LAN segments page; the group works on both
   // width and height.
   teamSettings::VMStartup *vms = Gtk::manage(new teamSettings::VMStartup(
      TeamWizSettingsEditable(GetTeamEditable()), sizeGroup, static_cast<cui::DlgMgr *>(this)));
   vms->set_name("teamAddVMs");
   // Plain show, not TeamWizShown: showing all children would also reveal any that the widget
   // keeps hidden itself.
   vms->show();
   page.PackStart(*vms, true, true);
   vms->SetCompact(true);
}

void Team::CreateAskAddLanSegmentsPage(Page &page)
{
   page.set_name("teamAskLansPage");
   lui::Frame *frame = Gtk::manage(new lui::Frame("Add LAN segments now?"));
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   frame->SetContent(*box);
   Gtk::RadioButton::Group group;
   addLanSegmentsRadioYes.set_name("teamAddLansYes");
   lui::PackRadioBoxWithText(addLanSegmentsRadioYes, group, *box, "_Yes", "");
   addLanSegmentsRadioNo.set_name("teamAddLansNo");
   lui::PackRadioBoxWithText(addLanSegmentsRadioNo, group, *box, "N_o, I will add LAN segments later",
                             "You can add LAN segments at any time using the Team > Add menu.");
   addLanSegmentsRadioYes.signal_toggled().connect(sigc::mem_fun(*this, &Team::OnAddLanSegmentsToggled));
   addLanSegmentsRadioNo.signal_toggled().connect(sigc::mem_fun(*this, &Team::OnAddLanSegmentsToggled));
   page.Add(TeamWizShown(*frame));
   // Same order as on the virtual machines question: connect first, then run the handler once for
   // the starting answer.
   addLanSegmentsChangedSignal.connect(sigc::mem_fun(*this, &Team::OnAddLanSegmentsChanged));
   OnAddLanSegmentsChanged();
}

void Team::CreateAddLanSegmentsPage(Page &page)
{
   page.set_name("teamAddLansPage");
   teamSettings::Networks *lans = Gtk::manage(new teamSettings::Networks(
      TeamWizSettingsEditable(GetTeamEditable()), sizeGroup, static_cast<cui::DlgMgr *>(this)));
   lans->set_name("teamAddLans");
   lans->show();
   page.PackStart(*lans, true, true);
   lans->SetCompact(true);
}

void Team::CreateConnectionsPage(Page &page)
{
   page.set_name("teamConnectionsPage");
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   page.PackStart(*box, true, true);
   teamSettings::Summary *summary = Gtk::manage(
      new teamSettings::Summary(TeamWizSettingsEditable(GetTeamEditable()), static_cast<cui::DlgMgr *>(this)));
   summary->set_name("teamConnections");
   summary->show();
   // The summary takes the spare height; the note below is packed without expanding and keeps to
   // the height it needs.
   box->pack_start(*summary, true, true);
   view::WrapLabel *note = Gtk::manage(new view::WrapLabel(
      "Note that you can change the team's connection options at any time using the Team > Settings menu."));
   note->set_name("teamConnectionsNote");
   note->set_alignment(0.0, 0.5);
   note->show();
   box->pack_start(*note, false, true);
   box->show();
}

void Team::OnNameChanged()
{
   std::string name = GetName();
   // Ends the round trip of an edit. Typing "Lab" makes OnNameEdited store "Lab"; when the change
   // signal comes back here, the texts match and the entry is left alone, cursor included.
   if (nameEntry.get_text() != name) {
      nameEntry.set_text(name);
   }
}

void Team::OnLocationChanged()
{
   std::string location = GetLocation();
   if (locationEntry != nullptr && locationEntry->GetText() != location) {
      locationEntry->SetText(location);
   }
}

void Team::OnNameEdited()
{
   SetName(nameEntry.get_text());
}

void Team::OnLocationEdited()
{
   // Needs no null test: the entry's own signal is what calls this, so the entry exists.
   SetLocation(locationEntry->GetText());
}

void Team::OnAddVMsToggled()
{
   SetAddVMs(addVMsRadioYes.get_active());
}

void Team::OnAddLanSegmentsToggled()
{
   SetAddLanSegments(addLanSegmentsRadioYes.get_active());
}

// Activates the button that matches the answer, because clearing a radio button does not select
// its partner. If that button is already active, GTK emits no toggle, so the exchange with
// OnAddVMsToggled stops.
void Team::OnAddVMsChanged()
{
   (GetAddVMs() ? addVMsRadioYes : addVMsRadioNo).set_active(true);
}

// Works as OnAddVMsChanged does, on the LAN segment buttons and with OnAddLanSegmentsToggled as
// its counterpart.
void Team::OnAddLanSegmentsChanged()
{
   (GetAddLanSegments() ? addLanSegmentsRadioYes : addLanSegmentsRadioNo).set_active(true);
}

} // namespace wizard
} // namespace ui
