// Deleting a whole VM: only files whose directory is the VM's own go (as
// names, never through links), busy VMs and disks refuse before anything
// is deleted, and a linked clone leaves its source's clone list.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "snapshotFixture.h"
#include "snapshotLockChild.h"

namespace {

// Creates VMs in subdirectories of their own, deletes them with Snapshot_DeleteVM and checks by
// name which files went and which stayed. MakeVMIn works in a fixed order: the disk must exist
// before the snapshot is taken, and the take leaves the first disk as parent of a new current one.
// The tests then add outside files, locks, damaged disks or a linked clone, and compare directory
// listings and the returned strings. Those strings start as NULL and are freed by whoever made the
// call.
class DeleteVMTest : public SnapshotVMTest {
protected:
   /* A VM in dir "name" with a sparse disk and one snapshot (current disk NAME-000001.rydk). */
   std::string MakeVMIn(const std::string &name, const std::string &lines = "")
   {
      mkdir(Path(name).c_str(), 0755);
      DiskLibCreateParam p =
         params_.Param(CREATETYPE_MONOLITHICSPARSE, Path(name + "/" + name + ".rydk"), kCapacity);
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      std::string cfg = WriteVM(name + "/" + name + ".ryx",
                                "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                                "scsi0:0.fileName = \"" + name + ".rydk\"\n"
                                "nvram = \"" + name + ".nvram\"\n" + lines);
      WriteText(Path(name + "/" + name + ".nvram"), "nvram");
      EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
      return cfg;
   }
   // A directory that cannot be opened gives an empty set, just like an empty one, so tests for a
   // removed directory ask Exists instead. Symbolic links are listed under their own name, whether
   // or not the target is there.
   std::set<std::string> List(const std::string &dir)
   {
      std::set<std::string> names;
      DIR *d = opendir(Path(dir).c_str());
      for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.insert(e->d_name);
         }
      }
      if (d != nullptr) {
         closedir(d);
      }
      return names;
   }
   SnapshotError DeleteVM(const std::string &cfg, std::string *parent = nullptr)
   {
      // Must be NULL on entry, or the call answers SSTERR_INVAL. Callers of this helper see a NULL
      // result as an empty string.
      char *p = NULL;
      SnapshotError err = Snapshot_DeleteVM(cfg.c_str(), &p);
      if (parent != nullptr) {
         *parent = p != NULL ? p : "";
      }
      free(p);
      return err;
   }
};

TEST_F(DeleteVMTest, OnlyTheVMsOwnFilesGo)
{
   std::string out = Path("out");
   mkdir(out.c_str(), 0755);
   DiskLibCreateParam p = params_.Param(CREATETYPE_MONOLITHICFLAT, out + "/data.rydk", kCapacity);
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   // The last two bear the names of the first snapshot's state and memory files, so a lookup that
   // strays into this directory finds a match.
   const std::vector<std::string> outside = { "victim.log", "target.txt", "ext.ryxf",
                                              "vm-Snapshot1.rysn", "vm-Snapshot1.ryem" };
   for (const std::string &f : outside) {
      WriteText(out + "/" + f, "keep");
   }
   std::string cfg = MakeVMIn("vm", "scsi0:1.present = \"TRUE\"\n"
                                    "scsi0:1.fileName = \"" + out + "/data.rydk\"\n"
                                    "log.filename = \"" + out + "/victim.log\"\n"
                                    "kilnorFile = \"link.rykf\"\n"
                                    "extendedConfigFile = \"../out/ext.ryxf\"\n");
   // The state file is found only through a search path naming the outside directory.
   ASSERT_EQ(unlink(Path("vm/vm-Snapshot1.rysn").c_str()), 0);
   // Added after the take, so the snapshot's files were made before the search path applied. With
   // the local .rysn gone, the name can now resolve to the one in out, which has to stay.
   WriteText(cfg, ReadText(cfg) + "fileSearchPath = \".;" + out + "\"\n");
   // Deleting must remove this link by its name; following it would destroy target.txt.
   ASSERT_EQ(symlink((out + "/target.txt").c_str(), Path("vm/link.rykf").c_str()), 0);
   for (const char *f : { "qarsen.log", "qarsen-0.log", "qarsen-9.log", "gmon.perf" }) {
      WriteText(Path("vm/") + f, "x");
   }
   mkdir(Path("vm/scripts").c_str(), 0755);
   WriteText(Path("vm/scripts/a.xml"), "x");
   WriteText(Path("vm/scripts/b.RYAC"), "x");
   WriteText(Path("vm/scripts/notes.txt"), "x");

   // Tells an answer of no parent from a string that was not written at all.
   std::string parent = "unset";
   ASSERT_EQ(DeleteVM(cfg, &parent).type, SSTERR_SUCCESS);
   EXPECT_EQ(parent, "");
   // qarsen.log is not the configured log and notes.txt no script; the rest of the VM went.
   EXPECT_EQ(List("vm"), (std::set<std::string>{ "qarsen.log", "scripts" }));
   // The scripts directory survives because notes.txt is still in it. b.RYAC went, so the
   // extension is matched regardless of letter case.
   EXPECT_EQ(List("vm/scripts"), (std::set<std::string>{ "notes.txt" }));
   std::set<std::string> kept = List("out");
   for (const std::string &f : outside) {
      EXPECT_EQ(kept.count(f), 1u) << f;
      // The content is compared too, since a file truncated in place would still be listed.
      EXPECT_EQ(ReadText(out + "/" + f), "keep") << f;
   }
   EXPECT_EQ(kept.count("data.rydk"), 1u);
}

