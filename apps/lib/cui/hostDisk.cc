/*
 * The host's disk, floppy and CD-ROM commands (util/disk, util/floppy,
 * util/cdrom), the free-space form of "ls", the check for VM files
 * already in a directory, device lookups by class and two host facts.
 * Reply handlers are tied to the host (sigc::track_obj): a reply that
 * arrives after the host is gone reaches none of the caller's slots.
 */
#include <string.h>

#include <sigc++/adaptors/track_obj.h>

#include "cui/host.h"
#include "cui/hostCmdInt.h"
#include "cui/progressTracker.h"
#include "cui/vm.h"
#include "misc/panic.h"

namespace cui {

namespace {

const char kDiskCmds[] = "util/disk/cmd/##/";
const char kFloppyCmds[] = "util/floppy/cmd/##/";
/* These two arrays are named without their final "/". */
const char kCdromCmds[] = "util/cdrom/cmd/##";
const char kFreeSpaceCmds[] = "util/file/cmd/##";

const char kCreateDiskProgress[] = "@&!*@*@(msg.cui.Host.CreatDiskProgress)Creating Disk...";
const char kInsufficientSpace[] =
   "@&!*@*@(msg.cui.Host.InsufficientSpace)Not enough free disk space. %Ld bytes are needed, but only "
   "%Ld bytes are available";
const char kUnknownDiskKind[] =
   "@&!*@*@(msg.cui.Host.DiskInfoUnknownKind)The host describes the disk \"%s\" as neither file- nor "
   "device-backed (\"%s\").";

const char *
CtlrText(int ctlrType)
{
   ASSERT(ctlrType == Host::CTLR_IDE || ctlrType == Host::CTLR_SCSI);
   return ctlrType == Host::CTLR_SCSI ? "scsi" : "ide";
}

const char *
AdapterText(int adapter)
{
   ASSERT(adapter == Host::ADAPTER_BUSLOGIC || adapter == Host::ADAPTER_LSILOGIC);
   return adapter == Host::ADAPTER_LSILOGIC ? "lsilogic" : "buslogic";
}

tarn::Value
Flag(bool b)
{
   return tarn::Value(b ? 1u : 0u);
}

/* The partition elements of array (below out/), labelled "Partition n" when numbered, else "". */
std::list<Host::Partition>
ReadPartitions(const tarnLayout::rpc::Cmd &cmd, const std::string &array, bool numbered)
{
   std::list<Host::Partition> parts;
   int number = 0;
   for (tarn::ArrayIterator p = cmd.Out(array).Begin(); p; ++p) {
      number++;
      bool accessible = cmd.Out(*p + "accessible/");
      tarn::int64 start = cmd.Out(*p + "start/");
      tarn::int64 size = cmd.Out(*p + "size/");
      std::string type = cmd.Out(*p + "type/");
      parts.emplace_back(numbered ? Format("Partition %d", number) : std::string(), accessible, start, size,
                         type);
   }
   return parts;
}

/* The common part of a getDiskInfo answer; legacy also for a disk older than version 4. */
void
ReadDiskCommon(const tarnLayout::rpc::Cmd &cmd, Host::DiskInfo *info)
{
   std::string ctlr = cmd.Out("ctlrType/");
   info->ctlrType = Host::DiskInfo::CTLR_OTHER;
   if (ctlr == "ide") {
      info->ctlrType = Host::CTLR_IDE;
   } else if (ctlr == "scsi") {
      info->ctlrType = Host::CTLR_SCSI;
   }
   bool legacy = cmd.Out("legacy/");
   int hwVersion = cmd.Out("hwVersion/");
   info->legacy = legacy || hwVersion < 4;
   info->capacity = (tarn::int64)cmd.Out("capacity/");
   info->toolsVersion = cmd.Out("toolsVersion/");
}

}  // namespace

void
Host::CreateDisk(const std::string &path, int ctlrType, int scsiAdapter, int64_t size, bool flat, bool mono,
                 int hwVersion, const DoneSlot &done, const ErrorSlot &error, ProgressTracker *progress)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kDiskCmds, "createDisk");
   c.In("file/") = tarn::Value(path);
   c.In("hwVersion/") = tarn::Value(hwVersion);
   c.In("hostif/") = tarn::Value("file");
   c.In("hostif/file/size/") = tarn::Value(size);
   c.In("hostif/file/flat/") = Flag(flat);
   c.In("hostif/file/mono/") = Flag(mono);
   c.In("progress/") = tarn::Value("1");
   if (ctlrType == CTLR_SCSI) {
      c.In("scsiAdapterType/") = tarn::Value(AdapterText(scsiAdapter));
   }
   c.In("ctlrType/") = tarn::Value(CtlrText(ctlrType));
   c->doneSignal.connect(sigc::hide(done));
   if (!flat) {
      hostcmd::Send(c, error);
      return;
   }
   /*
    * Held by the handler alone until the free space is known: a refusal,
    * a failed query or the host's end drops it unsent.
    */
   GetFreeSpace(GetDirName(path), error,
                sigc::track_obj(
                   [c, size, progress, error](int64_t bytesFree, bool) {
                      if (bytesFree < size) {
                         ReportError(error, false,
                                     cui::Error(Format(Localize(kInsufficientSpace).c_str(), (long long)size,
                                                       (long long)bytesFree)));
                         return;
                      }
                      if (progress != nullptr) {
                         progress->Start(c, Localize(kCreateDiskProgress));
                      }
                      hostcmd::Send(c, error);
                   },
                   *this));
}

