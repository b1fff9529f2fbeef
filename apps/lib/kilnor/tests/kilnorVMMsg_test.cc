/*
 * Questions of a VM: a VM record bound to "/vm/#1/" of a database with the
 * host services' VM schema, a second context playing the VM side that posts
 * events, and the record's context delivering the Tarn callbacks the way
 * the VM handle's watch does.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVMOpen.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMMsg.h"
#include "tarn/tarn.h"
#include "tarnschema/vmSchema.h"
#include "kilnorVMFixture.h"
#include "../../../../tests/peers/seedMutation.h"
#include "vmMsgFuzzBody.h"

namespace {

// Checks how a VM's questions are listed, answered and counted as open. Most tests write events
// through one Tarn context and then run the record's callbacks by hand, so a listener has already
// been called when the posting helper returns. The listener records the choices and key it was
// given and can answer in several ways; the tests then read the answer back from the database. Two
// further tests use a VM opened through the library, where delivery happens on its own and results
// have to be polled for. A last test feeds mutated events to the fuzz body.
const char kVMPath[] = "/vm/#1/";

// Passed as the callback data of a watch, so that one callback function can serve both kinds.
enum Watch { POSTED = 1, LIST_CHANGED = 2 };

void
Dispatch(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   // The callback context carries the handle's number, not a pointer. The record and its VM are
   // looked up on each delivery, and a handle that no longer resolves fails the test here instead
   // of being dereferenced.
   KilnorHandle h = (KilnorHandle)(uintptr_t)cbCtx;
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM, (void **)&vm);
   ASSERT_NE(rec, nullptr);
   if ((uintptr_t)cbData == POSTED) {
      KilnorVM_OnMessagePosted(rec, vm, updates);
   } else {
      KilnorVM_OnMessageListChanged(rec, vm, FALSE);
   }
}

struct Choice {
   int id;
   const char *text;
};

struct Event {
   // The defaults make a complete yes/no question whose default answer is choice 0, so a test sets
   // just the fields it is about.
   const char *choiceType = "yesNo";
   int defaultChoice = 0;
   // -1 stands for no cancel choice. With custom choices, another value adds a "Cancel" entry of
   // that id unless a custom choice already has it: ids 0 and 2 with cancelChoice 5 list 0, 2 and
   // 5, but with cancelChoice 2 they list just 0 and 2.
   int cancelChoice = -1;
   std::vector<Choice> custom;
   const char *text = "Continue?";
   bool mks = false;
   const char *preAnswer = nullptr;   /* the VM side answered in the same run */
};

