/*
 * The console's start-up, menus, actions, host connection and current tab,
 * each run whole in a child process under the test display.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "../../../../tests/peers/scriptedConnector.h"
#include "../../../../tests/peers/scriptedServer.h"
#include "../../../lib/cui/tests/vmEditTarnTest.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/localHost.h"
#include "cui/vmMgr.h"
#include "misc/product.h"
#include "lui/dlgMessages.h"
#include "tarnLayout/connector.h"
#include "view/uiGroup.h"
#include "zeliLinux/inventory/chgHostDlg.h"
#include "zeliLinux/inventory/clientHost.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/snapshotManager.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/tests/shellTest.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/wizard/clone.h"
#include "zeliLinux/wizard/wizard.h"

using shelltest::Findings;
using shelltest::OneHostServer;
using shelltest::ShellSetup;

namespace {

/* Every shown top-level window with that title, newest last. */
std::vector<Gtk::Window *> WindowsTitled(const std::string &title)
{
   std::vector<Gtk::Window *> found;
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      // A dialog that has been closed may live on hidden, so being visible is part of the match.
      // The waits for a window to go away rely on this too.
      if (w->get_title() == title && w->is_visible()) {
         found.push_back(w);
      }
   }
   return found;
}

/* The text of a message dialog: its selectable label. */
std::string MessageOf(Gtk::Window *w)
{
   std::string text;
   // If several labels are selectable the last one visited wins, and without one the text stays
   // empty.
   uitest::ForEachWidget(GTK_WIDGET(w->gobj()), [&text](GtkWidget *c) {
      if (GTK_IS_LABEL(c) && gtk_label_get_selectable(GTK_LABEL(c))) {
         text = gtk_label_get_text(GTK_LABEL(c));
      }
   });
   return text;
}

/* Presses the one OK of a message dialog. */
void CloseMessage(Gtk::Window *w)
{
   // The single button of such a dialog is its cancelWidget, whatever its label. A window that is
   // not a lui::Dlg, or has no such button, is left open without a word.
   if (lui::Dlg *d = dynamic_cast<lui::Dlg *>(w)) {
      GtkWidget *ok = d->GetVmDlg()->cancelWidget;
      if (ok != nullptr) {
         gtk_button_clicked(GTK_BUTTON(ok));
      }
   }
}

/* Also keeps the console end of each connection it makes. */
struct PathNotingConnector : peers::ScriptedConnector {
   using ScriptedConnector::ScriptedConnector;
   // In the order the connections were made. A test hands one of them to the server's Drop to cut
   // exactly that connection.
   std::vector<std::string> cnxPaths;
   int ConnectServerDb(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                       const char *password, std::string *cnxPath, bool *secure,
                       std::string *errText) override
   {
      int r = ScriptedConnector::ConnectServerDb(ctx, poll, target, user, password, cnxPath,
                                                 secure, errText);
      // The base class makes the connection and fills in cnxPath; the path is noted only when it
      // reports success with 0.
      if (r == 0) {
         cnxPaths.push_back(*cnxPath);
      }
      return r;
   }
};

/* A server of one host with vms VMs, the console connected to it as "server.example". */
struct ConnectedServer {
   // The order of these members matters: the connector points at the server and the scoped
   // registration points at the connector. They are built in this order and destroyed in reverse,
   // so the registration ends before the connector goes, and the connector before its server.
   peers::ScriptedServer server;
   PathNotingConnector connector{&server};
   tarnLayout::ScopedConnector scoped{&connector};

   ConnectedServer(ui::App &app, int vms) : server(OneHostServer(app, vms)) {}

   /* Connects and waits for the host to become current; false (recorded) when it does not. */
   bool Connect(ui::App &app, Findings &f)
   {
      // The empty slot means that nobody is called back; success is read from the current host
      // instead. The wait goes through the server's PumpUntil, as the scripted server is an object
      // in this same process and answers from there.
      app.ConnectRemoteHost("server.example", "admin", "secret", sigc::slot<void>());
      bool current = server.PumpUntil([&] { return app.GetCurrentHost() != nullptr; });
      f.Check(current, "host current");
      return current;
   }

   /* Opens the VM at path as the favourites list does; null (recorded) when it does not open. */
   cui::VM *OpenVM(ui::App &app, Findings &f, const std::string &path = "/vm/#1/")
   {
      cui::VM *vm = nullptr;
      app.OnFavouritesOpenVM(path, "", [&vm](cui::VM *v) { vm = v; });
      // The result comes through the callback, so vm stays null until the open has succeeded.
      // Callers have to test for null and stop, the failure being recorded already.
      f.Check(server.PumpUntil([&] { return vm != nullptr; }), "VM opened");
      return vm;
   }
};

// A path without an action gives false as well, so a check for "not sensitive" cannot tell a
// missing item from one that is greyed out. is_sensitive also takes the action's group into
// account.
bool Sensitive(ui::App &app, const char *path)
{
   Glib::RefPtr<Gtk::Action> a = app.GetUIManager()->get_action(path);
   return a && a->is_sensitive();
}

// As with Sensitive, a missing action counts as not visible, and a hidden action group hides its
// actions here too.
bool Visible(ui::App &app, const char *path)
{
   Glib::RefPtr<Gtk::Action> a = app.GetUIManager()->get_action(path);
   return a && a->is_visible();
}

/* The actions of the menu bar's own items, left to right, a space after each. */
std::string MenubarItems(ui::App &app)
{
   std::string names;
   // The cast also takes a missing menu bar, as casting null gives null; the result is then an
   // empty string.
   auto *bar = dynamic_cast<Gtk::MenuShell *>(app.GetUIManager()->get_widget("/menubar"));
   if (bar != nullptr) {
      for (Gtk::Widget *w : bar->get_children()) {
         if (auto *item = dynamic_cast<Gtk::MenuItem *>(w)) {
            // The placeholders' edges are items without an action.
            if (Glib::RefPtr<Gtk::Action> a = item->get_action()) {
               names += a->get_name() + " ";
            }
         }
      }
   }
   return names;
}

/* The menu of the item at path, torn off into a window of its own (a pop-up's grab fails on a shared display). */
Gtk::Window *TearOff(ui::App &app, const char *path)
{
   Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(app.GetUIManager()->get_widget(path));
   if (item == nullptr || item->get_submenu() == nullptr) {
      return nullptr;
   }
   GtkMenu *menu = item->get_submenu()->gobj();
   // The menu has never popped up, so its own window is realized first and exists when the menu is
   // torn off. The torn-off window belongs to the menu; callers must not delete it. Null comes
   // back for a path without a submenu.
   gtk_widget_realize(menu->toplevel);
   gtk_menu_set_tearoff_state(menu, TRUE);
   uitest::Drain();
   return menu->tearoff_window != nullptr ? Glib::wrap(GTK_WINDOW(menu->tearoff_window)) : nullptr;
}

