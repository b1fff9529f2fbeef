/*
 * The update check end to end on loopback: python3's http.server with the
 * answer files, a closed port for no response, a listener that never
 * answers, tinyproxy through http_proxy; the schedule's due table; the
 * thread's commit waking the main loop; and the exit's shutdown.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <string>

#include "../../../../tests/peers/peerUtil.h"
#include "webUpdateTest.h"

namespace {

using cui::WebUpdate;
using Prefs = cui::Prefs;
using webupdatetest::CheckHeard;

// The alias only gives the suite its name. Each TEST_F below gets a fresh fixture with its own
// in-memory schedule and its own HTTP server, so nothing in the schedule carries over from one
// test to the next.
typedef webupdatetest::WebUpdateWorld WebUpdateCheck;

// Compared word for word with the error slot's text, both for a closed port and for a listener
// that stays silent, so a reworded message has to be changed here too.
const char kConnectText[] =
   "Unable to contact the update web server. Please check your system's Internet connection settings";

// IsCheckDue takes the current time as an argument, so the table runs without the fixture, the
// server or the real clock.
TEST(WebUpdateDue, TheScheduleDecides)
{
   const int64_t now = 1800000000;
   const int64_t day = 86400;
   // The limits are inclusive: in the first row 601200 seconds have passed, short of the week's
   // 604800, so no check is due, while exactly 604800 is due. A month counts as 30 days. A last
   // check of 0 means never checked and is due under every period listed with it except manual. A
   // last check later than now is due as well, so a clock that was set back cannot hold up checks.
   struct {
      const char *what;
      Prefs::WebUpdatePeriod period;
      unsigned value;
      int64_t last;
      bool due;
   } const rows[] = {
      {"weekly, 6 days 23 hours", Prefs::PERIOD_WEEKLY, 0, now - 7 * day + 3600, false},
      {"weekly, 7 days", Prefs::PERIOD_WEEKLY, 0, now - 7 * day, true},
      {"monthly, 29 days", Prefs::PERIOD_MONTHLY, 0, now - 29 * day - 10, false},
      {"monthly, 30 days", Prefs::PERIOD_MONTHLY, 0, now - 30 * day, true},
      {"daily, within the day", Prefs::PERIOD_DAILY, 0, now - day + 1, false},
      {"daily, a day", Prefs::PERIOD_DAILY, 0, now - day, true},
      {"custom 0, just now", Prefs::PERIOD_CUSTOM, 0, now, true},
      {"custom 14, 13 days", Prefs::PERIOD_CUSTOM, 14, now - 13 * day, false},
      {"custom 14, 14 days", Prefs::PERIOD_CUSTOM, 14, now - 14 * day, true},
      {"never checked, weekly", Prefs::PERIOD_WEEKLY, 0, 0, true},
      {"never checked, custom 30", Prefs::PERIOD_CUSTOM, 30, 0, true},
      {"never checked, manual", Prefs::PERIOD_MANUAL, 0, 0, false},
      {"manual, a year", Prefs::PERIOD_MANUAL, 0, now - 365 * day, false},
      {"a last check in the future", Prefs::PERIOD_MONTHLY, 0, now + 2 * day, true},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(WebUpdate::IsCheckDue(r.period, r.value, r.last, now), r.due) << r.what;
   }
}

TEST_F(WebUpdateCheck, AnUnforcedCheckNotDueReportsAtOnceAndRecordsNothing)
{
   schedule.period = Prefs::PERIOD_WEEKLY;
   // One hour short of a week ago, so the weekly schedule is not yet due.
   schedule.last = time(nullptr) - 7 * 86400 + 3600;
   Configure(SiteURL("answer.txt"));
   CheckHeard heard;
   WebUpdate::Check(1, false, heard.Error(), heard.Done());
   // The main loop has not run since the call, so a count of 1 proves that the slot was called
   // before Check returned.
   EXPECT_EQ(heard.errors, 1) << "inside Check";
   EXPECT_TRUE(heard.cancelled);
   EXPECT_EQ(heard.text, "No check due");
   EXPECT_EQ(schedule.records, 0);
   EXPECT_EQ(CommandEntries(), 0);
   EXPECT_EQ(WebUpdate::GetNumDownloads(), 0);
}

TEST_F(WebUpdateCheck, AnswersAreReadAndRecorded)
{
   // Keys and the value TRUE match in any case, and of two message lines the later one counts. The
   // value 1 means an update but yes does not. Without an update the info text is dropped, so "x"
   // arrives as an empty string. A 404 is a completed check that found nothing, not an error.
   struct {
      const char *what;
      const char *file;   /* served as answer.txt; null: nothing served (404) */
      bool update;
      const char *info, *message;
      Prefs::WebUpdateResult recorded;
   } const cases[] = {
      {"an update line in capitals", "UPDATE = \"TRUE\"\ninfo = \"Version 2.1\"\nmessage = \"first\"\nMESSAGE = \"Get it now\"\n",
       true, "Version 2.1", "Get it now", Prefs::RESULT_DONE_UPDATES},
      {"update 1", "update = 1\n", true, "", "", Prefs::RESULT_DONE_UPDATES},
      {"update yes is none", "update = yes\ninfo = \"x\"\n", false, "", "", Prefs::RESULT_DONE_NONE},
      {"no update line", "# nothing new\n\ninfo = \"x\"\n", false, "", "", Prefs::RESULT_DONE_NONE},
      {"not found (404)", nullptr, false, "", "", Prefs::RESULT_DONE_NONE},
   };
   // The download address only has to come back as text in the done slot, so nothing needs to
   // listen on its port.
   Configure(SiteURL("answer.txt"), "http://127.0.0.1:1/get");
   std::set<std::string> tempsBefore = webupdatetest::SafeTempFiles();
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Removes the previous row's file first; otherwise the row with a null file would be
      // answered with that instead of a 404.
      Unserve("answer.txt");
      if (c.file != nullptr) {
         Serve("answer.txt", c.file);
      }
      // Reset for each row, so that one record and a time not before this row's start can only
      // come from this row's check.
      schedule.records = 0;
      schedule.last = 0;
      CheckHeard heard;
      time_t before = time(nullptr);
      RunCheck(&heard);
      EXPECT_EQ(heard.errors, 0) << heard.text;
      EXPECT_EQ(heard.done, 1);
      EXPECT_EQ(heard.update, c.update);
      EXPECT_EQ(heard.info, c.info);
      EXPECT_EQ(heard.message, c.message);
      EXPECT_EQ(heard.url, c.update ? "http://127.0.0.1:1/get" : "");
      EXPECT_EQ(schedule.records, 1);
      EXPECT_EQ(schedule.result, c.recorded);
      EXPECT_GE(schedule.last, before);
      EXPECT_EQ(schedule.periodSets, 0);
      EXPECT_EQ(CommandEntries(), 0) << "the command entry went";
      EXPECT_EQ(webupdatetest::SafeTempFiles(), tempsBefore) << "the answer file went";
   }
}

