// The image back end on images made by the FAT tools and by hand.
#include "file/file.h"
#include "floppylib/tests/bootSectorFuzzBody.h"
#include "floppylib/tests/floppyTestUtil.h"
#include "../../../tests/peers/seedMutation.h"

// Runs the floppy image back end through a FloppyController and checks the status word, the result
// bytes, the drive's fields, the log and the bytes left in the image file. A test makes an image
// in its scratch directory, connects it, fills in a command and calls the matching FloppyLib entry
// point. The controller fc_ carries the state from one command to the next, so the order of calls
// within a test matters. Transfer and open errors come from the shared floppyFaults, and the
// answer to a question comes from the answer member. Images are compared with independent tools or
// with patterns computed in the test, not with what the library itself reports.
class FloppyImageTest : public FloppyTest {
protected:
   void NeedTools()
   {
      for (const char *tool : {"mkfs.fat", "mformat", "mcopy", "mtype"}) {
         if (!HaveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed (dosfstools, mtools)";
         }
      }
   }
   /* A 1.44 MB FAT floppy holding the text as FILE.TXT. */
   std::string FatImage(const std::string &text)
   {
      // mkfs.fat takes the size in 1024-byte blocks, so 1440 gives 1474560 bytes, or 2880 sectors
      // of 512.
      std::string image = Path("fat.ryfl");
      std::string src = Path("file.txt");
      WriteFile(src, std::vector<uint8_t>(text.begin(), text.end()));
      EXPECT_TRUE(RunTool("mkfs.fat -C '" + image + "' 1440"));
      EXPECT_TRUE(RunTool("mcopy -i '" + image + "' '" + src + "' ::FILE.TXT"));
      return image;
   }
   std::string MType(const std::string &image)
   {
      // Reads FILE.TXT through mtools rather than through the library, so a mistake shared by the
      // library's read and write paths cannot hide. It needs a shell for the redirection into
      // mtype.out.
      std::string out = Path("mtype.out");
      EXPECT_EQ(system(("mtype -i '" + image + "' ::FILE.TXT > '" + out + "'").c_str()), 0);
      std::vector<uint8_t> bytes = ReadFile(out);
      return std::string(bytes.begin(), bytes.end());
   }
};

TEST_F(FloppyImageTest, GeometryAtConnect)
{
   NeedTools();
   // The size is 80 * 2 * 9 * 512 = 737280 bytes. The last signature byte is 0xAB where a boot
   // sector has 0xAA, so the geometry has to come from the size alone.
   std::vector<uint8_t> badSignature(737280, 0);
   badSignature[510] = 0x55;
   badSignature[511] = 0xAB;
   // The rows cover the three sources of a geometry: boot sector, image size and default. 1000000
   // is 1953 whole sectors and 64 bytes over, so it ends at the default; 2952 sectors is 82 * 2 *
   // 18, a size with two cylinders more than the usual 80.
   struct Case {
      std::string make;          // shell command making img, or "" for the bytes below
      std::vector<uint8_t> bytes;
      int32_t c, h, s;
      const char *logged;
   } cases[] = {
      {"mkfs.fat -C img 1440", {}, 80, 2, 18, "80/2/18 detected from boot sector."},
      {"mformat -C -f 720 -i img ::", {}, 80, 2, 9, "80/2/9 detected from boot sector."},
      {"", badSignature, 80, 2, 9, "80/2/9 detected from image size."},
      {"", std::vector<uint8_t>(1000000, 0), 80, 2, 18, "Default 80/2/18 geometry used."},
      {"", std::vector<uint8_t>(2952 * 512, 0), 82, 2, 18, "82/2/18 detected from image size."},
   };
   for (Case &k : cases) {
      std::string img = Path("geo.ryfl");
      // The cases share one file name, so the previous image must go before a tool creates the
      // next one.
      unlink(img.c_str());
      if (k.make.empty()) {
         WriteFile(img, k.bytes);
      } else {
         // The replace changes k.make itself, which is why the loop takes the cases by non-const
         // reference. A command without the text img would make it throw, as find would return
         // npos.
         ASSERT_TRUE(RunTool("cd '" + dir_ + "' && " + k.make.replace(k.make.find("img"), 3,
                                                                      "geo.ryfl")));
      }
      Connect(img);
      FloppyDrive *d = &fc_->drives[0];
      ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE) << k.make;
      EXPECT_EQ(d->diskChange, FLOPPY_DISK_NEW);
      EXPECT_FALSE(d->readOnly);
      EXPECT_EQ(d->cylinders, k.c) << k.logged;
      EXPECT_EQ(d->heads, k.h) << k.logged;
      EXPECT_EQ(d->sectorsPerTrack, k.s) << k.logged;
      EXPECT_NE(LogText().find(k.logged), std::string::npos) << k.logged;
      FloppyLib_Disconnect(fc_);
      EXPECT_EQ(d->aioHandle, nullptr);
      EXPECT_EQ(d->diskChange, FLOPPY_DISK_NONE);
   }
   // Belongs to the 1000000-byte case. It is looked up after the loop, so the log must still hold
   // what earlier connects wrote.
   EXPECT_NE(LogText().find("Image of size (1000000) is not sector aligned."), std::string::npos);
}

