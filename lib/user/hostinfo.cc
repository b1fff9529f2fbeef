/*
 * Host and process facts on Linux.  Answers that cannot change (kernel
 * version, processor count, host name, program name) are computed once.
 */
#include "user/hostinfo.h"

#include <atomic>
#include <mutex>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define HOSTINFO_X86 1
#endif

#include "misc/panic.h"
#include "misc/util.h"
#include "user/codeset.h"
#include "user/hostinfoInt.h"
#include "user/id.h"
#include "user/log.h"
#include "user/msg.h"

void
Hostinfo_GetTimeOfDay(int64_t *time)
{
   struct timeval tv;
   gettimeofday(&tv, NULL);
   *time = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

/*
 * The clock's state.  Guarded so that two threads reading at once cannot
 * see it step backwards.
 */
static std::mutex realTimeLock;
static int64_t lastTimeBase;
static int64_t lastTimeReset;
static int64_t lastTimeRead;

int64_t
HostinfoRealTimeStep(int64_t now)
{
   std::lock_guard<std::mutex> guard(realTimeLock);
   int64_t newTime = now - lastTimeBase + lastTimeReset;
   if (newTime < lastTimeRead) {
      /* The wall clock was set back: carry on from the last value. */
      lastTimeBase = now;
      lastTimeReset = lastTimeRead + 1;
      newTime = lastTimeReset;
   }
   lastTimeRead = newTime;
   return newTime;
}

void
HostinfoRealTimeReset(void)
{
   std::lock_guard<std::mutex> guard(realTimeLock);
   lastTimeBase = lastTimeReset = lastTimeRead = 0;
}

int64_t
Hostinfo_ReadRealTime(void)
{
   struct timeval tv;
   if (gettimeofday(&tv, NULL) != 0) {
      Panic("gettimeofday failed!\n");
   }
   return HostinfoRealTimeStep((int64_t)tv.tv_sec * 1000000 + tv.tv_usec);
}


int64_t
Hostinfo_MonotonicUs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static std::atomic<char *> hostName(nullptr);

const char *
Hostinfo_NameGet(void)
{
   char *name = hostName.load();
   if (name != NULL) {
      return name;
   }

   struct utsname un;
   if (uname(&un) != 0 || un.nodename[0] == '\0') {
      return NULL;
   }
   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   hints.ai_flags = AI_CANONNAME;
   struct addrinfo *res = NULL;
   if (getaddrinfo(un.nodename, NULL, &hints, &res) != 0 || res == NULL) {
      return NULL;
   }
   char *mine = res->ai_canonname != NULL ? strdup(res->ai_canonname) : NULL;
   freeaddrinfo(res);
   if (mine == NULL) {
      return NULL;
   }

   char *expected = NULL;
   if (!hostName.compare_exchange_strong(expected, mine)) {
      free(mine);
      return expected;
   }
   return mine;
}

unsigned int
HostinfoCountCPUs(const char *path)
{
   FILE *f = fopen(path, "r");
   if (f == NULL) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.hostlinux.opencpuinfo)Could not open /proc/cpuinfo.\n");
      return (unsigned int)-1;
   }

   unsigned int count = 0;
   char *line;
   while (StdIO_ReadNextLine(f, &line, 0, NULL) == StdIO_Success) {
      if (strncmp(line, "processor", 9) == 0) {
         count++;
      }
      free(line);
   }
   fclose(f);

   if (count == 0) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.hostlinux.readcpuinfo)Could not determine the number "
               "of processors from /proc/cpuinfo.\n");
      return (unsigned int)-1;
   }
   return count;
}

static std::atomic<unsigned int> numCPUs(0);

unsigned int
Hostinfo_NumCPUs(void)
{
   unsigned int n = numCPUs.load();
   if (n != 0) {
      return n;
   }
   n = HostinfoCountCPUs("/proc/cpuinfo");
   if (n != (unsigned int)-1) {
      numCPUs.store(n);
   }
   return n;
}

/* Divides, logging instead of failing when a count does not split evenly. */
static uint32_t
DivideCount(uint32_t n, uint32_t d, const char *what)
{
   if (d == 0) {
      return n;
   }
   if (n % d != 0) {
      Log("HOSTINFO: %u does not divide evenly by %u for %s; rounding down.\n", n, d, what);
   }
   return n / d;
}

