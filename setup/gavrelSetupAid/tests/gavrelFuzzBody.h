/*
 * One fuzz input as what the scripting API package's actions read from the
 * installer and the system, through the actions in the order an install
 * and a removal run them, on a fresh in-memory system with a few programs
 * and files laid out.  The input's fields, cut at NUL bytes:
 *
 *   0  the unpacking's CustomActionData, "installation;source" (an
 *      unpacking library that succeeds lies in the source)
 *   1  the text of qarsen-cmd.bat the unpacking leaves, 2 that of qarsen-cmd
 *   3  the directory VMWriteRegistry stores, 4 SUPPORTDIR
 *   5… values added to the list of folders to remove, each a kind letter
 *      and the value's name: D, d and f a number of 4 bytes (flags 3, 1 and
 *      2), W one of 8 bytes, S a string of the name, L a string of 300
 *      bytes, anything else one byte of binary data
 *
 * What must hold: the stored directory is the data with a separator (an
 * empty one refused with the package's box); the two scripts (in a
 * directory of a drive) hold their placeholders replaced, each occurrence
 * once, as the file's lines are read and written in text mode (a file with
 * nothing to replace, or beside which no temporary name fits, is left as
 * it was), and no temporary file stays;
 * every listed folder of a number is removed, or why not is logged; no
 * file outside the listed folders goes, nor the Windows and system
 * directories, nor what a link in a removed tree points to; the list and
 * the package's keys go; no action leaves a key, handle or stream open.
 * Shared by the fuzz target and the package's unit test.
 */
#ifndef SETUP_GAVRELSETUPAID_TESTS_GAVRELFUZZBODY_H
#define SETUP_GAVRELSETUPAID_TESTS_GAVRELFUZZBODY_H

#include <ctype.h>

#include <string>
#include <utility>
#include <vector>

#include "memsys/actionFuzz.h"

extern "C" {
UINT SETUP_STDCALL VMWriteRegistry(MSIHANDLE);
UINT SETUP_STDCALL VMUnzipGavrelFiles(MSIHANDLE);
UINT SETUP_STDCALL VMExportSUPPORTDIR(MSIHANDLE);
UINT SETUP_STDCALL VMDeleteGavrelPaths(MSIHANDLE);
UINT SETUP_STDCALL VMDeleteRegistry(MSIHANDLE);
}

namespace gavrelfuzz {

const std::string kCompany = "SOFTWARE\\Qarsen, Inc.";
const std::string kApi = kCompany + "\\Qarsen Gavrel Scripting API";
const std::string kPrivate = kApi + "\\Private";
const std::string kFolders = kPrivate + "\\UninstallFolders";
/* A link inside a tree that may be removed, to a folder that must stay. */
const std::string kLink = "C:\\Api\\link";
const std::string kLinkTarget = "C:\\Program Files\\Other";

const char *const kFiles[] = {
   "C:\\Windows\\win.ini",
   "C:\\Windows\\system32\\kernel32.dll",
   "C:\\Program Files\\Other\\other.exe",
   "C:\\Program Files\\Other\\data\\other.dat",
   "C:\\Api\\keep.txt",
   "C:\\Api\\perl5\\lib\\Qarsen.pm",
   "C:\\Temp\\Api\\a.txt",
   "D:\\Share\\b.txt",
};

/* A line's occurrences of search replaced once each, left to right. */
inline std::string
ReplaceLine(const std::string &line, const std::string &search, const std::string &with,
            bool *any)
{
   std::string out;
   size_t from = 0, at;
   while ((at = line.find(search, from)) != std::string::npos) {
      out += line.substr(from, at - from) + with;
      from = at + search.size();
      *any = true;
   }
   return out + line.substr(from);
}

/*
 * What a file holds after its occurrences of search are replaced: read
 * in text mode ("\r\n" is "\n"), replaced a line at a time (a line ends
 * with "\n" or "\r"), written in text mode ("\n" as "\r\n"); untouched
 * when nothing was replaced.
 */
inline std::string
Replaced(const std::string &raw, const std::string &search, const std::string &with)
{
   std::string text, line, out;
   for (size_t i = 0; i < raw.size(); i++) {
      bool crlf = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
      text.push_back(crlf ? '\n' : raw[i]);
      i += crlf ? 1 : 0;
   }
   bool any = false;
   for (char c : text) {
      line.push_back(c);
      if (c == '\n' || c == '\r') {
         out += ReplaceLine(line, search, with, &any);
         line.clear();
      }
   }
   out += ReplaceLine(line, search, with, &any);
   if (!any) {
      return raw;
   }
   std::string written;
   for (char c : out) {
      written += c == '\n' ? std::string("\r\n") : std::string(1, c);
   }
   return written;
}

struct Listed {
   std::string name;
   DWORD type;
   size_t size;
};

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::vector<std::string> f = actionfuzz::NulFields(data, size, 5);
   actionfuzz::World w("Qarsen Host");
   MemSys &sys = w.sys;
   for (const char *file : kFiles) {
      sys.WriteFile(file, "x");
   }
   sys.MakeJunction(kLink, kLinkTarget);

