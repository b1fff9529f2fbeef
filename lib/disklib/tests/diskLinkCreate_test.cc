// Link creation and growth over flat extents: parameter checks, the
// descriptor skeleton, clean-up after failures, and growing an open link.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"

namespace {

class LinkCreateTest : public DiskStackTest {
protected:
   static DiskLibExtentCreateParam Flat(const std::string &file, SectorType length,
                                        bool create = true, bool allocate = false)
   {
      return FlatExtentParam(file.c_str(), length, create, allocate);
   }
   static DiskLibCreateParam Custom(const char *descriptorFile,
                                    std::vector<DiskLibExtentCreateParam> &extents)
   {
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.adapterType = ADAPTER_IDE;
      p.type = CREATETYPE_CUSTOM;
      p.u.custom.descriptorFile = descriptorFile;
      p.u.custom.numExtents = (int)extents.size();
      p.u.custom.extent = extents.data();
      return p;
   }
   static uint64_t Size(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
   }
   /* The link of an open single-link disk. */
   static DiskLibObject *LinkOf(DiskHandle h)
   {
      return ((Chain *)h->hdr)->chainLinkList->hdr;
   }
   /* A hand-made disk of one flat extent; the descriptor path. */
   std::string FlatDisk(const std::string &name, const std::string &file, SectorType length,
                        uint64_t offset = 0)
   {
      WriteFile(Path(file), Pattern((length + offset) * DISKLIB_SECTOR_SIZE, 3));
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=11111111\nparentCID=ffffffff\n"
                         "createType=\"custom\"\n\n# Extent description\nRW " +
                         std::to_string(length) + " FLAT \"" + file + "\" " +
                         std::to_string(offset) + "\n\n# The Disk Data Base\n";
      WriteFile(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
      return Path(name);
   }
};

TEST_F(LinkCreateTest, RefusesBadCustomParameters)
{
   std::string a = Path("a.img"), b = Path("b.img");
   std::string desc = Path("d.rydk");
   struct Case {
      const char *what;
      std::vector<DiskLibExtentCreateParam> extents;
      const char *descriptor;
      void (*mutate)(std::vector<DiskLibExtentCreateParam> &);
      const char *logged;
   } cases[] = {
      { "no extents", {}, desc.c_str(), nullptr, "Invalid # of custom extents" },
      { "no backing file", { Flat(a, 8) }, desc.c_str(),
        [](std::vector<DiskLibExtentCreateParam> &e) { e[0].backingFile = NULL; },
        "Invalid backing file for extent 0" },
      { "hidden", { Flat(a, 8), Flat(b, 8) }, desc.c_str(),
        [](std::vector<DiskLibExtentCreateParam> &e) { e[1].perm = PERM_HIDDEN; },
        "Invalid permission for extent 1 (4)" },
      { "empty", { Flat(a, 8), Flat(b, 0) }, desc.c_str(), nullptr,
        "Invalid length for extent 1" },
      { "flat cannot hold the descriptor", { Flat(a, 8) }, nullptr, nullptr,
        "Invalid/ambiguous descriptor specified (1, 0)" },
   };
   for (Case &c : cases) {
      if (c.mutate != nullptr) {
         c.mutate(c.extents);
      }
      DiskLibCreateParam p = Custom(c.descriptor, c.extents);
      EXPECT_EQ(DiskLinkIsCreateParamValid(&p), (DiskLibError)DISKLIBERR_INVAL) << c.what;
      EXPECT_NE(LogText().find(std::string("DISKLIB-LINK  : ") + c.logged), std::string::npos)
         << c.what;
   }
   DiskLibCreateParam p = Custom(desc.c_str(), cases[0].extents);
   p.u.custom.numExtents = 1;
   EXPECT_EQ(DiskLinkIsCreateParamValid(&p), (DiskLibError)DISKLIBERR_INVAL);
   EXPECT_NE(LogText().find("Invalid custom extent descriptor list"), std::string::npos);

   // The kind's own refusal comes through: an existing file cannot be preallocated.
   std::vector<DiskLibExtentCreateParam> e = { Flat(a, 8, false, true) };
   p = Custom(desc.c_str(), e);
   EXPECT_EQ(DiskLinkIsCreateParamValid(&p), (DiskLibError)DISKLIBERR_INVAL);
   e = { Flat(a, 8), Flat(b, 4, false) };
   p = Custom(desc.c_str(), e);
   EXPECT_EQ(DiskLinkIsCreateParamValid(&p), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(a));
}

struct LinkProgress {
   std::vector<uint64_t> done;
   uint64_t total = 0;
   static Bool Report(void *data, uint64_t done, uint64_t total)
   {
      LinkProgress *p = (LinkProgress *)data;
      p->done.push_back(done);
      p->total = total;
      return TRUE;
   }
};

TEST_F(LinkCreateTest, CreateWritesExtentsAndSkeleton)
{
   std::string a = Path("a.img"), b = Path("b.img"), dev = Path("dev.img");
   WriteFile(dev, Pattern(4 * DISKLIB_SECTOR_SIZE, 9));
   std::vector<DiskLibExtentCreateParam> e = { Flat(a, 8, true, true), Flat(b, 16),
                                               Flat(dev, 4, false) };
   e[1].perm = PERM_RDONLY;
   std::string desc = Path("d.rydk");
   DiskLibCreateParam p = Custom(desc.c_str(), e);

   Bool fits = FALSE;
   SpaceReqNode *list = NULL;
   DiskLinkCreateSpaceRequired(&p, &list, &fits);
   EXPECT_TRUE(fits);
   uint64_t needed = 0;
   for (SpaceReqNode *n = list; n != NULL; n = n->next) {
      needed += n->spaceNeeded;
   }
   EXPECT_EQ(needed, 1u + 8 + 1 + 1);   // descriptor, allocated a, b and dev
   DiskLibInternal_DeleteSpaceReqList(list);

   LinkProgress progress;
   ASSERT_EQ(DiskLinkCreate(&p, LinkProgress::Report, &progress), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(a), 8u * DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(Size(b), 16u * DISKLIB_SECTOR_SIZE);
   // An existing file the extent only uses keeps its content.
   EXPECT_EQ(ReadFile(dev), Pattern(4 * DISKLIB_SECTOR_SIZE, 9));
   EXPECT_EQ(progress.total, 28u);
   ASSERT_FALSE(progress.done.empty());

   EXPECT_EQ(FileText(desc), "# Disk Descriptor file\nversion=1\n# Extent description\n"
                             "RW 8 FLAT \"a.img\" 0\n"
                             "RDONLY 16 FLAT \"b.img\" 0\n"
                             "RW 4 FLAT \"dev.img\" 0\n"
                             "\n# The Disk Data Base \n#DDB\n\n");
   EXPECT_NE(LogText().find("DISKLIB-LINK  : \"" + desc + "\" : creation successful.\n"),
             std::string::npos);

   // A second create over the same names is refused and changes nothing.
   EXPECT_EQ(DiskLinkCreate(&p, NULL, NULL), (DiskLibError)DISKLIBERR_FILEEXISTS);
   EXPECT_NE(LogText().find("DISKLIB-LINK  : File '" + a + "' already exists.\n"),
             std::string::npos);
   EXPECT_EQ(Size(b), 16u * DISKLIB_SECTOR_SIZE);
}

// A failing extent removes the files this call made, never the used one.
TEST_F(LinkCreateTest, FailedCreateRemovesWhatItMade)
{
   std::string a = Path("a.img"), dev = Path("dev.img"), bad = Path("no/dir/b.img");
   WriteFile(dev, Pattern(4 * DISKLIB_SECTOR_SIZE, 9));
   std::vector<DiskLibExtentCreateParam> e = { Flat(a, 8), Flat(dev, 4, false), Flat(bad, 8) };
   std::string desc = Path("d.rydk");
   DiskLibCreateParam p = Custom(desc.c_str(), e);
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLinkCreate(&p, NULL, NULL)));
   EXPECT_FALSE(Exists(a));
   EXPECT_FALSE(Exists(desc));
   EXPECT_EQ(ReadFile(dev), Pattern(4 * DISKLIB_SECTOR_SIZE, 9));

