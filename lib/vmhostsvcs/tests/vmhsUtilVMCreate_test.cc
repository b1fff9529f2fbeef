/*
 * Checks how VM configurations, disks and floppy images are made, and how CD-ROM devices are
 * queried. Most commands are posted to the host's command arrays with Run and judged by their
 * status nodes and the files on disk. Full VM creation instead has its inputs written by
 * CreateVMOp and is then called directly, so the tests see its return code and progress callbacks.
 * Failing creations must take back what they made and leave files that were there before
 * untouched. Each fixture test works in a temporary directory of its own, with the disk library
 * initialised around it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disklib/diskLib.h"
#include "vmhostsvcs/vmhostsvcs.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhsTestUtil.h"

namespace {

namespace fs = std::filesystem;

struct UtilVMCreateTest : vmhstest::VmhsFixture {
   std::string dir;

   void SetUp() override
   {
      VmhsFixture::SetUp();
      ASSERT_TRUE(DiskLib_Init());
      // mkdtemp writes the final name into its argument, so this has to be a modifiable array and
      // not a string literal.
      char tmpl[] = "/tmp/vmhscreateXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }

   void TearDown() override
   {
      std::error_code ec;
      // The error_code overload does not throw, so a failed removal cannot keep the disk library
      // and the base fixture from being shut down.
      fs::remove_all(dir, ec);
      DiskLib_Exit();
      VmhsFixture::TearDown();
   }

   /* Posts a command and runs it to its end; returns the entry. */
   std::string Run(const std::string &array, const std::string &op,
                   const std::vector<std::pair<std::string, std::string>> &inputs)
   {
      std::string e = PostCmd(array, op, inputs);
      // A failed wait is recorded but does not stop the test; the entry is returned either way.
      EXPECT_TRUE(WaitStatus(e)) << op;
      return e;
   }

   static std::string ReadFile(const std::string &path)
   {
      // A file that cannot be opened reads as an empty string. Comparing with "keep\n" therefore
      // also proves that the file still exists.
      std::ifstream in(path);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }

   /*
    * Writes a createVM operation subtree, the way the client library does
    * before it calls VMHS_CreateVM (no handler serves "createVM"), and
    * returns its operation path.
    */
   std::string CreateVMOp(const std::vector<std::pair<std::string, std::string>> &inputs)
   {
      char idx[TARN_PATH_SIZE];
      char entry[TARN_PATH_SIZE];
      // "##" asks for a new element of the command array. The index returned is then turned into
      // an absolute path, to which the input names can be appended.
      std::string arr = root + "util/vm/cmd/##";
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      EXPECT_EQ(Tarn_NewArrayIndex(client, arr.c_str(), idx), TARN_S_OK);
      EXPECT_EQ(Tarn_GetAbsPath(client, idx, entry), TARN_S_OK);
      std::string op = std::string(entry);
      // Ensures exactly one slash before the names appended below, whichever form the path came
      // back in.
      if (op.back() != '/') {
         op += "/";
      }
      // The operation name and all its inputs are committed as one transaction, so no reader meets
      // a half-written request.
      EXPECT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      EXPECT_EQ(Tarn_Set(client, (op + "op").c_str(), "createVM"), TARN_S_OK);
      op += "op/createVM/";
      for (const auto &in : inputs) {
         EXPECT_EQ(Tarn_Set(client, (op + in.first).c_str(), in.second.c_str()), TARN_S_OK)
            << in.first;
      }
      EXPECT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
      // This is the path of the operation, ending in "op/createVM/", whereas Run returns the entry
      // above it.
      return op;
   }

   /* Inputs of a 1 MiB preallocated flat disk as element key of in/disks. */
   static std::vector<std::pair<std::string, std::string>>
   FlatDisk(const std::string &key, const std::string &file, int size = 1048576)
   {
      // For key "#1" the prefix is "in/disks/#1/". The default size of 1048576 bytes is exactly 1
      // MiB, the smallest that is accepted.
      std::string p = "in/disks/" + key + "/";
      return { { p + "file", file },
               { p + "ctlrType", "ide" },
               { p + "hostif", "file" },
               { p + "hostif/file/size", std::to_string(size) },
               { p + "hostif/file/mono", "1" },
               { p + "hostif/file/flat", "1" } };
   }
   /* A VM at file with disks v/1.rydk and v/2.rydk beside it, flags asking for them. */
   std::vector<std::pair<std::string, std::string>> TwoDiskVM(const std::string &file)
   {
      std::vector<std::pair<std::string, std::string>> in = {
         { "in/file", file }, { "in/createDir", "1" }, { "in/flags", "2" } };
      for (const char *k : { "#1", "#2" }) {
         // k + 1 skips the "#", so element "#1" gets the file v/1.rydk.
         for (const auto &d : FlatDisk(k, dir + "/v/" + std::string(k + 1) + ".rydk")) {
            in.push_back(d);
         }
      }
      return in;
   }
};


