/*
 * Fuzz target: the screen pictures a server sends, through their decoder.
 */
#include <stddef.h>
#include <stdint.h>

#include "zeliLinux/tests/screenPictureFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   screenpicturefuzz::FuzzOne(data, size);
   return 0;
}
