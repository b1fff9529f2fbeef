#include "cui/wizard/disk.h"

#include <sigc++/adaptors/track_obj.h>

#include "cui/cui.h"
#include "cui/filePath.h"
#include "cui/vmEditable.h"
#include "cui/vmStorage.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"

namespace cui {
namespace wizard {

namespace {

struct DiskPageText {
   const char *title;
   const char *subtitle;
};

const DiskPageText kDiskPages[Disk::PAGE_COUNT] = {
   {"@&!*@*@(msg.cui.wizard.disk.source.title)Select a Disk",
    "@&!*@*@(msg.cui.wizard.disk.source.subtitle)Which disk do you want this drive to use?"},
   {"@&!*@*@(msg.cui.wizard.disk.bus.title)Select a Disk Type",
    "@&!*@*@(msg.cui.wizard.disk.bus.subtitle)What kind of disk do you want to create?"},
   {"@&!*@*@(msg.cui.wizard.disk.capacity.title)Specify Disk Capacity",
    "@&!*@*@(msg.cui.wizard.disk.capacity.subtitle)How large do you want this disk to be?"},
   {"@&!*@*@(msg.cui.wizard.disk.device.title)Select a Physical Disk",
    "@&!*@*@(msg.cui.wizard.disk.device.subtitle)What local hard disk do you want this virtual machine to "
    "use?"},
   {"@&!*@*@(msg.cui.wizard.disk.partitions.title)Select Physical Disk Partitions",
    "@&!*@*@(msg.cui.wizard.disk.partitions.subtitle)Which partitions would you like to use for this "
    "virtual machine?"},
   {"@&!*@*@(msg.cui.wizard.disk.file.title)Specify Disk File",
    "@&!*@*@(msg.cui.wizard.disk.file.subtitle)Where would you like to store information about this disk?"},
};

const char kPhysicalDesc[] =
   "@&!*@*@(msg.cui.wizard.disk.file.physicaldesc)This disk file will store partition access configuration "
   "for the selected physical disk as specified for this virtual machine.";
const char kExistingDesc[] = "@&!*@*@(msg.cui.wizard.disk.file.existingdesc)";
const char kSplitVirtualDesc[] =
   "@&!*@*@(msg.cui.wizard.disk.file.splitvirtualdesc)One disk file will be created for each 2GB of "
   "virtual disk capacity. File names for each file beyond the first will be automatically generated using "
   "the file name provided here as a basis.";
const char kVirtualDesc[] =
   "@&!*@*@(msg.cui.wizard.disk.file.virtualdesc)One %gGB disk file will be created using the file name "
   "provided here.";

const char kNoDevice[] = "You must specify a disk device to continue";
const char kUnknownDeviceBus[] =
   "The disk device \"%s\" is neither an IDE nor a SCSI disk. Please select another disk";
const char kNoPartition[] = "You must select at least one partition";
const char kBadFileChar[] = "Invalid character '%c' found in the disk file name";
const char kExistingIsPhysical[] =
   "The existing disk file is for a physical disk. Please select \"Use a Physical Disk\" to reuse an "
   "existing physical disk";
const char kExistingUnknownBus[] =
   "The existing disk is neither an IDE nor a SCSI disk, and cannot be used by this virtual machine";
const char kExistingUnknownKind[] = "The existing disk file describes neither a virtual nor a physical disk";
const char kExistingIncompatible[] =
   "The selected virtual disk is incompatible with a legacy virtual machine. Adding this disk will make this "
   "virtual machine incompatible with older Qarsen products";
const char kNoController[] = "The virtual machine has no room for another %s disk";

const double kGB = 1024.0 * 1024.0 * 1024.0;
const long double kMinCapacity = 0.1L;
const long double kMaxCapacity = 950.0L;
const long double kMaxLegacyIdeCapacity = 128.0L;
const long double kMaxLegacyScsiCapacity = 256.0L;
const double kSplitSize = 2.0;

bool
IsBus(int b)
{
   return b == Disk::BUS_IDE || b == Disk::BUS_SCSI;
}

}  // namespace

Disk::Disk(cui::VMEditable *e)
   : editable(e),
     progressTracker(static_cast<cui::DlgMgr *>(this)),
     nameReplies(new sigc::trackable),
     partitionReplies(new sigc::trackable),
     checkReplies(new sigc::trackable)
{
   ASSERT(editable != nullptr);
   cancelledSignal.connect(sigc::mem_fun(*this, &Disk::DropReplies));
   SetCustom(false);
   SetUsePartitions(false);
   UpdateFileDescription();
}

Disk::~Disk() = default;

void
Disk::DropReplies()
{
   nameReplies.reset(new sigc::trackable);
   partitionReplies.reset(new sigc::trackable);
   checkReplies.reset(new sigc::trackable);
}

void
Disk::CreatePages(std::vector<Page *> &into)
{
   ASSERT(into.size() >= PAGE_COUNT);
   for (int i = 0; i < PAGE_COUNT; i++) {
      into[i] = CreatePage(i, kDiskPages[i].title, kDiskPages[i].subtitle);
      ASSERT(into[i] != nullptr);
   }
   into[PAGE_DEVICE]->SetValidator(sigc::mem_fun(*this, &Disk::ValidateDevice));
   into[PAGE_PARTITIONS]->SetValidator(sigc::mem_fun(*this, &Disk::ValidatePartitions));
   into[PAGE_FILE]->SetValidator(sigc::mem_fun(*this, &Disk::ValidateFile));
   into[PAGE_BUS]->SetNextPage(into[PAGE_CAPACITY]);
   into[PAGE_PARTITIONS]->SetNextPage(into[PAGE_FILE]);
   pages.assign(into.begin(), into.begin() + PAGE_COUNT);

   cui::Host *host = editable->GetHost();
   SetAllocateNow(host->GetProductType() == cui::Host::PRODUCT_OLD_SERVER);
   SetSplit(host->GetOSType() != cui::Host::OS_WIN32);
   SetSource(SOURCE_NEW);

   editable->configPathChanged.connect(sigc::mem_fun(*this, &Disk::ProposeFileName));
   editable->cfgVersionChanged.connect(sigc::track_obj([this]() { capacityLimitsChangedSignal.emit(); }, *this));
   editable->guestOSChanged.connect(sigc::mem_fun(*this, &Disk::OnGuestOSChanged));
   OnGuestOSChanged();
   UpdatePageLinks();
}

void
Disk::UpdatePageLinks()
{
   if (pages.empty()) {
      return;
   }
   Page *first = custom ? pages[PAGE_SOURCE] : pages[PAGE_CAPACITY];
   pages[PAGE_CAPACITY]->SetNextPage(custom ? pages[PAGE_FILE] : nullptr);
   if (first != firstPage) {
      firstPage = first;
      firstPageChangedSignal.emit();
   }
   Page *afterSource = source == SOURCE_NEW        ? pages[PAGE_BUS]
                       : source == SOURCE_EXISTING ? pages[PAGE_FILE]
                                                   : pages[PAGE_DEVICE];
   pages[PAGE_SOURCE]->SetNextPage(afterSource);
   pages[PAGE_DEVICE]->SetNextPage(usePartitions ? pages[PAGE_PARTITIONS] : pages[PAGE_FILE]);
}

Page *
Disk::GetFirstPage() const
{
   ASSERT(firstPage != nullptr);
   return firstPage;
}

void
Disk::SetCustom(bool c)
{
   custom = c;
   UpdatePageLinks();
}

void
Disk::SetSource(int s)
{
   switch (s) {
   case SOURCE_NEW:
   case SOURCE_PHYSICAL:
      source = s;
      ProposeFileName();
      break;
   case SOURCE_EXISTING:
      source = s;
      SetFileName("");
      break;
   default:
      NOT_REACHED();
   }
   UpdateFileDescription();
   UpdatePageLinks();
}

void
Disk::SetBus(int b)
{
   if (!IsBus(b)) {
      NOT_REACHED();
   }
   if (b != bus) {
      bus = b;
      busChangedSignal.emit();
   }
}

void
Disk::SetRecommendedBus(int b)
{
   if (!IsBus(b)) {
      NOT_REACHED();
   }
   if (b != recommendedBus) {
      recommendedBus = b;
      recommendedBusChangedSignal.emit();
   }
}

long double
Disk::GetMinCapacity() const
{
   return kMinCapacity;
}

long double
Disk::GetMaxCapacity() const
{
   if (editable->GetCfgVersion() > 7) {
      return kMaxCapacity;
   }
   switch (bus) {
   case BUS_IDE:
      return kMaxLegacyIdeCapacity;
   case BUS_SCSI:
      return kMaxLegacyScsiCapacity;
   default:
      NOT_REACHED();
   }
}

void
Disk::SetCapacity(double gb)
{
   // Compared before clamping: a request beyond the limit while the limit is stored still tells the views.
   if (gb == capacity) {
      return;
   }
   long double v = gb;
   if (v < GetMinCapacity()) {
      v = GetMinCapacity();
   } else if (v > GetMaxCapacity()) {
      v = GetMaxCapacity();
   }
   capacity = static_cast<double>(v);
   UpdateFileDescription();
   capacityChangedSignal.emit();
}

void
Disk::SetAllocateNow(bool a)
{
   if (a != allocateNow) {
      allocateNow = a;
      allocateNowChangedSignal.emit();
   }
}

void
Disk::SetSplit(bool s)
{
   if (s != split) {
      split = s;
      splitChangedSignal.emit();
      UpdateFileDescription();
   }
}

void
Disk::SetScsiAdapter(int a)
{
   if (a != SCSI_ADAPTER_BUSLOGIC && a != SCSI_ADAPTER_LSILOGIC) {
      NOT_REACHED();
   }
   scsiAdapter = a;
   scsiAdapterChangedSignal.emit();
}

void
Disk::SetFileName(const std::string &f)
{
   // Every call, so the file page starts closed while no name is proposed.
   if (!pages.empty()) {
      pages[PAGE_FILE]->SetCanGoForward(!f.empty());
   }
   if (f != fileName) {
      fileName = f;
      fileNameChangedSignal.emit();
   }
}

void
Disk::SetDevice(const std::string &d)
{
   if (d == device) {
      return;
   }
   device = d;
   // The partitions of a device no longer chosen must never arrive as the new one's.
   partitionReplies.reset(new sigc::trackable);
   if (device.empty()) {
      return;
   }
   partitions.clear();
   try {
      editable->GetHost()->GetDiskPartitions(
         device,
         sigc::track_obj([this](const std::list<cui::Host::Partition> &l) { OnPartitionsLoaded(l); },
                         *partitionReplies),
         sigc::track_obj([this](bool, const cui::Error &e) { OnPartitionsError(e); }, *partitionReplies));
   } catch (const cui::Error &e) {
      OnPartitionsError(e);
   }
}

void
Disk::OnPartitionsLoaded(const std::list<cui::Host::Partition> &list)
{
   partitions = list;
   partitionsLoadedSignal.emit(true, "");
   if (!pages.empty()) {
      pages[PAGE_PARTITIONS]->SetCanGoForward(true);
   }
}

void
Disk::OnPartitionsError(const cui::Error &error)
{
   partitionsLoadedSignal.emit(false, error.what());
   if (!pages.empty()) {
      pages[PAGE_PARTITIONS]->SetCanGoForward(false);
   }
}

void
Disk::SetUsePartitions(bool u)
{
   usePartitions = u;
   UpdatePageLinks();
}

void
Disk::UpdateFileDescription()
{
   if (source == SOURCE_PHYSICAL) {
      description = kPhysicalDesc;
   } else if (source == SOURCE_EXISTING) {
      description = kExistingDesc;
   } else if (split && capacity > kSplitSize) {
      description = kSplitVirtualDesc;
   } else {
      description = kVirtualDesc;
   }
   fileDescriptionChangedSignal.emit();
}

std::string
Disk::GetFileDescription() const
{
   // Formatted after localizing, so a translation keeps its own place for the size.
   std::string text = Localize(description.c_str());
   return description == kVirtualDesc ? Format(text.c_str(), capacity) : text;
}

void
Disk::OnGuestOSChanged()
{
   const cui::Host::GuestOSInfo &row = editable->GetGuestOSInfo();
   int b = row.defaultScsiDisk ? BUS_SCSI : BUS_IDE;
   SetBus(b);
   SetRecommendedBus(b);
   SetCapacity(static_cast<double>(row.defaultDiskSize) / kGB);
   SetScsiAdapter(row.defaultLsiAdapter ? SCSI_ADAPTER_LSILOGIC : SCSI_ADAPTER_BUSLOGIC);
}

void
Disk::ProposeFileName()
{
   SetFileName("");
   nameReplies.reset(new sigc::trackable);
   std::string cfgPath = editable->GetConfigPath();
   if (cfgPath.empty()) {
      return;
   }
   try {
      editable->GetHost()->ParsePath(
         cfgPath,
         sigc::track_obj(
            [this, cfgPath](const std::string &dir, const std::string &base, const std::string &suffix) {
               OnConfigPathSplit(dir, base, suffix, cfgPath);
            },
            *nameReplies),
         sigc::track_obj([](bool, const cui::Error &) {}, *nameReplies));
   } catch (const cui::Error &) {
      // No split, no proposal: the file name stays empty for the user to fill.
   }
}

void
Disk::OnConfigPathSplit(const std::string &dir, const std::string &base, const std::string &suffix,
                        const std::string &cfgPath)
{
   cui::Host *host = editable->GetHost();
   if (base.empty() || dir + host->GetPathSeparator() + base + suffix != cfgPath) {
      return;
   }
   std::string fallback = base + ".rydk";
   auto take = sigc::track_obj([this](const std::string &n) { SetFileName(n); }, *nameReplies);
   auto fail = sigc::track_obj([this, fallback](bool, const cui::Error &) { SetFileName(fallback); },
                               *nameReplies);
   try {
      // The name's own '%'s are text in the numbering pattern.
      std::string pattern = EscapePercent(base);
      host->FindAvailablePath(dir, fallback, pattern + "-%d.rydk", take, fail, 0);
   } catch (const cui::Error &) {
      SetFileName(fallback);
   }
}

void
Disk::ValidateDevice(const DoneSlot &done)
{
   if (device.empty()) {
      done(false, kNoDevice);
      return;
   }
   try {
      if (editable->GetHost()->GetDiskType(device) == cui::Host::DISK_UNKNOWN) {
         done(false, Format(kUnknownDeviceBus, device.c_str()));
         return;
      }
   } catch (const cui::Error &e) {
      done(false, e.what());
      return;
   }
   done(true, "");
}

void
Disk::ValidatePartitions(const DoneSlot &done)
{
   for (const cui::Host::Partition &p : partitions) {
      if (p.accessible) {
         done(true, "");
         return;
      }
   }
   done(false, kNoPartition);
}

void
Disk::ValidateFile(const DoneSlot &done)
{
   char bad = '\0';
   if (!kilnor::ValidateNameChars(fileName, kilnor::kInvalidFileNameChars, &bad)) {
      done(false, Format(kBadFileChar, bad));
      return;
   }
   if (source != SOURCE_EXISTING) {
      done(true, "");
      return;
   }
   try {
      // Looked up where the VM will find it, not against the host's working directory.
      editable->GetHost()->GetDiskInfo(
         GetDiskPath(),
         sigc::track_obj(
            [done](bool cancelled, const cui::Error &e) {
               done(false, cancelled ? std::string() : std::string(e.what()));
            },
            *checkReplies),
         sigc::track_obj([this, done](const cui::Host::DiskInfo *info) { OnDiskInfo(info, done); },
                         *checkReplies));
   } catch (const cui::Error &e) {
      done(false, e.what());
   }
}

void
Disk::OnDiskInfo(const cui::Host::DiskInfo *info, const DoneSlot &done)
{
   if (source != SOURCE_EXISTING) {
      done(true, "");
      return;
   }
   if (info->kind == cui::Host::DiskInfo::KIND_DEVICE) {
      done(false, kExistingIsPhysical);
      return;
   }
   if (info->kind != cui::Host::DiskInfo::KIND_FILE) {
      done(false, kExistingUnknownKind);
      return;
   }
   if (!IsBus(info->ctlrType)) {
      done(false, kExistingUnknownBus);
      return;
   }
   if (editable->GetCfgVersion() < 8 && !info->legacy) {
      done(false, kExistingIncompatible);
      return;
   }
   SetBus(info->ctlrType);
   SetAllocateNow(static_cast<const cui::Host::FileDiskInfo *>(info)->flat);
   done(true, "");
}

void
Disk::Finish(const DoneSlot &done)
{
   try {
      AddHardDisk();
   } catch (const cui::Error &e) {
      done(false, e.what());
      return;
   }
   CreateDiskFile(done);
}

int
Disk::GetAttachBus() const
{
   int b = source == SOURCE_PHYSICAL ? editable->GetHost()->GetDiskType(device) : bus;
   if (!IsBus(b)) {
      NOT_REACHED();
   }
   return b;
}

void
Disk::AddHardDisk()
{
   ASSERT(hardDisk == nullptr && controller == nullptr && controllerList == nullptr);
   int b = GetAttachBus();
   vmdevice::DeviceListBase *list = b == BUS_IDE ? static_cast<vmdevice::DeviceListBase *>(&editable->ideCtlr)
                                                 : static_cast<vmdevice::DeviceListBase *>(&editable->scsiCtlr);
   vmdevice::Controller *target = nullptr;
   bool added = false;
   std::vector<vmdevice::Device *> ctlrs = list->GetDevices();
   for (vmdevice::Device *d : ctlrs) {
      vmdevice::Controller *c = dynamic_cast<vmdevice::Controller *>(d);
      ASSERT(c != nullptr);
      if (c->HasFreeSlot()) {
         target = c;
         break;
      }
   }
   if (target == nullptr) {
      // Every controller full and no room for another is a full VM, not a programming error.
      if (!list->HasFreeSlot()) {
         throw cui::Error(Format(kNoController, b == BUS_IDE ? "IDE" : "SCSI"));
      }
      target = dynamic_cast<vmdevice::Controller *>(list->AddNew());
      ASSERT(target != nullptr);
      added = true;
   }
   controllerList = list;
   controller = target;
   controllerAdded = added;
   hardDisk = new vmdevice::HardDisk(controller);
   controller->Add(hardDisk);
   hardDisk->SetFileName(fileName);
   if (source == SOURCE_PHYSICAL) {
      hardDisk->SetDevice(true);
   } else {
      hardDisk->SetDevice(false);
      hardDisk->SetSplit(split);
      hardDisk->SetFlat(allocateNow);
      hardDisk->SetCapacity(static_cast<int64_t>(capacity * kGB));
   }
}

void
Disk::RemoveHardDisk()
{
   ASSERT(hardDisk != nullptr && controller != nullptr && controllerList != nullptr);
   controller->Remove(hardDisk);
   if (controllerAdded && controller->GetDevices().empty()) {
      controllerList->Remove(controller);
   }
   hardDisk = nullptr;
   controller = nullptr;
   controllerList = nullptr;
   controllerAdded = false;
}

std::string
Disk::GetDiskPath() const
{
   const cui::FilePath *fp = editable->GetHost()->GetFilePath();
   const std::string &cfgPath = editable->GetConfigPath();
   if (cfgPath.empty() || fp->GetPathType(fileName) != cui::FilePath::PATH_RELATIVE) {
      return fileName;
   }
   std::string path = fp->MakeAbsolute(fp->GetParent(cfgPath), fileName);
   return path.empty() ? fileName : path;
}

void
Disk::CreateDiskFile(const DoneSlot &done)
{
   auto ok = sigc::track_obj([done]() { done(true, ""); }, *checkReplies);
   auto failed = sigc::track_obj(
      [done](bool cancelled, const cui::Error &e) { done(false, cancelled ? std::string() : std::string(e.what())); },
      *checkReplies);
   try {
      std::string path = GetDiskPath();
      cui::Host *host = editable->GetHost();
      switch (source) {
      case SOURCE_NEW:
         host->CreateDisk(path, bus, scsiAdapter, static_cast<int64_t>(capacity * kGB), allocateNow, !split,
                          editable->GetHWVersion(), ok, failed, allocateNow ? &progressTracker : nullptr);
         break;
      case SOURCE_EXISTING:
         done(true, "");
         break;
      case SOURCE_PHYSICAL:
         host->CreateDisk(path, GetAttachBus(), scsiAdapter, device,
                          usePartitions ? cui::Host::ACCESS_PARTITION : cui::Host::ACCESS_WHOLE_DISK,
                          editable->GetHWVersion(), partitions, ok, failed, nullptr);
         break;
      default:
         NOT_REACHED();
      }
   } catch (const cui::Error &e) {
      done(false, e.what());
   }
}

}  // namespace wizard
}  // namespace cui
