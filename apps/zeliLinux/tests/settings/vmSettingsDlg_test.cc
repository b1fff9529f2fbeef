/*
 * The settings dialog of the scripted server's first VM, opened by the VM
 * view's settings action, with the test page as its memory (and floppy)
 * pages: what OK sends and when, the refusals, sensitivity by the VM's
 * state, Add through a stand-in wizard, and the connects after done.
 */
#include "zeliLinux/tests/settings/settingsDlgTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/vmConfigPower.h"

namespace {

using settingstest::AsTest;
using settingstest::BoxCatcher;
using settingstest::TestPage;
using settingstest::TestPageAs;
using zelitest::VMViewWorld;

// Closes the messages for a changed VM state and for an error from the host, after a blank line.
// The inconsistency message goes without it, as the table of refusals shows.
const char kKept[] = "The window keeps the changes you made, over the virtual machine's settings as they are now: "
                     "press OK to save them again.";
const char kStateChanged[] = "The state of the virtual machine has changed. In order to ensure consistency, the "
                             "new settings will not be saved.";

/* The add-hardware wizard as the dialog sees it: a window and its two signals. */
struct StandInWizard {
   // Registered as a weak pointer in Open, so it turns null by itself when the dialog destroys the
   // window. A null here after the dialog is gone therefore proves the destruction.
   GtkWidget *window = nullptr;
   VSignal *finished = nullptr;
   VSignal *cancelled = nullptr;
   // Path of the new device's entry in the dialog's transaction, ending in a slash so that
   // "class/" and the like can be appended. Close leaves it set, so a test can still look up the
   // entry afterwards.
   std::string dev;
   TarnCtx *ctx = nullptr;
   int opened = 0;
   VMAddHardwareOpenFn real = nullptr;

   // The opener hook is a plain function pointer with no user data, so Open finds its object
   // through this static. Only one wizard object can be in use at a time.
   static StandInWizard *&Current()
   {
      static StandInWizard *w = nullptr;
      return w;
   }
   // Takes the place of the real opener: records what the dialog passed, makes a bare window and
   // hands back two new signals for the dialog to connect to. The fields are overwritten on each
   // call, so Close has to run between two openings or the earlier window and signals are lost.
   static GtkWidget *Open(TarnCtx *ctx, ZELIVm *, const char *dev, GtkWidget *, VSignal **f, VSignal **c)
   {
      StandInWizard *w = Current();
      w->opened++;
      w->ctx = ctx;
      w->dev = dev;
      w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      // The dialog may destroy it first.
      g_object_add_weak_pointer(G_OBJECT(w->window), reinterpret_cast<gpointer *>(&w->window));
      w->finished = VSignal_New();
      w->cancelled = VSignal_New();
      *f = w->finished;
      *c = w->cancelled;
      return w->window;
   }
   // The initializer list saves the real opener before the body replaces it; the destructor puts
   // it back, so the hook lasts exactly as long as this object.
   StandInWizard() : real(VMConfigApp_OpenAddHardware) { Current() = this; VMConfigApp_OpenAddHardware = Open; }
   ~StandInWizard()
   {
      Close();
      VMConfigApp_OpenAddHardware = real;
      Current() = nullptr;
   }
   // May be called repeatedly, and also after the dialog has destroyed the window. The tests call
   // it only once an emit has returned, so a signal is not freed while it is being emitted.
   void Close()
   {
      if (window != nullptr) {
         // The weak pointer goes before the window does, as GObject would otherwise still hold the
         // address of this field.
         g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
         gtk_widget_destroy(window);
         window = nullptr;
      }
      // Both signals are made and freed together, so testing one is enough. They are freed even if
      // the window is already gone.
      if (finished != nullptr) {
         VSignal_Free(finished);
         VSignal_Free(cancelled);
         finished = cancelled = nullptr;
      }
   }
};

// Fixture for the dialog tests. Open writes the VM's devices to the scripted server and opens the
// dialog, Page reaches the test page in a hardware row, and Click with Closed drives OK or Cancel
// to its end. anyBox catches every message box; a test that expects one must clear its texts, or
// TearDown fails.
struct SettingsDlg : settingstest::SettingsDlgWorld {
   /* No box posted outside a main loop waits for an answer that never comes. */
   std::unique_ptr<BoxCatcher> anyBox{new BoxCatcher};
   std::unique_ptr<TestPageAs> memoryPage{new TestPageAs("VMConfigMemory")};
   std::unique_ptr<TestPageAs> floppyPage{new TestPageAs("VMConfigFloppy")};
   std::unique_ptr<TestPageAs> cdromPage{new TestPageAs("VMConfigCDROM")};

