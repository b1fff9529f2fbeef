// Device lists and the finders' scans over a scripted root: nodes are
// plain files under a temporary dev/ whose type, numbers and ioctl answer
// the probe seam supplies.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <linux/soundcard.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/tests/fileTestUtil.h"
#include "hostdeviceinfo/hostDeviceInfo.h"
#include "user/log.h"

namespace {

// Runs the device finders and list functions against a temporary dev/ and proc/ tree. A test
// registers nodes with Dev, each Node saying how the probe callbacks answer, and Find runs one
// finder and turns its list into names relative to dev/. The callbacks are static and get the
// fixture back through ctx: Open records the resolved path of each descriptor, and Fstat and Ioctl
// go through that record to the Node. Roots and probe ops are settings outside the fixture object,
// so SetUp installs them before the test body and TearDown resets them. The tests that use no
// fixture cover list handling, the real host roots and the LUN calls.
struct Node {
   bool character;
   unsigned int major, minor;
   unsigned long request;   // the one ioctl the node answers (0: none)
   long answer;             // written into the request's record
   bool fill = true;        // false: succeeds without writing the record
};

// Drops the first strip characters of each name, so 5 turns "/dev/b" into "b". A name shorter than
// strip makes substr throw. A null list gives an empty vector.
std::vector<std::string>
Names(const HostDeviceInfo *list, size_t strip)
{
   std::vector<std::string> v;
   for (; list != nullptr; list = list->next) {
      v.push_back(std::string(list->name).substr(strip));
   }
   return v;
}

// Holds the scripted nodes and the record of what the probes opened. nodes_ is keyed by resolved
// path, while fds_ maps the descriptors still open to such a path.
class HostDevTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      ASSERT_EQ(mkdir(Path("dev").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(Path("proc").c_str(), 0755), 0);
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "hostdev");
      HostDeviceInfo_SetDevRoot(Path("dev").c_str());
      HostDeviceInfo_SetProcRoot(Path("proc").c_str());
      // The trailing this is the ctx that the callbacks receive and Me casts back. Only the
      // address of ops_ is handed over, so it has to be a member that lasts for the whole test.
      ops_ = { Open, Close, Fstat, Stat, Ioctl, this };
      HostDeviceInfo_SetProbeOps(&ops_);
   }
   void TearDown() override
   {
      // The hooks point into this object, so they are taken out before it goes away.
      HostDeviceInfo_SetProbeOps(NULL);
      HostDeviceInfo_SetDevRoot(NULL);
      HostDeviceInfo_SetProcRoot(NULL);
      // Close erases its entry, so whatever is left was opened by a probe and not closed. Closing
      // it here keeps one failing test from passing the descriptor on to the next.
      for (auto &f : fds_) {
         ADD_FAILURE() << "probe left " << f.second << " open";
         close(f.first);
      }
      Log_Exit();
      TempDirTest::TearDown();
   }

   void Dev(const std::string &name, Node n)
   {
      WriteFile(Path("dev/" + name), "");
      // The file has to exist before this line, because realpath resolves only existing paths.
      // With the resolved path as key, a symbolic link finds the same Node as its target.
      nodes_[Real(Path("dev/" + name))] = n;
   }
   void Proc(const std::string &rel, const std::string &text)
   {
      std::string p = Path("proc");
      // Creates each parent directory in turn: for "ide/hdc/media" that is "ide", then "ide/hdc".
      // The mkdir result is ignored because an earlier call may have made the same directory.
      for (size_t s = 0; (s = rel.find('/', s)) != std::string::npos; s++) {
         mkdir((p + "/" + rel.substr(0, s)).c_str(), 0755);
      }
      WriteFile(p + "/" + rel, text);
   }
   std::vector<std::string> Find(Bool (*finder)(Bool, HostDeviceInfo **), Bool unique,
                                 Bool expectOk = TRUE)
   {
      // Starts from an invalid non-null pointer, so a finder that returns without setting the
      // list, even on failure, makes the walk in Names crash instead of passing as empty.
      HostDeviceInfo *list = reinterpret_cast<HostDeviceInfo *>(1);
      EXPECT_EQ(finder(unique, &list), expectOk);
      std::vector<std::string> names = Names(list, Path("dev/").size());
      HostDeviceInfo_FreeList(list);
      return names;
   }
   std::string LogText() const { return ReadFile(log_); }

   static std::string Real(const std::string &p)
   {
      char buf[PATH_MAX];
      // A path that cannot be resolved comes back unchanged. It then matches no Node, and Stat
      // passes it to the real call, which reports the error.
      return realpath(p.c_str(), buf) != nullptr ? buf : p;
   }
   static HostDevTest *Me(void *ctx) { return static_cast<HostDevTest *>(ctx); }
   static int Open(void *ctx, const char *path, int flags)
   {
      // Probes must open without blocking: a tty may otherwise wait for a carrier, and a drive may
      // refuse to open without a medium.
      EXPECT_EQ(flags, O_RDONLY | O_NONBLOCK);
      int fd = open(path, flags);
      if (fd >= 0) {
         // fds_ keeps the resolved path for node lookup, while opened_ keeps the path exactly as
         // the probe asked for it, links included.
         Me(ctx)->fds_[fd] = Real(path);
         Me(ctx)->opened_.push_back(path);
      }
      return fd;
   }
   static int Close(void *ctx, int fd)
   {
      Me(ctx)->fds_.erase(fd);
      return close(fd);
   }
   static bool Fake(const Node &n, struct stat *st)
   {
      memset(st, 0, sizeof *st);
      st->st_mode = n.character ? S_IFCHR : S_IFBLK;
      st->st_rdev = makedev(n.major, n.minor);
      // The constant result lets callers chain the lookup and the fill with &&, so that a found
      // node yields 0 and anything else falls through to the real call.
      return true;
   }
   static int Fstat(void *ctx, int fd, struct stat *st)
   {
      // at() throws for a descriptor that did not come through Open. A file without a Node gets
      // the real fstat and so shows up as a regular file.
      auto n = Me(ctx)->nodes_.find(Me(ctx)->fds_.at(fd));
      return n != Me(ctx)->nodes_.end() && Fake(n->second, st) ? 0 : fstat(fd, st);
   }
   static int Stat(void *ctx, const char *path, struct stat *st)
   {
      auto n = Me(ctx)->nodes_.find(Real(path));
      return n != Me(ctx)->nodes_.end() && Fake(n->second, st) ? 0 : stat(path, st);
   }
   static int Ioctl(void *ctx, int fd, unsigned long request, void *arg)
   {
      auto it = Me(ctx)->nodes_.find(Me(ctx)->fds_.at(fd));
      // A node answers just its one scripted request; others fail with ENOTTY, as a driver does
      // for an ioctl it does not know.
      if (it == Me(ctx)->nodes_.end() || it->second.request != request) {
         errno = ENOTTY;
         return -1;
      }
      const Node &n = it->second;
      // A negative answer means that the driver refuses. SG_GET_SCSI_ID is exempt, so there a
      // negative value would be written into the record as the id.
      if (n.answer < 0 && request != SG_GET_SCSI_ID) {
         errno = EIO;
         return -1;
      }
      if (!n.fill) {
         return 0;
      }
      switch (request) {
      case BLKGETSIZE64: *(uint64_t *)arg = (uint64_t)n.answer; break;
      case FDGETDRVPRM: ((struct floppy_drive_params *)arg)->cmos = (signed char)n.answer; break;
      case TIOCGSERIAL: ((struct serial_struct *)arg)->type = (int)n.answer; break;
      case SNDCTL_DSP_GETBLKSIZE: *(int *)arg = (int)n.answer; break;
      case SG_GET_SCSI_ID: ((struct sg_scsi_id *)arg)->scsi_id = (int)n.answer; break;
      default: break;   // CDROM_DRIVE_STATUS, SCSI_IOCTL_GET_IDLUN: the result says it
      }
      return 0;
   }

   std::string log_;
   HostDeviceInfoProbeOps ops_;
   std::map<std::string, Node> nodes_;
   std::map<int, std::string> fds_;
   std::vector<std::string> opened_;
};

