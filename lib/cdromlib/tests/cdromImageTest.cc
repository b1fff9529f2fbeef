// The image back end: real ISO images, TOC, READ CD, sub-channel, read errors.
#include <errno.h>
#include <stdio.h>

#include "cdromTestUtil.h"

namespace {

using CdromImage = CdromTest;

// Runs a command and returns what it printed. A command that can't be started gives an empty
// string, and the exit status is dropped, so callers judge by the output. The text goes to the
// shell as it is, so callers do their own quoting.
std::string
Shell(const std::string &cmd)
{
   std::string out;
   FILE *f = popen(cmd.c_str(), "r");
   if (f == NULL) {
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
   }
   pclose(f);
   return out;
}

// The shell prints something for a command it can find and nothing otherwise. The name is put in
// unquoted and must be a single plain word.
bool
HaveTool(const char *tool)
{
   return Shell(std::string("command -v ") + tool + " 2>/dev/null").size() > 0;
}

// Reads four bytes, high byte first: 00 00 03 E8 gives 1000. There is no bounds check, so at + 4
// must not exceed the size. The casts keep a high byte of 0x80 or more from being shifted into the
// sign bit of an int.
uint32_t
Be32(const std::vector<uint8_t> &d, size_t at)
{
   return (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 | d[at + 3];
}

// Compares the library's answers with what isoinfo says about the same image, so the expected size
// comes from an independent tool.
TEST_F(CdromImage, IsoFromGenisoimage)
{
   if (!HaveTool("genisoimage") || !HaveTool("isoinfo")) {
      GTEST_SKIP() << "genisoimage and isoinfo (package genisoimage) are needed";
   }
   std::string src = Path("src");
   std::string iso = Path("disc.ryx");
   // The steps are joined with &&, so a result of 0 means that all three worked.
   ASSERT_EQ(system(("mkdir -p '" + src + "' && head -c 300000 /dev/urandom > '" + src +
                     "/data.bin' && genisoimage -quiet -V QARSENTEST -o '" + iso + "' '" + src +
                     "'")
                       .c_str()),
             0);
   std::string info = Shell("isoinfo -d -i '" + iso + "'");
   size_t at = info.find("Volume size is: ");
   ASSERT_NE(at, std::string::npos) << info;
   // 16 is the length of "Volume size is: ", so parsing starts at the number.
   uint32_t volumeBlocks = (uint32_t)strtoul(info.c_str() + at + 16, NULL, 10);
   // Block 16 is read below, so the volume has to reach past it.
   ASSERT_GT(volumeBlocks, 16u);

   OpenImage(iso);
   CdromRun cap = Run({ 0x25 }, 8);
   ASSERT_EQ(cap.status, CDROM_STATUS_OK);
   EXPECT_EQ(cap.sense.length, 8);
   // The capacity command gives the address of the last block, not the number of blocks.
   EXPECT_EQ(Be32(cap.data, 0), volumeBlocks - 1);
   EXPECT_EQ(Be32(cap.data, 4), 2048u);

   CdromRun pvd = Run({ 0x28, 0, 0, 0, 0, 16, 0, 0, 1 }, 2048);
   ASSERT_EQ(pvd.status, CDROM_STATUS_OK);
   // The literal is split because the hex escape would otherwise take in the C, D and digits that
   // follow it.
   EXPECT_EQ(std::string((char *)pvd.data.data(), 6), std::string("\x01" "CD001"));
   // The volume name starts at byte 40 of the descriptor. Comparing 10 characters leaves out the
   // padding after it.
   EXPECT_EQ(std::string((char *)&pvd.data[40], 10), "QARSENTEST");

   CdromRun toc = Run({ 0x43, 0, 0, 0, 0, 0, 0, 0, 20 }, 20);
   ASSERT_EQ(toc.sense.length, 20);
   EXPECT_EQ(Be32(toc.data, 16), volumeBlocks);   // lead-out

   EXPECT_EQ(Run({ 0x00 }, 0).status, CDROM_STATUS_OK);
   EXPECT_TRUE(Run({ 0x28, 0, 0, 0, 0, 16, 0, 0, 1 }, 2048).Sense(0, 0));
}

TEST_F(CdromImage, TableOfContents)
{
   // With 1000 blocks the lead-out is at 0x3E8. In MSF that is 1000 + 150 = 1150 frames, or
   // 0:15:25, the 0x0F, 0x19 in the answers below.
   OpenImage(MakeImage("a.ryx", 1000 * 2048));
   const std::vector<uint8_t> header = { 0x00, 0x12, 0x01, 0x01 };
   // The first two bytes of an answer count what follows them: 0x12 is 2 + 2 entries of 8 bytes,
   // and 0x2E is 2 + 4 entries of 11. They keep the full count when the answer is cut short.
   struct Case {
      const char *what;
      std::initializer_list<uint8_t> packet;
      std::vector<uint8_t> want;
   } cases[] = {
      { "format 0, blocks", { 0x43, 0, 0, 0, 0, 0, 0, 0x00, 0xFF },
        { 0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0, 0, 0, 0, 0x00, 0x14, 0xAA, 0x00,
          0x00, 0x00, 0x03, 0xE8 } },
      { "format 0, MSF, starting track ignored", { 0x43, 0x02, 0, 0, 0, 0, 3, 0x00, 0xFF },
        { 0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0, 0, 2, 0, 0x00, 0x14, 0xAA, 0x00,
          0x00, 0x00, 0x0F, 0x19 } },
      { "format 1", { 0x43, 0, 1, 0, 0, 0, 0, 0x00, 0xFF },
        { 0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0, 0, 0, 0 } },
      { "format 1 by byte 9", { 0x43, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x40 },
        { 0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0, 0, 0, 0 } },
      { "format 2", { 0x43, 0x02, 2, 0, 0, 0, 0, 0x00, 0xFF },
        { 0x00, 0x2E, 0x01, 0x01,
          0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
          0x01, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 0x01, 0x00, 0x00,
          0x01, 0x14, 0x00, 0xA2, 0, 0, 0, 0, 0x00, 0x0F, 0x19,
          0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x00 } },
      { "cut to the allocation length", { 0x43, 0, 0, 0, 0, 0, 0, 0x00, 6 },
        { 0x00, 0x12, 0x01, 0x01, 0x00, 0x14 } },
   };
   for (const Case &c : cases) {
      CdromRun r = Run(c.packet, 100);
      EXPECT_TRUE(r.Sense(0, 0)) << c.what;
      EXPECT_EQ(r.Answer(), c.want) << c.what;
   }
   EXPECT_TRUE(Run({ 0x43, 0, 3, 0, 0, 0, 0, 0, 0xFF }, 100).Sense(5, 0x24));

   // Without a size there is no TOC and no capacity.
   FaultAio().sizeError = AIOMgr_MakeErrorErrno(EIO);
   EXPECT_TRUE(Run({ 0x43, 0, 0, 0, 0, 0, 0, 0, 0xFF }, 100).Sense(2, 0x53));
   EXPECT_TRUE(Run({ 0x43, 0, 2, 0, 0, 0, 0, 0, 0xFF }, 100).Sense(2, 0x53));
   // Format 1 has no lead-out entry, so it still answers in full, 4 + 8 bytes, when the size can't
   // be read.
   EXPECT_EQ(Run({ 0x43, 0, 1, 0, 0, 0, 0, 0, 0xFF }, 100).sense.length, 12);
   CdromRun cap = Run({ 0x25 }, 8);
   EXPECT_TRUE(cap.Sense(2, 0x06));
   EXPECT_EQ(cap.sense.length, 0);
}

// A partial block counts as a whole one: 2049 bytes make two blocks, so the last is 1, and a
// single byte makes one block, number 0.
TEST_F(CdromImage, CapacityRoundsUpToWholeBlocks)
{
   struct Case {
      size_t bytes;
      uint32_t lastBlock;
   } cases[] = { { 1000 * 2048, 999 }, { 2049, 1 }, { 2048, 0 }, { 1, 0 } };
   for (const Case &c : cases) {
      OpenImage(MakeImage("c.ryx", c.bytes));
      CdromRun r = Run({ 0x25 }, 2048);
      EXPECT_EQ(Be32(r.data, 0), c.lastBlock) << c.bytes;
      EXPECT_EQ(Be32(r.data, 4), 2048u);
      // The next case makes its image under the same name, so this device is closed first.
      CDROM_Close(&dev_, 1);
   }
}

TEST_F(CdromImage, ReadCDRules)
{
   OpenImage(MakeImage("a.ryx", 20 * 2048));
   // The MSF cases convert by taking off 150 frames: 00:02:09 is 159 - 150 = block 9, and 00:00:00
   // falls at -150, before the disc. A request the image can't serve in that form gets 5/0x24 with
   // an OK status, while an address outside its 20 blocks gets 5/0x20 with a check condition.
   struct Case {
      const char *what;
      std::initializer_list<uint8_t> packet;
      uint32_t bufSize;
      uint8_t key, asc;
      CDROMStatus status;
      int block;   // block read into the buffer, -1 none
   } cases[] = {
      { "user data", { 0xBE, 0x00, 0, 0, 0, 5, 0, 0, 1, 0x10 }, 2048, 0, 0, CDROM_STATUS_OK, 5 },
      { "mode 1, all headers", { 0xBE, 0x08, 0, 0, 0, 6, 0, 0, 1, 0xF8 }, 4096, 0, 0,
        CDROM_STATUS_OK, 6 },
      { "many blocks read one", { 0xBE, 0x00, 0, 0, 0, 2, 0, 0, 9, 0x10 }, 2048, 0, 0,
        CDROM_STATUS_OK, 2 },
      { "MSF 00:02:09", { 0xB9, 0x00, 0, 0, 2, 9, 0, 2, 10, 0x10 }, 2048, 0, 0,
        CDROM_STATUS_OK, 9 },
      { "mode 1, user data only", { 0xBE, 0x08, 0, 0, 0, 5, 0, 0, 1, 0x10 }, 2048, 5, 0x24,
        CDROM_STATUS_OK, -1 },
      { "audio", { 0xBE, 0x04, 0, 0, 0, 5, 0, 0, 1, 0xF8 }, 2352, 5, 0x24, CDROM_STATUS_OK,
        -1 },
      { "type 0, raw flags", { 0xBE, 0x00, 0, 0, 0, 5, 0, 0, 1, 0xF8 }, 2352, 5, 0x24,
        CDROM_STATUS_OK, -1 },
      { "small buffer", { 0xBE, 0x00, 0, 0, 0, 5, 0, 0, 1, 0x10 }, 2047, 5, 0x24,
        CDROM_STATUS_OK, -1 },
      { "length 0", { 0xBE, 0x00, 0, 0, 0, 5, 0, 0, 0, 0x10 }, 2048, 0, 0, CDROM_STATUS_OK, -1 },
      { "MSF end before start", { 0xB9, 0x00, 0, 0, 2, 9, 0, 2, 8, 0x10 }, 2048, 5, 0x24,
        CDROM_STATUS_OK, -1 },
      { "past the end", { 0xBE, 0x00, 0, 0, 0, 20, 0, 0, 1, 0x10 }, 2048, 5, 0x20,
        CDROM_STATUS_CHECK_CONDITION, -1 },
      { "before the disc", { 0xB9, 0x00, 0, 0, 0, 0, 0, 0, 1, 0x10 }, 2048, 5, 0x20,
        CDROM_STATUS_CHECK_CONDITION, -1 },
   };
   for (const Case &c : cases) {
      CdromRun r = Run(c.packet, c.bufSize);
      EXPECT_TRUE(r.Sense(c.key, c.asc)) << c.what << " " << (int)r.sense.key << "/"
                                         << (int)r.sense.asc;
      EXPECT_EQ(r.status, c.status) << c.what;
      if (c.block >= 0) {
         // One block is delivered even when the buffer is larger (4096) or the command asks for
         // more (9 blocks).
         EXPECT_EQ(r.sense.length, 2048) << c.what;
         EXPECT_EQ(r.data[0], c.block) << c.what;
         EXPECT_EQ(r.data[2047], c.block) << c.what;
      } else if (r.status == CDROM_STATUS_OK) {
         EXPECT_EQ(r.sense.length, 0) << c.what;
         // A refused or zero-length read must leave the buffer's 0xEE fill as it was.
         EXPECT_EQ(r.data, std::vector<uint8_t>(c.bufSize, 0xEE)) << c.what;
      }
   }
   // Logged for the "audio" case: byte 1 is 0x04, and its type field, two bits up, holds 1.
   EXPECT_NE(LogText().find("Image_CDROM: Received READ_CD Type: 1 Sector: 5 Length: 1 Flags "
                            "0xf8\n"),
             std::string::npos);
}

TEST_F(CdromImage, SubChannelReportsNoAudio)
{
   OpenImage(MakeImage("a.ryx", 20 * 2048));
   // The longest answer. The shorter ones are prefixes of it, cut by the allocation length, or to
   // the 4-byte header when bit 0x40 of byte 2 asks for no channel data. The MSF form is the same,
   // as the positions are zero.
   const std::vector<uint8_t> full = { 0, 0, 0, 0, 0x01, 0x16, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0 };
   struct Case {
      std::initializer_list<uint8_t> packet;
      uint32_t want;
   } cases[] = {
      { { 0x42, 0x00, 0x40, 1, 0, 0, 0, 0, 8 }, 8 },
      { { 0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 16 }, 16 },
      { { 0x42, 0x00, 0x40, 1, 0, 0, 0, 0, 4 }, 4 },
      { { 0x42, 0x00, 0x00, 1, 0, 0, 0, 0, 16 }, 4 },
   };
   for (const Case &c : cases) {
      // Set again for each case, to show that the command clears a leftover status and doesn't
      // report it.
      dev_->audioStatus = CDROM_AUDIO_PAUSED;
      CdromRun r = Run(c.packet, 64);
      EXPECT_EQ(r.status, CDROM_STATUS_OK);
      EXPECT_TRUE(r.Sense(0, 0));
      EXPECT_EQ(r.Answer(), std::vector<uint8_t>(full.begin(), full.begin() + c.want));
      EXPECT_EQ(dev_->audioStatus, 0u);
   }
   CdromRun other = Run({ 0x42, 0, 0x40, 2, 0, 0, 0, 0, 16 }, 64);
   EXPECT_TRUE(other.Sense(5, 0x24));
   EXPECT_EQ(other.status, CDROM_STATUS_OK);
}

TEST_F(CdromImage, FailedReadContinuesOrDisconnectsAsAnswered)
{
   std::string image = MakeImage("a.ryx", 20 * 2048);
   OpenImage(image);
   FaultAio().readError = AIOMgr_MakeErrorErrno(EIO);
   struct Case {
      int answer;
      uint8_t key, asc;
   } cases[] = { { 0, 5, 0x64 }, { 1, 2, 0x3A } };
   // Answer 0 continues and the guest sees a read error. Answer 1 disconnects and the guest sees
   // no medium.
   for (const Case &c : cases) {
      Msgs().answers = { c.answer };
      CdromRun r = Run({ 0x28, 0, 0, 0, 0, 1, 0, 0, 1 }, 2048);
      EXPECT_TRUE(r.Sense(c.key, c.asc)) << c.answer;
      EXPECT_EQ(r.status, CDROM_STATUS_CHECK_CONDITION);
   }
   // One question per failed read, with no repeat for the same failure.
   ASSERT_EQ(Msgs().questions.size(), 2u);
   const std::string &q = Msgs().questions[0];
   EXPECT_NE(q.find("Operation on CD-ROM image file " + image + " has failed."),
             std::string::npos);
   EXPECT_NE(q.find("Select Continue to continue"), std::string::npos) << q;
   EXPECT_NE(q.find("Select Disconnect to disconnect"), std::string::npos) << q;
   EXPECT_NE(LogText().find("Image_CDROM: readv for '" + image + "' failed: "),
             std::string::npos);

   // Reading past the end asks nothing.
   FaultAio().readError = 0;
   // Block 20 is the first one past the image's 0 to 19, so the guest gets an address error and
   // the user isn't asked.
   CdromRun eof = Run({ 0x28, 0, 0, 0, 0, 20, 0, 0, 1 }, 2048);
   EXPECT_TRUE(eof.Sense(5, 0x20));
   EXPECT_EQ(Msgs().questions.size(), 2u);
}

TEST_F(CdromImage, ImageThatCannotBeOpenedIsNoMedium)
{
   OpenImage(MakeImage("a.ryx", 20 * 2048));
   // Set after the device is connected: the file is opened by the commands that need it, so the
   // failure shows there and not in OpenImage.
   FaultAio().openError = AIOMgr_MakeErrorErrno(EACCES);
   struct Case {
      std::initializer_list<uint8_t> packet;
      CDROMStatus status;
   } cases[] = {
      { { 0x00 }, CDROM_STATUS_OK },
      { { 0x25 }, CDROM_STATUS_OK },
      { { 0x1B, 0, 0, 0, 0x01 }, CDROM_STATUS_CHECK_CONDITION },
      { { 0x28, 0, 0, 0, 0, 0, 0, 0, 1 }, CDROM_STATUS_CHECK_CONDITION },
   };
   for (const Case &c : cases) {
      CdromRun r = Run(c.packet, 2048);
      // The cast prints the opcode as a number, since a uint8_t would be streamed as a character.
      EXPECT_TRUE(r.Sense(2, 0x3A)) << (int)*c.packet.begin();
      EXPECT_EQ(r.status, c.status) << (int)*c.packet.begin();
   }
   EXPECT_NE(LogText().find("CDROM: Image_CDROM: image open for '" + Path("a.ryx") +
                            "' failed: "),
             std::string::npos);

   FaultAio().openError = 0;
   // The same device recovers by itself: the next command tries the open again, with no new
   // connect.
   EXPECT_TRUE(Run({ 0x00 }, 0).Sense(0, 0));
   EXPECT_EQ(dev_->mediumOpen, TRUE);
}

}  // namespace
