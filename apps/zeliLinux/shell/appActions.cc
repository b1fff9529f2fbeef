/*
 * The application's action group, "App Actions": one action for every
 * name the layouts use that the application owns.  Some do the
 * application's work; the others are insensitive or hidden fallbacks for
 * names that the current tab's, host's or favourites list's groups supply
 * again with their real behaviour.  Those groups sit in front of this one
 * in the UI manager, so their actions win while they are inserted.
 */
#include "zeliLinux/shell/app.h"

#include "cui/localHost.h"
#include "cui/vm.h"
#include "dict/preference.h"
#include "misc/product.h"
#include "tarnxx/tarn.h"
#include "user/log.h"
#include "view/actionGroup.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/summaryAction.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

/* What an action starts as, beyond its label, icon and tooltip. */
enum {
   // These are bits, so one action can take several of them joined with |. A bit that is left out
   // leaves the action with GTK's default: sensitive, visible, hidden when its submenu is empty,
   // and not important.
   INSENSITIVE = 1 << 0,
   HIDDEN = 1 << 1,
   // GTK hides the menu item of an action whose submenu has no entries. This bit turns that off,
   // so the item keeps its place while its submenu is still unfilled.
   SHOWN_WHEN_EMPTY = 1 << 2,
   // In the toolbar style that puts text beside the icons, GTK draws labels only for important
   // actions, so this bit decides which buttons carry text there.
   IMPORTANT = 1 << 3,
};

// Applies the start bits to an action that already exists. It works in one direction only: a
// missing bit or a null shortLabel leaves the property untouched and never resets it. Without a
// short label of its own, GTK falls back to the full label on toolbar items.
void Dress(const Glib::RefPtr<Gtk::Action> &action, unsigned state,
           const char *shortLabel = nullptr)
{
   if (state & INSENSITIVE) {
      action->set_sensitive(false);
   }
   if (state & HIDDEN) {
      action->set_visible(false);
   }
   if (state & SHOWN_WHEN_EMPTY) {
      action->property_hide_if_empty() = false;
   }
   if (state & IMPORTANT) {
      action->property_is_important() = true;
   }
   if (shortLabel != nullptr) {
      action->property_short_label() = shortLabel;
   }
}

/* A plain action; stock may be empty, tooltip null for none. */
Glib::RefPtr<Gtk::Action> Plain(const char *name, const char *stock, const char *label,
                                const char *tooltip, unsigned state = 0,
                                const char *shortLabel = nullptr)
{
   // A null label and an empty one mean different things: null asks for the stock item's label,
   // while "" is taken as it stands. The stock name must never be null, because its first
   // character is read to choose between the two create() forms.
   Glib::RefPtr<Gtk::Action> a;
   if (stock[0] != '\0') {
      a = Gtk::Action::create(name, Gtk::StockID(stock), label != nullptr ? label : "",
                              tooltip != nullptr ? tooltip : "");
   } else {
      a = Gtk::Action::create(name, label != nullptr ? label : "",
                              tooltip != nullptr ? tooltip : "");
   }
   if (label == nullptr) {
      // The stock item's own label.
      a->property_label() = Glib::ustring();
      Gtk::StockItem item;
      // If the stock item is not registered the lookup fails and the label simply stays empty.
      // "gtk-quit" with a null label, for instance, ends up with GTK's own translated label,
      // mnemonic included.
      if (Gtk::Stock::lookup(Gtk::StockID(stock), item)) {
         a->property_label() = item.get_label();
      }
   }
   if (tooltip == nullptr) {
      a->property_tooltip() = Glib::ustring();
   }
   Dress(a, state, shortLabel);
   return a;
}

// The label is passed straight on, so unlike in Plain it must not be null. Each toggle starts off,
// and no saved preference is read here; whoever applies the preferences has to set the real state
// afterwards.
Glib::RefPtr<Gtk::ToggleAction> Toggle(const char *name, const char *stock, const char *label,
                                       const char *tooltip)
{
   Glib::RefPtr<Gtk::ToggleAction> a;
   if (stock[0] != '\0') {
      a = Gtk::ToggleAction::create(name, Gtk::StockID(stock), label,
                                    tooltip != nullptr ? tooltip : "", false);
   } else {
      a = Gtk::ToggleAction::create(name, label, tooltip != nullptr ? tooltip : "", false);
   }
   return a;
}

