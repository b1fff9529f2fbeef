/*
 * One fuzz input through the command entry of the host services: the first
 * byte picks a command from the table below, every following line
 * "name=value" becomes the input in/<name> of a new entry of its array (a
 * line without '=' an empty value), posted in one commit the way a
 * requester does.  The entry must reach "done" or "error" (with a code and
 * a text) or be removed by its command, and a password among the inputs
 * must not outlive it.
 *
 * Commands reach the host's files: every value that names an absolute
 * path is moved below a sandbox directory (the process also works there),
 * ".." is taken apart, and a new disk's size is held to a few megabytes.
 * Before each input the sandbox gets a small VM of its own (a version-8
 * configuration over a text disk, its snapshot descriptor with one
 * snapshot, nvram and screenshot) at /vm/vm.ryx: the per-VM commands are
 * posted to its "cmd/" while it is managed (it has no process: the
 * instance's launcher must refuse to start one), and VM deletion can
 * only name files inside the sandbox.  The project and hot-fix entries
 * take the rest of the input as the file to manage instead of lines.
 * The sandbox is emptied after each input.
 *
 * With legacy the sandbox VM is one of configuration version 4 instead
 * (fuzz/vmhsLegacyCmd.cc): its disk with the undo point the undo-point
 * library took of it (redo log, the configuration's backup), so that the
 * older roads run: the legacy deletion walk, the undo-point snapshot
 * commands and the configuration requests that take an undo point.
 *
 * Shared by the two targets and the seeded-mutation tests; the caller owns
 * the instance (started with VmhsCmdFuzzNoLaunch), its poll loop and a
 * client context.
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

#include <dirent.h>

#include "../../../tests/peers/peerUtil.h"
#include "tarnpoll/tarnpoll.h"
#include "undopoint/undopoint.h"
#include "vmhostsvcs/vmhostsvcs.h"

#define CMD_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmhsCmd: " __VA_ARGS__); abort(); } while (0)

enum VmhsCmdFuzzWhere {
   VMHS_CMD_FUZZ_HOST,      /* array below the host root */
   VMHS_CMD_FUZZ_VM,        /* array below the sandbox VM's path */
   VMHS_CMD_FUZZ_PROJ,      /* the input is a project file to manage */
   VMHS_CMD_FUZZ_HOTFIX,    /* the input is a hot-fix file to manage */
};

struct VmhsCmdFuzzCommand {
   const char *array;
   const char *op;
   VmhsCmdFuzzWhere where;
};

/* The sandbox VM has no process: starting one fails as a missing program would. */
static inline TarnRet
VmhsCmdFuzzNoLaunch(VMHS *, const char *, const char *, int)
{
   return TARN_E_FAIL;
}

/* Largest disk createDisk is asked for. */
static const int64_t kVmhsCmdFuzzMaxDisk = 4 << 20;

