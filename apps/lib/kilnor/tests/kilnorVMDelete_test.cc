/*
 * VM deletion with the host services in-process, the repair check and
 * repairs on VMs bound to a subtree the test fills, the legacy file lists
 * over temporary directories, and discovery over a temporary run directory
 * whose links point at directories with listening control sockets.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connect/cnx.h"
#include "disklib/tests/diskParamUtil.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnorVMFixture.h"
#include "misc/url.h"

namespace {

using kilnortest::VMFixture;

/* The job's error once it is done; the job is released. */
KilnorError
JobResult(KilnorHandle job)
{
   KilnorError err = -1;
   if (!VMFixture::WaitJob(job)) {
      ADD_FAILURE() << "job not finished";
   } else {
      err = KilnorCallback_GetError(job);
   }
   Kilnor_ReleaseHandle(job);
   return err;
}

KilnorHandle
NewJob()
{
   KilnorHandle job = 0;
   EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
   return job;
}

std::string
ObjectFileOf(KilnorHandle vm)
{
   char *url = nullptr;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_URL, &url, 0));
   std::string out = url != nullptr ? url : "";
   free(url);
   return out;
}

struct DeleteTest : VMFixture {
   KilnorHandle vm = 0;

   void TearDown() override
   {
      if (vm != 0) {
         Kilnor_ReleaseHandle(vm);
      }
      VMFixture::TearDown();
   }

   /* A VM managed by the host services; its record in *outVM. */
   void OpenManaged(const std::string &cfg, KilnorVM **outVM = nullptr,
                    uint32_t options = 0)
   {
      Opened o = Open(cfg.c_str(), options);
      ASSERT_EQ(KILNOR_OK, o.err);
      vm = o.vm;
      KilnorVM *rec = nullptr;
      ASSERT_NE(nullptr, KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)&rec));
      if (outVM != nullptr) {
         *outVM = rec;
      }
   }

   KilnorError Delete(uint32_t options)
   {
      KilnorHandle job = NewJob();
      Kilnor_DeleteVM(vm, options, job);
      return JobResult(job);
   }
};

TEST_F(DeleteTest, RunningStatesAreRefusedSuspendedIsNot)
{
   struct Case {
      uint32_t state;
      KilnorError expected;
   } cases[] = {
      { KILNOR_VMSTATE_POWERING_OFF, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_POWERING_ON, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_POWERED_ON, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_TOOLS_RUNNING, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_SUSPENDING, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_RESETTING, KILNOR_VM_IS_RUNNING },
      { KILNOR_VMSTATE_SUSPENDED, KILNOR_OK },
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.state);
      std::string cfg = Cfg("vm" + std::to_string(n++) + ".ryx");
      KilnorVM *rec = nullptr;
      OpenManaged(cfg, &rec);
      ASSERT_FALSE(HasFatalFailure());
      std::string objectFile = ObjectFileOf(vm);
      std::string tree = TarnPathOf(vm);
      ASSERT_TRUE(Exists(objectFile));
      rec->state = c.state;
      EXPECT_EQ(c.expected, Delete(0));
      if (c.expected == KILNOR_OK) {
         EXPECT_TRUE(KilnorHandle_IsDeleted(vm));
         EXPECT_FALSE(Exists(objectFile));
         EXPECT_EQ("", GetTree(tree + "cfgPath"));
      } else {
         EXPECT_FALSE(KilnorHandle_IsDeleted(vm));
         EXPECT_TRUE(Exists(objectFile));
         EXPECT_EQ(cfg, GetTree(tree + "cfgPath"));
         rec->state = KILNOR_VMSTATE_POWERED_OFF;
      }
      EXPECT_TRUE(Exists(cfg));
      Kilnor_ReleaseHandle(vm);
      vm = 0;
   }
}

TEST_F(DeleteTest, DeleteFilesRemovesTheVMsFiles)
{
   ASSERT_EQ(0, mkdir((tmp / "vmdir").c_str(), 0700));
   std::string cfg = Cfg("vmdir/vm.ryx");
   OpenManaged(cfg);
   ASSERT_FALSE(HasFatalFailure());
   std::string objectFile = ObjectFileOf(vm);
   EXPECT_EQ(KILNOR_OK, Delete(KILNOR_DELETE_FILES));
   EXPECT_TRUE(KilnorHandle_IsDeleted(vm));
   EXPECT_FALSE(Exists(objectFile));
   EXPECT_FALSE(Exists(cfg));
}

