/*
 * The update check's view against python3's http.server: one check for
 * repeated requests, a cancelled check asked for again, what each kind of
 * request shows for each outcome, the pulsing progress dialog and a check
 * ended by the exit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cui/tests/webUpdateTest.h"
#include "lui/tests/browserTest.h"
#include "lui/webUpdate.h"

namespace {

using browsertest::Click;
using browsertest::TextOf;

const char kProgressTitle[] = "Web Update Check";

/* The console's icon for the progress dialog, for the screenshots. */
void AddProgressIcon()
{
   static bool added = false;
   if (added) {
      return;
   }
   added = true;
   Glib::RefPtr<Gtk::IconFactory> factory = Gtk::IconFactory::create();
   factory->add(Gtk::StockID("zeli_progress"),
                Gtk::IconSet(Gdk::Pixbuf::create_from_file(std::string(LUI_TEST_LIBDIR) +
                                                           "/share/pixmaps/progress.png")));
   factory->add_default();
}

std::string StockOf(lui::Dlg &dlg)
{
   std::string id;
   uitest::ForEachWidget(GTK_WIDGET(dlg.Gtk::Window::gobj()), [&](GtkWidget *w) {
      if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_STOCK) {
         gchar *s = nullptr;
         GtkIconSize size;
         gtk_image_get_stock(GTK_IMAGE(w), &s, &size);
         if (size == GTK_ICON_SIZE_DIALOG) {
            id = s;
         }
      }
   });
   return id;
}

void ShotOf(lui::Dlg &dlg, const std::string &name)
{
   GtkWidget *w = GTK_WIDGET(dlg.Gtk::Window::gobj());
   ASSERT_TRUE(uitest::PumpUntil([w] {
      return GTK_WIDGET_MAPPED(w) && w->window != nullptr && gdk_window_is_viewable(w->window);
   }));
   uitest::Screenshot(w, name);
}

class WebUpdateView : public webupdatetest::WebUpdateWorld, public browsertest::BrowserWorld {
protected:
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      AddProgressIcon();
      hosttest::TheConsole();   // its start-up leaves the application context unset
      WebUpdateWorld::SetUp();
      StartBrowsers();
   }
   void TearDown() override
   {
      if (mgr == nullptr) {
         return;
      }
      WebUpdateWorld::TearDown();   // ends a check left over while its manager is there
      EXPECT_FALSE(lui::WebUpdate::IsRunning());
      StopBrowsers();
   }

   bool WaitEnd() { return uitest::PumpUntil([] { return !lui::WebUpdate::IsRunning(); }, 5000); }

   std::vector<std::string> Titles() const
   {
      std::vector<std::string> t;
      for (lui::Dlg *d : Shown()) {
         t.push_back(d->get_title());
      }
      return t;
   }

   void ServeUpdate()
   {
      Serve("answer.txt", "update = true\ninfo = \"Version 2.1\"\nmessage = \"Get it now\"\n");
   }
};

TEST_F(WebUpdateView, TwoManualRequestsRunOneCheck)
{
   Serve("answer.txt", "# nothing new\n");
   Configure(SiteURL("answer.txt"));
   lui::WebUpdate::Check(mgr.get(), 1, true);
   lui::WebUpdate::Check(mgr.get(), 1, true);
   EXPECT_EQ(CommandEntries(), 1);
   EXPECT_EQ(Titles(), std::vector<std::string>{kProgressTitle});
   ASSERT_TRUE(WaitEnd());
   ASSERT_EQ(Titles(), std::vector<std::string>{"Information"}) << "the progress dialog went";
   EXPECT_NE(TextOf(*Shown()[0]).find("No new updates are available."), std::string::npos);
   EXPECT_EQ(mgr->GetDlgCount(), 1);
   EXPECT_EQ(schedule.records, 1);
}

TEST_F(WebUpdateView, ACancelledCheckAskedForAgainShowsItsOutcomeAndTheSiteOpens)
{
   ServeUpdate();
   const std::string download = "http://example.test/get?v='2.1'&x=$(y)";
   Configure(SiteURL("answer.txt"), download);
   lui::WebUpdate::Check(mgr.get(), 1, true);
   ASSERT_EQ(Shown(kProgressTitle).size(), 1u);
   Click(*Shown(kProgressTitle)[0], "Cancel");
   EXPECT_TRUE(Shown(kProgressTitle).empty());
   EXPECT_TRUE(lui::WebUpdate::IsRunning()) << "a cancelled check runs to its end";

   lui::WebUpdate::Check(mgr.get(), 1, true);
   EXPECT_EQ(Shown(kProgressTitle).size(), 1u) << "a new progress dialog";
   EXPECT_EQ(CommandEntries(), 1) << "and no second check";
   ASSERT_TRUE(WaitEnd());

   std::vector<lui::Dlg *> questions = Shown("Update Available");
   ASSERT_EQ(questions.size(), 1u);
   ASSERT_EQ(Titles().size(), 1u);
   lui::Dlg &q = *questions[0];
   EXPECT_NE(TextOf(q).find("A new version is available at: " + download +
                            "\n\nVersion 2.1\n\nGet it now\n"),
             std::string::npos)
      << TextOf(q);
   EXPECT_EQ(StockOf(q), "gtk-dialog-info");
   EXPECT_EQ(dlgtest::Texts(dlgtest::ButtonRowOf(q).right),
             (std::vector<std::string>{"Cancel", "Visit Site"}));
   ShotOf(q, "webUpdate_available");

   browsertest::StandIns s;
   s.Add("galeon");
   {
      browsertest::ScopedEnv path("PATH", s.bin.path.c_str());
      Click(q, "Visit Site");
   }
   std::vector<browsertest::Launch> runs = s.WaitRuns(1);
   ASSERT_EQ(runs.size(), 1u);
   EXPECT_EQ(runs[0].args, std::vector<std::string>{download});
   EXPECT_EQ(mgr->GetDlgCount(), 0) << "the question went";
}

