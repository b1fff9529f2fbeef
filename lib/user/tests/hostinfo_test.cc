// Host facts against /proc, uname and the password database; the clock's
// backward-step rule; CPU counting from made-up processor registers;
// running programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "user/hostinfo.h"
#include "user/hostinfoInt.h"

namespace {

// Compares Hostinfo answers with an independent source: /proc text fetched by ReadFile, uname,
// sysconf-like kernel figures, or the exit status of a child. Where the real machine offers only
// one case, the tests call the inner Hostinfo functions with made-up clock readings, release
// strings and CPUID registers instead. The clock keeps state between calls, so its test resets it
// before and after the made-up times. Tests that start programs reap each child, so that none is
// left for a later wait.
std::string ReadFile(const char *path)
{
   std::string s;
   FILE *f = fopen(path, "r");
   if (f == NULL) {
      return s;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      s.append(buf, n);
   }
   fclose(f);
   return s;
}

TEST(Hostinfo, ClockFollowsWallTimeAndSurvivesSettingItBack)
{
   HostinfoRealTimeReset();
   const int64_t t = 1700000000LL * 1000000;
   EXPECT_EQ(t, HostinfoRealTimeStep(t));
   EXPECT_EQ(t + 250, HostinfoRealTimeStep(t + 250));
   const int64_t hourBack = t + 250 - 3600LL * 1000000;
   // The wall clock falls back an hour, yet the result moves one microsecond past the last one, t
   // + 250. The offset found here is kept: when the wall clock then gains 1000, so does the
   // result, giving t + 1251.
   EXPECT_EQ(t + 251, HostinfoRealTimeStep(hourBack));
   EXPECT_EQ(t + 251 + 1000, HostinfoRealTimeStep(hourBack + 1000));
   // An unchanged reading returns the same time again; only a backward step adds the extra
   // microsecond.
   EXPECT_EQ(t + 251 + 1000, HostinfoRealTimeStep(hourBack + 1000));
   HostinfoRealTimeReset();

   int64_t prev = Hostinfo_ReadRealTime();
   for (int i = 0; i < 1000; i++) {
      int64_t now = Hostinfo_ReadRealTime();
      // Equal values are allowed, as two reads can fall within one microsecond.
      ASSERT_GE(now, prev);
      prev = now;
   }
   int64_t tod;
   Hostinfo_GetTimeOfDay(&tod);
   // The second may change between the two calls, hence the tolerance of one.
   EXPECT_LE(llabs(tod / 1000000 - (int64_t)time(NULL)), 1);
}

TEST(Hostinfo, KernelVersionMatchesUname)
{
   struct utsname un;
   ASSERT_EQ(0, uname(&un));
   char *release = Hostinfo_OSVersionString();
   // The release string is expected to be cut at 64 characters.
   EXPECT_EQ(std::string(un.release).substr(0, 64), release);
   free(release);

   int major = -1, minor = -1;
   ASSERT_EQ(2, sscanf(un.release, "%d.%d", &major, &minor));
   EXPECT_EQ(major, Hostinfo_OSVersion(0));
   EXPECT_EQ(minor, Hostinfo_OSVersion(1));
   // An index outside the version parts answers 0.
   EXPECT_EQ(0, Hostinfo_OSVersion(3));
   EXPECT_EQ(0, Hostinfo_OSVersion(-1));

   char w1[65], w2[65];
   bool smp = sscanf(un.version, "%64s %64s", w1, w2) == 2 && strcmp(w2, "SMP") == 0;
   EXPECT_EQ(smp, (bool)Hostinfo_OSIsSMP());
}

TEST(Hostinfo, ReleaseAndVersionParsing)
{
   // A suffix after the numbers is ignored and missing parts count as 0, so "5.15" gives 5, 15, 0.
   // Text without a leading number fails.
   struct { const char *text; bool ok; int a, b, c; } releases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"2.6.32", true, 2, 6, 32},
      {"5.15", true, 5, 15, 0},
      {"4", true, 4, 0, 0},
      {"linux", false, 0, 0, 0},
   };
   for (auto &r : releases) {
      // The nines show that missing parts are really written as 0.
      int n[3] = {9, 9, 9};
      EXPECT_EQ(r.ok, (bool)HostinfoParseRelease(r.text, n)) << r.text;
      if (r.ok) {
         EXPECT_EQ(r.a, n[0]);
         EXPECT_EQ(r.b, n[1]);
         EXPECT_EQ(r.c, n[2]);
      }
   }
   EXPECT_TRUE(HostinfoVersionIsSMP("#1 SMP PREEMPT_DYNAMIC Debian"));
   // SMP must be the whole second word; a longer word or a later place does not count.
   EXPECT_FALSE(HostinfoVersionIsSMP("#1 SMPX Tue"));
   EXPECT_FALSE(HostinfoVersionIsSMP("#1 PREEMPT SMP"));
   EXPECT_FALSE(HostinfoVersionIsSMP("#1"));
}

