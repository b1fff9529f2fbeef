/*
 * The disk wizard model on an editable configuration of a scripted
 * server's host: the page links of each source and mode, the capacity
 * limits, the file page's description, the proposed file name against
 * the files already there, the hard disk added to full controllers and
 * taken out again, the checks of the device, partition and file pages,
 * and the createDisk command Finish sends.
 */
#include <memory>
#include <string>
#include <vector>

#include "newWizardTest.h"
#include "vmEditTest.h"
#include "cui/vmStorage.h"
#include "cui/wizard/disk.h"

namespace {

using cui::wizard::Disk;
using newwizardtest::Completion;
using newwizardtest::NamedPage;

// Replies are queued under these two prefixes: path splits and folder listings go under the file
// one; partition queries, getDiskInfo and createDisk go under the disk one.
const char kDiskHostFiles[] = "/host2/#1/util/file/cmd/";
const char kDiskHostDisks[] = "/host2/#1/util/disk/cmd/";

// A successful path split. The suffix carries its dot, so "/vm/Web", "Web" and ".ryx" stand for
// /vm/Web/Web.ryx; a test can also pass parts that do not add up to the path asked for.
peers::Script
SplitAnswer(const std::string &dir, const std::string &base, const std::string &suffix)
{
   return peers::Script().Done({{"dirname", dir}, {"basename", base}, {"suffix", suffix}});
}

// A successful folder listing in which each name is a row of kind "file". An empty list is an
// answer with no files, which is not the same as a failed listing.
peers::Script
FilesListed(const std::vector<std::string> &names)
{
   std::vector<std::pair<std::string, std::string>> items;
   for (const std::string &n : names) {
      items.push_back({"file", n});
   }
   return peers::Script().Done(hosttest::ListingRows(items));
}

// The disk wizard with plain named pages in place of real ones, so that a test can compare page
// titles and drive a page's validator directly.
class DiskWizard : public newwizardtest::Frame, public cui::wizard::Disk {
public:
   // Owns the pages, in the order they were created; the wizard gets only raw pointers to them. As
   // a member it is destroyed before the Disk base, so the pages are already gone when that
   // destructor runs.
   std::vector<std::unique_ptr<NamedPage>> made;
   std::vector<cui::wizard::Page *> pages = std::vector<cui::wizard::Page *>(PAGE_COUNT);

   explicit DiskWizard(cui::VMEditable *e) : Disk(e)
   {
      // These calls sit in the constructor body because they can reach the CreatePage override,
      // which stores into made: by now the members exist and virtual calls resolve to this class.
      Init();
      CreatePages(pages);
      Start(pages, PAGE_CAPACITY);
   }

   // Finds a page by its PAGE_ constant. This works only because CreatePage checks that pages are
   // made in index order; at() throws for an index with no page.
   NamedPage *P(int index) { return made.at(index).get(); }
   /* The titles from the first page on. */
   std::vector<std::string> Walk()
   {
      std::vector<std::string> titles;
      for (cui::wizard::Page *p = GetFirstPage(); p != nullptr; p = p->GetNextPage()) {
         // The cast holds because CreatePage makes nothing but NamedPage objects.
         titles.push_back(static_cast<NamedPage *>(p)->name);
      }
      return titles;
   }

protected:
   void LoadDefaults() override {}
   cui::wizard::Page *CreatePage(int index, const std::string &title, const std::string &) override
   {
      // Keeps position and page index equal, which P() depends on.
      EXPECT_EQ(static_cast<size_t>(index), made.size());
      // The title is localized before it is stored, so the tests compare against the displayed
      // text and not the message key.
      made.emplace_back(new NamedPage(cui::Localize(title.c_str())));
      return made.back().get();
   }
};

// Gives each test a scripted server, a host on it, a loaded configuration and a wizard over that
// configuration. The wizard is a raw pointer so that a test can delete it early.
struct DiskWizardTest : hosttest::HostWorld {
   std::unique_ptr<cui::Host> host;
   std::unique_ptr<edittest::TestEditable> edit;
   DiskWizard *w = nullptr;

   void SetUp() override
   {
      HostWorld::SetUp();
      host = NewHost();
      edit.reset(new edittest::TestEditable(host.get()));
      // Loaded before the wizard is built, so the wizard starts on a filled configuration.
      edit->Load();
      w = new DiskWizard(edit.get());
   }

