// The host's disk util commands on disks made by the disk library.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "disklib/diskLibDevice.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhsTestUtil.h"

namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

/* The names in a directory, sorted. */
std::vector<std::string>
Names(const std::string &dir)
{
   // A directory that cannot be opened gives an empty list, the same as an empty one, so callers
   // compare against names they expect to find.
   std::vector<std::string> out;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *e = d != NULL ? readdir(d) : NULL; e != NULL; e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
         out.push_back(e->d_name);
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   // readdir gives names in no fixed order; sorting lets tests compare the result with a literal
   // list.
   std::sort(out.begin(), out.end());
   return out;
}

// Adds a scratch directory and the disk library's setup to the host fixture. Tests post a command
// with Run, which returns the entry's path, then read the outcome with Status or Code and the
// results with Get below that path. The helpers from DBGet on, except Elements, go to the disk
// library directly, so a command's effect is checked without relying on another command.
struct UtilDiskTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;

   void SetUp() override
   {
      vmhstest::VmhsFixture::SetUp();
      ASSERT_TRUE(DiskLib_Init());
   }
   // Undoes SetUp in reverse: the disk library is shut down while the host fixture still stands.
   void TearDown() override
   {
      DiskLib_Exit();
      vmhstest::VmhsFixture::TearDown();
   }

   /* Posts op with its inputs (relative to the operation node) and runs it to its end. */
   std::string Run(const std::string &op, const Inputs &inputs)
   {
      // The path comes back whether the operation ended in "done" or in "error"; judging the
      // outcome is left to the caller. A wait that fails is recorded but does not stop the test.
      std::string e = PostCmd("util/disk/cmd/", op, inputs);
      EXPECT_TRUE(WaitStatus(e)) << op;
      return e;
   }

   /* "done", or "error <code> <text>". */
   std::string Status(const std::string &e)
   {
      // A refused request reads, for example, "error -6 Invalid argument", so one string
      // comparison covers state, code and text.
      std::string s = Get(e + "status");
      if (s == "error") {
         s += " " + Get(e + "status/error/errCode") + " " + Get(e + "status/error/errMsg");
      }
      return s;
   }

   // For failures whose text is not fixed by the test, where only the number can be compared.
   std::string Code(const std::string &e) { return Get(e + "status/error/errCode"); }

   // The size is in bytes. The defaults describe a SCSI disk kept in a file; mono and flat
   // together pick one of four layouts.
   Inputs CreateInputs(const std::string &file, int64_t size, bool mono, bool flat,
                       const Inputs &more = {})
   {
      Inputs in = { { "in/file", file },
                    { "in/ctlrType", "scsi" },
                    { "in/scsiAdapterType", "lsilogic" },
                    { "in/hostif", "file" },
                    { "in/hostif/file/size", std::to_string(size) },
                    { "in/hostif/file/mono", mono ? "1" : "0" },
                    { "in/hostif/file/flat", flat ? "1" : "0" } };
      // Extras go last because they may repeat a default: a second "in/ctlrType" or an empty
      // "in/file" is meant to replace the earlier value, which relies on inputs being set in list
      // order.
      in.insert(in.end(), more.begin(), more.end());
      return in;
   }

   /* The DDB entry of a disk, "<none>" when absent. */
   std::string DBGet(const std::string &path, const char *key)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(path.c_str(), DISKLIB_OPEN_NOIO, NULL, &h));
      if (h == NULL) {
         return "<open>";
      }
      char *v = NULL;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_DBGet(h, key, &v));
      std::string out = v != NULL ? v : "<none>";
      // The value belongs to the caller; when the key is absent v is still NULL and free does
      // nothing.
      free(v);
      DiskLib_Close(h);
      return out;
   }

   /* A 1 MiB sparse disk or, with parent, a redo log on top of it. */
   void MakeSparse(const std::string &path, const std::string &parent = "")
   {
      // Capacity and grain size count 512-byte sectors: 2048 * 512 is 1 MiB, in 16 grains of 64
      // KiB. The ASSERTs here leave only this helper, not the test that called it.
      if (parent.empty()) {
         DiskLibCreateParam p;
         memset(&p, 0, sizeof p);
         p.type = CREATETYPE_MONOLITHICSPARSE;
         p.adapterType = ADAPTER_LSILOGIC;
         p.u.monoSparse.fileName = path.c_str();
         p.u.monoSparse.capacity = 2048;
         p.u.monoSparse.grainSize = 128;
         ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
         return;
      }
      // The child's parameters are derived from the open parent, so the parent must stay open
      // until the child has been created.
      DiskHandle h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(parent.c_str(), 0, NULL, &h));
      DiskLibCreateParam cp;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateCreateParam(h, path.c_str(), &cp));
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp));
      DiskLib_Close(h);
   }

   /* Whole grains written last to first, so the file holds them out of order. */
   void Fragment(const std::string &path)
   {
      // Opened with its parents so that the same helper can write to a redo log as well as to a
      // base disk.
      DiskHandle h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h));
      std::vector<uint8_t> grain(128 * 512, 0x5a);
      // Eight grains are written, at sectors 896, 768 and so on down to 0, which fills the first
      // 512 KiB, half of a MakeSparse disk.
      for (int g = 7; g >= 0; g--) {
         EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_Write(h, g * 128, 128, grain.data(), NULL, NULL));
      }
      DiskLib_Close(h);
   }

   /* The element paths of the array at arr (absolute, ending in "/"), in key order. */
   std::vector<std::string> Elements(const std::string &arr)
   {
      std::vector<std::string> out;
      // The walk starts at the bare "#", which is no element itself, and each sibling found is the
      // start for the next step; the first result other than TARN_S_OK ends it.
      std::string at = arr + "#";
      char next[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      while (Tarn_GetNextSibling(client, at.c_str(), next) == TARN_S_OK) {
         at = next;
         // The trailing slash lets callers append a field name directly, as in parts[0] + "start".
         out.push_back(at.back() == '/' ? at : at + "/");
      }
      return out;
   }

   uint32_t Fragmentation(const std::string &path)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(path.c_str(), 0, NULL, &h));
      // 1000 is no possible percentage, so it stands out in a failure message when the disk could
      // not be opened or measured.
      uint32_t percent = 1000;
      if (h != NULL) {
         EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_GetFragmentation(h, &percent));
         DiskLib_Close(h);
      }
      return percent;
   }
};

