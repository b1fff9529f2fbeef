/*
 * The VM's action groups and UI groups, and the actions of "VMActions"
 * with their texts, icons, accelerators and handlers.  The power toggles
 * and the reset actions get their texts from UpdatePowerActions.
 */
#include "zeliLinux/views/vm.h"

#include "dict/preference.h"
#include "view/actionGroup.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/views/summaryAction.h"

namespace ui {

namespace {

/* The plain actions, in the order they are made. */
struct PlainAction {
   const char *name;
   const char *label;
   const char *tooltip;
   const char *stockId;   /* null: none */
   const char *accel;     /* null: none */
};

} // namespace

void VM::CreateActions()
{
   static const char *const kGroupNames[NUM_GROUPS] = {"RemDev Actions", "USB Actions",
                                                       "Snapshot Actions", "VMActions"};
   std::vector<Glib::RefPtr<view::UIGroup>> &uiGroups = GetUIGroups();
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> &groups = GetActionGroups();
   for (int i = 0; i < NUM_GROUPS; i++) {
      uiGroups[i] = view::UIGroup::create();
   }
   for (int i = 0; i < NUM_GROUPS; i++) {
      groups[i] = view::ActionGroup::create(kGroupNames[i]);
   }
   const Glib::RefPtr<Gtk::ActionGroup> &g = groups[VM_GROUP];

   auto add = [&](const Glib::RefPtr<Gtk::Action> &action, const char *accel, const char *what,
                  const sigc::slot<void> &handler) {
      sigc::slot<void> guarded = Guarded(what, handler);
      if (accel != nullptr) {
         g->add(action, Gtk::AccelKey(accel), guarded);
      } else {
         g->add(action, guarded);
      }
   };
   auto plain = [](const PlainAction &p) {
      return p.stockId != nullptr
                ? Gtk::Action::create(p.name, Gtk::StockID(p.stockId), p.label, p.tooltip)
                : Gtk::Action::create(p.name, p.label, p.tooltip);
   };
   auto addPlain = [&](const PlainAction &p, const sigc::slot<void> &handler) {
      add(plain(p), p.accel, p.name, handler);
   };
   auto addMenu = [&](const char *name, const char *label) {
      g->add(Gtk::Action::create(name, label, ""));
   };

   addPlain({"VMDeleteAction", "_Delete from Disk", "Delete this virtual machine from disk",
             Gtk::Stock::DELETE.id, nullptr},
            sigc::mem_fun(*this, &VM::OnDeleteAction));
   addPlain({"VMUnregisterAction", "Re_move from Inventory", "Remove this VM from the inventory",
             Gtk::Stock::REMOVE.id, nullptr},
            sigc::mem_fun(*this, &VM::OnUnregisterAction));
   addMenu("VMRemovableDevsAction", "_Removable Devices");
   addPlain({"VMScreenshotAction", "C_apture Screen...", "Take a screenshot of this virtual machine",
             nullptr, nullptr},
            sigc::mem_fun(*this, &VM::TakeScreenshot));
   addPlain({"VMStartMovieCaptureAction", "Capture Mo_vie...", "Capture a movie of this virtual machine",
             "zeli_movie", nullptr},
            sigc::mem_fun(*this, &VM::StartMovieCapture));
   addPlain({"VMStopMovieCaptureAction", "S_top Movie Capture",
             "Stop capturing a movie of this virtual machine", "zeli_movie_recording", nullptr},
            sigc::mem_fun(*this, &VM::StopMovieCapture));
   addPlain({"VMGrabInputAction", "_Grab Input", "Make the VM grab input", nullptr, "<control>g"},
            sigc::mem_fun(*this, &VM::OnGrabInputAction));
   addPlain({"VMSendCADAction", "Send Ctr_l+Alt+Del", "Send three fingered salute to VM", nullptr,
             nullptr},
            [this] { SendCtrlAltDel(); });
   addPlain({"ViewFullscreenAction", "_Full Screen", "View this VM fullscreen", "zeli_fullscreen",
             "<control><alt>Return"},
            [this] { EnterFullScreen(); });
   addPlain({"VMInstallToolsAction", "_Install Qarsen Tools...", "Install the Qarsen guest tools",
             "zeli_tools", nullptr},
            [this] { ToggleToolsInstall(); });
   addPlain({"VMUpgradeHardwareAction", "_Upgrade Virtual Machine", "Upgrade this VM's virtual hardware",
             "zeli_upgrade_hardware", nullptr},
            [this] { UpgradeHardware(cui::ErrorSlot(), sigc::slot<void>()); });
   add(SummaryAction::create("VMSettingsAction", Gtk::StockID("zeli_vm_settings"), "S_ettings",
                             "Edit virtual machine settings"),
       "<control>d", "VMSettingsAction",
       sigc::bind(sigc::mem_fun(*this, &VM::ShowSettingsDlg), std::string()));
   addPlain({"VMConnectedUsersAction", "_Connected Users", "Show all users connected to this VM",
             nullptr, nullptr},
            sigc::mem_fun(*this, &VM::ShowConnectedUsers));
   addMenu("PowerMenuAction", "_Power");

   // The plain toggles do the configured kind (mode 2), their twins the other one (3).
   static const struct {
      const char *name;
      const char *stockBase;
      const char *accel;
      int op;
      int mode;
   } kToggles[] = {
      {"PowerOnAction", "zeli_power-on_", "<control>b", POWER_ON, MODE_CONFIGURED},
      {"PowerOnOtherAction", "zeli_power-on_", nullptr, POWER_ON, MODE_OPPOSITE},
      {"PowerOffAction", "zeli_power-off_", "<control>e", POWER_OFF, MODE_CONFIGURED},
      {"PowerOffOtherAction", "zeli_power-off_", nullptr, POWER_OFF, MODE_OPPOSITE},
      {"PowerSuspendAction", "zeli_power-suspend_", "<control>z", SUSPEND, MODE_CONFIGURED},
      {"PowerSuspendOtherAction", "zeli_power-suspend_", nullptr, SUSPEND, MODE_OPPOSITE},
   };
   for (const auto &t : kToggles) {
      Glib::RefPtr<PowerAction> a = PowerAction::create(t.name, t.stockBase, "", "", "", "", "", "");
      // A raw pointer: the action holds this slot, a reference would keep it alive forever.
      add(a, t.accel, t.name,
          sigc::bind(sigc::mem_fun(*this, &VM::OnPowerToggled), a.operator->(), t.op, t.mode));
   }
   addPlain({"PowerResetAction", "XXX", "", "zeli_power-reset", "<control>r"},
            sigc::bind(sigc::mem_fun(*this, &VM::OnResetAction), (int)MODE_CONFIGURED));
   addPlain({"PowerResetOtherAction", "XXX", "", "zeli_power-reset", nullptr},
            sigc::bind(sigc::mem_fun(*this, &VM::OnResetAction), (int)MODE_OPPOSITE));

   Glib::RefPtr<Gtk::Action> clone = SummaryAction::create(
      "VMCloneAction", Gtk::StockID("zeli_vm_clone_new"), "Cl_one...", "Clone this virtual machine");
   clone->set_visible(false);
   add(clone, nullptr, "VMCloneAction",
       sigc::bind(sigc::mem_fun(*this, &VM::ShowCloneWizard), 0, true, sigc::slot<void>()));
   addMenu("SnapshotMenuAction", "S_napshot");
   Glib::RefPtr<Gtk::Action> manage =
      plain({"SnapshotManageAction", "Snapshot _Manager", "Manage the snapshots for this virtual machine",
             "zeli_snapshot_manager", "<control>m"});
   manage->set_visible(false);
   add(manage, "<control>m", "SnapshotManageAction", sigc::mem_fun(*this, &VM::ShowSnapshotManager));
   addMenu("SnapshotGotoMenuAction", "_Go to Snapshot");
   Glib::RefPtr<Gtk::Action> save = plain({"SnapshotSaveAction", "Ta_ke Snapshot...",
                                           "Take a new snapshot of this virtual machine",
                                           "zeli_snapshot", nullptr});
   save->set_is_important(true);
   save->property_short_label() = "Snapshot";
   add(save, nullptr, "SnapshotSaveAction", sigc::mem_fun(*this, &VM::TakeSnapshot));
   Glib::RefPtr<Gtk::Action> revert = plain({"SnapshotRevertAction", "Rever_t to Snapshot",
                                             "Revert this virtual machine to its parent snapshot",
                                             "zeli_revert", nullptr});
   revert->set_is_important(true);
   revert->property_short_label() = "Revert";
   add(revert, nullptr, "SnapshotRevertAction",
       sigc::bind(sigc::mem_fun(*this, &VM::RevertToSnapshot), nullptr, sigc::slot<void>(),
                  cui::ErrorSlot()));
   addPlain({"SnapshotRemoveAction", "R_emove Snapshot...", "Remove the current snapshot",
             Gtk::Stock::REMOVE.id, nullptr},
            sigc::mem_fun(*this, &VM::RemoveSnapshot));
   Glib::RefPtr<Gtk::Action> fork = plain({"VMForkAction", "_Fork", "Fork this virtual machine", nullptr, nullptr});
   fork->property_short_label() = "Fork";
   fork->set_visible(Preference_GetBool(FALSE, "vmfork.enable") != FALSE);
   add(fork, nullptr, "VMForkAction", sigc::mem_fun(*this, &VM::Fork));
   // The paths as they are when the action fires.
   addPlain({"HelpLogAction", "Open _Log File", "DEVEL: Open the log file", nullptr, nullptr},
            [this] { OpenInEditor(GetLogFileName()); });
   addPlain({"HelpConfigAction", "Open Config _File", "DEVEL: Open the config file", nullptr, nullptr},
            [this] { OpenInEditor(GetCfgPath()); });

   stateChangedSignal.connect(sigc::mem_fun(*this, &VM::UpdateActions));
}

} // namespace ui
