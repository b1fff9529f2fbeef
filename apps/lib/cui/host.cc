/*
 * The host model object.
 */
#include "cui/host.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include "cui/deviceType.h"
#include "cui/hostCmdInt.h"
#include "cui/hostSettings.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

/* The class keys of the device codes 0 to 14. */
const char *const kClassKeys[] = {"vcpu", "scsiCtlr", "ideCtlr", "memory", "RTC", "ideDev", "scsiDev",
                                  "floppy", "nic", "serial", "parallel", "usbCtlr", "audio", "video",
                                  "mouse"};

const char kUnknownGOSKey[] =
   "@&!*@*@(msg.cui.Host.unknownGOSKey)No info found for guest Operating System key: '%s'";

bool
StartsWith(const std::string &s, const char *prefix)
{
   // An s shorter than the prefix simply compares unequal, and position 0 is valid even for an
   // empty s.
   return s.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

// cnx may be null, in which case the host is not tied to a connection's closing. An unsupported
// operating system makes construction fail with cui::Error, so a finished host has a filePath for
// either Linux or Windows.
Host::Host(tarnLayout::Cnx *cnx, const tarn::CtxRef &context, const std::string &name)
   : ctx(context->Clone(15)), name(name), cnx(cnx)
{
   // Keys such as "info/os/type/" are written relative to the host's own path, so this must come
   // before GetOSType and the other reads through ctx.
   ctx->SetCurrentPath(name);
   settings.reset(new HostSettings(this));
   switch (GetOSType()) {
   case OS_LINUX:
      filePath.reset(new FilePathPosix);
      break;
   case OS_WIN32:
      filePath.reset(new FilePathWin32);
      break;
   default:
      throw cui::Error(Format(Localize("@&!*@*@(msg.cui.Host.unknownOSType)The host %s runs an "
                                       "operating system this console does not support: '%s'")
                                 .c_str(),
                              name.c_str(), ((std::string)ctx["info/os/type/"]).c_str()));
   }
   // Connected only after the operating system check, so a constructor that throws there leaves no
   // slot pointing at a dead object.
   if (cnx != nullptr) {
      cnx->closedSignal.connect(sigc::mem_fun(*this, &Host::OnCnxClosed));
   }
   try {
      // The signals themselves are registered as callbacks, so a change under either key reaches
      // the listeners of the signal directly.
      ctx["vms/registeredvms/"].RegisterCallback(registeredVMsChangedSignal.make_slot(), true);
      ctx["dev/"].RegisterCallback(devicesChangedSignal.make_slot(), true);
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

// Listeners are told first, while settings, filePath and ctx still exist and can be queried. The
// context is released last, after the objects that were built on this host.
Host::~Host()
{
   destroyedSignal.emit();
   destroyedSignal.clear();
   settings.reset();
   filePath.reset();
   ctx = tarn::CtxRef();
}

void
Host::OnCnxClosed()
{
   // The host deletes itself when its connection closes, so one created with a connection must
   // live on the heap, and no member may be touched after this line. Holders of a pointer learn of
   // it through destroyedSignal.
   delete this;
}

// Any type string that is not matched, an empty one included, counts as PRODUCT_DESKTOP.
int
Host::GetProductType() const
{
   std::string type = ctx["setup/product/type/"];
   if (type == "ktv-server") {
      return PRODUCT_OLD_SERVER;
   }
   if (type == "hbz-server") {
      return PRODUCT_BARE_METAL;
   }
   if (type == "pnrd") {
      return PRODUCT_DESKTOP_EDITION;
   }
   return PRODUCT_DESKTOP;
}

std::string
Host::GetProductName() const
{
   return ctx["setup/product/name/"];
}

std::string
Host::GetProductVersion(bool longForm) const
{
   return ctx[longForm ? "setup/product/versionString/" : "setup/product/versionDotted/"];
}

bool
Host::IsLegacyUIVersion() const
{
   // The cast picks the overload that takes a version number, which makes the decision; this one
   // only supplies the host's number.
   return IsLegacyUIVersion((int)ctx["setup/product/uiVersion/"]);
}

std::string
Host::GetVMKindText() const
{
   return Format("%s virtual machine", IsLegacyUIVersion() ? "Legacy" : "Current");
}

// Read from the context on each call and not cached. The path helpers below ask only whether the
// answer is OS_WIN32, so everything else gets Linux rules.
int
Host::GetOSType() const
{
   std::string type = ctx["info/os/type/"];
   if (type == "linux") {
      return OS_LINUX;
   }
   return type == "win32" ? OS_WIN32 : OS_OTHER;
}

std::string
Host::GetOSVersionString() const
{
   return ctx["info/os/version/string/"];
}

std::string
Host::GetHostname() const
{
   return ctx["info/hostname/"];
}

int
Host::GetMemorySizeMb() const
{
   return ctx["info/memory/sizeMb/"];
}

std::string
Host::GetLibDir() const
{
   return ctx["setup/libdirPath/"];
}

std::string
Host::GetWatermarkImage() const
{
   return ctx[GetLibDir() + "/branding/watermark.png/"];
}

std::string
Host::GetBannerImage() const
{
   return ctx[GetLibDir() + "/branding/banner.png/"];
}

/*
 * The program runs on the console's machine, so it comes from the
 * console's own installation: a server's set-up names programs of the
 * server, which must never be started here.
 */
std::string
Host::GetRemoteDisplayProgramPath() const
{
   // A program set explicitly wins and is returned unchecked, before the local host path is needed
   // at all.
   if (!GetRemoteDisplayProgram().empty()) {
      return GetRemoteDisplayProgram();
   }
   const std::string &local = GetLocalHostPath();
   if (local.empty()) {
      throw cui::Error(Localize("@&!*@*@(msg.cui.Host.noLocalHost)The console does not know its own "
                                "host services, so it cannot find its remote display program"));
   }
   // The key starts with the local host's path, so the value is that of the console's machine and
   // not of the host this object stands for.
   std::string program = ctx[local + "setup/ryxFilePath/release/"];
   size_t slash = program.rfind('/');
   if (slash == std::string::npos) {
      throw cui::Error(Format(Localize("@&!*@*@(msg.cui.Host.badProgramPath)The virtual machine "
                                       "program path '%s' names no folder")
                                 .c_str(),
                              program.c_str()));
   }
   // Only the file name is replaced: "/opt/x/bin/prog" becomes "/opt/x/bin/qarsen-remotemks".
   // Keeping slash + 1 characters retains the separator, also when the program lies directly in
   // "/".
   return program.substr(0, slash + 1) + "qarsen-remotemks";
}

// Builds the full key from a short name, so "newVM" is read from "remoteCaps/newVM/". The
// capability methods below differ only in that name.
bool
Host::Cap(const char *key) const
{
   return ctx[std::string("remoteCaps/") + key + "/"];
}

bool Host::CanEditSettings() const { return Cap("editSettings"); }
bool Host::CanCreateVM() const { return Cap("newVM"); }
bool Host::CanUnregisterVM() const { return Cap("unregisterVM"); }
bool Host::CanRegisterVM() const { return Cap("registerVM"); }
bool Host::CanDeleteVM() const { return Cap("deleteVM"); }
bool Host::CanSnapshot() const { return Cap("snapshot"); }
bool Host::CanUseRemoteCDROM() const { return Cap("remoteCDROM"); }
bool Host::IsDefaultCDROMRaw() const { return Cap("defaultCDROMRaw"); }
bool Host::CanEditVMPrivateAccess() const { return Cap("editVMPrivateAccess"); }
bool Host::CanEditVMRunAsUser() const { return Cap("editVMRunAsUser"); }
bool Host::CanEditVMStartupShutdown() const { return Cap("editVMStartupShutdown"); }
bool Host::HasPreDV4Disks() const { return Cap("preDV4Disks"); }
bool Host::HasNetworkNames() const { return Cap("networkName"); }

void
Host::GetMemoryLimits(int &minMb, int &maxMb, int &defaultMb, int &hostLimitMb, int &vmLimitMb) const
{
   minMb = ctx["cfgLimits/allVMMemoryLimit/minMb/"];
   maxMb = ctx["cfgLimits/allVMMemoryLimit/maxMb/"];
   defaultMb = ctx["cfgLimits/allVMMemoryLimit/defaultMb/"];
   hostLimitMb = ctx["cfgLimits/allVMMemoryLimit/hostLimitMb/"];
   vmLimitMb = ctx["cfgLimits/perVMMemoryLimit/vmLimitMb/"];
}

// The first entry whose key matches decides, and an unknown key throws. The outputs are assigned
// last, so they keep their old values when the lookup fails.
void
Host::GetGuestMemoryLimits(const std::string &guestKey, int &minMb, int &maxMb, int &defaultMb) const
{
   for (tarn::ArrayIterator g(ctx, "cfgLimits/guest/#/"); g; ++g) {
      if (ctx[*g + "key/"] != guestKey) {
         continue;
      }
      int min = ctx[*g + "memory/minMb/"];
      int def = ctx[*g + "memory/defaultMb/"];
      int allVMLimit = 0;
      // Null is passed for each figure that is not wanted; only the limit for all virtual machines
      // together is fetched.
      settings->GetMemorySettings(nullptr, &allVMLimit, nullptr, nullptr, nullptr);
      minMb = min;
      defaultMb = def;
      // The maximum stays 100 MB below the limit for all machines but never falls under the
      // guest's minimum. With a minimum of 64, a limit of 1000 gives 900, while a limit of 150
      // would give 50 and is raised to 64.
      maxMb = std::max(min, allVMLimit - 100);
      return;
   }
   throw cui::Error(Format(Localize(kUnknownGOSKey).c_str(), guestKey.c_str()));
}

// Answers through slots and not by a return value: the result reaches done when the command
// completes, and error is handed to hostcmd::Send.
void
Host::GetVmMaxMb(const VmMaxMbSlot &done, const ErrorSlot &error)
{
   int limit = 0;
   int pct = 0;
   settings->GetMemorySettings(nullptr, &limit, &pct, nullptr, nullptr);
   tarnLayout::rpc::Cmd c = hostcmd::New(name, "util/memory/cmd/##/", "getVmMaxMb");
   c.In("hostMemForVms/") = tarn::Value(limit);
   c.In("minVmMemPct/") = tarn::Value(pct);
   // done is captured by value because the reply may arrive after this method has returned and the
   // caller's slot is gone. The handler is connected before Send so that no reply can be missed.
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      int vmMaxMb = cmd.Out("vmMaxMb/");
      // The slot may have been emptied or blocked by the time the reply comes, in which case the
      // result is dropped.
      if (!done.empty() && !done.blocked()) {
         done(vmMaxMb);
      }
   });
   hostcmd::Send(c, error);
}

// For IDE and SCSI the figure is a number of controllers, and GetMaxDevicesPerController gives the
// devices on each; for the other classes it counts the devices themselves. A class without a case
// ends in NOT_IMPLEMENTED, so a new one needs its key added here.
int
Host::GetMaxDevices(int deviceClass) const
{
   const char *key;
   switch (deviceClass) {
   case vmdevice::DEVICE_IDE:
      key = "ideDev/maxCtlr/";
      break;
   case vmdevice::DEVICE_SCSI:
      key = "scsiDev/maxCtlr/";
      break;
   case vmdevice::DEVICE_FLOPPY:
      key = "floppy/max/";
      break;
   case vmdevice::DEVICE_NIC:
      key = "nic/max/";
      break;
   case vmdevice::DEVICE_SERIAL:
      key = "serial/max/";
      break;
   case vmdevice::DEVICE_PARALLEL:
      key = "parallel/max/";
      break;
   case vmdevice::DEVICE_USB_CTLR:
      key = "usbCtlr/max/";
      break;
   case vmdevice::DEVICE_SOUND:
      key = "audio/max/";
      break;
   default:
      NOT_IMPLEMENTED();
   }
   return ctx[std::string("cfgLimits/dev/") + key];
}

int
Host::GetMaxDevicesPerController(int deviceClass) const
{
   switch (deviceClass) {
   case vmdevice::DEVICE_IDE:
      return ctx["cfgLimits/dev/ideDev/maxPerCtlr/"];
   case vmdevice::DEVICE_SCSI:
      return ctx["cfgLimits/dev/scsiDev/maxPerCtlr/"];
   default:
      NOT_IMPLEMENTED();
   }
}

// Each pair is a device's name and path. A class code outside the table gives an empty list and no
// error.
std::vector<std::pair<std::string, std::string>>
Host::GetHostDevices(int deviceClass) const
{
   std::vector<std::pair<std::string, std::string>> out;
   // Mice come from a fixed list with empty names; the host's device list is not read, so a listed
   // path need not exist there.
   if (deviceClass == vmdevice::DEVICE_MOUSE) {
      for (const char *p : {"/dev/mouse", "/dev/input/mice", "/dev/psaux", "/dev/psmouse"}) {
         out.emplace_back("", p);
      }
      return out;
   }
   std::vector<std::string> accepted;
   const char *subclass = nullptr;
   // Disks and CD-ROM drives can sit on either bus, so both classes are accepted and the subclass
   // tells the two apart. This test must precede the table lookup, which knows only one class for
   // a code.
   if (deviceClass == vmdevice::DEVICE_HARD_DISK || deviceClass == vmdevice::DEVICE_CDROM) {
      accepted = {"ideDev", "scsiDev"};
      subclass = deviceClass == vmdevice::DEVICE_HARD_DISK ? "disk" : "cdrom";
   } else if (deviceClass >= 0 && deviceClass < (int)(sizeof kClassKeys / sizeof kClassKeys[0])) {
      accepted = {kClassKeys[deviceClass]};
   } else {
      return out;
   }
   for (tarn::ArrayIterator d(ctx, "dev/#/"); d; ++d) {
      std::string cls = ctx[*d + "class/"];
      if (cls.empty() || std::find(accepted.begin(), accepted.end(), cls) == accepted.end()) {
         continue;
      }
      // The subclass is stored beneath the device's own class, for example
      // "class/ideDev/subclass/", so cls has to be read first.
      if (subclass != nullptr && ctx[*d + "class/" + cls + "/subclass/"] != subclass) {
         continue;
      }
      out.emplace_back((std::string)ctx[*d + "name/"], (std::string)ctx[*d + "path/"]);
   }
   return out;
}

// The host's device list is asked first, by exact path. An entry with the right path but another
// class does not end the search.
int
Host::GetDiskType(const std::string &devicePath) const
{
   for (tarn::ArrayIterator d(ctx, "dev/#/"); d; ++d) {
      if (ctx[*d + "path/"] != devicePath) {
         continue;
      }
      std::string cls = ctx[*d + "class/"];
      if (cls == "ideDev") {
         return DISK_IDE;
      }
      if (cls == "scsiDev") {
         return DISK_SCSI;
      }
   }
   // For a device that is not listed, the Linux naming scheme is the fallback: "/dev/hda" is IDE
   // and "/dev/sdb" is SCSI. Windows device paths have no such rule here and end as DISK_UNKNOWN
   // with a warning.
   if (GetOSType() == OS_LINUX) {
      if (StartsWith(devicePath, "/dev/hd")) {
         return DISK_IDE;
      }
      if (StartsWith(devicePath, "/dev/sd")) {
         return DISK_SCSI;
      }
   }
   Warning("Host::GetDiskType: Unable to determine bus type for host device '%s'\n", devicePath.c_str());
   return DISK_UNKNOWN;
}

std::string
Host::GetPathSeparator() const
{
   return GetOSType() == OS_WIN32 ? "\\" : "/";
}

std::string
Host::GetRootDirectory() const
{
   return GetOSType() == OS_WIN32 ? "C:\\" : "/";
}

bool
Host::PathsEqual(const std::string &a, const std::string &b) const
{
   if (GetOSType() == OS_WIN32) {
      // Case is ignored but nothing is normalised, so "C:\a" and "c:\A" are equal while "C:\a" and
      // "C:\a\" are not. The size test also matters because strcasecmp stops at the first null
      // character.
      return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
   }
   return a == b;
}

bool
Host::IsAbsolutePath(const std::string &path) const
{
   std::string sep = GetPathSeparator();
   if (GetOSType() == OS_WIN32) {
      // On Windows the first two characters decide: a colon in second place or two leading
      // backslashes. The size test keeps both reads inside the string.
      return path.size() >= 2 && (path[1] == ':' || (path[0] == sep[0] && path[1] == sep[0]));
   }
   return !path.empty() && path[0] == sep[0];
}

/* One separator is cut at each side of the joint, no more. */
std::string
Host::JoinPath(const std::string &dir, const std::string &name) const
{
   char sep = GetPathSeparator()[0];
   std::string result = dir;
   if (!dir.empty()) {
      // "/a/" joined with "/b" gives "/a/b": the separator is removed here, put back below, and
      // the leading one of name is skipped. With an empty name it is not put back, so "/a/" comes
      // out as "/a".
      if (result.back() == sep) {
         result.pop_back();
      }
      if (!name.empty()) {
         result += sep;
      }
   }
   /* Onto nothing a name goes whole: a leading separator makes it absolute. */
   if (!name.empty()) {
      result.append(name, !dir.empty() && name[0] == sep ? 1 : 0, std::string::npos);
   }
   return result;
}

std::string
Host::JoinPaths(const std::vector<std::string> &parts) const
{
   // Starting from an empty result lets the first part keep its leading separator. Empty parts in
   // between add nothing: "/a", "" and "b" give "/a/b".
   std::string result;
   for (const std::string &p : parts) {
      result = JoinPath(result, p);
   }
   return result;
}

// A base that ends in a separator is taken as a folder; otherwise its last component is taken as a
// file and replaced. "/vm/a.cfg" with "b.disk" gives "/vm/b.disk", as does the base "/vm/". No "."
// or ".." is resolved here.
std::string
Host::ResolvePath(const std::string &base, const std::string &path) const
{
   if (IsAbsolutePath(path)) {
      return path;
   }
   ASSERT(IsAbsolutePath(base));
   char sep = GetPathSeparator()[0];
   if (!base.empty() && base.back() != sep) {
      return base.substr(0, base.rfind(sep) + 1) + path;
   }
   return base + path;
}

Host::GuestOSInfo
Host::GetGuestOSInfoByKey(const std::string &key, int hwVersion) const
{
   // This and the guest queries below keep no data in the host: each asks Tables() afresh and
   // passes its arguments on unchanged, so lookup rules and failures are decided there.
   return Tables().GetGuestOSInfoByKey(key, hwVersion);
}

Host::GuestOSInfo
Host::GetGuestOSInfoByName(const std::string &n, int hwVersion) const
{
   return Tables().GetGuestOSInfoByName(n, hwVersion);
}

std::vector<Host::GuestOSInfo>
Host::GetGuestOSInfos(bool onlySupported, int hwVersion) const
{
   return Tables().GetGuestOSInfos(onlySupported, hwVersion);
}

std::vector<Host::GuestOSInfo>
Host::GetGuestOSInfosOfFamily(const std::string &familyKey, bool onlySupported, int hwVersion) const
{
   return Tables().GetGuestOSInfosOfFamily(familyKey, onlySupported, hwVersion);
}

Host::GuestFamily
Host::GetGuestFamilyByKey(const std::string &key, int hwVersion) const
{
   return Tables().GetGuestFamilyByKey(key, hwVersion);
}

Host::GuestFamily
Host::GetGuestFamilyByName(const std::string &n, int hwVersion) const
{
   return Tables().GetGuestFamilyByName(n, hwVersion);
}

std::vector<Host::GuestFamily>
Host::GetGuestFamilies(int hwVersion) const
{
   return Tables().GetGuestFamilies(hwVersion);
}

std::string
Host::GetDefaultGuestFamily(int hwVersion) const
{
   return Tables().GetDefaultGuestFamily(hwVersion);
}

}  // namespace cui
