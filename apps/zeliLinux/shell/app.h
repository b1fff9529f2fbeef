/*
 * The console's one application object.  main makes it on its stack and the
 * whole run happens inside its constructor, which ends in Init and so
 * returns only after the main loop has ended.
 *
 * It owns the Tarn database and contexts, the main window, the model's
 * managers, the preferences, the UI manager with the application's action
 * group and the option values of the command line.  Exactly one host is
 * current at a time; its inventory fills the side panel, its actions are
 * merged into the menus and its tab is the home tab.  The current tab's
 * action groups, UI groups and status widget are merged into the main
 * window while it is current.
 */
#ifndef QARSEN_ZELILINUX_APP_H
#define QARSEN_ZELILINUX_APP_H

#include <gtkmm.h>

#include <functional>
#include <future>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "cui/localHost.h"
#include "tarnxx/tarn.h"
#include "zeliLinux/inventory/chgHostDlg.h"
#include "zeliLinux/shell/openOptions.h"
#include "zeliLinux/shell/options.h"

struct ITarnPoll;
struct TarnMemMap;
struct VmListMgr;
typedef struct VMClient VMClient;

namespace cui {
class Error;
class Host;
class VM;
class Team;
class TeamEditable;
}  // namespace cui

namespace tarnLayout {
namespace rpc {
class Mgr;
}
}  // namespace tarnLayout

namespace view {
class ActionGroup;
class ContentBox;
class UIGroup;
}  // namespace view

namespace lui {
class Dlg;
}

/* The product name and build string of the version line. */
#define ZELI_BUILD_STR2(x) #x
#define ZELI_BUILD_STR(x) ZELI_BUILD_STR2(x)
#ifndef QARSEN_BUILD_NUMBER
#define QARSEN_BUILD_NUMBER 0
#endif
#define ZELI_BUILD_STRING "e.x.p build-" ZELI_BUILD_STR(QARSEN_BUILD_NUMBER)

namespace ui {

class FavouritesList;
class Host;
class HostMgr;
class Prefs;
class SidePanel;
class TabManager;
class Team;
class TeamMgr;
class VM;
class VMManager;
class VMTab;
class Window;
namespace favouritesTypes {
class BaseStore;
class PlaceholderRecord;
class Record;
}
namespace wizard {
class Team;
class VM;
class Wizard;
}

class App : public Gtk::Main {
public:
   typedef ui::OpenOptions OpenOptions;
   /* The main window's modes. */
   enum { MODE_NORMAL = 0, MODE_FULL_SCREEN = 2 };
   /* A window frame's position and its client area's size. */
   struct Geometry {
      int x = 0, y = 0, width = 0, height = 0;
   };

   App(int &argc, char **&argv);
   ~App() override;

   static App *Get();

   // SIGINT and SIGTERM (serial, from the main loop) and SIGCHLD (inside the handler).
   static void OnSigInt(int sig, void *data);
   static void OnSigTerm(int sig, void *data);
   static void OnSigChld(int sig, void *data);
   /*
    * Starts a program nobody waits for (an editor, another console) and
    * gives it to the SIGCHLD callback to reap; false when it could not be
    * started.
    */
   static bool StartDetached(const char *command, char *const *args);

   // Turns the command line into the option values below.
   void ParseOptions();
   // The run: options, Tarn, managers, main window, host, main loop.
   void Init();
   // Ends the main loop.
   void Quit();
   /*
    * A session's end (SIGTERM): what a quit keeps, without asking: the
    * opened objects noted, the loop ended (the preferences saved and the
    * locks released after it).  Never inside a command wait.
    */
   void EndOfSession();

   Window *GetMainWindow() const { return mainWindow; }
   TabManager *GetTabManager() const { return tabManager; }
   const Glib::RefPtr<Gtk::UIManager> &GetUIManager() const { return uiManager; }
   Host *GetCurrentHost() const { return currentHost; }
   /* The current host as the user knows it (its name, where the console reached it); "" without one. */
   std::string GetCurrentServerName() const;
   /* The name of the server whose connection is cnxPath, as the loss message gives it; "" when unknown. */
   std::string GetServerNameOfCnx(const std::string &cnxPath) const;
   /* The name of the open VM whose program's connection is cnxPath; "" when none is. */
   std::string GetVMNameOfProgramCnx(const std::string &cnxPath) const;
   cui::Host *GetLocalHost() const { return localHost; }
   Prefs *GetPrefs() const { return prefs; }
   VMClient *GetVMClient() const { return vmClient; }
   ChgHostDlg *GetHostDialog() const { return hostDialog; }
   Gtk::Widget *GetMainToolbar() const { return mainToolbar; }
   Gtk::Widget *GetStatusBar() const;
   FavouritesList *GetFavouritesList() const { return favouritesList; }
   Gtk::HPaned *GetPane() const { return pane; }
   SidePanel *GetSidePanel() const { return sidePanel; }
   const Glib::RefPtr<view::ActionGroup> &GetActionGroup() const { return actionGroup; }
   int GetWindowMode() const { return windowMode; }

