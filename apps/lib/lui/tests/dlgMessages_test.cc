/* The message dialogs behind the factory, under Xvfb. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lui/dlgMessages.h"
#include "lui/dlgPassword.h"
#include "lui/dlgProgress.h"
#include "lui/tests/dlgTest.h"
#include "view/tests/uiTest.h"

using dlgtest::TestMgr;

namespace {

// Walks the tree below root and collects each widget whose gtkmm wrapper casts to W, in the order
// of the walk. The cast takes derived classes too, so asking for Gtk::CheckButton would also find
// radio buttons. The pointers belong to the dialog and die with it. The result is empty when
// nothing matches, so callers check the size or use at(0), which throws instead of reading past
// the end.
template <typename W>
std::vector<W *> FindAll(GtkWidget *root)
{
   std::vector<W *> out;
   dlgtest::ForEachWidget(root, [&](GtkWidget *w) {
      if (W *x = dynamic_cast<W *>(Glib::wrap(w))) {
         out.push_back(x);
      }
   });
   return out;
}

// The sentences end in a space, so the result does too, and the dialog trims it from what it
// shows. A count of zero gives "".
std::string Repeated(const std::string &sentence, int times)
{
   std::string s;
   for (int i = 0; i < times; i++) {
      s += sentence;
   }
   return s;
}

/* A message of a size test, and whether it is too long to show without scrolling. */
struct MessageText {
   // Goes into the failure trace, and in the size tests also picks which texts get a screenshot.
   const char *name;
   std::string text;
   bool scrolls;
};

// Naming the Gtk::Window base gives the toplevel widget, where the searches and size checks below
// start.
GtkWidget *DlgRoot(lui::Dlg &d)
{
   return GTK_WIDGET(d.Gtk::Window::gobj());
}

/* The message label: the selectable one. */
Gtk::Label *DlgMessageLabel(lui::Dlg &d)
{
   // Button captions are labels as well; being selectable is what sets the message apart. The
   // first match wins, and null means that there is none.
   for (Gtk::Label *l : FindAll<Gtk::Label>(DlgRoot(d))) {
      if (l->get_selectable()) {
         return l;
      }
   }
   return nullptr;
}

// Gives the stock id of the first stock image drawn at dialog size. Images inside buttons use a
// smaller size and are passed over. "" means that the dialog has no such icon.
std::string DlgIconOf(lui::Dlg &d)
{
   for (Gtk::Image *i : FindAll<Gtk::Image>(DlgRoot(d))) {
      if (i->get_storage_type() == Gtk::IMAGE_STOCK) {
         Gtk::StockID id;
         Gtk::IconSize size;
         i->get_stock(id, size);
         if (size == Gtk::ICON_SIZE_DIALOG) {
            return id.get_string();
         }
      }
   }
   return "";
}

/* A shown message dialog of a visible manager, sized as the manager shows it. */
class MessageDlgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Without a display the skip returns from here with parent and mgr still null. TearDown runs
      // all the same, and resetting empty pointers does nothing.
      if (!uitest::Init()) {
         GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
      }
      parent.reset(new Gtk::Window);
      parent->set_title("Parent");
      parent->resize(300, 200);
      uitest::ShowAndWait(GTK_WIDGET(parent->gobj()));
      mgr.reset(new TestMgr(*parent));
   }
   void TearDown() override
   {
      // The manager was built on *parent, so it goes first, in the reverse order of SetUp.
      mgr.reset();
      parent.reset();
   }

   // Puts a dialog of the factory on the screen, so that its size, focus and allocation can be
   // read. The reference holds until the dialog is deleted, by the test or by an answer that
   // returns CLOSE.
   lui::Dlg &Shown(cui::Dlg *d)
   {
      lui::Dlg *dlg = dynamic_cast<lui::Dlg *>(d);
      EXPECT_NE(nullptr, dlg);
      uitest::ShowAndWait(DlgRoot(*dlg));
      return *dlg;
   }

   std::unique_ptr<Gtk::Window> parent;
   std::unique_ptr<TestMgr> mgr;
};

} // namespace

