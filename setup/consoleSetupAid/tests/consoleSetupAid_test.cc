// The console package's actions against the in-memory system.
#include <string>
#include <tuple>

#include "../../../tests/peers/seedMutation.h"
#include "consoleFuzzBody.h"
#include "memsys/setupTest.h"

extern "C" {
UINT VMRemoveLegacyInstall(MSIHANDLE);
UINT VMAskUninstallOldConsole(MSIHANDLE);
UINT VMRegServer(MSIHANDLE);
UINT VMUnregServer(MSIHANDLE);
}

namespace {

const char kTag[] = "consoleaid";
const std::string kArp =
   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qarsen Remote Console";
const std::string kProduct = "SOFTWARE\\Qarsen, Inc.\\Qarsen Host Console";
const std::string kOldDir = "C:\\Program Files\\Qarsen\\Remote Console";
const HWND kInstaller = (HWND)(uintptr_t)0x200;

// Tests on this fixture prepare files, keys and properties in sys, call an action and then check
// the box, the log, the files and the registry. An answer has to be queued before the call,
// because the box is answered inside it.
class ConsoleTest : public SetupTest {
protected:
   void SetUp() override
   {
      SetupTest::SetUp();
      // One title is the beginning of the other, so a search that took a partial match could
      // settle on the wrong window, and ExpectQuestion would see another owner.
      sys.windows.push_back({ "MsiDialogCloseClass", "Qarsen Host", false });
      sys.windows.push_back({ "MsiDialogCloseClass", "Qarsen Host Console", false });
   }
   bool Has(const std::string &message) const { return Logged(kTag, message); }
   // Demands exactly one box. The size is asserted first because boxes[0] is read after it; a
   // failed ASSERT leaves only this helper, so the calling test goes on. The last check catches a
   // box that had no answer queued.
   void ExpectQuestion(const std::string &text) const
   {
      ASSERT_EQ(sys.boxes.size(), 1u);
      EXPECT_EQ(sys.boxes[0].text, text);
      EXPECT_EQ(sys.boxes[0].caption, "Qarsen Host Console Installation");
      EXPECT_EQ(sys.boxes[0].type, MB_ICONQUESTION | MB_YESNO);
      EXPECT_EQ(sys.boxes[0].owner, kInstaller);
      EXPECT_EQ(sys.unansweredBoxes, 0);
   }
   // Puts the files under kOldDir whatever installPath says, so a test can point the registry
   // elsewhere and see whether this folder stays. With null the product key gets a Version value
   // instead: it exists but has no InstallPath.
   void MakeLegacy(const char *installPath)
   {
      sys.SetString(HKLM, kArp, "DisplayName", "Qarsen Remote Console");
      // A subkey makes kArp more than a leaf, so removing it has to deal with what lies below.
      // RemoveLegacyInstallReportsKeysItCannotRemove blocks just this one.
      sys.MakeKey(HKLM, kArp + "\\Extra");
      if (installPath != nullptr) {
         sys.SetString(HKLM, kProduct, "InstallPath", installPath);
      } else {
         sys.SetString(HKLM, kProduct, "Version", "2.0");
      }
      sys.WriteFile(kOldDir + "\\console.exe", "MZ");
      sys.WriteFile(kOldDir + "\\help\\index.htm", "<p>");
   }
};

const char kLegacyQuestion[] = "A previous version of Qarsen Remote Console is installed on this "
                               "machine.  Would you like to remove the old version?";

TEST_F(ConsoleTest, RemoveLegacyInstallAnsweredYesRemovesTheDirectoryAndTheKeys)
{
   // Stored with a trailing separator, which the "Deleting directory" line below repeats as it
   // stands, followed by a space.
   MakeLegacy((kOldDir + "\\").c_str());
   sys.answers.push_back(IDYES);
   EXPECT_EQ(VMRemoveLegacyInstall(kInstall), 0u);
   ExpectQuestion(kLegacyQuestion);
   EXPECT_FALSE(sys.Exists(kOldDir));
   EXPECT_TRUE(sys.Exists("C:\\Program Files\\Qarsen"));
   EXPECT_FALSE(sys.KeyExists(HKLM, kArp));
   EXPECT_FALSE(sys.KeyExists(HKLM, kProduct));
   EXPECT_TRUE(Has("User chose to remove old installation"));
   EXPECT_TRUE(Has("Deleting directory " + kOldDir + "\\ "));
   EXPECT_TRUE(Has("Removing legacy uninstall key from HKLM\\" + kArp));
   EXPECT_TRUE(Has("Removing legacy product key from HKLM\\" + kProduct));
   EXPECT_EQ(Messages(kTag).back(), "End Logging");
}

// Saying no spares only the files: both registry keys go and the action still returns 0.
TEST_F(ConsoleTest, RemoveLegacyInstallAnsweredNoStillRemovesTheKeys)
{
   MakeLegacy(kOldDir.c_str());
   sys.answers.push_back(IDNO);
   EXPECT_EQ(VMRemoveLegacyInstall(kInstall), 0u);
   ExpectQuestion(kLegacyQuestion);
   EXPECT_TRUE(sys.Exists(kOldDir + "\\help\\index.htm"));
   EXPECT_FALSE(sys.KeyExists(HKLM, kArp));
   EXPECT_FALSE(sys.KeyExists(HKLM, kProduct));
   EXPECT_TRUE(Has("User chose not to remove old installation"));
}

TEST_F(ConsoleTest, RemoveLegacyInstallDeletesNothingOnDiskWithoutASafeInstallPath)
{
   const struct {
      const char *installPath;   // none: the product key has no InstallPath
      const char *refusal;
   } cases[] = {
      { nullptr, nullptr },
      { "C:\\", "Refusing to remove \"C:\\\": a drive or share root" },
      { "C:\\Windows\\", "Refusing to remove \"C:\\Windows\\\": a directory of the system" },
      { "Remote Console", "Refusing to remove \"Remote Console\": not an absolute path" },
   };
   for (const auto &c : cases) {
      MakeLegacy(c.installPath);
      // Its folder has the same name as the relative path of the last case, so resolving that path
      // against C:\Work would show as the loss of keep.txt.
      sys.WriteFile("C:\\Work\\Remote Console\\keep.txt", "k");
      sys.answers.push_back(IDYES);
      // ExpectQuestion wants a single box, so those of earlier passes are dropped. The keys need
      // no such reset: each pass checks that they are gone, and MakeLegacy writes them anew.
      sys.boxes.clear();
      EXPECT_EQ(VMRemoveLegacyInstall(kInstall), 0u);
      ExpectQuestion(kLegacyQuestion);
      EXPECT_TRUE(sys.Exists(kOldDir + "\\help\\index.htm"));
      EXPECT_TRUE(sys.Exists("C:\\Work\\Remote Console\\keep.txt"));
      EXPECT_TRUE(sys.Exists("C:\\Windows\\system32\\regsvr32.exe"));
      EXPECT_FALSE(sys.KeyExists(HKLM, kArp));
      EXPECT_FALSE(sys.KeyExists(HKLM, kProduct));
      // The case without a path has nothing to name in a log line, and adding a null pointer to a
      // std::string would be undefined.
      if (c.refusal != nullptr) {
         EXPECT_TRUE(Has(c.refusal)) << c.refusal;
         EXPECT_TRUE(Has(std::string("Failed to delete ") + c.installPath));
      }
   }
}

// A folder qualifies by what it holds: console.exe has to be there, and no other program at any
// depth.
TEST_F(ConsoleTest, RemoveLegacyInstallTakesOnlyAFolderOfTheOldConsole)
{
   const std::string files = "C:\\Program Files";
   sys.WriteFile(files + "\\console.exe", "MZ");   // even its program does not make it the old console's
   sys.WriteFile(files + "\\other\\other.exe", "MZ");
   sys.WriteFile(files + "\\Qarsen\\Remote Console\\console.exe", "MZ");
   sys.WriteFile("C:\\Data\\notes.txt", "n");
   sys.WriteFile("C:\\Tools\\console.exe", "MZ");
   // Upper case, a .COM instead of an .exe, and one folder down: the search has to ignore case,
   // know both extensions and descend.
   sys.WriteFile("C:\\Tools\\bin\\RUN.COM", "MZ");
   // Named by its extension alone, a program all the same.
   sys.WriteFile("C:\\Bare\\console.exe", "MZ");
   sys.WriteFile("C:\\Bare\\sub\\.exe", "MZ");
   sys.WriteFile("C:\\Dot\\console.exe", "MZ");
   sys.WriteFile("C:\\Dot\\.COM", "MZ");
   const struct {
      std::string installPath, refusal, kept;
   } cases[] = {
      { files + "\\", "it holds another program, " + files + "\\other\\other.exe",
        files + "\\other\\other.exe" },
      { "C:\\Data", "it does not hold console.exe", "C:\\Data\\notes.txt" },
      { "C:\\Tools\\", "it holds another program, C:\\Tools\\bin\\RUN.COM", "C:\\Tools\\console.exe" },
      { "C:\\Bare", "it holds another program, C:\\Bare\\sub\\.exe", "C:\\Bare\\sub\\.exe" },
      { "C:\\Dot", "it holds another program, C:\\Dot\\.COM", "C:\\Dot\\console.exe" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.installPath);
      MakeLegacy(c.installPath.c_str());
      sys.answers.push_back(IDYES);
      EXPECT_EQ(VMRemoveLegacyInstall(kInstall), 0u);
      EXPECT_TRUE(sys.Exists(c.kept));
      EXPECT_TRUE(Has("Refusing to remove \"" + c.installPath + "\": " + c.refusal));
      EXPECT_TRUE(Has("Failed to delete " + c.installPath));
      EXPECT_FALSE(sys.KeyExists(HKLM, kProduct)) << "the keys go all the same";
   }
}

TEST_F(ConsoleTest, RemoveLegacyInstallReportsKeysItCannotRemove)
{
   MakeLegacy(nullptr);
   // Blocking the child is enough to keep its parent: kArp stays and the failure is logged, yet
   // the product key still goes and the result is still 0.
   sys.DenyDelete(HKLM, kArp + "\\Extra");
   sys.answers.push_back(IDNO);
   EXPECT_EQ(VMRemoveLegacyInstall(kInstall), 0u);
   EXPECT_TRUE(sys.KeyExists(HKLM, kArp));
   EXPECT_FALSE(sys.KeyExists(HKLM, kProduct));
   EXPECT_TRUE(Has("Failed to remove ARP key: " + kArp));
}

// The parameters are the value of CONSOLE_OLDNAME_INSTALLED, null for a property that is not set,
// and the button pressed.
class AskTest : public ConsoleTest,
                public ::testing::WithParamInterface<std::tuple<const char *, int>> {};

TEST_P(AskTest, SetsThePropertyOfTheOldNameBeforeAsking)
{
   const char *installed = std::get<0>(GetParam());
   int answer = std::get<1>(GetParam());
   if (installed != nullptr) {
      sys.properties["CONSOLE_OLDNAME_INSTALLED"] = installed;
   }
   // The property counts as a number: unset and "0" give false, "1" gives true, and so does "3x",
   // as atoi reads the leading 3. The null test comes first because atoi must not be given a null
   // pointer.
   bool oldName = installed != nullptr && atoi(installed) != 0;
   sys.answers.push_back(answer);
   EXPECT_EQ(VMAskUninstallOldConsole(kInstall), answer == IDYES ? 0u : 1602u);
   std::string name = oldName ? "Qarsen Console" : "Qarsen Remote Console";
   ExpectQuestion("A previous version of " + name + " is installed on this machine.  The old "
                  "version must be uninstalled before installing this version of Qarsen Host "
                  "Console.  Would you like setup to automatically remove the old version for "
                  "you?\n\nClick the No button if you want to exit this installation.");
   const char *property = oldName ? "UNINSTALL_CONSOLE30" : "UNINSTALL_CONSOLE20";
   ASSERT_EQ(sys.propertySets.size(), 1u);
   EXPECT_EQ(sys.propertySets[0], std::make_pair(std::string(property), std::string("1")));
   // The property was already set when the box came up, so it is set after a No as well; the
   // result of 1602, the installer's user exit, is what tells the two answers apart.
   EXPECT_EQ(sys.boxes[0].propertiesSetBefore, 1u);
   EXPECT_TRUE(Has(answer == IDYES ? "User chose to automatically uninstall existing console"
                                   : "User chose not to uninstall existing console.  "
                                     "Cancelling..."));
}

INSTANTIATE_TEST_SUITE_P(EachOldName, AskTest,
                         ::testing::Combine(::testing::Values(nullptr, "0", "1", "3x"),
                                            ::testing::Values(IDYES, IDNO)));

TEST_F(ConsoleTest, RegServerAndUnregServerRunTheRegistrationAndAlwaysSucceed)
{
   const std::string file = "C:\\Program Files\\Qarsen\\Console\\vmappsdk.dll";
   sys.WriteFile(file, "MZ");
   // regsvr32 ends with code 5 in both runs below, and the actions must return 0 all the same.
   sys.exitCodes[MemSys::Fold(sys.systemDir + "\\regsvr32.exe")] = 5;
   sys.properties["CustomActionData"] = file;
   EXPECT_EQ(VMRegServer(kInstall), 0u);
   EXPECT_EQ(VMUnregServer(kInstall), 0u);
   ASSERT_EQ(sys.processes.size(), 2u);
   EXPECT_EQ(sys.processes[0].cmdLine,
             "\"C:\\Windows\\system32\\regsvr32.exe\" \"" + file + "\" /s");
   EXPECT_EQ(sys.processes[1].cmdLine,
             "\"C:\\Windows\\system32\\regsvr32.exe\" \"" + file + "\" /u /s");
   EXPECT_TRUE(Has("Registering file: " + file));
   EXPECT_TRUE(Has("Unregistering file: " + file));

   sys.properties["CustomActionData"] = "C:\\Missing\\server.dll";
   EXPECT_EQ(VMRegServer(kInstall), 0u);
   EXPECT_EQ(VMUnregServer(kInstall), 0u);
   EXPECT_TRUE(Has("Can't register non-existent file: C:\\Missing\\server.dll"));
   sys.properties["CustomActionData"] = file;
   sys.createProcessFails = true;
   EXPECT_EQ(VMRegServer(kInstall), 0u);
   // Still the two processes of the first part: the missing file started none, and the failed
   // start adds none.
   EXPECT_EQ(sys.processes.size(), 2u);
}

}  // namespace

/* Seeded mutations of what the actions read, through the fuzz target's body. */
TEST(ConsoleFuzz, AnyInputTakesOnlyTheOldConsole)
{
   // The length is given because the characters include a NUL, at which a plain C string would
   // end.
   peers::Mutator m = { 0xbb67ae8584caa73bULL, 0, std::string("\\/:;@\"\0yn0.exe ", 15) };
   peers::RunSeededMutations(consolefuzz::Seeds(), 80, m, [](const std::string &in) {
      consolefuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}
