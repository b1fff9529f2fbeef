// The disk database: newest-first order, exact keys, replacement in place,
// change logging and the integer reading.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/diskLibDB.h"
#include "disklib/tests/diskLibTestUtil.h"

namespace {

class DDBTest : public DiskLibTest {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      db_ = DDBCreate();
   }
   void TearDown() override
   {
      DDBDestroy(db_);
      DiskLibTest::TearDown();
   }
   // Copies the keys out in the order the database lists them. DDBEnumerate returns an array ended
   // by NULL whose strings are freed one by one and then the array itself, so an empty database
   // yields a lone NULL and an empty vector.
   std::vector<std::string> Keys()
   {
      std::vector<std::string> out;
      char **keys = DDBEnumerate(db_);
      for (char **k = keys; *k != NULL; k++) {
         out.push_back(*k);
         free(*k);
      }
      free(keys);
      return out;
   }
   // The returned value belongs to the caller and is freed here. The marker text keeps a missing
   // key distinct from one stored with an empty value.
   std::string Get(const char *id)
   {
      char *v = DDBGet(db_, id);
      std::string s = v != NULL ? v : "<absent>";
      free(v);
      return s;
   }
   static size_t Count(const std::string &text, const std::string &what)
   {
      size_t n = 0;
      // The search resumes one character after each match starts, so overlapping matches count
      // too.
      for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
         n++;
      }
      return n;
   }

   DDB *db_ = nullptr;
};

TEST_F(DDBTest, NewestFirstAndReplacementKeepsPlace)
{
   EXPECT_TRUE(Keys().empty());
   DDBEntryAdd(db_, "a", "1");
   DDBEntryAdd(db_, "b", "2");
   DDBEntryAdd(db_, "c", "3");
   EXPECT_EQ(Keys(), (std::vector<std::string>{ "c", "b", "a" }));

   // Replacing the oldest key must not move it to the front: "a" stays last and only its value
   // changes.
   DDBEntryAdd(db_, "a", "new");
   EXPECT_EQ(Keys(), (std::vector<std::string>{ "c", "b", "a" }));
   EXPECT_EQ(Get("a"), "new");
   EXPECT_EQ(Get("missing"), "<absent>");
}

TEST_F(DDBTest, KeysAreCaseSensitive)
{
   DDBEntryAdd(db_, "adapterType", "ide");
   DDBEntryAdd(db_, "AdapterType", "lsilogic");
   EXPECT_EQ(Keys().size(), 2u);
   EXPECT_EQ(Get("adapterType"), "ide");
   EXPECT_EQ(Get("AdapterType"), "lsilogic");
}

TEST_F(DDBTest, OnlyAChangedValueIsLogged)
{
   DDBEntryAdd(db_, "k", "v");
   DDBEntryAdd(db_, "k", "v");
   // Neither the first add nor the repeat with an equal value may mention the key in the log.
   EXPECT_EQ(Count(LogText(), "\"k\""), 0u);
   DDBEntryAdd(db_, "k", "w");
   EXPECT_EQ(Count(LogText(), "DISKLIB-DDB   : \"k\" = \"w\" (was \"v\")\n"), 1u);
   EXPECT_EQ(Keys().size(), 1u);
}

TEST_F(DDBTest, SetFormatsAndKeepsPercentSigns)
{
   // The percent sign arrives as an argument, so it must come back as data and not be formatted a
   // second time.
   DDBSet(db_, "pct", "%s", "100% sure");
   DDBSet(db_, "num", "%d-%u", -1, 7u);
   EXPECT_EQ(Get("pct"), "100% sure");
   EXPECT_EQ(Get("num"), "-1-7");
}

TEST_F(DDBTest, GetUint32)
{
   const struct {
      const char *value;
      bool ok;
      uint32_t expect;
   } cases[] = {
      { "12abc", true, 12 },
      { "-1", true, 0xFFFFFFFFu },
      { "  42", true, 42 },
      { "abc", false, 0 },
      { "", false, 0 },
   };
   // Each pass replaces the value under the same key. Leading blanks are skipped, digits are read
   // up to the first other character, and "-1" wraps to the largest 32-bit value.
   for (const auto &c : cases) {
      DDBEntryAdd(db_, "v", c.value);
      // A recognizable start value shows that a failed reading leaves the destination alone.
      uint32_t dest = 0xDEAD;
      EXPECT_EQ(DDBGetUint32(db_, "v", &dest), c.ok ? TRUE : FALSE) << c.value;
      EXPECT_EQ(dest, c.ok ? c.expect : 0xDEADu) << c.value;
   }
   uint32_t dest = 5;
   EXPECT_FALSE(DDBGetUint32(db_, "absent", &dest));
   EXPECT_EQ(dest, 5u);
}

TEST_F(DDBTest, DumpListsEveryEntryInOrder)
{
   DDBEntryAdd(db_, "first", "1");
   DDBEntryAdd(db_, "second", "2");
   DDBDumpToLog(db_);
   std::string log = LogText();
   // The later entry is expected first, matching the newest-first enumeration.
   size_t s = log.find("DISKLIB-DDB   :               second = '2'\n");
   size_t f = log.find("DISKLIB-DDB   :                first = '1'\n");
   ASSERT_NE(s, std::string::npos) << log;
   ASSERT_NE(f, std::string::npos) << log;
   EXPECT_LT(s, f);
}

}  // namespace
