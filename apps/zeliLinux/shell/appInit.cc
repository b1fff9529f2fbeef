/*
 * The console's run: the Tarn database and the console's own keys, the
 * model's managers, the main window and its content, the host, the objects
 * of the last run, the daily update check, then the main loop; and, when it
 * ends, the window's state saved.  Also the hooks through which the lower
 * libraries show their messages and progress.
 */
#include "zeliLinux/shell/app.h"

#include <selinux/selinux.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

#include <functional>
#include <memory>

#include "cui/cui.h"
#include "cui/localHost.h"
#include "cui/vmMgr.h"
#include "dict/preference.h"
#include "err/err.h"
#include "file/file.h"
#include "hostdeviceinfo/hal.h"
#include "kilnor/kilnorVMCommit.h"
#include "lui/dlgMessages.h"
#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "user/msg.h"
#include "view/contentBox.h"
#include "view/ovBox.h"
#include "vmclient/vmclient.h"
#include "vmlistmgr/vmlistmgr.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/hostMgr.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/shell/sidePanel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/teamMgr.h"
#include "zeliLinux/views/vmManager.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/vslot.h"

namespace ui {

namespace {

const char kNotConfiguredDefault[] = "/etc/qarsen-console/not_configured";
const char kConfigScript[] = "/usr/bin/qarsen-console-config.pl";
const unsigned kMemMapSize = 16777216;
const guint kUpdateCheckMs = 86400000;

/* The hooks the libraries had before the console's, given back at teardown. */
MsgCallback savedHooks;
bool hooksInstalled = false;

/* The security context seam: libselinux's, or a test's. */
int (*gGetContext)(char **context) = getcon;

void ZELIAppTarnCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   // Every registration on the main context passes its handler as its data.
   typedef void (*Handler)(App *, TarnUpdate *);
   if (cbData != nullptr) {
      ((Handler)cbData)((App *)cbCtx, updates);
   }
}

void ZELIAppPost(MsgSeverity severity, const char *text, const char *)
{
   App *app = App::Get();
   if (app == nullptr || app->GetMainWindow() == nullptr) {
      Warning("%s\n", text);
      return;
   }
   if ((int)severity >= (int)MSG_NUM_SEVERITIES) {
      NOT_REACHED();
   }
   Window *w = app->GetMainWindow();
   switch (severity) {
   case MSG_WARNING:
      w->NewWarning(text, "");
      break;
   case MSG_ERROR:
      w->NewError(text, "");
      break;
   default:
      w->NewInfo(text, "");
      break;
   }
}

// Questions, file choices and hints cannot be asked from inside a lower
// library's call here: the caller gets its default and the text is logged.
char *ZELIAppChoose(const char *title, const char *)
{
   Warning("ZELIAppChoose: %s\n", title != nullptr ? title : "");
   return nullptr;
}

int ZELIAppQuestion(int defaultAnswer, const char *const *, const char *text, const char *)
{
   Warning("ZELIAppQuestion: %s\n", text != nullptr ? text : "");
   return defaultAnswer;
}

HintResult ZELIAppHint(const char *text, HintOptions, Bool *)
{
   Warning("ZELIAppHint: %s\n", text != nullptr ? text : "");
   return HINT_NOT_SHOWN;
}

std::string NotConfiguredMarker()
{
   char *p = Preference_GetString(kNotConfiguredDefault, "ui.notConfiguredMarker");
   std::string s = p != nullptr ? p : kNotConfiguredDefault;
   free(p);
   return s;
}

intptr_t OnProgressBoxClosed(void *app)
{
   static_cast<App *>(app)->progressClosed = true;
   return 0;
}

} // namespace

/* The progress box of the lower libraries: one at a time. */
Bool ZELIAppProgressHook(const char *text, int percent, Bool cancellable)
{
   App *app = App::Get();
   if (app == nullptr) {
      return FALSE;
   }
   if (percent == -1) {
      ASSERT(app->progressBox == nullptr);
      app->progressClosed = false;
      app->progressBox = ZELIMsg_CreateDlg(text != nullptr ? text : "",
                                           cancellable ? ZELIMSG_SET_CANCEL : 0, ZELIMSG_PROGRESS);
      ZELIMsg_Update(app->progressBox);
      gtk_widget_show(app->progressBox);
      VSignal_Connect(ZELIMsg_GetCloseSignal(app->progressBox),
                      VSlot_New(app, (VSlotFn)&OnProgressBoxClosed));
   } else if (percent >= 0 && percent <= 100) {
      // A report that skipped the start shows nothing.
      if (app->progressBox != nullptr) {
         ZELIMsg_SetProgress(app->progressBox, percent);
      }
   } else if (percent == 101) {
      if (app->progressBox != nullptr) {
         ZELIMsg_CloseDlg(app->progressBox);
         app->progressBox = nullptr;
      }
   } else {
      ASSERT(false);
   }
   while (!app->progressClosed && gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
   }
   return app->progressClosed ? TRUE : FALSE;
}

