/*
 * The views over a VM of the scripted server opened through the
 * console's VM manager: the main window's dialogs as users of every open
 * VM's console, and the VM's tab with its dialogs, its closing, and its
 * ends when the VM powers off, joins a team or goes, and what of its
 * notes the host has not confirmed.
 */
#include "zeliLinux/tests/vmViewTest.h"
#include "cui/prefs.h"
#include "dict/preference.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/vmNotes.h"
#include "zeliLinux/views/vmSummary.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/views/vmTabLabel.h"
#include "zeliLinux/settings/vmWindow.h"

namespace {

using vmtest::kVM1;
using zelitest::Shows;

struct ZeliVMViews : zelitest::VMViewWorld {
   // The fixture's: a tab announces fit changes until the views are gone, after a test's body.
   int fitChanges = 0;

   /* The guest screen's size as the VM's display process writes it. */
   void SetGuestScreen(const std::string &width, const std::string &height)
   {
      DisplayWrite({{V1("mks/windowSize/width/"), width}, {V1("mks/windowSize/height/"), height}});
      uitest::Drain();
   }

   // After the views: a slot a test connected may not outlive its body.
   void TearDown() override
   {
      VMViewWorld::TearDown();
      if (started) {
         SetGuestScreen("0", "0");
      }
   }
};

TEST_F(ZeliVMViews, MainWindowDialogsAreUsersOfEveryOpenVMsConsole)
{
   // The console subtree is the console's own until a console view mounts the VM's.
   cui::VM *vm = OpenView();
   ShowConsole(vm);
   ASSERT_TRUE(vm->CanGrabInput());

   // Two dialogs: the console is released once, and given back only after the last.
   lui::Dlg *first = zelitest::AsDlg(shell->window.NewInfo("First", ""));
   lui::Dlg *second = zelitest::AsDlg(shell->window.NewInfo("Second", ""));
   EXPECT_FALSE(vm->CanGrabInput());
   ASSERT_TRUE(PumpUntil([&] { return Read(V1("mks/releaseEvent/")) == "1"; }));

   // A VM opened meanwhile starts with the window's dialogs counted.
   cui::VM *other = OpenSecond();
   ASSERT_NE(other, nullptr);
   ShowConsole(other);
   EXPECT_FALSE(other->CanGrabInput());

   delete first;
   EXPECT_FALSE(vm->CanGrabInput());
   EXPECT_FALSE(other->CanGrabInput());
   EXPECT_EQ(Read(V1("mks/releaseEvent/")), "1");
   zelitest::Click(second, "OK");
   ASSERT_TRUE(PumpUntil([&] { return vm->CanGrabInput(); }));
   EXPECT_TRUE(other->CanGrabInput());
   EXPECT_EQ(Read(V1("mks/releaseEvent/")), "0");
   Close(other);
}

TEST_F(ZeliVMViews, AWindowShowsItsDialogsWithItAndDeletesThemWithIt)
{
   // The console's window type, which restores a saved placement.
   EXPECT_TRUE(VM_IS_WINDOW(shell->window.gobj()));
   lui::Dlg *dlg = zelitest::AsDlg(shell->window.NewError("Before the window", ""));
   ASSERT_NE(dlg, nullptr);
   int destroyed = 0;
   dlg->destroyed.connect([&] { destroyed++; });
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   shell->Show();
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   EXPECT_EQ(dlg->get_transient_for(), &shell->window);
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-window-dialog");
   shell->window.hide();
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   shell.reset();
   EXPECT_EQ(destroyed, 1);
}

TEST_F(ZeliVMViews, OneViewObjectPerVMAndItsTabHoldsAUse)
{
   ui::VM *vm = OpenView();
   ShowConsole(vm);
   EXPECT_EQ(Open(1), vm);   // a second open only adds a use
   EXPECT_EQ(Mgr().GetUseCount(vm), 2u);
   Close(vm);

   ui::VMTab *tab = AddTab(vm);
   EXPECT_EQ(Mgr().GetUseCount(vm), 2u);
   EXPECT_EQ(tab->GetVM(), vm);
   EXPECT_EQ(shell->tabs->FindVMTab(vm), tab);
   EXPECT_EQ(vm->GetDlgMgr(), static_cast<cui::DlgMgr *>(tab));
   EXPECT_FALSE(tab->IsPinned());

   // The label has the name at once, and follows it into the "Tabs" menu.
   EXPECT_EQ(tab->GetLabel()->GetText(), "Mail");
   ServerSet(V1("ryx/cfgState/val/name"), "Mail_2");
   EXPECT_EQ(tab->GetLabel()->GetText(), "Mail_2");
   EXPECT_EQ(shell->MenuLabel(0), "_1. Mail__2");
   shell->Show();
   uitest::Screenshot(GTK_WIDGET(shell->window.gobj()), "zeli-vm-tab");

   // The tab's dialogs are users of the console too; closing the tab ends them.
   tab->NewInfo("A message of the VM", "Mail_2");
   EXPECT_FALSE(vm->CanGrabInput());
   cuitest::OpLog heard;
   tab->Close(true, heard.Slot());
   EXPECT_EQ(shell->tabs->FindVMTab(vm), nullptr);
   EXPECT_EQ(heard.calls, 0);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
   EXPECT_TRUE(vm->CanGrabInput());
   EXPECT_EQ(vm->GetDlgMgr(), Mgr().GetDlgMgr());
}

TEST_F(ZeliVMViews, TheTabLabelFollowsTheVMsIconAndName)
{
   ui::VM *vm = OpenView();
   ui::VMTab *tab = AddTab(vm);
   ui::TabLabel *label = tab->GetLabel();
   EXPECT_EQ(zelitest::StockOf(*label), "zeli_vm_off");
   SetExecState("poweredOn");
   EXPECT_EQ(zelitest::StockOf(*label), "zeli_vmlist_on");
   SetExecState("suspended");
   EXPECT_EQ(zelitest::StockOf(*label), "zeli_vmlist_suspend");
   zelitest::UseConsoleIcons();
   shell->Show();
   uitest::Screenshot(GTK_WIDGET(shell->window.gobj()), "zeli-vm-tab-label");

   // Unbound, a label keeps the last icon and name.
   ui::VMTabLabel loose;
   loose.SetVM(vm);
   EXPECT_EQ(loose.GetText(), "Mail");
   loose.SetVM(nullptr);
   SetExecState("poweredOff");
   ServerSet(V1("ryx/cfgState/val/name"), "Renamed");
   EXPECT_EQ(zelitest::StockOf(loose), "zeli_vmlist_suspend");
   EXPECT_EQ(loose.GetText(), "Mail");
   EXPECT_EQ(label->GetText(), "Renamed");
   EXPECT_EQ(zelitest::StockOf(*label), "zeli_vm_off");

   // A name that cannot be read.
   auto *lost = new zelitest::ReadLosingVM(hosttest::TheConsole().ctx, vmtest::kVM1, &dlgs, host.get());
   vmtest::VMHolder held(lost);
   ui::VMTabLabel unread;
   unread.SetVM(lost);
   EXPECT_EQ(unread.GetText(), "Renamed");
   lost->LoseReads();
   int warned = log.Count("cannot read the name of the virtual machine");
   lost->nameChangedSignal.emit();
   EXPECT_EQ(unread.GetText(), "Unknown");
   EXPECT_EQ(log.Count("cannot read the name of the virtual machine"), warned + 1);
   lost->RegainReads();
}

TEST_F(ZeliVMViews, ClosingAPoweredOnVMsTabAsksThenPowersItOff)
{
   SetExecState("poweredOn");
   ui::VM *vm = OpenView();
   ui::VMTab *tab = AddTab(vm);
   shell->Show();

   cuitest::OpLog heard;
   tab->Close(true, heard.Slot());
   std::vector<lui::Dlg *> asked = zelitest::DlgsOf(*tab);
   ASSERT_EQ(asked.size(), 1u);
   EXPECT_TRUE(Shows(asked[0], "This virtual machine is still powered on.\n\nAre you sure you want to "
                               "power it off and close the tab?"));
   uitest::Screenshot(GTK_WIDGET(asked[0]->Gtk::Window::gobj()), "zeli-vm-tab-close");
   zelitest::Click(asked[0], "No");
   EXPECT_EQ(heard.calls, 1);
   EXPECT_TRUE(heard.cancelled);
   EXPECT_EQ(shell->tabs->FindVMTab(vm), tab);

   // Replaced by a newly opened VM: the question waits, the new tab takes the old one's place.
   ui::VM *other = dynamic_cast<ui::VM *>(OpenSecond());
   ASSERT_NE(other, nullptr);
   ui::VMTab *fresh = shell->tabs->AddVMTab(other, nullptr, false, false);
   shell->tabs->ReplaceUnpinnedTab(fresh);
   asked = zelitest::DlgsOf(*tab);
   ASSERT_EQ(asked.size(), 1u);
   EXPECT_EQ(shell->tabs->page_num(*fresh), 0);
   EXPECT_EQ(shell->tabs->page_num(*tab), 1);
   EXPECT_EQ(shell->MenuLabel(0), "_1. " + fresh->GetLabel()->GetText());
   EXPECT_EQ(shell->MenuLabel(1), "_2. Mail");
   zelitest::Click(asked[0], "No");
   fresh->Close(true, cui::ErrorSlot());
   Close(other);

   // Yes: a hard power-off without a second question, then the tab goes with its use.
   cuitest::OpLog again;
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   tab->Close(true, again.Slot());
   asked = zelitest::DlgsOf(*tab);
   ASSERT_EQ(asked.size(), 1u);
   zelitest::Click(asked[0], "Yes");
   ASSERT_TRUE(PumpUntil([&] { return shell->tabs->FindVMTab(vm) == nullptr; }));
   EXPECT_EQ(again.calls, 0);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
   bool poweredOff = false;
   for (const peers::SeenOp &op : server->Seen()) {
      if (op.op == "powerOff") {
         poweredOff = true;
         auto soft = op.values.find("op/powerOff/in/softOption/");
         ASSERT_NE(soft, op.values.end());
         EXPECT_EQ(soft->second, "hard");
      }
   }
   EXPECT_TRUE(poweredOff);
}

TEST_F(ZeliVMViews, ABusyVMsTabStaysAndAFailedPowerOffIsShown)
{
   SetExecState("poweredOn");
   ui::VM *vm = OpenView();
   ui::VMTab *tab = AddTab(vm);
   shell->Show();

   server->Set(V1("ryx/execState/req/#9/val"), "poweredOff");
   ServerSet(V1("ryx/execState/new"), V1("ryx/execState/req/#9/"));
   cuitest::OpLog heard;
   tab->Close(true, heard.Slot());
   EXPECT_EQ(heard.calls, 1);
   EXPECT_TRUE(heard.cancelled);
   std::vector<lui::Dlg *> shown = zelitest::DlgsOf(*tab);
   ASSERT_EQ(shown.size(), 1u);
   EXPECT_TRUE(Shows(shown[0], "This tab cannot be closed while the virtual machine is busy."));
   delete shown[0];
   server->Unset(V1("ryx/execState/new"));
   ASSERT_TRUE(PumpUntil([&] { return !vm->IsBusy(cui::VM::BUSY_POWER); }));

   // The power-off fails: the error is the tab's, the tab stays, done hears it.
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("the host refused"));
   cuitest::OpLog failed;
   tab->Close(true, failed.Slot());
   zelitest::Click(zelitest::DlgsOf(*tab).at(0), "Yes");
   ASSERT_TRUE(PumpUntil([&] { return failed.Over(); }));
   EXPECT_FALSE(failed.cancelled);
   EXPECT_EQ(shell->tabs->FindVMTab(vm), tab);
   shown = zelitest::DlgsOf(*tab);
   ASSERT_EQ(shown.size(), 1u);
   EXPECT_TRUE(Shows(shown[0], "Unable to power off this virtual machine: " + failed.text + "."));
}

