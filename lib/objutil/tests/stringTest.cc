/*
 * Exceptions, strings, number conversion, Base64, the hash and the map.
 */
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "objutil/oru.h"
#include "objutil/oruXml.h"
#include "oruTestUtil.h"

using namespace oru;
using oruTest::Str;
using oruTest::Thrown;

// Runs the library's exceptions, strings, number parsing, hash, Base64 and string map through
// direct calls and compares the results with literals or an outside reference: python3 for the
// hash, the base64 tool for encoding and std::map for the map. Thrown turns an expected pointer
// exception into its message, so one comparison checks both type and text. Encode and Decode make
// the size query and then the real call for the Base64 tests. The tests share no state, and fixed
// seeds make the random inputs repeat from run to run.
TEST(OruException, MessageOwnership)
{
   RuntimeException none;
   EXPECT_STREQ(none.GetMessage(), "");
   EXPECT_EQ(none.GetMessageLength(), 0);

   // The exception keeps this very pointer instead of a copy, and nothing here deletes the array
   // afterwards: ownership passes with the constructor call.
   char *buf = new char[4];
   strcpy(buf, "abc");
   RuntimeException adopted(buf);
   EXPECT_EQ(adopted.GetMessage(), buf);

   String owning(String::COPY, "text");
   const char *chars = owning.Chars();
   {
      IO::IOException e(owning);
      EXPECT_EQ(e.GetMessage(), chars);  // the buffer moved over
      EXPECT_EQ(e.GetMessageLength(), 4);
      // owning now only views the buffer that e holds, so its text may be read only while e is
      // alive, inside this scope.
      EXPECT_FALSE(owning.Owns());
      EXPECT_EQ(Str(owning), "text");
   }

   // A string that owns nothing has no buffer to hand over, so the exception makes its own copy:
   // another address, the same text.
   const String ro(String::BORROW, "xyz");
   IO::IOException copied(ro);
   EXPECT_NE(copied.GetMessage(), ro.Chars());
   EXPECT_STREQ(copied.GetMessage(), "xyz");

   // The joined exception is on the heap, ready to be thrown by pointer; as it is not thrown here,
   // the caller must delete it.
   RuntimeException *joined = NewRuntimeException(String(String::BORROW, "a"), "b");
   EXPECT_STREQ(joined->GetMessage(), "a: b");
   delete joined;
}

TEST(OruException, IOExceptionHandlerTakesParserErrorsNotEOF)
{
   String src(String::BORROW, "<string>");
   auto asIO = [](Throwable *t) {
      try {
         // Handlers are matched by the static type of the thrown pointer, so throwing t itself
         // would always be a Throwable*. Each cast recovers the concrete type first.
         if (auto *c = dynamic_cast<XMLParseLib::CloseTagException *>(t)) throw c;
         if (auto *b = dynamic_cast<TokenLib::BadCharException *>(t)) throw b;
         if (auto *e = dynamic_cast<IO::EOFException *>(t)) throw e;
      } catch (IO::IOException *e) {
         delete e;
         return true;
      } catch (Throwable *e) {
         delete e;
         return false;
      }
      return false;
   };
   EXPECT_TRUE(asIO(new XMLParseLib::CloseTagException("b", src, 1, 1)));
   EXPECT_TRUE(asIO(new TokenLib::BadCharException('x', src, 1, 1)));
   // End of input must stay apart from a failure: it slips past the IOException* handler and lands
   // in the Throwable* one.
   EXPECT_FALSE(asIO(new IO::EOFException()));
}

