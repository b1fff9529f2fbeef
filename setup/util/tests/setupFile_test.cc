// Deleting files, removing trees and listed folders, replacing in a file.
#include <string>

#include "memsys/setupTest.h"

namespace {

const char kTag[] = "utiltest";

class FileTest : public LoggingTest {};

TEST_F(FileTest, DeletingALockedFileRetriesASecondApart)
{
   sys.WriteFile("C:\\Api\\busy.dll", "x");
   sys.Lock("C:\\Api\\busy.dll", true);
   EXPECT_FALSE(Util_DeleteFile("C:\\Api\\busy.dll", 2));
   EXPECT_EQ(sys.sleeps, (std::vector<DWORD>{ 1000, 1000 }));
   int failures = 0;
   for (const std::string &m : Messages(kTag)) {
      failures += m == "Failed to delete C:\\Api\\busy.dll: 32";
   }
   EXPECT_EQ(failures, 3);

   sys.Lock("C:\\Api\\busy.dll", false);
   EXPECT_TRUE(Util_DeleteFile("C:\\Api\\busy.dll", 2));
   EXPECT_TRUE(Has("Deleted file C:\\Api\\busy.dll"));
   EXPECT_EQ(sys.sleeps.size(), 2u);
   EXPECT_FALSE(Util_DeleteFile("C:\\Api\\busy.dll", 2));
   EXPECT_TRUE(Has("Did not find file/directory: \"C:\\Api\\busy.dll\""));
}

TEST_F(FileTest, RemoveDirTreeFollowsItsFlags)
{
   const struct {
      DWORD flags;
      bool gone;
      bool topFileKept;
      bool innerKept;
   } cases[] = {
      { 3, true, false, false },
      { 2, false, false, true },   // files only: the sub-directory stays, so does the top
      { 1, false, true, true },    // no files deleted, so nothing empties
   };
   for (const auto &c : cases) {
      sys.WriteFile("C:\\Tree\\top.txt", "t");
      sys.WriteFile("C:\\Tree\\Sub\\inner.txt", "i");
      EXPECT_EQ(Util_RemoveDirTree("C:\\Tree", c.flags), c.gone) << c.flags;
      EXPECT_EQ(sys.Exists("C:\\Tree"), !c.gone);
      EXPECT_EQ(sys.Exists("C:\\Tree\\top.txt"), c.topFileKept) << c.flags;
      EXPECT_EQ(sys.Exists("C:\\Tree\\Sub\\inner.txt"), c.innerKept) << c.flags;
   }
   EXPECT_TRUE(Has("Failed to remove directory, error 145"));
   EXPECT_FALSE(Util_RemoveDirTree("", 3));
   EXPECT_FALSE(Util_RemoveDirTree("C:\\Nowhere", 3));
   EXPECT_TRUE(Has("Failed to find any child files or directories for C:\\Nowhere, (3)"));
}

TEST_F(FileTest, AJunctionInARemovedTreeKeepsItsTarget)
{
   sys.WriteFile("C:\\Data\\precious.txt", "keep");
   sys.WriteFile("C:\\Tree\\own.txt", "go");
   sys.MakeJunction("C:\\Tree\\Link", "C:\\Data");
   EXPECT_TRUE(Util_RemoveDirTree("C:\\Tree", 3));
   EXPECT_FALSE(sys.Exists("C:\\Tree"));
   EXPECT_EQ(sys.ReadFile("C:\\Data\\precious.txt"), "keep");

   // A junction given as the tree itself goes as a link too.
   sys.MakeJunction("C:\\Other", "C:\\Data");
   EXPECT_TRUE(Util_RemoveDirTree("C:\\Other", 3));
   EXPECT_FALSE(sys.Exists("C:\\Other"));
   EXPECT_EQ(sys.ReadFile("C:\\Data\\precious.txt"), "keep");
}

TEST_F(FileTest, RemoversRefuseRootsSystemDirectoriesAndRelativePaths)
{
   const struct {
      const char *path;
      bool allowed;
   } cases[] = {
      { "C:\\Program Files\\Api", true }, { "c:/program files/api/", true },
      { "\\\\server\\share\\dir", true }, { "C:\\", false },
      { "C:", false },                    { "D:\\\\", false },
      { "C:\\Windows", false },           { "c:\\windows\\System32\\", false },
      { "Api\\perl5", false },            { "\\Api", false },
      { "C:\\Api\\..", false },           { "\\\\server\\share", false },
      { "\\\\?\\C:\\Windows", false },     { "//./C:/Api", false },
      { "", false },
      // A doubled separator names the same directory.
      { "C:\\\\Windows", false },          { "c:\\windows\\\\system32", false },
      { "C:\\\\", false },                 { "\\\\server\\\\share", false },
      { "C:\\\\Program Files\\Api", true },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Util_MayRemoveTree(c.path), c.allowed) << c.path;
   }
   EXPECT_TRUE(Has("Refusing to remove \"C:\\\": a drive or share root"));
   EXPECT_TRUE(Has("Refusing to remove \"C:\\Windows\": a directory of the system"));
   EXPECT_TRUE(Has("Refusing to remove \"Api\\perl5\": not an absolute path"));
}

