/*
 * The side panel's inventory list on the test display, showing the local
 * host's favourites: its actions, following the tabs by path, the clicks
 * that ask the shell to open a VM and the bad rows its answers make, and
 * folders made and renamed through it.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "lui/imageRegistry.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/favouritesStore.h"

namespace {

using hosttest::TheConsole;

// Gives the tree Lab (a folder, row 0) holding Build server (row 0:0), and Desktop (row 1).
// ParentID refers to the folder's ItemID, 7, and SeqID is the place among siblings. The tests rely
// on these positions, on both VMs being unopened and on Lab starting closed.
const char kListFavourites[] =
   "vmlist1.config = \"folder7\"\n"
   "vmlist1.Type = \"2\"\n"
   "vmlist1.DisplayName = \"Lab\"\n"
   "vmlist1.ItemID = \"7\"\n"
   "vmlist1.SeqID = \"0\"\n"
   "vmlist2.config = \"/vms/a.ryx\"\n"
   "vmlist2.DisplayName = \"Build server\"\n"
   "vmlist2.ItemID = \"4\"\n"
   "vmlist2.ParentID = \"7\"\n"
   "vmlist2.SeqID = \"0\"\n"
   "vmlist2.VmPath = \"/vm/#1/\"\n"
   "vmlist2.CfgVersion = \"8\"\n"
   "vmlist3.config = \"/vms/b.ryx\"\n"
   "vmlist3.DisplayName = \"Desktop\"\n"
   "vmlist3.ItemID = \"5\"\n"
   "vmlist3.SeqID = \"1\"\n"
   "vmlist3.VmPath = \"/vm/#2/\"\n"
   "vmlist3.CfgVersion = \"8\"\n";

/* The few stock icons the list's rows name, registered as the toolkit does at start-up. */
void RegisterRowIcons()
{
   // Stock icons belong to the process, not to a test, so the fixture may call this for every test
   // and only the first call registers anything.
   static bool done = false;
   if (done) {
      return;
   }
   done = true;
   // The factory and theme are the process's, whichever test set them up first.
   ASSERT_TRUE(luitest::InitGtk());
   namespace registry = lui::pixbuf::registry;
   registry::directory.RegisterStockIcon("zeli_small_folder", GTK_ICON_SIZE_MENU, true);
   registry::directoryAccept.RegisterStockIcon("zeli_small_folder_open", GTK_ICON_SIZE_MENU, true);
   registry::File("vm-off.png").RegisterStockIcon("zeli_vm_off", GTK_ICON_SIZE_MENU, true);
   // The icon of a bad row; the failed-open test looks for this name in the row's icon column.
   registry::File("vmlist-not.png").RegisterStockIcon("zeli_vmlist_not", GTK_ICON_SIZE_MENU, true);
}

