/*
 * The summary page base: its title, rows and sections as plain text, its
 * command buttons as proxies of their actions (summary, power and plain
 * actions), sections that come and go, and how the page looks.
 */
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "lui/tests/luiTest.h"
#include "lui/utils.h"
#include "view/header.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/views/summary.h"
#include "zeliLinux/views/summaryAction.h"
#include "zeliLinux/tests/views/summaryTest.h"

namespace summarytest {

using uitest::ChildrenOf;

/* A page as a derived page fills it. */
struct Page : ui::Summary {
   using ui::Summary::AddSection;
   using ui::Summary::NewActionButton;
   using ui::Summary::NewBoldLabel;
   using ui::Summary::RemoveSection;
   using ui::Summary::SetColumnPacking;
   using ui::Summary::SetTitle;
};

struct ZeliSummary : ::testing::Test {
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      // The console's pictures, as the application registers them.
      zelitest::UseConsoleIcons();
   }
   void TearDown() override { uitest::Drain(); }
};

TEST_F(ZeliSummary, TitlesRowsAndSectionsAreShownAsPlainText)
{
   Page page;
   Parts parts(page);
   EXPECT_EQ(HeaderText(parts.title), "XXX");
   EXPECT_EQ(HeaderText(ChildrenOf(parts.column0).at(0)), "Commands");

   const char *texts[] = {"<b>Ann</b> & Bob", "a < b", "&amp;"};
   for (const char *t : texts) {
      SCOPED_TRACE(t);
      page.SetTitle(t);
      EXPECT_EQ(HeaderText(parts.title), t);

      Gtk::Label *value = page.NewBoldLabel(std::string(t) + ":", t);
      EXPECT_EQ(value->get_text(), t);
      EXPECT_FALSE(value->get_use_markup());
      EXPECT_TRUE(value->get_selectable());
      GtkWidget *name = RowTitleOf(parts.info, GTK_WIDGET(value->gobj()));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(gtk_label_get_text(GTK_LABEL(name)), std::string(t) + ":");
      // Updated by the page later, still plain.
      value->set_text(std::string("later ") + t);
      EXPECT_EQ(value->get_text(), std::string("later ") + t);

      Gtk::Label *content = Gtk::manage(new Gtk::Label("content"));
      ui::Summary::Section s = page.AddSection(t, *content, 1, ui::Summary::PACK_FILL);
      EXPECT_EQ(HeaderText(GTK_WIDGET(s.header->gobj())), t);
   }
   // The title is large and bold.
   PangoAttrList *attrs =
      pango_layout_get_attributes(gtk_label_get_layout(GTK_LABEL(gtk_bin_get_child(GTK_BIN(parts.title)))));
   ASSERT_NE(attrs, nullptr);
   PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
   EXPECT_NE(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT), nullptr);
   EXPECT_NE(pango_attr_iterator_get(it, PANGO_ATTR_SCALE), nullptr);
   pango_attr_iterator_destroy(it);

   // The rows took table rows 0, 1 and 2, growing the table from its one row.
   guint rows = 0;
   g_object_get(parts.info, "n-rows", &rows, nullptr);
   EXPECT_EQ(rows, 3u);
   std::vector<guint> tops;
   for (GtkWidget *w : ChildrenOf(parts.info)) {
      if (AttachOf(w, "left-attach") == 1) {
         tops.push_back(AttachOf(w, "top-attach"));
      }
   }
   std::sort(tops.begin(), tops.end());
   EXPECT_EQ(tops, (std::vector<guint>{0, 1, 2}));
}

