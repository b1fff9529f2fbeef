// The in-memory system of the setup tests.
#include "memSys.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

// Plays the parts of Windows that the setup code calls, the registry, installer properties,
// windows, modules, files, streams and processes, out of maps and lists held in one MemSys. Names
// are folded to lower case before lookup, and paths pass through Resolve, so different spellings
// of a path reach the same node. Handles are plain rising numbers that lead to entries in those
// maps; closing one removes its entry, which lets a test count what was left open. Calls also
// append to public lists such as boxes, loads and processes, and tests seed the state and read the
// results through the helper methods beside them.
struct SetupFile {
   std::string key;
   bool text;
   bool write;
   // The reading position only. Writes append to the end of data and leave it alone.
   size_t pos;
   bool error;
   std::string *data;   // the open file's bytes: an open file is neither deleted nor moved
};

// MemSys_Uncompress is reached through a plain function pointer with no object argument, so it
// finds its system here. The constructor sets it, which makes the newest MemSys the one that
// answers.
static MemSys *gCurrent;
// The module that GetModuleHandle(nullptr) gives out. StringBlockSize and LoadString compare
// against it to tell the program from a loaded library.
static const uintptr_t kProgramModule = 0x400000;
static const DWORD ERROR_DIRECTORY = 267;
static const DWORD ERROR_BAD_EXE_FORMAT = 193;

// Registry names, file keys, environment names and exit code paths all go through this before they
// are compared or stored. The cast to unsigned char matters because tolower is undefined for
// negative values, which bytes above 0x7F may be where char is signed.
std::string
MemSys::Fold(const std::string &s)
{
   std::string f(s);
   for (char &c : f) {
      c = (char)tolower((unsigned char)c);
   }
   return f;
}

/* The non-empty runs of s between any of the separators seps. */
static std::vector<std::string>
Split(const std::string &s, const char *seps)
{
   std::vector<std::string> parts;
   std::string cur;
   for (char c : s) {
      if (strchr(seps, c) != nullptr) {
         if (!cur.empty()) {
            parts.push_back(cur);
         }
         cur.clear();
      } else {
         cur.push_back(c);
      }
   }
   if (!cur.empty()) {
      parts.push_back(cur);
   }
   return parts;
}

/* The names along a registry key's path: only "\" separates; "/" is a character of a name. */
static std::vector<std::string>
KeyNames(const std::string &key)
{
   return Split(key, "\\");
}

/*
 * The names along a file path as the system reads it: "\" and "/" both
 * separate, and "." stands for the folder it is in, so it names nothing.
 */
static std::vector<std::string>
PathNames(const std::string &path)
{
   std::vector<std::string> parts = Split(path, "\\/");
   parts.erase(std::remove(parts.begin(), parts.end(), "."), parts.end());
   return parts;
}

/* The last name of a path, or the path itself when it has none. */
static std::string
LastName(const std::string &path)
{
   std::vector<std::string> parts = PathNames(path);
   return parts.empty() ? path : parts.back();
}

// Follows the system's convention for sized buffers. When the text fits, the result is its length
// without the NUL; otherwise buf stays untouched and the result is the size needed with the NUL.
// "C:\Windows" has 10 characters, so len 11 copies it and gives 10, while len 10 copies nothing
// and gives 11.
static DWORD
CopyOut(const std::string &s, char *buf, DWORD len)
{
   if (buf == nullptr || len <= s.size()) {
      return (DWORD)s.size() + 1;
   }
   memcpy(buf, s.c_str(), s.size() + 1);
   return (DWORD)s.size();
}

// Builds the smallest system the library can run in: the root keys, a few environment names, the
// standard folders and the registration program.
MemSys::MemSys()
{
   gCurrent = this;
   // These are the predefined root handles, from HKEY_CLASSES_ROOT up to HKEY_CURRENT_CONFIG.
   // Indexing creates an empty root for each; RefOf tells roots from opened keys by their
   // presence, and the const NodeOf relies on them through at().
   for (uintptr_t r = 0x80000000u; r <= 0x80000005u; r++) {
      mRoots[r];
   }
   // The names are stored folded because ExpandEnvironmentStrings folds the name before it looks
   // it up.
   env[Fold("TMP")] = "C:\\Temp";
   env[Fold("TEMP")] = "C:\\Temp";
   env[Fold("SystemRoot")] = "C:\\Windows";
   env[Fold("ProgramFiles")] = "C:\\Program Files";
   MakeDirs(tempPath);
   MakeDirs(currentDir);
   MakeDirs(systemDir);
   // CreateProcess refuses a program that has no file, so the registration actions could not start
   // regsvr32 without this entry.
   WriteFile(systemDir + "\\regsvr32.exe", "MZ");
   // In struct tm the year counts from 1900 and the month from 0, so month 2 is March.
   localTime.tm_year = 126;
   localTime.tm_mon = 2;
   localTime.tm_mday = 4;
   localTime.tm_hour = 5;
   localTime.tm_min = 6;
   localTime.tm_sec = 7;
}

MemSys::~MemSys()
{
   // A newer MemSys may have taken over the pointer since; only the one still in force clears it.
   if (gCurrent == this) {
      gCurrent = nullptr;
   }
}

// Registry.

bool
MemSys::RefOf(HKEY key, const char *sub, KeyRef *out) const
{
   // Turns a root or an opened key plus an optional subkey path into a root and a list of names.
   // Only the handle is checked, not whether the key exists. A handle stores names rather than a
   // node pointer, so after its key is deleted the lookup finds nothing instead of following a
   // dangling pointer.
   uintptr_t k = (uintptr_t)key;
   if (mRoots.count(k) != 0) {
      *out = KeyRef{ k, {} };
   } else {
      auto it = mKeyHandles.find(k);
      if (it == mKeyHandles.end()) {
         return false;
      }
      *out = it->second;
   }
   for (const std::string &p : KeyNames(sub != nullptr ? sub : "")) {
      out->path.push_back(p);
   }
   return true;
}

