/*
 * cui::Host: the model of one host the console talks to, the local
 * machine or a server whose host subtree is mounted into the console's
 * tree.  It answers from that subtree (the host path, absolute and ending
 * in "/"): product and OS identity, capability flags, limits, host
 * devices, the syntax of the host's file paths and the guest
 * operating-system tables; it sends the host commands; and it turns
 * changes below dev/ and vms/registeredvms/ into signals.
 *
 * Every value is read when asked for; nothing is cached.  A missing or
 * unconvertible value throws tarn::Error out of the getter.  A host whose
 * OS is neither Linux nor Windows has no path syntax here and is refused
 * with cui::Error from the constructor.  The host owns its settings and
 * its path syntax; with a server connection it deletes itself when the
 * connection closes.  destroyedSignal is emitted once, first thing in the
 * destructor.  Main loop only.
 */
#ifndef QARSEN_CUI_HOST_H
#define QARSEN_CUI_HOST_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/filePath.h"
#include "cui/hostGuestOS.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
class Cnx;
}

namespace cui {

class DlgMgr;
class DlgQuestion;
class HostSettings;
class ProgressTracker;
class VM;

class Host : public sigc::trackable {
public:
   typedef cui::GuestOSInfo GuestOSInfo;
   typedef cui::GuestFamily GuestFamily;

   /* One partition of a host disk. */
   struct Partition {
      Partition(const std::string &label, bool accessible, int64_t start, int64_t size,
                const std::string &type)
         : label(label), accessible(accessible), start(start), size(size), type(type)
      {
      }
      std::string label;
      bool accessible;
      int64_t start;
      int64_t size;
      std::string type;
   };

   /* One entry of a directory listing: its name within the listed directory. */
   struct DirEntry {
      enum Type { TYPE_FILE = 1, TYPE_DIR = 2 };
      int type;
      std::string path;
   };

   /* The status of one file on the host; sizes and times are the host's 64-bit values. */
   struct FileStat {
      int64_t size;
      int64_t atime;
      int64_t mtime;
      int64_t ctime;
      bool isFifo;
      bool isDir;
      bool isBlk;
      bool isChr;
      bool isReg;
      bool isLnk;
      bool isSock;
   };

   /* One VM of the host's inventory; execState as cui::VM's (0 on, 1 off, 2 suspended). */
   struct RegisteredVM {
      std::string name;
      std::string cfgPath;
      std::string vm;
      int execState;
   };

   /*
    * A virtual disk as getDiskInfo describes it: the part every disk has.
    * kind tells which full record the pointer handed out addresses.
    */
   struct DiskInfo {
      enum Kind { KIND_FILE = 0, KIND_DEVICE = 1 };
      /* ctlrType: the controller types, and CTLR_OTHER for any other answer. */
      enum { CTLR_OTHER = 2 };
      int kind;
      int ctlrType;
      bool legacy;
      int64_t capacity;
      int toolsVersion;
   };
   /* A disk kept in files on the host. */
   struct FileDiskInfo : DiskInfo {
      bool flat;
      bool mono;
      int64_t freeSpace;
      int64_t spaceUsed;
   };
   /* A disk on a physical host disk, whole (partitioned 0) or chosen partitions (1), labels empty. */
   struct DeviceDiskInfo : DiskInfo {
      int partitioned;
      std::string hostDevice;
      std::list<Partition> partitions;
   };

