/*
 * The host model against a scripted server's hosts (and once against the
 * console's own host services): identity codes, capability flags, path
 * syntax per OS, host devices and disk buses, limits, the getVmMaxMb
 * command, signals, the remote display program, and a host going with its
 * connection.
 */
#include <algorithm>

#include "hostTest.h"
#include "cui/deviceType.h"
#include "tarnLayout/cnx.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

const char kH1[] = "/host2/#1/";
const char kH2[] = "/host2/#2/";

typedef HostWorld HostModel;
typedef std::vector<std::pair<std::string, std::string>> DeviceList;

TEST_F(HostModel, IdentityCodesAndInformation)
{
   std::unique_ptr<cui::Host> h = NewHost();
   struct {
      const char *type;
      int code;
   } products[] = {{"dravel", 0}, {"ktv-server", 1}, {"hbz-server", 2}, {"pnrd", 3}, {"other", 0}, {"", 0}};
   for (const auto &p : products) {
      ServerSet(std::string(kH1) + "setup/product/type", p.type);
      EXPECT_EQ(h->GetProductType(), p.code) << p.type;
   }
   EXPECT_EQ(h->GetName(), kH1);
   EXPECT_EQ(h->GetCnx(), nullptr);
   EXPECT_EQ(h->GetProductName(), "Qarsen Desktop");
   EXPECT_EQ(h->GetProductVersion(true), "2.0.1 build-4711");
   EXPECT_EQ(h->GetProductVersion(false), "2.0.1");
   EXPECT_EQ(h->GetOSType(), cui::Host::OS_LINUX);
   EXPECT_EQ(h->GetOSVersionString(), "Linux 6.1");
   EXPECT_EQ(h->GetHostname(), "host1");
   EXPECT_EQ(h->GetMemorySizeMb(), 4096);
   EXPECT_EQ(h->GetLibDir(), "/usr/lib/qarsen");
   EXPECT_FALSE(h->IsLegacyUIVersion());
   EXPECT_EQ(h->GetVMKindText(), "Current virtual machine");
   ServerSet(std::string(kH1) + "setup/product/uiVersion", "5");
   EXPECT_TRUE(h->IsLegacyUIVersion());
   EXPECT_EQ(h->GetVMKindText(), "Legacy virtual machine");
   ServerSet(std::string(kH1) + "info/os/type", "win32");
   EXPECT_EQ(h->GetOSType(), cui::Host::OS_WIN32);
   ServerSet(std::string(kH1) + "info/os/type", "quellos");
   EXPECT_EQ(h->GetOSType(), cui::Host::OS_OTHER);
}

TEST_F(HostModel, AHostOfAnotherOSIsRefused)
{
   ServerSet(std::string(kH2) + "info/os/type", "quellos");
   try {
      NewHost(kH2);
      ADD_FAILURE() << "a host without a path syntax was made";
   } catch (const tarn::Error &e) {
      ADD_FAILURE() << "a Tarn failure instead of the refusal: " << e.what();
   } catch (const cui::Error &e) {
      EXPECT_NE(std::string(e.what()).find("'quellos'"), std::string::npos) << e.what();
   }
   /* A host path the tree does not have fails from the constructor too, without ending the program. */
   EXPECT_THROW(NewHost("/nowhere/#1/"), tarn::Error);
}

