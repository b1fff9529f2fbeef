/*
 * Builds the tabbed preferences dialog and keeps its controls in step with the console's
 * preferences and the host's settings. The constructor makes the pages; a page's builder fills its
 * controls first and connects their handlers afterwards. Stored values that can change underneath
 * the dialog come in through Follow, which redraws the controls with the showing flag raised, and
 * the handlers that write those values back test that flag. Changes are stored as they are made,
 * with no OK step, except that memory changes wait for a one-second timer, which the destructor
 * flushes. Snapshot and memory writes report failure through a slot that may outlive the dialog
 * and falls silent once it is gone.
 */
#include "zeliLinux/inventory/prefsDlg.h"

#include <ctype.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/prefs.h"
#include "lui/browser.h"
#include "lui/fileEntry.h"
#include "lui/frame.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "tarnxx/tarn.h"
#include "view/wrapLabel.h"
#include "zeliLinux/shell/app.h"

namespace ui {

namespace {

const char kPrefsDlgNoPermission[] = "Your user does not have permission to modify this preference.";
// Seconds in a day, 64 bits wide so that adding days to a stored time is done in 64-bit arithmetic
// throughout.
const int64_t kPrefsDlgDay = 86400;

/* A vertical box of spacing 10 as the content of a new frame packed into page; returns the box. */
Gtk::VBox *PrefsDlgFrame(Gtk::Box &page, const Glib::ustring &title)
{
   // Frame and box are both managed, so their containers delete them with the page; the returned
   // pointer is valid as long as the page is.
   lui::Frame *frame = Gtk::manage(new lui::Frame(title));
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   box->show();
   frame->SetContent(*box);
   frame->show();
   page.pack_start(*frame, false, false, 0);
   return box;
}

// The box is a member of the dialog, made without a label, so the label is added here and the box
// is not managed. The name is the widget name, not a text the user sees.
void PrefsDlgPackCheck(Gtk::CheckButton &box, Gtk::Box &into, const Glib::ustring &label, const char *name)
{
   box.add_label(label, true);
   box.set_name(name);
   box.show();
   into.pack_start(box, false, false, 0);
}

/* ctime's text without its newline; "Unknown" when the time has none. */
std::string PrefsDlgTimeText(int64_t when)
{
   // The round trip through time_t catches a platform whose time_t is narrower than 64 bits: a
   // value that does not come back unchanged is treated as having no text. ctime_r itself returns
   // null when the year does not fit its fields, as for INT64_MAX, which OnUpdatePeriodChanged
   // relies on. Its text needs 26 bytes, so 64 are enough.
   time_t t = (time_t)when;
   char buf[64];
   if ((int64_t)t != when || ctime_r(&t, buf) == nullptr) {
      return cui::Localize("@&!*@*@(msg.cui.prefs.webUpdate.lastCheckUnknown)Unknown");
   }
   std::string text = buf;
   while (!text.empty() && isspace((unsigned char)text.back())) {
      text.pop_back();
   }
   return text;
}

/* A caption of the updates table: right-aligned, vertically centred. */
Gtk::Label *PrefsDlgCaption(const Glib::ustring &text, bool mnemonic)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text, mnemonic));
   label->set_alignment(1.0, 0.5);
   label->show();
   return label;
}

} // namespace

// The title becomes the tab's label in AppendPage, where an underscore marks the mnemonic. The
// topic is kept by the Help property and read back in OnAnswer when the Help button is pressed on
// this page.
PrefsDlg::Page::Page(const Glib::ustring &tabTitle, const std::string &topic)
   : Gtk::VBox(false, 20), property::Help(topic), title(tabTitle)
{
   set_border_width(10);
}

PrefsDlg::Page::~Page() = default;

// A host may be null: the dialog then has no host pages and no default location entry. The shared
// cell self holds this dialog's address for the failure slots, which look there to learn whether
// the dialog still exists.
PrefsDlg::PrefsDlg(cui::Host *host)
   : host(host),
     prefs(cui::GetPrefs()),
     self(std::make_shared<PrefsDlg *>(this)),
     updatesTable(1, 1, false),
     checkNowButton("Check _Now")
{
   // Kept as a replaceable callable, like showHelp below, so the dialog's own code calls neither
   // the shell nor the help viewer directly. Without an App the button does nothing.
   checkForUpdates = [] {
      if (App *app = App::Get()) {
         app->OnCheckForUpdates();
      }
   };
   showHelp = lui::ShowHelp;

   set_title("Preferences");
   notebook.set_name("prefsNotebook");
   notebook.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(notebook.gobj()), 10);
   // The positions in this list are the choices that OnAnswer switches on: 0 is Close, 1 is Help.
   // Reordering the buttons means reordering the cases.
   SetButtons({"Close", "Help"}, 0, 0);
   answered.connect(sigc::mem_fun(*this, &PrefsDlg::OnAnswer));
   // Connected to run after the default handler, so FitScreen finds the requisition already filled
   // in with what GTK worked out for the whole dialog and can correct it.
   signal_size_request().connect(sigc::mem_fun(*this, &PrefsDlg::FitScreen), true);

   AppendPage(BuildWorkspacePage());
   AppendPage(BuildInputPage());
   AppendPage(BuildHotKeysPage());
   AppendPage(BuildDisplayPage());
   // The host pages need a host to edit; the shell always has one outside console mode.
   if (!prefs->IsConsoleMode() && host != nullptr) {
      // The pointer is kept because a null memoryPage is how OnAnswer knows that the memory
      // control was never filled and must not be asked for a refusal.
      memoryPage = BuildMemoryPage();
      AppendPage(memoryPage);
      AppendPage(BuildPriorityPage());
   }
   // The pages' sizes are known before the window is placed: placed for less, it would grow past its parent.
   size_request();
}

