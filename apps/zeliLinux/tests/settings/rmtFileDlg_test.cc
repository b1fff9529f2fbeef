/*
 * The remote file browser against the scripted server, whose hosts answer
 * util/file "ls" here with a directory tree of the test's (the server's
 * path under a temporary root): walking the tree through the lists and
 * the path menu, the entries' paths at the root, the answers for picked,
 * typed and empty names, a failed listing; the path menu of a host
 * whose delimiter is the backslash; and the disk file name the hardware
 * type page proposes from such a listing.
 */
#include <sys/stat.h>

#include <fstream>

#include "../../../../tests/peers/serverFiles.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/settings/rmtFileDlg.h"
#include "zeliLinux/settings/vmAddHardwarePage.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

using hosttest::TheConsole;

/* An "ls" answer: the entries of root + the listed directory, "." and ".." among them, as ls -a gives them. */
peers::Script Lister(const std::string &root)
{
   return peers::Script().DoneWith([root](const std::map<std::string, std::string> &values) {
      auto it = values.find("op/ls/in/dir/");
      peers::ListedItems rows;
      std::string text;
      (void)peers::ListRealDirectory(root + (it != values.end() ? it->second : ""), &rows, &text);
      return rows;
   });
}

struct Chosen {
   std::vector<std::string> paths;
   static intptr_t On(const char *path, Chosen *c) { return c->paths.push_back(path), 0; }
};

struct RemoteBrowser : hosttest::HostWorld {
   peers::TempDir root;
   TarnCtx *ctx = nullptr;
   const std::string host = "/host2/#1/";
   GtkWidget *widget = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      HostWorld::SetUp();
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(TheConsole().db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
      ASSERT_EQ(Tarn_AllocCtx(TheConsole().db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, host.c_str()), 0);
      for (const char *d : {"/home", "/home/user", "/home/user/docs", "/home/other", "/etc", "/data"}) {
         ASSERT_EQ(mkdir((root.path + d).c_str(), 0755), 0) << d;
      }
      for (const char *f : {"/home/user/a.iso", "/f"}) {
         std::ofstream(root.path + f) << "x";
      }
   }
   void TearDown() override
   {
      if (widget != nullptr) {
         gtk_widget_destroy(widget);
      }
      Tarn_FreeCtx(ctx);
      HostWorld::TearDown();
   }

   RmtFileDlg *D() { return RMT_FILE_DLG(widget); }
   void Serve(int listings)
   {
      for (int i = 0; i < listings; i++) {
         server->ScriptCommands(host + "util/file/cmd/", Lister(root.path));
      }
   }
   /* Until the listing of the current directory has arrived. */
   bool Listed()
   {
      return PumpUntil([&] { return GTK_WIDGET_SENSITIVE(D()->dirList) && GTK_WIDGET_SENSITIVE(D()->fileList); });
   }
   /* (name, path) of each row. */
   std::vector<std::pair<std::string, std::string>> Rows(GtkWidget *list)
   {
      std::vector<std::pair<std::string, std::string>> rows;
      GtkCList *clist = GTK_CLIST(list);
      for (int r = 0; r < clist->rows; r++) {
         gchar *text = nullptr;
         gtk_clist_get_text(clist, r, 0, &text);
         rows.push_back({text, static_cast<const char *>(gtk_clist_get_row_data(clist, r))});
      }
      return rows;
   }
   int Row(GtkWidget *list, const std::string &name)
   {
      auto rows = Rows(list);
      for (size_t i = 0; i < rows.size(); i++) {
         if (rows[i].first == name) {
            return (int)i;
         }
      }
      return -1;
   }
   /* The row picked with a double click of button 1. */
   void DoubleClick(GtkWidget *list, int row)
   {
      GdkEvent *ev = gdk_event_new(GDK_2BUTTON_PRESS);
      ev->button.button = 1;
      g_signal_emit_by_name(list, "select_row", row, 0, ev);
      gdk_event_free(ev);
   }
   std::vector<GtkWidget *> MenuItems()
   {
      GtkWidget *menu = gtk_option_menu_get_menu(GTK_OPTION_MENU(D()->pathMenu));
      return uitest::ChildrenOf(menu);
   }
   std::vector<std::string> MenuPaths()
   {
      std::vector<std::string> paths;
      for (GtkWidget *item : MenuItems()) {
         paths.push_back(static_cast<const char *>(g_object_get_data(G_OBJECT(item), "rmt-path")));
      }
      return paths;
   }
};

