/*
 * The console's own commands, each run whole in a child process under the
 * test display: quick switch, the side panel and the pane, the new-object
 * placeholders and the favourites actions, the Edit menu's sensitivity.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "lui/aboutDlg.h"
#include "lui/dlg.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/shell/sidePanel.h"
#include "zeliLinux/tests/shellTest.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/wizard/vm.h"
#include "zeliLinux/wizard/wizard.h"

using shelltest::Findings;
using shelltest::ShellSetup;

namespace {

// Starts the console with its local host already current, which the cases here need for an
// inventory store, a home tab or a window free of the connect dialog. A default ShellSetup comes
// up without a host instead, as the second run of
// FavouritesAndHostSwitchActionsFollowTheTabAndHost shows by its label.
ShellSetup Desktop()
{
   ShellSetup s;
   s.dravel = true;
   return s;
}

// cast_dynamic gives an empty pointer both for an unknown name and for an action that is not a
// toggle. The callers use the result untested, so the name must be that of an existing toggle
// action.
Glib::RefPtr<Gtk::ToggleAction> Toggle(ui::App &app, const char *name)
{
   return Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(app.GetActionGroup()->get_action(name));
}

/* The top-level rows of the current host's inventory, by name. */
std::vector<std::string> Rows(ui::App &app)
{
   std::vector<std::string> names;
   Glib::RefPtr<ui::favouritesTypes::BaseStore> store = app.GetCurrentHost()->GetStore();
   for (const Gtk::TreeRow &row : store->children()) {
      // The row's cell is a proxy: converting it to Glib::ustring reads the column, and the string
      // stored is its UTF-8 bytes.
      names.push_back(Glib::ustring(row[store->GetColumns().name]));
   }
   return names;
}

// Finds the wizard by its type among the top-level windows, as OnNewVM hands back no pointer. A
// hidden one is passed over, so null means that none is on the screen, even if a closed one has
// not been destroyed yet.
ui::wizard::VM *OpenWizard()
{
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      if (auto *wizard = dynamic_cast<ui::wizard::VM *>(w)) {
         if (wizard->is_visible()) {
            return wizard;
         }
      }
   }
   return nullptr;
}

} // namespace

TEST(AppCommands, QuickSwitchFillsTheScreenAndGivesTheSidePanelBack)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      Glib::RefPtr<Gtk::ToggleAction> side = Toggle(app, "ViewFavouritesAction");
      Glib::RefPtr<Gtk::ToggleAction> quick = Toggle(app, "ViewQuickSwitchAction");
      // Turned on here whatever the preferences say, so that quick switch has a shown panel to
      // hide and to give back.
      side->set_active(true);
      f.Check(app.GetSidePanel()->is_visible(), "side panel shown");
      int w0 = 0, h0 = 0;
      // The size before quick switch, compared again once the window has left full screen.
      app.GetMainWindow()->get_size(w0, h0);

      quick->set_active(true);
      f.Equal((int)ui::App::MODE_FULL_SCREEN, app.GetWindowMode(), "full screen");
      Gtk::Widget *wm = app.GetUIManager()->get_widget("/WM");
      f.Check(wm != nullptr && wm->is_visible(), "the window's own buttons shown");
      f.Check(!app.GetSidePanel()->is_visible(), "side panel hidden in quick switch");
      f.Check(!side->get_active(), "its toggle off");
      // Without a window manager the window is put over the whole monitor.
      f.Check(shelltest::Until([&] {
                 // The new size comes from the X server as an event, so it is asked for anew at
                 // each try. The mode, the buttons and the panel are checked at once, as they must
                 // already be right when set_active returns.
                 int w = 0, h = 0;
                 app.GetMainWindow()->get_size(w, h);
                 return w == gdk_screen_width() && h == gdk_screen_height();
              }),
              "window covers the screen");

      quick->set_active(false);
      f.Equal((int)ui::App::MODE_NORMAL, app.GetWindowMode(), "normal again");
      f.Check(wm != nullptr && !wm->is_visible(), "the window's own buttons hidden");
      f.Check(side->get_active() && app.GetSidePanel()->is_visible(), "side panel back");
      f.Check(shelltest::Until([&] {
                 int w = 0, h = 0;
                 app.GetMainWindow()->get_size(w, h);
                 return w == w0 && h == h0;
              }),
              "the normal size back");

      // With the panel hidden before, it stays hidden.
      side->set_active(false);
      quick->set_active(true);
      quick->set_active(false);
      f.Check(!app.GetSidePanel()->is_visible(), "hidden panel stays hidden");

      // A toggle while the window is still leaving full screen is applied after.
      quick->set_active(true);
      // The idle is queued before the toggle goes off, and the test does not turn the loop itself
      // before its checks. It can therefore run only while set_active(false) waits for the window
      // to leave full screen, which is the moment wanted. It turns the toggle on again in the
      // middle of that, and FALSE removes it after one run. The callback is a plain C function, so
      // the action travels as a raw pointer, kept alive by quick.
      g_idle_add(
         [](gpointer q) -> gboolean {
            static_cast<Gtk::ToggleAction *>(q)->set_active(true);
            return FALSE;
         },
         quick.operator->());
      quick->set_active(false);
      f.Check(quick->get_active(), "the toggle's last state is on");
      f.Equal((int)ui::App::MODE_FULL_SCREEN, app.GetWindowMode(), "and so is the window");
   });
}

