// Host settings file binding: generations, the memory limit, the lockout password.
#include "userFileFixture.h"

#include "dict/dictionary.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnHostSettings.h"

namespace userfiletest {

TEST_F(UserFileTest, MemoryLimitBranchAndWriteBack)
{
   std::string p = File("config", "prefryx.useRecommendedLockedMemSize = \"FALSE\"\n"
                                  "prefryx.allVMMemoryLimit = \"512\"\n");
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_EQ("sizeMb", Get(SETTINGS_VAL "allVMMemoryLimit"));
   EXPECT_EQ("512", Get(SETTINGS_VAL "allVMMemoryLimit/sizeMb"));
   EXPECT_EQ("50", Get(SETTINGS_VAL "minVmMemPct"));
   EXPECT_EQ("1", Get(SETTINGS_VAL "autoStartEnabled"));
   EXPECT_EQ("180", Get(SETTINGS_VAL "autoStartDefaultStopDelay"));
   EXPECT_EQ("0", Get(SETTINGS_VAL "ryx/snapshot/lazySave"));
   EXPECT_EQ("normal", Get(SETTINGS_VAL "ryx/priority/grabbed"));
   std::string req = Request(HOST "settingsState/");
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "allVMMemoryLimit").c_str(), "useDefault"));
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "ryx/priority/grabbed").c_str(), "high"));
   ASSERT_EQ(0, UpdateSettings(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("prefryx.useRecommendedLockedMemSize = \"TRUE\""))
      << text;
   EXPECT_NE(std::string::npos, text.find("prefryx.allVMMemoryLimit = \"512\"")) << text;
   EXPECT_NE(std::string::npos, text.find("priority.grabbed = \"high\"")) << text;
}

TEST_F(UserFileTest, StaleSettingsRequestIsRefused)
{
   std::string p = File("config", "lockout.enabled = \"FALSE\"\n");
   ASSERT_EQ(0, LoadSettings(p));
   std::string early = Request(HOST "settingsState/");
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_EQ("2", Get(SETTINGS_VAL "generationNo"));
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (early + "lockoutEnabled").c_str(), TRUE));
   EXPECT_EQ(TARN_E_STALE, UpdateSettings(p));
   EXPECT_EQ("lockout.enabled = \"FALSE\"\n", Read(p));

   // A request from the current generation goes through, and the reload moves on.
   std::string fresh = Request(HOST "settingsState/");
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (fresh + "lockoutEnabled").c_str(), TRUE));
   ASSERT_EQ(0, UpdateSettings(p));
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_EQ("1", Get(SETTINGS_VAL "lockoutEnabled"));
   EXPECT_EQ(TARN_E_STALE, UpdateSettings(p));
}

TEST_F(UserFileTest, ToolsRunKeyKeepsItsSpellingAndEveryUpdateWrites)
{
   std::string p = File("config", "autoStart.DefaultContinueWhenToolsRun = \"FALSE\"\n");
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_EQ("0", Get(SETTINGS_VAL "autoStartDefaultContinueWhenToolsRun"));
   std::string req = Request(HOST "settingsState/");
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "autoStartDefaultContinueWhenToolsRun").c_str(), TRUE));
   ASSERT_EQ(0, UpdateSettings(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("ContinueWhenToolsRun = \"TRUE\"")) << text;
   EXPECT_EQ(text.find("ContinueWhenToolsRun"), text.rfind("ContinueWhenToolsRun")) << text;

   std::string fresh = dir_ + "/new-config";
   ASSERT_EQ(0, LoadSettings(fresh));
   Request(HOST "settingsState/");
   ASSERT_EQ(0, UpdateSettings(fresh));
   EXPECT_TRUE(Exists(fresh));
}