Bool
HostinfoComputeCpuCounts(CpuidVendor vendor, const HostinfoCpuidLeaves *leaves,
                         uint32_t numLogCPUs, HostinfoCpuIdInfo *info)
{
   uint32_t family = (leaves->eax1 >> 8) & 0xF;
   uint32_t extFamily = (leaves->eax1 >> 20) & 0xFF;
   uint32_t coresPerPackage = 1;
   uint32_t threadsPerCore = 1;

   if (vendor == CPUID_VENDOR_INTEL) {
      if (family == 0xF && extFamily == 0 && (leaves->edx1 & (1u << 28)) != 0) {
         uint32_t logical = (leaves->ebx1 >> 16) & 0xFF;
         threadsPerCore = logical;
         if (leaves->maxStd > 3) {
            coresPerPackage = (leaves->eax4 >> 26) + 1;
            threadsPerCore = DivideCount(logical, coresPerPackage, "threads per core");
         }
         if (threadsPerCore == 0) {
            threadsPerCore = 1;
         }
      }
      Log("HOSTINFO: Seeing Intel CPU, numCoresPerCPU %u numThreadsPerCore %u.\n",
          coresPerPackage, threadsPerCore);
   } else {
      if (family == 0xF && extFamily == 0 && leaves->maxExt > 0x80000007) {
         coresPerPackage = (leaves->ecx8 & 0xFF) + 1;
      }
      Log("HOSTINFO: Seeing AMD CPU, numCoresPerCPU %u numThreadsPerCore %u.\n",
          coresPerPackage, threadsPerCore);
   }

   if (numLogCPUs == (uint32_t)-1) {
      Warning("HOSTINFO: Failed to get logical CPU count.\n");
      return FALSE;
   }
   info->numLogCPUs = numLogCPUs;
   info->numPhysCPUs = DivideCount(numLogCPUs, threadsPerCore * coresPerPackage,
                                   "physical CPUs");
   if (info->numPhysCPUs == 0) {
      Log("HOSTINFO: numPhysCPUs is 0, bumping to 1.\n");
      info->numPhysCPUs = 1;
   }
   info->numCores = DivideCount(numLogCPUs, threadsPerCore, "cores");
   if (info->numCores == 0) {
      Log("HOSTINFO: numCores is 0, bumping to 1.\n");
      info->numCores = 1;
   }
   Log("HOSTINFO: This machine has %u physical CPUS, %u total cores, and %u logical CPUs.\n",
       info->numPhysCPUs, info->numCores, info->numLogCPUs);
   return TRUE;
}

Bool
Hostinfo_GetCpuid(HostinfoCpuIdInfo *info)
{
#ifdef HOSTINFO_X86
   HostinfoCpuidLeaves l;
   uint32_t a, b, c, d;
   char vendorText[13];

   memset(&l, 0, sizeof l);
   __cpuid(0, a, b, c, d);
   l.maxStd = a;
   memcpy(vendorText, &b, 4);
   memcpy(vendorText + 4, &d, 4);
   memcpy(vendorText + 8, &c, 4);
   vendorText[12] = '\0';
   if (l.maxStd == 0) {
      Warning("HOSTINFO: No CPUID information available.\n");
      return FALSE;
   }
   __cpuid(1, l.eax1, l.ebx1, l.ecx1, l.edx1);
   if (l.maxStd >= 4) {
      __cpuid_count(4, 0, l.eax4, b, c, d);
   }
   __cpuid(0x80000000, l.maxExt, b, c, d);
   if (l.maxExt >= 0x80000008) {
      __cpuid(0x80000008, a, b, l.ecx8, d);
   }

   if (strcmp(vendorText, "GenuineIntel") == 0) {
      info->vendor = CPUID_VENDOR_INTEL;
   } else if (strcmp(vendorText, "AuthenticAMD") == 0) {
      info->vendor = CPUID_VENDOR_AMD;
   } else {
      info->vendor = CPUID_VENDOR_UNKNOWN;
      Warning("HOSTINFO: Unknown CPU vendor \"%s\" seen.\n", vendorText);
      return FALSE;
   }

   if (!HostinfoComputeCpuCounts(info->vendor, &l, Hostinfo_NumCPUs(), info)) {
      return FALSE;
   }
   info->family = (uint8_t)((l.eax1 >> 8) & 0xF);
   info->model = (uint8_t)((l.eax1 >> 4) & 0xF);
   info->stepping = (uint8_t)(l.eax1 & 0xF);
   info->type = (uint8_t)((l.eax1 >> 12) & 0x3);
   info->features = l.edx1;
   info->extfeatures = l.ecx1;
   return TRUE;
#else
   (void)info;
   Warning("HOSTINFO: No CPUID information available.\n");
   return FALSE;
#endif
}

