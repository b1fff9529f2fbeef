/*
 * Snapshot handles and the VM snapshot operations: offline on small VMs
 * whose snapshot descriptor the test writes (or the library takes), and
 * while running against the stand-in VM process
 * (lib/vmhostsvcs/tests/peers/ryxStub) on its control socket, whose record
 * file shows the bodies it received.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kilnor/kilnorSnapshot.h"
#include "../../../../tests/peers/seedMutation.h"
#include "kilnorRyxStubFixture.h"
#include "vmTreeFuzzBody.h"
#include "snapshot/snapshot.h"
/* The library's string lists are only defined there (see snapshot.h). */
#include "snapshot/snapshotInt.h"

namespace {

using kilnortest::Hex;
using kilnortest::PythonHex;
using kilnortest::RyxStubFixture;
using kilnortest::WaitFor;

/* One snapshot of a descriptor the test writes; parent 0 for a root. */
struct Snap {
   // Children name their parent by this number. WriteTree also builds the state file's name from
   // it, so uid 2 gives vm-Snapshot2.rysn.
   uint32_t uid;
   uint32_t parent;
   std::string name;
   // Read back as the power state: the checks below expect 0x2 for type 0, 0x8 for type 1 and 0x20
   // for type 2.
   int type;
};

struct SnapshotTest : RyxStubFixture {
   /* The VM's descriptor with these snapshots, each created at (uid << 32) + 5. */
   void WriteTree(const std::vector<Snap> &snaps, uint32_t current, const std::string &extra = "")
   {
      // lastUID is written as the number of snapshots, which equals the highest uid when the uids
      // run from 1 without a gap, as they do in kTree.
      std::string sd = "snapshot.numSnapshots = \"" + std::to_string(snaps.size()) + "\"\n" +
                       "snapshot.lastUID = \"" + std::to_string(snaps.size()) + "\"\n";
      // For 0 the line is left out altogether, which makes a descriptor with no current snapshot.
      if (current != 0) {
         sd += "snapshot.current = \"" + std::to_string(current) + "\"\n";
      }
      int n = 0;
      for (const Snap &s : snaps) {
         // The key prefix counts positions in the vector and not uids. A list starting with uids 1
         // and 3 puts uid 3 under "snapshot1.".
         std::string p = "snapshot" + std::to_string(n++) + ".";
         std::string u = std::to_string(s.uid);
         sd += p + "uid = \"" + u + "\"\n" + p + "parent = \"" + std::to_string(s.parent) +
               "\"\n" + p + "filename = \"vm-Snapshot" + u + ".rysn\"\n" + p +
               "displayName = \"" + s.name + "\"\n" + p + "description = \"about " + s.name +
               "\"\n" + p + "type = \"" + std::to_string(s.type) + "\"\n" + p +
               "createTimeHigh = \"" + std::to_string(s.uid) + "\"\n" + p +
               "createTimeLow = \"5\"\n";
      }
      // extra comes last and can add keys to the snapshots above, such as the disks of snapshot0.
      Write("vm.rysd", sd + extra);
   }

   /* Each property of a snapshot handle as text, "err <code>" when it fails. */
   static std::string Describe(KilnorHandle s)
   {
      char *name = nullptr, *desc = nullptr;
      int32_t uid = 0, parent = 0, power = 0;
      int64_t created = 0;
      Bool current = FALSE;
      // One call reads seven properties, and the final 0 ends the list. Child in kTree, when
      // current, gives "Child|about Child|2|0|0x8|8589934597|current", where the time is (2 << 32)
      // + 5. The second number is the parent's index, which is -1 for a root, and not its uid.
      KilnorError err = Kilnor_GetProperties(
         s, KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME, &name, KILNOR_SNAPSHOT_PROPERTY_DESCRIPTION,
         &desc, KILNOR_SNAPSHOT_PROPERTY_UID, &uid, KILNOR_SNAPSHOT_PROPERTY_PARENT_INDEX, &parent,
         KILNOR_SNAPSHOT_PROPERTY_POWER_STATE, &power, KILNOR_SNAPSHOT_PROPERTY_CREATE_TIME,
         &created, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0);
      char state[16];
      snprintf(state, sizeof state, "%#x", (unsigned)power);
      // On an error the strings may still be null, and this branch does not touch them.
      std::string out = err != KILNOR_OK ? "err " + std::to_string(err)
                                         : std::string(name) + "|" + desc + "|" +
                                              std::to_string(uid) + "|" + std::to_string(parent) +
                                              "|" + state + "|" + std::to_string(created) + "|" +
                                              (current ? "current" : "-");
      free(name);
      free(desc);
      return out;
   }

   static uint32_t UidOf(KilnorHandle s)
   {
      int32_t uid = -1;
      // Returns 0 for no handle and for a failed read, so "no snapshot" can be compared like any
      // uid.
      if (s == 0 || Kilnor_GetProperties(s, KILNOR_SNAPSHOT_PROPERTY_UID, &uid, 0) != KILNOR_OK) {
         return 0;
      }
      return (uint32_t)uid;
   }