TEST_F(FloppyImageTest, ConnectFailures)
{
   ASSERT_EQ(mkdir(Path("dir.ryfl").c_str(), 0755), 0);
   WriteFile(Path("ok.ryfl"), std::vector<uint8_t>(2880 * 512, 0));
   // The first two paths are refused for what they are, with no fault set. The third is a good
   // image whose open is made to fail, which gives a different status and a message of another
   // kind.
   struct Case {
      std::string path;
      bool failOpens;
      uint32_t status;
      const char *message;
   } cases[] = {
      {Path("absent.ryfl"), false, FLOPPY_STATUS_CONNECT_FAILED, "\" does not exist."},
      {Path("dir.ryfl"), false, FLOPPY_STATUS_CONNECT_FAILED, "\" does not appear to be a floppy image."},
      {Path("ok.ryfl"), true, FLOPPY_STATUS_OPEN_FAILED, "Cannot open floppy image "},
   };
   for (const Case &k : cases) {
      // Set on each pass, so a fault from one case does not carry over to the next.
      floppyFaults.failAllOpens = k.failOpens;
      posts.clear();
      Connect(k.path);
      FloppyDrive *d = &fc_->drives[0];
      EXPECT_EQ(fc_->status, k.status) << k.path;
      EXPECT_EQ(d->aioHandle, nullptr);
      EXPECT_EQ(d->diskChange, FLOPPY_DISK_NONE);
      EXPECT_FALSE(d->busy);
      // An open failure is shown to the user as a post, while the other refusals leave their text
      // in the message list. The check for an empty posts keeps posts[0] from being read when
      // nothing was posted; the list is then shown instead.
      std::string shown = k.failOpens && !posts.empty() ? posts[0] : Msg_GetMessagesAndReset();
      EXPECT_NE(shown.find(k.message), std::string::npos) << shown;
   }
   EXPECT_NE(LogText().find("Connect error: " + Path("ok.ryfl") + " will be disconnected."),
             std::string::npos);
}