Bool
Hostinfo_GetMemInfo(const char *name, uint64_t *value)
{
   int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      Warning("HOSTINFO: Hostinfo_HasBigMem: Unable to open /proc/meminfo\n");
      return FALSE;
   }
   char buf[4096];
   size_t len = 0;
   for (;;) {
      ssize_t n = read(fd, buf + len, sizeof buf - 1 - len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      len += (size_t)n;
      if (len == sizeof buf - 1) {
         break;
      }
   }
   close(fd);
   buf[len] = '\0';

   const char *p = strstr(buf, name);
   if (p == NULL) {
      return FALSE;
   }
   p += strlen(name);
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p < '0' || *p > '9') {
      return FALSE;
   }
   errno = 0;
   char *end;
   unsigned long long v = strtoull(p, &end, 10);
   if (errno != 0 || end == p) {
      return FALSE;
   }
   *value = v;
   return TRUE;
}

Bool
HostinfoSysinfo(uint64_t *totalRam, uint64_t *freeRam)
{
   struct sysinfo si;
   if (sysinfo(&si) != 0) {
      return FALSE;
   }
   uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   if (totalRam != NULL) {
      *totalRam = (uint64_t)si.totalram * unit;
   }
   if (freeRam != NULL) {
      *freeRam = (uint64_t)si.freeram * unit;
   }
   return TRUE;
}

uint32_t
HostinfoMaxMemPages(uint64_t totalBytes)
{
   const uint64_t mb = 1024 * 1024;
   uint64_t step = totalBytes >= 128 * mb ? 32 * mb : 8 * mb;
   uint64_t rounded = (totalBytes + step - 1) / step * step;
   uint64_t pages = rounded / 4096;
   return pages > UINT32_MAX ? UINT32_MAX : (uint32_t)pages;
}

Bool
Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                              unsigned int *currentSize)
{
   uint64_t total, freeBytes;
   if (!HostinfoSysinfo(&total, &freeBytes)) {
      return FALSE;
   }
   *minSize = 128;
   *maxSize = HostinfoMaxMemPages(total);
   if (currentSize != NULL) {
      uint64_t cachedKb = 0;
      if (!Hostinfo_GetMemInfo("Cached:", &cachedKb)) {
         cachedKb = 0;
      }
      uint64_t pages = cachedKb / 4 + freeBytes / 4096;
      *currentSize = pages > UINT_MAX ? UINT_MAX : (unsigned int)pages;
   }
   return TRUE;
}

static std::atomic<const char *> programName(nullptr);

const char *
Hostinfo_ProgramName(const char *name)
{
   const char *expected = NULL;
   if (name != NULL) {
      programName.compare_exchange_strong(expected, name);
   }
   return programName.load();
}

typedef struct OSVersion {
   char release[65];
   int nums[3];
   Bool smp;
} OSVersion;

static OSVersion osVersion;
static std::once_flag osVersionOnce;

Bool
HostinfoParseRelease(const char *release, int nums[3])
{
   char rest[65];
   nums[0] = nums[1] = nums[2] = 0;
   rest[0] = '\0';
   return sscanf(release, "%d.%d.%d%64s", &nums[0], &nums[1], &nums[2], rest) >= 1;
}

Bool
HostinfoVersionIsSMP(const char *version)
{
   char first[65], second[65];
   return sscanf(version, "%64s %64s ", first, second) == 2 && strcmp(second, "SMP") == 0;
}

static void
LoadOSVersion(void)
{
   struct utsname un;
   if (uname(&un) != 0) {
      Warning("HOSTINFO: Unable to get host OS version (uname): %s\n", strerror(errno));
      NOT_IMPLEMENTED();
   }
   snprintf(osVersion.release, sizeof osVersion.release, "%s", un.release);
   if (!HostinfoParseRelease(osVersion.release, osVersion.nums)) {
      Warning("HOSTINFO: Unable to parse host OS version string: %s\n", osVersion.release);
      NOT_IMPLEMENTED();
   }
   osVersion.smp = HostinfoVersionIsSMP(un.version);
}

static const OSVersion *
GetOSVersion(void)
{
   std::call_once(osVersionOnce, LoadOSVersion);
   return &osVersion;
}

char *
Hostinfo_OSVersionString(void)
{
   return Util_SafeStrdup(GetOSVersion()->release);
}

int
Hostinfo_OSVersion(int i)
{
   return i >= 0 && i < 3 ? GetOSVersion()->nums[i] : 0;
}

Bool
Hostinfo_OSIsSMP(void)
{
   return GetOSVersion()->smp;
}

