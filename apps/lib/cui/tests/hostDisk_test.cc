/*
 * The host's disk, floppy and CD-ROM commands against a scripted server's
 * host, and once each against the console's own host services (a disk
 * made by the disk library, a new floppy image): the free-space check of a
 * preallocated disk with 64-bit sizes, the inputs of both disk forms, the
 * partition and disk-description replies, the check for VM files already
 * in a directory (only a missing directory counts as empty), device
 * lookups and two host facts.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <map>
#include <tuple>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "diskgeo/diskgeo.h"
#include "cui/progressTracker.h"
#include "hostTest.h"
#include "vmTest.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

// Checks what cui::Host sends for disk, floppy, CD-ROM and device work, and what its callbacks
// then receive. A typical test queues a reply for one of the host's command arrays, starts a
// command with slots taken from a DiskHeard, pumps until a slot has fired, and reads the operation
// that the server recorded. Recorded operations pile up over a test, so the checks look at the
// last one or count those of one name. Where silence is the expected result, the test first waits
// until no command is pending. Two tests differ: one uses the console's local host and real files,
// the other a world with a VM in it.
typedef HostWorld HostDiskCommands;
typedef cui::Host::Partition Part;

// Replies are scripted per array, so a test must pick the one its command goes to. The free-space
// check and the search for existing files are both "ls" operations and go to the file array, not
// the disk array.
const char kDiskCmdArray[] = "/host2/#1/util/disk/cmd/";
const char kFloppyCmdArray[] = "/host2/#1/util/floppy/cmd/";
const char kCdromCmdArray[] = "/host2/#1/util/cdrom/cmd/";
const char kLsCmdArray[] = "/host2/#1/util/file/cmd/";

/* A partition as its fields, for comparisons. */
typedef std::tuple<std::string, bool, int64_t, int64_t, std::string> PartFields;

// Keeps the order of the list, so that comparing the vectors checks order as well as contents.
std::vector<PartFields>
PartsOf(const std::list<Part> &parts)
{
   std::vector<PartFields> out;
   for (const Part &p : parts) {
      out.emplace_back(p.label, p.accessible, p.start, p.size, p.type);
   }
   return out;
}

/* What the slots of one disk command heard; the description copied out of its call. */
struct DiskHeard : cuitest::ErrorLog {
   // A count, not a flag, so that a slot called twice shows up as 2.
   int done = 0;
   std::list<Part> parts;
   bool raw = false;
   int kind = -1;
   cui::Host::FileDiskInfo file{};
   cui::Host::DeviceDiskInfo device{};
   int64_t bytesFree = 0;
   bool okay = false;
   std::string message;

   // Either outcome ends the wait: done is raised by the slots below, calls by the inherited error
   // slot. A test must still check which of the two it was; waiting on done alone would run into
   // the timeout when a command fails.
   bool Over() const { return done > 0 || calls > 0; }
   cui::Host::DoneSlot Done()
   {
      // The slots hold a pointer to this object, so it must stay in place and outlive the commands
      // it was given to, or their host.
      return [this]() { done++; };
   }
   cui::Host::PartitionsSlot Parts()
   {
      return [this](const std::list<Part> &p) {
         done++;
         parts = p;
      };
   }
   cui::Host::RawSupportSlot Raw()
   {
      return [this](bool r) {
         done++;
         raw = r;
      };
   }
   cui::Host::DiskInfoSlot Info()
   {
      return [this](const cui::Host::DiskInfo *info) {
         done++;
         kind = info->kind;
         // The kind decides which derived record the base pointer refers to, so it must be read
         // before the cast. Whatever is not KIND_FILE is taken as a device record.
         if (info->kind == cui::Host::DiskInfo::KIND_FILE) {
            file = *static_cast<const cui::Host::FileDiskInfo *>(info);
         } else {
            device = *static_cast<const cui::Host::DeviceDiskInfo *>(info);
         }
      };
   }
   cui::Host::FreeSpaceSlot Free()
   {
      // The second argument is ignored, so these tests say nothing about it.
      return [this](int64_t b, bool) {
         done++;
         bytesFree = b;
      };
   }
   cui::Host::ExistingFilesSlot Existing()
   {
      // Takes both outcomes, because CheckExistingFiles has no separate error slot: a failure
      // arrives with ok false and its text in m. Tests of it therefore wait on done.
      return [this](bool ok, const std::string &m) {
         done++;
         okay = ok;
         message = m;
      };
   }
};

/* The seen operations named op. */
std::vector<peers::SeenOp>
SeenNamed(const peers::ScriptedServer &server, const std::string &op)
{
   // The result holds copies in the order seen, so its size is the number of times the operation
   // was sent so far.
   std::vector<peers::SeenOp> out;
   for (const peers::SeenOp &s : server.Seen()) {
      if (s.op == op) {
        out.push_back(s);
      }
   }
   return out;
}

/*
 * The partition elements below prefix ("...partition/") of a seen
 * operation, in the order they were made (their keys are rising hex
 * numbers), each as its values relative to the element.
 */
