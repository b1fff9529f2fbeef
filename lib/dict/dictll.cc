/*
 * The line codec of configuration files.  A line is an assignment
 *    [blanks] name [blanks] = [blanks] value [blanks] [# comment]
 * or anything else, which the dictionary keeps verbatim.  Values are quoted
 * or a run of bytes without blanks and '#'; "|XX" stands for a byte.
 */
#include "dict/dictll.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "dict/dictInt.h"
#include "misc/dynbuf.h"
#include "misc/escape.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/codeset.h"

/*
 * A name is a run of bytes but blanks, '#' and '='; an unquoted value a run
 * but blanks and '#'; a quoted one a run but '"'.
 */
static inline Bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// The copy is length + 1 bytes with its own NUL, so source may be a slice of a longer text and a
// zero length still gives a real empty string. The caller frees it.
static char *
BufDup(const char *source, size_t length)
{
   char *p = (char *)malloc(length + 1);
   ASSERT_MEM_ALLOC(p);
   memcpy(p, source, length);
   p[length] = '\0';
   return p;
}

template <typename Pred>
static const char *
Walk(const char *p, Pred inClass)
{
   // The NUL at the end of the text is the only bound, so a predicate must refuse it or the walk
   // runs on.
   while (inClass((unsigned char)*p)) {
      p++;
   }
   return p;
}

char *
DictLL_UnescapeValue(const char *value, size_t length, size_t *sizeOut)
{
   char *out = (char *)Escape_Undo('|', value, length, sizeOut);
   ASSERT_MEM_ALLOC(out);
   return out;
}

// Finds the borders only: the results point into line, are not NUL-terminated and still hold their
// escapes. They are set only on TRUE. For k = "a b" # c the name is k (length 1) and the value a b
// (length 3).
Bool
DictLLFindAssignment(const char *line, const char **name, size_t *nameLen, const char **value,
                     size_t *valueLen)
{
   const char *p = Walk(line, IsBlank);
   const char *nameStart = p;
   p += strcspn(p, " \t#=");
   const char *nameEnd = p;
   p = Walk(p, IsBlank);
   // Skipping blanks first allows k = 1, while k v = 1 fails because v stands where '=' must be. A
   // line such as = 1 fails on its empty name.
   if (nameEnd == nameStart || *p != '=') {
      return FALSE;
   }
   p = Walk(p + 1, IsBlank);

   const char *valStart, *valEnd;
   if (*p == '"') {
      valStart = p + 1;
      // With no closing quote strchrnul stops at the final NUL, which the next test catches. The
      // first quote ends the value, so a quote inside it has to be written as |22.
      valEnd = strchrnul(valStart, '"');
      if (*valEnd != '"') {
         return FALSE;
      }
      p = valEnd + 1;
   } else {
      valStart = p;
      // The run may be empty: k = alone gives a value of length 0. A carriage return is no blank,
      // so it would stay in the value.
      valEnd = p + strcspn(p, " \t#");
      p = valEnd;
   }
   p = Walk(p, IsBlank);
   // Only a comment may follow the value; a = "1" junk is refused as a whole.
   if (*p != '\0' && *p != '#') {
      return FALSE;
   }
   *name = nameStart;
   *nameLen = (size_t)(nameEnd - nameStart);
   *value = valStart;
   *valueLen = (size_t)(valEnd - valStart);
   return TRUE;
}

/* Parses one NUL-terminated line; FALSE when it is not an assignment. */
static Bool
ParseAssignment(const char *line, char **name, char **value)
{
   const char *n, *v;
   size_t nLen, vLen;
   if (!DictLLFindAssignment(line, &n, &nLen, &v, &vLen)) {
      return FALSE;
   }
   *name = BufDup(n, nLen);
   *value = DictLL_UnescapeValue(v, vLen, NULL);
   return TRUE;
}

