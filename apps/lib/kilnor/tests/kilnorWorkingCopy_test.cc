/*
 * Working copies: edit, abort and commit on a scripted editable type whose
 * hooks record their calls; the queue is not started, so jobs and events
 * complete inline.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"

namespace {

// Both type slots are borrowed: SetUp puts the test's own operation tables into them and TearDown
// puts the earlier ones back.
const int kType = KILNOR_HANDLETYPE_SCRIPT;      /* editable, creatable */
const int kSubType = KILNOR_HANDLETYPE_SOUND_SB16; /* editable sub-object */

// What the hooks are told to do and what they saw. The hook signatures have no parameter for test
// data, so the hooks reach this through the global pointer below.
struct Script {
   std::vector<std::string> calls;
   KilnorError initError = KILNOR_OK;
   bool preparePending = false;
   bool finishPending = false;
};
// Points into the running fixture. The hooks use it unchecked, so it must be set before the first
// edit and stay set until the last handle is released.
Script *script;

KilnorError InitCopy(KilnorHandleRecord *, KilnorHandleRecord *)
{
   script->calls.push_back("init");
   // The call is recorded before the scripted error is returned, so a failed start still shows up
   // in the list.
   return script->initError;
}
KilnorError Discard(KilnorHandleRecord *)
{
   script->calls.push_back("discard");
   return KILNOR_OK;
}
// With preparePending set, the hook sets the flag and creates the commit watcher, and the commit
// then stays open until the test finishes that watcher.
KilnorError Prepare(KilnorHandleRecord *copy, Bool, Bool *pending)
{
   script->calls.push_back("prepare");
   if (script->preparePending) {
      *pending = TRUE;
      return KilnorHandle_EnsureCommitWatcher(copy);
   }
   return KILNOR_OK;
}
// There is no pending flag here as in Prepare: creating the commit watcher is what keeps the
// commit open.
KilnorError Finish(KilnorHandleRecord *copy)
{
   script->calls.push_back("finish");
   return script->finishPending ? KilnorHandle_EnsureCommitWatcher(copy) : KILNOR_OK;
}
// Touches neither file nor handle, so a new name seen on the original was carried over by the
// library's commit and not by this hook.
KilnorError ToOriginal(KilnorHandleRecord *, KilnorHandle *)
{
   script->calls.push_back("toOriginal");
   return KILNOR_OK;
}

// The data pointer is the registering test's own counter, so one function can count events of the
// original and of the copy separately.
void CountCopyEvent(KilnorHandle, int, KilnorHandle, void *data)
{
   ++*(int *)data;
}

