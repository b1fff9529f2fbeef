/*
 * The disk database: a singly linked list of key/value cells, newest key at
 * the head.  Databases hold a few dozen entries, so a list beats anything
 * cleverer; the order is what the descriptor writer emits.
 */
#include "disklib/diskLibDB.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

// Keeps named text values in cells that are reached through one DDB. DDBSet formats its arguments
// and hands the text to DDBEntryAdd, which alone inserts or replaces entries, and DDBGetUint32
// parses what DDBGet returns. Strings are copied on the way in and on the way out, so a caller
// keeps ownership of what it passes and must free what it receives. There is no locking here.
#define LGPFX "DISKLIB-DDB   : "

DDB *
DDBCreate(void)
{
   return (DDB *)Util_SafeCalloc(1, sizeof(DDB));
}

void
DDBDestroy(DDB *dict)
{
   ASSERT(dict != NULL);
   DBCell *cell = dict->pairList;
   while (cell != NULL) {
      DBCell *next = cell->next;
      free(cell->id);
      free(cell->value);
      free(cell);
      cell = next;
   }
   free(dict);
}

void
DDBEntryAdd(DDB *dict, const char *id, const char *value)
{
   ASSERT(dict != NULL && id != NULL && value != NULL);
   for (DBCell *cell = dict->pairList; cell != NULL; cell = cell->next) {
      if (strcmp(cell->id, id) == 0) {
         if (strcmp(cell->value, value) != 0) {
            Log(LGPFX "\"%s\" = \"%s\" (was \"%s\")\n", id, value, cell->value);
         }
         // The new text is duplicated before the old one is freed, because value may point into
         // the very string this cell holds.
         char *copy = Util_SafeStrdup(value);
         free(cell->value);
         cell->value = copy;
         return;
      }
   }
   DBCell *cell = (DBCell *)Util_SafeMalloc(sizeof *cell);
   cell->id = Util_SafeStrdup(id);
   cell->value = Util_SafeStrdup(value);
   cell->next = dict->pairList;
   dict->pairList = cell;
}

void
DDBSet(DDB *dict, const char *id, const char *fmt, ...)
{
   ASSERT(dict != NULL && id != NULL && fmt != NULL);
   va_list ap;
   va_start(ap, fmt);
   char *value = Str_Vasprintf(NULL, fmt, ap);
   va_end(ap);
   ASSERT(value != NULL);
   DDBEntryAdd(dict, id, value);
   // DDBEntryAdd stored its own copy, so the formatted buffer still belongs to this function.
   free(value);
}

char *
DDBGet(DDB *dict, const char *id)
{
   ASSERT(dict != NULL && id != NULL);
   for (DBCell *cell = dict->pairList; cell != NULL; cell = cell->next) {
      if (strcmp(cell->id, id) == 0) {
         return Util_SafeStrdup(cell->value);
      }
   }
   return NULL;
}

Bool
DDBGetUint32(DDB *dict, const char *id, uint32_t *dest)
{
   ASSERT(dest != NULL);
   char *value = DDBGet(dict, id);
   if (value == NULL) {
      return FALSE;
   }
   /* Scanned wide so that out-of-range values wrap as 32 bits instead of being undefined. */
   long long number;
   // Leading blanks are skipped and trailing text is ignored, so "12abc" gives 12; "4294967297" is
   // narrowed below to 1.
   Bool ok = sscanf(value, "%lld", &number) == 1;
   free(value);
   if (ok) {
      *dest = (uint32_t)number;
   }
   return ok;
}

char **
DDBEnumerate(DDB *dict)
{
   ASSERT(dict != NULL);
   size_t count = 0;
   for (DBCell *cell = dict->pairList; cell != NULL; cell = cell->next) {
      count++;
   }
   // The extra zeroed slot is the terminator, so an empty database gives an array holding just
   // NULL. The caller frees each key and then the array.
   char **keys = (char **)Util_SafeCalloc(count + 1, sizeof(char *));
   size_t i = 0;
   for (DBCell *cell = dict->pairList; cell != NULL; cell = cell->next) {
      keys[i++] = Util_SafeStrdup(cell->id);
   }
   return keys;
}

void
DDBDumpToLog(DDB *dict)
{
   ASSERT(dict != NULL);
   for (DBCell *cell = dict->pairList; cell != NULL; cell = cell->next) {
      Log(LGPFX "%20s = '%s'\n", cell->id, cell->value);
   }
}
