/*
 * Per-VM commands and callbacks of a managed VM: power commands and their
 * requests, the request status carried back to the command, a vanished
 * request, the power-on of a VM that does not run (through a test
 * launcher, so no process starts), answers to questions and the hooks
 * that are not served yet.  The test plays the VM process where one would
 * run: it answers the requests in "ryx/execState/req/#" itself.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "vmhsTestUtil.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

struct LaunchCall {
   std::string vmPath;
   std::string cfgPath;
   int value;
};

std::vector<LaunchCall> gCbLaunches;
TarnRet gCbLaunchResult = TARN_S_OK;

/* Records the call; a success leaves the entry launching, as a real launch in progress. */
TarnRet
TestLauncher(VMHS *, const char *vmPath, const char *cfgPath, int value)
{
   gCbLaunches.push_back({ vmPath, cfgPath, value });
   return gCbLaunchResult;
}

typedef std::vector<std::pair<std::string, std::string>> Values;

class VMCbTest : public vmhstest::VmhsFixture {
protected:
   peers::TempDir tmp;
   std::string savedHome;
   std::string cfg;
   std::string vmPath;
   VMHSManagedVM *vm = nullptr;

   void SetUp() override
   {
      const char *home = getenv("HOME");
      savedHome = home != nullptr ? home : "";
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      setenv("HOME", (tmp / "home").c_str(), 1);
      gCbLaunches.clear();
      gCbLaunchResult = TARN_S_OK;
      VmhsFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      vmhs->launcher = TestLauncher;

      cfg = tmp / "a.ryx";
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n";
      char path[TARN_PATH_SIZE];
      ASSERT_EQ(VMHS_ManageVM(vmhs, cfg.c_str(), 0, 7, path), TARN_S_OK);
      vmPath = path;
      vm = VMHSFindVM(vmhs, path);
      ASSERT_NE(vm, nullptr);
   }

   void TearDown() override
   {
      Pump();
      VmhsFixture::TearDown();   // frees the entry
      setenv("HOME", savedHome.c_str(), 1);
   }

   std::string V(const std::string &rel) { return Get(vmPath + rel); }
   std::string Post(const std::string &op, const Values &inputs = {})
   {
      return PostCmd(vmPath + "cmd/", op, inputs);
   }
   /* Writes values (relative to the VM path) in one transaction. */
   void Write(const Values &values)
   {
      ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      for (const auto &v : values) {
         std::string p = v.first[0] == '/' ? v.first : vmPath + v.first;
         EXPECT_EQ(Tarn_Set(client, p.c_str(), v.second.c_str()), TARN_S_OK) << p;
      }
      ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   }
   /* The VM process runs (its tree is not really mounted: the test serves it). */
   void SetRunning()
   {
      vm->state = VMHSVM_MOUNTED;
      Write({ { "ryx/execState/val", "poweredOn" } });
   }
   /* Runs the loop until the command ended or a power request is pending; that request. */
   std::string PendingRequest(const std::string &entry)
   {
      EXPECT_TRUE(RunUntil([&] {
         std::string s = Get(entry + "status");
         return !V("ryx/execState/new").empty() || s == "done" || s == "error";
      })) << entry;
      return V("ryx/execState/new");
   }
   std::string Status(const std::string &entry)
   {
      EXPECT_TRUE(WaitStatus(entry)) << entry;
      return Get(entry + "status");
   }
   std::string ErrCode(const std::string &entry) { return Get(entry + "status/error/errCode"); }
   std::string ErrMsg(const std::string &entry) { return Get(entry + "status/error/errMsg"); }
   bool Busy() { return VMHSIsBusy(client, vmPath.c_str()) == TARN_S_OK; }
   /* The server of a request ends it: status written and "new" unset in one commit. */
   void Serve(const std::string &req, const Values &status)
   {
      ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      for (const auto &v : status) {
         EXPECT_EQ(Tarn_Set(client, (req + v.first).c_str(), v.second.c_str()), TARN_S_OK)
            << v.first;
      }
      if (status.empty() || status[0].second != "progress") {
         EXPECT_EQ(Tarn_Unset(client, (vmPath + "ryx/execState/new").c_str()), TARN_S_OK);
      }
      ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   }
};


