/*
 * The preferences dialog against the local host services (the user's
 * preferences, kept in their preferences file) and a scripted server's
 * host (its memory and snapshot settings): the pages of each mode, that
 * opening and changes made elsewhere send nothing, every control read and
 * written, the update schedule's texts, the reserved memory written a
 * second after the last change, refused and failed host writes, Help and
 * Close.  Times are shown in UTC.
 */
#include <stdio.h>
#include <stdlib.h>

#include "zeliLinux/tests/hostsTest.h"
#include "cui/prefs.h"
#include "lui/fileEntry.h"
#include "tarnLayout/rpcMgr.h"
#include "zeliLinux/inventory/prefsDlg.h"

namespace {

using hosttest::TheConsole;

const char kPrefsTestHost[] = "/host2/#1/";
// Every host setting the tests read or change lies below this path, and refusing or failing a
// request on it covers the memory and snapshot settings together.
const char kPrefsTestState[] = "/host2/#1/settingsState/";
const char kPrefsTestMode[] = "/appdata/Qarsen/zeli/mode/";
const char kPrefsTestVal[] = "/user/prefState/val/";

/* The value of key in the user's preferences file, without its quotes; "" when absent. */
std::string PrefsFileValue(const std::string &key)
{
   std::string text = peers::ReadFile(TheConsole().home / ".qarsen/preferences");
   size_t at = 0;
   // Looks at every occurrence of the key and accepts one that starts a line and is followed by
   // optional spaces and an equals sign. Searching for pref.autoFit therefore passes over
   // pref.autoFitGuestToWindow, where a letter follows. The first line that fits wins.
   while ((at = text.find(key, at)) != std::string::npos) {
      bool lineStart = at == 0 || text[at - 1] == '\n';
      size_t eq = text.find_first_not_of(' ', at + key.size());
      if (lineStart && eq != std::string::npos && text[eq] == '=') {
         size_t end = text.find('\n', eq);
         // The last line may lack a newline, in which case the value runs to the end of the text.
         std::string v = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
         // For a value of nothing but spaces and quotes the search finds no position, so this
         // erases everything and the result is empty.
         v.erase(0, v.find_first_not_of(" \""));
         v.erase(v.find_last_not_of(" \"") + 1);
         return v;
      }
      at += key.size();
   }
   return "";
}

/* What python3 shows for a time, as ctime does in UTC. */
std::string PythonCtime(long long when)
{
   // The zone is set for the child process, and the number is passed as text, so times past the
   // 32-bit range reach python3 whole.
   std::string cmd = "TZ=UTC /usr/bin/python3 -c 'import time; print(time.ctime(" + std::to_string(when) + "))'";
   FILE *p = popen(cmd.c_str(), "r");
   char buf[128] = "";
   if (p != nullptr) {
      // Without any output the buffer is cleared, and the caller gets an empty string, as it does
      // when popen fails.
      if (fgets(buf, sizeof buf, p) == nullptr) {
         buf[0] = '\0';
      }
      pclose(p);
   }
   std::string out = buf;
   while (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

// Opens the dialog in either mode, finds its controls by widget name and closes it again. The
// tests compare three places: what a control shows, what the console state or the preferences file
// holds, and which requests the scripted server saw.
struct PrefsDlgWorld : hosttest::HostWorld {
   // Declared before host, which is built with its address, so that it is destroyed after it.
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<zelitest::RecordingHost> host;
   // Owned by the fixture until the dialog destroys itself, which sets gone; Close deletes it only
   // when that has not happened.
   ui::PrefsDlg *dlg = nullptr;
   bool gone = false;
   std::vector<std::string> helps;
   int updateChecks = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      // The dialog formats times in this process, so it needs the same zone that PythonCtime gives
      // its child; tzset makes the C library take up the new value.
      setenv("TZ", "UTC", 1);
      tzset();
      HostWorld::SetUp();
      zelitest::UseConsoleIcons();
   }
   void TearDown() override
   {
      // The dialog holds a pointer to the host, so it has to go first.
      Close();
      host.reset();
      // The mode lives in the console's state and not in the dialog, so it is cleared here to keep
      // it from reaching the next test.
      TheConsole().Set(kPrefsTestMode, "");
      HostWorld::TearDown();
   }

   void Open(bool console, bool withHost = true)
   {
      // The pages depend on the mode, so it has to be set before the dialog is constructed.
      TheConsole().Set(kPrefsTestMode, console ? "console" : "");
      // The host is kept across several Open calls in a test; a test that needs a new one resets
      // it first.
      if (withHost && !host) {
         host.reset(new zelitest::RecordingHost(&dlgs, kPrefsTestHost));
      }
      dlg = new ui::PrefsDlg(withHost ? host.get() : nullptr);
      gone = false;
      dlg->destroyed.connect([this] { gone = true; });
      // These two callbacks record what the dialog asks for: a count of update checks and the
      // topic of every help page.
      dlg->checkForUpdates = [this] { updateChecks++; };
      dlg->showHelp = [this](cui::Host *, lui::DlgMgr *, const std::string &topic) { helps.push_back(topic); };
   }
   void Close()
   {
      // A dialog ended by its own Close button must not be deleted again. Clearing the pointer
      // afterwards makes a second call, such as the one from TearDown, do nothing.
      if (dlg != nullptr && !gone) {
         delete dlg;
      }
      dlg = nullptr;
   }
   void Show()
   {
      dlg->OnFirstShow();
      dlg->show();
      // Waits for the X window to be viewable, not just for show to return, because the
      // screenshots need a window that is really on the screen.
      uitest::PumpUntil([this] { return dlg->is_mapped() && dlg->get_window() && dlg->get_window()->is_viewable(); });
      uitest::Drain();
   }

   GtkWidget *Window() { return GTK_WIDGET(dlg->gobj()); }
   template <class T>
   T *Find(const char *name)
   {
      return zelitest::FindNamed<T>(Window(), name);
   }
   Gtk::Notebook *Book() { return Find<Gtk::Notebook>("prefsNotebook"); }
   std::vector<std::string> Titles()
   {
      std::vector<std::string> out;
      Gtk::Notebook *book = Book();
      for (int i = 0; i < book->get_n_pages(); i++) {
         out.push_back(book->get_tab_label_text(*book->get_nth_page(i)));
      }
      return out;
   }
   /* The texts of the bold frame titles on a page. */
   std::vector<std::string> FrameTitles(int page)
   {
      std::vector<std::string> out;
      uitest::ForEachWidget(GTK_WIDGET(Book()->get_nth_page(page)->gobj()), [&](GtkWidget *w) {
         // Frame titles are recognised by their markup: the raw label starts with a bold tag,
         // while the text collected is the one displayed, without tags.
         if (GTK_IS_LABEL(w) && gtk_label_get_use_markup(GTK_LABEL(w))) {
            const char *label = gtk_label_get_label(GTK_LABEL(w));
            if (strncmp(label, "<b>", 3) == 0) {
               out.push_back(gtk_label_get_text(GTK_LABEL(w)));
            }
         }
      });
      return out;
   }
   /* The button whose label reads "_Help". */
   Gtk::Button *HelpButton()
   {
      Gtk::Button *found = nullptr;
      uitest::ForEachWidget(Window(), [&](GtkWidget *w) {
         if (GTK_IS_BUTTON(w)) {
            uitest::ForEachWidget(w, [&](GtkWidget *l) {
               // The raw label keeps the mnemonic underscore, so the comparison includes it.
               if (GTK_IS_LABEL(l) && std::string(gtk_label_get_label(GTK_LABEL(l))) == "_Help") {
                  found = dynamic_cast<Gtk::Button *>(Glib::wrap(w));
               }
            });
         }
      });
      return found;
   }
   // Requests the process has sent and not yet had answered. Zero after an action shows that the
   // control sent nothing or that its request is finished.
   size_t Pending() { return cui::GetRpcMgr()->GetNumPendingReqs(); }
   std::string Val(const std::string &path) { return Read(kPrefsTestVal + path); }
   /* A preference request of the test's own, applied by the host services. */
   void SetPref(const std::function<void(cui::Prefs *)> &set, const std::function<bool()> &applied)
   {
      set(cui::GetPrefs());
      // Waits for the value and for the queue to empty, so that no late reply reaches the next
      // step. A timeout here ends only this helper, while the calling test goes on.
      ASSERT_TRUE(PumpUntil([&] { return applied() && Pending() == 0; }));
   }
   std::string ShotPage(int page, const std::string &name)
   {
      Book()->set_current_page(page);
      uitest::Drain();
      return uitest::Screenshot(Window(), name);
   }
};

TEST_F(PrefsDlgWorld, FourPagesInConsoleModeSixOutsideAndOpeningWritesNothing)
{
   // A stored percentage none of the choices gives, and a hot key the controls would store otherwise.
   ServerSet(std::string(kPrefsTestState) + "val/minVmMemPct", "60");
   // Ctrl and Alt down with Shift unused still shows as Ctrl-Alt, but choosing Ctrl-Alt stores
   // Shift as up, so a dialog that wrote its controls back on opening would be noticed.
   TheConsole().Set(std::string(kPrefsTestVal) + "mks/hotkey/shift/", "unused");
   const struct {
      bool console;
      bool withHost;
      std::vector<std::string> titles;
      std::vector<std::string> workspaceFrames;
      bool clearButtons;
   } modes[] = {
      {true, false, {"Workspace", "Input", "Hot Keys", "Display"},
       {"Saved Information", "Software Updates"}, true},
      {false, true, {"Workspace", "Input", "Hot Keys", "Display", "Memory", "Priority"},
       {"Default Location for Teams and Virtual Machines", "Opened Virtual Machines", "Software Updates"}, false},
   };
   for (const auto &m : modes) {
      SCOPED_TRACE(m.console ? "console" : "desktop");
      Open(m.console, m.withHost);
      // Checked before Show as well as after it, to tell requests sent by the constructor from
      // those sent on first showing.
      EXPECT_EQ(Pending(), 0u) << "building the pages sent a request";
      Show();
      EXPECT_EQ(Titles(), m.titles);
      EXPECT_EQ(FrameTitles(0), m.workspaceFrames);
      EXPECT_EQ(uitest::FindByName(Window(), "prefsClearHosts") != nullptr, m.clearButtons);
      EXPECT_EQ(uitest::FindByName(Window(), "prefsSaveDest") != nullptr, m.clearButtons);
      EXPECT_EQ(uitest::FindByName(Window(), "prefsDefaultLocation") != nullptr, !m.console);
      if (m.console) {
         uitest::Screenshot(Window(), "prefsDlgWorkspaceConsole");
      } else {
         ShotPage(0, "prefsDlgWorkspace");
         ShotPage(1, "prefsDlgInput");
         // The stored value is the share kept in memory, the reverse of the swap percentage: 60
         // kept is 40 swapped, which falls to the middle choice. That choice stands for 50, so
         // writing it back would alter the setting.
         EXPECT_TRUE(Find<Gtk::RadioButton>("memLimitSome")->get_active()) << "60% keeps some VM memory";
      }
      server->PumpIdle();
      EXPECT_EQ(Pending(), 0u);
      EXPECT_TRUE(server->Seen().empty()) << "the reserved memory shown was written back";
      EXPECT_EQ(Val("mks/hotkey/shift/"), "unused");
      Find<Gtk::Button>("prefsCheckNow")->clicked();
      EXPECT_EQ(updateChecks, 1);
      // The counter belongs to the fixture, so it is cleared for the second mode.
      updateChecks = 0;
      Close();
      EXPECT_TRUE(server->Seen().empty()) << "closing wrote the untouched memory";
   }
   // Puts back the value the hot key test expects to find, because the console's state outlasts
   // this test.
   TheConsole().Set(std::string(kPrefsTestVal) + "mks/hotkey/shift/", "up");
}

TEST_F(PrefsDlgWorld, EveryCheckBoxWritesItsPreferenceAndFollowsChangesMadeElsewhere)
{
   Open(true, false);
   const struct {
      const char *name;
      const char *path;
      const char *fileKey;
   } boxes[] = {
      {"prefsSaveOpened", "zeli/saveOpenedObjs/", "pref.saveOpenedObjs"},
      {"prefsSaveDest", "zeli/saveDest/", "pref.saveDest"},
      {"prefsSaveDestUser", "zeli/saveDestUser/", "pref.saveDestUser"},
      {"prefsGrabOnClick", "mks/grabOnMouseClick/", "pref.grabOnMouseClick"},
      {"prefsGrabOnKey", "mks/grabOnKeyPress/", "pref.grabOnKeyPress"},
      {"prefsGrabOnEnter", "mks/grabOnMouseEnter/", "pref.motionGrab"},
      {"prefsUngrabOnLeave", "mks/ungrabOnMouseLeave/", "pref.motionUngrab"},
      {"prefsHideCursor", "mks/hideCursorOnUngrab/", "pref.hideCursorOnUngrab"},
      {"prefsCopyPaste", "mks/enableCopyPaste/", "pref.exchangeSelections"},
      {"prefsAutofitWindow", "zeli/autoFitWindowToGuest/", "pref.autoFit"},
      {"prefsAutofitGuest", "zeli/autoFitGuestToWindow/", "pref.autoFitGuestToWindow"},
   };
   // The state holds 1 and 0 while the file holds TRUE and FALSE, and the file's key may differ
   // from the path: grabOnMouseEnter is kept as pref.motionGrab.
   for (const auto &b : boxes) {
      SCOPED_TRACE(b.name);
      Gtk::CheckButton *box = Find<Gtk::CheckButton>(b.name);
      ASSERT_NE(box, nullptr);
      const bool before = Val(b.path) == "1";
      EXPECT_EQ(box->get_active(), before) << "shows the stored value";

      // The user's click: a request, applied and kept in the file.
      box->clicked();
      // Nothing has run the main loop since the click, so the old value must still be there; a new
      // one would mean the box had bypassed the request.
      EXPECT_EQ(Val(b.path), before ? "1" : "0") << "written through a request, not directly";
      ASSERT_TRUE(PumpUntil([&] { return Val(b.path) == (before ? "0" : "1") && Pending() == 0; }));
      EXPECT_EQ(box->get_active(), !before);
      EXPECT_EQ(PrefsFileValue(b.fileKey), before ? "FALSE" : "TRUE");

      // Written elsewhere: the box follows and writes nothing back.
      TheConsole().Set(kPrefsTestVal + std::string(b.path), before ? "1" : "0");
      // The wait ends when the box changes; a box that answered this with a click handler's write
      // would leave a request pending for the next check.
      ASSERT_TRUE(PumpUntil([&] { return box->get_active() == before; }));
      EXPECT_EQ(Pending(), 0u) << "showing a change sent it again";
      // Two more clicks go there and back through requests, so box and stored value end where the
      // test found them.
      SetPref([&](cui::Prefs *) { box->clicked(); }, [&] { return Val(b.path) == (before ? "0" : "1"); });
      SetPref([&](cui::Prefs *) { box->clicked(); }, [&] { return Val(b.path) == (before ? "1" : "0"); });
   }
}

TEST_F(PrefsDlgWorld, TwoQuickChangesOfOneCheckBoxEndOnTheLaterValue)
{
   Open(true, false);
   Gtk::CheckButton *box = Find<Gtk::CheckButton>("prefsGrabOnKey");
   const bool before = box->get_active();
   // Another request holds the state, so both changes wait for it.
   cui::GetPrefs()->SetKvm(!cui::GetPrefs()->GetKvm());
   // Two clicks cancel out. Starting from 1 they ask for 0 and then 1, and the answer to the first
   // must neither flip the box nor be the value that remains.
   box->clicked();
   box->clicked();
   ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
   server->PumpIdle();
   EXPECT_EQ(Val("mks/grabOnKeyPress/"), before ? "1" : "0");
   EXPECT_EQ(box->get_active(), before);
   EXPECT_EQ(PrefsFileValue("pref.grabOnKeyPress"), before ? "TRUE" : "FALSE");
   // Toggles the setting a second time, back to its first value. The condition is simply true, so
   // this waits for the queue to empty.
   SetPref([](cui::Prefs *p) { p->SetKvm(!p->GetKvm()); }, [] { return true; });
}

TEST_F(PrefsDlgWorld, HotKeysShowTheRecordAndCustomEditsIt)
{
   Open(true, false);
   Show();
   Book()->set_current_page(2);
   Gtk::RadioButton *ctrlAlt = Find<Gtk::RadioButton>("prefsHotKeyCtrlAlt");
   Gtk::RadioButton *custom = Find<Gtk::RadioButton>("prefsHotKeyCustom");
   Gtk::ComboBoxText *ctrl = Find<Gtk::ComboBoxText>("prefsHotKeyCtrl");
   Gtk::ComboBoxText *shift = Find<Gtk::ComboBoxText>("prefsHotKeyShift");
   Gtk::ComboBoxText *alt = Find<Gtk::ComboBoxText>("prefsHotKeyAlt");
   EXPECT_TRUE(ctrlAlt->get_active());
   EXPECT_EQ(std::vector<std::string>({ctrl->get_active_text(), shift->get_active_text(), alt->get_active_text()}),
             std::vector<std::string>({"Down", "Up", "Down"}));
   // The three lists show the record but cannot be edited until Custom is chosen.
   EXPECT_FALSE(ctrl->is_sensitive());
   ShotPage(2, "prefsDlgHotKeys");

   // Stored elsewhere: Shift "either" still reads as Ctrl-Alt and is not rewritten.
   TheConsole().Set(std::string(kPrefsTestVal) + "mks/hotkey/shift/", "unused");
   ASSERT_TRUE(PumpUntil([&] { return shift->get_active_text() == "Either"; }));
   EXPECT_TRUE(ctrlAlt->get_active());
   EXPECT_EQ(Pending(), 0u);

   custom->clicked();
   EXPECT_TRUE(ctrl->is_sensitive());
   // The first entry stands for up. Changing this one key must leave Ctrl down and Shift unused,
   // as the checks below confirm.
   alt->set_active(0);
   ASSERT_TRUE(PumpUntil([&] { return Val("mks/hotkey/alt/") == "up" && Pending() == 0; }));
   EXPECT_EQ(Val("mks/hotkey/ctrl/"), "down");
   EXPECT_EQ(Val("mks/hotkey/shift/"), "unused");
   // The file has its own spelling for the keys: up is written as false, and down as true.
   EXPECT_EQ(PrefsFileValue("pref.hotkey.alt"), "false");
   EXPECT_TRUE(custom->get_active()) << "Ctrl only is a custom key";

   Find<Gtk::RadioButton>("prefsHotKeyCtrlShiftAlt")->clicked();
   ASSERT_TRUE(PumpUntil([&] {
      return Val("mks/hotkey/alt/") == "down" && Val("mks/hotkey/shift/") == "down" && Pending() == 0;
   }));
   EXPECT_EQ(PrefsFileValue("pref.hotkey.shift"), "true");
   // Choosing Ctrl-Alt stores Shift as up, which also leaves the record as the test found it.
   ctrlAlt->clicked();
   ASSERT_TRUE(PumpUntil([&] { return Val("mks/hotkey/shift/") == "up" && Pending() == 0; }));
}

TEST_F(PrefsDlgWorld, TheUpdateScheduleAndTheLastCheck)
{
   hosttest::Console &c = TheConsole();
   const std::string web = std::string(kPrefsTestVal) + "zeli/webUpdate/";
   // Never checked: counted from now; the result line hidden.
   Open(true, false);
   Show();
   Gtk::ComboBoxText *period = Find<Gtk::ComboBoxText>("prefsUpdatePeriod");
   EXPECT_EQ(period->get_active_text(), "Never");
   EXPECT_EQ(Find<Gtk::Label>("prefsLastCheck")->get_text(), "Never");
   EXPECT_FALSE(Find<Gtk::Widget>("prefsLastResult")->is_visible());
   EXPECT_EQ(Find<Gtk::Label>("prefsNextCheck")->get_text(), "Not scheduled");
   time_t now = time(nullptr);
   period->set_active(1);
   std::string next = Find<Gtk::Label>("prefsNextCheck")->get_text();
   // The clock may move on between taking now and the dialog's own reading, so a result one second
   // later is accepted too.
   EXPECT_TRUE(next == PythonCtime(now + 86400) || next == PythonCtime(now + 86401)) << next;
   ASSERT_TRUE(PumpUntil([&] { return Read(web + "checkPeriod/") == "daily" && Pending() == 0; }));
   EXPECT_EQ(PrefsFileValue("webUpdate.checkPeriod"), "daily");
   Close();

   // A stored custom schedule after 2038, and a check that found no server.
   const long long last = 4102444800LL;   // 2100-01-01
   c.Set(web + "checkPeriod/", "custom");
   c.Set(web + "checkValue/", "14");
   c.Set(web + "lastCheck/time/", std::to_string(last));
   c.Set(web + "lastCheck/status/", "err_connect");
   Open(true, false);
   Show();
   period = Find<Gtk::ComboBoxText>("prefsUpdatePeriod");
   // A custom period adds a fifth entry to the list, whose text is made from the stored number of
   // days.
   EXPECT_EQ(period->get_active_row_number(), 4);
   EXPECT_EQ(period->get_active_text(), "Every 14 days");
   EXPECT_EQ(Find<Gtk::Label>("prefsLastCheck")->get_text(), PythonCtime(last));
   // The next check counts from the last one and not from now: 14 days of 86400 seconds are
   // 1209600 seconds after it.
   EXPECT_EQ(Find<Gtk::Label>("prefsNextCheck")->get_text(), PythonCtime(last + 14 * 86400LL));
   Gtk::Widget *result = Find<Gtk::Widget>("prefsLastResult");
   EXPECT_TRUE(result->is_visible());
   std::string resultText, icon;
   uitest::ForEachWidget(GTK_WIDGET(result->gobj()), [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         resultText = gtk_label_get_text(GTK_LABEL(w));
      } else if (GTK_IS_IMAGE(w)) {
         // The name returned belongs to the image and must not be freed, so it is copied into the
         // string.
         gchar *stock = nullptr;
         gtk_image_get_stock(GTK_IMAGE(w), &stock, nullptr);
         icon = stock != nullptr ? stock : "";
      }
   });
   EXPECT_EQ(resultText, cui::Prefs::GetWebUpdateResultText(cui::Prefs::RESULT_ERR_CONNECT) + ".");
   EXPECT_EQ(icon, GTK_STOCK_CANCEL);
   EXPECT_EQ(Pending(), 0u);
   ShotPage(0, "prefsDlgWorkspaceLastCheck");

   // Daily and back to the custom entry keep its days.
   period->set_active(1);
   EXPECT_EQ(Find<Gtk::Label>("prefsNextCheck")->get_text(), PythonCtime(last + 86400));
   ASSERT_TRUE(PumpUntil([&] { return Read(web + "checkPeriod/") == "daily" && Pending() == 0; }));
   // The custom entry has to remember its 14 days while another period is stored, or this would
   // write a different number.
   period->set_active(4);
   ASSERT_TRUE(PumpUntil([&] { return Read(web + "checkPeriod/") == "custom" && Pending() == 0; }));
   EXPECT_EQ(Read(web + "checkValue/"), "14");
   EXPECT_EQ(PrefsFileValue("webUpdate.checkValue"), "14");

   // A check's result arriving while the dialog is open.
   c.Set(web + "lastCheck/status/", "done_updates");
   c.Set(web + "lastCheck/time/", std::to_string(last + 60));
   // The time is written after the status, so seeing the new time is a sign that the later of the
   // two changes has reached the dialog.
   ASSERT_TRUE(PumpUntil([&] { return Find<Gtk::Label>("prefsLastCheck")->get_text() == PythonCtime(last + 60); }));
   Close();

   // A hand-edited schedule of no days is still a custom entry.
   c.Set(web + "checkValue/", "0");
   Open(true, false);
   EXPECT_EQ(Find<Gtk::ComboBoxText>("prefsUpdatePeriod")->get_active_text(), "Every 0 days");
   // Zero days add nothing, so the next check falls on the time of the last one, which was moved
   // 60 seconds on above.
   EXPECT_EQ(Find<Gtk::Label>("prefsNextCheck")->get_text(), PythonCtime(last + 60));
   Close();
   // The times below need the 14 days again: with none added, the second one would stay within the
   // 64-bit range.
   c.Set(web + "checkValue/", "14");

   // Times without a calendar date, the next one past the 64-bit range: shown as unknown.
   for (const char *stored : {"9000000000000000000", "9223372036854775000"}) {
      c.Set(web + "lastCheck/time/", stored);
      Open(true, false);
      EXPECT_EQ(Find<Gtk::Label>("prefsNextCheck")->get_text(), "Unknown") << stored;
      Close();
   }
   SetPref([](cui::Prefs *p) { p->SetWebUpdatePeriod(cui::Prefs::PERIOD_MANUAL, 0); },
           [&] { return Read(web + "checkPeriod/") == "manual"; });
   // Clears the last check so that a dialog opened later starts as never checked, which is what
   // this test itself relies on at its beginning.
   c.Set(web + "lastCheck/time/", "");
   c.Set(web + "lastCheck/status/", "done_none");
}

TEST_F(PrefsDlgWorld, FullScreenRadioButtonsStoreTheChosenFit)
{
   Open(true, false);
   Show();
   ShotPage(3, "prefsDlgDisplay");
   const struct {
      const char *name;
      const char *stored;
   } radios[] = {{"prefsResizeGuest", "fitGuestToHost"}, {"prefsNoResize", "none"}, {"prefsResizeHost", "fitHostToGuest"}};
   // The full screen choice and the window's autofit box are separate settings, so the box must
   // stay the same through all three choices.
   const bool autofit = Find<Gtk::CheckButton>("prefsAutofitWindow")->get_active();
   for (const auto &r : radios) {
      Find<Gtk::RadioButton>(r.name)->clicked();
      ASSERT_TRUE(PumpUntil([&] { return Val("zeli/autoFitFullScreen/") == r.stored && Pending() == 0; })) << r.name;
      EXPECT_EQ(PrefsFileValue("pref.autoFitFullScreen"), r.stored);
      EXPECT_EQ(Find<Gtk::CheckButton>("prefsAutofitWindow")->get_active(), autofit);
   }
}

TEST_F(PrefsDlgWorld, ReservedMemoryIsWrittenASecondAfterTheLastChangeOrOnClose)
{
   Open(false);
   Show();
   ShotPage(4, "prefsDlgMemory");
   Gtk::SpinButton *spin = Find<Gtk::SpinButton>("memLimitSpin");
   EXPECT_EQ(spin->get_value(), 1024) << "the stored size";
   EXPECT_TRUE(Find<Gtk::RadioButton>("memLimitSome")->get_active());

   // Changes a moment apart restart the wait: one write, a second after the last.
   spin->set_value(1500);
   // Lets the first change be handled without waiting for its write, so the second one has a
   // running pause to restart.
   server->PumpIdle();
   // Taken before the second change, so the measured wait can be longer than the real pause but
   // not shorter.
   gint64 last = g_get_monotonic_time();
   spin->set_value(2000);
   Find<Gtk::RadioButton>("memLimitMost")->clicked();
   EXPECT_TRUE(PumpUntil([&] { return !server->Seen().empty(); }));
   gint64 waited = g_get_monotonic_time() - last;
   // The clock counts microseconds. The 20 milliseconds of tolerance allow for a timer that fires
   // slightly early, so 980000 is the least accepted.
   EXPECT_GE(waited, 1000 * 1000 - 20 * 1000) << "written before the pause ended";
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].values.at("val/allVMMemoryLimit/"), "sizeMb");
   EXPECT_EQ(server->Seen()[0].values.at("val/allVMMemoryLimit/sizeMb/"), "2000");
   // The last choice swaps the most, 75 percent, so the host is told to keep the remaining 25.
   EXPECT_EQ(server->Seen()[0].values.at("val/minVmMemPct/"), "25");

   // Back to the default size and closed within the second: written at once, as the default.
   spin->set_value(2048);
   Find<Gtk::RadioButton>("memLimitFit")->clicked();
   Close();
   ASSERT_TRUE(PumpUntil([&] { return server->Seen().size() == 2u; }));
   EXPECT_EQ(server->Seen()[1].values.at("val/allVMMemoryLimit/"), "useDefault");
   EXPECT_EQ(server->Seen()[1].values.count("val/allVMMemoryLimit/sizeMb/"), 0u);
   EXPECT_EQ(server->Seen()[1].values.at("val/minVmMemPct/"), "100");
   // Gives a timer left over from the closed dialog the chance to show itself; a third write here
   // would mean that closing had not cancelled it.
   server->PumpIdle();
   EXPECT_EQ(server->Seen().size(), 2u);
}

