/*
 * One power-on and power-off of a local VM from the VM model down to a VM
 * process: a console of its own (fresh database, the VM client with the
 * host services it starts on the console's main loop, the RPC manager),
 * a fixture configuration handed to the host services by the VM client,
 * cui::VM on the VM's subtree as they publish it, and the stand-in VM
 * process (lib/vmhostsvcs/tests/peers/ryxStub) installed as qarsen-ryx in
 * a temporary directory that QARSEN_RYX_FULLPATH names.  HOME and
 * QARSEN_HOST_CONFIG point into a fresh temporary directory too.
 *
 * The application objects are published once per process, and the host
 * tests of this binary publish theirs: the console runs in a child
 * process that starts with nothing set.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cuiTest.h"
#include "localConsoleTest.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "tarnLayout/rpcMgr.h"
#include "vmclient/vmclient.h"

namespace {

const int kE2EWaitMs = 20000;

/*
 * The console, built step by step by Run; what it made goes in the
 * destructor, and every stand-in it started is ended and reaped.
 */
class E2EConsole {
public:
   ~E2EConsole()
   {
      delete vm;
      host.reset();
      app = tarn::CtxRef();
      core.Stop();
      for (pid_t pid : StubPids()) {
         if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
         }
      }
      Log_Exit();
   }

   /* The whole cycle; false with the reason on standard error. */
   bool Run()
   {
      return Start() && PowerOn() && PowerOff();
   }

