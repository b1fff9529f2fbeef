/*
 * Reading and writing a socket or pipe with a time-out in milliseconds,
 * waiting for readiness with poll.  Time comes from Hostinfo_ReadRealTime,
 * so setting the wall clock back cannot stretch a wait.
 * A negative time-out fails every wait at once.
 */
#ifndef QARSEN_USER_ASYNCIO_H
#define QARSEN_USER_ASYNCIO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "misc/basicTypes.h"

/* TRUE when fd became readable (or hung up) in time. */
Bool AsyncIO_WaitReadTimeout(int fd, int32_t msTimeout);
/* TRUE when fd became writable (or hung up) in time. */
Bool AsyncIO_WaitWriteTimeout(int fd, int32_t msTimeout);

/* One read after waiting; *bytesRead gets read's result; TRUE when it is > 0. */
Bool AsyncIO_ReadTimeout(int fd, void *buf, size_t nbuf, ssize_t *bytesRead,
                         int32_t msTimeout);
/* Exactly nbuf bytes before the time-out; *bytesRead gets what arrived. */
Bool AsyncIO_ReadAllTimeout(int fd, void *buf, size_t nbuf, ssize_t *bytesRead,
                            int32_t msTimeout);
/* One write after waiting; TRUE when it wrote > 0 bytes.  bytesWritten optional. */
Bool AsyncIO_WriteTimeout(int fd, const void *buf, size_t nbuf,
                          ssize_t *bytesWritten, int32_t msTimeout);
/* All nbuf bytes before the time-out.  bytesWritten optional. */
Bool AsyncIO_WriteAllTimeout(int fd, const void *buf, size_t nbuf,
                             ssize_t *bytesWritten, int32_t msTimeout);

/* Sets O_NONBLOCK, keeping the other status flags. */
Bool AsyncIO_MakeNonBlocking(int fd);

#endif
