/*
 * The menubar, popups and toolbars: three UI manager documents, the main
 * one always and then the console's or the favourites' additions, bound by
 * name to the actions of the groups inserted into the UI manager.  The
 * UI manager hands over the menubar, the main toolbar and the
 * window-control toolbar, which are placed in the main window here.
 */
#include "zeliLinux/shell/app.h"

#include "lui/utils.h"
#include "user/log.h"
#include "view/ovBox.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

// Item runs that several popups share.
#define POWER_ITEMS                                   \
   " <menuitem name='On' action='PowerOnAction'/>"    \
   " <menuitem name='Off' action='PowerOffAction'/>"  \
   " <menuitem name='Suspend' action='PowerSuspendAction'/>" \
   " <menuitem name='Reset' action='PowerResetAction'/>"
// The runs are plain string literals that the compiler joins to their neighbours, so each must
// stay whole, balanced XML. Item names must differ from those of the other items in the same
// popup, because the UI manager treats an equal name under the same parent as the same node.
#define SNAPSHOT_ITEMS                                        \
   " <menuitem name='Save' action='SnapshotSaveAction'/>"     \
   " <menuitem name='Revert' action='SnapshotRevertAction'/>" \
   " <menuitem name='Manage' action='SnapshotManageAction'/>"
// StopMovieCapture uses the same action as the Stop item of MovieCapturePopup and the VM menu's
// item, so changing that action's sensitivity or visibility changes all of them together.
#define CAPTURE_ITEMS                                                      \
   " <menuitem name='Screenshot' action='VMScreenshotAction'/>"            \
   " <menuitem name='StartMovieCapture' action='VMStartMovieCaptureAction'/>" \
   " <menuitem name='StopMovieCapture' action='VMStopMovieCaptureAction'/>"
// The VM menu in kMainMenusLayout spells these two items out for itself, so a change here reaches
// the popups but not the menubar.
#define TOOLS_ITEMS                                                   \
   " <menuitem name='InstallTools' action='VMInstallToolsAction'/>"   \
   " <menuitem name='UpgradeHardware' action='VMUpgradeHardwareAction'/>"
// Expands to twelve items in four groups: 4 for power, 3 for snapshots, 3 for capture and 2 for
// tools. It ends with a separator, so a popup can put its own items straight after it. A separator
// left at the edge of a menu or beside another one does no harm, since the UI manager shows only
// those that fall between visible items.
#define VM_ITEMS                                                     \
   POWER_ITEMS " <separator/>" SNAPSHOT_ITEMS " <separator/>" CAPTURE_ITEMS \
   " <separator/>" TOOLS_ITEMS " <separator/>"
// The item names match POWER_ITEMS but the actions are the team's, so the two runs must not share
// a popup: On and On would meet under one parent. Unlike VM_ITEMS this has no trailing separator,
// and its users add their own.
#define TEAM_POWER_ITEMS                                     \
   " <menuitem name='On' action='TeamPowerOnAction'/>"       \
   " <menuitem name='Off' action='TeamPowerOffAction'/>"     \
   " <menuitem name='Suspend' action='TeamSuspendAction'/>"  \
   " <menuitem name='Reset' action='TeamResetAction'/>"
// The names New and NewFolderPlaceholder form the path by which kFavouritesPopups adds its folder
// item, so renaming either here means renaming it there. In console mode nothing from that layout
// is merged and the submenu ends after NewTeam.
#define NEW_MENU                                               \
   " <menu name='New' action='NewMenuAction'>"                 \
   "  <menuitem name='NewVM' action='ListNewVMAction'/>"       \
   "  <menuitem name='NewTeam' action='ListNewTeamAction'/>"   \
   "  <placeholder name='NewFolderPlaceholder'/>"              \
   " </menu>"
// Used by both toolbar popups. The Toolbars submenu of the View menu lists the same five actions
// by hand, so a style added here has to be added there as well.
#define STYLE_ITEMS                                                    \
   " <menuitem name='Default' action='ToolbarStyleDefaultAction'/>"   \
   " <menuitem name='Icons' action='ToolbarStyleIconsAction'/>"       \
   " <menuitem name='Text' action='ToolbarStyleTextAction'/>"         \
   " <menuitem name='Both' action='ToolbarStyleBothAction'/>"         \
   " <menuitem name='Selective' action='ToolbarStyleSelectiveAction'/>"

/*
 * What the window shows of the menus when it first appears: the menu
 * bar's own items, in kMainMenusLayout's order, and the toolbar.  The
 * full-screen buttons, the menus' items and the pop-ups follow (MergeMenus).
 */
