// Sector encryption and data keys: sectors checked against the openssl
// program, requests through a counting AIO manager on a temporary file
// (misaligned ends, straddling descriptors, failures), data-key text round
// trips and the key safe around it.
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/cryptoDict.h"
#include "disklib/tests/diskLibTestUtil.h"
#include "disklib/tests/sparseCountingAio.h"

namespace {

// Compares the library's results with values reached another way. Each fixture test starts from a
// context with a fixed key and IV, so the openssl program can compute the same ciphertext on its
// own. Requests go through one file handle, while results are read back from the file itself,
// which keeps a mistake made alike in reading and writing from cancelling out. OpenFile starts the
// request counters afresh, and the tests then judge how much I/O a request caused. References are
// shared state too: a test must give back what it grabs from ctx_, because TearDown expects the
// count to be 1 again.
typedef std::vector<uint8_t> Bytes;

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// One AES block. It is never used directly as the CBC IV: the sector number is mixed in and the
// result enciphered first, as ExpectedSector does.
const uint8_t kIV[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                         0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// Gives two digits per byte with no separators, the form openssl takes for -K and -iv. The leading
// zero matters: 0x09 has to become "09", or the digits after it would shift.
std::string Hex(const uint8_t *p, size_t n)
{
   std::string s;
   // Two digits and the terminating NUL.
   char b[3];
   for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
   }
   return s;
}

// The caller owns the one reference returned. The key object is freed before the return, so the
// context has to work without it.
DiskLibCipherCtx *FixedCtx()
{
   CryptoKey *key = NULL;
   EXPECT_EQ(CryptoKey_Create(CryptoCipherAES_128, kKey, sizeof kKey, &key),
             CRYPTO_ERROR_SUCCESS);
   DiskLibCipherCtx *ctx = DiskLibCipherCtxCreate(key, kIV, sizeof kIV);
   CryptoKey_Free(key);
   return ctx;
}

class DiskLibCryptoTest : public DiskLibTest {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      // Must precede OpenFile, which asks for this manager by the name "Counting".
      ASSERT_TRUE(SparseCountingAio_Register());
      ctx_ = FixedCtx();
   }
   void TearDown() override
   {
      // Tests that work on keys alone never open the file, so the handle may still be NULL here.
      if (handle_ != NULL) {
         AIOMgr_Close(handle_);
      }
      EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx_), 1);   // no request kept one
      // Gives up the fixture's own reference, so the count has to be read before this call.
      DiskLibCipherCtxRelease(ctx_);
      DiskLibTest::TearDown();
   }

   /* The openssl program as the reference: enc with -K/-iv and no padding. */
   Bytes OpensslEnc(const char *cipher, const Bytes &in, const uint8_t *iv)
   {
      // The two names are reused by each call; this works because the output is read into memory
      // before the next call overwrites it.
      std::string inPath = Path("ossl.in"), outPath = Path("ossl.out");
      WriteFile(inPath, in);
      // With -nopad the input length must be a multiple of 16, which holds for the one-block IV
      // and for a 512-byte sector. ECB takes no IV, so a NULL iv leaves the option out.
      std::string cmd = std::string("openssl enc -") + cipher + " -nopad -K " +
                        Hex(kKey, sizeof kKey) +
                        (iv != NULL ? " -iv " + Hex(iv, 16) : std::string()) + " -in " +
                        inPath + " -out " + outPath;
      EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
      return ReadFile(outPath);
   }
   /* The ciphertext of one plaintext sector at a logical sector. */
   Bytes ExpectedSector(const Bytes &plain, uint64_t sector)
   {
      Bytes ivIn(kIV, kIV + 16);
      for (int i = 0; i < 8; i++) {
         // The sector number goes big-endian into the first eight bytes, and the other eight stay
         // as they are. For sector 0x0102030405060708, byte 0 becomes 0xf0 ^ 0x01 = 0xf1 and byte
         // 7 becomes 0x87 ^ 0x08 = 0x8f.
         ivIn[i] ^= (uint8_t)(sector >> (56 - 8 * i));
      }
      // Enciphering the mixed block under the data key yields the sector's CBC IV, so equal
      // plaintext in two sectors gives different ciphertext.
      Bytes iv = OpensslEnc("aes-128-ecb", ivIn, NULL);
      EXPECT_EQ(iv.size(), 16u);
      return OpensslEnc("aes-128-cbc", plain, iv.data());
   }

   // May be called repeatedly in one test: the old handle is closed before the file is rewritten.
   // A failed ASSERT here leaves this helper but not the calling test.
   void OpenFile(const Bytes &content)
   {
      if (handle_ != NULL) {
         AIOMgr_Close(handle_);
         // Keeps TearDown from closing the old handle a second time if the open below fails.
         handle_ = NULL;
      }
      WriteFile(Path("e.rydk"), content);
      ASSERT_EQ(AIOMgr_ErrorType(AIOMgr_Open(&handle_, Path("e.rydk").c_str(),
                                             FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                             AIO_OPEN, "Counting")),
                AIOERR_SUCCESS);
      // Counting starts after the open, so the tests see just their own requests.
      SparseCountingReset();
   }
   /* A request over pieces of buf of the given lengths. */
   AIOMgrError RW(AIOMgrOpType op, uint8_t *buf, const std::vector<size_t> &lens,
                  uint64_t offset, SectorType logicalStart, Completion *c = NULL)
   {
      // The pieces lie end to end in buf: lengths {100, 412, 1536} give descriptors at 0, 100 and
      // 512 and a total of 2048.
      std::vector<struct iovec> v;
      uint64_t total = 0;
      for (size_t len : lens) {
         v.push_back({buf + total, len});
         total += len;
      }
      // Without a Completion the callback is NULL, the call waits, and its return value is the
      // outcome. With one, the outcome arrives in c.
      return DiskLibCipherCtxRWv(ctx_, handle_, v.data(), (uint32_t)v.size(), op, offset, total,
                                 c != NULL ? Completion::Cb : NULL, c, logicalStart);
   }
   /* Plaintext of whole sectors of the file, deciphered from logicalStart on. */
   Bytes Plain(uint64_t offset, size_t n, SectorType logicalStart)
   {
      // Reads the file directly instead of sending a request, so a write is checked without
      // relying on the read path. n must be a multiple of 512; a remainder would stay zero in the
      // result. Plain(1024, 1024, 50) deciphers file sectors 2 and 3 as logical sectors 50 and 51.
      Bytes file = ReadFile(Path("e.rydk"));
      Bytes out(n);
      for (size_t s = 0; s < n / 512; s++) {
         DiskLibCipherCtxCryptSector(FALSE, ctx_, logicalStart + s, &file[offset + s * 512],
                                     &out[s * 512]);
      }
      return out;
   }

   DiskLibCipherCtx *ctx_ = NULL;
   // NULL while no file is open.
   AIOHandle handle_ = NULL;
};