TEST_F(MessageDlgTest, EachKindHasItsTitleIconButtonsAndExtras)
{
   // The lambdas below capture this list by reference, so it has to live as long as the table. Its
   // order sets the choice numbers: Yes is 0, No is 1.
   const cui::ChoiceList yesNo{"Yes", "No"};
   const struct {
      const char *kind;
      // Each kind has its own factory call and return type; the function type brings them down to
      // cui::Dlg, so one loop can check them all.
      std::function<cui::Dlg *(TestMgr &)> make;
      const char *title, *icon;
      // Texts on the right of the button row, as they stand there. The choices Yes, No appear as
      // No, Yes, while a tip keeps Next Tip before Close, and the mnemonic underscore of "_Next
      // Tip" is not part of the text.
      std::vector<std::string> buttons;
      const char *check;   // the check box's label, or null
      bool password, progress;
   } kinds[] = {
      {"info", [](TestMgr &m) { return m.NewInfo("Text", "vm"); }, "Information",
       "gtk-dialog-info", {"OK"}, nullptr, false, false},
      {"warning", [](TestMgr &m) { return m.NewWarning("Text", "vm"); }, "Warning",
       "gtk-dialog-warning", {"OK"}, nullptr, false, false},
      {"error", [](TestMgr &m) { return m.NewError("Text", "vm"); }, "Error", "gtk-dialog-error",
       {"OK"}, nullptr, false, false},
      {"hint", [](TestMgr &m) { return m.NewHint("Text", "vm"); }, "Hint", "gtk-dialog-info",
       {"OK"}, "Never show this dialog again", false, false},
      {"question", [&](TestMgr &m) { return m.NewQuestion("Text", yesNo, 1, 0, "vm"); },
       "Question", "gtk-dialog-question", {"No", "Yes"}, nullptr, false, false},
      {"squestion", [&](TestMgr &m) { return m.NewSQuestion("Text", yesNo, 1, 0, "vm"); },
       "Question", "gtk-dialog-question", {"No", "Yes"}, "Never show this dialog again", false,
       false},
      {"password", [](TestMgr &m) { return m.NewPassword("Text"); }, "Password",
       "gtk-dialog-authentication", {"OK"}, nullptr, true, false},
      {"progress", [](TestMgr &m) { return m.NewProgress("Text"); }, "Progress", "zeli_progress",
       {"Cancel"}, nullptr, false, true},
      {"tip", [](TestMgr &m) { return m.NewTip("Text", {"_Next Tip", "Close"}, 1, 1); },
       "Tip of the Day", "gtk-dialog-info", {"Next Tip", "Close"}, "Show tips at startup", false,
       false},
   };
   for (const auto &k : kinds) {
      SCOPED_TRACE(k.kind);
      lui::Dlg &dlg = Shown(k.make(*mgr));
      EXPECT_EQ(k.title, dlg.get_title());
      EXPECT_EQ(k.icon, DlgIconOf(dlg));
      EXPECT_EQ(k.buttons, dlgtest::Texts(dlgtest::ButtonRowOf(dlg).right));
      // Fatal, because the next line dereferences the label.
      ASSERT_NE(nullptr, DlgMessageLabel(dlg));
      EXPECT_EQ("Text", DlgMessageLabel(dlg)->get_text());
      // The box count is checked fatally before checks[0] is used: exactly one for hint, squestion
      // and tip, none for the others. The box starts unticked.
      std::vector<Gtk::CheckButton *> checks = FindAll<Gtk::CheckButton>(DlgRoot(dlg));
      ASSERT_EQ(k.check != nullptr ? 1u : 0u, checks.size());
      if (k.check != nullptr) {
         EXPECT_EQ(k.check, checks[0]->get_label());
         EXPECT_FALSE(checks[0]->get_active());
      }
      // The password kind has two entries, the password and its confirmation.
      EXPECT_EQ(k.password ? 2u : 0u, FindAll<Gtk::Entry>(DlgRoot(dlg)).size());
      EXPECT_EQ(k.progress ? 1u : 0u, FindAll<Gtk::ProgressBar>(DlgRoot(dlg)).size());
      // One-button kinds: that button is cancel and default.
      if (k.buttons.size() == 1) {
         // Checked first, since two null pointers would pass the comparison that follows.
         EXPECT_NE(nullptr, dlg.GetVmDlg()->cancelWidget);
         EXPECT_EQ(dlg.GetVmDlg()->cancelWidget, GTK_WINDOW(DlgRoot(dlg))->default_widget);
      }
      // Deleting a dialog also takes it off the manager's count, which the check after the loop
      // relies on.
      delete &dlg;
   }
   EXPECT_EQ(0, mgr->GetDlgCount());
}