const char kMainTopLayout[] =
   "<ui>"
   "<menubar>"
   " <menu name='File' action='FileMenuAction'/>"
   " <menu name='Edit' action='EditMenuAction'/>"
   " <menu name='View' action='ViewMenuAction'/>"
   " <placeholder name='HostPlaceholder'/>"
   " <menu name='VM' action='VMMenuAction'/>"
   " <menu name='Team' action='TeamMenuAction'/>"
   " <menu name='Tabs' action='TabsMenuAction'/>"
   " <menu name='Help' action='HelpMenuAction'/>"
   "</menubar>"
   "<toolbar name='toolbar'>"
   " <placeholder name='PowerPlaceholder'/>"
   " <separator/>"
   " <placeholder name='SnapshotPlaceholder'/>"
   " <separator/>"
   " <placeholder name='ViewPlaceholder'>"
   "  <placeholder name='ObjectPlaceholder'/>"
   " </placeholder>"
   " <separator/>"
   "</toolbar>"
   "</ui>";

// The window's own buttons, shown only in full screen.
const char kWMToolbarLayout[] =
   "<ui>"
   "<toolbar name='WM'>"
   " <toolitem name='Iconify' action='WMIconify'/>"
   " <toolitem name='Restore' action='WMRestore'/>"
   " <toolitem name='Delete' action='WMDelete'/>"
   "</toolbar>"
   "</ui>";

