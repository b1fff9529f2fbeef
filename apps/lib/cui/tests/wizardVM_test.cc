/*
 * The new-VM wizard model on a scripted server's host: the page sequences
 * of each configuration, the first devices by host OS and product, the
 * network adapter following the network type and guest, the SCSI adapter
 * warnings, the existing-VM question on the name page, and Finish
 * (createVMCfg, register in console mode, createDisk) with each failure
 * taking the hard disk out again.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "newWizardTest.h"
#include "cui/hostSettings.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmDeviceMixins.h"
#include "cui/vmStorage.h"
#include "cui/wizard/vm.h"

namespace {

using cui::wizard::VM;
using newwizardtest::Completion;
using newwizardtest::NamedPage;

// The tests append relative keys to this by plain concatenation, so the trailing slash has to
// stay: with "info/os/type" it gives "/host2/#1/info/os/type".
const char kVMWizHost[] = "/host2/#1/";
// The table tests write "console" here before opening a wizard to run it in console mode; TearDown
// resets it so that the mode does not leak into the next test.
const char kVMWizMode[] = "/appdata/Qarsen/zeli/mode/";
const char kVMWizPref[] = "/user/prefState/val/zeli/defaultVMPath/";

// The model under test joined to a recording frame. It stands in for the user interface by making
// plain named pages, and lets a test read the page links as a list of indices.
class VMWizard : public newwizardtest::Frame, public cui::wizard::VM {
public:
   // Owns the pages made by CreatePage. The position in this vector equals the page index, which
   // CreatePage checks on each call.
   std::vector<std::unique_ptr<NamedPage>> made;

   // VMEditableCreate and Disk are virtual bases, so this most derived class has to construct them
   // itself, whatever the constructor of VM passes on to them. The disk part gets the VM being
   // created, so both work on the same object.
   explicit VMWizard(cui::Host *host)
      : cui::VMEditableCreate(host),
        cui::wizard::Disk(static_cast<cui::VMEditableCreate *>(this)),
        cui::wizard::VM(host)
   {
      // Called from the body of the most derived constructor, when made is constructed and virtual
      // calls reach the overrides of this class. During a base constructor CreatePage would not
      // resolve to the one below.
      Init();
   }

   /* The page indices from the welcome page on, following Next. */
   std::vector<int> Walk() const
   {
      // The limit of 32 pages ends the walk if the links ever form a circle; the overlong sequence
      // then fails the comparison instead of hanging the test.
      std::vector<int> seq;
      for (cui::wizard::Page *p = GetPage(PAGE_VM_WELCOME); p != nullptr && seq.size() < 32;
           p = p->GetNextPage()) {
         seq.push_back(IndexOf(p));
      }
      return seq;
   }
   // Finds the page by address. A page that is not among the wizard's own gives -1, which then
   // stands out in the sequence that Walk returns.
   int IndexOf(cui::wizard::Page *p) const
   {
      for (int i = 0; i < GetPageCount(); i++) {
         if (GetPage(i) == p) {
            return i;
         }
      }
      return -1;
   }

protected:
   cui::wizard::Page *CreatePage(int index, const std::string &title, const std::string &) override
   {
      // Compared before the page is added: page 0 must come while the vector is empty, page 1
      // while it holds one, and so on.
      EXPECT_EQ(static_cast<size_t>(index), made.size()) << "pages are made in index order";
      made.emplace_back(new NamedPage(cui::Localize(title.c_str())));
      return made.back().get();
   }
};

// A guest row with just the fields the tests need. The family stays "windows" even for keys such
// as "darwin" or "otherlinux", so differences between those guests in the tests come from the key
// and the flags, not from the family. The colour depth of 24 is read back from the video device in
// the initial devices test.
cui::GuestOSInfo
VMWizGuest(const std::string &key, const std::string &name, bool is64 = false, bool audio = false)
{
   cui::GuestOSInfo row;
   row.key = key;
   row.name = name;
   row.familyKey = "windows";
   row.is64Bit = is64;
   row.defaultAudio = audio;
   row.defaultColorDepth = 24;
   // The cast comes before the shift because the result, 4294967296, does not fit a 32-bit int.
   row.defaultDiskSize = int64_t(4) << 30;
   return row;
}