std::string SELinuxUserName(const std::string &context)
{
   // user:role:type[:level...]: the type names the user, as the policy
   // reader takes it; a context of fewer fields gives its last.
   size_t c1 = context.find(':');
   if (c1 == std::string::npos) {
      NOT_IMPLEMENTED();
   }
   size_t c2 = context.find(':', c1 + 1);
   std::string fields =
      c2 == std::string::npos ? context : context.substr(0, context.find(':', c2 + 1));
   return fields.substr(fields.rfind(':') + 1);
}

void App::RestoreMessageHooks()
{
   if (hooksInstalled) {
      Msg_SetCallback(&savedHooks);
      hooksInstalled = false;
   }
}

void App::SetSELinuxContextSource(int (*source)(char **context))
{
   gGetContext = source != nullptr ? source : getcon;
}

void App::Init()
{
   ParseOptions();
   switch (options.runMode) {
   case 1:
      printf("%s %s\n", PRODUCT_NAME, ZELI_BUILD_STRING);
      fflush(stdout);
      return;
   case 0:
      break;
   default:
      NOT_REACHED();
   }

   poll = TarnPoll_GetGtkPoll();
   if (poll == nullptr) {
      Panic("Init(): TarnPoll_AllocOnGtk(): returned null\n");
   }
   Warning("Using log file %s\n", Log_GetFileName() != nullptr ? Log_GetFileName() : "");
   InitTarn();
   ctx = tarn::CtxRef(mainCtx, true, 9);
   cui::SetCtx(&ctx);

   mainWindow = new Window();
   InstallServerWaits();
   rpcMgr = new tarnLayout::rpc::Mgr(ctx);
   cui::SetRpcMgr(rpcMgr);
   vmClient = AllocVMClient();
   prefs = new Prefs();
   cui::SetPrefs(prefs);
   // A screen's own connection starts the display program as the VM client
   // would: the same program, and never with "-M" (the client's flags lack it).
   prefs->SetMksOption(false);
   if (char *program = LocalConfig_GetPathName(nullptr, "remotemks.fullpath")) {
      if (*program != '\0') {
         cui::SetRemoteDisplayProgram(program);
         VMClient_SetRemoteMKSPath(vmClient, program);
      }
      free(program);
   }
   uiManager = Gtk::UIManager::create();
   uiManager->set_add_tearoffs(true);
   vmManager = new VMManager(vmClient, mainWindow);
   cui::SetVMMgr(vmManager);
   mainWindow->ConnectVMMgr();
   teamMgr = new TeamMgr(mainWindow);
   cui::SetTeamMgr(teamMgr);
   favouritesList = Gtk::manage(new FavouritesList(uiManager, mainWindow));
   InitHost();
   hostMgr = new HostMgr(mainWindow);
   cui::SetHostMgr(hostMgr);

   std::string marker = NotConfiguredMarker();
   if (File_Exists(marker.c_str())) {
      lui::FinishStockIcons();   // the box draws an icon of the theme
      ZELIMsg_Post(GTK_WIDGET(mainWindow->gobj()), ZELIMSG_ERROR,
                   "%s is installed, but it has not been (correctly) configured for your running "
                   "kernel.  To (re-)configure it, your system administrator must find and run "
                   "\"%s\".  For more information, please read the %s documentation.\n",
                   PRODUCT_NAME, kConfigScript, PRODUCT_NAME);
      return;
   }

   BuildMainWindow();

   prefs->statusBarChanged.connect(sigc::mem_fun(*this, &App::OnStatusBarPrefChanged));
   prefs->toolbarsChanged.connect(sigc::mem_fun(*this, &App::OnToolbarPrefsChanged));
   prefs->tabsChanged.connect(sigc::mem_fun(*this, &App::OnTabsPrefChanged));
   prefs->autoFitWindowToGuestChanged.connect(sigc::mem_fun(*this, &App::OnAutoFitPrefChanged));
   prefs->autoFitGuestToWindowChanged.connect(
      [this] { SetFromPrefs(autoFitGuestAction, prefs->GetAutoFitGuestToWindow()); });
   prefs->toolbarStyleChanged.connect(sigc::mem_fun(*this, &App::OnToolbarStylePrefChanged));
   prefs->navBarChanged.connect([this] { SetFromPrefs(favouritesAction, prefs->GetNavBar()); });
   prefs->kvmChanged.connect([this] { SetFromPrefs(quickSwitchAction, prefs->GetKvm()); });
   // The window starts as the preferences stand.
   OnStatusBarPrefChanged();
   OnToolbarPrefsChanged();
   OnTabsPrefChanged();
   OnAutoFitPrefChanged();
   SetFromPrefs(autoFitGuestAction, prefs->GetAutoFitGuestToWindow());
   OnToolbarStylePrefChanged();
   SetFromPrefs(favouritesAction, prefs->GetNavBar());
   applyingPrefs = true;
   OnToggleSidePanel();
   applyingPrefs = false;

   if (options.quickSwitch) {
      quickSwitchAction->set_active(true);
   }

   if (prefs->IsConsoleMode()) {
      tabManager->AddHostTab(nullptr, true);
      ConnectInitialHost();
   } else {
      tabManager->AddHostTab(localHost, true);
      OpenStartupObjects();
   }

   ShowCurrentObject();
   ArmUpdateCheck();
   if (options.listStockIds) {
      ShowStockIdList();
   }

   // The window is up; the preparing thread is done with it or nearly.
   EndPrepareDb();
   fprintf(stderr, "UI: Wrapper: Entering event loop\n");
   Gtk::Main::run();

   SaveOpenedObjects();
   SetWindowMode(0);
   if (panePositionSave.connected()) {
      panePositionSave.disconnect();
      prefs->SetNavBarWidth(pane->get_position());
   }
   int x = 0, y = 0, width = 0, height = 0;
   GetWindowGeometry(x, y, width, height);
   TarnCtx *placementCtx = ZELIAppAllocCtx(this);
   if (placementCtx != nullptr) {
      ZELIGtkTarn_SetWindowPlacement(placementCtx, x, y, width, height);
      Tarn_FreeCtx(placementCtx);
   }
}