std::vector<std::map<std::string, std::string>>
SeenElements(const peers::SeenOp &op, const std::string &prefix)
{
   // Keyed by number because the operation's own map is sorted as text, where "#10/" comes before
   // "#2/".
   std::map<unsigned long long, std::map<std::string, std::string>> byKey;
   for (const auto &kv : op.values) {
      // Passes over values outside the prefix, the value at the prefix itself, and names below it
      // that are not numbered elements.
      if (kv.first.compare(0, prefix.size(), prefix) != 0 || kv.first.size() <= prefix.size() + 1 ||
          kv.first[prefix.size()] != '#') {
         continue;
      }
      // The search starts at the "#", past the slash that ends the prefix, so it finds the slash
      // that closes the key.
      size_t slash = kv.first.find('/', prefix.size());
      if (slash == std::string::npos) {
         continue;
      }
      // Takes the digits between "#" and the slash. For "...partition/#a/start/" they are "a",
      // which is 10 in base 16, and the value is stored for element 10 under "start/".
      unsigned long long key = strtoull(kv.first.substr(prefix.size() + 1, slash - prefix.size() - 1).c_str(),
                                        nullptr, 16);
      byKey[key][kv.first.substr(slash + 1)] = kv.second;
   }
   std::vector<std::map<std::string, std::string>> out;
   for (auto &e : byKey) {
      out.push_back(e.second);
   }
   return out;
}

TEST_F(HostDiskCommands, APreallocatedDiskIsSentOnlyWhenItsDirectoryHoldsIt)
{
   std::unique_ptr<cui::Host> h = NewHost();
   const int64_t kFree = 8589934592LL;   /* 8 GiB: both numbers need 64 bits */

   /* Exactly the free size: checked, then sent. */
   server->ScriptCommands(kLsCmdArray, peers::Script().Done({{"bytesFree/", std::to_string(kFree)},
                                                             {"supportsLargeFiles/", "0"}}));
   // Both replies are in place before the disk is asked for, since createDisk follows from the
   // answer to ls without another step by the test.
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done());
   cui::ProgressTracker tracker(nullptr);
   DiskHeard fits;
   h->CreateDisk("/vms/big/big.rydk", cui::Host::CTLR_SCSI, cui::Host::ADAPTER_LSILOGIC, kFree, true, false, 7,
                 fits.Done(), fits.Slot(), &tracker);
   ASSERT_TRUE(PumpUntil([&] { return fits.Over(); }));
   EXPECT_EQ(fits.calls, 0) << fits.text;
   EXPECT_EQ(fits.done, 1);
   std::vector<peers::SeenOp> ls = SeenNamed(*server, "ls");
   ASSERT_EQ(ls.size(), 1u);
   // Shows that the listing went through the file command array of this host.
   EXPECT_EQ(ls[0].entry.compare(0, strlen(kLsCmdArray), kLsCmdArray), 0) << ls[0].entry;
   // The directory is worked out from the disk's path; the caller never names it.
   EXPECT_EQ(ls[0].values.at("op/ls/in/dir/"), "/vms/big");
   // Asking for free space writes no filter at all, whereas the search for existing files writes
   // an empty one.
   EXPECT_EQ(ls[0].values.count("op/ls/in/filter/"), 0u);
   std::vector<peers::SeenOp> created = SeenNamed(*server, "createDisk");
   ASSERT_EQ(created.size(), 1u);
   const std::map<std::string, std::string> &in = created[0].values;
   EXPECT_EQ(in.at("op/createDisk/in/file/"), "/vms/big/big.rydk");
   EXPECT_EQ(in.at("op/createDisk/in/hwVersion/"), "7");
   EXPECT_EQ(in.at("op/createDisk/in/hostif/"), "file");
   EXPECT_EQ(in.at("op/createDisk/in/hostif/file/size/"), "8589934592");
   EXPECT_EQ(in.at("op/createDisk/in/hostif/file/flat/"), "1");
   EXPECT_EQ(in.at("op/createDisk/in/hostif/file/mono/"), "0");
   // Written because a tracker was given. The device form leaves it out even then.
   EXPECT_EQ(in.at("op/createDisk/in/progress/"), "1");
   EXPECT_EQ(in.at("op/createDisk/in/scsiAdapterType/"), "lsilogic");
   EXPECT_EQ(in.at("op/createDisk/in/ctlrType/"), "scsi");

   /* One byte more: refused with both numbers whole, and never sent. */
   server->ScriptCommands(kLsCmdArray, peers::Script().Done({{"bytesFree/", std::to_string(kFree)},
                                                             {"supportsLargeFiles/", "1"}}));
   DiskHeard over;
   // The need is 8589934592 + 1 bytes against 8589934592 free. The disk before it needed exactly
   // the free size and passed, so the limit itself is allowed.
   h->CreateDisk("/vms/big/big2.rydk", cui::Host::CTLR_IDE, cui::Host::ADAPTER_BUSLOGIC, kFree + 1, true, true,
                 7, over.Done(), over.Slot(), &tracker);
   ASSERT_TRUE(PumpUntil([&] { return over.Over(); }));
   EXPECT_EQ(over.done, 0);
   EXPECT_EQ(over.calls, 1);
   EXPECT_FALSE(over.cancelled);
   EXPECT_EQ(over.text, "Not enough free disk space. 8589934593 bytes are needed, but only 8589934592 bytes "
                        "are available");
   // Nothing sent can only be claimed once all is quiet; without this wait a late createDisk would
   // slip past the counts below.
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->PumpIdle();
   // Two checks but one creation, counted over both disks of this test.
   EXPECT_EQ(SeenNamed(*server, "ls").size(), 2u);
   EXPECT_EQ(SeenNamed(*server, "createDisk").size(), 1u);
}

