/*
 * A managed VM powered on and off through the stand-in VM process: the
 * launch, the mount of its subtrees, the power-on request handed over,
 * the unmount once it stops and the reload, and the ways the process can
 * fail (exit before accepting, a drop while mounting or mounted, a
 * request left unanswered).
 */
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "dict/preference.h"
#include "misc/commonState.h"
#include "tarn/tarnCnx.h"
#include "user/msg.h"
#include "vmhsRyxFixture.h"

namespace {

using vmhstest::RyxVMTest;

struct PowerTest : RyxVMTest {
   /* Powers the VM on through the stand-in; the request. */
   std::string PowerOn()
   {
      std::string req = RequestPowerOn();
      EXPECT_EQ(vm->state, VMHSVM_LAUNCHING);
      /* The launcher returns once the process runs: the rest follows on the loop. */
      EXPECT_EQ(Launch(), TARN_S_OK);
      EXPECT_TRUE(WaitState(VMHSVM_MOUNTED));
      EXPECT_TRUE(WaitReqEnd(req));
      return req;
   }
};

TEST_F(PowerTest, PowerOnMountsAndPowerOffUnmountsAndReloads)
{
   std::string req = PowerOn();
   EXPECT_EQ(Get(req + "status"), "done");
   EXPECT_EQ(Get(req + "param/softOption"), "soft");
   EXPECT_EQ(V("ryxMounted"), "1");
   EXPECT_EQ(V("ryx/execState/val"), "poweredOn");
   EXPECT_EQ(V("guest/guestInfo/ip"), "10.0.0.2");
   EXPECT_EQ(V("status"), "running");
   char cnx[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_GetPubConnection(db, (vmPath + "mks/").c_str(), cnx), TARN_S_OK);
   EXPECT_TRUE(RunUntil([&] { return vm->pendingReq == nullptr; }));
   pid_t pid = LastPid();

   std::string off = Request("poweredOff");
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(vm->connPath, nullptr);
   /* msg keeps what the VM process published; mks, led and guest are gone. */
   EXPECT_EQ(V("msg/event/#1/text"), "Hello from the VM.");
   EXPECT_FALSE(IsSet(vmPath + "mks/present"));
   EXPECT_FALSE(IsSet(vmPath + "led/cpu/#1/"));
   EXPECT_FALSE(IsSet(vmPath + "guest/guestInfo/ip"));
   /* The reload rewrote ryx and the status. */
   EXPECT_EQ(V("status"), "stopped");
   EXPECT_EQ(V("ryxMounted"), "0");
   EXPECT_EQ(V("ryx/execState/val"), "poweredOff");
   EXPECT_EQ(V("cfgStatus"), "ok");
   EXPECT_EQ(Tarn_GetPubConnection(db, (vmPath + "ryx/").c_str(), cnx), TARN_S_FALSE);
   /* Its peer gone, the VM process ends and is reaped with nothing more asked: no zombie stays. */
   EXPECT_TRUE(RunUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 5000));
}

TEST_F(PowerTest, RequestAnsweredWithErrorStaysMountedWhileTheVMRuns)
{
   SetMode("error");
   std::string req = PowerOn();
   EXPECT_EQ(Get(req + "status"), "error");
   EXPECT_EQ(Get(req + "status/error/id"), "-6");
   EXPECT_EQ(Get(req + "status/error/text"), "The stand-in refused it.");
   /* The entry saw the answer arrive, and drops its copy of the request. */
   EXPECT_TRUE(RunUntil([&] { return vm->pendingReq == nullptr; }));
   EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
}

struct KeepMountedTest : PowerTest {
   uint32_t ManageFlags() const override { return VMHS_MANAGE_LAUNCH; }
};