// Gives each test a saved object named "orig" with one open handle, and replaces the type's hooks
// with the recording ones above.
class WorkingCopyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
      // pointer to a literal.
      char tmpl[] = "/tmp/kilnorWcXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
      KilnorJob_Setup();
      // Taken before the registration below, which replaces the operations and the properties
      // together; TearDown needs both.
      saved_ = kilnorHandleTypes[kType].ops;
      savedProps_ = kilnorHandleTypes[kType].properties;
      // The table is static and outlives a test, so it is cleared first: a hook that is not set
      // below is null.
      ops_ = {};
      ops_.InitWorkingCopy = InitCopy;
      ops_.DiscardWorkingCopy = Discard;
      ops_.PrepareCommit = Prepare;
      ops_.CommitToOriginal = ToOriginal;
      ops_.FinishCommit = Finish;
      KilnorHandleType_Register(kType, &ops_, NULL);
      /* The sub-object stays generic even when device types are registered. */
      savedSub_ = kilnorHandleTypes[kSubType].ops;
      savedSubProps_ = kilnorHandleTypes[kSubType].properties;
      // No hooks at all: editing a sub-object adds nothing to the recorded calls.
      subOps_ = {};
      KilnorHandleType_Register(kSubType, &subOps_, NULL);
      script = &script_;
      path_ = dir_ + "/obj.ryx";
      KilnorFile *f = nullptr;
      ASSERT_EQ(KilnorFile_Create(NULL, path_.c_str(), kType, &f), KILNOR_OK);
      ASSERT_EQ(KilnorFile_SetString(f, NULL, "name", 0, "orig"), KILNOR_OK);
      // Saved before any edit, so the disk holds "orig" from the start and a test can tell an
      // unsaved change from a committed one.
      ASSERT_EQ(KilnorFile_Save(f), KILNOR_OK);
      origRec_ = KilnorHandle_Create(kType, f, NULL, &orig_);
      orig_ = origRec_ != nullptr ? origRec_->id : 0;
      KilnorFile_Release(f);
      // Checked after the file reference is dropped, so a failed creation does not keep the file.
      ASSERT_NE(origRec_, nullptr);
   }
   void TearDown() override
   {
      // Released while the recording hooks and the script are still in place, since closing a
      // handle may call them. The value is 0 when the test has already released the original
      // itself.
      Kilnor_ReleaseHandle(orig_);
      KilnorHandleType_Register(kType, &saved_, savedProps_);
      KilnorHandleType_Register(kSubType, &savedSub_, savedSubProps_);
      script = nullptr;
      system(("rm -rf '" + dir_ + "'").c_str());
   }

   std::string Name(KilnorHandle h)
   {
      KilnorHandleRecord *rec = KilnorHandle_Find(h, 0, NULL);
      char *v = nullptr;
      if (rec == nullptr || KilnorFile_GetString(rec->objectFile, NULL, "name", 0, &v) != 0) {
         return "<none>";
      }
      std::string s = v;
      free(v);
      return s;
   }
   /* The saved file's text holds the value between tags. */
   bool OnDisk(const std::string &value)
   {
      // Opened afresh on each call, so the answer reflects what has been saved and not what a
      // handle holds in memory.
      FILE *f = fopen(path_.c_str(), "r");
      if (f == nullptr) {
         return false;
      }
      std::string text;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         text.append(buf, n);
      }
      fclose(f);
      // The brackets force a match of the whole value: "orig" is found in ">orig<" but not in
      // ">original<".
      return text.find(">" + value + "<") != std::string::npos;
   }
   // Changes the object file in memory and does not save it; the tests rely on the commit to bring
   // the value to disk.
   void SetName(KilnorHandle h, const char *value)
   {
      KilnorHandleRecord *rec = KilnorHandle_Find(h, 0, NULL);
      ASSERT_NE(rec, nullptr);
      ASSERT_EQ(KilnorFile_SetString(rec->objectFile, NULL, "name", 0, value), KILNOR_OK);
   }
   // The caller owns the returned handle and must release it.
   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      return job;
   }
   bool Done(KilnorHandle job)
   {
      Bool done = FALSE;
      EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
      return done;
   }

   std::string dir_, path_;
   Script script_;
   /* Registered by pointer and re-applied by every KilnorHandles_Init. */
   static KilnorTypeOps ops_, saved_, subOps_, savedSub_;
   const KilnorPropertyDesc *savedProps_ = nullptr;
   const KilnorPropertyDesc *savedSubProps_ = nullptr;
   KilnorHandle orig_ = 0;
   // Borrowed from orig_: not to be used once that handle has been released.
   KilnorHandleRecord *origRec_ = nullptr;
};

KilnorTypeOps WorkingCopyTest::ops_, WorkingCopyTest::saved_, WorkingCopyTest::subOps_,
   WorkingCopyTest::savedSub_;