// The fixture stands in for the shell around a real list: the favourites manager loads the text
// above, the client host offers it as a store, and the list shows that store in a window. What the
// list asks of the shell is written to requests, and the test answers by calling pending.
struct ListWorld : ::testing::Test {
   zelitest::Favourites favourites;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<ui::ClientHost> host;
   Glib::RefPtr<Gtk::UIManager> uiManager;
   Gtk::Window *window = nullptr;
   ui::FavouritesList *list = nullptr;
   std::vector<std::string> requests;
   // The completion of the latest request only; each new one replaces it. A test that wants to
   // answer an older request has to copy it first. Calling it with null reports that the VM could
   // not be opened.
   ui::FavouritesList::VMCompletion pending;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      cuitest::AppCtx() = TheConsole().ctx;
      zelitest::UseBuildPixmaps();
      RegisterRowIcons();
      // The order matters: the manager has the file loaded before the host is made, and the host
      // has to exist before its store can be given to the list.
      favourites.Start(kListFavourites);
      host.reset(new ui::ClientHost(&dlgs, TheConsole().ctx, TheConsole().localRoot));
      uiManager = Gtk::UIManager::create();
      window = new Gtk::Window();
      window->set_title("Favourites");
      window->set_default_size(240, 200);
      // The list is managed, so the window owns it once it is added, and deleting the window
      // deletes the list too.
      list = Gtk::manage(new ui::FavouritesList(uiManager, &dlgs));
      window->add(*list);
      // Makes one recorder per signal, both writing the same form: a click on Desktop gives
      // "preview /vm/#2/ /vms/b.ryx". The word is captured as a bare pointer, which is fine for
      // the string literals passed here because they last as long as the process.
      auto record = [this](const char *what) {
         return [this, what](const std::string &vmPath, const std::string &cfgPath,
                             const ui::FavouritesList::VMCompletion &done) {
            requests.push_back(std::string(what) + " " + vmPath + " " + cfgPath);
            pending = done;
         };
      };
      list->vmSelected.connect(record("preview"));
      list->vmActivated.connect(record("open"));
      list->SetStore(host->GetStore());
      window->show_all();
      // Click() sends its events to the list's inner window, which has to be realized and viewable
      // by then.
      uitest::PumpUntil([this] { return list->get_bin_window() && list->get_bin_window()->is_viewable(); });
      uitest::Drain();
   }
   void TearDown() override
   {
      // Taken down in the reverse order of SetUp: first the list that shows the store, then the
      // host that provides it, then the manager beneath it, and the context last.
      delete window;
      host.reset();
      favourites.Stop();
      cuitest::AppCtx() = tarn::CtxRef();
   }

   Glib::RefPtr<ui::favouritesTypes::BaseStore> Store() { return list->GetStore(); }

   Gtk::TreeIter Row(const std::string &name)
   {
      // The walk also covers rows inside closed folders and stops at the first match. Without a
      // match the iterator stays invalid and tests as false, which is how the tests check that a
      // row has gone.
      Gtk::TreeIter found;
      Store()->foreach_iter([&](const Gtk::TreeIter &row) {
         if (Store()->GetRecord(row)->GetName() == name) {
            found = row;
            return true;
         }
         return false;
      });
      return found;
   }

   std::string Selected()
   {
      Gtk::TreeIter row = list->get_selection()->get_selected();
      return row ? std::string(Store()->GetRecord(row)->GetName()) : "";
   }

   /* A press of button over the row's name, and for a double click the press GTK adds. */
   void Click(const std::string &name, guint button, bool twice)
   {
      Gdk::Rectangle cell;
      // The area is in the coordinates of the list's inner window, the one the events name. GTK
      // gives no useful area for a row inside a closed folder, so the folder must be opened before
      // such a row is clicked.
      list->get_cell_area(Store()->get_path(Row(name)), *list->get_column(0), cell);
      GdkWindow *bin = list->get_bin_window()->gobj();
      std::vector<GdkEventType> types = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE};
      if (twice) {
         // GTK reports a double click as a complete single click, a second ordinary press, and
         // then the double press, so the list sees two plain presses as well.
         types = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE};
      }
      for (GdkEventType type : types) {
         GdkEvent *ev = gdk_event_new(type);
         // The event gives up a reference to its window when it is freed, so it takes one here.
         ev->button.window = GDK_WINDOW(g_object_ref(bin));
         ev->button.x = cell.get_x() + 30;
         ev->button.y = cell.get_y() + cell.get_height() / 2;
         ev->button.button = button;
         ev->button.time = GDK_CURRENT_TIME;
         ev->button.device = gdk_device_get_core_pointer();
         // The event goes straight to the widget and is handled before the call returns; the drain
         // at the end covers only the work that the handlers put off.
         gtk_widget_event(GTK_WIDGET(list->gobj()), ev);
         gdk_event_free(ev);
      }
      uitest::Drain();
   }
};