TEST_F(WebUpdateCheck, APeriodOfTheAnswerIsTakenOnlyWithinAYear)
{
   // 4294967310 is 2^32 + 14: cut to 32 bits it would become 14 and be taken, so it shows that the
   // range is checked on the whole number.
   struct {
      const char *period;
      bool taken;
      unsigned days;
   } const cases[] = {
      {"14", true, 14}, {"1", true, 1}, {"365", true, 365}, {"0", false, 0},   {"-3", false, 0},
      {"366", false, 0}, {"4294967310", false, 0}, {"14 days", false, 0}, {"", false, 0}, {"+7", false, 0},
   };
   Configure(SiteURL("answer.txt"));
   for (const auto &c : cases) {
      SCOPED_TRACE(c.period);
      // The period is taken whether or not the answer announces an update.
      for (bool update : {false, true}) {
         Serve("answer.txt", std::string(update ? "update = true\n" : "") + "period = \"" + c.period + "\"\n");
         // A period taken in an earlier round leaves the schedule custom with that round's days,
         // so both are put back before each check.
         schedule.period = Prefs::PERIOD_WEEKLY;
         schedule.value = 1;
         schedule.periodSets = 0;
         CheckHeard heard;
         RunCheck(&heard);
         EXPECT_EQ(heard.done, 1);
         EXPECT_EQ(heard.update, update);
         // In the row "1" the days equal the starting value, so only this count and the period
         // kind show that the answer was taken.
         EXPECT_EQ(schedule.periodSets, c.taken ? 1 : 0);
         EXPECT_EQ(schedule.period, c.taken ? Prefs::PERIOD_CUSTOM : Prefs::PERIOD_WEEKLY);
         EXPECT_EQ(schedule.value, c.taken ? c.days : 1u);
      }
   }
}

TEST_F(WebUpdateCheck, NoResponseIsAConnectFailure)
{
   int closed = peers::FreePort();
   Configure("http://127.0.0.1:" + std::to_string(closed) + "/answer.txt");
   std::set<std::string> tempsBefore = webupdatetest::SafeTempFiles();
   CheckHeard heard;
   RunCheck(&heard);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(heard.errors, 1);
   EXPECT_FALSE(heard.cancelled);
   EXPECT_EQ(heard.text, kConnectText);
   // Unlike a check that is not due, a failed one is recorded with its outcome.
   EXPECT_EQ(schedule.records, 1);
   EXPECT_EQ(schedule.result, Prefs::RESULT_ERR_CONNECT);
   EXPECT_EQ(CommandEntries(), 0);
   EXPECT_EQ(webupdatetest::SafeTempFiles(), tempsBefore);
}

