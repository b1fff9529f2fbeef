/*
 * Fuzz target: the remote-device header and record readers.
 */
#include <stddef.h>
#include <stdint.h>

#include "remoteDevice/tests/recordFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   RemoteDeviceRecordFuzzOne(data, size);
   return 0;
}
