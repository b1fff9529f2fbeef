/*
 * The local host's favourites store on the favourites list manager:
 * loaded from a favourites file of the test's (order, nesting, icons, the
 * items of other hosts and of unknown types not shown but kept), stored
 * back renumbered, and the placement and removal rules of its edits, its
 * commits and dropped files.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "file/fileLock.h"
#include "zeliLinux/tests/hostsTest.h"
#include "vmlist/vmlist.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/favouritesStore.h"

namespace {

using hosttest::TheConsole;
using ui::favouritesTypes::FolderRecord;
using ui::favouritesTypes::PlaceholderRecord;
using ui::favouritesTypes::Record;

const char kFavourites[] =
   "vmlist1.config = \"folder7\"\n"
   "vmlist1.Type = \"2\"\n"
   "vmlist1.DisplayName = \"Work\"\n"
   "vmlist1.ItemID = \"7\"\n"
   "vmlist1.SeqID = \"1\"\n"
   "vmlist2.config = \"/vms/a.ryx\"\n"
   "vmlist2.DisplayName = \"A\"\n"
   "vmlist2.ItemID = \"4\"\n"
   "vmlist2.ParentID = \"7\"\n"
   "vmlist2.SeqID = \"0\"\n"
   "vmlist2.VmPath = \"/vm/#1/\"\n"
   "vmlist2.IsClone = \"TRUE\"\n"
   "vmlist2.CfgVersion = \"8\"\n"
   "vmlist3.config = \"/vms/old.ryx\"\n"
   "vmlist3.DisplayName = \"Old\"\n"
   "vmlist3.ItemID = \"5\"\n"
   "vmlist3.SeqID = \"0\"\n"
   "vmlist3.VmPath = \"/vm/#2/\"\n"
   "vmlist3.CfgVersion = \"7\"\n"
   "vmlist4.config = \"/vms/remote.ryx\"\n"
   "vmlist4.DisplayName = \"Elsewhere\"\n"
   "vmlist4.VmPath = \"/vm/#3/\"\n"
   "vmlist4.Dest = \"srv\"\n"
   "vmlist5.config = \"/teams/t.rytm\"\n"
   "vmlist5.Type = \"5\"\n"
   "vmlist5.DisplayName = \"T\"\n"
   "vmlist5.ItemID = \"9\"\n"
   "vmlist5.SeqID = \"2\"\n";

struct FavouritesWorld : ::testing::Test {
   zelitest::Favourites favourites;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<ui::ClientHost> host;
   Glib::RefPtr<ui::favouritesTypes::BaseStore> store;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      cuitest::AppCtx() = TheConsole().ctx;
   }
   void TearDown() override
   {
      store.reset();
      host.reset();
      favourites.Stop();
      cuitest::AppCtx() = tarn::CtxRef();
   }

   /* beforeStore runs once the list manager is up, before the store's first request. */
   void Start(const std::string &file, const std::function<void()> &beforeStore = {})
   {
      favourites.Start(file);
      if (beforeStore) {
         beforeStore();
      }
      host.reset(new ui::ClientHost(&dlgs, TheConsole().ctx, TheConsole().localRoot));
      store = host->GetStore();
   }

   /* The rows as "name[icon](children)" from the top. */
   std::string Dump(const Gtk::TreeNodeChildren &rows)
   {
      std::string out;
      for (Gtk::TreeIter row = rows.begin(); row != rows.end(); ++row) {
         Glib::RefPtr<Record> r = store->GetRecord(row);
         out += (out.empty() ? "" : " ") + std::string(r->GetName()) + "[" + std::string(r->GetIcon()) + "]";
         if (!row->children().empty()) {
            out += "(" + Dump(row->children()) + ")";
         }
      }
      return out;
   }
   std::string Dump() { return Dump(store->children()); }

   /* What the rows themselves hold, as a view reads them: "name[icon]{path}" from the top. */
   std::string Shown(const Gtk::TreeNodeChildren &rows)
   {
      const auto &c = store->GetColumns();
      std::string out;
      for (Gtk::TreeIter row = rows.begin(); row != rows.end(); ++row) {
         Glib::ustring name = (*row)[c.name], icon = (*row)[c.icon], path = (*row)[c.path];
         out += (out.empty() ? "" : " ") + std::string(name) + "[" + std::string(icon) + "]{" +
                std::string(path) + "}";
         if (!row->children().empty()) {
            out += "(" + Shown(row->children()) + ")";
         }
      }
      return out;
   }

   std::vector<std::string> Stored()
   {
      std::vector<std::string> items = zelitest::StoredItems();
      std::sort(items.begin(), items.end());
      return items;
   }

   /* Waits until the stored tree is what the rows say. */
   bool StoredAs(const std::vector<std::string> &want)
   {
      return uitest::PumpUntil([&] { return Stored() == want; }, 5000);
   }

   /* The favourites file: "path ItemID ParentID SeqID DisplayName" per entry, sorted. */
   static std::vector<std::string> FileItems()
   {
      std::vector<std::string> out;
      int slot = VmList_OpenSlot(nullptr, FALSE);
      if (slot < 0) {
         return out;
      }
      VmListEntry *e = nullptr;
      int n = VmList_GetAll(slot, &e);
      for (int i = 0; i < n; i++) {
         std::map<std::string, std::string> props;
         for (int k = 0; k < e[i].numProps; k++) {
            props[e[i].props[k].name] = e[i].props[k].value;
         }
         out.push_back(std::string(e[i].path) + " " + props["ItemID"] + " " + props["ParentID"] + " " +
                       props["SeqID"] + " " + props["DisplayName"]);
      }
      VmList_FreeEntries(e, n);
      VmList_CloseSlot(slot);
      std::sort(out.begin(), out.end());
      return out;
   }

   /* Waits until both the stored tree and the file say what the rows say. */
   bool StoredAs(const std::vector<std::string> &want, const std::vector<std::string> &file)
   {
      return uitest::PumpUntil([&] { return Stored() == want && FileItems() == file; }, 5000);
   }

   Gtk::TreeIter Row(const std::string &name)
   {
      Gtk::TreeIter found;
      store->foreach_iter([&](const Gtk::TreeIter &row) {
         if (store->GetRecord(row)->GetName() == name) {
            found = row;
            return true;
         }
         return false;
      });
      return found;
   }
};