// The getters of an answer work only while the answered handler runs. The handlers therefore copy
// the values into locals, and the death tests at the end call the getters on dialogs that were
// never answered.
TEST_F(MessageDlgTest, AnswersAreReadInsideTheAnswerOnly)
{
   // A suppressible question: choice and box together.
   cui::DlgSQuestion *q = mgr->NewSQuestion("Overwrite?", {"Yes", "No"}, 1, 0, "");
   lui::Dlg &qd = Shown(q);
   // Ticks the box ahead of the click, so that the answer has something other than the initial
   // false to report.
   q->SetSuppressed(true);
   int choice = -1;
   bool suppressed = false;
   // Returning CLOSE deletes the dialog, so q and qd must not be touched after the click; only the
   // copied values are left to check.
   q->answered.connect([&] {
      choice = q->GetChoice();
      suppressed = q->IsSuppressed();
      return (int)cui::Dlg::CLOSE;
   });
   // The click is delivered before this call returns, so no pumping is needed. The choice is the
   // index in the list passed in, 0 for Yes, though Yes stands last in the row. A handler that
   // never ran would leave -1.
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(qd, "Yes")));
   EXPECT_EQ(0, choice);
   EXPECT_TRUE(suppressed);
   EXPECT_EQ(0, mgr->GetDlgCount());

   // The password dialog hands both texts over unchanged, hidden as typed.
   cui::DlgPassword *p = mgr->NewPassword("Enter the password");
   lui::Dlg &pd = Shown(p);
   std::vector<Gtk::Entry *> entries = FindAll<Gtk::Entry>(DlgRoot(pd));
   ASSERT_EQ(2u, entries.size());
   // Top row first: the password, then its confirmation.
   auto row = [](Gtk::Entry *e) {
      guint top = 0;
      gtk_container_child_get(GTK_CONTAINER(e->get_parent()->gobj()), GTK_WIDGET(e->gobj()),
                              "top-attach", &top, nullptr);
      return top;
   };
   if (row(entries[0]) > row(entries[1])) {
      std::swap(entries[0], entries[1]);
   }
   EXPECT_TRUE(entries[0]->is_focus());
   for (Gtk::Entry *e : entries) {
      EXPECT_FALSE(e->get_visibility());
   }
   // The spaces at both ends show that a password is not trimmed as a message is. The differing
   // confirmation shows that the dialog does not compare the two; that is left to its owner.
   entries[0]->set_text(" s3cret ");
   entries[1]->set_text("other");
   std::string password, confirmation;
   p->answered.connect([&] {
      password = p->GetPassword();
      confirmation = p->GetConfirmation();
      return (int)cui::Dlg::CLOSE;
   });
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(pd, "OK")));
   EXPECT_EQ(" s3cret ", password);
   EXPECT_EQ("other", confirmation);

   // This style starts the test program afresh for each death check instead of forking a process
   // that already holds a display connection.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // No answer is under way in a dialog just made, so reading the box must end in the assertion of
   // the named source file. The next two checks do the same for the password and its confirmation.
   EXPECT_DEATH({
      uitest::Init();
      lui::DlgHint h("x");
      h.IsSuppressed();
   }, "ASSERT .*dlgSuppress.cc");
   EXPECT_DEATH({
      uitest::Init();
      lui::DlgPassword d("x");
      d.GetPassword();
   }, "ASSERT .*dlgPassword.cc");
   EXPECT_DEATH({
      uitest::Init();
      lui::DlgPassword d("x");
      d.GetConfirmation();
   }, "ASSERT .*dlgPassword.cc");
   // A progress dialog has a single button, Cancel; handing it two ends in its own assertion.
   EXPECT_DEATH({
      uitest::Init();
      lui::DlgProgress d("x");
      std::vector<Gtk::Button *> two(2);
      two[0] = Gtk::manage(new Gtk::Button("a"));
      two[1] = Gtk::manage(new Gtk::Button("b"));
      d.PlaceButtons(two, 0, 0, -1);
   }, "ASSERT .*dlgProgress.cc");
}

