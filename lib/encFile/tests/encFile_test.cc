// Encrypted data files: the on-disk blocks checked by an independent reader
// (python hmac, openssl enc), tampering, edge sizes, rekeying, plain files,
// and a random differential run against an in-memory stream.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "encFile/encFile.h"
#include "encFile/tests/encFileFuzzBody.h"
#include "file/tests/fileTestUtil.h"

typedef std::vector<uint8_t> Bytes;

// With nothing reserved, a 4096-byte block less 16 bytes of IV and 16 of MAC leaves 4064 data
// bytes, or 254 AES blocks. Block k has its data at k × S, its IV at k × S + D and its MAC at k ×
// S + D + 16; the raw offsets in the tests are built from these.
static const uint32_t D = 4064;   // data bytes per block with AES-128 and HMAC-SHA-1-128
static const uint32_t S = 4096;

// Gives each test its own directory, one file path and two keys. key_ has fixed bytes because the
// external reader needs them as hex on its command line; otherKey_ is random and serves as the
// wrong key or as the target of a rekey.
class EncFileTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      uint8_t raw[16];
      for (int i = 0; i < 16; i++) {
         // Gives 0x01, 0x12, 0x23 and so on; the last, 15 × 17 + 1 = 256, wraps to 0.
         raw[i] = (uint8_t)(i * 17 + 1);
         keyHex_ += "0123456789abcdef"[raw[i] >> 4];
         keyHex_ += "0123456789abcdef"[raw[i] & 15];
      }
      ASSERT_EQ(CryptoKey_Create(CryptoCipherAES_128, raw, 16, &key_), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &otherKey_), CRYPTO_ERROR_SUCCESS);
      path_ = Path("state.ryss");
   }
   void TearDown() override
   {
      CryptoKey_Free(key_);
      CryptoKey_Free(otherKey_);
      TempDirTest::TearDown();
   }

   // Returns a value, so it cannot use ASSERT, which needs a void function; callers check for null
   // themselves. The default action creates a missing file but keeps the content of an existing
   // one.
   EncFile *Open(CryptoKey *key, FileIOOpenAction action = FILEIO_OPEN_CREATE)
   {
      EncFile *f = nullptr;
      EXPECT_EQ(EncFile_Open(&f, path_.c_str(), FILEIO_ACCESS_WRITE, action, key), 0);
      return f;
   }
   // Writes over whatever stream is already there and does not truncate it, so a short write at an
   // offset patches the file. An offset past the end leaves a gap that must read as zeros.
   void WriteAll(const Bytes &data, uint64_t at = 0)
   {
      EncFile *f = Open(key_);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(EncFile_Seek(f, (int64_t)at, FILEIO_SEEK_BEGIN), (int64_t)at);
      ASSERT_EQ(EncFile_Write(f, data.data(), data.size(), nullptr), 0);
      ASSERT_EQ(EncFile_Close(f), 0);
   }
   void Rewrite(const Bytes &data)
   {
      // Without the unlink a longer old stream would keep its tail, and tampering from an earlier
      // case would survive.
      unlink(path_.c_str());
      WriteAll(data);
   }
   // Serves both to fetch the stream and to probe for an error: *err holds the code of the open
   // or, if that succeeded, of the read. The bytes mean something only when it is 0.
   Bytes ReadAll(CryptoKey *key, int *err)
   {
      EncFile *f = nullptr;
      *err = EncFile_Open(&f, path_.c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN, key);
      if (*err != 0) {
         return {};
      }
      // This is the stream's length, not the file's length on disk, so reading exactly this much
      // ends with 0 and not with the end-of-file code.
      Bytes out((size_t)EncFile_GetSize(f));
      *err = EncFile_Read(f, out.data(), out.size(), nullptr);
      EncFile_Close(f);
      return out;
   }
   Bytes Raw() const
   {
      std::string s = ReadFile(path_);
      return Bytes(s.begin(), s.end());
   }
   void PutRaw(const Bytes &b) const { WriteFile(path_, std::string(b.begin(), b.end())); }
   void Flip(uint64_t offset) const
   {
      Bytes b = Raw();
      ASSERT_LT(offset, b.size());
      // Flipping one bit always changes the byte, whatever random ciphertext it holds.
      b[offset] ^= 0x40;
      PutRaw(b);
   }
   static Bytes Pattern(size_t n, uint8_t seed)
   {
      Bytes v(n);
      for (size_t i = 0; i < n; i++) {
         // i × 7 alone repeats after 256 bytes; adding i >> 8 shifts each run by one. With seed 3,
         // byte 0 is 3 and byte 256 is 4, so data that lands 256 bytes off is noticed.
         v[i] = (uint8_t)(i * 7 + seed + (i >> 8));
      }
      return v;
   }
   // Runs the reference reader; its deciphered stream lands in *plain.
   std::string Check(Bytes *plain)
   {
      std::string out = Path("plain.bin");
      // Error output is folded into the returned text, so when the script fails its message shows
      // in the failed comparison. Success reads "ok", the stream size and the number of blocks
      // including block 0.
      std::string cmd = std::string("python3 '") + ENCFILE_CHECK_SCRIPT + "' '" + path_ + "' " +
                        keyHex_ + " '" + out + "' 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      std::string text;
      char buf[256];
      // If popen fails the text stays empty, which matches no expected result.
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
         text += buf;
      }
      if (p != nullptr) {
         pclose(p);
      }
      std::string s = ReadFile(out);
      *plain = Bytes(s.begin(), s.end());
      return text;
   }

   CryptoKey *key_ = nullptr;
   CryptoKey *otherKey_ = nullptr;
   std::string keyHex_;
   std::string path_;
};

