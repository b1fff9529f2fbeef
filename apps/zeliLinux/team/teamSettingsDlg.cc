/*
 * The team settings dialog.
 */
#include "zeliLinux/team/teamSettingsDlg.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamSettingsTabs.h"

namespace ui {
namespace teamSettings {

// The dialog passes itself as the dialog manager, so what the editable reports goes through this
// window. The destructor deletes the editable.
Dlg::Dlg(cui::Team *team) : editable(new TeamEditable(team, this))
{
   Build();
}

Dlg::Dlg(cui::Team *, TeamEditable *e) : editable(e)
{
   Build();
}

void Dlg::Build()
{
   notebook.set_name("teamSettingsNotebook");
   set_title("Team Settings - Loading...");
   notebook.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(notebook.gobj()), 10);
   SetButtons({"OK", "Cancel", "Help"}, 1, 0);
   answered.connect(sigc::mem_fun(*this, &Dlg::OnAnswered));
   // Locked before the load starts: should Load report before it returns, OnLoaded's unlocking
   // must be the later of the two.
   set_sensitive(false);
   editable->Load(sigc::mem_fun(*this, &Dlg::OnLoadError), sigc::mem_fun(*this, &Dlg::OnLoaded));
}

Dlg::~Dlg()
{
   teamConnection.disconnect();
   // The tabs hold the editable and its segments: they go first, whoever else still refers to them.
   std::vector<Gtk::Widget *> tabs = notebook.get_children();
   // The vector is a copy of the notebook's list, so deleting a tab, which takes it out of the
   // notebook, does not disturb the loop.
   for (Gtk::Widget *tab : tabs) {
      delete tab;
   }
   delete editable;
}

void Dlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   const char *names[] = {"teamSettingsOK", "teamSettingsCancel", "teamSettingsHelp"};
   for (size_t i = 0; i < buttons.size() && i < 3; i++) {
      buttons[i]->set_name(names[i]);
   }
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

void Dlg::OnFirstShow()
{
   lui::DlgChoice::OnFirstShow();
   set_default_size(600, 400);
}

// The tabs are made only now because their pages read the loaded team as they are built. If the
// name cannot be read, the title just ends without one.
void Dlg::OnLoaded()
{
   std::string name;
   try {
      name = editable->GetDisplayName();
   } catch (const cui::Error &e) {
      Warning("TeamSettingsDlg: reading the team's name failed: %s\n", e.what());
   }
   set_title(lui::FormatOneString("Team Settings - %s", name));
   Summary *summary = Gtk::manage(new Summary(editable, this));
   summary->show();
   notebook.append_page(*summary, "Connections");
   summary->set_border_width(10);
   // Shared by the three tabs below, so that the widgets they put into it all request the same
   // width and height.
   Glib::RefPtr<Gtk::SizeGroup> group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   const struct {
      const char *label;
      Gtk::Container *tab;
   } tabs[] = {
      {"Virtual Machines", Gtk::manage(new VMStartup(editable, group, this))},
      {"LAN Segments", Gtk::manage(new Networks(editable, group, this))},
      {"Options", Gtk::manage(new Options(editable, group, this))},
   };
   for (const auto &t : tabs) {
      t.tab->show();
      notebook.append_page(*t.tab, t.label);
      t.tab->set_border_width(10);
   }
   set_sensitive(true);
}

void Dlg::OnLoadError(bool cancelled, const cui::Error &error)
{
   // A cancelled load closes the window without a message. Destroy deletes this object, so the
   // return must follow at once.
   if (cancelled) {
      Destroy();
      return;
   }
   cui::DlgError *shown =
      NewError(lui::FormatOneString("Error loading team settings: %s.", error.what()), "");
   // The window stays, still insensitive, until the message is answered; without a loaded team it
   // has nothing to show.
   shown->answered.connect([this]() {
      Destroy();
      return static_cast<int>(cui::Dlg::CLOSE);
   });
}

int Dlg::OnAnswered()
{
   switch (GetChoice()) {
   case 0: {
      // Connected before the save begins, so that VMs the save takes out of the team are noticed.
      // OnSaveError disconnects again, so a second OK does not leave two connections.
      cui::Team *team = editable->GetTeam();
      if (team != nullptr) {
         teamConnection = team->vmRemoved.connect(sigc::mem_fun(*this, &Dlg::OnTeamVMRemoved));
      }
      editable->Save(sigc::mem_fun(*this, &Dlg::OnSaveError), sigc::mem_fun(*this, &Dlg::Destroy));
      return cui::Dlg::BUSY;
   }
   case 2: {
      Gtk::Widget *tab = notebook.get_nth_page(notebook.get_current_page());
      // A tab that offers no help topic gives an empty one, which ShowHelp passes on as null.
      property::Help *help = dynamic_cast<property::Help *>(tab);
      ShowHelp(help != nullptr ? help->GetTopic() : "");
      return cui::Dlg::STAY_OPEN;
   }
   default:
      return cui::Dlg::CLOSE;
   }
}

void Dlg::ShowHelp(const std::string &topic)
{
   ZeliApp_ShowHelp(GTK_WIDGET(Gtk::Window::gobj()), topic.empty() ? nullptr : topic.c_str());
}

void Dlg::OnSaveError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      NewError(lui::FormatOneString("Error saving team settings: %s.", error.what()), "");
   }
   teamConnection.disconnect();
   set_sensitive(true);
}

// Opens a VM that has just left the team on its host again, with pin set. The slots are empty, so
// the dialog hears nothing of the outcome. A VM whose host is not a ui::Host is left alone.
void Dlg::OnTeamVMRemoved(cui::VM *vm)
{
   Host *host = dynamic_cast<Host *>(vm->GetHost());
   if (host == nullptr) {
      return;
   }
   OpenOptions options;
   options.pin = true;
   host->OpenVM(vm->GetCfgPath(), "", cui::ErrorSlot(), Host::VMSlot(), Host::TeamSlot(), options);
}

// The dialog must have been made with new, and a caller may not touch a member after this returns.
void Dlg::Destroy()
{
   delete this;
}

} // namespace teamSettings
} // namespace ui
