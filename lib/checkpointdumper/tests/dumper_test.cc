// Checkpoint dumper: files checked by an independent python reader (and
// python zlib for compressed blocks), encrypted round trips, reverse-order
// reads, partial/interrupted/invalidated files, corrupt inputs and short
// writes, and seeded mutations of valid files.
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checkpointdumper/checkpointdumper.h"
#include "checkpointdumper/tests/checkpointFuzzBody.h"
#include "crypto/crypto.h"
#include "encFile/encFile.h"
#include "file/tests/fileTestUtil.h"
#include "user/log.h"

typedef std::vector<uint8_t> Bytes;

// Gives the digest as 40 lower-case hex characters, high nibble first (0xa3 becomes "a3"), the
// form it is compared in with the last word of a reader's block line. The hash call is checked
// with EXPECT, so a failure is recorded and the caller goes on.
static std::string
Sha1Hex(const Bytes &b)
{
   uint8_t d[20];
   EXPECT_EQ(CryptoHash_Compute(CryptoHash_SHA_1, b.data(), b.size(), d, sizeof d),
             CRYPTO_ERROR_SUCCESS);
   std::string s;
   for (uint8_t c : d) {
      s += "0123456789abcdef"[c >> 4];
      s += "0123456789abcdef"[c & 15];
   }
   return s;
}

// Splits at white space, a run of blanks counting as one gap, so the words of a reader line can be
// addressed by position. A blank line gives an empty vector.
static std::vector<std::string>
Words(const std::string &line)
{
   std::istringstream in(line);
   std::vector<std::string> w;
   std::string x;
   while (in >> x) {
      w.push_back(x);
   }
   return w;
}

// Gives each test a temporary directory, a log file of its own, a checkpoint path and one dumper.
// Tests save through d_, then either have the reference reader print the file or restore it
// through the same d_; messages are checked by counting them in the log's text. A test may put
// another dumper in d_ if it destroys the first, since TearDown destroys just the one d_ holds.
class DumperTest : public TempDirTest {
protected:
   // The base comes first because the log and checkpoint paths are made in its directory. The log
   // is opened before the dumper exists, so whatever the dumper reports goes to the file the tests
   // read.
   void SetUp() override
   {
      TempDirTest::SetUp();
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "dumper");
      path_ = Path("vm.ryss");
      d_ = Dumper_Create();
   }
   // Undoes SetUp in reverse: the dumper goes while the log is still open, and the base's clean-up
   // runs when the log has been closed.
   void TearDown() override
   {
      Dumper_Destroy(d_);
      Log_Exit();
      TempDirTest::TearDown();
   }
   // Flushes first, since the file is read while the log is still open and lines held in a buffer
   // would be missed.
   std::string LogText() const
   {
      Log_Flush();
      return ReadFile(log_);
   }
   // The search resumes one character after each hit, so overlapping occurrences count as well:
   // "aa" is found twice in "aaa".
   size_t Count(const std::string &text, const std::string &what) const
   {
      size_t n = 0;
      for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
         n++;
      }
      return n;
   }
   // The reference reader's lines for the file at path.
   std::vector<std::string> Reader(const std::string &path)
   {
      // The script's error output is merged into the lines, so a Python failure shows up as an
      // unexpected line or line count, which the size assertions then print. The paths stand in
      // single quotes and must not contain one themselves.
      std::string cmd = std::string("python3 '") + CHECKPOINT_READER_SCRIPT + "' '" + path +
                        "' 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      std::vector<std::string> lines;
      char buf[512];
      // fgets takes at most 511 characters at a time, so a longer line would arrive as several
      // entries. If popen fails the loop is not entered and the result is empty, which a size
      // assertion catches.
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
         std::string l(buf);
         if (!l.empty() && l.back() == '\n') {
            l.pop_back();
         }
         lines.push_back(l);
      }
      if (p != nullptr) {
         pclose(p);
      }
      return lines;
   }
   // Writes one block with a single call for the data. mask is the wanted alignment minus one: 511
   // puts the data on a 512-byte boundary, 0 asks for none. A failed ASSERT leaves this helper
   // only; the calling test carries on.
   void WriteBlock(const char *name, int32_t i1, const Bytes &data, uint64_t mask)
   {
      ASSERT_TRUE(Dumper_BeginWriteBlock(d_, name, i1, DUMPER_NO_INDEX, data.size(), mask));
      ASSERT_EQ(Dumper_WriteBlock(d_, data.data(), data.size()), data.size());
      ASSERT_TRUE(Dumper_EndWriteBlock(d_));
   }
   // Reads a whole block into a buffer of the size the dumper reports. A block that cannot be
   // opened gives an empty vector, so comparing the result with non-empty data fails the test
   // without a separate check.
   Bytes ReadBlock(const char *name, int32_t i1, uint64_t mask = 0)
   {
      // The size goes in as the most the caller wants and comes out as what it gets; the largest
      // value therefore asks for the entire block.
      uint64_t size = UINT64_MAX;
      if (!Dumper_BeginReadBlock(d_, name, i1, DUMPER_NO_INDEX, &size, mask)) {
         return {};
      }
      Bytes b((size_t)size);
      EXPECT_EQ(Dumper_ReadBlock(d_, b.data(), b.size()), b.size());
      EXPECT_TRUE(Dumper_EndReadBlock(d_));
      return b;
   }
   // A complete checkpoint at path_ with one empty group "g".
   void SaveEmptyGroup(Bool newFormat)
   {
      // The group count given here, the groups begun and the count given to EndSave have to agree,
      // or the save is refused, as PartialInterruptedAndInvalidatedFiles shows.
      ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), newFormat, 0, nullptr));
      ASSERT_TRUE(Dumper_BeginGroup(d_, "g"));
      ASSERT_TRUE(Dumper_EndGroup(d_));
      ASSERT_TRUE(Dumper_EndSave(d_, 1));
   }

   std::string log_;
   std::string path_;
   Dumper *d_ = nullptr;
};