   void TearDown() override
   {
      // A test that stopped at a failed ASSERT can leave its dialog open. It is cancelled first,
      // while the page replacements and the box catcher are still there.
      if (vm != nullptr && vm->GetSettingsDlg() != nullptr) {
         zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      }
      memoryPage.reset();
      floppyPage.reset();
      cdromPage.reset();
      // Checked only after the dialog is closed, so a message caused by the closing itself is
      // reported too.
      EXPECT_EQ(anyBox->texts, std::vector<std::string>{}) << "no message the test did not catch itself";
      anyBox.reset();
      VMViewWorld::TearDown();
   }

   /* A memory entry of 256 MB and a removable floppy, then the view and its dialog. */
   ui::vmSettings::Dlg *Open(const peers::ValueList &more = {})
   {
      // Memory is entry #1 and hardware row 0, the floppy entry #2 and row 1; the tests use these
      // numbers directly. Rows in more are written after both.
      peers::ValueList rows = Entry(1, "memory", 0, "memsize", {{"class/memory/sizeMb", "256"}});
      for (const peers::ValueList &l : {Entry(2, "floppy", 1, "floppy0", {{"media", "removable"}}), more}) {
         rows.insert(rows.end(), l.begin(), l.end());
      }
      return OpenWith(rows);
   }

   TestPage *Page(ui::vmSettings::Dlg *dlg, int i) { return AsTest(VMListCtl_GetPage(dlg->GetHardwareList(), i)); }

   // The VM drops its dialog pointer only once the server's answers have been handled, so this
   // pumps events until the pointer is null.
   bool Closed() { return PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }); }

   // The null test lets a caller pass a button pointer unchecked. Both overloads ask for effective
   // sensitivity, so a page under a greyed parent counts as insensitive.
   static bool Sensitive(Gtk::Widget *w) { return w != nullptr && w->is_sensitive(); }
   static bool Sensitive(VMListOpt *p) { return GTK_WIDGET_IS_SENSITIVE(GTK_WIDGET(p)); }
};

// Follows a page's value all the way: loaded from the dialog's copy, changed on the page,
// collected at OK, sent as one command and stored by the server.
TEST_F(SettingsDlg, APageChangeAndOKSendOneCommandAndDoneCloses)
{
   peers::LogCapture log;
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   ASSERT_EQ(VMListCtl_GetCount(dlg->GetHardwareList()), 2) << log.Text() << dlg->GetRequest();
   TestPage *memory = Page(dlg, 0);
   TestPage *floppy = Page(dlg, 1);
   ASSERT_NE(memory, nullptr);
   EXPECT_EQ(memory->loads, 1);
   EXPECT_EQ(memory->value, 256) << "the page reads the command's copy";
   // The page is already showing when the flag changes, so the test selects the other row and
   // comes back to make the dialog work out the Remove button again.
   memory->b.canRemove = FALSE;
   VMListCtl_Select(dlg->GetHardwareList(), 1);
   EXPECT_TRUE(Sensitive(&dlg->GetRemoveButton()));
   VMListCtl_Select(dlg->GetHardwareList(), 0);
   EXPECT_FALSE(Sensitive(&dlg->GetRemoveButton())) << "a page that cannot be removed";
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-vm-settings-test-page");

   memory->value = 512;
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(Closed()) << "done destroys the dialog";
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u) << log.Text();
   EXPECT_EQ(Value(sent[0], "val/dev/#1/class/memory/sizeMb/"), "512");
   // The generation the dialog read goes out with the values, tying the save to the configuration
   // it was based on.
   EXPECT_EQ(Value(sent[0], "val/generationNo/"), "1");
   EXPECT_EQ(floppy->saves, 1) << "shown, so asked";
   // Looks in the server's own tree, which shows that the command was carried out and not merely
   // sent.
   EXPECT_EQ(server->Get(V1("ryx/cfgState/val/dev/#1/class/memory/sizeMb/")), "512");
}