TEST_F(WebUpdateCheck, ThroughTheProxyOfTheEnvironment)
{
   peers::TempDir proxyDir;
   peers::Process proxy;
   int proxyPort = peers::StartTinyproxy(proxy, proxyDir.path);
   ASSERT_GT(proxyPort, 0) << "tinyproxy did not start";
   Serve("answer.txt", "update = true\ninfo = \"via proxy\"\n");
   Configure(SiteURL("answer.txt"));
   // Set only around this check, because the environment belongs to the whole process and later
   // tests must reach the server directly. A failed assertion inside RunCheck returns from
   // RunCheck alone, so the variable is still unset.
   setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort) + "/").c_str(), 1);
   CheckHeard heard;
   RunCheck(&heard);
   unsetenv("http_proxy");
   EXPECT_EQ(heard.done, 1) << heard.text;
   EXPECT_TRUE(heard.update);
   EXPECT_EQ(heard.info, "via proxy");
   proxy.Stop();
   // The server can also be reached without the proxy, so the right answer alone proves nothing;
   // the proxy's log does.
   EXPECT_NE(peers::ReadFile(proxyDir / "tinyproxy.log").find("answer.txt"), std::string::npos)
      << "the request went through the proxy";
}

/*
 * An answer is a few lines: a server streaming 64 MiB (a sparse file to
 * http.server) fails the check once the bound is passed, and the answer
 * file, watched while the thread reads, never holds more than the bound.
 */
TEST_F(WebUpdateCheck, AnEndlessAnswerFailsTheCheckAtTheBound)
{
   Serve("answer.txt", "");
   std::string hostDir = "http:/127.0.0.1:" + std::to_string(httpPort);
   for (const std::string &path : {site / "answer.txt", site / (hostDir + "/answer.txt")}) {
      ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0) << path;
   }
   Configure(SiteURL("answer.txt"));
   std::set<std::string> tempsBefore = webupdatetest::SafeTempFiles();
   char *tmpDir = Util_GetSafeTmpDir(TRUE);
   ASSERT_NE(tmpDir, nullptr);
   std::string dir = tmpDir;
   free(tmpDir);
   CheckHeard heard;
   int64_t t0 = peers::NowMs();
   // Check is called directly instead of through RunCheck, because the wait below has to sample
   // the answer file while the download runs.
   WebUpdate::Check(1, true, heard.Error(), heard.Done());
   off_t largest = 0;
   bool seen = false;
   ASSERT_TRUE(peers::PumpMainUntil([&] {
      for (const std::string &name : webupdatetest::SafeTempFiles()) {
         struct stat st;
         // Only names that were not there before count. The file may vanish between the listing
         // and stat, and such a sample is skipped.
         if (tempsBefore.count(name) == 0 && stat((dir + "/" + name).c_str(), &st) == 0) {
            seen = true;
            largest = std::max(largest, st.st_size);
         }
      }
      return heard.Over();
   }));
   EXPECT_LT(peers::NowMs() - t0, 3000);
   // Had the file never been seen, largest would still be 0 and the bound below would hold without
   // having been tested.
   EXPECT_TRUE(seen) << "the answer file was watched";
   EXPECT_LE(largest, (off_t)HTTP_MAX_BODY_BYTES);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(heard.errors, 1);
   EXPECT_FALSE(heard.cancelled);
   // The server did respond, so this is the general error and not the connect failure.
   EXPECT_EQ(heard.text, "An error occurred");
   EXPECT_EQ(schedule.result, Prefs::RESULT_ERR_GENERAL);
   EXPECT_EQ(CommandEntries(), 0);
   EXPECT_EQ(webupdatetest::SafeTempFiles(), tempsBefore);
}

