// The built-in managers: transfers, failure byte counts, ioctls, direct I/O.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/aioMgr.h"
#include "aioTestUtil.h"
#include "file/fileIO.h"
#include "user/log.h"

namespace {

// Drives the synchronous managers through the public AIOMgr calls and compares the files on disk
// with a copy modelled in memory. The parameterised tests run once for each of three managers,
// with Mgr carrying what differs between them. The AIOSimple tests cover single managers and cases
// that need direct I/O, a loop device or root, and these skip where the machine cannot provide
// them. Handles are closed before a file is read back, and transfers go through both the callback
// and the direct form, which have to give the same result.
const int kRW = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;

struct Mgr {
   const char *name;
   // Open() ORs this into the access bits of each call. It is 0 for Simple, which asserts when
   // asked for unbuffered access.
   int extraAccess;   // what a caller of this manager adds
   // Tells which count to expect when the offset cannot be reached: for a 512-byte request, true
   // means 512 is reported and false means 0.
   bool failedSeekReportsAll;
};

std::ostream &operator<<(std::ostream &os, const Mgr &m) { return os << m.name; }

class AIOManagers : public AIOTest, public ::testing::WithParamInterface<Mgr> {
protected:
   AIOHandle Open(const std::string &file, int access, AIOOpenAction action)
   {
      // Starts as null because callers detect failure through the handle: the EXPECT below records
      // the error text but does not end the test, so each caller follows with ASSERT_NE.
      AIOHandle h = nullptr;
      AIOMgrError err = AIOMgr_Open(&h, file.c_str(), access | GetParam().extraAccess, action,
                                    GetParam().name);
      EXPECT_EQ(err, 0u) << AIOMgr_Err2StringEnglish(err);
      return h;
   }

   /* Queues once with a callback and once without; both must agree. */
   AIOMgrError Queue(AIOHandle h, std::vector<struct iovec> v, AIOMgrOpType op, uint64_t offset,
                     uint64_t *count)
   {
      // The total length is passed to the manager beside the vector and has to equal the sum of
      // its entries.
      uint64_t n = 0;
      for (const struct iovec &e : v) {
         n += e.iov_len;
      }
      Completion c;
      // With a callback the return value is AIOERR_ASYNC even when the transfer fails; the real
      // result goes to the callback. The callback has already run when the call returns, so c can
      // live on the stack and be checked at once.
      EXPECT_EQ(AIOMgr_Queue(h, v.data(), (int)v.size(), op, offset, n, 77, Completion::Cb, &c),
                (AIOMgrError)AIOERR_ASYNC);
      EXPECT_EQ(c.calls, 1);
      EXPECT_EQ(c.id, 77u);
      // This carries out the transfer a second time, so it must be repeatable: a write puts the
      // same bytes at the same offset and a read refills the same buffers. Without a callback the
      // result is the return value itself.
      AIOMgrError direct = AIOMgr_Queue(h, v.data(), (int)v.size(), op, offset, n, 0, NULL, NULL);
      EXPECT_EQ(direct, c.err);
      *count = c.bytes;
      return c.err;
   }
};

TEST_P(AIOManagers, ScatterGatherRoundTrip)
{
   std::string file = Path("rt.rydk");
   AIOHandle h = Open(file, kRW, AIO_OPEN_CREATE_EMPTY);
   ASSERT_NE(h, nullptr);

   // Entry sizes that are not sector multiples: direct I/O has to bounce them.
   std::vector<uint8_t> out = Pattern(4096, 7);
   uint64_t count = 0;
   // The file is still empty, so writing 1000 + 3096 = 4096 bytes at 8192 leaves a hole in front
   // and moves the end to 12288.
   EXPECT_EQ(Queue(h, { { out.data(), 1000 }, { out.data() + 1000, 3096 } }, OP_WRITE, 8192,
                   &count),
             0u);
   EXPECT_EQ(count, 4096u);

   std::vector<uint8_t> in(4096 + 1);
   // Starting one byte into the vector, which is one byte longer for this purpose, gives a buffer
   // address that direct I/O cannot use as it stands.
   uint8_t *odd = in.data() + 1;
   // The read is split as 512 + 2048 + 1536, unlike the write, to show that only the order of the
   // bytes matters and not where the entries divide.
   EXPECT_EQ(Queue(h, { { odd, 512 }, { odd + 512, 2048 }, { odd + 2560, 1536 } }, OP_READ, 8192,
                   &count),
             0u);
   EXPECT_EQ(count, 4096u);
   EXPECT_EQ(0, memcmp(odd, out.data(), out.size()));

   uint64_t size = 0;
   EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);
   EXPECT_EQ(size, 12288u);
   EXPECT_EQ(AIOMgr_Sync(h), 0u);
   // Cuts inside the written data: 8192 + 512 = 8704 keeps just the first 512 bytes of the
   // pattern, which the check on disk relies on.
   EXPECT_EQ(AIOMgr_Truncate(h, 8192 + 512), 0u);
   EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);
   EXPECT_EQ(size, 8704u);
   EXPECT_FALSE(AIOMgr_Wait(h, 0, NULL));
   AIOMgr_ForceSyncMode(h, TRUE);   // nothing to switch: all three are synchronous
   AIOMgr_Close(h);

   std::vector<uint8_t> disk = ReadFile(file);
   ASSERT_EQ(disk.size(), 8704u);
   // The hole that was never written has to read back as zeros.
   EXPECT_EQ(std::vector<uint8_t>(8192, 0), std::vector<uint8_t>(disk.begin(), disk.begin() + 8192));
   EXPECT_EQ(0, memcmp(disk.data() + 8192, out.data(), 512));
}

