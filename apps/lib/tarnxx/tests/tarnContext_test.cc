/*
 * Contexts: values and paths, transactions, and change callbacks as slots,
 * including registrations that go with the objects their slots are bound
 * to, from inside their own callback too.
 */
#include "tarnxxTest.h"

namespace {

using tarnxxtest::Counter;
using tarnxxtest::LocalTree;

const char kHostName[] = "/host2/#1/info/hostname/";
const char kHostInfo[] = "/host2/#1/info/";

TEST_F(LocalTree, TwoSlotsOnOnePathFireAndOneNullUnregisterRemovesBoth)
{
   Counter a, b, other;
   ctx->RegisterCallback(kHostName, sigc::mem_fun(a, &Counter::Hit), false);
   ctx->RegisterCallback(kHostName, sigc::mem_fun(b, &Counter::Hit), false);
   ctx->RegisterPathCallback(kHostName, sigc::hide(sigc::mem_fun(b, &Counter::Hit)), false);
   ctx->RegisterCallback("/host2/#1/info/domainname/", sigc::mem_fun(other, &Counter::Hit), false);
   Write(kHostName, "one");
   Deliver();
   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 2);

   /* Null removes both kinds at that path, and nothing below or beside it. */
   ctx->UnregisterCallback(kHostName, nullptr);
   EXPECT_EQ(ctx->GetNumRegistrations(), 1u);
   Write(kHostName, "two");
   Write("/host2/#1/info/domainname/", "d");
   Deliver();
   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 2);
   EXPECT_EQ(other.calls, 1);
}

TEST_F(LocalTree, SubtreeFlagDecidesWhetherChangesBelowFire)
{
   Counter node, tree;
   ctx->RegisterCallback(kHostInfo, sigc::mem_fun(node, &Counter::Hit), false);
   ctx->RegisterCallback(kHostInfo, sigc::mem_fun(tree, &Counter::Hit), true);
   Write(kHostName, "below");
   Deliver();
   EXPECT_EQ(node.calls, 0);
   EXPECT_EQ(tree.calls, 1);
}

TEST_F(LocalTree, UpdateSlotsReceiveTheChanges)
{
   std::vector<std::string> seen;
   ctx->RegisterPathCallback(kHostInfo,
                             [&seen](TarnUpdateInfo *u) {
                                for (; u != nullptr; u = (TarnUpdateInfo *)u->next) {
                                   seen.push_back(std::string(u->path) + "=" +
                                                  (u->value != nullptr ? u->value : ""));
                                }
                             },
                             true);
   Write(kHostName, "h");
   Deliver();
   EXPECT_EQ(seen, std::vector<std::string>{std::string(kHostName) + "=h"});
}

TEST_F(LocalTree, DestroyingTheBoundObjectRemovesTheRegistration)
{
   Counter kept;
   auto *gone = new Counter;
   ctx->RegisterCallback(kHostName, sigc::mem_fun(kept, &Counter::Hit), false);
   tarn::Context::CallData *rec =
      ctx->RegisterCallback(kHostName, sigc::mem_fun(*gone, &Counter::Hit), false);
   delete gone;
   EXPECT_EQ(ctx->GetNumRegistrations(), 1u);
   /* Tarn holds it no more either. */
   EXPECT_EQ(Tarn_UnregisterCallback(ctx.GetTarnCtx(), kHostName, rec), TARN_S_FALSE);
   Write(kHostName, "x");
   Deliver();
   EXPECT_EQ(kept.calls, 1);
}

/* Deletes itself from inside its own callback, as a model object does when its subtree goes. */
struct SelfDeleting : sigc::trackable {
   int *calls;
   explicit SelfDeleting(int *calls) : calls(calls) {}
   void OnChange()
   {
      ++*calls;
      delete this;
   }
};

TEST_F(LocalTree, DestroyingTheBoundObjectInsideItsCallback)
{
   int calls = 0;
   Counter kept;
   auto *self = new SelfDeleting(&calls);
   ctx->RegisterCallback(kHostName, sigc::mem_fun(*self, &SelfDeleting::OnChange), false);
   ctx->RegisterCallback(kHostName, sigc::mem_fun(kept, &Counter::Hit), false);
   Write(kHostName, "1");
   Deliver();
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(kept.calls, 1);
   EXPECT_EQ(ctx->GetNumRegistrations(), 1u);
   Write(kHostName, "2");
   Deliver();
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(kept.calls, 2);
}

