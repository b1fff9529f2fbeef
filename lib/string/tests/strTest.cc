/*
 * Bounded strings: fitting and truncation at the exact edges, the panicking
 * family's overflow message, the allocating and wide forms, and the
 * tokenizer.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "string/str.h"
#include "string/strutil.h"

TEST(StrSnprintf, ReportsTruncationAndKeepsTerminatedPrefix)
{
   char buf[5];
   EXPECT_EQ(4, Str_Snprintf(buf, sizeof buf, "%s", "abcd"));
   EXPECT_STREQ("abcd", buf);
   EXPECT_EQ(-1, Str_Snprintf(buf, sizeof buf, "%s", "abcde"));
   EXPECT_STREQ("abcd", buf);
   EXPECT_EQ(-1, Str_Snprintf(buf, 0, "%s", "x"));
   EXPECT_EQ(0, Str_Snprintf(buf, 1, "%s", ""));
}

TEST(StrPanicking, FitsUpToOneLessThanTheSize)
{
   char buf[8];
   EXPECT_EQ(7, Str_Sprintf(buf, sizeof buf, "%s", "1234567"));
   EXPECT_STREQ("1234567", buf);
   EXPECT_STREQ("abcdefg", Str_Strcpy(buf, "abcdefg", sizeof buf));

   Str_Strcpy(buf, "abcdefg", sizeof buf);
   EXPECT_STREQ("abcdefg", Str_Strcat(buf, "", sizeof buf));

   Str_Strcpy(buf, "abc", sizeof buf);
   EXPECT_STREQ("abcxyz", Str_Strncat(buf, sizeof buf, "xyz", 100));
   Str_Strcpy(buf, "abc", sizeof buf);
   EXPECT_STREQ("abcxy", Str_Strncat(buf, sizeof buf, "xyzuvw", 2));
   /* n = 4 still fits although the source is longer than the room. */
   Str_Strcpy(buf, "abc", sizeof buf);
   EXPECT_STREQ("abcxyzu", Str_Strncat(buf, sizeof buf, "xyzuvwq", 4));
}

TEST(StrPanickingDeathTest, OverflowPanicsNamingTheCallSite)
{
   char buf[8];
   const char *overflow = "Buffer too small 0x[0-9a-f]+";
   EXPECT_DEATH(Str_Sprintf(buf, sizeof buf, "%s", "12345678"), overflow);
   EXPECT_DEATH(Str_Strcpy(buf, "12345678", sizeof buf), overflow);
   EXPECT_DEATH({
      Str_Strcpy(buf, "abcdefg", sizeof buf);
      Str_Strcat(buf, "x", sizeof buf);
   }, overflow);
   EXPECT_DEATH({
      Str_Strcpy(buf, "abc", sizeof buf);
      Str_Strncat(buf, sizeof buf, "xyzuvwq", 5);
   }, overflow);
   /* A huge n must not wrap the size test into a pass. */
   EXPECT_DEATH({
      Str_Strcpy(buf, "abc", sizeof buf);
      Str_Strncat(buf, sizeof buf, "xyzuvwq", (size_t)-1);
   }, overflow);
   wchar_t wbuf[4];
   EXPECT_DEATH(Str_Wcscpy(wbuf, L"abcd", 4), overflow);
   EXPECT_DEATH(Str_Swprintf(wbuf, 4, L"%ls", L"abcd"), overflow);
}

TEST(StrAsprintf, AllocatesExactlyAndReportsLength)
{
   size_t len = 99;
   char *s = Str_Asprintf(&len, "%s-%d", "abc", 42);
   ASSERT_NE(nullptr, s);
   EXPECT_STREQ("abc-42", s);
   EXPECT_EQ(6u, len);
   free(s);

   std::string big(100000, 'q');
   s = Str_Asprintf(NULL, "%s", big.c_str());
   ASSERT_NE(nullptr, s);
   EXPECT_EQ(big, s);
   free(s);
}

TEST(StrCase, OnlyAsciiLettersChange)
{
   char text[] = "ABC-z1\xC4";
   EXPECT_STREQ("abc-z1\xC4", _Str_ToLower(text));
   EXPECT_STREQ("ABC-Z1\xC4", _Str_ToUpper(text));
}

TEST(StrWide, TruncationAndGrowth)
{
   wchar_t buf[5];
   EXPECT_EQ(4, Str_Snwprintf(buf, 5, L"%ls", L"abcd"));
   EXPECT_EQ(-1, Str_Snwprintf(buf, 5, L"%ls", L"abcde"));
   EXPECT_EQ(L'\0', buf[4]);
   EXPECT_EQ(-1, Str_Snwprintf(buf, 0, L"x"));

   EXPECT_STREQ(L"ab", Str_Wcscat(Str_Wcscpy(buf, L"a", 5), L"b", 5));
   EXPECT_STREQ(L"abxy", Str_Wcsncat(buf, 5, L"xy", 100));

   size_t len = 0;
   std::wstring big(5000, L'w');
   wchar_t *s = Str_Aswprintf(&len, L"<%ls>", big.c_str());
   ASSERT_NE(nullptr, s);
   EXPECT_EQ(5002u, len);
   EXPECT_EQ(L"<" + big + L">", s);
   free(s);

   s = Str_Aswprintf(&len, L"");
   ASSERT_NE(nullptr, s);
   EXPECT_STREQ(L"", s);
   EXPECT_EQ(0u, len);
   free(s);
}

TEST(StrWide, EncodingErrorFailsInsteadOfGrowingForever)
{
   /* An invalid multibyte argument makes vswprintf fail at every size. */
   EXPECT_EQ(nullptr, Str_Aswprintf(NULL, L"%s", "\xff\xfe"));
}

TEST(StrUtil, TokensSkipLeadingDelimitersAndLeaveIndexAfterToken)
{
   const char *text = ",,a,,bc,";
   unsigned int index = 0;
   char *t = StrUtil_GetNextToken(&index, text, ",");
   ASSERT_NE(nullptr, t);
   EXPECT_STREQ("a", t);
   EXPECT_EQ(3u, index);
   free(t);
   t = StrUtil_GetNextToken(&index, text, ",");
   ASSERT_NE(nullptr, t);
   EXPECT_STREQ("bc", t);
   EXPECT_EQ(7u, index);
   free(t);
   EXPECT_EQ(nullptr, StrUtil_GetNextToken(&index, text, ","));
   EXPECT_EQ(8u, index);

   index = 0;
   Bool valid = TRUE;
   EXPECT_EQ(0x1F, StrUtil_GetNextIntToken(&valid, &index, "0x1F:8080", ":"));
   EXPECT_TRUE(valid);
   EXPECT_EQ(8080, StrUtil_GetNextIntToken(&valid, &index, "0x1F:8080", ":"));
   EXPECT_TRUE(valid);
   EXPECT_EQ(0, StrUtil_GetNextIntToken(&valid, &index, "0x1F:8080", ":"));
   EXPECT_FALSE(valid);
}

TEST(StrUtil, StrToInt)
{
   struct {
      const char *text;
      int value;
      bool valid;
   } cases[] = {
      {"0x1F", 31, true}, {"12a", 12, false}, {"", 0, true}, {"010", 8, true},
      {"-42", -42, true}, {"99999999999", 2147483647, true}, {"08", 0, false},
   };
   for (const auto &c : cases) {
      Bool valid = !c.valid;
      EXPECT_EQ(c.value, StrUtil_StrToInt(&valid, c.text)) << c.text;
      EXPECT_EQ(c.valid, (bool)valid) << c.text;
   }
}