// These dialogs live on the stack, without factory or manager. The trim applies to the
// constructor's text and to SetText alike: the first message ends right after "line", while its
// leading spaces and inner tab stay.
TEST_F(MessageDlgTest, TextLosesTrailingWhiteSpaceOnly)
{
   lui::DlgInfo dlg("  indented\n\tline \n\n \t\r\n");
   EXPECT_EQ("  indented\n\tline", DlgMessageLabel(dlg)->get_text());
   dlg.SetText("\n\nafter blank lines   ");
   EXPECT_EQ("\n\nafter blank lines", DlgMessageLabel(dlg)->get_text());
   // An empty message still has its label, with an empty text.
   lui::DlgInfo empty("");
   EXPECT_EQ("", DlgMessageLabel(empty)->get_text());
}

TEST_F(MessageDlgTest, ProgressShowsPercentAndCancelsOnlyWhenAllowed)
{
   cui::DlgProgress *p = mgr->NewProgress("Copying");
   lui::Dlg &dlg = Shown(p);
   Gtk::ProgressBar *bar = FindAll<Gtk::ProgressBar>(DlgRoot(dlg)).at(0);
   // Going from 42 down to 0 shows that the bar also moves back; 0 and 100 are the ends of the
   // range. For 42 the fraction is 0.42 and the text "42%".
   for (unsigned percent : {42u, 0u, 100u}) {
      p->SetProgress(percent);
      EXPECT_DOUBLE_EQ(percent / 100.0, bar->get_fraction());
      EXPECT_EQ(std::to_string(percent) + "%", bar->get_text());
   }
   // A text set later is trimmed too: the final newline is gone from the label.
   p->SetText("Copying the second disk\n");
   EXPECT_EQ("Copying the second disk", DlgMessageLabel(dlg)->get_text());
   uitest::Screenshot(DlgRoot(dlg), "dlg_progress");

   int answers = 0;
   p->answered.connect([&answers] { answers++; return (int)cui::Dlg::BUSY; });
   // Besides greying the button this must stop the other two ways to cancel, Escape and closing
   // the window, which are tried next.
   p->SetCancellable(false);
   GtkWidget *cancel = dlg.GetVmDlg()->cancelWidget;
   EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
   dlgtest::SendEscapeNow(dlg);
   dlgtest::SendDelete(dlg);
   EXPECT_FALSE(dlgtest::CancelPressed(dlg));
   p->SetCancellable(true);
   // With cancelling allowed again, the same key gives one answer. It may arrive through the main
   // loop, hence the wait.
   dlgtest::SendEscape(dlg);
   EXPECT_TRUE(uitest::PumpUntil([&answers] { return answers == 1; }));
   // Busy: open and insensitive until its owner ends it.
   EXPECT_FALSE(dlg.Gtk::Window::is_sensitive());
   EXPECT_EQ(1, mgr->GetDlgCount());
}

