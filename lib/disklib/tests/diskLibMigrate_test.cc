// Re-encryption of real disks (sparse, flat, split, child) into and out of
// encryption, its abort and the commit's swap when it stops between the
// renames; the refusals before anything is made; legacy migration of a
// disk that needs none.
#include <dirent.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "diskLibStackUtil.h"
#include "diskParamUtil.h"
#include "keySafe/keySafe.h"

namespace {

const SectorType kMigrateCap = 2048;

typedef DirFiles Files;

class DiskMigrateTest : public DiskStackTest {
public:
   void TearDown() override
   {
      diskLibSwapHook = NULL;
      DiskLibCryptoCreateParam_Destroy(crypto_);
      ring_.Release();
      DiskStackTest::TearDown();
   }
   KeySafeUserRing *Ring() { return ring_.Get(); }
   /* An encrypting crypto parameter over Ring(), owned by the fixture. */
   DiskLibCryptoCreateParam *Crypto()
   {
      if (crypto_ == NULL) {
         crypto_ = DiskLibCryptoCreateParam_Create(TRUE);
         EXPECT_NE(crypto_, nullptr);
         DiskLibCryptoCreateParam_SetUserRing(crypto_, Ring());
      }
      return crypto_;
   }
   DiskHandle Open(const std::string &path, uint32_t flags = 0, KeySafeUserRing *ring = NULL)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, ring, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }
   /* A disk of type with sectors 0-99 and 1500-1509 written and a database entry. */
   std::string Make(DiskLibCreateType type, const std::string &name,
                    DiskLibCryptoCreateParam *crypto = NULL)
   {
      DiskLibCreateParam p = params_.Param(type, Path(name), kMigrateCap);
      if (type == CREATETYPE_2GBMAXEXTENTFLAT) {
         p.u.twoGBFlat.allocate = FALSE;
      }
      p.cryptoType = crypto;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << name;
      DiskHandle h = Open(Path(name), 0, crypto != NULL ? crypto->userRing : NULL);
      if (h != NULL) {
         Write(h, 0, 100, 1);
         Write(h, 1500, 10, 2);
         EXPECT_EQ(DiskLib_DBSet(h, "migrateKept", "yes"), DISKLIBERR_SUCCESS);
         DiskLib_Close(h);
      }
      return Path(name);
   }
   void Write(DiskHandle h, SectorType start, SectorType n, uint8_t seed)
   {
      std::vector<uint8_t> data = Pattern(n * kSector, seed);
      ASSERT_EQ(DiskLib_Write(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   }
   /* The whole content, or empty when the disk does not open. */
   std::vector<uint8_t> Content(const std::string &path, uint32_t flags, KeySafeUserRing *ring)
   {
      DiskHandle h = NULL;
      if (!DiskLib_IsSuccess(DiskLib_Open(path.c_str(), flags, ring, &h))) {
         return {};
      }
      std::vector<uint8_t> buf(kMigrateCap * kSector);
      EXPECT_EQ(DiskLib_Read(h, 0, kMigrateCap, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      return buf;
   }
   /* Every file of the test directory but the log, with its bytes. */
   Files Snapshot() { return ReadDir("test.log"); }
   static DiskLibInfo Info(DiskHandle h)
   {
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      DiskLibInfo copy = *info;
      copy.parentFileNameHint = NULL;
      copy.deviceName = NULL;
      copy.partitionList = NULL;
      DiskLib_FreeInfo(info);
      return copy;
   }

   DiskParams params_;
   TestRing ring_;
   DiskLibCryptoCreateParam *crypto_ = NULL;
};

// Plain to encrypted and back for each layout: the content, CID, create
// type and database survive, the copy's ring is in the state only when
// the target has one, and the same file names remain, with no leftovers.
TEST_F(DiskMigrateTest, ReencryptRoundTripKeepsEveryLayout)
{
   const DiskLibCreateType types[] = { CREATETYPE_MONOLITHICSPARSE, CREATETYPE_MONOLITHICFLAT,
                                       CREATETYPE_2GBMAXEXTENTSPARSE,
                                       CREATETYPE_2GBMAXEXTENTFLAT };
   for (DiskLibCreateType type : types) {
      SCOPED_TRACE(type);
      std::string path = Make(type, "d" + std::to_string(type) + ".rydk");
      std::vector<std::string> names = Names(Snapshot());
      std::vector<uint8_t> want = Content(path, 0, NULL);
      ASSERT_FALSE(want.empty());
      DiskHandle h = Open(path);
      DiskContentID cid = DiskLib_GetContentID(h);
      DiskLib_Close(h);

      DiskLibReencryptState *st = NULL;
      ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), NULL, NULL, &st),
                DISKLIBERR_SUCCESS);
      ASSERT_NE(st, nullptr);
      EXPECT_NE(st->newRing, nullptr);
      EXPECT_EQ(st->oldRing, nullptr);
      EXPECT_TRUE(Exists(path + "-reencrypttmp"));
      EXPECT_EQ(Content(path, 0, NULL), want);   // untouched until the commit
      ASSERT_EQ(DiskLib_ReencryptCommit(st), DISKLIBERR_SUCCESS);

      h = Open(path, 0, Ring());
      ASSERT_NE(h, nullptr);
      EXPECT_NE(DiskLib_GetCipher(h), nullptr);
      DiskLibInfo info = Info(h);
      EXPECT_EQ(info.createType, type);
      EXPECT_EQ(info.CID, cid);
      char *v = NULL;
      EXPECT_EQ(DiskLib_DBGet(h, "migrateKept", &v), DISKLIBERR_SUCCESS);
      EXPECT_STREQ(v, "yes");
      free(v);
      DiskLib_Close(h);
      EXPECT_EQ(Content(path, 0, Ring()), want);
      EXPECT_EQ(Names(Snapshot()), names);

      ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), Ring(), NULL, NULL, NULL, &st),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(st->newRing, nullptr);
      EXPECT_NE(st->oldRing, nullptr);
      ASSERT_EQ(DiskLib_ReencryptCommit(st), DISKLIBERR_SUCCESS);
      h = Open(path);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(DiskLib_GetCipher(h), nullptr);
      DiskLib_Close(h);
      EXPECT_EQ(Content(path, 0, NULL), want);
      EXPECT_EQ(Names(Snapshot()), names);
   }
}

