/*
 * Guest operating-system tables of a host: which version's table a lookup
 * reads, first-match order across families, the supported filter, every
 * field of a row, and the errors for what a table lacks.
 */
#include "cuiTest.h"
#include "cui/hostGuestOS.h"

namespace {

const char kGosHost[] = "/host2/#1/";

struct GuestRow {
   const char *key;
   const char *name;
   bool supported;
};

/* The host's context is the tree's own, its current path the host's. */
struct GuestTables : tarnxxtest::LocalTree {
   void SetUp() override
   {
      LocalTree::SetUp();
      ASSERT_EQ(ctx->SetCurrentPath(kGosHost), 0);
   }

   cui::GuestOSTables Tables() { return cui::GuestOSTables(ctx, kGosHost); }

   static std::string Table(int version)
   {
      return std::string(kGosHost) + "cfgLimits/gosinfos/#" + std::to_string(version) + "/";
   }

   /* Family number fam (1-based) of a version's table, with its guests. */
   void AddFamily(int version, int fam, const std::string &key, const std::string &name,
                  const std::vector<GuestRow> &guests)
   {
      std::string f = Table(version) + "families/#" + std::to_string(fam) + "/";
      Write(f + "key/", key);
      Write(f + "name/", name);
      Write(f + "defaultGuest/", guests.empty() ? "" : guests[0].key);
      int g = 1;
      for (const GuestRow &row : guests) {
         std::string p = f + "guests/#" + std::to_string(g++) + "/";
         Write(p + "key/", row.key);
         Write(p + "name/", row.name);
         Write(p + "supported/", row.supported ? "1" : "0");
      }
   }