TEST_F(LocalTree, SlotMayDropItsOwnContextInsideItsCallback)
{
   struct State {
      tarn::CtxRef *own;
      int calls = 0;
   } st;
   st.own = new tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
   /* The slot's own captures die with the context: nothing is touched after the drop. */
   State *s = &st;
   (*st.own)->RegisterCallback(kHostName,
                               [s] {
                                  s->calls++;
                                  tarn::CtxRef *o = s->own;
                                  s->own = nullptr;
                                  delete o;
                               },
                               false);
   (*st.own)->RegisterCallback(kHostName, [s] { s->calls += 100; }, false);
   Write(kHostName, "1");
   Deliver();
   EXPECT_EQ(st.own, nullptr);
   /* Registration order decides which runs first; after the drop nothing else runs. */
   EXPECT_TRUE(st.calls == 1 || st.calls == 101) << st.calls;
}

TEST_F(LocalTree, SlotUnregisteringItselfInsideItsCallback)
{
   int calls = 0;
   tarn::Context::CallData *rec = nullptr;
   rec = ctx->RegisterCallback(kHostName,
                               [&] {
                                  calls++;
                                  ctx->UnregisterCallback(kHostName, rec);
                               },
                               false);
   Write(kHostName, "1");
   Deliver();
   Write(kHostName, "2");
   Deliver();
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(ctx->GetNumRegistrations(), 0u);
}

/* A record is its own context's: another context's, or one already gone, is refused and kept. */
TEST_F(LocalTree, UnregisteringAnotherContextsRecordIsRefused)
{
   Counter a;
   tarn::CtxRef other = ctx->Clone(9);
   tarn::Context::CallData *rec = other->RegisterCallback(kHostName, sigc::mem_fun(a, &Counter::Hit), false);
   EXPECT_THROW(ctx->UnregisterCallback(kHostName, rec), tarn::Error);
   EXPECT_EQ(other->GetNumRegistrations(), 1u);
   Write(kHostName, "1");
   Deliver();
   EXPECT_EQ(a.calls, 1);
   other->UnregisterCallback(kHostName, rec);
   EXPECT_EQ(other->GetNumRegistrations(), 0u);
}

void
RawCallback(void *cbCtx, void *cbData, TarnUpdate *)
{
   ++*static_cast<int *>(cbCtx);
   EXPECT_EQ(cbData, (void *)&RawCallback);
}

TEST_F(LocalTree, WrappedContextGetsItsCallbackBack)
{
   TarnCtx *plain = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &plain), 0);
   ASSERT_EQ(Tarn_PollRegister(plain, peers::GtkPoll()), 0);
   int rawCalls = 0;
   ASSERT_EQ(Tarn_SetCtxParam(plain, TARN_P_CALLBACK_FN, (uintptr_t)&RawCallback), 0);
   ASSERT_EQ(Tarn_SetCtxParam(plain, TARN_P_CALLBACK_CTX, (uintptr_t)&rawCalls), 0);
   {
      tarn::CtxRef wrapped(plain, false, 0);
      Counter c;
      wrapped->RegisterCallback(kHostName, sigc::mem_fun(c, &Counter::Hit), false);
      Write(kHostName, "1");
      Deliver();
      EXPECT_EQ(c.calls, 1);
   }
   uintptr_t fn = 0, data = 0;
   Tarn_GetCtxParam(plain, TARN_P_CALLBACK_FN, &fn);
   Tarn_GetCtxParam(plain, TARN_P_CALLBACK_CTX, &data);
   EXPECT_EQ(fn, (uintptr_t)&RawCallback);
   EXPECT_EQ(data, (uintptr_t)&rawCalls);
   /* Its own registrations work as before; the wrapper's left with it. */
   ASSERT_EQ(Tarn_RegisterCallback(plain, kHostName, 0, (void *)&RawCallback), 0);
   Write(kHostName, "2");
   Deliver();
   EXPECT_EQ(rawCalls, 1);
   {
      /* A plain wrap installs nothing and leaves the parameters alone. */
      tarn::CtxRef bare(plain);
      EXPECT_EQ(bare.GetTarnCtx(), plain);
   }
   Tarn_GetCtxParam(plain, TARN_P_CALLBACK_FN, &fn);
   EXPECT_EQ(fn, (uintptr_t)&RawCallback);
   Tarn_FreeCtx(plain);
}

TEST_F(LocalTree, PlainWrapRefusesRegistrations)
{
   TarnCtx *plain = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &plain), 0);
   tarn::CtxRef bare(plain);
   EXPECT_DEATH(bare->RegisterCallback(kHostName, sigc::slot<void>(), false), "ASSERT");
   bare = tarn::CtxRef();
   Tarn_FreeCtx(plain);
}

