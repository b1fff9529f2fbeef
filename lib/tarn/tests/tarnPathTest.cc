/*
 * Tarn path operations, as tables of cases.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tarn/tarnPathInt.h"

namespace {

// Checks the path functions against tables of inputs and expected text, then feeds mutated paths
// to a shared fuzz body. Operations with two inputs go through Check, which hands one row at a
// time to RunOp; RunOp calls the operation, looks for writes past the output buffer and turns a
// failure into the text FAIL, so one string comparison covers both outcomes. Functions of other
// shapes are called directly with local buffers. Expected results lean on two rules: a directory
// path ends in "/", and a path holds at most 253 characters plus its terminator.
const char *const FAIL = "<fail>";

// The shape shared by TarnUtil_GetAbsPath, TarnUtil_GetRelPath and TarnUtil_GetPrefixPath: two
// inputs, then an output buffer of TARN_PATH_SIZE bytes.
typedef TarnRet (*Op2)(const char *, const char *, char *);

// Either input may be NULL, but want may not, since Check builds a std::string from it.
struct Case2 {
   const char *a;
   const char *b;
   const char *want;   /* FAIL: the operation must fail */
};

/* Runs op into a buffer with guard bytes behind its 254 bytes. */
std::string
RunOp(Op2 op, const char *a, const char *b, TarnRet failCode, TarnRet *retOut = NULL)
{
   char buf[TARN_PATH_SIZE + 16];
   memset(buf, 'Z', sizeof buf);
   TarnRet ret = op(a, b, buf);
   // Runs before the return code is looked at, so a call that fails is also held to the buffer's
   // bounds.
   for (size_t i = TARN_PATH_SIZE; i < sizeof buf; i++) {
      EXPECT_EQ(buf[i], 'Z') << "written past the path buffer";
   }
   if (retOut != NULL) {
      *retOut = ret;
   }
   // Any nonzero code counts as failure and must equal failCode; the buffer's content is then
   // ignored.
   if (ret != 0) {
      EXPECT_EQ(ret, failCode);
      return FAIL;
   }
   return buf;
}

void
Check(Op2 op, const Case2 *cases, size_t n, TarnRet failCode, const char *name)
{
   for (size_t i = 0; i < n; i++) {
      const Case2 &c = cases[i];
      // A row that wants FAIL breaks if the operation succeeds, and a row that wants a path breaks
      // if it fails.
      EXPECT_EQ(RunOp(op, c.a, c.b, failCode), std::string(c.want))
         << name << "(" << (c.a ? c.a : "NULL") << ", " << (c.b ? c.b : "NULL") << ")";
   }
}

std::string
Repeat(const char *s, int n)
{
   std::string r;
   for (int i = 0; i < n; i++) {
      r += s;
   }
   return r;
}

}  // namespace


TEST(TarnPath, AbsPath)
{
   // a is the base and b the path to resolve. "/a/b/" with "../../c" climbs to "/", then appends
   // "c" and a closing "/". An absolute b replaces the base, and a NULL base acts like an empty
   // one, which has no parent to climb to.
   static const Case2 cases[] = {
      { "/a/b/", "../../c", "/c/" },
      { "/a/b/", "../../../c", FAIL },   /* "/" has no parent */
      { "/a", "x", "/a/x/" },
      { "/q/", "/x/y", "/x/y/" },
      { "/q/", "/x/y/", "/x/y/" },
      { "/a/b/", "..", "/a/" },
      { "/a/b/", "../", "/a/" },
      { "/a/b/", "x/../y", "/a/b/x/../y/" },   /* only a leading run of ".." steps up */
      { "/a/b/", "..x/", "/a/b/..x/" },
      { "/a/", "", "/a/" },
      { "/a/", NULL, "/a/" },
      { "", "", "" },
      { NULL, "x", "x/" },
      { NULL, "../x", FAIL },
      { "/", "#1a/##3/", "/#1a/##3/" },
      { "/vm/", "##2_1f", "/vm/##2_1f/" },
   };
   Check(TarnUtil_GetAbsPath, cases, ARRAYSIZE(cases), TARN_E_INVALID_PATH, "GetAbsPath");
}