// Creates one disk per layout and asks getDiskInfo about it in a second entry. That entry is given
// nothing but the file name, so what it answers must come from the disk itself.
TEST_F(UtilDiskTest, CreatedDisksDescribeThemselvesPerCreateType)
{
   struct Case {
      const char *name;
      bool mono, flat, legacy;
      const char *ctlr;
   } cases[] = {
      { "mono-sparse.rydk", true, false, false, "scsi" },
      { "mono-flat.rydk", true, true, false, "scsi" },
      { "split-sparse.rydk", false, false, false, "scsi" },
      { "split-flat.rydk", false, true, false, "scsi" },
      { "legacy.rydk", false, false, true, "ide" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string file = tmp / c.name;
      Inputs more = { { "in/hwVersion", "6" } };
      if (c.legacy) {
         more.push_back({ "in/legacy", "1" });
         // Comes after the "scsi" that CreateInputs puts in and has to win over it; the ctlrType
         // check below depends on that.
         more.push_back({ "in/ctlrType", "ide" });
      }
      std::string e = Run("createDisk", CreateInputs(file, 2 * 1048576, c.mono, c.flat, more));
      ASSERT_EQ(Status(e), "done");
      EXPECT_EQ(Get(e + "allowCancel"), "1");

      std::string i = Run("getDiskInfo", { { "in/file", file } });
      ASSERT_EQ(Status(i), "done");
      std::string out = i + "op/getDiskInfo/out/";
      if (c.legacy) {
         /* Legacy disks round down to whole cylinders. */
         EXPECT_LE(std::stoll(Get(out + "capacity")), 2 * 1048576);
         // Together with the upper bound this accepts any rounding that costs less than half of
         // the 2 MiB asked for, without tying the test to one disk geometry.
         EXPECT_GT(std::stoll(Get(out + "capacity")), 1048576);
      } else {
         EXPECT_EQ(Get(out + "capacity"), std::to_string(2 * 1048576));
      }
      EXPECT_EQ(Get(out + "hwVersion"), "6");
      // createDisk was given no tools version, so the value reported for a disk without one is
      // expected.
      EXPECT_EQ(Get(out + "toolsVersion"), "0");
      EXPECT_EQ(Get(out + "ctlrType"), c.ctlr);
      EXPECT_EQ(Get(out + "legacy"), c.legacy ? "1" : "0");
      EXPECT_EQ(Get(out + "hostif"), "file");
      EXPECT_EQ(Get(out + "hostif/file/mono"), c.mono ? "1" : "0");
      EXPECT_EQ(Get(out + "hostif/file/flat"), c.flat ? "1" : "0");
      EXPECT_NE(Get(out + "hostif/file/freeSpace"), "0");
      EXPECT_NE(Get(out + "hostif/file/spaceUsed"), "0");
   }
}

// The two missing versions have different defaults: -1 for the hardware version, 0 for the tools
// version. An empty file name is refused as an argument (-6), while a name with no disk behind it
// fails as a disk error (-1) that carries some text.
TEST_F(UtilDiskTest, GetDiskInfoDefaultsMissingEntries)
{
   /* Made directly: no virtualHWVersion or toolsVersion entry. */
   std::string base = tmp / "base.rydk";
   MakeSparse(base);
   std::string i = Run("getDiskInfo", { { "in/file", base } });
   ASSERT_EQ(Status(i), "done");
   EXPECT_EQ(Get(i + "op/getDiskInfo/out/hwVersion"), "-1");
   EXPECT_EQ(Get(i + "op/getDiskInfo/out/toolsVersion"), "0");
   EXPECT_EQ(Get(i + "op/getDiskInfo/out/ctlrType"), "scsi");

   EXPECT_EQ(Status(Run("getDiskInfo", { { "in/file", "" } })), "error -6 Invalid argument");
   std::string missing = Run("getDiskInfo", { { "in/file", tmp / "none.rydk" } });
   EXPECT_EQ(Code(missing), "-1");
   EXPECT_FALSE(Get(missing + "status/error/errMsg").empty());
}

/*
 * A snapshot's delta is what the VM's configuration names after a take:
 * it answers for the chain it tops (the base's kind, the capacity, every
 * link's files), and only a chain that lost a link is an error.
 */
TEST_F(UtilDiskTest, GetDiskInfoOfADeltaAnswersForItsChain)
{
   // Builds the chain base, delta, top. The lower two links get eight grains each and top stays
   // empty, so an answer that covered only the named file would show too little space used.
   std::string base = tmp / "base.rydk";
   std::string delta = tmp / "base-000001.rydk";
   std::string top = tmp / "base-000002.rydk";
   MakeSparse(base);
   Fragment(base);
   MakeSparse(delta, base);
   Fragment(delta);
   MakeSparse(top, delta);
   uint64_t used = 0;
   // The expected total is summed link by link, each opened on its own, read-only and without I/O.
   for (const std::string &link : { base, delta, top }) {
      DiskHandle h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS,
                DiskLib_Open(link.c_str(), DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY, NULL, &h));
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_GetInfo(h, &info));
      used += info->spaceUsed;
      DiskLib_FreeInfo(info);
      DiskLib_Close(h);
   }

   std::string i = Run("getDiskInfo", { { "in/file", top } });
   ASSERT_EQ(Status(i), "done");
   std::string out = i + "op/getDiskInfo/out/";
   // 2048 sectors * 512 bytes, the base's capacity, which both redo logs take over.
   EXPECT_EQ(Get(out + "capacity"), "1048576");
   EXPECT_EQ(Get(out + "ctlrType"), "scsi");
   EXPECT_EQ(Get(out + "legacy"), "0");
   EXPECT_EQ(Get(out + "hostif"), "file");
   // The base was made as a monolithic sparse disk, and that is the kind reported although the
   // file asked about is a redo log.
   EXPECT_EQ(Get(out + "hostif/file/mono"), "1");
   EXPECT_EQ(Get(out + "hostif/file/flat"), "0");
   EXPECT_EQ(Get(out + "hostif/file/spaceUsed"), std::to_string(used));

   // Removes the middle link only. The named file and the base are both still there, but the chain
   // between them can no longer be followed.
   ASSERT_EQ(unlink(delta.c_str()), 0);
   std::string broken = Run("getDiskInfo", { { "in/file", top } });
   EXPECT_EQ(Code(broken), "-1");
   EXPECT_FALSE(Get(broken + "status/error/errMsg").empty());
}

