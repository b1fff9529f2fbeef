/*
 * Host disk handles (type 12): a virtual disk file on this machine, made or
 * opened through the disk library and kept open while the handle lives.
 * Its properties are read-only.
 */
#ifndef QARSEN_KILNOR_KILNORHOSTDISK_H
#define QARSEN_KILNOR_KILNORHOSTDISK_H

#include <stdint.h>

#include "kilnor/kilnor.h"

enum {
   KILNOR_PROPERTY_HOST_DISK_PATH = 15000,
   KILNOR_PROPERTY_HOST_DISK_TYPE = 18005,
   KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE = 18006,
   KILNOR_PROPERTY_HOST_DISK_CAPACITY = 18007,
   KILNOR_PROPERTY_HOST_DISK_HW_VERSION = 18008,
   KILNOR_PROPERTY_HOST_DISK_DEVICE_PATH = 18009,
   KILNOR_PROPERTY_JOB_HOST_DISK = 63008,
};

/* KilnorDiskType; 0 for a disk of any other create type. */
enum {
   KILNOR_DISKTYPE_MONOLITHIC_SPARSE = 1,
   KILNOR_DISKTYPE_MONOLITHIC_FLAT = 2,
   KILNOR_DISKTYPE_SPLIT_SPARSE = 3,
   KILNOR_DISKTYPE_SPLIT_FLAT = 4,
   KILNOR_DISKTYPE_LEGACY_SPARSE = 5,
   KILNOR_DISKTYPE_FULL_DEVICE = 6,
   KILNOR_DISKTYPE_PARTITIONED_DEVICE = 7,
   KILNOR_DISKTYPE_ZOLT = 8,
   KILNOR_DISKTYPE_ZOLT_DEVICE = 9,
};

/* KilnorDiskAdapterType */
enum {
   KILNOR_DISKADAPTER_BUSLOGIC = 1,
   KILNOR_DISKADAPTER_LSILOGIC = 2,
   KILNOR_DISKADAPTER_IDE = 3,
   KILNOR_DISKADAPTER_LEGACY = 5,
};

/* Open flags. */
#define KILNOR_HOSTDISK_OPEN_NOIO   0x1
#define KILNOR_HOSTDISK_OPEN_LOCKED 0x2
#define KILNOR_HOSTDISK_OPEN_RDONLY 0x4

/*
 * Creates the disk list describes (15000, 18005, 18007; 18006, 18008 and
 * 18009 optional) on the asynchronous queue and opens it; the job's result
 * carries the handle as 63008.
 */
KilnorError Kilnor_CreateHostDisk(int handleType, KilnorHandle list, uint32_t openFlags,
                                  KilnorHandle job);
/* Opens an existing disk on the caller's thread; the job is finished on return. */
KilnorError Kilnor_OpenHostDisk(const char *path, uint32_t openFlags, KilnorHandle job);
/* Reads a disk's facts (opened read-only for the call); every out may be NULL. */
KilnorError KilnorHostDisk_GetInfo(const char *path, int64_t *outCapacity, int64_t *outUsed,
                                   int32_t *outDiskType, char **outDevicePath);
/* Our disk type of a disk-library create type; 0 when it has none. */
int32_t KilnorHostDisk_TypeOfCreateType(int createType);

/* Registers the host-disk type and its property table; idempotent. */
void KilnorHostDisk_Setup(void);

#endif
