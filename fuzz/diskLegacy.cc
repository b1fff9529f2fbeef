/*
 * Fuzz target: older-format (copy-on-write) sparse disks, whose first
 * member's header is the whole descriptor: one member, two members, and a
 * redo log.  The first byte picks the input's meaning: the first member
 * itself, or patches to one of the library's own disks.
 * The body (lib/disklib/tests/diskFileFuzzBody.h) opens, reads, writes,
 * reopens, checks and repairs; the unit tests run it over seeded mutations.
 */
#include <stddef.h>
#include <stdint.h>

#include "disklib/tests/diskFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskFileFuzz::StartProcess("diskLegacy");
   diskFileFuzz::FuzzOne(diskFileFuzz::TARGET_LEGACY, data, size);
   return 0;
}