// Repeats the menus of kMainTopLayout with the same names, which makes the UI manager fill the
// existing menus instead of adding new ones. The names must stay equal in both: a File renamed
// only here would show up as an extra menu at the end of the bar, while the first one stayed
// empty. The menubar itself has no name in any of these layouts, so it goes by its element name
// and all of them meet in one bar. Placeholders take no room themselves; they only hold a position
// for items merged later.
const char kMainMenusLayout[] =
   "<ui>"
   "<menubar>"
   " <menu name='File' action='FileMenuAction'>"
   "  <menu name='New' action='FileNewMenuAction'>"
   "   <menuitem name='NewVM' action='NewVMAction'/>"
   "   <menuitem name='NewTeam' action='NewTeamAction'/>"
   "   <separator/>"
   "   <menuitem name='NewWindow' action='FileNewWindowAction'/>"
   "  </menu>"
   "  <menuitem name='Open' action='OpenAction'/>"
   "  <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   "  <separator/>"
   "  <placeholder name='AddRemovePlaceholder'/>"
   "  <separator/>"
   "  <menuitem name='Quit' action='FileQuitAction'/>"
   " </menu>"
   " <menu name='Edit' action='EditMenuAction'>"
   "  <menuitem name='Cut' action='EditCutAction'/>"
   "  <menuitem name='Copy' action='EditCopyAction'/>"
   "  <menuitem name='Paste' action='EditPasteAction'/>"
   "  <separator/>"
   "  <menuitem name='Preferences' action='EditPreferencesAction'/>"
   "  <separator/>"
   "  <menuitem name='Net Config' action='NetConfigAction'/>"
   " </menu>"
   " <menu name='View' action='ViewMenuAction'>"
   "  <menuitem name='Fullscreen' action='ViewFullscreenAction'/>"
   "  <menuitem name='QuickSwitch' action='ViewQuickSwitchAction'/>"
   "  <separator/>"
   "  <menu name='CurrentView' action='CurrentViewAction'/>"
   "  <separator/>"
   "  <menuitem name='AutoFitWindow' action='AutoFitWindowAction'/>"
   "  <menuitem name='AutoFitGuest' action='AutoFitGuestAction'/>"
   "  <menuitem name='FitWindow' action='FitWindowAction'/>"
   "  <menuitem name='FitGuest' action='FitGuestAction'/>"
   "  <separator/>"
   "  <menuitem name='GoHome' action='ViewGoHomeAction'/>"
   "  <separator/>"
   "  <menuitem name='Favourites' action='ViewFavouritesAction'/>"
   "  <separator/>"
   "  <menu name='Toolbars' action='ToolbarMenuAction'>"
   "   <menuitem name='Power' action='ViewToolbarPowerAction'/>"
   "   <menuitem name='Snapshot' action='ViewToolbarSnapshotAction'/>"
   "   <menuitem name='View' action='ViewToolbarViewAction'/>"
   "   <separator/>"
   "   <menuitem name='Default' action='ToolbarStyleDefaultAction'/>"
   "   <menuitem name='Icons' action='ToolbarStyleIconsAction'/>"
   "   <menuitem name='Text' action='ToolbarStyleTextAction'/>"
   "   <menuitem name='Both' action='ToolbarStyleBothAction'/>"
   "   <menuitem name='Selective' action='ToolbarStyleSelectiveAction'/>"
   "  </menu>"
   "  <menuitem name='Statusbar' action='ViewStatusbarAction'/>"
   "  <menuitem name='VMTabs' action='ViewVMTabsAction'/>"
   "  <menuitem name='TARNViewer' action='ViewTARNViewerAction'/>"
   "  <separator/>"
   " </menu>"
   " <placeholder name='HostPlaceholder'/>"
   " <menu name='VM' action='VMMenuAction'>"
   "  <menu name='Power' action='PowerMenuAction'>"
   "   <menuitem name='On' action='PowerOnAction'/>"
   "   <menuitem name='Off' action='PowerOffAction'/>"
   "   <menuitem name='Suspend' action='PowerSuspendAction'/>"
   "   <menuitem name='Reset' action='PowerResetAction'/>"
   "   <separator/>"
   "   <menuitem name='OnOther' action='PowerOnOtherAction'/>"
   "   <menuitem name='OffOther' action='PowerOffOtherAction'/>"
   "   <menuitem name='SuspendOther' action='PowerSuspendOtherAction'/>"
   "   <menuitem name='ResetOther' action='PowerResetOtherAction'/>"
   "  </menu>"
   "  <menu name='RemovableDevs' action='VMRemovableDevsAction'>"
   "   <placeholder name='RemDevPlaceholder'/>"
   "   <separator/>"
   "   <menu name='USB' action='VMUSBAction'/>"
   "  </menu>"
   "  <separator/>"
   "  <menu name='Snapshot' action='SnapshotMenuAction'>"
   "   <menuitem name='Save' action='SnapshotSaveAction'/>"
   "   <menuitem name='Revert' action='SnapshotRevertAction'/>"
   "   <separator/>"
   "   <menuitem name='Manage' action='SnapshotManageAction'/>"
   "   <menuitem name='Remove' action='SnapshotRemoveAction'/>"
   "   <separator/>"
   "   <placeholder name='MRUPlaceholder'/>"
   "  </menu>"
   "  <menuitem name='Clone' action='VMCloneAction'/>"
   "  <menuitem name='Fork' action='VMForkAction'/>"
   "  <separator/>"
   "  <menuitem name='InstallTools' action='VMInstallToolsAction'/>"
   "  <menuitem name='UpgradeHardware' action='VMUpgradeHardwareAction'/>"
   "  <separator/>"
   "  <placeholder name='ConnectedUsersPlaceholder'/>"
   "  <separator/>"
   "  <menuitem name='SendCAD' action='VMSendCADAction'/>"
   "  <menuitem name='GrabInput' action='VMGrabInputAction'/>"
   "  <separator/>"
   "  <menuitem name='Screenshot' action='VMScreenshotAction'/>"
   "  <menuitem name='StartMovieCapture' action='VMStartMovieCaptureAction'/>"
   "  <menuitem name='StopMovieCapture' action='VMStopMovieCaptureAction'/>"
   "  <separator/>"
   "  <menuitem name='DeleteFromDisk' action='VMDeleteAction'/>"
   "  <separator/>"
   "  <menuitem name='Settings' action='VMSettingsAction'/>"
   " </menu>"
   " <menu name='Team' action='TeamMenuAction'>"
   "  <menu name='Power' action='TeamPowerMenuAction'>"
   "   <menuitem name='On' action='TeamPowerOnAction'/>"
   "   <menuitem name='Off' action='TeamPowerOffAction'/>"
   "   <menuitem name='Suspend' action='TeamSuspendAction'/>"
   "   <menuitem name='Reset' action='TeamResetAction'/>"
   "  </menu>"
   "  <menu name='SwitchVM' action='SwitchVMMenuAction'>"
   "   <menuitem name='Prev' action='SwitchVMPrevAction'/>"
   "   <menuitem name='Next' action='SwitchVMNextAction'/>"
   "   <separator/>"
   "  </menu>"
   "  <separator/>"
   "  <menu name='Add' action='TeamAddMenuAction'>"
   "   <menuitem name='NewVM' action='TeamAddNewVMAction'/>"
   "   <menuitem name='VM' action='TeamAddVMAction'/>"
   "   <menuitem name='Clone' action='TeamAddCloneAction'/>"
   "   <separator/>"
   "   <menuitem name='LAN' action='TeamAddLANAction'/>"
   "  </menu>"
   "  <menu name='Remove' action='TeamRemoveMenuAction'/>"
   "  <separator/>"
   "  <menuitem name='DeleteFromDisk' action='TeamDeleteAction'/>"
   "  <separator/>"
   "  <menuitem name='Settings' action='TeamSettingsAction'/>"
   " </menu>"
   " <menu name='Tabs' action='TabsMenuAction'>"
   "  <menuitem name='Prev' action='TabsPrevAction'/>"
   "  <menuitem name='Next' action='TabsNextAction'/>"
   "  <separator/>"
   " </menu>"
   " <menu name='Help' action='HelpMenuAction'>"
   "  <menuitem name='Topics' action='HelpTopicsAction'/>"
   "  <separator/>"
   "  <menuitem name='Manual' action='HelpManualAction'/>"
   "  <menuitem name='GOSGuide' action='HelpGOSGuideAction'/>"
   "  <separator/>"
   "  <menu name='Hints' action='HelpHintsMenuAction'>"
   "   <menuitem name='EnableAll' action='EnableAllHintsAction'/>"
   "   <menuitem name='ShowEnabled' action='ShowEnabledHintsAction'/>"
   "  </menu>"
   "  <menuitem name='Tip' action='TipAction'/>"
   "  <separator/>"
   "  <menu name='Web' action='HelpWebMenuAction'>"
   "   <menuitem name='HomePage' action='HelpWebHomePageAction'/>"
   "   <menuitem name='Products' action='HelpWebProductsAction'/>"
   "   <menuitem name='Appliances' action='HelpWebAppliancesAction'/>"
   "   <menuitem name='Support' action='HelpWebSupportAction'/>"
   "   <separator/>"
   "   <menuitem name='ReqSupport' action='HelpWebReqSupportAction'/>"
   "   <menuitem name='BuySupport' action='HelpWebBuySupportAction'/>"
   "   <menuitem name='Upgrade' action='HelpWebUpgradeAction'/>"
   "  </menu>"
   "  <placeholder name='DevelPlaceholder'/>"
   "  <separator/>"
   "  <menuitem name='Updates' action='HelpUpdatesAction'/>"
   "  <separator/>"
   "  <menuitem name='About' action='HelpAboutAction'/>"
   " </menu>"
   "</menubar>"
   "</ui>";

