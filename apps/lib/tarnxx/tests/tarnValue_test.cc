/*
 * tarn::Error and tarn::Value.  The reference for every numeric conversion
 * is formatted extraction of the target type from a std::istringstream:
 * a table of the interesting texts and a seeded random differential.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarnxx/tarn.h"

namespace {

template <class T>
bool
StreamReads(const std::string &text, T *out)
{
   std::istringstream in(text);
   T v{};
   in >> v;
   if (in.fail()) {
      return false;
   }
   *out = v;
   return true;
}

/* The conversion of v to T, or false with the thrown error checked. */
template <class T>
bool
ValueReads(const tarn::Value &v, T *out, const char *type)
{
   try {
      *out = static_cast<T>(v);
      return true;
   } catch (const tarn::Error &e) {
      EXPECT_EQ(e.GetCode(), -1);
      std::string op = type;
      EXPECT_EQ(std::string(e.what()), "Value::operator " + op + "(): unable to convert value '" +
                                          v.GetText() + "' to " + op);
      return false;
   }
}

/* All three conversions and bool of text agree with the stream. */
void
ExpectLikeStream(const std::string &text)
{
   SCOPED_TRACE("text '" + text + "'");
   tarn::Value v(text);
   int i = 0, si = 0;
   bool iOk = ValueReads<int>(v, &i, "int");
   bool sOk = StreamReads<int>(text, &si);
   ASSERT_EQ(iOk, sOk);
   if (iOk) {
      EXPECT_EQ(i, si);
   }
   unsigned u = 0, su = 0;
   bool uOk = ValueReads<unsigned>(v, &u, "unsigned int");
   ASSERT_EQ(uOk, StreamReads<unsigned>(text, &su));
   if (uOk) {
      EXPECT_EQ(u, su);
   }
   tarn::int64 l = 0;
   int64_t sl = 0;
   bool lOk = ValueReads<tarn::int64>(v, &l, "int64");
   ASSERT_EQ(lOk, StreamReads<int64_t>(text, &sl));
   if (lOk) {
      EXPECT_EQ(l, sl);
   }
   bool b = false;
   /* bool is int's reading, with int's message. */
   ASSERT_EQ(ValueReads<bool>(v, &b, "int"), sOk);
   if (sOk) {
      EXPECT_EQ(b, si != 0);
   }
}

TEST(TarnValue, ConversionsMatchStreamExtraction)
{
   const char *const texts[] = {
      "", " ", "\t\n\v\f\r", "7", "  7", "7 ", "+7", "7x", "-7", "+-7", "-+7", "-", "+", " - 5",
      "abc", "0x1F", "017", "12 34", "3.9", "0.5", "1e5", "0", "-0", "+0", "00000000000000000042",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "-1", "-4294967295", "-4294967296", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "99999999999999999999999999", "\xd9\xa3", "\t-42abc", "x42",
   };
   for (const char *t : texts) {
      ExpectLikeStream(t);
   }
}

TEST(TarnValue, RandomTextsMatchStreamExtraction)
{
   std::mt19937 rng(20240611);
   const std::string alphabet = " \t\n+-0123456789xa.";
   /* Many digits to reach the limits, the rest to reach the edges of the grammar. */
   std::uniform_int_distribution<int> len(0, 24), pick(0, (int)alphabet.size() - 1), digit(0, 9),
      style(0, 3);
   for (int round = 0; round < 20000; round++) {
      std::string t;
      int n = len(rng);
      int s = style(rng);
      if (s == 0) {
         t = std::string(1 + len(rng) % 3, ' ');
      }
      if (s <= 1) {
         t += "+-"[digit(rng) % 2];
      }
      for (int k = 0; k < n; k++) {
         t += s <= 2 ? (char)('0' + digit(rng)) : alphabet[pick(rng)];
      }
      if (s == 2 && digit(rng) < 3) {
         t += alphabet[pick(rng)];
      }
      ExpectLikeStream(t);
      if (HasFatalFailure()) {
         return;
      }
   }
}