// Sector 0 leaves the IV as it is, 1 changes a single byte, 0x0102030405060708 has a different
// value in each byte and so shows a wrong byte order, and the last value flips all 64 bits.
TEST_F(DiskLibCryptoTest, SectorsMatchOpensslEcbIvThenCbc)
{
   Bytes plain = Pattern(512, 3);
   for (uint64_t sector : {(uint64_t)0, (uint64_t)1, (uint64_t)0x0102030405060708ULL,
                           ~(uint64_t)0}) {
      SCOPED_TRACE(sector);
      Bytes got(512);
      DiskLibCipherCtxCryptSector(TRUE, ctx_, sector, plain.data(), got.data());
      EXPECT_EQ(got, ExpectedSector(plain, sector));
      Bytes back(got);
      // Input and output are the same buffer, so deciphering in place has to work.
      DiskLibCipherCtxCryptSector(FALSE, ctx_, sector, back.data(), back.data());
      EXPECT_EQ(back, plain);
   }

   // Through a request: equal plaintext at two places differs, a rewrite is identical.
   OpenFile(Bytes(4 * 512, 0));
   Bytes two(1024);
   memcpy(two.data(), plain.data(), 512);
   memcpy(two.data() + 512, plain.data(), 512);
   // File offset 1024 is file sector 2, yet the logical start is 7. The two sectors must come out
   // as 7 and 8, which shows that the IV follows the logical sector and not the file position.
   EXPECT_EQ(RW(OP_WRITE, two.data(), {1024}, 1024, 7), (AIOMgrError)AIOERR_SUCCESS);
   Bytes file = ReadFile(Path("e.rydk"));
   EXPECT_EQ(Bytes(file.begin() + 1024, file.begin() + 1536), ExpectedSector(plain, 7));
   EXPECT_EQ(Bytes(file.begin() + 1536, file.begin() + 2048), ExpectedSector(plain, 8));
   EXPECT_EQ(Bytes(file.begin(), file.begin() + 1024), Bytes(1024, 0));
   // The first half of two holds the same plaintext as the second. Writing it at 1536 as logical
   // sector 8 must therefore reproduce the ciphertext already there.
   EXPECT_EQ(RW(OP_WRITE, two.data(), {512}, 1536, 8), (AIOMgrError)AIOERR_SUCCESS);
   EXPECT_EQ(ReadFile(Path("e.rydk")), file);
   // A write must not encipher inside the caller's buffer.
   EXPECT_EQ(Bytes(two.begin(), two.begin() + 512), plain);
}