   /* The display names of the VM's tree in tree order, through the job's results. */
   std::vector<std::string> Names()
   {
      KilnorHandle job = NewJob();
      std::vector<std::string> out;
      EXPECT_EQ(Kilnor_ListSnapshotNames(vm, job), KILNOR_OK);
      EXPECT_TRUE(WaitJob(job));
      EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
      // The names are values held by the job, so it is released only after they are copied out.
      // Result() would have released it before they could be read.
      int n = KilnorJob_CountResultValues(job, KILNOR_PROPERTY_JOB_SNAPSHOT_NAME);
      for (int i = 0; i < n; i++) {
         char *s = nullptr;
         EXPECT_EQ(KilnorJob_GetResultStringAt(job, KILNOR_PROPERTY_JOB_SNAPSHOT_NAME, i, &s),
                   KILNOR_OK);
         out.push_back(s != nullptr ? s : "(null)");
         free(s);
      }
      Kilnor_ReleaseHandle(job);
      return out;
   }
};

/*
 *  1 Base ── 2 Child        roots: 1, 3, 5, 6
 *  3 Other ── 4 base
 *  5 Twin, 6 twin
 */
const std::vector<Snap> kTree = {
   { 1, 0, "Base", 0 }, { 2, 1, "Child", 1 }, { 3, 0, "Other", 2 },
   { 4, 3, "base", 0 }, { 5, 0, "Twin", 0 },  { 6, 0, "twin", 1 },
};

TEST_F(SnapshotTest, HandlesReadTheTreeFresh)
{
   WriteTree(kTree, 2);
   int roots = -1;
   ASSERT_EQ(Kilnor_GetNumRootSnapshots(vm, &roots), KILNOR_OK);
   ASSERT_EQ(roots, 4);
   const int64_t t5 = 5;
   // Root indexes count the roots alone, so Other is root 1 although it is third in the
   // descriptor.
   const struct {
      int root;
      std::string described;
      int children;
   } kRoots[] = {
      { 0, "Base|about Base|1|-1|0x2|" + std::to_string((1LL << 32) + t5) + "|-", 1 },
      { 1, "Other|about Other|3|-1|0x20|" + std::to_string((3LL << 32) + t5) + "|-", 1 },
      { 2, "Twin|about Twin|5|-1|0x2|" + std::to_string((5LL << 32) + t5) + "|-", 0 },
      { 3, "twin|about twin|6|-1|0x8|" + std::to_string((6LL << 32) + t5) + "|-", 0 },
   };
   for (const auto &c : kRoots) {
      SCOPED_TRACE(c.root);
      KilnorHandle s = 0;
      ASSERT_EQ(Kilnor_GetRootSnapshot(vm, c.root, &s), KILNOR_OK);
      EXPECT_EQ(Describe(s), c.described);
      int n = -1;
      EXPECT_EQ(Kilnor_GetNumChildSnapshots(s, &n), KILNOR_OK);
      EXPECT_EQ(n, c.children);
      // The output starts as a number that is not 0, so the check proves the call wrote it. A root
      // has no parent, and that is a success with handle 0 rather than an error.
      KilnorHandle parent = 123;
      EXPECT_EQ(Kilnor_GetParentSnapshot(s, &parent), KILNOR_OK);
      EXPECT_EQ(parent, 0);
      KilnorHandle past = 123;
      // The child count is also the first index past the end, and asking there succeeds with 0 in
      // the same way. The root lookup after the loop does so at index 4.
      EXPECT_EQ(Kilnor_GetChildSnapshot(s, c.children, &past), KILNOR_OK);
      EXPECT_EQ(past, 0);
      Kilnor_ReleaseHandle(s);
   }
   KilnorHandle past = 123;
   EXPECT_EQ(Kilnor_GetRootSnapshot(vm, 4, &past), KILNOR_OK);
   EXPECT_EQ(past, 0);

   /* Down to Child (the current snapshot) and back up. */
   KilnorHandle base = 0, child = 0, up = 0;
   ASSERT_EQ(Kilnor_GetRootSnapshot(vm, 0, &base), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetChildSnapshot(base, 0, &child), KILNOR_OK);
   // The parent index 0 is the position of Base, whose uid is 1.
   EXPECT_EQ(Describe(child),
             "Child|about Child|2|0|0x8|" + std::to_string((2LL << 32) + t5) + "|current");
   ASSERT_EQ(Kilnor_GetParentSnapshot(child, &up), KILNOR_OK);
   EXPECT_EQ(UidOf(up), 1u);

   /* The handles follow the descriptor: a new current, then a snapshot gone. */
   WriteTree(kTree, 1);
   Bool current = FALSE;
   EXPECT_EQ(Kilnor_GetProperties(up, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0), KILNOR_OK);
   EXPECT_TRUE(current);
   // Leaves just Base and no current snapshot. up still has its snapshot, while the uid behind
   // child is gone from the file.
   WriteTree({ kTree[0] }, 0);
   EXPECT_EQ(Kilnor_GetProperties(up, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0), KILNOR_OK);
   EXPECT_FALSE(current);
   int n = -1;
   EXPECT_EQ(Kilnor_GetNumChildSnapshots(child, &n), KILNOR_INVALID_ARG);
   // The same refusal as for the child count above, here as the number Describe prints.
   EXPECT_EQ(Describe(child), "err 3");
   EXPECT_EQ(Kilnor_SetProperties(up, KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME, "x", 0),
             KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE);

   /* The VM lives on while a snapshot handle names it. */
   KilnorHandle v = vm;
   Kilnor_ReleaseHandle(vm);
   vm = 0;
   EXPECT_TRUE(KilnorHandle_IsValid(v));
   EXPECT_EQ(UidOf(up), 1u);
   for (KilnorHandle h : { base, child, up }) {
      Kilnor_ReleaseHandle(h);
   }
   // The snapshot handles held the last references to the VM, so releasing them ends it.
   EXPECT_FALSE(KilnorHandle_IsValid(v));
}

TEST_F(SnapshotTest, WrongHandlesAreRefused)
{
   WriteTree(kTree, 0);
   KilnorHandle s = 0, job = NewJob();
   ASSERT_EQ(Kilnor_GetRootSnapshot(vm, 0, &s), KILNOR_OK);
   int n = 0;
   char **names = nullptr;
   char *file = nullptr, *node = nullptr;
   /* A VM is no snapshot and a snapshot no VM. */
   EXPECT_EQ(Kilnor_GetNumChildSnapshots(vm, &n), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetNumRootSnapshots(s, &n), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetNumRootSnapshots(job, &n), KILNOR_INVALID_ARG);
   KilnorHandle found = 0;
   EXPECT_EQ(Kilnor_GetNamedSnapshot(s, "Base", &found), KILNOR_INVALID_ARG);
   // This call answers a handle of the wrong type with a different code from its neighbours.
   EXPECT_EQ(Kilnor_GetSnapshotFiles(vm, &names, &n), KILNOR_INVALID_HANDLE);
   EXPECT_EQ(KilnorSnapshot_Revert(vm), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorSnapshot_New(vm, 0, &n), KILNOR_INVALID_ARG);
   /* Disks are asked for by the disk type only. */
   EXPECT_EQ(Kilnor_GetSnapshotNumDisks(s, KILNOR_HANDLETYPE_CDROM, &n), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetSnapshotDisk(s, KILNOR_HANDLETYPE_CDROM, 0, &file, &node),
             KILNOR_INVALID_ARG);
   EXPECT_EQ(file, nullptr);
   /* The operations finish their job with 3 as well. */
   EXPECT_EQ(Kilnor_RemoveSnapshot(vm, vm, 0, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_RevertToSnapshot(s, s, 0, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_ListSnapshotNames(s, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_INVALID_ARG);
   /* A snapshot's id on another VM, which has no such snapshot: the library's answer. */
   Write("other.ryx", "config.version = \"8\"\n");
   KilnorVM *otherRecord = nullptr;
   // OpenVM points vmPath at the subtree of the VM opened last. It is put back so that helpers
   // using it look below the fixture's own VM again.
   std::string ownPath = vmPath;
   KilnorHandle other = OpenVM(tmp / "other.ryx", &otherRecord);
   vmPath = ownPath;
   // Both handles are of the right type, so the call itself succeeds; it is the job that fails,
   // when the uid is not found in the other VM. The job is not passed to Result(), which would
   // expect it to name vm.
   EXPECT_EQ(Kilnor_RemoveSnapshot(other, s, 0, job), KILNOR_OK);
   EXPECT_TRUE(WaitJob(job));
   EXPECT_NE(KilnorJob_Wait(job), KILNOR_OK);
   EXPECT_EQ(Names().size(), kTree.size());
   /* No tree to read: the library's error, translated. */
   int roots = -1;
   // A VM without snapshots is a success with 0 roots. Once its configuration file is gone, the
   // same question fails.
   EXPECT_EQ(Kilnor_GetNumRootSnapshots(other, &roots), KILNOR_OK);
   EXPECT_EQ(roots, 0);
   unlink((tmp / "other.ryx").c_str());
   EXPECT_NE(Kilnor_GetNumRootSnapshots(other, &roots), KILNOR_OK);
   Kilnor_ReleaseHandle(other);
   Kilnor_ReleaseHandle(s);
   Kilnor_ReleaseHandle(job);
}

TEST_F(SnapshotTest, NamesResolveByNameThenByPath)
{
   WriteTree(kTree, 0);
   // Case does not matter. The text is first compared with the display names, and if it does not
   // settle on one snapshot it is read as a path from the roots, with either slash as separator
   // and empty parts skipped. "Base" matches uids 1 and 4 by name, but as a path it finds uid 1
   // alone. "\base//CHILD/" has the parts base and CHILD and leads to uid 2. "Twin" matches two
   // roots and stays ambiguous both ways.
   static const struct {
      const char *name;
      KilnorError err;
      uint32_t uid;
   } kCases[] = {
      /* Base and base both match: as a path only the root one is at the top. */
      { "Base", KILNOR_OK, 1 },
      { "BASE", KILNOR_OK, 1 },
      { "child", KILNOR_OK, 2 },
      { "Base/Child", KILNOR_OK, 2 },
      { "\\base//CHILD/", KILNOR_OK, 2 },
      { "Other/base", KILNOR_OK, 4 },
      { "Other\\Base", KILNOR_OK, 4 },
      { "Twin", KILNOR_SNAPSHOT_NONUNIQUE_NAME, 0 },
      { "Twin/Child", KILNOR_SNAPSHOT_NONUNIQUE_NAME, 0 },
      { "Other/Child", KILNOR_SNAPSHOT_NOTFOUND, 0 },
      { "Bas", KILNOR_SNAPSHOT_NOTFOUND, 0 },
      { "Base/Child/More", KILNOR_SNAPSHOT_NOTFOUND, 0 },
      { "", KILNOR_SNAPSHOT_NOTFOUND, 0 },
      { "//\\", KILNOR_SNAPSHOT_NOTFOUND, 0 },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.name);
      KilnorHandle s = 0;
      EXPECT_EQ(Kilnor_GetNamedSnapshot(vm, c.name, &s), c.err);
      EXPECT_EQ(UidOf(s), c.uid);
      // A handle comes out exactly when the lookup succeeds; the ambiguous names give none either.
      EXPECT_EQ(s == 0, c.err != KILNOR_OK);
      Kilnor_ReleaseHandle(s);
   }
   EXPECT_EQ(Names(), (std::vector<std::string>{ "Base", "Child", "Other", "base", "Twin", "twin" }));
}

/*
 * A descriptor holding one uid twice and one snapshot without a uid:
 *
 *  1 One ── 3 Again             3 Three ── 4 Four     0 NoId
 *
 * Children name their parent by uid, so Four hangs below the uid 3; a
 * handle's uid finds Again first, which is that snapshot.  Three and NoId
 * are no snapshots of their own.
 */
TEST_F(SnapshotTest, EachUidIsOneSnapshotReachedOnce)
{
   // The second and third entries share uid 3, and the first of them is a root. The last entry's
   // uid is 0, which WriteTree writes like any other number.
   WriteTree({ { 1, 0, "One", 0 }, { 3, 0, "Three", 0 }, { 3, 1, "Again", 0 },
               { 4, 3, "Four", 0 }, { 0, 0, "NoId", 0 } }, 4);
   std::vector<std::string> reached;   /* "uid<parent uid" in walk order */
   // A std::function, since a plain lambda cannot call itself by name. The uid the walk came from
   // is compared with the parent the handle reports, so the links are checked in both directions.
   // For a root both are 0.
   std::function<void(KilnorHandle, uint32_t)> visit = [&](KilnorHandle s, uint32_t parent) {
      reached.push_back(std::to_string(UidOf(s)) + "<" + std::to_string(parent));
      KilnorHandle up = 0;
      EXPECT_EQ(Kilnor_GetParentSnapshot(s, &up), KILNOR_OK);
      EXPECT_EQ(UidOf(up), parent);
      Kilnor_ReleaseHandle(up);
      int n = -1;
      ASSERT_EQ(Kilnor_GetNumChildSnapshots(s, &n), KILNOR_OK);
      // Three snapshots are expected. The limit of 10 ends the walk if the shared uid should ever
      // make the tree a loop.
      for (int i = 0; i < n && reached.size() < 10; i++) {
         KilnorHandle c = 0;
         ASSERT_EQ(Kilnor_GetChildSnapshot(s, i, &c), KILNOR_OK);
         visit(c, UidOf(s));
         Kilnor_ReleaseHandle(c);
      }
   };
   int roots = -1;
   ASSERT_EQ(Kilnor_GetNumRootSnapshots(vm, &roots), KILNOR_OK);
   for (int i = 0; i < roots; i++) {
      KilnorHandle r = 0;
      ASSERT_EQ(Kilnor_GetRootSnapshot(vm, i, &r), KILNOR_OK);
      visit(r, 0);
      Kilnor_ReleaseHandle(r);
   }
   EXPECT_EQ(reached, (std::vector<std::string>{ "1<0", "3<1", "4<3" }));
   EXPECT_EQ(Names(), (std::vector<std::string>{ "One", "Again", "Four" }));

   KilnorHandle s = 0;
   EXPECT_EQ(Kilnor_GetNamedSnapshot(vm, "Three", &s), KILNOR_SNAPSHOT_NOTFOUND);
   EXPECT_EQ(Kilnor_GetNamedSnapshot(vm, "NoId", &s), KILNOR_SNAPSHOT_NOTFOUND);
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "One/Again/Four", &s), KILNOR_OK);
   // The parent index 1 fits the list One, Again, Four, in which Again stands at 1, although the
   // file has it third.
   EXPECT_EQ(Describe(s), "Four|about Four|4|1|0x2|" + std::to_string((4LL << 32) + 5) + "|current");
   Kilnor_ReleaseHandle(s);
}

TEST_F(SnapshotTest, DisksOfASnapshotPairFileAndNode)
{
   // snapshot0 is A, the first in the list, so the two disks are its own; B has no disk keys and
   // has to report 0.
   WriteTree({ { 1, 0, "A", 0 }, { 2, 1, "B", 0 } }, 2,
             "snapshot0.numDisks = \"2\"\n"
             "snapshot0.disk0.node = \"scsi0:0\"\nsnapshot0.disk0.fileName = \"a.rydk\"\n"
             "snapshot0.disk1.node = \"ide1:0\"\nsnapshot0.disk1.fileName = \"b.rydk\"\n");
   Write("a.rydk", "");
   Write("b.rydk", "");
   KilnorHandle a = 0, b = 0;
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "A", &a), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "B", &b), KILNOR_OK);
   int n = -1;
   ASSERT_EQ(Kilnor_GetSnapshotNumDisks(a, KILNOR_HANDLETYPE_DISK, &n), KILNOR_OK);
   ASSERT_EQ(n, 2);
   std::vector<std::string> pairs;
   // Runs one step past the last disk on purpose: index n succeeds and leaves both outputs null.
   for (int i = 0; i <= n; i++) {
      char *file = nullptr, *node = nullptr;
      ASSERT_EQ(Kilnor_GetSnapshotDisk(a, KILNOR_HANDLETYPE_DISK, i, &file, &node), KILNOR_OK);
      if (i == n) {
         EXPECT_EQ(file, nullptr);
         EXPECT_EQ(node, nullptr);
         break;
      }
      ASSERT_NE(file, nullptr);
      ASSERT_NE(node, nullptr);
      std::string f = file;
      // Cut down to the name after the last slash, so the directory in front of the file does not
      // matter to the comparison.
      pairs.push_back(std::string(node) + "=" + f.substr(f.rfind('/') + 1));
      free(file);
      free(node);
   }
   // Sorted because the order of the disks is not part of the check; "ide1:0" comes before
   // "scsi0:0".
   std::sort(pairs.begin(), pairs.end());
   EXPECT_EQ(pairs, (std::vector<std::string>{ "ide1:0=b.rydk", "scsi0:0=a.rydk" }));
   EXPECT_EQ(Kilnor_GetSnapshotNumDisks(b, KILNOR_HANDLETYPE_DISK, &n), KILNOR_OK);
   EXPECT_EQ(n, 0);
   Kilnor_ReleaseHandle(a);
   Kilnor_ReleaseHandle(b);
}

