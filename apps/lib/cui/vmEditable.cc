/*
 * The editable VM configuration's values, lists and guest selection.
 */

#include "cui/vmEditable.h"

#include <glib.h>

#include "cui/hostSettings.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

// Holds the configuration values in memory and tells the views when one changes. The plain setters
// go through Update and the two keyed maps through UpdateEntry, and both signal only a real
// change. A new configuration version picks a guest known to that version and ends in
// SetGuestOSInfo, which queues a request for memory limits. That request goes from an idle
// callback to the host and comes back in OnVmMaxMb, which joins the reply with the host's settings
// and the guest's figures in one signal.
static Host *
CheckedHost(Host *host)
{
   ASSERT(host != nullptr);
   return host;
}

// host is declared ahead of the lists, so CheckedHost stops on a null pointer before
// h->GetMaxDevices is called for the controller lists. A check in the constructor's body would
// come too late.
VMEditable::VMEditable(Host *h)
   : host(CheckedHost(h)),
     audio(this, vmdevice::DEVICE_SOUND, 0),
     cpu(this, vmdevice::DEVICE_CPU, 1),
     floppy(this, vmdevice::DEVICE_FLOPPY, 0),
     ideCtlr(this, vmdevice::DEVICE_IDE_CTLR, h->GetMaxDevices(vmdevice::DEVICE_IDE)),
     memory(this, vmdevice::DEVICE_MEMORY, 1),
     nic(this, vmdevice::DEVICE_NIC, 0),
     parallel(this, vmdevice::DEVICE_PARALLEL, 0),
     scsiCtlr(this, vmdevice::DEVICE_SCSI_CTLR, h->GetMaxDevices(vmdevice::DEVICE_SCSI)),
     serial(this, vmdevice::DEVICE_SERIAL, 0),
     usbCtlr(this, vmdevice::DEVICE_USB_CTLR, 0),
     video(this, vmdevice::DEVICE_VIDEO, 1)
{
   // GetPowerType asserts that its key exists, so all five codes are entered here. RESUME depends
   // on it, since no load sets that one.
   for (int op : {POWER_ON, POWER_OFF, SUSPEND, RESET, RESUME}) {
      powerTypes[op] = false;
   }
   // Loading fills these two only when the host allows editing startup and shutdown; until then
   // GetAutoStartStop finds the zeros.
   autoStartStop[AUTO_START] = 0;
   autoStartStop[AUTO_STOP] = 0;
}

VMEditable::~VMEditable()
{
   // The idle source holds a plain pointer to this object, which sigc::trackable knows nothing
   // about, so it must be removed by hand or it would fire on a destroyed copy.
   if (limitsRequest != 0) {
      g_source_remove(limitsRequest);
   }
}

std::string
VMEditable::NewDeviceEntry(const tarn::CtxRef &ctx)
{
   return ctx->NewArrayIndex("dev/#/");
}

/* Compare, store, emit. */
template <class T>
static void
Update(T &field, const T &v, sigc::signal<void> &signal)
{
   // An equal value ends here, which also stops a view that answers the signal by setting the same
   // value again. SetMemTrimRate(30) on a new copy, for instance, emits nothing, because 30 is the
   // initial rate. The store comes before the signal so that handlers read the new value through
   // the getters.
   if (field != v) {
      field = v;
      signal.emit();
   }
}

void VMEditable::SetName(const std::string &v) { Update(name, v, nameChanged); }
void VMEditable::SetConfigPath(const std::string &v) { Update(configPath, v, configPathChanged); }
void VMEditable::SetRedoLogDir(const std::string &v) { Update(redoLogDir, v, redoLogDirChanged); }
void VMEditable::SetPowerOnAtStartup(bool v) { Update(powerOnAtStartup, v, powerOnAtStartupChanged); }
void VMEditable::SetFullScreenAtPowerOn(bool v) { Update(fullScreenAtPowerOn, v, fullScreenAtPowerOnChanged); }
void VMEditable::SetExitAtPowerOff(bool v) { Update(exitAtPowerOff, v, exitAtPowerOffChanged); }
void VMEditable::SetUndoPointsDisabled(bool v) { Update(undoPointsDisabled, v, undoPointsDisabledChanged); }
// The range is not checked here: v must be 0 to 5, as UndoActionText has no text for other values
// when the copy is written.
void VMEditable::SetUndoPointAction(int v) { Update(undoPointAction, v, undoPointActionChanged); }
void VMEditable::SetPrivate(bool v) { Update(privateAccess, v, privateAccessChanged); }
void VMEditable::SetRunWithDebugInfo(bool v) { Update(runWithDebugInfo, v, runWithDebugInfoChanged); }
void VMEditable::SetDisableAcceleration(bool v) { Update(disableAcceleration, v, disableAccelerationChanged); }
void VMEditable::SetLogVmSample(bool v) { Update(logVmSample, v, logVmSampleChanged); }
void VMEditable::SetTemplate(bool v) { Update(templateVM, v, templateVMChanged); }
void VMEditable::SetMemTrimRate(int v) { Update(memTrimRate, v, memTrimRateChanged); }

bool
VMEditable::GetPowerType(int op) const
{
   auto it = powerTypes.find(op);
   ASSERT(it != powerTypes.end());
   return it->second;
}

/* A missing key is inserted (false or 0) before the comparison. */
template <class V>
static void
UpdateEntry(std::map<int, V> &map, int key, const V &v, sigc::signal<void, int> &signal)
{
   V &field = map[key];
   if (field != v) {
      field = v;
      signal.emit(key);
   }
}

