// Registry helpers.
#include "setupUtil.h"

#include <string.h>

#include <string>
#include <vector>

const char *
Util_GetHKeyName(HKEY root)
{
   if (root == HKEY_CLASSES_ROOT) {
      return "HKEY_CLASSES_ROOT";
   } else if (root == HKEY_CURRENT_USER) {
      return "HKEY_CURRENT_USER";
   } else if (root == HKEY_LOCAL_MACHINE) {
      return "HKEY_LOCAL_MACHINE";
   } else if (root == HKEY_USERS) {
      return "HKEY_USERS";
   } else if (root == HKEY_CURRENT_CONFIG) {
      return "HKEY_CURRENT_CONFIG";
   }
   return "";
}

const char *
Util_PrivateKeyPath(const char *name)
{
   static char path[SETUP_MAX_PATH];
   std::string p = std::string(UTIL_COMPANY_KEY "\\Qarsen Host\\Private\\") + (name ? name : "");
   p.resize(std::min(p.size(), sizeof path - 1));
   memcpy(path, p.c_str(), p.size() + 1);
   return path;
}

static bool
Empty(const char *s)
{
   return s == nullptr || *s == '\0';
}

BOOL
Util_SetRegValue(HKEY root, const char *key, const char *name, DWORD type, const void *data,
                 DWORD size)
{
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   LONG err = sys.RegCreateKeyEx(root, key, KEY_WRITE, &h);
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to create key %s: %d", key, (int)err);
      return FALSE;
   }
   err = sys.RegSetValueEx(h, name, type, data, size);
   sys.RegCloseKey(h);
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to set value: %s\\%s\\%s: %d", Util_GetHKeyName(root), key, name,
               (int)err);
      return FALSE;
   }
   return TRUE;
}

BOOL
Util_GetRegValue(HKEY root, const char *key, const char *name, void *buf, DWORD size)
{
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   if (sys.RegOpenKeyEx(root, key, KEY_READ, &h) != ERROR_SUCCESS) {
      return FALSE;
   }
   DWORD type = 0;
   LONG err = sys.RegQueryValueEx(h, name, &type, buf, &size);
   sys.RegCloseKey(h);
   if (err != ERROR_SUCCESS) {
      Util_Log("Cannot query key value %s\\%s\\%s: %d", Util_GetHKeyName(root), key, name,
               (int)err);
      return FALSE;
   }
   return TRUE;
}

BOOL
Util_CreateKey(HKEY root, const char *key)
{
   if (Empty(key)) {
      Util_Log("Invalid keyName in Util_CreateKey\n");
      return FALSE;
   }
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   if (sys.RegCreateKeyEx(root, key, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) {
      return FALSE;
   }
   sys.RegCloseKey(h);
   return TRUE;
}

BOOL
DeleteValue(HKEY root, const char *key, const char *name)
{
   if (Empty(key)) {
      Util_Log("Invalid keyName in DeleteValue\n");
      return FALSE;
   }
   if (name == nullptr) {
      Util_Log("Invalid keyValue in DeleteValue\n");
      return FALSE;
   }
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   if (sys.RegOpenKeyEx(root, key, KEY_SET_VALUE, &h) != ERROR_SUCCESS) {
      return FALSE;
   }
   LONG err = sys.RegDeleteValue(h, name);
   sys.RegCloseKey(h);
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to delete value %s\\%s: %d", key, name, (int)err);
      return FALSE;
   }
   return TRUE;
}

BOOL
Util_IsKeyEmpty(HKEY root, const char *key)
{
   if (Empty(key)) {
      Util_Log("Invalid keyName in Util_IsKeyEmpty");
      return FALSE;
   }
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   if (sys.RegOpenKeyEx(root, key, KEY_READ, &h) != ERROR_SUCCESS) {
      Util_Log("Failed to open key %s", key);
      return FALSE;
   }
   char name[SETUP_MAX_PATH];
   DWORD len = sizeof name;
   bool empty = sys.RegEnumKeyEx(h, 0, name, &len) == (LONG)ERROR_NO_MORE_ITEMS;
   if (empty) {
      len = sizeof name;
      empty = sys.RegEnumValue(h, 0, name, &len, nullptr, nullptr, nullptr) ==
              (LONG)ERROR_NO_MORE_ITEMS;
   }
   sys.RegCloseKey(h);
   return empty ? TRUE : FALSE;
}

/*
 * The sub-keys are listed first and then deleted one by one, so that one
 * that stays (one this process may not open or delete) is reported once
 * and its siblings still go, instead of being taken again for ever.
 */
BOOL
DeleteKey(HKEY root, const char *key)
{
   if (!Util_IsKeyEmpty(root, key)) {
      Util_Log("Warning: Deleting a key that isn't empty: \"%s\\%s\"", Util_GetHKeyName(root),
               key != nullptr ? key : "");
   }
   if (Empty(key)) {
      Util_Log("Invalid keyName in DeleteKey\n");
      return FALSE;
   }
   SetupSys &sys = SetupSys_Get();
   HKEY h = nullptr;
   LONG err = sys.RegOpenKeyEx(root, key, KEY_DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &h);
   if (err == (LONG)ERROR_FILE_NOT_FOUND) {
      return TRUE;   // nothing to delete
   }
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to open key %s: %d", key, (int)err);
      return FALSE;
   }
   std::vector<std::string> subs;
   for (DWORD i = 0;; i++) {
      char sub[SETUP_MAX_PATH];
      DWORD len = sizeof sub;
      err = sys.RegEnumKeyEx(h, i, sub, &len);
      if (err == (LONG)ERROR_NO_MORE_ITEMS) {
         break;
      }
      if (err != ERROR_SUCCESS) {
         Util_Log("Failed to list the sub-keys of %s: %d", key, (int)err);
         sys.RegCloseKey(h);
         return FALSE;
      }
      subs.push_back(sub);
   }
   bool all = true;
   for (const std::string &sub : subs) {
      if (!DeleteKey(h, sub.c_str())) {
         Util_Log("Failed to delete sub-key %s of %s", sub.c_str(), key);
         all = false;
      }
   }
   sys.RegCloseKey(h);
   if (!all) {
      return FALSE;   // the key still holds what could not go
   }
   err = sys.RegDeleteKey(root, key);
   if (err != ERROR_SUCCESS) {
      Util_Log("Failed to delete key %s: %d", key, (int)err);
      return FALSE;
   }
   return TRUE;
}

void
Util_DeleteKeyIfEmpty(HKEY root, const char *key)
{
   if (Util_IsKeyEmpty(root, key)) {
      DeleteKey(root, key);
   }
}
