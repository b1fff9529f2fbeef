// Configuration file binding: hashed paths, deletion, hints, defaults, encrypted and merged files.
#include "userFileFixture.h"

#include "dict/dictionary.h"
#include "keySafe/keySafe.h"

#include <map>

namespace userfiletest {

/* Points "~" at the test directory for the life of the object. */
class HomeGuard {
public:
   explicit HomeGuard(const std::string &home)
   {
      const char *old = getenv("HOME");
      had_ = old != nullptr;
      if (had_) old_ = old;
      setenv("HOME", home.c_str(), 1);
      mkdir((home + "/.qarsen").c_str(), 0700);
   }
   ~HomeGuard()
   {
      if (had_) setenv("HOME", old_.c_str(), 1); else unsetenv("HOME");
   }
private:
   bool had_;
   std::string old_;
};

TEST(CfgFilePaths, HashedKeysAndPaths)
{
   char *key = TarnVmCfg_HashPath("abc", nullptr);
   EXPECT_STREQ("6a810647363e99a9", key);
   free(key);
   EXPECT_EQ(nullptr, TarnVmCfg_HashConfigFile(nullptr, "h"));

   char a[TARN_PATH_SIZE], b[TARN_PATH_SIZE];
   EXPECT_EQ(0, TarnVmCfg_GetVmPath("/nonexistent/x.ryx", "host1", a));
   EXPECT_EQ(0, TarnVmCfg_GetVmPath("/nonexistent/x.ryx", "host2", b));
   EXPECT_STRNE(a, b);
   EXPECT_EQ(0, strncmp(a, "/vm/#", 5));
   EXPECT_EQ(strlen("/vm/#") + 16 + 1, strlen(a));
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnVmCfg_GetVmPath(nullptr, "h", a));
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnVmCfg_GetProjPath(nullptr, "h", a));
   EXPECT_EQ(0, TarnVmCfg_GetProjPath("/p.rypj", nullptr, a));
   EXPECT_EQ(0, strncmp(a, "/proj/#", 7));
   EXPECT_EQ(0, TarnVmCfg_GetHotfixPath("/f.hf", nullptr, a));
   EXPECT_EQ(0, strncmp(a, "/hotfix/#", 9));
   EXPECT_EQ(0, TarnVmCfg_GetHostPath(nullptr, a));
   EXPECT_STREQ("/host2/#0d4b6b5eeea339da/", a);   // digest of nothing, little-endian
}

TEST_F(UserFileTest, LinkAndRelativePathNameTheSameVm)
{
   std::string target = File("vm.ryx", "config.version = \"8\"\n");
   std::string link = dir_ + "/link.ryx";
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   char viaTarget[TARN_PATH_SIZE], viaLink[TARN_PATH_SIZE], viaRel[TARN_PATH_SIZE];
   ASSERT_EQ(0, TarnVmCfg_GetVmPath(target.c_str(), "h", viaTarget));
   ASSERT_EQ(0, TarnVmCfg_GetVmPath(link.c_str(), "h", viaLink));
   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   ASSERT_EQ(0, chdir(dir_.c_str()));
   TarnRet ret = TarnVmCfg_GetVmPath("./vm.ryx", "h", viaRel);
   ASSERT_EQ(0, chdir(cwd));
   ASSERT_EQ(0, ret);
   EXPECT_STREQ(viaTarget, viaLink);
   EXPECT_STREQ(viaTarget, viaRel);
}

TEST_F(UserFileTest, DeleteRemovesNamesOnly)
{
   ASSERT_EQ(0, Tarn_Set(ctx_, PREF_VAL "zeli/webBrowser", "x"));

   // A regular file goes, and the Ex form unsets the tree.
   std::string plain = File("a.ryx", "config.version = \"8\"\n");
   EXPECT_EQ(0, TarnVmCfg_DeleteConfigFileEx(ctx_, plain.c_str(), PREF_VAL "zeli/webBrowser"));
   EXPECT_FALSE(Exists(plain));
   EXPECT_FALSE(IsSet(PREF_VAL "zeli/webBrowser"));

   // A link goes; what it points to stays.
   std::string target = File("t.ryx", "config.version = \"8\"\n");
   std::string link = dir_ + "/l.ryx";
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   EXPECT_EQ(0, TarnVmCfg_DeleteConfigFile(ctx_, link.c_str()));
   EXPECT_FALSE(Exists(link));
   EXPECT_EQ("config.version = \"8\"\n", Read(target));

   // A directory is refused and the tree kept.
   ASSERT_EQ(0, Tarn_Set(ctx_, PREF_VAL "zeli/webBrowser", "y"));
   std::string d = dir_ + "/d.ryx";
   ASSERT_EQ(0, mkdir(d.c_str(), 0700));
   EXPECT_EQ(TARN_E_INVALID_ARG,
             TarnVmCfg_DeleteConfigFileEx(ctx_, d.c_str(), PREF_VAL "zeli/webBrowser"));
   EXPECT_TRUE(Exists(d));
   EXPECT_EQ("y", Get(PREF_VAL "zeli/webBrowser"));

   // A file that is not there: nothing deleted, tree kept, no error.
   EXPECT_EQ(0, TarnVmCfg_DeleteConfigFileEx(ctx_, (dir_ + "/none.ryx").c_str(),
                                             PREF_VAL "zeli/webBrowser"));
   EXPECT_EQ("y", Get(PREF_VAL "zeli/webBrowser"));

   EXPECT_EQ(TARN_E_INVALID_ARG, TarnVmCfg_DeleteFile(ctx_, TARNVMCFG_FILE_CFG));
   EXPECT_EQ(1, TarnVmCfg_DeleteFile(ctx_, (TarnVmCfgFileType)9));
}