TEST(AppCommands, ABurstOfPaneMovesWritesThePositionOnce)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      // Counts how often the preference reports a change. The moves go 150, 160 and so on up to
      // 240, ten in all, so a write for each would give 10 where 1 is expected.
      int writes = 0;
      app.GetPrefs()->navBarWidthChanged.connect([&writes] { writes++; });
      // The moves of one drag arrive between two turns of the loop.
      for (int x = 150; x < 250; x += 10) {
         app.GetPane()->set_position(x);
      }
      f.Check(shelltest::Until([&] { return app.GetPrefs()->GetNavBarWidth() == 240u; }),
              "the last position stored");
      // A condition that is never true keeps the loop turning until the time is up, so a second,
      // late write would still be counted before the check.
      uitest::PumpUntil([] { return false; }, 300);
      f.Equal(1, writes, "one write");
   });
}

TEST(AppCommands, ANewVMPlaceholderStandsWhileItsWizardRuns)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      Glib::RefPtr<ui::favouritesTypes::BaseStore> store = app.GetCurrentHost()->GetStore();
      // Plain rows (a folder would take the new row in); without a row to go before, the store appends.
      store->AddRecord(ui::favouritesTypes::PlaceholderRecord::create("First", ""), Gtk::TreeIter());
      store->AddRecord(ui::favouritesTypes::PlaceholderRecord::create("Second", ""), Gtk::TreeIter());
      // Proves the starting order the later checks build on. at() throws when a row is missing,
      // where an index would read past the end.
      f.Equal(std::string("First|Second"), Rows(app).at(0) + "|" + Rows(app).at(1), "folders");

      // From the menu: at the end.  Cancelling the wizard takes it away.
      app.OnNewVM(false);
      f.Equal(std::string("New Virtual Machine..."), Rows(app).back(), "placeholder at the end");
      ui::wizard::VM *wizard = OpenWizard();
      f.Check(wizard != nullptr, "the wizard is shown");
      if (wizard != nullptr) {
         // The click runs the wizard's cancel handling before it returns, so the placeholder has
         // to be gone at the next line without a wait.
         gtk_button_clicked(GTK_BUTTON(wizard->GetVmDlg()->cancelWidget));
      }
      f.Equal(2u, Rows(app).size(), "placeholder gone with the wizard");

      // From the list: before the selected row.
      Gtk::TreeIter second = store->children().begin();
      // The store holds First and Second again, so one step from the beginning is Second. With
      // that row selected, OnNewVM(true) must give First, the placeholder, Second: three rows with
      // the placeholder at index 1.
      ++second;
      app.GetFavouritesList()->get_selection()->select(second);
      app.OnNewVM(true);
      std::vector<std::string> rows = Rows(app);
      f.Check(rows.size() == 3 && rows[1] == "New Virtual Machine...", "placeholder before Second");

      // The made VM fails to open: one error naming the path, '%' as it is.
      wizard = OpenWizard();
      if (wizard == nullptr) {
         f.Check(false, "second wizard");
         return;
      }
      // Folder, name and extension are joined to /nonexistent/half%sdone.ryx. The %s in the name
      // would be swallowed or replaced if the path were ever used as part of a format string.
      // Emitting finishedSignal then ends the wizard as if its last page had been confirmed,
      // without walking through the pages.
      wizard->SetLocation("/nonexistent", "half%sdone", ".ryx");
      wizard->finishedSignal.emit();
      std::string text;
      f.Check(shelltest::Until([&] {
                 for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
                    if (w->get_title() == "Error" && w->is_visible()) {
                       uitest::ForEachWidget(GTK_WIDGET(w->gobj()), [&text](GtkWidget *c) {
                          // The message is the selectable label of the dialog; other labels, such
                          // as those on its buttons, are passed by. The text stays empty until
                          // such a window is shown, and that is what the wait goes by.
                          if (GTK_IS_LABEL(c) && gtk_label_get_selectable(GTK_LABEL(c))) {
                             text = gtk_label_get_text(GTK_LABEL(c));
                          }
                       });
                    }
                 }
                 return !text.empty();
              }),
              "an error is shown");
      // Only the beginning is compared; the cause that follows the colon is left open.
      f.Check(text.find("Error opening virtual machine \"/nonexistent/half%sdone.ryx\": ") == 0,
              "the path as it is: " + text);
      f.Equal(2u, Rows(app).size(), "placeholder gone after the error");
   });
}

