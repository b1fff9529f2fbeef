/*
 * A console-side database of the host-services trees with one context on
 * the main context's poll object, and a plain context beside it that writes
 * as another party would.  Callbacks arrive only while the test pumps.
 */
#ifndef QARSEN_TARNXX_TESTS_TARNXXTEST_H
#define QARSEN_TARNXX_TESTS_TARNXXTEST_H

#include <gtest/gtest.h>

#include <string>

#include "../../../../tests/peers/mainLoop.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace tarnxxtest {

struct LocalTree : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;
   tarn::CtxRef ctx;
   int pollRegistrations = 0;

   void SetUp() override
   {
      pollRegistrations = TarnPollOnGtk_GetNumRegistrations();
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      int level = 0;
      ASSERT_EQ(VmhsSchema_DeclProvider(db, &level), 0);
      ASSERT_EQ(Tarn_AllocCtx(db, &writer), 0);
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
   }

   void TearDown() override
   {
      ctx = tarn::CtxRef();
      peers::PumpMainIdle();
      Tarn_FreeCtx(writer);
      EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      /* Every context took its poll registration with it. */
      EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), pollRegistrations);
   }

   /* A write by the other party, committed at once. */
   void Write(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(Tarn_Set(writer, path.c_str(), value.c_str()), 0) << path;
   }

   std::string Read(const std::string &path)
   {
      char buf[512] = "";
      EXPECT_GE(Tarn_Get(writer, path.c_str(), buf, sizeof buf), 0) << path;
      return buf;
   }

   /* Delivers every pending callback. */
   void Deliver() { peers::PumpMainIdle(); }
};

/* Counts calls of its slots; dies when told to. */
struct Counter : sigc::trackable {
   int calls = 0;
   void Hit() { calls++; }
};

}  // namespace tarnxxtest

#endif
