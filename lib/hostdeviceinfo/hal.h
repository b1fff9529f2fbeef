/*
 * Host devices from the HAL hardware abstraction daemon.
 *
 * HAL and D-Bus are not linked: they are loaded at run time, the 0.4
 * interface (libhal.so.0) first, the 0.5 one (libhal.so.1) second, and the
 * console works on without them (the finders then scan).  The binding keeps
 * one list per device class, answers the finders with copies and tells the
 * registered callback sets of devices that come and go.  Once running, HAL
 * stays chosen for the rest of the process.  Everything runs on the GLib
 * main loop; there is no locking.
 */
#ifndef QARSEN_HOSTDEVICEINFO_HAL_H
#define QARSEN_HOSTDEVICEINFO_HAL_H

#include "hostdeviceinfo/hostDeviceInfo.h"

/* Called with the set's data and a one-node list that the callee owns. */
typedef void (*HALDeviceFn)(void *data, HostDeviceInfo *device);

/* One registered set, owned by its registrant; every function optional. */
typedef struct HALCallbacks {
   HALDeviceFn diskAdded;
   HALDeviceFn diskRemoved;
   HALDeviceFn cdromAdded;
   HALDeviceFn cdromRemoved;
   HALDeviceFn floppyAdded;
   HALDeviceFn floppyRemoved;
   HALDeviceFn scsiAdded;
   HALDeviceFn scsiRemoved;
   HALDeviceFn serialAdded;
   HALDeviceFn serialRemoved;
   void *data;
} HALCallbacks;

/*
 * mode 0: HAL is not used (it must not be running); TRUE.
 * mode 1 / 2: starts HAL without / with change notices unless it runs
 * already; FALSE when no version could be started.
 */
Bool HostDeviceInfo_Init(int mode);

Bool HAL_Init(Bool notify);
Bool HAL_IsRunning(void);
/* HAL must be running. */
Bool HAL_IsClassSupported(int deviceClass);

/* Copies of the class lists (HAL running and supporting the class). */
HostDeviceInfo *HAL_GetCDROMs(void);
HostDeviceInfo *HAL_GetDisks(void);
HostDeviceInfo *HAL_GetFloppies(void);
HostDeviceInfo *HAL_GetSCSIDevices(void);
HostDeviceInfo *HAL_GetSerialPorts(void);

/* Classifies all devices again; only without change notices (else nothing). */
void HAL_Refresh(void);

/* Newest set first.  Removing a set that was never added is a failure. */
void HALAddCallbacks(HALCallbacks *set);
void HALRemoveCallbacks(HALCallbacks *set);

/*
 * Called by the version code.  A device whose identifier (any case) is
 * listed already is ignored; a removed identifier in no list does nothing.
 */
void HALDeviceAdded(int deviceClass, const char *devicePath, const char *udi, Bool isSCSI);
void HALDeviceRemoved(const char *udi);

#endif