// Popups are not announced through the add-widget signal as bars are; they are fetched by path, as
// OnToolbarPopupMenu does with "/ToolbarPopup", so each popup name here is also a lookup key. Tab
// popups carry AddRemovePlaceholder and list popups RemovePlaceholder, and the additions for each
// mode must use the matching one, or their items land at the end of the popup instead.
const char kMainPopupsLayout[] =
   "<ui>"
   "<popup name='VMTabPopup'>"
   " <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   " <separator/>"
   VM_ITEMS
   " <menuitem name='Clone' action='VMCloneAction'/>"
   " <menuitem name='Fork' action='VMForkAction'/>"
   " <placeholder name='AddRemovePlaceholder'/>"
   " <menuitem name='DeleteFromDisk' action='VMDeleteAction'/>"
   " <separator/>"
   " <menuitem name='Settings' action='VMSettingsAction'/>"
   "</popup>"
   "<popup name='ListGoodVMPopup'>"
   " <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   " <separator/>"
   VM_ITEMS
   " <menuitem name='Rename' action='ListRenameAction'/>"
   " <separator/>"
   " <menuitem name='Clone' action='VMCloneAction'/>"
   " <placeholder name='RemovePlaceholder'/>"
   " <menuitem name='DeleteFromDisk' action='VMDeleteAction'/>"
   " <separator/>"
   " <menuitem name='Settings' action='VMSettingsAction'/>"
   " <separator/>"
   NEW_MENU
   "</popup>"
   "<popup name='TeamVMPopup'>"
   VM_ITEMS
   " <menuitem name='Rename' action='TeamVMRenameAction'/>"
   " <separator/>"
   " <menuitem name='Clone' action='VMCloneAction'/>"
   " <placeholder name='RemovePlaceholder'/>"
   " <menuitem name='DeleteFromDisk' action='VMDeleteAction'/>"
   " <separator/>"
   " <menuitem name='Settings' action='VMSettingsAction'/>"
   "</popup>"
   "<popup name='TeamTabPopup'>"
   " <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   " <separator/>"
   TEAM_POWER_ITEMS
   " <separator/>"
   " <placeholder name='AddRemovePlaceholder'/>"
   " <menuitem name='DeleteFromDisk' action='TeamDeleteAction'/>"
   " <separator/>"
   " <menuitem name='Settings' action='TeamSettingsAction'/>"
   "</popup>"
   "<popup name='ListGoodTeamPopup'>"
   " <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   " <separator/>"
   TEAM_POWER_ITEMS
   " <separator/>"
   " <menuitem name='Rename' action='ListRenameAction'/>"
   " <separator/>"
   " <placeholder name='RemovePlaceholder'/>"
   " <menuitem name='DeleteFromDisk' action='TeamDeleteAction'/>"
   " <separator/>"
   " <menuitem name='Settings' action='TeamSettingsAction'/>"
   " <separator/>"
   NEW_MENU
   "</popup>"
   "<popup name='ListEmptyPopup'>"
   NEW_MENU
   " <menuitem name='Open' action='OpenAction'/>"
   "</popup>"
   "<popup name='HostTabPopup'>"
   " <menuitem name='CloseTab' action='FileCloseTabAction'/>"
   "</popup>"
   "<popup name='MovieCapturePopup'>"
   " <menuitem name='Stop' action='VMStopMovieCaptureAction'/>"
   "</popup>"
   "<popup name='ToolbarPopup'>"
   " <menuitem name='Power' action='ViewToolbarPowerAction'/>"
   " <menuitem name='Snapshot' action='ViewToolbarSnapshotAction'/>"
   " <menuitem name='View' action='ViewToolbarViewAction'/>"
   " <separator/>"
   STYLE_ITEMS
   "</popup>"
   "<popup name='SnapshotMgrToolbarPopup'>"
   STYLE_ITEMS
   "</popup>"
   "</ui>";