TEST(TarnPath, RelPath)
{
   // a is the target and b the place to start from. From "/a/b/" to "/a/c/d/" the shared part is
   // "/a/", so one "../" leaves b and "c/d/" follows. Sharing counts whole keys: "bc" and "b" have
   // nothing in common.
   static const Case2 cases[] = {
      { "/a/b/c/", "/a/", "b/c/" },
      { "/a/", "/a/b/c/", "../../" },
      { "/a/c/d/", "/a/b/", "../c/d/" },
      { "/a/b/", "/a/b/", "" },
      { "/a/b/", "/a/b", "" },
      { "/x/y/", "/", "x/y/" },
      { "/a/bc/", "/a/b/", "../bc/" },
      { "rel/", "/a/", "rel/" },           /* a relative path is returned as is */
   };
   Check(TarnUtil_GetRelPath, cases, ARRAYSIZE(cases), TARN_E_INVALID_PATH, "GetRelPath");

   char buf[TARN_PATH_SIZE];
   // For equal paths TarnUtil_GetRelPath gives "", whereas this one leaves the last key and names
   // it again.
   EXPECT_STREQ(TarnGetXrefPath("/a/b/", "/a/b/", buf), "../b/");
   // The start has four keys and shares none with the target, hence four "../".
   EXPECT_STREQ(TarnGetXrefPath("/rmtDb/#/", "/db/connection/#/rmtDb/", buf), "../../../../rmtDb/#/");
   // Without a base the path comes back unchanged; without a path there is no result.
   EXPECT_STREQ(TarnGetRelPath("/a/", NULL, buf), "/a/");
   EXPECT_EQ(TarnGetRelPath(NULL, "/a/", buf), nullptr);
}


TEST(TarnPath, SchemaAndPrefix)
{
   // The text after "#" or "##" is dropped up to the next "/", even when the mark sits inside a
   // key, as in "/a#b/c/". No closing "/" is added.
   static const struct {
      const char *path;
      const char *schema;
   } schemas[] = {
      { "/vm/#1a/dev/##3/x/", "/vm/#/dev/##/x/" },
      { "/vm/cfg/", "/vm/cfg/" },
      { "/vm/##2_1f/a/", "/vm/##/a/" },
      { "/vm/#3", "/vm/#" },
      { "/a#b/c/", "/a#/c/" },
   };
   char buf[TARN_PATH_SIZE];
   for (const auto &c : schemas) {
      ASSERT_EQ(TarnUtil_GetSchemaPath(c.path, buf), 0) << c.path;
      EXPECT_STREQ(buf, c.schema) << c.path;
   }
   const char *noHash = "/vm/cfg/";
   // Compares addresses: with no "#" the input pointer itself is returned, so callers must use the
   // return value and not the buffer they passed.
   EXPECT_EQ(TarnGetSchemaPath(noHash, buf), noHash);
   /* Longer than a path may be, yet its schema form fits; also in place. */
   std::string longIndex = "/vm/#" + std::string(300, 'f') + "/x/";
   ASSERT_NE(TarnGetSchemaPath(longIndex.c_str(), buf), nullptr);
   EXPECT_STREQ(buf, "/vm/#/x/");
   ASSERT_EQ(TarnGetSchemaPath(&longIndex[0], &longIndex[0]), longIndex.c_str());
   // Compared through c_str(), because the std::string still has its old size of 308 and only the
   // new terminator marks the end.
   EXPECT_STREQ(longIndex.c_str(), "/vm/#/x/");
   /* A schema form over the limit, before or after the first index, is none. */
   for (std::string over : { "/" + std::string(253, 'a') + "#1/", "/#1/" + std::string(251, 'a'),
                             "/##1/" + std::string(250, 'a') }) {
      // The schema forms of the last two are "/#/" plus 251 and "/##/" plus 250 characters, both
      // 254 and so one too long.
      EXPECT_EQ(TarnGetSchemaPath(over.c_str(), buf), nullptr) << over.size();
   }
   std::string exact = "/##1/" + std::string(249, 'a');   /* "/##/" and 249: 253 */
   // The input has 254 characters, yet it is accepted because the limit applies to the result.
   ASSERT_NE(TarnGetSchemaPath(exact.c_str(), buf), nullptr);
   EXPECT_EQ(strlen(buf), (size_t)TARN_PATH_MAX_LEN);

   // b is a schema pattern whose "#" or "##" stands for an actual index, and the result is the
   // matching text of a. "/vm/#/" does not match "/vm/3/", since the mark itself must be present.
   static const Case2 prefixes[] = {
      { "/vm/#3/dev/#1/x/", "/vm/#/dev/", "/vm/#3/dev/" },
      { "/vm/#3/cfg/", "/vm/#/dev/", FAIL },
      { "/vm/#3/cfg/", "/vm/", "/vm/" },
      { "/vm/##a_3/x/", "/vm/##/", "/vm/##a_3/" },
      { "/vm/3/", "/vm/#/", FAIL },
      { "/vm/ab/", "/vm/abc/", FAIL },
      { "/vm/#3", "/vm/#/dev/", "/vm/#3" },   /* path ends first: all of it */
   };
   // A mismatch reports TARN_E_INVALID_ARG, unlike an overlong path, which gives
   // TARN_E_INVALID_PATH.
   Check(TarnUtil_GetPrefixPath, prefixes, ARRAYSIZE(prefixes), TARN_E_INVALID_ARG, "GetPrefixPath");
}