TEST_P(AIOManagers, FailureByteCounts)
{
   std::string file = Path("short.rydk");
   WriteFile(file, Pattern(1024, 9));
   AIOHandle h = Open(file, FILEIO_OPEN_ACCESS_READ, AIO_OPEN);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(1024);
   uint64_t count = 0;

   // The file ends at 1024, so nothing can be read at 4096, yet the count is the full 512. On this
   // error the count gives the size of the request, not the bytes moved.
   EXPECT_EQ(Queue(h, { { buf.data(), 512 } }, OP_READ, 4096, &count),
             (AIOMgrError)AIOERR_ENDOFFILE);
   EXPECT_EQ(count, 512u);

   // A partial read follows the same rule: 512 + 1024 = 1536 runs past the end and only 512 bytes
   // exist, but 1024 is reported.
   EXPECT_EQ(Queue(h, { { buf.data(), 1024 } }, OP_READ, 512, &count),
             (AIOMgrError)AIOERR_ENDOFFILE);
   EXPECT_EQ(count, 1024u);

   // An offset the system cannot seek to.
   EXPECT_EQ(Queue(h, { { buf.data(), 512 } }, OP_READ, 1ull << 63, &count),
             AIOMgr_MakeErrorErrno(EINVAL));
   // The one place where the managers disagree, hence the field in Mgr.
   EXPECT_EQ(count, GetParam().failedSeekReportsAll ? 512u : 0u);

   // Writing through a read-only handle.
   EXPECT_EQ(Queue(h, { { buf.data(), 512 } }, OP_WRITE, 0, &count),
             AIOMgr_MakeErrorErrno(EBADF));
   EXPECT_EQ(count, 512u);
   AIOMgr_Close(h);
   // The refused write must have left the contents alone.
   EXPECT_EQ(ReadFile(file), Pattern(1024, 9));
}

TEST_P(AIOManagers, IoctlsWithAndWithoutCallback)
{
   std::string file = Path("io.rydk");
   WriteFile(file, Pattern(1000, 4));
   AIOHandle h = Open(file, FILEIO_OPEN_ACCESS_READ, AIO_OPEN);
   ASSERT_NE(h, nullptr);

   int avail = -1;
   // For a regular file FIONREAD gives the bytes between the file position and the end. Nothing
   // has been read through this handle, so that is all 1000.
   EXPECT_EQ(AIOMgr_SyncPosixIoctl(h, FIONREAD, &avail), 0u);
   EXPECT_EQ(avail, 1000);

   Completion c;
   // Reset so that the value left by the first call cannot make the second one pass.
   avail = -1;
   EXPECT_EQ(AIOMgr_PosixIoctl(h, FIONREAD, &avail, 5, Completion::Cb, &c),
             (AIOMgrError)AIOERR_ASYNC);
   EXPECT_EQ(c.calls, 1);
   EXPECT_EQ(c.id, 5u);
   EXPECT_EQ(c.bytes, 0u);
   EXPECT_EQ(c.err, 0u);
   EXPECT_EQ(avail, 1000);

   // A terminal request on a regular file is a dependable way to fail, with ENOTTY. The direct
   // form returns the error; the callback form still returns AIOERR_ASYNC and hands the error to
   // the callback.
   struct termios tio;
   EXPECT_EQ(AIOMgr_SyncPosixIoctl(h, TCGETS, &tio), AIOMgr_MakeErrorErrno(ENOTTY));
   Completion bad;
   EXPECT_EQ(AIOMgr_PosixIoctl(h, TCGETS, &tio, 6, Completion::Cb, &bad),
             (AIOMgrError)AIOERR_ASYNC);
   EXPECT_EQ(bad.calls, 1);
   EXPECT_EQ(bad.bytes, 0u);
   EXPECT_EQ(bad.err, AIOMgr_MakeErrorErrno(ENOTTY));
   AIOMgr_Close(h);
}

