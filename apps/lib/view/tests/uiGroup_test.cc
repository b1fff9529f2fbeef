/*
 * Tests how a UI group merges a list of elements into a Gtk::UIManager and takes them out again,
 * and how action groups carry a position among a manager's groups. The fixture builds a manager
 * with a menu bar and a toolbar whose placeholders are the places the tests merge into. Results
 * are read back in two ways: as the toolbar's shown items, and as element names in the manager's
 * merged XML. The manager puts off rebuilding its widgets, so the helpers call ensure_update
 * before they look.
 */
#include "view/actionGroup.h"
#include "view/uiGroup.h"
#include "viewTest.h"

#include <algorithm>
#include <regex>

namespace {

// Paths are made of the name attributes, not the actions: the menu with action VMMenu is reached
// as /menubar/VM. ObjectPlaceholder is nested, so its items appear where it stands among the
// entries of ViewPlaceholder.
const char *const uiGroupLayout = "<ui>"
                                  "  <menubar name='menubar'>"
                                  "    <menu action='VMMenu' name='VM'>"
                                  "      <placeholder name='RemDevPlaceholder'/>"
                                  "      <separator/>"
                                  "      <menuitem action='Other'/>"
                                  "    </menu>"
                                  "  </menubar>"
                                  "  <toolbar name='toolbar'>"
                                  "    <placeholder name='PowerPlaceholder'/>"
                                  "    <placeholder name='ViewPlaceholder'>"
                                  "      <placeholder name='ObjectPlaceholder'/>"
                                  "    </placeholder>"
                                  "  </toolbar>"
                                  "</ui>";

class UIGroupTest : public viewtest::ViewTest {
protected:
   void SetUp() override
   {
      viewtest::ViewTest::SetUp();
      // A skip in the base SetUp only returns from that function, so this one has to stop too
      // before it makes GTK objects.
      if (IsSkipped()) {
         return;
      }
      ui = Gtk::UIManager::create();
      actions = view::ActionGroup::create("Test Actions");
      for (const char *n : {"VMMenu", "Other", "PowerOn", "PowerOff", "PowerSuspend", "Rem0",
                            "Rem1", "ViewMKS", "ViewFullscreen", "ViewQuickSwitch"}) {
         actions->add(Gtk::Action::create(n, n));
      }
      // The actions go in before the layout is built, because the manager looks up each element's
      // action by name when it makes the widget.
      actions->InsertInto(ui);
      ui->add_ui_from_string(uiGroupLayout);
      ui->ensure_update();
   }

   // The toolbar's shown items (the manager hides the separators that mark
   // its placeholders) by their actions' names, a separator as "".
   std::vector<std::string> Children(const std::string &path)
   {
      ui->ensure_update();
      std::vector<std::string> names;
      visible.clear();
      // A path that leads to no toolbar gives a null bar, and the result is then an empty list.
      auto *bar = dynamic_cast<Gtk::Toolbar *>(ui->get_widget(path));
      for (int i = 0; bar != nullptr && i < bar->get_n_items(); i++) {
         Gtk::ToolItem *item = bar->get_nth_item(i);
         if (!item->is_visible()) {
            continue;
         }
         visible.push_back(i);
         GtkAction *a = gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj()));
         names.push_back(a != nullptr ? gtk_action_get_name(a) : "");
      }
      return names;
   }

   // The toolbar index of the n-th shown item of the last Children.
   int ItemIndex(size_t n) { return n < visible.size() ? visible[n] : -1; }

   // Toolbar indices of the items the last Children call returned, hidden ones skipped: with items
   // 0 and 2 hidden out of four, it holds 1 and 3, and ItemIndex(1) is 3. It goes stale when the
   // layout changes, until Children runs again.
   std::vector<int> visible;

   // Element names in the merged layout, in document order.
   std::vector<std::string> Names()
   {
      ui->ensure_update();
      std::string xml = ui->get_ui();
      std::vector<std::string> names;
      // The manager writes its XML with double quotes, whatever the layout string used. Only name
      // attributes are matched, so an element whose name and action are the same counts once.
      std::regex re("name=\"([^\"]*)\"");
      for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator();
           ++it) {
         names.push_back((*it)[1]);
      }
      return names;
   }

   // Compares whole names; 0 means the element is not merged, and 2 would mean it was merged
   // twice.
   size_t Count(const std::string &name)
   {
      std::vector<std::string> n = Names();
      return std::count(n.begin(), n.end(), name);
   }

   Glib::RefPtr<Gtk::UIManager> ui;
   Glib::RefPtr<view::ActionGroup> actions;
};