TEST_F(FileTest, ListedFoldersAreRemovedAsTheirFlagsSayAndTheListGoes)
{
   const std::string list = "SOFTWARE\\Qarsen, Inc.\\Test\\UninstallFolders";
   sys.WriteFile("C:\\Temp\\Api\\a.txt", "a");
   sys.WriteFile("C:\\Keep\\b.txt", "b");
   sys.WriteFile("C:\\Flat\\c.txt", "c");
   sys.MakeDirs("C:\\Flat\\Sub");
   // Entries too long to read go without ending the walk.
   sys.SetDword(HKLM, list, std::string(300, 'n'), 3);
   sys.SetString(HKLM, list, "C:\\Keep\\Long", std::string(300, 'x'));
   sys.SetDword(HKLM, list, "%TMP%\\Api", 3);
   sys.SetString(HKLM, list, "C:\\Keep", "xyz");     // not a number: four bytes fit
   sys.SetDword(HKLM, list, "C:\\", 3);
   sys.SetDword(HKLM, list, "%SystemRoot%", 3);
   sys.SetDword(HKLM, list, "C:\\Flat", 2);
   sys.env[MemSys::Fold("LONG")] = std::string(300, 'l');
   sys.SetDword(HKLM, list, "%LONG%\\x", 3);
   EXPECT_TRUE(Util_RemoveListedFolders(list.c_str()));
   EXPECT_FALSE(sys.Exists("C:\\Temp\\Api"));
   EXPECT_TRUE(sys.Exists("C:\\Keep\\b.txt"));
   EXPECT_TRUE(sys.Exists("C:\\Windows\\system32\\regsvr32.exe"));
   EXPECT_TRUE(sys.Exists("C:\\Flat\\Sub"));
   EXPECT_FALSE(sys.Exists("C:\\Flat\\c.txt"));
   EXPECT_FALSE(sys.KeyExists(HKLM, list));
   EXPECT_TRUE(Has("Error reading remove dir entry: \"C:\\Keep\""));
   EXPECT_TRUE(Has("Skipping remove dir entry 0: it does not fit"));
   EXPECT_TRUE(Has("Skipping remove dir entry 1: it does not fit"));
   EXPECT_TRUE(Has("Refusing to remove \"C:\\\": a drive or share root"));
   EXPECT_TRUE(Has("Refusing to remove \"C:\\Windows\": a directory of the system"));
   EXPECT_TRUE(Has("Failed to remove directory: \"C:\\Flat\""));
   EXPECT_TRUE(Has("ExpandEnvironmentString string %LONG%\\x too long. Length 303"));

   EXPECT_FALSE(Util_RemoveListedFolders(list.c_str()));   // the list is gone
   sys.MakeDirs("C:\\Temp\\Old");
   sys.SetDword(HKLM, Util_PrivateKeyPath("UninstallFolders"), "C:\\Temp\\Old", 3);
   EXPECT_TRUE(Util_RemoveListedFolders(""));
   EXPECT_FALSE(sys.Exists("C:\\Temp\\Old"));
}

// A name of the longest length the list holds is read like any other: its
// folder goes, or the log names it.
TEST_F(FileTest, ListedFoldersOfTheLongestNameAreRemovedOrNamed)
{
   const std::string list = "SOFTWARE\\Qarsen, Inc.\\Test\\UninstallFolders";
   const std::string empty = "C:\\" + std::string(SETUP_MAX_PATH - 3, 'e');
   const std::string full = "C:\\" + std::string(SETUP_MAX_PATH - 3, 'f');
   ASSERT_EQ(empty.size(), (size_t)SETUP_MAX_PATH);
   sys.MakeDirs(empty);
   sys.WriteFile(full + "\\kept.txt", "k");
   sys.SetDword(HKLM, list, empty, 3);
   sys.SetDword(HKLM, list, full, 3);
   EXPECT_TRUE(Util_RemoveListedFolders(list.c_str()));
   EXPECT_FALSE(sys.Exists(empty));
   EXPECT_TRUE(sys.Exists(full + "\\kept.txt"));
   EXPECT_TRUE(Has("Failed to remove directory: \"" + full + "\""));
   EXPECT_FALSE(Has("Skipping remove dir entry 0: it does not fit"));
   EXPECT_FALSE(sys.KeyExists(HKLM, list));
}