TEST_F(KeepMountedTest, PoweredOffVMStaysMounted)
{
   /* Mounted straight from idle, without a request. */
   ASSERT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_MOUNTED));
   std::string off = Request("poweredOff");
   ASSERT_TRUE(WaitReqEnd(off));
   ASSERT_TRUE(RunUntil([&] { return V("ryx/execState/val") == "poweredOff"; }));
   RunUntil([] { return false; }, 300);
   EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
   EXPECT_EQ(V("ryxMounted"), "1");
}

TEST_F(PowerTest, ExitBeforeAcceptingFailsWithTheCannotStartText)
{
   SetMode("exit");
   std::string cmd = PostCmd(vmPath + "cmd/", "powerOn");
   std::string req = RequestPowerOn(cmd);
   ASSERT_EQ(VMHSSetBusy(client, vmPath.c_str(), cmd.c_str(), TRUE), TARN_S_OK);
   ASSERT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_FALSE(vm->callbacksSuppressed);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_EQ(Get(req + "status"), "error");
   EXPECT_EQ(Get(req + "status/error/id"), "-46");
   std::string text = Get(req + "status/error/text");
   EXPECT_NE(text.find("could not start"), std::string::npos) << text;
   EXPECT_NE(text.find("Qarsen Host Console"), std::string::npos) << text;
   EXPECT_FALSE(IsSet(vmPath + "ryx/execState/new"));
   /* The command that asked for it ends with the same code and text, its mark gone. */
   EXPECT_EQ(Get(cmd + "status"), "error");
   EXPECT_EQ(Get(cmd + "status/error/errCode"), "-46");
   EXPECT_EQ(Get(cmd + "status/error/errMsg"), text);
   char mark[TARN_PATH_SIZE];
   EXPECT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_FALSE);
}

TEST_F(PowerTest, DropWhileMountingFailsTheRequestAndMountsNothing)
{
   SetMode("drop-mount");
   std::string req = RequestPowerOn();
   ASSERT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(vm->connPath, nullptr);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_FALSE(vm->callbacksSuppressed);
   /* The reload recreated the request's tree: the failure was written before. */
   EXPECT_EQ(V("ryxMounted"), "0");
   EXPECT_EQ(V("ryx/execState/val"), "poweredOff");
   char cnx[TARN_PATH_SIZE];
   for (const char *sub : { "ryx/", "mks/", "msg/", "guest/" }) {
      EXPECT_EQ(Tarn_GetPubConnection(db, (vmPath + sub).c_str(), cnx), TARN_S_FALSE) << sub;
   }
   EXPECT_FALSE(IsSet(vmPath + "guest/guestInfo/ip"));
}

TEST_F(PowerTest, DropWhileMountedSetsDisconnectErrorAndReachesIdle)
{
   SetMode("drop-mounted");
   PowerOn();
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(V("ryxDisconnectError"), "1");
   EXPECT_EQ(V("ryxMounted"), "0");
   EXPECT_EQ(vm->connPath, nullptr);
   EXPECT_FALSE(IsSet(vmPath + "mks/present"));
}

/* A connection that breaks while the VM runs ends its process: one that stopped answering does not stay. */
TEST_F(PowerTest, ABrokenConnectionEndsAProcessThatStoppedAnswering)
{
   std::string rec = tmp / "ctl.record";
   setenv("QARSEN_RYXSTUB_HANG", "running", 1);
   setenv("QARSEN_RYXSTUB_FAULT_AFTER_MS", "300", 1);
   setenv("QARSEN_RYXSTUB_CTLRECORD", rec.c_str(), 1);
   PowerOn();
   unsetenv("QARSEN_RYXSTUB_HANG");
   unsetenv("QARSEN_RYXSTUB_FAULT_AFTER_MS");
   unsetenv("QARSEN_RYXSTUB_CTLRECORD");
   ASSERT_TRUE(RunUntil([&] { return peers::ReadFile(rec).find("hung") != std::string::npos; }));
   pid_t pid = LastPid();
   ASSERT_EQ(kill(pid, 0), 0);
   /* As a wait given up on leaves it. */
   ASSERT_EQ(Tarn_SetInt(client, (std::string(vm->connPath) + "lastError").c_str(), TARN_E_PIPE_BROKEN),
             TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(V("ryxDisconnectError"), "1");
   EXPECT_TRUE(RunUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 5000))
      << "the silent process still runs or is not reaped";
}

