/*
 * The files of a VM on the host, over real disks made by the disk library:
 * chain order, redo and legacy REDO disks, the positions examined, the
 * other VM files, and a parent loop.
 */
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "user/log.h"
#include "vmhostsvcs/tests/diskEnumFuzzBody.h"
#include "vmhostsvcs/vmhsCryptoInt.h"

namespace {

/* One reported file: its name inside the test directory, parent flag, count, index. */
struct SeenFile {
   std::string name;
   bool parent;
   int count, index;
   bool operator==(const SeenFile &o) const
   {
      return name == o.name && parent == o.parent && count == o.count && index == o.index;
   }
};

std::ostream &
operator<<(std::ostream &os, const SeenFile &s)
{
   return os << s.name << (s.parent ? " (parent) " : " ") << s.index << "/" << s.count;
}

struct VmhsDiskEnumTest : ::testing::Test {
   peers::TempDir tmp;
   std::vector<SeenFile> seen;

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override
   {
      DiskLib_Exit();
      Log_SetQuietWarnings(FALSE);
   }

   static void Collect(void *data, const char *path, Bool parent, int count, int index)
   {
      VmhsDiskEnumTest *t = (VmhsDiskEnumTest *)data;
      std::string p = path;
      std::string prefix = t->tmp.path + "/";
      if (p.compare(0, prefix.size(), prefix) == 0) {
         p = p.substr(prefix.size());
      }
      t->seen.push_back({ p, parent != FALSE, count, index });
   }

   std::string Disk(const std::string &name, DiskLibCreateType type = CREATETYPE_MONOLITHICSPARSE)
   {
      std::string path = tmp / name;
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = type;
      p.adapterType = ADAPTER_LSILOGIC;
      if (type == CREATETYPE_MONOLITHICSPARSE) {
         p.u.monoSparse.fileName = path.c_str();
         p.u.monoSparse.capacity = 2048;
         p.u.monoSparse.grainSize = 128;
      } else {
         p.u.twoGBSparse.descriptorFile = path.c_str();
         p.u.twoGBSparse.capacity = 2048;
         p.u.twoGBSparse.grainSize = 128;
      }
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << name;
      return path;
   }

   /* A redo log named child on top of the disk parent. */
   void Child(const std::string &parent, const std::string &child)
   {
      DiskHandle h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open((tmp / parent).c_str(), 0, NULL, &h));
      std::string path = tmp / child;
      DiskLibCreateParam cp;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateCreateParam(h, path.c_str(), &cp));
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp)) << child;
      DiskLib_Close(h);
   }

   std::string File(const std::string &name, const std::string &text = "x")
   {
      std::ofstream(tmp / name) << text;
      return tmp / name;
   }
};

TEST_F(VmhsDiskEnumTest, ReportsChainsOldestParentFirstThenTheOtherFiles)
{
   Disk("base.rydk");
   Child("base.rydk", "child.rydk");
   Disk("legacy.rydk");
   Child("legacy.rydk", "legacy.rydk.REDO");
   Disk("split.rydk", CREATETYPE_2GBMAXEXTENTSPARSE);
   Child("split.rydk", "redo.rydk");
   Disk("last.rydk");
   File("nvram");
   File("vm.rysn");
   std::string cfg = File("vm.ryx",
                          "config.version = \"8\"\n"
                          /* No deviceType: a disk. */
                          "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"child.rydk\"\n"
                          "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"cdrom-image\"\n"
                          "ide0:1.fileName = \"cd.iso\"\n"
                          "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"Ata-HardDisk\"\n"
                          "ide1:0.fileName = \"legacy.rydk\"\n"
                          "ide1:1.present = \"FALSE\"\nide1:1.fileName = \"gone.rydk\"\n"
                          "ide2:0.present = \"TRUE\"\nide2:0.fileName = \"gone.rydk\"\n"
                          /* A redo that exists replaces the file, with no .REDO lookup. */
                          "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"split.rydk\"\n"
                          "scsi0:0.redo = \"redo.rydk\"\n"
                          "scsi3:15.present = \"TRUE\"\nscsi3:15.fileName = \"last.rydk\"\n"
                          "scsi4:0.present = \"TRUE\"\nscsi4:0.fileName = \"gone.rydk\"\n");

   EXPECT_TRUE(VMHSEnumHostFilesForVm(cfg.c_str(), NULL, NULL, Collect, this));

   const std::vector<SeenFile> want = {
      { "vm.ryx", false, 1, 0 },
      { "base.rydk", true, 1, 0 },
      { "base.rydk", true, 1, 0 },
      { "child.rydk", false, 1, 0 },
      { "child.rydk", false, 1, 0 },
      { "legacy.rydk", false, 1, 0 },
      { "legacy.rydk", false, 1, 0 },
      { "legacy.rydk", true, 1, 0 },
      { "legacy.rydk", true, 1, 0 },
      { "legacy.rydk.REDO", false, 1, 0 },
      { "legacy.rydk.REDO", false, 1, 0 },
      { "split.rydk", true, 1, 0 },
      { "split-s001.rydk", true, 1, 0 },
      { "redo.rydk", false, 1, 0 },
      { "redo-s001.rydk", false, 1, 0 },
      { "last.rydk", false, 1, 0 },
      { "last.rydk", false, 1, 0 },
      { "nvram", false, 1, 0 },
      { "vm.rysn", false, 1, 0 },
   };
   EXPECT_EQ(want, seen);
}

