// The VM encryptor on a small VM: two hard disks, a CD-ROM image, an NVRAM
// and a suspend file, a configuration and a saved configuration naming the
// same disk.  Crypto-state round trips keep the data; cancelling keeps the
// files; passwords change and reset; the small tables and the progress sum.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/tests/aioTestUtil.h"
#include "cryptoFile/cryptoFile.h"
#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "disklib/tests/diskParamUtil.h"
#include "encFile/encFile.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "user/msg.h"
#include "vmencryptor/vmencryptor.h"
#include "vmencryptor/vmencryptorInt.h"

namespace {

const SectorType kCap = 2048;
typedef DirFiles Files;

struct Ring {
   KeySafeUserRing *r = NULL;
   Ring() { EXPECT_EQ(KeySafeUserRing_Create(&r), KEYSAFE_ERROR_SUCCESS); }
   explicit Ring(const char *password) : Ring()
   {
      EXPECT_EQ(KeySafeUserRing_AddPassword(r, password), KEYSAFE_ERROR_SUCCESS);
   }
   ~Ring() { KeySafeUserRing_Destroy(r); }
};

struct Dict {
   Dictionary *d = Dictionary_Create();
   ~Dict() { Dictionary_Free(d); }
   std::string Get(const char *name)
   {
      const char *v = Dictionary_GetAsString(d, name);
      return v != NULL ? v : "<absent>";
   }
};

class VMEncryptorTest : public AIOTest {
protected:
   void SetUp() override
   {
      AIOTest::SetUp();
      AIOMgr_Cleanup();   // DiskLib_Init starts the managers itself
      diskLibMiscOptions = defaultDiskLibMiscOptions;
      ASSERT_TRUE(DiskLib_Init());
      vm_ = Path("vm.ryx");
   }
   void TearDown() override
   {
      diskLibSwapHook = NULL;
      DiskLib_Exit();
      Msg_Reset(FALSE);
      AIOTest::TearDown();
   }