TEST_F(ZeliVMViews, TheTabEndsWithItsVM)
{
   ui::VM *vm = OpenView();

   // Powered off with the close-at-power-off option: released.
   SetExecState("poweredOn");
   AddTab(vm, true);
   ServerSetIdle(V1("ryx/snapshot/powerOffActionEnabled"), "1");
   SetExecState("poweredOff");
   EXPECT_EQ(shell->tabs->FindVMTab(vm), nullptr);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);

   // Joined a team: released.
   AddTab(vm);
   ServerSet(V1("ryx/cfgState/val/inVMTeam"), "1");
   EXPECT_EQ(shell->tabs->FindVMTab(vm), nullptr);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
   ServerSet(V1("ryx/cfgState/val/inVMTeam"), "0");

   // The VM object gone: the tab goes at once.
   AddTab(vm);
   int removed = 0;
   shell->tabs->signal_remove().connect([&](Gtk::Widget *) { removed++; });
   ServerUnset(V1("ryx/cfgVersion"));
   EXPECT_EQ(removed, 1);
   EXPECT_EQ(shell->tabs->get_n_pages(), 0);
   EXPECT_EQ(Mgr().FindVM(kVM1), nullptr);
}

TEST_F(ZeliVMViews, TheConsoleIsOfferedWhileTheVMRunsAndTheGuestFitsOnlyThere)
{
   ui::VM *vm = OpenView();
   ShowConsole(vm);
   ui::VMTab *tab = AddTab(vm);
   ASSERT_TRUE(tab->IsActive());
   Glib::RefPtr<Gtk::ActionGroup> tabActions = tab->GetActionGroups()[ui::Tab::TAB_GROUP];
   Glib::RefPtr<Gtk::Action> summary = tabActions->get_action("VMTabViewSummaryAction");
   Glib::RefPtr<Gtk::Action> console = tabActions->get_action("VMTabViewMKSAction");
   Glib::RefPtr<Gtk::Action> fit = tabActions->get_action("FitGuestAction");
   ASSERT_TRUE(summary && console && fit);
   EXPECT_EQ(tab->get_n_pages(), 2);
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::SUMMARY_PAGE);
   EXPECT_FALSE(console->is_sensitive());
   EXPECT_FALSE(tab->CanFitWindow());

   // Running: the console comes by itself; the guest fits when it can change its resolution.
   tab->fitChanged.connect([this] { fitChanges++; });
   SetExecState("poweredOn");
   EXPECT_TRUE(console->is_sensitive());
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::CONSOLE_PAGE);
   EXPECT_GE(fitChanges, 1);
   SetGuestScreen("640", "480");
   EXPECT_TRUE(tab->CanFitWindow());
   EXPECT_FALSE(fit->is_sensitive());
   ServerSet(V1("guest/caps/resolutionSet"), "1");
   EXPECT_TRUE(fit->is_sensitive());

   // The summary by hand: no fit there; back on the console it is offered again.
   Glib::RefPtr<Gtk::RadioAction>::cast_static(summary)->set_active(true);
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::SUMMARY_PAGE);
   EXPECT_FALSE(fit->is_sensitive());
   Glib::RefPtr<Gtk::RadioAction>::cast_static(console)->set_active(true);
   EXPECT_TRUE(fit->is_sensitive());
   tab->FitWindow(true);

   // An inactive tab offers no fit.
   tab->Deactivate();
   EXPECT_FALSE(fit->is_sensitive());
   tab->Activate();
   EXPECT_TRUE(fit->is_sensitive());

   // Stopped: the summary again, the console no longer offered.
   SetExecState("poweredOff");
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::SUMMARY_PAGE);
   EXPECT_FALSE(console->is_sensitive());
   EXPECT_FALSE(fit->is_sensitive());
   ServerSet(V1("guest/caps/resolutionSet"), "0");
}

