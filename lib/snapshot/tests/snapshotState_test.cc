// The "Snapshot" group of state files read by the python checkpoint reader;
// the stored configuration rewritten at and past its reserve; screenshots
// of powered-off, suspended and running snapshots (the VM process played
// through the dumper); the state-file key and its host file.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/tests/cryptoTestUtil.h"
#include "snapshotFixture.h"

namespace {

std::string
Sha1Hex(const std::string &data)
{
   uint8_t d[20];
   // EXPECT is used because a fatal ASSERT returns without a value and so compiles only in
   // functions returning void.
   EXPECT_EQ(CryptoHash_Compute(CryptoHash_SHA_1, data.data(), data.size(), d, sizeof d),
             CRYPTO_ERROR_SUCCESS);
   return ToHex(d, sizeof d);
}

/* The reader's block line of an item as (stored size, sha1); empty when absent. */
std::vector<std::string>
Block(const std::vector<std::string> &lines, const std::string &item)
{
   // The first matching line wins. Lines with another word count, such as the header, are passed
   // over.
   for (const std::string &l : lines) {
      std::istringstream in(l);
      std::vector<std::string> w;
      for (std::string x; in >> x;) {
         w.push_back(x);
      }
      // A block line splits into nine words. Word 1 is the item's name, word 5 the stored size and
      // word 8 the digest, so a change in the reader's output columns has to be followed here.
      if (w.size() == 9 && w[0] == "block" && w[1] == item) {
         return { w[5], w[8] };
      }
   }
   return {};
}

typedef SnapshotVMTest StateTest;

// Each pass takes one snapshot and checks its state file twice: from outside through the reader's
// sizes and digests, then through Snapshot_GetConfig.
TEST_F(StateTest, StateFileHoldsConfigurationWithReserveAndNvram)
{
   for (bool nvram : { true, false }) {
      SCOPED_TRACE(nvram ? "nvram" : "no nvram");
      std::string cfg = MakeVM({ SparseDisk() }, nvram ? "nvram-bytes" : "");
      std::string text = ReadText(cfg);
      uint32_t uid = 0;
      ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, &uid).type, SSTERR_SUCCESS);
      std::string state = Path("vm-Snapshot" + std::to_string(uid) + ".rysn");
      std::vector<std::string> lines = Reader(state);
      ASSERT_FALSE(lines.empty());
      // The trailing space in both prefixes makes the last word match whole, so a longer group
      // name that merely begins with Snapshot would fail.
      EXPECT_EQ(lines[0].substr(0, 16), "header bed2bed2 ");
      EXPECT_EQ(lines[1].substr(0, 15), "group Snapshot ");
      // The stored item is the configuration followed by SNAPSHOT_CFG_RESERVE zero bytes. Size and
      // digest both cover that padding, so a file holding the bare text fails here.
      std::string reserved = text + std::string(SNAPSHOT_CFG_RESERVE, '\0');
      EXPECT_EQ(Block(lines, "cfgFile"),
                (std::vector<std::string>{ std::to_string(reserved.size()), Sha1Hex(reserved) }));
      std::vector<std::string> nv = Block(lines, "nvramFile");
      if (nvram) {
         // "nvram-bytes" is 11 characters long and is stored without any reserve.
         EXPECT_EQ(nv, (std::vector<std::string>{ "11", Sha1Hex("nvram-bytes") }));
      } else {
         EXPECT_TRUE(nv.empty());
      }
      char *back = NULL;
      ASSERT_EQ(Snapshot_GetConfig(cfg.c_str(), uid, &back).type, SSTERR_SUCCESS);
      // The zero padding must not show: the returned text is a C string that ends where the
      // configuration did. The caller frees it.
      EXPECT_EQ(std::string(back), text);
      free(back);
      // The next pass builds its VM under the same names, so the directory has to be emptied
      // first.
      ClearDir();
   }
}

// The rows run in order against one snapshot and depend on each other: the refused second row must
// still read back what the first one stored.
TEST_F(StateTest, SetConfigUsesTheReserveAndNoMore)
{
   std::string cfg = MakeVM({ SparseDisk() });
   std::string text = ReadText(cfg);
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   // This is exactly as long as the stored item: the text's length plus SNAPSHOT_CFG_RESERVE, with
   // x where the zeros were.
   std::string full = text + std::string(SNAPSHOT_CFG_RESERVE, 'x');
   struct {
      std::string text;
      int type;
      std::string stored;
   } cases[] = {
      { full, SSTERR_SUCCESS, full },          // the reserve used up: no zero left
      { full + "y", SSTERR_DUMPER, full },     // one byte over keeps the old text
      { "short = \"1\"\n", SSTERR_SUCCESS, "short = \"1\"\n" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Snapshot_SetConfig(cfg.c_str(), 1, c.text.c_str()).type, c.type);
      char *back = NULL;
      ASSERT_EQ(Snapshot_GetConfig(cfg.c_str(), 1, &back).type, SSTERR_SUCCESS);
      // After the first row the item holds no zero byte, so the reading side has to end the string
      // itself. After the third, any leftover of the much longer first text would show up behind
      // the short one.
      EXPECT_EQ(std::string(back), c.stored);
      free(back);
   }
   // An uid that no snapshot has and the uid 0 are told apart: the first is not found, the second
   // is an invalid argument.
   EXPECT_EQ(Snapshot_SetConfig(cfg.c_str(), 7, "x").type, SSTERR_NOTFOUND);
   EXPECT_EQ(Snapshot_SetConfig(cfg.c_str(), 0, "x").type, SSTERR_INVAL);
}

