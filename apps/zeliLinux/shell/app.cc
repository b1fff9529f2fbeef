/*
 * The application object: construction, the two signal callbacks and the
 * extra contexts any part of the console may take on the database.
 */
#include "zeliLinux/shell/app.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "dict/preference.h"
#include "disklib/diskLib.h"
#include "file/fileLock.h"
#include "ipc/ipc.h"
#include "misc/commonState.h"
#include "thread/vthread.h"
#include "file/file.h"
#include "lui/imageRegistry.h"
#include "lui/sig_zeli.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"
#include "cui/webUpdate.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcMgr.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "view/actionGroup.h"
#include "view/uiGroup.h"
#include "user/msg.h"
#include "vmclient/vmclient.h"
#include "vmhostsvcs/vmhostsvcs.h"
#include "vmlistmgr/vmlistmgr.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/hostMgr.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/shell/startDb.h"
#include "zeliLinux/team/teamMgr.h"
#include "zeliLinux/views/vmManager.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace ui {

namespace {

App *theApp = nullptr;

// The font map PrepareFonts made, under preparedLock until UsePreparedFonts
// takes it: asked for, and ready once made (or failed).
PangoFontMap *preparedFonts = nullptr;
bool fontsAsked = false;
bool fontsReady = false;

// PrepareDb's thread, the start-up's helper: it runs what the start gives it
// (RunOnStartupThread), in order, until EndPrepareDb.  What it made is read
// only once preparedReady is set; all of it under preparedLock.
std::thread prepareThread;
std::mutex preparedLock;
std::condition_variable preparedCond;
std::deque<std::function<void()>> startupTasks;
bool startupStopping = false;
bool preparedReady = false;
bool preparedTaken = false;
bool preparedDone = false;
TarnDb *preparedDb = nullptr;
TarnRet preparedRet = TARN_S_OK;
// The favourites the thread loads into the prepared database (listDb), for
// the application's list manager: ready once listReady is set.
bool listQueued = false;
bool listReady = false;
TarnDb *listDb = nullptr;
VmListMgr *preparedList = nullptr;

// The favourites file read into the tree: with many favourites a good part
// of the start, and nothing in it needs the display.
void QueueListLoad()
{
   listQueued = true;
   startupTasks.push_back([] {
      TarnDb *db = nullptr;
      {
         std::lock_guard<std::mutex> lock(preparedLock);
         db = listDb;
      }
      VmListMgr *list = nullptr;
      if (db != nullptr && VmListMgr_Load(db, &list) < 0) {
         list = nullptr;   // the application's own start reports it
      }
      {
         std::lock_guard<std::mutex> lock(preparedLock);
         preparedList = list;
         listReady = true;
      }
      preparedCond.notify_all();
   });
}

/* The pictures the window draws first besides the stock icons: its own icon. */
std::vector<lui::pixbuf::Base *> StartupPictures()
{
   return {&lui::pixbuf::registry::File("console.png"), &lui::pixbuf::registry::File("appIcon.xpm")};
}

/*
 * A thread's own heap grows as it is used, a few pages at a time, each step a
 * change of the process's memory map (some 230 of them in this thread's part
 * of the start) while the main thread, faulting its own pages in, builds the
 * window.  What the start uses is reserved in one go: blocks taken and freed
 * at once leave the heap that large, their memory given back.
 */
void ReserveThreadHeap()
{
   constexpr size_t kBlock = 120 * 1024;   // below the size malloc maps on its own
   void *blocks[17];                        // 2 MB; the start uses some 1.4
   for (void *&b : blocks) {
      b = malloc(kBlock);
   }
   for (void *b : blocks) {
      free(b);
   }
}

void RunStartupTasks()
{
   // Below the main thread, which is the start's critical path: when both
   // want the processor the window goes first.
   setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
   ReserveThreadHeap();
   for (;;) {
      std::function<void()> task;
      {
         std::unique_lock<std::mutex> lock(preparedLock);
         preparedCond.wait(lock, [] { return startupStopping || !startupTasks.empty(); });
         if (startupTasks.empty()) {
            preparedDone = true;
            break;
         }
         task = std::move(startupTasks.front());
         startupTasks.pop_front();
      }
      task();
   }
   preparedCond.notify_all();
}

// The host services' workers and the start-up thread log beside the main
// thread.  Recursive: a fork from a signal handler may come while this
// thread holds it.  A fork takes it, so that no other thread holds it in the
// child, which starts with a new one (the owner is recorded by thread id).
pthread_mutex_t logLock;

void LockLog(Bool lock)
{
   if (lock) {
      pthread_mutex_lock(&logLock);
   } else {
      pthread_mutex_unlock(&logLock);
   }
}

void InitLogLock()
{
   pthread_mutexattr_t attr;
   pthread_mutexattr_init(&attr);
   pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
   pthread_mutex_init(&logLock, &attr);
   pthread_mutexattr_destroy(&attr);
}

bool GtkIsOld()
{
   guint major = gtk_major_version, minor = gtk_minor_version, micro = gtk_micro_version;
   return major < 2 || (major == 2 && (minor < 8 || (minor == 8 && micro < 8)));
}

} // namespace

