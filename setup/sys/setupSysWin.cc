/*
 * The Windows binding of the setup facade: one real call per method.
 *
 * The functions are declared here from their documented forms (ANSI
 * variants, the system's calling convention) rather than taken from a
 * platform header, so the facade's own types stay the only ones in play.
 * The installer's two property functions are imported by name from msi.dll
 * like every other function here, not by ordinal.
 */
#include "setupSys.h"

#include <io.h>   // the C runtime's descriptors, for a stream on a new file
#include <stdio.h>
#include <string.h>
#include <time.h>

#define WINAPI __stdcall
// C linkage keeps the plain names, which are what the system's libraries export.
#define IMPORT extern "C" __declspec(dllimport)

namespace win {

// Two 32-bit halves rather than one 64-bit number: the latter would be aligned to 8 bytes and open
// a gap after the attributes in FindData.
struct FileTime {
   DWORD low, high;
};
// The system writes straight into this record, so the order and sizes of the fields must stay as
// they are: 4 + 24 + 16 + 260 + 14 bytes, padded to 320. A shorter record would let the call write
// past its end.
struct FindData {
   DWORD attributes;
   FileTime created, accessed, written;
   DWORD sizeHigh, sizeLow, reserved0, reserved1;
   char name[SETUP_MAX_PATH];
   char shortName[14];
};
// Read by the system field by field, so unused members have to stay in place to keep the later
// ones at their offsets.
struct StartupInfo {
   DWORD cb;
   char *reserved, *desktop, *title;
   DWORD x, y, xSize, ySize, xChars, yChars, fill, flags;
   WORD showWindow, reserved2Len;
   unsigned char *reserved2;
   HANDLE input, output, error;
};
// Filled in by a successful CreateProcessA, which leaves two open handles in it.
struct ProcessInfo {
   HANDLE process, thread;
   DWORD processId, threadId;
};
// These values are fixed by the system and the C runtime; they sit in the namespace to keep them
// apart from the facade's constants.
const DWORD STARTF_USESHOWWINDOW = 0x1;
const DWORD GENERIC_WRITE = 0x40000000u;
const DWORD FILE_SHARE_READ = 0x1;
const DWORD CREATE_NEW = 1;
const int O_WRONLY = 0x0001;
const int O_TEXT = 0x4000;
const int O_BINARY = 0x8000;

}  // namespace win

IMPORT DWORD WINAPI GetLastError(void);
IMPORT LONG WINAPI RegCreateKeyExA(HKEY, const char *, DWORD, char *, DWORD, DWORD, void *, HKEY *,
                                   DWORD *);
IMPORT LONG WINAPI RegOpenKeyExA(HKEY, const char *, DWORD, DWORD, HKEY *);
IMPORT LONG WINAPI RegCloseKey(HKEY);
IMPORT LONG WINAPI RegSetValueExA(HKEY, const char *, DWORD, DWORD, const unsigned char *, DWORD);
IMPORT LONG WINAPI RegQueryValueExA(HKEY, const char *, DWORD *, DWORD *, unsigned char *,
                                    DWORD *);
IMPORT LONG WINAPI RegDeleteValueA(HKEY, const char *);
IMPORT LONG WINAPI RegDeleteKeyA(HKEY, const char *);
IMPORT LONG WINAPI RegEnumKeyExA(HKEY, DWORD, char *, DWORD *, DWORD *, char *, DWORD *,
                                 win::FileTime *);
IMPORT LONG WINAPI RegEnumValueA(HKEY, DWORD, char *, DWORD *, DWORD *, DWORD *, unsigned char *,
                                 DWORD *);