   enum ProductType { PRODUCT_DESKTOP = 0, PRODUCT_OLD_SERVER = 1, PRODUCT_BARE_METAL = 2,
                      PRODUCT_DESKTOP_EDITION = 3 };
   enum OSType { OS_LINUX = 0, OS_WIN32 = 1, OS_OTHER = 2 };
   /* GetDiskType's answers; unknown after its warning. */
   enum DiskType { DISK_UNKNOWN = -1, DISK_IDE = 0, DISK_SCSI = 1 };
   /* CreateDisk's arguments; other values are a programming error. */
   enum ControllerType { CTLR_IDE = 0, CTLR_SCSI = 1 };
   enum ScsiAdapter { ADAPTER_BUSLOGIC = 0, ADAPTER_LSILOGIC = 1 };
   enum DeviceAccess { ACCESS_WHOLE_DISK = 0, ACCESS_PARTITION = 1 };
   /* ValidateExistence's answers. */
   enum Existence { EXISTS_NOT = 0, EXISTS_FILE = 1, EXISTS_DIR = 2, EXISTS_LINK = 3 };

   typedef sigc::slot<void, int> VmMaxMbSlot;
   typedef sigc::slot<void> DoneSlot;
   /* (writable, existingPath, remainingPath) */
   typedef sigc::slot<void, const bool &, const std::string &, const std::string &> WritablePathSlot;
   typedef sigc::slot<void, const std::list<DirEntry> &> ListingSlot;
   typedef sigc::slot<void, const FileStat &> FileStatSlot;
   /* (dirname, basename, suffix) */
   typedef sigc::slot<void, const std::string &, const std::string &, const std::string &> ParsedPathSlot;
   typedef sigc::slot<void, const std::string &> PathSlot;
   typedef sigc::slot<void, bool> VmAccessSlot;
   typedef sigc::slot<void, const std::list<Partition> &> PartitionsSlot;
   typedef sigc::slot<void, bool> RawSupportSlot;
   /* The record lives only for the call. */
   typedef sigc::slot<void, const DiskInfo *> DiskInfoSlot;
   /* (bytesFree, supportsLargeFiles) */
   typedef sigc::slot<void, int64_t, bool> FreeSpaceSlot;
   /* (ok, message): ok false names what was found, or why nothing could be looked at. */
   typedef sigc::slot<void, bool, const std::string &> ExistingFilesSlot;
   typedef sigc::slot<void, int> ExistenceSlot;

   /*
    * name: the host path.  ctx is cloned (with its user, callbacks, path
    * and poll registration); cnx, when not null, carries the subtree.
    * Throws cui::Error for a host of another OS, tarn::Error for a host
    * whose subtree cannot be read.
    */
   Host(tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name);
   virtual ~Host();
   Host(const Host &) = delete;
   Host &operator=(const Host &) = delete;

   sigc::signal<void> devicesChangedSignal;
   sigc::signal<void, const std::string &> vmDeletedSignal;
   sigc::signal<void, const std::string &> teamDeletedSignal;
   sigc::signal<void> registeredVMsChangedSignal;
   sigc::signal<void> destroyedSignal;

   std::string GetName() const { return name; }
   tarnLayout::Cnx *GetCnx() const { return cnx; }
   HostSettings *GetSettings() { return settings.get(); }
   const HostSettings *GetSettings() const { return settings.get(); }
   FilePath *GetFilePath() const { return filePath.get(); }

   int GetProductType() const;
   std::string GetProductName() const;
   std::string GetProductVersion(bool longForm) const;
   bool IsLegacyUIVersion() const;
   /* Whether a host of that setup/product/uiVersion/ is of the older server generation. */
   static bool IsLegacyUIVersion(int uiVersion) { return uiVersion < 6; }
   std::string GetVMKindText() const;
   int GetOSType() const;
   std::string GetOSVersionString() const;
   std::string GetHostname() const;
   int GetMemorySizeMb() const;
   std::string GetLibDir() const;
   std::string GetWatermarkImage() const;
   std::string GetBannerImage() const;
   /*
    * The remote display program the console runs on its own machine for
    * this host's VMs: the one the shell set (SetRemoteDisplayProgram), else
    * qarsen-remotemks beside the local host services' VM program.  Never a
    * path a server publishes.  cui::Error when neither gives a path.
    */
   std::string GetRemoteDisplayProgramPath() const;