TEST_F(VmhsDiskEnumTest, ParentLoopEndsTheWalkWithFalse)
{
   Disk("a.rydk");
   Child("a.rydk", "b.rydk");
   /* a's parent becomes b: a loop of two. */
   ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Reparent((tmp / "a.rydk").c_str(), "b.rydk", NULL));
   File("nvram");
   std::string cfg = File("vm.ryx", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"b.rydk\"\n"
                                    "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"b.rydk\"\n");

   EXPECT_FALSE(VMHSEnumHostFilesForVm(cfg.c_str(), NULL, NULL, Collect, this));
   /* Each disk once, the walk ends at the first failing device, the rest still comes. */
   const std::vector<SeenFile> want = {
      { "vm.ryx", false, 1, 0 },
      { "a.rydk", true, 1, 0 },
      { "a.rydk", true, 1, 0 },
      { "b.rydk", false, 1, 0 },
      { "b.rydk", false, 1, 0 },
      { "nvram", false, 1, 0 },
   };
   EXPECT_EQ(want, seen);

   /* A disk that is its own parent. */
   ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Reparent((tmp / "a.rydk").c_str(), "a.rydk", NULL));
   seen.clear();
   EXPECT_FALSE(VMHSEnumHostFilesForRydkFile((tmp / "a.rydk").c_str(), FALSE, Collect, this));
   EXPECT_EQ(2u, seen.size());
}

TEST_F(VmhsDiskEnumTest, MissingInputsReportNothingBeyondTheConfiguration)
{
   EXPECT_TRUE(VMHSEnumHostFilesForVm(NULL, NULL, NULL, Collect, this));
   EXPECT_TRUE(VMHSEnumHostFilesForVm((tmp / "none.ryx").c_str(), NULL, NULL, Collect, this));
   EXPECT_TRUE(seen.empty());

   /* A disk that is not there: the walk fails, the disk is still named. */
   std::string cfg = File("vm.ryx", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"no.rydk\"\n");
   EXPECT_FALSE(VMHSEnumHostFilesForVm(cfg.c_str(), NULL, NULL, Collect, this));
   const std::vector<SeenFile> want = { { "vm.ryx", false, 1, 0 }, { "no.rydk", false, 1, 0 } };
   EXPECT_EQ(want, seen);
}

/*
 * The listing's fuzz body over its seeds and seeded mutations: only files
 * that exist, the same list twice, the directory left as it was.
 */
TEST_F(VmhsDiskEnumTest, FuzzedConfigurationsListOnlyWhatExists)
{
   peers::Mutator m = {0x5851F42D4C957F2DULL, 0, "\n=\".:/0123abdeilnoprsuRTUE"};
   peers::RunSeededMutations(diskEnumFuzz::Seeds(), 40, m, [](const std::string &in) {
      diskEnumFuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}
