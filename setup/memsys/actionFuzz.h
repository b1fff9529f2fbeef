/*
 * What the installer actions' fuzz bodies share: the input's fields, a
 * fresh in-memory system with the library attached for each input, path
 * comparison as the system compares paths, the check that an action
 * leaves no key, handle or stream open, and the checks of the actions the
 * packages share (the folder recorded, a COM server's registration).
 */
#ifndef SETUP_MEMSYS_ACTIONFUZZ_H
#define SETUP_MEMSYS_ACTIONFUZZ_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../../tests/peers/fuzzFields.h"
#include "memsys/memSys.h"
#include "util/setupUtil.h"

extern "C" BOOL SETUP_STDCALL DllMain(HMODULE module, DWORD reason, void *);

#define ACTION_FUZZ_FAIL(...) \
   do { fprintf(stderr, "setup action: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace actionfuzz {

using peers::NulFields;
using peers::NulJoin;

/* An installer action of a package's library. */
typedef UINT(SETUP_STDCALL *Action)(MSIHANDLE);

/* A path as the system compares it: no case, one separator, none at the end, no "." names. */
inline std::string
Norm(const std::string &path)
{
   std::string p;
   for (char c : path + "\\") {
      c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
      if (c == '\\') {
         /* "." is the folder it stands in. */
         if (p == ".") {
            p.clear();
            continue;
         }
         if (p.size() >= 2 && p.compare(p.size() - 2, 2, "\\.") == 0) {
            p.pop_back();
         }
         if (!p.empty() && p.back() == '\\') {
            continue;
         }
      }
      p.push_back(c);
   }
   while (!p.empty() && p.back() == '\\') {
      p.pop_back();
   }
   return p;
}

/* Whether path is dir or lies below it. */
inline bool
Under(const std::string &path, const std::string &dir)
{
   std::string p = Norm(path), d = Norm(dir);
   return !d.empty() && (p == d || p.compare(0, d.size() + 1, d + "\\") == 0);
}

/* The arguments the system reads from a command line (its program's rule for the first). */
inline std::vector<std::string>
Arguments(const std::string &line)
{
   std::vector<std::string> args;
   size_t i = 0;
   if (i < line.size() && line[0] == '"') {
      size_t end = line.find('"', 1);
      args.push_back(line.substr(1, end == std::string::npos ? end : end - 1));
      i = end == std::string::npos ? line.size() : end + 1;
   } else {
      size_t end = line.find_first_of(" \t");
      args.push_back(line.substr(0, end));
      i = end == std::string::npos ? line.size() : end;
   }
   for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
         i++;
      }
      if (i >= line.size()) {
         return args;
      }
      std::string a;
      bool quoted = false;
      while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
         size_t slashes = 0;
         while (i < line.size() && line[i] == '\\') {
            slashes++;
            i++;
         }
         if (i < line.size() && line[i] == '"') {
            a.append(slashes / 2, '\\');
            if (slashes % 2 == 1) {
               a.push_back('"');
            } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
               a.push_back('"');   /* "" inside quotes: a quote */
               i++;
            } else {
               quoted = !quoted;
            }
            i++;
         } else {
            a.append(slashes, '\\');
            if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
               a.push_back(line[i++]);
            }
         }
      }
      args.push_back(a);
   }
}

/* The in-memory system in force for one input, the library attached, its installer's window up. */
struct World {
   MemSys sys;

   explicit World(const char *installerTitle)
   {
      SetupSys_Set(&sys);
      DllMain((HMODULE)(uintptr_t)0x10000000, 1, nullptr);
      sys.windows.push_back({ "MsiDialogCloseClass", installerTitle, false });
   }
   ~World() { SetupSys_Set(nullptr); }

   void Closed(const char *action) const
   {
      if (sys.OpenKeys() != 0 || sys.OpenHandles() != 0) {
         ACTION_FUZZ_FAIL("%s left %zu keys and %zu handles open", action, sys.OpenKeys(),
                          sys.OpenHandles());
      }
   }

   /*
    * The installation folder that write (a package's VMWriteRegistry) records
    * in key's InstallPath: the folder with one separator at its end; an empty
    * one refused with the package's box.
    */
   void CheckInstallPath(Action write, const std::string &key, const std::string &folder)
   {
      sys.properties["CustomActionData"] = folder;
      size_t boxes = sys.boxes.size();
      UINT rc = write(MemSys::kInstall);
      Closed("VMWriteRegistry");
      bool refused = folder.empty();
      if (rc != (refused ? SETUP_RESULT_FAILURE : SETUP_RESULT_SUCCESS) ||
          sys.boxes.size() != boxes + (refused ? 1 : 0)) {
         ACTION_FUZZ_FAIL("VMWriteRegistry gave %u with %zu boxes for \"%s\"", rc,
                          sys.boxes.size() - boxes, folder.c_str());
      }
      if (!refused) {
         bool sep = folder.back() == '\\' || folder.back() == '/';
         if (sys.Value(HKEY_LOCAL_MACHINE, key, "InstallPath") != folder + (sep ? "" : "\\") ||
             sys.ValueType(HKEY_LOCAL_MACHINE, key, "InstallPath") != REG_SZ) {
            ACTION_FUZZ_FAIL("InstallPath is not \"%s\" with its separator", folder.c_str());
         }
      }
   }

   /*
    * The registration (reg) and its removal (unreg) of the COM server file,
    * the action data: of an existing file each runs the system's registration
    * program once, on a command line that the system reads back as the
    * program, the file and the switches; of a missing one nothing; both
    * always succeed.
    */
   void CheckRegistration(Action reg, Action unreg, const std::string &file)
   {
      sys.properties["CustomActionData"] = file;
      bool exists = sys.GetFileAttributes(file.c_str()) != INVALID_FILE_ATTRIBUTES;
      for (bool unregister : { false, true }) {
         size_t before = sys.processes.size();
         UINT rc = (unregister ? unreg : reg)(MemSys::kInstall);
         Closed(unregister ? "the removal of a registration" : "the registration");
         if (rc != SETUP_RESULT_SUCCESS || sys.processes.size() > before + 1 ||
             (!exists && sys.processes.size() != before)) {
            ACTION_FUZZ_FAIL("the registration of \"%s\" gave %u and ran %zu programs",
                             file.c_str(), rc, sys.processes.size() - before);
         }
         if (sys.processes.size() == before) {
            continue;
         }
         std::vector<std::string> want = { sys.systemDir + "\\regsvr32.exe", file };
         if (unregister) {
            want.push_back("/u");
         }
         want.push_back("/s");
         if (Arguments(sys.processes.back().cmdLine) != want) {
            ACTION_FUZZ_FAIL("the registration of \"%s\" ran \"%s\"", file.c_str(),
                             sys.processes.back().cmdLine.c_str());
         }
      }
   }

   /* A value written through the facade, as another program may have left it. */
   void SetValue(const std::string &key, const std::string &name, DWORD type,
                 const std::string &data)
   {
      HKEY h = nullptr;
      if (sys.RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WRITE, &h) != ERROR_SUCCESS ||
          sys.RegSetValueEx(h, name.c_str(), type, data.data(), (DWORD)data.size()) !=
             ERROR_SUCCESS) {
         ACTION_FUZZ_FAIL("cannot set %s\\%s", key.c_str(), name.c_str());
      }
      sys.RegCloseKey(h);
   }

   /* Whether the log holds text, written as the log's text mode writes it. */
   bool Logged(const std::string &text) const
   {
      std::string written;
      for (char c : text) {
         written += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      return sys.LogText().find(written) != std::string::npos;
   }
};

}  // namespace actionfuzz

#endif
