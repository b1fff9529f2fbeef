// Device-backed disks: partition lists read through flat disks and from
// devices, the open-time check of partitionedDevice disks, the extent layout
// of device creation, and host device facts.  Image files written by sfdisk
// stand in for devices: a probe declares one of them a block device of a
// given size and geometry and answers the ioctls.
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "disklib/diskLibDevice.h"

namespace {

/* What the probe answers for its one device. */
struct FakeDevice {
   // Empty until a test declares a device; an empty path matches nothing.
   std::string path;
   uint64_t bytes = 0;              // BLKGETSIZE64
   // When false, BLKGETSIZE64 fails and the size has to come from BLKGETSIZE.
   bool size64 = true;
   bool size32 = true;              // BLKGETSIZE
   // Makes the SCSI address query succeed. No address is filled in; the answer alone marks the
   // device as SCSI.
   bool scsi = false;
   // Makes the IDE identity query succeed with the three values below.
   bool identity = false;
   uint16_t idCyl = 0, idHeads = 0, idSectors = 0;
   // Makes the kernel geometry query succeed. It is separate from scsi and identity, so a device
   // can have a geometry and neither identity.
   bool geo = false;
   uint16_t geoCyl = 0;
   uint8_t geoHeads = 0, geoSectors = 0;
   int calls = 0;                   // of either probe function

   static Bool IsBlockDevice(void *ctx, const char *path)
   {
      FakeDevice *d = (FakeDevice *)ctx;
      d->calls++;
      return !d->path.empty() && d->path == path;
   }
   static AIOMgrError Ioctl(void *ctx, AIOHandle, unsigned long request, void *arg)
   {
      // Each known request sets ok from its flag. Some store their values even when ok is false,
      // so a caller has to go by the returned error and not by the buffer.
      FakeDevice *d = (FakeDevice *)ctx;
      d->calls++;
      bool ok = false;
      switch (request) {
      case BLKGETSIZE64:
         ok = d->size64;
         *(uint64_t *)arg = d->bytes;
         break;
      case BLKGETSIZE:
         // This request counts 512-byte sectors, whereas BLKGETSIZE64 counts bytes.
         ok = d->size32;
         *(unsigned long *)arg = d->bytes / 512;
         break;
      case SCSI_IOCTL_GET_IDLUN:
         ok = d->scsi;
         break;
      case HDIO_GET_IDENTITY: {
         ok = d->identity;
         uint8_t *id = (uint8_t *)arg;
         // The identity block consists of 16-bit little-endian words, so word 6 sits at bytes 12
         // and 13. A cylinder count of 4096 is stored as 0x00, 0x10 in bytes 2 and 3.
         for (auto [word, v] : { std::pair<int, uint16_t>{ 1, d->idCyl }, { 3, d->idHeads },
                                 { 6, d->idSectors } }) {
            id[2 * word] = (uint8_t)v;
            id[2 * word + 1] = (uint8_t)(v >> 8);
         }
         break;
      }
      case HDIO_GETGEO: {
         ok = d->geo;
         struct hd_geometry *g = (struct hd_geometry *)arg;
         g->cylinders = d->geoCyl;
         g->heads = d->geoHeads;
         g->sectors = d->geoSectors;
         break;
      }
      default:
         break;
      }
      // Failed and unknown requests both report ENOTTY, as a kernel driver does for an ioctl it
      // does not support.
      return ok ? AIOMgr_MakeError(AIOERR_SUCCESS, 0) : AIOMgr_MakeErrorErrno(ENOTTY);
   }
};

/* The chain's information, freed with the holder. */
struct ChainInfo {
   DiskChainInfo *info = nullptr;
   // Runs when a failed ASSERT leaves the test early as well, so the information is not leaked.
   ~ChainInfo()
   {
      if (info != nullptr) {
         chainInterface.FreeInfo(info);
      }
   }
};

// A common form for the library's list and the output of sfdisk, so the two can be compared as
// vectors.
struct Part {
   uint64_t start, size;
   std::string type;
   bool operator==(const Part &o) const
   {
      return start == o.start && size == o.size && type == o.type;
   }
};

// Lets a failed comparison print the entries readably.
std::ostream &
operator<<(std::ostream &os, const Part &p)
{
   return os << "{" << p.start << "," << p.size << "," << p.type << "}";
}

// Copies the type names into strings, so the result stays valid after the list is freed. The order
// is kept and counts in comparisons.
std::vector<Part>
Parts(const DiskLibPartitionList *pl)
{
   std::vector<Part> out;
   for (int i = 0; i < pl->numPartitions; i++) {
      out.push_back({ pl->partition[i].start, pl->partition[i].size, pl->partition[i].type });
   }
   return out;
}

// Replaces the library's device checks with dev_ for the duration of a test, and collects the
// partition lists so that they are freed even when a test stops early.
class DeviceTest : public DiskStackTest {
protected:
   void SetUp() override
   {
      DiskStackTest::SetUp();
      // The probe keeps the address of dev_, so a test can change dev_ at any time and the next
      // call sees it without registering again.
      probe_ = { FakeDevice::IsBlockDevice, FakeDevice::Ioctl, &dev_ };
      DiskLibDevice_SetProbe(&probe_);
   }
   void TearDown() override
   {
      // The probe points into this fixture and must be removed before the fixture goes away.
      DiskLibDevice_SetProbe(NULL);
      for (DiskLibPartitionList *pl : lists_) {
         DiskLib_FreePartitionList(pl);
      }
      DiskStackTest::TearDown();
   }

