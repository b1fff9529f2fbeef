/*
 * Batches in a started library: files in a temporary directory, VM
 * handles over object files of their own as actions and targets.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kilnor/kilnorBatch.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorVM.h"
#include "kilnorLibFixture.h"
#include "objectReadersFuzzBody.h"
#include "../../../../tests/peers/seedMutation.h"

namespace {

// Adds to the library fixture what batch tests need again and again: VM handles with files of
// their own, entries put into a batch's file without the insert call, and a commit that is waited
// for. Names go through Path, so the files stay in the test's folder.
class KilnorBatchTest : public kilnortest::LibFixture {
protected:
   // The lookup names the expected type, so it yields the host's record for the file calls that
   // take a record instead of a handle.
   KilnorHandleRecord *HostRecord()
   {
      return KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   }
   /* A VM handle over a new object file at name (none: no file). */
   KilnorHandle NewVM(const char *name)
   {
      KilnorFile *file = NULL;
      // Without a name file stays NULL, and the VM handle is created with no object file behind
      // it. The insertion test uses such a handle as an action and as a target that must be
      // refused.
      if (name != nullptr) {
         EXPECT_EQ(KILNOR_OK, KilnorFile_Create(HostRecord(), Path(name).c_str(),
                                                KILNOR_HANDLETYPE_VM, &file));
      }
      KilnorHandle h = 0;
      KilnorVM *vm = NULL;
      EXPECT_NE(nullptr, KilnorVM_New(file, NULL, &h, &vm));
      // The reference obtained from the create call is given up here, since only the handle is
      // returned and the caller has no way to release the file itself.
      if (file != NULL) {
         KilnorFile_Release(file);
      }
      return h;
   }
   /* An entry written straight into the batch's file, as another program might. */
   void AddEntryByHand(KilnorHandle batch, const std::string &action, const std::string &target)
   {
      // Entries are added to the object file held by this very handle. Nothing is saved here, so
      // on a working copy they reach the original only through a commit.
      KilnorHandleRecord *rec = KilnorHandle_Find(batch, KILNOR_HANDLETYPE_BATCH, NULL);
      ASSERT_NE(rec, nullptr);
      KilnorFile *f = rec->objectFile;
      oru::NodeLib::Node *group = NULL, *list = NULL, *entry = NULL;
      // The entries live three groups deep: Batch, then BatchEntryList, then one BatchEntry each.
      // The first two are looked up as the first of their name, and the entry is added at -1,
      // behind those already there.
      ASSERT_EQ(KILNOR_OK, KilnorFile_FindGroup(f, NULL, "Batch", 0, &group));
      ASSERT_EQ(KILNOR_OK, KilnorFile_FindGroup(f, group, "BatchEntryList", 0, &list));
      ASSERT_EQ(KILNOR_OK, KilnorFile_AddGroup(f, list, "BatchEntry", -1, &entry));
      ASSERT_EQ(KILNOR_OK, KilnorFile_SetString(f, entry, "ActionURL", -1, action.c_str()));
      ASSERT_EQ(KILNOR_OK,
                KilnorFile_SetString(f, entry, "ActionTargetURL", -1, target.c_str()));
   }
   int Count(KilnorHandle batch)
   {
      // Starting at -1 keeps a failed call from looking like an empty batch, whose count is 0.
      int n = -1;
      EXPECT_EQ(KILNOR_OK, Kilnor_GetNumBatchEntries(batch, &n));
      return n;
   }
   // Ends an edit in one step and releases the copy whether or not the commit worked, so the
   // caller must not use that handle afterwards.
   KilnorError Commit(KilnorHandle copy)
   {
      KilnorHandle job = NewJob();
      KilnorError err = KilnorHandle_CommitEdit(copy, 0, job);
      // The commit reports its outcome through the job. The wait is skipped when the commit was
      // refused at once, because then the error is already known and the job may never finish.
      if (err == KILNOR_OK) {
         err = KilnorJob_Wait(job);
      }
      Kilnor_ReleaseHandle(job);
      Kilnor_ReleaseHandle(copy);
      return err;
   }
};