TEST_F(SettingsDlg, RefusalsLeaveTheDialogEditing)
{
   // In the second case devices #3 and #5 are both present on IDE 0:1, a disk and a CD-ROM, and
   // they clash although their subclasses differ. Device #4 has the same node but present 0, so it
   // takes no part; the message speaks of two devices, not three.
   const struct {
      const char *what;
      peers::ValueList more;        /* written before the dialog opens */
      peers::ValueList meanwhile;   /* written after */
      std::string text;
   } cases[] = {
      {"a generation change", {}, {{V1("ryx/cfgState/val/generationNo"), "2"}},
       std::string("Failed to save config state for 'Mail': ") + kStateChanged + "\n\n" + kKept},
      {"two present IDE devices on one node",
       {{V1("ryx/cfgState/val/dev/#3/class"), "ideDev"},
        {V1("ryx/cfgState/val/dev/#3/present"), "1"},
        {V1("ryx/cfgState/val/dev/#3/class/ideDev/subclass"), "disk"},
        {V1("ryx/cfgState/val/dev/#3/class/ideDev/ctlrIx"), "0"},
        {V1("ryx/cfgState/val/dev/#3/class/ideDev/ix"), "1"},
        {V1("ryx/cfgState/val/dev/#4/class"), "ideDev"},
        {V1("ryx/cfgState/val/dev/#4/present"), "0"},
        {V1("ryx/cfgState/val/dev/#4/class/ideDev/subclass"), "disk"},
        {V1("ryx/cfgState/val/dev/#4/class/ideDev/ctlrIx"), "0"},
        {V1("ryx/cfgState/val/dev/#4/class/ideDev/ix"), "1"},
        {V1("ryx/cfgState/val/dev/#5/class"), "ideDev"},
        {V1("ryx/cfgState/val/dev/#5/present"), "1"},
        {V1("ryx/cfgState/val/dev/#5/class/ideDev/subclass"), "cdrom"},
        {V1("ryx/cfgState/val/dev/#5/class/ideDev/ctlrIx"), "0"},
        {V1("ryx/cfgState/val/dev/#5/class/ideDev/ix"), "1"}},
       {},
       "Failed to save config state for 'Mail': inconsistency: two ideDev devices on 0:1"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ui::vmSettings::Dlg *dlg = Open(c.more);
      ASSERT_NE(dlg, nullptr);
      // Written after the dialog has taken its copy: it holds generation 1 and meets 2 when OK is
      // pressed. Pumping makes sure the change has arrived before the click.
      if (!c.meanwhile.empty()) {
         server->SetAll(c.meanwhile);
         EXPECT_TRUE(server->PumpIdle());
      }
      zelitest::Click(dlg, "OK");
      EXPECT_TRUE(PumpUntil([&] { return !anyBox->texts.empty(); }));
      EXPECT_TRUE(anyBox->Saw(c.text)) << testing::PrintToString(anyBox->texts);
      anyBox->texts.clear();
      EXPECT_EQ(vm->GetSettingsDlg(), dlg);
      EXPECT_TRUE(dlg->is_sensitive()) << "back to editing";
      // Both refusals come from the dialog's own checks, before a command reaches the server.
      EXPECT_TRUE(CfgCommands().empty());
      // Cancel closes at once, with no round trip to wait for, so the pointer is tested without
      // pumping.
      zelitest::Click(dlg, "Cancel");
      EXPECT_EQ(vm->GetSettingsDlg(), nullptr);
      // Puts the generation back and drops the whole device tree; otherwise the next case would
      // start from generation 2 or with devices left by this one.
      server->SetAll({{V1("ryx/cfgState/val/generationNo"), "1"}});
      server->Unset(V1("ryx/cfgState/val/dev/"));
      EXPECT_TRUE(server->PumpIdle());
   }
}

TEST_F(SettingsDlg, SensitivityFollowsTheVMsState)
{
   // Powered off and writable allows everything; suspended allows nothing. Powered on, memory is
   // locked while the removable floppy and the options stay editable. Read-only then takes away OK
   // and the floppy too, but leaves the option pages sensitive.
   const struct {
      const char *exec;
      const char *readOnly;
      const char *title;
      bool add, ok, memory, floppy, option;
   } cases[] = {
      {"poweredOff", "0", "Virtual Machine Settings", true, true, true, true, true},
      {"poweredOff", "1", "Virtual Machine Settings (Read-Only)", false, false, false, false, false},
      {"suspended", "0", "Virtual Machine Settings", false, false, false, false, false},
      {"poweredOn", "0", "Virtual Machine Settings", false, true, false, true, true},
      {"poweredOn", "1", "Virtual Machine Settings (Read-Only)", false, false, false, false, true},
   };
   TestPageAs general("VMConfigGeneral");
   // An option page made of the test page: it is an applet, which the options list takes all the same.
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.exec << " readOnly " << c.readOnly);
      // The state is written before the dialog opens, so each row checks how a dialog is built in
      // that state, not how an open one reacts to a change.
      server->SetAll({{V1("ryx/readOnlyCfg"), c.readOnly}});
      SetExecState(c.exec);
      ui::vmSettings::Dlg *dlg = Open();
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(dlg->get_title(), c.title);
      EXPECT_EQ(Sensitive(&dlg->GetAddButton()), c.add);
      EXPECT_EQ(Sensitive(dlg->GetOKButton()), c.ok);
      EXPECT_EQ(Sensitive(VMListCtl_GetPage(dlg->GetHardwareList(), 0)), c.memory);
      EXPECT_EQ(Sensitive(VMListCtl_GetPage(dlg->GetHardwareList(), 1)), c.floppy) << "removable";
      // The test page first, then the option pages built in (Power and Advanced are always offered).
      ASSERT_GE(VMListCtl_GetCount(dlg->GetOptionsList()), 3);
      for (int i = 0; i < VMListCtl_GetCount(dlg->GetOptionsList()); i++) {
         EXPECT_EQ(Sensitive(VMListCtl_GetPage(dlg->GetOptionsList(), i)), c.option) << i;
      }
      zelitest::Click(dlg, "Cancel");
   }
   // Undoes the last row, which left the VM read-only and powered on.
   server->SetAll({{V1("ryx/readOnlyCfg"), "0"}});
   SetExecState("poweredOff");
}