std::string ProgramPath(const std::string &cwd, const char *argv0)
{
   if (argv0[0] == '/') {
      return argv0;
   }
   std::string path = cwd.empty() ? std::string(argv0) : cwd + "/" + argv0;
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return argv0;
   }
   close(fd);
   return path;
}

void InitProcess()
{
   CommonState_Init();
   IPC_Init(nullptr);
   IPCThreadParams params;
   IPC_InitParams(&params, "zeli", 6, 0x20000u, FALSE);
   IPC_DeclareThread(&params, nullptr);
   Poll_InitGtk(nullptr);
   Preference_Init();
   VThread_Init(2, "zeli");
   Sig_Init();
   InitLogLock();
   Log_SetLockFunc(LockLog);
   pthread_atfork([] { pthread_mutex_lock(&logLock); }, [] { pthread_mutex_unlock(&logLock); },
                  InitLogLock);
   Log_Init(nullptr, "ui.log.filename", "ui");
   // The start-up sweep keeps a log only while its console holds its lock,
   // and the log library never takes one.
   const char *logName = Log_GetFileName();
   if (logName != nullptr) {
      FileLock_Lock(logName, FALSE);
   }
   lui::InstallLogHandlers();
}

void PrepareDb(TarnDb *ready)
{
   if (ready != nullptr) {
      std::lock_guard<std::mutex> lock(preparedLock);
      preparedDb = ready;
      listDb = ready;
      preparedRet = TARN_S_OK;
      preparedReady = true;
      QueueListLoad();
   } else {
      // The schema (some 30,000 entries, a fifth of the start, and no
      // display needed) is declared while GTK opens its own.
      startupTasks.push_back([] {
         TarnDb *db = nullptr;
         TarnRet ret = DeclareStartDb(&db);
         {
            std::lock_guard<std::mutex> lock(preparedLock);
            preparedDb = db;
            listDb = ret >= 0 ? db : nullptr;
            preparedRet = ret;
            preparedReady = true;
         }
         preparedCond.notify_all();
      });
      QueueListLoad();
   }
   // Also off the window's way, while the application takes the database
   // and goes on: the font configuration (some 40 files) the first text
   // laid out reads.
   startupTasks.push_back([] { FcInit(); });
   // The thread takes no signal, so the handlers keep to the threads they
   // were set up on.
   sigset_t all, old;
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &old);
   prepareThread = std::thread(RunStartupTasks);
   pthread_sigmask(SIG_SETMASK, &old, nullptr);
   // The pictures of the icons that need their pixels now, and of the
   // window's own icon, read while GTK starts; the icon theme follows once
   // GTK is up (StartStockIcons).
   lui::PreloadStockIconFiles(StartupPictures(), RunOnStartupThread);
   // The logs of consoles that are gone, swept on the thread after its
   // other work of the start: this console's own log is locked already, and
   // the sweep leaves every log a console holds.
   RunOnStartupThread([] { lui::RemoveStaleLogFiles("ui"); });
   // A run may end by exit() before the application joins the thread (the
   // usage answer, a failed start): a joinable thread at exit aborts.
   atexit([] {
      if (!prepareThread.joinable()) {
         return;
      }
      // Not forever: a crash's exit may hold what the thread waits for.
      bool done = false;
      if (prepareThread.get_id() != std::this_thread::get_id()) {
         std::unique_lock<std::mutex> lock(preparedLock);
         startupStopping = true;
         preparedCond.notify_all();
         done = preparedCond.wait_for(lock, std::chrono::seconds(2), [] { return preparedDone; });
      }
      if (done) {
         prepareThread.join();
      } else {
         prepareThread.detach();
      }
   });
}