   // Makes a file that reads as zeros. Reusing a name truncates first, so no partition table from
   // an earlier case remains.
   std::string Image(const std::string &name, uint64_t sectors)
   {
      std::string path = Path(name);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(ftruncate(fd, (off_t)(sectors * 512)), 0);
      close(fd);
      return path;
   }
   void Sfdisk(const std::string &image, const std::string &script)
   {
      std::string s = Path("script.sfdisk");
      WriteFile(s, std::vector<uint8_t>(script.begin(), script.end()));
      // The target is an ordinary file, so sfdisk is told neither to check for use nor to inform
      // the kernel.
      std::string cmd = "sfdisk -q --no-reread --no-tell-kernel '" + image + "' < '" + s +
                        "' > /dev/null 2>&1";
      // A failure ends this helper alone; the calling test goes on.
      ASSERT_EQ(system(cmd.c_str()), 0) << script;
   }
   /* The data partitions sfdisk -J lists, named as the scanner names their types. */
   std::vector<Part> SfdiskParts(const std::string &image)
   {
      // The types 5, 15 and 0x85 are extended partitions, which contain the logical ones and hold
      // no data themselves, so the filter drops them.
      std::string cmd = "sfdisk -J '" + image +
                        "' | '" QARSEN_TEST_PYTHON "' -c \"import json,sys\n"
                        "for p in json.load(sys.stdin)['partitiontable']['partitions']:\n"
                        "  t = int(p['type'], 16)\n"
                        "  if t not in (5, 15, 0x85): print(p['start'], p['size'], t)\"";
      std::vector<Part> out;
      FILE *f = popen(cmd.c_str(), "r");
      EXPECT_NE(f, nullptr);
      unsigned long long start, size;
      int type;
      while (fscanf(f, "%llu %llu %d", &start, &size, &type) == 3) {
         // The number is turned into a name by the library's own table, so both sides spell the
         // type alike.
         out.push_back({ start, size, Partition_Id2Name(PARTITION_TYPE_BIOS, type) });
      }
      // The status is that of the last command in the pipe. If sfdisk fails, its missing output
      // makes the JSON parser fail, and that shows here.
      EXPECT_EQ(pclose(f), 0);
      return out;
   }
   /* Overwrites bytes of a file in place. */
   void Patch(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes)
   {
      // Opened without truncating or creating, so the bytes around the patch stay and a wrong path
      // fails.
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)offset), (ssize_t)bytes.size());
      close(fd);
   }
   /*
    * Writes entry i of the MBR and the table magic; the CHS fields stay 0
    * unless a geometry of heads and spt sectors per track is given.
    */
   void MbrEntry(const std::string &image, int i, uint8_t active, uint8_t type,
                 uint32_t start, uint32_t size, uint32_t heads = 0, uint32_t spt = 0)
   {
      // A table entry has 16 bytes: active flag at 0, type at 4, start at 8 and size at 12, with
      // the CHS address of the first sector at 1 and of the last at 5.
      std::vector<uint8_t> e(16, 0);
      e[0] = active;
      e[4] = type;
      if (heads != 0) {
         // The last sector is start + size - 1. With 255 heads, 63 sectors, start 63 and size
         // 32067, sector 63 is cylinder 0, head 1, sector 1. Sector 32129 is cylinder 1, head 254,
         // sector 63.
         for (auto [at, lba] : { std::pair<int, uint32_t>{ 1, start }, { 5, start + size - 1 } }) {
            uint32_t c = lba / (heads * spt);
            e[at] = (uint8_t)(lba / spt % heads);
            // CHS sectors count from 1 and use six bits. The two bits above them carry bits 8 and
            // 9 of the cylinder, so cylinder 0x300 sets 0xC0 here and leaves 0 in the next byte.
            e[at + 1] = (uint8_t)((lba % spt + 1) | ((c >> 2) & 0xC0));
            e[at + 2] = (uint8_t)c;
         }
      }
      for (int b = 0; b < 4; b++) {
         // Little-endian: a start of 2048 is stored as 00 08 00 00.
         e[8 + b] = (uint8_t)(start >> (8 * b));
         e[12 + b] = (uint8_t)(size >> (8 * b));
      }
      // The four entries begin at byte 446, so entry 2 is at 478.
      Patch(image, 446 + 16 * i, e);
      // Without these two bytes the sector does not count as a partition table. Rewriting them
      // with each entry does no harm.
      Patch(image, 510, { 0x55, 0xAA });
   }
   /* A custom disk of sectors over one flat extent on image. */
   Handle *FlatDisk(const std::string &image, uint64_t sectors)
   {
      // The length in the descriptor becomes the disk's capacity, whatever the size of the image
      // file.
      std::string d = Desc("flat.rydk", { "RW " + std::to_string(sectors) + " FLAT \"" +
                                          image + "\" 0" });
      return OpenHandle(d, 0);
   }
   /* Writes a partitionedDevice descriptor with the extents of a layout. */
   std::string PartitionedDisk(const std::string &name, const DiskLibCreateParam &custom)
   {
      // Copies what it needs from custom into text, so the caller may free custom as soon as this
      // returns.
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=12345678\n"
                         "parentCID=ffffffff\ncreateType=\"partitionedDevice\"\n\n"
                         "# Extent description\n";
      for (int i = 0; i < custom.u.custom.numExtents; i++) {
         const DiskLibExtentCreateParam &e = custom.u.custom.extent[i];
         text += "RW " + std::to_string(e.length);
         // A zero extent has a length and nothing else; a flat one also names its file and the
         // sector offset in it.
         if (e.type == TYPE_ZERO) {
            text += " ZERO\n";
         } else {
            text += std::string(" FLAT \"") + e.backingFile + "\" " +
                    std::to_string(e.u.flat.backingFileOffset) + "\n";
         }
      }
      text += "\n# The Disk Data Base\nddb.adapterType = \"lsilogic\"\n";
      std::string path = Path(name);
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
      return path;
   }
   /* Presents image as a SCSI device of its file size with the kernel geometry h/s. */
   void Present(const std::string &image, uint64_t sectors, uint8_t heads = 255,
                uint8_t spt = 63)
   {
      // Only the probe's answers change; the file is still what gets read. The sector count should
      // therefore match the file wherever its content is scanned.
      dev_.path = image;
      dev_.bytes = sectors * 512;
      dev_.scsi = true;
      dev_.geo = true;
      dev_.geoHeads = heads;
      dev_.geoSectors = spt;
      // Rounds down: 20480 sectors with 64 heads and 32 sectors give 10 cylinders, and 2000
      // sectors with 16 and 63 give 1.
      dev_.geoCyl = (uint16_t)(sectors / (heads * spt));
   }
   // Hands the list over to TearDown and returns it, so the call can be part of an expression. The
   // test must not free the list itself.
   DiskLibPartitionList *Keep(DiskLibPartitionList *pl)
   {
      lists_.push_back(pl);
      return pl;
   }
   // Uses EXPECT, so it also returns after a failure; callers check for NULL before using the
   // list.
   DiskLibPartitionList *FromDevice(const std::string &path)
   {
      DiskLibPartitionList *pl = NULL;
      EXPECT_EQ(DiskLib_GetPartitionListFromDevice(path.c_str(), &pl), DISKLIBERR_SUCCESS);
      return Keep(pl);
   }

   FakeDevice dev_;
   DiskLibDeviceProbe probe_;
   // Freed in TearDown.
   std::vector<DiskLibPartitionList *> lists_;
};