TEST_F(FloppyImageTest, ReadDataMatchesTheFileSystem)
{
   NeedTools();
   std::string text;
   // Runs past 3000 bytes so that the file spans several sectors, with numbered lines that make
   // misplaced sectors visible.
   for (int i = 0; text.size() < 3000; i++) {
      text += "line " + std::to_string(i) + " of the floppy test file\n";
   }
   std::string image = FatImage(text);
   ASSERT_EQ(MType(image), text);
   std::vector<uint8_t> raw = ReadFile(image);
   Connect(image);
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);

   // Every cylinder through the controller, one multi-track READ DATA each.
   std::vector<uint8_t> seen;
   // Each read starts at head 0, sector 1 and runs on to head 1, moving 2 * 18 * 512 = 18432
   // bytes; 80 of them make up the whole 1474560-byte image. The result names the sector after the
   // last one read, so cylinder 5 ends with C 6, H 0, R 1.
   for (int c = 0; c < 80; c++) {
      ReadData(c, 0, 1, 2 * 18 * 512);
      ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER) << c;
      const uint8_t want[6] = {0, 0, 0, (uint8_t)(c + 1), 0, 1};
      ASSERT_EQ(0, memcmp(fc_->result, want, sizeof want)) << c;
      seen.insert(seen.end(), fc_->data, fc_->data + 2 * 18 * 512);
   }
   ASSERT_EQ(seen, raw);
   // The search finds the text only if it lies in one unbroken run, which the sector-by-sector
   // rewrite below depends on. It must also start on a sector boundary, or whole-sector writes
   // would overwrite bytes in front of it.
   size_t at = std::string(raw.begin(), raw.end()).find(text);
   ASSERT_NE(at, std::string::npos);
   ASSERT_EQ(at % 512, 0u);

   // New text over the file's sectors through WRITE DATA; the file system sees it.
   std::string changed = text;
   // Swapping one letter for another keeps the length, so the directory entry and the FAT still
   // describe the file after its sectors are replaced.
   for (char &ch : changed) {
      ch = ch == 'f' ? 'F' : ch;
   }
   std::vector<uint8_t> sectors(changed.begin(), changed.end());
   // Rounds up to whole sectors: 3000 bytes become (3000 + 511) / 512 = 6 sectors, or 3072 bytes.
   // The zeros land behind the end of the file, where mtype does not look.
   sectors.resize((sectors.size() + 511) / 512 * 512, 0);
   uint32_t lba = (uint32_t)(at / 512);
   for (size_t off = 0; off < sectors.size(); off += 512, lba++) {
      std::vector<uint8_t> one(sectors.begin() + off, sectors.begin() + off + 512);
      // Turns a sector index into cylinder, head and a sector number counted from 1. Index 40
      // gives cylinder 40 / 36 = 1, head 40 / 18 % 2 = 0 and sector 40 % 18 + 1 = 5.
      WriteData(lba / 36, lba / 18 % 2, lba % 18 + 1, one);
      ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER);
      // The first result byte carries the head in bit 2, so a write on head 1 returns 0x04.
      EXPECT_EQ(fc_->result[0], (uint8_t)((lba / 18 % 2) << 2));
   }
   FloppyLib_Disconnect(fc_);
   EXPECT_EQ(MType(image), changed);
}

TEST_F(FloppyImageTest, ReadOnlyMedium)
{
   std::vector<uint8_t> blank(2880 * 512, 0);
   WriteFile(Path("ro.ryfl"), blank);
   // Only opens for writing fail, so the connect must succeed by falling back to a read-only open.
   floppyFaults.failWriteOpens = true;
   Connect(Path("ro.ryfl"), 1);
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   EXPECT_TRUE(fc_->drives[1].readOnly);

   Command(0x04, 1, 0, 1, 0, FLOPPY_MODE_NONE, 0);
   FloppyLib_DriveStatus(fc_);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   // The 0x05 is head 1 in bit 2 together with drive 1 in the low bits; 0x68 includes 0x40, the
   // write-protected bit of this status byte.
   EXPECT_EQ(fc_->result[0], 0x68 | 0x05);

   WriteData(0, 0, 1, Pattern(512, 2), 1);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   // 0x40 marks the command as ended abnormally and the low bit is drive 1. The 0x02 in the next
   // byte is the not-writable bit.
   EXPECT_EQ(fc_->result[0], 0x41);
   EXPECT_EQ(fc_->result[1], 0x02);
   EXPECT_EQ(fc_->drives[1].result, FLOPPY_RESULT_ERROR);
   EXPECT_EQ(ReadFile(Path("ro.ryfl")), blank);
}

TEST_F(FloppyImageTest, FormatTrackFillsOneTrack)
{
   std::vector<uint8_t> before = Pattern(2880 * 512, 5);
   WriteFile(Path("fmt.ryfl"), before);
   Connect(Path("fmt.ryfl"));
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   // Command must come first, because the lines after it put the format's own parameters into cmd.
   // The length is four ID bytes for each of the 18 sectors.
   Command(0x4D, 0, 0, 1, 0, FLOPPY_MODE_FROM_BUFFER, 18 * 4);
   fc_->cmd[2] = 2;      // N
   fc_->cmd[3] = 18;     // SC
   fc_->cmd[4] = 0x1B;   // GPL
   fc_->cmd[5] = 0xF6;   // fill byte
   // Command was given cylinder 0, yet cylinder 1 is what gets formatted: the track is taken from
   // the first sector ID in the data buffer.
   fc_->data[0] = 1;     // first sector ID: C 1, H 1
   fc_->data[1] = 1;
   FloppyLib_Format(fc_, NULL, NULL);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   EXPECT_EQ(fc_->result[0], 0x04);
   EXPECT_EQ(fc_->result[1], 0);
   FloppyLib_Disconnect(fc_);

   std::vector<uint8_t> want = before;
   // Cylinder 1, head 1 starts at (1 * 2 + 1) * 18 * 512 = 27648. Comparing the whole file also
   // shows that the neighbouring tracks keep their bytes.
   std::fill(want.begin() + 27648, want.begin() + 27648 + 18 * 512, 0xF6);
   EXPECT_EQ(ReadFile(Path("fmt.ryfl")), want);
}

