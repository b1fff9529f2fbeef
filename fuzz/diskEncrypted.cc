/*
 * Fuzz target: encrypted descriptor containers, embedded in a sparse disk
 * and stand-alone.  The first byte picks the input's meaning: the file
 * itself, patches to one of the library's own encrypted disks, or a text
 * the target puts into a container under the key of the stand-alone one.
 * The body (lib/disklib/tests/diskFileFuzzBody.h) opens, reads, writes,
 * reopens, checks and repairs; the unit tests run it over seeded mutations.
 */
#include <stddef.h>
#include <stdint.h>

#include "disklib/tests/diskFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskFileFuzz::StartProcess("diskEncrypted");
   diskFileFuzz::FuzzOne(diskFileFuzz::TARGET_ENCRYPTED, data, size);
   return 0;
}
