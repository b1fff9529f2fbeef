/*
 * The main window's geometry: its first size and position, the normal and
 * full-screen modes (with or without the window manager's help), the size
 * that fits the current tab; and the objects the console opens by itself:
 * those of the command line, else those open at the last quit, and how an
 * opened VM or team gets its tab.
 */
#include "zeliLinux/shell/app.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <gdk/gdkx.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "cui/localHost.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/mks.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/ovBox.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmManager.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/settings/vmWindow.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace ui {

namespace {

const gint64 kConfigureWaitUs = 2 * G_USEC_PER_SEC;

bool IsKWin()
{
   const char *wm = gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
   return wm != nullptr && strcmp(wm, "KWin") == 0;
}

/* Whether a window manager has put the window into a frame of its own. */
bool IsReparented(const Glib::RefPtr<Gdk::Window> &window)
{
   Display *display = GDK_WINDOW_XDISPLAY(window->gobj());
   ::Window root = 0, parent = 0, *children = nullptr;
   unsigned n = 0;
   if (!XQueryTree(display, GDK_WINDOW_XID(window->gobj()), &root, &parent, &children, &n)) {
      return true;
   }
   if (children != nullptr) {
      XFree(children);
   }
   return parent != root;
}

int Overlap(int a1, int a2, int b1, int b2)
{
   return std::max(0, std::min(a2, b2) - std::max(a1, b1));
}

} // namespace

void App::InitGeometry()
{
   // The command line, then the X resource, then the saved placement.
   Display *display = GDK_WINDOW_XDISPLAY(mainWindow->get_window()->gobj());
   int rx = 0, ry = 0, rmask = 0;
   unsigned rw = 0, rh = 0;
   if (const char *resource = XGetDefault(display, "qarsen", "Geometry")) {
      rmask = XParseGeometry(resource, &rx, &ry, &rw, &rh);
   }
   int sx = 0, sy = 0, sw = 0, sh = 0;
   bool saved = ZELITarn_GetPlacement(mainCtx, &sx, &sy, &sw, &sh) != FALSE;
   const auto &g = options.geometry;
   int width = (g.mask & WidthValue) ? (int)g.width
               : (rmask & WidthValue) ? (int)rw
               : saved                ? sw
                                      : 800;
   int height = (g.mask & HeightValue) ? (int)g.height
                : (rmask & HeightValue) ? (int)rh
                : saved                 ? sh
                                        : 600;
   int flags = WidthValue | HeightValue;
   int x = 0, y = 0;
   if (g.mask & XValue) {
      x = g.x;
      flags |= XValue | (g.mask & XNegative);
   } else if (rmask & XValue) {
      x = rx;
      flags |= XValue | (rmask & XNegative);
   }
   if (g.mask & YValue) {
      y = g.y;
      flags |= YValue | (g.mask & YNegative);
   } else if (rmask & YValue) {
      y = ry;
      flags |= YValue | (rmask & YNegative);
   }
   VmWindow_SetPlacement(VM_WINDOW(mainWindow->gobj()), x, y, width, height, (guint)flags);
   // The map request goes out as the window maps: show_now waits for the map
   // in the main loop, whose first turn runs what is due (the host services'
   // answers) while GDK, which has events queued already, flushes nothing.
   sigc::connection flush = mainWindow->signal_map().connect(
      [] { gdk_display_flush(gdk_display_get_default()); }, true);
   mainWindow->show_now();
   flush.disconnect();
   windowShown = true;
   // Before anything that may ask for them by name (the list's selection).
   CreateMenuActions();
   if (storeForList) {
      favouritesList->SetStore(storeForList);
      storeForList.reset();
   }
   int fx = 0, fy = 0, fw = 0, fh = 0;
   GetWindowGeometry(fx, fy, fw, fh);
   mainWindow->get_window()->move(fx, fy);
}

void App::GetWindowGeometry(Gtk::Window &window, Geometry &geometry, int &originX, int &originY)
{
   Glib::RefPtr<Gdk::Window> gdk = window.get_window();
   int gx = 0, gy = 0, depth = 0;
   gdk->get_origin(originX, originY);
   gdk->get_geometry(gx, gy, geometry.width, geometry.height, depth);
   if (!IsReparented(gdk)) {
      // No frame around it (no window manager): it is where its origin is.
      geometry.x = originX;
      geometry.y = originY;
   } else if (IsKWin()) {
      gdk->get_root_origin(geometry.x, geometry.y);
   } else {
      geometry.x = originX - gx;
      geometry.y = originY - gy;
   }
}

void App::GetWindowGeometry(int &x, int &y, int &width, int &height)
{
   Geometry g;
   int ox = 0, oy = 0;
   GetWindowGeometry(*mainWindow, g, ox, oy);
   x = g.x;
   y = g.y;
   width = g.width;
   height = g.height;
}

