/*
 * Parser of the map text shared by the "file" and "slave" back ends.  Every
 * field is read with a width, so a long name or number is refused as a bad
 * format instead of running past its buffer.
 */
#include "blockList/blockListInt.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "misc/util.h"
#include "user/log.h"

// Two steps are needed for the macro argument to be expanded first: STR(MAPPER_LINE_MAX) gives
// "2047", while STR_ alone would give the macro's name.
#define STR_(x) #x
#define STR(x) STR_(x)

int
MapperReadLine(FILE *stream, char *buf)
{
   size_t n = 0;
   bool tooLong = false;
   int c;
   // An overlong line is read to its newline, so the next call starts on a fresh line.
   while ((c = getc(stream)) != EOF && c != '\n') {
      if (n < MAPPER_LINE_MAX) {
         buf[n++] = (char)c;
      } else {
         tooLong = true;
      }
   }
   buf[n] = '\0';
   // An empty line and a last line without a newline both count as lines and return 1.
   if (c == EOF && n == 0 && !tooLong) {
      return 0;
   }
   return tooLong ? -1 : 1;
}

int
FileParserOpen(FILE *stream, const char *name, MapperHandle *handle)
{
   char line[MAPPER_LINE_MAX + 1];
   char found[MAPPER_LINE_MAX + 1];
   int r;
   // Lines are skipped until a header names exactly this file; "disk" does not match "disk1". On
   // success the stream stands at the first extent line. The property lists are overwritten, not
   // freed, so the handle must not own any yet.
   while ((r = MapperReadLine(stream, line)) != 0) {
      uint64_t size;
      if (r < 0 ||
          sscanf(line, "Mapping for file %" STR(MAPPER_LINE_MAX) "s (%20" SCNu64 " bytes in Size):",
                 found, &size) != 2 ||
          strcmp(found, name) != 0) {
         continue;
      }
      handle->file = stream;
      handle->size = size;
      handle->propNames = NULL;
      handle->propValues = NULL;
      return 0;
   }
   return -1;
}

BlockListError
FileParserGetNextMapping(MapperHandle *handle, uint64_t offset, MapperExtent *extent)
{
   char line[MAPPER_LINE_MAX + 1];
   uint64_t at = 0, end = 0;
   int n = 0;
   // A handle without a stream takes the same path as the end of the file: no fields, hence an RPC
   // failure.
   int r = handle->file != NULL ? MapperReadLine(handle->file, line) : 0;
   if (r > 0) {
      n = sscanf(line,
                 "[%20" SCNu64 ":%20" SCNu64 "] --> [%" STR(MAPPER_LUN_NAME_MAX) "[^/]/%9d:(%20" SCNu64
                 " --> %20" SCNu64 ")]",
                 &at, &extent->length, extent->lun, &extent->lunId, &extent->start, &end);
   }
   if (n < 6) {
      Log("Unexpected value in mapping file.\nCould only map %d tokens (%d expected)\n", n, 6);
      return BLOCKLIST_RPC_FAILURE;
   }
   // Blanks before the LUN name are dropped, so "[ \tl/1" yields "l". The regions overlap, hence
   // memmove, and the extra byte moves the terminator too.
   size_t skip = strspn(extent->lun, " \t");
   memmove(extent->lun, extent->lun + skip, strlen(extent->lun + skip) + 1);
   // The line is already consumed at this point, so the same extent can't be asked for again with
   // another offset.
   if (at != offset) {
      Log("Non-sequential map queries are not handled by the file mapper engine.\n");
      return BLOCKLIST_ERROR;
   }
   return BLOCKLIST_SUCCESS;
}

static void
FreeStrings(char **list)
{
   // The list must end in NULL even when partly filled, which the zeroed allocation of count + 1
   // entries ensures.
   if (list != NULL) {
      for (char **p = list; *p != NULL; p++) {
         free(*p);
      }
      free(list);
   }
}

BlockListError
FileParserGetProperties(MapperHandle *handle, char ***names)
{
   char line[MAPPER_LINE_MAX + 1];
   int count;
   *names = NULL;
   if (handle->file == NULL || MapperReadLine(handle->file, line) <= 0 ||
       sscanf(line, "NUM_PROPERTIES: %6d", &count) != 1 || count < 0 ||
       count > MAPPER_PROPERTY_MAX) {
      Log("Could not determine the number of properties.\n");
      return BLOCKLIST_RPC_FAILURE;
   }
   char **keys = (char **)calloc((size_t)count + 1, sizeof *keys);
   char **values = (char **)calloc((size_t)count + 1, sizeof *values);
   if (keys == NULL || values == NULL) {
      free(keys);
      free(values);
      return BLOCKLIST_NO_MEMORY;
   }
   char key[MAPPER_FIELD_MAX + 1], value[MAPPER_FIELD_MAX + 1];
   for (int i = 0; i < count; i++) {
      if (MapperReadLine(handle->file, line) <= 0 ||
          sscanf(line, "PROPERTY: %" STR(MAPPER_FIELD_MAX) "s --- %" STR(MAPPER_FIELD_MAX) "s",
                 key, value) != 2) {
         Log("Could not scan PROPERTY string\n");
         FreeStrings(keys);
         FreeStrings(values);
         return BLOCKLIST_RPC_FAILURE;
      }
      keys[i] = Util_SafeStrdup(key);
      values[i] = Util_SafeStrdup(value);
   }
   // The old lists are replaced only once all the lines are read, so a failure leaves the handle
   // as it was. The caller gets the handle's own list and must not free it.
   FreeStrings(handle->propNames);
   FreeStrings(handle->propValues);
   handle->propNames = keys;
   handle->propValues = values;
   *names = keys;
   return BLOCKLIST_SUCCESS;
}

const char *
FileParserGetProperty(MapperHandle *handle, const char *name)
{
   // With duplicate names the first one wins. The text stays valid until the lists are replaced or
   // reset.
   for (int i = 0; handle->propNames != NULL && handle->propNames[i] != NULL; i++) {
      if (strcmp(handle->propNames[i], name) == 0) {
         return handle->propValues[i];
      }
   }
   return NULL;
}

// Does not close the stream, so whoever owns it must do that. The id and pid are left alone, and a
// repeated call is harmless.
void
FileParserReset(MapperHandle *handle)
{
   FreeStrings(handle->propNames);
   FreeStrings(handle->propValues);
   handle->file = NULL;
   handle->size = 0;
   handle->propNames = NULL;
   handle->propValues = NULL;
}