TEST(Hostinfo, ProcessorCountMatchesCpuinfo)
{
   std::string info = ReadFile("/proc/cpuinfo");
   unsigned int lines = 0;
   for (size_t pos = 0; pos < info.size();) {
      // The comparison is made only at the start of a line, so the word inside another line's text
      // is not counted.
      if (info.compare(pos, 9, "processor") == 0) {
         lines++;
      }
      size_t nl = info.find('\n', pos);
      pos = nl == std::string::npos ? info.size() : nl + 1;
   }
   ASSERT_GT(lines, 0u);
   EXPECT_EQ(lines, Hostinfo_NumCPUs());
   EXPECT_EQ(lines, Hostinfo_NumCPUs());

   // A missing file and a file without processor lines both give (unsigned int)-1, never a count
   // of 0.
   EXPECT_EQ((unsigned int)-1, HostinfoCountCPUs("/nonexistent/cpuinfo"));
   char path[] = "/tmp/cpuinfoXXXXXX";
   int fd = mkstemp(path);
   ASSERT_EQ(11, write(fd, "vendor : x\n", 11));
   close(fd);
   EXPECT_EQ((unsigned int)-1, HostinfoCountCPUs(path));
   unlink(path);
}

TEST(Hostinfo, CpuCountsFromRegisters)
{
   const uint32_t ht = 1u << 28;
   // Bits 16 to 23 of the third leaf value give the logical processors per package. In the "intel
   // P4 dual core HT" row that is 4, so 8 logical processors make 2 packages; 1u << 26 encodes 2
   // cores per package, hence 4 cores. Division rounds up: in the "uneven" row 4 processors at 3
   // per package make 2 packages. The K8 row's last value 1 likewise means 2 cores per package.
   struct {
      const char *what;
      CpuidVendor vendor;
      HostinfoCpuidLeaves leaves;
      uint32_t logical;
      uint32_t phys, cores;
   } cases[] = {
      // Family 6 (every current Intel part): one core, one thread per package.
      {"intel family 6", CPUID_VENDOR_INTEL, {22, 0x000906EA, 0x00100800, 0, ht, 0, 0x80000008, 0}, 8, 8, 8},
      {"intel P4 HT", CPUID_VENDOR_INTEL, {2, 0x00000F29, 0x00020000, 0, ht, 0, 0x80000004, 0}, 4, 2, 2},
      {"intel P4 dual core HT", CPUID_VENDOR_INTEL, {5, 0x00000F64, 0x00040000, 0, ht, 1u << 26, 0x80000008, 0}, 8, 2, 4},
      {"intel uneven", CPUID_VENDOR_INTEL, {5, 0x00000F64, 0x00030000, 0, ht, 1u << 26, 0x80000008, 0}, 4, 2, 4},
      {"intel fewer than a package", CPUID_VENDOR_INTEL, {2, 0x00000F29, 0x00020000, 0, ht, 0, 0x80000004, 0}, 1, 1, 1},
      {"amd K8 dual core", CPUID_VENDOR_AMD, {1, 0x00020F32, 0, 0, 0, 0, 0x80000018, 1}, 4, 2, 4},
      {"amd zen", CPUID_VENDOR_AMD, {16, 0x00800F12, 0, 0, 0, 0, 0x80000020, 15}, 16, 16, 16},
   };
   for (auto &c : cases) {
      HostinfoCpuIdInfo info;
      memset(&info, 0, sizeof info);
      ASSERT_TRUE(HostinfoComputeCpuCounts(c.vendor, &c.leaves, c.logical, &info)) << c.what;
      EXPECT_EQ(c.logical, info.numLogCPUs) << c.what;
      EXPECT_EQ(c.phys, info.numPhysCPUs) << c.what;
      EXPECT_EQ(c.cores, info.numCores) << c.what;
   }
   HostinfoCpuIdInfo info;
   // (uint32_t)-1 is what a failed processor count returns, so that failure has to carry through.
   EXPECT_FALSE(HostinfoComputeCpuCounts(CPUID_VENDOR_INTEL, &cases[0].leaves, (uint32_t)-1, &info));
}