TEST(OruString, ModesAndAdopt)
{
   String owner(String::COPY, "hello");
   ASSERT_TRUE(owner.Owns());
   // Adopting moves the ownership but not the view: both strings point at the same characters
   // afterwards, and only taker frees them.
   String taker(String::ADOPT, owner);
   EXPECT_TRUE(taker.Owns());
   EXPECT_FALSE(owner.Owns());
   EXPECT_EQ(owner.Chars(), taker.Chars());
   EXPECT_EQ(Str(owner), "hello");

   String empty(String::COPY, "");
   String fromEmpty(String::ADOPT, empty);
   // An empty source leaves the adopter owning nothing, so Owns() does not tell whether an
   // adoption took place.
   EXPECT_FALSE(fromEmpty.Owns());
   EXPECT_EQ(fromEmpty.Length(), 0);

   // The caller now owns the array and frees it with delete[]. owner still views it from the
   // adoption above and must not be read after that.
   char *d = taker.Detach();
   EXPECT_FALSE(taker.Owns());
   EXPECT_STREQ(d, "hello");
   delete[] d;
}

TEST(OruString, SubstringBounds)
{
   String abc(String::BORROW, "abc");
   String s;
   // The two numbers are the first and last index, both inclusive: 0 and 2 give all of "abc", 1
   // and 1 give "b".
   s.Substring(String::BORROW, abc, 0, 2);
   EXPECT_EQ(Str(s), "abc");
   s.Substring(String::COPY, abc, 1, 1);
   EXPECT_EQ(Str(s), "b");
   EXPECT_TRUE(s.Owns());
   // The message is the offending index: the start when it is negative or past the end index, the
   // end when it reaches the length, here 3.
   EXPECT_EQ(Thrown<IndexOutOfBoundsException>([&] { s.Substring(String::BORROW, abc, 2, 1); }),
             "2");
   EXPECT_EQ(Thrown<IndexOutOfBoundsException>([&] { s.Substring(String::BORROW, abc, 0, 3); }),
             "3");
   EXPECT_EQ(Thrown<IndexOutOfBoundsException>([&] { s.Substring(String::BORROW, abc, -1, 1); }),
             "-1");
   EXPECT_EQ(Thrown<IndexOutOfBoundsException>([&] { abc.CheckIndex(4); }), "");
}

TEST(OruString, CompareAndSearch)
{
   String ab(String::BORROW, "ab"), abc(String::BORROW, "abc"), b(String::BORROW, "b");
   EXPECT_LT(ab.CompareTo(abc), 0);
   EXPECT_GT(abc.CompareTo(ab), 0);
   // The first differing character decides before the length does, so "abc" sorts before the
   // shorter "b".
   EXPECT_LT(abc.CompareTo(b), 0);
   EXPECT_EQ(ab.CompareTo(ab), 0);
   String hay(String::BORROW, "a/b/c/b");
   // The characters sit at a=0, /=1, b=2, /=3, c=4, /=5, b=6. A search from 2 therefore finds the
   // slash at 3, and the last "b" is at 6.
   EXPECT_EQ(hay.IndexOf('/'), 1);
   EXPECT_EQ(hay.IndexOf('/', 2), 3);
   EXPECT_EQ(hay.IndexOf("b/"), 2);
   EXPECT_EQ(hay.IndexOf(""), 0);
   EXPECT_EQ(hay.LastIndexOf("b"), 6);
   EXPECT_EQ(hay.LastIndexOf('/'), 5);
   EXPECT_EQ(hay.IndexOfAny("cx"), 4);
   EXPECT_EQ(hay.IndexOf("zz"), -1);
   EXPECT_TRUE(hay.RegionMatches(2, "b/c", 3));
   // Only one character is left at 6, and a region running past the end is a mismatch, not an
   // exception.
   EXPECT_FALSE(hay.RegionMatches(6, "bb", 2));
   char *j = ab.Concat("cd");
   EXPECT_STREQ(j, "abcd");
   delete[] j;
}

TEST(OruString, DescriptionHasNoFixedWidth)
{
   String d;
   int x;
   d.SetDescription(&x, "StringMapImpl");
   char want[64];
   // The width in %8p is a minimum, so a longer address is printed whole and the length of a
   // description can vary.
   snprintf(want, sizeof want, "StringMapImpl@%8p", (void *)&x);
   EXPECT_EQ(Str(d), want);
}

