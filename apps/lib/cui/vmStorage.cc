/*
 * Controllers and their attached devices (see vmStorage.h).
 */

#include "cui/vmStorage.h"

#include <string.h>

#include "cui/vmEditable.h"
#include "cui/vmEditableTarn.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {
namespace vmdevice {

namespace {

/* The class subtree of entry E: E class/<class>/. */
std::string
ClassPathOf(const tarn::CtxRef &ctx, const std::string &entry)
{
   return entry + "class/" + static_cast<std::string>(ctx[entry + "class/"]) + "/";
}

/* The subclass subtree D of an attached device: S subclass/<key>/. */
std::string
SubclassPath(const std::string &classPath, const Device &d)
{
   return classPath + "subclass/" + d.GetClassKey() + "/";
}

/* S ctlrIx/ and S subclass/, which every attached device writes first. */
void
SavePlace(const tarn::CtxRef &ctx, const std::string &classPath, ControlledDevice &d)
{
   ctx[classPath + "ctlrIx/"] = tarn::Value(d.GetController()->GetIndex());
   ctx[classPath + "subclass/"] = tarn::Value(d.GetClassKey());
}

const char *const kVirtualDevTexts[] = {"buslogic", "lsilogic", "ryxbuslogic", "ryxlsilogic"};
const char *const kModeTexts[] = {"persistent", "undoable", "nonpersistent", "append", "independent-persistent",
                                  "independent-nonpersistent"};

/* The index of text in texts, -1 when it is none of them. */
template <size_t N>
int
TextIndex(const char *const (&texts)[N], const std::string &text)
{
   for (size_t i = 0; i < N; i++) {
      if (text == texts[i]) {
         return static_cast<int>(i);
      }
   }
   return -1;
}

}  // namespace

Controller::Controller(VMEditable *editable, int kind, unsigned busCode)
   : Device(editable), DeviceListBase(editable), kind(kind)
{
   SetType(busCode);
   SetMax(editable->GetHost()->GetMaxDevicesPerController(busCode));
   DeviceListBase::changed.connect(sigc::mem_fun(*this, &Controller::OnAttachedChanged));
}

Controller::~Controller() {}

void
Controller::Follow(Device *device)
{
   device->changed.connect(sigc::mem_fun(*this, &Controller::OnAttachedChanged));
}

void
Controller::Load(const tarn::CtxRef &ctx, const std::string &)
{
   /*
    * Attached devices come only from a configuration in Tarn, which the
    * editable loads with its context's current path at the VM's
    * configuration values, the node the VM model lists its entries from.
    */
   ASSERT(dynamic_cast<VMEditableTARN *>(GetEditable()) != nullptr);
   LoadEntries(ctx, ListEntries(ctx, GetDeviceType()));
}

void
Controller::Save(const tarn::CtxRef &ctx, const std::string &)
{
   DeviceListBase::Save(ctx);
}

Device *
Controller::CreateDevice(const tarn::CtxRef &ctx, const std::string &entryPath)
{
   ASSERT(!entryPath.empty());
   std::string subclass = ctx[ClassPathOf(ctx, entryPath) + "subclass/"];
   Device *d;
   if (subclass == "cdrom") {
      d = new CDROM(this);
   } else if (subclass == "disk") {
      d = new HardDisk(this);
   } else if (subclass == "passthru") {
      d = new GenericSCSI(this);
   } else {
      /* Accepts lets none of these through. */
      return nullptr;
   }
   Follow(d);
   return d;
}

bool
Controller::Accepts(const tarn::CtxRef &ctx, const std::string &entryPath)
{
   std::string s = ClassPathOf(ctx, entryPath);
   if (ctx[s + "ctlrIx/"] != std::to_string(GetIndex())) {
      return false;
   }
   std::string subclass = ctx[s + "subclass/"];
   if (subclass != "cdrom" && subclass != "disk" && subclass != "passthru") {
      Log("Controller: skipping %s: no device of subclass '%s'\n", entryPath.c_str(), subclass.c_str());
      return false;
   }
   return true;
}

std::string
Controller::GetBusKey() const
{
   switch (kind) {
   case KIND_SCSI:
      return "scsiDev";
   case KIND_IDE:
      return "ideDev";
   default:
      NOT_IMPLEMENTED();
   }
}

void
Controller::Add(HardDisk *disk)
{
   ASSERT(disk != nullptr && disk->GetController() == this);
   Insert(disk);
   Follow(disk);
}

void
Controller::Add(CDROM *drive)
{
   ASSERT(drive != nullptr && drive->GetController() == this);
   Insert(drive);
   Follow(drive);
}

IDECtlr::IDECtlr(VMEditable *editable) : Device(editable), Controller(editable, KIND_IDE, DEVICE_IDE) {}

SCSICtlr::SCSICtlr(VMEditable *editable) : Device(editable), Controller(editable, KIND_SCSI, DEVICE_SCSI) {}

void
SCSICtlr::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   std::string text = ctx[classPath + "virtualDev/"];
   int v = TextIndex(kVirtualDevTexts, text);
   if (v < 0) {
      if (!text.empty()) {
         Log("SCSICtlr: unknown adapter '%s' at %s, keeping %s\n", text.c_str(), classPath.c_str(),
             kVirtualDevTexts[GetVirtualDev()]);
      }
   } else {
      SetVirtualDev(static_cast<VirtualDev>(v));
   }
   Controller::Load(ctx, classPath);
}

