/*
 * Readers and writers of the remote-device wire records.  Every field has
 * its offset here; the static_asserts check that each field ends where the
 * next begins and that the fixed parts have their sizes.
 */
#include "remoteDevice/remoteDeviceRecord.h"

#include <string.h>

#include "remoteDevice/remoteDeviceInt.h"

/* Header. */
enum {
   // The fields tile the 20 bytes without a gap: 4 for the magic, 2 each for version and reserved,
   // then three 4-byte words, the last at 16 to 19.
   HDR_MAGIC = 0,
   HDR_VERSION = 4,
   HDR_RESERVED = 6,
   HDR_TYPE = 8,
   HDR_VALUE = 12,
   HDR_LENGTH = 16,
};
static_assert(HDR_VERSION == HDR_MAGIC + 4 && HDR_RESERVED == HDR_VERSION + 2 &&
                 HDR_TYPE == HDR_RESERVED + 2 && HDR_VALUE == HDR_TYPE + 4 &&
                 HDR_LENGTH == HDR_VALUE + 4 && REMOTEDEVICE_HEADER_SIZE == HDR_LENGTH + 4,
              "remote-device header layout");

/* CD-ROM record. */
enum {
   CD_VERSION = 0,
   CD_COOKIE = 4,
   CD_PACKET = 8,
   CD_SENSE_KEY = 20,
   CD_ASC = 21,
   CD_ASCQ = 22,
   // The pad bytes at 23 and 26 to 27 have offsets only to keep the chain of asserts complete. The
   // reader skips them and the writer leaves them zero.
   CD_PAD1 = 23,
   CD_XFER_LEN = 24,
   CD_PAD2 = 26,
   CD_DIRECTION = 28,
   CD_RAW_SENSE = 32,
   CD_STATUS = 288,
   // 292 is not a multiple of 8, so a plain C struct laid over the wire bytes would usually put
   // this 64-bit field elsewhere. Going through the offsets byte by byte avoids both padding and
   // unaligned access.
   CD_ELAPSED = 292,
   CD_DATA_LEN = 300,
};
static_assert(CD_PACKET == CD_COOKIE + 4 && CD_SENSE_KEY == CD_PACKET + CDROM_PACKET_SIZE &&
                 CD_ASC == CD_SENSE_KEY + 1 && CD_ASCQ == CD_ASC + 1 && CD_PAD1 == CD_ASCQ + 1 &&
                 CD_XFER_LEN == CD_PAD1 + 1 && CD_PAD2 == CD_XFER_LEN + 2 &&
                 CD_DIRECTION == CD_PAD2 + 2 && CD_RAW_SENSE == CD_DIRECTION + 4 &&
                 CD_STATUS == CD_RAW_SENSE + CDROM_RAW_SENSE_SIZE &&
                 CD_ELAPSED == CD_STATUS + 4 && CD_DATA_LEN == CD_ELAPSED + 8 &&
                 REMOTECDROM_FIXED_SIZE == CD_DATA_LEN + 4,
              "remote CD-ROM record layout");

/* Floppy record. */
enum {
   FL_VERSION = 0,
   FL_COOKIE = 4,
   FL_OPERATION = 8,
   FL_HAS_STATE = 12,
   FL_PAD1 = 13,
   FL_RESULT = 16,
   FL_ERRNO = 20,
   FL_DISK_CHANGE = 24,
   FL_PAD2 = 25,
   FL_STATUS = 28,
   // Eight 4-byte words fill 32 to 63; word i sits at 32 + 4 * i, so word 7 starts at 60 and ends
   // right before the command bytes.
   FL_CMD_STATE = 32,
   FL_CMD = 64,
   FL_RESULT_BYTES = 80,
   FL_CMD_INDEX = 96,
   FL_ELAPSED = 100,
   FL_DATA_LEN = 108,
};
static_assert(FL_COOKIE == FL_VERSION + 4 && FL_OPERATION == FL_COOKIE + 4 &&
                 FL_HAS_STATE == FL_OPERATION + 4 && FL_PAD1 == FL_HAS_STATE + 1 &&
                 FL_RESULT == FL_PAD1 + 3 && FL_ERRNO == FL_RESULT + 4 &&
                 FL_DISK_CHANGE == FL_ERRNO + 4 && FL_PAD2 == FL_DISK_CHANGE + 1 &&
                 FL_STATUS == FL_PAD2 + 3 && FL_CMD_STATE == FL_STATUS + 4 &&
                 FL_CMD == FL_CMD_STATE + 4 * FLOPPY_CMD_STATE_WORDS &&
                 FL_RESULT_BYTES == FL_CMD + FLOPPY_CMD_BYTES &&
                 FL_CMD_INDEX == FL_RESULT_BYTES + FLOPPY_RESULT_BYTES &&
                 FL_ELAPSED == FL_CMD_INDEX + 4 && FL_DATA_LEN == FL_ELAPSED + 8 &&
                 REMOTEFLOPPY_FIXED_SIZE == FL_DATA_LEN + 4,
              "remote floppy record layout");