TEST_F(VMCbTest, RequestStatusEndsTheCommand)
{
   SetRunning();
   const struct {
      const char *name;
      Values status;
      const char *cmdStatus;
      const char *code;
      const char *text;
   } cases[] = {
      { "done", { { "status", "done" } }, "done", "", "" },
      { "canceled", { { "status", "canceled" } }, "done", "", "" },
      { "decimal id", { { "status", "error" }, { "status/error/id", "-14" },
                        { "status/error/text", "the pipe broke" } },
        "error", "-14", "the pipe broke" },
      { "decimal id, no text", { { "status", "error" }, { "status/error/id", "-41" } },
        "error", "-41", Tarn_GetErrorText(TARN_E_TIMEOUT) },
      { "errorText id", { { "status", "error" }, { "status/error/id", "errorText" },
                          { "status/error/text", "The guest refused." } },
        "error", "-1", "The guest refused." },
      { "no id", { { "status", "error" }, { "status/error/text", "lost" } },
        "error", "-1", "lost" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string e = Post("powerOff", { { "in/softOption", "soft" } });
      std::string req = PendingRequest(e);
      ASSERT_FALSE(req.empty()) << ErrMsg(e);
      EXPECT_EQ(Get(req + "val"), "poweredOff");
      EXPECT_EQ(Get(req + "param/softOption"), "soft");
      EXPECT_EQ(Get(req + "param/cmdPath"), e);
      EXPECT_EQ(Get(req + "param/reset"), "0");
      EXPECT_EQ(Get(e + "status"), "");   // open until the request ends
      EXPECT_TRUE(Busy());

      Serve(req, c.status);
      ASSERT_EQ(Status(e), c.cmdStatus);
      if (std::string(c.cmdStatus) == "error") {
         EXPECT_EQ(ErrCode(e), c.code);
         EXPECT_EQ(ErrMsg(e), c.text);
      }
      EXPECT_FALSE(Busy());
      EXPECT_NE(Tarn_IsSet(client, req.c_str()), TARN_S_OK) << "request kept";
   }
   EXPECT_TRUE(gCbLaunches.empty());   // a running VM's process serves power-on itself
}


TEST_F(VMCbTest, ProgressIsReportedAndTheCommandStaysOpen)
{
   SetRunning();
   std::string e = Post("suspend");
   std::string req = PendingRequest(e);
   ASSERT_FALSE(req.empty());
   EXPECT_EQ(Get(req + "val"), "suspended");
   Serve(req, { { "status", "progress" }, { "status/progress", "40" } });
   ASSERT_TRUE(RunUntil([&] { return Get(e + "status") == "inProgress"; }));
   EXPECT_EQ(Get(e + "status/inProgress/percentDone"), "40");
   EXPECT_TRUE(Busy());
   EXPECT_EQ(Tarn_IsSet(client, req.c_str()), TARN_S_OK);

   Serve(req, { { "status", "done" } });
   EXPECT_EQ(Status(e), "done");
}


TEST_F(VMCbTest, RefusedPowerCommandsWriteNothing)
{
   std::string notOn = "The virtual machine is not powered on";
   for (const char *op : { "powerOff", "reset", "suspend" }) {
      std::string e = Post(op);
      ASSERT_EQ(Status(e), "error") << op;
      EXPECT_EQ(ErrCode(e), "-43");
      EXPECT_EQ(ErrMsg(e), notOn) << op;
   }
   std::vector<std::string> reqs;
   ASSERT_GE(VMHSArrayElements(client, vmPath + "ryx/execState/req/#", &reqs), 0);
   EXPECT_TRUE(reqs.empty());
   EXPECT_FALSE(Busy());

   SetRunning();
   for (const char *op : { "powerOn", "resume" }) {
      std::string e = Post(op);
      ASSERT_EQ(Status(e), "error") << op;
      EXPECT_EQ(ErrCode(e), "-43");
      EXPECT_EQ(ErrMsg(e), "The virtual machine is already powered on");
   }

   // A second command while the first one's request is pending.
   std::string first = Post("powerOff");
   std::string req = PendingRequest(first);
   ASSERT_FALSE(req.empty());
   std::string second = Post("reset");
   ASSERT_EQ(Status(second), "error");
   EXPECT_EQ(ErrCode(second), "-43");
   EXPECT_EQ(ErrMsg(second), "A power operation is already in progress");
   EXPECT_EQ(V("ryx/execState/new"), req);
   ASSERT_GE(VMHSArrayElements(client, vmPath + "ryx/execState/req/#", &reqs), 0);
   EXPECT_EQ(reqs.size(), 1u);
   EXPECT_EQ(Get(first + "status"), "");
}


TEST_F(VMCbTest, ResetAndAutoRevertPowerOffRequests)
{
   SetRunning();
   std::string e = Post("reset", { { "in/softOption", "soft" } });
   std::string req = PendingRequest(e);
   ASSERT_FALSE(req.empty()) << ErrMsg(e);
   EXPECT_EQ(Get(req + "val"), "poweredOff");
   EXPECT_EQ(Get(req + "param/reset"), "1");
   EXPECT_EQ(Get(req + "param/softOption"), "soft");
   Serve(req, { { "status", "done" } });
   ASSERT_EQ(Status(e), "done");

   // autoRevert alone keeps the soft option; with a current snapshot it becomes hard.
   Write({ { "ryx/cfgState/val/undopoint/action", "autoRevert" } });
   for (bool current : { false, true }) {
      SCOPED_TRACE(current ? "current snapshot" : "no snapshot");
      if (current) {
         Write({ { "snapshot/tree/#1/displayName", "s" },
                 { "snapshot/current", vmPath + "snapshot/tree/#1/" } });
         ASSERT_TRUE(VMHSSnapshot_HasCurrent(client, vmPath.c_str()));
      } else {
         ASSERT_FALSE(VMHSSnapshot_HasCurrent(client, vmPath.c_str()));
      }
      e = Post("powerOff", { { "in/softOption", "soft" } });
      req = PendingRequest(e);
      ASSERT_FALSE(req.empty()) << ErrMsg(e);
      EXPECT_EQ(Get(req + "param/softOption"), current ? "hard" : "soft");
      EXPECT_EQ(Get(req + "param/reset"), "0");
      Serve(req, { { "status", "done" } });
      ASSERT_EQ(Status(e), "done");
   }
}


TEST_F(VMCbTest, VanishedRequestFailsItsCommand)
{
   SetRunning();
   std::string e = Post("powerOff");
   std::string req = PendingRequest(e);
   ASSERT_FALSE(req.empty());
   Serve(req, { { "status", "progress" }, { "status/progress", "10" } });
   ASSERT_TRUE(RunUntil([&] { return Get(e + "status") == "inProgress"; }));
   // The VM process ends and its tree goes, request and all.
   ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(client, req.c_str()), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(client, (vmPath + "ryx/execState/new").c_str()), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(ErrCode(e), "-51");
   EXPECT_EQ(ErrMsg(e), Tarn_GetErrorText(TARN_E_NO_PEER));
   Pump();
   EXPECT_FALSE(Busy());
}


TEST_F(VMCbTest, ResumeOfAPoweredOffVMLaunchesIt)
{
   std::string e = Post("resume", { { "in/softOption", "hard" } });
   ASSERT_TRUE(RunUntil([&] { return !gCbLaunches.empty(); })) << ErrMsg(e);
   ASSERT_EQ(gCbLaunches.size(), 1u);
   EXPECT_EQ(gCbLaunches[0].vmPath, vmPath);
   EXPECT_EQ(gCbLaunches[0].cfgPath, cfg);
   EXPECT_EQ(gCbLaunches[0].value, 7);
   EXPECT_EQ(vm->state, VMHSVM_LAUNCHING);
   EXPECT_TRUE(vm->callbacksSuppressed);
   std::string req = V("ryx/execState/new");
   ASSERT_NE(vm->pendingReq, nullptr);
   EXPECT_EQ(std::string(vm->pendingReq), req);
   ASSERT_NE(vm->softOption, nullptr);
   EXPECT_STREQ(vm->softOption, "hard");
   EXPECT_EQ(Get(req + "val"), "poweredOn");
   EXPECT_EQ(Get(e + "status"), "");

   // The launch fails later: request and command fail, the entry is idle again.
   VMHSVMLaunchFailed(vmhs, vmPath.c_str(), TARN_E_FAIL, "no program");
   EXPECT_EQ(Get(req + "status"), "error");
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_FALSE(vm->callbacksSuppressed);
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(ErrCode(e), "-1");
   EXPECT_EQ(ErrMsg(e), "no program");
}


TEST_F(VMCbTest, FailedLaunchFailsRequestAndCommand)
{
   gCbLaunchResult = TARN_E_LAUNCH_PEER_FAILED;
   std::string e = Post("powerOn");
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(gCbLaunches.size(), 1u);
   EXPECT_EQ(ErrCode(e), "-46");
   EXPECT_NE(ErrMsg(e).find("could not start"), std::string::npos) << ErrMsg(e);
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_FALSE(vm->callbacksSuppressed);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_EQ(V("ryx/execState/new"), "");
   Pump();
   EXPECT_FALSE(Busy());

   // The power state is free again.
   gCbLaunchResult = TARN_S_OK;
   e = Post("powerOn");
   ASSERT_TRUE(RunUntil([&] { return gCbLaunches.size() == 2; })) << ErrMsg(e);
}


/* A VM whose configuration (or its folder) went away: refused with the file's name, nothing started. */
TEST_F(VMCbTest, PowerOnWithoutTheConfigurationFileIsRefusedUnlaunched)
{
   ASSERT_EQ(unlink(cfg.c_str()), 0);
   std::string e = Post("powerOn");
   ASSERT_EQ(Status(e), "error");
   EXPECT_TRUE(gCbLaunches.empty());
   EXPECT_EQ(ErrMsg(e), "The virtual machine cannot be powered on: its configuration file \"" + cfg +
                           "\" does not exist. It may have been moved or deleted.");
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_EQ(V("ryx/execState/new"), "");
   Pump();
   EXPECT_FALSE(Busy());

   // Back in its place, the VM starts again.
   std::ofstream(cfg) << "config.version = \"8\"\n";
   e = Post("powerOn");
   ASSERT_TRUE(RunUntil([&] { return gCbLaunches.size() == 1; })) << ErrMsg(e);
}


TEST_F(VMCbTest, PowerOnRequestWithAnotherValueFails)
{
   // A tree that reads powered on while no process runs: suspend asks the host.
   Write({ { "ryx/execState/val", "poweredOn" } });
   std::string e = Post("suspend");
   ASSERT_EQ(Status(e), "error");
   EXPECT_EQ(ErrCode(e), "-6");
   EXPECT_TRUE(gCbLaunches.empty());
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_EQ(V("ryx/execState/new"), "");

   // A request written directly, locked out for another server: left alone.
   std::string req = vmPath + "ryx/execState/req/#7/";
   Write({ { req + "val", "poweredOn" }, { req + "param/lockOut", "1" },
           { "ryx/execState/new", req } });
   Pump();
   EXPECT_TRUE(gCbLaunches.empty());
   EXPECT_EQ(Get(req + "status"), "");
   EXPECT_EQ(vm->pendingReq, nullptr);
}


TEST_F(VMCbTest, AnswerMsgWritesTheAnswer)
{
   std::string q = vmPath + "msg/event/#3/";
   Write({ { q + "text", "Continue?" } });
   std::string e = Post("answerMsg", { { "in/choice", "1" }, { "in/data", "secret" },
                                       { "in/suppress", "1" }, { "in/msgPath", q } });
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(q + "input/choice"), "1");
   EXPECT_EQ(Get(q + "input/data"), "secret");
   EXPECT_EQ(Get(q + "input/suppress"), "1");
   EXPECT_EQ(Get(q + "input/password"), "0");

   // Only the choice given: the rest is written with its defaults.
   std::string q2 = vmPath + "msg/event/#4/";
   Write({ { q2 + "text", "OK?" } });
   e = Post("answerMsg", { { "in/choice", "0" }, { "in/msgPath", q2 } });
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(q2 + "input/choice"), "0");
   EXPECT_EQ(Get(q2 + "input/suppress"), "0");

   // An answer that cannot be written fails the command and leaves nothing behind.
   std::string bad = vmPath + "ryx/";
   e = Post("answerMsg", { { "in/choice", "2" }, { "in/msgPath", bad } });
   ASSERT_EQ(Status(e), "error");
   EXPECT_LT(std::stoi(ErrCode(e)), 0);
   EXPECT_EQ(ErrMsg(e), Tarn_GetErrorText(std::stoi(ErrCode(e))));
   EXPECT_NE(Tarn_IsSet(client, (bad + "input").c_str()), TARN_S_OK);
   EXPECT_EQ(Get(q + "input/choice"), "1");
}