TEST_F(DumperTest, Version7FileMatchesTheFormat)
{
   // The old format with compression level 0 is what yields version 7. The five expected reader
   // lines are the header, the group, the inline item, the block and the closing "end".
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, nullptr));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "cpu"));
   uint8_t four[4] = {9, 8, 7, 6};
   ASSERT_TRUE(Dumper_WriteItem(d_, "x", 3, DUMPER_NO_INDEX, four, 4));
   Bytes blk = CkptPattern(300, 4);
   WriteBlock("mem", 5, blk, 511);
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));

   std::vector<std::string> r = Reader(path_);
   ASSERT_EQ(r.size(), 5u) << (r.empty() ? "" : r[0]);
   EXPECT_EQ(r[0], "header bed0bed0 7 1");
   std::vector<std::string> g = Words(r[1]);
   EXPECT_EQ(g[1], "cpu");
   EXPECT_EQ(g[2], "84");   // 12 + one 72-byte descriptor
   EXPECT_EQ(r[2], "item x 3 -1 inline 09080706");
   // Words of a block line: "block", the name, two indices, the size code (63 stored as is, 62
   // compressed), the stored size, the full size, the offset of the data in the file and its
   // SHA-1.
   std::vector<std::string> b = Words(r[3]);
   ASSERT_EQ(b.size(), 9u);
   EXPECT_EQ(b[4], "63");
   EXPECT_EQ(b[5], "300");
   EXPECT_EQ(std::stoul(b[7]) % 512, 0u);
   EXPECT_EQ(b[8], Sha1Hex(blk));
   EXPECT_EQ(r[4], "end");
   // The inline item's bytes as laid out: tag 0x0144, name, index 1, data.
   std::string raw = ReadFile(path_);
   // The group's data starts at 84, right after the table. In the tag 0x0144 the high byte is the
   // name's length, 1; the low byte 0x44 holds the number of indices in its top two bits (1) and
   // the size in the lower six (4). That makes 2 + 1 + 4 + 4 = 11 bytes. The length is passed to
   // std::string explicitly because the text contains zero bytes.
   EXPECT_EQ(raw.substr(84, 11), std::string("\x44\x01\x78\x03\x00\x00\x00\x09\x08\x07\x06", 11));
}