static Bool
StopAtOnce(void *, uint64_t, uint64_t)
{
   return FALSE;
}

// A child (of a sparse and of a flat base) is re-encrypted alone into a
// sparse copy: it keeps its IDs and parent hint, reads the same through
// its untouched parent, and no placeholder parent is left.  A cancelled
// attempt leaves nothing behind.
TEST_F(DiskMigrateTest, ReencryptedChildKeepsItsParent)
{
   const DiskLibCreateType bases[] = { CREATETYPE_MONOLITHICSPARSE, CREATETYPE_MONOLITHICFLAT };
   for (DiskLibCreateType type : bases) {
      SCOPED_TRACE(type);
      std::string tag = std::to_string(type);
      std::string base = Make(type, "base" + tag + ".rydk");
      std::string child = Path("child" + tag + ".rydk");
      DiskHandle b = Open(base);
      DiskLibCreateParam cp;
      ASSERT_EQ(DiskLib_CreateCreateParam(b, params_.Keep(child), &cp), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_CreateChild(b, &cp), DISKLIBERR_SUCCESS);
      DiskLib_Close(b);
      DiskHandle c = Open(child, DISKLIB_OPEN_PARENTS);
      Write(c, 50, 100, 3);
      Write(c, 2000, 8, 4);
      DiskLib_Close(c);
      std::vector<uint8_t> want = Content(child, DISKLIB_OPEN_PARENTS, NULL);
      Files before = Snapshot();
      c = Open(child);
      DiskLibInfo *i = NULL;
      ASSERT_EQ(DiskLib_GetInfo(c, &i), DISKLIBERR_SUCCESS);
      DiskContentID cid = i->CID, parentCID = i->parentCID;
      std::string hint = i->parentFileNameHint;
      DiskLib_FreeInfo(i);
      DiskLib_Close(c);

      DiskLibReencryptState *st = NULL;
      EXPECT_EQ(DiskLib_ErrorType(DiskLib_Reencrypt(child.c_str(), NULL, Crypto(), StopAtOnce,
                                                     NULL, &st)),
                DISKLIBERR_CANCELLED);
      EXPECT_EQ(st, nullptr);
      EXPECT_EQ(Snapshot(), before);

      ASSERT_EQ(DiskLib_Reencrypt(child.c_str(), NULL, Crypto(), NULL, NULL, &st),
                DISKLIBERR_SUCCESS);
      EXPECT_FALSE(Exists(child + "-parenttmp"));
      ASSERT_EQ(DiskLib_ReencryptCommit(st), DISKLIBERR_SUCCESS);

      Files after = Snapshot();
      EXPECT_EQ(Names(after), Names(before));
      for (const auto &f : before) {
         if (f.first.compare(0, 4, "base") == 0) {
            EXPECT_EQ(after[f.first], f.second) << f.first;   // the parent is not touched
         }
      }
      EXPECT_EQ(Content(child, DISKLIB_OPEN_PARENTS, Ring()), want);
      c = Open(child, 0, Ring());
      ASSERT_NE(c, nullptr);
      EXPECT_NE(DiskLib_GetCipher(c), nullptr);
      ASSERT_EQ(DiskLib_GetInfo(c, &i), DISKLIBERR_SUCCESS);
      EXPECT_EQ(i->createType, CREATETYPE_MONOLITHICSPARSE);
      EXPECT_EQ(i->CID, cid);
      EXPECT_EQ(i->parentCID, parentCID);
      EXPECT_EQ(i->parentFileNameHint, hint);
      DiskLib_FreeInfo(i);
      DiskLib_Close(c);
   }
}

