/*
 * Snapshot commands of a VM below configuration version 8 (undo points)
 * while its process does not run.
 */
#include <stdio.h>
#include <string.h>

#include "vmhsVMReqFixture.h"

namespace {

using vmhstest::Values;

// Drives undo points mostly through posted commands and checks the status, error and tree values
// they leave. The configuration is a single version line, which replaces the base fixture's text
// whole. Two tests call the checkpoint and progress functions directly, with a request path they
// make up themselves. Tests that set the VM's state or its pending request by hand put them back
// at the end.
class UndoTest : public vmhstest::VMReqTest {
protected:
   std::string CfgText() const override { return "config.version = \"7\"\n"; }
   std::string Snap(const std::string &op) { return Post(op); }
   int Items()
   {
      int32_t n = 0;
      EXPECT_EQ(Tarn_GetArraySize(client, (vmPath + "ryx/chkptState/val/item/#").c_str(), &n),
                TARN_S_OK);
      return n;
   }
};


TEST_F(UndoTest, CreateThenReplaceTheUndoPoint)
{
   ASSERT_EQ(Items(), 0);
   std::string e = Snap("createSnapshot");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Items(), 1);
   // An empty reference means no request is pending; otherwise the next create would be refused as
   // already in progress.
   EXPECT_EQ(V("ryx/chkptState/new"), "");

   // With one snapshot a new one replaces it: still one.
   e = Snap("createSnapshot");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Items(), 1);

   // The five operations undo points do not have.
   for (const char *op : { "beginCreateSnapshot", "cancelCreateSnapshot", "snapshotSetInfo",
                           "snapshotConsolidate", "snapshotFork" }) {
      e = Snap(op);
      ASSERT_EQ(Status(e), "error") << op;
      EXPECT_EQ(ErrCode(e), "-3") << op;
   }
   EXPECT_EQ(V("ryx/chkptState/new"), "");

   // One removal empties the list because the second create replaced the first undo point instead
   // of adding to it.
   e = Snap("removeSnapshot");
   ASSERT_EQ(Status(e), "done") << ErrMsg(e);
   EXPECT_EQ(Items(), 0);
}


TEST_F(UndoTest, ConfigurationUpdatesTakeTheirUndoPoint)
{
   std::string sav = cfg + ".sav";   // the undo point's copy of the configuration
   // The first round takes an undo point where none exists and the second has to replace it.
   for (const char *text : { "one", "two" }) {
      SCOPED_TRACE(text);
      std::string e = Post("setCfgState", { { "in/val/annotation", text },
                                            { "in/val/generationNo", "-1" },
                                            { "in/updateChkpt", "1" } });
      ASSERT_EQ(Status(e), "done") << ErrMsg(e);
      std::ifstream in(sav);
      std::stringstream copy;
      copy << in.rdbuf();
      // The copy must hold the new text, so it has to be taken after the update: an earlier one
      // would still say "one" in the second round.
      EXPECT_NE(copy.str().find(std::string("annotation = \"") + text + "\""),
                std::string::npos) << copy.str();
   }
   EXPECT_EQ(vm->snapshotReq, nullptr);
}


