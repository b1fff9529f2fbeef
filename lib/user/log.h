/*
 * The process's log file.
 *
 * One log per process receives the diagnostic text of every library and of
 * the program: Log() writes only there, Warning() there and to stderr.  The
 * file is named by a preference, else by a configuration directory, else it
 * is a temporary file in the per-user safe temporary directory.  Lines carry
 * a time stamp and the thread name; a runaway log is throttled; the file may
 * rotate by size with numbered old generations beside it.
 *
 * The descriptor number never changes once open: switching and rotation dup2
 * the new file onto it, so code that holds the number keeps writing to the
 * current file.
 */
#ifndef QARSEN_USER_LOG_H
#define QARSEN_USER_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

/* Marker written once when throttling starts; later text is dropped. */
#define LOG_THROTTLED_MARKER "\n<<< Log Throttled >>>\n"

/* Longest text one Log()/Warning() call formats; longer text is cut. */
#define LOG_MAX_MSG 4096

/* Optional serialisation hook: called with TRUE before and FALSE after. */
typedef void (*LogLockFunc)(Bool lock);

/*
 * Initialisation.  Log_Init uses the program's product name and the version
 * "e.x.p"; Log_InitWithApp reads "logging", "log.append", "log.keepold",
 * "log.throttleThreshold" and "log.throttleBytesPerSec".
 *
 * fileName, when given, is the log path; otherwise config names the
 * preference that holds it; otherwise the name is built from suffix.  With
 * neither fileName nor config nothing is opened and text is dropped.  A file
 * that cannot be opened tells the user and ends the process with status 1.
 * A second initialisation without Log_Exit in between panics.
 */
Bool Log_Init(const char *fileName, const char *config, const char *suffix);
Bool Log_InitWithApp(const char *fileName, const char *config, const char *suffix,
                     const char *appName, const char *appVersion);
Bool Log_InitEx(const char *fileName, const char *config, const char *suffix,
                const char *appName, const char *appVersion,
                Bool logging, Bool append, unsigned int keepOld,
                unsigned int throttleThreshold, unsigned int throttleBytesPerSec,
                Bool switchFile, uint64_t rotateSize);

/* Forgets names and hook; the descriptor stays open (late writes still land). */
void Log_Exit(void);

/* Directory of the default file name ("<dir>/qarsen-<suffix>.log"); NULL clears. */
void Log_SetConfigDir(const char *configDir);

/* Stores enable/append and rereads "log.timeStamp" and "log.threadName". */
void LogUpdateState(Bool enable, Bool append);

/* Current path (owned by the log) or NULL. */
const char *Log_GetFileName(void);

void Log_DisableThrottling(void);

/* A kept file is never removed by Log_RemoveFile(FALSE); a panic sets this. */
void Log_SetAlwaysKeep(Bool alwaysKeep);

void Log_SetQuietWarnings(Bool quiet);
Bool Log_GetQuietWarnings(void);

/* A program whose threads log installs one (the console does). */
void Log_SetLockFunc(LogLockFunc func);

void Log(const char *format, ...) PRINTF_DECL(1, 2);
void Warning(const char *format, ...) PRINTF_DECL(1, 2);

/* Every write goes straight to the descriptor: nothing to flush. */
void Log_Flush(void);

/* Writes msg with line prefixes, throttling and rotation applied. */
void Log_WriteLogFile(const char *msg);

/*
 * Removes the file when alwaysRemove, or when not kept and "log.keep" is 0,
 * or "log.keep" is unset and the file is temporary.  Returns FALSE only when
 * the unlink failed.
 */
Bool Log_RemoveFile(Bool alwaysRemove);

/* One line per 16 bytes: prefix, hex column, printable column. */
void Log_HexDump(const char *prefix, const void *data, size_t size);

/* Interval timing against *time (microseconds, 32-bit wrap). */
void Log_Time(uint32_t *time, int count, const char *message);

/* Counts n into a log2 bucket; logs and restarts after limit samples. */
void Log_Histogram(uint32_t n, uint32_t histo[], int nbuckets,
                   const char *message, int *count, int limit);

#endif
