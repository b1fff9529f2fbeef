// Taking snapshots of one- and two-disk VMs: state-file and child-disk
// names, sector contents across takes, suspended takes and NOCHANGE, what a
// failed branch or a failed configuration write undoes, and the running
// take of a VM process on its own configuration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotFixture.h"

namespace {

// One parameter of TakeTest. The label doubles as the test name's suffix and as the text printed
// on failure.
struct DiskSet {
   const char *label;
   std::vector<VMDisk> disks;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DiskSet. Without it a failure would print the raw bytes of the struct.
void
PrintTo(const DiskSet &s, std::ostream *os)
{
   *os << s.label;
}

class TakeTest : public SnapshotVMTest,
                 public ::testing::WithParamInterface<DiskSet> {};

// Builds the name a disk's nth child should get: "vm.rydk" with 1 gives "vm-000001.rydk". The file
// name has to contain ".rydk".
std::string
Child(const VMDisk &d, int n)
{
   char suffix[16];
   snprintf(suffix, sizeof suffix, "-%06d.rydk", n);
   return d.file.substr(0, d.file.find(".rydk")) + suffix;
}

// Each layer gets its own byte in sector 5: 0xA1 in the base, 0xB2 in the first child, 0xC3 in the
// second. Reading a layer after writing the one above it shows that writes stay in the top disk.
TEST_P(TakeTest, EveryPersistentDiskGetsAChildAndKeepsItsSectors)
{
   const std::vector<VMDisk> &disks = GetParam().disks;
   std::string cfg = MakeVM(disks);
   for (const VMDisk &d : disks) {
      WriteSector(Path(d.file), 5, 0xA1);
   }
   uint32_t uid = 0;
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), "one", "first", &uid).type, SSTERR_SUCCESS);
   EXPECT_EQ(uid, 1u);
   EXPECT_TRUE(Exists(Path("vm-Snapshot1.rysn")));
   EXPECT_EQ(Value(Rysd(), "snapshot0.filename"), "vm-Snapshot1.rysn");
   EXPECT_EQ(Value(Rysd(), "snapshot0.displayName"), "one");
   EXPECT_EQ(Value(Rysd(), "snapshot.current"), "1");
   for (size_t i = 0; i < disks.size(); i++) {
      const VMDisk &d = disks[i];
      // Fatal because the writes below go to the file of this name.
      ASSERT_EQ(Current(d.node), Child(d, 1));
      // The snapshot records the disk as it was named before the take. The new child belongs to
      // the running VM and not to the snapshot.
      EXPECT_EQ(Value(Rysd(), "snapshot0.disk" + std::to_string(i) + ".fileName"), d.file);
      WriteSector(Path(Child(d, 1)), 5, 0xB2);
      EXPECT_EQ(ReadSector(Path(d.file), 5), 0xA1) << d.file;
      EXPECT_EQ(ReadSector(Path(Child(d, 1)), 5), 0xB2);
   }

   // The second child is numbered from the base name, not from the child's.
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), "two", NULL, &uid).type, SSTERR_SUCCESS);
   EXPECT_EQ(uid, 2u);
   // Entries are indexed from 0 but refer to each other by uid, so snapshot1, with uid 2, names
   // its parent as 1.
   EXPECT_EQ(Value(Rysd(), "snapshot1.parent"), "1");
   EXPECT_EQ(Value(Rysd(), "snapshot.lastUID"), "2");
   for (const VMDisk &d : disks) {
      ASSERT_EQ(Current(d.node), Child(d, 2));
      // Nothing has been written to the second child yet, so 0xB2 is read through it from the
      // first.
      EXPECT_EQ(ReadSector(Path(Child(d, 2)), 5), 0xB2);
      WriteSector(Path(Child(d, 2)), 5, 0xC3);
      EXPECT_EQ(ReadSector(Path(Child(d, 1)), 5), 0xB2);
   }
}

// The labels become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they have to differ from each other.
INSTANTIATE_TEST_SUITE_P(Disks, TakeTest,
                         ::testing::Values(DiskSet{ "oneSparse", { SparseDisk() } },
                                           DiskSet{ "sparseAndFlat",
                                                    { SparseDisk(), FlatDisk() } }),
                         [](const ::testing::TestParamInfo<DiskSet> &i) {
                            return std::string(i.param.label);
                         });