Gdk::Rectangle PickMonitor(const App::Geometry &g, const std::vector<Gdk::Rectangle> &screens,
                           int screenWidth, int screenHeight)
{
   Gdk::Rectangle rect(0, 0, 0, 0);
   long best = 0;
   for (const Gdk::Rectangle &s : screens) {
      long area = (long)Overlap(g.x, g.x + g.width, s.get_x(), s.get_x() + s.get_width()) *
                  Overlap(g.y, g.y + g.height, s.get_y(), s.get_y() + s.get_height());
      // The first of equal areas wins.
      if (area > best) {
         best = area;
         rect = s;
      }
   }
   if (rect.get_width() == 0 || rect.get_height() == 0) {
      rect = Gdk::Rectangle(0, 0, screenWidth, screenHeight);
   }
   return rect;
}

void App::GetMonitorRect(const Geometry &g, Gdk::Rectangle &rect)
{
   std::vector<Gdk::Rectangle> screens;
   Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
   int eventBase = 0, errorBase = 0;
   if (XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display)) {
      int n = 0;
      XineramaScreenInfo *info = XineramaQueryScreens(display, &n);
      for (int i = 0; i < n; i++) {
         screens.push_back(Gdk::Rectangle(info[i].x_org, info[i].y_org, info[i].width,
                                          info[i].height));
      }
      if (info != nullptr) {
         XFree(info);
      }
   }
   rect = PickMonitor(g, screens, gdk_screen_width(), gdk_screen_height());
}

void App::GetFullScreenRect(Gtk::Window &window, const Geometry &geometry, Gdk::Rectangle &rect)
{
   GetMonitorRect(geometry, rect);
   Glib::RefPtr<Gdk::Window> gdk = window.get_window();
   int ox = 0, oy = 0, rx = 0, ry = 0;
   gdk->get_origin(ox, oy);
   gdk->get_root_origin(rx, ry);
   int dx = ox - rx, dy = oy - ry;
   if (dx != 0 || dy != 0) {
      if (!IsKWin()) {
         int gx = 0, gy = 0, gw = 0, gh = 0, depth = 0;
         gdk->get_geometry(gx, gy, gw, gh, depth);
         dx = gx;
         dy = gy;
      }
      rect.set_x(rect.get_x() - dx);
      rect.set_y(rect.get_y() - dy);
   }
}

void App::WaitForConfigure(Gtk::Window *window, bool mayNotCome)
{
   ASSERT(window != nullptr);
   // Without a window manager, or with an unchanged geometry, no configure
   // event may come: the wait is bounded.
   bool configured = false;
   sigc::connection c = window->signal_configure_event().connect(
      [&configured](GdkEventConfigure *) {
         configured = true;
         return false;
      },
      false);
   gint64 end = g_get_monotonic_time() + kConfigureWaitUs;
   guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return TRUE; }, nullptr);
   while (!configured && g_get_monotonic_time() < end) {
      if (mayNotCome && !Gtk::Main::events_pending()) {
         break;
      }
      Gtk::Main::iteration(true);
   }
   g_source_remove(tick);
   c.disconnect();
}

void App::SetWindowMode(int mode)
{
   if (mode == windowMode) {
      return;
   }
   bool wmFullScreen =
      gdk_net_wm_supports(gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
   if (mode == MODE_FULL_SCREEN) {
      // The window's buttons are made after the window is first shown.
      uiManager->ensure_update();
      int ox = 0, oy = 0;
      GetWindowGeometry(*mainWindow, normalGeometry, ox, oy);
      if (wmFullScreen) {
         mainWindow->set_resizable(true);
         gtk_container_check_resize(GTK_CONTAINER(mainWindow->gobj()));
         mainWindow->fullscreen();
      } else {
         Geometry client = normalGeometry;
         client.x = ox;
         client.y = oy;
         Gdk::Rectangle target;
         GetFullScreenRect(*mainWindow, client, target);
         mainWindow->get_window()->move(target.get_x(), target.get_y());
         mainWindow->set_size_request(target.get_width(), target.get_height());
         mainWindow->set_resizable(false);
      }
      ViewAutoDrawer_SetActive(VIEW_AUTO_DRAWER(autoDrawer), TRUE);
      if (wmToolbar != nullptr) {
         wmToolbar->show();
      }
   } else {
      bool unchanged = false;
      if (wmFullScreen) {
         mainWindow->unfullscreen();
         mainWindow->set_resizable(true);
      } else {
         mainWindow->set_size_request(-1, -1);
         mainWindow->set_resizable(true);
         XSizeHints hints;
         memset(&hints, 0, sizeof hints);
         Glib::RefPtr<Gdk::Window> gdk = mainWindow->get_window();
         XSetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk->gobj()), GDK_WINDOW_XID(gdk->gobj()), &hints);
         // A full screen left before its size reached the server (a quick
         // toggle, a quit) leaves the window where it is: the server sends
         // no configure event for a geometry it already has, so unless a
         // window manager answers the request there is none to wait for.
         int x = 0, y = 0, width = 0, height = 0, depth = 0;
         gdk->get_geometry(x, y, width, height, depth);
         unchanged = x == normalGeometry.x && y == normalGeometry.y && width == normalGeometry.width &&
                     height == normalGeometry.height && !IsReparented(gdk);
         gdk->move_resize(normalGeometry.x, normalGeometry.y, normalGeometry.width,
                          normalGeometry.height);
      }
      WaitForConfigure(mainWindow, unchanged);
      ViewAutoDrawer_SetActive(VIEW_AUTO_DRAWER(autoDrawer), FALSE);
      if (wmToolbar != nullptr) {
         wmToolbar->hide();
      }
   }
   windowMode = mode;
}

