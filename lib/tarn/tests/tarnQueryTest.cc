/*
 * Queries: parse errors with their positions, numeric against string
 * comparison, Boolean grouping, EXISTS over nested arrays, running a query
 * over an array, and the bounds a peer's query cannot cross (its array,
 * EXISTS nesting, the work of one execution).
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "queryFuzzBody.h"
#include "tarn/tarnCtxInt.h"
#include "tarnCtxFixture.h"

using tarnctxtest::CtxFixture;

namespace {

struct QueryFixture : CtxFixture {
   void SetUp() override
   {
      CtxFixture::SetUp();
      tarnctxtest::Decl(db, "/vm/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/vm/#/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/vm/#/state/", TARN_TYPE_STR);
      tarnctxtest::Decl(db, "/vm/#/mem/", TARN_TYPE_INT);
      tarnctxtest::Decl(db, "/vm/#/disk/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/vm/#/disk/#/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/vm/#/disk/#/kind/", TARN_TYPE_STR);
      struct {
         const char *vm;
         const char *state;
         const char *mem;
      } rows[] = { { "#1", "on", "9" }, { "#2", "off", "10" }, { "#3", "on", "512" },
                   { "#4", NULL, "09" } };
      for (const auto &r : rows) {
         std::string base = std::string("/vm/") + r.vm + "/";
         if (r.state != NULL) {
            ASSERT_EQ(Tarn_Set(ctx, (base + "state/").c_str(), r.state), TARN_S_OK);
         }
         ASSERT_EQ(Tarn_Set(ctx, (base + "mem/").c_str(), r.mem), TARN_S_OK);
      }
      ASSERT_EQ(Tarn_Set(ctx, "/vm/#3/disk/#1/kind/", "cd"), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(ctx, "/vm/#2/disk/#5/kind/", "hd"), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "x"), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(ctx, "/loc/##1/cmd/", "y"), TARN_S_OK);
   }

   /* Matching element paths, or "parse error <code>@<pos>"; maxVisits 0 keeps the default. */
   std::vector<std::string> Run(const char *text, uint64_t maxVisits = 0)
   {
      Tarn_Query *q = Tarn_AllocQuery();
      EXPECT_NE(q, nullptr);
      Tarn_ParseError pe = { Tarn_NoError, 0 };
      std::vector<std::string> out;
      if (Tarn_ParseQuery(q, text, &pe) != 0) {
         out.push_back("parse error " + std::to_string(pe.errorCode) + "@" +
                       std::to_string(pe.errorPos));
      } else {
         Tarn_ExecuteError ee = { Tarn_InvalidPath, NULL };
         TarnRet ret = maxVisits == 0 ? Tarn_ExecuteQuery(q, ctx, &ee)
                                      : TarnQueryExecuteBounded(q, ctx, &ee, maxVisits);
         lastRet = ret;
         if (ret < 0) {
            out.push_back("execute error " + std::to_string(ee.errorCode));
         }
         char result[TARN_PATH_SIZE];
         while (Tarn_NextResult(q, result) == TARN_S_OK) {
            out.push_back(result);
         }
         EXPECT_STREQ(result, "");
      }
      Tarn_FreeQuery(q);
      return out;
   }
   TarnRet lastRet = 0;   /* of the last execution */
};

using V = std::vector<std::string>;

}  // namespace


