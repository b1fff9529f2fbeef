/*
 * Change callbacks: batching per element with the latest value, feedback
 * of a context's own commits, deferred removal and freeing from inside a
 * callback, suppression, after-callbacks, waiting, and wake-ups through a
 * poll object.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tarnCtxInt.h"
#include "tarnCtxFixture.h"
#include "tarnpoll/tarnpoll.h"
#include "user/hostinfo.h"

using tarnctxtest::CtxFixture;

namespace {

// Follows committed changes from one context to the callbacks of another. In most tests ctx
// commits and watcher holds the registrations; changes queue up until Tarn_ProcessCallbacks or a
// poll object delivers them. RecordCb turns each delivery into a Call holding text, so whole
// batches can be compared after the update list is gone. Further tests cover waiting with a bound,
// which contexts a commit signals, and batch registration, which is held against single
// registrations by giving two contexts the same requests and comparing their records.
struct Call {
   void *cbData;
   std::vector<std::string> updates;   /* "path=value" */
};

// What RecordCb writes to, and what it is told to do from inside a delivery. When unregisterPath
// is set, owner must be the context that holds the registration.
struct Recorder {
   std::vector<Call> calls;
   TarnCtx *freeInCallback = nullptr;
   const char *unregisterPath = nullptr;
   TarnCtx *owner = nullptr;
};

// Copies the batch first, then carries out the requested unregistering, and frees the context
// last, since nothing may use it afterwards. An update without a value is written with empty text,
// as in "/arr/#2/=(unset)".
void
RecordCb(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   Recorder *r = static_cast<Recorder *>(cbCtx);
   Call c{ cbData, {} };
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      c.updates.push_back(std::string(u->path) + "=" + (u->value != NULL ? u->value : "") +
                          (u->action == TARN_ACTION_UNSET ? "(unset)" : ""));
   }
   r->calls.push_back(c);
   if (r->unregisterPath != nullptr) {
      EXPECT_EQ(Tarn_UnregisterCallback(r->owner, r->unregisterPath, cbData), TARN_S_OK);
   }
   if (r->freeInCallback != nullptr) {
      EXPECT_EQ(Tarn_FreeCtx(r->freeInCallback), 0);
      // Cleared so that a further call would not free the same context twice.
      r->freeInCallback = nullptr;
   }
}

struct CbFixture : CtxFixture {
   TarnCtx *watcher = nullptr;
   Recorder rec;
   void SetUp() override
   {
      CtxFixture::SetUp();
      ASSERT_EQ(Tarn_AllocCtx(db, &watcher), TARN_S_OK);
      Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)RecordCb);
      // The context keeps the address of rec, a member of the fixture, so rec outlives the
      // watcher.
      Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_CTX, (uintptr_t)&rec);
      rec.owner = watcher;
   }
   void TearDown() override
   {
      // A test whose callback frees the watcher sets the pointer to null, so it is not freed again
      // here.
      if (watcher != nullptr) {
         Tarn_FreeCtx(watcher);
      }
      CtxFixture::TearDown();
   }
   /* A context of its own recording into r, it and the watcher at current. */
   TarnCtx *OtherAt(Recorder &r, const char *current)
   {
      // The caller frees the context, and checks for null, as a failed allocation is reported but
      // still returned.
      TarnCtx *c = nullptr;
      EXPECT_EQ(Tarn_AllocCtx(db, &c), TARN_S_OK);
      if (c != nullptr) {
         Tarn_SetCtxParam(c, TARN_P_CALLBACK_FN, (uintptr_t)RecordCb);
         Tarn_SetCtxParam(c, TARN_P_CALLBACK_CTX, (uintptr_t)&r);
         EXPECT_EQ(Tarn_SetCurrentPath(c, current), TARN_S_OK);
      }
      // With the same current path, a relative path means the same thing in both contexts.
      EXPECT_EQ(Tarn_SetCurrentPath(watcher, current), TARN_S_OK);
      return c;
   }
   /*
    * Changes below /arr/ and /a/, then the deliveries of other (recording
    * into otherRec) against the watcher's: the same, at least minCalls.
    */
   void ExpectSameDeliveries(TarnCtx *other, Recorder &otherRec, size_t minCalls)
   {
      // Element #12 starts with the same digit as #1, so a mix-up of the two would show as a
      // delivery to the wrong registration.
      const char *const sets[][2] = {{"/arr/#1/name/", "one"}, {"/arr/#1/n/", "1"},
                                     {"/arr/#2/n/", "2"},      {"/arr/#12/name/", "twelve"},
                                     {"/arr/#3/name/", "three"}, {"/a/s/", "s"},
                                     {"/a/i/", "5"}};
      for (const auto &s : sets) {
         ASSERT_EQ(Tarn_Set(ctx, s[0], s[1]), TARN_S_OK);
      }
      // Removes a whole element after it was set, so that deletions are compared as well.
      ASSERT_EQ(Tarn_Unset(ctx, "/arr/#2/"), TARN_S_OK);
      EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
      EXPECT_TRUE(Tarn_ProcessCallbacks(other));
      // The loop below indexes both lists by one counter, so their lengths must agree first. A
      // failed ASSERT leaves just this helper, not the test that called it.
      ASSERT_EQ(otherRec.calls.size(), rec.calls.size());
      EXPECT_GT(rec.calls.size(), minCalls);
      for (size_t i = 0; i < rec.calls.size(); i++) {
         // The callback data names the registration, so comparing it call by call also checks the
         // order of delivery.
         EXPECT_EQ(otherRec.calls[i].cbData, rec.calls[i].cbData) << i;
         EXPECT_EQ(otherRec.calls[i].updates, rec.calls[i].updates) << i;
      }
   }
};

}  // namespace


