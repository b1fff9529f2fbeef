// Host floppy drives against a scripted host manager: the fake stands in
// for the block device and the floppy driver's ioctls, the stat seam for
// the device node, and the kernel version is stubbed.
#include <errno.h>
#include <linux/fd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>

#include "floppyTestUtil.h"
#include "floppylib/floppyLibInt.h"
#include "floppylib/floppyLinux.h"

namespace {

struct FakeFloppy {
   std::vector<uint8_t> disk;          // empty: no medium
   bool writable = true;
   int openErrno = 0;
   int opens = 0;
   int closes = 0;
   int lastAccess = 0;
   unsigned long flags = 0;            // drive state flags
   int generation = 1;
   std::string driveType = "1.44M";
   floppy_struct prm = {2880, 18, 2, 80, 0, 0, 0, 0, 0, NULL};
   int rawErrno = 0;
   int rawCalls = 0;
   floppy_raw_cmd lastRaw = {};
   std::function<void(floppy_raw_cmd *)> raw;   // fills the reply of a command
   int polls = 0;
   int reads = 0;                      // transfers that read the medium
};

FakeFloppy fake;
int kernel[3] = {6, 1, 0};
unsigned int nodeMinor = 0;
mode_t nodeType = S_IFBLK;

int
StubVersion(int i)
{
   return i >= 0 && i < 3 ? kernel[i] : 0;
}

int
StubStat(const char *, struct stat *st)
{
   memset(st, 0, sizeof *st);
   st->st_mode = nodeType | 0660;
   st->st_rdev = makedev(2, nodeMinor);
   return 0;
}

void GetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 0;
   *handleSize = 8;
}
Bool Init(AIOMgr *) { return TRUE; }
void Cleanup(AIOMgr *) {}

AIOMgrError Open(AIOMgr *, AIOHandle, const char *, int access, AIOOpenAction)
{
   if (fake.openErrno != 0) {
      return AIOMgr_MakeErrorErrno(fake.openErrno);
   }
   fake.opens++;
   fake.lastAccess = access;
   return 0;
}

AIOMgrError Close(AIOHandle)
{
   fake.closes++;
   return 0;
}

