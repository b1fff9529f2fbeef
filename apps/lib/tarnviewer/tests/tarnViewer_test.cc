/*
 * The Tarn tree viewer on a small database of its own: rows and their
 * texts as other contexts and the viewer itself change the tree, the
 * value choices of a selected row, the jump along a cross reference, the
 * transaction buttons and the two logs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "tarnviewer/tarnViewer.h"
#include "view/tests/uiTest.h"

namespace {

// The null entry ends the list. The order matters to the tests as well: selecting /t/mode/ has to
// offer "fast" and then "slow", and "fast" is also the default given in the schema row.
const char *const kModeTags[] = {"fast", "slow", nullptr};

/*
 * /t/ name (string, default "none"), note (string, no default), flag
 * (bool), mode (enum), items/# /label, pick (one-of: alpha/x, beta/y),
 * ref (a reference to an items element).
 */
void DeclareSchema(TarnDb *db)
{
   // Each row names the parent path with its closing slash and the key below it, parents before
   // children. So {"/t/items/#/", "label"} declares the label of the array's elements, of which
   // /t/items/#1/label/ is one instance.
   struct Row {
      const char *path;
      const char *key;
      TarnDeclType type;
      const char *dflt;
   } rows[] = {
      {"/", "t", TARN_TYPE_NONE, nullptr},
      {"/t/", "name", TARN_TYPE_STR, "none"},
      {"/t/", "note", TARN_TYPE_STR, nullptr},
      {"/t/", "flag", TARN_TYPE_BOOL, "0"},
      {"/t/", "mode", TARN_DECL_ENUM(kModeTags), "fast"},
      {"/t/", "items", TARN_TYPE_NONE, nullptr},
      {"/t/items/", "#", TARN_TYPE_NONE, nullptr},
      {"/t/items/#/", "label", TARN_TYPE_STR, nullptr},
      {"/t/", "pick", TARN_TYPE_ONEOF, nullptr},
      {"/t/pick/", "alpha", TARN_TYPE_NONE, nullptr},
      {"/t/pick/alpha/", "x", TARN_TYPE_STR, "ax"},
      {"/t/pick/", "beta", TARN_TYPE_NONE, nullptr},
      {"/t/pick/beta/", "y", TARN_TYPE_STR, "by"},
   };
   for (const Row &r : rows) {
      // ASSERT_EQ returns from the enclosing function, so this helper has to stay void. The
      // streamed path and key tell which row was refused.
      ASSERT_EQ(_TarndeclTuple(db, r.path, r.key, 7, r.type, r.dflt), 0) << r.path << r.key;
   }
   // The pattern "/t/items/#/" makes the value of /t/ref/ point at an element of the array, which
   // is why its choices turn out to be the existing elements, such as ../items/#1.
   ASSERT_EQ(_TarndeclXref(db, "/t/", "ref", 7, "/t/items/#/"), 0);
}

