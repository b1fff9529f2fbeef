// The floppy core: geometry by size, result bytes and the I/O engine.
#include <fcntl.h>
#include <sys/ioctl.h>

#include "floppylib/floppyLinux.h"
#include "floppylib/tests/floppyTestUtil.h"

TEST(FloppyGeometry, FromSize)
{
   struct Case {
      uint32_t sectors;
      bool found;
      int32_t c, h, s;
   } cases[] = {
      {1440, true, 80, 2, 9},  {2880, true, 80, 2, 18}, {5760, true, 80, 2, 36},
      {2952, true, 82, 2, 18}, {720, true, 40, 2, 9},   {3486, true, 83, 2, 21},
      {3000, false, 0, 0, 0},  {6080, false, 0, 0, 0},  {0, false, 0, 0, 0},
   };
   for (const Case &k : cases) {
      int32_t c = 0, h = 0, s = 0;
      EXPECT_EQ(FloppyGeometryFromSize(k.sectors, &c, &h, &s), k.found) << k.sectors;
      if (k.found) {
         EXPECT_EQ(c, k.c) << k.sectors;
         EXPECT_EQ(h, k.h) << k.sectors;
         EXPECT_EQ(s, k.s) << k.sectors;
      }
   }
}

TEST(FloppyResult, DoneAdvancesPosition)
{
   struct Case {
      uint8_t code, c, h, r, eot;
      uint32_t sectors;
      uint8_t wantC, wantH, wantR;
   } cases[] = {
      {0xC6, 5, 0, 17, 18, 3, 5, 1, 2},    // multi-track: on to head 1
      {0x46, 5, 0, 17, 18, 3, 6, 0, 2},    // single track: next cylinder
      {0xC6, 5, 1, 17, 18, 3, 6, 0, 2},    // multi-track from head 1: next cylinder
      {0xC6, 5, 0, 1, 18, 37, 6, 0, 2},    // past both heads
      {0xC6, 5, 0, 1, 18, 4, 5, 0, 5},     // within the track
      {0x46, 5, 0, 1, 18, 17, 5, 0, 18},   // ends on the last sector
      {0x46, 5, 0, 3, 0, 2, 5, 0, 5},      // no last sector named: no wrap, no division
   };
   for (const Case &k : cases) {
      FloppyController fc = {};
      fc.cmd[0] = k.code;
      fc.cmd[1] = 0x06;   // head 1 select bit, drive 2
      fc.cmd[2] = k.c;
      fc.cmd[3] = k.h;
      fc.cmd[4] = k.r;
      fc.cmd[6] = k.eot;
      fc.result[1] = 0xEE;
      FloppyLib_ResultDone(&fc, k.sectors);
      const uint8_t want[9] = {0x06, 0, 0, k.wantC, k.wantH, k.wantR, 2, 27, 255};
      EXPECT_EQ(0, memcmp(fc.result, want, sizeof want))
         << "code " << (int)k.code << " r " << (int)k.r << " sectors " << k.sectors << ": C "
         << (int)fc.result[3] << " H " << (int)fc.result[4] << " R " << (int)fc.result[5];
   }
}

TEST(FloppyResult, Failures)
{
   struct Case {
      void (*fn)(FloppyController *);
      uint8_t st1, st2;
   } cases[] = {
      {FloppyLib_ResultNoAddressMark, 0x01, 0x01},
      {FloppyLib_ResultWriteProtected, 0x02, 0},
      {FloppyLib_ResultNoData, 0x04, 0},
   };
   for (const Case &k : cases) {
      FloppyController fc = {};
      fc.cmd[1] = 0x05;
      fc.cmd[2] = 7;
      fc.cmd[3] = 1;
      fc.cmd[4] = 9;
      k.fn(&fc);
      const uint8_t want[9] = {0x45, k.st1, k.st2, 7, 1, 9, 2, 27, 255};
      EXPECT_EQ(0, memcmp(fc.result, want, sizeof want)) << (int)k.st1;
   }
}