/* Whether the child pid has been reaped; a zombie is looked at without reaping it. */
bool Reaped(pid_t pid)
{
   siginfo_t info = {};
   // WNOHANG returns at once and WNOWAIT leaves a zombie in place, so looking does not do the
   // reaping that is being tested. A running child or a zombie gives 0, hence false. ECHILD means
   // there is no such child, which is also the answer for a pid that never was one, so the caller
   // must know that the program was started.
   return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

/* The pid a stand-in program wrote to path, 0 while there is none. */
pid_t PidIn(const std::string &path)
{
   std::ifstream in(path);
   long pid = 0;
   // A missing file and one without a number both give 0, which is never a child's pid, so callers
   // can poll until it changes.
   return in >> pid ? (pid_t)pid : 0;
}

} // namespace

TEST(AppShell, DesktopModeStartsOnTheLocalHostWithItsLayouts)
{
   ShellSetup s;
   s.dravel = true;
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      Glib::RefPtr<Gtk::UIManager> ui = app.GetUIManager();
      // These menus and pop-ups come from the desktop layouts. Console mode has others: the next
      // test asks for the Host menu and finds no folder pop-up, the reverse of what is checked
      // here.
      for (const char *path : {"/menubar/Edit", "/ToolbarPopup", "/ListFolderPopup",
                               "/ListBadItemPopup", "/menubar/File/AddRemovePlaceholder/AddFavourites"}) {
         f.Check(ui->get_widget(path) != nullptr, std::string("widget ") + path);
      }
      f.Check(ui->get_widget("/menubar/HostPlaceholder/Host") == nullptr, "no Host menu");
      f.Check(app.GetCurrentHost() != nullptr, "the local host is current");
      f.Equal(std::string("Fav_orites"),
              std::string(ui->get_action("/menubar/View/Favourites")->property_label().get_value()),
              "side panel toggle label");
      // Fallbacks: nothing of a VM can be done without a VM tab.
      for (const char *path : {"/menubar/VM/Power/On", "/menubar/VM/Power/Reset",
                               "/menubar/VM/Settings", "/menubar/VM/Snapshot/Save"}) {
         f.Check(!Sensitive(app, path), std::string("insensitive ") + path);
      }
      f.Check(!Visible(app, "/menubar/VM/StartMovieCapture"), "movie capture hidden");
      f.Check(!Visible(app, "/menubar/VM/Fork"), "fork hidden without vmfork.enable");
      // Help topics the host's table lacks cannot be opened; one it has can.
      f.Check(!Sensitive(app, "/menubar/Help/Web/HomePage"), "home page without its topic");
      f.Check(Sensitive(app, "/menubar/Help/Web/Support"), "online support from its topic");
      // A fixed size, and a drained loop so that the resize is laid out and drawn before the
      // picture is taken.
      app.GetMainWindow()->resize(900, 600);
      uitest::Drain();
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "shell_desktop");
   });
}

TEST(AppShell, ConsoleModeHasItsHostMenuAndAsksForAHost)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      Glib::RefPtr<Gtk::UIManager> ui = app.GetUIManager();
      // The counterpart of the desktop test: without a local host the console layouts are merged,
      // with their Host menu, the Remove item and the connected users.
      for (const char *path : {"/menubar/HostPlaceholder/Host", "/menubar/File/AddRemovePlaceholder/Remove",
                               "/menubar/VM/ConnectedUsersPlaceholder/ConnectedUsers"}) {
         f.Check(ui->get_widget(path) != nullptr, std::string("widget ") + path);
      }
      f.Check(ui->get_widget("/ListFolderPopup") == nullptr, "no folder popup");
      // The host menu between View and VM, as the layouts place it.
      f.Equal(std::string("FileMenuAction EditMenuAction ViewMenuAction HostMenuAction VMMenuAction "
                          "TeamMenuAction TabsMenuAction HelpMenuAction "),
              MenubarItems(app), "the menu bar's items");
      f.Equal(std::string("I_nventory"),
              std::string(ui->get_action("/menubar/View/Favourites")->property_label().get_value()),
              "side panel toggle label");
      f.Check(app.GetCurrentHost() == nullptr, "no host yet");
      // Nobody asked for the dialog: a start without a host brings it up by itself. The pointer is
      // kept so that the second request can be shown to reuse this very dialog.
      ui::ChgHostDlg *dlg = app.GetHostDialog();
      f.Check(dlg != nullptr && dlg->is_visible(), "the connect dialog is up");
      if (dlg != nullptr) {
         f.Equal(std::string("Connect to Host"), std::string(dlg->get_title()), "dialog title");
         // A second request presents the same dialog.
         app.ShowHostDialog(false, "");
         f.Check(app.GetHostDialog() == dlg, "one connect dialog");
         uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "shell_connect");
      }
      app.GetMainWindow()->resize(900, 600);
      uitest::Drain();
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "shell_console");
   });
}

TEST(AppShell, ToolbarsFollowTheirPreferencesAndTheStyleRadioWritesOnce)
{
   ShellSetup s;
   s.dravel = true;
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      ui::Prefs *prefs = app.GetPrefs();
      Glib::RefPtr<Gtk::UIManager> ui = app.GetUIManager();
      // A hidden power toolbar merges none of the current tab's power items.
      if (!prefs->IsToolbarVisible(0)) {
         f.Check(ui->get_widget("/toolbar/PowerPlaceholder/PowerOn") == nullptr,
                 "no power items while their toolbar is hidden");
      }
      auto toggle = [&](const char *path) {
         return Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(ui->get_action(path));
      };
      // The order matches the toolbar numbers of the preferences: 0 for power, 1 for snapshot, 2
      // for view.
      const char *toggles[] = {"/menubar/View/Toolbars/Power", "/menubar/View/Toolbars/Snapshot",
                               "/menubar/View/Toolbars/View"};
      for (int i = 0; i < 3; i++) {
         toggle(toggles[i])->set_active(true);
      }
      // A preference may be written and a menu merged some turns of the loop after the click, so
      // the effects are waited for and not read at once.
      f.Check(shelltest::Until([&] {
                 return prefs->IsToolbarVisible(0) && prefs->IsToolbarVisible(1) &&
                        prefs->IsToolbarVisible(2);
              }),
              "all three toolbars on");
      f.Check(shelltest::Until([&] { return ui->get_widget("/toolbar/PowerPlaceholder/PowerOn") != nullptr; }),
              "power items merged");
      f.Check(app.GetMainToolbar()->is_visible(), "main toolbar shown");
      toggle(toggles[0])->set_active(false);
      f.Check(shelltest::Until([&] { return ui->get_widget("/toolbar/PowerPlaceholder/PowerOn") == nullptr; }),
              "power items gone with their toolbar");
      // Turning one toolbar off must change its own value only. The main toolbar holds all three
      // and may go only when the last of them is off, which the next two toggles bring about.
      f.Check(prefs->IsToolbarVisible(1), "the snapshot toolbar's value untouched");
      toggle(toggles[1])->set_active(false);
      toggle(toggles[2])->set_active(false);
      f.Check(shelltest::Until([&] { return !app.GetMainToolbar()->is_visible(); }),
              "main toolbar hidden with all three off");

      // From the desktop style to text only: the radio that went off writes nothing.
      Glib::RefPtr<Gtk::RadioAction> text = Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(
         ui->get_action("/menubar/View/Toolbars/Text"));
      // Choosing one radio action turns another off, and both report a change. If the one going
      // off wrote its style as well, it could overwrite the new value.
      text->set_active(true);
      f.Check(shelltest::Until([&] { return prefs->GetToolbarStyle() == 1; }), "style text only");
      uitest::Drain();
      // Read again after the loop has run dry: the wait above ends at the first moment the value
      // is 1, and a late second write would show only now.
      f.Equal(1, prefs->GetToolbarStyle(), "the style stays text only");
   });
}

