/*
 * A managed VM with a real disk for the snapshot commands: the snapshot
 * library's test VM (a version-8 configuration over a sparse disk) in a
 * fresh directory, a host-services instance, the VM record with the
 * snapshot operations and "reloadCfgState" registered in its registry, and
 * its configuration loaded.  The test plays the VM process: it answers
 * the commands written into "ryx/snapshot/cmd/##" and the power commands
 * in the VM's "cmd/##" through the client context.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSSNAPFIXTURE_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSSNAPFIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "snapshot/tests/snapshotFixture.h"
#include "tarn/tarnDb.h"
#include "vmhsTestUtil.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace vmhstest {

/* The instance fixture used as a member. */
struct HostSide : VmhsFixture {
   void TestBody() override {}
};

class SnapVMTest : public SnapshotVMTest {
protected:
   HostSide host;
   VMHSManagedVM *vm = nullptr;
   std::string vmPath;

   void SetUp() override
   {
      SnapshotVMTest::SetUp();
      host.SetUp();
      ASSERT_FALSE(HasFatalFailure());
      MakeVM({ SparseDisk() });
      ASSERT_EQ(VMHSVM_Alloc(host.vmhs, cfg_.c_str(), 0, &vm), TARN_S_OK);
      vmPath = vm->vmPath;
      ASSERT_EQ(VMHSCmd_SetCurrentPath(vm->cmds, (vmPath + "cmd/##/op").c_str()), TARN_S_OK);
      for (const char *op : { "createSnapshot", "beginCreateSnapshot", "cancelCreateSnapshot",
                              "revertToSnapshot", "removeSnapshot", "snapshotSetInfo",
                              "snapshotConsolidate", "snapshotFork" }) {
         ASSERT_EQ(VMHSCmd_RegisterDataCb(vm->cmds, op, VMHSVMCbSnapshot, FALSE, vm), TARN_S_OK);
      }
      ASSERT_EQ(VMHSCmd_RegisterDataCb(vm->cmds, "reloadCfgState", VMHSVMCbReloadCfgState, FALSE,
                                       vm), TARN_S_OK);
      ASSERT_EQ(VMHSSnapshot_RegisterCallbacks(vm), TARN_S_OK);
      ASSERT_EQ(VMHSVMLoadConfig(vm, NULL, NULL), TARN_S_OK);
   }

   void TearDown() override
   {
      host.Pump();
      VMHSVM_Free(vm);
      host.TearDown();
      SnapshotVMTest::TearDown();
   }

   std::string Get(const std::string &path) { return host.Get(path); }
   std::string V(const std::string &rel) { return host.Get(vmPath + rel); }

   /* Posts op into the VM's command array; returns the entry path. */
   std::string Post(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &inputs = {})
   {
      return host.PostCmd(vmPath + "cmd/", op, inputs);
   }
   /* Runs the loop until the entry has ended; its status. */
   std::string Wait(const std::string &entry)
   {
      EXPECT_TRUE(host.WaitStatus(entry)) << entry;
      return Get(entry + "status");
   }
   std::string ErrMsg(const std::string &entry) { return Get(entry + "status/error/errMsg"); }
   std::string ErrCode(const std::string &entry) { return Get(entry + "status/error/errCode"); }

   /* Elements of an array below the VM by its placeholder (absolute, ending "/"). */
   std::vector<std::string> Elements(const std::string &rel)
   {
      std::vector<std::string> out;
      EXPECT_GE(VMHSArrayElements(host.client, vmPath + rel, &out), 0) << rel;
      return out;
   }

   /* Waits for an entry of a command array below the VM whose op is op. */
   std::string WaitOp(const std::string &array, const std::string &op)
   {
      std::string found;
      EXPECT_TRUE(host.RunUntil([&] {
         for (const std::string &e : Elements(array)) {
            if (Get(e + "op") == op) {
               found = e;
            }
         }
         return !found.empty();
      })) << array << " " << op;
      return found;
   }

   /* Writes values (absolute paths) in one transaction, as the VM process does. */
   void Answer(const std::vector<std::pair<std::string, std::string>> &values)
   {
      ASSERT_EQ(Tarn_BeginTransaction(host.client), TARN_S_OK);
      for (const auto &v : values) {
         EXPECT_EQ(Tarn_Set(host.client, v.first.c_str(), v.second.c_str()), TARN_S_OK)
            << v.first;
      }
      ASSERT_EQ(Tarn_EndTransaction(host.client, TRUE), TARN_S_OK);
   }

   /* Makes the VM look running: its process tree mounted and powered on. */
   void SetRunning()
   {
      vm->state = VMHSVM_MOUNTED;
      Answer({ { vmPath + "ryx/execState/val", "poweredOn" } });
   }
   /* The VM process has gone: what the unmount does before it tells the snapshots. */
   void StopVM()
   {
      vm->state = VMHSVM_IDLE;
      ASSERT_EQ(VMHSVMLoadConfig(vm, NULL, NULL), TARN_S_OK);
      VMHSSnapshotOnVMStopped(vm);
   }
};

}  // namespace vmhstest

#endif