// Two contexts meet on one database: the writer's, through which tests make foreign changes, and
// the viewer's own. The changes reach the tree through the poll on the main loop, so a test has to
// pump before it looks. The pointers start as null so that TearDown can tell how far SetUp and
// Open got.
struct ViewerTest : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;
   GtkWidget *window = nullptr;
   GtkWidget *widget = nullptr;
   GtkWidget *notebook = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      DeclareSchema(db);
      ASSERT_EQ(Tarn_AllocCtx(db, &writer), 0);
      // Setting the label also brings the element #1 into being, the one array element every test
      // starts with. Tests that need #2 write it themselves.
      Write("/t/items/#1/label/", "first");
   }

   // Runs even when SetUp stopped early, hence the null checks. The order counts: destroying the
   // window takes the viewer and its context along, the pump lets leftover main loop work finish,
   // then the writer goes, and the database is released last, when no context is left on it.
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      peers::PumpMainIdle();
      if (writer != nullptr) {
         Tarn_FreeCtx(writer);
      }
      if (db != nullptr) {
         EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      }
   }

   /* The viewer in the shell's window, shown, then made active. */
   void Open(bool withNotebook = false)
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window), "TARN Viewer");
      gtk_window_set_default_size(GTK_WINDOW(window), 480, 540);
      // Without the flag a null pointer is passed, so no notebook is built and the member stays
      // null, which the packing below relies on.
      widget = TarnViewer_New(10, db, peers::GtkPoll(), withNotebook ? &notebook : nullptr);
      GtkWidget *box = gtk_vbox_new(FALSE, 10);
      gtk_container_set_border_width(GTK_CONTAINER(box), 10);
      gtk_box_pack_start(GTK_BOX(box), widget, TRUE, TRUE, 0);
      if (notebook != nullptr) {
         gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);
      }
      gtk_container_add(GTK_CONTAINER(window), box);
      uitest::ShowAndWait(window);
      // What a test wrote before Open comes in with this first fill; what it writes later has to
      // come through the change callback.
      TarnViewer_SetActive(widget, TRUE);
      uitest::Drain();
   }

   TarnViewer *V() { return TARN_VIEWER(widget); }
   GtkCTree *Tree() { return GTK_CTREE(V()->tree); }

   // Goes through the writer's context, so success means that Tarn took the value, not that the
   // tree shows it yet. Follow it with WaitText or PumpUntil when the viewer is already active.
   void Write(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(Tarn_Set(writer, path.c_str(), value.c_str()), 0) << path;
   }

   // The path must be spelled as the table's key, with both outer slashes: "/t/name" finds nothing
   // where "/t/name/" does. The record is freed with its tree row, so look it up again after
   // anything that may remove the row.
   TarnViewerNode *Row(const std::string &path)
   {
      return static_cast<TarnViewerNode *>(g_hash_table_lookup(V()->nodes, path.c_str()));
   }

   /* A row's text, "<none>" without a row. */
   std::string Text(const std::string &path)
   {
      TarnViewerNode *n = Row(path);
      if (n == nullptr) {
         return "<none>";
      }
      // The tree hands out a pointer to its own cell text, not a copy, so it is not freed here and
      // is copied into the returned string before the row can change.
      gchar *text = nullptr;
      EXPECT_TRUE(gtk_ctree_get_node_info(Tree(), n->node, &text, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr));
      return text != nullptr ? text : "";
   }

   // Looks the row up afresh on each try, so it also copes with a row that does not exist yet or
   // is replaced meanwhile. Wait for a text that differs from the present one; otherwise a match
   // says nothing about whether the change has arrived.
   bool WaitText(const std::string &path, const std::string &text)
   {
      return uitest::PumpUntil([&] { return Text(path) == text; });
   }

   /* Tree rows and node records, counted independently. */
   int CountRows()
   {
      // Walks the nodes themselves, with null standing for the whole tree, so rows under collapsed
      // parents count too. The C callback can't capture, so the counter travels through the data
      // pointer.
      int n = 0;
      gtk_ctree_pre_recursive(Tree(), nullptr, [](GtkCTree *, GtkCTreeNode *, gpointer d) {
         (*static_cast<int *>(d))++;
      }, &n);
      return n;
   }

   /*
    * The row selected as a click on its first column selects it.  The
    * click itself is not sent: the list takes a pointer grab for it, and
    * another client of the same display may hold the pointer.
    */
   void Click(const std::string &path)
   {
      TarnViewerNode *n = Row(path);
      ASSERT_NE(nullptr, n);
      // Opens the ancestors from the nearest up to the top level, since a row under a collapsed
      // parent can't be scrolled to. The row itself is left as it was.
      for (GtkCTreeRow *r = GTK_CTREE_ROW(n->node); r->parent != nullptr;
           r = GTK_CTREE_ROW(r->parent)) {
         gtk_ctree_expand(Tree(), r->parent);
      }
      gtk_ctree_node_moveto(Tree(), n->node, 0, 0.5, 0);
      uitest::Drain();
      g_signal_emit_by_name(Tree(), "tree-select-row", n->node, 0);
      uitest::Drain();
      GtkCList *clist = GTK_CLIST(Tree());
      // Checks that the selection lasted, because the viewer undoes selections while
      // suppressSelection is set. A tree's selection list holds the node pointers themselves.
      ASSERT_TRUE(clist->selection != nullptr && clist->selection->data == (gpointer)n->node)
         << path;
   }

   std::string Entry(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

   std::vector<std::string> Choices()
   {
      std::vector<std::string> out;
      // Reads the items of the combo's drop-down list, which is separate from its entry: /t/name/
      // has no choices although the entry shows "none".
      GList *items = GTK_LIST(GTK_COMBO(V()->valueCombo)->list)->children;
      for (GList *l = items; l != nullptr; l = l->next) {
         GtkWidget *label = GTK_BIN(l->data)->child;
         out.push_back(gtk_label_get_text(GTK_LABEL(label)));
      }
      return out;
   }

   void Press(const char *name)
   {
      // The search starts at the viewer, so it covers the viewer's own buttons and not the
      // notebook, which is packed beside it.
      GtkWidget *b = uitest::FindByName(widget, name);
      ASSERT_NE(nullptr, b) << name;
      gtk_button_clicked(GTK_BUTTON(b));
   }

   std::vector<std::string> ListRow(GtkWidget *list, int row)
   {
      std::vector<std::string> out;
      // The column count comes from the list, so one helper serves both logs: three cells for
      // "In", four for "Out". A cell without text reads as an empty string.
      for (int c = 0; c < GTK_CLIST(list)->columns; c++) {
         gchar *t = nullptr;
         gtk_clist_get_text(GTK_CLIST(list), row, c, &t);
         out.push_back(t != nullptr ? t : "");
      }
      return out;
   }
};

