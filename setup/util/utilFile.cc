// File and directory helpers: deletion with retries, tree removal, the
// listed-folder remover and search-and-replace in a text file.
#include "setupUtil.h"

#include <ctype.h>
#include <string.h>

#include <vector>

BOOL
Util_FileExists(const char *path)
{
   if (SetupSys_Get().GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) {
      Util_Log("Found \"%s\"", path);
      return TRUE;
   }
   Util_Log("Did not find file/directory: \"%s\"", path);
   return FALSE;
}

BOOL
Util_DeleteFile(const char *path, int retries)
{
   SetupSys &sys = SetupSys_Get();
   Util_Log("Deleting %s", path);
   if (!Util_FileExists(path)) {
      return FALSE;
   }
   for (int attempt = 0; attempt <= retries; attempt++) {
      if (attempt > 0) {
         sys.Sleep(1000);
      }
      if (sys.DeleteFile(path)) {
         Util_Log("Deleted file %s", path);
         return TRUE;
      }
      Util_Log("Failed to delete %s: %d", path, (int)sys.GetLastError());
   }
   return FALSE;
}

/*
 * A reparse point (a junction or a linked directory) is removed as the link
 * itself and never entered: its target lies outside the tree being removed.
 */
BOOL
Util_RemoveDirTree(const char *path, DWORD flags)
{
   if (path == nullptr || *path == '\0') {
      return FALSE;
   }
   SetupSys &sys = SetupSys_Get();
   DWORD self = sys.GetFileAttributes(path);
   bool link = self != INVALID_FILE_ATTRIBUTES && (self & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
   std::string pattern = std::string(path) + "\\*";
   SetupFindData fd;
   HANDLE find = INVALID_HANDLE_VALUE;
   if (!link && pattern.size() < SETUP_MAX_PATH) {
      find = sys.FindFirstFile(pattern.c_str(), &fd);
   }
   if (link) {
      // Nothing to list.
   } else if (find == INVALID_HANDLE_VALUE) {
      Util_Log("Failed to find any child files or directories for %s, (%d)", path,
               (int)sys.GetLastError());
   } else {
      do {
         if (strcmp(fd.name, ".") == 0 || strcmp(fd.name, "..") == 0) {
            continue;
         }
         std::string child = std::string(path) + "\\" + fd.name;
         bool dir = (fd.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
         bool reparse = (fd.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
         if (dir && (flags & UTIL_RMDIR_DESCEND) != 0) {
            if (reparse) {
               if (!sys.RemoveDirectory(child.c_str())) {
                  Util_Log("Failed to remove link %s, error %d", child.c_str(),
                           (int)sys.GetLastError());
               }
            } else {
               Util_RemoveDirTree(child.c_str(), flags);
            }
         } else if ((flags & UTIL_RMDIR_FILES) != 0) {
            Util_DeleteFile(child.c_str(), 0);
         }
      } while (sys.FindNextFile(find, &fd));
      sys.FindClose(find);
   }
   if (!sys.RemoveDirectory(path)) {
      Util_Log("Failed to remove directory, error %d", (int)sys.GetLastError());
      return FALSE;
   }
   return TRUE;
}

// Without case, with one separator where the system takes several as one
// (a path's leading pair names a share or device).
static std::string
Folded(const std::string &path, bool trim)
{
   std::string s;
   for (char c : path) {
      c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
      if (c != '\\' || s.size() < 2 || s.back() != '\\') {
         s.push_back(c);
      }
   }
   while (trim && !s.empty() && s.back() == '\\') {
      s.pop_back();
   }
   return s;
}

static bool
IsDirectory(UINT (SetupSys::*get)(char *, UINT), const std::string &folded)
{
   char dir[SETUP_MAX_PATH + 1] = "";
   UINT n = (SetupSys_Get().*get)(dir, sizeof dir);
   return n > 0 && n < sizeof dir && Folded(dir, true) == folded;
}

BOOL
Util_MayRemoveTree(const char *path)
{
   std::string p = Folded(path != nullptr ? path : "", false);
   const char *why = nullptr;
   size_t rootLen = 0;
   size_t minParts = 1;
   if (p.size() >= 3 && isalpha((unsigned char)p[0]) && p[1] == ':' && p[2] == '\\') {
      rootLen = 3;
   } else if (p.compare(0, 4, "\\\\?\\") == 0 || p.compare(0, 4, "\\\\.\\") == 0) {
      why = "a device path";   // it names any directory, the system's too
   } else if (p.compare(0, 2, "\\\\") == 0) {
      rootLen = 2;
      minParts = 3;   // server, share and a directory below them
   } else {
      why = "not an absolute path";
   }
   if (why == nullptr) {
      size_t parts = 0;
      size_t at = rootLen;
      while (at <= p.size() && why == nullptr) {
         size_t end = p.find('\\', at);
         std::string part = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
         if (part == "." || part == "..") {
            why = "a relative step in the path";
         } else if (!part.empty()) {
            parts++;
         }
         at = end == std::string::npos ? p.size() + 1 : end + 1;
      }
      if (why == nullptr && parts < minParts) {
         why = "a drive or share root";
      }
   }
   if (why == nullptr && (IsDirectory(&SetupSys::GetWindowsDirectory, Folded(p, true)) ||
                          IsDirectory(&SetupSys::GetSystemDirectory, Folded(p, true)))) {
      why = "a directory of the system";
   }
   if (why != nullptr) {
      Util_Log("Refusing to remove \"%s\": %s", path != nullptr ? path : "", why);
      return FALSE;
   }
   return TRUE;
}

BOOL
Util_RemoveListedFolders(const char *key)
{
   SetupSys &sys = SetupSys_Get();
   std::string listKey = key != nullptr && *key != '\0' ? key : Util_PrivateKeyPath("UninstallFolders");
   HKEY h = nullptr;
   if (sys.RegOpenKeyEx(HKEY_LOCAL_MACHINE, listKey.c_str(), KEY_READ, &h) != ERROR_SUCCESS) {
      return FALSE;
   }
   for (DWORD i = 0;; i++) {
      // A name of SETUP_MAX_PATH characters and its terminating NUL.
      char name[SETUP_MAX_PATH + 1] = "";
      DWORD nameLen = sizeof name;
      DWORD type = 0;
      DWORD flags = 0;
      DWORD dataLen = sizeof flags;
      LONG err = sys.RegEnumValue(h, i, name, &nameLen, &type, &flags, &dataLen);
      if (err == (LONG)ERROR_MORE_DATA) {
         // A name or data too long for an entry: it is no folder to remove,
         // and the entries after it still are, so the walk goes on.
         Util_Log("Skipping remove dir entry %d: it does not fit", (int)i);
         continue;
      }
      if (err != ERROR_SUCCESS) {
         break;
      }
      char dir[SETUP_MAX_PATH + 1] = "";
      DWORD n = sys.ExpandEnvironmentStrings(name, dir, sizeof dir);
      if (n == 0 || n > sizeof dir) {
         Util_Log("ExpandEnvironmentString string %s too long. Length %d", name, (int)n);
         continue;
      }
      if (type != REG_DWORD || dataLen != sizeof flags) {
         Util_Log("Error reading remove dir entry: \"%s\"", name);
         continue;
      }
      if (!Util_MayRemoveTree(dir)) {
         continue;
      }
      if (!Util_RemoveDirTree(dir, flags)) {
         Util_Log("Failed to remove directory: \"%s\"", dir);
      }
   }
   sys.RegCloseKey(h);
   DeleteKey(HKEY_LOCAL_MACHINE, listKey.c_str());
   return TRUE;
}

/* Copies in to out a line at a time, replacing; FALSE on a read or write error. */
static bool
CopyReplacing(SetupSys &sys, SetupFile *in, SetupFile *out, const char *search,
              const char *replace, bool *replaced)
{
   SetupString line;
   std::string pending;
   bool ok = true;
   auto flush = [&]() {
      line = SetupString(pending);
      if (line.ReplaceAll(search, replace)) {
         *replaced = true;
      }
      ok = ok && sys.FileWrite(out, line.c_str(), line.Length()) == line.Length();
      pending.clear();
   };
   int c;
   while ((c = sys.FileGetc(in)) != EOF && ok) {
      pending.push_back((char)c);
      if (c == '\n' || c == '\r') {
         flush();
      }
   }
   if (!pending.empty()) {
      flush();
   }
   return ok && sys.FileError(in) == 0;
}

/*
 * The new text goes to a fresh file of a unique name beside the target and
 * then replaces the target in one move, so the target is either the old
 * text or the new, never a part; and no shared, guessable temporary path is
 * opened with the installer's rights.
 */
BOOL
Util_ReplaceInFile(const char *file, const char *search, const char *replace)
{
   SetupSys &sys = SetupSys_Get();
   DWORD attrs = sys.GetFileAttributes(file);
   if (attrs == INVALID_FILE_ATTRIBUTES) {
      Util_Log("Cannot modify non-existent file: %s", file);
      return FALSE;
   }
   if (search == nullptr || *search == '\0') {
      return FALSE;
   }
   SetupFile *in = sys.FileOpen(file, "rt");
   if (in == nullptr) {
      Util_Log("Failed to open search file: %s", file);
      return FALSE;
   }
   std::string dir(file);
   size_t slash = dir.find_last_of("\\/");
   dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
   char temp[SETUP_MAX_PATH + 1] = "";
   if (sys.GetTempFileName(dir.c_str(), "qsr", temp) == 0) {
      Util_Log("Failed to create a temporary file beside %s: %d", file, (int)sys.GetLastError());
      sys.FileClose(in);
      return FALSE;
   }
   SetupFile *out = sys.FileOpen(temp, "wt");
   if (out == nullptr) {
      Util_Log("Failed to open temp file: %s", temp);
      sys.FileClose(in);
      sys.DeleteFile(temp);
      return FALSE;
   }
   Util_Log("Replacing \"%s\" with \"%s\" in file \"%s\"", search, replace, file);
   bool replaced = false;
   bool ok = CopyReplacing(sys, in, out, search, replace != nullptr ? replace : "", &replaced);
   sys.FileClose(in);
   ok = sys.FileClose(out) == 0 && ok;

   if (!ok) {
      // The partial text goes first: it may hold the space the log needs.
      if (!sys.DeleteFile(temp)) {
         Util_Log("Failed to delete the temp file.");
      }
      Util_Log("Failed to write the new text of %s", file);
      return FALSE;
   }
   if (replaced) {
      bool readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
      if (readOnly) {
         Util_Log("Setting read-only file as writeable");
      }
      if (readOnly && !sys.SetFileAttributes(file, FILE_ATTRIBUTE_NORMAL)) {
         Util_Log("Failed to make \"%s\" writeable: %d", file, (int)sys.GetLastError());
      } else if (!sys.MoveFileEx(temp, file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
         Util_Log("Failed to replace %s: %d", file, (int)sys.GetLastError());
         if (readOnly) {
            sys.SetFileAttributes(file, attrs);
         }
      } else {
         return TRUE;
      }
   }
   if (!sys.DeleteFile(temp)) {
      Util_Log("Failed to delete the temp file.");
   }
   return FALSE;
}
