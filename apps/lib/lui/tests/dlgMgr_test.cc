/* Dialog managers, the answer protocol and the dialog window under Xvfb. */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lui/dlg.h"
#include "lui/dlgMessages.h"
#include "lui/dlgMgr.h"
#include "lui/tests/dlgTest.h"
#include "../../tests/peers/mainLoop.h"
#include "view/tests/uiTest.h"

using dlgtest::ChoiceDlg;
using dlgtest::TestMgr;

namespace {

// Runs real dialogs under a plain GTK parent window and checks what a user would meet: visibility,
// button layout, answers and deletion. The manager tests hand heap-allocated dialogs to a TestMgr,
// then click buttons or change the parent, and read the outcome from counters, TestMgr::deltas and
// the GTK window state. An answer travels from the button click through the dialog's answered
// handler, whose result decides whether the dialog stays, waits or is deleted. The layout and
// button table tests need no manager. Several death tests ask for the threadsafe style, so their
// child starts the binary anew instead of sharing this process's X connection.
gint PositionOf(Gtk::Window &w)
{
   gint pos = 0;
   g_object_get(w.gobj(), "window-position", &pos, nullptr);
   return pos;
}

} // namespace

TEST(LuiDlgMgr, DialogsFollowTheirParentAndFirstShowOnce)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   parent.set_modal(true);
   TestMgr mgr(parent);
   auto *dlg = new ChoiceDlg;
   // The parent is not shown yet, so the dialog joins the list but stays hidden, and its
   // first-show hook must wait as well.
   mgr.Add(dlg);
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   EXPECT_EQ(0, dlg->firstShows);

   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   EXPECT_EQ(1, dlg->firstShows);
   EXPECT_EQ(&parent, dlg->get_transient_for());
   EXPECT_EQ(GTK_WIN_POS_CENTER_ON_PARENT, PositionOf(*dlg));
   // The parent was made modal before the dialog was added, and the dialog is expected to take
   // that over.
   EXPECT_TRUE(dlg->get_modal());

   // A sub-dialog is transient for its dialog and follows that window.
   auto *sub = new ChoiceDlg({"Close"}, 0, 0);
   dlg->Add(sub);
   EXPECT_TRUE(dlgtest::Visible(*sub));
   EXPECT_EQ(static_cast<Gtk::Window *>(dlg), sub->get_transient_for());

   parent.hide();
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   EXPECT_FALSE(dlgtest::Visible(*sub));
   parent.show();
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   EXPECT_TRUE(dlgtest::Visible(*sub));
   // Hiding and showing again must not run the first-show hook a second time, so set-up done there
   // happens once per dialog.
   EXPECT_EQ(1, dlg->firstShows);
   EXPECT_EQ(1, sub->firstShows);

   // Unmapping the parent (what iconifying does) is not hiding it.
   parent.unmap();
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   parent.map();
}

TEST(LuiDlgMgr, VisibilityIsACount)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   // The parent is shown before the manager exists, so the manager has to pick up its present
   // state and not just later changes. The count therefore starts at 1.
   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   TestMgr mgr(parent);
   auto *dlg = new ChoiceDlg;
   mgr.Add(dlg);
   ASSERT_TRUE(dlgtest::Visible(*dlg));

   // Starting from 1, the count goes to 2 and back to 1, so the dialog stays up; the next -1
   // brings it to 0 and hides it. A plain on/off flag would already have hidden it at the first
   // -1.
   mgr.ChangeVisibility(1);
   mgr.ChangeVisibility(-1);
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   mgr.ChangeVisibility(-1);
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   // Present on a hidden manager shows nothing.
   mgr.Present(dlg);
   EXPECT_FALSE(dlgtest::Visible(*dlg));
   mgr.ChangeVisibility(1);
   EXPECT_TRUE(dlgtest::Visible(*dlg));
   EXPECT_EQ(1, dlg->firstShows);

   // Here the manager is visible and just the dialog was hidden, so Present must bring it back. On
   // the hidden manager above the same call had to wait for the count.
   dlg->hide();
   mgr.Present(dlg);
   EXPECT_TRUE(dlgtest::Visible(*dlg));

   // The threadsafe style runs this test again in a fresh process up to the death statement. A
   // plain fork would leave parent and child talking over one X connection.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH({
      uitest::Init();
      Gtk::Window p;
      TestMgr m(p);
      ChoiceDlg stranger;
      m.Present(&stranger);
   }, "ASSERT .*dlgMgr.cc");
   // A null dialog must stop at the assertion in Add, before it can enter the list.
   EXPECT_DEATH({
      uitest::Init();
      Gtk::Window p;
      TestMgr m(p);
      m.Add(nullptr);
   }, "ASSERT .*dlgMgr.cc");
}

