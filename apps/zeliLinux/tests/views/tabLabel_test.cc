/*
 * Tab labels: the plain label's text, its blanking that keeps the width,
 * and the team label following its team (the VM label is tried with a VM
 * in vmViews_test.cc).
 */
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/teamTabLabel.h"

namespace {

struct ZeliTabLabel : ::testing::Test {
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
   }
};

/* The width and height the name's label asks for. */
std::pair<int, int> NameSize(ui::TabLabel &label)
{
   for (GtkWidget *w : uitest::ChildrenOf(GTK_WIDGET(label.gobj()))) {
      if (GTK_IS_LABEL(w)) {
         GtkRequisition req;
         gtk_widget_size_request(w, &req);
         return {req.width, req.height};
      }
   }
   ADD_FAILURE() << "no name";
   return {0, 0};
}

std::string Shown(ui::TabLabel &label)
{
   for (GtkWidget *w : uitest::ChildrenOf(GTK_WIDGET(label.gobj()))) {
      if (GTK_IS_LABEL(w)) {
         return gtk_label_get_text(GTK_LABEL(w));
      }
   }
   return "";
}

TEST_F(ZeliTabLabel, ABlankedNameKeepsItsWidth)
{
   ui::TabLabel label;
   int changed = 0;
   label.textChanged.connect([&] { changed++; });
   label.SetText("Mail");
   label.SetText("Mail");
   EXPECT_EQ(changed, 2) << "the same text is a change too";
   const std::pair<int, int> mail = NameSize(label);

   label.SetTextShown(false);
   EXPECT_EQ(Shown(label), "");
   EXPECT_EQ(label.GetText(), "Mail");
   EXPECT_EQ(NameSize(label), mail);

   // A longer name while blanked: the width of the new name.
   label.SetText("Mail server of the lab");
   EXPECT_EQ(Shown(label), "");
   const std::pair<int, int> blankedLonger = NameSize(label);
   EXPECT_GT(blankedLonger.first, mail.first);
   label.SetTextShown(true);
   EXPECT_EQ(Shown(label), "Mail server of the lab");
   EXPECT_EQ(NameSize(label), blankedLonger);
   label.SetText("Mail");
   EXPECT_EQ(NameSize(label), mail) << "shown, the name's own width again";
}

TEST_F(ZeliTabLabel, TheTeamLabelFollowsItsTeam)
{
   const struct {
      int state;
      const char *stock;
   } icons[] = {{0, "zeli_team_on"}, {1, "zeli_team_off"}, {2, "zeli_team_suspend"}};
   for (const auto &i : icons) {
      EXPECT_EQ(ui::Team::PowerStockID(i.state).get_string(), i.stock);
   }

   std::unique_ptr<ui::Team> team(new ui::Team(nullptr, "", nullptr, false));
   ui::TeamTabLabel label;
   label.SetText("before");
   int changed = 0;
   label.textChanged.connect([&] { changed++; });

   // Bound: the team's icon and name at once (the model's teams have no name), and on each signal.
   label.SetTeam(team.get());
   EXPECT_EQ(zelitest::StockOf(label), "zeli_team_off");
   EXPECT_EQ(label.GetText(), "");
   EXPECT_EQ(changed, 1);
   team->changed.emit();
   EXPECT_EQ(changed, 2);
   label.SetIcon(Gtk::Stock::HOME);
   team->powerStateChanged.emit();
   EXPECT_EQ(zelitest::StockOf(label), "zeli_team_off");

   // Unbound: what it shows stays.
   label.SetText("kept");
   label.SetTeam(nullptr);
   team->changed.emit();
   team->powerStateChanged.emit();
   EXPECT_EQ(label.GetText(), "kept");
   EXPECT_EQ(changed, 3);

   // A label that goes first leaves nothing behind on the team.
   {
      ui::TeamTabLabel brief;
      brief.SetTeam(team.get());
   }
   team->changed.emit();
   team->powerStateChanged.emit();
}

TEST_F(ZeliTabLabel, ATeamTabGoesWithItsTeam)
{
   // The preferences and the team manager that a team tab asks.
   hosttest::TheConsole();
   zelitest::Shell shell;
   std::unique_ptr<ui::Team> team(new ui::Team(nullptr, "", nullptr, false));
   ui::TeamTab *tab = shell.tabs->AddTeamTab(team.get(), nullptr, false, true);
   EXPECT_EQ(tab->GetTeam(), team.get());
   EXPECT_EQ(tab->GetPopupPath(), "/TeamTabPopup");
   EXPECT_TRUE(tab->IsObjectTab());
   EXPECT_EQ(zelitest::StockOf(*tab->GetLabel()), "zeli_team_off");
   int removed = 0;
   shell.tabs->signal_remove().connect([&](Gtk::Widget *) { removed++; });
   team.reset();
   EXPECT_EQ(removed, 1);
   EXPECT_EQ(shell.tabs->get_n_pages(), 0);
}

} // namespace