// Copies between files of one manager: where they land, the same file,
// a source that ends early, no bytes, and a handle that cannot write.
TEST_P(AIOManagers, CopyRange)
{
   std::string a = Path("a.rydk"), b = Path("b.rydk");
   std::vector<uint8_t> src = Pattern(24576, 5);
   // Models the destination: each copy below is repeated on this vector with memcpy, in the same
   // order, and the file is compared with it at the end.
   std::vector<uint8_t> want = Pattern(16384, 3);
   WriteFile(a, src);
   WriteFile(b, want);
   AIOHandle s = Open(a, kRW, AIO_OPEN);
   AIOHandle d = Open(b, kRW, AIO_OPEN);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(d, nullptr);

   // Over the end of the destination, which grows.
   EXPECT_EQ(AIOMgr_CopyRange(s, 4096, d, 8192, 12288), 0u);
   want.resize(20480);
   memcpy(want.data() + 8192, src.data() + 4096, 12288);
   // A copy of no bytes succeeds and changes nothing, so the model has no matching step.
   EXPECT_EQ(AIOMgr_CopyRange(s, 0, d, 0, 0), 0u);
   // Within one file, ranges apart.
   EXPECT_EQ(AIOMgr_CopyRange(d, 0, d, 16384, 2048), 0u);
   memcpy(want.data() + 16384, want.data(), 2048);
   // The source holds 4096 of these 8192 bytes.
   EXPECT_EQ(AIOMgr_CopyRange(s, 20480, d, 0, 8192), (AIOMgrError)AIOERR_ENDOFFILE);
   // The source ends at 24576, so 4096 bytes remain from 20480. They do reach the destination
   // although the call reports end of file, and the other 4096 bytes of the range keep their old
   // contents.
   memcpy(want.data(), src.data() + 20480, 4096);
   AIOMgr_Close(d);
   EXPECT_EQ(ReadFile(b), want);

   AIOHandle ro = Open(b, FILEIO_OPEN_ACCESS_READ, AIO_OPEN);
   ASSERT_NE(ro, nullptr);
   // The destination handle is read-only, so the copy fails with EBADF and the model stays as it
   // is.
   EXPECT_EQ(AIOMgr_CopyRange(s, 0, ro, 0, 4096), AIOMgr_MakeErrorErrno(EBADF));
   AIOMgr_Close(ro);
   AIOMgr_Close(s);
   EXPECT_EQ(ReadFile(b), want);
   EXPECT_EQ(ReadFile(a), src);
}

// The name serves twice: it selects the manager in AIOMgr_Open and forms the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Builtin, AIOManagers,
                         ::testing::Values(Mgr{ "Simple", 0, false },
                                           Mgr{ "Unbuf", FILEIO_ACCESS_UNBUFFERED, true },
                                           Mgr{ "UnbufSAN", FILEIO_ACCESS_UNBUFFERED, true }),
                         [](const ::testing::TestParamInfo<Mgr> &i) { return i.param.name; });

using AIOSimple = AIOTest;
using AIOSimpleDeathTest = AIOTest;