TEST_F(SnapshotTest, OfflineOperationsRunTheLibrary)
{
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "First", "the first", 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);
   job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "Second", nullptr, 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);
   EXPECT_EQ(Names(), (std::vector<std::string>{ "First", "Second" }));
   KilnorHandle first = 0, second = 0;
   // The path resolves only if Second was taken below First, which the flat list of names does not
   // show.
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "First/Second", &second), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "First", &first), KILNOR_OK);
   // The 16 characters "First|the first|" cover name and description. What follows holds the
   // creation time, which differs from run to run.
   EXPECT_EQ(Describe(first).substr(0, 16), "First|the first|");
   Bool current = FALSE;
   EXPECT_EQ(Kilnor_GetProperties(second, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
             KILNOR_OK);
   EXPECT_TRUE(current);

   /* The files of a snapshot: its state file among them, all new strings. */
   char **names = nullptr;
   int n = 0;
   ASSERT_EQ(Kilnor_GetSnapshotFiles(first, &names, &n), KILNOR_OK);
   ASSERT_GE(n, 1);
   bool state = false;
   for (int i = 0; i < n; i++) {
      std::string f = names[i];
      // The size is tested first, because for a shorter name size() - 5 would wrap round and
      // compare() would throw.
      state = state || (f.size() > 5 && f.compare(f.size() - 5, 5, ".rysn") == 0);
      EXPECT_TRUE(Exists(f)) << f;
      // The caller owns the strings as well as the array freed below.
      free(names[i]);
   }
   free(names);
   EXPECT_TRUE(state);

   /* Reverting a VM that is off; consolidating; the current snapshot follows. */
   job = NewJob();
   // Second was current until now. The revert makes First current, which also decides where Third
   // is taken further down.
   ASSERT_EQ(Kilnor_RevertToSnapshot(vm, first, 0, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   EXPECT_EQ(Kilnor_GetProperties(first, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
             KILNOR_OK);
   EXPECT_TRUE(current);
   job = NewJob();
   ASSERT_EQ(Kilnor_ConsolidateSnapshots(vm, 0, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);

   /* Removing the child, then (with a new child) the parent with its children. */
   job = NewJob();
   ASSERT_EQ(Kilnor_RemoveSnapshot(vm, second, 0, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   EXPECT_EQ(Names(), (std::vector<std::string>{ "First" }));
   job = NewJob();
   // The handle outlives its snapshot, so the call is accepted, and the job then fails because the
   // uid is no longer in the tree.
   ASSERT_EQ(Kilnor_RemoveSnapshot(vm, second, 0, job), KILNOR_OK);
   EXPECT_NE(Result(job), KILNOR_OK);
   job = NewJob();
   // Taken while First is current and so below it, which lets the next removal show that the
   // children go too.
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "Third", "", 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);
   job = NewJob();
   ASSERT_EQ(Kilnor_RemoveSnapshot(vm, first, KILNOR_REMOVE_CHILDREN, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   EXPECT_EQ(Names(), std::vector<std::string>{});
   Kilnor_ReleaseHandle(first);
   Kilnor_ReleaseHandle(second);
}

TEST_F(SnapshotTest, SnapshotIdsApplyToTheOperationsVM)
{
   ASSERT_EQ(mkdir((tmp / "b").c_str(), 0700), 0);
   Write("b/b.ryx", "config.version = \"8\"\ndisplayName = \"b\"\n");
   KilnorVM *bRecord = nullptr;
   // A second VM in a directory of its own, so that its descriptor and snapshot files stay apart
   // from those of vm.
   KilnorHandle b = OpenVM(tmp / "b/b.ryx", &bRecord);
   /* Taken on both, as a team takes them: the ids agree. */
   for (KilnorHandle v : { vm, b }) {
      for (const char *name : { "One", "Two" }) {
         KilnorHandle job = NewJob();
         ASSERT_EQ(Kilnor_CreateSnapshot(v, name, nullptr, 0, job), KILNOR_OK);
         // Waited for by hand, because Result() would fail for b, whose jobs do not name vm.
         ASSERT_TRUE(WaitJob(job));
         ASSERT_EQ(KilnorJob_Wait(job), KILNOR_OK);
         Kilnor_ReleaseHandle(job);
      }
   }
   KilnorHandle one = 0, job = NewJob();
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "One", &one), KILNOR_OK);
   // The handle one comes from vm, but the operation runs on b. What counts is the snapshot's uid,
   // which is looked up in b's own tree.
   ASSERT_EQ(Kilnor_RevertToSnapshot(b, one, 0, job), KILNOR_OK);
   ASSERT_TRUE(WaitJob(job));
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
   Kilnor_ReleaseHandle(job);
   /* b is on its own One now; this VM stays on Two. */
   KilnorHandle bOne = 0;
   ASSERT_EQ(Kilnor_GetNamedSnapshot(b, "One", &bOne), KILNOR_OK);
   Bool current = FALSE;
   EXPECT_EQ(Kilnor_GetProperties(bOne, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
             KILNOR_OK);
   EXPECT_TRUE(current);
   EXPECT_EQ(Kilnor_GetProperties(one, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
             KILNOR_OK);
   EXPECT_FALSE(current);
   Kilnor_ReleaseHandle(bOne);
   Kilnor_ReleaseHandle(one);
   Kilnor_ReleaseHandle(b);
}

TEST_F(SnapshotTest, RemovingAParentKeepsItsChildrenUnlessAsked)
{
   // The three snapshots form a chain, A above B above C. Removing A by itself leaves B and C, and
   // with its children it leaves nothing.
   static const struct {
      uint32_t options;
      std::vector<std::string> left;
   } kCases[] = {
      { 0, { "B", "C" } },
      { KILNOR_REMOVE_CHILDREN, {} },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.options);
      for (const char *name : { "A", "B", "C" }) {
         KilnorHandle job = NewJob();
         ASSERT_EQ(Kilnor_CreateSnapshot(vm, name, nullptr, 0, job), KILNOR_OK);
         ASSERT_EQ(Result(job), KILNOR_OK);
      }
      KilnorHandle a = 0, job = NewJob();
      ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "A", &a), KILNOR_OK);
      ASSERT_EQ(Kilnor_RemoveSnapshot(vm, a, c.options, job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_OK);
      EXPECT_EQ(Names(), c.left);
      Kilnor_ReleaseHandle(a);
      /* Next case from an empty tree. */
      for (KilnorHandle s = 0; Kilnor_GetRootSnapshot(vm, 0, &s) == KILNOR_OK && s != 0;) {
         EXPECT_EQ(KilnorSnapshot_Delete(s, TRUE), KILNOR_OK);
         Kilnor_ReleaseHandle(s);
      }
   }
}

/* The result of a clone: its error, the VM it names and the clone's handle (referenced). */
struct CloneResult {
   // Keeps this value when the job does not finish, so the caller's check for KILNOR_OK fails as
   // well.
   KilnorError err = -1;
   // A reference the test has to release, as with clone below.
   KilnorHandle about = 0;
   KilnorHandle clone = 0;
};

// Takes the place of Result() for clones, since the new VM's handle has to be read from the job
// before the job is released.
CloneResult
CloneOutcome(KilnorHandle job)
{
   CloneResult r;
   if (!kilnortest::VMFixture::WaitJob(job)) {
      ADD_FAILURE() << "clone not finished";
   } else {
      r.err = KilnorJob_Wait(job);
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &r.about, 0);
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &r.clone, 0);
   }
   Kilnor_ReleaseHandle(job);
   return r;
}

/* The configuration paths of a snapshot-list (cloneOf, or an entry's clones). */
std::vector<std::string>
CloneList(const SnapshotStringList *l)
{
   std::vector<std::string> out;
   // A null list is an empty one and gives no paths, which is what a VM that is no linked clone is
   // expected to have.
   for (; l != nullptr; l = l->next) {
      out.push_back(l->string != nullptr ? l->string : "");
   }
   return out;
}

TEST_F(SnapshotTest, ClonesBothWaysAndOpensTheClone)
{
   /* The VM gets a small disk of its own (its configuration keeps its object file's name). */
   MakeSparseDisk(tmp / "vm.rydk");
   ASSERT_FALSE(HasFatalFailure());
   // Opened for appending, so the settings already in the file stay and the disk is added after
   // them.
   std::ofstream(cfg, std::ios::app) << "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                                        "scsi0:0.fileName = \"vm.rydk\"\n";
   char *vmId = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_VM_ID, &vmId, 0), KILNOR_OK);
   std::string sourceId = vmId != nullptr ? vmId : "";
   free(vmId);

   /* Linked needs a snapshot to branch from: none yet, and nothing is made. */
   KilnorHandle job = NewJob();
   // The request is accepted and fails in its job. The destination's directory must not have been
   // made by then, so a refused clone leaves nothing to clear away.
   ASSERT_EQ(Kilnor_CloneVM(vm, KILNOR_CLONETYPE_LINKED, 0, (tmp / "early/early.ryx").c_str(),
                            job),
             KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_SNAPSHOT_NOTFOUND);
   EXPECT_FALSE(Exists(tmp / "early"));
   job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "Base", nullptr, 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);

   static const struct {
      int type;
      const char *name;
   } kCases[] = {
      { KILNOR_CLONETYPE_FULL, "full" },
      { KILNOR_CLONETYPE_LINKED, "linked" },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.name);
      // For the full clone this ends in made/full/full.ryx. Neither directory exists beforehand,
      // so the clone has to make both.
      std::string dest = tmp / (std::string("made/") + c.name + "/" + c.name + ".ryx");
      job = NewJob();
      ASSERT_EQ(Kilnor_CloneVM(vm, c.type, 0, dest.c_str(), job), KILNOR_OK);
      CloneResult r = CloneOutcome(job);
      ASSERT_EQ(r.err, KILNOR_OK);
      EXPECT_EQ(r.about, vm);
      // Reading the job's handle property gave the test a reference of its own, even though the
      // handle equals vm.
      Kilnor_ReleaseHandle(r.about);
      ASSERT_NE(r.clone, 0);
      ASSERT_NE(r.clone, vm);

      /* The clone is open on its own files, with an object file and a VM id of its own. */
      char *path = nullptr;
      EXPECT_EQ(Kilnor_GetPathProperty(r.clone, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &path),
                KILNOR_OK);
      EXPECT_STREQ(path, dest.c_str());
      free(path);
      // Cutting the last four characters, ".ryx", turns full.ryx into full.ryxf, the object file
      // beside it.
      EXPECT_TRUE(Exists(dest.substr(0, dest.size() - 4) + ".ryxf"));
      char *id = nullptr;
      EXPECT_EQ(Kilnor_GetProperties(r.clone, KILNOR_VM_PROPERTY_VM_ID, &id, 0), KILNOR_OK);
      EXPECT_STRNE(id, sourceId.c_str());
      free(id);

      /* Its disk is in its own directory and opens (a linked one through the source's). */
      char **files = nullptr;
      int n = 0;
      ASSERT_TRUE(Snapshot_IsSuccess(Snapshot_GetCurrentDiskFiles(dest.c_str(), &files, &n)));
      ASSERT_EQ(n, 1);
      std::string diskFile = files[0];
      free(files[0]);
      free(files);
      // A relative name counts from the clone's own directory.
      if (diskFile[0] != '/') {
         diskFile = dest.substr(0, dest.rfind('/') + 1) + diskFile;
      }
      // Compares the directory part of both paths with its closing slash, so a directory whose
      // name merely starts the same way does not pass.
      EXPECT_EQ(diskFile.compare(0, dest.rfind('/') + 1, dest, 0, dest.rfind('/') + 1), 0)
         << diskFile;
      int64_t capacity = 0;
      EXPECT_EQ(KilnorHostDisk_GetInfo(diskFile.c_str(), &capacity, nullptr, nullptr, nullptr),
                KILNOR_OK);
      EXPECT_EQ(capacity, 1048576);

      /* Only a linked clone is recorded on both sides. */
      SnapshotTreeInfo *cloneTree = nullptr, *sourceTree = nullptr;
      ASSERT_TRUE(Snapshot_IsSuccess(Snapshot_GetTree(dest.c_str(), &cloneTree)));
      ASSERT_TRUE(Snapshot_IsSuccess(Snapshot_GetTree(cfg.c_str(), &sourceTree)));
      // current is an index into entries and is negative when there is none, so it is checked
      // before it is used below.
      ASSERT_GE(sourceTree->current, 0);
      std::vector<std::string> linkedFrom = CloneList(cloneTree->cloneOf);
      std::vector<std::string> clones = CloneList(sourceTree->entries[sourceTree->current].clones);
      bool linked = c.type == KILNOR_CLONETYPE_LINKED;
      // A linked clone's descriptor names the source it came from, and the source's current
      // snapshot lists the clone. A full clone has neither entry, so it shares no record with its
      // source.
      EXPECT_EQ(linkedFrom, linked ? std::vector<std::string>{ cfg } : std::vector<std::string>{});
      EXPECT_EQ(std::count(clones.begin(), clones.end(), dest), linked ? 1 : 0);
      Snapshot_FreeTree(cloneTree);
      Snapshot_FreeTree(sourceTree);
      // Closed before the second attempt, so the refusal is due to the files on disk and not to an
      // open handle.
      Kilnor_ReleaseHandle(r.clone);

      /* A second clone onto the same file is refused and leaves the first alone. */
      std::string before = peers::ReadFile(dest);
      job = NewJob();
      ASSERT_EQ(Kilnor_CloneVM(vm, c.type, 0, dest.c_str(), job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_FILE_ALREADY_EXISTS);
      EXPECT_EQ(peers::ReadFile(dest), before);
   }
}