// Lands at /menubar/File/AddRemovePlaceholder, between CloseTab and Quit. The File menu element is
// repeated only to spell out that path; its name must match the main layout's.
const char kFavouritesMenus[] =
   "<ui>"
   "<menubar>"
   " <menu name='File' action='FileMenuAction'>"
   "  <placeholder name='AddRemovePlaceholder'>"
   "   <menuitem name='AddFavourites' action='AddFavouritesAction'/>"
   "   <menuitem name='RemoveFavourites' action='RemoveFavouritesAction'/>"
   "  </placeholder>"
   " </menu>"
   "</menubar>"
   "</ui>";

// Tab popups get both adding and removing, while popups of the list itself get only removing.
// ListBadItemPopup and ListFolderPopup are defined here alone, so outside favourites mode looking
// them up yields no widget. The empty list's popup uses FolderNewRootAction where the others use
// FolderNewAction. ListFolderPopup writes out its New menu in full, so changes to NEW_MENU do not
// reach it.
const char kFavouritesPopups[] =
   "<ui>"
   "<popup name='VMTabPopup'>"
   " <placeholder name='AddRemovePlaceholder'>"
   "  <menuitem name='AddFavourites' action='AddFavouritesAction'/>"
   "  <menuitem name='RemoveFavourites' action='RemoveFavouritesAction'/>"
   " </placeholder>"
   "</popup>"
   "<popup name='TeamTabPopup'>"
   " <placeholder name='AddRemovePlaceholder'>"
   "  <menuitem name='AddFavourites' action='AddFavouritesAction'/>"
   "  <menuitem name='RemoveFavourites' action='RemoveFavouritesAction'/>"
   " </placeholder>"
   "</popup>"
   "<popup name='ListGoodVMPopup'>"
   " <placeholder name='RemovePlaceholder'>"
   "  <menuitem name='RemoveFavourites' action='RemoveFavouritesAction'/>"
   " </placeholder>"
   " <menu name='New' action='NewMenuAction'>"
   "  <placeholder name='NewFolderPlaceholder'>"
   "   <separator/>"
   "   <menuitem name='New' action='FolderNewAction'/>"
   "  </placeholder>"
   " </menu>"
   "</popup>"
   "<popup name='ListGoodTeamPopup'>"
   " <placeholder name='RemovePlaceholder'>"
   "  <menuitem name='RemoveFavourites' action='RemoveFavouritesAction'/>"
   " </placeholder>"
   " <menu name='New' action='NewMenuAction'>"
   "  <placeholder name='NewFolderPlaceholder'>"
   "   <separator/>"
   "   <menuitem name='New' action='FolderNewAction'/>"
   "  </placeholder>"
   " </menu>"
   "</popup>"
   "<popup name='ListEmptyPopup'>"
   " <menu name='New' action='NewMenuAction'>"
   "  <placeholder name='NewFolderPlaceholder'>"
   "   <separator/>"
   "   <menuitem name='New' action='FolderNewRootAction'/>"
   "  </placeholder>"
   " </menu>"
   "</popup>"
   "<popup name='ListBadItemPopup'>"
   " <menuitem name='Remove' action='ListRemoveAction'/>"
   "</popup>"
   "<popup name='ListFolderPopup'>"
   " <menuitem name='Expand' action='FolderExpandAction'/>"
   " <menuitem name='Collapse' action='FolderCollapseAction'/>"
   " <menuitem name='ExpandSub' action='FolderExpandSubAction'/>"
   " <separator/>"
   " <menuitem name='Rename' action='ListRenameAction'/>"
   " <menuitem name='Remove' action='ListRemoveAction'/>"
   " <separator/>"
   " <menu name='New' action='NewMenuAction'>"
   "  <menuitem name='NewVM' action='ListNewVMAction'/>"
   "  <menuitem name='NewTeam' action='ListNewTeamAction'/>"
   "  <separator/>"
   "  <menuitem name='New' action='FolderNewAction'/>"
   " </menu>"
   "</popup>"
   "</ui>";