// One scripted host, one temporary folder for the VMs and at most one open wizard. The wizard is a
// raw pointer: table tests delete it after each row and set it to null, and TearDown deletes
// whatever a single-case test or an early ASSERT return left behind.
struct VMWizardTest : hosttest::HostWorld {
   peers::TempDir vmDir;
   std::string builtInVMPath;
   std::unique_ptr<cui::Host> host;
   VMWizard *w = nullptr;

   peers::ScriptedServerOptions Options() override
   {
      // Extends the options of the base fixture instead of starting from new ones, so its settings
      // are kept.
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.vmCreators = true;
      o.utilOwners = true;
      o.fileOwners = true;
      return o;
   }

   void SetUp() override
   {
      HostWorld::SetUp();
      host = NewHost(kVMWizHost);
      // Read before the default folder is changed below, since TearDown writes this value back.
      builtInVMPath = Read(std::string(kVMWizPref) + "default/");
      // With the default folder set to the temporary one, proposed names and configuration paths
      // fall below vmDir, where the tests can create folders to collide with.
      host->GetSettings()->SetDefaultVMPath(vmDir.path);
      /* The console mode's default folder is the host's own setting. */
      ServerSet(std::string(kVMWizHost) + "settingsState/val/defaultVMPath", vmDir.path);
   }

   // The order matters: outstanding commands are answered while the wizard still exists, the
   // wizard goes before the host it was built on, and the host's settings are restored before the
   // host itself is released.
   void TearDown() override
   {
      Settle();
      // Does nothing after the table tests, which leave the pointer null.
      delete w;
      w = nullptr;
      host->GetSettings()->SetDefaultVMPath("default");
      /* The choice of "default" keeps no folder: the built-in one is put back as the host services wrote it. */
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingReqs() == 0; }));
      // Written only after the pending requests are drained, so that none started by
      // SetDefaultVMPath can still change the value afterwards.
      TheConsole().Set(std::string(kVMWizPref) + "default/", builtInVMPath);
      TheConsole().Set(kVMWizMode, "");
      host.reset();
      HostWorld::TearDown();
   }

   /* Every command answered: the name search, raw support, memory limits. */
   void Settle() { EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; })); }

   // Replaces the pointer without deleting an earlier wizard, so the caller must have deleted that
   // one first. On return the commands started by the construction are answered, and the tests can
   // change the model from a quiet state.
   VMWizard *Open()
   {
      w = new VMWizard(host.get());
      Settle();
      return w;
   }

   /* The name page's check with the desktop host's writable-path answer, until it ends or asks. */
   void ValidateName(Completion &c)
   {
      // Commands still under way from an earlier change are answered first, so that the reply
      // scripted next is there for the check itself.
      Settle();
      server->ScriptCommands(std::string(kVMWizHost) + "util/file/cmd/",
                             peers::Script().Done({{"writable/", "1"}}));
      w->ValidateNameLocation(c.Slot());
      // Waiting for the completion alone would run into the time limit when the check asks a
      // question, because the completion comes only after the answer. The caller must therefore
      // look at which of the two happened. A dialog left open from before would end this wait at
      // once.
      EXPECT_TRUE(PumpUntil([&] { return c.calls > 0 || w->dialogs.OpenCount() > 0; }));
   }

   /* The operations of that name the server saw since operation number from. */
   std::vector<peers::SeenOp> Ops(const std::string &name, size_t from = 0)
   {
      // The start number is a position in the server's list of seen operations. Table tests take
      // it before opening the wizard, so that each row counts only its own operations and not
      // those of earlier rows.
      std::vector<peers::SeenOp> out;
      for (size_t i = from; i < server->Seen().size(); i++) {
         const peers::SeenOp &op = server->Seen()[i];
         if (op.op == name) {
            out.push_back(op);
         }
      }
      return out;
   }
};