TEST(AppCommands, FavouritesAndHostSwitchActionsFollowTheTabAndHost)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      Glib::RefPtr<Gtk::Action> add = app.GetActionGroup()->get_action("AddFavouritesAction");
      Glib::RefPtr<Gtk::Action> remove = app.GetActionGroup()->get_action("RemoveFavouritesAction");
      f.Check(!add->is_sensitive() && add->get_visible(), "add shown, insensitive on the home tab");
      f.Check(!remove->get_visible(), "remove hidden");
      f.Equal(std::string("Switch _Host..."),
              std::string(app.GetActionGroup()->get_action("HostSwitchAction")->property_label().get_value()),
              "host switch label with a host");
   });
   // A second console, started without a host: the same action has to offer connecting where the
   // first offered switching. The underscore in both labels marks the mnemonic letter.
   SHELL_TEST_RUN(ShellSetup(), [](ui::App &app, Findings &f) {
      f.Equal(std::string("Connect to _Host..."),
              std::string(app.GetActionGroup()->get_action("HostSwitchAction")->property_label().get_value()),
              "host switch label without a host");
   });
}

TEST(AppCommands, EditMenuFollowsTheFocusedTextAndTheClipboard)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      // The view is managed, so the box it is packed into owns it. The status bar merely serves as
      // a place inside the main window, since the view must be in that window to take the focus.
      Gtk::TextView *view = Gtk::manage(new Gtk::TextView());
      view->get_buffer()->set_text("some text");
      view->show();
      dynamic_cast<Gtk::Box *>(app.GetStatusBar())->pack_start(*view, false, false, 0);
      view->grab_focus();
      // One digit each for cut, copy and paste, in that order, 1 for sensitive: "010" means that
      // only copy can be used.
      auto states = [&app] {
         std::string s;
         for (const char *a : {"EditCutAction", "EditCopyAction", "EditPasteAction"}) {
            s += app.GetActionGroup()->get_action(a)->is_sensitive() ? '1' : '0';
         }
         return s;
      };
      // Editable, nothing selected, nobody owns the clipboard.
      app.UpdateEditActions();
      f.Equal(std::string("000"), states(), "no selection, empty clipboard");
      // Read-only with a selection: copy only.
      view->set_editable(false);
      // Copying leaves the text alone and needs just a selection, while cut and paste would change
      // it, so the read-only view must give "010".
      view->get_buffer()->select_range(view->get_buffer()->begin(), view->get_buffer()->end());
      app.UpdateEditActions();
      f.Equal(std::string("010"), states(), "read-only selection");
      // Another program owns the clipboard: paste where editable.
      view->set_editable(true);
      // Placing the cursor drops the selection, so cut and copy go off again and paste alone is
      // left to turn on.
      view->get_buffer()->place_cursor(view->get_buffer()->begin());
      // The clipboard needs an owner outside this process. xclip reads the text from the pipe,
      // takes the selection and goes on in the background, so pclose returns while it still serves
      // the clipboard. With -loops 1 it ends after answering one paste.
      FILE *xclip = popen("xclip -selection clipboard -loops 1 >/dev/null 2>&1", "w");
      if (xclip == nullptr) {
         f.Check(false, "xclip runs");
         return;
      }
      fputs("copied", xclip);
      pclose(xclip);
      f.Check(shelltest::Until([&] {
                 // The actions are worked out again at each try, because the new owner may not be
                 // known to this client at the first one.
                 app.UpdateEditActions();
                 return states() == "001";
              }),
              "paste with a clipboard owner: " + states());
      // One read of the clipboard uses up the single loop xclip was given, so it does not stay
      // behind after the test.
      system("xclip -selection clipboard -o >/dev/null 2>&1");
   });
}