void App::InitTarn()
{
   tarnUser = "U:" + ZELIAppGetUserName();
   TarnDb *prepared = TakePreparedDb();
   if (options.memMapName != nullptr) {
      // The shared mapping holds the database; the prepared one is not it.
      if (prepared != nullptr) {
         TakePreparedList(nullptr);
         Tarn_ReleaseDb(prepared);
      }
      TarnRet r = Tarn_AllocSimpleMemMap(options.memMapName, kMemMapSize, &memMap);
      if (r == -6) {
         Panic("Invalid memory map name\n");
      } else if (r < 0) {
         Panic("Failed to allocate a memory mapping: %s\n", Err_ErrString());
      }
      r = Tarn_AllocDbFromMemMap(memMap, &db);
      if (r < 0) {
         Panic("InitTarn: failed to initailize TARN from memory mapping: %s\n",
               Tarn_GetErrorText(r));
      }
   } else if (prepared != nullptr) {
      db = prepared;
      schemaDeclared = true;
   } else if (Tarn_AllocDb(&db) < 0) {
      Panic("InitTarn(): Tarn_AllocDb(): error\n");
   }
   AugmentSchema();
   mainCtx = ZELIAppAllocCtx(this);
   ASSERT(mainCtx != nullptr);
   ASSERT(Tarn_SetCtxParam(mainCtx, TARN_P_CALLBACK_FN, (uintptr_t)&ZELIAppTarnCallback) >= 0);
   ASSERT(Tarn_SetCtxParam(mainCtx, TARN_P_WAIT_CB_FN, (uintptr_t)&MainLoopWait) >= 0);
   ASSERT(Tarn_SetCtxParam(mainCtx, TARN_P_CALLBACK_CTX, (uintptr_t)this) >= 0);
}

