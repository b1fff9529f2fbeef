/*
 * The disk pages on the test display, in a wizard of the six pages alone
 * over a new VM's editable on the scripted server's first host (hard
 * disks /dev/hda and /dev/sdb, its disk commands answered by the util
 * owners): the bus labels, the partition rows and their toggles, the
 * partition query's error, the file name typed and browsed for, and a
 * screenshot of each page.
 */

#include "zeliLinux/tests/diskPageTest.h"
#include "zeliLinux/tests/wizard/wizardViewTest.h"
#include "cui/vmEditableTarn.h"
#include "lui/dlgFileBrowser.h"
#include "zeliLinux/wizard/disk.h"
#include "zeliLinux/wizard/page.h"

namespace {

using DiskModel = cui::wizard::Disk;

/* The disk pages in custom mode as a wizard of their own. */
class DiskPagesTestWizard : public ui::wizard::Disk {
public:
   // Points at the fixture's own flag, which must outlive the wizard, because the destructor
   // writes through it.
   bool *gone;

   // The model class is named here although it is no direct base: it is a virtual base, so the
   // most derived class has to construct it. Both bases are given the same editable.
   DiskPagesTestWizard(cui::VMEditable *editable, bool *goneFlag)
      : cui::wizard::Disk(editable), ui::wizard::Disk(editable, "@&!*@*@(t.disk)New Disk"), gone(goneFlag)
   {
      // Called from the body, when both bases are complete and virtual calls already reach the
      // overrides of this class, LoadDefaults among them.
      Init();
   }
   ~DiskPagesTestWizard() override { *gone = true; }

   // Jumps straight to a page by its index, without the presses of Next that would lead there.
   void Show(int index) { ShowPage(GetPage(index)); }

protected:
   void LoadDefaults() override
   {
      // Six null entries, one for each disk page. CreatePages is given the vector before Start
      // begins the walk at the source page.
      std::vector<cui::wizard::Page *> pages(6);
      CreatePages(pages);
      SetCustom(true);
      Start(pages, PAGE_SOURCE);
   }
};

// The fixture owns the host and the editable, but holds the wizard by a plain pointer, since the
// wizard can also be deleted outside the fixture. The gone flag tells the two cases apart.
struct DiskWizardPages : diskpagetest::DiskPageWorld {
   std::unique_ptr<cui::Host> host;
   std::unique_ptr<cui::VMEditableCreate> editable;
   DiskPagesTestWizard *w = nullptr;
   bool gone = false;

   void SetUp() override
   {
      DiskPageWorld::SetUp();
      // A skip or a fatal failure in the base SetUp returns from that function only, so it has to
      // be tested again here before a host is made.
      if (IsSkipped() || HasFatalFailure()) {
         return;
      }
      zelitest::UseBuildPixmaps();
      host = NewHost();
      editable.reset(new cui::VMEditableCreate(host.get()));
   }
   void TearDown() override
   {
      // A wizard that is already destroyed has set the flag, and deleting it again would be a
      // double free.
      if (w != nullptr && !gone) {
         delete w;
      }
      uitest::Drain();
      // Taken down in the reverse order of making: the wizard was built on the editable and the
      // editable on the host, so each goes before what it points to.
      editable.reset();
      host.reset();
      DiskPageWorld::TearDown();
   }

