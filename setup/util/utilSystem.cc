// Installer window, libraries, installer properties, processes and COM
// registration.
#include "setupUtil.h"

#include <ctype.h>
#include <string.h>

#include <new>
#include <vector>

static const char kInstallerClass[] = "MsiDialogCloseClass";

HWND
Util_FindInstallerWindow()
{
   SetupSys &sys = SetupSys_Get();
   const char *title = gSetupAidInfo.productTitle;
   HWND wnd = nullptr;
   char saved[SETUP_MAX_PATH + 1] = "";
   if (Util_GetRegValue(HKEY_LOCAL_MACHINE, UTIL_COMPANY_KEY, "Wnd", saved, SETUP_MAX_PATH)) {
      wnd = sys.FindWindow(kInstallerClass, saved);
   }
   if (wnd == nullptr) {
      wnd = sys.FindWindow(kInstallerClass, title);
   }
   if (wnd == nullptr) {
      wnd = sys.FindWindow(nullptr, title);
   }
   if (wnd == nullptr) {
      wnd = sys.FindWindow(kInstallerClass, nullptr);
      if (wnd != nullptr) {
         char text[129] = "";
         if (sys.GetWindowText(wnd, text, 128) > 0) {
            Util_Log("Attaching to window with title \"%s\"", text);
         } else {
            Util_Log("Failed to get window text: %d", (int)sys.GetLastError());
         }
      }
   }
   if (wnd == nullptr) {
      Util_Log("Failed to find installer window");
   }
   return wnd;
}

HMODULE
Util_LoadLibrary(const char *path, BOOL alteredSearchPath)
{
   SetupSys &sys = SetupSys_Get();
   HMODULE module = sys.LoadLibraryEx(path, alteredSearchPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
   if (module != nullptr) {
      Util_Log("Loaded library %s(%d)", path, (int)(intptr_t)module);
   } else {
      Util_Log("Failed to load library %s: %d", path, (int)sys.GetLastError());
   }
   return module;
}

BOOL
Util_FreeLibrary(HMODULE module)
{
   SetupSys &sys = SetupSys_Get();
   Util_Log("Freeing library: %d", (int)(intptr_t)module);
   if (module == nullptr) {
      Util_Log("Cannot free NULL library");
      return FALSE;
   }
   if (!sys.FreeLibrary(module)) {
      Util_Log("Failed to free module: %d", (int)sys.GetLastError());
      return FALSE;
   }
   return TRUE;
}

SetupString
Util_GetProperty(MSIHANDLE install, const char *name)
{
   SetupSys &sys = SetupSys_Get();
   char none[1] = "";
   DWORD len = 0;
   UINT err = sys.MsiGetProperty(install, name, none, &len);
   SetupString value;
   if (err == ERROR_MORE_DATA) {
      std::vector<char> buf((size_t)len + 1, '\0');
      len = (DWORD)buf.size();
      if (sys.MsiGetProperty(install, name, buf.data(), &len) != ERROR_SUCCESS) {
         Util_Log("Failed to get property %s", name);
         return SetupString();
      }
      buf.back() = '\0';
      value = buf.data();
   } else if (err != ERROR_SUCCESS) {
      Util_Log("MsiGetProperty failed for property %s", name);
      return SetupString();
   }
   Util_Log("Getting Property %s = %s", name, value.c_str());
   return value;
}

int
Util_GetIntProperty(MSIHANDLE install, const char *name)
{
   SetupString value = Util_GetProperty(install, name);
   long n = 0;
   for (const char *p = value.c_str(); isdigit((unsigned char)*p); p++) {
      n = n * 10 + (*p - '0');
      if (n > 0x7FFFFFFF) {
         return 0x7FFFFFFF;
      }
   }
   return (int)n;
}

BOOL
Util_SetProperty(MSIHANDLE install, const char *name, const char *value)
{
   SetupSys &sys = SetupSys_Get();
   Util_Log("Setting property %s = %s", name, value);
   UINT err = sys.MsiSetProperty(install, name, value);
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to set property: %d", (int)err);
      return FALSE;
   }
   return TRUE;
}

/*
 * The program goes to the system as the application name and, quoted, at
 * the head of the command line: unquoted, a blank in its path would let the
 * system start the first program that the part before the blank names.
 */
