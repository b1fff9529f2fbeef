/*
 * The settings page bases and the page list: which hooks run when, the
 * rows as the pages report them, removal and its selection, and the
 * list's summed-up results.
 */
#include "zeliLinux/tests/settingsTest.h"

namespace {

using settingstest::AsTest;
using settingstest::NextBehaviour;
using settingstest::TestPage;

struct PageList : ::testing::Test {
   GtkWidget *window = nullptr;
   VMListCtl *list = nullptr;
   int allLoaded = 0, allSaved = 0;
   std::vector<std::string> loadErrors;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      NextBehaviour() = settingstest::Behaviour();
      list = VM_LIST_CTL(gtk_widget_new(VMListCtl_GetType(), "VMListCtl::leftTitle", "Device",
                                        "VMListCtl::rightTitle", nullptr, "VMListCtl::showOnClick", TRUE, nullptr));
      g_object_ref_sink(list);
      Count(list->allLoaded, &allLoaded);
      Count(list->allSaved, &allSaved);
      VSlot *s = VSlot_NewCallback(VSLOT_FN(OnLoadError));
      VSlot_Bind(s, 1, (intptr_t)this);
      VSignal_Connect(list->loadError, s);
   }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      if (list != nullptr) {
         gtk_widget_destroy(GTK_WIDGET(list));
         g_object_unref(list);
      }
   }

   static intptr_t OnLoadError(const char *text, PageList *t)
   {
      t->loadErrors.push_back(text);
      return 0;
   }
   static intptr_t Increment(int *c)
   {
      ++*c;
      return 0;
   }
   static void Count(VSignal *signal, int *n)
   {
      VSlot *s = VSlot_NewCallback(VSLOT_FN(Increment));
      VSlot_Bind(s, 1, (intptr_t)n);
      VSignal_Connect(signal, s);
   }

   TestPage *Add(const char *name, int value = 0)
   {
      GtkWidget *w = settingstest::TestPage_New(nullptr, nullptr, nullptr);
      TestPage *p = AsTest(VM_LIST_OPT(w));
      p->name = name;
      p->value = value;
      VMListCtl_AddPage(list, VM_LIST_OPT(w));
      return p;
   }

   void Show()
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(list));
      uitest::ShowAndWait(window);
   }

   std::string Row(int i)
   {
      GtkTreeIter iter;
      if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(list->store), &iter, nullptr, i)) {
         return "<none>";
      }
      gchar *name = nullptr, *summary = nullptr;
      gtk_tree_model_get(GTK_TREE_MODEL(list->store), &iter, VMLISTCTL_COL_NAME, &name, VMLISTCTL_COL_SUMMARY,
                         &summary, -1);
      std::string r = std::string(name != nullptr ? name : "") + "|" + (summary != nullptr ? summary : "");
      g_free(name);
      g_free(summary);
      return r;
   }
};

TEST_F(PageList, APageNeverShownCountsAsSavedWithoutItsHook)
{
   TestPage *a = Add("A");
   TestPage *b = Add("B");
   EXPECT_EQ(VMListCtl_SaveAll(list), 0);
   EXPECT_EQ(a->saves + b->saves, 0) << "neither page was ever realized";
   EXPECT_TRUE(VMListCtl_AllSaved(list));
   EXPECT_EQ(allSaved, 1);

   // The shown page is asked; the other still is not.
   Show();
   EXPECT_TRUE(a->base.base.realized);
   EXPECT_FALSE(b->base.base.realized);
   EXPECT_EQ(VMListCtl_SaveAll(list), 0);
   EXPECT_EQ(a->saves, 1);
   EXPECT_EQ(b->saves, 0);
}

TEST_F(PageList, RowsFollowLoadedAndAFailedListDataKeepsTheRow)
{
   settingstest::BoxCatcher boxes;
   TestPage *a = Add("A", 64);
   TestPage *b = Add("B", 1);
   EXPECT_EQ(Row(0), "|") << "empty until the page reports";
   EXPECT_EQ(VMListCtl_LoadAll(list), 0);
   EXPECT_EQ(Row(0), "A|64MB");
   EXPECT_EQ(Row(1), "B|1MB");
   EXPECT_EQ(allLoaded, 1);

   a->value = 128;
   a->b.listResult = TARN_E_FAIL;
   VSignal_Emit0(a->base.base.loaded);
   EXPECT_EQ(Row(0), "A|64MB") << "a failed answer leaves the row";
   EXPECT_TRUE(boxes.Saw(std::string("Unable to get list data: ") + Tarn_GetErrorText(TARN_E_FAIL) + "."));
   EXPECT_EQ(allLoaded, 2) << "every report that finds all loaded announces it again";

   a->b.listResult = 0;
   VSignal_Emit0(a->base.base.loaded);
   EXPECT_EQ(Row(0), "A|128MB");
   EXPECT_EQ(a->lists, 3);
   EXPECT_EQ(b->lists, 1);

   // A load error is passed on, and the set waits for the page that did not report.
   TestPage *c = Add("C");
   VSignal_Emit1(c->base.base.loadError, (intptr_t) "disk gone");
   EXPECT_EQ(loadErrors, std::vector<std::string>{"disk gone"});
   EXPECT_FALSE(VMListCtl_AllLoaded(list));
}