   // The partition query goes out without its page being visited, so a test that wants other
   // answers from the host scripts them before calling this.
   void Open()
   {
      w = new DiskPagesTestWizard(editable.get(), &gone);
      wizardviewtest::Show(*w);
   }
   /*
    * The wizard and its chooser gone while the folders the test made are
    * still there: a chooser whose folder is removed under it reports that
    * in a dialog of its own, which nobody would close.
    */
   void Close()
   {
      if (w != nullptr && !gone) {
         delete w;
      }
      // Cleared so that TearDown finds nothing left to delete.
      w = nullptr;
      uitest::Drain();
      for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
         EXPECT_EQ(dynamic_cast<lui::DlgFileBrowser *>(t), nullptr) << "a chooser outlived its wizard";
      }
   }
   GtkWidget *Window() { return GTK_WIDGET(w->gobj()); }
   GtkWidget *Find(const char *name) { return wizardviewtest::Find(*w, name); }
   template <typename T>
   T *Widget(const char *name)
   {
      // The cast gives null if the widget of that name is of another type, so T has to match what
      // the page made.
      return dynamic_cast<T *>(Glib::wrap(Find(name)));
   }
   std::string Label(const char *button) { return Widget<Gtk::Button>(button)->get_label(); }
   // Reads the widget's own visible flag. It says nothing about its parents, so a widget on a page
   // that is not current can still count as shown.
   bool Shown(const char *name) { return GTK_WIDGET_VISIBLE(Find(name)); }
   /* The first label below a widget, as it reads on the screen. */
   std::string TextIn(const char *name)
   {
      std::string text;
      // Labels with no text are passed over: the first one that is not empty fills the string, and
      // the later ones leave it alone.
      uitest::ForEachWidget(Find(name), [&text](GtkWidget *c) {
         if (text.empty() && GTK_IS_LABEL(c)) {
            text = gtk_label_get_text(GTK_LABEL(c));
         }
      });
      return text;
   }
   /* The physical-disk path to the partitions page, its first query answered. */
   void ToPartitions()
   {
      // Next leads from the source page to the device page, where the partitions button sends the
      // following Next to the partition list instead of past it.
      Widget<Gtk::RadioButton>("diskPhysicalButton")->set_active(true);
      Widget<Gtk::Button>("wizardNext")->clicked();
      Widget<Gtk::RadioButton>("diskPartitionsButton")->set_active(true);
      // The rows come from the host's answer, so Next is pressed only once they have arrived. A
      // failed assertion here ends this helper, not the test that called it.
      ASSERT_TRUE(PumpUntil([this] { return !w->GetPartitions().empty(); }));
      Widget<Gtk::Button>("wizardNext")->clicked();
      ASSERT_TRUE(PumpUntil([this] { return w->GetCurrentPage() == w->GetPage(DiskModel::PAGE_PARTITIONS); }));
   }
   // A plain copy of one line of the list, so that whole lists can be compared with one
   // expectation.
   struct Row {
      bool use;
      std::string name, fileSystem, capacity;
      bool operator==(const Row &o) const
      {
         return use == o.use && name == o.name && fileSystem == o.fileSystem && capacity == o.capacity;
      }
   };
   std::vector<Row> Rows()
   {
      std::vector<Row> rows;
      Gtk::TreeView *view = Widget<Gtk::TreeView>("diskPartitionView");
      for (const Gtk::TreeRow &r : view->get_model()->children()) {
         Row row;
         // The model's columns are read by number: 1 is the tick, 2 the name, 3 the file system
         // and 4 the capacity. The variable's type must match the column's.
         r.get_value(1, row.use);
         Glib::ustring s;
         r.get_value(2, s);
         row.name = s;
         r.get_value(3, s);
         row.fileSystem = s;
         r.get_value(4, s);
         row.capacity = s;
         rows.push_back(row);
      }
      return rows;
   }
};

// The test library finds this by argument-dependent lookup, so it must stay in the namespace of
// Row. It makes a failed comparison print the fields instead of raw bytes.
void PrintTo(const DiskWizardPages::Row &r, std::ostream *os)
{
   *os << "{" << r.use << ", " << r.name << ", " << r.fileSystem << ", " << r.capacity << "}";
}

TEST(DiskWizardFormatSize, BytesKilobytesMegabytesGigabytes)
{
   // Each pair sits on a unit's border. Below a gigabyte the division drops the remainder, so 1536
   // bytes read 1KB and 1048575 read 1023KB. From there one decimal is kept: 1610612736 /
   // 1073741824 gives 1.5GB. The largest value shows that nothing overflows: 2^64 / 2^30 is
   // 17179869184.
   const struct {
      uint64_t bytes;
      const char *text;
   } cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1KB"},
      {1536, "1KB"},
      {1048575, "1023KB"},
      {1048576, "1MB"},
      {1073741823, "1023MB"},
      {1073741824, "1.0GB"},
      {1610612736, "1.5GB"},
      {3221225472ull, "3.0GB"},
      {UINT64_MAX, "17179869184.0GB"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ui::wizard::Disk::FormatSize(c.bytes), c.text) << c.bytes;
   }
}

