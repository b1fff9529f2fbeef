/*
 * Fuzz target: KilnorPropertyList_Deserialize of arbitrary bytes.  A buffer
 * accepted must serialise again to records that a second list reads back to
 * the same bytes; a refused one must leave the list empty.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kilnor/kilnorInt.h"
#include "misc/panic.h"

static const KilnorPropertyDesc fuzzTable[] = {
   {1, KILNOR_PROPERTYTYPE_INTEGER, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {2, KILNOR_PROPERTYTYPE_STRING, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {0, 1, 0, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      KilnorHandles_Init();
      KilnorPropertyTables_Set(38, fuzzTable);
      ready = true;
   }
   KilnorHandle list = 0;
   KilnorHandle again = 0;
   KilnorPropertyList_CreateWithValues(&list, 0);
   KilnorPropertyList_CreateWithValues(&again, 0);
   uint32_t len = size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
   KilnorError err = KilnorPropertyList_Deserialize(list, data, len);
   uint32_t outSize = 0;
   uint8_t *out = NULL;
   if (KilnorPropertyList_Serialize(list, FALSE, &outSize, &out) != KILNOR_OK) {
      PANIC();
   }
   if (err != KILNOR_OK && outSize != 0) {
      PANIC();
   }
   if (KilnorPropertyList_Deserialize(again, out, outSize) != KILNOR_OK) {
      PANIC();
   }
   uint32_t size2 = 0;
   uint8_t *out2 = NULL;
   KilnorPropertyList_Serialize(again, FALSE, &size2, &out2);
   if (size2 != outSize || memcmp(out, out2, size2) != 0) {
      PANIC();
   }
   free(out);
   free(out2);
   Kilnor_ReleaseHandle(list);
   Kilnor_ReleaseHandle(again);
   return 0;
}