TEST_F(DeleteVMTest, BusyVMOrDiskRefusesBeforeDeletingAnything)
{
   std::string cfg = MakeVMIn("vm");
   std::set<std::string> before = List("vm");
   // The parent pointer must come in as NULL; one already set is refused and stays the caller's to
   // free.
   char *set = strdup("x");
   EXPECT_EQ(Snapshot_DeleteVM(cfg.c_str(), &set).type, SSTERR_INVAL);
   free(set);
   struct Case {
      std::string file;
      SnapshotErrorType expected;
   } cases[] = {
      { "vm/vm-000001.rydk", SSTERR_DISKLOCKED },   // a running VM's current disk
      { "vm/vm.rydk", SSTERR_DISKLOCKED },          // its parent
      { "vm/vm.ryx", SSTERR_LOCKED },
   };
   // The holder's scope ends with the iteration. The cases share one VM, which works only because
   // a refusal deletes nothing.
   for (const Case &c : cases) {
      LockChild holder({ { Path(c.file), false } });
      ASSERT_TRUE(holder.locked_) << c.file;
      char *parent = NULL;
      char *left = NULL;
      EXPECT_EQ(Snapshot_DeleteVM(cfg.c_str(), &parent, &left).type, c.expected) << c.file;
      // A locked disk is named; a locked configuration names none.
      EXPECT_STREQ(left, c.expected == SSTERR_DISKLOCKED ? Path(c.file).c_str() : NULL);
      free(parent);
      free(left);
      std::set<std::string> now = List("vm");
      // Compared one way only: extra names that appear while the lock is held are accepted,
      // missing ones are not.
      for (const std::string &f : before) {
         EXPECT_EQ(now.count(f), 1u) << c.file << ": " << f;
      }
   }
   EXPECT_EQ(DeleteVM(Path("vm/none.ryx")).type, SSTERR_INCONSISTENT);
}