TEST_F(FavouritesWorld, TheFileIsShownInOrderAndStoredBackRenumbered)
{
   Start(kFavourites);
   EXPECT_EQ(Dump(), "Old[zeli_vm_legacy] Work[zeli_small_folder](A[zeli_vm_clone]) T[zeli_team_off]");
   // Only VM rows carry their configuration path.
   EXPECT_EQ(Shown(store->children()), "Old[zeli_vm_legacy]{/vms/old.ryx} Work[zeli_small_folder]{}"
                                       "(A[zeli_vm_clone]{/vms/a.ryx}) T[zeli_team_off]{}");
   EXPECT_TRUE(store->IsEditable());
   EXPECT_TRUE(store->ContainsPath("/vms/a.ryx"));
   EXPECT_TRUE(store->ContainsPath("/teams/t.rytm"));
   EXPECT_FALSE(store->ContainsPath("/vms/remote.ryx")) << "an item of another host is not shown";

   // The first commit after the load numbers the rows depth first; the other
   // host's item (numbered 10, position 3 by the load) follows them.
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());

   // The file follows the tree: the other host's item stays in it.
   int slot = VmList_OpenSlot(nullptr, FALSE);
   ASSERT_GE(slot, 0);
   EXPECT_TRUE(VmList_Contains(slot, "/vms/a.ryx"));
   EXPECT_TRUE(VmList_Contains(slot, "/vms/remote.ryx"));
   VmList_CloseSlot(slot);

   // The next start shows the same tree.
   store.reset();
   host.reset();
   favourites.Restart();
   host.reset(new ui::ClientHost(&dlgs, TheConsole().ctx, TheConsole().localRoot));
   store = host->GetStore();
   EXPECT_EQ(Dump(), "Old[zeli_vm_legacy] Work[zeli_small_folder](A[zeli_vm_clone]) T[zeli_team_off]");
}

/*
 * Children before their parent, siblings of one position in file order,
 * one id on two folders (the children go to the first one loaded), a
 * parent that names no item and two folders that are each other's parent.
 */
TEST_F(FavouritesWorld, ChildrenFindTheirParentsWhereverTheyStand)
{
   auto vm = [](int n, const char *path, const char *name, int id, int parent, int ix) {
      std::string k = "vmlist" + std::to_string(n) + ".";
      return k + "config = \"" + path + "\"\n" + k + "DisplayName = \"" + name + "\"\n" + k + "ItemID = \"" +
             std::to_string(id) + "\"\n" + k + "ParentID = \"" + std::to_string(parent) + "\"\n" + k +
             "SeqID = \"" + std::to_string(ix) + "\"\n" + k + "VmPath = \"/vm/#" + std::to_string(n) +
             "/\"\n" + k + "CfgVersion = \"8\"\n";
   };
   auto folder = [](int n, const char *name, int id, int parent, int ix) {
      std::string k = "vmlist" + std::to_string(n) + ".";
      return k + "config = \"folder" + std::to_string(n) + "\"\n" + k + "Type = \"2\"\n" + k + "DisplayName = \"" +
             name + "\"\n" + k + "ItemID = \"" + std::to_string(id) + "\"\n" + k + "ParentID = \"" +
             std::to_string(parent) + "\"\n" + k + "SeqID = \"" + std::to_string(ix) + "\"\n";
   };
   Start(vm(1, "/vms/c1.ryx", "C1", 11, 5, 1) + folder(2, "F", 5, 0, 1) + vm(3, "/vms/c0.ryx", "C0", 12, 5, 0) +
         folder(4, "G", 5, 0, 0) + vm(5, "/vms/d.ryx", "D", 13, 0, 1) + vm(6, "/vms/o.ryx", "Orphan", 14, 77, 0) +
         folder(7, "Ring1", 8, 9, 0) + folder(8, "Ring2", 9, 8, 0) + vm(9, "/vms/e.ryx", "E", 15, 0, 0) +
         folder(10, "Inner", 30, 5, 2) + vm(11, "/vms/deep.ryx", "Deep", 31, 30, 0));
   EXPECT_EQ(Dump(), "G[zeli_small_folder] E[zeli_vm_off] "
                     "F[zeli_small_folder](C0[zeli_vm_off] C1[zeli_vm_off] Inner[zeli_small_folder](Deep[zeli_vm_off])) "
                     "D[zeli_vm_off]");
   EXPECT_TRUE(StoredAs({"1 0 0 folder G", "2 0 1 vm E", "3 0 2 folder F", "4 3 0 vm C0", "5 3 1 vm C1",
                         "6 3 2 folder Inner", "7 6 0 vm Deep", "8 0 3 vm D"}))
      << ::testing::PrintToString(Stored());
}