// Walks from the root one name at a time and, when create is set, adds the missing keys. A caller
// that passes create must also pass denied, since it is written when a write-protected key would
// need a new subkey. Keys added before that point stay.
MemSys::RegNode *
MemSys::NodeOf(const KeyRef &ref, bool create, bool *denied)
{
   RegNode *n = &mRoots[ref.root];
   for (const std::string &name : ref.path) {
      std::string p = Fold(name);
      auto it = n->subs.find(p);
      if (it == n->subs.end()) {
         if (!create) {
            return nullptr;
         }
         // The protection concerns adding below this key; a subkey that already exists is walked
         // into without this test.
         if (n->denyWrite) {
            *denied = true;
            return nullptr;
         }
         it = n->subs.emplace(p, RegNode()).first;
         // The map is keyed by the folded name, so the spelling first used is kept apart for
         // RegEnumKeyEx to report.
         n->names[p] = name;
      }
      n = &it->second;
   }
   return n;
}

const MemSys::RegNode *
MemSys::NodeOf(const KeyRef &ref) const
{
   const RegNode *n = &mRoots.at(ref.root);
   for (const std::string &p : ref.path) {
      auto it = n->subs.find(Fold(p));
      if (it == n->subs.end()) {
         return nullptr;
      }
      n = &it->second;
   }
   return n;
}

// Registry handles share the counter with the other handles but live in their own map, so a number
// is not given out twice and RegCloseKey does not accept a file or process handle.
HKEY
MemSys::NewKeyHandle(const KeyRef &ref)
{
   uintptr_t h = mNextHandle++;
   mKeyHandles[h] = ref;
   return (HKEY)h;
}

LONG
MemSys::RegCreateKeyEx(HKEY root, const char *sub, DWORD, HKEY *out)
{
   KeyRef ref;
   if (!RefOf(root, sub, &ref)) {
      return Fail(ERROR_INVALID_HANDLE);
   }
   // The starting key itself must still exist. Without this step, creating below a handle whose
   // key was deleted would bring that key back, because NodeOf creates every missing name on the
   // way.
   KeyRef base;
   RefOf(root, nullptr, &base);
   if (NodeOf(base) == nullptr) {
      return Fail(ERROR_KEY_DELETED);
   }
   bool denied = false;
   if (NodeOf(ref, true, &denied) == nullptr) {
      return Fail(denied ? ERROR_ACCESS_DENIED : ERROR_KEY_DELETED);
   }
   *out = NewKeyHandle(ref);
   return ERROR_SUCCESS;
}

LONG
MemSys::RegOpenKeyEx(HKEY root, const char *sub, DWORD, HKEY *out)
{
   KeyRef ref;
   if (!RefOf(root, sub, &ref)) {
      return Fail(ERROR_INVALID_HANDLE);
   }
   const RegNode *n = NodeOf(ref);
   if (n == nullptr) {
      return Fail(ERROR_FILE_NOT_FOUND);
   }
   if (n->denyOpen) {
      return Fail(ERROR_ACCESS_DENIED);
   }
   *out = NewKeyHandle(ref);
   return ERROR_SUCCESS;
}

LONG
MemSys::RegCloseKey(HKEY key)
{
   return mKeyHandles.erase((uintptr_t)key) != 0 ? ERROR_SUCCESS : Fail(ERROR_INVALID_HANDLE);
}

// Gives a pointer into the values vector, valid until a value is added or removed. A null name
// means the key's default value, stored under the empty name.
MemSys::RegValue *
MemSys::FindValue(RegNode *n, const char *name)
{
   std::string f = Fold(name != nullptr ? name : "");
   for (RegValue &v : n->values) {
      if (Fold(v.name) == f) {
         return &v;
      }
   }
   return nullptr;
}

LONG
MemSys::RegSetValueEx(HKEY key, const char *name, DWORD type, const void *data, DWORD size)
{
   KeyRef ref;
   RegNode *n = RefOf(key, nullptr, &ref) ? NodeOf(ref, false) : nullptr;
   if (n == nullptr) {
      return Fail(ERROR_INVALID_HANDLE);
   }
   if (n->denyWrite) {
      return Fail(ERROR_ACCESS_DENIED);
   }
   std::string bytes((const char *)data, size);
   RegValue *v = FindValue(n, name);
   // An existing value is changed where it stands, so its place in RegEnumValue's order and its
   // first spelling are kept; a new one goes to the end.
   if (v != nullptr) {
      v->type = type;
      v->data = bytes;
   } else {
      n->values.push_back(RegValue{ name != nullptr ? name : "", type, bytes });
   }
   return ERROR_SUCCESS;
}

// With null data the call only reports type and size, and succeeds. The size is stored before the
// room is checked, so a caller that gets ERROR_MORE_DATA knows how much to allocate: for 12 bytes
// of data and a size of 4, it returns with size set to 12 and copies nothing.
LONG
MemSys::RegQueryValueEx(HKEY key, const char *name, DWORD *type, void *data, DWORD *size)
{
   KeyRef ref;
   RegNode *n = RefOf(key, nullptr, &ref) ? NodeOf(ref, false) : nullptr;
   if (n == nullptr) {
      return Fail(ERROR_INVALID_HANDLE);
   }
   RegValue *v = FindValue(n, name);
   if (v == nullptr) {
      return Fail(ERROR_FILE_NOT_FOUND);
   }
   if (type != nullptr) {
      *type = v->type;
   }
   // The caller's room must be saved first, as the same variable then receives the real size.
   DWORD have = size != nullptr ? *size : 0;
   if (size != nullptr) {
      *size = (DWORD)v->data.size();
   }
   if (data != nullptr && have < v->data.size()) {
      return Fail(ERROR_MORE_DATA);
   }
   if (data != nullptr) {
      memcpy(data, v->data.data(), v->data.size());
   }
   return ERROR_SUCCESS;
}

LONG
MemSys::RegDeleteValue(HKEY key, const char *name)
{
   KeyRef ref;
   RegNode *n = RefOf(key, nullptr, &ref) ? NodeOf(ref, false) : nullptr;
   if (n == nullptr) {
      return Fail(ERROR_INVALID_HANDLE);
   }
   RegValue *v = FindValue(n, name);
   if (v == nullptr) {
      return Fail(ERROR_FILE_NOT_FOUND);
   }
   if (n->denyWrite) {
      return Fail(ERROR_ACCESS_DENIED);
   }
   // The pointer's distance from the start of the vector is the index to erase.
   n->values.erase(n->values.begin() + (v - n->values.data()));
   return ERROR_SUCCESS;
}