TEST_F(HostDiskCommands, APreallocatedDiskWhoseCheckFailsOrOutlivesItsHostIsNeverSent)
{
   // No reply is scripted for the disk array, as no createDisk is expected; watching it lets the
   // last check notice one.
   server->WatchCommands(kDiskCmdArray);
   // Both errors stop the creation and hand their text on, but only TARN_E_CANCELLED sets the
   // cancelled flag, by which a caller can tell a cancelled command from a real failure.
   struct {
      int code;
      bool cancelled;
   } failures[] = {{TARN_E_PERMISSION, false}, {TARN_E_CANCELLED, true}};
   std::unique_ptr<cui::Host> h = NewHost();
   for (const auto &f : failures) {
      server->ScriptCommands(kLsCmdArray, peers::Script().Error(f.code, "no look at /vms"));
      DiskHeard d;
      h->CreateDisk("/vms/a.rydk", cui::Host::CTLR_IDE, 0, 1048576, true, false, 7, d.Done(), d.Slot(), nullptr);
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.done, 0);
      EXPECT_EQ(d.calls, 1);
      EXPECT_EQ(d.cancelled, f.cancelled);
      EXPECT_EQ(d.text, "no look at /vms");
   }

   /* The host goes before the free space is known: nobody hears, nothing is made. */
   server->ScriptCommands(kLsCmdArray, peers::Script().Done({{"bytesFree/", "10000000000"}}));
   DiskHeard orphan;
   h->CreateDisk("/vms/b.rydk", cui::Host::CTLR_IDE, 0, 1048576, true, false, 7, orphan.Done(), orphan.Slot(),
                 nullptr);
   // Happens before anything is pumped, so the answer to ls finds its host gone. The 10000000000
   // bytes it reports would be ample for 1048576, so lack of space cannot be what holds the disk
   // back.
   h.reset();
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->PumpIdle();
   // Two failed checks and the orphaned one: the third listing did reach the server, so the
   // silence after it means something.
   EXPECT_EQ(SeenNamed(*server, "ls").size(), 3u);
   EXPECT_EQ(orphan.done, 0);
   EXPECT_EQ(orphan.calls, 0) << orphan.text;
   EXPECT_TRUE(SeenNamed(*server, "createDisk").empty());
}

TEST_F(HostDiskCommands, ASparseDiskIsSentAtOnceWithTheFileFormsAdapterRule)
{
   std::unique_ptr<cui::Host> h = NewHost();
   server->WatchCommands(kLsCmdArray);
   // In the file form the adapter is written for SCSI only. The IDE row asks for LSILOGIC all the
   // same, to show that the argument is dropped and not sent.
   struct {
      int ctlr, adapter;
      bool mono;
      const char *ctlrText, *adapterText;   /* null: not written */
   } cases[] = {
      {cui::Host::CTLR_IDE, cui::Host::ADAPTER_LSILOGIC, true, "ide", nullptr},
      {cui::Host::CTLR_SCSI, cui::Host::ADAPTER_BUSLOGIC, false, "scsi", "buslogic"},
      {cui::Host::CTLR_SCSI, cui::Host::ADAPTER_LSILOGIC, true, "scsi", "lsilogic"},
   };
   for (const auto &c : cases) {
      // The reply reports progress before it ends, while CreateDisk below gets no tracker; the
      // command must still finish normally.
      server->ScriptCommands(kDiskCmdArray, peers::Script().Progress(40).Done());
      DiskHeard d;
      /* 1 TiB + 1 on a host that has no room at all: a sparse disk is not checked. */
      h->CreateDisk("/vms/s.rydk", c.ctlr, c.adapter, 1099511627777LL, false, c.mono, 4, d.Done(), d.Slot(),
                    nullptr);
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.calls, 0) << d.text;
      const std::map<std::string, std::string> &in = server->Seen().back().values;
      EXPECT_EQ(server->Seen().back().op, "createDisk");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/file/size/"), "1099511627777");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/file/flat/"), "0");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/file/mono/"), c.mono ? "1" : "0");
      EXPECT_EQ(in.at("op/createDisk/in/hwVersion/"), "4");
      EXPECT_EQ(in.at("op/createDisk/in/ctlrType/"), c.ctlrText);
      // Absence is checked with count, because at() would throw on a missing key.
      if (c.adapterText == nullptr) {
         EXPECT_EQ(in.count("op/createDisk/in/scsiAdapterType/"), 0u);
      } else {
         EXPECT_EQ(in.at("op/createDisk/in/scsiAdapterType/"), c.adapterText);
      }
   }
   // Holds for all the rows together: not one of the sparse disks led to a listing.
   EXPECT_TRUE(SeenNamed(*server, "ls").empty());

   /* A failure of the server reaches the error slot. */
   server->ScriptCommands(kDiskCmdArray, peers::Script().Error(TARN_E_EXISTS, "the disk exists"));
   DiskHeard failed;
   h->CreateDisk("/vms/s.rydk", cui::Host::CTLR_IDE, 0, 1048576, false, true, 7, failed.Done(), failed.Slot(),
                 nullptr);
   ASSERT_TRUE(PumpUntil([&] { return failed.Over(); }));
   EXPECT_EQ(failed.done, 0);
   EXPECT_EQ(failed.text, "the disk exists");
   EXPECT_FALSE(failed.cancelled);
}