/* The transfer mode and length words sit at offsets 48 and 60. */
static_assert(FL_CMD_STATE + 4 * FLOPPY_STATE_MODE == 48 &&
                 FL_CMD_STATE + 4 * FLOPPY_STATE_LENGTH == 60,
              "floppy command-state words");

// Builds the value from single bytes, so neither host byte order nor alignment matters: 34 12 in
// hex gives 0x1234. Like the other accessors it checks no bounds; the caller guarantees the bytes
// exist.
uint16_t
RemoteDeviceGetLE16(const uint8_t *p)
{
   return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
RemoteDeviceGetLE32(const uint8_t *p)
{
   // Each byte is widened to unsigned before the shift. Left as a promoted int, a top byte of 0x80
   // or more shifted by 24 would reach the sign bit.
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t
RemoteDeviceGetLE64(const uint8_t *p)
{
   // The high half must be 64 bits wide before the shift, because shifting a 32-bit value by 32 is
   // undefined.
   return (uint64_t)RemoteDeviceGetLE32(p) | (uint64_t)RemoteDeviceGetLE32(p + 4) << 32;
}

void
RemoteDevicePutLE16(uint8_t *p, uint16_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void
RemoteDevicePutLE32(uint8_t *p, uint32_t v)
{
   RemoteDevicePutLE16(p, (uint16_t)v);
   RemoteDevicePutLE16(p + 2, (uint16_t)(v >> 16));
}

void
RemoteDevicePutLE64(uint8_t *p, uint64_t v)
{
   RemoteDevicePutLE32(p, (uint32_t)v);
   RemoteDevicePutLE32(p + 4, (uint32_t)(v >> 32));
}

// Decodes only and judges nothing. OnHeader tests magic, version and length afterwards, in that
// order, before it acts on the type.
void
RemoteDevice_ReadHeader(const uint8_t *wire, RemoteDeviceHeader *h)
{
   h->magic = RemoteDeviceGetLE32(wire + HDR_MAGIC);
   h->version = RemoteDeviceGetLE16(wire + HDR_VERSION);
   h->reserved = RemoteDeviceGetLE16(wire + HDR_RESERVED);
   h->type = RemoteDeviceGetLE32(wire + HDR_TYPE);
   h->value = RemoteDeviceGetLE32(wire + HDR_VALUE);
   h->length = RemoteDeviceGetLE32(wire + HDR_LENGTH);
}

// Overwrites all 20 header bytes, so the buffer needs no clearing first. SendOwned calls it on the
// front of a message whose payload is already in place behind the header.
void
RemoteDevice_WriteHeader(const RemoteDeviceHeader *h, uint8_t *wire)
{
   RemoteDevicePutLE32(wire + HDR_MAGIC, h->magic);
   RemoteDevicePutLE16(wire + HDR_VERSION, h->version);
   RemoteDevicePutLE16(wire + HDR_RESERVED, h->reserved);
   RemoteDevicePutLE32(wire + HDR_TYPE, h->type);
   RemoteDevicePutLE32(wire + HDR_VALUE, h->value);
   RemoteDevicePutLE32(wire + HDR_LENGTH, h->length);
}

// Returns 0 or the error code to answer with. A payload that is too short leaves rec untouched;
// after a later failure rec is filled in but was not accepted.
int
RemoteCDROM_ReadRecord(const uint8_t *payload, size_t len, RemoteCDROMRecord *rec)
{
   // Must come before any field is read: the fixed part is 304 bytes, the last word being at 300
   // to 303.
   if (len < REMOTECDROM_FIXED_SIZE) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   memset(rec, 0, sizeof *rec);
   rec->version = RemoteDeviceGetLE32(payload + CD_VERSION);
   rec->cookie = RemoteDeviceGetLE32(payload + CD_COOKIE);
   memcpy(rec->packet, payload + CD_PACKET, CDROM_PACKET_SIZE);
   rec->sense.key = payload[CD_SENSE_KEY];
   rec->sense.asc = payload[CD_ASC];
   rec->sense.ascq = payload[CD_ASCQ];
   rec->sense.length = RemoteDeviceGetLE16(payload + CD_XFER_LEN);
   rec->direction = RemoteDeviceGetLE32(payload + CD_DIRECTION);
   memcpy(rec->rawSense, payload + CD_RAW_SENSE, CDROM_RAW_SENSE_SIZE);
   rec->status = RemoteDeviceGetLE32(payload + CD_STATUS);
   rec->elapsedUs = RemoteDeviceGetLE64(payload + CD_ELAPSED);
   rec->dataLength = RemoteDeviceGetLE32(payload + CD_DATA_LEN);
   // Capping the length first also keeps the sum in the next check small, so it cannot wrap where
   // size_t has 32 bits.
   if (rec->dataLength > REMOTECDROM_MAX_DATA) {
      return REMOTEDEVICE_ERR_NO_MEMORY;
   }
   // This is an upper limit only. With dataLength 2048 the payload may have up to 2352 bytes plus
   // the slack, but also just the 304 fixed ones, so dataLength alone does not prove that data
   // bytes follow.
   if (len > (size_t)REMOTECDROM_FIXED_SIZE + REMOTECDROM_SLACK + rec->dataLength) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   return 0;
}

void
RemoteCDROM_WriteRecord(const RemoteCDROMRecord *rec, uint8_t *wire)
{
   // Clears the pad bytes, which no line below writes, so old buffer contents do not go out. Data
   // behind the fixed part is not touched.
   memset(wire, 0, REMOTECDROM_FIXED_SIZE);
   RemoteDevicePutLE32(wire + CD_VERSION, rec->version);
   RemoteDevicePutLE32(wire + CD_COOKIE, rec->cookie);
   memcpy(wire + CD_PACKET, rec->packet, CDROM_PACKET_SIZE);
   wire[CD_SENSE_KEY] = rec->sense.key;
   wire[CD_ASC] = rec->sense.asc;
   wire[CD_ASCQ] = rec->sense.ascq;
   RemoteDevicePutLE16(wire + CD_XFER_LEN, rec->sense.length);
   RemoteDevicePutLE32(wire + CD_DIRECTION, rec->direction);
   memcpy(wire + CD_RAW_SENSE, rec->rawSense, CDROM_RAW_SENSE_SIZE);
   RemoteDevicePutLE32(wire + CD_STATUS, rec->status);
   RemoteDevicePutLE64(wire + CD_ELAPSED, rec->elapsedUs);
   RemoteDevicePutLE32(wire + CD_DATA_LEN, rec->dataLength);
}

// Decodes the whole record first and then checks it. The checks depend on hasState, where any
// nonzero byte counts as set.
int
RemoteFloppy_ReadRecord(const uint8_t *payload, size_t len, RemoteFloppyRecord *rec)
{
   if (len < REMOTEFLOPPY_FIXED_SIZE) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   memset(rec, 0, sizeof *rec);
   rec->version = RemoteDeviceGetLE32(payload + FL_VERSION);
   rec->cookie = RemoteDeviceGetLE32(payload + FL_COOKIE);
   rec->operation = RemoteDeviceGetLE32(payload + FL_OPERATION);
   rec->hasState = payload[FL_HAS_STATE];
   // Signed fields travel as their 32-bit two's complement pattern, so -1 arrives as 0xFFFFFFFF.
   rec->result = (int32_t)RemoteDeviceGetLE32(payload + FL_RESULT);
   rec->errorNum = (int32_t)RemoteDeviceGetLE32(payload + FL_ERRNO);
   rec->diskChange = payload[FL_DISK_CHANGE];
   rec->status = RemoteDeviceGetLE32(payload + FL_STATUS);
   for (int i = 0; i < FLOPPY_CMD_STATE_WORDS; i++) {
      rec->cmdState[i] = RemoteDeviceGetLE32(payload + FL_CMD_STATE + 4 * i);
   }
   memcpy(rec->cmd, payload + FL_CMD, FLOPPY_CMD_BYTES);
   memcpy(rec->resultBytes, payload + FL_RESULT_BYTES, FLOPPY_RESULT_BYTES);
   rec->cmdIndex = (int32_t)RemoteDeviceGetLE32(payload + FL_CMD_INDEX);
   rec->elapsedUs = RemoteDeviceGetLE64(payload + FL_ELAPSED);
   rec->dataLength = RemoteDeviceGetLE32(payload + FL_DATA_LEN);

   if (rec->operation > REMOTEFLOPPY_OP_DRIVE_STATUS ||
       (rec->hasState && rec->operation == REMOTEFLOPPY_OP_DISK_CHANGE)) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   // Without state the only valid index is -1, and the command-state words are accepted unchecked,
   // so they mean nothing to rely on in this case.
   if (!rec->hasState) {
      return rec->cmdIndex == -1 ? 0 : REMOTEDEVICE_ERR_UNEXPECTED;
   }
   // -1 stays valid even with state, so code that uses the index to look up a command must test
   // for it first.
   if (rec->cmdIndex < -1 || rec->cmdIndex >= FLOPPY_NUM_COMMANDS) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   uint32_t length = rec->cmdState[FLOPPY_STATE_LENGTH];
   if (length > FLOPPY_BUFFER_SIZE) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   // Only this mode needs data behind the record, measured by the state's length word and not by
   // dataLength. The subtraction cannot wrap, since len is at least 112 by now. For a length of
   // 512, 624 bytes pass, while 623 leave 511 and are refused.
   if (rec->cmdState[FLOPPY_STATE_MODE] == FLOPPY_MODE_FROM_BUFFER &&
       len - REMOTEFLOPPY_FIXED_SIZE < length) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   return 0;
}

// Mirrors the reader's offsets but checks nothing; wire needs room for the 112 fixed bytes.
void
RemoteFloppy_WriteRecord(const RemoteFloppyRecord *rec, uint8_t *wire)
{
   memset(wire, 0, REMOTEFLOPPY_FIXED_SIZE);
   RemoteDevicePutLE32(wire + FL_VERSION, rec->version);
   RemoteDevicePutLE32(wire + FL_COOKIE, rec->cookie);
   RemoteDevicePutLE32(wire + FL_OPERATION, rec->operation);
   wire[FL_HAS_STATE] = rec->hasState;
   RemoteDevicePutLE32(wire + FL_RESULT, (uint32_t)rec->result);
   RemoteDevicePutLE32(wire + FL_ERRNO, (uint32_t)rec->errorNum);
   wire[FL_DISK_CHANGE] = rec->diskChange;
   RemoteDevicePutLE32(wire + FL_STATUS, rec->status);
   for (int i = 0; i < FLOPPY_CMD_STATE_WORDS; i++) {
      RemoteDevicePutLE32(wire + FL_CMD_STATE + 4 * i, rec->cmdState[i]);
   }
   memcpy(wire + FL_CMD, rec->cmd, FLOPPY_CMD_BYTES);
   memcpy(wire + FL_RESULT_BYTES, rec->resultBytes, FLOPPY_RESULT_BYTES);
   RemoteDevicePutLE32(wire + FL_CMD_INDEX, (uint32_t)rec->cmdIndex);
   RemoteDevicePutLE64(wire + FL_ELAPSED, rec->elapsedUs);
   RemoteDevicePutLE32(wire + FL_DATA_LEN, rec->dataLength);
}
