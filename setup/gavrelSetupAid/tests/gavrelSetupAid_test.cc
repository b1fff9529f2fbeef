// The scripting API package's actions against the in-memory system.
#include <string>
#include <tuple>

#include "../../../tests/peers/seedMutation.h"
#include "gavrelFuzzBody.h"
#include "memsys/setupTest.h"

extern "C" {
UINT VMWriteRegistry(MSIHANDLE);
UINT VMUnzipGavrelFiles(MSIHANDLE);
UINT VMExportSUPPORTDIR(MSIHANDLE);
UINT VMDeleteGavrelPaths(MSIHANDLE);
UINT VMDeleteRegistry(MSIHANDLE);
}

namespace {

const char kTag[] = "gavrelapi";
const std::string kCompany = "SOFTWARE\\Qarsen, Inc.";
const std::string kApi = kCompany + "\\Qarsen Gavrel Scripting API";
const std::string kFolders = kApi + "\\Private\\UninstallFolders";
const HWND kInstaller = (HWND)(uintptr_t)0x100;

class GavrelTest : public SetupTest {
protected:
   void SetUp() override
   {
      SetupTest::SetUp();
      sys.windows.push_back({ "MsiDialogCloseClass", "Qarsen Host", false });
   }
   bool Has(const std::string &message) const { return Logged(kTag, message); }
   // Every action leaves a log that it opened and closed.
   void ExpectBracketed() const
   {
      // Looks only at the first and the last message, so it also holds after several actions in
      // one test. The emptiness check guards front() and back().
      std::vector<std::string> m = Messages(kTag);
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(m.front(), "Begin Logging");
      EXPECT_EQ(m.back(), "End Logging");
   }
   // text is a string id: 1003 picks the registry message and any other value the unpacking one.
   // The texts are written out here, so a change to the package's string table shows as a failure.
   void ExpectBox(UINT text, UINT type) const
   {
      ASSERT_EQ(sys.boxes.size(), 1u);
      const char *texts[] = {
         "Setup failed to write data to the registry.  Click OK to exit.",
         "Setup failed to extract the Gavrel modules.  Would you like to continue the "
         "installation?",
      };
      EXPECT_EQ(sys.boxes[0].text, texts[text == 1003 ? 0 : 1]);
      EXPECT_EQ(sys.boxes[0].caption, "Qarsen Gavrel Scripting API Installation");
      EXPECT_EQ(sys.boxes[0].type, type);
      EXPECT_EQ(sys.boxes[0].owner, kInstaller);
   }
};

// A backslash is appended only when the path ends in neither kind of slash, so C:\Api/ is stored
// unchanged. The key that lists folders for removal already exists after this action, before the
// unpacking adds its entry.
TEST_F(GavrelTest, WriteRegistryStoresTheDirectoryWithItsSeparator)
{
   const struct {
      const char *data, *stored;
   } cases[] = {
      { "C:\\Program Files\\Api", "C:\\Program Files\\Api\\" },
      { "C:\\Api/", "C:\\Api/" },
      { "C:\\Api\\", "C:\\Api\\" },
   };
   for (const auto &c : cases) {
      sys.properties["CustomActionData"] = c.data;
      EXPECT_EQ(VMWriteRegistry(kInstall), 0u) << c.data;
      // The characters without a terminating NUL.
      EXPECT_EQ(sys.Value(HKLM, kApi, "InstallPath"), std::string(c.stored));
      EXPECT_EQ(sys.ValueType(HKLM, kApi, "InstallPath"), REG_SZ);
      EXPECT_TRUE(sys.KeyExists(HKLM, kFolders));
   }
   EXPECT_TRUE(sys.boxes.empty());
   EXPECT_TRUE(Has("Writing entries to HKEY_LOCAL_MACHINE\\" + kApi));
   EXPECT_TRUE(Has("Appending \"\\\" to installation path."));
   ExpectBracketed();
}

// CustomActionData is not set, so the action returns 1603, Windows Installer's code for a failed
// installation, and leaves no key behind.
TEST_F(GavrelTest, WriteRegistryWithoutDataShowsTheBoxAndWritesNothing)
{
   EXPECT_EQ(VMWriteRegistry(kInstall), 1603u);
   ExpectBox(1003, MB_ICONEXCLAMATION | MB_OK);
   EXPECT_FALSE(sys.KeyExists(HKLM, kCompany));
   EXPECT_TRUE(Has("Cannot read installpath"));
   ExpectBracketed();
}

TEST_F(GavrelTest, WriteRegistryThatCannotWriteShowsTheBox)
{
   // The directory is usable here; the company key that refuses writes is what makes the action
   // fail, with the same box and result as missing data but another log line.
   sys.MakeKey(HKLM, kCompany);
   sys.DenyWrite(HKLM, kCompany);
   sys.properties["CustomActionData"] = "C:\\Api";
   EXPECT_EQ(VMWriteRegistry(kInstall), 1603u);
   ExpectBox(1003, MB_ICONEXCLAMATION | MB_OK);
   EXPECT_TRUE(Has("Cannot add installation path to registry."));
}

// The directory ends in a backslash, to show which uses keep it and which drop it. A third part
// follows the source directory, and the action must pass over it.
class UnzipTest : public GavrelTest {
protected:
   void SetUp() override
   {
      GavrelTest::SetUp();
      sys.properties["CustomActionData"] = "C:\\Api\\;C:\\Setup;ignored";
   }
};

TEST_F(UnzipTest, UnpacksRegistersPerlAndFixesBothScripts)
{
   sys.AddUnpacker("C:\\Setup\\qzunpack.dll", 1);
   EXPECT_EQ(VMUnzipGavrelFiles(kInstall), 0u);
   ASSERT_EQ(sys.loads.size(), 1u);
   EXPECT_EQ(sys.loads[0].path, "C:\\Setup\\qzunpack.dll");
   EXPECT_EQ(sys.loads[0].flags, 0u);
   ASSERT_EQ(sys.unpackCalls.size(), 1u);
   const MemSys::UnpackCall &u = sys.unpackCalls[0];
   EXPECT_EQ(u.owner, kInstaller);
   EXPECT_EQ(u.dest, "C:\\Api\\");
   EXPECT_EQ(u.archive, "C:\\Setup\\perlBase.zip");
   EXPECT_EQ(u.title, "Decompressing components");
   EXPECT_EQ(u.flags, 0);
   EXPECT_EQ(sys.frees, 1);

   // The doubled backslash comes from adding \perl5 to a directory that already ends in one. The
   // path is the name of a registry value, so its exact spelling counts here.
   EXPECT_EQ(sys.ValueNames(HKLM, kFolders), (std::vector<std::string>{ "C:\\Api\\\\perl5" }));
   // Compared as raw bytes, which also fixes the size at four. The 3 is the descend flag and the
   // files flag together.
   DWORD three = 3;
   EXPECT_EQ(sys.Value(HKLM, kFolders, "C:\\Api\\\\perl5"), std::string((char *)&three, 4));
   EXPECT_EQ(sys.ValueType(HKLM, kFolders, "C:\\Api\\\\perl5"), REG_DWORD);
   EXPECT_EQ(sys.ReadFile("C:\\Api\\qarsen-cmd.bat"),
             "set PERL5LIB=C:\\Api\\perl5\r\ncd /d \"C:\\Api\"\r\n");
   // The lines end in \r\n because the replacing writes the file back in text mode.
   EXPECT_EQ(sys.ReadFile("C:\\Api\\qarsen-cmd"), "#!/bin/sh\r\nexport LIBDIR=\"C:\\Api\"\r\n");
   EXPECT_TRUE(sys.boxes.empty());
   EXPECT_TRUE(Has("File unzipped finished successfully"));
   ExpectBracketed();
}

// dll says whether the library lies in the source directory, exported whether it offers
// Uncompress, and result what that function returns. The last two rows fail before Uncompress
// could be called, so their 1, which would mean success, has no effect.
struct UnzipFailure {
   bool dll, exported;
   int result;
   const char *logged;
};
const UnzipFailure kFailures[] = {
   { true, true, -1, "User cancelled the unzip process" },
   { true, true, 0, "Error during the unzip process" },
   { true, true, 7, "Unknown return from unzip: 7" },
   { true, false, 1, "Failed to find address for Uncompress" },
   { false, false, 1, "Failed to load library C:\\Setup\\qzunpack.dll: 126" },
};

class UnzipFailureTest : public UnzipTest,
                         public ::testing::WithParamInterface<std::tuple<UnzipFailure, int>> {};

// Each way to fail is answered both ways: Yes gives 0 and No gives 1602, and in either case
// nothing is replaced or listed for removal.
TEST_P(UnzipFailureTest, AsksWhetherToGoOnAndLeavesTheScripts)
{
   const UnzipFailure &f = std::get<0>(GetParam());
   int answer = std::get<1>(GetParam());
   const std::string script = "cd %installdir%\n";
   // Holds a placeholder that a successful run would replace, so finding the text unchanged shows
   // that the step was skipped.
   sys.WriteFile("C:\\Api\\qarsen-cmd.bat", script);
   if (f.dll) {
      sys.AddUnpacker("C:\\Setup\\qzunpack.dll", f.result, f.exported);
   }
   sys.answers.push_back(answer);
   EXPECT_EQ(VMUnzipGavrelFiles(kInstall), answer == IDYES ? 0u : 1602u);
   ExpectBox(1007, MB_ICONEXCLAMATION | MB_YESNO);
   EXPECT_TRUE(Has(f.logged));
   EXPECT_TRUE(Has(answer == IDYES ? "Unzip failed.  User chose to continue installation."
                                   : "Unzip failed.  User chose to cancel installation."));
   EXPECT_EQ(sys.ReadFile("C:\\Api\\qarsen-cmd.bat"), script);
   EXPECT_FALSE(sys.KeyExists(HKLM, kFolders));
   EXPECT_EQ(sys.frees, f.dll ? 1 : 0);   // a loaded library is released
   ExpectBracketed();
}

INSTANTIATE_TEST_SUITE_P(EachResult, UnzipFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::Values(IDYES, IDNO)));

