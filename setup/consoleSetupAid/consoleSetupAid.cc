/*
 * Custom actions of the console's package: remove an older console
 * installation after asking, ask whether to uninstall an older console by
 * its old name, and register or unregister the package's COM server.
 */
#include "util/setupUtil.h"

#define CONSOLE_TAG "consoleaid"
#define CONSOLE_TITLE "Qarsen Host Console"
#define LEGACY_ARP_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qarsen Remote Console"
#define LEGACY_PRODUCT_KEY UTIL_COMPANY_KEY "\\Qarsen Host Console"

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
         if (!Util_MayRemoveTree(dir) ||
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
