/*
 * The VM's devices: the USB devices its process offers and the removable
 * devices of the running VM with their connection toggles, the console's
 * part of a connection (a CD-ROM drive of this machine served to the VM),
 * the configuration's devices by type, the disk capabilities that decide
 * whether snapshots and clones are possible, and the change that moves
 * network adapters off private networks that no longer exist.
 *
 * Connections are requests on the devices' connectState/ nodes; the views
 * follow the VM's device signals rather than the requests' done signals.
 * Every query reads the subtree when asked and once per device, so its
 * cost is linear in the configuration's devices.
 */
#include "cui/vm.h"

#include <algorithm>
#include <string.h>

#include <glib.h>

#include "cui/deviceType.h"
#include "cui/dlg.h"
#include "cui/localHost.h"
#include "cui/snapshotTree.h"
#include "cui/team.h"
#include "cui/vmDevice.h"
#include "cui/vmDeviceMixins.h"
#include "cui/vmEditableTarn.h"
#include "misc/panic.h"
#include "remoteDevice/remoteDevice.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/connector.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

const char kCfgVal[] = "ryx/cfgState/val/";

/* The access mode of a served drive: emulated, raw, or raw and exclusive. */
uint32_t
DriveAccessMode(const tarn::CtxRef &ctx, const std::string &device)
{
   if (!static_cast<bool>(ctx[device + "raw/"])) {
      return REMOTEDEVICE_CDROM_LEGACY;
   }
   return static_cast<bool>(ctx[device + "exclusive/"]) ? REMOTEDEVICE_CDROM_RAW_EXCL
                                                        : REMOTEDEVICE_CDROM_RAW;
}

/*
 * Only a drive of this machine's own CD-ROM list is served: the name comes
 * from the VM's configuration on the server, and serving whatever it names
 * would hand any device of this machine (a disk too) to the VM.
 */
bool
IsLocalCdrom(const std::string &device)
{
   LocalHost *local = GetLocalHost();
   if (local == nullptr) {
      return false;
   }
   for (const auto &d : local->GetHostDevices(vmdevice::DEVICE_CDROM)) {
      if (d.second == device) {
         return true;
      }
   }
   return false;
}

/* A restriction check's answer: the code through code (when not null), allowed when 0. */
bool
Restriction(int c, int *code)
{
   if (code != nullptr) {
      *code = c;
   }
   return c == 0;
}

/* The absolute path of the element of array whose key/ is key, or "". */
std::string
FindByKey(const tarn::CtxRef &ctx, const std::string &array, const std::string &key)
{
   for (tarn::ArrayIterator e(ctx, array); e; ++e) {
      if (ctx[*e + "key/"] == key) {
         return ctx->GetAbsPath(*e);
      }
   }
   return "";
}

}  // namespace

std::vector<VM::USBDevice>
VM::GetUSBDevices(unsigned *numConnected)
{
   std::vector<USBDevice> out;
   unsigned connected = 0;
   for (tarn::ArrayIterator e(ctx, "ryx/usbDev/#/"); e; ++e) {
      if (!static_cast<bool>(ctx[*e + "present/"])) {
         continue;
      }
      USBDevice dev;
      dev.path = ctx->GetAbsPath(*e);
      dev.name = (std::string)ctx[*e + "name/"];
      std::string state = ctx[*e + "connectState/val/"];
      if (state == "disconnected") {
         dev.port = 0;
      } else if (state == "connected" &&
                 (dev.port = (unsigned)ctx[*e + "connectState/val/connected/port/"]) != 0) {
         connected++;
      } else {
         /* The process is still filling the entry in, or wrote it wrongly: not offered. */
         Log("VM::GetUSBDevices: %s has the state \"%s\" without a port; left out\n",
             dev.path.c_str(), state.c_str());
         continue;
      }
      out.push_back(dev);
   }
   if (numConnected != nullptr) {
      *numConnected = connected;
   }
   return out;
}