// The short label goes in through create(), which is why Dress is called without one; null becomes
// an empty string. The tooltip is a std::string because the callers pass the result of the tooltip
// functions directly.
Glib::RefPtr<PowerAction> Power(const char *name, const char *iconPrefix,
                                const std::string &tooltip, const char *label,
                                const char *shortLabel, unsigned state = 0)
{
   Glib::RefPtr<PowerAction> a = PowerAction::create(name, iconPrefix, tooltip, label, "", "", "",
                                                     shortLabel != nullptr ? shortLabel : "");
   // This is the power action's own state and has nothing to do with the start bits in the state
   // parameter, which go to Dress on the next line.
   a->SetState(0);
   Dress(a, state);
   return a;
}

} // namespace

// Builds the part of the group that the window needs at once, inserts the group into the UI
// manager, then prepares the three toolbars' item groups. prefs and uiManager must already be set.
// It has to run before CreateMenuActions, which adds to the group made here.
void App::CreateActions()
{
   // The assignment yields the member itself, so g is another name for actionGroup and not a
   // second reference to count.
   const Glib::RefPtr<view::ActionGroup> &g = actionGroup = view::ActionGroup::create("App Actions", 3);
   // Console mode changes nothing here but the label of the side panel's toggle.
   bool console = prefs->IsConsoleMode();
   // The toggles write their preference with their own new state.
   auto toggleWrites = [this](const Glib::RefPtr<Gtk::ToggleAction> &t,
                              void (cui::Prefs::*set)(bool), cui::Prefs *p) {
      // The handler is attached to the very action it reads, so it keeps a plain pointer. A
      // counted reference held there would make the action keep itself alive.
      Gtk::ToggleAction *raw = t.operator->();
      return [this, raw, set, p] {
         // Setting a toggle from the preferences also runs its handler. While applyingPrefs is set
         // that change came from the preferences, so writing it back would be a needless round
         // trip and could start another round of updates.
         if (!applyingPrefs) {
            (p->*set)(raw->get_active());
         }
      };
   };
   // The window's bars' actions and those its state follows from the start;
   // the rest, the menus' and the accelerators' alone, are made with the
   // menus once the window is shown (CreateMenuActions).
   g->add(Plain("FileMenuAction", "", "_File", "File Menu"));
   // Both nulls are deliberate: the label comes from the stock item and there is no tooltip. The
   // action is kept in a member so that it can be reached later without looking it up by name.
   quitAction = Plain("FileQuitAction", "gtk-quit", nullptr, nullptr);
   g->add(quitAction, sigc::mem_fun(*this, &App::OnQuit));
   g->add(Plain("EditMenuAction", "", "_Edit", "Edit Menu"));
   g->add(Plain("ViewMenuAction", "", "_View", "View Menu"));
   // WMRestore, made in CreateMenuActions, works by switching this toggle off, so the member must
   // be set before that action can be used.
   quickSwitchAction = Toggle("ViewQuickSwitchAction", "zeli_quickswitch", "_Quick Switch",
                              "Enter Quick Switch mode");
   g->add(quickSwitchAction, Gtk::AccelKey("F11"),
          sigc::mem_fun(*this, &App::OnToggleQuickSwitch));
   autoFitWindowAction = Toggle("AutoFitWindowAction", "", "Autofit _Window", nullptr);
   // When the user ticks the item, the handler reads get_active() as true and calls
   // SetAutoFitWindowToGuest(true); unticking it passes false. The other toggles made with
   // toggleWrites follow the same path with their own setter.
   g->add(autoFitWindowAction,
          toggleWrites(autoFitWindowAction, &cui::Prefs::SetAutoFitWindowToGuest, prefs));
   autoFitGuestAction = Toggle("AutoFitGuestAction", "", "Autofit _Guest", nullptr);
   g->add(autoFitGuestAction,
          toggleWrites(autoFitGuestAction, &cui::Prefs::SetAutoFitGuestToWindow, prefs));
   fitWindowAction = Plain("FitWindowAction", "", "Fit W_indow Now", nullptr);
   g->add(fitWindowAction, sigc::mem_fun(*this, &App::OnFitWindow));
   // Only the label depends on the mode; the action name, key and handler are shared. The handler
   // is an App method and not toggleWrites, so what is done with the new state is decided in
   // OnToggleSidePanel.
   favouritesAction = Toggle("ViewFavouritesAction", "zeli_sidebar",
                             console ? "I_nventory" : "Fav_orites", "Show the sidebar");
   g->add(favouritesAction, Gtk::AccelKey("F9"), sigc::mem_fun(*this, &App::OnToggleSidePanel));
   // Index 0 is Power, 1 is Snapshot and 2 is View. The table below, toolbarGroups and the index
   // given to SetToolbarVisible all use this order, so a new or moved toolbar must be changed in
   // all of them together.
   toolbarToggles.resize(3);
   static const struct {
      const char *name, *label, *tooltip;
   } toolbars[] = {
      {"ViewToolbarPowerAction", "_Power", "Change the visibility of the Power toolbar"},
      {"ViewToolbarSnapshotAction", "_Snapshot", "Change the visibility of the Snapshot toolbar"},
      {"ViewToolbarViewAction", "_View", "Change the visibility of the View toolbar"},
   };
   for (int i = 0; i < 3; i++) {
      Glib::RefPtr<Gtk::ToggleAction> t = Toggle(toolbars[i].name, "", toolbars[i].label,
                                                 toolbars[i].tooltip);
      toolbarToggles[i] = t;
      // toggleWrites does not fit here because SetToolbarVisible takes an index as well as the
      // state. The handler copies i, so each keeps its own number after the loop ends: unticking
      // Snapshot calls SetToolbarVisible(1, false).
      Gtk::ToggleAction *raw = t.operator->();
      Prefs *p = prefs;
      g->add(t, [this, raw, p, i] {
         if (!applyingPrefs) {
            p->SetToolbarVisible(i, raw->get_active());
         }
      });
   }
   statusbarAction = Toggle("ViewStatusbarAction", "", "_Status Bar", nullptr);
   g->add(statusbarAction, toggleWrites(statusbarAction, &cui::Prefs::SetStatusBar, prefs));
   vmTabsAction = Toggle("ViewVMTabsAction", "", "Ta_bs",
                         "Change the visibility of the virtual machine tabs");
   g->add(vmTabsAction, toggleWrites(vmTabsAction, &cui::Prefs::SetTabs, prefs));
   // The handler is connected although the action starts hidden, so making it visible is all that
   // is needed to bring it into use.
   tarnViewerAction = Plain("ViewTARNViewerAction", "", "TA_RN Viewer (debug only)", nullptr,
                            HIDDEN);
   g->add(tarnViewerAction, sigc::mem_fun(*this, &App::OnTarnViewer));
   // The console's bar layout names it from the start.
   g->add(Plain("HostMenuAction", "", "H_ost", "Host Menu"));
   g->add(Plain("VMMenuAction", "", "V_M", nullptr));
   // The only one of the menu titles made here that starts hidden.
   g->add(Plain("TeamMenuAction", "", "_Team", nullptr, HIDDEN));
   g->add(Plain("HelpMenuAction", "", "_Help", nullptr));
   enableAllHintsAction = Plain("EnableAllHintsAction", "", "_Enable All Hints", nullptr);
   // Bound to the preferences object itself and not to App, unlike most handlers here, so it runs
   // without looking at applyingPrefs.
   g->add(enableAllHintsAction, sigc::mem_fun(*prefs, &cui::Prefs::EnableAllHints));
   showEnabledHintsAction = Toggle("ShowEnabledHintsAction", "", "_Show Enabled Hints", nullptr);
   g->add(showEnabledHintsAction,
          toggleWrites(showEnabledHintsAction, &cui::Prefs::SetShowHints, prefs));

   // The group goes in before it is complete: CreateMenuActions later adds the remaining actions
   // to this same group, so it need not be inserted again.
   g->InsertInto(uiManager);

   toolbarGroups.assign(3, Glib::RefPtr<view::UIGroup>());
   // Both names refer to one object. Items added through defaultPowerGroup are therefore the Power
   // toolbar's items too, and the separate name still reaches the default set if slot 0 is given
   // another group.
   defaultPowerGroup = toolbarGroups[0] = view::UIGroup::create();
   static const char *const powerItems[][2] = {{"PowerOff", "PowerOffAction"},
                                               {"PowerSuspend", "PowerSuspendAction"},
                                               {"PowerOn", "PowerOnAction"},
                                               {"PowerReset", "PowerResetAction"}};
   // Each pair is an item name and the action it shows: the first puts an item PowerOff, driven by
   // PowerOffAction, under the toolbar's power placeholder. The actions are given by name only,
   // since they are not made until CreateMenuActions runs.
   for (const auto &item : powerItems) {
      defaultPowerGroup->AddUI("/toolbar/PowerPlaceholder/", item[0], item[1]);
   }
   toolbarGroups[1] = view::UIGroup::create();
   static const char *const snapshotItems[][2] = {{"SnapshotSave", "SnapshotSaveAction"},
                                                  {"SnapshotRevert", "SnapshotRevertAction"},
                                                  {"SnapshotManage", "SnapshotManageAction"}};
   for (const auto &item : snapshotItems) {
      toolbarGroups[1]->AddUI("/toolbar/SnapshotPlaceholder/", item[0], item[1]);
   }
   // The groups are only filled in this method, not inserted into the UI manager. Quick Switch
   // already has its action at this point, while ViewFullscreenAction comes with the menus.
   toolbarGroups[2] = view::UIGroup::create();
   toolbarGroups[2]->AddUI("/toolbar/ViewPlaceholder/", "ViewQuickSwitch",
                           "ViewQuickSwitchAction", Gtk::UI_MANAGER_AUTO, true);
   toolbarGroups[2]->AddUI("/toolbar/ViewPlaceholder/", "ViewFullscreen", "ViewFullscreenAction",
                           Gtk::UI_MANAGER_AUTO, true);
}