// Files that the snapshot record does not know about already hold the first names a take would
// choose. It has to step around them without overwriting them.
TEST_F(SnapshotVMTest, NamesSkipStrayFilesAndIndependentDisksStay)
{
   VMDisk ind = SparseDisk("scsi0:2", "ind.rydk");
   // An independent disk is left out of snapshots: it gets no child, and the configuration goes on
   // naming the disk itself.
   ind.mode = "independent-persistent";
   std::string cfg = MakeVM({ SparseDisk(), ind });
   WriteText(Path("vm-Snapshot1.rysn"), "stray");
   WriteText(Path("vm-000001.rydk"), "stray");
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   // Alternatives count on from the number of disks.
   EXPECT_EQ(Value(Rysd(), "snapshot0.filename"), "vm-Snapshot1-3.rysn");
   EXPECT_TRUE(Exists(Path("vm-Snapshot1-3.rysn")));
   // A child avoids a taken name by raising its number, while the state file keeps its number and
   // gains a suffix.
   EXPECT_EQ(Current("scsi0:0"), "vm-000002.rydk");
   EXPECT_EQ(Current("scsi0:2"), "ind.rydk");
   EXPECT_EQ(ReadText(Path("vm-Snapshot1.rysn")), "stray");
   EXPECT_EQ(ReadText(Path("vm-000001.rydk")), "stray");
   EXPECT_FALSE(Exists(Path("ind-000001.rydk")));
}

TEST_F(SnapshotVMTest, WorkingDirectoryHoldsStateFilesAndChildren)
{
   std::string cfg = MakeVM({ SparseDisk() }, "nvram-0", "workingDir = \"work\"\n");
   // The take expects the working directory to be there already.
   ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
   WriteSector(Path("vm.rydk"), 0, 0x5A);
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("work/vm-Snapshot1.rysn")));
   EXPECT_TRUE(Exists(Path("work/vm-000001.rydk")));
   EXPECT_EQ(Current("scsi0:0"), "vm-000001.rydk");   // found through the search path
   // The working directory comes first, so the bare child name is found in work, while the base
   // disk is still found beside the configuration.
   EXPECT_EQ(Value(cfg, "fileSearchPath"), "work;.");

   // Branching alone puts another child on top of the current disk and records no snapshot, which
   // is why the count stays at 1. The chain is now vm.rydk, vm-000001, vm-000002.
   ASSERT_EQ(Snapshot_BranchDisks(cfg.c_str()).type, SSTERR_SUCCESS);
   EXPECT_EQ(Current("scsi0:0"), "vm-000002.rydk");
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");
   SnapshotType type;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
   // The revert branches from vm.rydk, the disk the snapshot names. Numbers 1 and 2 are still in
   // use when the new child is named, so it gets 3, and both old links are deleted afterwards.
   EXPECT_EQ(Current("scsi0:0"), "vm-000003.rydk");
   EXPECT_EQ(ReadSector(Path("work/vm-000003.rydk"), 0), 0x5A);
   EXPECT_FALSE(Exists(Path("work/vm-000002.rydk")));
   EXPECT_FALSE(Exists(Path("work/vm-000001.rydk")));   // an unowned link above it
   EXPECT_EQ(Value(cfg, "workingDir"), "work");
}

// Taking a snapshot of a suspended VM hands its saved state to the snapshot. The VM then resumes
// from the snapshot's own file, and a second take finds nothing new to record.
TEST_F(SnapshotVMTest, SuspendedTakeMovesStateAndMemoryThenGivesNochange)
{
   std::string cfg = MakeVM({ SparseDisk() });
   Suspend("image-1");
   uint32_t uid = 0;
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, &uid).type, SSTERR_SUCCESS);
   // State and memory are moved and not copied, so the VM's own files are gone afterwards.
   EXPECT_FALSE(Exists(Path("vm.ryss")));
   EXPECT_FALSE(Exists(Path("vm.ryem")));
   EXPECT_EQ(ReadText(Path("vm-Snapshot1.ryem")), "memory");
   EXPECT_EQ(Value(cfg, "checkpoint.vmState"), "vm-Snapshot1.rysn");
   // The read-only mark keeps the VM from treating the state file as its own, since the snapshot
   // still needs it.
   EXPECT_EQ(Value(cfg, "checkpoint.vmState.readOnly"), "TRUE");
   EXPECT_EQ(Value(Rysd(), "snapshot0.type"), "2");
   EXPECT_EQ(Screenshot(uid), "image-1");

   std::string cfgBefore = ReadText(cfg), rysdBefore = ReadText(Rysd());
   // The VM has not run since the first take. The call must leave both text files byte for byte as
   // they were and create neither a state file nor a child.
   EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, &uid).type, SSTERR_NOCHANGE);
   EXPECT_EQ(ReadText(cfg), cfgBefore);
   EXPECT_EQ(ReadText(Rysd()), rysdBefore);
   EXPECT_FALSE(Exists(Path("vm-Snapshot2.rysn")));
   EXPECT_FALSE(Exists(Path("vm-000002.rydk")));
}

