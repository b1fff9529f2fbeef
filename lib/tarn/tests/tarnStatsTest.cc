/*
 * Statistics counters in an in-process database: level and rate samples,
 * the cached statistics and their recomputation, and the refusals.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnStats.h"

namespace {

// Takes statistics counters through create, sample, publish and delete, with a fresh in-process
// database for each test. SetUp declares counter "c" without creating it, so a test has to create
// it before sampling, and the current path lets the short name stand for /stats/c. Samples fill a
// ring whose size is given at creation, and the tests compare what Published() reads back from the
// database as one string. TearDown removes a counter that is left over, then frees the context
// before it releases the database.
class TarnStatsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(Tarn_AllocDb(&db_), TARN_S_OK);
      TarnSchemaInfo si = {};
      si.flags = 1;
      ASSERT_GE(Tarn_AddSchema(db_, "/stats/", &si), 0);
      ASSERT_EQ(TarnStats_DeclCounter(db_, "/stats/", "c"), TARN_S_OK);
      ASSERT_EQ(Tarn_AllocCtx(db_, &ctx_), TARN_S_OK);
      ASSERT_EQ(Tarn_SetCurrentPath(ctx_, "/stats/"), TARN_S_OK);
   }
   void TearDown() override
   {
      char cur[TARN_PATH_SIZE];
      ASSERT_GE(Tarn_GetCurrentPath(ctx_, cur), 0);
      EXPECT_STREQ(cur, "/stats/");   /* every operation gave it back */
      // The check is needed because deleting a counter that does not exist returns TARN_S_FALSE,
      // which would fail the expectation for a test that has already deleted it.
      if (TarnStats_Exists(ctx_, "c") == TARN_S_OK) {
         EXPECT_EQ(TarnStats_DeleteCounter(ctx_, "c"), TARN_S_OK);
      }
      Tarn_FreeCtx(ctx_);
      Tarn_ReleaseDb(db_);
   }
   /* "min avg max val" as published. */
   std::string Published()
   {
      EXPECT_EQ(TarnStats_PublishCounter(ctx_, "c"), TARN_S_OK);
      std::string out;
      for (const char *leaf : { "min", "avg", "max", "val" }) {
         // The result of Tarn_Get is not checked; buf starts empty, so a read that writes nothing
         // leaves a gap in the string and the caller's comparison fails.
         char buf[64] = "";
         Tarn_Get(ctx_, (std::string("/stats/c/") + leaf).c_str(), buf, sizeof buf);
         out += (out.empty() ? "" : " ") + std::string(buf);
      }
      return out;
   }
   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
};

TEST_F(TarnStatsTest, LevelCounterPublishesItsRing)
{
   ASSERT_EQ(TarnStats_CreateCounter(ctx_, "c", 3), TARN_S_OK);
   EXPECT_EQ(Published(), "-1 -1 -1 -1");
   // With three slots the fourth sample is the first to overwrite one. After the 2 the ring holds
   // 1, 2, 7, and 10 / 3 gives 3; after the last 8 it holds 8, 2, 8, and 18 / 3 gives 6.
   struct { TarnStatsVal sample; const char *want; } steps[] = {
      { 5, "5 5 5 5" }, { 9, "5 7 9 9" }, { 7, "5 7 9 7" },
      { 1, "1 5 9 1" },   /* overwrites the 5: 17 / 3 truncated */
      { 2, "1 3 7 2" },   /* overwrites the cached maximum 9: recomputed */
      { 8, "1 3 8 8" },   /* overwrites 7 */
      { 8, "2 6 8 8" },   /* overwrites the cached minimum 1: recomputed */
   };
   // Publishing after every sample checks the cached statistics at each step, so a wrong
   // intermediate value cannot be hidden by a later recomputation.
   for (const auto &s : steps) {
      ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", s.sample, 0), TARN_S_OK);
      EXPECT_EQ(Published(), s.want) << "after " << s.sample;
   }
   TarnStatsVal last = 0;
   EXPECT_EQ(TarnStats_GetLastSample(ctx_, "/stats/c", &last), TARN_S_OK);
   EXPECT_EQ(last, 8u);
}