// Shared by several names: two nodes built from it have the same major and minor and therefore
// count as one drive.
const Node kScsiCd0 = { false, 11, 0, CDROM_DRIVE_STATUS, 0 };

TEST(HostDeviceInfoList, CopyReversesDeeplyConcatAndReverseRelink)
{
   HostDeviceInfo *a = HostDeviceInfo_New("/dev/b", HostDeviceInfo_New("/dev/a", NULL));
   a->udi = strdup("u");
   a->path = strdup("/p");
   a->isSCSI = TRUE;
   a->id = 7;
   // The copy comes out in the opposite order: a is b, a and its copy is a, b. The node holding
   // udi and path is therefore the second one of the copy.
   HostDeviceInfo *copy = HostDeviceInfo_CopyList(a);
   EXPECT_EQ(Names(copy, 0), (std::vector<std::string>{ "/dev/a", "/dev/b" }));
   HostDeviceInfo *b = HostDeviceInfo_GetNext(copy);
   EXPECT_NE(b->udi, a->udi);
   EXPECT_STREQ(b->udi, "u");
   EXPECT_STREQ(HostDeviceInfo_GetPath(b), "/p");
   EXPECT_TRUE(HostDeviceInfo_IsSCSI(b));
   EXPECT_EQ(b->id, 7);
   EXPECT_EQ(HostDeviceInfo_GetLongName(b), nullptr);

   // Concat links the two lists without copying, so all now owns the four nodes and a single
   // FreeList releases them. Freeing a or copy separately would release nodes twice.
   HostDeviceInfo *all = HostDeviceInfo_Concat(a, copy);
   EXPECT_EQ(Names(all, 5), (std::vector<std::string>{ "b", "a", "a", "b" }));
   HostDeviceInfo_Reverse(all, &all);
   EXPECT_EQ(all, b);                              // the former tail
   EXPECT_EQ(all->next->next->next, a);            // the former head
   EXPECT_EQ(a->next, nullptr);
   EXPECT_STREQ(HostDeviceInfo_GetName(all), "/dev/b");
   EXPECT_EQ(HostDeviceInfo_Concat(NULL, all), all);
   HostDeviceInfo_FreeList(all);
   HostDeviceInfo_FreeList(NULL);
}