void App::OnQuickSwitchToggled()
{
   // A toggle while a mode change is under way is applied once more after it.
   if (modeBusy != 0) {
      modeBusy = 2;
      return;
   }
   do {
      modeBusy = 1;
      SetWindowMode(quickSwitchAction->get_active() ? MODE_FULL_SCREEN : MODE_NORMAL);
   } while (modeBusy == 2);
   modeBusy = 0;
}

void App::ComputeFitSize(Gtk::Requisition &size)
{
   Tab *tab = tabManager->GetCurrentTab();
   ASSERT(tab != nullptr && tab->CanFitWindow());
   tab->FitWindow(true);
   // The side panel keeps the width it has.
   sigc::connection keep = leftPane->signal_size_request().connect(
      [this](Gtk::Requisition *r) { r->width = leftPane->get_allocation().get_width(); }, true);
   leftPane->queue_resize();
   size = mainWindow->size_request();
   tab->FitWindow(false);
   keep.disconnect();
   leftPane->queue_resize();
}

void App::OpenStartupObjects()
{
   if (options.openObjects == nullptr) {
      RestoreOpenedObjects();
      return;
   }
   ASSERT(currentHost != nullptr);
   OpenOptions o;
   o.pin = true;
   o.show = true;
   o.powerOn = true;
   size_t rank = 0;
   for (GList *l = options.openObjects; l != nullptr; l = l->next) {
      std::string path = static_cast<const char *>(l->data);
      currentHost->Open(path,
                        sigc::bind(sigc::mem_fun(*currentHost, &Host::OnOpenError),
                                   (Gtk::Widget *)nullptr, path),
                        sigc::bind(sigc::mem_fun(*this, &App::PlaceStartupTab), rank++), Host::TeamSlot(), o);
   }
   g_list_free(options.openObjects);
   options.openObjects = nullptr;
}

void App::RestoreOpenedObjects()
{
   try {
      if (!(bool)ctx["/user/prefState/val/zeli/saveOpenedObjs/"]) {
         return;
      }
      std::string mode = dynamic_cast<cui::LocalHost *>(localHost)->GetModeName();
      std::string base = "/user/prefState/val/zeli/" + mode + "/openedObj/#/";
      OpenOptions o;
      o.pin = true;
      openRanks.clear();
      restoreAwaited.clear();
      for (tarn::ArrayIterator e(ctx, base); e; ++e) {
         try {
            std::string el = *e;
            if (!(bool)ctx[el + "present/"]) {
               continue;
            }
            std::string type = ctx[el + "type/"];
            if (type != "vm" && type != "team") {
               continue;
            }
            std::string path = ctx[el + "path/"];
            std::string file = ctx[el + "file/"];
            std::string dest = ctx[el + "dest/"];
            ASSERT(currentHost != nullptr);
            if (prefs->IsConsoleMode() &&
                dest != static_cast<cui::Host *>(currentHost)->GetName()) {
               continue;
            }
            if (type == "vm") {
               openRanks.emplace(path, openRanks.size());
               restoreAwaited.insert(path);
               // A remembered VM that does not open is told, not forgotten without a word.
               cui::ErrorSlot told = sigc::bind(sigc::mem_fun(*currentHost, &Host::OnOpenError),
                                                (Gtk::Widget *)nullptr, file);
               currentHost->OpenVM(file, path,
                                   [this, path, told](bool cancelled, const cui::Error &error) {
                                      EndRestoreOf(path);
                                      told(cancelled, error);
                                   },
                                   Host::VMSlot(), Host::TeamSlot(), o);
            } else {
               currentHost->OpenTeam(file, cui::ErrorSlot(), Host::TeamSlot(), o);
            }
         } catch (const cui::Error &) {
            // A record that cannot be read is dropped; the others still open.
         }
      }
   } catch (const cui::Error &) {
   }
}

