/*
 * Format-string conversion between three notations of numbered message
 * arguments (web flavour only):
 *
 *  - glibc: printf, plain ("%s has %d") or positional ("%1$s has %2$d");
 *  - Win32: message texts, "%1!d!", or "%1" alone for a string;
 *  - IPC: the argument types alone, ">" and d, f or s per position.
 *
 * The parsers walk a string and hand each literal run to a verbatim
 * callback and each argument reference (its position digits and its
 * conversion without "%" and position) to an insert callback; the
 * writers below are such callbacks over a DynBuf.  Results: 0, or
 * FMTCONV_ERR_MEMORY, FMTCONV_ERR_MALFORMED, FMTCONV_ERR_UNSUPPORTED; a
 * negative callback result ends a parse with that result.
 */
#ifndef QARSEN_MISC_FMTCONV_H
#define QARSEN_MISC_FMTCONV_H

#include <stddef.h>

#define FMTCONV_ERR_MEMORY      (-1)
#define FMTCONV_ERR_MALFORMED   (-2)
#define FMTCONV_ERR_UNSUPPORTED (-3)   /* the target notation cannot express it */

/* Highest argument position accepted (glibc's own limit of positional arguments). */
#define FMTCONV_MAX_POSITION 4096

typedef int (*FmtConvVerbatimFn)(void *clientData, const char *buf, size_t bufSize);
typedef int (*FmtConvInsertFn)(void *clientData, const char *pos, size_t posSize,
                               const char *type, size_t typeSize);

int FmtConv_FromGlibc(FmtConvVerbatimFn verbatim, FmtConvInsertFn insert, void *clientData,
                      const char *in);
int FmtConv_FromWin32(FmtConvVerbatimFn verbatim, FmtConvInsertFn insert, void *clientData,
                      const char *in);

/* Callbacks; clientData is a DynBuf collecting the output. */
int FmtConv_VerbatimToNull(void *clientData, const char *buf, size_t bufSize);
int FmtConv_VerbatimToWin32OrGlibc(void *clientData, const char *buf, size_t bufSize);
int FmtConv_InsertToGlibc(void *clientData, const char *pos, size_t posSize, const char *type,
                          size_t typeSize);
int FmtConv_InsertToWin32(void *clientData, const char *pos, size_t posSize, const char *type,
                          size_t typeSize);
int FmtConv_InsertToIpc(void *clientData, const char *pos, size_t posSize, const char *type,
                        size_t typeSize);

/* Each gives 0 and a new NUL-terminated *out (the caller frees), or a negative code and NULL. */
int FmtConv_Win32ToGlibc(const char *in, char **out);
int FmtConv_GlibcToGlibc(const char *in, char **out);
int FmtConv_GlibcToWin32(const char *in, char **out);
int FmtConv_GlibcToIpc(const char *in, char **out);

#endif
