/*
 * The host util command table: every row is served with its identity and
 * worker flags, the printer operations end with -3, the preference and
 * settings requests end, and the disk-library progress function reports
 * into its entry and reads cancel.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vmhsTestUtil.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

struct Row {
   const char *array;   /* below the host root */
   const char *op;
   bool impersonate;
   bool worker;
};

const Row kRows[] = {
   { "util/disk/cmd/", "getDiskInfo", true, false },
   { "util/disk/cmd/", "createDisk", true, true },
   { "util/disk/cmd/", "getDiskPartitions", true, false },
   { "util/disk/cmd/", "defragmentDisk", true, true },
   { "util/disk/cmd/", "reparentDisk", true, false },
   { "util/disk/cmd/", "deleteDisk", true, false },
   { "util/vm/cmd/", "deleteVM", true, false },
   { "util/vm/cmd/", "createVMCfg", true, false },
   { "util/floppy/cmd/", "createFloppy", true, true },
   { "util/cdrom/cmd/", "getRawSupport", false, true },
   { "util/tip/cmd/", "getNextTip", false, false },
   { "util/access/cmd/", "getVmAccess", false, false },
   { "util/access/cmd/", "setVmAccess", false, false },
   { "util/access/cmd/", "hasAdminPriv", true, false },
   { "util/memory/cmd/", "getVmMaxMb", false, false },
   { "util/printer/cmd/", "enumPrinters", false, false },
   { "util/printer/cmd/", "getDefaultPrinter", false, false },
   { "util/printer/cmd/", "sharePrinter", false, false },
   { "util/proj/cmd/", "createProj", false, false },
   { "cmd/", "setHostSettings", false, false },
};

bool IsPrinter(const Row &r) { return strcmp(r.array, "util/printer/cmd/") == 0; }

struct UtilCbTest : vmhstest::VmhsFixture {
   /* Posts every row at once without inputs, runs them to the end and gives each errCode. */
   std::vector<std::string> RunAll()
   {
      std::vector<std::string> entries;
      for (const Row &r : kRows) {
         entries.push_back(PostCmd(r.array, r.op));
      }
      std::vector<std::string> codes;
      for (size_t i = 0; i < entries.size(); i++) {
         EXPECT_TRUE(WaitStatus(entries[i])) << kRows[i].op;
         codes.push_back(Get(entries[i] + "status/error/errCode"));
      }
      return codes;
   }
};

/* A single user's instance: every row reaches its handler; only the printers are not there. */
TEST_F(UtilCbTest, EveryRowIsServed)
{
   std::string printer = PostCmd("util/printer/cmd/", "enumPrinters");
   ASSERT_TRUE(WaitStatus(printer));
   EXPECT_EQ(Get(printer + "status"), "error");
   EXPECT_EQ(Get(printer + "status/error/errCode"), "-3");
   EXPECT_EQ(Get(printer + "status/error/errMsg"), "Not implemented");

   std::vector<std::string> codes = RunAll();
   for (size_t i = 0; i < codes.size(); i++) {
      if (IsPrinter(kRows[i])) {
         EXPECT_EQ(codes[i], "-3") << kRows[i].op;
      } else {
         EXPECT_NE(codes[i], "-3") << kRows[i].op;
      }
   }
}

/* With no worker allowed, exactly the worker rows are turned away. */
TEST_F(UtilCbTest, WorkerRowsRunOnWorkers)
{
   VMHS_SetMaxWorkers(vmhs, 0);
   std::vector<std::string> codes = RunAll();
   for (size_t i = 0; i < codes.size(); i++) {
      if (kRows[i].worker) {
         EXPECT_EQ(codes[i], "-43") << kRows[i].op;
      } else {
         EXPECT_NE(codes[i], "-43") << kRows[i].op;
      }
   }
}

/*
 * A multi-user instance serves the impersonated rows only for this
 * process's own user; a requester it cannot tell (no security policy) is
 * refused before the handler runs, while the other rows reach theirs.
 */
