/*
 * Tokens and numbers in C strings.
 */
#include "string/strutil.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

char *StrUtil_GetNextToken(unsigned int *index, const char *str, const char *delimiters)
{
   ASSERT(index != NULL);
   ASSERT(str != NULL);
   ASSERT(delimiters != NULL);
   ASSERT(*index <= strlen(str));

   while (str[*index] != '\0' && strchr(delimiters, str[*index]) != NULL) {
      (*index)++;
   }
   if (str[*index] == '\0') {
      return NULL;
   }
   unsigned int start = *index;
   while (str[*index] != '\0' && strchr(delimiters, str[*index]) == NULL) {
      (*index)++;
   }
   size_t len = *index - start;
   char *token = (char *)malloc(len + 1);
   ASSERT_MEM_ALLOC(token);
   memcpy(token, str + start, len);
   token[len] = '\0';
   return token;
}

int StrUtil_GetNextIntToken(Bool *valid, unsigned int *index, const char *str,
                            const char *delimiters)
{
   ASSERT(valid != NULL);
   char *token = StrUtil_GetNextToken(index, str, delimiters);
   if (token == NULL) {
      *valid = FALSE;
      return 0;
   }
   int value = StrUtil_StrToInt(valid, token);
   free(token);
   return value;
}

/* Out-of-range values clamp to the int range, as strtol does for its own. */
int StrUtil_StrToInt(Bool *valid, const char *str)
{
   ASSERT(valid != NULL);
   ASSERT(str != NULL);
   char *end;
   long value = strtol(str, &end, 0);
   *valid = *end == '\0';
   if (value > INT_MAX) {
      return INT_MAX;
   }
   if (value < INT_MIN) {
      return INT_MIN;
   }
   return (int)value;
}
