/*
 * The start-up page in the settings dialog of the scripted server's first
 * VM: the choices by account and host, the account command only on a
 * change, sent once and leaving no password in the tree whatever its end,
 * and the wizard's control on the host model.
 */
#include "zeliLinux/tests/settings/appStateTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "cui/vmEditableTarn.h"
#include "zeliLinux/settings/startupCtl.h"
#include "zeliLinux/settings/vmConfigStartup.h"
#include "zeliLinux/settings/vmSettingsDlg.h"

namespace {

using settingstest::BoxCatcher;
using settingstest::TestPageAs;
using zelitest::VMViewWorld;

// The tests join it straight to relative paths such as "settingsState/val/autoStartEnabled", so it
// has to end in a slash.
const std::string kHostPath = vmtest::kHost1;

struct StartupPage : VMViewWorld {
   ui::VM *vm = nullptr;
   // Both helpers sit behind pointers so that TearDown can destroy them before
   // VMViewWorld::TearDown runs; as plain members they would live on until the fixture's
   // destructor.
   std::unique_ptr<BoxCatcher> anyBox{new BoxCatcher};
   std::unique_ptr<TestPageAs> memoryPage{new TestPageAs("VMConfigMemory")};

   void SetUp() override
   {
      VMViewWorld::SetUp();
      // Without a started world there is no console to give a current host, and TearDown tests the
      // same flag before it clears that host.
      if (!started) {
         return;
      }
      appstatetest::SetCurrentHost(hosttest::TheConsole().db, hosttest::TheConsole().ctx.GetTarnCtx(),
                                   vmtest::kHost1);
   }

   void TearDown() override
   {
      // A test that stopped at an ASSERT can leave its dialog open. It is cancelled here, while
      // the world and the VM's view still exist.
      if (vm != nullptr && vm->GetSettingsDlg() != nullptr) {
         zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      }
      if (started) {
         // The console is shared through TheConsole(), so the current host set in SetUp would
         // otherwise be seen by the next test.
         EXPECT_EQ(ZELITarn_AppSetCurrentHost(hosttest::TheConsole().ctx.GetTarnCtx(), ""), 0);
      }
      memoryPage.reset();
      anyBox.reset();
      VMViewWorld::TearDown();
   }

   /* The host's capabilities and settings, the VM's stored values, then the dialog's start-up page. */
   VMConfigStartup *Open(const peers::ValueList &more)
   {
      // These rows are written again at each Open, so a test that switched auto start off gets it
      // back unless it passes "0" once more. The caller's rows follow the defaults and are meant
      // to win for the same path, as autoStartEnabled "0" does in the first test.
      peers::ValueList rows = {
         {kHostPath + "remoteCaps/editVMStartupShutdown", "1"},
         {kHostPath + "remoteCaps/editVMRunAsUser", "1"},
         {kHostPath + "settingsState/val/autoStartEnabled", "1"},
         {V1("ryx/cfgState/val/dev/#1/class"), "memory"},
         {V1("ryx/cfgState/val/dev/#1/present"), "1"},
         {V1("ryx/cfgState/val/dev/#1/class/memory/sizeMb"), "256"},
      };
      rows.insert(rows.end(), more.begin(), more.end());
      server->SetAll(rows);
      EXPECT_TRUE(server->PumpIdle());
      // The view and its tab are made at the first Open and reused by the later ones, so a test
      // can open the dialog repeatedly on one VM and see what the previous OK stored.
      if (vm == nullptr) {
         vm = OpenView();
         AddTab(vm);
         shell->Show();
      }
      vm->ShowSettingsDlg("");
      ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
      if (dlg == nullptr) {
         return nullptr;
      }
      uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
      VMListCtl *options = dlg->GetOptionsList();
      // The page is looked up by its type, not by a position, so the test does not depend on the
      // order of the options list.
      for (int i = 0; i < VMListCtl_GetCount(options); i++) {
         VMListOpt *p = VMListCtl_GetPage(options, i);
         if (G_TYPE_CHECK_INSTANCE_TYPE(p, VMConfigStartup_GetType())) {
            // Shown, as the user sees it: a page never shown is not asked to save.
            GtkWidget *tabs = gtk_widget_get_ancestor(GTK_WIDGET(options), GTK_TYPE_NOTEBOOK);
            gtk_notebook_set_current_page(GTK_NOTEBOOK(tabs),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(tabs), GTK_WIDGET(options)));
            VMListCtl_Select(options, i);
            // Selecting the row does not by itself prove that the page has built its widgets; the
            // callers read them through ctl straight away, so the wait is for the realized flag.
            EXPECT_TRUE(PumpUntil([&] { return p->realized == TRUE; }));
            return VM_CONFIG_STARTUP(p);
         }
      }
      // Reached when the options list has no start-up page. The callers assert on the null before
      // they touch ctl.
      return nullptr;
   }