/* No retry slot: a toggle while another request of the device is in process fails at once. */
void
VM::ToggleUSBDevice(const std::string &entryPath)
{
   ASSERT(!entryPath.empty() && entryPath[0] == '/');
   bool connect = true;
   try {
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(entryPath + "connectState/req/#/");
      connect = ctx[entryPath + "connectState/val/"] == "disconnected";
      req["val/"] = tarn::Value(connect ? "connected" : "disconnected");
      if (connect) {
         req["val/connected/port/"] = tarn::Value(1u);
      }
      req->errorSignal.connect(AdaptTarnError(sigc::mem_fun(*this, &VM::OnToggleUSBDeviceError)));
      req->Invoke();
   } catch (const tarn::Error &e) {
      dlgMgr->NewError(Format(connect ? "Error connecting USB device: %s."
                                      : "Error disconnecting USB device: %s.",
                              e.what()),
                       "");
   }
}

void
VM::OnToggleUSBDeviceError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      dlgMgr->NewError(
         Format(Localize("@&!*@*@(msg.cui.VM.toggleUSBDevError)Error toggling USB device: %s.").c_str(),
                error.what()),
         "");
   }
}

std::string
VM::FindCfgDevice(const std::string &key)
{
   return FindByKey(ctx, std::string(kCfgVal) + "dev/#/", key);
}

std::string
VM::FindRemDevice(const std::string &key)
{
   return FindByKey(ctx, "ryx/remDev/#/", key);
}

void
VM::ToggleRemovableDevice(const std::string &key)
{
   bool connect = true;
   try {
      std::string dev = FindRemDevice(key);
      if (dev.empty()) {
         /* The VM's process removed it since the view listed it. */
         throw tarn::Error(TARN_E_NOT_FOUND);
      }
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(dev + "connectState/req/#/");
      connect = ctx[dev + "connectState/val/"] == "disconnected";
      req["val/"] = tarn::Value(connect ? "connected" : "disconnected");
      if (connect) {
         req->doneSignal.connect(sigc::bind(sigc::mem_fun(*this, &VM::CompleteDeviceConnect), key));
      }
      req->errorSignal.connect(AdaptTarnError(sigc::mem_fun(*this, &VM::OnToggleRemDevError)));
      req->Invoke();
   } catch (const tarn::Error &e) {
      const char *fmt = connect ? "@&!*@*@(msg.cui.VM.connectRemDevError)Failure connecting "
                                  "removable device %s: %s."
                                : "@&!*@*@(msg.cui.VM.disconnectRemDevError)Failure disconnecting "
                                  "removable device %s: %s.";
      dlgMgr->NewError(Format(Localize(fmt).c_str(), key.c_str(), e.what()), "");
   }
}

void
VM::ConnectRemovableDevice(const std::string &key)
{
   try {
      std::string dev = FindRemDevice(key);
      if (dev.empty()) {
         throw tarn::Error(TARN_E_NOT_FOUND);
      }
      if (ctx[dev + "connectState/val/"] == "connected") {
         return;
      }
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(dev + "connectState/req/#/");
      req["val/"] = tarn::Value("connected");
      req->doneSignal.connect(sigc::bind(sigc::mem_fun(*this, &VM::CompleteDeviceConnect), key));
      req->errorSignal.connect(AdaptTarnError(sigc::mem_fun(*this, &VM::OnToggleRemDevError)));
      req->Invoke();
   } catch (const tarn::Error &e) {
      throw cui::Error(Format(Localize("@&!*@*@(msg.cui.VM.toggleRemDevError)Error toggling removable device: "
                                       "%s.").c_str(),
                              e.what()));
   }
}