void
Host::CreateDisk(const std::string &path, int ctlrType, int scsiAdapter, const std::string &hostDevice,
                 int access, int hwVersion, const std::list<Partition> &partitions, const DoneSlot &done,
                 const ErrorSlot &error, ProgressTracker *progress)
{
   ASSERT(access == ACCESS_WHOLE_DISK || access == ACCESS_PARTITION);
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kDiskCmds, "createDisk");
   c.In("file/") = tarn::Value(path);
   c.In("hwVersion/") = tarn::Value(hwVersion);
   c.In("hostif/") = tarn::Value("device");
   c.In("hostif/device/hostdev/") = tarn::Value(hostDevice);
   if (access == ACCESS_WHOLE_DISK) {
      c.In("hostif/device/accessType/") = tarn::Value("wholeDisk");
   } else {
      c.In("hostif/device/accessType/") = tarn::Value("partition");
      tarn::ProxyContext array = c.In("hostif/device/accessType/partition/#/");
      for (const Partition &p : partitions) {
         std::string el = array.NewArrayIndex();
         c.In(el + "accessible/") = Flag(p.accessible);
         c.In(el + "start/") = tarn::Value(p.start);
         c.In(el + "size/") = tarn::Value(p.size);
         c.In(el + "type/") = tarn::Value(p.type);
      }
   }
   /* Unlike the file form, the adapter goes with an IDE disk too. */
   c.In("scsiAdapterType/") = tarn::Value(ctlrType == CTLR_SCSI ? AdapterText(scsiAdapter) : "buslogic");
   c.In("ctlrType/") = tarn::Value(CtlrText(ctlrType));
   c->doneSignal.connect(sigc::hide(done));
   if (progress != nullptr) {
      progress->Start(c, Localize(kCreateDiskProgress));
   }
   hostcmd::Send(c, error);
}

void
Host::CreateFloppy(const std::string &path, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      tarnLayout::rpc::Cmd c = hostcmd::New(name, kFloppyCmds, "createFloppy");
      c.In("file/") = tarn::Value(path);
      c->doneSignal.connect(sigc::hide(done));
      hostcmd::Send(c, error);
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
Host::GetDiskPartitions(const std::string &hostDevice, const PartitionsSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kDiskCmds, "getDiskPartitions");
   c.In("hostdev/") = tarn::Value(hostDevice);
   c->doneSignal.connect(sigc::track_obj(
      [done](tarnLayout::rpc::Cmd cmd) { done(ReadPartitions(cmd, "partition/#/", true)); }, *this));
   hostcmd::Send(c, error);
}

void
Host::GetRawSupport(const std::string &device, const RawSupportSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kCdromCmds, "getRawSupport");
   c.In("device/") = tarn::Value(device);
   c->doneSignal.connect(sigc::track_obj(
      [done](tarnLayout::rpc::Cmd cmd) {
         bool raw = cmd.Out("rawSupport/");
         done(raw);
      },
      *this));
   hostcmd::Send(c, error);
}