void App::AugmentSchema()
{
   static const char *const modes[] = {"console", "dravel", nullptr};
   _TarnDeclBlock b;
   memset(&b, 0, sizeof b);
   b.db = db;
   b.flags[0] = 1;
   strcpy(b.path, "/");
   bool failed = false;
   int depth = 0;
   // Each step stops the chain at the first failure, which is logged.
   auto step = [&](TarnRet r) {
      if (!failed && r < 0) {
         _TarndeclError(__FILE__, __LINE__, r);
         failed = true;
      }
   };
   auto tuple = [&](const char *key, TarnDeclType type, const char *dflt) {
      if (!failed) {
         step(_TarndeclTuple(db, b.path, key, 1, type, dflt));
      }
   };
   auto push = [&](const char *key) {
      if (!failed) {
         step(_TarndeclPushKey(b.path, key));
         depth++;
      }
   };
   auto pop = [&] {
      if (!failed) {
         step(_TarndeclPopKey(b.path));
         depth--;
      }
   };
   tuple("vm", TARN_TYPE_NONE, nullptr);
   push("vm");
   tuple("#", TARN_TYPE_NONE, nullptr);
   push("#");
   tuple("pvnModel", TARN_TYPE_STR, "\"\"");
   pop();
   pop();
   tuple("appdata", TARN_TYPE_NONE, nullptr);
   push("appdata");
   tuple("Qarsen", TARN_TYPE_NONE, nullptr);
   push("Qarsen");
   tuple("zeli", TARN_TYPE_NONE, nullptr);
   push("zeli");
   tuple("currentHost", TARN_TYPE_STR, nullptr);
   tuple("localHost", TARN_TYPE_STR, nullptr);
   tuple("mode", TARN_DECL_ENUM(modes), "console");
   pop();
   pop();
   pop();
   if (failed) {
      Panic("AugmentSchema(): error\n");
   }
   ASSERT(depth == 0);
}

void App::InitHost()
{
   try {
      listMgr = TakePreparedList(db);
      if (listMgr != nullptr && VmListMgr_Attach(listMgr, poll) < 0) {
         VmListMgr_Free(listMgr);
         listMgr = nullptr;
      }
      if (listMgr == nullptr && VmListMgr_Init(db, poll, &listMgr) < 0) {
         throw tarn::Error("list manager allocation failed");
      }
      char root[TARN_PATH_SIZE] = "";
      TarnRet r = VMClient_GetHostRootPath(vmClient, root);
      if (r < 0) {
         throw tarn::Error(r);
      }
      ctx["/appdata/Qarsen/zeli/localHost/"] = std::string(root);
      // Where the console finds its own programs (the remote display program beside the VM program).
      cui::SetLocalHostPath(root);
      ClientHost *host = new ClientHost(mainWindow, ctx, root);
      localHost = host;
      cui::SetLocalHost(host);

      bool console = !(bool)ctx["/user/prefState/val/zeli/dravelMode/"];
      prefs->SetMode(console ? cui::Prefs::MODE_CONSOLE : cui::Prefs::MODE_DRAVEL);
      if (!console) {
         SetHost(host);
         r = ZELITarn_AppSetCurrentHost(mainCtx, host->GetName().c_str());
         if (r < 0) {
            throw tarn::Error(r);
         }
      }
      ctx["/vm/#/mks/tabKeyEvent/"].RegisterPathCallback(
         sigc::mem_fun(*this, &App::OnTabKeyEvent), 0);
   } catch (const tarn::Error &e) {
      Panic("Unable to initialize host: %s\n", e.what());
   }
}