TEST_F(VMWizardTest, PageSequencesByConfiguration)
{
   // The expected indices are fixed here, not taken from the model: the disk pages start at 0 and
   // the VM pages run from 6 for the welcome page to 15 for the adapter page. A renumbering in the
   // model shows up as a failure.
   enum { WELCOME = 6, CONFIG, FORMAT, GUEST, NAME, CPU, ACCESS, MEMORY, NETWORK, ADAPTER };
   enum { D_SOURCE = 0, D_BUS = 1, D_CAPACITY = 2, D_FILE = 5 };
   // The set function runs on a wizard that is already open, so a row checks that the links are
   // rebuilt on each change and not just laid out once.
   struct Case {
      const char *what;
      bool console;
      std::function<void(VM *)> set;
      std::vector<int> pages;
      int cfgVersion;
   };
   // Of the disk pages the typical path keeps only the capacity; source, bus and file are shown in
   // the custom paths.
   const std::vector<int> typical{WELCOME, CONFIG, GUEST, NAME, NETWORK, D_CAPACITY};
   const Case cases[] = {
      {"typical", false, [](VM *) {}, typical, 8},
      {"typical in console mode", true, [](VM *) {}, typical, 8},
      {"custom", false, [](VM *v) { v->SetConfigMode(VM::CONFIG_CUSTOM); },
       {WELCOME, CONFIG, FORMAT, GUEST, NAME, CPU, MEMORY, NETWORK, ADAPTER, D_SOURCE, D_BUS, D_CAPACITY, D_FILE},
       8},
      {"custom in console mode", true, [](VM *v) { v->SetConfigMode(VM::CONFIG_CUSTOM); },
       {WELCOME, CONFIG, FORMAT, GUEST, NAME, CPU, ACCESS, MEMORY, NETWORK, ADAPTER, D_SOURCE, D_BUS, D_CAPACITY,
        D_FILE},
       8},
      {"custom legacy",
       false,
       [](VM *v) {
          // Legacy is chosen under the custom configuration. Against the plain custom row this
          // drops the CPU page and lowers the configuration version from 8 to 7.
          v->SetConfigMode(VM::CONFIG_CUSTOM);
          v->SetLegacy(true);
       },
       {WELCOME, CONFIG, FORMAT, GUEST, NAME, MEMORY, NETWORK, ADAPTER, D_SOURCE, D_BUS, D_CAPACITY, D_FILE},
       7},
      {"legacy, then typical again",
       false,
       [](VM *v) {
          v->SetConfigMode(VM::CONFIG_CUSTOM);
          v->SetLegacy(true);
          // Going back to typical takes the legacy choice with it: the version is 8 again,
          // although SetLegacy(false) was not called.
          v->SetConfigMode(VM::CONFIG_TYPICAL);
       },
       typical, 8},
      {"custom 64-bit guest",
       false,
       [](VM *v) {
          v->SetConfigMode(VM::CONFIG_CUSTOM);
          // A 64-bit guest removes the adapter page from the custom sequence and leaves the rest
          // as it was.
          v->SetGuestOSInfo(VMWizGuest("winnetstandard-64", "Windows 64", true));
       },
       {WELCOME, CONFIG, FORMAT, GUEST, NAME, CPU, MEMORY, NETWORK, D_SOURCE, D_BUS, D_CAPACITY, D_FILE},
       8},
      {"format choice off, as the teams UI opens it",
       false,
       [](VM *v) {
          v->SetConfigMode(VM::CONFIG_CUSTOM);
          v->SetLegacy(true);
          // Withdrawing the choice also undoes the legacy setting made just before: the format
          // page is gone, the CPU page is back and the version is 8.
          v->SetFormatChoiceOffered(false);
       },
       {WELCOME, CONFIG, GUEST, NAME, CPU, MEMORY, NETWORK, ADAPTER, D_SOURCE, D_BUS, D_CAPACITY, D_FILE},
       8},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // Set ahead of Open, so the wizard is in this mode from its construction on.
      TheConsole().Set(kVMWizMode, c.console ? "console" : "");
      Open();
      c.set(w);
      EXPECT_EQ(w->Walk(), c.pages);
      EXPECT_EQ(w->GetCfgVersion(), c.cfgVersion);
      // The two versions move together: configuration 7 goes with hardware 3, and configuration 8
      // with hardware 4.
      EXPECT_EQ(w->GetHWVersion(), c.cfgVersion == 7 ? 3 : 4);
      EXPECT_EQ(w->IsLegacy(), c.cfgVersion == 7);
      // The setters may have started commands; they are answered before the wizard is deleted.
      Settle();
      delete w;
      w = nullptr;
   }
}

