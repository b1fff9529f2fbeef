/*
 * The one door from the installer custom actions to the system.
 *
 * The actions and their utility set never call the operating system
 * themselves: every registry, installer, window, file, process, library and
 * clock call goes through the SetupSys in force (SetupSys_Get).  On Windows
 * that is the thin binding of real calls (setupSysWin.cc); in the tests it is
 * the in-memory system of setup/memsys.  The calls keep the shape, the
 * arguments and the results of the Windows functions they stand for (ANSI
 * strings, error codes, the last error), so the binding stays one line each.
 *
 * The types below are this project's own, sized as the installer's ABI
 * wants them; they are not taken from any platform header.
 */
#ifndef SETUP_SYS_SETUPSYS_H
#define SETUP_SYS_SETUPSYS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SETUP_STDCALL __stdcall
#else
#define SETUP_STDCALL
#endif

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint32_t MSIHANDLE;

struct SetupKey;
struct SetupWindow;
struct SetupModule;
struct SetupObject;
typedef SetupKey *HKEY;
typedef SetupWindow *HWND;
typedef SetupModule *HMODULE;
typedef SetupObject *HANDLE;

#define SETUP_ROOT(n) ((HKEY)(uintptr_t)(n))
#define HKEY_CLASSES_ROOT SETUP_ROOT(0x80000000u)
#define HKEY_CURRENT_USER SETUP_ROOT(0x80000001u)
#define HKEY_LOCAL_MACHINE SETUP_ROOT(0x80000002u)
#define HKEY_USERS SETUP_ROOT(0x80000003u)
#define HKEY_CURRENT_CONFIG SETUP_ROOT(0x80000005u)

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;

/* Installer results of a custom action. */
constexpr UINT SETUP_RESULT_SUCCESS = 0;
constexpr UINT SETUP_RESULT_USEREXIT = 1602;
constexpr UINT SETUP_RESULT_FAILURE = 1603;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_DELETE = 0x10000;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

constexpr UINT MB_OK = 0x00;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT IDOK = 1;
constexpr UINT IDYES = 6;
constexpr UINT IDNO = 7;

constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD SW_HIDE = 0;
constexpr DWORD SW_SHOWNORMAL = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

#define SETUP_MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

/* One text of a library's string table. */
struct SetupStringEntry {
   UINT id;
   const char *text;
};

struct SetupStringTable {
   const SetupStringEntry *entries;
   size_t count;
};

/* One entry of a directory listing. */
struct SetupFindData {
   DWORD attributes;
   char name[SETUP_MAX_PATH];
};

/* A C-runtime stream; text mode turns "\n" into "\r\n" on writing and back. */
struct SetupFile;

/* The unpacking library's "Uncompress". */
typedef int(SETUP_STDCALL *SetupUncompressFn)(HWND owner, const char *destDir,
                                              const char *archive, const char *title, int flags);

class SetupSys {
public:
   virtual ~SetupSys() = default;

   virtual DWORD GetLastError() = 0;