   // Start-up pieces.
   void InitTarn();
   void AugmentSchema();
   void InitHost();
   void BuildMainWindow();
   void InitGtkmm();
   /* A layout and the mode's addition to it (null: none). */
   void MergeLayouts(const char *main, const char *addition);
   void MergeMenus();
   void CreateActions();
   void CreateMenuActions();
   VMClient *AllocVMClient();
   /* Waits for the host's limits catalogue AllocVMClient left to a thread. */
   void JoinLimitsFill();

   // Main window handlers.
   bool OnWindowStateEvent(GdkEventWindowState *event);
   void OnTabsPrefChanged();
   void OnTabKeyEvent(TarnUpdateInfo *updates);
   void UpdatePaneBorder();
   void OnUIManagerAddWidget(Gtk::Widget *widget);
   bool OnToolbarPopupMenu(int x, int y, int button);

   // Opening objects and following the current tab.
   void OnFavouritesPreviewVM(const std::string &hostId, const std::string &cfgPath,
                              const sigc::slot<void, cui::VM *> &done);
   void OnFavouritesOpenVM(const std::string &hostId, const std::string &cfgPath,
                           const sigc::slot<void, cui::VM *> &done);
   void OnFavouritesPreviewTeam(const std::string &cfgPath, const sigc::slot<void, cui::Team *> &done);
   void OnFavouritesOpenTeam(const std::string &cfgPath, const sigc::slot<void, cui::Team *> &done);
   void OnOpenVMError(bool cancelled, const cui::Error &error, const std::string &cfgPath,
                      const sigc::slot<void, cui::VM *> &done);
   void OnOpenTeamError(bool cancelled, const cui::Error &error, const std::string &cfgPath,
                        const sigc::slot<void, cui::Team *> &done);
   void OnAddVMToTeamRequest(const std::string &teamPath, const std::string &vmHostId,
                             const std::string &vmPath);
   void OnAddVMToTeamTeamOpened(cui::Team *team, const std::string &vmHostId,
                                const std::string &vmPath);
   void OnAddVMToTeamVMOpened(cui::VM *vm, cui::Team *team);
   void UpdateTitle();
   /* The main window's title from the current tab's label. */
   void ShowTitle();
   void OnCurrentTabChanged();
   void RemergeUIGroup(const Glib::RefPtr<view::UIGroup> &group);
   void RemoveActionGroup(const Glib::RefPtr<Gtk::ActionGroup> &group);
   void OnToolbarPrefsChanged();

   // Host connection and switching.
   void ConnectInitialHost();
   void ShowHostDialog(bool prefill, const std::string &host);
   void OnHostDialogAnswer(const ChgHostDlg::Values &values);
   void ConnectLocalHost(const sigc::slot<void> &done);
   void ConnectRemoteHost(const std::string &host, const std::string &user,
                          const std::string &password, const sigc::slot<void> &done);
   /* Both start the attempt on the next turn of the main loop, here: target local or remote. */
   void ConnectLater(const std::shared_ptr<ChgHostDlg::Values> &target, const sigc::slot<void> &done);
   void OnHostConnected(cui::Host *host, bool first, const sigc::slot<void> &done);
   void OnHostConnectError(bool cancelled, const cui::Error &error, bool remote,
                           const sigc::slot<void> &done);
   void SetHost(Host *host);
   void UnsetHost(bool release);
   void OnHostGone();
   void UpdateHostDialogTitle();
   /*
    * A connection attempt as the user follows it: "Connecting to ..." with
    * a Cancel that gives it up, shown once it has taken a moment.
    */
   struct ConnectAttempt;
   ConnectAttempt *StartAttempt(const std::string &text);
   void EndAttempt(ConnectAttempt *attempt);
   /* At the end: the attempts still running report to nobody. */
   void DropConnectAttempts();