TEST_F(EncFileTest, BlocksDecipherAndAuthenticateWithReferenceTools)
{
   // 8228 bytes fill blocks 1 and 2 and put 100 bytes in block 3. Blocks are written whole, so
   // with block 0 the file has four.
   Bytes data = Pattern(2 * D + 100, 3);
   WriteAll(data);
   Bytes raw = Raw();
   EXPECT_EQ(raw.size(), 4u * S);
   Bytes plain;
   EXPECT_EQ(Check(&plain), "ok " + std::to_string(data.size()) + " 4\n");
   EXPECT_EQ(plain, data);
   // Header in the clear, little-endian at its offsets.
   EXPECT_EQ(raw[0], 0x9e);
   EXPECT_EQ(raw[3], 0x89);
   // 4064 is 0x0fe0, stored as 0xe0 at byte 8 and 0x0f at byte 9.
   EXPECT_EQ(raw[8] | raw[9] << 8, (int)D);
   EXPECT_EQ(raw[12], 16);
   EXPECT_EQ(raw[16], 16);
   EXPECT_EQ(raw[24] | raw[25] << 8 | raw[26] << 16, (int)data.size());

   // Rewriting part of a block in place keeps the reference reader happy.
   Bytes patch = Pattern(50, 9);
   // The patch covers the last 25 bytes of block 1 and the first 25 of block 2. Both are changed
   // only in part, so their other bytes must be deciphered first and enciphered again with the
   // patch.
   WriteAll(patch, D - 25);
   std::copy(patch.begin(), patch.end(), data.begin() + (D - 25));
   EXPECT_EQ(Check(&plain), "ok " + std::to_string(data.size()) + " 4\n");
   EXPECT_EQ(plain, data);
}

TEST_F(EncFileTest, EveryBlockWriteDrawsAFreshIV)
{
   // Both blocks hold the same plaintext under the same key. CBC would turn them into the same
   // ciphertext if they shared an IV, so the comparisons below depend on the IVs alone.
   Bytes same(2 * D, 0x5a);
   WriteAll(same);
   Bytes a = Raw();
   ASSERT_EQ(a.size(), 3u * S);
   Bytes iv1(a.begin() + S + D, a.begin() + S + D + 16);
   Bytes iv2(a.begin() + 2 * S + D, a.begin() + 2 * S + D + 16);
   EXPECT_NE(iv1, iv2);
   EXPECT_FALSE(std::equal(a.begin() + S, a.begin() + S + D, a.begin() + 2 * S));
   // Writing the same bytes again enciphers them differently.
   WriteAll(same);
   Bytes b = Raw();
   EXPECT_FALSE(std::equal(a.begin() + S, a.begin() + S + D + 16, b.begin() + S));
}

