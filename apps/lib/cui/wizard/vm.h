/*
 * The model of the new virtual machine wizard.  One object is at once the
 * new-object wizard (name, location, configuration path), the editable
 * configuration of the VM being created and the disk wizard model, whose
 * pages it embeds.  It decides which pages are shown from the
 * configuration type, the format, the guest and the console mode, builds
 * the new VM's first devices from the host's properties, follows the
 * chosen guest, keeps the SCSI adapter warning, checks the location for
 * an existing VM and, on Finish, creates the configuration, registers it
 * in console mode and creates the disk file.
 *
 * Construction order matters: the editable is a virtual base listed
 * before the disk model, so the most-derived class constructs it first
 * and can hand the disk model a pointer to an editable that exists.  A
 * most-derived class initialises both bases itself:
 *    cui::VMEditableCreate(host), cui::wizard::Disk(EditablePart()), cui::wizard::VM(host)
 * and must list cui::wizard::VM before any other class deriving from the
 * disk model.
 *
 * The devices the wizard points to belong to the editable's lists.  Host
 * replies are bound to a trackable that Cancel and the destructor drop.
 */
#ifndef QARSEN_CUI_WIZARD_VM_H
#define QARSEN_CUI_WIZARD_VM_H

#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/vmEditableTarn.h"
#include "cui/wizard/disk.h"
#include "cui/wizard/new.h"

namespace cui {

class Host;
class Error;

namespace vmdevice {
class Audio;
class CPU;
class IDECtlr;
class Memory;
class NIC;
class SCSICtlr;
class Video;
}  // namespace vmdevice

namespace wizard {

class VM : public New, public virtual cui::VMEditableCreate, public virtual Disk {
public:
   enum ConfigMode { CONFIG_TYPICAL = 0, CONFIG_CUSTOM = 1 };
   /* The first three are the adapter's connection types. */
   enum NetworkType { NETWORK_BRIDGED = 0, NETWORK_NAT = 1, NETWORK_HOSTONLY = 2, NETWORK_NONE = 3 };
   /* After the disk pages 0 to 5. */
   enum PageIndex {
      PAGE_VM_WELCOME = 6,
      PAGE_VM_CONFIG = 7,
      PAGE_VM_FORMAT = 8,
      PAGE_VM_GUEST_OS = 9,
      PAGE_VM_NAME = 10,
      PAGE_VM_CPU = 11,
      PAGE_VM_ACCESS = 12,
      PAGE_VM_MEMORY = 13,
      PAGE_VM_NETWORK = 14,
      PAGE_VM_IO_ADAPTER = 15,
      PAGE_VM_COUNT = 16,
   };

   /* host is not owned and outlives the wizard. */
   explicit VM(cui::Host *host);
   ~VM() override;

   /* Emitted each time the SCSI adapter is set. */
   sigc::signal<void> adapterWarningChangedSignal;

   /* The wizard's name is the editable's: both setters keep them one. */
   using New::GetName;
   /* The same host for both. */
   using New::GetHost;
   void SetName(const std::string &name) override;
   void SetName(const std::string &name, bool byUser) override;
   /* New's checks, then the existing-VM check. */
   void ValidateNameLocation(const DoneSlot &done) override;
   /* Creates the configuration, registers it in console mode, creates the disk. */
   void Finish(const DoneSlot &done) override;

   /* Off (as the teams UI opens the wizard): no format page and never legacy. */
   void SetFormatChoiceOffered(bool offered);
   bool IsFormatChoiceOffered() const { return formatChoiceOffered; }
   void SetConfigMode(int mode);
   int GetConfigMode() const { return configMode; }
   void SetLegacy(bool legacy);
   bool IsLegacy() const;
   vmdevice::CPU *GetCPU() const { return cpuDevice; }
   /* cui::Error from the memory device. */
   void SetMemorySize(int megabytes);
   void SetNetworkType(int type);
   int GetNetworkType() const;
   /* Localized plain text, or empty. */
   const std::string &GetAdapterWarning() const { return adapterWarning; }

   /* This object's editable, for the disk model's constructor. */
   cui::VMEditableCreate *EditablePart() { return this; }

   vmdevice::Audio *GetSound() const { return soundDevice; }
   vmdevice::NIC *GetNIC() const { return nicDevice; }
   vmdevice::IDECtlr *GetCDROMController() const { return ideController1; }
   vmdevice::SCSICtlr *GetSCSIController() const { return scsiController; }
   vmdevice::Video *GetVideo() const { return videoDevice; }
   vmdevice::Memory *GetMemory() const { return memoryDevice; }

protected:
   using Disk::CreatePages;
   void LoadDefaults() override;
   void CreatePages() override;
   /* The view's page for an index (the disk model asks it for 0 to 5 as well). */
   Page *CreatePage(int index, const std::string &title, const std::string &subtitle) override = 0;

private:
   void ResetLocationConfirmed() { locationConfirmed = false; }
   void AddDefaultDevices();
   void AddCDROM();
   void UpdatePageLinks();
   void UpdateNICEmulation();
   void OnGuestOSChanged();
   void OnScsiAdapterChanged();
   void OnNameLocationValidated(bool ok, const std::string &error, const DoneSlot &done);
   void OnLocationScanned(bool free, const DoneSlot &done);
   int OnExistingVMAnswered(cui::DlgQuestion *question, const DoneSlot &done);
   void OnConfigCreateFailed(const cui::Error &error, const DoneSlot &done);
   void OnConfigCreated(const DoneSlot &done);
   void OnRegisterFailed(const cui::Error &error, const DoneSlot &done);
   void CreateDisk(const DoneSlot &done);
   void OnDiskCreated(bool ok, const std::string &text, const DoneSlot &done);
   void DropReplies();

   int configMode = CONFIG_TYPICAL;
   bool locationConfirmed = false;
   bool formatChoiceOffered;
   std::string adapterWarning;
   vmdevice::Audio *soundDevice = nullptr;
   vmdevice::CPU *cpuDevice = nullptr;
   vmdevice::IDECtlr *ideController0 = nullptr;
   vmdevice::IDECtlr *ideController1 = nullptr;
   vmdevice::Memory *memoryDevice = nullptr;
   vmdevice::NIC *nicDevice = nullptr;
   vmdevice::SCSICtlr *scsiController = nullptr;
   vmdevice::Video *videoDevice = nullptr;
   /* The sixteen pages in index order once CreatePages ran; not owned. */
   std::vector<Page *> vmPages;
   std::unique_ptr<sigc::trackable> replies;
};

}  // namespace wizard
}  // namespace cui

#endif