// The single-descriptor write supplies the reference bytes, and each split of the same 2048 bytes
// has to match it.
TEST_F(DiskLibCryptoTest, StraddlingDescriptorsGiveTheSameBytes)
{
   OpenFile(Bytes(8 * 512, 0));
   Bytes data = Pattern(4 * 512, 9);
   ASSERT_EQ(RW(OP_WRITE, data.data(), {2048}, 0, 100), (AIOMgrError)AIOERR_SUCCESS);
   Bytes oneDescriptor = ReadFile(Path("e.rydk"));

   // In {700, 700, 648} the descriptor borders at 700 and 1400 both fall inside a sector. The
   // second split has one-byte pieces at both ends, and the last has its borders exactly on
   // sectors.
   const std::vector<std::vector<size_t>> splits = {
      {100, 412, 1536}, {1, 511, 512, 1023, 1}, {700, 700, 648}, {512, 512, 512, 512}};
   for (const auto &lens : splits) {
      SCOPED_TRACE(lens.size());
      // A zeroed file for each split, so ciphertext left by the previous one cannot make the
      // comparison pass.
      OpenFile(Bytes(8 * 512, 0));
      Bytes copy(data);
      ASSERT_EQ(RW(OP_WRITE, copy.data(), lens, 0, 100), (AIOMgrError)AIOERR_SUCCESS);
      EXPECT_EQ(ReadFile(Path("e.rydk")), oneDescriptor);
      EXPECT_EQ(copy, data);
      Bytes back(2048, 0xEE);
      ASSERT_EQ(RW(OP_READ, back.data(), lens, 0, 100), (AIOMgrError)AIOERR_SUCCESS);
      EXPECT_EQ(back, data);
      // However many descriptors there are, the request has to stay one read and one write.
      EXPECT_EQ(SparseCounting().reads, 1u);
      EXPECT_EQ(SparseCounting().writes, 1u);
   }
}

