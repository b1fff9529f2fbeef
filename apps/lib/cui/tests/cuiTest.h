/*
 * The application context cui::NewCtx clones, registered once per process
 * and pointed at each test's database, and recorders of error and done
 * slots.
 */
#ifndef QARSEN_CUI_TESTS_CUITEST_H
#define QARSEN_CUI_TESTS_CUITEST_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "../../tarnxx/tests/tarnxxTest.h"
#include "cui/cui.h"
#include "tarnxx/tarn.h"

namespace cuitest {

/* The shell's context reference as cui::SetCtx keeps it. */
inline tarn::CtxRef &
AppCtx()
{
   static tarn::CtxRef ref;
   static bool registered = false;
   if (!registered) {
      cui::SetCtx(&ref);
      registered = true;
   }
   return ref;
}

/*
 * The host-services trees of tarnxx's tests, with their context as the
 * application context.
 */
struct ModelTree : tarnxxtest::LocalTree {
   void SetUp() override
   {
      LocalTree::SetUp();
      AppCtx() = ctx;
   }

   void TearDown() override
   {
      AppCtx() = tarn::CtxRef();
      LocalTree::TearDown();
   }

   /* Another application context, for user. */
   void MakeAppCtx(const char *user)
   {
      AppCtx() = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), user));
   }

   /* The console's application data the preferences read (not in the provider's trees). */
   void DeclareAppMode()
   {
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr), 0);
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, nullptr), 0);
   }
};

/* Records the calls of an error slot. */
struct ErrorLog : sigc::trackable {
   int calls = 0;
   bool cancelled = false;
   std::string text;

   void On(bool c, const cui::Error &e)
   {
      calls++;
      cancelled = c;
      text = e.what();
   }
   cui::ErrorSlot Slot() { return sigc::mem_fun(*this, &ErrorLog::On); }
};

/* Records both slots of one operation: its error slot and its done slot. */
struct OpLog : ErrorLog {
   int done = 0;

   void OnDone() { done++; }
   sigc::slot<void> Done() { return sigc::mem_fun(*this, &OpLog::OnDone); }
   bool Over() const { return done > 0 || calls > 0; }
};

/* TZ=UTC for the test's lifetime. */
struct UtcZone {
   std::string old;
   bool had;
   UtcZone()
   {
      const char *tz = getenv("TZ");
      had = tz != nullptr;
      old = had ? tz : "";
      setenv("TZ", "UTC", 1);
      tzset();
   }
   ~UtcZone()
   {
      if (had) {
         setenv("TZ", old.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }
};

}  // namespace cuitest

#endif