TEST_F(MessageDlgTest, ProgressPulsesForWorkOfUnknownShare)
{
   // Made as the lui type, since Pulse and SetPercent are called on it directly, and then handed
   // to the manager by Add.
   lui::DlgProgress *p = new lui::DlgProgress("Waiting");
   mgr->Add(p);
   Gtk::ProgressBar *bar = FindAll<Gtk::ProgressBar>(DlgRoot(*p)).at(0);
   p->SetPercent(42);
   // Activity mode is GTK's state for a bar with a moving block. It is read from the widget's own
   // structure, before and after the first pulse.
   GtkProgress *progress = GTK_PROGRESS(bar->gobj());
   EXPECT_FALSE(progress->activity_mode);
   p->Pulse();
   EXPECT_TRUE(progress->activity_mode) << "the bar moves instead of filling";
   EXPECT_EQ("", bar->get_text()) << "no share done is shown";
   // The position of the moving block. Only a change is asked for, not a distance, because GTK
   // decides how far a pulse moves it.
   gint before = GTK_PROGRESS_BAR(bar->gobj())->activity_pos;
   for (int i = 0; i < 3; i++) {
      p->Pulse();
   }
   EXPECT_NE(before, GTK_PROGRESS_BAR(bar->gobj())->activity_pos) << "each pulse moves it";
   // A known percentage has to leave activity mode again and bring back the text that pulsing
   // cleared.
   p->SetPercent(50);
   EXPECT_FALSE(progress->activity_mode) << "a share done shows as before";
   EXPECT_EQ("50%", bar->get_text());
}

TEST_F(MessageDlgTest, BestSizeIsGoldenFitsTheTextAndStopsAtTwoThirdsOfTheScreen)
{
   // Integer division, as the comparison below is exact: a screen 1024 wide gives 2048 / 3 = 682,
   // and a golden height of 682 / 1.618 = 421.
   const int screenThird2 = (2 * parent->get_screen()->get_width()) / 3;
   const MessageText texts[] = {
      {"short", "Short.", false},
      {"empty", "", false},
      {"paragraph", std::string(60, 'x') + " " +
                       Repeated("The virtual machine is running. ", 15), false},
      {"huge", Repeated("Every word of this message needs room. ", 100), true},
   };
   // Carries the width of the short message to the paragraph, which must come out wider, so
   // "short" has to stay ahead of "paragraph" in the table.
   int lastWidth = 0;
   for (const auto &t : texts) {
      SCOPED_TRACE(t.name);
      lui::Dlg &dlg = Shown(mgr->NewInfo(t.text, ""));
      // A cast to a reference throws if the dialog is not a DlgText, so body is valid from here
      // on.
      lui::DlgText &body = dynamic_cast<lui::DlgText &>(dlg);
      int bw = 0, bh = 0;
      body.GetBestSize(bw, bh);
      // The golden height bounds the window; only a text that scrolls fills it.
      if (t.scrolls) {
         EXPECT_EQ((int)(bw / 1.618033989), bh);
      } else {
         EXPECT_LE(bh, (int)(bw / 1.618033989));
      }
      EXPECT_LE(bw, screenThird2);
      EXPECT_GT(bw, 0);
      // The window takes that size, or what its icon and buttons need more.
      Gtk::Requisition req = dlg.size_request();
      int w = 0, h = 0;
      dlg.get_size(w, h);
      EXPECT_EQ(std::max(bw, req.width), w);
      EXPECT_EQ(std::max(bh, req.height), h);
      // The window system grants a new size later than it is asked for. The scroll bar is checked
      // only once the allocation has caught up.
      EXPECT_TRUE(uitest::PumpUntil([&] {
         return DlgRoot(dlg)->allocation.width == w && DlgRoot(dlg)->allocation.height == h;
      }));
      Gtk::ScrolledWindow *scroller = FindAll<Gtk::ScrolledWindow>(DlgRoot(dlg)).at(0);
      EXPECT_EQ(t.scrolls, scroller->get_vscrollbar()->is_visible());
      if (t.scrolls) {
         // A text that scrolls has used up all the width allowed.
         EXPECT_EQ(screenThird2, bw);
      }
      if (std::string(t.name) == "short") {
         lastWidth = w;
         uitest::Screenshot(DlgRoot(dlg), "dlg_info_short");
      }
      if (std::string(t.name) == "paragraph") {
         EXPECT_GT(w, lastWidth);
         uitest::Screenshot(DlgRoot(dlg), "dlg_info_paragraph");
      }
      if (std::string(t.name) == "huge") {
         uitest::Screenshot(DlgRoot(dlg), "dlg_info_scrolls");
      }
      delete &dlg;
   }
}

