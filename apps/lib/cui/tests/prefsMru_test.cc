/*
 * Recently used hosts and the update-check settings: the list as a tree of
 * the test's own holds it and as the console's owner keeps it through
 * AddMruDestination and the clearing operations; the period, the last
 * check and its text before and after 2038, and stored times that are no
 * times.
 */
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "prefsTest.h"

namespace {

using prefstest::OwnedPrefs;
using prefstest::PrefsSignals;
using MruList = cui::Prefs::MruList;

/* What date(1) prints for T in UTC, the ctime form. */
std::string
MruDateText(long long t)
{
   std::string cmd = "TZ=UTC date -u -d @" + std::to_string(t) + " '+%a %b %e %H:%M:%S %Y'";
   FILE *f = popen(cmd.c_str(), "r");
   if (f == nullptr) {
      return "<no date>";
   }
   char buf[128] = "";
   std::string out = fgets(buf, sizeof buf, f) != nullptr ? buf : "";
   pclose(f);
   while (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

struct MruTree : cuitest::ModelTree {};

TEST_F(MruTree, ListPositionsComeFromIndexAndOnlyPresentElementsCount)
{
   peers::LogCapture log;
   const std::string items = "/user/prefState/val/zeli/mruDest/item/";
   const struct {
      const char *key, *present, *index, *dest, *user;
   } rows[] = {
      {"#1/", "1", "2", "c", ""},
      {"#2/", "0", "0", "gone", "x"},
      {"#3/", "1", "0", "a", "u"},
      {"#4/", "1", "2", "c2", "w"},          // the later of two with one index wins
      {"#5/", "1", "5000", "far", ""},       // a hand-edited index is no reason to grow without bound
   };
   for (const auto &r : rows) {
      Write(items + r.key + "present/", r.present);
      Write(items + r.key + "index/", r.index);
      Write(items + r.key + "destString/", r.dest);
      Write(items + r.key + "user/", r.user);
   }
   cui::Prefs prefs;
   MruList want = {{"a", "u"}, {"", ""}, {"c2", "w"}};
   EXPECT_EQ(prefs.GetMruDestinations(), want);
   EXPECT_EQ(log.Count("Prefs: ignored recent host"), 1);
}

TEST_F(MruTree, PeriodAndResultTexts)
{
   cui::Prefs prefs;
   const std::string u = "/user/prefState/val/zeli/webUpdate/";
   Write(u + "checkValue/", "14");
   const struct {
      const char *text;
      cui::Prefs::WebUpdatePeriod period;
      unsigned value;
   } cases[] = {
      {"monthly", cui::Prefs::PERIOD_MONTHLY, 77},
      {"weekly", cui::Prefs::PERIOD_WEEKLY, 77},
      {"daily", cui::Prefs::PERIOD_DAILY, 77},
      {"custom", cui::Prefs::PERIOD_CUSTOM, 14},
      {"manual", cui::Prefs::PERIOD_MANUAL, 77},
      /* A hand-edited file's empty choice reads as a missing key would. */
      {"", cui::Prefs::PERIOD_MANUAL, 77},
   };
   for (const auto &c : cases) {
      Write(u + "checkPeriod/", c.text);
      cui::Prefs::WebUpdatePeriod period = (cui::Prefs::WebUpdatePeriod)-1;
      unsigned value = 77;   // written for custom only
      prefs.GetWebUpdatePeriod(&period, &value);
      EXPECT_EQ(period, c.period) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
   }

   const struct {
      const char *status;
      cui::Prefs::WebUpdateResult result;
      const char *text;
   } results[] = {
      {"done_none", cui::Prefs::RESULT_DONE_NONE, "No updates were available"},
      {"done_updates", cui::Prefs::RESULT_DONE_UPDATES, "Updates are available"},
      {"err_general", cui::Prefs::RESULT_ERR_GENERAL, "An error occurred"},
      {"err_connect", cui::Prefs::RESULT_ERR_CONNECT,
       "Unable to contact the update web server. Please check your system's Internet connection settings"},
      {"", cui::Prefs::RESULT_DONE_NONE, "No updates were available"},
   };
   for (const auto &r : results) {
      Write(u + "lastCheck/status/", r.status);
      EXPECT_EQ(prefs.GetWebUpdateLastStatus(), r.result) << r.status;
      EXPECT_EQ(cui::Prefs::GetWebUpdateResultText(r.result), r.text);
   }
}

TEST_F(MruTree, LastCheckTextBeforeAndAfter2038AndTimesThatAreNone)
{
   cuitest::UtcZone utc;
   peers::LogCapture log;
   cui::Prefs prefs;
   const std::string path = "/user/prefState/val/zeli/webUpdate/lastCheck/time/";
   for (long long t : {1700000000LL, 2147483647LL, 2147483648LL, 4102444800LL, 1LL}) {
      Write(path, std::to_string(t));
      time_t when = 0;
      std::string text;
      prefs.GetWebUpdateLastCheck(&when, &text);
      EXPECT_EQ((long long)when, t);
      EXPECT_EQ(text, MruDateText(t)) << t;
   }

   /* Empty is never checked; the others are logged as well. */
   int logged = 0;
   for (const char *bad : {"", "abc", "-5", "12x", " 7", "99999999999999999999", "0"}) {
      Write(path, bad);
      time_t when = 5;
      std::string text = "Never";
      prefs.GetWebUpdateLastCheck(&when, &text);
      EXPECT_EQ(when, 0) << bad;
      EXPECT_EQ(text, "Never") << bad;
      std::string b = bad;
      logged += !b.empty() && b != "0";
      EXPECT_EQ(log.Count("Prefs: ignored last update check time"), logged) << bad;
   }
}

/* ---- through the console's own owner ---- */

struct MruRow {
   std::string element, dest, user;
   bool present;
   int index;
};

struct OwnedMru : OwnedPrefs {
   void SetUp() override
   {
      OwnedPrefs::SetUp();
      Prefs().ClearMruDestinations();
      ASSERT_TRUE(Settle());
   }

   void TearDown() override
   {
      hosttest::TheConsole().Set("/user/prefState/val/zeli/mruDest/maxItems/", "8");
      Prefs().ClearMruDestinations();
      OwnedPrefs::TearDown();
   }

   static std::vector<MruRow> Rows()
   {
      const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
      std::vector<MruRow> rows;
      for (tarn::ArrayIterator e(ctx, "/user/prefState/val/zeli/mruDest/item/#/"); e; ++e) {
         rows.push_back({ctx->GetAbsPath(*e), (std::string)ctx[*e + "destString/"], (std::string)ctx[*e + "user/"],
                         (bool)ctx[*e + "present/"], (int)ctx[*e + "index/"]});
      }
      return rows;
   }

   static size_t Present()
   {
      size_t n = 0;
      for (const MruRow &r : Rows()) {
         n += r.present;
      }
      return n;
   }

   void Add(const std::string &dest, const std::string &user)
   {
      Prefs().AddMruDestination(dest, user);
      ASSERT_TRUE(Settle());
   }
};

TEST_F(OwnedMru, HostsMoveToTheFrontAndAFullListReplacesTheOldest)
{
   PrefsSignals heard(Prefs());
   EXPECT_TRUE(Prefs().GetMruDestinations().empty());
   Add("host-a", "root");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"host-a", "root"}}));
   EXPECT_TRUE(PumpUntil([&] { return heard.counts["mruDestChanged"] > 0; }));
   Add("server-b", "");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"server-b", ""}, {"host-a", "root"}}));
   size_t elements = Rows().size();

   /* The same host again moves to the front without a new element. */
   Add("host-a", "root");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"host-a", "root"}, {"server-b", ""}}));
   EXPECT_EQ(Rows().size(), elements);
   /* Another user name is another host. */
   Add("host-a", "admin");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"host-a", "admin"}, {"host-a", "root"}, {"server-b", ""}}));
   EXPECT_EQ(Present(), 3u);

   /* Eight, the list's declared size. */
   Prefs().ClearMruDestinations();
   ASSERT_TRUE(Settle());
   for (int i = 0; i < 8; i++) {
      Add("h" + std::to_string(i), "u");
   }
   MruList eight;
   for (int i = 7; i >= 0; i--) {
      eight.push_back({"h" + std::to_string(i), "u"});
   }
   ASSERT_EQ(Prefs().GetMruDestinations(), eight);
   elements = Rows().size();
   Add("h8", "u");
   MruList full = {{"h8", "u"}};
   full.insert(full.end(), eight.begin(), eight.end() - 1);
   EXPECT_EQ(Prefs().GetMruDestinations(), full) << "h0, the oldest, made room";
   EXPECT_EQ(Present(), 8u);
   EXPECT_EQ(Rows().size(), elements);
   std::set<int> indices;
   for (const MruRow &r : Rows()) {
      if (r.present) {
         indices.insert(r.index);
      }
   }
   EXPECT_EQ(indices, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(OwnedMru, AddsBackToBackEachReadTheListAgain)
{
   /* Each that finds the state busy goes again and reads the list as the earlier ones left it. */
   for (int i = 0; i < 5; i++) {
      Prefs().AddMruDestination("b" + std::to_string(i), "");
   }
   Prefs().AddMruDestination("b0", "");
   ASSERT_TRUE(Settle());
   MruList list = Prefs().GetMruDestinations();
   ASSERT_EQ(list.size(), 5u);
   std::set<std::string> hosts;
   for (const auto &h : list) {
      hosts.insert(h.first);
   }
   EXPECT_EQ(hosts, (std::set<std::string>{"b0", "b1", "b2", "b3", "b4"}));
   EXPECT_EQ(Present(), 5u);
}

TEST_F(OwnedMru, ClearingHostsAndUsers)
{
   Add("host-a", "root");
   Add("server-b", "ops");
   Prefs().ClearMruUsers();
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"server-b", ""}, {"host-a", ""}}));
   /* With the user again it matches none of them. */
   Add("host-a", "root");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"host-a", "root"}, {"server-b", ""}, {"host-a", ""}}));

   Prefs().ClearMruDestinations();
   ASSERT_TRUE(Settle());
   EXPECT_TRUE(Prefs().GetMruDestinations().empty());
   std::vector<MruRow> before = Rows();
   EXPECT_EQ(Present(), 0u);
   /* Elements no longer present are never taken again: the next host gets one of its own. */
   Add("host-c", "");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"host-c", ""}}));
   EXPECT_EQ(Rows().size(), before.size() + 1);
   size_t absent = 0;
   for (const MruRow &r : Rows()) {
      absent += !r.present;
   }
   EXPECT_EQ(absent, before.size());
}