TEST_F(HostModel, CapabilityFlagsReadTheirOwnKeys)
{
   typedef bool (cui::Host::*Getter)() const;
   struct {
      const char *key;
      Getter get;
   } flags[] = {
      {"editSettings", &cui::Host::CanEditSettings},
      {"newVM", &cui::Host::CanCreateVM},
      {"unregisterVM", &cui::Host::CanUnregisterVM},
      {"registerVM", &cui::Host::CanRegisterVM},
      {"deleteVM", &cui::Host::CanDeleteVM},
      {"snapshot", &cui::Host::CanSnapshot},
      {"remoteCDROM", &cui::Host::CanUseRemoteCDROM},
      {"defaultCDROMRaw", &cui::Host::IsDefaultCDROMRaw},
      {"editVMPrivateAccess", &cui::Host::CanEditVMPrivateAccess},
      {"editVMRunAsUser", &cui::Host::CanEditVMRunAsUser},
      {"editVMStartupShutdown", &cui::Host::CanEditVMStartupShutdown},
      {"preDV4Disks", &cui::Host::HasPreDV4Disks},
      {"networkName", &cui::Host::HasNetworkNames},
   };
   std::unique_ptr<cui::Host> h = NewHost();
   for (const auto &f : flags) {
      ServerSet(std::string(kH1) + "remoteCaps/" + f.key, "0");
   }
   for (const auto &on : flags) {
      ServerSet(std::string(kH1) + "remoteCaps/" + on.key, "1");
      for (const auto &f : flags) {
         EXPECT_EQ(((*h).*f.get)(), &f == &on) << on.key << " set, " << f.key << " read";
      }
      ServerSet(std::string(kH1) + "remoteCaps/" + on.key, "0");
   }
}