void PrepareFonts()
{
   // What the window's text will be laid out with, as GDK sets up a
   // screen's contexts: its font options, its resolution, the language and
   // the default font.
   GdkScreen *screen = gdk_screen_get_default();
   const cairo_font_options_t *screenOptions = gdk_screen_get_font_options(screen);
   cairo_font_options_t *options =
      screenOptions != nullptr ? cairo_font_options_copy(screenOptions) : nullptr;
   double resolution = gdk_screen_get_resolution(screen);
   PangoLanguage *language = gtk_get_default_language();
   gchar *font = nullptr;
   g_object_get(gtk_settings_get_for_screen(screen), "gtk-font-name", &font, nullptr);
   std::string fontName = font != nullptr ? font : "Sans 10";
   g_free(font);
   {
      std::lock_guard<std::mutex> lock(preparedLock);
      fontsAsked = true;
      fontsReady = false;
   }
   RunOnStartupThread([options, resolution, language, fontName] {
      PangoFontMap *map = pango_cairo_font_map_new();
      PangoContext *context = pango_font_map_create_context(map);
      if (options != nullptr) {
         pango_cairo_context_set_font_options(context, options);
         cairo_font_options_destroy(options);
      }
      pango_cairo_context_set_resolution(context, resolution);
      pango_context_set_language(context, language);
      PangoFontDescription *desc = pango_font_description_from_string(fontName.c_str());
      pango_context_set_font_description(context, desc);
      // The fonts found and loaded, their metrics and a first shaping stay
      // in the map's caches.
      PangoLayout *layout = pango_layout_new(context);
      pango_layout_set_text(layout, "Virtual Machines", -1);
      int width = 0, height = 0;
      pango_layout_get_pixel_size(layout, &width, &height);
      pango_font_metrics_unref(pango_context_get_metrics(context, desc, language));
      g_object_unref(layout);
      pango_font_description_free(desc);
      g_object_unref(context);
      {
         std::lock_guard<std::mutex> lock(preparedLock);
         preparedFonts = map;
         fontsReady = true;
      }
      preparedCond.notify_all();
   });
}

void UsePreparedFonts()
{
   // Only PrepareFonts' own work: what was given to the thread after it
   // (the host's limits) may still run.
   PangoFontMap *map = nullptr;
   {
      std::unique_lock<std::mutex> lock(preparedLock);
      preparedCond.wait(lock, [] { return !fontsAsked || fontsReady; });
      fontsAsked = false;
      std::swap(map, preparedFonts);
   }
   if (map != nullptr) {
      pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
      g_object_unref(map);
   }
}

void RunOnStartupThread(std::function<void()> task)
{
   {
      std::lock_guard<std::mutex> lock(preparedLock);
      if (prepareThread.joinable() && !startupStopping) {
         startupTasks.push_back(std::move(task));
         preparedCond.notify_all();
         return;
      }
   }
   task();
}

TarnDb *TakePreparedDb()
{
   if (!prepareThread.joinable()) {
      return nullptr;
   }
   std::unique_lock<std::mutex> lock(preparedLock);
   preparedCond.wait(lock, [] { return preparedReady; });
   if (preparedTaken) {
      return nullptr;
   }
   preparedTaken = true;
   TarnDb *db = preparedDb;
   preparedDb = nullptr;
   if (db != nullptr && preparedRet < 0) {
      Tarn_ReleaseDb(db);
      db = nullptr;
   }
   return db;
}

