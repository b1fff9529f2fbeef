/*
 * The update check on the console's real preferences, kept by its host
 * services' owner: whether a check is due comes from them, and every
 * completed check's time and outcome, and a period of the answer, reach
 * them through preference requests.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "prefsTest.h"
#include "webUpdateTest.h"

namespace {


const char kUpdatePrefs[] = "/user/prefState/val/zeli/webUpdate/";

struct WebUpdateOwnedPrefs : prefstest::OwnedPrefs, webupdatetest::UpdateSite {
   void SetUp() override
   {
      webupdatetest::UsePrivateTmpDir();
      OwnedPrefs::SetUp();
      ASSERT_TRUE(StartSite()) << "python3 -m http.server did not start";
   }

   void TearDown() override
   {
      StopSite();
      Prefs().SetWebUpdatePeriod(cui::Prefs::PERIOD_MANUAL, 0);
      Prefs().SetWebUpdateLastCheck(0, cui::Prefs::RESULT_DONE_NONE);
      OwnedPrefs::TearDown();
   }

   static std::string Stored(const std::string &rel) { return Read(kUpdatePrefs + rel); }
};

TEST_F(WebUpdateOwnedPrefs, TheCheckReadsAndRecordsThePreferences)
{
   prefstest::PrefsSignals heard(Prefs());
   Serve("answer.txt", "update = true\nperiod = \"14\"\n");
   Configure(SiteURL("answer.txt"));

   // Weekly, checked an hour ago: not due, and nothing recorded.
   time_t hourAgo = time(nullptr) - 3600;
   Prefs().SetWebUpdatePeriod(cui::Prefs::PERIOD_WEEKLY, 0);
   Prefs().SetWebUpdateLastCheck(hourAgo, cui::Prefs::RESULT_ERR_GENERAL);
   ASSERT_TRUE(Settle());
   webupdatetest::CheckHeard notDue;
   cui::WebUpdate::Check(1, false, notDue.Error(), notDue.Done());
   EXPECT_EQ(notDue.errors, 1);
   EXPECT_TRUE(notDue.cancelled);
   EXPECT_EQ(notDue.text, "No check due");
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Stored("lastCheck/time/"), std::to_string((long long)hourAgo));
   EXPECT_EQ(Prefs().GetWebUpdateLastStatus(), cui::Prefs::RESULT_ERR_GENERAL);

   // Forced: the update and the answer's period land in the preferences.
   int lastCheckSignals = heard.counts["webUpdateLastCheckChanged"];
   time_t before = time(nullptr);
   webupdatetest::CheckHeard found;
   RunCheck(&found);
   EXPECT_EQ(found.done, 1) << found.text;
   EXPECT_TRUE(found.update);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Stored("lastCheck/status/"), "done_updates");
   time_t when = 0;
   std::string text = "untouched";
   Prefs().GetWebUpdateLastCheck(&when, &text);
   EXPECT_GE(when, before);
   EXPECT_LE(when, time(nullptr));
   EXPECT_NE(text, "untouched");
   cui::Prefs::WebUpdatePeriod period = cui::Prefs::PERIOD_MANUAL;
   unsigned days = 0;
   Prefs().GetWebUpdatePeriod(&period, &days);
   EXPECT_EQ(period, cui::Prefs::PERIOD_CUSTOM);
   EXPECT_EQ(days, 14u);
   EXPECT_TRUE(PumpUntil([&] { return heard.counts["webUpdateLastCheckChanged"] > lastCheckSignals; }));

   // The custom schedule just taken makes the next unforced check not due.
   webupdatetest::CheckHeard again;
   cui::WebUpdate::Check(1, false, again.Error(), again.Done());
   EXPECT_EQ(again.text, "No check due");

   // No response: the failure is recorded with the preferences' own text.
   Configure("http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/answer.txt");
   webupdatetest::CheckHeard unreachable;
   RunCheck(&unreachable);
   EXPECT_EQ(unreachable.errors, 1);
   EXPECT_FALSE(unreachable.cancelled);
   EXPECT_EQ(unreachable.text, cui::Prefs::GetWebUpdateResultText(cui::Prefs::RESULT_ERR_CONNECT));
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Stored("lastCheck/status/"), "err_connect");
   EXPECT_EQ(Stored("checkPeriod/"), "custom") << "a failed check leaves the schedule";
}

}  // namespace
