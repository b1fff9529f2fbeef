/*
 * An instance whose host facts come from fixtures: a proc root in a fresh
 * temporary directory, a fixed uname and resolver, cpuid figures, the
 * kernel's DMI strings and device lists per class.  Set the members before
 * SetUp (or change them and populate again).
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSHOSTFIXTURE_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSHOSTFIXTURE_H

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hostdeviceinfo/hostDeviceInfo.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/tests/vmhsTestUtil.h"
#include "vmhostsvcs/vmhsHostInt.h"

namespace vmhstest {

// Only the name is required. The constructor is not explicit, so tests can write a brace list such
// as { "/dev/fd0" } for a non-SCSI device with neither path nor long name.
struct FakeDev {
   FakeDev(const char *n, bool s = false, const char *p = "", const char *l = "")
      : name(n), scsi(s), path(p), longName(l) {}
   std::string name;
   bool scsi;
   std::string path;       /* "" for none */
   std::string longName;   /* "" for none */
};

/* Device kinds in the finder table's order. */
enum { DEV_CDROM, DEV_FLOPPY, DEV_SOUND, DEV_SERIAL, DEV_PARALLEL, DEV_DISK, DEV_SCSI, DEV_KINDS };

struct HostFixture : VmhsFixture {
   std::string tmp;
   // Keys are paths below the proc root. WriteProc creates only the net subdirectory, so a key in
   // some other one fails at fopen.
   std::map<std::string, std::string> procFiles = {
      { "meminfo", "MemTotal:        1034712 kB\nMemFree:           2048 kB\n" },
      { "cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2993.184\n" },
      { "net/dev", "Inter-|   Receive\n face |bytes\n  eth1: 1 2 3\n    lo: 1 2\n" },
   };
   std::string nodename = "box";
   std::string release = "2.6.9-11.ELsmp";
   std::string canonical = "box.example.test";   /* "" for no answer */
   bool cpuidFails = false;
   HostinfoCpuIdInfo cpuid = {};
   std::map<std::string, std::string> dmi = {
      { "/sys/class/dmi/id/sys_vendor", "Acme\n" },
      { "/sys/class/dmi/id/product_name", "Box 9\n" },
   };
   std::vector<FakeDev> devs[DEV_KINDS];
   // A set flag makes that kind's finder return FALSE, which differs from an empty devs list,
   // where it returns TRUE with no devices.
   bool finderFails[DEV_KINDS] = {};

   // The uname, resolver, cpuid and finder callbacks take no context argument, so they find the
   // running fixture here. It must be set before the instance starts and cleared only once the
   // instance is gone.
   static HostFixture *&Current()
   {
      static HostFixture *current;
      return current;
   }

   // The order matters: the defaults come before Configure so that a test can override them, and
   // the files and callbacks are in place before the base SetUp, whose instance reads them.
   void SetUp() override
   {
      // mkdtemp writes the final name into this array, so it can't be a string literal. If it
      // fails, tmp stays empty and TearDown, which gtest runs regardless, deletes nothing.
      char dir[] = "/tmp/vmhshostXXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      tmp = dir;
      cpuid.vendor = CPUID_VENDOR_INTEL;
      cpuid.numCores = 1;
      cpuid.numLogCPUs = 1;
      cpuid.numPhysCPUs = 1;
      Configure();
      WriteProc();
      Current() = this;
      static const VmhsHostPlatform platform = { nullptr, FakeUname, FakeCanonical, FakeCpuid };
      // Static, so the structure outlives this call; it is filled afresh for each test because the
      // proc root differs.
      static VmhsHostPlatform withRoot;
      withRoot = platform;
      procRoot = tmp + "/proc";
      withRoot.procRoot = procRoot.c_str();
      VmhsHost_SetPlatform(&withRoot);
      static const VmhsHostDevFinders finders = {
         Find<DEV_CDROM>, Find<DEV_FLOPPY>, Find<DEV_SOUND>, Find<DEV_SERIAL>,
         Find<DEV_PARALLEL>, Find<DEV_DISK>, Find<DEV_SCSI>,
      };
      VmhsHostDev_SetFinders(&finders);
      UUID_SetSmbiosReader(DmiRead, this);
      VmhsFixture::SetUp();
   }

   void TearDown() override
   {
      // The instance goes first, while its callbacks and Current() still work.
      VmhsFixture::TearDown();
      VmhsHost_SetPlatform(nullptr);
      VmhsHostDev_SetFinders(nullptr);
      UUID_SetSmbiosReader(nullptr, nullptr);
      Current() = nullptr;
      if (!tmp.empty()) {
         std::string cmd = "rm -rf '" + tmp + "'";
         EXPECT_EQ(system(cmd.c_str()), 0);
      }
   }