// The cell is cleared before the last commit, so a failure of that commit, or of any earlier write
// still under way, finds null and is not reported to a dialog being destroyed.
PrefsDlg::~PrefsDlg()
{
   *self = nullptr;
   // A connected timer means a memory change less than a second old that has not been written. It
   // is written now, while the control still exists, so closing the dialog quickly does not lose
   // it.
   if (memoryCommitTimer.connected()) {
      memoryCommitTimer.disconnect();
      CommitMemory();
   }
}

// Wraps a page in its own scroller and adds it to the notebook. The builders return plain widgets,
// so the cast checks that what came back really is a Page with a title and a topic.
void PrefsDlg::AppendPage(Gtk::Widget *page)
{
   Page *p = dynamic_cast<Page *>(page);
   ASSERT(p != nullptr);
   Gtk::Label *tab = Gtk::manage(new Gtk::Label(p->title, true));
   // A page scrolls where the screen is too small for it (FitScreen), and follows the focus.
   Gtk::ScrolledWindow *scroller = Gtk::manage(new Gtk::ScrolledWindow);
   scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller->set_shadow_type(Gtk::SHADOW_NONE);
   scroller->add(*page);
   // A box cannot scroll by itself, so add() puts a viewport between it and the scroller. The
   // scroller's child is therefore that viewport and not the page, which makes the static cast
   // valid.
   Gtk::Viewport *viewport = static_cast<Gtk::Viewport *>(scroller->get_child());
   viewport->set_shadow_type(Gtk::SHADOW_NONE);
   viewport->show();
   p->set_focus_vadjustment(*scroller->get_vadjustment());
   scroller->show();
   // Page and notebook tab are added together, so an index into pages is also the notebook's page
   // number. PageNum and the Help case of OnAnswer depend on this; a tab added or moved elsewhere
   // would break both.
   pages.push_back({p, scroller});
   notebook.append_page(*scroller, *tab);
}

// Expects the page itself, not its scroller, though the scroller is what the notebook holds. Gives
// -1 for a widget that was not added by AppendPage.
int PrefsDlg::PageNum(const Gtk::Widget *page) const
{
   for (size_t i = 0; i < pages.size(); i++) {
      if (pages[i].page == page) {
         return (int)i;
      }
   }
   return -1;
}

/*
 * The pages ask for what they hold, up to what the screen leaves beside
 * the dialog's tabs, borders and buttons; beyond it they scroll up and
 * down, their bar beside them.  A scroller by itself asks for next to
 * nothing: each is given its page's request, bounded.
 */
void PrefsDlg::FitScreen(GtkRequisition *req)
{
   // Suppose the pages need 500 by 700, the scrollers now ask for 50 by 50 and the dialog for 90
   // by 150: 40 by 100 goes to what surrounds the pages. On a 1024 by 600 screen the height
   // becomes min(700, 500) = 500. That is short of 700, so a bar of 18 is added to the width,
   // giving 518, and the dialog asks for 558 by 600.
   GdkRectangle area = lui::MonitorOf(GTK_WIDGET(gobj()));
   Gtk::Requisition shown = {0, 0}, natural = {0, 0};
   int bar = 0;
   for (const Shown &s : pages) {
      GtkRequisition r;
      // This is what the scroller was counted as in the dialog's request, including a size set on
      // an earlier run. The page's own requisition, read next, is its full need and is not
      // affected by that bound.
      gtk_widget_get_child_requisition(GTK_WIDGET(s.scroller->gobj()), &r);
      const GtkRequisition &n = GTK_WIDGET(s.page->gobj())->requisition;
      shown.width = std::max(shown.width, r.width);
      shown.height = std::max(shown.height, r.height);
      natural.width = std::max(natural.width, n.width);
      natural.height = std::max(natural.height, n.height);
      GtkRequisition b;
      gtk_widget_size_request(GTK_WIDGET(s.scroller->get_vscrollbar()->gobj()), &b);
      int spacing = 0;
      gtk_widget_style_get(GTK_WIDGET(s.scroller->gobj()), "scrollbar-spacing", &spacing, nullptr);
      bar = std::max(bar, b.width + spacing);
   }
   // Tabs, borders and buttons are found by subtraction rather than measured. The result stays the
   // same from run to run, because the scrollers' share grows in both terms.
   int aroundWidth = req->width - shown.width, aroundHeight = req->height - shown.height;
   // The floor of 1 matters when the surroundings alone exceed the screen: the remainder would be
   // negative, and a size request of -1 means unset to GTK.
   int height = std::min(natural.height, std::max(1, area.height - aroundHeight));
   int width = natural.width + (height < natural.height ? bar : 0);
   width = std::min(width, std::max(1, area.width - aroundWidth));
   // Setting a size request queues another resize, which calls this handler again. Comparing first
   // ends that: on the next run shown already equals the wanted size and nothing is set.
   if (width != shown.width || height != shown.height) {
      for (const Shown &s : pages) {
         s.scroller->set_size_request(width, height);
      }
   }
   // The new scroller sizes count only from the next pass, so the present request is corrected by
   // hand and the dialog gets its right size already in this one.
   req->width = aroundWidth + width;
   req->height = aroundHeight + height;
}

// Returns whether the dialog closes or stays. Close writes nothing itself: changes are stored as
// they are made, and a memory change still waiting is flushed by the destructor.
int PrefsDlg::OnAnswer()
{
   switch (GetChoice()) {
   case 0: {
      // A size the control did not take would be dropped without a word.
      std::string refused = memoryPage != nullptr ? memLimitCtl.GetReservedRefusal() : "";
      if (!refused.empty()) {
         // The refusal may concern a page the user has left, so that page is brought forward
         // before the error names the problem. With bounds of 32 to 192, a typed 500 ends up here
         // and the dialog stays open.
         notebook.set_current_page(PageNum(memoryPage));
         NewError(cui::EndSentence(refused), "");
         return cui::Dlg::STAY_OPEN;
      }
      return cui::Dlg::CLOSE;
   }
   case 1: {
      int at = notebook.get_current_page();
      ASSERT(at >= 0 && at < (int)pages.size());
      Page *current = pages[at].page;
      // Help is opened for a host, so without one the user gets an error instead. A page with an
      // empty topic does nothing, and the dialog stays open in each case.
      const std::string &topic = current->GetTopic();
      if (host == nullptr) {
         NewError("No help was found for the page.", "");
      } else if (!topic.empty()) {
         showHelp(host, this, topic);
      }
      return cui::Dlg::STAY_OPEN;
   }
   default:
      NOT_REACHED();
   }
}