TEST_F(DiskLibCryptoTest, LongReadsDecipherEverySectorWithItsOwnIV)
{
   // Longer than a batch of sector IVs, split across the batch boundaries,
   // ending inside a sector; the file enciphered sector by sector.
   const size_t sectors = 150;
   Bytes plain = Pattern(sectors * 512, 6), file(sectors * 512);
   for (size_t s = 0; s < sectors; s++) {
      // Enciphering sector by sector with explicit numbers keeps the request's write path out of
      // this test.
      DiskLibCipherCtxCryptSector(TRUE, ctx_, 1000 + s, &plain[s * 512], &file[s * 512]);
   }
   OpenFile(file);
   // The second split sums to 150 sectors: its first border lies 100 bytes before sector 64, the
   // next 100 bytes after it, and the third exactly at sector 128. The last split is 76500 bytes
   // long and ends 212 bytes into the final sector.
   const std::vector<std::vector<size_t>> splits = {
      {sectors * 512}, {64 * 512 - 100, 200, 64 * 512 - 100, 22 * 512}, {sectors * 512 - 300}};
   for (const auto &lens : splits) {
      SCOPED_TRACE(lens.size());
      size_t total = 0;
      for (size_t len : lens) {
         total += len;
      }
      Bytes back(sectors * 512, 0xEE);
      ASSERT_EQ(RW(OP_READ, back.data(), lens, 0, 1000), (AIOMgrError)AIOERR_SUCCESS);
      EXPECT_EQ(Bytes(back.begin(), back.begin() + total),
                Bytes(plain.begin(), plain.begin() + total));
      // For the short split the last 300 bytes must keep their filler; for the full-length ones
      // both sides are empty.
      EXPECT_EQ(Bytes(back.begin() + total, back.end()), Bytes(back.size() - total, 0xEE));
   }
}

TEST_F(DiskLibCryptoTest, ReadEndingInsideASectorDeliversOnlyTheBytesAsked)
{
   OpenFile(Bytes(4 * 512, 0));
   Bytes data = Pattern(1024, 4);
   ASSERT_EQ(RW(OP_WRITE, data.data(), {1024}, 512, 20), (AIOMgrError)AIOERR_SUCCESS);
   SparseCountingReset();

   // 700 bytes cover logical sector 20 and the first 188 bytes of 21. With {600, 100} the sector
   // border falls in the first descriptor and the end in the second.
   for (const std::vector<size_t> &lens : {std::vector<size_t>{700},
                                           std::vector<size_t>{600, 100}}) {
      Bytes buf(1024, 0xEE);
      Completion c;
      // The call reports AIOERR_ASYNC although the callback has already run by the time it
      // returns; success or failure has to be taken from c.
      EXPECT_EQ(RW(OP_READ, buf.data(), lens, 512, 20, &c), (AIOMgrError)AIOERR_ASYNC);
      EXPECT_EQ(c.calls, 1);
      EXPECT_EQ(c.err, (AIOMgrError)AIOERR_SUCCESS);
      // The caller is told the length it asked for, not the 1024 bytes read underneath.
      EXPECT_EQ(c.bytes, 700u);
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 700), Bytes(data.begin(), data.begin() + 700));
      EXPECT_EQ(Bytes(buf.begin() + 700, buf.end()), Bytes(324, 0xEE));
   }
   // Each pass rounds 700 up to two whole sectors, since CBC deciphering here works on sectors,
   // and there are two passes.
   EXPECT_EQ(SparseCounting().readBytes, 2 * 1024u);
}

// Ciphertext can be replaced only by the sector, so the old final sector is read, deciphered,
// overlaid with the new bytes and enciphered again. Here sector 50 is replaced whole and sector 51
// in its first 188 bytes.
TEST_F(DiskLibCryptoTest, WriteEndingInsideASectorKeepsTheRestOfIt)
{
   OpenFile(Bytes(4 * 512, 0));
   Bytes old = Pattern(1024, 1);
   ASSERT_EQ(RW(OP_WRITE, old.data(), {1024}, 1024, 50), (AIOMgrError)AIOERR_SUCCESS);
   SparseCountingReset();

   Bytes fresh = Pattern(700, 77);
   Completion c;
   EXPECT_EQ(RW(OP_WRITE, fresh.data(), {300, 400}, 1024, 50, &c), (AIOMgrError)AIOERR_ASYNC);
   EXPECT_EQ(c.calls, 1);
   EXPECT_EQ(c.err, (AIOMgrError)AIOERR_SUCCESS);
   EXPECT_EQ(c.bytes, 700u);
   EXPECT_EQ(SparseCounting().reads, 1u);          // the old final sector
   EXPECT_EQ(SparseCounting().readBytes, 512u);
   EXPECT_EQ(SparseCounting().writes, 1u);
   Bytes expect(fresh);
   // The last 324 bytes of sector 51 must survive the write.
   expect.insert(expect.end(), old.begin() + 700, old.end());
   EXPECT_EQ(Plain(1024, 1024, 50), expect);
   EXPECT_EQ(ReadFile(Path("e.rydk")).size(), 4 * 512u);

   // Shorter than one sector, waiting form.
   Bytes tiny = {1, 2, 3};
   EXPECT_EQ(RW(OP_WRITE, tiny.data(), {3}, 1536, 51), (AIOMgrError)AIOERR_SUCCESS);
   // Offset 1536 is 512 bytes past the start of the compared range, so the three bytes land at
   // expect[512]. What the earlier write left in the rest of the sector has to remain.
   expect[512] = 1, expect[513] = 2, expect[514] = 3;
   EXPECT_EQ(Plain(1024, 1024, 50), expect);
}

