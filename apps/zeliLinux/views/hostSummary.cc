/*
 * Builds the page of one host in the constructor: command buttons taken from the host's action
 * group, a state line, a help section and a title. Two facts decide what appears, whether there is
 * a host and whether it is the local one. Afterwards the state line follows the host: its
 * destroyed signal clears the stored pointer, and UpdateState derives the text from that pointer.
 */
#include "zeliLinux/views/hostSummary.h"

#include "cui/localHost.h"
#include "user/log.h"
#include "view/wrapLabel.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/host.h"

namespace ui {

namespace {

const char kRemoteHelp[] =
   "The Qarsen Host Console lets you connect to virtual machines that run on Qarsen Host systems. "
   "Each virtual machine is equivalent to a physical server with storage, networking, memory and "
   "devices. The Qarsen Host Console gives you full control over virtual machines, including "
   "keyboard, video and mouse interactivity.";
const char kLocalHelp[] =
   "Qarsen Host Console allows multiple standard operating systems and their applications to run "
   "with high performance in secure and transportable virtual machines. Each virtual machine is "
   "equivalent to a PC with a unique network address and a full complement of hardware choices.";

/* The application's switch-host command; none without the server layout's host menu. */
Glib::RefPtr<Gtk::Action> SwitchHostAction()
{
   // An empty pointer tests false in the constructor, which then adds no button; get_action gives
   // the same result when nothing stands at the path.
   App *app = App::Get();
   if (app == nullptr || !app->GetUIManager()) {
      return Glib::RefPtr<Gtk::Action>();
   }
   return app->GetUIManager()->get_action("/menubar/HostPlaceholder/Host/Switch");
}

} // namespace

HostSummary::HostSummary(Host *h)
   : host(h)
{
   cui::Host *local = cui::GetLocalHost();
   cui::Host *asModel = host;
   // With a local host object present, a null host compares unequal and gets the remote form of
   // the page, its state line reading "Disconnected".
   bool isLocal = local != nullptr ? asModel == local : host == nullptr;

   if (host != nullptr) {
      Glib::RefPtr<view::ActionGroup> actions = host->GetActionGroup();
      for (const char *name : {"NewVMAction", "NewTeamAction", "OpenAction"}) {
         NewActionButton(actions->get_action(name));
      }
      if (!isLocal) {
         NewActionButton(actions->get_action("HostSettingsAction"));
      }
   }
   if (!isLocal) {
      if (Glib::RefPtr<Gtk::Action> switchHost = SwitchHostAction()) {
         NewActionButton(switchHost);
      }
      // The "XXX" only fills the label until UpdateState runs at the end of the constructor. On a
      // local page stateValue stays null, which UpdateState tests for.
      stateValue = NewBoldLabel("State:", "XXX");
   }

   Gtk::VBox *help = Gtk::manage(new Gtk::VBox(false, 10));
   help->show();
   AddSection("Help", *help, 1, PACK_EXPAND | PACK_FILL);
   view::WrapLabel *text = Gtk::manage(new view::WrapLabel);
   text->show();
   help->pack_start(*text, false, false, 0);
   text->set_text(isLocal ? kLocalHelp : kRemoteHelp);
   SetColumnPacking(0, PACK_FILL);
   SetColumnPacking(1, PACK_EXPAND | PACK_FILL);

   if (host == nullptr) {
      SetTitle("Connect to a Qarsen Host");
   } else if (isLocal) {
      SetTitle("Qarsen Host Console");
   } else {
      try {
         SetTitle(asModel->GetHostname());
      } catch (const cui::Error &e) {
         SetTitle("Unknown");
         Warning("HostSummary: Failed to retrieve hostname: %s\n", e.what());
      }
   }

   if (host != nullptr) {
      asModel->destroyedSignal.connect(sigc::mem_fun(*this, &HostSummary::OnHostDestroyed));
   }
   UpdateState();
}

HostSummary::~HostSummary() = default;

void HostSummary::UpdateState()
{
   if (stateValue != nullptr) {
      stateValue->set_text(host != nullptr ? "Connected" : "Disconnected");
   }
}

void HostSummary::OnHostDestroyed()
{
   // Cleared before the update, because UpdateState reads a null host as "Disconnected".
   host = nullptr;
   UpdateState();
}

} // namespace ui