TEST_F(QueryFixture, Conditions)
{
   struct {
      const char *text;
      V expected;
   } cases[] = {
      { "SELECT FROM $/vm/# WHERE $/ = $/", { "/vm/#1/", "/vm/#2/", "/vm/#3/", "/vm/#4/" } },
      { "select from $/vm/# where $state = \"on\"", { "/vm/#1/", "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE $state=on", { "/vm/#1/", "/vm/#3/" } },
      /* An element without the value compares the empty string. */
      { "SELECT FROM $/vm/# WHERE $state = \"\"", { "/vm/#4/" } },
      /* < and > compare numbers, = and != strings. */
      { "SELECT FROM $/vm/# WHERE $mem < 10", { "/vm/#1/", "/vm/#4/" } },
      { "SELECT FROM $/vm/# WHERE $mem = 09", { "/vm/#4/" } },
      { "SELECT FROM $/vm/# WHERE $mem = 9", { "/vm/#1/" } },
      { "SELECT FROM $/vm/# WHERE $mem > 9x", { "/vm/#2/", "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE $state != on", { "/vm/#2/", "/vm/#4/" } },
      /* Right grouping: a and (b or c); not (a and b). */
      { "SELECT FROM $/vm/# WHERE $state = on and $mem > 100 or $mem < 10", { "/vm/#1/", "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE ($state = on and $mem > 100) or $mem = 10", { "/vm/#2/", "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE not $state = on and $mem > 100", { "/vm/#1/", "/vm/#2/", "/vm/#4/" } },
      { "SELECT FROM $/vm/# WHERE EXISTS $disk/# WHERE $kind = cd", { "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE not EXISTS $disk/# WHERE $kind != \"\"", { "/vm/#1/", "/vm/#4/" } },
      /* A ")" after a complete condition ends it. */
      { "SELECT FROM $/vm/# WHERE $mem = 10 ) trailing", { "/vm/#2/" } },
      /* Without "$" the FROM path is used as written. */
      { "SELECT FROM /vm/# WHERE $mem = 512", { "/vm/#3/" } },
      { "SELECT FROM $/vm/# WHERE $state = \"o\\n\"", {} },
      { "SELECT FROM $/nope/# WHERE $a = b", { "execute error 0" } },
      { "SELECT FROM $/vm/# WHERE $../../../x = b", { "execute error 1" } },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Run(c.text), c.expected) << c.text;
   }
}


TEST_F(QueryFixture, ParseErrors)
{
   struct {
      const char *text;
      const char *expected;
   } cases[] = {
      { "SELECT FROM $/vm/# WHERE $state = \"on", "parse error 0@37" },
      { "SELECT FROM $/vm/# WHERE ($state = on", "parse error 2@37" },
      { "SELECT FROM $/vm/# WHERE and $a = b", "parse error 11@25" },
      { "SELECT FROM $/vm/# WHERE $a = b not $c = d", "parse error 11@32" },
      { "SELECT FROM $/vm/# WHERE $a b", "parse error 4@28" },
      { "SELECT FROM $/vm/# WHERE a = b", "parse error 9@25" },
      { "SELECT FROM $/vm/# WHERE FROM", "parse error 8@25" },
      { "SELECT FROM $/vm/# WHERE EXISTS disk/# WHERE $a = b", "parse error 6@32" },
      { "SELECT FROM $/vm/# WHERE", "parse error 9@24" },
      { "PICK FROM $/vm/# WHERE $a = b", "parse error 4@0" },
      { "FROM $/vm/# WHERE $a = b", "parse error 8@0" },
   };
   for (const auto &c : cases) {
      V got = Run(c.text);
      ASSERT_EQ(got.size(), 1u) << c.text;
      EXPECT_EQ(got[0], c.expected) << c.text;
   }
   /* Nesting is bounded (a filter may come from a peer): refused, never a stack overflow. */
   for (const char *unit : { "(", "not ", "$mem = 10 and ", "EXISTS $disk/# WHERE " }) {
      std::string deep = "SELECT FROM $/vm/# WHERE ";
      for (int i = 0; i < 200000; i++) {
         deep += unit;
      }
      V got = Run(deep.c_str());
      ASSERT_EQ(got.size(), 1u) << unit;
      EXPECT_EQ(got[0].compare(0, 14, "parse error 9@"), 0) << unit << got[0];
   }
   std::string nested = "SELECT FROM $/vm/# WHERE " + std::string(500, '(') + "$mem = 10" +
                        std::string(500, ')');
   EXPECT_EQ(Run(nested.c_str()), V{ "/vm/#2/" });
   /* The end of the text where a token is needed records nothing. */
   Tarn_Query *q = Tarn_AllocQuery();
   Tarn_ParseError pe = { Tarn_NoError, 0 };
   EXPECT_EQ(Tarn_ParseQuery(q, "SELECT FROM", &pe), -1);
   EXPECT_EQ(pe.errorCode, Tarn_NoError);
   char result[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_NextResult(q, result), TARN_S_FALSE);
   Tarn_FreeQuery(q);
}


/*
 * A walk visits the elements of the array its path names by wildcard and
 * nothing else: a path naming a node, an element or no array at all is
 * refused rather than walking the siblings that follow it in key order.
 */
TEST_F(QueryFixture, ResultsStayInTheFromArray)
{
   const char *refused = "execute error 0";
   struct {
      const char *from;
      V expected;
   } cases[] = {
      { "$/vm/#", { "/vm/#1/", "/vm/#2/", "/vm/#3/", "/vm/#4/" } },
      { "$/vm/#/", { "/vm/#1/", "/vm/#2/", "/vm/#3/", "/vm/#4/" } },
      { "$vm/#", { "/vm/#1/", "/vm/#2/", "/vm/#3/", "/vm/#4/" } },
      { "$/vm/#3/disk/#", { "/vm/#3/disk/#1/" } },
      { "$/vm/#1/disk/#", {} },
      { "$/arr/#", { "/arr/#1/" } },
      { "$/loc/##", { "/loc/##1/" } },
      /* Names of nodes: these walked /arr/, /loc/, /sel/, /vm/ ... */
      { "$/a/", { refused } },
      { "$/a", { refused } },
      { "$/arr/", { refused } },
      { "$/vm/#1", { refused } },
      { "$/vm/#3/disk/", { refused } },
      /* ... and an unknown name started at the next one in sort order. */
      { "$/b/", { refused } },
      /* A wildcard where the parent holds no such array. */
      { "$/a/#", { refused } },
      { "$/vm/##", { refused } },
      { "$/loc/#", { refused } },
      { "$/#", { refused } },
   };
   for (const auto &c : cases) {
      std::string text = std::string("SELECT FROM ") + c.from + " WHERE $/ = $/";
      V got = Run(text.c_str());
      EXPECT_EQ(got, c.expected) << c.from;
      if (got == V{ refused }) {
         EXPECT_TRUE(lastRet == TARN_E_INVALID_ARG || lastRet == TARN_E_NOT_FOUND) << c.from;
      }
   }
   /* The same holds for EXISTS: "disk" alone would walk "mem" and "state". */
   EXPECT_EQ(Run("SELECT FROM $/vm/# WHERE EXISTS $disk WHERE $/ = $/"), V{ refused });
   EXPECT_EQ(lastRet, TARN_E_INVALID_ARG);
   EXPECT_EQ(Run("SELECT FROM $/vm/# WHERE EXISTS $/vm/#1 WHERE $/ = $/"), V{ refused });
}


/* Nested EXISTS cost elements^depth: the nesting and the work are bounded. */
TEST_F(QueryFixture, NestedExistsAreBounded)
{
   auto nested = [](int levels, const char *inner) {
      std::string text = "SELECT FROM $/vm/# WHERE ";
      for (int i = 0; i < levels; i++) {
         text += "EXISTS $/vm/# WHERE ";
      }
      return text + inner;
   };
   V all = { "/vm/#1/", "/vm/#2/", "/vm/#3/", "/vm/#4/" };
   /* Sixteen levels are allowed; each level stops at its first match. */
   EXPECT_EQ(Run(nested(16, "$mem = 9").c_str()), all);
   /* Deeper is refused before any walk, even when it would be cheap. */
   for (int levels : { 17, 20, 200 }) {
      EXPECT_EQ(Run(nested(levels, "$mem = 9").c_str()), V{ "execute error 0" }) << levels;
      EXPECT_EQ(lastRet, TARN_E_INVALID_ARG);
   }
   EXPECT_EQ(Run(("SELECT FROM $/vm/# WHERE $mem = 1 or (" + nested(17, "$mem = 9").substr(25) +
                  ")").c_str()),
             V{ "execute error 0" });
   /*
    * Within the nesting limit a condition that never holds visits every
    * element at every level, and reads the key at the innermost one:
    * 4 + 4^2 + ... + 4^(n+1) elements and 4^(n+1) reads.
    */
   struct {
      int levels;
      uint64_t budget;
      bool ends;
   } walks[] = {
      { 0, 8, false }, { 0, 7, true }, { 3, 340 + 256, false }, { 3, 340 + 255, true },
      { 4, 0, false }, { 10, 5000, true },
   };
   for (const auto &w : walks) {
      std::string text = nested(w.levels, "$mem = none");
      EXPECT_EQ(Run(text.c_str(), w.budget), w.ends ? V{ "execute error 0" } : V{}) << w.levels;
      EXPECT_EQ(lastRet, w.ends ? TARN_E_INVALID_ARG : TARN_S_OK) << w.levels << " " << w.budget;
   }
}


/* An array whose element paths would not fit is an execution error that names it. */
TEST_F(QueryFixture, ArrayPathTooLongNamesTheArray)
{
   int failed = 0;
   for (size_t n = 230; n < TARN_PATH_SIZE; n++) {
      std::string from = "/vm/#" + std::string(n - 12, 'x') + "/disk/#";
      std::string text = "SELECT FROM $" + from + " WHERE $/ = $/";
      Tarn_Query *q = Tarn_AllocQuery();
      Tarn_ParseError pe = { Tarn_NoError, 0 };
      ASSERT_EQ(Tarn_ParseQuery(q, text.c_str(), &pe), 0);
      Tarn_ExecuteError ee = { Tarn_InvalidCurrentPath, NULL };
      TarnRet ret = Tarn_ExecuteQuery(q, ctx, &ee);
      if (ret < 0) {
         failed++;
         EXPECT_EQ(ee.errorCode, Tarn_InvalidPath) << n;
         EXPECT_STREQ(ee.errorStr, from.c_str()) << n;
      }
      char result[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NextResult(q, result), TARN_S_FALSE) << n;
      Tarn_FreeQuery(q);
      Tarn_SetCurrentPath(ctx, "/");
   }
   EXPECT_GT(failed, 0);
}


/* The fuzz target's inputs: mutated queries end in a result, never a crash. */
TEST(TarnQuery, SeededMutations)
{
   Log_SetQuietWarnings(TRUE);
   static const char *const seeds[] = {
      "SELECT FROM $/vm/# WHERE $s = on",
      "SELECT FROM $/vm/# WHERE EXISTS $d/# WHERE $k != \"c\\d\"",
      "select from $/vm/# where not ($n > 3 and $s = \"\") or $n < 20",
      "SELECT FROM $/vm/#/d/# WHERE $../../s = $k",
      /* Walked the siblings after "db" (found here). */
      "SELECT FROM $/db/ WHERE $/ = $/",
      /* Ran for minutes: every level re-walks the array (found here). */
      "SELECT FROM $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE "
      "EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE "
      "EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE "
      "EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE "
      "EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE $n = x",
      /* Within the nesting limit but past the body's budget. */
      "SELECT FROM $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE EXISTS $/vm/# WHERE $n = x",
      "SELECT FROM $/vm/# WHERE $r/s = on or EXISTS $r/d/# WHERE $k = hd",
      "SELECT FROM $/vm/#2/d/# WHERE $../size = 2 and EXISTS $p/# WHERE $v = x",
      "SELECT FROM $/loc/## WHERE $cmd != \"\" or $/ref/#1/i < $i",
   };
   for (const char *seed : seeds) {
      TarnQueryFuzzOne((const uint8_t *)seed, strlen(seed));
   }
   static const char alphabet[] = "$()\"\\=<>!/# aAnNdDoOrR0";
   std::mt19937 rng(99);
   for (int iter = 0; iter < 20000; iter++) {
      std::string s = seeds[rng() % (sizeof seeds / sizeof seeds[0])];
      for (int m = rng() % 6; m > 0; m--) {
         switch (rng() % 4) {
         case 0:
            s.insert(s.empty() ? 0 : rng() % s.size(), 1, alphabet[rng() % (sizeof alphabet - 1)]);
            break;
         case 1:
            if (!s.empty()) {
               s.erase(rng() % s.size(), 1 + rng() % 4);
            }
            break;
         case 2:
            s += std::string(rng() % 300, "(a/#"[rng() % 4]);
            break;
         default:
            s = s.substr(0, s.empty() ? 0 : rng() % s.size()) + " and " + s;
            break;
         }
      }
      TarnQueryFuzzOne((const uint8_t *)s.data(), s.size());
   }
   Log_SetQuietWarnings(FALSE);
}