void App::BuildMainWindow()
{
   // The window is the first to draw stock icons: those made of files now,
   // those that ask the icon theme (read meanwhile) before it is shown.
   lui::FinishFileStockIcons();
   bool console = prefs->IsConsoleMode();
   Glib::RefPtr<Gdk::Pixbuf> icon =
      lui::pixbuf::registry::File(console ? "console.png" : "appIcon.xpm").Get();
   if (icon) {
      Gtk::Window::set_default_icon(icon);
   }
   gtk_widget_realize(GTK_WIDGET(mainWindow->gobj()));
   mainWindow->signal_delete_event().connect([this](GdkEventAny *) {
      OnQuit();
      return true;
   });
   mainWindow->signal_window_state_event().connect(
      sigc::mem_fun(*this, &App::OnWindowStateEvent));
   mainWindow->signal_drag_data_received().connect(
      sigc::mem_fun(*this, &App::OnDragDataReceived));
   std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0)};
   mainWindow->drag_dest_set(targets, Gtk::DEST_DEFAULT_MOTION | Gtk::DEST_DEFAULT_HIGHLIGHT |
                                         Gtk::DEST_DEFAULT_DROP,
                             Gdk::ACTION_DEFAULT | Gdk::ACTION_COPY | Gdk::ACTION_LINK);

   autoDrawer = ViewAutoDrawer_New();
   gtk_widget_show(autoDrawer);
   gtk_container_add(GTK_CONTAINER(mainWindow->gobj()), autoDrawer);
   ViewAutoDrawer_SetActive(VIEW_AUTO_DRAWER(autoDrawer), FALSE);
   ViewAutoDrawer_SetSlideDelay(VIEW_AUTO_DRAWER(autoDrawer), 300);
   ViewAutoDrawer_SetOverlapPixels(VIEW_AUTO_DRAWER(autoDrawer), 0);
   ViewAutoDrawer_SetNoOverlapPixels(VIEW_AUTO_DRAWER(autoDrawer), 1);

   InitGtkmm();

   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 0));
   box->show();
   ViewOvBox_SetUnder(VIEW_OV_BOX(autoDrawer), GTK_WIDGET(box->gobj()));
   pane = Gtk::manage(new Gtk::HPaned());
   pane->show();
   box->pack_start(*pane, true, true, 0);
   pane->signal_style_changed().connect([this](const Glib::RefPtr<Gtk::Style> &) {
      UpdatePaneBorder();
   });
   pane->set_position((int)prefs->GetNavBarWidth());
   pane->property_position().signal_changed().connect(
      sigc::mem_fun(*this, &App::OnPanePositionChanged));

   sidePanel = Gtk::manage(new SidePanel(console ? "Inventory" : "Favorites"));
   leftPane = Gtk::manage(new Gtk::VBox(false, 0));
   leftPane->show();
   leftPane->pack_start(*sidePanel, true, true, 0);
   sidePanel->show();
   sidePanel->closed.connect([this] { favouritesAction->set_active(false); });
   pane->pack1(*leftPane, false, false);
   Gtk::ScrolledWindow *scroller = Gtk::manage(new Gtk::ScrolledWindow());
   scroller->show();
   scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller->set_shadow_type(Gtk::SHADOW_IN);
   scroller->add(*favouritesList);
   sidePanel->SetContent(*scroller);
   pane->pack2(*tabManager, true, false);

   statusBox = Gtk::manage(new view::ContentBox());
   box->pack_start(*statusBox, false, false, 0);
   statusBox->SetMode(view::ContentBox::MODE_HIDDEN);
   statusBar = Gtk::manage(new Gtk::HBox(false, 0));
   statusBox->add(*statusBar);
   statusBar->show();

   if (Gtk::Widget *edit = uiManager->get_widget("/menubar/Edit")) {
      edit->signal_expose_event().connect([this](GdkEventExpose *) {
         UpdateEditActions();
         return false;
      });
   }
   UpdatePaneBorder();

   static const MsgCallback hooks = {
      ZELIAppPost, ZELIAppChoose, ZELIAppQuestion, ZELIAppProgressHook, ZELIAppHint,
      nullptr,     nullptr,       nullptr,         nullptr,             nullptr,
      nullptr,
   };
   Msg_GetCallback(&savedHooks);
   hooksInstalled = true;
   Msg_SetCallback(&hooks);
   // The window's first text is laid out, and its first icons are measured,
   // when it is shown.
   UsePreparedFonts();
   lui::FinishStockIcons();
   InitGeometry();
   MergeMenus();
   // What opens next may read the host's limits.
   JoinLimitsFill();
}

void App::ShowCurrentObject()
{
   try {
      if (!(bool)ctx["/user/prefState/val/zeli/saveOpenedObjs/"]) {
         return;
      }
      std::string base = "/user/prefState/val/zeli/" +
                         dynamic_cast<cui::LocalHost *>(localHost)->GetModeName() + "/currentObj/";
      std::string type = ctx[base + "type/"];
      std::string path = ctx[base + "path/"];
      if (type == "vm") {
         if (VM *vm = dynamic_cast<VM *>(vmManager->FindVM(path))) {
            tabManager->ShowVM(vm);
         }
      }
      // Teams never open in this console, so no saved team is shown.
   } catch (const cui::Error &) {
      NOT_IMPLEMENTED();
   }
}