// Bad values end with -6 and legacy layouts that are not served with -3. Sizes are bytes: 1048575
// is one below the smallest disk accepted.
TEST_F(UtilDiskTest, CreateDiskChecksItsInputs)
{
   struct Case {
      const char *what;
      int64_t size;
      bool mono, flat;
      Inputs more;
      const char *status;
   } cases[] = {
      { "under 1 MiB", 1048575, true, false, {}, "error -6 Invalid argument" },
      { "three-digit hwVersion", 1048576, true, false, { { "in/hwVersion", "100" } },
        "error -6 Invalid argument" },
      { "legacy monolithic sparse", 1048576, true, false, { { "in/legacy", "1" } },
        "error -3 Not implemented" },
      { "legacy split flat", 1048576, false, true, { { "in/legacy", "1" } },
        "error -3 Not implemented" },
      { "no file", 1048576, true, false, { { "in/file", "" } }, "error -6 Invalid argument" },
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // A name of its own for each case, so a file left by one cannot affect the check in the
      // next.
      std::string file = tmp / ("bad" + std::to_string(n++) + ".rydk");
      EXPECT_EQ(Status(Run("createDisk", CreateInputs(file, c.size, c.mono, c.flat, c.more))),
                c.status);
      struct stat st;
      // stat has to fail: a refused request must not leave a file behind. In the "no file" case
      // the extra empty "in/file" replaces this name, and it must stay unused too.
      EXPECT_NE(stat(file.c_str(), &st), 0);
   }
}

