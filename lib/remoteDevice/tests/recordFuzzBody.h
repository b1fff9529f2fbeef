/*
 * One fuzz input through the remote-device record readers.  The first byte
 * picks the reader (header, CD-ROM, floppy), the rest is the wire bytes.
 * Whatever a reader accepts must obey its limits, and writing the decoded
 * record and reading it again must give the same bytes.  Shared by
 * fuzz/remoteDevice.cc and the seeded-mutation test.
 */
#ifndef QARSEN_REMOTEDEVICE_TESTS_RECORDFUZZBODY_H
#define QARSEN_REMOTEDEVICE_TESTS_RECORDFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "remoteDevice/remoteDeviceRecord.h"

#define RECORD_FUZZ_CHECK(cond) \
   do { if (!(cond)) abort(); } while (0)

inline void
RemoteDeviceRecordFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   const uint8_t *p = data + 1;
   size_t n = size - 1;
   switch (data[0] % 3) {
   case 0: {
      if (n < REMOTEDEVICE_HEADER_SIZE) {
         return;
      }
      RemoteDeviceHeader h;
      RemoteDevice_ReadHeader(p, &h);
      uint8_t out[REMOTEDEVICE_HEADER_SIZE];
      RemoteDevice_WriteHeader(&h, out);
      RECORD_FUZZ_CHECK(memcmp(out, p, sizeof out) == 0);
      break;
   }
   case 1: {
      RemoteCDROMRecord rec;
      if (RemoteCDROM_ReadRecord(p, n, &rec) != 0) {
         return;
      }
      RECORD_FUZZ_CHECK(n >= REMOTECDROM_FIXED_SIZE && rec.dataLength <= REMOTECDROM_MAX_DATA);
      RECORD_FUZZ_CHECK(n <= REMOTECDROM_FIXED_SIZE + REMOTECDROM_SLACK + rec.dataLength);
      std::vector<uint8_t> once(REMOTECDROM_FIXED_SIZE), twice(REMOTECDROM_FIXED_SIZE);
      RemoteCDROM_WriteRecord(&rec, once.data());
      RemoteCDROMRecord again;
      RECORD_FUZZ_CHECK(RemoteCDROM_ReadRecord(once.data(), once.size(), &again) == 0);
      RemoteCDROM_WriteRecord(&again, twice.data());
      RECORD_FUZZ_CHECK(once == twice);
      break;
   }
   default: {
      RemoteFloppyRecord rec;
      if (RemoteFloppy_ReadRecord(p, n, &rec) != 0) {
         return;
      }
      RECORD_FUZZ_CHECK(n >= REMOTEFLOPPY_FIXED_SIZE && rec.operation <= REMOTEFLOPPY_OP_DRIVE_STATUS);
      RECORD_FUZZ_CHECK(rec.cmdIndex >= -1 && rec.cmdIndex < FLOPPY_NUM_COMMANDS);
      if (rec.hasState) {
         uint32_t length = rec.cmdState[FLOPPY_STATE_LENGTH];
         RECORD_FUZZ_CHECK(length <= FLOPPY_BUFFER_SIZE);
         RECORD_FUZZ_CHECK(rec.cmdState[FLOPPY_STATE_MODE] != FLOPPY_MODE_FROM_BUFFER ||
                           n - REMOTEFLOPPY_FIXED_SIZE >= length);
      } else {
         RECORD_FUZZ_CHECK(rec.cmdIndex == -1);
      }
      std::vector<uint8_t> once(REMOTEFLOPPY_FIXED_SIZE), twice(REMOTEFLOPPY_FIXED_SIZE);
      RemoteFloppy_WriteRecord(&rec, once.data());
      RemoteFloppyRecord again;
      if (RemoteFloppy_ReadRecord(once.data(), once.size(), &again) == 0) {
         RemoteFloppy_WriteRecord(&again, twice.data());
         RECORD_FUZZ_CHECK(once == twice);
      }
      break;
   }
   }
}

#endif
