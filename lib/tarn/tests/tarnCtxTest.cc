/*
 * Contexts and values: defaults, type checks, buffer sizes, unknown paths,
 * integer ranges, byte strings, array indices, cross references, one-of
 * branches, parameters, the current path, navigation, traversal and subtree
 * reads.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn/tarnCtxInt.h"
#include "tarnCtxFixture.h"

using tarnctxtest::CtxFixture;

namespace {

// The path the policy below refuses. Its callbacks are lambdas without captures, as they must be
// to convert to plain function pointers, so the path reaches them through this variable. Just the
// pointer is kept: the string must outlive each check, which the literals passed in these tests
// do.
const char *gEveMayNotRead = NULL;

/* A policy by which the user "eve" may not read path, and anything else goes. */
ITarnSecPolicy *
EveMayNotRead(const char *path)
{
   // Static, so the pointer returned stays valid after the function ends. Callers share this one
   // object, and a later call changes the refused path for whoever still uses it.
   static ITarnSecPolicy policy = {
      [](ITarnSecPolicy *) {}, [](ITarnSecPolicy *) {}, [](ITarnSecPolicy *, Bool) {},
      [](ITarnSecPolicy *, const char *user, const char *p, TarnAction action, const char *,
         TarnSecId *, TarnSecId *) -> TarnRet {
         // user is tested for NULL before strcmp, and a context without a user falls through to
         // TARN_S_OK. The path must match exactly: with "/sel/" refused, a check of "/sel/y/"
         // still passes, and so does any action on "/sel/" other than TARN_ACTION_GET.
         return user != NULL && strcmp(user, "eve") == 0 && strcmp(p, gEveMayNotRead) == 0 &&
                      action == TARN_ACTION_GET
                   ? TARN_E_PERMISSION
                   : TARN_S_OK;
      },
      NULL,
   };
   // Assigned on every call, since the static initializer above runs once and could not take a
   // second test's path.
   gEveMayNotRead = path;
   return &policy;
}

}  // namespace

TEST_F(CtxFixture, UnsetTypedNodeReadsDefault)
{
   // The return code tells a default from a stored value: Tarn_Get hands out "0" with TARN_S_FALSE
   // while the node is unset, and TARN_S_OK once it is set.
   TarnRet ret;
   EXPECT_EQ(Get("/a/i/", &ret), "0");
   EXPECT_EQ(ret, TARN_S_FALSE);
   // Starts at 7 so that reading 0 proves the call wrote the default. Tarn_GetInt reports
   // TARN_S_OK for a default too, so a caller who must know whether the node is set has to ask
   // Tarn_IsSet.
   int32_t v = 7;
   EXPECT_EQ(Tarn_GetInt(ctx, "/a/i/", &v), TARN_S_OK);
   EXPECT_EQ(v, 0);
   EXPECT_EQ(Tarn_IsSet(ctx, "/a/i/"), TARN_S_FALSE);

   ASSERT_EQ(Tarn_SetInt(ctx, "/a/i/", 42), TARN_S_OK);
   EXPECT_EQ(Get("/a/i/", &ret), "42");
   EXPECT_EQ(ret, TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/a/i/"), TARN_S_OK);

   /* Empty values are stored as none and read back empty. */
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", ""), TARN_S_OK);
   // A stored empty string is still a set value, hence TARN_S_OK here and not the TARN_S_FALSE of
   // an unset node.
   EXPECT_EQ(Get("/a/s/", &ret), "");
   EXPECT_EQ(ret, TARN_S_OK);
   // A non-null marker that is not to be dereferenced or freed. Finding nullptr afterwards shows
   // that the call overwrote it, and that an empty value comes back as NULL with a success code,
   // so callers must check the pointer before using it.
   char *alloc = (char *)1;
   EXPECT_EQ(Tarn_AllocGet(ctx, NULL, "/a/s/", &alloc), TARN_S_OK);
   EXPECT_EQ(alloc, nullptr);
}


TEST_F(CtxFixture, TypeChecksAndErrors)
{
   // The rows run in order on one context, so accepted values stay stored for later rows. BOOL
   // takes "1" but not "true"; 99999999999999999999 exceeds the int64_t maximum
   // 9223372036854775807, while -9223372036854775808 is exactly the minimum; "/a/" has type NONE
   // and holds no value; "../a/s/" climbs above the root, because the current path is "/".
   struct {
      const char *path;
      const char *value;
      TarnRet expected;
   } cases[] = {
      { "/a/b/", "true", TARN_E_TYPE_MISMATCH },
      { "/a/b/", "1", TARN_S_OK },
      { "/a/i/", "abc", TARN_E_TYPE_MISMATCH },
      { "/a/i/", "", TARN_E_TYPE_MISMATCH },
      { "/a/i/", "99999999999999999999", TARN_E_TYPE_MISMATCH },
      { "/a/i/", "-9223372036854775808", TARN_S_OK },
      { "/a/e/", "z", TARN_E_TYPE_MISMATCH },
      { "/a/e/", "y", TARN_S_OK },
      { "/a/bin/", "not*base64", TARN_E_TYPE_MISMATCH },
      { "/a/", "v", TARN_E_TYPE_MISMATCH },
      { "/nope/", "v", TARN_E_NOT_FOUND },
      { "../a/s/", "v", TARN_E_INVALID_PATH },
      { "/sel/", "q", TARN_E_TYPE_MISMATCH },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Tarn_Set(ctx, c.path, c.value), c.expected) << c.path << " = " << c.value;
   }
   // Neither the accepted nor the refused sets above may leave a transaction open on the context.
   EXPECT_EQ(Tarn_InTransaction(ctx), TARN_S_FALSE);

   char buf[8];
   EXPECT_EQ(Tarn_Get(ctx, "/nope/", buf, sizeof buf), TARN_E_NOT_FOUND);
   EXPECT_EQ(Tarn_Get(ctx, "/a/s/", buf, -1), TARN_E_INVALID_ARG);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "1234567"), TARN_S_OK);
   // The size counts the terminator: seven characters need exactly 8 bytes, and 7 is refused below
   // instead of cutting the text short.
   EXPECT_EQ(Tarn_Get(ctx, "/a/s/", buf, 8), TARN_S_OK);
   EXPECT_STREQ(buf, "1234567");
   // Fills the buffer with a marker. A size of 0 succeeds without writing, so the first byte must
   // still be 'q' afterwards; there is no terminator now, which is why one byte is compared and
   // not a string.
   memset(buf, 'q', sizeof buf);
   EXPECT_EQ(Tarn_Get(ctx, "/a/s/", buf, 7), TARN_E_BUFFER_TOO_SMALL);
   EXPECT_EQ(Tarn_Get(ctx, "/a/s/", buf, 0), TARN_S_OK);
   EXPECT_EQ(buf[0], 'q');

   int32_t v;
   // The conversion goes by the stored text and not by the declared type: the STR node reads as a
   // number while it holds "1234567" and is a mismatch once it holds "word".
   EXPECT_EQ(Tarn_GetInt(ctx, "/a/s/", &v), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "word"), TARN_S_OK);
   EXPECT_EQ(Tarn_GetInt(ctx, "/a/s/", &v), TARN_E_TYPE_MISMATCH);
}