// Checks the link between a path and its handle in three stages: while the batch is open, after
// its last reference is gone, and with files or hosts of the wrong kind.
TEST_F(KilnorBatchTest, OneFileGivesOneHandle)
{
   std::string path = Path("nightly");
   KilnorHandle created = 0, first = 0, second = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_CreateBatch(host, path.c_str(), &created));
   // Creating over an existing file is refused even though the batch is open in this same library;
   // only the open call hands out the existing object.
   EXPECT_EQ(KILNOR_FILE_ALREADY_EXISTS, Kilnor_CreateBatch(host, path.c_str(), &first));
   ASSERT_EQ(KILNOR_OK, Kilnor_OpenBatch(host, path.c_str(), &first));
   EXPECT_EQ(created, first);
   Kilnor_ReleaseHandle(first);
   Kilnor_ReleaseHandle(created);
   // The create and the open each gave a reference. After both releases the handle is invalid, so
   // the opens that follow cannot find the live object and have to read the file.
   EXPECT_FALSE(KilnorHandle_IsValid(created));

   /* From the file written at creation. */
   ASSERT_EQ(KILNOR_OK, Kilnor_OpenBatch(host, path.c_str(), &first));
   ASSERT_EQ(KILNOR_OK, Kilnor_OpenBatch(host, path.c_str(), &second));
   EXPECT_EQ(first, second);
   EXPECT_EQ(0, Count(first));
   KilnorHandle metadata = 0;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetClientMetadataHandle(first, &metadata));
   EXPECT_NE(0, metadata);
   Kilnor_ReleaseHandle(metadata);
   Kilnor_ReleaseHandle(second);
   Kilnor_ReleaseHandle(first);

   /* Another kind of object file, a missing file, a host that is none. */
   KilnorFile *vmFile = NULL;
   ASSERT_EQ(KILNOR_OK, KilnorFile_Create(HostRecord(), Path("vm.ryxf").c_str(),
                                          KILNOR_HANDLETYPE_VM, &vmFile));
   oru::NodeLib::Node *vmGroup = NULL;
   // The VM file gets its group and is saved, so that the open below meets a complete file of
   // another kind on disk and not an empty one.
   ASSERT_EQ(KILNOR_OK, KilnorFile_AddGroup(vmFile, NULL, "VM", -1, &vmGroup));
   ASSERT_EQ(KILNOR_OK, KilnorFile_Save(vmFile));
   KilnorFile_Release(vmFile);
   EXPECT_EQ(KILNOR_ERROR_INCORRECT_FILE_TYPE,
             Kilnor_OpenBatch(host, Path("vm.ryxf").c_str(), &first));
   EXPECT_NE(KILNOR_OK, Kilnor_OpenBatch(host, Path("missing").c_str(), &first));
   // A job handle is valid but of the wrong type, which separates this case from a handle that
   // does not exist.
   KilnorHandle job = NewJob();
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_OpenBatch(job, path.c_str(), &first));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_CreateBatch(job, Path("other").c_str(), &first));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_OpenBatch(host, path.c_str(), NULL));
   // Until the failing opens, first still held the number of the batch released above. The 0 shows
   // that a refused call clears its output.
   EXPECT_EQ(0, first);
   Kilnor_ReleaseHandle(job);
}

