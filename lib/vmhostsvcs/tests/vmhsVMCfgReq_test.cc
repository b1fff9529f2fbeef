/*
 * Configuration, reload, upgrade-job and migration requests of a managed
 * VM whose process does not run.
 */
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "file/fileLock.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "vmhsVMReqFixture.h"

namespace {

using vmhstest::gLaunches;
using vmhstest::gLaunchResult;

class CfgReqTest : public vmhstest::VMReqTest {};


TEST_F(CfgReqTest, GenerationNumberGuardsTheFile)
{
   long g = Gen();
   std::string e = SetAnnotation("first", -1);   // -1 writes whatever the generation
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("annotation = \"first\""), std::string::npos) << File();
   EXPECT_EQ(Gen(), g + 1);
   EXPECT_EQ(V("ryx/cfgState/new"), "");

   std::string before = File();
   e = SetAnnotation("stale", g);   // written against the generation before the write
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(ErrCode(e), "-20");
   EXPECT_EQ(File(), before);
   EXPECT_EQ(Gen(), g + 1);

   e = SetAnnotation("second", g + 1);
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("annotation = \"second\""), std::string::npos) << File();
   EXPECT_EQ(Gen(), g + 2);
}


/* Another program changes the file while the VM is managed (an editor, say). */
class CfgEditedOnDiskTest : public CfgReqTest {
protected:
   std::string CfgText() const override
   {
      return "config.version = \"8\"\nvirtualHW.version = \"4\"\ndisplayName = \"Old\"\n"
             "memsize = \"256\"\n";
   }
   const std::string mem = "ryx/cfgState/val/dev/#_memory/class/memory/sizeMb";
   /* What a settings dialog sends: the whole state as the tree shows it, with the name changed. */
   std::string Rename(const std::string &name)
   {
      return Post("setCfgState", { { "in/val/name", name },
                                   { "in/val/dev/#_memory/class", "memory" },
                                   { "in/val/dev/#_memory/class/memory/sizeMb", V(mem) },
                                   { "in/val/generationNo", std::to_string(Gen()) } });
   }
};


TEST_F(CfgEditedOnDiskTest, ChangeOnDiskIsReadAgainNotOverwritten)
{
   ASSERT_EQ(V(mem), "256");
   long g = Gen();
   std::string edited = File();
   edited.replace(edited.find("\"256\""), 5, "\"512\"");
   std::ofstream(cfg) << edited;

   std::string e = Rename("New");
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(ErrCode(e), "-20");   // what the console words as the state that changed
   EXPECT_EQ(File(), edited);
   EXPECT_EQ(V(mem), "512");        // the tree shows the file's value
   EXPECT_EQ(V("ryx/cfgState/val/name"), "Old");
   EXPECT_EQ(Gen(), g + 1);        // copies made before are stale

   // Based on what the file holds now, the change is written and keeps the other's.
   e = Rename("New");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("memsize = \"512\""), std::string::npos) << File();
   EXPECT_NE(File().find("displayName = \"New\""), std::string::npos) << File();

   // Our own writes and a touch that changes no byte are no change of another's.
   ASSERT_EQ(utime(cfg.c_str(), nullptr), 0);
   e = Rename("Newer");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("displayName = \"Newer\""), std::string::npos) << File();
}


/* A host daemon's instance, which holds no lock on the file between requests. */
class CfgEditedOnDiskDaemonTest : public CfgEditedOnDiskTest {
protected:
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON; }
};

/* Another program's edit, landing once the update has read the file and before it writes. */
struct EditDuringUpdate {
   static inline std::string text;
   static inline int lockSeen = -2;
   static void Edit(const char *path)
   {
      /* One that keeps to the lock finds it taken; an editor writes all the same. */
      lockSeen = FileLock_Lock(path, FALSE);
      if (lockSeen == 1) {
         FileLock_Unlock(path, FALSE);
      }
      std::ofstream(path) << text;
   }
   EditDuringUpdate() { tarnVmCfgCheckedReadHook = Edit; }
   ~EditDuringUpdate() { tarnVmCfgCheckedReadHook = nullptr; }
};


