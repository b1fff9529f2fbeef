/*
 * Fuzz target: the XML loader of lib/objutil with the node factory; every
 * loaded tree is written back, reloaded and deleted.
 */
#include <stddef.h>
#include <stdint.h>

#include "objutil/tests/xmlFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   OruXmlFuzzOne(data, size);
   return 0;
}