TEST_F(PowerTest, UnansweredRequestIsDroppedWhenTheProcessDies)
{
   SetMode("unanswered");
   std::string req = RequestPowerOn();
   ASSERT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_MOUNTED));
   /* The request reached the VM process, which never answers it. */
   RunUntil([] { return false; }, 200);
   EXPECT_EQ(Get(req + "status"), "");
   EXPECT_NE(vm->pendingReq, nullptr);
   EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
   ASSERT_TRUE(KillLast());
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(vm->pendingReq, nullptr);
   /* A power-on that fails says so itself: no second word of a lost VM. */
   EXPECT_EQ(V("ryxDisconnectError"), "0");
   EXPECT_EQ(V("ryx/execState/val"), "poweredOff");
}

/* Through the power command of the VM's "cmd/##", as a client asks. */
struct PowerCmdTest : RyxVMTest {
   bool Managed() const override { return true; }

   std::string Power(const std::string &op)
   {
      return PostCmd(vmPath + "cmd/", op, { { "in/softOption", "soft" } });
   }
   std::string ErrCode(const std::string &e) { return Get(e + "status/error/errCode"); }
   std::string ErrMsg(const std::string &e) { return Get(e + "status/error/errMsg"); }
};

TEST_F(PowerCmdTest, PowerOnPassesTheStatesAndPowerOffReloads)
{
   std::vector<int> seen;
   std::string on = Power("powerOn");
   ASSERT_TRUE(RunUntil([&] {
      if (seen.empty() || seen.back() != vm->state) {
         seen.push_back(vm->state);
      }
      std::string s = Get(on + "status");
      return s == "done" || s == "error";
   }));
   EXPECT_EQ(Get(on + "status"), "done") << ErrMsg(on);
   /* Launching and mounting happen inside one loop turn; mounted is what is left. */
   EXPECT_EQ(seen.back(), VMHSVM_MOUNTED);
   EXPECT_TRUE(RunUntil([&] { return vm->pendingReq == nullptr; }, 2000));
   EXPECT_EQ(V("ryx/execState/val"), "poweredOn");
   EXPECT_EQ(V("ryxMounted"), "1");

   std::string off = Power("powerOff");
   ASSERT_TRUE(WaitStatus(off));
   EXPECT_EQ(Get(off + "status"), "done") << ErrMsg(off);
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(V("ryxMounted"), "0");
   EXPECT_EQ(V("status"), "stopped");
   EXPECT_EQ(V("msg/event/#1/text"), "Hello from the VM.");
   EXPECT_FALSE(IsSet(vmPath + "guest/guestInfo/ip"));
}

TEST_F(PowerCmdTest, StandInFailuresEndThePowerCommand)
{
   struct Case {
      const char *mode;
      const char *errCode;     /* "" any negative */
      const char *errMsg;      /* a part of it */
   } cases[] = {
      { "exit", "-46", "could not start" },
      { "drop-mount", "", "" },
      { "error", "-6", "The stand-in refused it." },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.mode);
      SetMode(c.mode);
      std::string on = Power("powerOn");
      ASSERT_TRUE(WaitStatus(on));
      EXPECT_EQ(Get(on + "status"), "error");
      std::string code = ErrCode(on);
      if (c.errCode[0] != '\0') {
         EXPECT_EQ(code, c.errCode);
      } else {
         EXPECT_LT(atoi(code.c_str()), 0) << code;
      }
      EXPECT_NE(ErrMsg(on).find(c.errMsg), std::string::npos) << ErrMsg(on);
      if (std::string(c.mode) != "error") {
         ASSERT_TRUE(WaitState(VMHSVM_IDLE));
         EXPECT_EQ(V("ryxMounted"), "0");
         EXPECT_FALSE(IsSet(vmPath + "guest/guestInfo/ip"));
      } else {
         /* The VM process refuses everything and stays up: it is made to go. */
         EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
         ASSERT_TRUE(KillLast());
         ASSERT_TRUE(WaitState(VMHSVM_IDLE));
      }
      char mark[TARN_PATH_SIZE];
      EXPECT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_FALSE);
   }
}