/* An answer reaches only a question of the VM's own "msg/event/#"; a password does not stay. */
TEST_F(VMCbTest, AnswerMsgAnswersOnlyThisVMsQuestions)
{
   std::string cfgB = tmp / "b.ryx";
   std::ofstream(cfgB) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n";
   char path[TARN_PATH_SIZE];
   ASSERT_EQ(VMHS_ManageVM(vmhs, cfgB.c_str(), 0, 7, path), TARN_S_OK);
   std::string qB = std::string(path) + "msg/event/#1/";
   std::string own = vmPath + "msg/event/#1/";
   Write({ { qB + "text", "B?" }, { own + "text", "A?" } });
   std::string up = std::string(path).substr(std::string(path).find('#'));   /* "#<key>/" of B */
   for (const std::string &bad : { qB, own + "../../../../" + up + "msg/event/#1/",
                                   vmPath + "msg/event/", own + "input/", std::string("msg/event/#1/"),
                                   vmPath + "msg/event/#1/../#2/", vmPath + "msg/event/##1/" }) {
      SCOPED_TRACE(bad);
      std::string e = Post("answerMsg", { { "in/choice", "1" }, { "in/msgPath", bad } });
      ASSERT_EQ(Status(e), "error");
      EXPECT_EQ(ErrCode(e), "-6");
   }
   EXPECT_NE(Tarn_IsSet(client, (qB + "input/choice").c_str()), TARN_S_OK) << "B's question stays open";

   std::string e = Post("answerMsg", { { "in/choice", "0" }, { "in/data", "hunter2" },
                                       { "in/password", "1" }, { "in/msgPath", own } });
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(own + "input/password"), "1");
   EXPECT_NE(Tarn_IsSet(client, (e + "op/answerMsg/in/data").c_str()), TARN_S_OK);
   /* The question's copy, which the VM reads, is never sent to a peer. */
   for (const char *schema : { "/vm/#/msg/event/#/input/data", "/vm/#/cmd/##/op/answerMsg/in/data" }) {
      TarnSchemaInfo si;
      ASSERT_EQ(Tarn_GetSchema(db, schema, &si), TARN_S_OK) << schema;
      EXPECT_EQ(si.flags & TARN_PROT_READ, 0u) << schema;
      EXPECT_NE(si.flags & TARN_PROT_SET, 0u) << schema;
      Tarn_FreeSchemaInfoMembers(db, &si);
   }
}