TEST_F(VMWizardTest, OlderServerProductNeverOffersTheFormat)
{
   // The product type is in place before the wizard is opened, since the offer is checked without
   // any further change to the model.
   ServerSet(std::string(kVMWizHost) + "setup/product/type", "ktv-server");
   Open();
   EXPECT_FALSE(w->IsFormatChoiceOffered());
   w->SetConfigMode(VM::CONFIG_CUSTOM);
   std::vector<int> seq = w->Walk();
   ASSERT_GE(seq.size(), 3u);
   // Position 2 is where the custom sequence has its format page when the choice is offered, after
   // welcome and configuration. Here the guest page follows directly.
   EXPECT_EQ(seq[2], VM::PAGE_VM_GUEST_OS);
   EXPECT_FALSE(w->IsLegacy());
}

TEST_F(VMWizardTest, InitialDevicesByHostOSAndProduct)
{
   // The host properties come first, then the devices expected from them. The CD-ROM path is
   // compared only where auto detection is off, so the empty one in the Windows row is not looked
   // at.
   struct Case {
      const char *what;
      const char *os;
      const char *product;
      bool hostFloppy;
      bool hostCDROM;
      const char *floppyDevice;
      bool floppyConnected;
      bool cdAuto;
      const char *cdDevice;
      bool sound;
   };
   // Without a host floppy drive the VM still gets its floppy device with the usual path, but not
   // connected at start. The older server row differs from the first one in the product alone, and
   // loses only the sound.
   const Case cases[] = {
      {"linux desktop", "linux", "dravel", true, true, "/dev/fd0", true, false, "/dev/hdc", true},
      {"linux without drives", "linux", "dravel", false, false, "/dev/fd0", false, false, "/dev/cdrom", true},
      {"windows desktop", "win32", "dravel", true, true, "A:", true, true, "", true},
      {"linux older server", "linux", "ktv-server", true, true, "/dev/fd0", true, false, "/dev/hdc", false},
   };
   const std::string h = kVMWizHost;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ServerSet(h + "info/os/type", c.os);
      ServerSet(h + "setup/product/type", c.product);
      // A drive is taken away by giving its device entry another class, not by removing the entry:
      // device 4 becomes a serial port and device 2 a disk.
      ServerSet(h + "dev/#4/class", c.hostFloppy ? "floppy" : "serial");
      ServerSet(h + "dev/#2/class/ideDev/subclass", c.hostCDROM ? "cdrom" : "disk");
      // Noted before Open, because the query for raw access may already go out while the wizard is
      // being built.
      size_t seenBefore = server->Seen().size();
      Open();
      /* A guest with sound: only the desktop product gives the VM a sound device. */
      w->SetGuestOSInfo(VMWizGuest("winxp", "Windows XP", false, true));

      // An ASSERT, as the next line reads the first element.
      ASSERT_EQ(w->floppy.GetDevices().size(), 1u);
      auto *fd = dynamic_cast<cui::vmdevice::Floppy *>(w->floppy.GetDevices()[0]);
      ASSERT_NE(fd, nullptr);
      EXPECT_EQ(fd->GetHostDevice(), c.floppyDevice);
      EXPECT_EQ(fd->IsStartConnected(), c.floppyConnected);
      EXPECT_EQ(w->usbCtlr.GetDevices().size(), 1u);
      EXPECT_EQ(w->cpu.GetDevices().size(), 1u);
      EXPECT_EQ(w->ideCtlr.GetDevices().size(), 2u);
      EXPECT_EQ(w->memory.GetDevices().size(), 1u);
      EXPECT_EQ(w->scsiCtlr.GetDevices().size(), 1u);
      EXPECT_EQ(w->video.GetDevices().size(), 1u);
      // The depth comes from the guest row chosen above, not from a default of the device.
      EXPECT_EQ(w->GetVideo()->GetDepth(), 24);
      /* The CD-ROM drive sits on the second IDE controller. */
      EXPECT_EQ(w->ideCtlr.GetDevices()[0]->GetEditable(), w->EditablePart());
      ASSERT_EQ(w->GetCDROMController()->GetDevices().size(), 1u);
      auto *cd = dynamic_cast<cui::vmdevice::CDROM *>(w->GetCDROMController()->GetDevices()[0]);
      ASSERT_NE(cd, nullptr);
      EXPECT_EQ(cd->GetAutoDetect(), c.cdAuto);
      if (!c.cdAuto) {
         EXPECT_EQ(cd->GetHostDevice(), c.cdDevice);
         /* The scripted host supports raw access for every drive it is asked about. */
         EXPECT_EQ(cd->GetAccess(), cui::vmdevice::CDROM::RAW);
      }
      // The guest asks for sound in every row, so a missing device can only come from the product.
      EXPECT_EQ(w->audio.GetDevices().size(), c.sound ? 1u : 0u);
      if (c.sound) {
         auto *snd = dynamic_cast<cui::vmdevice::Audio *>(w->audio.GetDevices()[0]);
         ASSERT_NE(snd, nullptr);
         EXPECT_EQ(snd->GetHostDevice(), std::string(c.os) == "linux" ? "/dev/dsp" : "");
         /* A guest without sound takes the device away again. */
         w->SetGuestOSInfo(VMWizGuest("winxp", "Windows XP"));
         EXPECT_EQ(w->audio.GetDevices().size(), 0u);
         EXPECT_EQ(w->GetSound(), nullptr);
      }
      std::vector<peers::SeenOp> raw = Ops("getRawSupport", seenBefore);
      // Raw access is asked about once for a CD-ROM device with a fixed path, even when the host
      // lists no drive, and not at all under auto detection.
      EXPECT_EQ(raw.size(), c.cdAuto ? 0u : 1u);
      Settle();
      delete w;
      w = nullptr;
   }
   // The rows changed the scripted host itself; the values of the first row are put back.
   ServerSet(h + "info/os/type", "linux");
   ServerSet(h + "setup/product/type", "dravel");
   ServerSet(h + "dev/#4/class", "floppy");
   ServerSet(h + "dev/#2/class/ideDev/subclass", "cdrom");
}

