/*
 * Configuration commits, VM creation and the clone fix-up, against the
 * library's in-process host services (or the test playing the host on a
 * tree of its own).
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "../../../../tests/support/cfgValue.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorDeviceEdit.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorVMCommit.h"
#include "kilnorVMFixture.h"

namespace {

using kilnortest::VMFixture;
using testsupport::CfgValue;

struct CommitTest : VMFixture {
   static int counter;

   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      return job;
   }

   /* Waits for job; its error (-1 when it did not end in time). */
   KilnorError Finish(KilnorHandle job)
   {
      KilnorError err = -1;
      if (WaitJob(job)) {
         err = KilnorJob_Wait(job);
      } else {
         ADD_FAILURE() << "job not done in time";
      }
      Kilnor_ReleaseHandle(job);
      return err;
   }

   KilnorError Commit(KilnorHandle copy) { return Finish(CommitAsync(copy)); }

   KilnorHandle CommitAsync(KilnorHandle copy)
   {
      KilnorHandle job = NewJob();
      EXPECT_EQ(KilnorHandle_CommitEdit(copy, 0, job), KILNOR_OK);
      return job;
   }

   /* The "setCfgState" entries below vmPath's "cmd/##" as ctx sees them. */
   std::vector<std::string> CfgEntries(TarnCtx *ctx, const std::string &vmPath)
   {
      std::vector<std::string> found;
      std::string cur = "cmd/##/";
      for (;;) {
         char next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE], op[64] = "";
         if (Tarn_SetCurrentPath(ctx, vmPath.c_str()) < 0 ||
             Tarn_GetNextSibling(ctx, cur.c_str(), next) != TARN_S_OK ||
             Tarn_GetAbsPath(ctx, next, abs) < 0) {
            return found;
         }
         cur = next;
         std::string e = abs;
         if (e.back() != '/') {
            e += '/';
         }
         if (Tarn_Get(ctx, (e + "op").c_str(), op, sizeof op) >= 0 &&
             std::string(op) == "setCfgState") {
            found.push_back(e);
         }
      }
   }

   std::vector<std::string> CommittedCfgEntries(const std::string &vmPath)
   {
      TarnCtx *ctx = NewCtx();
      std::vector<std::string> found = CfgEntries(ctx, vmPath);
      Tarn_FreeCtx(ctx);
      return found;
   }

   static std::string CopyGet(KilnorHandle copy, const std::string &path)
   {
      KilnorHandleRecord *rec = KilnorHandle_Find(copy, KILNOR_HANDLETYPE_VM, nullptr);
      char buf[1024] = "";
      if (rec == nullptr || Tarn_Get(rec->tarnCtx, path.c_str(), buf, sizeof buf) < 0) {
         return "<unreadable>";
      }
      return buf;
   }

   std::string StringProperty(KilnorHandle h, int id)
   {
      char *s = nullptr;
      std::string out = Kilnor_GetProperties(h, id, &s, 0) == KILNOR_OK && s ? s : "<none>";
      free(s);
      return out;
   }

   bool WaitFor(const std::function<bool()> &cond)
   {
      for (int waited = 0; waited < kWaitMs; waited += 5) {
         if (cond()) {
            return true;
         }
         usleep(5000);
      }
      return cond();
   }
};

int CommitTest::counter = 0;