TEST_F(UserFileTest, HintsLoadAndUpdateWithReset)
{
   std::string p = File("preferences", "hints.hideAll = \"TRUE\"\n"
                                       "hint.welcome = \"TRUE\"\n"
                                       "Hint.tools = \"no\"\n"
                                       "hint.gone = \"FALSE\"\n"
                                       "pref.kvm = \"TRUE\"\n");
   ASSERT_EQ(0, TarnVmCfg_LoadUserFileEx(ctx_, HINTS_VAL, nullptr, nullptr,
                                         TARNVMCFG_FILE_HINTS, p.c_str(), nullptr));
   EXPECT_EQ("1", Get(HINTS_VAL "hideAll"));
   std::map<std::string, std::string> seen;
   char elem[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, HINTS_VAL));
   const char *from = "hint/#";
   std::string fromBuf;
   while (Tarn_GetNextSibling(ctx_, from, elem) == 0) {
      seen[Get(std::string(elem) + "id")] = Get(std::string(elem) + "enabled");
      fromBuf = elem;
      from = fromBuf.c_str();
   }
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   EXPECT_EQ((std::map<std::string, std::string>{ { "welcome", "1" }, { "tools", "0" },
                                                   { "gone", "0" } }),
             seen);

   // Without a request nothing is written.
   EXPECT_EQ(1, TarnVmCfg_UpdateUserFileEx(ctx_, HINTS_VAL, nullptr, nullptr,
                                           TARNVMCFG_FILE_HINTS, p.c_str(), nullptr));

   std::string req = Request("/user/hintsState/");
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "hideAll").c_str(), FALSE));
   std::string reqElem = req.substr(0, req.size() - strlen("val/"));
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (reqElem + "param/reset").c_str(), TRUE));
   EXPECT_EQ(1, TarnVmCfg_UpdateUserFileEx(ctx_, HINTS_VAL, nullptr, nullptr,
                                           TARNVMCFG_FILE_HINTS, p.c_str(), nullptr));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("hints.hideAll = \"FALSE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("hint.gone = \"TRUE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("tools = \"TRUE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.kvm = \"TRUE\"")) << text;
}

TEST_F(UserFileTest, DefaultsAreOverriddenByThePreferences)
{
   HomeGuard home(dir_);
   File(".qarsen/preferences", "pref.kvmMenuDelay = \"5\"\n");
   std::string defaults = File("defaults", "pref.kvmMenuDelay = \"9\"\npref.tip.index = \"3\"\n");
   ASSERT_EQ(0, TarnVmCfg_LoadUserFileEx(ctx_, PREF_VAL, nullptr, nullptr,
                                         TARNVMCFG_FILE_DEFAULTS, defaults.c_str(), nullptr));
   EXPECT_EQ("5", Get(PREF_VAL "zeli/kvmMenuDelay"));
   // The preferences file lacks tip.index, so its default wins over the defaults file.
   EXPECT_EQ("0", Get(PREF_VAL "zeli/tip/index"));
   Request("/user/prefState/");
   EXPECT_EQ(TARN_E_NOT_IMPLEMENTED,
             TarnVmCfg_UpdateUserFileEx(ctx_, PREF_VAL, nullptr, nullptr,
                                        TARNVMCFG_FILE_DEFAULTS, defaults.c_str(), nullptr));

   // The merged configuration: later files win (preferences over the user's config).
   File(".qarsen/config", "shared.key = \"config\"\nonly.config = \"c\"\n");
   File(".qarsen/preferences", "shared.key = \"prefs\"\n");
   Dictionary *dict = nullptr;
   char *errMsg = nullptr;
   ASSERT_EQ(0, TarnVmCfg_GetDictionary(nullptr, &dict, &errMsg));
   ASSERT_NE(nullptr, dict);
   char *v = Dict_GetString(dict, NULL, "shared.key");
   EXPECT_STREQ("prefs", v);
   free(v);
   v = Dict_GetString(dict, NULL, "only.config");
   EXPECT_STREQ("c", v);
   free(v);
   Dictionary_Free(dict);

   // A file that exists but cannot be read fails the whole merge.
   std::string bad = dir_ + "/.qarsen/config";
   ASSERT_EQ(0, unlink(bad.c_str()));
   ASSERT_EQ(0, mkdir(bad.c_str(), 0700));
   EXPECT_EQ(TARN_E_MESSAGE, TarnVmCfg_GetDictionary(nullptr, &dict, &errMsg));
   EXPECT_EQ(nullptr, dict);
   free(errMsg);
}

