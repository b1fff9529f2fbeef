/*
 * A managed VM whose process does not run, for the request tests: a test
 * launcher counts the launches (none starts a process), and the test ends
 * a launch itself.  Override CfgText() for another configuration.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSVMREQFIXTURE_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSVMREQFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "vmhsTestUtil.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace vmhstest {


// Writes a configuration into a temporary directory, puts it under management and gives a test the
// resulting entry, its VM path and helpers that work through the database. SetUp resets the two
// launcher variables, swaps the instance's launcher and then manages the file. Tests post a
// command, wait on the entry path it returns and read back its status, its error or the file
// itself.
inline int gLaunches = 0;
inline TarnRet gLaunchResult = TARN_S_OK;

inline TarnRet
CountingLauncher(VMHS *, const char *, const char *, int)
{
   gLaunches++;
   // A test makes launches fail by storing a negative result beforehand; the launch is counted
   // either way.
   return gLaunchResult;
}

typedef std::vector<std::pair<std::string, std::string>> Values;

class VMReqTest : public vmhstest::VmhsFixture {
protected:
   peers::TempDir tmp;
   std::string cfg;
   std::string vmPath;
   VMHSManagedVM *vm = nullptr;

   virtual std::string CfgText() const
   {
      return "config.version = \"8\"\nvirtualHW.version = \"4\"\nannotation = \"old\"\n";
   }

   void SetUp() override
   {
      // These outlive a test, so a count or failure left by the previous one would carry over.
      gLaunches = 0;
      gLaunchResult = TARN_S_OK;
      VmhsFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      vmhs->launcher = CountingLauncher;
      cfg = tmp / "a.ryx";
      // The unnamed stream closes at the end of this statement, so the whole text is written out
      // before VMHS_ManageVM runs.
      std::ofstream(cfg) << CfgText();
      char path[TARN_PATH_SIZE];
      ASSERT_EQ(VMHS_ManageVM(vmhs, cfg.c_str(), 0, 0, path), TARN_S_OK);
      vmPath = path;
      vm = VMHSFindVM(vmhs, path);
      ASSERT_NE(vm, nullptr);
      Pump();
   }

   std::string V(const std::string &rel) { return Get(vmPath + rel); }
   std::string Post(const std::string &op, const Values &inputs = {})
   {
      return PostCmd(vmPath + "cmd/", op, inputs);
   }
   void Write(const Values &values)
   {
      ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      for (const auto &v : values) {
         // A key starting with a slash is used as a full path; one like "ryx/cfgVersion" is taken
         // below the VM path.
         std::string p = v.first[0] == '/' ? v.first : vmPath + v.first;
         EXPECT_EQ(Tarn_Set(client, p.c_str(), v.second.c_str()), TARN_S_OK) << p;
      }
      ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   }
   std::string Status(const std::string &entry)
   {
      EXPECT_TRUE(WaitStatus(entry)) << entry;
      return Get(entry + "status");
   }
   std::string ErrCode(const std::string &e) { return Get(e + "status/error/errCode"); }
   std::string ErrMsg(const std::string &e) { return Get(e + "status/error/errMsg"); }
   std::string File()
   {
      std::ifstream in(cfg);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }
   long Gen() { return std::stol(V("ryx/cfgState/val/generationNo")); }
   std::string SetAnnotation(const std::string &text, long gen)
   {
      return Post("setCfgState", { { "in/val/annotation", text },
                                   { "in/val/generationNo", std::to_string(gen) } });
   }
};


}  // namespace vmhstest

#endif