TEST_F(FloppyImageTest, PassThroughAndDiskChange)
{
   std::vector<uint8_t> bytes = Pattern(2880 * 512, 8);
   WriteFile(Path("pt.ryfl"), bytes);
   Connect(Path("pt.ryfl"), 2);
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);

   Command(0x4A, 2, 0, 0, 0, FLOPPY_MODE_NONE, 0);
   FloppyLib_PassThrough(fc_, NULL, NULL);
   // After the three status bytes come C 0, H 1, R 6 and N 2; 0x06 is head 1 with drive 2. The
   // command named head 0 and sector 0, so the answer is not an echo of its address.
   const uint8_t readId[7] = {0x06, 0, 0, 0, 1, 6, 2};
   EXPECT_EQ(0, memcmp(fc_->result, readId, sizeof readId));
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);

   // READ TRACK is carried out as a read of cylinder 3, head 1.
   Command(0x42, 2, 3, 1, 1, FLOPPY_MODE_TO_BUFFER, 18 * 512);
   FloppyLib_PassThrough(fc_, NULL, NULL);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER);
   EXPECT_EQ(0, memcmp(fc_->data, bytes.data() + (3 * 2 + 1) * 18 * 512, 18 * 512));

   // Without data wanted the read goes to a private buffer.
   memset(fc_->data, 0xA5, sizeof fc_->data);
   Command(0xD6, 2, 3, 1, 1, FLOPPY_MODE_NONE, 18 * 512);
   // FloppyLib_Read carries out a read only when the status word says one is due, so it is set
   // after Command and before the call.
   fc_->status = FLOPPY_STATUS_READ;
   FloppyLib_Read(fc_, NULL, NULL);
   // The status is TRANSFER instead of BUFFER_TRANSFER, as the controller's buffer holds nothing
   // for the caller. The 0xA5 fill shows that it was left alone, while the next sector number
   // still wraps from 18 to 1.
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_TRANSFER);
   EXPECT_EQ(fc_->result[5], 1);
   EXPECT_EQ(fc_->data[0], 0xA5);

   Command(0x0E, 2, 0, 0, 0, FLOPPY_MODE_NONE, 0);
   FloppyLib_PassThrough(fc_, NULL, NULL);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   EXPECT_NE(LogText().find("PassThrough function not implemented 0xE"), std::string::npos);

   FloppyDrive *d = &fc_->drives[2];
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_NEW);
   // The first query after a connect turns NEW into UNCHANGED, so a new medium is noticed once.
   // After the disconnect the query keeps answering NONE.
   FloppyLib_DiskChange(fc_, NULL, NULL);
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_UNCHANGED);
   FloppyLib_Disconnect(fc_);
   FloppyLib_DiskChange(fc_, NULL, NULL);
   EXPECT_EQ(d->diskChange, FLOPPY_DISK_NONE);
   EXPECT_EQ(d->result, FLOPPY_DISK_NONE);

   // Without medium writes and formats are answered, not carried out.
   WriteData(0, 0, 1, Pattern(512, 3), 2);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   EXPECT_EQ(fc_->result[1], 0x01);
   // No new Command is issued: the format runs on the state that WriteData left and gets the same
   // answer, because the drive has no medium.
   FloppyLib_Format(fc_, NULL, NULL);
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER);
   EXPECT_EQ(fc_->result[1], 0x01);
   EXPECT_EQ(ReadFile(Path("pt.ryfl")), bytes);
}