/*
 * The rows a load puts in a store nobody watches, each filled in its one
 * insert, are the rows of a load into a watched store, whose changes go
 * out one by one: same order, nesting, columns and records, each record
 * bound to its row.
 */
TEST_F(FavouritesWorld, ALoadUnwatchedGivesTheRowsOfAWatchedOne)
{
   std::string file = kFavourites;
   for (int n = 6; n <= 40; n++) {
      // Positions against the array's order of elements (#10 before #6), some under the folder.
      std::string k = "vmlist" + std::to_string(n) + ".";
      file += k + "config = \"/vms/m" + std::to_string(n) + ".ryx\"\n" + k + "DisplayName = \"M" +
              std::to_string(n) + "\"\n" + k + "ItemID = \"" + std::to_string(100 + n) + "\"\n" + k +
              "ParentID = \"" + (n % 3 == 0 ? "7" : "0") + "\"\n" + k + "SeqID = \"" + std::to_string((n * 7) % 11) +
              "\"\n" + k + "VmPath = \"/vm/#" + std::to_string(n) + "/\"\n" + k + "CfgVersion = \"" +
              (n % 4 == 0 ? "7" : "8") + "\"\n" + (n % 5 == 0 ? k + "IsClone = \"true\"\n" : "");
   }
   Start(file);
   // What the rows hold and whether each record's row is its own.
   std::function<std::string(const Gtk::TreeNodeChildren &)> rows = [&](const Gtk::TreeNodeChildren &level) {
      const auto &c = store->GetColumns();
      std::string out;
      for (Gtk::TreeIter row = level.begin(); row != level.end(); ++row) {
         Glib::RefPtr<Record> r = store->GetRecord(row);
         Glib::ustring name = (*row)[c.name], icon = (*row)[c.icon], path = (*row)[c.path];
         out += std::string(name) + "[" + std::string(icon) + "]{" + std::string(path) + "}" +
                (r->GetIter() == row ? "" : "<unbound>") +
                " " + std::to_string(r->id) + "/" + std::to_string(r->parentID) + "/" + std::to_string(r->ix);
         if (!row->children().empty()) {
            out += "(" + rows(row->children()) + ")";
         }
         out += "; ";
      }
      return out;
   };
   std::string unwatched = rows(store->children());
   EXPECT_NE(unwatched.find("Work[zeli_small_folder]{} 7/0/1(A[zeli_vm_clone]{/vms/a.ryx} 4/7/0; M33"),
             std::string::npos)
      << unwatched;

   int changes = 0;
   sigc::connection watch = store->signal_row_changed().connect(
      [&](const Gtk::TreeModel::Path &, const Gtk::TreeModel::iterator &) { changes++; });
   Glib::RefPtr<ui::FavouritesStore>::cast_dynamic(store)->Reload();
   watch.disconnect();
   EXPECT_GT(changes, 0);
   EXPECT_EQ(rows(store->children()), unwatched);
}

TEST_F(FavouritesWorld, AnEmptyTreeGivesAnEmptyStore)
{
   Start("");
   EXPECT_EQ(Dump(), "");
   EXPECT_FALSE(store->ContainsPath(""));
   // A placeholder has no path: the empty path is found once one is there.
   store->AddRecord(PlaceholderRecord::create("Opening...", ""), Gtk::TreeIter());
   EXPECT_TRUE(store->ContainsPath(""));
}

