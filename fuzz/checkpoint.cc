/*
 * Fuzz target: restoring a checkpoint and reading its groups, items and
 * blocks.  The first byte picks the input's meaning: the file itself, or
 * patches (16-bit little-endian offset, byte) applied to a valid version-7
 * or compressed version-8 checkpoint the dumper writes, so the fuzzer starts
 * from deep inside the format without a corpus.  Reads must fail cleanly:
 * no crash, overrun or endless loop.
 */
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "checkpointdumper/tests/checkpointFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   uint8_t mode = data[0] % 3;
   data++;
   size--;
   if (mode == 0) {
      CkptRestoreAll(data, size);
      return 0;
   }
   static const std::vector<uint8_t> seeds[2] = {CkptSeed(FALSE, 0), CkptSeed(TRUE, 6)};
   std::vector<uint8_t> file = seeds[mode - 1];
   for (size_t i = 0; i + 3 <= size; i += 3) {
      size_t at = (size_t)(data[i] | data[i + 1] << 8) % file.size();
      file[at] = data[i + 2];
   }
   CkptRestoreAll(file.data(), file.size());
   return 0;
}