TEST_F(ListWorld, ActionsAndFollowingTheTabsByPath)
{
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> groups = uiManager->get_action_groups();
   ASSERT_EQ(groups.size(), 1u);
   EXPECT_EQ(groups[0]->get_name(), "Favourites List Actions");
   for (const char *name : {"ListRenameAction", "ListRemoveAction", "FolderNewAction", "FolderNewRootAction",
                            "FolderExpandAction", "FolderCollapseAction", "FolderExpandSubAction"}) {
      EXPECT_TRUE(list->GetActionGroup()->get_action(name)) << name;
   }

   // A path inside a closed folder: revealed and selected.
   list->SelectByPath("/vms/a.ryx");
   EXPECT_EQ(Selected(), "Build server");
   EXPECT_TRUE(list->row_expanded(Store()->get_path(Row("Lab"))));
   EXPECT_TRUE(list->GetActionGroup()->get_action("ListRemoveAction")->is_sensitive());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "favouritesList");
   // A path that no row has clears the selection instead of leaving the old one, and the remove
   // action goes insensitive with it.
   list->SelectByPath("/vms/none.ryx");
   EXPECT_EQ(Selected(), "");
   EXPECT_FALSE(list->GetActionGroup()->get_action("ListRemoveAction")->is_sensitive());
   // A row is selected first so that the empty path has something to clear.
   list->SelectByPath("/vms/b.ryx");
   list->SelectByPath("");
   EXPECT_EQ(Selected(), "");

   // Another host's store, then none.
   list->SetStore(Glib::RefPtr<ui::favouritesTypes::BaseStore>());
   EXPECT_FALSE(list->get_model());
}

TEST_F(ListWorld, ClicksAskTheShellAndAFailedOpenMarksTheRowBad)
{
   Click("Desktop", 1, false);
   EXPECT_EQ(requests, (std::vector<std::string>{"preview /vm/#2/ /vms/b.ryx"}));
   EXPECT_EQ(Selected(), "Desktop") << "the toolkit selects the clicked row";

   requests.clear();
   Click("Desktop", 1, true);
   // Each of the two plain presses asks for a preview and the double press then asks for the open.
   // The open is the last request, so pending now holds its completion.
   EXPECT_EQ(requests, (std::vector<std::string>{"preview /vm/#2/ /vms/b.ryx", "preview /vm/#2/ /vms/b.ryx",
                                                 "open /vm/#2/ /vms/b.ryx"}));
   // The shell could not open it, later.
   pending(nullptr);
   Glib::ustring icon = (*Row("Desktop"))[Store()->GetColumns().icon];
   EXPECT_EQ(icon, "zeli_vmlist_not");
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "favouritesListBadRow");
   // A right click on a bad row asks nothing more; its popup is not defined here and shows nothing.
   requests.clear();
   Click("Desktop", 3, false);
   EXPECT_TRUE(requests.empty());
   EXPECT_EQ(Selected(), "Desktop");

   // A completion after its row went does nothing.
   Click("Lab", 1, true);   // a double click on a folder toggles it and asks nothing
   // The folder has to be open here for the click on Build server below to hit a visible row.
   EXPECT_TRUE(list->row_expanded(Store()->get_path(Row("Lab"))));
   requests.clear();
   Click("Build server", 1, false);
   ASSERT_EQ(requests.size(), 1u);
   // The copy plays a shell that answers late: the row is removed between the request and the
   // answer, and the completion must cope with its row being gone.
   ui::FavouritesList::VMCompletion late = pending;
   Store()->RemoveByPath("/vms/a.ryx");
   late(nullptr);
   EXPECT_FALSE(Row("Build server"));
}