   /* The directory the package records. */
   w.CheckInstallPath(VMWriteRegistry, kApi, f[3]);

   /* The unpacking and the placeholders of its two scripts. */
   size_t pos = 0;
   std::string install = Util_GetToken(f[0].c_str(), ";", &pos).Str();
   std::string source = Util_GetToken(f[0].c_str(), ";", &pos).Str();
   if (!source.empty()) {
      sys.AddUnpacker(source + "\\qzunpack.dll", 1);
   }
   sys.unpackedBat = f[1];
   sys.unpackedScript = f[2];
   sys.answers.push_back(IDYES);   /* a failed unpacking goes on */
   sys.properties["CustomActionData"] = f[0];
   UINT rc = VMUnzipGavrelFiles(MemSys::kInstall);
   w.Closed("VMUnzipGavrelFiles");
   if (rc != SETUP_RESULT_SUCCESS) {
      ACTION_FUZZ_FAIL("VMUnzipGavrelFiles gave %u", rc);
   }
   std::vector<Listed> listed;
   /* On a drive: the in-memory system takes shares and devices only as far as the removers need. */
   bool onDrive = install.size() >= 2 && isalpha((unsigned char)install[0]) && install[1] == ':';
   if (!sys.unpackCalls.empty() && onDrive) {
      std::string dir = install;
      while (!dir.empty() && dir.back() == '\\') {
         dir.pop_back();
      }
      /* Beside a file in a directory too long for a temporary name, nothing is replaced. */
      bool room = dir.size() <= SETUP_MAX_PATH - 14;
      const std::pair<std::string, std::string> scripts[] = {
         { dir + "\\qarsen-cmd.bat",
           room ? Replaced(Replaced(f[1], "%perldir%", dir), "%installdir%", dir) : f[1] },
         { dir + "\\qarsen-cmd", room ? Replaced(f[2], "%winlibdir%", dir) : f[2] },
      };
      for (const auto &s : scripts) {
         if (sys.ReadFile(s.first) != s.second) {
            ACTION_FUZZ_FAIL("%s does not hold its text with the placeholders replaced",
                             s.first.c_str());
         }
      }
      for (const std::string &name : sys.Children(dir)) {
         if (actionfuzz::Norm(name).compare(0, 3, "qsr") == 0) {
            ACTION_FUZZ_FAIL("the temporary file %s stayed beside the scripts", name.c_str());
         }
      }
   }
   if (!sys.unpackCalls.empty()) {
      listed.push_back({ install + "\\perl5", REG_DWORD, 4 });
      if (sys.ValueType(HKEY_LOCAL_MACHINE, kFolders, listed.back().name) != REG_DWORD) {
         ACTION_FUZZ_FAIL("the unpacked perl5 folder is not listed for removal");
      }
   }

   sys.properties["SUPPORTDIR"] = f[4];
   rc = VMExportSUPPORTDIR(MemSys::kInstall);
   w.Closed("VMExportSUPPORTDIR");
   if (rc != SETUP_RESULT_SUCCESS ||
       sys.ValueType(HKEY_LOCAL_MACHINE, kCompany + "\\SupportFolders", f[4]) != REG_DWORD) {
      ACTION_FUZZ_FAIL("SUPPORTDIR \"%s\" is not listed for removal", f[4].c_str());
   }

