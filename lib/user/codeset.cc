/*
 * Code-set conversion through iconv.  Every converter builds its result in
 * a DynBuf, appends a terminator wide enough for the target form and hands
 * the trimmed block to the caller.
 */
#include "user/codeset.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <string.h>

#include "misc/panic.h"

static const char *
CurrentCodeSet(void)
{
   return nl_langinfo(CODESET);
}

/* Runs one conversion step; FALSE on anything but a full output buffer. */
static Bool
ConvertInto(iconv_t cd, char **in, size_t *inLeft, DynBuf *db, Bool *full)
{
   char *data = (char *)DynBuf_Get(db);
   size_t size = DynBuf_GetSize(db);
   char *out = data + size;
   size_t outLeft = DynBuf_GetAllocatedSize(db) - size;

   errno = 0;
   size_t status = iconv(cd, in, inLeft, &out, &outLeft);
   int err = errno;
   DynBuf_SetSize(db, (size_t)(out - data));

   *full = FALSE;
   if (status == (size_t)-1) {
      if (err == E2BIG) {
         *full = TRUE;
         return TRUE;
      }
      return FALSE;
   }
   /* A count of irreversible substitutions means the text was changed. */
   return status == 0;
}

Bool
CodeSetGenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                        const char *codeOut, DynBuf *db)
{
   ASSERT(codeIn != NULL);
   ASSERT(codeOut != NULL);
   ASSERT(db != NULL);
   ASSERT(bufIn != NULL || sizeIn == 0);

   iconv_t cd = iconv_open(codeOut, codeIn);
   if (cd == (iconv_t)-1) {
      return FALSE;
   }

   char *in = const_cast<char *>(bufIn);
   size_t inLeft = sizeIn;
   Bool full;
   /* Room for about as many bytes as came in saves most rounds of doubling. */
   size_t want = DynBuf_GetSize(db) + sizeIn;
   do {
      if (!DynBuf_Enlarge(db, want) || !ConvertInto(cd, &in, &inLeft, db, &full)) {
         iconv_close(cd);
         return FALSE;
      }
      want = 1;
   } while (full);
   ASSERT(inLeft == 0);

   /* Return a stateful target to its initial shift state. */
   do {
      if (!DynBuf_Enlarge(db, 1) || !ConvertInto(cd, NULL, NULL, db, &full)) {
         iconv_close(cd);
         return FALSE;
      }
   } while (full);

   return iconv_close(cd) == 0;
}

/* Terminates, trims and hands over db; frees it on failure. */
static Bool
Finish(DynBuf *db, size_t nulBytes, char **bufOut, size_t *sizeOut)
{
   static const char zeros[4] = {0, 0, 0, 0};
   size_t size = DynBuf_GetSize(db);

   if (!DynBuf_Append(db, zeros, nulBytes) || !DynBuf_Trim(db)) {
      DynBuf_Destroy(db);
      return FALSE;
   }
   *bufOut = (char *)DynBuf_Detach(db);
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return TRUE;
}

static Bool
Convert(const char *codeIn, const char *codeOut, Bool strict, size_t nulBytes,
        const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   ASSERT(bufOut != NULL);

   DynBuf db;
   DynBuf_Init(&db);
   if (!CodeSetGenericToGeneric(codeIn, bufIn, sizeIn, codeOut, &db) && strict) {
      DynBuf_Destroy(&db);
      return FALSE;
   }
   return Finish(&db, nulBytes, bufOut, sizeOut);
}

Bool
CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert("UTF-8", CurrentCodeSet(), FALSE, 4, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert(CurrentCodeSet(), "UTF-8", FALSE, 1, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_CurrentToUtf16(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert(CurrentCodeSet(), "UTF-16", FALSE, 4, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert("UTF-16LE", "UTF-8", TRUE, 1, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert("UTF-8", "UTF-16LE", TRUE, 4, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return Convert("UTF-16BE", CurrentCodeSet(), TRUE, 4, bufIn, sizeIn, bufOut, sizeOut);
}

Bool
CodeSet_Utf16leToUtf8_Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
   return CodeSetGenericToGeneric("UTF-16LE", bufIn, sizeIn, "UTF-8", db);
}

Bool
IsWin95(void)
{
   return FALSE;
}
