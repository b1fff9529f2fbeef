// Key files: round trips with and without a password, wrong password,
// missing directory, empty file, and an old world-readable file replaced by
// a new 0600 one.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cryptoFile/cryptoFile.h"
#include "file/tests/fileTestUtil.h"
#include "user/log.h"

// Runs key export and import against real files in the fixture's temporary directory, with a new
// AES-128 key and a log file for each test. The tests compare keys by cipher and raw bytes, and
// compare import errors with what CryptoKey_Import says about the same bytes, which shows that the
// file layer passes the code through unchanged.
class CryptoFileTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "cryptofile");
      ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key_), CRYPTO_ERROR_SUCCESS);
      path_ = Path("recovery.key");
   }
   // Undoes SetUp in reverse: the log is closed before the base class deals with the directory
   // that holds it.
   void TearDown() override
   {
      CryptoKey_Free(key_);
      Log_Exit();
      TempDirTest::TearDown();
   }
   static bool SameKey(CryptoKey *a, CryptoKey *b)
   {
      const uint8_t *da, *db;
      size_t na, nb;
      CryptoKey_GetKeyData(a, &da, &na);
      CryptoKey_GetKeyData(b, &db, &nb);
      // The lengths are compared before memcmp, so it never reads past the shorter key.
      return CryptoKey_GetCipher(a) == CryptoKey_GetCipher(b) && na == nb &&
             memcmp(da, db, na) == 0;
   }
   std::string log_;
   std::string path_;
   CryptoKey *key_ = nullptr;
};

TEST_F(CryptoFileTest, RoundTrips)
{
   // The order matters: the password round comes last and leaves a wrapped file at path_, which
   // the wrong-password checks after the loop rely on.
   for (const char *password : {(const char *)nullptr, "s3cret pass"}) {
      ASSERT_EQ(CryptoFile_ExportKey(key_, password, path_.c_str()), CRYPTO_ERROR_SUCCESS);
      std::string text = ReadFile(path_);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find('\n'), text.size() - 1);   // one line
      CryptoKey *back = nullptr;
      ASSERT_EQ(CryptoFile_ImportKey(path_.c_str(), password, &back), CRYPTO_ERROR_SUCCESS);
      EXPECT_TRUE(SameKey(key_, back));
      CryptoKey_Free(back);
   }
   // The wrapped file needs its password.
   CryptoKey *back = nullptr;
   CryptoError err = CryptoFile_ImportKey(path_.c_str(), "wrong", &back);
   EXPECT_NE(err, CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(back, nullptr);
   std::string text = ReadFile(path_);
   EXPECT_EQ(err, CryptoKey_Import(text.data(), text.size(), "wrong", &back));
   EXPECT_NE(CryptoFile_ImportKey(path_.c_str(), nullptr, &back), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(back, nullptr);
}

TEST_F(CryptoFileTest, FailuresAreReported)
{
   std::string missing = Path("no-such-dir/key.key");
   EXPECT_EQ(CryptoFile_ExportKey(key_, nullptr, missing.c_str()), CRYPTO_ERROR_IO_ERROR);
   // The log is read back from disk, so buffered lines have to be flushed first.
   Log_Flush();
   EXPECT_NE(ReadFile(log_).find(missing + ": open: "), std::string::npos);
   CryptoKey *back = nullptr;
   EXPECT_EQ(CryptoFile_ImportKey(missing.c_str(), nullptr, &back), CRYPTO_ERROR_IO_ERROR);

   // An empty file is handed to the importer, which refuses it.
   WriteFile(path_, "");
   CryptoError err = CryptoFile_ImportKey(path_.c_str(), nullptr, &back);
   EXPECT_NE(err, CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(err, CryptoKey_Import("", 0, nullptr, &back));
   EXPECT_EQ(back, nullptr);
}

TEST_F(CryptoFileTest, ReplacesAWorldReadableFileWithAPrivateOne)
{
   WriteFile(path_, "old contents that are much longer than a key export text ......\n");
   // The mode is set explicitly because the umask may have narrowed it when the file was created.
   ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
   struct stat before;
   ASSERT_EQ(stat(path_.c_str(), &before), 0);
   ASSERT_EQ(CryptoFile_ExportKey(key_, nullptr, path_.c_str()), CRYPTO_ERROR_SUCCESS);
   struct stat after;
   ASSERT_EQ(stat(path_.c_str(), &after), 0);
   EXPECT_EQ(after.st_mode & 07777, 0600u);
   EXPECT_NE(after.st_ino, before.st_ino);   // a new file, not the old one truncated
   CryptoKey *back = nullptr;
   ASSERT_EQ(CryptoFile_ImportKey(path_.c_str(), nullptr, &back), CRYPTO_ERROR_SUCCESS);
   EXPECT_TRUE(SameKey(key_, back));
   CryptoKey_Free(back);
   // Nothing but the key file and the log is left in the directory.
   std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq 2";
   // ls -A also lists dot files, so a temporary left behind by the export would raise the count
   // above 2.
   EXPECT_EQ(system(cmd.c_str()), 0);
}