class ReplaceTest : public FileTest {};

TEST_F(ReplaceTest, EveryLineHasItsPlaceholdersReplaced)
{
   sys.WriteFile("C:\\Api\\run.bat", "a %d% b %d%\r\nno\rmore %d%\n%d");
   EXPECT_TRUE(Util_ReplaceInFile("C:\\Api\\run.bat", "%d%", "C:\\Api"));
   // Text mode reads "\r\n" as "\n" and writes it back so; a lone "\r" ends a line too.
   EXPECT_EQ(sys.ReadFile("C:\\Api\\run.bat"), "a C:\\Api b C:\\Api\r\nno\rmore C:\\Api\r\n%d");
   EXPECT_EQ(sys.Children("C:\\Api"), (std::vector<std::string>{ "run.bat" }));
   EXPECT_TRUE(Has("Replacing \"%d%\" with \"C:\\Api\" in file \"C:\\Api\\run.bat\""));
}

TEST_F(ReplaceTest, NoMatchLeavesTheFileAndItsAttributeUntouched)
{
   sys.WriteFile("C:\\Api\\run.bat", "plain\n");
   sys.SetReadOnly("C:\\Api\\run.bat", true);
   EXPECT_FALSE(Util_ReplaceInFile("C:\\Api\\run.bat", "%d%", "x"));
   EXPECT_EQ(sys.ReadFile("C:\\Api\\run.bat"), "plain\n");
   EXPECT_TRUE(sys.IsReadOnly("C:\\Api\\run.bat"));
   EXPECT_EQ(sys.Children("C:\\Api"), (std::vector<std::string>{ "run.bat" }));
}

TEST_F(ReplaceTest, AReadOnlyFileIsMadeWritableForTheNewText)
{
   sys.WriteFile("C:\\Api\\run.bat", "%d%");
   sys.SetReadOnly("C:\\Api\\run.bat", true);
   EXPECT_TRUE(Util_ReplaceInFile("C:\\Api\\run.bat", "%d%", "x"));
   EXPECT_EQ(sys.ReadFile("C:\\Api\\run.bat"), "x");
   EXPECT_TRUE(Has("Setting read-only file as writeable"));
}

TEST_F(ReplaceTest, AFailedReplaceLeavesTheOriginalWhole)
{
   const std::string text(5000, 'a');
   const std::string original = text + "%d%\n" + text;
   for (int way = 0; way < 3; way++) {
      sys.WriteFile("C:\\Api\\run.bat", original);
      sys.diskFree = -1;
      if (way == 0) {
         sys.Lock("C:\\Api\\run.bat", true);   // readable, but cannot be replaced
      } else if (way == 1) {
         sys.diskFree = 6000;                  // the new text does not fit
      } else {
         sys.diskFree = 0;                     // not even an empty file
      }
      EXPECT_FALSE(Util_ReplaceInFile("C:\\Api\\run.bat", "%d%", "C:\\Api")) << way;
      sys.diskFree = -1;
      sys.Lock("C:\\Api\\run.bat", false);
      EXPECT_EQ(sys.ReadFile("C:\\Api\\run.bat"), original) << way;
      EXPECT_EQ(sys.Children("C:\\Api"), (std::vector<std::string>{ "run.bat" })) << way;
   }
   EXPECT_TRUE(Has("Failed to replace C:\\Api\\run.bat: 32"));
   EXPECT_TRUE(Has("Failed to write the new text of C:\\Api\\run.bat"));
}

TEST_F(ReplaceTest, MissingFileAndEmptySearch)
{
   EXPECT_FALSE(Util_ReplaceInFile("C:\\Api\\none.bat", "%d%", "x"));
   EXPECT_TRUE(Has("Cannot modify non-existent file: C:\\Api\\none.bat"));
   sys.WriteFile("C:\\Api\\run.bat", "%d%");
   EXPECT_FALSE(Util_ReplaceInFile("C:\\Api\\run.bat", "", "x"));
   EXPECT_EQ(sys.ReadFile("C:\\Api\\run.bat"), "%d%");
   EXPECT_FALSE(sys.Exists("C:\\Temp\\qsrchTemp.txt"));
}

}  // namespace