TEST_F(LocalTree, RefusedRegistrationLeavesNothing)
{
   Counter c;
   try {
      ctx->RegisterCallback("/no/such/tree/", sigc::mem_fun(c, &Counter::Hit), false);
      ADD_FAILURE() << "registered outside the schema";
   } catch (const tarn::Error &e) {
      EXPECT_LT(e.GetCode(), 0);
   }
   EXPECT_EQ(ctx->GetNumRegistrations(), 0u);
}

/*
 * A batch registers as one RegisterCallback after another: each slot fires,
 * goes with its object, and a refused path keeps those before it only.
 */
TEST_F(LocalTree, BatchRegistrationsActAsSingleOnes)
{
   Counter name, info, twice;
   auto *gone = new Counter;
   ctx->SetCurrentPath(kHostInfo);
   std::vector<tarn::Context::CallbackRequest> batch;
   batch.push_back({"hostname/", sigc::mem_fun(name, &Counter::Hit), false});
   batch.push_back({kHostInfo, sigc::mem_fun(info, &Counter::Hit), true});
   batch.push_back({"domainname/", sigc::mem_fun(*gone, &Counter::Hit), false});
   batch.push_back({"hostname/", sigc::mem_fun(twice, &Counter::Hit), false});
   batch.push_back({kHostName, sigc::mem_fun(twice, &Counter::Hit), false});
   ctx->RegisterCallbacks(batch);
   EXPECT_EQ(ctx->GetNumRegistrations(), 5u);
   delete gone;
   EXPECT_EQ(ctx->GetNumRegistrations(), 4u);
   Write(kHostName, "b");
   Write("/host2/#1/info/domainname/", "d");
   Deliver();
   EXPECT_EQ(name.calls, 1);
   EXPECT_EQ(info.calls, 1);
   EXPECT_EQ(twice.calls, 2);

   Counter before, after;
   std::vector<tarn::Context::CallbackRequest> refused;
   refused.push_back({"domainname/", sigc::mem_fun(before, &Counter::Hit), false});
   refused.push_back({"/no/such/tree/", sigc::mem_fun(after, &Counter::Hit), false});
   refused.push_back({"hostname/", sigc::mem_fun(after, &Counter::Hit), false});
   EXPECT_THROW(ctx->RegisterCallbacks(refused), tarn::Error);
   EXPECT_EQ(ctx->GetNumRegistrations(), 5u);
   Write(kHostName, "c");
   Write("/host2/#1/info/domainname/", "e");
   Deliver();
   EXPECT_EQ(before.calls, 1);
   EXPECT_EQ(after.calls, 0);
}

TEST_F(LocalTree, EndTransactionReportsAFailedCommitOnlyToItsErrorSlot)
{
   Write(kHostName, "v1");
   std::vector<int> errors;
   int done = 0;
   sigc::slot<void, const tarn::Error &> onError = [&errors](const tarn::Error &e) {
      errors.push_back(e.GetCode());
   };
   sigc::slot<void> onDone = [&done] { done++; };

   /* Read, changed by the other party, then written: the commit is stale. */
   auto staleCommit = [&](const sigc::slot<void, const tarn::Error &> &err) {
      ctx->BeginTransaction();
      EXPECT_EQ((std::string)ctx->Get(kHostName), Read(kHostName));
      Write(kHostName, Read(kHostName) + "+");
      ctx->Set(kHostName, "mine");
      ctx->EndTransaction(true, err, onDone);
   };
   staleCommit(onError);
   EXPECT_EQ(errors, std::vector<int>{TARN_E_STALE});
   EXPECT_EQ(done, 0);
   EXPECT_EQ(Read(kHostName), "v1+");

   /* No error slot: nothing reported, nothing thrown. */
   staleCommit(sigc::slot<void, const tarn::Error &>());
   EXPECT_EQ(errors.size(), 1u);
   EXPECT_EQ(done, 0);

   ctx->BeginTransaction();
   ctx->Set(kHostName, "mine");
   ctx->EndTransaction(true, onError, onDone);
   EXPECT_EQ(done, 1);
   EXPECT_EQ(Read(kHostName), "mine");

   /* A blocked slot is skipped; discarding never fails. */
   onDone.block();
   ctx->BeginTransaction();
   ctx->Set(kHostName, "dropped");
   ctx->EndTransaction(false, onError, onDone);
   EXPECT_EQ(done, 1);
   EXPECT_EQ(Read(kHostName), "mine");
}