TEST_F(DeleteTest, RefusalsChangeNothing)
{
   struct Case {
      const char *name;
      const char *version;
      uint32_t options;
      bool removeConfig;
      KilnorError expected;
   } cases[] = {
      { "old files", "7", KILNOR_DELETE_FILES, false, KILNOR_NOT_SUPPORTED_FOR_VM_VERSION },
      { "oldest files", "1", KILNOR_DELETE_FILES, false, KILNOR_NOT_SUPPORTED_FOR_VM_VERSION },
      { "unreadable", "8", 0, true, KILNOR_FAIL },
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string name = "r" + std::to_string(n++) + ".ryx";
      std::string cfg = Cfg(name, c.version);
      OpenManaged(cfg, nullptr, KILNOR_VMOPEN_ANY_VERSION);
      ASSERT_FALSE(HasFatalFailure());
      std::string objectFile = ObjectFileOf(vm);
      std::string tree = TarnPathOf(vm);
      if (c.removeConfig) {
         ASSERT_EQ(0, unlink(cfg.c_str()));
      }
      EXPECT_EQ(c.expected, Delete(c.options));
      EXPECT_FALSE(KilnorHandle_IsDeleted(vm));
      EXPECT_TRUE(Exists(objectFile));
      EXPECT_EQ(!c.removeConfig, Exists(cfg));
      EXPECT_EQ(cfg, GetTree(tree + "cfgPath"));
      Kilnor_ReleaseHandle(vm);
      vm = 0;
   }
   /* The same old VM goes when only its registration and object file are asked for. */
   std::string cfg = Cfg("old.ryx", "7");
   OpenManaged(cfg, nullptr, KILNOR_VMOPEN_ANY_VERSION);
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(KILNOR_OK, Delete(0));
   EXPECT_TRUE(KilnorHandle_IsDeleted(vm));
   EXPECT_TRUE(Exists(cfg));
}

TEST_F(DeleteTest, WithoutHostServicesEndsAtOnce)
{
   std::string cfg = Cfg();
   Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_NO_HOST);
   ASSERT_EQ(KILNOR_OK, o.err);
   vm = o.vm;
   std::string objectFile = ObjectFileOf(vm);
   ASSERT_TRUE(Exists(objectFile));
   EXPECT_EQ(KILNOR_OK, Delete(0));
   EXPECT_TRUE(KilnorHandle_IsDeleted(vm));
   EXPECT_FALSE(Exists(objectFile));
   EXPECT_TRUE(Exists(cfg));
}

TEST_F(DeleteTest, BadHandlesAndASecondDeletion)
{
   KilnorHandle job = NewJob();
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_DeleteVM(job, 0, job));
   EXPECT_EQ(KILNOR_INVALID_ARG, JobResult(job));

   OpenManaged(Cfg());
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(KILNOR_OK, Delete(0));
   job = NewJob();
   Kilnor_DeleteVM(vm, 0, job);
   EXPECT_EQ(KILNOR_INVALID_ARG, JobResult(job));
}

/* Repair: VMs bound to a subtree of the test's own (no host behind them). */
struct RepairTest : VMFixture {
   static int counter;
   std::string vmPath;
   KilnorHandle vm = 0;
   KilnorHandleRecord *rec = nullptr;

   void TearDown() override
   {
      if (vm != 0) {
         Kilnor_ReleaseHandle(vm);
      }
      VMFixture::TearDown();
   }

   /* withTree: bound to a subtree (a Tarn context), else file only. */
   void OpenVM(const std::string &cfg, bool withTree)
   {
      vmPath = "/vm/#krepair" + std::to_string(++counter) + "/";
      SetTree({ { vmPath + "ryx/execState/val", "poweredOff" } });
      Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION, nullptr,
                      withTree ? vmPath.c_str() : nullptr);
      ASSERT_EQ(KILNOR_OK, o.err);
      vm = o.vm;
      rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr);
      ASSERT_NE(nullptr, rec);
      ASSERT_EQ(withTree, rec->tarnCtx != nullptr);
   }

   std::string FileString(const char *name)
   {
      KilnorRecordLock lock(rec);
      char *text = nullptr;
      KilnorFile_GetString(rec->objectFile, (oru::NodeLib::Node *)rec->fileGroup, name, 0, &text);
      std::string out = text != nullptr ? text : "<none>";
      free(text);
      return out;
   }

   void SetFileString(const char *name, const std::string &value)
   {
      KilnorRecordLock lock(rec);
      ASSERT_EQ(KILNOR_OK, KilnorFile_SetString(rec->objectFile,
                                                (oru::NodeLib::Node *)rec->fileGroup, name, 0,
                                                value.c_str()));
      ASSERT_EQ(KILNOR_OK, KilnorFile_Save(rec->objectFile));
   }

   /* A team file listing the given VM ids. */
   std::string TeamFile(const std::string &name, const std::string &teamId,
                        const std::vector<std::string> &vmIds)
   {
      std::string path = tmp / name;
      KilnorFile *file = nullptr;
      EXPECT_EQ(KILNOR_OK, KilnorFile_Create(nullptr, path.c_str(), KILNOR_HANDLETYPE_VMTEAM,
                                             &file));
      oru::NodeLib::Node *team = nullptr, *list = nullptr;
      EXPECT_EQ(KILNOR_OK, KilnorFile_AddGroup(file, nullptr, "VMTeam", -1, &team));
      EXPECT_EQ(KILNOR_OK, KilnorFile_SetString(file, team, "VMTeamId", 0, teamId.c_str()));
      EXPECT_EQ(KILNOR_OK, KilnorFile_AddGroup(file, team, "VMList", -1, &list));
      for (const std::string &id : vmIds) {
         oru::NodeLib::Node *member = nullptr;
         EXPECT_EQ(KILNOR_OK, KilnorFile_AddGroup(file, list, "VM", -1, &member));
         EXPECT_EQ(KILNOR_OK, KilnorFile_SetString(file, member, "VMId", 0, id.c_str()));
      }
      EXPECT_EQ(KILNOR_OK, KilnorFile_Save(file));
      KilnorFile_Release(file);
      return path;
   }

   struct Check {
      int32_t code = -1;
      std::string path;
   };

   Check CheckNow(bool keepState = false)
   {
      Check c;
      char *path = nullptr;
      int32_t index = 5;
      EXPECT_EQ(KILNOR_OK, Kilnor_CheckRepair(vm, keepState, &index, &path, &c.code));
      EXPECT_EQ(-1, index);
      c.path = path != nullptr ? path : "";
      free(path);
      return c;
   }

   KilnorError Repair(int type, const std::string &path)
   {
      KilnorHandle job = NewJob();
      Kilnor_Repair(vm, type, 0, path.empty() ? nullptr : path.c_str(), job);
      return JobResult(job);
   }
};