   bool CanEditSettings() const;
   bool CanCreateVM() const;
   bool CanUnregisterVM() const;
   bool CanRegisterVM() const;
   bool CanDeleteVM() const;
   bool CanSnapshot() const;
   bool CanUseRemoteCDROM() const;
   bool IsDefaultCDROMRaw() const;
   bool CanEditVMPrivateAccess() const;
   bool CanEditVMRunAsUser() const;
   bool CanEditVMStartupShutdown() const;
   bool HasPreDV4Disks() const;
   bool HasNetworkNames() const;

   void GetMemoryLimits(int &minMb, int &maxMb, int &defaultMb, int &hostLimitMb, int &vmLimitMb) const;
   /* The flat table's minimum and default of a guest, and the all-VM limit less 100 as maximum. */
   void GetGuestMemoryLimits(const std::string &guestKey, int &minMb, int &maxMb, int &defaultMb) const;
   /* The host command getVmMaxMb with the settings' limit and percentage. */
   void GetVmMaxMb(const VmMaxMbSlot &done, const ErrorSlot &error);
   /* Device classes of cui::vmdevice; other classes are a programming error. */
   int GetMaxDevices(int deviceClass) const;
   int GetMaxDevicesPerController(int deviceClass) const;

   /* (name, path) of the host's devices of a class, in the host's order. */
   std::vector<std::pair<std::string, std::string>> GetHostDevices(int deviceClass) const;
   int GetDiskType(const std::string &devicePath) const;

   std::string GetPathSeparator() const;
   std::string GetRootDirectory() const;
   bool PathsEqual(const std::string &a, const std::string &b) const;
   bool IsAbsolutePath(const std::string &path) const;
   std::string JoinPath(const std::string &dir, const std::string &name) const;
   std::string JoinPaths(const std::vector<std::string> &parts) const;
   /* path against the directory of the absolute base (a file or a directory ending in the separator). */
   std::string ResolvePath(const std::string &base, const std::string &path) const;

   /*
    * File commands, answered by the host's services.  Each returns at once
    * and ends in exactly one of its slots (a done slot that is empty or
    * blocked is not called); a failure while the command is built (a
    * tarn::Error of NewCmd or In) is thrown and nothing is sent.
    * GetWritablePath alone takes its error slot first.
    */
   void GetWritablePath(const std::string &path, const ErrorSlot &error, const WritablePathSlot &done);
   /* The entries in the host's order; filter is the host's name pattern ("" lists everything). */
   void ListDirectory(const std::string &dir, const std::string &filter, const ListingSlot &done,
                      const ErrorSlot &error);
   void MakeDirectory(const std::string &dir, const DoneSlot &done, const ErrorSlot &error);
   void MovePath(const std::string &src, const std::string &dst, const DoneSlot &done, const ErrorSlot &error);
   void StatPath(const std::string &path, const FileStatSlot &done, const ErrorSlot &error);
   void ParsePath(const std::string &filename, const ParsedPathSlot &done, const ErrorSlot &error);
   /*
    * A name not yet in dir: name itself when it is free, else the first
    * free one of pattern numbered from first up.  pattern holds exactly one
    * "%d", and "%%" for each literal '%'; it is never a printf format, so
    * a file name in it cannot inject conversions.  Any other '%' in
    * pattern, or not exactly one "%d", is refused through error
    * (cancelled false) once numbering is needed.  Names compare exactly.
    * When the host cuts the listing short, a name it does not list is
    * proposed only once its own "stat" finds nothing there; a stat that
    * fails otherwise goes to error.
    */
   void FindAvailablePath(const std::string &dir, const std::string &name, const std::string &pattern,
                          const PathSlot &done, const ErrorSlot &error, int first);

