// The snapshot configuration record: reading, expanding and writing the VM
// configuration and the descriptor, the descriptor lock between processes,
// and descriptors that must be refused.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotTestUtil.h"

namespace {

// Fixture that keeps one open record in info_. Read replaces it, the tests change it in place and
// SnapshotConfig_Write stores it, so a pointer to a tree node is good only until the next Read.
class ConfigTest : public SnapshotTest {
protected:
   // The record goes before the base class cleans up, because freeing it also releases the
   // descriptor lock it may hold.
   void TearDown() override
   {
      SnapshotConfig_Free(info_);
      SnapshotTest::TearDown();
   }
   // Frees the previous record first, so the lock it held is gone before the new read asks for
   // one.
   SnapshotError Read(const std::string &cfg, int mode)
   {
      SnapshotConfig_Free(info_);
      // A refused read hands out no record, so without this reset info_ would keep the freed
      // pointer and TearDown would free it a second time.
      info_ = nullptr;
      return SnapshotConfig_Read(cfg.c_str(), mode, &info_);
   }
   // Appends a snapshot as the last child of parent. The state file name is not optional: the
   // writer takes a node without one for the root. lastUID is left to the caller.
   SnapshotTreeNode *Add(SnapshotTreeNode *parent, uint32_t uid)
   {
      SnapshotTreeNode *n = SnapshotTree_AddChild(parent);
      n->uid = uid;
      n->fileName = strdup(("vm-Snapshot" + std::to_string(uid) + ".rysn").c_str());
      return n;
   }
   /* The children's uids of a node, in order. */
   static std::vector<uint32_t> Children(const SnapshotTreeNode *n)
   {
      std::vector<uint32_t> out;
      for (const SnapshotTreeNode *c = n->firstChild; c != nullptr; c = c->nextSibling) {
         out.push_back(c->uid);
      }
      return out;
   }
   // Looks a key up in the text of a written file and returns what stands between its quotes, or
   // "<absent>", which differs from a key that is present with an empty value.
   static std::string Value(const std::string &text, const std::string &key)
   {
      // The leading newline ties the match to a line start, so "uid" does not match inside
      // "snapshot0.uid".
      size_t at = text.find("\n" + key + " = \"");
      // The first line of the text has no newline before it and needs its own comparison at offset
      // 0.
      if (at == std::string::npos && text.compare(0, key.size() + 4, key + " = \"") == 0) {
         at = 0;
      } else if (at == std::string::npos) {
         return "<absent>";
      } else {
         // Steps over the matched newline, so that in both cases at is the first character of the
         // key.
         at++;
      }
      // The 4 covers the space, equals sign, space and opening quote. For snapshot.current = "5"
      // at offset 0 this gives 16 + 4 = 20, the position of the 5.
      at += key.size() + 4;
      return text.substr(at, text.find('"', at) - at);
   }
   // Modification time in nanoseconds, so that two writes within the same second can still be told
   // apart.
   static int64_t MTimeNs(const std::string &path)
   {
      struct stat st;
      stat(path.c_str(), &st);
      return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
   }
   // Moves a file's times far into the past. A rewrite then shows as a changed modification time
   // even when it follows the first write within one clock tick.
   static void Age(const std::string &path)
   {
      struct timeval tv[2] = { { 1000000, 0 }, { 1000000, 0 } };
      utimes(path.c_str(), tv);
   }

   SnapshotConfigInfo *info_ = nullptr;
};

// With no descriptor on disk, a read under a lock creates the file and fills the record with
// defaults.
TEST_F(ConfigTest, VMWithoutDescriptorReadsEmptyAndCreatesIt)
{
   std::string cfg = WriteVM("myvm.ryx");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("myvm.rysd")));
   EXPECT_EQ(info_->tree->firstChild, nullptr);
   // Without a snapshot.current entry the current snapshot is the root node, not null. Null is the
   // result for an entry that names an unknown uid.
   EXPECT_EQ(info_->currentSnapshot, info_->tree);
   EXPECT_EQ(info_->lastUID, 0u);
   ASSERT_EQ(info_->mruCount, 4);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(info_->mru[i], 0u);
   }
   EXPECT_EQ(std::string(info_->vmName), "myvm");
   EXPECT_EQ(std::string(info_->nvramFile), Path("nvram"));

   // Only the .ryx ending is replaced: myvm.ryx gives myvm.rysd, while myvm.ryx.bak keeps its
   // whole name and gets .rysd appended.
   ASSERT_EQ(Read(WriteVM("myvm.ryx.bak"), SNAPSHOT_LOCK_NONE).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::string(info_->rysdFilename), Path("myvm.ryx.bak.rysd"));
}