TEST_F(ZeliVMViews, TheWindowFitsOnlyAGuestScreenOfKnownSizeAndShowsItWhole)
{
   ui::VM *vm = OpenView();
   ShowConsole(vm);
   ui::VMTab *tab = AddTab(vm);
   SetExecState("poweredOn");
   ASSERT_EQ(tab->get_current_page(), ui::VMTab::CONSOLE_PAGE);
   lui::ScrolledMks &screen = tab->GetConsole().GetScrolledMks();
   tab->fitChanged.connect([this] { fitChanges++; });
   EXPECT_FALSE(tab->CanFitWindow()) << "a guest screen of no size yet";

   // The size the window would need follows every guest size the display
   // side writes; only a known one is fitted.  From a known start: an
   // earlier test may have left any size behind.
   SetGuestScreen("640", "480");
   struct {
      const char *width, *height;
      bool canFit;
      bool changed;   // the size the window would need changed
   } steps[] = {
      {"0", "0", false, true},
      {"800", "0", false, true},
      {"800", "600", true, true},
      {"1024", "768", true, true},
      {"1024", "768", true, false},
      {"0", "768", false, true},
      {"640", "480", true, true},
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(std::string(s.width) + "x" + s.height);
      int before = fitChanges;
      SetGuestScreen(s.width, s.height);
      EXPECT_EQ(tab->CanFitWindow(), s.canFit);
      EXPECT_EQ(fitChanges > before, s.changed);
      if (!s.canFit) {
         continue;
      }
      // Fitted, the screen asks for the whole guest screen and gives it to
      // the console widget; otherwise the window decides.
      tab->FitWindow(true);
      Gtk::Requisition fitted = screen.size_request();
      EXPECT_GE(fitted.width, atoi(s.width));
      EXPECT_GE(fitted.height, atoi(s.height));
      EXPECT_LE(fitted.width, atoi(s.width) + 8);
      EXPECT_LE(fitted.height, atoi(s.height) + 8);
      // As the window lays it out: the scrollbars go in a zero-delay
      // timeout after the first allocation, and the next one is without them.
      screen.size_allocate(Gtk::Allocation(0, 0, fitted.width, fitted.height));
      uitest::Drain();
      EXPECT_EQ(screen.size_request().width, fitted.width);
      screen.size_allocate(Gtk::Allocation(0, 0, fitted.width, fitted.height));
      Gtk::Allocation given = tab->GetConsole().GetScreen().get_allocation();
      EXPECT_EQ(given.get_width(), atoi(s.width));
      EXPECT_EQ(given.get_height(), atoi(s.height));
      tab->FitWindow(false);
      Gtk::Requisition free = screen.size_request();
      EXPECT_LT(free.width, atoi(s.width));
      EXPECT_LT(free.height, atoi(s.height));
      Gtk::Requisition view = tab->GetConsole().GetScreen().size_request();
      EXPECT_EQ(view.width, 0) << "no scrollbars for the window's own size";
      EXPECT_EQ(view.height, 0);
   }
   SetExecState("poweredOff");
}

