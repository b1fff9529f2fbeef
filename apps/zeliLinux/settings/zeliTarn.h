/*
 * The procedural pages' Tarn helpers.
 *
 * Formatted-path access: each call formats its path from a printf format
 * into a buffer of TARN_PATH_SIZE bytes and makes one Tarn call on it,
 * returning Tarn's code unchanged (0 success or "yes", 1 "no", negative
 * errors).  A path of TARN_PATH_SIZE characters or more never reaches
 * Tarn: the call returns TARN_E_INVALID_PATH, since a cut path could name
 * a parent of the key meant (an unset of it would remove the whole
 * subtree).  The calls never log.  Text from outside (host data, user
 * input) goes in through "%s", never as the format.
 *
 * The routines built on them work on a clone of the caller's context
 * where they need the current host or another current path, and free it
 * on every path; they warn failures as "<routine>: <text>" and return the
 * Tarn code.  Strings they hand out are the caller's to g_free.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_ZELITARN_H
#define QARSEN_ZELILINUX_ZELITARN_H

#include <glib.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn/tarn.h"

/*
 * The path formatter of every routine here: 0, or TARN_E_INVALID_PATH
 * when the text does not fit in TARN_PATH_SIZE bytes (buf then holds "").
 */
TarnRet ZELITarn_FormatPath(char *buf, const char *format, ...) G_GNUC_PRINTF(2, 3);
TarnRet ZELITarn_VFormatPath(char *buf, const char *format, va_list ap) G_GNUC_PRINTF(2, 0);

TarnRet ZELITarn_GetF(TarnCtx *ctx, char *buf, int32_t size, const char *format, ...) G_GNUC_PRINTF(4, 5);
/* pool NULL: the heap.  *value NULL for a key without text. */
TarnRet ZELITarn_AllocGetF(TarnCtx *ctx, struct MemPool *pool, char **value, const char *format, ...)
   G_GNUC_PRINTF(4, 5);
