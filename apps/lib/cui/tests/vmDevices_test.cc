/*
 * The VM's devices against a scripted server's VM: the USB list and its
 * toggle requests, the removable-device toggle and the console's part of
 * a connection (a drive of this machine served through the connector
 * seam, only when the local host lists it among its CD-ROMs), devices by
 * type, the snapshot and clone rules, the change that bridges stale
 * private-network adapters, and the power-button tooltips.
 */
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vmTest.h"

#include "cui/deviceType.h"
#include "cui/localHost.h"
#include "cui/team.h"
#include "remoteDevice/remoteDevice.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/connector.h"

namespace {

using hosttest::TheConsole;
using vmtest::kVM1;
using vmtest::SignalLog;
using vmtest::VMHolder;
using vmtest::VMWorld;

/* The connector seam as the VM client's stand-in: records each served device and answers as told. */
struct DeviceServeSeam : tarnLayout::Connector {
   // One served device as the seam received it. The strings are copies, so a test can read them
   // after the call has returned.
   struct Served {
      // False when the host pointer was null, which is how the local server is told from a named
      // one.
      bool hasServer;
      std::string server;
      int port;
      std::string cfgPath, user, password, vmPath, key;
      uint32_t type;
      std::string fileName;
   };
   std::vector<Served> served;
   // The answer to the next calls: the result code and its error text. The default 0 with an empty
   // text is success.
   int ret = 0;
   std::string text;

   // Answers with an error and a text of its own, so a test that strays onto this path fails with
   // a readable reason.
   int ConnectServerDb(TarnCtx *, ITarnPoll *, const char *, const char *, const char *, std::string *,
                       bool *, std::string *errText) override
   {
      *errText = "no server connections here";
      return TARN_E_NOT_IMPLEMENTED;
   }
   int ConnectMks(const char *, int, const char *, const char *, const char *, const char *, const char *,
                  bool, TarnCtx *, ITarnPoll *, std::string *, std::string *errText) override
   {
      *errText = "no remote display here";
      return TARN_E_NOT_IMPLEMENTED;
   }
   int AttachMKS(VMClient *, const char *, MksLostFn, void *, std::string *errText) override
   {
      *errText = "no remote display here";
      return TARN_E_NOT_IMPLEMENTED;
   }
   int DetachMKS(VMClient *, const char *, std::string *) override { return 0; }
   int ServeRemoteDevice(const char *host, int port, const char *cfgPath, const char *user,
                         const char *password, const char *vmPath, const char *deviceKey,
                         const RemoteDeviceDesc *device, std::string *errText) override
   {
      // A null pointer becomes "<null>" because std::string cannot be built from one, and because
      // a test must be able to tell null from an empty string.
      auto s = [](const char *p) { return std::string(p != nullptr ? p : "<null>"); };
      served.push_back({host != nullptr, s(host), port, s(cfgPath), s(user), s(password), s(vmPath),
                        s(deviceKey), device->type, s(device->fileName)});
      *errText = text;
      // The call was recorded before this return, so served also holds the calls that the seam
      // answers with an error.
      return ret;
   }
   /*
    * With silent, a server that never answers: waits through the caller's
    * wait until that gives up (-48), or silentTurns of it (-44 with text).
    */
   int ServeRemoteDeviceWaiting(const char *host, int port, const char *cfgPath, const char *user,
                                const char *password, const char *vmPath, const char *deviceKey,
                                const RemoteDeviceDesc *device, const VMClientWait *wait,
                                std::string *errText) override
   {
      // Without silent this is the plain call with its recording. The silent path below adds
      // nothing to served.
      if (!silent || wait == nullptr) {
         return ServeRemoteDevice(host, port, cfgPath, user, password, vmPath, deviceKey, device, errText);
      }
      // Nothing is ever written to this pipe and its write end stays open, so the read end reports
      // neither data nor a hang-up: it looks like a server that says nothing.
      int quiet[2];
      if (pipe(quiet) != 0) {
         return TARN_E_FAIL;
      }
      int r = 0;
      // A wait counts as a turn when it returns zero or more; a negative result means the caller
      // gives up and ends the loop at once. With silentTurns at 10 the loop makes at most ten
      // waits. turns is a member so that a timer can watch it while the loop is still going.
      for (turns = 0; turns < silentTurns && (r = wait->fn(wait->data, quiet[0], POLLIN, 20)) >= 0;) {
         turns++;
      }
      close(quiet[0]);
      close(quiet[1]);
      // Set before ended grows: the test waits for ended and then reads gaveUp.
      gaveUp = r < 0;
      ended++;
      *errText = gaveUp ? "Connect cancelled" : text;
      // Giving up is reported as a cancel and not as a failure, and the console shows a message
      // for the failure alone.
      return gaveUp ? TARN_E_CANCELLED : TARN_E_MESSAGE;
   }
   bool silent = false;
   int silentTurns = 10;
   int turns = 0;        /* the waits the silent server made */
   bool gaveUp = false;  /* the caller's wait gave up on it */
   int ended = 0;        /* the silent server's waits that ended */
};

// Adds the serving seam and a local host to the VM world. A drive is served when its connect
// completes and the local host lists it among its CD-ROMs, so both have to be in place before a
// test completes a connect.
struct VMDevices : VMWorld {
   // Declared before scoped, which is given its address, so the seam outlives it.
   DeviceServeSeam seam;
   std::unique_ptr<tarnLayout::ScopedConnector> scoped;
   /* The console's own machine, whose CD-ROM list is the second host's: /dev/hdc. */
   std::unique_ptr<cui::LocalHost> local;

   void SetUp() override
   {
      VMWorld::SetUp();
      scoped.reset(new tarnLayout::ScopedConnector(&seam));
      local.reset(new cui::LocalHost(TheConsole().ctx, "/host2/#2/"));
      cui::SetLocalHost(local.get());
   }

   void TearDown() override
   {
      // The global pointer is cleared before the local host is deleted, so it never points at a
      // freed object. The rest is undone in the reverse order of SetUp.
      cui::SetLocalHost(nullptr);
      local.reset();
      scoped.reset();
      VMWorld::TearDown();
   }

   // Turns a path relative to the VM into the full one. The rows are written without a trailing
   // slash, while Read and the console's paths carry one.
   static std::string V(const std::string &rel) { return kVM1 + rel; }