TEST_F(HostDiskCommands, TheDeviceFormSendsItsPartitionsInOrderAndAlwaysAnAdapter)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The second size and the third start do not fit in 32 bits. The labels are given here but must
   // not appear in what is sent.
   std::list<Part> three = {Part("Partition 1", true, 63, 2097152, "83"),
                            Part("Partition 2", false, 2097215, 8589934592LL, "82"),
                            Part("Partition 3", true, 8591031807LL, 1024, "7")};
   // Whole-disk access leaves the partitions out although three are passed. An IDE disk is sent
   // with buslogic even when LSILOGIC was asked for, where the file form would write no adapter.
   // The last row shows that partition access with an empty list is still sent.
   struct {
      int ctlr, adapter, access;
      std::list<Part> parts;
      const char *ctlrText, *adapterText, *accessText;
      size_t elements;
   } cases[] = {
      {cui::Host::CTLR_IDE, cui::Host::ADAPTER_LSILOGIC, cui::Host::ACCESS_WHOLE_DISK, three, "ide", "buslogic",
       "wholeDisk", 0},
      {cui::Host::CTLR_SCSI, cui::Host::ADAPTER_LSILOGIC, cui::Host::ACCESS_PARTITION, three, "scsi", "lsilogic",
       "partition", 3},
      {cui::Host::CTLR_IDE, cui::Host::ADAPTER_BUSLOGIC, cui::Host::ACCESS_PARTITION, {}, "ide", "buslogic",
       "partition", 0},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kDiskCmdArray, peers::Script().Done());
      DiskHeard d;
      cui::ProgressTracker tracker(nullptr);
      h->CreateDisk("/vms/raw.rydk", c.ctlr, c.adapter, "/dev/sdb", c.access, 6, c.parts, d.Done(), d.Slot(),
                    &tracker);
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.calls, 0) << d.text;
      const peers::SeenOp &op = server->Seen().back();
      ASSERT_EQ(op.op, "createDisk");
      const std::map<std::string, std::string> &in = op.values;
      EXPECT_EQ(in.at("op/createDisk/in/file/"), "/vms/raw.rydk");
      EXPECT_EQ(in.at("op/createDisk/in/hwVersion/"), "6");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/"), "device");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/device/hostdev/"), "/dev/sdb");
      EXPECT_EQ(in.at("op/createDisk/in/hostif/device/accessType/"), c.accessText);
      EXPECT_EQ(in.at("op/createDisk/in/scsiAdapterType/"), c.adapterText);
      EXPECT_EQ(in.at("op/createDisk/in/ctlrType/"), c.ctlrText);
      // A tracker was passed, yet the device form does not ask the server for progress.
      EXPECT_EQ(in.count("op/createDisk/in/progress/"), 0u);
      // The elements hang below the value of accessType/ itself, so the prefix reaches down to
      // partition/.
      std::vector<std::map<std::string, std::string>> els =
         SeenElements(op, "op/createDisk/in/hostif/device/accessType/partition/");
      // Must stop on a wrong count, since the loop below steps through the three partitions once
      // per element and would run off their end.
      ASSERT_EQ(els.size(), c.elements);
      auto want = three.begin();
      for (const auto &el : els) {
         /* The label stays in the console. */
         EXPECT_EQ(el, (std::map<std::string, std::string>{{"accessible/", want->accessible ? "1" : "0"},
                                                           {"start/", std::to_string(want->start)},
                                                           {"size/", std::to_string(want->size)},
                                                           {"type/", want->type}}));
         ++want;
      }
   }
}

TEST_F(HostDiskCommands, PartitionsAreLabelledInTheHostsOrder)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The rows carry no label; the console makes "Partition 1" and so on from the position. Each
   // start is the one before plus its size, as in 63 + 4294967296 = 4294967359, which puts the
   // later starts past 32 bits. A reply without rows is a success with an empty list.
   struct {
      peers::ValueList rows;
      std::vector<PartFields> expected;
   } cases[] = {
      {{}, {}},
      {{{"partition/#1/accessible/", "1"}, {"partition/#1/start/", "63"}, {"partition/#1/size/", "4294967296"},
        {"partition/#1/type/", "83"},
        {"partition/#2/accessible/", "0"}, {"partition/#2/start/", "4294967359"},
        {"partition/#2/size/", "2048"}, {"partition/#2/type/", "82"},
        {"partition/#3/accessible/", "1"}, {"partition/#3/start/", "4294969407"},
        {"partition/#3/size/", "10737418240"}, {"partition/#3/type/", "ext"}},
       {PartFields{"Partition 1", true, 63, 4294967296LL, "83"},
        PartFields{"Partition 2", false, 4294967359LL, 2048, "82"},
        PartFields{"Partition 3", true, 4294969407LL, 10737418240LL, "ext"}}},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kDiskCmdArray, peers::Script().Done(c.rows));
      DiskHeard d;
      h->GetDiskPartitions("/dev/hda", d.Parts(), d.Slot());
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.calls, 0) << d.text;
      EXPECT_EQ(d.done, 1);
      EXPECT_EQ(PartsOf(d.parts), c.expected);
      EXPECT_EQ(server->Seen().back().op, "getDiskPartitions");
      EXPECT_EQ(server->Seen().back().values.at("op/getDiskPartitions/in/hostdev/"), "/dev/hda");
   }
}

TEST_F(HostDiskCommands, RawSupportOfACdromDrive)
{
   std::unique_ptr<cui::Host> h = NewHost();
   for (bool raw : {true, false}) {
      server->ScriptCommands(kCdromCmdArray, peers::Script().Done({{"rawSupport/", raw ? "1" : "0"}}));
      DiskHeard d;
      // Starts from the opposite value, so the check passes only if the slot really wrote the
      // answer; the default false would otherwise hide a missing write.
      d.raw = !raw;
      h->GetRawSupport("/dev/hdc", d.Raw(), d.Slot());
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.calls, 0) << d.text;
      EXPECT_EQ(d.raw, raw);
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.entry.compare(0, strlen(kCdromCmdArray), kCdromCmdArray), 0) << op.entry;
      EXPECT_EQ(op.values.at("op/getRawSupport/in/device/"), "/dev/hdc");
   }
}