TEST(LuiDlgMgr, TheListFollowsEveryDeletion)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   int destroyed = 0;
   ChoiceDlg *kept = nullptr;
   {
      TestMgr mgr(parent);
      for (int i = 0; i < 3; i++) {
         // After the loop, kept points at the third dialog, the one deleted by hand below.
         kept = new ChoiceDlg;
         kept->destroyed.connect([&destroyed] { destroyed++; });
         mgr.Add(kept);
      }
      EXPECT_EQ(3, mgr.GetDlgCount());
      EXPECT_TRUE(mgr.Contains(kept));
      // The owner's delete leaves the list at once.
      const lui::ManageableDlg *keptEntry = kept;
      delete kept;
      EXPECT_EQ(2, mgr.GetDlgCount());
      // The base pointer was taken while the dialog was alive; converting kept after its deletion
      // could have to read the dead object.
      EXPECT_FALSE(mgr.Contains(keptEntry));
      // Three additions and one deletion give 1, 1, 1, -1: a deletion made by the owner is
      // reported just like one made by the manager.
      EXPECT_EQ((std::vector<int>{1, 1, 1, -1}), mgr.deltas);
      mgr.deltas.clear();
      // A dialog's own sub-dialogs go with it.
      auto *withSub = new ChoiceDlg;
      auto *sub = new ChoiceDlg;
      sub->destroyed.connect([&destroyed] { destroyed++; });
      withSub->Add(sub);
      mgr.Add(withSub);
      mgr.deltas.clear();
      // Counting starts afresh here. The expected 3 are the two dialogs left from the loop and
      // sub; withSub has no handler connected, so it adds nothing to the number.
      destroyed = 0;
   }
   // Destroyed with its three dialogs: each one -1 for the derived manager.
   EXPECT_EQ(3, destroyed);
}

TEST(LuiDlgMgr, DestroyedManagerReportsEachDialog)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   std::vector<int> seen;
   {
      struct Recorder : TestMgr {
         Recorder(Gtk::Window &p, std::vector<int> &out) : TestMgr(p), out(out) {}
         // The deletions must run here, while the OnDlgsChanged override and deltas still exist,
         // and the copy must follow them. Once this destructor returns, deltas is destroyed with
         // TestMgr, so out is what the test can still read. The second DeleteDlgs, in ~TestMgr,
         // then finds an empty list.
         ~Recorder() override { DeleteDlgs(); out = deltas; }
         std::vector<int> &out;
      } mgr(parent, seen);
      for (int i = 0; i < 3; i++) {
         mgr.Add(new ChoiceDlg);
      }
   }
   EXPECT_EQ((std::vector<int>{1, 1, 1, -1, -1, -1}), seen);
}

TEST(LuiDlgMgr, AnswerResultsDecideWhatBecomesOfTheDialog)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   TestMgr mgr(parent);

   const struct {
      int result;
      bool alive, sensitive;
   } cases[] = {{cui::Dlg::STAY_OPEN, true, true}, {cui::Dlg::BUSY, true, false},
                {cui::Dlg::CLOSE, false, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.result);
      // "No" is label 1 and also the cancel button, so clicking it must give choice 1.
      auto *dlg = new ChoiceDlg({"Yes", "No"}, 1, 0);
      mgr.Add(dlg);
      bool gone = false;
      dlg->destroyed.connect([&gone] { gone = true; });
      int choice = -1;
      bool sensitiveInside = true;
      // The handler runs inside the click. It notes that the dialog is already insensitive by
      // then, which keeps a second click from answering twice, and then returns the result under
      // test.
      dlg->answered.connect([&, dlg] {
         choice = dlg->GetChoice();
         sensitiveInside = dlg->Gtk::Window::is_sensitive();
         return c.result;
      });
      gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*dlg, "No")));
      EXPECT_EQ(1, choice);
      EXPECT_FALSE(sensitiveInside);
      EXPECT_EQ(!c.alive, gone);
      // After CLOSE the pointer dangles, so dlg may be touched just in the cases that keep it
      // alive. Those are deleted by hand to leave the list empty for the final count.
      if (c.alive) {
         EXPECT_EQ(c.sensitive, dlg->Gtk::Window::is_sensitive());
         delete dlg;
      }
   }
   EXPECT_EQ(0, mgr.GetDlgCount());

   // No handler: any button deletes the dialog.
   auto *plain = new ChoiceDlg;
   mgr.Add(plain);
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*plain, "OK")));
   EXPECT_EQ(0, mgr.GetDlgCount());

   // A handler that deletes the dialog itself, whatever it returns.
   auto *selfDeleting = new ChoiceDlg;
   mgr.Add(selfDeleting);
   // The handler destroys the dialog, and with it the signal that is calling it. The caller must
   // therefore notice the deletion and not act on STAY_OPEN, which would touch a dead dialog. The
   // handler itself returns a constant and reads nothing captured after the delete.
   selfDeleting->answered.connect([selfDeleting] {
      delete selfDeleting;
      return (int)cui::Dlg::STAY_OPEN;
   });
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*selfDeleting, "OK")));
   EXPECT_EQ(0, mgr.GetDlgCount());

   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // A result outside the known ones must stop the program instead of leaving the dialog in an
   // undefined state. The dialog here belongs to no manager, yet its answer still goes through
   // dlgMgr.cc.
   EXPECT_DEATH({
      uitest::Init();
      auto *d = new ChoiceDlg;
      d->answered.connect([] { return 7; });
      gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*d, "OK")));
   }, "NOT_IMPLEMENTED .*dlgMgr.cc");
   // Asking for the choice before any button was pressed is a caller's error and asserts.
   EXPECT_DEATH({
      uitest::Init();
      ChoiceDlg d;
      d.GetChoice();
   }, "ASSERT .*dlg.cc");
}

