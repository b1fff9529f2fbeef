/*
 * ui::VMTab: the page that shows one VM, with two views of its own: the
 * summary (page 0) and the console screen (page 1, offered only while the
 * VM runs, and shown by itself when it starts running or is about to
 * grab input), switched by two radio actions.  It makes itself the VM's
 * dialog manager, so the VM's messages and questions are dialogs of the
 * tab.  It
 * holds one use of the VM from construction until it closes with release,
 * decides how it closes (a powered-on VM is powered off, after a
 * question), records the VM among the opened objects when pinned, and
 * closes itself when the VM powers off (on request), joins a team or goes.
 * While it is current the window merges the VM's action and UI groups
 * after the tab's own, with the VM's power buttons on the toolbar.
 */
#ifndef QARSEN_ZELILINUX_VMTAB_H
#define QARSEN_ZELILINUX_VMTAB_H

#include <string>
#include <vector>

#include "lui/mks.h"
#include "zeliLinux/views/dlgMgrTab.h"

namespace cui {
class Error;
class VM;
}

namespace ui {

class VM;
class VMTabLabel;
class VmSummary;

class VMTab : public DlgMgrTab {
public:
   /* vm is open (the tab takes a use of it) and not owned. */
   VMTab(Gtk::Window &mainWindow, VM *vm, bool closeAtPowerOff);
   ~VMTab() override;

   /* Null once the VM object is gone. */
   VM *GetVM() const { return vm; }

   void Close(bool release, const cui::ErrorSlot &done) override;
   /* Records the VM in the user's opened objects, once. */
   void Pin() override;
   /* The VM's status box. */
   Gtk::Widget *GetStatusWidget() override;
   /* The tab's dialogs count as users of the VM's console. */
   void OnDlgsChanged(int delta) override;
   void Activate() override;
   void Deactivate() override;
   /* Only while active: true on the console page once the guest screen has a size. */
   bool CanFitWindow() override;
   void FitWindow(bool fit) override;

   lui::MKS &GetConsole() { return console; }
   VmSummary *GetSummary() const { return summaryPage; }
   enum { SUMMARY_PAGE = 0, CONSOLE_PAGE = 1 };

protected:
   void on_switch_page(GtkNotebookPage *page, guint index) override;

private:
   void CreateViewActions();
   void ShowConsoleIfRunning();
   void UpdateFitGuest();
   void StartConsoleWatermark();
   VMTabLabel *GetVMLabel();
   bool ReadFlag(bool (cui::VM::*read)(), const char *what);
   void OnPoweredOff();
   void OnInTeamChanged();
   void OnVMDestroyed();
   void CloseNow(bool release, const cui::ErrorSlot &done);
   void OnPowerOffError(const cui::ErrorSlot &done, bool cancelled, const cui::Error &error);
   void FinishClose(bool release, bool forget);

   VM *vm;
   bool closeAtPowerOff;
   /* FinishClose is under way: the VM going meanwhile only forgets it. */
   bool closing = false;
   /* Both pages are in: page switches may act. */
   bool built = false;
   lui::MKS console;
   VmSummary *summaryPage = nullptr;
   std::vector<sigc::connection> vmConnections;
};

class TabManager;

/*
 * The notes of the VM tabs of tabs that their hosts have not confirmed,
 * for a question before the tabs go: a paragraph per VM naming it and
 * giving the text, "" when there are none.
 */
std::string UnconfirmedNotesText(TabManager &tabs);

} // namespace ui

#endif