// The test's body: its windows are gone when it returns, before the loop is drained.
void ShowCommandButtons()
{
   Gtk::Window window;
   Page *page = Gtk::manage(new Page);
   window.add(*page);
   Parts parts(*page);

   int activations = 0;
   Glib::RefPtr<ui::SummaryAction> settings = ui::SummaryAction::create(
      "VMSettingsAction", Gtk::Stock::PROPERTIES, "_Settings...", "Edit virtual machine settings");
   settings->signal_activate().connect([&] { activations++; });
   Glib::RefPtr<ui::PowerAction> power = ui::PowerAction::create(
      "PowerOnAction", "zeli_power-on_", "Power on this virtual machine", "Power _On", "Power _On",
      "Powering _On", "Powered _On", "Power On");
   Glib::RefPtr<Gtk::Action> plain = Gtk::Action::create("PlainAction", Gtk::Stock::OPEN, "_Open", "Open it");
   Glib::RefPtr<Gtk::ToggleAction> toggle = Gtk::ToggleAction::create("ToggleAction", "_Toggle");

   page->NewActionButton(settings);
   page->NewActionButton(power);
   page->NewActionButton(plain);
   page->NewActionButton(toggle);
   std::vector<GtkWidget *> buttons = ChildrenOf(parts.commands);
   ASSERT_EQ(buttons.size(), 4u);

   // In order, a toggle button for each toggle action, and the summary look
   // for the summary and power actions only.
   // The summary look names its buttons for the accessibility layer, which
   // finds no single label in them; a plain button's name is the layer's own.
   const struct {
      bool toggle;
      const char *text, *stock, *accessible;
   } expected[] = {
      {false, "Edit virtual machine settings", "gtk-properties", "Edit virtual machine settings"},
      {true, "Power on this virtual machine", "zeli_power-on_disabled", "Power on this virtual machine"},
      {false, "Open", "", nullptr},
      {true, "Toggle", "", nullptr},
   };
   for (size_t i = 0; i < buttons.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(GTK_IS_TOGGLE_BUTTON(buttons[i]), expected[i].toggle);
      EXPECT_EQ(dlgtest::ButtonText(buttons[i]), expected[i].text);
      if (expected[i].accessible != nullptr) {
         EXPECT_EQ(uitest::AccessibleName(buttons[i]), expected[i].accessible);
      }
      EXPECT_EQ(dlgtest::ButtonStock(buttons[i]), expected[i].stock);
      EXPECT_EQ(PackingOf(buttons[i]), 0);
   }

   // Clicking a command runs its action; its sensitivity and its texts follow the action.
   gtk_button_clicked(GTK_BUTTON(buttons[0]));
   EXPECT_EQ(activations, 1);
   settings->set_sensitive(false);
   EXPECT_FALSE(GTK_WIDGET_SENSITIVE(buttons[0]));
   settings->property_tooltip() = "Change the <settings> & more";
   EXPECT_EQ(dlgtest::ButtonText(buttons[0]), "Change the <settings> & more");
   EXPECT_EQ(uitest::AccessibleName(buttons[0]), "Change the <settings> & more");

   // The power button follows the power states, its picture blinking while in progress.
   GtkToggleButton *powerButton = GTK_TOGGLE_BUTTON(buttons[1]);
   power->SetState(1);
   EXPECT_TRUE(GTK_WIDGET_SENSITIVE(buttons[1]));
   EXPECT_FALSE(gtk_toggle_button_get_active(powerButton));
   EXPECT_EQ(dlgtest::ButtonStock(buttons[1]), "zeli_power-on_enabled");
   power->SetState(2);
   EXPECT_FALSE(GTK_WIDGET_SENSITIVE(buttons[1]));
   EXPECT_TRUE(gtk_toggle_button_get_active(powerButton));
   EXPECT_TRUE(uitest::PumpUntil([&] { return dlgtest::ButtonStock(buttons[1]) == "zeli_power-on_hot"; }));
   power->SetLabels("Powering on the machine", "", "", "", "", "");
   EXPECT_EQ(dlgtest::ButtonText(buttons[1]), "Powering on the machine");
   power->SetState(3);
   EXPECT_EQ(dlgtest::ButtonStock(buttons[1]), "zeli_power-on_current");
   EXPECT_TRUE(gtk_toggle_button_get_active(powerButton));
}

TEST_F(ZeliSummary, CommandButtonsAreProxiesOfTheirActions)
{
   ShowCommandButtons();
}

TEST_F(ZeliSummary, SectionsComeAndGo)
{
   Page page;
   Parts parts(page);

   // Packed at the bottom of their column as the flags say; the columns too.
   const struct {
      int column, flags;
   } cases[] = {{1, 4}, {1, 5}, {0, 5}, {0, 4}};
   std::vector<ui::Summary::Section> added;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.column * 10 + c.flags);
      Gtk::Label *content = Gtk::manage(new Gtk::Label("x"));
      ui::Summary::Section s = page.AddSection("Section", *content, c.column, c.flags);
      GtkWidget *column = c.column == 0 ? parts.column0 : parts.column1;
      EXPECT_EQ(GTK_WIDGET(s.column->gobj()), column);
      std::vector<GtkWidget *> kids = ChildrenOf(column);
      ASSERT_GE(kids.size(), 2u);
      EXPECT_EQ(kids[kids.size() - 2], GTK_WIDGET(s.header->gobj()));
      EXPECT_EQ(kids.back(), GTK_WIDGET(content->gobj()));
      EXPECT_EQ(PackingOf(GTK_WIDGET(s.header->gobj())), ui::Summary::PACK_FILL);
      EXPECT_EQ(PackingOf(GTK_WIDGET(content->gobj())), c.flags);
      page.SetColumnPacking(c.column, c.flags);
      EXPECT_EQ(PackingOf(column), c.flags);
      added.push_back(s);
   }
   EXPECT_EQ(PackingOf(ChildrenOf(parts.column0).at(1)), ui::Summary::PACK_FILL);
   EXPECT_EQ(PackingOf(parts.separator), ui::Summary::PACK_FILL);

   // A managed content that nobody else holds goes with its section.
   bool gone = false;
   added[0].content->add_destroy_notify_callback(&gone, [](void *p) -> void * {
      *static_cast<bool *>(p) = true;
      return nullptr;
   });
   size_t before = ChildrenOf(parts.column1).size();
   page.RemoveSection(added[0]);
   EXPECT_TRUE(gone);
   EXPECT_EQ(ChildrenOf(parts.column1).size(), before - 2);

   // One held by its owner comes back at the bottom of any column with a new header,
   // however often it moves.
   Gtk::Widget *moving = added[1].content;
   ui::Summary::Section s = added[1];
   for (int column : {0, 1, 1}) {
      SCOPED_TRACE(column);
      moving->reference();
      page.RemoveSection(s);
      s = page.AddSection("Moved", *moving, column, ui::Summary::PACK_FILL);
      moving->unreference();
      std::vector<GtkWidget *> kids = ChildrenOf(column == 0 ? parts.column0 : parts.column1);
      EXPECT_EQ(kids.back(), GTK_WIDGET(moving->gobj()));
      EXPECT_EQ(HeaderText(kids[kids.size() - 2]), "Moved");
   }
   EXPECT_EQ(ChildrenOf(parts.column1).size(), 2u);
   page.RemoveSection(s);
   EXPECT_TRUE(ChildrenOf(parts.column1).empty());

   // An unmanaged content stays its owner's: out of the page, on its own reference.
   Gtk::Label owned("owned");
   ui::Summary::Section o = page.AddSection("Owned", owned, 1, ui::Summary::PACK_FILL);
   page.RemoveSection(o);
   EXPECT_EQ(owned.get_parent(), nullptr);
   EXPECT_EQ(G_OBJECT(owned.gobj())->ref_count, 1u);
   EXPECT_TRUE(ChildrenOf(parts.column1).empty());

   // An empty record is nothing to remove.
   page.RemoveSection(ui::Summary::Section());
   EXPECT_EQ(ChildrenOf(parts.column0).size(), 6u);
}

