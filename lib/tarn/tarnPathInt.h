/*
 * Path operations the database parts share.  They allocate nothing and work
 * on caller buffers of TARN_PATH_SIZE bytes; a result longer than
 * TARN_PATH_MAX_LEN makes them fail (NULL or FALSE) without writing past the
 * buffer.  An output buffer may be the same as an input.
 */
#ifndef QARSEN_TARN_TARNPATHINT_H
#define QARSEN_TARN_TARNPATHINT_H

#include "tarn/tarn.h"

/* relPath resolved against pathBase; relPath itself when absolute and "/"-terminated. */
const char *TarnGetAbsPath(const char *pathBase, const char *pathRel, char *pathBuf);
const char *TarnGetRelPath(const char *pathAbs, const char *pathBase, char *pathBuf);
/* Like TarnGetRelPath, but the result always names at least one key. */
const char *TarnGetXrefPath(const char *pathAbs, const char *pathBase, char *pathBuf);
const char *TarnGetRelPathEx(const char *pathAbs, const char *pathBase, char *pathBuf, Bool isXref);
/* Schema form; path itself when it holds no "#". */
const char *TarnGetSchemaPath(const char *path, char *pathBuf);
const char *TarnGetParentPath(const char *path, char *pathBuf);
/* keyBuf is TARN_PATH_SIZE bytes too. */
Bool TarnSplitPath(const char *path, char *parentBuf, char *keyBuf);
/* path with its last character replaced by "0": the end of its range scan. */
const char *TarnGetPathOmega(const char *path, char *pathBuf);
/* path moved from under subRoot to the same place under baseRoot. */
const char *TarnGetBasePath(const char *baseRoot, const char *subRoot, const char *path, char *pathBuf);

Bool TarnIsStaticPath(const char *path);
Bool TarnIsInstancePath(const char *path);
Bool TarnIsPathArrayIndex(const char *path);
Bool TarnIsPathLocalArrayIndex(const char *path);
/* Just behind the first "##" that begins a key, or NULL. */
const char *TarnUtilFindLocalArrayPos(const char *path);
/* prefix starts str, or str is prefix without its last character. */
Bool TarnIsPrefix(const char *prefix, const char *str);
Bool TarnIsSuffix(const char *suffix, const char *path);
Bool TarnIsPathEqual(const char *path1, const char *path2);

#endif