// A configuration of version 7 is accepted only together with snapshot.version 2, and writing it
// back raises config.version to 8.
TEST_F(ConfigTest, VersionGate)
{
   struct { const char *lines; int want; } cases[] = {
      { "config.version = \"7\"\n", SSTERR_VERSION },
      { "config.version = \"7\"\nsnapshot.version = \"1\"\n", SSTERR_VERSION },
      { "config.version = \"7\"\nsnapshot.version = \"2\"\n", SSTERR_SUCCESS },
      { "", SSTERR_VERSION },   // version "1" by default
   };
   for (const auto &c : cases) {
      std::string cfg = Path("v.ryx");
      WriteText(cfg, c.lines);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, c.want) << c.lines;
   }
   // The loop ended with the empty file, so the accepted version 7 text has to be put back before
   // the write is tried.
   WriteText(Path("v.ryx"), cases[2].lines);
   ASSERT_EQ(Read(Path("v.ryx"), SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(ReadText(Path("v.ryx")), "config.version"), "8");

   // The VM process holds its own configuration: the file is neither gated, read nor written.
   Snapshot_SetVMProcessMode(TRUE);
   std::string cfg = Path("p.ryx");
   // This text has no config.version, which the gate would refuse, and sets templateVM, which
   // would show in the record if the file were read.
   WriteText(cfg, "templateVM = \"TRUE\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   EXPECT_FALSE(info_->templateVM);
   // One change for each file: lastUID belongs to the descriptor and must arrive there,
   // displayName belongs to the configuration and must not.
   info_->lastUID = 3;
   info_->displayName = strdup("changed");
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   EXPECT_EQ(ReadText(cfg), "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Value(ReadText(Path("p.rysd")), "snapshot.lastUID"), "3");
   // The configuration's contents are ignored in this mode, but the file still has to exist.
   EXPECT_EQ(Read(Path("missing.ryx"), SNAPSHOT_LOCK_READ).type, SSTERR_NOTFOUND);
}

TEST_F(ConfigTest, TreeOrderAndValuesSurviveARoundTrip)
{
   std::string cfg = WriteVM("vm.ryx");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   SnapshotTreeNode *s1 = Add(info_->tree, 1);
   Add(info_->tree, 2);
   SnapshotTreeNode *s3 = Add(info_->tree, 3);
   Add(s3, 4);
   // Snapshot 5 is added last but sits under snapshot 1, so the order of uids differs from a walk
   // of the tree.
   SnapshotTreeNode *s5 = Add(s1, 5);
   // Chosen so that the low 32 bits have their top bit set: the high half is 1 and the low half
   // 0x80000000, stored as the signed number -2147483648. Reading must join the halves without
   // letting that sign spill into the high one.
   s5->createTime = 0x0000000180000000LL;
   s5->displayName = strdup("five");
   s5->type = SNAPSHOT_SUSPENDED;
   SnapshotStringList_Add(&s5->clones, "/vms/clone/clone.ryx");
   info_->lastUID = 5;
   info_->currentSnapshot = s5;
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);

   std::string sd = ReadText(Path("vm.rysd"));
   // Records are numbered by ascending uid: 1, 2, 3, 4, 5. A depth-first walk would give 1, 5, 2,
   // 3, 4 and a level by level walk 1, 2, 3, 5, 4. In the file a parent must come before its
   // children, or the read refuses it.
   for (int n = 0; n < 5; n++) {
      EXPECT_EQ(Value(sd, "snapshot" + std::to_string(n) + ".uid"), std::to_string(n + 1));
   }
   EXPECT_EQ(Value(sd, "snapshot4.createTimeHigh"), "1");
   EXPECT_EQ(Value(sd, "snapshot4.createTimeLow"), "-2147483648");
   EXPECT_EQ(Value(sd, "snapshot4.parent"), "1");
   EXPECT_EQ(Value(sd, "snapshot.current"), "5");
   EXPECT_EQ(Value(sd, "snapshot.mru.maxNum"), "<absent>");   // defaults stay out

   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_SUCCESS);
   EXPECT_EQ(Children(info_->tree), (std::vector<uint32_t>{ 1, 2, 3 }));
   SnapshotTreeNode *r1 = SnapshotTree_Find(info_->tree, 1);
   SnapshotTreeNode *r3 = SnapshotTree_Find(info_->tree, 3);
   SnapshotTreeNode *r5 = SnapshotTree_Find(info_->tree, 5);
   ASSERT_TRUE(r1 && r3 && r5);
   EXPECT_EQ(Children(r1), (std::vector<uint32_t>{ 5 }));
   EXPECT_EQ(Children(r3), (std::vector<uint32_t>{ 4 }));
   EXPECT_EQ(r5->createTime, 0x0000000180000000LL);
   EXPECT_STREQ(r5->displayName, "five");
   EXPECT_EQ(r5->type, SNAPSHOT_SUSPENDED);
   ASSERT_NE(r5->clones, nullptr);
   EXPECT_STREQ(r5->clones->string, "/vms/clone/clone.ryx");
   EXPECT_EQ(info_->currentSnapshot, r5);
   EXPECT_EQ(info_->lastUID, 5u);
}

