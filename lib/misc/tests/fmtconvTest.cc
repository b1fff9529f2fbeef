/*
 * Format-string conversion between the glibc, Win32 and IPC notations, and
 * clock-rate conversion against exact quotients.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "misc/fmtconv.h"
#include "misc/rateconv.h"
#include "user/log.h"
#include "../../../tests/peers/seedMutation.h"
#include "fmtconvFuzzBody.h"

namespace {

typedef int (*ConvFn)(const char *, char **);

/* The result text, or "=N" for a failure N (with no output handed out). */
std::string
Convert(ConvFn fn, const char *in)
{
   char *out = (char *)1;
   int ret = fn(in, &out);
   if (ret != 0) {
      return out == NULL ? "=" + std::to_string(ret) : "output left on failure";
   }
   std::string s(out);
   free(out);
   return s;
}

TEST(FmtConv, ConversionTable)
{
   struct { ConvFn fn; const char *in; const char *want; } cases[] = {
      { FmtConv_GlibcToWin32, "%s has %d items", "%1!s! has %2!d! items" },
      { FmtConv_GlibcToGlibc, "%s has %d items", "%1$s has %2$d items" },
      { FmtConv_GlibcToIpc, "%s has %d items", ">s>d" },
      { FmtConv_GlibcToIpc, "%2$s %1$d", ">d>s" },
      { FmtConv_GlibcToIpc, "%2$s", "=-2" },
      { FmtConv_GlibcToIpc, "%1$s %1$d", "=-2" },
      { FmtConv_GlibcToIpc, "%1$f %1$e %2$x", ">f>d" },
      { FmtConv_GlibcToIpc, "%p", "=-3" },
      { FmtConv_GlibcToIpc, "%4097$d", "=-2" },
      { FmtConv_GlibcToGlibc, "%1$d and %s", "=-2" },
      { FmtConv_GlibcToGlibc, "%5d", "=-2" },
      { FmtConv_GlibcToWin32, "%-5d", "%1!-5d!" },
      { FmtConv_GlibcToGlibc, "%1$5d", "%1$5d" },
      { FmtConv_GlibcToGlibc, "100%%", "100%%" },
      { FmtConv_GlibcToWin32, "100%%", "100%%" },
      { FmtConv_GlibcToWin32, "%f", "=-3" },
      { FmtConv_GlibcToWin32, "%Lx", "%1!I64x!" },
      { FmtConv_GlibcToGlibc, "", "" },
      { FmtConv_GlibcToGlibc, "50%", "=-2" },
      { FmtConv_GlibcToGlibc, "%1$", "=-2" },
      { FmtConv_Win32ToGlibc, "%1!I64x!", "%1$Lx" },
      { FmtConv_Win32ToGlibc, "%1!08I64x!", "%1$08Lx" },
      { FmtConv_Win32ToGlibc, "%1 of %2!d!%%", "%1$s of %2$d%%" },
      { FmtConv_Win32ToGlibc, "%1%2", "%1$s%2$s" },
      { FmtConv_Win32ToGlibc, "a%.b", "a.b" },
      { FmtConv_Win32ToGlibc, "50%", "=-2" },
      { FmtConv_Win32ToGlibc, "%1!d", "=-2" },
      { FmtConv_Win32ToGlibc, "%0", "=-2" },
      { FmtConv_Win32ToGlibc, "line%n", "=-2" },
      { FmtConv_Win32ToGlibc, "", "" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Convert(c.fn, c.in), c.want) << c.in;
   }
}

/* What the fuzz target found: Win32 forms that read back as something else, a long Win32 type. */
TEST(FmtConv, FoundByTheFuzzTarget)
{
   std::string longType(255, '-');
   struct { ConvFn fn; std::string in; std::string want; } cases[] = {
      /* a "!" in a conversion would end the Win32 type early */
      { FmtConv_GlibcToWin32, "%'1!s! items", "=-3" },
      /* glibc's "I" flag before a width of 64 would read as the Win32 length */
      { FmtConv_GlibcToWin32, "%08I64x", "=-3" },
      { FmtConv_GlibcToWin32, "%08Lx", "%1!08I64x!" },
      /* a type as long as the old buffer of 256 bytes, and longer */
      { FmtConv_Win32ToGlibc, "%1!" + longType + "I64x!", "%1$" + longType + "Lx" },
      { FmtConv_Win32ToGlibc, "%1!" + longType + "--I64x!", "%1$" + longType + "--Lx" },
      { FmtConv_GlibcToWin32, "%" + longType + "Lx", "%1!" + longType + "I64x!" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Convert(c.fn, c.in.c_str()), c.want) << c.in;
   }
}