// Merged together with kMainTopLayout so that the Host menu already has its place between View and
// VM when the window first appears. The menu is empty until kConsoleMenus fills it under the same
// name.
const char kConsoleTop[] =
   "<ui>"
   "<menubar>"
   " <placeholder name='HostPlaceholder'>"
   "  <menu name='Host' action='HostMenuAction'/>"
   " </placeholder>"
   "</menubar>"
   "</ui>";

// Uses the same File placeholder as kFavouritesMenus, which is never merged in the same run of
// MergeMenus. The Host menu must keep the name and the placeholder given in kConsoleTop, or a
// second Host menu would appear.
const char kConsoleMenus[] =
   "<ui>"
   "<menubar>"
   " <menu name='File' action='FileMenuAction'>"
   "  <placeholder name='AddRemovePlaceholder'>"
   "   <menuitem name='Remove' action='VMUnregisterAction'/>"
   "  </placeholder>"
   " </menu>"
   " <placeholder name='HostPlaceholder'>"
   "  <menu name='Host' action='HostMenuAction'>"
   "   <menuitem name='Switch' action='HostSwitchAction'/>"
   "   <separator/>"
   "   <menuitem name='Settings' action='HostSettingsAction'/>"
   "  </menu>"
   " </placeholder>"
   " <menu name='VM' action='VMMenuAction'>"
   "  <placeholder name='ConnectedUsersPlaceholder'>"
   "   <separator/>"
   "   <menuitem name='ConnectedUsers' action='VMConnectedUsersAction'/>"
   "  </placeholder>"
   " </menu>"
   "</menubar>"
   "</ui>";

// Only the two VM popups gain an item here; the team popups keep their placeholders empty in
// console mode, and the separators around those collapse into one.
const char kConsolePopups[] =
   "<ui>"
   "<popup name='VMTabPopup'>"
   " <placeholder name='AddRemovePlaceholder'>"
   "  <menuitem name='Remove' action='VMUnregisterAction'/>"
   " </placeholder>"
   "</popup>"
   "<popup name='ListGoodVMPopup'>"
   " <placeholder name='RemovePlaceholder'>"
   "  <menuitem name='Remove' action='VMUnregisterAction'/>"
   " </placeholder>"
   "</popup>"
   "</ui>";

// Detach callback for gtk_menu_attach_to_widget. There is nothing to release, because the menu
// belongs to the UI manager and not to the toolbar it is attached to.
void NoDetach(GtkWidget *, GtkMenu *) {}

} // namespace

