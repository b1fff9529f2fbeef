/*
 * Fuzz target: sparse disk files, monolithic (header, embedded descriptor,
 * grain directory and tables, grains) and split (a text descriptor and its
 * sparse extent files), and a redo log opened without its parent.  The
 * first byte picks the input's meaning: the file itself, or patches to one
 * of the library's own disks.
 * The body (lib/disklib/tests/diskFileFuzzBody.h) opens, reads, writes,
 * reopens, checks and repairs; the unit tests run it over seeded mutations.
 */
#include <stddef.h>
#include <stdint.h>

#include "disklib/tests/diskFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskFileFuzz::StartProcess("diskSparse");
   diskFileFuzz::FuzzOne(diskFileFuzz::TARGET_SPARSE, data, size);
   return 0;
}