IMPORT UINT WINAPI MsiGetPropertyA(MSIHANDLE, const char *, char *, DWORD *);
IMPORT UINT WINAPI MsiSetPropertyA(MSIHANDLE, const char *, const char *);
IMPORT HWND WINAPI FindWindowA(const char *, const char *);
IMPORT int WINAPI GetWindowTextA(HWND, char *, int);
IMPORT int WINAPI MessageBoxA(HWND, const char *, const char *, UINT);
IMPORT HMODULE WINAPI GetModuleHandleA(const char *);
IMPORT HMODULE WINAPI LoadLibraryExA(const char *, HANDLE, DWORD);
IMPORT void *WINAPI GetProcAddress(HMODULE, const char *);
IMPORT BOOL WINAPI FreeLibrary(HMODULE);
IMPORT DWORD WINAPI GetFileAttributesA(const char *);
IMPORT BOOL WINAPI SetFileAttributesA(const char *, DWORD);
IMPORT BOOL WINAPI DeleteFileA(const char *);
IMPORT BOOL WINAPI RemoveDirectoryA(const char *);
IMPORT BOOL WINAPI MoveFileExA(const char *, const char *, DWORD);
IMPORT HANDLE WINAPI FindFirstFileA(const char *, win::FindData *);
IMPORT BOOL WINAPI FindNextFileA(HANDLE, win::FindData *);
IMPORT BOOL WINAPI FindClose(HANDLE);
IMPORT HANDLE WINAPI CreateFileA(const char *, DWORD, DWORD, void *, DWORD, DWORD, HANDLE);
IMPORT UINT WINAPI GetTempFileNameA(const char *, const char *, UINT, char *);
IMPORT DWORD WINAPI GetTempPathA(DWORD, char *);
IMPORT DWORD WINAPI ExpandEnvironmentStringsA(const char *, char *, DWORD);
IMPORT UINT WINAPI GetSystemDirectoryA(char *, UINT);
IMPORT UINT WINAPI GetWindowsDirectoryA(char *, UINT);
IMPORT BOOL WINAPI CreateProcessA(const char *, char *, void *, void *, BOOL, DWORD, void *,
                                  const char *, win::StartupInfo *, win::ProcessInfo *);
IMPORT DWORD WINAPI WaitForSingleObject(HANDLE, DWORD);
IMPORT BOOL WINAPI GetExitCodeProcess(HANDLE, DWORD *);
IMPORT BOOL WINAPI CloseHandle(HANDLE);
IMPORT void WINAPI Sleep(DWORD);

namespace {

// Reduces the system's record to what the facade offers. Both names are SETUP_MAX_PATH bytes long,
// so copying the whole target size stays within the source, and the last byte is set to NUL
// whatever came in.
void
CopyFind(const win::FindData &from, SetupFindData *to)
{
   to->attributes = from.attributes;
   memcpy(to->name, from.name, sizeof to->name);
   to->name[sizeof to->name - 1] = '\0';
}

// Holds no state of its own. The leading "::" on the calls matters where a method has the same
// name as the function: without it GetLastError or CloseHandle would find the method itself and
// recurse.
class WinSys : public SetupSys {
public:
   // Has to be asked right after the call that failed, since a later system call may overwrite the
   // value.
   DWORD GetLastError() override { return ::GetLastError(); }