TEST_F(UIGroupTest, MergedAndUnmergedAsAUnit)
{
   Glib::RefPtr<view::UIGroup> power = view::UIGroup::create();
   for (const char *n : {"PowerOff", "PowerSuspend", "PowerOn"}) {
      power->AddUI("/toolbar/PowerPlaceholder/", n, n);
   }
   Glib::RefPtr<view::UIGroup> view = view::UIGroup::create();
   // The last argument asks for the top of the parent. ViewFullscreen, added second, therefore
   // lands before ViewQuickSwitch, and the separator lands before ViewMKS.
   view->AddUI("/toolbar/ViewPlaceholder/", "ViewQuickSwitch", "ViewQuickSwitch",
               Gtk::UI_MANAGER_AUTO, true);
   view->AddUI("/toolbar/ViewPlaceholder/", "ViewFullscreen", "ViewFullscreen",
               Gtk::UI_MANAGER_AUTO, true);
   view->AddUI("/toolbar/ViewPlaceholder/ObjectPlaceholder/", "", "",
               Gtk::UI_MANAGER_SEPARATOR, true);
   view->AddUI("/toolbar/ViewPlaceholder/ObjectPlaceholder/", "ViewMKS", "ViewMKS");

   EXPECT_TRUE(Children("/toolbar").empty()) << "nothing merged before Merge";
   power->Merge(ui);
   view->Merge(ui);
   EXPECT_TRUE(power->IsMerged());
   EXPECT_NE(power->GetMergeId(), view->GetMergeId());
   // Bottom entries in the order added; top ones before what came earlier.
   const std::vector<std::string> both = {"PowerOff", "PowerSuspend", "PowerOn",
                                          "ViewFullscreen", "ViewQuickSwitch", "", "ViewMKS"};
   std::vector<std::string> items = Children("/toolbar");
   ASSERT_EQ(both.size(), items.size());
   for (size_t i = 0; i < both.size(); i++) {
      // The separator has no action name to compare; its place, shown item 5, is checked by widget
      // type below.
      if (!both[i].empty()) {
         EXPECT_EQ(both[i], items[i]) << i;
      }
   }
   auto *bar = static_cast<Gtk::Toolbar *>(ui->get_widget("/toolbar"));
   EXPECT_NE(nullptr, dynamic_cast<Gtk::SeparatorToolItem *>(bar->get_nth_item(ItemIndex(5))));

   // A second merge into the same manager adds nothing.
   power->Merge(ui);
   EXPECT_EQ(1u, Count("PowerOn"));

   // Unmerging one group takes exactly its elements out.
   power->Unmerge();
   EXPECT_FALSE(power->IsMerged());
   EXPECT_EQ(0u, Count("PowerOn"));
   EXPECT_EQ(0u, Count("PowerOff"));
   EXPECT_EQ(1u, Count("ViewMKS"));
   // Seven items less the three power ones: two view buttons, the separator and ViewMKS.
   EXPECT_EQ(4u, Children("/toolbar").size());
   power->Unmerge(); // not merged: nothing
   power->Merge(ui);
   EXPECT_EQ(7u, Children("/toolbar").size());
}

/* The owner's rebuild: clear, add, tell; the user's remerge replaces what
 * the old list put in. */
TEST_F(UIGroupTest, ClearAndEmitChangedRemergeTheNewList)
{
   Glib::RefPtr<view::UIGroup> remDevs = view::UIGroup::create();
   const std::string m = "/menubar/VM/RemDevPlaceholder/";
   remDevs->AddUI(m, "RemItem0", "Rem0", Gtk::UI_MANAGER_MENUITEM);
   remDevs->AddUI(m, "RemItem1", "Rem1", Gtk::UI_MANAGER_MENUITEM);
   // The popup is a new top-level element, added before the item whose path runs through it.
   remDevs->AddUI("/", "Device0Popup", "", Gtk::UI_MANAGER_POPUP);
   remDevs->AddUI("/Device0Popup/", "RemItem0", "Rem0", Gtk::UI_MANAGER_MENUITEM);
   int remerges = 0;
   // The handler captures the group by reference: a RefPtr copied into it would make the group
   // hold itself alive through its own signal.
   remDevs->SignalChanged().connect([&] {
      remerges++;
      remDevs->Unmerge();
      // Carries out the removal before the new list goes in, so the two are not handled as one
      // pending update.
      ui->ensure_update();
      remDevs->Merge(ui);
      ui->ensure_update();
   });
   remDevs->Merge(ui);
   EXPECT_NE(nullptr, ui->get_widget("/menubar/VM/RemDevPlaceholder/RemItem1"));
   EXPECT_NE(nullptr, ui->get_widget("/Device0Popup/RemItem0"));

   remDevs->Clear();
   EXPECT_TRUE(remDevs->GetEntries().empty());
   EXPECT_NE(nullptr, ui->get_widget("/menubar/VM/RemDevPlaceholder/RemItem1"))
      << "Clear alone leaves the merged elements until the group is merged again";
   // The name RemItem0 is used again but with action Rem1, so the action found at that path tells
   // the new element from the old one.
   remDevs->AddUI(m, "RemItem0", "Rem1", Gtk::UI_MANAGER_MENUITEM);
   remDevs->EmitChanged();
   EXPECT_EQ(1, remerges);
   EXPECT_EQ(nullptr, ui->get_widget("/menubar/VM/RemDevPlaceholder/RemItem1"));
   EXPECT_EQ(nullptr, ui->get_widget("/Device0Popup"));
   Gtk::Widget *item = ui->get_widget("/menubar/VM/RemDevPlaceholder/RemItem0");
   ASSERT_NE(nullptr, item);
   EXPECT_EQ("Rem1", Glib::RefPtr<Gtk::Action>::cast_dynamic(ui->get_action(
                        "/menubar/VM/RemDevPlaceholder/RemItem0"))->get_name());
   // The layout's own elements stay.
   EXPECT_NE(nullptr, ui->get_widget("/menubar/VM/Other"));
}