// Reading and writing back without a change must not touch either file, even where the record
// holds expanded paths and the files hold short names.
TEST_F(ConfigTest, UnchangedRecordWritesNeitherFile)
{
   Disk("disk.rydk");
   mkdir(Path("work").c_str(), 0755);
   std::string cfg = WriteVM("vm.ryx", "workingDir = \"work\"\nfileSearchPath = \"work;.\"\n"
                                       "ide0:0.present = \"TRUE\"\n"
                                       "ide0:0.fileName = \"disk.rydk\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::string(info_->currentState->disks[0].fileName), Path("disk.rydk"));
   SnapshotTreeNode *s = Add(info_->tree, 1);
   s->numDisks = 1;
   s->disks = (SnapshotDiskEntry *)calloc(1, sizeof(SnapshotDiskEntry));
   s->disks[0].node = strdup("ide0:0");
   s->disks[0].fileName = strdup(Path("disk.rydk").c_str());
   info_->lastUID = 1;
   // This first write brings both files into the writer's own form; the later comparison starts
   // from there.
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   // The node was given the full path, and the descriptor stores the bare name.
   EXPECT_EQ(Value(ReadText(Path("vm.rysd")), "snapshot0.disk0.fileName"), "disk.rydk");

   std::string cfgText = ReadText(cfg), sdText = ReadText(Path("vm.rysd"));
   Age(cfg);
   Age(Path("vm.rysd"));
   int64_t cfgTime = MTimeNs(cfg), sdTime = MTimeNs(Path("vm.rysd"));
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   SnapshotConfig_Free(info_);
   info_ = nullptr;
   EXPECT_EQ(ReadText(cfg), cfgText);
   EXPECT_EQ(ReadText(Path("vm.rysd")), sdText);
   EXPECT_EQ(MTimeNs(cfg), cfgTime);
   EXPECT_EQ(MTimeNs(Path("vm.rysd")), sdTime);

   // The working directory not yet first in the search path: the write puts it there.
   WriteText(cfg, "config.version = \"8\"\nworkingDir = \"work\"\nfileSearchPath = \".;work\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(ReadText(cfg), "fileSearchPath"), "work;.");
}

TEST_F(ConfigTest, DescriptorsRefusedOrCorrected)
{
   struct { const char *rysd; int want; } cases[] = {
      // a parent defined only after its child, and one never defined
      { "snapshot.numSnapshots = \"2\"\nsnapshot0.uid = \"2\"\nsnapshot0.parent = \"1\"\n"
        "snapshot0.filename = \"a\"\nsnapshot1.uid = \"1\"\nsnapshot1.filename = \"b\"\n",
        SSTERR_INCONSISTENT },
      { "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"2\"\nsnapshot0.parent = \"9\"\n",
        SSTERR_INCONSISTENT },
      // counts that would size allocations
      { "snapshot.numSnapshots = \"2000000000\"\n", SSTERR_CONFIG },
      { "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\nsnapshot0.numDisks = \"69\"\n",
        SSTERR_CONFIG },
      { "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\n"
        "snapshot0.numClones = \"2000000000\"\n", SSTERR_CONFIG },
      { "snapshot.mru.maxNum = \"2000000000\"\n", SSTERR_CONFIG },
      { "numSentinels = \"2000000000\"\n", SSTERR_CONFIG },
      { "snapshot.numSnapshots = \"many\"\n", SSTERR_SUCCESS },   // not a number: the default
      { "snapshot.mru.maxNum = \"-3\"\n", SSTERR_SUCCESS },
   };
   std::string cfg = WriteVM("vm.ryx");
   for (const auto &c : cases) {
      WriteText(Path("vm.rysd"), c.rysd);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, c.want) << c.rysd;
   }
   // These two lines look at the record left by the last case, so the entry with maxNum -3 must
   // stay at the end of the table. The negative count becomes 0 and no array is allocated.
   EXPECT_EQ(info_->mruCount, 0);
   EXPECT_EQ(info_->mru, nullptr);

   // snapshot.current naming no snapshot: none, and written as 0.
   WriteText(Path("vm.rysd"), "snapshot.current = \"7\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   EXPECT_EQ(info_->currentSnapshot, nullptr);
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(ReadText(Path("vm.rysd")), "snapshot.current"), "0");
}

TEST_F(ConfigTest, CurrentDisksAndExpansion)
{
   Disk("a.rydk");
   Disk("b.rydk");
   WriteText(Path("vm.ryss"), "s");
   std::string base = "checkpoint.vmState = \"vm.ryss\"\n"
                      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.rydk\"\n"
                      "ide1:0.present = \"TRUE\"\nide1:0.fileName = \"cd.iso\"\n"
                      "ide1:0.deviceType = \"cdrom-image\"\n"
                      "scsi0.present = \"TRUE\"\nscsi0:3.present = \"TRUE\"\n"
                      "scsi0:3.fileName = \"b.rydk\"\nscsi0:3.mode = \"Independent-Persistent\"\n"
                      "scsi1:0.present = \"TRUE\"\nscsi1:0.fileName = \"c.rydk\"\n";
   std::string cfg = WriteVM("vm.ryx", base);
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_SUCCESS);
   // Of the four present nodes two remain: ide1:0 is a cdrom image, and scsi1:0 has no
   // scsi1.present. The ide nodes need no such controller entry.
   ASSERT_EQ(info_->currentState->numDisks, 2);   // no cdrom, no node on an absent controller
   EXPECT_STREQ(info_->currentState->disks[0].node, "ide0:0");
   EXPECT_STREQ(info_->currentState->disks[1].node, "scsi0:3");
   // The mode is matched without regard to case, as the file spells it "Independent-Persistent".
   EXPECT_EQ(info_->currentState->disks[1].mode, SNAPSHOT_DISK_INDEPENDENT_PERSISTENT);
   EXPECT_EQ(std::string(info_->vmState), Path("vm.ryss"));

   WriteText(cfg, "config.version = \"8\"\nide0:1.present = \"TRUE\"\n"
                  "ide0:1.fileName = \"a.rydk\"\nide0:1.mode = \"undoable\"\n");
   // An unknown disk mode refuses the whole record; the disk is not skipped and gets no default
   // mode.
   EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_CONFIG);

   WriteText(cfg, "config.version = \"8\"\ncheckpoint.vmState = \"gone.ryss\"\n"
                  "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"gone.rydk\"\n");
   EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_NOTFOUND);
   // Starts with a kind of -1, so the check below proves that the expansion filled it in.
   SnapshotMissingFile missing = { -1, nullptr };
   // Reads without expanding any names, which lets the two expansion steps run one by one. The
   // refused read above left info_ null, so no record is lost by passing it here directly.
   ASSERT_EQ(SnapshotConfigInfoRead(cfg.c_str(), FALSE, SNAPSHOT_LOCK_NONE, &info_).type,
             SSTERR_SUCCESS);
   EXPECT_EQ(SnapshotConfigInfoExpandFiles(info_).type, SSTERR_SUCCESS);
   // A missing state file is no error: the name is dropped and the VM counts as having no saved
   // state. A missing disk does fail, unless the second argument is TRUE.
   EXPECT_EQ(info_->vmState, nullptr);
   EXPECT_EQ(SnapshotConfigInfoExpandDisks(info_, FALSE, &missing).type, SSTERR_NOTFOUND);
   EXPECT_EQ(missing.kind, SNAPSHOT_MISSING_DISK);
   EXPECT_STREQ(missing.fileName, "gone.rydk");
   // The reported name belongs to the caller.
   free(missing.fileName);
   EXPECT_EQ(SnapshotConfigInfoExpandDisks(info_, TRUE, nullptr).type, SSTERR_SUCCESS);
}

