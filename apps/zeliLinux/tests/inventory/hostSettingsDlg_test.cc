/*
 * The Host Settings dialog against the scripted server's hosts: the first
 * a Linux host, the second made a win32 one.  The server answers the
 * folder listings over this machine's directories, the settings requests
 * and setSSLEnabled as a host would; what the dialog sent is what the
 * server saw.
 */
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/inventory/hostSettingsDlg.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

using hosttest::TheConsole;

const char kHostSettingsLinux[] = "/host2/#1/";
const char kHostSettingsWin32[] = "/host2/#2/";

/* The contexts the dialog took and gave back. */
struct HostSettingsCtxs {
   int allocated = 0, freed = 0;

   static intptr_t Alloc(HostSettingsCtxs *c)
   {
      TarnCtx *ctx = nullptr;
      if (Tarn_AllocCtx(TheConsole().db, &ctx) < 0 || Tarn_PollRegister(ctx, peers::GtkPoll()) < 0) {
         ADD_FAILURE() << "no context";
         return 0;
      }
      c->allocated++;
      return (intptr_t)ctx;
   }
   static intptr_t Free(TarnCtx *ctx, HostSettingsCtxs *c)
   {
      c->freed++;
      Tarn_FreeCtx(ctx);
      return 0;
   }
};

struct HostSettings : hosttest::HostWorld {
   TarnCtx *ctx = nullptr;
   HostSettingsCtxs ctxs;
   GtkWidget *dlg = nullptr;
   std::string dir;   /* the hosts' default VM folder, a directory of this machine */

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.fileOwners = true;
      return o;
   }
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
      HostWorld::SetUp();
      zelitest::DeclareCurrentHost(TheConsole().db);
      ASSERT_EQ(Tarn_AllocCtx(TheConsole().db, &ctx), 0);
      char tmpl[] = "/tmp/hostSettingsXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      server->files.drives["C:\\"] = dir;
      server->SetAll({{std::string(kHostSettingsWin32) + "info/os/type/", "win32"},
                      {std::string(kHostSettingsWin32) + "settingsState/val/ryx/priority/grabbed/", "normal"},
                      {std::string(kHostSettingsWin32) + "settingsState/val/ryx/priority/ungrabbed/", "low"},
                      {std::string(kHostSettingsWin32) + "settingsState/val/defaultVMPath/", "C:\\"},
                      {std::string(kHostSettingsLinux) + "settingsState/val/defaultVMPath/", dir}});
      ASSERT_TRUE(PumpUntil([&] { return Read(std::string(kHostSettingsLinux) + "settingsState/val/defaultVMPath/") == dir; }));
   }
   void TearDown() override
   {
      if (dlg != nullptr) {
         gtk_widget_destroy(dlg);
      }
      EXPECT_EQ(ctxs.freed, ctxs.allocated);
      Tarn_FreeCtx(ctx);
      HostWorld::TearDown();
      if (!dir.empty()) {
         rmdir(dir.c_str());
      }
   }

   VMGlobalApp *D() { return VM_GLOBAL_APP(dlg); }

   /* The dialog of host, shown as the shell shows it (inside the main loop: a failed load posts a box). */
   void Open(const char *host)
   {
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, host), 0);
      zelitest::InLoop([&] {
         VSlot *alloc = VSlot_NewCallback(VSLOT_FN(HostSettingsCtxs::Alloc));
         VSlot *free = VSlot_NewCallback(VSLOT_FN(HostSettingsCtxs::Free));
         VSlot_Bind(alloc, 1, (intptr_t)&ctxs);
         VSlot_Bind(free, 1, (intptr_t)&ctxs);
         dlg = VMGlobalApp_New(alloc, free);
         g_signal_connect(dlg, "destroy", G_CALLBACK(gtk_widget_destroyed), &dlg);
         VMGlobalApp_SetParent(D(), nullptr);
      });
      ASSERT_NE(dlg, nullptr);
      uitest::ShowAndWait(dlg);
   }

   std::vector<std::string> Tabs()
   {
      std::vector<std::string> tabs;
      GtkNotebook *nb = GTK_NOTEBOOK(D()->notebook);
      for (int i = 0; i < gtk_notebook_get_n_pages(nb); i++) {
         tabs.push_back(gtk_notebook_get_tab_label_text(nb, gtk_notebook_get_nth_page(nb, i)));
      }
      return tabs;
   }

   /* OK, then the server and the main loop until pred holds (in a loop of its own: failures post boxes). */
   void OkUntil(const std::function<bool()> &pred)
   {
      zelitest::InLoop([&] {
         gtk_button_clicked(GTK_BUTTON(D()->okButton));
         EXPECT_TRUE(PumpUntil(pred));
      });
   }

   /* The operations the server found below a path part. */
   std::vector<peers::SeenOp> SeenIn(const std::string &part)
   {
      std::vector<peers::SeenOp> out;
      for (const auto &op : server->Seen()) {
         if (op.entry.find(part) != std::string::npos) {
            out.push_back(op);
         }
      }
      return out;
   }

   /* The error box with text (or beginning with it), destroyed; false when there is none. */
   static bool TakeBox(const std::string &text, bool prefix = false)
   {
      GtkWidget *box = zelitest::WindowWithLabel(
         [&](const std::string &t) { return prefix ? t.rfind(text, 0) == 0 && t.back() == '.' : t == text; });
      if (box != nullptr) {
         gtk_widget_destroy(box);
      }
      return box != nullptr;
   }

   static void SetSize(VMGlobalApp *d, const char *text)
   {
      GtkWidget *spin = nullptr;
      uitest::ForEachWidget(d->memCtl, [&](GtkWidget *w) {
         if (GTK_IS_SPIN_BUTTON(w)) {
            spin = w;
         }
      });
      ASSERT_NE(spin, nullptr);
      gtk_entry_set_text(GTK_ENTRY(spin), text);
   }
};

