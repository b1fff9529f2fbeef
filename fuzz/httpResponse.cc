/*
 * Fuzz target: an HTTP server's answer: status line, headers, redirection
 * and body, and the URL parser on its first line.
 */
#include <stddef.h>
#include <stdint.h>

#include "http/tests/responseFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   HttpResponseFuzzOne(data, size);
   return 0;
}
