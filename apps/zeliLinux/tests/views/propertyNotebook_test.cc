/*
 * The property notebook: rows that name their pages from the start and
 * follow their own page's changes, the selection after removals, a page
 * whose model cannot be read, and the full and compact forms.
 */
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/propertyNotebook.h"

namespace {

// A page whose title, icon and delay are plain fields. A test plays a model change by writing a
// field and then emitting `changed` itself; writing the field alone tells the notebook nothing.
struct NotebookTestPage : lui::property::Page {
   // The page shows itself and its label here because a GTK notebook does not switch to a child
   // that is hidden, and the tests read the current page back.
   NotebookTestPage(const std::string &name, const char *stock, int delay) : name(name), stock(stock), delay(delay)
   {
      Gtk::Label *l = Gtk::manage(new Gtk::Label("Page of " + name));
      l->show();
      pack_start(*l);
      show();
   }
   Glib::ustring GetTitle() override
   {
      // Stands for a model that cannot be read. The error leaves through the notebook's own call,
      // so the notebook has to catch it for the tests to go on.
      if (unreadable) {
         throw cui::Error("The team is gone");
      }
      return name;
   }
   Gtk::StockID GetIcon() override { return Gtk::StockID(stock); }

   std::string name;
   // Kept as a bare pointer, so the text has to outlive the page; the tests pass string literals.
   const char *stock;
   int delay;
   bool unreadable = false;
};

/* A start-up style notebook: one column of its own, filled from the page. */
struct StartupNotebook : ui::property::Notebook {
   // Extends the base's column record, so one record describes the whole store. The delay column
   // has to be added before a store is created from the record, as the store takes its column
   // types from it at that moment.
   struct Columns : ui::property::Notebook::Columns {
      Columns() { add(colDelay); }
      Gtk::TreeModelColumn<Glib::ustring> colDelay;
   };

   StartupNotebook(bool resizable, const Glib::RefPtr<Gtk::SizeGroup> &group)
      : Notebook(nullptr, resizable, "team_startup.htm", group)
   {
      // The store is set in the body and not through the base constructor, because `own` is a
      // member of this class and does not exist until the base has been built.
      SetStore(Gtk::ListStore::create(own), "Virtual Machines");
   }

   // Fills the column the base knows nothing of. It finds the page through the row's colPage, so
   // that cell has to be set before this runs, and the pages added have to be NotebookTestPage
   // objects, since the cast result is used directly.
   void UpdateRow(const Gtk::TreeRow &row) override
   {
      NotebookTestPage *page = dynamic_cast<NotebookTestPage *>(static_cast<lui::property::Page *>(row[own.colPage]));
      row[own.colDelay] = std::to_string(page->delay) + " s";
      updates.push_back(page->name);
   }

   /* Each row as "name|stock|delay". */
   std::vector<std::string> Rows()
   {
      std::vector<std::string> out;
      for (const Gtk::TreeRow &row : store->children()) {
         // A row's cell is a proxy object, so each one is converted to a string before it is
         // joined. A first page named Mail gives "Mail|gtk-network|10 s".
         out.push_back(Glib::ustring(row[own.colName]) + "|" + Glib::ustring(row[own.colStockId]) + "|" +
                       Glib::ustring(row[own.colDelay]));
      }
      return out;
   }
   /* The selected row's name, "" for none. */
   std::string Selected()
   {
      Gtk::TreeIter it = pageList.get_selection()->get_selected();
      return it ? std::string(Glib::ustring((*it)[own.colName])) : "";
   }
   std::string CurrentPageName()
   {
      // GTK gives -1 for a notebook without pages, which becomes "" here, the same answer
      // Selected() gives when no row is selected.
      int n = pageBook.get_current_page();
      NotebookTestPage *p = n >= 0 ? dynamic_cast<NotebookTestPage *>(pageBook.get_nth_page(n)) : nullptr;
      return p != nullptr ? p->name : "";
   }

   Columns own;
   // The page names in the order UpdateRow saw them. Tests clear it first to see just the
   // refreshes that the next signal causes.
   std::vector<std::string> updates;
};

// The window owns the notebook and the notebook owns its managed pages, so `book` and `pages` are
// borrowed pointers. After a page is removed, its entry in `pages` must not be used again.
struct ZeliPropertyNotebook : ::testing::Test {
   std::unique_ptr<Gtk::Window> window;
   StartupNotebook *book = nullptr;
   std::vector<NotebookTestPage *> pages;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      window.reset(new Gtk::Window);
      window->set_default_size(560, 300);
      book = Gtk::manage(new StartupNotebook(false, Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL)));
      book->show();
      window->add(*book);
   }

   // Adds three pages with delays of 10, 20 and 30 seconds and selects the one at index
   // `selected`. It expects AddPage to return 0, 1 and 2, so the notebook has to be empty when
   // this is called.
   void Add(const char *const (&names)[3], int selected)
   {
      static const char *const stocks[] = {"gtk-network", "gtk-harddisk", "gtk-cdrom"};
      for (int i = 0; i < 3; i++) {
         pages.push_back(Gtk::manage(new NotebookTestPage(names[i], stocks[i], 10 * (i + 1))));
         EXPECT_EQ(book->AddPage(*pages.back(), i == selected), i);
      }
   }
};