TEST_F(PowerCmdTest, ProcessEndingBeforeItAnswersThePowerOnIsNamed)
{
   SetMode("unanswered");
   std::string on = Power("powerOn");
   ASSERT_TRUE(WaitState(VMHSVM_MOUNTED));
   RunUntil([] { return false; }, 200);
   /* Taken up by the host services when they started the process. */
   EXPECT_EQ(Get(on + "status"), "inProgress");
   /* The VM process dies with the request unanswered: the command says so, in the user's words. */
   ASSERT_TRUE(KillLast());
   ASSERT_TRUE(WaitStatus(on));
   EXPECT_EQ(Get(on + "status"), "error");
   EXPECT_EQ(ErrCode(on), "-44");
   EXPECT_EQ(ErrMsg(on), "The program of the virtual machine \"a\" ended while it was powering on.");
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(V("ryxDisconnectError"), "0");
}

TEST_F(PowerCmdTest, ProcessEndingAsItIsHandedThePowerOnIsNamed)
{
   setenv("QARSEN_RYXSTUB_DIE", "powering-on", 1);
   std::string on = Power("powerOn");
   bool ended = WaitStatus(on);
   unsetenv("QARSEN_RYXSTUB_DIE");
   ASSERT_TRUE(ended);
   EXPECT_EQ(Get(on + "status"), "error");
   EXPECT_EQ(ErrMsg(on), "The program of the virtual machine \"a\" ended while it was powering on.");
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(V("ryxMounted"), "0");
}

TEST_F(PowerCmdTest, IncomingMigrationHandsItsCommandToTheProcess)
{
   std::string from = PostCmd(vmPath + "ryx/migrateState/cmd/", "from",
                              { { "in/srcIp", "10.0.0.9" } });
   std::string staged = "/appdata/Qarsen/vmhs" + from;
   ASSERT_TRUE(WaitState(VMHSVM_MOUNTED));
   /* Once the process runs, its tree holds the command and the staged copy is gone. */
   ASSERT_TRUE(RunUntil([&] { return !IsSet(staged); }));
   char cnx[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_GetPubConnection(db, from.c_str(), cnx), TARN_S_OK);
   EXPECT_EQ(Get(from + "op"), "from");
   EXPECT_EQ(Get(from + "op/from/in/srcIp"), "10.0.0.9");
   EXPECT_EQ(Get(from + "status"), "");
   ASSERT_TRUE(KillLast());
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
}

/*
 * A VM process that takes its socket and never answers: the power-on fails
 * at the launch bound (vmhs.launchTimeout, from the start) with the VM's
 * name and the time waited, its process is ended, and no turn of the loop
 * waits for it meanwhile.
 */