   /* Hook for a test's own fixture values, before the instance starts. */
   virtual void Configure() {}

   // Rebuilds the directory from nothing, so a file dropped from procFiles really disappears. A
   // failed ASSERT leaves only this function, not its caller.
   void WriteProc()
   {
      std::string cmd = "rm -rf '" + tmp + "/proc' && mkdir -p '" + tmp + "/proc/net'";
      ASSERT_EQ(system(cmd.c_str()), 0);
      for (const auto &f : procFiles) {
         std::string path = tmp + "/proc/" + f.first;
         FILE *out = fopen(path.c_str(), "w");
         ASSERT_NE(out, nullptr) << path;
         fputs(f.second.c_str(), out);
         fclose(out);
      }
   }

   /* Runs the host information population again on the instance. */
   TarnRet PopulateInfo()
   {
      WriteProc();
      // The population receives just the context, so the host root reaches it as the current path.
      EXPECT_EQ(Tarn_SetCurrentPath(vmhs->ctx, root.c_str()), TARN_S_OK);
      return VmhsHostInfo_Populate(vmhs->ctx);
   }

   /*
    * Element paths of an array below the root ("dev/#/"), in key order or,
    * with byCreation, in the order the numbered keys were handed out.
    */
   std::vector<std::string> Elements(const std::string &array, bool byCreation = false)
   {
      std::vector<std::string> out;
      std::string at = root + array;
      char next[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      while (Tarn_GetNextSibling(client, at.c_str(), next) == TARN_S_OK) {
         at = next;
         out.push_back(at);
      }
      if (byCreation) {
         auto key = [](const std::string &e) {
            // Parses the hexadecimal key after the last '#', stopping at the slash: "#0000000a/"
            // gives 10.
            return strtoull(e.c_str() + e.rfind('#') + 1, nullptr, 16);
         };
         std::sort(out.begin(), out.end(),
                   [&](const std::string &a, const std::string &b) { return key(a) < key(b); });
      }
      return out;
   }

private:
   // Keeps the characters behind withRoot.procRoot alive as long as the fixture.
   std::string procRoot;

   static int FakeUname(struct utsname *u)
   {
      HostFixture *f = Current();
      // Fields not filled below read as empty strings.
      memset(u, 0, sizeof *u);
      snprintf(u->nodename, sizeof u->nodename, "%s", f->nodename.c_str());
      snprintf(u->release, sizeof u->release, "%s", f->release.c_str());
      return 0;
   }

   static char *FakeCanonical(const char *)
   {
      const std::string &c = Current()->canonical;
      return c.empty() ? nullptr : strdup(c.c_str());
   }

   static Bool FakeCpuid(HostinfoCpuIdInfo *info)
   {
      if (Current()->cpuidFails) {
         return FALSE;
      }
      *info = Current()->cpuid;
      return TRUE;
   }

   // One instantiation per kind gives each table slot its own plain function.
   template <int kind>
   static Bool Find(Bool, HostDeviceInfo **list)
   {
      HostFixture *f = Current();
      *list = nullptr;
      if (f->finderFails[kind]) {
         return FALSE;
      }
      const std::vector<FakeDev> &v = f->devs[kind];
      // MakeDev puts each node in front of the list, so walking backwards keeps the fixture's
      // order: hdc, then sr0, gives sr0, hdc.
      for (auto it = v.rbegin(); it != v.rend(); ++it) {
         *list = MakeDev(*it, *list);
      }
      return TRUE;
   }

   // Reads like pread. For the five bytes "Acme\n", offset 3 gives 2 bytes, offset 5 gives 0, and
   // offset 6 or an unknown path gives -1.
   static long DmiRead(void *ctx, const char *path, uint64_t offset, void *buf, size_t len)
   {
      HostFixture *f = (HostFixture *)ctx;
      auto it = f->dmi.find(path);
      if (it == f->dmi.end() || offset > it->second.size()) {
         return -1;
      }
      size_t n = std::min<size_t>(len, it->second.size() - offset);
      memcpy(buf, it->second.data() + offset, n);
      return (long)n;
   }

public:
   // Strings are heap copies, and an empty path or long name becomes null.
   static HostDeviceInfo *MakeDev(const FakeDev &d, HostDeviceInfo *next = nullptr)
   {
      HostDeviceInfo *n = HostDeviceInfo_New(d.name.c_str(), next);
      n->isSCSI = d.scsi;
      n->path = d.path.empty() ? nullptr : strdup(d.path.c_str());
      n->longName = d.longName.empty() ? nullptr : strdup(d.longName.c_str());
      return n;
   }
};

}  // namespace vmhstest

#endif