TEST_F(SnapshotTest, CloneRefusals)
{
   std::string dest = tmp / "clone/clone.ryx";
   // Two types that are neither full nor linked, an option bit the call does not accept, and a
   // missing destination.
   static const struct {
      int type;
      uint32_t options;
      bool withDestination;
   } kBad[] = {
      { 2, 0, true }, { -1, 0, true }, { KILNOR_CLONETYPE_FULL, 0x1, true },
      { KILNOR_CLONETYPE_FULL, 0, false },
   };
   for (const auto &c : kBad) {
      SCOPED_TRACE(c.type);
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_CloneVM(vm, c.type, c.options, c.withDestination ? dest.c_str() : nullptr,
                               job),
                KILNOR_INVALID_ARG);
      // The error is returned and also ends the job, so code that waits for the job does not wait
      // for nothing.
      EXPECT_EQ(Result(job), KILNOR_INVALID_ARG);
   }
   // Without a job there is nothing to report the outcome through, so the call is refused before
   // any work.
   EXPECT_EQ(Kilnor_CloneVM(vm, KILNOR_CLONETYPE_FULL, 0, dest.c_str(), 0), KILNOR_INVALID_ARG);
   /* A VM that runs is not cloned. */
   uint32_t state = vmRecord->state;
   vmRecord->state = KILNOR_VMSTATE_POWERED_ON;
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_CloneVM(vm, KILNOR_CLONETYPE_FULL, 0, dest.c_str(), job),
             KILNOR_VM_IS_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_IS_RUNNING);
   vmRecord->state = state;
   EXPECT_FALSE(Exists(tmp / "clone"));
}