// Removes a single key and refuses one that still has subkeys, so a tree must be deleted from the
// bottom up. A root cannot be deleted. With an empty sub the path is the handle's own, so the key
// behind the handle goes.
LONG
MemSys::RegDeleteKey(HKEY key, const char *sub)
{
   KeyRef ref;
   if (!RefOf(key, sub, &ref) || ref.path.empty()) {
      return Fail(ERROR_INVALID_PARAMETER);
   }
   std::string last = Fold(ref.path.back());
   ref.path.pop_back();
   RegNode *parent = NodeOf(ref, false);
   // The blank iterator only fills the other branch; the next test checks parent first, so it is
   // not compared.
   auto it = parent != nullptr ? parent->subs.find(last) : decltype(parent->subs.end())();
   if (parent == nullptr || it == parent->subs.end()) {
      return Fail(ERROR_FILE_NOT_FOUND);
   }
   if (!it->second.subs.empty() || it->second.denyDelete) {
      return Fail(ERROR_ACCESS_DENIED);
   }
   parent->subs.erase(it);
   // The spelling must go with the key, or a later key of that name would start beside a stale
   // entry.
   parent->names.erase(last);
   return ERROR_SUCCESS;
}

// The index counts subkeys in the order of their folded names. Deleting one moves the later ones
// down, so a loop that deletes as it goes should ask for index 0 again or run from the end.
LONG
MemSys::RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameLen)
{
   KeyRef ref;
   RegNode *n = RefOf(key, nullptr, &ref) ? NodeOf(ref, false) : nullptr;
   if (n == nullptr) {
      return Fail(ERROR_KEY_DELETED);
   }
   if (index >= n->subs.size()) {
      return Fail(ERROR_NO_MORE_ITEMS);
   }
   auto it = n->subs.begin();
   std::advance(it, index);
   const std::string &s = n->names[it->first];
   // The room must hold the NUL too: a name of 5 characters needs a nameLen of at least 6.
   if (*nameLen <= s.size()) {
      return Fail(ERROR_MORE_DATA);
   }
   *nameLen = CopyOut(s, name, *nameLen);
   return ERROR_SUCCESS;
}

LONG
MemSys::RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *type, void *data,
                     DWORD *dataLen)
{
   KeyRef ref;
   RegNode *n = RefOf(key, nullptr, &ref) ? NodeOf(ref, false) : nullptr;
   if (n == nullptr) {
      return Fail(ERROR_KEY_DELETED);
   }
   if (index >= n->values.size()) {
      return Fail(ERROR_NO_MORE_ITEMS);
   }
   const RegValue &v = n->values[index];
   // Both sizes are checked before anything is written, so a call that fails with ERROR_MORE_DATA
   // leaves the caller's variables as they were.
   if (*nameLen <= v.name.size()) {
      return Fail(ERROR_MORE_DATA);
   }
   if (data != nullptr && dataLen != nullptr && *dataLen < v.data.size()) {
      return Fail(ERROR_MORE_DATA);
   }
   *nameLen = CopyOut(v.name, name, *nameLen);
   if (type != nullptr) {
      *type = v.type;
   }
   if (data != nullptr && dataLen != nullptr) {
      memcpy(data, v.data.data(), v.data.size());
   }
   if (dataLen != nullptr) {
      *dataLen = (DWORD)v.data.size();
   }
   return ERROR_SUCCESS;
}

const MemSys::RegNode *
MemSys::Lookup(HKEY root, const std::string &key) const
{
   KeyRef ref;
   return RefOf(root, key.c_str(), &ref) ? NodeOf(ref) : nullptr;
}

// Lookup for the helpers that seed state: missing keys are created on the way. It gives null for
// an unknown root or when a write-protected key stands where a new subkey is needed, so create the
// keys below before calling DenyWrite.
MemSys::RegNode *
MemSys::LookupMut(HKEY root, const std::string &key)
{
   KeyRef ref;
   bool denied = false;
   return RefOf(root, key.c_str(), &ref) ? NodeOf(ref, true, &denied) : nullptr;
}

void
MemSys::SetString(HKEY root, const std::string &key, const std::string &name,
                  const std::string &value)
{
   RegNode *n = LookupMut(root, key);
   // The terminating NUL is part of the stored data, as it normally is for REG_SZ, so Value gives
   // it back as well. The value is appended without looking for the name, and lookups take the
   // first match, so seed a name once per key.
   n->values.push_back(RegValue{ name, REG_SZ, value + std::string(1, '\0') });
}

void
MemSys::SetDword(HKEY root, const std::string &key, const std::string &name, DWORD value)
{
   RegNode *n = LookupMut(root, key);
   n->values.push_back(RegValue{ name, REG_DWORD, std::string((const char *)&value, 4) });
}

void
MemSys::MakeKey(HKEY root, const std::string &key)
{
   LookupMut(root, key);
}

bool
MemSys::KeyExists(HKEY root, const std::string &key) const
{
   return Lookup(root, key) != nullptr;
}

const MemSys::RegValue *
MemSys::FindValue(HKEY root, const std::string &key, const std::string &name) const
{
   const RegNode *n = Lookup(root, key);
   if (n != nullptr) {
      for (const RegValue &v : n->values) {
         if (Fold(v.name) == Fold(name)) {
            return &v;
         }
      }
   }
   return nullptr;
}

std::optional<std::string>
MemSys::Value(HKEY root, const std::string &key, const std::string &name) const
{
   const RegValue *v = FindValue(root, key, name);
   return v != nullptr ? std::optional<std::string>(v->data) : std::nullopt;
}

// An empty optional means that the key or the value is missing, which keeps it apart from a type
// number of 0.
std::optional<DWORD>
MemSys::ValueType(HKEY root, const std::string &key, const std::string &name) const
{
   const RegValue *v = FindValue(root, key, name);
   return v != nullptr ? std::optional<DWORD>(v->type) : std::nullopt;
}

std::vector<std::string>
MemSys::ValueNames(HKEY root, const std::string &key) const
{
   std::vector<std::string> names;
   const RegNode *n = Lookup(root, key);
   if (n != nullptr) {
      for (const RegValue &v : n->values) {
         names.push_back(v.name);
      }
   }
   return names;
}