TEST_F(MessageDlgTest, EveryKindIsAsTallAsItsTextWithinTheScreen)
{
   const int maxWidth = (2 * parent->get_screen()->get_width()) / 3;
   const int maxHeight = (int)(maxWidth / 1.618033989);
   // The height limit comes from the width alone, so the test needs a screen that can hold it. One
   // of 3840 by 1080 would give 2560 / 1.618 = 1582 and stop here.
   ASSERT_LE(maxHeight, parent->get_screen()->get_height());
   // Three buttons make the question kinds wide even for a short text. The lambdas below hold this
   // list by reference.
   const cui::ChoiceList answers{"Help", "Power Off", "Cancel"};
   const struct {
      const char *kind;
      std::function<cui::Dlg *(TestMgr &, const std::string &)> make;
   } kinds[] = {
      {"info", [](TestMgr &m, const std::string &t) { return m.NewInfo(t, ""); }},
      {"error", [](TestMgr &m, const std::string &t) { return m.NewError(t, ""); }},
      {"hint", [](TestMgr &m, const std::string &t) { return m.NewHint(t, ""); }},
      {"question",
       [&](TestMgr &m, const std::string &t) { return m.NewQuestion(t, answers, 2, 1, ""); }},
      {"squestion",
       [&](TestMgr &m, const std::string &t) { return m.NewSQuestion(t, answers, 2, 1, ""); }},
      {"password", [](TestMgr &m, const std::string &t) { return m.NewPassword(t); }},
      {"progress", [](TestMgr &m, const std::string &t) { return m.NewProgress(t); }},
      {"tip",
       [](TestMgr &m, const std::string &t) { return m.NewTip(t, {"_Next Tip", "Close"}, 1, 1); }},
   };
   // Texts held wide by the buttons, by the paths they keep whole and by a
   // word too long to keep whole, and one that cannot fit at the widest a
   // dialog may be.
   const std::string dir = "/tmp/qj-PowerOnWit-3h_s56_m";
   const MessageText texts[] = {
      {"short", "Short.", false},
      {"medium", "The virtual machine \"Build server\" is running. Do you want to power it off "
                 "before removing it?", false},
      {"long", "Unable to change virtual machine power state: The virtual machine could not "
               "start: its program " + dir + "/lib/bin-debug/qarsen-ryx is missing or cannot be "
               "run. The virtual machine runs with debugging information (its option \"Run with "
               "debugging information\": the key debug of its configuration file, on unless it is "
               "\"FALSE\"), so it uses the debug program, whose path is the setting \"libdir\" "
               "of " + dir + "/etc/config followed by /bin-debug/qarsen-ryx.", false},
      {"question", "The ISO image \"" + dir + "/vms/missingimage/made-later.iso\" does not "
                   "exist. Do you want to use it anyway?", false},
      {"overlong word", "Unable to open \"/" + std::string(400, 'x') + "/y\".", false},
      {"very long", Repeated("Every word of this message needs room. ", 100), true},
   };
   // Every kind meets every text, 8 by 6, so 48 dialogs are opened, measured and deleted in turn.
   for (const auto &k : kinds) {
      for (const auto &t : texts) {
         SCOPED_TRACE(std::string(k.kind) + ", " + t.name);
         lui::Dlg &dlg = Shown(k.make(*mgr, t.text));
         int w = 0, h = 0;
         dlg.get_size(w, h);
         // Fatal, since the measurements below mean nothing before the window has its final
         // allocation. The drain that follows lets the remaining layout work finish.
         ASSERT_TRUE(uitest::PumpUntil([&] {
            return DlgRoot(dlg)->allocation.width == w && DlgRoot(dlg)->allocation.height == h;
         }));
         uitest::Drain();
         EXPECT_LE(w, maxWidth);
         EXPECT_LE(h, maxHeight);
         Gtk::ScrolledWindow *scroller = FindAll<Gtk::ScrolledWindow>(DlgRoot(dlg)).at(0);
         Gtk::Viewport *viewport = FindAll<Gtk::Viewport>(DlgRoot(dlg)).at(0);
         EXPECT_EQ(t.scrolls, scroller->get_vscrollbar()->is_visible());
         if (t.scrolls) {
            EXPECT_EQ(maxWidth, w);
            EXPECT_EQ(maxHeight, h);
         } else {
            // The text shows whole, and below it is no more room than the
            // scroller's spacing, unless the icon, the buttons or what the
            // kind adds below the text ask the window for more.
            Gtk::Requisition req = dlg.size_request();
            // Compares the height the label asks for with the height the viewport gives it; the
            // text shows whole when the first is not larger.
            int text = DlgMessageLabel(dlg)->size_request().height;
            int room = viewport->get_allocation().get_height();
            EXPECT_LE(text, room);
            int spacing = 0;
            // The spacing belongs to the theme, so it is read from the widget. With a text 60 high
            // and a spacing of 3, the viewport may be at most 63 high.
            gtk_widget_style_get(GTK_WIDGET(scroller->gobj()), "scrollbar-spacing", &spacing,
                                 nullptr);
            // At h equal to the requested height, the other parts of the dialog may be what holds
            // the window open, and spare room below the text is then allowed.
            if (h > req.height) {
               EXPECT_LE(room - text, spacing);
            }
         }
         if (std::string(k.kind) == "error" && std::string(t.name) == "long") {
            uitest::Screenshot(DlgRoot(dlg), "dlg_error_long");
         }
         if (std::string(k.kind) == "question" && std::string(t.name) == "question") {
            uitest::Screenshot(DlgRoot(dlg), "dlg_question_path");
         }
         if (std::string(k.kind) == "squestion" && std::string(t.name) == "long") {
            uitest::Screenshot(DlgRoot(dlg), "dlg_squestion_long");
         }
         delete &dlg;
      }
   }
}