TEST_F(DiskWizardPages, TheBusLabelsFollowTheRecommendationWhicheverIsSelected)
{
   Open();
   // All four pairings of recommended and selected bus: the label text depends on the first alone,
   // the active button on the second alone.
   const struct {
      int recommended, selected;
      const char *ide, *scsi;
   } cases[] = {
      {DiskModel::BUS_SCSI, DiskModel::BUS_SCSI, "_IDE", "_SCSI (Recommended)"},
      {DiskModel::BUS_IDE, DiskModel::BUS_SCSI, "_IDE (Recommended)", "_SCSI"},
      {DiskModel::BUS_IDE, DiskModel::BUS_IDE, "_IDE (Recommended)", "_SCSI"},
      {DiskModel::BUS_SCSI, DiskModel::BUS_IDE, "_IDE", "_SCSI (Recommended)"},
   };
   for (const auto &c : cases) {
      w->SetRecommendedBus(static_cast<DiskModel::Bus>(c.recommended));
      w->SetBus(static_cast<DiskModel::Bus>(c.selected));
      EXPECT_EQ(Label("diskIdeButton"), c.ide) << c.recommended << c.selected;
      EXPECT_EQ(Label("diskScsiButton"), c.scsi) << c.recommended << c.selected;
      EXPECT_EQ(Widget<Gtk::RadioButton>("diskIdeButton")->get_active(), c.selected == DiskModel::BUS_IDE);
   }
   // And back: the button chosen sets the model's bus.
   Widget<Gtk::RadioButton>("diskScsiButton")->set_active(true);
   // The last case left IDE selected, so this press is a real change and not a repeat of the
   // current state.
   EXPECT_EQ(w->GetBus(), DiskModel::BUS_SCSI);
}

TEST_F(DiskWizardPages, PartitionRowsShowTheHostsListAndTheirTogglesSelect)
{
   Open();
   ToPartitions();
   EXPECT_EQ(w->GetDevice(), "/dev/sdb") << "the first host disk, the host's order reversed";
   EXPECT_EQ(TextIn("diskDeviceLabel"), "Device: /dev/sdb");
   EXPECT_TRUE(Shown("diskPartitionScroller"));
   EXPECT_FALSE(Shown("diskPartitionError"));
   EXPECT_EQ(Rows(), (std::vector<Row>{{true, "Partition 1", "Linux", "1.0GB"},
                                       {true, "Partition 2", "Linux swap", "512MB"},
                                       {false, "Partition 3", "NTFS", "2.0GB"}}));

   // Ticking the third and clearing the first two: the model's entries follow, and Next needs one.
   Gtk::TreeView *view = Widget<Gtk::TreeView>("diskPartitionView");
   // The tick is the first renderer in the first view column. The test emits its signal directly,
   // in place of a mouse click.
   std::vector<Gtk::CellRenderer *> cells = view->get_column(0)->get_cell_renderers();
   Gtk::CellRendererToggle *toggle = dynamic_cast<Gtk::CellRendererToggle *>(cells.at(0));
   ASSERT_NE(toggle, nullptr);
   // The argument is the row's tree path as text. Starting from on, on, off, the three signals
   // give on, on, on, then off, on, on, then off, off, on.
   for (const char *path : {"2", "0", "1"}) {
      g_signal_emit_by_name(toggle->gobj(), "toggled", path);
   }
   std::vector<bool> flags;
   for (const cui::Host::Partition &p : w->GetPartitions()) {
      flags.push_back(p.accessible);
   }
   EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
   std::vector<Row> rows = Rows();
   // Asserted rather than expected, because the lines below index into the rows.
   ASSERT_EQ(rows.size(), 3u);
   EXPECT_EQ(rows[0].use, false);
   EXPECT_EQ(rows[2].use, true);
   uitest::Screenshot(Window(), "disk-wizard-partitions");
   // The third row was the only one still ticked, so this leaves none and Next has to stay on the
   // page.
   g_signal_emit_by_name(toggle->gobj(), "toggled", "2");
   Widget<Gtk::Button>("wizardNext")->clicked();
   EXPECT_EQ(w->GetCurrentPage(), w->GetPage(DiskModel::PAGE_PARTITIONS)) << "no partition ticked";
}

TEST_F(DiskWizardPages, PartitionRowsSortByTheirNumber)
{
   peers::ValueList parts;
   std::vector<std::string> expected;
   // Eleven partitions are enough to tell the orders apart: sorted as text, 10 and 11 would come
   // between 1 and 2.
   for (int i = 1; i <= 11; i++) {
      std::string el = "partition/#" + std::to_string(i) + "/";
      parts.insert(parts.end(), {{el + "accessible/", "1"}, {el + "start/", std::to_string(i * 2048)},
                                 {el + "size/", "1048576"}, {el + "type/", "Linux"}});
      expected.push_back("Partition " + std::to_string(i));
   }
   server->ScriptCommands(std::string(vmtest::kHost1) + "util/disk/cmd/", peers::Script().Done(parts));
   Open();
   ToPartitions();
   std::vector<std::string> names;
   for (const Row &r : Rows()) {
      names.push_back(r.name);
   }
   EXPECT_EQ(names, expected) << "Partition 2 before Partition 10";
}

