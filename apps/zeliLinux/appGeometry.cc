/*
 * The main window's geometry and the objects opened at start-up, and how
 * an opened VM or team gets its tab.
 */
#include "zeliLinux/app.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <string.h>

#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "zeliLinux/tabManager.h"
#include "zeliLinux/team.h"
#include "zeliLinux/teamTab.h"
#include "zeliLinux/vm.h"
#include "zeliLinux/vmManager.h"
#include "zeliLinux/vmTab.h"
#include "zeliLinux/vmWindow.h"
#include "zeliLinux/window.h"
#include "zeliLinux/zeliTarn.h"

namespace ui {

void App::OpenStartupObjects() {}

void App::ShowOpenedVM(cui::VM *model, bool newlyOpened, const OpenOptions &o)
{
   VM *vm = dynamic_cast<VM *>(model);
   ASSERT(vm != nullptr);
   VMTab *tab = tabManager->FindVMTab(vm);
   if (tab == nullptr) {
      tab = tabManager->AddVMTab(vm, vmClient, options.closeAtPowerOff, o.show);
   }
   ASSERT(tab != nullptr);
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
      vm->ChangePowerState(cui::VM::POWER_ON, 2, cui::ErrorSlot(), sigc::slot<void>());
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
}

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
   bool saved = ZELITarn_GetWindowPlacement(mainCtx, &sx, &sy, &sw, &sh) != FALSE;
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
   mainWindow->show_now();
   int fx = 0, fy = 0, fw = 0, fh = 0;
   GetWindowGeometry(fx, fy, fw, fh);
   mainWindow->get_window()->move(fx, fy);
}

void App::SetWindowMode(int) {}

void App::GetWindowGeometry(int &x, int &y, int &width, int &height)
{
   Glib::RefPtr<Gdk::Window> window = mainWindow->get_window();
   int ox = 0, oy = 0, gx = 0, gy = 0, depth = 0;
   window->get_origin(ox, oy);
   window->get_geometry(gx, gy, width, height, depth);
   const char *wm = gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
   if (wm != nullptr && strcmp(wm, "KWin") == 0) {
      window->get_root_origin(x, y);
   } else {
      x = ox - gx;
      y = oy - gy;
   }
}

} // namespace ui