TEST(LuiDlgMgr, ErrorSlotShowsTheErrorUnlessCancelled)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   TestMgr mgr(parent);
   cui::ErrorSlot slot = mgr.MakeErrorSlot("Unable to connect to the remote host: %s.");
   // The first argument says whether the operation was cancelled; if so, the error text is dropped
   // and no dialog appears.
   slot(true, cui::Error("Operation cancelled."));
   EXPECT_EQ(0, mgr.GetDlgCount());
   // The error text holds conversions of its own. They must end up as plain text and never be read
   // as a format, since there are no arguments behind them.
   slot(false, cui::Error("Connection refused (100% sure: %s %n)"));
   ASSERT_EQ(1, mgr.GetDlgCount());
   EXPECT_EQ(1, mgr.deltas.back());

   // Just the first %s takes the text and %% becomes %. Anything else stays as written: "%s and
   // %s" with "a" gives "a and %s", and a lone % at the end is kept.
   const struct {
      const char *format, *text, *want;
   } formats[] = {
      {"Unable: %s.", "x", "Unable: x."},
      {"100%% of %s", "it", "100% of it"},
      {"%s and %s", "a", "a and %s"},
      {"%d %n %", "a", "%d %n %"},
      {"none", "a", "none"},
   };
   for (const auto &f : formats) {
      EXPECT_EQ(f.want, lui::FormatOneString(f.format, f.text)) << f.format;
   }
}

TEST(LuiDlg, ButtonsArePlacedByTheirRole)
{
   UITEST_REQUIRE_DISPLAY();
   typedef std::vector<std::string> Names;
   // cancel and dflt are indexes into labels, -1 meaning none. Help goes to the left part and the
   // default button moves to the end of the right part: Yes, No, Cancel with default 0 gives No,
   // Cancel, Yes. Without a default the right part keeps its order and its first button gets the
   // focus. The spacing is 10 when both parts have buttons, else 0.
   const struct {
      std::vector<Glib::ustring> labels;
      int cancel, dflt;
      Names left, right;
      const char *focus, *dfltButton;
      int spacing;
   } cases[] = {
      {{"OK", "Cancel"}, 1, 0, {}, {"Cancel", "OK"}, "OK", "OK", 0},
      {{"Help", "OK"}, -1, 1, {"Help"}, {"OK"}, "OK", "OK", 10},
      {{"Yes", "No", "Cancel"}, 2, 0, {}, {"No", "Cancel", "Yes"}, "Yes", "Yes", 0},
      {{"Help", "Power Off", "Cancel"}, 2, -1, {"Help"}, {"Power Off", "Cancel"}, "Power Off",
       nullptr, 10},
      {{"Help"}, -1, -1, {"Help"}, {}, "Help", nullptr, 0},
      {{"Close"}, 0, 0, {}, {"Close"}, "Close", "Close", 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.labels.size() > 1 ? c.labels[1].raw() : c.labels[0].raw());
      ChoiceDlg dlg(c.labels, c.cancel, c.dflt);
      dlgtest::Row row = dlgtest::ButtonRowOf(dlg);
      EXPECT_EQ(c.left, dlgtest::Texts(row.left));
      EXPECT_EQ(c.right, dlgtest::Texts(row.right));
      EXPECT_EQ(c.spacing, gtk_box_get_spacing(GTK_BOX(row.row)));
      GtkWidget *focus = gtk_window_get_focus(dlg.Gtk::Window::gobj());
      ASSERT_NE(nullptr, focus);
      EXPECT_EQ(c.focus, dlgtest::ButtonText(focus));
      GtkWidget *dflt = GTK_WINDOW(dlg.Gtk::Window::gobj())->default_widget;
      EXPECT_EQ(c.dfltButton != nullptr, dflt != nullptr);
      // The expectation above does not end the test, so a missing default widget has to be kept
      // away from ButtonText.
      if (c.dfltButton != nullptr && dflt != nullptr) {
         EXPECT_EQ(c.dfltButton, dlgtest::ButtonText(dflt));
      }
      GtkWidget *cancel = dlg.GetVmDlg()->cancelWidget;
      EXPECT_EQ(c.cancel >= 0, cancel != nullptr);
   }

   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The labels must not be empty, and each index must be -1 or below the number of labels: with
   // one label, 1 and 3 are both out of range.
   EXPECT_DEATH({ uitest::Init(); ChoiceDlg d({}, -1, -1); }, "ASSERT .*dlg.cc");
   EXPECT_DEATH({ uitest::Init(); ChoiceDlg d({"OK"}, 1, -1); }, "ASSERT .*dlg.cc");
   EXPECT_DEATH({ uitest::Init(); ChoiceDlg d({"OK"}, -1, 3); }, "ASSERT .*dlg.cc");
}

