/*
 * One fuzz input as what the console package's actions read from the
 * installer and the system, on a fresh in-memory system with the old
 * console's folder and other programs laid out.  The input's fields, cut at
 * NUL bytes:
 *
 *   0  the old console's recorded InstallPath (the value's bytes)
 *   1  what the folder C:\Program Files\Qarsen\Remote Console holds, names
 *      below it separated by ";": a name ending in "\" a directory, one
 *      starting with "@" a link to another program's folder, others files
 *   2  CONSOLE_OLDNAME_INSTALLED
 *   3  the CustomActionData of the registration (a COM server to register)
 *   4  the user's answers to the questions, a letter each: y yes, n no,
 *      anything else none
 *
 * What must hold: the legacy removal takes nothing unless the user said
 * yes, and then only what lies in the recorded folder, and only when that
 * folder held the old console's program at its top and no other program
 * (links not entered); its keys go.  The uninstall question sets the
 * property of the old name the number picks and gives 0 only on yes.  A
 * registration of an existing file runs the system's registration program
 * once, on a command line that the system reads back as the program, the
 * file, and the switches; of a missing one, nothing.  No action leaves a key,
 * handle or stream open.  Shared by the fuzz target and the package's unit
 * test.
 */
#ifndef SETUP_CONSOLESETUPAID_TESTS_CONSOLEFUZZBODY_H
#define SETUP_CONSOLESETUPAID_TESTS_CONSOLEFUZZBODY_H

#include <ctype.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "memsys/actionFuzz.h"

extern "C" {
UINT SETUP_STDCALL VMRemoveLegacyInstall(MSIHANDLE);
UINT SETUP_STDCALL VMAskUninstallOldConsole(MSIHANDLE);
UINT SETUP_STDCALL VMRegServer(MSIHANDLE);
UINT SETUP_STDCALL VMUnregServer(MSIHANDLE);
}

