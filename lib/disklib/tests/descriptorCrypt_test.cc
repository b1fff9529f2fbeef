// Encrypted descriptors: containers written under a descriptor key, read
// from outside by the python reader, opened only with the ring, refused
// when cut or changed, and turned back into text.  Disks use flat extents.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "disklib/descriptor.h"
#include "partition/tests/partitionTestUtil.h"

namespace {

// Two tests below spell this count as a literal 8 in their "RW 8 FLAT" extent lines, so a change
// here must be made there as well.
const SectorType kCryptSectors = 8;

// The python helpers are run from the source tree, not from a copy beside the test binary.
std::string
TestsDir()
{
   return std::string(QARSEN_SOURCE_ROOT "/lib/disklib/tests");
}

using parttest::Output;

// Each test gets a ring with its own new key and the same sector pattern. The base class is set up
// first and torn down last, so the ring lives strictly inside the base fixture's lifetime.
class DescriptorCryptTest : public DiskStackTest {
protected:
   void SetUp() override
   {
      DiskStackTest::SetUp();
      ring_ = NewRing();
      data_ = Pattern(kCryptSectors * DISKLIB_SECTOR_SIZE, 7);
   }
   void TearDown() override
   {
      KeySafeUserRing_Destroy(ring_);
      DiskStackTest::TearDown();
   }

   /* A ring holding one fresh AES key. */
   static KeySafeUserRing *NewRing()
   {
      // The caller owns the returned ring and must destroy it. EXPECT is used because gtest's
      // ASSERT macros need a function returning void. The local key is freed once it has been
      // added, and the ring goes on being used without it.
      KeySafeUserRing *ring = NULL;
      EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
      CryptoKey *key = NULL;
      EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_ERROR_SUCCESS);
      CryptoKey_Free(key);
      return ring;
   }

   /* A text descriptor over one flat extent of data_; extraDDB adds database lines. */
   std::string FlatDisk(const std::string &name, const std::string &extraDDB = "")
   {
      // The extent line carries a bare file name, and both files go through Path, so descriptor
      // and data lie side by side. extraDDB is appended as it stands, so each of its lines must
      // bring its own newline. The CID 1234abcd is the value later looked up in the container's
      // clear part.
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=1234abcd\nparentCID=ffffffff\n"
                         "createType=\"monolithicFlat\"\n\n# Extent description\n"
                         "RW " + std::to_string(kCryptSectors) + " FLAT \"" + name + "-flat.rydk\" 0\n"
                         "\n# The Disk Data Base\n" + extraDDB;
      WriteFile(Path(name + "-flat.rydk"), data_);
      WriteFile(Path(name + ".rydk"), std::vector<uint8_t>(text.begin(), text.end()));
      return Path(name + ".rydk");
   }

   /*
    * What DiskLink's re-encryption does to a record: with a ring the text
    * becomes a container under a fresh descriptor key, without one it is
    * text again.
    */
   DiskLibError Reencrypt(const std::string &path, KeySafeUserRing *openRing,
                          KeySafeUserRing *newRing)
   {
      // openRing only unlocks what is on disk now, while newRing alone decides the new form. That
      // gives text to container with (NULL, ring) and container to text with (ring, NULL). A
      // failed open returns before the record is touched.
      DescriptorInfo *d = NULL;
      DiskLibObject *extents = NULL;
      DiskLibError err = DescriptorOpen(path.c_str(), &d, 0, openRing, NULL, &extents, NULL);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
      KeySafe *safe = NULL;
      if (newRing != NULL) {
         CryptoKey *key = NULL;
         // One call yields both a new descriptor key and the safe that wraps it for the ring. Only
         // the safe goes into the record; the loose key is released here.
         EXPECT_EQ(KeySafe_CreateForKey(newRing, &key, &safe, NULL, NULL),
                   KEYSAFE_ERROR_SUCCESS);
         CryptoKey_Free(key);
      }
      // The old safe is destroyed before its pointer is overwritten. The new one then belongs to
      // the record and is not destroyed in this function.
      KeySafe_Destroy(d->encDescKeySafe);
      d->encDescKeySafe = safe;
      // Type and safe have to change together: an encrypted record without a safe is refused by
      // DescriptorWrite, as the sparse area test shows.
      d->type = safe != NULL ? DESCRIPTOR_ENCRYPTED : DESCRIPTOR_NORMAL;
      // The fields were assigned directly, so the record is marked as changed by hand before the
      // write.
      d->hasChanged = TRUE;
      // The write's result is kept and returned only after the extents and the record are
      // released, so a failed write still cleans up.
      err = DescriptorWrite(d, extents);
      while (extents != NULL) {
         // The link to the next extent is read while this one is still open, since its link data
         // must not be used after Close.
         LinkExtent *le = DescriptorLinkExtent(extents);
         DiskLibObject *next = le->next != NULL ? le->next->hdr : NULL;
         EXPECT_EQ(Iface(extents)->Close(extents), DISKLIBERR_SUCCESS);
         extents = next;
      }
      DescriptorFree(d);
      return err;
   }

