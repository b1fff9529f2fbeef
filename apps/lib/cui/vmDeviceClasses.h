/*
 * The device classes of the editable configuration's eleven lists, with
 * what the class fixes: its type code and class key, whether it has an
 * entry of its own, whether it may pick its host device automatically,
 * its mixins and its display name, and the keys each reads and writes in
 * its class subtree beside what the device list writes for every entry.
 *
 * The controllers and the devices attached to them are in vmStorage.h.
 */
#ifndef QARSEN_CUI_VMDEVICECLASSES_H
#define QARSEN_CUI_VMDEVICECLASSES_H

#include <stdint.h>

#include <string>

#include "cui/vmDeviceMixins.h"
#include "cui/vmStorage.h"

namespace cui {
namespace vmdevice {

/*
 * A loaded enumeration text (hostif/, emulation/) that this model has no
 * value for, such as a connection kind of a newer host.  It is written
 * back as it was, so that saving a device does not change what the model
 * does not understand; an empty text (the key was unset) stays unset.
 * Choosing a value through the device's setter drops it.
 */
class KeptText {
public:
   bool IsKept() const { return kept; }
   const std::string &GetText() const { return text; }
   void Keep(const std::string &t)
   {
      kept = true;
      text = t;
   }
   /* Whether a text was kept: dropping it changes what Save writes. */
   bool Drop();
   void Save(const tarn::CtxRef &ctx, const std::string &path) const;

private:
   bool kept = false;
   std::string text;
};

/* The number of virtual processors: class/vcpu/num/. */
class CPU : public virtual Device {
public:
   explicit CPU(VMEditable *editable) : Device(editable) {}
   void UpdateName() override { SetNumberedName("CPUs"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_CPU; }
   std::string GetClassKey() const override { return "vcpu"; }

   int GetNum() const { return num; }
   void SetNum(int v) { Store(num, v); }

private:
   int num = 1;
};

/* The memory size in MB, class/memory/sizeMb/, read and written as 64 bits. */
class Memory : public virtual Device {
public:
   explicit Memory(VMEditable *editable) : Device(editable) {}
   void UpdateName() override { SetNumberedName("Memory"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_MEMORY; }
   std::string GetClassKey() const override { return "memory"; }

   int64_t GetSizeMb() const { return sizeMb; }
   void SetSizeMb(int64_t v) { Store(sizeMb, v); }

private:
   int64_t sizeMb = 0;
};

/*
 * The colour depth in bits per pixel, written at class/video/depth/ and
 * bpp/.  A new adapter starts at 0, the value the VM tree reads for an
 * unset depth (the host's choice), so a save before SetDepth writes that.
 */
class Video : public virtual Device {
public:
   explicit Video(VMEditable *editable) : Device(editable) {}
   void UpdateName() override { SetNumberedName("Video"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_VIDEO; }
   std::string GetClassKey() const override { return "video"; }

   int GetDepth() const { return depth; }
   void SetDepth(int v) { Store(depth, v); }

private:
   int depth = 0;
};

/* Whether new USB devices connect to the VM: class/usbCtlr/autoconnectDevices/. */
class USBCtlr : public virtual Device {
public:
   explicit USBCtlr(VMEditable *editable) : Device(editable) {}
   void UpdateName() override { SetNumberedName("USB Controller"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_USB_CTLR; }
   std::string GetClassKey() const override { return "usbCtlr"; }

   bool GetAutoConnect() const { return autoConnect; }
   void SetAutoConnect(bool v) { Store(autoConnect, v); }

private:
   bool autoConnect = true;
};

/*
 * A virtual Ethernet adapter: the host network it is attached to
 * (hostif/, with the custom network or LAN segment where the kind has
 * one), the adapter model the guest sees (emulation/), and its connection
 * state.  While the VM runs, the current state comes from the VM's
 * ryx/remDev/#/ elements bearing the adapter's key, and Save asks for it
 * with one remDev/#/ element beside the configuration change's val/,
 * created once and rewritten by later saves of the same object.  The
 * "monitor_dev" and "vorkane" kinds are never connected.
 */
class NIC : public RemovableDevice {
public:
   enum ConnectionType : int32_t { BRIDGED = 0, NAT = 1, HOST_ONLY = 2, CUSTOM = 3, MONITOR_DEV = 4,
                                   VORKANE = 5, PVN = 6 };
   enum Emulation : int32_t { VLANCE = 0, E1000 = 1, RYXNET = 2 };

   explicit NIC(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Ethernet %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_NIC; }
   std::string GetClassKey() const override { return "nic"; }

   /* The setters keep the other kinds' values: leaving CUSTOM keeps the network's name. */
   ConnectionType GetConnectionType() const { return connectionType; }
   void SetConnectionType(ConnectionType v);
   const std::string &GetCustomNetwork() const { return customNetwork; }
   void SetCustomNetwork(const std::string &v) { Store(customNetwork, v); }
   const std::string &GetPvnID() const { return pvnID; }
   void SetPvnID(const std::string &v) { Store(pvnID, v); }
   Emulation GetEmulation() const { return emulation; }
   void SetEmulation(Emulation v);
   /* A hostif/ or emulation/ text of none of the tables, as loaded (see KeptText). */
   const KeptText &GetOtherHostif() const { return otherHostif; }
   const KeptText &GetOtherEmulation() const { return otherEmulation; }
   /* The remDev/#/ element of the last powered-on Save, relative to the command's input; "" before. */
   const std::string &GetRemDevEntry() const { return remDevEntry; }

private:
   bool ReadConnected(const tarn::CtxRef &ctx);

   ConnectionType connectionType = BRIDGED;
   std::string customNetwork;
   std::string pvnID;
   Emulation emulation = VLANCE;
   std::string remDevEntry;
   KeptText otherHostif;
   KeptText otherEmulation;
};

/*
 * The floppy drive, parallel and serial ports: their mixins in order on
 * the class subtree.  A hostif/ that names none of their backends is kept
 * and written back while no backend is selected.
 */
class Floppy : public RemovableDevice, public PhysicalBackend, public FileBackend {
public:
   explicit Floppy(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Floppy %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_FLOPPY; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "floppy"; }
   const KeptText &GetOtherHostif() const { return otherHostif; }

private:
   KeptText otherHostif;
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
   const KeptText &GetOtherHostif() const { return otherHostif; }

private:
   KeptText otherHostif;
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
   const KeptText &GetOtherHostif() const { return otherHostif; }

private:
   KeptText otherHostif;
};

/*
 * The sound adapter.  Its host device lives below its emulated card,
 * class/audio/emulation/<card>/hostdev/ and autodetect/, not under
 * hostif/; the removable keys are the list's.  An unknown card is kept
 * (see KeptText) and its subtree, which this model cannot name, is
 * neither read nor written.
 */
class Audio : public RemovableDevice, public PhysicalBackend {
public:
   enum Emulation : int32_t { SB16 = 0, ES1371 = 1 };

   explicit Audio(VMEditable *editable);
   void UpdateName() override { SetNumberedName("Sound Adapter"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_SOUND; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "audio"; }

   Emulation GetEmulation() const { return emulation; }
   void SetEmulation(Emulation v);
   const KeptText &GetOtherEmulation() const { return otherEmulation; }

private:
   Emulation emulation = ES1371;
   KeptText otherEmulation;
};

}  // namespace vmdevice
}  // namespace cui

#endif