TEST_F(RemoteBrowser, WalksTheTreeAndAnswersTheChosenPath)
{
   Chosen chosen;
   VSlot *answer = VSlot_NewCallback(VSLOT_FN(Chosen::On));
   VSlot_Bind(answer, 1, (intptr_t)&chosen);
   Serve(1);
   widget = RmtFileDlg_Open(ctx, "Browse for Virtual Disk File", "/home/./user", FALSE, answer, nullptr);
   ASSERT_NE(widget, nullptr);
   EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget)), "Browse for Virtual Disk File - host1");
   EXPECT_STREQ(D()->currentDir, "/home/user");
   ASSERT_TRUE(Listed());
   EXPECT_EQ(Rows(D()->dirList), (std::vector<std::pair<std::string, std::string>>{
                                    {".", "/home/user"}, {"..", "/home/user/.."}, {"docs", "/home/user/docs"}}));
   EXPECT_EQ(Rows(D()->fileList), (std::vector<std::pair<std::string, std::string>>{{"a.iso", "/home/user/a.iso"}}));
   EXPECT_EQ(MenuPaths(), (std::vector<std::string>{"/home/user", "/home", "/"}));
   uitest::Screenshot(widget, "rmtFileDlg");

   // A picked file is the answer, until a name is typed over it.
   gtk_clist_select_row(GTK_CLIST(D()->fileList), 0, 0);
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(D()->entry)), "a.iso");
   gtk_button_clicked(GTK_BUTTON(D()->okButton));
   EXPECT_EQ(chosen.paths, std::vector<std::string>{"/home/user/a.iso"});
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(widget)) << "OK hides it";
   gtk_entry_set_text(GTK_ENTRY(D()->entry), "b.iso");
   EXPECT_STREQ(RmtFileDlg_GetSelection(D()), "/home/user/b.iso");

   // ".." opened lists the parent, normalised.
   Serve(1);
   DoubleClick(D()->dirList, Row(D()->dirList, ".."));
   EXPECT_STREQ(D()->currentDir, "/home");
   ASSERT_TRUE(Listed());
   EXPECT_EQ(Rows(D()->dirList)[Row(D()->dirList, "user")].second, "/home/user");
   EXPECT_EQ(MenuPaths(), (std::vector<std::string>{"/home", "/"}));

   // The root from the path menu: its entries take one delimiter.
   Serve(1);
   gtk_menu_item_activate(GTK_MENU_ITEM(MenuItems().back()));
   ASSERT_TRUE(Listed());
   EXPECT_STREQ(D()->currentDir, "/");
   EXPECT_EQ(Rows(D()->dirList)[Row(D()->dirList, "etc")].second, "/etc");
   EXPECT_EQ(Rows(D()->fileList)[Row(D()->fileList, "f")].second, "/f");
   EXPECT_EQ(MenuPaths(), std::vector<std::string>{"/"});

   // Answers without a picked file, from the entry's text.
   const struct {
      const char *dir, *typed, *answer;
   } cases[] = {{"/", "", "/"},
                {"/data", "", "/data/"},
                {"/data", "sub/file.iso", "/data/sub/file.iso"},
                {"/data", "/abs/x.iso", "/abs/x.iso"}};
   for (const auto &c : cases) {
      if (strcmp(D()->currentDir, c.dir) != 0) {
         Serve(1);
         RmtFileDlg_SetPath(D(), c.dir);
         ASSERT_TRUE(Listed());
      }
      gtk_entry_set_text(GTK_ENTRY(D()->entry), c.typed);
      EXPECT_STREQ(RmtFileDlg_GetSelection(D()), c.answer) << c.dir << " + " << c.typed;
   }
   gtk_entry_set_text(GTK_ENTRY(D()->entry), "");
   gtk_widget_activate(D()->entry);
   EXPECT_EQ(chosen.paths.back(), "/data/") << "Enter answers";

   // A listing the host fails: the box, the lists usable again, the directory the one asked for.
   server->ScriptCommands(host + "util/file/cmd/", peers::Script().Error(-16, "Invalid path"));
   // Inside a main loop, as the console runs: the box waits for no answer there.
   zelitest::InLoop([&] {
      RmtFileDlg_SetPath(D(), "/gone");
      EXPECT_TRUE(Listed());
   });
   EXPECT_STREQ(D()->currentDir, "/gone");
   GtkWidget *box =
      zelitest::WindowWithLabel([](const std::string &t) {
         return t == "Error listing files on host host1: Invalid path.";
      });
   ASSERT_NE(box, nullptr);
   gtk_widget_destroy(box);
}