/*
 * The owner's file keeps no more hosts than the stored maximum, so what the
 * model asks is read from the request as the owner receives it.
 */
TEST_F(OwnedMru, AMaximumBelowOneCountsAsEight)
{
   const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
   std::vector<std::string> asked;   /* "dest@index" of present elements written by the request */
   tarn::CtxRef watcher = ctx->Clone(9);
   watcher["/user/prefState/new/"].RegisterCallback(
      [&] {
         std::string entry = watcher["/user/prefState/new/"];
         if (entry.empty()) {
            return;
         }
         entry = watcher->GetAbsPath("/user/prefState/new/" + entry);
         for (tarn::ArrayIterator e(watcher, entry + "val/zeli/mruDest/item/#/"); e; ++e) {
            std::string el = watcher->GetAbsPath(*e);
            if (watcher[el + "present/"] == "1" && watcher[el + "destString/"] == "first") {
               asked.push_back((std::string)watcher[el + "destString/"] + "@" + (std::string)watcher[el + "index/"]);
            }
         }
      },
      false);
   for (const char *max : {"0", "-3"}) {
      SCOPED_TRACE(max);
      asked.clear();
      hosttest::TheConsole().Set("/user/prefState/val/zeli/mruDest/maxItems/", max);
      Prefs().AddMruDestination("first", "");
      ASSERT_TRUE(Settle());
      EXPECT_EQ(asked, (std::vector<std::string>{"first@0"}));
   }
   watcher = tarn::CtxRef();

   /* A real maximum holds, the oldest making room. */
   hosttest::TheConsole().Set("/user/prefState/val/zeli/mruDest/maxItems/", "2");
   Prefs().ClearMruDestinations();
   ASSERT_TRUE(Settle());
   Add("first", "");
   Add("second", "");
   Add("third", "");
   EXPECT_EQ(Prefs().GetMruDestinations(), (MruList{{"third", ""}, {"second", ""}}));
   EXPECT_EQ(Present(), 2u);
}