TEST_F(ListWorld, NewFoldersAndRenames)
{
   list->GetActionGroup()->get_action("FolderNewRootAction")->activate();
   EXPECT_EQ(Selected(), "New Folder");
   Gtk::TreeIter made = Row("New Folder");
   ASSERT_TRUE(made);
   // Top-level rows count from 0, so after Lab (0) and Desktop (1) the new folder is row 2.
   EXPECT_EQ(Store()->get_path(made).to_string(), "2") << "at the end of the top level";

   // The name as the user ends the edit.
   Gtk::CellRendererText *names = nullptr;
   // The column's renderers are searched for the first one that draws text, as that is the one
   // whose "edited" signal ends a rename.
   for (Gtk::CellRenderer *r : list->get_column(0)->get_cell_renderers()) {
      names = names != nullptr ? names : dynamic_cast<Gtk::CellRendererText *>(r);
   }
   ASSERT_NE(names, nullptr);
   std::string path = Store()->get_path(made).to_string();
   // Emitting the signal by hand delivers the row's path and the new text as a finished edit
   // would, without typing into an entry.
   auto edited = [names, &path](const char *text) {
      g_signal_emit_by_name(names->gobj(), "edited", path.c_str(), text);
   };
   edited("");
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.TextOf(0), "Error renaming item in favorites: Please enter a new name.");
   edited("New Folder");
   EXPECT_EQ(dlgs.Count(), 1u) << "the same name changes nothing";
   edited("Archive");
   EXPECT_EQ(Store()->GetRecord(made)->GetName(), "Archive");
   // The record has the new name at once, but the stored tree gets it later, so the loop is run
   // until it shows up there.
   EXPECT_TRUE(uitest::PumpUntil(
      [] {
         for (const std::string &item : zelitest::StoredItems()) {
            // Read as id 4, parent 0 for the top level, place 2, type and name. The id is the live
            // tree's own numbering, not an ItemID of the file, where 4 is Build server.
            if (item == "4 0 2 folder Archive") {
               return true;
            }
         }
         return false;
      },
      5000))
      << ::testing::PrintToString(zelitest::StoredItems());
}

TEST_F(ListWorld, ACompletionAfterAReloadLeavesTheNewRowsAlone)
{
   Click("Desktop", 1, false);
   ASSERT_EQ(requests.size(), 1u);
   ui::FavouritesList::VMCompletion late = pending;
   // Reload() belongs to the favourites store and not to the base type the list hands out, hence
   // the checked cast.
   Glib::RefPtr<ui::FavouritesStore> store = Glib::RefPtr<ui::FavouritesStore>::cast_dynamic(Store());
   ASSERT_TRUE(store);
   Glib::ustring before = (*Row("Desktop"))[Store()->GetColumns().icon];
   store->Reload();
   ASSERT_TRUE(Row("Desktop"));
   // The new Desktop row sits at the very path of the clicked one. A completion that remembered
   // only the path would therefore mark the new row bad, and the icon comparison would show it.
   EXPECT_EQ(Store()->get_path(Row("Desktop")).to_string(), "1") << "the same place as the row the click was on";
   late(nullptr);
   Glib::ustring after = (*Row("Desktop"))[Store()->GetColumns().icon];
   EXPECT_EQ(after, before);
}

/* The record refuses: an unopened VM renames nothing, an empty name is no name. */
TEST_F(ListWorld, RenamesTheRecordRefusesShowTheErrorDialog)
{
   Gtk::CellRendererText *names = nullptr;
   for (Gtk::CellRenderer *r : list->get_column(0)->get_cell_renderers()) {
      names = names != nullptr ? names : dynamic_cast<Gtk::CellRendererText *>(r);
   }
   ASSERT_NE(names, nullptr);
   // The second case fixes the order of the checks: with an unopened VM and an empty name, the
   // closed VM is what gets reported. Lab is a folder, which needs no open VM, so there the empty
   // name is reported.
   const struct {
      const char *row, *text, *shown;
   } cases[] = {
      {"Desktop", "Workstation", "Error renaming item in favorites: The virtual machine is not open."},
      {"Desktop", "", "Error renaming item in favorites: The virtual machine is not open."},
      {"Lab", "", "Error renaming item in favorites: Please enter a new name."},
   };
   for (const auto &c : cases) {
      // The selection is cleared and then set by row, so that the rename action works on this
      // case's row whatever the last round left selected.
      list->SelectByPath("");
      list->get_selection()->select(Row(c.row));
      list->GetActionGroup()->get_action("ListRenameAction")->activate();
      EXPECT_TRUE(names->property_editable().get_value()) << "the edit opens, also over the last one";
      // The count before the edit is also the index of the dialog the edit should add.
      size_t before = dlgs.Count();
      std::string path = Store()->get_path(Row(c.row)).to_string();
      g_signal_emit_by_name(names->gobj(), "edited", path.c_str(), c.text);
      ASSERT_EQ(dlgs.Count(), before + 1) << c.row << " '" << c.text << "'";
      EXPECT_EQ(dlgs.KindOf(before), peers::RecordedDlg::ERROR);
      EXPECT_EQ(dlgs.TextOf(before), c.shown);
      EXPECT_TRUE(Row(c.row)) << "the row keeps its name";
   }
}

