/*
 * The server file browser over real directories, listed by the scripted
 * server's stand-in and by the local host services: the lists against
 * "ls -a", the hierarchy of each kind of host and mode, the chosen path,
 * the walk up from an unreadable start, superseded listings, and the
 * errors of a listing.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "zeliLinux/tests/inventory/serverHostTest.h"

namespace {

using zelitest::Browser;
using zelitest::ServerDlgWorld;

const char kGoUp[] = "Go up a level";

enum Backend { kStandIn, kLocalServices };

// Each TEST_P body runs once per Backend. The bodies reach the host only through h and leave the
// scripted server to Listed, so that the same expectations hold for both.
struct BrowserWorld : ServerDlgWorld, ::testing::WithParamInterface<Backend> {
   ui::ServerHost *h = nullptr;

   void SetUp() override
   {
      ServerDlgWorld::SetUp();
      if (GetParam() == kStandIn) {
         Connect(false);
         h = host;
      } else {
         h = UseLocalServices();
      }
   }

   // The stream is a temporary, so the file is written and closed when the statement ends and a
   // listing started afterwards finds it. A name such as "one/first.txt" needs its directory made
   // first.
   void Touch(const std::string &name) { std::ofstream(dir / name) << "x"; }
   // A failed ASSERT here returns from MakeDir only: the failure is recorded, but the calling test
   // runs on.
   void MakeDir(const std::string &name) { ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0) << name; }

   /* Waits for the browser's listing to end; at the stand-in also for every answer it still owes. */
   void Listed(Browser &b)
   {
      // Not being busy is not enough: the answer of a superseded listing may still be on its way.
      // Handling what is left gives such an answer its chance to spoil the lists before the test
      // looks at them.
      ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
      if (GetParam() == kStandIn) {
         server->PumpIdle();
      } else {
         uitest::Drain();
      }
   }
};

/* The names "ls -a" gives, but "." and "..". */
std::set<std::string> LsA(const std::string &path)
{
   std::set<std::string> names;
   FILE *p = popen(("ls -a '" + path + "'").c_str(), "r");
   char line[4096];
   while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
      std::string n(line);
      // For "b.ryx\n" the last character that is no newline has index 4, so the erase starts at 5.
      // For a bare "\n" nothing is found, npos + 1 wraps to 0 and the whole line goes.
      n.erase(n.find_last_not_of('\n') + 1);
      if (n != "." && n != "..") {
         names.insert(n);
      }
   }
   if (p != nullptr) {
      pclose(p);
   }
   return names;
}

// Reads the attribute list in column 2 of the row's model. A row that does not exist, or one
// without attributes, counts as not italic.
bool IsItalicRow(GtkWidget *view, int row)
{
   GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
   GtkTreeIter it;
   if (!gtk_tree_model_iter_nth_child(model, &it, nullptr, row)) {
      return false;
   }
   PangoAttrList *attrs = nullptr;
   // GTK hands out its own reference or copy of a boxed value, which is why the list is given back
   // at the end.
   gtk_tree_model_get(model, &it, 2, &attrs, -1);
   if (attrs == nullptr) {
      return false;
   }
   PangoAttrIterator *i = pango_attr_list_get_iterator(attrs);
   PangoAttribute *style = pango_attr_iterator_get(i, PANGO_ATTR_STYLE);
   // The style has to start at byte 0 and reach at least byte 1000, past the end of the short
   // names used here, so that italics over a part of the text do not count. The value is read
   // before the unref below, since the attribute belongs to the list.
   bool italic = style != nullptr && reinterpret_cast<PangoAttrInt *>(style)->value == PANGO_STYLE_ITALIC &&
                 style->start_index == 0 && style->end_index >= 1000;
   pango_attr_iterator_destroy(i);
   pango_attr_list_unref(attrs);
   return italic;
}

// The collation order depends on the locale the tests run in, so expected lists are sorted at run
// time instead of being written down in order.
std::vector<std::string> Collated(std::vector<std::string> v)
{
   std::sort(v.begin(), v.end(), [](const std::string &a, const std::string &b) {
      return g_utf8_collate(a.c_str(), b.c_str()) < 0;
   });
   return v;
}

