/*
 * Keys of encrypted VMs: the resolver's answers, new-disk protection per
 * crypto state, disk keys found in a loaded configuration, and the
 * key-locator cache kept in the VM tree.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/diskLib.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhsTestUtil.h"

namespace {

// Calls the key functions of the host services through the fixture's client and checks both their
// return values and what they leave in their out parameters. All per-VM state sits below one path
// in the tree: a test puts a crypto state, a loaded configuration or a cache text there, then
// calls the function that reads it. Out parameters are often filled with junk first, so a call
// that fails to set them is noticed. Keys are compared by their bytes, since a key read back is a
// different object from the one that was stored.
const char kVm[] = "/vm/#cryptoTest/";

struct VmhsCryptoTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;

   void Set(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(TARN_S_OK, Tarn_Set(client, path.c_str(), value.c_str())) << path;
   }

   static std::string Export(CryptoKey *key)
   {
      char *text = NULL;
      size_t size = 0;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
      // A failed export leaves the text NULL and yields an empty string. The exported buffer
      // belongs to the caller and is wiped as it is freed.
      std::string s = text != NULL ? text : "";
      Util_ZeroFree(text, size);
      return s;
   }

   static std::string KeyData(const CryptoKey *key)
   {
      const uint8_t *data = NULL;
      size_t size = 0;
      CryptoKey_GetKeyData(key, &data, &size);
      // Copied with its length, as key bytes may contain zeros; the pointer itself still belongs
      // to the key.
      return std::string((const char *)data, size);
   }
};

TEST_F(VmhsCryptoTest, ResolverNamesTheNeededKindAndNeverSuppliesASecret)
{
   // A null in the last column means that the resolver has no kind to ask for. The two role rows
   // show that the answer depends on the role as well as on the type.
   const struct { KeyLocatorType type; KeyLocatorRole role; const char *needed; } cases[] = {
      { KEY_LOCATOR_PHRASE, KEY_LOCATOR_ROLE_OBFUSCATION, "passphrase" },
      { KEY_LOCATOR_LDAP, KEY_LOCATOR_ROLE_OBFUSCATION, "ldap" },
      { KEY_LOCATOR_SCRIPT, KEY_LOCATOR_ROLE_OBFUSCATION, "script" },
      /* No built-in obfuscation key exists: role 0 needs one from elsewhere. */
      { KEY_LOCATOR_ROLE, KEY_LOCATOR_ROLE_OBFUSCATION, "role" },
      { KEY_LOCATOR_ROLE, KEY_LOCATOR_ROLE_ADMIN_RECOVERY, nullptr },
      { KEY_LOCATOR_RAWKEY, KEY_LOCATOR_ROLE_OBFUSCATION, nullptr },
      { KEY_LOCATOR_LIST, KEY_LOCATOR_ROLE_OBFUSCATION, nullptr },
   };
   for (const auto &c : cases) {
      KeyLocatorIndirect rec;
      memset(&rec, 0, sizeof rec);
      rec.type = c.type;
      rec.role = c.role;
      // The old value must be gone afterwards even in the rows that need nothing, so a caller
      // never acts on the answer to an earlier question.
      VMHSKeyLocatorCbData data = { "stale" };
      // Non-null buffer and non-zero size, so the checks below prove that both are cleared on
      // refusal.
      char *buf = (char *)"x";
      size_t size = 7;
      EXPECT_FALSE(VMHSKeyLocatorCallback(NULL, &data, &rec, &buf, &size)) << c.type;
      EXPECT_EQ(nullptr, buf);
      EXPECT_EQ(0u, size);
      if (c.needed == nullptr) {
         EXPECT_EQ(nullptr, data.neededKind) << c.type;
      } else {
         EXPECT_STREQ(c.needed, data.neededKind) << c.type;
      }
      /* Callback data is optional. */
      EXPECT_FALSE(VMHSKeyLocatorCallback(NULL, NULL, &rec, &buf, &size));
   }

   /* The instance's state resolves through it: a role link yields no key. */
   KeyLocator *role = NULL;
   ASSERT_EQ(KEY_LOCATOR_SUCCESS,
             KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &role));
   CryptoKey *key = NULL;
   EXPECT_NE(KEY_LOCATOR_SUCCESS, KeyLocator_GetKey(vmhs->keyLocator, role, TRUE, NULL, NULL,
                                                    &key));
   EXPECT_EQ(nullptr, key);
   KeyLocator_Free(role);
}

