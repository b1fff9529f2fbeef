/*
 * Managed hot fixes: publication of plain, encrypted and missing files and
 * the unlock request, with a key of the test's own in place of the role
 * key a real installation resolves.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <string.h>

#include <string>

#include "crypto/crypto.h"
#include "dict/dictionary.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "vmhostsvcs/tests/vmhsProjFixture.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

// Every test gets a fresh AES-128 key in two forms: the key object seals files in WriteEncrypted,
// and its exported text is what Manage passes as the unlock key. Manage has to run before Unlock,
// because it fills h, the node path to which Unlock and the checks append their own parts.
struct HotFixTest : vmhstest::ProjFixture {
   CryptoKey *key = nullptr;
   std::string keyText;
   std::string h;       /* the hot fix's node */

   void SetUp() override
   {
      vmhstest::ProjFixture::SetUp();
      const CryptoCipher *aes = NULL;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &aes));
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(aes, &key));
      char *text = NULL;
      size_t size = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
      // keyText keeps the copy the tests need, so the exported buffer can be wiped over its full
      // size before it is freed.
      keyText = text;
      memset(text, 0, size);
      free(text);
   }

   void TearDown() override
   {
      // WriteEncrypted destroys its ring and locator but leaves the key alone, so one key serves
      // several sealed files and is freed once here.
      CryptoKey_Free(key);
      vmhstest::ProjFixture::TearDown();
   }

   /* A dictionary file sealed for the role-0 locator with the test's key. */
   std::string WriteEncrypted(const std::string &name, const std::string &text)
   {
      std::string path = tmp / name;
      KeyLocator *role = NULL;
      KeySafeUserRing *ring = NULL;
      // The checks are EXPECT rather than ASSERT because a fatal assertion can only return from a
      // void function, and this one returns the path.
      EXPECT_EQ(KEY_LOCATOR_SUCCESS, KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION,
                                                                 &role));
      EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_Create(&ring));
      EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_AddLocator(ring, role, key));
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_LoadFromString(d, text.c_str(), 0, FALSE));
      // The rekey has to come before the write, since it is what makes the file come out
      // encrypted.
      EXPECT_TRUE(Dictionary_Rekey(d, ring));
      EXPECT_TRUE(Dictionary_Write(d, path.c_str()));
      Dictionary_Free(d);
      KeySafeUserRing_Destroy(ring);
      KeyLocator_Free(role);
      return path;
   }

   TarnRet Manage(const std::string &file, const char *unlockKey)
   {
      char path[TARN_PATH_SIZE];
      TarnRet ret = VMHS_ManageHotFix(vmhs, file.c_str(), 0, unlockKey, path);
      // Each call replaces h, so later lookups refer to the file managed last.
      h = path;
      return ret;
   }

   std::string Unlock(const vmhstest::Values &vals)
   {
      return Request(h + "hotfixState/", vals);
   }

   vmhstest::Values Parts()
   {
      // The order matters to UnlockFailures: it erases the first pair to drop metaData/file and
      // overwrites index 4 to change appPolicy/file.
      return {
         { "metaData/file", "meta.ryhf" },
         { "metaData/val/projid", "p-1" },
         { "vmPolicy/file", "vm.rypl" },
         { "vmPolicy/val/support/projName", "Acme" },
         { "appPolicy/file", "app.rypl" },
         { "appPolicy/val/uiExpose/general/alwaysMaximize", "1" },
      };
   }
};

TEST_F(HotFixTest, PublicationOfPlainEncryptedAndMissingFiles)
{
   ASSERT_EQ(TARN_S_OK, Manage(Write("plain.ryhf", "projid = \"p-1\"\nversion = \"3\"\n"), NULL));
   EXPECT_EQ("ok", Get(h + "status"));
   EXPECT_EQ("p-1", Get(h + "hotfixState/val/metaData/val/projid"));
   EXPECT_EQ(root, Get(h + "host"));
   EXPECT_EQ((tmp / "plain.ryhf").string(), Get(h + "hotfixPath"));

   ASSERT_EQ(TARN_S_OK, Manage(WriteEncrypted("sealed.ryhf", "projid = \"p-2\"\n"), NULL));
   // Without a key the sealed file still counts as present, but its status is "locked" and its
   // projid stays unpublished.
   EXPECT_EQ("locked", Get(h + "status"));
   Bool present = FALSE;
   EXPECT_GE(Tarn_GetBool(client, (h + "present").c_str(), &present), 0);
   EXPECT_TRUE(present);
   EXPECT_FALSE(IsSet(h + "hotfixState/val/metaData/val/projid"));

   ASSERT_EQ(TARN_S_OK, Manage((tmp / "missing.ryhf").string(), NULL));
   // A missing file is no error to the caller; it shows only in these values staying unset.
   for (const char *k : { "present", "status", "host", "hotfixPath" }) {
      EXPECT_FALSE(IsSet(h + k)) << k;
   }
}