TEST(AppShell, RemoteConnectionMakesTheHostCurrentAndItsDeathTakesItOut)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      // Built from its parts and not through ConnectedServer, because this test gives a port in
      // the target. The console must hand "server.example:902" to the connector unchanged.
      peers::ScriptedServer server(OneHostServer(app, 0));
      PathNotingConnector connector(&server);
      tarnLayout::ScopedConnector scoped(&connector);
      app.ConnectRemoteHost("server.example:902", "admin", "secret", sigc::slot<void>());
      f.Check(server.PumpUntil([&] { return app.GetCurrentHost() != nullptr; }), "host current");
      if (app.GetCurrentHost() == nullptr) {
         return;
      }
      f.Equal(std::string("server.example:902"), connector.calls.at(0).target, "target as given");
      std::string name = static_cast<cui::Host *>(app.GetCurrentHost())->GetName();
      // The name of the current host is also kept as a record in the app's tree. It has to follow
      // the host, both here and when the host goes.
      f.Equal(name, std::string(app.ctx["/appdata/Qarsen/zeli/currentHost/"]), "currentHost");
      f.Check(app.GetTabManager()->FindHostTab(app.GetCurrentHost()) != nullptr, "home tab");
      // The start-up dialog may be gone or hidden by now. If it is still shown, its title must
      // have changed from connecting to switching, as there is a host.
      f.Check(app.GetHostDialog() == nullptr || !app.GetHostDialog()->is_visible() ||
                 std::string(app.GetHostDialog()->get_title()) == "Switch Host",
              "dialog title follows");
      // Only the address is kept. Once the host is gone the widget may be destroyed, so it is
      // compared with the status bar's children and not used.
      Gtk::Widget *indicator = &app.GetCurrentHost()->GetStatusWidget();
      f.Check(indicator->get_parent() == app.GetStatusBar(), "indicator in the status bar");

      // The server drops the connection: the host goes and takes its parts.
      server.Drop(connector.cnxPaths.at(0));
      f.Check(server.PumpUntil([&] { return app.GetCurrentHost() == nullptr; }), "host gone");
      f.Equal(std::string(), std::string(app.ctx["/appdata/Qarsen/zeli/currentHost/"]),
              "record emptied");
      // The indicator went with its host: the status bar holds nothing of it.
      bool stillThere = false;
      for (Gtk::Widget *w : dynamic_cast<Gtk::Container *>(app.GetStatusBar())->get_children()) {
         stillThere = stillThere || w == indicator;
      }
      f.Check(!stillThere, "indicator out");
   });
}

TEST(AppShell, AVMsQuestionIsShownInItsTabAndTheAnswerGoesBack)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      // One VM is enough; OpenVM opens /vm/#1/ when no other path is named.
      ConnectedServer remote(app, 1);
      if (!remote.Connect(app, f)) {
         return;
      }
      peers::ScriptedServer &server = remote.server;
      cui::VM *vm = remote.OpenVM(app, f);
      // The null test stands first, so a VM that did not open is recorded here and the tab is not
      // looked at.
      f.Check(vm != nullptr && app.GetTabManager()->GetCurrentTab() != nullptr &&
                 dynamic_cast<ui::VMTab *>(app.GetTabManager()->GetCurrentTab()) != nullptr,
              "its tab is current");

      // The VM asks; the announcing type comes last.
      const std::string entry = "/vm/#1/msg/event/#1/";
      server.Set(entry + "text", "The disk is almost full. Continue?");
      server.Set(entry + "choiceType", "yesNo");
      server.Set(entry + "type", "question");
      f.Check(server.PumpUntil([] { return !WindowsTitled("Question").empty(); }), "question shown");
      // Collected again after the wait, which may also have ended by running out of time; without
      // a question there is nothing to answer.
      std::vector<Gtk::Window *> questions = WindowsTitled("Question");
      if (questions.empty()) {
         return;
      }
      f.Equal(std::string("The disk is almost full. Continue?"), MessageOf(questions.back()),
              "question text");
      uitest::Screenshot(GTK_WIDGET(questions.back()->gobj()), "shell_vm_question");
      GtkWidget *no = nullptr;
      uitest::ForEachWidget(GTK_WIDGET(questions.back()->gobj()), [&no](GtkWidget *w) {
         // Check boxes are GTK buttons too, so toggle buttons are left out and only the answers
         // remain.
         if (GTK_IS_BUTTON(w) && !GTK_IS_TOGGLE_BUTTON(w)) {
            std::string label;
            uitest::ForEachWidget(w, [&label](GtkWidget *c) {
               if (GTK_IS_LABEL(c)) {
                  label = gtk_label_get_text(GTK_LABEL(c));
               }
            });
            if (label == "No") {
               no = w;
            }
         }
      });
      f.Check(no != nullptr, "a No button");
      if (no != nullptr) {
         gtk_button_clicked(GTK_BUTTON(no));
      }
      // The answer reaches the server as a request, so the test waits for the key to appear before
      // it reads it.
      f.Check(server.PumpUntil([&] { return server.IsSet(entry + "input/choice"); }), "answer written");
      // Answers are written as numbers, not labels: for a yesNo question No is "1".
      f.Equal(std::string("1"), server.Get(entry + "input/choice"), "No is answer 1");
      f.Check(server.PumpUntil([] { return WindowsTitled("Question").empty(); }), "dialog gone");
   });
}

