/*
 * A local VM powered on and off from the main window's toolbar, end to
 * end: the console runs whole in desktop mode (its VM client with the
 * host services inside it), opens a fixture configuration in its tab and
 * the user presses the power buttons the tab merged into the toolbar; the
 * host services start the stand-in VM process (lib/vmhostsvcs/tests/peers
 * /ryxStub, installed as qarsen-ryx where QARSEN_RYX_FULLPATH names it).
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "gtkmks/vmScrolledMks.h"
#include "lui/dlg.h"
#include "lui/mks.h"
#include "lui/tests/dlgTest.h"
#include "view/undoableTextView.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/tests/shellTest.h"
#include "zeliLinux/tests/views/summaryTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmSummary.h"
#include "zeliLinux/views/vmTab.h"
#include "dict/dictionary.h"
#include "../../../../tests/support/cfgValue.h"
#include "lui/memCtl.h"
#include "zeliLinux/settings/vmConfigDisk.h"
#include "zeliLinux/settings/vmConfigMemory.h"
#include "zeliLinux/settings/vmSettingsDlg.h"

namespace {

const int kE2EWaitMs = 20000;

/* The pids the stand-in recorded, in order. */
std::vector<pid_t> StubPids(const std::string &record)
{
   std::vector<pid_t> pids;
   std::ifstream f(record);
   for (std::string l; std::getline(f, l);) {
      if (l.compare(0, 4, "pid ") == 0) {
         pids.push_back(atoi(l.c_str() + 4));
      }
   }
   return pids;
}

/* Presses a toolbar button as the pointer would: the button inside the tool item. */
bool PressToolButton(ui::App &app, const char *path)
{
   Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(app.GetUIManager()->get_widget(path));
   GtkWidget *button = item != nullptr ? gtk_bin_get_child(GTK_BIN(item->gobj())) : nullptr;
   if (button == nullptr || !GTK_IS_BUTTON(button)) {
      return false;
   }
   gtk_button_clicked(GTK_BUTTON(button));
   return true;
}

/* The one dialog the tab shows with an OK button, pressed; false when there is none. */
bool AcceptTabQuestion(ui::VMTab *tab)
{
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      lui::Dlg *dlg = dynamic_cast<lui::Dlg *>(w);
      if (dlg != nullptr && tab->Contains(dlg) && w->is_visible()) {
         if (GtkWidget *ok = dlgtest::FindButton(*dlg, "OK")) {
            gtk_button_clicked(GTK_BUTTON(ok));
            return true;
         }
      }
   }
   return false;
}

/* The stand-in installed where the host services find it, and the fixture's path. */
struct Stand {
   peers::TempDir dir;
   std::string bin = dir / "bin", cfg = dir / "e2e.ryx";

   bool Install()
   {
      return mkdir(bin.c_str(), 0700) == 0 && symlink(ZELI_RYXSTUB_PATH, (bin + "/qarsen-ryx").c_str()) == 0;
   }

   shelltest::ShellSetup Setup() const
   {
      shelltest::ShellSetup s;
      s.dravel = true;
      s.env = {{"QARSEN_RYX_FULLPATH", bin + "/qarsen-ryx"}};
      return s;
   }
};

/* Writes the fixture and opens it in its tab; false (recorded) when it does not open. */
bool OpenFixture(ui::App &app, shelltest::Findings &f, const std::string &cfg, ui::VM **vm, ui::VMTab **tab,
                 const std::string &extra = "")
{
   std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                         "displayName = \"End to end\"\nguestOS = \"otherlinux\"\n"
                         "memsize = \"64\"\ndebug = \"FALSE\"\n"
                      << extra;
   cui::VM *opened = nullptr;
   app.OnFavouritesOpenVM("", cfg, [&opened](cui::VM *v) { opened = v; });
   *vm = dynamic_cast<ui::VM *>(opened);
   *tab = dynamic_cast<ui::VMTab *>(app.GetTabManager()->GetCurrentTab());
   bool ok = *vm != nullptr && *tab != nullptr && (*tab)->GetVM() == *vm;
   f.Check(ok, "the VM opened in its tab");
   return ok;
}