// A second disk that cannot be opened fails the branch after the first got its child.
TEST_F(SnapshotVMTest, FailedBranchRemovesChildrenAndPutsTheStateBack)
{
   for (bool suspended : { false, true }) {
      SCOPED_TRACE(suspended ? "suspended" : "powered off");
      std::string cfg = MakeVM({ SparseDisk(), FlatDisk() });
      if (suspended) {
         Suspend();
      }
      // Spoils the second disk only after MakeVM has created it, so the configuration itself stays
      // valid.
      WriteText(Path("data.rydk"), "not a disk\n");
      // Read after the setup, so that the comparison covers just what the failed take did.
      std::string cfgBefore = ReadText(cfg), rysdBefore = ReadText(Rysd());
      EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_DISKLIB);
      EXPECT_FALSE(Exists(Path("vm-000001.rydk")));
      EXPECT_FALSE(Exists(Path("vm-Snapshot1.rysn")));
      EXPECT_FALSE(Exists(Path("vm-Snapshot1.ryem")));
      // A suspended VM's files had been moved to the snapshot's names and must be back under their
      // own. A powered-off VM had none, and none may appear.
      EXPECT_EQ(Exists(Path("vm.ryss")), suspended);
      EXPECT_EQ(Exists(Path("vm.ryem")), suspended);
      EXPECT_EQ(ReadText(cfg), cfgBefore);
      EXPECT_EQ(ReadText(Rysd()), rysdBefore);
      ClearDir();
   }
}

// The configuration is a link into a directory where nothing can be created,
// so replacing it fails while everything else can be written.
TEST_F(SnapshotVMTest, FailedConfigurationWriteGivesDictionaryAndLeavesTheOldFiles)
{
   // The working directory keeps the state file and the children out of the locked directory, so
   // the take gets as far as replacing the configuration.
   std::string cfg = MakeVM({ SparseDisk() }, "nvram-0", "workingDir = \"work\"\n");
   ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
   ASSERT_EQ(rename(cfg.c_str(), Path("locked/vm.ryx").c_str()), 0);
   // The VM is still addressed by its old path, but a replacement has to be created beside the
   // link's target.
   ASSERT_EQ(symlink(Path("locked/vm.ryx").c_str(), cfg.c_str()), 0);
   chmod(Path("locked").c_str(), 0555);
   std::string probe = Path("locked/probe");
   // Root ignores the mode bits, so a successful create here means that 0555 does not protect the
   // directory.
   int fd = creat(probe.c_str(), 0600);
   if (fd >= 0) {   // privileged: make the directory immutable instead
      close(fd);
      unlink(probe.c_str());
      // The immutable flag binds root as well, but it needs a file system that supports it and the
      // right to set it. Where it cannot be set, the test is skipped.
      if (system(("chattr +i '" + Path("locked") + "' 2>/dev/null").c_str()) != 0) {
         GTEST_SKIP() << "cannot make a directory unwritable here";
      }
   }
   std::string cfgBefore = ReadText(cfg), rysdBefore = ReadText(Rysd());
   EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_DICTIONARY);
   // Setting the VM's state rewrites the same configuration and so has to fail in the same way.
   EXPECT_EQ(Snapshot_SetVMState(cfg.c_str(), "x.ryss", FALSE).type, SSTERR_DICTIONARY);
   if (system(("chattr -i '" + Path("locked") + "' 2>/dev/null").c_str()) != 0) {
      // not immutable: the mode alone kept it unwritable
   }
   // The flag has to be cleared before the mode can be changed, and the directory must be writable
   // again before its contents can be removed.
   chmod(Path("locked").c_str(), 0755);
   EXPECT_EQ(ReadText(cfg), cfgBefore);
   EXPECT_EQ(ReadText(Rysd()), rysdBefore);
   // The child and the state file had been written before the configuration failed, so their
   // absence shows that they were removed again.
   EXPECT_FALSE(Exists(Path("work/vm-000001.rydk")));
   EXPECT_FALSE(Exists(Path("work/vm-Snapshot1.rysn")));
   EXPECT_EQ(ReadSector(Path("vm.rydk"), 0), 0);
}