TEST(AppShell, StartUpConnectionFollowsTheCommandLine)
{
   int port = peers::FreePort();   // nobody listens there
   std::string closed = std::to_string(port);
   const struct {
      std::vector<std::string> args;
      bool attempt;         // a remote connection is tried at once
      bool remote;          // the dialog comes up for a networked host
      std::string host, user;
   } cases[] = {
      {{"-h", "127.0.0.1", "-P", closed, "-u", "u", "-w", "pw"}, true, true, "127.0.0.1:" + closed, "u"},
      {{"-h", "127.0.0.1"}, false, true, "127.0.0.1", ""},
      {{"-u", "someone"}, false, true, "", "someone"},
      {{"-l", "-h", "h1", "-u", "u", "-w", "pw"}, false, true, "h1", "u"},
   };
   for (const auto &c : cases) {
      ShellSetup s;
      s.args = c.args;
      SHELL_TEST_RUN(s, [c](ui::App &app, Findings &f) {
         if (c.attempt) {
            // The attempt has to fail before the error can come up, so this wait gets a longer
            // limit.
            f.Check(shelltest::Until([] { return !WindowsTitled("Error").empty(); }, 10000),
                    "connection error shown");
            std::vector<Gtk::Window *> errors = WindowsTitled("Error");
            if (!errors.empty()) {
               // Only the beginning is fixed; the rest is the cause of the failed connection.
               f.Check(MessageOf(errors.back()).find("Unable to connect to the remote host: ") == 0,
                       "remote error text: " + MessageOf(errors.back()));
               uitest::Screenshot(GTK_WIDGET(errors.back()->gobj()), "shell_connect_error");
               // The dialog must wait behind the error. It comes up once the message is closed,
               // which is why the error is dismissed before the wait below.
               f.Check(app.GetHostDialog() == nullptr, "no dialog while the error is up");
               CloseMessage(errors.back());
            }
         }
         f.Check(shelltest::Until([&] { return app.GetHostDialog() != nullptr; }),
                 "the dialog comes up");
         ui::ChgHostDlg *dlg = app.GetHostDialog();
         if (dlg == nullptr) {
            return;
         }
         // Without a connection the values still come from the command line, so they show how the
         // arguments were split into host and user.
         ui::ChgHostDlg::Values got = dlg->GetValues();
         f.Equal(c.remote, got.remote, "remote");
         f.Equal(c.host, got.host, "host");
         f.Equal(c.user, got.user, "user");
      });
   }
}

TEST(AppShell, AFailedLocalConnectionNamesTheServerAndBringsTheDialogBack)
{
   ShellSetup s;
   // -l alone asks for the local server. None answers under the test, so the start ends in the
   // error that names it.
   s.args = {"-l"};
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      f.Check(shelltest::Until([] { return !WindowsTitled("Error").empty(); }, 10000),
              "local error shown");
      std::vector<Gtk::Window *> errors = WindowsTitled("Error");
      if (errors.empty()) {
         return;
      }
      f.Equal(std::string("The local Qarsen Host is not installed, or is not currently running.\n\n"
                          "Make sure that the server is properly installed and try again."),
              MessageOf(errors.back()), "local error text");
      // As with a failed remote connection, the dialog is held back until the message has been
      // answered.
      f.Check(app.GetHostDialog() == nullptr, "no dialog while the error is up");
      CloseMessage(errors.back());
      f.Check(shelltest::Until([&] { return app.GetHostDialog() != nullptr; }), "dialog back");
   });
}

TEST(AppShell, TitleAndCurrentTabGroups)
{
   ShellSetup s;
   s.dravel = true;
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      // The fixed part of the title: the product's name and the build in brackets. A current tab
      // puts its label and " - " in front.
      std::string base = std::string(PRODUCT_NAME) + " (" + ZELI_BUILD_STRING + ")";
      ui::Tab *tab = app.GetTabManager()->GetCurrentTab();
      f.Check(tab != nullptr, "the home tab is current");
      if (tab != nullptr) {
         f.Equal(std::string(tab->GetLabel()->GetText()) + " - " + base,
                 std::string(app.GetMainWindow()->get_title()), "title with a tab");
         // A rename of the tab's object renames its label, and the title follows.
         tab->GetLabel()->SetText("Renamed A/B");
         // Checked without turning the loop, so the title has to change within SetText. The slash
         // must come through as it is.
         f.Equal("Renamed A/B - " + base, std::string(app.GetMainWindow()->get_title()), "title after a rename");
      }
   });
   // A name from the command line replaces the whole title, the tab's label and the product
   // included. It is read at start-up, so this takes a console of its own.
   ShellSetup named;
   named.dravel = true;
   named.args = {"--wm-name", "My console"};
   SHELL_TEST_RUN(named, [](ui::App &app, Findings &f) {
      f.Equal(std::string("My console"), std::string(app.GetMainWindow()->get_title()),
              "title from --wm-name");
   });
}

TEST(AppShell, TheConsoleKnowsItsOwnHostServicesAndDisplayProgram)
{
   // Without a configured program: the one beside the local host services' VM program.
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      f.Equal(app.GetLocalHost()->GetName(), cui::GetLocalHostPath(), "the local host services' path");
      f.Equal(std::string(""), cui::GetRemoteDisplayProgram(), "no program configured");
      f.Check(!cui::GetPrefs()->GetMksOption(), "no -M for the display program");
      // Finding the path may throw; caught here, the failure is recorded with its reason and does
      // not leave the body as an exception.
      try {
         std::string program = cui::GetLocalHost()->GetRemoteDisplayProgramPath();
         const std::string name = "/qarsen-remotemks";
         // Compares the end of the path with the program's name. The length is tested first, since
         // the subtraction would wrap around for a shorter path, and a longer one means that a
         // directory stands in front.
         f.Check(program.size() > name.size() &&
                    program.compare(program.size() - name.size(), name.size(), name) == 0,
                 "beside the VM program: " + program);
      } catch (const cui::Error &e) {
         f.Check(false, std::string("the program's path: ") + e.what());
      }
   });
   ShellSetup configured;
   // A configured path is taken whole, in place of the one worked out from the VM program's
   // directory.
   configured.prefs = "remotemks.fullpath = \"/opt/qarsen/bin/qarsen-remotemks\"\n";
   SHELL_TEST_RUN(configured, [](ui::App &, Findings &f) {
      f.Equal(std::string("/opt/qarsen/bin/qarsen-remotemks"),
              cui::GetLocalHost()->GetRemoteDisplayProgramPath(), "the configured program");
   });
}

TEST(AppShell, NotConfiguredInstallationShowsItsBoxAndStops)
{
   peers::TempDir marker;
   std::string path = marker.path + "/not_configured";
   // The unnamed stream closes at the end of the statement, so the file is there before the
   // console starts and looks for it.
   std::ofstream(path) << "\n";
   ShellSetup s;
   s.prefs = "ui.notConfiguredMarker = \"" + path + "\"\n";
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      // No wait is needed: the box has to be up by the time the body runs, as the start stops at
      // it.
      std::vector<Gtk::Window *> errors = WindowsTitled("Error");
      f.Check(!errors.empty(), "the box is shown");
      if (!errors.empty()) {
         f.Check(MessageOf(errors.back()).find("has not been (correctly) configured") !=
                    std::string::npos,
                 "its text");
         CloseMessage(errors.back());
      }
      f.Check(!app.GetMainWindow()->is_visible(), "no main window");
   });
}

TEST(AppShell, ARefusedMemoryMapNameEndsTheProgram)
{
   // The death test below starts the console itself, so the display is asked for here.
   if (getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
   }
   // In this style the child runs the test program afresh and does not go on from a bare fork, so
   // it does not inherit a half-usable state from the parent's threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   ShellSetup s;
   s.args = {"-N", "notAPath"};
   // The body is empty because the start must end before reaching it; the message is matched
   // against what the child writes to stderr.
   EXPECT_DEATH(shelltest::RunConsole(s, [](ui::App &, Findings &) {}), "Invalid memory map name");
}

