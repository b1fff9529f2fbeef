/*
 * cui::VMEditable: the console's editable copy of one VM's configuration
 * (name, paths, versions, guest operating system, options, power types,
 * undo-point and start/stop actions, private access) and its virtual
 * hardware in eleven device lists.  Views change the copy through the
 * setters; a setter that changes a value emits that value's signal, so
 * every view showing it follows.  Nothing reaches the VM until a subclass
 * saves the copy: loading, saving and the out-of-date check are the
 * subclasses' work.
 *
 * The copy owns its lists, the lists own their devices; the host is not
 * owned and outlives the copy.  The asynchronous memory-limit reply is
 * bound to the copy (a trackable), so one that arrives after the copy is
 * gone reaches nothing.  Main loop only.
 */
#ifndef QARSEN_CUI_VMEDITABLE_H
#define QARSEN_CUI_VMEDITABLE_H

#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vmDeviceClasses.h"

namespace cui {

class VMEditable : public virtual sigc::trackable {
public:
   /* Power operation codes (cui::VM's); 3, resume, is neither loaded nor saved. */
   enum PowerOp { POWER_ON = 0, POWER_OFF = 1, SUSPEND = 2, RESUME = 3, RESET = 4 };
   /* Undo-point actions; 4 is "autoCommit" as read at configuration version 6 or lower. */
   enum UndoPointAction { UNDO_DEFAULT = 0, UNDO_KEEP = 1, UNDO_AUTO_REVERT = 2, UNDO_AUTO_COMMIT = 3,
                          UNDO_AUTO_COMMIT_LEGACY = 4, UNDO_PROMPT = 5 };
   enum AutoSelector { AUTO_START = 0, AUTO_STOP = 1 };
   enum PowerState { POWERED_ON = 0, POWERED_OFF = 1, SUSPENDED = 2 };

   /* host must not be null. */
   explicit VMEditable(Host *host);
   virtual ~VMEditable();
   VMEditable(const VMEditable &) = delete;
   VMEditable &operator=(const VMEditable &) = delete;

   virtual void SetName(const std::string &v);
   virtual const std::string &GetName() const { return name; }
   virtual void Load() = 0;
   virtual void Save(const sigc::slot<void> &done, const ErrorSlot &error) = 0;
   virtual bool IsOutOfDate() = 0;
   /* The element path (relative to ctx's current path) a new device's entry is saved at. */
   virtual std::string NewDeviceEntry(const tarn::CtxRef &ctx);

   sigc::signal<void> configPathChanged;
   sigc::signal<void> cfgVersionChanged;
   sigc::signal<void> guestOSChanged;
   /* all-VM limit, minimum VM memory %, per-VM limit, host maximum for this VM, guest min, max, default (MB). */
   sigc::signal<void, int &, int &, int &, int &, int &, int &, int &> memoryLimitsChanged;
   sigc::signal<void> redoLogDirChanged;
   sigc::signal<void, int> powerTypeChanged;
   sigc::signal<void> powerOnAtStartupChanged;
   sigc::signal<void> fullScreenAtPowerOnChanged;
   sigc::signal<void> exitAtPowerOffChanged;
   sigc::signal<void> undoPointsDisabledChanged;
   sigc::signal<void> undoPointActionChanged;
   sigc::signal<void> privateAccessChanged;
   sigc::signal<void> runWithDebugInfoChanged;
   sigc::signal<void> disableAccelerationChanged;
   sigc::signal<void> logVmSampleChanged;
   sigc::signal<void> templateVMChanged;
   sigc::signal<void> memTrimRateChanged;
   sigc::signal<void, int> autoStartStopChanged;
   sigc::signal<void> powerStateChanged;
   sigc::signal<void> nameChanged;

   /* Set by the subclasses' Load; the lists read powerState (removal only while powered off). */
   bool linkedClone = false;
   int powerState = POWERED_OFF;

private:
   /* Before the lists: a list given maximum 0 asks the host while it is built. */
   Host *host;

public:
   Host *GetHost() const { return host; }