TEST_F(CbFixture, OneCallPerElementWithTheLatestValue)
{
   // The "#" stands for any element, yet the changes are grouped by element: three commits to #1
   // make one call and one commit to #2 another.
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/arr/#/", TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                   (void *)1), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "first"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "latest"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/n/", "1"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#2/name/", "two"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "elsewhere"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   ASSERT_EQ(rec.calls.size(), 2u);
   // The two commits to name leave one update with the last value, and updates within a call are
   // ordered by path: n before name.
   EXPECT_EQ(rec.calls[0].updates,
             (std::vector<std::string>{ "/arr/#1/n/=1", "/arr/#1/name/=latest" }));
   EXPECT_EQ(rec.calls[1].updates, (std::vector<std::string>{ "/arr/#2/name/=two" }));
   /* Nothing queued: nothing delivered. */
   rec.calls.clear();
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   EXPECT_TRUE(rec.calls.empty());

   /* A registration without updates only learns that something changed. */
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/s/", 0, (void *)2), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "y"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/arr/#2/"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   // Both commits to /a/s/ merge into one call without updates; the removal makes the other.
   ASSERT_EQ(rec.calls.size(), 2u);
   EXPECT_EQ(rec.calls[0].cbData, (void *)2);
   EXPECT_TRUE(rec.calls[0].updates.empty());
   // Removing an element reports the element first and then the leaf below it, which still carries
   // the value it had.
   EXPECT_EQ(rec.calls[1].updates,
             (std::vector<std::string>{ "/arr/#2/=(unset)", "/arr/#2/name/=two(unset)" }));

   EXPECT_EQ(Tarn_RegisterCallback(watcher, "/nope/", 0, NULL), TARN_E_NOT_FOUND);
   // A registration is identified by its path together with its callback data, so the wrong data
   // finds nothing. TARN_S_FALSE reports this, not an error.
   EXPECT_EQ(Tarn_UnregisterCallback(watcher, "/a/s/", (void *)3), TARN_S_FALSE);
   EXPECT_EQ(Tarn_UnregisterCallback(watcher, "/a/s/", (void *)2), TARN_S_OK);
}