void
VM::CompleteDeviceConnect(const std::string &key)
{
   try {
      std::string entry = FindCfgDevice(key);
      if (entry.empty()) {
         throw tarn::Error(TARN_E_NOT_FOUND);
      }
      std::string cls = ctx[entry + "class/"];
      if (cls == "nic") {
         if (!IsInTeam()) {
            return;
         }
         Team *team = GetTeamMgr()->FindTeamOfVM(path);
         if (team == nullptr) {
            Log("VM::CompleteDeviceConnect: no team holds the team member %s; adapter %s left "
                "as it is\n",
                path.c_str(), key.c_str());
            return;
         }
         team->ConnectNIC(this, ErrorSlot(), sigc::slot<void>());
         return;
      }
      if (cls != "ideDev" && cls != "scsiDev") {
         return;
      }
      std::string sub = entry + "class/" + cls + "/subclass/";
      if (ctx[sub] != "cdrom" || ctx[sub + "cdrom/hostif/"] != "device") {
         return;
      }
      std::string device = sub + "cdrom/hostif/device/";
      if (!static_cast<bool>(ctx[device + "clientDevice/"])) {
         return;
      }
      std::string hostdev = ctx[device + "hostdev/"];
      if (!IsLocalCdrom(hostdev)) {
         Warning("VM::CompleteDeviceConnect: %s is not a CD-ROM drive of this machine; not served\n",
                 hostdev.c_str());
         OnToggleRemDevError(
            false, cui::Error(Format(Localize("@&!*@*@(msg.cui.VM.notLocalCdrom)%s is not a CD-ROM "
                                              "drive of this computer")
                                        .c_str(),
                                     hostdev.c_str())));
         return;
      }
      // Its connection runs the main loop while it waits: not inside the answer that got here.
      struct Later {
         VM *vm;
         std::shared_ptr<bool> live;
         std::string key, hostdev;
         uint32_t type;
      };
      g_idle_add_full(
         G_PRIORITY_DEFAULT_IDLE,
         [](gpointer d) -> gboolean {
            Later *l = static_cast<Later *>(d);
            if (*l->live) {
               l->vm->ServeDrive(l->key, l->hostdev, l->type);
            }
            return G_SOURCE_REMOVE;
         },
         new Later{this, alive, key, hostdev, DriveAccessMode(ctx, device)},
         [](gpointer d) { delete static_cast<Later *>(d); });
   } catch (const tarn::Error &e) {
      OnToggleRemDevError(false, e);
   }
}

void
VM::ServeDrive(const std::string &key, const std::string &hostdev, uint32_t type)
{
   RemoteDeviceDesc desc;
   memset(&desc, 0, sizeof desc);
   desc.type = type;
   desc.fileName = hostdev.c_str();
   // A copy: the host's connection may go while this waits.
   tarnLayout::Cnx::Target t;
   tarnLayout::Cnx *cnx = host->GetCnx();
   if (cnx != nullptr) {
      t = cnx->GetTarget();
   }
   // Ours too: the VM may go while this waits.
   std::string cfg = cfgPath, vm = path;
   std::string text;
   tarnLayout::LoopWait wait;
   servingWaits.push_back(&wait);
   std::shared_ptr<bool> live = alive;
   int ret = tarnLayout::GetConnector()->ServeRemoteDeviceWaiting(
      t.remote ? t.host.c_str() : nullptr, t.remote ? (int)t.port : 0, cfg.c_str(),
      t.remote ? t.user.c_str() : nullptr, t.remote ? t.password.c_str() : nullptr, vm.c_str(),
      key.c_str(), &desc, wait.Get(), &text);
   if (!*live) {
      return;
   }
   servingWaits.erase(std::find(servingWaits.begin(), servingWaits.end(), &wait));
   if (ret < 0) {
      OnToggleRemDevError(false, tarn::Error(ret, text));
   }
}

void
VM::OnToggleRemDevError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.VM.toggleRemDevError)Error toggling "
                                       "removable device: %s.")
                                 .c_str(),
                              error.what()),
                       "");
   }
}

/* The devices come from a configuration editor made for the call: they live only as long. */
void
VM::GetRemovableDevices(const RemovableDevicesSlot &slot)
{
   VMEditableVM edit(this);
   edit.Load();
   RemovableDeviceList list;
   for (tarn::ArrayIterator it = ctx["ryx/remDev/#/"].Begin(); it; ++it) {
      const std::string &e = *it;
      auto *d = dynamic_cast<vmdevice::RemovableDevice *>(edit.FindDevice(static_cast<std::string>(ctx[e + "key/"])));
      if (d == nullptr) {
         continue;
      }
      d->SetConnected(ctx[e + "connectState/val/"] == "connected");
      list.push_back(d);
   }
   if (!slot.empty()) {
      slot(list);
   }
}