TEST_F(UIGroupTest, AnotherManagerOrTheGroupsEndTakeItOut)
{
   Glib::RefPtr<Gtk::UIManager> other = Gtk::UIManager::create();
   // The second manager needs the same actions and layout, or the group's path and action would
   // not be found there.
   actions->InsertInto(other);
   other->add_ui_from_string(uiGroupLayout);
   {
      Glib::RefPtr<view::UIGroup> g = view::UIGroup::create();
      g->AddUI("/toolbar/PowerPlaceholder/", "PowerOn", "PowerOn");
      g->Merge(ui);
      EXPECT_EQ(1u, Count("PowerOn"));
      g->Merge(other);
      EXPECT_EQ(0u, Count("PowerOn")) << "merging elsewhere leaves the first manager";
      other->ensure_update();
      EXPECT_NE(nullptr, other->get_widget("/toolbar/PowerPlaceholder/PowerOn"));
      // Merged once more so that the group is still in the first manager when the block ends and
      // its last reference goes; otherwise the final count would be 0 anyway.
      g->Merge(ui);
   }
   EXPECT_EQ(0u, Count("PowerOn")) << "a group that goes away is unmerged";
}

TEST_F(UIGroupTest, ActionGroupsCarryTheirPosition)
{
   Glib::RefPtr<view::ActionGroup> app = view::ActionGroup::create("App Actions", 3);
   Glib::RefPtr<view::ActionGroup> tab = view::ActionGroup::create("Tab Manager Actions", 0);
   Glib::RefPtr<Gtk::ActionGroup> plain = Gtk::ActionGroup::create("RemDev Actions");
   EXPECT_EQ(3, app->GetPosition());

   // Kept as plain action groups by their users, found again as view groups.
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> held = {app, tab, plain};
   EXPECT_EQ(3, view::ActionGroup::PositionOf(held[0]));
   EXPECT_EQ(0, view::ActionGroup::PositionOf(held[1]));
   // A plain group carries no position and counts as 0.
   EXPECT_EQ(0, view::ActionGroup::PositionOf(held[2]));
   EXPECT_EQ(app, Glib::RefPtr<view::ActionGroup>::cast_dynamic(held[0]));

   Glib::RefPtr<Gtk::UIManager> m = Gtk::UIManager::create();
   for (const char *n : {"g0", "g1", "g2", "g3"}) {
      m->insert_action_group(Gtk::ActionGroup::create(n), -1);
   }
   // App Actions goes to index 3, between g2 and g3. The plain group then goes to index 0 and
   // moves the rest up by one, which leaves App Actions at 4. Inserted the other way round, App
   // Actions would come before g2.
   view::ActionGroup::Insert(m, held[0]);
   view::ActionGroup::Insert(m, held[2]);
   std::vector<Glib::ustring> order;
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : m->get_action_groups()) {
      order.push_back(g->get_name());
   }
   const std::vector<Glib::ustring> want = {"RemDev Actions", "g0", "g1", "g2", "App Actions",
                                           "g3"};
   EXPECT_EQ(want, order);

   // The lower position wins a name both groups have.
   app->add(Gtk::Action::create("Same", "from app"));
   plain->add(Gtk::Action::create("Same", "from plain"));
   m->add_ui_from_string("<ui><menubar name='mb'><menuitem action='Same'/></menubar></ui>");
   m->ensure_update();
   EXPECT_EQ("from plain", m->get_action("/mb/Same")->property_label().get_value());
}

} // namespace
