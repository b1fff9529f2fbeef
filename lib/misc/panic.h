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

typedef enum {
   PanicBreakLevel_Never = 0,
   PanicBreakLevel_IfDebuggerAttached = 1,
   PanicBreakLevel_Always = 2,
} PanicBreakLevel;

/*
 * Process-wide panic configuration.  Core dumps and debugger breaks are
 * stored and reported only: nothing here dumps core or traps.
 */
typedef struct PanicState {
   Bool msgPostOnPanic;           /* tell the user on panic (TRUE) */
   Bool coreDumpOnPanic;          /* TRUE */
   Bool loopOnPanic;              /* spin so a debugger can attach (FALSE) */
   int32_t coreDumpFlags;         /* 0 */
   PanicBreakLevel breakOnPanic;  /* Never */
   char *coreDumpFile;            /* owned; "" means somewhere unknown */
} PanicState;

/* Composes and posts the "unrecoverable error" message; no-op when disabled. */
void Panic_PostPanicMsg(const char *format, ...) PRINTF_DECL(1, 2);
void Panic_LoopOnPanic(void);
void Panic_Init(void);
void Panic_SetPanicMsgPost(Bool postMsg);
void Panic_SetCoreDumpOnPanic(Bool dumpCore);
Bool Panic_GetCoreDumpOnPanic(void);
int Panic_GetCoreDumpFlags(void);
void Panic_SetBreakOnPanic(Bool breakOnPanic);
Bool Panic_GetBreakOnPanic(void);
void Panic_BreakOnPanic(void);
void Panic_SetCoreDumpFileName(const char *fileName);
/* Clears the loop flag (what a debugger would do); for tests and tools. */
void Panic_SetLoopOnPanic(Bool loop);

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