int RepairTest::counter = 0;

TEST_F(RepairTest, ChecksAndRepairs)
{
   enum Setup { NOTHING, CONFIG_GONE, TEAM_MISSING, TEAM_OTHER_ID, TEAM_UNLISTED, TEAM_OK,
                TEAM_NOT_A_TEAM, IN_TEAM_WITHOUT_PATH };
   struct Case {
      const char *name;
      Setup setup;
      bool withTree;
      int32_t check;
      bool pathIsTeam;     /* else the out path is the configuration's (7) or none */
      int repairType;      /* 0: no repair */
      const char *repairPath;   /* "cfg2", "goodTeam", "badTeam", "missing" */
      KilnorError repaired;
   } cases[] = {
      { "nothing", NOTHING, true, 0, false, 3, "cfg2", KILNOR_NOTHING_TO_REPAIR },
      { "config gone, adopt another", CONFIG_GONE, false, 7, false, 3, "cfg2", KILNOR_OK },
      { "config gone, adopt a missing one", CONFIG_GONE, true, 7, false, 3, "missing",
        KILNOR_NEED_DIFFERENT_REPAIR },
      { "team file missing, adopt the right one", TEAM_MISSING, true, 6, true, 2, "goodTeam",
        KILNOR_OK },
      { "team id differs, adopt a wrong one", TEAM_OTHER_ID, false, 6, true, 2, "badTeam",
        KILNOR_NEED_DIFFERENT_REPAIR },
      { "not listed, unknown repair", TEAM_UNLISTED, true, 9, true, 4, "goodTeam",
        KILNOR_NEED_DIFFERENT_REPAIR },
      { "listed", TEAM_OK, true, 0, false, 0, nullptr, KILNOR_OK },
      { "not a team file", TEAM_NOT_A_TEAM, false, 5, false, 0, nullptr, KILNOR_OK },
      { "in a team without path", IN_TEAM_WITHOUT_PATH, true, 6, false, 0, nullptr, KILNOR_OK },
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string cfg = Cfg("c" + std::to_string(n) + ".ryx");
      std::string cfg2 = Cfg("c" + std::to_string(n) + "-moved.ryx");
      n++;
      OpenVM(cfg, c.withTree);
      ASSERT_FALSE(HasFatalFailure());
      std::string vmId = FileString("VMId");
      ASSERT_NE("<none>", vmId);
      SetFileString("VMTeamId", "team-1");
      std::string goodTeam = TeamFile("good" + std::to_string(n) + ".rytm", "team-1",
                                      { "other", vmId });
      std::string badTeam = TeamFile("bad" + std::to_string(n) + ".rytm", "team-2", { vmId });
      std::string team;
      switch (c.setup) {
      case NOTHING:
         break;
      case CONFIG_GONE:
         ASSERT_EQ(0, unlink(cfg.c_str()));
         break;
      case TEAM_MISSING:
         team = tmp / "missing.rytm";
         break;
      case TEAM_OTHER_ID:
         team = badTeam;
         break;
      case TEAM_UNLISTED:
         team = TeamFile("unlisted" + std::to_string(n) + ".rytm", "team-1", { "other" });
         break;
      case TEAM_OK:
         team = goodTeam;
         break;
      case TEAM_NOT_A_TEAM:
         team = ObjectFileOf(vm);
         break;
      case IN_TEAM_WITHOUT_PATH:
         SetTree({ { vmPath + "ryx/cfgState/val/inVMTeam", "1" } });
         break;
      }
      if (!team.empty()) {
         SetFileString("ParentVMTeamPathName", team);
      }
      Check got = CheckNow();
      EXPECT_EQ(c.check, got.code);
      std::string expectedPath = c.pathIsTeam ? team : c.check == 7 ? cfg : "";
      EXPECT_EQ(expectedPath, got.path);
      /* Only the first check after a reset looks. */
      EXPECT_EQ(0, CheckNow(true).code);
      EXPECT_EQ(c.check, CheckNow().code);

      if (c.repairType != 0) {
         std::string p = c.repairPath;
         std::string path = p == "cfg2" ? cfg2 : p == "goodTeam" ? goodTeam
                                          : p == "badTeam" ? badTeam : std::string(tmp / "nope");
         EXPECT_EQ(c.repaired, Repair(c.repairType, path));
         if (c.repaired == KILNOR_OK) {
            EXPECT_EQ(0, CheckNow().code);
            /* Saved: the file on disk says so too. */
            KilnorFile *file = nullptr;
            ASSERT_EQ(KILNOR_OK, KilnorFile_Open(nullptr, ObjectFileOf(vm).c_str(), &file,
                                                 nullptr));
            oru::NodeLib::Node *element = nullptr;
            char *value = nullptr;
            ASSERT_EQ(KILNOR_OK, KilnorFile_FindGroup(file, nullptr, "VM", 0, &element));
            EXPECT_EQ(KILNOR_OK,
                      KilnorFile_GetString(file, element,
                                           c.repairType == 3 ? "ryxPathName"
                                                             : "ParentVMTeamPathName",
                                           0, &value));
            EXPECT_EQ(path, value != nullptr ? value : "");
            free(value);
            KilnorFile_Release(file);
            /* Nothing is pending any more. */
            EXPECT_EQ(KILNOR_NOTHING_TO_REPAIR, Repair(c.repairType, path));
         }
      }
      Kilnor_ReleaseHandle(vm);
      vm = 0;
   }
}

