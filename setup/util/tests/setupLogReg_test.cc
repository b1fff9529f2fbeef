// The setup log, the registry helpers and the installer-window search.
#include <string.h>

#include <string>

#include "memsys/setupTest.h"

namespace {

const char kTag[] = "utiltest";
const char kKey[] = "SOFTWARE\\Qarsen, Inc.\\Test";

class LogTest : public SetupTest {};

TEST_F(LogTest, LinesCarryTagAndTimeAndEndInCrLfOnDisk)
{
   Util_Log("not open yet");
   Util_BeginLogging(kTag);
   Util_Log("value %d", 5);
   sys.localTimeFails = true;
   Util_Log("no time");
   sys.localTimeFails = false;
   Util_EndLogging();
   EXPECT_EQ(sys.LogText(), "utiltest: 03/04/26 05:06:07 Begin Logging\r\n"
                            "utiltest: 03/04/26 05:06:07 value 5\r\n"
                            "utiltest: no time\r\n"
                            "utiltest: 03/04/26 05:06:07 End Logging\r\n");
}

TEST_F(LogTest, ALineOverTheLimitIsNotWritten)
{
   Util_BeginLogging(kTag);
   // Tag, ": ", an 18-character time and the line feed come to 29.
   std::string fits(2048 - 29, 'f');
   std::string over(2048 - 28, 'o');
   Util_Log("%s", fits.c_str());
   Util_Log("%s", over.c_str());
   Util_EndLogging();
   std::vector<std::string> m = Messages(kTag);
   ASSERT_EQ(m.size(), 3u);
   EXPECT_EQ(m[1], fits);
}

TEST_F(LogTest, NestedLoggingOpensTheFileOnceAndTheLastEndClosesIt)
{
   Util_BeginLogging(kTag);
   Util_BeginLogging(kTag);
   Util_EndLogging();
   Util_Log("still open");
   Util_EndLogging();
   Util_Log("closed");
   Util_EndLogging();   // one too many changes nothing
   EXPECT_EQ(sys.Opens(sys.tempPath + "qsetup.log"), 1);
   EXPECT_EQ(Messages(kTag),
             (std::vector<std::string>{ "Begin Logging", "still open", "End Logging" }));
}

TEST_F(LogTest, APlantedLogIsNotWrittenTo)
{
   const std::string primary = sys.tempPath + "qsetup.log";
   sys.WriteFile(primary, "someone else's\r\n");
   for (int action = 0; action < 2; action++) {
      Util_BeginLogging(kTag);
      Util_Log("action %d", action);
      Util_EndLogging();
   }
   EXPECT_EQ(sys.ReadFile(primary).value_or(""), "someone else's\r\n");

   /* Each action has a file of its own beside it, saying why. */
   std::vector<std::string> own;
   for (const std::string &name : sys.Children(sys.tempPath)) {
      if (name.rfind("qsu", 0) == 0) {
         own.push_back(sys.ReadFile(sys.tempPath + name).value_or(""));
      }
   }
   ASSERT_EQ(own.size(), 2u);
   for (const std::string &text : own) {
      EXPECT_EQ(text.rfind("utiltest: 03/04/26 05:06:07 Unable to log to intended file " + primary +
                           ", error 80\r\n", 0), 0u) << text;
      EXPECT_NE(text.find("Begin Logging"), std::string::npos);
   }
}

TEST_F(LogTest, TheLogThisProcessMadeIsAppendedTo)
{
   for (int action = 0; action < 2; action++) {
      Util_BeginLogging(kTag);
      Util_EndLogging();
   }
   EXPECT_EQ(Messages(kTag), (std::vector<std::string>{ "Begin Logging", "End Logging",
                                                        "Begin Logging", "End Logging" }));
}

TEST_F(LogTest, WithoutItsTemporaryDirectoryThereIsNoLog)
{
   sys.tempPath = "C:\\Gone\\";
   sys.MakeDirs(sys.currentDir);
   Util_BeginLogging(kTag);
   Util_Log("nowhere");
   Util_EndLogging();
   EXPECT_TRUE(sys.Children(sys.currentDir).empty()) << "no name relative to the current directory";
   EXPECT_FALSE(sys.Exists("C:\\Gone"));
}

class RegistryTest : public LoggingTest {};

TEST_F(RegistryTest, ValuesAreWrittenReadAndDeleted)
{
   DWORD three = 3;
   ASSERT_TRUE(Util_SetRegValue(HKLM, kKey, "Flags", REG_DWORD, &three, 4));
   DWORD back = 0;
   EXPECT_TRUE(Util_GetRegValue(HKLM, kKey, "Flags", &back, sizeof back));
   EXPECT_EQ(back, 3u);
   EXPECT_FALSE(Util_GetRegValue(HKLM, kKey, "Missing", &back, sizeof back));
   EXPECT_TRUE(Logged(kTag, "Cannot query key value HKEY_LOCAL_MACHINE\\" + std::string(kKey) +
                               "\\Missing: 2"));
   EXPECT_FALSE(Util_GetRegValue(HKLM, "SOFTWARE\\Nowhere", "Flags", &back, sizeof back));

   EXPECT_TRUE(DeleteValue(HKLM, kKey, "Flags"));
   EXPECT_FALSE(sys.Value(HKLM, kKey, "Flags"));
   EXPECT_FALSE(DeleteValue(HKLM, kKey, "Flags"));
   EXPECT_TRUE(Logged(kTag, "Failed to delete value " + std::string(kKey) + "\\Flags: 2"));
   EXPECT_FALSE(DeleteValue(HKLM, "", "Flags"));
   EXPECT_FALSE(DeleteValue(HKLM, kKey, nullptr));
   EXPECT_TRUE(Logged(kTag, "Invalid keyName in DeleteValue"));
   EXPECT_TRUE(Logged(kTag, "Invalid keyValue in DeleteValue"));

   EXPECT_FALSE(Util_CreateKey(HKLM, ""));
   EXPECT_TRUE(Logged(kTag, "Invalid keyName in Util_CreateKey"));
   EXPECT_TRUE(Util_CreateKey(HKLM, "SOFTWARE\\A\\B"));
   EXPECT_TRUE(Util_IsKeyEmpty(HKLM, "SOFTWARE\\A\\B"));
   EXPECT_FALSE(Util_IsKeyEmpty(HKLM, "SOFTWARE\\A"));
}

TEST_F(RegistryTest, RefusedWritesAreLogged)
{
   sys.MakeKey(HKLM, kKey);
   sys.DenyWrite(HKLM, kKey);
   DWORD one = 1;
   EXPECT_FALSE(Util_SetRegValue(HKLM, kKey, "V", REG_DWORD, &one, 4));
   EXPECT_TRUE(Logged(kTag, "Failed to set value: HKEY_LOCAL_MACHINE\\" + std::string(kKey) +
                               "\\V: 5"));
   EXPECT_FALSE(Util_SetRegValue(HKLM, (std::string(kKey) + "\\Sub").c_str(), "V", REG_DWORD,
                                 &one, 4));
   EXPECT_TRUE(Logged(kTag, "Failed to create key SOFTWARE\\Qarsen, Inc.\\Test\\Sub: 5"));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTree)
{
   sys.SetDword(HKLM, std::string(kKey) + "\\A\\A1", "x", 1);
   sys.SetString(HKLM, std::string(kKey) + "\\A", "y", "z");
   sys.MakeKey(HKLM, std::string(kKey) + "\\B\\B1\\B2");
   sys.SetDword(HKLM, kKey, "top", 2);
   EXPECT_TRUE(DeleteKey(HKLM, kKey));
   EXPECT_FALSE(sys.KeyExists(HKLM, kKey));
   EXPECT_TRUE(sys.KeyExists(HKLM, "SOFTWARE\\Qarsen, Inc."));
   EXPECT_TRUE(Logged(kTag, "Warning: Deleting a key that isn't empty: "
                            "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Qarsen, Inc.\\Test\""));
}

TEST_F(RegistryTest, DeleteKeyOfAMissingKeyWarnsAndSucceeds)
{
   EXPECT_TRUE(DeleteKey(HKLM, kKey));
   EXPECT_TRUE(Logged(kTag, "Failed to open key " + std::string(kKey)));
   EXPECT_TRUE(Logged(kTag, "Warning: Deleting a key that isn't empty: "
                            "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Qarsen, Inc.\\Test\""));
   EXPECT_FALSE(DeleteKey(HKLM, ""));
   EXPECT_TRUE(Logged(kTag, "Invalid keyName in DeleteKey"));
}

TEST_F(RegistryTest, DeleteKeyGoesOnPastASubKeyThatCannotBeDeleted)
{
   std::string stuck = std::string(kKey) + "\\B";
   sys.MakeKey(HKLM, std::string(kKey) + "\\A");
   sys.MakeKey(HKLM, stuck + "\\Inner");
   sys.MakeKey(HKLM, std::string(kKey) + "\\C");
   sys.DenyDelete(HKLM, stuck);
   EXPECT_FALSE(DeleteKey(HKLM, kKey));
   EXPECT_FALSE(sys.KeyExists(HKLM, std::string(kKey) + "\\A"));
   EXPECT_FALSE(sys.KeyExists(HKLM, stuck + "\\Inner"));
   EXPECT_TRUE(sys.KeyExists(HKLM, stuck));
   EXPECT_FALSE(sys.KeyExists(HKLM, std::string(kKey) + "\\C"));   // its sibling goes all the same
   EXPECT_TRUE(sys.KeyExists(HKLM, kKey));
   EXPECT_TRUE(Logged(kTag, "Failed to delete key B: 5"));
   EXPECT_TRUE(Logged(kTag, "Failed to delete sub-key B of " + std::string(kKey)));
}

TEST_F(RegistryTest, DeleteKeyReportsASubKeyItCannotOpenAndGoesOn)
{
   const std::string k = kKey;
   sys.MakeKey(HKLM, k + "\\A\\A1");
   sys.MakeKey(HKLM, k + "\\B\\Locked\\Deep");
   sys.MakeKey(HKLM, k + "\\B\\Open");
   sys.MakeKey(HKLM, k + "\\C");
   sys.DenyOpen(HKLM, k + "\\B\\Locked");
   EXPECT_FALSE(DeleteKey(HKLM, kKey));
   EXPECT_TRUE(sys.KeyExists(HKLM, k + "\\B\\Locked\\Deep"));
   for (const char *gone : { "\\A", "\\B\\Open", "\\C" }) {
      EXPECT_FALSE(sys.KeyExists(HKLM, k + gone)) << gone;
   }
   EXPECT_TRUE(Logged(kTag, "Failed to open key Locked: 5"));
   EXPECT_TRUE(Logged(kTag, "Failed to delete sub-key Locked of B"));
   EXPECT_TRUE(Logged(kTag, "Failed to delete sub-key B of " + k));
   size_t opens = 0;
   for (const std::string &m : Messages(kTag)) {
      opens += m == "Failed to open key Locked: 5";
   }
   EXPECT_EQ(opens, 1u) << "tried once, not for ever";
}

TEST_F(RegistryTest, NamesOfRootsAndThePrivateKey)
{
   EXPECT_STREQ(Util_GetHKeyName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
   EXPECT_STREQ(Util_GetHKeyName(HKEY_CURRENT_USER), "HKEY_CURRENT_USER");
   EXPECT_STREQ(Util_GetHKeyName(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE");
   EXPECT_STREQ(Util_GetHKeyName(HKEY_USERS), "HKEY_USERS");
   EXPECT_STREQ(Util_GetHKeyName(HKEY_CURRENT_CONFIG), "HKEY_CURRENT_CONFIG");
   EXPECT_STREQ(Util_GetHKeyName(SETUP_ROOT(0x80000004u)), "");
   EXPECT_STREQ(Util_PrivateKeyPath("UninstallFolders"),
                "SOFTWARE\\Qarsen, Inc.\\Qarsen Host\\Private\\UninstallFolders");
   EXPECT_EQ(strlen(Util_PrivateKeyPath(std::string(400, 'n').c_str())), 259u);
}

class WindowTest : public SetupTest {};

TEST_F(WindowTest, TheInstallerWindowIsSoughtInItsOrder)
{
   const struct {
      std::vector<MemSys::Window> windows;
      const char *saved;   // the "Wnd" value, or none
      int expect;          // index + 1 of the window found, 0 for none
      const char *logged;
   } cases[] = {
      { { { "MsiDialogCloseClass", "Qarsen Host", false }, { "MsiDialogCloseClass", "Saved", false } },
        "Saved", 2, nullptr },
      { { { "Other", "Qarsen Host", false }, { "MsiDialogCloseClass", "Qarsen Host", false } },
        nullptr, 2, nullptr },
      { { { "MsiDialogCloseClass", "Else", false }, { "Other", "Qarsen Host", false } }, "Gone", 2,
        nullptr },
      { { { "Other", "Else", false }, { "MsiDialogCloseClass", "Setup Wizard", false } }, nullptr,
        2, "Attaching to window with title \"Setup Wizard\"" },
      { { { "MsiDialogCloseClass", "", true } }, nullptr, 1, "Failed to get window text: 5" },
      { { { "Other", "Else", false } }, nullptr, 0, "Failed to find installer window" },
   };
   Util_BeginLogging(kTag);
   for (const auto &c : cases) {
      sys.windows = c.windows;
      if (c.saved != nullptr) {
         sys.SetString(HKLM, UTIL_COMPANY_KEY, "Wnd", c.saved);
      }
      EXPECT_EQ((uintptr_t)Util_FindInstallerWindow(), (uintptr_t)(0x100 * c.expect));
      if (c.logged != nullptr) {
         EXPECT_TRUE(Logged(kTag, c.logged)) << c.logged;
      }
      DeleteValue(HKLM, UTIL_COMPANY_KEY, "Wnd");
   }
   Util_EndLogging();
}

}  // namespace
