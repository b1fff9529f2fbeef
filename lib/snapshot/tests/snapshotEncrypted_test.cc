// An encrypted VM configuration: the library opens it with the key-locator
// state its VM was unlocked with, writes it back encrypted when taking and
// reverting (the revert extracts the encrypted copy its state file holds),
// and refuses it with NOPERM without that state.
#include <string>

#include <gtest/gtest.h>

#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "snapshotFixture.h"

namespace {

const char kEncryptedVMPassword[] = "open sesame";

class EncryptedVMTest : public SnapshotVMTest {
protected:
   void SetUp() override
   {
      SnapshotVMTest::SetUp();
      ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &state_));
      KeyLocatorCache_Enable(state_);
   }
   void TearDown() override
   {
      if (registered_) {
         Snapshot_RemoveKeyLocator(cfg_.c_str(), state_);
      }
      KeyLocator_FreeState(state_);
      SnapshotVMTest::TearDown();
   }

   /* Encrypts the VM's configuration for the password, as the dictionary writer does. */
   void Encrypt()
   {
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddPassword(ring, kEncryptedVMPassword), KEYSAFE_ERROR_SUCCESS);
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(d, cfg_.c_str(), 0));
      ASSERT_TRUE(Dictionary_Rekey(d, ring));
      ASSERT_TRUE(Dictionary_Write(d, cfg_.c_str()));
      Dictionary_Free(d);
      KeySafeUserRing_Destroy(ring);
   }
   /* What unlocking the VM does: the password opens it once, the state keeps the key. */
   void Unlock()
   {
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddPasswordWithState(ring, kEncryptedVMPassword, state_),
                KEYSAFE_ERROR_SUCCESS);
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_LoadAndUnlock(d, cfg_.c_str(), state_, ring, 0));
      Dictionary_Free(d);
      KeySafeUserRing_Destroy(ring);
   }
   /* A value of the encrypted configuration, opened with the state ("" when absent). */
   std::string Secret(const std::string &key)
   {
      Dictionary *d = Dictionary_Create();
      std::string v;
      if (Dictionary_LoadAndUnlock(d, cfg_.c_str(), state_, NULL, 0)) {
         char *s = Dict_GetString(d, NULL, "%s", key.c_str());
         v = s != NULL ? s : "";
         free(s);
      }
      Dictionary_Free(d);
      return v;
   }
   /* Still encrypted on disk: locked for a plain load, no plain disk name in it. */
   void ExpectStillEncrypted()
   {
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(d, cfg_.c_str(), 0));
      EXPECT_TRUE(Dictionary_IsEncrypted(d));
      Dictionary_Free(d);
      EXPECT_EQ(ReadText(cfg_).find("scsi0:0.fileName"), std::string::npos);
   }

   KeyLocatorState *state_ = NULL;
   bool registered_ = false;
};

TEST_F(EncryptedVMTest, TakeAndRevertKeepTheConfigurationEncrypted)
{
   MakeVM({ SparseDisk() });
   WriteSector(Path("vm.rydk"), 3, 0xA1);
   Encrypt();
   Unlock();
   std::string locked = ReadText(cfg_);
   EXPECT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_NOPERM);
   EXPECT_EQ(ReadText(cfg_), locked);

   Snapshot_AddKeyLocator(cfg_.c_str(), state_);
   registered_ = true;
   uint32_t uid = 0;
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), "first", NULL, &uid).type, SSTERR_SUCCESS);
   EXPECT_EQ(uid, 1u);
   ExpectStillEncrypted();
   EXPECT_EQ(Secret("config.version"), "8");
   EXPECT_EQ(Secret("scsi0:0.fileName"), "vm-000001.rydk");
   EXPECT_EQ(Value(Rysd(), "snapshot0.disk0.fileName"), "vm.rydk");
   WriteSector(Path("vm-000001.rydk"), 3, 0xB2);

   SnapshotType type = SNAPSHOT_SUSPENDED;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg_.c_str(), uid, &type).type, SSTERR_SUCCESS);
   EXPECT_EQ(type, SNAPSHOT_POWEREDOFF);
   ExpectStillEncrypted();
   std::string cur = Secret("scsi0:0.fileName");
   ASSERT_FALSE(cur.empty());
   EXPECT_NE(cur, "vm-000001.rydk");
   EXPECT_FALSE(Exists(Path("vm-000001.rydk")));
   EXPECT_EQ(ReadSector(Path(cur), 3), 0xA1);
   EXPECT_EQ(Value(Rysd(), "snapshot.current"), "1");

   Snapshot_RemoveKeyLocator(cfg_.c_str(), state_);
   registered_ = false;
   SnapshotTreeInfo *tree = NULL;
   EXPECT_EQ(Snapshot_GetTree(cfg_.c_str(), &tree).type, SSTERR_NOPERM);
   Snapshot_FreeTree(tree);
}

}  // namespace