TEST_F(VMWizardTest, NetworkAdapterFollowsTypeAndGuest)
{
   Open();
   // A new wizard starts with one bridged adapter, before any network type has been chosen.
   ASSERT_EQ(w->nic.GetDevices().size(), 1u);
   EXPECT_EQ(w->GetNetworkType(), VM::NETWORK_BRIDGED);
   EXPECT_EQ(w->GetNIC()->GetEmulation(), cui::vmdevice::NIC::VLANCE);

   // Having no network is expressed by having no adapter at all, not by a disconnected one.
   w->SetNetworkType(VM::NETWORK_NONE);
   EXPECT_EQ(w->GetNetworkType(), VM::NETWORK_NONE);
   EXPECT_EQ(w->nic.GetDevices().size(), 0u);

   /* A 64-bit guest, then darwin: both take e1000, also on a newly added adapter. */
   w->SetGuestOSInfo(VMWizGuest("winnetstandard-64", "Windows 64", true));
   // No adapter existed when the 64-bit guest was chosen, so the new one has to take its emulation
   // from the guest kept in the model.
   w->SetNetworkType(VM::NETWORK_BRIDGED);
   ASSERT_EQ(w->nic.GetDevices().size(), 1u);
   EXPECT_EQ(w->GetNIC()->GetConnectionType(), cui::vmdevice::NIC::BRIDGED);
   EXPECT_EQ(w->GetNIC()->GetEmulation(), cui::vmdevice::NIC::E1000);
   // The emulation is chosen anew for each guest, in both directions: an ordinary 32-bit guest
   // brings vlance back.
   w->SetGuestOSInfo(VMWizGuest("otherlinux", "Other Linux"));
   EXPECT_EQ(w->GetNIC()->GetEmulation(), cui::vmdevice::NIC::VLANCE);
   w->SetGuestOSInfo(VMWizGuest("darwin", "Darwin"));
   EXPECT_EQ(w->GetNIC()->GetEmulation(), cui::vmdevice::NIC::E1000);

   for (int type : {VM::NETWORK_NAT, VM::NETWORK_HOSTONLY, VM::NETWORK_BRIDGED}) {
      w->SetNetworkType(type);
      EXPECT_EQ(w->GetNetworkType(), type);
   }
   // Changing between the types alters the adapter in place or replaces it; adapters do not pile
   // up.
   EXPECT_EQ(w->nic.GetDevices().size(), 1u);
}

