/*
 * Copying a loaded VM configuration into a configuration request, as
 * clients do before editing it: the whole tree under ryx/cfgState/val must
 * reach req/#/val with its values.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/msg.h"

#include "tarnDbFixture.h"

namespace {

const char kCfg[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Copy VM\"\n"
   "guestOS = \"WinXP\"\n"
   "memsize = \"256\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0:0.present = \"TRUE\"\n"
   "scsi0:0.fileName = \"s.rydk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-raw\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"HostOnly\"\n";

class CopyTreeTest : public tarndbtest::TarnDbTest {
protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(MakeDirAndDb("copyTree"));
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/", 1));
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_NO_FATAL_FAILURE(OpenCtx());
   }
};

TEST_F(CopyTreeTest, LoadedConfigurationCopiesIntoARequest)
{
   char vm[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/vm/#", vm));
   std::string p = dir_ + "/c.ryx";
   std::ofstream(p) << kCfg;
   ASSERT_EQ(0, TarnVmCfg_LoadConfigFile(ctx_, "/vm/#1/", p.c_str(), nullptr, nullptr, nullptr));

   char elem[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/vm/#1/ryx/cfgState/req/#", elem));
   char abs[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_GetAbsPath(ctx_, elem, abs));
   std::string req = std::string(abs) + "val/";
   ASSERT_EQ(0, Tarn_CopyTree(ctx_, "/vm/#1/ryx/cfgState/val/", req.c_str()));

   const char *const keys[] = {
      "name", "guestOS", "dev/#_memory/class/memory/sizeMb", "dev/#_scsiDev0:0/name",
      "dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/raw",
      "dev/#_nic0/class/nic/hostif",
   };
   for (const char *k : keys) {
      std::string from = Get(std::string("/vm/#1/ryx/cfgState/val/") + k);
      EXPECT_EQ(from.rfind("<err", 0), std::string::npos) << k << ": " << from;
      EXPECT_EQ(from, Get(req + k)) << k;
   }
   /* A second copy over the first updates every record in place. */
   EXPECT_EQ(0, Tarn_CopyTree(ctx_, "/vm/#1/ryx/cfgState/val/", req.c_str()));
   EXPECT_EQ("Copy VM", Get(req + "name"));
}

/* new is a reference by value: the copy can go through it only once it is set. */
TEST_F(CopyTreeTest, CopyThroughTheNewReferenceNeedsItSet)
{
   char vm[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/vm/#", vm));
   std::string p = dir_ + "/c.ryx";
   std::ofstream(p) << kCfg;
   ASSERT_EQ(0, TarnVmCfg_LoadConfigFile(ctx_, "/vm/#1/", p.c_str(), nullptr, nullptr, nullptr));
   EXPECT_EQ(TARN_E_NULL_XREF,
             Tarn_CopyTree(ctx_, "/vm/#1/ryx/cfgState/val/", "/vm/#1/ryx/cfgState/new/val/"));

   char elem[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/vm/#1/ryx/cfgState/req/#", elem));
   char abs[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_GetAbsPath(ctx_, elem, abs));
   std::string a(abs);
   a.pop_back();
   ASSERT_EQ(0, Tarn_Set(ctx_, "/vm/#1/ryx/cfgState/new", a.c_str()));
   ASSERT_EQ(0, Tarn_CopyTree(ctx_, "/vm/#1/ryx/cfgState/val/", "/vm/#1/ryx/cfgState/new/val/"));
   EXPECT_EQ("Copy VM", Get(a + "/val/name"));
   EXPECT_EQ("256", Get("/vm/#1/ryx/cfgState/new/val/dev/#_memory/class/memory/sizeMb"));
}

} // namespace