TEST_F(DumperTest, Version8CompressesOnlyLargeBlocks)
{
   // The format flag is FALSE here too, so it is the compression level of 6 that leads to a
   // version 8 header.
   ASSERT_TRUE(Dumper_BeginSave(d_, 2, path_.c_str(), FALSE, 6, nullptr));
   // The first two sizes sit on either side of the limit: 10000 bytes are still stored plainly
   // with code 63, while 10001 are compressed with code 62. The third is large and also asks for
   // 4096-byte alignment, which must hold for the compressed data's offset.
   Bytes a = CkptPattern(10000, 1), b = CkptPattern(10001, 2), c = CkptPattern(700000, 3);
   ASSERT_TRUE(Dumper_BeginGroup(d_, "mem"));
   WriteBlock("a", DUMPER_NO_INDEX, a, 0);
   WriteBlock("b", DUMPER_NO_INDEX, b, 0);
   WriteBlock("c", 1, c, 4095);
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "a-group-name-that-is-exactly-sixty-four-bytes-long-0123456789ab"));
   uint8_t one = 1;
   ASSERT_TRUE(Dumper_WriteItem(d_, "one", 1, 2, &one, 1));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 2));

   std::vector<std::string> r = Reader(path_);
   ASSERT_EQ(r.size(), 9u) << (r.empty() ? "" : r.back());
   EXPECT_EQ(r[0], "header bed2bed2 8 2");
   EXPECT_EQ(Words(r[1])[2], "172");   // 12 + two 80-byte descriptors
   std::vector<std::string> wa = Words(r[2]), wb = Words(r[3]), wc = Words(r[4]);
   EXPECT_EQ(wa[4], "63");
   EXPECT_EQ(wa[5], "10000");
   EXPECT_EQ(wa[8], Sha1Hex(a));
   EXPECT_EQ(wb[4], "62");
   EXPECT_LT(std::stoul(wb[5]), 10001u);   // storedSize is the zlib stream's length
   EXPECT_EQ(wb[6], "10001");
   EXPECT_EQ(wb[8], Sha1Hex(b));
   EXPECT_EQ(wc[4], "62");
   EXPECT_EQ(std::stoul(wc[7]) % 4096, 0u);
   EXPECT_EQ(wc[8], Sha1Hex(c));
   EXPECT_EQ(Words(r[6])[1], "a-group-name-that-is-exactly-sixty-four-bytes-long-0123456789ab");
   EXPECT_EQ(r[7], "item one 1 2 inline 01");

   // And the dumper reads them back, the group found by its 64-byte name.
   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), FALSE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "mem"));
   // The blocks are asked for in the reverse of the order they were written in, so each lookup has
   // to work wherever the last read ended. The mask given for "c" repeats the one it was written
   // with.
   EXPECT_EQ(ReadBlock("c", 1, 4095), c);
   EXPECT_EQ(ReadBlock("b", DUMPER_NO_INDEX), b);
   EXPECT_EQ(ReadBlock("a", DUMPER_NO_INDEX), a);
   Dumper_EndReadGroup(d_, "mem");
   ASSERT_TRUE(
      Dumper_BeginReadGroup(d_, "a-group-name-that-is-exactly-sixty-four-bytes-long-0123456789ab"));
   uint8_t got = 0;
   EXPECT_TRUE(Dumper_ReadItem(d_, "one", 1, 2, &got, 1));
   EXPECT_EQ(got, 1);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperTest, PadLenAlignsDataAsAsked)
{
   // The padLen field lands at 1000: 12 + 80, inline items up to 979, then
   // the block item "blk" (2 + 3 bytes) and its two sizes.
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 0, nullptr));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "g"));
   // 887 bytes of inline items: 80 of 11 bytes and one of 7.
   uint8_t eight[8] = {};
   for (int i = 0; i < 80; i++) {
      ASSERT_TRUE(Dumper_WriteItem(d_, "z", DUMPER_NO_INDEX, DUMPER_NO_INDEX, eight, 8));
   }
   ASSERT_TRUE(Dumper_WriteItem(d_, "z", DUMPER_NO_INDEX, DUMPER_NO_INDEX, eight, 4));
   Bytes data = CkptPattern(100, 1);
   WriteBlock("blk", DUMPER_NO_INDEX, data, 511);
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   std::string raw = ReadFile(path_);
   ASSERT_GT(raw.size(), 1124u);
   // The field itself takes two bytes, so the data could start at 1002 at the earliest. The next
   // multiple of 512 is 1024, hence 22 bytes of padding; counting from the field's own start would
   // wrongly give 24.
   EXPECT_EQ((uint8_t)raw[1000] | (uint8_t)raw[1001] << 8, 22);
   EXPECT_EQ(raw.substr(1024, 100), std::string(data.begin(), data.end()));
}