BOOL
Util_LaunchProcess(const char *program, const char *args, BOOL wait, BOOL hidden,
                   DWORD *exitCode)
{
   SetupSys &sys = SetupSys_Get();
   const char *app = nullptr;
   std::vector<char> cmd;
   try {
      std::string line;
      if (program != nullptr && *program != '\0') {
         if (sys.GetFileAttributes(program) == INVALID_FILE_ATTRIBUTES) {
            Util_Log("File \"%s\" doesn't exist", program);
            return FALSE;
         }
         app = program;
         line = std::string("\"") + program + "\" " + (args != nullptr ? args : "");
      } else {
         line = args != nullptr ? args : "";
      }
      cmd.assign(line.begin(), line.end());
      cmd.push_back('\0');
   } catch (const std::bad_alloc &) {
      Util_Log("Failed to allocate space for command line");
      return FALSE;
   }
   Util_Log("Attempting to launch \"%s\"", cmd.data());
   HANDLE process = nullptr;
   HANDLE thread = nullptr;
   DWORD flags = DETACHED_PROCESS | (hidden ? CREATE_NO_WINDOW : 0);
   if (!sys.CreateProcess(app, cmd.data(), flags, hidden ? SW_HIDE : SW_SHOWNORMAL, &process,
                          &thread)) {
      Util_Log("Create Process failed: %d", (int)sys.GetLastError());
      return FALSE;
   }
   BOOL ok = TRUE;
   if (wait) {
      DWORD code = 0;
      sys.WaitForSingleObject(process, INFINITE);
      if (!sys.GetExitCodeProcess(process, &code)) {
         Util_Log("Failed to get process exit code: %d", (int)sys.GetLastError());
         ok = FALSE;
      } else {
         Util_Log("Process returned %d", (int)code);
         if (exitCode != nullptr) {
            *exitCode = code;
         }
      }
   } else {
      Util_Log("No exit code returned from async process");
   }
   sys.CloseHandle(process);
   sys.CloseHandle(thread);
   return ok;
}

/*
 * s as one argument of a command line, in double quotes as the system's
 * reading of command lines wants them: a run of backslashes before a quote
 * (the closing one too) is doubled and the quote escaped, so that a name
 * ending in a backslash or holding a quote stays one argument.
 */
static std::string
QuotedArgument(const char *s)
{
   std::string q = "\"";
   size_t slashes = 0;
   for (const char *p = s;; p++) {
      if (*p == '\\') {
         slashes++;
         continue;
      }
      if (*p == '\0' || *p == '"') {
         q.append(slashes, '\\');   // doubled with the run itself below
      }
      q.append(slashes, '\\');
      slashes = 0;
      if (*p == '\0') {
         break;
      }
      q += *p == '"' ? "\\\"" : std::string(1, *p);
   }
   return q + "\"";
}

BOOL
Util_RegisterFile(const char *file, BOOL unregister)
{
   SetupSys &sys = SetupSys_Get();
   if (file == nullptr || sys.GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) {
      Util_Log("Can't register non-existent file: %s", file != nullptr ? file : "");
      return FALSE;
   }
   char dir[SETUP_MAX_PATH + 1] = "";
   UINT n = sys.GetSystemDirectory(dir, sizeof dir);
   if (n == 0 || n >= sizeof dir) {
      Util_Log("Failed to get system directory");
      return FALSE;
   }
   SetupString program;
   program.Format("%s\\regsvr32.exe", dir);
   SetupString args(QuotedArgument(file) + (unregister ? " /u /s" : " /s"));
   return Util_LaunchProcess(program.c_str(), args.c_str(), TRUE, FALSE, nullptr);
}

UINT
Util_WriteInstallPath(MSIHANDLE install, const char *apiKey, const char *emptyMessage,
                      const char *alsoCreate)
{
   Util_Log("Setting up registry");
   Util_Log("Writing entries to %s\\%s", Util_GetHKeyName(HKEY_LOCAL_MACHINE), apiKey);
   SetupString dir = Util_GetProperty(install, "CustomActionData");
   if (dir.IsEmpty()) {
      Util_Log("%s", emptyMessage);
   } else {
      char last = dir.c_str()[dir.Length() - 1];
      if (last != '/' && last != '\\') {
         Util_Log("Appending \"\\\" to installation path.");
         dir += "\\";
      }
      if (Util_SetRegValue(HKEY_LOCAL_MACHINE, apiKey, "InstallPath", REG_SZ, dir.c_str(),
                           (DWORD)dir.Length())) {
         if (alsoCreate != nullptr) {
            Util_CreateKey(HKEY_LOCAL_MACHINE, alsoCreate);
         }
         return SETUP_RESULT_SUCCESS;
      }
      Util_Log("Cannot add installation path to registry.");
   }
   SetupString text((const char *)(uintptr_t)1003);
   SetupString caption((const char *)(uintptr_t)1004);
   SetupSys_Get().MessageBox(Util_FindInstallerWindow(), text.c_str(), caption.c_str(),
                             MB_ICONEXCLAMATION | MB_OK);
   return SETUP_RESULT_FAILURE;
}

UINT
Util_RegServerAction(MSIHANDLE install, BOOL unregister)
{
   SetupString file = Util_GetProperty(install, "CustomActionData");
   Util_Log(unregister ? "Unregistering file: %s" : "Registering file: %s", file.c_str());
   Util_RegisterFile(file.c_str(), unregister);
   return SETUP_RESULT_SUCCESS;
}