TEST_F(EncFileTest, TamperedBlocksFailAuthentication)
{
   struct Case {
      const char *what;
      uint64_t offset;
   } cases[] = {
      {"data", S + 100},
      {"iv", S + D + 3},
      {"mac", S + D + 16 + 15},
   };
   Bytes data = Pattern(2 * D, 1);
   for (const Case &c : cases) {
      Rewrite(data);
      Flip(c.offset);
      EncFile *f = Open(key_, FILEIO_OPEN);
      ASSERT_NE(f, nullptr) << c.what;
      // Ten bytes from position 0 lie in block 1, the one that was altered.
      Bytes buf(10);
      EXPECT_EQ(EncFile_Read(f, buf.data(), buf.size(), nullptr), ENCFILE_ERROR_BADMAC)
         << c.what;
      // The failed block is not cached: the second block still reads.
      ASSERT_EQ(EncFile_Seek(f, D, FILEIO_SEEK_BEGIN), (int64_t)D);
      EXPECT_EQ(EncFile_Read(f, buf.data(), buf.size(), nullptr), 0) << c.what;
      EXPECT_EQ(EncFile_Close(f), 0);
   }

   // A block moved to another place fails: the MAC covers its number.
   Rewrite(data);
   Bytes raw = Raw();
   // Swaps blocks 1 and 2 whole. Each still has the data, IV and MAC it was written with, so the
   // block number is the only thing that no longer fits.
   std::swap_ranges(raw.begin() + S, raw.begin() + 2 * S, raw.begin() + 2 * S);
   PutRaw(raw);
   int err;
   ReadAll(key_, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_BADMAC);

   // Block 0 behind the header, and the wrong key, fail the open.
   Rewrite(data);
   // Byte 40 lies past the 32 header bytes but inside the data area of block 0, so the header
   // fields stay valid and only the MAC can show the change.
   Flip(40);
   ReadAll(key_, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_BADMAC);
   Rewrite(data);
   ReadAll(otherKey_, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_BADMAC);
}