TEST_F(GavrelTest, ExportSupportDirRegistersItForRemoval)
{
   sys.properties["SUPPORTDIR"] = "C:\\Temp\\{4F2A}";
   EXPECT_EQ(VMExportSUPPORTDIR(kInstall), 0u);
   EXPECT_EQ(sys.ValueType(HKLM, kCompany + "\\SupportFolders", "C:\\Temp\\{4F2A}"), REG_DWORD);
   // From here on the key refuses writes, and the action still has to return 0.
   sys.MakeKey(HKLM, kCompany + "\\SupportFolders");
   sys.DenyWrite(HKLM, kCompany + "\\SupportFolders");
   sys.properties["SUPPORTDIR"] = "C:\\Temp\\{5}";
   EXPECT_EQ(VMExportSUPPORTDIR(kInstall), 0u);
   ExpectBracketed();
}

TEST_F(GavrelTest, DeleteGavrelPathsRemovesTheListedTreesButNoRoot)
{
   sys.WriteFile("C:\\Api\\perl5\\lib\\Mod.pm", "1;");
   sys.WriteFile("C:\\Api\\qarsen-cmd.bat", "x");
   // Spelled with the doubled backslash that VMUnzipGavrelFiles writes, which must still lead to
   // C:\Api\perl5.
   sys.SetDword(HKLM, kFolders, "C:\\Api\\\\perl5", 3);
   // A drive root is refused and logged, yet the other entry is removed and the list itself
   // deleted.
   sys.SetDword(HKLM, kFolders, "C:\\", 3);
   EXPECT_EQ(VMDeleteGavrelPaths(kInstall), 0u);
   EXPECT_FALSE(sys.Exists("C:\\Api\\perl5"));
   EXPECT_TRUE(sys.Exists("C:\\Api\\qarsen-cmd.bat"));
   EXPECT_TRUE(sys.Exists("C:\\Work"));
   EXPECT_FALSE(sys.KeyExists(HKLM, kFolders));
   EXPECT_TRUE(Has("Removing extra directories"));
   EXPECT_TRUE(Has("Refusing to remove \"C:\\\": a drive or share root"));
   ExpectBracketed();
}