// Exactly 1 MiB is accepted, the other side of the bound in CreateDiskChecksItsInputs. Version 6
// is stamped as given, while 0 and -3 both become 4.
TEST_F(UtilDiskTest, CreateDiskAtTheSizeBoundStampsTheHardwareVersion)
{
   struct Case {
      const char *hw;
      const char *stamp;
   } cases[] = { { "0", "4" }, { "6", "6" }, { "-3", "4" } };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.hw);
      /* createDir is on by default: the directory is made first. */
      std::string file = tmp / ("sub" + std::to_string(n++) + "/d.rydk");
      std::string e =
         Run("createDisk", CreateInputs(file, 1048576, true, false, { { "in/hwVersion", c.hw } }));
      ASSERT_EQ(Status(e), "done");
      // Read from the disk's own database, since getDiskInfo would only show how the command
      // reports the entry.
      EXPECT_EQ(DBGet(file, "virtualHWVersion"), c.stamp);
      /* Plain disks carry no key. */
      EXPECT_EQ(Get(e + "op/createDisk/out/key"), "");
      std::string i = Run("getDiskInfo", { { "in/file", file } });
      EXPECT_EQ(Get(i + "op/getDiskInfo/out/capacity"), "1048576");
   }
}

TEST_F(UtilDiskTest, CreateDiskCancelledThroughTheEntry)
{
   std::string file = tmp / "cancel.rydk";
   // Posted with PostCmd rather than Run, because Run would drive the operation to its end before
   // the cancel could be set.
   std::string e = PostCmd("util/disk/cmd/", "createDisk",
                           CreateInputs(file, 4 * 1048576, true, true, { { "in/progress", "1" } }));
   /* The handler runs only once the loop delivers the entry: cancel is there first. */
   ASSERT_EQ(Tarn_Set(client, (e + "cancel").c_str(), "1"), TARN_S_OK);
   // Only here does the loop run, so the create finds the cancel already set and ends with -48.
   ASSERT_TRUE(WaitStatus(e));
   EXPECT_EQ(Code(e), "-48");
   EXPECT_FALSE(Get(e + "status/error/errMsg").empty());
}

TEST_F(UtilDiskTest, ReparentRewritesTheHintAndNeedsBothNames)
{
   std::string base = tmp / "base.rydk";
   ASSERT_EQ(Status(Run("createDisk", CreateInputs(base, 1048576, true, false))), "done");
   std::string child = tmp / "child.rydk";
   MakeSparse(child, base);
   EXPECT_EQ(Status(Run("reparentDisk", { { "in/child", child } })),
             "error -6 Invalid argument");
   // No moved.rydk exists in the directory, and the command still ends in "done": it records the
   // new name without needing the parent.
   EXPECT_EQ(Status(Run("reparentDisk", { { "in/child", child }, { "in/parent", "moved.rydk" } })),
             "done");
   DiskHandle h = NULL;
   // Opened without DISKLIB_OPEN_PARENTS, since the hint now names a parent that is not there.
   ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(child.c_str(), DISKLIB_OPEN_NOIO, NULL, &h));
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_GetInfo(h, &info));
   EXPECT_STREQ(info->parentFileNameHint, "moved.rydk");
   DiskLib_FreeInfo(info);
   DiskLib_Close(h);
}