TEST_F(SettingsDlg, AfterTheHostRefusesASaveOKSendsWhatWasTypedAgain)
{
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   Page(dlg, 0)->value = 300;
   // The scripted error answers one command only: the second OK below succeeds without another
   // script.
   server->ScriptCommands(V1("cmd/"), peers::Script().Error(-1, "The configuration file /vms/mail.ryx was not found."));
   zelitest::Click(dlg, "OK");
   ASSERT_TRUE(PumpUntil([&] { return !anyBox->texts.empty(); }));
   EXPECT_TRUE(anyBox->Saw(std::string("Error saving configuration: The configuration file /vms/mail.ryx was not "
                                       "found.\n\n") + kKept))
      << testing::PrintToString(anyBox->texts);
   anyBox->texts.clear();
   ASSERT_EQ(vm->GetSettingsDlg(), dlg) << "the window stays";
   EXPECT_TRUE(dlg->is_sensitive());
   EXPECT_TRUE(Sensitive(dlg->GetOKButton())) << "OK tries again";
   // The page is looked up again instead of kept in a variable, because a refused save builds the
   // pages anew and an old pointer would be stale.
   EXPECT_EQ(Page(dlg, 0)->value, 300) << "the page shows what was typed";

   // The cause mended, OK sends the typed value on a new command.
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(Closed());
   // The refused command is counted as well, so two are expected. Their differing entries show
   // that the retry made a new command and did not run the first one again.
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_NE(sent[0].entry, sent[1].entry);
   EXPECT_EQ(Value(sent[1], "val/dev/#1/class/memory/sizeMb/"), "300");
   EXPECT_EQ(server->Get(V1("ryx/cfgState/val/dev/#1/class/memory/sizeMb/")), "300");
}

