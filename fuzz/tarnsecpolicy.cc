/*
 * Fuzz target: the security policy file and the path-rule policy's
 * decisions on the rules it declares.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarnsecure/tests/policyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnSecPolicyFuzzOne(data, size);
   return 0;
}