AIOMgrError Finish(AIOMgrError err, uint64_t bytes, uint32_t id, AIOMgrCompletionFn cb,
                   void *cbData)
{
   if (cb == NULL) {
      return err;
   }
   cb(cbData, id, bytes, err);
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

AIOMgrError Queue(AIOHandle, struct iovec *v, int n, AIOMgrOpType op, uint64_t offset,
                  uint64_t numBytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   AIOMgrError err = 0;
   fake.reads += op == OP_READ;
   if (fake.disk.empty()) {
      err = AIOMgr_MakeErrorErrno(ENXIO);
   } else if (op == OP_WRITE && !fake.writable) {
      err = AIOMgr_MakeErrorErrno(EROFS);
   } else if (offset + numBytes > fake.disk.size()) {
      err = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
   } else {
      uint64_t at = offset;
      for (int i = 0; i < n; i++) {
         uint8_t *p = static_cast<uint8_t *>(v[i].iov_base);
         if (op == OP_READ) {
            memcpy(p, fake.disk.data() + at, v[i].iov_len);
         } else {
            memcpy(fake.disk.data() + at, p, v[i].iov_len);
         }
         at += v[i].iov_len;
      }
   }
   return Finish(err, numBytes, id, cb, cbData);
}

AIOMgrError PosixIoctl(AIOHandle, int request, void *argp, uint32_t id, AIOMgrCompletionFn cb,
                       void *cbData)
{
   int e = 0;
   switch ((unsigned int)request) {
   case FDRESET:
   case FDFLUSH:
      break;
   case FDRAWCMD: {
      fake.rawCalls++;
      floppy_raw_cmd *raw = static_cast<floppy_raw_cmd *>(argp);
      fake.lastRaw = *raw;
      e = fake.rawErrno;
      if (e == 0 && fake.raw) {
         fake.raw(raw);
      }
      break;
   }
   case FDPOLLDRVSTAT:
   case FDGETDRVSTAT: {
      fake.polls++;
      floppy_drive_struct *ds = static_cast<floppy_drive_struct *>(argp);
      ds->flags = fake.flags | (fake.writable ? FD_DISK_WRITABLE : 0);
      ds->generation = fake.generation;
      break;
   }
   case FDGETDRVTYP:
      snprintf(static_cast<char *>(argp), sizeof(floppy_drive_name), "%s",
               fake.driveType.c_str());
      break;
   case FDGETPRM:
      *static_cast<floppy_struct *>(argp) = fake.prm;
      break;
   default:
      e = ENOTTY;
      break;
   }
   return Finish(e != 0 ? AIOMgr_MakeErrorErrno(e) : 0, 0, id, cb, cbData);
}

Bool Wait(AIOHandle, int, const uint32_t *) { return FALSE; }

AIOMgrError GetSize(AIOHandle, uint64_t *size)
{
   *size = fake.disk.size();
   return 0;
}

const AIOMgrInterface kFakeHost = {
   "Simple", GetParameters, Init, Cleanup, Open, Close, Queue, NULL, PosixIoctl, Wait, GetSize,
   NULL,     NULL,          NULL, NULL,    NULL,
};

std::vector<uint8_t>
Disk(uint8_t seed)
{
   std::vector<uint8_t> d(1474560);
   for (size_t i = 0; i < d.size(); i++) {
      d[i] = (uint8_t)(seed + i * 7 + i / 512);
   }
   return d;
}

const FloppyCommandInfo *
CommandInfo(uint8_t code)
{
   for (const FloppyCommandInfo &c : floppyCommandTable) {
      if (c.code == code) {
         return &c;
      }
   }
   return NULL;
}

class FloppyLinuxTest : public FloppyTest {
protected:
   void SetUp() override
   {
      FloppyTest::SetUp();
      ASSERT_TRUE(AIOMgr_AddMgr(&kFakeHost));
      fake = FakeFloppy();
      fake.disk = Disk(1);
      fake.raw = [](floppy_raw_cmd *raw) {   // RECALIBRATE and friends: all well
         raw->reply_count = 1;
         raw->reply[0] = 0x20;
      };
      kernel[0] = 6;
      kernel[1] = 1;
      nodeMinor = 0;
      nodeType = S_IFBLK;
      savedHooks_ = floppyLinuxHooks;
      floppyLinuxHooks.osVersion = StubVersion;
      floppyLinuxHooks.statPath = StubStat;
   }
   void TearDown() override
   {
      FloppyTest::TearDown();
      floppyLinuxHooks = savedHooks_;
   }

   FloppyDrive *ConnectHost(int unit = 0)
   {
      FloppyDrive *d = &fc_->drives[unit];
      d->present = TRUE;
      strcpy(d->fileType, "device");
      snprintf(d->path, sizeof d->path, "/dev/fd%d", unit);
      fc_->currentDrive = d;
      FloppyLinux_Connect(fc_);
      if (fc_->status == FLOPPY_STATUS_DONE) {
         d->connected = TRUE;
      }
      return d;
   }

   /* A raw pass-through command as the peer hands it over. */
   int32_t PassThrough(uint8_t code, uint32_t flags, uint32_t length, int unit = 0)
   {
      memset(fc_->cmd, 0, sizeof fc_->cmd);
      memset(fc_->result, 0xEE, sizeof fc_->result);
      fc_->cmd[0] = code;
      fc_->cmd[1] = (uint8_t)unit;
      fc_->cmdInfo = CommandInfo(code);
      fc_->cmdState[FLOPPY_STATE_PT_DRIVE] = (uint32_t)unit;
      fc_->cmdState[FLOPPY_STATE_PT_FLAGS] = flags;
      fc_->cmdState[FLOPPY_STATE_LENGTH] = length;
      fc_->currentDrive = &fc_->drives[0];   // the connected drive's table dispatches
      int32_t got = 12345;
      FloppyLib_PassThrough(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; },
                            &got);
      return got;
   }

   FloppyLinuxHooks savedHooks_;
};

