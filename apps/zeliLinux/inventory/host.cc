/*
 * The console's host object.
 */
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/views/summaryAction.h"

#include <ctype.h>
#include <string.h>

#include <set>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "cui/team.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/views/summaryAction.h"

namespace ui {

namespace {

/* A configuration file name by its extension, compared exactly. */
bool IsCfgName(const std::string &name)
{
   // The size test comes first because the subtraction would wrap for a name shorter than the
   // extension. For "a.ryx" (5 characters) and ".ryx" (4) the comparison starts at position 1.
   auto endsWith = [&name](const std::string &ext) {
      return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
   };
   // Narrower than the "*.ry*" pattern given to the listing: "a.ryxf" matches that pattern but
   // ends in neither extension, so OnDirListed skips it.
   return endsWith(".ryx") || endsWith(".rytm");
}

/* A host that does not say is taken as not capable. */
template <class F>
bool Capable(F f)
{
   // A tarn::Error counts as "no"; an exception of another kind passes through CreateActions and
   // out of the constructor.
   try {
      return f();
   } catch (const tarn::Error &) {
      return false;
   }
}

// An empty or blocked slot is passed over, so a caller may leave its completion out. What the slot
// throws goes up to FinishVMOpen, which turns a cui::Error into a failed open.
void CallVMSlot(const Host::VMSlot &slot, Host::OpenedVM *vm, bool newlyOpened)
{
   if (slot && !slot.blocked()) {
      slot(vm, newlyOpened);
   }
}

} // namespace

// cui::Host is a virtual base, so the arguments that count are those in the initialiser list of
// the most derived class: a new subclass has to name cui::Host there for cnx, ctx and name to
// arrive. GetCtx() can serve tipMgr because the bases are complete before the members are
// initialised.
Host::Host(cui::DlgMgr *dlgMgr, tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name)
   : cui::Host(cnx, ctx, name), lui::Host(),
     dlgMgr(dlgMgr),
     statusBox(false, 2),
     tipMgr(GetCtx(), dlgMgr, this, "")
{
   BuildStatusWidget(cnx);
   CreateActions();
}

/* Listeners of destroyedSignal hear of the end while the view part still exists. */
Host::~Host()
{
   // Widgets may hold references to the actions beyond the host's end; once insensitive, an action
   // no longer activates and so cannot reach the handlers bound to this host.
   for (const Glib::RefPtr<Gtk::Action> &action : actionGroup->get_actions()) {
      action->set_sensitive(false);
   }
   destroyedSignal.emit();
   // Emptied after the emission, so that these listeners hear nothing more should the signal be
   // emitted again while the bases are torn down.
   destroyedSignal.clear();
}

// Without a connection the label reads "Local host" and the lock is closed. With one the two are
// independent: a target that is not remote still reads "Local host", while the lock follows
// IsSecure.
void Host::BuildStatusWidget(tarnLayout::Cnx *cnx)
{
   statusFrame.set_shadow_type(Gtk::SHADOW_IN);
   statusBox.set_border_width(2);
   bool remote = cnx != nullptr && cnx->GetTarget().remote;
   statusLabel.set_text(remote ? GetHostname() : "Local host");
   bool secure = cnx == nullptr || cnx->IsSecure();
   statusLock.set(Gtk::StockID(secure ? "zeli_lock" : "zeli_lock_open"), Gtk::ICON_SIZE_MENU);
   statusBox.pack_start(statusLabel, false, false, 0);
   statusBox.pack_start(statusLock, false, false, 0);
   statusFrame.add(statusBox);
   statusBox.show_all();
}

// Fills the group once, from the constructor; sensitivity is what the host answers at that moment.
// Handlers are connected here just for the tip and the open dialog, so a new action needs its
// activation connected here or by the application.
void Host::CreateActions()
{
   actionGroup = view::ActionGroup::create("Host Actions");
   // The home page shows these as its command buttons, which read the tooltips.
   static const std::set<std::string> summaryActions = {"HostSettingsAction", "OpenAction", "NewVMAction",
                                                       "NewTeamAction"};
   // Registers one action and returns it for connecting. A null accel or shortLabel leaves that
   // property alone; the name decides whether the action becomes a SummaryAction, so a renamed
   // action has to be renamed in the set above too.
   auto add = [this](const char *name, const Gtk::StockID &stock, const char *label, const char *tooltip,
                     const char *accel, const char *shortLabel, bool sensitive, bool visible) {
      Glib::RefPtr<Gtk::Action> action = summaryActions.count(name) != 0
                                            ? Glib::RefPtr<Gtk::Action>(SummaryAction::create(name, stock, label, tooltip))
                                            : Gtk::Action::create(name, stock, label, tooltip);
      if (shortLabel != nullptr) {
         action->property_short_label() = shortLabel;
      }
      action->set_sensitive(sensitive);
      action->set_visible(visible);
      if (accel != nullptr) {
         actionGroup->add(action, Gtk::AccelKey(accel));
      } else {
         actionGroup->add(action);
      }
      return action;
   };
   add("HostSettingsAction", Gtk::Stock::PREFERENCES, "S_ettings", "Edit host settings", nullptr, nullptr,
       Capable([this] { return CanEditSettings(); }), true);
   add("HelpTopicsAction", Gtk::Stock::HELP, "_Contents", "Show help", "F1", nullptr, true, true);
   Glib::RefPtr<Gtk::Action> tip = add("TipAction", Gtk::StockID(), "Tip of the _Day", "Show a tip of the day",
                                       nullptr, nullptr, Capable([this] { return !IsLegacyUIVersion(); }), true);
   // The bound true marks a tip the user asked for; ShowTipOfTheDay passes false, the start-up
   // case.
   tip->signal_activate().connect(sigc::bind(sigc::mem_fun(tipMgr, &cui::TipMgr::Show), true));
   Glib::RefPtr<Gtk::Action> open = add("OpenAction", Gtk::Stock::OPEN, "_Open...", "Open a virtual machine",
                                        nullptr, "Open", true, true);
   open->signal_activate().connect(sigc::mem_fun(*this, &Host::ShowOpenDlg));
   // Asked once and used for both actions that create a VM, so the two cannot disagree.
   bool canCreate = Capable([this] { return CanCreateVM(); });
   add("NewVMAction", Gtk::StockID("zeli_vm_new"), "_Virtual Machine...", "Create a new virtual machine",
       "<control>n", "New", canCreate, true);
   // Twin of NewVMAction without an accelerator, which keeps Control+N on a single action. The
   // team pair below is built the same way, but starts out invisible.
   add("ListNewVMAction", Gtk::StockID("zeli_vm_new"), "_Virtual Machine...", "Create a new virtual machine",
       nullptr, nullptr, canCreate, true);
   add("NewTeamAction", Gtk::StockID("zeli_team_new"), "_Team...", "Create a new team", "<control><shift>n",
       "New Team", true, false);
   add("ListNewTeamAction", Gtk::StockID("zeli_team_new"), "_Team...", "Create a new team", nullptr, nullptr,
       true, false);
}

Glib::RefPtr<favouritesTypes::BaseStore> Host::GetStore()
{
   // The constructor leaves the store empty, so a subclass has to call SetStore before anything
   // asks for it.
   ASSERT(store);
   return store;
}

void Host::SetStore(const Glib::RefPtr<favouritesTypes::BaseStore> &s)
{
   store = s;
}

void Host::ShowTipOfTheDay()
{
   if (actionGroup->get_action("TipAction")->is_sensitive()) {
      tipMgr.Show(false);
   }
}

/*
 * Only a directory is listed: the host's listing of a file fails, and
 * fails loudly on both sides, at every open of a configuration file.
 */
void Host::Open(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
                const TeamSlot &teamDone, const OpenOptions &options)
{
   // A path that cannot be looked at (nothing there) is opened as a file, which reports.
   cui::ErrorSlot notADir = sigc::hide(sigc::hide(sigc::bind(
      sigc::mem_fun(*this, &Host::OnDirListError), path, error, vmDone, teamDone, options)));
   // A failed look arrives in one of two ways, as a cui::Error thrown at once or later through
   // notADir, and both end in OpenFile. The bound arguments are copies, so they outlive this call,
   // whose parameters are references.
   try {
      StatPath(path, sigc::bind(sigc::mem_fun(*this, &Host::OnPathLooked), path, error, vmDone, teamDone, options),
               notADir);
   } catch (const cui::Error &) {
      OpenFile(path, error, vmDone, teamDone, options);
   }
}

void Host::OnPathLooked(const cui::Host::FileStat &stat, const std::string &path, const cui::ErrorSlot &error,
                        const VMSlot &vmDone, const TeamSlot &teamDone, const OpenOptions &options)
{
   // A plain file needs no listing and goes straight on; a directory takes one more round trip,
   // ending in OnDirListed or, on failure, in OnDirListError.
   if (!stat.isDir) {
      OpenFile(path, error, vmDone, teamDone, options);
      return;
   }
   // A directory that cannot be listed after all is opened as a file too.
   cui::ErrorSlot notListed = sigc::hide(sigc::hide(sigc::bind(
      sigc::mem_fun(*this, &Host::OnDirListError), path, error, vmDone, teamDone, options)));
   try {
      ListDirectory(path, "*.ry*",
                    sigc::bind(sigc::mem_fun(*this, &Host::OnDirListed), path, error, vmDone, teamDone, options),
                    notListed);
   } catch (const cui::Error &) {
      OpenFile(path, error, vmDone, teamDone, options);
   }
}

// Shared end of a failed look and a failed listing. The two sigc::hide calls drop the cancelled
// flag and the error, so the first failure is not shown; the open that follows reports its own.
void Host::OnDirListError(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
                          const TeamSlot &teamDone, const OpenOptions &options)
{
   OpenFile(path, error, vmDone, teamDone, options);
}

void Host::OnDirListed(const std::list<cui::Host::DirEntry> &entries, const std::string &path,
                       const cui::ErrorSlot &error, const VMSlot &vmDone, const TeamSlot &teamDone,
                       const OpenOptions &options)
{
   // Points into entries, which the caller keeps for the length of this call; it must not be
   // stored beyond it.
   const cui::Host::DirEntry *found = nullptr;
   for (const cui::Host::DirEntry &e : entries) {
      if (!IsCfgName(e.path)) {
         continue;
      }
      // The second match ends the search: with "a.ryx" and "b.rytm" in one directory neither is
      // preferred, and the user has to name the file.
      if (found != nullptr) {
         cui::ReportError(error, false,
                          cui::Error(cui::Format("The directory '%s' contains multiple Virtual Machine or Team "
                                                 "configuration files.\n\nPlease specify the configuration "
                                                 "file you wish to open",
                                                 path.c_str())));
         return;
      }
      found = &e;
   }
   if (found == nullptr) {
      cui::ReportError(error, false,
                       cui::Error(cui::Format("The directory '%s' does not contain a Virtual Machine or Team "
                                              "configuration file",
                                              path.c_str())));
      return;
   }
   // The entry is joined to the directory with exactly one separator added where none is there:
   // with "/", both "/vms/web" and "/vms/web/" give "/vms/web/web.ryx".
   std::string sep = GetPathSeparator();
   bool endsWithSep = path.size() >= sep.size() && path.compare(path.size() - sep.size(), sep.size(), sep) == 0;
   OpenFile(endsWithSep ? path + found->path : path + sep + found->path, error, vmDone, teamDone, options);
}

void Host::OpenFile(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
                    const TeamSlot &teamDone, const OpenOptions &options)
{
   // The direct open and the fallbacks meet here and go on in the subclass's OpenVM, which gets
   // the path as a configuration path.
   OpenVM(path, "", error, vmDone, teamDone, options);
}

void Host::FinishVMOpen(cui::VM *vm, bool newlyOpened, const cui::ErrorSlot &error, const VMSlot &vmDone,
                        const OpenOptions &options)
{
   try {
      // A member opens only with its team, which no host opens here.
      if (vm->IsInTeam()) {
         throw cui::Error(cui::Format("The virtual machine \"%s\" belongs to a team and cannot be opened "
                                      "by itself.",
                                      vm->GetCfgPath().c_str()));
      }
      // Listeners of the signal run before the caller's slot, so vmDone finds their work done. A
      // cui::Error from either is handled like a refusal.
      vmOpened.emit(vm, newlyOpened, options);
      CallVMSlot(vmDone, vm, newlyOpened);
   } catch (const cui::Error &e) {
      // Gives back the use of the VM that the open obtained, as no receiver will do so after a
      // failure. The empty slots mean that nobody waits for the close; the error is reported after
      // it was requested.
      cui::GetVMMgr()->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
      cui::ReportError(error, false, e);
   }
}

void Host::OpenTeam(const std::string &cfgPath, const cui::ErrorSlot &error, const TeamSlot &teamDone,
                    const OpenOptions &options)
{
   cui::GetTeamMgr()->OpenTeam(this, cfgPath, error,
                               sigc::bind(sigc::mem_fun(*this, &Host::OnTeamOpened), teamDone, options), false);
}

void Host::OnTeamOpened(cui::Team *team, bool first, const TeamSlot &teamDone, const OpenOptions &options)
{
   // Same order as in FinishVMOpen: the signal first, then the caller's slot if it is set and not
   // blocked.
   teamOpened.emit(team, first, options);
   if (teamDone && !teamDone.blocked()) {
      teamDone(team, first);
   }
}

void Host::OnOpenError(bool cancelled, const cui::Error &error, Gtk::Widget *widget, std::string path)
{
   // Comes before the test for cancelled, because a cancelled open has to give the widget back as
   // well.
   if (widget != nullptr) {
      widget->set_sensitive(true);
   }
   if (cancelled) {
      return;
   }
   // The reason ends the sentence: it brings its own full stop (and often a line break after it) or gets one.
   std::string text = cui::EndSentence(error.what());
   // For "/vms/a.ryx" and the reason "No such file." the message is: Unable to open "/vms/a.ryx":
   // No such file. A reason that contains the path already is shown without repeating it.
   std::string message = text.empty() ? cui::Format("Unable to open \"%s\".", path.c_str())
                         : text.find(path) != std::string::npos
                            ? cui::Format("Unable to open: %s", text.c_str())
                            : cui::Format("Unable to open \"%s\": %s", path.c_str(), text.c_str());
   dlgMgr->NewError(message, "");
}

} // namespace ui