TEST_F(HostSettings, PagesAndLoadedValuesByTheHostsSystem)
{
   const struct {
      const char *host;
      const char *shot;
      std::vector<std::string> tabs;
      std::string path;
      const char *grabbed, *ungrabbed;
   } cases[] = {
      {kHostSettingsLinux, "hostSettings_linux", {"General", "Memory", "Connections"}, dir, nullptr, nullptr},
      {kHostSettingsWin32, "hostSettings_win32", {"General", "Memory", "Priority", "Connections"}, "C:\\", "normal",
       "low"},
   };
   for (const auto &c : cases) {
      Open(c.host);
      EXPECT_EQ(Tabs(), c.tabs) << c.host;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Host Settings");
      EXPECT_EQ(VMFileCtl_GetText(VM_FILE_CTL(D()->pathCtl)), c.path) << c.host;
      EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(D()->sslCheck)));
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(D()->okButton));
      EXPECT_EQ(D()->grabbedCombo != nullptr, c.grabbed != nullptr) << c.host;
      if (c.grabbed != nullptr) {
         gchar *g = gtk_combo_box_get_active_text(GTK_COMBO_BOX(D()->grabbedCombo));
         gchar *u = gtk_combo_box_get_active_text(GTK_COMBO_BOX(D()->ungrabbedCombo));
         EXPECT_STREQ(g, c.grabbed);
         EXPECT_STREQ(u, c.ungrabbed);
         g_free(g);
         g_free(u);
      }
      GtkNotebook *nb = GTK_NOTEBOOK(D()->notebook);
      for (size_t i = 0; i < c.tabs.size(); i++) {
         gtk_notebook_set_current_page(nb, (int)i);
         uitest::Screenshot(dlg, std::string(c.shot) + "_" + c.tabs[i]);
      }
      gtk_button_clicked(GTK_BUTTON(D()->cancelButton));
      EXPECT_EQ(dlg, nullptr) << "Cancel destroys the dialog";
   }
   EXPECT_EQ(ctxs.allocated, 2);
   EXPECT_TRUE(SeenIn("/settingsState/req/").empty());
}

TEST_F(HostSettings, AnUnsetFolderStartsTheChooserAtTheRootOfTheHost)
{
   for (const char *host : {kHostSettingsLinux, kHostSettingsWin32}) {
      server->Unset(std::string(host) + "settingsState/val/defaultVMPath/");
      ASSERT_TRUE(PumpUntil([&] { return Read(std::string(host) + "settingsState/val/defaultVMPath/") == ""; }));
      Open(host);
      VMFileCtl *path = VM_FILE_CTL(D()->pathCtl);
      EXPECT_STREQ(VMFileCtl_GetText(path), "") << host;
      EXPECT_STREQ(path->browsePath, host == kHostSettingsWin32 ? "" : "/") << host;
      EXPECT_STREQ(path->hostPath, host) << "browsing shows the host's files";
      gtk_widget_destroy(dlg);
   }
}

