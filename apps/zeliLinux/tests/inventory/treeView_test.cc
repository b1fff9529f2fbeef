/*
 * The base of the console's list views on the test display: the row
 * events that presses, keys and the toolkit's activation make, the slow
 * click that renames and what cancels it, and edits of a name that end
 * on a row no longer there.
 */
#include <gdk/gdkkeysyms.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../../lib/view/tests/uiTest.h"
#include "zeliLinux/inventory/treeView.h"

namespace {

const int kDoubleClickMs = 25;   // the rename timer's interval: kept short, the test waits it out

// Gives the text that the expected lists are written in. A value outside the five named events
// reads "?", so it fails a comparison instead of passing for another event.
const char *EventName(ui::TreeView::RowEvent e)
{
   switch (e) {
   case ui::TreeView::ROW_NONE: return "NONE";
   case ui::TreeView::ROW_ACTIVATE: return "ACTIVATE";
   case ui::TreeView::ROW_SELECT: return "SELECT";
   case ui::TreeView::ROW_RENAME: return "RENAME";
   case ui::TreeView::ROW_POPUP: return "POPUP";
   }
   return "?";
}

/* Two rows, a name column and a size column; every row event recorded as "EVENT row button". */
class RecordingTree : public ui::TreeView {
public:
   // The order of the add calls fixes the model's column numbers: name is 0, size is 1. Both must
   // be added before the store is created from cols, so cols stands before store.
   struct Cols : Gtk::TreeModelColumnRecord {
      Gtk::TreeModelColumn<Glib::ustring> name, size;
      Cols() { add(name), add(size); }
   } cols;
   Glib::RefPtr<Gtk::ListStore> store;
   Gtk::TreeViewColumn nameColumn{"Name"}, sizeColumn{"Size"};
   Gtk::CellRendererText nameRenderer, sizeRenderer;
   std::vector<std::string> events, entered;
   std::set<RowEvent> consumed;   // the events OnRowEvent answers true

   RecordingTree()
   {
      store = Gtk::ListStore::create(cols);
      for (const char *n : {"alpha", "beta"}) {
         Gtk::TreeRow row = *store->append();
         row[cols.name] = n;
         row[cols.size] = "1 GB";
      }
      set_model(store);
      nameColumn.pack_start(nameRenderer, true);
      nameColumn.add_attribute(nameRenderer.property_text(), cols.name);
      nameColumn.set_min_width(120);
      sizeColumn.pack_start(sizeRenderer, true);
      sizeColumn.add_attribute(sizeRenderer.property_text(), cols.size);
      append_column(nameColumn);
      append_column(sizeColumn);
      SetNameColumn(&nameColumn, &nameRenderer);
   }

   // An iterator that points at no row gives "-", which keeps "no row" apart from a row in the
   // expected texts: F2 with nothing selected is recorded as "RENAME - 0".
   std::string NameOf(const Gtk::TreeIter &row)
   {
      if (!row) {
         return "-";
      }
      Glib::ustring name = (*row)[cols.name];
      return name;
   }
   // Looks the row up by its present position, not by identity: after a move or an erase the same
   // i can name another row. i must be below the number of rows.
   Gtk::TreeIter Row(int i) { return store->children()[i]; }

protected:
   // Records first and answers afterwards, so an event is seen whether or not the case consumes
   // it. A press is recorded with its button, as in "SELECT beta 1"; keys and the toolkit's
   // activation are recorded with button 0.
   bool OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32, guint button) override
   {
      events.push_back(std::string(EventName(event)) + " " + NameOf(row) + " " + std::to_string(button));
      return consumed.count(event) != 0;
   }
   // The model is left as it was, so the part before "=" is the row's old name: entering gamma on
   // beta gives "beta=gamma".
   void OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text) override
   {
      entered.push_back(NameOf(row) + "=" + std::string(text));
   }
};