// Runs show with the showing flag raised, so that the signals its set_active calls emit are
// recognised as redrawing and not as the user's doing. The former value is put back rather than
// false, so a call nested inside another leaves the flag raised for the outer one.
void PrefsDlg::Showing(sigc::slot<void> show)
{
   bool was = showing;
   showing = true;
   show();
   showing = was;
}

// Connects for later changes and also runs show at once, which is how the controls get their first
// values. The slots are made with mem_fun on the dialog, a GTK widget and so trackable, and are
// dropped when it is destroyed.
void PrefsDlg::Follow(sigc::signal<void> &changed, const sigc::slot<void> &show)
{
   changed.connect(sigc::bind(sigc::mem_fun(*this, &PrefsDlg::Showing), show));
   Showing(show);
}

// Ties a check box to one boolean preference in both directions. The box is filled before its
// toggled handler is connected, and later redraws are held back by the showing flag. After a
// click, the preference's own signal calls ShowCheck, which finds the box already right, so
// set_active emits nothing and the round ends. The box is kept by pointer and must live as long as
// the dialog.
void PrefsDlg::BindCheck(Gtk::CheckButton &box, sigc::signal<void> &changed, bool (cui::Prefs::*get)() const,
                         void (cui::Prefs::*set)(bool))
{
   Follow(changed, sigc::bind(sigc::mem_fun(*this, &PrefsDlg::ShowCheck), &box, get));
   box.signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, &PrefsDlg::StoreCheck), &box, set), true);
}

void PrefsDlg::ShowCheck(Gtk::CheckButton *box, bool (cui::Prefs::*get)() const)
{
   box->set_active((prefs->*get)());
}

// Without the test, a change made elsewhere would toggle the box and be sent straight back as a
// new request.
void PrefsDlg::StoreCheck(Gtk::CheckButton *box, void (cui::Prefs::*set)(bool))
{
   if (!showing) {
      (prefs->*set)(box->get_active());
   }
}

// One user choice calls this twice, once for the button that goes off and once for the one that
// comes on. Passing the store method as a pointer lets the hot key and full screen groups share
// the handler.
void PrefsDlg::OnRadioToggled(Gtk::RadioButton *radio, void (PrefsDlg::*store)())
{
   // The button left behind toggles too; the one chosen writes.
   if (radio->get_active()) {
      (this->*store)();
   }
}