TEST_F(GavrelTest, DeleteRegistryRemovesTheCompanyKeyOnlyWhenNothingElseIsBelowIt)
{
   // Emptiness is judged from the API's key upwards. With nothing else there, both keys go; a
   // sibling key keeps only the company's; a Version value keeps the API's key, which in turn
   // keeps the company's.
   const struct {
      const char *other;   // a key beside the API's, or none
      const char *value;   // another value of the API's key, or none
      bool apiKept, companyKept;
   } cases[] = {
      { nullptr, nullptr, false, false },
      { "Qarsen Host Console", nullptr, false, true },
      { nullptr, "Version", true, true },
   };
   for (const auto &c : cases) {
      sys.SetString(HKLM, kApi, "InstallPath", "C:\\Api\\");
      sys.MakeKey(HKLM, kFolders);
      if (c.other != nullptr) {
         sys.MakeKey(HKLM, kCompany + "\\" + c.other);
      }
      if (c.value != nullptr) {
         sys.SetString(HKLM, kApi, c.value, "1");
      }
      EXPECT_EQ(VMDeleteRegistry(kInstall), 0u);
      EXPECT_FALSE(sys.Value(HKLM, kApi, "InstallPath"));
      EXPECT_FALSE(sys.KeyExists(HKLM, kApi + "\\Private"));
      EXPECT_EQ(sys.KeyExists(HKLM, kApi), c.apiKept);
      EXPECT_EQ(sys.KeyExists(HKLM, kCompany), c.companyKept);
      // Without this the sibling key of the second case would still be there in the third, and the
      // company key would stay for that reason instead.
      DeleteKey(HKLM, kCompany.c_str());
   }
   EXPECT_TRUE(Has("Removing registry settings"));
}

