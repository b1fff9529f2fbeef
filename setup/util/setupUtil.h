/*
 * The installer utility set every custom-action library carries: a small
 * string class, the tagged setup log, registry, installer-window, file,
 * property, process and COM-registration helpers.
 *
 * No helper raises anything to the installer: each logs what went wrong and
 * returns FALSE, an empty value or no window.  All strings are 8-bit strings
 * of the system code page.  Everything reaches the system through SetupSys.
 */
#ifndef SETUP_UTIL_SETUPUTIL_H
#define SETUP_UTIL_SETUPUTIL_H

#include <stdarg.h>

#include <string>

#include "sys/setupSys.h"

#define SETUP_PRINTF(f, a) __attribute__((format(printf, f, a)))

/*
 * What each library tells its utility set about itself, defined once in the
 * library's source: the product title its installer window bears and its
 * string table.
 */
struct SetupAidInfo {
   const char *productTitle;
   SetupStringTable strings;
};
extern const SetupAidInfo gSetupAidInfo;

/* The library's module handle, stored by its entry point. */
void Util_SetModule(HMODULE module);
HMODULE Util_Module();

/* An owned, growable byte string. */
class SetupString {
public:
   SetupString() = default;
   // A value below 65536 in place of the characters is a text number.
   SetupString(const char *s);
   SetupString(const std::string &s) : mStr(s) {}

   SetupString &operator=(const char *s);
   SetupString &operator+=(const char *s);
   SetupString &operator+=(const SetupString &s) { return *this += s.c_str(); }

   const char *c_str() const { return mStr.c_str(); }
   size_t Length() const { return mStr.size(); }
   bool IsEmpty() const { return mStr.empty(); }
   const std::string &Str() const { return mStr; }

   // printf into the string, cut to its first 43008 characters.
   void Format(const char *fmt, ...) SETUP_PRINTF(2, 3);
   void FormatV(const char *fmt, va_list args);
   void FormatWithString(const char *fmt, const SetupString &s);
   // Text `id` of the string table formatted with two strings.
   void FormatResource(UINT id, const char *first, const char *second);
   // Text `id` of the string table; FALSE (string unchanged) when missing.
   BOOL LoadString(UINT id);
   // At least n characters (NUL-filled) to write into.
   char *GetBuffer(size_t n);
   void TrimRight(const char *chars);
   SetupString Left(int n) const;
   SetupString Right(int n) const;
   SetupString Mid(int start) const;
   SetupString Mid(int start, int count) const;
   // Replaces the first occurrence until there is none; a match never takes
   // in text a replacement put there.  TRUE when any was; `search` must be
   // non-empty.
   BOOL ReplaceAll(const char *search, const char *replace);

private:
   std::string mStr;
};

/* The text of str from *pos to the next delim; *pos moves past it. */
SetupString Util_GetToken(const char *str, const char *delim, size_t *pos);

void Util_BeginLogging(const char *tag);
void Util_EndLogging();
void Util_Log(const char *fmt, ...) SETUP_PRINTF(1, 2);

const char *Util_GetHKeyName(HKEY root);
const char *Util_PrivateKeyPath(const char *name);

BOOL Util_SetRegValue(HKEY root, const char *key, const char *name, DWORD type, const void *data,
                      DWORD size);
BOOL Util_GetRegValue(HKEY root, const char *key, const char *name, void *buf, DWORD size);
BOOL Util_CreateKey(HKEY root, const char *key);
BOOL DeleteValue(HKEY root, const char *key, const char *name);
BOOL Util_IsKeyEmpty(HKEY root, const char *key);
// FALSE when the key or one of its sub-keys could not be deleted.
BOOL DeleteKey(HKEY root, const char *key);
// Deletes key when it holds nothing.
void Util_DeleteKeyIfEmpty(HKEY root, const char *key);

HWND Util_FindInstallerWindow();

BOOL Util_FileExists(const char *path);
BOOL Util_DeleteFile(const char *path, int retries);
constexpr DWORD UTIL_RMDIR_DESCEND = 1;
constexpr DWORD UTIL_RMDIR_FILES = 2;
BOOL Util_RemoveDirTree(const char *path, DWORD flags);
// Whether a remover may take path: an absolute path below a drive or share
// that is not the Windows or system directory.  A refusal is logged.
BOOL Util_MayRemoveTree(const char *path);
BOOL Util_RemoveListedFolders(const char *key);
BOOL Util_ReplaceInFile(const char *file, const char *search, const char *replace);

HMODULE Util_LoadLibrary(const char *path, BOOL alteredSearchPath);
BOOL Util_FreeLibrary(HMODULE module);

SetupString Util_GetProperty(MSIHANDLE install, const char *name);
int Util_GetIntProperty(MSIHANDLE install, const char *name);
BOOL Util_SetProperty(MSIHANDLE install, const char *name, const char *value);

BOOL Util_LaunchProcess(const char *program, const char *args, BOOL wait, BOOL hidden,
                        DWORD *exitCode);
BOOL Util_RegisterFile(const char *file, BOOL unregister);

/*
 * Action bodies two libraries share.  Util_WriteInstallPath stores the
 * CustomActionData directory, ending with a separator, as "InstallPath" of
 * apiKey and then creates alsoCreate (when given); on failure it shows the
 * registry failure box (texts 1003, 1004) and gives 1603.
 * Util_RegServerAction registers or unregisters the CustomActionData file;
 * it always gives 0.
 */
UINT Util_WriteInstallPath(MSIHANDLE install, const char *apiKey, const char *emptyMessage,
                           const char *alsoCreate);
UINT Util_RegServerAction(MSIHANDLE install, BOOL unregister);

#define UTIL_COMPANY_KEY "SOFTWARE\\Qarsen, Inc."

/* The library's entry point: it keeps the module handle for the string table. */
#define SETUP_AID_ENTRY()                                                    \
   extern "C" BOOL SETUP_STDCALL DllMain(HMODULE module, DWORD reason, void *) \
   {                                                                         \
      if (reason == 1) { /* attached to a process */                         \
         Util_SetModule(module);                                             \
      }                                                                      \
      return TRUE;                                                           \
   }

/* An exported action whose body is one call between the log's begin and end. */
#define SETUP_ACTION(name, tag, call)                  \
   extern "C" UINT SETUP_STDCALL name(MSIHANDLE install) \
   {                                                   \
      Util_BeginLogging(tag);                          \
      UINT rc = call;                                  \
      Util_EndLogging();                               \
      return rc;                                       \
   }

#endif