   /* The lists, in the order FindDevice searches them. */
   vmdevice::DeviceList<vmdevice::Audio> audio;
   vmdevice::DeviceList<vmdevice::CPU> cpu;
   vmdevice::DeviceList<vmdevice::Floppy> floppy;
   vmdevice::DeviceList<vmdevice::IDECtlr> ideCtlr;
   vmdevice::DeviceList<vmdevice::Memory> memory;
   vmdevice::DeviceList<vmdevice::NIC> nic;
   vmdevice::DeviceList<vmdevice::Parallel> parallel;
   vmdevice::DeviceList<vmdevice::SCSICtlr> scsiCtlr;
   vmdevice::DeviceList<vmdevice::Serial> serial;
   vmdevice::DeviceList<vmdevice::USBCtlr> usbCtlr;
   vmdevice::DeviceList<vmdevice::Video> video;

   /* Read directly by the subclasses' Save. */
   std::string redoLogDir;
   bool powerOnAtStartup = false;
   bool fullScreenAtPowerOn = false;
   bool exitAtPowerOff = false;

   const std::string &GetConfigPath() const { return configPath; }
   void SetConfigPath(const std::string &v);
   int GetCfgVersion() const { return cfgVersion; }
   /* Carries the guest over to the version's table (or its defaults); the host's cui::Error when even those are missing. */
   void SetCfgVersion(int v);
   int GetHWVersion() const { return hwVersion; }
   void SetHWVersion(int v) { hwVersion = v; }
   const Host::GuestOSInfo &GetGuestOSInfo() const { return guestOS; }
   /* Always stores, emits and asks for the guest's memory limits. */
   void SetGuestOSInfo(const Host::GuestOSInfo &row);
   void SetRedoLogDir(const std::string &v);
   bool GetPowerType(int op) const;
   void SetPowerType(int op, bool soft);
   void SetPowerOnAtStartup(bool v);
   void SetFullScreenAtPowerOn(bool v);
   void SetExitAtPowerOff(bool v);
   bool GetUndoPointsDisabled() const { return undoPointsDisabled; }
   void SetUndoPointsDisabled(bool v);
   int GetUndoPointAction() const { return undoPointAction; }
   void SetUndoPointAction(int v);
   bool IsPrivate() const { return privateAccess; }
   void SetPrivate(bool v);
   int GetAutoStartStop(int selector) const;
   void SetAutoStartStop(int selector, int action);
   bool GetRunWithDebugInfo() const { return runWithDebugInfo; }
   void SetRunWithDebugInfo(bool v);
   bool GetDisableAcceleration() const { return disableAcceleration; }
   void SetDisableAcceleration(bool v);
   bool GetLogVmSample() const { return logVmSample; }
   void SetLogVmSample(bool v);
   bool IsTemplate() const { return templateVM; }
   void SetTemplate(bool v);
   int GetMemTrimRate() const { return memTrimRate; }
   void SetMemTrimRate(int v);

   /* The list of a type code (0-3, 7-13), null for the others. */
   vmdevice::DeviceListBase *GetDeviceList(unsigned type);
   /* The first device with that key, lists in declared order, attached devices included. */
   vmdevice::Device *FindDevice(const std::string &key) const;
   /*
    * Asks the host for the memory limits once the main loop is idle: the
    * guest changes of one load make one request, and an editable gone by
    * then (one loaded only to read its devices) makes none.
    */
   void RequestMemoryLimits();

private:
   static int SendMemoryLimitsRequest(void *self);
   void OnVmMaxMb(int vmMaxMb);

   unsigned limitsRequest = 0;   /* the idle source of a request not yet sent */

   std::string name;
   std::string configPath;
   int cfgVersion = 8;
   int hwVersion = 4;
   Host::GuestOSInfo guestOS;
   std::map<int, bool> powerTypes;
   bool undoPointsDisabled = false;
   int undoPointAction = UNDO_DEFAULT;
   bool privateAccess = true;
   std::map<int, int> autoStartStop;
   bool runWithDebugInfo = true;
   bool disableAcceleration = false;
   bool logVmSample = false;
   bool templateVM = false;
   int memTrimRate = 30;
};

}  // namespace cui

#endif