TEST_F(CommitTest, OneWorkingCopyMakesOneConfigurationCommand)
{
   std::string cfg = Cfg("edit.ryx");
   Opened o = Open(cfg.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   /* The new object file was recorded through a commit of its own. */
   EXPECT_EQ(CfgValue(cfg, "extendedConfigFile"), "edit.ryxf");
   std::string vmPath = TarnPathOf(o.vm);
   ASSERT_FALSE(vmPath.empty());
   EXPECT_TRUE(CommittedCfgEntries(vmPath).empty());
   std::string generation = GetTree(vmPath + "ryx/cfgState/val/generationNo");

   KilnorHandle copy = 0;
   ASSERT_EQ(KilnorHandle_BeginEdit(o.vm, 0, &copy), KILNOR_OK);
   ASSERT_EQ(Kilnor_SetProperties(copy, KILNOR_VM_PROPERTY_ANNOTATION, "two values",
                                  KILNOR_VM_PROPERTY_MEMORY_SIZE, 512, 0),
             KILNOR_OK);
   KilnorHandleRecord *rec = KilnorHandle_Find(copy, KILNOR_HANDLETYPE_VM, nullptr);
   ASSERT_NE(rec, nullptr);
   std::vector<std::string> entries = CfgEntries(rec->tarnCtx, vmPath);
   ASSERT_EQ(entries.size(), 1u);
   std::string in = entries[0] + "op/setCfgState/in/val/";
   EXPECT_EQ(CopyGet(copy, in + "generationNo"), generation);
   EXPECT_EQ(CopyGet(copy, in + "annotation"), "two values");
   EXPECT_EQ(CopyGet(copy, in + "dev/#_memory/class/memory/sizeMb"), "512");
   /* Nothing of it reached the database before the commit. */
   EXPECT_TRUE(CommittedCfgEntries(vmPath).empty());

   EXPECT_EQ(Commit(copy), KILNOR_OK);
   EXPECT_NE(peers::ReadFile(cfg).find("two values"), std::string::npos) << peers::ReadFile(cfg);
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_ANNOTATION), "two values");
   EXPECT_NE(GetTree(vmPath + "ryx/cfgState/val/generationNo"), generation);
   /* The finished command's entry is gone, and the next edit starts afresh. */
   EXPECT_TRUE(CommittedCfgEntries(vmPath).empty());
   Kilnor_ReleaseHandle(copy);
   KilnorHandle again = 0;
   EXPECT_EQ(KilnorHandle_BeginEdit(o.vm, 0, &again), KILNOR_OK);
   EXPECT_EQ(KilnorHandle_AbortEdit(again), KILNOR_OK);
   Kilnor_ReleaseHandle(again);
   Kilnor_ReleaseHandle(o.vm);
}

/* The test answers as the host on a tree of its own. */
TEST_F(CommitTest, TheEntrysStatusFinishesTheCommit)
{
   std::string vmPath = "/vm/#kcommit" + std::to_string(++counter) + "/";
   std::string nic = vmPath + "ryx/cfgState/val/dev/#_nic0/";
   SetTree({{vmPath + "ryx/execState/val", "poweredOff"},
            {vmPath + "ryx/cfgState/val/generationNo", "7"},
            {nic + "present", "1"}, {nic + "class", "nic"}, {nic + "key", "nic0"},
            {nic + "class/nic/ix", "0"}});
   std::string cfg = Cfg();
   Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION, nullptr,
                   vmPath.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   /* A tree handed in by the caller gets no configuration command of the open's own. */
   EXPECT_TRUE(CommittedCfgEntries(vmPath).empty());

   struct {
      const char *status;
      KilnorError expected;
   } cases[] = {{"error", KILNOR_TARN_ERROR}, {"done", KILNOR_OK}};
   for (const auto &c : cases) {
      KilnorHandle copy = 0;
      ASSERT_EQ(KilnorHandle_BeginEdit(o.vm, 0, &copy), KILNOR_OK) << c.status;
      ASSERT_EQ(Kilnor_SetProperties(copy, KILNOR_VM_PROPERTY_ANNOTATION, c.status, 0),
                KILNOR_OK);
      KilnorHandle job = CommitAsync(copy);
      std::vector<std::string> entries;
      ASSERT_TRUE(WaitFor([&] { return !(entries = CommittedCfgEntries(vmPath)).empty(); }));
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(GetTree(entries[0] + "op/setCfgState/in/val/generationNo"), "7");
      EXPECT_EQ(GetTree(entries[0] + "op/setCfgState/in/val/annotation"), c.status);
      /* Words other than "done" and "error" leave it waiting. */
      SetTree({{entries[0] + "status", "inProgress"}});
      SetTree({{entries[0] + "status", c.status}});
      EXPECT_EQ(Finish(job), c.expected) << c.status;
      EXPECT_TRUE(CommittedCfgEntries(vmPath).empty()) << c.status;
      /* Ended either way, the copy held by its caller no longer blocks the next edit. */
      KilnorHandle next = 0;
      EXPECT_EQ(KilnorHandle_BeginEdit(o.vm, 0, &next), KILNOR_OK) << c.status;
      int devices = -1;
      EXPECT_EQ(Kilnor_GetNumDevices(next, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &devices),
                KILNOR_OK);
      EXPECT_EQ(devices, 1) << c.status;
      EXPECT_EQ(KilnorHandle_AbortEdit(next), KILNOR_OK);
      Kilnor_ReleaseHandle(next);
      Kilnor_ReleaseHandle(copy);
   }
   Kilnor_ReleaseHandle(o.vm);
}