   // A descriptor that cannot be written also takes the extents back.
   std::vector<DiskLibExtentCreateParam> e2 = { Flat(a, 8) };
   std::string badDesc = Path("no/d.rydk");
   p = Custom(badDesc.c_str(), e2);
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLinkCreate(&p, NULL, NULL)));
   EXPECT_FALSE(Exists(a));
}

TEST_F(LinkCreateTest, GrowAddsExtentsKeepingExistingLines)
{
   std::string path = FlatDisk("g.rydk", "g.img", 8, 4);
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   std::string added = Path("g2.img");
   std::vector<DiskLibExtentCreateParam> e = { Flat(added, 4) };
   LinkProgress progress;
   ASSERT_EQ(DiskLinkGrow(LinkOf(h), e.data(), 1, ADAPTER_IDE, FALSE, LinkProgress::Report,
                          &progress),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(progress.total, 4u);
   EXPECT_EQ(Size(added), 4u * DISKLIB_SECTOR_SIZE);
   // The existing extent keeps its offset; the temporary file is gone.
   EXPECT_EQ(FileText(path), "# Disk Descriptor file\nversion=1\n# Extent description\n"
                             "RW 8 FLAT \"g.img\" 4\n"
                             "RW 4 FLAT \"g2.img\" 0\n"
                             "\n# The Disk Data Base \n#DDB\n\n");
   EXPECT_FALSE(Exists(path + ".dfgshkgrw-tmp"));

   // An added file that exists already is refused before anything changes.
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS);
   std::string before = FileText(path);
   EXPECT_EQ(DiskLinkGrow(LinkOf(h), e.data(), 1, ADAPTER_IDE, FALSE, NULL, NULL),
             (DiskLibError)DISKLIBERR_FILEEXISTS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(FileText(path), before);
}

TEST_F(LinkCreateTest, GrowExtentEnlargesTheFlatFile)
{
   std::string path = FlatDisk("g.rydk", "g.img", 8);
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   std::string file = Path("g.img");
   std::vector<DiskLibExtentCreateParam> e = { Flat(file, 20, false) };
   ASSERT_EQ(DiskLinkGrow(LinkOf(h), e.data(), 1, ADAPTER_IDE, TRUE, NULL, NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(file), 20u * DISKLIB_SECTOR_SIZE);
   std::vector<uint8_t> data = ReadFile(file);
   data.resize(8 * DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(data, Pattern(8 * DISKLIB_SECTOR_SIZE, 3));
   EXPECT_NE(FileText(path).find("RW 20 FLAT \"g.img\" 0\n"), std::string::npos);
}

// A skeleton that cannot be written is reported and the old descriptor stays;
// an encrypted link is not grown.
TEST_F(LinkCreateTest, GrowFailuresLeaveTheDescriptor)
{
   std::string path = FlatDisk("g.rydk", "g.img", 8);
   ASSERT_EQ(mkdir((path + ".dfgshkgrw-tmp").c_str(), 0700), 0);
   std::string before = FileText(path);
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   std::string added = Path("g2.img");
   std::vector<DiskLibExtentCreateParam> e = { Flat(added, 4) };
   EXPECT_FALSE(DiskLib_IsSuccess(
      DiskLinkGrow(LinkOf(h), e.data(), 1, ADAPTER_IDE, FALSE, NULL, NULL)));
   EXPECT_EQ(FileText(path), before);
   EXPECT_TRUE(Exists(path + ".dfgshkgrw-tmp"));   // not ours: left alone

   Link *link = (Link *)LinkOf(h);
   link->descriptor->keyID = 0x1234;
   EXPECT_EQ(DiskLinkGrow(LinkOf(h), e.data(), 1, ADAPTER_IDE, FALSE, NULL, NULL),
             (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   link->descriptor->keyID = DISKLIB_KEYID_NONE;
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// An encrypted link's skeleton carries its key ID and key safe (version 2),
// and the extent holds ciphertext, not the zeros written.
TEST_F(LinkCreateTest, EncryptedSkeletonCarriesKeyLines)
{
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
   CryptoKey *userKey = NULL;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &userKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, userKey), KEYSAFE_ERROR_SUCCESS);
   DiskLibCryptoCreateParam crypto = { TRUE, CryptoCipherAES_128, ring,
                                       DiskLibDataKeysCreate() };

   std::string a = Path("a.img"), desc = Path("d.rydk");
   std::vector<DiskLibExtentCreateParam> e = { Flat(a, 4, true, true) };
   DiskLibCreateParam p = Custom(desc.c_str(), e);
   p.cryptoType = &crypto;
   ASSERT_EQ(DiskLinkCreate(&p, NULL, NULL), DISKLIBERR_SUCCESS);

   std::string text = FileText(desc);
   EXPECT_EQ(text.rfind("# Disk Descriptor file\nversion=2\nkeyID=", 0), 0u) << text;
   size_t at = text.find("keyID=") + 6;
   std::string id = text.substr(at, text.find('\n', at) - at);
   EXPECT_EQ(id.size(), 8u);
   EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
   EXPECT_NE(text.find("\nencryptionKeys=\""), std::string::npos);
   EXPECT_NE(text.find("RW 4 FLAT \"a.img\" 0\n"), std::string::npos);
   EXPECT_NE(ReadFile(a), std::vector<uint8_t>(4 * DISKLIB_SECTOR_SIZE, 0));

   DiskLibDataKeysDestroy(crypto.dataKeys);
   KeySafeUserRing_Destroy(ring);
   CryptoKey_Free(userKey);
}

} // namespace