   ui::vmSettings::Dlg *Dlg() { return vm->GetSettingsDlg(); }
   bool Closed() { return PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }); }

   // Reads the text in the combo's entry, so it compares what the user sees and not the stored key
   // such as "softpoweron".
   static std::string Shown(GtkWidget *combo) { return gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(combo)->entry)); }
   static int Listed(GtkWidget *combo)
   {
      // The returned GList belongs to the caller, the widgets in it do not: the list is freed and
      // the items are left alone.
      GList *items = gtk_container_get_children(GTK_CONTAINER(GTK_COMBO(combo)->list));
      int n = (int)g_list_length(items);
      g_list_free(items);
      return n;
   }
   static void Type(GtkWidget *entry, const char *text) { gtk_entry_set_text(GTK_ENTRY(entry), text); }

   std::vector<peers::SeenOp> Ops(const std::string &below, const std::string &op)
   {
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &o : SeenBelowPath(below)) {
         if (o.op == op) {
            out.push_back(o);
         }
      }
      return out;
   }
   // The sets come first and the unsets after them, so the result is not in time order when both
   // kinds are present. The tests compare its size with a running total, because earlier commands
   // stay in the list.
   std::vector<peers::SeenOp> AccountOps()
   {
      std::vector<peers::SeenOp> out = Ops(V1("user/cmd/"), "set");
      for (const peers::SeenOp &o : Ops(V1("user/cmd/"), "unset")) {
         out.push_back(o);
      }
      return out;
   }
   std::string SentValue(const std::string &rel)
   {
      std::vector<peers::SeenOp> sent = Ops(V1("cmd/"), "setCfgState");
      if (sent.empty()) {
         return "<no command>";
      }
      auto it = sent.back().values.find("op/setCfgState/in/" + rel);
      return it != sent.back().values.end() ? it->second : "<none>";
   }

   /* Paths of the console's tree that hold a password input or the text itself. */
   static std::vector<std::string> PasswordLeft(const std::string &password)
   {
      // The callback is a lambda without captures, as a plain function pointer is wanted, so its
      // input and its results travel through this struct.
      struct Walk {
         std::string password;
         std::vector<std::string> found;
      } walk{password, {}};
      TarnCtx *ctx = hosttest::TheConsole().ctx.GetTarnCtx();
      Tarn_Traverse(
         ctx, "/",
         [](TarnCtx *c, const char *path, void *data) -> TarnRet {
            Walk *w = static_cast<Walk *>(data);
            char buf[512] = "";
            std::string p = path;
            // Two kinds of hit: a password input that is set at all, even to another or an empty
            // text, and any path whose value equals the password, wherever it was copied to.
            if ((p.find("in/password") != std::string::npos && Tarn_IsSet(c, path) == TARN_S_OK) ||
                (Tarn_Get(c, path, buf, sizeof buf) == TARN_S_OK && w->password == buf)) {
               w->found.push_back(p);
            }
            return TARN_S_OK;
         },
         &walk, 0);
      return walk.found;
   }
};