std::vector<std::string>
VM::GetDevicesOfType(int type)
{
   ASSERT(type >= 0);
   tarn::CtxRef val = ctx->Clone(5);
   val->SetCurrentPath(kCfgVal);
   return vmdevice::DeviceListBase::ListEntries(val, static_cast<unsigned>(type));
}

bool
VM::HasRawDisk()
{
   for (const std::string &p : GetDevicesOfType(vmdevice::DEVICE_HARD_DISK)) {
      if (ctx[kCfgVal + p + "subclass/disk/hostif/"] == "device") {
         return true;
      }
   }
   return false;
}

bool
VM::HasIndependentDisks()
{
   return ctx["ryx/caps/hasIndependentDisks/"];
}

bool
VM::HasSuspendedDisk()
{
   return ctx["ryx/caps/hasSuspendedDisk/"];
}

bool
VM::CanTakeSnapshot(int *code)
{
   int c;
   if (IsReadOnlyCfg()) {
      c = 5;
   } else if (static_cast<bool>(ctx["ryx/cfgState/val/undopoint/disabled/"])) {
      c = 1;
   } else if (HasRawDisk()) {
      c = 3;
   } else if (GetExecState() == POWERED_OFF) {
      c = 0;
   } else {
      c = HasIndependentDisks() ? 4 : 0;
   }
   return Restriction(c, code);
}

bool
VM::CanTakeSnapshotWhileOn()
{
   // A tree not made yet is in no reload.
   return !IsBusy(BUSY_STATUS | BUSY_NONE) && (snapshotTree == nullptr || snapshotTree->IsIdle()) &&
          GetExecState() == POWERED_ON && CanTakeSnapshot(nullptr);
}

bool
VM::CanClone(int uid, int kind, int *code)
{
   int c;
   int snap = 0;
   if (snapshotTree != nullptr && !snapshotTree->IsIdle()) {
      c = 8;
   } else if (IsReadOnlyCfg() && !IsTemplate()) {
      c = 12;
   } else if (GetExecState() != POWERED_OFF || IsBusy(BUSY_STATUS)) {
      c = 10;
   } else if (uid != 0) {
      Snapshot *s = GetSnapshotTree()->FindSnapshot(uid);
      if (s == nullptr) {
         c = 2;
      } else if (s->GetPowerState() != 1) {
         c = 10;
      } else if (kind != 0) {
         c = 0;
      } else {
         c = s->HasIndependentDisks() ? 9 : 0;
      }
   } else if (kind == 0 && !CanTakeSnapshot(&snap)) {
      c = snap == 1 ? 6 : snap == 3 ? 7 : 13;
   } else if (HasRawDisk()) {
      c = 7;
   } else if (kind != 0) {
      c = 0;
   } else {
      c = HasIndependentDisks() ? 9 : 0;
   }
   return Restriction(c, code);
}

void
VM::BridgeStalePvnNICs(std::vector<std::string> pvnIDs, const ErrorSlot &error,
                       const sigc::slot<void> &done)
{
   static const char kNicClass[] = "class/nic/";
   CfgValues values;
   try {
      if (pvnIDs.empty() && IsInTeam()) {
         Team *team = GetTeamMgr()->FindTeamOfVM(path);
         if (team != nullptr) {
            for (const TeamNetRef &net : team->GetLanSegments()) {
               pvnIDs.push_back(net->GetPvnID());
            }
         }
      }
      for (const std::string &nic : GetDevicesOfType(vmdevice::DEVICE_NIC)) {
         std::string at = kCfgVal + nic;
         if (ctx[at + "hostif/"] != "pvn") {
            continue;
         }
         std::string id = ctx[at + "hostif/pvn/pvnID/"];
         if (std::find(pvnIDs.begin(), pvnIDs.end(), id) != pvnIDs.end()) {
            continue;
         }
         std::string entry = nic.substr(0, nic.size() - strlen(kNicClass));
         values.push_back({entry + "class/", tarn::Value("nic")});
         values.push_back({nic + "hostif/", tarn::Value("bridged")});
         values.push_back({entry + "media/", tarn::Value("removable")});
         values.push_back({entry + "media/removable/startConnected/", tarn::Value(0u)});
      }
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
      return;
   }
   SendCfgChange(values, error, done);
}

}  // namespace cui