/* Numbers outside int32_t are refused by Tarn_GetInt instead of truncated. */
TEST_F(CtxFixture, IntegerRanges)
{
   // Both int32_t limits and their neighbours just outside. The larger rows would look plausible
   // if truncated: 4294967295 would become -1, and 1LL << 40 would become 0.
   struct {
      int64_t stored;
      TarnRet expected;
   } cases[] = {
      { 2147483647LL, TARN_S_OK },
      { -2147483648LL, TARN_S_OK },
      { 2147483648LL, TARN_E_TYPE_MISMATCH },
      { 4294967295LL, TARN_E_TYPE_MISMATCH },
      { -2147483649LL, TARN_E_TYPE_MISMATCH },
      { 1LL << 40, TARN_E_TYPE_MISMATCH },
   };
   for (const auto &c : cases) {
      ASSERT_EQ(Tarn_SetInt64(ctx, "/a/i/", c.stored), TARN_S_OK);
      int32_t v = 0;
      EXPECT_EQ(Tarn_GetInt(ctx, "/a/i/", &v), c.expected) << c.stored;
      if (c.expected == TARN_S_OK) {
         EXPECT_EQ(v, c.stored);
      }
      int64_t w;
      // The 64-bit read must succeed in every row, which shows that a refusal above comes from the
      // narrow type and not from what was stored.
      EXPECT_EQ(Tarn_GetInt64(ctx, "/a/i/", &w), TARN_S_OK);
      EXPECT_EQ(w, c.stored);
   }
   Bool b = FALSE;
   ASSERT_EQ(Tarn_SetBool(ctx, "/a/b/", TRUE), TARN_S_OK);
   EXPECT_EQ(Tarn_GetBool(ctx, "/a/b/", &b), TARN_S_OK);
   EXPECT_TRUE(b);
   // Set to the opposite of the expected answer, so that FALSE proves the call wrote it. The node
   // already holds TRUE at this point.
   Bool modified = TRUE;
   EXPECT_EQ(Tarn_SetBoolIfModified(ctx, "/a/b/", TRUE, &modified), TARN_S_OK);
   EXPECT_FALSE(modified);
   // The last row of the table left 1LL << 40 in this node, so 5 is a real change.
   EXPECT_EQ(Tarn_SetIntIfModified(ctx, "/a/i/", 5, &modified), TARN_S_OK);
   EXPECT_TRUE(modified);
}


/*
 * The integer scan reads a text as strtoll with overflow refused does,
 * short plain decimals (taken without strtoll) and anything else alike.
 */
TEST(TarnIntegerScan, ReadsAsStrtollWithOverflowRefused)
{
   // The texts sit around the edges of both ways of scanning: 18 and 19 digits, the int64_t limits
   // and one beyond each, leading space and plus sign, and trailing text. Strtoll in base 10 stops
   // at the first character it can't use, so "5x" gives 5, "0x10" gives 0 and "1e3" gives 1, all
   // counted as success.
   for (const char *text : { "0", "-0", "7", "-7", "007", "123456789012345678", "-123456789012345678",
                             "1234567890123456789", "9223372036854775807", "-9223372036854775808",
                             "9223372036854775808", "-9223372036854775809", "99999999999999999999",
                             " 5", "+5", "5 ", "5x", "x5", "", "-", "--5", "0x10", "1e3" }) {
      // Strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
      // earlier text would make the next good one look refused.
      errno = 0;
      char *end;
      long long want = strtoll(text, &end, 10);
      // No digits leaves end at the start of the text, as for "", "-" or "x5". Overflow does
      // consume digits and returns the nearest limit, so it shows in errno alone.
      bool wantOk = end != text && errno != ERANGE;
      int64_t got = 12345;
      EXPECT_EQ(TarnScanInt64(text, &got) != FALSE, wantOk) << text;
      // With a null result pointer the scan just answers whether the text is a number, and must
      // give the same verdict.
      EXPECT_EQ(TarnScanInt64(text, nullptr) != FALSE, wantOk) << text;
      // On failure the content of got is not compared, so callers should not rely on it.
      if (wantOk) {
         EXPECT_EQ(got, want) << text;
      }
   }
}


TEST_F(CtxFixture, BinaryValues)
{
   // The leading zero byte and the values above 127 would be lost or changed if the data were
   // handled as a C string anywhere on the way.
   const uint8_t data[] = { 0, 1, 2, 250, 251, 252, 253 };
   ASSERT_EQ(Tarn_SetBinary(ctx, "/a/bin/", data, sizeof data), TARN_S_OK);
   uint8_t out[16];
   // len goes in as the capacity and comes out as the size needed: 3 is too small and becomes 7,
   // so a caller can allocate and try again.
   size_t len = 3;
   EXPECT_EQ(Tarn_GetBinary(ctx, "/a/bin/", out, &len), TARN_E_BUFFER_TOO_SMALL);
   EXPECT_EQ(len, sizeof data);
   // Must be set again before each call, because the previous one overwrote it with the data's
   // size.
   len = sizeof out;
   ASSERT_EQ(Tarn_GetBinary(ctx, "/a/bin/", out, &len), TARN_S_OK);
   ASSERT_EQ(len, sizeof data);
   EXPECT_EQ(memcmp(out, data, len), 0);

   /* Text that is not Base64 (a peer may send anything to a STR node). */
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "@@@@"), TARN_S_OK);
   len = sizeof out;
   EXPECT_EQ(Tarn_GetBinary(ctx, "/a/s/", out, &len), TARN_E_TYPE_MISMATCH);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/s/"), TARN_S_OK);
   len = sizeof out;
   // An unset node is not an error: TARN_S_FALSE with a length of 0, in contrast to the mismatch
   // for text that can't be decoded.
   EXPECT_EQ(Tarn_GetBinary(ctx, "/a/s/", out, &len), TARN_S_FALSE);
   EXPECT_EQ(len, 0u);
}


TEST_F(CtxFixture, ArrayIndicesComeFromTheDatabaseCounter)
{
   char idx[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_NewArrayIndex(ctx, "/arr/#/", idx), TARN_S_OK);
   EXPECT_STREQ(idx, "/arr/#1/");
   /* Elements copied in with explicit keys are skipped. */
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#2/name/", "two"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/name/", "three"), TARN_S_OK);
   TarnCtx *other;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), TARN_S_OK);
   ASSERT_EQ(Tarn_SetCurrentPath(other, "/arr/"), TARN_S_OK);
   // 1 is used up and 2 and 3 exist already, so the counter moves on to 4 although another context
   // asks. The result has the form of the request: the relative "#" yields "#4/" and not an
   // absolute path.
   ASSERT_EQ(Tarn_NewArrayIndex(other, "#", idx), TARN_S_OK);
   EXPECT_STREQ(idx, "#4/");
   // A different array continues the same count, so the number is 5 and not 1.
   ASSERT_EQ(Tarn_NewArrayIndex(ctx, "/loc/##/", idx), TARN_S_OK);
   EXPECT_STREQ(idx, "/loc/##5/");
   // Twenty more after 5 reach 25, and the index is written in hexadecimal: 25 is 0x19, hence
   // "#19" below.
   for (int i = 0; i < 20; i++) {
      ASSERT_EQ(Tarn_NewArrayIndex(ctx, "/arr/#/", idx), TARN_S_OK);
   }
   EXPECT_STREQ(idx, "/arr/#19/");
   // The path has to end in an array key; the array's parent is refused.
   EXPECT_EQ(Tarn_NewArrayIndex(ctx, "/arr/", idx), TARN_E_INVALID_PATH);
   Tarn_FreeCtx(other);
}