TEST_F(CbFixture, NoFeedbackOfOwnCommitsWhenAsked)
{
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, NULL),
             TARN_S_OK);
   ASSERT_EQ(Tarn_SetCtxParam(watcher, TARN_P_NO_CB_FEEDBACK, 1), TARN_S_OK);
   // The commit is made through the watcher itself, so it matches the registration but counts as
   // the watcher's own.
   ASSERT_EQ(Tarn_Set(watcher, "/a/s/", "mine"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   EXPECT_TRUE(rec.calls.empty());
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "theirs"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   ASSERT_EQ(rec.calls.size(), 1u);
   EXPECT_EQ(rec.calls[0].updates, (std::vector<std::string>{ "/a/s/=theirs" }));

   // With the parameter back at 0, the same kind of commit is delivered again.
   ASSERT_EQ(Tarn_SetCtxParam(watcher, TARN_P_NO_CB_FEEDBACK, 0), TARN_S_OK);
   rec.calls.clear();
   ASSERT_EQ(Tarn_Set(watcher, "/a/s/", "mine again"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   EXPECT_EQ(rec.calls.size(), 1u);
}


TEST_F(CbFixture, FreeingTheContextInsideItsCallback)
{
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/arr/#/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, NULL),
             TARN_S_OK);
   // Together with the two elements below, this makes three batches waiting when the first
   // callback runs.
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/s/", 0, NULL), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "a"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#2/name/", "b"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "c"), TARN_S_OK);
   rec.freeInCallback = watcher;
   // FALSE tells the caller that the context is gone, so it must not be used after this call.
   EXPECT_FALSE(Tarn_ProcessCallbacks(watcher));
   // Keeps TearDown from freeing the context a second time.
   watcher = nullptr;
   /* The first callback freed it: no further batches. */
   EXPECT_EQ(rec.calls.size(), 1u);
   /* Commits after the free reach no one. */
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "z"), TARN_S_OK);
}


TEST_F(CbFixture, UnregisterInsideCallbackIsDeferred)
{
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/arr/#/", TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                   (void *)5), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "a"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#2/name/", "b"), TARN_S_OK);
   rec.unregisterPath = "/arr/#/";
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   // Two batches were queued. The first callback took the registration away, so the one for #2 is
   // dropped, although it was committed before the removal.
   EXPECT_EQ(rec.calls.size(), 1u);
   rec.unregisterPath = nullptr;
   // Once the processing call has returned, the deferred removal is complete and no registration
   // is left on the context.
   EXPECT_EQ(TarnGetNumCallbacksOnCtx(&db->mp, watcher->_ctx), 0);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/name/", "c"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   EXPECT_EQ(rec.calls.size(), 1u);
}


TEST_F(CbFixture, SuppressionHoldsBackOnlySuppressible)
{
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/s/", TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE,
                                   (void *)1), TARN_S_OK);
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/i/", TARN_CB_UPDATES, (void *)2), TARN_S_OK);
   Tarn_SuppressCallbacks(watcher, TRUE);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "held"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "3"), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   // The change to /a/i/ gets through because its registration lacks TARN_CB_SUPPRESSIBLE; the one
   // to /a/s/ stays queued.
   ASSERT_EQ(rec.calls.size(), 1u);
   EXPECT_EQ(rec.calls[0].cbData, (void *)2);
   Tarn_SuppressCallbacks(watcher, FALSE);
   // Lifting the suppression is enough to deliver the held change; no new commit is needed.
   EXPECT_TRUE(Tarn_ProcessCallbacks(watcher));
   ASSERT_EQ(rec.calls.size(), 2u);
   EXPECT_EQ(rec.calls[1].updates, (std::vector<std::string>{ "/a/s/=held" }));
}


namespace {

struct AfterRec {
   std::vector<std::pair<void *, TarnRet>> calls;
};

// Keeps the token given when the transaction was ended and the result of the commit; the
// registration's own data is ignored.
void
AfterCb(void *cbCtx, void *, void *asyncData, TarnRet asyncResult)
{
   static_cast<AfterRec *>(cbCtx)->calls.emplace_back(asyncData, asyncResult);
}

// Global, because a wait callback is passed nothing but the timeout.
int waitCalls;

// Pretends that each turn took 10 ms and stops at 0, without sleeping. A wait of 30 goes 30, 20,
// 10, 0 and so takes three calls.
void
CountdownWait(int32_t *timeout)
{
   waitCalls++;
   *timeout = *timeout > 10 ? *timeout - 10 : 0;
}

/* A turn of a loop too short to count: it takes nothing off (after 2 s it gives up, as a guard). */
int64_t shortTurnsStart;

void
ShortTurnsWait(int32_t *timeout)
{
   waitCalls++;
   // 200 microseconds is less than the millisecond in which the timeout counts, so a turn has
   // nothing whole to take off.
   usleep(200);
   if (Hostinfo_MonotonicUs() - shortTurnsStart > 2000 * 1000) {
      *timeout = 0;
   }
}

}  // namespace