TEST_F(DiskWizardPages, APartitionQueryErrorShowsMarkupCharactersLiterally)
{
   Open();
   ToPartitions();
   Gtk::ComboBoxEntry *selector = Widget<Gtk::ComboBoxEntry>("diskDeviceSelector");
   // An unclosed tag and a bare ampersand are not valid Pango markup, so the label can show this
   // name only if it is escaped or set as plain text.
   selector->get_entry()->set_text("<b>disk&1");
   // Checked before the main loop runs again: the rows must go in the same call that changes the
   // device, not when the host answers.
   EXPECT_TRUE(Rows().empty()) << "no row may point into the list the new device emptied";
   ASSERT_TRUE(PumpUntil([this] { return Shown("diskPartitionError"); }));
   EXPECT_FALSE(Shown("diskPartitionScroller"));
   EXPECT_EQ(TextIn("diskPartitionError"),
             "Failed to load partitions for device <b>disk&1: Cannot open the disk '<b>disk&1'");
   EXPECT_FALSE(w->GetPage(DiskModel::PAGE_PARTITIONS)->CanGoForward());
   uitest::Screenshot(Window(), "disk-wizard-partitions-failed");
}

TEST_F(DiskWizardPages, AHostWithoutHardDisksLeavesTheDeviceListEmptyAndRefusesNext)
{
   const std::string host = vmtest::kHost1;
   // Both hard disks become floppies, and the change is pumped through before the wizard opens and
   // reads the list.
   server->SetAll({{host + "dev/#1/class", "floppy"}, {host + "dev/#3/class", "floppy"}});
   ASSERT_TRUE(server->PumpIdle());
   Open();
   Widget<Gtk::RadioButton>("diskPhysicalButton")->set_active(true);
   Widget<Gtk::Button>("wizardNext")->clicked();
   ASSERT_EQ(w->GetCurrentPage(), w->GetPage(DiskModel::PAGE_DEVICE));
   Gtk::ComboBoxEntry *selector = Widget<Gtk::ComboBoxEntry>("diskDeviceSelector");
   EXPECT_EQ(selector->get_model()->children().size(), 0u);
   EXPECT_EQ(selector->get_entry()->get_text(), "");
   Widget<Gtk::Button>("wizardNext")->clicked();
   EXPECT_EQ(w->GetCurrentPage(), w->GetPage(DiskModel::PAGE_DEVICE));
   // The message may stand in a window other than the wizard's, so the labels of all toplevels are
   // searched for part of its text.
   bool told = false;
   for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
      uitest::ForEachWidget(GTK_WIDGET(t->gobj()), [&told](GtkWidget *c) {
         told = told || (GTK_IS_LABEL(c) && std::string(gtk_label_get_text(GTK_LABEL(c))).find(
                                                "You must specify a disk device to continue") != std::string::npos);
      });
   }
   EXPECT_TRUE(told);
}

TEST_F(DiskWizardPages, ATypedFileNameReachesTheModelWithoutLeavingTheEntry)
{
   Open();
   w->Show(DiskModel::PAGE_FILE);
   Gtk::Entry *entry = Widget<Gtk::Entry>("diskFileEntry");
   entry->grab_focus();
   // Emptied first, so that a name already proposed cannot make the page look complete.
   entry->set_text("");
   EXPECT_FALSE(w->GetPage(DiskModel::PAGE_FILE)->CanGoForward());
   entry->set_text("/vm/Web/Data.rydk");
   EXPECT_EQ(w->GetFileName(), "/vm/Web/Data.rydk");
   EXPECT_TRUE(w->GetPage(DiskModel::PAGE_FILE)->CanGoForward());
   // Leaving the entry keeps the same name; the model's own change shows in the entry.
   GdkEvent *out = gdk_event_new(GDK_FOCUS_CHANGE);
   // Freeing the event drops a reference to its window, so it is given one of its own. Without it
   // the entry's window would lose a reference it still needs.
   out->focus_change.window = GDK_WINDOW(g_object_ref(entry->get_window()->gobj()));
   out->focus_change.send_event = TRUE;
   out->focus_change.in = FALSE;
   gtk_widget_send_focus_change(GTK_WIDGET(entry->gobj()), out);
   gdk_event_free(out);
   EXPECT_EQ(w->GetFileName(), "/vm/Web/Data.rydk");
   w->SetFileName("Other.rydk");
   EXPECT_EQ(entry->get_text(), "Other.rydk");
}