TEST_F(RepairTest, LeavingTheTeamDropsItsLinks)
{
   OpenVM(Cfg(), false);
   ASSERT_FALSE(HasFatalFailure());
   SetFileString("VMTeamId", "team-1");
   SetFileString("ParentVMTeamPathName", tmp / "gone.rytm");
   ASSERT_EQ(6, CheckNow().code);
   EXPECT_EQ(KILNOR_OK, Repair(KILNOR_REPAIR_LEAVE_TEAM, ""));
   EXPECT_EQ("<none>", FileString("VMTeamId"));
   EXPECT_EQ("<none>", FileString("ParentVMTeamPathName"));
   EXPECT_EQ(0, CheckNow().code);
}

TEST_F(RepairTest, OtherHandlesAndBadArguments)
{
   KilnorHandle job = NewJob();
   int32_t check = -1;
   char *path = nullptr;
   EXPECT_EQ(KILNOR_OK, Kilnor_CheckRepair(job, FALSE, nullptr, &path, &check));
   EXPECT_EQ(0, check);
   EXPECT_EQ(nullptr, path);
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_CheckRepair(job, FALSE, nullptr, &path, nullptr));
   Kilnor_Repair(job, 3, 0, "x", job);
   EXPECT_EQ(KILNOR_NOTHING_TO_REPAIR, JobResult(job));
   EXPECT_EQ(KILNOR_INVALID_HANDLE, Kilnor_CheckRepair(0, FALSE, nullptr, &path, &check));
}

/* Legacy VM files. */
struct LegacyTest : VMFixture {
   std::string dir;
   std::string vmPath;
   static int counter;

   void SetUp() override
   {
      VMFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      dir = tmp / "legacy";
      ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
      vmPath = "/vm/#klegacy" + std::to_string(++counter) + "/";
      SetTree({ { vmPath + "cfgPath", dir + "/vm.ryx" } });
   }

   void Touch(const std::string &path) { std::ofstream(path) << "x"; }

   void SetValue(const std::string &key, const std::string &value)
   {
      SetTree({ { vmPath + "ryx/cfgState/val/" + key, value } });
   }

   /* path relative to dir (when below it) and whether it is kept. */
   std::vector<std::pair<std::string, bool>> Items(const KilnorLegacyVMFileList &list)
   {
      std::vector<std::pair<std::string, bool>> out;
      for (int i = 0; i < list.count; i++) {
         std::string p = list.items[i].path;
         if (p.compare(0, dir.size() + 1, dir + "/") == 0) {
            p = p.substr(dir.size() + 1);
         }
         out.emplace_back(p, (list.items[i].flags & KILNOR_LEGACYFILE_KEEP) != 0);
      }
      return out;
   }