static const VmhsCmdFuzzCommand vmhsCmdFuzzCommands[] = {
   {"util/file/cmd/", "getWritablePath", VMHS_CMD_FUZZ_HOST},
   {"util/file/cmd/", "ls", VMHS_CMD_FUZZ_HOST},
   {"util/file/cmd/", "stat", VMHS_CMD_FUZZ_HOST},
   {"util/file/cmd/", "parse", VMHS_CMD_FUZZ_HOST},
   {"util/file/cmd/", "mkdir", VMHS_CMD_FUZZ_HOST},
   {"util/file/cmd/", "mv", VMHS_CMD_FUZZ_HOST},
   {"util/disk/cmd/", "getDiskInfo", VMHS_CMD_FUZZ_HOST},
   {"util/disk/cmd/", "getDiskPartitions", VMHS_CMD_FUZZ_HOST},
   {"util/cdrom/cmd/", "getRawSupport", VMHS_CMD_FUZZ_HOST},
   {"util/tip/cmd/", "getNextTip", VMHS_CMD_FUZZ_HOST},
   {"util/access/cmd/", "getVmAccess", VMHS_CMD_FUZZ_HOST},
   {"util/access/cmd/", "setVmAccess", VMHS_CMD_FUZZ_HOST},
   {"util/access/cmd/", "hasAdminPriv", VMHS_CMD_FUZZ_HOST},
   {"util/memory/cmd/", "getVmMaxMb", VMHS_CMD_FUZZ_HOST},
   {"util/printer/cmd/", "enumPrinters", VMHS_CMD_FUZZ_HOST},
   {"util/printer/cmd/", "getDefaultPrinter", VMHS_CMD_FUZZ_HOST},
   {"util/floppy/cmd/", "createFloppy", VMHS_CMD_FUZZ_HOST},
   {"util/proj/cmd/", "createProj", VMHS_CMD_FUZZ_HOST},
   {"cmd/", "setHostSettings", VMHS_CMD_FUZZ_HOST},
   {"util/disk/cmd/", "createDisk", VMHS_CMD_FUZZ_HOST},
   {"util/disk/cmd/", "defragmentDisk", VMHS_CMD_FUZZ_HOST},
   {"util/disk/cmd/", "reparentDisk", VMHS_CMD_FUZZ_HOST},
   {"util/vm/cmd/", "deleteVM", VMHS_CMD_FUZZ_HOST},
   {"util/vm/cmd/", "createVMCfg", VMHS_CMD_FUZZ_HOST},
   {"cmd/", "powerOn", VMHS_CMD_FUZZ_VM},
   {"cmd/", "powerOff", VMHS_CMD_FUZZ_VM},
   {"cmd/", "reset", VMHS_CMD_FUZZ_VM},
   {"cmd/", "suspend", VMHS_CMD_FUZZ_VM},
   {"cmd/", "resume", VMHS_CMD_FUZZ_VM},
   {"cmd/", "createSnapshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "beginCreateSnapshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "cancelCreateSnapshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "revertToSnapshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "removeSnapshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "snapshotSetInfo", VMHS_CMD_FUZZ_VM},
   {"cmd/", "snapshotConsolidate", VMHS_CMD_FUZZ_VM},
   {"cmd/", "snapshotFork", VMHS_CMD_FUZZ_VM},
   {"cmd/", "answerMsg", VMHS_CMD_FUZZ_VM},
   {"cmd/", "setCfgState", VMHS_CMD_FUZZ_VM},
   {"cmd/", "reloadCfgState", VMHS_CMD_FUZZ_VM},
   {"cmd/", "setRawCfgState", VMHS_CMD_FUZZ_VM},
   {"cmd/", "getScreenshot", VMHS_CMD_FUZZ_VM},
   {"cmd/", "checkMissingFiles", VMHS_CMD_FUZZ_VM},
   {"cmd/", "supplyMissingFile", VMHS_CMD_FUZZ_VM},
   {"cmd/", "snapshotSetMRU", VMHS_CMD_FUZZ_VM},
   {"cmd/", "poweredOffConsolidate", VMHS_CMD_FUZZ_VM},
   {"cmd/", "snapshotClone", VMHS_CMD_FUZZ_VM},
   {"", "manageProj", VMHS_CMD_FUZZ_PROJ},
   {"", "manageHotFix", VMHS_CMD_FUZZ_HOTFIX},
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

/*
 * The sandbox VM: a disk over a zero extent with a redo log of it, one
 * snapshot of the disk's first state, nvram and a screenshot.
 */
static const char kVmhsCmdFuzzDisk[] =
   "# Disk DescriptorFile\nversion=1\nCID=11111111\n"
   "parentCID=ffffffff\ncreateType=\"custom\"\n\n"
   "# Extent description\nRW 2048 ZERO\n\n"
   "# The Disk Data Base\nddb.adapterType = \"lsilogic\"\n"
   "ddb.virtualHWVersion = \"4\"\n";
static const char kVmhsCmdFuzzRedo[] =
   "# Disk DescriptorFile\nversion=1\nCID=22222222\n"
   "parentCID=11111111\nparentFileNameHint=\"vm.rydk\"\n"
   "createType=\"custom\"\n\n# Extent description\nRW 2048 ZERO\n\n"
   "# The Disk Data Base\nddb.adapterType = \"lsilogic\"\n";
static const char kVmhsCmdFuzzCfg[] =
   "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
   "displayName = \"sandbox\"\nnvram = \"vm.nvram\"\n"
   "memsize = \"64\"\nscsi0.present = \"TRUE\"\n"
   "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"vm-000001.rydk\"\n"
   "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"none.iso\"\n";
static const char kVmhsCmdFuzzRysd[] =
   "snapshot.lastUID = \"1\"\nsnapshot.numSnapshots = \"1\"\n"
   "snapshot.current = \"1\"\nsnapshot0.uid = \"1\"\n"
   "snapshot0.filename = \"vm-Snapshot1.rysn\"\n"
   "snapshot0.displayName = \"first\"\nsnapshot0.numDisks = \"1\"\n"
   "snapshot0.disk0.fileName = \"vm.rydk\"\n"
   "snapshot0.disk0.node = \"scsi0:0\"\n";

static inline void
VmhsCmdFuzzLayOutCurrentVM(const std::string &dir)
{
   if (mkdir(dir.c_str(), 0700) != 0 || !peers::WriteFile(dir + "vm.ryx", kVmhsCmdFuzzCfg) ||
       !peers::WriteFile(dir + "vm.rysd", kVmhsCmdFuzzRysd) ||
       !peers::WriteFile(dir + "vm.rydk", kVmhsCmdFuzzDisk) ||
       !peers::WriteFile(dir + "vm-000001.rydk", kVmhsCmdFuzzRedo) ||
       !peers::WriteFile(dir + "vm-Snapshot1.rysn", "") ||
       !peers::WriteFile(dir + "vm-Snapshot1.png", "\x89PNG\r\n\x1a\n") ||
       !peers::WriteFile(dir + "vm.nvram", "nvram")) {
      CMD_FUZZ_FAIL("cannot lay out the sandbox VM\n");
   }
}

/* The files of a directory (regular files only), by name. */
static inline std::vector<std::pair<std::string, std::string>>
VmhsCmdFuzzFilesOf(const std::string &dir)
{
   std::vector<std::pair<std::string, std::string>> files;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *e = d != NULL ? readdir(d) : NULL; e != NULL; e = readdir(d)) {
      struct stat st;
      std::string path = dir + e->d_name;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
         files.push_back({e->d_name, peers::ReadFile(path)});
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   return files;
}

/*
 * The version-4 VM: a disk of its own and a persistent one, nvram, and the
 * undo point the library takes of it while powered off, made once per
 * process (the library names the sandbox's files by their absolute paths)
 * and written again for each input.
 */
static inline void
VmhsCmdFuzzLayOutLegacyVM(const std::string &dir)
{
   static std::string madeIn;
   static std::vector<std::pair<std::string, std::string>> files;
   if (mkdir(dir.c_str(), 0700) != 0) {
      CMD_FUZZ_FAIL("cannot make %s\n", dir.c_str());
   }
   if (madeIn != dir) {
      static const char kCfg[] = "config.version = \"4\"\nvirtualHW.version = \"3\"\n"
                                 "displayName = \"legacy\"\nnvram = \"vm.nvram\"\n"
                                 "memsize = \"64\"\nworkingDir = \".\"\n"
                                 "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                                 "scsi0:0.fileName = \"vm.rydk\"\n"
                                 "scsi0:1.present = \"TRUE\"\nscsi0:1.fileName = \"data.rydk\"\n"
                                 "scsi0:1.mode = \"persistent\"\n"
                                 "undopoint.action = \"keep\"\nundopoint.protected = \"FALSE\"\n";
      std::string data = kVmhsCmdFuzzDisk;
      data.replace(data.find("11111111"), 8, "33333333");
      if (!peers::WriteFile(dir + "vm.ryx", kCfg) ||
          !peers::WriteFile(dir + "vm.rydk", kVmhsCmdFuzzDisk) ||
          !peers::WriteFile(dir + "data.rydk", data) || !peers::WriteFile(dir + "vm.nvram", "nvram")) {
         CMD_FUZZ_FAIL("cannot lay out the legacy VM\n");
      }
      UndopointInfo *info = Undopoint_Init((dir + "vm.ryx").c_str(), NULL);
      if (info == NULL || !Undopoint_Take(info, TRUE, NULL, NULL)) {
         CMD_FUZZ_FAIL("the legacy VM takes no undo point\n");
      }
      Undopoint_Free(info);
      files = VmhsCmdFuzzFilesOf(dir);
      madeIn = dir;
      return;
   }
   for (const auto &f : files) {
      if (!peers::WriteFile(dir + f.first, f.second)) {
         CMD_FUZZ_FAIL("cannot lay out the legacy VM\n");
      }
   }
}

static inline void
VmhsCmdFuzzLayOutVM(const std::string &sandbox, bool legacy)
{
   if (legacy) {
      VmhsCmdFuzzLayOutLegacyVM(sandbox + "/vm/");
   } else {
      VmhsCmdFuzzLayOutCurrentVM(sandbox + "/vm/");
   }
}

/* Runs the loop until nothing is left to do, then empties the sandbox. */
static inline void
VmhsCmdFuzzSettle(ITarnPoll *poll, const std::string &sandbox)
{
   while (TarnPollPlain_RunOnce(poll, 0) > 0) {
   }
   nftw(sandbox.c_str(), VmhsCmdFuzzRemove, 16, FTW_DEPTH | FTW_PHYS);
}

/* A project or hot-fix file put under management and taken off it again. */
static inline void
VmhsCmdFuzzManageFile(VMHS *vmhs, ITarnPoll *poll, TarnCtx *client, const std::string &sandbox,
                      bool hotfix, const std::string &text)
{
   std::string file = sandbox + (hotfix ? "/fix.ryhf" : "/proj.rytm");
   if (!peers::WriteFile(file, text)) {
      CMD_FUZZ_FAIL("cannot write %s\n", file.c_str());
   }
   char path[TARN_PATH_SIZE] = "";
   TarnRet ret = hotfix ? VMHS_ManageHotFix(vmhs, file.c_str(), 0, NULL, path)
                        : VMHS_ManageProj(vmhs, file.c_str(), 0, path);
   if (ret >= 0) {
      if (path[0] != '/' || Tarn_IsSet(client, path) < 0) {
         CMD_FUZZ_FAIL("a managed %s has no node (\"%s\")\n", hotfix ? "hot fix" : "project", path);
      }
      TarnPollPlain_RunOnce(poll, 0);
      ret = hotfix ? VMHS_UnmanageHotFix(vmhs, path) : VMHS_UnmanageProj(vmhs, path);
      if (ret < 0) {
         CMD_FUZZ_FAIL("a managed entry cannot be unmanaged (%d)\n", (int)ret);
      }
   }
   VmhsCmdFuzzSettle(poll, sandbox);
}

static inline void
VmhsCmdFuzzOne(VMHS *vmhs, ITarnPoll *poll, TarnCtx *client, const std::string &sandbox,
               const uint8_t *data, size_t size, bool legacy = false)
{
   if (size == 0) {
      return;
   }
   const VmhsCmdFuzzCommand &c =
      vmhsCmdFuzzCommands[data[0] % (sizeof vmhsCmdFuzzCommands / sizeof vmhsCmdFuzzCommands[0])];
   std::string text((const char *)data + 1, size - 1);
   if (c.where == VMHS_CMD_FUZZ_PROJ || c.where == VMHS_CMD_FUZZ_HOTFIX) {
      VmhsCmdFuzzManageFile(vmhs, poll, client, sandbox, c.where == VMHS_CMD_FUZZ_HOTFIX, text);
      return;
   }
   std::vector<std::pair<std::string, std::string>> inputs;
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      size_t eq = line.find('=');
      std::string name = line.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (name == "hostif/file/size" && strtoll(value.c_str(), NULL, 0) > kVmhsCmdFuzzMaxDisk) {
         value = std::to_string(kVmhsCmdFuzzMaxDisk);
      }
      if (!name.empty()) {
         inputs.push_back({name, VmhsCmdFuzzJail(sandbox, value)});
      }
   }
   VmhsCmdFuzzLayOutVM(sandbox, legacy);

   char rootBuf[TARN_PATH_SIZE];
   if (VMHS_GetRootPath(vmhs, rootBuf) < 0) {
      CMD_FUZZ_FAIL("no host root\n");
   }
   char cwd[4096];
   if (getcwd(cwd, sizeof cwd) == NULL || chdir(sandbox.c_str()) != 0) {
      CMD_FUZZ_FAIL("cannot work in the sandbox\n");
   }
   std::string array = std::string(rootBuf) + c.array;
   char vmPath[TARN_PATH_SIZE] = "";
   if (c.where == VMHS_CMD_FUZZ_VM) {
      if (VMHS_ManageVM(vmhs, (sandbox + "/vm/vm.ryx").c_str(), VMHS_MANAGE_NO_MKS, 0, vmPath) <
          0) {
         CMD_FUZZ_FAIL("the sandbox VM cannot be managed\n");
      }
      array = std::string(vmPath) + c.array;
   }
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
   /* A command may also end by removing its own entry (a reload does). */
   while ((status = VmhsCmdFuzzGet(client, e + "status")) != "done" && status != "error" &&
          Tarn_IsSet(client, (e + "op").c_str()) == 0) {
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
   if (vmPath[0] != '\0' && VMHS_UnmanageVM(vmhs, vmPath, TRUE) < 0) {
      CMD_FUZZ_FAIL("the sandbox VM cannot be unmanaged\n");
   }
   VmhsCmdFuzzSettle(poll, sandbox);
   if (chdir(cwd) != 0) {
      CMD_FUZZ_FAIL("cannot go back to %s\n", cwd);
   }
}

/* A seed: the command's index in the table, its name and its input lines. */
struct VmhsCmdFuzzSeed {
   int command;
   const char *name;
   const char *lines;
};

static inline std::vector<std::pair<std::string, std::string>>
VmhsCmdFuzzSeedInputs(const VmhsCmdFuzzSeed *seeds, size_t n)
{
   std::vector<std::pair<std::string, std::string>> out;
   for (size_t i = 0; i < n; i++) {
      out.push_back({seeds[i].name, std::string(1, (char)seeds[i].command) + seeds[i].lines});
   }
   return out;
}

/* Seeds: the inputs requesters post for each command, by table index. */
static inline std::vector<std::pair<std::string, std::string>>
VmhsCmdFuzzSeeds(void)
{
   static const VmhsCmdFuzzSeed seeds[] = {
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
      {19, "createDisk", "file=/new/disk.rydk\nvmPath=\ncreateDir=true\nctlrType=scsi\n"
                         "scsiAdapterType=lsilogic\nhostif=file\nlegacy=false\nprogress=false\n"
                         "hwVersion=4\nhostif/file/size=1048576\nhostif/file/hbzfs=false\n"
                         "hostif/file/flat=false\nhostif/file/mono=true\n"},
      {20, "defragmentDisk", "file=/vm/vm.rydk\ncfgFile=/vm/vm.ryx\nnode=scsi0:0\nvmPath=\n"
                             "progress=false\n"},
      {21, "reparentDisk", "child=/vm/vm-000001.rydk\nparent=/vm/vm.rydk\n"},
      {22, "deleteVM", "cfgPath=/vm/vm.ryx\n"},
      {23, "createVMCfg", "file=/new/new.ryx\ncreateDir=true\nflags=0\ncfgVal/cfgVersion=8\n"
                          "cfgVal/hwVersion=4\ncfgVal/nvramFileName=new.nvram\n"
                          "disks/#1/device=scsi0:0\ndisks/#1/file=new.rydk\n"},
      {24, "powerOn", "softOption=soft\n"},
      {25, "powerOff", "softOption=hard\n"},
      {29, "createSnapshot", "displayName=second\ndescription=text\nsaveDeviceState=false\n"},
      {32, "revertToSnapshot", "snapshotUID=1\nsuppressPowerOn=true\n"},
      {33, "removeSnapshot", "snapshotUID=1\nremoveChildren=false\n"},
      {34, "snapshotSetInfo", "snapshotUID=1\ndisplayName=renamed\ndescription=d\n"},
      {36, "snapshotFork", "snapshotUID=1\n"},
      {37, "answerMsg", "msgPath=msg/event/#1/\nchoice=0\nsuppress=false\n"},
      {38, "setCfgState", "val/displayName=renamed\nval/memsize=128\n"},
      {39, "reloadCfgState", "cmd=reload\ncmdRet=0\ncmdErrText=\n"},
      {40, "setRawCfgState", "val/annotation=note\n"},
      {41, "getScreenshot", "type=snapshot\ntype/snapshot/snapshotUID=1\n"},
      {42, "checkMissingFiles", "disksRW=true\n"},
      {43, "supplyMissingFile", "fileType=disk\nfilename=vm.rydk\nnewFilename=/vm/vm.rydk\n"},
      {44, "snapshotSetMRU", "maxItems=4\nitem/#1=1\n"},
      {45, "poweredOffConsolidate", ""},
      {46, "snapshotClone", "snapshotUID=1\nnewCfgFilename=/clone/clone.ryx\n"
                            "newDisplayname=clone\ncreateDir=true\nlinked=true\n"},
      {47, "manageProj", "displayName = \"Acme\"\nmvm.1.present = \"1\"\n"
                         "app.prefFile = \"prefs.ini\"\n"},
      {48, "manageHotFix", "projid = \"p-1\"\nversion = \"3\"\n"},
   };
   return VmhsCmdFuzzSeedInputs(seeds, sizeof seeds / sizeof seeds[0]);
}

/* Seeds of the version-4 VM: the commands that take its older roads. */
static inline std::vector<std::pair<std::string, std::string>>
VmhsCmdFuzzLegacySeeds(void)
{
   static const VmhsCmdFuzzSeed seeds[] = {
      {20, "defragmentDisk", "file=/vm/vm.rydk\ncfgFile=/vm/vm.ryx\nnode=scsi0:0\nvmPath=\n"
                             "progress=false\n"},
      {22, "deleteVM", "cfgPath=/vm/vm.ryx\n"},
      {24, "powerOn", "softOption=soft\n"},
      {29, "createSnapshot", "displayName=second\ndescription=text\nsaveDeviceState=false\n"},
      {30, "beginCreateSnapshot", "displayName=second\n"},
      {32, "revertToSnapshot", "snapshotUID=1\nsuppressPowerOn=true\n"},
      {33, "removeSnapshot", "snapshotUID=1\nremoveChildren=false\n"},
      {38, "setCfgState", "val/annotation=note\nval/generationNo=-1\nupdateChkpt=1\n"},
      {39, "reloadCfgState", "cmd=reload\ncmdRet=0\ncmdErrText=\n"},
      {40, "setRawCfgState", "val/annotation=note\nval/generationNo=-1\n"},
      {41, "getScreenshot", "type=snapshot\ntype/snapshot/snapshotUID=1\n"},
      {42, "checkMissingFiles", "disksRW=true\n"},
      {43, "supplyMissingFile", "fileType=disk\nfilename=vm.rydk\nnewFilename=/vm/data.rydk\n"},
      {46, "snapshotClone", "snapshotUID=1\nnewCfgFilename=/clone/clone.ryx\n"
                            "newDisplayname=clone\ncreateDir=true\nlinked=false\n"},
   };
   return VmhsCmdFuzzSeedInputs(seeds, sizeof seeds / sizeof seeds[0]);
}

#endif