Gtk::Widget *PrefsDlg::BuildWorkspacePage()
{
   Page *page = Gtk::manage(new Page("_Workspace", "configqarsen-workspace.htm"));
   page->show();
   bool console = prefs->IsConsoleMode();

   // The entry is made only here, so defaultLocationEntry and its handler are in use just when
   // there is a host and the dialog is not in console mode.
   if (!console && host != nullptr) {
      Gtk::VBox *box = PrefsDlgFrame(*page, "Default Location for Teams and Virtual Machines");
      defaultLocationEntry = Gtk::manage(
         new lui::FileEntry(host, this, "Browse for Default Location", Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER));
      defaultLocationEntry->set_name("prefsDefaultLocation");
      // Room for a folder below the home directory without scrolling the entry.
      defaultLocationEntry->GetEntry().set_width_chars(40);
      defaultLocationEntry->SetText(host->GetSettings()->GetDefaultVMPath());
      defaultLocationEntry->show();
      box->pack_start(*defaultLocationEntry, false, false, 0);
      // Connected after SetText, so showing the stored path does not write it back.
      // StoreDefaultLocation has no showing test and depends on this order.
      defaultLocationEntry->signal_changed().connect(sigc::mem_fun(*this, &PrefsDlg::StoreDefaultLocation));
   }

   Gtk::VBox *saved = PrefsDlgFrame(*page, console ? "Saved Information" : "Opened Virtual Machines");
   PrefsDlgPackCheck(saveOpenedCheck, *saved, "R_emember opened virtual machines between sessions",
                     "prefsSaveOpened");
   BindCheck(saveOpenedCheck, prefs->saveOpenedObjsChanged, &cui::Prefs::GetSaveOpenedObjs,
             &cui::Prefs::SetSaveOpenedObjs);
   if (console) {
      PrefsDlgPackCheck(saveDestCheck, *saved, "Remember _visited hosts between sessions", "prefsSaveDest");
      BindCheck(saveDestCheck, prefs->saveDestChanged, &cui::Prefs::GetSaveDest, &cui::Prefs::SetSaveDest);
      PrefsDlgPackCheck(saveDestUserCheck, *saved, "Remember use_r names hosts between sessions",
                        "prefsSaveDestUser");
      BindCheck(saveDestUserCheck, prefs->saveDestUserChanged, &cui::Prefs::GetSaveDestUser,
                &cui::Prefs::SetSaveDestUser);
      lui::ButtonBox *buttons = Gtk::manage(new lui::ButtonBox);
      lui::Button *clearHosts = Gtk::manage(new lui::Button("C_lear Host List"));
      lui::Button *clearUsers = Gtk::manage(new lui::Button("Clear U_ser Names List"));
      clearHosts->set_name("prefsClearHosts");
      clearUsers->set_name("prefsClearUsers");
      // The two clear buttons call the preference object directly and take effect on the click;
      // closing the dialog plays no part.
      clearHosts->signal_clicked().connect(sigc::mem_fun(*prefs, &cui::Prefs::ClearMruDestinations));
      clearUsers->signal_clicked().connect(sigc::mem_fun(*prefs, &cui::Prefs::ClearMruUsers));
      buttons->AddButton(*clearHosts);
      buttons->AddButton(*clearUsers);
      buttons->show_all();
      saved->pack_start(*buttons, false, false, 0);
   }

   Gtk::VBox *updates = PrefsDlgFrame(*page, "Software Updates");
   // The table is constructed as one cell and grown here. Row 0 holds the period, 1 the last
   // check, 2 its result and 3 the next check; ShowLastCheck refers to row 2 by number.
   updatesTable.resize(4, 2);
   updatesTable.set_row_spacings(10);
   updatesTable.set_col_spacings(10);
   const Gtk::AttachOptions fill = Gtk::FILL, grow = Gtk::EXPAND | Gtk::FILL;
   Gtk::Label *periodCaption = PrefsDlgCaption("Check for _updates:", true);
   periodCaption->set_mnemonic_widget(updatePeriodCombo);
   updatesTable.attach(*periodCaption, 0, 1, 0, 1, fill, fill, 0, 0);
   cui::Prefs::WebUpdatePeriod period;
   // Also fills customDays, which serves as the text of the custom row, as its length in
   // OnUpdatePeriodChanged and as the day count sent with every new period.
   prefs->GetWebUpdatePeriod(&period, &customDays);
   for (const char *entry : {"Never", "Daily", "Weekly", "Monthly"}) {
      updatePeriodCombo.append_text(entry);
   }
   // The fifth row exists only if the stored period is custom when the page is built. customEntry
   // remembers this, so that row 4 can be checked later. With customDays at 10 the row reads
   // "Every 10 days".
   customEntry = period == cui::Prefs::PERIOD_CUSTOM;
   if (customEntry) {
      updatePeriodCombo.append_text(
         cui::Format(cui::Localize("@&!*@*@(msg.ui.prefsDlg.custom)Every %u days").c_str(), customDays));
   }
   // Indexed by the period's enum value and giving the combo row: a monthly period, value 0,
   // selects row 3. It is the inverse of the rows table in OnUpdatePeriodChanged, and the two must
   // change together, along with the order of the entries appended above.
   static const int kRowOfPeriod[] = {3, 2, 1, 4, 0};   // monthly, weekly, daily, custom, manual
   updatePeriodCombo.set_active(kRowOfPeriod[period]);
   updatePeriodCombo.set_name("prefsUpdatePeriod");
   updatePeriodCombo.show();
   updatesTable.attach(updatePeriodCombo, 1, 2, 0, 1, grow, fill, 0, 0);

   Gtk::Label *lastCaption = PrefsDlgCaption("Last checked:", false);
   lastCaption->set_selectable(true);
   updatesTable.attach(*lastCaption, 0, 1, 1, 2, fill, fill, 0, 0);
   lastCheckLabel.set_alignment(0.0, 0.5);
   lastCheckLabel.set_selectable(true);
   lastCheckLabel.set_name("prefsLastCheck");
   lastCheckLabel.show();
   updatesTable.attach(lastCheckLabel, 1, 2, 1, 2, grow, fill, 0, 0);
   lastResultBox.set_name("prefsLastResult");
   updatesTable.attach(lastResultBox, 1, 2, 2, 3, grow, fill, 0, 0);

   updatesTable.attach(*PrefsDlgCaption("Next check:", false), 0, 1, 3, 4, fill, fill, 0, 0);
   Gtk::HBox *next = Gtk::manage(new Gtk::HBox(false, 10));
   nextCheckLabel.set_alignment(0.0, 0.5);
   nextCheckLabel.set_selectable(true);
   nextCheckLabel.set_name("prefsNextCheck");
   next->pack_start(nextCheckLabel, false, false, 0);
   checkNowButton.set_name("prefsCheckNow");
   next->pack_start(checkNowButton, false, false, 0);
   next->show_all();
   updatesTable.attach(*next, 1, 2, 3, 4, grow, fill, 0, 0);
   updatesTable.show();
   updates->pack_start(updatesTable, false, false, 0);

   checkNowButton.signal_clicked().connect(sigc::mem_fun(*this, &PrefsDlg::OnCheckNow));
   Follow(prefs->webUpdateLastCheckChanged, sigc::mem_fun(*this, &PrefsDlg::ShowLastCheck));
   // Connected after set_active, so opening the dialog stores no period. The call below then runs
   // the same handler once with showing raised, which fills the next check label without writing.
   updatePeriodCombo.signal_changed().connect(sigc::mem_fun(*this, &PrefsDlg::OnUpdatePeriodChanged), true);
   Showing(sigc::mem_fun(*this, &PrefsDlg::OnUpdatePeriodChanged));
   return page;
}

void PrefsDlg::ShowLastCheck()
{
   time_t when = 0;
   std::string text;
   prefs->GetWebUpdateLastCheck(&when, &text);
   // Zero stands for no check so far. The result row is hidden, but a table keeps the spacing of
   // an empty row, so the gap below row 2 is closed too; otherwise a double gap would remain above
   // the next check.
   if (when == 0) {
      lastCheckLabel.set_text("Never");
      lastResultBox.hide();
      updatesTable.set_row_spacing(2, 0);
      return;
   }
   lastCheckLabel.set_text(text);
   lastResultBox.show();
   updatesTable.set_row_spacing(2, 10);
   cui::Prefs::WebUpdateResult status = prefs->GetWebUpdateLastStatus();
   // Relies on the order of the enum: results up to RESULT_DONE_UPDATES get the apply icon and
   // those after it the cancel icon. A new result must be placed on the proper side.
   lastResultBox.SetIcon(status > cui::Prefs::RESULT_DONE_UPDATES ? Gtk::Stock::CANCEL : Gtk::Stock::APPLY);
   // SetMarkup parses its text, so the finished sentence is escaped; a plain & or < in it would
   // otherwise be read as markup.
   lastResultBox.SetMarkup(Glib::Markup::escape_text(
      cui::Format(cui::Localize("@&!*@*@(msg.period)%s.").c_str(),
                  cui::Prefs::GetWebUpdateResultText(status).c_str())));
}