TEST_F(WebUpdateView, EachKindOfRequestShowsWhatItShould)
{
   enum Answer { UPDATE, NONE, UNREACHABLE };
   struct {
      const char *what;
      bool manual;
      bool due;      // of an automatic check
      bool cancel;   // the user closes the progress dialog
      Answer answer;
      std::vector<std::string> titles;
      const char *text;
   } const rows[] = {
      {"manual, a new version", true, false, false, UPDATE, {"Update Available"}, "Version 2.1"},
      {"manual, nothing new", true, false, false, NONE, {"Information"},
       "No new updates are available."},
      {"manual, no server", true, false, false, UNREACHABLE, {"Error"},
       "Error while checking for updates: Unable to contact the update web server. Please check "
       "your system's Internet connection settings."},
      {"manual, cancelled", true, false, true, UPDATE, {}, nullptr},
      {"automatic, a new version", false, true, false, UPDATE, {"Update Available"}, "Get it now"},
      {"automatic, nothing new", false, true, false, NONE, {}, nullptr},
      {"automatic, no server", false, true, false, UNREACHABLE, {}, nullptr},
      {"automatic, not due", false, false, false, UPDATE, {}, nullptr},
   };
   ServeUpdate();
   Serve("none.txt", "update = false\n");
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      StopDlgs();
      StartDlgs();
      Configure(r.answer == UPDATE ? SiteURL("answer.txt")
                : r.answer == NONE ? SiteURL("none.txt")
                                   : "http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/");
      schedule.period = r.due ? cui::Prefs::PERIOD_DAILY : cui::Prefs::PERIOD_MANUAL;
      schedule.last = 0;
      schedule.records = 0;
      lui::WebUpdate::Check(mgr.get(), 1, r.manual);
      EXPECT_EQ(Shown(kProgressTitle).size(), r.manual ? 1u : 0u);
      if (r.cancel) {
         Click(*Shown(kProgressTitle)[0], "Cancel");
      }
      ASSERT_TRUE(WaitEnd());
      EXPECT_EQ(Titles(), r.titles);
      EXPECT_EQ(mgr->GetDlgCount(), static_cast<int>(r.titles.size()));
      if (r.text != nullptr && !Shown().empty()) {
         EXPECT_NE(TextOf(*Shown()[0]).find(r.text), std::string::npos) << TextOf(*Shown()[0]);
      }
      EXPECT_EQ(schedule.records, !r.manual && !r.due ? 0 : 1);
   }
}

TEST_F(WebUpdateView, TheProgressPulsesAndTheExitTakesItAway)
{
   webupdatetest::SilentListener silent;
   ASSERT_GT(silent.port, 0);
   Configure("http://127.0.0.1:" + std::to_string(silent.port) + "/answer.txt");
   Http_SetTimeout(300);   // the abandoned download's thread ends soon
   lui::WebUpdate::Check(mgr.get(), 1, true);
   std::vector<lui::Dlg *> progress = Shown(kProgressTitle);
   ASSERT_EQ(progress.size(), 1u);
   EXPECT_NE(TextOf(*progress[0]).find("Checking for updates..."), std::string::npos);
   EXPECT_EQ(StockOf(*progress[0]), "zeli_progress");
   EXPECT_EQ(dlgtest::Texts(dlgtest::ButtonRowOf(*progress[0]).right),
             std::vector<std::string>{"Cancel"});
   GtkWidget *bar = nullptr;
   uitest::ForEachWidget(GTK_WIDGET(progress[0]->Gtk::Window::gobj()), [&](GtkWidget *w) {
      if (GTK_IS_PROGRESS_BAR(w)) {
         bar = w;
      }
   });
   ASSERT_NE(bar, nullptr);
   EXPECT_TRUE(uitest::PumpUntil([bar] { return GTK_PROGRESS(bar)->activity_mode != 0; }))
      << "the pulse timer runs";
   ShotOf(*progress[0], "webUpdate_check");

   lui::WebUpdate::Check(mgr.get(), 1, false);
   EXPECT_EQ(mgr->GetDlgCount(), 1) << "an automatic request meanwhile adds nothing";
   EXPECT_EQ(CommandEntries(), 1);

   cui::WebUpdate::Shutdown(0);
   EXPECT_FALSE(lui::WebUpdate::IsRunning());
   EXPECT_EQ(mgr->GetDlgCount(), 0) << "the progress dialog went with the check";
}

} // namespace