   /* The test VM, everything in the clear. */
   void MakeVM()
   {
      WriteText(vm_, "config.version = \"8\"\n"
                     "ide0:0.present = \"TRUE\"\n"
                     "ide0:0.fileName = \"disk0.rydk\"\n"
                     "scsi0:1.present = \"TRUE\"\n"
                     "scsi0:1.fileName = \"disk1.rydk\"\n"
                     "scsi0:2.present = \"TRUE\"\n"
                     "scsi0:2.deviceType = \"cdrom-image\"\n"
                     "scsi0:2.fileName = \"cd.iso\"\n"
                     "scsi0:3.present = \"FALSE\"\n"
                     "scsi0:3.fileName = \"absent.rydk\"\n"
                     "nvram = \"vm.rynv\"\n");
      WriteText(vm_ + ".sav", "ide0:0.present = \"TRUE\"\n"
                              "ide0:0.fileName = \"disk0.rydk\"\n"
                              "suspend.marker = \"kept\"\n");
      for (int i = 0; i < 2; i++) {
         std::string disk = Path("disk" + std::to_string(i) + ".rydk");
         DiskLibCreateParam p = params_.Param(CREATETYPE_MONOLITHICSPARSE, disk, kCap);
         ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
         DiskHandle h = NULL;
         ASSERT_EQ(DiskLib_Open(disk.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
         std::vector<uint8_t> data = DiskData(i);
         ASSERT_EQ(DiskLib_Write(h, 0, kCap, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
         DiskLib_Close(h);
      }
      WriteFile(Path("cd.iso"), Pattern(5000, 9));
      WriteFile(Path("vm.rynv"), Pattern(3000, 7));
      WriteFile(Path("vm.ryss"), Pattern(70000, 8));
   }
   static std::vector<uint8_t> DiskData(int i)
   {
      std::vector<uint8_t> data = Pattern(kCap * DISKLIB_SECTOR_SIZE, (uint8_t)(i + 1));
      std::fill(data.begin() + 300000, data.begin() + 600000, 0);   // a hole
      return data;
   }
   void WriteText(const std::string &path, const std::string &text)
   {
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
   }
   std::string ReadText(const std::string &path)
   {
      std::vector<uint8_t> raw = ReadFile(path);
      return std::string(raw.begin(), raw.end());
   }
   /* The whole disk, or empty when it does not open with ring. */
   std::vector<uint8_t> ReadDisk(const std::string &name, KeySafeUserRing *ring)
   {
      DiskHandle h = NULL;
      if (!DiskLib_IsSuccess(DiskLib_Open(Path(name).c_str(), 0, ring, &h))) {
         return {};
      }
      std::vector<uint8_t> buf(kCap * DISKLIB_SECTOR_SIZE);
      EXPECT_EQ(DiskLib_Read(h, 0, kCap, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      return buf;
   }
   /* The plaintext of an ancillary file under key (NULL: plain file). */
   std::vector<uint8_t> ReadAncillary(const std::string &name, CryptoKey *key)
   {
      EncFile *f = NULL;
      std::vector<uint8_t> out;
      if (EncFile_Open(&f, Path(name).c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN, key) != 0) {
         return out;
      }
      out.resize((size_t)EncFile_GetSize(f));
      size_t actual = 0;
      EXPECT_EQ(EncFile_Read(f, out.data(), out.size(), &actual), 0);
      EncFile_Close(f);
      return out;
   }
   /* Every file of the test directory. */
   Files Snapshot() { return ReadDir(); }
   /*
    * Each hard disk holds its data and opens with the key the configuration
    * records for it (keyed: it has one, and nothing else opens it).
    */
   void CheckDisks(Dictionary *cfg, bool keyed)
   {
      const char *devices[] = { "ide0:0", "scsi0:1" };
      for (int i = 0; i < 2; i++) {
         SCOPED_TRACE(devices[i]);
         KeySafeUserRing *diskRing = NULL;
         ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, devices[i], NULL, &diskRing),
                   VMENCRYPTOR_SUCCESS);
         std::string name = "disk" + std::to_string(i) + ".rydk";
         if (keyed) {
            EXPECT_NE(diskRing, nullptr);
            EXPECT_TRUE(ReadDisk(name, NULL).empty());
         }
         EXPECT_EQ(ReadDisk(name, diskRing), DiskData(i));
         KeySafeUserRing_Destroy(diskRing);
      }
   }
   /* What an encrypted VM looks like: both configurations, the disks, the files. */
   void CheckEncrypted(KeySafeUserRing *ring, const char *state, const Files &plain)
   {
      Dict cfg, saved;
      ASSERT_TRUE(Dictionary_LoadAndUnlock(cfg.d, vm_.c_str(), NULL, ring, 0));
      ASSERT_TRUE(Dictionary_LoadAndUnlock(saved.d, (vm_ + ".sav").c_str(), NULL, ring, 0));
      EXPECT_TRUE(Dictionary_IsEncrypted(cfg.d));
      EXPECT_TRUE(Dictionary_IsEncrypted(saved.d));
      EXPECT_EQ(cfg.Get("cryptoState"), state);
      EXPECT_EQ(saved.Get("cryptoState"), state);
      EXPECT_EQ(saved.Get("suspend.marker"), "kept");
      // The shared disk's key is the same in both; the CD-ROM has none.
      EXPECT_NE(cfg.Get("ide0:0.key"), "<absent>");
      EXPECT_EQ(cfg.Get("ide0:0.key"), saved.Get("ide0:0.key"));
      EXPECT_EQ(cfg.Get("scsi0:2.key"), "<absent>");
      EXPECT_EQ(cfg.Get("scsi0:3.key"), "<absent>");
      EXPECT_EQ(ReadText(vm_).find("disk0.rydk"), std::string::npos);
      CheckDisks(cfg.d, true);
      CryptoKey *anc = NULL;
      ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg.d, "ancillaryFiles", &anc, NULL),
                VMENCRYPTOR_SUCCESS);
      ASSERT_NE(anc, nullptr);
      for (const char *f : { "vm.rynv", "vm.ryss" }) {
         EXPECT_EQ(EncFile_CheckSignature(Path(f).c_str()), 0) << f;
         EXPECT_EQ(ReadAncillary(f, anc), plain.at(f)) << f;
      }
      CryptoKey_Free(anc);
      EXPECT_EQ(ReadFile(Path("cd.iso")), plain.at("cd.iso"));
      EXPECT_EQ(Names(Snapshot()), Names(plain));   // no copies left behind
   }

   std::string vm_;
   DiskParams params_;
};

/* Records the percentages it sees and answers with go. */
struct Progress {
   std::vector<int32_t> seen;
   bool go = true;
   static Bool Fn(void *data, int32_t percent)
   {
      Progress *p = (Progress *)data;
      p->seen.push_back(percent);
      return p->go;
   }
};

} // namespace

// none -> encrypted -> re-encrypted -> none: the disks' data, the ancillary
// plaintext and the saved configuration survive each step; the keys change
// on re-encryption; the CD-ROM image is never touched.
TEST_F(VMEncryptorTest, CryptoStateRoundTripKeepsData)
{
   MakeVM();
   Files plain = Snapshot();
   Ring ring("first password");

   // Already in the state: nothing is written.
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_NONE, NULL, NULL, NULL, NULL,
                                          NULL),
             VMENCRYPTOR_SUCCESS);
   EXPECT_EQ(Snapshot(), plain);