TEST_F(ViewerTest, FillsTheTreeWithTextsAndSelectsNothing)
{
   Open();
   struct {
      const char *path;
      const char *text;
   } cases[] = {
      {"/t/", "t"},
      {"/t/name/", "name - none"},   // schema default
      {"/t/note/", "note"},          // no value, no default
      {"/t/flag/", "flag - 0"},
      {"/t/mode/", "mode - fast"},
      {"/t/items/#1/", "#1"},
      {"/t/items/#1/label/", "label + first"},
      {"/t/items/#/label/", "label"},   // the schema's element template
      {"/t/pick/alpha/x/", "x"},        // no branch chosen yet
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.text, Text(c.path)) << c.path;
   }
   EXPECT_EQ((int)g_hash_table_size(V()->nodes), CountRows());
   // Filling and showing a tree can make it select a row by itself; neither that nor a path in the
   // entry may be left over.
   EXPECT_EQ(nullptr, GTK_CLIST(Tree())->selection);
   EXPECT_EQ("", Entry(V()->pathEntry));

   gtk_ctree_expand_recursive(Tree(), Row("/t/")->node);
   gtk_ctree_node_moveto(Tree(), Row("/t/")->node, 0, 0, 0);
   uitest::Screenshot(window, "TARN Viewer");

   // Going inactive has to empty the tree and the table together, since each record belongs to its
   // row.
   TarnViewer_SetActive(widget, FALSE);
   EXPECT_EQ(0, CountRows());
   EXPECT_EQ(0u, g_hash_table_size(V()->nodes));
}

TEST_F(ViewerTest, FollowsSetsAndUnsetsOfAnotherContext)
{
   Open();
   // Characters that mean something in markup must show up literally.
   Write("/t/name/", "<b>&");
   EXPECT_TRUE(WaitText("/t/name/", "name + <b>&"));

   // A new element's whole subtree comes in under the nearest row.
   Write("/t/items/#2/label/", "second");
   EXPECT_TRUE(WaitText("/t/items/#2/label/", "label + second"));
   TarnViewerNode *items = Row("/t/items/");
   ASSERT_NE(nullptr, items);
   // Comparing node pointers checks two things at once: the rows are direct children of items, and
   // the template "#" comes first, followed by the elements by number.
   std::vector<GtkCTreeNode *> order;
   for (GtkCTreeNode *c = GTK_CTREE_ROW(items->node)->children; c != nullptr;
        c = GTK_CTREE_ROW(c)->sibling) {
      order.push_back(c);
   }
   EXPECT_EQ((std::vector<GtkCTreeNode *>{Row("/t/items/#/")->node, Row("/t/items/#1/")->node,
                                          Row("/t/items/#2/")->node}),
             order);

   // An element's row goes; any other node keeps its row and shows its default.
   ASSERT_EQ(Tarn_Unset(writer, "/t/items/#1/"), 0);
   EXPECT_TRUE(uitest::PumpUntil([&] { return Row("/t/items/#1/") == nullptr; }));
   // The child's record must go with the element's row, or the table would keep a pointer to a
   // freed record.
   EXPECT_EQ(nullptr, Row("/t/items/#1/label/"));
   ASSERT_EQ(Tarn_Unset(writer, "/t/name/"), 0);
   EXPECT_TRUE(WaitText("/t/name/", "name - none"));
   EXPECT_EQ((int)g_hash_table_size(V()->nodes), CountRows());

   // Changes to an element that is gone by the time they arrive.
   Write("/t/items/#2/label/", "late");
   // The main loop does not run between the write and these two unsets, so the notice for "late"
   // is handled when the element no longer exists.
   ASSERT_EQ(Tarn_Unset(writer, "/t/items/#2/label/"), 0);
   ASSERT_EQ(Tarn_Unset(writer, "/t/items/#2/"), 0);
   EXPECT_TRUE(uitest::PumpUntil([&] { return Row("/t/items/#2/") == nullptr; }));
   Write("/t/items/#2/label/", "again");
   EXPECT_TRUE(WaitText("/t/items/#2/label/", "label + again"));

   // Unsetting a whole array leaves no rows of its old elements behind.
   ASSERT_EQ(Tarn_Unset(writer, "/t/items/"), 0);
   EXPECT_TRUE(uitest::PumpUntil([&] { return Row("/t/items/#2/") == nullptr; }));
   // The template row stems from the schema, not from data, so it outlives the unset of the array.
   EXPECT_NE(nullptr, Row("/t/items/#/"));
   EXPECT_EQ("items", Text("/t/items/"));
   EXPECT_EQ((int)g_hash_table_size(V()->nodes), CountRows());
}