TEST_F(FloppyLinuxTest, DeviceNodeCheckRefusesFixedFormatMinorsAndBusyDrives)
{
   struct Case {
      unsigned int minor;
      mode_t type;
      int openErrno;
      uint32_t status;
      const char *logged;
   } cases[] = {
      {0, S_IFBLK, 0, FLOPPY_STATUS_DONE, NULL},
      {1, S_IFBLK, 0, FLOPPY_STATUS_DONE, NULL},
      {28, S_IFBLK, 0, FLOPPY_STATUS_DEVICE_INVALID, "does not support direct access"},
      {0x40, S_IFBLK, 0, FLOPPY_STATUS_DEVICE_INVALID, "does not support direct access"},
      {0, S_IFCHR, 0, FLOPPY_STATUS_DEVICE_INVALID, "is not a block device"},
      {0, S_IFBLK, EBUSY, FLOPPY_STATUS_OPEN_FAILED, NULL},
      {0, S_IFBLK, EACCES, FLOPPY_STATUS_CONNECT_FAILED, NULL},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.minor);
      nodeMinor = c.minor;
      nodeType = c.type;
      fake.openErrno = c.openErrno;
      int opens = fake.opens;
      FloppyDrive *d = ConnectHost();
      EXPECT_EQ(fc_->status, c.status);
      EXPECT_FALSE(d->busy);
      if (c.status == FLOPPY_STATUS_DONE) {
         EXPECT_NE(d->aioHandle, nullptr);
         EXPECT_TRUE(fake.lastAccess & FILEIO_ACCESS_PRIVILEGED);
         EXPECT_EQ(fake.lastRaw.cmd[0], 0x07);   // RECALIBRATE of the node's unit
         EXPECT_EQ(fake.lastRaw.cmd[1], c.minor & 3);
         fc_->currentDrive = d;
         FloppyLib_Disconnect(fc_);
      } else {
         EXPECT_EQ(d->aioHandle, nullptr);
         EXPECT_EQ(fake.opens, fake.closes);
      }
      if (c.logged != NULL) {
         EXPECT_NE(LogText().find(c.logged), std::string::npos);
         EXPECT_EQ(fake.opens, opens);
      }
   }
   EXPECT_TRUE(posts.empty());
}

TEST_F(FloppyLinuxTest, MissingDriveFailsTheCheck)
{
   fake.raw = [](floppy_raw_cmd *raw) {
      raw->reply_count = 1;
      raw->reply[0] = 0x70;   // equipment check
   };
   ConnectHost();
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_DEVICE_INVALID);
   EXPECT_NE(LogText().find("There is no physical drive /dev/fd0"), std::string::npos);

   fake = FakeFloppy();
   fake.driveType = "(null)";
   ConnectHost();
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_DEVICE_INVALID);
   EXPECT_EQ(fake.opens, fake.closes);
}

TEST_F(FloppyLinuxTest, ConnectWithoutMediumSucceedsAndReadsFailCleanly)
{
   fake.disk.clear();
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   EXPECT_EQ(d->mediaGeneration, 0);
   EXPECT_NE(d->aioHandle, nullptr);
   EXPECT_NE(LogText().find("Disk supposedly present, read -1 bytes"), std::string::npos);

   ReadData(0, 0, 1, 512);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_TRANSFER) << LogText();
   EXPECT_LT(d->result, 0);
   EXPECT_EQ(fc_->result[1] & 0x01, 0x01);   // no address mark
   EXPECT_FALSE(d->busy);
}

TEST_F(FloppyLinuxTest, ReadsAndWritesAtTheControllersPosition)
{
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   EXPECT_EQ(d->mediaGeneration, 1);
   EXPECT_EQ(d->sectorsPerTrack, 18);

   ReadData(1, 1, 3, 1024);   // (1*2+1)*18 + 2 sectors in
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_BUFFER_TRANSFER);
   size_t off = (size_t)((1 * 2 + 1) * 18 + 2) * 512;
   EXPECT_EQ(0, memcmp(fc_->data, fake.disk.data() + off, 1024));

   std::vector<uint8_t> bytes(512, 0x5A);
   WriteData(2, 0, 1, bytes);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_TRANSFER);
   EXPECT_EQ(d->result, 512);
   EXPECT_EQ(fake.disk[2 * 2 * 18 * 512], 0x5A);

   fake.writable = false;
   WriteData(2, 0, 1, bytes);
   EXPECT_EQ(fc_->result[1] & 0x02, 0x02);   // not writable
   EXPECT_NE(LogText().find("write to read-only disk"), std::string::npos);

   Command(0xC6, 0, 0, 0, 1, FLOPPY_MODE_TO_BUFFER, FLOPPY_BUFFER_SIZE + 512);
   fc_->status = FLOPPY_STATUS_READ;
   FloppyLib_Read(fc_, NULL, NULL);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER);
   EXPECT_LT(d->result, 0);
}

TEST_F(FloppyLinuxTest, DiskSwapRaisesTheGenerationAndReopens)
{
   fake.generation = 5;
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   ASSERT_EQ(d->mediaGeneration, 5);

   int32_t got = -9;
   FloppyLib_DiskChange(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; }, &got);
   EXPECT_EQ(got, 0);
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_UNCHANGED);

   fake.disk = Disk(99);
   fake.generation = 6;
   fake.flags = FD_DISK_CHANGED;
   int opens = fake.opens;
   ReadData(0, 0, 1, 512);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_BUFFER_TRANSFER);
   EXPECT_EQ(0, memcmp(fc_->data, fake.disk.data(), 512));
   EXPECT_EQ(d->mediaGeneration, 7);   // the probe read counts as the driver's next generation
   EXPECT_EQ(fake.opens, opens + 2);   // read-only once, then as at connect
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_NEW);
   EXPECT_NE(d->aioHandle, nullptr);

   // The driver forgot the change: the same medium from now on.
   fake.flags = 0;
   fake.generation = 7;
   got = -9;
   FloppyLib_DiskChange(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; }, &got);
   EXPECT_EQ(got, 0);

   // A failed reopen disconnects the drive with a message.
   fake.generation = 8;
   fake.openErrno = EIO;
   got = -9;
   FloppyLib_DiskChange(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; }, &got);
   EXPECT_EQ(got, 3);
   EXPECT_EQ(d->aioHandle, nullptr);
   ASSERT_EQ(posts.size(), 1u);
   EXPECT_NE(posts[0].find("Can not reopen the floppy device"), std::string::npos);
}