TEST_F(CtxFixture, CrossReferences)
{
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#7/name/", "seven"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#7/"), TARN_S_OK);
   /* The node itself reads as the absolute target; paths below follow it. */
   EXPECT_EQ(Get("/a/x/"), "/arr/#7/");
   EXPECT_EQ(Get("/a/x/name/"), "seven");
   // Writes go through the reference as reads do: the value lands in the target element and is
   // then read at its own path.
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/n/", "5"), TARN_S_OK);
   EXPECT_EQ(Get("/arr/#7/n/"), "5");
   char abs[TARN_PATH_SIZE];
   // The reference is replaced by its target, and the missing final slash is added.
   ASSERT_EQ(Tarn_GetAbsPath(ctx, "/a/x/name", abs), TARN_S_OK);
   EXPECT_STREQ(abs, "/arr/#7/name/");
   // A target has to fit the schema path declared for the reference, "/arr/#/". "/a/s/" exists in
   // the schema but is not an element of that array.
   EXPECT_EQ(Tarn_Set(ctx, "/a/x/", "/a/s/"), TARN_E_TYPE_MISMATCH);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/x/"), TARN_S_OK);
   TarnRet ret;
   // Without a target there is nowhere to continue, so a path below the reference is an error and
   // not a default.
   Get("/a/x/name/", &ret);
   EXPECT_EQ(ret, TARN_E_NULL_XREF);
}


/*
 * The batch resolves each path as Tarn_GetAbsPath does, whether it lies in
 * a subtree without references (more of them than it remembers), beside a
 * reference, through one (its target stored or the schema's), at one, or
 * outside the current path, and below a current path with more references
 * inside than it keeps.
 */
TEST_F(CtxFixture, AbsPathsInOneCallResolveAsEachAlone)
{
   // Five subtrees without references, visited below in turn with b1 and b2 coming round again, so
   // that a remembered subtree and one that may have been dropped are both asked for twice.
   for (const char *top : { "/b1/", "/b2/", "/b3/", "/b4/", "/b5/" }) {
      tarnctxtest::Decl(db, top, TARN_TYPE_NONE);
      tarnctxtest::Decl(db, (std::string(top) + "v/").c_str(), TARN_TYPE_STR);
   }
   tarnctxtest::Decl(db, "/d/", TARN_TYPE_NONE);
   tarnctxtest::Decl(db, "/d/#/", TARN_TYPE_NONE);
   // This reference has an absolute target, and alias below has one relative to itself, "../s/".
   // No statement here sets alias, so resolving through it depends on what the schema declares.
   tarnctxtest::Decl(db, "/d/#/ref/", TARN_TYPE_XREF, NULL, "/arr/#/");
   tarnctxtest::Decl(db, "/d/#/s/", TARN_TYPE_STR);
   tarnctxtest::Decl(db, "/d/#/alias/", TARN_TYPE_XREF, NULL, "../s/");
   tarnctxtest::Decl(db, "/m/", TARN_TYPE_NONE);
   tarnctxtest::Decl(db, "/m/v/", TARN_TYPE_STR);
   for (int i = 0; i < 40; i++) {
      std::string ref = "/m/r" + std::to_string(i) + "/";
      tarnctxtest::Decl(db, ref.c_str(), TARN_TYPE_XREF, NULL, "/arr/#/");
   }
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#7/name/", "seven"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#7/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/d/#1/ref/", "/arr/#7/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/m/r3/", "/arr/#7/"), TARN_S_OK);
   // Apart from "/a/x/name/" these are relative and mean something else under each current path:
   // from "/d/", "b1/v/" lies in "/d/b1/", which is not declared. Tarn_GetAbsPath must still
   // succeed for each, so resolving does not require a path to exist in the schema.
   const std::vector<const char *> paths = {
      "b1/v/", "a/x/name/", "b2/v", "arr/#7/n/", "b3/v/", "b4/v/", "a/s/", "b5/v/", "b1/v/",
      "d/#1/ref/n/", "d/#1/s/", "/a/x/name/", "loc/##2/cmd/", "b2/v/", "a/x/", "sel/x/v/",
      "d/#2/alias/", "m/r3/name/",
   };
   struct Case {
      const char *current;
      std::vector<const char *> extra;
   } cases[] = {
      { "/", {} },
      { "/d/", { "#1/ref/name/", "#1/s/", "../a/x/name/", "../b3/v/", "#1/alias/" } },
      { "/d/#1/", { "ref/name/", "s/", "../../b4/v/", "ref/", "alias/", "alias" } },
      { "/m/", { "v/", "r3/name/", "r3/", "r39/", "v/", "../a/x/" } },
   };
   // stopAt is the number of paths after which the callback fails; SIZE_MAX is never reached and
   // lets the batch run to its end.
   struct Seen {
      std::vector<std::string> abs;
      size_t stopAt;
   };
   for (const Case &c : cases) {
      ASSERT_EQ(Tarn_SetCurrentPath(ctx, c.current), TARN_S_OK);
      std::vector<const char *> all = paths;
      all.insert(all.end(), c.extra.begin(), c.extra.end());
      Seen seen{ {}, SIZE_MAX };
      auto fn = [](void *data, size_t i, const char *abs) -> TarnRet {
         Seen &s = *static_cast<Seen *>(data);
         // Each index must equal the count of paths received so far, so results arrive in input
         // order with no gap and no repeat.
         EXPECT_EQ(i, s.abs.size());
         s.abs.emplace_back(abs);
         // The path is stored before the failure is returned: with stopAt 3 the call for index 2
         // fails, and three paths have been seen.
         return i + 1 == s.stopAt ? TARN_E_NO_MEMORY : TARN_S_OK;
      };
      ASSERT_EQ(Tarn_GetAbsPaths(ctx, all.data(), all.size(), fn, &seen), TARN_S_OK);
      ASSERT_EQ(seen.abs.size(), all.size());
      // The single call is the reference for every entry, made under the same current path as the
      // batch.
      for (size_t i = 0; i < all.size(); i++) {
         char one[TARN_PATH_SIZE];
         ASSERT_EQ(Tarn_GetAbsPath(ctx, all[i], one), TARN_S_OK) << all[i];
         EXPECT_EQ(seen.abs[i], one) << c.current << " " << all[i];
      }
      /* fn's failure ends the batch with it. */
      seen = Seen{ {}, 3 };
      EXPECT_EQ(Tarn_GetAbsPaths(ctx, all.data(), all.size(), fn, &seen), TARN_E_NO_MEMORY);
      EXPECT_EQ(seen.abs.size(), 3u);
   }
   EXPECT_EQ(Get("/d/#1/ref/name/"), "seven");

   /* A path's error ends it: those before it were handed over. */
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/x/"), TARN_S_OK);
   // With "/a/x/" unset the second path can't be resolved. The first has already been delivered by
   // then and the third is not reached, so a caller must expect partial results along with an
   // error.
   const char *failing[] = { "b1/v/", "a/x/name/", "b2/v/" };
   Seen seen{ {}, 0 };
   EXPECT_EQ(Tarn_GetAbsPaths(ctx, failing, 3, [](void *data, size_t, const char *abs) -> TarnRet {
                static_cast<Seen *>(data)->abs.emplace_back(abs);
                return TARN_S_OK;
             }, &seen), TARN_E_NULL_XREF);
   EXPECT_EQ(seen.abs, std::vector<std::string>{ "/b1/v/" });
}