   using ItemList = std::vector<std::pair<std::string, bool>>;
};

int LegacyTest::counter = 0;

TEST_F(LegacyTest, ReplaceExtension)
{
   struct Case {
      const char *path;
      const char *ext;
      const char *expected;
   } cases[] = {
      { "/a/vm.ryx", "png", "/a/vm.png" },
      { "/a/vm.b.ryx", "rysn", "/a/vm.b.rysn" },
      { "/a.dir/vm", "ryss", "/a.dir/vm.ryss" },
      { "vm", "png", "vm.png" },
      { "vm.", "png", "vm.png" },
   };
   for (const Case &c : cases) {
      char *got = KilnorLegacyVM_ReplaceExtension(c.path, c.ext);
      EXPECT_STREQ(c.expected, got) << c.path;
      free(got);
   }
   /* No fixed buffer: a long path keeps its whole text. */
   std::string longPath = "/" + std::string(5000, 'd') + "/vm.ryx";
   char *got = KilnorLegacyVM_ReplaceExtension(longPath.c_str(), "png");
   EXPECT_EQ(longPath.substr(0, longPath.size() - 3) + "png", got);
   free(got);
}

TEST_F(LegacyTest, LogFilesTakeEveryNumberedCopy)
{
   TarnCtx *ctx = NewCtx();
   struct Case {
      const char *value;
      std::vector<std::string> present;
      ItemList expected;
   } cases[] = {
      { "", { "qarsen-0.log", "qarsen-2.log", "qarsen-999.log", "qarsen-1000.log" },
        { { "qarsen.log", false }, { "qarsen-0.log", false }, { "qarsen-2.log", false },
          { "qarsen-999.log", false } } },
      { "my", { "my-1", "my-1.log" }, { { "my", false }, { "my-1", false } } },
      { "sub.d/run.txt", { "sub.d/run-3.txt" },
        { { "sub.d/run.txt", false }, { "sub.d/run-3.txt", false } } },
      { "../outside.log", {}, { { "../outside.log", true } } },
   };
   ASSERT_EQ(0, mkdir((dir + "/sub.d").c_str(), 0700));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.value);
      for (const std::string &p : c.present) {
         Touch(dir + "/" + p);
      }
      SetValue("logFileName", c.value);
      KilnorLegacyVMFileList list = { 0, nullptr };
      KilnorLegacyVM_AddLogFiles(ctx, vmPath.c_str(), dir.c_str(), &list);
      EXPECT_EQ(c.expected, Items(list));
      ASSERT_GE(list.count, 1);
      EXPECT_STREQ("logFileName", list.items[0].name);
      for (int i = 1; i < list.count; i++) {
         EXPECT_EQ(nullptr, list.items[i].name);
      }
      KilnorLegacyVM_FreeFileList(&list);
      EXPECT_EQ(0, list.count);
   }
   Tarn_FreeCtx(ctx);
}

TEST_F(LegacyTest, ConfiguredAndDerivedFiles)
{
   TarnCtx *ctx = NewCtx();
   SetValue("nvramFileName", "vm.nvram");
   SetValue("migrateHostlog", "/elsewhere/migrate.log");
   KilnorLegacyVMFileList list = { 0, nullptr };
   KilnorLegacyVM_AddNvramFiles(ctx, vmPath.c_str(), dir.c_str(), &list);
   KilnorLegacyVM_AddMigrateLog(ctx, vmPath.c_str(), dir.c_str(), &list);
   KilnorLegacyVM_AddScreenshotFiles((dir + "/vm.ryx").c_str(), dir.c_str(), &list);
   KilnorLegacyVM_AddSnapshotFiles((dir + "/vm.ryx").c_str(), dir.c_str(), &list);
   KilnorLegacyVM_AddProfileFiles(dir.c_str(), &list);
   ItemList expected = {
      { "vm.nvram", false }, { "vm.nvram.sav", false }, { "/elsewhere/migrate.log", true },
      { "vm.png", false }, { "vm.png.sav", false }, { "vm.rysn", false }, { "vm.ryss", false },
      { "gmon.kstats", false }, { "gmon.perf", false }, { "gmon.monitor", false },
      { "gmon.perf_kstats", false },
   };
   EXPECT_EQ(expected, Items(list));
   EXPECT_STREQ("nvramFileName", list.items[0].name);
   EXPECT_STREQ("migrateHostlog", list.items[2].name);
   KilnorLegacyVM_FreeFileList(&list);

   /* Empty values add nothing. */
   SetValue("nvramFileName", "");
   SetValue("migrateHostlog", "");
   KilnorLegacyVM_AddNvramFiles(ctx, vmPath.c_str(), dir.c_str(), &list);
   KilnorLegacyVM_AddMigrateLog(ctx, vmPath.c_str(), dir.c_str(), &list);
   EXPECT_EQ(0, list.count);
   Tarn_FreeCtx(ctx);
}

