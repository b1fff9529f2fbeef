/*
 * The local file chooser made by a host for the dialog factory: its cancel,
 * close and accept answers, an answer that keeps it open, the filters it
 * offers and selects, its misuse; and the file entry that opens it: the
 * folder and proposed name it starts with, a single browser, and what an
 * answer does to the text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "guiWorld.h"
#include "lui/fileEntry.h"

namespace {

using guiworld::GuiWorld;

struct ChooserAnswer {
   int answers = 0;
   bool cancelled = false;
   std::string fileName;
   int result = cui::Dlg::CLOSE;
   bool sensitiveDuring = true;
};

struct FileChooserTest : GuiWorld {
   peers::TempDir dir;
   std::string file;

   void SetUp() override
   {
      GuiWorld::SetUp();
      if (!display) {
         return;
      }
      file = dir.path + "/disk.rydk";
      std::ofstream(file) << "x";
   }

   /* A chooser of the factory that records its answers into a. */
   lui::DlgFileBrowser *Open(ChooserAnswer &a, const std::vector<cui::DlgFileBrowser::Filter> &filters = {},
                             int selected = -1)
   {
      cui::DlgFileBrowser *b = mgr->NewFileBrowser(host.get(), "Choose a disk", dir.path, "", filters, selected);
      lui::DlgFileBrowser *chooser = dynamic_cast<lui::DlgFileBrowser *>(b);
      EXPECT_NE(nullptr, chooser);
      b->answered.connect([b, chooser, &a] {
         a.answers++;
         a.cancelled = b->IsCancelled();
         a.fileName = a.cancelled ? "" : b->GetFileName();
         a.sensitiveDuring = chooser->is_sensitive();
         return a.result;
      });
      return chooser;
   }
};

TEST_F(FileChooserTest, CancelCloseAndAcceptAnswers)
{
   const struct {
      const char *how;
      bool cancelled;
   } cases[] = {{"cancel", true}, {"close", true}, {"accept", false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.how);
      ChooserAnswer a;
      lui::DlgFileBrowser *chooser = Open(a);
      ASSERT_EQ(1, mgr->GetDlgCount());
      ASSERT_TRUE(uitest::PumpUntil([&] { return chooser->is_visible(); }));
      EXPECT_EQ("Choose a disk", chooser->get_title());
      EXPECT_EQ(parent->gobj(), gtk_window_get_transient_for(chooser->Gtk::Window::gobj()));
      if (std::string(c.how) == "cancel") {
         Click(*chooser, Gtk::RESPONSE_CANCEL);
      } else if (std::string(c.how) == "close") {
         dlgtest::SendDeleteTo(GTK_WIDGET(chooser->Gtk::Window::gobj()));
      } else {
         ASSERT_TRUE(SelectFile(*chooser, file));
         uitest::Screenshot(GTK_WIDGET(chooser->Gtk::Window::gobj()), "fileChooser");
         Click(*chooser, Gtk::RESPONSE_ACCEPT);
      }
      EXPECT_EQ(1, a.answers);
      EXPECT_EQ(c.cancelled, a.cancelled);
      EXPECT_EQ(c.cancelled ? "" : file, a.fileName);
      EXPECT_FALSE(a.sensitiveDuring);
      EXPECT_EQ(0, mgr->GetDlgCount());   // the handler's CLOSE deleted it
   }
}

TEST_F(FileChooserTest, AnAnswerThatKeepsItOpenLeavesItUsable)
{
   ChooserAnswer a;
   a.result = cui::Dlg::STAY_OPEN;
   lui::DlgFileBrowser *chooser = Open(a);
   ASSERT_TRUE(SelectFile(*chooser, file));
   Click(*chooser, Gtk::RESPONSE_ACCEPT);
   EXPECT_EQ(1, a.answers);
   EXPECT_FALSE(a.cancelled);
   EXPECT_TRUE(chooser->is_sensitive());
   EXPECT_EQ(1, mgr->GetDlgCount());

   // The next response is a new answer, with the flag written again.
   a.result = cui::Dlg::CLOSE;
   Click(*chooser, Gtk::RESPONSE_CANCEL);
   EXPECT_EQ(2, a.answers);
   EXPECT_TRUE(a.cancelled);
   EXPECT_EQ(0, mgr->GetDlgCount());
}

