/*
 * Inside the host tree's device lists and host information: where their
 * facts come from.  Both tables default to the host itself; tests and
 * benchmarks install fixtures and restore the defaults with NULL.  They are
 * read on the instance's poll thread only.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHSHOSTINT_H
#define QARSEN_VMHOSTSVCS_VMHSHOSTINT_H

#include <stdio.h>
#include <sys/utsname.h>

#include <functional>
#include <string>

#include "hostdeviceinfo/hostDeviceInfo.h"
#include "tarn/tarn.h"
#include "user/hostinfo.h"

/* The device finders of the host device library, one per published class. */
typedef Bool (*VmhsHostDevFindFn)(Bool uniqueOnly, HostDeviceInfo **list);

typedef struct VmhsHostDevFinders {
   VmhsHostDevFindFn cdroms;
   VmhsHostDevFindFn floppies;
   VmhsHostDevFindFn sound;
   VmhsHostDevFindFn serial;
   VmhsHostDevFindFn parallel;
   VmhsHostDevFindFn disks;
   VmhsHostDevFindFn scsi;
} VmhsHostDevFinders;

/* Installs finders (NULL: the library's own); returns the table replaced. */
const VmhsHostDevFinders *VmhsHostDev_SetFinders(const VmhsHostDevFinders *finders);

typedef struct VmhsHostPlatform {
   const char *procRoot;                        /* holds meminfo, cpuinfo, net/dev */
   int (*uname)(struct utsname *u);
   char *(*canonicalName)(const char *node);    /* resolver's name (new string), or NULL */
   Bool (*getCpuid)(HostinfoCpuIdInfo *info);
} VmhsHostPlatform;

/* Installs a platform (NULL: the host's); returns the one replaced. */
const VmhsHostPlatform *VmhsHost_SetPlatform(const VmhsHostPlatform *platform);
/* Opens name (such as "net/dev") below the platform's proc root; *path gets its full name. */
FILE *VmhsHostOpenProc(const char *name, std::string *path);

/*
 * Calls fn with the absolute path of each element of the array whose
 * schema form is arrayPath ("<...>/#/", resolved against the current
 * path), in key order, until fn returns non-zero.  Returns that result,
 * 0 after the last element, or the failing navigation code.  The current
 * path is kept.
 */
TarnRet VmhsHostForEachElement(TarnCtx *ctx, const char *arrayPath,
                               const std::function<TarnRet(const char *elem)> &fn);

#endif
