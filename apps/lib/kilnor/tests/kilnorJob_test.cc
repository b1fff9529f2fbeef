/*
 * Jobs and event callbacks with no queue started: completion and delivery
 * run inline, so every step is observable at once.
 */
#include <poll.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kilnor/kilnorJob.h"

namespace {

struct KilnorJobTest : ::testing::Test {
   void SetUp() override { ASSERT_EQ(KILNOR_OK, KilnorHandles_Init()); }
   void TearDown() override { EXPECT_EQ(0, KilnorHandles_GetActiveCount()); }

   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
      return job;
   }
};

Bool Done(KilnorHandle job)
{
   Bool done = FALSE;
   EXPECT_EQ(KILNOR_OK, KilnorJob_IsDone(job, &done));
   return done;
}

TEST_F(KilnorJobTest, SingleCompletionAndResultSelection)
{
   KilnorHandle job = NewJob();
   EXPECT_EQ(KILNOR_ERROR_BAD_VM_INDEX, KilnorCallback_GetError(job));
   EXPECT_EQ(-1, KilnorJob_GetCurrentResultIndex(job));
   EXPECT_FALSE(Done(job));

   KilnorHandle about = NewJob();
   EXPECT_EQ(KILNOR_OK, KilnorJob_Finish(job, about, KILNOR_OK));
   EXPECT_TRUE(Done(job));
   int n = 0;
   EXPECT_EQ(KILNOR_OK, KilnorCallback_GetNumResults(job, &n));
   EXPECT_EQ(1, n);
   EXPECT_EQ(KILNOR_OK, KilnorCallback_GetError(job));
   EXPECT_EQ(KILNOR_OK, KilnorJob_Wait(job));

   /* The job's properties read the current result through the type's slots. */
   int32_t code = -1;
   KilnorHandle got = 0;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &code,
                                             KILNOR_PROPERTY_JOB_HANDLE, &got, 0));
   EXPECT_EQ(0, code);
   EXPECT_EQ(about, got);
   Kilnor_ReleaseHandle(got);

   /* A further result of another code; selection switches what is read. */
   EXPECT_EQ(KILNOR_OK, KilnorJob_FinishWithString(job, 0, KILNOR_VM_NOT_RUNNING,
                                                   KILNOR_PROPERTY_JOB_ERROR_TEXT, "gone"));
   EXPECT_EQ(KILNOR_OK, KilnorCallback_GetError(job));
   EXPECT_EQ(KILNOR_OK, KilnorCallback_SelectResult(job, 1));
   EXPECT_EQ(1, KilnorJob_GetCurrentResultIndex(job));
   EXPECT_EQ(KILNOR_VM_NOT_RUNNING, KilnorCallback_GetError(job));
   char *text = NULL;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR_TEXT, &text, 0));
   EXPECT_STREQ("gone", text);
   free(text);
   EXPECT_EQ(KILNOR_ERROR_BAD_VM_INDEX, KilnorCallback_SelectResult(job, 2));

   /* Reset drops the results; a handle that is not a job answers 3. */
   KilnorJob_ResetIfCompleted(job);
   EXPECT_FALSE(Done(job));
   EXPECT_EQ(KILNOR_ERROR_BAD_VM_INDEX, KilnorCallback_GetError(job));
   KilnorHandle list = 0;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&list, 0));
   Bool b;
   void *data;
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_IsDone(list, &b));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_Wait(list));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorCallback_GetError(list));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorCallback_GetClientData(list, &data));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_IsDone(job, NULL));
   EXPECT_EQ(-1, KilnorJob_GetWaitDescriptor(list));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_Create(NULL));
   Kilnor_ReleaseHandle(list);
   Kilnor_ReleaseHandle(about);
   Kilnor_ReleaseHandle(job);
}