/* A random plain glibc format over the fixed argument list int, string, unsigned, long long, double. */
std::string
RandomFormat(std::mt19937 &rng, int conversions, bool withFloat)
{
   static const char *const lits[] = { "", "a", " items ", "%%", "x%%y", "!", "$" };
   static const char *const flags[] = { "", "-", "0", "+", " ", "#", "-0" };
   static const char *const widths[] = { "", "", "1", "7", "12" };
   static const char *const precs[] = { "", "", ".0", ".3" };
   static const char *const ints[] = { "d", "i", "x", "X", "o", "c" };
   std::string f;
   for (int i = 0; i < conversions; i++) {
      f += lits[rng() % 7];
      f += "%";
      std::string flag = flags[rng() % 7];
      std::string width = widths[rng() % 5];
      if (flag.empty() && !width.empty()) {
         flag = "-";   /* a width straight after "%" reads as a position */
      }
      std::string prec = precs[rng() % 4];
      switch (i) {
      case 0: f += flag + width + prec + ints[rng() % 5]; break;
      case 1: f += std::string(rng() % 2 || !width.empty() ? "-" : "") + width + prec + "s"; break;
      case 2: f += flag + width + prec + "u"; break;
      case 3: f += flag + width + "ll" + (rng() % 2 ? "d" : "x"); break;
      default: f += flag + width + prec + (withFloat ? (rng() % 2 ? "f" : "e") : "x"); break;
      }
   }
   f += lits[rng() % 7];
   return f;
}

std::string
Print(const std::string &fmt)
{
   char buf[512];
   int n = snprintf(buf, sizeof buf, fmt.c_str(), 65, "str", 4000000000u, -1234567890123ll, 2.5);
   return n < 0 ? "(error)" : std::string(buf);
}

/* glibc prints the positional form as it prints the original; Win32 forms come back as they went. */
TEST(FmtConv, ConvertedFormatsPrintTheSame)
{
   std::mt19937 rng(99);
   for (int i = 0; i < 400; i++) {
      bool withFloat = rng() % 2;
      int conversions = 1 + rng() % 5;
      bool hasFloat = withFloat && conversions == 5;
      std::string f = RandomFormat(rng, conversions, withFloat);
      char *pos = NULL;
      ASSERT_EQ(FmtConv_GlibcToGlibc(f.c_str(), &pos), 0) << f;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      EXPECT_EQ(Print(pos), Print(f)) << f << " -> " << pos;
#pragma GCC diagnostic pop
      char *win = NULL;
      int ret = FmtConv_GlibcToWin32(f.c_str(), &win);
      if (hasFloat) {
         EXPECT_EQ(ret, FMTCONV_ERR_UNSUPPORTED) << f;
      } else {
         ASSERT_EQ(ret, 0) << f;
         char *back = NULL;
         ASSERT_EQ(FmtConv_Win32ToGlibc(win, &back), 0) << win;
         EXPECT_STREQ(back, pos) << f << " -> " << win;
         free(back);
      }
      free(win);
      free(pos);
   }
}

/* floor(x * outHz / inHz) exactly, for values whose product fits 128 bits. */
uint64_t
Exact(uint64_t x, uint64_t inHz, uint64_t outHz)
{
   return (uint64_t)((unsigned __int128)x * outHz / inHz);
}

uint64_t
Apply(const RateConv_Params &p, uint64_t x)
{
   return (uint64_t)(((unsigned __int128)x * p.mult) >> p.shift) + (uint64_t)p.add;
}

TEST(RateConv, PartsExamples)
{
   RateConv_Params p;
   ASSERT_TRUE(RateConv_ComputeParams(1000, 0, 1000000, 0, &p));
   EXPECT_EQ(p.mult, 4194304000u);
   EXPECT_EQ(p.shift, 22u);
   EXPECT_EQ(p.add, 0);
   ASSERT_TRUE(RateConv_ComputeParams(1000, 5000, 1000000, 7, &p));
   EXPECT_EQ(p.add, -4999993);
   EXPECT_EQ(Apply(p, 5000), 7u);
   EXPECT_EQ(Apply(p, 5001), 1007u);
   ASSERT_TRUE(RateConv_ComputeParams(3, 0, 1, 0, &p));
   EXPECT_EQ(p.mult, 2863311530u);
   EXPECT_EQ(p.shift, 33u);
   EXPECT_EQ(Apply(p, 3), 0u);
   EXPECT_EQ(Apply(p, 6), 1u);
   EXPECT_EQ(Apply(p, 300), 99u);
   ASSERT_TRUE(RateConv_ComputeParams(1000, 12, 0, 77, &p));
   EXPECT_EQ(p.mult, 0u);
   EXPECT_EQ(p.shift, 32u);
   EXPECT_EQ(p.add, 77);
   /* A 64-bit base times a 32-bit multiplier needs the full 96-bit product. */
   ASSERT_TRUE(RateConv_ComputeParams(1, UINT64_MAX / 3, 3, 5, &p));
   EXPECT_EQ(Apply(p, UINT64_MAX / 3), 5u);
}