TEST_F(TarnStatsTest, RateCounterTurnsTotalsIntoPerSecondSamples)
{
   ASSERT_EQ(TarnStats_CreateCounter(ctx_, "c", 2), TARN_S_OK);
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 1000, 250), TARN_S_OK);
   TarnStatsVal last = 0;
   EXPECT_EQ(TarnStats_GetLastSample(ctx_, "c", &last), TARN_S_OK);
   EXPECT_EQ(last, TARN_STATS_NO_VALUE);   /* no previous reading */
   // The nonzero last argument is the time since the previous reading in milliseconds: (1500 -
   // 1000) * 1000 / 250 = 2000.
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 1500, 250), TARN_S_OK);
   EXPECT_EQ(Published(), "2000 2000 2000 2000");
   /* A total that went down: a sample with no value, which the statistics skip. */
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 1400, 100), TARN_S_OK);
   EXPECT_EQ(Published(), "2000 2000 2000 -1");
   // The lower total 1400 has become the new base, so this is 1410 - 1400 over one second. The 10
   // overwrites the 2000, leaving it as the only value in the two slots.
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 1410, 1000), TARN_S_OK);   /* 10 per second */
   EXPECT_EQ(Published(), "10 10 10 10");
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 1420, TARN_STATS_NO_VALUE), TARN_S_OK);
   EXPECT_EQ(Published(), "10 10 10 -1");
}

TEST_F(TarnStatsTest, RefusalsLeaveTheCounterAsItWas)
{
   // Starts at 7 to show that the failed read below still overwrites it with TARN_STATS_NO_VALUE.
   TarnStatsVal last = 7;
   /* Declared, never created. */
   EXPECT_EQ(TarnStats_Exists(ctx_, "c"), TARN_S_FALSE);
   EXPECT_EQ(TarnStats_SampleCounter(ctx_, "c", 1, 0), TARN_E_NOT_FOUND);
   EXPECT_EQ(TarnStats_PublishCounter(ctx_, "c"), TARN_E_NOT_FOUND);
   EXPECT_EQ(TarnStats_GetLastSample(ctx_, "c", &last), TARN_E_NOT_FOUND);
   EXPECT_EQ(last, TARN_STATS_NO_VALUE);
   EXPECT_EQ(Tarn_IsSet(ctx_, "c/min"), TARN_S_FALSE);
   EXPECT_EQ(TarnStats_DeleteCounter(ctx_, "c"), TARN_S_FALSE);
   // Sizes on both sides of the permitted range; a refused create must not leave a counter behind.
   for (int32_t n : { 0, -1, TARN_STATS_MAX_SAMPLES + 1, INT32_MAX }) {
      EXPECT_EQ(TarnStats_CreateCounter(ctx_, "c", n), TARN_E_INVALID_ARG) << n;
      EXPECT_EQ(TarnStats_Exists(ctx_, "c"), TARN_S_FALSE);
   }
   EXPECT_LT(TarnStats_CreateCounter(ctx_, "../bad//path", 2), 0);

   ASSERT_EQ(TarnStats_CreateCounter(ctx_, "c", 2), TARN_S_OK);
   int32_t ptr = 0;
   ASSERT_EQ(Tarn_GetInt(ctx_, "c/ptr", &ptr), TARN_S_OK);
   EXPECT_NE(ptr, 0);
   ASSERT_EQ(TarnStats_SampleCounter(ctx_, "c", 4, 0), TARN_S_OK);
   // Another size does not resize the ring: the same ptr and the surviving sample 4 show that the
   // first one is still in use.
   EXPECT_EQ(TarnStats_CreateCounter(ctx_, "c", 5), TARN_E_EXISTS);
   int32_t again = 0;
   ASSERT_EQ(Tarn_GetInt(ctx_, "c/ptr", &again), TARN_S_OK);
   EXPECT_EQ(again, ptr);
   EXPECT_EQ(Published(), "4 4 4 4");

   /* A ptr that names no vector is refused, not followed. */
   ASSERT_EQ(Tarn_SetInt(ctx_, "c/ptr", ptr + 4), TARN_S_OK);
   EXPECT_EQ(TarnStats_SampleCounter(ctx_, "c", 1, 0), TARN_E_INVALID_POINTER);
   // The real value goes back before the delete, which is expected to succeed.
   ASSERT_EQ(Tarn_SetInt(ctx_, "c/ptr", ptr), TARN_S_OK);

   ASSERT_EQ(TarnStats_DeleteCounter(ctx_, "c"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx_, "c/min"), TARN_S_FALSE);
   EXPECT_EQ(TarnStats_Exists(ctx_, "c"), TARN_S_FALSE);
}

}  // namespace

#endif