   /* A connect's completion; a drive is served from the main loop, run until it is idle. */
   static void Complete(const VMHolder &vm, const std::string &key)
   {
      vm->CompleteDeviceConnect(key);
      peers::PumpMainIdle();
   }

   /* Writes the server's rows (paths relative to the VM) and waits until the console has the last. */
   void Rows(const std::vector<std::pair<std::string, std::string>> &rows)
   {
      // Rows are set in the given order. The wait below looks at the last one, so a test that
      // needs a certain value to have arrived does best to put it last.
      for (const auto &r : rows) {
         server->Set(V(r.first), r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
      // An empty list has no last row to wait for.
      if (!rows.empty()) {
         EXPECT_TRUE(PumpUntil([&] { return Read(V(rows.back().first) + "/") == rows.back().second; }))
            << rows.back().first;
      }
   }

   /* The rows of a configured device dev/#n/ of a class, with its subclass and backing when given. */
   static std::vector<std::pair<std::string, std::string>> Device(int n, const std::string &cls,
                                                                  const std::string &sub = "",
                                                                  const std::string &hostif = "")
   {
      // Device(2, "scsiDev", "disk", "file") gives three rows below dev/#2/: class is scsiDev,
      // class/scsiDev/subclass is disk, and class/scsiDev/subclass/disk/hostif is file. A hostif
      // without a subclass is ignored, since its path runs through the subclass.
      std::string c = "ryx/cfgState/val/dev/#" + std::to_string(n) + "/class";
      std::vector<std::pair<std::string, std::string>> rows{{c, cls}};
      if (!sub.empty()) {
         rows.push_back({c + "/" + cls + "/subclass", sub});
         if (!hostif.empty()) {
            rows.push_back({c + "/" + cls + "/subclass/" + sub + "/hostif", hostif});
         }
      }
      return rows;
   }
   // Keeps the order of the parts, so the final row of the last part is the one Rows waits for.
   static std::vector<std::pair<std::string, std::string>>
   Join(std::initializer_list<std::vector<std::pair<std::string, std::string>>> parts)
   {
      std::vector<std::pair<std::string, std::string>> all;
      for (const auto &p : parts) {
         all.insert(all.end(), p.begin(), p.end());
      }
      return all;
   }

   /* A client CD-ROM drive of the configuration, dev/#n/, with its key and the removable entry. */
   void ClientDrive(int n, const std::string &key, const std::string &hostdev, bool raw, bool exclusive,
                    const char *cls = "ideDev")
   {
      // n numbers both the configuration entry and the removable one. The common key, not the
      // number, is what the lookups use to find each.
      std::string d = "ryx/cfgState/val/dev/#" + std::to_string(n) + "/";
      // Ends in a slash so that the deeper paths can be appended. The subclass row itself cuts the
      // slash off again.
      std::string sub = d + "class/" + cls + "/subclass/";
      // The clientDevice row is what makes the drive one of this console's machine. Without it the
      // same host device belongs to the VM's host and is not served from here.
      Rows({{d + "key", key},
            {d + "class", cls},
            {sub.substr(0, sub.size() - 1), "cdrom"},
            {sub + "cdrom/hostif", "device"},
            {sub + "cdrom/hostif/device/hostdev", hostdev},
            {sub + "cdrom/hostif/device/raw", raw ? "1" : "0"},
            {sub + "cdrom/hostif/device/exclusive", exclusive ? "1" : "0"},
            {sub + "cdrom/hostif/device/clientDevice", "1"},
            {"ryx/remDev/#" + std::to_string(n) + "/key", key}});
   }

   /* The requests and commands the server saw below the VM's prefix, in order. */
   std::vector<peers::SeenOp> SeenBelow(const std::string &rel)
   {
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &s : server->Seen()) {
         // Compares just the prefix, so requests of any entry below rel count. An entry shorter
         // than the prefix compares unequal.
         if (s.entry.compare(0, V(rel).size(), V(rel)) == 0) {
            out.push_back(s);
         }
      }
      return out;
   }

   // A missing key gives "<unset>", so a test can tell a value that was not sent from one that was
   // sent empty.
   static std::string ValueOf(const peers::SeenOp &s, const std::string &key)
   {
      auto it = s.values.find(key);
      return it == s.values.end() ? "<unset>" : it->second;
   }
};

TEST_F(VMDevices, UsbListHasPresentEntriesWithPortsAndCountsTheConnected)
{
   // Four entries for four outcomes: 1 is disconnected, 2 is connected but not present, 3 is
   // connected at port 2, and 4 is connected with no port yet. Only 1 and 3 belong in the list.
   Rows({{"ryx/usbDev/#1/name", "Mouse"},
         {"ryx/usbDev/#1/connectState/val", "disconnected"},
         {"ryx/usbDev/#2/name", "Gone"},
         {"ryx/usbDev/#2/present", "0"},
         {"ryx/usbDev/#2/connectState/val", "connected"},
         {"ryx/usbDev/#2/connectState/val/connected/port", "4"},
         {"ryx/usbDev/#3/name", "Stick"},
         {"ryx/usbDev/#3/connectState/val", "connected"},
         {"ryx/usbDev/#3/connectState/val/connected/port", "2"},
         {"ryx/usbDev/#4/name", "Half written"},
         {"ryx/usbDev/#4/connectState/val", "connected"}});
   VMHolder vm(NewVM());
   // Starts at a wrong count, so the check passes only if the call really writes it.
   unsigned connected = 99;
   std::vector<cui::VM::USBDevice> list = vm->GetUSBDevices(&connected);
   // Fatal on purpose, since the checks below index both elements.
   ASSERT_EQ(list.size(), 2u);
   EXPECT_EQ(list[0].path, V("ryx/usbDev/#1/"));
   EXPECT_EQ(list[0].name, "Mouse");
   // Port 0 is how the list shows a device that is not connected.
   EXPECT_EQ(list[0].port, 0u);
   EXPECT_EQ(list[1].path, V("ryx/usbDev/#3/"));
   EXPECT_EQ(list[1].name, "Stick");
   EXPECT_EQ(list[1].port, 2u);
   /* The connected entry without a port is not offered, nor counted. */
   EXPECT_EQ(connected, 1u);
   // The count is optional, and a caller without use for it passes null.
   EXPECT_EQ(vm->GetUSBDevices(nullptr).size(), 2u);
}

TEST_F(VMDevices, UsbToggleAsksForThePortOnlyWhenConnecting)
{
   Rows({{"ryx/usbDev/#1/name", "Mouse"},
         {"ryx/usbDev/#1/connectState/val", "disconnected"},
         {"ryx/usbDev/#2/name", "Stick"},
         {"ryx/usbDev/#2/connectState/val", "connected"},
         {"ryx/usbDev/#2/connectState/val/connected/port", "2"}});
   VMHolder vm(NewVM());
   SignalLog log(vm.vm);
   // The scripts must be in place before the toggles, because they decide how the server treats
   // each device's request.
   server->ScriptRequests(V("ryx/usbDev/#1/connectState/"), peers::Script().Done());
   server->ScriptRequests(V("ryx/usbDev/#2/connectState/"), peers::Script().Done());

   // The same call works in both directions and takes the direction from the current state: device
   // 1 is disconnected and asks to connect, device 2 is connected and asks to disconnect.
   vm->ToggleUSBDevice(V("ryx/usbDev/#1/"));
   vm->ToggleUSBDevice(V("ryx/usbDev/#2/"));
   // Waits until both requests have been seen and none is still running, so the results are final
   // before they are read.
   ASSERT_TRUE(PumpUntil([&] { return SeenBelow("ryx/usbDev/").size() == 2 && server->NumRunning() == 0; }));
   EXPECT_TRUE(server->PumpIdle());
   std::vector<peers::SeenOp> seen = SeenBelow("ryx/usbDev/");
   ASSERT_EQ(seen.size(), 2u);
   // Compared by prefix, because each request has an entry of its own below the device's path.
   EXPECT_EQ(seen[0].entry.compare(0, V("ryx/usbDev/#1/").size(), V("ryx/usbDev/#1/")), 0);
   EXPECT_EQ(ValueOf(seen[0], "val/"), "connected");
   EXPECT_EQ(ValueOf(seen[0], "val/connected/port/"), "1");
   EXPECT_EQ(ValueOf(seen[1], "val/"), "disconnected");
   // A disconnect names no port. Sending one would ask for something that has no meaning in that
   // state.
   EXPECT_EQ(ValueOf(seen[1], "val/connected/port/"), "<unset>");

   /* The views learn it from the device signal; nothing is shown. */
   EXPECT_GE(log.Count("usbDevices"), 1);
   unsigned connected = 0;
   std::vector<cui::VM::USBDevice> list = vm->GetUSBDevices(&connected);
   ASSERT_EQ(list.size(), 2u);
   // The two devices have traded places: the mouse holds port 1, the stick is off its port, and
   // the count is again 1.
   EXPECT_EQ(list[0].port, 1u);
   EXPECT_EQ(list[1].port, 0u);
   EXPECT_EQ(connected, 1u);
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMDevices, UsbToggleFailuresAreShownAtOnceOrWhenTheServerRefuses)
{
   Rows({{"ryx/usbDev/#1/name", "Mouse"}, {"ryx/usbDev/#1/connectState/val", "disconnected"}});
   VMHolder vm(NewVM());

   /* Another request of the device is in process: no retry, the immediate message. */
   server->OccupyNew(V("ryx/usbDev/#1/connectState/"));
   // The toggle decides by what the console has seen. It must know of the occupied request first,
   // or it would send a normal one.
   EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/usbDev/#1/connectState/new/")) != ""; }));
   vm->ToggleUSBDevice(V("ryx/usbDev/#1/"));
   // Checked with no pumping in between: the message appears within the call itself.
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::ERROR);
   // rfind with position 0 tests for a prefix. The remainder is the error's own text, which is not
   // fixed here.
   EXPECT_EQ(dlgs.TextOf(0).rfind("Error connecting USB device: ", 0), 0u) << dlgs.TextOf(0);
   server->ReleaseNew(V("ryx/usbDev/#1/connectState/"));
   // The release has to reach the console too, or the next toggle would meet the same immediate
   // error.
   EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/usbDev/#1/connectState/new/")) == ""; }));