TEST_F(AIOSimpleDeathTest, RefusesUnbufferedAndUnpositionedAccess)
{
   std::string file = Path("f.rydk");
   WriteFile(file, Pattern(512, 1));
   AIOHandle h = nullptr;
   // Each death statement runs in a child process, so the parent's h is not changed by it. With no
   // name given, the manager that gets picked asserts as well.
   EXPECT_DEATH(AIOMgr_Open(&h, file.c_str(), kRW | FILEIO_ACCESS_UNBUFFERED, AIO_OPEN, NULL),
                "ASSERT");
   EXPECT_DEATH(AIOMgr_Open(&h, file.c_str(), kRW | FILEIO_ACCESS_NO_POSITIONED, AIO_OPEN,
                            "Simple"),
                "ASSERT");
   for (const char *mgr : { "Simple", "Unbuf", "UnbufSAN" }) {
      // None of the three gets the unbuffered flag here, and the two Unbuf managers open the file
      // all the same.
      ASSERT_EQ(AIOMgr_Open(&h, file.c_str(), kRW, AIO_OPEN, mgr), 0u);
      // 4 GiB - 1 does not fit the count; the bytes are never touched.
      uint8_t b;
      // The entry claims far more than the single byte behind it, so the assertion has to fire
      // before any data moves.
      struct iovec v = { &b, 0xFFFFFFFFu };
      EXPECT_DEATH(AIOMgr_Queue(h, &v, 1, OP_READ, 0, 0xFFFFFFFFu, 0, NULL, NULL), "ASSERT")
         << mgr;
      // Only the child died; the parent's handle is still open and has to be closed on each round.
      AIOMgr_Close(h);
   }
}

// A pair the kernel will not copy (a character device here) goes through a buffer.
TEST_F(AIOSimple, CopyRangeOfWhatTheKernelCannotCopy)
{
   std::string file = Path("z.rydk");
   WriteFile(file, Pattern(8192, 2));
   AIOHandle zero = nullptr, d = nullptr;
   ASSERT_EQ(AIOMgr_Open(&zero, "/dev/zero", FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "Simple"), 0u);
   ASSERT_EQ(AIOMgr_Open(&d, file.c_str(), kRW, AIO_OPEN, "Simple"), 0u);
   EXPECT_EQ(AIOMgr_CopyRange(zero, 0, d, 1024, 4096), 0u);
   AIOMgr_Close(zero);
   AIOMgr_Close(d);
   std::vector<uint8_t> want = Pattern(8192, 2);
   // The 4096 zeros land at 1024 to 5119, and the bytes on both sides must survive.
   memset(want.data() + 1024, 0, 4096);
   EXPECT_EQ(ReadFile(file), want);
}

TEST_F(AIOSimple, ShutdownLogsCountersOfUsedManagersOnly)
{
   std::string log = Path("aio.log");
   // The log has to be open before AIOMgr_Cleanup, which writes the counters, and closed again
   // before the file is read.
   Log_Init(log.c_str(), NULL, "test");
   std::string file = Path("c.rydk");
   WriteFile(file, Pattern(2048, 5));

   AIOHandle h = nullptr;
   // This open fails but is still counted, which is why the line below expects o=2 with just one
   // file opened.
   EXPECT_NE(AIOMgr_Open(&h, Path("absent.rydk").c_str(), kRW, AIO_OPEN, "Simple"), 0u);
   ASSERT_EQ(AIOMgr_Open(&h, file.c_str(), kRW, AIO_OPEN, "Simple"), 0u);
   std::vector<uint8_t> buf(512);
   struct iovec v = { buf.data(), 512 };
   EXPECT_EQ(AIOMgr_Queue(h, &v, 1, OP_READ, 0, 512, 0, NULL, NULL), 0u);
   v.iov_len = 100;
   EXPECT_EQ(AIOMgr_Queue(h, &v, 1, OP_WRITE, 0, 100, 0, NULL, NULL), 0u);
   v.iov_len = 512;
   EXPECT_EQ(AIOMgr_Queue(h, &v, 1, OP_READ, 8192, 512, 0, NULL, NULL),
             (AIOMgrError)AIOERR_ENDOFFILE);   // failed transfers count too
   int avail;
   EXPECT_EQ(AIOMgr_SyncPosixIoctl(h, FIONREAD, &avail), 0u);
   AIOMgr_Close(h);

   AIOMgr_Cleanup();
   Log_Exit();
   std::vector<uint8_t> raw = ReadFile(log);
   std::string text(raw.begin(), raw.end());
   // Both reads add their requested size, 512 + 512 = 1024, although the second one met the end of
   // the file. The single write adds 100.
   EXPECT_NE(text.find("AIOMGR-S : stat o=2 r=2 w=1 i=1 br=1024 bw=100\n"), std::string::npos)
      << text;
   EXPECT_EQ(text.find("AIOMGR-U"), std::string::npos) << text;
   // Brings the managers up again after the explicit cleanup, so that later code finds them
   // initialised.
   ASSERT_TRUE(AIOMgr_Init());
}