VmListMgr *TakePreparedList(TarnDb *db)
{
   std::unique_lock<std::mutex> lock(preparedLock);
   if (!listQueued) {
      return nullptr;
   }
   preparedCond.wait(lock, [] { return listReady; });
   listQueued = false;
   VmListMgr *list = nullptr;
   std::swap(list, preparedList);
   bool ours = db != nullptr && db == listDb;
   lock.unlock();
   if (list != nullptr && !ours) {
      VmListMgr_Free(list);
      list = nullptr;
   }
   return list;
}

void EndPrepareDb()
{
   if (TarnDb *unused = TakePreparedDb()) {
      TakePreparedList(nullptr);
      Tarn_ReleaseDb(unused);
   }
   if (prepareThread.joinable()) {
      {
         std::lock_guard<std::mutex> lock(preparedLock);
         startupStopping = true;
      }
      preparedCond.notify_all();
      prepareThread.join();
   }
}

App::App(int &argcIn, char **&argvIn)
   : Gtk::Main(argcIn, argvIn, true),
     argc(argcIn),
     argv(argvIn),
     oldGtk(GtkIsOld())
{
   lui::InitAccessibility();
   lui::SetIconFactory(Gtk::IconFactory::create());
   lui::SetIconTheme(Gtk::IconTheme::get_default());
   const char *shipped = getenv("QARSEN_USE_SHIPPED_GTK");
   if (shipped != nullptr && (strcmp(shipped, "yes") == 0 || strcmp(shipped, "force") == 0)) {
      Gtk::Settings::get_default()->property_gtk_theme_name() = "Default";
   }
   // A text given the focus by a tab switch or a window's opening is there to read, not shown selected.
   g_object_set(gtk_settings_get_default(), "gtk-label-select-on-focus", FALSE, nullptr);
   // The icon theme (and the pictures some icons need, when PrepareDb has
   // not given them to its thread already) is read on a thread while the
   // application starts; the window waits for it.
   lui::StartStockIcons(StartupPictures(), RunOnStartupThread);
   PrepareFonts();

   char *dir = File_Cwd(nullptr);
   cwd = dir != nullptr ? dir : "";
   free(dir);
   if (cwd.empty()) {
      Warning("Init: unable to get cwd\n");
   }
   DiskLib_Init();
   theApp = this;
   // Ctrl-C quits from the main loop, one at a time; children are reaped
   // inside the handler.
   Sig_SetCallback(SIGINT, SIGMODE_SERIAL, &App::OnSigInt, this);
   Sig_SetCallback(SIGTERM, SIGMODE_SERIAL, &App::OnSigTerm, this);
   Sig_SetCallback(SIGCHLD, SIGMODE_IMMEDIATE, &App::OnSigChld, this);
   programPath = ProgramPath(cwd, argv[0]);

   Init();
}

App::~App()
{
   // The reverse of the start-up: windows and views first, so that every
   // VM and host use they hold goes back before the managers go.
   JoinLimitsFill();
   RestoreMessageHooks();
   if (currentHost != nullptr && hostActionGroup && prefs != nullptr && prefs->IsConsoleMode()) {
      UnsetHost(true);
   }
   // A check still running reports to the main window.
   cui::WebUpdate::Shutdown();
   // Taken apart, the window switches tabs and pages, and the VMs going
   // after it change their menus: the application no longer follows them
   // (it would ask the dying window and its menus for their state).
   tabSwitched.disconnect();
   tabUIChanged.disconnect();
   tabFitChanged.disconnect();
   tabTextChanged.disconnect();
   for (sigc::connection &c : tabUIGroupConns) {
      c.disconnect();
   }
   DropConnectAttempts();
   DropServerWaits();
   delete mainWindow;
   mainWindow = nullptr;
   delete hostMgr;
   delete localHost;
   if (listMgr != nullptr) {
      VmListMgr_Free(listMgr);
   }
   // One the start-up thread loaded and nobody took goes with its database.
   TakePreparedList(nullptr);
   delete teamMgr;
   delete vmManager;
   delete prefs;
   delete rpcMgr;
   if (vmClient != nullptr) {
      VMClient_FreeVMClient(vmClient);
   }
   // The host commands' watcher holds a context of the database.
   ZELIGtkTarn_ExitCmdWatcher();
   ctx = tarn::CtxRef();
   if (mainCtx != nullptr) {
      Tarn_FreeCtx(mainCtx);
   }
   if (db != nullptr) {
      if (memMap != nullptr) {
         Tarn_FreeDbFromMemMap(db);
      } else {
         Tarn_ReleaseDb(db);
      }
      Tarn_FreeMemMap(memMap);
   }
   // A run that ends before it takes a database (the version answer) leaves it here.
   EndPrepareDb();
   lui::AwaitStockIconReader();
   if (theApp == this) {
      theApp = nullptr;
   }
}