TEST_F(FavouritesWorld, RecordsArePlacedByTheRowTheyAreGiven)
{
   Start(kFavourites);
   // Into a folder: its last child.
   store->AddRecord(FolderRecord::create(""), Row("Work"));
   // Before a VM or team row, under its parent.
   Glib::RefPtr<PlaceholderRecord> wait = PlaceholderRecord::create("New Virtual Machine...", "zeli_vm_new");
   store->AddRecord(wait, Row("A"));
   // Another placeholder goes before a placeholder; anything else takes its row over.
   store->AddRecord(PlaceholderRecord::create("Second", ""), Row("New Virtual Machine..."));
   Gtk::TreeIter replaced = store->AddRecord(FolderRecord::create("Made"), wait->GetIter());
   EXPECT_FALSE(wait->GetIter()) << "the placeholder's row is taken over";
   EXPECT_EQ(store->GetRecord(replaced)->GetName(), "Made");
   // At no row: the end of the top level.
   store->AddRecord(FolderRecord::create("Last"), Gtk::TreeIter());
   EXPECT_EQ(Dump(), "Old[zeli_vm_legacy] Work[zeli_small_folder](Second[] Made[zeli_small_folder] "
                     "A[zeli_vm_clone] New Folder[zeli_small_folder]) T[zeli_team_off] Last[zeli_small_folder]");
   // The placeholder takes a number and writes nothing.
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "4 2 1 folder Made", "5 2 2 vm A",
                         "6 2 3 folder New Folder", "7 0 2 team T", "8 0 3 folder Last", "9 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());

   // A listed VM deleted on the host leaves the favourites; an unlisted one changes nothing.
   host->vmDeletedSignal.emit("/vms/a.ryx");
   host->vmDeletedSignal.emit("/vms/unlisted.ryx");
   EXPECT_FALSE(store->ContainsPath("/vms/a.ryx"));
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "4 2 1 folder Made", "5 2 2 folder New Folder",
                         "6 0 2 team T", "7 0 3 folder Last", "8 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   // So does a listed team; the other host's VM is not the host's to delete.
   host->teamDeletedSignal.emit("/teams/t.rytm");
   host->vmDeletedSignal.emit("/vms/remote.ryx");
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "4 2 1 folder Made", "5 2 2 folder New Folder",
                         "6 0 2 folder Last", "7 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
}

TEST_F(FavouritesWorld, RenamesRefuseEmptyAndOverlongFolderNames)
{
   Start(kFavourites);
   Glib::RefPtr<Record> work = store->GetRecord(Row("Work"));
   const struct {
      Glib::ustring name;
      bool accepted;
   } cases[] = {
      {"", false},
      {Glib::ustring(253, gunichar(0x00e9)), true},   // 253 characters of two bytes each
      {Glib::ustring(254, 'x'), false},
      {"Projects", true},
   };
   for (const auto &c : cases) {
      Glib::ustring before = work->GetName();
      bool accepted = true;
      try {
         work->Rename(c.name);
      } catch (const cui::Error &) {
         accepted = false;
      }
      EXPECT_EQ(accepted, c.accepted) << c.name.size();
      EXPECT_EQ(work->GetName(), c.accepted ? c.name : before);
   }
   // Several changes before the loop runs make one commit of the last state.
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Projects", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
}

/* A row moved as the list's drag and drop moves it: copied to the destination, then the source erased. */
bool DropRow(const Glib::RefPtr<ui::favouritesTypes::BaseStore> &store, const std::string &from,
             const std::string &to, bool *possible)
{
   GtkSelectionData data = {};
   data.target = gdk_atom_intern_static_string("GTK_TREE_MODEL_ROW");
   GtkTreePath *src = gtk_tree_path_new_from_string(from.c_str());
   GtkTreePath *dest = gtk_tree_path_new_from_string(to.c_str());
   GtkTreeModel *model = GTK_TREE_MODEL(store->gobj());
   EXPECT_TRUE(gtk_tree_set_row_drag_data(&data, model, src));
   *possible = gtk_tree_drag_dest_row_drop_possible(GTK_TREE_DRAG_DEST(model), dest, &data);
   bool moved = *possible && gtk_tree_drag_dest_drag_data_received(GTK_TREE_DRAG_DEST(model), dest, &data);
   if (moved) {
      // The source row sits after the new one when both share a parent and it came later.
      gtk_tree_drag_source_drag_data_delete(GTK_TREE_DRAG_SOURCE(model), src);
   }
   g_free(data.data);
   gtk_tree_path_free(src);
   gtk_tree_path_free(dest);
   return moved;
}

