/*
 * The Tarn editables' and LEDs' tests' world: the VM world with the
 * server's first VM holding one device of every list (processors,
 * memory, an IDE disk and CD-ROM, a SCSI controller with a disk, a
 * network adapter, floppy, serial and parallel ports, a USB controller,
 * video and a sound adapter) and helpers for the operations the server
 * saw.
 */
#ifndef QARSEN_CUI_TESTS_VMEDITTARNTEST_H
#define QARSEN_CUI_TESTS_VMEDITTARNTEST_H

#include <string>
#include <utility>
#include <vector>

#include "vmTest.h"

#include "tarnLayout/rpcMgr.h"

namespace edittarntest {

using vmtest::kHost1;
using vmtest::kVM1;

typedef std::vector<std::pair<std::string, std::string>> Rows;

/* The device table of the fixture, relative to the VM's ryx/cfgState/val/. */
inline Rows
DeviceRows()
{
   return {
      {"dev/#1/class", "vcpu"},         {"dev/#1/key", "vcpu"},
      {"dev/#2/class", "memory"},       {"dev/#2/key", "memory"},
      {"dev/#3/class", "ideDev"},       {"dev/#3/key", "ide0:0"},
      {"dev/#3/class/ideDev/subclass", "disk"},
      {"dev/#3/class/ideDev/subclass/disk/file", "/vms/vm1/vm1.rydk"},
      {"dev/#4/class", "scsiCtlr"},     {"dev/#4/key", "scsi0"},
      {"dev/#5/class", "scsiDev"},      {"dev/#5/key", "scsi0:1"},
      {"dev/#5/class/scsiDev/ix", "1"},
      {"dev/#5/class/scsiDev/subclass", "disk"},
      {"dev/#5/class/scsiDev/subclass/disk/file", "/vms/vm1/data.rydk"},
      {"dev/#6/class", "ideDev"},       {"dev/#6/key", "ide1:0"},
      {"dev/#6/class/ideDev/ctlrIx", "1"},
      {"dev/#6/class/ideDev/subclass", "cdrom"},
      {"dev/#6/class/ideDev/subclass/cdrom/hostif", "image"},
      {"dev/#6/class/ideDev/subclass/cdrom/hostif/image/filePath", "/isos/boot.iso"},
      {"dev/#7/class", "nic"},          {"dev/#7/key", "ethernet0"},
      {"dev/#7/media", "removable"},
      {"dev/#8/class", "floppy"},       {"dev/#8/key", "floppy0"},
      {"dev/#8/media", "removable"},    {"dev/#8/media/removable/startConnected", "0"},
      {"dev/#8/class/floppy/hostif", "image"},
      {"dev/#8/class/floppy/hostif/image/filePath", "/vms/vm1/boot.flp"},
      {"dev/#9/class", "serial"},       {"dev/#9/key", "serial0"},
      {"dev/#9/media", "removable"},
      {"dev/#9/class/serial/hostif", "pipe"},
      {"dev/#9/class/serial/hostif/pipe/filePath", "/tmp/com1"},
      {"dev/#9/class/serial/hostif/pipe/endPoint", "client"},
      {"dev/#10/class", "parallel"},    {"dev/#10/key", "parallel0"},
      {"dev/#10/media", "removable"},
      {"dev/#10/class/parallel/hostif", "file"},
      {"dev/#10/class/parallel/hostif/file/filePath", "/tmp/lpt1"},
      {"dev/#11/class", "usbCtlr"},     {"dev/#11/key", "usb"},
      {"dev/#12/class", "video"},       {"dev/#12/key", "video"},
      {"dev/#13/class", "audio"},       {"dev/#13/key", "sound"},
      {"dev/#13/media", "removable"},
      {"dev/#13/class/audio/emulation", "sb16"},
      {"dev/#13/class/audio/emulation/sb16/hostdev", "/dev/dsp1"},
   };
}

struct EditWorld : vmtest::VMWorld {
   /*
    * Every Load asks the host for memory limits (and maybe the access
    * flag): the console's RPC manager is shared with the other tests, so
    * each of those commands is answered before the server goes.
    */
   void TearDown() override
   {
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }))
         << cui::GetRpcMgr()->GetNumPendingCmds() << " commands left";
      VMWorld::TearDown();
   }

   static std::string V(const std::string &rel) { return kVM1 + rel; }
   static std::string Cfg(const std::string &rel) { return V("ryx/cfgState/val/" + rel); }

   /* Server rows relative to the VM; waits until the console has them all. */
   void ServerRows(const Rows &rows)
   {
      for (const auto &r : rows) {
         server->Set(V(r.first), r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
      for (const auto &r : rows) {
         EXPECT_TRUE(PumpUntil([&] { return Read(V(r.first) + "/") == r.second; })) << r.first;
      }
   }
   void ServerDevices()
   {
      Rows rows;
      for (const auto &r : DeviceRows()) {
         rows.push_back({"ryx/cfgState/val/" + r.first, r.second});
      }
      ServerRows(rows);
   }
   void HostCap(const std::string &cap, bool on)
   {
      ServerSet(std::string(kHost1) + "remoteCaps/" + cap, on ? "1" : "0");
   }

   /* The operations the server saw below an absolute prefix, with one operation name ("" any). */
   std::vector<peers::SeenOp> SeenOps(const std::string &prefix, const std::string &op = "")
   {
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &s : server->Seen()) {
         if (s.entry.compare(0, prefix.size(), prefix) == 0 && (op.empty() || s.op == op)) {
            out.push_back(s);
         }
      }
      return out;
   }
   /* The position of the first operation named op in what the server saw, -1 when none. */
   int SeenIndex(const std::string &op)
   {
      const std::vector<peers::SeenOp> &all = server->Seen();
      for (size_t i = 0; i < all.size(); i++) {
         if (all[i].op == op) {
            return static_cast<int>(i);
         }
      }
      return -1;
   }
   static std::string ValueOf(const peers::SeenOp &s, const std::string &key)
   {
      auto it = s.values.find(key);
      return it == s.values.end() ? "<unset>" : it->second;
   }
   /* The values of a setCfgState below its in/val/, keyed relative to it. */
   static std::map<std::string, std::string> CfgValuesOf(const peers::SeenOp &s, const std::string &in)
   {
      std::map<std::string, std::string> out;
      for (const auto &kv : s.values) {
         if (kv.first.compare(0, in.size(), in) == 0) {
            out[kv.first.substr(in.size())] = kv.second;
         }
      }
      return out;
   }
};

}  // namespace edittarntest

#endif