struct TreeWorld : ::testing::Test {
   std::unique_ptr<Gtk::Window> window;
   // Owned by the window through Gtk::manage, so the pointer is good until TearDown resets the
   // window.
   RecordingTree *tree = nullptr;
   // Stays 0 until SetUp has read the setting, which tells TearDown whether there is a value to
   // put back.
   int savedDoubleClick = 0;
   int toolkitSelects = 0;   // the default handling's "select-cursor-row"
   guint32 clock = 100000;   // event times: the presses of one double click 10 ms apart, others far apart

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
      // The setting belongs to the whole process, so the old value is kept for TearDown to restore
      // for later tests.
      savedDoubleClick = settings->property_gtk_double_click_time();
      settings->property_gtk_double_click_time() = kDoubleClickMs;
      window.reset(new Gtk::Window);
      window->set_default_size(300, 200);
      tree = Gtk::manage(new RecordingTree);
      window->add(*tree);
      // The lambda captures nothing, so that + can turn it into a plain C function pointer; the
      // counter reaches it as the signal's user data. It counts and returns FALSE, leaving the key
      // to the default handling.
      g_signal_connect(tree->gobj(), "select-cursor-row",
                       G_CALLBACK(+[](GtkTreeView *, gboolean, gpointer counter) -> gboolean {
                          ++*static_cast<int *>(counter);
                          return FALSE;
                       }),
                       &toolkitSelects);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
      Focus();
      ASSERT_TRUE(tree->has_focus());
      uitest::Drain();
   }
   /*
    * No window manager gives the window the keyboard: tell it, as the X
    * server would.  Again before each press: another test's window on the
    * shared display can take the focus away meanwhile.
    */
   void Focus()
   {
      // Without this a second focus-in would be sent to a view that already has the focus.
      if (tree->has_focus()) {
         return;
      }
      GdkEvent *in = gdk_event_new(GDK_FOCUS_CHANGE);
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
      // without it the window would lose a reference it still needs.
      in->focus_change.window = GDK_WINDOW(g_object_ref(GTK_WIDGET(window->gobj())->window));
      in->focus_change.in = TRUE;
      gtk_widget_event(GTK_WIDGET(window->gobj()), in);
      gdk_event_free(in);
      // The view has the focus when its window has the keyboard and the view is the window's focus
      // widget. The event above provides the first, this call the second.
      tree->grab_focus();
   }
   void TearDown() override
   {
      window.reset();
      if (savedDoubleClick > 0) {
         Gtk::Settings::get_default()->property_gtk_double_click_time() = savedDoubleClick;
      }
   }

   /* Presses of button at the middle of a cell (row -1: below the rows), as the X server sends them. */
   void Press(int row, Gtk::TreeViewColumn *column, guint button, std::vector<GdkEventType> types)
   {
      // The default point is for row -1: inside the 200 pixel high window, but well below its two
      // rows.
      int x = 10, y = 180;
      if (row >= 0) {
         Gdk::Rectangle cell;
         tree->get_cell_area(Gtk::TreeModel::Path(std::to_string(row)), *column, cell);
         x = cell.get_x() + cell.get_width() / 2;
         y = cell.get_y() + cell.get_height() / 2;
      }
      // get_cell_area answers in coordinates of the bin window, the one the rows are drawn in, so
      // the event must name that window for x and y to fit.
      GdkWindow *bin = tree->get_bin_window()->gobj();
      Focus();
      // The jump is far longer than the double click time, so two calls never make one double
      // click. From 100000, a double click has its first press at 110005, the release at 110010
      // and the second press at 110015: 10 ms between presses, under the 25 ms set.
      clock += 10000;
      for (GdkEventType type : types) {
         clock += 5;
         GdkEvent *ev = gdk_event_new(type);
         ev->button.window = GDK_WINDOW(g_object_ref(bin));
         ev->button.x = x;
         ev->button.y = y;
         ev->button.button = button;
         ev->button.time = clock;
         ev->button.device = gdk_device_get_core_pointer();
         gtk_widget_event(GTK_WIDGET(tree->gobj()), ev);
         gdk_event_free(ev);
      }
   }
   void Click(int row, Gtk::TreeViewColumn *column, guint button = 1)
   {
      Press(row, column, button, {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE});
   }
   void DoubleClick(int row, Gtk::TreeViewColumn *column)
   {
      // GDK sends the second press as an ordinary press first and then again as GDK_2BUTTON_PRESS.
      // That is why the cases expect two SELECT events before the ACTIVATE.
      Press(row, column, 1,
            {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE});
   }
   /* A key pressed while the view has the focus. */
   void Key(guint keyval, guint state = 0)
   {
      Focus();
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
         GdkEvent *ev = uitest::NewKeyEvent(GTK_WIDGET(window->gobj())->window, type, keyval, state);
         gtk_widget_event(GTK_WIDGET(tree->gobj()), ev);
         gdk_event_free(ev);
      }
   }
   /* The events so far, once n have come and one more rename interval has passed. */
   std::vector<std::string> EventsAfter(size_t n)
   {
      // Stops waiting after 2 seconds even if fewer than n events came; the caller's comparison
      // then shows what is absent. The second pump has a condition that is never true, so it runs
      // its full 50 ms and lets an unwanted late rename show up.
      uitest::PumpUntil([&] { return tree->events.size() >= n; }, 2000);
      uitest::PumpUntil([] { return false; }, 2 * kDoubleClickMs);
      return tree->events;
   }
   // get_selected works for a single selection, so this must not be called once a test has
   // switched to SELECTION_MULTIPLE.
   std::string Selected() { return tree->NameOf(tree->get_selection()->get_selected()); }
};