TEST_F(LegacyTest, CoreFilesMatchNamesNotTheDirectory)
{
   /* Pattern characters in the directory's own name must not widen the match. */
   std::string cores = tmp / "c[o]re*";
   ASSERT_EQ(0, mkdir(cores.c_str(), 0700));
   for (const char *name : { "core", "core.12", "qarsen-core", "qarsen-core7", "qarsen-core12",
                             "qarsen-core.gz", "qarsen-core7.gz", "notcore", "corex" }) {
      Touch(cores + "/" + name);
   }
   KilnorLegacyVMFileList list = { 0, nullptr };
   KilnorLegacyVM_AddCoreFiles(cores.c_str(), &list);
   std::set<std::string> got;
   for (int i = 0; i < list.count; i++) {
      got.insert(list.items[i].path);
   }
   std::set<std::string> expected;
   for (const char *name : { "core", "core.12", "qarsen-core", "qarsen-core7", "qarsen-core.gz",
                             "qarsen-core7.gz" }) {
      expected.insert(cores + "/" + name);
   }
   EXPECT_EQ(expected, got);
   EXPECT_EQ((int)expected.size(), list.count);
   KilnorLegacyVM_FreeFileList(&list);
}

TEST_F(LegacyTest, DeleteFilesSkipsKeptMissingAndDirectories)
{
   Touch(dir + "/a");
   Touch(dir + "/kept");
   ASSERT_EQ(0, mkdir((dir + "/subdir").c_str(), 0700));
   std::string paths[] = { dir + "/a", dir + "/subdir", dir + "/kept", dir + "/missing" };
   KilnorLegacyVMFile items[] = {
      { (char *)paths[0].c_str(), 0, nullptr },
      { (char *)paths[1].c_str(), 0, nullptr },
      { (char *)paths[2].c_str(), KILNOR_LEGACYFILE_KEEP, nullptr },
      { (char *)paths[3].c_str(), 0, nullptr },
   };
   KilnorLegacyVMFileList list = { 4, items };
   char *error = nullptr;
   EXPECT_EQ(0, KilnorLegacyVM_DeleteFiles(&list, &error));
   EXPECT_EQ(nullptr, error);
   EXPECT_FALSE(Exists(paths[0]));
   EXPECT_TRUE(Exists(paths[1]));
   EXPECT_TRUE(Exists(paths[2]));

   /* A file no one may unlink (even root): with an error out the walk stops there. */
   std::string undeletable = "/proc/version";
   std::string b = dir + "/b";
   Touch(b);
   KilnorLegacyVMFile failing[] = {
      { (char *)undeletable.c_str(), 0, nullptr },
      { (char *)b.c_str(), 0, nullptr },
   };
   list = { 2, failing };
   EXPECT_EQ(-1, KilnorLegacyVM_DeleteFiles(&list, &error));
   EXPECT_STREQ("Could not delete file '/proc/version'", error);
   free(error);
   EXPECT_TRUE(Exists(b));
   EXPECT_EQ(0, KilnorLegacyVM_DeleteFiles(&list, nullptr));
   EXPECT_FALSE(Exists(b));

   EXPECT_EQ(-6, KilnorLegacyVMDeleteDisk(nullptr, nullptr));
   EXPECT_EQ(-6, KilnorLegacyVMDeleteDisk("", nullptr));
   EXPECT_EQ(0, KilnorLegacyVMDeleteDisk((dir + "/no-such.rydk").c_str(), nullptr));
}