   Progress progress;
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_ENCRYPTED, NULL, NULL, ring.r,
                                          Progress::Fn, &progress),
             VMENCRYPTOR_SUCCESS);
   CheckEncrypted(ring.r, "encrypted", plain);
   ASSERT_FALSE(progress.seen.empty());
   for (int32_t p : progress.seen) {
      EXPECT_TRUE(p >= 0 && p <= 100) << p;
   }
   // Unlocking without the VM's keys fails before anything changes.
   Files encrypted = Snapshot();
   Ring wrong("wrong");
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_NONE, NULL, wrong.r, NULL, NULL,
                                          NULL),
             VMENCRYPTOR_UNLOCK_FAILED);
   EXPECT_EQ(Snapshot(), encrypted);

   Dict before;
   ASSERT_TRUE(Dictionary_LoadAndUnlock(before.d, vm_.c_str(), NULL, ring.r, 0));
   ASSERT_EQ(VMEncryptor_ReEncryptVM(vm_.c_str(), NULL, ring.r, NULL, NULL),
             VMENCRYPTOR_SUCCESS);
   CheckEncrypted(ring.r, "encrypted", plain);
   Dict after;
   ASSERT_TRUE(Dictionary_LoadAndUnlock(after.d, vm_.c_str(), NULL, ring.r, 0));
   for (const char *k : { "ide0:0.key", "scsi0:1.key", "ancillaryFiles.key" }) {
      EXPECT_NE(before.Get(k), after.Get(k)) << k;
   }
   // The old disk key no longer opens the disk.
   KeySafeUserRing *oldDiskRing = NULL;
   ASSERT_EQ(VMEncryptor_GetDataFileKey(before.d, "ide0:0", NULL, &oldDiskRing),
             VMENCRYPTOR_SUCCESS);
   EXPECT_TRUE(ReadDisk("disk0.rydk", oldDiskRing).empty());
   KeySafeUserRing_Destroy(oldDiskRing);

   ASSERT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_NONE, NULL, ring.r, NULL, NULL,
                                          NULL),
             VMENCRYPTOR_SUCCESS);
   Dict cfg;
   ASSERT_TRUE(Dictionary_Load(cfg.d, vm_.c_str(), 0));
   EXPECT_FALSE(Dictionary_IsEncrypted(cfg.d));
   EXPECT_EQ(cfg.Get("cryptoState"), "none");
   for (const char *k : { "ide0:0.key", "scsi0:1.key", "ancillaryFiles.key" }) {
      EXPECT_EQ(cfg.Get(k), "<absent>") << k;
   }
   EXPECT_EQ(ReadDisk("disk0.rydk", NULL), DiskData(0));
   EXPECT_EQ(ReadDisk("disk1.rydk", NULL), DiskData(1));
   for (const char *f : { "vm.rynv", "vm.ryss", "cd.iso" }) {
      EXPECT_EQ(ReadFile(Path(f)), plain.at(f)) << f;
   }
   EXPECT_EQ(Names(Snapshot()), Names(plain));
}

// The second disk's swap fails during the commit: every disk still opens with
// what the configuration records for it, and no data key was ever written
// into a configuration in the clear.
TEST_F(VMEncryptorTest, FailedCommitKeepsEveryDiskOpenable)
{
   MakeVM();
   Files plain = Snapshot();
   Ring ring("pw");
   static int swaps;
   swaps = 0;
   // The second disk committed fails, whichever it is.
   diskLibSwapHook = [](const char *) -> DiskLibError {
      return ++swaps == 2 ? (DiskLibError)DISKLIBERR_INVAL : (DiskLibError)DISKLIBERR_SUCCESS;
   };
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_ENCRYPTED, NULL, NULL, ring.r,
                                          NULL, NULL),
             VMENCRYPTOR_DISKLIB_ERROR);
   diskLibSwapHook = NULL;

   Dict cfg;
   ASSERT_TRUE(Dictionary_Load(cfg.d, vm_.c_str(), 0));
   EXPECT_TRUE(Dictionary_IsEncrypted(cfg.d));
   ASSERT_TRUE(Dictionary_Unlock(cfg.d, NULL, ring.r, 0));
   EXPECT_EQ(cfg.Get("cryptoState"), "<absent>");
   EXPECT_NE(cfg.Get("ide0:0.key") == "<absent>", cfg.Get("scsi0:1.key") == "<absent>");
   CheckDisks(cfg.d, false);
   EXPECT_EQ(ReadFile(Path("vm.ryss")), plain.at("vm.ryss"));
}