TEST_F(VMWizardTest, AdapterWarnings)
{
   // Localized as a whole, since the literal carries its message id in front and the warning is
   // compared in its displayed form.
   const std::string legacyText = cui::Localize(
      "@&!*@*@(msg.cui.wizard.vm.legacyLsiLogic)You have selected an LSI Logic adapter for a legacy virtual "
      "machine. The LSI Logic adapter is compatible with Dravel 4.5.x and later versions.\n\nTo create a virtual "
      "machine compatible with versions prior to Dravel 4.5.x, select the BusLogic adapter instead.");
   struct Case {
      const char *what;
      bool legacy;
      const char *guestKey;
      int adapter;
      const char *expected;   /* "" none, "L" the legacy text, "B" the BusLogic text */
   };
   // The BusLogic warning depends on the guest key, the LSI Logic one on the legacy setting. The
   // second and fourth rows change just that condition and expect silence.
   const Case cases[] = {
      {"BusLogic, a guest without its driver", false, "winnetstandard", VM::SCSI_ADAPTER_BUSLOGIC, "B"},
      {"BusLogic, another guest", false, "winxp", VM::SCSI_ADAPTER_BUSLOGIC, ""},
      {"LSI Logic on a legacy VM", true, "winxp", VM::SCSI_ADAPTER_LSILOGIC, "L"},
      {"LSI Logic on a new VM", false, "winnetstandard", VM::SCSI_ADAPTER_LSILOGIC, ""},
   };
   Open();
   // Legacy needs the custom configuration here, because returning to typical clears it.
   w->SetConfigMode(VM::CONFIG_CUSTOM);
   int emitted = 0;
   w->adapterWarningChangedSignal.connect([&] { emitted++; });
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      w->SetLegacy(c.legacy);
      /* A guest name as it could reach markup: the text carries it unchanged, 50% included. */
      w->SetGuestOSInfo(VMWizGuest(c.guestKey, "Server <2003> & 50%"));
      // Reset after the legacy and guest setters, which may signal as well, so the count covers
      // the adapter choice alone.
      emitted = 0;
      w->SetScsiAdapter(c.adapter);
      EXPECT_EQ(emitted, 1);
      EXPECT_EQ(w->GetSCSIController()->GetVirtualDev(),
                c.adapter == VM::SCSI_ADAPTER_BUSLOGIC ? cui::vmdevice::SCSICtlr::BUSLOGIC
                                                       : cui::vmdevice::SCSICtlr::LSILOGIC);
      std::string warning = w->GetAdapterWarning();
      if (std::string(c.expected) == "L") {
         EXPECT_EQ(warning, legacyText);
      } else if (std::string(c.expected) == "B") {
         // A position of 0 means that the warning begins with this sentence.
         EXPECT_EQ(warning.find("Your guest operating system is \"Server <2003> & 50%\"."), 0u) << warning;
         EXPECT_NE(warning.find("from our Web site at http"), std::string::npos) << warning;
         EXPECT_EQ(warning.find("@&!*@*@"), std::string::npos);
      } else {
         EXPECT_EQ(warning, "");
      }
   }
   /* The same adapter again is announced again. */
   w->SetScsiAdapter(VM::SCSI_ADAPTER_LSILOGIC);
   w->SetScsiAdapter(VM::SCSI_ADAPTER_LSILOGIC);
   // The last row left the count at 1 and the two calls above add one each, the second without any
   // change of the adapter.
   EXPECT_EQ(emitted, 3);
}

TEST_F(VMWizardTest, NameWithPercentIsProposedUnchanged)
{
   Open();
   /* Taken once: the numbered form is proposed, with the '%' kept single. */
   ASSERT_EQ(mkdir((vmDir.path + "/Linux 50%").c_str(), 0700), 0);
   // Choosing the guest proposes its name. The search for a free one asks the host, so the
   // numbered name arrives only after some pumping.
   w->SetGuestOSInfo(VMWizGuest("otherlinux", "Linux 50%"));
   EXPECT_TRUE(PumpUntil([&] { return w->GetName() == "Linux 50% 2"; })) << w->GetName();
   // The page's name and that of the VM being created are read separately; both must hold the
   // numbered form.
   EXPECT_EQ(w->VMEditableCreate::GetName(), "Linux 50% 2");
   EXPECT_EQ(w->GetCfgPath(), vmDir.path + "/Linux 50% 2/Linux 50% 2.ryx");
}

