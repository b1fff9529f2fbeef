/*
 * The home page: the host summary of a server, of no host, of the
 * console's own machine, with and without the application's host menu,
 * and the host tab that shows it.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/views/summaryTest.h"
#include "../../../../tests/peers/scriptedConnector.h"
#include "lui/tests/luiTest.h"
#include "tarnLayout/connector.h"
#include "zeliLinux/inventory/chgHostDlg.h"
#include "zeliLinux/views/hostSummary.h"
#include "zeliLinux/views/hostTab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/shell/window.h"
#include "cui/localHost.h"
#include "zeliLinux/tests/shellTest.h"

namespace {

using namespace summarytest;

// Only the beginnings are compared, enough to tell the two help texts apart while the rest may
// change.
const char kRemoteHelpStart[] = "The Qarsen Host Console lets you connect";
const char kLocalHelpStart[] = "Qarsen Host Console allows multiple";

/* The help text of a page: the label of its column 1. */
std::string HelpOf(Parts &p)
{
   // Takes labels whose direct parent is a vertical box, which leaves out labels nested in other
   // containers. If several match, the last one wins; if none does, the result is empty.
   std::string text;
   uitest::ForEachWidget(p.column1, [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w) && gtk_widget_get_parent(w) != nullptr && GTK_IS_VBOX(gtk_widget_get_parent(w))) {
         text = gtk_label_get_text(GTK_LABEL(w));
      }
   });
   return text;
}

bool StartsWith(const std::string &s, const char *start)
{
   // With position 0 as the limit, rfind can match only at the very start, so the rest of the
   // string is not searched: "ost" is not found in "host1".
   return s.rfind(start, 0) == 0;
}

// Adds the pixmaps and stock icons a summary page draws with to the base fixture's connected
// server host.
struct ZeliHostSummary : zelitest::ServerHostWorld {
   void SetUp() override
   {
      ServerHostWorld::SetUp();
      // A fatal failure or skip in the base SetUp only returns from that function, so it has to be
      // checked here before going on.
      if (HasFatalFailure() || IsSkipped()) {
         return;
      }
      zelitest::UseBuildPixmaps();
      // A local static runs its initializer once per process, so GTK and the icons are set up by
      // the first test and not repeated. The comma operator discards both calls and leaves true.
      static bool registered = (luitest::InitGtk(), lui::RegisterStockIcons(), true);
      (void)registered;
   }
};

// The page outlives its host: after the connection closes it drops the pointer and shows
// "Disconnected", but keeps the title and the four commands it had.
TEST_F(ZeliHostSummary, AServerShowsItsCommandsAndStateUntilItGoes)
{
   ASSERT_EQ(cui::GetLocalHost(), nullptr) << "the test console has no machine of its own";
   // Managed, so the window it is added to deletes it.
   ui::HostSummary *page = Gtk::manage(new ui::HostSummary(host));
   Gtk::Window window;
   window.add(*page);
   page->show();
   Parts p(*page);
   EXPECT_EQ(HeaderText(p.title), "host1");
   // No application, so no host menu to switch from.
   EXPECT_EQ(CommandsOf(p.commands),
             (std::vector<std::string>{"NewVMAction", "NewTeamAction", "OpenAction", "HostSettingsAction"}));
   EXPECT_EQ(ValueOf(p.info, "State:"), "Connected");
   EXPECT_EQ(SectionsOf(p.column1), std::vector<std::string>{"Help"});
   EXPECT_TRUE(StartsWith(HelpOf(p), kRemoteHelpStart)) << HelpOf(p);
   EXPECT_EQ(PackingOf(p.column0), ui::Summary::PACK_FILL);
   // Only the second column expands, so extra width goes to the help text and the command column
   // keeps its size.
   EXPECT_EQ(PackingOf(p.column1), ui::Summary::PACK_EXPAND | ui::Summary::PACK_FILL);

   link.Close();   // the host goes with its connection
   ASSERT_EQ(host, nullptr);
   EXPECT_EQ(page->GetHost(), nullptr);
   EXPECT_EQ(ValueOf(p.info, "State:"), "Disconnected");
   EXPECT_EQ(HeaderText(p.title), "host1");
   EXPECT_EQ(CommandsOf(p.commands).size(), 4u);
}

// With neither a host nor an application there is nothing to command and no state row; the title
// alone invites the user to connect.
TEST_F(ZeliHostSummary, NoHostAndNoMachineOfItsOwn)
{
   ui::HostSummary page(nullptr);
   Parts p(page);
   EXPECT_EQ(HeaderText(p.title), "Connect to a Qarsen Host");
   EXPECT_TRUE(CommandsOf(p.commands).empty());
   EXPECT_EQ(ValueOf(p.info, "State:"), "<no row>");
   EXPECT_TRUE(StartsWith(HelpOf(p), kLocalHelpStart)) << HelpOf(p);
}

using shelltest::Findings;
using shelltest::ShellSetup;