/* The chooser's filters by name, in order, and the selected one's name. */
std::vector<std::string> ChooserFilterNames(lui::DlgFileBrowser &chooser, std::string &selected)
{
   std::vector<std::string> names;
   for (const Gtk::FileFilter *f : chooser.list_filters()) {
      names.push_back(f->get_name());
   }
   const Gtk::FileFilter *s = chooser.get_filter();
   selected = s != nullptr ? s->get_name() : "";
   return names;
}

TEST_F(FileChooserTest, AllFilesFirstAndTheSelectedFilter)
{
   const std::vector<cui::DlgFileBrowser::Filter> filters = {
      cui::filter::VMs, {"Disks and images", {"*.rydk", "*.iso"}}};
   const std::vector<std::string> names = {"All Files", "Virtual Machines (*.ryx)", "Disks and images"};
   const struct {
      int index;
      const char *selected;
   } cases[] = {{-1, "All Files"}, {0, "Virtual Machines (*.ryx)"}, {1, "Disks and images"}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.index);
      ChooserAnswer a;
      lui::DlgFileBrowser *chooser = Open(a, filters, c.index);
      std::string selected;
      EXPECT_EQ(names, ChooserFilterNames(*chooser, selected));
      EXPECT_EQ(c.selected, selected);
      if (c.index == 1) {
         // All of a filter's patterns are offered.
         GtkFileFilterInfo info = {GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "x.iso", nullptr};
         EXPECT_TRUE(gtk_file_filter_filter(chooser->get_filter()->gobj(), &info));
         info.display_name = "x.ryx";
         EXPECT_FALSE(gtk_file_filter_filter(chooser->get_filter()->gobj(), &info));
      }
      Click(*chooser, Gtk::RESPONSE_CANCEL);
   }

   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(GuiHost()->NewFileBrowser("t", dir.path, "", filters, 2, Gtk::FILE_CHOOSER_ACTION_OPEN),
                "ASSERT .*lui/host");
}

/* A chooser of its own, without host or manager: what its misuse does. */
TEST(FileChooserDeathTest, MisuseEndsTheProgram)
{
   UITEST_REQUIRE_DISPLAY();
   GTEST_FLAG_SET(death_test_style, "fast");
   Bool core = Panic_GetCoreDumpOnPanic();
   Panic_SetCoreDumpOnPanic(FALSE);
   lui::DlgFileBrowser chooser("Misused", Gtk::FILE_CHOOSER_ACTION_OPEN);
   EXPECT_DEATH(chooser.IsCancelled(), "ASSERT .*dlgFileBrowser");
   EXPECT_DEATH(chooser.GetFileName(), "ASSERT .*dlgFileBrowser");
   EXPECT_DEATH(chooser.response(Gtk::RESPONSE_HELP), "NOT_IMPLEMENTED .*dlgFileBrowser");

   // Reading the name of a cancelled answer: owners test IsCancelled first.
   chooser.answered.connect([&chooser] {
      chooser.GetFileName();
      return int(cui::Dlg::STAY_OPEN);
   });
   EXPECT_DEATH(chooser.response(Gtk::RESPONSE_CANCEL), "ASSERT .*dlgFileBrowser");
   Panic_SetCoreDumpOnPanic(core);
}

struct FileEntryTest : FileChooserTest {
   std::unique_ptr<Gtk::Window> window;
   std::unique_ptr<lui::FileEntry> entry;
   int changes = 0;

   void Make(Gtk::FileChooserAction action)
   {
      entry.reset(new lui::FileEntry(host.get(), mgr.get(), "Browse for a disk", action));
      entry->signal_changed().connect([this] { changes++; });
      window.reset(new Gtk::Window);
      window->set_border_width(10);
      window->set_default_size(480, -1);
      window->add(*entry);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   }

   void TearDown() override
   {
      entry.reset();
      window.reset();
      FileChooserTest::TearDown();
   }

   lui::DlgFileBrowser *Browse()
   {
      gtk_button_clicked(GTK_BUTTON(entry->GetBrowseButton().gobj()));
      return dynamic_cast<lui::DlgFileBrowser *>(entry->GetBrowser());
   }