TEST(Hostinfo, CpuidOnThisMachine)
{
#if defined(__x86_64__) || defined(__i386__)
   std::string info = ReadFile("/proc/cpuinfo");
   bool known = info.find("GenuineIntel") != std::string::npos ||
                info.find("AuthenticAMD") != std::string::npos;
   HostinfoCpuIdInfo ci;
   memset(&ci, 0, sizeof ci);
   // The call is expected to succeed for these two vendors only.
   ASSERT_EQ(known, (bool)Hostinfo_GetCpuid(&ci));
   if (known) {
      EXPECT_EQ(Hostinfo_NumCPUs(), ci.numLogCPUs);
      EXPECT_GE(ci.numLogCPUs, ci.numCores);
      EXPECT_GE(ci.numCores, ci.numPhysCPUs);
      // Feature bit 0 reports the FPU. The spaces around the word keep names such as fpu_exception
      // from matching.
      EXPECT_EQ(info.find(" fpu ") != std::string::npos, (ci.features & 1) != 0);
   }
#endif
}

TEST(Hostinfo, MemoryFiguresMatchTheKernel)
{
   const uint64_t mb = 1024 * 1024;
   // The expected sizes fit rounding up to a multiple of 8 MB as far as 128 MB and of 32 MB
   // beyond: 100 becomes 104, and one byte over 128 becomes 160. The result counts 4096-byte
   // pages.
   EXPECT_EQ(1024 * mb / 4096, HostinfoMaxMemPages(1000 * mb));
   EXPECT_EQ(104 * mb / 4096, HostinfoMaxMemPages(100 * mb));
   EXPECT_EQ(128 * mb / 4096, HostinfoMaxMemPages(128 * mb));
   EXPECT_EQ(160 * mb / 4096, HostinfoMaxMemPages(128 * mb + 1));

   uint64_t total = 0;
   ASSERT_TRUE(HostinfoSysinfo(&total, NULL));
   uint64_t memTotalKb = 0;
   ASSERT_TRUE(Hostinfo_GetMemInfo("MemTotal:", &memTotalKb));
   EXPECT_EQ(memTotalKb * 1024, total);
   EXPECT_FALSE(Hostinfo_GetMemInfo("NoSuchField:", &memTotalKb));
   EXPECT_FALSE(Hostinfo_GetMemInfo("MemTotal", &memTotalKb)) << "':' follows, not a digit";
   // Either output pointer may be NULL when the caller does not want that figure.
   EXPECT_TRUE(HostinfoSysinfo(NULL, NULL));

   unsigned int minSize, maxSize, current;
   ASSERT_TRUE(Hostinfo_GetMemoryInfoInPages(&minSize, &maxSize, &current));
   EXPECT_EQ(128u, minSize);
   EXPECT_EQ(HostinfoMaxMemPages(total), maxSize);
   EXPECT_GT(current, 0u);
   EXPECT_LE(current, maxSize);
}