TEST_F(FloppyImageTest, RefusedTransfersMoveNothing)
{
   std::vector<uint8_t> bytes = Pattern(2880 * 512, 6);
   WriteFile(Path("ref.ryfl"), bytes);
   Connect(Path("ref.ryfl"));
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   struct Case {
      bool write;
      uint32_t status;   // status word before the command
      uint32_t mode, length;
      int sector;
   } cases[] = {
      {true, 0, FLOPPY_MODE_TO_BUFFER, 512, 1},                // data not from the buffer
      {true, 0, FLOPPY_MODE_FROM_BUFFER, FLOPPY_BUFFER_SIZE + 512, 1},
      {true, 0, FLOPPY_MODE_FROM_BUFFER, 512, 0},              // sector 0 does not exist
      {false, FLOPPY_STATUS_READ, FLOPPY_MODE_TO_BUFFER, FLOPPY_BUFFER_SIZE + 1, 1},
      {false, FLOPPY_STATUS_READ, 3, 512, 1},
      {false, FLOPPY_STATUS_NO_TRANSFER, FLOPPY_MODE_TO_BUFFER, 512, 1},
   };
   for (const Case &k : cases) {
      Command(k.write ? 0xC5 : 0xC6, 0, 1, 0, k.sector, k.mode, k.length);
      // Command and the fill of the data buffer are done before the call, with the status word set
      // by hand, so each row controls exactly what the entry point sees.
      fc_->status = k.status;
      memset(fc_->data, 0xA5, sizeof fc_->data);
      if (k.write) {
         FloppyLib_Write(fc_, NULL, NULL);
      } else {
         FloppyLib_Read(fc_, NULL, NULL);
      }
      EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_NO_TRANSFER) << k.mode << " " << k.length;
      EXPECT_EQ(fc_->result[0], 0x40);
      EXPECT_EQ(fc_->result[1], 0x01);
      EXPECT_EQ(fc_->drives[0].result, FLOPPY_RESULT_ERROR);
      EXPECT_FALSE(fc_->drives[0].busy);
      EXPECT_EQ(fc_->data[0], 0xA5);
      // Checking the first and the last byte of the buffer catches a refused read that still wrote
      // at either end.
      EXPECT_EQ(fc_->data[sizeof fc_->data - 1], 0xA5);
   }
   EXPECT_EQ(floppyFaults.queues, 1);   // only the boot sector read at connect
   FloppyLib_Disconnect(fc_);
   EXPECT_EQ(ReadFile(Path("ref.ryfl")), bytes);
}

TEST_F(FloppyImageTest, FailedTransfersAskAndReport)
{
   WriteFile(Path("bad.ryfl"), std::vector<uint8_t>(2880 * 512, 0));
   Connect(Path("bad.ryfl"));
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   // Set after the connect, which has to read the boot sector without an error.
   floppyFaults.queueError = AIOMgr_MakeErrorErrno(EIO);
   struct Case {
      bool write;
      int answer;
      uint32_t status;
      int32_t result;
   } cases[] = {
      {false, 0, FLOPPY_STATUS_TRANSFER, FLOPPY_RESULT_ERROR},
      {false, 1, FLOPPY_STATUS_TRANSFER | FLOPPY_STATUS_DISCONNECT, FLOPPY_RESULT_DISCONNECT},
      {true, 0, FLOPPY_STATUS_TRANSFER, FLOPPY_RESULT_ERROR},
      {true, 1, FLOPPY_STATUS_TRANSFER | FLOPPY_STATUS_DISCONNECT, FLOPPY_RESULT_DISCONNECT},
   };
   for (const Case &k : cases) {
      answer = k.answer;
      // Emptied for each transfer, so the count of one proves that a failing transfer asks once
      // and not once per sector.
      questions.clear();
      if (k.write) {
         WriteData(2, 1, 5, Pattern(1024, 1));
      } else {
         ReadData(2, 1, 5, 1024);
      }
      EXPECT_EQ(questions.size(), 1u);
      EXPECT_EQ(fc_->status, k.status);
      EXPECT_EQ(fc_->drives[0].result, k.result);
      EXPECT_EQ(fc_->drives[0].errorNum, EIO);
      // A failed transfer returns the address it started from, C 2, H 1, R 5, not an advanced one.
      // 0x44 is the abnormal-end bit 0x40 with head 1 in bit 2.
      const uint8_t want[9] = {0x44, 0x01, 0x01, 2, 1, 5, 2, 27, 255};
      EXPECT_EQ(0, memcmp(fc_->result, want, sizeof want));
   }

   // A read that meets the end of the file early completes with blank sectors.
   floppyFaults.queueError = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
   questions.clear();
   memset(fc_->data, 0xA5, sizeof fc_->data);
   ReadData(2, 1, 5, 1024);
   EXPECT_TRUE(questions.empty());
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER);
   EXPECT_EQ(fc_->result[0], 0x04);
   // The two sectors count as read, so the next one is 5 + 2 = 7. No question is asked, and the
   // byte behind the 1024 requested keeps its fill.
   EXPECT_EQ(fc_->result[5], 7);
   EXPECT_EQ(std::vector<uint8_t>(fc_->data, fc_->data + 1024), std::vector<uint8_t>(1024, 0));
   EXPECT_EQ(fc_->data[1024], 0xA5);
   floppyFaults.queueError = 0;
}