// Builds the window's contents around objects that must exist already: uiManager, prefs,
// favouritesList, mainWindow and autoDrawer are all used here without a check. The order matters:
// signal handlers first, then actions, then layouts, since merging binds items to actions by name
// and the resulting widgets are announced through the handlers.
void App::InitGtkmm()
{
   // The C canvas the editors draw on needs no initialisation of its own.
   contentBox = Gtk::manage(new Gtk::VBox(false, 0));
   // Stays empty for now; the menubar and the main toolbar are packed into it by
   // OnUIManagerAddWidget once the UI manager creates them.
   contentBox->show();
   ViewOvBox_SetOver(VIEW_OV_BOX(autoDrawer), GTK_WIDGET(contentBox->gobj()));

   // Has to be connected before any layout is merged. A bar created earlier would not be announced
   // again, would never be packed, and would shift the count that OnUIManagerAddWidget relies on.
   uiManager->signal_add_widget().connect(sigc::mem_fun(*this, &App::OnUIManagerAddWidget));
   // Each tool item as wide as its own label: items as wide as the widest
   // spilled the main toolbar's last ones into its overflow menu at the
   // window's default width.
   uiManager->signal_connect_proxy().connect([](const Glib::RefPtr<Gtk::Action> &, Gtk::Widget *proxy) {
      // The signal comes for every proxy an action gets, menu items included; those fail the cast
      // and are left alone.
      if (Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(proxy)) {
         item->set_homogeneous(false);
      }
   });
   // Must precede OnHintStateChanged and set_active below, which dereference hint actions, and the
   // first merge, whose menus and items look their actions up by name.
   CreateActions();

   prefs->hintsChanged.connect(sigc::mem_fun(*this, &App::OnHintStateChanged));
   // Called once by hand because the signal reports only later changes; without it the action's
   // sensitivity would not reflect the stored hints at startup.
   OnHintStateChanged();
   // Setting a toggle action to a new value emits its signals just as a click does, so handlers
   // already connected to it run here.
   showEnabledHintsAction->set_active(prefs->GetShowHints());

   // Accelerators of the UI manager's actions work only in windows that hold this group; without
   // it the menus could show shortcuts that do nothing in the main window.
   mainWindow->add_accel_group(uiManager->get_accel_group());

   // Selecting an entry leads to a preview and activating it opens the VM or team, so the two
   // signals of each pair must not be swapped.
   favouritesList->vmSelected.connect(sigc::mem_fun(*this, &App::OnFavouritesPreviewVM));
   favouritesList->vmActivated.connect(sigc::mem_fun(*this, &App::OnFavouritesOpenVM));
   favouritesList->teamSelected.connect(sigc::mem_fun(*this, &App::OnFavouritesPreviewTeam));
   favouritesList->teamActivated.connect(sigc::mem_fun(*this, &App::OnFavouritesOpenTeam));
   favouritesList->show();

   // The bars now, the rest once the window is shown (MergeMenus).
   MergeLayouts(kMainTopLayout, prefs->IsConsoleMode() ? kConsoleTop : nullptr);

   // Created after the first merge, so the menubar and toolbar are already described in the UI
   // manager it is given. It is managed, which means the container it is later added to will own
   // it.
   tabManager = Gtk::manage(new TabManager(uiManager, *mainWindow));
   tabManager->show();
   // This connection is kept, so that the title update can be cut off separately from the tab
   // manager's other signals.
   tabSwitched = tabManager->currentTabChanged.connect(sigc::mem_fun(*this, &App::UpdateTitle));
   tabManager->signal_remove().connect(sigc::mem_fun(*this, &App::OnTabRemoved));

   // Merging only queues the work. This forces it through now, so by the time this method returns
   // the menubar and main toolbar exist and OnUIManagerAddWidget has packed them, without waiting
   // for the main loop to go idle.
   uiManager->ensure_update();
}

// Merges a main layout and then an optional addition, where null means none. The main one goes
// first because new nodes are appended in the order they are met: an addition merged first would
// create the menus and placeholders in its own order. The merge ids are dropped, so nothing merged
// here can be taken out again through them.
void App::MergeLayouts(const char *main, const char *addition)
{
   // A broken main layout leaves the addition out; a broken addition
   // leaves the main layout standing.
   try {
      // Throws on malformed markup, which jumps past the addition to a handler below.
      uiManager->add_ui_from_string(main);
      if (addition != nullptr) {
         uiManager->add_ui_from_string(addition);
      }
   } catch (const Glib::Exception &e) {
      // Errors are logged and not passed on, so the caller continues with whatever was merged and
      // cannot tell that something is absent.
      Warning("ui::App::MergeLayouts: %s\n", e.what().c_str());
   } catch (const tarn::Error &e) {
      // A second handler is needed because this type is not caught as a Glib::Exception; its
      // what() also gives something that goes to the format directly, without c_str().
      Warning("ui::App::MergeLayouts: %s\n", e.what());
   }
}