TEST_F(CtxFixture, AWaitEndsAtItsBoundWhateverTheCallbackCounts)
{
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "async"), TARN_S_OK);
   Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)ShortTurnsWait);
   waitCalls = 0;
   shortTurnsStart = Hostinfo_MonotonicUs();
   // The value is already "async" and FALSE asks for it to differ. No one changes it, so the wait
   // can end only by its time limit.
   EXPECT_EQ(Tarn_WaitForChange(ctx, "/a/s/", "async", FALSE, 50), TARN_S_FALSE);
   int64_t tookUs = Hostinfo_MonotonicUs() - shortTurnsStart;
   EXPECT_GE(tookUs, 50 * 1000) << "not before its bound";
   // The callback's own guard acts after 2 s, beyond this limit, so a wait that was ended by the
   // guard fails here.
   EXPECT_LT(tookUs, 1000 * 1000) << "the bound, not the callback's count, ended it";
   EXPECT_GT(waitCalls, 1);
}


TEST_F(CtxFixture, AfterCallbacksAndWaiting)
{
   AfterRec after;
   Tarn_SetCtxParam(ctx, TARN_P_AFTER_CALLBACK_FN, (uintptr_t)AfterCb);
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)&after);
   ASSERT_EQ(Tarn_RegisterAfterCallback(ctx, "/a/", TARN_CB_RECURSIVE, NULL), TARN_S_OK);
   // Just its address is used, to recognise the transaction in the after-callback; it is never
   // read.
   int token;
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "async"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransactionAsync(ctx, TRUE, &token), TARN_S_OK);
   EXPECT_TRUE(Tarn_ProcessCallbacks(ctx));
   ASSERT_EQ(after.calls.size(), 1u);
   EXPECT_EQ(after.calls[0].first, &token);
   EXPECT_EQ(after.calls[0].second, TARN_S_OK);
   EXPECT_EQ(Tarn_UnregisterAfterCallback(ctx, "/a/", NULL), TARN_S_OK);

   // Without a wait callback the call fails at once, even though the condition asked for already
   // holds.
   EXPECT_EQ(Tarn_WaitForChange(ctx, "/a/s/", "async", TRUE, 100), TARN_E_CALLBACK);
   Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)CountdownWait);
   waitCalls = 0;
   EXPECT_EQ(Tarn_WaitForChange(ctx, "/a/s/", "async", TRUE, 100), TARN_S_OK);
   // A condition that holds at the start returns without a single turn of waiting.
   EXPECT_EQ(waitCalls, 0);
   EXPECT_EQ(Tarn_WaitForChange(ctx, "/a/s/", "async", FALSE, 30), TARN_S_FALSE);
   EXPECT_EQ(waitCalls, 3);
   // The wait must not leave the context marked as always signalled, or later commits would go on
   // waking it.
   EXPECT_EQ(ctx->_ctx->alwaysSignal, FALSE);
}


/* A commit wakes the watcher's poll object, whose callback delivers. */
TEST_F(CbFixture, PollWakeUpDelivers)
{
   ITarnPoll *poll = TarnPollPlain_Create();
   ASSERT_NE(poll, nullptr);
   ASSERT_EQ(Tarn_PollRegister(watcher, poll), TARN_S_OK);
   ITarnPoll *got = Tarn_GetPoll(watcher);
   EXPECT_EQ(got, poll);
   // Tarn_GetPoll hands out a reference of its own, which the caller has to release.
   got->Release(got);
   TarnCtx *clone;
   ASSERT_EQ(Tarn_CloneCtx(watcher, TARN_CLONE_POLL, &clone), TARN_S_OK);
   // The clone has a poll registration of its own, shown by a handle other than 0.
   EXPECT_NE(clone->_ctx->cbWqpeH, 0u);
   Tarn_FreeCtx(clone);

   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/a/s/", TARN_CB_UPDATES, NULL), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "ping"), TARN_S_OK);
   // The test does not call Tarn_ProcessCallbacks: running the poll object delivers. The number of
   // rounds is limited, so a lost wake-up fails the test instead of hanging it.
   for (int i = 0; i < 50 && rec.calls.empty(); i++) {
      TarnPollPlain_RunOnce(poll, 100);
   }
   ASSERT_EQ(rec.calls.size(), 1u);
   EXPECT_EQ(rec.calls[0].updates, (std::vector<std::string>{ "/a/s/=ping" }));
   EXPECT_EQ(Tarn_PollUnregister(watcher, NULL), TARN_S_OK);
   EXPECT_EQ(Tarn_GetPoll(watcher), nullptr);
   // The reference from creating the object is given back once the watcher has left it.
   poll->Release(poll);
}


