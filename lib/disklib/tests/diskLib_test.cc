// The library frame over real chains (flat and zero extents), and the error
// word's translations and texts.
#include <errno.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "err/err.h"

namespace {


// The translations themselves are checked with the extent table (extentIface_test).
TEST(DiskLibErrorTest, Texts)
{
   struct Text {
      DiskLibError err;
      const char *text;
      const char *english;
      const char *name;
   } texts[] = {
      { DISKLIBERR_INVAL, "@&!*@*@(msg.disklib.INVAL)One of the parameters supplied is invalid",
        "One of the parameters supplied is invalid", "INVAL" },
      { DISKLIBERR_HESK, "The operation completed successfully", nullptr, "HESK" },
      { 0x0D2C, "invalid HeskErr", "invalid HeskErr", "HESK" },
      { 0x0C2C, "A HESK library function call failed:", "A HESK library function call failed:",
        "HESK" },
      { 0x34, "@&!*@*@(msg.disklib.invalid)Invalid Disklib error", "Invalid Disklib error",
        "UNKNOWN" },
      { 0x1234, nullptr, nullptr, "UNKNOWN" },
      { DISKLIBERR_NBD | (25 << 8), "@&!*@*@(msg.nbd.invalid)invalid NBD error code",
        "invalid NBD error code", "NBD" },
      { DISKLIBERR_NBD | (4 << 8), "@&!*@*@(msg.nbd.NBD_ERR_SYSTEM_CALL)NBD_ERR_SYSTEM_CALL",
        "NBD_ERR_SYSTEM_CALL", "NBD" },
      // A block-list code outside 1 to 26 is text, not a crash.
      { DISKLIBERR_BLKLST, "@&!*@*@(msg.blklst.invalid)invalid block list error code",
        "invalid block list error code", "BLKLST" },
      { DISKLIBERR_BLKLST | (27 << 8), "@&!*@*@(msg.blklst.invalid)invalid block list error code",
        nullptr, "BLKLST" },
      { DISKLIBERR_BLKLST | (5 << 8),
        "Specified file/virt disk is locked exclusively by another process or virtual machine",
        nullptr, "BLKLST" },
      { DISKLIBERR_CID_MISMATCH, nullptr,
        "The parent virtual disk has been modified since the child was created", "CID_MISMATCH" },
   };
   for (const Text &t : texts) {
      if (t.text != nullptr) {
         EXPECT_STREQ(DiskLib_Err2String(t.err), t.text) << std::hex << t.err;
      }
      if (t.english != nullptr) {
         EXPECT_STREQ(DiskLib_Err2StringEnglish(t.err), t.english) << std::hex << t.err;
      }
      EXPECT_STREQ(DiskLib_Err2Name(t.err), t.name) << std::hex << t.err;
   }
   // Texts of the layers below, passed through.
   EXPECT_STREQ(DiskLib_Err2String(0x1C0009), Err_Errno2String(28));
   EXPECT_STREQ(DiskLib_Err2StringEnglish(0x1C0009), Err_Errno2String(28));
   EXPECT_STREQ(DiskLib_Err2String(0x9008), FileIO_MsgError((FileIOResult)9));
   EXPECT_STREQ(DiskLib_Err2String(0x507), AIOMgr_Err2String(5));
   for (uint32_t type = 0; type <= 255; type++) {
      EXPECT_NE(DiskLib_Err2String(type), nullptr) << type;
   }
}

class DiskLibFrameTest : public DiskStackTest {
protected:
   // 4 sectors of file data, then 4 sectors of zeros.
   Handle *OpenFlatZero(uint32_t flags = 0)
   {
      WriteFile(Path("f.rydk"), Pattern(4 * kSector, 3));
      std::string d = Desc("disk.rydk", { "RW 4 FLAT \"f.rydk\" 0", "RW 4 ZERO" });
      return OpenHandle(d, flags);
   }
};

TEST_F(DiskLibFrameTest, InitAndExitAreCounted)
{
   Handle *h = OpenFlatZero();
   ASSERT_NE(h, nullptr);
   handles_.clear();                    // DiskLib_Exit closes it
   ASSERT_TRUE(DiskLib_Init());
   DiskLib_Exit();
   std::vector<uint8_t> buf(kSector);
   EXPECT_EQ(DiskLib_Read(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLib_Exit();                      // the last one closes what is open
   EXPECT_EQ(DiskLib_Read(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_NOINIT);
   EXPECT_EQ(DiskLib_Wait(h), (DiskLibError)DISKLIBERR_INVAL);
   DiskLib_Exit();
   EXPECT_NE(LogText().find("DiskLib_Exit called on uninitialized DiskLib"), std::string::npos);
   ASSERT_TRUE(DiskLib_Init());         // for TearDown
}

TEST_F(DiskLibFrameTest, ReadsAndWritesThroughTheChain)
{
   Handle *h = OpenFlatZero();
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> data = Pattern(2 * kSector, 8);
   // Synchronous write straddling nothing, then an asynchronous read over both extents.
   EXPECT_EQ(DiskLib_Write(h, 1, 2, data.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   std::vector<uint8_t> buf(6 * kSector, 0xAA);
   Outcome o;
   EXPECT_EQ(DiskLib_Read(h, 1, 6, buf.data(), Outcome::Done, &o),
             (DiskLibError)DISKLIBERR_ASYNC);
   EXPECT_EQ(DiskLib_Wait(h), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(o.calls, 1);
   EXPECT_EQ(o.err, (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(0, memcmp(buf.data(), data.data(), data.size()));
   std::vector<uint8_t> file = ReadFile(Path("f.rydk"));
   EXPECT_EQ(0, memcmp(buf.data() + 2 * kSector, file.data() + 3 * kSector, kSector));
   EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 3 * kSector, buf.end()),
             std::vector<uint8_t>(3 * kSector, 0));
   EXPECT_EQ(h->numIOs, 2u);
}

TEST_F(DiskLibFrameTest, RequestChecksInOrder)
{
   Handle *h = OpenFlatZero();
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(2 * kSector);
   struct iovec e = { buf.data(), buf.size() };
   VMIOVec good = Vec(TRUE, 0, &e, 1);
   VMIOVec badCount = good;
   badCount.numSectors = 3;
   VMIOVec empty = good;
   empty.numSectors = 0;
   empty.numBytes = 0;
   struct iovec z = { buf.data(), 0 };
   empty.entries = &z;
   struct iovec nullBase = { NULL, buf.size() };
   VMIOVec nullEntry = Vec(TRUE, 0, &nullBase, 1);
   Handle *stale = (Handle *)0x1000;

   struct Case {
      const char *what;
      DiskHandle handle;
      VMIOVec *iov;
      DiskLibError want;
   } cases[] = {
      { "NULL vector", h, NULL, DISKLIBERR_INVAL },
      { "counts disagree", h, &badCount, DISKLIBERR_INVAL },
      { "NULL base", h, &nullEntry, DISKLIBERR_INVAL },
      // The count is tested before the handle.
      { "no sectors, bad handle", stale, &empty, DISKLIBERR_SUCCESS },
      { "bad handle", stale, &good, DISKLIBERR_INVAL },
      { "good", h, &good, DISKLIBERR_SUCCESS },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(DiskLib_RWv(c.handle, c.iov, NULL, NULL), c.want) << c.what;
      // With a callback every result arrives there, once; the call says ASYNC.
      Outcome o;
      EXPECT_EQ(DiskLib_RWv(c.handle, c.iov, Outcome::Done, &o), (DiskLibError)DISKLIBERR_ASYNC)
         << c.what;
      EXPECT_EQ(o.calls, 1) << c.what;
      EXPECT_EQ(o.err, c.want) << c.what;
   }
   EXPECT_NE(LogText().find("iov not valid"), std::string::npos);
   EXPECT_NE(LogText().find("###### dumping iov ######"), std::string::npos);

   // A no-data vector is valid whatever its counts.
   struct iovec nd = { DISKLIB_NODATA_BASE, 0 };
   VMIOVec noData = Vec(FALSE, 4, &nd, 1);
   noData.numSectors = 2;
   noData.numBytes = 2 * kSector;
   EXPECT_TRUE(DiskLibIOVIsValid(&noData));
   EXPECT_EQ(DiskLib_RWv(h, &noData, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   noData.numBytes = 0;
   EXPECT_EQ(DiskLib_RWv(h, &noData, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   // Over file data: nothing to deliver for a read, zeros stored for a write.
   noData.startSector = 1;
   noData.read = TRUE;
   EXPECT_EQ(DiskLib_RWv(h, &noData, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   noData.read = FALSE;
   EXPECT_EQ(DiskLib_RWv(h, &noData, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   std::vector<uint8_t> file = ReadFile(Path("f.rydk"));
   EXPECT_TRUE(Util_BufferIsEmpty(file.data() + kSector, 2 * kSector));
   EXPECT_FALSE(Util_BufferIsEmpty(file.data(), kSector));
   // Beside other entries it would make the counts meaningless.
   struct iovec mixed[2] = { { buf.data(), kSector }, { DISKLIB_NODATA_BASE, 0 } };
   VMIOVec mixedVec = Vec(FALSE, 0, mixed, 2);
   mixedVec.numSectors = 2;
   EXPECT_EQ(DiskLib_RWv(h, &mixedVec, NULL, NULL), (DiskLibError)DISKLIBERR_INVAL);

   EXPECT_EQ(DiskLib_Read(h, 0, 1, NULL, NULL, NULL), (DiskLibError)DISKLIBERR_INVAL);
   Outcome o;
   EXPECT_EQ(DiskLib_Read(h, 0, 1, NULL, Outcome::Done, &o), (DiskLibError)DISKLIBERR_ASYNC);
   EXPECT_EQ(o.err, (DiskLibError)DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_SetPerformanceHint(h, (DiskLibPerformanceHint)4),
             (DiskLibError)DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_SetPerformanceHint(h, DISKLIB_LARGE_OP_USAGE),
             (DiskLibError)DISKLIBERR_SUCCESS);
}

TEST_F(DiskLibFrameTest, FailuresThroughTheChainAreReturned)
{
   Handle *h = OpenFlatZero(DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(kSector);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_RDONLY);
   EXPECT_EQ(DiskLib_Read(h, 8, 1, buf.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_OUTOFRANGE);
   EXPECT_NE(LogText().find("RWv failed ioId"), std::string::npos);
}

TEST_F(DiskLibFrameTest, EncryptedDiskOpensWithItsRing)
{
   // A data key under key ID 0x5a5a0001, in a key safe a password opens.
   DiskLibCipherCtx *ctx = NULL;
   ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_128, &ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibDataKeys *keys = DiskLibDataKeysCreate();
   DiskLibDataKeysAdd(keys, 0x5a5a0001, ctx);
   DiskLibCipherCtxRelease(ctx);
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddPassword(ring, "secret"), KEYSAFE_ERROR_SUCCESS);
   KeySafe *safe = NULL;
   ASSERT_EQ(DiskLibExportEncryptionKeys(ring, keys, &safe), (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibDataKeysDestroy(keys);
   char *text = NULL;
   size_t textSize = 0;
   ASSERT_EQ(KeySafe_Export(safe, &text, &textSize), KEYSAFE_ERROR_SUCCESS);
   KeySafe_Destroy(safe);
   std::string extra = "keyID=5a5a0001\nencryptionKeys=\"" + std::string(text, textSize) + "\"\n";
   free(text);

   WriteFile(Path("e.rydk"), std::vector<uint8_t>(4 * kSector, 0));
   std::string d = Desc("enc.rydk", { "RW 4 FLAT \"e.rydk\" 0" }, 0x1, 0xFFFFFFFF, "", extra);
   DiskLibError err;
   EXPECT_EQ(OpenHandle(d, 0, &err), nullptr);
   EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_NEEDKEY);

   Handle *h = OpenHandle(d, 0, &err, ring);
   ASSERT_NE(h, nullptr) << std::hex << err;
   std::vector<uint8_t> data = Pattern(3 * kSector, 11);
   ASSERT_EQ(DiskLib_Write(h, 1, 3, data.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   std::vector<uint8_t> buf(3 * kSector);
   ASSERT_EQ(DiskLib_Read(h, 1, 3, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, data);
   std::vector<uint8_t> stored = ReadFile(Path("e.rydk"));
   EXPECT_NE(0, memcmp(stored.data() + kSector, data.data(), data.size()));
   ASSERT_EQ(Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
   // Reopened, the same plaintext comes back.
   h = OpenHandle(d, 0, &err, ring);
   ASSERT_NE(h, nullptr);
   ASSERT_EQ(DiskLib_Read(h, 1, 3, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, data);
   KeySafeUserRing_Destroy(ring);
}

TEST_F(DiskLibFrameTest, TraceLevels)
{
   Handle *h = OpenFlatZero();
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(kSector);
   for (int level : { 0, 6 }) {
      diskLibMiscOptions.traceLevel = level;
      EXPECT_EQ(DiskLib_Read(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   }
   EXPECT_EQ(LogText().find("TRACE"), std::string::npos);
   diskLibMiscOptions.traceLevel = 5;
   EXPECT_EQ(DiskLib_Read(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   std::string log = LogText();
   EXPECT_NE(log.find("TRACE: read  s: 0    n: 1 : 1"), std::string::npos);
   EXPECT_NE(log.find("CHECKSUM:  sector: 0"), std::string::npos);
   char hex[8];
   snprintf(hex, sizeof hex, "%02x %02x ", buf[0], buf[1]);
   EXPECT_NE(log.find(std::string("DISKLIB-LIB   : ") + hex), std::string::npos);
   EXPECT_EQ(DiskLibEffectiveTraceLevel(FALSE), 5);

   // An encrypted disk never gets the byte dump: its bytes are plaintext here.
   DiskLibCipherCtx *ctx = NULL;
   ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_128, &ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   MemExtent_Store("secret", 1, 0);
   Handle *enc = OpenHandle(Desc("enc.rydk", { "RW 1 MEM \"secret\"" }), 0);
   ASSERT_NE(enc, nullptr);
   TopLink(enc)->cipherCtx = ctx;       // the link owns the reference now
   std::vector<uint8_t> secret(kSector, 'S');
   size_t before = LogText().size();
   EXPECT_EQ(DiskLib_Write(enc, 0, 1, secret.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_SUCCESS);
   log = LogText().substr(before);
   EXPECT_NE(log.find("CHECKSUM:  sector: 0"), std::string::npos);
   EXPECT_EQ(log.find("53 53 53 53"), std::string::npos);
   EXPECT_EQ(log.find("SSSSSSSS"), std::string::npos);
   EXPECT_EQ(DiskLibEffectiveTraceLevel(TRUE), 4);
   diskLibMiscOptions.traceLevel = 0;
}

TEST_F(DiskLibFrameTest, ZeroBufferAndFailedFileName)
{
   const uint8_t *z = DiskLib_ZeroBuffer();
   EXPECT_EQ((uintptr_t)z % 4096, 0u);
   EXPECT_TRUE(Util_BufferIsEmpty(z, DISKLIB_ZERO_BUFFER_SIZE));
   DiskLibSetFailedFileName("missing-s001.rydk");
   EXPECT_STREQ(DiskLib_GetFailedFileName(), "missing-s001.rydk");
}

// A configuration of a few keys; everything else is absent.
struct MapReader {
   std::map<std::string, std::string> values;
   static const char *Find(void *ctx, const char *key)
   {
      auto &v = ((MapReader *)ctx)->values;
      auto it = v.find(key);
      return it == v.end() ? nullptr : it->second.c_str();
   }
   static int GetInt(void *ctx, int def, const char *key)
   {
      const char *v = Find(ctx, key);
      return v != nullptr ? atoi(v) : def;
   }
   static Bool GetBool(void *ctx, Bool def, const char *key)
   {
      const char *v = Find(ctx, key);
      return v != nullptr ? strcmp(v, "TRUE") == 0 : def;
   }
   static char *GetString(void *ctx, const char *def, const char *key)
   {
      const char *v = Find(ctx, key);
      return v != nullptr ? strdup(v) : (char *)def;
   }
   DiskLibOptionsReader Reader()
   {
      return DiskLibOptionsReader{ GetInt, GetBool, GetString, this };
   }
};

TEST_F(DiskLibFrameTest, OptionsFromConfiguration)
{
   MapReader m;
   m.values = {
      { "diskLib.createSpaceSafetyMargin", "-1" },
      { "diskLib.ignorePermissions", "TRUE" },
      { "diskLib.traceLevel", "3" },
      { "disklib.sparse.gtWritePolicy", "DELAYTOGT" },
      { "disklib.sparse.rgtWritePolicy", "sometimes" },
      { "diskLib.tmpShrinkDefragExtension", ".first" },
   };
   diskLibMiscOptions.bigJobGTWritePolicy = DISKLIB_WRITE_METADATA_PERIODIC;
   DiskLibOptionsReader r = m.Reader();
   DiskLib_LoadOptions(&r);
   EXPECT_EQ(diskLibMiscOptions.createSpaceSafetyMargin, ~(uint64_t)0);
   EXPECT_TRUE(diskLibMiscOptions.ignorePermissions);
   EXPECT_EQ(diskLibMiscOptions.traceLevel, 3);
   EXPECT_EQ(diskLibMiscOptions.gtWritePolicy, DISKLIB_WRITE_METADATA_ON_GT_CHANGE);
   EXPECT_EQ(diskLibMiscOptions.rgtWritePolicy, DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE);
   EXPECT_NE(LogText().find("RYX Config: RGT metadata write policy 'sometimes' unknown, "
                            "assume 'noDelay'"), std::string::npos);
   // An absent policy word leaves the field alone; other absent keys take the default.
   EXPECT_EQ(diskLibMiscOptions.bigJobGTWritePolicy, DISKLIB_WRITE_METADATA_PERIODIC);
   EXPECT_EQ(diskLibMiscOptions.flatAllocWriteSize, 128u);
   EXPECT_STREQ(diskLibMiscOptions.tmpShrinkDefragExtension, ".first");
   // A second load replaces (and frees) the loaded string; absent gives the default back.
   m.values["diskLib.tmpShrinkDefragExtension"] = ".second";
   DiskLib_LoadOptions(&r);
   EXPECT_STREQ(diskLibMiscOptions.tmpShrinkDefragExtension, ".second");
   m.values.erase("diskLib.tmpShrinkDefragExtension");
   DiskLib_LoadOptions(&r);
   EXPECT_EQ(diskLibMiscOptions.tmpShrinkDefragExtension,
             defaultDiskLibMiscOptions.tmpShrinkDefragExtension);
   diskLibMiscOptions.traceLevel = 0;
   diskLibMiscOptions.ignorePermissions = FALSE;
}

}  // namespace