Gtk::Widget *App::GetStatusBar() const
{
   return statusBar;
}

App *App::Get()
{
   return theApp;
}

void App::OnSigInt(int sig, void *data)
{
   // A wait under way gives up first; the end, as a log-out's, once it has unwound.
   tarnLayout::CommandWait::GiveUpAll();
   static_cast<App *>(data)->EndOfSession();
   Sig_Continue(sig);
}

void App::OnSigTerm(int sig, void *data)
{
   static_cast<App *>(data)->EndOfSession();
   Sig_Continue(sig);
}

void App::OnSigChld(int, void *)
{
   // Only the children nobody else waits for: a wait on any child would
   // take the status g_spawn_sync, the host services and others wait for,
   // and one wait per signal leaves zombies when signals coalesce.
   Sig_ReapWatchedChildren();
}

bool App::StartDetached(const char *command, char *const *args)
{
   pid_t pid = 0;
   if (Hostinfo_Spawn(command, args, &pid) != 0) {
      return false;
   }
   Sig_WatchChild(pid);
   return true;
}

void App::ParseOptions()
{
   ui::ParseOptions(options, argc, argv);
}

void App::Quit()
{
   if (Gtk::Main::level() > 0) {
      Gtk::Main::quit();
   }
}

void MainLoopWait(int32_t *remainingMs)
{
   // A wait for a server's value is a command's wait: one bound, the input held, a way out.
   const char *cnxPath = Tarn_GetWaitConnection();
   if (*cnxPath != '\0' && tarnLayout::CommandWait::IsInstalledHere()) {
      tarnLayout::CommandWait::LoopTurn(cnxPath, remainingMs);
      return;
   }
   // Through the bounded pass, which takes the main context first: a Tarn
   // wait may come from a thread that does not own the loop.
   if (*remainingMs == -1) {
      while (!Poll_PassGtk((int64_t)G_MAXINT * 1000)) {
      }
      return;
   }
   // One pass that sleeps until the next event, never beyond the time left
   // (a pass that does not wait would spin the wait's caller).
   gint64 start = g_get_monotonic_time();
   Poll_PassGtk((int64_t)*remainingMs * 1000);
   gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
   *remainingMs = elapsedMs >= *remainingMs ? 0 : *remainingMs - (int32_t)elapsedMs;
}

TarnCtx *AllocAppCtx(TarnDb *db, const std::string &user, ITarnPoll *poll)
{
   TarnCtx *ctx = nullptr;
   TarnRet ret = Tarn_AllocCtx_Secure(db, user.empty() ? nullptr : user.c_str(), &ctx);
   if (ret >= 0) {
      ret = Tarn_PollRegister(ctx, poll);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&MainLoopWait);
   }
   if (ret < 0) {
      Warning("ZELIAppAllocCtx: unable to allocate context: %s\n", Tarn_GetErrorText(ret));
      // A half-made context is no use to a caller that tests for null.
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      return nullptr;
   }
   return ctx;
}

} // namespace ui

TarnCtx *ZELIAppAllocCtx(ui::App *app)
{
   return ui::AllocAppCtx(app->db, app->tarnUser, app->poll);
}

int ZELIAppFreeCtx(ui::App *, TarnCtx *ctx)
{
   Tarn_FreeCtx(ctx);
   return 0;
}