/* The VM side's writes of one event below vmPath; its absolute entry path. */
void
WriteEvent(TarnCtx *side, const std::string &vmPath, const Event &e, std::string *outPath)
{
   // vmPath must end in a slash, as the parts are simply joined: "/vm/#1/" gives
   // "/vm/#1/msg/event/#". The ASSERT macros need a void function, which is why the entry path
   // goes out through outPath; a failed step returns early and leaves outPath as it was.
   std::string list = vmPath + (e.mks ? "mks/msg/event/#" : "msg/event/#");
   char elem[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   ASSERT_EQ(TARN_S_OK, Tarn_NewArrayIndex(side, list.c_str(), elem));
   ASSERT_EQ(TARN_S_OK, Tarn_GetAbsPath(side, elem, abs));
   std::string p(abs);
   ASSERT_GE(Tarn_Set(side, (p + "text").c_str(), e.text), 0);
   ASSERT_GE(Tarn_Set(side, (p + "id").c_str(), "msg.question"), 0);
   ASSERT_GE(Tarn_SetInt(side, (p + "defaultChoice").c_str(), e.defaultChoice), 0);
   ASSERT_GE(Tarn_SetInt(side, (p + "cancelChoice").c_str(), e.cancelChoice), 0);
   ASSERT_GE(Tarn_Set(side, (p + "choiceType").c_str(), e.choiceType), 0);
   // The id of a choice is a stored value, not its position in the array, so ids may have gaps,
   // such as 0 and 2.
   for (const Choice &c : e.custom) {
      char ce[TARN_PATH_SIZE], cabs[TARN_PATH_SIZE];
      ASSERT_EQ(TARN_S_OK,
                Tarn_NewArrayIndex(side, (p + "choiceType/custom/choice/#").c_str(), ce));
      ASSERT_EQ(TARN_S_OK, Tarn_GetAbsPath(side, ce, cabs));
      ASSERT_GE(Tarn_SetInt(side, (std::string(cabs) + "id").c_str(), c.id), 0);
      ASSERT_GE(Tarn_Set(side, (std::string(cabs) + "text").c_str(), c.text), 0);
   }
   ASSERT_GE(Tarn_SetBool(side, (p + "prompt").c_str(), TRUE), 0);
   if (e.preAnswer != nullptr) {
      ASSERT_GE(Tarn_Set(side, (p + "input/choice").c_str(), e.preAnswer), 0);
   }
   // The watches for posted events sit on this value. It is written after all the others, so an
   // event that has a type also has its text, choices and any early answer.
   ASSERT_GE(Tarn_Set(side, (p + "type").c_str(), "question"), 0);
   *outPath = p;
}

// Two contexts share one database: side_ writes as the VM side, and the record's own context
// receives the callbacks. Nothing reaches the record until Deliver runs, which lets a test change
// the database first and check the record's reaction afterwards.
class KilnorVMMsgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The handle table and the job type have to be set up before a VM record can be made, and
      // the schema has to be declared before values are written below "/vm/".
      ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
      KilnorJob_Setup();
      ASSERT_EQ(TARN_S_OK, Tarn_AllocDb(&db_));
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/", 1));
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db_, &side_));
      char elem[TARN_PATH_SIZE];
      // The database is new, so the first element made here is "#1", the one that kVMPath and the
      // next write name.
      ASSERT_EQ(TARN_S_OK, Tarn_NewArrayIndex(side_, "/vm/#", elem));
      ASSERT_GE(Tarn_Set(side_, "/vm/#1/ryx/cfgVersion", "8"), 0);

      rec_ = KilnorVM_New(NULL, NULL, &vmHandle_, &vm_);
      ASSERT_NE(rec_, nullptr);
      ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db_, &rec_->tarnCtx));   /* freed with the record */
      // Allocated with strdup because the record holds the path as a string of its own, apart from
      // the constant.
      rec_->tarnPath = strdup(kVMPath);
      TarnCtx *ctx = rec_->tarnCtx;
      ASSERT_EQ(TARN_S_OK, Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)Dispatch));
      ASSERT_EQ(TARN_S_OK, Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)vmHandle_));
      // Set before the watches are registered, because their paths are relative: "msg" means
      // "/vm/#1/msg".
      ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(ctx, kVMPath));
      const struct {
         const char *path;
         Watch watch;
      } watches[] = {
         {"msg/event/#/type", POSTED},
         {"msg", LIST_CHANGED},
         {"mks/msg/event/#/type", POSTED},
         {"mks/msg", LIST_CHANGED},
      };
      // The recursive watch on "msg" also covers the values inside each event. A new event
      // therefore triggers both kinds of watch, while an answer written to input/choice triggers
      // just the list one.
      for (const auto &w : watches) {
         ASSERT_EQ(TARN_S_OK, Tarn_RegisterCallback(ctx, w.path, TARN_CB_RECURSIVE |
                                                                    TARN_CB_UPDATES,
                                                    (void *)(uintptr_t)w.watch));
      }
   }
   void TearDown() override
   {
      // gtest runs TearDown even after a failed SetUp, so the handle may still be 0. The record
      // goes first, since its context lives on the database released below.
      if (vmHandle_ != 0) {
         Kilnor_ReleaseHandle(vmHandle_);
      }
      Tarn_FreeCtx(side_);
      Tarn_ReleaseDb(db_);
   }

   /* Posts events in one transaction and delivers the callbacks. */
   std::vector<std::string> Post(const std::vector<Event> &events)
   {
      std::vector<std::string> paths;
      // One transaction makes all the events arrive in a single callback run. The checks are
      // EXPECT because this function returns a value, which rules out ASSERT.
      EXPECT_EQ(TARN_S_OK, Tarn_BeginTransaction(side_));
      for (const Event &e : events) {
         std::string p;
         WriteEvent(side_, kVMPath, e, &p);
         paths.push_back(p);
      }
      EXPECT_GE(Tarn_EndTransaction(side_, TRUE), 0);
      Deliver();
      return paths;
   }
   std::string PostOne(const Event &e) { return Post({e})[0]; }
   void Deliver() { Tarn_ProcessCallbacks(rec_->tarnCtx); }
   /* The answer written into the event; "" while none. */
   std::string AnswerOf(const std::string &eventPath)
   {
      char value[64] = "";
      TarnRet ret = Tarn_Get(side_, (eventPath + "input/choice").c_str(), value, sizeof value);
      return ret == TARN_S_OK ? value : "";
   }
   int OpenCount()
   {
      // Starts at -1 so that a call that fails without setting it can't pass for "no open
      // questions". Passing NULL for the lists asks for the count alone.
      int n = -1;
      EXPECT_EQ(KILNOR_OK, Kilnor_GetVMMessages(vmHandle_, NULL, &n));
      return n;
   }

   TarnDb *db_ = NULL;
   TarnCtx *side_ = NULL;
   KilnorHandle vmHandle_ = 0;
   KilnorVM *vm_ = NULL;
   KilnorHandleRecord *rec_ = NULL;
};