void
VMEditable::SetPowerType(int op, bool soft)
{
   UpdateEntry(powerTypes, op, soft, powerTypeChanged);
}

int
VMEditable::GetAutoStartStop(int selector) const
{
   auto it = autoStartStop.find(selector);
   ASSERT(it != autoStartStop.end());
   return it->second;
}

void
VMEditable::SetAutoStartStop(int selector, int action)
{
   UpdateEntry(autoStartStop, selector, action, autoStartStopChanged);
}

// Tries the current guest in the new version's table, then the default guest of its family, then
// the default guest of the version's default family.
void
VMEditable::SetCfgVersion(int v)
{
   // The new version is stored before anything is emitted, so the old one is kept aside for the
   // comparison.
   int old = cfgVersion;
   cfgVersion = v;
   Host::GuestOSInfo row;
   std::string family;
   if (v == old) {
      row = guestOS;
   } else {
      if (!guestOS.key.empty()) {
         try {
            row = host->GetGuestOSInfoByKey(guestOS.key, v);
         } catch (const cui::Error &) {
            try {
               // Called only to see whether it throws: a family known to version v is kept, an
               // unknown one leaves family empty.
               host->GetGuestFamilyByKey(guestOS.familyKey, v);
               family = guestOS.familyKey;
            } catch (const cui::Error &) {
            }
         }
      }
      // Handlers run while guestOS still holds the previous guest; the matching row follows with
      // guestOSChanged.
      cfgVersionChanged.emit();
   }
   // Also reached when the version is unchanged but no guest was ever set: SetCfgVersion(8) on a
   // new copy equals the initial 8, finds an empty key and picks the default guest, without
   // emitting cfgVersionChanged.
   if (row.key.empty()) {
      if (family.empty()) {
         family = host->GetDefaultGuestFamily(v);
      }
      row = host->GetGuestOSInfoByKey(host->GetGuestFamilyByKey(family, v).defaultGuest, v);
   }
   SetGuestOSInfo(row);
}

void
VMEditable::SetGuestOSInfo(const Host::GuestOSInfo &row)
{
   guestOS = row;
   guestOSChanged.emit();
   RequestMemoryLimits();
}

void
VMEditable::RequestMemoryLimits()
{
   /*
    * A request costs a round trip to the host, long on a slow server: it
    * waits until the redraws are done, and one serves all the guest
    * changes made until then.
    */
   if (limitsRequest == 0) {
      // GLib source ids are greater than 0, so 0 can stand for no request waiting.
      limitsRequest = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &VMEditable::SendMemoryLimitsRequest, this, nullptr);
   }
}

int
VMEditable::SendMemoryLimitsRequest(void *data)
{
   VMEditable *self = static_cast<VMEditable *>(data);
   // Cleared first, since this source ends with the return below: the destructor must not remove
   // it again, and a later guest change must be able to queue a new one.
   self->limitsRequest = 0;
   /* A failure is dropped: the last limits stay valid for the views. */
   try {
      self->host->GetVmMaxMb(sigc::mem_fun(*self, &VMEditable::OnVmMaxMb), ErrorSlot());
   } catch (const std::exception &e) {
      Log("VMEditable: getVmMaxMb failed: %s\n", e.what());
   }
   return G_SOURCE_REMOVE;
}

void
VMEditable::OnVmMaxMb(int vmMaxMb)
{
   int all = 0, pct = 0, perVM = 0, guestMin = 0, guestMax = 0, guestDefault = 0;
   try {
      host->GetSettings()->GetMemorySettings(nullptr, &all, &pct, nullptr, &perVM);
      // Uses the guest set when the reply arrives, which may be newer than the one that caused the
      // request.
      host->GetGuestMemoryLimits(guestOS.key, guestMin, guestMax, guestDefault);
   } catch (const cui::Error &e) {
      /* Limits without the guest's figures would mislead the memory page: emit nothing. */
      Log("VMEditable: memory limits for guest '%s' failed: %s\n", guestOS.key.c_str(), e.what());
      return;
   }
   memoryLimitsChanged.emit(all, pct, perVM, vmMaxMb, guestMin, guestMax, guestDefault);
}

vmdevice::DeviceListBase *
VMEditable::GetDeviceList(unsigned type)
{
   switch (type) {
   case vmdevice::DEVICE_CPU: return &cpu;
   case vmdevice::DEVICE_SCSI_CTLR: return &scsiCtlr;
   case vmdevice::DEVICE_IDE_CTLR: return &ideCtlr;
   case vmdevice::DEVICE_MEMORY: return &memory;
   case vmdevice::DEVICE_FLOPPY: return &floppy;
   case vmdevice::DEVICE_NIC: return &nic;
   case vmdevice::DEVICE_SERIAL: return &serial;
   case vmdevice::DEVICE_PARALLEL: return &parallel;
   case vmdevice::DEVICE_USB_CTLR: return &usbCtlr;
   case vmdevice::DEVICE_SOUND: return &audio;
   case vmdevice::DEVICE_VIDEO: return &video;
   default: return nullptr;
   }
}

vmdevice::Device *
VMEditable::FindDevice(const std::string &key) const
{
   const vmdevice::DeviceListBase *const lists[] = {&audio, &cpu, &floppy, &ideCtlr, &memory, &nic,
                                                    &parallel, &scsiCtlr, &serial, &usbCtlr, &video};
   for (const vmdevice::DeviceListBase *l : lists) {
      // The first match wins, so the order of the array decides if two lists hold the same key.
      if (vmdevice::Device *d = l->FindByKey(key)) {
         return d;
      }
   }
   return nullptr;
}

}  // namespace cui
