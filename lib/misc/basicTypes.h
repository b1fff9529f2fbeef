/*
 * Base types shared by every library of the system.
 *
 * Bool is 8 bits wide because it appears in stored and shared layouts.
 */
#ifndef QARSEN_MISC_BASICTYPES_H
#define QARSEN_MISC_BASICTYPES_H

#include <stddef.h>
#include <stdint.h>

typedef char Bool;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define ARRAYSIZE(a) (sizeof (a) / sizeof *(a))

#if defined(__GNUC__)
#define PRINTF_DECL(fmtPos, argPos) __attribute__((format(printf, fmtPos, argPos)))
#define NORETURN __attribute__((noreturn))
#else
#define PRINTF_DECL(fmtPos, argPos)
#define NORETURN
#endif

#endif
