/*
 * Databases and their schema: adding, validating and deriving entries, the
 * declaration chains, the database's own tree, references and the
 * security-policy slot.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"

namespace {

// Each test gets a database of its own. Teardown expects the release to return 0, so a test that
// leaves a context or an extra reference behind fails here even if its own checks passed.
struct DbFixture : ::testing::Test {
   TarnDb *db = nullptr;
   void SetUp() override { ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK); }
   void TearDown() override
   {
      // gtest runs TearDown even after a fatal failure in SetUp, so db can still be null here.
      if (db != nullptr) {
         EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      }
   }
};

// Builds an entry description for the calls below. The memset leaves the members not set here null
// or zero, such as the enum tags and the two roots. The strings are not copied: the result points
// at the caller's, which must outlive it.
TarnSchemaInfo
Info(TarnDataType type, uint32_t flags = 1, const char *def = nullptr, const char *xref = nullptr)
{
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = flags;
   si.dataType = type;
   si.defaultValue = const_cast<char *>(def);
   si.xrefPath = const_cast<char *>(xref);
   return si;
}

/* The colour enum of the derive and image cases: "red" or "green", green by default. */
TarnSchemaInfo
ColorInfo()
{
   // Static because the returned struct keeps a pointer to this array after the function has
   // returned.
   static const char *tags[] = { "red", "green" };
   TarnSchemaInfo en = Info(TARN_TYPE_ENUM, 1, "green");
   en.enumTags = const_cast<char **>(tags);
   en.enumTagsSize = 2;
   return en;
}

/* The nodes under /x/ that hold them. */
const char *const kXNodes[] = { "/x/", "/x/base/", "/x/base/arr/", "/x/base/arr/#/", "/x/other/" };

/* The stored entry of path, or a failed expectation. */
struct Entry {
   // When ret is not TARN_S_OK, the other members keep their initial values, so a type of -1 means
   // nothing was read.
   TarnRet ret;
   uint32_t flags = 0;
   int type = -1;
   std::string def, xref, baseRoot, subRoot;
   // Tells a missing default from an empty one, as def is "" for both.
   bool hasDef = false;
   std::vector<std::string> tags;
};

// Copies the looked-up entry into strings of its own, so the members that Tarn_GetSchema filled in
// can be freed before returning and callers have nothing to clean up.
Entry
GetEntry(TarnDb *db, const char *path)
{
   Entry e;
   TarnSchemaInfo si;
   e.ret = Tarn_GetSchema(db, path, &si);
   if (e.ret == TARN_S_OK) {
      e.flags = si.flags;
      e.type = si.dataType;
      e.hasDef = si.defaultValue != nullptr;
      e.def = si.defaultValue ? si.defaultValue : "";
      e.xref = si.xrefPath ? si.xrefPath : "";
      e.baseRoot = si.baseRoot ? si.baseRoot : "";
      e.subRoot = si.subRoot ? si.subRoot : "";
      for (int i = 0; i < si.enumTagsSize; i++) {
         e.tags.push_back(si.enumTags[i]);
      }
      Tarn_FreeSchemaInfoMembers(db, &si);
      // Freeing must also clear the pointers, so that a stale default cannot be used afterwards.
      EXPECT_EQ(si.defaultValue, nullptr);
   }
   return e;
}

}  // namespace