/* The VM's power commands the host has not answered yet. */
int OpenPowerCommands(ui::App &app, ui::VM *vm)
{
   int open = 0;
   try {
      for (tarn::ArrayIterator e(app.ctx, vm->GetPath() + "cmd/##/"); e; ++e) {
         std::string el = *e;
         if (el.back() != '/') {
            el += '/';
         }
         std::string op = app.ctx[el + "op/"].Get().GetText();
         std::string status = app.ctx[el + "status/"].Get().GetText();
         bool power = op == "powerOn" || op == "resume" || op == "suspend" || op == "powerOff" || op == "reset";
         open += power && status != "done" && status != "error";
      }
   } catch (const tarn::Error &) {
   }
   return open;
}

/*
 * The VM's power-on, pressed once it is offered and waited for until the
 * VM runs; false (recorded) when it does not.
 */
bool PowerOn(ui::App &app, shelltest::Findings &f, ui::VM *vm)
{
   Glib::RefPtr<Gtk::Action> a = vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action("PowerOnAction");
   f.Check(shelltest::Until([&] { return a->is_sensitive(); }, kE2EWaitMs), "power on offered");
   a->activate();
   // Running, and the power-on command through: the host takes no other power command before.
   bool on = shelltest::Until([&] { return vm->GetExecState() == cui::VM::POWERED_ON && vm->IsRunning() &&
                                           OpenPowerCommands(app, vm) == 0; },
                              kE2EWaitMs);
   f.Check(on, "powered on and running");
   return on;
}

/* The window's size once GTK has seen everything the X server had to say. */
void SettledSize(Gtk::Window &window, int &width, int &height)
{
   for (int i = 0; i < 2; i++) {
      uitest::Drain();
      gdk_display_sync(gdk_display_get_default());
   }
   uitest::Drain();
   window.get_size(width, height);
}

/* The VM processes the stand-in recorded, ended. */
void EndStubs(const std::string &record)
{
   for (pid_t pid : StubPids(record)) {
      if (kill(pid, 0) == 0) {
         kill(pid, SIGKILL);
      }
      waitpid(pid, nullptr, WNOHANG);
   }
}

/* A pid of the stand-in's that has ended and been reaped. */
bool Gone(pid_t pid)
{
   return waitpid(pid, nullptr, WNOHANG) == pid || (kill(pid, 0) != 0 && errno == ESRCH);
}

/* What the user sees of the VM's power state: the summary's state row, the power toggles, the tab's icon. */
std::string SeenState(ui::VM *vm, ui::VMTab *tab)
{
   std::string text = "<no summary>";
   if (ui::VmSummary *page = dynamic_cast<ui::VmSummary *>(tab->get_nth_page(ui::VMTab::SUMMARY_PAGE))) {
      text = summarytest::ValueOf(summarytest::Parts(*page).info, "State:");
   }
   for (const char *name : {"PowerOnAction", "PowerOffAction", "PowerSuspendAction"}) {
      Glib::RefPtr<ui::PowerAction> a = Glib::RefPtr<ui::PowerAction>::cast_dynamic(
         vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action(name));
      text += " " + (a ? std::to_string(a->GetState()) : std::string("?"));
   }
   text += " " + zelitest::StockOf(*tab->GetLabel());
   // The page shown, whether the console is offered, and whether the VM process has the window to draw in.
   bool drawn = false;
   try {
      drawn = cui::NewCtx()[vm->GetPath() + "mks/view/val/"].IsSet();
   } catch (const tarn::Error &) {
   }
   return text + " page " + std::to_string(tab->get_current_page()) + " console " +
          std::to_string(int(vm->CanUseConsole())) + " drawn " + std::to_string(int(drawn));
}

/* A key pressed and released on the window, through the main loop as the X server's would come. */
void PutKey(Gtk::Window &window, guint keyval, guint mods)
{
   for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent *ev = uitest::NewKeyEvent(window.get_window()->gobj(), type, keyval, mods);
      gdk_event_put(ev);
      gdk_event_free(ev);
   }
}

/* The notes of the VM's summary page. */
view::UndoableTextView *NotesOf(ui::VMTab *tab)
{
   view::UndoableTextView *notes = nullptr;
   uitest::ForEachWidget(GTK_WIDGET(tab->get_nth_page(ui::VMTab::SUMMARY_PAGE)->gobj()), [&](GtkWidget *w) {
      if (GTK_IS_TEXT_VIEW(w) && notes == nullptr) {
         notes = dynamic_cast<view::UndoableTextView *>(Glib::wrap(w));
      }
   });
   return notes;
}

} // namespace