TEST_F(ZeliPropertyNotebook, RowsNameTheirPagesAtOnceAndFollowOnlyTheirOwnPage)
{
   const char *const names[3] = {"Mail", "Web", "Database"};
   Add(names, 1);
   EXPECT_EQ(book->GetTopic(), "team_startup.htm");
   EXPECT_EQ(book->Rows(), (std::vector<std::string>{"Mail|gtk-network|10 s", "Web|gtk-harddisk|20 s",
                                                      "Database|gtk-cdrom|30 s"}));
   EXPECT_EQ(book->Selected(), "Web") << "only the page added with select is selected";
   EXPECT_EQ(book->CurrentPageName(), "Web");
   uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-property-notebook");

   // Adding the pages has already logged their names, so the log is emptied before the change
   // under test.
   book->updates.clear();
   pages[2]->name = "Archive";
   pages[2]->stock = "gtk-floppy";
   pages[2]->delay = 45;
   pages[2]->changed.emit();
   // Comparing the whole log shows two things: the other two rows were left alone, and the changed
   // page was refreshed once, with its new name already in place.
   EXPECT_EQ(book->updates, std::vector<std::string>{"Archive"});
   EXPECT_EQ(book->Rows(), (std::vector<std::string>{"Mail|gtk-network|10 s", "Web|gtk-harddisk|20 s",
                                                      "Archive|gtk-floppy|45 s"}));

   // Choosing a row shows its page.
   book->GetPageList().get_selection()->select(Gtk::TreePath("0"));
   EXPECT_EQ(book->CurrentPageName(), "Mail");

   // The list neither scrolls sideways nor resizes its column; the help part names the topic.
   Gtk::PolicyType h, v;
   book->GetScroller().get_policy(h, v);
   EXPECT_EQ(h, Gtk::POLICY_NEVER);
   EXPECT_EQ(v, Gtk::POLICY_AUTOMATIC);
   EXPECT_FALSE(book->GetPageList().get_column(0)->get_resizable());
   EXPECT_FALSE(book->GetButtonBox().is_visible()) << "the subclass fills and shows the button row";
   // Reads the topic through the Help base, as code that knows just that part of the notebook
   // would.
   ui::property::Help *help = book;
   EXPECT_EQ(help->GetTopic(), "team_startup.htm");
}