/* The VM paths of the tabs, in page order. */
std::vector<std::string> VMTabPaths(ui::App &app)
{
   std::vector<std::string> paths;
   for (int i = 0; i < app.GetTabManager()->get_n_pages(); i++) {
      // Pages that are not VM tabs, such as the home tab, fail the cast and are left out.
      if (auto *tab = dynamic_cast<ui::VMTab *>(app.GetTabManager()->get_nth_page(i))) {
         paths.push_back(tab->GetVM()->GetPath());
      }
   }
   return paths;
}

TEST(AppShell, RestoringOpensThePresentRecordsOfThisHostOnly)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 4);
      if (!remote.Connect(app, f)) {
         return;
      }
      peers::ScriptedServer &server = remote.server;
      const std::string host = static_cast<cui::Host *>(app.GetCurrentHost())->GetName();
      const std::string list = "/user/prefState/val/zeli/" +
                               dynamic_cast<cui::LocalHost *>(app.GetLocalHost())->GetModeName() +
                               "/openedObj/";
      // The first three records each differ from the last in one respect: not present, another
      // host, another type. Each thus tests one reason for being passed over, and each names a VM
      // of its own, so a wrong tab tells by its path which rule failed.
      const struct {
         const char *element;
         bool present;
         const char *type, *path;
         std::string dest;
      } records[] = {
         {"#7e1", false, "vm", "/vm/#1/", host},            // closed in that run
         {"#7e2", true, "vm", "/vm/#2/", "other.example"},   // another host's
         {"#7e3", true, "proj", "/vm/#3/", host},   // not an object the console opens
         {"#7e4", true, "vm", "/vm/#4/", host},
      };
      try {
         for (const auto &r : records) {
            std::string e = list + r.element + "/";
            app.ctx[e + "type/"] = std::string(r.type);
            app.ctx[e + "path/"] = std::string(r.path);
            app.ctx[e + "dest/"] = r.dest;
            app.ctx[e + "present/"] = r.present;
         }
      } catch (const std::exception &e) {
         // Writing to the tree may throw. Without the records the rest proves nothing, so the body
         // ends here.
         f.Check(false, std::string("records written: ") + e.what());
         return;
      }
      auto opened = [&app] { return VMTabPaths(app); };
      app.RestoreOpenedObjects();
      // The records are opened in their order: once the last is open, the others were asked for.
      f.Check(server.PumpUntil([&] { return !opened().empty(); }), "a VM opened");
      // Runs on for a while after the first tab, so that a tab opened wrongly for another record
      // has time to appear.
      server.PumpUntil([] { return false; }, 300);
      std::vector<std::string> paths = opened();
      f.Check(paths.size() == 1 && paths[0] == "/vm/#4/",
              "only the present record of this host: " + std::to_string(paths.size()));
   });
}


TEST(AppShell, TheCloseAtQuitKeepsAPinnedVMOnTheListAUsersCloseTakesItOff)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 2);
      if (!remote.Connect(app, f)) {
         return;
      }
      auto *local = dynamic_cast<cui::LocalHost *>(app.GetLocalHost());
      // A VM is on the list when it has an entry that is marked present. One that is off it may
      // have no entry or keep one marked as not present; both count as not listed.
      auto listed = [local, &app](const std::string &vmPath) {
         std::string e = local->FindOpenedVM(vmPath);
         return !e.empty() && (bool)app.ctx[e + "present/"];
      };
      auto settled = [&remote] {
         // Changes to the list travel as requests, so the list is read only when none is pending.
         return remote.server.PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingReqs() == 0; });
      };
      // Both tabs go, but what is left behind differs: closing without release, as at quit, keeps
      // the record for the next start, while a release, as when the user closes the tab, takes it
      // off.
      const struct {
         const char *path;
         bool release, kept;
      } closes[] = {{"/vm/#1/", false, true}, {"/vm/#2/", true, false}};
      for (const auto &c : closes) {
         cui::VM *vm = remote.OpenVM(app, f, c.path);
         if (vm == nullptr) {
            return;
         }
         // Opening the VM puts it on the list, though not at once. Without this wait the check
         // after the close could find it missing merely because it had not been written yet.
         f.Check(remote.server.PumpUntil([&] { return listed(c.path); }), std::string("pinned: ") + c.path);
         ui::VMTab *tab = app.GetTabManager()->FindVMTab(dynamic_cast<ui::VM *>(vm));
         f.Check(tab != nullptr, std::string("its tab: ") + c.path);
         if (tab == nullptr) {
            return;
         }
         // The release may take the VM with it.
         tab->Close(c.release, cui::ErrorSlot());
         f.Check(settled(), "the list settled");
         f.Check(VMTabPaths(app).empty(), std::string("the tab closed: ") + c.path);
         // From here on only the path is used, since the VM may be gone.
         f.Check(listed(c.path) == c.kept, std::string(c.kept ? "kept: " : "taken off: ") + c.path);
      }
   });
}

TEST(AppShell, RestoredTabsKeepTheRecordsOrderWhicheverOpenEndsFirst)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 3);
      if (!remote.Connect(app, f)) {
         return;
      }
      cui::Host *host = static_cast<cui::Host *>(app.GetCurrentHost());
      // The last record's VM is held already: its open ends at once, before the others'.
      cui::VM *held = nullptr;
      // Opened through the VM manager and not through the app, so that the VM is held without a
      // tab of its own. The restore then still has three tabs to make.
      cui::GetVMMgr()->OpenVM(host, "/vm/#3/", [&held](cui::VM *vm, bool) { held = vm; }, cui::ErrorSlot());
      f.Check(remote.server.PumpUntil([&] { return held != nullptr; }), "the last VM held");
      if (held == nullptr) {
         return;
      }
      const std::string list = "/user/prefState/val/zeli/" +
                               dynamic_cast<cui::LocalHost *>(app.GetLocalHost())->GetModeName() +
                               "/openedObj/";
      // Neither the VMs' numbers nor the order in which the opens end gives this sequence: #2
      // comes before #1, and #3, which is ready first, has to be last. Only tabs placed by their
      // records pass.
      const std::vector<std::string> order = {"/vm/#2/", "/vm/#1/", "/vm/#3/"};
      try {
         for (size_t i = 0; i < order.size(); i++) {
            std::string e = list + "#7f" + std::to_string(i) + "/";
            app.ctx[e + "type/"] = std::string("vm");
            app.ctx[e + "path/"] = order[i];
            app.ctx[e + "dest/"] = host->GetName();
            app.ctx[e + "present/"] = true;
         }
      } catch (const std::exception &e) {
         f.Check(false, std::string("records written: ") + e.what());
         return;
      }
      app.RestoreOpenedObjects();
      // Waits for the number of tabs alone and compares the order afterwards, so a wrong order is
      // reported with the paths shown and not as a wait that ran out.
      f.Check(remote.server.PumpUntil([&] { return VMTabPaths(app).size() == order.size(); }),
              "every record opened");
      std::string shown;
      for (const std::string &p : VMTabPaths(app)) {
         shown += p + " ";
      }
      f.Check(VMTabPaths(app) == order, "the tabs in the records' order: " + shown);
      // Gives back the hold taken at the start, the counterpart of the OpenVM above.
      cui::GetVMMgr()->CloseVM(held, sigc::slot<void>(), cui::ErrorSlot());
   });
}