TEST_F(WorkingCopyTest, BeginEditRefusals)
{
   // Starts at a value other than 0, so the check for 0 below proves that a refused call clears
   // its output.
   KilnorHandle copy = 0, second = 123;
   EXPECT_EQ(KilnorHandle_BeginEdit(orig_, 0, NULL), KILNOR_INVALID_ARG);
   ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
   EXPECT_TRUE(KilnorHandle_IsWorkingCopy(copy));
   EXPECT_FALSE(KilnorHandle_IsWorkingCopy(orig_));
   EXPECT_EQ(KilnorHandle_BeginEdit(orig_, 0, &second), KILNOR_HANDLE_WORKING_COPY_EXISTS);
   EXPECT_EQ(second, 0);
   EXPECT_EQ(KilnorHandle_BeginEdit(copy, 0, &second), KILNOR_EDIT_IS_WORKING_COPY);
   EXPECT_EQ(KilnorHandle_AttachWorkingCopy(orig_, copy), KILNOR_HANDLE_WORKING_COPY_EXISTS);
   /* Each link holds a reference on the other handle. */
   EXPECT_EQ(KilnorHandle_GetRefCount(orig_), 2);
   EXPECT_EQ(KilnorHandle_GetRefCount(copy), 2);
   // Returns a new reference, which must be released; otherwise the count of 1 expected at the end
   // of this test would be 2.
   KilnorHandle o = KilnorHandle_GetOriginal(copy);
   EXPECT_EQ(o, orig_);
   Kilnor_ReleaseHandle(o);
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
   Kilnor_ReleaseHandle(copy);

   /* A failing type hook undoes the links and leaves no copy. */
   script_.initError = KILNOR_FAIL;
   EXPECT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_FAIL);
   // The variable still held the number of the released copy, so 0 here was written by the failing
   // call.
   EXPECT_EQ(copy, 0);
   EXPECT_EQ(KilnorHandle_GetWorkingCopy(orig_), 0);
   // Back to the creator's reference alone: the one taken for the link was given back.
   EXPECT_EQ(KilnorHandle_GetRefCount(orig_), 1);
}

TEST_F(WorkingCopyTest, SubObjectNeedsParentCopy)
{
   KilnorHandle child = 0, childCopy = 0, parentCopy = 0;
   ASSERT_NE(KilnorHandle_Create(kSubType, origRec_->objectFile, origRec_, &child), nullptr);
   // Refused because the parent has no working copy yet; the same call succeeds below once it has
   // one.
   EXPECT_EQ(KilnorHandle_BeginEdit(child, 0, &childCopy), KILNOR_EDIT_WRONG_STATE);

   ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &parentCopy), KILNOR_OK);
   ASSERT_EQ(KilnorHandle_BeginEdit(child, 0, &childCopy), KILNOR_OK);
   KilnorHandleRecord *pc = KilnorHandle_Find(parentCopy, 0, NULL);
   KilnorHandleRecord *cc = KilnorHandle_Find(childCopy, 0, NULL);
   ASSERT_NE(cc, nullptr);
   // The child's copy hangs below the parent's copy, not below the original, and shares its lock,
   // so both are edited as one tree.
   EXPECT_EQ(cc->parent, pc);
   EXPECT_EQ(cc->lock, pc->lock);

   EXPECT_EQ(KilnorHandle_AbortEdit(childCopy), KILNOR_OK);
   EXPECT_EQ(KilnorHandle_AbortEdit(parentCopy), KILNOR_OK);
   Kilnor_ReleaseHandle(childCopy);
   Kilnor_ReleaseHandle(parentCopy);
   Kilnor_ReleaseHandle(child);
}

TEST_F(WorkingCopyTest, AbortKeepsOriginalAndClosesCopy)
{
   KilnorHandle copy = 0;
   ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
   SetName(copy, "edited");
   EXPECT_EQ(Name(copy), "edited");
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);

   EXPECT_EQ(Name(orig_), "orig");
   EXPECT_TRUE(OnDisk("orig"));
   int32_t v = 0;
   // The caller still holds a reference here, yet the aborted copy is closed and answers as an
   // invalid handle.
   EXPECT_EQ(Kilnor_GetProperties(copy, 1, &v, 0), KILNOR_INVALID_HANDLE);
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_INVALID_HANDLE);
   EXPECT_EQ(KilnorHandle_GetWorkingCopy(orig_), 0);
   EXPECT_EQ(KilnorHandle_GetRefCount(orig_), 1);
   // The second abort added no further "discard", and none of the commit hooks ran.
   EXPECT_EQ(script_.calls, (std::vector<std::string>{"init", "discard"}));
   Kilnor_ReleaseHandle(copy);

   /* The original can be edited again. */
   ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
   EXPECT_EQ(Name(copy), "orig");
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
   Kilnor_ReleaseHandle(copy);
}

