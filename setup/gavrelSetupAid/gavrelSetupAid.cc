/*
 * Custom actions of the scripting API's package: record the installation
 * directory, unpack the API's modules with the outside unpacking library and
 * fix the directory into its command scripts, and on removal delete the
 * registry entries and the directories registered for removal.
 */
#include "util/setupUtil.h"

#define GAVREL_TAG "gavrelapi"
#define GAVREL_KEY UTIL_COMPANY_KEY "\\Qarsen Gavrel Scripting API"
#define GAVREL_PRIVATE_KEY GAVREL_KEY "\\Private"
#define GAVREL_FOLDERS_KEY GAVREL_PRIVATE_KEY "\\UninstallFolders"

// Code asks for a text by passing its id in place of a string pointer, as SetupString((const char
// *)(uintptr_t)1006) does, so an id has to be changed in both places.
static const SetupStringEntry kStrings[] = {
   { 1003, "Setup failed to write data to the registry.  Click OK to exit." },
   { 1004, "Qarsen Gavrel Scripting API Installation" },
   { 1006, "Decompressing components" },
   { 1007, "Setup failed to extract the Gavrel modules.  Would you like to continue the "
           "installation?" },
};

const SetupAidInfo gSetupAidInfo = { "Qarsen Host",
                                     { kStrings, sizeof kStrings / sizeof kStrings[0] } };

SETUP_AID_ENTRY()

SETUP_ACTION(VMWriteRegistry, GAVREL_TAG,
             Util_WriteInstallPath(install, GAVREL_KEY, "Cannot read installpath",
                                   GAVREL_FOLDERS_KEY))

/* Unpacks the archive of srcDir into destDir; an installer result. */
static UINT
Util_Unzip(const SetupString &destDir, const SetupString &srcDir)
{
   // Library and archive both come from srcDir. The result starts as failure and changes only for
   // a return of 1 or -1, so a missing export, a 0 and an unknown code all fail. Once loaded, the
   // library is released whatever the outcome.
   SetupString dllPath;
   dllPath.FormatWithString("%s\\qzunpack.dll", srcDir);
   HMODULE dll = Util_LoadLibrary(dllPath.c_str(), FALSE);
   if (dll == nullptr) {
      return SETUP_RESULT_FAILURE;
   }
   UINT rc = SETUP_RESULT_FAILURE;
   SetupUncompressFn uncompress =
      (SetupUncompressFn)SetupSys_Get().GetProcAddress(dll, "Uncompress");
   if (uncompress == nullptr) {
      Util_Log("Failed to find address for Uncompress");
   } else {
      SetupString archive;
      archive.FormatWithString("%s\\perlBase.zip", srcDir);
      SetupString title((const char *)(uintptr_t)1006);
      int result = uncompress(Util_FindInstallerWindow(), destDir.c_str(), archive.c_str(),
                              title.c_str(), 0);
      if (result == 1) {
         Util_Log("File unzipped finished successfully");
         rc = SETUP_RESULT_SUCCESS;
      } else if (result == -1) {
         Util_Log("User cancelled the unzip process");
         rc = SETUP_RESULT_USEREXIT;
      } else if (result == 0) {
         Util_Log("Error during the unzip process");
      } else {
         Util_Log("Unknown return from unzip: %d", result);
      }
   }
   Util_FreeLibrary(dll);
   return rc;
}