// Unsaved changes are reported as "list > page: field: value", compared with what the file holds.
// A failed save must not make the typed values the new baseline, or they would vanish from the
// report while still unsaved.
TEST_F(SettingsDlg, WhatIsNotSavedNamesThePageTheFieldAndItsValueAlsoOverARefusedSave)
{
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   VMListCtl *options = dlg->GetOptionsList();
   GtkWidget *window = GTK_WIDGET(dlg->Gtk::Window::gobj());
   // Brings the notebook to the options list before selecting the row, so the page is really
   // shown, then drains pending events so it is complete before the test touches it.
   auto show = [&](int row) {
      GtkWidget *book = gtk_widget_get_parent(GTK_WIDGET(options));
      gtk_notebook_set_current_page(GTK_NOTEBOOK(book), gtk_notebook_page_num(GTK_NOTEBOOK(book), GTK_WIDGET(options)));
      VMListCtl_Select(options, row);
      uitest::Drain();
   };
   // Finds the entry afresh at every use, since the refused save below replaces the page that
   // holds it.
   auto name = [&] { return GTK_ENTRY(uitest::FindByName(window, "vmNameEntry")); };
   // A name typed on General, a box ticked on Power; Advanced shown and left alone.
   show(0);
   gtk_entry_set_text(name(), "Mail renamed");
   show(1);
   GtkToggleButton *powerOn = GTK_TOGGLE_BUTTON(reinterpret_cast<VMConfigPower *>(VMListCtl_GetPage(options, 1))->powerOnAtStartup);
   // Flips the box whatever it was, so this is a change for either default. The expected text is
   // read after the flip for the same reason.
   gtk_toggle_button_set_active(powerOn, !gtk_toggle_button_get_active(powerOn));
   const std::vector<std::string> typed = {
      "Options > General: Virtual Machine Name: Mail renamed",
      std::string("Options > Power: Power on after opening this virtual machine: ") +
         (gtk_toggle_button_get_active(powerOn) ? "checked" : "not checked")};
   show(2);
   // Starts as true, so finding false afterwards proves that the call wrote it.
   bool sent = true;
   EXPECT_EQ(dlg->GetUnsavedChanges(&sent), typed);
   EXPECT_FALSE(sent);

   // Refused, the pages are built again over what was typed: it still counts as not saved, shown or not.
   server->ScriptCommands(V1("cmd/"), peers::Script().Error(-1, "The configuration file /vms/mail.ryx was not found."));
   zelitest::Click(dlg, "OK");
   ASSERT_TRUE(PumpUntil([&] { return !anyBox->texts.empty(); }));
   anyBox->texts.clear();
   ASSERT_EQ(vm->GetSettingsDlg(), dlg);
   // The rebuilt pages keep Advanced selected, so the user stays where OK was pressed.
   EXPECT_EQ(VMListCtl_GetSelected(options), 2);
   EXPECT_EQ(dlg->GetUnsavedChanges(&sent), typed);
   EXPECT_FALSE(sent);
   // The name typed back as the file has it is no change.
   gtk_entry_set_text(name(), "Mail");
   EXPECT_EQ(dlg->GetUnsavedChanges(&sent), std::vector<std::string>{typed[1]});
}