void
MemSys::DenyDelete(HKEY root, const std::string &key)
{
   LookupMut(root, key)->denyDelete = true;
}

void
MemSys::DenyOpen(HKEY root, const std::string &key)
{
   LookupMut(root, key)->denyOpen = true;
}

void
MemSys::DenyWrite(HKEY root, const std::string &key)
{
   LookupMut(root, key)->denyWrite = true;
}

// Installer properties.

UINT
MemSys::MsiGetProperty(MSIHANDLE install, const char *name, char *buf, DWORD *len)
{
   if (install != kInstall) {
      return (UINT)Fail(ERROR_INVALID_HANDLE);
   }
   auto it = properties.find(name);
   std::string value = it != properties.end() ? it->second : "";
   DWORD have = *len;
   *len = (DWORD)value.size();
   if (have <= value.size()) {
      if (have > 0) {
         memcpy(buf, value.data(), have - 1);
         buf[have - 1] = '\0';
      }
      return ERROR_MORE_DATA;
   }
   memcpy(buf, value.c_str(), value.size() + 1);
   return ERROR_SUCCESS;
}

UINT
MemSys::MsiSetProperty(MSIHANDLE install, const char *name, const char *value)
{
   if (install != kInstall) {
      return (UINT)Fail(ERROR_INVALID_HANDLE);
   }
   properties[name] = value != nullptr ? value : "";
   // Sets are logged in order, repeats included, so a test can see more than the final value;
   // MessageBox notes the log's length for the same purpose.
   propertySets.emplace_back(name, properties[name]);
   return ERROR_SUCCESS;
}

// Windows and message boxes.

HWND
MemSys::FindWindow(const char *className, const char *title)
{
   for (size_t i = 0; i < windows.size(); i++) {
      if ((className == nullptr || windows[i].className == className) &&
          (title == nullptr || windows[i].title == title)) {
         // The handle encodes the index: the first window is 0x100, the third 0x300, and none is
         // null. GetWindowText divides to get back, so windows may be added at the end, but
         // removing one shifts the handles after it.
         return (HWND)(uintptr_t)(0x100 * (i + 1));
      }
   }
   mLastError = ERROR_FILE_NOT_FOUND;
   return nullptr;
}

int
MemSys::GetWindowText(HWND wnd, char *buf, int max)
{
   size_t i = (uintptr_t)wnd / 0x100;
   if (i == 0 || i > windows.size() || windows[i - 1].textUnreadable || max <= 0) {
      mLastError = ERROR_ACCESS_DENIED;
      return 0;
   }
   // One place is kept for the NUL: the title "Setup" with max 4 gives "Set" and returns 3.
   std::string t = windows[i - 1].title.substr(0, (size_t)max - 1);
   memcpy(buf, t.c_str(), t.size() + 1);
   return (int)t.size();
}

int
MemSys::MessageBox(HWND owner, const char *text, const char *caption, UINT type)
{
   // The number of properties set so far is stored with the box, which shows what the action had
   // already set when the box appeared.
   boxes.push_back(Box{ owner, text, caption, type, propertySets.size() });
   // The low four bits of the type choose the buttons. A box with only OK has one possible answer,
   // so it takes nothing from the answers queue.
   if ((type & 0xF) == MB_OK) {
      return IDOK;
   }
   if (answers.empty()) {
      // The count lets a test notice a question it did not foresee; the 0 returned matches no
      // button.
      unansweredBoxes++;
      return 0;
   }
   int a = answers.front();
   answers.pop_front();
   return a;
}

// Modules.

HMODULE
MemSys::GetModuleHandle(const char *name)
{
   return name == nullptr ? (HMODULE)kProgramModule : nullptr;
}

DWORD
MemSys::StringBlockSize(HMODULE module, const SetupStringTable &table, UINT block)
{
   // The program that loaded a library has no string table of its own.
   if (module == nullptr || (uintptr_t)module == kProgramModule) {
      mLastError = 1814;   // no such resource
      return 0;
   }
   return SetupStrings_BlockSize(table, block);
}

int
MemSys::LoadString(HMODULE module, const SetupStringTable &table, UINT id, char *buf, int max)
{
   if (module == nullptr || (uintptr_t)module == kProgramModule) {
      return 0;
   }
   return SetupStrings_Load(table, id, buf, max);
}

// Registers a library that can be loaded. LoadLibraryEx wants both the file and the entry in
// mUnpackers, so both are made here under the same resolved path.
void
MemSys::AddUnpacker(const std::string &path, int result, bool hasExport)
{
   WriteFile(path, "MZ");
   mUnpackers[Resolve(path, true)] = Unpacker{ result, hasExport };
}

HMODULE
MemSys::LoadLibraryEx(const char *path, DWORD flags)
{
   // Recorded before the checks, so failed attempts are listed as well.
   loads.push_back(Load{ path, flags });
   std::string key = Resolve(path, true);
   if (mFiles.count(key) == 0) {
      mLastError = ERROR_MOD_NOT_FOUND;
      return nullptr;
   }
   // A file that exists but was not added by AddUnpacker is treated as no library, which is a
   // different error from a missing file.
   if (mUnpackers.count(key) == 0) {
      mLastError = ERROR_BAD_EXE_FORMAT;
      return nullptr;
   }
   uintptr_t h = (uintptr_t)NewHandle();
   mModules[h] = key;
   return (HMODULE)h;
}

int
MemSys_Uncompress(HWND owner, const char *dest, const char *archive, const char *title,
                  int flags)
{
   MemSys *m = gCurrent;
   m->unpackCalls.push_back(MemSys::UnpackCall{ owner, dest, archive, title, flags });
   // The library that answers is the one loaded last.
   const MemSys::Unpacker &u = m->mUnpackers.at(std::prev(m->mModules.end())->second);
   // Only result 1 leaves files behind. Other results return without touching the disk, so the
   // caller meets a failed unpacking with nothing unpacked.
   if (u.result == 1) {
      std::string d(dest);
      m->MakeDirs(d + "\\perl5");
      m->WriteFile(d + "\\qarsen-cmd.bat", m->unpackedBat);
      m->WriteFile(d + "\\qarsen-cmd", m->unpackedScript);
   }
   return u.result;
}