   // Registry.
   virtual LONG RegCreateKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) = 0;
   virtual LONG RegOpenKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) = 0;
   virtual LONG RegCloseKey(HKEY key) = 0;
   virtual LONG RegSetValueEx(HKEY key, const char *name, DWORD type, const void *data,
                              DWORD size) = 0;
   virtual LONG RegQueryValueEx(HKEY key, const char *name, DWORD *type, void *data,
                                DWORD *size) = 0;
   virtual LONG RegDeleteValue(HKEY key, const char *name) = 0;
   virtual LONG RegDeleteKey(HKEY key, const char *sub) = 0;
   virtual LONG RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameLen) = 0;
   virtual LONG RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *type,
                             void *data, DWORD *dataLen) = 0;

   // Installer properties.
   virtual UINT MsiGetProperty(MSIHANDLE install, const char *name, char *buf, DWORD *len) = 0;
   virtual UINT MsiSetProperty(MSIHANDLE install, const char *name, const char *value) = 0;

   // Windows and message boxes.
   virtual HWND FindWindow(const char *className, const char *title) = 0;
   virtual int GetWindowText(HWND wnd, char *buf, int max) = 0;
   virtual int MessageBox(HWND owner, const char *text, const char *caption, UINT type) = 0;

   // Modules and the string table.  A string block's size is 0 when it is
   // not there (the block of module `module` numbered `block`).
   virtual HMODULE GetModuleHandle(const char *name) = 0;
   virtual DWORD StringBlockSize(HMODULE module, const SetupStringTable &table, UINT block) = 0;
   virtual int LoadString(HMODULE module, const SetupStringTable &table, UINT id, char *buf,
                          int max) = 0;
   virtual HMODULE LoadLibraryEx(const char *path, DWORD flags) = 0;
   virtual void *GetProcAddress(HMODULE module, const char *name) = 0;
   virtual BOOL FreeLibrary(HMODULE module) = 0;

   // Files and directories.
   virtual DWORD GetFileAttributes(const char *path) = 0;
   virtual BOOL SetFileAttributes(const char *path, DWORD attributes) = 0;
   virtual BOOL DeleteFile(const char *path) = 0;
   virtual BOOL RemoveDirectory(const char *path) = 0;
   virtual BOOL MoveFileEx(const char *from, const char *to, DWORD flags) = 0;
   virtual HANDLE FindFirstFile(const char *pattern, SetupFindData *data) = 0;
   virtual BOOL FindNextFile(HANDLE find, SetupFindData *data) = 0;
   virtual BOOL FindClose(HANDLE find) = 0;
   // Creates an empty file of a new name in dir; 0 on failure.
   virtual UINT GetTempFileName(const char *dir, const char *prefix, char *out) = 0;
   virtual DWORD GetTempPath(DWORD len, char *buf) = 0;
   virtual DWORD ExpandEnvironmentStrings(const char *src, char *dst, DWORD len) = 0;
   virtual UINT GetSystemDirectory(char *buf, UINT len) = 0;
   virtual UINT GetWindowsDirectory(char *buf, UINT len) = 0;

   // C-runtime streams (fopen modes, "t" or "b"; with "x" a new file only,
   // failing with ERROR_FILE_EXISTS when the name is taken).
   virtual SetupFile *FileOpen(const char *path, const char *mode) = 0;
   virtual int FileGetc(SetupFile *f) = 0;   // EOF at the end or on error
   virtual size_t FileWrite(SetupFile *f, const char *data, size_t len) = 0;
   virtual int FileError(SetupFile *f) = 0;  // non-zero after a failed read or write
   virtual int FileClose(SetupFile *f) = 0;  // 0, or EOF when buffered data was lost

   // Processes.
   virtual BOOL CreateProcess(const char *app, char *cmdLine, DWORD flags, WORD show,
                              HANDLE *process, HANDLE *thread) = 0;
   virtual DWORD WaitForSingleObject(HANDLE h, DWORD ms) = 0;
   virtual BOOL GetExitCodeProcess(HANDLE process, DWORD *code) = 0;
   virtual BOOL CloseHandle(HANDLE h) = 0;

   // Clock.
   virtual void Sleep(DWORD ms) = 0;
   virtual BOOL LocalTime(struct tm *out) = 0;
};

/* The system in force; SetupSys_Set(NULL) returns to the platform's own. */
SetupSys &SetupSys_Get();
void SetupSys_Set(SetupSys *sys);
/* Counts the changes of the system in force: what was learnt of one holds for it alone. */
unsigned SetupSys_Generation();

/* The platform's own system (the Windows binding), NULL where there is none. */
SetupSys *SetupSys_Platform();

/*
 * String tables as the system keeps them: blocks of 16 texts, block n holding
 * the numbers (n - 1) * 16 to n * 16 - 1, each text stored as a length and
 * its UTF-16 units.  These give what a lookup in such a block returns.
 */
DWORD SetupStrings_BlockSize(const SetupStringTable &table, UINT block);
int SetupStrings_Load(const SetupStringTable &table, UINT id, char *buf, int max);

#endif