// A save that failed in a page must leave nothing behind that would commit early or twice once a
// later OK succeeds. The dialog waits for the page's saved signal before it sends anything.
TEST_F(SettingsDlg, OKAfterAFailedSaveCommitsOnce)
{
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   TestPage *memory = Page(dlg, 0);
   memory->b.saveResult = TARN_E_FAIL;
   memory->value = 300;
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(dlg->is_sensitive()) << "the page showed its own message; editing goes on";
   // Pumped before looking, so a command wrongly sent would have reached the server by now.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(CfgCommands().empty());

   // The save completes later, and the page reports it twice.
   memory->b.saveResult = 0;
   // The page accepts the save but holds back its signal, as a page does whose work finishes
   // later; the test then emits the signal by hand.
   memory->b.emitSaved = false;
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(CfgCommands().empty()) << "waiting for the page";
   VSignal_Emit0(memory->base.base.saved);
   // Emitted again before any events are pumped. The repeat must not start a second commit, which
   // the count of one command below confirms.
   VSignal_Emit0(memory->base.base.saved);
   EXPECT_TRUE(Closed());
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u);
   EXPECT_EQ(Value(sent[0], "val/dev/#1/class/memory/sizeMb/"), "300");
}

TEST_F(SettingsDlg, AddThroughTheWizardAndDevicesConnectedAfterDone)
{
   StandInWizard wizard;
   // The server lists floppy0 as a disconnected removable device; the last part of the test
   // expects a request to connect it.
   ui::vmSettings::Dlg *dlg = Open({{V1("ryx/remDev/#1/key"), "floppy0"},
                                    {V1("ryx/remDev/#1/connectState/val"), "disconnected"}});
   ASSERT_NE(dlg, nullptr);
   // Cancelled: no entry left in the copy.
   gtk_button_clicked(dlg->GetAddButton().gobj());
   ASSERT_EQ(wizard.opened, 1);
   // While the wizard is open, OK and Cancel are both blocked, since either would end the
   // transaction it is writing into.
   EXPECT_FALSE(Sensitive(dlg->GetOKButton()));
   EXPECT_FALSE(Sensitive(dlg->GetCancelButton()));
   // Copied, because the second opening overwrites wizard.dev.
   std::string first = wizard.dev;
   // Writes through the wizard's context and reads through the dialog's, showing that both see the
   // same transaction. Without this write, the later check that cancelling removes the entry would
   // pass on an entry that never had anything in it.
   ASSERT_EQ(ZELITarn_SetF(wizard.ctx, "floppy", "%sclass/", first.c_str()), 0);
   EXPECT_EQ(Tarn_IsSet(dlg->GetCtx(), (first + "class/").c_str()), TARN_S_OK);
   VSignal_Emit0(wizard.cancelled);
   wizard.Close();
   EXPECT_NE(Tarn_IsSet(dlg->GetCtx(), (first + "class/").c_str()), TARN_S_OK);
   EXPECT_TRUE(Sensitive(dlg->GetOKButton()));
   EXPECT_TRUE(Sensitive(dlg->GetCancelButton()));

   // Finished: the wizard filled a floppy entry, whose page is loaded at once.
   gtk_button_clicked(dlg->GetAddButton().gobj());
   ASSERT_EQ(wizard.opened, 2);
   // Fills in what a finished wizard leaves: class, present, index and key. The dialog needs the
   // class to choose the page it adds as the third row.
   for (auto kv : {std::make_pair("class/", "floppy"), std::make_pair("present/", "1"), std::make_pair("ix/", "5"),
                   std::make_pair("key/", "floppy1")}) {
      ASSERT_EQ(ZELITarn_SetF(wizard.ctx, kv.second, "%s%s", wizard.dev.c_str(), kv.first), 0);
   }
   VSignal_Emit0(wizard.finished);
   wizard.Close();
   ASSERT_EQ(VMListCtl_GetCount(dlg->GetHardwareList()), 3);
   TestPage *added = Page(dlg, 2);
   ASSERT_NE(added, nullptr);
   EXPECT_EQ(added->loads, 1);
   EXPECT_EQ(added->base.dev, wizard.dev);
   // Copied now, as the page is gone once OK has closed the dialog.
   std::string addedDev = added->base.dev;

   // Removed: the page goes, the entry stays in the copy, not present.
   VMListCtl_Select(dlg->GetHardwareList(), 1);
   gtk_button_clicked(dlg->GetRemoveButton().gobj());
   ASSERT_EQ(VMListCtl_GetCount(dlg->GetHardwareList()), 2);
   // The rows were memory, floppy0 and floppy1. With row 1 removed, floppy1 moves up into its
   // place and is selected.
   EXPECT_EQ(VMListCtl_GetSelected(dlg->GetHardwareList()), 1) << "the next row";

   // A page of the running VM marks the floppy connected.
   char el[TARN_PATH_SIZE];
   // Makes a new array entry under the request and puts its path in el. The path may come without
   // a closing slash, so the next line adds one where needed before "key/" is appended.
   ASSERT_EQ(ZELITarn_NewArrayIndexF(dlg->GetCtx(), el, "%sremDev/#/", dlg->GetRequest()), 0);
   std::string rem = std::string(el) + (el[strlen(el) - 1] == '/' ? "" : "/");
   ASSERT_EQ(ZELITarn_SetF(dlg->GetCtx(), "floppy0", "%skey/", rem.c_str()), 0) << rem;
   ASSERT_EQ(ZELITarn_SetBoolF(dlg->GetCtx(), TRUE, "%sconnected/", rem.c_str()), 0);
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(Closed());
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u);
   // The wizard's path starts with the request's own prefix, while the command's values are keyed
   // from "val/". Cutting at "dev/#" turns a path ending in val/dev/#3/ into val/dev/#3/.
   std::string addedKey = "val/" + addedDev.substr(addedDev.find("dev/#"));
   EXPECT_EQ(Value(sent[0], addedKey + "key/"), "floppy1") << "the added device goes with OK";
   EXPECT_EQ(Value(sent[0], "val/dev/#2/class/"), "floppy");
   // A device that was in the file is sent with present 0 and its class kept, not left out, so the
   // host learns that it was removed.
   EXPECT_EQ(Value(sent[0], "val/dev/#2/present/"), "0");
   // The VM model's request to connect it, as the VM's process finds it.
   EXPECT_TRUE(PumpUntil([&] {
      const tarn::CtxRef &c = hosttest::TheConsole().ctx;
      // The index of the request entry is not known in advance, so every entry is searched for the
      // value "connected".
      for (tarn::ArrayIterator it(c, V1("ryx/remDev/#1/connectState/req/#/")); it; ++it) {
         std::string e = *it;
         if (c[e + (e.back() == '/' ? "" : "/") + "val/"].Get().GetText() == "connected") {
            return true;
         }
      }
      return false;
   })) << "the marked device is connected after done";
}