TEST_F(OwnedMru, UpdateSettingsThroughTheOwner)
{
   cuitest::UtcZone utc;
   cui::Prefs &prefs = Prefs();
   PrefsSignals heard(prefs);
   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_CUSTOM, 14);
   ASSERT_TRUE(Settle());
   cui::Prefs::WebUpdatePeriod period;
   unsigned value = 0;
   prefs.GetWebUpdatePeriod(&period, &value);
   EXPECT_EQ(period, cui::Prefs::PERIOD_CUSTOM);
   EXPECT_EQ(value, 14u);
   /* Any other period leaves the custom value alone. */
   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_DAILY, 99);
   ASSERT_TRUE(Settle());
   value = 77;
   prefs.GetWebUpdatePeriod(&period, &value);
   EXPECT_EQ(period, cui::Prefs::PERIOD_DAILY);
   EXPECT_EQ(value, 77u);
   EXPECT_EQ(Read("/user/prefState/val/zeli/webUpdate/checkValue/"), "14");

   /* A time after 2038 stays whole. */
   const long long t = 4102444800LL;
   prefs.SetWebUpdateLastCheck((time_t)t, cui::Prefs::RESULT_DONE_UPDATES);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(Read("/user/prefState/val/zeli/webUpdate/lastCheck/time/"), "4102444800");
   EXPECT_EQ(prefs.GetWebUpdateLastStatus(), cui::Prefs::RESULT_DONE_UPDATES);
   time_t when = 0;
   std::string text;
   prefs.GetWebUpdateLastCheck(&when, &text);
   EXPECT_EQ((long long)when, t);
   EXPECT_EQ(text, MruDateText(t));
   EXPECT_TRUE(PumpUntil([&] { return heard.counts["webUpdateLastCheckChanged"] > 0; }));

   prefs.SetWebUpdatePeriod(cui::Prefs::PERIOD_MANUAL, 0);
   prefs.SetWebUpdateLastCheck(1700000000, cui::Prefs::RESULT_DONE_NONE);
   ASSERT_TRUE(Settle());
   prefs.GetWebUpdatePeriod(&period, &value);
   EXPECT_EQ(period, cui::Prefs::PERIOD_MANUAL);
   EXPECT_EQ(prefs.GetWebUpdateLastStatus(), cui::Prefs::RESULT_DONE_NONE);
}

}  // namespace