/* An original with its own Tarn context edits inside a transaction on a clone. */
TEST_F(WorkingCopyTest, CopyGetsOwnTarnTransaction)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   ASSERT_EQ(Tarn_AllocCtx(db, &origRec_->tarnCtx), TARN_S_OK);   /* freed with the record */
   origRec_->tarnPath = strdup("vm/");
   // Abort comes first, so the commit round also shows that the original's context can still be
   // edited after an abandoned transaction.
   for (bool commit : {false, true}) {
      SCOPED_TRACE(commit);
      KilnorHandle copy = 0;
      ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
      KilnorHandleRecord *rec = KilnorHandle_Find(copy, 0, NULL);
      ASSERT_NE(rec->tarnCtx, nullptr);
      // The context is the copy's own, while the path stays the same, so both address the same
      // place in the tree.
      EXPECT_NE(rec->tarnCtx, origRec_->tarnCtx);
      EXPECT_STREQ(rec->tarnPath, "vm/");
      EXPECT_EQ(commit ? KilnorHandle_CommitEdit(copy, 0, 0) : KilnorHandle_AbortEdit(copy),
                KILNOR_OK);
      Kilnor_ReleaseHandle(copy);
   }
   // Released here and not in TearDown because the record owns a context on the database. The
   // count of 0 below then shows that neither the original nor its copies still hold the database;
   // clearing orig_ keeps TearDown from releasing it twice.
   Kilnor_ReleaseHandle(orig_);
   orig_ = 0;
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
}

TEST_F(WorkingCopyTest, CommitSavesFiresAndReports)
{
   KilnorHandle copy = 0;
   int origEvents = 0, copyEvents = 0;
   ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
   ASSERT_EQ(Kilnor_RegisterEventCallback(orig_, KILNOR_EVENT_PROPERTIES_CHANGED, CountCopyEvent,
                                          &origEvents), KILNOR_OK);
   ASSERT_EQ(Kilnor_RegisterEventCallback(copy, KILNOR_EVENT_PROPERTIES_CHANGED, CountCopyEvent,
                                          &copyEvents), KILNOR_OK);
   SetName(copy, "committed");

   KilnorHandle job = NewJob();
   EXPECT_EQ(KilnorHandle_CommitEdit(copy, 0, job), KILNOR_OK);
   ASSERT_TRUE(Done(job));
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_OK);
   EXPECT_EQ(KilnorJob_CountResultValues(job, KILNOR_PROPERTY_JOB_HANDLE), 1);
   KilnorHandle reported = 0;
   // Reading a handle property hands out a reference, which is released below so that the later
   // count on the original comes out at 1.
   EXPECT_EQ(Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &reported, 0), KILNOR_OK);
   EXPECT_EQ(reported, orig_);
   Kilnor_ReleaseHandle(reported);

   EXPECT_EQ(origEvents, 1);
   EXPECT_EQ(copyEvents, 1);
   EXPECT_EQ(Name(orig_), "committed");
   EXPECT_TRUE(OnDisk("committed"));
   // The order matters: the original is updated between "prepare" and "finish", and "discard"
   // closes the copy after a successful commit too.
   EXPECT_EQ(script_.calls,
             (std::vector<std::string>{"init", "prepare", "toOriginal", "finish", "discard"}));

   /* Closed but valid: no links, no edit bits, a second commit is refused. */
   uint32_t bits = 7;
   EXPECT_EQ(KilnorHandle_GetEditBits(orig_, &bits), KILNOR_OK);
   EXPECT_EQ(bits, 0u);
   EXPECT_EQ(KilnorHandle_GetOriginal(copy), 0);
   EXPECT_EQ(KilnorHandle_GetWorkingCopy(orig_), 0);
   // The finished job is used again: the refused commit replaces its error and drops its old
   // result, and with that the result's reference on the original.
   EXPECT_EQ(KilnorHandle_CommitEdit(copy, 0, job), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(KilnorHandle_GetRefCount(orig_), 1);   /* the old result is gone */
   EXPECT_TRUE(Done(job));
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_EDIT_WRONG_STATE);
   Kilnor_ReleaseHandle(copy);
   Kilnor_ReleaseHandle(job);
}