TEST_F(DiskWizardPages, BrowsePresentsOneChooserTitledBySource)
{
   Open();
   w->Show(DiskModel::PAGE_FILE);
   const struct {
      int source;
      const char *title, *frame;
      Gtk::FileChooserAction action;
   } cases[] = {
      {DiskModel::SOURCE_NEW, "Browse for Virtual Disk File", "Disk File", Gtk::FILE_CHOOSER_ACTION_SAVE},
      {DiskModel::SOURCE_EXISTING, "Browse for Existing Virtual Disk", "Existing Disk File",
       Gtk::FILE_CHOOSER_ACTION_OPEN},
      {DiskModel::SOURCE_PHYSICAL, "Browse for Raw Disk File", "Disk File", Gtk::FILE_CHOOSER_ACTION_SAVE},
   };
   peers::TempDir dir;
   for (const auto &c : cases) {
      w->SetSource(static_cast<DiskModel::Source>(c.source));
      EXPECT_EQ(TextIn("diskFileFrame"), c.frame);
      Widget<Gtk::Button>("diskBrowseButton")->clicked();
      Widget<Gtk::Button>("diskBrowseButton")->clicked();
      std::vector<lui::DlgFileBrowser *> choosers;
      for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
         if (auto *b = dynamic_cast<lui::DlgFileBrowser *>(t)) {
            choosers.push_back(b);
         }
      }
      ASSERT_EQ(choosers.size(), 1u) << "the second press presents the first chooser";
      lui::DlgFileBrowser *chooser = choosers[0];
      EXPECT_TRUE(chooser->is_visible());
      EXPECT_EQ(chooser->get_title(), c.title);
      EXPECT_EQ(chooser->Gtk::FileChooser::get_action(), c.action);
      EXPECT_EQ(chooser->get_filter()->get_name(), "Virtual Disks (*.rydk)");
      EXPECT_EQ(chooser->list_filters().size(), 2u);
      if (c.source == DiskModel::SOURCE_NEW) {
         uitest::Screenshot(GTK_WIDGET(chooser->gobj()), "disk-wizard-browse");
         // The chosen name goes to the model and the entry.
         std::string chosen = dir.path + "/Chosen.rydk";
         chooser->set_current_folder(dir.path);
         chooser->set_current_name("Chosen.rydk");
         // The chooser takes the folder as it loads it, and refuses to answer before.
         ASSERT_TRUE(uitest::PumpUntil([&] { return chooser->get_filename() == chosen; }));
         // It answers once it has looked the name up on the disk.
         chooser->response(Gtk::RESPONSE_ACCEPT);
         EXPECT_TRUE(uitest::PumpUntil([this] { return !w->GetFileName().empty(); }));
         EXPECT_EQ(w->GetFileName(), chosen);
         EXPECT_EQ(Widget<Gtk::Entry>("diskFileEntry")->get_text(), chosen);
      } else {
         // Read after the source has changed and the chooser is up, so the comparison below sees
         // only what the cancel does.
         std::string before = w->GetFileName();
         chooser->response(Gtk::RESPONSE_CANCEL);
         EXPECT_EQ(w->GetFileName(), before);
      }
      // Lets the answered chooser go before the next case, which expects to find exactly one.
      uitest::Drain();
   }
   // The temporary folder is destroyed at the end of this body, before TearDown runs, so the
   // wizard has to go here.
   Close();
}