void
SCSICtlr::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   Controller::Save(ctx, classPath);
   ctx[classPath + "virtualDev/"] = tarn::Value(kVirtualDevTexts[GetVirtualDev()]);
}

HardDisk::HardDisk(Controller *controller) : Device(controller->GetEditable()), ControlledDevice(controller) {}

HardDisk::~HardDisk() {}

template <class T>
void
HardDisk::Choose(bool &keeps, std::string &kept, T &field, const T &v)
{
   if (!keeps) {
      Store(field, v);
      return;
   }
   /* The saved text changes from the kept one even when the value does not. */
   keeps = false;
   kept.clear();
   field = v;
   changed.emit();
}

void
HardDisk::SetDevice(bool v)
{
   Choose(keepsHostIf, keptHostIf, device, v);
}

void
HardDisk::SetMode(Mode v)
{
   Choose(keepsMode, keptMode, mode, v);
}

void
HardDisk::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   std::string d = SubclassPath(classPath, *this);
   std::string hostIf = ctx[d + "hostif/"];
   SetFileName(ctx[d + "file/"]);
   if (hostIf == "device") {
      SetDevice(true);
   } else if (hostIf == "file") {
      SetDevice(false);
      SetFlat(ctx[d + "hostif/file/flat/"]);
      SetSplit(!static_cast<bool>(ctx[d + "hostif/file/mono/"]));
      SetCapacity(static_cast<tarn::int64>(ctx[d + "hostif/file/size/"]));
   } else {
      /* Neither kind: saving it as a file disk would turn it into one. */
      keepsHostIf = true;
      keptHostIf = hostIf;
   }
   std::string modeText = ctx[d + "mode/"];
   int m = TextIndex(kModeTexts, modeText);
   if (m >= 0) {
      SetMode(static_cast<Mode>(m));
   } else {
      keepsMode = true;
      keptMode = modeText;
   }
   SetWriteCaching(!static_cast<bool>(ctx[d + "writethru/"]));
}

void
HardDisk::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SavePlace(ctx, classPath, *this);
   std::string d = SubclassPath(classPath, *this);
   ctx[d + "file/"] = tarn::Value(fileName);
   if (keepsHostIf) {
      if (!keptHostIf.empty()) {
         ctx[d + "hostif/"] = tarn::Value(keptHostIf);
      }
   } else if (device) {
      ctx[d + "hostif/"] = tarn::Value("device");
   } else {
      ctx[d + "hostif/"] = tarn::Value("file");
      ctx[d + "hostif/file/flat/"] = tarn::Value(flat);
      ctx[d + "hostif/file/mono/"] = tarn::Value(!split);
      ctx[d + "hostif/file/size/"] = tarn::Value(capacity);
   }
   if (keepsMode) {
      if (!keptMode.empty()) {
         ctx[d + "mode/"] = tarn::Value(keptMode);
      }
   } else {
      if (static_cast<unsigned>(mode) >= sizeof kModeTexts / sizeof kModeTexts[0]) {
         NOT_REACHED();
      }
      ctx[d + "mode/"] = tarn::Value(kModeTexts[mode]);
   }
   ctx[d + "writethru/"] = tarn::Value(!writeCaching);
}

CDROM::CDROM(Controller *controller)
   : Device(controller->GetEditable()), ControlledDevice(controller), RemovableDevice(controller->GetEditable()),
     PhysicalBackend(controller->GetEditable()), FileBackend(controller->GetEditable(), true)
{
}

CDROM::~CDROM() {}

void
CDROM::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   std::string d = SubclassPath(classPath, *this);
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, d);
   FileBackend::Load(ctx, d);
   /* The device keys exist only while hostif/ selects the device branch. */
   if (IsPhysical() && ctx[d + "hostif/"] == "device") {
      if (static_cast<bool>(ctx[d + "hostif/device/raw/"])) {
         SetAccess(RAW);
      } else if (static_cast<bool>(ctx[d + "hostif/device/exclusive/"])) {
         SetAccess(EXCLUSIVE);
      } else {
         SetAccess(NORMAL);
      }
      SetClientDevice(ctx[d + "hostif/device/clientDevice/"]);
   }
}

void
CDROM::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SavePlace(ctx, classPath, *this);
   std::string d = SubclassPath(classPath, *this);
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, d);
   FileBackend::Save(ctx, d);
   if (IsPhysical()) {
      ctx[d + "hostif/device/raw/"] = tarn::Value(access == RAW);
      ctx[d + "hostif/device/exclusive/"] = tarn::Value(access == EXCLUSIVE);
      ctx[d + "hostif/device/clientDevice/"] = tarn::Value(clientDevice);
   }
}

GenericSCSI::GenericSCSI(Controller *controller)
   : Device(controller->GetEditable()), ControlledDevice(controller), RemovableDevice(controller->GetEditable())
{
}

GenericSCSI::~GenericSCSI() {}

void
GenericSCSI::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SetHostDevice(ctx[SubclassPath(classPath, *this) + "hostdev/"]);
}

void
GenericSCSI::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SavePlace(ctx, classPath, *this);
   ctx[SubclassPath(classPath, *this) + "hostdev/"] = tarn::Value(hostDevice);
}

}  // namespace vmdevice
}  // namespace cui