TEST(AppCommands, TheAuxiliaryWindowsExistOnceAndComeBackAfterClosing)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      // Counts visible windows, so a dialog that was closed but still exists as an object counts
      // as none.
      auto shown = [](const char *title) {
         int n = 0;
         for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
            n += w->get_title() == title && w->is_visible() ? 1 : 0;
         }
         return n;
      };
      // (The Tarn viewer opens the same way; filling it with the whole
      // console tree is slow under the sanitizers.)
      const struct {
         const char *title;
         void (ui::App::*open)();
      } windows[] = {
         {"Preferences", &ui::App::OnPreferences},
      };
      // For each window: opening it twice must leave one, its cancel button must take it away, and
      // opening it again must bring one back. The last step would fail if the app went on using
      // the closed dialog.
      for (const auto &w : windows) {
         (app.*w.open)();
         (app.*w.open)();
         f.Equal(1, shown(w.title), std::string("one ") + w.title);
         for (Gtk::Window *win : Gtk::Window::list_toplevels()) {
            if (win->get_title() == w.title) {
               gtk_button_clicked(
                  GTK_BUTTON(dynamic_cast<lui::Dlg *>(win)->GetVmDlg()->cancelWidget));
               // The click may destroy the window, so the loop ends here and does not look at it
               // again.
               break;
            }
         }
         f.Equal(0, shown(w.title), std::string("closed ") + w.title);
         (app.*w.open)();
         f.Equal(1, shown(w.title), std::string("a new ") + w.title);
      }
      app.OnAbout();
      app.OnAbout();
      int abouts = 0;
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         // The about box is told by its type, not by a title.
         abouts += dynamic_cast<lui::AboutDlg *>(w) != nullptr && w->is_visible() ? 1 : 0;
      }
      f.Equal(1, abouts, "one about box");
   });
}

namespace {

/* Answers the first shown window of that title with the button of that label. */
gboolean AnswerLater(const char *title, const char *label)
{
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      if (w->get_title() != title || !w->is_visible()) {
         continue;
      }
      GtkWidget *button = nullptr;
      // Looks for a button that has a label of exactly this text somewhere inside it.
      // gtk_label_get_text leaves out mnemonic underscores, so "No" also matches a label written
      // "_No".
      uitest::ForEachWidget(GTK_WIDGET(w->gobj()), [&](GtkWidget *c) {
         if (GTK_IS_BUTTON(c)) {
            uitest::ForEachWidget(c, [&](GtkWidget *l) {
               if (GTK_IS_LABEL(l) && std::string(gtk_label_get_text(GTK_LABEL(l))) == label) {
                  button = c;
               }
            });
         }
      });
      if (button != nullptr) {
         gtk_button_clicked(GTK_BUTTON(button));
         // The result steers the timer that calls this: FALSE stops it once a button was pressed,
         // TRUE at the end lets it try again, as the question may not be up yet.
         return FALSE;
      }
   }
   return TRUE;
}

/* A quit from inside a nested loop, as while an operation waits; answer says to the warning. */
void QuitInsideANestedLoop(ui::App &app, const char *answer)
{
   // The timer callback has to be a plain C function and cannot capture the answer, so it goes
   // through a static. It is assigned on its own line because an initialiser would run at the
   // first call only.
   static const char *theAnswer;
   theAnswer = answer;
   g_timeout_add(20, [](gpointer) -> gboolean { return AnswerLater("Question", theAnswer); },
                 nullptr);
   // OnQuit is called from an idle, thus inside the loop started below. The timer is set up
   // beforehand, since OnQuit waits for the answer in a loop of its own and the timer has to fire
   // there. When OnQuit returns, as it does after No, Gtk::Main::quit ends the loop below and the
   // caller goes on.
   g_idle_add(
      [](gpointer data) -> gboolean {
         static_cast<ui::App *>(data)->OnQuit();
         Gtk::Main::quit();
         return FALSE;
      },
      &app);
   Gtk::Main::run();
}

} // namespace

TEST(AppCommands, QuittingWhileOperationsRunAsksFirst)
{
   SHELL_TEST_RUN(Desktop(), [](ui::App &app, Findings &f) {
      QuitInsideANestedLoop(app, "No");
      // Still running, and a second quit is not ignored as one in progress.
      f.Check(app.GetMainWindow()->is_visible(), "the console goes on after No");
   });
   // The exit check below starts the console directly, which needs a display.
   if (getenv("DISPLAY") == nullptr) {
      return;
   }
   // Yes must end the process with code 1 from within OnQuit. A body that came back would not
   // prove this, so the console runs here as an exit test and not through SHELL_TEST_RUN.
   EXPECT_EXIT(shelltest::RunConsole(Desktop(), [](ui::App &app, Findings &) {
                  QuitInsideANestedLoop(app, "Yes");
               }),
               ::testing::ExitedWithCode(1), "");
}