// Must run after InitGtkmm has merged and realised the top layout, since the window-control
// toolbar has to be the third bar announced. The mode is read anew here and must be the one
// InitGtkmm saw: otherwise a Host menu from kConsoleTop would stay without items.
void App::MergeMenus()
{
   // Once the window is shown; their widgets are made at the UI manager's
   // next update, when one is wanted or the main loop is idle.  Every merge
   // after them comes after them, as before.
   bool console = prefs->IsConsoleMode();
   // Produces the third and last add-widget signal of these layouts; the two merges below extend
   // the existing menubar and define popups, neither of which raises it.
   MergeLayouts(kWMToolbarLayout, nullptr);
   MergeLayouts(kMainMenusLayout, console ? kConsoleMenus : kFavouritesMenus);
   MergeLayouts(kMainPopupsLayout, console ? kConsolePopups : kFavouritesPopups);
}

// Offers "enable all" only while at least one hint is disabled. Runs on each hintsChanged signal
// and once from InitGtkmm.
void App::OnHintStateChanged()
{
   enableAllHintsAction->set_sensitive(prefs->HasDisabledHints());
}

// Identifies each bar by its order of arrival, not by its name: 0 is the menubar, 1 the main
// toolbar, 2 the window-control toolbar. The order follows from the layouts, where kMainTopLayout
// puts the menubar before the toolbar and kWMToolbarLayout is merged later. A new bar in an
// earlier layout, or swapped elements, would put widgets in the wrong places.
void App::OnUIManagerAddWidget(Gtk::Widget *widget)
{
   // The counter advances on every call, so each case runs once in the life of this object, and a
   // fourth or later bar is ignored and left unpacked.
   switch (addWidgetCount++) {
   case 0:
      // The menubar gets a row of its own so that the window-control toolbar can join it on the
      // right in case 2, which dereferences this box and so depends on this case having run.
      menubarBox = Gtk::manage(new Gtk::HBox(false, 0));
      menubarBox->show();
      contentBox->pack_start(*menubarBox, true, true, 0);
      menubarBox->pack_start(*widget, true, true, 0);
      break;
   case 1:
      // Kept because OnToolbarPopupMenu attaches and positions its menu by this widget.
      mainToolbar = widget;
      contentBox->pack_start(*widget, true, true, 0);
      if (Gtk::Toolbar *toolbar = dynamic_cast<Gtk::Toolbar *>(widget)) {
         toolbar->signal_popup_context_menu().connect(
            sigc::mem_fun(*this, &App::OnToolbarPopupMenu));
      }
      break;
   case 2:
      wmToolbar = widget;
      // The UI manager hands its bars over already shown, so this one has to be hidden explicitly
      // to stay out of sight outside full screen.
      widget->hide();
      // Packed without expanding, so it takes only its natural width at the end of the row and the
      // menubar keeps the rest.
      menubarBox->pack_start(*widget, false, true, 0);
      if (Gtk::Toolbar *toolbar = dynamic_cast<Gtk::Toolbar *>(widget)) {
         toolbar->set_icon_size(Gtk::ICON_SIZE_MENU);
         toolbar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
         // With no overflow arrow the toolbar always requests room for all its buttons, so none of
         // the three can disappear into a menu.
         toolbar->set_show_arrow(false);
      }
      break;
   default:
      break;
   }
}

// Shows the toolbar's context menu. GTK passes -1 for the coordinates when the menu is asked for
// from the keyboard: (300, 40, 3) pops it up at the pointer, while (-1, -1, -1) places it below
// the toolbar.
bool App::OnToolbarPopupMenu(int x, int y, int button)
{
   // The lookup also carries out pending merges, so the popup is found even if the main loop has
   // not been idle since MergeMenus. Before MergeMenus, or if its layout failed to parse, the
   // result is null and the request is simply dropped.
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(uiManager->get_widget("/ToolbarPopup"));
   if (menu == nullptr) {
      return true;
   }
   // GTK allows a menu only one attachment at a time, and the UI manager returns the same menu on
   // every call, so it is attached on first use only.
   if (menu->get_attach_widget() == nullptr) {
      gtk_menu_attach_to_widget(menu->gobj(), mainToolbar->gobj(), NoDetach);
   }
   // The time of the triggering event goes to popup() so that GTK can order this menu's input grab
   // against other events.
   guint32 time = gtk_get_current_event_time();
   if (x != -1 && y != -1) {
      menu->popup(button, time);
   } else {
      // The menu and toolbar are bound as extra arguments, since GTK calls the positioning
      // function with only its own position parameters.
      menu->popup(sigc::bind(sigc::ptr_fun(&lui::PositionMenuBelowWidget), menu, mainToolbar),
                  button, time);
   }
   // Tells GTK the request has been handled, on the early return above as well, so no further
   // handling of the signal follows.
   return true;
}

} // namespace ui