   /* The text of the chooser's name entry ("" when it shows none). */
   static std::string ProposedName(lui::DlgFileBrowser &chooser)
   {
      std::string name;
      uitest::ForEachWidget(GTK_WIDGET(chooser.Gtk::Window::gobj()), [&](GtkWidget *w) {
         if (GTK_IS_ENTRY(w) && GTK_WIDGET_VISIBLE(w) && name.empty()) {
            name = gtk_entry_get_text(GTK_ENTRY(w));
         }
      });
      return name;
   }
};

TEST_F(FileEntryTest, FolderAndProposedNameFromTheText)
{
   mkdir((dir.path + "/sub").c_str(), 0755);
   const struct {
      Gtk::FileChooserAction action;
      std::string text;
      std::string folder;
      std::string name;
   } cases[] = {
      {Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER, dir.path + "/sub/disk.img", dir.path + "/sub", "disk"},
      // A text the path syntax rejects, and one without a folder part: the default folder.
      {Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER, "", dir.path, ""},
      {Gtk::FILE_CHOOSER_ACTION_SAVE, "vm.ryx", dir.path, "vm"},
      // A relative folder is below the default one; an open chooser proposes no name.
      {Gtk::FILE_CHOOSER_ACTION_OPEN, "sub/vm.ryx", dir.path + "/sub", ""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      Make(c.action);
      entry->SetDefaultFolder(dir.path);
      entry->SetText(c.text);
      lui::DlgFileBrowser *chooser = Browse();
      ASSERT_NE(nullptr, chooser);
      EXPECT_EQ(c.action, chooser->Gtk::FileChooser::get_action());
      EXPECT_EQ("Browse for a disk", chooser->get_title());
      // The chooser looks at the folder before it goes there.
      EXPECT_TRUE(uitest::PumpUntil([&] { return chooser->get_current_folder() == c.folder; }))
         << chooser->get_current_folder();
      if (c.action != Gtk::FILE_CHOOSER_ACTION_OPEN) {
         EXPECT_EQ(c.name, ProposedName(*chooser));
      }
      Click(*chooser, Gtk::RESPONSE_CANCEL);
      EXPECT_EQ(nullptr, entry->GetBrowser());
   }
}

TEST_F(FileEntryTest, OneBrowserAtATimeAndWhatItsAnswerDoes)
{
   Make(Gtk::FILE_CHOOSER_ACTION_OPEN);
   entry->SetDefaultFolder(dir.path);
   entry->SetFilters({cui::filter::Disks}, 0);
   entry->SetText("/old/path.rydk");
   EXPECT_EQ(1, changes);   // SetText goes through the entry's change
   changes = 0;

   lui::DlgFileBrowser *chooser = Browse();
   ASSERT_NE(nullptr, chooser);
   EXPECT_EQ(chooser, Browse());   // raised, not opened again
   EXPECT_EQ(1, mgr->GetDlgCount());
   std::string selected;
   ChooserFilterNames(*chooser, selected);
   EXPECT_EQ(cui::Localize(cui::filter::Disks.name.c_str()), selected);

   Click(*chooser, Gtk::RESPONSE_CANCEL);
   EXPECT_EQ("/old/path.rydk", entry->GetText());
   EXPECT_EQ(0, changes);
   EXPECT_EQ(0, mgr->GetDlgCount());

   // The next click opens a new browser; accepting puts its file into the entry.
   chooser = Browse();
   ASSERT_NE(nullptr, chooser);
   ASSERT_TRUE(SelectFile(*chooser, file));
   Click(*chooser, Gtk::RESPONSE_ACCEPT);
   EXPECT_EQ(file, entry->GetText());
   EXPECT_EQ(2, changes);   // the entry's change, then once more
   EXPECT_EQ(0, mgr->GetDlgCount());
   EXPECT_EQ(nullptr, entry->GetBrowser());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "fileEntry");
}

TEST_F(FileEntryTest, AnEntryGoneBeforeItsBrowserAnswersIsLeftAlone)
{
   Make(Gtk::FILE_CHOOSER_ACTION_OPEN);
   entry->SetDefaultFolder(dir.path);
   lui::DlgFileBrowser *chooser = Browse();
   ASSERT_NE(nullptr, chooser);
   entry.reset();
   EXPECT_EQ(1, mgr->GetDlgCount());
   Click(*chooser, Gtk::RESPONSE_CANCEL);
   EXPECT_EQ(0, mgr->GetDlgCount());
}

} // namespace