TEST_F(ZeliVMViews, ATabOfARunningVMStartsOnTheSummaryAndShowsTheConsoleToGrab)
{
   ui::VM *vm = OpenView();
   ShowConsole(vm);
   SetExecState("poweredOn");
   ui::VMTab *tab = AddTab(vm);
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::SUMMARY_PAGE);
   EXPECT_TRUE(tab->GetActionGroups()[ui::Tab::TAB_GROUP]->get_action("VMTabViewMKSAction")->is_sensitive());
   // About to grab input: the console page comes first.
   Action(vm, "VMGrabInputAction")->activate();
   EXPECT_EQ(tab->get_current_page(), ui::VMTab::CONSOLE_PAGE);
   SetExecState("poweredOff");
}

TEST_F(ZeliVMViews, WithoutTheWarningOrAsTheServerConsoleAClosingTabAsksNothing)
{
   SetExecState("poweredOn");
   ui::VM *vm = OpenView();
   shell->Show();

   // No warning wanted: powered off at once, hard.
   zelitest::UseBuildPixmaps();   // the process's preferences
   Preference_SetBool(FALSE, "pref.warnOnClose");
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   ui::VMTab *tab = AddTab(vm);
   cuitest::OpLog heard;
   tab->Close(true, heard.Slot());
   EXPECT_TRUE(zelitest::DlgsOf(*tab).empty());
   ASSERT_TRUE(PumpUntil([&] { return shell->tabs->FindVMTab(vm) == nullptr; }));
   Preference_SetBool(TRUE, "pref.warnOnClose");
   size_t powerOffs = 0;
   for (const peers::SeenOp &op : server->Seen()) {
      powerOffs += op.op == "powerOff";
   }
   EXPECT_EQ(powerOffs, 1u);

   // The server console leaves its VMs running, busy or not, and asks nothing.
   const std::string modeKey = "/appdata/Qarsen/zeli/mode/";
   const std::string mode = Read(modeKey);
   cui::GetPrefs()->SetMode(cui::Prefs::MODE_CONSOLE);
   tab = AddTab(vm);
   server->Set(V1("ryx/execState/req/#9/val"), "poweredOff");
   ServerSet(V1("ryx/execState/new"), V1("ryx/execState/req/#9/"));
   ASSERT_TRUE(vm->IsBusy(cui::VM::BUSY_POWER));
   tab->Close(true, heard.Slot());
   EXPECT_EQ(shell->tabs->FindVMTab(vm), nullptr);
   EXPECT_EQ(heard.calls, 0);
   hosttest::TheConsole().Set(modeKey, mode);
   server->Unset(V1("ryx/execState/new"));
   EXPECT_TRUE(PumpUntil([&] { return !vm->IsBusy(cui::VM::BUSY_POWER); }));
   powerOffs = 0;
   for (const peers::SeenOp &op : server->Seen()) {
      powerOffs += op.op == "powerOff";
   }
   EXPECT_EQ(powerOffs, 1u) << "nothing more was sent";
}

} // namespace