/* What the event-3 callbacks saw and how they answer. */
struct Listener {
   std::vector<std::string> choices, keys;
   int answer = -1;             /* -1: leave the question open */
   // Marks the question answered but leaves out the answer value, to test the fall back to the
   // default choice.
   bool dropAnswerValue = false;
   // Takes precedence over dropAnswerValue: the callback answers by key and returns without
   // touching the list.
   bool answerThroughLibrary = false;
};

std::string
ListString(KilnorHandle list, int id)
{
   // The string belongs to the caller, so it is copied and freed. A property without a value
   // leaves s NULL and gives "".
   char *s = NULL;
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(list, id, &s, 0));
   std::string out = s != NULL ? s : "";
   free(s);
   return out;
}

void
OnQuestion(KilnorHandle vm, int eventType, KilnorHandle list, void *data)
{
   Listener *l = (Listener *)data;
   EXPECT_EQ(KILNOR_EVENT_VM_MESSAGE, eventType);
   l->choices.push_back(ListString(list, KILNOR_PROPERTY_MSG_CHOICES));
   l->keys.push_back(ListString(list, KILNOR_PROPERTY_MSG_KEY));
   // Starts as TRUE so that a read that leaves it untouched fails the check below.
   Bool answered = TRUE;
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_ANSWERED,
                                                     &answered, 0));
   EXPECT_FALSE(answered);
   if (l->answer < 0) {
      return;
   }
   if (l->answerThroughLibrary) {
      EXPECT_EQ(KILNOR_OK, Kilnor_AnswerVMMessage(vm, l->keys.back().c_str(), l->answer));
      return;
   }
   // Removing and then adding replaces the value, so the list holds one answer. With
   // dropAnswerValue set, only the removal happens.
   KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWER);
   if (!l->dropAnswerValue) {
      EXPECT_EQ(KILNOR_OK,
                KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWER, l->answer, 0));
   }
   KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWERED);
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWERED,
                                                     (int)TRUE, 0));
}

