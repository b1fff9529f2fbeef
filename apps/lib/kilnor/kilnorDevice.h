/*
 * Virtual device handles of a VM: one handle per disk, CD-ROM, floppy,
 * generic SCSI device, NIC, serial and parallel port, sound card, USB
 * controller and SCSI controller of the VM's configuration, parented to the
 * VM handle and following its device node in the VM's Tarn tree.
 */
#ifndef QARSEN_KILNOR_KILNORDEVICE_H
#define QARSEN_KILNOR_KILNORDEVICE_H

#include <stdint.h>

#include "kilnor/kilnor.h"

typedef enum KilnorAdapterType {
   KILNOR_ADAPTER_SCSI = 0,
   KILNOR_ADAPTER_IDE = 3,
   KILNOR_ADAPTER_NONE = 4,   /* not on an IDE or SCSI controller; the default */
   KILNOR_ADAPTER_ANY = 5,    /* selector only, with KILNOR_DEVICEKIND_ANY */
} KilnorAdapterType;

/* Any device kind, in enumeration and counting; not a handle type. */
#define KILNOR_DEVICEKIND_ANY 71

/* Device properties. */
enum {
   KILNOR_PROPERTY_DEVICE_UNIQUE_ID = 500,
   KILNOR_PROPERTY_DEVICE_KEY = 501,
   KILNOR_PROPERTY_DEVICE_NAME = 502,
   KILNOR_PROPERTY_DEVICE_SLOT = 504,
   KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX = 505,
   KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE = 506,
   KILNOR_PROPERTY_DEVICE_START_CONNECTED = 550,
   KILNOR_PROPERTY_DEVICE_ALLOW_GUEST_CONNECTION_CONTROL = 551,
   KILNOR_PROPERTY_DEVICE_CONNECTED = 552,
   KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX = 1000,
   KILNOR_PROPERTY_SCSI_CONTROLLER_SHARED_BUS = 1100,
   KILNOR_PROPERTY_SCSI_CONTROLLER_VIRTUAL_DEV = 1101,
   KILNOR_PROPERTY_USB_AUTOCONNECT_DEVICES = 1200,
   KILNOR_PROPERTY_DISK_WRITETHRU = 1201,
   KILNOR_PROPERTY_NIC_EMULATION = 2000,
   KILNOR_PROPERTY_NIC_ADDRESS = 2001,
   KILNOR_PROPERTY_NIC_ADDRESS_TYPE = 2002,
   KILNOR_PROPERTY_SERIAL_YIELD_CPU_ON_POLL = 5100,
   KILNOR_PROPERTY_DEVICE_MEDIA = 5101,
};

/*
 * The number of the VM's devices that match.  kind: a device kind, a base
 * kind (70, 107) or KILNOR_DEVICEKIND_ANY.  adapterType KILNOR_ADAPTER_ANY
 * counts the whole list and needs kind KILNOR_DEVICEKIND_ANY; otherwise a
 * device matches on kind, adapter type and controllerIndex (0 or more).
 */
KilnorError Kilnor_GetNumDevices(KilnorHandle vm, int adapterType, int controllerIndex, int kind,
                                 int *outCount);
/*
 * The index-th matching device, in list order, referenced for the caller.
 * index lies below the size of the whole list (else 3); no such device:
 * KILNOR_ERROR_DEVICE_NOT_FOUND.
 */
KilnorError Kilnor_GetDevice(KilnorHandle vm, int adapterType, int controllerIndex, int kind,
                             int index, KilnorHandle *outDevice);
/* Argument checks only: 3 for a non-NIC, 7004 for a NIC that is not a working copy. */
KilnorError KilnorNic_ValidateA(KilnorHandle nic);
KilnorError KilnorNic_ValidateB(KilnorHandle nic);

#endif
