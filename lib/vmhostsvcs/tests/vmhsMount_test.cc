/*
 * The mount cycle's bookkeeping and the completion routines the VM
 * command handlers share: state requests, commands and jobs as tables,
 * busy marks, the power state, the launch-complete callbacks, the VM
 * program look-up, the mount call's refusals and a failed launch.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vmhsRyxFixture.h"

namespace {

using vmhstest::RyxVMTest;

struct MountTest : RyxVMTest {};

TEST_F(MountTest, CompleteStateReqWritesOnlyOpenRequests)
{
   struct Case {
      const char *name;
      const char *before;     /* status before, "" for unset */
      TarnRet result;
      const char *text;
      const char *status, *id, *errText;  /* expected; errText "" unset */
      bool newUnset;
   } cases[] = {
      { "done", "", 0, nullptr, "done", "", "", true },
      { "progress overwritten", "progress", -6, "bad", "error", "-6", "bad", true },
      { "user text", "", TARN_E_MESSAGE, "Read this.", "error", "errorText", "Read this.", true },
      { "cannot start", "", TARN_E_LAUNCH_PEER_FAILED, "ignored", "error", "-46", "could not start",
        true },
      { "cannot connect", "", TARN_E_CANNOT_CONNECT_TO_PEER, nullptr, "error", "-45",
        "cannot connect", true },
      { "no text", "", -1, nullptr, "error", "-1", "", true },
      { "already done", "done", -6, "late", "done", "", "", false },
      { "already error", "error", 0, nullptr, "error", "", "", false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string req = NewElement(vmPath + "ryx/execState/req/#");
      std::vector<std::pair<std::string, std::string>> w = { { req + "val", "poweredOn" },
                                                             { vmPath + "ryx/execState/new", req } };
      if (c.before[0] != '\0') {
         w.push_back({ req + "status", c.before });
      }
      Write(w);
      VMHSCompleteStateReq(client, req.c_str(), c.result, c.text);
      EXPECT_EQ(Get(req + "status"), c.status);
      if (c.id[0] != '\0') {
         EXPECT_EQ(Get(req + "status/error/id"), c.id);
      }
      std::string text = Get(req + "status/error/text");
      if (c.errText[0] == '\0') {
         EXPECT_FALSE(IsSet(req + "status/error/text")) << text;
      } else {
         EXPECT_NE(text.find(c.errText), std::string::npos) << text;
      }
      if (c.result == TARN_E_LAUNCH_PEER_FAILED || c.result == TARN_E_CANNOT_CONNECT_TO_PEER) {
         EXPECT_NE(text.find("Qarsen Host Console"), std::string::npos) << text;
      }
      EXPECT_EQ(!IsSet(vmPath + "ryx/execState/new"), c.newUnset);
      Write({ { vmPath + "ryx/execState/new", "" } });
      ASSERT_EQ(Tarn_Unset(client, req.c_str()), TARN_S_OK);
   }
   /* A request that has gone is left alone. */
   VMHSCompleteStateReq(client, (vmPath + "ryx/execState/req/#77/").c_str(), -1, nullptr);
   EXPECT_FALSE(IsSet(vmPath + "ryx/execState/req/#77/"));
}