TEST_F(ZeliPropertyNotebook, RemovingMovesTheSelectionToTheNextRowElseThePrevious)
{
   // The last case removes a row that is not selected: Mail is selected and Database goes, yet the
   // selection moves to Web, the neighbour of the removed row, and does not stay on Mail.
   const struct {
      const char *what;
      int selected;   // before the removal
      int removed;
      const char *then;   // the selected page after it
      std::vector<std::string> left;
   } cases[] = {
      {"the first", 0, 0, "Web", {"Web", "Database"}},
      {"a middle one", 1, 1, "Database", {"Mail", "Database"}},
      {"the last", 2, 2, "Web", {"Mail", "Web"}},
      {"another than the selected", 0, 2, "Web", {"Mail", "Web"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const char *const names[3] = {"Mail", "Web", "Database"};
      // The pages of the round before were removed from the notebook, so their pointers are
      // dropped before Add appends new ones and `pages[c.removed]` counts from 0 again.
      pages.clear();
      Add(names, c.selected);
      book->RemovePage(*pages[c.removed]);
      std::vector<std::string> left;
      for (const std::string &r : book->Rows()) {
         left.push_back(r.substr(0, r.find('|')));
      }
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(book->Selected(), c.then);
      EXPECT_EQ(book->CurrentPageName(), c.then);
      EXPECT_EQ(book->GetPageBook().get_n_pages(), 2);
      // Emptying the notebook gives the next round the empty start that Add needs, and also covers
      // removal of the last page, where there is no neighbour to select.
      while (book->GetPageBook().get_n_pages() > 0) {
         book->RemovePage(*dynamic_cast<lui::property::Page *>(book->GetPageBook().get_nth_page(0)));
      }
      EXPECT_TRUE(book->Rows().empty());
      EXPECT_EQ(book->Selected(), "");
      EXPECT_EQ(book->GetPageBook().get_current_page(), -1);
   }

   // A page without a row leaves the notebook only; a removed page that lives on is not followed.
   NotebookTestPage *kept = new NotebookTestPage("Kept", "gtk-add", 1);
   const char *const names[3] = {"Mail", "Web", "Database"};
   pages.clear();
   Add(names, 0);
   book->RemovePage(*pages[0]);
   // Appending straight to the page book goes round AddPage, so this page gets no row: the book
   // then holds 3 pages against 2 rows.
   book->GetPageBook().append_page(*kept);
   ASSERT_EQ(book->GetPageBook().get_n_pages(), 3);
   book->RemovePage(*kept);
   EXPECT_EQ(book->GetPageBook().get_n_pages(), 2);
   EXPECT_EQ(book->Rows().size(), 2u);
   book->updates.clear();
   // The page was made without manage, so it outlives its removal and can still emit. An empty log
   // shows that its signal no longer reaches the notebook.
   kept->changed.emit();
   EXPECT_TRUE(book->updates.empty());
   delete kept;
}

TEST_F(ZeliPropertyNotebook, APageTheModelCannotNameReadsUnknownAndTheDialogGoesOn)
{
   peers::LogCapture log;
   const char *const names[3] = {"Mail", "Web", "Database"};
   Add(names, 0);
   pages[1]->unreadable = true;
   pages[1]->delay = 5;
   pages[1]->changed.emit();
   // Only the name falls back to "Unknown"; the delay set along with the failure still arrives in
   // the row, so one unreadable value does not stop the rest of the refresh.
   EXPECT_EQ(book->Rows()[1], "Unknown|gtk-harddisk|5 s");
   EXPECT_EQ(log.Count("PropertyNotebook: Failed to read a page's name: The team is gone"), 1);

   NotebookTestPage *late = Gtk::manage(new NotebookTestPage("Late", "gtk-add", 7));
   late->unreadable = true;
   // The same failure during AddPage: the page still gets its row, the fourth, and is still
   // selected.
   book->AddPage(*late, true);
   EXPECT_EQ(book->Rows()[3], "Unknown|gtk-add|7 s");
   EXPECT_EQ(book->CurrentPageName(), "Late");
   late->unreadable = false;
   // "Unknown" is not final: the next change signal reads the title again.
   late->changed.emit();
   EXPECT_EQ(book->Rows()[3], "Late|gtk-add|7 s");
}

TEST_F(ZeliPropertyNotebook, TheCompactFormIsTheListAloneAtTheFullWidth)
{
   const char *const names[3] = {"Segment A", "Segment B", "Segment C"};
   Add(names, 0);
   uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   // Taken after the window is shown, because a widget has no real allocation before that.
   int full = book->get_allocation().get_width();
   EXPECT_LT(book->GetListBox().get_allocation().get_width(), full / 2);
   EXPECT_TRUE(book->GetPageBook().is_mapped());

   book->SetCompact(true);
   // GTK lays widgets out later, from its event loop, so the pending work has to run before the
   // new widths are read.
   uitest::Drain();
   EXPECT_FALSE(book->GetPageBook().is_visible());
   EXPECT_EQ(book->GetListBox().get_allocation().get_width(), full);
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-property-notebook-compact");

   book->SetCompact(false);
   uitest::Drain();
   EXPECT_TRUE(book->GetPageBook().is_mapped());
   EXPECT_LT(book->GetListBox().get_allocation().get_width(), full / 2);
}

TEST(ZeliPropertyNotebooks, OneSizeGroupLinesUpTheirListsAndAResizableListScrollsSideways)
{
   UITEST_REQUIRE_DISPLAY();
   Glib::RefPtr<Gtk::SizeGroup> group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
   Gtk::Window window;
   Gtk::VBox box(false, 10);
   // Both notebooks get the same group. Without it the longer page name would ask for a wider list
   // in the second one, and the widths compared below would differ.
   StartupNotebook narrow(false, group), wide(true, group);
   narrow.AddPage(*Gtk::manage(new NotebookTestPage("A", "gtk-add", 1)), true);
   wide.AddPage(*Gtk::manage(new NotebookTestPage("A much longer page name", "gtk-add", 1)), true);
   box.pack_start(narrow);
   box.pack_start(wide);
   window.add(box);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   EXPECT_EQ(narrow.GetListBox().get_allocation().get_width(), wide.GetListBox().get_allocation().get_width());
   Gtk::PolicyType h, v;
   wide.GetScroller().get_policy(h, v);
   EXPECT_EQ(h, Gtk::POLICY_AUTOMATIC);
   EXPECT_TRUE(wide.GetPageList().get_column(0)->get_resizable());
}

} // namespace