TEST_F(HostModel, PathSyntaxFollowsTheHostsOS)
{
   ServerSet(std::string(kH2) + "info/os/type", "win32");
   std::unique_ptr<cui::Host> lin = NewHost(kH1);
   std::unique_ptr<cui::Host> win = NewHost(kH2);
   EXPECT_NE(dynamic_cast<cui::FilePathPosix *>(lin->GetFilePath()), nullptr);
   EXPECT_NE(dynamic_cast<cui::FilePathWin32 *>(win->GetFilePath()), nullptr);
   EXPECT_EQ(lin->GetPathSeparator(), "/");
   EXPECT_EQ(win->GetPathSeparator(), "\\");
   EXPECT_EQ(lin->GetRootDirectory(), "/");
   EXPECT_EQ(win->GetRootDirectory(), "C:\\");
   EXPECT_TRUE(win->PathsEqual("C:\\VMs\\A.ryx", "c:\\vms\\a.RYX"));
   EXPECT_FALSE(win->PathsEqual("C:\\VMs", "C:\\VMs2"));
   EXPECT_FALSE(lin->PathsEqual("/vms/A.ryx", "/vms/a.ryx"));
   EXPECT_TRUE(lin->PathsEqual("/vms/a.ryx", "/vms/a.ryx"));

   struct {
      const char *path;
      bool lin, win;
   } absolute[] = {
      {"", false, false},         {"/x", true, false},      {"x", false, false},
      {"C:\\x", false, true},     {"C:", false, true},      {"\\\\srv\\share", false, true},
      {"\\x", false, false},      {"x:", false, true},      {"/", true, false},
   };
   for (const auto &a : absolute) {
      EXPECT_EQ(lin->IsAbsolutePath(a.path), a.lin) << a.path;
      EXPECT_EQ(win->IsAbsolutePath(a.path), a.win) << a.path;
   }

   struct {
      const char *dir, *name, *joined;
   } joins[] = {
      {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"}, {"/", "b", "/b"},      {"", "b", "b"},
      {"/a/", "", "/a"},    {"/a//", "//b", "/a///b"}, {"", "", ""},     {"/a", "b/", "/a/b/"},
   };
   for (const auto &j : joins) {
      EXPECT_EQ(lin->JoinPath(j.dir, j.name), j.joined) << j.dir << " + " << j.name;
   }
   EXPECT_EQ(win->JoinPath("C:\\vms\\", "\\a.ryx"), "C:\\vms\\a.ryx");
   EXPECT_EQ(win->JoinPath("C:\\vms", "a/b"), "C:\\vms\\a/b");
   EXPECT_EQ(lin->JoinPath("", "/b"), "/b");   /* once "b": an absolute name made relative */
   EXPECT_EQ(lin->JoinPaths({"/vms/", "a", "/b/", "c.ryx"}), "/vms/a/b/c.ryx");
   EXPECT_EQ(lin->JoinPaths({"vms", "a"}), "vms/a");
   EXPECT_EQ(lin->JoinPaths({}), "");

   EXPECT_EQ(lin->ResolvePath("/vms/a/a.ryx", "disk.rydk"), "/vms/a/disk.rydk");
   EXPECT_EQ(lin->ResolvePath("/vms/a/", "d"), "/vms/a/d");
   EXPECT_EQ(lin->ResolvePath("/vms/a/a.ryx", "/other/d.rydk"), "/other/d.rydk");
   EXPECT_EQ(lin->ResolvePath("relative/base", "/abs"), "/abs");
   EXPECT_EQ(win->ResolvePath("C:\\vms\\a\\a.ryx", "disk.rydk"), "C:\\vms\\a\\disk.rydk");
   EXPECT_EQ(win->ResolvePath("C:\\vms\\a\\", "d"), "C:\\vms\\a\\d");
   EXPECT_EQ(win->ResolvePath("C:\\vms\\a.ryx", "D:\\x"), "D:\\x");
   EXPECT_EQ(win->ResolvePath("C:\\vms\\a.ryx", "/x"), "C:\\vms\\/x");   /* "/" is no separator there */
}

TEST_F(HostModel, HostDevicesByClassAndSubclass)
{
   /* An entry without a class is nobody's. */
   ServerSet(std::string(kH1) + "dev/#6/path", "/dev/nothing");
   std::unique_ptr<cui::Host> h = NewHost();
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_MOUSE),
             (DeviceList{{"", "/dev/mouse"}, {"", "/dev/input/mice"}, {"", "/dev/psaux"}, {"", "/dev/psmouse"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_HARD_DISK),
             (DeviceList{{"Disk hda", "/dev/hda"}, {"Disk sdb", "/dev/sdb"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_CDROM), (DeviceList{{"CD-ROM hdc", "/dev/hdc"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_IDE),
             (DeviceList{{"Disk hda", "/dev/hda"}, {"CD-ROM hdc", "/dev/hdc"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_FLOPPY), (DeviceList{{"Floppy", "/dev/fd0"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_SERIAL), (DeviceList{{"Serial", "/dev/ttyS0"}}));
   EXPECT_EQ(h->GetHostDevices(cui::vmdevice::DEVICE_NIC), DeviceList{});
   EXPECT_EQ(h->GetHostDevices(99), DeviceList{});
}

TEST_F(HostModel, DiskTypePrefersTheDeviceList)
{
   server->Set(std::string(kH1) + "dev/#7/path", "/dev/sdz");
   ServerSet(std::string(kH1) + "dev/#7/class", "ideDev");
   std::unique_ptr<cui::Host> h = NewHost();
   struct {
      const char *path;
      int bus;
   } cases[] = {
      {"/dev/sdz", 0},   /* listed as IDE whatever its name */
      {"/dev/sdb", 1},  {"/dev/hda", 0}, {"/dev/hdq", 0}, {"/dev/sdq", 1},
      {"/dev/fd0", -1},  /* listed, but no disk bus: the name does not decide either */
      {"/dev/xyz", -1},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(h->GetDiskType(c.path), c.bus) << c.path;
   }
   EXPECT_EQ(log.Count("Host::GetDiskType: Unable to determine bus type for host device '/dev/xyz'"), 1);
   ServerSet(std::string(kH1) + "info/os/type", "win32");
   EXPECT_EQ(h->GetDiskType("/dev/sdq"), -1);   /* names decide on Linux hosts only */
   EXPECT_EQ(h->GetDiskType("/dev/sdz"), 0);
}

TEST_F(HostModel, MemoryAndDeviceLimits)
{
   std::unique_ptr<cui::Host> h = NewHost();
   int min = 0, max = 0, def = 0, hostLimit = 0, vmLimit = 0;
   h->GetMemoryLimits(min, max, def, hostLimit, vmLimit);
   EXPECT_EQ((std::vector<int>{min, max, def, hostLimit, vmLimit}), (std::vector<int>{128, 3584, 2048, 3072, 3600}));

   struct {
      const char *limit;
      int max;
   } guests[] = {{"512", 412}, {"100", 32}, {"1024", 924}};
   for (const auto &g : guests) {
      ServerSet(std::string(kH1) + "settingsState/val/allVMMemoryLimit/sizeMb", g.limit);
      int gmin = 0, gmax = 0, gdef = 0;
      h->GetGuestMemoryLimits("otherlinux", gmin, gmax, gdef);
      EXPECT_EQ(gmin, 32);
      EXPECT_EQ(gdef, 256);
      EXPECT_EQ(gmax, g.max) << g.limit;
   }
   int a = -7, b = -7, c = -7;
   try {
      h->GetGuestMemoryLimits("nope", a, b, c);
      ADD_FAILURE() << "an unknown guest had limits";
   } catch (const cui::Error &e) {
      EXPECT_STREQ(e.what(), "No info found for guest Operating System key: 'nope'");
   }
   EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{-7, -7, -7}));

   const char *keys[] = {"ideDev/maxCtlr", "scsiDev/maxCtlr", "floppy/max", "nic/max", "serial/max",
                         "parallel/max", "usbCtlr/max", "audio/max", "ideDev/maxPerCtlr", "scsiDev/maxPerCtlr"};
   for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
      server->Set(std::string(kH1) + "cfgLimits/dev/" + keys[i], std::to_string(11 + i));
   }
   ASSERT_TRUE(PumpUntil([&] { return Read(std::string(kH1) + "cfgLimits/dev/scsiDev/maxPerCtlr/") == "20"; }));
   using namespace cui::vmdevice;
   EXPECT_EQ(h->GetMaxDevices(DEVICE_IDE), 11);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_SCSI), 12);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_FLOPPY), 13);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_NIC), 14);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_SERIAL), 15);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_PARALLEL), 16);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_USB_CTLR), 17);
   EXPECT_EQ(h->GetMaxDevices(DEVICE_SOUND), 18);
   EXPECT_EQ(h->GetMaxDevicesPerController(DEVICE_IDE), 19);
   EXPECT_EQ(h->GetMaxDevicesPerController(DEVICE_SCSI), 20);
}

