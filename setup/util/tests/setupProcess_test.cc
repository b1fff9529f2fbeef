// Installer properties, libraries, process launch and COM registration.
#include <string>

#include "memsys/setupTest.h"

namespace {

class SystemTest : public LoggingTest {};

TEST_F(SystemTest, PropertiesAreReadThroughTheMoreDataAnswer)
{
   std::string longValue(5000, 'v');
   sys.properties["LONG"] = longValue;
   sys.properties["SUPPORTDIR"] = "C:\\Temp\\{1}";
   EXPECT_EQ(Util_GetProperty(kInstall, "LONG").Str(), longValue);
   EXPECT_STREQ(Util_GetProperty(kInstall, "SUPPORTDIR").c_str(), "C:\\Temp\\{1}");
   EXPECT_TRUE(Has("Getting Property SUPPORTDIR = C:\\Temp\\{1}"));
   EXPECT_STREQ(Util_GetProperty(kInstall, "UNDEFINED").c_str(), "");
   EXPECT_TRUE(Has("Getting Property UNDEFINED = "));
   EXPECT_STREQ(Util_GetProperty(kInstall + 1, "SUPPORTDIR").c_str(), "");
   EXPECT_TRUE(Has("MsiGetProperty failed for property SUPPORTDIR"));
}

TEST_F(SystemTest, IntegerPropertiesReadTheirLeadingDigits)
{
   const struct {
      const char *value;
      int n;
   } cases[] = { { "", 0 }, { "0", 0 }, { "1", 1 }, { "42abc", 42 }, { "abc", 0 },
                 { "-3", 0 }, { "99999999999", 0x7FFFFFFF } };
   for (const auto &c : cases) {
      sys.properties["N"] = c.value;
      EXPECT_EQ(Util_GetIntProperty(kInstall, "N"), c.n) << c.value;
   }
   EXPECT_EQ(Util_GetIntProperty(kInstall, "UNDEFINED"), 0);
}

TEST_F(SystemTest, SettingAProperty)
{
   EXPECT_TRUE(Util_SetProperty(kInstall, "UNINSTALL_CONSOLE20", "1"));
   EXPECT_EQ(sys.properties["UNINSTALL_CONSOLE20"], "1");
   EXPECT_TRUE(Has("Setting property UNINSTALL_CONSOLE20 = 1"));
   EXPECT_FALSE(Util_SetProperty(kInstall + 1, "X", "1"));
   EXPECT_TRUE(Has("Failed to set property: 6"));
}

TEST_F(SystemTest, LibrariesAreLoadedAndFreed)
{
   sys.AddUnpacker("C:\\Setup\\qzunpack.dll", 1);
   HMODULE m = Util_LoadLibrary("C:\\Setup\\qzunpack.dll", TRUE);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(sys.loads.back().flags, (DWORD)LOAD_WITH_ALTERED_SEARCH_PATH);
   EXPECT_TRUE(Util_FreeLibrary(m));
   EXPECT_FALSE(Util_FreeLibrary(m));
   EXPECT_TRUE(Has("Failed to free module: 6"));
   EXPECT_FALSE(Util_FreeLibrary(nullptr));
   EXPECT_TRUE(Has("Cannot free NULL library"));
   EXPECT_EQ(Util_LoadLibrary("C:\\Setup\\none.dll", FALSE), nullptr);
   EXPECT_TRUE(Has("Failed to load library C:\\Setup\\none.dll: 126"));
}

TEST_F(SystemTest, AProgramPathWithABlankStartsThatProgram)
{
   sys.WriteFile("C:\\Program.exe", "MZ");   // what an unquoted head would start
   sys.WriteFile("C:\\Program Files\\Tool\\run.exe", "MZ");
   sys.exitCodes[MemSys::Fold("C:\\Program Files\\Tool\\run.exe")] = 4;
   DWORD code = 0;
   ASSERT_TRUE(Util_LaunchProcess("C:\\Program Files\\Tool\\run.exe", "-x \"a b\"", TRUE, TRUE,
                                  &code));
   ASSERT_EQ(sys.processes.size(), 1u);
   const MemSys::Process &p = sys.processes[0];
   EXPECT_EQ(p.program, "C:\\Program Files\\Tool\\run.exe");
   EXPECT_EQ(p.cmdLine, "\"C:\\Program Files\\Tool\\run.exe\" -x \"a b\"");
   EXPECT_EQ(p.flags, (DWORD)(DETACHED_PROCESS | CREATE_NO_WINDOW));
   EXPECT_EQ(p.show, (WORD)SW_HIDE);
   EXPECT_TRUE(p.waited);
   EXPECT_EQ(code, 4u);
   EXPECT_TRUE(Has("Attempting to launch \"\"C:\\Program Files\\Tool\\run.exe\" -x \"a b\"\""));
   EXPECT_TRUE(Has("Process returned 4"));
}

TEST_F(SystemTest, LaunchWithoutWaitingOrWithoutAProgram)
{
   sys.WriteFile("C:\\Tools\\t.exe", "MZ");
   DWORD code = 77;
   EXPECT_TRUE(Util_LaunchProcess("C:\\Tools\\t.exe", "", FALSE, FALSE, &code));
   EXPECT_EQ(code, 77u);
   EXPECT_FALSE(sys.processes.back().waited);
   EXPECT_EQ(sys.processes.back().flags, (DWORD)DETACHED_PROCESS);
   EXPECT_TRUE(Has("No exit code returned from async process"));

   EXPECT_TRUE(Util_LaunchProcess("", "C:\\Tools\\t.exe /q", TRUE, FALSE, nullptr));
   EXPECT_FALSE(sys.processes.back().byAppName);
   EXPECT_EQ(sys.processes.back().cmdLine, "C:\\Tools\\t.exe /q");

   EXPECT_FALSE(Util_LaunchProcess("C:\\Tools\\none.exe", "", TRUE, FALSE, nullptr));
   EXPECT_TRUE(Has("File \"C:\\Tools\\none.exe\" doesn't exist"));
   sys.exitCodeFails = true;
   EXPECT_FALSE(Util_LaunchProcess("C:\\Tools\\t.exe", "", TRUE, FALSE, &code));
   EXPECT_TRUE(Has("Failed to get process exit code: 5"));
   sys.createProcessFails = true;
   EXPECT_FALSE(Util_LaunchProcess("C:\\Tools\\t.exe", "", TRUE, FALSE, &code));
   EXPECT_TRUE(Has("Create Process failed: 5"));
}

TEST_F(SystemTest, RegisterFileRunsTheSystemsRegistrationProgram)
{
   sys.WriteFile("C:\\Program Files\\Api\\server.dll", "MZ");
   sys.exitCodes[MemSys::Fold("C:\\Windows\\system32\\regsvr32.exe")] = 3;
   EXPECT_TRUE(Util_RegisterFile("C:\\Program Files\\Api\\server.dll", FALSE));
   EXPECT_TRUE(Util_RegisterFile("C:\\Program Files\\Api\\server.dll", TRUE));
   ASSERT_EQ(sys.processes.size(), 2u);
   EXPECT_EQ(sys.processes[0].program, "C:\\Windows\\system32\\regsvr32.exe");
   EXPECT_EQ(sys.processes[0].cmdLine,
             "\"C:\\Windows\\system32\\regsvr32.exe\" \"C:\\Program Files\\Api\\server.dll\" /s");
   EXPECT_EQ(sys.processes[1].cmdLine, "\"C:\\Windows\\system32\\regsvr32.exe\" "
                                       "\"C:\\Program Files\\Api\\server.dll\" /u /s");
   EXPECT_TRUE(sys.processes[1].waited);
   EXPECT_EQ(sys.processes[1].show, (WORD)SW_SHOWNORMAL);
   EXPECT_TRUE(Has("Process returned 3"));

   // A name the system's reading of the line would cut stays one argument.
   const struct {
      const char *file, *quoted;
   } names[] = {
      { "C:\\Program Files\\Api\\", "\"C:\\Program Files\\Api\\\\\"" },
      { "C:\\Api\\a\\\"b.dll", "\"C:\\Api\\a\\\\\\\"b.dll\"" },
   };
   sys.WriteFile("C:\\Api\\a\\\"b.dll", "MZ");
   for (const auto &n : names) {
      EXPECT_TRUE(Util_RegisterFile(n.file, FALSE)) << n.file;
      EXPECT_EQ(sys.processes.back().cmdLine,
                std::string("\"C:\\Windows\\system32\\regsvr32.exe\" ") + n.quoted + " /s");
   }
   sys.processes.resize(2);

   EXPECT_FALSE(Util_RegisterFile("C:\\Program Files\\Api\\gone.dll", FALSE));
   EXPECT_TRUE(Has("Can't register non-existent file: C:\\Program Files\\Api\\gone.dll"));
   sys.systemDir = std::string(300, 's');
   EXPECT_FALSE(Util_RegisterFile("C:\\Program Files\\Api\\server.dll", FALSE));
   EXPECT_TRUE(Has("Failed to get system directory"));
   EXPECT_EQ(sys.processes.size(), 2u);
}

}  // namespace