struct MultiUserUtilCbTest : UtilCbTest {
   uint32_t Flags() const override { return 0; }
};

TEST_F(MultiUserUtilCbTest, ImpersonatedRowsNeedTheRequester)
{
   std::vector<std::string> codes = RunAll();
   for (size_t i = 0; i < codes.size(); i++) {
      if (kRows[i].impersonate) {
         EXPECT_EQ(codes[i], "-6") << kRows[i].op;
      } else if (IsPrinter(kRows[i])) {
         EXPECT_EQ(codes[i], "-3") << kRows[i].op;
      }
   }
}

/* Preference, hint and host settings requests are answered; "new" is released. */
TEST_F(UtilCbTest, StateRequestsEnd)
{
   for (const std::string &state : { std::string("/user/prefState/"),
                                    std::string("/user/hintsState/"),
                                    root + "settingsState/" }) {
      SCOPED_TRACE(state);
      char idx[TARN_PATH_SIZE], req[TARN_PATH_SIZE];
      ASSERT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      ASSERT_EQ(Tarn_NewArrayIndex(client, (state + "req/#").c_str(), idx), TARN_S_OK);
      ASSERT_EQ(Tarn_GetAbsPath(client, idx, req), TARN_S_OK);
      std::string r = std::string(req) + (req[strlen(req) - 1] == '/' ? "" : "/");
      ASSERT_EQ(Tarn_SetBool(client, (r + "allowCancel").c_str(), FALSE), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(client, (state + "new").c_str(), r.c_str()), TARN_S_OK);
      ASSERT_TRUE(RunUntil([&] {
         std::string st = Get(r + "status");
         return st == "done" || st == "error";
      }));
      EXPECT_NE(Get(r + "status/error/id"), "-3");
      EXPECT_FALSE(Tarn_IsSet(client, (state + "new").c_str()) == TARN_S_OK);
   }
}

/* A "new" naming no request is ignored (the watch stays and serves the next one). */
TEST_F(UtilCbTest, StateRequestThatIsNotThereIsIgnored)
{
   ASSERT_EQ(Tarn_Set(client, "/user/prefState/new", "/user/prefState/req/#77/"), TARN_S_OK);
   Pump();
   EXPECT_FALSE(Tarn_IsSet(client, "/user/prefState/req/#77/status") == TARN_S_OK);
}

TEST_F(UtilCbTest, ProgressReportsAndReadsCancel)
{
   /* An entry nobody serves: the progress writes are all that touch it. */
   VMHSCmd_Unregister(vmhs->cmds, (root + "util/disk/cmd/##/op/createDisk").c_str());
   std::string e = PostCmd("util/disk/cmd/", "createDisk");
   std::string op = e + "op/createDisk/";
   TarnCtx *ctx = nullptr;
   ASSERT_EQ(Tarn_CloneCtx(vmhs->ctx, 0, &ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, op.c_str()), TARN_S_OK);

   struct {
      uint64_t done, total;
      const char *percent;
   } cases[] = {
      { 0, 0, "0" }, { 3, 4, "75" }, { 1, 3, "33" }, { 1ull << 40, 1ull << 40, "100" },
   };
   for (const auto &c : cases) {
      EXPECT_TRUE(VMHSDiskLibProgressFunc(ctx, c.done, c.total)) << c.done << "/" << c.total;
      EXPECT_EQ(Get(e + "status"), "inProgress");
      EXPECT_EQ(Get(e + "status/inProgress/percentDone"), c.percent) << c.done << "/" << c.total;
   }
   /* The operation's path is left as it was. */
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetAbsPath(ctx, "", cur), TARN_S_OK);
   EXPECT_EQ(std::string(cur), op);

   ASSERT_EQ(Tarn_SetBool(client, (e + "cancel").c_str(), TRUE), TARN_S_OK);
   EXPECT_FALSE(VMHSDiskLibProgressFunc(ctx, 1, 2));
   Tarn_FreeCtx(ctx);
}

}  // namespace