TEST(HostDeviceInfoListDeathTest, MissingNameOrNodeStops)
{
   // The statement runs in a child process, and "ASSERT" has to appear in what the child writes to
   // stderr.
   EXPECT_DEATH(HostDeviceInfo_New(NULL, NULL), "ASSERT");
   EXPECT_DEATH(HostDeviceInfo_GetNext(NULL), "ASSERT");
}

TEST_F(HostDevTest, ScsiCdromsWithoutProcIde)
{
   Dev("scd0", kScsiCd0);
   Dev("sr0", kScsiCd0);                                 // the same drive again
   Dev("sr1", { false, 11, 1, CDROM_DRIVE_STATUS, -1 });  // driver refuses
   Dev("sr2", { false, 11, 2, CDROM_DRIVE_STATUS, 0 });
   Dev("sr3", { true, 11, 3, CDROM_DRIVE_STATUS, 0 });    // character node
   Dev("sr4", { false, 8, 4, CDROM_DRIVE_STATUS, 0 });    // a disk's major

   // sr0 goes as a duplicate of scd0 (both 11:0), sr1 because its ioctl fails, sr3 and sr4 for
   // node type and major. With unique off only sr0 comes back.
   EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, TRUE),
             (std::vector<std::string>{ "scd0", "sr2" }));
   EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, FALSE),
             (std::vector<std::string>{ "scd0", "sr0", "sr2" }));
   std::string log = LogText();
   // Messages name /proc and /dev literally, although the roots point into the temporary
   // directory.
   EXPECT_NE(log.find("HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be explored."),
             std::string::npos);
   EXPECT_NE(log.find("HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom:"), std::string::npos);

   HostDeviceInfo *list = NULL;
   ASSERT_TRUE(HostDeviceInfo_FindHostCDROMs(TRUE, &list));
   ASSERT_NE(list, nullptr);
   EXPECT_TRUE(list->isSCSI);
   // The second entry is sr2, whose id equals its minor number, 2.
   EXPECT_EQ(list->next->id, 2);
   HostDeviceInfo_FreeList(list);
}

TEST_F(HostDevTest, DevCdromLinkJoinsTheListOfItsBus)
{
   Proc("ide/hdc/media", "cdrom\n");
   Proc("ide/hda/media", "disk\n");
   Proc("ide/hdd/media", "cdrom\n");   // no node: skipped
   Proc("ide/drivers", "");
   // Request 0 means that these nodes answer no ioctl: the IDE devices are told apart by their
   // media file under proc/ide alone.
   Dev("hdc", { false, 22, 0, 0, 0 });
   Dev("hda", { false, 3, 0, 0, 0 });
   Dev("sr0", kScsiCd0);
   // Has no Node, so stat reports a regular file, and a cdrom link to it joins neither list.
   WriteFile(Path("dev/plain"), "");

   struct {
      const char *target;
      std::vector<std::string> unique, all;
   } cases[] = {
      // Minor 0 is both hdc's and sr0's: only its own bus's list sees it.
      { "hdc", { "hdc", "sr0" }, { "hdc", "cdrom", "sr0" } },
      { "sr0", { "hdc", "sr0" }, { "hdc", "sr0", "cdrom" } },
      { "plain", { "hdc", "sr0" }, { "hdc", "sr0" } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.target);
      // Each round replaces the link; in the first there is none yet and unlink just fails. The
      // targets are relative and resolve against dev/.
      unlink(Path("dev/cdrom").c_str());
      ASSERT_EQ(symlink(c.target, Path("dev/cdrom").c_str()), 0);
      EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, TRUE), c.unique);
      EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, FALSE), c.all);
   }
   EXPECT_NE(LogText().find("unable to determine type of device /dev/cdrom"), std::string::npos);

   HostDeviceInfo *disks = NULL;
   ASSERT_TRUE(HostDeviceInfo_FindHostDisks(TRUE, &disks));
   EXPECT_EQ(Names(disks, Path("dev/").size()), (std::vector<std::string>{ "hda" }));
   EXPECT_STREQ(disks->path, disks->name);
   EXPECT_FALSE(disks->isSCSI);
   HostDeviceInfo_FreeList(disks);
}