TarnRet ZELITarn_GetIntF(TarnCtx *ctx, int32_t *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_GetInt64F(TarnCtx *ctx, int64_t *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_GetBoolF(TarnCtx *ctx, Bool *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetF(TarnCtx *ctx, const char *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetIntF(TarnCtx *ctx, int32_t value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetInt64F(TarnCtx *ctx, int64_t value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetBoolF(TarnCtx *ctx, Bool value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_UnsetF(TarnCtx *ctx, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* 0 when set, 1 when not. */
TarnRet ZELITarn_IsSetF(TarnCtx *ctx, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* The formatted path ends in "#" or "##"; the new element's path goes to path (TARN_PATH_SIZE). */
TarnRet ZELITarn_NewArrayIndexF(TarnCtx *ctx, char *path, const char *format, ...) G_GNUC_PRINTF(3, 4);
/* From an array's "#/" path its first element, from an element the next; 1 when there is none. */
TarnRet ZELITarn_GetNextSiblingF(TarnCtx *ctx, char *path, const char *format, ...) G_GNUC_PRINTF(3, 4);
/* Needs the context's wait callback; timeout in milliseconds, -1 for none. */
TarnRet ZELITarn_WaitForChangeF(TarnCtx *ctx, const char *testValue, Bool waitEqual, int32_t timeout,
                                const char *format, ...) G_GNUC_PRINTF(5, 6);
TarnRet ZELITarn_RegisterCallbackF(TarnCtx *ctx, uint32_t cbFlags, void *cbData, const char *format, ...)
   G_GNUC_PRINTF(4, 5);

/* Tarn_FreeCtx unless NULL. */
void ZELITarn_FreeCtx(TarnCtx *ctx);
/* n addresses of string variables (char **): each string freed unless NULL, each variable NULL. */
void ZELITarn_FreeStrs(int n, ...);

/*
 * The current host and the application.  The console keeps under
 * "/appdata/Qarsen/zeli/" the current host's path prefix (currentHost/),
 * the local machine's (localHost/) and the mode (mode/).  Each question
 * about a host has a host form, given the host's prefix (it ends in "/"),
 * and an application form that asks it of the current host; a failed
 * read is warned and its code returned, with the out-value untouched.
 * Texts are compared exactly, case included.
 */
enum {
   ZELITARN_MODE_CONSOLE = 0,
   ZELITARN_MODE_DRAVEL = 1,   /* the desktop product */
};
enum {
   ZELITARN_OS_UNKNOWN = 0,
   ZELITARN_OS_WIN32 = 1,   /* delimiter '\' */
   ZELITARN_OS_LINUX = 2,   /* delimiter '/', as every other type */
};
enum {
   ZELITARN_PRODUCT_UNKNOWN = 0,
   ZELITARN_PRODUCT_DRAVEL = 1,
   ZELITARN_PRODUCT_KTV_SERVER = 2,
   ZELITARN_PRODUCT_HBZ_SERVER = 3,
};
/* Bus of a disk device; also ZELIDevNode's bus. */
enum {
   ZELITARN_BUS_IDE = 0,
   ZELITARN_BUS_SCSI = 1,
};

/* host: TARN_PATH_SIZE bytes. */
TarnRet ZELITarn_AppGetCurrentHost(TarnCtx *ctx, char *host);
TarnRet ZELITarn_AppGetLocalHost(TarnCtx *ctx, char *host);
/* On the caller's context ("" for NULL). */
TarnRet ZELITarn_AppSetCurrentHost(TarnCtx *ctx, const char *host);
TarnRet ZELITarn_AppIsCurrentHostLocal(TarnCtx *ctx, Bool *isLocal);
/* -1 for a mode text other than "console" or "dravel". */
TarnRet ZELITarn_AppGetMode(TarnCtx *ctx, int *mode);

TarnRet ZELITarn_HostGetProduct(TarnCtx *ctx, const char *host, int *product);
TarnRet ZELITarn_AppGetProduct(TarnCtx *ctx, int *product);
TarnRet ZELITarn_HostGetOSType(TarnCtx *ctx, const char *host, int *osType);
TarnRet ZELITarn_AppGetOSType(TarnCtx *ctx, int *osType);
TarnRet ZELITarn_HostGetDelimiter(TarnCtx *ctx, const char *host, char *delimiter);
TarnRet ZELITarn_AppGetDelimiter(TarnCtx *ctx, char *delimiter);
/* TRUE when the host's interface version is below 6. */
TarnRet ZELITarn_HostIsLegacyUI(TarnCtx *ctx, const char *host, Bool *legacy);
TarnRet ZELITarn_AppIsLegacyUI(TarnCtx *ctx, Bool *legacy);

/* Capabilities (the boolean keys below "%sremoteCaps/"); no default of their own. */
TarnRet ZELITarn_HostCapSnapshot(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapSnapshot(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapRemoteCDROM(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapRemoteCDROM(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapEditVmAccess(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapEditVmAccess(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapEditVmRunAsUser(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapEditVmRunAsUser(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapEditVmStartStop(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapEditVmStartStop(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapPreDV4Disks(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapPreDV4Disks(TarnCtx *ctx, Bool *cap);
TarnRet ZELITarn_HostCapNetworkNames(TarnCtx *ctx, const char *host, Bool *cap);
TarnRet ZELITarn_AppCapNetworkNames(TarnCtx *ctx, Bool *cap);

/*
 * Paths on a host.  A parent directory ends in the delimiter: /a/b and
 * /a/b/ give /a/, c/d gives c/, /a and / give /; a path whose only
 * delimiters lead or trail it at its first character stays as it is
 * (b, a//, C:\).  A NULL path is warned and gives "".
 */
void ZELITarn_GetParentDir(const char *path, char delimiter, char **parent);
/*
 * Absolute on win32: a drive letter's ':' second, or two delimiters
 * first; on linux: the delimiter first.  An empty path is not absolute.
 * 2 (and FALSE) for a host whose OS type is unrecognised.
 */
TarnRet ZELITarn_HostIsPathAbs(TarnCtx *ctx, const char *host, const char *path, Bool *isAbs);
TarnRet ZELITarn_AppIsPathAbs(TarnCtx *ctx, const char *path, Bool *isAbs);
/*
 * The reference's directory is the reference itself when it ends in the
 * delimiter, else its parent.  MakePathAbs: an absolute path as it is,
 * else that directory followed by the path (the reference must be
 * absolute).  MakePathRel: a relative path as it is, else the part after
 * the directory when the path begins with it, else the path as it is.
 * -1 (logged) without a path, or for an unusable reference.
 */
TarnRet ZELITarn_HostMakePathAbs(TarnCtx *ctx, const char *host, const char *reference, const char *path,
                                 char **absPath);
TarnRet ZELITarn_AppMakePathAbs(TarnCtx *ctx, const char *reference, const char *path, char **absPath);
TarnRet ZELITarn_HostMakePathRel(TarnCtx *ctx, const char *host, const char *reference, const char *path,
                                 char **relPath);
TarnRet ZELITarn_AppMakePathRel(TarnCtx *ctx, const char *reference, const char *path, char **relPath);
/* A file next to another: the name in the reference's directory; an absolute name, or none, as it is. */
char *ZELITarn_PathInDirOf(const char *reference, const char *name, char delimiter);
/*
 * 0 with the position of the first character of the set (in the set's
 * order) that occurs in the text, 1 when none does.
 */
TarnRet ZELITarn_StrFindOneOf(const char *text, const char *set, int *position);
/*
 * The bus of a host disk device, from the host's device list or, on
 * linux, its name (/dev/hd..., /dev/sd...).  When neither decides it is
 * warned and the bus left alone, the result still 0: callers start with a
 * value that is no bus.
 */
TarnRet ZELITarn_HostGetDiskType(TarnCtx *ctx, const char *host, const char *device, int *bus);
TarnRet ZELITarn_AppGetDiskType(TarnCtx *ctx, const char *device, int *bus);
TarnRet ZELITarn_HostGetLibdir(TarnCtx *ctx, const char *host, char **libdir);
TarnRet ZELITarn_GetLocalLibdir(TarnCtx *ctx, char **libdir);
/* The wizard watermark image below the local library directory. */
TarnRet ZELITarn_BrandGetWatermark(TarnCtx *ctx, char **path);
/*
 * Where new VMs go: in the desktop product the user's preference (its
 * default, or the path chosen); in the console the current host's
 * setting, "/" when that is empty on a host that is not win32.
 */
TarnRet ZELITarn_GetDefaultVMPath(TarnCtx *ctx, char *buf, int32_t size);
/*
 * The saved main-window placement ("/user/prefState/val/zeli/placement/"
 * left/, right/, top/, bottom/): TRUE with x = left, y = top,
 * width = right - left, height = bottom - top only when all four read
 * and left < right, top < bottom; else FALSE with the outputs untouched.
 */
Bool ZELITarn_GetPlacement(TarnCtx *ctx, int *x, int *y, int *width, int *height);

/*
 * A VM's device entries.  V is a VM's path ("/vm/#<key>/"), "V val/" a
 * path below which a configuration's values lie (the VM's
 * "ryx/cfgState/val/" or a setCfgState command's copy), D one element of
 * its "dev/#/" array.  The D routines read the entry's class first and
 * address the keys of that class; their Sets join a transaction the
 * caller has open.  Entries whose "present/" is FALSE are removed ones,
 * which the searches and counts skip unless said otherwise.  Paths the
 * searches hand out are absolute.
 */
enum {
   ZELITARN_SUBCLASS_DISK = 0,
   ZELITARN_SUBCLASS_CDROM = 1,
   ZELITARN_SUBCLASS_PASSTHRU = 2,
};

/* The place of an IDE or SCSI device. */
typedef struct ZELIDevNode {
   int ctlr;       /* controller index */
   int unit;       /* unit index on the controller */
   int bus;        /* ZELITARN_BUS_IDE ("ideDev") or ZELITARN_BUS_SCSI ("scsiDev") */
   int subclass;   /* ZELITARN_SUBCLASS_* */
} ZELIDevNode;

/* Power states of a VM. */
enum {
   VM_POWERED_ON = 0,
   VM_POWERED_OFF = 1,
   VM_SUSPENDED = 2,
};

TarnRet ZELITarn_DevGetClass(TarnCtx *ctx, const char *dev, char *buf, int32_t size);
TarnRet ZELITarn_DevSetClass(TarnCtx *ctx, const char *dev, const char *cls);
TarnRet ZELITarn_DevGetKey(TarnCtx *ctx, const char *dev, char *buf, int32_t size);
/* *subclass NULL when the entry has none. */
TarnRet ZELITarn_DevGetSubclass(TarnCtx *ctx, const char *dev, char **subclass);
TarnRet ZELITarn_DevSetSubclass(TarnCtx *ctx, const char *dev, const char *subclass);
TarnRet ZELITarn_DevGetIx(TarnCtx *ctx, const char *dev, int32_t *ix);
TarnRet ZELITarn_DevSetIx(TarnCtx *ctx, const char *dev, int32_t ix);
/* FALSE unless the device is removable. */
TarnRet ZELITarn_DevGetStartConnected(TarnCtx *ctx, const char *dev, Bool *startConnected);
/* Makes the device removable, then sets the flag. */
TarnRet ZELITarn_DevSetStartConnected(TarnCtx *ctx, const char *dev, Bool startConnected);
Bool ZELITarn_DevIsRemovable(TarnCtx *ctx, const char *dev);
/* -44 for a class or subclass that is no node's. */
TarnRet ZELITarn_DevGetNode(TarnCtx *ctx, const char *dev, ZELIDevNode *node);
/* Writes class and subclass only where they change, then both indexes. */
TarnRet ZELITarn_DevSetNode(TarnCtx *ctx, const char *dev, const ZELIDevNode *node);
TarnRet ZELITarn_DiskGetFile(TarnCtx *ctx, const char *dev, char *buf, int32_t size);
TarnRet ZELITarn_DiskSetFile(TarnCtx *ctx, const char *dev, const char *file);
TarnRet ZELITarn_DiskGetMode(TarnCtx *ctx, const char *dev, char *buf, int32_t size);
TarnRet ZELITarn_DiskSetMode(TarnCtx *ctx, const char *dev, const char *mode);
TarnRet ZELITarn_DiskGetWritethru(TarnCtx *ctx, const char *dev, Bool *writethru);
/* "file" for a virtual disk, "device" for a physical one. */
TarnRet ZELITarn_DiskGetHostif(TarnCtx *ctx, const char *dev, char *buf, int32_t size);
TarnRet ZELITarn_DiskSetFlat(TarnCtx *ctx, const char *dev, Bool flat);
TarnRet ZELITarn_DiskSetMono(TarnCtx *ctx, const char *dev, Bool mono);
TarnRet ZELITarn_DiskSetSize(TarnCtx *ctx, const char *dev, int64_t bytes);
TarnRet ZELITarn_DevSetHostif(TarnCtx *ctx, const char *dev, const char *hostif);
/* Class "floppy" on a host device, or on an image file. */
TarnRet ZELITarn_FloppySetDevice(TarnCtx *ctx, const char *dev, const char *hostDevice);
TarnRet ZELITarn_FloppySetImage(TarnCtx *ctx, const char *dev, const char *file);
/* D cut before its "dev/" key (V val/), and one key further up; D must hold "/dev/#". */
TarnRet ZELITarn_DevPathGetParent(const char *dev, char *buf, int32_t size);
TarnRet ZELITarn_DevPathGetVM(const char *dev, char *buf, int32_t size);
/* The VM path V of an entry anywhere below it; vmPath TARN_PATH_SIZE bytes. */
TarnRet ZELITarn_DevGetVMPath(TarnCtx *ctx, const char *dev, char *vmPath);
/* Connected now, by the VM's run-time state of its removable devices. */
Bool ZELITarn_DevIsConnected(TarnCtx *ctx, const char *dev);
Bool ZELITarn_KeyIsConnected(TarnCtx *ctx, const char *vm, const char *key);

/* Present entries of the class. */
int ZELITarn_CountDevice(TarnCtx *ctx, const char *val, const char *cls);
/* The current host's limit for the class; -1 when it cannot be read. */
int ZELITarn_MaxDevice(TarnCtx *ctx, const char *cls);
Bool ZELITarn_CanAddDevice(TarnCtx *ctx, const char *val, const char *cls);
/* The first entry of the class, removed ones included; buf NULL or of TARN_PATH_SIZE bytes at least. */
Bool ZELITarn_FindDevice(TarnCtx *ctx, const char *val, const char *cls, char *buf, int32_t size);
/* The same with a subclass too (NULL: any); buf NULL or TARN_PATH_SIZE bytes. */
Bool ZELITarn_FindDeviceSub(TarnCtx *ctx, const char *val, const char *cls, const char *subclass, char *buf);
/*
 * Nodes: an IDE or SCSI entry holds the node at its indexes (an unset one
 * is 0) when it is present, or when it is not but names a file or host
 * device; the entry a wizard is making (no key, no index set) holds none.
 */
/* The entry that holds the node. */
Bool ZELITarn_FindNode(TarnCtx *ctx, const char *val, const ZELIDevNode *node, char *buf, int32_t size);
/* 0 when an entry holds the node, 1 when it is free. */
TarnRet ZELITarn_IsNodeUsed(TarnCtx *ctx, const char *val, const ZELIDevNode *node);
/* The first free node of node->bus, controller by controller, unit by unit. */
Bool ZELITarn_FindFreeNode(TarnCtx *ctx, const char *val, ZELIDevNode *node);
/* For the new entry dev: on the preferred bus, else on the other; node->bus tells which. */
Bool ZELITarn_FindFreeNodeAnyBus(TarnCtx *ctx, const char *dev, int bus, ZELIDevNode *node);
/* The lowest index below the host's limit that no present entry of the class has. */
Bool ZELITarn_FindFreeIx(TarnCtx *ctx, const char *val, const char *cls, int32_t *ix);

TarnRet ZELITarn_GetCfgPath(TarnCtx *ctx, const char *vm, char *buf, int32_t size);
TarnRet ZELITarn_VMGetCfgPathAlloc(TarnCtx *ctx, const char *vm, char **cfgPath);
/* The configuration file's directory, ending in the current host's delimiter. */
TarnRet ZELITarn_VMGetCfgDir(TarnCtx *ctx, const char *vm, char **cfgDir);
/*
 * The VM's state as it stands, read off ctx's transaction: a read there
 * would join the commit of the dialog that holds it, and a running VM's
 * state lives in its process's database.  -1 when unreadable.
 */
int ZELITarn_VMGetCfgVersion(TarnCtx *ctx, const char *vm);
int ZELITarn_VMGetHwVersion(TarnCtx *ctx, const char *vm);
/* VM_POWERED_OFF when unreadable. */
int ZELITarn_VMGetPowerState(TarnCtx *ctx, const char *vm);
Bool ZELITarn_VMHasSnapshot(TarnCtx *ctx, const char *vm);
/*
 * Configuration version 7 on: 1 with a snapshot, 0 without.  Earlier: 2
 * without, with one 3 (auto-revert forced), 5 (running disk state) or 4.
 */
Bool ZELITarn_VMGetChkptState(TarnCtx *ctx, const char *vm, int *state);
/* The current host's limits in MB; all or none are set. */
TarnRet ZELITarn_GetHostMemoryLimits(TarnCtx *ctx, int32_t *minMb, int32_t *maxMb, int32_t *defaultMb,
                                     int32_t *hostLimitMb, int32_t *vmLimitMb);
/* Each out may be NULL; the memory for all VMs is the host setting's size, else the host default. */
TarnRet ZELITarn_GetGeneralMemoryDefaults(TarnCtx *ctx, int32_t *hostMb, int32_t *allVMsMb, int32_t *minVmMemPct,
                                          int32_t *hostLimitMb, int32_t *vmLimitMb);
/*
 * The guest's row of the host's table (keys compared ignoring case): 0,
 * or 1 when the guest is not in it.  The maximum is the memory for all
 * VMs less 100, never below the minimum.
 */
TarnRet ZELITarn_GetGOSMemoryDefaults(TarnCtx *ctx, const char *guestOS, int32_t *minMb, int32_t *maxMb,
                                      int32_t *recommendedMb);
TarnRet ZELITarn_GetHostMemory(TarnCtx *ctx, int32_t *mb);
/* vm: the prefix of the configuration's "val/"; disabled and buf may be NULL. */
Bool ZELITarn_FindSharedFolder(TarnCtx *ctx, const char *vm, const char *hostPath, const char *guestName,
                               Bool *disabled, char *buf, int32_t size);
Bool ZELITarn_SharedFolderNameInUse(TarnCtx *ctx, const char *vm, const char *guestName);

/*
 * The settings dialog's command: a setCfgState command below the VM whose
 * input holds a copy of the VM's configuration state and its hardware
 * version.  Leaves ctx inside a transaction at the command's path (cmd,
 * TARN_PATH_SIZE bytes); input (TARN_PATH_SIZE) gets its input path, below
 * which "val/" is the copy.  Nothing reaches the VM before the caller
 * commits; ending the transaction without commit leaves no trace.  ctx
 * must have no transaction open (-21).
 */
TarnRet ZELITarn_CreateSetCfgStateCmd(TarnCtx *ctx, const char *vm, char *cmd, char *input);

#endif
