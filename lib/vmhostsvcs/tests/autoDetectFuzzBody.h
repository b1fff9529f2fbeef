/*
 * One fuzz input through device auto-detection: the input's lines are
 * records of the host's device list and of the device list a VM process
 * publishes (ryx/cfgState/val/dev/#/), each field as it comes, and the
 * backings are then resolved as at power-on.
 *
 *    H|class|path|subclass                          a host device
 *    D|class|key|present|subclass|hostif|autodetect|hostdev|emulation
 *                                                   a VM device
 *
 * A field left out is a value not set; a value the schema refuses is left
 * out as well.  Whatever the records hold, the resolution must not fail on
 * them, and every host device it hands out must be one of the host's (no
 * default devices are set) and go to one VM device only.  Shared by fuzz/vmhsAutoDetect.cc and the
 * seeded-mutation test; the caller owns the instance and names the host's
 * root and a VM path.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_AUTODETECTFUZZBODY_H
#define QARSEN_VMHOSTSVCS_TESTS_AUTODETECTFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarn/tarnCtx.h"
#include "vmhostsvcs/vmhsInt.h"

#define AUTODETECT_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmhsAutoDetect: " __VA_ARGS__); abort(); } while (0)

/* At most this many records of each kind: the resolution is linear in them. */
#define AUTODETECT_FUZZ_MAX_RECORDS 32

static inline std::vector<std::string>
AutoDetectFuzzFields(const std::string &line)
{
   std::vector<std::string> f;
   size_t at = 0;
   for (;;) {
      size_t bar = line.find('|', at);
      f.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) {
         return f;
      }
      at = bar + 1;
   }
}

static inline std::string
AutoDetectFuzzLower(std::string s)
{
   for (char &c : s) {
      c = (char)tolower((unsigned char)c);
   }
   return s;
}

static inline void
AutoDetectFuzzOne(TarnCtx *ctx, const std::string &hostRoot, const std::string &vm,
                  const uint8_t *data, size_t size)
{
   const std::string hostDevs = hostRoot + "dev/";
   const std::string vmDevs = vm + "ryx/cfgState/val/dev/";
   Tarn_Unset(ctx, hostDevs.c_str());
   Tarn_Unset(ctx, (vm + "ryx/").c_str());

   auto put = [&](const std::string &path, const std::vector<std::string> &f, size_t i) {
      if (i < f.size()) {
         Tarn_Set(ctx, path.c_str(), f[i].c_str());   /* a refused value stays unset */
      }
   };
   std::set<std::string> hostPaths;          /* lower case: devices match in any case */
   std::vector<std::string> keys;
   int hosts = 0, devs = 0;
   std::string text((const char *)data, size);
   size_t at = 0;
   while (at <= text.size()) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() + 1 : nl + 1;
      /* Each value is set as a C string, so a field ends at its first NUL. */
      std::vector<std::string> f = AutoDetectFuzzFields(line);
      for (std::string &field : f) {
         field.resize(std::min(field.size(), field.find('\0')));
      }
      char idx[16];
      if (f[0] == "H" && hosts < AUTODETECT_FUZZ_MAX_RECORDS) {
         snprintf(idx, sizeof idx, "#%x/", ++hosts);
         std::string e = hostDevs + idx;
         put(e + "class", f, 1);
         put(e + "path", f, 2);
         if (f.size() > 3 && f[1].find('/') == std::string::npos) {
            put(e + "class/" + f[1] + "/subclass", f, 3);
         }
         if (f.size() > 2) {
            hostPaths.insert(AutoDetectFuzzLower(f[2]));
         }
      } else if (f[0] == "D" && devs < AUTODETECT_FUZZ_MAX_RECORDS) {
         snprintf(idx, sizeof idx, "#%x/", ++devs);
         std::string e = vmDevs + idx;
         put(e + "class", f, 1);
         put(e + "key", f, 2);
         put(e + "present", f, 3);
         if (f.size() < 2 || f[1].find('/') != std::string::npos) {
            continue;
         }
         std::string c = e + "class/" + f[1] + "/";
         put(c + "subclass", f, 4);
         std::string dev = c + "subclass/cdrom/hostif/device/";
         if (strcasecmp(f[1].c_str(), "ideDev") != 0 && strcasecmp(f[1].c_str(), "scsiDev") != 0) {
            dev = c + "hostif/device/";
            put(c + "hostif", f, 5);
         } else {
            put(c + "subclass/cdrom/hostif", f, 5);
         }
         put(dev + "autodetect", f, 6);
         put(dev + "hostdev", f, 7);
         if (f.size() > 8 && f[8].find('/') == std::string::npos) {
            put(c + "emulation", f, 8);
            put(c + "emulation/" + f[8] + "/autodetect", f, 6);
         }
         if (f.size() > 2) {
            keys.push_back(f[2]);
         }
      }
   }

   TarnRet ret = VMHSVMResolveAutodetectDeviceBackings(ctx, hostRoot.c_str(), vm.c_str());
   if (ret < 0) {
      AUTODETECT_FUZZ_FAIL("resolution failed: %s\n", Tarn_GetErrorText(ret));
   }
   std::map<std::string, std::string> given;   /* host device -> key */
   for (const std::string &key : keys) {
      std::string p = vm + "ryx/autodetect/#_" + key + "/hostdev";
      char v[TARN_PATH_SIZE];
      if (key.empty() || key.find('/') != std::string::npos ||
          Tarn_IsSet(ctx, p.c_str()) != TARN_S_OK ||
          Tarn_Get(ctx, p.c_str(), v, sizeof v) != TARN_S_OK) {
         continue;
      }
      std::string dev = AutoDetectFuzzLower(v);
      if (hostPaths.count(dev) == 0) {
         AUTODETECT_FUZZ_FAIL("%s was given %s, no host device\n", key.c_str(), dev.c_str());
      }
      auto prior = given.emplace(dev, key);
      if (!prior.second && prior.first->second != key) {
         AUTODETECT_FUZZ_FAIL("%s went to %s and %s\n", dev.c_str(), prior.first->second.c_str(),
                              key.c_str());
      }
   }
}