namespace {

/* Ends a VM's notes view's save: a failure, or the host still on it (held until it is let go). */
void SaveNotes(zelitest::VMViewWorld &w, ui::VMTab *tab, const std::string &vm, const std::string &text, bool fail)
{
   w.server->ScriptCommands(vm + "cmd/", fail ? peers::Script().Error(-20, "Stale data")
                                              : peers::Script().AwaitCancel().Error(-48, "cancelled"));
   ui::VMNotes *notes = tab->GetSummary()->GetNotes();
   size_t running = w.server->NumRunning();
   notes->GetTextView().get_buffer()->set_text(text);
   GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
   ev->focus_change.in = FALSE;
   gtk_widget_event(GTK_WIDGET(notes->GetTextView().gobj()), ev);
   gdk_event_free(ev);
   ASSERT_TRUE(w.PumpUntil([&] { return fail ? !notes->IsSaving() : w.server->NumRunning() == running + 1; }));
}

/* What a quit asks about: the notes of each VM tab that its host has not confirmed, named, with their texts. */
TEST_F(ZeliVMViews, TheNotesTheHostsHaveNotConfirmedAreNamedWithTheirTexts)
{
   ui::VM *vm = OpenView();
   ui::VMTab *tab = AddTab(vm);
   ui::VM *other = dynamic_cast<ui::VM *>(OpenSecond());
   ASSERT_NE(other, nullptr);
   ui::VMTab *second = shell->tabs->AddVMTab(other, nullptr, false, false);
   EXPECT_EQ(ui::UnconfirmedNotesText(*shell->tabs), "");

   SaveNotes(*this, tab, kVM1, "Rack 4, slot 2", true);
   SaveNotes(*this, second, vmtest::kVM2, "50% done", false);
   for (lui::Dlg *d : zelitest::DlgsOf(*tab)) {
      delete d;   // the failure's message
   }
   EXPECT_EQ(ui::UnconfirmedNotesText(*shell->tabs),
             "The notes typed for Mail were not saved:\nRack 4, slot 2\n\n"
             "The notes typed for " + other->GetName() + " may not have been saved:\n50% done");

   // Saved again, and let go: nothing is left to ask about.
   tab->GetSummary()->GetNotes()->GetTextView().get_buffer()->set_text("Saved");
   std::string entry;
   for (const peers::SeenOp &op : SeenBelowPath(std::string(vmtest::kVM2) + "cmd/")) {
      entry = op.op == "setCfgState" ? op.entry : entry;
   }
   server->Set(entry + "cancel/", "1");
   ASSERT_TRUE(PumpUntil([&] { return !vm->IsBusy(cui::VM::BUSY_LOCAL) && !other->IsBusy(cui::VM::BUSY_LOCAL); }));
   EXPECT_EQ(ui::UnconfirmedNotesText(*shell->tabs),
             "The notes typed for " + other->GetName() + " may not have been saved:\n50% done")
      << "a cancelled save is no confirmation";
   second->GetSummary()->GetNotes()->GetTextView().get_buffer()->set_text("Saved too");
   ASSERT_TRUE(PumpUntil([&] { return !other->IsBusy(cui::VM::BUSY_LOCAL); }));
   EXPECT_EQ(ui::UnconfirmedNotesText(*shell->tabs), "");
   second->Close(true, cui::ErrorSlot());
   Close(other);
}

} // namespace