TEST_F(KilnorJobTest, OpenEndedJobWaitsForItsEnd)
{
   for (bool endFirst : {false, true}) {
      SCOPED_TRACE(endFirst ? "end before the last finish" : "end after both");
      KilnorHandle job = NewJob();
      KilnorJob_BeginOpenEnded(job);
      KilnorJob_ExpectOneMore(job);
      KilnorJob_ExpectOneMore(job);
      KilnorJob_Finish(job, 0, KILNOR_OK);
      if (endFirst) {
         KilnorJob_EndOpenEnded(job);
         EXPECT_FALSE(Done(job));
         KilnorJob_Finish(job, 0, KILNOR_FAIL);
      } else {
         KilnorJob_Finish(job, 0, KILNOR_FAIL);
         EXPECT_FALSE(Done(job));
         KilnorJob_EndOpenEnded(job);
      }
      EXPECT_TRUE(Done(job));
      int n = 0;
      KilnorCallback_GetNumResults(job, &n);
      EXPECT_EQ(2, n);
      Kilnor_ReleaseHandle(job);
   }
}

TEST_F(KilnorJobTest, ProgressNeverGoesBack)
{
   KilnorHandle job = NewJob();
   const struct {
      int done, percent;
   } steps[] = {{3, 75}, {1, 75}, {4, 75}};
   KilnorJob_SetProgressTotal(job, 4);
   for (const auto &s : steps) {
      KilnorJob_SetProgressDone(job, s.done);
      int p = -1;
      EXPECT_EQ(KILNOR_OK, KilnorJob_GetProgress(job, &p));
      EXPECT_EQ(s.percent, p) << "done " << s.done;
   }
   /* Large counters do not overflow the percentage. */
   KilnorJob_SetProgressTotal(job, 2000000000);
   KilnorJob_SetProgressDone(job, 1900000000);
   int p = -1;
   KilnorJob_GetProgress(job, &p);
   EXPECT_EQ(95, p);
   KilnorJob_Finish(job, 0, KILNOR_OK);
   KilnorJob_GetProgress(job, &p);
   EXPECT_EQ(100, p);
   /* Handed to the next operation, the job starts from 0 again. */
   KilnorJob_ResetIfCompleted(job);
   KilnorJob_GetProgress(job, &p);
   EXPECT_EQ(0, p);
   Kilnor_ReleaseHandle(job);
}

std::vector<std::string> calls;

void Record(KilnorHandle, int eventType, KilnorHandle, void *clientData)
{
   calls.push_back(std::to_string(eventType) + ":" + (const char *)clientData);
}

TEST_F(KilnorJobTest, CallbacksRunInListOrderAndNoneAfterClosing)
{
   calls.clear();
   KilnorHandle job = NewJob();
   char a[] = "a", b[] = "b";
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_RegisterEventCallback(job, 2, NULL, a));
   ASSERT_EQ(KILNOR_OK, Kilnor_RegisterEventCallback(job, 2, Record, a));
   ASSERT_EQ(KILNOR_OK, Kilnor_RegisterEventCallback(job, 2, Record, b));
   ASSERT_EQ(KILNOR_OK, Kilnor_RegisterEventCallback(job, 2, Record, a));
   ASSERT_EQ(KILNOR_OK, Kilnor_RegisterEventCallback(job, 1, Record, b));
   KilnorHandleRecord *rec = KilnorHandle_Find(job, KILNOR_HANDLETYPE_CALLBACK, NULL);
   ASSERT_NE(nullptr, rec);
   EXPECT_EQ(3, KilnorHandle_CountEventCallbacks(rec, 2));

   KilnorJob_Finish(job, 0, KILNOR_OK);
   EXPECT_EQ((std::vector<std::string>{"2:a", "2:b", "2:a"}), calls);

   /* Unregistering removes only the newest match. */
   EXPECT_EQ(KILNOR_OK, Kilnor_UnregisterEventCallback(job, 2, Record, a));
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_UnregisterEventCallback(job, 3, Record, a));
   calls.clear();
   KilnorJob_Reset(job);
   KilnorJob_Finish(job, 0, KILNOR_OK);
   EXPECT_EQ((std::vector<std::string>{"2:b", "2:a"}), calls);

   calls.clear();
   rec->flags |= KILNOR_HANDLEFLAG_CLOSING;
   EXPECT_EQ(KILNOR_OK, KilnorHandle_FireEvent(rec, 1, 0));
   EXPECT_EQ(0, KilnorHandle_CountEventCallbacks(rec, 2));
   KilnorJob_Reset(job);
   KilnorJob_Finish(job, 0, KILNOR_OK);
   EXPECT_TRUE(calls.empty());
   rec->flags &= ~KILNOR_HANDLEFLAG_CLOSING;
   Kilnor_ReleaseHandle(job);   /* frees the remaining entries */
}