TEST_F(UtilVMCreateTest, CreateVMCfgDefaults)
{
   // Neither vms nor vms/a exists yet, so createDir has to make both levels.
   std::string file = dir + "/vms/a/a.ryx";
   std::string e = Run("util/vm/cmd/", "createVMCfg",
                           { { "in/file", file }, { "in/createDir", "1" },
                             { "in/cfgVal/cfgVersion", "0" }, { "in/cfgVal/name", "a" } });
   ASSERT_EQ(Get(e + "status"), "done") << Get(e + "status/error/errMsg");
   struct stat st;
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   // The mask keeps the set-id and sticky bits in the comparison, so the mode must be 0755 and
   // nothing more.
   EXPECT_EQ(st.st_mode & 07777, 0755u);
   std::string text = ReadFile(file);
   // A cfgVersion of "0" is written as version 8, and the hardware version, which was not given,
   // as 4.
   EXPECT_NE(text.find("config.version = \"8\""), std::string::npos) << text;
   EXPECT_NE(text.find("virtualHW.version = \"4\""), std::string::npos) << text;
   EXPECT_NE(text.find("nvram = \"a.nvram\""), std::string::npos) << text;
   // Chosen defaults are also stored back among the inputs, where the caller can read them after
   // the command.
   EXPECT_EQ(Get(e + "op/createVMCfg/in/cfgVal/nvramFileName"), "a.nvram");
   EXPECT_EQ(Get(e + "op/createVMCfg/in/cfgVal/opt/runWithDebugInfo"), "1");
}


TEST_F(UtilVMCreateTest, CreateVMCfgVersion7AndDebugKept)
{
   // The opposite of the defaults: values that are given must reach the file unchanged. With
   // version 7 no nvram line is written.
   std::string file = dir + "/b.cfg";
   std::string e = Run("util/vm/cmd/", "createVMCfg",
                           { { "in/file", file }, { "in/cfgVal/cfgVersion", "7" },
                             { "in/cfgVal/hwVersion", "3" },
                             { "in/cfgVal/opt/runWithDebugInfo", "0" } });
   ASSERT_EQ(Get(e + "status"), "done") << Get(e + "status/error/errMsg");
   std::string text = ReadFile(file);
   EXPECT_NE(text.find("config.version = \"7\""), std::string::npos) << text;
   EXPECT_NE(text.find("virtualHW.version = \"3\""), std::string::npos) << text;
   EXPECT_EQ(text.find("nvram"), std::string::npos) << text;
   // An explicit "0" must survive; the default of "1" applies only when the node is absent.
   EXPECT_EQ(Get(e + "op/createVMCfg/in/cfgVal/opt/runWithDebugInfo"), "0");
}


TEST_F(UtilVMCreateTest, CreateVMCfgErrors)
{
   /* No file name; a directory that does not exist without createDir. */
   std::string e1 = Run("util/vm/cmd/", "createVMCfg", { { "in/file", "" } });
   std::string e2 = Run("util/vm/cmd/", "createVMCfg",
                            { { "in/file", dir + "/missing/c.ryx" }, { "in/createDir", "0" } });
   EXPECT_EQ(Get(e1 + "status"), "error");
   EXPECT_EQ(Get(e1 + "status/error/errCode"), "-6");
   EXPECT_EQ(Get(e1 + "status/error/errMsg"), "Invalid argument");
   EXPECT_EQ(Get(e2 + "status"), "error");
   // Just the presence of a text is required here, as its wording is left open.
   EXPECT_NE(Get(e2 + "status/error/errMsg"), "");
   // The refused request must not have made the directory on the way.
   EXPECT_FALSE(fs::exists(dir + "/missing"));
}