TEST_F(CfgEditedOnDiskDaemonTest, EditDuringTheUpdateIsRefusedAndKept)
{
   ASSERT_FALSE(vm->fileLocked);
   long g = Gen();
   EditDuringUpdate::text = File();
   EditDuringUpdate::text.replace(EditDuringUpdate::text.find("\"256\""), 5, "\"512\"");
   std::string e;
   {
      EditDuringUpdate edit;
      e = Rename("New");
      ASSERT_EQ(Status(e), "error");
   }
   EXPECT_EQ(ErrCode(e), "-20");
   EXPECT_EQ(EditDuringUpdate::lockSeen, 0);   // the update held the file's lock
   EXPECT_EQ(File(), EditDuringUpdate::text);
   EXPECT_EQ(V(mem), "512");
   EXPECT_EQ(V("ryx/cfgState/val/name"), "Old");
   EXPECT_EQ(Gen(), g + 1);
   for (const auto &entry : std::filesystem::directory_iterator(tmp.path)) {
      std::string name = entry.path().filename();
      EXPECT_TRUE(name.find(".tmp") == std::string::npos && name.find("LOCK") == std::string::npos)
         << name << " left behind";
   }

   // Nobody else writing, the same request on what the file holds now goes in.
   e = Rename("New");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("memsize = \"512\""), std::string::npos) << File();
   EXPECT_NE(File().find("displayName = \"New\""), std::string::npos) << File();
}


TEST_F(CfgEditedOnDiskTest, MissingFileIsNamed)
{
   ASSERT_EQ(unlink(cfg.c_str()), 0);
   std::string e = Rename("New");
   ASSERT_EQ(Status(e), "error");
   EXPECT_NE(ErrMsg(e).find(cfg), std::string::npos) << ErrMsg(e);
}


TEST_F(CfgReqTest, RawStateSkipsTheGenerationCheck)
{
   long g = Gen();
   std::string e = Post("setRawCfgState", { { "in/val/all/#1/key", "guestinfo.x" },
                                            { "in/val/all/#1/value", "raw" } });
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_NE(File().find("guestinfo.x = \"raw\""), std::string::npos) << File();
   EXPECT_EQ(Gen(), g + 1);
}


TEST_F(CfgReqTest, SecondChangeWhilePendingIsRefused)
{
   vm->state = VMHSVM_MOUNTED;   // the VM process would serve the first one
   std::string first = SetAnnotation("a", -1);
   ASSERT_TRUE(RunUntil([&] { return !V("ryx/cfgState/new").empty(); }));
   std::string second = SetAnnotation("b", -1);
   ASSERT_EQ(Status(second), "error");
   EXPECT_EQ(ErrCode(second), "-43");
   EXPECT_NE(ErrMsg(second).find("already in progress"), std::string::npos) << ErrMsg(second);
   EXPECT_EQ(Get(first + "status"), "");
   vm->state = VMHSVM_IDLE;
}


TEST_F(CfgReqTest, ReloadCompletesTheNamedCommand)
{
   struct Case {
      const char *cmdRet;
      const char *status;
      const char *code;
   } cases[] = { { "0", "done", "" }, { "-5", "error", "-5" } };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.cmdRet);
      std::string other = Post("changePwd");   // nobody serves it
      std::string e = Post("reloadCfgState", { { "in/cmd", other },
                                               { "in/cmdRet", c.cmdRet },
                                               { "in/cmdErrText", "" } });
      ASSERT_TRUE(WaitStatus(other));
      EXPECT_EQ(Get(other + "status"), c.status);
      if (c.code[0] != '\0') {
         EXPECT_EQ(ErrCode(other), c.code);
      }
      EXPECT_TRUE(RunUntil([&] { return Tarn_IsSet(client, e.c_str()) != TARN_S_OK; }));
   }
}


TEST_F(CfgReqTest, UpgradeJobsStartTheProcessOneAtATime)
{
   std::string a = vmPath + "ryx/upgradeJob/#1/";
   std::string b = vmPath + "ryx/upgradeJob/#2/";
   Write({ { a + "run", "1" }, { b + "run", "1" } });
   ASSERT_TRUE(RunUntil([&] { return gLaunches == 1; }));
   EXPECT_EQ(vm->state, VMHSVM_LAUNCHING);
   ASSERT_NE(vm->jobPath, nullptr);
   EXPECT_EQ(std::string(vm->jobPath), a);
   Pump();
   EXPECT_EQ(gLaunches, 1);   // the second waits while the process starts
   EXPECT_EQ(Get(b + "status"), "");

   // A launch failing later ends its job; the waiting one gets the next launch.
   VMHSVMLaunchFailed(vmhs, vmPath.c_str(), TARN_E_FAIL, "stop");
   ASSERT_TRUE(RunUntil([&] { return Get(a + "status") == "error"; }));
   EXPECT_EQ(Get(a + "status/error/text"), "stop");
   ASSERT_TRUE(RunUntil([&] { return gLaunches == 2; }));
   ASSERT_NE(vm->jobPath, nullptr);
   EXPECT_EQ(std::string(vm->jobPath), b);
   VMHSVMLaunchFailed(vmhs, vmPath.c_str(), TARN_E_FAIL, "stop");
   EXPECT_TRUE(RunUntil([&] { return Get(b + "status") == "error"; }));
   EXPECT_EQ(vm->jobPath, nullptr);
}