void App::ArmUpdateCheck()
{
   // Every 24 hours while the console runs; none at start-up itself.
   Glib::signal_timeout().connect(
      [this] {
         OnScheduledUpdateCheck();
         return true;
      },
      kUpdateCheckMs);
}

bool App::OnWindowStateEvent(GdkEventWindowState *event)
{
   ASSERT(event->type == GDK_WINDOW_STATE);
   if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
      UpdateFitWindowAction(false);
   }
   return false;
}

void App::OnTabsPrefChanged()
{
   bool show = prefs->GetTabs();
   SetFromPrefs(vmTabsAction, show);
   tabManager->set_show_tabs(show);
   tabManager->set_show_border(show);
}

void App::OnTabKeyEvent(TarnUpdateInfo *updates)
{
   for (TarnUpdateInfo *u = updates; u != nullptr; u = (TarnUpdateInfo *)u->next) {
      tabManager->next_page();
   }
}

void App::UpdatePaneBorder()
{
   int handle = 0;
   if (favouritesAction && favouritesAction->get_active()) {
      gtk_widget_style_get(GTK_WIDGET(pane->gobj()), "handle-size", &handle, nullptr);
   }
   pane->set_border_width((guint)handle);
}

VMClient *App::AllocVMClient()
{
   // With a device notifier the lists follow its events on this thread, so
   // they are made here too; without one they can be made anywhere.
   bool notifier = Preference_GetBool(TRUE, "useHAL") && HostDeviceInfo_Init(2);
   uint32_t flags = VMCLIENT_FLAG_HOSTSVC | VMCLIENT_FLAG_LIMITS_APART | VMCLIENT_FLAG_HARDWARE_APART |
                    (notifier ? 0 : VMCLIENT_FLAG_DEVICES_APART) |
                    (options.seLinux ? VMCLIENT_FLAG_SELINUX : 0) |
                    (schemaDeclared ? VMCLIENT_FLAG_SCHEMA_DECLARED : 0);
   char *err = nullptr;
   VMClient *client = nullptr;
   TarnRet r = VMClient_AllocVMClient(mainCtx, poll, flags, &err, &client);
   if (r < 0) {
      Panic("Unable to alloc client: %s\n", err != nullptr ? err : Tarn_GetErrorText(r));
   }
   free(err);
   // The host's probed devices, its board, memory and CPUs, and the guests'
   // limits (some 3,000 values) are written by the start-up's thread while
   // the window is built; nothing reads them before it is shown
   // (JoinLimitsFill).
   auto filled = std::make_shared<std::promise<void>>();
   limitsFill = filled->get_future();
   RunOnStartupThread([client, filled, notifier] {
      TarnRet ret = TARN_S_OK;
      if (!notifier && (ret = VMClient_PopulateDevices(client)) < 0) {
         Warning("The host's devices were not listed: %s\n", Tarn_GetErrorText(ret));
      }
      if ((ret = VMClient_PopulateHardware(client)) < 0) {
         Warning("The host's hardware was not described: %s\n", Tarn_GetErrorText(ret));
      }
      ret = VMClient_PopulateLimits(client);
      if (ret < 0) {
         Warning("The host's limits were not filled: %s\n", Tarn_GetErrorText(ret));
      }
      filled->set_value();
   });
   // Local clones run through the client library's routine.
   KilnorVM_RegisterSnapshotClone();
   VMClient_SetRyxArgs(client, options.vmArgs);
   return client;
}

void App::JoinLimitsFill()
{
   if (limitsFill.valid()) {
      limitsFill.wait();
      limitsFill = std::future<void>();
   }
}

} // namespace ui

std::string ZELIAppGetUserName()
{
   ui::App *app = ui::App::Get();
   if (app == nullptr || !app->options.seLinux) {
      return "kvm";
   }
   char *context = nullptr;
   if (ui::gGetContext(&context) < 0 || context == nullptr) {
      Panic("security_sid_to_context failed: %s\nAre you running on SE Linux?\n",
            strerror(errno));
   }
   std::string name = ui::SELinuxUserName(context);
   freecon(context);
   Warning("SELinux: ZELIAppGetUserName() return '%s'\n", name.c_str());
   return name;
}