TEST(TarnValue, DocumentedReadings)
{
   EXPECT_EQ((int)tarn::Value("  7"), 7);
   EXPECT_EQ((int)tarn::Value("7x"), 7);
   EXPECT_EQ((int)tarn::Value("0x1F"), 0);
   EXPECT_EQ((int)tarn::Value("017"), 17);
   EXPECT_EQ((tarn::int64)tarn::Value("2147483648"), 2147483648LL);
   EXPECT_EQ((unsigned)tarn::Value("-1"), 4294967295u);
   EXPECT_EQ((unsigned)tarn::Value("-4294967295"), 1u);
   EXPECT_FALSE((bool)tarn::Value("0"));
   EXPECT_TRUE((bool)tarn::Value("2"));
   EXPECT_EQ((std::string)tarn::Value("abc"), "abc");
}

TEST(TarnValue, FailureMessagesQuoteTheWholeText)
{
   struct {
      std::string text;
      std::string message;
   } cases[] = {
      {"", "Value::operator int(): unable to convert value '' to int"},
      {"it's 12", "Value::operator int(): unable to convert value 'it's 12' to int"},
      {std::string(300, 'z'), "Value::operator int(): unable to convert value '" +
                                 std::string(300, 'z') + "' to int"},
   };
   for (const auto &c : cases) {
      try {
         (void)(int)tarn::Value(c.text);
         ADD_FAILURE() << "no error for '" << c.text << "'";
      } catch (const tarn::Error &e) {
         EXPECT_EQ(e.what(), c.message);
      }
   }
   try {
      (void)(unsigned)tarn::Value("4294967296");
      ADD_FAILURE();
   } catch (const cui::Error &e) {
      EXPECT_STREQ(e.what(),
                   "Value::operator unsigned int(): unable to convert value '4294967296' to unsigned int");
   }
}

TEST(TarnValue, DecimalTextOfNumbersAndBools)
{
   EXPECT_EQ(tarn::Value(-42).GetText(), "-42");
   EXPECT_EQ(tarn::Value(0).GetText(), "0");
   EXPECT_EQ(tarn::Value(INT_MIN).GetText(), "-2147483648");
   EXPECT_EQ((int)tarn::Value(INT_MIN), INT_MIN);
   EXPECT_EQ(tarn::Value(INT64_MIN).GetText(), "-9223372036854775808");
   EXPECT_EQ((tarn::int64)tarn::Value(INT64_MIN), INT64_MIN);
   /* Every integral type takes the same decimal form, without ambiguity. */
   EXPECT_EQ(tarn::Value(1u).GetText(), "1");
   EXPECT_EQ(tarn::Value(12LL).GetText(), "12");
   EXPECT_EQ(tarn::Value((size_t)4294967296ULL).GetText(), "4294967296");
   EXPECT_EQ(tarn::Value((uint64_t)UINT64_MAX).GetText(), "18446744073709551615");
   EXPECT_EQ(tarn::Value((short)-3).GetText(), "-3");
   EXPECT_EQ(tarn::Value(true).GetText(), "1");
   EXPECT_EQ(tarn::Value(false).GetText(), "0");
   EXPECT_EQ(tarn::Value(std::string("a b")).GetText(), "a b");
   EXPECT_EQ(tarn::Value((const char *)nullptr).GetText(), "");
}

TEST(TarnError, Forms)
{
   tarn::Error cancelled(-48);
   EXPECT_STREQ(cancelled.what(), "Operation cancelled");
   EXPECT_EQ(cancelled.GetCode(), -48);
   EXPECT_EQ(tarn::Error("by text").GetCode(), -1);
   EXPECT_STREQ(tarn::Error("by text").what(), "by text");
   EXPECT_STREQ(tarn::Error(-16, "").what(), "Invalid path");
   EXPECT_STREQ(tarn::Error(-16, "server says no").what(), "server says no");
   EXPECT_EQ(tarn::Error(-16, "server says no").GetCode(), -16);
   /* A code outside Tarn's table still has a text. */
   EXPECT_GT(strlen(tarn::Error(-12345).what()), 0u);
   try {
      throw tarn::Error(-20);
   } catch (const cui::Error &e) {
      EXPECT_STREQ(e.what(), "Stale data");
   }
   tarn::Error copy = cancelled;
   EXPECT_EQ(copy.GetCode(), -48);
   EXPECT_STREQ(copy.what(), "Operation cancelled");
}

}  // namespace