// Follows one copy through hand-made entries, failed and refused insertions, removals and a
// commit, with the number of entries checked after each group of steps. Later steps rely on the
// positions left by earlier ones.
TEST_F(KilnorBatchTest, EditsOnAWorkingCopy)
{
   KilnorHandle batch = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_CreateBatch(host, Path("b").c_str(), &batch));
   KilnorHandle action = NewVM("action.ryxf"), target = NewVM("target.ryxf");

   /* The original refuses every edit. */
   EXPECT_EQ(KILNOR_EDIT_WRONG_STATE, Kilnor_InsertBatchEntry(batch, -1, action, target));
   EXPECT_EQ(KILNOR_EDIT_WRONG_STATE, Kilnor_RemoveBatchEntry(batch, 0));
   EXPECT_EQ(KILNOR_EDIT_WRONG_STATE, Kilnor_RemoveAllBatchEntries(batch));

   KilnorHandle copy = 0;
   ASSERT_EQ(KILNOR_OK, KilnorHandle_BeginEdit(batch, 0, &copy));
   // Two entries are written by hand: one whose target VM is open and one whose target
   // "nowhere.ryxf" belongs to no open handle. They differ only in that, so the lookups below
   // isolate it.
   AddEntryByHand(copy, Path("action.ryxf"), Path("target.ryxf"));
   AddEntryByHand(copy, Path("action.ryxf"), Path("nowhere.ryxf"));
   ASSERT_EQ(KILNOR_OK,
             Kilnor_SetProperties(copy, KILNOR_BATCH_PROPERTY_ACTION_SEQUENCE, 2,
                                  KILNOR_BATCH_PROPERTY_RUN_WITHOUT_UI, 1, 0));

   /*
    * No action type gives the action URL yet: an insertion ends with 6000
    * and leaves its empty entry where it was put.
    */
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_InsertBatchEntry(copy, -1, action, target));
   EXPECT_EQ(3, Count(copy));
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_InsertBatchEntry(copy, 0, action, target));
   // The copy now holds four entries in this order: 0 is empty, 1 names action and target, 2 names
   // action and nowhere, 3 is empty. The insertion at 0 moved the hand-made ones up by one.
   EXPECT_EQ(4, Count(copy));
   KilnorHandle a = 0, t = 0;
   int type = -1;
   // Neither of the two empty entries has URLs to match with an open handle, so both positions
   // give the not-found error.
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_GetBatchEntry(copy, 0, &a, &type, &t));
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_GetBatchEntry(copy, 3, &a, &type, &t));
   ASSERT_EQ(KILNOR_OK, Kilnor_GetBatchEntry(copy, 1, &a, &type, &t));
   // The entry stores only URLs. Getting back the same handles shows that they are matched with
   // VMs already open and that no second handle is made for a file.
   EXPECT_EQ(action, a);
   EXPECT_EQ(target, t);
   EXPECT_EQ(KILNOR_HANDLETYPE_VM, type);
   Kilnor_ReleaseHandle(a);
   Kilnor_ReleaseHandle(t);
   /* Nobody has the second entry's target open. */
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_GetBatchEntry(copy, 2, &a, &type, &t));
   EXPECT_EQ(0, a);
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_GetBatchEntry(copy, 1, &a, NULL, &t));

   /* Targets that are not VMs or teams, handles without object file. */
   KilnorHandle snapshot = 0, disk = 0, job = NewJob();
   // These two records have fitting handle types for no target at all: a batch entry's target has
   // to be a VM or a team.
   ASSERT_NE(nullptr, KilnorHandle_Create(KILNOR_HANDLETYPE_SNAPSHOT, NULL, NULL, &snapshot));
   ASSERT_NE(nullptr, KilnorHandle_Create(KILNOR_HANDLETYPE_DISK, NULL, NULL, &disk));
   KilnorHandle bare = NewVM(nullptr);
   // Each pair fails for one reason: the target's type, a missing object file on either side, or a
   // zero action handle.
   const struct {
      KilnorHandle action, target;
   } refused[] = {
      {action, snapshot}, {action, disk}, {action, job}, {action, bare}, {bare, target},
      {0, target},
   };
   for (const auto &r : refused) {
      EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_InsertBatchEntry(copy, -1, r.action, r.target));
   }
   // Still four: unlike the insertions that failed on the action URL, a refusal of the handles
   // happens before any entry is added.
   EXPECT_EQ(4, Count(copy));
   for (KilnorHandle h : {snapshot, disk, job, bare}) {
      Kilnor_ReleaseHandle(h);
   }

   /* Removing, then the commit carries entries and properties to the original. */
   ASSERT_EQ(KILNOR_OK, Kilnor_RemoveBatchEntry(copy, 0));
   // Once entry 0 is gone three remain, so the empty one that was at 3 is now at 2. Removing 3
   // first would have needed the old number.
   ASSERT_EQ(KILNOR_OK, Kilnor_RemoveBatchEntry(copy, 2));
   EXPECT_EQ(2, Count(copy));
   // The original still counts none, because until the commit the changes exist in the copy alone.
   EXPECT_EQ(0, Count(batch));
   ASSERT_EQ(KILNOR_OK, Commit(copy));
   EXPECT_EQ(2, Count(batch));
   int32_t sequence = 0;
   Bool noUI = FALSE;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(batch, KILNOR_BATCH_PROPERTY_ACTION_SEQUENCE,
                                             &sequence, KILNOR_BATCH_PROPERTY_RUN_WITHOUT_UI,
                                             &noUI, 0));
   EXPECT_EQ(2, sequence);
   EXPECT_TRUE(noUI);
   ASSERT_EQ(KILNOR_OK, Kilnor_GetBatchEntry(batch, 0, &a, &type, &t));
   // Entry 0 of the original is the hand-made entry with both VMs open, which moved back to the
   // front when the empty one was removed.
   EXPECT_EQ(target, t);
   Kilnor_ReleaseHandle(a);
   Kilnor_ReleaseHandle(t);

   ASSERT_EQ(KILNOR_OK, KilnorHandle_BeginEdit(batch, 0, &copy));
   ASSERT_EQ(KILNOR_OK, Kilnor_RemoveAllBatchEntries(copy));
   ASSERT_EQ(KILNOR_OK, Commit(copy));
   EXPECT_EQ(0, Count(batch));
   Kilnor_ReleaseHandle(batch);

   /* What the commits saved is what a later open reads. */
   ASSERT_EQ(KILNOR_OK, Kilnor_OpenBatch(host, Path("b").c_str(), &batch));
   // Reset before the read so that the 2 checked below has to come from the reopened file and not
   // from the earlier read.
   sequence = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(batch, KILNOR_BATCH_PROPERTY_ACTION_SEQUENCE,
                                             &sequence, 0));
   EXPECT_EQ(2, sequence);
   Kilnor_ReleaseHandle(batch);
   Kilnor_ReleaseHandle(action);
   Kilnor_ReleaseHandle(target);
}