TEST_F(CfgReqTest, FailedUpgradeLaunchFailsTheJob)
{
   gLaunchResult = TARN_E_LAUNCH_PEER_FAILED;
   std::string job = vmPath + "ryx/upgradeJob/#1/";
   Write({ { job + "run", "1" } });
   ASSERT_TRUE(RunUntil([&] { return Get(job + "status") == "error"; }));
   EXPECT_EQ(Get(job + "status/error/id"), "-46");
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_EQ(vm->jobPath, nullptr);
}


TEST_F(CfgReqTest, MigrationNeedsTheProcess)
{
   std::string to = PostCmd(vmPath + "ryx/migrateState/cmd/", "to");
   ASSERT_EQ(Status(to), "error");
   EXPECT_EQ(ErrCode(to), "-1");
   EXPECT_EQ(ErrMsg(to), "Virtual machine must be running in order to be migrated.");
   EXPECT_EQ(gLaunches, 0);

   // "from" stages the command and launches; a failed launch fails it and drops the copy.
   std::string from = PostCmd(vmPath + "ryx/migrateState/cmd/", "from");
   ASSERT_TRUE(RunUntil([&] { return gLaunches == 1; }));
   std::string staged = "/appdata/Qarsen/vmhs" + from;
   EXPECT_EQ(Get(staged + "op"), "from");
   VMHSVMLaunchFailed(vmhs, vmPath.c_str(), TARN_E_FAIL, "no process");
   ASSERT_EQ(Status(from), "error");
   EXPECT_EQ(ErrCode(from), "-1");
   EXPECT_EQ(ErrMsg(from), "Failed to launch virtual machine process.  no process.");
   EXPECT_NE(Tarn_IsSet(client, staged.c_str()), TARN_S_OK);
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
}


TEST(VMHSPathEndsWithTest, Suffixes)
{
   EXPECT_TRUE(VMHSPathEndsWith("ryx/cfgState/new/", "/vm/#a/ryx/cfgState/new/"));
   EXPECT_FALSE(VMHSPathEndsWith("ryx/cfgState/new/", "/vm/#a/ryx/rawCfgState/new/x"));
   EXPECT_FALSE(VMHSPathEndsWith("long suffix", "short"));
   EXPECT_TRUE(VMHSPathEndsWith("", "any"));
}


/* A host serving several users: a command without authentication information is refused. */
class CfgReqMultiUserTest : public CfgReqTest {
protected:
   uint32_t Flags() const override { return 0; }
};


TEST_F(CfgReqMultiUserTest, CommandWithoutAuthInfoFails)
{
   std::string before = File();
   for (const char *op : { "setCfgState", "setRawCfgState" }) {
      std::string e = Post(op);
      ASSERT_EQ(Status(e), "error") << op;
      EXPECT_EQ(ErrCode(e), "-6");
   }
   EXPECT_EQ(File(), before);
   EXPECT_EQ(V("ryx/cfgState/new"), "");
}

/* In a multi-user instance neither an upgrade job nor a migration starts another user's VM. */
TEST_F(CfgReqMultiUserTest, NoRoadStartsAnotherUsersVMProcess)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "giving the configuration to another user needs root";
   }
   ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
   std::string job = vmPath + "ryx/upgradeJob/#1/";
   Write({ { job + "run", "1" } });
   ASSERT_TRUE(RunUntil([&] { return Get(job + "status") == "error"; }));
   EXPECT_EQ(Get(job + "status/error/id"), "-37");
   std::string from = PostCmd(vmPath + "ryx/migrateState/cmd/", "from");
   ASSERT_EQ(Status(from), "error");
   EXPECT_EQ(gLaunches, 0);
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_EQ(vm->jobPath, nullptr);
}

}  // namespace
