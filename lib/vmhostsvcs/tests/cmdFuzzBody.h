/*
 * One fuzz input through the command entry of the host services: the first
 * byte picks a command from the table below, every following line
 * "name=value" becomes the input in/<name> of a new entry of its array (a
 * line without '=' an empty value), posted in one commit the way a
 * requester does.  The entry must reach "done" or "error" (with a code and
 * a text), and a password among the inputs must not outlive it.
 *
 * Commands reach the host's files: every value that names an absolute
 * path is moved below a sandbox directory (the process also works there),
 * ".." is taken apart, and commands that write what their inputs describe
 * beyond a path (disks of any size, VM deletion with the files a
 * configuration names) are left out.  The sandbox is emptied after each
 * input.  Shared by fuzz/vmhsCmd.cc and the seeded-mutation test; the
 * caller owns the instance, its poll loop and a client context.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_CMDFUZZBODY_H
#define QARSEN_VMHOSTSVCS_TESTS_CMDFUZZBODY_H

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tarnpoll/tarnpoll.h"
#include "vmhostsvcs/vmhostsvcs.h"

#define CMD_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmhsCmd: " __VA_ARGS__); abort(); } while (0)

struct VmhsCmdFuzzCommand {
   const char *array;   /* below the host root */
   const char *op;
};

static const VmhsCmdFuzzCommand vmhsCmdFuzzCommands[] = {
   {"util/file/cmd/", "getWritablePath"},
   {"util/file/cmd/", "ls"},
   {"util/file/cmd/", "stat"},
   {"util/file/cmd/", "parse"},
   {"util/file/cmd/", "mkdir"},
   {"util/file/cmd/", "mv"},
   {"util/disk/cmd/", "getDiskInfo"},
   {"util/disk/cmd/", "getDiskPartitions"},
   {"util/cdrom/cmd/", "getRawSupport"},
   {"util/tip/cmd/", "getNextTip"},
   {"util/access/cmd/", "getVmAccess"},
   {"util/access/cmd/", "setVmAccess"},
   {"util/access/cmd/", "hasAdminPriv"},
   {"util/memory/cmd/", "getVmMaxMb"},
   {"util/printer/cmd/", "enumPrinters"},
   {"util/printer/cmd/", "getDefaultPrinter"},
   {"util/floppy/cmd/", "createFloppy"},
   {"util/proj/cmd/", "createProj"},
   {"cmd/", "setHostSettings"},
};

/* value with an absolute path moved below sandbox and every ".." made harmless. */
static inline std::string
VmhsCmdFuzzJail(const std::string &sandbox, std::string value)
{
   for (size_t at; (at = value.find("..")) != std::string::npos;) {
      value.replace(at, 2, "__");
   }
   return !value.empty() && value[0] == '/' ? sandbox + value : value;
}

static int
VmhsCmdFuzzRemove(const char *path, const struct stat *, int, struct FTW *ftw)
{
   if (ftw->level > 0) {
      chmod(path, 0700);
      remove(path);
   }
   return 0;
}