TEST_F(KilnorBatchTest, DeleteRemovesTheFileAndTheHandle)
{
   std::string path = Path("gone");
   KilnorHandle batch = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_CreateBatch(host, path.c_str(), &batch));
   ASSERT_EQ(0, access(path.c_str(), F_OK));
   ASSERT_EQ(KILNOR_OK, Kilnor_DeleteBatch(batch));
   EXPECT_NE(0, access(path.c_str(), F_OK));
   // The delete itself ends the handle; the test has not released it. A second delete is therefore
   // refused as an invalid argument.
   EXPECT_FALSE(KilnorHandle_IsValid(batch));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_DeleteBatch(batch));
   /* The name is free again. */
   ASSERT_EQ(KILNOR_OK, Kilnor_CreateBatch(host, path.c_str(), &batch));
   Kilnor_ReleaseHandle(batch);
}

// The fuzz campaign's team (members "a/a.ryx" and "/vms/b/b.ryx") with its
// members moved into the test's folder: opening it makes no member's
// folders, relative or absolute, and a missing member opens no VM.
TEST_F(KilnorBatchTest, OpeningATeamMakesNoFoldersForMissingMembers)
{
   // The first byte of a seed is not part of the team file, so it is cut off before the text is
   // edited and written out.
   std::string team = kilnorReadFuzz::Seeds(host)[1].second.substr(1);
   std::string absolute = Path("elsewhere/b/b.ryx");
   size_t at = team.find("/vms/b/b.ryx");
   ASSERT_NE(at, std::string::npos);
   // Only the absolute member is redirected, to a folder "elsewhere" that does not exist inside
   // the test's directory. The relative "a/a.ryx" stays and is steered by the working directory
   // instead.
   team.replace(at, strlen("/vms/b/b.ryx"), absolute);
   ASSERT_NE(team.find(">a/a.ryx<"), std::string::npos);
   std::string path = Path("t.rytm");
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fwrite(team.data(), 1, team.size(), f);
   fclose(f);
   ASSERT_EQ(0, mkdir(Path("cwd").c_str(), 0700));
   char saved[4096];
   ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
   ASSERT_EQ(0, chdir(Path("cwd").c_str()));   // where "a/a.ryx" points

   KilnorHandle h = 0;
   KilnorError err = Kilnor_OpenTeam(host, path.c_str(), &h);
   // The working directory is restored before the open's result is checked, because a failing
   // ASSERT would leave the test with the process still in the temporary folder.
   EXPECT_EQ(0, chdir(saved));
   ASSERT_EQ(KILNOR_OK, err);
   int n = -1;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetTeamNumVMs(h, &n));
   // Missing files do not shorten the list: both members are counted, and only asking for their
   // VMs gives nothing.
   EXPECT_EQ(n, 2);
   for (int i = 0; i < n; i++) {
      // The handle starts at 0 and the call's result is not looked at; what counts is that no VM
      // handle comes back.
      KilnorHandle vm = 0;
      Kilnor_GetTeamVM(h, i, &vm);
      EXPECT_EQ(vm, 0u) << "member " << i;
   }
   Kilnor_ReleaseHandle(h);
   // If opening had prepared the members' folders, "elsewhere" would exist for the absolute path
   // and "cwd/a" for the relative one.
   EXPECT_NE(0, access(Path("elsewhere").c_str(), F_OK));
   EXPECT_NE(0, access(Path("cwd/a").c_str(), F_OK));
}

}  // namespace

namespace {

// The object-reader fuzz body over team, batch and script files the
// library created and filled, and their seeded mutations.
TEST_F(KilnorBatchTest, ObjectReadersFuzzBodySeededMutations)
{
   auto seeds = kilnorReadFuzz::Seeds(host);
   ASSERT_EQ(seeds.size(), 6u);
   EXPECT_NE(seeds[1].second.find("/vms/b/b.ryx"), std::string::npos);
   // The filled team reads back with its two members.
   std::string path = Path("filled.rytm");
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   // The pointer starts one byte in and the length is one less, which leaves out the seed's
   // leading byte just as the substr call does in the folder test.
   fwrite(seeds[1].second.data() + 1, 1, seeds[1].second.size() - 1, f);
   fclose(f);
   KilnorHandle team = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_OpenTeam(host, path.c_str(), &team));
   int n = -1;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetTeamNumVMs(team, &n));
   EXPECT_EQ(n, 2);
   Kilnor_ReleaseHandle(team);

   peers::Mutator m{ 0x6b696c6e, 1, "<>/\"= 0123VMTeamBatchURL" };
   peers::RunSeededMutations(seeds, 120, m, [&](const std::string &in) {
      // Here the input is passed whole, with its leading byte, since the fuzz body takes that byte
      // as part of its input.
      kilnorReadFuzz::FuzzOne(host, (const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