TEST_F(VmhsCryptoTest, NewDiskParamsFollowTheCryptoState)
{
   const struct { const char *state; Bool encrypt, prot; } cases[] = {
      { nullptr, FALSE, FALSE },
      { "none", FALSE, FALSE },
      { "bogus", FALSE, FALSE },
      { "encrypted", TRUE, TRUE },
      { "obfuscated", FALSE, TRUE },
      { "EncryptedObfuscated", TRUE, TRUE },
   };
   const std::string statePath = std::string(kVm) + "ryx/cfgState/val/cryptoState";
   ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(client, "/"));
   for (const auto &c : cases) {
      if (c.state == nullptr) {
         Tarn_Unset(client, statePath.c_str());
      } else {
         Set(statePath, c.state);
      }
      // Both start as TRUE, so a FALSE in the table must have been written by the call.
      Bool encrypt = TRUE, prot = TRUE;
      DiskLibCryptoCreateParam *params = NULL;
      CryptoKey *key = NULL;
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(TARN_S_OK, VMHSCryptoGetNewDiskParams(client, kVm, &encrypt, &prot, &params,
                                                      &key, &ring));
      const char *name = c.state != nullptr ? c.state : "(unset)";
      EXPECT_EQ(c.encrypt, encrypt) << name;
      EXPECT_EQ(c.prot, prot) << name;
      if (c.prot) {
         ASSERT_NE(nullptr, params) << name;
         ASSERT_NE(nullptr, key);
         ASSERT_NE(nullptr, ring);
         EXPECT_TRUE(params->encrypt);
         // The parameters point at the returned ring itself, not at a copy, so the ring must live
         // as long as they are used.
         EXPECT_EQ(ring, params->userRing);
         EXPECT_EQ(CryptoCipherAES_128, CryptoKey_GetCipher(key));
         EXPECT_EQ(1, KeySafeUserRing_Count(ring));
      } else {
         EXPECT_EQ(nullptr, params) << name;
         EXPECT_EQ(nullptr, key);
         EXPECT_EQ(nullptr, ring);
      }
      // The ring is destroyed separately, after the parameters that refer to it. In unprotected
      // rows all three are NULL, and only the ring needs the check.
      DiskLibCryptoCreateParam_Destroy(params);
      if (ring != NULL) {
         KeySafeUserRing_Destroy(ring);
      }
      CryptoKey_Free(key);
      char cur[TARN_PATH_SIZE];
      // The call may move within the tree but must put the caller's current path back.
      ASSERT_EQ(TARN_S_OK, Tarn_GetCurrentPath(client, cur));
      EXPECT_STREQ("/", cur);
   }
}