   /* The process refuses later: the toggle's own message with the server's text. */
   server->ScriptRequests(V("ryx/usbDev/#1/connectState/"), peers::Script().Error("device is busy"));
   vm->ToggleUSBDevice(V("ryx/usbDev/#1/"));
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   // The toggle's message adds the final period to the server's text.
   EXPECT_EQ(dlgs.TextOf(1), "Error toggling USB device: device is busy.");

   /* A cancelled request shows nothing. */
   server->ScriptRequests(V("ryx/usbDev/#1/connectState/"), peers::Script().Canceled());
   vm->ToggleUSBDevice(V("ryx/usbDev/#1/"));
   // A cancel leaves no dialog to wait for, so the test lets the server finish and drains what is
   // left before it checks that the count has not grown.
   EXPECT_TRUE(PumpUntil([&] { return server->NumRunning() == 0; }));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(dlgs.Count(), 2u);
}

TEST_F(VMDevices, ConnectServesTheDriveOnceAfterDoneAndDisconnectNever)
{
   ClientDrive(1, "ide1:0", "/dev/hdc", true, false);
   Rows({{"ryx/remDev/#1/connectState/val", "disconnected"}});
   VMHolder vm(NewVM());
   // One key is looked up in two lists, the removable devices and the configuration. Both return
   // the full path with a trailing slash, or an empty string when nothing has the key.
   EXPECT_EQ(vm->FindRemDevice("ide1:0"), V("ryx/remDev/#1/"));
   EXPECT_EQ(vm->FindCfgDevice("ide1:0"), V("ryx/cfgState/val/dev/#1/"));
   EXPECT_EQ(vm->FindRemDevice("nothing"), "");
   EXPECT_EQ(vm->FindCfgDevice("nothing"), "");

   /* Nothing before the process has carried the connect out. */
   server->OccupyNew(V("ryx/remDev/#1/connectState/"));
   EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/remDev/#1/connectState/new/")) != ""; }));
   // This request cannot be sent, so there is an error at once and nothing to serve later.
   vm->ToggleRemovableDevice("ide1:0");
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.TextOf(0).rfind("Failure connecting removable device ide1:0: ", 0), 0u)
      << dlgs.TextOf(0);
   EXPECT_TRUE(seam.served.empty());
   server->ReleaseNew(V("ryx/remDev/#1/connectState/"));
   EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/remDev/#1/connectState/new/")) == ""; }));

