/*
 * Wire records of the remote-device connection: the message header and the
 * CD-ROM and floppy request records, all little-endian.  The structs here
 * are their decoded host forms; the readers and writers go field by field
 * at fixed offsets, so neither the host's byte order nor its alignment (the
 * 64-bit times sit at offsets 292 and 100) leaks onto the wire.
 *
 * A peer decides every length, so each reader checks what it is given
 * before anything is allocated or copied: it returns 0 or the error code
 * the console answers with.
 */
#ifndef QARSEN_REMOTEDEVICE_REMOTEDEVICERECORD_H
#define QARSEN_REMOTEDEVICE_REMOTEDEVICERECORD_H

#include <stddef.h>
#include <stdint.h>

#include "cdromlib/cdromlib.h"
#include "floppylib/floppyLib.h"
#include "misc/basicTypes.h"

#define REMOTEDEVICE_MAGIC 0xFEEDF00Du
#define REMOTEDEVICE_VERSION 1
#define REMOTEDEVICE_HEADER_SIZE 20

/* Message types. */
#define REMOTEDEVICE_MSG_HELLO 0
#define REMOTEDEVICE_MSG_CLOSE 1
#define REMOTEDEVICE_MSG_ERROR 2
#define REMOTEDEVICE_MSG_DATA 3

/* Error codes the console sends. */
#define REMOTEDEVICE_ERR_MAGIC 3
#define REMOTEDEVICE_ERR_VERSION 4
#define REMOTEDEVICE_ERR_NO_MEMORY 7
#define REMOTEDEVICE_ERR_UNEXPECTED 8

/* Highest record version either end understands. */
#define REMOTEDEVICE_RECORD_VERSION 1

typedef struct RemoteDeviceHeader {
   uint32_t magic;
   uint16_t version;
   uint16_t reserved;
   uint32_t type;
   uint32_t value;
   uint32_t length;    /* payload bytes behind the header */
} RemoteDeviceHeader;

void RemoteDevice_ReadHeader(const uint8_t *wire, RemoteDeviceHeader *h);
void RemoteDevice_WriteHeader(const RemoteDeviceHeader *h, uint8_t *wire);

/*
 * CD-ROM record: 304 fixed bytes, then the data area.  The receiving end
 * keeps 324 + data length bytes per request.
 */
#define REMOTECDROM_FIXED_SIZE 304
#define REMOTECDROM_SLACK 20
#define REMOTECDROM_MAX_DATA (1u << 20)
#define REMOTECDROM_MAX_PAYLOAD (REMOTECDROM_FIXED_SIZE + REMOTECDROM_SLACK + REMOTECDROM_MAX_DATA)

typedef struct RemoteCDROMRecord {
   uint32_t version;
   uint32_t cookie;                        /* returned unchanged */
   uint8_t packet[CDROM_PACKET_SIZE];
   CDROMSense sense;                       /* key, ASC, ASCQ, transferred length */
   uint32_t direction;                     /* CDROM_DIR_* */
   uint8_t rawSense[CDROM_RAW_SENSE_SIZE];
   uint32_t status;                        /* CDROMStatus, answers only */
   uint64_t elapsedUs;                     /* answers only */
   uint32_t dataLength;                    /* data area size; some commands set the answer's */
} RemoteCDROMRecord;

/*
 * Reads the fixed part of a request payload of len bytes.  8 when the
 * payload is shorter than the fixed part or longer than the record it
 * describes (324 + data length), 7 for a data area above 1 MiB, else 0.
 * The version is left to the caller.
 */
int RemoteCDROM_ReadRecord(const uint8_t *payload, size_t len, RemoteCDROMRecord *rec);
/* Writes the 304 fixed bytes (pads zero). */
void RemoteCDROM_WriteRecord(const RemoteCDROMRecord *rec, uint8_t *wire);

/* Floppy record: 112 fixed bytes, then data. */
#define REMOTEFLOPPY_FIXED_SIZE 112
#define REMOTEFLOPPY_MAX_PAYLOAD (REMOTEFLOPPY_FIXED_SIZE + FLOPPY_BUFFER_SIZE)

/* Operations. */
#define REMOTEFLOPPY_OP_READ 0
#define REMOTEFLOPPY_OP_WRITE 1
#define REMOTEFLOPPY_OP_PASSTHROUGH 2
#define REMOTEFLOPPY_OP_FORMAT 3
#define REMOTEFLOPPY_OP_DISK_CHANGE 4
#define REMOTEFLOPPY_OP_DRIVE_STATUS 5

typedef struct RemoteFloppyRecord {
   uint32_t version;
   uint32_t cookie;                            /* returned unchanged */
   uint32_t operation;                         /* REMOTEFLOPPY_OP_* */
   uint8_t hasState;                           /* the controller state fields are present */
   int32_t result;                             /* answers: the drive's result */
   int32_t errorNum;                           /* answers: the drive's error number */
   uint8_t diskChange;                         /* answers: FLOPPY_DISK_* */
   uint32_t status;
   uint32_t cmdState[FLOPPY_CMD_STATE_WORDS];
   uint8_t cmd[FLOPPY_CMD_BYTES];
   uint8_t resultBytes[FLOPPY_RESULT_BYTES];
   int32_t cmdIndex;                           /* floppyCommandTable entry, -1 none */
   uint64_t elapsedUs;                         /* answers only */
   uint32_t dataLength;
} RemoteFloppyRecord;

/*
 * Reads a request payload of len bytes.  8 for a payload shorter than 112
 * bytes, an operation above 5, state with the disk-change operation, a
 * command index outside the table (or other than -1 without state), a
 * transfer length above 36,864 bytes, or data of a write (transfer mode 2)
 * the payload does not hold; else 0.  The version is left to the caller.
 */
int RemoteFloppy_ReadRecord(const uint8_t *payload, size_t len, RemoteFloppyRecord *rec);
/* Writes the 112 fixed bytes (pads zero). */
void RemoteFloppy_WriteRecord(const RemoteFloppyRecord *rec, uint8_t *wire);

#endif