TEST(ZeliVMEndToEnd, CtrlZUndoesInTheNotesAndSuspendsElsewhere)
{
   Stand stand;
   ASSERT_TRUE(stand.Install());
   SHELL_TEST_RUN(stand.Setup(), [&stand](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      if (!OpenFixture(app, f, stand.cfg, &vm, &tab) || !PowerOn(app, f, vm)) {
         return;
      }
      Glib::RefPtr<ui::PowerAction> suspend = Glib::RefPtr<ui::PowerAction>::cast_dynamic(
         vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action("PowerSuspendAction"));
      Gtk::Window &window = *app.GetMainWindow();
      Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(
         tab->GetActionGroups()[ui::Tab::TAB_GROUP]->get_action("VMTabViewSummaryAction"))->set_active(true);
      view::UndoableTextView *notes = NotesOf(tab);
      f.Check(notes != nullptr, "the summary has its notes");
      if (notes == nullptr) {
         return;
      }

      // Typed into the focused notes, then Ctrl+Z: the typing is undone, the VM runs on.
      notes->grab_focus();
      for (guint key : {GDK_o, GDK_k}) {
         PutKey(window, key, 0);
      }
      f.Check(shelltest::Until([&] { return notes->get_buffer()->get_text() == "ok"; }), "typed into the notes");
      PutKey(window, GDK_z, GDK_CONTROL_MASK);
      f.Check(shelltest::Until([&] { return notes->CanRedo(); }), "the typing undone");
      f.Check(notes->get_buffer()->get_text() != "ok", "the text is back: " + notes->get_buffer()->get_text());
      f.Equal(int(cui::VM::POWERED_ON), vm->GetExecState(), "still powered on");
      f.Check(!vm->IsBusy(cui::VM::BUSY_POWER) && suspend->GetState() == 1, "no suspend asked for");

      // Away from the notes the same keys suspend the VM.
      window.unset_focus();
      f.Check(shelltest::Until([&] { return suspend->is_sensitive(); }, kE2EWaitMs), "suspend offered");
      PutKey(window, GDK_z, GDK_CONTROL_MASK);
      f.Check(shelltest::Until([&] { return vm->GetExecState() == cui::VM::SUSPENDED; }, kE2EWaitMs),
              "Ctrl+Z outside the notes suspends");
      EndStubs(stand.bin + "/qarsen-ryx.record");
   });
}

TEST(ZeliVMEndToEnd, TheSummaryTheToolbarAndTheTabAgreeOnEveryPowerState)
{
   Stand stand;
   ASSERT_TRUE(stand.Install());
   SHELL_TEST_RUN(stand.Setup(), [&stand](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      if (!OpenFixture(app, f, stand.cfg, &vm, &tab)) {
         return;
      }
      // The summary's state; power on, off and suspend (1 available, 3 current, 0 unavailable); the icon;
      // the page shown and the console: a running VM's process draws the console page, each time anew.
      const std::string on = "Powered On 3 1 1 zeli_vmlist_on page 1 console 1 drawn 1";
      const std::string off = "Powered Off 1 3 0 zeli_vm_off page 0 console 0 drawn 0";
      const std::string suspended = "Suspended 1 0 3 zeli_vmlist_suspend page 0 console 0 drawn 0";
      const std::string record = stand.bin + "/qarsen-ryx.record";
      // Pressed as soon as it can be (the VM stays busy a moment after a change).
      auto press = [&](const char *name) {
         Glib::RefPtr<Gtk::Action> a = vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action(name);
         f.Check(shelltest::Until([&] { return a->is_sensitive() && OpenPowerCommands(app, vm) == 0; }, kE2EWaitMs),
                 std::string(name) + " offered");
         a->activate();
      };
      // Settled: the VM process is gone, the host has told the console what the VM is now.
      auto settled = [&](const std::string &want, const std::string &what) {
         std::vector<pid_t> pids = StubPids(record);
         f.Check(!pids.empty() && shelltest::Until([&] { AcceptTabQuestion(tab);
                                                       return Gone(pids.back()); }, kE2EWaitMs),
                 what + ": the VM process ended");
         f.Check(shelltest::Until([&] { return !vm->IsBusy(cui::VM::BUSY_POWER) && SeenState(vm, tab) == want; }),
                 what + ": want [" + want + "] got [" + SeenState(vm, tab) + "]");
      };
      f.Equal(off, SeenState(vm, tab), "off to start with");

      if (!PowerOn(app, f, vm)) {
         return;
      }
      f.Check(shelltest::Until([&] { return SeenState(vm, tab) == on; }), "on: " + SeenState(vm, tab));

      press("PowerSuspendAction");
      settled(suspended, "suspended");
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-e2e-suspended");

      // Resumed: running again, and the saved state is taken back.
      if (!PowerOn(app, f, vm)) {
         return;
      }
      f.Check(shelltest::Until([&] { return SeenState(vm, tab) == on; }), "resumed: " + SeenState(vm, tab));

      press("PowerOffAction");
      settled(off, "off");

      // On again after the power-off: a third process, given the window too.
      if (!PowerOn(app, f, vm)) {
         return;
      }
      f.Check(shelltest::Until([&] { return SeenState(vm, tab) == on; }), "on again: " + SeenState(vm, tab));
      press("PowerOffAction");
      settled(off, "off again");
      EndStubs(record);
   });
}