TEST_F(StartupPage, ChoicesFollowTheAccountAndTheHost)
{
   VMConfigStartup *page =
      Open({{V1("ryx/cfgState/val/autostart"), "softpoweron"}, {V1("ryx/cfgState/val/autostop"), "softpoweroff"}});
   ASSERT_NE(page, nullptr);
   VmStartupCtl *ctl = page->ctl;
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(ctl->accountFrame));
   EXPECT_EQ(VmStartupCtl_GetAccountType(ctl), 1) << "a Linux host runs its VMs as the system";
   EXPECT_EQ(Shown(ctl->startup), "Power on virtual machine and run scripts");
   // Three entries are the two offered ones plus the stored "softpoweron", which is listed because
   // it is current. The stored "softpoweroff" adds nothing to the two entries of the shutdown
   // list.
   EXPECT_EQ(Listed(ctl->startup), 3) << "an unoffered choice listed while current";
   EXPECT_EQ(Listed(ctl->shutdown), 2);
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ctl->startup));
   EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(ctl->hint))),
             "Select the startup/shutdown power options for this\nvirtual machine.");
   uitest::Screenshot(GTK_WIDGET(Dlg()->Gtk::Window::gobj()), "zeli-vm-settings-startup");

   // The interactive account disables both lists and shows their "do nothing" texts in place of
   // the stored choices.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->interactive), TRUE);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->startup));
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->shutdown));
   EXPECT_EQ(Shown(ctl->startup), "Don't power on virtual machine");
   EXPECT_EQ(Shown(ctl->shutdown), "Power off virtual machine");
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->userName));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->user), TRUE);
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ctl->userName));
   // Cancel drops the switch of account, so the next Open still finds "softpoweron" and
   // "softpoweroff" stored.
   zelitest::Click(Dlg(), "Cancel");

   // Auto start off: insensitive whatever the account; an unknown stored value kept through OK.
   page = Open({{kHostPath + "settingsState/val/autoStartEnabled", "0"}});
   ASSERT_NE(page, nullptr);
   ctl = page->ctl;
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->startup));
   EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(ctl->hint))), "Auto start/stop is disabled for this host.");
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->user), TRUE);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->startup));
   // Going back to the system account undoes the change before OK, which is why no account command
   // may follow.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->system), TRUE);
   zelitest::Click(Dlg(), "OK");
   EXPECT_TRUE(Closed());
   EXPECT_EQ(SentValue("val/autostart/"), "softpoweron");
   EXPECT_EQ(SentValue("val/autostop/"), "softpoweroff");
   EXPECT_TRUE(AccountOps().empty()) << "OK without a change of account on a Linux host";

   // Saved as "poweron": only the offered two are listed next time.
   page = Open({{kHostPath + "settingsState/val/autoStartEnabled", "1"}});
   ASSERT_NE(page, nullptr);
   // No autostart row is passed to the next Open, so the two entries counted there come from what
   // this OK saved.
   VmStartupCtl_SetStartup(page->ctl, "poweron");
   zelitest::Click(Dlg(), "OK");
   EXPECT_TRUE(Closed());
   page = Open({});
   ASSERT_NE(page, nullptr);
   EXPECT_EQ(Listed(page->ctl->startup), 2);
   EXPECT_EQ(anyBox->texts, std::vector<std::string>{});
}