TEST_F(HotFixTest, UnlockWritesAndLoadsTheThreeParts)
{
   /* An existing policy file keeps its encryption. */
   WriteEncrypted("vm.rypl", "support.projName = \"Old\"\n");
   // The hot fix and the old vm.rypl are sealed with the same key, while meta.ryhf and app.rypl do
   // not exist yet.
   ASSERT_EQ(TARN_S_OK, Manage(WriteEncrypted("sealed.ryhf", "projid = \"p-1\"\n"),
                               keyText.c_str()));
   ASSERT_EQ("locked", Get(h + "status"));
   std::string req = Unlock(Parts());
   ASSERT_EQ("done", Status(req)) << Get(req + "status/error/id");
   std::string val = h + "hotfixState/val/";
   EXPECT_EQ("p-1", Get(val + "metaData/val/projid"));
   EXPECT_EQ("Acme", Get(val + "vmPolicy/val/support/projName"));
   EXPECT_EQ("1", Get(val + "appPolicy/val/uiExpose/general/alwaysMaximize"));
   // The two new files are written as readable text, with a value path such as
   // uiExpose/general/alwaysMaximize turned into a dotted name.
   EXPECT_NE(std::string::npos, Read("meta.ryhf").find("projid"));
   EXPECT_NE(std::string::npos, Read("app.rypl").find("uiExpose.general.alwaysMaximize"));
   // "Acme" was published above, so its absence from the raw file shows that the new value went in
   // encrypted.
   EXPECT_EQ(std::string::npos, Read("vm.rypl").find("Acme"));
   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(d, (tmp / "vm.rypl").c_str(), 0));
   EXPECT_TRUE(Dictionary_IsEncrypted(d));
   Dictionary_Free(d);
   EXPECT_FALSE(IsSet(h + "hotfixState/new"));
}

TEST_F(HotFixTest, UnlockFailures)
{
   std::string file = Write("plain.ryhf", "projid = \"p-1\"\n");
   /* Without a key nothing is written. */
   ASSERT_EQ(TARN_S_OK, Manage(file, NULL));
   std::string req = Unlock(Parts());
   EXPECT_EQ("error", Status(req));
   EXPECT_FALSE(Exists("meta.ryhf"));

   /* Managing it again hands it the key. */
   ASSERT_EQ(TARN_S_FALSE, Manage(file, keyText.c_str()));
   vmhstest::Values noMeta = Parts();
   // This removes only the file name of the metadata; its projid value is still sent.
   noMeta.erase(noMeta.begin());
   req = Unlock(noMeta);
   ASSERT_EQ("error", Status(req));
   EXPECT_EQ("-6", Get(req + "status/error/id"));
   // The refused request loads no policy, and the projid read from the hot fix itself stays as it
   // was.
   EXPECT_FALSE(IsSet(h + "hotfixState/val/vmPolicy/val/support/projName"));
   EXPECT_EQ("p-1", Get(h + "hotfixState/val/metaData/val/projid"));

   /* Targets stay below the hot fix's directory, as a managed project's names do. */
   for (const std::string &bad : { (tmp / "abs.rypl").string(), std::string("../up.rypl"),
                                   std::string("sub/../../up.rypl") }) {
      vmhstest::Values named = Parts();
      // Index 4 is appPolicy/file. The third name enters sub and then goes up twice, so it ends at
      // ../up.rypl, outside the directory.
      named[4].second = bad;
      req = Unlock(named);
      ASSERT_EQ("error", Status(req)) << bad;
      EXPECT_EQ("-6", Get(req + "status/error/id")) << bad;
      EXPECT_FALSE(Exists("abs.rypl"));
      EXPECT_FALSE(std::filesystem::exists(tmp / "../up.rypl"));
   }

   // The complete request succeeds on the same node, so the earlier refusals leave nothing behind
   // that blocks a retry.
   req = Unlock(Parts());
   EXPECT_EQ("done", Status(req)) << Get(req + "status/error/id");

   /* A delivery without entry or changes is dropped. */
   VMHS_UnlockHotFix(NULL, NULL);
}

struct MultiUserHotFixTest : HotFixTest {
   // Zero leaves out VMHS_FLAG_SINGLE_USER, which makes the instance multi-user.
   uint32_t Flags() const override { return 0; }
};

TEST_F(MultiUserHotFixTest, UnlockIsRefused)
{
   // A plain file with its key unlocks in the single-user test, so the refusal here comes from the
   // instance's mode.
   ASSERT_EQ(TARN_S_OK, Manage(Write("plain.ryhf", "projid = \"p-1\"\n"), keyText.c_str()));
   std::string req = Unlock(Parts());
   ASSERT_EQ("error", Status(req));
   EXPECT_EQ("-37", Get(req + "status/error/id"));
   EXPECT_FALSE(Exists("meta.ryhf"));
}

}  // namespace