TEST_F(ZeliSummary, AColumnOtherThanTheTwoIsAnInternalError)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Page page;
   Gtk::Label content("x");
   EXPECT_DEATH(page.AddSection("Third", content, 2, ui::Summary::PACK_FILL), "NOT_IMPLEMENTED .*summary");
   EXPECT_DEATH(page.SetColumnPacking(-1, ui::Summary::PACK_FILL), "NOT_IMPLEMENTED .*summary");
   EXPECT_DEATH(page.NewActionButton(Glib::RefPtr<Gtk::Action>()), "ASSERT .*summary");
}

/* The look of a page: commands of each kind, power buttons in each state, rows and sections. */
void ShowPage()
{
   Gtk::Window window;
   window.set_default_size(640, 480);
   Page *page = Gtk::manage(new Page);
   window.add(*page);

   page->SetTitle("Web server <test> & staging");
   page->NewBoldLabel("State:", "Powered On");
   page->NewBoldLabel("Guest OS:", "Other Linux 2.6.x kernel");
   page->NewBoldLabel("Configuration file:",
                      "/var/lib/qarsen/Virtual Machines/Web server <test> & staging/a rather long "
                      "configuration file name that wraps.cfg");
   page->NewBoldLabel("Version:", "Current virtual machine");

   const struct {
      const char *name, *base, *tooltip;
      int state;
   } powers[] = {
      {"PowerOnAction", "zeli_power-on_", "Power on this virtual machine", 3},
      {"PowerOffAction", "zeli_power-off_", "Power off this virtual machine", 1},
      {"PowerSuspendAction", "zeli_power-suspend_", "Suspend this virtual machine", 2},
      {"PowerResetAction", "zeli_power-reset_", "Reset this virtual machine", 0},
   };
   std::vector<Glib::RefPtr<ui::PowerAction>> actions;
   for (const auto &p : powers) {
      actions.push_back(ui::PowerAction::create(p.name, p.base, p.tooltip, "", "", "", "", ""));
      actions.back()->SetState(p.state);
      page->NewActionButton(actions.back());
   }
   Glib::RefPtr<ui::SummaryAction> settings = ui::SummaryAction::create(
      "VMSettingsAction", Gtk::Stock::PROPERTIES, "_Settings...", "Edit virtual machine settings");
   Glib::RefPtr<ui::SummaryAction> clone =
      ui::SummaryAction::create("VMCloneAction", Gtk::Stock::COPY, "_Clone...", "Clone this virtual machine");
   page->NewActionButton(settings);
   page->NewActionButton(clone);

   Gtk::TextView *notes = Gtk::manage(new Gtk::TextView);
   notes->get_buffer()->set_text("Notes of this machine & its <services>.");
   notes->show();
   page->AddSection("Notes", *notes, 0, ui::Summary::PACK_EXPAND | ui::Summary::PACK_FILL);
   Gtk::VBox *devices = Gtk::manage(new Gtk::VBox(false, 4));
   for (const char *d : {"Memory 512 MB", "Hard Disk (SCSI 0:0)", "CD-ROM (IDE 1:0)", "Ethernet"}) {
      Gtk::Label *l = Gtk::manage(new Gtk::Label(d));
      l->set_alignment(0.0, 0.5);
      devices->pack_start(*l, false, false);
   }
   devices->show_all();
   page->AddSection("Devices", *devices, 1, ui::Summary::PACK_FILL);

   page->show();
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-summary-page");
}

TEST_F(ZeliSummary, APageWithCommandsRowsAndSections)
{
   ShowPage();
}

} // namespace summarytest
