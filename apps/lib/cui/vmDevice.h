/*
 * The virtual devices of an editable VM configuration and the lists that
 * hold them.  A device is one element of the configuration's device table
 * dev/#/ (below the current path of the context it is loaded and saved
 * with); its class subtree dev/#N/class/<class>/ carries the class's own
 * keys.  A list loads the present entries of its device type, numbers its
 * devices by slot (bit i of the slot map is set while a device has index
 * i, i below the list's maximum), and on Save writes only what changed:
 * new entries for added devices, present/ false for removed ones, and the
 * keys of every new or modified device.
 *
 * Invariant: every device of a list holds a distinct slot bit, except
 * where loaded entries name the same ix/ (those are kept as they are).
 * A removed stored device leaves a record (entry path, index), which the
 * next inserted device takes over before a new entry is made, so that
 * removing and adding again rewrites one entry instead of growing dev/#/.
 *
 * Devices derive from Device virtually, so the mixins (vmDeviceMixins.h)
 * share one Device part.  Everything here runs on the main loop; Tarn
 * failures leave as tarn::Error.
 */
#ifndef QARSEN_CUI_VMDEVICE_H
#define QARSEN_CUI_VMDEVICE_H

#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/deviceType.h"
#include "tarnxx/tarn.h"

namespace cui {

class VM;
class VMEditable;

namespace vmdevice {

class Device : public virtual sigc::trackable {
public:
   explicit Device(VMEditable *editable);
   virtual ~Device();
   Device(const Device &) = delete;
   Device &operator=(const Device &) = delete;

   /* Sets the display name through SetName. */
   virtual void UpdateName() = 0;
   /* The class's own keys below classPath (a class subtree path, ending in "/"). */
   virtual void Load(const tarn::CtxRef &ctx, const std::string &classPath) = 0;
   virtual void Save(const tarn::CtxRef &ctx, const std::string &classPath) = 0;
   virtual unsigned GetType() const = 0;
   virtual bool HasEntry() const { return true; }
   virtual bool SupportsAutoDetect() const { return false; }
   virtual std::string GetClassKey() const = 0;

   /* After every change of a value of the device; marks it modified. */
   sigc::signal<void> changed;

   VMEditable *GetEditable() const { return editable; }
   const std::string &GetName() const { return name; }
   void SetName(const std::string &v) { Store(name, v); }
   const std::string &GetKey() const { return key; }
   void SetKey(const std::string &v) { Store(key, v); }
   /* The entry path (dev/#N/), "" until loaded or saved. */
   const std::string &GetPath() const { return path; }
   void SetPath(const std::string &v) { Store(path, v); }
   int GetIndex() const { return index; }
   void SetIndex(int v) { Store(index, v); }
   bool IsNew() const { return isNew; }
   void SetNew(bool v) { Store(isNew, v); }
   bool IsModified() const { return modified; }
   /* Stores without emitting. */
   void SetModified(bool v) { modified = v; }
   bool GetAutoDetect() const { return autoDetect; }
   /* true needs SupportsAutoDetect. */
   void SetAutoDetect(bool v);
   /* "physical", "file", "pipe" or "": the backend mixins' choice. */
   const std::string &GetBackend() const { return backend; }

protected:
   /* Every setter of a device and its mixins: compare, store, emit changed. */
   template <class T>
   void Store(T &field, const T &v)
   {
      if (!(field == v)) {
         field = v;
         changed.emit();
      }
   }
   /* Stores and emits when it differs; the backend mixins' Select. */
   void SelectBackend(const char *which);
   /* The display name from a fixed text, or a format filled with index + 1. */
   void SetNumberedName(const char *format);

private:
   void OnChanged() { modified = true; }

   std::string backend;
   VMEditable *editable;
   std::string path;
   int index = 0;
   bool modified = false;
   bool isNew = false;
   bool autoDetect = false;
   std::string name;
   std::string key;
};

class DeviceListBase : public virtual sigc::trackable {
public:
   /* A removed stored device: its entry path and index. */
   typedef std::pair<std::string, int> Removed;

   /* Type and maximum set later with SetType and SetMax (the controllers). */
   explicit DeviceListBase(VMEditable *editable);
   /* max 0 asks the editable's host (Host::GetMaxDevices for type). */
   DeviceListBase(VMEditable *editable, unsigned type, unsigned max);
   virtual ~DeviceListBase();
   DeviceListBase(const DeviceListBase &) = delete;
   DeviceListBase &operator=(const DeviceListBase &) = delete;

   /* A new device for an entry ("" for AddNew, with an empty ctx); the caller owns it. */
   virtual Device *CreateDevice(const tarn::CtxRef &ctx, const std::string &entryPath) = 0;
   virtual bool Accepts(const tarn::CtxRef &ctx, const std::string &entryPath);
   /* The text written to the device's class/. */
   virtual std::string GetEntryClass(Device *device);

   /* After loading, an insertion and a removal. */
   sigc::signal<void> changed;

   void SetType(unsigned t) { type = t; }
   unsigned GetDeviceType() const { return type; }
   /* Once: slots must still be empty. */
   void SetMax(unsigned n);
   unsigned GetMax() const { return max; }
   VMEditable *GetEditable() const { return editable; }
   const std::vector<Device *> &GetDevices() const { return devices; }
   const std::vector<Removed> &GetRemoved() const { return removed; }
   /* Entries of devices that went with a removed controller: written not present, never taken over. */
   const std::vector<std::string> &GetDetached() const { return detached; }
   bool HasFreeSlot() const;
   bool IsIndexed() const { return max > 1; }
   /* Depth first in list order: a controller's attached devices right after it. */
   Device *FindByKey(const std::string &key) const;

   /* The VM's present entries of the list's type, read through ctx (current path the configuration root). */
   void Load(const tarn::CtxRef &ctx, VM *vm);
   /* Rebuilds the list from class subtree paths (dev/#N/class/<class>/). */
   void LoadEntries(const tarn::CtxRef &ctx, const std::vector<std::string> &classPaths);
   Device *AddNew();
   void Insert(Device *device);
   /*
    * Throws cui::Error unless the editable holds its VM powered off; nothing
    * changes then.  A removed controller takes its attached devices' entries
    * with it.
    */
   void Remove(Device *device);
   void Save(const tarn::CtxRef &ctx);
   /* Emits nothing. */
   void Clear();

   /*
    * The class subtree paths of the present entries of a device type in
    * the device table below ctx's current path, in table order: class/
    * must be the type's Tarn class, and for hard disks and CD-ROM drives
    * an IDE or SCSI device with that subclass/.
    */
   static std::vector<std::string> ListEntries(const tarn::CtxRef &ctx, unsigned type);

private:
   int LowestFreeSlot() const;
   /* The entries this list's devices hold or held: stored devices and removed records, nested lists too. */
   void CollectEntries(std::vector<std::string> &into) const;

   VMEditable *editable;
   unsigned type = 0;
   std::vector<bool> slots;
   std::vector<Device *> devices;
   std::vector<Removed> removed;
   unsigned max = 0;
   std::vector<std::string> detached;
};

/* The list of one device class T (constructed for an editable). */
template <class T>
class DeviceList : public DeviceListBase {
public:
   DeviceList(VMEditable *editable, unsigned type, unsigned max) : DeviceListBase(editable, type, max) {}
   Device *CreateDevice(const tarn::CtxRef &, const std::string &) override { return new T(GetEditable()); }
};

}  // namespace vmdevice
}  // namespace cui

#endif