   // The handle is cleared before the call, so a refused open can be checked for leaving it NULL.
   DiskLibError OpenDisk(const std::string &path, uint32_t flags, KeySafeUserRing *ring,
                         DiskHandle *h)
   {
      *h = NULL;
      return DiskLib_Open(path.c_str(), flags, ring, h);
   }

   /* The python reader's "name=value" lines for the container (area optional). */
   static std::string Reader(const std::string &path, const std::string &area = "")
   {
      // The area is left unquoted so that "512 2048" reaches the script as two arguments. Error
      // output is merged in, so a script failure appears in the message of the check that trips
      // over it.
      return Output("'" QARSEN_TEST_PYTHON "' '" + TestsDir() + "/descriptorCrypt.py' '" + path +
                    "' " + area + " 2>&1");
   }

   /* Detection's answer for path: the kind and the area it found. */
   static void ExpectKind(const std::string &path, DescriptorType kind, uint64_t offset,
                          uint64_t length)
   {
      // The start values differ from every expected answer, so a call that succeeds without
      // filling them in is noticed. The ASSERT leaves only this helper; the calling test carries
      // on.
      DescriptorType type = DESCRIPTOR_INVALID;
      uint64_t off = ~0ull;
      uint64_t len = ~0ull;
      ASSERT_EQ(DescriptorDetermineType(path.c_str(), 0, &type, &off, &len),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(type, kind);
      EXPECT_EQ(off, offset);
      EXPECT_EQ(len, length);
   }

   // Building the string from iterators keeps embedded zero bytes, so searches cover the whole
   // binary container and do not stop at the first zero.
   static std::string Text(const std::string &path)
   {
      std::vector<uint8_t> raw = ReadFile(path);
      return std::string(raw.begin(), raw.end());
   }
   // Least significant byte first: 23 becomes 17 00 00 00 in hex. The vector must already hold
   // four bytes from at onwards, as nothing is appended.
   static void PutLE32(std::vector<uint8_t> &b, size_t at, uint32_t v)
   {
      for (int i = 0; i < 4; i++) {
         b[at + i] = (uint8_t)(v >> (8 * i));
      }
   }
   // Only the top byte needs the cast: shifted by 24 it could reach the sign bit of an int, while
   // the lower three fit.
   static uint32_t GetLE32(const std::vector<uint8_t> &b, size_t at)
   {
      return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
   }

   KeySafeUserRing *ring_ = NULL;
   // Written as the flat extent's contents and compared with what is read back through the disk.
   std::vector<uint8_t> data_;
};

TEST_F(DescriptorCryptTest, ContainerIsWrittenAndOpensOnlyWithTheRing)
{
   std::string path =
      FlatDisk("enc", "ddb.adapterType = \"lsilogic\"\nddb.virtualHWVersion = \"7\"\n");
   ASSERT_EQ(Reencrypt(path, NULL, ring_), DISKLIBERR_SUCCESS) << LogText();

   // From outside: the three lengths fit the file, the clear information is
   // readable, and nothing of the text is left in clear.
   std::string r = Reader(path);
   EXPECT_NE(r.find("infoLen=24\n"), std::string::npos) << r;
   // The name field is 16 bytes: "lsilogic" gives eight bytes, or 16 hex digits, and eight zero
   // bytes fill the rest.
   EXPECT_NE(r.find("adapterType=" + std::string("6c73696c6f676963") + std::string(16, '0')),
             std::string::npos) << r;
   EXPECT_NE(r.find("hwVersion=7\n"), std::string::npos) << r;
   EXPECT_NE(r.find("CID=1234abcd\n"), std::string::npos) << r;
   EXPECT_NE(r.find("safeIsText=1\n"), std::string::npos) << r;
   EXPECT_NE(r.find("encShapeOk=1\n"), std::string::npos) << r;
   EXPECT_NE(r.find("restLen=0\n"), std::string::npos) << r;
   std::string raw = Text(path);
   // Both strings stand in the plain text written by FlatDisk, so finding either would mean that
   // text had leaked into the container.
   EXPECT_EQ(raw.find("createType"), std::string::npos);
   EXPECT_EQ(raw.find("enc-flat.rydk"), std::string::npos);

   ExpectKind(path, DESCRIPTOR_ENCRYPTED, 0, raw.size());

   // No ring, even for information only, and a ring without the key: NEEDKEY.
   KeySafeUserRing *other = NewRing();
   DiskHandle h;
   for (uint32_t flags : { 0u, (uint32_t)DISKLIB_OPEN_NOIO }) {
      EXPECT_EQ(OpenDisk(path, flags, NULL, &h), DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0));
      EXPECT_EQ(OpenDisk(path, flags, other, &h), DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0));
   }
   KeySafeUserRing_Destroy(other);

   // With the ring the disk reads, and a database change is written back
   // encrypted under the same key.
   ASSERT_EQ(OpenDisk(path, 0, ring_, &h), DISKLIBERR_SUCCESS) << LogText();
   std::vector<uint8_t> buf(data_.size());
   EXPECT_EQ(DiskLib_Read(h, 0, kCryptSectors, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, data_);
   EXPECT_EQ(DiskLib_DBSet(h, "note", "kept"), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // The search is for the entry's name and runs after the close, when the changed descriptor has
   // been written out.
   EXPECT_EQ(Text(path).find("note"), std::string::npos);

   // A second open has to take the entry from the file, so the value cannot come from the first
   // handle's memory.
   ASSERT_EQ(OpenDisk(path, DISKLIB_OPEN_RDONLY, ring_, &h), DISKLIBERR_SUCCESS) << LogText();
   char *value = NULL;
   EXPECT_EQ(DiskLib_DBGet(h, "note", &value), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "kept");
   // The string returned by DiskLib_DBGet is the caller's to free.
   free(value);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DescriptorCryptTest, NullRingRestoresTheText)
{
   std::string path = FlatDisk("back", "ddb.adapterType = \"ide\"\n");
   ASSERT_EQ(Reencrypt(path, NULL, ring_), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_EQ(Reencrypt(path, ring_, NULL), DISKLIBERR_SUCCESS) << LogText();

   std::string text = Text(path);
   // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
   // or npos.
   EXPECT_EQ(text.rfind("# Disk DescriptorFile\nversion=1\nCID=1234abcd\n", 0), 0u) << text;
   EXPECT_NE(text.find("RW 8 FLAT \"back-flat.rydk\" 0\n"), std::string::npos) << text;
   DiskHandle h;
   // No ring is passed, so this open succeeds only if nothing encrypted is left in the descriptor.
   ASSERT_EQ(OpenDisk(path, DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS) << LogText();
   std::vector<uint8_t> buf(data_.size());
   EXPECT_EQ(DiskLib_Read(h, 0, kCryptSectors, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, data_);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DescriptorCryptTest, ChangedOrCutContainersAreRefused)
{
   std::string path = FlatDisk("bad");
   ASSERT_EQ(Reencrypt(path, NULL, ring_), DISKLIBERR_SUCCESS);
   const std::vector<uint8_t> good = ReadFile(path);
   // The container is three parts, each behind a 4-byte length. The clear information takes bytes
   // 4 to 27, the safe's length is at 28 and the safe starts at 32. With a safe of 100 bytes, the
   // third length would be at 132 and encAt would be 136.
   const size_t safeLen = GetLE32(good, 28);
   const size_t encAt = 32 + safeLen + 4;
   // The third part must run exactly to the end of the file. The cases below rely on it: the last
   // byte belongs to that part, and dropping one byte makes its length too large.
   ASSERT_EQ(GetLE32(good, 32 + safeLen), good.size() - encAt);

   struct Case {
      const char *what;
      std::vector<uint8_t> bytes;
      DiskLibErrorType expect;   // of an open with the ring
      const char *logged;        // NULL: nothing in particular
   };
   // Each copy gets a single change, so a refusal can be put down to that change alone.
   std::vector<uint8_t> mac = good, body = good, safe = good, info = good, huge = good;
   mac.back() ^= 0x01;
   body[encAt + 20] ^= 0x80;
   safe[32] ^= 0x7f;
   PutLE32(info, 0, 23);
   // The largest 32-bit length also catches a check that adds before comparing: 0xFFFFFFFF + 4
   // wraps to 3 in 32 bits and would seem to fit.
   PutLE32(huge, 32 + safeLen, 0xFFFFFFFFu);
   // The first five cases keep the first two parts whole, so the file is still taken for a
   // container and the error tells which stage refused it. In the others detection itself fails.
   const Case cases[] = {
      { "changed MAC", mac, DISKLIBERR_NEEDSREPAIR, "CryptoKey_DecryptWithMAC failed" },
      { "changed ciphertext", body, DISKLIBERR_NEEDSREPAIR, "CryptoKey_DecryptWithMAC failed" },
      { "changed key safe", safe, DISKLIBERR_KEYSAFE, "KeySafe_Import failed" },
      { "third part cut", std::vector<uint8_t>(good.begin(), good.end() - 1),
        DISKLIBERR_NEEDSREPAIR, "error unpackaging descriptor" },
      { "third length beyond the data", huge, DISKLIBERR_NEEDSREPAIR,
        "error unpackaging descriptor" },
      // Without the first two parts whole it is no container; as text it is invalid.
      { "cut in the key safe", std::vector<uint8_t>(good.begin(), good.begin() + 40),
        DISKLIBERR_INVALIDDISK, NULL },
      { "cut in the clear information", std::vector<uint8_t>(good.begin(), good.begin() + 20),
        DISKLIBERR_INVALIDDISK, NULL },
      { "cut in the first length", std::vector<uint8_t>(good.begin(), good.begin() + 3),
        DISKLIBERR_INVALIDDISK, NULL },
      { "clear information of 23 bytes", info, DISKLIBERR_INVALIDDISK, NULL },
      { "empty", {}, DISKLIBERR_INVALIDDISK, NULL },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      WriteFile(path, c.bytes);
      DiskHandle h;
      // Only the error type is compared here, unlike the exact codes checked for a missing key.
      EXPECT_EQ(DiskLib_ErrorType(OpenDisk(path, DISKLIB_OPEN_RDONLY, ring_, &h)), c.expect);
      EXPECT_EQ(h, nullptr);
      if (c.logged != NULL) {
         EXPECT_NE(LogText().find(c.logged), std::string::npos);
      }
   }
   // The intact container still opens: the refusals were the damage's.
   WriteFile(path, good);
   DiskHandle h;
   ASSERT_EQ(OpenDisk(path, DISKLIB_OPEN_RDONLY, ring_, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DescriptorCryptTest, ContainerInASparseDescriptorArea)
{
   // An extent file whose 4-sector descriptor area holds the container; the
   // text it encrypts names a flat extent, so only the area is exercised.
   std::string sparse = Path("area.rydk");
   // The fixture script prints nothing when it succeeds, and error output is merged in, so any
   // output at all is a failure.
   ASSERT_EQ(Output("'" QARSEN_TEST_PYTHON "' '" + TestsDir() + "/sparseFixture.py' make '" +
                    sparse + "' --desc 4 2>&1"),
             "");
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=00000042\nparentCID=ffffffff\n"
                      "createType=\"custom\"\nRW 8 FLAT \"area-flat.rydk\" 0\n";
   WriteFile(Path("area-flat.rydk"), data_);
   // The area starts at byte 512 and is 4 * 512 = 2048 bytes long. Detection reports this whole
   // area, not the length of the text in it, both before and after encryption.
   ASSERT_EQ(DescriptorWriteBytes(sparse.c_str(), 512, 4 * 512, text.data(), text.size()),
             DISKLIBERR_SUCCESS);
   ExpectKind(sparse, DESCRIPTOR_NORMAL, 512, 4 * 512);
   const uint64_t sizeBefore = ReadFile(sparse).size();

   ASSERT_EQ(Reencrypt(sparse, NULL, ring_), DISKLIBERR_SUCCESS) << LogText();
   ExpectKind(sparse, DESCRIPTOR_ENCRYPTED, 512, 4 * 512);
   std::string r = Reader(sparse, "512 2048");
   EXPECT_NE(r.find("CID=00000042\n"), std::string::npos) << r;
   // The text has no ddb.virtualHWVersion line, so the stored version is the fallback 3.
   EXPECT_NE(r.find("hwVersion=3\n"), std::string::npos) << r;
   EXPECT_NE(r.find("restZero=1\n"), std::string::npos) << r;
   // The container has to fit the existing area; encrypting must not make the extent file grow.
   EXPECT_EQ(ReadFile(sparse).size(), sizeBefore);

   DescriptorInfo *d = NULL;
   DiskLibObject *extents = NULL;
   EXPECT_EQ(DescriptorOpen(sparse.c_str(), &d, DISKLIB_OPEN_NOIO, NULL, NULL, &extents, NULL),
             DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0));
   ASSERT_EQ(DescriptorOpen(sparse.c_str(), &d, DISKLIB_OPEN_RDONLY, ring_, NULL, &extents,
                            NULL), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(d->CID, 0x42u);
   EXPECT_EQ(d->numExtents, 1);
   EXPECT_NE(d->encDescKeySafe, nullptr);

   // A record that lost its descriptor key cannot write, and leaves the area alone.
   const std::vector<uint8_t> before = ReadFile(sparse);
   // The type stays encrypted while the safe is gone, which is the state the write must refuse.
   // The pointer is cleared so that the destroyed safe is not used again when the record is freed.
   KeySafe_Destroy(d->encDescKeySafe);
   d->encDescKeySafe = NULL;
   d->hasChanged = TRUE;
   EXPECT_EQ(DescriptorWrite(d, extents), DiskLib_MakeError(DISKLIBERR_RDONLY, 0));
   EXPECT_EQ(ReadFile(sparse), before);
   // One close is enough because numExtents was checked to be 1; Reencrypt walks the list instead.
   EXPECT_EQ(Iface(extents)->Close(extents), DISKLIBERR_SUCCESS);
   DescriptorFree(d);
}

TEST_F(DescriptorCryptTest, ClearInformationFields)
{
   struct Case {
      const char *ddb;
      const char *adapter;      // the 16 stored bytes, zero-filled
      uint32_t hwVersion;
      const char *logged;
   };
   // A missing version and one that is not a number both give 3, and a missing adapter gives an
   // empty name. Neither stops the encryption; they only leave a log line.
   const Case cases[] = {
      { "ddb.adapterType = \"buslogic\"\nddb.virtualHWVersion = \"4\"\n", "buslogic", 4, NULL },
      // Exactly sixteen characters: no terminating zero; longer ones are cut.
      { "ddb.adapterType = \"abcdefghijklmnop\"\nddb.virtualHWVersion = \"10\"\n",
        "abcdefghijklmnop", 10, NULL },
      { "ddb.adapterType = \"abcdefghijklmnopq\"\nddb.virtualHWVersion = \"10\"\n",
        "abcdefghijklmnop", 10, NULL },
      { "ddb.adapterType = \"ide\"\n", "ide", 3, "ComposeNoIOInfo: couldn't get hwVersion" },
      { "ddb.virtualHWVersion = \"x\"\n", "", 3, "ComposeNoIOInfo: couldn't get adapterType" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.ddb);
      std::string path = FlatDisk("info", c.ddb);
      ASSERT_EQ(Reencrypt(path, NULL, ring_), DISKLIBERR_SUCCESS);
      if (c.logged != NULL) {
         EXPECT_NE(LogText().find(c.logged), std::string::npos);
      }

      // The first 28 bytes: the length 24, then the fields at 0, 16 and 20.
      std::vector<uint8_t> want(4 + NOIOINFO_SIZE, 0);
      PutLE32(want, 0, NOIOINFO_SIZE);
      // The terminating zero is not copied; the zero-filled vector supplies the padding. A
      // 16-character name fills bytes 4 to 19 completely, right up to the version at byte 20.
      memcpy(&want[4], c.adapter, strlen(c.adapter));
      PutLE32(want, 4 + 16, c.hwVersion);
      PutLE32(want, 4 + 20, 0x1234abcd);
      std::vector<uint8_t> file = ReadFile(path);
      ASSERT_GE(file.size(), want.size());
      // Only the clear prefix can be compared byte for byte, because what follows depends on a key
      // made anew for each container.
      EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + want.size()), want);

      NoIOInfo info;
      // The 0xAA filling makes any field the call leaves unset show up as a wrong value. No ring
      // is passed: this part is readable without a key.
      memset(&info, 0xAA, sizeof info);
      ASSERT_EQ(ReadEncryptedDescriptorFromFile(path.c_str(), DISKLIB_OPEN_RDONLY, 0,
                                                file.size(), &info, NULL, NULL, NULL),
                DISKLIBERR_SUCCESS);
      // A 16-character name has no terminator, so the length is bounded by strnlen and the field
      // is never treated as a plain C string.
      EXPECT_EQ(std::string(info.adapterType, strnlen(info.adapterType, 16)), c.adapter);
      EXPECT_EQ(info.hwVersion, c.hwVersion);
      EXPECT_EQ(info.CID, 0x1234abcdu);
   }
}

TEST(DescriptorCryptParts, UnpackageChecksEveryLengthAgainstWhatRemains)
{
   struct Case {
      std::vector<uint8_t> in;
      bool ok;
      uint32_t size;
   };
   // A zero length is a valid empty part, whereas fewer than four bytes cannot even hold a length.
   // For the length 2 followed by "abc", the part is "ab", one byte remains and p stops at 'c'.
   const Case cases[] = {
      { {}, false, 0 },
      { { 0, 0, 0 }, false, 0 },
      { { 0, 0, 0, 0 }, true, 0 },
      { { 2, 0, 0, 0, 'a', 'b', 'c' }, true, 2 },
      { { 3, 0, 0, 0, 'a', 'b' }, false, 0 },
      { { 0xff, 0xff, 0xff, 0xff, 'a' }, false, 0 },
   };
   for (const Case &c : cases) {
      const uint8_t *p = c.in.data();
      size_t left = c.in.size();
      // The odd start values prove that a failing call sets part to null and size to 0, while the
      // remaining count stays as it was.
      const uint8_t *part = reinterpret_cast<const uint8_t *>(1);
      uint32_t size = 99;
      EXPECT_EQ(UnpackageBytes(&p, &left, &part, &size), c.ok);
      EXPECT_EQ(size, c.size);
      if (c.ok) {
         EXPECT_EQ(part, c.in.data() + 4);
         EXPECT_EQ(left, c.in.size() - 4 - c.size);
         EXPECT_EQ(p, part + c.size);
      } else {
         EXPECT_EQ(part, nullptr);
         EXPECT_EQ(left, c.in.size());
      }
   }

   DynBuf b;
   DynBuf_Init(&b);
   // The empty part still writes its four length bytes, so a reader can step over it: 4 + 3 + 4
   // gives the 11 bytes expected below.
   PackageBytes("xyz", 3, &b);
   PackageBytes("", 0, &b);
   // p points into the buffer itself, so the comparison has to come before DynBuf_Destroy.
   const uint8_t *p = (const uint8_t *)DynBuf_Get(&b);
   size_t left = DynBuf_GetSize(&b);
   EXPECT_EQ(std::vector<uint8_t>(p, p + left),
             (std::vector<uint8_t>{ 3, 0, 0, 0, 'x', 'y', 'z', 0, 0, 0, 0 }));
   DynBuf_Destroy(&b);
}

} // namespace
