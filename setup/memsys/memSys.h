/*
 * An in-memory system behind the setup facade, for the tests and the
 * benchmark: a registry tree, the installer's property table, a file tree of
 * drive-letter paths with read-only attributes, locked files and junctions,
 * scripted message-box answers, recorded processes with exit codes, an
 * unpacking-library stand-in, a clock that only moves when slept on, and
 * C-runtime streams whose text mode writes "\r\n" for "\n" as Windows does.
 *
 * Names are compared without case, as the system does; paths take "\" or
 * "/", a "." in them is the folder it stands in, a share's path
 * ("\\server\...") names nothing on a drive, and a relative path is taken
 * from the current directory; only "\" separates the names of a registry
 * key.  The public members are the scripted answers and the records a test
 * looks at.
 */
#ifndef SETUP_MEMSYS_MEMSYS_H
#define SETUP_MEMSYS_MEMSYS_H

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sys/setupSys.h"

class MemSys : public SetupSys {
public:
   static const MSIHANDLE kInstall = 7;   // the only valid installation handle

   MemSys();
   ~MemSys() override;

   // Registry set-up and inspection.
   void SetString(HKEY root, const std::string &key, const std::string &name,
                  const std::string &value);
   void SetDword(HKEY root, const std::string &key, const std::string &name, DWORD value);
   void MakeKey(HKEY root, const std::string &key);
   bool KeyExists(HKEY root, const std::string &key) const;
   std::optional<std::string> Value(HKEY root, const std::string &key,
                                    const std::string &name) const;
   std::optional<DWORD> ValueType(HKEY root, const std::string &key,
                                  const std::string &name) const;
   std::vector<std::string> ValueNames(HKEY root, const std::string &key) const;
   // The key cannot be deleted, or written (values set, sub-keys made).
   void DenyDelete(HKEY root, const std::string &key);
   void DenyWrite(HKEY root, const std::string &key);
   // The key cannot be opened (its access list keeps this process out).
   void DenyOpen(HKEY root, const std::string &key);
   size_t OpenKeys() const { return mKeyHandles.size(); }
   size_t OpenHandles() const { return mHandles.size() + mStreams.size(); }

   // File tree set-up and inspection.
   void MakeDirs(const std::string &path);
   void WriteFile(const std::string &path, const std::string &bytes);
   std::optional<std::string> ReadFile(const std::string &path) const;
   bool Exists(const std::string &path) const;
   void SetReadOnly(const std::string &path, bool on);
   bool IsReadOnly(const std::string &path) const;
   void Lock(const std::string &path, bool on);
   void MakeJunction(const std::string &link, const std::string &target);
   std::vector<std::string> Children(const std::string &dir) const;
   int Opens(const std::string &path) const;
   std::string LogText() const;   // the setup log as it is on disk

   // An unpacking library at path; its "Uncompress" gives result and, on
   // success, leaves perl5 and the two command scripts in the destination.
   void AddUnpacker(const std::string &path, int result, bool hasExport = true);

   struct Box {
      HWND owner;
      std::string text;
      std::string caption;
      UINT type;
      size_t propertiesSetBefore;
   };
   struct Process {
      std::string program;   // as the system chose it
      bool byAppName;
      std::string cmdLine;
      DWORD flags;
      WORD show;
      bool waited;
   };
   struct Load {
      std::string path;
      DWORD flags;
   };
   struct UnpackCall {
      HWND owner;
      std::string dest;
      std::string archive;
      std::string title;
      int flags;
   };
   struct Window {
      std::string className;
      std::string title;
      bool textUnreadable;
   };

   std::map<std::string, std::string> properties;
   std::vector<std::pair<std::string, std::string>> propertySets;
   std::vector<Window> windows;
   std::deque<int> answers;   // for boxes other than OK boxes
   std::vector<Box> boxes;
   int unansweredBoxes = 0;
   std::vector<Process> processes;
   std::map<std::string, DWORD> exitCodes;   // by folded program path
   bool createProcessFails = false;
   bool exitCodeFails = false;
   std::vector<Load> loads;
   int frees = 0;
   std::vector<UnpackCall> unpackCalls;
   std::string unpackedBat = "set PERL5LIB=%perldir%\\perl5\r\ncd /d \"%installdir%\"\r\n";
   std::string unpackedScript = "#!/bin/sh\nexport LIBDIR=\"%winlibdir%\"\n";
   std::map<std::string, std::string> env;   // names folded
   std::string tempPath = "C:\\Temp\\";
   std::string currentDir = "C:\\Work";
   std::string systemDir = "C:\\Windows\\system32";
   std::string windowsDir = "C:\\Windows";
   long long diskFree = -1;   // bytes writes may still add; -1 no limit
   uint64_t clockMs = 0;
   std::vector<DWORD> sleeps;
   bool localTimeFails = false;
   struct tm localTime {};