TEST(ZeliVMEndToEnd, TheWindowKeepsItsSizeForAGuestScreenOfNoSizeAndShowsAKnownOneWhole)
{
   // A VM process whose display side has not said how large the guest screen is.
   Stand stand;
   ASSERT_TRUE(stand.Install());
   SHELL_TEST_RUN(stand.Setup(), [&stand](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      if (!OpenFixture(app, f, stand.cfg, &vm, &tab)) {
         return;
      }
      f.Check(app.GetPrefs()->GetAutoFitWindowToGuest(), "the window follows the guest (the default)");
      int w0 = 0, h0 = 0;
      SettledSize(*app.GetMainWindow(), w0, h0);
      if (PowerOn(app, f, vm)) {
         f.Equal(int(ui::VMTab::CONSOLE_PAGE), tab->get_current_page(), "the console shown");
         f.Check(!app.GetActionGroup()->get_action("FitWindowAction")->is_sensitive(),
                 "nothing to fit the window to");
         int w = 0, h = 0;
         SettledSize(*app.GetMainWindow(), w, h);
         f.Equal(std::to_string(w0) + "x" + std::to_string(h0), std::to_string(w) + "x" + std::to_string(h),
                 "the window keeps its size");
      }
      EndStubs(stand.bin + "/qarsen-ryx.record");
   });

   // One that has: the fitted window shows all of it.
   Stand sized;
   ASSERT_TRUE(sized.Install());
   shelltest::ShellSetup s = sized.Setup();
   s.env.push_back({"QARSEN_RYXSTUB_SCREEN", "1000x700"});
   SHELL_TEST_RUN(s, [&sized](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      if (!OpenFixture(app, f, sized.cfg, &vm, &tab)) {
         return;
      }
      if (PowerOn(app, f, vm)) {
         lui::ScrolledMks &screen = tab->GetConsole().GetScrolledMks();
         // What shows of the screen: the console widget itself, without scrollbars.
         Gtk::Widget *shown = &tab->GetConsole().GetScreen();
         f.Check(shelltest::Until([&] {
                    Gtk::Allocation a = shown->get_allocation();
                    return a.get_width() >= 1000 && a.get_height() >= 700;
                 }, kE2EWaitMs),
                 "the fitted window shows the whole guest screen");
         uitest::Drain();
         GtkWidget *scrolled = GTK_WIDGET(screen.gobj());
         f.Check(!GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)) &&
                    !GTK_WIDGET_VISIBLE(VmScrolledMks_GetVScrollColumn(scrolled)),
                 "no scrollbars");
         f.Check(app.GetActionGroup()->get_action("FitWindowAction")->is_sensitive(),
                 "the window can be fitted again");
         uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-e2e-fitted");

         // The user's own size afterwards stays: only a new guest screen size refits.
         int w = 0, h = 0;
         SettledSize(*app.GetMainWindow(), w, h);
         app.GetMainWindow()->resize(w + 120, h + 90);
         f.Check(shelltest::Until([&] {
                    int nw = 0, nh = 0;
                    SettledSize(*app.GetMainWindow(), nw, nh);
                    return nw == w + 120 && nh == h + 90;
                 }),
                 "the window takes the user's size");
         int nw = 0, nh = 0;
         SettledSize(*app.GetMainWindow(), nw, nh);
         f.Equal(std::to_string(w + 120) + "x" + std::to_string(h + 90), std::to_string(nw) + "x" + std::to_string(nh),
                 "and keeps it");
      }
      EndStubs(sized.bin + "/qarsen-ryx.record");
   });
}

