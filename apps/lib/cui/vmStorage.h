/*
 * The disk controllers of an editable configuration and the devices that
 * hang on them: hard disks, CD-ROM drives and generic SCSI devices.
 *
 * A controller is both a device of the editable's IDE or SCSI controller
 * list and the list of its attached devices (bus code 5 IDE, 6 SCSI,
 * maximum the host's per-controller limit).  Attached devices are entries
 * of class ideDev or scsiDev: a controller accepts those whose ctlrIx/ is
 * its own index, makes each by its subclass/ (disk, cdrom, passthru) and
 * writes them back with its bus as their class.  IDE controllers have no
 * entry of their own: the editable makes as many as the host allows, each
 * loads the entries of its index, and since they stay new they are saved,
 * and so write their devices' changes, every time.  A SCSI controller is
 * an entry of class scsiCtlr whose virtualDev/ names the emulated adapter.
 *
 * Attached devices keep their own keys below the subclass subtree D, the
 * class subtree S (dev/#N/class/<bus>/) followed by subclass/<key>/; each
 * writes S ctlrIx/ and S subclass/ first (Tarn's one-of branches refuse
 * keys below an unselected subclass or hostif/), and leaves ix/ to the
 * controller's list.  Texts the model has no value for (a disk's hostif/
 * or mode/) are kept as loaded and written back unchanged.
 */
#ifndef QARSEN_CUI_VMSTORAGE_H
#define QARSEN_CUI_VMSTORAGE_H

#include <stdint.h>

#include <string>

#include "cui/vmDeviceMixins.h"

namespace cui {
namespace vmdevice {

class HardDisk;
class CDROM;

class Controller : public virtual Device, public DeviceListBase {
public:
   enum Kind { KIND_SCSI = 1, KIND_IDE = 2 };

   Controller(VMEditable *editable, int kind, unsigned busCode);
   ~Controller() override;

   /*
    * The attached devices: the bus's entries below ctx's current path (the
    * configuration root) whose ctlrIx/ is this controller's index.  The
    * class subtree path is not used.
    */
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   /* The attached devices' changes, written with the bus as their class. */
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   /* A disk, CD-ROM drive or generic SCSI device by the entry's subclass/. */
   Device *CreateDevice(const tarn::CtxRef &ctx, const std::string &entryPath) override;
   /* ctlrIx/ is this controller's index and the subclass one of ours (logged and skipped otherwise). */
   bool Accepts(const tarn::CtxRef &ctx, const std::string &entryPath) override;
   std::string GetEntryClass(Device *) override { return GetBusKey(); }
   /* "scsiDev" or "ideDev". */
   virtual std::string GetBusKey() const;

   /* A device made for this controller by the caller; the list takes it over. */
   void Add(HardDisk *disk);
   void Add(CDROM *drive);

   int GetKind() const { return kind; }
   VMEditable *GetEditable() const { return Device::GetEditable(); }
   /* The device's own signal; the attached devices' set is DeviceListBase::changed. */
   using Device::changed;

private:
   /*
    * A change below the controller makes the controller modified, so that
    * its list saves it, and through it the change, even when the
    * controller itself is unchanged.
    */
   void Follow(Device *device);
   void OnAttachedChanged() { SetModified(true); }

   int kind;
};

class IDECtlr : public Controller {
public:
   explicit IDECtlr(VMEditable *editable);
   void UpdateName() override { SetNumberedName("IDE Controller %d"); }
   unsigned GetType() const override { return DEVICE_IDE_CTLR; }
   bool HasEntry() const override { return false; }
   std::string GetClassKey() const override { return "ideCtlr"; }
};

class SCSICtlr : public Controller {
public:
   enum VirtualDev { BUSLOGIC = 0, LSILOGIC = 1, RYXBUSLOGIC = 2, RYXLSILOGIC = 3 };

   explicit SCSICtlr(VMEditable *editable);
   void UpdateName() override { SetNumberedName("SCSI Controller %d"); }
   /* virtualDev/, then the attached devices; an unknown or unset adapter keeps BUSLOGIC. */
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   /* The attached devices, then virtualDev/. */
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_SCSI_CTLR; }
   std::string GetClassKey() const override { return "scsiCtlr"; }

