/*
 * Host device facts: whether a path is a block device, its capacity, its
 * physical geometry, the BIOS geometry a guest gets, and whether it is an
 * IDE disk.
 *
 * Linux has no /dev/hd* any more: SATA disks are sd devices and answer
 * SCSI_IOCTL_GET_IDLUN, while loop and NVMe devices answer neither that
 * nor HDIO_GET_IDENTITY.  Those are treated as SCSI disks whose BIOS
 * geometry is the kernel's HDIO_GETGEO or, where the kernel has none, the
 * geometry a new SCSI disk of that capacity gets.
 */
#include "disklib/diskLibDevice.h"

#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>

#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>

#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "user/log.h"

// Tells whether a host path is a block device and collects its capacity and geometries. The facts
// are gathered on one read-only handle in a fixed order: capacity, a BIOS geometry guessed from
// the first sector, then the identity requests that choose between the SCSI and the IDE branch.
// Each step builds on the results before it. The block device test and the device requests go
// through one replaceable probe shared by the whole file, while opening, reading and closing go
// straight to the I/O manager.
#define LGPFX "DISKLIB-DEVCRL: "

// Holds where unsigned long has 8 bytes; a 32-bit build stops here.
static_assert(sizeof(struct hd_geometry) == 16, "the kernel's geometry record");

/* HDIO_GET_IDENTITY: 256 little-endian words of ATA identify data. */
#define ATA_IDENTIFY_BYTES 512
// Word indices, not byte offsets: IdentifyWord finds the heads, word 3, in bytes 6 and 7.
#define ATA_ID_CYLINDERS 1
#define ATA_ID_HEADS 3
#define ATA_ID_SECTORS 6

/* The CHS limits of IDE: BIOS cylinders, and identify data of an LBA disk. */
#define IDE_MAX_BIOS_CYLINDERS 1024
#define IDE_LBA_CYLINDERS 16383
#define IDE_LBA_SECTORS 63