TEST(TarnPath, KeysAndParents)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   // The parent keeps its closing "/" and the key loses it, so parent followed by key gives the
   // path without its final "/".
   static const struct {
      const char *path;
      const char *parent;
      const char *key;
   } splits[] = {
      { "/a/b/", "/a/", "b" },
      { "/a/", "/", "a" },
      { "a/b/", "a/", "b" },
      { "x", "", "x" },
      { "/vm/#3/", "/vm/", "#3" },
   };
   for (const auto &c : splits) {
      ASSERT_TRUE(TarnSplitPath(c.path, parent, key)) << c.path;
      EXPECT_STREQ(parent, c.parent) << c.path;
      EXPECT_STREQ(key, c.key) << c.path;
   }
   // The root and the empty path have no last key to split off.
   EXPECT_FALSE(TarnSplitPath("/", parent, key));
   EXPECT_FALSE(TarnSplitPath("", parent, key));
   EXPECT_FALSE(TarnSplitPath(NULL, parent, key));

   EXPECT_EQ(TarnUtil_GetParentPath("/", parent), TARN_E_INVALID_PATH);
   EXPECT_EQ(TarnUtil_GetParentPath("", parent), TARN_E_INVALID_PATH);
   ASSERT_EQ(TarnUtil_GetParentPath("/a/b", parent), 0);
   EXPECT_STREQ(parent, "/a/");
   ASSERT_EQ(TarnUtil_GetTupleKey("/vm/#3/", key), 0);
   EXPECT_STREQ(key, "#3");
   EXPECT_EQ(TarnUtil_GetTupleKey("/", key), TARN_E_INVALID_PATH);

   /* The output may be the input buffer itself. */
   strcpy(parent, "/a/b/c/");
   ASSERT_EQ(TarnUtil_GetParentPath(parent, parent), 0);
   EXPECT_STREQ(parent, "/a/b/");
   // The base is also the output: from "/a/b/", "../x" climbs to "/a/" and appends "x/".
   ASSERT_EQ(TarnUtil_GetAbsPath(parent, "../x", parent), 0);
   EXPECT_STREQ(parent, "/a/x/");
}