// Stores the chosen period and works out the next check. It serves both as the combo's handler
// and, under Showing, as the first fill of the label.
void PrefsDlg::OnUpdatePeriodChanged()
{
   time_t last = 0;
   std::string unused;
   prefs->GetWebUpdateLastCheck(&last, &unused);
   // The next check counts from the last one, or from the present moment when there was none.
   int64_t from = last != 0 ? (int64_t)last : (int64_t)time(nullptr);
   int row = updatePeriodCombo.get_active_row_number();
   if (from <= 0) {
      nextCheckLabel.set_text(row != 0 ? "Now" : "Not scheduled");
      return;
   }
   // Indexed by combo row. A month counts as 30 days whatever the calendar says; manual has length
   // 0 and its label is decided by the row, not by the sum.
   struct {
      cui::Prefs::WebUpdatePeriod period;
      int64_t days;
   } const rows[] = {
      {cui::Prefs::PERIOD_MANUAL, 0},  {cui::Prefs::PERIOD_DAILY, 1},
      {cui::Prefs::PERIOD_WEEKLY, 7},  {cui::Prefs::PERIOD_MONTHLY, 30},
      {cui::Prefs::PERIOD_CUSTOM, (int64_t)customDays},
   };
   // Catches no active row (-1) and a custom row that was never added, before row is used as an
   // index.
   if (row < 0 || row >= (int)G_N_ELEMENTS(rows) || (row == 4 && !customEntry)) {
      NOT_IMPLEMENTED();
   }
   if (!showing) {
      prefs->SetWebUpdatePeriod(rows[row].period, (int)customDays);
   }
   // A stored time near the end of the 64-bit range has no next check: it shows as unknown.
   int64_t wait = rows[row].days * kPrefsDlgDay;
   // For a last check at 1000000 and a weekly period, wait is 7 * 86400 = 604800 and the label
   // shows the time 1604800. The limit is compared by subtraction because from + wait could
   // overflow a signed 64-bit value, which is undefined; from is positive here.
   nextCheckLabel.set_text(row == 0 ? std::string("Not scheduled")
                           : from > INT64_MAX - wait ? PrefsDlgTimeText(INT64_MAX)
                                                     : PrefsDlgTimeText(from + wait));
}

// The page is driven by tables: a row gives a box's label, its widget name, and pointers to the
// members of cui::Prefs that signal, read and write the value. The tables may be local, since
// BindCheck copies the pointers it needs.
Gtk::Widget *PrefsDlg::BuildInputPage()
{
   Page *page = Gtk::manage(new Page("_Input", "grab.htm"));
   page->show();
   typedef bool (cui::Prefs::*Get)() const;
   typedef void (cui::Prefs::*Set)(bool);
   struct Row {
      const char *label;
      const char *name;
      sigc::signal<void> cui::Prefs::*changed;
      Get get;
      Set set;
   };
   const Row keyboard[] = {
      {"Grab keyboard and mouse input on mou_se click", "prefsGrabOnClick", &cui::Prefs::grabOnMouseClickChanged,
       &cui::Prefs::GetGrabOnMouseClick, &cui::Prefs::SetGrabOnMouseClick},
      {"Grab keyboard and mouse input on ke_y press", "prefsGrabOnKey", &cui::Prefs::grabOnKeyPressChanged,
       &cui::Prefs::GetGrabOnKeyPress, &cui::Prefs::SetGrabOnKeyPress},
   };
   const Row cursor[] = {
      {"Grab when cursor _enters window", "prefsGrabOnEnter", &cui::Prefs::grabOnMouseEnterChanged,
       &cui::Prefs::GetGrabOnMouseEnter, &cui::Prefs::SetGrabOnMouseEnter},
      {"Ungrab when cursor _leaves window", "prefsUngrabOnLeave", &cui::Prefs::ungrabOnMouseLeaveChanged,
       &cui::Prefs::GetUngrabOnMouseLeave, &cui::Prefs::SetUngrabOnMouseLeave},
      {"Hide cursor on _ungrab", "prefsHideCursor", &cui::Prefs::hideCursorOnUngrabChanged,
       &cui::Prefs::GetHideCursorOnUngrab, &cui::Prefs::SetHideCursorOnUngrab},
   };
   const Row copyPaste[] = {
      {"E_nable copy and paste to and from virtual machine", "prefsCopyPaste", &cui::Prefs::enableCopyPasteChanged,
       &cui::Prefs::GetEnableCopyPaste, &cui::Prefs::SetEnableCopyPaste},
   };
   // Runs on across the three add calls, so the groups take consecutive boxes: 0 and 1 for the
   // keyboard, 2 to 4 for the cursor, 5 for copy and paste. inputChecks must hold at least as many
   // boxes as the tables have rows together.
   int next = 0;
   auto add = [&](Gtk::VBox *box, const Row *rows, size_t n) {
      for (size_t i = 0; i < n; i++) {
         Gtk::CheckButton &check = inputChecks[next++];
         PrefsDlgPackCheck(check, *box, rows[i].label, rows[i].name);
         BindCheck(check, prefs->*rows[i].changed, rows[i].get, rows[i].set);
      }
   };
   add(PrefsDlgFrame(*page, "Keyboard and Mouse"), keyboard, G_N_ELEMENTS(keyboard));
   Gtk::VBox *cursorBox = PrefsDlgFrame(*page, "Cursor");
   view::WrapLabel *note = Gtk::manage(new view::WrapLabel(
      "The following options only have effect when the Qarsen Tools is running in the virtual machine."));
   note->set_alignment(0.0, 0.0);
   note->show();
   cursorBox->pack_start(*note, false, false, 0);
   add(cursorBox, cursor, G_N_ELEMENTS(cursor));
   add(PrefsDlgFrame(*page, "Copy and Paste"), copyPaste, G_N_ELEMENTS(copyPaste));
   return page;
}