// stat follows symbolic links, so a link to a device counts as one. A path that cannot be examined
// answers FALSE.
static Bool
HostIsBlockDevice(void *, const char *path)
{
   struct stat st;
   return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

static AIOMgrError
HostIoctl(void *, AIOHandle handle, unsigned long request, void *arg)
{
   return AIOMgr_SyncPosixIoctl(handle, (int)request, arg);
}

static const DiskLibDeviceProbe hostProbe = { HostIsBlockDevice, HostIoctl, NULL };
// Never NULL, so it is used unchecked. Only the pointer is kept, which means that a probe set from
// outside has to live as long as it is in place.
static const DiskLibDeviceProbe *probe = &hostProbe;

// Returns the probe that was in place so that the caller can restore it; NULL brings back the
// host's own. The swap takes no lock, so it belongs where no other thread is asking for device
// facts.
const DiskLibDeviceProbe *
DiskLibDevice_SetProbe(const DiskLibDeviceProbe *newProbe)
{
   const DiskLibDeviceProbe *old = probe;
   probe = newProbe != NULL ? newProbe : &hostProbe;
   return old;
}

static AIOMgrError
DeviceIoctl(AIOHandle handle, unsigned long request, void *arg)
{
   return probe->ioctl(probe->ctx, handle, request, arg);
}

Bool
DiskLibDeviceIsBlockDevice(const char *deviceName)
{
   return deviceName != NULL && probe->isBlockDevice(probe->ctx, deviceName);
}

static DiskLibError
FactsIOMgrError(AIOMgrError aioErr)
{
   return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
}

// Joined byte by byte, so the result does not depend on the host's byte order: FF 3F gives 0x3FFF,
// or 16383.
static uint16_t
IdentifyWord(const uint8_t *id, int word)
{
   return (uint16_t)(id[2 * word] | (id[2 * word + 1] << 8));
}

/* The kernel's geometry; FALSE (with the error word) when it has none. */
static Bool
KernelGeometry(AIOHandle handle, DiskGeometry *geo, AIOMgrError *aioErr)
{
   // Zeroed first, so a field that the request leaves unset reads as 0. geo is written only on
   // success.
   struct hd_geometry g;
   memset(&g, 0, sizeof g);
   *aioErr = DeviceIoctl(handle, HDIO_GETGEO, &g);
   if (!AIOMgr_IsSuccess(*aioErr)) {
      return FALSE;
   }
   geo->cylinders = g.cylinders;
   geo->heads = g.heads;
   geo->sectors = g.sectors;
   return TRUE;
}

// Computed in 64 bits. A result of 0 means that some factor is 0, which ScsiFacts takes as an
// unusable geometry.
static uint64_t
GeoSectors(const DiskGeometry *geo)
{
   return (uint64_t)geo->cylinders * geo->heads * geo->sectors;
}

/*
 * A SCSI disk, or (noIdentity) a device that answers neither the SCSI nor
 * the IDE request: the physical geometry is the BIOS one.
 */
static DiskLibError
ScsiFacts(AIOHandle handle, SectorType cap, Bool biosKnown, Bool noIdentity,
          DiskGeometry *physGeo, DiskGeometry *biosGeo)
{
   // When the partition table has already supplied biosGeo, the kernel is not asked at all.
   if (!biosKnown) {
      AIOMgrError aioErr;
      Bool haveKernel = KernelGeometry(handle, biosGeo, &aioErr);
      // Only a device without an identity may fall back on a computed geometry. For one that
      // answered the SCSI request, a failed kernel request is an error.
      if (noIdentity && (!haveKernel || GeoSectors(biosGeo) == 0)) {
         // Loop devices have no kernel geometry: take a new disk's.
         memset(biosGeo, 0, sizeof *biosGeo);
         Geometry_Capacity2CHS(ADAPTER_LSILOGIC, cap, biosGeo);
         Log(LGPFX "No SCSI or IDE identity; geometry from the capacity.\n");
      } else if (!haveKernel) {
         NOT_TESTED();
         Log(LGPFX "Unable to retrieve geometry.\n");
         return FactsIOMgrError(aioErr);
      }
   }
   // Has to come before the division below: a nonzero product proves that neither heads nor
   // sectors is 0.
   if (GeoSectors(biosGeo) == 0) {
      NOT_TESTED();
      Log(LGPFX "Failed to get valid geometry %d/%d/%d\n", (int)biosGeo->cylinders,
          (int)biosGeo->heads, (int)biosGeo->sectors);
      return DiskLib_MakeError(DISKLIBERR_INVALIDDEVICE, 0);
   }
   // A mismatch is logged and the geometry kept. 2097152 sectors at 255 heads and 63 sectors make
   // 2097152 / 16065 = 130 whole cylinders.
   if (cap / ((uint64_t)biosGeo->heads * biosGeo->sectors) != biosGeo->cylinders) {
      NOT_TESTED();
      Log(LGPFX "Capacity %" PRIu64 " doesn't match geometry %d/%d/%d\n", cap,
          (int)biosGeo->cylinders, (int)biosGeo->heads, (int)biosGeo->sectors);
   }
   *physGeo = *biosGeo;
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
IdeFacts(AIOHandle handle, SectorType cap, Bool biosKnown, const uint8_t *identity,
         DiskGeometry *physGeo, DiskGeometry *biosGeo)
{
   physGeo->cylinders = IdentifyWord(identity, ATA_ID_CYLINDERS);
   physGeo->heads = IdentifyWord(identity, ATA_ID_HEADS);
   physGeo->sectors = IdentifyWord(identity, ATA_ID_SECTORS);
   // Refused before the capacity is divided by heads and sectors further down.
   if (physGeo->cylinders == 0 || physGeo->heads == 0 || physGeo->sectors == 0) {
      NOT_TESTED();
      Log(LGPFX "Failed to get valid geometry from IDENTITY %d/%d/%d\n",
          (int)physGeo->cylinders, (int)physGeo->heads, (int)physGeo->sectors);
      return DiskLib_MakeError(DISKLIBERR_INVALIDDEVICE, 0);
   }
   if (!biosKnown) {
      AIOMgrError aioErr;
      if (!KernelGeometry(handle, biosGeo, &aioErr)) {
         NOT_TESTED();
         Log(LGPFX "Unable to retrieve geometry.\n");
         return FactsIOMgrError(aioErr);
      }
   }
   // Only the cylinders are cut: 16383/255/63 becomes 1024/255/63.
   if (biosGeo->cylinders > IDE_MAX_BIOS_CYLINDERS) {
      biosGeo->cylinders = IDE_MAX_BIOS_CYLINDERS;
   }

   // The cylinder count in the identify data stops at 16383, so a larger computed one is expected
   // for a big disk and is not reported as a disagreement. 156301488 sectors at 16 heads and 63
   // sectors come to 155061. The branches differ only in what they log.
   uint64_t cylinders = cap / physGeo->heads / physGeo->sectors;
   if (physGeo->cylinders == IDE_LBA_CYLINDERS && physGeo->sectors == IDE_LBA_SECTORS &&
       cylinders > IDE_LBA_CYLINDERS) {
      NOT_TESTED();
      Log(LGPFX "LBA IDE disk %" PRIu64 " %d(%" PRIu64 ")/%d/%d\n", cap, IDE_LBA_CYLINDERS,
          cylinders, (int)physGeo->heads, IDE_LBA_SECTORS);
   } else {
      if (cylinders != physGeo->cylinders) {
         NOT_TESTED();
         Log(LGPFX "Linux disagrees with cylinder calculation (%d vs %" PRIu64 ")\n",
             (int)physGeo->cylinders, cylinders);
      }
      Log(LGPFX "IDE disk %" PRIu64 " %d/%d/%d\n", cap, (int)physGeo->cylinders,
          (int)physGeo->heads, (int)physGeo->sectors);
   }
   return DISKLIBERR_SUCCESS;
}

/* Everything after the open; the caller closes the handle. */
static DiskLibError
OpenDeviceFacts(AIOHandle handle, SectorType *cap, DiskGeometry *physGeo,
                DiskGeometry *biosGeo, Bool *isIde)
{
   uint64_t bytes = 0;
   AIOMgrError aioErr = DeviceIoctl(handle, BLKGETSIZE64, &bytes);
   if (AIOMgr_IsSuccess(aioErr)) {
      *cap = bytes / DISKLIB_SECTOR_SIZE;
   } else {
      // The older request fills an unsigned long and already counts 512-byte units, so its result
      // is not divided.
      unsigned long sectors = 0;
      aioErr = DeviceIoctl(handle, BLKGETSIZE, &sectors);
      if (!AIOMgr_IsSuccess(aioErr)) {
         NOT_TESTED();
         Log(LGPFX "Unable to retrieve capacity.\n");
         return FactsIOMgrError(aioErr);
      }
      *cap = sectors;
   }

   uint8_t mbr[DISKLIB_SECTOR_SIZE];
   struct iovec v = { mbr, sizeof mbr };
   // The order of the two operands matters: mbr holds data only after the read has succeeded. If
   // either fails, the geometry is sought elsewhere and the call goes on.
   Bool biosKnown =
      AIOMgr_IsSuccess(AIOMgr_Queue(handle, &v, 1, OP_READ, 0, sizeof mbr, 0, NULL, NULL)) &&
      GeometryGuess_Partition(mbr, *cap, biosGeo) == 0;
   if (!biosKnown) {
      // Drops whatever a failed guess left behind.
      memset(biosGeo, 0, sizeof *biosGeo);
   }

   // Only whether the request is answered counts; the two ints it fills are not used.
   int idlun[2] = { 0, 0 };
   if (AIOMgr_IsSuccess(DeviceIoctl(handle, SCSI_IOCTL_GET_IDLUN, idlun))) {
      *isIde = FALSE;
      return ScsiFacts(handle, *cap, biosKnown, FALSE, physGeo, biosGeo);
   }
   // Tried only after the SCSI request failed, so a disk that answers both is treated as SCSI.
   uint8_t identity[ATA_IDENTIFY_BYTES];
   memset(identity, 0, sizeof identity);
   aioErr = DeviceIoctl(handle, HDIO_GET_IDENTITY, identity);
   if (!AIOMgr_IsSuccess(aioErr)) {
      *isIde = FALSE;
      return ScsiFacts(handle, *cap, biosKnown, TRUE, physGeo, biosGeo);
   }
   *isIde = TRUE;
   return IdeFacts(handle, *cap, biosKnown, identity, physGeo, biosGeo);
}

// Capacity and geometries are zeroed before anything can fail, but *isIde is set only once the
// identity requests have been tried. A late failure can leave some outputs filled, so go by the
// return value.
DiskLibError
DiskLibDeviceGetFacts(const char *deviceName, SectorType *cap, DiskGeometry *physGeo,
                      DiskGeometry *biosGeo, Bool *isIde)
{
   ASSERT(cap != NULL && physGeo != NULL && biosGeo != NULL && isIde != NULL);
   *cap = 0;
   memset(physGeo, 0, sizeof *physGeo);
   memset(biosGeo, 0, sizeof *biosGeo);

   if (!DiskLibDeviceIsBlockDevice(deviceName)) {
      NOT_TESTED();
      Log(LGPFX "'%s' does not appear to be a valid device.\n",
          deviceName != NULL ? deviceName : "(null)");
      return DiskLib_MakeError(DISKLIBERR_INVALIDDEVICE, 0);
   }
   AIOHandle handle = NULL;
   AIOMgrError aioErr = AIOMgr_Open(&handle, deviceName, FILEIO_OPEN_ACCESS_READ, AIO_OPEN,
                                    diskLibMiscOptions.defaultSimpleAioMgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      NOT_TESTED();
      Log(LGPFX "Unable to open '%s': %s.\n", deviceName, AIOMgr_Err2StringEnglish(aioErr));
      return FactsIOMgrError(aioErr);
   }
   DiskLibError err = OpenDeviceFacts(handle, cap, physGeo, biosGeo, isIde);
   if (DiskLib_IsSuccess(err)) {
      Log(LGPFX "Facts for %s: Cap=%" PRIu64 " Phys C/H/S=%d/%d/%d BIOS C/H/S=%d/%d/%d "
          "Adap=%s\n", deviceName, *cap, (int)physGeo->cylinders, (int)physGeo->heads,
          (int)physGeo->sectors, (int)biosGeo->cylinders, (int)biosGeo->heads,
          (int)biosGeo->sectors, *isIde ? "IDE" : "SCSI");
   }
   AIOMgr_Close(handle);
   return err;
}