TEST_F(MountTest, CompleteCmdAndJobWriteOnlyOpenEntries)
{
   struct Case {
      const char *before;
      TarnRet code;
      const char *text;
      const char *status, *errCode, *errMsg;
   } cmdCases[] = {
      { "", -6, "no such thing", "error", "-6", "no such thing" },
      { "inProgress", 0, nullptr, "done", "", "" },
      { "done", -6, "late", "done", "", "" },
   };
   for (const auto &c : cmdCases) {
      SCOPED_TRACE(std::string("cmd before ") + c.before);
      std::string e = PostCmd(vmPath + "cmd/", "powerOn");
      if (c.before[0] != '\0') {
         Write({ { e + "status", c.before } });
      }
      VMHSCompleteCmd(client, (e + "op/powerOn/").c_str(), c.code, c.text);
      EXPECT_EQ(Get(e + "status"), c.status);
      if (c.errCode[0] != '\0') {
         EXPECT_EQ(Get(e + "status/error/errCode"), c.errCode);
         EXPECT_EQ(Get(e + "status/error/errMsg"), c.errMsg);
      }
   }
   /* An entry the requester removed is left alone. */
   VMHSCompleteCmd(client, (vmPath + "cmd/##99/op/powerOn/").c_str(), -1, nullptr);
   EXPECT_FALSE(IsSet(vmPath + "cmd/##99/"));

   struct JobCase {
      const char *before;
      TarnRet result;
      const char *text;
      const char *status, *id, *errText;
   } jobCases[] = {
      { "", -5, "exists", "error", "-5", "exists" },
      { "progress", 0, nullptr, "done", "", "" },
      { "error", 0, nullptr, "error", "", "" },
   };
   for (const auto &c : jobCases) {
      SCOPED_TRACE(std::string("job before ") + c.before);
      std::string job = NewElement(vmPath + "ryx/upgradeJob/#");
      std::vector<std::pair<std::string, std::string>> w = { { job + "run", "1" } };
      if (c.before[0] != '\0') {
         w.push_back({ job + "status", c.before });
      }
      Write(w);
      VMHSCompleteJob(client, job.c_str(), c.result, c.text);
      EXPECT_EQ(Get(job + "status"), c.status);
      if (c.id[0] != '\0') {
         EXPECT_EQ(Get(job + "status/error/id"), c.id);
         EXPECT_EQ(Get(job + "status/error/text"), c.errText);
      }
      EXPECT_FALSE(IsSet(job + "run"));
   }
}

TEST_F(MountTest, ExecStateAndBusyMarks)
{
   const std::pair<const char *, int> states[] = {
      { "poweredOff", 0 }, { "poweredOn", 1 }, { "suspended", 2 },
   };
   for (const auto &s : states) {
      Write({ { vmPath + "ryx/execState/val", s.first } });
      EXPECT_EQ(VMHSVMGetExecState(client, vmPath.c_str()), s.second) << s.first;
   }
   /* Nothing to read: powered off. */
   EXPECT_EQ(VMHSVMGetExecState(client, "/vm/#0123/"), 0);

   char mark[TARN_PATH_SIZE];
   EXPECT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_FALSE);
   std::string e = PostCmd(vmPath + "cmd/", "powerOn");
   ASSERT_EQ(VMHSSetBusy(client, vmPath.c_str(), e.c_str(), TRUE), TARN_S_OK);
   ASSERT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_OK);
   EXPECT_EQ(std::string(mark).compare(0, vmPath.size() + 10, vmPath + "vmhsBusy/#"), 0) << mark;
   EXPECT_EQ(Get(std::string(mark) + "cmdName"), e.substr(e.rfind("##"), e.size() - e.rfind("##") - 1));
   ASSERT_EQ(VMHSSetBusy(client, vmPath.c_str(), e.c_str(), FALSE), TARN_S_OK);
   EXPECT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_FALSE);
}

struct CbLog {
   std::vector<std::string> calls;
};

void
LogLaunch(VMHSManagedVM *, Bool success, const char *text, void *data)
{
   static_cast<CbLog *>(data)->calls.push_back(std::string(success ? "ok" : "fail") + ":" +
                                               (text != nullptr ? text : ""));
}

void
LogAndReadd(VMHSManagedVM *vm, Bool success, const char *text, void *data)
{
   LogLaunch(vm, success, text, data);
   /* A record added while they run waits for the next launch. */
   VMHSVMAddLaunchCallback(vm, LogLaunch, data);
}

TEST_F(MountTest, LaunchCallbacksRunOnceInOrder)
{
   CbLog a, b;
   ASSERT_EQ(VMHSVMAddLaunchCallback(vm, LogLaunch, &a), TARN_S_OK);
   ASSERT_EQ(VMHSVMAddLaunchCallback(vm, LogAndReadd, &b), TARN_S_OK);
   VMHSVMRunLaunchCallbacks(vm, TRUE, nullptr);
   EXPECT_EQ(a.calls, std::vector<std::string>({ "ok:" }));
   EXPECT_EQ(b.calls, std::vector<std::string>({ "ok:", "ok:" }));
   EXPECT_EQ(vm->launchCbs, nullptr);
   VMHSVMRunLaunchCallbacks(vm, FALSE, "x");
   EXPECT_EQ(a.calls.size(), 1u);

   for (int state : { VMHSVM_MOUNTING, VMHSVM_MOUNTED, VMHSVM_UNMOUNTING }) {
      vm->state = state;
      EXPECT_EQ(VMHSVMAddLaunchCallback(vm, LogLaunch, &a), TARN_E_BAD_STATE) << state;
   }
   vm->state = VMHSVM_LAUNCHING;
   EXPECT_EQ(VMHSVMAddLaunchCallback(vm, LogLaunch, &a), TARN_S_OK);
   vm->state = VMHSVM_IDLE;
}

