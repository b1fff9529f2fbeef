/*
 * Small services of the base library: safe allocation, file-name expansion
 * and derivation, the per-user safe temporary directory, checksums and
 * CRC-32, backtraces and a few process operations.
 */
#ifndef QARSEN_MISC_UTIL_H
#define QARSEN_MISC_UTIL_H

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "misc/basicTypes.h"
#include "misc/panic.h"

/*
 * Allocation that cannot fail: a failure panics naming the call site.  The
 * wrappers are inline so every source file carries its own copy.
 */
static inline NORETURN void UtilAllocPanic(int bugNumber, const char *file, int line)
{
   if (bugNumber == -1) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file, line);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n",
         file, line, bugNumber);
}

static inline void *UtilSafeMallocInternal(int bugNumber, size_t size, const char *file, int line)
{
   void *p = malloc(size);
   if (p == NULL && size != 0) {
      UtilAllocPanic(bugNumber, file, line);
   }
   return p;
}

static inline void *UtilSafeCallocInternal(int bugNumber, size_t nmemb, size_t size,
                                           const char *file, int line)
{
   void *p = calloc(nmemb, size);
   if (p == NULL && nmemb != 0 && size != 0) {
      UtilAllocPanic(bugNumber, file, line);
   }
   return p;
}

static inline void *UtilSafeReallocInternal(int bugNumber, void *ptr, size_t size,
                                            const char *file, int line)
{
   void *p = realloc(ptr, size);
   if (p == NULL && size != 0) {
      UtilAllocPanic(bugNumber, file, line);
   }
   return p;
}

/* NULL for a NULL string, else a new copy. */
static inline char *UtilSafeStrdupInternal(int bugNumber, const char *s, const char *file, int line)
{
   char *p;
   if (s == NULL) {
      return NULL;
   }
   p = strdup(s);
   if (p == NULL) {
      UtilAllocPanic(bugNumber, file, line);
   }
   return p;
}

#define Util_SafeMalloc(size) UtilSafeMallocInternal(-1, (size), __FILE__, __LINE__)
#define Util_SafeCalloc(n, size) UtilSafeCallocInternal(-1, (n), (size), __FILE__, __LINE__)
#define Util_SafeRealloc(p, size) UtilSafeReallocInternal(-1, (p), (size), __FILE__, __LINE__)
#define Util_SafeStrdup(s) UtilSafeStrdupInternal(-1, (s), __FILE__, __LINE__)
#define Util_SafeMallocBug(bug, size) UtilSafeMallocInternal((bug), (size), __FILE__, __LINE__)
#define Util_SafeCallocBug(bug, n, size) UtilSafeCallocInternal((bug), (n), (size), __FILE__, __LINE__)
#define Util_SafeReallocBug(bug, p, size) UtilSafeReallocInternal((bug), (p), (size), __FILE__, __LINE__)
#define Util_SafeStrdupBug(bug, s) UtilSafeStrdupInternal((bug), (s), __FILE__, __LINE__)

/* Zeroes then frees a secret of known size (NULL allowed). */
static inline void Util_ZeroFree(void *p, size_t size)
{
   if (p != NULL) {
      volatile unsigned char *v = (volatile unsigned char *)p;
      while (size--) {
         *v++ = 0;
      }
      free(p);
   }
}

/* Strings and file names. */
char *Util_ExpandString(const char *fileName);
char *UtilDoTildeSubst(const char *user);
char *Util_DeriveFileName(const char *source, const char *name, const char *ext);
void Util_ShortenPath(char *dst, const char *path, size_t size);
Bool Util_IsAbsolutePath(const char *path);
char *Util_GetCanonicalPath(const char *path);
Bool Util_MakeSureDirExistsAndAccessible(const char *path, unsigned int mode);
/* One printable string for a list of strings, and back. */
char *Util_EncodeStringList(char **strings, size_t count);
char **Util_DecodeStringList(const char *text, size_t *count);

/* Temporary files. */
char *Util_GetSafeTmpDir(Bool useConf);
int Util_MakeSafeTemp(const char *tag, char **presult);
char *UtilGetUserName(uid_t uid);
Bool Util_GetProcessName(pid_t pid, char *buf, size_t bufSize);
int Util_IoctlPair(int fd, uint32_t first, uint32_t second);

/* Checksums. */
uint32_t CRC_Compute(const void *data, size_t length);
uint32_t Util_Checksum32(const void *data, size_t length);
uint32_t Util_Checksum(const void *data, size_t length);
uint32_t Util_Checksumv(const struct iovec *iov, int count);
uint32_t Util_GetPrime(uint32_t n);

/* Backtraces and logging aids. */
typedef void (*Util_OutputFunc)(void *data, const char *fmt, ...);
void Util_Backtrace(int bugNr);
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc func, void *data);
void Util_BacktraceFromPointer(uintptr_t *framePointer, Util_OutputFunc func, void *data);
void Util_LogBacktraceFromPointer(uintptr_t *framePointer);
void UtilLogBacktraceLine(void *data, const char *fmt, ...) PRINTF_DECL(2, 3);
Bool Util_Data2Buffer(char *buf, size_t bufSize, const void *data, size_t dataSize);
Bool Util_Throttle(uint32_t count);

/* Process. */
Bool Util_Init(void);
pid_t Util_GetCurrentThreadId(void);
Bool Util_HasAdminPriv(void);
NORETURN void Util_ExitProcessAbruptly(int status);
NORETURN void Util_ExitThread(int status);
/* Closes every descriptor from lowFd up, except those listed. */
void Util_CloseAllFds(int lowFd, const int *keep, size_t keepCount);

#endif