TEST_F(StartupPage, TheAccountCommandOnlyOnAChangeOnceAndNoPasswordLeft)
{
   // Set before the dialog opens, so that the page is built for a win32 host; the stored user name
   // then gives account type 2.
   server->Set(kHostPath + "info/os/type", "win32");
   VMConfigStartup *page = Open({{V1("user/username"), "bob"}});
   ASSERT_NE(page, nullptr);
   EXPECT_EQ(VmStartupCtl_GetAccountType(page->ctl), 2);
   EXPECT_STREQ(VmStartupCtl_GetUserName(page->ctl), "bob");
   zelitest::Click(Dlg(), "OK");
   EXPECT_TRUE(Closed());
   EXPECT_TRUE(AccountOps().empty()) << "unchanged on a win32 host";

   // Refusals keep the dialog open and send nothing.
   const struct {
      const char *user, *password, *confirm, *text;
   } refusals[] = {
      {"", "a", "a", "Error saving startup options: no username specified."},
      {"bob", "a", "b", "Error saving startup options: passwords don't match."},
   };
   for (const auto &r : refusals) {
      page = Open({});
      ASSERT_NE(page, nullptr);
      Type(page->ctl->userName, r.user);
      Type(page->ctl->password, r.password);
      Type(page->ctl->confirm, r.confirm);
      zelitest::Click(Dlg(), "OK");
      EXPECT_TRUE(PumpUntil([&] { return anyBox->Saw(r.text); })) << testing::PrintToString(anyBox->texts);
      anyBox->texts.clear();
      EXPECT_NE(Dlg(), nullptr);
      zelitest::Click(Dlg(), "Cancel");
   }
   EXPECT_TRUE(AccountOps().empty());

   const struct {
      const char *what;
      peers::Script script;
   } ends[] = {
      {"done", peers::Script().Done()},
      {"error", peers::Script().Error(-1, "Logon failure")},
      {"dropped by the host", peers::Script().Remove()},
   };
   // Counts the account commands of the earlier rounds. In the second round it is 1, so the wait
   // is for a total of 2.
   size_t before = 0;
   for (const auto &e : ends) {
      SCOPED_TRACE(e.what);
      // A text of its own for each round, such as "pw-of-done", so a hit in the tree belongs to
      // the round under test.
      std::string password = std::string("pw-of-") + e.what;
      // The script has to be in place before OK is clicked, as the click issues the command it
      // answers.
      server->ScriptCommands(V1("user/cmd/"), e.script);
      page = Open({});
      ASSERT_NE(page, nullptr);
      int saved = 0;
      VSlot *count = VSlot_NewCallback(VSLOT_FN(+[](int *n) -> intptr_t {
         ++*n;
         return 0;
      }));
      // The counter is a local of this round, bound by address as the callback's first argument.
      VSlot_Bind(count, 1, (intptr_t)&saved);
      VSignal_Connect(page->base.base.saved, count);
      Type(page->ctl->password, password.c_str());
      Type(page->ctl->confirm, password.c_str());
      zelitest::Click(Dlg(), "OK");
      // Waits for the command to be sent and also to have ended, since the checks below concern
      // the state after its end.
      ASSERT_TRUE(PumpUntil([&] { return AccountOps().size() == before + 1 && server->NumRunning() == 0; }));
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(saved, 1) << "saved once, at the command's issue";
      if (std::string(e.what) == "done") {
         EXPECT_TRUE(Closed());
      } else if (Dlg() != nullptr) {
         zelitest::Click(Dlg(), "Cancel");   // the failure reopened it for editing
      }
      peers::SeenOp op = AccountOps().back();
      before++;
      // Just the password was typed, yet the command carries the stored user name too.
      EXPECT_EQ(op.values["op/set/in/username/"], "bob");
      // Polled because the cleanup may come a little after the command's end.
      EXPECT_TRUE(PumpUntil([&] { return PasswordLeft(password).empty(); }))
         << testing::PrintToString(PasswordLeft(password));
      EXPECT_FALSE(server->IsSet(op.entry)) << "the command node goes at its end";
      anyBox->texts.clear();
   }
}

TEST_F(StartupPage, TheWizardsControlOnTheHostModel)
{
   server->SetAll({{kHostPath + "remoteCaps/editVMRunAsUser", "1"},
                   {kHostPath + "settingsState/val/autoStartEnabled", "1"}});
   EXPECT_TRUE(server->PumpIdle());
   vm = OpenView();
   // Declared before the window, so it is destroyed after it: the window owns the managed control,
   // and the control was given this object's address.
   cui::VMEditableCreate edit(vm->GetHost());
   Gtk::Window window;
   ui::StartupCtl *ctl = Gtk::manage(new ui::StartupCtl(&edit));
   ctl->show();
   window.add(*ctl);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-startup-ctl");
   EXPECT_EQ(ctl->GetAccountType(), 0);
   EXPECT_EQ(ctl->GetStartup(), 0);
   // Set first, because account type 0 forces both choices to 0, as the lines further down show.
   ctl->SetAccountType(1);
   ctl->SetStartup(2);
   ctl->SetShutdown(3);
   EXPECT_EQ(ctl->GetStartup(), 2) << "listed while current";
   EXPECT_EQ(ctl->GetShutdown(), 3);
   ctl->SetAccountType(0);
   EXPECT_EQ(ctl->GetStartup(), 0) << "the interactive account starts nothing";
   EXPECT_EQ(ctl->GetShutdown(), 0);
   ctl->SetAccountType(2);
   EXPECT_EQ(ctl->GetAccountType(), 2);
   // Choosing a named user does not count as a password change while nothing has been typed.
   EXPECT_FALSE(ctl->GetPasswordChanged());
}

} // namespace
