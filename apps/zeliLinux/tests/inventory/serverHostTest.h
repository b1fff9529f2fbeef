/*
 * What the tests of the server host's open road share: a dialog manager
 * on a shown window of the test's that records the errors it is asked to
 * show; the scripted server with a detailed inventory, answering every
 * util/file "ls" over this machine's directories; a server host over a
 * connection of the test's (remote or to the console's own machine, the
 * host going with it) or over the local host services without one; and
 * readers of the server file browser's lists.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SERVERHOSTTEST_H
#define QARSEN_ZELILINUX_TESTS_SERVERHOSTTEST_H

#include <algorithm>
#include <string>
#include <vector>

#include "zeliLinux/tests/hostsTest.h"
#include "lui/tests/dlgTest.h"
#include "tarnLayout/cnx.h"
#include "zeliLinux/inventory/serverHost.h"
#include "zeliLinux/inventory/serverHostFileDlg.h"
#include "zeliLinux/inventory/serverHostOpenDlg.h"

namespace zelitest {

struct ParentWindow {
   Gtk::Window window;
};

/* The host's dialog manager: dialogs shown over a window of the test's, errors recorded. */
struct GuiDlgMgr : ParentWindow, dlgtest::TestMgr {
   GuiDlgMgr() : dlgtest::TestMgr(window)
   {
      window.set_title("Console");
      window.set_default_size(200, 100);
      window.show();
   }
   cui::DlgError *NewError(const std::string &text, const std::string &name) override
   {
      errors.push_back(text);
      return dlgtest::TestMgr::NewError(text, name);
   }
   std::vector<std::string> errors;
};

/* The texts of one string column of a view's model, in row order. */
inline std::vector<std::string> ColumnTexts(GtkWidget *view, int column)
{
   std::vector<std::string> out;
   GtkTreeModel *model = GTK_IS_TREE_VIEW(view) ? gtk_tree_view_get_model(GTK_TREE_VIEW(view))
                                                : gtk_combo_box_get_model(GTK_COMBO_BOX(view));
   GtkTreeIter it;
   for (bool ok = model != nullptr && gtk_tree_model_get_iter_first(model, &it); ok;
        ok = gtk_tree_model_iter_next(model, &it)) {
      gchar *text = nullptr;
      gtk_tree_model_get(model, &it, column, &text, -1);
      out.push_back(text != nullptr ? text : "");
      g_free(text);
   }
   return out;
}

struct ServerDlgWorld : hosttest::HostWorld {
   std::unique_ptr<GuiDlgMgr> dlgs;
   std::unique_ptr<peers::ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   tarnLayout::Cnx *cnx = nullptr;
   ui::ServerHost *host = nullptr;
   std::unique_ptr<ui::ServerHost> localHost;   // over the local host services, no connection
   peers::TempDir dir;
   int vms = 2;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.mountTrees = false;
      o.trees.vms = vms;
      o.vmDetails = true;
      o.vmOwners = true;
      o.fileOwners = true;
      return o;
   }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
      UseConsoleIcons();
      dlgs.reset(new GuiDlgMgr);
      for (int n = 1; n <= vms; n++) {
         std::string k = std::to_string(n);
         server->Set("/host2/#1/vms/list/#" + k + "/cfgPath/", "/vms/vm" + k + "/vm" + k + ".ryx");
      }
   }

   void TearDown() override
   {
      localHost.reset();
      CloseLink();
      dlgs.reset();
      HostWorld::TearDown();
   }

   /* The server host over a new connection, remote or to the console's own machine. */
   void Connect(bool remote)
   {
      connector.reset(new peers::ScriptedConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      cnx = new tarnLayout::Cnx(cui::GetRpcMgr(), TheConsole().ctx);
      if (remote) {
         cnx->SetTarget("host-a.example", "alice", "secret");
      }
      int steps = 0;
      auto fail = [](const tarn::Error &e) { ADD_FAILURE() << e.what(); };
      cnx->Connect([&steps] { steps++; }, fail);
      ASSERT_TRUE(PumpUntil([&] { return steps == 1; }));
      cnx->MountSamePath(vmtest::kHost1, [&steps] { steps++; }, fail);
      ASSERT_TRUE(PumpUntil([&] { return steps == 2; }));
      host = new ui::ServerHost(dlgs.get(), cnx, TheConsole().ctx, vmtest::kHost1);
      host->destroyedSignal.connect([this] { host = nullptr; });
   }

   /* The host goes with its connection. */
   void CloseLink()
   {
      delete cnx;
      cnx = nullptr;
      scope.reset();
      connector.reset();
      EXPECT_EQ(host, nullptr);
   }

   /* A server host of the local host services, for their real listings. */
   ui::ServerHost *UseLocalServices()
   {
      localHost.reset(new ui::ServerHost(dlgs.get(), nullptr, TheConsole().ctx, TheConsole().localRoot));
      return localHost.get();
   }

   bool Settle(const std::function<bool()> &done) { return server->PumpUntil(done, 5000); }
};

/* A server file browser under test: its widgets, its lists and its answer. */
struct Browser {
   ui::ServerHostFileDlg *dlg = nullptr;
   bool gone = false;
   std::vector<std::string> answers;   // "cancel" or the chosen path

   Browser(ui::ServerHost &host, GuiDlgMgr &mgr, const std::string &dir, int mode, const std::string &name = "")
   {
      dlg = new ui::ServerHostFileDlg(host, dir, name, mode);
      dlg->set_title("Browse");
      dlg->destroyed.connect([this] { gone = true; });
      dlg->answered.connect([this] {
         answers.push_back(dlg->IsCancelled() ? "cancel" : dlg->GetFileName());
         return 2;
      });
      mgr.Add(dlg);
   }
   ~Browser()
   {
      if (!gone) {
         delete dlg;
      }
   }

   GtkWidget *Window() { return GTK_WIDGET(dlg->Gtk::Window::gobj()); }
   GtkWidget *Find(const char *name) { return uitest::FindByName(Window(), name); }
   std::vector<std::string> Dirs() { return ColumnTexts(Find("serverFileDirs"), 1); }
   std::vector<std::string> Files() { return ColumnTexts(Find("serverFileFiles"), 0); }
   std::vector<std::string> Hierarchy() { return ColumnTexts(Find("serverFileHierarchy"), 1); }
   std::vector<std::string> HierarchyIcons() { return ColumnTexts(Find("serverFileHierarchy"), 0); }
   int ActiveLevel() { return gtk_combo_box_get_active(GTK_COMBO_BOX(Find("serverFileHierarchy"))); }
   Gtk::Entry *Entry() { return dynamic_cast<Gtk::Entry *>(Glib::wrap(Find("serverFileSelection"))); }
   bool OkSensitive() { return GTK_WIDGET_IS_SENSITIVE(Find("serverFileOK")); }

   /* Activates the directory row named name (the first one), as a double click does. */
   void Activate(const std::string &name)
   {
      std::vector<std::string> dirs = Dirs();
      auto it = std::find(dirs.begin(), dirs.end(), name);
      ASSERT_NE(it, dirs.end()) << name;
      GtkTreeView *view = GTK_TREE_VIEW(Find("serverFileDirs"));
      GtkTreePath *path = gtk_tree_path_new_from_indices(static_cast<int>(it - dirs.begin()), -1);
      gtk_tree_view_row_activated(view, path, gtk_tree_view_get_column(view, 0));
      gtk_tree_path_free(path);
   }
};

} // namespace zelitest

#endif