TEST_F(HostSettings, OkSendsOnlyWhatChanged)
{
   const std::string linuxHost = kHostSettingsLinux;
   const struct {
      const char *what;
      const char *host;
      std::function<void(VMGlobalApp *)> change;
      std::map<std::string, std::string> request;   /* the request's values; none sent when empty */
      const char *ssl;                               /* setSSLEnabled's enabled/, none sent when null */
      const char *listed = nullptr;                  /* the folder listed: the host's when null */
      bool folderUnset = false;
      const char *ungrabbedHeld = nullptr;           /* the host's ungrabbed priority before the dialog opens */
   } cases[] = {
      {"nothing", kHostSettingsLinux, [](VMGlobalApp *) {}, {}, nullptr},
      {"nothing, the win32 host's folder unset", kHostSettingsWin32, [](VMGlobalApp *) {}, {}, nullptr, "", true},
      {"SSL alone", kHostSettingsLinux,
       [](VMGlobalApp *d) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->sslCheck), TRUE); }, {}, "1"},
      {"the default size", kHostSettingsLinux, [](VMGlobalApp *d) { SetSize(d, "2048"); },
       {{"val/allVMMemoryLimit/", "useDefault"}}, nullptr},
      {"another size and swapping", kHostSettingsLinux,
       [](VMGlobalApp *d) {
          SetSize(d, "1536");
          GtkWidget *fit = nullptr;
          uitest::ForEachWidget(d->memCtl, [&](GtkWidget *w) {
             if (GTK_IS_RADIO_BUTTON(w) && fit == nullptr) {
                fit = w;
             }
          });
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(fit), TRUE);
       },
       {{"val/allVMMemoryLimit/", "sizeMb"}, {"val/allVMMemoryLimit/sizeMb/", "1536"}, {"val/minVmMemPct/", "100"}},
       nullptr},
      // SSL is on since "SSL alone".
      {"SSL and a size: closed once both are done", kHostSettingsLinux,
       [](VMGlobalApp *d) {
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->sslCheck), FALSE);
          SetSize(d, "1000");
       },
       {{"val/allVMMemoryLimit/", "sizeMb"}, {"val/allVMMemoryLimit/sizeMb/", "1000"}}, "0"},
      {"a priority and the folder", kHostSettingsWin32,
       [](VMGlobalApp *d) {
          gtk_combo_box_set_active(GTK_COMBO_BOX(d->grabbedCombo), 1);
          VMFileCtl_SetText(VM_FILE_CTL(d->pathCtl), "D:\\");
       },
       {{"val/ryx/priority/grabbed/", "high"}, {"val/defaultVMPath/", "D:\\"}}, nullptr, "D:\\"},
      {"a priority the dialog does not offer stays", kHostSettingsWin32,
       [](VMGlobalApp *d) {
          EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(d->ungrabbedCombo)), -1) << "no row shows it";
          gtk_combo_box_set_active(GTK_COMBO_BOX(d->grabbedCombo), 0);
       },
       {{"val/ryx/priority/grabbed/", "normal"}}, nullptr, "D:\\", false, "high"},
   };
   server->files.drives["D:\\"] = dir;
   for (const auto &c : cases) {
      size_t before = server->Seen().size();
      const std::string folderKey = std::string(c.host) + "settingsState/val/defaultVMPath/";
      if (c.folderUnset) {
         server->Unset(folderKey);
         ASSERT_TRUE(PumpUntil([&] { return Read(folderKey) == ""; }));
      }
      const std::string ungrabbedKey = std::string(c.host) + "settingsState/val/ryx/priority/ungrabbed/";
      if (c.ungrabbedHeld != nullptr) {
         ServerSet(ungrabbedKey, c.ungrabbedHeld);
      }
      Open(c.host);
      c.change(D());
      OkUntil([&] { return dlg == nullptr; });
      ASSERT_EQ(dlg, nullptr) << c.what << ": closed once saved";
      std::vector<peers::SeenOp> seen(server->Seen().begin() + before, server->Seen().end());
      auto kind = [](const peers::SeenOp &op) -> std::string {
         return op.entry.find("/util/file/") != std::string::npos           ? "ls"
                : op.entry.find("/settingsState/req/") != std::string::npos ? "request"
                : op.entry.find("/sslSettings/cmd/") != std::string::npos   ? op.op
                                                                            : op.entry;
      };
      std::vector<std::string> kinds;
      for (const auto &op : seen) {
         kinds.push_back(kind(op));
      }
      std::vector<std::string> wanted = {"ls"};
      if (c.ssl != nullptr) {
         wanted.push_back("setSSLEnabled");
      }
      if (!c.request.empty()) {
         wanted.push_back("request");
      }
      // The server finds what one commit brought in no particular order.
      std::sort(kinds.begin() + 1, kinds.end());
      std::sort(wanted.begin() + 1, wanted.end());
      EXPECT_EQ(kinds, wanted) << c.what;
      for (const auto &op : seen) {
         if (kind(op) == "request") {
            EXPECT_EQ(op.values, c.request) << c.what;
         }
         if (op.op == "setSSLEnabled") {
            EXPECT_EQ(op.values.at("op/setSSLEnabled/in/component/"), "authd");
            EXPECT_EQ(op.values.at("op/setSSLEnabled/in/enabled/"), c.ssl);
            EXPECT_EQ(server->Get(std::string(c.host) + "setup/sslSettings/authd/enabled/"), c.ssl);
         }
         if (kind(op) == "ls") {
            std::string listed = c.listed != nullptr ? c.listed : c.host == linuxHost ? dir : "C:\\";
            EXPECT_EQ(op.values.count("op/ls/in/dir/") ? op.values.at("op/ls/in/dir/") : "", listed) << c.what;
         }
      }
      for (const auto &v : c.request) {
         EXPECT_EQ(server->Get(std::string(c.host) + "settingsState/" + v.first), v.second) << c.what;
      }
      if (c.folderUnset) {
         EXPECT_FALSE(server->IsSet(folderKey)) << c.what << ": no empty folder stored";
      }
      if (c.ungrabbedHeld != nullptr) {
         EXPECT_EQ(server->Get(ungrabbedKey), c.ungrabbedHeld) << c.what;
      }
   }
}