TEST_F(UtilDiskTest, DeleteDiskTakesTheDescriptorAndEveryExtent)
{
   std::string disk = tmp / "split.rydk";
   ASSERT_EQ(Status(Run("createDisk", CreateInputs(disk, 1048576, false, false))), "done");
   std::vector<std::string> made = Names(tmp.path);
   // With fewer than two files the test could not show that deleting the descriptor takes the
   // extent along.
   ASSERT_GE(made.size(), 2u) << "a descriptor and its extent";
   std::string other = tmp / "notes.txt";
   peers::WriteFile(other, "not a disk\n");

   EXPECT_EQ(Status(Run("deleteDisk", { { "in/file", disk } })), "done");
   EXPECT_EQ(Names(tmp.path), std::vector<std::string>{ "notes.txt" });
   // Deleting is repeatable: a disk that no longer exists counts as deleted. An empty name is
   // still an argument error, and a file that is no disk is an error and keeps its contents' place
   // in the directory.
   EXPECT_EQ(Status(Run("deleteDisk", { { "in/file", disk } })), "done") << "gone already";
   EXPECT_EQ(Status(Run("deleteDisk", { { "in/file", "" } })), "error -6 Invalid argument");
   EXPECT_EQ(Get(Run("deleteDisk", { { "in/file", other } }) + "status"), "error");
   EXPECT_EQ(Names(tmp.path), std::vector<std::string>{ "notes.txt" }) << "no disk, left alone";
}

TEST_F(UtilDiskTest, DeleteDiskTakesWhatIsLeftOfADiskAndNamesOneThatStays)
{
   /* Split disks of three members. */
   uint64_t savedSize = diskLibMiscOptions.twoGBSparseExtentSize;
   // This option is global to the disk library, so the old value is kept and put back at the end.
   // With 2048 sectors per extent, the 5000 sectors below need three: 2048 + 2048 + 904.
   diskLibMiscOptions.twoGBSparseExtentSize = 2048;
   // Makes its directory, creates the disk and checks the four file names, so every case starts
   // from a known set of files. It returns a value, which rules out ASSERT macros inside it.
   auto split = [&](const std::string &dir) {
      EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = CREATETYPE_2GBMAXEXTENTSPARSE;
      p.adapterType = ADAPTER_LSILOGIC;
      std::string disk = dir + "/split.rydk";
      p.u.twoGBSparse.descriptorFile = disk.c_str();
      p.u.twoGBSparse.capacity = 5000;
      p.u.twoGBSparse.grainSize = 128;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Names(dir), (std::vector<std::string>{ "split-s001.rydk", "split-s002.rydk",
                                                       "split-s003.rydk", "split.rydk" }));
      return disk;
   };
   // An empty "left" means the delete must succeed and clear the directory. Otherwise it must fail
   // with -1 and leave exactly the names listed.
   const struct {
      const char *what;
      std::function<std::string(const std::string &dir)> make;   /* the disk's name */
      std::vector<std::string> left;
   } cases[] = {
      { "a member missing",
        [&](const std::string &dir) {
           std::string disk = split(dir);
           EXPECT_EQ(unlink((dir + "/split-s002.rydk").c_str()), 0);
           return disk;
        },
        {} },
      { "every member missing",
        [&](const std::string &dir) {
           std::string disk = split(dir);
           for (const char *m : { "/split-s001.rydk", "/split-s002.rydk", "/split-s003.rydk" }) {
              EXPECT_EQ(unlink((dir + m).c_str()), 0);
           }
           return disk;
        },
        {} },
      { "a link to nothing",
        [&](const std::string &dir) {
           EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
           // The link itself exists though its target does not, so this is not the "gone already"
           // case: the delete reports an error and the link stays.
           EXPECT_EQ(symlink((dir + "/gone.rydk").c_str(), (dir + "/link.rydk").c_str()), 0);
           return dir + "/link.rydk";
        },
        { "link.rydk" } },
      { "no disk",
        [&](const std::string &dir) {
           EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
           peers::WriteFile(dir + "/notes.rydk", "not a disk\n");
           return dir + "/notes.rydk";
        },
        { "notes.rydk" } },
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      std::string dir = tmp / ("d" + std::to_string(n++));
      // The case makes its own directory, so dir must not exist before this call.
      std::string disk = c.make(dir);
      std::string e = Run("deleteDisk", { { "in/file", disk } });
      if (c.left.empty()) {
         EXPECT_EQ(Status(e), "done");
      } else {
         EXPECT_EQ(Code(e), "-1");
         // rfind with position 0 matches only at the start, which makes this a prefix test. The
         // message must name the disk; the reason after the colon is left open.
         EXPECT_EQ(Get(e + "status/error/errMsg").rfind("Could not delete disk '" + disk + "': ", 0), 0u)
            << Get(e + "status/error/errMsg");
      }
      EXPECT_EQ(Names(dir), c.left);
   }
   // The checks above are EXPECTs, so a failed one does not leave the test before the option is
   // restored.
   diskLibMiscOptions.twoGBSparseExtentSize = savedSize;
}