TEST_F(ConfigTest, CloneOfListMovesToTheDescriptor)
{
   std::string cfg = WriteVM("vm.ryx", "numCloneOf = \"2\"\ncloneOf0 = \"/a.ryx\"\n"
                                       "cloneOf1 = \"/b.ryx\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   ASSERT_NE(info_->cloneOf, nullptr);
   EXPECT_STREQ(info_->cloneOf->string, "/a.ryx");   // file order
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   std::string sd = ReadText(Path("vm.rysd"));
   EXPECT_EQ(Value(sd, "numCloneOf"), "2");
   EXPECT_EQ(Value(sd, "cloneOf1"), "/b.ryx");
}

TEST_F(ConfigTest, CopiedSettings)
{
   std::string src = WriteVM("src.ryx", "uuid.bios = \"56 4d\"\ninVMTeam = \"TRUE\"\n"
                                        "mainMem.traceSave = \"FALSE\"\nmainMem.ioWait = \"30\"\n");
   SnapshotConfigInfo *from = nullptr;
   ASSERT_EQ(SnapshotConfig_Read(src.c_str(), SNAPSHOT_LOCK_NONE, &from).type, SSTERR_SUCCESS);
   std::string dst = WriteVM("dst.ryx", "mainMem.ioWait = \"25\"\n");
   ASSERT_EQ(Read(dst, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);
   EXPECT_EQ(SnapshotConfig_CopySettings(from, info_).type, SSTERR_SUCCESS);
   // The source is freed before the destination is written, so the copied strings must be the
   // destination's own.
   SnapshotConfig_Free(from);
   EXPECT_TRUE(info_->cfgDict.dirty);
   ASSERT_EQ(SnapshotConfig_Write(info_).type, SSTERR_SUCCESS);
   std::string text = ReadText(dst);
   EXPECT_EQ(Value(text, "uuid.bios"), "56 4d");
   // The source's 30 replaces the 25 that the destination had.
   EXPECT_EQ(Value(text, "mainMem.ioWait"), "30");
   EXPECT_EQ(Value(text, "mainMem.traceSave"), "FALSE");
   EXPECT_EQ(Value(text, "mainMem.prefetchMB"), "<absent>");   // defaults are not written
}

TEST_F(ConfigTest, FailedWriteIsReported)
{
   mkdir(Path("vmdir").c_str(), 0755);
   std::string cfg = Path("vmdir/vm.ryx");
   WriteText(cfg, "config.version = \"8\"\n");
   ASSERT_EQ(Read(cfg, SNAPSHOT_LOCK_NONE).type, SSTERR_SUCCESS);
   // Both files need a pending change, lastUID for the descriptor and templateVM for the
   // configuration. An unchanged record writes nothing and so would have nothing to fail on.
   info_->lastUID = 3;
   info_->templateVM = TRUE;
   std::string cmd = "rm -rf '" + Path("vmdir") + "'";
   ASSERT_EQ(system(cmd.c_str()), 0);
   EXPECT_EQ(SnapshotConfig_Write(info_).type, SSTERR_DICTIONARY);
}

/* A child process that holds the descriptor lock until told to let go. */
class LockHolder {
public:
   // Forks a child that reads the record in the given mode and keeps it open. The up pipe brings
   // back 'y' or 'n' for the read, and the down pipe keeps the child waiting. The constructor
   // returns only after the answer, or after ten seconds without one.
   LockHolder(const std::string &cfg, int mode)
   {
      int up[2], down[2];
      if (pipe(up) != 0 || pipe(down) != 0) {
         return;
      }
      pid_ = fork();
      if (pid_ == 0) {
         close(up[0]);
         // The child must drop its own copy of the write end, or its read below would never see
         // the end of the pipe and it would wait forever.
         close(down[1]);
         SnapshotConfigInfo *info = nullptr;
         char ok = SnapshotConfigInfoRead(cfg.c_str(), FALSE, mode, &info).type == 0 ? 'y' : 'n';
         (void)!write(up[1], &ok, 1);
         char c;
         (void)!read(down[0], &c, 1);
         SnapshotConfig_Free(info);
         // Leaves without running the exit handlers and static destructors inherited from the test
         // process.
         _exit(0);
      }
      // With the parent's write end closed, a child that dies early ends the pipe: poll returns,
      // read gives 0 bytes and locked_ stays false.
      close(up[1]);
      close(down[0]);
      toChild_ = down[1];
      char c = 0;
      struct pollfd p = { up[0], POLLIN, 0 };
      if (poll(&p, 1, 10000) == 1 && read(up[0], &c, 1) == 1) {
         locked_ = c == 'y';
      }
      close(up[0]);
   }
   // Closing the pipe ends the child's read, so it frees its record and with it the lock. Waiting
   // for its exit guarantees that the lock is gone when the enclosing block ends.
   ~LockHolder()
   {
      // pid_ is still -1 if a pipe or the fork failed, and then there is no child to wait for.
      if (pid_ > 0) {
         close(toChild_);
         int status = 0;
         waitpid(pid_, &status, 0);
      }
   }
   bool locked_ = false;

private:
   pid_t pid_ = -1;
   int toChild_ = -1;
};

// Each block keeps one holder alive for its checks; the holder's destructor releases the lock
// before the next block starts.
TEST_F(ConfigTest, DescriptorLockAcrossProcesses)
{
   std::string cfg = WriteVM("vm.ryx");
   {
      LockHolder reader(cfg, SNAPSHOT_LOCK_READ);
      ASSERT_TRUE(reader.locked_);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_SUCCESS);   // readers together
      SnapshotConfig_Free(info_);
      info_ = nullptr;
      SnapshotError err = Read(cfg, SNAPSHOT_LOCK_WRITE);
      EXPECT_EQ(err.type, SSTERR_FILEIO);
      // The type says only that file access failed; the code tells a lock held elsewhere from
      // other file errors.
      EXPECT_EQ(err.code, (uint32_t)FILEIO_LOCK_FAILED);
   }
   {
      LockHolder writer(cfg, SNAPSHOT_LOCK_WRITE);
      ASSERT_TRUE(writer.locked_);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_READ).type, SSTERR_FILEIO);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_FILEIO);
      EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_NONE).type, SSTERR_SUCCESS);   // mode 0 takes no lock
   }
   EXPECT_EQ(Read(cfg, SNAPSHOT_LOCK_WRITE).type, SSTERR_SUCCESS);   // released on free
}

}  // namespace
