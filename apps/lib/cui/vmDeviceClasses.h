/*
 * The device classes of the editable configuration's eleven lists, with
 * what the class fixes: its type code and class key, whether it has an
 * entry of its own, whether it may pick its host device automatically,
 * its mixins and its display name.  Loading and saving cover the mixins'
 * keys; each class's own keys (memory size, adapter emulation, ...) are
 * added with that class.
 *
 * The controllers and the devices attached to them are in vmStorage.h.
 */
#ifndef QARSEN_CUI_VMDEVICECLASSES_H
#define QARSEN_CUI_VMDEVICECLASSES_H

#include <string>

#include "cui/vmDeviceMixins.h"
#include "cui/vmStorage.h"

namespace cui {
namespace vmdevice {

/* A device without mixins: a fixed name, no keys of its own yet. */
template <unsigned Type, const char *Key, const char *Name>
class PlainDevice : public virtual Device {
public:
   explicit PlainDevice(VMEditable *editable) : Device(editable) {}
   void UpdateName() override { SetNumberedName(Name); }
   void Load(const tarn::CtxRef &, const std::string &) override {}
   void Save(const tarn::CtxRef &, const std::string &) override {}
   unsigned GetType() const override { return Type; }
   std::string GetClassKey() const override { return Key; }
};

extern const char kCPUKey[], kCPUName[], kMemoryKey[], kMemoryName[], kVideoKey[], kVideoName[],
   kUSBCtlrKey[], kUSBCtlrName[];

class CPU : public PlainDevice<DEVICE_CPU, kCPUKey, kCPUName> {
public:
   explicit CPU(VMEditable *editable) : Device(editable), PlainDevice(editable) {}
};
class Memory : public PlainDevice<DEVICE_MEMORY, kMemoryKey, kMemoryName> {
public:
   explicit Memory(VMEditable *editable) : Device(editable), PlainDevice(editable) {}
};
class Video : public PlainDevice<DEVICE_VIDEO, kVideoKey, kVideoName> {
public:
   explicit Video(VMEditable *editable) : Device(editable), PlainDevice(editable) {}
};
class USBCtlr : public PlainDevice<DEVICE_USB_CTLR, kUSBCtlrKey, kUSBCtlrName> {
public:
   explicit USBCtlr(VMEditable *editable) : Device(editable), PlainDevice(editable) {}
};

class NIC : public RemovableDevice {
public:
   explicit NIC(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Ethernet %d"); }
   unsigned GetType() const override { return DEVICE_NIC; }
   std::string GetClassKey() const override { return "nic"; }
};

class Floppy : public RemovableDevice, public PhysicalBackend, public FileBackend {
public:
   explicit Floppy(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Floppy %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_FLOPPY; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "floppy"; }
};

class Serial : public RemovableDevice, public PhysicalBackend, public FileBackend, public PipeBackend {
public:
   explicit Serial(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Serial Port %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_SERIAL; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "serial"; }
};

class Parallel : public RemovableDevice, public PhysicalBackend, public FileBackend {
public:
   explicit Parallel(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Parallel Port %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_PARALLEL; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "parallel"; }
};

class Audio : public RemovableDevice, public PhysicalBackend {
public:
   explicit Audio(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Sound Adapter"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_SOUND; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "audio"; }
};

}  // namespace vmdevice
}  // namespace cui

#endif
