/*
 * A managed VM whose process is the stand-in (tests/peers/ryxStub)
 * installed as qarsen-ryx in a fresh directory that QARSEN_RYX_FULLPATH
 * names, with a temporary HOME.  The entry is made and put in the
 * instance's table the way the manage operation does; the test moves it
 * through launches and requests.  Every stand-in started is killed (when
 * still running) and reaped in TearDown.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSRYXFIXTURE_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSRYXFIXTURE_H

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "vmhsTestUtil.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace vmhstest {

struct RyxVMTest : VmhsFixture {
   peers::TempDir tmp;
   std::string savedHome, savedRyx;
   bool hadRyx = false;
   VMHSManagedVM *vm = nullptr;
   std::string vmPath, cfg;

   virtual uint32_t ManageFlags() const { return 0; }
   /*
    * TRUE: the entry comes from VMHS_ManageVM with every per-VM callback
    * and command, and the instance frees it; FALSE: a bare entry.
    */
   virtual bool Managed() const { return false; }
   virtual std::string CfgText() const
   {
      return "config.version = \"8\"\ndisplayName = \"a\"\ndebug = \"FALSE\"\n";
   }

   void SetUp() override
   {
      savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
      hadRyx = getenv("QARSEN_RYX_FULLPATH") != nullptr;
      savedRyx = hadRyx ? getenv("QARSEN_RYX_FULLPATH") : "";
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "bin").c_str(), 0700), 0);
      ASSERT_EQ(symlink(VMHS_RYXSTUB_PATH, (tmp / "bin/qarsen-ryx").c_str()), 0);
      setenv("HOME", (tmp / "home").c_str(), 1);
      setenv("QARSEN_RYX_FULLPATH", (tmp / "bin/qarsen-ryx").c_str(), 1);
      cfg = tmp / "a.ryx";
      std::ofstream(cfg) << CfgText();
      VmhsFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      if (Managed()) {
         char buf[TARN_PATH_SIZE];
         ASSERT_EQ(VMHS_ManageVM(vmhs, cfg.c_str(), ManageFlags(), 0, buf), TARN_S_OK);
         vmPath = buf;
         vm = VMHSFindVM(vmhs, vmPath.c_str());
         ASSERT_NE(vm, nullptr);
         return;
      }
      ASSERT_EQ(VMHSVM_Alloc(vmhs, cfg.c_str(), ManageFlags(), &vm), TARN_S_OK);
      vmPath = vm->vmPath;
      {
         std::lock_guard<std::recursive_mutex> g(vmhs->vmLock);
         vmhs->vms[vmPath] = vm;
      }
      ASSERT_EQ(VMHSVMLoadConfig(vm, NULL, NULL), TARN_S_OK);
   }

   void TearDown() override
   {
      if (vm != nullptr && !Managed()) {
         if (vm->connPath != nullptr) {
            Tarn_RemoveConnection(db, vm->connPath);
         }
         {
            std::lock_guard<std::recursive_mutex> g(vmhs->vmLock);
            vmhs->vms.erase(vmPath);
         }
         VMHSVM_Free(vm);
         vm = nullptr;
      }
      for (pid_t pid : RecordedPids()) {
         Reap(pid);
      }
      VmhsFixture::TearDown();
      setenv("HOME", savedHome.c_str(), 1);
      if (hadRyx) {
         setenv("QARSEN_RYX_FULLPATH", savedRyx.c_str(), 1);
      } else {
         unsetenv("QARSEN_RYX_FULLPATH");
      }
   }

   /* Kills a stand-in still running and reaps it, unless the launch reaped it already. */
   static void Reap(pid_t pid)
   {
      if (pid <= 0) {
         return;
      }
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == 0) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
   }

   /* True when the stand-in ended by itself within ms (it is reaped then). */
   static bool EndsWithin(pid_t pid, int ms)
   {
      if (pid <= 0) {
         return false;
      }
      for (int64_t end = peers::NowMs() + ms; peers::NowMs() < end; usleep(10000)) {
         pid_t r = waitpid(pid, nullptr, WNOHANG);
         if (r == pid || (r < 0 && errno == ECHILD)) {
            return true;
         }
      }
      return false;
   }

   void SetMode(const std::string &mode) { std::ofstream(tmp / "bin/qarsen-ryx.mode") << mode; }

   /* The pids of every stand-in started here, in order (each appends its record). */
   std::vector<pid_t> RecordedPids()
   {
      std::ifstream f(tmp / "bin/qarsen-ryx.record");
      std::string line;
      std::vector<pid_t> pids;
      while (std::getline(f, line)) {
         if (line.compare(0, 4, "pid ") == 0) {
            pids.push_back(atoi(line.c_str() + 4));
         }
      }
      return pids;
   }
   pid_t LastPid()
   {
      std::vector<pid_t> pids = RecordedPids();
      return pids.empty() ? -1 : pids.back();
   }

   /* Kills the last stand-in started (the test's VM process dies); false when none. */
   bool KillLast()
   {
      pid_t pid = LastPid();
      return pid > 0 && kill(pid, SIGKILL) == 0;
   }

   /* The default launcher on the entry. */
   TarnRet Launch() { return VMHSLaunchVM(vmhs, vmPath.c_str(), cfg.c_str(), 0); }

   std::string V(const std::string &rel) { return Get(vmPath + rel); }
   bool IsSet(const std::string &abs) { return Tarn_IsSet(client, abs.c_str()) == TARN_S_OK; }

   /* A new element of an array placeholder (absolute), ending "/". */
   std::string NewElement(const std::string &placeholder)
   {
      std::string e;
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      EXPECT_GE(VMHSNewElement(client, placeholder, &e), 0) << placeholder;
      return e;
   }

   /* Writes values (absolute paths) in one transaction. */
   void Write(const std::vector<std::pair<std::string, std::string>> &values)
   {
      ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      for (const auto &v : values) {
         EXPECT_EQ(Tarn_Set(client, v.first.c_str(), v.second.c_str()), TARN_S_OK) << v.first;
      }
      ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   }

   /*
    * What the power command and the "new" handler do before the launch: a
    * power-on request (with the command entry in param/cmdPath when
    * given) kept by the entry, which moves to launching.
    */
   std::string RequestPowerOn(const std::string &cmdEntry = "")
   {
      std::string req = NewElement(vmPath + "ryx/execState/req/#");
      std::vector<std::pair<std::string, std::string>> values = { { req + "val", "poweredOn" } };
      if (!cmdEntry.empty()) {
         values.push_back({ req + "param/cmdPath", cmdEntry });
      }
      values.push_back({ vmPath + "ryx/execState/new", req });
      Write(values);
      vm->pendingReq = strdup(req.c_str());
      vm->softOption = strdup("soft");
      VMHSVMSuppressCallbacks(vm, TRUE);
      vm->state = VMHSVM_LAUNCHING;
      return req;
   }

   /* A request written into the mounted tree, as a client does. */
   std::string Request(const std::string &val)
   {
      std::string req = NewElement(vmPath + "ryx/execState/req/#");
      Write({ { req + "val", val }, { vmPath + "ryx/execState/new", req } });
      return req;
   }

   bool WaitState(int state, int ms = 10000)
   {
      return RunUntil([&] { return vm->state == state; }, ms);
   }

   bool WaitReqEnd(const std::string &req, int ms = 10000)
   {
      return RunUntil([&] {
         std::string s = Get(req + "status");
         return s == "done" || s == "error";
      }, ms);
   }
};

}  // namespace vmhstest

#endif
