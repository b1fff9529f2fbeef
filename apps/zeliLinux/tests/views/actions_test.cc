/*
 * The power action's four states, its blinking and its proxies, and the
 * summary look of an action's button proxy.
 */
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/views/summaryAction.h"

namespace {

std::string StockOf(const Glib::RefPtr<Gtk::Action> &action)
{
   return Gtk::StockID(action->property_stock_id().get_value()).get_string();
}

/* The texts of the labels in a button, in order. */
std::vector<std::string> LabelsIn(Gtk::Widget &button)
{
   std::vector<std::string> out;
   dlgtest::ForEachWidget(GTK_WIDGET(button.gobj()), [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         out.push_back(gtk_label_get_text(GTK_LABEL(w)));
      }
   });
   return out;
}

struct ZeliPowerAction : ::testing::Test {
   Glib::RefPtr<ui::PowerAction> power;
   int stockChanges = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      power = ui::PowerAction::create("PowerOnAction", "zeli_power-on_", "Power on this virtual machine",
                                      "Power _On", "Power _On", "Powering _On", "Powered _On", "Power On");
      power->property_stock_id().signal_changed().connect([this] { stockChanges++; });
   }

   // Nothing of this test left for the next one's main loop.
   void TearDown() override
   {
      power.reset();
      uitest::Drain();
   }
};

TEST_F(ZeliPowerAction, EachStateSetsActivitySensitivityPictureAndLabel)
{
   // New: the first picture, inactive, and sensitive until a state is set.
   EXPECT_EQ(StockOf(power), "zeli_power-on_disabled");
   EXPECT_FALSE(power->get_active());
   EXPECT_TRUE(power->is_sensitive());
   EXPECT_EQ(power->property_label().get_value(), "Power _On");
   EXPECT_EQ(power->property_short_label().get_value(), "Power On");

   const struct {
      int state;
      bool active, sensitive;
      const char *stock, *label;
   } cases[] = {
      {1, false, true, "zeli_power-on_enabled", "Power _On"},
      {3, true, false, "zeli_power-on_current", "Powered _On"},
      {0, false, false, "zeli_power-on_disabled", "Power _On"},
      {2, true, false, "zeli_power-on_current", "Powering _On"},
      {1, false, true, "zeli_power-on_enabled", "Power _On"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.state);
      power->SetState(c.state);
      EXPECT_EQ(power->GetState(), c.state);
      EXPECT_EQ(power->get_active(), c.active);
      EXPECT_EQ(power->is_sensitive(), c.sensitive);
      EXPECT_EQ(StockOf(power), c.stock);
      EXPECT_EQ(power->property_label().get_value(), c.label);
   }

   // The picture already shown is not set again.
   int before = stockChanges;
   power->SetState(1);
   EXPECT_EQ(stockChanges, before);

   // New labels show at once in the current state.
   power->SetState(3);
   power->SetLabels("Powered on", "a", "b", "c", "On now", "On");
   EXPECT_EQ(power->property_label().get_value(), "On now");
   EXPECT_EQ(power->property_tooltip().get_value(), "Powered on");
   EXPECT_EQ(power->property_short_label().get_value(), "On");
}

TEST_F(ZeliPowerAction, InProgressBlinksUntilTheNextState)
{
   power->SetState(2);
   EXPECT_EQ(StockOf(power), "zeli_power-on_current");
   ASSERT_TRUE(uitest::PumpUntil([&] { return StockOf(power) == "zeli_power-on_hot"; }));
   ASSERT_TRUE(uitest::PumpUntil([&] { return StockOf(power) == "zeli_power-on_current"; }));

   // Caught in the "hot" phase, state 3 shows "current" and stays there.
   ASSERT_TRUE(uitest::PumpUntil([&] { return StockOf(power) == "zeli_power-on_hot"; }));
   power->SetState(3);
   EXPECT_EQ(StockOf(power), "zeli_power-on_current");
   int changes = stockChanges;
   EXPECT_FALSE(uitest::PumpUntil([&] { return stockChanges != changes; }, 700));

   // Dropped while blinking: the timer goes with it.
   power->SetState(2);
   power.reset();
   uitest::PumpUntil([] { return false; }, 600);
}