TEST_F(MessageDlgTest, APathInTheTextStaysOnOneLineWhereItFits)
{
   // The line of the layout that holds byte index i of the message.
   auto lineOf = [](Gtk::Label *l, int i) {
      // Pango takes a byte index and gives back the line that holds it; x is required by the call
      // but not used. Two indexes with the same result stand on one line.
      int line = -1, x = 0;
      pango_layout_index_to_line_x(gtk_label_get_layout(l->gobj()), i, FALSE, &line, &x);
      return line;
   };
   const std::string path = "/tmp/qarsen-peers-Wl6xas/a-long-folder/picture.png";
   const std::string overlong = "/" + std::string(400, 'x') + "/y";
   const struct {
      const char *name;
      std::string text, path;
      bool whole;
   } cases[] = {
      {"quoted", "Unable to open: File \"" + path + "\" line 1: Syntax error.", path, true},
      {"own paragraph", "Failed to obtain a write lock on the virtual machine's configuration file:\n" + path +
                           "\n\nPermission denied.", path, true},
      // Wider than the window may be: it breaks, and nothing of it is cut off.
      {"overlong", "Unable to open \"" + overlong + "\".", overlong, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      lui::Dlg &dlg = Shown(mgr->NewError(c.text, ""));
      uitest::Drain();
      Gtk::Label *label = DlgMessageLabel(dlg);
      ASSERT_NE(label, nullptr);
      // raw() makes find count bytes, as Pango does, where a ustring counts characters. A path
      // that is not found becomes -1 and fails the next check.
      int at = (int)label->get_text().raw().find(c.path);
      ASSERT_GE(at, 0);
      // The path is whole when its first and last bytes share a line. The overlong one is 403
      // bytes, so bytes at and at + 402 must fall on different lines.
      EXPECT_EQ(c.whole, lineOf(label, at) == lineOf(label, at + (int)c.path.size() - 1));
      int lw = 0, lh = 0;
      pango_layout_get_pixel_size(gtk_label_get_layout(label->gobj()), &lw, &lh);
      // The laid out text is no wider than the label, so nothing is cut off at the side, even
      // where a path had to break.
      EXPECT_LE(lw, label->get_allocation().get_width());
      if (std::string(c.name) == "quoted") {
         uitest::Screenshot(DlgRoot(dlg), "dlg_error_path");
      }
      delete &dlg;
   }
}

TEST_F(MessageDlgTest, ATipGrowsTheWindowAndNeverShrinksIt)
{
   cui::DlgTip *tip = mgr->NewTip("A short tip.", {"_Next Tip", "Close"}, 1, 0);
   lui::Dlg &dlg = Shown(tip);
   int w0 = 0, h0 = 0;
   // The size for the short tip, the floor for the sizes measured later.
   dlg.get_size(w0, h0);
   std::string longTip;
   for (int i = 0; i < 30; i++) {
      longTip += "Snapshots keep the state of a virtual machine. ";
   }
   tip->SetText(longTip);
   int w1 = 0, h1 = 0;
   // The resize comes through the main loop. Growth in either direction ends the wait, and w1 and
   // h1 keep the size last read; the checks after it make sure that the other direction did not
   // shrink.
   EXPECT_TRUE(uitest::PumpUntil([&] {
      dlg.get_size(w1, h1);
      return w1 > w0 || h1 > h0;
   }));
   EXPECT_GE(w1, w0);
   EXPECT_GE(h1, h0);
   // The sentence has 47 characters, so the tip has 1410; its final space is trimmed and the label
   // holds 1409.
   EXPECT_EQ(longTip.substr(0, longTip.size() - 1), DlgMessageLabel(dlg)->get_text());
   // Grown, it shows the whole tip without scrolling.
   ASSERT_TRUE(uitest::PumpUntil([&] {
      return DlgRoot(dlg)->allocation.width == w1 && DlgRoot(dlg)->allocation.height == h1;
   }));
   uitest::Drain();
   EXPECT_FALSE(FindAll<Gtk::ScrolledWindow>(DlgRoot(dlg)).at(0)->get_vscrollbar()->is_visible());
   EXPECT_LE(DlgMessageLabel(dlg)->size_request().height,
             FindAll<Gtk::Viewport>(DlgRoot(dlg)).at(0)->get_allocation().get_height());
   tip->SetText("Short again.");
   // Gives a resize the time to happen, so that equal sizes mean the window really stayed as it
   // was.
   uitest::Drain();
   int w2 = 0, h2 = 0;
   dlg.get_size(w2, h2);
   EXPECT_EQ(w1, w2);
   EXPECT_EQ(h1, h2);

   // Next Tip keeps the dialog open and usable for another answer.
   int answers = 0;
   // Choice 0, Next Tip, keeps the dialog, and any other choice closes it. The choice is read
   // inside the handler, where it is valid.
   tip->answered.connect([&] {
      answers++;
      return tip->GetChoice() == 0 ? (int)cui::Dlg::STAY_OPEN : (int)cui::Dlg::CLOSE;
   });
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(dlg, "Next Tip")));
   EXPECT_TRUE(dlg.Gtk::Window::is_sensitive());
   // This answer deletes the dialog, so neither dlg nor tip may be used after it; only the
   // counters are checked.
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(dlg, "Close")));
   EXPECT_EQ(2, answers);
   EXPECT_EQ(0, mgr->GetDlgCount());
}

// Compares no pictures: it leaves images of four kinds with realistic texts to be looked at. The
// dialogs are not deleted in between, so all four are open by the end.
TEST_F(MessageDlgTest, Screenshots)
{
   lui::Dlg &question = Shown(mgr->NewQuestion(
      "The virtual machine \"Build server\" is running. Do you want to power it off before "
      "removing it?",
      {"Help", "Power Off", "Cancel"}, 2, 1, ""));
   uitest::Screenshot(DlgRoot(question), "dlg_question");
   lui::Dlg &error = Shown(mgr->NewError(
      "Unable to connect to the remote host: Connection refused.", ""));
   uitest::Screenshot(DlgRoot(error), "dlg_error");
   lui::Dlg &hint = Shown(mgr->NewHint(
      "Take a snapshot before you install new software in the guest.", ""));
   uitest::Screenshot(DlgRoot(hint), "dlg_hint");
   lui::Dlg &password = Shown(mgr->NewPassword("Enter a password for the encrypted disk."));
   uitest::Screenshot(DlgRoot(password), "dlg_password");
}