TEST(TarnPath, Predicates)
{
   // The two index columns look at the last key only. A static path has no key starting with "#",
   // and an instance path has no bare "#" or "##", so a path without array keys is both and
   // "/vm/#/" is neither.
   static const struct {
      const char *path;
      bool arrayIndex, localIndex, isStatic, isInstance;
   } cases[] = {
      { "/vm/#3/", true, false, false, true },
      { "/vm/##3/", true, true, false, true },
      { "/vm/##2_a/", true, true, false, true },
      { "#3", true, false, false, true },
      { "/vm/x/", false, false, true, true },
      { "/vm/#/", true, false, false, false },
      { "/vm/##/x/", false, false, false, false },
      { "/vm/a#b/", false, false, true, true },
      { "", false, false, true, true },
   };
   for (const auto &c : cases) {
      // The !! folds any nonzero answer to true before it meets the table's bool.
      EXPECT_EQ(!!TarnUtil_IsPathArrayIndex(c.path), c.arrayIndex) << c.path;
      EXPECT_EQ(!!TarnUtil_IsPathLocalArrayIndex(c.path), c.localIndex) << c.path;
      EXPECT_EQ(!!TarnIsStaticPath(c.path), c.isStatic) << c.path;
      EXPECT_EQ(!!TarnIsInstancePath(c.path), c.isInstance) << c.path;
   }

   // A prefix must end where a key ends, which is why "/a/bc/" is not below "/a/b/".
   static const struct {
      const char *prefix, *str;
      bool want;
   } prefixes[] = {
      { "/a/b/", "/a/b/c/", true },
      { "/a/b/", "/a/b/", true },
      { "/a/b/", "/a/b", true },      /* the prefix's node without its "/" */
      { "/a/b/", "/a/bc/", false },
      { "/a/b/", "/a/", false },
      { "/a/b/", "/a/c/", false },
   };
   for (const auto &c : prefixes) {
      EXPECT_EQ(!!TarnIsPrefix(c.prefix, c.str), c.want) << c.prefix << " " << c.str;
   }
   EXPECT_FALSE(TarnIsPrefix(NULL, "/a/"));
   EXPECT_FALSE(TarnIsPrefix("/a/", NULL));

   EXPECT_FALSE(TarnIsSuffix("/#/", "/vm/x/"));
   EXPECT_TRUE(TarnIsSuffix("/#/", "/vm/#/"));
   // The suffix is longer than the string, so no tail of that length exists to compare.
   EXPECT_FALSE(TarnIsSuffix("/##/", "/"));
   // A missing final "/" does not make two paths differ.
   EXPECT_TRUE(TarnIsPathEqual("/a/b/", "/a/b"));
   EXPECT_FALSE(TarnIsPathEqual("/a/x", "/a/y"));

   // The result points just behind the "##" that opens a key; the "##" at the end of "x##" does
   // not count.
   EXPECT_STREQ(TarnUtilFindLocalArrayPos("/vm/##3/x/"), "3/x/");
   EXPECT_EQ(TarnUtilFindLocalArrayPos("/vm/#3/x##/"), nullptr);

   char buf[TARN_PATH_SIZE];
   // "0" follows "/" in ASCII, so "/a0" sorts after every path that starts with "/a/" and can
   // serve as an upper bound.
   EXPECT_STREQ(TarnGetPathOmega("/a/", buf), "/a0");
   EXPECT_STREQ(TarnGetBasePath("/base/", "/sub/", "/sub/x/y/", buf), "/base/x/y/");
   // Both relative paths are taken from the third argument: "../" gives "/vm/#1/sub/" and
   // "../../base/" gives "/vm/#1/base/", and the remaining "x/" moves from one to the other.
   EXPECT_STREQ(TarnGetBasePath("../../base/", "../", "/vm/#1/sub/x/", buf), "/vm/#1/base/x/");
}