// Has the calling convention that SetupUncompressFn expects, so GetProcAddress can hand out its
// address.
static int SETUP_STDCALL
StandInUncompress(HWND owner, const char *dest, const char *archive, const char *title, int flags)
{
   return MemSys_Uncompress(owner, dest, archive, title, flags);
}

void *
MemSys::GetProcAddress(HMODULE module, const char *name)
{
   auto it = mModules.find((uintptr_t)module);
   if (it == mModules.end()) {
      mLastError = ERROR_INVALID_HANDLE;
      return nullptr;
   }
   // The at() finds its entry because LoadLibraryEx only records modules whose path is in
   // mUnpackers.
   if (!mUnpackers.at(it->second).hasExport || strcmp(name, "Uncompress") != 0) {
      mLastError = ERROR_PROC_NOT_FOUND;
      return nullptr;
   }
   SetupUncompressFn fn = StandInUncompress;
   return (void *)fn;
}

BOOL
MemSys::FreeLibrary(HMODULE module)
{
   if (mModules.erase((uintptr_t)module) == 0) {
      return FailB(ERROR_INVALID_HANDLE);
   }
   // NewHandle entered the module in mHandles as well, so it has to leave both or it would still
   // count as open.
   mHandles.erase((uintptr_t)module);
   frees++;
   return TRUE;
}

// Files.

void
MemSys::Free(const Node &n)
{
   // A negative diskFree means that space is not limited. Only content bytes count, not names or
   // folders. Call this before the node's data is cleared or erased, since the amount is read from
   // it.
   if (diskFree >= 0) {
      diskFree += (long long)n.data.size();
   }
}

// Turns a path into its key in mFiles: absolute, folded, with single "\" separators and junctions
// replaced by their targets. "C:/Temp/./A.txt" becomes "c:\temp\a.txt". With followLast false the
// last name is not followed, so the result names a junction itself; deleting and moving depend on
// that. The path need not exist.
std::string
MemSys::Resolve(const std::string &path, bool followLast) const
{
   std::string p(path);
   if (p.empty()) {
      return p;   // names nothing, as the system has it
   }
   bool share = p.compare(0, 2, "\\\\") == 0;
   bool absolute = (p.size() >= 2 && isalpha((unsigned char)p[0]) && p[1] == ':') || share;
   if (!absolute) {
      p = currentDir + "\\" + p;
   }
   std::vector<std::string> parts = PathNames(p);
   std::string key;
   for (size_t i = 0; i < parts.size(); i++) {
      // A share's names keep their "\\" apart from a drive's: \\C:\x is no path on C:.
      key = key.empty() ? (share ? "\\\\" : "") + Fold(parts[i]) : key + "\\" + Fold(parts[i]);
      if (i + 1 < parts.size() || followLast) {
         // A junction is followed wherever it stands inside a path.
         for (int hops = 0; hops < 32; hops++) {
            // Targets may be junctions in turn, hence the loop; its bound ends the walk when
            // junctions point at each other.
            auto it = mFiles.find(key);
            if (it == mFiles.end() || it->second.junction.empty()) {
               break;
            }
            key = it->second.junction;
         }
      }
   }
   return key;
}

std::string
MemSys::Parent(const std::string &key)
{
   size_t at = key.rfind('\\');
   return at == std::string::npos ? std::string() : key.substr(0, at);
}

MemSys::Node *
MemSys::FileNode(const std::string &path, bool followLast)
{
   auto it = mFiles.find(Resolve(path, followLast));
   return it == mFiles.end() ? nullptr : &it->second;
}

const MemSys::Node *
MemSys::FileNode(const std::string &path, bool followLast) const
{
   auto it = mFiles.find(Resolve(path, followLast));
   return it == mFiles.end() ? nullptr : &it->second;
}

bool
MemSys::HasChildren(const std::string &key) const
{
   // Keys are sorted, so if the folder has a child, one stands right after "key\". The separator
   // in the comparison keeps "c:\temp2" from counting as a child of "c:\temp".
   auto it = mFiles.upper_bound(key + "\\");
   return it != mFiles.end() && it->first.compare(0, key.size() + 1, key + "\\") == 0;
}

void
MemSys::MakeDirs(const std::string &path)
{
   std::vector<std::string> parts = PathNames(path);
   std::string sofar;
   for (const std::string &p : parts) {
      sofar = sofar.empty() ? p : sofar + "\\" + p;
      // Resolving at each step makes the folders below a junction appear in its target.
      std::string key = Resolve(sofar, true);
      if (mFiles.count(key) == 0) {
         Node n;
         n.name = p;
         n.dir = true;
         mFiles[key] = n;
      }
   }
}

// Seeds a file directly: it makes the folders, replaces the content, and neither charges diskFree
// nor looks at locks or the read-only mark. The other marks on an existing node stay.
void
MemSys::WriteFile(const std::string &path, const std::string &bytes)
{
   std::string key = Resolve(path, true);
   // The parent comes from the folded key, so folders made here carry lower-case names; call
   // MakeDirs first where a test reads their spelling back.
   MakeDirs(Parent(key));
   Node &n = mFiles[key];
   n.name = LastName(path);
   n.data = bytes;
}

std::optional<std::string>
MemSys::ReadFile(const std::string &path) const
{
   const Node *n = FileNode(path, true);
   if (n == nullptr || n->dir) {
      return std::nullopt;
   }
   return n->data;
}

bool
MemSys::Exists(const std::string &path) const
{
   return FileNode(path) != nullptr;
}

void
MemSys::SetReadOnly(const std::string &path, bool on)
{
   // The path must already exist, as it must for Lock.
   FileNode(path)->readOnly = on;
}

bool
MemSys::IsReadOnly(const std::string &path) const
{
   const Node *n = FileNode(path);
   return n != nullptr && n->readOnly;
}

void
MemSys::Lock(const std::string &path, bool on)
{
   FileNode(path)->locked = on;
}