// The VM process hands the library its own configuration: a running take
// branches the disks it names and leaves the children in it, not in the file.
TEST_F(SnapshotVMTest, RunningTakeBranchesTheDisksOfTheVMsOwnConfiguration)
{
   std::string cfg = MakeVM({ SparseDisk(), FlatDisk() });
   WriteSector(Path("vm.rydk"), 5, 0xA1);
   std::string cfgBefore = ReadText(cfg);
   Dictionary *running = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(running, cfg.c_str(), 0));
   // The library works on this dictionary itself, as the changed names read from it below show. It
   // therefore has to stay alive until it is withdrawn at the end.
   Snapshot_SetVMProcessConfig(cfg.c_str(), running);
   // Reads the dictionary in memory, whereas the fixture's Current is used where the configuration
   // file is what counts. A missing entry gives an empty name.
   auto current = [&](const char *node) {
      char *v = Dict_GetString(running, NULL, "%s.fileName", node);
      std::string s = v != NULL ? v : "";
      free(v);
      return s;
   };

   EXPECT_EQ(TakeRunning("live"), 1u);
   EXPECT_EQ(Value(Rysd(), "snapshot0.type"), "1");
   // With a configuration handed over, a running take names its disks in the record.
   EXPECT_EQ(Value(Rysd(), "snapshot0.numDisks"), "2");
   EXPECT_EQ(Value(Rysd(), "snapshot0.disk0.fileName"), "vm.rydk");
   EXPECT_EQ(Value(Rysd(), "snapshot0.disk1.fileName"), "data.rydk");
   EXPECT_EQ(current("scsi0:0"), "vm-000001.rydk");
   EXPECT_EQ(current("scsi0:1"), "data-000001.rydk");
   EXPECT_EQ(ParentHint(Path("vm-000001.rydk")), "vm.rydk");
   // The child was never written, so 0xA1 comes from its parent.
   EXPECT_EQ(ReadSector(Path("vm-000001.rydk"), 5), 0xA1);
   EXPECT_EQ(ReadText(cfg), cfgBefore);   // the VM process saves it itself

   // A branch that fails leaves the running configuration as it was.
   WriteText(Path("data-000001.rydk"), "not a disk\n");
   char *statePath = NULL;
   SnapshotTakeHandle *h = NULL;
   Snapshot_SetVMProcessMode(TRUE);
   ASSERT_EQ(Snapshot_BeginTake(cfg.c_str(), "again", NULL, SNAPSHOT_POWEREDON, &statePath, &h)
                .type,
             SSTERR_SUCCESS);
   WriteCheckpoint(statePath, "again-screen", cfg);
   uint32_t uid = 0;
   // A failed commit does not end the take. The handle stays valid and has to be closed with a
   // second call that passes FALSE and abandons the snapshot.
   EXPECT_EQ(Snapshot_EndTake(h, TRUE, &uid).type, SSTERR_DISKLIB);
   EXPECT_EQ(Snapshot_EndTake(h, FALSE, NULL).type, SSTERR_SUCCESS);
   Snapshot_SetVMProcessMode(FALSE);
   free(statePath);
   EXPECT_EQ(current("scsi0:0"), "vm-000001.rydk");
   EXPECT_EQ(current("scsi0:1"), "data-000001.rydk");
   // The first disk's new child was created before the failure and has to be gone, together with
   // the name it had in the running configuration.
   EXPECT_FALSE(Exists(Path("vm-000002.rydk")));
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");

   // Withdrawn before it is freed, so that the library is not left holding a dangling pointer.
   Snapshot_SetVMProcessConfig(cfg.c_str(), NULL);
   Dictionary_Free(running);
}

}  // namespace
