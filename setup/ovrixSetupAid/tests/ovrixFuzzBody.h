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
   sys.properties["CustomActionData"] = f[0];
   UINT rc = VMWriteRegistry(MemSys::kInstall);
   w.Closed("VMWriteRegistry");
   if (rc != (f[0].empty() ? SETUP_RESULT_FAILURE : SETUP_RESULT_SUCCESS) ||
       (rc != SETUP_RESULT_SUCCESS) != (sys.boxes.size() == 1)) {
      ACTION_FUZZ_FAIL("VMWriteRegistry gave %u with %zu boxes for \"%s\"", rc, sys.boxes.size(),
                       f[0].c_str());
   }
   if (rc == SETUP_RESULT_SUCCESS) {
      bool sep = f[0].back() == '\\' || f[0].back() == '/';
      if (sys.Value(HKEY_LOCAL_MACHINE, kApi, "InstallPath") != f[0] + (sep ? "" : "\\") ||
          sys.ValueType(HKEY_LOCAL_MACHINE, kApi, "InstallPath") != REG_SZ) {
         ACTION_FUZZ_FAIL("InstallPath is not \"%s\" with its separator", f[0].c_str());
      }
   }

   /* The registration and its removal of the COM server the action data names. */
   for (const std::string &file : Names(f[3])) {
      if (!sys.Exists(file)) {
         sys.WriteFile(file, "MZ");
      }
   }
   sys.properties["CustomActionData"] = f[2];
   bool exists = sys.GetFileAttributes(f[2].c_str()) != INVALID_FILE_ATTRIBUTES;
   for (bool unregister : { false, true }) {
      size_t before = sys.processes.size();
      rc = unregister ? VMUnRegServer(MemSys::kInstall) : VMRegServer(MemSys::kInstall);
      w.Closed(unregister ? "VMUnRegServer" : "VMRegServer");
      if (rc != SETUP_RESULT_SUCCESS || sys.processes.size() > before + 1 ||
          (!exists && sys.processes.size() != before)) {
         ACTION_FUZZ_FAIL("the registration of \"%s\" gave %u and ran %zu programs", f[2].c_str(),
                          rc, sys.processes.size() - before);
      }
      if (sys.processes.size() == before) {
         continue;
      }
      std::vector<std::string> want = { sys.systemDir + "\\regsvr32.exe", f[2] };
      if (unregister) {
         want.push_back("/u");
      }
      want.push_back("/s");
      if (actionfuzz::Arguments(sys.processes.back().cmdLine) != want) {
         ACTION_FUZZ_FAIL("the registration of \"%s\" ran \"%s\"", f[2].c_str(),
                          sys.processes.back().cmdLine.c_str());
      }
   }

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
   rc = VMDeleteRegistry(MemSys::kInstall);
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
   };
}

}  // namespace ovrixfuzz

#endif
