/*
 * One fuzz input through the text readers of host information: the input
 * is split at NUL bytes into /proc/meminfo, /proc/cpuinfo, /proc/net/dev
 * and the kernel release uname reports (a part left out is a missing
 * file); the device lists and host information of an instance are then
 * populated from them, with three CPU cores and no devices.  Whatever the
 * texts hold, the population must not fail, every core must have its
 * entry, every listed NIC a name taken from an "eth" line and the count
 * of physical NICs must match the list.  Shared by fuzz/vmhsHostInfo.cc
 * and the seeded-mutation test; the caller owns the instance, its poll
 * loop and a client context on its database, and names a directory for
 * the proc files.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_HOSTINFOFUZZBODY_H
#define QARSEN_VMHOSTSVCS_TESTS_HOSTINFOFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tarnpoll/tarnpoll.h"
#include "vmhostsvcs/vmhostsvcs.h"
#include "vmhostsvcs/vmhsHostInt.h"

#define HOSTINFO_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmhsHostInfo: " __VA_ARGS__); abort(); } while (0)

#define HOSTINFO_FUZZ_CORES 3

/* The release the fuzzed uname answers (the platform table holds no data of its own). */
static std::string hostInfoFuzzRelease;

static int
HostInfoFuzzUname(struct utsname *u)
{
   memset(u, 0, sizeof *u);
   snprintf(u->nodename, sizeof u->nodename, "fuzzhost");
   snprintf(u->release, sizeof u->release, "%s", hostInfoFuzzRelease.c_str());
   return 0;
}

static char *
HostInfoFuzzCanonical(const char *)
{
   return NULL;
}

static Bool
HostInfoFuzzCpuid(HostinfoCpuIdInfo *info)
{
   memset(info, 0, sizeof *info);
   info->vendor = CPUID_VENDOR_AMD;
   info->numCores = HOSTINFO_FUZZ_CORES;
   info->numLogCPUs = HOSTINFO_FUZZ_CORES;
   info->numPhysCPUs = 1;
   return TRUE;
}

static Bool
HostInfoFuzzNoDevices(Bool, HostDeviceInfo **list)
{
   *list = NULL;
   return TRUE;
}

