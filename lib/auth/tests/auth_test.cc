// Authentication against a password and shadow file of the test's own.
#include <gtest/gtest.h>

#include <crypt.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "auth/auth.h"

namespace {

/* From openssl passwd -6: "correct horse" and "other pass". */
const char kHashA[] =
   "$6$webSaltA$aSSQjS6Zn4uOve9jWwMsh.v0A0waVf31Mxs/pPa.cQ8vsstaKpOJ/QekdHiPB4i7NOfTy1JkJzCZR48WzNIol0";
const char kHashB[] =
   "$6$webSaltB$.UO.iLBVUSZTUFnxVTcglPLdIiayWLDHWyW1cIN3O3XgbeTfcQqORBRRfG.h.Wu6s2gpNbC2kv8EKYtTjO.dv.";

long Today()
{
   return (long)(time(NULL) / (24 * 60 * 60));
}

class AuthTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/authXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      dir_ = tmpl;
      std::ofstream(dir_ + "/passwd")
         << "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
         << "bob:" << kHashB << ":1002:1002::/home/bob:/bin/sh\n"
         << "empty::1003:1003::/:/bin/sh\n"
         << "locked:x:1004:1004::/:/bin/sh\n"
         << "noshadow:x:1005:1005::/:/bin/sh\n"
         << "expired:x:1006:1006::/:/bin/sh\n"
         << "inactive:x:1007:1007::/:/bin/sh\n"
         << "aging:x:1008:1008::/:/bin/sh\n"
         << "starred:*:1009:1009::/:/bin/sh\n";
      std::ofstream(dir_ + "/shadow")
         << "alice:" << kHashA << ":19000:0:99999:7:::\n"
         << "locked:!" << kHashA << ":19000:0:99999:7:::\n"
         /* Expired on day 2; inactive since day 1 + 10 + 5. */
         << "expired:" << kHashA << ":1:0:99999:7::2:\n"
         << "inactive:" << kHashA << ":1:0:10:7:5::\n"
         /* Past its maximum age but within its inactivity period; expires far ahead. */
         << "aging:" << kHashA << ":" << Today() - 12 << ":0:10:7:5:" << Today() + 1000 << ":\n";
      Auth_SetAccountFiles((dir_ + "/passwd").c_str(), (dir_ + "/shadow").c_str());
   }
   void TearDown() override
   {
      Auth_SetAccountFiles(NULL, NULL);
      unlink((dir_ + "/passwd").c_str());
      unlink((dir_ + "/shadow").c_str());
      rmdir(dir_.c_str());
   }
   std::string dir_;
};

}  // namespace

TEST_F(AuthTest, AcceptsOnlyTheRightPassword)
{
   const bool root = geteuid() == 0;
   struct Case {
      const char *user;
      const char *pass;
      uid_t uid;   /* 0: refused */
   } cases[] = {
      {"alice", "correct horse", root ? (uid_t)1001 : 0},   /* shadow: root only */
      {"alice", "correct hors", 0},
      {"alice", "", 0},
      {"bob", "other pass", 1002},                          /* hash in the passwd field */
      {"bob", "correct horse", 0},
      {"empty", "", 0},
      {"empty", "anything", 0},
      {"locked", "correct horse", 0},
      {"noshadow", "x", 0},
      {"nobody-here", "correct horse", 0},
      {"expired", "correct horse", 0},
      {"inactive", "correct horse", 0},
      {"aging", "correct horse", root ? (uid_t)1008 : 0},
      {"starred", "correct horse", 0},
   };
   for (const Case &c : cases) {
      /* Unknown, locked and unusable accounts are hashed too: their time tells nothing. */
      unsigned long hashes = Auth_HashCount();
      struct passwd *pw = Auth_AuthenticateUser(c.user, c.pass);
      EXPECT_EQ(hashes + 1, Auth_HashCount()) << c.user << " / " << c.pass;
      if (c.uid == 0) {
         EXPECT_EQ(nullptr, pw) << c.user << " / " << c.pass;
         continue;
      }
      ASSERT_NE(nullptr, pw) << c.user << " / " << c.pass;
      EXPECT_STREQ(c.user, pw->pw_name);
      EXPECT_EQ(c.uid, pw->pw_uid);
      EXPECT_STREQ("x", pw->pw_passwd);   /* the hash is not handed out */
      Auth_CloseToken(pw);
   }
   EXPECT_EQ(nullptr, Auth_AuthenticateUser(NULL, "x"));
   EXPECT_EQ(nullptr, Auth_AuthenticateUser("bob", NULL));
}

/*
 * A refusal without a usable account hashes with the method, cost and salt
 * of the accounts themselves, not the system's default: on an upgraded
 * system the two differ many times in cost, and the time would tell which
 * names exist.  Without any usable account, the default method.
 */
TEST_F(AuthTest, ARefusalHashesAsTheAccountsDo)
{
   const bool root = geteuid() == 0;
   char salt[CRYPT_GENSALT_OUTPUT_SIZE];
   ASSERT_NE(nullptr, crypt_gensalt_rn("$y$", 0, NULL, 0, salt, sizeof salt));
   struct crypt_data data = {};
   const std::string hashY = crypt_r("pass", salt, &data);
   const std::string settingY = hashY.substr(0, hashY.rfind('$') + 1);
   ASSERT_EQ(0u, settingY.find("$y$"));
   ASSERT_NE(nullptr, crypt_gensalt_rn(NULL, 0, NULL, 0, salt, sizeof salt));
   const std::string defaultMethod = std::string(salt).substr(0, std::string(salt).find('$', 1) + 1);
   const struct {
      const char *what;
      std::string passwd, shadow;
      std::string setting;   /* the start of the dummy setting */
   } cases[] = {
      { "the first usable account's, one of SHA-512", "", "",   /* the fixture's files */
        root ? "$6$webSaltA$" : "$6$webSaltB$" },
      { "yescrypt, with its cost and salt",
        "root:x:0:0::/:/bin/sh\nlocked:x:1:1::/:/bin/sh\ncarol:x:2:2::/:/bin/sh\n"
        "dan:" + hashY + ":3:3::/:/bin/sh\n",
        "root:*:19000::::::\nlocked:!" + std::string(kHashA) + ":19000::::::\ncarol:" + hashY + ":19000::::::\n",
        settingY },
      { "none usable: the default method",
        "root:*:0:0::/:/bin/sh\nempty::1:1::/:/bin/sh\nx:x:2:2::/:/bin/sh\n",
        "root:*:19000::::::\nempty::19000::::::\nx:!!:19000::::::\n", defaultMethod },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      if (!c.passwd.empty()) {
         std::ofstream(dir_ + "/passwd") << c.passwd;
         std::ofstream(dir_ + "/shadow") << c.shadow;
      }
      for (const char *user : { "nobody-here", "root", "empty" }) {   /* unknown, locked or empty */
         unsigned long hashes = Auth_HashCount();
         EXPECT_EQ(nullptr, Auth_AuthenticateUser(user, "pass")) << user;
         EXPECT_EQ(hashes + 1, Auth_HashCount()) << user;
         EXPECT_EQ(0u, std::string(Auth_LastDummySetting()).find(c.setting))
            << user << ": " << Auth_LastDummySetting();
      }
   }
}