   void TearDown() override
   {
      // A version change asks the host for memory limits: answered before the server goes.
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
      // Torn down in reverse of SetUp: the wizard uses the configuration, which in turn was built
      // on the host. A test that deleted the wizard itself has set w to null, and deleting null
      // does nothing.
      delete w;
      edit.reset();
      host.reset();
      HostWorld::TearDown();
   }

   /* The configuration path set, its split and (when asked for) the folder's listing answered as scripted. */
   void SetConfigPath(const std::string &cfg, const peers::Script &split, const peers::Script *listing)
   {
      // The split is queued ahead of the listing because the wizard asks in that order. Both must
      // be in place before the path is set, since setting it starts the queries.
      server->ScriptCommands(kDiskHostFiles, split);
      if (listing != nullptr) {
         server->ScriptCommands(kDiskHostFiles, *listing);
      }
      edit->SetConfigPath(cfg);
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   }

   // Chooses a source when a configuration path is already set. The answers are fixed to
   // /vm/Web/Web.ryx with an empty folder, so the path must be that one for the split to match and
   // "Web.rydk" to be proposed.
   void SetSource(int source)
   {
      server->ScriptCommands(kDiskHostFiles, SplitAnswer("/vm/Web", "Web", ".ryx"));
      server->ScriptCommands(kDiskHostFiles, FilesListed({}));
      w->SetSource(source);
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   }

   /* The newest operation of that name the server saw, or an empty one. */
   peers::SeenOp LastOp(const std::string &name)
   {
      // Searched from the newest back, so in a loop of cases an operation sent by an earlier case
      // is not mistaken for the current one.
      for (auto it = server->Seen().rbegin(); it != server->Seen().rend(); ++it) {
         if (it->op == name) {
            return *it;
         }
      }
      return peers::SeenOp();
   }