   // The progress step puts a stage between sending and completion, in which the drive must not be
   // served yet.
   server->ScriptRequests(V("ryx/remDev/#1/connectState/"), peers::Script().Progress(50).Done());
   vm->ToggleRemovableDevice("ide1:0");
   EXPECT_TRUE(seam.served.empty()) << "served before the request was done";
   ASSERT_TRUE(PumpUntil([&] { return !seam.served.empty(); }));
   // Drains the loop once more after the first serve, so that a second one would show up in the
   // count below.
   EXPECT_TRUE(server->PumpIdle());
   ASSERT_EQ(seam.served.size(), 1u);
   const DeviceServeSeam::Served &s = seam.served[0];
   /* A host without a server connection is the local server: no target, no credentials. */
   EXPECT_FALSE(s.hasServer);
   EXPECT_EQ(s.port, 0);
   EXPECT_EQ(s.user, "<null>");
   EXPECT_EQ(s.password, "<null>");
   EXPECT_EQ(s.cfgPath, "/vms/vm1/vm1.ryx");
   EXPECT_EQ(s.vmPath, kVM1);
   EXPECT_EQ(s.key, "ide1:0");
   // Raw without exclusive selects this mode; the test of the access modes covers the other
   // combinations.
   EXPECT_EQ(s.type, (uint32_t)REMOTEDEVICE_CDROM_RAW);
   EXPECT_EQ(s.fileName, "/dev/hdc");
   // Two toggles but one request: the one that met the occupied entry never reached the server.
   ASSERT_EQ(SeenBelow("ryx/remDev/").size(), 1u);
   EXPECT_EQ(ValueOf(SeenBelow("ryx/remDev/")[0], "val/"), "connected");
   EXPECT_EQ(Read(V("ryx/remDev/#1/connectState/val/")), "connected");

   server->ScriptRequests(V("ryx/remDev/#1/connectState/"), peers::Script().Done());
   vm->ToggleRemovableDevice("ide1:0");
   ASSERT_TRUE(PumpUntil([&] { return Read(V("ryx/remDev/#1/connectState/val/")) == "disconnected"; }));
   EXPECT_TRUE(server->PumpIdle());
   // The console now sees the drive as connected, so the same call asks for a disconnect. The
   // served count stays at 1.
   EXPECT_EQ(ValueOf(SeenBelow("ryx/remDev/").back(), "val/"), "disconnected");
   EXPECT_EQ(seam.served.size(), 1u);

   /* A refused connect shows its message and serves nothing. */
   server->ScriptRequests(V("ryx/remDev/#1/connectState/"), peers::Script().Error("no medium"));
   vm->ToggleRemovableDevice("ide1:0");
   // The first of the two dialogs is the one from the occupied request above.
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   EXPECT_EQ(dlgs.TextOf(1), "Error toggling removable device: no medium.");
   EXPECT_EQ(seam.served.size(), 1u);
}

TEST_F(VMDevices, AccessModesReachTheSeamAsConfigured)
{
   // Exclusive matters only together with raw: without raw both of its values give the legacy
   // mode. The bus class makes no difference to the mode.
   struct {
      const char *cls;
      bool raw, exclusive;
      uint32_t mode;
   } const cases[] = {
      {"ideDev", false, false, REMOTEDEVICE_CDROM_LEGACY},
      {"ideDev", false, true, REMOTEDEVICE_CDROM_LEGACY},
      {"scsiDev", true, false, REMOTEDEVICE_CDROM_RAW},
      {"ideDev", true, true, REMOTEDEVICE_CDROM_RAW_EXCL},
      {"scsiDev", true, true, REMOTEDEVICE_CDROM_RAW_EXCL},
   };
   VMHolder vm(NewVM());
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.cls) + " raw " + std::to_string(c.raw) + " exclusive " +
                   std::to_string(c.exclusive));
      // Each case has its own entry number and key, "drive1" to "drive5", so the earlier drives
      // stay configured without getting in the way.
      std::string key = "drive" + std::to_string(++n);
      ClientDrive(n, key, "/dev/hdc", c.raw, c.exclusive, c.cls);
      // Completes the connect directly, without a toggle, so no request has to be scripted.
      Complete(vm, key);
      // One more serve per case, so the last element is the one this case caused.
      ASSERT_EQ(seam.served.size(), (size_t)n);
      EXPECT_EQ(seam.served.back().type, c.mode);
      EXPECT_EQ(seam.served.back().key, key);
   }
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMDevices, OnlyADriveOfTheLocalCdromListIsServed)
{
   VMHolder vm(NewVM());
   /* A disk of this machine, a drive it does not have, and a CD-ROM of the VM's host only. */
   ClientDrive(1, "disk", "/dev/hda", true, false);
   ClientDrive(2, "unknown", "/dev/sr7", false, false);
   // The name is compared as it stands: "hdc" is not taken for /dev/hdc, which the local host does
   // list.
   ClientDrive(3, "relative", "hdc", false, false);
   int shown = 0;
   for (const char *key : {"disk", "unknown", "relative"}) {
      SCOPED_TRACE(key);
      Complete(vm, key);
      // Each key adds exactly one dialog, so shown is the expected count after the call and shown
      // - 1 the index of the newest one.
      ASSERT_EQ(dlgs.Count(), (size_t)++shown);
      EXPECT_EQ(dlgs.KindOf(shown - 1), peers::RecordedDlg::ERROR);
      // Looks for the part common to the three messages; the full text is checked once, below, for
      // the first drive.
      EXPECT_NE(dlgs.TextOf(shown - 1).find("is not a CD-ROM drive of this computer"), std::string::npos)
         << dlgs.TextOf(shown - 1);
   }
   EXPECT_EQ(dlgs.TextOf(0),
             "Error toggling removable device: /dev/hda is not a CD-ROM drive of this computer.");
   EXPECT_TRUE(seam.served.empty());

   /* Without a local host nothing is known to be this machine's. */
   ClientDrive(4, "good", "/dev/hdc", false, false);
   // The drive is one the local host lists, so the refusal can only come from the missing host.
   // Once the host is back, the same key is served and no further dialog appears.
   cui::SetLocalHost(nullptr);
   Complete(vm, "good");
   EXPECT_EQ(dlgs.Count(), (size_t)++shown);
   EXPECT_TRUE(seam.served.empty());
   cui::SetLocalHost(local.get());
   Complete(vm, "good");
   EXPECT_EQ(seam.served.size(), 1u);
   EXPECT_EQ(dlgs.Count(), (size_t)shown);
}