const char *
DictLL_ParseLine(const char *buffer, size_t length, char **line, char **name, char **value)
{
   ASSERT(buffer != NULL && line != NULL && name != NULL && value != NULL);
   *line = *name = *value = NULL;
   if (length == 0) {
      return NULL;
   }
   const char *nl = (const char *)memchr(buffer, '\n', length);
   // A last line without a newline runs to the end of the buffer. The position returned is then
   // that end, so a caller passing the remaining 0 bytes gets NULL and stops.
   size_t lineLen = nl != NULL ? (size_t)(nl - buffer) : length;
   const char *next = nl != NULL ? nl + 1 : buffer + length;

   *line = BufDup(buffer, lineLen);
   // The copy is parsed, not the buffer, because the scan relies on a terminating NUL.
   if (!ParseAssignment(*line, name, value)) {
      *name = *value = NULL;
   }
   return next;
}

// lineLen is the count from the reader, so a caller can compare it with strlen(line) to notice a
// NUL inside the line, where parsing stops.
int
DictLLReadLineCounted(FILE *stream, char **line, size_t *lineLen, char **name, char **value)
{
   ASSERT(stream != NULL && line != NULL && lineLen != NULL && name != NULL && value != NULL);
   *line = *name = *value = NULL;
   *lineLen = 0;
   char *buf = NULL;
   size_t count = 0;

   switch (StdIO_ReadNextLine(stream, &buf, 0, &count)) {
   case StdIO_Error:
      return 0;
   case StdIO_EOF:
      return 1;
   default:
      break;
   }
   // Gives result 2 a line that is never NULL, even when the reader hands back no buffer.
   if (buf == NULL) {
      buf = BufDup("", 0);
      count = 0;
   }
   *line = buf;
   *lineLen = count;
   if (!ParseAssignment(buf, name, value)) {
      *name = *value = NULL;
   }
   return 2;
}

int
DictLL_ReadLine(FILE *stream, char **line, char **name, char **value)
{
   size_t lineLen;
   return DictLLReadLineCounted(stream, line, &lineLen, name, value);
}

static const int *
EscapeTable(void)
{
   /* Built once, safely even when the first writers run on several threads. */
   static const std::array<int, 256> table = [] {
      std::array<int, 256> t{};
      for (int c = 0; c < 256; c++) {
         // A raw newline would split the line, '"' would end the value and '|' would start an
         // escape. Tab and bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
         t[c] = (c <= 0x1F && c != '\t') || c == '"' || c == '#' || c == '|' || c == 0x7F;
      }
      return t;
   }();
   return table.data();
}

char *
DictLL_EscapeValue(const char *value)
{
   ASSERT(value != NULL);
   return (char *)Escape_Do('|', EscapeTable(), value, strlen(value), NULL);
}

// The name goes out unescaped, so one holding a blank, '#' or '=' would not parse back.
Bool
DictLL_WriteLine(DynBuf *buffer, const char *name, const char *value)
{
   ASSERT(buffer != NULL);
   if (name == NULL) {
      return (value == NULL || DynBuf_Append(buffer, value, strlen(value))) &&
             DynBuf_Append(buffer, "\n", 1);
   }
   char *esc = DictLL_EscapeValue(value != NULL ? value : "");
   if (esc == NULL) {
      return FALSE;
   }
   // The first append that fails stops the chain, leaving the earlier pieces in buffer; after
   // FALSE the caller must not use its contents as whole lines.
   Bool ok = DynBuf_Append(buffer, name, strlen(name)) &&
             DynBuf_Append(buffer, " = \"", 4) &&
             DynBuf_Append(buffer, esc, strlen(esc)) &&
             DynBuf_Append(buffer, "\"\n", 2);
   free(esc);
   return ok;
}

// The line is built in memory first, so running out of memory puts nothing in the stream. TRUE
// means stdio took all the bytes, which may still be unflushed.
Bool
DictLL_WriteLineToFile(FILE *stream, const char *name, const char *value)
{
   ASSERT(stream != NULL);
   DynBuf b;
   DynBuf_Init(&b);
   if (!DictLL_WriteLine(&b, name, value)) {
      DynBuf_Destroy(&b);
      // Set after the destroy, so that freeing cannot disturb the errno the caller sees.
      errno = ENOMEM;
      return FALSE;
   }
   size_t size = DynBuf_GetSize(&b);
   Bool ok = fwrite(DynBuf_Get(&b), 1, size, stream) == size;
   DynBuf_Destroy(&b);
   return ok;
}