/* python3 struct's take request body. */
std::string
TakeBodyExpr(uint32_t options, const std::string &name, const std::string &description)
{
   // "<IBBII" is little-endian without padding: 4 + 1 + 1 + 4 + 4 = 14 bytes for the options, the
   // bytes 0 and 1 and the two lengths. Name and description follow with a zero byte each that the
   // lengths leave out, so a body has 16 bytes plus both texts. Double quotes are used throughout
   // because PythonHex puts the expression in single quotes for the shell; the texts must not
   // contain quotes or backslashes.
   return "(lambda n, d: struct.pack(\"<IBBII\", " + std::to_string(options) +
          ", 0, 1, len(n), len(d)) + n + b\"\\0\" + d + b\"\\0\")(b\"" + name + "\", b\"" +
          description + "\")";
}

/* The hex the stand-in records for a take request's body. */
std::string
TakeBodyHex(uint32_t options, const std::string &name, const std::string &description)
{
   return PythonHex(TakeBodyExpr(options, name, description));
}

TEST_F(SnapshotTest, RunningVMGetsTakeAndConsolidateRequests)
{
   KilnorHandle job = NewJob();
   // The VM has not been launched yet, and the requests that need its process are refused, both in
   // the return value and in the job.
   EXPECT_EQ(KilnorVM_SendTakeSnapshot(vm, 0, "x", nullptr, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);
   job = NewJob();
   EXPECT_EQ(KilnorVM_SendConsolidate(vm, 0, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);

   /* The second take is refused by the VM process: its code reaches the job. */
   Write("replies", "op=38 error=0 body=\nop=38 error=13010 body=\n");
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   static const struct {
      uint32_t options;
      const char *name, *description;
      KilnorError expected;
   } kTakes[] = {
      { 0x3, "Snap", "Before the upgrade", KILNOR_OK },
      { 0, nullptr, nullptr, KILNOR_SNAPSHOT_LOCKED },
   };
   for (const auto &c : kTakes) {
      SCOPED_TRACE(c.options);
      job = NewJob();
      // The same call that worked on the files while the VM was off now becomes a request to its
      // process.
      EXPECT_EQ(Kilnor_CreateSnapshot(vm, c.name, c.description, c.options, job), KILNOR_OK);
      EXPECT_EQ(Result(job), c.expected);
      // Missing texts travel as empty ones, so the second take has a body of 16 bytes. The first
      // has 16 + 4 + 18 = 38.
      std::string name = c.name != nullptr ? c.name : "", desc = c.description ? c.description : "";
      char line[96];
      snprintf(line, sizeof line, "request op=38 arg=0 options=0x%x body=%zu", c.options,
               16 + name.size() + desc.size());
      EXPECT_TRUE(Recorded(line));
      EXPECT_TRUE(Recorded("body op=38 hex=" + TakeBodyHex(c.options, name, desc)));
   }
   job = NewJob();
   EXPECT_EQ(Kilnor_ConsolidateSnapshots(vm, 0x7, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   // The option bits 0x7 as four little-endian bytes, followed by four zero bytes.
   EXPECT_TRUE(Recorded("body op=39 hex=0700000000000000"));
   /* Nothing was taken here: the VM process takes its own snapshots. */
   EXPECT_EQ(Names(), std::vector<std::string>{});
   EXPECT_NE(State() & KILNOR_VMSTATE_POWERED_ON, 0u);
}

TEST_F(SnapshotTest, LostVMProcessEndsAWaitingRequest)
{
   // Set before the launch, because a process takes its environment over when it starts. TearDown
   // clears it again.
   setenv("QARSEN_RYXSTUB_CTL", "silent", 1);
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "Never", nullptr, 0, job), KILNOR_OK);
   // The body in the record proves that the request arrived and is waiting for its answer. Killing
   // the process earlier could end the connection before anything was sent.
   ASSERT_TRUE(Recorded("body op=38 hex=" + TakeBodyHex(0, "Never", "")));
   // Starts as TRUE, so FALSE afterwards must have been written by the call.
   Bool done = TRUE;
   EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
   EXPECT_FALSE(done);
   ASSERT_FALSE(StubPids().empty());
   // The last pid in the record is that of the process started most recently.
   kill(StubPids().back(), SIGKILL);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);
}

TEST_F(SnapshotTest, RemoveWhileRunningHandsTheJobToAConsolidation)
{
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "A", nullptr, 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);
   // The answer to the consolidation, which the job below reports as KILNOR_SNAPSHOT_DISKLIB.
   Write("replies", "op=39 error=13002 body=\n");
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   KilnorHandle a = 0;
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "A", &a), KILNOR_OK);
   job = NewJob();
   ASSERT_EQ(Kilnor_RemoveSnapshot(vm, a, 0, job), KILNOR_OK);
   /* The delete succeeded; the job reports the VM process's consolidation. */
   EXPECT_EQ(Result(job), KILNOR_SNAPSHOT_DISKLIB);
   EXPECT_TRUE(Recorded("body op=39 hex=0000000000000000"));
   // The snapshot is gone although the job failed, so an error from a removal on a running VM does
   // not mean that the snapshot is still there.
   EXPECT_EQ(Names(), std::vector<std::string>{});
   /* Reverting needs the VM off. */
   EXPECT_EQ(KilnorSnapshot_Revert(a), KILNOR_VM_IS_RUNNING);
   Kilnor_ReleaseHandle(a);
}