TEST_F(UserFileTest, LockoutPasswordNeverReachesTheTreeInTheClear)
{
   std::string p = File("config", "lockout.enabled = \"TRUE\"\n"
                                  "lockout.password = \"s3cret\"\n");
   ASSERT_EQ(0, LoadSettings(p));
   std::string token = Get(SETTINGS_VAL "lockoutPassword");
   EXPECT_EQ(std::string::npos, token.find("s3cret"));
   EXPECT_TRUE(TarnVmCfg_IsLockoutPasswordToken(token.c_str()));
   EXPECT_TRUE(TarnVmCfg_LockoutPasswordMatches(token.c_str(), "s3cret"));
   EXPECT_FALSE(TarnVmCfg_LockoutPasswordMatches(token.c_str(), "s3cre"));
   EXPECT_FALSE(TarnVmCfg_LockoutPasswordMatches("s3cret", "s3cret"));
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_EQ(token, Get(SETTINGS_VAL "lockoutPassword"));   // a reload changes nothing

   // Writing the token back keeps the file's password.
   Request(HOST "settingsState/");
   ASSERT_EQ(0, UpdateSettings(p));
   EXPECT_NE(std::string::npos, Read(p).find("lockout.password = \"s3cret\""));

   // A new password is written as given, then published as a new token.
   ASSERT_EQ(0, LoadSettings(p));
   std::string req = Request(HOST "settingsState/");
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "lockoutPassword").c_str(), "n3w"));
   ASSERT_EQ(0, UpdateSettings(p));
   EXPECT_NE(std::string::npos, Read(p).find("lockout.password = \"n3w\""));
   ASSERT_EQ(0, LoadSettings(p));
   EXPECT_TRUE(TarnVmCfg_LockoutPasswordMatches(Get(SETTINGS_VAL "lockoutPassword").c_str(),
                                                "n3w"));

   // An empty password stays empty.
   ASSERT_EQ(0, LoadSettings(File("empty", "lockout.enabled = \"TRUE\"\n")));
   EXPECT_EQ("", Get(SETTINGS_VAL "lockoutPassword"));
}

TEST_F(UserFileTest, SettingsCommandInputIsWrittenAfterTheGenerationCheck)
{
   ASSERT_EQ(0, LoadSettings(dir_ + "/none"));
   char cmd[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, HOST "cmd/##", cmd));
   std::string op = std::string(cmd) + (cmd[strlen(cmd) - 1] == '/' ? "op" : "/op");
   ASSERT_EQ(0, Tarn_Set(ctx_, op.c_str(), "setHostSettings"));
   std::string in = op + "/setHostSettings/in/";
   ASSERT_EQ(0, Tarn_SetInt(ctx_, (in + "val/minVmMemPct").c_str(), 75));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, (in + "val/generationNo").c_str(), 1));
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, in.c_str()));
   Dictionary *dict = Dictionary_Create();
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, dict);
   Bool change = FALSE;
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "val"));
   EXPECT_EQ(0, TarnVmCfg_SettingsWrite(ctx_, &cfgIf, &change));
   EXPECT_TRUE(change);
   EXPECT_EQ(75, Dict_GetLong(dict, 0, "prefryx.minVmMemPct"));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "generationNo", 7));
   EXPECT_EQ(TARN_E_STALE, TarnVmCfg_SettingsWrite(ctx_, &cfgIf, &change));
   Dictionary_Free(dict);
}

TEST_F(UserFileTest, SettingsUpdateFailsWhileAnotherProcessHoldsTheLock)
{
   std::string p = File("config", "lockout.enabled = \"FALSE\"\n");
   ASSERT_EQ(0, LoadSettings(p));
   std::string req = Request(HOST "settingsState/");
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "lockoutEnabled").c_str(), TRUE));
   tarndbtest::LockHolder holder;
   ASSERT_TRUE(holder.Hold(p, 3));
   char *errMsg = nullptr;
   EXPECT_EQ(TARN_E_MESSAGE, UpdateSettings(p, &errMsg));
   ASSERT_NE(nullptr, errMsg);
   EXPECT_NE(nullptr, strstr(errMsg, "Failed to obtain a write lock on the file"));
   free(errMsg);
   EXPECT_EQ("lockout.enabled = \"FALSE\"\n", Read(p));
}

}