TEST_F(LegacyTest, DeleteDisksOnlyInsideTheVMDirectory)
{
   std::string outside = tmp / "outside";
   ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
   for (const std::string &disk :
        { dir + "/a.rydk", dir + "/b.rydk", outside + "/c.rydk", outside + "/d.rydk" }) {
      MakeSparseDisk(disk);
   }
   ASSERT_FALSE(HasFatalFailure());
   Touch(dir + "/a.ryss");
   ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/link").c_str()));

   struct Dev {
      const char *key;
      const char *cls;
      const char *file;
      const char *present;
   } devs[] = {
      { "ide0:0", "ideDev", "a.rydk", "1" },
      { "scsi0:0", "scsiDev", "b.rydk", "1" },
      { "ide0:1", "ideDev", "../outside/c.rydk", "1" },
      { "ide1:0", "ideDev", "link/d.rydk", "1" },
      { "scsi0:1", "scsiDev", "nothere.rydk", "0" },
   };
   std::vector<std::pair<std::string, std::string>> values;
   int n = 0;
   for (const Dev &d : devs) {
      std::string e = vmPath + "ryx/cfgState/val/dev/#d" + std::to_string(n++) + "/";
      values.push_back({ e + "present", d.present });
      values.push_back({ e + "key", d.key });
      values.push_back({ e + "class", d.cls });
      values.push_back({ e + "class/" + d.cls + "/subclass", "disk" });
      values.push_back({ e + "class/" + d.cls + "/subclass/disk/file", d.file });
   }
   SetTree(values);
   TarnCtx *ctx = NewCtx();
   EXPECT_EQ(0, KilnorLegacyVM_DeleteDisks(ctx, vmPath.c_str()));
   EXPECT_FALSE(Exists(dir + "/a.rydk"));
   EXPECT_FALSE(Exists(dir + "/a.ryss"));
   EXPECT_FALSE(Exists(dir + "/b.rydk"));
   EXPECT_TRUE(Exists(outside + "/c.rydk"));
   EXPECT_TRUE(Exists(outside + "/d.rydk"));
   EXPECT_GT(0, KilnorLegacyVM_DeleteDisks(ctx, "/vm/#nosuchlegacy/"));
   Tarn_FreeCtx(ctx);
}

/*
 * What is left of a disk goes; a disk whose name stays (a link to nothing,
 * an extent kind no deletion knows) is no disk deleted, and fails the walk.
 */
TEST_F(LegacyTest, DeleteDisksCountsADiskAsGoneOnlyWhenNothingIsLeftOfIt)
{
   SplitMemberSize members(1024);   // two members of a 2048-sector disk
   DiskParams params;
   const struct {
      const char *what;
      std::function<void(const std::string &disk)> make;
      bool deleted;
   } cases[] = {
      { "a split disk missing a member",
        [&](const std::string &disk) {
           DiskLibCreateParam p = params.Param(CREATETYPE_2GBMAXEXTENTSPARSE, disk, 2048);
           ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
           ASSERT_EQ(0, unlink((disk.substr(0, disk.size() - 5) + "-s001.rydk").c_str()));
        },
        true },
      { "a link to nothing",
        [&](const std::string &disk) {
           ASSERT_EQ(0, symlink((dir + "/nowhere.rydk").c_str(), disk.c_str()));
        },
        false },
      { "an extent kind no deletion knows",
        [&](const std::string &disk) {
           std::ofstream(disk) << UnknownExtentKindDescriptor("q.rydk");
           Touch(dir + "/q.rydk");
        },
        false },
   };
   TarnCtx *ctx = NewCtx();
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      std::string name = "d" + std::to_string(n++);
      std::string disk = dir + "/" + name + ".rydk";
      ASSERT_NO_FATAL_FAILURE(c.make(disk));
      EXPECT_EQ(c.deleted ? 0 : -1, KilnorLegacyVMDeleteDisk(disk.c_str(), nullptr));
      struct stat st;
      EXPECT_EQ(c.deleted, lstat(disk.c_str(), &st) != 0);
      if (c.deleted) {
         continue;
      }
      /* The same through the VM's devices. */
      std::string e = vmPath + "ryx/cfgState/val/dev/#" + name + "/";
      SetTree({ { e + "present", "1" }, { e + "key", "ide0:0" }, { e + "class", "ideDev" },
                { e + "class/ideDev/subclass", "disk" },
                { e + "class/ideDev/subclass/disk/file", name + ".rydk" } });
      EXPECT_EQ(-1, KilnorLegacyVM_DeleteDisks(ctx, vmPath.c_str()));
      EXPECT_EQ(0, lstat(disk.c_str(), &st));
      SetTree({ { e + "present", "0" } });
   }
   Tarn_FreeCtx(ctx);
}

/* Discovery over a run directory of the test's own. */
struct DiscoveryTest : ::testing::Test {
   peers::TempDir tmp;
   std::string savedRunDir;
   std::vector<int> listeners;

   void SetUp() override
   {
      savedRunDir = Cnx_GetRunDir();
      ASSERT_EQ(0, mkdir((tmp / "run").c_str(), 0700));
      Cnx_SetRunDir((tmp / "run").c_str());
   }

   void TearDown() override
   {
      for (int fd : listeners) {
         close(fd);
      }
      Cnx_SetRunDir(savedRunDir.c_str());
   }

   static std::string Canonical(const std::string &path)
   {
      char *c = realpath(path.c_str(), nullptr);
      std::string out = c != nullptr ? c : path;
      free(c);
      return out;
   }

   /* The run directory's entry name for cfg. */
   static std::string Encoded(const std::string &cfg)
   {
      std::vector<char> out(cfg.size() * 3 + 1);
      URL_EncodeURL(cfg.c_str(), out.data(), out.size());
      return out.data();
   }