TEST_F(DumperTest, EncryptedRoundTripReadsInAnyOrder)
{
   CryptoKey *key = nullptr;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_TRUE(Dumper_BeginSave(d_, 2, path_.c_str(), TRUE, 1, key));
   // The key is what rules out plain writing: BlockSizesAndOverwrite saves with the same
   // compression level but no key and expects the opposite answer.
   ASSERT_FALSE(Dumper_IsPlainWritable(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "cpu"));
   for (int32_t i = 0; i < 50; i++) {
      uint8_t v[4] = {(uint8_t)i, 1, 2, 3};
      ASSERT_TRUE(Dumper_WriteItem(d_, "reg", i, DUMPER_NO_INDEX, v, 4));
   }
   Bytes ram = CkptPattern(300000, 7);
   WriteBlock("ram", DUMPER_NO_INDEX, ram, 0);
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "dev"));
   uint8_t id = 5;
   ASSERT_TRUE(Dumper_WriteItem(d_, "id", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &id, 1));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 2));
   EXPECT_EQ(EncFile_CheckSignature(path_.c_str()), 0);

   // Without the key the file is reported as one that could not be opened, not as one with a bad
   // header. The failed call leaves the dumper usable for the next attempt.
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr), DUMPER_OPENFAILED);
   ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, key), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "dev"));
   Dumper_EndReadGroup(d_, "dev");   // read partly: its one item is reported
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "cpu"));
   EXPECT_EQ(ReadBlock("ram", DUMPER_NO_INDEX), ram);
   // Every value carries its own index in its first byte, so an item mistaken for its neighbour is
   // noticed. Going from 49 down to 0 makes each read look behind the one before it.
   for (int32_t i = 49; i >= 0; i--) {
      uint8_t v[4] = {};
      ASSERT_TRUE(Dumper_ReadItem(d_, "reg", i, DUMPER_NO_INDEX, v, 4)) << i;
      EXPECT_EQ(v[0], i);
   }
   // "ram" was read a moment ago, and this lookup must not find it any more.
   EXPECT_TRUE(Dumper_FindItem(d_, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX) == FALSE);
   Dumper_EndReadGroup(d_, "cpu");
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   std::string log = LogText();
   // Fifty registers and the block were read, so the single report allowed is the one for "id". A
   // missing index is printed as -1.
   EXPECT_EQ(Count(log, "not used"), 1u) << log;
   EXPECT_EQ(Count(log, "DUMPER: item id [-1,-1] in group dev not used"), 1u);
   // The test owns the key and frees it once the last restore that was given it has ended.
   CryptoKey_Free(key);
}

TEST_F(DumperTest, UnreadItemsAreReportedOnce)
{
   CkptMemFile f;
   // The fixture's dumper works on real files; it is destroyed before the pointer is replaced by
   // one that works on the memory file, because nothing else would release it.
   Dumper_Destroy(d_);
   d_ = CkptMemDumper(&f);
   ASSERT_TRUE(CkptWriteSeed(d_, TRUE, 0));
   ASSERT_EQ(Dumper_BeginRestore(d_, "m.ryss", FALSE, FALSE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "cpu"));
   uint8_t v[8];
   ASSERT_TRUE(Dumper_ReadItem(d_, "regs", 2, DUMPER_NO_INDEX, v, 8));
   // This item holds 8 bytes and 4 are asked for. The read fails, yet the item counts as used: it
   // is missing from the four reports expected below and is logged as a size mismatch instead.
   EXPECT_FALSE(Dumper_ReadItem(d_, "regs", 3, DUMPER_NO_INDEX, v, 4));   // size mismatch
   Dumper_EndReadGroup(d_, "cpu");
   ASSERT_TRUE(Dumper_EndRestore(d_, FALSE));
   std::string log = LogText();
   EXPECT_EQ(Count(log, "not used"), 4u) << log;   // regs 0, 1, flags, x
   EXPECT_EQ(Count(log, "item regs [0,-1] in group cpu not used"), 1u);
   EXPECT_EQ(Count(log, "item x [3,-1] in group cpu not used"), 1u);
   EXPECT_EQ(Count(log, "size mismatch: expecting 4, got 8"), 1u);
   // The group was never opened for reading, and its items are not reported.
   EXPECT_EQ(Count(log, "group mem"), 0u);
}

