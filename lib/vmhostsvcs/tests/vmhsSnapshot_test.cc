// Snapshot commands of a managed VM: offline through the snapshot library,
// forwarded to a running VM process (played by the test), one at a time,
// and their error texts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "vmhsSnapFixture.h"

using vmhstest::SnapVMTest;

namespace {

const char kInProgress[] = "An operation is already in progress.";

class SnapCmdTest : public SnapVMTest {
protected:
   /* Posts a revert to a snapshot taken while the VM ran. */
   std::string RevertToRunning(bool suppressPowerOn)
   {
      std::string uid = std::to_string(TakeRunning("run"));
      EXPECT_EQ(VMHSVMLoadConfig(vm, NULL, NULL), TARN_S_OK);
      return Post("revertToSnapshot", { { "in/snapshotUID", uid },
                                        { "in/suppressPowerOn", suppressPowerOn ? "1" : "0" } });
   }
   /* createSnapshot offline; the new UID. */
   std::string Create(const std::string &name)
   {
      std::string e = Post("createSnapshot", { { "in/displayName", name } });
      EXPECT_EQ(Wait(e), "done") << ErrMsg(e);
      return Get(e + "op/createSnapshot/out/snapshotUID");
   }
   /* The published element of a UID ("" when none). */
   std::string Element(const std::string &uid)
   {
      for (const std::string &e : Elements("snapshot/tree/#")) {
         if (Get(e + "snapshotUID") == uid) {
            return e;
         }
      }
      return "";
   }
   std::string Ref(const std::string &uid, const std::string &field)
   {
      return Get(Element(uid) + field);
   }
};


TEST_F(SnapCmdTest, OfflineCommandsKeepThePublishedTree)
{
   EXPECT_EQ(V("snapshot/top"), "");
   EXPECT_EQ(V("snapshot/current"), "");
   std::string gen = V("ryx/cfgState/val/generationNo");

   std::string a = Create("A");
   EXPECT_EQ(a, "1");
   EXPECT_EQ(V("ryx/cfgState/val/generationNo"), std::to_string(std::stoi(gen) + 1));
   std::string b = Create("B");
   ASSERT_EQ(Elements("snapshot/tree/#").size(), 2u);
   EXPECT_EQ(V("snapshot/top"), Element(a));
   EXPECT_EQ(V("snapshot/current"), Element(b));
   EXPECT_EQ(Ref(b, "parent"), Element(a));
   EXPECT_EQ(Ref(a, "firstChild"), Element(b));
   EXPECT_EQ(Ref(a, "type"), "poweredOff");

   // Back to A, then C: A has two children, linked as siblings.
   std::string e = Post("revertToSnapshot", { { "in/snapshotUID", a } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "op/revertToSnapshot/out/snapshotType"), "poweredOff");
   EXPECT_EQ(V("snapshot/current"), Element(a));
   std::string c = Create("C");
   std::string first = Ref(a, "firstChild");
   std::string second = Get(first + "sibling");
   EXPECT_TRUE((first == Element(b) && second == Element(c)) ||
               (first == Element(c) && second == Element(b)));

   e = Post("snapshotSetInfo", { { "in/snapshotUID", b }, { "in/displayName", "B2" },
                                 { "in/description", "renamed" } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Ref(b, "displayName"), "B2");
   EXPECT_EQ(Ref(b, "description"), "renamed");

   e = host.PostCmd(vmPath + "cmd/", "removeSnapshot", { { "in/list/#1/snapshotUID", b } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Element(b), "");
   EXPECT_EQ(Elements("snapshot/tree/#").size(), 2u);

   e = Post("removeSnapshot");
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-6");

   // A library failure carries the handler's prefix and the library's text.
   e = Post("snapshotSetInfo", { { "in/snapshotUID", "77" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-44");
   EXPECT_EQ(ErrMsg(e).rfind("Error setting snapshot information: ", 0), 0u) << ErrMsg(e);
   EXPECT_EQ(ErrMsg(e).back(), '.');
}


/* The menu's revert names no snapshot: the one the VM runs from is meant. */
TEST_F(SnapCmdTest, RevertWithoutAUidGoesToTheCurrentSnapshot)
{
   std::string e = Post("revertToSnapshot");
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrMsg(e).rfind("Error restoring snapshot: ", 0), 0u) << ErrMsg(e);

   Create("A");
   std::string b = Create("B");
   std::string delta = Current("scsi0:0");
   std::string parent = ParentHint(Path(delta));
   WriteSector(Path(delta), 2, 0x5C);
   e = Post("revertToSnapshot");
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "op/revertToSnapshot/out/snapshotType"), "poweredOff");
   EXPECT_EQ(V("snapshot/current"), Element(b));
   std::string now = Current("scsi0:0");
   EXPECT_NE(now, delta);
   EXPECT_FALSE(Exists(Path(delta)));
   EXPECT_EQ(ParentHint(Path(now)), parent);
   EXPECT_NE(ReadSector(Path(now), 2), 0x5C);
}


/* A revert that cannot succeed ends before the VM's power is touched: the guest runs on. */
TEST_F(SnapCmdTest, RunningVMsRevertToAMissingSnapshotLeavesItRunning)
{
   std::string a = Create("A");
   auto refused = [&](const std::vector<std::pair<std::string, std::string>> &in) {
      SetRunning();
      Answer({ { vmPath + "ryx/snapshot/powerOffActionEnabled", "1" } });
      std::string e = Post("revertToSnapshot", in);
      ASSERT_EQ(Wait(e), "error");
      EXPECT_EQ(ErrMsg(e).rfind("Error restoring snapshot: ", 0), 0u) << ErrMsg(e);
      host.Pump();
      for (const std::string &c : Elements("cmd/##")) {
         EXPECT_NE(Get(c + "op"), "powerOff") << c;
      }
      EXPECT_EQ(V("ryx/snapshot/powerOffActionEnabled"), "1");
      EXPECT_EQ(V("ryx/execState/val"), "poweredOn");
      EXPECT_EQ(vm->pendingSnapCmd, nullptr);
   };
   {
      SCOPED_TRACE("unknown uid");
      refused({ { "in/snapshotUID", "77" } });
   }
   {
      SCOPED_TRACE("state file gone");
      ASSERT_EQ(rename(Path("vm-Snapshot1.rysn").c_str(), Path("gone.rysn").c_str()), 0);
      refused({ { "in/snapshotUID", a } });
      refused({});
      ASSERT_EQ(rename(Path("gone.rysn").c_str(), Path("vm-Snapshot1.rysn").c_str()), 0);
   }
   {
      SCOPED_TRACE("no current snapshot");
      ASSERT_EQ(Wait(host.PostCmd(vmPath + "cmd/", "removeSnapshot",
                                  { { "in/list/#1/snapshotUID", a } })), "done");
      refused({});
   }
}


TEST_F(SnapCmdTest, RevertToRunningSnapshotWithPowerOnSuppressed)
{
   std::string e = RevertToRunning(true);
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "op/revertToSnapshot/out/snapshotType"), "poweredOn");
   EXPECT_EQ(Elements("cmd/##").size(), 1u);   // no power-on written
}


TEST_F(SnapCmdTest, RevertToRunningSnapshotEndsWhenPoweredOn)
{
   std::string e = RevertToRunning(false);
   std::string on = WaitOp("cmd/##", "powerOn");
   host.Pump();
   EXPECT_EQ(Get(e + "status"), "") << ErrMsg(e);   // open until the VM is on
   Answer({ { on + "status", "done" } });
   ASSERT_EQ(Wait(e), "done");
   EXPECT_EQ(Get(e + "op/revertToSnapshot/out/snapshotType"), "poweredOn");
   host.Pump();
   EXPECT_EQ(Get(on + "op"), "");
}


TEST_F(SnapCmdTest, RevertToRunningSnapshotWhosePowerOnStops)
{
   std::string e = RevertToRunning(false);
   WaitOp("cmd/##", "powerOn");
   StopVM();
   ASSERT_EQ(Wait(e), "error") << ErrMsg(e);
   EXPECT_EQ(ErrMsg(e), "The virtual machine was unable to power on after restoring the "
                        "snapshot.  The virtual machine will be left in a suspended state "
                        "ready to resume from the snapshot.");
   EXPECT_EQ(vm->pendingSnapCmd, nullptr);
}


TEST_F(SnapCmdTest, OneCommandAtATimeAndTheSlotIsAlwaysReleased)
{
   // Another operation's busy marker refuses a snapshot command.
   std::string other = vmPath + "cmd/##99/op/snapshotClone/";
   ASSERT_EQ(VMHSSetBusy(host.client, vmPath.c_str(), other.c_str(), TRUE), TARN_S_OK);
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_OK);
   std::string e = Post("createSnapshot");
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-44");
   EXPECT_EQ(ErrMsg(e), kInProgress);
   ASSERT_EQ(VMHSSetBusy(host.client, vmPath.c_str(), other.c_str(), FALSE), TARN_S_OK);
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_FALSE);

   // An open forwarded command holds the slot; a second one is refused.
   SetRunning();
   std::string take = Post("createSnapshot", { { "in/displayName", "t" } });
   std::string fwd = WaitOp("ryx/snapshot/cmd/##", "take");
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_OK);
   e = Post("snapshotSetInfo", { { "in/snapshotUID", "1" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrMsg(e), kInProgress);
   Answer({ { fwd + "status", "error" }, { fwd + "status/error/errCode", "-44" },
            { fwd + "status/error/errMsg", "disk full" } });
   ASSERT_EQ(Wait(take), "error");
   EXPECT_EQ(ErrCode(take), "-44");
   EXPECT_EQ(ErrMsg(take), "disk full");
   host.Pump();
   EXPECT_TRUE(Elements("ryx/snapshot/cmd/##").empty());

   // Released after an error, after a name without a handler, and after the VM stopped.
   ASSERT_EQ(VMHSCmd_RegisterDataCb(vm->cmds, "suspend", VMHSVMCbSnapshot, FALSE, vm),
             TARN_S_OK);
   e = Post("suspend");
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-3");
   take = Post("createSnapshot");
   WaitOp("ryx/snapshot/cmd/##", "take");
   StopVM();
   ASSERT_EQ(Wait(take), "error");
   EXPECT_EQ(ErrMsg(take), "Error taking snapshot: The virtual machine powered off before the "
                           "snapshot could be taken.");
   EXPECT_EQ(vm->pendingSnapCmd, nullptr);
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_FALSE);
   e = Post("createSnapshot");
   EXPECT_EQ(Wait(e), "done") << ErrMsg(e);

   // Refused before the slot: snapshots disabled, and VMs that keep undo points.
   Answer({ { vmPath + "ryx/cfgState/val/undopoint/disabled", "1" } });
   e = Post("createSnapshot");
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-43");
   EXPECT_EQ(ErrMsg(e), "Snapshots are currently disabled.");
   Answer({ { vmPath + "ryx/cfgState/val/undopoint/disabled", "0" },
            { vmPath + "ryx/cfgVersion", "7" } });
   e = Post("createSnapshot");
   // An undo-point request instead, which this bare entry does not serve.
   ASSERT_TRUE(host.RunUntil([&] { return !host.Get(vmPath + "ryx/chkptState/new").empty(); }));
   EXPECT_EQ(host.Get(e + "status"), "");
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_FALSE);
}