TEST_F(KilnorVMMsgTest, ChoicesTextOfEachChoiceType)
{
   // The listener's default answer of -1 leaves all questions open, which the count after the loop
   // relies on.
   Listener l;
   ASSERT_EQ(KILNOR_OK,
             Kilnor_RegisterEventCallback(vmHandle_, KILNOR_EVENT_VM_MESSAGE, OnQuestion, &l));
   // The order matters: the checks after the loop expect the first row to be the oldest open
   // question and the last row the newest. In the "Start\r\nnow" row, each of the two line break
   // characters becomes its own space, hence the double space in the result.
   const struct {
      const char *choiceType;
      int cancelChoice;
      std::vector<Choice> custom;
      const char *expected;
   } cases[] = {
      {"ok", -1, {}, "0\nOk\n"},
      {"yesNo", -1, {}, "0\nYes\n1\nNo\n"},
      {"okCancel", -1, {}, "0\nOk\n1\nCancel\n"},
      {"retryCancel", -1, {}, "0\nRetry\n1\nCancel\n"},
      {"retryAbort", -1, {}, "0\nRetry\n1\nAbort\n"},
      {"custom", 5, {{0, "Start"}, {2, "Stop"}}, "0\nStart\n2\nStop\n5\nCancel\n"},
      {"custom", 2, {{0, "Start"}, {2, "Stop"}}, "0\nStart\n2\nStop\n"},
      {"custom", -1, {{7, "Only"}}, "7\nOnly\n"},
      /* A label's line breaks make no choices of their own. */
      {"custom", -1, {{0, "A\n1\nB"}}, "0\nA 1 B\n"},
      {"custom", 4, {{0, "Start\r\nnow"}}, "0\nStart  now\n4\nCancel\n"},
      {"custom", 3, {}, "3\nCancel\n"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.expected);
      Event e;
      e.choiceType = c.choiceType;
      e.cancelChoice = c.cancelChoice;
      e.custom = c.custom;
      PostOne(e);
      ASSERT_FALSE(l.choices.empty());
      EXPECT_EQ(c.expected, l.choices.back());
      // Emptied on each turn so that a question that raised no callback is caught by the check for
      // an empty list, not hidden by the previous row's text.
      l.choices.clear();
   }

   /* The open questions, newest first, with the values of their events. */
   KilnorHandle *lists = NULL;
   int count = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetVMMessages(vmHandle_, &lists, &count));
   ASSERT_EQ((int)(sizeof cases / sizeof cases[0]), count);
   EXPECT_EQ("3\nCancel\n", ListString(lists[0], KILNOR_PROPERTY_MSG_CHOICES));
   EXPECT_EQ("0\nOk\n", ListString(lists[count - 1], KILNOR_PROPERTY_MSG_CHOICES));
   EXPECT_EQ("Continue?", ListString(lists[0], KILNOR_PROPERTY_MSG_TEXT));
   EXPECT_EQ("question", ListString(lists[0], KILNOR_PROPERTY_MSG_TYPE));
   EXPECT_EQ("custom", ListString(lists[0], KILNOR_PROPERTY_MSG_CHOICE_TYPE));
   EXPECT_EQ("msg.question", ListString(lists[0], KILNOR_PROPERTY_MSG_ID));
   int32_t prompt = 0;
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(lists[0], KILNOR_PROPERTY_MSG_PROMPT,
                                                     &prompt, 0));
   EXPECT_EQ(1, prompt);
   // Each list is a handle with its own reference, while the array that holds them is plain
   // memory; both have to be given back.
   for (int i = 0; i < count; i++) {
      Kilnor_ReleaseHandle(lists[i]);
   }
   free(lists);
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_GetVMMessages(vmHandle_, NULL, NULL));
}

TEST_F(KilnorVMMsgTest, EventsOfOneRunGetConsecutiveKeys)
{
   Listener l;
   ASSERT_EQ(KILNOR_OK,
             Kilnor_RegisterEventCallback(vmHandle_, KILNOR_EVENT_VM_MESSAGE, OnQuestion, &l));
   Event first, second;
   first.choiceType = "ok";
   // Both events arrive in one run and get keys 0 and 1 in posting order. The next run carries on
   // with 2 instead of starting again.
   Post({first, second});
   ASSERT_EQ(2u, l.keys.size());
   EXPECT_EQ("0", l.keys[0]);
   EXPECT_EQ("0\nOk\n", l.choices[0]);
   EXPECT_EQ("1", l.keys[1]);
   PostOne(first);
   EXPECT_EQ("2", l.keys.back());
}