TEST_F(RemoteBrowser, ABackslashHostEndsThePathMenuWithMyComputer)
{
   const std::string win = "/host2/#2/";
   ServerSet(win + "info/os/type", "win32");
   widget = RmtFileDlg_New(ctx, win.c_str());
   EXPECT_STREQ(D()->delimiter, "\\");
   server->ScriptCommands(win + "util/file/cmd/",
                          peers::Script().Done(hosttest::ListingRows({{"dir", "iso"}, {"file", "x.rydk"}})));
   RmtFileDlg_SetPath(D(), "C:\\data");
   ASSERT_TRUE(Listed());
   EXPECT_EQ(MenuPaths(), (std::vector<std::string>{"C:\\data", "C:", ""}));
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(MenuItems().back())))), "My Computer");
   EXPECT_EQ(Rows(D()->dirList)[0].second, "C:\\data\\iso");

   server->ScriptCommands(win + "util/file/cmd/", peers::Script().Done(hosttest::ListingRows({{"dir", "C:"}})));
   gtk_menu_item_activate(GTK_MENU_ITEM(MenuItems().back()));
   ASSERT_TRUE(Listed());
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/dir/"), "");
   EXPECT_STREQ(D()->currentDir, "");
   EXPECT_EQ(Rows(D()->dirList)[0].second, "C:");
}

VMWizardPage *PlainPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigPage_GetType(), "VMConfigPage::alloc", alloc, "VMConfigPage::free", free,
                                 "VMConfigPage::node", node, "VMConfigPage::dev", dev, nullptr);
   g_object_ref_sink(w);
   return VM_WIZARD_PAGE(w);
}

intptr_t GiveCtx(TarnCtx *ctx)
{
   return (intptr_t)ctx;
}

TEST_F(RemoteBrowser, TheHardDiskRowProposesAFreeNameBesideTheConfiguration)
{
   ASSERT_EQ(mkdir((root.path + "/vms").c_str(), 0755), 0);
   ASSERT_EQ(mkdir((root.path + "/vms/vm1").c_str(), 0755), 0);
   std::ofstream(root.path + "/vms/vm1/vm1.rydk") << "x";
   server->ServeFromMainLoop(true);
   Serve(1);
   VMConfigPage_Register("VMDiskSelectPage", PlainPage_New);
   VSlot *alloc = VSlot_NewCallback(VSLOT_FN(GiveCtx));
   VSlot_Bind(alloc, 1, (intptr_t)ctx);
   ZELIVm *vm = ZELIVm_New("/vm/#1/", "vm1", nullptr);
   VMWizardPage *first = VMAddHardwarePage_New(alloc, nullptr, vm, "/vm/#1/ryx/cfgState/val/dev/#1/");
   VMConfigPage_Register("VMDiskSelectPage", nullptr);
   server->ServeFromMainLoop(false);
   GtkTreeModel *model = GTK_TREE_MODEL(VM_ADD_HARDWARE_PAGE(first)->store);
   GtkTreeIter iter;
   ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &iter));
   gchar *name = nullptr;
   VMWizardPage *disk = nullptr;
   gtk_tree_model_get(model, &iter, VMADDHW_COL_NAME, &name, VMADDHW_COL_PAGE, &disk, -1);
   EXPECT_STREQ(name, "Hard Disk");
   g_free(name);
   EXPECT_STREQ(static_cast<const char *>(g_object_get_data(G_OBJECT(disk), "user_data")), "/vms/vm1/vm1-0.rydk");
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/filter/"), "vm1*.rydk");
   VMWizardPage_Release(first);
   ZELIVm_Free(vm);
}

} // namespace