void
MemSys::MakeJunction(const std::string &link, const std::string &target)
{
   // The target is made first so that the stored key leads to a real folder.
   MakeDirs(target);
   std::string key = Resolve(link, false);
   MakeDirs(Parent(key));
   Node n;
   n.name = LastName(link);
   n.dir = true;
   // The target is stored as a resolved key because Resolve puts it in place of the link's key
   // without folding it again.
   n.junction = Resolve(target, true);
   mFiles[key] = n;
}

std::vector<std::string>
MemSys::Children(const std::string &dir) const
{
   std::vector<std::string> names;
   std::string key = Resolve(dir, true) + "\\";
   for (auto it = mFiles.upper_bound(key); it != mFiles.end(); ++it) {
      if (it->first.compare(0, key.size(), key) != 0) {
         break;
      }
      // A further separator after the prefix means the entry lies deeper than this folder. The
      // names given back are the stored spellings, in the order of the folded keys.
      if (it->first.find('\\', key.size()) == std::string::npos) {
         names.push_back(it->second.name);
      }
   }
   return names;
}

int
MemSys::Opens(const std::string &path) const
{
   // Counts every successful FileOpen of the path over the system's life; closing a stream does
   // not lower it.
   auto it = mOpens.find(Resolve(path, true));
   return it == mOpens.end() ? 0 : it->second;
}

std::string
MemSys::LogText() const
{
   // The two parts are joined as they are, so tempPath has to end with a separator. A missing log
   // reads as empty.
   return ReadFile(tempPath + "qsetup.log").value_or("");
}

DWORD
MemSys::GetFileAttributes(const char *path)
{
   const Node *n = FileNode(path);
   if (n == nullptr) {
      mLastError = ERROR_FILE_NOT_FOUND;
      return INVALID_FILE_ATTRIBUTES;
   }
   DWORD a = 0;
   a |= n->dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
   a |= n->readOnly ? FILE_ATTRIBUTE_READONLY : 0;
   a |= n->junction.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT;
   // FILE_ATTRIBUTE_NORMAL is only valid alone, so it appears when no other attribute is set.
   return a != 0 ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL
MemSys::SetFileAttributes(const char *path, DWORD attributes)
{
   Node *n = FileNode(path);
   if (n == nullptr) {
      return FailB(ERROR_FILE_NOT_FOUND);
   }
   // The read-only bit is the one attribute stored; other bits are accepted and dropped.
   n->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
   return TRUE;
}

BOOL
MemSys::DeleteFile(const char *path)
{
   // The last name is not followed, so a junction is found as itself. It is marked as a folder and
   // therefore refused here; RemoveDirectory takes it away.
   auto it = mFiles.find(Resolve(path, false));
   if (it == mFiles.end()) {
      return FailB(ERROR_FILE_NOT_FOUND);
   }
   if (it->second.dir || it->second.readOnly) {
      return FailB(ERROR_ACCESS_DENIED);
   }
   if (it->second.locked || it->second.openStreams > 0) {
      return FailB(ERROR_SHARING_VIOLATION);
   }
   Free(it->second);
   mFiles.erase(it);
   return TRUE;
}

BOOL
MemSys::RemoveDirectory(const char *path)
{
   std::string key = Resolve(path, false);
   auto it = mFiles.find(key);
   if (it == mFiles.end()) {
      return FailB(ERROR_FILE_NOT_FOUND);
   }
   if (!it->second.dir) {
      return FailB(ERROR_DIRECTORY);
   }
   // A junction may go even when its target is full: the contents are stored under the target's
   // key, and erasing the link leaves them there.
   if (it->second.junction.empty() && HasChildren(key)) {
      return FailB(ERROR_DIR_NOT_EMPTY);
   }
   mFiles.erase(it);
   return TRUE;
}

// Moves a single file, not a folder. The checks all come before the first change, so a refused
// move leaves both files as they were. An existing target needs MOVEFILE_REPLACE_EXISTING, and
// must be neither read-only, locked nor open.
BOOL
MemSys::MoveFileEx(const char *from, const char *to, DWORD flags)
{
   std::string src = Resolve(from, false);
   std::string dst = Resolve(to, false);
   auto s = mFiles.find(src);
   if (s == mFiles.end()) {
      return FailB(ERROR_FILE_NOT_FOUND);
   }
   if (s->second.dir) {
      return FailB(ERROR_ACCESS_DENIED);
   }
   if (s->second.locked || s->second.openStreams > 0) {
      return FailB(ERROR_SHARING_VIOLATION);
   }
   auto d = mFiles.find(dst);
   if (d != mFiles.end()) {
      if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
         return FailB(ERROR_ALREADY_EXISTS);
      }
      if (d->second.dir || d->second.readOnly) {
         return FailB(ERROR_ACCESS_DENIED);
      }
      if (d->second.locked || d->second.openStreams > 0) {
         return FailB(ERROR_SHARING_VIOLATION);
      }
   }
   auto p = mFiles.find(Parent(dst));
   if (p == mFiles.end() || !p->second.dir) {
      return FailB(ERROR_PATH_NOT_FOUND);
   }
   if (d != mFiles.end()) {
      Free(d->second);
   }
   // The node is taken out before the old key is erased, since erasing ends the life of what s
   // points to. The moved node keeps its marks but takes the spelling of the new name.
   Node n = std::move(s->second);
   n.name = LastName(to);
   mFiles.erase(src);
   mFiles[dst] = std::move(n);
   return TRUE;
}

HANDLE
MemSys::NewHandle()
{
   uintptr_t h = mNextHandle++;
   mHandles.insert(h);
   return (HANDLE)h;
}

// Accepts only patterns of the form "folder\*". The list is gathered once, here, so a caller may
// delete the files it is given while it walks on with FindNextFile.
HANDLE
MemSys::FindFirstFile(const char *pattern, SetupFindData *data)
{
   std::string p(pattern);
   if (p.size() < 2 || p.compare(p.size() - 2, 2, "\\*") != 0) {
      mLastError = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
   }
   std::string dir = p.substr(0, p.size() - 2);
   auto it = mFiles.find(Resolve(dir, true));
   if (it == mFiles.end() || !it->second.dir) {
      mLastError = ERROR_PATH_NOT_FOUND;
      return INVALID_HANDLE_VALUE;
   }
   // The first entry is handed out by this call, so the next one starts at 1. The dot entries
   // guarantee that there is a first, even in an empty folder.
   Find f{ {}, 1 };
   for (const char *dot : { ".", ".." }) {
      SetupFindData e{ FILE_ATTRIBUTE_DIRECTORY, "" };
      snprintf(e.name, sizeof e.name, "%s", dot);
      f.entries.push_back(e);
   }
   for (const std::string &name : Children(dir)) {
      // The attributes are asked for through the path, so a junction inside the folder is
      // described as GetFileAttributes sees it.
      SetupFindData e{ GetFileAttributes((dir + "\\" + name).c_str()), "" };
      snprintf(e.name, sizeof e.name, "%s", name.c_str());
      f.entries.push_back(e);
   }
   *data = f.entries[0];
   HANDLE h = NewHandle();
   mFinds[(uintptr_t)h] = f;
   return h;
}