TEST_F(WorkingCopyTest, CommitOfNonCopyFinishesJob)
{
   KilnorHandle job = NewJob();
   // A refused commit must still finish the job, or whoever waits on it would never wake. Without
   // a job, the return value alone carries the error.
   EXPECT_EQ(KilnorHandle_CommitEdit(orig_, 0, job), KILNOR_EDIT_WRONG_STATE);
   EXPECT_TRUE(Done(job));
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(KilnorHandle_CommitEdit(orig_, 0, 0), KILNOR_EDIT_WRONG_STATE);
   Kilnor_ReleaseHandle(job);
}

/* Work started by PrepareCommit or FinishCommit holds the commit until the watcher completes. */
TEST_F(WorkingCopyTest, PendingCommitWaitsForWatcher)
{
   /* A failing round leaves the value of the last good one in place. */
   struct Case {
      // Selects the hook that holds the commit. Held in prepare, the original still has its old
      // name while waiting; held in finish, it already has the new one. So "second" waits on
      // "first" and, as its watcher fails, stays at "first", while "third" shows at once.
      bool inPrepare;
      KilnorError watcherError;
      const char *edit, *nameWhileWaiting, *nameAfter;
   } cases[] = {{true, KILNOR_OK, "first", "orig", "first"},
                {true, KILNOR_TARN_ERROR, "second", "first", "first"},
                {false, KILNOR_OK, "third", "third", "third"}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.edit);
      script_.preparePending = c.inPrepare;
      script_.finishPending = !c.inPrepare;
      KilnorHandle copy = 0;
      ASSERT_EQ(KilnorHandle_BeginEdit(orig_, 0, &copy), KILNOR_OK);
      SetName(copy, c.edit);
      KilnorHandle job = NewJob();
      // Success here means that the commit was started; its outcome arrives through the job.
      ASSERT_EQ(KilnorHandle_CommitEdit(copy, 0, job), KILNOR_OK);
      EXPECT_FALSE(Done(job));
      EXPECT_EQ(Name(orig_), c.nameWhileWaiting);
      KilnorHandleRecord *rec = KilnorHandle_Find(copy, 0, NULL);
      ASSERT_NE(rec->commitWatcher, 0);
      uint32_t bits = 0;
      EXPECT_EQ(KilnorHandle_GetEditBits(orig_, &bits), KILNOR_OK);
      EXPECT_EQ(bits, KILNOR_EDITBIT_COMMITTING);
      KilnorHandle other = 0;
      EXPECT_EQ(KilnorHandle_BeginEdit(orig_, 0, &other), KILNOR_HANDLE_WORKING_COPY_EXISTS);

      // Finishing the watcher runs the rest of the commit inside this call and passes its error on
      // to the job. The record stays usable because the copy is released further down.
      KilnorJob_Finish(rec->commitWatcher, 0, c.watcherError);
      ASSERT_TRUE(Done(job));
      EXPECT_EQ(KilnorCallback_GetError(job), c.watcherError);
      EXPECT_EQ(Name(orig_), c.nameAfter);
      EXPECT_TRUE(OnDisk(c.nameAfter));
      // The link is gone after a failed round as well, which lets the next round begin a new edit.
      EXPECT_EQ(KilnorHandle_GetWorkingCopy(orig_), 0);
      Kilnor_ReleaseHandle(copy);
      Kilnor_ReleaseHandle(job);
   }
}

}  // namespace