   // Opens the key if it exists already; the null last argument means the caller is not told which
   // of the two happened. Errors come back as the result, not through the last error.
   LONG RegCreateKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) override
   {
      return ::RegCreateKeyExA(root, sub, 0, nullptr, 0 /* non-volatile */, access, nullptr, out,
                               nullptr);
   }
   LONG RegOpenKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) override
   {
      return ::RegOpenKeyExA(root, sub, 0, access, out);
   }
   LONG RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
   LONG RegSetValueEx(HKEY key, const char *name, DWORD type, const void *data,
                      DWORD size) override
   {
      return ::RegSetValueExA(key, name, 0, type, (const unsigned char *)data, size);
   }
   // The size is the buffer's capacity going in and the data's length coming out, so it must be
   // set again before another query.
   LONG RegQueryValueEx(HKEY key, const char *name, DWORD *type, void *data,
                        DWORD *size) override
   {
      return ::RegQueryValueExA(key, name, nullptr, type, (unsigned char *)data, size);
   }
   LONG RegDeleteValue(HKEY key, const char *name) override { return ::RegDeleteValueA(key, name); }
   // The system refuses a key that still has sub-keys; a whole tree has to be removed from the
   // leaves up.
   LONG RegDeleteKey(HKEY key, const char *sub) override { return ::RegDeleteKeyA(key, sub); }
   // The name length is capacity going in and length coming out, so a loop must reset it for each
   // index. Deleting a key during the loop shifts the indexes of those after it.
   LONG RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameLen) override
   {
      return ::RegEnumKeyExA(key, index, name, nameLen, nullptr, nullptr, nullptr, nullptr);
   }
   LONG RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *type, void *data,
                     DWORD *dataLen) override
   {
      return ::RegEnumValueA(key, index, name, nameLen, nullptr, type, (unsigned char *)data,
                             dataLen);
   }

   // A buffer that is too small gives ERROR_MORE_DATA and the needed length without the NUL, so a
   // retry needs one more than that.
   UINT MsiGetProperty(MSIHANDLE install, const char *name, char *buf, DWORD *len) override
   {
      return ::MsiGetPropertyA(install, name, buf, len);
   }
   UINT MsiSetProperty(MSIHANDLE install, const char *name, const char *value) override
   {
      return ::MsiSetPropertyA(install, name, value);
   }

   HWND FindWindow(const char *className, const char *title) override
   {
      return ::FindWindowA(className, title);
   }
   int GetWindowText(HWND wnd, char *buf, int max) override
   {
      return ::GetWindowTextA(wnd, buf, max);
   }
   int MessageBox(HWND owner, const char *text, const char *caption, UINT type) override
   {
      return ::MessageBoxA(owner, text, caption, type);
   }

   // A null name gives the calling program's module, the one the two string methods below turn
   // away.
   HMODULE GetModuleHandle(const char *name) override { return ::GetModuleHandleA(name); }
   // The texts live in each library's source; the calling program has none.
   DWORD StringBlockSize(HMODULE module, const SetupStringTable &table, UINT block) override
   {
      // The handle just decides whether there are texts at all; which texts they are depends on
      // the table passed in, not on the module.
      return module == nullptr || module == ::GetModuleHandleA(nullptr)
                ? 0
                : SetupStrings_BlockSize(table, block);
   }
   int LoadString(HMODULE module, const SetupStringTable &table, UINT id, char *buf,
                  int max) override
   {
      return module == nullptr || module == ::GetModuleHandleA(nullptr)
                ? 0
                : SetupStrings_Load(table, id, buf, max);
   }
   HMODULE LoadLibraryEx(const char *path, DWORD flags) override
   {
      // The middle argument is reserved by the system and has to be null.
      return ::LoadLibraryExA(path, nullptr, flags);
   }
   void *GetProcAddress(HMODULE module, const char *name) override
   {
      return ::GetProcAddress(module, name);
   }
   BOOL FreeLibrary(HMODULE module) override { return ::FreeLibrary(module); }

   DWORD GetFileAttributes(const char *path) override { return ::GetFileAttributesA(path); }
   BOOL SetFileAttributes(const char *path, DWORD attributes) override
   {
      return ::SetFileAttributesA(path, attributes);
   }
   BOOL DeleteFile(const char *path) override { return ::DeleteFileA(path); }
   BOOL RemoveDirectory(const char *path) override { return ::RemoveDirectoryA(path); }
   BOOL MoveFileEx(const char *from, const char *to, DWORD flags) override
   {
      return ::MoveFileExA(from, to, flags);
   }
   HANDLE FindFirstFile(const char *pattern, SetupFindData *data) override
   {
      win::FindData fd;
      HANDLE h = ::FindFirstFileA(pattern, &fd);
      // Failure is INVALID_HANDLE_VALUE, not null, and leaves the caller's data untouched. A
      // handle that is returned must be given to FindClose.
      if (h != INVALID_HANDLE_VALUE) {
         CopyFind(fd, data);
      }
      return h;
   }
   BOOL FindNextFile(HANDLE find, SetupFindData *data) override
   {
      win::FindData fd;
      // FALSE stands for the end of the listing as well as for an error; the last error tells them
      // apart.
      if (!::FindNextFileA(find, &fd)) {
         return FALSE;
      }
      CopyFind(fd, data);
      return TRUE;
   }
   BOOL FindClose(HANDLE find) override { return ::FindClose(find); }
   UINT GetTempFileName(const char *dir, const char *prefix, char *out) override
   {
      // The number 0 makes the system pick an unused name and create the file; any other number
      // would merely build a name from it.
      return ::GetTempFileNameA(dir, prefix, 0, out);
   }
   // A result above the given length is the size needed, with the path not stored, so callers must
   // compare the two.
   DWORD GetTempPath(DWORD len, char *buf) override { return ::GetTempPathA(len, buf); }
   DWORD ExpandEnvironmentStrings(const char *src, char *dst, DWORD len) override
   {
      return ::ExpandEnvironmentStringsA(src, dst, len);
   }
   UINT GetSystemDirectory(char *buf, UINT len) override { return ::GetSystemDirectoryA(buf, len); }
   UINT GetWindowsDirectory(char *buf, UINT len) override
   {
      return ::GetWindowsDirectoryA(buf, len);
   }

   SetupFile *FileOpen(const char *path, const char *mode) override
   {
      if (strchr(mode, 'x') == nullptr) {
         return (SetupFile *)fopen(path, mode);
      }
      // Not every C runtime knows "x": the new file is made by the system.
      bool text = strchr(mode, 'b') == nullptr;
      // CREATE_NEW tests for the name and makes the file in one step, so no other program can take
      // the name in between. While the stream is open others may read the file but not write to
      // it.
      HANDLE h = ::CreateFileA(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                               win::CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
         return nullptr;   // the last error tells why, ERROR_FILE_EXISTS when taken
      }
      // Ownership moves up in steps: the descriptor takes over the handle, then the stream takes
      // over the descriptor. Once both succeed, closing the stream closes all three.
      int fd = _open_osfhandle((intptr_t)h, win::O_WRONLY | (text ? win::O_TEXT : win::O_BINARY));
      FILE *f = fd < 0 ? nullptr : _fdopen(fd, text ? "wt" : "wb");
      // Undoes a half-made stream at the level it reached: closing the descriptor closes the
      // handle too, so the handle is closed directly just when there is no descriptor. The empty
      // file is deleted after that, because the open handle does not share deletion.
      if (f == nullptr) {
         if (fd >= 0) {
            _close(fd);
         } else {
            ::CloseHandle(h);
         }
         ::DeleteFileA(path);
      }
      // The facade's stream is the runtime's FILE under an opaque type; the methods below cast it
      // back.
      return (SetupFile *)f;
   }
   // Returns int so that the byte 255 stays distinct from EOF; FileError tells an error from the
   // end.
   int FileGetc(SetupFile *f) override { return fgetc((FILE *)f); }
   size_t FileWrite(SetupFile *f, const char *data, size_t len) override
   {
      // With items of size 1 the result counts bytes of the caller's data, before text mode
      // expands them: "a\n" gives 2 although 3 bytes reach the file.
      return fwrite(data, 1, len, (FILE *)f);
   }
   int FileError(SetupFile *f) override { return ferror((FILE *)f); }
   // Flushes what is still buffered, so a full disk may show up here for the first time.
   int FileClose(SetupFile *f) override { return fclose((FILE *)f); }

   // On success the caller owns both handles and must close each with CloseHandle; on failure
   // neither output is written.
   BOOL CreateProcess(const char *app, char *cmdLine, DWORD flags, WORD show, HANDLE *process,
                      HANDLE *thread) override
   {
      win::StartupInfo si;
      // Zeroing leaves the reserved pointers null, as the system demands, and the fields not set
      // here at their defaults.
      memset(&si, 0, sizeof si);
      si.cb = sizeof si;
      // Without this flag the system ignores showWindow, and SW_HIDE would have no effect.
      si.flags = win::STARTF_USESHOWWINDOW;
      si.showWindow = show;
      win::ProcessInfo pi;
      memset(&pi, 0, sizeof pi);
      // The new process inherits no handles, and the null environment and directory give it those
      // of the calling process.
      if (!::CreateProcessA(app, cmdLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                            &pi)) {
         return FALSE;
      }
      *process = pi.process;
      *thread = pi.thread;
      return TRUE;
   }
   DWORD WaitForSingleObject(HANDLE h, DWORD ms) override { return ::WaitForSingleObject(h, ms); }
   // A process that is still running yields the code 259, which looks like any other exit code, so
   // wait for its end first.
   BOOL GetExitCodeProcess(HANDLE process, DWORD *code) override
   {
      return ::GetExitCodeProcess(process, code);
   }
   BOOL CloseHandle(HANDLE h) override { return ::CloseHandle(h); }

   void Sleep(DWORD ms) override { ::Sleep(ms); }
   BOOL LocalTime(struct tm *out) override
   {
      time_t now = time(nullptr);
      // The result points to storage owned by the C runtime that a later call may overwrite, hence
      // the copy into the caller's structure.
      struct tm *t = localtime(&now);
      if (t == nullptr) {
         return FALSE;
      }
      *out = *t;
      return TRUE;
   }
};

}  // namespace

SetupSys *
SetupSys_Platform()
{
   // Built on the first call and kept until the process ends, so SetupSys_Get can hold on to the
   // pointer and nobody has to delete it.
   static WinSys sys;
   return &sys;
}
