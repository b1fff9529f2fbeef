// The emulation core: fixed answers, sense handling, bounds, lock, close, tracing.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "cdromTestUtil.h"

namespace {

using CdromCore = CdromTest;

/* A packet and the sense and status it must end with. */
struct SenseCase {
   const char *what;
   std::initializer_list<uint8_t> packet;
   uint8_t key, asc;
   CDROMStatus status;

   // The sense bytes are cast to int because a uint8_t would go to the stream as a character. Both
   // checks are EXPECT, so a failing case still lets the rest of its table run, and `what` tells
   // which case it was.
   void Check(const CdromRun &r) const
   {
      EXPECT_TRUE(r.Sense(key, asc)) << what << ": " << (int)r.sense.key << "/"
                                     << (int)r.sense.asc;
      EXPECT_EQ(r.status, status) << what;
   }
};

// The last byte counts what follows it, as SCSI lays down for INQUIRY: 96 bytes in all less the
// first 5 gives 91.
const std::vector<uint8_t> kInquiryHead = { 0x05, 0x80, 0x00, 0x21, 91 };

TEST_F(CdromCore, DriveWithoutMediumAnswers)
{
   // Without a medium, only READ(10) in this table ends in CHECK CONDITION. The other commands
   // that need a disc report 2/0x3A in the sense but still finish with status OK, while stop and
   // lock succeed outright.
   const SenseCase cases[] = {
      { "test unit ready", { 0x00 }, 2, 0x3A, CDROM_STATUS_OK },
      { "read capacity", { 0x25 }, 2, 0x3A, CDROM_STATUS_OK },
      { "read(10)", { 0x28, 0, 0, 0, 0, 0, 0, 0, 1 }, 2, 0x3A, CDROM_STATUS_CHECK_CONDITION },
      { "read toc", { 0x43, 0, 0, 0, 0, 0, 0, 0, 20 }, 2, 0x3A, CDROM_STATUS_OK },
      { "read cd", { 0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10 }, 2, 0x3A, CDROM_STATUS_OK },
      { "read disc information", { 0x51, 0, 0, 0, 0, 0, 0, 0, 34 }, 2, 0x3A, CDROM_STATUS_OK },
      { "start unit", { 0x1B, 0, 0, 0, 0x01 }, 2, 0x3A, CDROM_STATUS_OK },
      { "stop unit", { 0x1B, 0, 0, 0, 0x00 }, 0, 0, CDROM_STATUS_OK },
      { "prevent removal", { 0x1E, 0, 0, 0, 0x01 }, 0, 0, CDROM_STATUS_OK },
   };
   for (const SenseCase &c : cases) {
      CdromRun r = RunNoDevice(c.packet, 4096);
      c.Check(r);
      // The area has room for 4096 bytes, so a length of 0 shows that nothing was answered, not
      // that the answer was cut.
      EXPECT_EQ(r.sense.length, 0) << c.what;
   }

   // Fixed answers need no medium.
   CdromRun inq = RunNoDevice({ 0x12, 0, 0, 0, 96 }, 96);
   EXPECT_EQ(inq.sense.length, 96);
   EXPECT_EQ(std::vector<uint8_t>(inq.data.begin(), inq.data.begin() + 5), kInquiryHead);
   // The 28 characters are three fixed-width fields with no terminators between them: 8 for the
   // vendor, 16 for the product and 4 for the revision.
   EXPECT_EQ(std::string((char *)&inq.data[8], 28), "NECQarseQarsen IDE CDR001.00");

   CdromRun cfg = RunNoDevice({ 0x46, 0, 0, 0, 0, 0, 0, 0, 40 }, 40);
   ASSERT_EQ(cfg.sense.length, 40);
   // The length field leaves out its own four bytes, so a 40-byte answer holds 36 here.
   EXPECT_EQ(cfg.data[3], 36);
   EXPECT_EQ(cfg.data[7], 0x00);    // no current profile
   EXPECT_EQ(cfg.data[14], 0x00);   // profile not current

   CdromRun ms = RunNoDevice({ 0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28 }, 28);
   // An 8-byte header and a 20-byte page make up the 28 bytes.
   EXPECT_EQ(ms.sense.length, 28);
   EXPECT_EQ(ms.data[2], 0x70);     // door closed, no disc
}

TEST_F(CdromCore, RequestSenseReturnsAndClearsTheCallersSense)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   // Bytes 2 to 5 hold the block address, here 0x1000 or 4096, while the image has only blocks 0
   // to 9.
   CdromRun failed = Run({ 0x28, 0, 0, 0, 0x10, 0, 0, 0, 1 }, 2048);   // past the end
   ASSERT_TRUE(failed.Sense(5, 0x20));

