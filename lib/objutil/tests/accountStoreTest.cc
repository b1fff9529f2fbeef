/*
 * The account store in a temporary home: round trips of every byte value,
 * the file's form and mode, certificates, refusals, and HOME unset.
 */
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "objutil/oruAccount.h"
#include "../../../tests/peers/seedMutation.h"
#include "accountStoreFuzzBody.h"
#include "oruTestUtil.h"

using namespace oru;

namespace {

std::string
ReadAll(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

int
ModeOf(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

class OruAccountStore : public ::testing::Test {
protected:
   void SetUp() override
   {
      const char *h = getenv("HOME");
      hadHome = h != nullptr;
      if (hadHome) {
         savedHome = h;
      }
      setenv("HOME", home.path.c_str(), 1);
      store = Crypto::NewAccountStore();
   }
   void TearDown() override
   {
      delete store;
      if (hadHome) {
         setenv("HOME", savedHome.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
   }
   std::string Get(const char *name)
   {
      String out;
      return store->GetAccount(name, nullptr, out) ? oruTest::Str(out) : "<false>";
   }
   bool Set(const char *name, const std::string &value)
   {
      return store->SetAccount(name, nullptr, String(String::BORROW, value.data(), (int)value.size()));
   }

   oruTest::TempDir home;
   Crypto::AccountStore *store = nullptr;
   bool hadHome = false;
   std::string savedHome;
};

}  // namespace

TEST_F(OruAccountStore, AccountsRoundTripEveryByte)
{
   std::string every;
   for (int b = 1; b <= 255; b++) {
      every += (char)b;
   }
   std::string file = home.File(".oru-passwd");
   EXPECT_EQ(Get("xalice"), "<false>");  // first use makes the empty store
   EXPECT_EQ(ModeOf(file), 0600);
   ASSERT_TRUE(Set("xalice", "plainSecret" + every));
   ASSERT_TRUE(Set("xbob", "second"));
   EXPECT_EQ(Get("yalice"), "plainSecret" + every);  // the key omits the first character
   EXPECT_EQ(Get("xbob"), "second");

   std::string text = ReadAll(file);
   EXPECT_EQ(text.rfind("<oru><AccountInfo><alice>", 0), 0u) << text;
   EXPECT_EQ(text.find("plainSecret"), std::string::npos);
   EXPECT_EQ(text.find("second"), std::string::npos);
   EXPECT_EQ(ModeOf(file), 0600);

   ASSERT_TRUE(Set("xbob", ""));  // keeps the stored value
   EXPECT_EQ(Get("xbob"), "second");
   ASSERT_TRUE(Set("xbob", "third"));
   EXPECT_EQ(Get("xbob"), "third");

   EXPECT_TRUE(store->RemoveAccount("xalice"));
   EXPECT_EQ(Get("xalice"), "<false>");
   EXPECT_EQ(Get("xbob"), "third");
   std::string before = ReadAll(file);
   EXPECT_FALSE(store->RemoveAccount("xalice"));
   EXPECT_EQ(ReadAll(file), before);

   // No key, or a key the file could not hold as an element name.
   for (const char *bad : {"ab", "x", "", "x<a>", "xa b", "x1abc", "x../up"}) {
      EXPECT_FALSE(Set(bad, "v")) << bad;
      EXPECT_EQ(Get(bad), "<false>") << bad;
   }
   String none;
   EXPECT_FALSE(store->GetAccount(nullptr, nullptr, none));
   EXPECT_EQ(Get("xbob"), "third");
}

TEST_F(OruAccountStore, CertificatesComeBackExactly)
{
   std::string bytes;
   for (int i = 0; i < 3000; i++) {
      bytes += (char)(i * 7);
   }
   ASSERT_TRUE(store->SetCertificate("hostCert", bytes.data(), (int)bytes.size()));
   EXPECT_EQ(ModeOf(home.File("hostCert")), 0600);
   EXPECT_EQ(ReadAll(home.File("hostCert")), bytes);
   EXPECT_EQ(ReadAll(home.File(".oru-passwd")).find(home.path), std::string::npos);
   ASSERT_TRUE(store->SetCertificate("hostCert", "short", 5));  // replaces the file
   char *data = nullptr;
   int length = -1;
   ASSERT_TRUE(store->GetCertificate("hostCert", data, length));
   EXPECT_EQ(std::string(data, (size_t)length), "short");
   delete[] data;
   EXPECT_FALSE(store->GetCertificate("otherCert", data, length));
   EXPECT_FALSE(store->SetCertificate("../escape", "x", 1));

   // A write that cannot complete is a failure, and leaves no partial file.
   struct rlimit saved, small = {16384, 16384};
   getrlimit(RLIMIT_FSIZE, &saved);
   small.rlim_max = saved.rlim_max;
   sighandler_t old = signal(SIGXFSZ, SIG_IGN);
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
   std::string big(65536, 'c');
   bool wrote = store->SetCertificate("bigCert", big.data(), (int)big.size());
   setrlimit(RLIMIT_FSIZE, &saved);
   signal(SIGXFSZ, old);
   EXPECT_FALSE(wrote);
   EXPECT_EQ(ModeOf(home.File("bigCert")), -1);
   EXPECT_FALSE(store->GetCertificate("bigCert", data, length));
}

// What a file holds besides elements (a declaration, comments) is not where a value goes:
// each set value reads back, also from the file.
TEST_F(OruAccountStore, ValuesGoIntoElementsWhateverElseTheFileHolds)
{
   const char *const files[] = {
      "<?xml version=\"1.0\"?><oru/>",
      "<!-- kept --><oru><AccountInfo><bob>3e3f</bob></AccountInfo></oru>",
      "<?xml version=\"1.0\"?>\n<!-- kept -->\n<oru><AccountInfo><bob>3e3f</bob></AccountInfo></oru>\n",
   };
   for (const char *text : files) {
      SCOPED_TRACE(text);
      oruTest::WriteFile(home.File(".oru-passwd"), text);
      ASSERT_TRUE(Set("xalice", "secret"));
      EXPECT_EQ(Get("xalice"), "secret");
      EXPECT_NE(ReadAll(home.File(".oru-passwd")).find("<alice>"), std::string::npos);
      EXPECT_EQ(Get("xbob"), strstr(text, "<bob>") != nullptr ? "bc" : "<false>");
      EXPECT_TRUE(store->RemoveAccount("xalice"));
      EXPECT_EQ(Get("xalice"), "<false>");
   }
}

// An entry the store cannot read stays unreadable after another is set, though the
// rewrite escapes its text ("30>" became "30&gt;", whose first part read as "l").
TEST_F(OruAccountStore, AnUnreadableEntryStaysUnreadableAfterARewrite)
{
   for (const char *bob : {"30>", "30<x/>3e", "30&amp;"}) {
      SCOPED_TRACE(bob);
      oruTest::WriteFile(home.File(".oru-passwd"),
                         std::string("<oru><AccountInfo><bob>") + bob + "</bob></AccountInfo></oru>");
      EXPECT_EQ(Get("xbob"), "<false>");
      ASSERT_TRUE(Set("xalice", "secret"));
      EXPECT_EQ(Get("xbob"), "<false>");
      EXPECT_EQ(Get("xalice"), "secret");
      // Set itself, the entry holds the new value alone.
      ASSERT_TRUE(Set("xbob", "new"));
      EXPECT_EQ(Get("xbob"), "new");
   }
}

TEST_F(OruAccountStore, LinksAreNotFollowed)
{
   std::string target = home.File("elsewhere");
   oruTest::WriteFile(target, "untouched");
   ASSERT_EQ(symlink(target.c_str(), home.File(".oru-passwd").c_str()), 0);
   EXPECT_FALSE(Set("xalice", "secret"));
   EXPECT_EQ(ReadAll(target), "untouched");
}

/*
 * Without HOME the store is in the account's home directory, never in the
 * current one.  Needs root to become an account whose home is not the
 * tester's.
 */
TEST_F(OruAccountStore, HomeUnsetUsesTheAccountsHome)
{
   struct passwd *nobody = getpwnam("nobody");
   if (geteuid() != 0 || nobody == nullptr) {
      GTEST_SKIP() << "needs root and the account nobody";
   }
   uid_t uid = nobody->pw_uid;
   gid_t gid = nobody->pw_gid;
   std::string dir = nobody->pw_dir;
   struct stat st;
   if (stat(dir.c_str(), &st) == 0) {
      GTEST_SKIP() << "nobody's home exists";
   }
   ASSERT_EQ(chmod(home.path.c_str(), 0777), 0);
   pid_t pid = fork();
   if (pid == 0) {
      unsetenv("HOME");
      bool ok = chdir(home.path.c_str()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
      Crypto::AccountStore *s = Crypto::NewAccountStore();
      bool stored = s->SetAccount("xalice", nullptr, String(String::BORROW, "secret"));
      _exit(!ok ? 2 : stored ? 3 : 0);
   }
   int status = -1;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   EXPECT_EQ(ModeOf(home.File(".oru-passwd")), -1);  // not in the current directory
}

/* Seeded mutations of the store file through the fuzz target's body (a HOME of its own). */
TEST(OruAccountStoreFuzz, AnyStoreFileIsReadOrRefusedWhole)
{
   const char *h = getenv("HOME");
   std::string saved = h != nullptr ? h : "";
   int read = 0;
   for (const auto &seed : accountfuzz::Seeds()) {
      read += accountfuzz::FuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
   }
   EXPECT_EQ(6, read);   // all but the one the loader refuses
   peers::Mutator m = { 0x510e527fade682d1ULL, 0, "<>/?!-_ abcdef0123456789oruAccountInfoCert" };
   peers::RunSeededMutations(accountfuzz::Seeds(), 60, m, [](const std::string &in) {
      accountfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
   if (h != nullptr) {
      setenv("HOME", saved.c_str(), 1);
   } else {
      unsetenv("HOME");
   }
}