   // What later start-up and teardown steps hook into.
   void OnQuit();
   void OnNewWindow();
   void OnNewVM(bool atSelection);
   void OnNewTeam(bool atSelection);
   void OnNewVMWizardFinished(wizard::VM *wizard,
                              const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   void OnNewTeamWizardFinished(wizard::Team *wizard,
                                const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   void OnNewTeamSaved(cui::Team *team, cui::TeamEditable *editable, const std::string &path,
                       const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   /* Ends a wizard's placeholder row, reporting through shown (when set) first. */
   void DropPlaceholder(bool cancelled, const cui::Error &error, const cui::ErrorSlot &shown,
                        const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   void OnCut();
   void OnCopy();
   void OnPaste();
   void UpdateEditActions();
   void OnPreferences();
   void OnHostSettings();
   void OnNetConfig();
   void OnToggleQuickSwitch();
   void OnFitWindow();
   void OnGoHome();
   void OnToggleSidePanel();
   void OnTarnViewer();
   void OnToolbarStyle(const Glib::RefPtr<Gtk::RadioAction> &action);
   void OnCheckForUpdates();
   void OnAbout();
   void OnAddFavourites();
   void OnRemoveFavourites();
   void UpdateFavouritesActions();
   void OnStatusBarPrefChanged();
   void OnAutoFitPrefChanged();
   void OnToolbarStylePrefChanged();
   void UpdateFitWindowAction(bool activate);
   void OnTabRemoved(Gtk::Widget *page);
   void OnPanePositionChanged();
   void OnDragDataReceived(const Glib::RefPtr<Gdk::DragContext> &context, int x, int y,
                           const Gtk::SelectionData &data, guint info, guint time);
   void ShowOpenedVM(cui::VM *vm, bool newlyOpened, const OpenOptions &options);
   void ShowOpenedTeam(cui::Team *team, bool newlyOpened, const OpenOptions &options);
   void OpenStartupObjects();
   void InitGeometry();
   void SetWindowMode(int mode);
   void OnQuickSwitchToggled();
   /* The frame's position and the client area's size and origin. */
   void GetWindowGeometry(Gtk::Window &window, Geometry &geometry, int &originX, int &originY);
   void GetWindowGeometry(int &x, int &y, int &width, int &height);
   /* The monitor showing most of the rectangle (the whole screen without Xinerama). */
   static void GetMonitorRect(const Geometry &geometry, Gdk::Rectangle &rect);
   void GetFullScreenRect(Gtk::Window &window, const Geometry &geometry, Gdk::Rectangle &rect);
   /* Runs the loop until the window is configured, at most about two seconds. */
   // mayNotCome: the server has the geometry asked for already, so no
   // configure event comes; the wait ends once the loop has nothing ready.
   void WaitForConfigure(Gtk::Window *window, bool mayNotCome = false);
   void ComputeFitSize(Gtk::Requisition &size);
   void RestoreOpenedObjects();
   void EndRestoreOf(const std::string &vmPath);
   void PlaceStartupTab(cui::VM *vm, bool newlyOpened, size_t rank);
   void PlaceTab(VMTab *tab);
   /* The pinned VM and team tabs in page order (none with the preference off), at quit. */
   void NoteOpenedObjects();
   /* What NoteOpenedObjects noted becomes the list the next start-up opens; waits for it. */
   void SaveOpenedObjects();
   void OnVMOpened(cui::VM *vm, const Glib::RefPtr<favouritesTypes::Record> &record);
   void OnQuitAborted(bool cancelled, const cui::Error &error);
   /* Asks before a quit ends notes the hosts have not confirmed; false when there are none. */
   bool AskUnconfirmedNotes(const cui::ErrorSlot &aborted);
   /* Saves which object the current tab shows, for the next start-up. */
   void NoteCurrentObject();
   void OpenWebPage(const std::string &url);
   void OpenInstalledFile(const std::string &page);
   void OnScheduledUpdateCheck();
   void ShowStockIdList();

   /* Where -S takes the process's security context from (getcon when null). */
   static void SetSELinuxContextSource(int (*source)(char **context));

   TarnDb *db = nullptr;
   // db came from PrepareDb, with the host services' schema on it.
   bool schemaDeclared = false;
   TarnMemMap *memMap = nullptr;
   ITarnPoll *poll = nullptr;
   std::string tarnUser;
   TarnCtx *mainCtx = nullptr;
   tarn::CtxRef ctx;
   int argc;
   char **argv;
   std::string programPath;
   Options options;
   std::string cwd;
   bool oldGtk = false;

private:
   void ShowCurrentObject();
   void ArmUpdateCheck();
   void OnHintStateChanged();
   void RestoreMessageHooks();
   void StartWizard(wizard::Wizard *wizard, const Glib::ustring &label, const char *stock,
                    bool atSelection, bool team);
   /*
    * Sets a toggle to what the preferences say without writing it back:
    * several values arriving one by one would otherwise write the older
    * ones again, and the toggles would never settle.
    */
   void SetFromPrefs(const Glib::RefPtr<Gtk::ToggleAction> &toggle, bool active);
   bool applyingPrefs = false;

   Window *mainWindow = nullptr;
   tarnLayout::rpc::Mgr *rpcMgr = nullptr;
   VMClient *vmClient = nullptr;
   std::future<void> limitsFill;
   Prefs *prefs = nullptr;
   Glib::RefPtr<Gtk::UIManager> uiManager;
   VMManager *vmManager = nullptr;
   TeamMgr *teamMgr = nullptr;
   FavouritesList *favouritesList = nullptr;
   VmListMgr *listMgr = nullptr;
   cui::Host *localHost = nullptr;
   HostMgr *hostMgr = nullptr;

   // The main window's content.
   GtkWidget *autoDrawer = nullptr;
   Gtk::VBox *contentBox = nullptr;
   Gtk::HBox *menubarBox = nullptr;
   Gtk::Widget *mainToolbar = nullptr;
   Gtk::Widget *wmToolbar = nullptr;
   int addWidgetCount = 0;
   Gtk::HPaned *pane = nullptr;
   Gtk::VBox *leftPane = nullptr;
   SidePanel *sidePanel = nullptr;
   TabManager *tabManager = nullptr;
   view::ContentBox *statusBox = nullptr;
   Gtk::HBox *statusBar = nullptr;
   sigc::connection panePositionSave;

   // The application's actions.
   Glib::RefPtr<view::ActionGroup> actionGroup;
   Glib::RefPtr<Gtk::Action> quitAction;
   Glib::RefPtr<Gtk::ToggleAction> quickSwitchAction;
   Glib::RefPtr<Gtk::Action> fitWindowAction;
   Glib::RefPtr<Gtk::ToggleAction> autoFitWindowAction;
   Glib::RefPtr<Gtk::ToggleAction> autoFitGuestAction;
   Glib::RefPtr<Gtk::ToggleAction> favouritesAction;
   Glib::RefPtr<Gtk::Action> tarnViewerAction;
   Glib::RefPtr<Gtk::ToggleAction> statusbarAction;
   Glib::RefPtr<Gtk::ToggleAction> vmTabsAction;
   Glib::RefPtr<Gtk::Action> enableAllHintsAction;
   Glib::RefPtr<Gtk::ToggleAction> showEnabledHintsAction;
   std::vector<Glib::RefPtr<Gtk::ToggleAction>> toolbarToggles;
   std::vector<Glib::RefPtr<view::UIGroup>> toolbarGroups;
   Glib::RefPtr<view::UIGroup> defaultPowerGroup;

   // What the current tab brought.
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> tabActionGroups;
   std::vector<Glib::RefPtr<view::UIGroup>> tabUIGroups;
   std::vector<sigc::connection> tabUIGroupConns;
   Gtk::Widget *tabStatusWidget = nullptr;
   sigc::connection tabUIChanged, tabFitChanged, tabTextChanged, tabSwitched;

   // Window modes and quitting.
   int windowMode = MODE_NORMAL;
   int modeBusy = 0;
   Geometry normalGeometry;
   sigc::connection fullScreenWatch;
   bool quitting = false;
   bool openedNoted = false;
   std::vector<cui::LocalHost::OpenedObject> openedAtQuit;
   // The places of the tabs of the VMs a start opens (the records restored or the command
   // line's), by VM path, and the restored ones not yet opened.
   std::map<std::string, size_t> openRanks;
   std::set<std::string> restoreAwaited;
   bool sidePanelRemembered = false;
   int fitUpdateBlock = 0;

   // The windows that exist at most once.
   lui::Dlg *prefsDlg = nullptr;
   lui::Dlg *tarnViewerWin = nullptr;
   lui::Dlg *aboutDlg = nullptr;

   // The current host.
   Host *currentHost = nullptr;
   Gtk::Widget *hostIndicator = nullptr;
   Glib::RefPtr<view::ActionGroup> hostActionGroup;
   std::vector<sigc::connection> hostCommands;
   bool tipShown = false;
   ChgHostDlg *hostDialog = nullptr;
   std::vector<ConnectAttempt *> connectAttempts;
   /* Shows the waits for a connected server (appWait.cc). */
   struct ServerWaits;
   ServerWaits *serverWaits = nullptr;
   void InstallServerWaits();
   void DropServerWaits();
   sigc::connection hostVMOpened, hostTeamOpened, hostDestroyed;
   sigc::connection storeRowChanged, storeRowDeleted, storeAddVMToTeam;
   // The store the favourites list takes once the window is first shown.
   Glib::RefPtr<favouritesTypes::BaseStore> storeForList;
   bool windowShown = false;

public:
   // The lower libraries' progress box (one at a time) and whether it was closed.
   GtkWidget *progressBox = nullptr;
   bool progressClosed = false;
};

/*
 * A context on db for principal user (none when empty), registered with
 * poll and waiting on the main loop; null on failure, with nothing kept.
 */
TarnCtx *AllocAppCtx(TarnDb *db, const std::string &user, ITarnPoll *poll);

/* The wait callback of the console's contexts: keeps the main loop running. */
void MainLoopWait(int32_t *remainingMs);

/*
 * Of screens, the one showing most of the rectangle (the first of equal
 * ones); the whole screen of that size when none shows any of it.
 */
Gdk::Rectangle PickMonitor(const App::Geometry &geometry, const std::vector<Gdk::Rectangle> &screens,
                           int screenWidth, int screenHeight);

/* The user an SELinux security context stands for (its type); no ':' is an internal error. */
std::string SELinuxUserName(const std::string &context);

/*
 * The lower libraries in the console's order, before the application
 * object: process state, IPC as "zeli", the poll layer on GTK,
 * preferences, threads, signals, the log (stale ones swept, ours locked)
 * and the GLib log handlers.
 */
void InitProcess();

/*
 * Starts the console's database (startDb.h) on a thread of its own, to run
 * while GTK starts (after InitProcess, before the application object); one
 * made already (ready, from the program's image) is the prepared one at
 * once, and the thread only loads the rest.  The application takes the
 * database at its first use of one, or releases it when it makes none.
 */
void PrepareDb(TarnDb *ready = nullptr);

/*
 * Runs task on PrepareDb's thread after what it has to do already (at once
 * on the caller's when there is no such thread, or it has ended).
 */
void RunOnStartupThread(std::function<void()> task);

/*
 * The first text laid out costs the finding and loading of its fonts.
 * PrepareFonts (after GTK's start) has the start-up thread do that in a
 * font map of its own, for the screen's font options, resolution,
 * language and default font; UsePreparedFonts waits for it and makes the
 * map this thread's default, before anything lays out text.
 */
void PrepareFonts();
void UsePreparedFonts();

/*
 * PrepareDb's database, once declared (the thread may still be loading
 * other things); null when none was prepared, it was taken already, or
 * its declaration failed (the host services then declare and report).
 */
TarnDb *TakePreparedDb();

/*
 * The favourites manager PrepareDb's thread loaded into db
 * (VmListMgr_Load), once loaded, not yet attached to a loop; null when it
 * loaded none, into another database, or it was taken already.  Null
 * frees what it loaded (before its database goes).
 */
VmListMgr *TakePreparedList(TarnDb *db);

/* Releases a database nobody took and joins PrepareDb's thread. */
void EndPrepareDb();

/* Absolute program path from cwd and argv0 (argv0 itself when not openable). */
std::string ProgramPath(const std::string &cwd, const char *argv0);

} // namespace ui

TarnCtx *ZELIAppAllocCtx(ui::App *app);
int ZELIAppFreeCtx(ui::App *app, TarnCtx *ctx);
/* Opens a help topic, over the dialogs of widget's manager (the main window's for null). */
void ZeliApp_ShowHelp(GtkWidget *widget, const char *topic);
/* The user name the application's contexts act under ("kvm" unless -S). */
std::string ZELIAppGetUserName();

#endif