TEST_F(LocalTree, ExceptionsFromSlotsAreLoggedAndTheLoopGoesOn)
{
   peers::LogCapture log;
   Counter after;
   ctx->RegisterCallback(kHostName, [] { throw tarn::Error("slot failed"); }, false);
   ctx->RegisterCallback(kHostName, [] { throw 7; }, false);
   ctx->RegisterCallback(kHostName, sigc::mem_fun(after, &Counter::Hit), false);
   Write(kHostName, "x");
   Deliver();
   EXPECT_EQ(after.calls, 1);
   EXPECT_EQ(log.Count("tarn::Context::Callback: Uncaught exception: slot failed\n"), 1);
   EXPECT_EQ(log.Count("tarn::Context::Callback: Uncaught exception.\n"), 1);
}

TEST_F(LocalTree, ValuesAndPaths)
{
   EXPECT_EQ(ctx->Get(kHostName).GetText(), "");
   EXPECT_FALSE(ctx->IsSet(kHostName));
   ctx->Set(kHostName, "h1");
   EXPECT_TRUE(ctx->IsSet(kHostName));
   EXPECT_TRUE(ctx->TestEqual(kHostName, "h1"));
   EXPECT_FALSE(ctx->TestEqual(kHostName, "h2"));
   EXPECT_THROW(ctx->Get("/no/such/tree/"), tarn::Error);
   EXPECT_TRUE(ctx->IsValidSchemaPath(kHostName));
   EXPECT_FALSE(ctx->IsValidSchemaPath("/host2/#1/info/nothing/"));

   ctx->SetCurrentPath(kHostInfo);
   EXPECT_EQ(ctx->GetCurrentPath(), kHostInfo);
   EXPECT_EQ(ctx->Get("hostname").GetText(), "h1");
   EXPECT_EQ(ctx->GetAbsPath("../info/hostname/"), kHostName);
   EXPECT_EQ(ctx->GetAbsPath(ctx->GetParent(kHostName)), kHostInfo);
   ctx->Unset("hostname");
   EXPECT_FALSE(ctx->IsSet(kHostName));

   /* Clones: 9 copies user and poll registration, 15 also the current path. */
   EXPECT_EQ(ctx->Clone(15)->GetCurrentPath(), kHostInfo);
   EXPECT_EQ(ctx->Clone(9)->GetCurrentPath(), "/");

   /* Binary values: unset reads empty, set ones come back byte for byte. */
   const char kCursor[] = "/vm/#1/mks/cursor/colorData/";
   EXPECT_EQ(ctx->GetBinary(kCursor), "");
   const uint8_t bytes[] = {0, 1, 2, 0xff, 'a'};
   ASSERT_EQ(Tarn_SetBinary(writer, kCursor, bytes, sizeof bytes), 0);
   EXPECT_EQ(ctx->GetBinary(kCursor), std::string((const char *)bytes, sizeof bytes));
}

TEST_F(LocalTree, ArraysAndTheirIterator)
{
   const char kCpus[] = "/host2/#1/info/cpu/#/";
   EXPECT_FALSE(tarn::ArrayIterator(ctx, kCpus));
   std::vector<std::string> made;
   for (int i = 0; i < 3; i++) {
      std::string e = ctx->NewArrayIndex(kCpus);
      ctx->Set(e + "desc/", "cpu" + std::to_string(i));
      made.push_back(ctx->GetAbsPath(e));
   }
   std::vector<std::string> stepped;
   std::vector<std::string> walked;
   for (tarn::ArrayIterator it(ctx, kCpus); it; ++it) {
      stepped.push_back(*it);
      walked.push_back(ctx->GetAbsPath(*it));
   }
   /* One walk gives the iterator's paths in its order, after what out held. */
   std::vector<std::string> all{"kept"};
   ctx->NextSiblings(kCpus, all);
   stepped.insert(stepped.begin(), "kept");
   EXPECT_EQ(all, stepped);
   EXPECT_THROW(ctx->GetNextSibling("/"), tarn::Error);
   EXPECT_THROW(ctx->NextSiblings("/", all), tarn::Error);
   std::sort(made.begin(), made.end());
   std::sort(walked.begin(), walked.end());
   EXPECT_EQ(walked, made);
   tarn::ArrayIterator last(ctx, kCpus);
   last++;
   last++;
   last++;
   EXPECT_FALSE(last);
}

}  // namespace
