/*
 * What the VM's actions show: sensitivity, visibility and icons from the
 * model's conditions, and the power actions' states and texts from the
 * power types configured in the VM.  Everything is read first and applied
 * after, so a read that fails (a lost connection, odd values from the
 * host) leaves every action as it was.
 */
#include "zeliLinux/views/vm.h"

#include <stdlib.h>

#include <algorithm>

#include "cui/prefs.h"
#include "cui/snapshotTree.h"
#include "user/log.h"
#include "zeliLinux/views/powerAction.h"

namespace ui {

namespace {

/* The version from which the snapshot and clone commands work. */
const int kMinSnapshotCfgVersion = (int)strtol("8", nullptr, 10);

/* The soft and the hard texts of one operation's action pair. */
struct PowerTexts {
   // The first word of a name is the action it labels, the second the type configured in the VM.
   // With power on configured soft, the soft action reads softSoft, "Start U_p Guest", and the
   // hard one hardSoft, "Pow_er On".
   const char *softSoft, *softHard;   /* the soft action's label: configured soft / configured hard */
   const char *hardSoft, *hardHard;   /* the hard action's label, likewise */
   const char *softProgress, *softCurrent, *softShort;
   const char *hardProgress, *hardCurrent, *hardShort;
};

// The plain and the other action sit side by side, so the two labels used together need different
// mnemonics: P with E when soft is configured, P with E again when hard is.
const PowerTexts kPowerOn = {"Start U_p Guest", "Start Up Gu_est", "Pow_er On", "_Power On",
                             "Starting Up Guest...", "Powered On", "Start Up",
                             "Powering On...", "Powered On", "Power On"};
// Replaces kPowerOn while the VM is suspending or suspended.
const PowerTexts kResume = {"Resume Guest (_P)", "R_esume Guest", "R_esume", "Resume (_P)",
                            "XXX", "XXX", "Resume", "XXX", "XXX", "Resume"};
const PowerTexts kPowerOff = {"Shut Do_wn Guest", "Shut D_own Guest", "Power _Off", "Po_wer Off",
                              "Shutting Down Guest...", "Powered Off", "Shut Down",
                              "Powering Off...", "Powered Off", "Power Off"};
const PowerTexts kSuspend = {"_Suspend Guest", "Suspen_d Guest", "Suspen_d", "_Suspend",
                             "Suspending Guest...", "Suspended", "Suspend",
                             "Suspending...", "Suspended", "Suspend"};
// The first index is the action (0 soft, 1 hard), the second the configured type (0 soft, 1 hard).
const char *const kResetLabels[2][2] = {{"_Restart Guest", "Restar_t Guest"}, {"Rese_t", "_Reset"}};

/* Sets only what changes: every change notifies each menu item and tool button of the action. */
void SetSensitive(const Glib::RefPtr<Gtk::Action> &a, bool on)
{
   if (a->get_sensitive() != on) {
      a->set_sensitive(on);
   }
}

void SetVisible(const Glib::RefPtr<Gtk::Action> &a, bool on)
{
   if (a->get_visible() != on) {
      a->set_visible(on);
   }
}

// The id is compared by its text, so setting the same icon again causes no notification.
void SetStock(const Glib::RefPtr<Gtk::Action> &a, const char *id)
{
   if (Gtk::StockID(a->property_stock_id().get_value()).get_string() != id) {
      a->property_stock_id() = Gtk::StockID(id);
   }
}

// The proxy is taken by value, but assigning to it writes to the action's property, not to a local
// copy.
void SetText(Glib::PropertyProxy<Glib::ustring> p, const Glib::ustring &text)
{
   if (p.get_value() != text) {
      p = text;
   }
}

} // namespace

// Fills m from the model within one try, then applies it. New conditions belong in the reading
// part: a read placed among the setters could throw with half of the actions changed.
void VM::UpdateActions()
{
   // Starts all false, which is what the snapshot fields keep when the configuration is too old to
   // be asked about them.
   struct {
      bool installTools, upgrade, canDelete, unregister, grab, linkedClone;
      bool screenAllowed, captureScreen, startMovie, movieAllowed, movieRunning;
      bool console, cad, removable, users;
      bool cfgOK, hasSnapshot, statusBusy, canClone, canSnapshot, protectedSnapshot;
      bool poweredOn, undopointDisabled, cfgOld;
   } m = {};
   try {
      m.installTools = CanInstallTools();
      m.upgrade = CanUpgradeHardware();
      m.canDelete = CanDelete();
      m.unregister = CanUnregister();
      m.grab = CanGrabInput();
      m.linkedClone = IsLinkedClone();
      cui::Prefs *prefs = cui::GetPrefs();
      m.screenAllowed = prefs->GetAllowScreenCapture();
      m.captureScreen = CanCaptureScreen();
      m.startMovie = CanStartMovieCapture();
      m.movieAllowed = prefs->GetAllowMovieCapture();
      m.movieRunning = IsMovieCaptureActive();
      m.console = CanUseConsole();
      m.cad = CanSendCtrlAltDel();
      m.removable = CanUseRemovableDevices();
      m.users = CanShowConnectedUsers();

      cui::SnapshotTree *tree = GetSnapshotTree();
      // Version 7 gives false and version 8 gives true; the reads in the block below depend on it.
      m.cfgOK = GetCfgVersion() >= kMinSnapshotCfgVersion;
      m.statusBusy = IsBusy(BUSY_STATUS | BUSY_NONE);
      m.cfgOld = IsCfgVersionOld();
      // Every row that reads these also needs the version: an old VM is not asked.
      if (m.cfgOK) {
         // An undo point, or a current snapshot of a VM that keeps them in files.
         m.hasSnapshot = tree->HasCheckpointItems() || tree->HasCurrentSnapshot();
         m.canClone = CanClone(0, CLONE_FULL, nullptr);
         m.canSnapshot = CanTakeSnapshot(nullptr);
         m.protectedSnapshot = tree->IsProtected();
         m.poweredOn = GetExecState() == POWERED_ON;
         m.undopointDisabled = IsUndopointDisabled();
      }
   } catch (const cui::Error &e) {
      // Returns before any setter, and before UpdatePowerActions, so the power actions keep their
      // state as well.
      Warning("VM %s: the actions keep their state, the model cannot be read: %s\n",
              GetPath().c_str(), e.what());
      return;
   }

   SetSensitive(GetVMAction("VMInstallToolsAction"), m.installTools);
   SetSensitive(GetVMAction("VMUpgradeHardwareAction"), m.upgrade);
   SetSensitive(GetVMAction("VMDeleteAction"), m.canDelete);
   SetSensitive(GetVMAction("VMUnregisterAction"), m.unregister);
   SetSensitive(GetVMAction("VMGrabInputAction"), m.grab);
   // Only the icon differs for a linked clone; the settings action itself stays as it is.
   SetStock(GetVMAction("VMSettingsAction"), m.linkedClone ? "zeli_vm_clone_settings" : "zeli_vm_settings");
   Glib::RefPtr<Gtk::Action> a = GetVMAction("VMScreenshotAction");
   SetVisible(a, m.screenAllowed);
   SetSensitive(a, m.captureScreen);
   a = GetVMAction("VMStartMovieCaptureAction");
   SetSensitive(a, m.startMovie);
   // Start and stop share one place: at most one of them is visible, and neither is when the
   // preference forbids movie capture.
   SetVisible(a, m.movieAllowed && !m.movieRunning);
   SetVisible(GetVMAction("VMStopMovieCaptureAction"), m.movieAllowed && m.movieRunning);
   SetSensitive(GetVMAction("ViewFullscreenAction"), m.console);
   SetSensitive(GetVMAction("VMSendCADAction"), m.cad);
   SetSensitive(GetVMAction("VMRemovableDevsAction"), m.removable);
   SetSensitive(GetVMAction("VMConnectedUsersAction"), m.users);
   SetSensitive(GetVMAction("VMCloneAction"), m.cfgOK && m.canClone);
   // For an old VM protectedSnapshot is false because it was never read, so its negation alone
   // would pass; cfgOK has to be part of the test.
   SetSensitive(GetVMAction("SnapshotSaveAction"),
                !m.statusBusy && m.cfgOK && m.canSnapshot && !m.protectedSnapshot);
   SetSensitive(GetVMAction("SnapshotRevertAction"), !m.statusBusy && m.cfgOK && m.hasSnapshot);
   // Needs the VM not powered on, the rule CanRemoveSnapshots applies as well.
   SetSensitive(GetVMAction("SnapshotRemoveAction"),
                !m.statusBusy && m.cfgOK && m.hasSnapshot && !m.poweredOn && !m.protectedSnapshot);
   // undopointDisabled also stays false when it was not read, so cfgOK is needed here too. A busy
   // status does not disable this action by itself.
   SetSensitive(GetVMAction("SnapshotManageAction"), m.cfgOK && !m.undopointDisabled);
   // Fork is the one snapshot command here that needs a running VM, the opposite of removal.
   SetSensitive(GetVMAction("VMForkAction"), !m.statusBusy && m.cfgOK && m.canSnapshot && m.poweredOn);
   SetSensitive(GetVMAction("SnapshotMenuAction"), m.cfgOK && !m.cfgOld);
   const Glib::RefPtr<Gtk::ActionGroup> &snapshots = GetActionGroups()[SNAPSHOT_GROUP];
   // Equal values mean the group is wrong: sensitive (true) while busy (true), or insensitive
   // while idle. Only then is it set, which avoids a needless notification to its actions.
   if (snapshots->get_sensitive() == m.statusBusy) {
      snapshots->set_sensitive(!m.statusBusy);
   }

   // Comes last and reads the model in a try of its own, so a failure there leaves what was
   // applied above in place.
   UpdatePowerActions();
}

// Compares the soft flags from index 0 up to and including RESET. An operation numbered above
// RESET would not be compared, and a change in its type would go unnoticed.
bool VM::PowerInputs::operator==(const PowerInputs &o) const
{
   return on == o.on && off == o.off && suspend == o.suspend && canReset == o.canReset &&
          std::equal(soft, soft + RESET + 1, o.soft);
}

// Gathers the states, configured types and tooltips first and touches the actions only when all of
// them are read. Nothing is done when the inputs equal those last shown, unless powerShown was
// cleared to force a refresh, as OnPowerToggled does.
void VM::UpdatePowerActions()
{
   struct Pair {
      const char *plain, *other;
      int op;
      int state;
      bool soft;
      const PowerTexts *texts;
      std::string tooltip;
   };
   Pair pairs[3] = {
      {"PowerOnAction", "PowerOnOtherAction", POWER_ON, 0, false, &kPowerOn, ""},
      {"PowerOffAction", "PowerOffOtherAction", POWER_OFF, 0, false, &kPowerOff, ""},
      {"PowerSuspendAction", "PowerSuspendOtherAction", SUSPEND, 0, false, &kSuspend, ""},
   };
   // Starts from the last inputs so that the soft flags already read carry over; the four values
   // below are taken afresh on each call.
   PowerInputs now = powerInputs;
   now.on = GetPowerOnState();
   now.off = GetPowerOffState();
   now.suspend = GetSuspendState();
   now.canReset = CanReset();
   bool resetSoft, canReset;
   std::string resetTooltip;
   try {
      // The configured types are read only while powerTypesRead is false. If one of these reads
      // throws, powerInputs is untouched and the flag stays false, so the next update reads them
      // all again.
      if (!powerTypesRead) {
         for (int op : {POWER_ON, POWER_OFF, SUSPEND, RESET}) {
            now.soft[op] = IsSoftPowerType(op);
         }
      }
      // Returns before the tooltips are asked for, so an update that changes nothing costs no more
      // than reading the inputs.
      if (powerShown && powerTypesRead && now == powerInputs) {
         return;
      }
      pairs[0].state = now.on;
      pairs[1].state = now.off;
      pairs[2].state = now.suspend;
      for (Pair &p : pairs) {
         p.soft = now.soft[p.op];
      }
      // Suspending or suspended: power on resumes.
      if (pairs[2].state == BUTTON_PENDING || pairs[2].state == BUTTON_CURRENT) {
         // Only the texts change. The entry keeps op POWER_ON, so whether resume counts as soft
         // follows the configured power on type.
         pairs[0].texts = &kResume;
      }
      pairs[0].tooltip = cui::GetVMPowerOnTooltip(this);
      pairs[1].tooltip = cui::GetVMPowerOffTooltip(this);
      pairs[2].tooltip = cui::GetVMSuspendTooltip(this);
      resetSoft = now.soft[RESET];
      resetTooltip = cui::GetVMResetTooltip(this);
      canReset = now.canReset;
   } catch (const cui::Error &e) {
      Warning("VM %s: the power actions keep their state, the model cannot be read: %s\n",
              GetPath().c_str(), e.what());
      return;
   }
   // Recorded only after every read has succeeded; recording earlier would make the next call take
   // a failed update for one already shown.
   powerInputs = now;
   powerTypesRead = true;
   powerShown = true;

   // The toggles' activations meanwhile are the updates' own, not the user's.
   updating = true;
   const Glib::RefPtr<Gtk::ActionGroup> &g = GetActionGroups()[VM_GROUP];
   for (const Pair &p : pairs) {
      // The cast is not checked at run time, so whatever adds actions under these names must
      // create them as PowerAction.
      Glib::RefPtr<PowerAction> plain = Glib::RefPtr<PowerAction>::cast_static(g->get_action(p.plain));
      Glib::RefPtr<PowerAction> other = Glib::RefPtr<PowerAction>::cast_static(g->get_action(p.other));
      // Both actions of a pair show the same state: the VM is on or off whichever kind of
      // operation brought it there.
      plain->SetState(p.state);
      other->SetState(p.state);
      // The plain action always does the configured kind, and carries the first mnemonic.
      const Glib::RefPtr<PowerAction> &softAction = p.soft ? plain : other;
      // With power off configured hard, plain is the hard action and reads "Po_wer Off", while
      // other is the soft one and reads "Shut D_own Guest".
      const Glib::RefPtr<PowerAction> &hardAction = p.soft ? other : plain;
      const PowerTexts &t = *p.texts;
      const char *softLabel = p.soft ? t.softSoft : t.softHard;
      const char *hardLabel = p.soft ? t.hardSoft : t.hardHard;
      softAction->SetLabels(p.tooltip, softLabel, softLabel, t.softProgress, t.softCurrent, t.softShort);
      hardAction->SetLabels(p.tooltip, hardLabel, hardLabel, t.hardProgress, t.hardCurrent, t.hardShort);
   }
   // Reset has no state to show, so these are ordinary actions whose properties are set one by one
   // instead of through SetLabels.
   Glib::RefPtr<Gtk::Action> resetPlain = g->get_action("PowerResetAction");
   Glib::RefPtr<Gtk::Action> resetOther = g->get_action("PowerResetOtherAction");
   const Glib::RefPtr<Gtk::Action> &softReset = resetSoft ? resetPlain : resetOther;
   const Glib::RefPtr<Gtk::Action> &hardReset = resetSoft ? resetOther : resetPlain;
   // Soft configured gives 0: the plain action reads "_Restart Guest" and the other "Rese_t". Hard
   // gives 1: the plain one reads "_Reset" and the other "Restar_t Guest".
   int kind = resetSoft ? 0 : 1;
   SetText(softReset->property_label(), kResetLabels[0][kind]);
   SetText(hardReset->property_label(), kResetLabels[1][kind]);
   SetText(softReset->property_short_label(), "Restart");
   SetText(hardReset->property_short_label(), "Reset");
   for (const Glib::RefPtr<Gtk::Action> &r : {resetPlain, resetOther}) {
      SetText(r->property_tooltip(), resetTooltip);
      SetSensitive(r, canReset);
   }
   // From here on a toggle counts as the user's again; while the flag is set, OnPowerToggled
   // returns without starting an operation.
   updating = false;
}

} // namespace ui