TEST_F(VMWizardTest, ExistingVMQuestionOncePerNameAndLocation)
{
   Open();
   peers::RecordingDlgMgr &dlgs = w->dialogs;
   w->SetName("web");
   ASSERT_EQ(mkdir((vmDir.path + "/web").c_str(), 0700), 0);
   // The file is not the web.ryx the wizard would write, so the question is about the folder's
   // content and not about a clash of file names. The temporary stream is closed at the end of the
   // statement, before the check runs.
   std::ofstream(vmDir.path + "/web/old.ryx") << "x";

   /* Cancel: the page stays, without a text. */
   Completion cancelled;
   ValidateName(cancelled);
   ASSERT_EQ(dlgs.Count(), 1u);
   peers::RecordedDlg *q = dlgs.Get(0);
   EXPECT_EQ(q->kind, peers::RecordedDlg::QUESTION);
   EXPECT_NE(q->text.find("appears to contain an existing virtual machine"), std::string::npos);
   EXPECT_EQ(q->choices, (cui::ChoiceList{"Continue", "Cancel"}));
   // Index 1 is "Cancel": it is both the default and what closing the dialog counts as.
   EXPECT_EQ(q->dflt, 1);
   EXPECT_EQ(q->cancel, 1);
   EXPECT_EQ(q->name, "");
   dlgs.Close(q);
   EXPECT_EQ(cancelled.calls, 1);
   EXPECT_FALSE(cancelled.ok);
   // A refusal without a text tells the wizard frame to stay on the page without showing an error,
   // as the user has just answered a dialog.
   EXPECT_EQ(cancelled.text, "");
   // The configuration path is set only by a check that passes.
   EXPECT_EQ(w->GetConfigPath(), "");

   /* Continue: on, with the configuration path; not asked again for the same place. */
   Completion cont;
   ValidateName(cont);
   ASSERT_EQ(dlgs.Count(), 2u);
   // Choice 0 is "Continue". The completion runs within the answer, so it can be checked without
   // pumping.
   dlgs.AnswerChoice(dlgs.Get(1), 0);
   EXPECT_EQ(cont.calls, 1);
   EXPECT_TRUE(cont.ok) << cont.text;
   EXPECT_EQ(w->GetConfigPath(), vmDir.path + "/web/web.ryx");
   Completion again;
   ValidateName(again);
   EXPECT_TRUE(PumpUntil([&] { return again.calls > 0; }));
   EXPECT_TRUE(again.ok);
   EXPECT_EQ(dlgs.Count(), 2u);

   /* Another name and back: asked again. */
   w->SetName("web2");
   // The name ends up as it was, but the change in between drops the remembered answer.
   w->SetName("web");
   Completion third;
   ValidateName(third);
   ASSERT_EQ(dlgs.Count(), 3u);
   // Must be closed before the next check, because ValidateName stops waiting as soon as any
   // dialog is open.
   dlgs.Close(dlgs.Get(2));

   /* A location that does not exist yet passes. */
   w->SetName("fresh");
   Completion fresh;
   ValidateName(fresh);
   EXPECT_TRUE(PumpUntil([&] { return fresh.calls > 0; }));
   EXPECT_TRUE(fresh.ok) << fresh.text;
   EXPECT_EQ(dlgs.Count(), 3u);
   EXPECT_EQ(w->GetConfigPath(), vmDir.path + "/fresh/fresh.ryx");
}

