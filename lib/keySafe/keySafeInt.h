/*
 * Private to the key safe: the buffer helpers both programs' safes share.
 */
#ifndef QARSEN_KEYSAFE_KEYSAFEINT_H
#define QARSEN_KEYSAFE_KEYSAFEINT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "misc/util.h"

/* Zeroes and frees a NUL-terminated secret text (NULL allowed). */
static inline void KeySafeZeroFreeString(char *s)
{
   if (s != NULL) {
      Util_ZeroFree(s, strlen(s));
   }
}

/* Copies size bytes; one spare byte so that an empty secret still allocates. */
static inline uint8_t *KeySafeCopyBytes(const void *data, size_t size)
{
   uint8_t *copy = (uint8_t *)malloc(size + 1);
   if (copy != NULL && size != 0) {
      memcpy(copy, data, size);
   }
   return copy;
}

#endif