Gtk::Widget *PrefsDlg::BuildHotKeysPage()
{
   Page *page = Gtk::manage(new Page("Hot _Keys", "hotkey.htm"));
   page->show();
   static const char *const kCaptions[] = {"C_trl:", "Shi_ft:", "A_lt:"};
   // The order must match the values of cui::Prefs::KeyState: ShowHotKey uses a state as the row
   // to select, and StoreHotKey casts the row number back to a state. The combos themselves are
   // Ctrl, Shift and Alt in that order.
   static const char *const kStates[] = {"Up", "Down", "Either"};
   static const char *const kNames[] = {"prefsHotKeyCtrl", "prefsHotKeyShift", "prefsHotKeyAlt"};

   Gtk::VBox *box = PrefsDlgFrame(*page, "Hot Key Combination");
   Gtk::RadioButton::Group group;
   ctrlAltRadio.set_name("prefsHotKeyCtrlAlt");
   ctrlShiftAltRadio.set_name("prefsHotKeyCtrlShiftAlt");
   lui::PackRadioBox(ctrlAltRadio, group, *box, "Ctrl-_Alt", nullptr);
   lui::PackRadioBox(ctrlShiftAltRadio, group, *box, "Ctrl-_Shift-Alt", nullptr);
   Gtk::Table *table = Gtk::manage(new Gtk::Table(3, 2, false));
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   for (int i = 0; i < 3; i++) {
      Gtk::Label *caption = PrefsDlgCaption(kCaptions[i], true);
      caption->set_mnemonic_widget(modifierCombos[i]);
      table->attach(*caption, 0, 1, i, i + 1, Gtk::FILL, Gtk::FILL, 0, 0);
      for (const char *state : kStates) {
         modifierCombos[i].append_text(state);
      }
      modifierCombos[i].set_name(kNames[i]);
      table->attach(modifierCombos[i], 1, 2, i, i + 1, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);
   }
   table->show_all();
   customRadio.set_name("prefsHotKeyCustom");
   lui::PackRadioBox(customRadio, group, *box, "C_ustom", table);

   lui::IconLabelBox *note = Gtk::manage(new lui::IconLabelBox(
      Gtk::Stock::DIALOG_WARNING, "Hot key changes will take effect the next time this virtual machine is started."));
   note->show();
   box->pack_start(*note, false, false, 0);

   // Filled before the handlers below are connected, so building the page writes nothing; later
   // redraws are covered by the showing test in StoreHotKey.
   Follow(prefs->hotkeyChanged, sigc::mem_fun(*this, &PrefsDlg::ShowHotKey));
   for (Gtk::RadioButton *radio : {&ctrlAltRadio, &ctrlShiftAltRadio, &customRadio}) {
      radio->signal_toggled().connect(
         sigc::bind(sigc::mem_fun(*this, &PrefsDlg::OnRadioToggled), radio, &PrefsDlg::StoreHotKey), true);
   }
   for (Gtk::ComboBoxText &combo : modifierCombos) {
      combo.signal_changed().connect(sigc::mem_fun(*this, &PrefsDlg::StoreHotKey), true);
   }
   return page;
}

// Ctrl and Alt both down with Shift up selects Ctrl-Alt, all three down selects Ctrl-Shift-Alt,
// and Ctrl up selects Custom. It must run under Showing: the controls are set one after another,
// and a signal in between would otherwise store a half-updated combination.
void PrefsDlg::ShowHotKey()
{
   cui::Prefs::Hotkey key = prefs->GetHotkey();
   if (key.ctrl == cui::Prefs::KEY_DOWN && key.alt == cui::Prefs::KEY_DOWN) {
      (key.shift == cui::Prefs::KEY_DOWN ? ctrlShiftAltRadio : ctrlAltRadio).set_active(true);
   } else {
      customRadio.set_active(true);
   }
   // The combos are set for the two fixed choices as well, so switching to Custom starts from the
   // combination in force.
   modifierCombos[0].set_active(key.ctrl);
   modifierCombos[1].set_active(key.shift);
   modifierCombos[2].set_active(key.alt);
}

void PrefsDlg::StoreHotKey()
{
   if (showing) {
      return;
   }
   cui::Prefs::Hotkey key;
   // A fixed choice takes precedence and the combos are ignored; they count only under Custom. The
   // combination is always written as a whole, whichever control changed.
   if (ctrlAltRadio.get_active() || ctrlShiftAltRadio.get_active()) {
      key.ctrl = key.alt = cui::Prefs::KEY_DOWN;
      key.shift = ctrlShiftAltRadio.get_active() ? cui::Prefs::KEY_DOWN : cui::Prefs::KEY_UP;
   } else {
      key.ctrl = (cui::Prefs::KeyState)modifierCombos[0].get_active_row_number();
      key.shift = (cui::Prefs::KeyState)modifierCombos[1].get_active_row_number();
      key.alt = (cui::Prefs::KeyState)modifierCombos[2].get_active_row_number();
   }
   prefs->SetHotkey(key);
}