TEST(LuiDlg, EscapeAndTheCloseBoxPressCancelWhenItCanBePressed)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window parent;
   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   TestMgr mgr(parent);
   for (int viaDelete = 0; viaDelete < 2; viaDelete++) {
      SCOPED_TRACE(viaDelete ? "close box" : "Escape");
      auto *dlg = new ChoiceDlg({"OK", "Cancel"}, 1, 0);
      mgr.Add(dlg);
      // The key and delete events are sent to the dialog's own GDK window, so it has to be on the
      // screen first.
      uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
      std::vector<int> answers;
      dlg->answered.connect([&answers, dlg] {
         answers.push_back(dlg->GetChoice());
         return (int)cui::Dlg::STAY_OPEN;
      });
      auto press = [&] { viaDelete ? dlgtest::SendDelete(*dlg) : dlgtest::SendEscape(*dlg); };
      press();
      // GTK clicks an activated button after a short timeout, so the answer arrives from the main
      // loop and not during the press.
      EXPECT_TRUE(uitest::PumpUntil([&] { return !answers.empty(); }));
      EXPECT_EQ(std::vector<int>{1}, answers);
      EXPECT_TRUE(dlgtest::Visible(*dlg));   // never destroyed by GTK itself

      // Greyed out itself, or inside a dialog waiting on its owner: no answer.
      auto pressNow = [&] {
         viaDelete ? dlgtest::SendDelete(*dlg) : dlgtest::SendEscapeNow(*dlg);
      };
      GtkWidget *cancel = dlg->GetVmDlg()->cancelWidget;
      gtk_widget_set_sensitive(cancel, FALSE);
      pressNow();
      // CancelPressed looks at the button's pending activation, so a press that did get through
      // shows at once, without waiting for the click.
      EXPECT_FALSE(dlgtest::CancelPressed(*dlg));
      // The window is greyed before the button's own flag is set back, so the button is never
      // pressable in between. From here it is insensitive through its window alone.
      dlg->Gtk::Window::set_sensitive(false);
      gtk_widget_set_sensitive(cancel, TRUE);
      pressNow();
      EXPECT_FALSE(dlgtest::CancelPressed(*dlg));
      EXPECT_EQ(1u, answers.size());
      delete dlg;
   }
   // Without a cancel button the dialog stays and answers nothing.
   auto *noCancel = new ChoiceDlg({"Yes", "No"}, -1, 0);
   mgr.Add(noCancel);
   uitest::ShowAndWait(GTK_WIDGET(noCancel->Gtk::Window::gobj()));
   bool answered = false;
   noCancel->answered.connect([&answered] { answered = true; return 0; });
   dlgtest::SendEscapeNow(*noCancel);
   dlgtest::SendDelete(*noCancel);
   EXPECT_FALSE(answered);
   // GTK destroys a window whose delete event nobody handles, so a dialog still visible shows that
   // the event was taken.
   EXPECT_TRUE(dlgtest::Visible(*noCancel));
}