TEST_F(PageList, RemovingTheSelectedRowSelectsItsNeighbour)
{
   const struct {
      int count;
      int remove;
      int selectedAfter;   /* -1 none */
      const char *firstRowAfter;
   } cases[] = {
      {3, 0, 0, "B|0MB"},   // the first: the next one, which moves up
      {3, 2, 1, "A|0MB"},   // the last: the one before
      {3, 1, 1, "A|0MB"},   // the middle: the next, now at its index
      {1, 0, -1, "<none>"}, // the only one: nothing
   };
   const char *names[] = {"A", "B", "C"};
   for (const auto &c : cases) {
      VMListCtl_Clear(list);
      std::vector<TestPage *> pages;
      for (int i = 0; i < c.count; i++) {
         pages.push_back(Add(names[i]));
      }
      VMListCtl_LoadAll(list);
      VMListCtl_Select(list, c.remove);
      ASSERT_EQ(VMListCtl_GetSelected(list), c.remove);
      VMListOpt *next = c.count > 1 ? VMListCtl_GetPage(list, c.remove + 1 < c.count ? c.remove + 1 : c.remove - 1)
                                    : nullptr;
      VMListCtl_RemovePage(list, &pages[c.remove]->base.base);
      SCOPED_TRACE(testing::Message() << "remove " << c.remove << " of " << c.count);
      EXPECT_EQ(VMListCtl_GetCount(list), c.count - 1);
      EXPECT_EQ(VMListCtl_GetSelected(list), c.selectedAfter);
      if (next != nullptr) {
         EXPECT_EQ(VMListCtl_GetPage(list, c.selectedAfter), next);
         EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(list->notebook)), c.selectedAfter)
            << "the page area shows the selected row's page";
      }
      EXPECT_EQ(Row(0), c.firstRowAfter);
      EXPECT_TRUE(VMListCtl_AllLoaded(list)) << "a removed page is forgotten by the sets";
   }
}

TEST_F(PageList, SaveAllResults)
{
   Show();
   const struct {
      std::vector<int> answers;
      int result;
   } cases[] = {
      {{0, 0}, 0},
      {{0, 1}, 1},
      {{1, TARN_E_FAIL}, TARN_E_FAIL},
      {{TARN_E_PERMISSION, 0, TARN_E_FAIL}, TARN_E_FAIL},   // the last failure
      {{TARN_E_FAIL, 1}, TARN_E_FAIL},
   };
   for (const auto &c : cases) {
      VMListCtl_Clear(list);
      std::vector<TestPage *> pages;
      for (int a : c.answers) {
         TestPage *p = Add("P");
         p->b.saveResult = a;
         p->base.base.realized = TRUE;   // as if shown
         pages.push_back(p);
      }
      EXPECT_EQ(VMListCtl_SaveAll(list), c.result) << testing::PrintToString(c.answers);
      for (TestPage *p : pages) {
         EXPECT_EQ(p->saves, 1) << "every page is asked";
      }
   }
}

TEST_F(PageList, BaseArgumentsAndHookDefaults)
{
   // The path argument set twice keeps the second copy (the sanitizer sees a lost first one).
   GtkWidget *opt = gtk_widget_new(VMConfigOpt_GetType(), "VMConfigOpt::req", "/vm/#1/cmd/#1/op/setCfgState/in/",
                                   nullptr);
   g_object_ref_sink(opt);
   g_object_set(opt, "VMConfigOpt::req", "/vm/#2/cmd/#5/op/setCfgState/in/", nullptr);
   EXPECT_STREQ(VM_CONFIG_OPT(opt)->req, "/vm/#2/cmd/#5/op/setCfgState/in/");
   gchar *back = nullptr;
   g_object_get(opt, "VMConfigOpt::req", &back, nullptr);
   EXPECT_STREQ(back, "/vm/#2/cmd/#5/op/setCfgState/in/");
   g_free(back);
   // A type without hooks: every call fails, and such a page may be removed.
   char name[16], summary[16];
   const char *stock = nullptr;
   EXPECT_EQ(VMListOpt_Save(VM_LIST_OPT(opt)), -1);
   EXPECT_EQ(VMListOpt_Load(VM_LIST_OPT(opt)), -1);
   EXPECT_EQ(VMListOpt_GetListData(VM_LIST_OPT(opt), name, summary, 16, &stock), -1);
   gtk_widget_destroy(opt);
   g_object_unref(opt);

   GtkWidget *plain = gtk_widget_new(VMConfigApplet_GetType(), "VMConfigApplet::dev", "/d/", nullptr);
   g_object_ref_sink(plain);
   EXPECT_TRUE(VMConfigApplet_CanRemove(VM_CONFIG_APPLET(plain)));
   gtk_widget_destroy(plain);
   g_object_unref(plain);
   NextBehaviour().canRemove = FALSE;
   TestPage *fixed = Add("Memory");
   EXPECT_FALSE(VMConfigApplet_CanRemove(&fixed->base));
}

} // namespace

