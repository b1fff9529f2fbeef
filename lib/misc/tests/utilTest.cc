/*
 * Utilities: expansion of "~" and variables, file-name derivation, path
 * shortening, string lists, checksums, primes, throttling, the safe
 * temporary directory, backtraces and the common state.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>

#include "../../../tests/peers/peerUtil.h"
#include "misc/commonState.h"
#include "misc/util.h"

namespace {

std::string Own(char *s)
{
   std::string r = s != NULL ? s : "<null>";
   free(s);
   return r;
}

using peers::ScopedEnv;

}  // namespace

TEST(UtilExpand, TildeAndVariables)
{
   ScopedEnv home("HOME", "/home/u");
   ScopedEnv pid("PID", NULL);
   ScopedEnv myVar("QARSEN_TEST_VAR", "val");
   ScopedEnv unset("QARSEN_TEST_UNSET", NULL);
   std::string p = std::to_string(getpid());
   struct {
      const char *in;
      std::string out;
   } cases[] = {
      {"plain/name", "plain/name"},
      {"~/x", "/home/u/x"},
      {"~", "/home/u"},
      {"~nobodyhere_qarsen/x", "~nobodyhere_qarsen/x"},
      {"~root/y", "/root/y"},
      {"$HOME/$PID.log", "/home/u/" + p + ".log"},
      {"$pid", p},
      {"a/$QARSEN_TEST_VAR-b", "a/val-b"},
      {"a$", "a$"},
      {"${HOME}", "${HOME}"},
      {"x$QARSEN_TEST_UNSET/y", "x/y"},
      {"mid~/z", "mid~/z"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, Own(Util_ExpandString(c.in))) << c.in;
   }
   std::string many;
   for (int i = 0; i < 101; i++) {
      many += "$A";
   }
   EXPECT_EQ(nullptr, Util_ExpandString(many.c_str()));
}

TEST(UtilNames, DeriveFileName)
{
   struct {
      const char *source, *name, *ext;
      const char *out;
   } cases[] = {
      {"/vm/a.cfg", NULL, "log", "/vm/a.log"},
      {"/vm/a.cfg", "b.dsk", NULL, "/vm/b.dsk"},
      {"/vm/a.cfg", "b", "dsk", "/vm/b.dsk"},
      {"/vm/a.cfg", "/abs/c", "x", "/abs/c.x"},
      {"a.cfg", NULL, "log", "a.log"},
      {"./a.cfg", "b", NULL, "b"},
      {"/vm/noext", NULL, "log", "/vm/noext.log"},
      {"/a.cfg", NULL, "log", "/a.log"},
      {"/a.cfg", "b", NULL, "/b"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, Own(Util_DeriveFileName(c.source, c.name, c.ext))) << c.source;
   }
   EXPECT_EQ(nullptr, Util_DeriveFileName(NULL, "a", NULL));
   EXPECT_EQ(nullptr, Util_DeriveFileName("/a", NULL, NULL));
}

TEST(UtilNames, ShortenPathAndAbsolute)
{
   char buf[10];
   Util_ShortenPath(buf, "/very/long/path", sizeof buf);
   EXPECT_STREQ("...g/path", buf);
   Util_ShortenPath(buf, "/short", sizeof buf);
   EXPECT_STREQ(".../short", buf);
   Util_ShortenPath(buf, "/shor", sizeof buf);
   EXPECT_STREQ("/shor", buf);
   Util_ShortenPath(buf, "/short", 4);
   EXPECT_STREQ("...", buf);
   EXPECT_TRUE(Util_IsAbsolutePath("/x"));
   EXPECT_FALSE(Util_IsAbsolutePath("x"));
   EXPECT_FALSE(Util_IsAbsolutePath(NULL));
   EXPECT_EQ("/", Own(Util_GetCanonicalPath("/tmp/..")));
   EXPECT_EQ(nullptr, Util_GetCanonicalPath("/no/such/qarsen/path"));
}

TEST(UtilStringList, RoundTripWithNulAndHash)
{
   const char *items[] = {"a#b", "", "c d", "#23"};
   char *text = Util_EncodeStringList((char **)items, 4);
   ASSERT_NE(nullptr, text);
   EXPECT_STREQ("a#23b#00#00c d#00#2323#00", text);
   size_t count = 0;
   char **list = Util_DecodeStringList(text, &count);
   ASSERT_NE(nullptr, list);
   ASSERT_EQ(4u, count);
   for (size_t i = 0; i < count; i++) {
      EXPECT_STREQ(items[i], list[i]);
      free(list[i]);
   }
   EXPECT_EQ(nullptr, list[4]);
   free(list);
   free(text);
}

TEST(UtilChecksum, CrcAgreesWithZlib)
{
   EXPECT_EQ(0x352441C2u, CRC_Compute("abc", 3));
   EXPECT_EQ(0u, CRC_Compute("", 0));
   std::mt19937 rng(7);
   std::string data;
   for (int i = 0; i < 3000; i++) {
      data += (char)rng();
   }
   EXPECT_EQ((uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size()),
             CRC_Compute(data.data(), data.size()));
}

TEST(UtilChecksum, WordsAndTail)
{
   const uint8_t d[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
   EXPECT_EQ(0x04030201u ^ 0x08070605u, Util_Checksum32(d, 8));
   EXPECT_EQ(0x04030201u ^ (5u << 24), Util_Checksum(d, 5));
   EXPECT_EQ(0x04030201u ^ (0x0605u << 16), Util_Checksum(d, 6));
   EXPECT_EQ(0x04030201u ^ (5u << 24 | 0x0706u << 8), Util_Checksum(d, 7));
   EXPECT_EQ(0x04030201u ^ 0x08070605u ^ (9u << 24 | 0x0B0Au << 8), Util_Checksum(d, 11));
   struct iovec iov[2] = {{(void *)d, 4}, {(void *)(d + 4), 1}};
   EXPECT_EQ(0x04030201u ^ (5u << 24), Util_Checksumv(iov, 2));
}

TEST(UtilChecksumDeathTest, Preconditions)
{
   const uint8_t d[4] = {0};
   EXPECT_DEATH(Util_Checksum32(d, 3), "ASSERT");
   EXPECT_DEATH(Util_GetPrime(4294967292u), "NOT_IMPLEMENTED");
}

TEST(UtilMisc, PrimesThrottleData2Buffer)
{
   struct {
      uint32_t n, p;
   } primes[] = {{0, 2}, {2, 2}, {3, 3}, {4, 5}, {24, 29}, {97, 97},
                 {4294967291u, 4294967291u}, {4294967280u, 4294967291u}};
   for (const auto &c : primes) {
      EXPECT_EQ(c.p, Util_GetPrime(c.n)) << c.n;
   }
   uint32_t yes[] = {0, 99, 100, 9900, 10000, 990000, 1000000, 5000000};
   uint32_t no[] = {101, 9999, 10100, 1000100, 1010000};
   for (uint32_t c : yes) {
      EXPECT_TRUE(Util_Throttle(c)) << c;
   }
   for (uint32_t c : no) {
      EXPECT_FALSE(Util_Throttle(c)) << c;
   }
   char buf[8];
   const uint8_t bytes[] = {0xAB, 0x01, 0xFF};
   EXPECT_FALSE(Util_Data2Buffer(buf, sizeof buf, bytes, 3));
   EXPECT_STREQ(" AB 01", buf);
   char big[16];
   EXPECT_TRUE(Util_Data2Buffer(big, sizeof big, bytes, 3));
   EXPECT_STREQ(" AB 01 FF", big);
}

// The id is kept per thread; other threads and a fork child get their own.
TEST(UtilProcess, ThreadIdPerThreadAndAfterFork)
{
   pid_t mine = Util_GetCurrentThreadId();
   EXPECT_EQ((pid_t)syscall(SYS_gettid), mine);
   EXPECT_EQ(mine, Util_GetCurrentThreadId());
   pid_t other = 0;
   std::thread t([&other] { other = Util_GetCurrentThreadId(); });
   t.join();
   EXPECT_NE(0, other);
   EXPECT_NE(mine, other);

   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   pid_t child = fork();
   ASSERT_NE(-1, child);
   if (child == 0) {
      pid_t ids[2] = { Util_GetCurrentThreadId(), (pid_t)syscall(SYS_gettid) };
      _exit(write(fds[1], ids, sizeof ids) == (ssize_t)sizeof ids ? 0 : 1);
   }
   close(fds[1]);
   pid_t ids[2] = { 0, 0 };
   EXPECT_EQ((ssize_t)sizeof ids, read(fds[0], ids, sizeof ids));
   close(fds[0]);
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_EQ(child, ids[1]);
   EXPECT_EQ(ids[1], ids[0]);
   EXPECT_EQ(mine, Util_GetCurrentThreadId());
}

TEST(UtilProcess, ThreadIdNameAndCommonState)
{
   EXPECT_EQ(getpid(), Util_GetCurrentThreadId());
   char name[64];
   ASSERT_TRUE(Util_GetProcessName(getpid(), name, sizeof name));
   EXPECT_EQ(0, strncmp(name, "misc", 4)) << name;
   char tiny[2];
   EXPECT_FALSE(Util_GetProcessName(getpid(), tiny, sizeof tiny));
   EXPECT_TRUE(Util_Init());

   CommonState_Init();
   CommonState *cs = CommonState_Get();
   ASSERT_NE(nullptr, cs);
   EXPECT_EQ(nullptr, cs->poll);
   EXPECT_EQ(nullptr, cs->pref);
   CommonState_InitThread(cs);
   EXPECT_EQ(cs, CommonState_Get());
   CommonState_Exit();
   EXPECT_EQ(nullptr, CommonState_Get());
}

static void CollectLine(void *data, const char *fmt, ...)
{
   char line[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(line, sizeof line, fmt, ap);
   va_end(ap);
   *(std::string *)data += line;
}

TEST(UtilBacktrace, FramesAtFullWidth)
{
   std::string out;
   Util_BacktraceWithFunc(0, CollectLine, &out);
   EXPECT_EQ(0u, out.find("Backtrace:\n"));
   EXPECT_NE(std::string::npos, out.find("Backtrace[0] eip 0x")) << out;
   /* 16 hex digits: a 64-bit address is never cut to 32 bits. */
   size_t at = out.find("eip 0x");
   ASSERT_NE(std::string::npos, at);
   EXPECT_EQ(std::string::npos, out.substr(at + 6, 16).find_first_not_of("0123456789abcdef"));
   out.clear();
   Util_BacktraceWithFunc(77, CollectLine, &out);
   EXPECT_EQ(0u, out.find("Backtrace for bugNr=77\n"));
}

class SafeTmpDirTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/safeTmpTestXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      root = tmpl;
   }
   void TearDown() override
   {
      std::string cmd = "rm -rf '" + root + "'";
      ASSERT_EQ(0, system(cmd.c_str()));
   }
   std::string root;
};

/*
 * One process caches one directory, so the whole life of the cache is in a
 * child: a loose existing directory is refused, the chosen one is 0700 and
 * ours, and later calls (and temporary files) use it.
 */
TEST_F(SafeTmpDirTest, LooseExistingDirectoryIsNotUsed)
{
   EXPECT_EXIT({
      setenv("TMPDIR", root.c_str(), 1);
      char *user = UtilGetUserName(geteuid());
      if (user == NULL) {
         exit(10);
      }
      std::string loose = root + "/qarsen-" + user;
      mkdir(loose.c_str(), 0755);
      chmod(loose.c_str(), 0755);
      char *dir = Util_GetSafeTmpDir(FALSE);
      if (dir == NULL) {
         exit(11);
      }
      std::string d = dir;
      struct stat st;
      if (d == loose || d.rfind(loose + "-", 0) != 0) {
         exit(12);
      }
      if (lstat(dir, &st) != 0 || (st.st_mode & 0777) != 0700 || st.st_uid != geteuid()) {
         exit(13);
      }
      char *again = Util_GetSafeTmpDir(FALSE);
      if (again == NULL || d != again) {
         exit(14);
      }
      char *tmpName = NULL;
      int fd = Util_MakeSafeTemp("tag", &tmpName);
      if (fd < 0 || tmpName == NULL || std::string(tmpName).rfind(d + "/tag", 0) != 0) {
         exit(15);
      }
      exit(0);
   }, ::testing::ExitedWithCode(0), "");
}