TEST_F(VMCbTest, UnservedUserCommandsFailAsNotImplemented)
{
   std::string u = PostCmd(vmPath + "user/cmd/", "check");
   ASSERT_EQ(Status(u), "error");
   EXPECT_EQ(ErrCode(u), "-3");
   EXPECT_EQ(ErrMsg(u), Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
}


/* A host serving several users. */
class VMCbMultiUserTest : public VMCbTest {
protected:
   uint32_t Flags() const override { return 0; }
};


TEST_F(VMCbMultiUserTest, NoPowerCommands)
{
   std::string e = Post("powerOn");
   Pump();
   usleep(50 * 1000);
   Pump();
   EXPECT_EQ(Get(e + "status"), "");
   EXPECT_EQ(V("ryx/execState/new"), "");
   EXPECT_TRUE(gCbLaunches.empty());
}


TEST_F(VMCbMultiUserTest, PowerOnOfAnotherUsersVMIsRefused)
{
   /* A power-on request written for a command, as a client of this host would. */
   auto request = [&](const std::string &req) {
      std::string cmd = Post("changePwd");   // stands for the requester's command
      Write({ { req + "val", "poweredOn" }, { req + "param/cmdPath", cmd },
              { "ryx/execState/new", req } });
      return cmd;
   };
   // The configuration belongs to this process's user: launched.
   std::string cmd = request(vmPath + "ryx/execState/req/#1/");
   ASSERT_TRUE(RunUntil([&] { return gCbLaunches.size() == 1; }));
   VMHSVMLaunchFailed(vmhs, vmPath.c_str(), TARN_E_FAIL, "stop");
   ASSERT_EQ(Status(cmd), "error");

   if (geteuid() != 0) {
      GTEST_SKIP() << "needs to give the configuration to another user";
   }
   ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
   std::string req = vmPath + "ryx/execState/req/#2/";
   cmd = request(req);
   ASSERT_EQ(Status(cmd), "error");
   EXPECT_EQ(gCbLaunches.size(), 1u);
   EXPECT_EQ(ErrCode(cmd), "-44");
   EXPECT_NE(ErrMsg(cmd).find("permission"), std::string::npos) << ErrMsg(cmd);
   EXPECT_EQ(V("ryx/execState/new"), "");
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
}

}  // namespace
