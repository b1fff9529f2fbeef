/*
 * The shared folders page on the console's own host services, whose
 * listing of a temporary directory says which host folders exist: the
 * add checks, the reuse of an absent element, removal, and OK in a row's
 * properties dialog, which rebuilds the list and destroys that dialog.
 */
#include <sys/stat.h>

#include "../../../../tests/peers/mainLoop.h"
#include "zeliLinux/tests/diskPageTest.h"
#include "zeliLinux/tests/settings/appStateTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "lui/tests/luiTest.h"
#include "lui/utils.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/vmConfigShare.h"
#include "zeliLinux/settings/vmFileCtl.h"

namespace {

using settingstest::BoxCatcher;

// Ends in a slash because every path below is built by appending a relative one. Both fixtures
// unset its val/ subtree in TearDown.
const char kReq[] = "/appdata/Qarsen/zeliShareTest/";

/* The part of a configuration the page edits, outside any VM the host services keep. */
void DeclareRequest(TarnDb *db)
{
   TarnSchemaInfo info = {};
   info.flags = 1;
   // Parents are declared before the leaves beneath them, the empty string being the root itself.
   // The bare # level covers every list element, so #1, #2 and later keys need no declaration of
   // their own.
   for (const char *k : {"", "val/", "val/sharedFolder/", "val/sharedFolder/#/", "val/guestIsolation/"}) {
      info.dataType = TARN_TYPE_NONE;
      ASSERT_GE(Tarn_AddSchema(db, (std::string(kReq) + k).c_str(), &info), 0) << k;
   }
   for (const char *k : {"present", "hostPath", "guestName", "enabled", "readAccess", "writeAccess",
                         "expiration"}) {
      info.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(db, (std::string(kReq) + "val/sharedFolder/#/" + k + "/").c_str(), &info), 0);
   }
   // info.dataType is still the string type left by the loop above.
   ASSERT_GE(Tarn_AddSchema(db, (std::string(kReq) + "val/guestIsolation/shfsDisable/").c_str(), &info), 0);
}

/* The shown folder dialog (the add's or a row's), or null. */
VMShareCtl *Shown()
{
   // Rows keep a dialog each even while it is not on screen, so visibility is what tells an open
   // dialog from the rest. With several open, the last in the list wins.
   VMShareCtl *found = nullptr;
   GList *all = gtk_window_list_toplevels();
   for (GList *l = all; l != nullptr; l = l->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, VMShareCtl_GetType()) && GTK_WIDGET_VISIBLE(l->data)) {
         found = VM_SHARE_CTL(l->data);
      }
   }
   // Frees only the list cells; the windows in it still belong to GTK.
   g_list_free(all);
   return found;
}

// Iterates without blocking, so the deadline is checked even when no event arrives. The clock
// counts microseconds: 300 ms becomes 300000. The condition is evaluated once more on return, so
// one met by the very last iteration still counts.
bool PumpUntil(const std::function<bool()> &done, int ms)
{
   gint64 end = g_get_monotonic_time() + ms * 1000;
   while (!done() && g_get_monotonic_time() < end) {
      g_main_context_iteration(nullptr, FALSE);
   }
   return done();
}

/* OK pressed in ctl with these texts; the box it raised within ms, "" for none. */
std::string PressOk(BoxCatcher *boxes, VMShareCtl *ctl, const std::string &name, const std::string &path, int ms)
{
   VMShareCtl_SetName(ctl, name.c_str());
   VMShareCtl_SetHostPath(ctl, path.c_str());
   // Drops the boxes of earlier presses, so that the front entry can only come from this one.
   boxes->texts.clear();
   // The click may destroy ctl, as it does with a row's properties dialog, so nothing after it
   // touches ctl.
   gtk_button_clicked(GTK_BUTTON(ctl->ok));
   // A box can come up during the click or later from the main loop. Success shows only as
   // silence, so an accepted press uses up the whole of ms.
   PumpUntil([&] { return !boxes->texts.empty(); }, ms);
   return boxes->texts.empty() ? "" : boxes->texts.front();
}

