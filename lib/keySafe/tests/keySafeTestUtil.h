/*
 * Helpers shared by the key-safe tests of both programs: an owned safe, its
 * stored form and its data as strings.
 */
#ifndef QARSEN_KEYSAFE_TESTS_KEYSAFETESTUTIL_H
#define QARSEN_KEYSAFE_TESTS_KEYSAFETESTUTIL_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "keySafe/keySafe.h"

struct Safe {
   KeySafe *s = NULL;
   ~Safe() { KeySafe_Destroy(s); }
};

/* The stored form; its size is the text's length. */
inline std::string Export(KeySafe *s)
{
   char *out = NULL;
   size_t size = 0;
   EXPECT_EQ(KeySafe_Export(s, &out, &size), KEYSAFE_ERROR_SUCCESS);
   std::string text = out != NULL ? std::string(out, size) : "";
   EXPECT_EQ(out != NULL ? strlen(out) : 0, size);
   free(out);
   return text;
}

/* The unlocked data, or "<locked>". */
inline std::string Data(KeySafe *s)
{
   const uint8_t *data = NULL;
   size_t size = 0;
   if (KeySafe_GetData(s, &data, &size) != KEYSAFE_ERROR_SUCCESS) {
      return "<locked>";
   }
   return std::string((const char *)data, size);
}

#endif