private:
   /* The reason, then the process log and what the stand-in recorded. */
   bool Fail(const std::string &what)
   {
      fprintf(stderr, "end-to-end: %s\n", what.c_str());
      Log_Flush();
      fprintf(stderr, "--- log\n%s--- stand-in\n", peers::ReadFile(tmp / "e2e.log").c_str());
      for (const std::string &l : StubRecord()) {
         fprintf(stderr, "%s\n", l.c_str());
      }
      return false;
   }

   /* The host services log each power change they start, with its soft option. */
   bool Logged(const std::string &needle)
   {
      Log_Flush();
      return peers::ReadFile(tmp / "e2e.log").find(needle) != std::string::npos;
   }

   std::string Read(const std::string &path) { return core.Read(path); }

   bool Start()
   {
      Log_Exit();
      Log_Init((tmp / "e2e.log").c_str(), nullptr, nullptr);
      Log_SetQuietWarnings(TRUE);
      std::string bin = tmp / "bin";
      if (mkdir((tmp / "home").c_str(), 0700) != 0 || mkdir(bin.c_str(), 0700) != 0 ||
          symlink(CUI_RYXSTUB_PATH, (bin + "/qarsen-ryx").c_str()) != 0) {
         return Fail("cannot lay out the temporary directory");
      }
      setenv("HOME", (tmp / "home").c_str(), 1);
      setenv("QARSEN_RYX_FULLPATH", (bin + "/qarsen-ryx").c_str(), 1);
      /* The host's own configuration: nothing but what a test host needs. */
      std::ofstream(tmp / "host-config") << "prefvmx.minVmMemPct = \"50\"\n";
      setenv("QARSEN_HOST_CONFIG", (tmp / "host-config").c_str(), 1);
      cfg = tmp / "e2e.ryx";
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                            "displayName = \"End to end\"\nguestOS = \"otherlinux\"\n"
                            "memsize = \"64\"\ndebug = \"FALSE\"\n";

      std::string failed = core.Start();
      if (!failed.empty()) {
         return Fail(failed);
      }
      client = core.client;
      app = core.app;
      char vmBuf[TARN_PATH_SIZE] = "";
      TarnRet r = VMClient_ManageVM(client, cfg.c_str(), 0, 0, vmBuf);
      if (r < 0) {
         const char *e = VMClient_GetLastError(client);
         return Fail("the VM is not managed: " + std::to_string(r) + " " + (e != nullptr ? e : ""));
      }
      vmPath = vmBuf;
      if (vmPath.empty() || vmPath.back() != '/') {
         vmPath += '/';
      }

      if (!peers::PumpMainUntil([&] { return Read(vmPath + "ryx/cfgVersion/") == "8"; },
                                kE2EWaitMs)) {
         return Fail("the VM's tree did not appear; cfgVersion " +
                     Read(vmPath + "ryx/cfgVersion/") + ", cfgStatus " +
                     Read(vmPath + "cfgStatus/"));
      }
      try {
         host.reset(new cui::Host(nullptr, app, core.root));
         vm = new cui::VM(app, vmPath, &dlgs, host.get());
      } catch (const cui::Error &e) {
         return Fail(std::string("the models were not made: ") + e.what());
      }
      vm->destroyedSignal.connect([this]() { vm = nullptr; });
      if (vm->GetCfgPath() != cfg || vm->GetName() != "End to end") {
         return Fail("another VM: " + vm->GetCfgPath() + " " + vm->GetName());
      }
      if (vm->GetExecState() != cui::VM::POWERED_OFF || vm->IsRunning()) {
         return Fail("not powered off to start with");
      }
      return true;
   }

   /* Runs op and waits for its end and for the state it leads to. */
   bool Await(const char *what, const std::function<void(const cui::ErrorSlot &,
                                                        const sigc::slot<void> &)> &op,
              int execState)
   {
      cuitest::OpLog heard;
      op(heard.Slot(), heard.Done());
      if (!peers::PumpMainUntil([&] { return vm == nullptr || heard.Over(); }, kE2EWaitMs)) {
         return Fail(std::string(what) + ": no answer from the host");
      }
      if (vm == nullptr) {
         return Fail(std::string(what) + ": the VM went away");
      }
      if (heard.calls != 0) {
         return Fail(std::string(what) + " failed: " + heard.text);
      }
      if (!peers::PumpMainUntil([&] { return vm == nullptr || vm->GetExecState() == execState; },
                                kE2EWaitMs)) {
         return Fail(std::string(what) + ": execution state " +
                     Read(vmPath + "ryx/execState/val/") + " (read as " +
                     std::to_string(vm->GetExecState()) + "), name " +
                     Read(vmPath + "ryx/cfgState/val/name/") + ", version " +
                     Read(vmPath + "ryx/cfgVersion/"));
      }
      return vm != nullptr || Fail(std::string(what) + ": the VM went away");
   }

   bool PowerOn()
   {
      vm->runningChangedSignal.connect([this]() { runningChanges++; });
      if (!Await("power on",
                 [this](const cui::ErrorSlot &e, const sigc::slot<void> &d) {
                    vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, e, d);
                 },
                 cui::VM::POWERED_ON)) {
         return false;
      }
      if (!peers::PumpMainUntil([&] { return vm->IsRunning(); }, kE2EWaitMs) ||
          vm->GetPowerOnState() != cui::VM::BUTTON_CURRENT ||
          vm->GetPowerOffState() != cui::VM::BUTTON_AVAILABLE || !vm->CanReset() ||
          runningChanges != 1) {
         return Fail("powered on, but the buttons show " + std::to_string(vm->GetPowerOnState()) +
                     "," + std::to_string(vm->GetPowerOffState()) + " running " +
                     std::to_string(vm->IsRunning()) + " after " + std::to_string(runningChanges) +
                     " changes");
      }
      if (!Logged(vmPath + " to powerOn with option hard")) {
         return Fail("the host did not start a hard power-on");
      }
      if (StubPids().empty()) {
         return Fail("no VM process was started");
      }
      return true;
   }

   bool PowerOff()
   {
      pid_t pid = StubPids().back();
      if (!Await("power off",
                 [this](const cui::ErrorSlot &e, const sigc::slot<void> &d) {
                    vm->PowerOff(cui::VM::MODE_SOFT, false, e, d);
                 },
                 cui::VM::POWERED_OFF)) {
         return false;
      }
      if (!peers::PumpMainUntil([&] { return vm == nullptr || !vm->IsRunning(); }, kE2EWaitMs) ||
          vm == nullptr || vm->GetPowerOffState() != cui::VM::BUTTON_CURRENT || vm->CanReset() ||
          runningChanges != 2) {
         return Fail("powered off, but the buttons do not show it");
      }
      if (!Logged(vmPath + " to powerOff with option soft")) {
         return Fail("the host did not start a soft power-off");
      }
      if (dlgs.Count() != 0) {
         return Fail("a dialog was shown: " + dlgs.TextOf(0));
      }
      /* Its peer gone, the VM process ends. */
      if (!peers::PumpMainUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid ||
                                             (kill(pid, 0) != 0 && errno == ESRCH); },
                                kE2EWaitMs)) {
         return Fail("the VM process still runs");
      }
      return true;
   }

   std::vector<std::string> StubRecord()
   {
      std::vector<std::string> lines;
      std::ifstream f(tmp / "bin/qarsen-ryx.record");
      for (std::string l; std::getline(f, l);) {
         lines.push_back(l);
      }
      return lines;
   }

   std::vector<pid_t> StubPids()
   {
      std::vector<pid_t> pids;
      for (const std::string &l : StubRecord()) {
         if (l.compare(0, 4, "pid ") == 0) {
            pids.push_back(atoi(l.c_str() + 4));
         }
      }
      return pids;
   }

   peers::TempDir tmp;
   std::string cfg, vmPath;
   cuitest::LocalConsoleCore core;
   VMClient *client = nullptr;
   tarn::CtxRef app;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::Host> host;
   cui::VM *vm = nullptr;
   int runningChanges = 0;
};

TEST(VMEndToEnd, PowerOnAndOffThroughTheHostServicesAndAVMProcess)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         bool ok;
         {
            E2EConsole console;
            ok = console.Run();
         }
         fprintf(stderr, ok ? "powered on and off\n" : "end-to-end failed\n");
         exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "powered on and off");
}

}  // namespace