TEST_F(DbFixture, AddSchemaResults)
{
   TarnSchemaInfo node = Info(TARN_TYPE_NONE);
   TarnSchemaInfo str = Info(TARN_TYPE_STR, 1, "x");
   TarnSchemaInfo str7 = Info(TARN_TYPE_STR, 7, "x");
   TarnSchemaInfo strY = Info(TARN_TYPE_STR, 1, "y");
   TarnSchemaInfo xrefNone = Info(TARN_TYPE_XREF);
   TarnSchemaInfo badType = Info((TarnDataType)9);
   ASSERT_EQ(Tarn_AddSchema(db, "/t/", &node), TARN_S_OK);

   // The rows run in order against one database. The first stores /t/a/ and the next four are
   // compared with that entry, so moving a row changes what it tests.
   const struct {
      const char *path;
      const TarnSchemaInfo *info;
      TarnRet want;
   } cases[] = {
      { "/t/a/", &str, TARN_S_OK },
      { "/t/a/", &str, TARN_S_FALSE },              /* identical */
      { "/t/a/", &str7, TARN_S_FALSE },             /* flags are not compared */
      { "/t/a/", &strY, TARN_E_SCHEMA_MISMATCH },
      { "/t/a/", &node, TARN_E_SCHEMA_MISMATCH },
      { "/t/b/c/", &node, TARN_E_NOT_FOUND },       /* parent missing */
      { "t/x/", &node, TARN_E_INVALID_ARG },
      { "/t/x", &node, TARN_E_INVALID_ARG },
      { "", &node, TARN_E_INVALID_ARG },
      { "/t/x/", &xrefNone, TARN_E_INVALID_ARG },   /* XREF needs a target */
      { "/t/y/", &badType, TARN_E_INVALID_TYPE },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Tarn_AddSchema(db, c.path, c.info), c.want) << c.path;
   }
   // A refused add leaves no entry behind. Below, /t/a/ still has flags 1 although the add with
   // flags 7 was answered with TARN_S_FALSE: an equal entry is not updated.
   EXPECT_EQ(GetEntry(db, "/t/x/").ret, TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/t/a/").flags, 1u);

   EXPECT_EQ(Tarn_ValidateSchema(db, "/t/a/", &str), TARN_S_OK);
   EXPECT_EQ(Tarn_ValidateSchema(db, "/t/a/", &strY), TARN_E_SCHEMA_MISMATCH);
   // Validating a path without an entry reports it as missing and, unlike an add, does not create
   // it.
   EXPECT_EQ(Tarn_ValidateSchema(db, "/t/z/", &str), TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/t/z/").ret, TARN_E_NOT_FOUND);
}


TEST_F(DbFixture, DefaultsAreCheckedAgainstTheType)
{
   TarnSchemaInfo node = Info(TARN_TYPE_NONE);
   ASSERT_EQ(Tarn_AddSchema(db, "/t/", &node), TARN_S_OK);
   const struct {
      TarnDataType type;
      const char *def;
      TarnRet want;
   } cases[] = {
      { TARN_TYPE_INT, "-12", TARN_S_OK },
      { TARN_TYPE_INT, "twelve", TARN_E_TYPE_MISMATCH },
      { TARN_TYPE_BOOL, "1", TARN_S_OK },
      { TARN_TYPE_BOOL, "yes", TARN_E_TYPE_MISMATCH },
      { TARN_TYPE_BINARY, "AAEC", TARN_S_OK },
      { TARN_TYPE_BINARY, "%%%", TARN_E_TYPE_MISMATCH },
      { TARN_TYPE_INT, nullptr, TARN_S_OK },       /* no default, nothing to check */
   };
   int n = 0;
   for (const auto &c : cases) {
      // Every row gets a fresh path, /t/k0/, /t/k1/ and so on, so an entry stored by one row
      // cannot turn the next into a duplicate or a mismatch.
      std::string path = "/t/k" + std::to_string(n++) + "/";
      TarnSchemaInfo si = Info(c.type, 1, c.def);
      EXPECT_EQ(Tarn_AddSchema(db, path.c_str(), &si), c.want) << path << " " << (c.def ? c.def : "");
      // A default that does not parse as its type keeps the whole entry out, not just the default.
      EXPECT_EQ(GetEntry(db, path.c_str()).ret, c.want == TARN_S_OK ? TARN_S_OK : TARN_E_NOT_FOUND);
   }
}


TEST_F(DbFixture, XrefTargetsAreStoredRelative)
{
   /* The database's own tree holds this one. */
   Entry e = GetEntry(db, "/db/connection/#/rmtDb/");
   ASSERT_EQ(e.ret, TARN_S_OK);
   EXPECT_EQ(e.type, TARN_TYPE_XREF);
   // Four steps up from /db/connection/#/rmtDb/ pass rmtDb, #, connection and db and reach the
   // root; rmtDb/# then leads down to the target. The stored form has no trailing slash.
   EXPECT_EQ(e.xref, "../../../../rmtDb/#");
   // The absolute and the relative spelling of one target count as the same entry, so both adds
   // give TARN_S_FALSE; a different target is a mismatch.
   TarnSchemaInfo again = Info(TARN_TYPE_XREF, 1, nullptr, "/rmtDb/#/");
   EXPECT_EQ(Tarn_AddSchema(db, "/db/connection/#/rmtDb/", &again), TARN_S_FALSE);
   TarnSchemaInfo rel = Info(TARN_TYPE_XREF, 1, nullptr, "../../../../rmtDb/#/");
   EXPECT_EQ(Tarn_AddSchema(db, "/db/connection/#/rmtDb/", &rel), TARN_S_FALSE);
   TarnSchemaInfo other = Info(TARN_TYPE_XREF, 1, nullptr, "/db/");
   EXPECT_EQ(Tarn_AddSchema(db, "/db/connection/#/rmtDb/", &other), TARN_E_SCHEMA_MISMATCH);

   /* A static target is kept in the cross-reference tree, a wildcard one is not. */
   TarnSchemaInfo node = Info(TARN_TYPE_NONE);
   TarnSchemaInfo fixed = Info(TARN_TYPE_XREF, 1, nullptr, "/t/target/");
   ASSERT_EQ(Tarn_AddSchema(db, "/t/", &node), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/t/target/", &node), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/t/ref/", &fixed), TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/t/ref/").xref, "../target");
   RbtPFP xrefs;
   // Opens the tree directly from the root handle kept in the database record. Its values are
   // handles into the database's memory pool, which is why they go through TarnStrFromH before
   // being compared.
   TarnInitTree(&xrefs, &db->mp, db->_db->xrefsH, NULL);
   RbtPFPNode *n = RBTPFP_Find(&xrefs, "/t/ref/");
   ASSERT_NE(n, nullptr);
   EXPECT_STREQ(TarnStrFromH(&db->mp, n->val), "../target");
   n = RBTPFP_Find(&xrefs, "/db/connection/#/rmtDb/");
   ASSERT_NE(n, nullptr);
   // The wildcard reference still has a node under its path, but the value is 0 instead of the
   // handle of a target string.
   EXPECT_EQ(n->val, 0u);
}


TEST_F(DbFixture, DeriveCopiesTheSubtree)
{
   TarnSchemaInfo node = Info(TARN_TYPE_NONE);
   // Flags 3 differ from the 1 used for the other entries, so the check on the copy shows that
   // flags are taken from the base entry.
   TarnSchemaInfo b = Info(TARN_TYPE_BOOL, 3, "1");
   TarnSchemaInfo ref = Info(TARN_TYPE_XREF, 1, nullptr, "/x/base/");
   TarnSchemaInfo en = ColorInfo();
   // kXNodes lists parents before children, because adding an entry whose parent is missing fails
   // with TARN_E_NOT_FOUND.
   for (const char *p : kXNodes) {
      ASSERT_EQ(Tarn_AddSchema(db, p, &node), TARN_S_OK) << p;
   }
   ASSERT_EQ(Tarn_AddSchema(db, "/x/base/arr/#/on/", &b), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/x/base/color/", &en), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/x/base/up/", &ref), TARN_S_OK);

   /* Relative to the new root, as generated declarations give it. */
   EXPECT_EQ(Tarn_DeriveSchemaTree(db, "/x/other/copy/", "../../base"), TARN_S_OK);
   Entry e = GetEntry(db, "/x/other/copy/arr/#/on/");
   ASSERT_EQ(e.ret, TARN_S_OK);
   EXPECT_EQ(e.type, TARN_TYPE_BOOL);
   EXPECT_EQ(e.flags, 3u);
   EXPECT_EQ(e.def, "1");
   // The two roots are relative to the entry itself. From /x/other/copy/arr/#/on/ five steps up
   // reach /x/ and then base/, the root copied from; three steps up reach /x/other/copy/, the root
   // of the copy.
   EXPECT_EQ(e.baseRoot, "../../../../../base/");
   EXPECT_EQ(e.subRoot, "../../../");
   Entry root = GetEntry(db, "/x/other/copy/");
   EXPECT_EQ(root.baseRoot, "../../base/");
   EXPECT_EQ(root.subRoot, "");
   Entry color = GetEntry(db, "/x/other/copy/color/");
   EXPECT_EQ(color.type, TARN_TYPE_ENUM);
   EXPECT_EQ(color.tags, (std::vector<std::string>{ "red", "green" }));
   EXPECT_EQ(color.def, "green");
   /* The target stays the same node, seen from the new place. */
   Entry up = GetEntry(db, "/x/other/copy/up/");
   // From /x/other/copy/up/ three steps up reach /x/, so this is still /x/base/. The reference is
   // not redirected to the copy.
   EXPECT_EQ(up.xref, "../../../base");

   /* Deriving again finds equal entries; an existing different one stops the copy. */
   EXPECT_EQ(Tarn_DeriveSchemaTree(db, "/x/other/copy/", "/x/base/"), TARN_S_OK);
   // c2/arr/ is a string where the base has a plain node, which is the conflict the next derive
   // runs into.
   TarnSchemaInfo str = Info(TARN_TYPE_STR);
   ASSERT_EQ(Tarn_AddSchema(db, "/x/other/c2/", &node), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/x/other/c2/arr/", &str), TARN_S_OK);
   // The result is TARN_S_OK even though the copy stopped early, so a caller cannot tell from it
   // that entries are missing. Not only the part below arr/ is left out but also its sibling
   // color/.
   EXPECT_EQ(Tarn_DeriveSchemaTree(db, "/x/other/c2/", "/x/base/"), TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/x/other/c2/arr/#/").ret, TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/x/other/c2/color/").ret, TARN_E_NOT_FOUND);

   /* A copy inside its own base terminates: only what existed is copied. */
   EXPECT_EQ(Tarn_DeriveSchemaTree(db, "/x/base/arr/#/nested/", "/x/base/"), TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/x/base/arr/#/nested/arr/#/on/").type, TARN_TYPE_BOOL);
   EXPECT_EQ(GetEntry(db, "/x/base/arr/#/nested/arr/#/nested/").ret, TARN_E_NOT_FOUND);

   // The flags are set on the named entry and everything below it, and the path may lack its
   // trailing slash. The sibling c2/ and the base of the copy keep theirs.
   EXPECT_EQ(Tarn_SetSchemaFlags(db, "/x/other/copy", 4), TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/x/other/copy/").flags, 4u);
   EXPECT_EQ(GetEntry(db, "/x/other/copy/arr/#/on/").flags, 4u);
   EXPECT_EQ(GetEntry(db, "/x/other/c2/").flags, 1u);
   EXPECT_EQ(GetEntry(db, "/x/base/").flags, 1u);
}


TEST_F(DbFixture, GetSchemaOfInstancePaths)
{
   // An instance such as #5 is matched with the # entry of the schema, and ##3_7 with the ##
   // entry. No such instance has to exist.
   EXPECT_EQ(GetEntry(db, "/db/connection/#5/lastError/").type, TARN_TYPE_INT);
   EXPECT_EQ(GetEntry(db, "/db/connection/#5/lastError").def, "0");
   EXPECT_EQ(GetEntry(db, "/db/info/cmd/##3_7/user/").type, TARN_TYPE_STR);
   EXPECT_EQ(GetEntry(db, "db/").ret, TARN_E_INVALID_PATH);
   EXPECT_EQ(GetEntry(db, "/nothing/").ret, TARN_E_NOT_FOUND);
   // This path is 302 characters long. It is refused as invalid, which is a different answer from
   // the TARN_E_NOT_FOUND of a well-formed path without an entry.
   std::string longPath = "/" + std::string(300, 'a') + "/";
   EXPECT_EQ(GetEntry(db, longPath.c_str()).ret, TARN_E_INVALID_PATH);
   EXPECT_TRUE(TarnDbHasSchema(db, "/db/info/cmd/##a/status/done/"));
   EXPECT_FALSE(TarnDbHasSchema(db, "/db/info/cmd/##a/status/gone/"));
}


TEST_F(DbFixture, OwnTree)
{
   Entry e = GetEntry(db, "/db/connection/#/type/sub/mountState/req/#/val/path/#/doUnset/");
   ASSERT_EQ(e.ret, TARN_S_OK);
   EXPECT_EQ(e.type, TARN_TYPE_BOOL);
   EXPECT_EQ(e.def, "1");
   // A base root that is not empty shows that this entry came from a derive and was not declared
   // in place.
   EXPECT_NE(e.baseRoot, "");
   /* pub connections have no remote paths. */
   EXPECT_EQ(GetEntry(db, "/db/connection/#/type/pub/mountState/val/path/#/local/").ret, TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/db/connection/#/type/pub/mountState/val/path/#/remote/").ret,
             TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/db/connection/#/type/").type, TARN_TYPE_ONEOF);
   EXPECT_EQ(GetEntry(db, "/db/connection/#/type/sub/mountState/new/").xref, "../req/#");
   EXPECT_EQ(GetEntry(db, "/db/connection/#/type/sub/mountState/req/#/status/error/").def, "0");

   // Flags differ within one command entry: ## and op/ with what is below it have 7, while user/
   // and status/ keep 1. The rows check this for the database's own commands and for those under
   // /rmtDb/#/.
   const struct {
      const char *path;
      uint32_t flags;
      int type;
   } cases[] = {
      { "/db/info/cmdEnabled/", 1, TARN_TYPE_BOOL },
      { "/db/info/cmd/", 1, TARN_TYPE_NONE },
      { "/db/info/cmd/##/", 7, TARN_TYPE_NONE },
      { "/db/info/cmd/##/op/", 7, TARN_TYPE_ONEOF },
      { "/db/info/cmd/##/op/query/in/filter/", 7, TARN_TYPE_STR },
      { "/db/info/cmd/##/op/query/out/match/#/tupleValue/#/", 7, TARN_TYPE_STR },
      { "/db/info/cmd/##/user/", 1, TARN_TYPE_STR },
      { "/db/info/cmd/##/status/inProgress/percentDone/", 1, TARN_TYPE_INT },
      { "/rmtDb/#/info/cmd/##/op/query/in/searchPath/", 7, TARN_TYPE_STR },
      { "/rmtDb/#/info/cmd/##/status/error/errMsg/", 1, TARN_TYPE_STR },
   };
   for (const auto &c : cases) {
      Entry x = GetEntry(db, c.path);
      EXPECT_EQ(x.ret, TARN_S_OK) << c.path;
      EXPECT_EQ(x.flags, c.flags) << c.path;
      EXPECT_EQ(x.type, c.type) << c.path;
   }
   EXPECT_EQ(GetEntry(db, "/db/info/cmd/##/status/error/errCode/").def, "-1");
   EXPECT_EQ(GetEntry(db, "/").flags, 1u);
   EXPECT_EQ(db->_db->commitMode, 1);
}


// Walks the declaration calls in the way a chain of declarations would make them. The block's path
// is the current position: push, pop and set-path edit it in place, while the tuple calls resolve
// their key against it and leave it where it is.
TEST(TarnDecl, Chain)
{
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   _TarnDeclBlock b;
   memset(&b, 0, sizeof b);
   b.db = db;
   strcpy(b.path, "/");
   b.flags[0] = 1;

   EXPECT_EQ(_TarndeclTuple(db, b.path, "a", 1, TARN_TYPE_NONE, NULL), TARN_S_OK);
   EXPECT_EQ(_TarndeclPushKey(b.path, "a"), TARN_S_OK);
   EXPECT_STREQ(b.path, "/a/");
   b.enumTags[0] = "x";
   b.enumTags[1] = "y";
   // The NULL ends the tag list, so the stored enum has just the tags x and y. The array carries
   // no separate count.
   b.enumTags[2] = NULL;
   EXPECT_EQ(_TarndeclTuple(db, b.path, "b", 7, TARN_DECL_ENUM(b.enumTags), "y"), TARN_S_OK);
   // "z" is not one of the tags, so the default is refused and /a/c/ is not stored.
   EXPECT_EQ(_TarndeclTuple(db, b.path, "c", 1, TARN_DECL_ENUM(b.enumTags), "z"),
             TARN_E_TYPE_MISMATCH);
   /* Keys may hold paths of their own; only leading ".." steps up. */
   EXPECT_EQ(_TarndeclTuple(db, b.path, "../a/d", 1, TARN_TYPE_INT, "5"), TARN_S_OK);
   // The ".." after b is not resolved, so the key does not become /a/d/; the lookup fails for want
   // of a parent. The line before reaches /a/d/ since its ".." comes first.
   EXPECT_EQ(_TarndeclTuple(db, b.path, "b/../d", 1, TARN_TYPE_INT, "5"), TARN_E_NOT_FOUND);
   EXPECT_EQ(_TarndeclTuple(db, b.path, "../e", 1, TARN_TYPE_STR, NULL), TARN_S_OK);
   // The current path is /a/, so the first ".." reaches the root and the second would go above it.
   EXPECT_EQ(_TarndeclTuple(db, b.path, "../../e", 1, TARN_TYPE_STR, NULL), TARN_E_INVALID_PATH);
   EXPECT_EQ(_TarndeclTuple(db, b.path, "", 1, TARN_TYPE_STR, NULL), TARN_E_INVALID_PATH);
   // The target is taken relative to the new entry /a/r/, not to the current path /a/: it is
   // stored unchanged as "../e", which is /a/e/. That path has no entry here, so a target need not
   // exist when it is declared.
   EXPECT_EQ(_TarndeclXref(db, b.path, "r", 1, "../e"), TARN_S_OK);
   EXPECT_EQ(_TarndeclSetSchemaFlags(db, b.path, "b", 4), TARN_S_OK);
   EXPECT_EQ(_TarndeclPopKey(b.path), TARN_S_OK);
   EXPECT_STREQ(b.path, "/");
   // Popping at the root is an error and leaves the path at "/".
   EXPECT_EQ(_TarndeclPopKey(b.path), TARN_E_INVALID_PATH);
   EXPECT_STREQ(b.path, "/");

   Entry e = GetEntry(db, "/a/b/");
   EXPECT_EQ(e.type, TARN_TYPE_ENUM);
   EXPECT_EQ(e.tags, (std::vector<std::string>{ "x", "y" }));
   EXPECT_EQ(e.flags, 4u);
   EXPECT_EQ(GetEntry(db, "/a/c/").ret, TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/a/b/d/").ret, TARN_E_NOT_FOUND);
   EXPECT_EQ(GetEntry(db, "/a/d/").def, "5");
   EXPECT_EQ(GetEntry(db, "/e/").type, TARN_TYPE_STR);
   EXPECT_EQ(GetEntry(db, "/a/r/").xref, "../e");

   // A relative argument moves from the current path and an absolute one replaces it. /x/y/ was
   // not declared, so the path is not checked against the schema.
   EXPECT_EQ(_TarndeclSetCurPath(b.path, "a/b"), TARN_S_OK);
   EXPECT_STREQ(b.path, "/a/b/");
   EXPECT_EQ(_TarndeclSetCurPath(b.path, "../.."), TARN_S_OK);
   EXPECT_STREQ(b.path, "/");
   EXPECT_EQ(_TarndeclSetCurPath(b.path, "/x/y"), TARN_S_OK);
   EXPECT_STREQ(b.path, "/x/y/");
   std::string tooLong(260, 'k');
   // A path that does not fit is refused before the current path is touched, so the caller can
   // carry on from where it was.
   EXPECT_EQ(_TarndeclSetCurPath(b.path, tooLong.c_str()), TARN_E_INVALID_PATH);
   EXPECT_STREQ(b.path, "/x/y/");

   /* Derive with the base relative to the new entry. */
   ASSERT_EQ(_TarndeclTuple(db, "/a/", "copy", 1, TARN_TYPE_NONE, NULL), TARN_S_OK);
   // From /a/copy/sub/ two steps up give /a/, so the base is /a/b/, the enum declared above.
   EXPECT_EQ(_TarndeclDerive(db, "/a/copy/", "sub", "../../b"), TARN_S_OK);
   EXPECT_EQ(GetEntry(db, "/a/copy/sub/").type, TARN_TYPE_ENUM);

   // The code passed in comes back unchanged, whether it is 0, positive or an error, so the call
   // can wrap a result without altering it.
   EXPECT_EQ(_TarndeclError("f.cc", 1, 0), 0);
   EXPECT_EQ(_TarndeclError("f.cc", 2, 1), 1);
   EXPECT_EQ(_TarndeclError("f.cc", 3, TARN_E_NOT_FOUND), TARN_E_NOT_FOUND);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
}


namespace {

/* A policy that records what the database did with it. */
struct TestPolicy {
   // Must stay the first member: Self casts a pointer to the interface back to the whole struct.
   ITarnSecPolicy iface;
   // The one reference is the test's own. Release below only counts and does not free, so the test
   // can read the counters after the database has let go, and it deletes the policy itself.
   int refs = 1;
   int lockDepth = 0;
   int locks = 0;
   bool dbLockedAtLock = false;
   TarnDb *db = nullptr;
};

TestPolicy *
Self(ITarnSecPolicy *p)
{
   return reinterpret_cast<TestPolicy *>(p);
}

TestPolicy *
NewTestPolicy()
{
   // iface has no initializer, so new leaves its function pointers unset; the ones used are
   // assigned here, including the NULL for GetTransSecAccess.
   TestPolicy *p = new TestPolicy;
   p->iface.AddRef = [](ITarnSecPolicy *x) { Self(x)->refs++; };
   p->iface.Release = [](ITarnSecPolicy *x) { Self(x)->refs--; };
   p->iface.Lock = [](ITarnSecPolicy *x, Bool lock) {
      TestPolicy *t = Self(x);
      if (lock) {
         /* Taken before the database lock, always. */
         if (t->db != nullptr && t->db->_db != nullptr && t->db->_db->mutex.refCount != 0) {
            t->dbLockedAtLock = true;
         }
         // lockDepth returns to 0 when locks and unlocks balance. locks only grows, so comparing
         // it before and after a call shows whether the call took the lock at all.
         t->lockDepth++;
         t->locks++;
      } else {
         t->lockDepth--;
      }
   };
   p->iface.GetSecAccess = [](ITarnSecPolicy *, const char *, const char *, TarnAction,
                              const char *, TarnSecId *, TarnSecId *) -> TarnRet { return 0; };
   p->iface.GetTransSecAccess = NULL;
   return p;
}

}  // namespace


TEST(TarnDbPolicy, SlotAndLockOrder)
{
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   TestPolicy *p = NewTestPolicy();
   p->db = db;
   EXPECT_EQ(Tarn_GetSecPolicy(db), nullptr);
   EXPECT_EQ(Tarn_SetSecPolicy(db, &p->iface), TARN_S_OK);
   EXPECT_EQ(Tarn_GetSecPolicy(db), &p->iface);
   // One reference is the test's and one the database's.
   EXPECT_EQ(p->refs, 2);
   EXPECT_EQ(p->lockDepth, 0);

   int before = p->locks;
   TarnSchemaInfo si = Info(TARN_TYPE_STR);
   EXPECT_EQ(Tarn_AddSchema(db, "/p/", &si), TARN_S_OK);
   EXPECT_GT(p->locks, before);
   EXPECT_EQ(p->lockDepth, 0);
   EXPECT_FALSE(p->dbLockedAtLock);

   /* A second policy, or the same one again, is refused; the first stays. */
   TestPolicy *other = NewTestPolicy();
   other->db = db;
   EXPECT_EQ(Tarn_SetSecPolicy(db, &other->iface), TARN_E_EXISTS);
   EXPECT_EQ(Tarn_SetSecPolicy(db, &p->iface), TARN_E_EXISTS);
   EXPECT_EQ(Tarn_GetSecPolicy(db), &p->iface);
   // The refused policy ends with the references it started with. It was locked once and unlocked
   // again, as its locks count of 1 shows further down.
   EXPECT_EQ(other->refs, 1);
   EXPECT_EQ(other->lockDepth, 0);
   EXPECT_EQ(p->refs, 2);
   EXPECT_EQ(p->lockDepth, 0);
   /* The database lock was released: a later access still goes through the first. */
   before = p->locks;
   EXPECT_EQ(Tarn_AddSchema(db, "/q/", &si), TARN_S_OK);
   EXPECT_GT(p->locks, before);
   EXPECT_EQ(p->lockDepth, 0);
   EXPECT_EQ(other->locks, 1);
   delete other;

   // The policy is held per opening, not per reference to it: its count stays at 2 until the last
   // release of the database.
   EXPECT_EQ(Tarn_AddRefDb(db), 2u);
   EXPECT_EQ(Tarn_ReleaseDb(db), 1u);
   EXPECT_EQ(p->refs, 2);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   EXPECT_EQ(p->refs, 1);
   EXPECT_EQ(p->lockDepth, 0);
   delete p;

   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   // The death happens in a child process, so this process's database is unaffected and still has
   // to be released.
   EXPECT_DEATH(Tarn_SetSecPolicy(db, NULL), "NOT_IMPLEMENTED");
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
}


TEST(TarnDbPolicy, InterfaceNumbers)
{
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   EXPECT_EQ(db->interfaceId, 0);
   /* A second opening of the same record gets the next number and a reference. */
   TarnDb other;
   memset(&other, 0, sizeof other);
   TestPolicy *p = NewTestPolicy();
   Tarn_InitDbInterface(&other, &db->mp, &p->iface, Tarn_GetDbDataHandle(db), FALSE);
   EXPECT_EQ(other.interfaceId, 1);
   EXPECT_EQ(other._db, db->_db);
   EXPECT_EQ(p->refs, 2);
   EXPECT_EQ(db->_db->refCount, 2u);
   Tarn_DestroyDbInterface(&other);
   EXPECT_EQ(p->refs, 1);
   EXPECT_EQ(db->_db->refCount, 1u);
   delete p;
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
}


TEST_F(DbFixture, OwnTreeDefaultsRead)
{
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   char buf[16];
   // TARN_S_FALSE says that the value is the schema default because no value is stored. It is a
   // success code, so a test for a negative result would not notice the difference.
   EXPECT_EQ(Tarn_Get(ctx, "/db/info/cmdEnabled/", buf, sizeof buf), TARN_S_FALSE);
   EXPECT_STREQ(buf, "0");
   EXPECT_EQ(Tarn_Get(ctx, "/rmtDb/#1/info/cmdEnabled", buf, sizeof buf), TARN_S_FALSE);
   EXPECT_STREQ(buf, "0");
   /* Below a ONEOF that names no branch nothing can be read. */
   EXPECT_EQ(Tarn_Get(ctx, "/rmtDb/#1/info/cmd/##2/status/error/errCode/", buf, sizeof buf),
             TARN_E_ONEOF);
   Tarn_FreeCtx(ctx);
}


TEST_F(DbFixture, ReleaseWithLiveContextIsFatal)
{
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   /* The context holds a reference; drop the opening's twice to reach zero. */
   EXPECT_DEATH(
      {
         Tarn_ReleaseDb(db);
         Tarn_ReleaseDb(db);
      },
      "ASSERT");
   Tarn_FreeCtx(ctx);
}


TEST_F(DbFixture, PrintDbStats)
{
   TarnCtx *named, *plain;
   ASSERT_EQ(Tarn_AllocCtx(db, &named), TARN_S_OK);
   ASSERT_EQ(Tarn_AllocCtx(db, &plain), TARN_S_OK);
   ASSERT_EQ(Tarn_SetCtxParam(named, TARN_P_CTX_NAME, (uintptr_t) "worker"), TARN_S_OK);
   // The read below happens inside an open transaction and its statement stays with the context
   // until the end, giving stmts=1 for the named context. The other context did nothing and has
   // neither a statement nor a name.
   ASSERT_EQ(Tarn_BeginTransaction(named), TARN_S_OK);
   char buf[16];
   EXPECT_EQ(Tarn_Get(named, "/db/info/cmdEnabled/", buf, sizeof buf), TARN_S_FALSE);

   testing::internal::CaptureStderr();
   Tarn_PrintDbStats(db, FALSE);
   std::string out = testing::internal::GetCapturedStderr();
   EXPECT_NE(out.find("*****\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Tarn tuples=0 schema="), std::string::npos) << out;
   // This test adds no references, so the three come from the database's own tree.
   EXPECT_NE(out.find(" xrefs=3 subs=0 cnxs=0\n"), std::string::npos) << out;
   EXPECT_NE(out.find("stmts=1        name=worker\n"), std::string::npos) << out;
   EXPECT_NE(out.find("stmts=0        name=(null)\n"), std::string::npos) << out;
   EXPECT_EQ(Tarn_EndTransaction(named, FALSE), TARN_S_OK);

   /* Registrations: only those with queued updates unless asked for all. */
   TarnSchemaInfo str = Info(TARN_TYPE_STR);
   ASSERT_EQ(Tarn_AddSchema(db, "/s/", &str), TARN_S_OK);
   ASSERT_EQ(Tarn_AddSchema(db, "/q/", &str), TARN_S_OK);
   ASSERT_EQ(Tarn_RegisterCallback(plain, "/s/", TARN_CB_UPDATES, nullptr), TARN_S_OK);
   ASSERT_EQ(Tarn_RegisterCallback(plain, "/q/", TARN_CB_UPDATES, nullptr), TARN_S_OK);
   // Queues one update for the registration on /s/ and none for /q/. With FALSE only /s/ is
   // printed, with TRUE /q/ appears too with updates=0. It is also the one stored tuple counted at
   // the end.
   ASSERT_EQ(Tarn_Set(named, "/s/", "v"), TARN_S_OK);
   testing::internal::CaptureStderr();
   Tarn_PrintDbStats(db, FALSE);
   out = testing::internal::GetCapturedStderr();
   EXPECT_NE(out.find("   updates=1        path=/s/\n"), std::string::npos) << out;
   EXPECT_EQ(out.find("path=/q/"), std::string::npos) << out;
   testing::internal::CaptureStderr();
   Tarn_PrintDbStats(db, TRUE);
   out = testing::internal::GetCapturedStderr();
   EXPECT_NE(out.find("   updates=0        path=/q/\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Tarn tuples=1 "), std::string::npos) << out;
   Tarn_FreeCtx(named);
   Tarn_FreeCtx(plain);
}


namespace {

/*
 * Database images start a process heap: each step runs in a death test
 * child of its own (a fresh run of this program, in the threadsafe style),
 * and its exit code says how far it got.  Files are named after the test
 * process; nothing before a step uses the process heap.
 */
std::string
DbImageScratch(const char *what)
{
   // A threadsafe death test child is started by the test process, so its parent's id is the id
   // that the test itself gets from getpid. With a test process 500, both children and the test
   // use tarnDbImage.500.img.
   pid_t test = testing::internal::InDeathTestChild() ? getppid() : getpid();
   return testing::TempDir() + "/tarnDbImage." + std::to_string(test) + "." + what;
}

/* Schema of each kind, a derived copy and values; refused while a context lives. */
[[noreturn]] void
MakeDbImage()
{
   TarnDb *db = nullptr;
   if (Tarn_AllocDb(&db) < 0) {
      _exit(3);
   }
   TarnSchemaInfo node = Info(TARN_TYPE_NONE);
   // The quotation marks are part of the default, and OpenDbImage expects them back unchanged.
   TarnSchemaInfo str = Info(TARN_TYPE_STR, 1, "\"none\"");
   TarnSchemaInfo ref = Info(TARN_TYPE_XREF, 1, nullptr, "/x/base/");
   TarnSchemaInfo en = ColorInfo();
   for (const char *p : kXNodes) {
      if (Tarn_AddSchema(db, p, &node) < 0) {
         _exit(4);
      }
   }
   // Deriving comes last so that the copy includes name/ and color/. /x/up/ lies outside the base
   // and is not copied.
   if (Tarn_AddSchema(db, "/x/base/arr/#/name/", &str) < 0 ||
       Tarn_AddSchema(db, "/x/base/color/", &en) < 0 || Tarn_AddSchema(db, "/x/up/", &ref) < 0 ||
       Tarn_DeriveSchemaTree(db, "/x/other/copy/", "/x/base/") < 0) {
      _exit(5);
   }
   TarnCtx *ctx = nullptr;
   if (Tarn_AllocCtx(db, &ctx) < 0 || Tarn_Set(ctx, "/x/base/arr/#3/name/", "three") < 0 ||
       Tarn_Set(ctx, "/x/other/copy/color/", "red") < 0) {
      _exit(6);
   }
   int fd = open(DbImageScratch("img").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
   // The context is still alive, so this write has to be refused. The same descriptor serves for
   // the real write once the context is freed.
   if (fd < 0 || Tarn_WriteDbImage(db, fd) != TARN_E_INVALID_ARG) {
      _exit(7);
   }
   Tarn_FreeCtx(ctx);
   _exit(Tarn_WriteDbImage(db, fd) == TARN_S_OK && close(fd) == 0 ? 0 : 8);
}

/* 0 when the image opens with its schema and values, works and tears down. */
[[noreturn]] void
OpenDbImage()
{
   int fd = open(DbImageScratch("img").c_str(), O_RDONLY);
   TarnDb *db = nullptr;
   if (fd < 0 || Tarn_OpenDbImage(fd, 0, &db) != TARN_S_OK || db == nullptr) {
      _exit(3);
   }
   // The descriptor is not needed once the image is open; everything below works without it.
   close(fd);
   Entry name = GetEntry(db, "/x/other/copy/arr/#/name/");
   Entry color = GetEntry(db, "/x/base/color/");
   Entry up = GetEntry(db, "/x/up/");
   // The checks cover a derived entry, the enum tags, a reference in its stored relative form and
   // a path that must still be missing.
   if (name.ret != TARN_S_OK || name.type != TARN_TYPE_STR || name.def != "\"none\"" ||
       color.tags != std::vector<std::string>{ "red", "green" } || up.xref != "../base" ||
       GetEntry(db, "/x/nothing/").ret != TARN_E_NOT_FOUND) {
      _exit(4);
   }
   TarnCtx *ctx = nullptr;
   char buf[64];
   if (Tarn_AllocCtx(db, &ctx) < 0 || Tarn_Get(ctx, "/x/base/arr/#3/name/", buf, sizeof buf) < 0 ||
       strcmp(buf, "three") != 0 || Tarn_Get(ctx, "/x/other/copy/color/", buf, sizeof buf) < 0 ||
       strcmp(buf, "red") != 0) {
      _exit(5);
   }
   // The locks are this process's: writers on two threads, in transactions.
   auto writer = [db](const char *path) {
      // Each writer has a context of its own, and the two write different paths, so what they
      // share is the database and its locks and not a tuple.
      TarnCtx *c = nullptr;
      bool ok = Tarn_AllocCtx(db, &c) >= 0;
      // The loop stops at the first failing call, as ok is tested before each round. The last
      // value written is "199", which the check after the join looks for.
      for (int i = 0; ok && i < 200; i++) {
         ok = Tarn_BeginTransaction(c) >= 0 &&
              Tarn_Set(c, path, std::to_string(i).c_str()) >= 0 &&
              Tarn_EndTransaction(c, TRUE) >= 0;
      }
      return ok && Tarn_FreeCtx(c) >= 0;
   };
   bool other = false;
   std::thread t([&] { other = writer("/x/base/arr/#4/name/"); });
   bool mine = writer("/x/base/arr/#5/name/");
   // other is written by the second thread, so it may be read only after this join.
   t.join();
   if (!other || !mine || Tarn_Get(ctx, "/x/base/arr/#4/name/", buf, sizeof buf) < 0 ||
       strcmp(buf, "199") != 0) {
      _exit(6);
   }
   Tarn_FreeCtx(ctx);
   // A result of 0 means that this was the last reference, so the contexts of both writers were
   // given back as well.
   _exit(Tarn_ReleaseDb(db) == 0 ? 0 : 7);
}

}  // namespace


TEST(TarnDbImage, AnImageOpensInAFreshProcessWithItsSchemaValuesAndLocksOfItsOwn)
{
   // The children start afresh: their heap is untouched.  Other tests keep their style.
   struct ThreadsafeDeaths {
      // The old style is put back by the destructor, so it is restored even when one of the
      // ASSERTs below leaves the test early.
      std::string old = GTEST_FLAG_GET(death_test_style);
      ThreadsafeDeaths() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
      ~ThreadsafeDeaths() { GTEST_FLAG_SET(death_test_style, old); }
   } deaths;
   // The order matters: this step writes the file that the next one opens.
   EXPECT_EXIT(MakeDbImage(), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(OpenDbImage(), testing::ExitedWithCode(0), "");

   // A process whose heap is in use already keeps to it.
   TarnDb *db = nullptr;
   // A threadsafe child runs this test again from its beginning up to its own death test.
   // Allocating a database above the two steps would therefore put the child's heap in use before
   // it starts.
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   int fd = open(DbImageScratch("img").c_str(), O_RDONLY);
   ASSERT_GE(fd, 0);
   TarnDb *opened = nullptr;
   // The image itself is good, having been opened by the child above; the open fails because this
   // process already has a heap, and opened stays null.
   EXPECT_EQ(Tarn_OpenDbImage(fd, 0, &opened), TARN_E_FAIL);
   EXPECT_EQ(opened, nullptr);
   // Something else than a database image is no image at all.
   EXPECT_EQ(Tarn_OpenDbImage(fd, 4096, &opened), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_OpenDbImage(fd, 100, &opened), TARN_E_INVALID_ARG);
   close(fd);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   unlink(DbImageScratch("img").c_str());
}