TEST_F(MountTest, FailedLaunchEndsRequestCommandAndCallbacks)
{
   CbLog log;
   std::string cmd = PostCmd(vmPath + "cmd/", "powerOn");
   std::string req = RequestPowerOn(cmd);
   ASSERT_EQ(VMHSSetBusy(client, vmPath.c_str(), cmd.c_str(), TRUE), TARN_S_OK);
   ASSERT_EQ(VMHSVMAddLaunchCallback(vm, LogLaunch, &log), TARN_S_OK);
   EXPECT_EQ(VMHSVMLaunchFailed(vmhs, vmPath.c_str(), -1, "No program."), TARN_S_OK);
   EXPECT_EQ(vm->state, VMHSVM_IDLE);
   EXPECT_FALSE(vm->callbacksSuppressed);
   EXPECT_EQ(vm->pendingReq, nullptr);
   EXPECT_EQ(Get(req + "status"), "error");
   EXPECT_EQ(Get(req + "status/error/id"), "-1");
   EXPECT_EQ(Get(req + "status/error/text"), "No program.");
   EXPECT_EQ(Get(cmd + "status"), "error");
   EXPECT_EQ(Get(cmd + "status/error/errCode"), "-1");
   EXPECT_EQ(Get(cmd + "status/error/errMsg"), "No program.");
   char mark[TARN_PATH_SIZE];
   EXPECT_EQ(VMHSGetFirstBusy(client, vmPath.c_str(), mark), TARN_S_FALSE);
   EXPECT_EQ(log.calls, std::vector<std::string>({ "fail:No program." }));
   /* An entry that is not managed: nothing to do. */
   EXPECT_EQ(VMHSVMLaunchFailed(vmhs, "/vm/#0123/", -1, nullptr), TARN_S_OK);
}

TEST_F(MountTest, MountRefusals)
{
   static const char *const subs[] = { "msg", NULL };
   EXPECT_EQ(VMHS_MountVM(vmhs, "/vm/#0123/", "/db/connection/#1/", subs), TARN_E_NOT_FOUND);
   for (int state : { VMHSVM_MOUNTING, VMHSVM_MOUNTED, VMHSVM_UNMOUNTING }) {
      vm->state = state;
      EXPECT_EQ(VMHS_MountVM(vmhs, vmPath.c_str(), "/db/connection/#1/", subs), TARN_E_BAD_STATE);
      EXPECT_EQ(vm->connPath, nullptr);
      EXPECT_EQ(vm->mountReqPath, nullptr);
   }
   vm->state = VMHSVM_IDLE;
}

TEST_F(MountTest, MountOfARunningVMIsRefused)
{
   ASSERT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(WaitState(VMHSVM_MOUNTED));
   std::string conn = vm->connPath;
   static const char *const subs[] = { "msg", NULL };
   EXPECT_EQ(VMHS_MountVM(vmhs, vmPath.c_str(), conn.c_str(), subs), TARN_E_BAD_STATE);
   EXPECT_EQ(vm->state, VMHSVM_MOUNTED);
   EXPECT_EQ(std::string(vm->connPath), conn);
   EXPECT_EQ(V("ryxMounted"), "1");
}