TEST_F(EncFileTest, SmallAndSparseStreams)
{
   // One byte: blocks 0 and 1, then end of file.
   WriteAll(Bytes{0x42});
   EXPECT_EQ(Raw().size(), 2u * S);
   EncFile *f = Open(key_, FILEIO_OPEN);
   ASSERT_NE(f, nullptr);
   uint8_t b[2] = {0, 0};
   // Starts at a value no read here can return, so a count that was never set would show.
   size_t got = 9;
   // A read that crosses the end still delivers what there is: one byte of the two, along with the
   // end-of-file code.
   EXPECT_EQ(EncFile_Read(f, b, 2, &got), FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(got, 1u);
   EXPECT_EQ(b[0], 0x42);
   EXPECT_EQ(EncFile_Read(f, b, 1, &got), FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(got, 0u);
   EXPECT_EQ(EncFile_Close(f), 0);

   // One byte at 3 × D: zero blocks 1 to 3 are written, then block 4.
   unlink(path_.c_str());
   WriteAll(Bytes{7}, 3 * D);
   EXPECT_EQ(Raw().size(), 5u * S);
   int err;
   Bytes all = ReadAll(key_, &err);
   ASSERT_EQ(err, 0);
   ASSERT_EQ(all.size(), 3u * D + 1);
   EXPECT_EQ(all.back(), 7);
   // The last byte is the 7 that was written, so it is left out; the 12192 bytes before it must
   // all be zero.
   EXPECT_EQ(std::count(all.begin(), all.end() - 1, 0), (long)(3 * D));
   Bytes plain;
   EXPECT_EQ(Check(&plain), "ok " + std::to_string(3 * D + 1) + " 5\n");

   // Shrink to 10 and grow to 20: bytes 10 to 19 read as zeros, the file
   // keeps its length on disk.
   unlink(path_.c_str());
   WriteAll(Pattern(100, 5));
   f = Open(key_, FILEIO_OPEN);
   ASSERT_NE(f, nullptr);
   // Bytes 10 to 19 of the old pattern are not zero, so growing over them again shows whether they
   // were cleared.
   EXPECT_TRUE(EncFile_SetSize(f, 10));
   EXPECT_TRUE(EncFile_SetSize(f, 20));
   EXPECT_EQ(EncFile_GetSize(f), 20);
   EXPECT_EQ(EncFile_Close(f), 0);
   all = ReadAll(key_, &err);
   ASSERT_EQ(err, 0);
   Bytes want = Pattern(10, 5);
   want.resize(20, 0);
   EXPECT_EQ(all, want);

   // Shrink inside a block, then write past that block: the bytes cut off
   // must not come back as stream data.
   unlink(path_.c_str());
   WriteAll(Pattern(D, 6));
   f = Open(key_, FILEIO_OPEN);
   ASSERT_NE(f, nullptr);
   EXPECT_TRUE(EncFile_SetSize(f, 10));
   // Closing here means the next handle knows only what is on disk, so the cut-off bytes cannot be
   // hidden by state kept in memory.
   EXPECT_EQ(EncFile_Close(f), 0);
   // 2 × D is the first byte of block 3, so the gap takes in the rest of block 1 and the whole of
   // block 2.
   WriteAll(Bytes{9}, 2 * D);
   all = ReadAll(key_, &err);
   ASSERT_EQ(err, 0);
   want = Pattern(10, 6);
   want.resize(2 * D, 0);
   want.push_back(9);
   EXPECT_EQ(all, want);
}

TEST_F(EncFileTest, OpenTellsFormatsApart)
{
   struct Case {
      const char *what;
      Bytes content;
      bool withKey;
      int want;
   } cases[] = {
      {"plain, 3 bytes, no key", Bytes{1, 2, 3}, false, 0},
      {"plain, no key", Pattern(100, 1), false, 0},
      {"empty, key: new header", Bytes{}, true, 0},
      {"31 bytes, key", Pattern(31, 1), true, FILEIO_READ_ERROR_EOF},
      {"not the magic, key", Pattern(64, 1), true, ENCFILE_ERROR_BADMAGIC},
   };
   // 31 bytes is one short of a header and fails as end of file, while 64 bytes are enough to read
   // one and fail on the magic. Only an empty file is given a new header.
   for (const Case &c : cases) {
      PutRaw(c.content);
      EncFile *f = nullptr;
      EXPECT_EQ(EncFile_Open(&f, path_.c_str(), FILEIO_ACCESS_WRITE, FILEIO_OPEN,
                             c.withKey ? key_ : nullptr),
                c.want)
         << c.what;
      EXPECT_EQ(f == nullptr, c.want != 0) << c.what;
      // After a refused open f is null, so this also requires that closing a null handle returns
      // 0.
      EXPECT_EQ(EncFile_Close(f), 0);
   }
   PutRaw(Bytes{});
   EXPECT_EQ(EncFile_Close(Open(key_, FILEIO_OPEN)), 0);
   EXPECT_EQ(EncFile_CheckSignature(path_.c_str()), 0);   // the empty file got a header
   PutRaw(Pattern(64, 1));
   EXPECT_EQ(EncFile_CheckSignature(path_.c_str()), ENCFILE_ERROR_BADMAGIC);
   EXPECT_EQ(EncFile_CheckSignature(Path("missing").c_str()), FILEIO_FILE_NOT_FOUND);

   Rewrite(Pattern(10, 1));
   int err;
   ReadAll(nullptr, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_NEEDKEY);
   EXPECT_STREQ(EncFile_Err2StringEnglish(ENCFILE_ERROR_NEEDKEY),
                "Cannot open encrypted file without key.");
   EXPECT_STREQ(EncFile_Err2String(ENCFILE_ERROR_BADMAC),
                "@&!*@*@(msg.encfile.badmac)Message authentication code mismatch.");
   // Codes that belong to FileIO get the text of FileIO's own message function.
   EXPECT_STREQ(EncFile_Err2String(FILEIO_FILE_NOT_FOUND), FileIO_MsgError(FILEIO_FILE_NOT_FOUND));
}

TEST_F(EncFileTest, CorruptHeadersAreRefused)
{
   // Header fields patched after a good write (the header checks come before
   // the MAC of block 0).
   struct Case {
      const char *what;
      int offset;
      // Values sit just past one limit and keep clear of the others: 262160 is 262144 + 16, still
      // a multiple of 16, and 4008 is 250.5 cipher blocks. The value 1 at offset 28 lands in the
      // upper half of the 64-bit size and adds 2^32 to it.
      uint32_t value;
      int want;
   } cases[] = {
      {"version", 4, 2, ENCFILE_ERROR_BADVERSION},
      {"iv size", 12, 8, ENCFILE_ERROR_BADMAC},
      {"data not whole cipher blocks", 8, 4008, ENCFILE_ERROR_BADMAC},
      {"data too small", 8, 0, ENCFILE_ERROR_CORRUPT},
      {"data too large", 8, 262160, ENCFILE_ERROR_CORRUPT},
      {"reserved too large", 20, 4097, ENCFILE_ERROR_CORRUPT},
      {"size beyond the blocks", 24, 3 * D + 1, ENCFILE_ERROR_CORRUPT},
      {"size beyond 2^32", 28, 1, ENCFILE_ERROR_CORRUPT},
   };
   for (const Case &c : cases) {
      Rewrite(Pattern(2 * D, 1));
      Bytes raw = Raw();
      for (int i = 0; i < 4; i++) {
         // Patches the field little-endian, 4008 becoming a8 0f 00 00. The MAC of block 0 is not
         // renewed, so a result other than BADMAC shows that the field was checked before the MAC.
         raw[c.offset + i] = (uint8_t)(c.value >> (8 * i));
      }
      PutRaw(raw);
      int err;
      ReadAll(key_, &err);
      EXPECT_EQ(err, c.want) << c.what;
   }
   // A file cut inside its last block.
   Rewrite(Pattern(2 * D, 1));
   // The cut takes one byte, the last of block 2's MAC, yet the stream size still calls for that
   // block.
   ASSERT_EQ(truncate(path_.c_str(), 3 * S - 1), 0);
   int err;
   ReadAll(key_, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_CORRUPT);
}

TEST_F(EncFileTest, RekeyCommitAndAbort)
{
   Bytes data = Pattern(D + 500, 4);
   WriteAll(data);
   Bytes before = Raw();

   EncFileRekey *r = nullptr;
   ASSERT_EQ(EncFile_BeginRekey(path_.c_str(), key_, otherKey_, &r), 0);
   EXPECT_EQ(Raw(), before);   // untouched until the commit
   EncFile_AbortRekey(r);
   EXPECT_EQ(Raw(), before);
   // Nothing but the file itself is left in the directory.
   std::string ls = "ls -A '" + dir_ + "' | wc -l";
   FILE *p = popen(ls.c_str(), "r");
   char buf[32] = "";
   ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
   pclose(p);
   EXPECT_EQ(atoi(buf), 1);

   // Commit: the new key reads the data, the old one no longer does.
   ASSERT_EQ(EncFile_BeginRekey(path_.c_str(), key_, otherKey_, &r), 0);
   ASSERT_EQ(EncFile_CommitRekey(r), 0);
   int err;
   EXPECT_EQ(ReadAll(otherKey_, &err), data);
   EXPECT_EQ(err, 0);
   ReadAll(key_, &err);
   EXPECT_EQ(err, ENCFILE_ERROR_BADMAC);

   // To a plain file and back.
   ASSERT_EQ(EncFile_BeginRekey(path_.c_str(), otherKey_, nullptr, &r), 0);
   ASSERT_EQ(EncFile_CommitRekey(r), 0);
   // With no new key the result is the bare stream, without header or blocks.
   EXPECT_EQ(Raw(), data);
   ASSERT_EQ(EncFile_BeginRekey(path_.c_str(), nullptr, key_, &r), 0);
   ASSERT_EQ(EncFile_CommitRekey(r), 0);
   EXPECT_EQ(ReadAll(key_, &err), data);

   // Without the old key an encrypted file cannot be rekeyed.
   EXPECT_EQ(EncFile_BeginRekey(path_.c_str(), nullptr, otherKey_, &r), ENCFILE_ERROR_NEEDKEY);
   // r still holds the pointer from the commit above, so null here means the failed call cleared
   // it.
   EXPECT_EQ(r, nullptr);
}

TEST_F(EncFileTest, PlainHandlesAreTheFileItself)
{
   EncFile *f = Open(nullptr, FILEIO_OPEN_CREATE);
   ASSERT_NE(f, nullptr);
   Bytes data = Pattern(5000, 2);
   ASSERT_EQ(EncFile_Write(f, data.data(), data.size(), nullptr), 0);
   EXPECT_EQ(EncFile_GetSize(f), 5000);
   EXPECT_TRUE(EncFile_SetSize(f, 4000));
   EXPECT_EQ(EncFile_Seek(f, 10, FILEIO_SEEK_BEGIN), 10);
   uint8_t b[4];
   ASSERT_EQ(EncFile_Read(f, b, 4, nullptr), 0);
   EXPECT_EQ(b[0], data[10]);
   EXPECT_TRUE(FileIO_IsValid(EncFile_GetFileIO(f)));
   EXPECT_EQ(EncFile_Close(f), 0);
   data.resize(4000);
   // Unlike an encrypted file, a plain one is really cut on disk when it shrinks.
   EXPECT_EQ(Raw(), data);
}

TEST_F(EncFileTest, SeekClampsAndRefusesOverflow)
{
   EncFile *f = Open(key_);
   ASSERT_NE(f, nullptr);
   EXPECT_EQ(EncFile_Seek(f, 100, FILEIO_SEEK_BEGIN), 100);
   // 100 - 1000 would be negative, so the position stops at 0.
   EXPECT_EQ(EncFile_Seek(f, -1000, FILEIO_SEEK_CURRENT), 0);
   EXPECT_EQ(EncFile_Seek(f, INT64_MAX, FILEIO_SEEK_BEGIN), INT64_MAX);
   EXPECT_EQ(EncFile_Seek(f, 1, FILEIO_SEEK_CURRENT), -1);
   // Moving by 0 reports the current position, which the refused seek must have left alone.
   EXPECT_EQ(EncFile_Seek(f, 0, FILEIO_SEEK_CURRENT), INT64_MAX);
   // A write that far out cannot be placed: an error, not a wrapped offset.
   uint8_t b = 1;
   EXPECT_EQ(EncFile_Write(f, &b, 1, nullptr), FILEIO_FBIG);
   // The refused write must not have grown the stream or begun to fill the gap.
   EXPECT_EQ(EncFile_GetSize(f), 0);
   EXPECT_EQ(EncFile_Close(f), 0);
}

// Random writes, reads, resizes and reopenings against an in-memory stream.
TEST_F(EncFileTest, RandomOperationsMatchAPlainStream)
{
   // The seed is fixed, so a failing step number can be reproduced.
   std::mt19937 rng(1234);
   Bytes model;
   EncFile *f = Open(key_);
   ASSERT_NE(f, nullptr);
   for (int step = 0; step < 400; step++) {
      // Out of ten draws, four write, three read, two resize and one reopens the file.
      int op = (int)(rng() % 10);
      uint64_t limit = 6 * D;
      if (op < 4) {
         uint64_t at = rng() % limit;
         Bytes data = Pattern(1 + rng() % (2 * D), (uint8_t)step);
         ASSERT_EQ(EncFile_Seek(f, (int64_t)at, FILEIO_SEEK_BEGIN), (int64_t)at);
         ASSERT_EQ(EncFile_Write(f, data.data(), data.size(), nullptr), 0);
         if (model.size() < at + data.size()) {
            model.resize(at + data.size(), 0);
         }
         std::copy(data.begin(), data.end(), model.begin() + at);
      } else if (op < 7) {
         // Starts can fall past the end of the stream, where a read must give 0 bytes and end of
         // file.
         uint64_t at = rng() % (limit + 10);
         size_t len = 1 + rng() % (2 * D);
         Bytes got(len, 0xee);
         size_t n = 0;
         ASSERT_EQ(EncFile_Seek(f, (int64_t)at, FILEIO_SEEK_BEGIN), (int64_t)at);
         int err = EncFile_Read(f, got.data(), len, &n);
         size_t avail = at >= model.size() ? 0 : std::min(len, (size_t)(model.size() - at));
         // A read ending exactly at the end of the stream is a full read and returns 0; only a
         // short one reports end of file.
         ASSERT_EQ(err, avail == len ? 0 : FILEIO_READ_ERROR_EOF) << step;
         ASSERT_EQ(n, avail) << step;
         ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + at)) << step;
      } else if (op < 9) {
         uint64_t size = rng() % limit;
         ASSERT_TRUE(EncFile_SetSize(f, size));
         model.resize(size, 0);
      } else {
         ASSERT_EQ(EncFile_Close(f), 0);
         // Reopening drops the handle's state, so from here the model is compared with what the
         // close wrote back.
         f = Open(key_, FILEIO_OPEN);
         ASSERT_NE(f, nullptr);
      }
      ASSERT_EQ(EncFile_GetSize(f), (int64_t)model.size());
   }
   ASSERT_EQ(EncFile_Close(f), 0);
   Bytes plain;
   // Only "ok " is compared, because shrinking keeps blocks on disk and the block count therefore
   // depends on the steps taken, not just on the final size.
   EXPECT_EQ(Check(&plain).substr(0, 3), "ok ");
   EXPECT_EQ(plain, model);
}