   struct Case {
      uint8_t alloc;
      uint32_t bufSize;
      uint32_t want;
   } cases[] = { { 18, 256, 18 }, { 255, 256, 255 }, { 255, 10, 10 }, { 0, 256, 0 },
                 { 18, 0, 0 } };
   for (const Case &c : cases) {
      // Each case passes in the failed read's sense again, because the command clears the sense it
      // was given once it has turned it into data.
      CdromRun r = Run({ 0x03, 0, 0, 0, c.alloc }, c.bufSize, failed.sense);
      EXPECT_EQ(r.status, CDROM_STATUS_OK);
      // The answer is as long as the smaller of allocation and buffer. Unlike INQUIRY it has no
      // shorter limit of its own here: an allocation of 255 with 256 bytes of room yields all 255.
      EXPECT_EQ(r.sense.length, c.want);
      EXPECT_EQ(r.length, c.want);
      EXPECT_TRUE(r.Sense(0, 0));
      EXPECT_FALSE(r.activity);
      // Byte 13 is the last one read below, so the 10-byte and empty answers have to be left out.
      if (c.want >= 14) {
         EXPECT_EQ(r.data[0], 0xF0);
         EXPECT_EQ(r.data[2], 5);
         // This byte counts the sense bytes after the first 8, so the standard 18-byte form gives
         // 10.
         EXPECT_EQ(r.data[7], 10);
         EXPECT_EQ(r.data[12], 0x20);
         EXPECT_EQ(r.data[13], 0);
      }
   }
}

TEST_F(CdromCore, InquiryLengthIsCutToAllocationAndBuffer)
{
   // The expected length is the smallest of the allocation, the buffer and the full 96 bytes. For
   // example, 255 allowed with room for 300 gives 96, and 255 allowed with room for 20 gives 20.
   struct Case {
      uint8_t alloc;
      uint32_t bufSize;
      uint32_t want;
   } cases[] = { { 36, 96, 36 }, { 255, 96, 96 }, { 255, 300, 96 }, { 255, 20, 20 },
                 { 255, 0, 0 } };
   for (const Case &c : cases) {
      CdromRun r = RunNoDevice({ 0x12, 0, 0, 0, c.alloc }, c.bufSize);
      EXPECT_EQ(r.sense.length, c.want) << (int)c.alloc << "/" << c.bufSize;
      EXPECT_EQ(r.length, c.want);
      if (c.bufSize > c.want) {
         // The buffer starts out filled with 0xEE, so an intact byte just behind the answer shows
         // that the reported length covers everything written.
         EXPECT_EQ(r.data[c.want], 0xEE);
      }
   }
   // A zero-sized but real data area gets nothing written (ASan watches).
   uint8_t packet[12] = { 0x12, 0, 0, 0, 96 };
   // This differs from passing NULL: malloc(0) can return a real pointer with no usable bytes
   // behind it, so a single written byte would be an overrun.
   uint8_t *area = (uint8_t *)malloc(0);
   CdromRun r;
   r.length = 0;
   // `r.length` works both ways: it carries the size of the area in and the number of bytes
   // transferred out.
   CDROM_ProcessCommand(NULL, packet, &r.sense, area, &r.length, CDROM_DIR_IN, NULL,
                        CdromRun::Done, &r);
   free(area);
   EXPECT_EQ(r.calls, 1);
   EXPECT_EQ(r.length, 0u);
}