namespace {

/* A drop of a URI list on the main window, as a file manager makes it. */
void DropUris(ui::App &app, std::string uris)
{
   // Filled in by hand as GTK would after a drop: the type equals the target and the units are
   // 8-bit bytes. The list is taken by value, so the data pointer leads into a string this call
   // owns and may hand out as writable.
   GtkSelectionData data = {};
   data.selection = GDK_SELECTION_PRIMARY;
   data.target = gdk_atom_intern_static_string("text/uri-list");
   data.type = data.target;
   data.format = 8;
   data.data = reinterpret_cast<guchar *>(&uris[0]);
   data.length = (gint)uris.size();
   data.display = gdk_display_get_default();
   GdkDragContext *context = gdk_drag_context_new();
   context->protocol = GDK_DRAG_PROTO_NONE;   // nobody to tell the drop is done
   // Both wrappers are told to take their own share: the context gets a further reference and the
   // selection data is copied. The copy never frees the string's memory, and the unref below drops
   // just the reference made here.
   app.OnDragDataReceived(Glib::wrap(context, true), 0, 0, Gtk::SelectionData(&data, true), 0,
                          GDK_CURRENT_TIME);
   g_object_unref(context);
}

} // namespace

TEST(AppShell, DroppedFilesAreOpenedAndOtherAddressesIgnored)
{
   ShellSetup s;
   s.dravel = true;
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      // Lines end in CR LF, as the text/uri-list format has it. The first name holds %20, which
      // must reach the error as a space: "/nonexistent/one vm.ryx".
      std::string uris = "file:///nonexistent/one%20vm.ryx\r\n"
                         "http://example.com/web.ryx\r\n"
                         "file:///nonexistent/two.ryx\r\n";
      DropUris(app, uris);

      // Each file fails to open (none exists): one error each, naming it.
      std::vector<std::string> texts;
      f.Check(shelltest::Until([&] {
                 // Emptied at each try, or the same window would be counted again and one error
                 // would soon look like two.
                 texts.clear();
                 for (Gtk::Window *w : WindowsTitled("Error")) {
                    texts.push_back(MessageOf(w));
                 }
                 return texts.size() >= 2;
              }),
              "two errors");
      // Turns the loop a little longer and then collects again, so that a third error, for the web
      // address, would be seen.
      shelltest::Until([] { return false; }, 300);
      texts.clear();
      for (Gtk::Window *w : WindowsTitled("Error")) {
         texts.push_back(MessageOf(w));
      }
      std::string all;
      for (const std::string &t : texts) {
         all += t + "|";
      }
      f.Equal(2u, texts.size(), "errors: " + all);
      f.Check(all.find("/nonexistent/one vm.ryx") != std::string::npos, "the first file: " + all);
      f.Check(all.find("/nonexistent/two.ryx") != std::string::npos, "the second file: " + all);
      f.Check(all.find("example.com") == std::string::npos, "the web address left alone");
   });
}

TEST(AppShell, ACloneFromTheVMMenuOpensPinnedAndCurrent)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 2);
      if (!remote.Connect(app, f)) {
         return;
      }
      peers::ScriptedServer &server = remote.server;
      // What the clone wizard makes is registered on the server as its second VM.
      const std::string host = static_cast<cui::Host *>(app.GetCurrentHost())->GetName();
      // The server knows the second VM by this configuration path. It has to equal what the
      // wizard's location and name add up to below, "/vmfs/Mail clone" with "Mail clone.ryx", for
      // the console to find /vm/#2/ as the clone.
      server.Set(host + "vms/registeredvms/#1/cfgPath/", "/vmfs/Mail clone/Mail clone.ryx");
      server.Set(host + "vms/registeredvms/#1/vm/", "/vm/#2/");
      cui::VM *source = remote.OpenVM(app, f);
      if (source == nullptr) {
         return;
      }
      int done = 0;
      // Counts the calls, so that the wait below ends on exactly one.
      dynamic_cast<ui::VM *>(source)->ShowCloneWizard(0, true, [&done] { done++; });
      std::vector<Gtk::Window *> wizards = WindowsTitled("Clone Virtual Machine Wizard");
      f.Equal(1u, wizards.size(), "the wizard is shown");
      auto *wizard = wizards.empty() ? nullptr : dynamic_cast<ui::wizard::Clone *>(wizards[0]);
      if (wizard == nullptr) {
         return;
      }
      wizard->SetLocation("/vmfs/Mail clone");
      wizard->SetName("Mail clone");
      // Ends the wizard as if its last page had been confirmed. No clone is made; the console goes
      // straight on to opening what the location and name point to.
      wizard->finishedSignal.emit();
      f.Check(server.PumpUntil([&] { return done == 1; }), "the clone opened");
      ui::VMTab *tab = dynamic_cast<ui::VMTab *>(app.GetTabManager()->GetCurrentTab());
      f.Check(tab != nullptr && tab->GetVM()->GetPath() == "/vm/#2/", "its tab is current");
      f.Check(tab != nullptr && tab->IsPinned(), "and pinned");
   });
}

TEST(AppShell, TheVMMenuAndToolbarOfARunningVM)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 1);
      if (!remote.Connect(app, f)) {
         return;
      }
      peers::ScriptedServer &server = remote.server;
      const std::string vm1 = "/vm/#1/";
      // The device rows and the running state are set before the VM is opened, so they are there
      // when its menus are first built.
      for (const auto &r : edittarntest::DeviceRows()) {
         server.Set(vm1 + "ryx/cfgState/val/" + r.first + "/", r.second);
      }
      // Three removable devices, of which the floppy has a key but no connection state, so the
      // menu also has to cope with a device that says nothing about it.
      for (const auto &r : std::vector<std::pair<std::string, std::string>>{
              {"ryx/remDev/#1/key/", "ide1:0"},
              {"ryx/remDev/#1/connectState/val/", "connected"},
              {"ryx/remDev/#2/key/", "floppy0"},
              {"ryx/remDev/#3/key/", "ethernet0"},
              {"ryx/remDev/#3/connectState/val/", "connected"},
              {"ryx/execState/val/", "poweredOn"}}) {
         server.Set(vm1 + r.first, r.second);
      }
      if (remote.OpenVM(app, f, vm1) == nullptr) {
         return;
      }
      f.Check(server.PumpUntil([&] {
         return app.GetUIManager()->get_widget("/menubar/VM/RemovableDevs/RemDevPlaceholder/RemItem2") != nullptr;
      }), "its removable devices are in the menu");
      // Connected from the test: the start-up's host dialog is still up over the window.
      if (app.GetHostDialog() != nullptr) {
         app.GetHostDialog()->hide();
      }
      uitest::Screenshot(GTK_WIDGET(app.GetMainWindow()->gobj()), "shell_vm_toolbar");
      for (const auto &m : std::vector<std::pair<const char *, const char *>>{
              {"/menubar/VM", "shell_vm_menu"},
              {"/menubar/VM/Power", "shell_vm_power_menu"},
              {"/menubar/VM/RemovableDevs", "shell_vm_removable_menu"},
              {"/menubar/VM/Snapshot", "shell_vm_snapshot_menu"}}) {
         // Each menu is shown in a window of its own for its picture. The check fails when the
         // path has no submenu.
         Gtk::Window *w = TearOff(app, m.first);
         f.Check(w != nullptr, m.first);
         if (w != nullptr) {
            uitest::Screenshot(GTK_WIDGET(w->gobj()), m.second);
         }
      }
   });
}