TEST_F(DumperTest, PartialInterruptedAndInvalidatedFiles)
{
   // Two announced, one ended: refused, header left in progress.
   ASSERT_TRUE(Dumper_BeginSave(d_, 2, path_.c_str(), TRUE, 0, nullptr));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "g"));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   // The count passed here is the announced 2, but one group was ended. The refusal leaves the
   // file open, which is why the test closes it by hand next.
   EXPECT_FALSE(Dumper_EndSave(d_, 2));
   EXPECT_EQ(Count(LogText(), "#groups expected 2, got 1."), 1u);
   // Closing the underlying file behind the dumper's back leaves on disk what a process that died
   // at this point would leave. The dumper can be used for another file afterwards.
   EXPECT_EQ(EncFile_Close((EncFile *)Dumper_GetFile(d_)), 0);
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr), DUMPER_BADMAGIC);
   // The fourth argument permits a checkpoint whose save has not finished; the same file was
   // refused with FALSE just above.
   ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, TRUE, nullptr), DUMPER_SUCCESS);
   EXPECT_FALSE(Dumper_BeginReadGroup(d_, "g"));   // no table was written
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));

   // A complete checkpoint saved over and interrupted no longer reads as complete.
   SaveEmptyGroup(TRUE);
   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), FALSE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_EndRestore(d_, FALSE));
   // Starting a save over a finished checkpoint must take away its complete state at once, before
   // the new one is done; otherwise the interrupted file below would pass for the old, whole one.
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 0, nullptr));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "g"));
   EXPECT_EQ(EncFile_Close((EncFile *)Dumper_GetFile(d_)), 0);   // the process stops here
   EXPECT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), FALSE, nullptr), DUMPER_BADMAGIC);

   // Invalidated after a restore: refused from then on.
   SaveEmptyGroup(FALSE);
   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), TRUE, nullptr), DUMPER_SUCCESS);
   EXPECT_TRUE(Dumper_EndRestore(d_, TRUE));
   // An invalidated file is refused even where an unfinished one is permitted, so the two header
   // states have to stay distinct.
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, TRUE, nullptr), DUMPER_BADMAGIC);
   EXPECT_FALSE(Dumper_EndRestore(d_, FALSE));   // nothing open

   EXPECT_EQ(Dumper_BeginRestore(d_, Path("missing.ryss").c_str(), FALSE, FALSE, nullptr),
             DUMPER_OPENFAILED);
   EXPECT_TRUE(Dumper_DeleteFile(d_, path_.c_str()));
   EXPECT_FALSE(Dumper_DeleteFile(d_, path_.c_str()));
   EXPECT_STREQ(Dumper_Err2String(DUMPER_NEWVERSION), "Checkpoint is from a newer version");
   EXPECT_STREQ(Dumper_Err2String((DumperError)99), "Unknown dumper error.");
}

// A restore's result reads as success exactly when the checkpoint was opened for reading.
TEST_F(DumperTest, IsSuccessOnlyWhenTheRestoreHoldsTheFile)
{
   // Bytes 0 to 3 of the header are the magic number, the version starts at 4 and the number of
   // groups at 8. Changing one low byte is enough for each damaged copy: version 9 is newer than
   // known, and 193 groups is one more than the limit of 192.
   Bytes v7 = CkptSeed(FALSE, 0);
   Bytes newer = v7;
   newer[4] = 9;
   Bytes tooManyGroups = v7;
   tooManyGroups[8] = 193;
   struct {
      const char *what;
      Bytes bytes;       // written to the checkpoint; empty: no file
      DumperError restore;
   } cases[] = {
      {"complete", v7, DUMPER_SUCCESS},
      {"newer version", newer, DUMPER_NEWVERSION},
      {"193 groups", tooManyGroups, DUMPER_BADMAGIC},
      {"short header", Bytes(v7.begin(), v7.begin() + 7), DUMPER_BADMAGIC},
      {"short group table", Bytes(v7.begin(), v7.begin() + 40), DUMPER_IOERROR},
      {"missing", {}, DUMPER_OPENFAILED},
   };
   for (auto &c : cases) {
      // Removes the previous case's file, so that "missing" really finds none. The two short files
      // are cut at 7 bytes, inside the 12-byte header, and at 40, inside the table, and give
      // different errors.
      unlink(path_.c_str());
      if (!c.bytes.empty()) {
         WriteFile(path_, std::string(c.bytes.begin(), c.bytes.end()));
      }
      DumperError r = Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr);
      ASSERT_EQ(r, c.restore) << c.what;
      // A failed restore must leave no open file in the dumper. That also decides whether there is
      // anything for EndRestore to close.
      EXPECT_EQ(Dumper_IsSuccess(r), Dumper_GetFile(d_) != nullptr) << c.what;
      if (Dumper_GetFile(d_) != nullptr) {
         EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
      }
   }
   // Goes one step beyond the last code, so a value without a name is also checked not to read as
   // success.
   for (int e = DUMPER_SUCCESS; e <= DUMPER_NEWVERSION + 1; e++) {
      EXPECT_EQ(Dumper_IsSuccess((DumperError)e), e == DUMPER_SUCCESS)
         << Dumper_Err2String((DumperError)e);
   }
}