// With the track cache on, reads inside the first cylinders come from the
// cache, every write keeps it in step with the file, and a failed write drops it.
TEST_F(FloppyImageTest, TrackCacheServesReadsAndFollowsWrites)
{
   std::string path = Path("cache.ryfl");
   WriteFile(path, Pattern(2880 * 512, 3));
   FloppyDrive *d = &fc_->drives[0];
   // Has to be set before the connect, which is what allocates and fills the cache.
   d->trackCacheEnabled = TRUE;
   Connect(path);
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   ASSERT_NE(d->trackCache, nullptr);
   EXPECT_EQ(d->trackCacheStart, 0);
   EXPECT_EQ(d->trackCacheEnd, FLOPPY_BUFFER_SIZE);
   // Reads the image file afresh on each call, so it sees what the library has written since the
   // last one.
   auto fileAt = [&](size_t off, size_t n) {
      std::vector<uint8_t> f = ReadFile(path);
      return std::vector<uint8_t>(f.begin() + off, f.begin() + off + n);
   };
   auto dataOf = [&](size_t n) { return std::vector<uint8_t>(fc_->data, fc_->data + n); };

   // Inside the cache: no transfer reaches the file; across its end or past it: one each.
   struct {
      int c, h, r;
      uint32_t length;
      int transfers;
   } reads[] = {
      {0, 0, 1, 512, 0}, {1, 1, 3, 2048, 0}, {1, 1, 17, 1024, 0},
      {1, 1, 18, 1024, 1}, {2, 0, 1, 512, 1},
   };
   for (auto &k : reads) {
      int queues = floppyFaults.queues;
      ReadData(k.c, k.h, k.r, k.length);
      EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_BUFFER_TRANSFER);
      EXPECT_EQ(floppyFaults.queues - queues, k.transfers) << k.c << "/" << k.h << "/" << k.r;
      size_t off = (size_t)((k.c * 2 + k.h) * 18 + k.r - 1) * 512;
      EXPECT_EQ(dataOf(k.length), fileAt(off, k.length)) << off;
      // The drive's position moves on even when the cache served the read and the file was not
      // touched.
      EXPECT_EQ(d->byteOffset, off + k.length);
   }

   // A write inside, and one straddling the end: the file and the cache both take them.
   WriteData(0, 1, 2, Pattern(1024, 40));
   WriteData(1, 1, 18, Pattern(1024, 50));
   // Cylinder 0, head 1, sector 2 is index 18 + 1 = 19. The second write covers indexes 71 and 72,
   // of which only the first is cached.
   const size_t inside = 19 * 512, straddle = 71 * 512;
   EXPECT_EQ(fileAt(inside, 1024), Pattern(1024, 40));
   EXPECT_EQ(fileAt(straddle, 1024), Pattern(1024, 50));
   int queues = floppyFaults.queues;
   ReadData(0, 1, 2, 1024);
   EXPECT_EQ(dataOf(1024), Pattern(1024, 40));
   ReadData(1, 1, 18, 512);
   EXPECT_EQ(dataOf(512), fileAt(straddle, 512));
   EXPECT_EQ(floppyFaults.queues, queues);

   // FORMAT TRACK writes through the engine as well.
   Command(0x4D, 0, 0, 0, 0, FLOPPY_MODE_FROM_BUFFER, 18 * 4);
   fc_->cmd[5] = 0xE5;
   fc_->data[0] = 0;   // C 0, H 0
   fc_->data[1] = 0;
   FloppyLib_Format(fc_, NULL, NULL);
   ASSERT_EQ(fc_->result[1], 0);
   ReadData(0, 0, 7, 512);
   EXPECT_EQ(dataOf(512), std::vector<uint8_t>(512, 0xE5));
   // One write for each of the 18 sectors; the read after the format adds none, so the cache
   // already held the fill bytes.
   EXPECT_EQ(floppyFaults.queues, queues + 18);

   // A failed write leaves the cache empty: the next read gets what the file holds.
   floppyFaults.queueError = AIOMgr_MakeErrorErrno(EIO);
   // Limits the fault to writes, so reads keep working.
   floppyFaults.queueOp = OP_WRITE;
   answer = 0;
   WriteData(0, 0, 3, Pattern(512, 60));
   EXPECT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_TRANSFER);
   EXPECT_EQ(d->trackCacheStart, -1);
   // Clears the fault and also puts the transfer counter back to zero, which is why the next check
   // expects exactly 1.
   floppyFaults = FloppyFaults();
   ReadData(0, 0, 3, 512);
   EXPECT_EQ(floppyFaults.queues, 1);
   // Sector 3 still holds the 0xE5 of the format, since the failed write never reached the file. A
   // cache that had taken the new bytes would show up here.
   EXPECT_EQ(dataOf(512), std::vector<uint8_t>(512, 0xE5));

   FloppyLib_Disconnect(fc_);
   EXPECT_EQ(d->trackCache, nullptr);

   // A small image is cached in whole sectors only; a partial one reads through the engine.
   WriteFile(path, Pattern(1000, 9));
   Connect(path);
   ASSERT_EQ(fc_->status, (uint32_t)FLOPPY_STATUS_DONE);
   // 1000 bytes are one whole sector and 488 bytes over, so caching stops at 512. The 1024-byte
   // read crosses that limit, goes to the file once and gets 24 zero bytes behind the image's end.
   EXPECT_EQ(d->trackCacheEnd, 512);
   queues = floppyFaults.queues;
   ReadData(0, 0, 1, 1024);
   EXPECT_EQ(floppyFaults.queues, queues + 1);
   std::vector<uint8_t> want = Pattern(1000, 9);
   want.resize(1024, 0);
   EXPECT_EQ(dataOf(1024), want);
}