TEST_F(MountTest, RyxProgramFromTheHostSetup)
{
   Bool debug = TRUE;
   char *spare = reinterpret_cast<char *>(1);
   char *program = nullptr;
   ASSERT_EQ(VMHSGetRYX(vmhs, cfg.c_str(), &debug, &spare, &program), TARN_S_OK);
   EXPECT_FALSE(debug);
   EXPECT_EQ(spare, nullptr);
   EXPECT_EQ(std::string(program), tmp / "bin/qarsen-ryx");
   free(program);

   Write({ { vmPath + "ryx/cfgState/val/opt/runWithDebugInfo", "1" },
           { root + "setup/ryxFilePath/debug", "/opt/debug/qarsen-ryx" } });
   ASSERT_EQ(VMHSGetRYX(vmhs, cfg.c_str(), &debug, &spare, &program), TARN_S_OK);
   EXPECT_TRUE(debug);
   EXPECT_EQ(std::string(program), "/opt/debug/qarsen-ryx");
   free(program);

   Write({ { root + "setup/ryxFilePath/debug", "" } });
   EXPECT_EQ(VMHSGetRYX(vmhs, cfg.c_str(), &debug, &spare, &program), TARN_E_FAIL);
   EXPECT_EQ(program, nullptr);
   /* The launcher fails the same way and starts nothing. */
   EXPECT_EQ(Launch(), TARN_E_FAIL);
   EXPECT_TRUE(RecordedPids().empty());
}

TEST_F(MountTest, AMissingRyxProgramIsNamedWithWhereItsPathComesFrom)
{
   ASSERT_EQ(mkdir((tmp / "lib").c_str(), 0700), 0);
   std::ofstream(tmp / "lib/plain") << "#!/bin/sh\n";
   const struct Case {
      bool debug;
      const char *program;    /* below tmp */
      bool setUp;             /* the path the set-up wrote, with its origin */
      const char *why;
   } cases[] = {
      { true, "lib/bin-debug/qarsen-ryx", true, "runs with debugging information" },
      { false, "lib/bin/qarsen-ryx", true, "runs without debugging information" },
      { false, "lib/plain", true, "runs without debugging information" },   /* not executable */
      { true, "lib", true, "runs with debugging information" },               /* a directory */
      { true, "elsewhere/qarsen-ryx", false, "runs with debugging information" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.program);
      const std::string program = tmp / c.program;
      const char *key = c.debug ? "setup/ryxFilePath/debug" : "setup/ryxFilePath/release";
      Write({ { vmPath + "ryx/cfgState/val/opt/runWithDebugInfo", c.debug ? "1" : "0" },
              { root + key, program } });
      vmhs->ryxPrograms[c.debug ? 1 : 0] = { c.setUp ? program : "/somewhere/else", "ryx.some.setting" };
      ASSERT_EQ(Launch(), TARN_E_MESSAGE);
      const std::string text = VMHS_GetLastErrorMsg(vmhs) != nullptr ? VMHS_GetLastErrorMsg(vmhs) : "";
      EXPECT_NE(text.find("could not start: its program " + program + " is missing or cannot be run"),
                std::string::npos) << text;
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_EQ(text.find("\"Run with debugging information\"") != std::string::npos, c.debug) << text;
      EXPECT_NE(text.find(c.setUp ? std::string("the setting \"ryx.some.setting\"") : root + key),
                std::string::npos) << text;
      EXPECT_TRUE(RecordedPids().empty());
   }
   /* A program that is there and ends before it connects is the start failure it always was. */
   ASSERT_EQ(chmod((tmp / "lib/plain").c_str(), 0700), 0);
   Write({ { vmPath + "ryx/cfgState/val/opt/runWithDebugInfo", "0" },
           { root + "setup/ryxFilePath/release", tmp / "lib/plain" } });
   VMHSClearLastError(vmhs);
   struct Heard {
      bool ran = false;
      Bool success = TRUE;
   } heard;
   ASSERT_EQ(VMHSVMAddLaunchCallback(vm, [](VMHSManagedVM *, Bool success, const char *, void *d) {
      static_cast<Heard *>(d)->ran = true;
      static_cast<Heard *>(d)->success = success;
   }, &heard), TARN_S_OK);
   EXPECT_EQ(Launch(), TARN_S_OK);
   ASSERT_TRUE(RunUntil([&] { return heard.ran; }));
   EXPECT_FALSE(heard.success);
   EXPECT_EQ(vm->launch, nullptr);
   EXPECT_EQ(VMHS_GetLastErrorMsg(vmhs), nullptr);
}

}  // namespace