TEST(AppShell, TheSnapshotManagersToolbarFollowsTheStylePreference)
{
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      ConnectedServer remote(app, 1);
      if (!remote.Connect(app, f)) {
         return;
      }
      peers::ScriptedServer &server = remote.server;
      cui::VM *vm = remote.OpenVM(app, f);
      if (vm == nullptr) {
         return;
      }
      dynamic_cast<ui::VM *>(vm)->ShowSnapshotManager();
      ui::snapshot::Manager *m = nullptr;
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         // Keeps the first manager found and leaves the later windows untested.
         m = m != nullptr ? m : dynamic_cast<ui::snapshot::Manager *>(w);
      }
      f.Check(m != nullptr, "the window is shown");
      if (m == nullptr) {
         return;
      }
      // The preference's values and GTK's styles are separate enumerations. Selective text, for
      // one, has to appear as text beside the icons, TOOLBAR_BOTH_HORIZ.
      const struct {
         int style;
         Gtk::ToolbarStyle shown;
      } cases[] = {
         {ui::Prefs::TOOLBAR_TEXT, Gtk::TOOLBAR_TEXT},
         {ui::Prefs::TOOLBAR_SELECTIVE_TEXT, Gtk::TOOLBAR_BOTH_HORIZ},
         {ui::Prefs::TOOLBAR_ICONS, Gtk::TOOLBAR_ICONS},
      };
      for (const auto &c : cases) {
         app.GetPrefs()->SetToolbarStyle(c.style);
         f.Check(server.PumpUntil([&] { return m->GetToolbar().get_toolbar_style() == c.shown; }),
                 "style " + std::to_string(c.style));
      }
      // The default style stands for whatever the desktop is set to, so the expected value is read
      // from the GTK settings that apply to this toolbar and not written down here.
      GtkToolbarStyle desktop = GTK_TOOLBAR_BOTH;
      g_object_get(gtk_widget_get_settings(GTK_WIDGET(m->GetToolbar().gobj())), "gtk-toolbar-style", &desktop,
                   nullptr);
      // The loop above left the toolbar at icons, so the change back is seen unless the desktop
      // itself uses icons.
      app.GetPrefs()->SetToolbarStyle(ui::Prefs::TOOLBAR_DEFAULT);
      f.Check(server.PumpUntil([&] { return m->GetToolbar().get_toolbar_style() == Gtk::ToolbarStyle(desktop); }),
              "the desktop's style again");
   });
}