/* The caller's two slots of one getVmMaxMb. */
struct VmMaxHeard : cuitest::ErrorLog {
   int done = 0;
   int value = -1;
   void OnDone(int v)
   {
      done++;
      value = v;
   }
   cui::Host::VmMaxMbSlot Done() { return sigc::mem_fun(*this, &VmMaxHeard::OnDone); }
   bool Over() const { return done > 0 || calls > 0; }
};

TEST_F(HostModel, GetVmMaxMbSendsTheSettingsLimits)
{
   std::unique_ptr<cui::Host> h = NewHost();
   VmMaxHeard v;
   h->GetVmMaxMb(v.Done(), v.Slot());
   ASSERT_TRUE(PumpUntil([&] { return v.Over(); }));
   EXPECT_EQ(v.calls, 0);
   EXPECT_EQ(v.done, 1);
   EXPECT_EQ(v.value, 2048);   /* 4 x (1024 x 25 / 50) */
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].op, "getVmMaxMb");
   EXPECT_EQ(server->Seen()[0].values.at("op/getVmMaxMb/in/hostMemForVms/"), "1024");
   EXPECT_EQ(server->Seen()[0].values.at("op/getVmMaxMb/in/minVmMemPct/"), "50");

   struct {
      int code;
      bool cancelled;
   } failures[] = {{TARN_E_CANCELLED, true}, {TARN_E_MESSAGE_DISPLAYED, true}, {TARN_E_BAD_STATE, false}};
   for (const auto &f : failures) {
      server->ScriptCommands(std::string(kH1) + "util/memory/cmd/", peers::Script().Error(f.code, "no answer"));
      VmMaxHeard e;
      h->GetVmMaxMb(e.Done(), e.Slot());
      ASSERT_TRUE(PumpUntil([&] { return e.Over(); }));
      EXPECT_EQ(e.done, 0);
      EXPECT_EQ(e.calls, 1);
      EXPECT_EQ(e.cancelled, f.cancelled) << f.code;
      EXPECT_EQ(e.text, "no answer");
   }
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingCmds(), 0u);
}