// A disk in the VM's directory is deleted as far as it is there; one that
// stays fails the deletion with its name and keeps the rest of the VM.
TEST_F(DeleteVMTest, ADiskLeftInTheVMsDirectoryFailsTheDeletion)
{
   SplitMemberSize members(1024);   // two members of a 2048-sector disk
   const struct {
      const char *what;
      std::function<void(const std::string &disk)> make;
      bool deleted;
   } cases[] = {
      { "a split disk missing a member",
        [&](const std::string &disk) {
           DiskLibCreateParam p = params_.Param(CREATETYPE_2GBMAXEXTENTSPARSE, disk, kCapacity);
           ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
           // Cutting the five characters of ".rydk" turns d.rydk into d-s001.rydk, so one member
           // goes while the descriptor stays.
           ASSERT_EQ(unlink((disk.substr(0, disk.size() - 5) + "-s001.rydk").c_str()), 0);
        },
        true },
      { "a link to nothing",
        [&](const std::string &disk) {
           ASSERT_EQ(symlink(Path("nowhere.rydk").c_str(), disk.c_str()), 0);
        },
        false },
      { "an extent kind no deletion knows",
        [&](const std::string &disk) {
           WriteText(disk, UnknownExtentKindDescriptor("d-q.rydk"));
           WriteText(disk.substr(0, disk.size() - 5) + "-q.rydk", "data");
        },
        false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(system(("rm -rf '" + Path("vm") + "'").c_str()), 0);
      ASSERT_EQ(mkdir(Path("vm").c_str(), 0755), 0);
      std::string disk = Path("vm/d.rydk");
      // An ASSERT inside the lambda returns only from the lambda; this wrapper makes its failure
      // end the test as well.
      ASSERT_NO_FATAL_FAILURE(c.make(disk));
      // No snapshot is taken here, so the configuration names d.rydk directly, with no child disk
      // above it.
      std::string cfg = WriteVM("vm/vm.ryx", "scsi0.present = \"TRUE\"\n"
                                             "scsi0:0.present = \"TRUE\"\n"
                                             "scsi0:0.fileName = \"d.rydk\"\n"
                                             "nvram = \"vm.nvram\"\n");
      WriteText(Path("vm/vm.nvram"), "nvram");
      char *parent = NULL;
      char *left = NULL;
      SnapshotError err = Snapshot_DeleteVM(cfg.c_str(), &parent, &left);
      if (c.deleted) {
         EXPECT_EQ(err.type, SSTERR_SUCCESS);
         EXPECT_EQ(left, nullptr);
         EXPECT_FALSE(Exists(Path("vm")));
      } else {
         EXPECT_NE(err.type, SSTERR_SUCCESS);
         EXPECT_STREQ(left, disk.c_str());
         struct stat st;
         // lstat looks at the link itself; stat would follow it to nowhere.rydk and fail although
         // the link is still there.
         EXPECT_EQ(lstat(disk.c_str(), &st), 0);
         EXPECT_EQ(List("vm").count("vm.ryx"), 1u);
         EXPECT_EQ(List("vm").count("vm.nvram"), 1u);
      }
      free(parent);
      free(left);
   }
}

TEST_F(DeleteVMTest, LinkedCloneLeavesItsSourcesCloneList)
{
   std::string source = MakeVMIn("vm");
   std::string clone = Path("clone/clone.ryx");
   mkdir(Path("clone").c_str(), 0755);
   DiskHandle h = NULL;
   // The source's disk is opened read-only: its handle fills the create parameters, and
   // DiskLib_CreateChild then makes the clone's disk on top of it.
   ASSERT_EQ(DiskLib_Open(Path("vm/vm.rydk").c_str(), DISKLIB_OPEN_RDONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   DiskLibCreateParam cp;
   memset(&cp, 0, sizeof cp);
   std::string child = Path("clone/vm-cl.rydk");   // the parameter keeps the pointer
   ASSERT_EQ(DiskLib_CreateCreateParam(h, child.c_str(), &cp),
             DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   WriteVM("clone/clone.ryx", "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                              "scsi0:0.fileName = \"vm-cl.rydk\"\n"
                              "numCloneOf = \"1\"\ncloneOf0 = \"" + source + "\"\n");
   std::string rysd = Path("vm/vm.rysd");
   // Two spellings of the same clone. Entries are matched as strings, so only the absolute path in
   // clone1 goes: the count drops from 2 to 1 and clone0 stays as it was.
   WriteText(rysd, ReadText(rysd) + "snapshot0.numClones = \"2\"\n"
                                    "snapshot0.clone0 = \"../clone/clone.ryx\"\n"
                                    "snapshot0.clone1 = \"" + clone + "\"\n");

   std::string parent;
   ASSERT_EQ(DeleteVM(clone, &parent).type, SSTERR_SUCCESS);
   EXPECT_EQ(parent, source);
   EXPECT_FALSE(Exists(Path("clone")));
   EXPECT_TRUE(Exists(Path("vm/vm.rydk")));   // the source's disk, outside the clone
   EXPECT_EQ(Value(rysd, "snapshot0.numClones"), "1");
   EXPECT_EQ(Value(rysd, "snapshot0.clone0"), "../clone/clone.ryx");   // not the same string

   // The source itself goes whole.
   ASSERT_EQ(DeleteVM(source).type, SSTERR_SUCCESS);
   // The source's list still counted one clone, so a remaining entry does not block the deletion.
   EXPECT_FALSE(Exists(Path("vm")));
}

}  // namespace