TEST_P(BrowserWorld, TheListsAgreeWithLsSortedWithGoUpFirstAndTheHierarchyEndsAtTheRoot)
{
   // The names cover a dot file, a space, mixed case and letters of two UTF-8 bytes. Each \xa9
   // escape ends by itself, because neither "t" nor "." is a hexadecimal digit.
   for (const char *f : {"b.ryx", "A.txt", ".hidden", "c d.ryx", "\xc3\xa9t\xc3\xa9.log"}) {
      Touch(f);
   }
   for (const char *d : {"zeta", "Alpha", ".config", "beta"}) {
      MakeDir(d);
   }
   // "/./zeta/.." leads back to the directory itself, so the normalised start must equal dir.path
   // exactly. The last argument is the name the entry starts with.
   Browser b(*h, *dlgs, dir.path + "/./zeta/..", 0, "b.ryx");
   Listed(b);
   EXPECT_EQ(b.dlg->GetCurrentDir(), dir.path) << "the start is normalised";

   std::vector<std::string> dirs = b.Dirs(), files = b.Files();
   ASSERT_FALSE(dirs.empty());
   EXPECT_EQ(dirs[0], kGoUp);
   EXPECT_TRUE(IsItalicRow(b.Find("serverFileDirs"), 0));
   EXPECT_FALSE(IsItalicRow(b.Find("serverFileDirs"), 1));
   // The way up is pinned to the first row and takes no part in the sorting, so it is removed
   // before the comparison with the collated names.
   dirs.erase(dirs.begin());
   EXPECT_EQ(dirs, Collated({"zeta", "Alpha", ".config", "beta"}));
   EXPECT_EQ(files, Collated({"b.ryx", "A.txt", ".hidden", "c d.ryx", "\xc3\xa9t\xc3\xa9.log"}));
   std::set<std::string> shown(dirs.begin(), dirs.end());
   shown.insert(files.begin(), files.end());
   EXPECT_EQ(shown, LsA(dir.path)) << "everything but . and ..";

   // The entry's name is selected among the files.
   GtkTreeSelection *sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(b.Find("serverFileFiles")));
   GtkTreeModel *model = nullptr;
   GtkTreeIter it;
   ASSERT_TRUE(gtk_tree_selection_get_selected(sel, &model, &it));
   gchar *name = nullptr;
   gtk_tree_model_get(model, &it, 0, &name, -1);
   EXPECT_STREQ(name, "b.ryx");
   g_free(name);

   // Linux, file mode: from the root "/" down to the directory, the last one active, no level above.
   std::vector<std::string> levels{"/"};
   // The search starts at 1 to skip the root's own slash. For "/tmp/x" it finds the slash at 4 and
   // adds "/tmp"; the next search starts at 5 and finds none. With the full path added below, the
   // levels are "/", "/tmp" and "/tmp/x", and level 2 is active.
   for (size_t pos = 1; (pos = dir.path.find('/', pos)) != std::string::npos; pos++) {
      levels.push_back(dir.path.substr(0, pos));
   }
   levels.push_back(dir.path);
   EXPECT_EQ(b.Hierarchy(), levels);
   EXPECT_EQ(b.ActiveLevel(), static_cast<int>(levels.size()) - 1);
   EXPECT_EQ(b.HierarchyIcons()[0], "zeli_small_folder");
   // A screen reader reads the combo as the directory, not as its icon.
   EXPECT_EQ(uitest::AccessibleName(b.Find("serverFileHierarchy")), dir.path);

   // The combo's root row lists "/" without a way up.
   gtk_combo_box_set_active(GTK_COMBO_BOX(b.Find("serverFileHierarchy")), 0);
   Listed(b);
   EXPECT_EQ(b.dlg->GetCurrentDir(), "/");
   dirs = b.Dirs();
   EXPECT_EQ(std::count(dirs.begin(), dirs.end(), kGoUp), 0);
   EXPECT_EQ(b.Hierarchy(), std::vector<std::string>{"/"});
   EXPECT_EQ(uitest::AccessibleName(b.Find("serverFileHierarchy")), "/");
}

TEST_P(BrowserWorld, AnUnreadableStartFallsBackSilentlyToItsNearestListableAncestor)
{
   MakeDir("sub");
   // Neither "missing" nor "deeper" exists, so the browser has to climb two levels to "sub". That
   // one is empty, which leaves the way up as its only row.
   Browser b(*h, *dlgs, dir / "sub/missing/deeper", 0);
   Listed(b);
   EXPECT_EQ(b.dlg->GetCurrentDir(), dir / "sub");
   EXPECT_EQ(b.dlg->GetDlgCount(), 0) << "no error shown";
   EXPECT_EQ(b.Dirs(), std::vector<std::string>{kGoUp});
}

TEST_P(BrowserWorld, TheChosenPathIsTheEntryNormalisedOrJoinedToTheDirectory)
{
   MakeDir("sub");
   Browser b(*h, *dlgs, dir.path, 0);
   Listed(b);
   // The relative text loses "sub/.." and is joined to the directory; the absolute one loses the
   // double slash, the "." and "a/.." and ignores the directory. "new" does not exist, so a path
   // need not exist to be accepted.
   const struct {
      std::string text;
      std::string path;   // "" when OK stays insensitive
   } cases[] = {
      {"", ""},
      {"vm.ryx", dir / "vm.ryx"},
      {"sub/../new/x.ryx", dir / "new/x.ryx"},
      {"/srv//vms/./a/../b.ryx", "/srv/vms/b.ryx"},
   };
   for (const auto &c : cases) {
      b.Entry()->set_text(c.text);
      EXPECT_EQ(b.OkSensitive(), !c.path.empty()) << c.text;
   }
   // Enter in an empty entry does nothing; in a filled one it presses OK.
   b.Entry()->set_text("");
   b.Entry()->activate();
   EXPECT_TRUE(b.answers.empty());
   b.Entry()->set_text("sub/../new/x.ryx");
   b.Entry()->activate();
   ASSERT_EQ(b.answers, std::vector<std::string>{dir / "new/x.ryx"});
   EXPECT_TRUE(b.gone);
}