// An ancillary file that cannot be copied (here: it claims to be encrypted
// but the VM has no key for it) fails the step before any file is replaced.
TEST_F(VMEncryptorTest, FailedAncillaryCopyReplacesNoFile)
{
   MakeVM();
   std::vector<uint8_t> bogus = { 0x9e, 0xdd, 0x43, 0x89, 1, 0, 0, 0 };
   bogus.resize(512);
   WriteFile(Path("vm.rynv"), bogus);
   Files plain = Snapshot();
   Ring ring("pw");
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_ENCRYPTED, NULL, NULL, ring.r,
                                          NULL, NULL),
             VMENCRYPTOR_FILEIO_ERROR);
   for (const char *f : { "vm.rynv", "vm.ryss", "cd.iso" }) {
      EXPECT_EQ(ReadFile(Path(f)), plain.at(f)) << f;
   }
   EXPECT_EQ(Names(Snapshot()), Names(plain));
}

// Obfuscation seals the descriptors and the configuration but leaves the
// disk data in the clear; it needs a caller's ring on this platform.
TEST_F(VMEncryptorTest, ObfuscationNeedsARingAndSealsDescriptorsOnly)
{
   MakeVM();
   Files plain = Snapshot();
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_OBFUSCATED, NULL, NULL, NULL,
                                          NULL, NULL),
             VMENCRYPTOR_AUTHKEYS_REQUIRED);
   EXPECT_EQ(Snapshot(), plain);

   Ring ring("obfuscation stand-in");
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_OBFUSCATED, NULL, NULL, ring.r,
                                          NULL, NULL),
             VMENCRYPTOR_SUCCESS);
   CheckEncrypted(ring.r, "obfuscated", plain);
   // The data itself is not enciphered: the pattern is in the file.
   std::vector<uint8_t> raw = ReadFile(Path("disk1.rydk"));
   std::vector<uint8_t> data = DiskData(1);
   std::vector<uint8_t> head(data.begin(), data.begin() + 4096);
   EXPECT_NE(std::search(raw.begin(), raw.end(), head.begin(), head.end()), raw.end());

   ASSERT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_NONE, NULL, ring.r, NULL, NULL,
                                          NULL),
             VMENCRYPTOR_SUCCESS);
   EXPECT_EQ(ReadDisk("disk0.rydk", NULL), DiskData(0));
   EXPECT_EQ(ReadFile(Path("vm.ryss")), plain.at("vm.ryss"));
}

// A progress callback that cancels ends the operation with 13 and leaves
// every file as it was.
TEST_F(VMEncryptorTest, CancelledProgressChangesNothing)
{
   MakeVM();
   Files plain = Snapshot();
   Ring ring("pw");
   Progress progress;
   progress.go = false;
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(vm_.c_str(), VMCRYPTO_ENCRYPTED, NULL, NULL, ring.r,
                                          Progress::Fn, &progress),
             VMENCRYPTOR_CANCELLED);
   EXPECT_FALSE(progress.seen.empty());
   EXPECT_EQ(Snapshot(), plain);
}