// Fills the group that CreateActions made, so that must have run first. Call it once only: action
// names have to be unique within a group. An action added without a handler does nothing by itself
// and merely holds its name, label and key until another group supplies the same name.
void App::CreateMenuActions()
{
   const Glib::RefPtr<view::ActionGroup> &g = actionGroup;
   // File menu and new objects.
   g->add(Plain("FileNewMenuAction", "", "_New", "File New Menu"));
   g->add(Plain("NewMenuAction", "", "New", "XXX"));
   g->add(Plain("NewVMAction", "zeli_vm_new", "_Virtual Machine...", "XXX", INSENSITIVE, "New"),
          Gtk::AccelKey("<control>n"));
   // NewVMAction above has the key but no handler; this one has a handler but no key. It still
   // starts insensitive, so OnNewVM(true) cannot be reached from it until something makes it
   // sensitive.
   g->add(Plain("ListNewVMAction", "zeli_vm_new", "_Virtual Machine...",
                "Create a new Virtual Machine", INSENSITIVE),
          sigc::bind(sigc::mem_fun(*this, &App::OnNewVM), true));
   g->add(Plain("NewTeamAction", "zeli_team_new", "_Team...", "XXX", INSENSITIVE | HIDDEN,
                "New Team"),
          Gtk::AccelKey("<control><shift>n"));
   g->add(Plain("ListNewTeamAction", "zeli_team_new", "_Team...", "Create a new Team",
                INSENSITIVE | HIDDEN),
          sigc::bind(sigc::mem_fun(*this, &App::OnNewTeam), true));
   // The empty key is deliberate. GTK's stock item gtk-new brings Control+N with it, and
   // NewVMAction already uses that key, so leaving the argument out could give two actions the
   // same accelerator.
   g->add(Plain("FileNewWindowAction", "gtk-new", "_Window", "Open a new window"),
          Gtk::AccelKey(""), sigc::mem_fun(*this, &App::OnNewWindow));
   g->add(Plain("OpenAction", "gtk-open", "_Open...", "XXX", INSENSITIVE, "Open"));
   g->add(Plain("FileCloseTabAction", "gtk-close", "_Close", "XXX", INSENSITIVE),
          Gtk::AccelKey("<control>w"));
   g->add(Plain("VMDeleteAction", "gtk-delete", "_Delete from Disk", "XXX", INSENSITIVE));
   g->add(Plain("TeamDeleteAction", "gtk-delete", "_Delete from Disk", "XXX",
                INSENSITIVE | HIDDEN));

   // Edit menu.
   g->add(Plain("EditCutAction", "gtk-cut", nullptr, nullptr), sigc::mem_fun(*this, &App::OnCut));
   g->add(Plain("EditCopyAction", "gtk-copy", nullptr, nullptr),
          sigc::mem_fun(*this, &App::OnCopy));
   g->add(Plain("EditPasteAction", "gtk-paste", nullptr, nullptr),
          sigc::mem_fun(*this, &App::OnPaste));
   g->add(Plain("EditPreferencesAction", "gtk-preferences", "P_references", nullptr),
          Gtk::AccelKey("<control>p"), sigc::mem_fun(*this, &App::OnPreferences));
   g->add(Plain("NetConfigAction", "zeli_dev_nic", "_Network Configuration", nullptr, HIDDEN),
          Gtk::AccelKey("<control>t"), sigc::mem_fun(*this, &App::OnNetConfig));

   // View menu.
   g->add(Plain("ViewFullscreenAction", "zeli_fullscreen", "_Full Screen",
                "Enter Fullscreen mode", INSENSITIVE),
          Gtk::AccelKey("<control><alt>Return"));
   // Its submenu may have no entries at first; without the bit GTK would drop the whole item from
   // the View menu.
   g->add(Plain("CurrentViewAction", "", "Current _View", nullptr, SHOWN_WHEN_EMPTY));
   g->add(Plain("FitGuestAction", "", "Fit G_uest Now", nullptr, INSENSITIVE));
   g->add(Plain("ViewGoHomeAction", "gtk-home", "Go to _Home Tab", "Switch to the home tab"),
          Gtk::AccelKey("<alt>Home"), sigc::mem_fun(*this, &App::OnGoHome));

   g->add(Plain("ToolbarMenuAction", "", "_Toolbars", "Change the configuration of the toolbar"));
   // Passing the same group to each create() call ties the radios together, so choosing one clears
   // the others. The actions keep their membership after this local variable is gone.
   Gtk::RadioAction::Group styles;
   static const struct {
      const char *name, *label, *tooltip;
      // Values 0 to 3 equal GTK's own toolbar styles: icons, text, both, and both side by side. 4
      // lies outside that range and marks the desktop's default, so it must not be handed to GTK
      // as a style.
      int value;
   } radios[] = {
      {"ToolbarStyleDefaultAction", "_Desktop Style",
       "Set the toolbar to follow the desktop's default style", 4},
      {"ToolbarStyleIconsAction", "_Icons Only", "Set the toolbar to show icons only", 0},
      {"ToolbarStyleTextAction", "_Text Only", "Set the toolbar to show text only", 1},
      {"ToolbarStyleBothAction", "Icons _and Text", "Set the toolbar to show icons and text", 2},
      {"ToolbarStyleSelectiveAction", "Selective Text _Beside Icons",
       "Set the toolbar to show icons and selective text", 3},
   };
   for (const auto &r : radios) {
      Glib::RefPtr<Gtk::RadioAction> a = Gtk::RadioAction::create(styles, r.name, r.label,
                                                                  r.tooltip);
      // The value gives each radio its number from the table, and the action itself is bound as
      // the argument so that the one shared handler can tell which radio it was called for.
      a->property_value() = r.value;
      g->add(a, sigc::bind(sigc::mem_fun(*this, &App::OnToolbarStyle), a));
   }

   // Host menu (its title is made with the bar's).
   g->add(SummaryAction::create("HostSwitchAction", Gtk::StockID("stock_disconnect"), "XXX",
                                "XXX"),
          Gtk::AccelKey("<control>l"),
          sigc::bind(sigc::mem_fun(*this, &App::ShowHostDialog), false, std::string()));
   g->add(Plain("HostSettingsAction", "gtk-preferences", "S_ettings", "XXX", INSENSITIVE));

   // VM menu.
   g->add(Plain("VMRemovableDevsAction", "", "_Removable Devices", nullptr, INSENSITIVE));
   // Keeps the USB entry in the menu even when there is no device to list under it.
   g->add(Plain("VMUSBAction", "zeli_dev_usb", "_USB Devices", nullptr, SHOWN_WHEN_EMPTY));
   g->add(Plain("VMInstallToolsAction", "", "_Install Qarsen Tools...", "XXX", INSENSITIVE));
   g->add(Plain("VMUpgradeHardwareAction", "zeli_upgrade_hardware", "_Upgrade Virtual Machine",
                "Upgrade this VM's virtual hardware", INSENSITIVE));
   g->add(Plain("VMConnectedUsersAction", "", "_Connected Users", "XXX", INSENSITIVE));
   g->add(Plain("VMSendCADAction", "", "Send Ctr_l+Alt+Del", "XXX", INSENSITIVE));
   g->add(Plain("VMGrabInputAction", "", "_Grab Input", "XXX", INSENSITIVE),
          Gtk::AccelKey("<control>g"));
   // With capture allowed the bits are 1, insensitive but visible; otherwise they are 1 | 2 = 3,
   // hidden as well. The preference is read once, when the menus are made, so this line does not
   // follow a later change. Movie capture below works the same way.
   g->add(Plain("VMScreenshotAction", "", "C_apture Screen...", "XXX",
                INSENSITIVE | (prefs->GetAllowScreenCapture() ? 0 : HIDDEN)));
   g->add(Plain("VMStartMovieCaptureAction", "zeli_movie", "Capture Mo_vie...", "XXX",
                INSENSITIVE | (prefs->GetAllowMovieCapture() ? 0 : HIDDEN)));
   g->add(Plain("VMStopMovieCaptureAction", "zeli_movie_recording", "S_top Movie Capture", "XXX",
                HIDDEN));
   // This and its counterpart below start sensitive and have handlers of their own, unlike most of
   // the VM menu around them.
   g->add(Plain("AddFavouritesAction", "gtk-add", "Add to _Favorites",
                "Add this object to favorites"),
          sigc::mem_fun(*this, &App::OnAddFavourites));
   g->add(Plain("RemoveFavouritesAction", "gtk-remove", "Remove from _Favorites",
                "Remove this object from favorites"),
          sigc::mem_fun(*this, &App::OnRemoveFavourites));
   g->add(Plain("VMUnregisterAction", "gtk-remove", "Re_move from Inventory", "XXX",
                INSENSITIVE));
   g->add(Plain("VMCloneAction", "zeli_vm_clone_new", "Cl_one...", "XXX", INSENSITIVE | HIDDEN));
   g->add(Plain("VMSettingsAction", "zeli_vm_settings", "S_ettings", "XXX", INSENSITIVE));

   // VM power.
   g->add(Plain("PowerMenuAction", "", "_Power", nullptr, INSENSITIVE));
   // No virtual machine is chosen yet, so the tooltip is asked for with null. The icon argument is
   // only a prefix, hence the trailing underscore. No start bits are passed; the action's initial
   // condition is left to the SetState(0) in Power.
   g->add(Power("PowerOnAction", "zeli_power-on_", cui::GetVMPowerOnTooltip(nullptr),
                "_Power On", "Power On"),
          Gtk::AccelKey("<control>b"));
   g->add(Power("PowerOffAction", "zeli_power-off_", cui::GetVMPowerOffTooltip(nullptr),
                "Po_wer Off", "Power Off"),
          Gtk::AccelKey("<control>e"));
   g->add(Power("PowerSuspendAction", "zeli_power-suspend_", cui::GetVMSuspendTooltip(nullptr),
                "_Suspend", "Suspend"),
          Gtk::AccelKey("<control>z"));
   // A plain action with a complete icon name, so no trailing underscore. The string behind
   // c_str() is a temporary that lives until the end of this whole statement, long enough for
   // Plain to copy the text into the action.
   g->add(Plain("PowerResetAction", "zeli_power-reset", "_Reset",
                cui::GetVMResetTooltip(nullptr).c_str(), INSENSITIVE),
          Gtk::AccelKey("<control>r"));
   g->add(Plain("PowerOnOtherAction", "", "Power On", "XXX", INSENSITIVE));
   g->add(Plain("PowerOffOtherAction", "", "Power Off", "XXX", INSENSITIVE));
   g->add(Plain("PowerSuspendOtherAction", "", "Suspend", "XXX", INSENSITIVE));
   g->add(Plain("PowerResetOtherAction", "", "Reset", "XXX", INSENSITIVE));

   // Team menu.
   g->add(Plain("TeamPowerMenuAction", "", "_Power", nullptr, INSENSITIVE | HIDDEN));
   // The team's power keys are the virtual machine's with Shift added, Control+Shift+B beside
   // Control+B, because both sets are in this one group and must not collide. There is no short
   // label, and the four start hidden. Reset is a PowerAction here, though it is a plain action
   // for a single machine.
   g->add(Power("TeamPowerOnAction", "zeli_power-on_", cui::GetTeamPowerOnTooltip(nullptr),
                "_Power On", nullptr, HIDDEN),
          Gtk::AccelKey("<control><shift>b"));
   g->add(Power("TeamPowerOffAction", "zeli_power-off_", cui::GetTeamPowerOffTooltip(nullptr),
                "Po_wer Off", nullptr, HIDDEN),
          Gtk::AccelKey("<control><shift>e"));
   g->add(Power("TeamSuspendAction", "zeli_power-suspend_", cui::GetTeamSuspendTooltip(nullptr),
                "_Suspend", nullptr, HIDDEN),
          Gtk::AccelKey("<control><shift>z"));
   g->add(Power("TeamResetAction", "zeli_power-reset_", cui::GetTeamResetTooltip(nullptr),
                "_Reset", nullptr, HIDDEN),
          Gtk::AccelKey("<control><shift>r"));
   // Stays in the menu, greyed out, when there is no machine to switch to.
   g->add(Plain("SwitchVMMenuAction", "", "Switch _To", nullptr,
                INSENSITIVE | SHOWN_WHEN_EMPTY));
   g->add(Plain("SwitchVMPrevAction", "gtk-go-back", "_Previous Virtual Machine", "XXX",
                INSENSITIVE),
          Gtk::AccelKey("<control>Up"));
   g->add(Plain("SwitchVMNextAction", "gtk-go-forward", "_Next Virtual Machine", "XXX",
                INSENSITIVE),
          Gtk::AccelKey("<control>Down"));
   g->add(Plain("TeamAddMenuAction", "gtk-add", "_Add", nullptr, INSENSITIVE | HIDDEN));
   g->add(Plain("TeamAddNewVMAction", "zeli_vm_new", "_New Virtual Machine...", "XXX",
                INSENSITIVE | HIDDEN));
   g->add(Plain("TeamAddVMAction", "zeli_vm_off", "_Existing Virtual Machine...", "XXX",
                INSENSITIVE | HIDDEN));
   g->add(Plain("TeamAddCloneAction", "zeli_vm_clone_new", "New _Clone of Virtual Machine...",
                "XXX", INSENSITIVE | HIDDEN));
   g->add(Plain("TeamAddLANAction", "zeli_pvn", "_LAN Segment...", "XXX", INSENSITIVE | HIDDEN));
   // The three bits add up to 1 | 2 | 4 = 7. Once the action is made visible, the third keeps the
   // item shown even if its submenu is empty.
   g->add(Plain("TeamRemoveMenuAction", "gtk-remove", "_Remove", nullptr,
                INSENSITIVE | HIDDEN | SHOWN_WHEN_EMPTY));
   g->add(Plain("TeamVMRenameAction", "", "Re_name...", "XXX", INSENSITIVE | HIDDEN));
   g->add(Plain("TeamSettingsAction", "zeli_team_settings", "S_ettings", "XXX",
                INSENSITIVE | HIDDEN));

   // Snapshot menu and fork.
   g->add(Plain("SnapshotMenuAction", "", "S_napshot", nullptr, INSENSITIVE));
   // This and Revert are marked important so that their toolbar buttons keep their text in the
   // selective style. The short label is what the button shows, while the menu uses the longer
   // one.
   g->add(Plain("SnapshotSaveAction", "zeli_snapshot", "Ta_ke Snapshot...",
                "Take a new snapshot of this virtual machine", INSENSITIVE | IMPORTANT,
                "Snapshot"));
   g->add(Plain("SnapshotRevertAction", "zeli_revert", "Rever_t to Snapshot",
                "Revert this virtual machine to its parent snapshot", INSENSITIVE | IMPORTANT,
                "Revert"));
   g->add(Plain("SnapshotRemoveAction", "gtk-remove", "R_emove Snapshot",
                "Remove the current snapshot", INSENSITIVE));
   g->add(Plain("SnapshotGotoMenuAction", "", "_Go to Snapshot", nullptr));
   // The Snapshot toolbar has an item for this action too, so while this hidden fallback is in use
   // the button does not appear there either.
   g->add(Plain("SnapshotManageAction", "zeli_snapshot_manager", "Snapshot _Manager",
                "Manage snapshots for this virtual machine", INSENSITIVE | HIDDEN));
   // The preference defaults to FALSE, so the item is hidden unless vmfork.enable is switched on.
   // It is read once, here.
   g->add(Plain("VMForkAction", "gtk-copy", "_Fork Virtual Machine", "Fork this virtual machine",
                INSENSITIVE | (Preference_GetBool(FALSE, "vmfork.enable") ? 0 : HIDDEN), "Fork"));

   // Help menu.
   g->add(Plain("HelpTopicsAction", "gtk-help", "_Contents", "Show help", INSENSITIVE),
          Gtk::AccelKey("F1"));
   // The path is bound now, as a relative one, and OpenInstalledFile receives it on activation.
   // The action is hidden but sensitive, so showing it is enough to make it work; the guide below
   // is set up alike.
   g->add(Plain("HelpManualAction", "", "User's _Manual", "Show the user's manual", HIDDEN),
          sigc::bind(sigc::mem_fun(*this, &App::OpenInstalledFile),
                     std::string("help-manual/index.htm")));
   g->add(Plain("HelpGOSGuideAction", "", "Guest _Operating System Install Guide",
                "Show the Guest Operating System Install Guide", HIDDEN),
          sigc::bind(sigc::mem_fun(*this, &App::OpenInstalledFile),
                     std::string("help-guestinstall/index.htm")));
   g->add(Plain("HelpHintsMenuAction", "", "_Hints", nullptr));
   g->add(Plain("TipAction", "", "Tip of the _Day", "XXX", INSENSITIVE));
   g->add(Plain("HelpWebMenuAction", "", "_Qarsen on the Web", nullptr));

   // The addresses come from the local host's help table once, now.  A
   // topic it lacks, or a table that cannot be read, leaves its action
   // insensitive; one without a second form uses its main address.
   auto web = [this, &g](const char *name, const char *label, const char *tooltip,
                         const char *key, bool alternative, unsigned state) {
      // The action starts with the caller's bits, and the code below can only take sensitivity
      // away; it never shows an action that was asked for as hidden.
      Glib::RefPtr<Gtk::Action> a = Plain(name, "", label, tooltip, state);
      std::string url;
      // A null key or a missing local host skips the lookup and leaves url empty. The two cases
      // part again below.
      if (key != nullptr && cui::GetLocalHost() != nullptr) {
         try {
            url = cui::GetLocalHost()->GetHelpURL(key, alternative);
         } catch (const tarn::Error &) {
         }
      }
      // This test has to come before the one for an empty address. An action without a key has no
      // address to miss, so it is added without a handler and keeps the sensitivity it was given.
      if (key == nullptr) {
         g->add(a);
         return;
      }
      if (url.empty()) {
         a->set_sensitive(false);
      }
      // The address is copied into the handler, so activation opens what was found at this point
      // and does not ask the host again. An empty address is bound too, but the action is then
      // insensitive.
      g->add(a, sigc::bind(sigc::mem_fun(*this, &App::OpenWebPage), url));
   };
   web("HelpWebHomePageAction", "_Qarsen, Inc. Home Page", "Go to the Qarsen, Inc. Home Page",
       "qarsen", false, 0);
   web("HelpWebProductsAction", "_Products", "Go to the Qarsen, Inc.product catalog",
       "products", true, 0);
   web("HelpWebAppliancesAction", "Virtual _Appliances", "Go to the virtual appliances page",
       "vmCenter", true, 0);
   web("HelpWebSupportAction", "O_nline Support", "Go to the online support page", "support",
       true, 0);
   web("HelpWebReqSupportAction", "Request _Support", "Request support for this product",
       "report", true, HIDDEN);
   // The one entry with a null key: it is added hidden and has no page to open.
   web("HelpWebBuySupportAction", "_Buy Support", "Buy support for this product", nullptr, false,
       HIDDEN);
   web("HelpWebUpgradeAction", "_Upgrade Options", "Show upgrade options", "upgradeOptions", true,
       0);
   g->add(Plain("HelpLogAction", "", "Open _Log File", "DEVEL: Open the log file", INSENSITIVE));
   g->add(Plain("HelpConfigAction", "", "Open Config _File", "DEVEL: Open the config file",
                INSENSITIVE));
   g->add(Plain("HelpUpdatesAction", "", "Check for _Update on the Web",
                "Check for updates on the web"),
          sigc::mem_fun(*this, &App::OnCheckForUpdates));
   // Starting from a std::string is what lets + join the two texts; the joined string lasts until
   // the statement ends, after the tooltip has been copied.
   g->add(Plain("HelpAboutAction", "stock_about", "_About",
                (std::string("About ") + PRODUCT_NAME).c_str()),
          sigc::mem_fun(*this, &App::OnAbout));

   // Window-control toolbar.
   g->add(Plain("WMIconify", "zeli-wm-iconify", "_Iconify", "Iconify the window"),
          [this] { mainWindow->iconify(); });
   // Restoring means leaving Quick Switch, so this goes through the toggle and not the window.
   // Switching it off runs OnToggleQuickSwitch just as F11 does, which keeps the menu's tick in
   // step; if it is already off, nothing happens.
   g->add(Plain("WMRestore", "zeli-wm-maximize", "_Restore", "Restore the window"),
          [this] { quickSwitchAction->set_active(false); });
   // Shares its handler with FileQuitAction, so closing from this toolbar takes the same path as
   // Quit in the File menu.
   g->add(Plain("WMDelete", "zeli-wm-close", "_Close", "Close the window"),
          sigc::mem_fun(*this, &App::OnQuit));
}

} // namespace ui