TEST_F(StateTest, ScreenshotsWithoutImageGiveSuccessAndNoData)
{
   std::string cfg = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   EXPECT_EQ(Screenshot(1), "<none>");   // powered off: no screen
   EXPECT_EQ(Screenshot(9), "<error 7>");
   // Both outputs start out non-zero, so the checks below prove that the call clears them when the
   // VM has no suspended state.
   void *data = (void *)1;
   uint64_t size = 1;
   EXPECT_EQ(Snapshot_GetSuspendedScreenshot(cfg.c_str(), &data, &size).type, SSTERR_SUCCESS);
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);

   Suspend("suspended-screen");
   ASSERT_EQ(Snapshot_GetSuspendedScreenshot(cfg.c_str(), &data, &size).type, SSTERR_SUCCESS);
   // The string is built from the returned size, as image data need not end in a zero byte.
   EXPECT_EQ(std::string((char *)data, size), "suspended-screen");
   free(data);
}

// A running take has two halves. Snapshot_BeginTake picks the state file's path, the caller writes
// the checkpoint there, and Snapshot_EndTake with TRUE records the snapshot and gives its uid.
TEST_F(StateTest, VMProcessTakesARunningSnapshot)
{
   std::string cfg = MakeVM({ SparseDisk() });
   std::string text = ReadText(cfg);
   char *statePath = NULL;
   SnapshotTakeHandle *h = NULL;
   EXPECT_EQ(Snapshot_BeginTake(cfg.c_str(), "run", NULL, SNAPSHOT_POWEREDON, &statePath, &h)
                .type,
             SSTERR_INVAL);   // only in VM-process mode
   // The refused call must not leave a snapshot record behind either.
   EXPECT_FALSE(Exists(Rysd()));

   Snapshot_SetVMProcessMode(TRUE);
   ASSERT_EQ(Snapshot_BeginTake(cfg.c_str(), "run", NULL, SNAPSHOT_POWEREDON, &statePath, &h)
                .type,
             SSTERR_SUCCESS);
   EXPECT_EQ(std::string(statePath), Path("vm-Snapshot1.rysn"));
   // This has to come between the two calls: the path is known only after the first, and the file
   // must be there when the second completes the take.
   WriteCheckpoint(statePath, "running-screen", cfg);
   uint32_t uid = 0;
   ASSERT_EQ(Snapshot_EndTake(h, TRUE, &uid).type, SSTERR_SUCCESS);
   free(statePath);
   Snapshot_SetVMProcessMode(FALSE);
   EXPECT_EQ(uid, 1u);
   // SNAPSHOT_POWEREDON is recorded as 1.
   EXPECT_EQ(Value(Rysd(), "snapshot0.type"), "1");

   EXPECT_EQ(Screenshot(uid), "running-screen");
   char *back = NULL;
   ASSERT_EQ(Snapshot_GetConfig(cfg.c_str(), uid, &back).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::string(back), text);
   free(back);
}

TEST_F(StateTest, EncryptedStateFilesUseTheHostKeyFile)
{
   std::string cfg = MakeVM({ SparseDisk() });
   std::string text = ReadText(cfg);
   std::string key = Path("host.key");
   UseStateFileKey(key);
   // No key file exists before this take, which creates it as a side effect.
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   struct stat st;
   ASSERT_EQ(stat(key.c_str(), &st), 0);
   // Only the owner may read or write the key, which is stored as 16 raw bytes.
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   EXPECT_EQ(st.st_size, 16);
   std::string keyBytes = ReadText(key);
   // The first 20 characters of the configuration would be found in an unencrypted state file.
   EXPECT_EQ(ReadText(Path("vm-Snapshot1.rysn")).find(text.substr(0, 20)), std::string::npos);

   SnapshotStateKeyReset();   // a new process: the key comes back from the file
   char *back = NULL;
   ASSERT_EQ(Snapshot_GetConfig(cfg.c_str(), 1, &back).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::string(back), text);
   free(back);
   // Unchanged bytes show that the key was loaded again and not replaced, which would make
   // existing state files unreadable.
   EXPECT_EQ(ReadText(key), keyBytes);

   // A key file others may read is not used.
   chmod(key.c_str(), 0644);
   // Without this reset the key already held in memory would serve, and the file's mode would not
   // be looked at again.
   SnapshotStateKeyReset();
   EXPECT_EQ(Snapshot_GetConfig(cfg.c_str(), 1, &back).type, SSTERR_DUMPER);
   EXPECT_EQ(back, nullptr);
}

// The key file's directory does not exist, so the key cannot be stored. The take has to find this
// out before it creates a state file or a child disk, and it must not create the directory.
TEST_F(StateTest, KeyThatCannotBeMadeFailsBeforeAnythingIsWritten)
{
   std::string cfg = MakeVM({ SparseDisk() });
   UseStateFileKey(Path("missing-dir/host.key"));
   std::string cfgBefore = ReadText(cfg);
   EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_DUMPER);
   EXPECT_FALSE(Exists(Path("vm-Snapshot1.rysn")));
   EXPECT_FALSE(Exists(Path("vm-000001.rydk")));
   EXPECT_FALSE(Exists(Path("missing-dir")));
   EXPECT_EQ(ReadText(cfg), cfgBefore);
   EXPECT_EQ(ReadText(Rysd()), "");
}

}  // namespace