TEST_F(CdromCore, ModeSensePages)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   // The low six bits of the page byte choose the page and the top two choose which values are
   // wanted: 0x40 for changeable, 0x80 for default, 0xC0 for saved. The total is the 8-byte header
   // plus the page, so page 0x2A gives 8 + 2 + 18 = 28. An all-zero body in the changeable case
   // means that no field can be set.
   struct Case {
      uint8_t pageByte;
      uint32_t total;
      std::vector<uint8_t> page;   // bytes after the 8-byte header
   } cases[] = {
      { 0x01, 16, { 0x01, 6, 0x00, 0x01, 0, 0, 0, 0 } },
      { 0x0E, 24, { 0x0E, 14, 0x04, 0, 0, 0, 0x00, 0x4B, 0x01, 0xFF, 0x02, 0xFF, 0x04, 0x00,
                    0x08, 0x00 } },
      { 0x2A, 28, { 0x2A, 18, 0x00, 0x00, 0x71, 0x43, 0x29, 0x00, 0x00, 0xB0, 0x00, 0x02, 0x00,
                    0x20, 0x00, 0xB0, 0, 0, 0, 0 } },
      { 0x80 | 0x2A, 28, { 0x2A, 18, 0x00, 0x00, 0x71, 0x43, 0x29, 0x00, 0x00, 0xB0, 0x00,
                           0x02, 0x00, 0x20, 0x00, 0xB0, 0, 0, 0, 0 } },   // defaults
      { 0x40 | 0x0E, 24, { 0x0E, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },   // changeable
   };
   for (const Case &c : cases) {
      // MODE SENSE(10) and (6) give the same answer.
      for (bool ten : { true, false }) {
         CdromRun r = ten ? Run({ 0x5A, 0, c.pageByte, 0, 0, 0, 0, 0, 255 }, 300)
                          : Run({ 0x1A, 0, c.pageByte, 0, 255 }, 300);
         ASSERT_EQ(r.sense.length, c.total) << std::hex << (int)c.pageByte;
         EXPECT_TRUE(r.Sense(0, 0));
         // The length field does not count its own two bytes, so a 28-byte answer holds 26.
         EXPECT_EQ(r.data[1], c.total - 2);
         EXPECT_EQ(r.data[2], 1);   // data CD
         EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 8, r.data.begin() + c.total), c.page)
            << std::hex << (int)c.pageByte;
      }
   }

   Run({ 0x1E, 0, 0, 0, 1 }, 0);   // lock
   CdromRun locked = Run({ 0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 255 }, 28);
   // Byte 6 of the page carries the lock state in bit 1, which turns the 0x29 of the unlocked
   // drive into 0x2B.
   EXPECT_EQ(locked.data[8 + 6], 0x2B);
   Run({ 0x1E, 0, 0, 0, 0 }, 0);

   // The two cuts are tested apart: here the allocation of 10 is the limit, and on the next line
   // it is the 12-byte area.
   EXPECT_EQ(Run({ 0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 10 }, 28).sense.length, 10);
   EXPECT_EQ(Run({ 0x1A, 0, 0x2A, 0, 255 }, 12).sense.length, 12);
   // Asking for all pages at once is refused as a bad field, whereas asking for saved values of a
   // known page gets its own code, 0x39.
   EXPECT_TRUE(Run({ 0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255 }, 300).Sense(5, 0x24));
   EXPECT_TRUE(Run({ 0x5A, 0, 0xC0 | 0x2A, 0, 0, 0, 0, 0, 255 }, 300).Sense(5, 0x39));
   EXPECT_NE(LogText().find("CDROM: Mode Sense for Unsupported Page 0x3F\n"), std::string::npos);
}