/* A directory on a disk file system whose files take O_DIRECT, or "". */
std::string
DirectIODir()
{
   std::vector<std::string> candidates = { "/var/tmp", "/tmp" };
   if (const char *b = getenv("QARSEN_TEST_BINDIR")) {
      // Inserting at the second place gives the order /var/tmp, the directory from the
      // environment, then /tmp.
      candidates.insert(candidates.begin() + 1, b);
   }
   for (const std::string &c : candidates) {
      struct statfs sfs;
      // tmpfs keeps its files in memory, so it is passed over before O_DIRECT is even tried.
      if (statfs(c.c_str(), &sfs) != 0 || sfs.f_type == TMPFS_MAGIC) {
         continue;
      }
      std::string dir = AIOTest::MakeDir(c);
      if (dir.empty()) {
         continue;
      }
      std::string probe = dir + "/probe";
      int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_DIRECT, 0600);
      // A successful open is not taken as proof: the flag must also still be set on the
      // descriptor.
      bool direct = fd >= 0 && (fcntl(fd, F_GETFL) & O_DIRECT);
      if (fd >= 0) {
         close(fd);
      }
      unlink(probe.c_str());
      if (direct) {
         // The directory is handed over to the caller, who has to remove it; rejected ones are
         // removed here.
         return dir;
      }
      AIOTest::RemoveDir(dir);
   }
   return "";
}

TEST_F(AIOSimple, UnbufDoesDirectIOOnADiskFileSystem)
{
   std::string dir = DirectIODir();
   if (dir.empty()) {
      GTEST_SKIP() << "no disk-backed directory takes O_DIRECT here";
   }
   std::string file = dir + "/direct.rydk";
   const std::vector<uint8_t> orig = Pattern(16384, 3);
   WriteFile(file, orig);
   AIOHandle h = nullptr;
   AIOMgrError err = AIOMgr_Open(&h, file.c_str(), kRW | FILEIO_ACCESS_UNBUFFERED, AIO_OPEN,
                                 "Unbuf");
   // The Unbuf manager works in 512-byte sectors and reports this error for larger logical blocks,
   // so it means an unsuitable machine rather than a failure.
   if (err == AIOERR_SECTORCHECK) {
      RemoveDir(dir);
      GTEST_SKIP() << dir << " has a logical block above 512 bytes";
   }
   ASSERT_EQ(err, 0u) << AIOMgr_Err2StringEnglish(err);

   void *aligned = nullptr;
   ASSERT_EQ(posix_memalign(&aligned, 4096, 8192), 0);
   uint8_t *al = (uint8_t *)aligned;
   std::vector<uint8_t> data = Pattern(4096, 11);

   // Direct I/O is really on: an offset inside a sector is refused by the system.
   memcpy(al, data.data(), 512);
   // Address and length are both aligned, which leaves the offset of 100 as the only cause for
   // EINVAL. A buffered descriptor would have accepted this write.
   struct iovec one = { al, 512 };
   EXPECT_EQ(AIOMgr_Queue(h, &one, 1, OP_WRITE, 100, 512, 0, NULL, NULL),
             AIOMgr_MakeErrorErrno(EINVAL));

   // Aligned entries go straight through; unaligned ones are bounced.
   memcpy(al, data.data(), 4096);
   // Both lengths are multiples of 512, and the second entry starts 1024 bytes into a 4096-aligned
   // block, so it is aligned too.
   struct iovec straight[2] = { { al, 1024 }, { al + 1024, 3072 } };
   EXPECT_EQ(AIOMgr_Queue(h, straight, 2, OP_WRITE, 4096, 4096, 0, NULL, NULL), 0u);
   std::vector<uint8_t> in(4097);
   // The first entry starts at an odd address and neither length is a sector multiple, but
   // together they make 1500 + 2596 = 4096, a whole number of sectors.
   struct iovec bounced[2] = { { in.data() + 1, 1500 }, { in.data() + 1501, 2596 } };
   EXPECT_EQ(AIOMgr_Queue(h, bounced, 2, OP_READ, 4096, 4096, 0, NULL, NULL), 0u);
   EXPECT_EQ(0, memcmp(in.data() + 1, data.data(), 4096));

   std::vector<uint8_t> other = Pattern(4096, 99);
   // Entry lengths off the sector grid force a bounce whatever the vector's alignment.
   struct iovec pieces[3] = { { other.data(), 100 }, { other.data() + 100, 3000 },
                              { other.data() + 3100, 996 } };
   EXPECT_EQ(AIOMgr_Queue(h, pieces, 3, OP_WRITE, 12288, 4096, 0, NULL, NULL), 0u);
   AIOMgr_Close(h);
   free(aligned);

   std::vector<uint8_t> disk = ReadFile(file);
   ASSERT_EQ(disk.size(), 16384u);
   EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 4096, disk.begin() + 8192), data);
   EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 12288, disk.end()), other);
   // This block holds offset 100, so it also shows that the refused write left no trace.
   EXPECT_EQ(0, memcmp(disk.data(), orig.data(), 4096));
   RemoveDir(dir);
}

