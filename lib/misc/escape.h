/*
 * Byte-string escaping: an escape byte plus two hex digits (also URL query
 * values), quoting for the POSIX shell, and CRLF to LF.  Results are new
 * NUL-terminated blocks owned by the caller; sizeOut (optional) receives
 * the length without the NUL.  NULL on allocation failure.
 */
#ifndef QARSEN_MISC_ESCAPE_H
#define QARSEN_MISC_ESCAPE_H

#include "misc/basicTypes.h"

/* bytesToEsc: 256 entries, non-zero = escape; the escape byte's own entry must be set. */
void *Escape_Do(char escByte, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                size_t *sizeOut);
/* Decodes escByte+hex+hex; incomplete or invalid sequences are copied as is. */
void *Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut);
/* Removes each CR that is immediately followed by LF. */
void *Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut);
/* One shell word: single-quoted, inner quotes as '"'"'. */
void *Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut);

#endif