TEST_F(DiskLibCryptoTest, FailuresReachTheCallerAndWriteNothing)
{
   OpenFile(Bytes(2 * 512, 0));
   Bytes before = ReadFile(Path("e.rydk"));
   Bytes buf = Pattern(1024, 5);

   // The final sector of a misaligned write lies beyond the end of the file.
   Completion c;
   // The file ends at 1024 and the write runs from 512 to 1212, so the old content of its second
   // sector cannot be read. The first sector would fit, but it must not be written either. The
   // return value is ignored because the outcome comes through c.
   RW(OP_WRITE, buf.data(), {700}, 512, 1, &c);
   EXPECT_EQ(c.calls, 1);
   EXPECT_FALSE(AIOMgr_IsSuccess(c.err));
   EXPECT_EQ(c.bytes, 0u);
   EXPECT_EQ(SparseCounting().writes, 0u);
   EXPECT_EQ(ReadFile(Path("e.rydk")), before);
   EXPECT_NE(LogText().find("nothing written"), std::string::npos);

   // A failed read deciphers nothing into the caller's buffer.
   SparseCounting().failAfter = 0;
   Bytes out(512, 0xEE);
   // The injected failure strikes this read alone; the next one already reports the end of the
   // file instead.
   EXPECT_EQ(AIOMgr_ErrorType(RW(OP_READ, out.data(), {512}, 0, 0)), AIOERR_SYSTEM);
   EXPECT_EQ(out, Bytes(512, 0xEE));
   // A read that comes back short (end of file) is an error, not garbage.
   EXPECT_EQ(AIOMgr_ErrorType(RW(OP_READ, out.data(), {512}, 1024, 0)), AIOERR_ENDOFFILE);
   EXPECT_EQ(out, Bytes(512, 0xEE));
}

// With a NULL context the 700 bytes go out unchanged and without rounding to sectors, so no read
// of an old final sector is needed.
TEST_F(DiskLibCryptoTest, NoContextIsAPlainRequest)
{
   OpenFile(Bytes(2 * 512, 0));
   Bytes data = Pattern(700, 2);
   struct iovec v = {data.data(), data.size()};
   EXPECT_EQ(DiskLibCipherCtxRWv(NULL, handle_, &v, 1, OP_WRITE, 512, 700, NULL, NULL, 0),
             (AIOMgrError)AIOERR_SUCCESS);
   Bytes file = ReadFile(Path("e.rydk"));
   EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 1212), data);
   EXPECT_EQ(SparseCounting().reads, 0u);
}

TEST_F(DiskLibCryptoTest, GenerateRefusesPublicKeyCiphersAndCounts)
{
   // A copy that differs from AES-128 in its type alone, so the refusal can come from nothing
   // else.
   CryptoCipher publicKind = *CryptoCipherAES_128;
   publicKind.type = CRYPTO_CIPHER_PUBLIC;
   // A non-NULL junk pointer, never dereferenced, shows that a failure sets the output to NULL.
   DiskLibCipherCtx *ctx = reinterpret_cast<DiskLibCipherCtx *>(1);
   EXPECT_EQ(DiskLibCipherCtxGenerate(&publicKind, &ctx),
             DiskLib_MakeError(DISKLIBERR_CRYPTO, CRYPTO_ERROR_OPERATION_FAILED));
   EXPECT_EQ(ctx, nullptr);

   ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_256, &ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLibCipherCtxGetCipher(ctx), CryptoCipherAES_256);
   uint32_t ivSize = 0;
   DiskLibCipherCtxGetIV(ctx, &ivSize);
   // The IV is one AES block, 16 bytes, even though the AES-256 key has 32.
   EXPECT_EQ(ivSize, 16u);
   // Grabbing returns the same pointer and raises the count to 2, hence the two releases below.
   EXPECT_EQ(DiskLibCipherCtxGrab(ctx), ctx);
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx), 2);
   DiskLibCipherCtxRelease(ctx);
   DiskLibCipherCtxRelease(ctx);
   EXPECT_EQ(DiskLibCipherCtxGrab(NULL), nullptr);
   DiskLibCipherCtxRelease(NULL);
}