char *
Hostinfo_GetModulePath(void)
{
   const OSVersion *v = GetOSVersion();
   if (v->nums[0] < 2 || (v->nums[0] == 2 && v->nums[1] < 2)) {
      NOT_IMPLEMENTED();   /* /proc/self/exe needs 2.2 */
   }

   char path[4096];
   uid_t saved = Id_BeginSuperUser();
   ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   int err = errno;
   Id_EndSuperUser(saved);

   if (n < 0) {
      Warning("HOSTINFO: GetModulePath: readlink failed: %s\n", strerror(err));
      return Util_SafeStrdup("");
   }
   path[n] = '\0';
   return Util_SafeStrdup(path);
}

char *
Hostinfo_GetUser(void)
{
   char buf[8192];
   struct passwd pw, *result = NULL;

   if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != NULL &&
       result->pw_name != NULL) {
      return Util_SafeStrdup(result->pw_name);
   }
   const char *env = getenv("USER");
   return env != NULL ? Util_SafeStrdup(env) : NULL;
}

void
Hostinfo_LogMemUsage(void)
{
   int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return;
   }
   char buf[64];
   ssize_t n = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (n <= 0) {
      return;
   }
   buf[n] = '\0';
   int v[7];
   if (sscanf(buf, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
              &v[6]) == 7) {
      Log("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n",
          v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
   }
}

void
Hostinfo_ResetProcessState(void)
{
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = SIG_DFL;
   sigfillset(&sa.sa_mask);
   sa.sa_flags = SA_RESTART;
   for (int sig = 1; sig <= 64; sig++) {
      sigaction(sig, &sa, NULL);   /* SIGKILL, SIGSTOP and reserved ones refuse */
   }

   struct rlimit rl;
   int maxFd = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
               rl.rlim_cur < INT_MAX ? (int)rl.rlim_cur : 65536;
#ifdef SYS_close_range
   if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
   {
      for (int fd = maxFd - 1; fd >= 3; fd--) {
         close(fd);
      }
   }

   if (getrlimit(RLIMIT_AS, &rl) == 0) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_AS, &rl);
   }

   uid_t euid = geteuid();
   if (euid == 0 && getuid() != 0) {
      Panic("HOSTINFO: effective user root with a non-root real user\n");
   }

   /* Lowering the I/O privilege level is best effort: most kernels never granted any. */
   uid_t saved = Id_BeginSuperUser();
#if defined(__i386__) || defined(__x86_64__)
   (void)iopl(0);
#endif
   Id_EndSuperUser(saved);
}

int
Hostinfo_Spawn(const char *command, char *const *args, pid_t *pid)
{
   *pid = 0;
   if (command == NULL) {
      return 1;
   }
   pid_t child = fork();
   if (child < 0) {
      return -1;
   }
   if (child == 0) {
      Hostinfo_ResetProcessState();
      execvp(command, args);
      _exit(127);
   }
   *pid = child;
   return 0;
}

int
Hostinfo_Execute(const char *command, char *const *args, Bool wait)
{
   pid_t pid;
   int started = Hostinfo_Spawn(command, args, &pid);
   if (started != 0 || !wait) {
      return started;
   }

   int status;
   for (;;) {
      pid_t r = waitpid(pid, &status, 0);
      if (r == pid) {
         return status;
      }
      if (r < 0 && errno == EINTR) {
         continue;
      }
      return r < 0 && errno == ECHILD ? 0 : -1;
   }
}

#ifdef HOSTINFO_X86
/* Reports through the exit status; any fault just kills this child. */
static NORETURN void
BackDoorProbeChild(void)
{
   const uint32_t magic = 0x52595868;   /* "RYXh" */
   uint32_t eax = magic, ebx = ~magic, ecx = 10, edx = 0x5259;
   struct rlimit noCore = {0, 0};

   setrlimit(RLIMIT_CORE, &noCore);
   signal(SIGSEGV, SIG_DFL);
   signal(SIGBUS, SIG_DFL);
   signal(SIGILL, SIG_DFL);
   __asm__ __volatile__("inl %%dx, %%eax" : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx) : : "memory");
   _exit(ebx == magic ? 0 : 1);
}
#endif

Bool
Hostinfo_TouchBackDoor(void)
{
#ifdef HOSTINFO_X86
   /*
    * The port input faults on bare metal and under other hypervisors, so
    * it runs only when a hypervisor is present at all, and then in a child
    * process where a fault cannot hurt.
    */
   uint32_t a, b, c, d;
   __cpuid(1, a, b, c, d);
   if ((c & (1u << 31)) == 0) {
      return FALSE;
   }
   pid_t pid = fork();
   if (pid < 0) {
      return FALSE;
   }
   if (pid == 0) {
      BackDoorProbeChild();
   }
   int status;
   pid_t r;
   do {
      r = waitpid(pid, &status, 0);
   } while (r < 0 && errno == EINTR);
   return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
   return FALSE;
#endif
}