TEST_F(SnapshotTest, RevertingARunningVMPowersItOffAndOnAgain)
{
   // A snapshot of type 1 was running when taken, so the VM is started again after the revert
   // unless the option forbids it. One of type 0 was off, and the VM stays off without any option.
   static const struct {
      int type;           /* of the snapshot */
      uint32_t options;
      bool poweredOnAgain;
   } kCases[] = {
      { 1, 0, true },
      { 1, KILNOR_REVERT_NO_POWERON, false },
      { 0, 0, false },
   };
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_CreateSnapshot(vm, "S", nullptr, 0, job), KILNOR_OK);
   ASSERT_EQ(Result(job), KILNOR_OK);
   /* The descriptor as taken, without its snapshot's type (0 is not written). */
   std::string rysd;
   {
      std::ifstream f(tmp / "vm.rysd");
      for (std::string line; std::getline(f, line);) {
         // The 14 characters are the whole key "snapshot0.type". Dropping that line lets each case
         // append a type of its own without the key appearing twice.
         if (line.compare(0, 14, "snapshot0.type") != 0) {
            rysd += line + "\n";
         }
      }
   }
   char *link = QsnAuthdHashCfg(cfg.c_str());
   ASSERT_NE(link, nullptr);
   std::string socket = std::string(link) + "/testAutomation-fd";
   free(link);
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.options + 10 * c.type);
      // Built on the descriptor the library wrote and not with WriteTree, so it still belongs to
      // the files that taking the snapshot made.
      Write("vm.rysd", rysd + "snapshot0.type = \"" + std::to_string(c.type) + "\"\n");
      ASSERT_NO_FATAL_FAILURE(LaunchLocal());
      KilnorHandle s = 0;
      ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "S", &s), KILNOR_OK);
      int32_t power = 0;
      EXPECT_EQ(Kilnor_GetProperties(s, KILNOR_SNAPSHOT_PROPERTY_POWER_STATE, &power, 0), KILNOR_OK);
      EXPECT_EQ(power, c.type == 1 ? KILNOR_VMSTATE_POWERED_ON : KILNOR_VMSTATE_POWERED_OFF);
      job = NewJob();
      ASSERT_EQ(Kilnor_RevertToSnapshot(vm, s, c.options, job), KILNOR_OK);
      // Op 1 is the power-off that comes before the revert.
      EXPECT_TRUE(Recorded("request op=1 arg=0 options=0x0 body=4"));
      if (c.poweredOnAgain) {
         /* Through the host, as the VM was first powered on: the test plays the host. */
         std::string entry;
         // The condition stores what it finds in entry, so the wait ends with the path ready to
         // use.
         ASSERT_TRUE(WaitFor([&] { return !(entry = CommandEntry()).empty(); }));
         EXPECT_EQ(GetTree(entry + "op"), "powerOn");
         // The old process must have gone first. StartStub waits for this same path to appear and
         // would otherwise take the old socket for the new one.
         ASSERT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) != 0; }));
         ASSERT_NO_FATAL_FAILURE(StartStub());
         SetTree({ { entry + "status", "done" } });
      }
      EXPECT_EQ(Result(job), KILNOR_OK);
      // Both bits are masked and compared together, so a state with both set, or neither, fails
      // too.
      EXPECT_EQ(State() & (KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_POWERED_OFF),
                c.poweredOnAgain ? (uint32_t)KILNOR_VMSTATE_POWERED_ON
                                 : (uint32_t)KILNOR_VMSTATE_POWERED_OFF);
      // The finished command has been taken away again; where no power-on was due, none was left
      // behind.
      EXPECT_EQ(CommandEntry(), "");
      Bool current = FALSE;
      EXPECT_EQ(Kilnor_GetProperties(s, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
                KILNOR_OK);
      EXPECT_TRUE(current);
      Kilnor_ReleaseHandle(s);
      /* Off again for the next case, and a fresh record of the stand-in. */
      job = NewJob();
      // Two of the three cases end with the VM off already, and powering it off again has to
      // succeed there as well.
      EXPECT_EQ(Kilnor_PowerOffVM(vm, KILNOR_POWEROP_HARD, job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_OK);
      ASSERT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) != 0; }));
      // Recorded() searches the whole file, so the power-off line of this case would satisfy the
      // next one before its own request was made.
      unlink(record.c_str());
   }
}