/* The summary of the host tab of host (null: the tab of no host), or null. */
ui::HostSummary *HomeOf(ui::App &app, cui::Host *host)
{
   // Page 0 of a host tab is its summary. The cast gives null if another kind of page stands
   // there, so callers need just one null check.
   ui::HostTab *tab = app.GetTabManager()->FindHostTab(host);
   return tab != nullptr ? dynamic_cast<ui::HostSummary *>(tab->get_nth_page(0)) : nullptr;
}

std::string Joined(const std::vector<std::string> &v)
{
   // A space follows each name, the last one too: {"A", "B"} gives "A B ", which is why the
   // expected strings below end in a space. An empty list gives an empty string.
   std::string out;
   for (const std::string &s : v) {
      out += s + " ";
   }
   return out;
}

// Two application runs: one with a local host, one that starts without a host and then connects to
// a scripted server. The checks are collected in Findings and do not stop the body, hence the
// explicit returns on null.
TEST(AppShell, TheHomeTabOfTheLocalHostOfNoHostAndOfAServer)
{
   ShellSetup desktop;
   desktop.dravel = true;
   SHELL_TEST_RUN(desktop, [](ui::App &app, Findings &f) {
      cui::Host *local = static_cast<cui::Host *>(cui::GetLocalHost());
      f.Check(local != nullptr, "a machine of its own");
      ui::HostSummary *home = HomeOf(app, local);
      f.Check(home != nullptr, "the local host's home tab");
      if (home == nullptr) {
         return;
      }
      ui::HostTab *tab = app.GetTabManager()->FindHostTab(local);
      f.Equal(std::string("Home"), std::string(tab->GetLabel()->GetText()), "label");
      f.Check(tab->IsPinned(), "pinned");
      Parts p(*home);
      f.Equal(std::string("Qarsen Host Console"), HeaderText(p.title), "title");
      // The local host offers neither host settings nor a switch to another host, and has no state
      // row.
      f.Equal(std::string("NewVMAction NewTeamAction OpenAction "), Joined(CommandsOf(p.commands)), "commands");
      f.Equal(std::string("<no row>"), ValueOf(p.info, "State:"), "no state row");
      f.Check(StartsWith(HelpOf(p), kLocalHelpStart), "local help");
      app.GetMainWindow()->resize(900, 600);
      uitest::Drain();
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-home-local");
   });

   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ui::HostSummary *none = HomeOf(app, nullptr);
      f.Check(none != nullptr, "the home tab of no host");
      if (none != nullptr) {
         Parts p(*none);
         f.Equal(std::string("Connect to a Qarsen Host"), HeaderText(p.title), "title without a host");
         // Unlike the page built without an application above, this one has the host menu: it
         // offers the switch, shows a state and uses the remote help.
         f.Equal(std::string("HostSwitchAction "), Joined(CommandsOf(p.commands)), "only the switch");
         f.Equal(std::string("Disconnected"), ValueOf(p.info, "State:"), "state without a host");
         f.Check(StartsWith(HelpOf(p), kRemoteHelpStart), "remote help without a host");
      }

      // The order of these three matters: each uses the one before, and they are destroyed in
      // reverse, so the connector is withdrawn before it and the server go. It also has to be in
      // place before ConnectRemoteHost.
      peers::ScriptedServer server(shelltest::OneHostServer(app, 0));
      peers::ScriptedConnector connector(&server);
      tarnLayout::ScopedConnector scoped(&connector);
      app.ConnectRemoteHost("server.example:902", "admin", "secret", sigc::slot<void>());
      // The connection proceeds in the event loop, so the host is not current when
      // ConnectRemoteHost returns; the server's own pump drives both sides until it is.
      f.Check(server.PumpUntil([&] { return app.GetCurrentHost() != nullptr; }), "host current");
      cui::Host *host = app.GetCurrentHost();
      ui::HostSummary *home = host != nullptr ? HomeOf(app, host) : nullptr;
      f.Check(home != nullptr, "the server's home tab");
      if (home == nullptr) {
         return;
      }
      ui::HostTab *tab = app.GetTabManager()->FindHostTab(host);
      f.Equal(std::string("host1"), std::string(tab->GetLabel()->GetText()), "label");
      Parts p(*home);
      f.Equal(std::string("host1"), HeaderText(p.title), "title");
      // The four commands of a page without an application, plus the switch that the host menu
      // brings.
      f.Equal(std::string("NewVMAction NewTeamAction OpenAction HostSettingsAction HostSwitchAction "),
              Joined(CommandsOf(p.commands)), "commands");
      f.Equal(std::string("Connected"), ValueOf(p.info, "State:"), "state");
      f.Check(StartsWith(HelpOf(p), kRemoteHelpStart), "remote help");
      app.GetMainWindow()->resize(900, 600);
      uitest::Drain();
      // The connect dialog may still be up, over the window.
      if (app.GetHostDialog() != nullptr) {
         app.GetHostDialog()->hide();
      }
      app.GetMainWindow()->queue_draw();
      uitest::Drain();
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "zeli-home-remote");

      // Closed at once, whatever release says, asking nothing.
      tab->Close(false, [&](bool, const cui::Error &) { f.Check(false, "done is never called"); });
      f.Check(app.GetTabManager()->FindHostTab(host) == nullptr, "the tab went");
   });
}

} // namespace
