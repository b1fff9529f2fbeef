/*
 * Custom actions of the COM API's package: record and remove the
 * installation directory, and register or unregister the API's COM server.
 */
#include "util/setupUtil.h"

// Name under which these actions log; the tests look their messages up by the same text.
#define OVRIX_TAG "ovrixapi"
#define OVRIX_KEY UTIL_COMPANY_KEY "\\Qarsen Ovrix Scripting API"

// Both numbers lie in string block 63, which covers 992 to 1007.
static const SetupStringEntry kStrings[] = {
   { 1003, "Setup failed to write data to the registry.  Click OK to exit." },
   { 1004, "Qarsen Ovrix Scripting API Installation" },
};

const SetupAidInfo gSetupAidInfo = { "Qarsen Host",
                                     { kStrings, sizeof kStrings / sizeof kStrings[0] } };

SETUP_AID_ENTRY()

SETUP_ACTION(VMWriteRegistry, OVRIX_TAG,
             Util_WriteInstallPath(install, OVRIX_KEY, "Failed to read INSTALLDIR", nullptr))

extern "C" UINT SETUP_STDCALL
VMDeleteRegistry(MSIHANDLE)
{
   Util_BeginLogging(OVRIX_TAG);
   Util_Log("Removing registry settings");
   DeleteValue(HKEY_LOCAL_MACHINE, OVRIX_KEY, "InstallPath");
   // The API's key has to go first: while it exists the company's key holds a sub-key and does not
   // count as empty.
   Util_DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, OVRIX_KEY);
   Util_DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, UTIL_COMPANY_KEY);
   Util_EndLogging();
   // Success is returned whatever the deletions gave, so a key that is already gone does not fail
   // the removal.
   return SETUP_RESULT_SUCCESS;
}

SETUP_ACTION(VMRegServer, OVRIX_TAG, Util_RegServerAction(install, FALSE))

SETUP_ACTION(VMUnRegServer, OVRIX_TAG, Util_RegServerAction(install, TRUE))