   /* A VM configuration and its process directory; listening when running. */
   std::string AddVM(const std::string &name, bool running, bool asLink = true)
   {
      std::string cfg = tmp / (name + ".ryx");
      std::ofstream(cfg) << "config.version = \"8\"\n";
      cfg = Canonical(cfg);
      std::string procDir = tmp / (name + ".proc");
      EXPECT_EQ(0, mkdir(procDir.c_str(), 0700));
      if (running) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         snprintf(addr.sun_path, sizeof addr.sun_path, "%s/testAutomation-fd", procDir.c_str());
         EXPECT_EQ(0, bind(fd, (struct sockaddr *)&addr, sizeof addr));
         EXPECT_EQ(0, listen(fd, 16));
         listeners.push_back(fd);
      }
      std::string entry = tmp / ("run/" + Encoded(cfg));
      if (asLink) {
         EXPECT_EQ(0, symlink(procDir.c_str(), entry.c_str()));
      } else {
         std::ofstream(entry) << procDir;
      }
      return cfg;
   }

   std::vector<std::string> Find(int32_t first, int32_t last)
   {
      std::vector<char *> paths(8, nullptr);
      int32_t count = -1;
      EXPECT_EQ(KILNOR_OK, Kilnor_FindRunningVMs(0, first, last, paths.data(), &count));
      std::vector<std::string> out;
      for (int32_t i = 0; i < count; i++) {
         out.push_back(paths[i]);
         free(paths[i]);
      }
      return out;
   }
};

TEST_F(DiscoveryTest, CountsOnlyLinksOfRunningVMs)
{
   std::set<std::string> running;
   for (const char *name : { "a", "b", "c", "d" }) {
      running.insert(AddVM(name, true));
   }
   AddVM("stopped", false);
   AddVM("plainfile", true, false);
   ASSERT_EQ(0, mkdir((tmp / "run/somedir").c_str(), 0700));

   int32_t count = -1;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetNumRunningVMs(0, &count));
   EXPECT_EQ(4, count);

   std::vector<std::string> each;
   for (int32_t i = 0; i < 5; i++) {
      std::vector<std::string> one = Find(i, i);
      if (i < 4) {
         ASSERT_EQ(1u, one.size()) << i;
         each.push_back(one[0]);
      } else {
         EXPECT_TRUE(one.empty());
      }
   }
   EXPECT_EQ(running, std::set<std::string>(each.begin(), each.end()));
   EXPECT_EQ(std::vector<std::string>({ each[1], each[2] }), Find(1, 2));
   EXPECT_EQ(each, Find(0, 7));
   for (const std::string &cfg : running) {
      EXPECT_TRUE(KilnorVM_IsRunning(cfg.c_str()));
   }
   EXPECT_FALSE(KilnorVM_IsRunning((tmp / "stopped.ryx").c_str()));
   EXPECT_FALSE(KilnorVM_IsRunning(nullptr));
}

TEST_F(DiscoveryTest, ArgumentsAndAMissingRunDirectory)
{
   AddVM("a", true);
   char *paths[4] = {};
   int32_t count = -1;
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_FindRunningVMs(0, 0, -1, nullptr, nullptr));
   /* Without a last index the caller's array has no known size. */
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_FindRunningVMs(0, 0, -1, paths, &count));
   EXPECT_EQ(0, count);
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_FindRunningVMs(0, 2, 1, paths, &count));
   EXPECT_EQ(nullptr, paths[0]);

   Cnx_SetRunDir((tmp / "no-such-dir").c_str());
   count = -1;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetNumRunningVMs(0, &count));
   EXPECT_EQ(0, count);
}

TEST_F(DiscoveryTest, ProbeWaitsForThePeersProcessId)
{
   std::string cfg = AddVM("a", true);
   /* A listener that never answers is reachable but not probed alive. */
   EXPECT_TRUE(KilnorVM_IsRunning(cfg.c_str()));
   EXPECT_FALSE(KilnorVM_ProbeControlSocket(cfg.c_str()));

   /* A peer that greets every connection with its process id (earlier ones included). */
   int fd = listeners.back();
   std::atomic<bool> stop{false};
   std::thread peer([fd, &stop] {
      std::vector<int> accepted;
      while (!stop) {
         struct pollfd p = { fd, POLLIN, 0 };
         if (poll(&p, 1, 50) <= 0) {
            continue;
         }
         int c = accept(fd, nullptr, nullptr);
         if (c >= 0) {
            int32_t pid = (int32_t)getpid();
            (void)send(c, &pid, sizeof pid, MSG_NOSIGNAL);
            accepted.push_back(c);
         }
      }
      for (int c : accepted) {
         close(c);
      }
   });
   EXPECT_TRUE(KilnorVM_ProbeControlSocket(cfg.c_str()));
   stop = true;
   peer.join();
}

}  // namespace
