/*
 * Private to the key-locator library.
 */
#ifndef QARSEN_KEYLOCATOR_KEYLOCATORINT_H
#define QARSEN_KEYLOCATOR_KEYLOCATORINT_H

#include <stdlib.h>
#include <string.h>

#include "keyLocator/keyLocator.h"
#include "misc/util.h"

static inline void KeyLocatorZeroFreeString(char *s)
{
   if (s != NULL) {
      Util_ZeroFree(s, strlen(s));
   }
}

/* Type and role names of the text form. */
const char *KeyLocatorTypeName(KeyLocatorType type);
const char *KeyLocatorRoleName(KeyLocatorRole role);

#endif