struct TableCase {
   const char *name;
   const char *script;
   int tables;                     // partition tables (MBR and EBRs)
};

// Two readers of the same image have to agree: the library through an open disk, and sfdisk on the
// file. The second script has an extended partition from 4096 with two logical ones, so three
// tables are chained: the MBR and one per logical partition.
TEST_F(DeviceTest, ListThroughFlatDiskEqualsSfdisk)
{
   const TableCase cases[] = {
      { "primaries", "label: dos\nstart=2048,size=4096,type=83,bootable\n"
                     "start=6144,size=2048,type=7\nstart=8192,size=1024,type=82\n", 1 },
      { "logicals", "label: dos\nstart=2048,size=2048,type=83,bootable\n"
                    "start=4096,size=12288,type=5\nstart=6144,size=2048,type=83\n"
                    "start=10240,size=2048,type=7\n", 3 },
   };
   for (const TableCase &c : cases) {
      SCOPED_TRACE(c.name);
      std::string image = Image(std::string(c.name) + ".img", 20480);
      Sfdisk(image, c.script);
      Handle *h = FlatDisk(image, 20480);
      ASSERT_NE(h, nullptr);
      DiskLibPartitionList *pl = NULL;
      ASSERT_EQ(DiskLibGetPartitionListFromHandle(h, &pl), DISKLIBERR_SUCCESS);
      Keep(pl);
      EXPECT_EQ(Parts(pl), SfdiskParts(image));
      // A list read through a disk handle comes from no device, so the device name is absent and
      // the geometry below is zero.
      EXPECT_EQ(pl->deviceName, nullptr);
      EXPECT_EQ(pl->magic->capacity, 20480u);
      EXPECT_EQ(pl->magic->physGeo.sectors, 0u);
      // Asserted, since the entries of partTableStart are indexed next.
      ASSERT_EQ(pl->magic->numPartitionTables, c.tables);
      EXPECT_EQ(pl->magic->partTableStart[0], 0u);
      if (c.tables > 1) {
         // The extended partition and the link to the second logical one.
         EXPECT_EQ(pl->magic->partTableStart[1], 4096u);
         EXPECT_EQ(pl->magic->partTableStart[2], 8192u);
      }
      EXPECT_EQ(pl->magic->partitionList->numPT, c.tables);
      EXPECT_EQ(Close(h), DISKLIBERR_SUCCESS);
   }
}

