/*
 * Bounded string operations.
 *
 * Two families: Str_Sprintf/Str_Strcpy/Str_Strcat/Str_Strncat treat a result
 * that does not fit as a programming error and panic naming the caller's
 * address; Str_Snprintf/Str_Vsnprintf report truncation with -1.  Sizes are
 * in bytes (wide forms: wide characters) and include the terminator.
 * Allocated results belong to the caller and are released with free().
 */
#ifndef QARSEN_STRING_STR_H
#define QARSEN_STRING_STR_H

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#include "misc/basicTypes.h"

/* Length when it fits in size, else -1; buf always terminated when size > 0. */
int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list ap);
int Str_Snprintf(char *buf, size_t size, const char *format, ...) PRINTF_DECL(3, 4);

/* As Str_Snprintf, but text that does not fit panics. */
int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...) PRINTF_DECL(3, 4);

char *Str_Strcpy(char *dst, const char *src, size_t maxSize);
char *Str_Strcat(char *dst, const char *src, size_t maxSize);
char *Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n);

/* Newly allocated formatted text; NULL on failure (length then untouched). */
char *Str_Vasprintf(size_t *length, const char *format, va_list ap);
char *Str_Asprintf(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);

/* In-place ASCII case conversion; bytes outside the ASCII letters stay. */
char *_Str_ToLower(char *str);
char *_Str_ToUpper(char *str);
#define Str_ToLower(s) _Str_ToLower(s)
#define Str_ToUpper(s) _Str_ToUpper(s)

/* As strdup: NULL when memory is short; str must not be NULL. */
char *Str_Strdup(const char *str);

/* Wide twins: same contracts, sizes in wide characters. */
int Str_Vsnwprintf(wchar_t *buf, size_t size, const wchar_t *format, va_list ap);
int Str_Snwprintf(wchar_t *buf, size_t size, const wchar_t *format, ...);
int Str_Swprintf(wchar_t *buf, size_t maxSize, const wchar_t *format, ...);
wchar_t *Str_Wcscpy(wchar_t *dst, const wchar_t *src, size_t maxSize);
wchar_t *Str_Wcscat(wchar_t *dst, const wchar_t *src, size_t maxSize);
wchar_t *Str_Wcsncat(wchar_t *buf, size_t bufSize, const wchar_t *src, size_t n);
wchar_t *Str_Vaswprintf(size_t *length, const wchar_t *format, va_list ap);
wchar_t *Str_Aswprintf(size_t *length, const wchar_t *format, ...);

#endif