// Compares key and IV by content and length, since an imported context is a different object. The
// caller keeps its references to both.
void ExpectSameKey(DiskLibCipherCtx *a, DiskLibCipherCtx *b)
{
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(DiskLibCipherCtxGetCipher(a), DiskLibCipherCtxGetCipher(b));
   const uint8_t *ka, *kb;
   size_t na, nb;
   CryptoKey_GetKeyData(DiskLibCipherCtxGetKey(a), &ka, &na);
   CryptoKey_GetKeyData(DiskLibCipherCtxGetKey(b), &kb, &nb);
   EXPECT_EQ(Bytes(ka, ka + na), Bytes(kb, kb + nb));
   uint32_t ia, ib;
   const uint8_t *va = DiskLibCipherCtxGetIV(a, &ia), *vb = DiskLibCipherCtxGetIV(b, &ib);
   EXPECT_EQ(Bytes(va, va + ia), Bytes(vb, vb + ib));
}

TEST_F(DiskLibCryptoTest, DataKeysExportImportRoundTrip)
{
   DiskLibDataKeys *keys = DiskLibDataKeysCreate();
   DiskLibCipherCtx *gen = NULL;
   ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_192, &gen),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // The list takes a reference of its own and hands back the context it was given, so the count
   // becomes 2.
   EXPECT_EQ(DiskLibDataKeysAdd(keys, 0x0000abcd, ctx_), ctx_);
   DiskLibDataKeysAdd(keys, 0xfedcba98, gen);
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx_), 2);

   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(DiskLibDataKeysExport(keys, &text, &size), CRYPTO_ERROR_SUCCESS);
   ASSERT_NE(text, nullptr);
   // The size leaves out the terminating NUL.
   EXPECT_EQ(strlen(text), size);
   std::string t(text);
   EXPECT_NE(t.find("dataKey1.keyID=fedcba98\n"), std::string::npos) << t;   // newest first
   EXPECT_NE(t.find("dataKey2.keyID=0000abcd\n"), std::string::npos) << t;

   DiskLibDataKeys *back = DiskLibDataKeysCreate();
   EXPECT_EQ(DiskLibDataKeysImport(back, text, size), 2);
   // The text holds the data keys, so it is wiped before its memory goes back to the heap.
   Crypto_Zero(text, size);
   free(text);
   for (DiskKeyID id : {(DiskKeyID)0x0000abcd, (DiskKeyID)0xfedcba98}) {
      // A lookup returns a new reference, which the caller has to release.
      DiskLibCipherCtx *a = DiskLibDataKeysGetCipherCtx(keys, id);
      DiskLibCipherCtx *b = DiskLibDataKeysGetCipherCtx(back, id);
      ExpectSameKey(a, b);
      DiskLibCipherCtxRelease(a);
      DiskLibCipherCtxRelease(b);
   }
   DiskLibDataKeysAdd(keys, 0x0000abcd, gen);   // the newest of two equal IDs wins
   DiskLibCipherCtx *first = DiskLibDataKeysGetCipherCtx(keys, 0x0000abcd);
   EXPECT_EQ(first, gen);
   DiskLibCipherCtxRelease(first);
   EXPECT_EQ(DiskLibDataKeysGetCipherCtx(back, 0x12345678), nullptr);

   // The list holds gen twice, under two IDs, so with the test's own reference there are three.
   // Destroying the list drops two of them.
   DiskLibDataKeysDestroy(keys);
   DiskLibDataKeysDestroy(back);
   DiskLibDataKeysDestroy(NULL);
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(gen), 1);
   DiskLibCipherCtxRelease(gen);
}