class FloppyEngineTest : public FloppyTest {
protected:
   /* Drive 0 opened on a file of the given bytes, as an image when image is set. */
   FloppyDrive *OpenDrive(const std::vector<uint8_t> &bytes, bool image = true)
   {
      std::string path = Path("disk.ryfl");
      WriteFile(path, bytes);
      FloppyDrive *d = &fc_->drives[0];
      strcpy(d->path, path.c_str());
      strcpy(d->fileType, image ? "file" : "");
      d->imageSize = bytes.size();
      d->busy = TRUE;
      EXPECT_EQ(FloppyLib_Open(d, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, AIO_OPEN,
                               FLOPPY_AIOMGR_IMAGE), 0);
      return d;
   }
   void CloseDrive(FloppyDrive *d)
   {
      FloppyLib_Close(d);
      d->busy = FALSE;
   }
};

TEST_F(FloppyEngineTest, ReadsBeyondTheImageAsZeros)
{
   std::vector<uint8_t> bytes = Pattern(1000, 3);
   FloppyDrive *d = OpenDrive(bytes);
   struct Case {
      uint32_t offset, length, imageBytes;
   } cases[] = {
      {512, 1024, 488},    // a partial last sector, through a bounce buffer
      {1024, 512, 0},      // at the end: nothing of the image, and no stale bytes
      {0, 512, 512},
   };
   for (const Case &k : cases) {
      std::vector<uint8_t> buf(k.length, 0xCC);
      d->byteOffset = k.offset;
      EXPECT_EQ(FloppyLib_ReadWrite(d, FALSE, buf.data(), k.length, NULL, NULL),
                (int32_t)k.length);
      std::vector<uint8_t> want(k.length, 0);
      memcpy(want.data(), bytes.data() + k.offset, k.imageBytes);
      EXPECT_EQ(buf, want) << k.offset;
      EXPECT_EQ(d->byteOffset, k.offset + k.length);
   }
   CloseDrive(d);
}

TEST_F(FloppyEngineTest, WriteBeyondTheEndGrowsTheImage)
{
   FloppyDrive *d = OpenDrive(std::vector<uint8_t>(1024, 0));
   std::vector<uint8_t> sector = Pattern(512, 9);
   d->byteOffset = 1024;
   EXPECT_EQ(FloppyLib_ReadWrite(d, TRUE, sector.data(), 512, NULL, NULL), 512);
   EXPECT_EQ(d->imageSize, 1536u);
   EXPECT_EQ(d->byteOffset, 1536u);
   CloseDrive(d);
   std::vector<uint8_t> file = ReadFile(Path("disk.ryfl"));
   ASSERT_EQ(file.size(), 1536u);
   EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 1024));
   EXPECT_NE(LogText().find("Growing floppy '" + Path("disk.ryfl") +
                            "' by 512 bytes to 1536 bytes."),
             std::string::npos);
}

TEST_F(FloppyEngineTest, CompletionReceivesTheResult)
{
   std::vector<uint8_t> bytes = Pattern(4096, 1);
   FloppyDrive *d = OpenDrive(bytes);
   struct Seen {
      int calls = 0;
      int32_t result = 0;
      static void Cb(void *data, int32_t result)
      {
         Seen *s = static_cast<Seen *>(data);
         s->calls++;
         s->result = result;
      }
   } seen;
   std::vector<uint8_t> buf(1024);
   d->byteOffset = 2048;
   FloppyLib_ReadWrite(d, FALSE, buf.data(), 1024, Seen::Cb, &seen);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.result, 1024);
   EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 2048));

   d->cancelled = TRUE;
   EXPECT_EQ(FloppyLib_ReadWrite(d, FALSE, buf.data(), 1024, Seen::Cb, &seen),
             FLOPPY_RESULT_CANCELLED);
   EXPECT_EQ(seen.calls, 2);
   EXPECT_EQ(seen.result, FLOPPY_RESULT_CANCELLED);
   EXPECT_NE(LogText().find("drive " + Path("disk.ryfl") + ": read cancelled."), std::string::npos);
   d->cancelled = FALSE;
   CloseDrive(d);
}