   VirtualDev GetVirtualDev() const { return virtualDev; }
   void SetVirtualDev(VirtualDev v) { Store(virtualDev, v); }

private:
   VirtualDev virtualDev = BUSLOGIC;
};

class HardDisk : public ControlledDevice {
public:
   enum Mode { PERSISTENT = 0, UNDOABLE = 1, NONPERSISTENT = 2, APPEND = 3, INDEPENDENT_PERSISTENT = 4,
               INDEPENDENT_NONPERSISTENT = 5 };

   explicit HardDisk(Controller *controller);
   ~HardDisk() override;

   void UpdateName() override { SetNumberedName("Hard Disk %d"); }
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_HARD_DISK; }
   std::string GetClassKey() const override { return "disk"; }

   /* A host device (hostif/ "device") rather than a virtual-disk file; choosing drops a kept hostif/ text. */
   bool IsDevice() const { return device; }
   void SetDevice(bool v);
   const std::string &GetFileName() const { return fileName; }
   void SetFileName(const std::string &v) { Store(fileName, v); }
   /* Flat, split and capacity are saved for file disks only. */
   bool IsFlat() const { return flat; }
   void SetFlat(bool v) { Store(flat, v); }
   bool IsSplit() const { return split; }
   void SetSplit(bool v) { Store(split, v); }
   /* In bytes. */
   int64_t GetCapacity() const { return capacity; }
   void SetCapacity(int64_t v) { Store(capacity, v); }
   /* A kept mode/ text leaves the mode as it was; setting one drops the text. */
   Mode GetMode() const { return mode; }
   void SetMode(Mode v);
   bool IsWriteCaching() const { return writeCaching; }
   void SetWriteCaching(bool v) { Store(writeCaching, v); }

private:
   /* A setter of a value that may have a kept text: setting it, to any value, drops the text. */
   template <class T>
   void Choose(bool &keeps, std::string &kept, T &field, const T &v);

   bool device = false;
   std::string fileName;
   bool flat = false;
   bool split = false;
   int64_t capacity = 0;
   Mode mode = PERSISTENT;
   bool writeCaching = false;
   /* Loaded texts the model has no value for, written back as they were ("" writes nothing). */
   bool keepsHostIf = false;
   std::string keptHostIf;
   bool keepsMode = false;
   std::string keptMode;
};

class CDROM : public ControlledDevice, public RemovableDevice, public PhysicalBackend, public FileBackend {
public:
   enum Access { NORMAL = 0, RAW = 1, EXCLUSIVE = 2 };

   explicit CDROM(Controller *controller);
   ~CDROM() override;

   void UpdateName() override { SetNumberedName("CD-ROM %d"); }
   /* Start-connected flag, then the backend named by hostif/ (device or image) with the drive's access. */
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_CDROM; }
   bool SupportsAutoDetect() const override { return true; }
   std::string GetClassKey() const override { return "cdrom"; }

   /* How a host drive is opened; saved with the physical backend only. */
   Access GetAccess() const { return access; }
   void SetAccess(Access v) { Store(access, v); }
   /* The drive is one of the machine running the console rather than of the host. */
   bool IsClientDevice() const { return clientDevice; }
   void SetClientDevice(bool v) { Store(clientDevice, v); }

private:
   Access access = NORMAL;
   bool clientDevice = false;
};

class GenericSCSI : public ControlledDevice, public RemovableDevice {
public:
   explicit GenericSCSI(Controller *controller);
   ~GenericSCSI() override;

   void UpdateName() override { SetNumberedName("Generic SCSI"); }
   /* hostdev/ alone: the removable keys are the list's. */
   void Load(const tarn::CtxRef &ctx, const std::string &classPath) override;
   void Save(const tarn::CtxRef &ctx, const std::string &classPath) override;
   unsigned GetType() const override { return DEVICE_SCSI; }
   std::string GetClassKey() const override { return "passthru"; }

   /* The host SCSI device handed to the guest. */
   const std::string &GetHostDevice() const { return hostDevice; }
   void SetHostDevice(const std::string &v) { Store(hostDevice, v); }

private:
   std::string hostDevice;
};

}  // namespace vmdevice
}  // namespace cui

#endif