/* A store that only counts what the list asks of it. */
class CountingStore : public ui::favouritesTypes::BaseStore {
public:
   static Glib::RefPtr<CountingStore> create(ui::Host *host) { return Glib::RefPtr<CountingStore>(new CountingStore(host)); }
   void ScheduleCommit() override { commits++; }
   Gtk::TreeIter Add(const Glib::RefPtr<ui::favouritesTypes::Record> &record, const Gtk::TreeIter &parent)
   {
      // An invalid parent means the top level. The row and its record are then linked both ways:
      // the column leads to the record, and SetIter() lets the test get from a record back to its
      // row.
      Gtk::TreeIter row = parent ? append(parent->children()) : append();
      (*row)[columns.record] = record;
      record->SetIter(row);
      return row;
   }
   int commits = 0;

private:
   explicit CountingStore(ui::Host *host) : BaseStore(host) {}
};

TEST_F(ListWorld, RestoringTheExpansionWritesNothing)
{
   using ui::favouritesTypes::FolderRecord;
   Glib::RefPtr<CountingStore> store = CountingStore::create(host.get());
   Glib::RefPtr<FolderRecord> open = FolderRecord::create("Open"), shut = FolderRecord::create("Shut"),
                              inner = FolderRecord::create("Inner");
   open->SetExpanded(true);
   // Both folders get a child, Inner and Leaf, because a tree view cannot expand a row that has
   // none.
   Gtk::TreeIter openRow = store->Add(open, Gtk::TreeIter());
   store->Add(inner, openRow);
   store->Add(FolderRecord::create("Leaf"), store->Add(shut, Gtk::TreeIter()));
   list->SetStore(store);
   EXPECT_TRUE(list->row_expanded(store->get_path(openRow)));
   EXPECT_FALSE(list->row_expanded(store->get_path(shut->GetIter())));

   // A reload with the user's folder shut meanwhile and the other open.
   list->collapse_row(store->get_path(openRow));
   list->expand_row(store->get_path(shut->GetIter()), false);
   // Here the list acts for the user: one collapse and one expand, each written to its record and
   // each asking for one commit.
   ASSERT_EQ(store->commits, 2);
   EXPECT_FALSE(open->IsExpanded());
   EXPECT_TRUE(shut->IsExpanded());
   // The records are now set against what the view shows, as if a reload had brought other values.
   // On the reloaded signal the list must follow the records: Open is expanded and Shut is
   // collapsed.
   open->SetExpanded(true);
   shut->SetExpanded(false);
   store->reloaded.emit();
   EXPECT_TRUE(list->row_expanded(store->get_path(openRow)));
   EXPECT_FALSE(list->row_expanded(store->get_path(shut->GetIter())));
   // The restore itself expands one row and collapses another. If the list took these for the
   // user's doing, the count would go beyond 2.
   EXPECT_EQ(store->commits, 2) << "the restore asks for no commit";
   EXPECT_TRUE(open->IsExpanded());
   EXPECT_FALSE(shut->IsExpanded());
   EXPECT_FALSE(inner->IsExpanded());
   list->SetStore(Glib::RefPtr<ui::favouritesTypes::BaseStore>());
}

} // namespace
