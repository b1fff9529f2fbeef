#include "zeliLinux/settings/startupCtl.h"

#include <exception>

#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/vmEditable.h"
#include "lui/captionBox.h"
#include "lui/vmCheckBox.h"
#include "misc/panic.h"
#include "user/log.h"

namespace ui {

namespace {

struct Choice {
   const char *label;
   bool offered;
};

/* The settings page's tables, by number. */
const Choice kStartup[] = {
   {"Don't power on virtual machine", true},
   {"Power on virtual machine", true},
   {"Power on virtual machine and run scripts", false},
};
const Choice kShutdown[] = {
   {"Power off virtual machine", true},
   {"Shut down guest operating system", true},
   {"Suspend virtual machine", false},
   {"Suspend virtual machine and run scripts", false},
};

struct Table {
   const Choice *choices;
   int count;
};
const Table kTables[] = {{kStartup, G_N_ELEMENTS(kStartup)}, {kShutdown, G_N_ELEMENTS(kShutdown)}};

bool AutoStartEnabled(cui::VMEditable *vm)
{
   const cui::HostSettings *settings = vm->GetHost()->GetSettings();
   if (settings == nullptr) {
      return false;
   }
   try {
      return settings->IsAutoStartEnabled();
   } catch (const std::exception &e) {
      Log("StartupCtl: no auto start setting of the host: %s\n", e.what());
      return false;
   }
}

Gtk::Label *MnemonicLabel(const Glib::ustring &text, Gtk::Widget &target)
{
   Gtk::Label *l = Gtk::manage(new Gtk::Label(text, true));
   l->set_alignment(0, 0.5);
   l->set_mnemonic_widget(target);
   l->show();
   return l;
}

} // namespace

StartupCtl::StartupCtl(cui::VMEditable *v)
   : Gtk::VBox(false, 10),
     startupStore(Gtk::ListStore::create(columns)),
     shutdownStore(Gtk::ListStore::create(columns)),
     vm(v),
     accountFrame("Virtual Machine Account"),
     optionsFrame("Startup / Shutdown Options")
{
   ASSERT(vm != nullptr);

   Gtk::VBox *account = Gtk::manage(new Gtk::VBox(false, 10));
   Gtk::Label *runAs = Gtk::manage(new Gtk::Label("Run this virtual machine as:"));
   runAs->set_alignment(0, 0.5);
   account->pack_start(*runAs, false, false);
   Gtk::RadioButton::Group group = interactive.get_group();
   system.set_group(group);
   user.set_group(group);
   interactive.set_label("User that powe_rs on the virtual machine");
   system.set_label("_Local system account");
   for (Gtk::RadioButton *r : {&interactive, &system, &user}) {
      r->set_use_underline(true);
      r->signal_toggled().connect(sigc::mem_fun(*this, &StartupCtl::Update));
   }
   account->pack_start(interactive, false, false);
   account->pack_start(system, false, false);
   password.set_visibility(false);
   confirm.set_visibility(false);
   userName.show();
   password.show();
   confirm.show();
   GtkWidget *checkBox = VmCheckBox_New();
   gtk_widget_show(checkBox);
   user.show();
   VmCheckBox_SetButton(checkBox, GTK_WIDGET(user.gobj()), GTK_WIDGET(userName.gobj()));
   user.set_label("This _user:");
   VmCheckBox_AddWidget(checkBox, GTK_WIDGET(MnemonicLabel("_Password:", password)->gobj()),
                        GTK_WIDGET(password.gobj()));
   VmCheckBox_AddWidget(checkBox, GTK_WIDGET(MnemonicLabel("C_onfirm:", confirm)->gobj()),
                        GTK_WIDGET(confirm.gobj()));
   account->pack_start(*Glib::wrap(checkBox), false, false);
   user.signal_focus_in_event().connect([this](GdkEventFocus *) {
      userName.grab_focus();
      return false;
   });
   password.signal_changed().connect([this] { passwordChanged = true; });
   account->show_all();
   accountFrame.SetContent(*account);
   accountFrame.show();
   pack_start(accountFrame, false, false);

   Gtk::VBox *options = Gtk::manage(new Gtk::VBox(false, 10));
   hint.set_alignment(0, 0.5);
   options->pack_start(hint, false, false);
   struct {
      Gtk::ComboBox *combo;
      Glib::RefPtr<Gtk::ListStore> store;
      const char *caption;
   } combos[] = {{&startup, startupStore, "On host _startup:"}, {&shutdown, shutdownStore, "On host s_hutdown:"}};
   for (auto &c : combos) {
      c.combo->set_model(c.store);
      Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
      c.combo->pack_start(*text, true);
      c.combo->add_attribute(text->property_text(), columns.label);
      lui::CaptionBox *box = Gtk::manage(new lui::CaptionBox(c.caption, 0));
      box->SetWidget(*c.combo);
      options->pack_start(*box, false, false);
   }
   options->show_all();
   optionsFrame.SetContent(*options);
   pack_start(optionsFrame, false, false);
   SetStartup(0);
   SetShutdown(0);

   if (vm->GetHost()->CanEditVMRunAsUser()) {
      optionsFrame.show();
   } else {
      SetAccountType(1);
   }
   Update();
}

StartupCtl::~StartupCtl() = default;

void StartupCtl::Update()
{
   bool enabled = AutoStartEnabled(vm);
   bool interactiveOn = interactive.get_active();
   startup.set_sensitive(enabled && !interactiveOn);
   shutdown.set_sensitive(enabled && !interactiveOn);
   hint.set_text(enabled ? "Select the startup/shutdown power options for this virtual machine."
                         : "Auto start/stop is disabled for this host.");
   if (interactiveOn) {
      SetStartup(0);
      SetShutdown(0);
   }
   accountType = user.get_active() ? 2 : system.get_active() ? 1 : 0;
   if (user.get_active()) {
      userName.grab_focus();
   }
}

void StartupCtl::SetAccountType(int type)
{
   if (type == accountType) {
      return;
   }
   accountType = type;
   Gtk::RadioButton &radio = type == 1 ? system : type == 2 ? user : interactive;
   radio.set_active(true);
   Update();
}

std::string StartupCtl::GetUserName() const
{
   return userName.get_text();
}

std::string StartupCtl::GetPassword() const
{
   return password.get_text();
}

std::string StartupCtl::GetConfirm() const
{
   return confirm.get_text();
}

/* Rebuilds the list from the offered rows plus the current one, in table order, and activates it. */
void StartupCtl::Select(Gtk::ComboBox &combo, const Glib::RefPtr<Gtk::ListStore> &store, int table, int number)
{
   const Table &t = kTables[table];
   if (number < 0 || number >= t.count) {
      number = 0;
   }
   store->clear();
   for (int i = 0; i < t.count; i++) {
      if (t.choices[i].offered || i == number) {
         Gtk::TreeModel::Row row = *store->append();
         row[columns.number] = i;
         row[columns.label] = t.choices[i].label;
         if (i == number) {
            combo.set_active(row);
         }
      }
   }
}

void StartupCtl::SetStartup(int number)
{
   Select(startup, startupStore, 0, number);
}

void StartupCtl::SetShutdown(int number)
{
   Select(shutdown, shutdownStore, 1, number);
}

int StartupCtl::GetStartup() const
{
   Gtk::TreeModel::const_iterator it = const_cast<Gtk::ComboBox &>(startup).get_active();
   return it ? (*it)[columns.number] : -1;
}

int StartupCtl::GetShutdown() const
{
   Gtk::TreeModel::const_iterator it = const_cast<Gtk::ComboBox &>(shutdown).get_active();
   return it ? (*it)[columns.number] : -1;
}

} // namespace ui