TEST_F(TreeWorld, PressesAndKeysMakeRowEvents)
{
   using RE = ui::TreeView::RowEvent;
   // The button in the expected text tells where an event came from. In the double click left to
   // the toolkit, "ACTIVATE beta 1" is the press itself; as it is not consumed, the toolkit
   // activates the row, and on the name column that arrives as "RENAME beta 0". Off the name
   // column the same activation arrives as "ACTIVATE beta 0".
   const struct {
      const char *what;
      bool alphaSelected;
      std::set<RE> consumed;
      std::function<void(TreeWorld &)> act;
      std::vector<std::string> events;
      const char *selectedAfter;
   } cases[] = {
      {"single click on a row not selected: selected by the default handling, no rename", false, {},
       [](TreeWorld &w) { w.Click(1, &w.tree->nameColumn); }, {"SELECT beta 1"}, "beta"},
      {"slow second click on the selected row's name renames after an interval", true, {},
       [](TreeWorld &w) { w.Click(0, &w.tree->nameColumn); }, {"SELECT alpha 1", "RENAME alpha 1"}, "alpha"},
      {"a click on the selected row off its name", true, {},
       [](TreeWorld &w) { w.Click(0, &w.tree->sizeColumn); }, {"SELECT alpha 1"}, "alpha"},
      {"double click on the selected row's name: its presses cancel the rename", true, {ui::TreeView::ROW_ACTIVATE},
       [](TreeWorld &w) { w.DoubleClick(0, &w.tree->nameColumn); },
       {"SELECT alpha 1", "SELECT alpha 1", "ACTIVATE alpha 1"}, "alpha"},
      {"double click left to the toolkit: its activation on the name column renames", false, {},
       [](TreeWorld &w) { w.DoubleClick(1, &w.tree->nameColumn); },
       {"SELECT beta 1", "SELECT beta 1", "ACTIVATE beta 1", "RENAME beta 0"}, "beta"},
      {"the toolkit's activation off the name column", false, {},
       [](TreeWorld &w) { w.tree->row_activated(Gtk::TreeModel::Path("1"), w.tree->sizeColumn); },
       {"ACTIVATE beta 0"}, "-"},
      {"right click on empty space", true, {}, [](TreeWorld &w) { w.Click(-1, &w.tree->nameColumn, 3); },
       {"POPUP - 3"}, "alpha"},
      {"middle click on a row", false, {ui::TreeView::ROW_NONE},
       [](TreeWorld &w) { w.Click(0, &w.tree->nameColumn, 2); }, {"NONE alpha 2"}, "-"},
      {"Return", true, {ui::TreeView::ROW_ACTIVATE}, [](TreeWorld &w) { w.Key(GDK_Return); },
       {"ACTIVATE alpha 0"}, "alpha"},
      {"space, consumed even when not handled", true, {}, [](TreeWorld &w) { w.Key(GDK_space); },
       {"SELECT alpha 0"}, "alpha"},
      {"F2", true, {ui::TreeView::ROW_RENAME}, [](TreeWorld &w) { w.Key(GDK_F2); }, {"RENAME alpha 0"}, "alpha"},
      {"F2 with nothing selected", false, {ui::TreeView::ROW_RENAME}, [](TreeWorld &w) { w.Key(GDK_F2); },
       {"RENAME - 0"}, "-"},
      {"Menu", true, {ui::TreeView::ROW_POPUP}, [](TreeWorld &w) { w.Key(GDK_Menu); }, {"POPUP alpha 0"}, "alpha"},
      {"Shift+F10", true, {ui::TreeView::ROW_POPUP}, [](TreeWorld &w) { w.Key(GDK_F10, GDK_SHIFT_MASK); },
       {"POPUP alpha 0"}, "alpha"},
      {"F10 alone", true, {ui::TreeView::ROW_NONE}, [](TreeWorld &w) { w.Key(GDK_F10); }, {"NONE alpha 0"},
       "alpha"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      tree->get_selection()->unselect_all();
      if (c.alphaSelected) {
         tree->get_selection()->select(tree->Row(0));
      }
      // Cleared after the selection is prepared, so that the list holds what act caused.
      tree->events.clear();
      tree->consumed = c.consumed;
      toolkitSelects = 0;
      c.act(*this);
      // Comes before the look at the selection and also waits out the rename timer; a rename still
      // pending here would land in the next case, which uses the same tree.
      EXPECT_EQ(EventsAfter(c.events.size()), c.events);
      EXPECT_EQ(Selected(), c.selectedAfter);
      EXPECT_EQ(toolkitSelects, 0) << "no key reached the default handling";
   }
}

TEST_F(TreeWorld, TheRenameTimerIsCancelledByADragAndByAnEmptySelection)
{
   // A click on the name starts the rename timer if the row was selected before the press, so the
   // selection has to come first.
   tree->get_selection()->select(tree->Row(0));
   Click(0, &tree->nameColumn);
   GdkDragContext *context = gdk_drag_context_new();
   g_signal_emit_by_name(tree->gobj(), "drag-begin", context);
   g_object_unref(context);
   // The SELECT is already recorded, so the wait is just the extra 50 ms in which a rename that
   // was not cancelled would come.
   EXPECT_EQ(EventsAfter(1), (std::vector<std::string>{"SELECT alpha 1"}));

   tree->events.clear();
   // Alpha is still selected from the part above, so this click starts the timer again; the
   // selection is then emptied before the interval is over.
   Click(0, &tree->nameColumn);
   tree->get_selection()->unselect_all();
   EXPECT_EQ(EventsAfter(1), (std::vector<std::string>{"SELECT alpha 1"}));

   // The row moved while the timer ran: the rename follows it.
   tree->events.clear();
   tree->get_selection()->select(tree->Row(1));
   Click(1, &tree->nameColumn);
   // Puts beta before alpha. Position 1 now holds alpha, so a timer that remembered the position
   // would report "RENAME alpha 1" instead of beta.
   tree->store->move(tree->Row(1), tree->Row(0));
   EXPECT_EQ(EventsAfter(2), (std::vector<std::string>{"SELECT beta 1", "RENAME beta 1"}));

   // The row went while another stayed selected: the rename still comes once, for no row.
   tree->events.clear();
   tree->get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
   tree->get_selection()->select_all();
   // Consuming the SELECT keeps the default handling from reducing the selection to the clicked
   // row. Beta thus stays selected when alpha goes; otherwise the erase would empty the selection,
   // which cancels the rename as shown above.
   tree->consumed = {ui::TreeView::ROW_SELECT};
   // The move above left the order beta, alpha, so row 1 is alpha here.
   Click(1, &tree->nameColumn);
   tree->store->erase(tree->Row(1));
   EXPECT_EQ(EventsAfter(2), (std::vector<std::string>{"SELECT alpha 1", "RENAME - 1"}));
}

TEST_F(TreeWorld, AnEditEndingOnARowNoLongerThereNamesNothing)
{
   // Starts the edit as a rename would; the "edited" signal is then emitted by hand with a path
   // and a text, in place of typing. With two rows, path "7" matches none.
   tree->EditRowName(tree->Row(1));
   EXPECT_TRUE(tree->nameRenderer.property_editable().get_value());
   // The model was rebuilt during the edit: its path names no row now.
   g_signal_emit_by_name(tree->nameRenderer.gobj(), "edited", "7", "gamma");
   EXPECT_TRUE(tree->entered.empty());
   EXPECT_FALSE(tree->nameRenderer.property_editable().get_value()) << "the name is not editable by a click";

   // The edit that named nothing must not stand in the way of the next one: the same row is edited
   // again, this time ending on a valid path.
   tree->EditRowName(tree->Row(1));
   g_signal_emit_by_name(tree->nameRenderer.gobj(), "edited", "1", "gamma");
   EXPECT_EQ(tree->entered, (std::vector<std::string>{"beta=gamma"}));
   EXPECT_FALSE(tree->nameRenderer.property_editable().get_value());
}

/* As when a new folder is named while the name of another is still being edited. */
TEST_F(TreeWorld, ARenameStartedDuringAnotherEditStarts)
{
   std::vector<std::string> started;
   // The signal comes when the renderer really opens its editor, so the list shows which edits
   // began and not just which were asked for.
   tree->nameRenderer.signal_editing_started().connect(
      [&](Gtk::CellEditable *, const Glib::ustring &path) { started.push_back(path); });
   tree->EditRowName(tree->Row(0));
   // Row 0's editor is still open here. Its end makes the name not editable again, and that must
   // not undo the start of row 1's edit: both paths are expected, and the renderer must still be
   // editable afterwards.
   tree->EditRowName(tree->Row(1));
   EXPECT_EQ(started, (std::vector<std::string>{"0", "1"}));
   EXPECT_TRUE(tree->nameRenderer.property_editable().get_value());
   g_signal_emit_by_name(tree->nameRenderer.gobj(), "edited", "1", "gamma");
   // A single entry: the interrupted edit of alpha entered no name.
   EXPECT_EQ(tree->entered, (std::vector<std::string>{"beta=gamma"}));
}

} // namespace
