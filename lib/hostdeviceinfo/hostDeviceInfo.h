/*
 * The console machine's devices that a VM can use: CD-ROM drives, hard
 * disks, floppies, serial, parallel and sound devices and generic SCSI
 * devices.
 *
 * Each finder scans the device and proc roots and probes every candidate
 * node with its driver's own ioctl; when the HAL binding (hal.h) runs and
 * supports the class, the class comes from HAL instead.  Every list and
 * every node belongs to the caller that received it.
 */
#ifndef QARSEN_HOSTDEVICEINFO_HOSTDEVICEINFO_H
#define QARSEN_HOSTDEVICEINFO_HOSTDEVICEINFO_H

#include <sys/stat.h>

#include "misc/basicTypes.h"

typedef struct HostDeviceInfo {
   char *name;        /* device file, such as /dev/sr0; always set */
   char *path;        /* device path to use when set; callers fall back to name */
   char *longName;    /* descriptive text of a generic SCSI device, or NULL */
   char *udi;         /* HAL's identifier of a HAL-found device, or NULL */
   Bool isSCSI;       /* the device sits on a SCSI bus */
   int id;            /* minor number where the scan knows it, else 0 */
   struct HostDeviceInfo *next;
} HostDeviceInfo;

/* Device classes, shared with the HAL binding. */
#define HOSTDEVICEINFO_CDROM  400
#define HOSTDEVICEINFO_DISK   401
#define HOSTDEVICEINFO_FLOPPY 402
#define HOSTDEVICEINFO_SCSI   403
#define HOSTDEVICEINFO_SERIAL 404

/*
 * List operations.  New puts a node with a copy of name (which must be
 * given) in front of next.  CopyList gives a deep copy in reverse order;
 * Concat appends second to first and returns the head; Reverse relinks the
 * nodes in reverse order into *head.
 */
HostDeviceInfo *HostDeviceInfo_New(const char *name, HostDeviceInfo *next);
HostDeviceInfo *HostDeviceInfo_CopyList(const HostDeviceInfo *list);
HostDeviceInfo *HostDeviceInfo_Concat(HostDeviceInfo *first, HostDeviceInfo *second);
void HostDeviceInfo_Reverse(HostDeviceInfo *list, HostDeviceInfo **head);
void HostDeviceInfo_FreeList(HostDeviceInfo *list);

/* Getters; the node must be given (and for GetName carry a name). */
const char *HostDeviceInfo_GetName(const HostDeviceInfo *dev);
const char *HostDeviceInfo_GetPath(const HostDeviceInfo *dev);
const char *HostDeviceInfo_GetLongName(const HostDeviceInfo *dev);
Bool HostDeviceInfo_IsSCSI(const HostDeviceInfo *dev);
HostDeviceInfo *HostDeviceInfo_GetNext(const HostDeviceInfo *dev);

/*
 * Finders.  With uniqueOnly a candidate whose minor number is already in
 * the list being built is skipped.  TRUE with a list in scan order
 * (possibly empty), FALSE when the scan failed (*list is then NULL).
 *   CDROMs      IDE CD-ROMs from <proc>/ide, then SCSI ones (scd, sr,
 *               <dev>/cdrom); FALSE only when both scans fail
 *   Disks       IDE disks from <proc>/ide, then <dev>/sda..sdy
 *   Floppies    <dev>/fd0..fd6 whose drive has a CMOS type
 *   SCSIDevices <dev>/sg* in name order
 *   SerialPorts <dev>/ttyS0..ttyS7 with a known port type (always scanned)
 *   SoundDevices <dev>/dsp, dsp0..dsp3
 *   ParallelPorts the parport* entries of <proc>/sys/dev/parport
 */
Bool HostDeviceInfo_FindHostCDROMs(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostDisks(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostFloppies(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSCSIDevices(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSerialPorts(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSoundDevices(Bool uniqueOnly, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostParallelPorts(Bool uniqueOnly, HostDeviceInfo **list);

/*
 * TRUE when the device answers SCSI pass-through (SCSI_IOCTL_GET_IDLUN).
 * "auto detect" (any case) stands for <dev>/cdrom.  Root rights are held
 * only around the open.
 */
Bool CDROM_RawVerify(const char *devicePath);

/*
 * SCSI LUN enumeration, which turns a SAN LUN name into a host device.
 * This platform has none: every operation answers NOTSUPPORTED and hands
 * out no device.
 */
typedef enum HostDeviceInfoLunResult {
   HOSTDEVICEINFO_LUN_SUCCESS = 0,
   HOSTDEVICEINFO_LUN_NOTSUPPORTED = 1,
} HostDeviceInfoLunResult;

HostDeviceInfoLunResult HostDeviceInfo_BeginLunEnum(void);
HostDeviceInfoLunResult HostDeviceInfo_EndLunEnum(void);
HostDeviceInfoLunResult HostDeviceInfo_GetLunDevice(const char *lunName, char **devicePath);
HostDeviceInfoLunResult HostDeviceInfo_ReleaseLunDevice(const char *devicePath);

/*
 * Settings: the roots the finders scan, "/dev" and "/proc" by default.
 * Node names are formed under the device root.  NULL restores the default.
 */
void HostDeviceInfo_SetDevRoot(const char *root);
void HostDeviceInfo_SetProcRoot(const char *root);

/*
 * The device probe: how nodes are opened, examined and asked.  Each call
 * answers like its system call (-1 with errno on failure).  stat follows
 * links.
 */
typedef struct HostDeviceInfoProbeOps {
   int (*open)(void *ctx, const char *path, int flags);
   int (*close)(void *ctx, int fd);
   int (*fstat)(void *ctx, int fd, struct stat *st);
   int (*stat)(void *ctx, const char *path, struct stat *st);
   int (*ioctl)(void *ctx, int fd, unsigned long request, void *arg);
   void *ctx;
} HostDeviceInfoProbeOps;

/* Installs ops (NULL: the host's system calls); returns the ones replaced. */
const HostDeviceInfoProbeOps *HostDeviceInfo_SetProbeOps(const HostDeviceInfoProbeOps *ops);

#endif