// Takes both directories from CustomActionData and, only after Util_Unzip succeeds, lists perl5
// for removal and fills in the scripts. Any other result, the user's cancelling included, leads to
// the question: Yes returns success with neither step done, No returns the user exit.
extern "C" UINT SETUP_STDCALL
VMUnzipGavrelFiles(MSIHANDLE install)
{
   Util_BeginLogging(GAVREL_TAG);
   Util_Log("Starting to unzip Gavrel files.");
   SetupString caption((const char *)(uintptr_t)1004);
   SetupString data = Util_GetProperty(install, "CustomActionData");
   size_t pos = 0;
   SetupString installDir = Util_GetToken(data.c_str(), ";", &pos);
   SetupString srcDir = Util_GetToken(data.c_str(), ";", &pos);

   if (Util_Unzip(installDir, srcDir) != SETUP_RESULT_SUCCESS) {
      SetupString text((const char *)(uintptr_t)1007);
      int answer = SetupSys_Get().MessageBox(Util_FindInstallerWindow(), text.c_str(),
                                             caption.c_str(), MB_ICONEXCLAMATION | MB_YESNO);
      UINT rc = SETUP_RESULT_USEREXIT;
      if (answer == IDYES) {
         Util_Log("Unzip failed.  User chose to continue installation.");
         rc = SETUP_RESULT_SUCCESS;
      } else {
         Util_Log("Unzip failed.  User chose to cancel installation.");
      }
      Util_EndLogging();
      return rc;
   }

   SetupString perl;
   perl.FormatWithString("%s\\perl5", installDir);
   DWORD flags = UTIL_RMDIR_DESCEND | UTIL_RMDIR_FILES;
   Util_SetRegValue(HKEY_LOCAL_MACHINE, GAVREL_FOLDERS_KEY, perl.c_str(), REG_DWORD, &flags,
                    sizeof flags);

   // The scripts may put their own separator after a placeholder: %perldir%\perl5 becomes
   // C:\Api\perl5 only if the directory no longer ends in a backslash.
   installDir.TrimRight("\\");
   SetupString bat;
   bat.FormatWithString("%s\\qarsen-cmd.bat", installDir);
   SetupString script;
   script.FormatWithString("%s\\qarsen-cmd", installDir);
   Util_ReplaceInFile(bat.c_str(), "%perldir%", installDir.c_str());
   Util_ReplaceInFile(bat.c_str(), "%installdir%", installDir.c_str());
   Util_ReplaceInFile(script.c_str(), "%winlibdir%", installDir.c_str());
   Util_EndLogging();
   return SETUP_RESULT_SUCCESS;
}

// The folder is listed under the company key, not in this package's UninstallFolders, so
// VMDeleteGavrelPaths does not reach it. The result of the write is not looked at: the action
// returns success even if the registry refuses.
extern "C" UINT SETUP_STDCALL
VMExportSUPPORTDIR(MSIHANDLE install)
{
   Util_BeginLogging(GAVREL_TAG);
   SetupString dir = Util_GetProperty(install, "SUPPORTDIR");
   DWORD flags = UTIL_RMDIR_DESCEND | UTIL_RMDIR_FILES;
   Util_SetRegValue(HKEY_LOCAL_MACHINE, UTIL_COMPANY_KEY "\\SupportFolders", dir.c_str(),
                    REG_DWORD, &flags, sizeof flags);
   Util_EndLogging();
   return SETUP_RESULT_SUCCESS;
}

// Has to run before VMDeleteRegistry, which deletes the list read here. The key is put together
// from parts but must equal GAVREL_FOLDERS_KEY, where VMUnzipGavrelFiles writes.
extern "C" UINT SETUP_STDCALL
VMDeleteGavrelPaths(MSIHANDLE)
{
   Util_BeginLogging(GAVREL_TAG);
   Util_Log("Removing extra directories");
   SetupString key;
   key.Format("SOFTWARE\\%s\\%s\\%s\\UninstallFolders", "Qarsen, Inc.",
              "Qarsen Gavrel Scripting API", "Private");
   Util_RemoveListedFolders(key.c_str());
   Util_EndLogging();
   return SETUP_RESULT_SUCCESS;
}

// Works from the bottom up: the InstallPath value and the keys below go first, since the API's key
// and then the company's are deleted only when empty. A further value in the API's key, or another
// package's key beside it, keeps the company key.
extern "C" UINT SETUP_STDCALL
VMDeleteRegistry(MSIHANDLE)
{
   Util_BeginLogging(GAVREL_TAG);
   Util_Log("Removing registry settings");
   DeleteValue(HKEY_LOCAL_MACHINE, GAVREL_KEY, "InstallPath");
   DeleteKey(HKEY_LOCAL_MACHINE, GAVREL_FOLDERS_KEY);
   DeleteKey(HKEY_LOCAL_MACHINE, GAVREL_PRIVATE_KEY);
   Util_DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, GAVREL_KEY);
   Util_DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, UTIL_COMPANY_KEY);
   Util_EndLogging();
   return SETUP_RESULT_SUCCESS;
}