TEST_F(UndoTest, RefusalsLeaveNoRequest)
{
   // The setup values are written before the command is posted. A suspended VM with independent
   // disks is expected to get the same text as a powered-on one.
   struct Case {
      const char *name;
      Values setup;
      const char *op;
      const char *text;
   } cases[] = {
      { "disabled", { { "ryx/cfgState/val/undopoint/disabled", "1" } }, "createSnapshot",
        "Snapshots are currently disabled." },
      { "no snapshot", {}, "revertToSnapshot", "No snapshot" },
      { "old VM running", { { "ryx/cfgVersion", "6" }, { "ryx/execState/val", "poweredOn" } },
        "createSnapshot", "Can't create snapshot while powered on" },
      { "independent disks", { { "ryx/caps/hasIndependentDisks", "1" },
                               { "ryx/execState/val", "suspended" } },
        "createSnapshot", "Can't create snapshot while powered on" },
      { "snapshot pending", { { "ryx/chkptState/req/#9/param/cmdPath", "" },
                              { "ryx/chkptState/new", "ryx/chkptState/req/#9/" } },
        "createSnapshot", "A snapshot operation is already in progress." },
      { "power pending", { { "ryx/execState/req/#9/val", "poweredOn" },
                           { "ryx/execState/new", "ryx/execState/req/#9/" } },
        "createSnapshot", "power operation is in progress" },
   };
   vm->state = VMHSVM_MOUNTED;   // nothing serves the pending requests
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The old VM case overwrites this with 6, so it is kept for writing back.
      std::string cfgVersion = V("ryx/cfgVersion");
      Values setup = c.setup;
      for (auto &v : setup) {
         // For example, "ryx/chkptState/req/#9/" gets the VM path in front, while "poweredOn" or
         // "1" stays as it is.
         if (v.second.rfind("ryx/", 0) == 0) {
            v.second = vmPath + v.second;   // references are absolute
         }
      }
      if (!setup.empty()) {
         Write(setup);
      }
      std::string e = Snap(c.op);
      ASSERT_EQ(Status(e), "error");
      EXPECT_EQ(ErrCode(e), "-43");
      EXPECT_NE(ErrMsg(e).find(c.text), std::string::npos) << ErrMsg(e);
      int32_t reqs = 0;
      Tarn_GetArraySize(client, (vmPath + "ryx/chkptState/req/#").c_str(), &reqs);
      // One is allowed because the pending snapshot case wrote #9 itself.
      EXPECT_LE(reqs, 1);
      for (const char *p : { "ryx/chkptState/new", "ryx/execState/new", "ryx/chkptState/req",
                             "ryx/execState/req" }) {
         // Both references go before the request trees they point into. A leftover one could
         // refuse the next case for the wrong reason.
         ASSERT_EQ(Tarn_Unset(client, (vmPath + p).c_str()), TARN_S_OK) << p;
      }
      Write({ { "ryx/cfgState/val/undopoint/disabled", "0" },
              { "ryx/caps/hasIndependentDisks", "0" },
              { "ryx/execState/val", "poweredOff" },
              { "ryx/cfgVersion", cfgVersion } });
   }
   vm->state = VMHSVM_IDLE;
}


TEST_F(UndoTest, ModifyCheckpointsFailsWhenNothingCanBeDone)
{
   std::string req = vmPath + "ryx/chkptState/req/#1/";
   int one = 1;
   int two[] = { 1, 2 };
   // Two in either count is refused as not implemented, while the calls with one below fail with a
   // different result.
   EXPECT_EQ(VMHSVMModifyCheckpoints(vm, two, 2, 0, req.c_str()), TARN_E_NOT_IMPLEMENTED);
   EXPECT_EQ(VMHSVMModifyCheckpoints(vm, NULL, 0, 2, req.c_str()), TARN_E_NOT_IMPLEMENTED);
   // No undo state to delete.
   EXPECT_EQ(VMHSVMModifyCheckpoints(vm, &one, 1, 0, req.c_str()), TARN_E_FAIL);
   // Undo-point information that cannot be opened: nothing done is a failure.
   std::string saved = cfg + ".saved";
   ASSERT_EQ(rename(cfg.c_str(), saved.c_str()), 0);
   EXPECT_EQ(VMHSVMModifyCheckpoints(vm, NULL, 0, 1, req.c_str()), TARN_E_FAIL);
   ASSERT_EQ(rename(saved.c_str(), cfg.c_str()), 0);
   EXPECT_EQ(vm->snapshotReq, nullptr);
}


TEST_F(UndoTest, ProgressWritesOnePercentageToBothPlaces)
{
   std::string req = vmPath + "ryx/chkptState/req/#1/";
   Write({ { req + "param/cmdPath", "" } });
   // Released with free() below, so it has to be a heap copy and not the string's own buffer.
   vm->snapshotReq = strdup(req.c_str());
   VMHSUndopointProgress p = { vm, "Creating snapshot." };
   // The second value shows that a later call overwrites the percentage in both places, 10
   // becoming 55.
   for (int pct : { 10, 55 }) {
      EXPECT_TRUE(VMHSVMUndopointProgressFunc(&p, pct));
      EXPECT_EQ(V("status"), "busy");
      EXPECT_EQ(V("status/busy/op"), req);
      EXPECT_EQ(V("status/busy/text"), "Creating snapshot.");
      EXPECT_EQ(V("status/busy/progress"), std::to_string(pct));
      EXPECT_EQ(Get(req + "status"), "progress");
      EXPECT_EQ(Get(req + "status/progress"), std::to_string(pct));
   }
   free(vm->snapshotReq);
   vm->snapshotReq = nullptr;
}

}  // namespace
