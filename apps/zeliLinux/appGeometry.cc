/*
 * The main window's geometry and the objects opened at start-up, and how
 * an opened VM or team gets its tab.
 */
#include "zeliLinux/app.h"

#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "zeliLinux/tabManager.h"
#include "zeliLinux/teamTab.h"
#include "zeliLinux/vm.h"
#include "zeliLinux/vmManager.h"
#include "zeliLinux/vmTab.h"
#include "zeliLinux/window.h"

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

void App::InitGeometry() {}

void App::SetWindowMode(int) {}

void App::GetWindowGeometry(int &x, int &y, int &width, int &height)
{
   mainWindow->get_position(x, y);
   mainWindow->get_size(width, height);
}

} // namespace ui