   static std::vector<std::string> Keys(const std::vector<cui::GuestOSInfo> &rows)
   {
      std::vector<std::string> keys;
      for (const auto &r : rows) {
         keys.push_back(r.familyKey + ":" + r.key);
      }
      return keys;
   }
};

TEST_F(GuestTables, HardwareVersionChoosesTheTable)
{
   for (int v : {7, 8, 9}) {
      Write(Table(v) + "defaultFamily/", "family" + std::to_string(v));
      AddFamily(v, 1, "linux", "Linux", {{"guest", "Guest", true}});
   }
   struct {
      int hw;
      int table;
   } cases[] = {{0, 8}, {-1, 7}, {-5, 7}, {4, 7}, {7, 7}, {8, 8}, {9, 9}};
   cui::GuestOSTables t = Tables();
   for (const auto &c : cases) {
      SCOPED_TRACE(c.hw);
      EXPECT_EQ(cui::GuestOSTables::NormalizeHwVersion(c.hw), c.table);
      EXPECT_EQ(t.GetDefaultGuestFamily(c.hw), "family" + std::to_string(c.table));
      EXPECT_EQ(t.GetGuestOSInfoByKey("guest", c.hw).path,
                Table(c.table) + "families/#1/guests/#1/");
   }
   EXPECT_EQ(cui::GuestOSTables::GetGuestTablePath(12), "cfgLimits/gosinfos/#12/");
}

TEST_F(GuestTables, FirstFamilyInArrayOrderWins)
{
   AddFamily(8, 1, "windows", "Windows", {{"w2k", "Windows 2000", true}, {"dup", "Shared", false}});
   AddFamily(8, 2, "other", "Other", {{"dup", "Shared", true}, {"o1", "Other 1", true}});
   AddFamily(8, 3, "windows", "Windows again", {{"w3", "Windows 3", true}});
   cui::GuestOSTables t = Tables();

   cui::GuestOSInfo byKey = t.GetGuestOSInfoByKey("dup", 8);
   EXPECT_EQ(byKey.familyKey, "windows");
   EXPECT_FALSE(byKey.supported);
   EXPECT_EQ(byKey.path, Table(8) + "families/#1/guests/#2/");
   EXPECT_EQ(t.GetGuestOSInfoByName("Shared", 8).path, byKey.path);
   EXPECT_EQ(t.GetGuestOSInfoByName("Other 1", 8).key, "o1");

   EXPECT_EQ(t.GetGuestFamilyByKey("windows", 8).name, "Windows");
   cui::GuestFamily again = t.GetGuestFamilyByName("Windows again", 8);
   EXPECT_EQ(again.key, "windows");
   EXPECT_EQ(again.defaultGuest, "w3");
}

TEST_F(GuestTables, ListsKeepTableOrderAndFilterUnsupported)
{
   AddFamily(8, 1, "windows", "Windows", {{"w1", "W1", true}, {"w2", "W2", false}});
   AddFamily(8, 2, "linux", "Linux", {{"l1", "L1", false}, {"l2", "L2", true}});
   AddFamily(8, 3, "windows", "Windows too", {{"w3", "W3", true}});
   Write(Table(8) + "defaultFamily/", "linux");
   cui::GuestOSTables t = Tables();

   typedef std::vector<std::string> Texts;
   EXPECT_EQ(Keys(t.GetGuestOSInfos(false, 8)),
             (Texts{"windows:w1", "windows:w2", "linux:l1", "linux:l2", "windows:w3"}));
   EXPECT_EQ(Keys(t.GetGuestOSInfos(true, 8)), (Texts{"windows:w1", "linux:l2", "windows:w3"}));
   EXPECT_EQ(Keys(t.GetGuestOSInfosOfFamily("windows", false, 8)),
             (Texts{"windows:w1", "windows:w2", "windows:w3"}));
   EXPECT_EQ(Keys(t.GetGuestOSInfosOfFamily("windows", true, 8)),
             (Texts{"windows:w1", "windows:w3"}));
   EXPECT_TRUE(t.GetGuestOSInfosOfFamily("solaris", false, 8).empty());
   EXPECT_TRUE(t.GetGuestOSInfosOfFamily("Linux", false, 8).empty());   /* keys, not names */

   std::vector<cui::GuestFamily> fams = t.GetGuestFamilies(8);
   ASSERT_EQ(fams.size(), 3u);
   EXPECT_EQ(fams[1].key, "linux");
   EXPECT_EQ(fams[1].name, "Linux");
   EXPECT_EQ(fams[1].defaultGuest, "l1");
   EXPECT_EQ(t.GetDefaultGuestFamily(8), "linux");
   /* A version without a table lists nothing. */
   EXPECT_TRUE(t.GetGuestOSInfos(false, 9).empty());
   EXPECT_TRUE(t.GetGuestFamilies(9).empty());
}

TEST_F(GuestTables, RowCarriesEveryField)
{
   AddFamily(7, 1, "fam", "Family", {{"g", "Guest", true}});
   std::string g = Table(7) + "families/#1/guests/#1/";
   Write(g + "defaultLsiAdapter/", "1");
   Write(g + "defaultAudio/", "1");
   Write(g + "is64Bit/", "1");
   Write(g + "defaultDiskSize/", "8589934592");   /* past 32 bits */
   Write(g + "defaultColorDepth/", "24");
   Write(g + "memory/minMb/", "32");
   Write(g + "memory/maxMb/", "3600");
   Write(g + "memory/defaultMb/", "256");
   Write(g + "memory/minHostMb/", "512");
   Write(g + "memory/warning/", "1");

   cui::GuestOSInfo r = Tables().GetGuestOSInfoByKey("g", 7);
   EXPECT_EQ(r.path, g);
   EXPECT_EQ(r.key, "g");
   EXPECT_EQ(r.name, "Guest");
   EXPECT_EQ(r.familyKey, "fam");
   EXPECT_TRUE(r.supported);
   EXPECT_FALSE(r.defaultScsiDisk);
   EXPECT_TRUE(r.defaultLsiAdapter);
   EXPECT_FALSE(r.defaultUsb);
   EXPECT_TRUE(r.defaultAudio);
   EXPECT_TRUE(r.is64Bit);
   EXPECT_EQ(r.defaultDiskSize, 8589934592LL);
   EXPECT_EQ(r.defaultColorDepth, 24);
   EXPECT_EQ(r.memMinMb, 32);
   EXPECT_EQ(r.memMaxMb, 3600);
   EXPECT_EQ(r.memDefaultMb, 256);
   EXPECT_EQ(r.memMinHostMb, 512);
   EXPECT_TRUE(r.memWarning);

   /* A row copied out stays whole; an empty one is empty. */
   cui::GuestOSInfo copy = r;
   EXPECT_EQ(copy.defaultDiskSize, r.defaultDiskSize);
   cui::GuestOSInfo empty;
   EXPECT_EQ(empty.key, "");
   EXPECT_EQ(empty.path, "");
   EXPECT_FALSE(empty.supported);
   EXPECT_EQ(empty.memMaxMb, 0);
}

TEST_F(GuestTables, WhatATableLacksIsACuiErrorWithTheKey)
{
   AddFamily(8, 1, "fam", "Family", {{"g", "Guest", true}});
   cui::GuestOSTables t = Tables();
   struct {
      std::function<void()> lookup;
      std::string text;
   } cases[] = {
      {[&] { t.GetGuestOSInfoByKey("nope", 8); },
       "No info found for guest Operating System key: 'nope'"},
      {[&] { t.GetGuestOSInfoByKey("%s%n", 0); },
       "No info found for guest Operating System key: '%s%n'"},
      {[&] { t.GetGuestOSInfoByName("Nope", 8); },
       "No info found for guest Operating System name: 'Nope'"},
      {[&] { t.GetGuestOSInfoByKey("g", 9); },   /* no table of that version */
       "No info found for guest Operating System key: 'g'"},
      {[&] { t.GetGuestFamilyByKey("nope", 8); }, "No info found for guest family: nope"},
      {[&] { t.GetGuestFamilyByName("Guest", 8); }, "No info found for guest family: Guest"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      try {
         c.lookup();
         ADD_FAILURE() << "found";
      } catch (const tarn::Error &e) {
         ADD_FAILURE() << "a Tarn error: " << e.what();
      } catch (const cui::Error &e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
}

TEST_F(GuestTables, AValueThatDoesNotConvertIsATarnError)
{
   /* Served by a peer whose tree says less than ours: an empty number. */
   ASSERT_EQ(_TarndeclTuple(db, "/", "gos", 1, TARN_TYPE_NONE, nullptr), 0);
   const char *const nodes[] = {"cfgLimits", "cfgLimits/gosinfos", "cfgLimits/gosinfos/#",
                                "cfgLimits/gosinfos/#/families", "cfgLimits/gosinfos/#/families/#",
                                "cfgLimits/gosinfos/#/families/#/guests",
                                "cfgLimits/gosinfos/#/families/#/guests/#"};
   for (const char *k : nodes) {
      ASSERT_EQ(_TarndeclTuple(db, "/gos/", k, 1, TARN_TYPE_NONE, nullptr), 0) << k;
   }
   const std::string fam = "/gos/cfgLimits/gosinfos/#/families/#/";
   ASSERT_EQ(_TarndeclTuple(db, fam.c_str(), "key", 1, TARN_TYPE_STR, nullptr), 0);
   for (const char *k : {"key", "name", "supported"}) {
      ASSERT_EQ(_TarndeclTuple(db, (fam + "guests/#/").c_str(), k, 1, TARN_TYPE_STR, nullptr), 0);
   }
   Write("/gos/cfgLimits/gosinfos/#8/families/#1/key/", "f");
   Write("/gos/cfgLimits/gosinfos/#8/families/#1/guests/#1/key/", "g");
   Write("/gos/cfgLimits/gosinfos/#8/families/#1/guests/#1/supported/", "yes");
   tarn::CtxRef other(new tarn::Context(db, peers::GtkPoll(), nullptr));
   ASSERT_EQ(other->SetCurrentPath("/gos/"), 0);
   cui::GuestOSTables t(other, "/gos/");
   EXPECT_THROW(t.GetGuestOSInfoByKey("g", 8), tarn::Error);
   EXPECT_THROW(t.GetGuestOSInfos(true, 8), tarn::Error);
}

}  // namespace