Gtk::Widget *PrefsDlg::BuildDisplayPage()
{
   Page *page = Gtk::manage(new Page("_Display", "display.htm"));
   page->show();
   Gtk::VBox *autofit = PrefsDlgFrame(*page, "Autofit");
   autofitWindowCheck.set_name("prefsAutofitWindow");
   lui::PackCheckBoxWithText(autofitWindowCheck, *autofit, "Autofit wi_ndow",
                             "Anytime the virtual machine display settings change, automatically resize the "
                             "application window to match the new virtual machine display settings.");
   BindCheck(autofitWindowCheck, prefs->autoFitWindowToGuestChanged, &cui::Prefs::GetAutoFitWindowToGuest,
             &cui::Prefs::SetAutoFitWindowToGuest);
   autofitGuestCheck.set_name("prefsAutofitGuest");
   lui::PackCheckBoxWithText(autofitGuestCheck, *autofit, "Autofit _guest",
                             "Anytime the application window is resized, automatically change the virtual machine "
                             "display settings to match the new application window size.");
   BindCheck(autofitGuestCheck, prefs->autoFitGuestToWindowChanged, &cui::Prefs::GetAutoFitGuestToWindow,
             &cui::Prefs::SetAutoFitGuestToWindow);

   Gtk::VBox *full = PrefsDlgFrame(*page, "Full Screen");
   Gtk::RadioButton::Group group;
   resizeHostRadio.set_name("prefsResizeHost");
   resizeGuestRadio.set_name("prefsResizeGuest");
   noResizeRadio.set_name("prefsNoResize");
   lui::PackRadioBoxWithText(resizeHostRadio, group, *full, "Resize ho_st",
                             "When entering full screen mode, change the host's display settings to match the "
                             "virtual machine's display settings.");
   lui::PackRadioBoxWithText(resizeGuestRadio, group, *full, "Resize g_uest",
                             "When entering full screen mode, change the virtual machine's display settings to "
                             "match the host's display settings.");
   lui::PackRadioBoxWithText(noResizeRadio, group, *full, "Don't _resize",
                             "When entering full screen mode, do not change the display settings of either the "
                             "host or the virtual machine.");
   // The same order as on the hot key page: the stored choice is shown first and the toggled
   // handlers are connected after it.
   Follow(prefs->autoFitFullScreenChanged, sigc::mem_fun(*this, &PrefsDlg::ShowFullScreenFit));
   for (Gtk::RadioButton *radio : {&resizeHostRadio, &resizeGuestRadio, &noResizeRadio}) {
      radio->signal_toggled().connect(
         sigc::bind(sigc::mem_fun(*this, &PrefsDlg::OnRadioToggled), radio, &PrefsDlg::StoreFullScreenFit), true);
   }
   return page;
}

void PrefsDlg::ShowFullScreenFit()
{
   // The position in this array is the stored value: 0 resizes the host, 1 the guest, 2 neither.
   // StoreFullScreenFit has the same array and casts the index back, so both must keep one order.
   Gtk::RadioButton *radios[] = {&resizeHostRadio, &resizeGuestRadio, &noResizeRadio};
   int fit = prefs->GetAutoFitFullScreen();
   if (fit < 0 || fit > 2) {
      NOT_IMPLEMENTED();
   }
   radios[fit]->set_active(true);
}

void PrefsDlg::StoreFullScreenFit()
{
   if (showing) {
      return;
   }
   Gtk::RadioButton *radios[] = {&resizeHostRadio, &resizeGuestRadio, &noResizeRadio};
   for (int i = 0; i < 3; i++) {
      if (radios[i]->get_active()) {
         prefs->SetAutoFitFullScreen((cui::Prefs::FitFullScreen)i);
         return;
      }
   }
   // One button of a radio group is active once any has been set, and ShowFullScreenFit has set
   // one before this handler is connected.
   NOT_REACHED();
}

Gtk::Widget *PrefsDlg::BuildMemoryPage()
{
   Page *page = Gtk::manage(new Page("_Memory", "memory.htm"));
   page->show();
   memLimitCtl.set_name("prefsMemLimit");
   memLimitCtl.show();
   page->pack_start(memLimitCtl, false, false, 0);

   int minMb = 0, maxMb = 0, defaultMb = 0, hostLimitMb = 0, perVMLimitMb = 0;
   host->GetMemoryLimits(minMb, maxMb, defaultMb, hostLimitMb, perVMLimitMb);
   int reservedMb = 0, minVmMemPct = 0;
   host->GetSettings()->GetMemorySettings(nullptr, &reservedMb, &minVmMemPct, nullptr, nullptr);
   // The limits go in before the size: until then the control's range is 32 to 192 MB, which would
   // not admit a stored reservation of, say, 1024.
   memLimitCtl.SetLimits(minMb, maxMb, defaultMb, host->GetMemorySizeMb(), hostLimitMb);
   // The host stores the least share of a VM's memory to be kept in RAM, the control the share
   // that may be swapped. A stored 100 becomes 0 (fit), 50 stays 50 (some) and 25 becomes 75
   // (most); CommitMemory converts back.
   memLimitCtl.SetSwapPercent(100 - minVmMemPct);
   memLimitCtl.SetReservedMb(reservedMb);
   // Filling the control emits its change signal: connected only now, so only the user's changes commit.
   memLimitCtl.changedSignal.connect(sigc::mem_fun(*this, &PrefsDlg::OnMemoryChanged));

   memoryNoteBox.SetIcon(Gtk::Stock::DIALOG_INFO);
   memoryNoteBox.SetMarkup("Swapping virtual memory allows more virtual machines to be run but can degrade system "
                           "performance if the virtual machines use their memory intensively.");
   memoryNoteBox.set_name("prefsMemoryNote");
   memoryNoteBox.show();
   page->pack_start(memoryNoteBox, false, false, 0);
   return page;
}

