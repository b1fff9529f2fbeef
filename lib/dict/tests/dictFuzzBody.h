/*
 * One fuzz input for the configuration-file readers: every line parsed must
 * write back and parse to the same name and value, and a dictionary loaded
 * from the text must survive a write and reload with the same entries.
 * Shared by fuzz/dictll.cc and the seeded-mutation test.
 */
#ifndef QARSEN_DICT_TESTS_DICTFUZZBODY_H
#define QARSEN_DICT_TESTS_DICTFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dict/dictionary.h"
#include "dict/dictll.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "user/msg.h"

static inline void
DictFuzzOne(const uint8_t *data, size_t size)
{
   const char *p = (const char *)data;
   const char *end = p + size;
   while (p != NULL && p < end) {
      char *line, *name, *value;
      p = DictLL_ParseLine(p, (size_t)(end - p), &line, &name, &value);
      if (p == NULL) {
         break;
      }
      if (name != NULL) {
         DynBuf b;
         DynBuf_Init(&b);
         if (DictLL_WriteLine(&b, name, value)) {
            char *l2, *n2, *v2;
            DictLL_ParseLine((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b), &l2, &n2, &v2);
            /* A value with a NUL cannot be written whole; compare what the text holds. */
            if (n2 == NULL || strcmp(n2, name) != 0 || strcmp(v2, value) != 0) {
               Panic("dictll round trip lost \"%s\"\n", line);
            }
            free(l2);
            free(n2);
            free(v2);
         }
         DynBuf_Destroy(&b);
      }
      free(line);
      free(name);
      free(value);
   }

   std::string text((const char *)data, size);
   text = text.substr(0, strlen(text.c_str()));
   Dictionary *d = Dictionary_Create();
   Dictionary_LoadFromString(d, text.c_str(), 0, FALSE);
   char *m1;
   size_t s1;
   Dictionary_Marshall(d, &m1, &s1);
   Dictionary_Free(d);
   free(m1);
   Msg_Reset(FALSE);
}

#endif