// madeDir marks the topmost folder that may go along with the disk. For A/B/d.rydk, madeDir A
// clears both folders, A/B clears only B, and without madeDir A remains. A folder that still holds
// a file is kept, and so is a madeDir the disk does not lie below.
TEST_F(UtilDiskTest, DeleteDiskTakesTheFoldersMadeForItThatItLeavesEmpty)
{
   const struct {
      const char *name;
      const char *file;      /* below the case's folder; createDir makes its folders */
      const char *madeDir;   /* "" for none */
      const char *keep;      /* a file put beside, "" for none */
      std::vector<std::string> left;   /* the case's folder afterwards */
   } cases[] = {
      { "both", "A/B/d.rydk", "A", "", {} },
      { "inner", "A/B/d.rydk", "A/B", "", { "A" } },
      { "kept", "A/B/d.rydk", "A", "A/notes.txt", { "A" } },
      { "none", "A/B/d.rydk", "", "", { "A" } },
      { "elsewhere", "A/B/d.rydk", "C", "C/notes.txt", { "A", "C" } },
      // Named by a way through another folder, the disk's folder is no folder below madeDir.
      { "around", "C/../A/d.rydk", "C", "", { "A", "C" } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // A local name that hides the fixture's root for the rest of the loop; each case gets a
      // folder of its own.
      std::string root = tmp / c.name;
      std::string disk = root + "/" + c.file;
      ASSERT_EQ(Status(Run("createDisk", CreateInputs(disk, 1048576, true, false))), "done");
      if (c.keep[0] != '\0') {
         // The file's folder may be new (C) or already made by createDisk (A), so the result of
         // mkdir does not matter.
         std::string keep = root + "/" + c.keep;
         (void)mkdir(keep.substr(0, keep.rfind('/')).c_str(), 0755);
         peers::WriteFile(keep, "kept\n");
      }
      Inputs in = { { "in/file", disk } };
      if (c.madeDir[0] != '\0') {
         in.push_back({ "in/madeDir", root + "/" + c.madeDir });
      }
      EXPECT_EQ(Status(Run("deleteDisk", in)), "done");
      // Only the top level is compared: { "A" } says that A stayed, not what is inside it.
      EXPECT_EQ(Names(root), c.left);
   }
}

// An empty device name is refused as an argument, a name with nothing behind it only once the disk
// library has tried it.
TEST_F(UtilDiskTest, GetDiskPartitionsOfAMissingDeviceFailsAsADiskError)
{
   EXPECT_EQ(Status(Run("getDiskPartitions", { { "in/hostdev", "" } })),
             "error -6 Invalid argument");
   std::string e = Run("getDiskPartitions", { { "in/hostdev", tmp / "nodev" } });
   EXPECT_EQ(Code(e), "-1");
}

TEST_F(UtilDiskTest, DefragmentWorksOnTheDevicesRedoLog)
{
   std::string base = tmp / "a.rydk";
   std::string redo = tmp / "a.rydk.REDO";
   MakeSparse(base);
   // Both links are fragmented so that the test can tell which one the command worked on.
   Fragment(base);
   MakeSparse(redo, base);
   Fragment(redo);
   uint32_t baseBefore = Fragmentation(base);
   // Both must start above zero; otherwise the checks after the run would hold even if nothing had
   // been defragmented.
   ASSERT_GT(Fragmentation(redo), 0u);
   ASSERT_GT(baseBefore, 0u);
   std::string cfg = tmp / "vm.ryx";
   FILE *f = fopen(cfg.c_str(), "w");
   ASSERT_NE(f, nullptr);
   // Ties the device scsi0:0 to its disk and to the redo log, both named relative to the
   // configuration's directory.
   fprintf(f, "config.version = \"7\"\nscsi0.present = \"TRUE\"\n"
              "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"a.rydk\"\n"
              "scsi0:0.mode = \"undoable\"\nscsi0:0.redo = \"a.rydk.REDO\"\n");
   fclose(f);

   // "in/file" names the base, yet the device's redo log is what gets defragmented: it drops to 0
   // while the base keeps its earlier figure.
   std::string e = Run("defragmentDisk", { { "in/file", base },
                                           { "in/node", "scsi0:0" },
                                           { "in/cfgFile", cfg },
                                           { "in/progress", "1" } });
   EXPECT_EQ(Status(e), "done");
   EXPECT_EQ(Fragmentation(redo), 0u);
   EXPECT_EQ(Fragmentation(base), baseBefore);

   /* Without undo-point information nothing is touched. */
   EXPECT_EQ(Status(Run("defragmentDisk", { { "in/file", base },
                                            { "in/cfgFile", tmp / "none.ryx" } })),
             "error -6 Invalid argument");
}

/* Presents one image file as a block device of its own size. */
struct ImageDevice {
   // Compared as an exact string, so any other spelling of the path is not taken for the device.
   std::string path;
   uint64_t bytes = 0;
   static Bool IsBlockDevice(void *ctx, const char *p)
   {
      return ((ImageDevice *)ctx)->path == p;
   }
   static AIOMgrError Ioctl(void *ctx, AIOHandle, unsigned long request, void *arg)
   {
      // Answers the two size requests in their own units: 16 MiB is 16777216 for BLKGETSIZE64 and
      // 32768 sectors for BLKGETSIZE. Anything else gets ENOTTY, the usual errno for a request a
      // device does not support.
      ImageDevice *d = (ImageDevice *)ctx;
      if (request == BLKGETSIZE64) {
         *(uint64_t *)arg = d->bytes;
      } else if (request == BLKGETSIZE) {
         *(unsigned long *)arg = d->bytes / 512;
      } else {
         return AIOMgr_MakeErrorErrno(ENOTTY);
      }
      return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
   }
};

TEST_F(UtilDiskTest, PartitionDisksMustMatchTheDevice)
{
   ImageDevice dev;
   dev.path = tmp / "dev.img";
   dev.bytes = 16 * 1048576;
   int fd = open(dev.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
   ASSERT_GE(fd, 0);
   // Gives the image its full size without writing data. The second partition ends at sector 10240
   // + 16384 = 26624, within the 32768 available.
   ASSERT_EQ(ftruncate(fd, (off_t)dev.bytes), 0);
   close(fd);
   // The image is a plain file the kernel knows nothing of, so sfdisk is told neither to check for
   // a device in use nor to announce the new table.
   std::string cmd = "printf 'label: dos\nstart=2048, size=8192, type=83\n"
                     "start=10240, size=16384, type=c\n' | sfdisk -q --no-reread "
                     "--no-tell-kernel '" + dev.path + "' > /dev/null 2>&1";
   ASSERT_EQ(system(cmd.c_str()), 0);
   // The probe carries a pointer to the local dev, so it may be installed only while dev exists.
   DiskLibDeviceProbe probe = { ImageDevice::IsBlockDevice, ImageDevice::Ioctl, &dev };
   DiskLibDevice_SetProbe(&probe);

   std::string e = Run("getDiskPartitions", { { "in/hostdev", dev.path } });
   ASSERT_EQ(Status(e), "done");
   std::vector<std::string> parts = Elements(e + "op/getDiskPartitions/out/partition/");
   ASSERT_EQ(parts.size(), 2u);
   std::string first = parts[0];
   std::string second = parts[1];
   // Start is in sectors but size is in bytes: 8192 sectors are reported as 4194304.
   EXPECT_EQ(Get(first + "start"), "2048");
   EXPECT_EQ(Get(first + "size"), std::to_string(8192 * 512));
   EXPECT_EQ(Get(second + "start"), "10240");
   EXPECT_EQ(Get(second + "size"), std::to_string(16384 * 512));
   // Taken from the answer and passed back to createDisk unchanged, so the test does not fix how a
   // type is written.
   std::string type = Get(first + "type");
   EXPECT_FALSE(type.empty());

   // Describes a disk on the first partition only. The size is the one value varied, to claim
   // either the real partition or one that does not match.
   auto inputs = [&](const std::string &file, int64_t size) {
      std::string part = "in/hostif/device/accessType/partition/#1/";
      return Inputs{ { "in/file", file },
                     { "in/ctlrType", "scsi" },
                     { "in/scsiAdapterType", "lsilogic" },
                     { "in/hostif", "device" },
                     { "in/hostif/device/hostdev", dev.path },
                     { "in/hostif/device/accessType", "partition" },
                     { part + "start", "2048" },
                     { part + "size", std::to_string(size) },
                     { part + "type", type },
                     { part + "accessible", "1" } };
   };
   std::string bad = tmp / "bad.rydk";
   // 4194816 bytes, one sector more than the partition has: the request is refused and no
   // descriptor is left.
   EXPECT_EQ(Status(Run("createDisk", inputs(bad, 8192 * 512 + 512))),
             "error -6 Invalid argument");
   struct stat st;
   EXPECT_NE(stat(bad.c_str(), &st), 0);

   std::string good = tmp / "good.rydk";
   ASSERT_EQ(Status(Run("createDisk", inputs(good, 8192 * 512))), "done");
   std::string i = Run("getDiskInfo", { { "in/file", good } });
   ASSERT_EQ(Status(i), "done");
   std::string out = i + "op/getDiskInfo/out/";
   EXPECT_EQ(Get(out + "hostif"), "device");
   EXPECT_EQ(Get(out + "hostif/device/hostdev"), dev.path);
   EXPECT_EQ(Get(out + "hostif/device/accessType"), "partition");
   parts = Elements(out + "hostif/device/accessType/partition/");
   // Only one partition was passed in, yet both are listed; the one not asked for is marked as not
   // accessible.
   ASSERT_EQ(parts.size(), 2u);
   EXPECT_EQ(Get(parts[0] + "accessible"), "1");
   EXPECT_EQ(Get(parts[1] + "accessible"), "0");
   EXPECT_EQ(Get(parts[1] + "start"), "10240");
   // Takes the probe out before dev goes out of scope, so that no later disk call reaches it.
   DiskLibDevice_SetProbe(NULL);
}

TEST_F(UtilDiskTest, DisksOfAnEncryptedVMAreEncryptedUnderTheReturnedKey)
{
   const std::string vm = "/vm/#diskCrypto/";
   ASSERT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
   // This single value is all the test sets up for the VM; createDisk finds it through
   // "in/vmPath".
   ASSERT_EQ(Tarn_Set(client, (vm + "ryx/cfgState/val/cryptoState").c_str(), "encrypted"),
             TARN_S_OK);
   std::string file = tmp / "enc.rydk";
   std::string e = Run("createDisk", CreateInputs(file, 1048576, true, false,
                                                  { { "in/vmPath", vm } }));
   ASSERT_EQ(Status(e), "done");
   std::string key = Get(e + "op/createDisk/out/key");
   // Nine characters is the length of "type=key:"; what follows is the key itself and differs
   // between disks.
   ASSERT_EQ(key.compare(0, 9, "type=key:"), 0) << key;

   DiskHandle h = NULL;
   // Without the key even an open that does no I/O must fail.
   EXPECT_NE(DISKLIBERR_SUCCESS, DiskLib_Open(file.c_str(), DISKLIB_OPEN_NOIO, NULL, &h));
   KeySafeUserRing *ring = NULL;
   ASSERT_TRUE(VMHSCryptoKeyToUserRing(key.c_str(), NULL, &ring));
   // Cleared so that the handle used below can only come from the second open.
   h = NULL;
   ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(file.c_str(), 0, ring, &h));
   EXPECT_NE(DiskLib_GetCipher(h), nullptr);
   char *hw = NULL;
   EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_DBGet(h, "virtualHWVersion", &hw));
   // No hardware version was given, so the default is stamped, as it is on a plain disk.
   EXPECT_STREQ(hw, "4");
   free(hw);
   DiskLib_Close(h);
   // The ring was made for this test and is released only after the disk opened with it has been
   // closed.
   KeySafeUserRing_Destroy(ring);
}

}  // namespace