void App::ShowOpenedVM(cui::VM *model, bool newlyOpened, const OpenOptions &o)
{
   VM *vm = dynamic_cast<VM *>(model);
   ASSERT(vm != nullptr);
   VMTab *tab = tabManager->FindVMTab(vm);
   bool added = tab == nullptr;
   if (added) {
      tab = tabManager->AddVMTab(vm, vmClient, options.closeAtPowerOff, o.show);
   }
   ASSERT(tab != nullptr);
   if (restoreAwaited.count(vm->GetPath()) != 0) {
      if (added) {
         PlaceTab(tab);
      }
      EndRestoreOf(vm->GetPath());
   }
   // The tab holds its own use of the VM.
   vmManager->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
   if (o.show) {
      tabManager->ShowVM(vm);
   }
   if (newlyOpened && o.replaceUnpinned) {
      tabManager->ReplaceUnpinnedTab(tab);
   }
   if (o.pin) {
      tab->Pin();
   }
   if (o.powerOn && (options.powerOnOpened || options.fullScreenOpened ||
                     vm->GetPowerOnAtStartup())) {
      // -X: full screen once the console works with the VM's display.
      if (options.fullScreenOpened && !fullScreenWatch.connected() && vm->GetMKS() != nullptr) {
         fullScreenWatch = vm->GetMKS()->signal_cooperatingChanged().connect([this, vm] {
            fullScreenWatch.disconnect();
            vm->EnterFullScreen();
         });
      }
      vm->ChangePowerState(cui::VM::POWER_ON, 2, cui::ErrorSlot(),
                           [this] { fullScreenWatch.disconnect(); });
   }
}

void App::EndRestoreOf(const std::string &vmPath)
{
   restoreAwaited.erase(vmPath);
   if (restoreAwaited.empty()) {
      openRanks.clear();
   }
}

/* The command line's VMs open in any order: each tab goes where its place on the line puts it. */
void App::PlaceStartupTab(cui::VM *model, bool, size_t rank)
{
   VMTab *tab = tabManager->FindVMTab(dynamic_cast<VM *>(model));
   if (tab != nullptr) {
      openRanks.emplace(model->GetPath(), rank);
      PlaceTab(tab);
   }
}

/* The opens end in any order: a ranked tab goes before the first of those ranked after it. */
void App::PlaceTab(VMTab *tab)
{
   auto rank = [this](Tab *t) {
      VMTab *v = dynamic_cast<VMTab *>(t);
      auto found = v != nullptr && v->GetVM() != nullptr ? openRanks.find(v->GetVM()->GetPath()) : openRanks.end();
      return found != openRanks.end() ? found->second : std::string::npos;
   };
   size_t mine = rank(tab);
   for (Tab *other : tabManager->GetObjectTabs()) {
      size_t theirs = rank(other);
      if (theirs > mine && theirs != std::string::npos) {
         tabManager->MoveBefore(tab, other);
         return;
      }
   }
}

void App::ShowOpenedTeam(cui::Team *model, bool newlyOpened, const OpenOptions &o)
{
   Team *team = dynamic_cast<Team *>(model);
   TeamTab *tab = newlyOpened ? tabManager->AddTeamTab(team, vmClient, false, o.show)
                              : tabManager->FindTeamTab(team);
   ASSERT(tab != nullptr);
   if (o.show) {
      tabManager->ShowTeam(team);
   }
   if (newlyOpened && o.replaceUnpinned) {
      tabManager->ReplaceUnpinnedTab(tab);
   }
   if (o.pin) {
      tab->Pin();
   }
   if (o.powerOn && options.powerOnOpened) {
      model->ChangePowerState(cui::VM::POWER_ON, 2, sigc::slot<void>());
   }
}

void App::OnVMOpened(cui::VM *vm, const Glib::RefPtr<favouritesTypes::Record> &record)
{
   try {
      Glib::RefPtr<favouritesTypes::VMRecord> r = favouritesTypes::VMRecord::create(vm, "");
      Host *host = dynamic_cast<Host *>(vm->GetHost());
      ASSERT(host != nullptr);
      host->GetStore()->AddRecord(r, record ? record->GetIter() : Gtk::TreeIter());
   } catch (const cui::Error &e) {
      mainWindow->NewError("Unable to add virtual machine \"" + vm->GetName() +
                              "\" to favorites: " + e.what() + ".",
                           "");
   }
}

} // namespace ui