static inline std::vector<std::pair<std::string, std::string>>
AutoDetectFuzzSeeds(void)
{
   return {
      {"typical",
       "H|scsiDev|/dev/sr0|cdrom\nH|ideDev|/dev/hdc|cdrom\nH|ideDev|/dev/hda|disk\nH|floppy|/dev/fd0\n"
       "H|serial|/dev/ttyS0\nH|serial|/dev/ttyS1\nH|parallel|/dev/parport0\nH|audio|/dev/dsp\n"
       "D|ideDev|ide0:0|1|cdrom|device|1\nD|ideDev|ide1:0|1|cdrom|device|0|/dev/hdc\n"
       "D|floppy|floppy0|1||device|1\nD|serial|serial0|1||device|1\n"
       "D|serial|serial1|1||device|0|/DEV/TTYS0\nD|parallel|parallel0|1||device|1\n"
       "D|audio|sound|1|||1||es1371\n"},
      {"surplus-and-absent",
       "H|floppy|/dev/fd0\nD|floppy|floppy0|1||device|1\nD|floppy|floppy1|1||device|1\n"
       "D|floppy|floppy2|0||device|1\nD|scsiDev|scsi0:0|1|disk|device|1\n"
       "D|scsiDev|scsi0:1|1|cdrom|image|1\n"},
      {"same-key-twice",
       "H|ideDev|/dev/sr0|cdrom\nH|scsiDev|/dev/sr1|cdrom\nD|ideDev|ide0:0|1|cdrom|device|1\n"
       "D|ideDev|ide0:0|1|cdrom|device|1\nD|ideDev||1|cdrom|device|1\n"},
      /* One node listed as a floppy and as a serial port. */
      {"one-node-two-kinds",
       "H|floppy|/dev/fd0\nH|serial|/dev/fd0\nD|floppy|floppy0|1||device|1\n"
       "D|serial|serial0|1||device|1\n"},
      {"named-as-another-kind",
       "H|floppy|/dev/fd0\nH|serial|/dev/ttyS0\nD|serial|serial0|1||device|0|/dev/fd0\n"
       "D|floppy|floppy0|1||device|1\nD|serial|serial1|1||device|1\n"},
   };
}

#endif