// Page over two stored folders, #1 absent and #2 present. The pointers start null so that TearDown
// can tell how far SetUp got when an assertion stopped it.
struct SharePage : ::testing::Test {
   peers::TempDir dir;
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   GtkWidget *window = nullptr;
   VMConfigShare *page = nullptr;
   std::unique_ptr<BoxCatcher> boxes;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      // A static initializer runs once per process, so later tests skip it; the comma operator
      // makes GTK start before the icons are registered.
      static bool icons = (luitest::InitGtk(), lui::RegisterStockIcons(), true);
      (void)icons;
      hosttest::Console &console = hosttest::TheConsole();
      ASSERT_EQ(Tarn_AllocCtx(console.db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      appstatetest::SetCurrentHost(console.db, ctx, console.localRoot.c_str());
      DeclareRequest(console.db);
      // Three real directories for the host to find. The tests rely on no other name existing
      // here, "missing" in particular.
      for (const char *d : {"/a", "/b", "/c"}) {
         ASSERT_EQ(mkdir((dir.path + d).c_str(), 0755), 0);
      }
      // Element #1 is absent but keeps its path and name, which makes it the candidate for reuse.
      // Element #2 has writeAccess 1 but readAccess 0, and the first test expects that to show as
      // read-only.
      Folder(1, "a", "a", false, true);
      Folder(2, "b", "b", true, false);
      Set("val/guestIsolation/shfsDisable/", "0");
      vm = ZELIVm_New(kReq, "a", nullptr);
      boxes.reset(new BoxCatcher);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 420, 320);
      page = VM_CONFIG_SHARE(VMConfigShare_New(ctx, vm, kReq));
      gtk_widget_show(GTK_WIDGET(page));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
      uitest::ShowAndWait(window);
      // Fills the list from the values set above, so those have to be written first.
      ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   }

   void TearDown() override
   {
      if (window != nullptr) {
         // The page was given ctx and vm, so its window goes, and pending events are drained,
         // before either is freed.
         gtk_widget_destroy(window);
      }
      uitest::Drain();
      boxes.reset();
      if (vm != nullptr) {
         ZELIVm_Free(vm);
      }
      // The console's database outlives the test, so the values are unset while ctx still exists;
      // otherwise the next test would start with these folders.
      if (ctx != nullptr) {
         (void)ZELITarn_UnsetF(ctx, "%sval/", kReq);
         Tarn_FreeCtx(ctx);
      }
      peers::PumpMainIdle();
   }

   void Set(const std::string &rel, const std::string &value)
   {
      ASSERT_EQ(Tarn_Set(ctx, (kReq + rel).c_str(), value.c_str()), 0) << rel;
   }
   // Failure and absence come back in angle brackets, for example "<-1>" or "<unset>", so neither
   // can be mistaken for a value that is set but empty, which gives "".
   std::string Get(const std::string &rel)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, (kReq + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }
   void Folder(int key, const char *sub, const char *name, bool present, bool readAccess)
   {
      std::string e = "val/sharedFolder/#" + std::to_string(key) + "/";
      Set(e + "present/", present ? "1" : "0");
      Set(e + "hostPath/", dir.path + "/" + sub);
      Set(e + "guestName/", name);
      Set(e + "enabled/", "1");
      Set(e + "readAccess/", readAccess ? "1" : "0");
      Set(e + "writeAccess/", "1");
      Set(e + "expiration/", "never");
   }

   int Rows() { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(page->store), nullptr); }
   // Null when there is no row i. Fetch it again after anything that rebuilds the list, since the
   // rows then hold new dialogs.
   VMShareCtl *RowCtl(int i)
   {
      GtkTreeIter it;
      gpointer ctl = nullptr;
      if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(page->store), &it, nullptr, i)) {
         gtk_tree_model_get(GTK_TREE_MODEL(page->store), &it, VMSHARE_COL_CTL, &ctl, -1);
      }
      return static_cast<VMShareCtl *>(ctl);
   }
   void Select(int i)
   {
      // The -1 ends the index list. Selecting emits the selection's changed signal at once, so
      // button sensitivity can be tested right after.
      GtkTreePath *p = gtk_tree_path_new_from_indices(i, -1);
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(page->tree)), p);
      gtk_tree_path_free(p);
   }
   /* OK pressed with these texts; the box it raised, "" for none. */
   std::string Ok(VMShareCtl *ctl, const std::string &name, const std::string &path)
   {
      return PressOk(boxes.get(), ctl, name, path, 300);
   }
};