TEST(Hostinfo, ProcessFacts)
{
   char exe[4096];
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   ASSERT_GT(n, 0);
   // readlink adds no terminator; the size passed to it left room for this one.
   exe[n] = '\0';
   char *path = Hostinfo_GetModulePath();
   EXPECT_STREQ(exe, path);
   free(path);

   struct passwd *pw = getpwuid(getuid());
   char *user = Hostinfo_GetUser();
   if (pw != NULL) {
      EXPECT_STREQ(pw->pw_name, user);
   }
   free(user);

   // EXPECT_EQ compares addresses here: the first pointer given is kept and returned from then on.
   // The array is static because that pointer outlives the test.
   static const char first[] = "first";
   EXPECT_EQ(first, Hostinfo_ProgramName(first));
   EXPECT_EQ(first, Hostinfo_ProgramName("second"));
   EXPECT_EQ(first, Hostinfo_ProgramName(NULL));

   const char *name = Hostinfo_NameGet();
   if (name != NULL) {
      EXPECT_NE('\0', name[0]);
      // A repeated call returns the very same pointer, not a fresh string.
      EXPECT_EQ(name, Hostinfo_NameGet());
   }
   Hostinfo_LogMemUsage();
}

TEST(Hostinfo, ExecuteReportsExitStatus)
{
   char *missing[] = {(char *)"qarsen-no-such-program", NULL};
   int status = Hostinfo_Execute(missing[0], missing, TRUE);
   ASSERT_TRUE(WIFEXITED(status));
   // 127 is the status shells use for a command that was not found.
   EXPECT_EQ(127, WEXITSTATUS(status));

   char *sh[] = {(char *)"sh", (char *)"-c", (char *)"exit 3", NULL};
   status = Hostinfo_Execute("sh", sh, TRUE);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(3, WEXITSTATUS(status));

   EXPECT_EQ(1, Hostinfo_Execute(NULL, sh, TRUE));

   char *t[] = {(char *)"true", NULL};
   // With FALSE the call does not wait and returns 0 at once, so the child is left for the wait
   // below to reap.
   EXPECT_EQ(0, Hostinfo_Execute("true", t, FALSE));
   int st;
   EXPECT_GT(wait(&st), 0);
}

TEST(Hostinfo, SpawnGivesTheChildToItsCaller)
{
   char *sh[] = {(char *)"sh", (char *)"-c", (char *)"exit 4", NULL};
   pid_t pid = -1;
   ASSERT_EQ(0, Hostinfo_Spawn("sh", sh, &pid));
   ASSERT_GT(pid, 0);
   int st = 0;
   ASSERT_EQ(pid, waitpid(pid, &st, 0));
   EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 4) << st;

   // A program that cannot be run is still a child to reap, with 127.
   char *missing[] = {(char *)"qarsen-no-such-program", NULL};
   ASSERT_EQ(0, Hostinfo_Spawn(missing[0], missing, &pid));
   ASSERT_EQ(pid, waitpid(pid, &st, 0));
   EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127) << st;

   pid = -1;
   EXPECT_EQ(1, Hostinfo_Spawn(NULL, sh, &pid));
   // A failed start overwrites the caller's pid, from -1 to 0.
   EXPECT_EQ(0, pid);
}

TEST(Hostinfo, ChildStartsWithCleanState)
{
   int keep = open("/dev/null", O_RDONLY);   // not close-on-exec
   // Numbers 0 to 2 are the standard streams, which would not suit this check.
   ASSERT_GE(keep, 3);
   // An ignored signal stays ignored across exec, so the child can die of SIGUSR1 only if the
   // default action is restored before the program starts.
   signal(SIGUSR1, SIG_IGN);
   char fdText[16];
   snprintf(fdText, sizeof fdText, "%d", keep);
   // The child checks that the descriptor is gone and SIGUSR1 kills it again.
   std::string script = std::string("[ ! -e /proc/self/fd/") + fdText + " ] && kill -USR1 $$";
   char *sh[] = {(char *)"sh", (char *)"-c", (char *)script.c_str(), NULL};
   int status = Hostinfo_Execute("sh", sh, TRUE);
   // Both checks show in the status: with the descriptor still open the test command fails and
   // kill never runs, and with the signal still ignored the shell exits normally.
   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
   signal(SIGUSR1, SIG_DFL);
   close(keep);
}

TEST(Hostinfo, BackDoorProbeIsSafeOutsideOurHypervisor)
{
   // Getting a result at all is part of the check, since an unhandled signal raised by the probe
   // would end the test process.
   EXPECT_FALSE(Hostinfo_TouchBackDoor());
}

}  // namespace