TEST_F(SnapCmdTest, RunningVMForwardsToTheVMProcess)
{
   std::string off = Create("off");
   SetRunning();
   // take: inputs forwarded, the VM process's UID copied back.
   std::string e = Post("createSnapshot", { { "in/displayName", "live" },
                                            { "in/description", "d" },
                                            { "in/saveDeviceState", "1" } });
   std::string fwd = WaitOp("ryx/snapshot/cmd/##", "take");
   EXPECT_EQ(Get(fwd + "op"), "take");
   EXPECT_EQ(Get(fwd + "op/take/in/displayName"), "live");
   EXPECT_EQ(Get(fwd + "op/take/in/saveDeviceState"), "1");
   host.Pump();
   EXPECT_EQ(Get(e + "status"), "");
   Answer({ { fwd + "op/take/out/snapshotUID", "42" }, { fwd + "status", "done" } });
   ASSERT_EQ(Wait(e), "done");
   EXPECT_EQ(Get(e + "op/createSnapshot/out/snapshotUID"), "42");

   // consolidate: progress copied, the client's cancel forwarded, the error forwarded.
   host.Pump();
   e = Post("snapshotConsolidate");
   fwd = WaitOp("ryx/snapshot/cmd/##", "consolidate");
   EXPECT_EQ(Get(fwd + "op"), "consolidate");
   EXPECT_EQ(Get(e + "allowCancel"), "1");
   Answer({ { e + "cancel", "1" } });
   Answer({ { fwd + "status", "inProgress" }, { fwd + "status/inProgress/percentDone", "40" } });
   ASSERT_TRUE(host.RunUntil([&] {
      return Get(e + "status/inProgress/percentDone") == "40" || Get(e + "status") == "error";
   })) << ErrMsg(e);
   EXPECT_EQ(Get(fwd + "cancel"), "1");
   Answer({ { fwd + "status", "error" }, { fwd + "status/error/errCode", "-48" },
            { fwd + "status/error/errMsg", "Operation cancelled" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-48");

   // Already stunned: nothing to forward.
   host.Pump();
   Answer({ { vmPath + "ryx/snapshot/stunned", "1" } });
   e = Post("beginCreateSnapshot");
   ASSERT_EQ(Wait(e), "done");
   e = Post("cancelCreateSnapshot");
   fwd = WaitOp("ryx/snapshot/cmd/##", "unstun");
   EXPECT_EQ(Get(fwd + "op"), "unstun");
   Answer({ { fwd + "status", "done" } });
   ASSERT_EQ(Wait(e), "done");

   // A running revert: hard power-off, offline revert once the VM has stopped.
   host.Pump();
   e = Post("revertToSnapshot", { { "in/snapshotUID", off } });
   std::string powerOff = WaitOp("cmd/##", "powerOff");
   EXPECT_EQ(Get(powerOff + "op/powerOff/in/softOption"), "hard");
   EXPECT_EQ(V("ryx/snapshot/powerOffActionEnabled"), "0");
   Answer({ { powerOff + "status", "done" } });
   host.Pump();
   EXPECT_EQ(Get(e + "status"), "");
   StopVM();
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "op/revertToSnapshot/out/snapshotType"), "poweredOff");
   EXPECT_EQ(Get(powerOff + "op"), "");

   // Fork needs a running VM; its clones are forwarded in key order.
   std::vector<std::pair<std::string, std::string>> clones = {
      { "in/disconnectRemovable", "1" },
      { "in/clones/#1/cfgFile", "/x/a.ryx" }, { "in/clones/#1/displayName", "a" },
      { "in/clones/#2/cfgFile", "/x/b.ryx" }, { "in/clones/#2/displayName", "b" } };
   e = host.PostCmd(vmPath + "cmd/", "snapshotFork", clones);
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrMsg(e), "You can only fork running virtual machines");
   SetRunning();
   e = host.PostCmd(vmPath + "cmd/", "snapshotFork", clones);
   fwd = WaitOp("ryx/snapshot/cmd/##", "fork");
   EXPECT_EQ(Get(fwd + "op/fork/in/disconnectRemovable"), "1");
   std::string names;
   for (const std::string &c : Elements(fwd.substr(vmPath.size()) + "op/fork/in/clones/#")) {
      names += Get(c + "displayName") + "=" + Get(c + "cfgFile") + " ";
   }
   EXPECT_EQ(names, "a=/x/a.ryx b=/x/b.ryx ");
   Answer({ { fwd + "op/fork/out/snapshotUID", "7" }, { fwd + "status", "done" } });
   ASSERT_EQ(Wait(e), "done");
   EXPECT_EQ(Get(e + "op/snapshotFork/out/snapshotUID"), "7");
}