// Every answer stays inside the data area the caller gave (ASan watches).
TEST_F(CdromCore, AnswersNeverPassTheDataArea)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   // For most entries the expected length is the smallest of the full answer, the allocation and
   // the area: disc information is 34 bytes, so 100 allowed into 100 still gives 34. The last two
   // entries differ: READ CAPACITY reports 8 whatever the area, and READ CD refuses an area
   // smaller than its 2048-byte block instead of cutting the data.
   struct Case {
      const char *what;
      std::initializer_list<uint8_t> packet;
      uint32_t bufSize;
      uint32_t want;   // transferred length
   } cases[] = {
      { "read disc information", { 0x51, 0, 0, 0, 0, 0, 0, 0x00, 100 }, 10, 10 },
      { "read disc information, large area", { 0x51, 0, 0, 0, 0, 0, 0, 0x00, 100 }, 100, 34 },
      { "read disc information, short alloc", { 0x51, 0, 0, 0, 0, 0, 0, 0x00, 4 }, 100, 4 },
      { "get configuration", { 0x46, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 8, 8 },
      { "get configuration, short alloc", { 0x46, 0, 0, 0, 0, 0, 0, 0, 12 }, 40, 12 },
      { "mode sense", { 0x5A, 0, 0x2A, 0, 0, 0, 0, 0xFF, 0xFF }, 4, 4 },
      { "read toc", { 0x43, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 6, 6 },
      { "read sub-channel", { 0x42, 0, 0x40, 1, 0, 0, 0, 0xFF, 0xFF }, 5, 5 },
      { "request sense", { 0x03, 0, 0, 0, 255 }, 5, 5 },
      { "mechanism status", { 0xBD, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 3, 3 },
      { "mechanism status, large area", { 0xBD, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 64, 8 },
      { "read capacity, 4 bytes", { 0x25 }, 4, 8 },
      { "read cd, 1000 bytes", { 0xBE, 0, 0, 0, 0, 1, 0, 0, 1, 0x10 }, 1000, 0 },
   };
   for (const Case &c : cases) {
      CdromRun r = Run(c.packet, c.bufSize);
      EXPECT_EQ(r.sense.length, c.want) << c.what;
   }
   // Although 8 bytes are reported, a 4-byte area gets none of them, so the length must not be
   // taken as proof that data arrived.
   EXPECT_EQ(Run({ 0x25 }, 4).data, std::vector<uint8_t>(4, 0xEE));
   EXPECT_TRUE(Run({ 0xBE, 0, 0, 0, 0, 1, 0, 0, 1, 0x10 }, 1000).Sense(5, 0x24));

   // A READ(10) larger than the area is refused before any byte moves.
   int readsBefore = FaultAio().reads;
   // Two blocks need 4096 bytes and the area has 4095, so a single missing byte is enough for the
   // refusal.
   CdromRun big = Run({ 0x28, 0, 0, 0, 0, 0, 0, 0, 2 }, 2 * 2048 - 1);
   EXPECT_TRUE(big.Sense(5, 0x24));
   EXPECT_EQ(big.status, CDROM_STATUS_CHECK_CONDITION);
   EXPECT_EQ(big.data, std::vector<uint8_t>(2 * 2048 - 1, 0xEE));
   // An unchanged read count shows that the size was checked before the host file was touched.
   EXPECT_EQ(FaultAio().reads, readsBefore);
   CdromRun fits = Run({ 0x28, 0, 0, 0, 0, 3, 0, 0, 2 }, 2 * 2048);
   EXPECT_EQ(fits.status, CDROM_STATUS_OK);
   // The image's blocks begin with their own number, so a read from block 3 must show 3 at the
   // start and 4 one block further on.
   EXPECT_EQ(fits.data[0], 3);
   EXPECT_EQ(fits.data[2048], 4);
   EXPECT_EQ(fits.sense.length, 0);   // READ(10) reports no transferred length

   // A missing buffer counts as an empty area.
   uint8_t packet[12] = { 0x51, 0, 0, 0, 0, 0, 0, 0, 34 };
   CdromRun r;
   // The length claims 34 bytes of room while the pointer is NULL. The pointer decides, so the
   // length must come back as 0.
   r.length = 34;
   CDROM_ProcessCommand(dev_, packet, &r.sense, NULL, &r.length, CDROM_DIR_IN, NULL,
                        CdromRun::Done, &r);
   EXPECT_EQ(r.calls, 1);
   EXPECT_EQ(r.length, 0u);
   EXPECT_EQ(r.sense.length, 0);
}

TEST_F(CdromCore, FixedAndRefusedCommands)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   // Refusals take two forms in this table: a command that is known but not accepted gives 5/0x24
   // with status OK, while one treated as unknown gives 5/0x20 with CHECK CONDITION. The speed
   // command shows that the operand can matter too: 0 passes and 0xFFFF is refused.
   const SenseCase cases[] = {
      { "mode select(6)", { 0x15 }, 5, 0x24, CDROM_STATUS_OK },
      { "mode select(10)", { 0x55 }, 5, 0x24, CDROM_STATUS_OK },
      { "seek", { 0x2B }, 0, 0, CDROM_STATUS_OK },
      { "stop play/scan", { 0x4E }, 0, 0, CDROM_STATUS_OK },
      { "read header", { 0x44 }, 5, 0x20, CDROM_STATUS_CHECK_CONDITION },
      { "read track information", { 0x52 }, 5, 0x20, CDROM_STATUS_CHECK_CONDITION },
      { "load/unload", { 0xA6 }, 5, 0x24, CDROM_STATUS_OK },
      { "set cd speed 0xFFFF", { 0xBB, 0, 0, 0, 0xFF, 0xFF }, 5, 0x24, CDROM_STATUS_OK },
      { "set cd speed 0", { 0xBB }, 0, 0, CDROM_STATUS_OK },
      { "get event status", { 0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8 }, 5, 0x20,
        CDROM_STATUS_CHECK_CONDITION },
      { "unknown", { 0xFF }, 5, 0x20, CDROM_STATUS_CHECK_CONDITION },
      { "test unit ready", { 0x00 }, 0, 0, CDROM_STATUS_OK },
   };
   for (const SenseCase &c : cases) {
      c.Check(Run(c.packet, 64));
   }
   std::string log = LogText();
   EXPECT_NE(log.find("CDROM: Unknown command 0x4A.\n"), std::string::npos);
   EXPECT_NE(log.find("CDROM: Unknown command 0xFF.\n"), std::string::npos);
   EXPECT_NE(log.find("CDROM: We are not a CD Changer.\n"), std::string::npos);
   // These refusals go to the log only; no message reaches the user.
   EXPECT_TRUE(Msgs().posts.empty());

   // Polling commands do not count as drive activity.
   EXPECT_FALSE(Run({ 0x00 }, 0).activity);
   EXPECT_FALSE(Run({ 0x4A }, 8).activity);
   EXPECT_TRUE(Run({ 0x12, 0, 0, 0, 36 }, 36).activity);
}

TEST_F(CdromCore, UnsupportedOpcodeWarnsTheUserOnce)
{
   // Neither run has a device, so the memory of having warned cannot be kept in one. The log, by
   // contrast, gets its line both times.
   for (int i = 0; i < 2; i++) {
      CdromRun r = RunNoDevice({ 0xBA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 0);
      EXPECT_TRUE(r.Sense(5, 0x24));
      EXPECT_EQ(r.status, CDROM_STATUS_OK);
   }
   ASSERT_EQ(Msgs().posts.size(), 1u);
   const std::string &text = Msgs().posts[0];
   EXPECT_NE(text.find("The command packet was: ba 01 02 03 04 05 06 07 08 09 0a 0b\n"),
             std::string::npos)
      << text;
   EXPECT_EQ(Count(LogText(), "CDROM: Command 0xBA not implemented.\n"), 2u);
}

TEST_F(CdromCore, LockHoldsAgainstEjectAndClose)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   EXPECT_EQ(Run({ 0x25 }, 8).status, CDROM_STATUS_OK);   // opens the image
   ASSERT_EQ(FaultAio().opens, 1);

   Run({ 0x1E, 0, 0, 0, 1 }, 0);
   // Byte 4 of START STOP UNIT with the value 0x02 asks for an eject. The lock turns it down with
   // 2/0x53, and the image's handle stays open.
   EXPECT_TRUE(Run({ 0x1B, 0, 0, 0, 0x02 }, 0).Sense(2, 0x53));
   EXPECT_EQ(FaultAio().closes, 0);
   for (int mode : { 0, 1 }) {
      // A copy of the pointer is passed because a close that frees the device also clears the
      // caller's pointer; a refused one must leave it as it was.
      CDROMDevice *d = dev_;
      EXPECT_EQ(CDROM_Close(&d, mode), CDROM_REFUSED);
      EXPECT_EQ(d, dev_);
   }
   EXPECT_EQ(Run({ 0x28, 0, 0, 0, 0, 2, 0, 0, 1 }, 2048).data[0], 2);   // still usable

   Run({ 0x1E, 0, 0, 0, 0 }, 0);
   EXPECT_TRUE(Run({ 0x1B, 0, 0, 0, 0x02 }, 0).Sense(0, 0));
   EXPECT_EQ(FaultAio().closes, 1);
   // The next medium command finds the image again.
   EXPECT_EQ(Run({ 0x28, 0, 0, 0, 0, 1, 0, 0, 1 }, 2048).data[0], 1);
   // The eject closed the first handle, so the read needed a second open of the same image.
   EXPECT_EQ(FaultAio().opens, 2);

   // Mode 0 releases the medium and keeps the device.
   CDROMDevice *d = dev_;
   EXPECT_EQ(CDROM_Close(&d, 0), CDROM_DONE);
   EXPECT_EQ(d, dev_);
   EXPECT_EQ(dev_->dataHandle, nullptr);

   // Mode 2 unlocks a locked drive first, then frees it.
   Run({ 0x1E, 0, 0, 0, 1 }, 0);
   EXPECT_EQ(CDROM_Close(&dev_, 2), CDROM_DONE);
   EXPECT_EQ(dev_, nullptr);
   EXPECT_EQ(FaultAio().opens, FaultAio().closes);
   // The pointer is already NULL after the previous close, so closing once more must do no harm
   // and report success.
   EXPECT_EQ(CDROM_Close(&dev_, 1), CDROM_DONE);
}

TEST_F(CdromCore, IdleRawDriveIsReleasedOnTheSecondQuietTick)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   dev_->generic = TRUE;   // raw drives cannot be connected yet; only the flag matters here
   // The exclusive pass comes first and must keep its handle through both ticks. In the second
   // pass the first tick only uses up the activity left by READ CAPACITY, and the second one finds
   // the drive quiet and releases it.
   for (Bool exclusive : { TRUE, FALSE }) {
      dev_->exclusive = exclusive;
      Run({ 0x25 }, 8);
      ASSERT_NE(dev_->dataHandle, nullptr);
      CDROM_IdleTick(dev_);
      Run({ 0x00 }, 0);   // polling is no activity
      CDROM_IdleTick(dev_);
      EXPECT_EQ(dev_->dataHandle == nullptr, !exclusive) << (int)exclusive;
   }
   Run({ 0x25 }, 8);
   CDROM_IdleTick(dev_);
   // Without this command the next tick would be the second quiet one and would close the handle.
   Run({ 0x25 }, 8);   // activity starts the count again
   CDROM_IdleTick(dev_);
   EXPECT_NE(dev_->dataHandle, nullptr);
   dev_->generic = FALSE;
}

TEST_F(CdromCore, OpenRefusesWhatCannotBeADrive)
{
   // The pointer starts as a non-null dummy, so finding NULL afterwards proves that a failed open
   // writes to it.
   CDROMDevice *d = (CDROMDevice *)0x1;
   EXPECT_EQ(CDROM_Open(dir_.c_str(), TRUE, FALSE, FALSE, FALSE, &d), CDROM_FAILED);
   EXPECT_EQ(d, nullptr);
   ASSERT_EQ(Msgs().posts.size(), 1u);
   EXPECT_NE(Msgs().posts[0].find("CDROM cannot be connected as directory."), std::string::npos);

   EXPECT_EQ(CDROM_Open(Path("none.ryx").c_str(), TRUE, FALSE, FALSE, FALSE, &d), CDROM_FAILED);
   EXPECT_NE(std::string(Msg_GetMessages()).find("does not exist"), std::string::npos);
   // The messages are emptied between attempts so that each search sees only the text of its own
   // failure.
   Msg_Reset(FALSE);

   // Root can read a file whatever its permission bits, so the open would succeed and the check
   // would mean nothing.
   if (geteuid() != 0) {
      std::string locked = MakeImage("locked.ryx", 2048);
      chmod(locked.c_str(), 0);
      EXPECT_EQ(CDROM_Open(locked.c_str(), TRUE, FALSE, FALSE, FALSE, &d), CDROM_FAILED);
      EXPECT_NE(std::string(Msg_GetMessages()).find("is not readable"), std::string::npos);
      Msg_Reset(FALSE);
   }

   // A host drive that cannot be opened fails with a log line.
   EXPECT_EQ(CDROM_Open("/dev/sr0", FALSE, FALSE, FALSE, FALSE, &d), CDROM_FAILED);
   EXPECT_EQ(CDROM_Open(NULL, TRUE, FALSE, FALSE, FALSE, &d), CDROM_FAILED);
   std::string log = LogText();
   EXPECT_NE(log.find("CDROM: Failed to connect '" + Path("none.ryx") + "'.\n"),
             std::string::npos);
   EXPECT_NE(log.find("'/dev/sr0'"), std::string::npos);

   // The three queries accept NULL and answer false, so a caller may ask before any drive is
   // connected.
   EXPECT_FALSE(CDROM_IsImage(NULL));
   EXPECT_FALSE(CDROM_IsGeneric(NULL));
   EXPECT_FALSE(CDROM_IsGenericExclusive(NULL));
   OpenImage(MakeImage("a.ryx", 2048));
   EXPECT_TRUE(CDROM_IsImage(dev_));
   EXPECT_FALSE(CDROM_IsGeneric(dev_));
}

TEST_F(CdromCore, TraceLinesNameDriveAndCommand)
{
   // This has to come before the device is opened, because the line that ties the letter to the
   // path is expected from the open itself.
   Init(TRUE, 16, 100);
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   char letter = dev_->driveLetter;
   CDROMDevice *second = nullptr;
   ASSERT_EQ(CDROM_Open(Path("a.ryx").c_str(), TRUE, FALSE, TRUE, FALSE, &second), CDROM_DONE);
   // Letters are handed out in sequence, so two drives on the same image can still be told apart
   // in the log.
   EXPECT_EQ(second->driveLetter, letter + 1);
   CDROM_Close(&second, 1);

   Run({ 0x12, 0, 0, 0, 96 }, 96);
   // INQUIRY never opened the image, so this error strikes READ CAPACITY, the drive's second
   // command, and shows up as 2/0x3A under number 00002.
   FaultAio().openError = AIOMgr_MakeErrorErrno(ENOENT);
   Run({ 0x25 }, 8);
   Init(FALSE, 0, 0);

   std::string log = LogText();
   std::string id = std::string(1, letter);
   EXPECT_NE(log.find("CDROM: CdromID '" + id + "' assigned to '" + Path("a.ryx") +
                      "', image: Y  generic: N  excl: N  rawBoot: N \n"),
             std::string::npos)
      << log;
   // The allocation of 96 appears as 60 because the packet bytes are logged in hex.
   EXPECT_NE(log.find("CDROM: " + id + "00001: cmd 12 00 00 00 60 00 00 00 00 00 size 96 r\n"),
             std::string::npos)
      << log;
   EXPECT_NE(log.find("CDROM: " + id + "00001: rin bytes 96 of 96, checksum 0x"),
             std::string::npos);
   // The 96 bytes of data are split: 64 at 16 per line fill four hex lines, and the other 32 fit
   // on one Base64 line.
   EXPECT_EQ(Count(log, "CDROM: " + id + "00001: rdh "), 4u);   // 64 bytes as hex
   EXPECT_EQ(Count(log, "CDROM: " + id + "00001: rdb "), 1u);   // 32 more as Base64
   EXPECT_NE(log.find("CDROM: " + id + "00002: key 02 ASC 3a ASCQ 00 (sense key)\n"),
             std::string::npos);
}

TEST_F(CdromCore, SplitTransferCutsAtTheByteLimit)
{
   // The limit is rounded down to whole blocks. In the READ(10) case 8292 bytes hold 4 blocks, so
   // the first packet takes 4 from 0x1FE, and the rest starts at 0x202 with 6 left, carrying into
   // the next address byte. When everything fits, as in the WRITE(10) case, the rest has a count
   // of 0.
   struct Case {
      const char *what;
      std::vector<uint8_t> packet, first, rest;
      uint32_t limit, bytes;
   } cases[] = {
      { "read(10)", { 0x28, 0, 0, 0, 0x01, 0xFE, 0, 0, 10 },
        { 0x28, 0, 0, 0, 0x01, 0xFE, 0, 0, 4 }, { 0x28, 0, 0, 0, 0x02, 0x02, 0, 0, 6 },
        4 * 2048 + 100, 4 * 2048 },
      { "write(10) under the limit", { 0x2A, 0, 0, 0, 0, 8, 0, 0, 2 },
        { 0x2A, 0, 0, 0, 0, 8, 0, 0, 2 }, { 0x2A, 0, 0, 0, 0, 10, 0, 0, 0 }, 64 * 2048,
        2 * 2048 },
      { "read(12)", { 0xA8, 0, 0, 0, 0, 0, 0, 0, 1, 0 }, { 0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 0x80 },
        { 0xA8, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80 }, 128 * 2048, 128 * 2048 },
      { "read(6)", { 0x08, 0x3F, 0xFF, 0xFE, 5 }, { 0x08, 0x3F, 0xFF, 0xFE, 3 },
        { 0x08, 0x20, 0x00, 0x01, 2 }, 3 * 2048, 3 * 2048 },
   };
   for (Case &c : cases) {
      // All three packets are padded with zeros to 12 bytes, the size handed to the split and
      // compared afterwards.
      c.packet.resize(12);
      c.first.resize(12);
      c.rest.resize(12);
      uint8_t first[12] = { 0 };
      uint32_t bytes = 0;
      // The packet is rewritten in place to hold the remainder. In READ(6) the address has only 21
      // bits: 0x1FFFFE plus 3 wraps to 1, and the upper bits of byte 1 (0x20) are kept.
      ASSERT_TRUE(CDROM_SplitTransfer(c.limit, c.packet.data(), first, &bytes)) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(first, first + 12), c.first) << c.what;
      EXPECT_EQ(c.packet, c.rest) << c.what;
      EXPECT_EQ(bytes, c.bytes) << c.what;
   }
   uint8_t other[12] = { 0x12 }, first[12];
   uint32_t bytes = 7;
   // INQUIRY moves no blocks, so the split declines it and leaves the byte count at the 7 it
   // started with.
   EXPECT_FALSE(CDROM_SplitTransfer(4096, other, first, &bytes));
   EXPECT_EQ(bytes, 7u);
}

