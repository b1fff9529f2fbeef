/*
 * The Kilnor library started in either delivery: embedded (events run
 * inline, in the call that completes a job) or threaded (events queued and
 * run from the poll loop, by the test's pumping or by the library's worker).
 * Slots may thus run on another thread: what they record is atomic, and a
 * test waits for it by pumping, never by sleeping.
 */
#ifndef QARSEN_KILNORXX_TESTS_KILNORXXTEST_H
#define QARSEN_KILNORXX_TESTS_KILNORXXTEST_H

#include <atomic>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include "../../../../tests/peers/mainLoop.h"
#include "../../kilnor/tests/kilnorLibFixture.h"
#include "kilnorxx/callback.h"

namespace kilnorxxtest {

enum class Delivery { kEmbedded, kThreaded };

inline std::ostream &
operator<<(std::ostream &os, Delivery d)
{
   return os << (d == Delivery::kEmbedded ? "Embedded" : "Threaded");
}

struct Library : kilnortest::LibFixture, ::testing::WithParamInterface<Delivery> {
   /* The reference of the embedded start; the threaded start is LibFixture's own. */
   KilnorHandle embedded = 0;

   void SetUp() override
   {
      if (GetParam() == Delivery::kEmbedded) {
         ASSERT_EQ(Kilnor_InitEx(KILNOR_INITFLAG_EMBEDDED | KILNOR_INITFLAG_NO_HOST_SERVICES,
                                 peers::GtkPoll(), nullptr, 0, &embedded),
                   KILNOR_OK);
      }
      /* Threaded: starts the library.  Embedded: one more reference to it. */
      LibFixture::SetUp();
      if (GetParam() == Delivery::kEmbedded) {
         ASSERT_TRUE(KilnorAsyncOps_RunsInline());
      } else {
         ASSERT_FALSE(KilnorAsyncOps_RunsInline());
      }
   }

   void TearDown() override
   {
      LibFixture::TearDown();
      Kilnor_ReleaseHandle(embedded);
   }

   /*
    * Completes h as a search does: open-ended, one completion per result,
    * each {about, code}, then the end; the count of results is then the
    * count of completions, which is what Kilnor answers as the number.
    */
   static void CompleteWith(KilnorHandle h,
                            std::initializer_list<std::pair<KilnorHandle, KilnorError>> results)
   {
      KilnorJob_BeginOpenEnded(h);
      for (const auto &r : results) {
         KilnorJob_ExpectOneMore(h);
         ASSERT_EQ(KilnorJob_Finish(h, r.first, r.second), KILNOR_OK);
      }
      KilnorJob_EndOpenEnded(h);
   }

   /* True once the handle names no callback handle any more. */
   static bool Gone(KilnorHandle h)
   {
      int n = 0;
      return KilnorCallback_GetNumResults(h, &n) == KILNOR_INVALID_ARG;
   }

   static bool WaitGone(KilnorHandle h)
   {
      return peers::PumpMainUntil([h] { return Gone(h); });
   }
};

/* What one kilnor::Callback emitted. */
struct Outcome : sigc::trackable {
   std::atomic<int> done{0};
   std::atomic<int> errors{0};
   std::atomic<int> code{0};
   std::string message;   /* written before errors counts it */

   void Watch(kilnor::Callback *cb)
   {
      cb->doneSignal.connect(sigc::mem_fun(*this, &Outcome::OnDone));
      cb->errorSignal.connect(sigc::mem_fun(*this, &Outcome::OnError));
   }
   void OnDone(kilnor::Callback &) { done++; }
   void OnError(const kilnor::Error &e)
   {
      message = e.what();
      code = e.GetCode();
      errors++;
   }
   int Signals() const { return done + errors; }
   bool WaitSettled() const
   {
      return peers::PumpMainUntil([this] { return Signals() > 0; });
   }
};

}  // namespace kilnorxxtest

#endif