TEST_F(CtxFixture, OneofBranches)
{
   // The node has no default, so until a selector is stored neither branch accepts a value.
   EXPECT_EQ(Tarn_Set(ctx, "/sel/y/w/", "w"), TARN_E_ONEOF);
   EXPECT_EQ(Tarn_Set(ctx, "/sel/x/v/", "v"), TARN_E_ONEOF);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/x/v/", "v"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "y"), TARN_S_OK);
   /* Changing the selector removed the old branch. */
   EXPECT_EQ(Tarn_IsSet(ctx, "/sel/x/v/"), TARN_S_FALSE);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/y/w/", "w"), TARN_S_OK);
   EXPECT_EQ(Get("/sel/y/w/"), "w");
   TarnRet ret;
   Get("/sel/x/v/", &ret);
   // Reading in the branch that is not selected is an error, while Tarn_IsSet above answers the
   // same path with a plain TARN_S_FALSE.
   EXPECT_EQ(ret, TARN_E_ONEOF);

   /* Traversal reports only the selected branch. */
   std::vector<std::string> seen;
   auto cb = [](TarnCtx *, const char *p, void *d) -> TarnRet {
      static_cast<std::vector<std::string> *>(d)->push_back(p);
      return TARN_S_OK;
   };
   ASSERT_EQ(Tarn_Traverse(ctx, "/sel/", cb, &seen, TARN_TRAVERSE_PREORDER), TARN_S_OK);
   EXPECT_EQ(seen, (std::vector<std::string>{ "/sel/", "/sel/y/", "/sel/y/w/" }));

   /* A user who may not read the selector is shown no branch (a peer's walk must not panic). */
   ASSERT_EQ(Tarn_SetSecPolicy(db, EveMayNotRead("/sel/")), TARN_S_OK);
   TarnCtx *eve;
   ASSERT_EQ(Tarn_AllocCtx_Secure(db, "eve", &eve), TARN_S_OK);
   // The callback appends, so the paths of the previous walk have to go first.
   seen.clear();
   // The walk itself succeeds. It reports the selector node, but as its value can't be read for
   // this user, the selected branch "/sel/y/" stays hidden although its own path is not refused.
   ASSERT_EQ(Tarn_Traverse(eve, "/sel/", cb, &seen, TARN_TRAVERSE_PREORDER), TARN_S_OK);
   EXPECT_EQ(seen, (std::vector<std::string>{ "/sel/" }));
   Tarn_FreeCtx(eve);
}


TEST_F(CtxFixture, ParametersAndCurrentPath)
{
   // Starts at 1 so that the 0 of an unset name is seen to be written.
   uintptr_t v = 1;
   EXPECT_EQ(Tarn_GetCtxParam(ctx, TARN_P_CTX_NAME, &v), TARN_S_OK);
   EXPECT_EQ(v, 0u);
   ASSERT_EQ(Tarn_SetCtxParam(ctx, TARN_P_CTX_NAME, (uintptr_t) "worker"), TARN_S_OK);
   ASSERT_EQ(Tarn_GetCtxParam(ctx, TARN_P_CTX_NAME, &v), TARN_S_OK);
   EXPECT_STREQ((const char *)v, "worker");
   // The parameter is kept as a flag: any non-zero value such as 5 is expected to read back as 1.
   ASSERT_EQ(Tarn_SetCtxParam(ctx, TARN_P_PRIV, 5), TARN_S_OK);
   ASSERT_EQ(Tarn_GetCtxParam(ctx, TARN_P_PRIV, &v), TARN_S_OK);
   EXPECT_EQ(v, 1u);
   EXPECT_EQ(Tarn_SetCtxParam(ctx, (TarnCtxParam)99, 0), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_GetCtxParam(ctx, (TarnCtxParam)0, &v), TARN_E_INVALID_ARG);

   char cur[TARN_PATH_SIZE];
   // A refused path leaves the current one as it was, here still "/".
   EXPECT_EQ(Tarn_SetCurrentPath(ctx, "/nope/"), TARN_E_NOT_FOUND);
   Tarn_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(cur, "/");
   // Taken relative to "/" and completed with a slash. The element has no value yet, so the check
   // concerns the schema and not the stored data; the relative set that follows creates it.
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "arr/#2"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "name", "rel"), TARN_S_OK);
   EXPECT_EQ(Get("../#2/name/"), "rel");
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#9/name/", "n"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#9/"), TARN_S_OK);
   // The reference is followed when the path is set, and the current path becomes the target's
   // own.
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/a/x/name/"), TARN_S_OK);
   Tarn_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(cur, "/arr/#9/name/");

   TarnCtx *clone;
   ASSERT_EQ(Tarn_CloneCtx(ctx, TARN_CLONE_CURPATH | TARN_CLONE_CALLBACKS, &clone), TARN_S_OK);
   Tarn_GetCurrentPath(clone, cur);
   EXPECT_STREQ(cur, "/arr/#9/name/");
   // The clone has this flag although the clone options name just the current path and the
   // callbacks.
   EXPECT_EQ(Tarn_GetCtxParam(clone, TARN_P_PRIV, &v), TARN_S_OK);
   EXPECT_EQ(v, 1u);
   Tarn_FreeCtx(clone);

   TarnCtx *user;
   ASSERT_EQ(Tarn_AllocCtx_Secure(db, "alice", &user), TARN_S_OK);
   ASSERT_EQ(Tarn_CloneCtx(user, TARN_CLONE_USER, &clone), TARN_S_OK);
   char *name = NULL;
   // The name handed out is the caller's to free. For a context without a user the call succeeds
   // too and gives NULL, as checked below.
   ASSERT_EQ(Tarn_GetUser(clone, NULL, &name), TARN_S_OK);
   EXPECT_STREQ(name, "alice");
   free(name);
   name = NULL;
   EXPECT_EQ(Tarn_GetUser(ctx, NULL, &name), TARN_S_OK);
   EXPECT_EQ(name, nullptr);
   Tarn_FreeCtx(clone);
   Tarn_FreeCtx(user);
}