struct SilentStartTest : PowerCmdTest {
   void SetUp() override
   {
      PowerCmdTest::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      Preference_SetHostDefaultsFile((tmp / "absent").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      Preference_SetLong(1, "vmhs.launchTimeout");
      setenv("QARSEN_RYXSTUB_SILENT", "1", 1);
      /* Without a bound of its own a wait on it lasts until the stand-in ends by itself. */
      setenv("QARSEN_RYXSTUB_LIFETIME_MS", "4000", 1);
   }
   void TearDown() override
   {
      unsetenv("QARSEN_RYXSTUB_SILENT");
      unsetenv("QARSEN_RYXSTUB_LIFETIME_MS");
      Preference_Exit();
      Msg_Reset(FALSE);
      Msg_Exit();
      CommonState_Exit();
      Preference_SetHostDefaultsFile(NULL);
      PowerCmdTest::TearDown();
   }
};

TEST_F(SilentStartTest, PowerOnFailsAtTheBoundNamingTheVMAndEndsItsProcess)
{
   int64_t t0 = peers::NowMs();
   std::string on = Power("powerOn");
   int64_t longestTurn = 0;
   ASSERT_TRUE(RunUntil([&] {
      int64_t before = peers::NowMs();
      TarnPollPlain_RunOnce(poll, 0);
      longestTurn = std::max(longestTurn, peers::NowMs() - before);
      std::string s = Get(on + "status");
      return s == "done" || s == "error";
   }));
   int64_t took = peers::NowMs() - t0;
   EXPECT_LT(longestTurn, 500) << "a turn of the loop waited for the silent VM process";
   EXPECT_GE(took, 1000);
   EXPECT_EQ(Get(on + "status"), "error");
   EXPECT_EQ(ErrMsg(on), "The virtual machine \"a\" did not answer within 1 second. Its program was ended.");
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_EQ(vm->launch, nullptr);
   EXPECT_EQ(V("ryxMounted"), "0");
   pid_t pid = LastPid();
   ASSERT_GT(pid, 0);
   EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the silent process still runs or is not reaped";
}

/* An older VM whose undo point was taken while it ran: reverting powers it on again. */
struct UndoPowerTest : PowerCmdTest {
   std::string CfgText() const override
   {
      return "config.version = \"7\"\ndisplayName = \"a\"\ndebug = \"FALSE\"\n";
   }
   /* Takes the undo point; the saved configuration that comes back says the VM ran. */
   void TakeOnline()
   {
      std::string take = PostCmd(vmPath + "cmd/", "createSnapshot");
      ASSERT_TRUE(WaitStatus(take));
      ASSERT_EQ(Get(take + "status"), "done") << ErrMsg(take);
      const std::string off = "undopoint.checkpointedOnline = \"FALSE\"";
      std::string sav = peers::ReadFile(cfg + ".sav");
      size_t at = sav.find(off);
      ASSERT_NE(at, std::string::npos) << sav;
      sav.replace(at, off.size(), "undopoint.checkpointedOnline = \"TRUE\"");
      std::ofstream(cfg + ".sav", std::ios::trunc) << sav;
   }
};

TEST_F(UndoPowerTest, RevertToAPointTakenWhileRunningPowersOn)
{
   TakeOnline();
   ASSERT_FALSE(HasFatalFailure());
   std::string revert = PostCmd(vmPath + "cmd/", "revertToSnapshot");
   ASSERT_TRUE(WaitStatus(revert));
   EXPECT_EQ(Get(revert + "status"), "done") << ErrMsg(revert);
   EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
   EXPECT_EQ(V("ryx/execState/val"), "poweredOn");
   EXPECT_TRUE(RunUntil([&] { return vm->snapshotReq == nullptr && vm->snapshotCmd == nullptr; }));
   ASSERT_TRUE(KillLast());
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
}

TEST_F(UndoPowerTest, RevertWhosePowerOnFailsEndsTheCommandWithTheLaunchError)
{
   TakeOnline();
   ASSERT_FALSE(HasFatalFailure());
   SetMode("exit");
   std::string revert = PostCmd(vmPath + "cmd/", "revertToSnapshot");
   ASSERT_TRUE(WaitStatus(revert));
   EXPECT_EQ(Get(revert + "status"), "error");
   EXPECT_EQ(ErrCode(revert), "-46");
   ASSERT_TRUE(WaitState(VMHSVM_IDLE));
   EXPECT_TRUE(RunUntil([&] { return vm->snapshotReq == nullptr && vm->snapshotCmd == nullptr; }));
   EXPECT_EQ(V("ryx/execState/val"), "poweredOff");
}

}  // namespace