TEST_F(FloppyLinuxTest, OldKernelsSkipTheDriveStateCheck)
{
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   kernel[0] = 2;
   kernel[1] = 2;
   fake.generation = 40;
   int polls = fake.polls;
   int32_t got = -9;
   FloppyLib_DiskChange(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; }, &got);
   EXPECT_EQ(got, 0);
   EXPECT_EQ(fake.polls, polls);
   EXPECT_EQ(d->mediaGeneration, 1);
}

TEST_F(FloppyLinuxTest, PassThroughCleansDmaLessTerminationAndNeverChains)
{
   ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   struct Case {
      uint8_t code;
      std::vector<uint8_t> reply;
      std::vector<uint8_t> expect;
   } cases[] = {
      {0x46, {0x40, 0x80, 0x00, 1, 0, 18, 2}, {0x00, 0x00, 0x00, 1, 0, 18, 2}},   // end of cylinder
      {0xC6, {0x41, 0x10, 0x00, 1, 0, 18, 2}, {0x01, 0x00, 0x00, 1, 0, 18, 2}},   // overrun
      {0x46, {0x40, 0x04, 0x00, 0, 0, 1, 2}, {0x00, 0x00, 0x00, 0, 0, 1, 2}},     // no data, READ DATA
      {0x45, {0x40, 0x04, 0x00, 0, 0, 1, 2}, {0x40, 0x04, 0x00, 0, 0, 1, 2}},     // a real error
      {0x4A, {0x00, 0x00, 0x00, 0, 0, 1, 2}, {0x00, 0x00, 0x00, 0, 0, 1, 2}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.code);
      std::vector<uint8_t> reply = c.reply;
      fake.raw = [reply](floppy_raw_cmd *raw) {
         raw->reply_count = (unsigned char)reply.size();
         memcpy(raw->reply, reply.data(), reply.size());
      };
      int32_t got = PassThrough(c.code, FD_RAW_READ | FD_RAW_INTR | FD_RAW_MORE, 512);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER);
      EXPECT_EQ(std::vector<uint8_t>(fc_->result, fc_->result + c.expect.size()), c.expect);
      EXPECT_EQ(fake.lastRaw.flags, (unsigned)(FD_RAW_READ | FD_RAW_INTR));
      EXPECT_EQ(fake.lastRaw.next, nullptr);
      EXPECT_EQ(fake.lastRaw.length, 512);
      EXPECT_EQ(fake.lastRaw.data, fc_->data);
      EXPECT_EQ(fake.lastRaw.cmd_count, CommandInfo(c.code)->cmdBytes);
   }
}

TEST_F(FloppyLinuxTest, PassThroughRefusals)
{
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   int calls = fake.rawCalls;
   // Longer than the data buffer the kernel would write into.
   EXPECT_EQ(PassThrough(0x46, FD_RAW_READ, FLOPPY_BUFFER_SIZE + 1), FLOPPY_RESULT_ERROR);
   EXPECT_EQ(fc_->result[0], 0x80);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER);
   // A drive index outside the controller, a drive without device.
   EXPECT_EQ(PassThrough(0x46, FD_RAW_READ, 512, 7 & 3), FLOPPY_RESULT_ERROR);
   fc_->cmdState[FLOPPY_STATE_PT_DRIVE] = 9;
   int32_t got = 0;
   FloppyLib_PassThrough(fc_, [](void *p, int32_t r) { *static_cast<int32_t *>(p) = r; }, &got);
   EXPECT_EQ(got, FLOPPY_RESULT_ERROR);
   EXPECT_EQ(fc_->result[0], 0x80);
   EXPECT_EQ(fake.rawCalls, calls);
   EXPECT_FALSE(d->busy);

   // The driver's refusal; on kernels before 2.2 ENOMEM disconnects with a message.
   fake.rawErrno = EIO;
   EXPECT_EQ(PassThrough(0x46, FD_RAW_READ, 512), FLOPPY_RESULT_ERROR);
   EXPECT_EQ(fc_->result[0], 0x80);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER);
   fake.rawErrno = ENOMEM;
   kernel[0] = 2;
   kernel[1] = 0;
   EXPECT_EQ(PassThrough(0x46, FD_RAW_READ, 512), FLOPPY_RESULT_ERROR);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER | FLOPPY_STATUS_DISCONNECT);
   ASSERT_EQ(posts.size(), 1u);
   EXPECT_NE(posts[0].find("run out of available memory"), std::string::npos);
}