TEST_F(CdromCore, PlayingAudioIsStoppedBeforeAHeadMove)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   Run({ 0x45, 0, 0, 0, 0, 0, 0, 0, 10 }, 0);
   EXPECT_EQ(dev_->audioStatus, (uint32_t)CDROM_AUDIO_PLAYING);
   // Bit 0 of byte 8 chooses the action: 0 pauses and 1 resumes.
   Run({ 0x4B, 0, 0, 0, 0, 0, 0, 0, 0 }, 0);
   EXPECT_EQ(dev_->audioStatus, (uint32_t)CDROM_AUDIO_PAUSED);
   Run({ 0x4B, 0, 0, 0, 0, 0, 0, 0, 1 }, 0);
   EXPECT_EQ(dev_->audioStatus, (uint32_t)CDROM_AUDIO_PLAYING);
   CdromRun inq = Run({ 0x12, 0, 0, 0, 36 }, 36);   // moves no head
   EXPECT_EQ(dev_->audioStatus, (uint32_t)CDROM_AUDIO_PLAYING);

   // READ CD moves the head, so playing has to end first. An image cannot carry out the stop,
   // which costs one log line, but the read goes ahead and still delivers block 7.
   CdromRun r = Run({ 0xBE, 0, 0, 0, 0, 7, 0, 0, 1, 0x10 }, 2048);
   EXPECT_EQ(dev_->audioStatus, (uint32_t)CDROM_AUDIO_NO_STATUS);
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   EXPECT_EQ(r.sense.length, 2048);
   EXPECT_EQ(r.data[0], 7);
   EXPECT_EQ(Count(LogText(), "Image_CDROM: Unable to issue STOP command.\n"), 1u);
}