TEST_F(HostSettings, AFailedSaveKeepsTheDialogOpenAndWritesNothing)
{
   const std::string linuxHost = kHostSettingsLinux;
   const struct {
      const char *what;
      std::function<void(HostSettings *)> arrange;
      const char *box;
      bool listed;
   } cases[] = {
      {"an unlistable folder", [](HostSettings *t) { t->server->files.failing.insert(t->dir); },
       "Unable to save host settings: Permission denied.", true},
      {"a size below the minimum", [](HostSettings *t) { SetSize(t->D(), "10"); },
       "Unable to save application settings: The reserved memory size must be at least 128MB.", false},
      {"not a number", [](HostSettings *t) { SetSize(t->D(), "abc"); },
       "Unable to save application settings: Invalid input 'abc'.", false},
      /* As the shell leaves it when the host's connection is lost. */
      {"the host gone", [](HostSettings *t) { ASSERT_EQ(ZELITarn_AppSetCurrentHost(t->ctx, nullptr), 0); },
       "Unable to save host settings: the connection to the server host1 was lost.", false},
   };
   for (const auto &c : cases) {
      size_t before = server->Seen().size();
      Open(kHostSettingsLinux);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(D()->sslCheck), TRUE);
      c.arrange(this);
      OkUntil([&] { return zelitest::WindowWithLabel([&](const std::string &t) { return t == c.box; }) != nullptr; });
      EXPECT_TRUE(TakeBox(c.box)) << c.what;
      ASSERT_NE(dlg, nullptr) << c.what;
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(dlg)) << c.what << ": the user may correct and try again";
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(D()->okButton));
      EXPECT_FALSE(D()->closeWhenDone);
      EXPECT_EQ(server->Seen().size() - before, c.listed ? 1u : 0u) << c.what << ": only the listing";
      EXPECT_EQ(server->Get(linuxHost + "setup/sslSettings/authd/enabled/"), "0");
      gtk_widget_destroy(dlg);
      server->files.failing.clear();
   }
}

TEST_F(HostSettings, AFailureTheHostReportsKeepsTheDialogOpen)
{
   const std::string linuxHost = kHostSettingsLinux;
   const struct {
      const char *what;
      peers::Script script;
      const char *box;
   } cases[] = {
      {"error", peers::Script().Error("The folder is not writable"),
       "Unable to save host settings: The folder is not writable."},
      {"error without a text", peers::Script().Error(""), "Unable to save host settings: no error specified."},
   };
   for (const auto &c : cases) {
      server->ScriptRequests(linuxHost + "settingsState/", c.script);
      Open(kHostSettingsLinux);
      SetSize(D(), "1000");
      OkUntil([&] { return zelitest::WindowWithLabel([&](const std::string &t) { return t == c.box; }) != nullptr; });
      EXPECT_TRUE(TakeBox(c.box)) << c.what;
      ASSERT_NE(dlg, nullptr) << c.what;
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(dlg));
      EXPECT_EQ(server->Get(linuxHost + "settingsState/val/allVMMemoryLimit/sizeMb/"), "1024");
      gtk_widget_destroy(dlg);
   }
}

TEST_F(HostSettings, AFailedLoadLeavesOkInsensitive)
{
   // A host path outside every declared tree: its first read fails.
   Open("/elsewhere/");
   EXPECT_TRUE(TakeBox("Error loading application settings: ", true)) << "the load's error box";
   ASSERT_NE(dlg, nullptr);
   EXPECT_EQ(Tabs(), (std::vector<std::string>{"General", "Memory", "Connections"}));
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(D()->okButton)) << "OK would write what was never loaded";
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(D()->cancelButton));
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(D()->helpButton));
   uitest::Screenshot(dlg, "hostSettings_loadFailed");
   gtk_button_clicked(GTK_BUTTON(D()->cancelButton));
   EXPECT_EQ(dlg, nullptr);
}

} // namespace