TEST_F(VMDevices, DevicesThatNeedNoConsoleWorkAndFailuresOfTheSeam)
{
   VMHolder vm(NewVM());
   // Five configured devices without clientDevice. The second one names /dev/hdc, a drive this
   // machine has as well, but without that flag it is the host's own drive and is left alone.
   Rows(Join({Device(1, "ideDev", "cdrom", "image"),
              Device(2, "ideDev", "cdrom", "device"),
              {{"ryx/cfgState/val/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "/dev/hdc"}},
              Device(3, "floppy"), Device(4, "nic"), Device(5, "scsiDev", "disk"),
              {{"ryx/cfgState/val/dev/#1/key", "image"},
               {"ryx/cfgState/val/dev/#2/key", "hostDrive"},
               {"ryx/cfgState/val/dev/#3/key", "floppy"},
               {"ryx/cfgState/val/dev/#4/key", "net"},
               {"ryx/cfgState/val/dev/#5/key", "disk"}}}));
   for (const char *key : {"image", "hostDrive", "floppy", "net", "disk"}) {
      Complete(vm, key);
   }
   /* A team member whose team is not found only logs. */
   Rows({{"ryx/cfgState/val/inVMTeam", "1"}});
   Complete(vm, "net");
   // Checked after the whole series, as none of these completions may reach the seam or show a
   // message.
   EXPECT_TRUE(seam.served.empty());
   EXPECT_EQ(dlgs.Count(), 0u);

   // No configured device has this key. That is an error the user sees, unlike a device which
   // merely needs no work.
   Complete(vm, "missing");
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.TextOf(0), "Error toggling removable device: " +
                                std::string(tarn::Error(TARN_E_NOT_FOUND).what()) + ".");

   ClientDrive(6, "client", "/dev/hdc", true, false);
   // With this code the seam's text is what the user reads, set between the usual opening and the
   // final period.
   seam.ret = TARN_E_MESSAGE;
   seam.text = "the server refused the device";
   Complete(vm, "client");
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.TextOf(1), "Error toggling removable device: the server refused the device.");
   // With an empty text the message falls back to the standard wording of the error code.
   seam.ret = TARN_E_PERMISSION;
   seam.text = "";
   Complete(vm, "client");
   ASSERT_EQ(dlgs.Count(), 3u);
   EXPECT_EQ(dlgs.TextOf(2), "Error toggling removable device: " +
                                std::string(tarn::Error(TARN_E_PERMISSION).what()) + ".");
   // The seam records a call before it answers, so both failed attempts are counted.
   EXPECT_EQ(seam.served.size(), 2u);
}

TEST_F(VMDevices, ARemoteHostsTargetGoesToTheSeam)
{
   // The host in the earlier tests has no such connection. Here the target is one "host:port"
   // string, and the seam must receive it split into a server name and the number 903, together
   // with the user's credentials.
   tarnLayout::Cnx *cnx = new tarnLayout::Cnx(TheConsole().mgr, TheConsole().ctx);
   cnx->SetTarget("server.example:903", "alice", "s3cret");
   std::unique_ptr<cui::Host> remote(new cui::Host(cnx, TheConsole().ctx, vmtest::kHost1));
   ClientDrive(1, "cd", "/dev/hdc", true, true);
   {
      // The inner scope ends the VM before its host, which it was given as a plain pointer.
      VMHolder vm(new cui::VM(TheConsole().ctx, kVM1, &dlgs, remote.get()));
      Complete(vm, "cd");
   }
   ASSERT_EQ(seam.served.size(), 1u);
   EXPECT_TRUE(seam.served[0].hasServer);
   EXPECT_EQ(seam.served[0].server, "server.example");
   EXPECT_EQ(seam.served[0].port, 903);
   EXPECT_EQ(seam.served[0].user, "alice");
   EXPECT_EQ(seam.served[0].password, "s3cret");
   EXPECT_EQ(seam.served[0].type, (uint32_t)REMOTEDEVICE_CDROM_RAW_EXCL);
   // The host was built on the connection, so it goes first and the connection after it.
   remote.reset();
   delete cnx;
}

TEST_F(VMDevices, ADriveWhoseServerDoesNotAnswerKeepsTheLoopRunningAndGoesWithItsVM)
{
   ClientDrive(1, "cd", "/dev/hdc", true, false);
   // From here on the seam takes its waiting path: it uses the caller's wait and does not answer.
   seam.silent = true;
   seam.text = "The server host1 did not answer within 1 second";
   // The first pass lets the wait run to its bound, which is a failure with a message. The second
   // deletes the VM halfway, which must end the wait quietly.
   for (bool destroy : {false, true}) {
      SCOPED_TRACE(destroy ? "the VM destroyed meanwhile" : "the wait at its bound");
      // Dialogs and ended waits add up over both passes, so each pass compares with the counts it
      // started from.
      size_t shown = dlgs.Count();
      int ended = seam.ended;
      // The first pass leaves turns at 10. Without the reset the timer of the second pass would
      // take the wait as already under way and delete the VM too early.
      seam.turns = 0;
      VMHolder vm(NewVM());
      // A timer of the main loop, which runs while the drive's connection waits.
      struct Ticker {
         DeviceServeSeam *seam;
         VMHolder *vm;
         bool destroy;
         int ticks = 0;
      } t{&seam, &vm, destroy};
      // GLib takes a plain function pointer, so the lambda captures nothing and gets its state
      // through the data argument. The timer can fire during the wait only if that wait keeps the
      // main loop turning.
      guint timer = g_timeout_add(5, [](gpointer d) -> gboolean {
         Ticker *t = static_cast<Ticker *>(d);
         // Ticks count once the seam has made its first wait, so those from before the connection
         // do not help the check below.
         t->ticks += t->seam->turns > 0 ? 1 : 0;
         // The holder's pointer turns null when the VM goes, which keeps later ticks from deleting
         // it a second time. Three turns make sure that the wait is well under way.
         if (t->destroy && t->seam->turns >= 3 && t->vm->vm != nullptr) {
            delete t->vm->vm;
         }
         return G_SOURCE_CONTINUE;
      }, &t);
      vm->CompleteDeviceConnect("cd");
      // Turns the main loop until the seam's wait is over, by whichever way this pass takes.
      EXPECT_TRUE(PumpUntil([&] { return seam.ended > ended; }));
      // The timer holds the address of t, a local of this pass, and would go on firing after t is
      // gone.
      g_source_remove(timer);
      EXPECT_GE(t.ticks, 2) << "the main loop ran while the connection waited";
      // The caller's wait turns negative exactly when the VM was destroyed; in the other pass the
      // seam uses up its own turns.
      EXPECT_EQ(seam.gaveUp, destroy);
      if (destroy) {
         EXPECT_EQ(vm.vm, nullptr);
         EXPECT_EQ(dlgs.Count(), shown) << "given up, not failed";
      } else {
         // No wait was cut short: the full ten turns were made before the failure was reported.
         EXPECT_EQ(seam.turns, seam.silentTurns);
         ASSERT_EQ(dlgs.Count(), shown + 1);
         EXPECT_EQ(dlgs.TextOf(shown), "Error toggling removable device: " + seam.text + ".");
      }
   }
}

