/*
 * Text conversion between UTF-8, UTF-16 and the code set of the current
 * locale (nl_langinfo(CODESET)) through iconv, and a reader of whole lines
 * of any length from a stdio stream.
 *
 * The converters return a new block through bufOut (free it) and its length
 * without the terminator through sizeOut (optional).  The terminator is four
 * zero bytes for results that may be UTF-16 or an unknown code set, one for
 * UTF-8.  No state is kept between calls.
 */
#ifndef QARSEN_USER_CODESET_H
#define QARSEN_USER_CODESET_H

#include <stddef.h>
#include <stdio.h>

#include "misc/basicTypes.h"
#include "misc/dynbuf.h"

/*
 * These three ignore a failed conversion and return what was converted
 * before it, TRUE.
 */
Bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf16(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

/* These fail (FALSE, nothing returned) on input that does not convert. */
Bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

/* Appends the UTF-8 form of UTF-16LE input to db, without a terminator. */
Bool CodeSet_Utf16leToUtf8_Db(const char *bufIn, size_t sizeIn, DynBuf *db);

/*
 * The common step: appends the conversion of bufIn from codeIn to codeOut
 * to db.  FALSE on a converter that cannot be opened, invalid or
 * unconvertible input, or memory shortage; what was converted before the
 * failure stays in db.
 */
Bool CodeSetGenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                             const char *codeOut, DynBuf *db);

/* Always FALSE on this platform. */
Bool IsWin95(void);

typedef enum StdIO_Status {
   StdIO_Error = 0,
   StdIO_EOF = 1,
   StdIO_Success = 2,
} StdIO_Status;

/*
 * fgets that tolerates NUL bytes inside the line: *count is the buffer's
 * size on entry and the line's length on return.  NULL at end of file
 * (*count 0) or on error (errno set).
 */
char *SuperFgets(FILE *stream, char *bufIn, size_t *count);

/*
 * Reads the next line of any length (CR LF or LF stripped; a last line
 * without LF counts).  On StdIO_Success *buf is a new NUL-terminated block
 * and *count (optional) its length.  A non-zero maxBufLength bounds the
 * line: longer ones fail with errno E2BIG.  StdIO_EOF when nothing is left;
 * StdIO_Error with errno set otherwise.
 */
StdIO_Status StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength, size_t *count);

#endif