TEST_F(PrefsDlgWorld, ARefusedHostWriteDisablesBothControlsAndAnotherFailureShowsItsText)
{
   const struct {
      const char *what;
      bool refused;
      const char *note;
   } cases[] = {
      {"refused", true, "Your user does not have permission to modify this preference."},
      {"failed", false, "The settings file is locked."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // A denied action and a scripted error take different paths: the first is a lack of
      // permission and disables the controls, the second leaves them usable for another try.
      if (c.refused) {
         server->Deny(TARN_ACTION_SET, kPrefsTestState);
      } else {
         server->ScriptRequests(kPrefsTestState, peers::Script().Error(c.note));
      }
      Open(false);
      Show();
      // Only the snapshot box is clicked, yet the memory page must show the note too, since both
      // settings are written to the same host state.
      Find<Gtk::CheckButton>("prefsBackgroundSnapshots")->clicked();
      Gtk::Widget *memory = Find<Gtk::Widget>("prefsMemLimit");
      Gtk::Widget *snapshots = Find<Gtk::Widget>("prefsBackgroundSnapshots");
      std::string noteText;
      auto note = [&](const char *name) {
         std::string text;
         uitest::ForEachWidget(uitest::FindByName(Window(), name), [&](GtkWidget *w) {
            if (GTK_IS_LABEL(w)) {
               text = gtk_label_get_text(GTK_LABEL(w));
            }
         });
         return text;
      };
      ASSERT_TRUE(PumpUntil([&] { return note("prefsMemoryNote") == c.note; })) << note("prefsMemoryNote");
      EXPECT_EQ(note("prefsSnapshotNote"), c.note);
      EXPECT_EQ(memory->is_sensitive(), !c.refused);
      EXPECT_EQ(snapshots->is_sensitive(), !c.refused);
      EXPECT_TRUE(dlg->is_visible()) << "the dialog stays open";
      if (c.refused) {
         ShotPage(4, "prefsDlgMemoryNoPermission");
      }
      Close();
      host.reset();
      // The old server is destroyed before the new one is built, so the two never exist at once.
      // The new one starts without the denial or the scripted error of this case.
      server.reset();
      server.reset(new peers::ScriptedServer(Options()));
   }
}

TEST_F(PrefsDlgWorld, DifferingSnapshotSettingsShowTheBoxInconsistentAndAClickSetsBoth)
{
   ServerSet(std::string(kPrefsTestState) + "val/ryx/snapshot/lazySave", "1");
   ServerSet(std::string(kPrefsTestState) + "val/ryx/snapshot/lazyRestore", "0");
   Open(false);
   Gtk::CheckButton *box = Find<Gtk::CheckButton>("prefsBackgroundSnapshots");
   EXPECT_TRUE(box->get_inconsistent());
   box->clicked();
   EXPECT_FALSE(box->get_inconsistent());
   ASSERT_TRUE(PumpUntil([&] { return server->Seen().size() == 1u; }));
   // Which way a click turns an inconsistent box is not prescribed here; what matters is that both
   // settings get the value it then shows.
   const bool on = box->get_active();
   EXPECT_EQ(server->Seen()[0].values.at("val/ryx/snapshot/lazySave/"), on ? "1" : "0");
   EXPECT_EQ(server->Seen()[0].values.at("val/ryx/snapshot/lazyRestore/"), on ? "1" : "0");

   // The host's own change shows without a write.
   ServerSet(std::string(kPrefsTestState) + "val/ryx/snapshot/lazySave", on ? "0" : "1");
   ServerSet(std::string(kPrefsTestState) + "val/ryx/snapshot/lazyRestore", on ? "0" : "1");
   ASSERT_TRUE(PumpUntil([&] { return box->get_active() == !on; }));
   server->PumpIdle();
   EXPECT_EQ(server->Seen().size(), 1u);
}

TEST_F(PrefsDlgWorld, HelpOpensThePagesTopicAndCloseEndsTheDialog)
{
   Open(false);
   Show();
   // Listed in the order of the notebook's pages, since the loop visits them by index and the
   // recorded topics are compared as a sequence.
   const char *const topics[] = {"configqarsen-workspace.htm", "grab.htm", "hotkey.htm", "display.htm",
                                 "memory.htm", "configqarsen_priority.htm"};
   Gtk::Button *help = HelpButton();
   ASSERT_NE(help, nullptr);
   for (int page = 0; page < 6; page++) {
      Book()->set_current_page(page);
      help->clicked();
      EXPECT_TRUE(dlg->is_sensitive());
   }
   EXPECT_EQ(helps, std::vector<std::string>(std::begin(topics), std::end(topics)));
   Close();

   // Without a host there is no product to take help from.
   Open(true, false);
   Show();
   ASSERT_NE(HelpButton(), nullptr);
   HelpButton()->clicked();
   // The count stays at the six from the first dialog: the help callback was not called, and a
   // message window appeared instead.
   EXPECT_EQ(helps.size(), 6u);
   EXPECT_NE(zelitest::WindowWithLabel([](const std::string &t) { return t == "No help was found for the page."; }),
             nullptr);
   EXPECT_FALSE(gone);
   gtk_button_clicked(GTK_BUTTON(dlg->GetVmDlg()->cancelWidget));
   EXPECT_TRUE(gone) << "Close destroys the dialog";
   // The dialog has already destroyed itself, so the pointer is dropped and TearDown has nothing
   // left to close.
   dlg = nullptr;
}

} // namespace

namespace {

TEST_F(PrefsDlgWorld, TheDefaultLocationIsKeptInThePreferencesFile)
{
   const std::string folder = TheConsole().home / "vms-elsewhere";
   Open(false);
   lui::FileEntry *entry = Find<lui::FileEntry>("prefsDefaultLocation");
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(entry->GetText(), host->GetSettings()->GetDefaultVMPath());
   // The text is set and the dialog closed straight away, so closing must not lose a folder that
   // was just typed.
   entry->GetEntry().set_text(folder);
   Close();
   // The host outlives the dialog, and the write is still on its way after Close, so the test
   // waits for both the file and the queue.
   ASSERT_TRUE(PumpUntil([&] { return PrefsFileValue("prefryx.defaultVMPath") == folder && Pending() == 0; }))
      << PrefsFileValue("prefryx.defaultVMPath");
   EXPECT_EQ(host->GetSettings()->GetDefaultVMPath(), folder);
   // Returns the setting to its default. The resulting path is not known here, so the wait only
   // asks that the file no longer names the test's folder.
   SetPref([&](cui::Prefs *) { host->GetSettings()->SetDefaultVMPath("default"); },
           [&] { return PrefsFileValue("prefryx.defaultVMPath") != folder; });
}

} // namespace