TEST_F(KilnorVMMsgTest, NobodyListeningGetsTheDefaultAnswer)
{
   Event e;
   // Differs from the "0" the VM side writes further down, so the two outcomes can be told apart.
   e.defaultChoice = 1;
   std::string p = PostOne(e);
   EXPECT_EQ("1", AnswerOf(p));
   EXPECT_EQ(0, OpenCount());

   /* Already answered by the VM side: kept as it is, and not left open. */
   Event answered = e;
   answered.preAnswer = "0";
   EXPECT_EQ("0", AnswerOf(PostOne(answered)));
   EXPECT_EQ(0, OpenCount());

   /* A client holding the handle's Tarn context answers itself. */
   rec_->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   std::string held = PostOne(e);
   EXPECT_EQ("", AnswerOf(held));
   EXPECT_EQ(1, OpenCount());
}

TEST_F(KilnorVMMsgTest, EventCallbackAnswers)
{
   Listener l;
   ASSERT_EQ(KILNOR_OK,
             Kilnor_RegisterEventCallback(vmHandle_, KILNOR_EVENT_VM_MESSAGE, OnQuestion, &l));
   Event e;
   // The default is 1 and the listener answers 0, so "0" can only have come from the listener and
   // "1" only from the default.
   e.defaultChoice = 1;
   l.answer = 0;
   EXPECT_EQ("0", AnswerOf(PostOne(e)));
   EXPECT_EQ(0, OpenCount());

   /* Answered without a choice: the default one. */
   l.answer = 0;
   l.dropAnswerValue = true;
   EXPECT_EQ("1", AnswerOf(PostOne(e)));

   /* Answered through the library from inside the callback. */
   l.dropAnswerValue = false;
   l.answerThroughLibrary = true;
   l.answer = 0;
   EXPECT_EQ("0", AnswerOf(PostOne(e)));
   EXPECT_EQ(0, OpenCount());

   /* A listener that leaves it open keeps it open. */
   l.answerThroughLibrary = false;
   // A registered listener is enough to hold back the default answer, even when it doesn't answer.
   l.answer = -1;
   EXPECT_EQ("", AnswerOf(PostOne(e)));
   EXPECT_EQ(1, OpenCount());
}

TEST_F(KilnorVMMsgTest, LaterAnswersAndTheirErrors)
{
   rec_->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   Listener l;
   ASSERT_EQ(KILNOR_OK,
             Kilnor_RegisterEventCallback(vmHandle_, KILNOR_EVENT_VM_MESSAGE, OnQuestion, &l));
   Event e;
   std::string first = PostOne(e);
   std::string second = PostOne(e);
   ASSERT_EQ(2u, l.keys.size());

   EXPECT_EQ(KILNOR_OK, Kilnor_AnswerVMMessage(vmHandle_, l.keys[0].c_str(), 1));
   EXPECT_EQ("1", AnswerOf(first));
   // An answered question is dropped from the open ones, so its key is now as unknown as "99"
   // below.
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_AnswerVMMessage(vmHandle_, l.keys[0].c_str(), 0));

   /* Answered on the VM side meanwhile. */
   ASSERT_GE(Tarn_Set(side_, (second + "input/choice").c_str(), "0"), 0);
   // No callbacks have been delivered since the VM side's write, so the record still lists the
   // question. The call has to notice the answer in the database, and it must not overwrite it.
   EXPECT_EQ(KILNOR_ERROR_MESSAGE_ALREADY_ANSWERED,
             Kilnor_AnswerVMMessage(vmHandle_, l.keys[1].c_str(), 1));
   EXPECT_EQ("0", AnswerOf(second));

   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_AnswerVMMessage(vmHandle_, "99", 0));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_AnswerVMMessage(vmHandle_, NULL, 0));
   // A valid handle of another type, to show that the type is checked and not just whether the
   // handle exists.
   KilnorHandle job = 0;
   ASSERT_EQ(KILNOR_OK, KilnorJob_Create(&job));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_AnswerVMMessage(job, l.keys[1].c_str(), 0));
   int n = 0;
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_GetVMMessages(job, NULL, &n));
   Kilnor_ReleaseHandle(job);

   // The list of questions is cleared under the record's lock. Their keys stop working with it.
   KILNOR_LOCK(rec_);
   KilnorVM_ClearMessages(vm_);
   KILNOR_UNLOCK(rec_);
   EXPECT_EQ(0, OpenCount());
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_AnswerVMMessage(vmHandle_, l.keys[1].c_str(), 0));
}