/* The tree only signals the end: a stream address or path written into the entry is never used. */
TEST_F(WebUpdateCheck, ForeignValuesInTheCommandEntryAreNeverUsed)
{
   webupdatetest::SilentListener silent;
   ASSERT_GT(silent.port, 0);
   Configure("http://127.0.0.1:" + std::to_string(silent.port) + "/answer.txt");
   // Shortens the wait on the silent listener, so the check ends by its own time-out after the
   // foreign values are written.
   Http_SetTimeout(300);
   std::string victim = home / "victim.txt";
   std::ofstream(victim) << "keep me\n";
   CheckHeard heard;
   WebUpdate::Check(1, true, heard.Error(), heard.Done());
   std::vector<std::string> entries = CommandEntryPaths();
   ASSERT_EQ(entries.size(), 1u);
   // The download is already running, yet the entry shows neither its stream nor its path.
   EXPECT_EQ(Read(entries[0] + "op/httpDownload/in/file/"), "");
   EXPECT_EQ(Read(entries[0] + "op/httpDownload/in/filePath/"), "");
   // Written while the thread still waits for an answer, so the values are in place when the check
   // ends. A path taken from the entry would put the victim file at risk.
   Write(entries[0] + "op/httpDownload/in/filePath", victim);
   Write(entries[0] + "op/httpDownload/in/file", "0x1000");
   ASSERT_TRUE(peers::PumpMainUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.errors, 1);
   EXPECT_EQ(heard.text, kConnectText);
   EXPECT_EQ(peers::ReadFile(victim), "keep me\n");
   EXPECT_EQ(CommandEntries(), 0);
}

// Besides setting the flag, its dispatch makes the blocked loop iteration return, so the test ends
// even if no commit arrives.
gboolean
WebUpdateWatchdog(gpointer data)
{
   *static_cast<bool *>(data) = true;
   return G_SOURCE_REMOVE;
}

/*
 * Only the thread's commit can end the wait: the loop blocks with no
 * periodic source of its own, and a watchdog far above the download's
 * time marks a wake-up that never came.
 */
TEST_F(WebUpdateCheck, TheThreadsCommitWakesTheMainLoop)
{
   Serve("answer.txt", "update = true\n");
   Configure(SiteURL("answer.txt"));
   // Handles what is already pending, so that earlier events do not wake the loop in place of the
   // commit.
   peers::PumpMainIdle();
   bool fired = false;
   guint watchdog = g_timeout_add(4000, WebUpdateWatchdog, &fired);
   CheckHeard heard;
   WebUpdate::Check(1, true, heard.Error(), heard.Done());
   while (!heard.Over() && !fired) {
      g_main_context_iteration(nullptr, TRUE);
   }
   EXPECT_FALSE(fired) << "the commit did not wake the main loop";
   // Once fired, the source has removed itself, and GLib complains about removing an id that no
   // longer exists.
   if (!fired) {
      g_source_remove(watchdog);
   }
   EXPECT_EQ(heard.done, 1);
}

TEST_F(WebUpdateCheck, TheExitStopsAThreadFromCommittingAndWaitsWithinTheTimeOut)
{
   // With 0 Shutdown returns false at once, as the thread is still held by the silent listener.
   // With -1 it waits, and returns true when the 300 ms time-out has ended the thread. The second
   // round also shows that a new check can start after a shutdown.
   for (int wait : {0, -1}) {
      SCOPED_TRACE(wait == 0 ? "no wait" : "waiting the HTTP time-out");
      webupdatetest::SilentListener silent;
      ASSERT_GT(silent.port, 0);
      Configure("http://127.0.0.1:" + std::to_string(silent.port) + "/answer.txt");
      Http_SetTimeout(300);
      std::set<std::string> tempsBefore = webupdatetest::SafeTempFiles();
      CheckHeard heard;
      WebUpdate::Check(1, true, heard.Error(), heard.Done());
      ASSERT_EQ(CommandEntries(), 1);
      EXPECT_EQ(webupdatetest::SafeTempFiles().size(), tempsBefore.size() + 1) << "the answer file while downloading";
      EXPECT_EQ(WebUpdate::GetNumDownloads(), 1);

      bool ended = WebUpdate::Shutdown(wait);
      EXPECT_EQ(ended, wait != 0);
      // After the round without a wait the thread is still running, so its end is awaited before
      // looking for a commit it should not have made.
      ASSERT_TRUE(peers::PumpMainUntil([] { return WebUpdate::GetNumDownloads() == 0; }));
      peers::PumpMainIdle();
      EXPECT_FALSE(heard.Over()) << "a check ended by the exit reports nothing";
      EXPECT_EQ(schedule.records, 0);
      std::vector<std::string> entries = CommandEntryPaths();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(Read(entries[0] + "op/"), "httpDownload");
      EXPECT_EQ(Read(entries[0] + "status/"), "") << "no commit after the exit";
      EXPECT_EQ(webupdatetest::SafeTempFiles(), tempsBefore);
      // The ended check leaves its entry behind; if it stayed, the next round would count two
      // entries instead of one.
      ASSERT_EQ(Tarn_LocalArrayUnset(writer, entries[0].c_str(), TRUE), 0);
      Http_SetTimeout(2000);
   }
}

}  // namespace
