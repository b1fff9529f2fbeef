/*
 * Custom actions of the console's package: remove an older console
 * installation after asking, ask whether to uninstall an older console by
 * its old name, and register or unregister the package's COM server.
 */
#include "util/setupUtil.h"

#include <ctype.h>
#include <string.h>

#include <string>

#define CONSOLE_TAG "consoleaid"
#define CONSOLE_TITLE "Qarsen Host Console"
#define LEGACY_ARP_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qarsen Remote Console"
#define LEGACY_PRODUCT_KEY UTIL_COMPANY_KEY "\\Qarsen Host Console"
// The old console's program, in the top of its installation folder.
#define LEGACY_PROGRAM "console.exe"

static const SetupStringEntry kStrings[] = {
   { 1003, "A previous version of Qarsen Remote Console is installed on this machine.  Would you "
           "like to remove the old version?" },
   { 1004, "Qarsen Host Console Installation" },
   { 1006, "A previous version of %s is installed on this machine.  The old version must be "
           "uninstalled before installing this version of %s.  Would you like setup to "
           "automatically remove the old version for you?\n\nClick the No button if you want "
           "to exit this installation." },
};

const SetupAidInfo gSetupAidInfo = { CONSOLE_TITLE,
                                     { kStrings, sizeof kStrings / sizeof kStrings[0] } };

SETUP_AID_ENTRY()

static int
Ask(UINT textId)
{
   SetupString text((const char *)(uintptr_t)textId);
   SetupString caption((const char *)(uintptr_t)1004);
   return SetupSys_Get().MessageBox(Util_FindInstallerWindow(), text.c_str(), caption.c_str(),
                                    MB_ICONQUESTION | MB_YESNO);
}

// File names compare without case, as the system compares them.
static bool
SameName(const char *a, const char *b)
{
   for (; *a != '\0' && *b != '\0'; a++, b++) {
      if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) {
         return false;
      }
   }
   return *a == *b;
}

// A name that is the extension alone (".exe") runs as well as any other.
static bool
IsProgram(const char *name)
{
   size_t n = strlen(name);
   return n >= 4 && (SameName(name + n - 4, ".exe") || SameName(name + n - 4, ".com"));
}

/*
 * The first program below dir other than the old console's own one at its
 * top, "" when there is none.  Links are not entered, as the removal does
 * not enter them.
 */
static std::string
OtherProgram(const std::string &dir, bool top)
{
   SetupSys &sys = SetupSys_Get();
   std::string pattern = dir + "\\*";
   SetupFindData fd;
   HANDLE find = pattern.size() < SETUP_MAX_PATH ? sys.FindFirstFile(pattern.c_str(), &fd)
                                                 : INVALID_HANDLE_VALUE;
   if (find == INVALID_HANDLE_VALUE) {
      return "";
   }
   std::string other;
   do {
      std::string child = dir + "\\" + fd.name;
      if (strcmp(fd.name, ".") == 0 || strcmp(fd.name, "..") == 0 ||
          (fd.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
         continue;
      }
      if ((fd.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
         other = OtherProgram(child, false);
      } else if (IsProgram(fd.name) && !(top && SameName(fd.name, LEGACY_PROGRAM))) {
         other = child;
      }
   } while (other.empty() && sys.FindNextFile(find, &fd));
   sys.FindClose(find);
   return other;
}

/*
 * Whether the recorded installation folder may go: a folder the remover may
 * take at all, holding the old console's program and no other program, so
 * that a wrong InstallPath (a folder of many programs, C:\Program Files
 * itself) never takes what is not the old console's.  A refusal is logged.
 */
static bool
IsOldConsoleFolder(const char *recorded)
{
   if (!Util_MayRemoveTree(recorded)) {
      return false;
   }
   std::string dir = recorded;
   while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) {
      dir.pop_back();
   }
   DWORD attrs = SetupSys_Get().GetFileAttributes((dir + "\\" LEGACY_PROGRAM).c_str());
   if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Util_Log("Refusing to remove \"%s\": it does not hold %s", recorded, LEGACY_PROGRAM);
      return false;
   }
   std::string other = OtherProgram(dir, true);
   if (!other.empty()) {
      Util_Log("Refusing to remove \"%s\": it holds another program, %s", recorded,
               other.c_str());
      return false;
   }
   return true;
}

extern "C" UINT SETUP_STDCALL
VMRemoveLegacyInstall(MSIHANDLE)
{
   Util_BeginLogging(CONSOLE_TAG);
   Util_Log("Detected legacy Remote Console installation");
   if (Ask(1003) == IDYES) {
      Util_Log("User chose to remove old installation");
      char dir[SETUP_MAX_PATH + 1] = "";
      if (Util_GetRegValue(HKEY_LOCAL_MACHINE, LEGACY_PRODUCT_KEY, "InstallPath", dir,
                           SETUP_MAX_PATH)) {
         Util_Log("Deleting directory %s ", dir);
         if (!IsOldConsoleFolder(dir) ||
             !Util_RemoveDirTree(dir, UTIL_RMDIR_DESCEND | UTIL_RMDIR_FILES)) {
            Util_Log("Failed to delete %s", dir);
         }
      }
   } else {
      Util_Log("User chose not to remove old installation");
   }
   Util_Log("Removing legacy uninstall key from HKLM\\%s", LEGACY_ARP_KEY);
   if (!DeleteKey(HKEY_LOCAL_MACHINE, LEGACY_ARP_KEY)) {
      Util_Log("Failed to remove ARP key: %s", LEGACY_ARP_KEY);
   }
   Util_Log("Removing legacy product key from HKLM\\%s", LEGACY_PRODUCT_KEY);
   if (!DeleteKey(HKEY_LOCAL_MACHINE, LEGACY_PRODUCT_KEY)) {
      Util_Log("Failed to remove product key: %s", LEGACY_PRODUCT_KEY);
   }
   Util_EndLogging();
   return SETUP_RESULT_SUCCESS;
}

extern "C" UINT SETUP_STDCALL
VMAskUninstallOldConsole(MSIHANDLE install)
{
   Util_BeginLogging(CONSOLE_TAG);
   SetupString caption((const char *)(uintptr_t)1004);
   const char *oldName = "Qarsen Remote Console";
   if (Util_GetIntProperty(install, "CONSOLE_OLDNAME_INSTALLED") != 0) {
      oldName = "Qarsen Console";
      Util_SetProperty(install, "UNINSTALL_CONSOLE30", "1");
   } else {
      Util_SetProperty(install, "UNINSTALL_CONSOLE20", "1");
   }
   SetupString text;
   text.FormatResource(1006, oldName, CONSOLE_TITLE);
   int answer = SetupSys_Get().MessageBox(Util_FindInstallerWindow(), text.c_str(),
                                          caption.c_str(), MB_ICONQUESTION | MB_YESNO);
   UINT rc = SETUP_RESULT_SUCCESS;
   if (answer == IDYES) {
      Util_Log("User chose to automatically uninstall existing console");
   } else {
      Util_Log("User chose not to uninstall existing console.  Cancelling...");
      rc = SETUP_RESULT_USEREXIT;
   }
   Util_EndLogging();
   return rc;
}

SETUP_ACTION(VMRegServer, CONSOLE_TAG, Util_RegServerAction(install, FALSE))

SETUP_ACTION(VMUnregServer, CONSOLE_TAG, Util_RegServerAction(install, TRUE))