/*
 * Signals after a commit reach the contexts the commit gave news to (the
 * few named on the way, or every context once more than that many got
 * news) and those always signalled, counted by the database; no other
 * context is looked at or woken.
 */
TEST_F(CbFixture, CommitsSignalContextsWithNewsAndAlwaysSignalled)
{
   _TarnDb *d = db->_db;
   ITarnPoll *poll = TarnPollPlain_Create();
   ASSERT_NE(poll, nullptr);
   auto pending = [](TarnCtx *c) { return c->_ctx->signalPending != FALSE; };
   // Runs the poll object until it has no more work. This handles the outstanding signals and so
   // clears the pending flags.
   auto drain = [&] {
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
   };

   // One round has few contexts with news and one has many. The idle context is on the same poll
   // object but has no registration, so it must stay unsignalled in both.
   for (int watchers : { 3, 40 }) {
      std::vector<TarnCtx *> ws(watchers);
      for (TarnCtx *&w : ws) {
         ASSERT_EQ(Tarn_AllocCtx(db, &w), TARN_S_OK);
         ASSERT_EQ(Tarn_PollRegister(w, poll), TARN_S_OK);
         ASSERT_EQ(Tarn_RegisterCallback(w, "/a/s/", 0, NULL), TARN_S_OK);
      }
      TarnCtx *idle;
      ASSERT_EQ(Tarn_AllocCtx(db, &idle), TARN_S_OK);
      ASSERT_EQ(Tarn_PollRegister(idle, poll), TARN_S_OK);
      // The text is "3" in one round and "40" in the other, so each commit changes the value.
      ASSERT_EQ(Tarn_Set(ctx, "/a/s/", std::to_string(watchers).c_str()), TARN_S_OK);
      for (TarnCtx *w : ws) {
         EXPECT_TRUE(pending(w)) << watchers;
      }
      EXPECT_FALSE(pending(idle));
      drain();
      for (TarnCtx *w : ws) {
         EXPECT_FALSE(pending(w));
         Tarn_FreeCtx(w);
      }
      Tarn_FreeCtx(idle);
   }

   TarnCtx *waiter;
   ASSERT_EQ(Tarn_AllocCtx(db, &waiter), TARN_S_OK);
   ASSERT_EQ(Tarn_PollRegister(waiter, poll), TARN_S_OK);
   EXPECT_EQ(d->alwaysSignalCount, 0u);
   TarnCtxSetAlwaysSignal(waiter, TRUE);
   // Setting the flag again must not count the context twice. If it did, the count would be 2
   // here, and the single clearing further down would leave 1 instead of 0.
   TarnCtxSetAlwaysSignal(waiter, TRUE);
   EXPECT_EQ(d->alwaysSignalCount, 1u);
   /* A commit nobody watches, set in place or through a transaction. */
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "1"), TARN_S_OK);
   EXPECT_TRUE(pending(waiter));
   drain();
   EXPECT_FALSE(pending(waiter));
   // The first commit was a plain set; this one goes through a transaction, and both ways must
   // signal the waiter although it has no registration.
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "2"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_TRUE(pending(waiter));
   drain();
   TarnCtxSetAlwaysSignal(waiter, FALSE);
   EXPECT_EQ(d->alwaysSignalCount, 0u);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "3"), TARN_S_OK);
   // The flag is off and the waiter has no registration, so this commit gives no reason to wake
   // it.
   EXPECT_FALSE(pending(waiter));

   /* A context freed while always signalled no longer counts. */
   TarnCtxSetAlwaysSignal(waiter, TRUE);
   // Freed with the flag still on, so freeing itself has to lower the count; otherwise the
   // database would go on counting a context that is gone.
   Tarn_FreeCtx(waiter);
   EXPECT_EQ(d->alwaysSignalCount, 0u);
   drain();
   poll->Release(poll);
}

/*
 * A batch registers as the same calls one at a time would: the same
 * deliveries in the same order, for paths that share elements, go through
 * a representative, repeat or are relative; a failure stops it there.
 */