TEST_F(DumperTest, BlockSizesAndOverwrite)
{
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 1, nullptr));
   ASSERT_TRUE(Dumper_IsPlainWritable(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "g"));
   // With compression on, 5000 bytes stay below the limit and are stored as is, while 50000 are
   // compressed. The two blocks therefore behave differently when read in part or overwritten.
   Bytes plain = CkptPattern(5000, 1), big = CkptPattern(50000, 2);
   WriteBlock("plain", DUMPER_NO_INDEX, plain, 0);
   WriteBlock("big", DUMPER_NO_INDEX, big, 0);
   uint8_t v = 4;
   ASSERT_TRUE(Dumper_WriteItem(d_, "after", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &v, 1));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));

   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), TRUE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "g"));
   // Asking for less than is stored is allowed: the size stays at 100 and the difference is
   // logged.
   uint64_t size = 100;
   ASSERT_TRUE(Dumper_BeginReadBlock(d_, "plain", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &size, 0));
   EXPECT_EQ(size, 100u);
   EXPECT_EQ(Count(LogText(), "requested 100 bytes, found 5000 bytes"), 1u);
   Bytes head(100);
   Bytes patch(100, 0xab);
   ASSERT_EQ(Dumper_ReadBlock(d_, head.data(), 50), 50u);
   // Reading and overwriting share one position. After 50 bytes have been read the patch lands on
   // bytes 50 to 99, which is where the final comparison puts it. The restore was opened with TRUE
   // so that the file can be written.
   EXPECT_EQ(Dumper_OverwriteBlock(d_, patch.data(), 50), 50u);
   EXPECT_TRUE(Dumper_EndReadBlock(d_));   // skips the rest
   // A compressed block left half read fails its end; the next item still reads.
   size = UINT64_MAX;
   ASSERT_TRUE(Dumper_BeginReadBlock(d_, "big", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &size, 0));
   EXPECT_EQ(size, 50000u);
   EXPECT_EQ(Dumper_ReadBlock(d_, head.data(), 100), 100u);
   EXPECT_FALSE(Dumper_SkipReadBlock(d_, 10));
   // Bytes inside a compressed stream cannot be replaced in place, so nothing is taken; the last
   // restore checks that "big" is unchanged.
   EXPECT_EQ(Dumper_OverwriteBlock(d_, patch.data(), 10), 0u);
   EXPECT_FALSE(Dumper_EndReadBlock(d_));
   EXPECT_TRUE(Dumper_ReadItem(d_, "after", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &v, 1));
   Dumper_EndReadGroup(d_, "g");
   ASSERT_TRUE(Dumper_EndRestore(d_, FALSE));

   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), FALSE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "g"));
   std::copy(patch.begin(), patch.begin() + 50, plain.begin() + 50);
   EXPECT_EQ(ReadBlock("plain", DUMPER_NO_INDEX), plain);
   EXPECT_EQ(ReadBlock("big", DUMPER_NO_INDEX), big);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperTest, AtMost192Groups)
{
   ASSERT_TRUE(Dumper_BeginSave(d_, 192, path_.c_str(), TRUE, 0, nullptr));
   for (int i = 0; i < 192; i++) {
      std::string n = "g" + std::to_string(i);
      ASSERT_TRUE(Dumper_BeginGroup(d_, n.c_str()));
      ASSERT_TRUE(Dumper_EndGroup(d_));
   }
   // The refused group does not spoil the save: EndSave still accepts the 192 that were written,
   // and the last of them, "g191", can be opened.
   EXPECT_FALSE(Dumper_BeginGroup(d_, "one too many"));
   EXPECT_EQ(Count(LogText(), "DUMPER: Too many groups\n"), 1u);
   ASSERT_TRUE(Dumper_EndSave(d_, 192));
   ASSERT_EQ(Dumper_BeginRestoreComplete(d_, path_.c_str(), FALSE, nullptr), DUMPER_SUCCESS);
   EXPECT_TRUE(Dumper_BeginReadGroup(d_, "g191"));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

// Offsets in the version-7 seed: the table at 12, group cpu at 228 whose
// first item "regs"[0] has the tag 0x0448.
TEST_F(DumperTest, CorruptInputsFailCleanly)
{
   Bytes v7 = CkptSeed(FALSE, 0);
   // The 12-byte header and three 72-byte descriptors end at 228. The two assertions pin the first
   // tag there, since the cases below overwrite its bytes by position and would hit something else
   // if the seed changed.
   ASSERT_EQ(v7[228], 0x48);
   ASSERT_EQ(v7[229], 0x04);
   struct Case {
      const char *what;
      size_t offset;
      std::vector<uint8_t> bytes;
      DumperError restore;   // of the header and table
      bool group;            // cpu opens
   } cases[] = {
      {"numGroups 193", 8, {193, 0, 0, 0}, DUMPER_BADMAGIC, false},
      {"version 9", 4, {9, 0, 0, 0}, DUMPER_NEWVERSION, false},
      {"group past the file", 12 + 68, {0xff, 0xff, 0xff, 0x7f}, DUMPER_SUCCESS, false},
      {"group inside the header", 12 + 64, {4, 0, 0, 0}, DUMPER_SUCCESS, false},
      {"name length 0", 229, {0}, DUMPER_SUCCESS, true},
      {"name length 64", 229, {64}, DUMPER_SUCCESS, true},
      {"size code 0", 228, {0x40}, DUMPER_SUCCESS, true},
      {"size code 9", 228, {0x49}, DUMPER_SUCCESS, true},
      {"size code 61", 228, {0x7d}, DUMPER_SUCCESS, true},
      {"three indices", 228, {0xc8}, DUMPER_SUCCESS, true},
      {"compressed in version 7", 228, {0x7e}, DUMPER_SUCCESS, true},
   };
   // Each case starts from a fresh copy of the seed, so just one field is wrong at a time. The
   // group's offset is the 8 bytes after its 64-byte name in the descriptor; a bad one passes the
   // restore and is refused when the group is opened.
   for (const Case &c : cases) {
      Bytes b = v7;
      std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.offset);
      WriteFile(path_, std::string(b.begin(), b.end()));
      ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr), c.restore)
         << c.what;
      if (c.restore != DUMPER_SUCCESS) {
         continue;
      }
      ASSERT_EQ(Dumper_BeginReadGroup(d_, "cpu"), c.group) << c.what;
      if (c.group) {
         uint8_t v[8];
         EXPECT_FALSE(Dumper_ReadItem(d_, "regs", 0, DUMPER_NO_INDEX, v, 8)) << c.what;
         // "x" lies behind the damaged item. Items are found by stepping from tag to tag, so a tag
         // that makes no sense must end the search, not send it to a guessed place.
         EXPECT_FALSE(Dumper_ReadItem(d_, "x", 3, DUMPER_NO_INDEX, v, 4)) << c.what;
         Dumper_EndReadGroup(d_, "cpu");
      }
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }

   // Block fields of the version-8 seed, located by the reference reader.
   Bytes v8 = CkptSeed(TRUE, 6);
   WriteFile(path_, std::string(v8.begin(), v8.end()));
   uint64_t ramData = 0, nvData = 0, ramStored = 0;
   for (const std::string &l : Reader(path_)) {
      std::vector<std::string> w = Words(l);
      if (w[0] == "block" && w[1] == "ram") {
         ramStored = std::stoull(w[5]);
         ramData = std::stoull(w[7]);
      }
      if (w[0] == "block" && w[1] == "nvram") {
         nvData = std::stoull(w[7]);
      }
   }
   ASSERT_NE(ramData, 0u);
   ASSERT_NE(nvData, 0u);
   // Counted back from the data, the fields are the stored size at 18, the full size at 10 and the
   // padding length at 2. These distances hold while "ram" has no padding. A wantRead of 0 means
   // the block must not even open; otherwise it opens, and the read must fall short of wantRead
   // and the end must fail.
   struct BlockCase {
      const char *what;
      uint64_t offset;
      std::vector<uint8_t> bytes;
      uint64_t wantRead;   // bytes CkptReadBlock gets from "ram"
   } blockCases[] = {
      {"storedSize past the group", ramData - 18, {0, 0, 0, 0, 1, 0, 0, 0}, 0},
      {"size beyond any inflation", ramData - 10, {0, 0, 0, 0, 1, 0, 0, 0}, 0},
      {"padding past the group", ramData - 2, {0xff, 0xff}, 0},
      {"corrupt zlib stream", ramData + ramStored / 2, {0xde, 0xad, 0xbe, 0xef, 0x55}, 20000},
      {"zlib stream cut short", ramData - 18, {(uint8_t)(ramStored - 40)}, 20000},
   };
   for (const BlockCase &c : blockCases) {
      Bytes b = v8;
      std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.offset);
      WriteFile(path_, std::string(b.begin(), b.end()));
      ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr), DUMPER_SUCCESS);
      ASSERT_TRUE(Dumper_BeginReadGroup(d_, "mem")) << c.what;
      uint64_t size = UINT64_MAX;
      if (c.wantRead == 0) {
         EXPECT_FALSE(Dumper_BeginReadBlock(d_, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &size,
                                            0))
            << c.what;
      } else {
         ASSERT_TRUE(
            Dumper_BeginReadBlock(d_, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &size, 0));
         Bytes buf(size);
         EXPECT_LT(Dumper_ReadBlock(d_, buf.data(), buf.size()), c.wantRead) << c.what;
         EXPECT_FALSE(Dumper_EndReadBlock(d_)) << c.what;
      }
      Dumper_EndReadGroup(d_, "mem");
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }

   // Data not aligned as asked.
   WriteFile(path_, std::string(v8.begin(), v8.end()));
   ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, nullptr), DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginReadGroup(d_, "dev"));
   // Isolates the lowest set bit of the offset, the largest power of two that divides it. For an
   // offset of 0x1200 it is 0x200: the mask 0x3ff must be refused and 0x1ff accepted. The refused
   // attempt does not use the item up, as the second call on it succeeds.
   uint64_t low = nvData & (~nvData + 1);
   uint64_t size = UINT64_MAX;
   EXPECT_FALSE(Dumper_BeginReadBlock(d_, "nvram", 0, 1, &size, 2 * low - 1));
   EXPECT_TRUE(Dumper_BeginReadBlock(d_, "nvram", 0, 1, &size, low - 1));
   EXPECT_TRUE(Dumper_EndReadBlock(d_));
   Dumper_EndReadGroup(d_, "dev");
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));

   // A file cut anywhere.
   for (size_t cut : {(size_t)0, (size_t)5, (size_t)100, v8.size() / 2, v8.size() - 1}) {
      // No result is compared here: what is tested is that a restore of the shortened file comes
      // back at all.
      CkptRestoreAll(v8.data(), cut);
   }
}