// Abort after a successful re-encryption leaves every file byte for byte.
TEST_F(DiskMigrateTest, AbortLeavesTheOldDiskByteIdentical)
{
   std::string path = Make(CREATETYPE_2GBMAXEXTENTFLAT, "enc.rydk", Crypto());
   Files before = Snapshot();
   KeySafeUserRing *other = NULL;
   CryptoKey *key = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&other), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(other, key), KEYSAFE_ERROR_SUCCESS);
   DiskLibCryptoCreateParam *target = DiskLibCryptoCreateParam_Create(TRUE);
   DiskLibCryptoCreateParam_SetUserRing(target, other);

   DiskLibReencryptState *st = NULL;
   ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), Ring(), target, NULL, NULL, &st),
             DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Content(path + "-reencrypttmp", 0, other).empty());
   DiskLib_ReencryptAbort(st);
   EXPECT_EQ(Snapshot(), before);

   DiskLibCryptoCreateParam_Destroy(target);
   KeySafeUserRing_Destroy(other);
   CryptoKey_Free(key);
}

// A commit stopped between its renames: the old disk is whole under its
// backup name at that moment, and a failure there puts it back in place;
// when it cannot go back, neither disk is deleted.
TEST_F(DiskMigrateTest, CommitStoppedBetweenRenamesLeavesADiskThatOpens)
{
   std::string path = Make(CREATETYPE_MONOLITHICSPARSE, "d.rydk");
   std::vector<uint8_t> want = Content(path, 0, NULL);
   Files before = Snapshot();
   DiskLibReencryptState *st = NULL;
   ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), NULL, NULL, &st),
             DISKLIBERR_SUCCESS);

   static DiskMigrateTest *self;
   static std::vector<uint8_t> seen;
   static bool pathGone;
   self = this;
   diskLibSwapHook = [](const char *p) -> DiskLibError {
      pathGone = !Exists(p);
      seen = self->Content(std::string(p) + "-reencryptold", 0, NULL);
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, EIO);
   };
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_ReencryptCommit(st)), DISKLIBERR_SYSTEM);
   EXPECT_TRUE(pathGone);
   EXPECT_EQ(seen, want);
   EXPECT_EQ(Snapshot(), before);   // rolled back, the copy dropped
   EXPECT_EQ(Content(path, 0, NULL), want);

   // Nothing can be moved back: both disks stay whole under their names.
   ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), NULL, NULL, &st),
             DISKLIBERR_SUCCESS);
   diskLibSwapHook = [](const char *p) -> DiskLibError {
      WriteFile(p, { 'x' });
      return DISKLIBERR_SUCCESS;
   };
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_ReencryptCommit(st)));
   EXPECT_EQ(Content(path + "-reencryptold", 0, NULL), want);
   EXPECT_EQ(Content(path + "-reencrypttmp", 0, Ring()), want);
   EXPECT_NE(LogText().find("old disk left at '" + path + "-reencryptold'"), std::string::npos);
}

