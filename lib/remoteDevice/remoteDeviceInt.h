/* Remote-device internals shared by the connection layer and the device ends. */
#ifndef QARSEN_REMOTEDEVICE_REMOTEDEVICEINT_H
#define QARSEN_REMOTEDEVICE_REMOTEDEVICEINT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "remoteDevice/remoteDevice.h"

typedef struct RemoteDeviceConnection RemoteDeviceConnection;

/*
 * A device type's operations.  request returns 0 to go on reading, or the
 * error code to answer with (nothing of the request was carried out).  close
 * closes the local device, then calls the owner's end callback and frees the
 * RemoteDevice.  No payload above maxPayload bytes is ever received.
 */
typedef struct RemoteDeviceOps {
   void *(*open)(const RemoteDeviceDesc *desc);
   int (*request)(RemoteDeviceConnection *cnx, RemoteDevice *dev, uint32_t value,
                  const uint8_t *payload, uint32_t length);
   void (*close)(RemoteDevice *dev, int state, int code);
   uint32_t maxPayload;
} RemoteDeviceOps;

struct RemoteDevice {
   void *handle;                  /* what open returned */
   RemoteDeviceEndFn endFn;
   void *endData;
   const RemoteDeviceOps *ops;
};

extern const RemoteDeviceOps remoteCdromOps;
extern const RemoteDeviceOps remoteFloppyOps;

/* Sends a data message; the payload is copied.  Dropped once the connection ended. */
void RemoteDeviceSendData(RemoteDeviceConnection *cnx, uint32_t value, const uint8_t *payload,
                          size_t length);

/*
 * Message buffers: size zeroed bytes whose first REMOTEDEVICE_HEADER_SIZE
 * are room for the header, reused from messages already sent, so a stream
 * of large answers does not make the heap grow and shrink per request.
 */
std::vector<uint8_t> RemoteDeviceTakeBuffer(RemoteDeviceConnection *cnx, size_t size);
/* Sends the first length payload bytes behind the header room of buf as a data message. */
void RemoteDeviceSendBuffer(RemoteDeviceConnection *cnx, uint32_t value,
                            std::vector<uint8_t> &&buf, size_t length);
/* Sends close; the connection ends (state 0) once it is out. */
void RemoteDeviceSendClose(RemoteDeviceConnection *cnx);

/*
 * TRUE when a request record is of a version newer than this end knows: it
 * is logged and close is sent, and the request must not be carried out.
 */
Bool RemoteDeviceNewerRecord(RemoteDeviceConnection *cnx, const uint8_t *payload,
                             uint32_t length);

/* A request answered later holds the connection (its memory) across the wait. */
void RemoteDeviceRetain(RemoteDeviceConnection *cnx);
void RemoteDeviceRelease(RemoteDeviceConnection *cnx);

/* The owner's callback, then the record is freed. */
void RemoteDeviceFinish(RemoteDevice *dev, int state, int code);

/* Fixed-offset little-endian fields. */
uint16_t RemoteDeviceGetLE16(const uint8_t *p);
uint32_t RemoteDeviceGetLE32(const uint8_t *p);
uint64_t RemoteDeviceGetLE64(const uint8_t *p);
void RemoteDevicePutLE16(uint8_t *p, uint16_t v);
void RemoteDevicePutLE32(uint8_t *p, uint32_t v);
void RemoteDevicePutLE64(uint8_t *p, uint64_t v);

#endif