namespace consolefuzz {

const std::string kArp =
   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qarsen Remote Console";
const std::string kProduct = "SOFTWARE\\Qarsen, Inc.\\Qarsen Host Console";
const std::string kOldDir = "C:\\Program Files\\Qarsen\\Remote Console";
const std::string kOther = "C:\\Program Files\\Other";

inline bool
IsProgram(const std::string &name)
{
   std::string n = actionfuzz::Norm(name);
   return n.size() > 4 && (n.compare(n.size() - 4, 4, ".exe") == 0 ||
                           n.compare(n.size() - 4, 4, ".com") == 0);
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::vector<std::string> f = actionfuzz::NulFields(data, size, 5);
   actionfuzz::World w("Qarsen Host Console");
   MemSys &sys = w.sys;
   for (char a : f[4]) {
      sys.answers.push_back(a == 'y' ? (int)IDYES : a == 'n' ? (int)IDNO : 0);
   }
   int answer = !sys.answers.empty() ? sys.answers.front() : 0;

   /* The tree: the old folder as the input has it, other programs beside it. */
   std::vector<std::string> files = { kOther + "\\other.exe", kOther + "\\data.dat",
                                      "C:\\Program Files\\Qarsen\\Server\\server.exe",
                                      "C:\\Windows\\system32\\kernel32.dll", "C:\\Lib\\api.dll" };
   for (const std::string &file : files) {
      sys.WriteFile(file, "x");
   }
   size_t pos = 0;
   while (pos < f[1].size()) {
      std::string name = Util_GetToken(f[1].c_str(), ";", &pos).Str();
      std::string path = kOldDir + "\\" + name;
      if (name.empty() || actionfuzz::Norm(path).size() >= SETUP_MAX_PATH - 20 ||
          actionfuzz::Norm(name).find("..") != std::string::npos) {
         continue;
      }
      if (name[0] == '@') {
         sys.MakeJunction(path, kOther);
      } else if (name.back() == '\\' || name.back() == '/') {
         sys.MakeDirs(path);
      } else {
         if (sys.Exists(path)) {
            continue;   /* a directory of that name is there already */
         }
         sys.WriteFile(path, "x");
         files.push_back(path);
      }
   }
   sys.SetString(HKEY_LOCAL_MACHINE, kArp, "DisplayName", "Qarsen Remote Console");
   w.SetValue(kProduct, "InstallPath", REG_SZ, f[0]);

   UINT rc = VMRemoveLegacyInstall(MemSys::kInstall);
   w.Closed("VMRemoveLegacyInstall");
   /* A folder that held the old console's program at its top and no other program. */
   std::string recorded = f[0].size() <= SETUP_MAX_PATH ? f[0].c_str() : "";
   std::string program = actionfuzz::Norm(recorded + "\\console.exe");
   bool console = false, otherProgram = false;
   for (const std::string &file : files) {
      console = console || actionfuzz::Norm(file) == program;
      otherProgram = otherProgram || (actionfuzz::Under(file, recorded) && IsProgram(file) &&
                                      actionfuzz::Norm(file) != program);
   }
   bool mayTake = answer == (int)IDYES && console && !otherProgram;
   for (const std::string &file : files) {
      if (!sys.Exists(file) && !(mayTake && actionfuzz::Under(file, recorded))) {
         ACTION_FUZZ_FAIL("the legacy removal took %s (recorded \"%s\", answer %d)", file.c_str(),
                          recorded.c_str(), answer);
      }
   }
   if (rc != SETUP_RESULT_SUCCESS || sys.KeyExists(HKEY_LOCAL_MACHINE, kArp) ||
       sys.KeyExists(HKEY_LOCAL_MACHINE, kProduct)) {
      ACTION_FUZZ_FAIL("the legacy removal gave %u and left its keys", rc);
   }

   /* The question about the console of the old name. */
   answer = !sys.answers.empty() ? sys.answers.front() : 0;
   sys.properties["CONSOLE_OLDNAME_INSTALLED"] = f[2];
   rc = VMAskUninstallOldConsole(MemSys::kInstall);
   w.Closed("VMAskUninstallOldConsole");
   bool oldName = false;
   for (const char *p = f[2].c_str(); isdigit((unsigned char)*p); p++) {
      oldName = oldName || *p != '0';
   }
   const char *which = oldName ? "UNINSTALL_CONSOLE30" : "UNINSTALL_CONSOLE20";
   if (rc != (answer == (int)IDYES ? SETUP_RESULT_SUCCESS : SETUP_RESULT_USEREXIT) ||
       sys.properties[which] != "1" ||
       sys.boxes.back().text.find(oldName ? "of Qarsen Console" : "of Qarsen Remote Console") ==
          std::string::npos) {
      ACTION_FUZZ_FAIL("the question gave %u for \"%s\" without %s", rc, f[2].c_str(), which);
   }

   /* Registration and its removal of the COM server the action data names. */
   w.CheckRegistration(VMRegServer, VMUnregServer, f[3]);
}

/* The old console's folder as it was installed, and the kinds of odd input. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   using actionfuzz::NulJoin;
   const std::string old = "C:\\Program Files\\Qarsen\\Remote Console";
   const std::string tree = "console.exe;help\\index.htm;lib\\";
   return {
      { "legacy", NulJoin({ old + "\\", tree, "", "C:\\Lib\\api.dll", "yy" }) },
      { "legacy-no", NulJoin({ old, tree, "1", "C:\\Lib\\api.dll", "nn" }) },
      { "other-program", NulJoin({ old, tree + ";tools\\other.exe", "30", "C:\\Lib\\api.dll", "yy" }) },
      { "link", NulJoin({ old, tree + ";@link", "0", "C:\\Lib\\api.dll", "y" }) },
      { "program-files", NulJoin({ "C:\\Program Files", tree, "", "C:\\Lib\\", "yy" }) },
      { "odd-paths", NulJoin({ "c:/program files/qarsen/remote console/", "console.exe;CONSOLE.EXE\\",
                            "007", "C:\\Lib\\api.dll\\", "y?" }) },
      { "quotes", NulJoin({ "", "", "", "C:\\Lib\\api.dll\" /u \"x", "" }) },
      /* A program named by its extension alone, beside the old console's own. */
      { "bare-extension", NulJoin({ old, tree + ";bin\\.exe;.COM", "", "C:\\Lib\\api.dll", "yy" }) },
      /* Another program named through ".", which is the folder itself. */
      { "dot-folder", NulJoin({ old, tree + ";.\\x.com", "", "C:\\Lib\\api.dll", "yy" }) },
      /* The old folder's path as a share's: a server named "C:", not the drive. */
      { "share-folder", NulJoin({ "\\\\" + old, tree, "", "C:\\Lib\\api.dll", "yy" }) },
   };
}

}  // namespace consolefuzz

#endif
