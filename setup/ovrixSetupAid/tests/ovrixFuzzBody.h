/*
 * One fuzz input as what the COM API package's actions read from the
 * installer and the system, on a fresh in-memory system.  The input's
 * fields, cut at NUL bytes:
 *
 *   0  the CustomActionData of VMWriteRegistry (the installation folder)
 *   1  what the API's key holds besides InstallPath beforehand, names
 *      separated by ";": a name ending in "\" a sub-key, others values
 *   2  the CustomActionData of the registration (the COM server's file)
 *   3  files on the system, separated by ";"
 *
 * What must hold: the record is the folder with one separator at its end
 * (an empty folder refused with the package's box); the removal takes
 * InstallPath and then the API's and the company's keys only when nothing
 * else is left in them; a registration of an existing file runs the
 * system's registration program once, on a command line that the system
 * reads back as the program, the file and the switches, of a missing one
 * nothing, and both always succeed.  No action leaves a key, handle or
 * stream open.  Shared by the fuzz target and the package's unit test.
 */
#ifndef SETUP_OVRIXSETUPAID_TESTS_OVRIXFUZZBODY_H
#define SETUP_OVRIXSETUPAID_TESTS_OVRIXFUZZBODY_H

#include <string>
#include <utility>
#include <vector>

#include "memsys/actionFuzz.h"

extern "C" {
UINT SETUP_STDCALL VMWriteRegistry(MSIHANDLE);
UINT SETUP_STDCALL VMDeleteRegistry(MSIHANDLE);
UINT SETUP_STDCALL VMRegServer(MSIHANDLE);
UINT SETUP_STDCALL VMUnRegServer(MSIHANDLE);
}

namespace ovrixfuzz {

const std::string kCompany = "SOFTWARE\\Qarsen, Inc.";
const std::string kApi = kCompany + "\\Qarsen Ovrix Scripting API";

/* The ";"-separated names of a field, empty ones dropped. */
inline std::vector<std::string>
Names(const std::string &field)
{
   std::vector<std::string> names;
   size_t pos = 0;
   while (pos < field.size()) {
      std::string name = Util_GetToken(field.c_str(), ";", &pos).Str();
      if (!name.empty() && name.size() < SETUP_MAX_PATH - kApi.size() - 2) {
         names.push_back(name);
      }
   }
   return names;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::vector<std::string> f = actionfuzz::NulFields(data, size, 4);
   actionfuzz::World w("Qarsen Host");
   MemSys &sys = w.sys;

   /* The folder the package records. */
   w.CheckInstallPath(VMWriteRegistry, kApi, f[0]);

   /* The registration and its removal of the COM server the action data names. */
   for (const std::string &file : Names(f[3])) {
      if (!sys.Exists(file)) {
         sys.WriteFile(file, "MZ");
      }
   }
   w.CheckRegistration(VMRegServer, VMUnRegServer, f[2]);

   /* What else the API's key holds, then the removal. */
   bool others = false;
   for (const std::string &name : Names(f[1])) {
      if (name.back() == '\\') {
         std::string sub = name.substr(0, name.size() - 1);
         if (sub.empty() || sub.front() == '\\' || sub.back() == '\\' ||
             sub.find("\\\\") != std::string::npos) {
            continue;   /* no name of a key */
         }
         sys.MakeKey(HKEY_LOCAL_MACHINE, kApi + "\\" + sub);
      } else if (actionfuzz::Norm(name) != "installpath") {
         sys.SetString(HKEY_LOCAL_MACHINE, kApi, name, "x");
      } else {
         continue;
      }
      others = true;
   }
   UINT rc = VMDeleteRegistry(MemSys::kInstall);
   w.Closed("VMDeleteRegistry");
   if (rc != SETUP_RESULT_SUCCESS || sys.Value(HKEY_LOCAL_MACHINE, kApi, "InstallPath") ||
       sys.KeyExists(HKEY_LOCAL_MACHINE, kApi) != others ||
       sys.KeyExists(HKEY_LOCAL_MACHINE, kCompany) != others) {
      ACTION_FUZZ_FAIL("VMDeleteRegistry gave %u and left InstallPath or the keys wrong (others %d)",
                       rc, (int)others);
   }
}

/* An install and removal as the package runs them, and the kinds of odd input. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   using actionfuzz::NulJoin;
   const std::string dll = "C:\\Program Files\\Qarsen\\Ovrix\\ovrixcom.dll";
   return {
      { "install", NulJoin({ "C:\\Program Files\\Qarsen\\Ovrix", "", dll, dll }) },
      { "separator", NulJoin({ "C:/Ovrix/", "Components;Private\\", dll, "" }) },
      { "no-folder", NulJoin({ "", "INSTALLPATH;Sub\\", "", dll }) },
      { "quotes", NulJoin({ "C:\\Ovrix\\", "", "C:\\O v\\a.dll\" /u \"x", "C:\\O v\\a.dll\" /u \"x" }) },
      { "trailing-backslashes",
        NulJoin({ "C:\\Ovrix\\\\", ";;", "C:\\Lib\\api\\\\", "C:\\Lib\\api\\\\" }) },
      { "long", NulJoin({ std::string(300, 'o'), std::string(40, 'v') + "\\", dll, dll }) },
      /* A sub-key named "/": a name like any other, so the API's key is kept for it. */
      { "slash-key", NulJoin({ "", "/\\" }) },
   };
}

}  // namespace ovrixfuzz

#endif