TEST_F(UserFileTest, KindsAndFiles)
{
   char *errMsg = nullptr;
   EXPECT_EQ(TARN_E_RYX_CORRUPT,
             TarnVmCfg_LoadUserFileEx(ctx_, PREF_VAL, nullptr, nullptr, TARNVMCFG_FILE_CFG,
                                      (dir_ + "/missing.ryx").c_str(), &errMsg));
   free(errMsg);
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnVmCfg_LoadUserFile(ctx_, PREF_VAL, nullptr, nullptr,
                                                        TARNVMCFG_FILE_CFG, nullptr));
   HomeGuard home(dir_);
   char *path = TarnVmCfg_GetFilePath(TARNVMCFG_FILE_PREF);
   EXPECT_EQ(dir_ + "/.qarsen/preferences", path);
   free(path);
   path = TarnVmCfg_GetFilePath(TARNVMCFG_FILE_INSTALL_CONFIG);
   EXPECT_STREQ("/usr/lib/qarsen-console/config", path);
   free(path);
   EXPECT_EQ(nullptr, TarnVmCfg_GetFilePath(TARNVMCFG_FILE_CFG));
   EXPECT_EQ(nullptr, TarnVmCfg_GetFilePath((TarnVmCfgFileType)7));
}

static KeySafeUserRing *
PasswordRing(const char *password)
{
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_Create(&ring));
#ifdef QARSEN_WEB
   /* The web flavour's ring takes the password's length. */
   EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_AddPassword(ring, password, strlen(password)));
#else
   EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_AddPassword(ring, password));
#endif
   return ring;
}

TEST_F(UserFileTest, EncryptedPreferencesStayEncrypted)
{
   std::string p = dir_ + "/preferences";
   KeySafeUserRing *ring = PasswordRing("open sesame");
   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(d, "pref.kvmMenuDelay = \"77\"\n", 0, FALSE));
   ASSERT_TRUE(Dictionary_Rekey(d, ring));
   ASSERT_TRUE(Dictionary_Write(d, p.c_str()));
   Dictionary_Free(d);
   ASSERT_EQ(std::string::npos, Read(p).find("kvmMenuDelay"));

   EXPECT_EQ(TARN_E_KEY_NEEDED, LoadPref(p));
   ASSERT_EQ(0, TarnVmCfg_LoadUserFileEx(ctx_, PREF_VAL, nullptr, ring, TARNVMCFG_FILE_PREF,
                                         p.c_str(), nullptr));
   EXPECT_EQ("77", Get(PREF_VAL "zeli/kvmMenuDelay"));

   std::string req = Request("/user/prefState/");
   ASSERT_EQ(0, Tarn_SetInt(ctx_, (req + "zeli/kvmMenuDelay").c_str(), 88));
   std::string before = Read(p);
   EXPECT_EQ(TARN_E_KEY_NEEDED, UpdatePref(p));
   EXPECT_EQ(before, Read(p));
   ASSERT_EQ(0, TarnVmCfg_UpdateUserFileEx(ctx_, PREF_VAL, nullptr, ring, TARNVMCFG_FILE_PREF,
                                           p.c_str(), nullptr));
   std::string text = Read(p);
   EXPECT_EQ(std::string::npos, text.find("kvmMenuDelay")) << text;
   EXPECT_NE(std::string::npos, text.find("encryption.data")) << text;
   ASSERT_EQ(0, TarnVmCfg_LoadUserFileEx(ctx_, PREF_VAL, nullptr, ring, TARNVMCFG_FILE_PREF,
                                         p.c_str(), nullptr));
   EXPECT_EQ("88", Get(PREF_VAL "zeli/kvmMenuDelay"));
   KeySafeUserRing_Destroy(ring);
}

}