TEST_F(CommitTest, DeviceEditsReachTheVMAtTheCommit)
{
   std::string cfg = Cfg("dev.ryx");
   Opened o = Open(cfg.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   int before = -1;
   ASSERT_EQ(Kilnor_GetNumDevices(o.vm, KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_NIC, &before),
             KILNOR_OK);
   KilnorHandle copy = 0;
   ASSERT_EQ(KilnorHandle_BeginEdit(o.vm, 0, &copy), KILNOR_OK);
   KilnorHandle list = 0, backing = 0;
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&list, 0), KILNOR_OK);
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&backing, 18000, "bridged", 0), KILNOR_OK);
   ASSERT_EQ(Kilnor_AddDevice(copy, KILNOR_HANDLETYPE_NIC, list, KILNOR_HANDLETYPE_VD_SWITCH_BACKING,
                              backing, nullptr),
             KILNOR_OK);
   int during = -1;
   EXPECT_EQ(Kilnor_GetNumDevices(o.vm, KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_NIC, &during),
             KILNOR_OK);
   EXPECT_EQ(during, before);
   EXPECT_EQ(CfgValue(cfg, "ethernet0.present"), "<unset>");

   EXPECT_EQ(Commit(copy), KILNOR_OK);
   int after = -1;
   EXPECT_EQ(Kilnor_GetNumDevices(o.vm, KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_NIC, &after),
             KILNOR_OK);
   EXPECT_EQ(after, before + 1);
   EXPECT_NE(CfgValue(cfg, "ethernet0.present"), "<unset>") << peers::ReadFile(cfg);
   for (KilnorHandle h : {copy, list, backing, o.vm}) {
      Kilnor_ReleaseHandle(h);
   }
}

TEST_F(CommitTest, CreateVMWritesTheVersionsAndOpensTheVM)
{
   struct {
      const char *name;
      int32_t cfgVersion;   /* 0: not in the list */
      int32_t hwVersion;
      const char *expectCfg;
      const char *expectHw;
   } cases[] = {{"plain/a.ryx", 0, 0, "8", "4"}, {"versions/b.ryx", 8, 7, "8", "7"}};
   for (const auto &c : cases) {
      std::string cfg = tmp / c.name;
      KilnorHandle list = 0;
      ASSERT_EQ(KilnorPropertyList_CreateWithValues(&list, KILNOR_VM_PROPERTY_RYX_PATH_NAME,
                                                    cfg.c_str(), 0),
                KILNOR_OK);
      if (c.cfgVersion != 0) {
         ASSERT_EQ(KilnorPropertyList_AddValues(list, KILNOR_VM_PROPERTY_CFG_VERSION, c.cfgVersion,
                                                KILNOR_VM_PROPERTY_HW_VERSION, c.hwVersion, 0),
                   KILNOR_OK);
      }
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_CreateVMFromProperties(host, list, 0, job), KILNOR_OK);
      ASSERT_TRUE(WaitJob(job));
      KilnorError err = KilnorJob_Wait(job);
      KilnorHandle vm = 0;
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
      Kilnor_ReleaseHandle(job);
      Kilnor_ReleaseHandle(list);
      EXPECT_EQ(err, KILNOR_OK) << c.name;
      if (err != KILNOR_OK || vm == 0) {
         ADD_FAILURE() << c.name << " not opened";
         Kilnor_ReleaseHandle(vm);
         continue;
      }
      EXPECT_TRUE(Exists(cfg));
      int32_t cfgVersion = -1, hwVersion = -1;
      EXPECT_EQ(Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_CFG_VERSION, &cfgVersion,
                                     KILNOR_VM_PROPERTY_HW_VERSION, &hwVersion, 0),
                KILNOR_OK);
      EXPECT_EQ(std::to_string(cfgVersion), c.expectCfg) << c.name;
      EXPECT_EQ(std::to_string(hwVersion), c.expectHw) << c.name;
      Kilnor_ReleaseHandle(vm);
   }
}