// A bound narrows the name column, its names ellipsized, then cuts into the
// page area; without it the list asks for its full width again.
TEST_F(PageList, ABoundNarrowsTheNamesBeforeThePages)
{
   Add("A page whose name is longer than any other", 64);
   Add("B", 1);
   EXPECT_EQ(VMListCtl_LoadAll(list), 0);
   Show();
   auto request = [&] {
      // The resizes a bound queues, and the rows the list measures again in its idle time.
      uitest::Drain();
      GtkRequisition r;
      gtk_widget_size_request(GTK_WIDGET(list), &r);
      return r;
   };
   GtkRequisition full = request();
   GtkCellRenderer *name = nullptr;
   GList *cells = gtk_tree_view_column_get_cell_renderers(list->leftColumn);
   for (GList *c = cells; c != nullptr; c = c->next) {
      if (GTK_IS_CELL_RENDERER_TEXT(c->data)) {
         name = GTK_CELL_RENDERER(c->data);
      }
   }
   g_list_free(cells);
   auto ellipsized = [&] {
      PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
      g_object_get(name, "ellipsize", &mode, nullptr);
      return mode == PANGO_ELLIPSIZE_END;
   };
   int treeWidth = list->tree->requisition.width;

   VMListCtl_SetMaxSize(list, full.width - 40, -1);
   GtkRequisition bounded = request();
   EXPECT_EQ(bounded.width, full.width - 40);
   EXPECT_EQ(list->tree->requisition.width, treeWidth - 40) << "the names gave the width";
   EXPECT_TRUE(ellipsized());
   EXPECT_EQ(VMListCtl_GetNaturalSize(list).width, full.width);

   VMListCtl_SetMaxSize(list, 100, -1);
   EXPECT_EQ(request().width, 100) << "the pages give what the names cannot";
   EXPECT_GT(list->tree->requisition.width, 80) << "the names keep a readable width";

   VMListCtl_SetMaxSize(list, -1, -1);
   EXPECT_EQ(request().width, full.width);
   EXPECT_EQ(list->tree->requisition.width, treeWidth);
   EXPECT_FALSE(ellipsized());
}

// A page of 300x400 pixels, shown.
static void AddTallPage(PageList *t)
{
   t->Add("Tall", 1);
   EXPECT_EQ(VMListCtl_LoadAll(t->list), 0);
   GtkWidget *content = gtk_drawing_area_new();
   gtk_widget_set_size_request(content, 300, 400);
   gtk_container_add(GTK_CONTAINER(VMListCtl_GetPage(t->list, 0)), content);
   VMListCtl_Select(t->list, 0);
}

// The page area's scroll bars: across, down.
static std::pair<bool, bool> PageBars(VMListCtl *list)
{
   GtkScrolledWindow *pages = GTK_SCROLLED_WINDOW(list->pageScroller);
   return {pages->hscrollbar_visible != 0, pages->vscrollbar_visible != 0};
}

// A page taller than the bound on the list's height scrolls down beside its
// bar, for which the list asks room: it never scrolls sideways as well.
TEST_F(PageList, APageCutInHeightScrollsDownOnly)
{
   AddTallPage(this);
   VMListCtl_SetMaxSize(list, 1000, 200);
   Show();
   EXPECT_EQ(GTK_WIDGET(list)->allocation.height, 200);
   EXPECT_EQ(PageBars(list), std::make_pair(false, true));
}

// Bounded below what the names can give up, the page area takes the rest of
// the cut: its page scrolls sideways within the list, not past its edge.
TEST_F(PageList, APageCutInWidthScrollsWithinTheList)
{
   AddTallPage(this);
   VMListCtl_SetMaxSize(list, 250, 1000);
   Show();
   const GtkAllocation &box = GTK_WIDGET(list)->allocation, &pages = list->pageScroller->allocation;
   EXPECT_EQ(box.width, 250);
   EXPECT_LE(pages.x + pages.width, box.x + box.width - (int)gtk_container_get_border_width(GTK_CONTAINER(list)));
   EXPECT_EQ(PageBars(list), std::make_pair(true, false));
}

// Given less than the page, the page area shows both bars; given its room
// again, it shows none, also where each of the two needed the other.
TEST_F(PageList, GivenRoomAgainThePageAreaDropsItsBars)
{
   AddTallPage(this);
   Show();
   EXPECT_EQ(PageBars(list), std::make_pair(false, false));
   GtkAllocation full = GTK_WIDGET(list)->allocation, small = full;
   small.width -= 150;
   small.height -= 250;
   gtk_widget_size_allocate(GTK_WIDGET(list), &small);
   EXPECT_EQ(PageBars(list), std::make_pair(true, true));
   gtk_widget_queue_resize(GTK_WIDGET(list));
   uitest::Drain();
   EXPECT_EQ(GTK_WIDGET(list)->allocation.width, full.width);
   EXPECT_EQ(GTK_WIDGET(list)->allocation.height, full.height);
   EXPECT_EQ(PageBars(list), std::make_pair(false, false));
}