TEST_P(BrowserWorld, DirectoryModeHasAComputerLevelAboveTheRootWhereOnlyAbsolutePathsCount)
{
   MakeDir("sub");
   Touch("file.txt");
   // Mode 2 chooses directories, where the other tests pass 0 for files. "file.txt" is there to
   // show that a file in the directory does not bring the file list back.
   Browser b(*h, *dlgs, dir.path, 2);
   Listed(b);
   // GTK_WIDGET_VISIBLE tells a widget's own flag only, not its ancestors', so the question goes
   // to the container around the list.
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(gtk_widget_get_parent(b.Find("serverFileFiles")))) << "no file list";
   EXPECT_EQ(b.Hierarchy().front(), "Computer");
   EXPECT_EQ(b.HierarchyIcons().front(), "zeli_small_computer");
   EXPECT_EQ(b.Hierarchy()[1], "/");

   // A directory selected is the choice; "Go up a level" is not.
   GtkTreePath *subRow = gtk_tree_path_new_from_indices(1, -1);
   gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(b.Find("serverFileDirs"))), subRow);
   gtk_tree_path_free(subRow);
   EXPECT_EQ(b.Entry()->get_text(), "sub");

   // With "Computer" at index 0 the root is index 1 here; in file mode the root itself is index 0.
   gtk_combo_box_set_active(GTK_COMBO_BOX(b.Find("serverFileHierarchy")), 1);
   Listed(b);
   ASSERT_EQ(b.dlg->GetCurrentDir(), "/");
   b.Activate(kGoUp);
   Listed(b);
   // An empty current directory stands for the level above the root. With nothing there to join a
   // relative name to, only an absolute path enables OK.
   EXPECT_EQ(b.dlg->GetCurrentDir(), "");
   EXPECT_EQ(b.Dirs(), std::vector<std::string>{"/"});
   EXPECT_EQ(b.Hierarchy(), std::vector<std::string>{"Computer"});
   EXPECT_EQ(uitest::AccessibleName(b.Find("serverFileHierarchy")), "Computer");
   b.Entry()->set_text("sub");
   EXPECT_FALSE(b.OkSensitive()) << "a relative name at the top names nothing";
   b.Entry()->set_text("/tmp/./x");
   EXPECT_TRUE(b.OkSensitive());
   b.Activate("/");
   Listed(b);
   EXPECT_EQ(b.dlg->GetCurrentDir(), "/");
}

TEST_P(BrowserWorld, OfTwoQuickNavigationsOnlyTheSecondIsShown)
{
   MakeDir("one");
   MakeDir("two");
   Touch("one/first.txt");
   Touch("two/second.txt");
   Browser b(*h, *dlgs, dir.path, 0);
   Listed(b);
   b.Activate("one");
   // There is no Listed between the two activations, so the first navigation is not waited for.
   // Listed then lets a late answer for "one" arrive, and it must not replace "second.txt".
   b.Activate("two");
   Listed(b);
   EXPECT_EQ(b.dlg->GetCurrentDir(), dir / "two");
   EXPECT_EQ(b.Files(), std::vector<std::string>{"second.txt"});
}

// The generator gives the runs readable names. GoogleTest accepts only letters, digits and
// underscores in them.
INSTANTIATE_TEST_SUITE_P(Listings, BrowserWorld, ::testing::Values(kStandIn, kLocalServices),
                         [](const ::testing::TestParamInfo<Backend> &i) {
                            return i.param == kStandIn ? "StandIn" : "LocalServices";
                         });

/* The stand-in's own modes. */
struct StandInBrowser : ServerDlgWorld {
   // "sub" exists in every test of this fixture, so it also turns up in the expected directory
   // lists.
   void SetUp() override
   {
      ServerDlgWorld::SetUp();
      mkdir((dir / "sub").c_str(), 0700);
   }