TEST_F(HostDiskCommands, DiskInfoOfFileBackedDisksWithTheLegacyAndControllerRules)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // A disk is legacy when the server's flag says so or its hardware version is too low: with the
   // flag at 0, versions 3 and -1 are legacy and 4 is not, while the flag alone decides for 7. A
   // controller that is neither ide nor scsi here becomes CTLR_OTHER and is no error.
   struct {
      const char *legacy, *hwVersion, *ctlr;
      bool wantLegacy;
      int wantCtlr;
   } cases[] = {
      {"0", "3", "ide", true, cui::Host::CTLR_IDE},
      {"0", "4", "scsi", false, cui::Host::CTLR_SCSI},
      {"1", "7", "other", true, cui::Host::DiskInfo::CTLR_OTHER},
      {"0", "-1", "scsi", true, cui::Host::CTLR_SCSI},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kDiskCmdArray, peers::Script().Done({{"hostif/", "file"},
                                                                  {"hostif/file/flat/", "1"},
                                                                  {"hostif/file/mono/", "0"},
                                                                  {"hostif/file/freeSpace/", "5368709120"},
                                                                  {"hostif/file/spaceUsed/", "4294967297"},
                                                                  {"ctlrType/", c.ctlr},
                                                                  {"legacy/", c.legacy},
                                                                  {"hwVersion/", c.hwVersion},
                                                                  {"capacity/", "21474836480"},
                                                                  {"toolsVersion/", "7302"}}));
      DiskHeard d;
      h->GetDiskInfo("/vms/a/a.rydk", d.Slot(), d.Info());
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      // Stops on an error, because the record would then still hold its defaults and the checks
      // below would only add noise.
      ASSERT_EQ(d.calls, 0) << d.text;
      EXPECT_EQ(d.kind, cui::Host::DiskInfo::KIND_FILE);
      EXPECT_EQ(d.file.legacy, c.wantLegacy) << c.legacy << " " << c.hwVersion;
      EXPECT_EQ(d.file.ctlrType, c.wantCtlr) << c.ctlr;
      // 20 GiB is a multiple of 2^32, so a capacity cut to 32 bits would arrive as 0.
      EXPECT_EQ(d.file.capacity, 21474836480LL);
      EXPECT_EQ(d.file.toolsVersion, 7302);
      EXPECT_TRUE(d.file.flat);
      EXPECT_FALSE(d.file.mono);
      EXPECT_EQ(d.file.freeSpace, 5368709120LL);
      // This is 2^32 + 1, which would arrive as 1 if it were cut to 32 bits.
      EXPECT_EQ(d.file.spaceUsed, 4294967297LL);
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.values.at("op/getDiskInfo/in/file/"), "/vms/a/a.rydk");
      // This overload names no VM, so the path is left out and not sent empty.
      EXPECT_EQ(op.values.count("op/getDiskInfo/in/vmPath/"), 0u);
   }
}

TEST_F(HostDiskCommands, DiskInfoOfDeviceBackedDisksAndOfUnknownKinds)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The fields shared by the three replies of this test; each adds them to its own hostif/ part.
   peers::ValueList common = {{"ctlrType/", "ide"}, {"legacy/", "0"}, {"hwVersion/", "6"},
                              {"capacity/", "1000204886016"}, {"toolsVersion/", "0"}};
   peers::ValueList parted = {{"hostif/", "device"},
                              {"hostif/device/hostdev/", "/dev/sdb"},
                              {"hostif/device/accessType/", "partition"},
                              {"hostif/device/accessType/partition/#1/accessible/", "1"},
                              {"hostif/device/accessType/partition/#1/start/", "63"},
                              {"hostif/device/accessType/partition/#1/size/", "4294967296"},
                              {"hostif/device/accessType/partition/#1/type/", "83"},
                              {"hostif/device/accessType/partition/#2/accessible/", "0"},
                              {"hostif/device/accessType/partition/#2/start/", "4294967359"},
                              {"hostif/device/accessType/partition/#2/size/", "2048"},
                              {"hostif/device/accessType/partition/#2/type/", "82"}};
   parted.insert(parted.end(), common.begin(), common.end());
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done(parted));
   DiskHeard p;
   /* The VM's path goes with a disk of a VM. */
   h->GetDiskInfo("raw.rydk", "/vm/#1/", p.Slot(), p.Info());
   ASSERT_TRUE(PumpUntil([&] { return p.Over(); }));
   ASSERT_EQ(p.calls, 0) << p.text;
   EXPECT_EQ(p.kind, cui::Host::DiskInfo::KIND_DEVICE);
   EXPECT_EQ(p.device.hostDevice, "/dev/sdb");
   EXPECT_EQ(p.device.partitioned, 1);
   // The labels are empty here, unlike the answer of GetDiskPartitions, which numbers them.
   EXPECT_EQ(PartsOf(p.device.partitions),
             (std::vector<PartFields>{PartFields{"", true, 63, 4294967296LL, "83"},
                                      PartFields{"", false, 4294967359LL, 2048, "82"}}));
   EXPECT_EQ(p.device.capacity, 1000204886016LL);
   EXPECT_FALSE(p.device.legacy);
   EXPECT_EQ(p.device.ctlrType, cui::Host::CTLR_IDE);
   EXPECT_EQ(server->Seen().back().values.at("op/getDiskInfo/in/file/"), "raw.rydk");
   EXPECT_EQ(server->Seen().back().values.at("op/getDiskInfo/in/vmPath/"), "/vm/#1/");

   peers::ValueList whole = {{"hostif/", "device"},
                             {"hostif/device/hostdev/", "/dev/sdc"},
                             {"hostif/device/accessType/", "wholeDisk"}};
   whole.insert(whole.end(), common.begin(), common.end());
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done(whole));
   DiskHeard w;
   h->GetDiskInfo("whole.rydk", w.Slot(), w.Info());
   ASSERT_TRUE(PumpUntil([&] { return w.Over(); }));
   ASSERT_EQ(w.calls, 0) << w.text;
   EXPECT_EQ(w.device.hostDevice, "/dev/sdc");
   // Whole-disk access is told from partition access by this field, so an empty list need not be
   // read as a sign of either.
   EXPECT_EQ(w.device.partitioned, 0);
   EXPECT_TRUE(w.device.partitions.empty());

   /* Neither kind: there is no record to give, so it is an error. */
   peers::ValueList other = {{"hostif/", "other"}, {"hostif/other/", "11"}};
   other.insert(other.end(), common.begin(), common.end());
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done(other));
   DiskHeard o;
   h->GetDiskInfo("/vms/odd.rydk", o.Slot(), o.Info());
   ASSERT_TRUE(PumpUntil([&] { return o.Over(); }));
   EXPECT_EQ(o.done, 0);
   EXPECT_EQ(o.calls, 1);
   EXPECT_FALSE(o.cancelled);
   // The message quotes both the path asked for and the kind the server gave.
   EXPECT_EQ(o.text, "The host describes the disk \"/vms/odd.rydk\" as neither file- nor device-backed "
                     "(\"other\").");

   // An error that has already been shown to the user counts as cancelled, just like
   // TARN_E_CANCELLED, so a caller can avoid showing it twice.
   server->ScriptCommands(kDiskCmdArray, peers::Script().Error(TARN_E_MESSAGE_DISPLAYED, "shown"));
   DiskHeard e;
   h->GetDiskInfo("/vms/gone.rydk", e.Slot(), e.Info());
   ASSERT_TRUE(PumpUntil([&] { return e.Over(); }));
   EXPECT_EQ(e.done, 0);
   EXPECT_TRUE(e.cancelled);
}