/* A loop device over a file in dir, detached on destruction. */
struct LoopDevice {
   // Path of the device, or empty when none could be set up. Tests check for empty and skip, and
   // the destructor then has nothing to detach.
   std::string dev;
   LoopDevice(const std::string &backing, int sectorSize)
   {
      std::string cmd = "losetup --sector-size " + std::to_string(sectorSize) +
                        " -f --show '" + backing + "' 2>/dev/null";
      FILE *p = popen(cmd.c_str(), "r");
      char line[256] = "";
      if (p != nullptr) {
         if (fgets(line, sizeof line, p) == nullptr) {
            line[0] = '\0';
         }
         // A failing losetup voids whatever it printed, so a path counts only when the command
         // succeeded.
         if (pclose(p) != 0) {
            line[0] = '\0';
         }
      }
      dev = line;
      // The path comes with the newline that fgets keeps, which would otherwise become part of the
      // file name.
      while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) {
         dev.pop_back();
      }
   }
   ~LoopDevice()
   {
      if (!dev.empty()) {
         std::string cmd = "losetup -d '" + dev + "'";
         EXPECT_EQ(system(cmd.c_str()), 0);
      }
   }
};

TEST_F(AIOSimple, UnbufRefusesLargeSectorsSoCallersFallBack)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "loop devices need root";
   }
   std::string img = Path("4k.img");
   WriteFile(img, Pattern(1 << 20, 8));
   LoopDevice loop(img, 4096);
   if (loop.dev.empty()) {
      GTEST_SKIP() << "no loop device with 4096-byte sectors here";
   }
   for (const char *mgr : { "Unbuf", "UnbufSAN" }) {
      // A marker value, to show that the refused open does not write to the handle.
      AIOHandle h = (AIOHandle)(uintptr_t)0x99;
      EXPECT_EQ(AIOMgr_Open(&h, loop.dev.c_str(), kRW | FILEIO_ACCESS_UNBUFFERED, AIO_OPEN, mgr),
                (AIOMgrError)AIOERR_SECTORCHECK)
         << mgr;
      EXPECT_EQ(h, (AIOHandle)(uintptr_t)0x99);
   }
   // Buffered access to the same device is fine, through either manager.
   for (const char *mgr : { "Simple", "Unbuf" }) {
      AIOHandle h = nullptr;
      ASSERT_EQ(AIOMgr_Open(&h, loop.dev.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, mgr), 0u);
      uint64_t size = 0;
      EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);   // a device's stat size is 0; the call works
      std::vector<uint8_t> buf(512);
      struct iovec v = { buf.data(), 512 };
      EXPECT_EQ(AIOMgr_Queue(h, &v, 1, OP_READ, 512, 512, 0, NULL, NULL), 0u);
      // Reads the second 512 bytes, a piece smaller than the device's 4096-byte sector, which
      // buffered access allows. The comparison relies on Pattern giving the same leading bytes
      // whatever length is asked for.
      EXPECT_EQ(0, memcmp(buf.data(), Pattern(1024, 8).data() + 512, 512)) << mgr;
      AIOMgr_Close(h);
   }
}