TEST(OruString, PathSteps)
{
   String path(String::BORROW, "//a[3]//b/c");
   String step, rest;
   int index = -1;
   // Leading slashes are skipped, the bracketed number goes to index, and the slashes after the
   // step are dropped from the rest: "a", 3, "b/c".
   path.SplitPathStep(step, index, rest);
   EXPECT_EQ(Str(step), "a");
   EXPECT_EQ(index, 3);
   EXPECT_EQ(Str(rest), "b/c");
   String last;
   path.LastPathStep(last);
   EXPECT_EQ(Str(last), "c");
   String bad(String::BORROW, "a[3");
   EXPECT_EQ(Thrown<NumberRangeException>([&] { bad.SplitPathStep(step, index, rest); }), "");
   String slashes(String::BORROW, "///");
   // The 7 is a marker: without a step index is left untouched, so a caller has to preset it.
   index = 7;
   slashes.SplitPathStep(step, index, rest);
   EXPECT_TRUE(step.IsEmpty());
   EXPECT_EQ(index, 7);
}

TEST(OruStringLib, ParseTables)
{
   using StringLib::ParseInt;
   using StringLib::ParseInt64;
   using StringLib::ParseHexInt64;
   EXPECT_EQ(ParseInt("12 \n", 4), 12);
   EXPECT_EQ(ParseInt("-2147483648", 11), INT32_MIN);
   EXPECT_EQ(StringLib::ParseHexInt("0x1F", 4), 31);
   // The message is the text from the first character that does not fit: "a" for "12a", and "-2"
   // for "1-2" below.
   EXPECT_EQ(Thrown<NumberFormatException>([] { ParseInt("12a", 3); }), "a");
   EXPECT_EQ(Thrown<NumberRangeException>([] { ParseInt("99999999999", 11); }), "");
   // Bounded by the length even without a terminator in reach.
   EXPECT_EQ(ParseInt("7]xyz", 1), 7);

   // A lone sign or no characters at all count as 0, so a caller that needs a digit must check for
   // one itself.
   EXPECT_EQ(ParseInt64("-", 1), 0);
   EXPECT_EQ(ParseInt64("+7", 2), 7);
   EXPECT_EQ(ParseInt64("", 0), 0);
   EXPECT_EQ(ParseInt64("9223372036854775807", 19), INT64_MAX);
   // The lowest value has a magnitude one above INT64_MAX, so the limit depends on the sign. One
   // step further either way throws, as checked below.
   EXPECT_EQ(ParseInt64("-9223372036854775808", 20), INT64_MIN);
   EXPECT_EQ(Thrown<NumberFormatException>([] { ParseInt64("1-2", 3); }), "-2");
   EXPECT_EQ(Thrown<NumberRangeException>([] { ParseInt64("9223372036854775808", 19); }), "");
   EXPECT_EQ(Thrown<NumberRangeException>([] { ParseInt64("-9223372036854775809", 20); }), "");

   // Sixteen digits fill all 64 bits and are taken as two's complement, hence -1. A seventeenth
   // significant digit no longer fits and throws.
   EXPECT_EQ(ParseHexInt64("0xffffffffffffffff", 18), -1);
   EXPECT_EQ(ParseHexInt64("7fffffffffffffff", 16), INT64_MAX);
   // "0x" is skipped only when more follows.
   EXPECT_EQ(Thrown<NumberFormatException>([] { ParseHexInt64("0x", 2); }), "x");
   EXPECT_EQ(Thrown<NumberFormatException>([] { ParseHexInt64("12g4", 4); }), "g4");
   EXPECT_EQ(Thrown<NumberRangeException>([] { ParseHexInt64("10000000000000000", 17); }), "");
}