TEST(AppShell, ANewWindowsProgramIsReapedOnceItEnds)
{
   // A stand-in for the console found on PATH: it tells its pid and ends at once.
   peers::TempDir dir;
   const std::string bin = dir / "bin", pidFile = dir / "pid";
   ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
   // The pid is written beside the final file and moved over it. A rename in one directory happens
   // in one step, so PidIn finds either no file or the whole number, never half of it.
   std::ofstream(bin + "/qarsen-console") << "#!/bin/sh\necho $$ > " << pidFile << ".new && mv " << pidFile
                                          << ".new " << pidFile << "\n";
   ASSERT_EQ(chmod((bin + "/qarsen-console").c_str(), 0700), 0);
   ShellSetup s;
   s.dravel = true;
   s.env = {{"PATH", bin + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin")}};
   // Not the build directory, where a program of the console's name lies beside the tests.
   s.cwd = dir.path;
   SHELL_TEST_RUN(s, [pidFile](ui::App &app, Findings &f) {
      app.OnNewWindow();
      f.Check(shelltest::Until([&] { return PidIn(pidFile) != 0; }), "the new window's program ran");
      pid_t pid = PidIn(pidFile);
      // The pid is tested first, because Reaped answers a question about a child that did exist.
      // The script ends at once, so it remains a zombie until the console collects it, and that is
      // what is waited for.
      f.Check(pid > 0 && shelltest::Until([pid] { return Reaped(pid); }), "the ended program was reaped");
   });
}

namespace {

using peers::NoDacOverride;

/* Drops files on the main window as a file manager does. */
void DropFile(ui::App &app, const std::string &path)
{
   // The path is put into the address as it is, so it must not hold characters that would need
   // escaping, such as a space or a percent sign.
   DropUris(app, "file://" + path + "\r\n");
}

} // namespace

TEST(AppShell, AFileThatDoesNotOpenIsToldInOneSentenceWithItsPathWholeAndItsCause)
{
   peers::TempDir dir;
   std::ofstream(dir / "empty.ryx");
   // The length is given because the data holds zero bytes, at which a plain C string would end.
   // Binary mode keeps the bytes as they are.
   std::ofstream(dir / "picture.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 25);
   ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
   std::ofstream(dir / "unreadable.ryx") << "config.version = \"8\"\n";
   ASSERT_EQ(chmod((dir / "unreadable.ryx").c_str(), 0), 0);
   // A folder closed to the user, as another user's home is: no lock files can go there.
   ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
   // The files go in while the folder can still be written to; after the chmod to 0500 it can be
   // read and entered, but nothing can be created in it.
   std::ofstream(dir / "closed/unreadable.ryx") << "config.version = \"8\"\n";
   std::ofstream(dir / "closed/readable.ryx") << "config.version = \"8\"\n";
   ASSERT_EQ(chmod((dir / "closed/unreadable.ryx").c_str(), 0), 0);
   ASSERT_EQ(chmod((dir / "closed").c_str(), 0500), 0);
   // File modes do not stop root, and the cases below would then open. Made after the files are in
   // place, this gives up that privilege until the end of the test; where root cannot do so, the
   // test is skipped.
   NoDacOverride noOverride;
   if (geteuid() == 0 && !noOverride.ok) {
      GTEST_SKIP() << "root that cannot give up overriding file modes";
   }
   ShellSetup s;
   s.dravel = true;
   const std::string d = dir.path;
   SHELL_TEST_RUN(s, [d](ui::App &app, Findings &f) {
      const struct {
         // The expected text is a format. The plain ones take the path through %s and leave the
         // folder unused; the lock file's uses %1$s for the path, twice, and %2$s for the closed
         // folder.
         const char *name, *shown;   // %s: the file's path
      } cases[] = {
         {"empty.ryx", "Unable to open: \"%s\" is not a valid virtual machine configuration file."},
         {"picture.png", "Unable to open: File \"%s\" line 1: Syntax error."},
         {"folder", "Unable to open: The directory '%s' does not contain a Virtual Machine or Team "
                    "configuration file."},
         {"unreadable.ryx", "Unable to open: Cannot open file \"%s\": Permission denied."},
         {"closed/unreadable.ryx", "Unable to open: Cannot open file \"%s\": Permission denied."},
         // The lock file named, and why it cannot be made (%2$s: the folder).
         {"closed/readable.ryx", "Unable to open: Failed to obtain a write lock on the virtual machine's "
                                 "configuration file:\n%1$s\n\nIts lock file %1$s.WRITELOCK cannot be made: the "
                                 "folder %2$s cannot be written to (Permission denied)."},
      };
      for (const auto &c : cases) {
         const std::string path = d + "/" + c.name;
         DropFile(app, path);
         std::vector<Gtk::Window *> shown;
         // The condition assigns as it tests, so shown holds the very windows that ended the wait.
         f.Check(shelltest::Until([&] { return !(shown = WindowsTitled("Error")).empty(); }),
                 std::string("an error for ") + c.name);
         if (shown.size() != 1) {
            f.Equal(1u, shown.size(), std::string("errors for ") + c.name);
            continue;
         }
         f.Equal(cui::Format(c.shown, path.c_str(), (d + "/closed").c_str()), MessageOf(shown[0]), c.name);
         // Laid out as shown: the path on one line of the dialog.
         uitest::Drain();
         PangoLayout *layout = nullptr;
         std::string text;
         uitest::ForEachWidget(GTK_WIDGET(shown[0]->gobj()), [&](GtkWidget *w) {
            if (GTK_IS_LABEL(w) && gtk_label_get_selectable(GTK_LABEL(w))) {
               // Taken after the drain, when the label has its final width and its lines are
               // broken as they appear on the screen.
               layout = gtk_label_get_layout(GTK_LABEL(w));
               text = gtk_label_get_text(GTK_LABEL(w));
            }
         });
         size_t at = text.find(path);
         if (layout != nullptr && at != std::string::npos) {
            int first = 0, last = 0, x = 0;
            // Pango counts in bytes, as std::string::find does, so the position can be used
            // directly. The lines of the path's first and last bytes, at and at + size - 1, are
            // the same unless the path was wrapped. x must be given but is not used.
            pango_layout_index_to_line_x(layout, (int)at, FALSE, &first, &x);
            pango_layout_index_to_line_x(layout, (int)(at + path.size() - 1), FALSE, &last, &x);
            f.Equal(first, last, std::string("the lines the path takes, ") + c.name);
         }
         if (std::string(c.name) == "picture.png") {
            uitest::Screenshot(GTK_WIDGET(shown[0]->gobj()), "shell_open_error_picture");
         }
         CloseMessage(shown[0]);
         // The next case looks for windows of the same title, so this one has to be off the screen
         // first or it would be taken for the next error.
         shelltest::Until([] { return WindowsTitled("Error").empty(); });
      }
   });
   // Removing a file needs write permission on its folder, so the folder is opened again before
   // the temporary directory goes.
   chmod((dir / "closed").c_str(), 0700);
}

TEST(AppShell, TheLocalHostOpensRelativePathsFromItsStartDirectoryAndAVMOnce)
{
   peers::TempDir dir;
   // Parents first, as mkdir does not make missing ones.
   for (const char *d : {"a", "a/b", "a/c"}) {
      ASSERT_EQ(mkdir((dir / d).c_str(), 0700), 0);
   }
   const std::string cfg = dir / "a/b/vm.ryx";
   std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\ndisplayName = \"Relative\"\n"
                         "guestOS = \"otherlinux\"\nmemsize = \"64\"\n";
   ShellSetup s;
   s.dravel = true;
   // The console starts in a/c, so "../b/./vm.ryx" reads as a/c/../b/./vm.ryx and has to come out
   // as a/b/vm.ryx, the path in cfg. From the root directory, where the body moves to, the same
   // words would lead elsewhere.
   s.cwd = dir / "a/c";
   SHELL_TEST_RUN(s, [&](ui::App &app, Findings &f) {
      auto *host = dynamic_cast<ui::ClientHost *>(app.GetLocalHost());
      f.Check(host != nullptr, "the local host is the console's own machine");
      if (host == nullptr) {
         return;
      }
      // The directory it started in counts, whatever the process's is now.
      f.Equal(0, chdir("/"), "moved away");
      // One entry for each successful open, with the flag that tells whether the VM was newly
      // opened; an error leaves its text in failure instead.
      std::vector<std::pair<cui::VM *, bool>> opened;
      std::string failure;
      auto open = [&] {
         host->OpenVM("../b/./vm.ryx", "", [&](bool, const cui::Error &e) { failure = e.what(); },
                      [&](cui::VM *vm, bool fresh) { opened.push_back({vm, fresh}); }, ui::Host::TeamSlot(),
                      ui::OpenOptions());
      };
      open();
      // The wait ends on either outcome, so an error ends it at once and its text is part of the
      // message.
      f.Check(shelltest::Until([&] { return opened.size() == 1 || !failure.empty(); }), "opened: " + failure);
      open();
      f.Check(shelltest::Until([&] { return opened.size() == 2 || !failure.empty(); }), "again: " + failure);
      if (opened.size() != 2) {
         return;
      }
      f.Equal(cfg, opened[0].first->GetCfgPath(), "the path against the start directory, '..' resolved");
      f.Check(opened[0].second, "newly opened the first time");
      // The second open must find the first one's object: the same pointer, and a flag that says
      // it was open already. Two objects for one configuration file would each act on it as their
      // own.
      f.Check(opened[1].first == opened[0].first && !opened[1].second, "the same VM, not newly opened, the second");

      // The open dialog starts in the folder of the last open.
      host->ShowOpenDlg();
      std::vector<Gtk::Window *> dlgs;
      f.Check(shelltest::Until([&] { return !(dlgs = WindowsTitled("Open Virtual Machines or Teams")).empty(); }),
              "the open dialog");
      // The cast gives null for a window of another type, and an empty list is caught before
      // back() is called on it.
      auto *chooser = dlgs.empty() ? nullptr : dynamic_cast<Gtk::FileChooserDialog *>(dlgs.back());
      f.Check(chooser != nullptr, "a file chooser");
      if (chooser != nullptr) {
         // The chooser takes the folder once it has read it.
         shelltest::Until([&] { return !chooser->get_current_folder().empty(); });
         f.Equal(dir / "a/b", std::string(chooser->get_current_folder()), "the last open's folder");
         // Cancelled, so that the dialog closes without opening anything.
         chooser->response(Gtk::RESPONSE_CANCEL);
      }
   });
}