TEST(LuiDlg, TheButtonTableNamesStockButtons)
{
   UITEST_REQUIRE_DISPLAY();
   // Lookup ignores case and the mnemonic underscore, and the label returned is the table's, not
   // the caller's: "Connect" comes back as "C_onnect". "Next Tip" shares the icon of "_Next" but
   // keeps a label of its own.
   const struct {
      const char *label, *stock, *stockLabel;
   } known[] = {
      {"OK", "gtk-ok", "_OK"},
      {"cancel", "gtk-cancel", "_Cancel"},
      {"_Help", "gtk-help", "_Help"},
      {"_Next", "gtk-go-forward", "_Next"},
      {"_Finish", "gtk-jump-to", "_Finish"},
      {"Next Tip", "gtk-go-forward", "_Next Tip"},
      {"Enter _Full Screen", "zeli_fullscreen", "Enter _Full Screen"},
      {"Connect", "gtk-connect", "C_onnect"},
   };
   for (const auto &k : known) {
      Glib::ustring id, label;
      EXPECT_TRUE(lui::Dlg::GetButtonInfo(k.label, id, label)) << k.label;
      EXPECT_EQ(k.stock, id) << k.label;
      EXPECT_EQ(k.stockLabel, label) << k.label;
   }
   Glib::ustring id, label;
   EXPECT_FALSE(lui::Dlg::GetButtonInfo("Power Off", id, label));

   // A key is the label in lower case with its mnemonic mark removed. A doubled underscore stands
   // for a real one, so "Save __As" becomes "save _as", and an underscore with nothing after it is
   // dropped.
   const struct {
      const char *label, *key;
   } keys[] = {{"_Next", "next"}, {"C_onnect", "connect"}, {"Save __As", "save _as"},
               {"Trailing_", "trailing"}, {"", ""}};
   for (const auto &k : keys) {
      EXPECT_EQ(k.key, lui::Dlg::GetButtonKey(k.label)) << k.label;
   }

   // Stock buttons carry their icon, other labels are text only.
   ChoiceDlg dlg({"_Next", "Power Off", "Cancel"}, 2, 0);
   // The button is looked up as "Next" because GTK's label text leaves out the mnemonic
   // underscore.
   EXPECT_EQ("gtk-go-forward", dlgtest::ButtonStock(dlgtest::FindButton(dlg, "Next")));
   EXPECT_EQ("", dlgtest::ButtonStock(dlgtest::FindButton(dlg, "Power Off")));
   EXPECT_EQ("gtk-cancel", dlgtest::ButtonStock(dlgtest::FindButton(dlg, "Cancel")));
}

// GTK's own items of one English label (Stop, Forward, Information) are
// not the user's business: the table is built without a word about them.
void BuildButtonTableQuietlyOrFail()
{
   // The capture has to start before the lookup, which is what builds the table in this fresh
   // process.
   peers::LogCapture log;
   Glib::ustring id, label;
   bool found = lui::Dlg::GetButtonInfo("_Stop", id, label);
   std::string text = log.Text();
   fprintf(stderr, "%s", text.c_str());
   // The verdict goes out as the exit code; _exit skips exit handlers and static destructors,
   // which have no part in it.
   _exit(found && text.find("GetButtonInfo") == std::string::npos ? 0 : 1);
}

TEST(LuiDlg, TheButtonTableIsBuiltWithoutWarnings)
{
   UITEST_REQUIRE_DISPLAY();
   // A process of its own: the table is built once, at its first use.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(BuildButtonTableQuietlyOrFail(), ::testing::ExitedWithCode(0), "");
}

// The table reads GTK's English labels without switching the process's
// locale under other threads.
TEST(LuiDlg, TheButtonTableLeavesTheProcessLocaleAlone)
{
   UITEST_REQUIRE_DISPLAY();
   const char *before = setlocale(LC_ALL, "C.UTF-8");
   ASSERT_NE(nullptr, before);
   // setlocale may reuse the buffer it returns, so the name is copied before anyone calls it
   // again.
   std::string want = before;
   std::atomic<bool> stop{false};
   std::atomic<int> changes{0};
   // The watcher keeps asking for the process locale while the main thread does the lookup, so
   // even a switch that is undone afterwards can be noticed.
   std::thread watcher([&] {
      while (!stop) {
         const char *now = setlocale(LC_ALL, nullptr);
         if (now == nullptr || want != now) {
            changes++;
         }
      }
   });
   Glib::ustring id, label;
   EXPECT_TRUE(lui::Dlg::GetButtonInfo("Yes", id, label));
   // The flag must be set before the join, or the watcher would never leave its loop.
   stop = true;
   watcher.join();
   EXPECT_EQ(0, changes.load());
   EXPECT_EQ(want, setlocale(LC_ALL, nullptr));
   setlocale(LC_ALL, "C");
}