TEST_F(FavouritesWorld, MovedRowsAreBoundAgainAndStored)
{
   Start(kFavourites);
   ASSERT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T", "5 0 3 vm Elsewhere"}));
   Glib::RefPtr<Record> old = store->GetRecord(Row("Old"));
   bool possible = false;
   // Into a VM row or onto a team row: refused, nothing moves.
   EXPECT_FALSE(DropRow(store, "2", "1:0:0", &possible));
   EXPECT_FALSE(possible) << "a VM row takes no children";
   EXPECT_FALSE(DropRow(store, "0", "2:0", &possible));
   EXPECT_EQ(Dump(), "Old[zeli_vm_legacy] Work[zeli_small_folder](A[zeli_vm_clone]) T[zeli_team_off]");

   // Old into the folder, after A.
   ASSERT_TRUE(DropRow(store, "0", "1:1", &possible));
   EXPECT_EQ(Dump(), "Work[zeli_small_folder](A[zeli_vm_clone] Old[zeli_vm_legacy]) T[zeli_team_off]");
   EXPECT_TRUE(StoredAs({"1 0 0 folder Work", "2 1 0 vm A", "3 1 1 vm Old", "4 0 1 team T", "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   // The record follows its new row.
   ASSERT_TRUE(old->GetIter());
   EXPECT_EQ(store->get_path(old->GetIter()).to_string(), "0:1");
}

/*
 * Every commit is one request that writes the rows over the stored
 * elements in order: the file holds exactly the rows after each, whether
 * a row went, came, or moved (a folder's entry follows its new id).
 */
/*
 * The write-back after a load waits for an idle main loop, so the window
 * is drawn first; a change made before it runs is committed at once,
 * renumbering and all.
 */
TEST_F(FavouritesWorld, TheLoadsCommitWaitsForAnIdleLoopAndAChangeHurriesIt)
{
   // The loop kept busy at the toolkit's redraw priority.
   auto redrawing = [] { return Glib::signal_idle().connect([] { return true; }, Glib::PRIORITY_HIGH_IDLE + 20); };

   Start(kFavourites);
   sigc::connection busy = redrawing();
   std::vector<std::string> loaded = Stored();
   ASSERT_NE(loaded, std::vector<std::string>({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T"}));
   for (int i = 0; i < 50; i++) {
      g_main_context_iteration(nullptr, FALSE);
   }
   EXPECT_EQ(loaded, Stored()) << "written back while the loop was busy";
   busy.disconnect();
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());

   store.reset();
   host.reset();
   Start(kFavourites);
   busy = redrawing();
   store->GetRecord(Row("Work"))->Rename("Job");
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Job", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   busy.disconnect();
}

TEST_F(FavouritesWorld, TheFileHoldsTheRowsAfterEveryCommit)
{
   Start(kFavourites);
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"},
                        {"/teams/t.rytm 4 0 2 T", "/vms/a.ryx 3 2 0 A", "/vms/old.ryx 1 0 0 Old",
                         "/vms/remote.ryx 5 0 3 Elsewhere", "folder2 2 0 1 Work"}))
      << ::testing::PrintToString(FileItems());

   // The first row goes: every element after it changes hands.
   store->RemoveByPath("/vms/old.ryx");
   EXPECT_TRUE(StoredAs({"1 0 0 folder Work", "2 1 0 vm A", "3 0 1 team T", "4 0 3 vm Elsewhere"},
                        {"/teams/t.rytm 3 0 1 T", "/vms/a.ryx 2 1 0 A", "/vms/remote.ryx 4 0 3 Elsewhere",
                         "folder1 1 0 0 Work"}))
      << ::testing::PrintToString(FileItems());

   // A placeholder takes a number and no entry; rows come after it.
   store->AddRecord(PlaceholderRecord::create("Opening...", ""), Gtk::TreeIter());
   store->AddRecord(FolderRecord::create("Last"), Gtk::TreeIter());
   store->AddRecord(FolderRecord::create("Inner"), Row("Work"));
   EXPECT_TRUE(StoredAs({"1 0 0 folder Work", "2 1 0 vm A", "3 1 1 folder Inner", "4 0 1 team T",
                         "6 0 3 folder Last", "7 0 3 vm Elsewhere"},
                        {"/teams/t.rytm 4 0 1 T", "/vms/a.ryx 2 1 0 A", "/vms/remote.ryx 7 0 3 Elsewhere",
                         "folder1 1 0 0 Work", "folder3 3 1 1 Inner", "folder6 6 0 3 Last"}))
      << ::testing::PrintToString(FileItems());

   // A row moved into the folder.
   bool possible = false;
   ASSERT_TRUE(DropRow(store, "1", "0:2", &possible));
   EXPECT_TRUE(StoredAs({"1 0 0 folder Work", "2 1 0 vm A", "3 1 1 folder Inner", "4 1 2 team T",
                         "6 0 2 folder Last", "7 0 3 vm Elsewhere"},
                        {"/teams/t.rytm 4 1 2 T", "/vms/a.ryx 2 1 0 A", "/vms/remote.ryx 7 0 3 Elsewhere",
                         "folder1 1 0 0 Work", "folder3 3 1 1 Inner", "folder6 6 0 2 Last"}))
      << ::testing::PrintToString(Stored()) << ::testing::PrintToString(FileItems());
}

/*
 * Items the store does not show stay in the tree and the file: another
 * host's VM and an entry of a type the console does not know in a folder,
 * a VM below that entry, and another host's team at the top.  Each commit gives
 * them the ids after the rows' and their parents' new ids; one whose
 * folder is erased goes with it.
 */
const char kKeptFavourites[] =
   "vmlist1.config = \"folder7\"\n"
   "vmlist1.Type = \"2\"\n"
   "vmlist1.DisplayName = \"Work\"\n"
   "vmlist1.ItemID = \"7\"\n"
   "vmlist1.SeqID = \"0\"\n"
   "vmlist2.config = \"/vms/a.ryx\"\n"
   "vmlist2.DisplayName = \"A\"\n"
   "vmlist2.ItemID = \"4\"\n"
   "vmlist2.ParentID = \"7\"\n"
   "vmlist2.SeqID = \"0\"\n"
   "vmlist2.VmPath = \"/vm/#1/\"\n"
   "vmlist2.CfgVersion = \"8\"\n"
   "vmlist3.config = \"/vms/far.ryx\"\n"
   "vmlist3.DisplayName = \"Far\"\n"
   "vmlist3.ItemID = \"5\"\n"
   "vmlist3.ParentID = \"7\"\n"
   "vmlist3.SeqID = \"1\"\n"
   "vmlist3.VmPath = \"/vm/#3/\"\n"
   "vmlist3.Dest = \"srv\"\n"
   "vmlist4.config = \"/things/x.ryq\"\n"
   "vmlist4.Type = \"3\"\n"
   "vmlist4.DisplayName = \"X\"\n"
   "vmlist4.ItemID = \"9\"\n"
   "vmlist4.ParentID = \"7\"\n"
   "vmlist4.SeqID = \"5\"\n"
   "vmlist5.config = \"/vms/under.ryx\"\n"
   "vmlist5.DisplayName = \"Under\"\n"
   "vmlist5.ItemID = \"11\"\n"
   "vmlist5.ParentID = \"9\"\n"
   "vmlist5.SeqID = \"0\"\n"
   "vmlist5.VmPath = \"/vm/#4/\"\n"
   "vmlist6.config = \"/teams/far.rytm\"\n"
   "vmlist6.Type = \"5\"\n"
   "vmlist6.DisplayName = \"FarT\"\n"
   "vmlist6.ItemID = \"12\"\n"
   "vmlist6.SeqID = \"2\"\n"
   "vmlist6.Dest = \"srv\"\n"
   "vmlist7.config = \"/vms/b.ryx\"\n"
   "vmlist7.DisplayName = \"B\"\n"
   "vmlist7.ItemID = \"13\"\n"
   "vmlist7.SeqID = \"3\"\n"
   "vmlist7.VmPath = \"/vm/#5/\"\n";

/* The value of key in the file's entry for path, "" when there is none. */
std::string FileProp(const std::string &path, const std::string &key)
{
   std::string value;
   int slot = VmList_OpenSlot(nullptr, FALSE);
   VmListEntry *e = nullptr;
   int n = slot < 0 ? 0 : VmList_GetAll(slot, &e);
   for (int i = 0; i < n; i++) {
      for (int k = 0; path == e[i].path && k < e[i].numProps; k++) {
         if (key == e[i].props[k].name) {
            value = e[i].props[k].value;
         }
      }
   }
   VmList_FreeEntries(e, n);
   if (slot >= 0) {
      VmList_CloseSlot(slot);
   }
   return value;
}

TEST_F(FavouritesWorld, ItemsItDoesNotShowStayInTheTreeAndTheFile)
{
   Start(kKeptFavourites);
   EXPECT_EQ(Dump(), "Work[zeli_small_folder](A[zeli_vm_off]) B[zeli_vm_off]");
   // In the order of their ids, a parent's new id given to its children.
   const std::vector<std::string> stored = {"1 0 0 folder Work", "2 1 0 vm A", "3 0 1 vm B", "4 1 1 vm Far",
                                            "5 1 5  ", "6 5 0 vm Under", "7 0 2 team FarT"};
   EXPECT_TRUE(StoredAs(stored, {"/teams/far.rytm 7 0 2 FarT", "/things/x.ryq 5 1 5 X", "/vms/a.ryx 2 1 0 A",
                                 "/vms/b.ryx 3 0 1 B", "/vms/far.ryx 4 1 1 Far", "/vms/under.ryx 6 5 0 Under",
                                 "folder1 1 0 0 Work"}))
      << ::testing::PrintToString(Stored()) << ::testing::PrintToString(FileItems());
   EXPECT_EQ(FileProp("/things/x.ryq", "Type"), "3");
   EXPECT_EQ(FileProp("/vms/far.ryx", "Dest"), "srv");

   // The next start finds them where the commit left them, and renumbers nothing.
   store.reset();
   host.reset();
   favourites.Restart();
   EXPECT_EQ(Stored(), stored);
   host.reset(new ui::ClientHost(&dlgs, TheConsole().ctx, TheConsole().localRoot));
   store = host->GetStore();
   EXPECT_EQ(Dump(), "Work[zeli_small_folder](A[zeli_vm_off]) B[zeli_vm_off]");
   store->GetRecord(Row("Work"))->Rename("Job");
   EXPECT_TRUE(StoredAs({"1 0 0 folder Job", "2 1 0 vm A", "3 0 1 vm B", "4 1 1 vm Far", "5 1 5  ",
                         "6 5 0 vm Under", "7 0 2 team FarT"}))
      << ::testing::PrintToString(Stored());

   // A row added before the kept items, and the folder erased with all it held.
   store->AddRecord(FolderRecord::create("First"), Row("B"));
   Glib::RefPtr<ui::FavouritesStore>::cast_dynamic(store)->EraseRow(Row("Job"));
   EXPECT_TRUE(StoredAs({"1 0 0 folder First", "2 0 1 vm B", "3 0 2 team FarT"},
                        {"/teams/far.rytm 3 0 2 FarT", "/vms/b.ryx 2 0 1 B", "folder1 1 0 0 First"}))
      << ::testing::PrintToString(Stored()) << ::testing::PrintToString(FileItems());
}

/*
 * Counts the commits: each one posts its own request entry at the
 * favourites' new/, which the list manager clears once it has answered
 * (a watch may see only the clearing, with the entry's path).
 */
struct CommitCounter {
   std::set<std::string> requests;
   std::function<void()> onCommit;
   tarn::CtxRef ctx{new tarn::Context(TheConsole().db, peers::GtkPoll(), nullptr)};
   tarn::Context::CallData *watch = nullptr;

   CommitCounter()
   {
      watch = ctx["/user/vmlistState/new/"].RegisterPathCallback(
         [this](TarnUpdateInfo *u) {
            if (u->value != nullptr && *u->value != '\0' && requests.insert(u->value).second && onCommit) {
               std::function<void()> f;
               f.swap(onCommit);
               f();
            }
         },
         false);
   }
   ~CommitCounter() { ctx->UnregisterCallback("/user/vmlistState/new/", watch); }
   size_t Count() const { return requests.size(); }
};

TEST_F(FavouritesWorld, ABurstIsOneCommitAndAChangeDuringOneIsOneMore)
{
   std::optional<CommitCounter> counter;
   Start(kFavourites, [&] { counter.emplace(); });
   CommitCounter &commits = *counter;
   Glib::RefPtr<Record> work = store->GetRecord(Row("Work"));
   for (int i = 0; i < 10; i++) {
      work->Rename("Work " + std::to_string(i));
   }
   ASSERT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work 9", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   uitest::Drain();
   EXPECT_EQ(commits.Count(), 1u) << "the load's write-back and ten renames";

   // The second rename comes while the first one's request is out.
   commits.onCommit = [&] { work->Rename("Late"); };
   work->Rename("Early");
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Late", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   uitest::Drain();
   EXPECT_EQ(commits.Count(), 3u);
}

/* The list manager answers with an error while the file is locked: the rows stay, and go out with the next change. */
/*
 * A load of what the last commit left writes nothing back: its request
 * would rewrite the whole tree and file to what they hold.  One that would
 * change anything (the first, renumbering) is written, as any later change.
 */
TEST_F(FavouritesWorld, ALoadOfWhatACommitLeftWritesNothingBack)
{
   // Every item has a row; the team stands in the folder.
   const char file[] = "vmlist1.config = \"/vms/b.ryx\"\nvmlist1.DisplayName = \"B\"\nvmlist1.ItemID = \"3\"\n"
                       "vmlist1.SeqID = \"1\"\nvmlist1.VmPath = \"/vm/#1/\"\nvmlist2.config = \"folder2\"\nvmlist2.Type = \"2\"\n"
                       "vmlist2.DisplayName = \"F\"\nvmlist2.ItemID = \"2\"\nvmlist2.SeqID = \"0\"\n"
                       "vmlist3.config = \"/teams/u.rytm\"\nvmlist3.Type = \"5\"\nvmlist3.DisplayName = \"U\"\n"
                       "vmlist3.ItemID = \"8\"\nvmlist3.ParentID = \"2\"\nvmlist3.SeqID = \"0\"\n";
   const std::vector<std::string> stored = {"1 0 0 folder F", "2 1 0 team U", "3 0 1 vm B"};
   std::optional<CommitCounter> counter;
   Start(file, [&] { counter.emplace(); });
   ASSERT_TRUE(StoredAs(stored)) << ::testing::PrintToString(Stored());
   uitest::Drain();
   EXPECT_EQ(counter->Count(), 1u);
   std::string shown = Shown(store->children());
   std::vector<std::string> items = FileItems();

   store.reset();
   host.reset();
   favourites.Restart();
   counter.emplace();
   host.reset(new ui::ClientHost(&dlgs, TheConsole().ctx, TheConsole().localRoot));
   store = host->GetStore();
   uitest::Drain();
   EXPECT_EQ(counter->Count(), 0u);
   EXPECT_EQ(Shown(store->children()), shown);
   EXPECT_EQ(Stored(), stored);
   EXPECT_EQ(FileItems(), items);

   store->GetRecord(Row("F"))->Rename("G");
   EXPECT_TRUE(StoredAs({"1 0 0 folder G", "2 1 0 team U", "3 0 1 vm B"}))
      << ::testing::PrintToString(Stored());
   uitest::Drain();
   EXPECT_EQ(counter->Count(), 1u);
}

TEST_F(FavouritesWorld, AnErrorReplyKeepsEveryRow)
{
   Start(kFavourites);
   ASSERT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T",
                         "5 0 3 vm Elsewhere"}));
   std::string file = TheConsole().home / ".qarsen/favorites.ryls";
   peers::LogCapture log;
   // The manager gives up on the lock at once.
   struct LockWait {
      LockWait() { VmList_SetLockWaitLimit(0); }
      ~LockWait() { VmList_SetLockWaitLimit(9999); }
   } lockWait;
   ASSERT_EQ(FileLock_Lock(file.c_str(), FALSE), 1);
   store->RemoveByPath("/vms/old.ryx");
   store->GetRecord(Row("Work"))->Rename("Job");
   bool answered = uitest::PumpUntil([&] { return log.Count("FavouritesStore: the favorites were not saved:") == 1; });
   EXPECT_EQ(FileLock_Unlock(file.c_str(), FALSE), 1);
   ASSERT_TRUE(answered);
   EXPECT_EQ(Dump(), "Job[zeli_small_folder](A[zeli_vm_clone]) T[zeli_team_off]");
   EXPECT_EQ(Stored(), std::vector<std::string>({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A",
                                                 "4 0 2 team T", "5 0 3 vm Elsewhere"}));

   store->AddRecord(FolderRecord::create("Next"), Gtk::TreeIter());
   EXPECT_TRUE(StoredAs({"1 0 0 folder Job", "2 1 0 vm A", "3 0 1 team T", "4 0 2 folder Next",
                         "5 0 3 vm Elsewhere"},
                        {"/teams/t.rytm 3 0 1 T", "/vms/a.ryx 2 1 0 A", "/vms/remote.ryx 5 0 3 Elsewhere",
                         "folder1 1 0 0 Job", "folder4 4 0 2 Next"}))
      << ::testing::PrintToString(Stored()) << ::testing::PrintToString(FileItems());
}