TEST_F(VmhsCryptoTest, DiskKeysAreFoundByRelativeAndAbsolutePath)
{
   // Key 0 goes to ide0:1, key 1 to scsi0:3 and key 2 to ide1:0, which is not present and so must
   // never be found.
   CryptoKey *keys[3] = {};
   for (CryptoKey *&k : keys) {
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(CryptoCipherAES_128, &k));
   }
   /*
    * ide0:1 names "DISK.rydk" (relative) before scsi0:3 names "disk.rydk"
    * (absolute): the names differ only in case.
    */
   std::string cfg = tmp / "vm.ryx";
   {
      // The inner block closes the stream, so the whole text is on disk before the configuration
      // is loaded.
      std::ofstream f(cfg);
      f << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
        << "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"nokey.rydk\"\n"
        << "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"DISK.rydk\"\n"
        << "ide0:1.key = \"" << Export(keys[0]) << "\"\n"
        << "scsi0.present = \"TRUE\"\n"
        << "scsi0:3.present = \"TRUE\"\nscsi0:3.fileName = \"" << (tmp / "disk.rydk") << "\"\n"
        << "scsi0:3.key = \"" << Export(keys[1]) << "\"\n"
        << "ide1:1.present = \"TRUE\"\nide1:1.fileName = \"bad.rydk\"\n"
        << "ide1:1.key = \"not a key\"\n"
        << "ide1:0.present = \"FALSE\"\nide1:0.fileName = \"off.rydk\"\n"
        << "ide1:0.key = \"" << Export(keys[2]) << "\"\n";
   }
   ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(client, "/"));
   ASSERT_EQ(TARN_S_OK, TarnVmCfg_LoadConfigFile(client, kVm, cfg.c_str(), NULL, NULL, NULL));
   // The lookup needs the configuration's path in the tree; the last check of this test shows it
   // failing without one.
   Set(std::string(kVm) + "cfgPath", cfg);

   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   // Lets the relative names in the table refer to the test directory. The working directory
   // belongs to the whole process, so it is put back after the loop.
   ASSERT_EQ(0, chdir(tmp.path.c_str()));
   // A key of -1 means that none is returned. "Disk.RYDK" equals neither name exactly, so the
   // first match without regard to case, ide0:1, gives key 0. A disk without a key is a success
   // with nothing returned, while an unreadable key, an absent device and an unknown name are
   // failures. No disk file is created, so names alone decide.
   const struct { std::string disk; TarnRet ret; int key; } cases[] = {
      { tmp / "DISK.rydk", TARN_S_OK, 0 },
      /* An exact name wins over an earlier one that differs in case. */
      { tmp / "disk.rydk", TARN_S_OK, 1 },
      { tmp / "Disk.RYDK", TARN_S_OK, 0 },
      { "disk.rydk", TARN_S_OK, 1 },
      { "nokey.rydk", TARN_S_OK, -1 },
      { "bad.rydk", TARN_E_FAIL, -1 },
      { "off.rydk", TARN_E_FAIL, -1 },
      { "other.rydk", TARN_E_FAIL, -1 },
   };
   for (const auto &c : cases) {
      // Any non-null address will do; it is never followed. Rows without a key require both
      // pointers to be reset, also on failure.
      CryptoKey *key = (CryptoKey *)&c;
      KeySafeUserRing *ring = (KeySafeUserRing *)&c;
      EXPECT_EQ(c.ret, VMHSCryptoGetDiskKey(client, c.disk.c_str(), kVm, &key, &ring))
         << c.disk;
      if (c.key < 0) {
         EXPECT_EQ(nullptr, key) << c.disk;
         EXPECT_EQ(nullptr, ring);
         continue;
      }
      ASSERT_NE(nullptr, key) << c.disk;
      ASSERT_NE(nullptr, ring);
      EXPECT_EQ(KeyData(keys[c.key]), KeyData(key)) << c.disk;
      // The ring must open with the same key that is returned beside it. The key taken from the
      // ring is the caller's to free, like the returned one.
      CryptoKey *inRing = NULL;
      ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_GetKey(ring, 0, &inRing));
      EXPECT_EQ(KeyData(keys[c.key]), KeyData(inRing));
      CryptoKey_Free(inRing);
      KeySafeUserRing_Destroy(ring);
      CryptoKey_Free(key);
   }
   ASSERT_EQ(0, chdir(cwd));

   /* A VM without a configuration path has no disks to look in. */
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(TARN_E_FAIL, VMHSCryptoGetDiskKey(client, (tmp / "DISK.rydk").c_str(),
                                               "/vm/#noCfg/", &key, &ring));
   for (CryptoKey *k : keys) {
      CryptoKey_Free(k);
   }
}

TEST_F(VmhsCryptoTest, KeyCacheRoundTripsThroughTheVmTree)
{
   KeyLocatorState *state = NULL;
   // A VM with no stored cache still gets a usable state, empty and with caching switched on.
   ASSERT_EQ(TARN_S_OK, VMHSCryptoLoadKeyCache(client, kVm, &state));
   ASSERT_NE(nullptr, state);
   EXPECT_TRUE(state->cacheEnabled);
   EXPECT_EQ(0, state->cacheCount);
   EXPECT_EQ((KeyLocatorResolverFn)VMHSKeyLocatorCallback, state->resolver);

   CryptoKey *key = NULL;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(CryptoCipherAES_128, &key));
   ASSERT_EQ(KEY_LOCATOR_SUCCESS, KeyLocatorCacheAdd(state, TRUE, "AAAAAAAAAAA=", key));
   ASSERT_EQ(TARN_S_OK, VMHSCryptoSaveKeyCache(client, kVm, state));
   // The first state is freed before loading again, so the key found below can only have come
   // through the tree.
   KeyLocator_FreeState(state);
   EXPECT_NE("", Get(std::string(kVm) + "keyLocatorCache"));

   state = NULL;
   ASSERT_EQ(TARN_S_OK, VMHSCryptoLoadKeyCache(client, kVm, &state));
   ASSERT_NE(nullptr, state);
   // The lookup repeats the flag and the name used when the key was added.
   CryptoKey *found = KeyLocatorCacheFind(state, TRUE, "AAAAAAAAAAA=");
   ASSERT_NE(nullptr, found);
   EXPECT_EQ(KeyData(key), KeyData(found));
   // The key found belongs to the state and goes with it, so it is compared first and not freed on
   // its own.
   KeyLocator_FreeState(state);
   CryptoKey_Free(key);

   /* A cache text that does not import leaves no state behind. */
   Set(std::string(kVm) + "keyLocatorCache", "qarsen:garbage");
   // A non-null start value, so the check below shows that the failed load resets the pointer.
   state = (KeyLocatorState *)&key;
   EXPECT_EQ(TARN_E_FAIL, VMHSCryptoLoadKeyCache(client, kVm, &state));
   EXPECT_EQ(nullptr, state);
}

}