TEST_F(HostDiskCommands, RepliesThatOutliveTheirHostReachNobody)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // One reply for each of the two commands that go to the disk array; the CD-ROM and file arrays
   // get theirs below.
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done());
   server->ScriptCommands(kDiskCmdArray, peers::Script().Done());
   server->ScriptCommands(kCdromCmdArray, peers::Script().Done({{"rawSupport/", "1"}}));
   server->ScriptCommands(kLsCmdArray, peers::Script().Done());
   // A single log serves the four commands, so a callback from any of them would show in done or
   // calls.
   DiskHeard d;
   h->GetDiskPartitions("/dev/hda", d.Parts(), d.Slot());
   h->GetDiskInfo("/vms/a.rydk", d.Slot(), d.Info());
   h->GetRawSupport("/dev/hdc", d.Raw(), d.Slot());
   h->CheckExistingFiles("/vms/new", d.Existing());
   // The commands have been started but nothing pumped yet, so the replies come in after the host
   // is gone.
   h.reset();
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->PumpIdle();
   // Proves that the four commands were sent; without it the silence checked below could just mean
   // that nothing had happened.
   EXPECT_EQ(server->Seen().size(), 4u);
   EXPECT_EQ(d.done, 0);
   EXPECT_EQ(d.calls, 0) << d.text;
}

TEST_F(HostDiskCommands, ExistingFilesAreTheFirstVMFileListed)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // A name counts when it ends in .ryx or .rydk with the dot: "a.ryx.bak", "ryx" and "rydk" all
   // pass. When both kinds are present the listing order decides, so disk.rydk before vm.ryx
   // reports .rydk and the reverse order reports .ryx.
   struct {
      std::vector<std::pair<std::string, std::string>> items;
      bool ok;
      const char *message;
   } cases[] = {
      {{}, true, ""},
      {{{"file", "notes.txt"}, {"dir", "ryx"}, {"file", "a.ryx.bak"}, {"file", "rydk"}}, true, ""},
      {{{"file", "notes.txt"}, {"file", "disk.rydk"}, {"file", "vm.ryx"}}, false,
       "Existing .rydk files were found"},
      {{{"file", "vm.ryx"}, {"file", "disk.rydk"}}, false, "Existing .ryx files were found"},
      /* Whatever its type. */
      {{{"dir", "old.ryx"}}, false, "Existing .ryx files were found"},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kLsCmdArray, peers::Script().Done(hosttest::ListingRows(c.items)));
      DiskHeard d;
      h->CheckExistingFiles("/vms/new", d.Existing());
      // Waits on done alone, as success and failure share the one slot.
      ASSERT_TRUE(PumpUntil([&] { return d.done > 0; }));
      EXPECT_EQ(d.done, 1);
      EXPECT_EQ(d.okay, c.ok);
      EXPECT_EQ(d.message, c.message);
      EXPECT_EQ(server->Seen().back().values.at("op/ls/in/dir/"), "/vms/new");
      // The filter is written but empty, so the server is asked for the whole directory and the
      // names are judged in the console.
      EXPECT_EQ(server->Seen().back().values.at("op/ls/in/filter/"), "");
   }
}