TEST_F(UtilVMCreateTest, CreateVMRefusesBadPaths)
{
   std::string existing = dir + "/exists.ryx";
   std::ofstream(existing) << "keep\n";
   /* A short path whose 80 "%" take 240 characters encoded. */
   std::string longPath = dir + "/" + std::string(80, '%') + ".ryx";
   struct {
      std::string file;
      TarnRet expected;
   } cases[] = {
      { "", TARN_E_INVALID_ARG },
      { "rel/x.ryx", TARN_E_INVALID_ARG },
      { longPath, TARN_E_INVALID_ARG },
      { existing, TARN_E_EXISTS },
   };
   for (const auto &c : cases) {
      // Each case gets a fresh operation, so no inputs are carried over from the one before.
      std::string op = CreateVMOp({ { "in/file", c.file } });
      EXPECT_EQ(VMHS_CreateVM(client, op.c_str(), NULL, NULL), c.expected) << c.file;
   }
   // The refusal has to come before the file is opened for writing, or its content would be lost.
   EXPECT_EQ(ReadFile(existing), "keep\n");
   EXPECT_FALSE(fs::exists(longPath));
}


TEST_F(UtilVMCreateTest, CreateVMWithoutDiskFlagWritesOnlyConfig)
{
   std::string file = dir + "/v/v.ryx";
   std::vector<std::pair<std::string, std::string>> in = { { "in/file", file },
                                                            { "in/createDir", "1" } };
   // The disk is described in full but "in/flags" is left out, so it must be ignored without an
   // error.
   for (const auto &d : FlatDisk("#1", dir + "/v/d1.rydk")) {
      in.push_back(d);
   }
   std::string op = CreateVMOp(in);
   EXPECT_EQ(VMHS_CreateVM(client, op.c_str(), NULL, NULL), TARN_S_OK);
   EXPECT_TRUE(fs::exists(file));
   EXPECT_FALSE(fs::exists(dir + "/v/d1.rydk"));
}


// Progress callback for the tests. data must point to a std::vector<int>, which has to outlive the
// call that reports to it.
void
RecordPercent(void *data, int percent)
{
   static_cast<std::vector<int> *>(data)->push_back(percent);
}


TEST_F(UtilVMCreateTest, CreateVMMakesDisksWithProgress)
{
   std::string file = dir + "/v/v.ryx";
   std::vector<std::pair<std::string, std::string>> in = TwoDiskVM(file);
   std::string op = CreateVMOp(in);
   std::vector<int> percents;
   ASSERT_EQ(VMHS_CreateVM(client, op.c_str(), RecordPercent, &percents), TARN_S_OK);
   EXPECT_TRUE(fs::exists(file));
   EXPECT_TRUE(fs::exists(dir + "/v/1.rydk"));
   EXPECT_TRUE(fs::exists(dir + "/v/2.rydk"));
   /* Both disks report progress whatever their own "progress" says, on one scale. */
   ASSERT_FALSE(percents.empty());
   for (size_t i = 1; i < percents.size(); i++) {
      EXPECT_LE(percents[i - 1], percents[i]);
   }
   // Two disks share the scale, each taking one half. The first report belongs to disk one and
   // lies below 50, and the last belongs to disk two and lies at 50 or above.
   EXPECT_LT(percents.front(), 50);
   EXPECT_GE(percents.back(), 50);
   EXPECT_LE(percents.back(), 100);
}


TEST_F(UtilVMCreateTest, CreateVMFailingDiskRemovesEverything)
{
   std::string file = dir + "/v/v.ryx";
   std::vector<std::pair<std::string, std::string>> in = TwoDiskVM(file);
   /* Below the 1 MiB bound: refused before anything is written. */
   for (const auto &d : FlatDisk("#3", dir + "/v/3.rydk", 1048575)) {
      in.push_back(d);
   }
   std::string op = CreateVMOp(in);
   EXPECT_EQ(VMHS_CreateVM(client, op.c_str(), NULL, NULL), TARN_E_INVALID_ARG);
   // Disks 1 and 2 are valid, yet one bad disk must leave neither them nor the configuration
   // behind.
   EXPECT_FALSE(fs::exists(file));
   std::vector<std::string> left;
   // directory_iterator throws if the directory is missing, so v itself is expected to remain,
   // only empty.
   for (const auto &ent : fs::directory_iterator(dir + "/v")) {
      left.push_back(ent.path().filename().string());
   }
   EXPECT_TRUE(left.empty()) << left.front();
}