   // Runs a page's validator and waits for its verdict, whether it comes at once or only after a
   // server reply. The completion must be called exactly once.
   Completion Validate(int page)
   {
      Completion c;
      w->P(page)->RunValidator(c.Slot());
      EXPECT_TRUE(PumpUntil([&] { return c.calls > 0; }));
      EXPECT_EQ(c.calls, 1);
      return c;
   }
};

TEST_F(DiskWizardTest, ThePagesFollowTheSourceInCustomModeOnly)
{
   const std::string source = "Select a Disk", bus = "Select a Disk Type", capacity = "Specify Disk Capacity",
                     device = "Select a Physical Disk", partitions = "Select Physical Disk Partitions",
                     file = "Specify Disk File";
   int firstChanged = 0;
   // Connected before the loop so that the one switch from typical to custom, at the third case,
   // is counted.
   w->firstPageChangedSignal.connect([&] { firstChanged++; });
   struct {
      bool custom;
      int source;
      bool usePartitions;
      std::vector<std::string> walk;
   } cases[] = {
      {false, Disk::SOURCE_NEW, false, {capacity}},
      {false, Disk::SOURCE_PHYSICAL, true, {capacity}},
      {true, Disk::SOURCE_NEW, false, {source, bus, capacity, file}},
      {true, Disk::SOURCE_EXISTING, false, {source, file}},
      {true, Disk::SOURCE_PHYSICAL, false, {source, device, file}},
      {true, Disk::SOURCE_PHYSICAL, true, {source, device, partitions, file}},
   };
   // The order of the cases matters: both typical ones come first and the custom ones follow
   // without going back, which gives a single change of first page.
   for (const auto &c : cases) {
      w->SetCustom(c.custom);
      w->SetSource(c.source);
      w->SetUsePartitions(c.usePartitions);
      EXPECT_EQ(w->Walk(), c.walk) << c.custom << " " << c.source << " " << c.usePartitions;
   }
   // Typical to custom once; setting custom again changes nothing.
   EXPECT_EQ(firstChanged, 1);
   w->SetCustom(false);
   EXPECT_EQ(firstChanged, 2);
   // The source is still a physical disk with partitions, yet typical mode shows the capacity page
   // alone.
   EXPECT_EQ(w->Walk(), std::vector<std::string>{capacity});
}

TEST_F(DiskWizardTest, CapacityKeepsWithinTheLimitsOfVersionAndBus)
{
   int limits = 0;
   w->capacityLimitsChangedSignal.connect([&] { limits++; });
   struct {
      int cfgVersion;
      int bus;
      double asked, stored;
   } cases[] = {
      {8, Disk::BUS_IDE, 0.05, 0.1},  {8, Disk::BUS_IDE, 1000, 950},  {8, Disk::BUS_SCSI, 949.5, 949.5},
      {7, Disk::BUS_IDE, 1000, 128},  {7, Disk::BUS_SCSI, 1000, 256}, {7, Disk::BUS_IDE, 200, 128},
      {7, Disk::BUS_SCSI, 200, 200},
   };
   // Version and bus are set before the capacity because the clamp uses the limits in force at
   // that moment. Asking for 200 under version 7 stores 128 on IDE, whose maximum that is, but 200
   // on SCSI, which allows 256; the minimum of 0.1 turns 0.05 into 0.1.
   for (const auto &c : cases) {
      edit->SetCfgVersion(c.cfgVersion);
      w->SetBus(c.bus);
      w->SetCapacity(c.asked);
      EXPECT_DOUBLE_EQ(w->GetCapacity(), c.stored) << c.cfgVersion << " " << c.bus << " " << c.asked;
   }
   // Only a lower bound: the exact number of limit signals over the loop is left open.
   EXPECT_GE(limits, 1);

   // Compared before clamping: asking beyond the stored maximum still tells the views.
   edit->SetCfgVersion(8);
   w->SetCapacity(950);
   int changed = 0;
   w->capacityChangedSignal.connect([&] { changed++; });
   w->SetCapacity(1000);
   // The request for 1000 differed from the stored 950 and signalled, but was stored as 950 again.
   // This request equals the stored value and stays silent, so the count is 1.
   w->SetCapacity(950);
   EXPECT_EQ(changed, 1);
   // A bus change leaves the stored capacity alone.
   edit->SetCfgVersion(7);
   w->SetBus(Disk::BUS_SCSI);
   w->SetCapacity(200);
   w->SetBus(Disk::BUS_IDE);
   // The capacity can therefore lie above the current maximum, here 200 against 128, until
   // SetCapacity is called again.
   EXPECT_DOUBLE_EQ(w->GetCapacity(), 200);
   EXPECT_EQ(w->GetMaxCapacity(), 128);
}

TEST_F(DiskWizardTest, TheFilePageDescribesWhatWillBeMade)
{
   const std::string split =
      "One disk file will be created for each 2GB of virtual disk capacity. File names for each file beyond "
      "the first will be automatically generated using the file name provided here as a basis.";
   struct {
      int source;
      bool split;
      double capacity;
      std::string text;
   } cases[] = {
      {Disk::SOURCE_NEW, true, 2.0, "One 2GB disk file will be created using the file name provided here."},
      {Disk::SOURCE_NEW, true, 2.1, split},
      {Disk::SOURCE_NEW, false, 12.5, "One 12.5GB disk file will be created using the file name provided here."},
      {Disk::SOURCE_EXISTING, true, 8, ""},
      {Disk::SOURCE_PHYSICAL, true, 8,
       "This disk file will store partition access configuration for the selected physical disk as specified "
       "for this virtual machine."},
   };
   int described = 0;
   w->fileDescriptionChangedSignal.connect([&] { described++; });
   // The 2GB limit is inclusive: a split disk of 2.0 is still one file, and 2.1 is the first to
   // get the text about several files. Without split, 12.5 stays one file.
   for (const auto &c : cases) {
      int before = described;
      w->SetSource(c.source);
      w->SetSplit(c.split);
      w->SetCapacity(c.capacity);
      EXPECT_EQ(w->GetFileDescription(), c.text) << c.source << " " << c.capacity;
      // Each case changes at least one input of the text, so the views must be told at least once;
      // how many of the three setters signal is not fixed.
      EXPECT_GT(described, before);
   }
}

TEST_F(DiskWizardTest, TheProposedFileNameIsFreeBesideTheConfiguration)
{
   // No configuration path: no name, and the file page cannot be left.
   EXPECT_EQ(w->GetFileName(), "");
   EXPECT_FALSE(w->P(Disk::PAGE_FILE)->CanGoForward());
   struct {
      std::string cfg;
      peers::Script split;
      bool listed;
      peers::Script listing;
      std::string proposed;
   } cases[] = {
      {"/vm/Web/Web.ryx", SplitAnswer("/vm/Web", "Web", ".ryx"), true, FilesListed({"Web.ryx"}), "Web.rydk"},
      {"/vm/Web/Web.ryx", SplitAnswer("/vm/Web", "Web", ".ryx"), true, FilesListed({"Web.rydk"}), "Web-0.rydk"},
      {"/vm/Web/Web.ryx", SplitAnswer("/vm/Web", "Web", ".ryx"), true, FilesListed({"Web.rydk", "Web-0.rydk"}),
       "Web-1.rydk"},
      // A '%' of the name is text in the numbering pattern.
      {"/vm/50%/50%.ryx", SplitAnswer("/vm/50%", "50%", ".ryx"), true, FilesListed({"50%.rydk"}), "50%-0.rydk"},
      {"/vm/Web/Web.ryx", SplitAnswer("/vm/Web", "Web", ".ryx"), true,
       peers::Script().Error(TARN_E_PERMISSION, "no"), "Web.rydk"},
      // A split that does not give the path back proposes nothing.
      {"/vm/Web/Web.ryx", SplitAnswer("/vm/Other", "Web", ".ryx"), false, peers::Script(), ""},
      {"/vm/Web/Web.ryx", peers::Script().Error(TARN_E_PERMISSION, "no split"), false, peers::Script(), ""},
   };
   for (const auto &c : cases) {
      // Several cases use the same path, so it is cleared first to make each setting a real
      // change. The count of seen operations is taken after that and marks where this case's own
      // begin.
      edit->SetConfigPath("");
      size_t seen = server->Seen().size();
      SetConfigPath(c.cfg, c.split, c.listed ? &c.listing : nullptr);
      // A taken name gets the lowest free number from 0: with Web.rydk and Web-0.rydk present the
      // result is Web-1.rydk. A failed listing counts as no files, and the plain name is proposed.
      EXPECT_EQ(w->GetFileName(), c.proposed) << c.cfg;
      EXPECT_EQ(w->P(Disk::PAGE_FILE)->CanGoForward(), !c.proposed.empty());
      // An assertion that stops the test, because the next line indexes the list at this position.
      ASSERT_GT(server->Seen().size(), seen);
      EXPECT_EQ(server->Seen()[seen].values.at("op/parse/in/filename/"), c.cfg);
      // A split that fails or does not match ends the work after one operation; a good one is
      // followed by exactly one listing, of the configuration's own folder.
      ASSERT_EQ(server->Seen().size(), seen + (c.listed ? 2 : 1));
      if (c.listed) {
         EXPECT_EQ(server->Seen()[seen + 1].values.at("op/ls/in/dir/"), c.cfg.substr(0, c.cfg.rfind('/')));
      }
   }
}

TEST_F(DiskWizardTest, AddHardDiskFindsRoomOrAddsAControllerAndRemoveHardDiskUndoesIt)
{
   using cui::vmdevice::Controller;
   auto *first = dynamic_cast<Controller *>(edit->ideCtlr.AddNew());
   ASSERT_NE(first, nullptr);
   // Remembered so that its place can be freed later. Together with the disk at ide0:1 it fills
   // the controller.
   auto *kept = new edittest::AttachedDisk(first, "ide0:0");
   first->Insert(kept);
   first->Insert(new edittest::AttachedDisk(first, "ide0:1"));
   w->SetBus(Disk::BUS_IDE);
   w->SetFileName("Web.rydk");
   w->SetSplit(false);
   w->SetAllocateNow(true);
   w->SetCapacity(1.5);

   // The only controller is full: a second one is added, and goes again with the disk.
   w->AddHardDisk();
   cui::vmdevice::HardDisk *disk = w->GetHardDisk();
   ASSERT_NE(disk, nullptr);
   ASSERT_EQ(edit->ideCtlr.GetDevices().size(), 2u);
   // The new controller is the second in the list, so the disk did not go onto the full one.
   EXPECT_EQ(disk->GetController(), edit->ideCtlr.GetDevices()[1]);
   EXPECT_EQ(disk->GetFileName(), "Web.rydk");
   EXPECT_FALSE(disk->IsDevice());
   EXPECT_FALSE(disk->IsSplit());
   // Flat follows from SetAllocateNow(true).
   EXPECT_TRUE(disk->IsFlat());
   // 1.5GB in bytes: 1.5 * 1024 * 1024 * 1024 = 1610612736.
   EXPECT_EQ(disk->GetCapacity(), 1610612736);
   w->RemoveHardDisk();
   EXPECT_EQ(edit->ideCtlr.GetDevices().size(), 1u);
   EXPECT_EQ(w->GetHardDisk(), nullptr);

   // Room on the first: it takes the disk and stays when the disk goes.
   first->Remove(kept);
   // This time the controller was there before the call, so RemoveHardDisk must leave it, with the
   // disk at ide0:1 still attached.
   w->AddHardDisk();
   EXPECT_EQ(w->GetHardDisk()->GetController(), first);
   EXPECT_EQ(edit->ideCtlr.GetDevices().size(), 1u);
   w->RemoveHardDisk();
   EXPECT_EQ(edit->ideCtlr.GetDevices().size(), 1u);
   EXPECT_EQ(first->GetDevices().size(), 1u);

   // Both controllers the host allows full: Finish fails with a message, nothing attached.
   first->Insert(new edittest::AttachedDisk(first, "ide0:0"));
   auto *second = dynamic_cast<Controller *>(edit->ideCtlr.AddNew());
   second->Insert(new edittest::AttachedDisk(second, "ide1:0"));
   second->Insert(new edittest::AttachedDisk(second, "ide1:1"));
   size_t seen = server->Seen().size();
   Completion done;
   w->Finish(done.Slot());
   // Checked without pumping: the lack of room is found before any request is sent, so the
   // completion has already run when Finish returns, and the server's count stays the same.
   EXPECT_EQ(done.calls, 1);
   EXPECT_FALSE(done.ok);
   EXPECT_EQ(done.text, "The virtual machine has no room for another IDE disk");
   EXPECT_EQ(w->GetHardDisk(), nullptr);
   EXPECT_EQ(server->Seen().size(), seen);

   // A physical disk goes on the bus of the host's device.
   w->SetCustom(true);
   w->SetSource(Disk::SOURCE_PHYSICAL);
   server->ScriptCommands(kDiskHostDisks, peers::Script().Done(peers::ScriptedServer::kDiskPartitions));
   // The wizard's bus is still IDE, and both IDE controllers are full. The disk finds a place all
   // the same, because /dev/sdb leads to a SCSI controller, which is added for it and later
   // removed with it.
   w->SetDevice("/dev/sdb");
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   w->AddHardDisk();
   ASSERT_EQ(edit->scsiCtlr.GetDevices().size(), 1u);
   EXPECT_EQ(w->GetHardDisk()->GetController(), edit->scsiCtlr.GetDevices()[0]);
   EXPECT_TRUE(w->GetHardDisk()->IsDevice());
   w->RemoveHardDisk();
   EXPECT_EQ(edit->scsiCtlr.GetDevices().size(), 0u);
}

TEST_F(DiskWizardTest, FinishSendsCreateDiskWithTheWizardsChoices)
{
   peers::Script none = FilesListed({});
   SetConfigPath("/vm/Web/Web.ryx", SplitAnswer("/vm/Web", "Web", ".ryx"), &none);
   ASSERT_EQ(w->GetFileName(), "Web.rydk");
   // Common start of the keys compared below; the cases list only what follows it.
   const std::string in = "op/createDisk/in/";
   struct {
      int source;
      int bus;
      int adapter;
      bool split;
      std::string file;
      std::vector<std::pair<std::string, std::string>> expected;
   } cases[] = {
      {Disk::SOURCE_NEW, Disk::BUS_SCSI, Disk::SCSI_ADAPTER_LSILOGIC, true, "Web.rydk",
       {{"file/", "/vm/Web/Web.rydk"}, {"hwVersion/", "4"}, {"hostif/", "file"}, {"hostif/file/size/", "5368709120"},
        {"hostif/file/flat/", "0"}, {"hostif/file/mono/", "0"}, {"scsiAdapterType/", "lsilogic"},
        {"ctlrType/", "scsi"}}},
      {Disk::SOURCE_NEW, Disk::BUS_IDE, Disk::SCSI_ADAPTER_LSILOGIC, false, "/disks/abs.rydk",
       {{"file/", "/disks/abs.rydk"}, {"hostif/file/mono/", "1"}, {"ctlrType/", "ide"}, {"scsiAdapterType/", ""}}},
      {Disk::SOURCE_PHYSICAL, Disk::BUS_SCSI, Disk::SCSI_ADAPTER_LSILOGIC, true, "sub/../raw.rydk",
       {{"file/", "/vm/Web/raw.rydk"}, {"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/hda"},
        {"hostif/device/accessType/", "partition"}, {"scsiAdapterType/", "buslogic"}, {"ctlrType/", "ide"}}},
   };
   // What the cases pin down: 5GB is sent as 5 * 1073741824 = 5368709120 bytes, and mono is the
   // opposite of split. A relative file name is joined to the configuration's folder and tidied,
   // so sub/../raw.rydk becomes /vm/Web/raw.rydk, while an absolute one is kept. For /dev/hda the
   // controller type sent is ide, although the chosen bus is SCSI.
   for (const auto &c : cases) {
      w->SetCustom(true);
      // Each choice of a source proposes the name again.
      SetSource(c.source);
      w->SetBus(c.bus);
      w->SetScsiAdapter(c.adapter);
      w->SetSplit(c.split);
      w->SetAllocateNow(false);
      w->SetCapacity(5);
      if (c.source == Disk::SOURCE_PHYSICAL) {
         server->ScriptCommands(kDiskHostDisks, peers::Script().Done(peers::ScriptedServer::kDiskPartitions));
         w->SetDevice("/dev/hda");
         w->SetUsePartitions(true);
         // Finish sends the partition list, so the reply with its three entries must have arrived
         // first.
         ASSERT_TRUE(PumpUntil([&] { return w->GetPartitions().size() == 3; }));
      }
      // Set after the source, because choosing a source replaces the file name with the proposed
      // one.
      w->SetFileName(c.file);
      server->ScriptCommands(kDiskHostDisks, peers::Script().Done());
      Completion done;
      w->Finish(done.Slot());
      ASSERT_TRUE(PumpUntil([&] { return done.calls > 0; }));
      EXPECT_TRUE(done.ok) << done.text;
      peers::SeenOp op = LastOp("createDisk");
      ASSERT_EQ(op.op, "createDisk");
      for (const auto &kv : c.expected) {
         auto it = op.values.find(in + kv.first);
         // A key that was not sent reads as empty, so an expected "" passes whether the key is
         // absent or blank.
         EXPECT_EQ(it == op.values.end() ? "" : it->second, kv.second) << c.file << " " << kv.first;
      }
      if (c.source == Disk::SOURCE_PHYSICAL) {
         // Every partition goes, each with its own flag.
         std::string flags;
         for (const auto &kv : op.values) {
            if (kv.first.find("/accessible/") != std::string::npos) {
               flags += kv.second;
            }
         }
         // The partition that is not accessible is sent too, with 0, and not left out.
         EXPECT_EQ(flags, "110");
      }
      // Takes this case's disk off its controller so that the next case starts with nothing
      // attached.
      w->RemoveHardDisk();
   }
}

TEST_F(DiskWizardTest, ThePagesRefuseWhatTheDiskCannotBe)
{
   w->SetCustom(true);
   w->SetSource(Disk::SOURCE_PHYSICAL);
   struct {
      std::string device;
      std::string text;
   } devices[] = {
      {"", "You must specify a disk device to continue"},
      {"/dev/nvme0n1", "The disk device \"/dev/nvme0n1\" is neither an IDE nor a SCSI disk. Please select another "
                       "disk"},
      {"/dev/sdb", ""},
   };
   int loaded = 0;
   std::string loadError;
   w->partitionsLoadedSignal.connect([&](bool ok, const std::string &e) {
      loaded++;
      loadError = ok ? "" : e;
   });
   for (const auto &d : devices) {
      // Without a device no answer is queued, so nothing is left over to be taken by a later
      // query.
      if (!d.device.empty()) {
         server->ScriptCommands(kDiskHostDisks, peers::Script().Error(TARN_E_PERMISSION, "no partitions"));
      }
      w->SetDevice(d.device);
      Completion c = Validate(Disk::PAGE_DEVICE);
      EXPECT_EQ(c.ok, d.text.empty()) << d.device;
      EXPECT_EQ(c.text, d.text);
   }

   // The partition query: a failure closes the page, an answer opens it; one ticked partition is enough.
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   // An error was queued for each of the two named devices, yet only one result is reported.
   EXPECT_EQ(loaded, 1);
   EXPECT_EQ(loadError, "no partitions");
   EXPECT_FALSE(w->P(Disk::PAGE_PARTITIONS)->CanGoForward());
   // Only the newest device's partitions are taken.
   server->ScriptCommands(kDiskHostDisks, peers::Script().Done(peers::ScriptedServer::kDiskPartitions));
   server->ScriptCommands(kDiskHostDisks, peers::Script().Done({{"partition/#1/accessible/", "0"},
                                                                {"partition/#1/start/", "1"},
                                                                {"partition/#1/size/", "2"},
                                                                {"partition/#1/type/", "x"}}));
   // The second device is set before the first reply is handled. Both replies arrive, but the load
   // count rises by one and the list holds the single partition of /dev/sda, not the three queued
   // for /dev/hda.
   w->SetDevice("/dev/hda");
   w->SetDevice("/dev/sda");
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(loaded, 2);
   EXPECT_EQ(loadError, "");
   EXPECT_TRUE(w->P(Disk::PAGE_PARTITIONS)->CanGoForward());
   ASSERT_EQ(w->GetPartitions().size(), 1u);
   // Loaded partitions are enough to enable going forward; the validator then refuses because the
   // only one has its accessible flag at 0.
   Completion none = Validate(Disk::PAGE_PARTITIONS);
   EXPECT_EQ(none.text, "You must select at least one partition");
   // GetPartitions gives access to the wizard's own list, so this ticks the partition just as a
   // view would.
   w->GetPartitions().front().accessible = true;
   EXPECT_TRUE(Validate(Disk::PAGE_PARTITIONS).ok);

   // File names: the first forbidden character in the set's order, path separators allowed.
   struct {
      std::string name;
      std::string text;
   } names[] = {
      {"a?b!c.rydk", "Invalid character '!' found in the disk file name"},
      {"50%.rydk", "Invalid character '%' found in the disk file name"},
      {"C:\\disks/a b.rydk", ""},
   };
   // The last name shows that a colon, a backslash, a slash and a space all pass; an empty text
   // means the name was accepted.
   for (const auto &n : names) {
      w->SetFileName(n.name);
      Completion c = Validate(Disk::PAGE_FILE);
      EXPECT_EQ(c.text, n.text) << n.name;
   }
}

TEST_F(DiskWizardTest, AnExistingDiskIsTakenOnlyWhenThisVMCanUseIt)
{
   w->SetCustom(true);
   w->SetSource(Disk::SOURCE_EXISTING);
   // Builds a getDiskInfo answer. The flat flag is used only for a disk kept in a file; a device
   // answer carries the host device and access type in its place.
   auto info = [](const std::string &hostif, const char *ctlr, const char *legacy, const char *flat) {
      peers::ValueList v = {{"hwVersion/", "4"}, {"toolsVersion/", "0"}, {"legacy/", legacy},
                            {"ctlrType/", ctlr}, {"capacity/", "1024"},  {"hostif/", hostif}};
      if (hostif == "file") {
         v.push_back({"hostif/file/flat/", flat});
      } else {
         v.push_back({"hostif/device/hostdev/", "/dev/sdb"});
         v.push_back({"hostif/device/accessType/", "wholeDisk"});
      }
      return v;
   };
   struct {
      int cfgVersion;
      peers::Script answer;
      std::string text;
      int bus;
      bool allocateNow;
   } cases[] = {
      {8, peers::Script().Done(info("file", "ide", "0", "1")), "", Disk::BUS_IDE, true},
      {7, peers::Script().Done(info("file", "scsi", "1", "0")), "", Disk::BUS_SCSI, false},
      {7, peers::Script().Done(info("file", "ide", "0", "0")),
       "The selected virtual disk is incompatible with a legacy virtual machine. Adding this disk will make this "
       "virtual machine incompatible with older Qarsen products",
       Disk::BUS_SCSI, false},
      {8, peers::Script().Done(info("device", "scsi", "0", "0")),
       "The existing disk file is for a physical disk. Please select \"Use a Physical Disk\" to reuse an existing "
       "physical disk",
       Disk::BUS_SCSI, false},
      // A controller kind this system has no bus for.
      {8, peers::Script().Done(info("file", "other", "0", "1")),
       "The existing disk is neither an IDE nor a SCSI disk, and cannot be used by this virtual machine",
       Disk::BUS_SCSI, false},
      {8, peers::Script().Error(TARN_E_FILE_NOT_FOUND, "Cannot open the disk"), "Cannot open the disk",
       Disk::BUS_SCSI, false},
   };
   // Bus and allocation are reset to SCSI and false each time, so IDE and true after the first
   // case can only come from the answer. A refused disk must leave both as they were: the third
   // case answers ide, yet the bus stays SCSI.
   for (const auto &c : cases) {
      edit->SetCfgVersion(c.cfgVersion);
      w->SetBus(Disk::BUS_SCSI);
      w->SetAllocateNow(false);
      w->SetFileName("/vm/old.rydk");
      server->ScriptCommands(kDiskHostDisks, c.answer);
      Completion done = Validate(Disk::PAGE_FILE);
      EXPECT_EQ(done.ok, c.text.empty()) << c.text;
      EXPECT_EQ(done.text, c.text);
      EXPECT_EQ(w->GetBus(), c.bus);
      EXPECT_EQ(w->GetAllocateNow(), c.allocateNow);
      EXPECT_EQ(LastOp("getDiskInfo").values.at("op/getDiskInfo/in/file/"), "/vm/old.rydk");
   }
   // Nothing is created for an existing disk.
   edit->SetCfgVersion(8);
   Completion done;
   w->Finish(done.Slot());
   // Read straight after the call, so with an existing disk Finish succeeds without waiting for
   // the server.
   EXPECT_TRUE(done.ok);
   EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(LastOp("createDisk").op, "");
   w->RemoveHardDisk();
}

TEST_F(DiskWizardTest, RepliesAfterCancelOrDeletionReachNothing)
{
   w->SetCustom(true);
   w->SetSource(Disk::SOURCE_PHYSICAL);
   // Only the split is answered and no listing is queued, because a split that arrives after
   // Cancel must not lead to a further request.
   server->ScriptCommands(kDiskHostDisks, peers::Script().Done(peers::ScriptedServer::kDiskPartitions));
   server->ScriptCommands(kDiskHostFiles, SplitAnswer("/vm/Web", "Web", ".ryx"));
   w->SetDevice("/dev/hda");
   edit->SetConfigPath("/vm/Web/Web.ryx");
   // Both queries are still unanswered here, as nothing has been pumped since they were sent. The
   // pumping that follows delivers their replies to a wizard that has been cancelled; had they
   // been taken, there would be three partitions and a proposed name.
   EXPECT_EQ(w->Answer(cui::wizard::Wizard::BUTTON_CANCEL), cui::Dlg::CLOSE);
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_TRUE(w->GetPartitions().empty());
   EXPECT_EQ(w->GetFileName(), "");

   // Deleted with its queries on their way (ASan).
   bool deleted = false;
   w->deleted = &deleted;
   server->ScriptCommands(kDiskHostDisks, peers::Script().Done(peers::ScriptedServer::kDiskPartitions));
   // The parts match the new path /vm/Web/Web2.ryx, so the reply would be acceptable if the wizard
   // were still there to take it.
   server->ScriptCommands(kDiskHostFiles, SplitAnswer("/vm/Web", "Web2", ".ryx"));
   w->SetDevice("/dev/sdb");
   edit->SetConfigPath("/vm/Web/Web2.ryx");
   delete w;
   // Keeps TearDown from deleting the wizard a second time.
   w = nullptr;
   EXPECT_TRUE(deleted);
   // The replies come in after the deletion while the configuration and host still exist, so a
   // callback that still held the wizard would touch freed memory here.
   EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
}

}  // namespace