TEST_F(DumperTest, ShortWritesFailTheBlock)
{
   // Random bytes do not shrink under zlib, so the compressed cases really reach their write
   // limits. The generator's fixed seed makes each run use the same data.
   Bytes noisy(600000);
   std::mt19937 rng(5);
   for (uint8_t &c : noisy) {
      c = (uint8_t)rng();
   }
   struct Case {
      int level;
      uint64_t limit;
   } cases[] = {{6, 100000}, {6, 600000}, {0, 100000}};
   for (const Case &c : cases) {
      CkptMemFile f;
      f.writeLimit = c.limit;
      Dumper *d = CkptMemDumper(&f);
      ASSERT_TRUE(Dumper_BeginSave(d, 1, "full.ryss", TRUE, c.level, nullptr));
      ASSERT_TRUE(Dumper_BeginGroup(d, "mem"));
      ASSERT_TRUE(Dumper_BeginWriteBlock(d, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX,
                                         noisy.size(), 0));
      size_t taken = 0;
      for (size_t off = 0; off < noisy.size(); off += 100000) {
         taken += Dumper_WriteBlock(d, noisy.data() + off, 100000);
      }
      bool ended = Dumper_EndWriteBlock(d);
      // Compression holds output back, so a full disk may show while data is passed in or not
      // until the block ends; either is accepted. With a limit of 600000 the noise itself would
      // just fit, but zlib adds its own bytes on top.
      EXPECT_TRUE(taken < noisy.size() || !ended) << c.level << " " << c.limit;
      Dumper_EndGroup(d);
      // The failure must stick: whatever the calls in between returned, the save as a whole may
      // not be reported as good.
      EXPECT_FALSE(Dumper_EndSave(d, 1));
      Dumper_Destroy(d);
   }
}