TEST_F(DiskWizardPages, BrowseStartsARelativeNameInItsFolderBesideTheConfiguration)
{
   peers::TempDir dir;
   // The folder must exist on the disk, since the chooser can only open a real one.
   ASSERT_EQ(mkdir((dir.path + "/disks").c_str(), 0700), 0);
   Open();
   // The host cannot split the path here: no proposal overwrites the name, and its command ends.
   server->ScriptCommands("/host2/#1/util/file/cmd/", peers::Script().Error(-1, "Cannot split the path"));
   // A relative disk name is taken from the configuration file's folder: with Web.ryx in the
   // temporary folder, disks/Data.rydk leads to its disks folder.
   editable->SetConfigPath(dir.path + "/Web.ryx");
   w->SetFileName("disks/Data.rydk");
   w->Show(DiskModel::PAGE_FILE);
   Widget<Gtk::Button>("diskBrowseButton")->clicked();
   lui::DlgFileBrowser *chooser = nullptr;
   for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
      chooser = chooser != nullptr ? chooser : dynamic_cast<lui::DlgFileBrowser *>(t);
   }
   ASSERT_NE(chooser, nullptr);
   // The chooser loads its folder from the main loop, so the answer is waited for.
   EXPECT_TRUE(uitest::PumpUntil([&] { return chooser->get_current_folder() == dir.path + "/disks"; }))
      << chooser->get_current_folder();
   Close();
}

TEST_F(DiskWizardPages, EachPageLaidOut)
{
   Open();
   w->SetCapacity(8.0);
   // Both roads through the pages, by the buttons, so that each shows its own button row.
   const struct {
      int page;
      const char *name;
      std::vector<const char *> shown;
      // The step after the page: the name of a button to press, "physical" for the turn back to
      // the second road, or empty at the end.
      const char *then;
   } cases[] = {
      {DiskModel::PAGE_SOURCE, "disk-wizard-source", {"diskNewButton", "diskExistingButton", "diskPhysicalButton"}, "wizardNext"},
      {DiskModel::PAGE_BUS, "disk-wizard-bus", {"diskIdeButton", "diskScsiButton"}, "wizardNext"},
      {DiskModel::PAGE_CAPACITY, "disk-wizard-capacity", {"diskCapacitySpin", "diskAllocateCheck", "diskSplitCheck"}, "wizardNext"},
      {DiskModel::PAGE_FILE, "disk-wizard-file", {"diskDescriptionLabel", "diskFileEntry", "diskBrowseButton", "wizardFinish"}, "physical"},
      {DiskModel::PAGE_DEVICE, "disk-wizard-device", {"diskDeviceWarning", "diskDeviceSelector", "diskPartitionsButton"}, "wizardNext"},
      {DiskModel::PAGE_PARTITIONS, "disk-wizard-partitions-page", {"diskDeviceLabel", "diskPartitionScroller"}, ""},
   };
   // The partition rows are the host's answer.
   ASSERT_TRUE(PumpUntil([this] { return !w->GetPartitions().empty(); }));
   for (const auto &c : cases) {
      if (c.page == DiskModel::PAGE_FILE) {
         // The file page needs a name before the wizard can finish from it.
         Widget<Gtk::Entry>("diskFileEntry")->set_text("Web.rydk");
      }
      ASSERT_EQ(w->GetCurrentPage(), w->GetPage(c.page)) << c.name;
      uitest::Drain();
      GtkWidget *window = Window();
      for (const char *name : c.shown) {
         GtkWidget *widget = Find(name);
         ASSERT_NE(widget, nullptr);
         EXPECT_TRUE(GTK_WIDGET_MAPPED(widget)) << name;
         // Inside the window, not cut off at its edges.
         int x = 0, y = 0;
         // The widget's corner in the window's coordinates. With the widget's size added, its
         // right and bottom edges must still fall inside: at x 12 and 300 wide, the window has to
         // be at least 312 wide.
         gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
         EXPECT_GE(x, 0) << name;
         EXPECT_LE(x + widget->allocation.width, window->allocation.width) << name;
         EXPECT_LE(y + widget->allocation.height, window->allocation.height) << name;
      }
      uitest::Screenshot(window, c.name);
      if (std::string(c.then) == "physical") {
         // The choice of a physical disk is on the source page, so the walk goes back there by the
         // Back button first.
         while (w->GetCurrentPage() != w->GetPage(DiskModel::PAGE_SOURCE)) {
            Widget<Gtk::Button>("wizardBack")->clicked();
         }
         Widget<Gtk::RadioButton>("diskPhysicalButton")->set_active(true);
         // Set before its page is reached, so that Next on the device page then leads to the
         // partitions.
         Widget<Gtk::RadioButton>("diskPartitionsButton")->set_active(true);
         Widget<Gtk::Button>("wizardNext")->clicked();
      } else if (*c.then != '\0') {
         Widget<Gtk::Button>(c.then)->clicked();
      }
   }
}

} // namespace
