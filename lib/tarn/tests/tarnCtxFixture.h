/*
 * A small schema shared by the context, transaction and callback tests:
 *
 *   /a/ s STR, i INT default "0", b BOOL, e ENUM x|y, bin bytes, x XREF to /arr/#
 *   /arr/#/ name STR, n INT        /loc/##/ cmd STR, user STR
 *   /sel/ ONEOF (no default) with branches x/v/ and y/w/
 */
#ifndef QARSEN_TARN_TESTS_TARNCTXFIXTURE_H
#define QARSEN_TARN_TESTS_TARNCTXFIXTURE_H

#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

namespace tarnctxtest {

/* Milliseconds of the monotonic clock, for a test's deadlines. */
inline int64_t
MonotonicMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

inline void
Decl(TarnDb *db, const char *path, TarnDataType type, const char *def = NULL,
     const char *xref = NULL, std::initializer_list<const char *> tags = {})
{
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   si.dataType = type;
   si.defaultValue = const_cast<char *>(def);
   si.xrefPath = const_cast<char *>(xref);
   const char *t[8];
   int n = 0;
   for (const char *tag : tags) {
      t[n++] = tag;
   }
   si.enumTags = const_cast<char **>(t);
   si.enumTagsSize = n;
   ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
}

inline void
DeclareSchema(TarnDb *db)
{
   Decl(db, "/a/", TARN_TYPE_NONE);
   Decl(db, "/a/s/", TARN_TYPE_STR);
   Decl(db, "/a/i/", TARN_TYPE_INT, "0");
   Decl(db, "/a/b/", TARN_TYPE_BOOL);
   Decl(db, "/a/e/", TARN_TYPE_ENUM, NULL, NULL, { "x", "y" });
   Decl(db, "/a/bin/", TARN_TYPE_BINARY);
   Decl(db, "/arr/", TARN_TYPE_NONE);
   Decl(db, "/arr/#/", TARN_TYPE_NONE);
   Decl(db, "/arr/#/name/", TARN_TYPE_STR);
   Decl(db, "/arr/#/n/", TARN_TYPE_INT);
   Decl(db, "/a/x/", TARN_TYPE_XREF, NULL, "/arr/#/");
   Decl(db, "/loc/", TARN_TYPE_NONE);
   Decl(db, "/loc/##/", TARN_TYPE_NONE);
   Decl(db, "/loc/##/cmd/", TARN_TYPE_STR);
   Decl(db, "/loc/##/user/", TARN_TYPE_STR);
   Decl(db, "/sel/", TARN_TYPE_ONEOF);
   Decl(db, "/sel/x/", TARN_TYPE_NONE);
   Decl(db, "/sel/x/v/", TARN_TYPE_STR);
   Decl(db, "/sel/y/", TARN_TYPE_NONE);
   Decl(db, "/sel/y/w/", TARN_TYPE_STR);
}

struct CtxFixture : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      DeclareSchema(db);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   }
   void TearDown() override
   {
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      if (db != nullptr) {
         EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      }
      Log_SetQuietWarnings(FALSE);
   }
   std::string Get(TarnCtx *c, const char *path, TarnRet *ret = nullptr)
   {
      char buf[TARN_PATH_SIZE];
      buf[0] = '\0';
      TarnRet r = Tarn_Get(c, path, buf, sizeof buf);
      if (ret != nullptr) {
         *ret = r;
      }
      return r >= 0 ? std::string(buf) : std::string("<") + std::to_string(r) + ">";
   }
   std::string Get(const char *path, TarnRet *ret = nullptr) { return Get(ctx, path, ret); }
};

}  // namespace tarnctxtest

#endif
