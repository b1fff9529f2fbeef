// The string class, the token reader and the string table.
#include <string>

#include "memsys/setupTest.h"

static const SetupStringEntry kStrings[] = {
   { 1003, "first text" },
   { 1004, "caption" },
   { 1006, "%s then %s" },
   { 40, "block three" },
};
const SetupAidInfo gSetupAidInfo = { "Qarsen Host",
                                     { kStrings, sizeof kStrings / sizeof kStrings[0] } };
SETUP_AID_ENTRY()

namespace {

class SetupStringTest : public SetupTest {};

TEST_F(SetupStringTest, FormatGrowsThroughItsLimitsAndKeepsTheStartOfALongerText)
{
   const struct {
      size_t length;
      size_t kept;
   } cases[] = {
      { 0, 0 }, { 2048, 2048 }, { 2049, 2049 }, { 3000, 3000 }, { 43008, 43008 }, { 50000, 43008 },
   };
   for (const auto &c : cases) {
      std::string text;
      for (size_t i = 0; i < c.length; i++) {
         text.push_back((char)('a' + i % 26));
      }
      SetupString s;
      s.Format("%s", text.c_str());
      EXPECT_EQ(s.Str(), text.substr(0, c.kept)) << c.length;
   }
   SetupString s;
   s.Format("%d-%s-%c", 12, "x", 'y');
   EXPECT_STREQ(s.c_str(), "12-x-y");
}

TEST_F(SetupStringTest, SubStringsClipTheirArguments)
{
   SetupString s("abcdef");
   EXPECT_STREQ(s.Left(2).c_str(), "ab");
   EXPECT_STREQ(s.Left(-1).c_str(), "");
   EXPECT_STREQ(s.Left(99).c_str(), "abcdef");
   EXPECT_STREQ(s.Right(2).c_str(), "ef");
   EXPECT_STREQ(s.Right(-3).c_str(), "");
   EXPECT_STREQ(s.Right(99).c_str(), "abcdef");
   EXPECT_STREQ(s.Mid(4).c_str(), "ef");
   EXPECT_STREQ(s.Mid(-2).c_str(), "abcdef");
   EXPECT_STREQ(s.Mid(9).c_str(), "");
   EXPECT_STREQ(s.Mid(1, 3).c_str(), "bcd");
   EXPECT_STREQ(s.Mid(4, 99).c_str(), "ef");
   EXPECT_STREQ(s.Mid(2, -1).c_str(), "");

   SetupString t("C:\\Api\\\\");
   t.TrimRight("\\");
   EXPECT_STREQ(t.c_str(), "C:\\Api");
   SetupString all("\\\\");
   all.TrimRight("\\");
   EXPECT_STREQ(all.c_str(), "");
}

TEST_F(SetupStringTest, ReplaceAllRestartsAfterEachReplacement)
{
   const struct {
      const char *text, *search, *replace, *result;
      BOOL any;
   } cases[] = {
      { "a%x%b%x%", "%x%", "C:\\y", "aC:\\ybC:\\y", TRUE },
      { "nothing here", "%x%", "y", "nothing here", FALSE },
      // Removing "ab" from "aabb" makes a new "ab" before the replaced place.
      { "aabb", "ab", "", "", TRUE },
      { "xxx", "x", "xx", "xxxxxx", TRUE },   // a replacement holding the search ends
      // A match never takes in a replacement's text: around this one the
      // search would form again for ever.
      { "%%x%%", "%x%", "x%%x", "%x%%x%", TRUE },
      { "abb", "ab", "a", "ab", TRUE },
      { "abc", "", "z", "abc", FALSE },
   };
   for (const auto &c : cases) {
      SetupString s(c.text);
      EXPECT_EQ(s.ReplaceAll(c.search, c.replace), c.any) << c.text;
      EXPECT_STREQ(s.c_str(), c.result) << c.text;
   }
}

TEST_F(SetupStringTest, AssignmentAndAppendingFromTheStringItself)
{
   SetupString s("abcdef");
   s = s.c_str() + 2;
   EXPECT_STREQ(s.c_str(), "cdef");
   s += s.c_str() + 1;
   EXPECT_STREQ(s.c_str(), "cdefdef");
   s += s;
   EXPECT_STREQ(s.c_str(), "cdefdefcdefdef");
   char *buf = s.GetBuffer(20);
   EXPECT_EQ(s.Length(), 20u);
   EXPECT_EQ(buf[19], '\0');
}

TEST_F(SetupStringTest, GetTokenWalksTheFields)
{
   size_t pos = 0;
   const struct {
      const char *token;
      size_t pos;
   } steps[] = { { "a", 2 }, { "b", 4 }, { "c", 5 }, { "", 5 } };
   for (const auto &s : steps) {
      EXPECT_STREQ(Util_GetToken("a;b;c", ";", &pos).c_str(), s.token);
      EXPECT_EQ(pos, s.pos);
   }
   pos = 0;
   EXPECT_STREQ(Util_GetToken("C:\\Api\\;C:\\Setup;x", ";", &pos).c_str(), "C:\\Api\\");
   EXPECT_STREQ(Util_GetToken("C:\\Api\\;C:\\Setup;x", ";", &pos).c_str(), "C:\\Setup");
   pos = 9;
   EXPECT_STREQ(Util_GetToken("a;b", ";", &pos).c_str(), "");
   EXPECT_EQ(pos, 3u);
}

TEST_F(SetupStringTest, TextsComeFromTheLibrarysOwnTable)
{
   SetupString byNumber((const char *)(uintptr_t)1003);
   EXPECT_STREQ(byNumber.c_str(), "first text");
   SetupString other((const char *)(uintptr_t)40);
   EXPECT_STREQ(other.c_str(), "block three");
   SetupString s("kept");
   EXPECT_FALSE(s.LoadString(1005));   // in a block that exists
   EXPECT_FALSE(s.LoadString(7));      // in a block that does not
   EXPECT_STREQ(s.c_str(), "kept");
   s.FormatResource(1006, "one", "two");
   EXPECT_STREQ(s.c_str(), "one then two");

   // Before the entry point ran, the handle is the program's, which has none.
   Util_SetModule(nullptr);
   EXPECT_FALSE(s.LoadString(1003));
}

}  // namespace
