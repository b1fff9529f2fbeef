/*
 * Web info URLs: the maker's info page for a numbered help topic, with the
 * log file and core location appended for the topics that ask for them.
 */
#include "misc/url.h"

#include <stdlib.h>
#include <string.h>

#include "misc/escape.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"

#ifndef QARSEN_WEBINFO_BASE
// A build that defines this macro itself wins over the address given here; URL_GetBase and URL_Get
// both read it, so the two agree.
#define QARSEN_WEBINFO_BASE "http://www.qarsen.com"
#endif

#define URL_NUM_APPENDS 3

// The index is the slot number used by URL_SetAppend and by the bits of appendMask. Slot 0 has no
// name, so URL_Get skips it even when a value is stored there.
static const char *const appendNames[URL_NUM_APPENDS] = {NULL, "logFile", "coreLocation"};
static char *appendValues[URL_NUM_APPENDS];

struct UrlTopic {
   int id;
   unsigned int appendMask;   /* bit n: append slot n */
};

static const UrlTopic urlTopics[] = {
   {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0x6}, {9, 0}, {10, 0},
   {11, 0}, {12, 0}, {14, 0}, {78, 0}, {17, 0}, {18, 0}, {19, 0}, {21, 0}, {25, 0},
   {26, 0}, {175, 0}, {28, 0}, {33, 0}, {34, 0}, {35, 0}, {80, 0}, {81, 0}, {176, 0},
   {177, 0}, {154, 0}, {43, 0}, {2, 0}, {46, 0}, {0, 0}, {163, 0}, {173, 0}, {165, 0},
   {164, 0}, {174, 0}, {166, 0}, {97, 0}, {98, 0}, {99, 0}, {100, 0}, {151, 0},
   {152, 0}, {153, 0},
};
static_assert(sizeof urlTopics / sizeof urlTopics[0] == 47, "web info topic table");

const char *URL_GetBase(void)
{
   return QARSEN_WEBINFO_BASE;
}

// A slot holds either NULL or a heap copy owned by this module, which is why the old value can be
// freed without a test. A failed copy panics inside Util_SafeStrdup.
void URL_SetAppend(unsigned int index, const char *value)
{
   ASSERT(index < URL_NUM_APPENDS);
   free(appendValues[index]);
   appendValues[index] = value != NULL ? Util_SafeStrdup(value) : NULL;
}

void URL_Destroy(void)
{
   // Setting the slots back to NULL lets URL_SetAppend or a second URL_Destroy run afterwards
   // without freeing a string twice.
   for (unsigned int i = 0; i < URL_NUM_APPENDS; i++) {
      free(appendValues[i]);
      appendValues[i] = NULL;
   }
}

void URL_EncodeURL(const char *in, char *out, size_t outlength)
{
   ASSERT(in != NULL);
   ASSERT(out != NULL);

   int table[256];
   for (int c = 0; c < 256; c++) {
      // Nonzero marks a byte to be escaped, so "a b" becomes "a%20b".
      table[c] = !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
   }
   char *escaped = (char *)Escape_Do('%', table, in, strlen(in), NULL);
   Str_Snprintf(out, outlength, "%s", escaped != NULL ? escaped : in);
   free(escaped);
}

// The caller frees the result. Topic 8 has mask 0x6, bits 1 and 2, so with both values set and
// append true it yields base/info?id=8&logFile=...&coreLocation=...; a slot without a value is
// left out.
char *URL_Get(int id, Bool append)
{
   // Refused before the search, so the table row with id 0 yields no URL.
   if (id == 0) {
      return NULL;
   }
   const UrlTopic *topic = NULL;
   for (const UrlTopic &t : urlTopics) {
      if (t.id == id) {
         topic = &t;
         break;
      }
   }
   if (topic == NULL) {
      return NULL;
   }

   char *url = Str_Asprintf(NULL, "%s/info?id=%d", QARSEN_WEBINFO_BASE, id);
   if (url == NULL || !append) {
      return url;
   }
   for (unsigned int i = 0; i < URL_NUM_APPENDS; i++) {
      if ((topic->appendMask & (1u << i)) == 0 || appendValues[i] == NULL ||
          appendNames[i] == NULL) {
         continue;
      }
      char name[1024];
      char value[1024];
      URL_EncodeURL(appendNames[i], name, sizeof name);
      URL_EncodeURL(appendValues[i], value, sizeof value);
      char *longer = Str_Asprintf(NULL, "%1$s&%2$s=%3$s", url, name, value);
      // The old text is an input of the longer one, so it is freed after formatting, whether or
      // not that succeeded.
      free(url);
      if (longer == NULL) {
         return NULL;
      }
      url = longer;
   }
   return url;
}