TEST_F(DumperTest, SeededMutationsFailCleanly)
{
   // The generator's sequence is fixed by the C++ standard and is used without the library's
   // distributions, so a failing file can be made again. One more or one fewer draw anywhere
   // changes every file after it.
   std::mt19937 rng(42);
   for (Bool v8 : {FALSE, TRUE}) {
      Bytes seed = CkptSeed(v8, v8 ? 6 : 0);
      // The untouched seed goes first, then 300 damaged copies for each format, with one to four
      // bytes flipped in a bit, set to 0 or 0xff, or replaced.
      CkptRestoreAll(seed.data(), seed.size());
      for (int i = 0; i < 300; i++) {
         Bytes b = seed;
         int n = 1 + (int)(rng() % 4);
         for (int k = 0; k < n; k++) {
            size_t at = rng() % b.size();
            switch (rng() % 3) {
            case 0: b[at] ^= (uint8_t)(1 << (rng() % 8)); break;
            case 1: b[at] = (uint8_t)(rng() % 2 ? 0 : 0xff); break;
            default: b[at] = (uint8_t)rng(); break;
            }
         }
         // Mutations concentrate on the headers and item tags now and then.
         if (rng() % 4 == 0) {
            // One round in four also hits the first 400 bytes. In the version 7 seed these cover
            // the header, the table up to 228 and the first items, which random positions in a
            // large file would seldom reach.
            b[rng() % std::min<size_t>(b.size(), 400)] = (uint8_t)rng();
         }
         CkptRestoreAll(b.data(), b.size());
      }
   }
}