TEST_F(VMWizardTest, FinishCreatesRegistersThenMakesTheDisk)
{
   // The expected text is a prefix of the error. For the rows that succeed it is empty and matches
   // anything. A refused disk passes the host's text on without words of the wizard's own in
   // front.
   struct Case {
      const char *what;
      bool console;
      const char *failing;   /* "" none, or the operation the host refuses */
      const char *text;
   };
   const Case cases[] = {
      {"desktop", false, "", ""},
      {"console", true, "", ""},
      {"create refused", false, "createVMCfg", "Unable to create a new virtual machine: "},
      {"register refused", true, "register", "Unable to register the virtual machine: "},
      {"disk refused", false, "createDisk", "no room"},
   };
   const std::string h = kVMWizHost;
   // Each row gets a fresh name, vm1, vm2 and so on, because the rows share the folder and an
   // existing VM there would bring up the question.
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      TheConsole().Set(kVMWizMode, c.console ? "console" : "");
      size_t seenBefore = server->Seen().size();
      Open();
      std::string name = "vm" + std::to_string(++n);
      w->SetName(name);
      Completion v;
      // The check must pass before Finish, as it sets the configuration path that the registration
      // is compared with below.
      ValidateName(v);
      EXPECT_TRUE(PumpUntil([&] { return v.calls > 0; }));
      ASSERT_TRUE(v.ok) << v.text;
      Settle();
      w->SetFileName(name + ".rydk");
      std::string failing = c.failing;
      // The refusals are scripted only now, after the check and its commands are over, so that
      // they meet the operations of Finish.
      if (failing == "createVMCfg") {
         server->ScriptCommands(h + "util/vm/cmd/", peers::Script().Error(-5, "file exists"));
      } else if (failing == "createDisk") {
         server->ScriptCommands(h + "util/disk/cmd/", peers::Script().Error(-1, "no room"));
      }
      if (c.console) {
         server->ScriptCommands(h + "vms/cmd/",
                                failing == "register" ? peers::Script().Error(-1, "not allowed")
                                                      : peers::Script().Done());
      }
      if (!c.console) {
         // No registration is expected outside console mode; the commands are watched so that one
         // sent anyway would appear in the order below.
         server->WatchCommands(h + "vms/cmd/");
      }
      Completion fin;
      w->Finish(fin.Slot());
      EXPECT_TRUE(PumpUntil([&] { return fin.calls > 0; }));
      EXPECT_EQ(fin.ok, failing.empty()) << fin.text;
      EXPECT_EQ(fin.text.find(c.text), 0u) << fin.text;
      // The hard disk stays in the model exactly when Finish succeeded; after a failure in any
      // step it is removed.
      EXPECT_EQ(w->GetHardDisk() != nullptr, failing.empty());

      std::vector<std::string> order;
      for (size_t i = seenBefore; i < server->Seen().size(); i++) {
         const std::string &op = server->Seen()[i].op;
         if (op == "createVMCfg" || op == "register" || op == "createDisk") {
            order.push_back(op);
         }
      }
      // The sequence stops at the refused step, which is itself still seen. A refused registration
      // gives createVMCfg and register, while a refused disk on the desktop gives createVMCfg and
      // createDisk.
      std::vector<std::string> expected{"createVMCfg"};
      if (failing != "createVMCfg") {
         if (c.console) {
            expected.push_back("register");
         }
         if (failing != "register") {
            expected.push_back("createDisk");
         }
      }
      EXPECT_EQ(order, expected);
      if (failing.empty()) {
         std::map<std::string, std::string> made = server->CreatedCfg(vmDir.path + "/" + name + "/" + name + ".ryx");
         // Indexing a map adds a missing key with an empty value, so a configuration without a
         // name fails the comparison.
         EXPECT_EQ(made["name/"], name);
      }
      if (c.console) {
         std::vector<peers::SeenOp> reg = Ops("register", seenBefore);
         ASSERT_EQ(reg.size(), 1u);
         EXPECT_EQ(reg[0].values["op/register/in/cfgPath/"], vmDir.path + "/" + name + "/" + name + ".ryx");
      }
      // Covers the rows where the configuration was already made when the failure came. The
      // repeated run must not trip over what the first one left.
      if (!failing.empty() && failing != "createVMCfg") {
         /* A second Finish adds the disk afresh; the configuration made before stays. */
         server->ScriptCommands(h + "util/vm/cmd/", peers::Script().Done());
         if (c.console) {
            // The earlier script refused the registration, so an accepting one has to be set for
            // the second run.
            server->ScriptCommands(h + "vms/cmd/", peers::Script().Done());
         }
         Completion second;
         w->Finish(second.Slot());
         EXPECT_TRUE(PumpUntil([&] { return second.calls > 0; }));
         EXPECT_TRUE(second.ok) << second.text;
         EXPECT_NE(w->GetHardDisk(), nullptr);
      }
      Settle();
      delete w;
      w = nullptr;
   }
}

}  // namespace