   /*
    * Inventory.  The command operations catch a cui::Error of building the
    * command and report it with cancelled false, except GetVmAccess and
    * SetVmAccess, which throw it.  A registration the server answers as
    * stale (the VM is registered already), and an unregistration it
    * answers with a type mismatch (the VM is not registered), count as
    * done.
    */
   void RegisterVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done);
   /* vm not null; a powered-on VM is refused through error, with nothing sent. */
   void UnregisterVM(VM *vm, const ErrorSlot &error, const DoneSlot &done);
   /*
    * Asks through dlgMgr (Yes, No), then deletes the VM, which must be open
    * in the VM manager and not in a team (else reported through error).
    * "Yes" closes one use of the VM; deleteVM is sent once the VM object is
    * destroyed, that is after its last use is closed, and on success
    * vmDeletedSignal comes before done.  "No" is a cancellation.  A VM
    * powered on, before the question or at the answer, is refused.
    */
   void DeleteVM(const std::string &cfgPath, DlgMgr *dlgMgr, const ErrorSlot &error, const DoneSlot &done);
   /* DeleteVM for a caller that has asked already: what follows its "Yes". */
   void DeleteConfirmedVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done)
   {
      OnDeleteVMConfirmed(cfgPath, error, done);
   }
   /*
    * Asks through dlgMgr (Delete, Cancel, Delete Team and VMs), then deletes
    * the team the team manager knows by teamPath.  Cancel calls neither
    * slot; a refused answer reports through error and leaves the question
    * open.  A team without a Kilnor handle (every team of the model so
    * far) is refused through error with nothing deleted.
    */
   void DeleteTeam(const std::string &teamPath, DlgMgr *dlgMgr, const ErrorSlot &error, const DoneSlot &done);
   /* The inventory in the host's order, read now; tarn::Error when it cannot be read. */
   std::vector<RegisteredVM> GetRegisteredVMs() const;
   /* The vm/ of the entry whose cfgPath/ is cfgPath by PathsEqual, or "". */
   std::string FindRegisteredVM(const std::string &cfgPath) const;
   void GetVmAccess(const std::string &cfgPath, const ErrorSlot &error, const VmAccessSlot &done);
   void SetVmAccess(const std::string &cfgPath, bool isPrivate, const ErrorSlot &error, const DoneSlot &done);

   /*
    * Disk, floppy and CD-ROM commands.  Each returns at once and ends in one
    * of its slots; replies are handled by slots bound to the host, so once
    * the host is gone the caller hears nothing from them.  A tarn::Error of
    * building a command is thrown, except by CreateFloppy and GetDiskInfo,
    * which report it (cancelled false).
    *
    * A preallocated (flat) file disk is sent only when the free space of
    * its directory holds size bytes; else the error slot gets both numbers
    * and nothing is created.  progress, when not null, follows the command.
    */
   void CreateDisk(const std::string &path, int ctlrType, int scsiAdapter, int64_t size, bool flat, bool mono,
                   int hwVersion, const DoneSlot &done, const ErrorSlot &error, ProgressTracker *progress);
   /* On a host disk; partitions (their labels are not sent) count only with ACCESS_PARTITION. */
   void CreateDisk(const std::string &path, int ctlrType, int scsiAdapter, const std::string &hostDevice,
                   int access, int hwVersion, const std::list<Partition> &partitions, const DoneSlot &done,
                   const ErrorSlot &error, ProgressTracker *progress);
   void CreateFloppy(const std::string &path, const ErrorSlot &error, const DoneSlot &done);
   /* Labelled "Partition 1", "Partition 2", ... in the host's order. */
   void GetDiskPartitions(const std::string &hostDevice, const PartitionsSlot &done, const ErrorSlot &error);
   void GetRawSupport(const std::string &device, const RawSupportSlot &done, const ErrorSlot &error);
   /*
    * vmPath: the Tarn path of the VM the disk belongs to (VM::GetPath), ""
    * for none.  A disk the host describes as neither file- nor
    * device-backed is reported through error.
    */
   void GetDiskInfo(const std::string &path, const std::string &vmPath, const ErrorSlot &error,
                    const DiskInfoSlot &done);
   void GetDiskInfo(const std::string &path, const ErrorSlot &error, const DiskInfoSlot &done)
   {
      GetDiskInfo(path, std::string(), error, done);
   }
   /* The string form with vm's path, none for a null vm. */
   void GetDiskInfo(const std::string &path, VM *vm, const ErrorSlot &error, const DiskInfoSlot &done);
   void GetFreeSpace(const std::string &dir, const ErrorSlot &error, const FreeSpaceSlot &done);
   /*
    * (true, "") when dir holds no ".ryx" or ".rydk" file, or does not exist
    * (the host's not-found answer to the listing); (false, text) naming the
    * first such file's suffix, or with the text of any other failure of
    * the listing.
    */
   void CheckExistingFiles(const std::string &dir, const ExistingFilesSlot &result);
   /* The first element of basePath + "dev/#/" on ctx of that class (and subclass): its path in outPath. */
   static bool FindDeviceByClass(const tarn::CtxRef &ctx, const std::string &basePath, const std::string &cls,
                                 std::string &outPath);
   static bool FindDeviceByClassAndSubclass(const tarn::CtxRef &ctx, const std::string &basePath,
                                            const std::string &cls, const std::string &subclass,
                                            std::string &outPath);
   /* False also when the host does not say. */
   bool Supports64Bit() const;
   /* More than one logical CPU; tarn::Error when the host does not say. */
   bool IsMultiProcessor() const;

   /*
    * What path (relative ones against baseDir) names on the host, as an
    * Existence code.  Only the host's not-found answer means EXISTS_NOT;
    * any other failure of the status query, a path that cannot be
    * resolved and a file of another kind (a FIFO, a socket, a device) go
    * to error.
    */
   void ValidateExistence(const std::string &path, const std::string &baseDir, const ExistenceSlot &done,
                          const ErrorSlot &error);

   static std::string GetGuestTablePath(int version) { return GuestOSTables::GetGuestTablePath(version); }
   GuestOSInfo GetGuestOSInfoByKey(const std::string &key, int hwVersion) const;
   GuestOSInfo GetGuestOSInfoByName(const std::string &name, int hwVersion) const;
   std::vector<GuestOSInfo> GetGuestOSInfos(bool onlySupported, int hwVersion) const;
   std::vector<GuestOSInfo> GetGuestOSInfosOfFamily(const std::string &familyKey, bool onlySupported,
                                                    int hwVersion) const;
   GuestFamily GetGuestFamilyByKey(const std::string &key, int hwVersion) const;
   GuestFamily GetGuestFamilyByName(const std::string &name, int hwVersion) const;
   std::vector<GuestFamily> GetGuestFamilies(int hwVersion) const;
   std::string GetDefaultGuestFamily(int hwVersion) const;

protected:
   /* The host's own context, current path the host path. */
   const tarn::CtxRef &GetCtx() const { return ctx; }

private:
   bool Cap(const char *key) const;
   GuestOSTables Tables() const { return GuestOSTables(ctx, name); }
   void OnCnxClosed();
   struct NameSearch;
   /* "ls" with the host's flag that it cut the list short. */
   void ListEntries(const std::string &dir, const std::string &filter,
                    const sigc::slot<void, const std::list<DirEntry> &, bool> &done,
                    const ErrorSlot &error);
   void ContinueNameSearch(const std::shared_ptr<NameSearch> &search);
   void OnDeleteVMConfirmed(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done);
   void SendDeleteVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done);
   int OnDeleteTeamAnswered(DlgQuestion *question, const std::string &teamPath, const ErrorSlot &error,
                            const DoneSlot &done);

   tarn::CtxRef ctx;
   std::string name;
   tarnLayout::Cnx *cnx;
   std::unique_ptr<HostSettings> settings;
   std::unique_ptr<FilePath> filePath;
};

}  // namespace cui

#endif