TEST_F(KilnorJobTest, ResultValuesSetAddAndMove)
{
   KilnorHandle from = NewJob(), to = NewJob();
   KilnorJob_Finish(from, 0, KILNOR_OK);
   KilnorJob_Finish(to, 0, KILNOR_OK);
   EXPECT_EQ(KILNOR_OK, KilnorJob_SetResultString(from, 63030, "first"));
   EXPECT_EQ(KILNOR_OK, KilnorJob_SetResultString(from, 63030, "replaced"));
   EXPECT_EQ(KILNOR_OK, KilnorJob_AddResultString(from, 63035, "s1"));
   EXPECT_EQ(KILNOR_OK, KilnorJob_AddResultString(from, 63035, "s2"));
   EXPECT_EQ(KILNOR_OK, KilnorJob_SetResultInt64(from, 63027, INT64_C(5) << 40));
   EXPECT_EQ(1, KilnorJob_CountResultValues(from, 63030));
   EXPECT_EQ(2, KilnorJob_CountResultValues(from, 63035));

   EXPECT_EQ(KILNOR_OK, KilnorJob_MoveResultEntries(from, 63035, to));
   EXPECT_EQ(0, KilnorJob_CountResultValues(from, 63035));
   EXPECT_EQ(2, KilnorJob_CountResultValues(to, 63035));
   char *s = NULL;
   EXPECT_EQ(KILNOR_OK, KilnorJob_GetResultStringAt(to, 63035, 1, &s));
   EXPECT_STREQ("s2", s);
   free(s);
   EXPECT_EQ(KILNOR_OK, KilnorJob_GetResultStringAt(from, 63030, 0, &s));
   EXPECT_STREQ("replaced", s);
   free(s);
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, KilnorJob_GetResultStringAt(to, 63035, 2, &s));
   int64_t big = 0;
   KilnorJob *j = NULL;
   ASSERT_NE(nullptr, KilnorHandle_Find(from, KILNOR_HANDLETYPE_CALLBACK, (void **)&j));
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(j->lastResult->list, 63027, &big, 0));
   EXPECT_EQ(INT64_C(5) << 40, big);

   KilnorHandle list = 0;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&list, 0));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_MoveResultEntries(from, 63035, list));
   KilnorHandle empty = NewJob();
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_MoveResultEntries(empty, 63035, to));
   Kilnor_ReleaseHandle(empty);
   Kilnor_ReleaseHandle(list);
   Kilnor_ReleaseHandle(from);
   Kilnor_ReleaseHandle(to);
}

TEST_F(KilnorJobTest, WaitDescriptorIsReadableOnceDone)
{
   KilnorHandle job = NewJob();
   int fd = KilnorJob_GetWaitDescriptor(job);
   ASSERT_GE(fd, 0);
   struct pollfd p = {fd, POLLIN, 0};
   EXPECT_EQ(0, poll(&p, 1, 0));
   KilnorJob_Finish(job, 0, KILNOR_OK);
   EXPECT_EQ(1, poll(&p, 1, 0));

   /* Made first on a job already done, it is readable at once. */
   KilnorHandle late = NewJob();
   KilnorJob_Finish(late, 0, KILNOR_OK);
   struct pollfd q = {KilnorJob_GetWaitDescriptor(late), POLLIN, 0};
   EXPECT_EQ(1, poll(&q, 1, 0));
   Kilnor_ReleaseHandle(late);
   Kilnor_ReleaseHandle(job);
}

}  // namespace