/* A result of exactly 253 characters is accepted, one of 254 refused. */
TEST(TarnPath, LengthLimit)
{
   std::string root = "/" + std::string(249, 'a') + "/";   /* 251 characters */
   TarnRet ret;
   // The added "/" counts: 251 + "b/" is 253, while "bc/" makes 254.
   EXPECT_EQ(RunOp(TarnUtil_GetAbsPath, root.c_str(), "b", TARN_E_INVALID_PATH).size(), 253u);
   EXPECT_EQ(RunOp(TarnUtil_GetAbsPath, root.c_str(), "bc", TARN_E_INVALID_PATH, &ret), FAIL);
   EXPECT_EQ(ret, TARN_E_INVALID_PATH);

   std::string abs253 = "/" + std::string(251, 'x') + "/";
   std::string abs254 = "/" + std::string(252, 'x') + "/";
   EXPECT_EQ(RunOp(TarnUtil_GetAbsPath, "/", abs253.c_str(), TARN_E_INVALID_PATH), abs253);
   EXPECT_EQ(RunOp(TarnUtil_GetAbsPath, "/", abs254.c_str(), TARN_E_INVALID_PATH), FAIL);
   std::string noSlash = "/" + std::string(252, 'x');   /* 253, the "/" would make 254 */
   EXPECT_EQ(RunOp(TarnUtil_GetAbsPath, "/", noSlash.c_str(), TARN_E_INVALID_PATH), FAIL);

   /* Many "../" steps can make a relative path longer than either input. */
   std::string deep = "/" + Repeat("a/", 90);
   // 90 "../" and "b/" need 272 characters, though the start path has only 181.
   EXPECT_EQ(RunOp(TarnUtil_GetRelPath, "/b/", deep.c_str(), TARN_E_INVALID_PATH), FAIL);
   std::string deep80 = "/" + Repeat("a/", 80);   /* 80 "../" + "b/" = 242 */
   EXPECT_EQ(RunOp(TarnUtil_GetRelPath, "/b/", deep80.c_str(), TARN_E_INVALID_PATH),
             Repeat("../", 80) + "b/");

   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(TarnUtil_GetSchemaPath(abs254.c_str(), buf), TARN_E_INVALID_PATH);
   std::string hashes = "/" + Repeat("#1/", 84);   /* 253 */
   ASSERT_EQ(TarnUtil_GetSchemaPath(hashes.c_str(), buf), 0);
   EXPECT_EQ(strlen(buf), 1 + 2 * 84u);
   // The input's own length is checked here: the prefix "/" would easily fit.
   EXPECT_EQ(TarnUtil_GetPrefixPath(abs254.c_str(), "/", buf), TARN_E_INVALID_PATH);
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   EXPECT_FALSE(TarnSplitPath(abs254.c_str(), parent, key));
}


/*
 * The fuzz body over seeded mutations of typical paths: long keys, "..",
 * array keys, missing and doubled "/", bytes above 127.
 */
#include <random>

#include "tarn/tests/pathFuzzBody.h"

TEST(TarnPath, SeededMutations)
{
   static const char *const seeds[] = {
      "/vm/#1a/dev/##3/x/", "../../c", "/a/b/", "##2_1f", "/", "", "..", "/db/connection/#1/rmtDb/",
      "aGVsbG8gd29ybGQ=",
   };
   // The terminator is part of sizeof, so the picks below use sizeof minus one and never insert a
   // zero byte.
   static const char alphabet[] = "/#._a0\xc3 =";
   // The fixed seed makes a given build repeat the same inputs, so a failure can be reproduced.
   std::mt19937 rng(1234);
   for (int iter = 0; iter < 20000; iter++) {
      std::string a = seeds[rng() % ARRAYSIZE(seeds)];
      std::string b = seeds[rng() % ARRAYSIZE(seeds)];
      for (int m = rng() % 6; m > 0; m--) {
         std::string &s = rng() % 2 ? a : b;
         switch (rng() % 4) {
         case 0:
            s.insert(s.empty() ? 0 : rng() % s.size(), 1, alphabet[rng() % (sizeof alphabet - 1)]);
            break;
         case 1:
            if (!s.empty()) {
               s.erase(rng() % s.size(), 1);
            }
            break;
         case 2:
            s += std::string(rng() % 130, "ab/#"[rng() % 4]);   /* near and past the limit */
            break;
         default:
            // Doubling soon passes the limit: a seed of 24 characters reaches 384 after four
            // rounds.
            s = s + s;
            break;
         }
      }
      // Neither half holds a zero byte, so the first one in the input is the separator; size()
      // carries the length past it.
      std::string input = a + '\0' + b;
      TarnPathFuzzOne((const uint8_t *)input.data(), input.size());
   }
}