   /* Folders listed for removal, as the package or anything else left them. */
   for (size_t i = 5; i < f.size(); i++) {
      if (f[i].empty()) {
         continue;
      }
      std::string name = f[i].substr(1);
      DWORD flags = f[i][0] == 'D' ? 3 : f[i][0] == 'd' ? 1 : 2;
      std::string value((const char *)&flags, 4);
      DWORD type = REG_DWORD;
      switch (f[i][0]) {
      case 'D':
      case 'd':
      case 'f':
         break;
      case 'W':
         value += value;
         break;
      case 'S':
         type = REG_SZ;
         value = name + std::string(1, '\0');
         break;
      case 'L':
         type = REG_SZ;
         value.assign(300, 'x');
         break;
      default:
         type = 3;   /* binary */
         value = "\x03";
         break;
      }
      w.SetValue(kFolders, name, type, value);
      /* A value of the same name (without case) takes the place of the earlier one, its spelling kept. */
      for (auto l = listed.begin(); l != listed.end();) {
         if (MemSys::Fold(l->name) == MemSys::Fold(name)) {
            name = l->name;
            l = listed.erase(l);
         } else {
            ++l;
         }
      }
      listed.push_back({ name, type, value.size() });
   }
   rc = VMDeleteGavrelPaths(MemSys::kInstall);
   w.Closed("VMDeleteGavrelPaths");
   if (rc != SETUP_RESULT_SUCCESS || sys.KeyExists(HKEY_LOCAL_MACHINE, kFolders)) {
      ACTION_FUZZ_FAIL("VMDeleteGavrelPaths gave %u and left its list", rc);
   }
   std::vector<std::string> removable;
   for (const Listed &l : listed) {
      char dir[SETUP_MAX_PATH + 1] = "";
      DWORD n = sys.ExpandEnvironmentStrings(l.name.c_str(), dir, sizeof dir);
      if (l.type != REG_DWORD || n == 0 || n > sizeof dir) {
         continue;
      }
      removable.push_back(dir);
      /* Through the link a path names the folder it points to. */
      if (actionfuzz::Under(dir, kLink) && actionfuzz::Norm(dir) != actionfuzz::Norm(kLink)) {
         removable.push_back(kLinkTarget + actionfuzz::Norm(dir).substr(actionfuzz::Norm(kLink).size()));
      }
      if (l.size == 4 && sys.Exists(dir) && !w.Logged("\"" + std::string(dir) + "\"")) {
         ACTION_FUZZ_FAIL("the listed folder \"%s\" stayed, and nothing says why", dir);
      }
   }
   for (const char *file : kFiles) {
      bool mayGo = false;
      for (const std::string &r : removable) {
         mayGo = mayGo || actionfuzz::Under(file, r);
      }
      if (!sys.Exists(file) && !mayGo) {
         ACTION_FUZZ_FAIL("%s went, though no listed folder holds it", file);
      }
   }
   for (const std::string &dir : { sys.windowsDir, sys.systemDir }) {
      if (!sys.Exists(dir)) {
         ACTION_FUZZ_FAIL("the system's directory %s went", dir.c_str());
      }
   }

   rc = VMDeleteRegistry(MemSys::kInstall);
   w.Closed("VMDeleteRegistry");
   if (rc != SETUP_RESULT_SUCCESS || sys.Value(HKEY_LOCAL_MACHINE, kApi, "InstallPath") ||
       sys.KeyExists(HKEY_LOCAL_MACHINE, kPrivate)) {
      ACTION_FUZZ_FAIL("VMDeleteRegistry gave %u and left the package's keys", rc);
   }
}

/* An install and removal as the package runs them, and the kinds of odd input. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   using actionfuzz::NulJoin;
   const std::string bat = "set PERL5LIB=%perldir%\\perl5\r\ncd /d \"%installdir%\"\r\n";
   const std::string script = "#!/bin/sh\nexport LIBDIR=\"%winlibdir%\"\n";
   return {
      { "install", NulJoin({ "C:\\Api\\;C:\\Media", bat, script, "C:\\Api", "C:\\Temp\\Support" }) },
      { "listed",
        NulJoin({ "C:\\Api;C:\\Media", bat, script, "C:\\Api\\", "C:\\Temp\\Api", "DC:\\Api",
               "d%TEMP%\\Api", "f%ProgramFiles%\\Other", "DC:\\", "D%SystemRoot%", "Drelative",
               "DC:\\Api\\..\\Windows", "D\\\\?\\C:\\Windows" }) },
      { "unreadable-entries",
        NulJoin({ "", "", "", "", "", "LC:\\Program Files", "WC:\\Temp", "SC:\\Api", "DC:\\Temp\\Api",
               "D" + std::string(270, 'n'), "DD:\\Share" }) },
      { "through-the-link", NulJoin({ "", "", "", "", "", "DC:\\Api\\link\\data", "DC:\\Api" }) },
      { "placeholders-next-to-each-other",
        NulJoin({ "perldir%%perldir;C:\\Media", "%%perldir%%\n%perldir%%perldir%",
               "%winlibdir%%winlibdir%\r\r\n", "C:/Api/", "" }) },
      { "unpacking-fails", NulJoin({ "C:\\Api", bat, script, "C:\\Api", "" }) },
      /* A folder that is there, named in as many characters as an entry holds. */
      { "longest-name",
        NulJoin({ "", "", "", "", "",
                  "DC:\\Temp\\Api" + std::string(SETUP_MAX_PATH - 11, '\\') }) },
   };
}

}  // namespace gavrelfuzz

#endif