/* A value below the host root; "" when unset or unreadable. */
static inline std::string
HostInfoFuzzGet(TarnCtx *client, const std::string &path)
{
   char buf[4096] = "";
   return Tarn_Get(client, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

static inline void
HostInfoFuzzWrite(const std::string &path, const std::string *text)
{
   unlink(path.c_str());
   if (text == NULL) {
      return;
   }
   FILE *f = fopen(path.c_str(), "we");
   if (f == NULL || fwrite(text->data(), 1, text->size(), f) != text->size() || fclose(f) != 0) {
      HOSTINFO_FUZZ_FAIL("cannot write %s\n", path.c_str());
   }
}

static inline void
HostInfoFuzzOne(VMHS *vmhs, ITarnPoll *poll, TarnCtx *client, const std::string &procDir,
                const uint8_t *data, size_t size)
{
   std::vector<std::string> parts(1);
   for (size_t i = 0; i < size; i++) {
      if (data[i] == '\0' && parts.size() < 4) {
         parts.emplace_back();
      } else {
         parts.back().push_back((char)data[i]);
      }
   }
   mkdir(procDir.c_str(), 0700);
   mkdir((procDir + "/net").c_str(), 0700);
   const char *names[] = {"meminfo", "cpuinfo", "net/dev"};
   for (size_t i = 0; i < 3; i++) {
      HostInfoFuzzWrite(procDir + "/" + names[i], i < parts.size() ? &parts[i] : NULL);
   }
   hostInfoFuzzRelease = parts.size() > 3 ? parts[3] : "";

   VmhsHostPlatform platform = {procDir.c_str(), HostInfoFuzzUname, HostInfoFuzzCanonical,
                                HostInfoFuzzCpuid};
   static const VmhsHostDevFinders none = {
      HostInfoFuzzNoDevices, HostInfoFuzzNoDevices, HostInfoFuzzNoDevices, HostInfoFuzzNoDevices,
      HostInfoFuzzNoDevices, HostInfoFuzzNoDevices, HostInfoFuzzNoDevices,
   };
   const VmhsHostPlatform *oldPlatform = VmhsHost_SetPlatform(&platform);
   const VmhsHostDevFinders *oldFinders = VmhsHostDev_SetFinders(&none);

   char rootBuf[TARN_PATH_SIZE];
   if (VMHS_GetRootPath(vmhs, rootBuf) < 0) {
      HOSTINFO_FUZZ_FAIL("no host root\n");
   }
   std::string root = rootBuf;
   /* Each input starts from lists of its own: a population adds to them. */
   for (const char *list : {"koblaState/val/nic", "koblaState/val/kobla"}) {
      Tarn_Unset(client, (root + list).c_str());
   }
   /* In the order of the instance's start: the NIC count reads the list. */
   TarnRet devs = VMHS_PopulateHostDevices(vmhs);
   TarnRet info = VMHS_PopulateHostInfo(vmhs);
   while (TarnPollPlain_RunOnce(poll, 0) > 0) {
   }
   VmhsHost_SetPlatform(oldPlatform);
   VmhsHostDev_SetFinders(oldFinders);
   if (info < 0 || devs < 0) {
      HOSTINFO_FUZZ_FAIL("population failed: info %d, devices %d\n", info, devs);
   }

   for (int i = 0; i < HOSTINFO_FUZZ_CORES; i++) {
      char e[32];
      snprintf(e, sizeof e, "info/cpu/#%.8x/id", i);
      if (HostInfoFuzzGet(client, root + e) != std::to_string(i)) {
         HOSTINFO_FUZZ_FAIL("core %d has no entry\n", i);
      }
   }
   int physical = 0;
   char at[TARN_PATH_SIZE];
   std::string elem = root + "koblaState/val/nic/#/";
   while (Tarn_GetNextSibling(client, elem.c_str(), at) == TARN_S_OK) {
      elem = at;
      std::string name = HostInfoFuzzGet(client, elem + "name");
      if (name.compare(0, 3, "eth") != 0 || name.find_first_of(":\n") != std::string::npos) {
         HOSTINFO_FUZZ_FAIL("a NIC named \"%s\"\n", name.c_str());
      }
      physical += HostInfoFuzzGet(client, elem + "type") == "physical";
   }
   if (HostInfoFuzzGet(client, root + "info/nic/nicHardwareCount") != std::to_string(physical)) {
      HOSTINFO_FUZZ_FAIL("%s physical NICs counted, %d listed\n",
                         HostInfoFuzzGet(client, root + "info/nic/nicHardwareCount").c_str(),
                         physical);
   }
}

/* Seeds: the kernel's own layout of the three files and a release. */
static inline std::vector<std::pair<std::string, std::string>>
HostInfoFuzzSeeds(void)
{
   const std::string z(1, '\0');
   return {
      {"typical",
       "MemTotal:       16305128 kB\nMemFree:         1269332 kB\nMemAvailable:   "
       "11862868 kB\nBuffers:          413672 kB\n" + z +
          "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: Quick CPU 8 Cores\n"
          "cpu MHz\t\t: 2994.374\ncache size\t: 512 KB\n\nprocessor\t: 1\nmodel name\t: "
          "Quick CPU 8 Cores\ncpu MHz\t\t: 1400.000\n" + z +
          "Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
          "    lo: 1045 12 0 0 0 0 0 0 1045 12 0 0 0 0 0 0\n"
          "  eth0: 98765 432 0 0 0 0 0 0 12345 67 0 0 0 0 0 0\n"
          " veth1: 1 2 0 0 0 0 0 0 1 2 0 0 0 0 0 0\n" + z + "6.1.0-18-amd64"},
      {"sparse", "MemTotal: 1024 kB\n" + z + "cpu MHz : 800\n" + z + "eth2:\n" + z + "2.6.9"},
      {"clock-values", "MemTotal: 1 kB\n" + z +
                          "cpu MHz : 2916305128\ncpu MHz : -5\ncpu MHz : nan\ncpu MHz : inf\n"
                          "cpu MHz : 800.4\n" + z + z + "6.1"},
      {"odd-release", "MemFree:\nMemTotal:\n" + z + "model name :\n" + z + z +
                         "5.10.0-rc1+ with a long suffix and no numbers at all, for the pack"},
   };
}

#endif
