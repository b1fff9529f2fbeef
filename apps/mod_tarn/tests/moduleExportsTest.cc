/*
 * What mod_tarn.so shows the HTTP server and its other modules: only the
 * exported families, so that the lower libraries' services (Panic, Log,
 * Config_*) never bind to another module's symbols of the same name.
 */
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> ExportedNames()
{
   std::set<std::string> names;
   FILE *out = popen(QARSEN_NM " -D -C --defined-only " MOD_TARN_SO, "r");
   if (out == nullptr) {
      return names;
   }
   char line[4096];
   while (fgets(line, sizeof line, out) != nullptr) {
      std::string l(line);
      size_t sp = l.find(' ', l.find(' ') + 1);  // "value type name"
      if (sp == std::string::npos) {
         continue;
      }
      std::string name = l.substr(sp + 1);
      name = name.substr(0, name.find_first_of("(\n"));
      names.insert(name);
   }
   EXPECT_EQ(pclose(out), 0);
   return names;
}

TEST(ModuleExports, OnlyTheNamedFamiliesLeaveTheModule)
{
   static const char *const families[] = {"tarn_module", "ModTarnSession_", "gSessionDuration",
                                          "ModTarn_GetProductType", "MMDB", "HostDef_",
                                          "Auth_", "Tiller_", "File_Poll", "RbtInt32_",
                                          "RbtVoidPtr_", "TarnStats_", "FmtConv_", "RateConv_"};
   std::set<std::string> names = ExportedNames();
   ASSERT_FALSE(names.empty());
   for (const std::string &name : names) {
      bool known = false;
      for (const char *family : families) {
         known = known || name.rfind(family, 0) == 0;
      }
      known = known || (name.rfind("TarnVmCfg_", 0) == 0 && name.find("VmImage") != std::string::npos);
      EXPECT_TRUE(known) << name << " is exported";
   }
   for (const char *needed : {"tarn_module", "MMDB_Init", "MMDB_GetDB", "Tiller_Init"}) {
      EXPECT_EQ(names.count(needed), 1u) << needed << " is not exported";
   }
   /* The server-only library families, one name of each of their files. */
   for (const char *needed : {"File_PollAddDirFile", "RbtInt32_LowerBound", "RbtVoidPtr_Insert",
                              "TarnStats_PublishCounter", "TarnVmCfg_InstantiateVmImage",
                              "TarnVmCfg_LoadVmImageFile", "FmtConv_InsertToIpc",
                              "RateConv_LogParams"}) {
      EXPECT_EQ(names.count(needed), 1u) << needed << " is not exported";
   }
   /* Of the configuration binding only the image forms. */
   EXPECT_EQ(names.count("TarnVmCfg_LoadConfigFileEx"), 0u);
   for (const char *inside : {"Panic", "Log", "Warning", "Config_GetBool", "Config_GetString"}) {
      EXPECT_EQ(names.count(inside), 0u) << inside << " is exported";
   }
}

}  // namespace
