// The in-memory system reads names as the real one does where the actions depend on it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memsys/memSys.h"
#include "util/setupUtil.h"

const SetupAidInfo gSetupAidInfo = { "Qarsen Host", { nullptr, 0 } };

namespace {

const HKEY HKLM = HKEY_LOCAL_MACHINE;

class MemSysTest : public ::testing::Test {
protected:
   MemSys sys;

   std::vector<std::string> SubKeys(const std::string &key)
   {
      std::vector<std::string> names;
      HKEY h = nullptr;
      EXPECT_EQ(sys.RegOpenKeyEx(HKLM, key.c_str(), KEY_READ, &h), ERROR_SUCCESS) << key;
      char name[256];
      DWORD len = sizeof name;
      for (DWORD i = 0; sys.RegEnumKeyEx(h, i, name, &len) == ERROR_SUCCESS; i++) {
         names.push_back(name);
         len = sizeof name;
      }
      sys.RegCloseKey(h);
      return names;
   }
};

/* Only "\" separates the names of a key; "/" is a character of a name. */
TEST_F(MemSysTest, ASlashIsPartOfAKeyName)
{
   sys.MakeKey(HKLM, "SOFTWARE\\Q\\/");
   HKEY h = nullptr;
   ASSERT_EQ(sys.RegCreateKeyEx(HKLM, "SOFTWARE\\Q\\a/b", KEY_WRITE, &h), ERROR_SUCCESS);
   sys.RegCloseKey(h);
   EXPECT_EQ(SubKeys("SOFTWARE\\Q"), (std::vector<std::string>{ "/", "a/b" }));
   EXPECT_FALSE(sys.KeyExists(HKLM, "SOFTWARE\\Q\\a"));
   EXPECT_FALSE(sys.KeyExists(HKLM, "SOFTWARE/Q"));
   // A key holding "/" is not empty: it cannot be deleted before it.
   EXPECT_EQ(sys.RegDeleteKey(HKLM, "SOFTWARE\\Q"), ERROR_ACCESS_DENIED);
   EXPECT_EQ(sys.RegDeleteKey(HKLM, "SOFTWARE\\Q\\/"), ERROR_SUCCESS);
   EXPECT_EQ(SubKeys("SOFTWARE\\Q"), (std::vector<std::string>{ "a/b" }));
}

/* A "." in a file path is the folder it stands in, never a folder of its own. */
TEST_F(MemSysTest, ADotNamesTheFolderItIsIn)
{
   sys.MakeDirs("C:\\A\\.\\B");
   sys.WriteFile("C:\\A\\.\\x.com", "MZ");
   sys.currentDir = "C:\\A";
   sys.WriteFile(".\\B\\.\\y.txt", "y");
   EXPECT_EQ(sys.Children("C:\\A"), (std::vector<std::string>{ "B", "x.com" }));
   EXPECT_EQ(sys.Children("C:\\A\\B"), (std::vector<std::string>{ "y.txt" }));
   EXPECT_EQ(sys.ReadFile("C:/a/./X.COM"), "MZ");
   EXPECT_EQ(sys.GetFileAttributes("C:\\A\\."), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
   EXPECT_TRUE(sys.MoveFileEx(".\\x.com", "C:\\A\\B\\.\\z.com", 0));
   EXPECT_EQ(sys.Children("C:\\A\\B"), (std::vector<std::string>{ "y.txt", "z.com" }));
   EXPECT_TRUE(sys.DeleteFile("C:\\A\\.\\B\\z.com"));
   EXPECT_FALSE(sys.Exists("C:\\A\\B\\z.com"));
}

/* A share's path names no folder of a drive, even a share named like one. */
TEST_F(MemSysTest, ASharePathIsNoDrivePath)
{
   sys.WriteFile("C:\\A\\x.com", "MZ");
   for (const char *path : { "\\\\C:\\A\\x.com", "\\\\C:\\A", "\\\\c:" }) {
      EXPECT_EQ(sys.GetFileAttributes(path), INVALID_FILE_ATTRIBUTES) << path;
   }
   SetupFindData found;
   EXPECT_EQ(sys.FindFirstFile("\\\\C:\\A\\*", &found), INVALID_HANDLE_VALUE);
   EXPECT_FALSE(sys.DeleteFile("\\\\C:\\A\\x.com"));
   EXPECT_TRUE(sys.Exists("C:\\A\\x.com"));
}

}  // namespace