// Checks in the forked child cannot use the gtest macros, whose results would stay in the child.
// The failed condition goes to stderr and the exit code 1 tells the parent; _exit leaves without
// running the exit handlers inherited from it.
#define CHILD_CHECK(cond)                                          \
   do {                                                            \
      if (!(cond)) {                                               \
         fprintf(stderr, "child check failed: %s\n", #cond);      \
         _exit(1);                                                 \
      }                                                            \
   } while (0)

/*
 * Runs in a forked child.  lowered: real user root, effective and saved
 * user nobody (what "setpriv --euid" makes).  Otherwise every id is nobody.
 */
void
PrivilegedIoctlChild(const std::string &file, bool lowered)
{
   const uid_t nobody = 65534;
   if (lowered) {
      // The -1 keeps the real user as root. A process may switch its effective user to its real
      // one, so this is what makes raising possible later.
      CHILD_CHECK(setresuid((uid_t)-1, nobody, nobody) == 0);
   } else {
      // Groups go first, because once the user is nobody the process may no longer change them.
      CHILD_CHECK(setgroups(0, NULL) == 0);
      CHILD_CHECK(setresgid(nobody, nobody, nobody) == 0);
      CHILD_CHECK(setresuid(nobody, nobody, nobody) == 0);
   }
   AIOHandle plain = nullptr;
   AIOHandle priv = nullptr;
   CHILD_CHECK(AIOMgr_Open(&plain, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, NULL) == 0);
   CHILD_CHECK(AIOMgr_Open(&priv, file.c_str(),
                           FILEIO_OPEN_ACCESS_READ | AIOMGR_ACCESS_PRIVILEGED_IOCTL, AIO_OPEN,
                           "Unbuf") == 0);
   int flags = 0;
   CHILD_CHECK(AIOMgr_SyncPosixIoctl(plain, FS_IOC_GETFLAGS, &flags) == 0);
   int set = flags | FS_NOATIME_FL;

   // The file is root's: changing its flags needs the owner's rights.
   CHILD_CHECK(AIOMgr_SyncPosixIoctl(plain, FS_IOC_SETFLAGS, &set) == AIOMgr_MakeErrorErrno(EPERM));
   Completion c;
   CHILD_CHECK(AIOMgr_PosixIoctl(priv, FS_IOC_SETFLAGS, &set, 3, Completion::Cb, &c) ==
               AIOERR_ASYNC);
   CHILD_CHECK(c.calls == 1 && c.bytes == 0);
   // With a real root user the call is raised and succeeds. With nobody throughout there is
   // nothing to raise to, and the flag alone grants no rights.
   CHILD_CHECK(c.err == (lowered ? 0 : AIOMgr_MakeErrorErrno(EPERM)));
   uid_t r, e, s;
   CHILD_CHECK(getresuid(&r, &e, &s) == 0);
   CHILD_CHECK(e == nobody);   // back to the effective user we had, not the real one
   CHILD_CHECK(r == (lowered ? 0 : nobody));
   if (lowered) {
      // Puts the original flags back, which also takes the privileged path through the synchronous
      // call. The other case changed nothing and has nothing to restore.
      CHILD_CHECK(AIOMgr_SyncPosixIoctl(priv, FS_IOC_SETFLAGS, &flags) == 0);
      CHILD_CHECK(geteuid() == nobody);
   }
   _exit(0);
}

TEST_F(AIOSimple, PrivilegedIoctlsRaiseOnlyForTheCall)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to drop to nobody";
   }
   std::string file = Path("priv.rydk");
   WriteFile(file, Pattern(1000, 2));
   // The children run as nobody and need search permission on the directory to reach the file.
   ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
   int fd = open(file.c_str(), O_RDONLY);
   ASSERT_GE(fd, 0);
   int flags = 0;
   int set = 0;
   // Tries the whole sequence as root first: read the flags, set the extra one, restore the old
   // value. The && stops at the first failure, and the comma expression computes set only after
   // flags has been read.
   bool supported = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (set = flags | FS_NOATIME_FL, ioctl(fd, FS_IOC_SETFLAGS, &set) == 0) &&
                    ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
   close(fd);
   if (!supported) {
      GTEST_SKIP() << "the file system of " << dir_ << " keeps no inode flags";
   }
   // EXPECT_EXIT runs each case in its own child, so the dropped ids never affect the test process
   // or the second case.
   EXPECT_EXIT(PrivilegedIoctlChild(file, true), ::testing::ExitedWithCode(0), "")
      << "root real user, nobody effective";
   EXPECT_EXIT(PrivilegedIoctlChild(file, false), ::testing::ExitedWithCode(0), "")
      << "nobody throughout";
}

}  // namespace