TEST_F(HostDevTest, ProbedFindersAcceptOnlyWhatTheDriverConfirms)
{
   Dev("sda", { false, 8, 0, BLKGETSIZE64, 1 << 20 });
   // One byte short of a 512-byte sector, whereas sdc's 4096 bytes make eight sectors and pass.
   Dev("sdb", { false, 8, 16, BLKGETSIZE64, 511 });     // not one sector
   Dev("sdc", { false, 65, 32, BLKGETSIZE64, 4096 });
   Dev("sdd", { false, 8, 0, BLKGETSIZE64, 4096 });     // sda's minor again
   Dev("fd0", { false, 2, 0, FDGETDRVPRM, 4 });
   Dev("fd1", { false, 2, 1, FDGETDRVPRM, 0 });         // CMOS type 0: no drive
   // The negative answer makes the ioctl fail with EIO; no -1 reaches the cmos field.
   Dev("fd2", { false, 2, 2, FDGETDRVPRM, -1 });
   Dev("ttyS0", { true, 4, 64, TIOCGSERIAL, 4 });
   Dev("ttyS1", { true, 4, 65, TIOCGSERIAL, 0 });       // unknown port type
   Dev("ttyS2", { false, 4, 66, TIOCGSERIAL, 4 });      // block node
   Dev("dsp", { true, 14, 3, SNDCTL_DSP_GETBLKSIZE, 4096 });
   Dev("dsp1", { true, 14, 19, SNDCTL_DSP_GETBLKSIZE, 4096 });
   Dev("sg10", { true, 21, 10, SG_GET_SCSI_ID, 2 });
   Dev("sg0", { true, 21, 0, SG_GET_SCSI_ID, 0 });
   // The ioctl reports success but leaves the record untouched. The finder must notice that no id
   // was written, so sg1 appears in neither expected list.
   Node unfilled = { true, 21, 1, SG_GET_SCSI_ID, 0 };
   unfilled.fill = false;
   Dev("sg1", unfilled);
   Dev("sgx", { true, 21, 0, SG_GET_SCSI_ID, 5 });      // sg0's minor again
   // Answers no ioctl: a port is accepted from its directory under proc/sys/dev/parport together
   // with its node's type and major. The "default" directory names no port.
   Dev("parport0", { true, 99, 0, 0, 0 });
   Dev("parport1", { true, 6, 1, 0, 0 });              // not a parallel major
   Proc("sys/dev/parport/parport0/autoprobe", "");
   Proc("sys/dev/parport/parport1/autoprobe", "");
   Proc("sys/dev/parport/default/timeslice", "");

   // Expected names are in name order, not in the order of the Dev calls: sg10 is registered
   // before sg0 but listed after it.
   struct {
      const char *what;
      Bool (*finder)(Bool, HostDeviceInfo **);
      std::vector<std::string> unique, all;
   } cases[] = {
      { "disks", HostDeviceInfo_FindHostDisks, { "sda", "sdc" }, { "sda", "sdc", "sdd" } },
      { "floppies", HostDeviceInfo_FindHostFloppies, { "fd0" }, { "fd0" } },
      { "serial", HostDeviceInfo_FindHostSerialPorts, { "ttyS0" }, { "ttyS0" } },
      { "sound", HostDeviceInfo_FindHostSoundDevices, { "dsp", "dsp1" }, { "dsp", "dsp1" } },
      { "scsi", HostDeviceInfo_FindHostSCSIDevices, { "sg0", "sg10" }, { "sg0", "sg10", "sgx" } },
      { "parallel", HostDeviceInfo_FindHostParallelPorts, { "parport0" }, { "parport0" } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Find(c.finder, TRUE), c.unique);
      EXPECT_EQ(Find(c.finder, FALSE), c.all);
   }
}