BOOL
MemSys::FindNextFile(HANDLE find, SetupFindData *data)
{
   auto it = mFinds.find((uintptr_t)find);
   if (it == mFinds.end()) {
      return FailB(ERROR_INVALID_HANDLE);
   }
   if (it->second.next >= it->second.entries.size()) {
      return FailB(18);   // no more files
   }
   *data = it->second.entries[it->second.next++];
   return TRUE;
}

BOOL
MemSys::FindClose(HANDLE find)
{
   // The search sits in two maps, and both entries must go for the handle to count as closed.
   mHandles.erase((uintptr_t)find);
   return mFinds.erase((uintptr_t)find) != 0 ? TRUE : FailB(ERROR_INVALID_HANDLE);
}

UINT
MemSys::GetTempFileName(const char *dir, const char *prefix, char *out)
{
   // As the system's: the directory leaves room for the name, or the call fails.
   if (strlen(dir) > SETUP_MAX_PATH - 14) {
      return (UINT)FailB(ERROR_BUFFER_OVERFLOW);
   }
   auto it = mFiles.find(Resolve(dir, true));
   if (it == mFiles.end() || !it->second.dir) {
      return (UINT)FailB(ERROR_PATH_NOT_FOUND);
   }
   for (;;) {
      // The number is kept to 16 bits, so at most four hex digits follow the prefix; with prefix
      // "abc" and number 26 the name ends in "abc1A.tmp". Zero is skipped because a result of 0
      // means failure.
      UINT n = ++mTempCounter & 0xFFFF;
      char name[SETUP_MAX_PATH + 1];
      snprintf(name, sizeof name, "%s\\%.3s%X.tmp", dir, prefix, n);
      if (n != 0 && !Exists(name)) {
         if (diskFree == 0) {
            return (UINT)FailB(ERROR_DISK_FULL);
         }
         // The empty file is created at once, which reserves the name: the next call sees it
         // through Exists and goes on to another number.
         WriteFile(name, "");
         memcpy(out, name, strlen(name) + 1);
         return n;
      }
   }
}

DWORD
MemSys::GetTempPath(DWORD len, char *buf)
{
   return CopyOut(tempPath, buf, len);
}

// Replaces each known %name%; an unknown one stays as written. With TEMP as "C:\Temp", "%TEMP%\x"
// gives "C:\Temp\x" and the result is 10, its 9 characters and the NUL. When len is too small, dst
// is untouched and the result tells the size needed.
DWORD
MemSys::ExpandEnvironmentStrings(const char *src, char *dst, DWORD len)
{
   std::string in(src), out;
   size_t i = 0;
   while (i < in.size()) {
      size_t end = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
      auto it = end != std::string::npos ? env.find(Fold(in.substr(i + 1, end - i - 1)))
                                         : env.end();
      if (it != env.end()) {
         out += it->second;
         i = end + 1;
      } else {
         // Only one character is passed on, so the closing "%" of an unknown name may open the
         // next: "%no%TEMP%" becomes "%noC:\Temp".
         out.push_back(in[i++]);
      }
   }
   if (len > out.size()) {
      memcpy(dst, out.c_str(), out.size() + 1);
   }
   return (DWORD)out.size() + 1;
}

UINT
MemSys::GetSystemDirectory(char *buf, UINT len)
{
   return CopyOut(systemDir, buf, len);
}

UINT
MemSys::GetWindowsDirectory(char *buf, UINT len)
{
   return CopyOut(windowsDir, buf, len);
}

// Streams.

SetupFile *
MemSys::FileOpen(const char *path, const char *mode)
{
   std::string key = Resolve(path, true);
   bool read = mode[0] == 'r';
   // Without "b" the stream is in text mode, where FileGetc and FileWrite convert line ends.
   bool text = strchr(mode, 'b') == nullptr;
   auto it = mFiles.find(key);
   if (read) {
      if (it == mFiles.end() || it->second.dir) {
         mLastError = ERROR_FILE_NOT_FOUND;
         return nullptr;
      }
   } else {
      auto p = mFiles.find(Parent(key));
      if (p == mFiles.end() || !p->second.dir) {
         mLastError = ERROR_PATH_NOT_FOUND;
         return nullptr;
      }
      // The name itself is taken, be it a file or a junction to anywhere.
      if (strchr(mode, 'x') != nullptr && (it != mFiles.end() || FileNode(path) != nullptr)) {
         mLastError = ERROR_FILE_EXISTS;
         return nullptr;
      }
      if (it != mFiles.end() && (it->second.dir || it->second.readOnly)) {
         mLastError = ERROR_ACCESS_DENIED;
         return nullptr;
      }
      if (it != mFiles.end() && it->second.locked) {
         mLastError = ERROR_SHARING_VIOLATION;
         return nullptr;
      }
      // Reached only after every refusal, so a failed open neither creates nor empties a file.
      // Mode "w" drops the old bytes and gives their space back; other writing modes keep them,
      // and FileWrite adds at the end.
      Node &n = mFiles[key];
      n.name = LastName(path);
      if (mode[0] == 'w') {
         Free(n);
         n.data.clear();
      }
   }
   mOpens[key]++;
   Node &n = mFiles[key];
   n.openStreams++;
   // The stream keeps a pointer to the node's bytes. It stays good because map entries do not move
   // and because DeleteFile and MoveFileEx refuse a file whose openStreams is above 0.
   auto f = std::make_unique<SetupFile>(SetupFile{ key, text, !read, 0, false, &n.data });
   SetupFile *raw = f.get();
   mStreams.insert(std::move(f));
   return raw;
}

