/*
 * One fuzz input through the map-text parser: find the section of "disk1",
 * walk its mappings from offset 0 as the mapper protocol does, then read its
 * properties.  Whatever the parser accepts must stay within the field
 * limits.  Shared by fuzz/blockListMap.cc and the seeded-mutation test.
 */
#ifndef QARSEN_BLOCKLIST_TESTS_MAPFUZZBODY_H
#define QARSEN_BLOCKLIST_TESTS_MAPFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "blockList/blockListInt.h"

#define MAP_FUZZ_CHECK(cond) \
   do { if (!(cond)) abort(); } while (0)

inline void
BlockListMapFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
   if (f == NULL) {
      return;
   }
   MapperHandle h;
   memset(&h, 0, sizeof h);
   if (FileParserOpen(f, "disk1", &h) == 0) {
      MAP_FUZZ_CHECK(h.file == f && h.propNames == NULL);
      uint64_t offset = 0;
      for (int i = 0; i < 4096 && offset < h.size; i++) {
         MapperExtent x;
         memset(&x, 0, sizeof x);
         if (FileParserGetNextMapping(&h, offset, &x) != BLOCKLIST_SUCCESS) {
            break;
         }
         size_t n = strnlen(x.lun, sizeof x.lun);
         MAP_FUZZ_CHECK(n <= MAPPER_LUN_NAME_MAX && x.lun[0] != ' ' && x.lun[0] != '\t');
         if (x.length == 0 || x.length > h.size - offset) {
            break;
         }
         offset += x.length;
      }
      char **names;
      if (FileParserGetProperties(&h, &names) == BLOCKLIST_SUCCESS) {
         int count = 0;
         for (; names[count] != NULL; count++) {
            MAP_FUZZ_CHECK(h.propValues[count] != NULL);
            MAP_FUZZ_CHECK(strlen(names[count]) <= MAPPER_FIELD_MAX);
            MAP_FUZZ_CHECK(strlen(h.propValues[count]) <= MAPPER_FIELD_MAX);
            MAP_FUZZ_CHECK(FileParserGetProperty(&h, names[count]) != NULL);
         }
         MAP_FUZZ_CHECK(count <= MAPPER_PROPERTY_MAX && h.propValues[count] == NULL);
      } else {
         MAP_FUZZ_CHECK(h.propNames == NULL && h.propValues == NULL);
      }
      FileParserReset(&h);
   }
   fclose(f);
}

#endif