// The folders have to be removed before the registry entries, as VMDeleteRegistry deletes the list
// that VMDeleteGavrelPaths reads. VMExportSUPPORTDIR is not run: its SupportFolders key would lie
// beside the API's key and keep the company key from being empty.
TEST_F(GavrelTest, InstallThenRemoveLeavesNoTrace)
{
   sys.AddUnpacker("C:\\Setup\\qzunpack.dll", 1);
   sys.properties["CustomActionData"] = "C:\\Program Files\\Api";
   ASSERT_EQ(VMWriteRegistry(kInstall), 0u);
   sys.properties["CustomActionData"] = "C:\\Program Files\\Api\\;C:\\Setup";
   ASSERT_EQ(VMUnzipGavrelFiles(kInstall), 0u);
   EXPECT_TRUE(sys.Exists("C:\\Program Files\\Api\\perl5"));
   EXPECT_EQ(VMDeleteGavrelPaths(kInstall), 0u);
   EXPECT_EQ(VMDeleteRegistry(kInstall), 0u);
   EXPECT_FALSE(sys.Exists("C:\\Program Files\\Api\\perl5"));
   EXPECT_FALSE(sys.KeyExists(HKLM, kCompany));
}

}  // namespace

/* Seeded mutations of what the actions read, through the fuzz target's body. */
TEST(GavrelFuzz, AnyInputKeepsTheFilesAndKeysSound)
{
   // The length is passed because the characters include a NUL, the byte that separates the fields
   // of an input.
   peers::Mutator m = { 0x6a09e667f3bcc908ULL, 0, std::string("\\/:;%\0DdfWSL.C \r\n", 18) };
   peers::RunSeededMutations(gavrelfuzz::Seeds(), 80, m, [](const std::string &in) {
      gavrelfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}