TEST_F(SettingsDlg, AWizardStillOpenFollowsTheDialogAndGoesWithIt)
{
   // As a lost connection or a closed tab ends the dialog: its wizard writes into the dialog's transaction.
   StandInWizard wizard;
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   gtk_button_clicked(dlg->GetAddButton().gobj());
   ASSERT_EQ(wizard.opened, 1);
   ASSERT_NE(wizard.window, nullptr);
   // The replacement opener only creates the window, so the test shows it; otherwise the hidden
   // check below would pass without the dialog doing anything.
   gtk_widget_show(wizard.window);
   // Hidden and shown with the dialog, as its tab goes behind another and comes back.
   dlg->hide();
   EXPECT_FALSE(gtk_widget_get_visible(wizard.window)) << "out of sight with its dialog";
   dlg->show();
   EXPECT_TRUE(gtk_widget_get_visible(wizard.window)) << "back with its dialog";
   // Deleted directly, without Cancel, which is greyed while a wizard is open. The VM must still
   // let go of its pointer.
   delete dlg;
   EXPECT_TRUE(Closed());
   // Close has not been called here, so only the weak pointer can have cleared this field.
   EXPECT_EQ(wizard.window, nullptr) << "the wizard destroyed with its dialog, not left over a freed one";
}

// The counterpart to removing a device that the file already has: one added in this same session
// leaves no trace, neither a present 0 entry nor a node held back from the next device.
TEST_F(SettingsDlg, ADeviceAddedAndRemovedAgainLeavesNeitherEntryNorNode)
{
   StandInWizard wizard;
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   std::string val = std::string(dlg->GetRequest()) + "val/";
   // Bus and subclass say what is wanted; the search fills in controller and unit. The copies made
   // from it later repeat the same question after the add and after the removal.
   ZELIDevNode free0 = {0, 0, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_CDROM};
   ASSERT_TRUE(ZELITarn_FindFreeNode(dlg->GetCtx(), val.c_str(), &free0));

   // A drive at the first free IDE node, on an image: the wizard's entry names a file there.
   gtk_button_clicked(dlg->GetAddButton().gobj());
   ASSERT_EQ(wizard.opened, 1);
   const std::string cls = "class/ideDev/";
   // Builds a complete CD-ROM entry on the free node found above. The image name is distinctive,
   // so the sent command can be searched for it at the end.
   for (auto kv : {std::make_pair(std::string("class/"), std::string("ideDev")),
                   std::make_pair(std::string("present/"), std::string("1")),
                   std::make_pair(cls + "ctlrIx/", std::to_string(free0.ctlr)),
                   std::make_pair(cls + "ix/", std::to_string(free0.unit)),
                   std::make_pair(cls + "subclass/", std::string("cdrom")),
                   std::make_pair(cls + "subclass/cdrom/hostif/", std::string("image")),
                   std::make_pair(cls + "subclass/cdrom/hostif/image/filePath/", std::string("new.iso"))}) {
      ASSERT_EQ(ZELITarn_SetF(wizard.ctx, kv.second.c_str(), "%s%s", wizard.dev.c_str(), kv.first.c_str()), 0)
         << kv.first;
   }
   VSignal_Emit0(wizard.finished);
   wizard.Close();
   ASSERT_EQ(VMListCtl_GetCount(dlg->GetHardwareList()), 3);
   ZELIDevNode taken = free0;
   ASSERT_TRUE(ZELITarn_FindFreeNode(dlg->GetCtx(), val.c_str(), &taken));
   EXPECT_FALSE(taken.ctlr == free0.ctlr && taken.unit == free0.unit) << "the new drive holds its node";

   VMListCtl_Select(dlg->GetHardwareList(), 2);
   gtk_button_clicked(dlg->GetRemoveButton().gobj());
   ASSERT_EQ(VMListCtl_GetCount(dlg->GetHardwareList()), 2);
   // The whole entry must be gone, not just marked: the file never had it, so the host has nothing
   // to be told.
   EXPECT_NE(Tarn_IsSet(dlg->GetCtx(), wizard.dev.c_str()), TARN_S_OK) << "the entry is gone from the copy";
   ZELIDevNode again = free0;
   ASSERT_TRUE(ZELITarn_FindFreeNode(dlg->GetCtx(), val.c_str(), &again));
   EXPECT_TRUE(again.ctlr == free0.ctlr && again.unit == free0.unit)
      << "the next device takes the node again, not " << again.ctlr << ":" << again.unit;

   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(Closed());
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u);
   // Searches every value sent, not just the removed entry's path, so a remnant under another key
   // is found too.
   for (const auto &kv : sent[0].values) {
      EXPECT_EQ(kv.second.find("new.iso"), std::string::npos) << "nothing of the removed drive goes: " << kv.first;
   }
}

} // namespace
