/*
 * The dictionary side of the accessors and the pure helpers: conditional
 * writes against the key's default, string equality, key forms of paths.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "dict/dictionary.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"

namespace {

// Loads a three-entry dictionary, wraps it in a CfgInterface and drives the conditional setters
// through that table of function pointers. A setter takes the key, then the default, then the new
// value, and raises a change flag when it writes. The dictionary must outlive the interface, which
// only refers to it through cfgCtx. The RwUtil tests below need no fixture, as they call plain
// string helpers.
class CfgIfTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      dict_ = Dictionary_Create();
      ASSERT_NE(nullptr, dict_);
      ASSERT_TRUE(Dictionary_LoadFromString(dict_, "a = \"x\"\nflag = \"TRUE\"\nn = \"5\"\n", 0,
                                            FALSE));
      InitCfgInterface(&cfgIf_, dict_);
   }
   void TearDown() override { Dictionary_Free(dict_); }

   Dictionary *dict_ = nullptr;
   CfgInterface cfgIf_;
};

TEST_F(CfgIfTest, ConditionalWritesCompareWithTheDefault)
{
   // One flag runs through all five calls, so a single check afterwards shows that none of them
   // wrote.
   Bool change = FALSE;
   /* Equal to the default of an absent key: not added. */
   TarnVmCfgCondSetBool(&cfgIf_, "absent.flag", TRUE, TRUE, &change);
   TarnVmCfgCondSetInt(&cfgIf_, "absent.n", 30, 30, &change);
   TarnVmCfgCondSet(&cfgIf_, "absent.s", ".", ".", &change);
   TarnVmCfgCondSet(&cfgIf_, "absent.t", NULL, NULL, &change);
   // Here the default is NULL and the value "x" is what the key already holds, so there is nothing
   // to write.
   TarnVmCfgCondSet(&cfgIf_, "a", NULL, "x", &change);
   EXPECT_FALSE(change);
   EXPECT_TRUE(Dictionary_NotSet(dict_, "absent.flag"));

   TarnVmCfgCondSetBool(&cfgIf_, "absent.flag", TRUE, FALSE, &change);
   EXPECT_TRUE(change);
   // The read passes TRUE as its default, so FALSE can only come from a stored entry.
   EXPECT_FALSE(cfgIf_.GetBool(cfgIf_.cfgCtx, TRUE, "absent.flag"));

   /* The flag is never reset, and NULL never blanks a key. */
   TarnVmCfgCondSet(&cfgIf_, "a", NULL, NULL, &change);
   EXPECT_TRUE(change);
   char *v = cfgIf_.GetString(cfgIf_.cfgCtx, NULL, "a");
   EXPECT_STREQ("x", v);
   free(v);

   // A fresh flag is needed, because the first one is already TRUE and could not show whether this
   // call wrote.
   Bool c2 = FALSE;
   TarnVmCfgCondSet(&cfgIf_, "a", NULL, "", &c2);
   EXPECT_TRUE(c2);
   v = cfgIf_.GetString(cfgIf_.cfgCtx, NULL, "a");
   EXPECT_STREQ("", v);
   free(v);
}

// A key with %s and %n would make a printf-style call read and write through arguments that were
// not passed. The setter must treat it as plain text, and the read below passes it as an argument
// to "%s" for the same reason.
TEST_F(CfgIfTest, KeysAreNeverFormats)
{
   Bool change = FALSE;
   TarnVmCfgCondSet(&cfgIf_, "odd%s%n.key", NULL, "v", &change);
   EXPECT_TRUE(change);
   char *v = Dict_GetString(dict_, NULL, "%s", "odd%s%n.key");
   EXPECT_STREQ("v", v);
   free(v);
}

TEST(RwUtil, StringEquality)
{
   // NULL and the empty string count as equal in either position; otherwise the comparison is
   // exact, including case.
   EXPECT_TRUE(TarnVmCfgEqualStrings(NULL, ""));
   EXPECT_TRUE(TarnVmCfgEqualStrings("", NULL));
   EXPECT_TRUE(TarnVmCfgEqualStrings(NULL, NULL));
   EXPECT_TRUE(TarnVmCfgEqualStrings("a", "a"));
   EXPECT_FALSE(TarnVmCfgEqualStrings("a", "A"));
   EXPECT_FALSE(TarnVmCfgEqualStrings("a", NULL));
}

TEST(RwUtil, PathToKey)
{
   // Slashes become dots, the # before an index is dropped and the trailing slash goes: "a/#5/b/"
   // gives "a.5.b".
   const struct { const char *path, *key; } cases[] = {
      { "a/#5/b/", "a.5.b" },
      { "items/#3/id/", "items.3.id" },
      { "a/#1/b/#2/c/", "a.1.b.2.c" },
      { "x/", "x" },
   };
   // The helper is given no buffer size, so the caller provides a full TARN_PATH_SIZE.
   char key[TARN_PATH_SIZE];
   for (const auto &c : cases) {
      TarnVmCfgUtilPathToKey(c.path, key);
      EXPECT_STREQ(c.key, key) << c.path;
   }
}

}