TEST_F(HostModel, GetVmMaxMbThroughTheLocalHostServices)
{
   hosttest::Console &console = TheConsole();
   std::string state = console.localRoot + "settingsState/val/";
   std::unique_ptr<cui::Host> h = NewHost(console.localRoot);
   struct {
      const char *mem, *pct;
      int max;
   } cases[] = {
      {"999", "33", 3024},
      {"2147483647", "50", 3600},   /* M x 25 beyond 32 bits, capped */
      {"1000", "0", 3600},
   };
   for (const auto &c : cases) {
      console.Set(state + "allVMMemoryLimit/", "sizeMb");
      console.Set(state + "allVMMemoryLimit/sizeMb/", c.mem);
      console.Set(state + "minVmMemPct/", c.pct);
      VmMaxHeard v;
      h->GetVmMaxMb(v.Done(), v.Slot());
      ASSERT_TRUE(peers::PumpMainUntil([&] { return v.Over(); }));
      EXPECT_EQ(v.calls, 0) << v.text;
      EXPECT_EQ(v.value, c.max) << c.mem << " " << c.pct;
   }
}

TEST_F(HostModel, SignalsOfDevicesAndRegisteredVMs)
{
   std::unique_ptr<cui::Host> h = NewHost();
   int devices = 0, registered = 0;
   h->devicesChangedSignal.connect([&] { devices++; });
   h->registeredVMsChangedSignal.connect([&] { registered++; });
   ServerSet(std::string(kH1) + "dev/#1/name", "Renamed disk");
   server->PumpIdle();
   EXPECT_EQ(devices, 1);
   EXPECT_EQ(registered, 0);
   server->Unset(std::string(kH1) + "vms/registeredvms/#1/");
   ASSERT_TRUE(PumpUntil([&] { return registered > 0; }));
   server->PumpIdle();
   EXPECT_EQ(registered, 1);
   EXPECT_EQ(devices, 1);
   ServerSet(std::string(kH1) + "info/hostname", "renamed");
   server->PumpIdle();
   EXPECT_EQ(devices + registered, 2);
}

TEST_F(HostModel, TheRemoteDisplayProgramIsTheConsolesOwn)
{
   hosttest::Console &console = TheConsole();
   std::string release = console.localRoot + "setup/ryxFilePath/release/";
   std::string installed = Read(release);
   std::unique_ptr<cui::Host> remote = NewHost(kH1);
   /* The server publishes a program path of its own; it is never what runs here. */
   EXPECT_EQ(Read(std::string(kH1) + "setup/ryxFilePath/release/"), "/srv/qarsen/bin/qarsen-ryx");
   EXPECT_THROW(remote->GetRemoteDisplayProgramPath(), cui::Error);   /* the installation is unknown */

   cui::SetLocalHostPath(console.localRoot);
   console.Set(release, "/opt/qarsen/bin/qarsen-ryx");
   EXPECT_EQ(remote->GetRemoteDisplayProgramPath(), "/opt/qarsen/bin/qarsen-remotemks");
   std::unique_ptr<cui::Host> local = NewHost(console.localRoot);
   EXPECT_EQ(local->GetRemoteDisplayProgramPath(), "/opt/qarsen/bin/qarsen-remotemks");

   console.Set(release, "qarsen-ryx");
   EXPECT_THROW(remote->GetRemoteDisplayProgramPath(), cui::Error);

   cui::SetRemoteDisplayProgram("/usr/local/bin/my-remotemks");
   EXPECT_EQ(remote->GetRemoteDisplayProgramPath(), "/usr/local/bin/my-remotemks");

   cui::SetRemoteDisplayProgram("");
   cui::SetLocalHostPath("");
   console.Set(release, installed);
}