TEST(ZeliVMEndToEnd, PowerOnAndOffFromTheToolbar)
{
   // The stand-in and the fixture; the host services find the stand-in from their start.
   peers::TempDir dir;
   const std::string bin = dir / "bin", cfg = dir / "e2e.ryx";
   ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
   ASSERT_EQ(symlink(ZELI_RYXSTUB_PATH, (bin + "/qarsen-ryx").c_str()), 0);
   shelltest::ShellSetup s;
   s.dravel = true;
   s.env = {{"QARSEN_RYX_FULLPATH", bin + "/qarsen-ryx"}};
   SHELL_TEST_RUN(s, [bin, cfg](ui::App &app, shelltest::Findings &f) {
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                            "displayName = \"End to end\"\nguestOS = \"otherlinux\"\n"
                            "memsize = \"64\"\ndebug = \"FALSE\"\n";

      cui::VM *opened = nullptr;
      app.OnFavouritesOpenVM("", cfg, [&opened](cui::VM *v) { opened = v; });
      ui::VM *vm = dynamic_cast<ui::VM *>(opened);
      ui::VMTab *tab = dynamic_cast<ui::VMTab *>(app.GetTabManager()->GetCurrentTab());
      f.Check(vm != nullptr && tab != nullptr && tab->GetVM() == vm, "the VM opened in its tab");
      if (vm == nullptr || tab == nullptr) {
         return;
      }
      f.Equal(std::string("End to end"), vm->GetName(), "the VM's name");
      f.Equal(int(cui::VM::POWERED_OFF), vm->GetExecState(), "powered off to start with");

      // The power toolbar on: the tab's power buttons are the VM's toggles.
      Glib::RefPtr<Gtk::ToggleAction> power = Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(
         app.GetUIManager()->get_action("/menubar/View/Toolbars/Power"));
      power->set_active(true);
      f.Check(shelltest::Until([&] {
                 return app.GetUIManager()->get_widget("/toolbar/PowerPlaceholder/PowerOn") != nullptr;
              }),
              "the power buttons on the toolbar");
      Gtk::Widget *onItem = app.GetUIManager()->get_widget("/toolbar/PowerPlaceholder/PowerOn");
      GtkAction *related =
         onItem != nullptr ? gtk_activatable_get_related_action(GTK_ACTIVATABLE(onItem->gobj())) : nullptr;
      f.Check(related == vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action("PowerOnAction")->gobj(),
              "the toolbar's power-on is the VM's");
      int poweringOn = 0;
      vm->signal_poweringOn().connect([&poweringOn] { poweringOn++; });
      int destroyed = 0;
      vm->destroyedSignal.connect([&destroyed] { destroyed++; });

      f.Check(PressToolButton(app, "/toolbar/PowerPlaceholder/PowerOn"), "power on pressed");
      f.Equal(1, poweringOn, "one power-on request");
      f.Check(shelltest::Until([&] { return destroyed == 0 && vm->GetExecState() == cui::VM::POWERED_ON; },
                               kE2EWaitMs),
              "powered on");
      if (destroyed != 0) {
         return;
      }
      f.Check(shelltest::Until([&] { return vm->IsRunning(); }, kE2EWaitMs), "running");
      std::vector<pid_t> pids = StubPids(bin + "/qarsen-ryx.record");
      f.Check(!pids.empty(), "a VM process was started");
      Glib::RefPtr<Gtk::Action> off = vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action("PowerOffAction");
      f.Check(shelltest::Until([&] { return off->is_sensitive(); }), "power off can be pressed");

      // Power off asks first (unless the user's hints are off); then the VM's process ends.
      f.Check(PressToolButton(app, "/toolbar/PowerPlaceholder/PowerOff"), "power off pressed");
      f.Check(shelltest::Until([&] {
                 AcceptTabQuestion(tab);
                 return destroyed == 0 && vm->GetExecState() == cui::VM::POWERED_OFF;
              },
                               kE2EWaitMs),
              "powered off");
      f.Equal(1, poweringOn, "powering off asks for no pin");
      if (!pids.empty()) {
         pid_t pid = pids.back();
         f.Check(shelltest::Until([&] { return waitpid(pid, nullptr, WNOHANG) == pid ||
                                               (kill(pid, 0) != 0 && errno == ESRCH); },
                                  kE2EWaitMs),
                 "the VM process ended");
         if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
         }
      }
   });
}