TEST_F(CdromCore, CommandsInFlightCompleteIndependently)
{
   OpenImage(MakeImage("a.ryx", 10 * 2048));
   // The image is opened while completions are still immediate, so the two reads below are all
   // that is waiting when the flush counts them.
   Run({ 0x25 }, 8);
   FaultAio().defer = true;
   uint8_t p1[12] = { 0x28, 0, 0, 0, 0, 4, 0, 0, 1 };
   uint8_t p2[12] = { 0x28, 0, 0, 0, 0, 9, 0, 0, 1 };
   std::vector<uint8_t> b1(2048), b2(2048);
   CdromRun r1, r2;
   r1.length = r2.length = 2048;
   CDROM_ProcessCommand(dev_, p1, &r1.sense, b1.data(), &r1.length, CDROM_DIR_IN, NULL,
                        CdromRun::Done, &r1);
   CDROM_ProcessCommand(dev_, p2, &r2.sense, b2.data(), &r2.length, CDROM_DIR_IN, NULL,
                        CdromRun::Done, &r2);
   // Neither callback may run before the flush, which shows that both reads really were pending at
   // the same time.
   EXPECT_EQ(r1.calls + r2.calls, 0);
   EXPECT_EQ(FaultAio_Flush(), 2);
   EXPECT_EQ(r1.calls, 1);
   EXPECT_EQ(r2.calls, 1);
   // Each command keeps its own buffer and result, so blocks 4 and 9 must not be swapped or mixed.
   EXPECT_EQ(b1[0], 4);
   EXPECT_EQ(b2[0], 9);

   // Closing a locked drive waits for reads still in flight.
   Run({ 0x1E, 0, 0, 0, 1 }, 0);
   CdromRun r3;
   r3.length = 2048;
   CDROM_ProcessCommand(dev_, p2, &r3.sense, b1.data(), &r3.length, CDROM_DIR_IN, NULL,
                        CdromRun::Done, &r3);
   EXPECT_EQ(r3.calls, 0);
   // The test does not flush here, so the close itself has to see the read through. `r3` and the
   // buffer belong to the caller, and the callback must have used them before the close returns.
   EXPECT_EQ(CDROM_Close(&dev_, 2), CDROM_DONE);
   EXPECT_EQ(r3.calls, 1);
   // The pending read is completed normally, not cancelled, so its status is OK.
   EXPECT_EQ(r3.status, CDROM_STATUS_OK);
}

}  // namespace
