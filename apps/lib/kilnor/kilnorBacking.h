/*
 * Device backings: how a device is connected on the host (a file or image,
 * a host device, a device of the client machine, a named pipe, a network).
 * A backing handle is parented to its device and reads and writes the
 * device's own Tarn node; its properties depend on the pair of device kind
 * and backing kind.
 */
#ifndef QARSEN_KILNOR_KILNORBACKING_H
#define QARSEN_KILNOR_KILNORBACKING_H

#include "kilnor/kilnor.h"

/* No backing (controllers, an unknown host interface); not a handle type. */
#define KILNOR_BACKING_NONE 31

/* Backing properties. */
enum {
   KILNOR_PROPERTY_BACKING_MODE = 1202,
   KILNOR_PROPERTY_BACKING_DEVICE_TYPE = 1203,
   KILNOR_PROPERTY_BACKING_FILE = 15000,
   KILNOR_PROPERTY_BACKING_HOST_DEVICE = 15001,
   KILNOR_PROPERTY_BACKING_PIPE_FILE = 15002,
   KILNOR_PROPERTY_BACKING_MONO = 15004,
   KILNOR_PROPERTY_BACKING_FLAT = 15005,
   KILNOR_PROPERTY_BACKING_RAW = 16000,
   KILNOR_PROPERTY_BACKING_EXCLUSIVE = 16001,
   KILNOR_PROPERTY_BACKING_PIPE_END_POINT = 17000,
   KILNOR_PROPERTY_BACKING_PIPE_TRY_NO_RX_LOSS = 17001,
   KILNOR_PROPERTY_BACKING_NETWORK_NAME = 18000,
   KILNOR_PROPERTY_BACKING_PORT_ID = 18001,
   KILNOR_PROPERTY_BACKING_HOST_IF = 18002,
   KILNOR_PROPERTY_BACKING_CUSTOM_NET = 18003,
   KILNOR_PROPERTY_BACKING_FILE_SIZE = 18007,
};

/* The device's backing, referenced; a controller answers 0 and no backing. */
KilnorError Kilnor_GetDeviceBacking(KilnorHandle device, KilnorHandle *outBacking);
/* Replaces the backing of a device working copy by a new one of backingKind. */
KilnorError Kilnor_SetDeviceBacking(KilnorHandle device, int backingKind,
                                    KilnorHandle backingList);

#endif