/* The log lines carry full 64-bit values and the signed offset. */
TEST(RateConv, LogLinesShowTheParameters)
{
   char dir[] = "/tmp/rateConvXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string log = std::string(dir) + "/log";
   ASSERT_TRUE(Log_Init(log.c_str(), NULL, "test"));
   RateConv_Params p;
   ASSERT_TRUE(RateConv_ComputeParams(1000, 5000000000ull, 1000000, 7, &p));
   RateConv_LogParams("tsc:", 1000, 5000000000ull, 1000000, 7, &p);
   Log_Flush();
   std::ifstream in(log);
   std::stringstream text;
   text << in.rdbuf();
   Log_Exit();
   EXPECT_NE(text.str().find("tsc: 5000000000 @ 1000Hz -> 7 @ 1000000Hz\n"), std::string::npos)
      << text.str();
   EXPECT_NE(text.str().find("tsc: ((x * 4194304000) >> 22) + -4999999999993\n"), std::string::npos)
      << text.str();
   std::string rm = std::string("rm -rf ") + dir;
   ASSERT_EQ(system(rm.c_str()), 0);
}

TEST(RateConv, OutOfRangeRatiosRefused)
{
   struct { uint64_t inHz, outHz; bool ok; } cases[] = {
      { 1, 1ull << 32, false },            /* 2^32 */
      { 1, (1ull << 32) - 1, true },
      { 1ull << 33, 1, false },            /* 2^-33 */
      { 1ull << 32, 1, true },             /* 2^-32: shift 63 */
      { 0, 1000, false },                  /* no ratio */
      { 1ull << 63, 1000, false },         /* negative as a signed count */
   };
   for (const auto &c : cases) {
      RateConv_Ratio r = { 111, 222 };
      EXPECT_EQ(RateConv_ComputeRatio(c.inHz, c.outHz, &r), c.ok) << c.inHz << " -> " << c.outHz;
      if (!c.ok) {
         EXPECT_EQ(r.mult, 111u);
         EXPECT_EQ(r.shift, 222u);
      }
   }
   RateConv_Ratio r;
   ASSERT_TRUE(RateConv_ComputeRatio(1ull << 32, 1, &r));
   EXPECT_EQ(r.shift, 63u);
   EXPECT_EQ(r.mult, 1u << 31);
}

/*
 * Converted counts are at most the exact quotient and below it by less
 * than the truncated multiplier's share, x / 2^shift, plus one: exactly
 * one below at most for counts below 2^shift.
 */
TEST(RateConv, ConvertsWithinOneOfTheExactQuotient)
{
   std::mt19937_64 rng(5);
   for (int i = 0; i < 300; i++) {
      uint64_t inHz = 1 + rng() % 4000000000ull;
      uint64_t outHz = 1 + rng() % 4000000000ull;
      RateConv_Params p;
      if (!RateConv_ComputeParams(inHz, 0, outHz, 0, &p)) {
         long double r = (long double)outHz / inHz;
         EXPECT_TRUE(r >= 4294967296.0L || r < 1.0L / 4294967296.0L) << inHz << " " << outHz;
         continue;
      }
      for (uint64_t x : { (uint64_t)0, (uint64_t)1, inHz, (uint64_t)(rng() % (1ull << 40)) }) {
         uint64_t exact = Exact(x, inHz, outHz);
         uint64_t got = Apply(p, x);
         EXPECT_LE(got, exact) << x << " at " << inHz << " -> " << outHz;
         EXPECT_LE(exact - got, (x >> p.shift) + 1) << x << " at " << inHz << " -> " << outHz;
      }
   }
}

/* The fuzz target's body over its seeds and mutations of them. */
TEST(FmtConv, SeededMutationsKeepTheConversionsSound)
{
   peers::Mutator m = { 0xf0c0ffeeULL, 0, "%%!$0123456789dfsxLI64n." };
   peers::RunSeededMutations(fmtconvfuzz::Seeds(), 200, m, [](const std::string &in) {
      fmtconvfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

#endif
