/*
 * Devices and device lists of the editable configuration.
 */

#include "cui/vmDevice.h"

#include <string.h>

#include <algorithm>

#include "cui/cui.h"
#include "cui/vmDeviceMixins.h"
#include "cui/vm.h"
#include "cui/vmEditable.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {
namespace vmdevice {

Device::Device(VMEditable *editable) : editable(editable)
{
   changed.connect(sigc::mem_fun(*this, &Device::OnChanged));
}

Device::~Device() {}

void
Device::SetAutoDetect(bool v)
{
   ASSERT(!v || SupportsAutoDetect());
   Store(autoDetect, v);
}

void
Device::SelectBackend(const char *which)
{
   Store(backend, std::string(which));
}

void
Device::SetNumberedName(const char *format)
{
   /* Names are plain text or hold exactly one %d: the slot number from 1. */
   SetName(strstr(format, "%d") != nullptr ? Format(format, index + 1) : std::string(format));
}

DeviceListBase::DeviceListBase(VMEditable *editable) : editable(editable)
{
   ASSERT(editable != nullptr);
}

DeviceListBase::DeviceListBase(VMEditable *editable, unsigned type, unsigned max)
   : editable(editable), type(type)
{
   ASSERT(editable != nullptr);
   SetMax(max != 0 ? max : editable->GetHost()->GetMaxDevices(type));
}

DeviceListBase::~DeviceListBase()
{
   for (Device *d : devices) {
      delete d;
   }
}

bool
DeviceListBase::Accepts(const tarn::CtxRef &, const std::string &)
{
   return true;
}

std::string
DeviceListBase::GetEntryClass(Device *device)
{
   return device->GetClassKey();
}

void
DeviceListBase::SetMax(unsigned n)
{
   ASSERT(slots.empty());
   max = n;
   slots.assign(n, false);
}

int
DeviceListBase::LowestFreeSlot() const
{
   auto it = std::find(slots.begin(), slots.end(), false);
   return it == slots.end() ? -1 : static_cast<int>(it - slots.begin());
}

bool
DeviceListBase::HasFreeSlot() const
{
   return LowestFreeSlot() >= 0;
}

Device *
DeviceListBase::FindByKey(const std::string &key) const
{
   for (Device *d : devices) {
      if (d->GetKey() == key) {
         return d;
      }
      if (auto *sub = dynamic_cast<DeviceListBase *>(d)) {
         if (Device *found = sub->FindByKey(key)) {
            return found;
         }
      }
   }
   return nullptr;
}

/* The Tarn class of a type code's entries (the bus classes for disks and drives). */
static const char *
EntryClassOf(unsigned type)
{
   static const char *const kClasses[] = {"vcpu", "scsiCtlr", "ideCtlr", "memory", "RTC", "ideDev",
                                          "scsiDev", "floppy", "nic", "serial", "parallel",
                                          "usbCtlr", "audio", "video", "mouse"};
   return type < sizeof kClasses / sizeof kClasses[0] ? kClasses[type] : nullptr;
}

std::vector<std::string>
DeviceListBase::ListEntries(const tarn::CtxRef &ctx, unsigned type)
{
   const char *subclass = type == DEVICE_HARD_DISK ? "disk" : type == DEVICE_CDROM ? "cdrom" : nullptr;
   const char *cls = EntryClassOf(type);
   if (subclass == nullptr && cls == nullptr) {
      NOT_IMPLEMENTED();
   }
   std::vector<std::string> paths;
   for (tarn::ArrayIterator it = ctx["dev/#/"].Begin(); it; ++it) {
      const std::string &e = *it;
      if (!static_cast<bool>(ctx[e + "present/"])) {
         continue;
      }
      std::string c = ctx[e + "class/"];
      if (c.empty()) {
         continue;
      }
      std::string p = e + "class/" + c + "/";
      if (subclass != nullptr) {
         if ((c != "ideDev" && c != "scsiDev") || ctx[p + "subclass/"] != subclass) {
            continue;
         }
      } else if (c != cls) {
         continue;
      }
      paths.push_back(p);
   }
   return paths;
}

void
DeviceListBase::Load(const tarn::CtxRef &ctx, VM *vm)
{
   ASSERT(vm != nullptr);
   LoadEntries(ctx, vm->GetDevicesOfType(static_cast<int>(type)));
}

void
DeviceListBase::LoadEntries(const tarn::CtxRef &ctx, const std::vector<std::string> &classPaths)
{
   Clear();
   for (const std::string &c : classPaths) {
      std::string e = ctx->GetParent(ctx[c].GetParent());
      if (!Accepts(ctx, e)) {
         continue;
      }
      std::string s = e + "class/" + static_cast<std::string>(ctx[e + "class/"]) + "/";
      int ix = 0;
      if (IsIndexed()) {
         ix = ctx[s + "ix/"];
         if (ix < 0 || static_cast<unsigned>(ix) >= max) {
            /* A configuration edited by hand: give the device a slot the list has. */
            ix = LowestFreeSlot();
            if (ix < 0) {
               Log("DeviceList: skipping %s: no free slot for its index\n", e.c_str());
               continue;
            }
         }
      }
      Device *d = CreateDevice(ctx, e);
      ASSERT(d != nullptr);
      d->SetNew(false);
      d->SetPath(e);
      d->SetKey(ctx[e + "key/"]);
      d->SetIndex(ix);
      /* A class that cannot be removable ignores a start-connected setting. */
      if (auto *r = dynamic_cast<RemovableDevice *>(d)) {
         if (ctx[e + "media/"] == "removable") {
            r->SetStartConnected(ctx[e + "media/removable/startConnected/"]);
         }
      }
      try {
         d->Load(ctx, s);
      } catch (...) {
         delete d;
         throw;
      }
      d->UpdateName();
      d->SetModified(false);
      if (static_cast<unsigned>(d->GetIndex()) < slots.size()) {
         slots[d->GetIndex()] = true;
      }
      devices.push_back(d);
   }
   changed.emit();
}

Device *
DeviceListBase::AddNew()
{
   ASSERT(HasFreeSlot());
   Device *d = CreateDevice(tarn::CtxRef(), std::string());
   Insert(d);
   return d;
}

void
DeviceListBase::Insert(Device *device)
{
   ASSERT(device != nullptr);
   int slot = LowestFreeSlot();
   ASSERT(slot >= 0);
   if (removed.empty()) {
      device->SetIndex(slot);
      device->SetNew(true);
   } else {
      /* Take over the oldest removed entry: Save rewrites it instead of adding one. */
      device->SetPath(removed.front().first);
      device->SetIndex(removed.front().second);
      removed.erase(removed.begin());
      device->SetNew(false);
   }
   if (static_cast<unsigned>(device->GetIndex()) < slots.size()) {
      slots[device->GetIndex()] = true;
   }
   device->UpdateName();
   devices.push_back(device);
   changed.emit();
}

void
DeviceListBase::Remove(Device *device)
{
   ASSERT(device != nullptr);
   if (editable->powerState != VMEditable::POWERED_OFF) {
      throw cui::Error(Localize("@&!*@*@(msg.cui.vmDevice.deviceList.vmOffToRemoveDevice)"
                                "The virtual machine must be powered off to remove a device from it"));
   }
   auto it = std::find(devices.begin(), devices.end(), device);
   ASSERT(it != devices.end());
   if (!device->IsNew()) {
      removed.push_back(Removed(device->GetPath(), device->GetIndex()));
   }
   if (auto *sub = dynamic_cast<DeviceListBase *>(device)) {
      /* Left present, they would come back under the next controller with this index. */
      sub->CollectEntries(detached);
   }
   devices.erase(it);
   if (static_cast<unsigned>(device->GetIndex()) < slots.size()) {
      slots[device->GetIndex()] = false;
   }
   changed.emit();
   delete device;
}

void
DeviceListBase::CollectEntries(std::vector<std::string> &into) const
{
   for (const Removed &r : removed) {
      into.push_back(r.first);
   }
   for (const std::string &e : detached) {
      into.push_back(e);
   }
   for (Device *d : devices) {
      if (!d->IsNew() && !d->GetPath().empty()) {
         into.push_back(d->GetPath());
      }
      if (auto *sub = dynamic_cast<DeviceListBase *>(d)) {
         sub->CollectEntries(into);
      }
   }
}

void
DeviceListBase::Save(const tarn::CtxRef &ctx)
{
   for (const Removed &r : removed) {
      ctx[r.first + "present/"] = tarn::Value(false);
   }
   for (const std::string &e : detached) {
      ctx[e + "present/"] = tarn::Value(false);
   }
   for (Device *d : devices) {
      if (!d->IsModified() && !d->IsNew()) {
         continue;
      }
      std::string s;
      if (d->HasEntry()) {
         if (d->IsNew()) {
            d->SetPath(GetEditable()->NewDeviceEntry(ctx));
            d->SetNew(false);
         }
         const std::string &e = d->GetPath();
         std::string c = GetEntryClass(d);
         s = e + "class/" + c + "/";
         ctx[e + "present/"] = tarn::Value(true);
         ctx[e + "class/"] = tarn::Value(c);
         if (auto *r = dynamic_cast<RemovableDevice *>(d)) {
            ctx[e + "media/"] = tarn::Value("removable");
            ctx[e + "media/removable/startConnected/"] = tarn::Value(r->IsStartConnected());
         } else {
            ctx[e + "media/"] = tarn::Value("fixed");
         }
         if (IsIndexed()) {
            ctx[s + "ix/"] = tarn::Value(d->GetIndex());
         }
      }
      d->Save(ctx, s);
   }
}

void
DeviceListBase::Clear()
{
   for (Device *d : devices) {
      delete d;
   }
   devices.clear();
   removed.clear();
   detached.clear();
   slots.assign(slots.size(), false);
}

}  // namespace vmdevice
}  // namespace cui