TEST(OruStringLib, Formats)
{
   String s;
   StringLib::FormatInt(-5, s);
   EXPECT_EQ(Str(s), "-5");
   // Hex output is padded with zeros to the full width, 8 digits here and 16 for the 64-bit form.
   // Each call replaces what s held.
   StringLib::FormatHex32(0xab, s);
   EXPECT_EQ(Str(s), "000000ab");
   StringLib::FormatHex64(-1, s);
   EXPECT_EQ(Str(s), "ffffffffffffffff");
   StringLib::FormatInt64(INT64_MIN, s);
   EXPECT_EQ(Str(s), "-9223372036854775808");
   StringLib::FormatFloat(1.5f, s);
   EXPECT_EQ(Str(s), "1.500000");
}

/* h = h * 31 + signed byte, 32-bit wrap, top bit cleared, as python computes it. */
TEST(OruStringLib, HashMatchesReference)
{
   // Bytes from 0x80 up tell signed from unsigned arithmetic: 0xe9 counts as 233 - 256 = -23. The
   // 300 letters make the 32-bit value wrap.
   std::string texts[] = {"", "a", "account", std::string("\xe9\xff\x80x", 4),
                          std::string(300, 'z')};
   // The script reads one hex line per text. [:-1] drops the piece after the last newline, while
   // the empty text keeps its own blank line and hashes to 0.
   std::string cmd = "python3 -c \"import sys\nfor line in sys.stdin.read().split('\\n')[:-1]:\n"
                     "  b=bytes.fromhex(line); h=0\n  for c in b:\n"
                     "    h=(h*31+(c-256 if c>127 else c))&0xffffffff\n"
                     "  print(h&0x7fffffff)\" <<'EOF'\n";
   for (auto &t : texts) {
      // The unsigned type matters: a negative char would be widened and print as eight digits, not
      // the two that hx has room for.
      for (unsigned char c : t) {
         char hx[3];
         snprintf(hx, sizeof hx, "%02x", c);
         cmd += hx;
      }
      cmd += "\n";
   }
   cmd += "EOF\n";
   std::string want;
   for (auto &t : texts) {
      want += std::to_string(StringLib::Hash(t.data(), (int)t.size())) + "\n";
   }
   EXPECT_EQ(oruTest::Run(cmd), want);
}

// The call with a null target only stores the needed size. The second takes size as the capacity
// and leaves the number of characters written.
static std::string
Encode(const std::string &in)
{
   int size = 0;
   StringLib::Base64Encode(in.data(), (int)in.size(), nullptr, size);
   std::string out(size, '\0');
   StringLib::Base64Encode(in.data(), (int)in.size(), &out[0], size);
   out.resize(size);
   return out;
}

// The size query gives an upper bound, so the final resize is needed: "Zg==" asks for 3 bytes but
// decodes to one.
static std::string
Decode(const std::string &in)
{
   int size = 0;
   StringLib::Base64Decode(in.data(), (int)in.size(), nullptr, size);
   std::string out(size, '\0');
   StringLib::Base64Decode(in.data(), (int)in.size(), &out[0], size);
   out.resize(size);
   return out;
}

TEST(OruBase64, Rfc4648Vectors)
{
   const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};
   for (auto &v : vectors) {
      EXPECT_EQ(Encode(v[0]), v[1]);
      EXPECT_EQ(Decode(v[1]), v[0]);
   }
   int size = 0;
   // One to three bytes fill one group of four characters; a fourth byte starts the next group,
   // which makes 8.
   for (int n = 1; n <= 3; n++) {
      StringLib::Base64Encode("abc", n, nullptr, size);
      EXPECT_EQ(size, 4);
   }
   StringLib::Base64Encode("abcd", 4, nullptr, size);
   EXPECT_EQ(size, 8);
   StringLib::Base64Decode("Zg==", 4, nullptr, size);
   EXPECT_EQ(size, 3);
   char small[3];
   // size now carries the target's capacity into the call, and 2 is short of the 4 characters that
   // one byte encodes to.
   size = 2;
   EXPECT_EQ(Thrown<RuntimeException>([&] { StringLib::Base64Encode("a", 1, small, size); }),
             "target buffer too small");
   EXPECT_EQ(Thrown<RuntimeException>([&] { StringLib::Base64Decode("Zg==", 4, small, size); }),
             "target buffer too small");
}