// The track cache of a host drive: filled at connect, read from, kept in step
// with writes, and dropped when the medium may have changed behind it.
TEST_F(FloppyLinuxTest, TrackCacheServesReadsAndFollowsWrites)
{
   fc_->drives[0].trackCacheEnabled = TRUE;
   FloppyDrive *d = ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE);
   EXPECT_EQ(fake.reads, 1);
   EXPECT_EQ(d->trackCacheStart, 0);
   EXPECT_EQ(d->trackCacheEnd, FLOPPY_BUFFER_SIZE);
   EXPECT_EQ(d->byteOffset, (uint32_t)FLOPPY_BUFFER_SIZE);
   auto diskAt = [](size_t off, size_t n) {
      return std::vector<uint8_t>(fake.disk.begin() + off, fake.disk.begin() + off + n);
   };
   auto dataOf = [&](size_t n) { return std::vector<uint8_t>(fc_->data, fc_->data + n); };

   ReadData(1, 1, 3, 1024);   // inside the first two cylinders
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_BUFFER_TRANSFER);
   EXPECT_EQ(dataOf(1024), diskAt(((1 * 2 + 1) * 18 + 2) * 512, 1024));
   EXPECT_EQ(fake.reads, 1);
   ReadData(2, 0, 1, 512);    // past them
   EXPECT_EQ(dataOf(512), diskAt(2 * 2 * 18 * 512, 512));
   EXPECT_EQ(fake.reads, 2);

   // A write straddling the cache's end reaches the medium and the cached half.
   std::vector<uint8_t> bytes(1024);
   for (size_t i = 0; i < bytes.size(); i++) {
      bytes[i] = (uint8_t)(0xC0 + i % 13);
   }
   WriteData(1, 1, 18, bytes);
   const size_t straddle = 71 * 512;
   EXPECT_EQ(diskAt(straddle, 1024), bytes);
   ReadData(1, 1, 18, 512);
   EXPECT_EQ(dataOf(512), diskAt(straddle, 512));
   EXPECT_EQ(fake.reads, 2);

   // A refused write empties the cache: the bytes it took are not what the medium holds.
   fake.writable = false;
   WriteData(0, 0, 1, std::vector<uint8_t>(512, 0x11));
   EXPECT_EQ(d->trackCacheStart, -1);
   fake.writable = true;
   ReadData(0, 0, 1, 512);
   EXPECT_EQ(fake.reads, 3);
   EXPECT_EQ(dataOf(512), diskAt(0, 512));

   // A raw command may write the medium: it empties the cache too.
   FloppyLib_Disconnect(fc_);
   EXPECT_EQ(d->trackCache, nullptr);
   ConnectHost();
   ASSERT_EQ(d->trackCacheStart, 0);
   PassThrough(0x4D, FD_RAW_WRITE | FD_RAW_INTR, 72);
   EXPECT_EQ(d->trackCacheStart, -1);

   // So does a new medium.
   FloppyLib_Disconnect(fc_);
   ConnectHost();
   ASSERT_EQ(d->trackCacheStart, 0);
   fake.disk = Disk(77);
   fake.generation++;
   fake.flags = FD_DISK_CHANGED;
   ReadData(0, 0, 1, 512);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_BUFFER_TRANSFER);
   EXPECT_EQ(dataOf(512), diskAt(0, 512));
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_NEW);
}

TEST_F(FloppyLinuxTest, SenseDriveStatusFollowsTheWritableFlag)
{
   ConnectHost();
   ASSERT_EQ(fc_->status, FLOPPY_STATUS_DONE) << LogText();
   fc_->cmd[1] = 0x04;
   FloppyLib_DriveStatus(fc_);
   EXPECT_EQ(fc_->result[0], 0x2C);
   fake.writable = false;
   FloppyLib_DriveStatus(fc_);
   EXPECT_EQ(fc_->result[0], 0x6C);
   EXPECT_EQ(fc_->status, FLOPPY_STATUS_NO_TRANSFER);
}

}  // namespace