TEST_F(SharePage, AddChecksTheFolderAndTheNameAndReusesAnAbsentElement)
{
   ASSERT_EQ(Rows(), 1) << "the absent folder is not listed";
   EXPECT_TRUE(VMShareCtl_GetReadOnly(RowCtl(0))) << "no read access shows as read-only";
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(page->removeButton));
   uitest::Screenshot(window, "zeli-vm-settings-shared-folders");

   gtk_button_clicked(GTK_BUTTON(page->addButton));
   VMShareCtl *add = Shown();
   ASSERT_NE(add, nullptr);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(add->ok)) << "no name and no folder yet";
   EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(add))), "Shared Folder Properties");
   VMShareCtl_SetName(add, "x");
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(add->ok)) << "a name alone";
   uitest::Screenshot(GTK_WIDGET(add), "zeli-shared-folder-properties");

   const std::string missing = dir.path + "/missing";
   // The name x is free, so only the path can be refused.
   EXPECT_EQ(Ok(add, "x", missing), "The host path \"" + missing + "\" is invalid.");
   // Here the folder exists and only the name clashes, with the b of element #2.
   EXPECT_EQ(Ok(add, "b", dir.path + "/c"), "The name \"b\" is already being used by another share.");
   EXPECT_EQ(Shown(), add) << "kept open for correction";
   // Name and path both match absent element #1, so the list grows from one row to two while no #3
   // appears.
   EXPECT_EQ(Ok(add, "a", dir.path + "/a"), "");
   EXPECT_EQ(Shown(), nullptr);
   EXPECT_EQ(Rows(), 2);
   EXPECT_EQ(Get("val/sharedFolder/#1/present/"), "1") << "the absent element is used again";
   EXPECT_EQ(Get("val/sharedFolder/#3/present/"), "<unset>");

   // A new element for a new folder; two names may share one host path.
   gtk_button_clicked(GTK_BUTTON(page->addButton));
   add = Shown();
   ASSERT_NE(add, nullptr);
   // Value 1 is expected to be stored as "session", and read-only as writeAccess 0 with readAccess
   // 1.
   VMShareCtl_SetExpiration(add, 1);
   VMShareCtl_SetReadOnly(add, TRUE);
   EXPECT_EQ(Ok(add, "c2", dir.path + "/a"), "");
   EXPECT_EQ(Rows(), 3);
   int found = 0;
   char el[TARN_PATH_SIZE] = "", next[TARN_PATH_SIZE] = "";
   // The walk starts from the bare # level and ends at the first result other than TARN_S_OK. The
   // assignment binds tighter than the comma, so r keeps the call's result and the copy then moves
   // next into el for the following step.
   for (TarnRet r = Tarn_GetNextSibling(ctx, (std::string(kReq) + "val/sharedFolder/#/").c_str(), el);
        r == TARN_S_OK; r = Tarn_GetNextSibling(ctx, el, next), memcpy(el, next, sizeof el)) {
      // Get puts kReq in front again, so it is cut off here. The new element is recognised by its
      // guest name, which leaves its key open.
      std::string e = std::string(el).substr(strlen(kReq));
      if (e.back() != '/') {
         e += '/';
      }
      if (Get(e + "guestName/") == "c2") {
         found++;
         EXPECT_EQ(Get(e + "expiration/"), "session");
         EXPECT_EQ(Get(e + "writeAccess/"), "0");
         EXPECT_EQ(Get(e + "readAccess/"), "1");
      }
   }
   EXPECT_EQ(found, 1);
}