TEST_F(KilnorVMMsgTest, BlockedOnMessageFollowsUnansweredEvents)
{
   rec_->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   Listener l;
   ASSERT_EQ(KILNOR_OK,
             Kilnor_RegisterEventCallback(vmHandle_, KILNOR_EVENT_VM_MESSAGE, OnQuestion, &l));
   vm_->state = KILNOR_VMSTATE_POWERED_ON;
   Event e;
   PostOne(e);
   EXPECT_EQ((uint32_t)(KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_BLOCKED_ON_MSG), vm_->state);

   // Goes to the separate list below "mks/msg". The blocked bit has to stay set while either list
   // holds an unanswered question.
   Event screen;
   screen.mks = true;
   PostOne(screen);
   ASSERT_EQ(2u, l.keys.size());
   EXPECT_EQ(KILNOR_OK, Kilnor_AnswerVMMessage(vmHandle_, l.keys[0].c_str(), 0));
   // Answering writes to the database; the state is checked only after the list watch has run on
   // that change.
   Deliver();
   EXPECT_TRUE(vm_->state & KILNOR_VMSTATE_BLOCKED_ON_MSG) << "the screen's question is open";
   EXPECT_EQ(KILNOR_OK, Kilnor_AnswerVMMessage(vmHandle_, l.keys[1].c_str(), 1));
   Deliver();
   EXPECT_EQ((uint32_t)KILNOR_VMSTATE_POWERED_ON, vm_->state);
   EXPECT_TRUE(KilnorVM_HasBlockingMessage(rec_));
}

/* Through a VM opened against the host services: the handle's own watch delivers. */
class KilnorVMMsgOpenTest : public kilnortest::VMFixture {
protected:
   /* Waits (bounded) until the value at path is set; its text, "" on time-out. */
   std::string WaitForValue(const std::string &path)
   {
      // At most 1000 waits of 10 ms, about 10 seconds. Each GetTree call uses a new context, so it
      // doesn't depend on callbacks being processed here.
      for (int i = 0; i < 1000; i++) {
         std::string v = GetTree(path);
         if (!v.empty()) {
            return v;
         }
         usleep(10 * 1000);
      }
      return "";
   }
   uint32_t State(KilnorHandle vm)
   {
      int32_t state = 0;
      EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_STATE, &state, 0));
      return (uint32_t)state;
   }
};

TEST_F(KilnorVMMsgOpenTest, OpenedVMAnswersByDefaultAndTracksBlocking)
{
   Opened r = Open(Cfg().c_str());
   ASSERT_EQ(KILNOR_OK, r.err);
   std::string vmPath = TarnPathOf(r.vm);
   ASSERT_FALSE(vmPath.empty());
   // WriteEvent joins paths without adding a separator: "/vm/#1" would otherwise become
   // "/vm/#1msg/event/#".
   if (vmPath.back() != '/') {
      vmPath += '/';
   }
   TarnCtx *side = NewCtx();
   ASSERT_NE(side, nullptr);

   Event e;
   e.defaultChoice = 1;
   std::string p;
   ASSERT_GE(Tarn_BeginTransaction(side), 0);
   WriteEvent(side, vmPath, e, &p);
   ASSERT_GE(Tarn_EndTransaction(side, TRUE), 0);
   // This wait must finish before the flag is set below, since the flag stops the default answer
   // from being written.
   EXPECT_EQ("1", WaitForValue(p + "input/choice"));

   /* A question nobody answers here blocks the VM until the VM side answers it. */
   KilnorHandleRecord *rec = KilnorHandle_Find(r.vm, KILNOR_HANDLETYPE_VM, NULL);
   ASSERT_NE(rec, nullptr);
   // The opened handle's watch runs outside the test's control, so the flags are changed under the
   // record's lock.
   KILNOR_LOCK(rec);
   rec->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   KILNOR_UNLOCK(rec);
   ASSERT_GE(Tarn_BeginTransaction(side), 0);
   WriteEvent(side, vmPath, e, &p);
   ASSERT_GE(Tarn_EndTransaction(side, TRUE), 0);
   // Running out of turns doesn't fail by itself; the check after the loop decides.
   for (int i = 0; i < 1000 && !(State(r.vm) & KILNOR_VMSTATE_BLOCKED_ON_MSG); i++) {
      usleep(10 * 1000);
   }
   EXPECT_TRUE(State(r.vm) & KILNOR_VMSTATE_BLOCKED_ON_MSG);
   ASSERT_GE(Tarn_Set(side, (p + "input/choice").c_str(), "0"), 0);
   for (int i = 0; i < 1000 && (State(r.vm) & KILNOR_VMSTATE_BLOCKED_ON_MSG); i++) {
      usleep(10 * 1000);
   }
   EXPECT_FALSE(State(r.vm) & KILNOR_VMSTATE_BLOCKED_ON_MSG);

   Tarn_FreeCtx(side);
   Kilnor_ReleaseHandle(r.vm);
}