TEST_F(FloppyEngineTest, FailuresMapToLibraryResults)
{
   struct Case {
      AIOMgrError err;
      int answer;
      bool image;
      int32_t result;
      int32_t errorNum;
      bool asked;
      const char *logged;
   } cases[] = {
      {0x502, 0, true, FLOPPY_RESULT_ERROR, 5, true, "read: syserror "},
      {0x502, 1, true, FLOPPY_RESULT_DISCONNECT, 5, true, "read: syserror "},
      {0x502, 0, false, FLOPPY_RESULT_ERROR, 5, false, "read: syserror "},
      {0x93, 0, true, FLOPPY_RESULT_ERROR, 9, true, "read: FileIO error 9."},
      {0x13, 0, true, FLOPPY_RESULT_CANCELLED, -1, false, "read: FileIO cancelled error."},
      {0x53, 0, true, 0, -1, false, "read: FileIO EOF error."},
      {0x7, 0, true, 0, -1, false, "read: EOF Error"},
      {0x4, 0, true, FLOPPY_RESULT_ERROR, -1, true, "read: unknown AIO Mgr. (4)"},
      {0x6, 0, true, FLOPPY_RESULT_ERROR, -1, true, "read: unknown aioMgrError 6, type 6."},
   };
   for (const Case &k : cases) {
      FloppyDrive *d = OpenDrive(Pattern(2048, 4), k.image);
      floppyFaults.queueError = k.err;
      answer = k.answer;
      questions.clear();
      d->errorNum = -1;
      std::vector<uint8_t> buf(512, 0xCC);
      d->byteOffset = 512;
      EXPECT_EQ(FloppyLib_ReadWrite(d, FALSE, buf.data(), 512, NULL, NULL), k.result) << k.err;
      EXPECT_EQ(d->errorNum, k.errorNum) << k.err;
      EXPECT_EQ(d->byteOffset, 512u) << k.err;
      ASSERT_EQ(questions.size(), k.asked ? 1u : 0u) << k.err;
      if (k.asked) {
         EXPECT_NE(questions[0].find("Operation on floppy image file " + Path("disk.ryfl") +
                                     " has failed."), std::string::npos);
         EXPECT_NE(questions[0].find("Select Disconnect to disconnect"), std::string::npos);
      }
      EXPECT_NE(LogText().find(std::string("FLOPPYLIB-LIB  : ") + k.logged), std::string::npos)
         << k.err;
      floppyFaults.queueError = 0;
      CloseDrive(d);
   }
}

TEST_F(FloppyEngineTest, OpenFailureIsLoggedAndIoctlsReachTheDevice)
{
   FloppyDrive *d = &fc_->drives[1];
   strcpy(d->path, Path("absent.ryfl").c_str());
   d->busy = TRUE;
   EXPECT_EQ(FloppyLib_Open(d, FILEIO_OPEN_ACCESS_READ, AIO_OPEN, FLOPPY_AIOMGR_IMAGE),
             FLOPPY_RESULT_ERROR);
   EXPECT_EQ(d->aioHandle, nullptr);
   EXPECT_EQ(d->errorNum, (int32_t)FILEIO_FILE_NOT_FOUND);
   EXPECT_NE(LogText().find("FLOPPYLIB-LIB  : Open r for " + Path("absent.ryfl") + " failed: "),
             std::string::npos);
   d->busy = FALSE;

   d = OpenDrive(Pattern(512, 1), false);
   int avail = -1;
   EXPECT_EQ(FloppyLib_Ioctl(d, FIONREAD, &avail, FALSE, NULL, NULL), 0);
   EXPECT_EQ(avail, 512);
   EXPECT_EQ(FloppyLib_Ioctl(d, TIOCGWINSZ, &avail, TRUE, NULL, NULL), FLOPPY_RESULT_ERROR);
   EXPECT_EQ(d->errorNum, ENOTTY);
   EXPECT_EQ(FloppyLib_Sync(d), 0);
   CloseDrive(d);
}

TEST_F(FloppyTest, HostDriveConnectRefusesWhatIsNoFloppyDevice)
{
   FloppyDrive *d = &fc_->drives[0];
   strcpy(d->fileType, "device");
   strcpy(d->path, Path("fd0").c_str());
   FloppyLinux_Connect(fc_);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DEVICE_INVALID);
   EXPECT_EQ(d->aioHandle, nullptr);
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_NONE);
   EXPECT_NE(LogText().find("FLOPPYLIB-LINUX: Cannot validate floppy device"), std::string::npos);

   WriteFile(Path("fd0"), Pattern(512, 1));
   FloppyLinux_Connect(fc_);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DEVICE_INVALID);
   EXPECT_EQ(d->aioHandle, nullptr);
   EXPECT_FALSE(d->busy);
   EXPECT_NE(LogText().find("is not a block device"), std::string::npos);
}