   // SetupSys.
   DWORD GetLastError() override { return mLastError; }
   LONG RegCreateKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) override;
   LONG RegOpenKeyEx(HKEY root, const char *sub, DWORD access, HKEY *out) override;
   LONG RegCloseKey(HKEY key) override;
   LONG RegSetValueEx(HKEY key, const char *name, DWORD type, const void *data,
                      DWORD size) override;
   LONG RegQueryValueEx(HKEY key, const char *name, DWORD *type, void *data,
                        DWORD *size) override;
   LONG RegDeleteValue(HKEY key, const char *name) override;
   LONG RegDeleteKey(HKEY key, const char *sub) override;
   LONG RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameLen) override;
   LONG RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *type, void *data,
                     DWORD *dataLen) override;
   UINT MsiGetProperty(MSIHANDLE install, const char *name, char *buf, DWORD *len) override;
   UINT MsiSetProperty(MSIHANDLE install, const char *name, const char *value) override;
   HWND FindWindow(const char *className, const char *title) override;
   int GetWindowText(HWND wnd, char *buf, int max) override;
   int MessageBox(HWND owner, const char *text, const char *caption, UINT type) override;
   HMODULE GetModuleHandle(const char *name) override;
   DWORD StringBlockSize(HMODULE module, const SetupStringTable &table, UINT block) override;
   int LoadString(HMODULE module, const SetupStringTable &table, UINT id, char *buf,
                  int max) override;
   HMODULE LoadLibraryEx(const char *path, DWORD flags) override;
   void *GetProcAddress(HMODULE module, const char *name) override;
   BOOL FreeLibrary(HMODULE module) override;
   DWORD GetFileAttributes(const char *path) override;
   BOOL SetFileAttributes(const char *path, DWORD attributes) override;
   BOOL DeleteFile(const char *path) override;
   BOOL RemoveDirectory(const char *path) override;
   BOOL MoveFileEx(const char *from, const char *to, DWORD flags) override;
   HANDLE FindFirstFile(const char *pattern, SetupFindData *data) override;
   BOOL FindNextFile(HANDLE find, SetupFindData *data) override;
   BOOL FindClose(HANDLE find) override;
   UINT GetTempFileName(const char *dir, const char *prefix, char *out) override;
   DWORD GetTempPath(DWORD len, char *buf) override;
   DWORD ExpandEnvironmentStrings(const char *src, char *dst, DWORD len) override;
   UINT GetSystemDirectory(char *buf, UINT len) override;
   UINT GetWindowsDirectory(char *buf, UINT len) override;
   SetupFile *FileOpen(const char *path, const char *mode) override;
   int FileGetc(SetupFile *f) override;
   size_t FileWrite(SetupFile *f, const char *data, size_t len) override;
   int FileError(SetupFile *f) override;
   int FileClose(SetupFile *f) override;
   BOOL CreateProcess(const char *app, char *cmdLine, DWORD flags, WORD show, HANDLE *process,
                      HANDLE *thread) override;
   DWORD WaitForSingleObject(HANDLE h, DWORD ms) override;
   BOOL GetExitCodeProcess(HANDLE process, DWORD *code) override;
   BOOL CloseHandle(HANDLE h) override;
   void Sleep(DWORD ms) override;
   BOOL LocalTime(struct tm *out) override;

   static std::string Fold(const std::string &s);

private:
   struct RegValue {
      std::string name;
      DWORD type;
      std::string data;
   };
   struct RegNode {
      std::map<std::string, RegNode> subs;   // by folded name
      std::map<std::string, std::string> names;   // folded -> as given
      std::vector<RegValue> values;
      bool denyDelete = false;
      bool denyWrite = false;
      bool denyOpen = false;
   };
   struct KeyRef {
      uintptr_t root;
      std::vector<std::string> path;   // as given
   };
   struct Node {
      std::string name;
      bool dir = false;
      bool readOnly = false;
      bool locked = false;
      int openStreams = 0;
      std::string junction;   // folded target of a junction
      std::string data;
   };
   struct Unpacker {
      int result;
      bool hasExport;
   };
   struct Find {
      std::vector<SetupFindData> entries;
      size_t next;
   };

   LONG Fail(DWORD err)
   {
      mLastError = err;
      return (LONG)err;
   }
   BOOL FailB(DWORD err)
   {
      mLastError = err;
      return FALSE;
   }
   bool RefOf(HKEY key, const char *sub, KeyRef *out) const;
   RegNode *NodeOf(const KeyRef &ref, bool create, bool *denied = nullptr);
   const RegNode *NodeOf(const KeyRef &ref) const;
   HKEY NewKeyHandle(const KeyRef &ref);
   RegValue *FindValue(RegNode *n, const char *name);
   const RegValue *FindValue(HKEY root, const std::string &key, const std::string &name) const;
   const RegNode *Lookup(HKEY root, const std::string &key) const;
   RegNode *LookupMut(HKEY root, const std::string &key);

   std::string Resolve(const std::string &path, bool followLast) const;
   static std::string Parent(const std::string &key);
   Node *FileNode(const std::string &path, bool followLast = false);
   const Node *FileNode(const std::string &path, bool followLast = false) const;
   bool HasChildren(const std::string &key) const;
   void Free(const Node &n);   // gives a file's bytes back to the disk
   HANDLE NewHandle();

   DWORD mLastError = 0;
   std::map<uintptr_t, RegNode> mRoots;
   std::map<uintptr_t, KeyRef> mKeyHandles;
   std::map<std::string, Node> mFiles;   // by folded full path
   std::map<std::string, int> mOpens;
   std::set<std::unique_ptr<SetupFile>> mStreams;
   std::map<std::string, Unpacker> mUnpackers;
   std::map<uintptr_t, std::string> mModules;
   std::map<uintptr_t, Find> mFinds;
   std::map<uintptr_t, DWORD> mProcessCodes;
   std::set<uintptr_t> mHandles;
   uintptr_t mNextHandle = 0x1000;
   UINT mTempCounter = 0;

   friend int MemSys_Uncompress(HWND, const char *, const char *, const char *, int);
};

#endif