int
MemSys::FileGetc(SetupFile *f)
{
   if (f->write) {
      f->error = true;
      return EOF;
   }
   const std::string &d = *f->data;
   if (f->pos >= d.size()) {
      return EOF;
   }
   // In text mode "\r\n" reads as one "\n", while a "\r" with anything else after it is passed on
   // as it is.
   if (f->text && d[f->pos] == '\r' && f->pos + 1 < d.size() && d[f->pos + 1] == '\n') {
      f->pos += 2;
      return '\n';
   }
   // Widened from unsigned char so that the byte 0xFF is not mistaken for EOF.
   return (unsigned char)d[f->pos++];
}

// Returns how many of the caller's bytes were taken, not how many were stored: in text mode "a\nb"
// stores 4 bytes and returns 3. When space runs out, the part already written stays, the stream is
// marked with an error and the count is short.
size_t
MemSys::FileWrite(SetupFile *f, const char *data, size_t len)
{
   if (!f->write) {
      f->error = true;
      return 0;
   }
   std::string &d = *f->data;
   for (size_t i = 0; i < len; i++) {
      // A line end is charged as a pair, so a full disk never holds half of one. With 2 bytes
      // free, "a\n" stores "a", finds 1 byte left where 2 are needed, and returns 1.
      size_t need = f->text && data[i] == '\n' ? 2 : 1;
      if (diskFree >= 0 && (long long)need > diskFree) {
         f->error = true;
         mLastError = ERROR_DISK_FULL;
         return i;
      }
      if (diskFree >= 0) {
         diskFree -= (long long)need;
      }
      if (need == 2) {
         d.push_back('\r');
      }
      d.push_back(data[i]);
   }
   return len;
}

int
MemSys::FileError(SetupFile *f)
{
   return f->error ? 1 : 0;
}

int
MemSys::FileClose(SetupFile *f)
{
   // The pointer is looked for among the open streams before it is used, so one already closed
   // gives EOF.
   for (auto it = mStreams.begin(); it != mStreams.end(); ++it) {
      if (it->get() == f) {
         // The error and the key are read first, because erasing the entry destroys the stream. An
         // earlier failed write thus shows up again at closing.
         int rc = f->error ? EOF : 0;
         mFiles[f->key].openStreams--;
         mStreams.erase(it);
         return rc;
      }
   }
   return EOF;
}

// Processes.

BOOL
MemSys::CreateProcess(const char *app, char *cmdLine, DWORD flags, WORD show, HANDLE *process,
                      HANDLE *thread)
{
   // Checked before anything is recorded, so a start that is made to fail leaves no entry in
   // processes.
   if (createProcessFails) {
      return FailB(ERROR_ACCESS_DENIED);
   }
   std::string line(cmdLine != nullptr ? cmdLine : "");
   std::string program;
   if (app != nullptr) {
      const Node *n = FileNode(app, true);
      if (n == nullptr || n->dir) {
         return FailB(ERROR_FILE_NOT_FOUND);
      }
      // A program named by app is run as given, and the command line then plays no part in finding
      // it.
      program = app;
   } else if (!line.empty() && line[0] == '"') {
      program = line.substr(1, line.find('"', 1) - 1);
   } else {
      // The system's reading of an unquoted head: the shortest run of
      // blank-separated words that names a program.
      size_t at = 0;
      for (;;) {
         at = line.find(' ', at + 1);
         std::string head = line.substr(0, at);
         // For "C:\Program Files\a.exe /s" this tries "C:\Program" and "C:\Program.exe" before
         // "C:\Program Files\a.exe", so a file at either of the first two would be run instead.
         // The name as written wins over the one with ".exe" added.
         for (const std::string &c : { head, head + ".exe" }) {
            const Node *n = FileNode(c, true);
            if (program.empty() && n != nullptr && !n->dir) {
               program = c;
            }
         }
         // With no blank left, the head was the whole line, and the search ends without a program.
         if (!program.empty() || at == std::string::npos) {
            break;
         }
      }
   }
   const Node *n = program.empty() ? nullptr : FileNode(program, true);
   if (n == nullptr || n->dir) {
      return FailB(ERROR_FILE_NOT_FOUND);
   }
   processes.push_back(Process{ program, app != nullptr, line, flags, show, false });
   *process = NewHandle();
   *thread = NewHandle();
   auto code = exitCodes.find(Fold(program));
   // The exit code is settled at the start, 0 unless the test gave one for this program's path.
   // Only the process handle gets an entry, so waiting on the thread handle fails; both still have
   // to be closed.
   mProcessCodes[(uintptr_t)*process] = code != exitCodes.end() ? code->second : 0;
   return TRUE;
}

DWORD
MemSys::WaitForSingleObject(HANDLE h, DWORD)
{
   // Nothing really runs, so the wait ends at once. CloseHandle removes the entry, so the wait
   // must come before the handle is closed.
   if (mProcessCodes.count((uintptr_t)h) == 0) {
      mLastError = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
   }
   processes.back().waited = true;
   return WAIT_OBJECT_0;
}

BOOL
MemSys::GetExitCodeProcess(HANDLE process, DWORD *code)
{
   auto it = mProcessCodes.find((uintptr_t)process);
   if (it == mProcessCodes.end() || exitCodeFails) {
      return FailB(ERROR_ACCESS_DENIED);
   }
   *code = it->second;
   return TRUE;
}

BOOL
MemSys::CloseHandle(HANDLE h)
{
   // Erasing is harmless for handles without an exit code, such as a thread's; whether the handle
   // was open is decided by mHandles alone.
   mProcessCodes.erase((uintptr_t)h);
   return mHandles.erase((uintptr_t)h) != 0 ? TRUE : FailB(ERROR_INVALID_HANDLE);
}

void
MemSys::Sleep(DWORD ms)
{
   // No time really passes: the pause is listed for the test and the system's own clock moves on
   // by it.
   sleeps.push_back(ms);
   clockMs += ms;
}

BOOL
MemSys::LocalTime(struct tm *out)
{
   if (localTimeFails) {
      return FALSE;
   }
   *out = localTime;
   return TRUE;
}