TEST_F(DeviceTest, InvalidAndSkippedEntries)
{
   struct Entry {
      uint8_t active, type;
      uint32_t start, size;
   };
   struct Case {
      const char *name;
      std::vector<Entry> entries;
      uint64_t capacity;
      DiskLibErrorType err;
      // How many entries the list must hold on success.
      size_t listed;
   };
   // An end equal to the capacity is allowed: 2048 + 2048 = 4096. With size 2049 the end is 4097,
   // and the whole table is refused. A partition starting at 4096 is refused too, because the
   // sectors run from 0 to 4095. Entries with size 0 or start 0 are passed over without spoiling
   // the table, so the last case lists one of its three.
   const Case cases[] = {
      { "no table", {}, 4096, DISKLIBERR_INVALIDDEVICE, 0 },
      { "bad active flag", { { 0x01, 0x83, 2048, 1024 } }, 4096,
        DISKLIBERR_INVALIDPARTITIONTABLE, 0 },
      { "ends at the capacity", { { 0x80, 0x83, 2048, 2048 } }, 4096, DISKLIBERR_SUCCESS, 1 },
      { "ends one sector past it", { { 0, 0x83, 2048, 2049 } }, 4096,
        DISKLIBERR_INVALIDPARTITIONTABLE, 0 },
      { "starts at the capacity", { { 0, 0x83, 4096, 0 }, { 0, 0x83, 4096, 1 } }, 4096,
        DISKLIBERR_INVALIDPARTITIONTABLE, 0 },
      { "zero size and sector 0 skipped",
        { { 0, 0x83, 100, 0 }, { 0, 0x83, 0, 50 }, { 0, 0x07, 2048, 100 } }, 4096,
        DISKLIBERR_SUCCESS, 1 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string image = Image("bad.img", 4096);
      // With no entries MbrEntry is not called, so the image also lacks the magic. That is the
      // difference between no table and a bad one.
      for (size_t i = 0; i < c.entries.size(); i++) {
         const Entry &e = c.entries[i];
         MbrEntry(image, (int)i, e.active, e.type, e.start, e.size);
      }
      Handle *h = FlatDisk(image, c.capacity);
      ASSERT_NE(h, nullptr);
      // Starts as a junk pointer to show that a failure resets it to NULL.
      DiskLibPartitionList *pl = (DiskLibPartitionList *)1;
      DiskLibError err = DiskLibGetPartitionListFromHandle(h, &pl);
      EXPECT_EQ(DiskLib_ErrorType(err), c.err);
      if (c.err == DISKLIBERR_SUCCESS) {
         ASSERT_NE(pl, nullptr);
         // A successful list goes to Keep, so TearDown frees it.
         EXPECT_EQ((size_t)Keep(pl)->numPartitions, c.listed);
      } else {
         EXPECT_EQ(pl, nullptr);
      }
      EXPECT_EQ(Close(h), DISKLIBERR_SUCCESS);
   }
   std::string log = LogText();
   EXPECT_NE(log.find("DEVCREAT: Zero size partition encountered. Skipping."), std::string::npos);
   EXPECT_NE(log.find("DEVCREAT: Start sector 0 partition encountered. Skipping."),
             std::string::npos);
   EXPECT_NE(log.find("DEVCREAT: Bogus partition table detected. Invalid start/size."),
             std::string::npos);
}

TEST_F(DeviceTest, ListFromDeviceCarriesItsFacts)
{
   std::string image = Image("sda.img", 20480);
   Sfdisk(image, "label: dos\nstart=2048,size=8192,type=83\n");
   // Unlike the flat disk's list, this one must carry a name and a geometry, which the probe
   // supplies here.
   Present(image, 20480, 64, 32);
   DiskLibPartitionList *pl = FromDevice(image);
   ASSERT_NE(pl, nullptr);
   EXPECT_EQ(Parts(pl), SfdiskParts(image));
   EXPECT_STREQ(pl->deviceName, image.c_str());
   EXPECT_STREQ(pl->magic->deviceName, image.c_str());
   EXPECT_EQ(pl->magic->capacity, 20480u);
   EXPECT_FALSE(pl->magic->isIde);
   EXPECT_NE(pl->magic->physGeo.sectors, 0u);
   // A new list selects nothing; the caller marks the partitions a disk may use.
   EXPECT_FALSE(pl->partition[0].accessible);

   // A path that is no block device: nothing is opened or scanned.
   std::string plain = Image("plain.img", 20480);
   DiskLibPartitionList *none = (DiskLibPartitionList *)1;
   EXPECT_EQ(DiskLib_GetPartitionListFromDevice(plain.c_str(), &none),
             DISKLIBERR_INVALIDDEVICE);
   EXPECT_EQ(none, nullptr);
   EXPECT_NE(LogText().find("DEVCREAT: '" + plain + "' does not appear to be a device"),
             std::string::npos);
}

/* The layout of disk creation's example: one partition at 63 of 1000 on 2000 sectors. */
class DeviceLayoutTest : public DeviceTest {
protected:
   // Prepares the input of a creation call. The table has to be written before the device is
   // scanned, and pl_ stays owned by the fixture's lists.
   void MakeDevice(const std::string &script, uint64_t sectors)
   {
      image_ = Image("dev.img", sectors);
      Sfdisk(image_, script);
      Present(image_, sectors, 16, 63);
      pl_ = FromDevice(image_);
      ASSERT_NE(pl_, nullptr);
      // The layouts expected by the tests count in tracks of 63 sectors, so another geometry would
      // make their numbers meaningless.
      ASSERT_EQ(pl_->magic->physGeo.sectors, 63u);
      memset(&param_, 0, sizeof param_);
      param_.adapterType = ADAPTER_LSILOGIC;
      param_.type = CREATETYPE_PARTITIONEDDEVICE;
      desc_ = Path("disk.rydk");
      table_ = Path("disk-pt.rydk");
      // param_ points into desc_, which must not change while param_ is in use.
      param_.u.partitionedDevice.descriptorFile = desc_.c_str();
      param_.u.partitionedDevice.partitionList = pl_;
   }

public:
   // Public because the output operator after the class names this type.
   struct Ext {
      DiskLibExtentType type;
      uint64_t length, offset;
      std::string file;
      bool operator==(const Ext &o) const
      {
         return type == o.type && length == o.length && offset == o.offset && file == o.file;
      }
   };
   static std::vector<Ext> Exts(const DiskLibCreateParam &custom)
   {
      std::vector<Ext> out;
      for (int i = 0; i < custom.u.custom.numExtents; i++) {
         const DiskLibExtentCreateParam &e = custom.u.custom.extent[i];
         EXPECT_EQ(e.perm, PERM_RW);
         // The flat files exist by the time the disk is assembled, so no extent may ask for one to
         // be created or allocated.
         EXPECT_FALSE(e.type == TYPE_FLAT && (e.u.flat.create || e.u.flat.allocate));
         // The offset is read for flat extents alone and reported as 0 for the others.
         out.push_back({ e.type, e.length, e.type == TYPE_FLAT ? e.u.flat.backingFileOffset : 0,
                         e.backingFile });
      }
      return out;
   }

protected:
   std::string image_, desc_, table_;
   DiskLibPartitionList *pl_ = nullptr;
   DiskLibCreateParam param_;
};

std::ostream &
operator<<(std::ostream &os, const DeviceLayoutTest::Ext &e)
{
   return os << "{" << e.type << "," << e.length << "," << e.offset << "," << e.file << "}";
}

// The track before the partition comes from the table file, the selected partition maps to the
// device at its own offset, and the rest reads as zeros: 63 + 1000 + 937 = 2000.
TEST_F(DeviceLayoutTest, CreationExampleLayout)
{
   MakeDevice("label: dos\nstart=63,size=1000,type=83\n", 2000);
   pl_->partition[0].accessible = TRUE;
   DiskLibCreateParam custom;
   ASSERT_EQ(DiskLibPartitionedDeviceCreateParam(&param_, table_.c_str(), &custom),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(custom.type, CREATETYPE_CUSTOM);
   EXPECT_EQ(custom.adapterType, ADAPTER_LSILOGIC);
   EXPECT_STREQ(custom.u.custom.descriptorFile, desc_.c_str());
   std::vector<Ext> want = { { TYPE_FLAT, 63, 0, table_ },
                             { TYPE_FLAT, 1000, 63, image_ },
                             { TYPE_ZERO, 937, 0, DISKLIB_DEVICE_ZERO_NAME } };
   EXPECT_EQ(Exts(custom), want);
   // Frees what the call allocated in custom; param_ is not affected and is used again below.
   DiskLibDeviceFreeCreateParam(&custom);

   // The table file is the device's first track, unchanged.
   std::vector<uint8_t> dev = ReadFile(image_);
   EXPECT_EQ(ReadFile(table_), std::vector<uint8_t>(dev.begin(), dev.begin() + 63 * 512));

   // A table file already there is refused and left alone.
   WriteFile(table_, { 1, 2, 3 });
   EXPECT_EQ(DiskLib_ErrorType(DiskLibPartitionedDeviceCreateParam(&param_, table_.c_str(),
                                                                  &custom)),
             DISKLIBERR_FILEEXISTS);
   // The three bytes written above must survive the refused call.
   EXPECT_EQ(ReadFile(table_), std::vector<uint8_t>({ 1, 2, 3 }));
}

TEST_F(DeviceLayoutTest, UnselectedPartitionsHiddenAndTablesPlaced)
{
   MakeDevice("label: dos\nstart=2048,size=2048,type=83,bootable\n"
              "start=4096,size=12288,type=5\nstart=6144,size=2048,type=83\n"
              "start=10240,size=2048,type=7\n", 20480);
   // The extended partition is not counted: the list holds the primary at 2048 and the logical
   // ones at 6144 and 10240.
   ASSERT_EQ(pl_->numPartitions, 3);
   pl_->partition[1].accessible = TRUE;   // the first logical partition only
   DiskLibCreateParam custom;
   ASSERT_EQ(DiskLibPartitionedDeviceCreateParam(&param_, table_.c_str(), &custom),
             DISKLIBERR_SUCCESS);
   const std::string z = DISKLIB_DEVICE_ZERO_NAME;
   // The lengths add up to the device's 20480 sectors. Each of the three tables gets a 63-sector
   // piece of the table file, at offsets 0, 63 and 126, although on the device they lie at 0, 4096
   // and 8192. The gap from a table to its partition is 2048 - 63 = 1985 zero sectors. The
   // unselected partitions read as zeros, and the selected one at 6144 maps to the device at the
   // same offset.
   std::vector<Ext> want = {
      { TYPE_FLAT, 63, 0, table_ },      { TYPE_ZERO, 1985, 0, z },
      { TYPE_ZERO, 2048, 0, z },         { TYPE_FLAT, 63, 63, table_ },
      { TYPE_ZERO, 1985, 0, z },         { TYPE_FLAT, 2048, 6144, image_ },
      { TYPE_FLAT, 63, 126, table_ },    { TYPE_ZERO, 1985, 0, z },
      { TYPE_ZERO, 2048, 0, z },         { TYPE_ZERO, 8192, 0, z },
   };
   EXPECT_EQ(Exts(custom), want);
   DiskLibDeviceFreeCreateParam(&custom);

   // The copies hide the unselected partitions (type 0x2D, not bootable).
   std::vector<uint8_t> t = ReadFile(table_);
   // Three tables of one track each, 96768 bytes.
   ASSERT_EQ(t.size(), 3u * 63 * 512);
   // Byte 4 of the first entry is its type. Table k begins at k * 63 * 512 in this file, so the
   // three checks below look at the same field in each copy.
   EXPECT_EQ(t[446 + 4], 0x2D);
   EXPECT_EQ(t[446], 0);
   // The selected partition keeps its real type.
   EXPECT_EQ(t[63 * 512 + 446 + 4], 0x83);
   EXPECT_EQ(t[2 * 63 * 512 + 446 + 4], 0x2D);
}

TEST_F(DeviceLayoutTest, OverlappingListRefusedWithoutFiles)
{
   MakeDevice("label: dos\nstart=2048,size=4096,type=83\nstart=8192,size=2048,type=83\n",
              20480);
   // The first partition covers sectors 2048 to 6143. Just the list is altered; the device's own
   // table stays valid, so the refusal comes from checking the list.
   pl_->partition[1].start = 4096;        // inside the first partition
   DiskLibCreateParam custom;
   EXPECT_EQ(DiskLibPartitionedDeviceCreateParam(&param_, table_.c_str(), &custom),
             DISKLIBERR_INVAL);
   // The list has to be checked before the table file is created, or a refused call would leave a
   // file behind.
   EXPECT_FALSE(Exists(table_));
}

// The capacity is passed in and the device is merely named, so no such device has to exist.
TEST_F(DeviceLayoutTest, FullDeviceIsOneFlatExtent)
{
   DiskLibCreateParam param;
   memset(&param, 0, sizeof param);
   param.adapterType = ADAPTER_BUSLOGIC;
   param.type = CREATETYPE_FULLDEVICE;
   param.u.fullDevice.descriptorFile = "full.rydk";
   param.u.fullDevice.deviceName = "/dev/sdz";
   DiskLibCreateParam custom;
   DiskLibFullDeviceCreateParam(&param, 123456, &custom);
   EXPECT_EQ(custom.type, CREATETYPE_CUSTOM);
   EXPECT_STREQ(custom.u.custom.descriptorFile, "full.rydk");
   EXPECT_EQ(Exts(custom), std::vector<Ext>({ { TYPE_FLAT, 123456, 0, "/dev/sdz" } }));
   DiskLibDeviceFreeCreateParam(&custom);
}

/* A partitionedDevice disk made from the device's list, opened as a chain. */
class DeviceSanityTest : public DeviceLayoutTest {
protected:
   // Builds the device, selects one partition by its index in the list, writes the descriptor and
   // opens it. The table file must not exist yet, because creation refuses to overwrite one; a
   // test that calls this twice has to remove it in between.
   Handle *MakeDisk(int accessible)
   {
      MakeDevice("label: dos\nstart=2048,size=4096,type=83\nstart=8192,size=2048,type=7\n",
                 20480);
      pl_->partition[accessible].accessible = TRUE;
      DiskLibCreateParam custom;
      EXPECT_EQ(DiskLibPartitionedDeviceCreateParam(&param_, table_.c_str(), &custom),
                DISKLIBERR_SUCCESS);
      std::string d = PartitionedDisk("disk.rydk", custom);
      // The descriptor text holds its own copies by now.
      DiskLibDeviceFreeCreateParam(&custom);
      return OpenHandle(d, 0);
   }
   DiskLibError Sanity(Handle *h) { return DiskLibPartitionedDeviceSanity(h); }
};

TEST_F(DeviceSanityTest, MatchingDeviceAndLinkList)
{
   Handle *h = MakeDisk(1);
   ASSERT_NE(h, nullptr);
   // Partition 0 is hidden in the disk's table while the device says Linux.
   EXPECT_EQ(Sanity(h), DISKLIBERR_SUCCESS);

   ChainInfo ci;
   ASSERT_EQ(chainInterface.GetInfo(h->hdr, &ci.info), DISKLIBERR_SUCCESS);
   // The last link is the one whose extents lie on the device.
   const DiskLinkInfo *bottom = ci.info->linkInfo[ci.info->numLinks - 1];
   DiskLibInfo info = {};
   ASSERT_EQ(DiskLibDeviceFillInfo(bottom, &info), DISKLIBERR_SUCCESS);
   // The list and the name come back as the caller's property: the list goes to TearDown, and the
   // name is freed here with free.
   Keep(info.partitionList);
   EXPECT_STREQ(info.deviceName, image_.c_str());
   free(info.deviceName);
   ASSERT_EQ(info.partitionList->numPartitions, 2);
   // Nothing in the descriptor says which partition was selected. The flags have to be derived
   // from the extents: zeros stand in for the first partition, and the device for the second.
   EXPECT_FALSE(info.partitionList->partition[0].accessible);
   EXPECT_TRUE(info.partitionList->partition[1].accessible);
}

TEST_F(DeviceSanityTest, ChangedDeviceIsAMismatch)
{
   struct Case {
      const char *name;
      int entry;
      uint8_t type;
      uint32_t start, size;
      const char *log;
   };
   // Entry 1 starts out as type 0x07 at 8192 with 2048 sectors. The first case halves its size,
   // the second changes its type alone, and the third adds a new entry at index 2.
   const Case cases[] = {
      { "size", 1, 0x07, 8192, 1024, "DEVCREAT: Partition start or size mismatch" },
      { "type of a mapped partition", 1, 0x83, 8192, 2048, "DEVCREAT: Partition type mismatch" },
      { "one more", 2, 0x82, 12288, 2048, "DEVCREAT: num Partition mismatch!" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Handle *h = MakeDisk(1);
      ASSERT_NE(h, nullptr);
      // The patch comes after the disk is made, so the disk's own table copy still shows the old
      // state. MakeDisk writes a new image, so changes do not pile up from case to case.
      MbrEntry(image_, c.entry, 0, c.type, c.start, c.size);
      EXPECT_EQ(Sanity(h), DISKLIBERR_PARTMISMATCH);
      EXPECT_NE(LogText().find(c.log), std::string::npos);
      EXPECT_EQ(Close(h), DISKLIBERR_SUCCESS);
      // Without this the next MakeDisk would fail because the table file exists.
      unlink(table_.c_str());
   }
   // The hidden partition's type may change on the device; its extent still must not.
   Handle *h = MakeDisk(1);
   ASSERT_NE(h, nullptr);
   // Start and size stay at 2048 and 4096; the type alone differs.
   MbrEntry(image_, 0, 0, 0x0C, 2048, 4096);
   EXPECT_EQ(Sanity(h), DISKLIBERR_SUCCESS);
}

TEST_F(DeviceSanityTest, LinksWithoutDeviceOrMatchingExtents)
{
   // Not a partitionedDevice disk: no device is probed at all.
   std::string image = Image("plain.img", 64);
   Handle *plain = FlatDisk(image, 64);
   ASSERT_NE(plain, nullptr);
   // Opening the disk may already have used the probe, so counting starts over just before the
   // check.
   dev_.calls = 0;
   EXPECT_EQ(Sanity(plain), DISKLIBERR_SUCCESS);
   EXPECT_EQ(dev_.calls, 0);

   MakeDevice("label: dos\nstart=63,size=1000,type=83\n", 2000);
   struct Case {
      const char *name;
      std::vector<std::string> extents;
      const char *log;
   };
   // The device's partition covers sectors 63 to 1062. In the second case the device extent begins
   // at 60, so no extent starts at 63. In the third the disk has just 60 sectors and the partition
   // lies wholly behind them.
   const Case cases[] = {
      { "no device extent", { "RW 63 FLAT \"disk-pt.rydk\" 0", "RW 1937 ZERO" },
        "Your disk doesn't have a single partition selected.  Please regenerate." },
      { "no extent at the partition",
        { "RW 60 FLAT \"disk-pt.rydk\" 0", "RW 1000 FLAT \"" + image_ + "\" 60",
          "RW 940 ZERO" },
        "DEVCREAT: Partition mismatch!" },
      { "partition past the extents", { "RW 60 FLAT \"" + image_ + "\" 0" },
        "DEVCREAT: Partition mismatch!" },
   };
   // An empty table is enough here, as the mismatch has to be found from the extents.
   WriteFile(table_, std::vector<uint8_t>(63 * 512, 0));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=1\nparentCID=ffffffff\n"
                         "createType=\"partitionedDevice\"\n\n# Extent description\n";
      for (const std::string &e : c.extents) {
         text += e + "\n";
      }
      WriteFile(desc_, std::vector<uint8_t>(text.begin(), text.end()));
      // The disk opens despite the unsuitable extents; the mismatch shows when the list is
      // requested.
      Handle *h = OpenHandle(desc_, 0);
      ASSERT_NE(h, nullptr);
      ChainInfo ci;
      ASSERT_EQ(chainInterface.GetInfo(h->hdr, &ci.info), DISKLIBERR_SUCCESS);
      DiskLibPartitionList *pl = (DiskLibPartitionList *)1;
      EXPECT_EQ(DiskLibGetPartitionList(ci.info->linkInfo[0], &pl), DISKLIBERR_PARTMISMATCH);
      EXPECT_EQ(pl, nullptr);
      EXPECT_NE(LogText().find(c.log), std::string::npos);
      EXPECT_EQ(Close(h), DISKLIBERR_SUCCESS);
   }
}

/* Host device facts, each device declared through the probe. */
TEST_F(DeviceTest, DeviceFacts)
{
   // The reported 16383 x 16 x 63 describes 16514064 sectors. Four times that, 66056256, is more
   // than the identity's geometry can express.
   const uint64_t big = 16383ull * 16 * 63 * 4;   // an LBA IDE disk's sectors
   struct Case {
      const char *name;
      FakeDevice dev;
      bool mbr;                   // a table the BIOS geometry (255/63) can be guessed from
      DiskLibErrorType err;
      // The two geometries and the IDE flag are compared on success alone; the capacity is
      // compared on failure too.
      DiskGeometry phys, bios;
      bool ide;
      uint64_t cap;
      const char *log;
   };
   // A device with the kernel geometry c/h/s (when geo), neither SCSI nor IDE.
   auto kernel = [](uint64_t sectors, bool geo, uint16_t c, uint8_t h, uint8_t s) {
      FakeDevice d;
      d.bytes = sectors * 512;
      d.geo = geo;
      d.geoCyl = c;
      d.geoHeads = h;
      d.geoSectors = s;
      return d;
   };
   auto scsi = [&](uint64_t sectors, bool geo, uint16_t c, uint8_t h, uint8_t s) {
      FakeDevice d = kernel(sectors, geo, c, h, s);
      d.scsi = true;
      return d;
   };
   // The identity geometry is free, while the kernel's has 16 heads and 63 sectors and its own
   // cylinder count. The two can differ, which tells the test where the result was taken from.
   auto ide = [&](uint64_t sectors, uint16_t ic, uint16_t ih, uint16_t is, uint16_t gc) {
      FakeDevice d = kernel(sectors, true, gc, 16, 63);
      d.identity = true;
      d.idCyl = ic;
      d.idHeads = ih;
      d.idSectors = is;
      return d;
   };
   FakeDevice loop = kernel(204800, false, 0, 0, 0);
   FakeDevice nvme = kernel(204800, true, 100, 64, 32);
   // The byte size query fails, so the size has to come from the sector count query.
   FakeDevice size32 = scsi(204800, true, 100, 64, 32);
   size32.size64 = false;
   // Copied from size32, so that both size queries fail.
   FakeDevice noSize = size32;
   noSize.size32 = false;
   FakeDevice noGeo = scsi(204800, false, 0, 0, 0);
   FakeDevice zeroGeo = scsi(204800, true, 0, 64, 32);
   // On a SCSI disk a table's 255/63 overrides the kernel's geometry: 204800 / 16065 gives 12
   // whole cylinders. For IDE the BIOS cylinders stop at 1024 while the physical count stays. A
   // SCSI disk without a kernel geometry fails, but a loop device gets a computed one: 100 x 64 x
   // 32 = 204800. The capacity is still delivered when the geometry fails, and it is 0 only when
   // no size query works.
   const Case cases[] = {
      { "scsi, kernel geometry", scsi(204800, true, 100, 64, 32), false, DISKLIBERR_SUCCESS,
        { 100, 64, 32 }, { 100, 64, 32 }, false, 204800, NULL },
      { "scsi, geometry of the table", scsi(204800, true, 100, 64, 32), true,
        DISKLIBERR_SUCCESS, { 12, 255, 63 }, { 12, 255, 63 }, false, 204800, NULL },
      { "scsi without kernel geometry", noGeo, false, DISKLIBERR_SYSTEM, {}, {}, false, 204800,
        "Unable to retrieve geometry." },
      { "scsi with zero geometry", zeroGeo, false, DISKLIBERR_INVALIDDEVICE, {}, {}, false,
        204800, "Failed to get valid geometry 0/64/32" },
      { "ide, BIOS cylinders capped", ide(4096 * 1008, 4096, 16, 63, 4096), false,
        DISKLIBERR_SUCCESS, { 4096, 16, 63 }, { 1024, 16, 63 }, true, 4096 * 1008,
        "IDE disk 4128768 4096/16/63" },
      { "lba ide", ide(big, 16383, 16, 63, 65535), false, DISKLIBERR_SUCCESS,
        { 16383, 16, 63 }, { 1024, 16, 63 }, true, big, "LBA IDE disk" },
      { "ide without geometry", ide(4096 * 1008, 4096, 0, 63, 4096), false,
        DISKLIBERR_INVALIDDEVICE, {}, {}, true, 4096 * 1008,
        "Failed to get valid geometry from IDENTITY 4096/0/63" },
      { "loop: computed geometry", loop, false, DISKLIBERR_SUCCESS, { 100, 64, 32 },
        { 100, 64, 32 }, false, 204800, "No SCSI or IDE identity" },
      { "nvme: kernel geometry", nvme, false, DISKLIBERR_SUCCESS, { 100, 64, 32 },
        { 100, 64, 32 }, false, 204800, NULL },
      { "size in sectors", size32, false, DISKLIBERR_SUCCESS, { 100, 64, 32 }, { 100, 64, 32 },
        false, 204800, NULL },
      { "no size", noSize, false, DISKLIBERR_SYSTEM, {}, {}, false, 0,
        "Unable to retrieve capacity." },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Truncated anew each time, so a table written for one case does not reach the next. The
      // file is much smaller than the declared device, because the capacity comes from the probe.
      std::string image = Image("dev.img", 4096);
      if (c.mbr) {
         // The partition ends on sector 32129, whose CHS address is 1/254/63. The highest head and
         // sector number there reveal 255 heads and 63 sectors.
         MbrEntry(image, 0, 0x80, 0x83, 63, 2 * 255 * 63 - 63, 255, 63);
      }
      dev_ = c.dev;
      // Set after the copy, which would otherwise bring in the case's empty path.
      dev_.path = image;
      // The outputs start with values other than those expected, so one that is never stored shows
      // as a failure.
      SectorType cap = 1;
      DiskGeometry phys = { 9, 9, 9 }, bios = { 9, 9, 9 };
      Bool isIde = !c.ide;
      DiskLibError err = DiskLibDeviceGetFacts(image.c_str(), &cap, &phys, &bios, &isIde);
      EXPECT_EQ(DiskLib_ErrorType(err), c.err);
      EXPECT_EQ(cap, c.cap);
      if (c.err == DISKLIBERR_SUCCESS) {
         EXPECT_EQ(isIde, c.ide);
         EXPECT_EQ(std::vector<uint32_t>({ phys.cylinders, phys.heads, phys.sectors }),
                   std::vector<uint32_t>({ c.phys.cylinders, c.phys.heads, c.phys.sectors }));
         EXPECT_EQ(std::vector<uint32_t>({ bios.cylinders, bios.heads, bios.sectors }),
                   std::vector<uint32_t>({ c.bios.cylinders, c.bios.heads, c.bios.sectors }));
      }
      if (c.log != NULL) {
         EXPECT_NE(LogText().find(c.log), std::string::npos);
      }
   }

   // Neither a regular file nor a directory is a device; nothing is opened.
   DiskLibDevice_SetProbe(NULL);
   for (const std::string &path : { Image("file.img", 8), dir_ }) {
      SectorType cap = 1;
      DiskGeometry phys, bios;
      Bool isIde;
      EXPECT_FALSE(DiskLibDeviceIsBlockDevice(path.c_str()));
      EXPECT_EQ(DiskLibDeviceGetFacts(path.c_str(), &cap, &phys, &bios, &isIde),
                DISKLIBERR_INVALIDDEVICE);
      // The capacity has to be reset to 0 as well when the path is refused.
      EXPECT_EQ(cap, 0u);
   }
}

/* A real loop device, where the test may attach one. */
TEST_F(DeviceTest, LoopDevice)
{
   std::string image = Image("loop.img", 20480);
   Sfdisk(image, "label: dos\nstart=2048,size=4096,type=83\nstart=8192,size=2048,type=7\n");
   // Prints the name of the device it attached, or nothing where the test lacks the rights or a
   // free device.
   std::string cmd = "losetup -f --show '" + image + "' 2>/dev/null";
   FILE *f = popen(cmd.c_str(), "r");
   char buf[256] = "";
   bool got = f != nullptr && fgets(buf, sizeof buf, f) != nullptr;
   if (f != nullptr) {
      pclose(f);
   }
   std::string loopDev(buf);
   // fgets keeps the newline, which would spoil the path and the detach command.
   while (!loopDev.empty() && loopDev.back() == '\n') {
      loopDev.pop_back();
   }
   // Not every machine lets a test attach devices, so this counts as a skip and not as a failure.
   if (!got || loopDev.empty()) {
      GTEST_SKIP() << "no loop device could be attached";
   }
   // From here the library asks the kernel instead of dev_.
   DiskLibDevice_SetProbe(NULL);
   SectorType cap = 0;
   DiskGeometry phys, bios;
   Bool isIde = TRUE;
   // The checks from here on use EXPECT. A failed ASSERT would return early and leave the loop
   // device attached.
   EXPECT_EQ(DiskLibDeviceGetFacts(loopDev.c_str(), &cap, &phys, &bios, &isIde),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(cap, 20480u);
   EXPECT_FALSE(isIde);
   // Widened to 64 bits before multiplying; the product is nonzero only if all three values are.
   EXPECT_NE((uint64_t)bios.cylinders * bios.heads * bios.sectors, 0u);
   DiskLibPartitionList *pl = FromDevice(loopDev);
   if (pl != nullptr) {
      // The same table read through the kernel's device must match what sfdisk finds in the file
      // behind it.
      EXPECT_EQ(Parts(pl), SfdiskParts(image));
   }
   std::string detach = "losetup -d '" + loopDev + "'";
   EXPECT_EQ(system(detach.c_str()), 0);
}

}  // namespace
