/*
 * Adding, removing and connecting devices of a VM working copy.  Every
 * change is written below the copy's "setCfgState" entry ("in/val/dev/",
 * "in/remDev/#") and reaches the VM only when the copy is committed.  Every
 * call here needs a VM working copy: any other VM handle answers 7004.
 *
 * A device to add is described by a property list of device ids (504
 * slot, 505 controller index, 506 adapter type, and the kind's own), its
 * backing by a second list (backing ids).
 */
#ifndef QARSEN_KILNOR_KILNORDEVICEEDIT_H
#define QARSEN_KILNOR_KILNORDEVICEEDIT_H

#include <stdint.h>

#include "kilnor/kilnor.h"

/* A VM handle that is not a working copy. */
#define KILNOR_HANDLE_NOT_WORKING_COPY 7004

/*
 * Adds a device of kind; outDevice (may be null) gets the new device with
 * one reference.  backingKind and backingList are ignored for controllers.
 */
KilnorError Kilnor_AddDevice(KilnorHandle vm, int kind, KilnorHandle deviceList, int backingKind,
                             KilnorHandle backingList, KilnorHandle *outDevice);
/* Removes a listed device, first deleting its backing's file when asked. */
KilnorError Kilnor_RemoveDevice(KilnorHandle vm, KilnorHandle device, Bool deleteFiles);
/* Asks the VM to connect or disconnect a removable device at commit. */
KilnorError Kilnor_ConnectDevice(KilnorHandle vm, KilnorHandle device, Bool connect);
/* Deletes the file a disk, CD-ROM, floppy, serial or parallel backing names (3 for others). */
KilnorError KilnorDevice_DeleteFiles(KilnorHandle device);

/*
 * Node operations, relative to the VM copy's edit entry.  outPath and
 * inOutPath are new strings the caller frees (absolute paths).
 */
KilnorError KilnorDeviceTarn_NewNode(KilnorHandle vm, const char *className, const char *suffix,
                                     char **outPath);
KilnorError KilnorDeviceTarn_SetSubclass(KilnorHandle vm, const char *subKind, char **inOutPath);
KilnorError KilnorDeviceTarn_MarkAbsent(KilnorHandle vm, const char *devicePath);

/* Rule operations. */
KilnorError KilnorVM_CheckController(KilnorHandle vm, int kind, KilnorHandle list, Bool *outOk);
/* outIndex (may be null) gets the new device's index for the kinds that have one, else -1. */
KilnorError KilnorVM_CheckDeviceLimit(KilnorHandle vm, int adapterType, int controllerIndex,
                                      int kind, int32_t *outIndex);
/* Chooses or checks the slot of list's 504 and writes it back there. */
KilnorError KilnorVM_ChooseSlot(KilnorHandle vm, int adapterType, int controllerIndex,
                                KilnorHandle list, int32_t *outSlot);
KilnorError KilnorVM_IsSlotFree(KilnorHandle vm, int adapterType, int controllerIndex,
                                int32_t slot, Bool *outFree);
/* The Tarn class of a kind (list: adapter type 506 for the disk family); static text. */
KilnorError KilnorDevice_ClassName(int kind, KilnorHandle list, const char **outName);

#endif
