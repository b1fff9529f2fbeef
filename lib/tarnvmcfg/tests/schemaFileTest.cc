/*
 * The schema-driven file binding (keys walked down the schema) and the
 * bounded file lock.
 */
#include <time.h>

#include "dict/dictionary.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"
#include "vmCfgFixture.h"

namespace vmcfgtest {
namespace {

// Declares a small tree under /p with a string, an array, a one-of and a node to exclude, then
// moves values between it and dictionary files. Reading splits each file key at its dots and
// follows the parts down the schema; writing goes from the tree back to keys. The last test needs
// no tree: it checks how long TarnVmCfgLockFile waits while a LockHolder child keeps the lock.
class SchemaFileTest : public VmCfgTest {
protected:
   void SetUp() override
   {
      VmCfgTest::SetUp();
      const struct { const char *key; TarnDataType type; } decl[] = {
         { "p", TARN_TYPE_NONE }, { "p/name", TARN_TYPE_STR }, { "p/items", TARN_TYPE_NONE },
         { "p/items/#", TARN_TYPE_NONE }, { "p/items/#/id", TARN_TYPE_STR },
         { "p/sel", TARN_TYPE_ONEOF }, { "p/sel/a", TARN_TYPE_NONE },
         { "p/sel/a/v", TARN_TYPE_STR }, { "p/sel/b", TARN_TYPE_NONE },
         { "p/secret", TARN_TYPE_STR },
      };
      // The table lists parents before their children, so each tuple is added below a node that is
      // already declared.
      for (const auto &d : decl) {
         ASSERT_GE(_TarndeclTuple(db_, "/", d.key, 7, d.type, NULL), 0) << d.key;
      }
   }
};

TEST_F(SchemaFileTest, ReadWalksTheSchemaAndSkipsWhatItDoesNotKnow)
{
   // The number in items.3.id becomes element #3, and sel.a.v also selects branch a of the one-of.
   // The last key tries to climb: /p/bad/../../t/x would be /t/x, outside the subtree being read.
   // Neither it nor the unknown key makes the read fail.
   std::string p = File("p.cfg", "name = \"n\"\n"
                                 "items.3.id = \"x\"\n"
                                 "sel.a.v = \"vv\"\n"
                                 "unknown.key = \"1\"\n"
                                 "bad/../../t.x = \"1\"\n");
   ASSERT_EQ(0, TarnVmCfgUtil_ReadFile(ctx_, "/p/", p.c_str(), nullptr, nullptr, FALSE));
   EXPECT_EQ("n", Get("/p/name"));
   EXPECT_EQ("x", Get("/p/items/#3/id"));
   EXPECT_EQ("a", Get("/p/sel"));
   EXPECT_EQ("vv", Get("/p/sel/a/v"));
   EXPECT_FALSE(IsSet("/t/x"));

   EXPECT_EQ(TARN_E_FILE_NOT_FOUND,
             TarnVmCfgUtil_ReadFile(ctx_, "/p/", (dir_ + "/none").c_str(), nullptr, nullptr, FALSE));
   // The tree path must not be empty, even when the file itself is readable.
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnVmCfgUtil_ReadFile(ctx_, "", p.c_str(), nullptr, nullptr,
                                                        FALSE));
}

TEST_F(SchemaFileTest, WriteRewritesTheFileFromTheTree)
{
   ASSERT_EQ(0, Tarn_Set(ctx_, "/p/name", "n2"));
   char elem[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/p/items/#", elem));
   // Moving the context to the new element allows the relative path "id". It goes back to the root
   // afterwards so that later calls start from there.
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, elem));
   ASSERT_EQ(0, Tarn_Set(ctx_, "id", "y"));
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/p/secret", "s"));
   std::string p = File("p.cfg", "old.entry = \"gone\"\n");
   // The exclude list ends with NULL, and its entries are relative to /p/, the node being written.
   const char *excludes[] = { "secret/", NULL };
   ASSERT_EQ(0, TarnVmCfgUtil_WriteFile(ctx_, "/p/", p.c_str(), TRUE, nullptr, nullptr, TRUE,
                                        excludes));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("name = \"n2\"")) << text;
   // The test does not fix the number of the new element, so it looks for the end of the key only.
   EXPECT_NE(std::string::npos, text.find(".id = \"y\""));
   EXPECT_EQ(std::string::npos, text.find("old.entry"));
   EXPECT_EQ(std::string::npos, text.find("secret"));

   std::string missing = dir_ + "/missing.cfg";
   EXPECT_EQ(TARN_E_FILE_NOT_FOUND, TarnVmCfgUtil_WriteFile(ctx_, "/p/", missing.c_str(), TRUE,
                                                            nullptr, nullptr, FALSE, nullptr));
   // The refused call must not leave an empty file behind. The next call differs only in passing
   // FALSE in place of TRUE after the file name, and that allows the file to be created.
   EXPECT_NE(0, access(missing.c_str(), F_OK));
   EXPECT_EQ(0, TarnVmCfgUtil_WriteFile(ctx_, "/p/", missing.c_str(), FALSE, nullptr, nullptr,
                                        FALSE, nullptr));
   EXPECT_NE(std::string::npos, Read(missing).find("name = \"n2\""));
   /* A file that cannot be written is a failure, not a success. */
   EXPECT_EQ(TARN_E_FAIL, TarnVmCfgUtil_WriteFile(ctx_, "/p/", (dir_ + "/none/x.cfg").c_str(),
                                                  FALSE, nullptr, nullptr, FALSE, nullptr));

   const char locked[] = "encryption.keySafe = \"x\"\nencryption.data = \"AAAA\"\n";
   std::string enc = File("enc.cfg", locked);
   // An encrypted file cannot be rewritten without its key, so the write must stop before touching
   // it; the bytes are compared to show that it did.
   EXPECT_EQ(TARN_E_KEY_NEEDED, TarnVmCfgUtil_WriteFile(ctx_, "/p/", enc.c_str(), TRUE, nullptr,
                                                        nullptr, FALSE, nullptr));
   EXPECT_EQ(locked, Read(enc));
}

TEST_F(SchemaFileTest, FileLockGivesUpAfterAboutOneSecond)
{
   std::string p = File("locked.cfg", "a = \"1\"\n");
   tarndbtest::LockHolder holder;
   // Hold returns once the child reports that it has the lock, so there is no race with the
   // attempt below. Five seconds is longer than the upper bound checked, so the lock is not
   // released while the test waits.
   ASSERT_TRUE(holder.Hold(p, 5));
   struct timespec t0, t1;
   // The monotonic clock is not moved by changes to the system time, which could otherwise spoil
   // the measured interval.
   clock_gettime(CLOCK_MONOTONIC, &t0);
   EXPECT_FALSE(TarnVmCfgLockFile(p.c_str(), FALSE));
   clock_gettime(CLOCK_MONOTONIC, &t1);
   double s = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
   // The lower bound shows that the call keeps trying instead of failing at once, and the upper
   // one that it does not wait for the holder to let go.
   EXPECT_GE(s, 0.99);
   EXPECT_LT(s, 3.0);
}

}
}