TEST(SnapshotText, FormatSizeSteps)
{
   static const struct {
      uint64_t bytes;
      const char *text;
   } kCases[] = {
      { 0, "0 B" }, { 1023, "1023 B" }, { 1024, "1 KB" }, { 1048575, "1024 KB" },
      { 1048576, "1.00 MB" }, { 10ull << 20, "10.0 MB" }, { 100ull << 20, "100 MB" },
      { 1ull << 30, "1.00 GB" }, { 64ull << 30, "64.0 GB" }, { 150ull << 30, "150 GB" },
   };
   for (const auto &c : kCases) {
      char *t = VMHSSnapshotFormatSize(c.bytes);
      EXPECT_STREQ(t, c.text) << c.bytes;
      free(t);
   }
}


TEST(SnapshotText, ErrorMsgFoldsLibraryResults)
{
   const char *prefix = "@&!*@*@(msg.snapshot.error.take)Error taking snapshot: ";
   char *msg = NULL;
   EXPECT_EQ(VMHSSnapshotErrorMsgId(SnapshotMakeError(SSTERR_SUCCESS, 0), 0, &msg, prefix), 0);
   EXPECT_EQ(msg, nullptr);
   EXPECT_EQ(VMHSSnapshotErrorMsgId(SnapshotMakeError(SSTERR_FILEIO, 1), 0, &msg, prefix),
             TARN_E_CANCELLED);
   EXPECT_EQ(VMHSSnapshotErrorMsgId(SnapshotMakeError(SSTERR_NOTFOUND, 0), -6, &msg, prefix),
             -6);
   // 1,048,576 units of 64 KiB: 64 GiB.
   SnapshotError full = SnapshotMakeError(SSTERR_DISKLIB, (1048576u << 8) | 13);
   EXPECT_EQ(VMHSSnapshotErrorMsgId(full, 0, &msg, prefix), TARN_E_MESSAGE);
   EXPECT_STREQ(msg, "Error taking snapshot: There is not enough space on the file system for "
                     "the selected operation, free 64.0 GB on the file system and try again.");
   // Texts of the disk and file libraries keep the prefix too.
   for (SnapshotError other :
        { SnapshotMakeError(SSTERR_DISKLIB, 13), SnapshotMakeError(SSTERR_FILEIO, 2) }) {
      EXPECT_EQ(VMHSSnapshotErrorMsgId(other, 0, &msg, prefix), TARN_E_MESSAGE);
      EXPECT_EQ(std::string(msg).rfind("Error taking snapshot: ", 0), 0u) << msg;
   }
   // A text already there stays.
   std::string before = msg;
   EXPECT_EQ(VMHSSnapshotErrorMsgId(SnapshotMakeError(SSTERR_NOTFOUND, 0), TARN_E_MESSAGE, &msg,
                                    prefix), TARN_E_MESSAGE);
   EXPECT_EQ(std::string(msg), before);
   EXPECT_EQ(VMHSSnapshotErrorMsgId(SnapshotMakeError(SSTERR_NOTFOUND, 0), 0, &msg, prefix),
             TARN_E_MESSAGE);
   std::string lib = Snapshot_Err2StringEnglish(SnapshotMakeError(SSTERR_NOTFOUND, 0));
   EXPECT_EQ(std::string(msg), "Error taking snapshot: " + lib + ".");
   free(msg);
}

}  // namespace