TEST_F(CommitTest, CreateVMRefusals)
{
   std::string existing = Cfg("there.ryx");
   struct {
      const char *what;
      const char *path;   /* null: no path in the list */
      KilnorError expected;
   } cases[] = {
      {"no path", nullptr, KILNOR_MISSING_REQUIRED_PROPERTY},
      {"relative path", "relative.ryx", KILNOR_TARN_ERROR},
      {"existing configuration", existing.c_str(), KILNOR_TARN_ERROR},
   };
   for (const auto &c : cases) {
      KilnorHandle job = NewJob();
      Kilnor_CreateVM(host, c.path, job);
      ASSERT_TRUE(WaitJob(job)) << c.what;
      KilnorError err = KilnorJob_Wait(job);
      KilnorHandle vm = 0;
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
      EXPECT_EQ(err, c.expected) << c.what;
      EXPECT_EQ(vm, 0) << c.what;
      Kilnor_ReleaseHandle(job);
   }
   EXPECT_EQ(KilnorHostAgent_CreateVM(nullptr, 8, 4), KILNOR_INVALID_ARG);
   char *path = nullptr;
   EXPECT_EQ(KilnorHostAgent_GetDefaultVMPath(&path), KILNOR_OK);
   free(path);
}

/* A source VM whose object file names a team and whose second adapter is on a private network. */
struct CloneTest : CommitTest {
   std::string source;

   void MakeSource(const char *objectKind = "VM")
   {
      source = Cfg("src/src.ryx", "8",
                   "extendedConfigFile = \"src.ryxf\"\n"
                   "inVMTeam = \"TRUE\"\n"
                   "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"nat\"\n"
                   "ethernet1.present = \"TRUE\"\nethernet1.connectionType = \"PVN\"\n"
                   "ethernet1.pvnId = \"52 1e 67\"\nethernet1.startConnected = \"TRUE\"\n");
      KilnorFile *f = nullptr;
      int type = std::string(objectKind) == "VM" ? KILNOR_HANDLETYPE_VM : KILNOR_HANDLETYPE_VMTEAM;
      ASSERT_EQ(KilnorFile_Create(nullptr, (tmp / "src/src.ryxf").c_str(), type, &f), KILNOR_OK);
      oru::NodeLib::Node *el = nullptr;
      ASSERT_EQ(KilnorFile_AddGroup(f, nullptr, objectKind, -1, &el), KILNOR_OK);
      for (auto kv : {std::make_pair("VMId", "old-id"), std::make_pair("VMTeamId", "team-1"),
                      std::make_pair("ParentVMTeamPathName", "/teams/t.rytm"),
                      std::make_pair("ryxPathName", "src.ryx")}) {
         ASSERT_EQ(KilnorFile_SetString(f, el, kv.first, 0, kv.second), KILNOR_OK);
      }
      ASSERT_EQ(KilnorFile_Save(f), KILNOR_OK);
      KilnorFile_Release(f);
   }

   void SetUp() override
   {
      CommitTest::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(mkdir((tmp / "src").c_str(), 0700), 0);
   }

   /* The clone's object-file values: VMId, team id, parent team, configuration name. */
   std::vector<std::string> CloneObject(const std::string &path)
   {
      KilnorFile *f = nullptr;
      int type = 0;
      std::vector<std::string> out;
      if (KilnorFile_Open(nullptr, path.c_str(), &f, &type) != KILNOR_OK) {
         return out;
      }
      oru::NodeLib::Node *el = nullptr;
      EXPECT_EQ(KilnorFile_FindGroup(f, nullptr, "VM", 0, &el), KILNOR_OK);
      for (const char *key : {"VMId", "VMTeamId", "ParentVMTeamPathName", "ryxPathName"}) {
         char *v = nullptr;
         out.push_back(KilnorFile_GetString(f, el, key, 0, &v) == KILNOR_OK && v ? v : "<none>");
         free(v);
      }
      KilnorFile_Release(f);
      return out;
   }
};

