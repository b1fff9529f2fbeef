/*
 * Disks on host block devices: the facts of a device (capacity, geometries,
 * IDE or SCSI), the partition lists of a device or of an open disk, the
 * open-time check of a partitionedDevice disk against its device, and the
 * extent layouts of fullDevice and partitionedDevice creation.
 *
 * A partitionedDevice disk covers the whole device: a selected partition
 * is a flat extent on the device, every other partition reads as zeros,
 * and the partition-table sectors come from a file of the disk's own that
 * holds copies of the tables (an unselected partition hidden in them).
 *
 * Every stat and ioctl on a device goes through the device probe, so that
 * tests can present a regular file as a device of any size and geometry.
 */
#ifndef QARSEN_DISKLIB_DISKLIBDEVICE_H
#define QARSEN_DISKLIB_DISKLIBDEVICE_H

#include <stdint.h>

#include "aiomgr/aioMgr.h"
#include "diskgeo/diskgeo.h"
#include "disklib/diskLib.h"
#include "misc/basicTypes.h"
#include "partition/partition.h"

/* Scan data of one list, kept for disk creation. */
typedef struct PartitionCreateMagic {
   SectorType capacity;             /* of the device or the virtual disk */
   DiskGeometry physGeo;            /* zero for a list read through a disk */
   DiskGeometry biosGeo;
   Bool isIde;
   char *deviceName;                /* owned; NULL through a disk */
   int32_t numPartitionTables;
   SectorType *partTableStart;      /* owned; the first is sector 0 */
   PartitionList *partitionList;    /* owned; numPartitionTables table copies */
} PartitionCreateMagic;

typedef struct DiskLibPartition {
   Bool accessible;                 /* mapped to the device (a link's list only) */
   SectorType start;
   SectorType size;
   char *type;                      /* owned; the type ID's name */
   Partition *magic;                /* the scanner's entry, owned by the scan data */
} DiskLibPartition;

typedef struct DiskLibPartitionList {
   char *deviceName;                /* owned; NULL through a disk */
   int32_t numPartitions;
   DiskLibPartition *partition;     /* owned; in the scanner's order (by start) */
   PartitionCreateMagic *magic;     /* owned */
} DiskLibPartitionList;

/*
 * Partition lists.  On failure *pPartList is NULL and nothing is left
 * allocated.  An active flag other than 0 and 0x80, or a partition reaching
 * past the capacity, is INVALIDPARTITIONTABLE; a table that cannot be read
 * is INVALIDDEVICE.
 */
DiskLibError DiskLib_GetPartitionListFromDevice(const char *deviceName,
                                                DiskLibPartitionList **pPartList);
/* The table the open disk holds in its own sectors; no device, no geometry. */
DiskLibError DiskLibGetPartitionListFromHandle(DiskHandle handle,
                                               DiskLibPartitionList **pPartList);
/*
 * The device's list of a partitionedDevice link, the partitions the link
 * maps marked accessible; PARTMISMATCH when the link's extents do not
 * start where the device's partitions do.
 */
struct DiskLinkInfo;
DiskLibError DiskLibGetPartitionList(const struct DiskLinkInfo *linkInfo,
                                     DiskLibPartitionList **outPL);
/*
 * Open-time check: success unless the bottom link is a partitionedDevice
 * link whose device no longer shows the partitions of the disk's own table
 * (PARTMISMATCH).  The handle must be valid.
 */
DiskLibError DiskLibPartitionedDeviceSanity(DiskHandle handle);
/*
 * The partition list and device name of DiskLibInfo for a partitionedDevice
 * bottom link; on failure both stay NULL.
 */
struct DiskLibInfo;
DiskLibError DiskLibDeviceFillInfo(const struct DiskLinkInfo *bottom, struct DiskLibInfo *info);
/* NULL is accepted. */
void DiskLib_FreePartitionList(DiskLibPartitionList *list);

/* The scan shared by the list readers; pcm->capacity must be set. */
DiskLibError DeviceCreateScanPartitions(DiskLibPartitionList *dlpl, PartitionCreateMagic *pcm,
                                        PartitionReadFunc reader, void *hndl);
/* Readers for the scanner: readData is an AIOHandle, respectively a DiskHandle. */
Bool DeviceCreatePartitionReader(void *readData, uint32_t startSector, int numSector,
                                 void *buf);
Bool DiskLibPartitionReader(void *readData, uint32_t startSector, int numSector, void *buf);

/*
 * Extent layouts of device disk creation.  Each fills custom as a custom
 * create parameter (adapter type, crypto choice and descriptor file of
 * param) with an allocated extent array whose names point into param and
 * tablePath; DiskLibDeviceFreeCreateParam frees the array.
 */
void DiskLibFullDeviceCreateParam(const DiskLibCreateParam *param, SectorType capacity,
                                  DiskLibCreateParam *custom);
/*
 * Writes the table copies to tablePath (created; an existing file is
 * refused and left alone), then lays out the device from sector 0: every
 * listed partition at its start (accessible ones on the device, the others
 * zeros and hidden in the copies), each table sector from the table file,
 * zeros between.  INVAL for a list without scan data or whose partitions
 * overlap each other or a table.
 */
DiskLibError DiskLibPartitionedDeviceCreateParam(const DiskLibCreateParam *param,
                                                 const char *tablePath,
                                                 DiskLibCreateParam *custom);
/* Writes numPartitionTables table copies of 63 sectors each to a new file. */
DiskLibError DiskLibCreatePartitionedDeviceTables(const char *tablePath,
                                                  const PartitionCreateMagic *pcm);
void DiskLibDeviceFreeCreateParam(DiskLibCreateParam *custom);

/* The backing-file name of zero extents in a device layout; never a file. */
#define DISKLIB_DEVICE_ZERO_NAME "*!?\\/@#$"

/*
 * Host device facts.  DeviceCreateHost_Sanity and
 * DeviceCreateHost_GetDeviceFacts (diskLibInt.h) answer through these.
 */
typedef struct DiskLibDeviceProbe {
   Bool (*isBlockDevice)(void *ctx, const char *path);
   /* A Linux ioctl on the open device: success or the error word. */
   AIOMgrError (*ioctl)(void *ctx, AIOHandle handle, unsigned long request, void *arg);
   void *ctx;
} DiskLibDeviceProbe;

/* Installs probe (NULL: the host's stat and ioctls); returns the one replaced. */
const DiskLibDeviceProbe *DiskLibDevice_SetProbe(const DiskLibDeviceProbe *probe);
Bool DiskLibDeviceIsBlockDevice(const char *deviceName);
/*
 * Capacity in sectors, physical and BIOS geometry, IDE or not.  A device
 * that is neither SCSI nor IDE (loop, NVMe) is treated as SCSI, its BIOS
 * geometry from the kernel or else computed from the capacity.
 */
DiskLibError DiskLibDeviceGetFacts(const char *deviceName, SectorType *cap,
                                   DiskGeometry *physGeo, DiskGeometry *biosGeo, Bool *isIde);

#endif