TEST_F(DiskLibCryptoTest, ImportSkipsUnusableEntriesAndStopsAtAGap)
{
   // Exporting one real key yields valid key and IV text, from which the broken entries below are
   // built.
   DiskLibDataKeys *one = DiskLibDataKeysCreate();
   DiskLibDataKeysAdd(one, 1, ctx_);
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(DiskLibDataKeysExport(one, &text, &size), CRYPTO_ERROR_SUCCESS);
   CryptoDict *good = NULL;
   ASSERT_EQ(CryptoDict_CreateAndImport(text, size, &good), CRYPTO_ERROR_SUCCESS);
   std::string keyText = CryptoDict_Get(good, "dataKey1.key");
   std::string ivText = CryptoDict_Get(good, "dataKey1.iv");
   CryptoDict_Free(good);
   free(text);
   DiskLibDataKeysDestroy(one);

   // A NULL id leaves the keyID line out altogether, which is how a gap is made.
   struct Entry {
      const char *id, *key, *iv;
   };
   auto build = [&](const std::vector<Entry> &entries) {
      CryptoDict *d = NULL;
      CryptoDict_Create(&d);
      int n = 1;
      for (const Entry &e : entries) {
         // The number advances for an entry without an ID too, so the entries after it keep their
         // places behind the gap.
         std::string p = "dataKey" + std::to_string(n++) + ".";
         if (e.id != NULL) {
            CryptoDict_Set(d, (p + "keyID").c_str(), e.id);
         }
         CryptoDict_Set(d, (p + "key").c_str(), e.key);
         CryptoDict_Set(d, (p + "iv").c_str(), e.iv);
      }
      char *out = NULL;
      size_t outSize = 0;
      CryptoDict_Export(d, TRUE, &out, &outSize);
      CryptoDict_Free(d);
      std::string s(out, outSize);
      free(out);
      return s;
   };
   const char *k = keyText.c_str(), *iv = ivText.c_str();
   // A bad entry is passed over and the import goes on, but a number without a keyID ends it: the
   // first case never reaches entry 3. The ID "2" shows that fewer than eight digits are accepted,
   // while nine hex digits exceed 32 bits.
   const struct {
      std::vector<Entry> entries;
      int imported;
   } cases[] = {
      {{{"00000001", k, iv}, {NULL, k, iv}, {"00000003", k, iv}}, 1},   // gap at 2
      {{{"00000001", k, "AAAA"}, {"00000002", k, iv}}, 1},              // short IV
      {{{"00000001", "type=key:cipher=nope:key=AAAA", iv}, {"2", k, iv}}, 1},
      {{{"xyz", k, iv}}, 0},
      {{{"123456789", k, iv}}, 0},
   };
   for (const auto &c : cases) {
      std::string s = build(c.entries);
      SCOPED_TRACE(s);
      DiskLibDataKeys *keys = DiskLibDataKeysCreate();
      EXPECT_EQ(DiskLibDataKeysImport(keys, s.data(), s.size()), c.imported);
      DiskLibDataKeysDestroy(keys);
   }
   DiskLibDataKeys *keys = DiskLibDataKeysCreate();
   // Text without a usable entry counts as zero keys imported, the same as an empty text.
   EXPECT_EQ(DiskLibDataKeysImport(keys, "=\n=\n", 4), 0);
   EXPECT_EQ(DiskLibDataKeysImport(keys, "", 0), 0);
   DiskLibDataKeysDestroy(keys);
}