TEST_F(CloneTest, SnapshotCloneThroughTheHostFixesUpTheClone)
{
   MakeSource();
   ASSERT_FALSE(HasFatalFailure());
   Opened o = Open(source.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   std::string vmPath = TarnPathOf(o.vm);
   std::string clone = tmp / "made/clone.ryx";

   TarnCtx *ctx = NewCtx();
   char rel[TARN_PATH_SIZE], entry[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, vmPath.c_str()), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_NewArrayIndex(ctx, "cmd/##", rel), TARN_S_OK);
   ASSERT_EQ(Tarn_GetAbsPath(ctx, rel, entry), TARN_S_OK);
   std::string e = entry;
   EXPECT_EQ(Tarn_Set(ctx, (e + "op").c_str(), "snapshotClone"), TARN_S_OK);
   std::string in = e + "op/snapshotClone/in/";
   EXPECT_EQ(Tarn_Set(ctx, (in + "newCfgFilename").c_str(), clone.c_str()), TARN_S_OK);
   EXPECT_EQ(Tarn_Set(ctx, (in + "newDisplayname").c_str(), "Clone"), TARN_S_OK);
   EXPECT_EQ(Tarn_SetBool(ctx, (in + "createDir").c_str(), TRUE), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   Tarn_FreeCtx(ctx);
   std::string status;
   ASSERT_TRUE(WaitFor([&] {
      status = GetTree(e + "status");
      return status == "done" || status == "error";
   }));
   EXPECT_EQ(status, "done") << GetTree(e + "status/error/text");

   std::vector<std::string> values = CloneObject(tmp / "made/clone.ryxf");
   ASSERT_EQ(values.size(), 4u);
   EXPECT_NE(values[0], "old-id");
   EXPECT_NE(values[0], "<none>");
   EXPECT_EQ(values[1], "<none>");
   EXPECT_EQ(values[2], "<none>");
   EXPECT_EQ(values[3], "clone.ryx");
   /* The source keeps its own. */
   EXPECT_EQ(CloneObject(tmp / "src/src.ryxf"),
             (std::vector<std::string>{"old-id", "team-1", "/teams/t.rytm", "src.ryx"}));

   struct {
      const char *key;
      const char *value;
   } expected[] = {
      {"extendedConfigFile", "clone.ryxf"}, {"inVMTeam", "FALSE"},
      {"ethernet0.connectionType", "nat"},  {"ethernet1.connectionType", "bridged"},
      {"ethernet1.pvnId", "<unset>"},       {"ethernet1.startConnected", "FALSE"},
   };
   for (const auto &x : expected) {
      EXPECT_EQ(CfgValue(clone, x.key), x.value) << x.key;
   }
   Kilnor_ReleaseHandle(o.vm);
}

TEST_F(CloneTest, FixUpRefusalsLeaveNoHalfClone)
{
   std::string plain = Cfg("plain.ryx");
   std::string target = Cfg("target.ryx");
   EXPECT_EQ(KilnorVM_FixUpClone((tmp / "missing.ryx").c_str(), target.c_str()),
             KILNOR_FILE_NOT_FOUND);
   EXPECT_EQ(KilnorVM_FixUpClone(nullptr, target.c_str()), KILNOR_INVALID_ARG);
   /* Without an object file there is nothing to copy. */
   EXPECT_EQ(KilnorVM_FixUpClone(plain.c_str(), target.c_str()), KILNOR_OK);
   EXPECT_FALSE(Exists(tmp / "target.ryxf"));
   EXPECT_TRUE(Exists(target));

   /* An object file named but gone: no clone without it. */
   std::string orphan = Cfg("orphan.ryx", "8", "extendedConfigFile = \"gone.ryxf\"\n");
   std::string lost = Cfg("lost.ryx");
   EXPECT_EQ(KilnorVM_FixUpClone(orphan.c_str(), lost.c_str()), KILNOR_FILE_ERROR);
   EXPECT_FALSE(Exists(tmp / "lost.ryxf"));
   EXPECT_FALSE(Exists(lost));

   /* An object file of another kind: refused, and the clone goes with its copy. */
   MakeSource("VMTeam");
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(KilnorVM_FixUpClone(source.c_str(), target.c_str()),
             KILNOR_ERROR_INCORRECT_FILE_TYPE);
   EXPECT_FALSE(Exists(tmp / "target.ryxf"));
   EXPECT_FALSE(Exists(target));
}

}  // namespace