TEST_F(FloppyImageTest, CreateBlank)
{
   std::string path = Path("blank.ryfl");
   ASSERT_TRUE(FloppyImage_CreateBlank(path.c_str()));
   // 1474560 is 2880 * 512, the 1.44 MB size.
   EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(1474560, 0));
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0644u);

   EXPECT_FALSE(FloppyImage_CreateBlank(Path("no/such/dir.ryfl").c_str()));
   EXPECT_NE(std::string(Msg_GetMessagesAndReset()).find("Cannot open image file "),
             std::string::npos);

   floppyFaults.queueError = AIOMgr_MakeErrorErrno(ENOSPC);
   EXPECT_FALSE(FloppyImage_CreateBlank(Path("full.ryfl").c_str()));
   EXPECT_NE(std::string(Msg_GetMessagesAndReset()).find("Error writing to floppy image file "),
             std::string::npos);
   // A blank that could not be written in full must be removed, not left behind as a short image.
   EXPECT_FALSE(File_Exists(Path("full.ryfl").c_str()));
}

// The boot-sector fuzz body over the formats' boot sectors and their
// seeded mutations.
TEST_F(FloppyImageTest, BootSectorFuzzBodySeededMutations)
{
   auto seeds = floppyFuzz::Seeds();
   // Each format adds two seeds, one without and one with the track cache, so the third format
   // sits at index 4. The check guards that index against changes to the list.
   ASSERT_EQ(seeds[4].first, "1440k");
   // Runs one unmutated seed first: the log line proves that the boot sector path is really taken
   // before mutations are tried. FuzzOne works on its own controller and image, not on fc_, and
   // aborts the process on a failure instead of reporting through the test framework.
   floppyFuzz::FuzzOne((const uint8_t *)seeds[4].second.data(), seeds[4].second.size());
   EXPECT_NE(LogText().find("80/2/18 detected from boot sector."), std::string::npos);
   peers::Mutator m{ 0xf10bb1e5, 0, "" };
   peers::RunSeededMutations(seeds, 60, m, [](const std::string &in) {
      floppyFuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}