TEST_F(ViewerTest, AChangedOneOfRedrawsItsBranches)
{
   Open();
   Write("/t/pick/", "beta");
   EXPECT_TRUE(WaitText("/t/pick/", "pick + beta"));
   // Neither x nor y was written. Their defaults appear or vanish with the chosen branch alone, so
   // a change of /t/pick/ has to redraw the rows below it as well.
   EXPECT_EQ("x", Text("/t/pick/alpha/x/"));
   EXPECT_EQ("y - by", Text("/t/pick/beta/y/"));
   Write("/t/pick/", "alpha");
   EXPECT_TRUE(WaitText("/t/pick/", "pick + alpha"));
   EXPECT_EQ("x - ax", Text("/t/pick/alpha/x/"));
   EXPECT_EQ("y", Text("/t/pick/beta/y/"));
}

TEST_F(ViewerTest, ASelectedRowOffersItsChoices)
{
   // A second element gives the reference two choices to list.
   Write("/t/items/#2/label/", "second");
   Open();
   struct {
      const char *path;
      std::vector<std::string> choices;
      const char *value;
      bool deref;
   } cases[] = {
      {"/t/flag/", {"0", "1"}, "0", false},
      {"/t/mode/", {"fast", "slow"}, "fast", false},
      {"/t/pick/", {"alpha", "beta"}, "", false},
      // Tarn keeps the reference relative to the node; the choices are written so.
      {"/t/ref/", {"../items/#1", "../items/#2"}, "", true},
      {"/t/name/", {}, "none", false},
   };
   // All cases share one viewer, so each click must also clear what the last one left: /t/name/
   // follows /t/ref/ and has to end with no choices and the dereference button off again.
   for (const auto &c : cases) {
      Click(c.path);
      EXPECT_EQ(c.path, Entry(V()->pathEntry));
      EXPECT_EQ(c.choices, Choices()) << c.path;
      EXPECT_EQ(c.value, Entry(V()->valueEntry)) << c.path;
      EXPECT_EQ(c.deref, (bool)GTK_WIDGET_IS_SENSITIVE(V()->derefButton)) << c.path;
   }
}

TEST_F(ViewerTest, DereferenceExpandsToTheTargetAndSelectsIt)
{
   Write("/t/items/#2/label/", "second");
   Write("/t/ref/", "../items/#2");
   Open();
   Click("/t/ref/");
   TarnViewerNode *target = Row("/t/items/#2/");
   ASSERT_NE(nullptr, target);
   // The click opened /t/ but not its child items, so the expansion found after the button press
   // is the jump's own work.
   EXPECT_FALSE(GTK_CTREE_ROW(Row("/t/items/")->node)->expanded);
   Press("TarnViewerDereference");
   EXPECT_TRUE(GTK_CTREE_ROW(Row("/t/items/")->node)->expanded);
   EXPECT_TRUE(GTK_CTREE_ROW(Row("/t/")->node)->expanded);
   GList *sel = GTK_CLIST(Tree())->selection;
   ASSERT_NE(nullptr, sel);
   EXPECT_EQ((GtkCTreeNode *)sel->data, target->node);
   EXPECT_EQ("/t/items/#2/", Entry(V()->pathEntry));
   EXPECT_NE(GTK_VISIBILITY_NONE, gtk_ctree_node_is_visible(Tree(), target->node));

   // A reference to nothing the tree shows changes nothing.
   Write("/t/ref/", "/t/items/#9");
   // The reference comes back with a closing slash that was not written, so the awaited text has
   // to include it.
   EXPECT_TRUE(WaitText("/t/ref/", "ref + /t/items/#9/"));
   // The earlier jump moved the selection to #2, so the reference row must be selected again
   // before the button acts on it.
   Click("/t/ref/");
   Press("TarnViewerDereference");
   EXPECT_EQ("/t/ref/", Entry(V()->pathEntry));
}