// Refusals and cancellation leave nothing behind; stale temporary disks
// are removed first.
TEST_F(DiskMigrateTest, NoSpaceAndStaleTemporaries)
{
   std::string path = Make(CREATETYPE_MONOLITHICSPARSE, "d.rydk");
   Files before = Snapshot();
   DiskLibReencryptState *cancelled = NULL;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), StopAtOnce, NULL,
                                                  &cancelled)),
             DISKLIBERR_CANCELLED);
   EXPECT_EQ(cancelled, nullptr);
   EXPECT_EQ(Snapshot(), before);
   diskLibMiscOptions.createSpaceSafetyMargin = (uint64_t)1 << 62;
   DiskLibReencryptState *st = (DiskLibReencryptState *)&st;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), NULL, NULL, &st)),
             DISKLIBERR_NOSPACE);
   EXPECT_EQ(st, nullptr);
   EXPECT_EQ(Snapshot(), before);
   EXPECT_NE(LogText().find("failed to reencrypt (13) Not enough disk space for reencryption"),
             std::string::npos);
   diskLibMiscOptions.createSpaceSafetyMargin = defaultDiskLibMiscOptions.createSpaceSafetyMargin;

   std::string stale = Make(CREATETYPE_MONOLITHICSPARSE, "d.rydk-reencrypttmp");
   ASSERT_EQ(DiskLib_Reencrypt(path.c_str(), NULL, Crypto(), NULL, NULL, &st),
             DISKLIBERR_SUCCESS);
   EXPECT_NE(LogText().find("Reencrypt: destination file '" + stale +
                            "' already exists. Removing."),
             std::string::npos);
   DiskHandle h = Open(stale, 0, Ring());   // the fresh, encrypted copy
   ASSERT_NE(h, nullptr);
   EXPECT_NE(DiskLib_GetCipher(h), nullptr);
   DiskLib_Close(h);
   DiskLib_ReencryptAbort(st);
   EXPECT_EQ(Snapshot(), before);

   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Reencrypt(Path("none.rydk").c_str(), NULL, NULL, NULL,
                                                  NULL, &st)),
             DISKLIBERR_FILENOTFOUND);
   EXPECT_EQ(st, nullptr);
}

// A disk of a current type needs no migration: success, nothing changed.
TEST_F(DiskMigrateTest, CurrentDiskNeedsNoMigration)
{
   std::string path = Make(CREATETYPE_2GBMAXEXTENTSPARSE, "d.rydk");
   Files before = Snapshot();
   EXPECT_EQ(DiskLib_MigrateLegacy(path.c_str(), TRUE, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Snapshot(), before);
   EXPECT_NE(LogText().find("\"" + path + "\" : failed to migrate (0) No need to Migrate."),
             std::string::npos);
   EXPECT_EQ(DiskLib_MigrateLegacy(NULL, TRUE, NULL, NULL), DISKLIBERR_INVAL);
}

}  // namespace