TEST_F(VMDevices, DevicesOfATypeByClassAndSubclass)
{
   // Devices without a present row count as present; device 5 is set to 0 and drops out of the
   // adapters.
   Rows(Join({Device(1, "ideDev", "disk"), Device(2, "ideDev", "cdrom"), Device(3, "scsiDev", "disk"),
              Device(4, "nic"), Device(5, "nic"), {{"ryx/cfgState/val/dev/#5/present", "0"}},
              Device(6, "scsiDev", "cdrom"), Device(7, "scsiDev", "passthru"), Device(8, "nic"),
              Device(9, "floppy")}));
   VMHolder vm(NewVM());
   typedef std::vector<std::string> Paths;
   // The subclass decides, under either bus class, and the paths come in entry order and relative
   // to the configuration.
   EXPECT_EQ(vm->GetDevicesOfType(cui::vmdevice::DEVICE_HARD_DISK),
             (Paths{"dev/#1/class/ideDev/", "dev/#3/class/scsiDev/"}));
   EXPECT_EQ(vm->GetDevicesOfType(cui::vmdevice::DEVICE_CDROM),
             (Paths{"dev/#2/class/ideDev/", "dev/#6/class/scsiDev/"}));
   EXPECT_EQ(vm->GetDevicesOfType(cui::vmdevice::DEVICE_NIC),
             (Paths{"dev/#4/class/nic/", "dev/#8/class/nic/"}));
   // Every present device of the class is included, whatever its subclass, so a passthru device is
   // found here although it is neither disk nor CD-ROM.
   EXPECT_EQ(vm->GetDevicesOfType(cui::vmdevice::DEVICE_SCSI),
             (Paths{"dev/#3/class/scsiDev/", "dev/#6/class/scsiDev/", "dev/#7/class/scsiDev/"}));
   EXPECT_EQ(vm->GetDevicesOfType(cui::vmdevice::DEVICE_SERIAL), Paths{});

   bool called = false;
   // The callback runs before the call returns, so called is checked without pumping. It is also
   // called when there is nothing to list, which lets a caller finish its work in one place.
   vm->GetRemovableDevices([&](const cui::VM::RemovableDeviceList &l) {
      called = true;
      EXPECT_TRUE(l.empty());
   });
   EXPECT_TRUE(called);
}

/* One VM state for the snapshot and clone rules. */
struct SnapshotCase {
   // Each member is written to one key of the VM before the checks. rawDisk switches the backing
   // of the second disk between "device" and "file".
   bool readOnly, isTemplate, disabled, rawDisk, independent;
   const char *exec;
   bool busy;
};