TEST_F(KilnorVMMsgOpenTest, OpenQuestionsGoWithTheControlSocket)
{
   Opened r = Open(Cfg().c_str());
   ASSERT_EQ(KILNOR_OK, r.err);
   std::string vmPath = TarnPathOf(r.vm);
   ASSERT_FALSE(vmPath.empty());
   if (vmPath.back() != '/') {
      vmPath += '/';
   }
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(r.vm, KILNOR_HANDLETYPE_VM, (void **)&vm);
   ASSERT_NE(rec, nullptr);
   // fds[0] goes to the record as its control socket. The test keeps fds[1] and plays the VM
   // process with it.
   int fds[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
   KILNOR_LOCK(rec);
   // Set before the event is written, so that the question stays open instead of getting the
   // default answer.
   rec->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   KilnorError attached = KilnorVM_AttachControlSocket(rec, vm, fds[0]);
   KILNOR_UNLOCK(rec);
   ASSERT_EQ(KILNOR_OK, attached);

   TarnCtx *side = NewCtx();
   ASSERT_NE(side, nullptr);
   Event e;
   std::string p;
   ASSERT_GE(Tarn_BeginTransaction(side), 0);
   WriteEvent(side, vmPath, e, &p);
   ASSERT_GE(Tarn_EndTransaction(side, TRUE), 0);
   int n = 0;
   for (int i = 0; i < 1000 && n == 0; i++) {
      EXPECT_EQ(KILNOR_OK, Kilnor_GetVMMessages(r.vm, NULL, &n));
      usleep(10 * 1000);
   }
   ASSERT_EQ(1, n);

   /* The VM process went away: nobody is left to ask. */
   close(fds[1]);
   for (int i = 0; i < 1000 && n != 0; i++) {
      EXPECT_EQ(KILNOR_OK, Kilnor_GetVMMessages(r.vm, NULL, &n));
      usleep(10 * 1000);
   }
   EXPECT_EQ(0, n);
   // The question was dropped, not answered: not even the default choice 0 may have been written.
   EXPECT_EQ("", GetTree(p + "input/choice"));

   Tarn_FreeCtx(side);
   Kilnor_ReleaseHandle(r.vm);
}

/* Events as the VM side writes them, mutated, through the questions' fuzz body. */
struct KilnorVMMsgFuzzTest : ::testing::Test {
   void SetUp() override
   {
      ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
      KilnorJob_Setup();
   }
};

TEST_F(KilnorVMMsgFuzzTest, SeededEvents)
{
   peers::Mutator m = {0xE7037ED1A0B428DBULL, 0, "@#!=\nmsgchoiceType/custom0123-"};
   peers::RunSeededMutations(KilnorVMMsgFuzzSeeds(), 60, m, [](const std::string &in) {
      // The input goes on with its explicit length, so zero bytes inside it don't cut it short.
      KilnorVMMsgFuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