TEST_F(SafeTmpDirTest, ExistingPrivateDirectoryIsReused)
{
   EXPECT_EXIT({
      setenv("TMPDIR", root.c_str(), 1);
      char *user = UtilGetUserName(geteuid());
      std::string mine = root + "/qarsen-" + (user != NULL ? user : "");
      mkdir(mine.c_str(), 0700);
      char *dir = Util_GetSafeTmpDir(FALSE);
      exit(dir != NULL && mine == dir ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

TEST_F(SafeTmpDirTest, MakeSureDirExistsAndAccessible)
{
   std::string d = root + "/sub";
   EXPECT_TRUE(Util_MakeSureDirExistsAndAccessible(d.c_str(), 0700));
   struct stat st;
   ASSERT_EQ(0, stat(d.c_str(), &st));
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_TRUE(Util_MakeSureDirExistsAndAccessible(d.c_str(), 0700));
   std::string f = root + "/file";
   FILE *fp = fopen(f.c_str(), "w");
   ASSERT_NE(nullptr, fp);
   fclose(fp);
   EXPECT_FALSE(Util_MakeSureDirExistsAndAccessible(f.c_str(), 0700));
}

static void CloseAllButOne()
{
   int a = dup(2);
   int b = dup(2);
   int c = dup(2);
   int keep[] = {b};
   Util_CloseAllFds(3, keep, 1);
   bool ok = fcntl(a, F_GETFD) == -1 && fcntl(c, F_GETFD) == -1 &&
             fcntl(b, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
   exit(ok ? 0 : 1);
}

TEST(UtilProcessDeathTest, CloseAllFdsKeepsOnlyTheListed)
{
   EXPECT_EXIT(CloseAllButOne(), ::testing::ExitedWithCode(0), "");
}
