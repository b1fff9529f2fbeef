/*
 * Consistency checks and the panic routine.
 *
 * Every failed check formats one fixed message with the source file and line
 * and calls Panic(), which each program supplies: the console hands it to
 * Panic_Panic(), the web module has its own.  None of these return.
 */
#ifndef QARSEN_MISC_PANIC_H
#define QARSEN_MISC_PANIC_H

#include <stdarg.h>

#include "misc/basicTypes.h"

/* Supplied by the program (console: apps/zeliLinux, web module: apps/mod_tarn). */
NORETURN void Panic(const char *fmt, ...) PRINTF_DECL(1, 2);

/* The library's panic routine: formats, logs, tells the user, exits 255. */
NORETURN void Panic_Panic(const char *fmt, va_list args);

/* Logs "NOT_TESTED %s:%d\n"; execution goes on. */
void Panic_NotTested(const char *file, int line);

#define ASSERT(cond) \
   do { if (__builtin_expect(!(cond), 0)) Panic("ASSERT %s:%d\n", __FILE__, __LINE__); } while (0)
#define ASSERT_BUG(bug, cond) \
   do { if (__builtin_expect(!(cond), 0)) Panic("ASSERT %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug)); } while (0)
#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define NOT_IMPLEMENTED_BUG(bug) Panic("NOT_IMPLEMENTED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define NOT_REACHED_BUG(bug) Panic("NOT_REACHED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
#define ASSERT_MEM_ALLOC(ptr) \
   do { if (__builtin_expect(!(ptr), 0)) Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__); } while (0)
#define PANIC() Panic("PANIC %s:%d\n", __FILE__, __LINE__)
#define NOT_TESTED() Panic_NotTested(__FILE__, __LINE__)

#endif
