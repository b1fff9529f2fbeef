/*
 * Finding a loaded disk or CD-ROM element by its bus class, controller and
 * unit.
 */
#include "vmCfgFixture.h"

namespace vmcfgtest {
namespace {

TEST_F(VmCfgTest, FindDeviceByClassControllerAndUnit)
{
   std::string p = File("a.ryx",
                        "config.version = \"8\"\n"
                        "virtualHW.version = \"4\"\n"
                        "ide0:1.present = \"TRUE\"\n"
                        "ide0:1.deviceType = \"cdrom-raw\"\n"
                        "ide1:0.present = \"TRUE\"\n"
                        "ide1:0.fileName = \"i.rydk\"\n"
                        "scsi0.present = \"TRUE\"\n"
                        "scsi0:3.present = \"TRUE\"\n"
                        "scsi0:3.fileName = \"s.rydk\"\n");
   ASSERT_EQ(0, Load(p));
   ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(ctx_, "/t/cfg/"));

   const struct { const char *cls; int ctlr, unit; const char *file; } found[] = {
      { "ideDev", 1, 0, "i.rydk" },
      { "scsiDev", 0, 3, "s.rydk" },
      { "ideDev", 0, 1, nullptr },
   };
   for (const auto &c : found) {
      char path[TARN_PATH_SIZE] = "";
      ASSERT_EQ(TARN_S_OK, TarnVmCfg_FindDevice(ctx_, c.cls, c.ctlr, c.unit, path)) << c.cls;
      std::string elem = std::string("/t/cfg/") + path;
      if (elem.back() != '/') {
         elem += "/";
      }
      EXPECT_EQ("1", Get(elem + "present"));
      if (c.file != nullptr) {
         EXPECT_EQ(c.file, Get(elem + "class/" + c.cls + "/subclass/disk/file"));
      }
   }

   /* Controller and unit both count; the other bus's class does not match. */
   const struct { const char *cls; int ctlr, unit; } missing[] = {
      { "ideDev", 0, 0 }, { "ideDev", 1, 1 }, { "scsiDev", 1, 3 }, { "scsiDev", 0, 0 },
   };
   for (const auto &c : missing) {
      char path[TARN_PATH_SIZE] = "";
      EXPECT_EQ(TARN_S_FALSE, TarnVmCfg_FindDevice(ctx_, c.cls, c.ctlr, c.unit, path))
         << c.cls << c.ctlr << ":" << c.unit;
   }
   /* The current path is left where it was. */
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(TARN_S_OK, Tarn_GetCurrentPath(ctx_, cur));
   EXPECT_STREQ("/t/cfg/", cur);
}

}
}