TEST_F(SharePage, RemoveMarksAbsentAndPropertiesOKDestroysItsDialog)
{
   ASSERT_EQ(Rows(), 1);
   Select(0);
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(page->removeButton));
   gtk_button_clicked(GTK_BUTTON(page->removeButton));
   EXPECT_EQ(Rows(), 0);
   EXPECT_EQ(Get("val/sharedFolder/#2/present/"), "0") << "marked, not deleted";
   EXPECT_EQ(Get("val/sharedFolder/#2/guestName/"), "b");

   // Written behind the page's back, so the list shows the folder again only after the reload
   // below.
   Set("val/sharedFolder/#2/present/", "1");
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   Select(0);
   gtk_button_clicked(GTK_BUTTON(page->propertiesButton));
   VMShareCtl *props = Shown();
   ASSERT_NE(props, nullptr);
   EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(props))), "Shared Folder Properties - " + dir.path + "/b");
   GtkWidget *watched = GTK_WIDGET(props);
   // GObject sets watched to null when the dialog goes away. It is a separate variable because
   // props itself would be left dangling.
   g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer *>(&watched));
   EXPECT_EQ(Ok(props, "b2", dir.path + "/b"), "");
   EXPECT_EQ(watched, nullptr) << "the written dialog is gone";
   EXPECT_EQ(Get("val/sharedFolder/#2/guestName/"), "b2");
   ASSERT_EQ(Rows(), 1);
   EXPECT_STREQ(VMShareCtl_GetName(RowCtl(0)), "b2") << "the rebuilt row's own dialog";

   // Disabling sharing greys the list and its buttons.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->disable), TRUE);
   // The value is stored on the toggle itself, with no OK or save step between.
   EXPECT_EQ(Get("val/guestIsolation/shfsDisable/"), "1");
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(page->tree));
}

} // namespace

namespace {

/* The page on a server that takes the folder listings and never answers them. */
struct SharePageOnSilentServer : diskpagetest::DiskPageWorld {
   VMConfigShare *page = nullptr;

   void SetUp() override
   {
      DiskPageWorld::SetUp();
      static bool icons = (luitest::InitGtk(), lui::RegisterStockIcons(), true);
      (void)icons;
      DeclareRequest(hosttest::TheConsole().db);
      // No folder elements are set, so the list starts empty and a row count of 0 later proves
      // that nothing was added.
      ASSERT_EQ(Tarn_Set(ctx, (std::string(kReq) + "val/guestIsolation/shfsDisable/").c_str(), "0"), 0);
      // The script holds each file command until it is cancelled, so only the client's own time
      // limit can end the wait.
      server->ScriptCommands("/host2/#1/util/file/cmd/", peers::Script().AwaitCancel());
      // Short enough to expire well inside the 3000 ms the test pumps for. The message gives it in
      // whole seconds, so 400 ms reads as "within 1 second".
      ZELIGtkTarn_SetCommandTimeout(400);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      page = VM_CONFIG_SHARE(VMConfigShare_New(ctx, vm, kReq));
      gtk_widget_show(GTK_WIDGET(page));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
      uitest::ShowAndWait(window);
      ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
      // The page waits for the host's answers in a nested loop (after the drawing: never idle then).
      server->ServeFromMainLoop(true);
   }

   void TearDown() override
   {
      // The limit is not tied to this fixture's objects, so it is reset here to keep the 400 ms
      // from reaching other tests.
      ZELIGtkTarn_SetCommandTimeout(0);
      if (ctx != nullptr) {
         (void)ZELITarn_UnsetF(ctx, "%sval/", kReq);
      }
      server->ServeFromMainLoop(false);
      DiskPageWorld::TearDown();
   }
};

TEST_F(SharePageOnSilentServer, AFolderTheHostDoesNotCheckIsNotCalledInvalid)
{
   gtk_button_clicked(GTK_BUTTON(page->addButton));
   VMShareCtl *add = Shown();
   ASSERT_NE(add, nullptr);
   // The wait ends as soon as the box appears. The path need not exist anywhere, since no listing
   // comes back to judge it by.
   EXPECT_EQ(PressOk(boxes.get(), add, "x", "/vms/share", 3000),
             "Unable to check \"/vms/share\": The server host1 did not answer within 1 second.");
   EXPECT_EQ(Shown(), add) << "kept open for another try";
   EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(page->store), nullptr), 0) << "nothing added";
}

} // namespace