TEST(OruBase64, MalformedForms)
{
   const char *bad[][2] = {
      {"Zg=", "sourceLen not a multiple of 4"},
      {"Z===", "bad character"},      // pad in the second place
      {"=Zg=", "bad character"},
      {"Zg=a", "bad character"},      // a pad in the third place needs one in the fourth
      {"Zg==Zm8=", "bad character"},  // pad before the last group
      {"Zm9*", "bad character"},
      {"Zm9v-A==", "bad character"},
   };
   for (auto &b : bad) {
      EXPECT_EQ(Thrown<RuntimeException>([&] { Decode(b[0]); }), b[1]) << b[0];
   }
   // The explicit length keeps the NUL inside the string. Without it the text would end at "Zm"
   // and fail on its length instead.
   std::string nul("Zm\0v", 4);
   EXPECT_EQ(Thrown<RuntimeException>([&] { Decode(nul); }), "bad character");
}

TEST(OruBase64, AgreesWithCoreutils)
{
   oruTest::TempDir dir;
   std::mt19937 rng(11);
   for (int len : {1, 2, 3, 57, 1000, 4096}) {
      std::string data(len, '\0');
      for (auto &c : data) {
         c = (char)rng();
      }
      std::string path = dir.File("in" + std::to_string(len));
      oruTest::WriteFile(path, data);
      // -w0 turns off the tool's line wrapping, which would put newlines into the longer results
      // that Encode does not produce.
      std::string want = oruTest::Run("base64 -w0 " + path);
      EXPECT_EQ(Encode(data), want) << len;
      EXPECT_EQ(Decode(want), data) << len;
   }
}

TEST(OruStringMap, DifferentialAgainstStdMap)
{
   StringLib::_StringMap *m = StringLib::NewStringMap(4, 2, 0.75f);
   std::map<std::string, int> ref;
   std::mt19937 rng(3);
   for (int i = 0; i < 20000; i++) {
      std::string k = "k" + std::to_string(rng() % 3000);
      // The key borrows from k, which dies at the end of this round, as v does. Later lookups work
      // only if the map keeps its own copies.
      String key(String::BORROW, k.data(), (int)k.size());
      int v = (int)rng();
      int old = 0, got = 0;
      switch (rng() % 4) {
      case 0:
      case 1: {
         // Taken before the update, because ref[k] would itself insert a missing key.
         bool had = ref.count(k) != 0;
         EXPECT_EQ(m->Put(key, &v, &old), had);
         if (had) {
            EXPECT_EQ(old, ref[k]);
         }
         ref[k] = v;
         break;
      }
      case 2:
         EXPECT_EQ(m->Get(key, &got), ref.count(k) != 0);
         if (ref.count(k)) {
            EXPECT_EQ(got, ref[k]);
         }
         break;
      default:
         EXPECT_EQ(m->Remove(key, &got), ref.erase(k) != 0);
      }
   }
   EXPECT_EQ(m->Count(), (int)ref.size());
   std::map<std::string, int> seen;
   StringLib::_StringMapIterator *it = m->NewIterator();
   String key;
   int v;
   while (it->Next(key, &v)) {
      // Str copies the characters, as key is reused for the next entry. Collecting into a sorted
      // map makes the iteration order irrelevant.
      seen[Str(key)] = v;
   }
   // An exhausted iterator keeps returning false when it is asked again.
   EXPECT_FALSE(it->Next(key, &v));
   delete it;
   EXPECT_EQ(seen, ref);
   m->Clear();
   EXPECT_EQ(m->Count(), 0);
   delete m;
}