TEST_F(HostDiskCommands, OnlyAMissingDirectoryCountsAsHoldingNoFiles)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // For a missing directory the error text is dropped and the answer is a plain yes. The other
   // errors, a cancelled listing included, give no with the server's text as the message, since
   // none of them shows that the directory is empty.
   struct {
      int code;
      const char *text;
      bool ok;
      const char *message;
   } cases[] = {
      {TARN_E_FILE_NOT_FOUND, "No such file or directory", true, ""},
      {TARN_E_PERMISSION, "Permission denied", false, "Permission denied"},
      {TARN_E_PIPE_BROKEN, "Connection lost", false, "Connection lost"},
      {TARN_E_CANCELLED, "Operation cancelled", false, "Operation cancelled"},
      {TARN_E_INVALID_PATH, "Invalid path", false, "Invalid path"},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kLsCmdArray, peers::Script().Error(c.code, c.text));
      DiskHeard d;
      h->CheckExistingFiles("/vms/new", d.Existing());
      ASSERT_TRUE(PumpUntil([&] { return d.done > 0; }));
      EXPECT_EQ(d.done, 1);
      EXPECT_EQ(d.okay, c.ok) << c.code;
      EXPECT_EQ(d.message, c.message) << c.code;
   }
   /* A listing the console cannot read is no proof either. */
   server->ScriptCommands(kLsCmdArray, peers::Script().Done({{"item/#1/path/", "untyped"}}));
   DiskHeard bad;
   h->CheckExistingFiles("/vms/new", bad.Existing());
   ASSERT_TRUE(PumpUntil([&] { return bad.done > 0; }));
   EXPECT_FALSE(bad.okay);
   EXPECT_EQ(bad.message, "The host listed \"untyped\" as neither a file nor a folder.");
}

TEST_F(HostDiskCommands, FloppyImagesAndFreeSpace)
{
   std::unique_ptr<cui::Host> h = NewHost();
   server->ScriptCommands(kFloppyCmdArray, peers::Script().Done());
   DiskHeard f;
   /* The error slot comes first here. */
   h->CreateFloppy("/vms/a.flp", f.Slot(), f.Done());
   ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
   EXPECT_EQ(f.done, 1);
   EXPECT_EQ(server->Seen().back().op, "createFloppy");
   EXPECT_EQ(server->Seen().back().values.at("op/createFloppy/in/file/"), "/vms/a.flp");

   // The error slot gets the server's text unchanged, and the done slot stays silent.
   server->ScriptCommands(kFloppyCmdArray, peers::Script().Error(TARN_E_FAIL, "Read-only file system"));
   DiskHeard ff;
   h->CreateFloppy("/ro/a.flp", ff.Slot(), ff.Done());
   ASSERT_TRUE(PumpUntil([&] { return ff.Over(); }));
   EXPECT_EQ(ff.done, 0);
   EXPECT_EQ(ff.text, "Read-only file system");

   server->ScriptCommands(kLsCmdArray,
                          peers::Script().Done({{"bytesFree/", "9223372036854775807"}, {"supportsLargeFiles/", "1"}}));
   DiskHeard s;
   h->GetFreeSpace("/vms", s.Slot(), s.Free());
   ASSERT_TRUE(PumpUntil([&] { return s.Over(); }));
   // The largest signed 64-bit value must come through whole, so nothing on the way may add to it
   // or narrow it.
   EXPECT_EQ(s.bytesFree, INT64_MAX);
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/dir/"), "/vms");
}

TEST_F(HostDiskCommands, DeviceLookupsAndHostFacts)
{
   std::unique_ptr<cui::Host> h = NewHost();
   const tarn::CtxRef &ctx = TheConsole().ctx;
   // A lookup by class alone gives one device even where several match: ideDev finds /dev/hda,
   // though /dev/hdc is an ideDev too and is found once the subclass is given. The last two rows
   // have no match, one for the pair and one for the class.
   struct {
      const char *cls, *subclass;   /* subclass null: class only */
      const char *found;            /* the found device's path/, null: none */
   } cases[] = {
      {"floppy", nullptr, "/dev/fd0"},
      {"ideDev", nullptr, "/dev/hda"},
      {"ideDev", "cdrom", "/dev/hdc"},
      {"scsiDev", "disk", "/dev/sdb"},
      {"scsiDev", "cdrom", nullptr},
      {"nic", nullptr, nullptr},
   };
   for (const auto &c : cases) {
      // A lookup that finds nothing must leave the caller's string as it was, which this known
      // value shows.
      std::string at = "unchanged";
      bool found = c.subclass == nullptr
                      ? cui::Host::FindDeviceByClass(ctx, "/host2/#1/", c.cls, at)
                      : cui::Host::FindDeviceByClassAndSubclass(ctx, "/host2/#1/", c.cls, c.subclass, at);
      EXPECT_EQ(found, c.found != nullptr) << c.cls;
      if (c.found != nullptr) {
         // The lookup gives the place of the device in the tree, so it is made absolute with the
         // same context before the device's own path is read below it.
         EXPECT_EQ(Read(ctx->GetAbsPath(at) + "path/"), c.found) << c.cls;
      } else {
         EXPECT_EQ(at, "unchanged");
      }
   }

   for (const char *cpus : {"1", "2", "16"}) {
      // The fact is changed under a Host that already exists, and the next call must give the new
      // answer, so the value cannot be fixed when the Host is made. One CPU means no; 2 and 16
      // mean yes.
      ServerSet("/host2/#1/info/logCpuNum/", cpus);
      EXPECT_EQ(h->IsMultiProcessor(), atoi(cpus) > 1) << cpus;
   }
   for (const char *b : {"1", "0"}) {
      ServerSet("/host2/#1/info/supports64Bit/", b);
      EXPECT_EQ(h->Supports64Bit(), b[0] == '1');
   }
}