TEST_F(UtilVMCreateTest, CreateVMKeepsFileItDidNotMake)
{
   std::string file = dir + "/v.ryx";
   std::string taken = dir + "/taken.rydk";
   std::ofstream(taken) << "keep\n";
   std::vector<std::pair<std::string, std::string>> in = { { "in/file", file },
                                                            { "in/flags", "2" } };
   // Disk 1 can be made and disk 2 cannot, since its file is already there. Undoing the work must
   // remove the first and spare the second.
   for (const auto &d : FlatDisk("#1", dir + "/1.rydk")) {
      in.push_back(d);
   }
   for (const auto &d : FlatDisk("#2", taken)) {
      in.push_back(d);
   }
   std::string op = CreateVMOp(in);
   // A negative result is failure; which code it is does not matter here.
   EXPECT_LT(VMHS_CreateVM(client, op.c_str(), NULL, NULL), 0);
   EXPECT_FALSE(fs::exists(file));
   EXPECT_FALSE(fs::exists(dir + "/1.rydk"));
   EXPECT_EQ(ReadFile(taken), "keep\n");
}


// The expected value is (curDisk + done / total) / numDisks in percent, rounded down. For { 3, 2,
// 1, 3 } that is (2 + 1/3) / 3 = 77.7, so 77. For { 2, 1, 50, 100 } it is 1.5 / 2, so 75.
TEST(UtilVMCreateProgress, ScalesAcrossDisks)
{
   struct {
      int numDisks, curDisk;
      uint64_t done, total;
      int expected;
   } cases[] = {
      { 1, 0, 0, 100, 0 },
      { 1, 0, 100, 100, 100 },
      { 2, 1, 50, 100, 75 },
      { 3, 2, 1, 3, 77 },
      /* Large sector counts must not overflow the product. */
      { 2, 0, UINT64_C(1) << 40, UINT64_C(1) << 41, 25 },
   };
   for (const auto &c : cases) {
      std::vector<int> got;
      VMHSCreateVMProgress state = { c.numDisks, c.curDisk, RecordPercent, &got };
      // Called directly with a hand-made state, so no disk is needed. It must return true and
      // report exactly once per call.
      EXPECT_TRUE(VMHSCreateVMProgressFunc(&state, c.done, c.total));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.expected) << c.numDisks << " " << c.curDisk << " " << c.done;
   }
}


TEST_F(UtilVMCreateTest, CreateFloppy)
{
   std::string img = dir + "/f.flp";
   std::string existing = dir + "/old.flp";
   std::ofstream(existing) << "keep\n";
   std::string e1 = Run("util/floppy/cmd/", "createFloppy", { { "in/file", img } });
   std::string e2 = Run("util/floppy/cmd/", "createFloppy", { { "in/file", existing } });
   std::string e3 = Run("util/floppy/cmd/", "createFloppy", { { "in/file", "" } });
   ASSERT_EQ(Get(e1 + "status"), "done") << Get(e1 + "status/error/errMsg");
   std::string ref = dir + "/ref";
   // The image must equal 1474560 zero bytes (1440 KiB). cmp also notices a difference in length,
   // so size and content are checked together.
   std::string cmd = "head -c 1474560 /dev/zero > '" + ref + "' && cmp -s '" + ref + "' '" +
                     img + "'";
   EXPECT_EQ(system(cmd.c_str()), 0);

   EXPECT_EQ(Get(e2 + "status"), "error");
   EXPECT_EQ(Get(e2 + "status/error/errCode"), "-1");
   EXPECT_EQ(Get(e2 + "status/error/errMsg"), "File exists");
   // An existing image is refused and not overwritten.
   EXPECT_EQ(ReadFile(existing), "keep\n");

   EXPECT_EQ(Get(e3 + "status/error/errCode"), "-6");
}


TEST_F(UtilVMCreateTest, GetRawSupport)
{
   std::string e1 = Run("util/cdrom/cmd/", "getRawSupport",
                            { { "in/device", dir + "/no-such-device" } });
   std::string e2 = Run("util/cdrom/cmd/", "getRawSupport", { { "in/device", "" } });
   EXPECT_EQ(Get(e1 + "status"), "done");
   // A device that cannot be found is an answer, "0", and not a failure. An empty device name, by
   // contrast, is an invalid argument.
   EXPECT_EQ(Get(e1 + "op/getRawSupport/out/rawSupport"), "0");
   EXPECT_EQ(Get(e2 + "status"), "error");
   EXPECT_EQ(Get(e2 + "status/error/errCode"), "-6");
}

}  // namespace