void
Host::GetDiskInfo(const std::string &path, const std::string &vmPath, const ErrorSlot &error,
                  const DiskInfoSlot &done)
{
   try {
      tarnLayout::rpc::Cmd c = hostcmd::New(name, kDiskCmds, "getDiskInfo");
      c.In("file/") = tarn::Value(path);
      if (!vmPath.empty()) {
         c.In("vmPath/") = tarn::Value(vmPath);
      }
      c->doneSignal.connect(sigc::track_obj(
         [path, done, error](tarnLayout::rpc::Cmd cmd) {
            FileDiskInfo file{};
            DeviceDiskInfo device{};
            DiskInfo *info = nullptr;
            /* Read whole before done runs: a failure of done itself is not the reply's. */
            try {
               std::string hostif = cmd.Out("hostif/");
               if (hostif == "file") {
                  file.kind = DiskInfo::KIND_FILE;
                  file.flat = cmd.Out("hostif/file/flat/");
                  file.mono = cmd.Out("hostif/file/mono/");
                  file.freeSpace = (tarn::int64)cmd.Out("hostif/file/freeSpace/");
                  file.spaceUsed = (tarn::int64)cmd.Out("hostif/file/spaceUsed/");
                  info = &file;
               } else if (hostif == "device") {
                  device.kind = DiskInfo::KIND_DEVICE;
                  device.hostDevice = (std::string)cmd.Out("hostif/device/hostdev/");
                  device.partitioned = cmd.Out("hostif/device/accessType/") == "partition" ? 1 : 0;
                  if (device.partitioned) {
                     device.partitions = ReadPartitions(cmd, "hostif/device/accessType/partition/#/", false);
                  }
                  info = &device;
               } else {
                  ReportError(error, false,
                              cui::Error(Format(Localize(kUnknownDiskKind).c_str(), path.c_str(),
                                                hostif.c_str())));
                  return;
               }
               ReadDiskCommon(cmd, info);
            } catch (const tarn::Error &e) {
               ReportError(error, false, e);
               return;
            }
            done(info);
         },
         *this));
      hostcmd::Send(c, error);
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
Host::GetDiskInfo(const std::string &path, VM *vm, const ErrorSlot &error, const DiskInfoSlot &done)
{
   GetDiskInfo(path, vm != nullptr ? vm->GetPath() : std::string(), error, done);
}

void
Host::GetFreeSpace(const std::string &dir, const ErrorSlot &error, const FreeSpaceSlot &done)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFreeSpaceCmds, "ls");
   c.In("dir/") = tarn::Value(dir);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      tarn::int64 bytesFree = cmd.Out("bytesFree/");
      bool largeFiles = cmd.Out("supportsLargeFiles/");
      done(bytesFree, largeFiles);
   });
   hostcmd::Send(c, error);
}

/*
 * A listing that failed for another reason than a missing directory
 * (a lost connection, no permission) proves nothing about what is there,
 * so it is never taken for an empty directory.
 */
void
Host::CheckExistingFiles(const std::string &dir, const ExistingFilesSlot &result)
{
   ListDirectory(
      dir, "",
      sigc::track_obj(
         [result](const std::list<DirEntry> &entries) {
            for (const DirEntry &e : entries) {
               for (const char *suffix : {".ryx", ".rydk"}) {
                  size_t n = strlen(suffix);
                  if (e.path.size() >= n && e.path.compare(e.path.size() - n, n, suffix) == 0) {
                     result(false, Format("Existing %s files were found", suffix));
                     return;
                  }
               }
            }
            result(true, "");
         },
         *this),
      sigc::track_obj(
         [result](bool, const cui::Error &e) {
            const tarn::Error *te = dynamic_cast<const tarn::Error *>(&e);
            if (te != nullptr && te->GetCode() == TARN_E_FILE_NOT_FOUND) {
               result(true, "");
            } else {
               result(false, e.what());
            }
         },
         *this));
}

bool
Host::FindDeviceByClass(const tarn::CtxRef &ctx, const std::string &basePath, const std::string &cls,
                        std::string &outPath)
{
   for (tarn::ArrayIterator d(ctx, basePath + "dev/#/"); d; ++d) {
      if (ctx[*d + "class/"] == cls) {
         outPath = *d;
         return true;
      }
   }
   return false;
}

bool
Host::FindDeviceByClassAndSubclass(const tarn::CtxRef &ctx, const std::string &basePath, const std::string &cls,
                                   const std::string &subclass, std::string &outPath)
{
   for (tarn::ArrayIterator d(ctx, basePath + "dev/#/"); d; ++d) {
      if (ctx[*d + "class/"] == cls && ctx[*d + "class/" + cls + "/subclass/"] == subclass) {
         outPath = *d;
         return true;
      }
   }
   return false;
}

bool
Host::Supports64Bit() const
{
   try {
      return ctx["info/supports64Bit/"];
   } catch (const tarn::Error &) {
      return false;
   }
}

bool
Host::IsMultiProcessor() const
{
   return (int)ctx["info/logCpuNum/"] > 1;
}

}  // namespace cui