TEST_F(SnapshotTest, RevertStopsAtAFailedPowerOff)
{
   KilnorHandle job = 0;
   for (const char *name : { "Old", "New" }) {
      job = NewJob();
      ASSERT_EQ(Kilnor_CreateSnapshot(vm, name, nullptr, 0, job), KILNOR_OK);
      ASSERT_EQ(Result(job), KILNOR_OK);
   }
   // The power-off is answered with 3009, which the job reports as the missing power scripts.
   Write("replies", "op=1 error=3009 body=\n");
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   KilnorHandle old = 0, fresh = 0;
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "Old", &old), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetNamedSnapshot(vm, "New", &fresh), KILNOR_OK);
   job = NewJob();
   ASSERT_EQ(Kilnor_RevertToSnapshot(vm, old, 0, job), KILNOR_OK);
   // The revert runs only after a successful power-off, so the job ends with that error and the
   // snapshots are left as they were.
   EXPECT_EQ(Result(job), KILNOR_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE);
   /* Still running, still on the newer snapshot. */
   EXPECT_NE(State() & KILNOR_VMSTATE_POWERED_ON, 0u);
   Bool current = FALSE;
   EXPECT_EQ(Kilnor_GetProperties(fresh, KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, &current, 0),
             KILNOR_OK);
   EXPECT_TRUE(current);
   Kilnor_ReleaseHandle(old);
   Kilnor_ReleaseHandle(fresh);
}