/* The console's own host services, on a disk the disk library made and a new floppy image. */
TEST_F(HostDiskCommands, AgainstTheConsolesOwnHostServices)
{
   hosttest::Console &console = TheConsole();
   peers::TempDir dir;
   // The disk library must be initialised before the disk can be created and opened below.
   ASSERT_TRUE(DiskLib_Init());
   std::string disk = dir / "sparse.rydk";
   DiskLibCreateParam p;
   // Clears the fields that are not set below, which would otherwise hold whatever was on the
   // stack.
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_MONOLITHICSPARSE;
   p.adapterType = ADAPTER_LSILOGIC;
   p.u.monoSparse.fileName = disk.c_str();
   // With sectors of 512 bytes, 16777216 of them are the 8589934592 bytes expected further down.
   // The grain of 128 sectors is 64 KiB.
   p.u.monoSparse.capacity = 16777216;   /* 8 GiB in sectors, sparse */
   p.u.monoSparse.grainSize = 128;
   ASSERT_EQ(DiskLib_Create(&p, nullptr, nullptr), DISKLIBERR_SUCCESS);
   DiskHandle handle = nullptr;
   ASSERT_EQ(DiskLib_Open(disk.c_str(), 0, nullptr, &handle), DISKLIBERR_SUCCESS);
   // Version 6 is above the versions that count as legacy, so the description must come back with
   // legacy false. The tools version is read back below in the same way.
   EXPECT_EQ(DiskLib_DBSet(handle, "virtualHWVersion", "6"), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_DBSet(handle, "toolsVersion", "7302"), DISKLIBERR_SUCCESS);
   // Closed before the host is asked, so that the test no longer holds the disk open while it is
   // being described.
   DiskLib_Close(handle);

   std::unique_ptr<cui::Host> h = NewHost(console.localRoot);
   DiskHeard info;
   h->GetDiskInfo(disk, info.Slot(), info.Info());
   // Pumps the main loop directly, since the local host answers here and the scripted server has
   // no part in it.
   ASSERT_TRUE(peers::PumpMainUntil([&] { return info.Over(); }));
   // Comes after the reply is in, and before the checks that may leave the test early.
   DiskLib_Exit();
   ASSERT_EQ(info.calls, 0) << info.text;
   EXPECT_EQ(info.kind, cui::Host::DiskInfo::KIND_FILE);
   // Follows from the LSI Logic adapter the disk was created with.
   EXPECT_EQ(info.file.ctlrType, cui::Host::CTLR_SCSI);
   EXPECT_FALSE(info.file.legacy);
   EXPECT_EQ(info.file.capacity, 8589934592LL);
   EXPECT_EQ(info.file.toolsVersion, 7302);
   EXPECT_TRUE(info.file.mono);
   EXPECT_FALSE(info.file.flat);
   EXPECT_GT(info.file.freeSpace, 0);
   EXPECT_GT(info.file.spaceUsed, 0);
   // A sparse file takes up far less than its capacity as long as nothing has been written to it.
   EXPECT_LT(info.file.spaceUsed, 8589934592LL);

   std::string floppy = dir / "a.flp";
   DiskHeard fl;
   h->CreateFloppy(floppy, fl.Slot(), fl.Done());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return fl.Over(); }));
   EXPECT_EQ(fl.calls, 0) << fl.text;
   struct stat st;
   ASSERT_EQ(stat(floppy.c_str(), &st), 0);
   // The size of a 1.44 MB floppy: 2880 sectors of 512 bytes.
   EXPECT_EQ(st.st_size, 1474560);

   /* The host's own answers to the listing: a missing directory, and one with a disk in it. */
   DiskHeard missing;
   // The directory was never made, so this goes through the real "not found" error that counts as
   // holding no files.
   h->CheckExistingFiles(dir / "none", missing.Existing());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return missing.done > 0; }));
   EXPECT_TRUE(missing.okay) << missing.message;
   DiskHeard full;
   h->CheckExistingFiles(dir.path, full.Existing());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return full.done > 0; }));
   EXPECT_FALSE(full.okay);
   // The directory also holds a.flp by now, which does not count; sparse.rydk is what is found.
   EXPECT_EQ(full.message, "Existing .rydk files were found");
}

typedef vmtest::VMWorld HostDiskOfVM;

TEST_F(HostDiskOfVM, ADiskOfAVMCarriesTheVMsPathAndNoVMNone)
{
   vmtest::VMHolder vm(NewVM(vmtest::kVM2));
   // The cast gives the null the same type as the VM pointer, without which the braced list has no
   // single element type to loop over.
   for (cui::VM *of : {vm.vm, static_cast<cui::VM *>(nullptr)}) {
      server->ScriptCommands(kDiskCmdArray, peers::Script().Done({{"hostif/", "file"},
                                                                  {"hostif/file/flat/", "0"},
                                                                  {"hostif/file/mono/", "1"},
                                                                  {"hostif/file/freeSpace/", "1"},
                                                                  {"hostif/file/spaceUsed/", "1"},
                                                                  {"ctlrType/", "scsi"},
                                                                  {"legacy/", "0"},
                                                                  {"hwVersion/", "4"},
                                                                  {"capacity/", "512"},
                                                                  {"toolsVersion/", "0"}}));
      DiskHeard d;
      host->GetDiskInfo("/vms/vm2/vm2.rydk", of, d.Slot(), d.Info());
      ASSERT_TRUE(PumpUntil([&] { return d.Over(); }));
      EXPECT_EQ(d.calls, 0) << d.text;
      EXPECT_EQ(d.kind, cui::Host::DiskInfo::KIND_FILE);
      const std::map<std::string, std::string> &in = server->Seen().back().values;
      EXPECT_EQ(in.at("op/getDiskInfo/in/file/"), "/vms/vm2/vm2.rydk");
      // With a VM its path goes along; with a null VM the key is missing altogether, as in the
      // overload that takes no VM.
      if (of != nullptr) {
         EXPECT_EQ(in.at("op/getDiskInfo/in/vmPath/"), vmtest::kVM2);
      } else {
         EXPECT_EQ(in.count("op/getDiskInfo/in/vmPath/"), 0u);
      }
   }
}

}  // namespace