static inline std::string
VmhsCmdFuzzGet(TarnCtx *client, const std::string &path)
{
   char buf[4096] = "";
   return Tarn_Get(client, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

static inline void
VmhsCmdFuzzOne(VMHS *vmhs, ITarnPoll *poll, TarnCtx *client, const std::string &sandbox,
               const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   const VmhsCmdFuzzCommand &c =
      vmhsCmdFuzzCommands[data[0] % (sizeof vmhsCmdFuzzCommands / sizeof vmhsCmdFuzzCommands[0])];
   std::vector<std::pair<std::string, std::string>> inputs;
   std::string text((const char *)data + 1, size - 1);
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      size_t eq = line.find('=');
      std::string name = line.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (!name.empty()) {
         inputs.push_back({name, VmhsCmdFuzzJail(sandbox, value)});
      }
   }

   char rootBuf[TARN_PATH_SIZE];
   if (VMHS_GetRootPath(vmhs, rootBuf) < 0) {
      CMD_FUZZ_FAIL("no host root\n");
   }
   char cwd[4096];
   if (getcwd(cwd, sizeof cwd) == NULL || chdir(sandbox.c_str()) != 0) {
      CMD_FUZZ_FAIL("cannot work in the sandbox\n");
   }
   std::string array = std::string(rootBuf) + c.array;
   char idx[TARN_PATH_SIZE], entry[TARN_PATH_SIZE];
   if (Tarn_SetCurrentPath(client, "/") != TARN_S_OK ||
       Tarn_NewArrayIndex(client, (array + "##").c_str(), idx) != TARN_S_OK ||
       Tarn_GetAbsPath(client, idx, entry) != TARN_S_OK) {
      CMD_FUZZ_FAIL("no entry in %s\n", array.c_str());
   }
   std::string e = entry;
   if (e.back() != '/') {
      e += '/';
   }
   std::string in = e + "op/" + c.op + "/in/";
   bool password = false;
   Tarn_BeginTransaction(client);
   if (Tarn_Set(client, (e + "op").c_str(), c.op) < 0) {
      CMD_FUZZ_FAIL("cannot post %s\n", c.op);
   }
   for (const auto &i : inputs) {
      /* Inputs the tree refuses (bad names, values of the wrong type) are not posted. */
      if (Tarn_Set(client, (in + i.first).c_str(), i.second.c_str()) >= 0) {
         password = password || i.first == "password";
      }
   }
   if (Tarn_EndTransaction(client, TRUE) < 0) {
      /* The commit as a whole was refused: post the command alone. */
      Tarn_Set(client, (e + "op").c_str(), c.op);
      password = false;
   }

   std::string status;
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while ((status = VmhsCmdFuzzGet(client, e + "status")) != "done" && status != "error") {
      if (std::chrono::steady_clock::now() > end) {
         CMD_FUZZ_FAIL("%s never ended (status \"%s\")\n", c.op, status.c_str());
      }
      TarnPollPlain_RunOnce(poll, 5);
   }
   if (status == "error" && (Tarn_IsSet(client, (e + "status/error/errCode").c_str()) != 0 ||
                             Tarn_IsSet(client, (e + "status/error/errMsg").c_str()) != 0)) {
      CMD_FUZZ_FAIL("%s ended in an error without code or text\n", c.op);
   }
   if (password && Tarn_IsSet(client, (in + "password").c_str()) == 0) {
      CMD_FUZZ_FAIL("%s left its password in the tree\n", c.op);
   }
   Tarn_Unset(client, e.c_str());
   while (TarnPollPlain_RunOnce(poll, 0) > 0) {
   }
   nftw(sandbox.c_str(), VmhsCmdFuzzRemove, 16, FTW_DEPTH | FTW_PHYS);
   if (chdir(cwd) != 0) {
      CMD_FUZZ_FAIL("cannot go back to %s\n", cwd);
   }
}

/* Seeds: the inputs requesters post for each command, by table index. */
static inline std::vector<std::pair<std::string, std::string>>
VmhsCmdFuzzSeeds(void)
{
   const struct {
      int command;
      const char *name;
      const char *lines;
   } seeds[] = {
      {0, "getWritablePath", "path=/vm/new/vm.ryx\n"},
      {1, "ls", "dir=/\nfilter=*.ryx\nlistDirs=true\nlistFiles=true\n"},
      {2, "stat", "path=/\n"},
      {3, "parse", "path=/vm/dir/name.ryx\n"},
      {4, "mkdir", "dir=/a\nfilename=b\n"},
      {5, "mv", "src=/a\ndst=/b\n"},
      {6, "getDiskInfo", "file=/disk.rydk\nvmPath=/vm/#1/\n"},
      {7, "getDiskPartitions", "hostdev=/dev/sda\n"},
      {8, "getRawSupport", "file=/dev/sr0\n"},
      {9, "getNextTip", "index=3\n"},
      {10, "getVmAccess", "cfgPath=/vm.ryx\n"},
      {11, "setVmAccess", "cfgPath=/vm.ryx\naccess/private=true\n"},
      {12, "hasAdminPriv", ""},
      {13, "getVmMaxMb", "hostMemForVms=1024\nminVmMemPct=50\n"},
      {14, "enumPrinters", ""},
      {15, "getDefaultPrinter", ""},
      {16, "createFloppy", "file=/f.flp\n"},
      {17, "createProj", "file=/p/proj.ryp\ncreateDir=true\ncreateContentsDir=true\n"
                         "createObfuscationKey=false\nprojVal/projid=42\npassword=secret\n"},
      {18, "setHostSettings", "password=secret\n"},
   };
   std::vector<std::pair<std::string, std::string>> out;
   for (const auto &s : seeds) {
      out.push_back({s.name, std::string(1, (char)s.command) + s.lines});
   }
   return out;
}

#endif
