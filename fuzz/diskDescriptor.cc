/*
 * Fuzz target: text descriptors.  The input is the descriptor file; beside
 * it lie the extent files of a split sparse, a flat and an encrypted disk
 * the library made, whose descriptors are the seeds.  Each line also goes
 * through the line parsers on its own.
 * The body (lib/disklib/tests/diskFileFuzzBody.h) opens, reads, writes,
 * reopens, checks and repairs; the unit tests run it over seeded mutations.
 */
#include <stddef.h>
#include <stdint.h>

#include "disklib/tests/diskFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskFileFuzz::StartProcess("diskDescriptor");
   diskFileFuzz::FuzzOne(diskFileFuzz::TARGET_DESCRIPTOR, data, size);
   return 0;
}
