/*
 * kilnor::Callback against real callback handles of the Kilnor library,
 * completed with KilnorJob_Finish as Kilnor's own operations complete
 * them, in both deliveries.
 */
#include <vector>

#include "kilnorxxTest.h"

namespace kilnorxxtest {
namespace {

struct CallbackTest : Library {};

TEST_P(CallbackTest, ZeroResultsGiveDoneAndReleaseTheHandle)
{
   Outcome out;
   auto *cb = new kilnor::Callback;
   KilnorHandle h = cb->GetHandle();
   void *data = nullptr;
   ASSERT_EQ(KilnorCallback_GetClientData(h, &data), KILNOR_OK);
   EXPECT_EQ(data, cb);
   out.Watch(cb);

   CompleteWith(h, {});
   ASSERT_TRUE(out.WaitSettled());
   EXPECT_EQ(out.done, 1);
   EXPECT_EQ(out.errors, 0);
   EXPECT_TRUE(WaitGone(h));

   /* A completion counted without its result is no success. */
   Outcome lost;
   auto *other = new kilnor::Callback;
   KilnorHandle o = other->GetHandle();
   lost.Watch(other);
   KilnorJob_CompleteOne(o);
   ASSERT_TRUE(lost.WaitSettled());
   EXPECT_EQ(lost.done, 0);
   EXPECT_EQ(lost.code, KILNOR_ERROR_BAD_VM_INDEX);
   EXPECT_TRUE(WaitGone(o));
}

TEST_P(CallbackTest, SecondOfThreeFailingStopsThereWithItsCode)
{
   Outcome out;
   auto *cb = new kilnor::Callback;
   KilnorHandle h = cb->GetHandle();
   std::atomic<int> selected{-1};
   std::atomic<int> readFailed{0};
   cb->errorSignal.connect([&](const kilnor::Error &) {
      /* The walk stopped on the failed result: it is still the current one. */
      selected = KilnorJob_GetCurrentResultIndex(h);
      try {
         cb->GetResultHandle(1, KILNOR_PROPERTY_JOB_HANDLE);
      } catch (const kilnor::Error &e) {
         readFailed = e.GetCode();
      }
   });
   /* Last, so all is recorded when out counts the signal. */
   out.Watch(cb);

   KilnorHandle about = NewJob();
   CompleteWith(h, {{0, KILNOR_OK}, {about, KILNOR_VM_NOT_RUNNING}, {0, KILNOR_ERROR_CANCELLED}});
   Kilnor_ReleaseHandle(about);
   ASSERT_TRUE(out.WaitSettled());
   EXPECT_EQ(out.done, 0);
   EXPECT_EQ(out.errors, 1);
   EXPECT_EQ(out.code, KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(out.message, kilnor::GetErrorText(KILNOR_VM_NOT_RUNNING));
   EXPECT_EQ(selected, 1);
   /* A failed result's handle is not given out (nor its reference kept): its error is thrown. */
   EXPECT_EQ(readFailed, KILNOR_VM_NOT_RUNNING);
   EXPECT_TRUE(WaitGone(h));
   EXPECT_TRUE(WaitGone(about));
}

TEST_P(CallbackTest, DoneSlotReadsTheResultsHandles)
{
   Outcome out;
   auto *cb = new kilnor::Callback;
   KilnorHandle h = cb->GetHandle();
   KilnorHandle first = NewJob();
   KilnorHandle second = NewJob();
   std::vector<KilnorHandle> got;
   std::vector<int> thrown;
   cb->doneSignal.connect([&](kilnor::Callback &c) {
      for (int i = 0; i < 2; i++) {
         got.push_back(c.GetResultHandle(i, KILNOR_PROPERTY_JOB_HANDLE));
      }
      auto read = [&](int index, int id) {
         try {
            c.GetResultHandle(index, id);
         } catch (const kilnor::Error &e) {
            thrown.push_back(e.GetCode());
         }
      };
      read(2, KILNOR_PROPERTY_JOB_HANDLE);   /* no such result */
      read(0, 99999);                        /* no such property */
   });
   out.Watch(cb);

   CompleteWith(h, {{first, KILNOR_OK}, {second, KILNOR_OK}});
   ASSERT_TRUE(out.WaitSettled());
   EXPECT_EQ(out.done, 1);
   EXPECT_EQ(out.errors, 0);
   EXPECT_EQ(got, (std::vector<KilnorHandle>{first, second}));
   EXPECT_EQ(thrown, (std::vector<int>{KILNOR_ERROR_BAD_VM_INDEX, KILNOR_UNRECOGNIZED_PROPERTY}));
   for (KilnorHandle r : got) {
      Kilnor_ReleaseHandle(r);
   }
   Kilnor_ReleaseHandle(first);
   Kilnor_ReleaseHandle(second);
   /* The callback's handle went, and with it the results' references. */
   EXPECT_TRUE(WaitGone(h));
   EXPECT_TRUE(WaitGone(first));
   EXPECT_TRUE(WaitGone(second));
}

TEST_P(CallbackTest, SecondCompletionLogsAndEmitsNothing)
{
   peers::LogCapture log;
   Outcome out;
   auto *cb = new kilnor::Callback;
   KilnorHandle h = cb->GetHandle();
   out.Watch(cb);
   /* The operation's own reference, which outlives the object. */
   Kilnor_AddRefHandle(h, __FILE__, __LINE__);

   ASSERT_EQ(KilnorJob_Finish(h, 0, KILNOR_OK), KILNOR_OK);
   ASSERT_TRUE(out.WaitSettled());
   ASSERT_EQ(KilnorJob_Finish(h, 0, KILNOR_VM_NOT_RUNNING), KILNOR_OK);
   std::string line =
      "kilnor callback " + std::to_string(h) + " unexpectedly signalled more than once\n";
   EXPECT_TRUE(peers::PumpMainUntil([&] { return log.Count(line) > 0; }));
   peers::PumpMainIdle();
   EXPECT_EQ(log.Count(line), 1);
   EXPECT_EQ(out.done, 1);
   EXPECT_EQ(out.errors, 0);
   Kilnor_ReleaseHandle(h);
   EXPECT_TRUE(WaitGone(h));
}

TEST_P(CallbackTest, ExceptionFromASlotIsLoggedAndTheObjectStillGoes)
{
   peers::LogCapture log;
   Outcome fromDone;
   Outcome fromError;
   auto *a = new kilnor::Callback;
   auto *b = new kilnor::Callback;
   KilnorHandle ha = a->GetHandle();
   KilnorHandle hb = b->GetHandle();
   /* Before the recording slots: neither errorSignal nor a later slot is reached. */
   a->doneSignal.connect([](kilnor::Callback &) { throw kilnor::Error("slot failed"); });
   b->errorSignal.connect([](const kilnor::Error &) { throw 7; });
   fromDone.Watch(a);
   fromError.Watch(b);

   ASSERT_EQ(KilnorJob_Finish(ha, 0, KILNOR_OK), KILNOR_OK);
   ASSERT_EQ(KilnorJob_Finish(hb, 0, KILNOR_VM_NOT_RUNNING), KILNOR_OK);
   /* The objects release their handles after the log line. */
   EXPECT_TRUE(WaitGone(ha));
   EXPECT_TRUE(WaitGone(hb));
   EXPECT_EQ(log.Count("kilnor::Callback::OnSignalled: Uncaught exception: slot failed\n"), 1);
   EXPECT_EQ(log.Count("kilnor::Callback::OnSignalled: Uncaught exception.\n"), 1);
   EXPECT_EQ(fromDone.Signals(), 0);
   EXPECT_EQ(fromError.Signals(), 0);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, CallbackTest,
                         ::testing::Values(Delivery::kEmbedded, Delivery::kThreaded),
                         ::testing::PrintToStringParamName());

struct HandleHolderTest : Library {};

TEST_P(HandleHolderTest, DropsExactlyTheOneReferenceItHolds)
{
   {
      kilnor::Handle none;
      EXPECT_EQ(none.handle, 0);
   }
   KilnorHandle job = NewJob();
   Kilnor_AddRefHandle(job, __FILE__, __LINE__);
   {
      kilnor::Handle holder;
      holder.handle = job;
   }
   EXPECT_FALSE(Gone(job));
   {
      kilnor::Handle holder;
      holder.handle = job;
   }
   EXPECT_TRUE(WaitGone(job));
}

INSTANTIATE_TEST_SUITE_P(Deliveries, HandleHolderTest, ::testing::Values(Delivery::kEmbedded),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace kilnorxxtest