TEST_F(CbFixture, ABatchRegistersAsSingleCallsDo)
{
   // The first path comes twice, with different data, and "i/" is relative to the current path
   // /a/.
   const std::vector<std::pair<const char *, uint32_t>> paths = {
      {"/arr/#1/name/", 0},           {"/arr/#1/n/", TARN_CB_UPDATES},
      {"/arr/#/", TARN_CB_RECURSIVE}, {"/arr/#/name/", TARN_CB_UPDATES},
      {"/arr/#1/name/", 0},           {"/arr/#12/", TARN_CB_RECURSIVE},
      {"/arr/#2/n/", 0},              {"/a/s/", TARN_CB_UPDATES},
      {"i/", 0},                      {"/a/", TARN_CB_RECURSIVE | TARN_CB_UPDATES},
      {"/arr/#1/", TARN_CB_RECURSIVE}};
   Recorder batchRec;
   TarnCtx *batch = OtherAt(batchRec, "/a/");
   ASSERT_NE(batch, nullptr);
   std::vector<TarnCbRegistration> regs;
   for (size_t i = 0; i < paths.size(); i++) {
      // Position plus one, the same in both contexts, so equal data in the records means the same
      // entry of the list.
      void *data = (void *)(uintptr_t)(i + 1);
      ASSERT_EQ(Tarn_RegisterCallback(watcher, paths[i].first, paths[i].second, data), TARN_S_OK);
      regs.push_back({paths[i].first, paths[i].second, data});
   }
   size_t done = 0;
   ASSERT_EQ(Tarn_RegisterCallbacks(batch, regs.data(), regs.size(), &done), TARN_S_OK);
   EXPECT_EQ(done, regs.size());
   // The 11 paths give a lower limit of 5, so at least 6 calls are needed; two empty records would
   // not pass as equal.
   ExpectSameDeliveries(batch, batchRec, paths.size() / 2);

   /* The path the schema lacks ends the batch: those before it stay, none after. */
   const TarnCbRegistration failing[] = {
      {"/arr/#5/name/", 0, (void *)101}, {"/nope/", 0, (void *)102}, {"/arr/#5/n/", 0, (void *)103}};
   EXPECT_EQ(Tarn_RegisterCallbacks(batch, failing, 3, &done), TARN_E_NOT_FOUND);
   // The count is the number registered before the failure, and so also the index of the entry
   // that failed.
   EXPECT_EQ(done, 1u);
   EXPECT_EQ(Tarn_UnregisterCallback(batch, "/arr/#5/name/", (void *)101), TARN_S_OK);
   // TARN_S_FALSE shows that the entry after the failing one was never registered, though its path
   // is valid.
   EXPECT_EQ(Tarn_UnregisterCallback(batch, "/arr/#5/n/", (void *)103), TARN_S_FALSE);
   Tarn_FreeCtx(batch);
}

/*
 * Resolving and registering in one call is Tarn_GetAbsPath and then
 * Tarn_RegisterCallback of each path: the paths fn is given, the
 * deliveries and their order, for paths relative, absolute, through a
 * reference or at one; a path without a schema, one that does not
 * resolve, or fn's failure stops it there.
 */
