/*
 * Tokens and numbers in C strings, for the configuration code and the web
 * fetcher.
 */
#ifndef QARSEN_STRING_STRUTIL_H
#define QARSEN_STRING_STRUTIL_H

#include "misc/basicTypes.h"

/*
 * Next maximal run of non-delimiter characters from *index on (leading
 * delimiters skipped), newly allocated; *index is left just after it.
 * NULL, with *index at the end, when only delimiters remain.
 */
char *StrUtil_GetNextToken(unsigned int *index, const char *str, const char *delimiters);

/* The next token as an integer (base by prefix); *valid FALSE when none. */
int StrUtil_GetNextIntToken(Bool *valid, unsigned int *index, const char *str,
                            const char *delimiters);

/* strtol base 0; *valid TRUE exactly when the whole string was consumed. */
int StrUtil_StrToInt(Bool *valid, const char *str);

#endif