TEST_F(VMDevices, SnapshotAndCloneRules)
{
   VMHolder vm(NewVM());
   Rows(Join({Device(1, "ideDev", "disk", "file"), Device(2, "scsiDev", "disk", "file")}));
   // 0 means allowed, and other codes name the first reason found. With snapshots disabled and a
   // raw disk, the snapshot gives 1 and not 3 and the linked clone 6 and not 7, while the full
   // clone skips the snapshot setting and gives 7. Independent disks block a snapshot only while
   // the VM is not powered off: 4 when on or suspended, 0 when off.
   struct {
      SnapshotCase s;
      int snapshot;      /* CanTakeSnapshot's code */
      // The power state comes before the disks: with independent disks a powered-off VM gives 9, a
      // running or suspended one 10. A read-only VM gives 12, or 13 when it is a template.
      int linkedClone;   /* CanClone(0, 0) */
      // A full clone needs no snapshot, so disabled snapshots and independent disks do not stop
      // it, and a read-only template is allowed.
      int fullClone;     /* CanClone(0, 2) */
   } const cases[] = {
      {{false, false, false, false, false, "poweredOff", false}, 0, 0, 0},
      {{false, false, false, false, true, "poweredOff", false}, 0, 9, 0},
      {{false, false, false, false, true, "poweredOn", false}, 4, 10, 10},
      {{false, false, false, false, true, "suspended", false}, 4, 10, 10},
      {{false, false, false, false, false, "poweredOn", false}, 0, 10, 10},
      {{false, false, true, false, false, "poweredOff", false}, 1, 6, 0},
      {{false, false, false, true, false, "poweredOff", false}, 3, 7, 7},
      {{false, false, true, true, false, "poweredOff", false}, 1, 6, 7},
      {{true, false, false, false, false, "poweredOff", false}, 5, 12, 12},
      {{true, true, false, false, false, "poweredOff", false}, 5, 13, 0},
      {{false, false, false, false, false, "poweredOff", true}, 0, 10, 10},
   };
   for (const auto &c : cases) {
      const SnapshotCase &s = c.s;
      SCOPED_TRACE(std::string("readOnly ") + std::to_string(s.readOnly) + " template " +
                   std::to_string(s.isTemplate) + " disabled " + std::to_string(s.disabled) + " raw " +
                   std::to_string(s.rawDisk) + " independent " + std::to_string(s.independent) + " " +
                   s.exec + " busy " + std::to_string(s.busy));
      // Every case writes all seven values, so nothing carries over from the case before. The
      // execution state is last, and that is the row Rows waits for.
      Rows({{"ryx/readOnlyCfg", s.readOnly ? "1" : "0"},
            {"ryx/cfgState/val/opt/templateVM", s.isTemplate ? "1" : "0"},
            {"ryx/cfgState/val/undopoint/disabled", s.disabled ? "1" : "0"},
            {"ryx/cfgState/val/dev/#2/class/scsiDev/subclass/disk/hostif", s.rawDisk ? "device" : "file"},
            {"ryx/caps/hasIndependentDisks", s.independent ? "1" : "0"},
            {"status", s.busy ? "busy" : "stopped"},
            {"ryx/execState/val", s.exec}});
      // -1 is not in the table, so a call that leaves the code unset fails. It is put back before
      // each further call.
      int code = -1;
      EXPECT_EQ(vm->CanTakeSnapshot(&code), c.snapshot == 0);
      EXPECT_EQ(code, c.snapshot);
      EXPECT_EQ(vm->HasRawDisk(), s.rawDisk);
      EXPECT_EQ(vm->HasIndependentDisks(), s.independent);
      code = -1;
      EXPECT_EQ(vm->CanClone(0, 0, &code), c.linkedClone == 0);
      EXPECT_EQ(code, c.linkedClone);
      code = -1;
      EXPECT_EQ(vm->CanClone(0, 2, &code), c.fullClone == 0);
      EXPECT_EQ(code, c.fullClone);
      // Stricter than CanTakeSnapshot: the VM must be powered on and idle as well. Being busy does
      // not change the plain answer, as the last case shows.
      EXPECT_EQ(vm->CanTakeSnapshotWhileOn(), std::string(s.exec) == "poweredOn" && !s.busy && c.snapshot == 0);
      /* The tree has no snapshots: any other uid is not found. */
      if (std::string(s.exec) == "poweredOff" && !s.busy && !(s.readOnly && !s.isTemplate)) {
         // The states left out are the ones already refused with 10 or 12. In the rest, the
         // unknown snapshot is reported even when the VM has a raw disk, so the uid is checked
         // before the disks.
         code = -1;
         EXPECT_FALSE(vm->CanClone(7, 2, &code));
         EXPECT_EQ(code, 2);
      }
      // The code is optional, and the answer is the same without it.
      EXPECT_EQ(vm->CanClone(0, 2, nullptr), c.fullClone == 0);
   }
   Rows({{"ryx/caps/hasSuspendedDisk", "1"}});
   EXPECT_TRUE(vm->HasSuspendedDisk());
}

