// The published snapshot tree's MRU list and the per-VM snapshot utility
// commands, against the real snapshot library.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "vmhsSnapFixture.h"

using vmhstest::SnapVMTest;

namespace {

class SnapUtilTest : public SnapVMTest {
protected:
   std::string Items()
   {
      std::string out;
      for (const std::string &e : Elements("snapshot/mru/item/#")) {
         out += Get(e + "index") + ":" + Get(e + "snapshotUID") + " ";
      }
      return out;
   }
   /* Base64 text decoded by python3. */
   static std::string Decode(const std::string &b64)
   {
      std::string cmd = "python3 -c 'import base64,sys; "
                        "sys.stdout.buffer.write(base64.b64decode(sys.argv[1]))' '" + b64 + "'";
      std::string out;
      FILE *p = popen(cmd.c_str(), "r");
      char buf[256];
      size_t n;
      while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
         out.append(buf, n);
      }
      if (p != nullptr) {
         pclose(p);
      }
      return out;
   }
};


TEST_F(SnapUtilTest, MRUListIsBoundedAndIndexed)
{
   EXPECT_EQ(V("snapshot/top"), "");
   EXPECT_EQ(V("snapshot/current"), "");
   EXPECT_NE(V("snapshot/mru/maxItems"), "");

   // A zero UID ends the list.
   const uint32_t uids[] = { 5, 7, 0, 9 };
   ASSERT_EQ(VMHSSnapshotPublishMRU(host.client, vmPath.c_str(), 4, uids), TARN_S_OK);
   EXPECT_EQ(V("snapshot/mru/maxItems"), "4");
   EXPECT_EQ(Items(), "0:5 1:7 ");

   // Indexes outside the capacity are ignored.
   for (const char *name : { "a", "b", "c" }) {
      std::string t = Post("createSnapshot", { { "in/displayName", name } });
      ASSERT_EQ(Wait(t), "done") << ErrMsg(t);
   }
   std::string e = host.PostCmd(vmPath + "cmd/", "snapshotSetMRU",
                                { { "in/maxItems", "3" },
                                  { "in/item/#1/index", "1" }, { "in/item/#1/snapshotUID", "1" },
                                  { "in/item/#2/index", "0" }, { "in/item/#2/snapshotUID", "2" },
                                  { "in/item/#3/index", "-1" }, { "in/item/#3/snapshotUID", "3" },
                                  { "in/item/#4/index", "3" }, { "in/item/#4/snapshotUID", "3" } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(V("snapshot/mru/maxItems"), "3");
   EXPECT_EQ(Items(), "0:2 1:1 ");

   // A capacity the host will not allocate.
   e = host.PostCmd(vmPath + "cmd/", "snapshotSetMRU", { { "in/maxItems", "100000000" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-6");
   EXPECT_EQ(Items(), "0:2 1:1 ");
}


TEST_F(SnapUtilTest, ScreenshotsComeAsTheLibrarysBytes)
{
   uint32_t uid = TakeRunning("run");
   Suspend("suspended-screen");
   ASSERT_EQ(VMHSVMLoadConfig(vm, NULL, NULL), TARN_S_OK);
   EXPECT_EQ(V("ryx/execState/val"), "suspended");

   struct {
      std::string type;
      uint32_t uid;
   } cases[] = { { "suspend", 0 }, { "snapshot", uid } };
   for (const auto &c : cases) {
      void *data = NULL;
      uint64_t size = 0;
      SnapshotError err = c.type == "suspend"
                             ? Snapshot_GetSuspendedScreenshot(cfg_.c_str(), &data, &size)
                             : Snapshot_GetSnapshotScreenshot(cfg_.c_str(), uid, &data, &size);
      ASSERT_EQ(err.type, SSTERR_SUCCESS);
      std::string expect(static_cast<char *>(data), size);
      free(data);
      std::vector<std::pair<std::string, std::string>> in = { { "in/type", c.type } };
      if (c.type == "snapshot") {
         in.push_back({ "in/type/snapshot/snapshotUID", std::to_string(c.uid) });
      }
      std::string e = host.PostCmd(vmPath + "cmd/", "getScreenshot", in);
      ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
      EXPECT_EQ(Decode(Get(e + "op/getScreenshot/out/data")), expect) << c.type;
   }
   std::string e = host.PostCmd(vmPath + "cmd/", "getScreenshot",
                                { { "in/type", "snapshot" },
                                  { "in/type/snapshot/snapshotUID", "99" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrMsg(e).rfind("Error retrieving screenshot: ", 0), 0u) << ErrMsg(e);
}


TEST_F(SnapUtilTest, MissingFilesAreReportedAndSupplied)
{
   std::string e = host.PostCmd(vmPath + "cmd/", "checkMissingFiles");
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "op/checkMissingFiles/out/filename"), "");

   ASSERT_EQ(rename(Path("vm.rydk").c_str(), Path("moved.rydk").c_str()), 0);
   e = host.PostCmd(vmPath + "cmd/", "checkMissingFiles");
   // A missing disk is the answer itself, not a failure.
   ASSERT_EQ(Wait(e), "done");
   EXPECT_EQ(Get(e + "op/checkMissingFiles/out/fileType"), "disk");
   EXPECT_EQ(Get(e + "op/checkMissingFiles/out/filename"), "vm.rydk");

   e = host.PostCmd(vmPath + "cmd/", "supplyMissingFile",
                    { { "in/filename", "vm.rydk" }, { "in/fileType", "unknown" },
                      { "in/newFilename", Path("moved.rydk") } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-6");

   // Ends only once the reload it posted has run: the tree is rewritten by then.
   std::string gen = V("ryx/cfgState/val/generationNo");
   Answer({ { vmPath + "present", "0" } });
   e = host.PostCmd(vmPath + "cmd/", "supplyMissingFile",
                    { { "in/filename", "vm.rydk" }, { "in/fileType", "disk" },
                      { "in/newFilename", Path("moved.rydk") } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(V("present"), "1");
   EXPECT_EQ(V("ryx/cfgState/val/generationNo"), std::to_string(std::stoi(gen) + 1));
   host.Pump();
   for (const std::string &c : Elements("cmd/##")) {
      EXPECT_NE(Get(c + "op"), "reloadCfgState");
   }
}


TEST_F(SnapUtilTest, CloneWithoutTheClientLibraryLeavesNoDirectory)
{
   std::string dir = Path("clones/new");
   std::string e = host.PostCmd(vmPath + "cmd/", "snapshotClone",
                                { { "in/newCfgFilename", dir + "/c.ryx" },
                                  { "in/newDisplayname", "c" }, { "in/createDir", "1" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-44");
   EXPECT_EQ(ErrMsg(e).rfind("Cloning failed: ", 0), 0u) << ErrMsg(e);
   EXPECT_FALSE(Exists(dir));
   EXPECT_EQ(VMHSIsBusy(host.client, vmPath.c_str()), TARN_S_FALSE);

   e = host.PostCmd(vmPath + "cmd/", "snapshotClone", { { "in/newCfgFilename", "" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-6");
}


TEST_F(SnapUtilTest, PoweredOffConsolidateRunsThroughTheReload)
{
   std::string e = Post("createSnapshot", { { "in/displayName", "a" } });
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   e = Post("snapshotConsolidate");
   ASSERT_EQ(Wait(e), "done") << ErrMsg(e);
   EXPECT_EQ(Get(e + "allowCancel"), "1");
   EXPECT_EQ(vm->pendingSnapCmd, nullptr);
   host.Pump();
   EXPECT_EQ(Elements("cmd/##").size(), 2u);   // the two client entries: the worker's is gone
}

/* The host's disk command as its other half serves it: older VMs are its own. */
void
DefragCmd(TarnCtx *ctx, const char *opPath)
{
   if (!VMHSSnapshotDefragment(ctx, opPath)) {
      VMHSCmd_SetError(ctx, opPath, TARN_E_NOT_IMPLEMENTED, "left to the caller");
   }
}


TEST_F(SnapUtilTest, DefragmentDiskOfASnapshotVM)
{
   ASSERT_EQ(VMHSCmd_SetCurrentPath(host.vmhs->cmds, (host.root + "util/disk/cmd/##/op").c_str()),
             TARN_S_OK);
   ASSERT_EQ(VMHSCmd_RegisterCb(host.vmhs->cmds, "defragmentDisk", DefragCmd, FALSE, FALSE),
             TARN_S_OK);
   static const struct {
      const char *node;
      const char *version;
      const char *status;
      const char *code;
   } kCases[] = {
      { "scsi0:0", "8", "done", "" },
      { "", "8", "error", "-6" },
      { "scsi0:0", "7", "error", "-3" },
   };
   for (const auto &c : kCases) {
      Answer({ { vmPath + "ryx/cfgVersion", c.version } });
      std::string e = host.PostCmd("util/disk/cmd/", "defragmentDisk",
                                   { { "in/vmPath", vmPath }, { "in/node", c.node } });
      ASSERT_EQ(Wait(e), c.status) << c.node << c.version << ErrMsg(e);
      if (*c.code != '\0') {
         EXPECT_EQ(ErrCode(e), c.code) << c.node << c.version;
      }
   }
   Answer({ { vmPath + "ryx/cfgVersion", "8" } });
   SetRunning();
   std::string e = host.PostCmd("util/disk/cmd/", "defragmentDisk",
                                { { "in/vmPath", vmPath }, { "in/node", "scsi0:0" } });
   ASSERT_EQ(Wait(e), "error");
   EXPECT_EQ(ErrCode(e), "-43");
}

}  // namespace
