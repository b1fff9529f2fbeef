/*
 * The model of a new VM's disk pages: where its hard disk comes from (a
 * new virtual disk, an existing disk file, a physical disk of the host),
 * its bus, capacity, allocation and splitting, the physical device and
 * partitions, and the disk file's name.  Finish adds the hard disk to
 * the edited configuration and has the host create the disk file or the
 * physical disk's descriptor.
 *
 * The six pages are the wizard's pages 0 to 5, made by the view through
 * CreatePage.  A wizard that embeds them (the new-VM wizard) calls
 * CreatePages with its own page vector, links its page before them to
 * GetFirstPage (again on firstPageChangedSignal) and runs AddHardDisk,
 * RemoveHardDisk and CreateDiskFile from its own Finish.
 *
 * Host queries end in one of their slots later; each is bound to a
 * trackable the next query of its kind, Cancel and the destructor drop,
 * so only the newest answer is taken and none after the wizard is left.
 */
#ifndef QARSEN_CUI_WIZARD_DISK_H
#define QARSEN_CUI_WIZARD_DISK_H

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/host.h"
#include "cui/progressTracker.h"
#include "cui/wizard/wizard.h"

namespace cui {

class VMEditable;

namespace vmdevice {
class Controller;
class DeviceListBase;
class HardDisk;
}

namespace wizard {

class Disk : public virtual Wizard {
public:
   enum Source { SOURCE_NEW = 0, SOURCE_EXISTING = 1, SOURCE_PHYSICAL = 2 };
   enum Bus { BUS_IDE = 0, BUS_SCSI = 1 };
   enum ScsiAdapter { SCSI_ADAPTER_BUSLOGIC = 0, SCSI_ADAPTER_LSILOGIC = 1 };
   enum PageIndex { PAGE_SOURCE = 0, PAGE_BUS = 1, PAGE_CAPACITY = 2, PAGE_DEVICE = 3, PAGE_PARTITIONS = 4,
                    PAGE_FILE = 5, PAGE_COUNT = 6 };

   /* editable is not owned and outlives the wizard. */
   explicit Disk(cui::VMEditable *editable);
   ~Disk() override;

   sigc::signal<void> firstPageChangedSignal;
   sigc::signal<void> capacityChangedSignal;
   /* The configuration version changed: GetMaxCapacity may answer otherwise. */
   sigc::signal<void> capacityLimitsChangedSignal;
   sigc::signal<void> allocateNowChangedSignal;
   sigc::signal<void> splitChangedSignal;
   sigc::signal<void> busChangedSignal;
   sigc::signal<void> recommendedBusChangedSignal;
   sigc::signal<void> scsiAdapterChangedSignal;
   sigc::signal<void> fileNameChangedSignal;
   /* The partition query for the device ended: (ok, error text). */
   sigc::signal<void, bool, const std::string &> partitionsLoadedSignal;
   sigc::signal<void> fileDescriptionChangedSignal;

   /*
    * Makes the six pages into pages[0..5] (pages must hold them), links
    * and checks them, and applies the host's and the guest's defaults.
    */
   virtual void CreatePages(std::vector<Page *> &pages);
   /* AddHardDisk, then CreateDiskFile. */
   void Finish(const DoneSlot &done) override;

   void SetCustom(bool c);
   bool IsCustom() const { return custom; }
   void SetSource(int s);
   int GetSource() const { return source; }
   void SetBus(int b);
   int GetBus() const { return bus; }
   void SetRecommendedBus(int b);
   int GetRecommendedBus() const { return recommendedBus; }
   /* Gigabytes, kept within the limits of the configuration version and bus. */
   void SetCapacity(double gb);
   double GetCapacity() const { return capacity; }
   long double GetMinCapacity() const;
   long double GetMaxCapacity() const;
   void SetAllocateNow(bool a);
   bool GetAllocateNow() const { return allocateNow; }
   void SetSplit(bool s);
   bool GetSplit() const { return split; }
   void SetScsiAdapter(int a);
   int GetScsiAdapter() const { return scsiAdapter; }
   /* As entered: relative to the VM's folder, or absolute. */
   void SetFileName(const std::string &f);
   const std::string &GetFileName() const { return fileName; }
   /* A host disk device; a new one is asked for its partitions. */
   void SetDevice(const std::string &d);
   const std::string &GetDevice() const { return device; }
   void SetUsePartitions(bool u);
   bool GetUsePartitions() const { return usePartitions; }
   /* The accessible flags are the user's choice too. */
   std::list<cui::Host::Partition> &GetPartitions() { return partitions; }
   const std::list<cui::Host::Partition> &GetPartitions() const { return partitions; }
   std::string GetFileDescription() const;
   cui::VMEditable *GetEditable() const { return editable; }
   Page *GetFirstPage() const;

   /*
    * Attaches the hard disk to the first controller of its bus with room,
    * or to a new one; cui::Error when the bus has no room left at all.
    */
   void AddHardDisk();
   /* Undoes AddHardDisk, with the controller it added once that is empty. */
   void RemoveHardDisk();
   void CreateDiskFile(const DoneSlot &done);
   /* The disk's default file name beside the configuration file, free in its folder. */
   void ProposeFileName();

   vmdevice::HardDisk *GetHardDisk() const { return hardDisk; }

protected:
   /* The view's page index with title and subtitle message strings. */
   virtual Page *CreatePage(int index, const std::string &title, const std::string &subtitle) = 0;

private:
   void UpdatePageLinks();
   void UpdateFileDescription();
   void OnGuestOSChanged();
   void OnConfigPathSplit(const std::string &dir, const std::string &base, const std::string &suffix,
                          const std::string &cfgPath);
   void OnPartitionsLoaded(const std::list<cui::Host::Partition> &list);
   void OnPartitionsError(const cui::Error &error);
   void ValidateDevice(const DoneSlot &done);
   void ValidatePartitions(const DoneSlot &done);
   void ValidateFile(const DoneSlot &done);
   void OnDiskInfo(const cui::Host::DiskInfo *info, const DoneSlot &done);
   /* The disk file's path on the host: a relative name against the configuration file's folder. */
   std::string GetDiskPath() const;
   /* The bus the disk is attached to: the host disk's for a physical one. */
   int GetAttachBus() const;
   void DropReplies();

   vmdevice::HardDisk *hardDisk = nullptr;
   std::vector<Page *> pages;
   Page *firstPage = nullptr;
   cui::VMEditable *editable;
   bool custom = false;
   double capacity = 0;
   bool allocateNow = false;
   bool split = false;
   int source = SOURCE_NEW;
   int bus = BUS_SCSI;
   int recommendedBus = BUS_SCSI;
   std::string fileName;
   std::string description;
   std::string device;
   bool usePartitions = false;
   std::list<cui::Host::Partition> partitions;
   int scsiAdapter = SCSI_ADAPTER_BUSLOGIC;
   vmdevice::Controller *controller = nullptr;
   vmdevice::DeviceListBase *controllerList = nullptr;
   bool controllerAdded = false;
   cui::ProgressTracker progressTracker;
   /* The newest file-name search, partition query and check of Next answer to these. */
   std::unique_ptr<sigc::trackable> nameReplies;
   std::unique_ptr<sigc::trackable> partitionReplies;
   std::unique_ptr<sigc::trackable> checkReplies;
};

}  // namespace wizard
}  // namespace cui

#endif