TEST_F(DiskLibCryptoTest, EncryptionKeysGoIntoAKeySafeForTheRing)
{
   DiskLibDataKeys *keys = DiskLibDataKeysCreate();
   DiskLibDataKeysAdd(keys, 0x11223344, ctx_);
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
   KeySafe *safe = reinterpret_cast<KeySafe *>(1);
   // A ring without keys could never open the safe again, so the export is refused, and a NULL
   // ring is treated the same way.
   EXPECT_EQ(DiskLibExportEncryptionKeys(ring, keys, &safe),
             DiskLib_MakeError(DISKLIBERR_NOKEY, 0));
   EXPECT_EQ(safe, nullptr);
   EXPECT_EQ(DiskLibExportEncryptionKeys(NULL, keys, &safe),
             DiskLib_MakeError(DISKLIBERR_NOKEY, 0));

   CryptoKey *userKey = NULL;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &userKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, userKey), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(DiskLibExportEncryptionKeys(ring, keys, &safe), (DiskLibError)DISKLIBERR_SUCCESS);
   ASSERT_NE(safe, nullptr);

   char *stored = NULL;
   size_t storedSize = 0;
   ASSERT_EQ(KeySafe_Export(safe, &stored, &storedSize), KEYSAFE_ERROR_SUCCESS);
   // The original is gone before the import, so the stored text must be enough by itself.
   KeySafe_Destroy(safe);
   KeySafe *reopened = NULL;
   ASSERT_EQ(KeySafe_Import(stored, storedSize, &reopened), KEYSAFE_ERROR_SUCCESS);
   free(stored);
   // Unlocking with the ring has to come before KeySafe_GetData.
   ASSERT_EQ(KeySafe_Unlock(NULL, reopened, ring), KEYSAFE_ERROR_SUCCESS);
   const uint8_t *data = NULL;
   size_t dataSize = 0;
   ASSERT_EQ(KeySafe_GetData(reopened, &data, &dataSize), KEYSAFE_ERROR_SUCCESS);
   DiskLibDataKeys *back = DiskLibDataKeysCreate();
   // The safe's content is the same text that DiskLibDataKeysExport produces, so the ordinary
   // import reads it.
   EXPECT_EQ(DiskLibDataKeysImport(back, data, dataSize), 1);
   DiskLibCipherCtx *got = DiskLibDataKeysGetCipherCtx(back, 0x11223344);
   ExpectSameKey(got, ctx_);
   DiskLibCipherCtxRelease(got);

   DiskLibDataKeysDestroy(back);
   KeySafe_Destroy(reopened);
   KeySafeUserRing_Destroy(ring);
   CryptoKey_Free(userKey);
   DiskLibDataKeysDestroy(keys);
}

TEST_F(DiskLibCryptoTest, CreateParamTakesTheDefaultCipher)
{
   DiskLibCryptoCreateParam *p = DiskLibCryptoCreateParam_Create(TRUE);
   ASSERT_NE(p, nullptr);
   EXPECT_TRUE(p->encrypt);
   EXPECT_EQ(p->cipher, CryptoCipherAES_128);
   EXPECT_EQ(p->userRing, nullptr);
   EXPECT_EQ(p->dataKeys, nullptr);
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
   DiskLibCryptoCreateParam_SetUserRing(p, ring);
   EXPECT_EQ(p->userRing, ring);
   // The parameter does not own the ring, which the test destroys separately afterwards.
   DiskLibCryptoCreateParam_Destroy(p);
   KeySafeUserRing_Destroy(ring);

   // An unknown cipher name makes the creation fail with NULL, even when encryption is not asked
   // for.
   diskLibMiscOptions.defaultCipherName = (char *)"AES-127";
   EXPECT_EQ(DiskLibCryptoCreateParam_Create(FALSE), nullptr);
}

TEST(DiskLibGenerateID, NeverTheReservedValues)
{
   std::set<uint32_t> seen;
   for (int i = 0; i < 2000; i++) {
      uint32_t id = DiskLib_GenerateID();
      ASSERT_NE(id, DISKLIB_KEYID_NONE);
      ASSERT_NE(id, DISKLIB_CID_NOPARENT);
      seen.insert(id);
   }
   // 2000 draws form about two million pairs, so among 2^32 values the chance of even one repeat
   // is near 0.0005. The margin of ten does not make the test flaky.
   EXPECT_GT(seen.size(), 1990u);   // 32 random bits, not a clock
}

}  // namespace