TEST_F(CbFixture, ResolvingRegistrationsActAsResolveThenRegister)
{
   // Makes /a/x/ a reference to an element, so that "x/name/" leads to /arr/#1/name/.
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#1/"), TARN_S_OK);
   struct Request {
      const char *path;
      uint32_t cbFlags;
   };
   const std::vector<Request> requests = {
      {"s/", TARN_CB_UPDATES},         {"x/name/", 0},   {"x/", 0},
      {"i/", 0},                       {"x/n/", TARN_CB_UPDATES},
      {"../arr/#/", TARN_CB_RECURSIVE}, {"/arr/#2/n/", 0}, {"s/", 0},
      {"../arr/#12/", TARN_CB_RECURSIVE}};
   Recorder batchRec;
   TarnCtx *batch = OtherAt(batchRec, "/a/");
   ASSERT_NE(batch, nullptr);
   std::vector<const char *> paths;
   std::vector<uint32_t> flags;
   for (size_t i = 0; i < requests.size(); i++) {
      char abs[TARN_PATH_SIZE];
      // The watcher has the same current path as the batch's context, so it resolves each path the
      // way the batch should.
      ASSERT_EQ(Tarn_GetAbsPath(watcher, requests[i].path, abs), TARN_S_OK);
      void *data = (void *)(uintptr_t)(i + 1);
      ASSERT_EQ(Tarn_RegisterCallback(watcher, abs, requests[i].cbFlags, data), TARN_S_OK);
      paths.push_back(requests[i].path);
      flags.push_back(requests[i].cbFlags);
   }
   /* fn: flags[i] and data i + 1 for paths[i], checking its path on the way. */
   struct Seen {
      // Borrowed pointers into the vectors above, which must be complete by now and must not grow
      // while they are used. A failAt of SIZE_MAX matches no index, so fn succeeds for each path.
      const char *const *paths;
      const uint32_t *flags;
      TarnCtx *watcher;
      size_t failAt;
      size_t calls;
   } seen{paths.data(), flags.data(), watcher, SIZE_MAX, 0};
   // Captures nothing, so that it can be passed as a plain function; its state comes in through
   // data.
   auto fn = [](void *data, size_t i, const char *abs, uint32_t *cbFlags,
                void **cbData) -> TarnRet {
      Seen &s = *static_cast<Seen *>(data);
      // The indexes must arrive in order without a gap. The call is counted before the failure
      // test, so a failing call counts too.
      EXPECT_EQ(i, s.calls++);
      if (i == s.failAt) {
         return TARN_E_NO_MEMORY;
      }
      char one[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_GetAbsPath(s.watcher, s.paths[i], one), TARN_S_OK);
      EXPECT_STREQ(abs, one) << s.paths[i];
      *cbFlags = s.flags[i];
      *cbData = (void *)(uintptr_t)(i + 1);
      return TARN_S_OK;
   };
   size_t done = 0;
   ASSERT_EQ(Tarn_ResolveAndRegisterCallbacks(batch, paths.data(), paths.size(), fn, &seen, &done),
             TARN_S_OK);
   EXPECT_EQ(done, paths.size());
   EXPECT_EQ(seen.calls, paths.size());
   ExpectSameDeliveries(batch, batchRec, requests.size() / 2);

   /*
    * What stops the batch: those before it stay registered, none after.  fn
    * hears of a path without a schema (the registration fails), not of one
    * that does not resolve.
    */
   ASSERT_EQ(Tarn_Unset(ctx, "/a/x/"), TARN_S_OK);
   // "nope/" resolves to an absolute path that the schema lacks. "x/name/" resolves no further
   // than x, whose reference was just unset.
   const char *const lacking[] = {"b/", "nope/", "i/"};
   const char *const unresolved[] = {"b/", "x/name/", "i/"};
   const uint32_t noFlags[] = {0, 0, 0};
   seen.flags = noFlags;
   for (const char *const *batchPaths : {lacking, unresolved}) {
      seen.paths = batchPaths;
      seen.calls = 0;
      EXPECT_EQ(Tarn_ResolveAndRegisterCallbacks(batch, batchPaths, 3, fn, &seen, &done),
                batchPaths == lacking ? TARN_E_NOT_FOUND : TARN_E_NULL_XREF);
      EXPECT_EQ(done, 1u);
      // In the first list fn hears of "b/" and "nope/", in the second of "b/" alone, since
      // resolving fails before fn is asked.
      EXPECT_EQ(seen.calls, batchPaths == lacking ? 2u : 1u);
      // Confirms that the first path stayed registered, and removes it so that the next round
      // starts without it.
      EXPECT_EQ(Tarn_UnregisterCallback(batch, "/a/b/", (void *)1), TARN_S_OK);
      EXPECT_EQ(Tarn_UnregisterCallback(batch, "/a/i/", (void *)3), TARN_S_FALSE);
   }
   seen.paths = lacking;
   seen.calls = 0;
   // fn now fails for "nope/" itself. Its own code comes back rather than TARN_E_NOT_FOUND, so fn
   // is asked before the registration is tried.
   seen.failAt = 1;
   EXPECT_EQ(Tarn_ResolveAndRegisterCallbacks(batch, lacking, 3, fn, &seen, &done),
             TARN_E_NO_MEMORY);
   EXPECT_EQ(done, 1u);
   EXPECT_EQ(Tarn_UnregisterCallback(batch, "/a/b/", (void *)1), TARN_S_OK);
   Tarn_FreeCtx(batch);
}