TEST_F(HostModel, GuestTablesAreTheHostsOwn)
{
   std::unique_ptr<cui::Host> h = NewHost();
   cui::Host::GuestOSInfo xp = h->GetGuestOSInfoByKey("winxp", 0);
   EXPECT_EQ(xp.path, std::string(kH1) + "cfgLimits/gosinfos/#8/families/#2/guests/#3/");
   EXPECT_EQ(xp.familyKey, "windows");
   EXPECT_EQ(xp.name, "Windows XP 8");
   EXPECT_EQ(h->GetGuestOSInfoByName("Ubuntu 7", 7).key, "ubuntu");
   std::vector<std::string> supported;
   for (const cui::Host::GuestOSInfo &g : h->GetGuestOSInfos(true, 7)) {
      supported.push_back(g.key);
   }
   EXPECT_EQ(supported, (std::vector<std::string>{"otherlinux", "ubuntu", "winxp"}));
   EXPECT_EQ(h->GetGuestOSInfosOfFamily("windows", false, 8).size(), 2u);
   EXPECT_EQ(h->GetGuestFamilyByKey("linux", 8).defaultGuest, "otherlinux");
   EXPECT_EQ(h->GetGuestFamilyByName("Windows", 8).key, "windows");
   EXPECT_EQ(h->GetGuestFamilies(8).size(), 2u);
   EXPECT_EQ(h->GetDefaultGuestFamily(8), "linux");
   EXPECT_EQ(cui::Host::GetGuestTablePath(8), "cfgLimits/gosinfos/#8/");
}

/* Hosts over a server connection of their own. */
struct HostOverCnx : HostWorld {
   std::unique_ptr<peers::ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.mountTrees = false;
      return o;
   }
   void SetUp() override
   {
      HostWorld::SetUp();
      connector.reset(new peers::ScriptedConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
   }
   void TearDown() override
   {
      scope.reset();
      connector.reset();
      HostWorld::TearDown();
   }
};

TEST_F(HostOverCnx, AHostGoesWithItsFailingConnection)
{
   tarnLayout::Cnx *cnx = new tarnLayout::Cnx(cui::GetRpcMgr(), TheConsole().ctx);
   cnx->SetTarget("server.example", "alice", "pw");
   int connected = 0;
   cnx->Connect([&] { connected++; }, [&](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected > 0; }));
   cnx->MountSamePath(kH1, [&] { connected++; }, [&](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected > 1; }));
   std::string rmtDb = cnx->GetRmtDbPath();

   std::vector<std::string> events;
   cnx->closedSignal.connect([&] {
      events.push_back(Read(std::string(kH1) + "info/hostname/") == "host1" ? "closed, copies there"
                                                                            : "closed, copies gone");
   });
   cui::Host *h = new cui::Host(cnx, TheConsole().ctx, kH1);
   EXPECT_EQ(h->GetCnx(), cnx);
   EXPECT_EQ(h->GetHostname(), "host1");
   int devices = 0;
   h->devicesChangedSignal.connect([&] { devices++; });
   h->destroyedSignal.connect([&] { events.push_back("host destroyed"); });

   server->Drop(cnx->GetCnxPath());
   ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
   server->PumpIdle();
   EXPECT_EQ(events, (std::vector<std::string>{"closed, copies there", "host destroyed"}));
   EXPECT_EQ(Read(std::string(kH1) + "info/hostname/"), "");
   EXPECT_FALSE(TheConsole().ctx->IsSet(rmtDb));
   /* Nothing of the host is left to hear the tree. */
   TheConsole().Set(std::string(kH1) + "dev/#1/name/", "written later");
   peers::PumpMainIdle();
   EXPECT_EQ(devices, 0);
   TheConsole().ctx[kH1].Unset();
}

TEST_F(HostOverCnx, DestroyingTheHostFirstLeavesTheConnection)
{
   tarnLayout::Cnx *cnx = new tarnLayout::Cnx(cui::GetRpcMgr(), TheConsole().ctx);
   int connected = 0;
   cnx->Connect([&] { connected++; }, [&](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected > 0; }));
   cnx->MountSamePath(kH1, [&] { connected++; }, [&](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected > 1; }));
   int destroyed = 0;
   cui::Host *h = new cui::Host(cnx, TheConsole().ctx, kH1);
   h->destroyedSignal.connect([&] { destroyed++; });
   delete h;
   EXPECT_EQ(destroyed, 1);
   /* The host's slot went with it: closing the connection reaches nobody. */
   delete cnx;
   EXPECT_EQ(destroyed, 1);
   EXPECT_EQ(Read(std::string(kH1) + "info/hostname/"), "");
}

}  // namespace