   /* The texts of the message windows showing now. */
   std::vector<std::string> MessageTexts()
   {
      std::vector<std::string> out;
      // The list that GTK returns belongs to the caller, but the windows in it do not, so only the
      // list is freed.
      GList *tops = gtk_window_list_toplevels();
      for (GList *l = tops; l != nullptr; l = l->next) {
         if (!GTK_WIDGET_VISIBLE(GTK_WIDGET(l->data))) {
            continue;
         }
         uitest::ForEachWidget(GTK_WIDGET(l->data), [&](GtkWidget *w) {
            if (GTK_IS_LABEL(w) && strstr(gtk_label_get_text(GTK_LABEL(w)), "Unable to enumerate") != nullptr) {
               out.push_back(gtk_label_get_text(GTK_LABEL(w)));
            }
         });
      }
      g_list_free(tops);
      return out;
   }
};

TEST_F(StandInBrowser, AFailedListingIsShownOnceSomethingWasListedAndACancelledOneIsNot)
{
   Connect(true);
   Browser b(*host, *dlgs, dir.path, 0);
   // The first listing has to succeed, because a start that cannot be listed falls back without a
   // message, and the failure below would then prove nothing.
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));

   server->files.cancelled.insert(dir / "sub");
   b.Activate("sub");
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   EXPECT_EQ(b.dlg->GetDlgCount(), 0);

   // Without the clear, "sub" would be in both sets at once and the second activation would not be
   // a plain failure.
   server->files.cancelled.clear();
   server->files.failing.insert(dir / "sub");
   b.Activate("sub");
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   EXPECT_EQ(b.dlg->GetDlgCount(), 1);
   uitest::Drain();
   EXPECT_EQ(MessageTexts(),
             std::vector<std::string>{"Unable to enumerate names in directory \"" + dir / "sub" +
                                      "\": Permission denied"});
   EXPECT_EQ(b.dlg->GetCurrentDir(), dir.path) << "the last good directory stays";
   EXPECT_EQ(b.Dirs(), (std::vector<std::string>{kGoUp, "sub"}));
}

TEST_F(StandInBrowser, AHostGoneDuringAListingLeavesTheBrowserInsensitiveAndUnharmed)
{
   Connect(true);
   Browser b(*host, *dlgs, dir.path, 0);
   // Nothing is pumped between the constructor and CloseLink, so the listing is still unanswered
   // when the host goes. The PumpIdle that follows delivers whatever is left to a browser without
   // a host.
   ASSERT_TRUE(b.dlg->IsBusy());
   CloseLink();
   server->PumpIdle();
   EXPECT_FALSE(b.dlg->IsBusy());
   EXPECT_FALSE(b.dlg->Gtk::Window::is_sensitive());
   EXPECT_TRUE(b.Dirs().empty());
   // An absolute path would enable OK on a live host, so it is the loss of the host that keeps the
   // button off.
   b.Entry()->set_text("/srv/x.ryx");
   EXPECT_FALSE(b.OkSensitive());
}

TEST_F(StandInBrowser, AWindowsHostTopsOutAtMyComputerWithTheDrivesTheServerLists)
{
   // Set before Connect, so that the host is a Windows one from its first update on.
   server->Set("/host2/#1/info/os/type/", "win32");
   mkdir((dir / "d").c_str(), 0700);
   std::ofstream(dir / "sub/vm.ryx") << "x";
   // Each drive is backed by a real directory: "C:\sub" is dir/sub on disk, which is why vm.ryx
   // shows up there.
   server->files.drives = {{"C:\\", dir.path}, {"D:\\", dir / "d"}};
   Connect(true);
   // The start is normalised by Windows rules: the drive letter becomes a capital and the trailing
   // "." goes, which gives "C:\sub".
   Browser b(*host, *dlgs, "c:\\sub\\.", 0);
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   EXPECT_EQ(b.dlg->GetCurrentDir(), "C:\\sub");
   EXPECT_EQ(b.Files(), std::vector<std::string>{"vm.ryx"});
   EXPECT_EQ(b.Hierarchy(), (std::vector<std::string>{"My Computer", "C:\\", "C:\\sub"}));
   b.Entry()->set_text("..\\x.ryx");
   EXPECT_TRUE(b.OkSensitive());

   // The first step leads from "C:\sub" to "C:\", the second from there to the level of the
   // drives, whose path is empty and which has no way up.
   b.Activate(kGoUp);
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   b.Activate(kGoUp);
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   EXPECT_EQ(b.dlg->GetCurrentDir(), "");
   EXPECT_EQ(b.Dirs(), (std::vector<std::string>{"C:\\", "D:\\"}));
   EXPECT_EQ(b.Hierarchy(), std::vector<std::string>{"My Computer"});
   EXPECT_EQ(b.HierarchyIcons(), std::vector<std::string>{"zeli_small_computer"});
   EXPECT_FALSE(b.OkSensitive()) << "nothing relative at the top";
   b.Activate("D:\\");
   ASSERT_TRUE(Settle([&] { return !b.dlg->IsBusy(); }));
   EXPECT_EQ(b.dlg->GetCurrentDir(), "D:\\");
}

} // namespace