TEST_F(ZeliPowerAction, AnUnknownStateIsAnInternalError)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(power->SetState(4), "NOT_IMPLEMENTED .*powerAction");
}

TEST_F(ZeliPowerAction, ProxiesInAMenuAndOnASummaryPage)
{
   Gtk::Menu menu;
   Gtk::CheckMenuItem *check = dynamic_cast<Gtk::CheckMenuItem *>(Gtk::manage(power->create_menu_item()));
   ASSERT_NE(check, nullptr);
   menu.append(*check);
   EXPECT_TRUE(check->get_draw_as_radio());

   // A toggle tool button with the tooltip and the picture of the moment.
   Gtk::Toolbar bar;
   GtkWidget *tool = GTK_WIDGET(Gtk::manage(power->create_tool_item())->gobj());
   ASSERT_TRUE(GTK_IS_TOGGLE_TOOL_BUTTON(tool));
   gtk_toolbar_insert(bar.gobj(), GTK_TOOL_ITEM(tool), -1);
   gchar *tip = gtk_widget_get_tooltip_text(gtk_bin_get_child(GTK_BIN(tool)));
   EXPECT_STREQ(tip, "Power on this virtual machine");
   g_free(tip);
   power->SetState(2);
   EXPECT_STREQ(gtk_tool_button_get_stock_id(GTK_TOOL_BUTTON(tool)), "zeli_power-on_current");
   EXPECT_TRUE(gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(tool)));
   power->SetState(0);
   EXPECT_STREQ(gtk_tool_button_get_stock_id(GTK_TOOL_BUTTON(tool)), "zeli_power-on_disabled");

   // A button shows the picture and the tooltip, and follows the tooltip.
   Gtk::Window window;
   Gtk::ToggleButton *button = Gtk::manage(new Gtk::ToggleButton);
   window.add(*button);
   power->connect_proxy(*button);
   EXPECT_EQ(LabelsIn(*button), std::vector<std::string>{"Power on this virtual machine"});
   power->SetState(1);
   power->property_tooltip() = "Start the guest";
   EXPECT_EQ(LabelsIn(*button), std::vector<std::string>{"Start the guest"});
   EXPECT_TRUE(button->is_sensitive());
   power->SetState(3);
   EXPECT_FALSE(button->is_sensitive());
   EXPECT_TRUE(button->get_active());
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-power-button");

   // Gone with its button: a later change reaches no proxy.
   gtk_widget_destroy(GTK_WIDGET(button->gobj()));
   power->property_tooltip() = "Later";
   power->property_stock_id() = Gtk::StockID("zeli_power-on_enabled");
}

// The test's body: its windows are gone when it returns, before the loop is drained.
void ShowSummaryButton()
{
   Glib::RefPtr<ui::SummaryAction> action =
      ui::SummaryAction::create("VMSettingsAction", Gtk::Stock::PROPERTIES, "_Settings...",
                                "Edit virtual machine settings");
   Gtk::Window window;
   Gtk::VBox box;
   window.add(box);
   Gtk::Button *button = Gtk::manage(new Gtk::Button);
   box.pack_start(*button, false, false);
   action->connect_proxy(*button);
   Gtk::Menu menu;
   Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(Gtk::manage(action->create_menu_item()));
   ASSERT_NE(item, nullptr);
   menu.append(*item);

   EXPECT_EQ(LabelsIn(*button), std::vector<std::string>{"Edit virtual machine settings"});
   EXPECT_EQ(dlgtest::ButtonStock(GTK_WIDGET(button->gobj())), "gtk-properties");
   EXPECT_EQ(LabelsIn(*item), std::vector<std::string>{"Settings..."});

   action->property_stock_id() = Gtk::StockID(Gtk::Stock::EDIT);
   EXPECT_EQ(dlgtest::ButtonStock(GTK_WIDGET(button->gobj())), "gtk-edit");
   action->property_tooltip() = "Change the settings";
   EXPECT_EQ(LabelsIn(*button), std::vector<std::string>{"Change the settings"});

   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "zeli-summary-action");
}

TEST(ZeliSummaryAction, AButtonShowsTheIconAndTheTooltipOtherProxiesStayPlain)
{
   UITEST_REQUIRE_DISPLAY();
   ShowSummaryButton();
   uitest::Drain();
}

} // namespace