// Changing the password replaces the old one in both configurations; a VM
// opened by a key alone has no password to change, and the reset path (not
// requiring one) adds it.  A recovery key file must hold a private key.
TEST_F(VMEncryptorTest, PasswordChangeAndReset)
{
   Ring oldPw("old");
   for (const std::string &p : { vm_, vm_ + ".sav" }) {
      Dict d;
      ASSERT_TRUE(Dictionary_LoadFromString(d.d, "cryptoState = \"encrypted\"\nx = \"1\"\n", 0,
                                            FALSE));
      ASSERT_TRUE(Dictionary_Rekey(d.d, oldPw.r));
      ASSERT_TRUE(Dictionary_Write(d.d, p.c_str()));
   }
   ASSERT_EQ(VMEncryptor_ChangePassword(vm_.c_str(), NULL, oldPw.r, "new"), VMENCRYPTOR_SUCCESS);
   Ring newPw("new");
   for (const std::string &p : { vm_, vm_ + ".sav" }) {
      Dict a, b;
      EXPECT_FALSE(Dictionary_LoadAndUnlock(a.d, p.c_str(), NULL, oldPw.r, 0)) << p;
      ASSERT_TRUE(Dictionary_LoadAndUnlock(b.d, p.c_str(), NULL, newPw.r, 0)) << p;
      EXPECT_EQ(b.Get("x"), "1");
   }

   // Key-only VM.
   Ring keyRing;
   CryptoKey *key = NULL;
   ASSERT_EQ(VMEncryptorCreateDataKey(&key, NULL), VMENCRYPTOR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(keyRing.r, key), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(VMEncryptor_SetAuthenticationKeys(vm_.c_str(), NULL, newPw.r, keyRing.r),
             VMENCRYPTOR_SUCCESS);
   EXPECT_EQ(VMEncryptor_ChangePassword(vm_.c_str(), NULL, keyRing.r, "third"),
             VMENCRYPTOR_NO_PASSWORD);
   ASSERT_EQ(VMEncryptorChangePasswordInt(vm_.c_str(), NULL, keyRing.r, "third", FALSE),
             VMENCRYPTOR_SUCCESS);
   Ring third("third");
   Dict opened;
   EXPECT_TRUE(Dictionary_LoadAndUnlock(opened.d, vm_.c_str(), NULL, third.r, 0));

   // Recovery key files: a symmetric key is refused, a bad file or password too.
   std::string keyFile = Path("recovery.key");
   ASSERT_EQ(CryptoFile_ExportKey(key, "kpw", keyFile.c_str()), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(VMEncryptor_ResetPassword(vm_.c_str(), keyFile.c_str(), "kpw", "x"),
             VMENCRYPTOR_NOT_PRIVATE_KEY);
   EXPECT_EQ(VMEncryptor_ResetPassword(vm_.c_str(), keyFile.c_str(), "bad", "x"),
             VMENCRYPTOR_UNRECOVERABLE);
   EXPECT_EQ(VMEncryptor_ResetPassword(vm_.c_str(), Path("none.key").c_str(), NULL, "x"),
             VMENCRYPTOR_UNRECOVERABLE);

   // Keys cannot be removed from an encrypted VM.
   EXPECT_EQ(VMEncryptor_SetAuthenticationKeys(vm_.c_str(), NULL, third.r, NULL),
             VMENCRYPTOR_AUTHKEYS_REQUIRED);
   CryptoKey_Free(key);
}

// A configuration sealed for the "obfuscation" role opens with the role's
// key and is written again sealed (keep) or in the clear.
TEST_F(VMEncryptorTest, RekeyObfuscatedConfig)
{
   CryptoKey *key = NULL;
   CryptoKey *other = NULL;
   ASSERT_EQ(VMEncryptorCreateDataKey(&key, NULL), VMENCRYPTOR_SUCCESS);
   ASSERT_EQ(VMEncryptorCreateDataKey(&other, NULL), VMENCRYPTOR_SUCCESS);
   KeyLocator *role = NULL;
   ASSERT_EQ(KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &role),
             KEY_LOCATOR_SUCCESS);
   Ring ring;
   ASSERT_EQ(KeySafeUserRing_AddLocator(ring.r, role, key), KEYSAFE_ERROR_SUCCESS);
   KeyLocator_Free(role);
   {
      Dict d;
      ASSERT_TRUE(Dictionary_LoadFromString(d.d, "secret = \"s3\"\n", 0, FALSE));
      ASSERT_TRUE(Dictionary_Rekey(d.d, ring.r));
      ASSERT_TRUE(Dictionary_Write(d.d, vm_.c_str()));
   }
   EXPECT_EQ(VMEncryptor_RekeyObfuscatedConfig(vm_.c_str(), other, TRUE),
             VMENCRYPTOR_DICT_ERROR);
   ASSERT_EQ(VMEncryptor_RekeyObfuscatedConfig(vm_.c_str(), key, TRUE), VMENCRYPTOR_SUCCESS);
   // The plain assignment is gone (ciphertext text may hold any two letters by chance).
   EXPECT_EQ(ReadText(vm_).find("secret = \"s3\""), std::string::npos);
   Dict d;
   EXPECT_TRUE(Dictionary_LoadAndUnlock(d.d, vm_.c_str(), NULL, ring.r, 0));
   ASSERT_EQ(VMEncryptor_RekeyObfuscatedConfig(vm_.c_str(), key, FALSE), VMENCRYPTOR_SUCCESS);
   EXPECT_NE(ReadText(vm_).find("secret = \"s3\""), std::string::npos);
   CryptoKey_Free(key);
   CryptoKey_Free(other);
}

TEST(VMEncryptor, NamesTestsAndTexts)
{
   struct { const char *text; VMCryptoState state; } names[] = {
      { "none", VMCRYPTO_NONE }, { "ENCRYPTED", VMCRYPTO_ENCRYPTED },
      { "Obfuscated", VMCRYPTO_OBFUSCATED },
      { "encryptedobfuscated", VMCRYPTO_ENCRYPTED_OBFUSCATED },
      { "bogus", VMCRYPTO_NONE }, { "", VMCRYPTO_NONE },
   };
   for (const auto &n : names) {
      EXPECT_EQ(VMEncryptor_String2CryptoState(n.text), n.state) << n.text;
   }
   EXPECT_STREQ(VMEncryptor_CryptoState2String(VMCRYPTO_ENCRYPTED_OBFUSCATED),
                "encryptedObfuscated");
   EXPECT_STREQ(VMEncryptor_CryptoState2String((VMCryptoState)4), "unknown");

   for (int q = 0; q <= 7; q++) {
      EXPECT_TRUE(VMEncryptor_CryptoStateTest(VMCRYPTO_ENCRYPTED_OBFUSCATED, q)) << q;
      EXPECT_FALSE(VMEncryptor_CryptoStateTest(VMCRYPTO_NONE, q)) << q;
   }
   EXPECT_FALSE(VMEncryptor_CryptoStateTest(VMCRYPTO_ENCRYPTED_OBFUSCATED, 8));
   EXPECT_FALSE(VMEncryptor_CryptoStateTest(VMCRYPTO_ENCRYPTED, 1));
   EXPECT_TRUE(VMEncryptor_CryptoStateTest(VMCRYPTO_ENCRYPTED, 3));
   EXPECT_FALSE(VMEncryptor_CryptoStateTest(VMCRYPTO_OBFUSCATED, 3));
   EXPECT_TRUE(VMEncryptor_CryptoStateTest(VMCRYPTO_OBFUSCATED, 0));

   EXPECT_STREQ(VMEncryptor_Err2String(VMENCRYPTOR_SUCCESS),
                "The operation completed successfully.");
   EXPECT_STREQ(VMEncryptor_Err2String(VMENCRYPTOR_UNLOCK_FAILED), "Couldn't unlock the VM.");
   EXPECT_STREQ(VMEncryptor_Err2String((VMEncryptorError)19), "Unknown VMEncryptor error.");

   // Encrypting without a new ring is refused before any file is read.
   EXPECT_EQ(VMEncryptor_SetVMCryptoState("/nonexistent/vm.ryx", VMCRYPTO_ENCRYPTED, NULL, NULL,
                                          NULL, NULL, NULL),
             VMENCRYPTOR_BAD_PARAM);
   EXPECT_EQ(VMEncryptorCreateDataKey(NULL, NULL), VMENCRYPTOR_BAD_PARAM);
}

// Percent is done * 100 / total, also for totals below 2 (0 for total 0).
TEST(VMEncryptor, ProgressPercent)
{
   Progress progress;
   VMEncryptorRekey ctx = {};
   ctx.progressFn = Progress::Fn;
   ctx.progressData = &progress;
   const uint64_t cases[][3] = {
      { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 100 }, { 1, 3, 33 }, { 2, 3, 66 },
      { UINT64_MAX, UINT64_MAX, 100 }, { UINT64_MAX / 2, UINT64_MAX, 49 },
   };
   for (const auto &c : cases) {
      progress.seen.clear();
      EXPECT_TRUE(VMEncryptorProgress(&ctx, c[0], c[1]));
      ASSERT_EQ(progress.seen.size(), 1u);
      EXPECT_EQ(progress.seen[0], (int32_t)c[2]) << c[0] << "/" << c[1];
   }
   progress.go = false;
   EXPECT_FALSE(VMEncryptorProgress(&ctx, 1, 2));
   ctx.progressFn = NULL;
   EXPECT_TRUE(VMEncryptorProgress(&ctx, 1, 2));
}