TEST_F(ViewerTest, OwnOperationsAndTransactionsAreLoggedAndFollowed)
{
   Open(true);
   ASSERT_NE(nullptr, notebook);
   // The macro also takes the parents' sensitivity into account.
   auto sensitive = [](GtkWidget *w) { return (bool)GTK_WIDGET_IS_SENSITIVE(w); };
   EXPECT_TRUE(sensitive(V()->beginButton));
   EXPECT_FALSE(sensitive(V()->commitButton));
   EXPECT_FALSE(sensitive(V()->rollbackButton));

   Press("TarnViewerBegin");
   EXPECT_FALSE(sensitive(V()->beginButton));
   EXPECT_TRUE(sensitive(V()->commitButton));
   EXPECT_TRUE(sensitive(V()->rollbackButton));
   // Set and Unset work on the typed path, so no row needs to be selected.
   gtk_entry_set_text(GTK_ENTRY(V()->pathEntry), "/t/name/");
   gtk_entry_set_text(GTK_ENTRY(V()->valueEntry), "queued");
   Press("TarnViewerSet");
   // Gives a notice sent too early the chance to show up before the text is checked.
   uitest::Drain();
   EXPECT_EQ("name - none", Text("/t/name/"));   // nothing arrives before the commit
   Press("TarnViewerCommit");
   EXPECT_TRUE(sensitive(V()->beginButton));
   EXPECT_FALSE(sensitive(V()->commitButton));
   EXPECT_TRUE(WaitText("/t/name/", "name + queued"));

   Press("TarnViewerBegin");
   // The path entry still holds /t/name/ from the first transaction, so just the value changes.
   gtk_entry_set_text(GTK_ENTRY(V()->valueEntry), "dropped");
   Press("TarnViewerSet");
   Press("TarnViewerRollback");
   EXPECT_TRUE(sensitive(V()->beginButton));
   EXPECT_FALSE(sensitive(V()->rollbackButton));

   gtk_entry_set_text(GTK_ENTRY(V()->pathEntry), "/t/nowhere/");
   gtk_entry_set_text(GTK_ENTRY(V()->valueEntry), "1");
   Press("TarnViewerSet");
   gtk_entry_set_text(GTK_ENTRY(V()->pathEntry), "/t/name/");
   Press("TarnViewerUnset");
   // Besides the text, this wait brings in the second "In" entry that is counted below.
   EXPECT_TRUE(WaitText("/t/name/", "name - none"));

   GtkCList *out = GTK_CLIST(V()->outList);
   // The status expected for the refused path is obtained by making the same failing call through
   // the writer. The value entry still holds "1" at the Unset, yet that row's value must be empty.
   std::vector<std::vector<std::string>> expected = {
      {"Begin", "", "", Tarn_GetErrorText(0)},
      {"Set", "/t/name/", "queued", Tarn_GetErrorText(0)},
      {"Commit", "", "", Tarn_GetErrorText(0)},
      {"Begin", "", "", Tarn_GetErrorText(0)},
      {"Set", "/t/name/", "dropped", Tarn_GetErrorText(0)},
      {"Rollback", "", "", Tarn_GetErrorText(0)},
      {"Set", "/t/nowhere/", "1", Tarn_GetErrorText(Tarn_Set(writer, "/t/nowhere/", "1"))},
      {"Unset", "/t/name/", "", Tarn_GetErrorText(0)},
   };
   // Must be fatal, because the loop below reads one list row per expected entry.
   ASSERT_EQ((int)expected.size(), out->rows);
   for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_EQ(expected[i], ListRow(V()->outList, (int)i)) << i;
   }
   // Entry 6 is the refused Set. If its text equalled the success text, the comparison above could
   // not tell failure from success.
   EXPECT_NE(std::string(Tarn_GetErrorText(0)), expected[6][3]);

   GtkCList *in = GTK_CLIST(V()->inList);
   // Of the three Sets and one Unset, two lead to an incoming change: the committed "queued" and
   // the Unset. The rolled back "dropped" and the refused path leave no trace here.
   ASSERT_EQ(2, in->rows);
   EXPECT_EQ((std::vector<std::string>{"Set", "/t/name/", "queued"}), ListRow(V()->inList, 0));
   EXPECT_EQ((std::vector<std::string>{"Unset", "/t/name/", ""}), ListRow(V()->inList, 1));
   uitest::Screenshot(window, "TARN Viewer with updates");

   // The caller's notebook may go first; changes then reach the tree alone.
   gtk_widget_destroy(notebook);
   // The viewer outlives the destroyed notebook, so handling this change must not depend on the
   // log lists still being there.
   Write("/t/name/", "after");
   EXPECT_TRUE(WaitText("/t/name/", "name + after"));
}

} // namespace