TEST_F(HostDevTest, ScansWithoutTheirDirectoriesFail)
{
   // The directory exists but holds only "default", and the finder still reports failure, with an
   // empty list.
   Proc("sys/dev/parport/default/timeslice", "");
   EXPECT_EQ(Find(HostDeviceInfo_FindHostParallelPorts, TRUE, FALSE),
             std::vector<std::string>{});
   EXPECT_NE(LogText().find("HostDeviceInfo_FindHostParallelPorts: /proc/sys/dev/parport could "
                            "not be explored."),
             std::string::npos);
   // Hosts without IDE still answer for disks.
   EXPECT_EQ(Find(HostDeviceInfo_FindHostDisks, TRUE), std::vector<std::string>{});
   HostDeviceInfo_SetDevRoot(Path("nodev").c_str());
   EXPECT_EQ(Find(HostDeviceInfo_FindHostSCSIDevices, TRUE, FALSE),
             std::vector<std::string>{});
}

TEST_F(HostDevTest, RawVerifyAsksTheDriverForItsScsiAddress)
{
   // Answer 0 lets the address request succeed, while hdc's -1 makes it fail with EIO although the
   // node opens normally.
   Dev("sr0", { false, 11, 0, SCSI_IOCTL_GET_IDLUN, 0 });
   Dev("hdc", { false, 22, 0, SCSI_IOCTL_GET_IDLUN, -1 });
   ASSERT_EQ(symlink("sr0", Path("dev/cdrom").c_str()), 0);
   uid_t euid = geteuid();

   EXPECT_TRUE(CDROM_RawVerify("Auto Detect"));
   // "Auto Detect" leads to cdrom under the configured root. opened_ shows the link itself, not
   // the sr0 behind it.
   EXPECT_EQ(opened_.back(), Path("dev/cdrom"));
   EXPECT_TRUE(CDROM_RawVerify(Path("dev/sr0").c_str()));
   EXPECT_FALSE(CDROM_RawVerify(Path("dev/hdc").c_str()));
   EXPECT_FALSE(CDROM_RawVerify(Path("dev/missing").c_str()));
   EXPECT_NE(LogText().find("CDROM_RawVerify: could not open device '" + Path("dev/missing") +
                            "': No such file or directory."),
             std::string::npos);
   // Checked after a failed open as well as successful ones, so the effective user must be
   // unchanged on both paths.
   EXPECT_EQ(geteuid(), euid);
}

// The host's own roots and system calls: every finder answers, with device
// files only (a build machine usually has none).
TEST(HostDeviceInfoHost, FindersAnswerOnTheRealRoots)
{
   Bool (*finders[])(Bool, HostDeviceInfo **) = {
      HostDeviceInfo_FindHostCDROMs,       HostDeviceInfo_FindHostDisks,
      HostDeviceInfo_FindHostFloppies,     HostDeviceInfo_FindHostSCSIDevices,
      HostDeviceInfo_FindHostSerialPorts,  HostDeviceInfo_FindHostSoundDevices,
      HostDeviceInfo_FindHostParallelPorts,
   };
   for (auto finder : finders) {
      HostDeviceInfo *list = NULL;
      Bool ok = finder(TRUE, &list);
      // A host without parallel port entries in /proc may make that one finder fail; the others
      // must succeed even when they find nothing.
      EXPECT_TRUE(ok || finder == HostDeviceInfo_FindHostParallelPorts);
      for (HostDeviceInfo *d = list; d != NULL; d = d->next) {
         // rfind limited to position 0 is a prefix test.
         EXPECT_EQ(std::string(d->name).rfind("/dev/", 0), 0u) << d->name;
      }
      HostDeviceInfo_FreeList(list);
   }
}

TEST(HostDeviceInfoLun, EveryOperationAnswersNotSupported)
{
   char *dev = strdup("x");
   // GetLunDevice sets dev to null without freeing the string, so this second pointer is what
   // releases it at the end.
   char *given = dev;
   EXPECT_EQ(HostDeviceInfo_BeginLunEnum(), HOSTDEVICEINFO_LUN_NOTSUPPORTED);
   EXPECT_EQ(HostDeviceInfo_GetLunDevice("lun/0", &dev), HOSTDEVICEINFO_LUN_NOTSUPPORTED);
   EXPECT_EQ(dev, nullptr);
   EXPECT_EQ(HostDeviceInfo_ReleaseLunDevice("lun/0"), HOSTDEVICEINFO_LUN_NOTSUPPORTED);
   EXPECT_EQ(HostDeviceInfo_EndLunEnum(), HOSTDEVICEINFO_LUN_NOTSUPPORTED);
   free(given);
}

}  // namespace
