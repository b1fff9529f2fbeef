/*
 * Fixtures the provider's schema tests share: the provider's database with
 * its trees declared, a console subscribing to parts of it over an
 * in-memory pipe, and declaration calls that keep every answer the
 * database gives (a second declaration must find every entry equal).
 */
#ifndef QARSEN_TARNSCHEMA_TESTS_PROVIDERFIXTURE_H
#define QARSEN_TARNSCHEMA_TESTS_PROVIDERFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarnschema/declTableInt.h"

struct ProviderDb : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   Bool withProjects = FALSE;   /* the project and hot-fix trees too */

   void SetUp() override;
   void TearDown() override;
   /* Runs at the end of SetUp, before any peer connects. */
   virtual void Populate() {}
   /* The value at path, or "<none>". */
   std::string Read(TarnCtx *c, const std::string &path);
};

/* The provider publishes its database; a console subscribes to the trees listed. */
struct ProviderPeer : ProviderDb {
   TarnDb *subDb = nullptr;
   TarnCtx *subCtx = nullptr;
   ITarnPipe2 *subEnd = nullptr, *pubEnd = nullptr;
   char pubPath[TARN_PATH_SIZE] = "", subPath[TARN_PATH_SIZE] = "";
   std::vector<const char *> subscriptions = {"/host2/", "/user/"};

   void SetUp() override;
   void TearDown() override;
   void Sync();
   /* A new element made by the peer below an array ("...#" or "...##"). */
   std::string NewEntry(const char *array);
   /* The provider's path of the newest element below an array's parent. */
   std::string PubSide(const std::string &parent);
};

/* Declaration calls into the database that append every key's answer to gDeclAnswers. */
extern std::vector<std::pair<std::string, TarnRet>> gDeclAnswers;
extern const TarnSchemaDeclOps kDeclAnswerOps;

/*
 * Runs declare (which returns the declaration's result) a second time into
 * db and expects it to find at least minKeys entries, each equal (answer
 * 1), and to leave the database's node count as it was.
 */
template <typename F>
void
ExpectRedeclarationChangesNothing(TarnDb *db, F declare, size_t minKeys)
{
   int32_t count = Tarn_GetDbNodeCount(db, "/", TRUE);
   gDeclAnswers.clear();
   const TarnSchemaDeclOps *old = TarnSchemaSetDeclOps(&kDeclAnswerOps);
   TarnRet ret = declare();
   TarnSchemaSetDeclOps(old);
   EXPECT_GE(ret, 0);
   EXPECT_GT(gDeclAnswers.size(), minKeys);
   for (auto &a : gDeclAnswers) {
      EXPECT_EQ(1, a.second) << a.first;
   }
   EXPECT_EQ(count, Tarn_GetDbNodeCount(db, "/", TRUE));
   gDeclAnswers.clear();
}

#endif
