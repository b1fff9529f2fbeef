/*
 * The rows a stand-in server database starts with: hosts below /host2/#
 * and VMs below /vm/# registered with the first host.  Shared by the
 * server daemon's stand-in program (authdStubServer) and the in-process
 * scripted server (scriptedServer), so both serve the same tree.
 */
#ifndef QARSEN_TESTS_PEERS_SERVERTREES_H
#define QARSEN_TESTS_PEERS_SERVERTREES_H

#include <string>

#include "tarn/tarn.h"

namespace peers {

struct ServerTrees {
   int hosts = 1;              /* /host2/#1.. with info/hostname "host<i>" */
   int vms = 0;                /* /vm/#1.. named "vm<k>", cfgPath "/vms/vm<k>/vm<k>.ryx" */
   int hostlessVM = 0;         /* this VM has no host */
   bool unregistered = false;  /* the VMs are not in the first host's lists */
};

/*
 * VM k's rows: cfgPath and name, with host /host2/#1/ when hosted, and
 * when registered too an item of that host's vms/list/ (powered off) and
 * its vms/registeredvms/ entry.
 */
inline bool
FillVM(TarnCtx *ctx, int k, const std::string &cfg, const std::string &name, bool hosted, bool registered)
{
   std::string n = std::to_string(k);
   std::string vm = "/vm/#" + n + "/";
   bool ok = Tarn_Set(ctx, (vm + "cfgPath").c_str(), cfg.c_str()) == 0 &&
             Tarn_Set(ctx, (vm + "ryx/cfgState/val/name").c_str(), name.c_str()) == 0;
   if (ok && hosted) {
      ok = Tarn_Set(ctx, (vm + "host").c_str(), "/host2/#1/") == 0;
   }
   if (ok && hosted && registered) {
      std::string item = "/host2/#1/vms/list/#" + n + "/";
      ok = Tarn_Set(ctx, (item + "canonicalCfgPath").c_str(), cfg.c_str()) == 0 &&
           Tarn_Set(ctx, (item + "cfgPath").c_str(), cfg.c_str()) == 0 &&
           Tarn_Set(ctx, (item + "execState").c_str(), "poweredOff") == 0 &&
           Tarn_Set(ctx, (item + "name").c_str(), name.c_str()) == 0 &&
           Tarn_Set(ctx, (item + "vm").c_str(), vm.c_str()) == 0 &&
           Tarn_Set(ctx, ("/host2/#1/vms/registeredvms/#" + n + "/").c_str(), item.c_str()) == 0;
   }
   return ok;
}

/* Writes the rows through ctx (inside the caller's transaction, if any); false on a failure. */
inline bool
FillServerTrees(TarnCtx *ctx, const ServerTrees &o)
{
   bool ok = true;
   for (int h = 1; ok && h <= o.hosts; h++) {
      std::string host = "/host2/#" + std::to_string(h) + "/";
      ok = Tarn_Set(ctx, (host + "info/hostname").c_str(), ("host" + std::to_string(h)).c_str()) == 0;
   }
   for (int k = 1; ok && k <= o.vms; k++) {
      std::string n = std::to_string(k);
      ok = FillVM(ctx, k, "/vms/vm" + n + "/vm" + n + ".ryx", "vm" + n, k != o.hostlessVM, !o.unregistered);
   }
   return ok;
}

/*
 * What the host model reads of each host /host2/#1.. (hosts of o): set-up,
 * information, capabilities, memory and device limits with the flat guest
 * table and the guest tables of versions 7 and 8, host devices (disks,
 * CD-ROM, floppy, serial, sound, parallel), virtual networks, named
 * networks and the settings state.
 * A Linux desktop product whose release program is a server's own path.
 */
inline bool
FillHostDetails(TarnCtx *ctx, const ServerTrees &o)
{
   static const char *const kRows[][2] = {
      {"setup/product/type", "dravel"},
      {"setup/product/name", "Qarsen Desktop"},
      {"setup/product/versionString", "2.0.1 build-4711"},
      {"setup/product/versionDotted", "2.0.1"},
      {"setup/product/uiVersion", "6"},
      {"setup/libdirPath", "/usr/lib/qarsen"},
      {"setup/ryxFilePath/release", "/srv/qarsen/bin/qarsen-ryx"},
      {"info/os/type", "linux"},
      {"info/os/version/string", "Linux 6.1"},
      {"info/memory/sizeMb", "4096"},
      {"remoteCaps/editSettings", "1"},
      {"remoteCaps/newVM", "1"},
      {"remoteCaps/registerVM", "1"},
      {"remoteCaps/unregisterVM", "1"},
      {"remoteCaps/deleteVM", "1"},
      {"remoteCaps/snapshot", "1"},
      {"cfgLimits/allVMMemoryLimit/minMb", "128"},
      {"cfgLimits/allVMMemoryLimit/maxMb", "3584"},
      {"cfgLimits/allVMMemoryLimit/defaultMb", "2048"},
      {"cfgLimits/allVMMemoryLimit/hostLimitMb", "3072"},
      {"cfgLimits/perVMMemoryLimit/vmLimitMb", "3600"},
      {"cfgLimits/dev/ideDev/maxCtlr", "2"},
      {"cfgLimits/dev/ideDev/maxPerCtlr", "2"},
      {"cfgLimits/dev/scsiDev/maxCtlr", "4"},
      {"cfgLimits/dev/scsiDev/maxPerCtlr", "15"},
      {"cfgLimits/dev/floppy/max", "2"},
      {"cfgLimits/dev/nic/max", "4"},
      {"cfgLimits/dev/serial/max", "4"},
      {"cfgLimits/dev/parallel/max", "3"},
      {"cfgLimits/dev/usbCtlr/max", "1"},
      {"cfgLimits/dev/audio/max", "1"},
      {"cfgLimits/guest/#1/key", "otherlinux"},
      {"cfgLimits/guest/#1/memory/minMb", "32"},
      {"cfgLimits/guest/#1/memory/maxMb", "3600"},
      {"cfgLimits/guest/#1/memory/defaultMb", "256"},
      {"cfgLimits/guest/#2/key", "winxp"},
      {"cfgLimits/guest/#2/memory/minMb", "64"},
      {"cfgLimits/guest/#2/memory/maxMb", "3600"},
      {"cfgLimits/guest/#2/memory/defaultMb", "512"},
      {"dev/#1/name", "Disk hda"},
      {"dev/#1/path", "/dev/hda"},
      {"dev/#1/class", "ideDev"},
      {"dev/#1/class/ideDev/subclass", "disk"},
      {"dev/#2/name", "CD-ROM hdc"},
      {"dev/#2/path", "/dev/hdc"},
      {"dev/#2/class", "ideDev"},
      {"dev/#2/class/ideDev/subclass", "cdrom"},
      {"dev/#3/name", "Disk sdb"},
      {"dev/#3/path", "/dev/sdb"},
      {"dev/#3/class", "scsiDev"},
      {"dev/#3/class/scsiDev/subclass", "disk"},
      {"dev/#4/name", "Floppy"},
      {"dev/#4/path", "/dev/fd0"},
      {"dev/#4/class", "floppy"},
      {"dev/#5/name", "Serial"},
      {"dev/#5/path", "/dev/ttyS0"},
      {"dev/#5/class", "serial"},
      /* #6 is left free for tests of an entry without a class. */
      {"dev/#7/name", "Sound"},
      {"dev/#7/path", "/dev/dsp"},
      {"dev/#7/class", "audio"},
      {"dev/#8/name", "Parallel"},
      {"dev/#8/path", "/dev/parport0"},
      {"dev/#8/class", "parallel"},
      /* Virtual networks: the second is absent. */
      {"koblaState/val/kobla/#1/present", "1"},
      {"koblaState/val/kobla/#1/name", "kobla0"},
      {"koblaState/val/kobla/#2/present", "0"},
      {"koblaState/val/kobla/#2/name", "kobla1"},
      {"koblaState/val/kobla/#3/present", "1"},
      {"koblaState/val/kobla/#3/name", "kobla8"},
      {"config/network/#1/network", "Bridged"},
      {"config/network/#2/network", "Lab"},
      {"settingsState/val/allVMMemoryLimit", "sizeMb"},
      {"settingsState/val/allVMMemoryLimit/sizeMb", "1024"},
      {"settingsState/val/minVmMemPct", "50"},
      {"settingsState/val/ryx/snapshot/lazySave", "1"},
      {"settingsState/val/ryx/snapshot/lazyRestore", "0"},
      {"setup/sslSettings/authd/enabled", "0"},
   };
   /* Per version: family key, family name, guest key, guest name, supported. */
   static const char *const kGuests[][5] = {
      {"linux", "Linux", "otherlinux", "Other Linux", "1"},
      {"linux", "Linux", "ubuntu", "Ubuntu", "1"},
      {"windows", "Windows", "winxp", "Windows XP", "1"},
      {"windows", "Windows", "win2000", "Windows 2000", "0"},
   };
   bool ok = true;
   for (int h = 1; ok && h <= o.hosts; h++) {
      std::string host = "/host2/#" + std::to_string(h) + "/";
      for (const auto &r : kRows) {
         ok = ok && Tarn_Set(ctx, (host + r[0]).c_str(), r[1]) == 0;
      }
      for (int v = 7; ok && v <= 8; v++) {
         std::string t = host + "cfgLimits/gosinfos/#" + std::to_string(v) + "/";
         ok = Tarn_Set(ctx, (t + "defaultFamily").c_str(), "linux") == 0;
         int g = 0;
         for (const auto &row : kGuests) {
            int fam = std::string(row[0]) == "linux" ? 1 : 2;
            std::string f = t + "families/#" + std::to_string(fam) + "/";
            std::string gp = f + "guests/#" + std::to_string(++g) + "/";
            ok = ok && Tarn_Set(ctx, (f + "key").c_str(), row[0]) == 0 &&
                 Tarn_Set(ctx, (f + "name").c_str(), row[1]) == 0 &&
                 Tarn_Set(ctx, (f + "defaultGuest").c_str(), fam == 1 ? "otherlinux" : "winxp") == 0 &&
                 Tarn_Set(ctx, (gp + "key").c_str(), row[2]) == 0 &&
                 Tarn_Set(ctx, (gp + "name").c_str(), (std::string(row[3]) + " " + std::to_string(v)).c_str()) == 0 &&
                 Tarn_Set(ctx, (gp + "supported").c_str(), row[4]) == 0 &&
                 Tarn_Set(ctx, (gp + "memory/minMb").c_str(), "32") == 0;
         }
      }
   }
   return ok;
}

/*
 * What the VM model reads of VM /vm/#k/, as the VM schema declares it: a
 * version 8 configuration at generation 1 with a guest OS and power types,
 * powered off and stopped, no guest tools install, no connections, no
 * upgrade job and no remote display.
 */
inline bool
FillOneVMDetails(TarnCtx *ctx, int k)
{
   static const char *const kRows[][2] = {
      {"ryx/cfgVersion", "8"},
      {"ryx/hwVersion", "8"},
      {"ryx/logFilename", "vm.log"},
      {"ryx/cfgState/val/generationNo", "1"},
      {"ryx/cfgState/val/cfgVersion", "8"},
      {"ryx/cfgState/val/guestOS", "otherlinux"},
      {"ryx/cfgState/val/annotation", ""},
      {"ryx/cfgState/val/powerType/powerOn", "hard"},
      {"ryx/cfgState/val/powerType/powerOff", "soft"},
      {"ryx/cfgState/val/powerType/suspend", "soft"},
      {"ryx/cfgState/val/powerType/reset", "hard"},
      {"ryx/cfgState/val/undopoint/action", "default"},
      {"ryx/cfgState/val/autostart", "none"},
      {"ryx/cfgState/val/autostop", "poweroff"},
      {"ryx/execState/val", "poweredOff"},
      {"ryx/guestTools/installState/val", "none"},
      {"status", "stopped"},
      {"mks/present", "0"},
   };
   std::string vm = "/vm/#" + std::to_string(k) + "/";
   bool ok = true;
   for (const auto &r : kRows) {
      ok = ok && Tarn_Set(ctx, (vm + r[0]).c_str(), r[1]) == 0;
   }
   return ok;
}

/* FillOneVMDetails for each VM of o. */
inline bool
FillVMDetails(TarnCtx *ctx, const ServerTrees &o)
{
   bool ok = true;
   for (int k = 1; ok && k <= o.vms; k++) {
      ok = FillOneVMDetails(ctx, k);
   }
   return ok;
}

}  // namespace peers

#endif