/*
 * The fuzz target's inputs: the writer's files, then mutations that favour
 * the header's fields and are signed half the time, so they reach the
 * checks behind the MAC.
 */
TEST(EncFileFuzz, SeededMutationsFailCleanly)
{
   std::mt19937 rng(0xe7c);
   for (const auto &seed : EncFileFuzzSeeds()) {
      // The unchanged seed runs first, then 60 mutations of it. A broken rule aborts the process
      // and is not reported as a test failure.
      EncFileFuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      for (int i = 0; i < 60; i++) {
         std::string m = seed.second;
         int edits = 1 + (int)(rng() % 3);
         for (int e = 0; e < edits && m.size() > 4; e++) {
            // The first 4 bytes are the mode, so the file starts at 4. Half the edits aim at bytes
            // 4 to 35, its 32-byte header, and the rest fall anywhere in it.
            size_t at = rng() % 2 ? 4 + rng() % 32 : 4 + rng() % (m.size() - 4);
            // A body shorter than a header, such as the plain seed's 11 bytes, can be overshot;
            // that edit is dropped.
            if (at < m.size()) {
               m[at] = (char)(rng() % 4 == 0 ? 0 : rng());
            }
         }
         // Redraws only the sign bit; the write and keyless bits stay as the seed set them.
         m[0] = (char)((m[0] & ~1) | (rng() % 2));
         if (rng() % 8 == 0) {
            // The new length lies between 4 and the present one, so the mode bytes survive and the
            // input never grows.
            m.resize(4 + rng() % (m.size() - 3));
         }
         EncFileFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}