using testsupport::CfgValue;

/*
 * A running VM's settings come from its process and go back through it:
 * with the disk's page loaded, OK saves, for no read of the VM's state
 * joined the dialog's commit (the running VM's lives in another database).
 */
TEST(ZeliVMEndToEnd, TheSettingsDialogOfARunningVMSavesThroughItsProcess)
{
   Stand stand;
   ASSERT_TRUE(stand.Install());
   std::ofstream(stand.dir / "disk.rydk") << "# Disk DescriptorFile\nversion=1\nCID=0a1b2c3d\nparentCID=ffffffff\n"
                                             "createType=\"monolithicFlat\"\n\n"
                                             "RW 2048 FLAT \"disk-flat.rydk\" 0\n";
   std::ofstream(stand.dir / "disk-flat.rydk").close();
   ASSERT_EQ(truncate((stand.dir / "disk-flat.rydk").c_str(), 2048 * 512), 0);
   SHELL_TEST_RUN(stand.Setup(), [&stand](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      const char *disk = "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                         "scsi0:0.fileName = \"disk.rydk\"\n";
      if (OpenFixture(app, f, stand.cfg, &vm, &tab, disk) && PowerOn(app, f, vm)) {
         vm->ShowSettingsDlg("");
         ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
         f.Check(dlg != nullptr, "the settings dialog opened");
         if (dlg != nullptr) {
            uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
            bool diskPage = false;
            for (int i = 0; i < VMListCtl_GetCount(dlg->GetHardwareList()); i++) {
               diskPage = diskPage || GTK_CHECK_TYPE(VMListCtl_GetPage(dlg->GetHardwareList(), i),
                                                     VMConfigDisk_GetType());
            }
            f.Check(diskPage, "the running VM's disk has its page");
            gtk_button_clicked(dlg->GetOKButton()->gobj());
            f.Check(shelltest::Until([&] { return vm->GetSettingsDlg() == nullptr; }, kE2EWaitMs),
                    "the dialog closed once the VM's process saved");
            f.Equal(std::string("disk.rydk"), CfgValue(stand.cfg, "scsi0:0.fileName"), "the disk kept in the file");
         }
      }
      EndStubs(stand.bin + "/qarsen-ryx.record");
   });
}

TEST(ZeliVMEndToEnd, TheSettingsDialogCommitsTheMemoryPageIntoTheFile)
{
   Stand stand;
   ASSERT_TRUE(stand.Install());
   SHELL_TEST_RUN(stand.Setup(), [&stand](ui::App &app, shelltest::Findings &f) {
      ui::VM *vm = nullptr;
      ui::VMTab *tab = nullptr;
      if (!OpenFixture(app, f, stand.cfg, &vm, &tab)) {
         return;
      }
      vm->ShowSettingsDlg("");
      ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
      f.Check(dlg != nullptr, "the settings dialog opened");
      if (dlg == nullptr) {
         return;
      }
      uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
      VMListOpt *page = VMListCtl_GetCount(dlg->GetHardwareList()) > 0 ? VMListCtl_GetPage(dlg->GetHardwareList(), 0)
                                                                       : nullptr;
      bool memory = page != nullptr && GTK_CHECK_TYPE(page, VMConfigMemory_GetType());
      f.Check(memory, "the memory page first");
      if (!memory) {
         return;
      }
      lui::MemCtl *ctl = VM_CONFIG_MEMORY(page)->memCtl;
      f.Equal(64, ctl->GetValue(), "the stored size on the page");
      ctl->SetValue(128);
      gtk_button_clicked(dlg->GetOKButton()->gobj());
      f.Check(shelltest::Until([&] { return vm->GetSettingsDlg() == nullptr; }, kE2EWaitMs),
              "the dialog closed once the host saved");
      f.Equal(std::string("128"), CfgValue(stand.cfg, "memsize"), "memsize in the file");
      f.Equal(std::string("End to end"), CfgValue(stand.cfg, "displayName"), "the other lines kept");
   });
}