TEST_F(VMDevices, BridgeStalePvnNicsSendsOneChangeOfTheStaleAdaptersOnly)
{
   // Adapters 1 and 2 are on two different private networks, 3 is on nat, and 4 is on a private
   // network but not present. Only the first two can ever become stale.
   Rows({{"ryx/cfgState/val/dev/#1/class", "nic"},
         {"ryx/cfgState/val/dev/#1/class/nic/hostif", "pvn"},
         {"ryx/cfgState/val/dev/#1/class/nic/hostif/pvn/pvnID", "52 aa"},
         {"ryx/cfgState/val/dev/#1/media", "fixed"},
         {"ryx/cfgState/val/dev/#2/class", "nic"},
         {"ryx/cfgState/val/dev/#2/class/nic/hostif", "pvn"},
         {"ryx/cfgState/val/dev/#2/class/nic/hostif/pvn/pvnID", "52 bb"},
         {"ryx/cfgState/val/dev/#2/media", "fixed"},
         {"ryx/cfgState/val/dev/#3/class", "nic"},
         {"ryx/cfgState/val/dev/#3/class/nic/hostif", "nat"},
         {"ryx/cfgState/val/dev/#4/class", "nic"},
         {"ryx/cfgState/val/dev/#4/present", "0"},
         {"ryx/cfgState/val/dev/#4/class/nic/hostif", "pvn"}});
   VMHolder vm(NewVM());
   auto Commands = [&] { return SeenBelow("cmd/"); };
   // The command carries the configuration it changes below op/setCfgState/in/val/, so names here
   // read like paths of the configuration itself.
   auto In = [](const peers::SeenOp &s, const std::string &name) {
      return ValueOf(s, "op/setCfgState/in/val/" + name);
   };

   /* One change at the host's current generation, done; the command the server saw. */
   auto Bridge = [&](std::vector<std::string> ids, const std::string &generation) {
      // Each change that is applied raises the generation by one, and the command carries the
      // number the console knows. Waiting for it keeps a command from going out with the number
      // before the last change.
      EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/cfgState/val/generationNo/")) == generation; }));
      cuitest::OpLog op;
      vm->BridgeStalePvnNICs(ids, op.Slot(), op.Done());
      EXPECT_TRUE(PumpUntil([&] { return op.Over(); }));
      EXPECT_EQ(op.done, 1) << op.text;
      std::vector<peers::SeenOp> cmds = Commands();
      // The newest command is the one just sent. Without any, an empty record makes the later
      // checks fail instead of reading past the end.
      return cmds.empty() ? peers::SeenOp() : cmds.back();
   };

   // The list names the networks that still exist. "52 aa" is on it, so adapter 1 stays, and
   // adapter 2 with "52 bb" is stale.
   peers::SeenOp first = Bridge({"52 aa"}, "1");
   ASSERT_EQ(Commands().size(), 1u);
   EXPECT_EQ(first.op, "setCfgState");
   EXPECT_EQ(In(first, "generationNo/"), "1");
   EXPECT_EQ(In(first, "dev/#2/class/"), "nic");
   EXPECT_EQ(In(first, "dev/#2/class/nic/hostif/"), "bridged");
   // media/ was "fixed" and has to become "removable", because the start-connected flag sits below
   // that value.
   EXPECT_EQ(In(first, "dev/#2/media/"), "removable");
   EXPECT_EQ(In(first, "dev/#2/media/removable/startConnected/"), "0");
   // The command holds the changed adapter alone; the others are missing from it rather than
   // repeated with their old values.
   for (const char *untouched : {"dev/#1/class/nic/hostif/", "dev/#3/class/nic/hostif/",
                                 "dev/#4/class/nic/hostif/", "dev/#1/media/"}) {
      EXPECT_EQ(In(first, untouched), "<unset>") << untouched;
   }
   /* The host applied it: the adapter is bridged and connected at the next start no more. */
   EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/cfgState/val/dev/#2/class/nic/hostif/")) == "bridged"; }));
   EXPECT_EQ(Read(V("ryx/cfgState/val/dev/#2/media/removable/startConnected/")), "0");
   EXPECT_EQ(Read(V("ryx/cfgState/val/dev/#1/class/nic/hostif/")), "pvn");

   /* Outside a team an empty list makes every private network stale. */
   peers::SeenOp second = Bridge({}, "2");
   // Adapter 1 was spared before because its network was listed. With the empty list it is bridged
   // too.
   EXPECT_EQ(In(second, "dev/#1/class/nic/hostif/"), "bridged");
   EXPECT_EQ(In(second, "generationNo/"), "2");

   /* Nothing stale: the command carries the generation number alone. */
   peers::SeenOp third = Bridge({}, "3");
   // By now 1 and 2 are bridged, 3 was never on a private network and 4 is not present. The
   // command is sent all the same, so the caller still gets its completion.
   EXPECT_EQ(Commands().size(), 3u);
   EXPECT_EQ(In(third, "generationNo/"), "3");
   for (const auto &kv : third.values) {
      // rfind with position 0 gives 0 only for keys that start with the prefix, so this says that
      // no device key was sent.
      EXPECT_NE(kv.first.rfind("op/setCfgState/in/val/dev", 0), 0u) << kv.first;
   }
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMDevices, PowerButtonTooltips)
{
   VMHolder vm(NewVM());
   // The rows mix soft and hard to show that each button reads its own power type. The execution
   // state affects the first button alone: "suspended" turns its text into "Resume", in the soft
   // and in the hard wording.
   struct {
      const char *powerOn, *powerOff, *suspend, *reset;
      const char *exec;
      const char *on, *off, *susp, *rst;
   } const cases[] = {
      {"hard", "hard", "hard", "hard", "poweredOff", "Power on this virtual machine",
       "Power off this virtual machine", "Suspend this virtual machine", "Reset this virtual machine"},
      {"soft", "soft", "soft", "soft", "poweredOn", "Start up this guest operating system",
       "Shut down this guest operating system", "Suspend this guest operating system",
       "Restart this guest operating system"},
      {"hard", "soft", "hard", "soft", "suspended", "Resume this virtual machine",
       "Shut down this guest operating system", "Suspend this virtual machine",
       "Restart this guest operating system"},
      {"soft", "hard", "soft", "hard", "suspended", "Resume this guest operating system",
       "Power off this virtual machine", "Suspend this guest operating system", "Reset this virtual machine"},
      /* The schema's default is neither soft nor hard: it reads as hard. */
      {"default", "default", "default", "default", "poweredOff", "Power on this virtual machine",
       "Power off this virtual machine", "Suspend this virtual machine", "Reset this virtual machine"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.on) + " / " + c.exec);
      // The execution state is written last, so the tooltips are read after the wait for it.
      Rows({{"ryx/cfgState/val/powerType/powerOn", c.powerOn},
            {"ryx/cfgState/val/powerType/powerOff", c.powerOff},
            {"ryx/cfgState/val/powerType/suspend", c.suspend},
            {"ryx/cfgState/val/powerType/reset", c.reset},
            {"ryx/execState/val", c.exec}});
      EXPECT_EQ(cui::GetVMPowerOnTooltip(vm.vm), c.on);
      EXPECT_EQ(cui::GetVMPowerOffTooltip(vm.vm), c.off);
      EXPECT_EQ(cui::GetVMSuspendTooltip(vm.vm), c.susp);
      EXPECT_EQ(cui::GetVMResetTooltip(vm.vm), c.rst);
   }

   /* A suspend under way already counts as suspended. */
   Rows({{"ryx/cfgState/val/powerType/powerOn", "hard"}, {"ryx/execState/val", "poweredOn"}});
   // The request's value is written before execState/new points to it, so a reader who follows the
   // pointer finds the wanted state.
   server->Set(V("ryx/execState/req/#9/val"), "suspended");
   Rows({{"ryx/execState/new", V("ryx/execState/req/#9/")}});
   EXPECT_EQ(vm->GetSuspendState(), cui::VM::BUTTON_PENDING);
   EXPECT_EQ(cui::GetVMPowerOnTooltip(vm.vm), "Resume this virtual machine");
   // Takes the pending request away again, so that the VM is left without an operation under way.
   server->Unset(V("ryx/execState/new"));
   EXPECT_TRUE(server->PumpIdle());

   // Without a VM the texts are the hard ones, and the first button says "Power on" because there
   // is nothing suspended to resume.
   EXPECT_EQ(cui::GetVMPowerOnTooltip(nullptr), "Power on this virtual machine");
   EXPECT_EQ(cui::GetVMPowerOffTooltip(nullptr), "Power off this virtual machine");
   EXPECT_EQ(cui::GetVMSuspendTooltip(nullptr), "Suspend this virtual machine");
   EXPECT_EQ(cui::GetVMResetTooltip(nullptr), "Reset this virtual machine");

   cui::Team team(host.get(), "/vms/team/team.rytm", &dlgs, false);
   // The cast gives both elements of the list the same type; a bare nullptr beside a Team pointer
   // would not let the compiler deduce one. A team and no team get the same four texts.
   for (cui::Team *t : {&team, static_cast<cui::Team *>(nullptr)}) {
      EXPECT_EQ(cui::GetTeamPowerOnTooltip(t), "Power on this team");
      EXPECT_EQ(cui::GetTeamPowerOffTooltip(t), "Power off this team");
      EXPECT_EQ(cui::GetTeamSuspendTooltip(t), "Suspend this team");
      EXPECT_EQ(cui::GetTeamResetTooltip(t), "Reset this team");
   }
}

}  // namespace