TEST(KilnorSnapshotRequest, BodiesMatchTheLayout)
{
   // Ordinary texts, null texts, and an empty name with every option bit set; null has to give the
   // same bytes as an empty text.
   static const struct {
      uint32_t options;
      const char *name;
      const char *description;
   } kCases[] = {
      { 0, "snap", "desc" },
      { 0x5, nullptr, nullptr },
      { 0xffffffffu, "", "a longer description" },
   };
   /* All bodies against one python3 run: takes, then a consolidate. */
   std::string ours, expr;
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.options);
      std::string name = c.name != nullptr ? c.name : "";
      std::string desc = c.description != nullptr ? c.description : "";
      uint32_t size = 0;
      uint8_t *m = KilnorSnapshot_BuildTakeRequest(c.options, c.name, c.description, &size);
      ASSERT_NE(m, nullptr);
      // 35 bytes come before the body and 16 belong to its fixed part, which makes 51. "snap" and
      // "desc" add 8, so that message has 59 bytes and a body of 24.
      ASSERT_EQ(size, 51 + name.size() + desc.size());
      EXPECT_EQ(KilnorMsg_CheckRequest(m, size), KILNOR_OK);
      EXPECT_EQ(KilnorMsg_Get32(m, KILNOR_MSG_REQ_OFF_OPCODE), 38u);
      EXPECT_EQ(KilnorMsg_Get32(m, KILNOR_MSG_OFF_BODY_LENGTH), size - 35);
      ours += Hex(m + 35, size - 35);
      // Ends in " + ", so the next expression can follow directly; the consolidate body closes the
      // chain after the loop.
      expr += TakeBodyExpr(c.options, name, desc) + " + ";
      free(m);
   }
   uint32_t size = 0;
   uint8_t *m = KilnorSnapshot_BuildConsolidateRequest(0x12345678, &size);
   // 35 bytes before the body and two 32-bit values in it, the options and a zero.
   ASSERT_EQ(size, 43u);
   EXPECT_EQ(KilnorMsg_Get32(m, KILNOR_MSG_REQ_OFF_OPCODE), 39u);
   EXPECT_EQ(KilnorMsg_CheckRequest(m, size), KILNOR_OK);
   ours += Hex(m + 35, 8);
   free(m);
   // The bytes are compared as one run, so a difference in an earlier body shows here too.
   EXPECT_EQ(ours, PythonHex(expr + "struct.pack(\"<II\", 0x12345678, 0)"));
}

}  // namespace

/*
 * A device node whose controller or unit index no VM has (at the integer's
 * limit) is left out, the other devices read; no UniqueID overflows.
 */
TEST_F(SnapshotTest, DeviceNodeWithAnIndexNoVMHasIsLeftOut)
{
   for (const auto &seed : kilnorTreeFuzz::Seeds()) {
      // The seed is found by its name and not its place, so others can be added around it.
      if (seed.first != "index-at-the-limit") {
         continue;
      }
      kilnorTreeFuzz::FuzzOne(vm, cfg, vmPath, (const uint8_t *)seed.second.data(),
                              seed.second.size());
      int devices = 0;
      EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &devices),
                KILNOR_OK);
      EXPECT_EQ(devices, 1);   /* the floppy */
      return;
   }
   // Reached when the name is no longer among the seeds; without this the test would pass having
   // checked nothing.
   FAIL() << "no seed index-at-the-limit";
}

/* Seeded mutations of the snapshot list file and the device nodes through the fuzz body. */
TEST_F(SnapshotTest, AnyListFileAndDeviceNodesRead)
{
   const auto seeds = kilnorTreeFuzz::Seeds();
   /* The body reaches both: the first seed's tree and devices. */
   kilnorTreeFuzz::FuzzOne(vm, cfg, vmPath, (const uint8_t *)seeds[0].second.data(),
                           seeds[0].second.size());
   // Checked with the unchanged seed first: if the body did not reach the tree and the devices,
   // the mutations below would exercise nothing.
   EXPECT_EQ(Names(), (std::vector<std::string>{ "Base", "Child", "base" }));
   int devices = 0;
   EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &devices),
             KILNOR_OK);
   EXPECT_EQ(devices, 6);
   // The length is passed because the fourth character is a zero byte; built from the pointer
   // alone, the string would end after three.
   peers::Mutator m = {0xA0761D6478BD642FULL, 0, std::string("\"=\n\0#/01snapshotparentuid", 26)};
   // The lambda compares no results. The test is that FuzzOne gets through the mutated inputs, one
   // after another on the same open VM.
   peers::RunSeededMutations(seeds, 30, m, [&](const std::string &in) {
      kilnorTreeFuzz::FuzzOne(vm, cfg, vmPath, (const uint8_t *)in.data(), in.size());
   });
}