Gtk::Widget *PrefsDlg::BuildPriorityPage()
{
   Page *page = Gtk::manage(new Page("_Priority", "configqarsen_priority.htm"));
   page->show();
   Gtk::VBox *box = PrefsDlgFrame(*page, "Snapshots");
   backgroundSnapshotsCheck.add_label("_Take and restore snapshots in the background", true);
   backgroundSnapshotsCheck.set_name("prefsBackgroundSnapshots");
   backgroundSnapshotsCheck.show();
   box->pack_start(backgroundSnapshotsCheck, false, true, 0);
   // A click on a box in the mixed state must first clear that state. Handlers run in the order
   // they were connected, so this one comes before OnBackgroundSnapshotsToggled, which returns
   // early while the box is inconsistent and would otherwise drop the user's click.
   backgroundSnapshotsCheck.signal_toggled().connect(
      sigc::bind(sigc::mem_fun(backgroundSnapshotsCheck, &Gtk::CheckButton::set_inconsistent), false), true);
   Follow(host->GetSettings()->changedSignal, sigc::mem_fun(*this, &PrefsDlg::ShowBackgroundSnapshots));
   backgroundSnapshotsCheck.signal_toggled().connect(
      sigc::mem_fun(*this, &PrefsDlg::OnBackgroundSnapshotsToggled), true);

   snapshotNoteBox.SetIcon(Gtk::Stock::DIALOG_WARNING);
   snapshotNoteBox.SetMarkup("Virtual machines must be restarted for background snapshots to take effect.");
   snapshotNoteBox.set_name("prefsSnapshotNote");
   snapshotNoteBox.show();
   page->pack_start(snapshotNoteBox, false, false, 0);
   return page;
}

// One box stands for two host settings, lazy saving and lazy restoring. When they agree the box
// shows their value; when they differ it is put in the mixed state and its active state is left
// alone.
void PrefsDlg::ShowBackgroundSnapshots()
{
   cui::HostSettings *settings = host->GetSettings();
   bool save = settings->GetSnapshotLazySave();
   if (save == settings->GetSnapshotLazyRestore()) {
      backgroundSnapshotsCheck.set_active(save);
      // set_active emits toggled only when the state really changes, so the handler that clears
      // the mixed state may not have run and it is cleared here as well.
      backgroundSnapshotsCheck.set_inconsistent(false);
   } else {
      backgroundSnapshotsCheck.set_inconsistent(true);
   }
}

void PrefsDlg::OnBackgroundSnapshotsToggled()
{
   if (showing || backgroundSnapshotsCheck.get_inconsistent()) {
      return;
   }
   cui::HostSettings *settings = host->GetSettings();
   bool on = backgroundSnapshotsCheck.get_active();
   // Saving and restoring that differ are both set, even when saving already matches.
   if (on == settings->GetSnapshotLazySave() && on == settings->GetSnapshotLazyRestore()) {
      return;
   }
   settings->SetSnapshotSettings(on, on, HostWriteFailedSlot(), sigc::slot<void>());
}

// Each change starts the wait afresh, so dragging the slider does not send a request per step.
// Changes at 0, 400 and 900 ms lead to a single write at 1900 ms, with the values then in the
// control. Disconnecting an empty connection does nothing, which covers the first change.
void PrefsDlg::OnMemoryChanged()
{
   memoryCommitTimer.disconnect();
   memoryCommitTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PrefsDlg::OnMemoryTimer), 1000);
}

// Returning false removes the timeout and with it the connection, so the destructor does not write
// the same values again.
bool PrefsDlg::OnMemoryTimer()
{
   CommitMemory();
   return false;
}

void PrefsDlg::StoreDefaultLocation()
{
   host->GetSettings()->SetDefaultVMPath(defaultLocationEntry->GetText());
}

void PrefsDlg::OnCheckNow()
{
   checkForUpdates();
}

// Reads the control when it is called, not when the change was made, and writes size and
// percentage together. A swappable 75 goes out as a minimum of 25. Called from the timer and from
// the destructor.
void PrefsDlg::CommitMemory()
{
   host->GetSettings()->SetMemorySettings(memLimitCtl.GetReservedMb(), 100 - memLimitCtl.GetSwapPercent(),
                                          HostWriteFailedSlot(),
                                          sigc::slot<void>());
}

/*
 * Not tracked through the dialog: a request waiting for its state is sent
 * again through a slot that holds this one, and must still go out after
 * the dialog closed; only the report is dropped then.
 */
cui::ErrorSlot PrefsDlg::HostWriteFailedSlot()
{
   // The slot holds its own reference to the cell, not to the dialog. The cell therefore stays
   // valid however late an answer comes, while the pointer inside it is null from the destructor
   // on.
   std::shared_ptr<PrefsDlg *> dlg = self;
   return [dlg](bool cancelled, const cui::Error &error) {
      if (*dlg != nullptr) {
         (*dlg)->OnHostWriteFailed(cancelled, error);
      }
   };
}

// A cancelled write changes nothing in the dialog. A permission error from Tarn locks the host
// controls, and any other error is shown as text.
void PrefsDlg::OnHostWriteFailed(bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   const tarn::Error *tarnError = dynamic_cast<const tarn::Error *>(&error);
   if (tarnError != nullptr && tarnError->GetCode() == TARN_E_PERMISSION) {
      ShowNoPermission();
      return;
   }
   // Another failure: its own text; the controls stay usable for another try.
   for (lui::IconLabelBox *note : {&memoryNoteBox, &snapshotNoteBox}) {
      note->SetIcon(Gtk::Stock::DIALOG_ERROR);
      note->SetMarkup(Glib::Markup::escape_text(error.what()));
   }
}

// A user refused one host setting is taken to be refused the other, so the memory control and the
// snapshot box are both disabled, and they stay so until a new dialog is built. The notes explain
// why in place of their former text.
void PrefsDlg::ShowNoPermission()
{
   memLimitCtl.set_sensitive(false);
   backgroundSnapshotsCheck.set_sensitive(false);
   for (lui::IconLabelBox *note : {&memoryNoteBox, &snapshotNoteBox}) {
      note->SetIcon(Gtk::Stock::DIALOG_INFO);
      note->SetMarkup(kPrefsDlgNoPermission);
   }
}

} // namespace ui