/*
 * Files dropped on the list open on the host, each in a placeholder at
 * the end of the top level whatever the drop row; a listed file, a URI
 * of another scheme and a relative path open nothing.
 */
TEST_F(FavouritesWorld, DroppedFilesOpenInPlaceholdersAtTheEnd)
{
   favourites.Start(kFavourites);
   zelitest::RecordingHost opener(&dlgs, TheConsole().localRoot);
   store = ui::FavouritesStore::create(&opener);
   GtkSelectionData data = {};
   data.target = gdk_atom_intern_static_string("text/uri-list");
   const char uris[] = "file:///vms/new%20one.ryx\r\n"
                       "# a comment\r\n"
                       "http://example.invalid/x.ryx\r\n"
                       "file:///vms/a.ryx\r\n"
                       "relative/y.ryx\r\n"
                       "/teams/new.rytm\r\n"
                       "file:/vms/third.ryx\r\n";
   gtk_selection_data_set(&data, data.target, 8, (const guchar *)uris, sizeof uris - 1);
   GtkTreePath *dest = gtk_tree_path_new_from_string("1:0");
   EXPECT_TRUE(gtk_tree_drag_dest_drag_data_received(GTK_TREE_DRAG_DEST(store->gobj()), dest, &data));
   gtk_tree_path_free(dest);
   g_free(data.data);
   EXPECT_EQ(Dump(), "Old[zeli_vm_legacy] Work[zeli_small_folder](A[zeli_vm_clone]) T[zeli_team_off] [] [] []");
   ASSERT_TRUE(uitest::PumpUntil([&] { return opener.opens.size() >= 3; }));
   std::vector<std::string> opened;
   for (const zelitest::OpenCall &c : opener.opens) {
      opened.push_back(c.cfgPath);
   }
   std::sort(opened.begin(), opened.end());
   EXPECT_EQ(opened, std::vector<std::string>({"/teams/new.rytm", "/vms/new one.ryx", "/vms/third.ryx"}));
   // Placeholders are not stored.
   EXPECT_TRUE(StoredAs({"1 0 0 vm Old", "2 0 1 folder Work", "3 2 0 vm A", "4 0 2 team T",
                         "8 0 3 vm Elsewhere"}))
      << ::testing::PrintToString(Stored());
   store.reset();
}

} // namespace
