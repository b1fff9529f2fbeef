/*
 * Fuzz target: dynamic and fixed images opened as disks and read: the
 * block table, the sector bitmaps and the data behind them.  The first
 * byte picks the input's meaning: the file itself, or patches to an image
 * of the tests' writer with one allocated block.
 * The body (lib/disklib/tests/diskFileFuzzBody.h) opens, reads, writes,
 * reopens, checks and repairs; the unit tests run it over seeded mutations.
 */
#include <stddef.h>
#include <stdint.h>

#include "disklib/tests/diskFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskFileFuzz::StartProcess("vhdRead");
   diskFileFuzz::FuzzOne(diskFileFuzz::TARGET_VHD, data, size);
   return 0;
}