TEST_F(CtxFixture, NavigationAndTraversal)
{
   char out[TARN_PATH_SIZE];
   // For an array's parent the first child is the schema key "#" and not an element. Stepping on
   // from that key leads to the elements, and gives TARN_S_FALSE while there are none.
   EXPECT_EQ(Tarn_GetFirstChild(ctx, "/arr/", out), TARN_S_OK);
   EXPECT_STREQ(out, "/arr/#/");
   EXPECT_EQ(Tarn_GetNextSibling(ctx, "/arr/#/", out), TARN_S_FALSE);
   Bool empty = FALSE;
   EXPECT_EQ(Tarn_IsEmptyArray(ctx, "/arr/#/", &empty), TARN_S_OK);
   EXPECT_TRUE(empty);
   EXPECT_EQ(Tarn_IsEmptyArray(ctx, "/arr/", &empty), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_GetFirstChild(ctx, "/a/s/", out), TARN_S_FALSE);

   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "a"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#a/n/", "1"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#10/name/", "b"), TARN_S_OK);
   std::vector<std::string> elems;
   // The schema key is the starting point, and each result is the input of the next step.
   std::string at = "/arr/#/";
   while (Tarn_GetNextSibling(ctx, at.c_str(), out) == TARN_S_OK) {
      elems.push_back(out);
      at = out;
   }
   // Elements come in text order of their keys, not in numeric or insertion order: "#1/" precedes
   // "#10/" because '/' sorts before '0', and "#a/" comes last.
   EXPECT_EQ(elems, (std::vector<std::string>{ "/arr/#1/", "/arr/#10/", "/arr/#a/" }));
   int32_t count = 0;
   EXPECT_EQ(Tarn_GetArraySize(ctx, "/arr/#/", &count), TARN_S_OK);
   EXPECT_EQ(count, 3);
   // Outside arrays the siblings come from the schema: "/a/x/" is reported although it has no
   // value.
   EXPECT_EQ(Tarn_GetNextSibling(ctx, "/a/s/", out), TARN_S_OK);
   EXPECT_STREQ(out, "/a/x/");
   EXPECT_EQ(Tarn_GetParent(ctx, "/arr/#1/name/", out), TARN_S_OK);
   EXPECT_STREQ(out, "/arr/#1/");
   EXPECT_EQ(Tarn_GetParent(ctx, "/", out), TARN_E_INVALID_PATH);

   /* Inside a transaction: a pending element shows, an unset one does not. */
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#5/name/", "new"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/arr/#10/"), TARN_S_OK);
   elems.clear();
   at = "/arr/#/";
   while (Tarn_GetNextSibling(ctx, at.c_str(), out) == TARN_S_OK) {
      elems.push_back(out);
      at = out;
   }
   EXPECT_EQ(elems, (std::vector<std::string>{ "/arr/#1/", "/arr/#5/", "/arr/#a/" }));
   EXPECT_EQ(Tarn_IsSet(ctx, "/arr/#10/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(ctx, "/arr/#5/"), TARN_S_OK);
   // A tree copy is refused while a transaction is open, so the copies further down wait until it
   // has ended.
   EXPECT_EQ(Tarn_CopyTree(ctx, "/arr/#1/", "/arr/#2/"), TARN_E_IN_TRANSACTION);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/arr/#10/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_GetDbNodeCount(db, "/arr/", FALSE), 3);

   std::vector<std::string> pre;
   std::vector<std::string> post;
   auto cb = [](TarnCtx *, const char *p, void *d) -> TarnRet {
      static_cast<std::vector<std::string> *>(d)->push_back(p);
      return TARN_S_OK;
   };
   ASSERT_EQ(Tarn_Traverse(ctx, "/arr/", cb, &pre, TARN_TRAVERSE_PREORDER), TARN_S_OK);
   // Declared leaves of an existing element are reported even when unset, such as "/arr/#1/n/",
   // while the key "/arr/#/" itself is not.
   EXPECT_EQ(pre, (std::vector<std::string>{ "/arr/", "/arr/#1/", "/arr/#1/n/", "/arr/#1/name/",
                                             "/arr/#5/", "/arr/#5/n/", "/arr/#5/name/", "/arr/#a/",
                                             "/arr/#a/n/", "/arr/#a/name/" }));
   ASSERT_EQ(Tarn_Traverse(ctx, "/arr/#1/", cb, &post, TARN_TRAVERSE_POSTORDER), TARN_S_OK);
   EXPECT_EQ(post, (std::vector<std::string>{ "/arr/#1/n/", "/arr/#1/name/", "/arr/#1/" }));
   // A path unknown to the schema gives TARN_E_INVALID_ARG here, where Tarn_Get gives
   // TARN_E_NOT_FOUND.
   EXPECT_EQ(Tarn_Traverse(ctx, "/nope/", cb, &post, TARN_TRAVERSE_PREORDER), TARN_E_INVALID_ARG);
   auto stop = [](TarnCtx *, const char *, void *) -> TarnRet { return TARN_E_CANCELLED; };
   EXPECT_EQ(Tarn_Traverse(ctx, "/arr/", stop, NULL, TARN_TRAVERSE_PREORDER), TARN_E_CANCELLED);

   ASSERT_EQ(Tarn_CopyTree(ctx, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
   EXPECT_EQ(Get("/arr/#2/name/"), "a");
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "changed"), TARN_S_OK);
   // The second copy onto the same element must replace the value from the first.
   ASSERT_EQ(Tarn_CopyTree(ctx, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
   EXPECT_EQ(Get("/arr/#2/name/"), "changed");
}


/*
 * One commit of many sets, keys already there and new ones in runs of every
 * length, with empty values and unsets among them: each key reads what its
 * last statement left, and the new ones' blocks (taken for several sets at
 * once) hold what they should.
 */
TEST_F(CtxFixture, LongCommitMixingNewAndPresentKeys)
{
   std::vector<std::string> want(700);
   char p[64];
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   for (int i = 0; i < 700; i++) {
      // Keys stored beforehand: three in a row at each multiple of 97, which leaves runs of 94 new
      // keys such as 3 to 96, and above 300 every fifth as well, which leaves runs of at most
      // four.
      if (i % 97 < 3 || (i > 300 && i % 5 == 0)) {
         snprintf(p, sizeof p, "/arr/#%d/name/", i);
         ASSERT_EQ(Tarn_Set(ctx, p, "old"), TARN_S_OK);
         want[i] = "old";
      }
   }
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   for (int i = 0; i < 700; i++) {
      snprintf(p, sizeof p, "/arr/#%d/name/", i);
      // These keys are skipped in the second commit and keep their state: 495 still reads "old"
      // from the first, while 7 stays unset.
      if (i % 61 == 7) {
         continue;
      }
      // Every 13th value is empty; the others have between 6 and 45 characters, so neighbouring
      // values differ in size.
      std::string v = i % 13 == 0 ? "" : "value " + std::string((size_t)(i % 40), 'x');
      ASSERT_EQ(Tarn_Set(ctx, p, v.c_str()), TARN_S_OK);
      want[i] = v;
   }
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   for (int i = 0; i < 700; i++) {
      snprintf(p, sizeof p, "/arr/#%d/name/", i);
      TarnRet ret;
      // Get returns "" both for a stored empty value and for a key that was not set, so the
      // untouched entries of want fit either case.
      EXPECT_EQ(Get(p, &ret), want[i]) << p;
   }
}


/* Two paths share their schema form, as the commit's check tells it, exactly when their schema paths are equal. */
TEST(SchemaMemo, SameSchemaFormIsEqualSchemaPaths)
{
   const char *paths[] = {
      "/arr/#1/name/", "/arr/#2a/name/", "/arr/##1/name/", "/arr/##2_3/name/", "/arr/#/name/",
      "/arr/##/name/", "/arr/#1/n/", "/arr/#1/", "/arr/#12/", "/arr/#1", "/arr/#", "/arr/",
      "/a#b/c/", "/a#/c/", "/a##b/c/", "/vm/#1a/dev/##3/x/", "/vm/#2/dev/##4_1/x/",
      "/vm/#2/dev/#4/x/", "", "#", "##", "#1", "/arr/#1/name", "/arr/#1/name/x/",
   };
   for (const char *a : paths) {
      // Every ordered pair is compared, each path with itself included, so the answer must not
      // depend on which argument comes first.
      for (const char *b : paths) {
         char ba[TARN_PATH_SIZE], bb[TARN_PATH_SIZE];
         // The schema paths are copied into strings, so the comparison is of their text and not of
         // pointers.
         std::string sa = TarnGetSchemaPath(a, ba), sb = TarnGetSchemaPath(b, bb);
         EXPECT_EQ(TarnSchemaMemo::SameSchemaForm(a, b) != FALSE, sa == sb) << a << " " << b;
      }
   }
}


/* A derived array shows the base array's elements and its own, in key order. */
TEST_F(CtxFixture, DerivedArrayMergesBaseElements)
{
   ASSERT_EQ(Tarn_DeriveSchemaTree(db, "/der/", "/arr/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "base1"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/name/", "base3"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/der/#2/name/", "own2"), TARN_S_OK);
   char out[TARN_PATH_SIZE];
   std::vector<std::string> elems;
   std::string at = "/der/#/";
   while (Tarn_GetNextSibling(ctx, at.c_str(), out) == TARN_S_OK) {
      elems.push_back(out);
      at = out;
   }
   EXPECT_EQ(elems, (std::vector<std::string>{ "/der/#1/", "/der/#2/", "/der/#3/" }));
   /* An unset derived node reads the base node's value. */
   TarnRet ret;
   // A value taken from the base is reported like a default, with TARN_S_FALSE, because the
   // derived node itself is not set.
   EXPECT_EQ(Get("/der/#1/name/", &ret), "base1");
   EXPECT_EQ(ret, TARN_S_FALSE);
   EXPECT_EQ(Get("/der/#2/name/", &ret), "own2");
   EXPECT_EQ(ret, TARN_S_OK);
}



/*
 * A walk over the siblings after a path gives what Tarn_GetNextSibling
 * from each in turn gives, and the same error: plain arrays, elements with
 * many values, "##" elements, relative paths above and below the current
 * path, cross references, a derived array, schema keys and pending
 * statements.
 */
TEST_F(CtxFixture, SiblingWalkAgreesWithItsSteps)
{
   using tarnctxtest::Decl;
   Decl(db, "/big/", TARN_TYPE_NONE);
   Decl(db, "/big/#/", TARN_TYPE_NONE);
   Decl(db, "/big/#/k/", TARN_TYPE_NONE);
   Decl(db, "/big/#/k/#/", TARN_TYPE_NONE);
   Decl(db, "/big/#/k/#/v/", TARN_TYPE_STR);
   ASSERT_EQ(Tarn_DeriveSchemaTree(db, "/der/", "/arr/"), TARN_S_OK);
   // Some elements hold two values, such as "/arr/#10/" and "/loc/##3_7/", and must still be
   // reported once each.
   for (const char *p : { "/arr/#1/name/", "/arr/#10/name/", "/arr/#10/n/", "/arr/#2/n/", "/arr/#a/name/",
                          "/arr/#7/name/", "/der/#3/name/", "/loc/##3_7/cmd/", "/loc/##1_2/user/",
                          "/loc/##3_7/user/", "/big/#2/k/#1/v/" }) {
      ASSERT_EQ(Tarn_Set(ctx, p, "1"), TARN_S_OK) << p;
   }
   // Seventy values below "/big/#1/" serve two cases: a long walk of their own, and a long stretch
   // that the walk over "/big/#/" must pass to get from "#1" to "#2".
   for (int i = 0; i < 70; i++) {
      std::string p = "/big/#1/k/#" + std::to_string(i) + "/v/";
      ASSERT_EQ(Tarn_Set(ctx, p.c_str(), "x"), TARN_S_OK);
   }
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#7/"), TARN_S_OK);
   Decl(db, "/refs/", TARN_TYPE_NONE);
   // Here the array elements are themselves references, so the walk must report them under
   // "/refs/" and not their targets, as the single steps do.
   Decl(db, "/refs/#/", TARN_TYPE_XREF, NULL, "/arr/#/");
   ASSERT_EQ(Tarn_Set(ctx, "/refs/#1/", "/arr/#7/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/refs/#2/", "/arr/#1/"), TARN_S_OK);

   struct Walked {
      std::vector<std::string> paths;
      TarnRet ret;
   };
   auto steps = [&](const char *path) {
      Walked w{ {}, TARN_S_OK };
      char out[TARN_PATH_SIZE];
      std::string at = path;
      while ((w.ret = Tarn_GetNextSibling(ctx, at.c_str(), out)) == TARN_S_OK) {
         w.paths.push_back(out);
         at = out;
      }
      // The steps end with TARN_S_FALSE when there is no further sibling, where the walk returns
      // TARN_S_OK. The two are made equal here, and real errors stay as they are.
      if (w.ret == TARN_S_FALSE) {
         w.ret = TARN_S_OK;
      }
      return w;
   };
   auto walk = [&](const char *path) {
      Walked w{ {}, TARN_S_OK };
      auto add = [](void *d, const char *p) -> TarnRet {
         static_cast<std::vector<std::string> *>(d)->push_back(p);
         return TARN_S_OK;
      };
      w.ret = Tarn_ForEachNextSibling(ctx, path, add, &w.paths);
      return w;
   };
   // "/a/x/n/" follows the reference to "/arr/#7/n/", whose one sibling is name/. The last three
   // rows require no siblings, so they mainly check that both ways agree on the result, for
   // undeclared paths and for a start at an element that does not exist.
   struct Case {
      const char *current;
      const char *path;
      size_t least;   /* siblings the case must find, so that it tests something */
   } cases[] = {
      { "/", "/arr/#/", 5 },
      { "/", "/arr/#10/", 3 },
      { "/", "/big/#/", 2 },
      { "/", "/big/#1/k/#/", 70 },
      { "/", "/loc/##/", 2 },
      { "/", "/der/#/", 5 },
      { "/", "/a/x/n/", 1 },
      { "/", "/refs/#/", 2 },
      { "/", "/a/s/", 1 },
      { "/arr/", "#/", 5 },
      { "/arr/", "/arr/#1/", 4 },
      { "/big/#1/", "k/#/", 70 },
      { "/a/", "../arr/#/", 5 },
      { "/arr/#1/", "../#/", 5 },
      { "/", "/nope/#/", 0 },
      { "/", "/arr/#/name/#/", 0 },
      { "/", "/arr/#9", 0 },
   };
   auto check = [&](const char *when) {
      for (const Case &c : cases) {
         ASSERT_EQ(Tarn_SetCurrentPath(ctx, c.current), TARN_S_OK);
         Walked a = steps(c.path);
         Walked b = walk(c.path);
         EXPECT_EQ(b.paths, a.paths) << when << c.current << " " << c.path;
         EXPECT_EQ(b.ret, a.ret) << when << c.current << " " << c.path;
         EXPECT_GE(a.paths.size(), c.least) << when << c.current << " " << c.path;
      }
      ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), TARN_S_OK);
   };
   check("committed: ");
   // A fixed expectation besides the comparison, since two results that agree could both be wrong.
   EXPECT_EQ(walk("/arr/#/").paths,
             (std::vector<std::string>{ "/arr/#1/", "/arr/#10/", "/arr/#2/", "/arr/#7/", "/arr/#a/" }));

   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#5/name/", "new"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/arr/#10/"), TARN_S_OK);
   // The minimums were counted on the committed data, which the pending set and unset have
   // changed.
   for (Case &c : cases) {
      c.least = 0;
   }
   check("in a transaction: ");
   ASSERT_EQ(Tarn_EndTransaction(ctx, FALSE), TARN_S_OK);

   /* fn's negative result ends the walk and is returned. */
   std::vector<std::string> first;
   auto stop = [](void *d, const char *p) -> TarnRet {
      static_cast<std::vector<std::string> *>(d)->push_back(p);
      return TARN_E_CANCELLED;
   };
   EXPECT_EQ(Tarn_ForEachNextSibling(ctx, "/arr/#/", stop, &first), TARN_E_CANCELLED);
   EXPECT_EQ(first, (std::vector<std::string>{ "/arr/#1/" }));
   EXPECT_EQ(Tarn_ForEachNextSibling(ctx, NULL, stop, &first), TARN_E_INVALID_ARG);
}


/* One walk gives what a read of each stored node gives, and nothing from outside the subtree. */
TEST_F(CtxFixture, SubtreeReadGivesTheStoredValuesAsReadsDo)
{
   typedef std::vector<std::pair<std::string, std::string>> Values;
   auto collect = [](void *d, const char *rel, const char *value) -> TarnRet {
      static_cast<Values *>(d)->emplace_back(rel, value);
      return TARN_S_OK;
   };
   auto read = [&](TarnCtx *c, const char *path, TarnRet *ret = nullptr) {
      Values v;
      TarnRet r = Tarn_ReadSubtree(c, path, collect, &v);
      if (ret != nullptr) {
         *ret = r;
      }
      return v;
   };
   ASSERT_EQ(Tarn_DeriveSchemaTree(db, "/der/", "/arr/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "text"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "5"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#7/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#7/name/", "seven"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#7/n/", "7"), TARN_S_OK);
   // "#70" begins with the same text as "#7", so a walk bounded by that prefix without its slash
   // would take this value in.
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#70/name/", "after the subtree"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#6/name/", ""), TARN_S_OK);

   /* Unset b/ and its default are left out; the cross-reference is absolute, as a read gives it. */
   Values a = read(ctx, "/a/");
   EXPECT_EQ(a, (Values{ { "i/", "5" }, { "s/", "text" }, { "x/", "/arr/#7/" } }));
   for (const auto &v : a) {
      EXPECT_EQ(Get(("/a/" + v.first).c_str()), v.second) << v.first;
   }
   EXPECT_EQ(read(ctx, "/arr/#6/"), (Values{ { "name/", "" } }));
   /* Relative paths and cross-references lead to the subtree as for a read. */
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/arr/"), TARN_S_OK);
   // The names are relative to the subtree that was read, whatever form its path had, and come in
   // key order.
   EXPECT_EQ(read(ctx, "#7"), (Values{ { "n/", "7" }, { "name/", "seven" } }));
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), TARN_S_OK);
   // For a leaf the relative name is empty. A path below the reference follows it, while the
   // reference itself, in the next check, yields its stored target and nothing from there.
   EXPECT_EQ(read(ctx, "/a/x/name/"), (Values{ { "", "seven" } }));
   EXPECT_EQ(read(ctx, "/a/x/"), (Values{ { "", "/arr/#7/" } }));
   /* A derived node's base values are not stored below it. */
   EXPECT_EQ(read(ctx, "/der/#7/"), Values{});
   EXPECT_EQ(Get("/der/#7/name/"), "seven");

   TarnRet ret;
   read(ctx, "/nope/", &ret);
   EXPECT_LT(ret, 0);
   Values first;
   auto stop = [](void *d, const char *rel, const char *value) -> TarnRet {
      static_cast<Values *>(d)->emplace_back(rel, value);
      return TARN_E_CANCELLED;
   };
   EXPECT_EQ(Tarn_ReadSubtree(ctx, "/a/", stop, &first), TARN_E_CANCELLED);
   // b/, bin/ and e/ sort earlier but are unset, so i/ is the first value delivered and the last
   // one before the callback's error.
   EXPECT_EQ(first, (Values{ { "i/", "5" } }));
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   read(ctx, "/a/", &ret);
   // The read is refused inside a transaction rather than returning values without the pending
   // changes.
   EXPECT_EQ(ret, TARN_E_IN_TRANSACTION);
   ASSERT_EQ(Tarn_EndTransaction(ctx, FALSE), TARN_S_OK);

   /* A value its reader may not read is left out, and a read of it says why. */
   ASSERT_EQ(Tarn_SetSecPolicy(db, EveMayNotRead("/a/s/")), TARN_S_OK);
   TarnCtx *eve;
   ASSERT_EQ(Tarn_AllocCtx_Secure(db, "eve", &eve), TARN_S_OK);
   // The refused value is dropped without failing the whole read, so a caller can't tell it from
   // an unset one by the result alone.
   EXPECT_EQ(read(eve, "/a/"), (Values{ { "i/", "5" }, { "x/", "/arr/#7/" } }));
   Get(eve, "/a/s/", &ret);
   EXPECT_EQ(ret, TARN_E_PERMISSION);
   Tarn_FreeCtx(eve);
}

TEST_F(CtxFixture, CommandConnectionData)
{
   char id[TARN_PATH_SIZE];
   // In a "##" key the part before the underscore is the connection: "##3_7" has "3" and "##7" has
   // none, which is TARN_S_FALSE. A single "#" is no command key, so it is an invalid argument.
   EXPECT_EQ(Tarn_GetConnectionID("/a/##7/b/", id), TARN_S_FALSE);
   EXPECT_EQ(Tarn_GetConnectionID("/a/##3_7/b/", id), TARN_S_OK);
   EXPECT_STREQ(id, "3");
   EXPECT_EQ(Tarn_GetConnectionID("/a/#7/b/", id), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_HasConnection("/a/##3_7/"), TARN_S_OK);
   EXPECT_EQ(Tarn_HasConnection("/a/##7/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_HasConnection("/a/b/"), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_SetConnectionTag(ctx, "/loc/##7/", "t"), TARN_S_FALSE);

   /* The command's own user arrives even when its connection is gone. */
   ASSERT_EQ(Tarn_Set(ctx, "/loc/##2_4/user/", "bob"), TARN_S_OK);
   // Both fields start as non-null markers, so the NULL user below proves that the call wrote it.
   // Just cmdUser is allocated in this case and has to be freed.
   TarnAuthInfo info = { (char *)1, (char *)1 };
   EXPECT_EQ(Tarn_GetCmdAuthInfo(ctx, NULL, "/loc/##2_4/cmd/", &info), TARN_S_NOT_FOUND);
   EXPECT_EQ(info.user, nullptr);
   EXPECT_STREQ(info.cmdUser, "bob");
   free(info.cmdUser);
   TarnAuthInfo set = { (char *)"carol", NULL };
   // Reading with the connection gone gives the success code TARN_S_NOT_FOUND and what is known,
   // but storing fails with TARN_E_NOT_FOUND.
   EXPECT_EQ(Tarn_SetCmdAuthInfo(ctx, "/loc/##2_4/", &set), TARN_E_NOT_FOUND);

   // This check looks at the schema alone: element 4 does not exist yet, and the final slash may
   // be missing.
   EXPECT_EQ(Tarn_IsValidSchemaPath(ctx, "/arr/#4/name"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidSchemaPath(ctx, "/arr/#4/zzz/"), TARN_S_FALSE);
   // The key names a connection that does not exist, which makes the entity invalid. Paths that
   // name no connection are accepted below, even "/a/s/", which holds no value.
   EXPECT_EQ(Tarn_IsValidCommandEntity(ctx, "/loc/##2_4/"), TARN_S_FALSE);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#4/name/", "x"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidCommandEntity(ctx, "/arr/#4/"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidCommandEntity(ctx, "/a/s/"), TARN_S_OK);
}


namespace {

/* A pool whose allocations fail once the budget is spent. */
struct FailingPool {
   // Has to stay the first member: FailingMalloc receives a MemPool pointer and casts it back to
   // the whole struct.
   MemPool mp;
   int budget;
};

void *
FailingMalloc(MemPool *mp, size_t n)
{
   FailingPool *fp = reinterpret_cast<FailingPool *>(mp);
   // The count is tested before it is lowered, so a budget of 1 allows one allocation and refuses
   // the next. It goes on below zero, and later calls are refused as well.
   if (fp->budget-- <= 0) {
      return NULL;
   }
   return MemPoolStdHeap_Malloc(mp, n);
}

}  // namespace


/* A failed copy keeps the old user: a NULL user would be allowed everything. */
TEST(TarnCmdCnx, ReplacingTheUserNeverLeavesNone)
{
   FailingPool fp;
   ASSERT_TRUE(MemPool_InitOnStdHeap(&fp.mp));
   fp.budget = 100;
   // Replaced after the pool's initialization, which would otherwise overwrite it. The budget of
   // 100 leaves ample room for the two names set up next.
   fp.mp.Malloc = FailingMalloc;
   MemHandle cnxUser = MEMPOOL_P2H(&fp.mp, TarnAllocStr(&fp.mp, "old"));
   _TarnCtx cnxCtx;
   memset(&cnxCtx, 0, sizeof cnxCtx);
   cnxCtx.userH = MEMPOOL_P2H(&fp.mp, TarnAllocStr(&fp.mp, "old"));
   // A recognizable value: it must survive a failed replacement and be reset to 0 by a successful
   // one, so that an id belonging to the old name is not used for the new.
   cnxCtx.userSecId = 99;
   // The replacement makes two copies. Budget 0 fails the first and budget 1 the second; in the
   // latter case one copy already exists, and still neither name may have changed.
   for (int budget : { 0, 1 }) {
      fp.budget = budget;
      EXPECT_EQ(TarnReplaceUserPair(&fp.mp, &cnxUser, &cnxCtx, "new"), TARN_E_NO_MEMORY);
      EXPECT_STREQ(TarnStrFromH(&fp.mp, cnxUser), "old");
      EXPECT_STREQ(TarnStrFromH(&fp.mp, cnxCtx.userH), "old");
      EXPECT_EQ(cnxCtx.userSecId, 99u);
   }
   // Exactly enough for the two copies, so a third allocation would fail the call.
   fp.budget = 2;
   EXPECT_EQ(TarnReplaceUserPair(&fp.mp, &cnxUser, &cnxCtx, "new"), TARN_S_OK);
   EXPECT_STREQ(TarnStrFromH(&fp.mp, cnxUser), "new");
   EXPECT_STREQ(TarnStrFromH(&fp.mp, cnxCtx.userH), "new");
   EXPECT_EQ(cnxCtx.userSecId, 0u);
   // The connection and the context own separate copies, so both are freed.
   TarnFreeStrH(&fp.mp, cnxUser);
   TarnFreeStrH(&fp.mp, cnxCtx.userH);
}


TEST_F(CtxFixture, SubtreeCopyAndCompareCarryLongValues)
{
   std::string name(5000, 'n');
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", name.c_str()), TARN_S_OK);
   ASSERT_EQ(Tarn_SetInt(ctx, "/arr/#1/n/", 7), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#2/n/", "1"), TARN_S_OK);
   // The second element lacks the name and has 1 where the first has 7, so it doesn't contain the
   // first.
   EXPECT_EQ(TarnUtil_IsCongruentSubset(ctx, ctx, "/arr/#1/", "/arr/#2/"), TARN_S_FALSE);
   ASSERT_EQ(TarnUtil_CopyTree(ctx, ctx, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
   char *copied = NULL;
   // Read with Tarn_AllocGet because the fixture's Get uses a fixed buffer of TARN_PATH_SIZE. The
   // pointer is tested for NULL before a string is built from it, since std::string can't be made
   // from NULL.
   ASSERT_EQ(Tarn_AllocGet(ctx, NULL, "/arr/#2/name/", &copied), TARN_S_OK);
   EXPECT_EQ(std::string(copied != NULL ? copied : ""), name);
   free(copied);
   EXPECT_EQ(Get("/arr/#2/n/"), "7");
   EXPECT_EQ(TarnUtil_IsCongruentSubset(ctx, ctx, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
}
