#include "cui/wizard/vm.h"

#include <stdlib.h>

#include <sigc++/adaptors/track_obj.h>

#include "cui/cui.h"
#include "cui/deviceType.h"
#include "cui/dlg.h"
#include "cui/host.h"
#include "cui/prefs.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmDeviceMixins.h"
#include "cui/vmStorage.h"
#include "misc/panic.h"
#include "misc/url.h"

namespace cui {
namespace wizard {

namespace {

/* The web page about the BusLogic driver for the guests that lack it. */
const int kBusLogicDriverURL = 43;

struct VMPageMessages {
   int index;
   const char *title;
   const char *subtitle;
};

const VMPageMessages kVMPageMessages[] = {
   {VM::PAGE_VM_WELCOME, "@&!*@*@(msg.cui.wizard.vm.welcome.title)Welcome to the New Virtual Machine Wizard", ""},
   {VM::PAGE_VM_CONFIG, "@&!*@*@(msg.cui.wizard.vm.configmode.title)Select the Appropriate Configuration",
    "@&!*@*@(msg.cui.wizard.vm.configmode.subtitle)How would you prefer to configure your new virtual machine?"},
   {VM::PAGE_VM_FORMAT, "@&!*@*@(msg.cui.wizard.vm.format.title)Select a Virtual Machine Format",
    "@&!*@*@(msg.cui.wizard.vm.format.subtitle)Which format would you like to use to create the new virtual "
    "machine?"},
   {VM::PAGE_VM_GUEST_OS, "@&!*@*@(msg.cui.wizard.vm.guestos.title)Select a Guest Operating System",
    "@&!*@*@(msg.cui.wizard.vm.guestos.subtitle)Which operating system will be installed on this virtual "
    "machine?"},
   {VM::PAGE_VM_NAME, "@&!*@*@(msg.cui.wizard.vm.name.title)Name the Virtual Machine",
    "@&!*@*@(msg.cui.wizard.vm.name.subtitle)What name would you like to use for this virtual machine?"},
   {VM::PAGE_VM_CPU, "@&!*@*@(msg.cui.wizard.vm.cpu.title)Processor Configuration",
    "@&!*@*@(msg.cui.wizard.vm.cpu.subtitle)Specify the number of processors for this virtual machine."},
   {VM::PAGE_VM_ACCESS, "@&!*@*@(msg.cui.wizard.vm.accessrights.title)Set Access Rights",
    "@&!*@*@(msg.cui.wizard.vm.accessrights.subtitle)Set the user access rights for this virtual machine."},
   {VM::PAGE_VM_MEMORY, "@&!*@*@(msg.cui.wizard.vm.memory.title)Memory for the Virtual Machine",
    "@&!*@*@(msg.cui.wizard.vm.memory.subtitle)How much memory would you like to use for this virtual machine?"},
   {VM::PAGE_VM_NETWORK, "@&!*@*@(msg.cui.wizard.vm.network.title)Network Type",
    "@&!*@*@(msg.cui.wizard.vm.network.subtitle)What type of network do you want to add?"},
   {VM::PAGE_VM_IO_ADAPTER, "@&!*@*@(msg.cui.wizard.disk.ioadapter.title)Select I/O Adapter Types",
    "@&!*@*@(msg.cui.wizard.disk.ioadapter.subtitle)What adapter type would you like to use?"},
};

const char kLegacyLsiLogicMsg[] =
   "@&!*@*@(msg.cui.wizard.vm.legacyLsiLogic)You have selected an LSI Logic adapter for a legacy virtual "
   "machine. The LSI Logic adapter is compatible with Dravel 4.5.x and later versions.\n\nTo create a virtual "
   "machine compatible with versions prior to Dravel 4.5.x, select the BusLogic adapter instead.";
const char kBusLogicIncompatibleMsg[] =
   "@&!*@*@(msg.cui.wizard.vm.busLogicIncompatible)Your guest operating system is \"%s\". This guest "
   "operating system does not support the BusLogic adapter.\n\nTo use the BusLogic adapter, download the "
   "driver from our Web site at %s. Otherwise, select the LSI Logic adapter, which does not require a "
   "download to use.";
const char kPathExistsMsg[] =
   "@&!*@*@(msg.cui.wizard.vm.error.pathExists)Unable to create virtual machine: the specified path already "
   "exists";

/* Guests without a BusLogic driver of their own. */
const char *const kNoBusLogicGuests[] = {"winnetweb",          "winnetstandard",      "winnetenterprise",
                                         "winnetstandard-64", "winnetenterprise-64", "winnetbusiness"};

bool
VMWizardLacksBusLogic(const std::string &guestKey)
{
   for (const char *k : kNoBusLogicGuests) {
      if (guestKey == k) {
         return true;
      }
   }
   return false;
}

}  // namespace

VM::VM(cui::Host *host)
   : cui::VMEditableCreate(host),
     Disk(EditablePart()),
     New(host),
     formatChoiceOffered(host->GetProductType() != Host::PRODUCT_OLD_SERVER),
     replies(new sigc::trackable)
{
   SetFileNaming(".ryx", "", Localize(kPathExistsMsg));
   nameChangedSignal.connect(sigc::mem_fun(*this, &VM::ResetLocationConfirmed));
   locationChangedSignal.connect(sigc::mem_fun(*this, &VM::ResetLocationConfirmed));
   cancelledSignal.connect(sigc::mem_fun(*this, &VM::DropReplies));
}

VM::~VM() = default;

void
VM::DropReplies()
{
   replies.reset(new sigc::trackable);
}

void
VM::SetName(const std::string &name)
{
   New::SetName(name);
}

void
VM::SetName(const std::string &name, bool byUser)
{
   New::SetName(name, byUser);
   VMEditableCreate::SetName(name);
}

void
VM::LoadDefaults()
{
   guestOSChanged.connect(sigc::mem_fun(*this, &VM::OnGuestOSChanged));
   Load();
   AddDefaultDevices();
   SetConfigMode(CONFIG_TYPICAL);
   SetLegacy(false);
   SetNetworkType(NETWORK_BRIDGED);
   SetScsiAdapter(SCSI_ADAPTER_BUSLOGIC);
   New::LoadDefaults();
}

void
VM::AddDefaultDevices()
{
   cui::Host *host = GetHost();
   auto *fd = dynamic_cast<vmdevice::Floppy *>(floppy.AddNew());
   ASSERT(fd != nullptr);
   fd->SetStartConnected(!host->GetHostDevices(vmdevice::DEVICE_FLOPPY).empty());
   fd->SelectPhysical();
   int os = host->GetOSType();
   if (os == Host::OS_LINUX) {
      fd->SetHostDevice("/dev/fd0");
   } else if (os == Host::OS_WIN32) {
      fd->SetHostDevice("A:");
   }

   usbCtlr.AddNew();
   cpuDevice = dynamic_cast<vmdevice::CPU *>(cpu.AddNew());
   ideController0 = dynamic_cast<vmdevice::IDECtlr *>(ideCtlr.AddNew());
   ideController1 = dynamic_cast<vmdevice::IDECtlr *>(ideCtlr.AddNew());
   memoryDevice = dynamic_cast<vmdevice::Memory *>(memory.AddNew());
   scsiController = dynamic_cast<vmdevice::SCSICtlr *>(scsiCtlr.AddNew());
   videoDevice = dynamic_cast<vmdevice::Video *>(video.AddNew());
   ASSERT(cpuDevice != nullptr && ideController0 != nullptr && ideController1 != nullptr &&
          memoryDevice != nullptr && scsiController != nullptr && videoDevice != nullptr);
   AddCDROM();
}

void
VM::AddCDROM()
{
   cui::Host *host = GetHost();
   auto *cd = new vmdevice::CDROM(ideController1);
   ideController1->Add(cd);
   cd->SelectPhysical();
   if (host->GetOSType() == Host::OS_WIN32) {
      cd->SetAutoDetect(true);
      return;
   }
   std::vector<std::pair<std::string, std::string>> drives = host->GetHostDevices(vmdevice::DEVICE_CDROM);
   std::string device = drives.empty() ? "/dev/cdrom" : drives.front().second;
   cd->SetHostDevice(device);
   /* The drive belongs to the editable, which outlives every reply bound to it. */
   host->GetRawSupport(device,
                       sigc::track_obj(
                          [cd](bool raw) {
                             if (raw) {
                                cd->SetAccess(vmdevice::CDROM::RAW);
                             }
                          },
                          *replies),
                       cui::ErrorSlot());
}

void
VM::CreatePages()
{
   std::vector<Page *> pages(PAGE_VM_COUNT, nullptr);
   Disk::CreatePages(pages);
   for (const VMPageMessages &m : kVMPageMessages) {
      pages[m.index] = CreatePage(m.index, m.title, m.subtitle);
      ASSERT(pages[m.index] != nullptr);
      if (m.index == PAGE_VM_NAME) {
         pages[m.index]->SetValidator(sigc::mem_fun(*this, &VM::ValidateNameLocation));
      }
   }
   pages[PAGE_VM_WELCOME]->SetNextPage(pages[PAGE_VM_CONFIG]);
   pages[PAGE_VM_FORMAT]->SetNextPage(pages[PAGE_VM_GUEST_OS]);
   pages[PAGE_VM_GUEST_OS]->SetNextPage(pages[PAGE_VM_NAME]);
   if (GetPrefs()->IsConsoleMode()) {
      pages[PAGE_VM_CPU]->SetNextPage(pages[PAGE_VM_ACCESS]);
      pages[PAGE_VM_ACCESS]->SetNextPage(pages[PAGE_VM_MEMORY]);
   } else {
      pages[PAGE_VM_CPU]->SetNextPage(pages[PAGE_VM_MEMORY]);
   }
   pages[PAGE_VM_MEMORY]->SetNextPage(pages[PAGE_VM_NETWORK]);
   vmPages = pages;
   Start(pages, PAGE_VM_WELCOME);
   SetNameLocationPage(pages[PAGE_VM_NAME]);
   scsiAdapterChangedSignal.connect(sigc::mem_fun(*this, &VM::OnScsiAdapterChanged));
   firstPageChangedSignal.connect(sigc::mem_fun(*this, &VM::UpdatePageLinks));
   UpdatePageLinks();
}

void
VM::UpdatePageLinks()
{
   if (vmPages.empty()) {
      return;
   }
   Page *firstDisk = GetFirstPage();
   Page *afterNetwork;
   switch (configMode) {
   case CONFIG_CUSTOM:
      vmPages[PAGE_VM_CONFIG]->SetNextPage(vmPages[formatChoiceOffered ? PAGE_VM_FORMAT : PAGE_VM_GUEST_OS]);
      vmPages[PAGE_VM_NAME]->SetNextPage(vmPages[IsLegacy() ? PAGE_VM_MEMORY : PAGE_VM_CPU]);
      afterNetwork = GetGuestOSInfo().is64Bit ? firstDisk : vmPages[PAGE_VM_IO_ADAPTER];
      break;
   case CONFIG_TYPICAL:
      vmPages[PAGE_VM_CONFIG]->SetNextPage(vmPages[PAGE_VM_GUEST_OS]);
      vmPages[PAGE_VM_NAME]->SetNextPage(vmPages[PAGE_VM_NETWORK]);
      afterNetwork = firstDisk;
      break;
   default:
      NOT_REACHED();
   }
   vmPages[PAGE_VM_NETWORK]->SetNextPage(afterNetwork);
   vmPages[PAGE_VM_IO_ADAPTER]->SetNextPage(firstDisk);
}

void
VM::SetFormatChoiceOffered(bool offered)
{
   formatChoiceOffered = offered;
   if (!offered) {
      SetLegacy(false);
   }
   UpdatePageLinks();
}

void
VM::SetConfigMode(int mode)
{
   if (mode != CONFIG_TYPICAL && mode != CONFIG_CUSTOM) {
      NOT_REACHED();
   }
   configMode = mode;
   SetCustom(mode == CONFIG_CUSTOM);
   if (mode == CONFIG_TYPICAL) {
      SetLegacy(false);
   }
   UpdatePageLinks();
}

void
VM::SetLegacy(bool legacy)
{
   if (legacy) {
      ASSERT(formatChoiceOffered);
      SetCfgVersion(7);
   } else {
      SetCfgVersion(8);
   }
   SetHWVersion(legacy ? 3 : 4);
   UpdatePageLinks();
}

bool
VM::IsLegacy() const
{
   int v = GetCfgVersion();
   return v != 0 && v != 8;
}

void
VM::SetMemorySize(int megabytes)
{
   memoryDevice->SetSizeMb(static_cast<int64_t>(megabytes));
}

void
VM::SetNetworkType(int type)
{
   if (type == NETWORK_NONE) {
      if (nicDevice != nullptr) {
         nic.Remove(nicDevice);
         nicDevice = nullptr;
      }
      return;
   }
   if (type != NETWORK_BRIDGED && type != NETWORK_NAT && type != NETWORK_HOSTONLY) {
      NOT_REACHED();
   }
   if (nicDevice == nullptr) {
      if (!nic.HasFreeSlot()) {
         NOT_REACHED();
      }
      nicDevice = dynamic_cast<vmdevice::NIC *>(nic.AddNew());
      ASSERT(nicDevice != nullptr);
      UpdateNICEmulation();
   }
   nicDevice->SetConnectionType(static_cast<vmdevice::NIC::ConnectionType>(type));
}

int
VM::GetNetworkType() const
{
   if (nicDevice == nullptr) {
      return NETWORK_NONE;
   }
   switch (nicDevice->GetConnectionType()) {
   case vmdevice::NIC::BRIDGED: return NETWORK_BRIDGED;
   case vmdevice::NIC::NAT: return NETWORK_NAT;
   case vmdevice::NIC::HOST_ONLY: return NETWORK_HOSTONLY;
   default: NOT_REACHED();
   }
}

void
VM::UpdateNICEmulation()
{
   if (nicDevice == nullptr) {
      return;
   }
   const Host::GuestOSInfo &row = GetGuestOSInfo();
   nicDevice->SetEmulation(row.is64Bit || row.key == "darwin" ? vmdevice::NIC::E1000 : vmdevice::NIC::VLANCE);
}

void
VM::OnGuestOSChanged()
{
   const Host::GuestOSInfo &row = GetGuestOSInfo();
   cui::Host *host = GetHost();
   videoDevice->SetDepth(row.defaultColorDepth);
   if (host->GetProductType() == Host::PRODUCT_DESKTOP) {
      if (soundDevice != nullptr && !row.defaultAudio) {
         audio.Remove(soundDevice);
         soundDevice = nullptr;
      } else if (soundDevice == nullptr && row.defaultAudio) {
         soundDevice = dynamic_cast<vmdevice::Audio *>(audio.AddNew());
         ASSERT(soundDevice != nullptr);
         if (host->GetOSType() == Host::OS_LINUX) {
            soundDevice->SetHostDevice("/dev/dsp");
         }
      }
   }
   UpdateNICEmulation();
   UpdatePageLinks();
   /* The host's numbering takes the base as literal text: a '%' in it stays one '%'. */
   ProposeName(row.name, EscapePercent(row.name) + " %d");
}

void
VM::OnScsiAdapterChanged()
{
   int adapter = GetScsiAdapter();
   adapterWarning.clear();
   switch (adapter) {
   case SCSI_ADAPTER_LSILOGIC:
      scsiController->SetVirtualDev(vmdevice::SCSICtlr::LSILOGIC);
      if (IsLegacy()) {
         adapterWarning = Localize(kLegacyLsiLogicMsg);
      }
      break;
   case SCSI_ADAPTER_BUSLOGIC: {
      scsiController->SetVirtualDev(vmdevice::SCSICtlr::BUSLOGIC);
      const Host::GuestOSInfo &row = GetGuestOSInfo();
      bool busLogicUsed = false;
      for (vmdevice::Device *d : scsiCtlr.GetDevices()) {
         auto *c = dynamic_cast<vmdevice::SCSICtlr *>(d);
         busLogicUsed |= c != nullptr && c->GetVirtualDev() == vmdevice::SCSICtlr::BUSLOGIC;
      }
      if (busLogicUsed && VMWizardLacksBusLogic(row.key)) {
         char *url = URL_Get(kBusLogicDriverURL, TRUE);
         /* Localized before it is filled in, so a translation's own conversions take the values. */
         adapterWarning = Format(Localize(kBusLogicIncompatibleMsg).c_str(), row.name.c_str(),
                                 url != nullptr ? url : "");
         free(url);
      }
      break;
   }
   default:
      NOT_REACHED();
   }
   adapterWarningChangedSignal.emit();
}

void
VM::ValidateNameLocation(const DoneSlot &done)
{
   New::ValidateNameLocation(sigc::track_obj(
      [this, done](bool ok, const std::string &error) { OnNameLocationValidated(ok, error, done); }, *replies));
}

void
VM::OnNameLocationValidated(bool ok, const std::string &error, const DoneSlot &done)
{
   if (!ok) {
      done(false, error);
      return;
   }
   if (locationConfirmed) {
      OnLocationScanned(true, done);
      return;
   }
   GetHost()->CheckExistingFiles(
      GetFullLocation(),
      sigc::track_obj([this, done](bool free, const std::string &) { OnLocationScanned(free, done); },
                      *replies));
}

void
VM::OnLocationScanned(bool free, const DoneSlot &done)
{
   if (free) {
      SetConfigPath(GetCfgPath());
      done(true, std::string());
      return;
   }
   ChoiceList choices{Localize("@&!*@*@(button.confirm)Continue"), "Cancel"};
   DlgQuestion *q = NewQuestion(
      "The specified location appears to contain an existing virtual machine. Having two virtual machines "
      "installed in the same location can cause problems, including loss of data if the two virtual machines "
      "have the same name. Would you like to continue with this location?",
      choices, 1, 1, "");
   q->answered.connect(sigc::track_obj(
      [this, q, done]() -> int { return OnExistingVMAnswered(q, done); }, *replies));
}

int
VM::OnExistingVMAnswered(cui::DlgQuestion *question, const DoneSlot &done)
{
   if (question->GetChoice() == 0) {
      locationConfirmed = true;
      OnLocationScanned(true, done);
   } else {
      done(false, std::string());
   }
   return Dlg::CLOSE;
}

void
VM::Finish(const DoneSlot &done)
{
   AddHardDisk();
   Save(sigc::track_obj([this, done] { OnConfigCreated(done); }, *replies),
        sigc::track_obj([this, done](bool, const cui::Error &e) { OnConfigCreateFailed(e, done); }, *replies));
}

void
VM::OnConfigCreateFailed(const cui::Error &error, const DoneSlot &done)
{
   RemoveHardDisk();
   done(false, Format("Unable to create a new virtual machine: %s.\n", error.what()));
}

void
VM::OnConfigCreated(const DoneSlot &done)
{
   if (GetPrefs()->IsConsoleMode()) {
      GetHost()->RegisterVM(
         GetConfigPath(),
         sigc::track_obj([this, done](bool, const cui::Error &e) { OnRegisterFailed(e, done); }, *replies),
         sigc::track_obj([this, done] { CreateDisk(done); }, *replies));
   } else {
      CreateDisk(done);
   }
}

void
VM::OnRegisterFailed(const cui::Error &error, const DoneSlot &done)
{
   RemoveHardDisk();
   done(false, Format("Unable to register the virtual machine: %s.\n", error.what()));
}

void
VM::CreateDisk(const DoneSlot &done)
{
   CreateDiskFile(sigc::track_obj(
      [this, done](bool ok, const std::string &text) { OnDiskCreated(ok, text, done); }, *replies));
}

void
VM::OnDiskCreated(bool ok, const std::string &text, const DoneSlot &done)
{
   if (!ok) {
      RemoveHardDisk();
   }
   done(ok, text);
}

}  // namespace wizard
}  // namespace cui
